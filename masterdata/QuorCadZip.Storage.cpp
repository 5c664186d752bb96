#include "masterdata/QuorCadZip.Storage.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "base/Exception.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/ZipUnit.h"
#include "platform/os/Files.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "platform/os/ThreadPool.h"
#include "platform/os/WinError.h"

namespace quor {

namespace fs = std::filesystem;

namespace {
// The entry's bytes; nil when missing, empty or the password does not fit. An entry larger than
// the framework's in-memory limit is refused before anything is unpacked.
std::unique_ptr<os::TMemoryStream> ReadEntry(const zip::ZipArchive& archive, const zip::ZipItem* item) {
    if (!item || item->IsDirectory()) return nullptr;
    const uint64_t size =
        item->State == zip::ItemState::AddFromStream && item->Data ? item->Data->size() : item->UncompressedSize;
    if (size > static_cast<uint64_t>(MaxZipEntryInMemory()))
        throw EZipError("Drawing container: entry \"" + item->StoredName + "\" is too large to unpack into memory (" +
                        std::to_string(size) + " bytes, at most " + std::to_string(MaxZipEntryInMemory()) + ")");
    auto stream = std::make_unique<os::TMemoryStream>();
    try {
        archive.ExtractItem(*item, [&](const void* data, std::size_t n) {
            stream->WriteBuffer(data, static_cast<int64_t>(n));
        });
    } catch (const zip::ZipInvalidPassword&) {
        return nullptr;
    } catch (const zip::ZipError& e) {
        throw EZipError(e.what());
    }
    if (stream->Size() == 0) return nullptr;
    stream->SetPosition(0);
    return stream;
}

const zip::ZipItem* FindExactItem(const zip::ZipArchive& archive, const std::string& name) {
    int i = archive.FindExact(name);
    return i < 0 ? nullptr : &archive.Items()[static_cast<std::size_t>(i)];
}

// A damaged drawing costs only itself: the archive keeps it as damaged, and unpacking skips it.
void KeepDamagedEntries(zip::ZipArchive& archive, const std::string& zipName, bool skipFailedExtracts) {
    archive.SetKeepDamagedEntries(true);
    if (!skipFailedExtracts) return;
    archive.OnItemFailure = [zipName](const std::string& item, zip::ProcessType, const std::string& reason) {
        DebugLog("Drawing container " + zipName + ": entry " + item + " skipped: " + reason, 42);
    };
}
}  // namespace

// The unzipper with exact access to one entry and its date.
class TQczUnZip : public TQuorAbbreviaUnZipBuffered {
public:
    explicit TQczUnZip(const std::string& zipName) { KeepDamagedEntries(*AbUnZipper, zipName, true); }
    const zip::ZipItem* FindItem(const std::string& name) const { return FindExactItem(*AbUnZipper, name); }
    std::unique_ptr<os::TMemoryStream> Read(const std::string& name) const {
        return ReadEntry(*AbUnZipper, FindItem(name));
    }
};

// The writer of a container: names are exact (a GUID of "*" is that one entry, and names that
// differ in case are different entries), and pending changes can be read back.
class TQczZip : public TQuorAbbreviaZip {
public:
    explicit TQczZip(const std::string& zipName) {
        AbZipper->Store().ExactNames = true;
        KeepDamagedEntries(*AbZipper, zipName, false);
    }
    const zip::ZipItem* FindItem(const std::string& name) const { return FindExactItem(*AbZipper, name); }
    std::unique_ptr<os::TMemoryStream> Read(const std::string& name) const {
        return ReadEntry(*AbZipper, FindItem(name));
    }
    int TakeSavedFile() { return AbZipper->TakeSavedFile(); }
    const std::vector<zip::ZipItem>& Items() const { return AbZipper->Items(); }
    void RemoveExact(const std::string& name) {
        if (!AbZipper->IsOpen()) return;
        AbZipper->DeleteExact(name);
        fFilesListValid = false;
    }
};

bool IsQczEntryName(const std::string& anEntry) {
    // One spelling per entry: what the zip stores and what the temporary folder holds are the
    // same name, so no other spelling may reach the same entry ("G1/", "./G1", "a//b").
    if (anEntry.empty() || anEntry.front() == '/' || anEntry.back() == '/') return false;
    if (anEntry.find_first_of(std::string("\\:\0", 3)) != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= anEntry.size()) {
        std::size_t end = anEntry.find('/', start);
        if (end == std::string::npos) end = anEntry.size();
        const std::string part = anEntry.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

void CheckQczEntryName(const std::string& anEntry) {
    if (!IsQczEntryName(anEntry))
        throw Exception("Drawing container: refused entry name \"" + anEntry +
                        "\" (empty, absolute, with \"\\\", \":\", \".\" or \"..\" parts, or empty parts)");
}

std::unique_ptr<os::TMemoryStream> CopyWholeStream(os::TStream& aStream) {
    auto m = std::make_unique<os::TMemoryStream>();
    aStream.SetPosition(0);
    m->CopyFrom(aStream, 0);
    m->SetPosition(0);
    return m;
}

namespace {
// The private folder is ours and its names are exact: plain file access, without the
// case-insensitive name resolution of the framework's file operations (a directory scan per call).
bool PlainFileExists(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(name, ec);
}

std::unique_ptr<os::TMemoryStream> ReadPlainFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw Exception("Cannot open file " + name + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto m = std::make_unique<os::TMemoryStream>();
    if (!bytes.empty()) m->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m->SetPosition(0);
    return m;
}

bool IsDiskFull(uint32_t error) { return error == os::ERROR_DISK_FULL || error == os::ERROR_HANDLE_DISK_FULL; }

// A file of the private folder; a full local disk raises EQczNoRoom.
void WritePlainFile(const std::string& name, os::TStream& aStream) {
    os::FileHandle h = os::CreateFile(name, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::CREATE_ALWAYS);
    if (h == os::INVALID_HANDLE_VALUE) {
        const uint32_t error = os::GetLastError();
        if (IsDiskFull(error))
            throw EQczNoRoom("Not enough room on the local disk: cannot open file " + name + ": " + os::SysErrorMessage(error));
        throw Exception("Cannot open file " + name + ": " + os::SysErrorMessage(error));
    }
    aStream.SetPosition(0);
    char buf[65536];
    for (;;) {
        int32_t n = aStream.Read(buf, sizeof buf);
        if (n <= 0) break;
        uint32_t written = 0;
        if (!os::WriteFile(h, buf, static_cast<uint32_t>(n), written) || written != static_cast<uint32_t>(n)) {
            const uint32_t error = os::GetLastError();
            os::CloseHandle(h);
            if (IsDiskFull(error))
                throw EQczNoRoom("Not enough room on the local disk: cannot write file " + name + ": " +
                                 os::SysErrorMessage(error));
            throw Exception("Cannot write file " + name + ": " + os::SysErrorMessage(error));
        }
    }
    os::CloseHandle(h);
}

int64_t SizeOnDisk(const std::string& name) {
    std::error_code ec;
    auto s = fs::file_size(os::ResolvePath(name), ec);  // spelled as on Windows: any case
    return ec ? 0 : static_cast<int64_t>(s);
}
}  // namespace

// ---- write lock ---------------------------------------------------------------------------------

namespace {
std::atomic<int> gLockTimeoutMs{30000};
// The byte locked: far beyond any data, below the share-mode marks of the file layer.
constexpr uint64_t kWriteLockByte = (uint64_t(1) << 62) - 1;

bool SameFile(os::FileHandle h, const std::string& path) {
    struct stat held {}, named {};
    const std::string resolved = os::ResolvePath(path);
    return ::fstat(h, &held) == 0 && !resolved.empty() && ::stat(resolved.c_str(), &named) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}
}  // namespace

void SetQczWriteLockTimeout(int milliseconds) { gLockTimeoutMs = std::max(0, milliseconds); }
int QczWriteLockTimeout() { return gLockTimeoutMs; }

void TQczWriteLock::Acquire(const std::string& aFqZipName) {
    if (Held()) return;
    using Clock = std::chrono::steady_clock;
    const int timeoutMs = QczWriteLockTimeout();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto busy = [&] {
        return EQczBusy("The drawing container " + aFqZipName + " is being changed by another program (waited " +
                        (timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                                               : std::to_string(timeoutMs) + " ms") +
                        "); the change was not made");
    };
    auto pause = [](int& ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ms = std::min(ms * 2, 50);
    };
    int waitMs = 1;
    for (;;) {
        // Every access is shared: readers elsewhere keep the last saved container open. A missing
        // container is made here, and known as ours, so that a change that saves nothing takes it away.
        const uint32_t share = os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE;
        bool created = false;
        os::FileHandle h = os::CreateFile(aFqZipName, os::GENERIC_READ | os::GENERIC_WRITE, share, os::OPEN_EXISTING);
        if (h == os::INVALID_HANDLE_VALUE && os::GetLastError() == os::ERROR_FILE_NOT_FOUND) {
            h = os::CreateFile(aFqZipName, os::GENERIC_READ | os::GENERIC_WRITE, share, os::CREATE_NEW);
            if (h == os::INVALID_HANDLE_VALUE && os::GetLastError() == os::ERROR_FILE_EXISTS) continue;
            created = h != os::INVALID_HANDLE_VALUE;
        }
        if (h == os::INVALID_HANDLE_VALUE) {
            const uint32_t error = os::GetLastError();
            if (error != os::ERROR_SHARING_VIOLATION)
                throw Exception("The drawing container " + aFqZipName +
                                " cannot be opened for writing: " + os::SysErrorMessage(error));
            if (Clock::now() >= deadline) throw busy();
            pause(waitMs);
            continue;
        }
        bool locked = false;
        for (;;) {
            if (os::LockFileEx(h, true, true, kWriteLockByte, 1)) {
                locked = true;
                break;
            }
            if (os::GetLastError() != os::ERROR_LOCK_VIOLATION || Clock::now() >= deadline) break;
            pause(waitMs);
        }
        if (!locked) {
            const uint32_t error = os::GetLastError();
            os::CloseHandle(h);
            if (error == os::ERROR_LOCK_VIOLATION) throw busy();
            throw Exception("The drawing container " + aFqZipName + " cannot be locked: " + os::SysErrorMessage(error));
        }
        // The lock counts only on the file the name stands for now: a save may have replaced it.
        if (SameFile(h, aFqZipName)) {
            fHandle = h;
            fName = aFqZipName;
            fCreated = created;
            return;
        }
        if (created) {
            struct stat st {};
            if (::fstat(h, &st) == 0 && st.st_size == 0) RemoveIfStillNamed(h, aFqZipName);
        }
        os::CloseHandle(h);
    }
}

void TQczWriteLock::Follow() {
    if (!Held() || SameFile(fHandle, fName)) return;  // not replaced: a second lock would wait on ours
    const int old = fHandle;
    const bool created = fCreated;
    fHandle = -1;
    fCreated = false;
    try {
        Acquire(fName);  // the old lock is still held: a waiter on it moves on to the new file
    } catch (...) {
        if (created) RemoveIfStillNamed(old, fName);
        os::CloseHandle(old);
        throw;
    }
    if (created) RemoveIfStillNamed(old, fName);
    os::CloseHandle(old);
}

void TQczWriteLock::RemoveIfStillNamed(int h, const std::string& name) {
    struct stat held {}, named {};
    const std::string resolved = os::ResolvePath(name);
    if (!resolved.empty() && ::fstat(h, &held) == 0 && ::lstat(resolved.c_str(), &named) == 0 &&
        S_ISREG(named.st_mode) && held.st_ino == named.st_ino && held.st_size == 0 && named.st_size == 0)
        ::unlink(resolved.c_str());
}

void TQczWriteLock::Release() {
    if (fHandle < 0) return;
    // The empty container this lock made, where no save took its place, goes again: a refused
    // first change leaves no container behind.
    if (fCreated) RemoveIfStillNamed(fHandle, fName);
    os::CloseHandle(fHandle);  // closing the handle ends its lock
    fHandle = -1;
    fCreated = false;
}

// ---- zip storage ----------------------------------------------------------------------------

TQuorCadZipStorage::TQuorCadZipStorage(std::string aFqZipName) : fFqZipName(os::ToPosixPath(aFqZipName)) {}

TQuorCadZipStorage::~TQuorCadZipStorage() {
    try {
        Close();
    } catch (const std::exception& e) {
        DebugLog(std::string("TQuorCadZipStorage.Destroy: ") + e.what(), 42);
    }
    if (fSavedFile >= 0) ::close(fSavedFile);
}

void TQuorCadZipStorage::ReleaseWriter() {
    if (!fZipper) return;
    fZipper->DoZip();  // an error keeps the writer with its changes until Commit, Close or Discard
    if (const int saved = fZipper->TakeSavedFile(); saved >= 0) {
        if (fSavedFile >= 0) ::close(fSavedFile);
        fSavedFile = saved;
    }
    fZipper.reset();
}

int TQuorCadZipStorage::TakeSavedFile() {
    const int fd = fSavedFile;
    fSavedFile = -1;
    return fd;
}

bool TQuorCadZipStorage::EnterReading() {
    fTouched = true;
    if (fZipper || fUnzipper) return true;  // a writer answers with its pending changes
    if (!FilePresent(fFqZipName) || SizeOnDisk(fFqZipName) == 0) return false;
    auto reader = std::make_unique<TQczUnZip>(fFqZipName);
    reader->SetFileName(fFqZipName);
    reader->SetUsePassword(ZipContainerPassword());
    fUnzipper = std::move(reader);
    return true;
}

void TQuorCadZipStorage::EnterWriting() {
    fTouched = true;
    fUnzipper.reset();
    if (fZipper) return;
    auto writer = std::make_unique<TQczZip>(fFqZipName);
    writer->SetFileName(fFqZipName);
    writer->SetPassword(ZipContainerPassword());
    fZipper = std::move(writer);
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipStorage::GetEntryContents(const std::string& anEntry) {
    if (!EnterReading()) return nullptr;
    return fZipper ? fZipper->Read(anEntry) : fUnzipper->Read(anEntry);
}

bool TQuorCadZipStorage::EntryExists(const std::string& anEntry) {
    if (!EnterReading()) return false;
    return (fZipper ? fZipper->FindItem(anEntry) : fUnzipper->FindItem(anEntry)) != nullptr;
}

void TQuorCadZipStorage::AddOrReplaceEntry(const std::string& anEntry, os::TStream& aStream) {
    CheckQczEntryName(anEntry);
    EnterWriting();
    aStream.SetPosition(0);
    fZipper->AddFileFromStream(anEntry, aStream);
}

void TQuorCadZipStorage::DeleteEntry(const std::string& anEntry) {
    CheckQczEntryName(anEntry);
    EnterWriting();
    fZipper->RemoveExact(anEntry);
}

int32_t TQuorCadZipStorage::GetTimestamp(const std::string&, const std::string& anEntry) {
    if (fUnzipper) {
        const zip::ZipItem* item = fUnzipper->FindItem(anEntry);
        return item ? item->FileDate() : -1;
    }
    if (fZipper) {
        const zip::ZipItem* item = fZipper->FindItem(anEntry);  // a pending one: the time it was added
        return item ? item->FileDate() : -1;
    }
    return -1;
}

void TQuorCadZipStorage::Close() {
    ReleaseWriter();
    fUnzipper.reset();
    fTouched = false;
}

void TQuorCadZipStorage::Discard() {
    if (fZipper) fZipper->DiscardChanges();
    fZipper.reset();
    fUnzipper.reset();
    fTouched = false;
}

int64_t TQuorCadZipStorage::GetZipSize(const std::string&) { return SizeOnDisk(fFqZipName); }

// ---- temporary-directory storage --------------------------------------------------------------

namespace {
// The name of the lock file inside a private folder, and the suffix of an entry being unpacked
// beside its place: no entry name holds a ":".
const char* const kFolderLock = ":lock";
const char* const kPartSuffix = ":part";
// A folder whose lock nobody holds is left alone this long when another machine made it (a share
// may not pass that machine's locks), and so is a folder without a lock file (one being made).
constexpr time_t kAbandonedAge = 7 * 24 * 60 * 60;

std::mutex gMachineLock;
std::string gMachineForTests;

bool IsRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Up to this many entries to unpack, a sync stays on the calling thread.
constexpr std::size_t kUnpackedHere = 2;

// The cores this process may run on (a program pinned to one gets one).
std::size_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1u, std::thread::hardware_concurrency());
}

// An entry the zip file has but that cannot be read (rather than a file that cannot be read).
bool IsEntryDamage(const zip::ZipError& e) {
    using K = zip::ZipError::Kind;
    switch (e.GetKind()) {
        case K::Format:
        case K::Password:
        case K::Checksum:
        case K::Unsupported:
        case K::Size:
        case K::Unsafe:
            return true;
        default:
            return false;
    }
}

std::string LowerHex(uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

uint64_t RandomBits() {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return rng();
}

// An exclusive lock on the whole file through its open file description: held until the last
// handle on that description closes (a killed program's goes with it), seen by every process of
// the machine and, where the share passes locks, by other machines. 1: locked; 0: another holds
// it; -1: the file system takes no locks.
int TryFolderLock(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 1;
    return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

// Removes a private folder's contents, then its lock file, then the folder: a remover killed on
// the way leaves a folder that is still judged by its lock.
void RemovePrivateFolder(const std::string& dir) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != kFolderLock) names.push_back(it->path());
    std::sort(names.begin(), names.end());  // the order they were unpacked in: faster to remove
    for (const auto& name : names) {
        std::error_code rec;
        fs::remove_all(name, rec);
    }
    ::unlink((dir + "/" + kFolderLock).c_str());
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT)
        DebugLog("Drawing container: cannot remove " + dir + ": " + std::strerror(errno), 42);
}

// The error of a step that could not write into the private folder.
[[noreturn]] void RaiseLocalWrite(const std::string& zipName, const std::string& what, int error,
                                  const std::string& detail) {
    if (IsRoom(error))
        throw EQczNoRoom("Not enough room on the local disk for the working copy of the drawing container " + zipName +
                         " (" + what + "): " + detail);
    throw Exception("The working copy of the drawing container " + zipName + " cannot be written (" + what +
                    "): " + detail);
}
}  // namespace

TQuorCadZipTmpDirStorage::TQuorCadZipTmpDirStorage(std::string aFqZipName) : fFqZipName(os::ToPosixPath(aFqZipName)) {}

TQuorCadZipTmpDirStorage::~TQuorCadZipTmpDirStorage() {
    try {
        Close();
    } catch (const std::exception& e) {
        DebugLog(std::string("TQuorCadZipTmpDirStorage.Destroy: ") + e.what(), 42);
    }
    if (fSavedFile >= 0) ::close(fSavedFile);
    RemoveFolder();  // the folder is this storage's own: it goes with it, packed or not
}

std::string TQuorCadZipTmpDirStorage::MachineName() {
    {
        std::lock_guard<std::mutex> g(gMachineLock);
        if (!gMachineForTests.empty()) return gMachineForTests;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
    std::string out;
    for (const char* p = host; *p && out.size() < 64; ++p) {
        const char c = *p;
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.') ? c : '.';
    }
    return out;
}

void TQuorCadZipTmpDirStorage::SetMachineNameForTests(const std::string& name) {
    std::lock_guard<std::mutex> g(gMachineLock);
    gMachineForTests = name;
}

std::string TQuorCadZipTmpDirStorage::TmpRoot() { return JoinPath(GetPathLocTmp(), "ExtractedQCZ"); }

std::string TQuorCadZipTmpDirStorage::TmpDirPrefix() const {
    // Two containers of the same file name in different folders never share a folder: the name
    // carries a hash of the full path, then the machine and a random part.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : fFqZipName) h = (h ^ c) * 1099511628211ull;
    return fs::path(fFqZipName).stem().string() + "_" + LowerHex(h) + "_";
}

// Folders of this container ("<prefix><machine>-<16 hex digits>") whose lock nobody holds: a
// killed program's of this machine at once (also one without a lock file); another machine's only
// when nothing in it changed for kAbandonedAge.
void TQuorCadZipTmpDirStorage::RemoveFoldersOfEndedRuns() const {
    const std::string root = TmpRoot();
    const std::string prefix = TmpDirPrefix();
    const std::string machine = MachineName();
    const time_t now = ::time(nullptr);
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + 17 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string run = name.substr(prefix.size());
        const std::string random = run.substr(run.size() - 16);
        if (run[run.size() - 17] != '-' ||
            !std::all_of(random.begin(), random.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            continue;
        const bool ours = run.substr(0, run.size() - 17) == machine;
        const std::string dir = it->path().string();
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const int fd = ::open((dir + "/" + kFolderLock).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) continue;
            if (ours) {
                // A run of this machine killed while making or removing its folder: take the
                // folder's lock file ourselves (a maker meeting it makes another folder).
                const int own = os::MakeNewFile(dir + "/" + kFolderLock, O_RDWR | O_EXCL, 0600);
                if (own >= 0) {
                    if (TryFolderLock(own) == 1) RemovePrivateFolder(dir);
                    ::close(own);
                }
            } else if (now - st.st_mtime >= kAbandonedAge) {
                RemovePrivateFolder(dir);
            }
            continue;
        }
        struct stat lockSt {};
        const int locked = ::fstat(fd, &lockSt) == 0 && S_ISREG(lockSt.st_mode) ? TryFolderLock(fd) : 0;
        const time_t touched = std::max(st.st_mtime, lockSt.st_mtime);
        if (locked == 1 ? (ours || now - touched >= kAbandonedAge) : (locked < 0 && now - touched >= kAbandonedAge))
            RemovePrivateFolder(dir);  // removed while we hold its lock
        ::close(fd);
    }
}

void TQuorCadZipTmpDirStorage::MakeFolder() {
    const std::string root = TmpRoot();
    if (!ForceDirPath(root)) {
        const int error = errno;
        RaiseLocalWrite(fFqZipName, "creating " + root, error, std::strerror(error));
    }
    const std::string base = JoinPath(root, TmpDirPrefix() + MachineName() + "-");
    for (int attempt = 0; attempt < 32; ++attempt) {
        const std::string dir = base + LowerHex(RandomBits());
        if (os::MakeNewFolder(dir, 0700) != 0) {
            const int error = errno;
            if (error == EEXIST) continue;
            RaiseLocalWrite(fFqZipName, "creating " + dir, error, std::strerror(error));
        }
        const std::string lockName = dir + "/" + kFolderLock;
        const int fd = os::MakeNewFile(lockName, O_RDWR | O_EXCL, 0600);
        if (fd < 0) {
            const int error = errno;
            ::rmdir(dir.c_str());
            // Removed under us as a folder without a lock file, or its lock file taken by a remover.
            if (error == ENOENT || error == EEXIST) continue;
            RaiseLocalWrite(fFqZipName, "creating " + lockName, error, std::strerror(error));
        }
        const int locked = TryFolderLock(fd);
        // A remover may have taken the new folder for a left one before it was locked: then it
        // is made anew. Where the file system takes no locks, the machine's name and the age rule
        // protect it.
        struct stat held {}, named {};
        if (locked == 0 || ::fstat(fd, &held) != 0 || ::lstat(lockName.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        fLockFd = fd;
        fTmpZipDir = dir;
        fOwner = ::getpid();
        return;
    }
    throw Exception("TQuorCadZipTmpDirStorage.Open: cannot make a folder of its own in " + root);
}

void TQuorCadZipTmpDirStorage::RemoveFolder() {
    // A forked child's copy of this object leaves its parent's folder alone.
    if (!fTmpZipDir.empty() && fOwner == ::getpid()) RemovePrivateFolder(fTmpZipDir);
    if (fLockFd >= 0) ::close(fLockFd);  // the lock goes last: nobody takes a half-removed folder
    fLockFd = -1;
    fTmpZipDir.clear();
    fHeld.clear();
    fUnreadable.clear();
    fSyncDue = false;
    fUnpackedKnown = false;
}

void TQuorCadZipTmpDirStorage::Open() {
    if (IsOpen()) return;
    RemoveFoldersOfEndedRuns();
    fChangedFilelist.clear();
    fToBeDeletedFilelist.clear();
    MakeFolder();
    try {
        Sync(false, true);
    } catch (...) {
        RemoveFolder();  // nothing of a failed open stays on the local disk
        throw;
    }
}

void TQuorCadZipTmpDirStorage::EnsureCurrent() {
    if (!IsOpen())
        Open();
    else if (fSyncDue)
        Sync(false);
}

TQuorCadZipTmpDirStorage::EntrySig TQuorCadZipTmpDirStorage::EntrySig::Of(const zip::ZipItem& Item) {
    EntrySig s;
    s.crc = Item.Crc32;
    s.packed = Item.CompressedSize;
    s.size = Item.UncompressedSize;
    s.date = Item.FileDate();
    s.method = Item.Method;
    s.flags = Item.Flags;
    return s;
}

void TQuorCadZipTmpDirStorage::Sync(bool restoreDeleted, bool freshFolder) {
    // Read through one handle: what is remembered as unpacked is the file that was read.
    const std::string resolved = os::ResolvePath(fFqZipName);
    const std::string shown = fFqZipName;
    int fd = resolved.empty() ? -1 : ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && !resolved.empty() && errno != ENOENT && errno != ENOTDIR)
        throw Exception("The drawing container " + shown + " cannot be read: " + std::strerror(errno));
    struct stat st {};
    zip::ZipArchive archive;
    bool known = false;
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw Exception("The drawing container " + shown + " is not a regular file");
        }
        known = true;
        if (st.st_size > 0) {
            archive.SetKeepDamagedEntries(true);
            archive.SetPassword(ToSingleByteText(ZipContainerPassword()));
            try {
                archive.OpenSource(zip::OpenFileSource(fd, resolved), shown);
            } catch (const zip::ZipError& e) {
                throw EZipError(e.what());
            }
        } else {
            ::close(fd);
        }
    }
    // The first entry of each name, as the zip storage reads it.
    std::map<std::string, const zip::ZipItem*> want;
    if (archive.IsOpen())
        for (const auto& item : archive.Items())
            if (!item.IsDirectory() && IsQczEntryName(item.StoredName)) want.emplace(item.StoredName, &item);
    std::set<std::string> unreadable;
    std::vector<std::pair<std::string, const zip::ZipItem*>> toUnpack;
    for (const auto& [name, item] : want) {
        const std::string full = JoinPath(fTmpZipDir, name);
        if (fChangedFilelist.count(full)) continue;  // ours stay as written
        const bool deleted = fToBeDeletedFilelist.count(full) != 0;
        if (deleted && !restoreDeleted) continue;
        if (!item->Damage.empty()) {
            unreadable.insert(name);
            continue;
        }
        const auto held = fHeld.find(name);
        if (!deleted && held != fHeld.end() && held->second == EntrySig::Of(*item)) continue;
        toUnpack.emplace_back(name, item);
    }
    // Unpacked beside their places, on every core; nothing is put in place before every one is
    // whole. Folders are made here first; each file is created and written on a worker, and what
    // each one met is judged here afterwards, in the entries' order, as if one thread had written
    // them one after another.
    // In a new folder an entry takes its name at once, so no folder is made where an entry before
    // it is a file: that entry keeps the name and the ones below it read as nothing.
    std::set<std::string> files;
    for (const auto& [name, item] : toUnpack) {
        bool underFile = false;
        for (auto at = name.find('/'); freshFolder && at != std::string::npos; at = name.find('/', at + 1))
            underFile = underFile || files.count(name.substr(0, at)) != 0;
        if (freshFolder) files.insert(name);
        if (name.find('/') == std::string::npos || underFile) continue;
        std::error_code ec;
        if (os::MakeFolders(fs::path(JoinPath(fTmpZipDir, name)).parent_path().string()) != 0)
            ec = std::error_code(errno, std::generic_category());
        if (ec && IsRoom(ec.value())) RaiseLocalWrite(shown, "unpacking " + name, ec.value(), ec.message());
    }
    struct Unpacked {
        std::string part, full;
        bool started = false, made = false;
        int openError = 0;
        std::exception_ptr error;
    };
    std::vector<Unpacked> unpacked(toUnpack.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto unpack = [&] {
        for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < unpacked.size();) {
            Unpacked& u = unpacked[i];
            u.started = true;
            u.full = JoinPath(fTmpZipDir, toUnpack[i].first);
            u.part = freshFolder ? u.full : u.full + kPartSuffix;
            // Made new, never truncated: on ext4 closing a truncated file flushes it, which made
            // unpacking wait for the disk file by file.
            const int flags = O_WRONLY | O_EXCL;
            int out = os::MakeNewFile(u.part, flags, 0600);
            if (out < 0 && errno == EEXIST && ::unlink(u.part.c_str()) == 0) out = os::MakeNewFile(u.part, flags, 0600);
            if (out < 0) {
                u.openError = errno;
                // A name another one's folder takes only reads as nothing; anything else fails.
                if (u.openError != ENOTDIR && u.openError != EISDIR && u.openError != ENOENT) failed = true;
                continue;
            }
            u.made = true;
            try {
                archive.ExtractItemToFile(*toUnpack[i].second, out, u.part);  // closes out
            } catch (const zip::ZipError& e) {
                u.error = std::current_exception();
                if (!IsEntryDamage(e)) failed = true;
            } catch (...) {
                u.error = std::current_exception();
                failed = true;
            }
        }
    };
    // A colleague's save (its drawing and the index) is taken in here: threads would cost more
    // than they save.
    const std::size_t workers =
        unpacked.size() <= kUnpackedHere ? 1 : std::min<std::size_t>(UsableCores(), unpacked.size());
    if (workers > 1) {
        os::TThreadPool pool(static_cast<unsigned>(workers - 1));
        std::vector<std::future<void>> helpers;
        for (std::size_t w = 1; w < workers; ++w) helpers.push_back(pool.Run(unpack));
        unpack();
        for (auto& h : helpers) h.wait();
    } else {
        unpack();
    }
    std::vector<std::pair<std::string, std::string>> parts;  // part, place
    try {
        for (std::size_t i = 0; i < unpacked.size(); ++i) {
            Unpacked& u = unpacked[i];
            const std::string& name = toUnpack[i].first;
            if (!u.started) break;  // only after a failure, which the entries before raise
            if (u.openError == ENOTDIR || u.openError == EISDIR || u.openError == ENOENT) {
                unreadable.insert(name);
                continue;
            }
            if (u.openError) RaiseLocalWrite(shown, "unpacking " + name, u.openError, std::strerror(u.openError));
            if (!u.error) {
                parts.emplace_back(u.part, u.full);
                continue;
            }
            try {
                std::rethrow_exception(u.error);
            } catch (const zip::ZipError& e) {
                if (e.GetKind() == zip::ZipError::Kind::Io && e.SystemError() != 0 && IsRoom(e.SystemError()))
                    RaiseLocalWrite(shown, "unpacking " + name, e.SystemError(), e.what());
                if (!IsEntryDamage(e)) throw EZipError("The drawing container " + shown + " cannot be read: " + e.what());
                ::unlink(u.part.c_str());
                u.made = false;
                unreadable.insert(name);
            }
        }
    } catch (...) {
        for (const auto& u : unpacked)
            if (u.made) ::unlink(u.part.c_str());
        throw;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!freshFolder && ::rename(parts[i].first.c_str(), parts[i].second.c_str()) != 0) {
            const int error = errno;
            for (std::size_t j = i; j < parts.size(); ++j) ::unlink(parts[j].first.c_str());
            fSyncDue = true;
            fUnpackedKnown = false;
            throw Exception("The working copy of the drawing container " + shown + " cannot be written: " +
                            parts[i].second + ": " + std::strerror(error));
        }
        fHeld[RelativeName(parts[i].second)] = EntrySig::Of(*want.at(RelativeName(parts[i].second)));
    }
    // Entries the file no longer has, or can no longer read, go (but ours).
    for (auto it = fHeld.begin(); it != fHeld.end();) {
        const auto w = want.find(it->first);
        if (w != want.end() && !unreadable.count(it->first)) {
            ++it;
            continue;
        }
        ::unlink(JoinPath(fTmpZipDir, it->first).c_str());
        it = fHeld.erase(it);
    }
    fUnreadable = std::move(unreadable);
    if (restoreDeleted) fToBeDeletedFilelist.clear();
    fSyncDue = false;
    fUnpackedKnown = false;
    if (known) RememberUnpacked(st);
}

std::string TQuorCadZipTmpDirStorage::RelativeName(const std::string& full) const {
    const std::string prefix = fTmpZipDir + "/";
    return full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full;
}

void TQuorCadZipTmpDirStorage::PendingEntries(std::vector<std::string>& written, std::vector<std::string>& deleted) {
    for (const auto& full : fChangedFilelist) written.push_back(RelativeName(full));
    for (const auto& full : fToBeDeletedFilelist) deleted.push_back(RelativeName(full));
}

void TQuorCadZipTmpDirStorage::DropChange(const std::string& anEntry) {
    if (!IsOpen()) return;
    // The copy goes with it (written again with the same bytes, it must count as a change); the
    // zip file's own comes back at the next use.
    const std::string name = GetFqEntryName(anEntry);
    ::unlink(name.c_str());
    fChangedFilelist.erase(name);
    fHeld.erase(anEntry);
    fSyncDue = true;
}

void TQuorCadZipTmpDirStorage::Rebase() {
    if (!IsOpen()) {
        Open();
        return;
    }
    Sync(true);
}

void TQuorCadZipTmpDirStorage::Refresh() {
    if (!IsOpen()) return;
    // Our copies go; the zip file's come back at the next use, with what else changed in it.
    for (const auto& full : fChangedFilelist) {
        ::unlink(full.c_str());
        fHeld.erase(RelativeName(full));
    }
    fChangedFilelist.clear();
    fToBeDeletedFilelist.clear();
    fSyncDue = true;
    fUnpackedKnown = false;
}

void TQuorCadZipTmpDirStorage::RememberUnpacked(const struct stat& st) {
    fUnpackedKnown = true;
    fUnpackedIno = static_cast<unsigned long>(st.st_ino);
    fUnpackedSize = static_cast<long long>(st.st_size);
    fUnpackedMtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool TQuorCadZipTmpDirStorage::HoldsFile(int fd) {
    struct stat st {};
    return IsOpen() && !fSyncDue && fUnpackedKnown && fChangedFilelist.empty() && fToBeDeletedFilelist.empty() &&
           fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<unsigned long>(st.st_ino) == fUnpackedIno &&
           static_cast<long long>(st.st_size) == fUnpackedSize &&
           static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec == fUnpackedMtimeNs;
}

std::string TQuorCadZipTmpDirStorage::GetFqEntryName(const std::string& anEntry) const {
    if (fTmpZipDir.empty()) throw Exception("TQuorCadZipTmpDirStorage.GetFqEntryName: The storage is not open");
    CheckQczEntryName(anEntry);
    return JoinPath(fTmpZipDir, anEntry);
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipTmpDirStorage::GetEntryContents(const std::string& anEntry) {
    CheckQczEntryName(anEntry);
    EnsureCurrent();
    std::string name = GetFqEntryName(anEntry);
    if (!PlainFileExists(name)) return nullptr;
    return ReadPlainFile(name);
}

void TQuorCadZipTmpDirStorage::AddOrReplaceEntry(const std::string& anEntry, os::TStream& aStream) {
    CheckQczEntryName(anEntry);
    EnsureCurrent();
    std::string name = GetFqEntryName(anEntry);
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    if (!ec && static_cast<int64_t>(size) == aStream.Size()) {
        auto existing = ReadPlainFile(name);
        if (TStreamComparer::StreamsAreIdentical(*existing, aStream)) return;
    }
    if (anEntry.find_first_of("/\\") != std::string::npos) {
        if (os::MakeFolders(fs::path(name).parent_path().string()) != 0) ec = std::error_code(errno, std::generic_category());
        if (ec && IsRoom(ec.value())) RaiseLocalWrite(fFqZipName, "writing " + anEntry, ec.value(), ec.message());
    }
    // Written beside and renamed over: a failed write (a full disk) keeps the entry's last content.
    const std::string part = name + kPartSuffix;
    try {
        WritePlainFile(part, aStream);
    } catch (...) {
        fs::remove(part, ec);
        throw;
    }
    fs::rename(part, name, ec);
    if (ec) {
        fs::remove(part, ec);
        throw Exception("Cannot write file " + name + ": " + ec.message());
    }
    fHeld.erase(anEntry);
    fUnreadable.erase(anEntry);
    fChangedFilelist.insert(name);
    fToBeDeletedFilelist.erase(name);
}

void TQuorCadZipTmpDirStorage::DeleteEntry(const std::string& anEntry) {
    CheckQczEntryName(anEntry);
    EnsureCurrent();
    std::string name = GetFqEntryName(anEntry);
    std::error_code ec;
    fs::remove(name, ec);
    fHeld.erase(anEntry);
    fUnreadable.erase(anEntry);
    fToBeDeletedFilelist.insert(name);
    fChangedFilelist.erase(name);
}

bool TQuorCadZipTmpDirStorage::EntryExists(const std::string& anEntry) {
    CheckQczEntryName(anEntry);
    EnsureCurrent();
    return fUnreadable.count(anEntry) != 0 || PlainFileExists(GetFqEntryName(anEntry));
}

void TQuorCadZipTmpDirStorage::Discard() {
    fChangedFilelist.clear();
    fToBeDeletedFilelist.clear();
    RemoveFolder();
}

int32_t TQuorCadZipTmpDirStorage::GetTimestamp(const std::string&, const std::string& anEntry) {
    std::string name = GetFqEntryName(anEntry);
    if (!PlainFileExists(name)) return 0;
    int32_t time = 0, size = 0;
    uint32_t error = 0;
    return GetFileTimeSizePlainCode(name, time, size, error, false) ? time : 0;
}

void TQuorCadZipTmpDirStorage::Commit() {
    if (!IsOpen() || (fChangedFilelist.empty() && fToBeDeletedFilelist.empty())) return;
    TQczZip writer(fFqZipName);
    try {
        writer.SetFileName(fFqZipName);
        writer.SetPassword(ZipContainerPassword());
        for (const auto& full : fChangedFilelist) {
            auto in = ReadPlainFile(full);
            writer.AddFileFromStream(RelativeName(full), *in);
        }
        for (const auto& full : fToBeDeletedFilelist) writer.RemoveExact(RelativeName(full));
        writer.DoZip();
    } catch (...) {
        writer.DiscardChanges();  // the storage stays open with its changes for the next try
        throw;
    }
    // The folder now holds what was packed: our files are the new entries; every other entry is
    // still the one we hold unless the file held others (then the next use takes them in).
    bool matches = true;
    std::map<std::string, EntrySig> held;
    std::set<std::string> seen;
    for (const auto& item : writer.Items()) {
        if (item.IsDirectory() || !IsQczEntryName(item.StoredName) || !seen.insert(item.StoredName).second) continue;
        const EntrySig s = EntrySig::Of(item);
        const std::string full = JoinPath(fTmpZipDir, item.StoredName);
        const auto h = fHeld.find(item.StoredName);
        if (fChangedFilelist.count(full) && item.Damage.empty())
            held[item.StoredName] = s;
        else if (h != fHeld.end() && h->second == s)
            held[item.StoredName] = s;
        else if (!fUnreadable.count(item.StoredName))
            matches = false;
    }
    for (const auto& h : fHeld)
        if (!held.count(h.first)) matches = false;  // an entry we hold went
    for (auto it = fUnreadable.begin(); it != fUnreadable.end();)
        it = seen.count(*it) ? std::next(it) : fUnreadable.erase(it);
    fHeld = std::move(held);
    fUnpackedKnown = false;
    if (!matches) fSyncDue = true;
    if (const int saved = writer.TakeSavedFile(); saved >= 0) {
        if (fSavedFile >= 0) ::close(fSavedFile);
        fSavedFile = saved;
        struct stat st {};
        if (matches && ::fstat(saved, &st) == 0) RememberUnpacked(st);
    }
    fChangedFilelist.clear();
    fToBeDeletedFilelist.clear();
}

int TQuorCadZipTmpDirStorage::TakeSavedFile() {
    const int fd = fSavedFile;
    fSavedFile = -1;
    return fd;
}

void TQuorCadZipTmpDirStorage::Close() {
    if (!IsOpen()) return;
    Commit();
    Discard();
}

int64_t TQuorCadZipTmpDirStorage::GetZipSize(const std::string&) { return SizeOnDisk(fFqZipName); }

// ---- stream comparison -------------------------------------------------------------------------

bool TStreamComparer::StreamsAreIdentical(os::TStream& aStream1, os::TStream& aStream2) {
    if (aStream1.Size() != aStream2.Size()) return false;
    aStream1.SetPosition(0);
    aStream2.SetPosition(0);
    constexpr int32_t kBlock = 1 << 20;
    std::vector<char> a(kBlock), b(kBlock);
    bool same = true;
    for (;;) {
        int32_t n1 = aStream1.Read(a.data(), kBlock);
        int32_t n2 = aStream2.Read(b.data(), kBlock);
        if (n1 != n2 || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n1)) != 0) {
            same = false;
            break;
        }
        if (n1 == 0) break;
    }
    aStream1.SetPosition(0);
    aStream2.SetPosition(0);
    return same;
}

// ---- cache -------------------------------------------------------------------------------------

std::unique_ptr<os::TMemoryStream> TZipFileCacheEntry::CloneStream() const {
    if (!stream) return nullptr;
    auto m = std::make_unique<os::TMemoryStream>();
    if (stream->Size() > 0) m->WriteBuffer(stream->Memory(), stream->Size());
    return m;
}

namespace {
bool Matches(const TZipFileCacheEntry& e, const std::string& key, const std::string& guid) {
    return (!guid.empty() && guid == e.fileGuid) || (!key.empty() && key == e.LookupKey);
}
}  // namespace

TZipFileCacheEntry* TZipFileCache::GetEntry(const std::string& aLookupKey, const std::string& aGuidFilename) {
    if (aLookupKey.empty() && aGuidFilename.empty()) return nullptr;
    for (auto& e : cacheList)
        if (Matches(*e, aLookupKey, aGuidFilename)) return e.get();
    return nullptr;
}

void TZipFileCache::AddEntry(const std::string& aLookupKey, const std::string& guidFileName, os::TStream* stream) {
    if (aLookupKey.empty() && guidFileName.empty()) return;
    while (static_cast<int32_t>(cacheList.size()) >= fNumberOfCacheEntries) cacheList.pop_front();
    auto e = std::make_unique<TZipFileCacheEntry>();
    e->LookupKey = aLookupKey;
    e->fileGuid = guidFileName;
    if (stream) {
        const int64_t pos = stream->Position();
        e->stream = CopyWholeStream(*stream);
        stream->SetPosition(pos);
    }
    cacheList.push_back(std::move(e));
}

bool TZipFileCache::RemoveEntry(const std::string& aLookupKey, const std::string& aGuidFilename) {
    if (aLookupKey.empty() && aGuidFilename.empty()) return false;
    for (auto it = cacheList.begin(); it != cacheList.end(); ++it) {
        if (Matches(**it, aLookupKey, aGuidFilename)) {
            cacheList.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace quor
