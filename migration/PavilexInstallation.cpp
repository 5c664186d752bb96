#include "migration/PavilexInstallation.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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
#include "platform/os/Files.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "platform/os/ProcessInfo.h"
#include "platform/os/Resources.h"
#include "platform/os/WinError.h"

namespace quor {
namespace {

std::mutex gVolumeLock;
TVolumeQueries gVolume;

TVolumeQueries Volume() {
    std::lock_guard guard(gVolumeLock);
    TVolumeQueries v = gVolume;
    if (!v.FreeSpace)
        v.FreeSpace = [](const std::string& p) {
            int64_t free = 0, total = 0;
            return os::GetDiskFreeSpace(p, free, total) ? std::max<int64_t>(free, 0) : int64_t(-1);
        };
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
// runs left there is removed first. Where base or a folder on its way cannot be made, failed is
// that folder (errno set).
std::string MakePackageFolder(const std::string& base, int& lock, std::string& failed) {
    const std::string root = os::ResolvePath(base);
    if (os::MakeFolders(root, 0777, failed) != 0) return {};
    RemoveLeftPackageFolders(root);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string path;
        if (os::MakeNewTemporaryFolder(JoinPath(root, kPackagePrefix), path) != 0) return {};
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

// ---- the package copy ------------------------------------------------------------------------

std::mutex gCopyHookLock;
TCopyStepHook gCopyHook;
std::string gMachineForTests;
bool gSharedForTests = false;

// Runs the test hook before a step; a refusal fails the step as an I/O error (errno EIO).
bool CopyStep(const char* step, const std::string& target, uint64_t bytes) {
    TCopyStepHook hook;
    {
        std::lock_guard guard(gCopyHookLock);
        hook = gCopyHook;
    }
    if (hook && !hook(step, target, bytes)) {
        errno = EIO;
        return false;
    }
    return true;
}

std::string DirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncFolderOf(const std::string& path) {
    const int fd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// This machine as another workstation sharing the folder tells it (the output lock and the update
// flag's record carry it).
std::string MachineName() {
    {
        std::lock_guard guard(gCopyHookLock);
        if (!gMachineForTests.empty()) return gMachineForTests;
    }
    return os::ThisMachine();
}

// A plain file as the room check saw it: it gives its room back when it goes, and is removed only
// while it is still that file.
struct TSeenFile {
    bool present = false;
    int64_t size = 0;
    struct timespec mtime {};
};

TSeenFile SeeFile(const std::string& resolved) {
    TSeenFile seen;
    struct stat st;
    // A file with a second name elsewhere keeps its room when this name goes.
    if (::lstat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        seen.present = true;
        seen.size = st.st_size;
        seen.mtime = st.st_mtim;
    }
    return seen;
}

bool StillSeen(const std::string& resolved, const TSeenFile& seen) {
    const TSeenFile now = SeeFile(resolved);
    return now.present && now.size == seen.size && now.mtime.tv_sec == seen.mtime.tv_sec &&
           now.mtime.tv_nsec == seen.mtime.tv_nsec;
}

// Whether an error of a copy means that the volume is full.
bool IsNoRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// One package file copied under a hidden name of its own beside its target: whole and flushed,
// locked while the handle is open, given the target's name only by Place.
class TStagedCopy {
public:
    ~TStagedCopy() { Drop(); }

    // Copies source into a new hidden temporary beside target; false with errno when it fails
    // (the temporary is then gone). FailedName: the target's name where making a name there failed.
    bool Make(const std::string& source, const std::string& target, bool executable) {
        target_ = target;
        namedTarget_ = false;
        const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (in < 0) return false;
        struct stat src {};
        if (::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
            const int e = S_ISREG(src.st_mode) ? errno : EINVAL;
            ::close(in);
            errno = e;
            return false;
        }
        times_[0] = src.st_atim;
        times_[1] = src.st_mtim;
        // A replaced file's group and mode go on; a new one is made as any new file there (a team's
        // folder gives its group and group rights, elsewhere the umask stands).
        struct stat old {};
        const bool replaces = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
        fd_ = os::CreateTemporaryBeside(target, temp_, replaces ? &old : nullptr);
        if (fd_ < 0) {
            const int e = errno;
            namedTarget_ = true;
            ::close(in);
            errno = e;
            return false;
        }
        if (replaces) os::KeepGroupAndMode(fd_, old);
        bool ok = Copy(in);
        int e = errno;
        ::close(in);
        if (ok && executable) {
            struct stat now {};
            if (::fstat(fd_, &now) == 0) ::fchmod(fd_, os::ExecutableWhereReadable(now.st_mode));
        }
        if (ok && ::fsync(fd_) != 0 && errno != EINVAL) {
            ok = false;
            e = errno;
        }
        if (!ok) {
            Drop();
            errno = e;
        }
        return ok;
    }

    // Gives the copy its target's name (replacing what stands there); false with errno.
    bool Place() {
        namedTarget_ = false;
        if (!CopyStep("place", target_, 0)) return false;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            // The target's name is in question only while the temporary is there to be renamed.
            const int e = errno;
            struct stat st;
            namedTarget_ = ::lstat(temp_.c_str(), &st) == 0;
            errno = e;
            return false;
        }
        temp_.clear();
        // The source's times only now: a temporary keeps the time it is written at, which tells a
        // live copy from one a killed writer left.
        ::futimens(fd_, times_);
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            placed_ = {st.st_size, st.st_mtim.tv_sec};
        }
        ::close(fd_);
        fd_ = -1;
        return true;
    }

    // Removes the temporary (a copy that failed or is not wanted).
    void Drop() {
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The placed file as ClearCopiedFiles tells it from another backup's: size and time.
    const TPlacedFile& Placed() const { return placed_; }
    // The target, where the last Make or Place failed making a name there; else "".
    std::string FailedName() const { return namedTarget_ ? target_ : std::string(); }

private:
    bool namedTarget_ = false;
    // In the kernel where it can (no buffer of ours), in pieces, so that the test hook sees the copy
    // half way; else through a buffer.
    bool Copy(int in) {
        constexpr size_t kPiece = size_t(1) << 20;
        uint64_t copied = 0;
        bool kernel = true;
        std::vector<char> buf;
        for (;;) {
            ssize_t n = -1;
            if (kernel) {
                n = ::copy_file_range(in, nullptr, fd_, nullptr, kPiece, 0);
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                              errno == EBADF)) {
                    kernel = false;
                    continue;
                }
            } else {
                if (buf.empty()) buf.resize(size_t(1) << 20);
                n = ::read(in, buf.data(), buf.size());
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = ::write(fd_, buf.data() + done, static_cast<size_t>(n - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        if (w == 0) errno = ENOSPC;
                        return false;
                    }
                    done += w;
                }
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            copied += static_cast<uint64_t>(n);
            if (!CopyStep("copy", target_, copied)) return false;
        }
    }

    std::string target_, temp_;
    int fd_ = -1;
    struct timespec times_[2] {};
    TPlacedFile placed_;
};

// ---- switching the package's two names -----------------------------------------------------
//
// Two names cannot change in one step. While a new package takes them, a whole earlier package is
// kept under hidden names (".<name>.earlier"), its program first; the new zip takes its name, the
// new program last. So a program standing under its name is always beside its own zip, and until it
// stands the earlier package is whole on the stick. What a killed copy left, the next copy (holding
// the output lock) reads from the names alone: the program standing means the new package is whole
// and the kept one goes; else the kept one takes its names again. No record is written, so the
// switch takes no room beyond the two packages.

std::string KeptNameOf(const std::string& target) { return DirOf(target) + "/." + NameOf(target) + ".earlier"; }

bool IsPlainFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Puts what is kept back under its names, the zip first (over a new zip), the program last.
// False with errno where a step fails; what stays, the next copy settles.
bool PutEarlierBack(const std::string& exe, const std::string& zip) {
    for (const auto* target : {&zip, &exe}) {
        const std::string kept = KeptNameOf(*target);
        if (!IsPlainFile(kept)) continue;
        if (!CopyStep("put back", *target, 0) || ::rename(kept.c_str(), target->c_str()) != 0) return false;
    }
    SyncFolderOf(zip);
    return true;
}

// The new package stands: the kept one goes, its program last.
bool DropEarlier(const std::string& exe, const std::string& zip) {
    for (const auto* target : {&zip, &exe}) {
        const std::string kept = KeptNameOf(*target);
        if (!CopyStep("drop earlier", kept, 0) || (::unlink(kept.c_str()) != 0 && errno != ENOENT)) return false;
    }
    SyncFolderOf(zip);
    return true;
}

// Settles what a killed copy left at these names (see above). False with errno where it cannot.
bool SettleLeftSwitch(const std::string& exe, const std::string& zip) {
    if (!IsPlainFile(KeptNameOf(exe)) && !IsPlainFile(KeptNameOf(zip))) return true;
    return IsPlainFile(exe) ? DropEarlier(exe, zip) : PutEarlierBack(exe, zip);
}

// One copy's switch: Begin keeps a whole earlier package aside (a lone program of no package goes,
// so that it never stands beside the new zip), PutBack puts it back after a failed step, Done drops
// it once the new package stands.
class TKeptAside {
public:
    TKeptAside(std::string exe, std::string zip) : exe_(std::move(exe)), zip_(std::move(zip)) {}
    ~TKeptAside() { PutBack(); }

    // False with errno (the earlier package is back then); `which` names the failing file.
    bool Begin(const char*& which) {
        which = exe_.c_str();
        if (!IsPlainFile(exe_)) return true;
        if (!IsPlainFile(zip_)) return ::unlink(exe_.c_str()) == 0 || errno == ENOENT;
        begun_ = true;
        for (const auto* target : {&exe_, &zip_}) {
            which = target->c_str();
            if (!CopyStep("aside", *target, 0) || ::rename(target->c_str(), KeptNameOf(*target).c_str()) != 0) {
                const int error = errno;
                PutBack();
                errno = error;
                return false;
            }
        }
        return true;
    }
    void PutBack() {
        if (begun_ && PutEarlierBack(exe_, zip_)) begun_ = false;
    }
    // Whatever dropping leaves, the next copy drops: a standing new package is never put back over.
    void Done() {
        if (begun_) DropEarlier(exe_, zip_);
        begun_ = false;
    }

private:
    std::string exe_, zip_;
    bool begun_ = false;
};

// Whether other machines may use the folder without their locks showing here: a network file
// system, or a FUSE one that is not a local block device. A stick is on one machine, whose locks
// all show.
bool OthersMayHideTheirLocks(const std::string& folder) {
    {
        std::lock_guard guard(gCopyHookLock);
        if (gSharedForTests) return true;
    }
    std::string type;
    size_t longest = 0;
    for (const auto& drive : os::SystemDrives()) {
        const std::string& root = drive.Root;
        const bool holds = root == "/" || folder == root || folder.rfind(root + "/", 0) == 0;
        if (holds && root.size() >= longest) {
            longest = root.size();
            type = drive.FileSystemType;
        }
    }
    if (type.empty()) return true;
    if (type == "fuseblk") return false;
    return type.rfind("fuse", 0) == 0 || os::ClassifyMount("", type) == os::DriveClass::Remote;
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
    s.imbue(std::locale::classic());  // no grouping from a global locale the program set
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
    if (r.machine == MachineName() && r.boot == BootId()) {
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
        own.machine = MachineName();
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


bool IsRoomError(int error) { return error == ENOSPC || error == EDQUOT; }

// The message of a pack that found too little room in the temporary folder: the folder and
// what the pack takes there at most.
std::string TemporaryRoomText(const std::string& folder, uint64_t needed) {
    return TTranslationResources::Find(132) + "\r\n" + folder + "\r\n" + TTranslationResources::Find(133) +
           FormatFileSizeTextUp(static_cast<int64_t>(needed));
}

// A package folder that could not be made in folder: a name on the way the medium refuses is told
// as that name; else the system's reason.
std::string PackageFolderErrorText(const std::string& folder, int error, const std::string& failed) {
    return TTranslationResources::Find(147) + "\r\n" + folder + "\r\n" + CauseText(error, failed);
}

}  // namespace

// The lock that one backup holds on a package's names in an output folder: the empty side file
// ".<zip name>.copying", made exclusively (which every workstation sharing the folder sees) and
// held by flock while the backup runs. One that nobody holds is a killed backup's. Where other
// machines' locks may not show, the lock records the machine and is written again every minute,
// and another machine's counts as killed only once it has not been for kForeignAge by the file
// system's own clock. Empty elsewhere, it takes no room on a full stick.
class TOutputLock {
public:
    static constexpr time_t kForeignAge = 10 * 60;
    static constexpr auto kRefresh = std::chrono::seconds(60);
    static std::string PathOf(const std::string& zipPath) { return DirOf(zipPath) + "/." + NameOf(zipPath) + ".copying"; }

    // Takes the lock on zipPath's names; null with busy set where another backup holds it, or with
    // errno set where it cannot be made.
    static std::unique_ptr<TOutputLock> Take(const std::string& zipPath, bool& busy) {
        busy = false;
        const std::string path = PathOf(zipPath);
        const bool shared = OthersMayHideTheirLocks(DirOf(zipPath));
        for (int attempt = 0; attempt < 8; ++attempt) {
            struct stat zip {};
            const bool guarded = ::stat(zipPath.c_str(), &zip) == 0 && S_ISREG(zip.st_mode);
            const int fd = os::CreateSideFile(path, guarded ? &zip : nullptr, O_RDWR);
            if (fd >= 0) {
                // A checker may hold it for a moment: it takes a fresh one as live.
                ::flock(fd, LOCK_EX);
                struct stat held {}, named {};
                if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino) {
                    ::close(fd);
                    continue;
                }
                return std::unique_ptr<TOutputLock>(new TOutputLock(path, zipPath, fd, shared));
            }
            if (errno != EEXIST) return nullptr;
            const int e = Judge(path, shared);
            if (e == EAGAIN) continue;  // a killed backup's, removed
            busy = e == EBUSY;
            if (!busy) errno = e;
            return nullptr;
        }
        busy = true;
        return nullptr;
    }

    ~TOutputLock() {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (refresher_.joinable()) refresher_.join();
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino)
            ::unlink(path_.c_str());
        ::close(fd_);
    }

    const std::string& ZipPath() const { return zip_; }
    uint64_t Id() const { return id_; }

private:
    TOutputLock(std::string path, std::string zip, int fd, bool shared)
        : path_(std::move(path)), zip_(std::move(zip)), fd_(fd) {
        if (!shared) return;
        machine_ = MachineName() + "\n";
        Refresh();
        refresher_ = std::thread([this] {
            std::unique_lock guard(mutex_);
            while (!wake_.wait_for(guard, kRefresh, [this] { return stop_; })) Refresh();
        });
    }

    // Shows other workstations that the lock is live: written again, which sets its time by the
    // file system's clock (only touched where there is no room to write it).
    void Refresh() {
        if (::pwrite(fd_, machine_.data(), machine_.size(), 0) != static_cast<ssize_t>(machine_.size())) {
            (void)::ftruncate(fd_, 0);
            ::futimens(fd_, nullptr);
        }
    }

    // Judges a lock that stands at path: EBUSY where a backup holds it, EAGAIN where it was a
    // killed backup's and is gone now, another errno where it cannot be read.
    static int Judge(const std::string& path, bool shared) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? EAGAIN : errno == ELOOP ? EBUSY : errno;
        struct stat st {};
        // Its maker takes it a moment after making it: only one found without a holder twice, a
        // little apart, is left over.
        bool held = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!held) {
            ::flock(fd, LOCK_UN);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        }
        if (held) {
            ::close(fd);
            return EBUSY;
        }
        bool killed = !shared;
        if (!killed) {
            char buf[512];
            const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
            const std::string content = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
            killed = content.find('\n') != std::string::npos && content.substr(0, content.find('\n')) == MachineName();
        }
        if (!killed) {
            // Its age by the file system's own clock: against a new file made beside it now.
            std::string probe;
            const int p = os::CreateTemporaryBeside(path, probe, nullptr);
            struct stat now {};
            if (p >= 0 && ::fstat(p, &now) == 0) killed = now.st_mtime - st.st_mtime >= kForeignAge;
            if (p >= 0) {
                ::unlink(probe.c_str());
                ::close(p);
            }
        }
        struct stat named {};
        if (killed && ::lstat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino) ::unlink(path.c_str());
        ::close(fd);
        return killed ? EAGAIN : EBUSY;
    }

    inline static std::atomic<uint64_t> next_{1};
    std::string path_, zip_, machine_;
    int fd_;
    uint64_t id_ = next_++;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread refresher_;
};

uint64_t PackRoomNeeded(const std::vector<std::string>& list, const std::string& folder) {
    const uint64_t unit = Volume().AllocationUnit(folder);
    const auto resource = os::FindResource(RestoreResourceName, RestoreResourceType);
    // The zip and the restore program that the copy step writes beside it, each in whole units,
    // and the package folder.
    return RoundUpToUnit(ZipRoomBound(list), unit) + RoundUpToUnit(resource ? resource->size() : 0, unit) +
           std::max<uint64_t>(unit, 4096);
}

void SetUpdateFlagMachineForTests(const std::string& name) {
    std::lock_guard guard(gCopyHookLock);
    gMachineForTests = name;
}

TVolumeQueries SetVolumeQueries(TVolumeQueries queries) {
    std::lock_guard guard(gVolumeLock);
    std::swap(gVolume, queries);
    return queries;
}

void SetCopyStepHookForTests(TCopyStepHook hook) {
    std::lock_guard guard(gCopyHookLock);
    gCopyHook = std::move(hook);
}

void SetOutputLockForTests(const std::string& machine, bool othersMayHideLocks) {
    std::lock_guard guard(gCopyHookLock);
    gMachineForTests = machine;
    gSharedForTests = othersMayHideLocks;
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
    std::string failed;
    fPackageDirectory = MakePackageFolder(aPath, fPackageLock, failed);
    if (fPackageDirectory.empty()) {
        const int error = errno;
        result.Error = IsRoomError(error) ? TemporaryRoomText(aPath, PackRoomNeeded(ListInstallationFiles(fDirectory), aPath))
                                          : PackageFolderErrorText(aPath, error, failed);
        return result;
    }
    fCompressionPath = JoinPath(fPackageDirectory, ChangeFileExt(GetOwnExeFileName(), ".zip"));

    // The installation counts as being updated for exactly the time of zipping; the flag is marked
    // as this run's, so that the next run tells a killed run's flag from an update.
    UpdateFlagMark flag(fDirectory);

    // What a link shows is packed; a link that cannot be packed is told before anything is.
    TInstallationListing listing = ListInstallation(fDirectory);
    if (const std::string links = RefusedLinksText(listing); !links.empty()) {
        result.Error = links;
        ClearCompressedFiles();
        return result;
    }
    std::vector<std::string> list = std::move(listing.Entries);
    if (const auto clashes = FindInstallationCaseClashes(fDirectory, list); !clashes.empty()) {
        result.Error = CaseClashText(clashes);
        ClearCompressedFiles();
        return result;
    }
    // Told before anything is packed: a package holding such a name would be refused whole later.
    if (const auto refused = FindUnrestorableNames(fDirectory, list); !refused.empty()) {
        result.Error = UnrestorableNamesText(refused);
        ClearCompressedFiles();
        return result;
    }
    std::string error;
    int systemError = 0;
    result.Successful = ZipInstallation(fCompressionPath, fDirectory, list, error, aProgressBar, &systemError);
    if (result.Successful) fCompressionSuccessful = true;
    else if (IsRoomError(systemError)) result.Error = TemporaryRoomText(aPath, PackRoomNeeded(list, aPath));
    else result.Error = TTranslationResources::Find(148) + "\r\n" + CauseText(systemError ? systemError : EIO);
    // A failed pack leaves nothing in the temporary folder: a later step has no zip to take.
    if (!result.Successful) ClearCompressedFiles();
    return result;
}

TActionResult TPavilexInstallation::ReserveOutput(const std::string& aOutputPath) {
    TActionResult result;
    if (IsBlank(aOutputPath) || !DirPresent(aOutputPath)) {
        result.Error = TTranslationResources::Find(30);
        return result;
    }
    const std::string zip = os::ResolvePath(JoinPath(aOutputPath, ChangeFileExt(RestoreExeFileName(), ".zip")));
    if (fOutputLock && fOutputLock->ZipPath() == zip) {
        result.Successful = true;
        return result;
    }
    ReleaseOutput();
    bool busy = false;
    fOutputLock = TOutputLock::Take(zip, busy);
    result.Successful = fOutputLock != nullptr;
    if (busy) result.Error = TTranslationResources::Find(120) + "\r\n" + zip;
    else if (!result.Successful) {
        // The lock's side file bears the package's name: a name the medium refuses is told as that.
        const int error = errno;
        const uint32_t code = os::ErrorFromCreateErrno(error, TOutputLock::PathOf(zip));
        result.Error = code == os::ERROR_INVALID_NAME ? NameRefusedText(zip) : CauseText(error) + "\r\n" + DirOf(zip);
    }
    return result;
}

void TPavilexInstallation::ReleaseOutput() { fOutputLock.reset(); }

TActionResult TPavilexInstallation::CopyTo(const std::string& aOutputPath) {
    TActionResult result;
    if (IsBlank(aOutputPath) || !DirPresent(aOutputPath)) {
        result.Error = TTranslationResources::Find(30);
        return result;
    }
    if (fPackageDirectory.empty()) {
        // The system's temporary folder; one that TMPDIR names but that is not there is made.
        std::error_code ec;
        std::string temp = std::filesystem::temp_directory_path(ec).string();
        if (ec) {
            const char* named = std::getenv("TMPDIR");
            temp = named && *named ? named : "/tmp";
        }
        std::string failed;
        fPackageDirectory = MakePackageFolder(temp, fPackageLock, failed);
        if (fPackageDirectory.empty()) {
            result.Error = PackageFolderErrorText(temp, errno, failed);
            return result;
        }
    }

    const std::string exeName = RestoreExeFileName();
    const std::string packagedExe = JoinPath(fPackageDirectory, exeName);
    const auto resource = os::FindResource(RestoreResourceName, RestoreResourceType);
    if (!resource) {
        result.Error = TTranslationResources::Find(150);
        return result;
    }
    {
        const int out = os::MakeNewFile(os::ResolvePath(packagedExe), O_WRONLY | O_TRUNC, 0666);
        const int made = errno;
        uint32_t done = 0;
        bool written = out >= 0 && os::WriteFile(out, resource->data(), static_cast<uint32_t>(resource->size()), done);
        if (out >= 0 && ::close(out) != 0) written = false;
        if (!written) {
            result.Error = TTranslationResources::Find(112) + "\r\n" + packagedExe + "\r\n" +
                           (out < 0 ? CauseText(made, packagedExe) : CauseText(errno ? errno : EIO));
            return result;
        }
    }

    const std::string targetExe = os::ResolvePath(JoinPath(aOutputPath, exeName));
    const std::string targetZip = os::ResolvePath(JoinPath(aOutputPath, ChangeFileExt(exeName, ".zip")));
    // One backup at a time copies or removes a package of these names; held for this copy where
    // the caller does not hold it for longer.
    const bool heldBefore = fOutputLock && fOutputLock->ZipPath() == targetZip;
    if (!heldBefore) {
        const TActionResult reserved = ReserveOutput(aOutputPath);
        if (!reserved.Successful) return reserved;
    }
    struct Release {
        TPavilexInstallation& self;
        bool release;
        ~Release() {
            if (release) self.ReleaseOutput();
        }
    } release{*this, !heldBefore};

    // A copy of a killed backup leaves its hidden temporary beside the file it was to become; it
    // takes room the new copy needs, so it goes first (only of the exact form, only when no live
    // copy holds it locked).
    for (const auto& target : {targetExe, targetZip}) os::RemoveLeftoverTemporaries(target);
    // A copy killed while the names switched left the earlier package aside or the new one whole.
    if (!SettleLeftSwitch(targetExe, targetZip)) {
        result.Error = CauseText(errno) + "\r\n" + DirOf(targetZip);
        return result;
    }

    const TVolumeQueries volume = Volume();
    // On Linux every output folder has a volume to ask; there is no drive letter to skip it. Each
    // file takes whole allocation units there (128 KiB and more on large exFAT sticks).
    const uint64_t unit = volume.AllocationUnit(aOutputPath);
    const int64_t needed = static_cast<int64_t>(SpaceOnVolume(fPackageDirectory, unit));
    const int64_t free = volume.FreeSpace(aOutputPath);  // 0 on a full volume, negative when unknown
    // The package of the same names that the copy replaces (an earlier one, or what a killed copy
    // left) gives its room back. Where the new package fits beside it, it stays until the new one
    // is whole; where it fits only in its place, it goes first.
    const TSeenFile earlier[] = {SeeFile(targetExe), SeeFile(targetZip)};
    int64_t replaced = 0;
    for (const auto& seen : earlier)
        if (seen.present) replaced += static_cast<int64_t>(RoundUpToUnit(static_cast<uint64_t>(seen.size), unit));
    const std::string room = TTranslationResources::Find(59) + FormatFileSizeTextUp(needed);
    const bool inPlaceOfEarlier = needed > 0 && free >= 0 && free < needed;
    if (inPlaceOfEarlier && free + replaced < needed) {
        result.Error = room;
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
    fPlaced.clear();
    fCopiedZip.clear();
    if (inPlaceOfEarlier) {
        // Only the package the room check saw, and only while it is still that one.
        const std::string* names[] = {&targetExe, &targetZip};
        for (size_t i = 0; i < 2; ++i)
            if (earlier[i].present && StillSeen(*names[i], earlier[i])) ::unlink(names[i]->c_str());
    }
    // A failed copy names its cause, and the room where the volume was full or the earlier package
    // had to make room.
    auto fail = [&](int error, const std::string& file, const std::string& name = {}) {
        result.Error = CauseText(error, name) + (name == file ? "" : "\r\n" + file);
        if (inPlaceOfEarlier) result.Error += "\r\n" + TTranslationResources::Find(121) + "\r\n" + room;
        else if (IsNoRoom(error)) result.Error += "\r\n" + room;
        return result;
    };
    TStagedCopy exe, zip;
    if (!exe.Make(os::ResolvePath(packagedExe), targetExe, true)) return fail(errno, targetExe, exe.FailedName());
    if (!zip.Make(os::ResolvePath(fCompressionPath), targetZip, false)) return fail(errno, targetZip, zip.FailedName());
    // Both are whole: they take their names, the zip first and the program last, while the earlier
    // package is kept aside whole, so that a failing step puts it back.
    TKeptAside kept(targetExe, targetZip);
    const char* which = "";
    if (!kept.Begin(which)) return fail(errno, which);
    if (!zip.Place()) {
        const int error = errno;
        kept.PutBack();
        return fail(error, targetZip, zip.FailedName());
    }
    if (!exe.Place()) {
        const int error = errno;
        const std::string name = exe.FailedName();
        kept.PutBack();
        if (!IsPlainFile(KeptNameOf(targetZip)) && !IsPlainFile(KeptNameOf(targetExe)) && !IsPlainFile(targetExe))
            ::unlink(targetZip.c_str());  // no earlier package: the new zip alone is none
        return fail(error, targetExe, name);
    }
    kept.Done();
    fCopiedFiles = {targetExe, targetZip};
    fPlaced = {exe.Placed(), zip.Placed()};
    fPlacedUnderLock = fOutputLock ? fOutputLock->Id() : 0;
    fCopiedZip = targetZip;
    SyncFolderOf(targetZip);
    result.Successful = true;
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
    } catch (const std::exception&) {
    }
    if (!result.Successful) result.Error = TTranslationResources::Find(149) + "\r\n" + fPackageDirectory;
    return result;
}

TActionResult TPavilexInstallation::ClearCopiedFiles() {
    TActionResult result;
    result.Successful = true;
    if (fCopiedFiles.empty()) return result;
    // No other backup may be replacing these names meanwhile. While the lock the copy was made
    // under is held, what stands there is this backup's (damaged or not); else only a file that is
    // still the one placed goes.
    const std::string zip = fCopiedZip.empty() ? fCopiedFiles.back() : fCopiedZip;
    const bool heldSinceCopy = fOutputLock && fOutputLock->ZipPath() == zip && fPlacedUnderLock == fOutputLock->Id();
    std::unique_ptr<TOutputLock> ownLock;
    if (!heldSinceCopy && !(fOutputLock && fOutputLock->ZipPath() == zip)) {
        bool busy = false;
        ownLock = TOutputLock::Take(zip, busy);
        if (!ownLock) {
            result.Successful = false;
            result.Error = TTranslationResources::Find(28) + "\r\n" +
                           (busy ? TTranslationResources::Find(120) + "\r\n" + zip
                                 : CauseText(errno));
            return result;
        }
    }
    // The package is still this backup's while its zip is the one placed: both files take their
    // names together under the lock, so another backup's replaces both. (A file's number is not
    // asked: exFAT gives a file a new one once the kernel lets it go.)
    if (!heldSinceCopy) {
        struct stat st;
        const TPlacedFile zipPlaced = fPlaced.empty() ? TPlacedFile{} : fPlaced.back();
        if (fPlaced.size() != fCopiedFiles.size() || ::lstat(zip.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != zipPlaced.size || std::abs(static_cast<int64_t>(st.st_mtime) - zipPlaced.mtime) > 2)
            return result;  // another backup's by now, or gone
    }
    std::string collected;
    for (const auto& path : fCopiedFiles) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            result.Successful = false;
            collected += (collected.empty() ? "" : "\r\n") + path + "\r\n" + CauseText(errno);
        }
    }
    if (!result.Successful) result.Error = TTranslationResources::Find(28) + "\r\n" + collected;
    return result;
}

}  // namespace quor
