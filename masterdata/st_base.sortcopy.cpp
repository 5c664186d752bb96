#include "masterdata/st_base.sortcopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/winlog.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/WinError.h"

namespace quor {

std::function<void(TSortWriteStep Step, int64_t Records)> SortWriteStepHook;

namespace sortcopy {
namespace {

// The copy starts with this header, then the records.
struct TCopyHeader {
    char Magic[8];
    uint32_t RecordSize;
    uint32_t Reserved;
    uint64_t Count;
    uint64_t Checksum;  // of the records' bytes
};
static_assert(sizeof(TCopyHeader) == 32);
constexpr char kMagic[8] = {'R', 'E', 'C', 'S', 'O', 'R', 'T', '1'};
constexpr int kLogCategory = 45;
// The mapped file's mark that guards the file's length between opens that share writing.
constexpr uint32_t kLengthMark = 0;
constexpr std::size_t kBlockBytes = 256 * 1024;

// A 64-bit checksum of a byte stream fed in pieces, word by word.
class TChecksum {
public:
    void Add(const uint8_t* p, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, sizeof fPending - fFill);
            std::memcpy(fPending + fFill, p, take);
            fFill += take;
            p += take;
            n -= take;
            if (fFill == sizeof fPending) {
                Mix();
                fFill = 0;
            }
        }
    }
    uint64_t Value() {
        if (fFill > 0) {
            std::memset(fPending + fFill, 0, sizeof fPending - fFill);
            Mix();
            fFill = 0;
        }
        return fState ^ fLength;
    }

private:
    void Mix() {
        uint64_t w;
        std::memcpy(&w, fPending, sizeof w);
        fState = (fState ^ w) * 0x100000001B3ull;
        fState ^= fState >> 29;
        fLength += fFill;
    }
    uint8_t fPending[8];
    std::size_t fFill = 0;
    uint64_t fState = 0xCBF29CE484222325ull;
    uint64_t fLength = 0;
};

std::string DirOf(const std::string& p) {
    auto pos = p.rfind('/');
    if (pos == std::string::npos) return ".";
    return pos == 0 ? "/" : p.substr(0, pos);
}

void SyncFolder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool WriteAll(os::FileHandle h, const void* data, std::size_t n) {
    auto p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<std::size_t>(n, 1u << 30));
        uint32_t written = 0;
        if (!os::WriteFile(h, p, chunk, written)) return false;
        p += written;
        n -= written;
    }
    return true;
}

enum class TReadResult : uint8_t { Missing, Damaged, Ok };

// Reads and checks the copy of the file; the records go into Records.
TReadResult ReadCopy(const std::string& ResolvedFile, uint32_t RecordSize, uint64_t& Count,
                     std::vector<uint8_t>& Records) {
    const std::string name = CopyName(ResolvedFile);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? TReadResult::Missing : TReadResult::Damaged;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(TCopyHeader))) return TReadResult::Damaged;
    TCopyHeader head;
    if (::pread(fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return TReadResult::Damaged;
    const uint64_t body = static_cast<uint64_t>(st.st_size) - sizeof head;
    if (std::memcmp(head.Magic, kMagic, sizeof kMagic) != 0 || head.RecordSize != RecordSize ||
        head.Count != body / RecordSize || body % RecordSize != 0)
        return TReadResult::Damaged;
    Records.resize(body);
    std::size_t done = 0;
    while (done < body) {
        ssize_t n = ::pread(fd, Records.data() + done, body - done, static_cast<off_t>(sizeof head + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return TReadResult::Damaged;
        done += static_cast<std::size_t>(n);
    }
    TChecksum sum;
    sum.Add(Records.data(), Records.size());
    if (sum.Value() != head.Checksum) return TReadResult::Damaged;
    Count = head.Count;
    return TReadResult::Ok;
}

// Temporary files of copies that were never finished (the writer ended before the rename): the
// hidden names that the atomic write gives them beside the copy.
void RemoveUnfinishedCopies(const std::string& ResolvedFile) {
    const std::string copy = CopyName(ResolvedFile);
    const std::string prefix = "." + copy.substr(copy.rfind('/') + 1).substr(0, 200) + ".";
    const std::string dir = DirOf(ResolvedFile);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 12 + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string random = name.substr(prefix.size(), 12);
        if (random.find_first_not_of("0123456789abcdef") == std::string::npos) ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
}

void Step(TSortWriteStep s, int64_t records) {
    if (SortWriteStepHook) SortWriteStepHook(s, records);
}

}  // namespace

std::string CopyName(const std::string& ResolvedFile) { return ResolvedFile + ".sorted"; }

bool CopyExists(const std::string& ResolvedFile) {
    struct stat st;
    return ::lstat(CopyName(ResolvedFile).c_str(), &st) == 0;
}

bool Write(const std::string& ResolvedFile, uint32_t RecordSize, int64_t Count,
           const std::function<const void*(int64_t)>& Record) {
    RemoveUnfinishedCopies(ResolvedFile);
    return os::WriteFileAtomically(CopyName(ResolvedFile), [&](os::FileHandle h) {
        TCopyHeader head{};
        std::memcpy(head.Magic, kMagic, sizeof kMagic);
        head.RecordSize = RecordSize;
        head.Count = static_cast<uint64_t>(Count);
        // The header is written again with the checksum once the records are in.
        if (!WriteAll(h, &head, sizeof head)) return false;
        TChecksum sum;
        std::vector<uint8_t> block;
        block.reserve(std::max<std::size_t>(kBlockBytes, RecordSize));
        for (int64_t i = 0; i < Count; ++i) {
            auto p = static_cast<const uint8_t*>(Record(i));
            block.insert(block.end(), p, p + RecordSize);
            if (block.size() + RecordSize > block.capacity() || i + 1 == Count) {
                sum.Add(block.data(), block.size());
                if (!WriteAll(h, block.data(), block.size())) return false;
                block.clear();
                Step(TSortWriteStep::CopyWriting, i + 1);
            }
        }
        head.Checksum = sum.Value();
        return os::SetFilePointerEx(h, 0, nullptr, os::FILE_BEGIN) && WriteAll(h, &head, sizeof head);
    });
}

bool Flush(const std::string& ResolvedFile) {
    int fd = ::open(ResolvedFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        os::SetLastErrorFromErrno(errno, ResolvedFile);
        return false;
    }
    // Data written through a shared mapping is in the same page cache: this flushes it too.
    const int r = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (r != 0 && e != EINVAL) {
        os::SetLastErrorFromErrno(e, ResolvedFile);
        return false;
    }
    return true;
}

void Remove(const std::string& ResolvedFile) {
    ::unlink(CopyName(ResolvedFile).c_str());
    SyncFolder(DirOf(ResolvedFile));
}

bool FinishCopyBack(const std::string& ResolvedFile, uint32_t RecordSize, TCopyBackAccess Access) {
    if (!CopyExists(ResolvedFile)) return false;
    const uint32_t share =
        Access == TCopyBackAccess::Exclusive ? os::FILE_SHARE_READ : os::FILE_SHARE_READ | os::FILE_SHARE_WRITE;
    os::FileHandle h =
        os::CreateFile(ResolvedFile, os::GENERIC_READ | os::GENERIC_WRITE, share, os::OPEN_EXISTING);
    if (h == os::INVALID_HANDLE_VALUE) {
        const uint32_t e = os::GetLastError();
        if (e == os::ERROR_FILE_NOT_FOUND || e == os::ERROR_PATH_NOT_FOUND) {
            DebugLog("Sorted copy without its file removed: " + CopyName(ResolvedFile), kLogCategory);
            Remove(ResolvedFile);
        } else {
            // In use by another open, or read-only: a later open finishes it.
            DebugLog("Sorted copy not written back now (" + os::SysErrorMessage(e) + "): " + CopyName(ResolvedFile),
                     kLogCategory);
        }
        return false;
    }
    bool locked = false, marked = false;
    auto release = [&] {
        if (marked) os::UnlockFileMark(h, kLengthMark);
        if (locked) os::UnlockFileEx(h, 0, ~uint64_t{0});
        os::CloseHandle(h);
    };
    if (Access == TCopyBackAccess::SharedLocked) {
        // A writer at work holds the whole-file lock; it is not waited for.
        locked = os::LockFileEx(h, true, true, 0, ~uint64_t{0});
        marked = locked && os::LockFileMark(h, kLengthMark, true);
        if (!marked) {
            DebugLog("Sorted copy not written back now (file locked): " + CopyName(ResolvedFile), kLogCategory);
            release();
            return false;
        }
    }
    // Only now, with the file held, is the copy certain not to belong to a sort still running.
    uint64_t count = 0;
    std::vector<uint8_t> records;
    const TReadResult read = ReadCopy(ResolvedFile, RecordSize, count, records);
    int64_t size = 0;
    bool ok = read == TReadResult::Ok && os::GetFileSizeEx(h, size);
    if (read == TReadResult::Damaged || (ok && static_cast<uint64_t>(size) / RecordSize != count)) {
        DebugLog("Sorted copy that does not fit its file removed: " + CopyName(ResolvedFile), kLogCategory);
        Remove(ResolvedFile);
        ok = false;
    }
    if (ok) {
        ok = os::SetFilePointerEx(h, 0, nullptr, os::FILE_BEGIN) && WriteAll(h, records.data(), records.size()) &&
             os::FlushFileBuffers(h);
        if (ok)
            Remove(ResolvedFile);
        else
            DebugLog("Sorted copy not written back (" + os::SysErrorMessage(os::GetLastError()) +
                         "): " + CopyName(ResolvedFile),
                     kLogCategory);
    }
    release();
    return ok;
}

}  // namespace sortcopy
}  // namespace quor
