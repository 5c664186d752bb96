#include "masterdata/QuorCadZip.Storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/Exception.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/ZipUnit.h"
#include "platform/os/Files.h"
#include "platform/os/PathResolve.h"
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

// Empties the private folder (its names are exact: plain removal, without a name lookup per file;
// links inside are removed, not followed); answers the first failure, empty when none.
std::string ClearPrivateFolder(const std::string& dir) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
    // In name order, the order they were unpacked in: removing files in the order of their inodes
    // is several times faster than in the folder's hash order.
    std::sort(names.begin(), names.end());
    std::string failed;
    if (ec && ec != std::errc::no_such_file_or_directory) failed = dir + ": " + ec.message();
    for (const auto& name : names) {
        std::error_code rec;
        fs::remove_all(name, rec);
        if (rec && failed.empty()) failed = name.string() + ": " + rec.message();
    }
    if (!failed.empty()) DebugLog("Drawing container: cannot empty " + failed, 42);
    return failed;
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

void WritePlainFile(const std::string& name, os::TStream& aStream) {
    os::FileHandle h = os::CreateFile(name, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::CREATE_ALWAYS);
    if (h == os::INVALID_HANDLE_VALUE) throw Exception("Cannot open file " + name + ": " + os::SysErrorMessage(os::GetLastError()));
    aStream.SetPosition(0);
    char buf[65536];
    for (;;) {
        int32_t n = aStream.Read(buf, sizeof buf);
        if (n <= 0) break;
        uint32_t written = 0;
        if (!os::WriteFile(h, buf, static_cast<uint32_t>(n), written) || written != static_cast<uint32_t>(n)) {
            const uint32_t error = os::GetLastError();
            os::CloseHandle(h);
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

TQuorCadZipTmpDirStorage::TQuorCadZipTmpDirStorage(std::string aFqZipName) : fFqZipName(os::ToPosixPath(aFqZipName)) {}

TQuorCadZipTmpDirStorage::~TQuorCadZipTmpDirStorage() {
    try {
        Close();
    } catch (const std::exception& e) {
        DebugLog(std::string("TQuorCadZipTmpDirStorage.Destroy: ") + e.what(), 42);
    }
    if (fSavedFile >= 0) ::close(fSavedFile);
    // The folder is this process's own: it goes with the storage.
    if (!fTmpZipDir.empty()) return;
    std::error_code ec;
    fs::remove_all(TmpDirFor(), ec);
}

namespace {
// The start time of a process (clock ticks after boot), 0 when there is no such process: with the
// process id it names one run of a program, whatever process gets the id later. Read with plain
// calls: a process that ends between the open and the read makes the read fail (ESRCH), which a
// stream buffer would throw.
uint64_t ProcessStartTime(long pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    const std::string stat(buf, static_cast<std::size_t>(n));
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::string TQuorCadZipTmpDirStorage::TmpDirPrefix() const {
    // Two containers of the same file name in different folders must not share (and wipe) one
    // folder: the name carries a hash of the full path, then the run that owns it.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : fFqZipName) h = (h ^ c) * 1099511628211ull;
    char buf[24];
    std::snprintf(buf, sizeof buf, "_%016llx_", static_cast<unsigned long long>(h));
    return fs::path(fFqZipName).stem().string() + buf;
}

std::string TQuorCadZipTmpDirStorage::TmpDirFor() const {
    // Asked each time: a forked child is another run than its parent.
    const long pid = static_cast<long>(getpid());
    return JoinPath(JoinPath(GetPathLocTmp(), "ExtractedQCZ"),
                    TmpDirPrefix() + std::to_string(pid) + "_" + std::to_string(ProcessStartTime(pid)));
}

// Folders of this container that runs which have ended left behind (killed programs): the own
// form "<prefix><pid>_<start time>", a folder of ours, and no process of that id and start time.
void TQuorCadZipTmpDirStorage::RemoveFoldersOfEndedRuns() const {
    const fs::path root = JoinPath(GetPathLocTmp(), "ExtractedQCZ");
    const std::string prefix = TmpDirPrefix();
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string run = name.substr(prefix.size());
        const auto sep = run.find('_');
        if (sep == std::string::npos || !AllDigits(run.substr(0, sep)) || !AllDigits(run.substr(sep + 1))) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const long pid = std::strtol(run.substr(0, sep).c_str(), nullptr, 10);
        const uint64_t started = std::strtoull(run.substr(sep + 1).c_str(), nullptr, 10);
        const uint64_t now = ProcessStartTime(pid);
        if (now != 0 && now == started) continue;  // that run is still going
        std::error_code rec;
        fs::remove_all(it->path(), rec);
        if (rec) DebugLog("Drawing container: cannot remove " + it->path().string() + ": " + rec.message(), 42);
    }
}

void TQuorCadZipTmpDirStorage::Open() {
    if (IsOpen()) return;
    RemoveFoldersOfEndedRuns();
    std::string dir = TmpDirFor();
    if (DirPresent(dir)) {
        const std::string err = ClearPrivateFolder(dir);
        if (!err.empty()) throw Exception("TQuorCadZipTmpDirStorage.Open: " + err);
    } else if (!ForceDirPath(dir)) {
        throw Exception("TQuorCadZipTmpDirStorage.Open: cannot create the folder " + dir);
    }
    fUnpackedKnown = false;
    struct stat before {};
    const bool known = UnpackInto(dir, before);
    fTmpZipDir = dir;
    // Taken before unpacking: a file replaced meanwhile only costs another unpack.
    if (known) RememberUnpacked(before);
}

bool TQuorCadZipTmpDirStorage::UnpackInto(const std::string& dir, struct stat& before) {
    const std::string resolved = os::ResolvePath(fFqZipName);
    const bool known = !resolved.empty() && ::stat(resolved.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    if (FilePresent(fFqZipName) && SizeOnDisk(fFqZipName) > 0) {
        TQczUnZip reader(fFqZipName);
        reader.SetFileName(fFqZipName);
        reader.SetUsePassword(ZipContainerPassword());
        reader.SetOutputDir(dir);
        reader.SetRecreateDirs(true);
        reader.DoUnZip();
    }
    return known;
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
    // The copy goes with it: written again with the same bytes, it must count as a change.
    const std::string name = GetFqEntryName(anEntry);
    std::error_code ec;
    fs::remove(name, ec);
    fChangedFilelist.erase(name);
}

void TQuorCadZipTmpDirStorage::Rebase() {
    if (!IsOpen()) {
        Open();
        return;
    }
    // The files written since the last pack wait under ":keep" (no entry name holds a ":") while
    // everything else goes and the zip file is unpacked anew.
    const fs::path keep = fs::path(fTmpZipDir) / ":keep";
    std::error_code ec;
    fs::remove_all(keep, ec);
    fs::create_directory(keep, ec);
    if (ec) throw Exception("TQuorCadZipTmpDirStorage.Rebase: cannot create " + keep.string() + ": " + ec.message());
    std::vector<std::string> kept;
    auto putBack = [&] {
        std::string failed;
        for (const auto& rel : kept) {
            std::error_code rec;
            const fs::path to = fs::path(fTmpZipDir) / rel;
            if (rel.find('/') != std::string::npos) fs::create_directories(to.parent_path(), rec);
            fs::rename(keep / rel, to, rec);
            if (rec) failed = to.string() + ": " + rec.message();
        }
        fs::remove_all(keep, ec);
        if (!failed.empty()) throw Exception("TQuorCadZipTmpDirStorage.Rebase: cannot put back " + failed);
    };
    fUnpackedKnown = false;
    try {
        for (const auto& full : fChangedFilelist) {
            const std::string rel = RelativeName(full);
            const fs::path to = keep / rel;
            if (rel.find('/') != std::string::npos) fs::create_directories(to.parent_path(), ec);
            fs::rename(full, to, ec);
            if (ec) throw Exception("TQuorCadZipTmpDirStorage.Rebase: cannot set aside " + full + ": " + ec.message());
            kept.push_back(rel);
        }
        for (fs::directory_iterator it(fTmpZipDir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() == ":keep") continue;
            std::error_code rec;
            fs::remove_all(it->path(), rec);
            if (rec) throw Exception("TQuorCadZipTmpDirStorage.Rebase: cannot remove " + it->path().string());
        }
        fToBeDeletedFilelist.clear();
        struct stat before {};
        const bool known = UnpackInto(fTmpZipDir, before);
        putBack();
        if (known) RememberUnpacked(before);
    } catch (...) {
        try {
            putBack();
        } catch (const std::exception& e) {
            DebugLog(std::string("TQuorCadZipTmpDirStorage.Rebase: ") + e.what(), 42);
        }
        throw;
    }
}

void TQuorCadZipTmpDirStorage::RememberUnpacked(const struct stat& st) {
    fUnpackedKnown = true;
    fUnpackedIno = static_cast<unsigned long>(st.st_ino);
    fUnpackedSize = static_cast<long long>(st.st_size);
    fUnpackedMtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool TQuorCadZipTmpDirStorage::HoldsFile(int fd) {
    struct stat st {};
    return IsOpen() && fUnpackedKnown && fChangedFilelist.empty() && fToBeDeletedFilelist.empty() && fd >= 0 &&
           ::fstat(fd, &st) == 0 && static_cast<unsigned long>(st.st_ino) == fUnpackedIno &&
           static_cast<long long>(st.st_size) == fUnpackedSize &&
           static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec == fUnpackedMtimeNs;
}

std::string TQuorCadZipTmpDirStorage::GetFqEntryName(const std::string& anEntry) const {
    if (fTmpZipDir.empty()) throw Exception("TQuorCadZipTmpDirStorage.GetFqEntryName: The storage is not open");
    CheckQczEntryName(anEntry);
    return JoinPath(fTmpZipDir, anEntry);
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipTmpDirStorage::GetEntryContents(const std::string& anEntry) {
    Open();
    std::string name = GetFqEntryName(anEntry);
    if (!PlainFileExists(name)) return nullptr;
    return ReadPlainFile(name);
}

void TQuorCadZipTmpDirStorage::AddOrReplaceEntry(const std::string& anEntry, os::TStream& aStream) {
    Open();
    std::string name = GetFqEntryName(anEntry);
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    if (!ec && static_cast<int64_t>(size) == aStream.Size()) {
        auto existing = ReadPlainFile(name);
        if (TStreamComparer::StreamsAreIdentical(*existing, aStream)) return;
    }
    if (anEntry.find_first_of("/\\") != std::string::npos) fs::create_directories(fs::path(name).parent_path(), ec);
    // Written beside and renamed over: a failed write (a full disk) keeps the entry's last content.
    // The temporary name holds a ":", which no entry name has.
    const std::string part = name + ":part";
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
    fChangedFilelist.insert(name);
    fToBeDeletedFilelist.erase(name);
}

void TQuorCadZipTmpDirStorage::DeleteEntry(const std::string& anEntry) {
    Open();
    std::string name = GetFqEntryName(anEntry);
    std::error_code ec;
    fs::remove(name, ec);
    fToBeDeletedFilelist.insert(name);
    fChangedFilelist.erase(name);
}

bool TQuorCadZipTmpDirStorage::EntryExists(const std::string& anEntry) {
    Open();
    return PlainFileExists(GetFqEntryName(anEntry));
}

void TQuorCadZipTmpDirStorage::Discard() {
    fUnpackedKnown = false;
    fChangedFilelist.clear();
    fToBeDeletedFilelist.clear();
    if (!fTmpZipDir.empty()) ClearPrivateFolder(fTmpZipDir);
    fTmpZipDir.clear();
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
    fUnpackedKnown = false;
    if (const int saved = writer.TakeSavedFile(); saved >= 0) {
        if (fSavedFile >= 0) ::close(fSavedFile);
        fSavedFile = saved;
        struct stat st {};
        if (::fstat(saved, &st) == 0) RememberUnpacked(st);  // the folder now holds what was packed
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
    fChangedFilelist.clear();
    fToBeDeletedFilelist.clear();
    ClearPrivateFolder(fTmpZipDir);
    fTmpZipDir.clear();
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
