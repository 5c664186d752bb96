#include "migration/PavilexInstallation.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "files/FBasics.h"
#include "files/NivexApiFinder.h"
#include "files/PATHES.h"
#include "migration/ActiveUserChecker.h"
#include "migration/PaviUser.QuorNetz.Sessions.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Drives.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Resources.h"
#include "platform/os/WinError.h"

namespace quor {
namespace {

std::mutex gVolumeLock;
TVolumeQueries gVolume;

TVolumeQueries Volume() {
    std::lock_guard guard(gVolumeLock);
    TVolumeQueries v = gVolume;
    if (!v.FreeSpace) v.FreeSpace = [](const std::string& p) { return GetDiskFree64(p); };
    if (!v.FileSystem) v.FileSystem = [](const std::string& p) { return GetVolumeFileSystem(p); };
    if (!v.AllocationUnit) v.AllocationUnit = [](const std::string& p) { return AllocationUnitOfPath(p); };
    return v;
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
    const auto dot = name.rfind('.');
    const auto slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

constexpr const char* kPackagePrefix = "QuorvaneBackup-";

// The exact name mkdtemp gives a package folder: the prefix and six letters or digits.
bool IsPackageFolderName(const std::string& name) {
    const std::size_t prefix = std::strlen(kPackagePrefix);
    if (name.size() != prefix + 6 || name.compare(0, prefix, kPackagePrefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes everything in the open folder fd, entering folders without following a link.
void RemoveContentAt(int fd) {
    const int listable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listable >= 0 ? ::fdopendir(listable) : nullptr;
    if (!dir) {
        if (listable >= 0) ::close(listable);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        RemoveContentAt(sub);
        ::close(sub);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

// What the files below folder take on a volume that allocates in units of unit.
uint64_t SpaceOnVolume(const std::string& folder, uint64_t unit) {
    uint64_t total = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(os::ResolvePath(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError)) continue;
        const auto size = it->file_size(sizeError);
        if (!sizeError) total += RoundUpToUnit(size, unit);
    }
    return total;
}

// What the plain files at paths take on a volume that allocates in units of unit and give back
// when they go (a link, anything else, or a file with another name too counts nothing).
uint64_t SpaceOfFiles(std::initializer_list<std::string> paths, uint64_t unit) {
    uint64_t total = 0;
    for (const auto& path : paths) {
        struct stat st;
        // A file with a second name elsewhere keeps its room when this name goes.
        if (::lstat(os::ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
            total += RoundUpToUnit(static_cast<uint64_t>(st.st_size), unit);
    }
    return total;
}

// Removes the plain files at paths (never a link or anything else there).
void RemovePlainFiles(std::initializer_list<std::string> paths) {
    for (const auto& path : paths) {
        const std::string at = os::ResolvePath(path);
        struct stat st;
        if (::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(at.c_str());
    }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the package folders that killed runs left under root: only names of the exact form,
// only folders of this user (never through a link), and only those whose lock no live run holds.
void RemoveLeftPackageFolders(const std::string& root) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return;
    std::vector<std::string> names;
    if (const int listable = ::dup(rootFd); listable >= 0) {
        if (DIR* dir = ::fdopendir(listable)) {
            while (const dirent* e = ::readdir(dir))
                if (IsPackageFolderName(e->d_name)) names.push_back(e->d_name);
            ::closedir(dir);
        } else {
            ::close(listable);
        }
    }
    for (const auto& name : names) {
        struct stat st;
        if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, now;
        // A live run holds its folder's lock for as long as the folder is in use.
        if (::fstat(fd, &held) == 0 && SameFile(held, st) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            RemoveContentAt(fd);
            if (::fstatat(rootFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held))
                ::unlinkat(rootFd, name.c_str(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
    ::close(rootFd);
}

// A private package folder per run: "QuorvaneBackup-XXXXXX" under base, locked (lock: its held
// handle) until the run removes it, so that no other run takes it for a killed run's. What killed
// runs left there is removed first.
std::string MakePackageFolder(const std::string& base, int& lock) {
    ForceDirPath(base);
    const std::string root = os::ResolvePath(base);
    RemoveLeftPackageFolders(root);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string templ = JoinPath(root, std::string(kPackagePrefix) + "XXXXXX");
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return {};
        const std::string path = buf.data();
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return {};
        // Another run's clean-up may have taken the new folder before it was locked: it is then
        // gone (that run held the lock while removing it), and a new one is made.
        struct stat held, now;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 &&
            SameFile(held, now)) {
            lock = fd;
            return path;
        }
        ::close(fd);
    }
    return {};
}

// ---- The update flag's maker ---------------------------------------------------------------
//
// While it packs, a run holds a lock on ".UPDATE.$$$.backup.lck" beside the flag; the record in it
// names the flag this run made by what every workstation sees alike (its name, size and
// modification stamp) and the run by machine, boot and process. A flag whose record no live run
// holds is a killed run's: the next run neither asks about it nor leaves it. A flag without such a
// record (made by another program) is an update.

constexpr const char* kFlagMarkName = ".UPDATE.$$$.backup.lck";  // ".lck": never packed
constexpr const char* kFlagMarkMagic = "QUORUPDF1";
// A run refreshes its record this often; a record of another machine (whose locks a share may
// not pass) counts as a killed run's only when it was not refreshed for kForeignAge.
constexpr int kBeatSeconds = 20;
constexpr int64_t kForeignAge = 3 * 60;

std::mutex gFlagMachineLock;
std::string gFlagMachineForTests;

std::string FlagMachineName() {
    {
        std::lock_guard guard(gFlagMachineLock);
        if (!gFlagMachineForTests.empty()) return gFlagMachineForTests;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
    return host;
}

std::string ReadSmallFile(const char* path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// Tells one boot of this machine from the next (a process id means nothing after a restart).
std::string BootId() { return ReadSmallFile("/proc/sys/kernel/random/boot_id"); }

// The start time of a process of this machine in clock ticks since boot, or "" when it is gone.
std::string ProcessStart(long pid) {
    const std::string stat = ReadSmallFile(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return {};
}

uint64_t Fnv(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

struct FlagRecord {
    std::string machine, boot, start;
    long pid = 0;
    bool made = false;  // this run made the flag below
    int64_t size = -1, seconds = 0, nanoseconds = 0;
};

std::string FormatRecord(const FlagRecord& r) {
    std::ostringstream s;
    s << kFlagMarkMagic << "\nmachine=" << r.machine << "\nboot=" << r.boot << "\npid=" << r.pid
      << "\nstart=" << r.start << "\nflag=" << UpdateFlagFileName << "\nmade=" << (r.made ? 1 : 0)
      << "\nsize=" << r.size << "\nmtime=" << r.seconds << "." << r.nanoseconds << "\n";
    std::string body = s.str();
    char sum[32];
    std::snprintf(sum, sizeof sum, "sum=%016llx\n", static_cast<unsigned long long>(Fnv(body)));
    return body + sum;
}

// A record read whole with its checksum right; nothing for an empty, cut or foreign one.
std::optional<FlagRecord> ParseRecord(const std::string& text) {
    const auto sumAt = text.rfind("sum=");
    if (sumAt == std::string::npos || text.rfind(std::string(kFlagMarkMagic) + "\n", 0) != 0) return {};
    char sum[32];
    std::snprintf(sum, sizeof sum, "sum=%016llx\n", static_cast<unsigned long long>(Fnv(text.substr(0, sumAt))));
    if (text.substr(sumAt) != sum) return {};
    FlagRecord r;
    std::istringstream lines(text.substr(0, sumAt));
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "machine") r.machine = value;
        else if (key == "boot") r.boot = value;
        else if (key == "start") r.start = value;
        else if (key == "pid") r.pid = std::atol(value.c_str());
        else if (key == "made") r.made = value == "1";
        else if (key == "size") r.size = std::atoll(value.c_str());
        else if (key == "mtime") {
            const auto dot = value.find('.');
            r.seconds = std::atoll(value.substr(0, dot).c_str());
            if (dot != std::string::npos) r.nanoseconds = std::atoll(value.substr(dot + 1).c_str());
        }
    }
    return r;
}

std::string ReadRecordText(int fd) {
    std::string text(4096, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

bool WriteRecord(int fd, const FlagRecord& r) {
    const std::string text = FormatRecord(r);
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
           ::fdatasync(fd) == 0;
}

bool SameFlag(const FlagRecord& r, const struct stat& flag) {
    return r.made && S_ISREG(flag.st_mode) && flag.st_size == r.size && flag.st_mtim.tv_sec == r.seconds &&
           flag.st_mtim.tv_nsec == r.nanoseconds;
}

// The lock of the record: an exclusive OFD lock, held until the run's last handle on it closes (a
// killed run's goes with it), seen by every process of the machine and, where the share passes
// locks, by other workstations. 1: taken; 0: another holds it; -1: the file system takes none.
int TryMarkLock(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 1;
    return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

// The same test without taking the lock (a reader only looks).
int MarkLockState(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type == F_UNLCK ? 1 : 0;
}

// How long ago the record was last refreshed, by the clock of the file system that holds it (a
// share's clock may differ from this machine's): the record is touched and its stamps compared.
int64_t RecordAge(int fd) {
    struct stat before {}, now {};
    if (::fstat(fd, &before) != 0 || ::futimens(fd, nullptr) != 0 || ::fstat(fd, &now) != 0) return 0;
    // Put the old stamp back where this user may (an owner), so that looking keeps nothing alive.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    (void)::futimens(fd, times);
    return static_cast<int64_t>(now.st_mtim.tv_sec - before.st_mtim.tv_sec);
}

// Whether the run that wrote r has ended, lock the state of its lock (1 free, 0 held, -1 unknown).
bool RunHasEnded(const FlagRecord& r, int lock, int fd) {
    if (lock == 0) return false;
    if (r.machine == FlagMachineName() && r.boot == BootId()) {
        if (lock == 1) return true;
        // Without locks on this machine: the process and its start time tell.
        return r.pid <= 0 || ProcessStart(r.pid) != r.start;
    }
    // Another machine (or an earlier boot): a share may hide its lock; its record stopped being
    // refreshed long enough ago.
    return RecordAge(fd) >= kForeignAge;
}

struct MarkPaths {
    std::string flag, mark;
};

MarkPaths PathsOf(const std::string& directory) {
    const std::string dir = os::ResolvePath(directory);
    return {os::ResolvePath(JoinPath(directory, UpdateFlagFileName)), JoinPath(dir, kFlagMarkName)};
}

int OpenMark(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool NameLeadsTo(const std::string& path, int fd) {
    struct stat named {}, held {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && SameFile(named, held);
}

// The flag as it is now is one a killed run made (judged by a reader that only looks).
bool IsKilledRunsFlag(const MarkPaths& paths, const struct stat& flag) {
    const int fd = OpenMark(paths.mark);
    if (fd < 0) return false;
    const auto record = ParseRecord(ReadRecordText(fd));
    const bool killed = record && SameFlag(*record, flag) && RunHasEnded(*record, MarkLockState(fd), fd);
    ::close(fd);
    return killed;
}

// Held by a run for the time it packs: makes the flag (or finds another program's), keeps the
// record fresh, and removes what it made when it ends.
class UpdateFlagMark {
public:
    explicit UpdateFlagMark(const std::string& directory) : fPaths(PathsOf(directory)) {
        struct stat dir {};
        if (::stat(os::ResolvePath(directory).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return;
        if (!TakeMark(dir)) return;
        FlagRecord own;
        own.machine = FlagMachineName();
        own.boot = BootId();
        own.pid = static_cast<long>(::getpid());
        own.start = ProcessStart(own.pid);
        struct stat flag {};
        if (::lstat(fPaths.flag.c_str(), &flag) == 0) {
            // A flag a killed run made goes; it is made again below, as this run's.
            const auto old = ParseRecord(ReadRecordText(fFd));
            if (old && SameFlag(*old, flag) && RunHasEnded(*old, fLockless ? -1 : 1, fFd)) ::unlink(fPaths.flag.c_str());
        }
        // Should this run end before the flag is recorded, the flag counts as another program's.
        WriteRecord(fFd, own);
        const int made = os::CreateSideFile(fPaths.flag, &dir, O_WRONLY);
        if (made < 0) return;  // another program's flag stands (or none can be made): not ours
        if (::fstat(made, &flag) == 0) {
            own.made = true;
            own.size = flag.st_size;
            own.seconds = flag.st_mtim.tv_sec;
            own.nanoseconds = flag.st_mtim.tv_nsec;
            fFlag = own;
        }
        ::close(made);
        // Unrecorded (a record this user may not write), the flag is still removed at the end; a
        // kill before then leaves it to the question.
        (void)WriteRecord(fFd, own);
        fBeat = std::thread([this] { Beat(); });
    }
    ~UpdateFlagMark() {
        if (fBeat.joinable()) {
            {
                std::lock_guard guard(fBeatLock);
                fStop = true;
            }
            fBeatWake.notify_all();
            fBeat.join();
        }
        struct stat flag {};
        if (fFlag.made && ::lstat(fPaths.flag.c_str(), &flag) == 0 && SameFlag(fFlag, flag)) ::unlink(fPaths.flag.c_str());
        if (fFd >= 0) {
            if (NameLeadsTo(fPaths.mark, fFd)) ::unlink(fPaths.mark.c_str());
            ::close(fFd);
        }
    }
    UpdateFlagMark(const UpdateFlagMark&) = delete;
    UpdateFlagMark& operator=(const UpdateFlagMark&) = delete;

private:
    // Makes or opens the record and takes its lock; false while a live run holds it (that run's
    // flag stays that run's).
    bool TakeMark(const struct stat& dir) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            int fd = os::CreateSideFile(fPaths.mark, &dir, O_RDWR);
            if (fd < 0 && errno == EEXIST) fd = OpenMark(fPaths.mark);
            if (fd < 0) {
                if (errno == ENOENT) continue;  // removed between the two opens
                return false;
            }
            // Readers only look (F_OFD_GETLK): a held lock is a live pack's.
            const int lock = TryMarkLock(fd);
            // The lock counts only while the name still leads to the locked file.
            if (lock != 0 && NameLeadsTo(fPaths.mark, fd)) {
                fFd = fd;
                fLockless = lock < 0;
                return true;
            }
            ::close(fd);
            if (lock == 0) return false;
        }
        return false;
    }
    void Beat() {
        std::unique_lock guard(fBeatLock);
        while (!fBeatWake.wait_for(guard, std::chrono::seconds(kBeatSeconds), [this] { return fStop; }))
            (void)::futimens(fFd, nullptr);
    }

    MarkPaths fPaths;
    int fFd = -1;
    bool fLockless = false;
    FlagRecord fFlag;
    std::thread fBeat;
    std::mutex fBeatLock;
    std::condition_variable fBeatWake;
    bool fStop = false;
};


// A size as FormatFileSizeText writes it, but rounded up in its last place: a room figure shown
// never reads lower than what the step takes.
std::string FormatRoomText(uint64_t size) {
    if (size < 1024) return FormatFileSizeText(static_cast<int64_t>(size));
    int shift = 10;
    while (shift < 60 && size >= (uint64_t(1) << (shift + 10))) shift += 10;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(size) * 100;
    const unsigned __int128 unit = static_cast<unsigned __int128>(1) << shift;
    const uint64_t hundredths = static_cast<uint64_t>((scaled + unit - 1) / unit);
    // Back through the plain formatter, whose last place then holds exactly: (hundredths / 100)
    // units, written with at most two decimals.
    std::string text = std::to_string(hundredths / 100);
    if (const uint64_t rest = hundredths % 100; rest != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02llu", static_cast<unsigned long long>(rest));
        std::string decimals = buf;
        if (decimals.back() == '0') decimals.pop_back();
        const char* sep = std::localeconv()->decimal_point;
        text += (sep && *sep ? sep : ".") + decimals;
    }
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    return text + " " + kUnits[shift / 10 - 1];
}

bool IsRoomError(int error) { return error == ENOSPC || error == EDQUOT; }

// The message of a pack that found too little room in the temporary folder: the folder and
// what the pack takes there at most.
std::string TemporaryRoomText(const std::string& folder, uint64_t needed) {
    return TTranslationResources::Find(132) + "\r\n" + folder + "\r\n" + TTranslationResources::Find(133) +
           FormatRoomText(needed);
}

void MakeExecutable(const std::string& path) {
    std::error_code ec;
    namespace fs = std::filesystem;
    fs::permissions(os::ResolvePath(path), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
}

}  // namespace

uint64_t PackRoomNeeded(const std::vector<std::string>& list, const std::string& folder) {
    const uint64_t unit = Volume().AllocationUnit(folder);
    const auto resource = os::FindResource(RestoreResourceName, RestoreResourceType);
    // The zip and the restore program that the copy step writes beside it, each in whole units,
    // and the package folder.
    return RoundUpToUnit(ZipRoomBound(list), unit) + RoundUpToUnit(resource ? resource->size() : 0, unit) +
           std::max<uint64_t>(unit, 4096);
}

void SetUpdateFlagMachineForTests(const std::string& name) {
    std::lock_guard guard(gFlagMachineLock);
    gFlagMachineForTests = name;
}

TVolumeQueries SetVolumeQueries(TVolumeQueries queries) {
    std::lock_guard guard(gVolumeLock);
    std::swap(gVolume, queries);
    return queries;
}

TPavilexInstallation::TPavilexInstallation() = default;

TPavilexInstallation::TPavilexInstallation(const std::string& aDirectory) : fDirectory(aDirectory) {}

TPavilexInstallation::~TPavilexInstallation() {
    if (NetFile()) ReleaseNetFile();
    if (fPackageLock >= 0) ::close(fPackageLock);
}

void TPavilexInstallation::Initialize() {
    SetPathProg(fDirectory);
    CreateNetFile();
    // Points the registry object at the installation and switches its reports on.
    (void)ReinitNetfile(GetPathTmp());
}

bool TPavilexInstallation::IsValidDirectory() const {
    return !IsBlank(fDirectory) && TNivexApiFinder::Has_11_X_Pavilex(fDirectory);
}

bool TPavilexInstallation::HasActiveUpdateLockFile() const {
    const MarkPaths paths = PathsOf(fDirectory);
    struct stat flag {};
    if (::lstat(paths.flag.c_str(), &flag) != 0) return false;
    // A flag a killed backup left is no update: the next pack replaces it and removes it.
    return !IsKilledRunsFlag(paths, flag);
}

bool TPavilexInstallation::ContainsFolder(const std::string& aFolder) const {
    struct stat installation {};
    if (IsBlank(fDirectory) || ::stat(os::ResolvePath(fDirectory).c_str(), &installation) != 0) return false;
    std::error_code ec;
    std::filesystem::path at = std::filesystem::canonical(os::ResolvePath(aFolder), ec);
    if (ec) return false;
    // By the disk, so that a link, another spelling or a second mount path of the folder counts too.
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 && SameFile(st, installation)) return true;
        if (!at.has_relative_path()) return false;
        at = at.parent_path();
    }
}

void TPavilexInstallation::DeleteUpdateLockFile() const { EraseFilePlain(JoinPath(fDirectory, UpdateFlagFileName)); }

bool TPavilexInstallation::AreAnyUsersLoggedIn() const { return TActiveUserChecker().AreUsersActive(); }

bool TPavilexInstallation::CanBePacked() const { return IsValidDirectory() && !AreAnyUsersLoggedIn(); }

void TPavilexInstallation::ShowLoggedInUsers() const { TActiveUserChecker().PromptIfUsersAreActive(); }

std::string TPavilexInstallation::RestoreExeFileName() const {
    const std::string name = GetInstallationProgramName(fDirectory);
    return name.empty() ? std::string(FallbackRestoreExeName) : name + " Restore.exe";
}

TActionResult TPavilexInstallation::Compress(const std::string& aPath, TProgressBar* aProgressBar) {
    TActionResult result;
    fCompressionSuccessful = false;
    ClearCompressedFiles();
    fPackageDirectory = MakePackageFolder(aPath, fPackageLock);
    if (fPackageDirectory.empty()) {
        const int error = errno;
        result.Error = IsRoomError(error) ? TemporaryRoomText(aPath, PackRoomNeeded(ListInstallationFiles(fDirectory), aPath))
                                          : "Cannot create a package folder in " + aPath;
        return result;
    }
    fCompressionPath = JoinPath(fPackageDirectory, ChangeFileExt(GetOwnExeFileName(), ".zip"));

    // The installation counts as being updated for exactly the time of zipping; the flag is marked
    // as this run's, so that the next run tells a killed run's flag from an update.
    UpdateFlagMark flag(fDirectory);

    std::vector<std::string> list = ListInstallationFiles(fDirectory);
    if (const auto clashes = FindInstallationCaseClashes(fDirectory, list); !clashes.empty()) {
        result.Error = CaseClashText(clashes);
        ClearCompressedFiles();
        return result;
    }
    std::string error;
    int systemError = 0;
    result.Successful = ZipInstallation(fCompressionPath, fDirectory, list, error, aProgressBar, &systemError);
    if (result.Successful) fCompressionSuccessful = true;
    else if (IsRoomError(systemError)) result.Error = TemporaryRoomText(aPath, PackRoomNeeded(list, aPath));
    else result.Error = error;
    // A failed pack leaves nothing in the temporary folder: a later step has no zip to take.
    if (!result.Successful) ClearCompressedFiles();
    return result;
}

TActionResult TPavilexInstallation::CopyTo(const std::string& aOutputPath) {
    TActionResult result;
    if (IsBlank(aOutputPath) || !DirPresent(aOutputPath)) {
        result.Error = TTranslationResources::Find(30);
        return result;
    }
    if (fPackageDirectory.empty())
        fPackageDirectory = MakePackageFolder(std::filesystem::temp_directory_path(), fPackageLock);

    const std::string exeName = RestoreExeFileName();
    const std::string packagedExe = JoinPath(fPackageDirectory, exeName);
    const auto resource = os::FindResource(RestoreResourceName, RestoreResourceType);
    if (!resource) {
        result.Error = std::string("Resource ") + RestoreResourceName + " not found (Executable)";
        return result;
    }
    {
        std::ofstream out(os::ResolvePath(packagedExe), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(resource->data()), static_cast<std::streamsize>(resource->size()));
        out.close();
        if (!out) {
            result.Error = "Cannot write " + packagedExe + " (Executable)";
            return result;
        }
    }

    const std::string targetExe = JoinPath(aOutputPath, exeName);
    const std::string targetZip = JoinPath(aOutputPath, ChangeFileExt(exeName, ".zip"));
    // A copy of a killed backup leaves its hidden temporary beside the file it was to become; it
    // takes room the new copy needs, so it goes first (only of the exact form, only when no live
    // copy holds it locked).
    for (const auto& target : {targetExe, targetZip}) os::RemoveLeftoverTemporaries(os::ResolvePath(target));

    const TVolumeQueries volume = Volume();
    // On Linux every output folder has a volume to ask; there is no drive letter to skip it. Each
    // file takes whole allocation units there (128 KiB and more on large exFAT sticks).
    const uint64_t unit = volume.AllocationUnit(aOutputPath);
    const int64_t needed = static_cast<int64_t>(SpaceOnVolume(fPackageDirectory, unit));
    const int64_t free = volume.FreeSpace(aOutputPath);
    // The package of the same name that the copy replaces (an earlier one, or what a killed copy
    // left) gives its room back: it counts as free, and goes before the copy where that room is needed.
    const int64_t replaced = static_cast<int64_t>(SpaceOfFiles({targetExe, targetZip}, unit));
    if (needed > 0 && free > 0 && free + replaced < needed) {
        result.Error = TTranslationResources::Find(59) + FormatFileSizeText(needed);
        return result;
    }
    int64_t zipSize = 0;
    uint32_t sizeError = 0;
    int32_t age = 0;
    if (GetFileTimeSize64Plain(fCompressionPath, age, zipSize, sizeError, false) && zipSize > Fat32FileSizeLimit &&
        os::FoldCase(volume.FileSystem(aOutputPath)) == "FAT32") {
        result.Error = TTranslationResources::Find(61);
        return result;
    }

    fCopiedFiles.clear();
    fCopiedZip.clear();
    if (replaced > 0 && free < needed) RemovePlainFiles({targetExe, targetZip});
    uint32_t error = 0;
    std::string errorText;
    const bool exeOk = CopyFilePlain(packagedExe, targetExe, error, errorText);
    if (!exeOk) result.Error = errorText + " (Executable)";
    else MakeExecutable(targetExe);
    fCopiedFiles.push_back(targetExe);

    const bool zipOk = CopyFilePlain(fCompressionPath, targetZip, error, errorText);
    if (!zipOk) result.Error = errorText + " (Payload)";
    else fCopiedZip = targetZip;
    fCopiedFiles.push_back(targetZip);

    result.Successful = exeOk && zipOk;
    // A half-written package must never look complete in the output folder.
    if (!result.Successful) ClearCopiedFiles();
    return result;
}

std::unique_ptr<TIntegrityCheckResult> TPavilexInstallation::DoIntegrityCheck() {
    fIntegrityCheckSuccesful = false;
    const std::string zip = fCopiedZip.empty() ? fCompressionPath : fCopiedZip;
    auto result = std::make_unique<TIntegrityCheckResult>(CheckZipIntegrity(fDirectory, zip));
    fIntegrityCheckSuccesful = result->Successful;
    return result;
}

TActionResult TPavilexInstallation::ClearCompressedFiles() {
    TActionResult result;
    // The lock goes with the folder; what a failed removal leaves is a later run's to remove.
    struct Unlock {
        int& fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } unlock{fPackageLock};
    if (IsBlank(fPackageDirectory) || !DirPresent(fPackageDirectory)) {
        result.Successful = true;
        return result;
    }
    try {
        std::string error;
        KillWholeDirSub(fPackageDirectory, error);
        result.Successful = error.empty();
        result.Error = error;
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    return result;
}

TActionResult TPavilexInstallation::ClearCopiedFiles() {
    TActionResult result;
    result.Successful = true;
    std::string collected;
    for (const auto& path : fCopiedFiles) {
        if (!FilePresent(path)) continue;
        int32_t io = 0;
        if (!EraseFilePlainCode(path, io)) {
            result.Successful = false;
            collected += (collected.empty() ? "" : "\r\n") + os::SysErrorMessage(static_cast<uint32_t>(io));
        }
    }
    if (!result.Successful) result.Error = TTranslationResources::Find(28) + "\r\n" + collected;
    return result;
}

}  // namespace quor
