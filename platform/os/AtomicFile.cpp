#include "platform/os/AtomicFile.h"
#include "platform/os/NewFiles.h"

#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>

namespace quor::os {
namespace {

bool Fail(int err, const std::string& path = {}) {
    SetLastErrorFromErrno(err, path);
    return false;
}

std::string DirOf(const std::string& p) {
    auto pos = p.rfind('/');
    if (pos == std::string::npos) return ".";
    return pos == 0 ? "/" : p.substr(0, pos);
}

std::string NameOf(const std::string& p) {
    auto pos = p.rfind('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

// At most this many bytes of a file's name go into the hidden names beside it. With the hidden
// name's own ASCII parts the whole stays within 255 bytes (ext4) and 255 UTF-16 units (exFAT,
// FAT, Windows): a UTF-8 name never has fewer bytes than UTF-16 units.
constexpr size_t kHiddenNameBytes = 200;

// The length of `name` cut to at most `limit` bytes, never inside a UTF-8 character: a medium
// that stores names as UTF-16 refuses a cut character (EILSEQ). Bytes that are no UTF-8 are
// taken one by one.
size_t CutOnCharacter(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name.size();
    size_t cut = limit;
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
    size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && continuation(lead)) --lead;
    if (lead == cut || continuation(lead)) return cut;  // not cut inside a character
    const unsigned char c = static_cast<unsigned char>(name[lead]);
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return lead + length > cut ? lead : cut;
}

// Hidden names beside a file start with "." name "." (a long name cut on a character).
std::string HiddenPrefix(const std::string& target) { return HiddenSideName(target, "."); }

// The prefix earlier versions gave a long name (cut at 200 bytes, also inside a character), so
// that what they left is still recognised; empty where it is the same as HiddenPrefix.
std::string EarlierHiddenPrefix(const std::string& target) {
    const std::string name = NameOf(target);
    if (CutOnCharacter(name, kHiddenNameBytes) == std::min(name.size(), kHiddenNameBytes)) return {};
    return "." + name.substr(0, kHiddenNameBytes) + ".";
}

constexpr size_t kRandomDigits = 12;

// A hidden name beside `target` that is unlikely to exist: "." name "." random "." ext.
std::string HiddenNameBeside(const std::string& target, const char* ext) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    return DirOf(target) + "/" + HiddenPrefix(target) + suffix + "." + ext;
}

std::mutex gHookLock;
TFileSwitchStepHook gStepHook;

// Runs the test hook before a step; a refusal fails the step as an I/O error.
bool Step(std::string_view step, size_t index) {
    TFileSwitchStepHook hook;
    {
        std::lock_guard<std::mutex> g(gHookLock);
        hook = gStepHook;
    }
    if (hook && !hook(step, index)) {
        errno = EIO;
        return false;
    }
    return true;
}

// ---- temporary files and what killed writers leave of them -----------------------------------

// A temporary file older than this (by the file system's own clock) and locked by nobody is left
// over: every writer holds the lock on its file from a moment after creating it until it has been
// renamed, and the age covers that moment and file systems whose locks other machines don't see.
constexpr time_t kLeftoverAge = 10 * 60;

bool IsTemporaryNameOf(const std::string& name, const std::string& prefix) {
    static const std::string kExt = ".tmp";
    if (name.size() != prefix.size() + kRandomDigits + kExt.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(prefix.size() + kRandomDigits, kExt.size(), kExt) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.begin() + static_cast<std::ptrdiff_t>(prefix.size() + kRandomDigits),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary files of `target` that killed writers left beside it: unlocked, and at
// least `minAge` old (see kLeftoverAge) timed against `ownTemp`, the caller's own new temporary
// file (none with a zero age).
void RemoveLeftoversBeside(const std::string& target, const std::string& ownTemp, time_t minAge = kLeftoverAge) {
    struct stat own {};
    if (minAge > 0 && ::stat(ownTemp.c_str(), &own) != 0) return;
    DIR* dir = ::opendir(DirOf(target).c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    const std::string prefix = HiddenPrefix(target), earlier = EarlierHiddenPrefix(target), ownName = NameOf(ownTemp);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == ownName ||
            !(IsTemporaryNameOf(name, prefix) || (!earlier.empty() && IsTemporaryNameOf(name, earlier))))
            continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {}, named {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (minAge == 0 || own.st_mtime - st.st_mtime >= minAge) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == st.st_ino && named.st_dev == st.st_dev)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Opens a new, hidden temporary file in the target's folder, locked (see kLeftoverAge): a side
// file of `guarded` (the target as it is, or the file a record guards); without one it is made
// as a new file of that name would be.
int OpenTemporaryBeside(const std::string& target, std::string& tempName, const struct stat* guarded) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = HiddenNameBeside(target, "tmp");
        int fd = CreateSideFile(tempName, guarded);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);  // a new file nobody else holds; without locks the age protects it
            // A remover may have taken it for a leftover before it was locked: then it is made anew.
            struct stat held {}, named {};
            if (::fstat(fd, &held) != 0 || ::lstat(tempName.c_str(), &named) != 0 || held.st_ino != named.st_ino) {
                ::close(fd);
                continue;
            }
            RemoveLeftoversBeside(target, tempName);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void SyncFolder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool SyncFd(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }  // EINVAL: nothing to flush here

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, std::string& bytes) {
    bytes.clear();
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

bool ReadWhole(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadAll(fd, bytes);
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

bool Gone(int r) { return r == 0 || errno == ENOENT; }

// ---- the record of a switch ------------------------------------------------------------------
// A switch writes its record beside every target before the first rename: the first target's
// record (the primary) is the one that counts and is locked by whoever switches or settles the
// set; the others lead a reader of their file to it. Its first byte tells the way: forward, or
// back once a failure decided to put the old files back.

constexpr char kForward = 'F';
constexpr char kBack = 'B';

struct TSwitchStep {
    std::string fresh, target, kept;  // resolved; kept: the old file's hidden name while switching
    bool existed = false;
    // The new file as it was flushed: a file that still is so is the complete new file. Its size
    // and contents tell it (a copy of the folder has other times); records of the first layout
    // told it by its modification time.
    int64_t size = -1, mtimeSec = 0, mtimeNsec = 0;
    uint64_t sum = 0;
};

struct TSwitchRecord {
    char way = kForward;
    int layout = 2;
    std::vector<TSwitchStep> steps;
};

std::string RecordNameOf(const std::string& target) { return DirOf(target) + "/" + HiddenPrefix(target) + "change"; }

// Records of other kinds of change share the name; they start with this tag and an 8-byte kind,
// and their owners settle them (RegisterChangeKind).
constexpr char kOtherKindTag[] = "QCHG";
constexpr size_t kKindBytes = 8;

struct TKinds {
    std::mutex lock;
    std::vector<std::pair<std::string, TChangeSettler>> settlers;
};
TKinds& Kinds() {
    static TKinds k;
    return k;
}

// Whether the kind is one of this program's (known even where no settler is registered).
bool KnownKind(const std::string& kind) {
    if (kind == std::string(kSortChangeKind, kKindBytes)) return true;
    std::lock_guard<std::mutex> g(Kinds().lock);
    for (const auto& [k, s] : Kinds().settlers)
        if (k == kind) return true;
    return false;
}

TChangeSettler SettlerOf(const std::string& kind) {
    std::lock_guard<std::mutex> g(Kinds().lock);
    for (const auto& [k, s] : Kinds().settlers)
        if (k == kind) return s;
    return {};
}

void PutField(std::string& out, const std::string& s) { out += std::to_string(s.size()) + ":" + s + "\n"; }

bool TakeField(const std::string& in, size_t& pos, std::string& s) {
    const size_t colon = in.find(':', pos);
    if (colon == std::string::npos || colon == pos || colon - pos > 9) return false;
    size_t len = 0;
    for (size_t i = pos; i < colon; ++i) {
        if (in[i] < '0' || in[i] > '9') return false;
        len = len * 10 + static_cast<size_t>(in[i] - '0');
    }
    if (in.size() < colon + 2 || in.size() - colon - 2 < len || in[colon + 1 + len] != '\n') return false;
    s = in.substr(colon + 1, len);
    pos = colon + 2 + len;
    return true;
}

bool TakeNumber(const std::string& in, size_t& pos, int64_t& v) {
    std::string s;
    if (!TakeField(in, pos, s) || s.empty() || s.size() > 19) return false;
    char* end = nullptr;
    v = std::strtoll(s.c_str(), &end, 10);
    return end == s.c_str() + s.size();
}

// The first layout named files by absolute paths and knew new files by their times; the second
// names them relative to the record's own folder and knows them by size and contents, so that a
// copy of the folder (packed and restored elsewhere) settles its own files alike.
const char kRecordTag1[] = "file switch 1";
const char kRecordTag[] = "file switch 2";

// `path` as seen from the folder `base` (both resolved).
std::string RelativeTo(const std::string& path, const std::string& base) {
    if (path.empty()) return path;
    const std::string rel = std::filesystem::path(path).lexically_relative(base).string();
    return rel.empty() ? path : rel;
}

std::string FromFolder(const std::string& name, const std::string& base) {
    if (name.empty() || name.front() == '/') return name;
    return (std::filesystem::path(base) / name).lexically_normal().string();
}

// A record as written into the folder `base`.
std::string EncodeRecord(const TSwitchRecord& r, const std::string& base) {
    std::string out(1, r.way);
    out += "\n";
    PutField(out, kRecordTag);
    PutField(out, std::to_string(r.steps.size()));
    for (const auto& s : r.steps) {
        PutField(out, s.existed ? "1" : "0");
        PutField(out, std::to_string(s.size));
        PutField(out, std::to_string(s.sum));
        PutField(out, RelativeTo(s.target, base));
        PutField(out, RelativeTo(s.fresh, base));
        PutField(out, RelativeTo(s.kept, base));
    }
    out += "end\n";
    return out;
}

// A record read from the folder `base`.
bool DecodeRecord(const std::string& in, TSwitchRecord& r, const std::string& base) {
    if (in.size() < 2 || (in[0] != kForward && in[0] != kBack) || in[1] != '\n') return false;
    r.way = in[0];
    size_t pos = 2;
    std::string tag, existed, sum;
    int64_t n = 0;
    if (!TakeField(in, pos, tag) || (tag != kRecordTag && tag != kRecordTag1) || !TakeNumber(in, pos, n) || n < 1 ||
        n > 10000)
        return false;
    r.layout = tag == kRecordTag ? 2 : 1;
    r.steps.assign(static_cast<size_t>(n), {});
    for (auto& s : r.steps) {
        if (!TakeField(in, pos, existed) || !TakeNumber(in, pos, s.size)) return false;
        if (r.layout == 2) {
            if (!TakeField(in, pos, sum) || sum.empty() || sum.size() > 20 ||
                sum.find_first_not_of("0123456789") != std::string::npos)
                return false;
            s.sum = std::strtoull(sum.c_str(), nullptr, 10);
        } else if (!TakeNumber(in, pos, s.mtimeSec) || !TakeNumber(in, pos, s.mtimeNsec)) {
            return false;
        }
        if (!TakeField(in, pos, s.target) || !TakeField(in, pos, s.fresh) || !TakeField(in, pos, s.kept) ||
            s.target.empty() || s.fresh.empty())
            return false;
        s.target = FromFolder(s.target, base);
        s.fresh = FromFolder(s.fresh, base);
        s.kept = FromFolder(s.kept, base);
        s.existed = existed == "1";
    }
    return in.compare(pos, std::string::npos, "end\n") == 0;
}

// A checksum of the contents of the open file fd; false when it cannot be read.
bool ContentSum(int fd, uint64_t& sum) {
    uint64_t h = 0xCBF29CE484222325ull, length = 0;
    std::vector<uint8_t> buf(256 * 1024);
    for (int64_t at = 0;;) {
        const ssize_t n = PReadAll(fd, buf.data(), buf.size(), at);
        if (n < 0) return false;
        for (ssize_t i = 0; i < n; ++i) h = (h ^ buf[static_cast<size_t>(i)]) * 0x100000001B3ull;
        length += static_cast<uint64_t>(n);
        at += n;
        if (static_cast<size_t>(n) < buf.size()) break;
    }
    sum = h ^ length;
    return true;
}

// The new files of a switch under way in this thread: an earlier switch settled first never takes
// them for its own (they may hold the same bytes under the same names).
thread_local const std::vector<std::string>* tFreshInUse = nullptr;

// Whether `path` is the new file of `s` as it was flushed.
bool IsNewFileOf(const std::string& path, const TSwitchStep& s, int layout) {
    if (tFreshInUse && path == s.fresh &&
        std::find(tFreshInUse->begin(), tFreshInUse->end(), path) != tFreshInUse->end())
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != s.size) return false;
    if (layout == 1) return st.st_mtim.tv_sec == s.mtimeSec && st.st_mtim.tv_nsec == s.mtimeNsec;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    uint64_t sum = 0;
    const bool read = ContentSum(fd, sum);
    ::close(fd);
    return read && sum == s.sum;
}

std::set<std::string> FoldersOf(const TSwitchRecord& r) {
    std::set<std::string> folders;
    for (const auto& s : r.steps) folders.insert(DirOf(s.target));
    return folders;
}

void SyncFolders(const TSwitchRecord& r) {
    for (const auto& folder : FoldersOf(r)) SyncFolder(folder);
}

// The record names of the set, the primary last.
std::vector<std::string> RecordNames(const TSwitchRecord& r) {
    std::vector<std::string> names;
    const std::string primary = RecordNameOf(r.steps.front().target);
    for (const auto& s : r.steps) {
        const std::string name = RecordNameOf(s.target);
        if (name != primary && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    names.push_back(primary);
    return names;
}

// link(2) answers these where the file system or its settings allow no second name.
bool NoHardLinksHere(int err) {
    return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == EXDEV || err == ENOSYS;
}

std::atomic<bool> gNoPlacingRename{false};

// Gives the finished file `temp` the name `name` unless that exists (EEXIST): a no-replace
// rename, else a second name. EOPNOTSUPP where the file system has neither (FAT and exFAT
// through FUSE answer EINVAL, then EPERM): the caller places the file another way.
// A folder takes no second name: for it only the rename is tried.
int RenameNoReplace(const std::string& temp, const std::string& name, bool secondName = true) {
    int r = -1;
    if (gNoPlacingRename)
        errno = EINVAL;
    else
        r = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
    if (!secondName)
        errno = EOPNOTSUPP;
    else if (gNoPlacingRename)
        errno = EPERM;
    else
        r = ::link(temp.c_str(), name.c_str());
    if (r == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    if (errno == EEXIST || !NoHardLinksHere(errno)) return -1;
    errno = EOPNOTSUPP;
    return -1;
}

// A record made under its own name (where no name can be given without replacing) is held by
// its writer until it is written whole: by flock, as switches wait for, and by an OFD write lock,
// as records that their owners lock so are held. A reader that finds it cut and unheld takes it
// for one an ended writer left (never applied: each kind tells a cut one by its checksum or end).
void HoldWhileWritten(int fd) {
    ::flock(fd, LOCK_EX | LOCK_NB);  // a new file nobody else holds
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

// Makes `name` exclusively as a side file of `guarded`, held (HoldWhileWritten); -1 with errno.
int CreateRecordInPlace(const std::string& name, const struct stat& guarded) {
    const int fd = CreateSideFile(name, &guarded);
    if (fd >= 0) HoldWhileWritten(fd);
    return fd;
}

// The last folder found without either way to give a name without replacing: records there are
// made in place at once rather than written twice. A stale entry costs nothing but that way.
std::mutex gInPlaceLock;
std::string gInPlaceFolder;
dev_t gInPlaceDevice = 0;

bool KnownInPlaceFolder(const std::string& folder) {
    dev_t device = 0;
    {
        std::lock_guard<std::mutex> g(gInPlaceLock);
        if (gInPlaceFolder != folder) return false;
        device = gInPlaceDevice;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && st.st_dev == device;
}

void NoteInPlaceFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> g(gInPlaceLock);
    gInPlaceFolder = folder;
    gInPlaceDevice = st.st_dev;
}

// Writes a record under a temporary name, flushes it and gives it its name unless that exists.
// Returns its handle, locked, or -1 with errno.
int PlaceRecord(const std::string& name, const std::string& bytes, const struct stat& guarded) {
    std::string temp;
    int fd = OpenTemporaryBeside(name, temp, &guarded);
    if (fd < 0) return -1;
    int r = WriteAll(fd, bytes) && SyncFd(fd) ? 0 : -1;
    if (r == 0) r = RenameNoReplace(temp, name);
    if (r == 0) return fd;
    int e = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    if (e == EOPNOTSUPP) {
        // Neither way to give a name without replacing: made in place, held while written.
        fd = CreateRecordInPlace(name, guarded);
        if (fd >= 0 && WriteAll(fd, bytes) && SyncFd(fd)) {
            SyncFolder(DirOf(name));
            return fd;
        }
        e = errno;
        if (fd >= 0) {
            ::unlink(name.c_str());
            ::close(fd);
        }
    }
    errno = e;
    return -1;
}

// Removes the records, the primary last: while it stands the switch is not settled.
bool RemoveRecords(const TSwitchRecord& r) {
    const auto names = RecordNames(r);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!Step("drop record", i) || !Gone(::unlink(names[i].c_str()))) return Fail(errno, names[i]);
    }
    SyncFolders(r);
    return true;
}

bool SetWay(int recordFd, TSwitchRecord& r, char way) {
    r.way = way;
    if (!Step("set way", 0) || ::pwrite(recordFd, &way, 1, 0) != 1 || !SyncFd(recordFd)) return Fail(errno);
    return true;
}

// Every new file is either still beside its target as it was flushed or has become the target.
bool CanFinish(const TSwitchRecord& r) {
    return std::all_of(r.steps.begin(), r.steps.end(),
                       [&](const TSwitchStep& s) {
                           return IsNewFileOf(s.fresh, s, r.layout) || IsNewFileOf(s.target, s, r.layout);
                       });
}

// Removes the kept old files once every new file is in place.
bool DropKeptFiles(const TSwitchRecord& r) {
    for (size_t i = 0; i < r.steps.size(); ++i) {
        const auto& s = r.steps[i];
        if (!s.kept.empty() && (!Step("drop kept", i) || !Gone(::unlink(s.kept.c_str())))) return Fail(errno, s.kept);
    }
    return true;
}

// Moves the new files that are not yet in place over their targets.
bool RollForward(const TSwitchRecord& r) {
    for (size_t i = 0; i < r.steps.size(); ++i) {
        const auto& s = r.steps[i];
        if (!IsNewFileOf(s.fresh, s, r.layout)) continue;
        if (!Step("finish", i) || ::rename(s.fresh.c_str(), s.target.c_str()) != 0) return Fail(errno, s.target);
    }
    SyncFolders(r);
    return true;
}

// Puts every old file back, the last first, and removes the new files. A renamed-back old file
// replaces the new one in a single step, so the target's name never goes missing on the way back.
bool RollBack(const TSwitchRecord& r) {
    for (size_t k = r.steps.size(); k-- > 0;) {
        const auto& s = r.steps[k];
        if (!Step("put back", k)) return Fail(errno, s.target);
        struct stat kept {}, target {};
        if (!s.kept.empty() && ::lstat(s.kept.c_str(), &kept) == 0) {
            const bool same = ::lstat(s.target.c_str(), &target) == 0 && target.st_ino == kept.st_ino &&
                              target.st_dev == kept.st_dev;
            // A second name of the untouched target only goes; rename(2) would leave both names.
            const int rc = same ? ::unlink(s.kept.c_str()) : ::rename(s.kept.c_str(), s.target.c_str());
            if (rc != 0) return Fail(errno, s.target);
        } else if (!s.existed && !IsNewFileOf(s.fresh, s, r.layout) && IsNewFileOf(s.target, s, r.layout)) {
            if (!Gone(::unlink(s.target.c_str()))) return Fail(errno, s.target);  // a new target goes again
        }
        if (IsNewFileOf(s.fresh, s, r.layout)) ::unlink(s.fresh.c_str());
    }
    SyncFolders(r);
    return true;
}

// Settles a cut-off switch whose primary record is held locked: forward where every new file is
// there, else back (the way is written first, so that a settling cut off in turn goes on alike).
bool Settle(TSwitchRecord& r, int recordFd) {
    // An old file set aside by a placement that was cut off is completed or its stand-in removed
    // first, so neither the stand-in nor its placing record outlives the switch.
    for (const auto& s : r.steps)
        if (!s.kept.empty()) FinishPlacingResolved(s.kept);
    if (r.way == kForward && CanFinish(r) && RollForward(r)) {
        if (DropKeptFiles(r)) RemoveRecords(r);
        return true;  // every target is new; what is left to clean, the next settling cleans
    }
    if (r.way != kBack && !SetWay(recordFd, r, kBack)) return false;
    return RollBack(r) && RemoveRecords(r);
}

// Whether the bytes are a record of another kind of change (see kOtherKindTag).
bool OtherKind(const std::string& bytes) { return bytes.compare(0, sizeof kOtherKindTag - 1, kOtherKindTag) == 0; }

// A record of another kind beside `target`: settled by its kind's owner. One whose kind is cut
// or unknown is nobody's work and is set aside. False, with the last error, when a change of a
// known kind stands and cannot be settled here.
bool SettleOtherKind(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::string kind = bytes.substr(0, kKindBytes);
    if (bytes.size() < kKindBytes || !KnownKind(kind)) {
        if (!SetChangeRecordAside(name)) SetLastError(ERROR_SUCCESS);
        return true;
    }
    const TChangeSettler settle = SettlerOf(kind);
    if (!settle) return Fail(EBUSY, name);  // this program cannot apply it: the change stands
    return settle(target);
}

// Settles the switch that the record `name` belongs to, if any. A record that is no switch's
// and no other change's (empty, cut short, damaged) is set aside and never blocks the files. A
// process that may not write the folder waits for a switch under way; a switch that was cut
// off it cannot settle, and says so naming the file, rather than let its files be read half
// switched.
bool SettleFromRecord(const std::string& target, const std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string bytes;
        TSwitchRecord seen;
        if (!ReadWhole(name, bytes)) return errno == ENOENT ? true : Fail(errno, name);
        if (OtherKind(bytes)) return SettleOtherKind(target, name, bytes);
        // Names are read from the record's own folder: a copy's record leads to the copy's files.
        const std::string base = DirOf(name);
        if (!DecodeRecord(bytes, seen, base)) {
            // Records take their name complete and flushed: one that does not read is nobody's work.
            if (!SetChangeRecordAside(name)) SetLastError(ERROR_SUCCESS);
            return true;
        }
        const std::string primary = RecordNameOf(seen.steps.front().target);
        bool readOnly = false;
        int fd = ::open(primary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            fd = ::open(primary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            readOnly = true;
        }
        if (fd < 0) {
            if (errno != ENOENT) return Fail(errno, primary);
            // Settled meanwhile, or this record was left when removing it failed.
            std::string again;
            if (ReadWhole(name, again) && again == bytes) ::unlink(name.c_str());
            return true;
        }
        // Waits for a switch or settling still under way.
        while (::flock(fd, readOnly ? LOCK_SH : LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::lstat(primary.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev) {
            ::close(fd);  // removed or replaced while waiting: look again
            continue;
        }
        TSwitchRecord r;
        bool ok = true;
        uint32_t error = ERROR_SUCCESS;
        if (ReadAll(fd, bytes) && DecodeRecord(bytes, r, DirOf(primary))) {
            if (readOnly) {
                ok = false;
                error = ERROR_ACCESS_DENIED;
                SetLastErrorFromErrno(EACCES, r.steps.front().target);
            } else {
                ok = Settle(r, fd);
            }
        }
        if (!readOnly) error = GetLastError();
        ::close(fd);
        if (ok) SetLastError(ERROR_SUCCESS);
        else SetLastError(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
        return ok;
    }
    return true;
}

// The file a name stands for: resolved as every other path, and through a symbolic link.
std::string ResolveTarget(const std::string& path) {
    std::string target = ResolvePath(path);
    struct stat st {};
    if (!target.empty() && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (::realpath(target.c_str(), buf)) target = buf;
    }
    return target;
}

bool SettleResolved(const std::string& target) {
    FinishPlacingResolved(target);  // a stand-in a killed placement left is no file of the set
    std::string record = RecordNameOf(target);
    struct stat st {};
    if (::lstat(record.c_str(), &st) != 0) {
        if (::lstat(target.c_str(), &st) == 0) return true;
        // A missing target (moved aside) may be spelled in another case than its record.
        record = ResolvePath(record);
        if (::lstat(record.c_str(), &st) != 0) return true;
    }
    return SettleFromRecord(target, record);
}

std::atomic<bool> gKeepOldFilesByLink{true};

// Keeps the old file of `s` under its hidden name. A second name (hard link) leaves the target in
// place for other readers; where there is none the file moves aside.
bool KeepOldFile(const TSwitchStep& s) {
    if (gKeepOldFilesByLink && !gNoPlacingRename) {
        if (::link(s.target.c_str(), s.kept.c_str()) == 0) return true;
        const int e = errno;
        if (!NoHardLinksHere(e)) return Fail(e, s.target);
    }
    return MoveFile(s.target, s.kept, false);
}

}  // namespace

std::string HiddenSideName(const std::string& fileName, std::string_view suffix) {
    const std::string name = NameOf(fileName);
    std::string hidden(1, '.');
    hidden.append(name, 0, CutOnCharacter(name, kHiddenNameBytes));
    hidden.append(suffix);
    return hidden;
}

std::string WholeHiddenSideName(const std::string& fileName, std::string_view suffix) {
    constexpr size_t kNameMax = 255;  // bytes on ext4; a UTF-8 name has no fewer bytes than UTF-16 units
    const std::string name = NameOf(fileName);
    const size_t room = kNameMax > suffix.size() + 1 ? kNameMax - suffix.size() - 1 : 0;
    std::string hidden(1, '.');
    hidden.append(name, 0, CutOnCharacter(name, room));
    hidden.append(suffix);
    return hidden;
}

void GiveSideFileRights(int fd, const struct stat& guarded) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) return;
    const mode_t mode = SideFileMode(guarded);
    const bool regroup = own.st_gid != guarded.st_gid;
    if (regroup && ::fchown(fd, static_cast<uid_t>(-1), guarded.st_gid) != 0) {
        // Not a member of that group: the file keeps the writer's group, the mode still applies.
    }
    // Set after the group (a change of group may clear bits), so that the umask narrows nothing.
    if (regroup || (own.st_mode & 07777) != mode) ::fchmod(fd, mode);
}

int CreateSideFileAt(int dirFd, const std::string& name, const struct stat* guarded, int flags) {
    const int fd = MakeNewFileAt(dirFd, name, flags | O_EXCL, guarded ? SideFileMode(*guarded) : 0666);
    if (fd < 0 || !guarded) return fd;
    const int e = errno;
    GiveSideFileRights(fd, *guarded);
    errno = e;
    return fd;
}

int CreateSideFile(const std::string& path, const struct stat* guarded, int flags) {
    return CreateSideFileAt(AT_FDCWD, path, guarded, flags);
}

void KeepGroupAndMode(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Another owner's file keeps the writer as owner, but the team's group where the writer
        // belongs to it.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid)
            if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
                // Not a member of the file's group: the writer's group, with the mode kept.
            }
    } else if ((now.st_mode & 07777) == (old.st_mode & 07777)) {
        return;
    }
    ::fchmod(fd, old.st_mode & 07777);
}

bool KeepGroupAndModeOf(int fd, const std::string& oldPath) {
    struct stat old {};
    if (::stat(oldPath.c_str(), &old) != 0) return false;
    KeepGroupAndMode(fd, old);
    return true;
}

void SetGroupAndMode(int fd, gid_t gid, mode_t mode) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return;
    if (now.st_gid != gid && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
        // Not a member of that group: the file keeps the writer's group.
    }
    if ((now.st_mode & 07777) != (mode & 07777) || now.st_gid != gid) ::fchmod(fd, mode & 07777);
}

bool SetGroupAndModeOf(const std::string& path, gid_t gid, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) SetGroupAndMode(fd, gid, mode);
    ::close(fd);
    return regular;
}

namespace {

// ---- placing by a stand-in ---------------------------------------------------------------------
// Where no name can be given without replacing, a placement takes the name with an empty stand-in
// and renames the finished file over it. Before the stand-in is made, the run writes a record
// beside the name (".<name>.placing", made exclusively and held by flock until the placement is
// done) that names the finished file: a stand-in whose record no run holds any more is told from
// a user's file by that record, and the next program completes the placement or removes it.

constexpr char kPlacingTag[] = "QPLACE1";

std::string PlacingRecordNameOf(const std::string& target) {
    return DirOf(target) + "/" + HiddenPrefix(target) + "placing";
}

struct TPlacing {
    bool folder = false;
    std::string from;   // resolved
    int64_t size = -1;  // of the finished file
    uint64_t sum = 0;   // of its first and last bytes (see SampleSum)
};

// A checksum of the first and last 256 KiB of the open file of `size` bytes: enough to tell the
// finished file of a placement from another file of its size under its name.
bool SampleSum(int fd, int64_t size, uint64_t& sum) {
    constexpr int64_t kPart = 256 * 1024;
    uint64_t h = 0xCBF29CE484222325ull;
    std::vector<uint8_t> buf(static_cast<size_t>(kPart));
    const int64_t tailAt = std::max<int64_t>(size - kPart, std::min<int64_t>(size, kPart));
    for (int64_t at : {int64_t{0}, tailAt}) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kPart, size - at));
        if (want == 0) continue;
        const ssize_t n = PReadAll(fd, buf.data(), want, at);
        if (n != static_cast<ssize_t>(want)) return false;
        for (size_t i = 0; i < want; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
    }
    sum = h ^ static_cast<uint64_t>(size);
    return true;
}

bool SampleSumOf(const std::string& path, int64_t size, uint64_t& sum) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = SampleSum(fd, size, sum);
    ::close(fd);
    return ok;
}

std::string EncodePlacing(const TPlacing& p, const std::string& base) {
    std::string out = std::string(kPlacingTag) + "\n";
    PutField(out, p.folder ? "folder" : "file");
    PutField(out, RelativeTo(p.from, base));
    PutField(out, std::to_string(p.size));
    PutField(out, std::to_string(p.sum));
    out += "end\n";
    return out;
}

bool DecodePlacing(const std::string& in, TPlacing& p, const std::string& base) {
    const std::string tag = std::string(kPlacingTag) + "\n";
    if (in.compare(0, tag.size(), tag) != 0) return false;
    size_t pos = tag.size();
    std::string kind, sum;
    if (!TakeField(in, pos, kind) || (kind != "file" && kind != "folder") || !TakeField(in, pos, p.from) ||
        p.from.empty() || !TakeNumber(in, pos, p.size) || !TakeField(in, pos, sum) || sum.empty() || sum.size() > 20 ||
        sum.find_first_not_of("0123456789") != std::string::npos)
        return false;
    p.folder = kind == "folder";
    p.sum = std::strtoull(sum.c_str(), nullptr, 10);
    p.from = FromFolder(p.from, base);
    return in.compare(pos, std::string::npos, "end\n") == 0;
}

// Whether `from` still is the finished file (or folder) the record names.
bool IsPlacedFile(const TPlacing& p) {
    struct stat st {};
    if (::lstat(p.from.c_str(), &st) != 0) return false;
    if (p.folder) return S_ISDIR(st.st_mode);
    uint64_t sum = 0;
    return S_ISREG(st.st_mode) && st.st_size == p.size && SampleSumOf(p.from, p.size, sum) && sum == p.sum;
}

bool EmptyFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool empty = FolderIsEmpty(fd);
    ::close(fd);
    return empty;
}

// Whether the name `name` still leads to the open file fd.
bool StillNamed(int fd, const std::string& name) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

// Settles the placement of `target` whose record `name` is open as fd and held here (its run is
// gone): a stand-in still under the name gets the finished file, or goes where that is gone; a
// name the run never took gets the finished file too. A record that does not read (cut when its
// run ended) was written before any stand-in was made and only goes. False with errno when a
// step fails; the record then stays for the next program.
bool SettlePlacingHeld(const std::string& target, const std::string& name, int fd) {
    std::string bytes;
    TPlacing p;
    if (ReadAll(fd, bytes) && DecodePlacing(bytes, p, DirOf(name))) {
        struct stat to {};
        const bool taken = ::lstat(target.c_str(), &to) == 0;
        const bool standIn = taken && (p.folder ? S_ISDIR(to.st_mode) && EmptyFolder(target)
                                                : S_ISREG(to.st_mode) && to.st_size == 0);
        if (!taken || standIn) {
            if (!Step("settle placing", 0)) return false;
            if (IsPlacedFile(p)) {
                if (::rename(p.from.c_str(), target.c_str()) != 0) return false;
            } else if (standIn && !p.folder && p.size > 0) {
                // The finished file is gone: the empty stand-in holds nothing of anybody's.
                if (!Gone(::unlink(target.c_str()))) return false;
            }
        }
    }
    if (!Step("drop placing record", 0) || !Gone(::unlink(name.c_str()))) return false;
    SyncFolder(DirOf(target));
    return true;
}

// Whether `target` holds the stand-in of the placement `p` (nullptr: a record that cannot be read),
// or is still to be taken by it: what no reader may open as the file.
bool AwaitsPlacement(const std::string& target, const TPlacing* p) {
    struct stat to {};
    if (::lstat(target.c_str(), &to) != 0) return errno == ENOENT && (!p || IsPlacedFile(*p));
    if (p && p->folder) return S_ISDIR(to.st_mode) && EmptyFolder(target);
    if (S_ISDIR(to.st_mode)) return !p && EmptyFolder(target);
    // An empty file placed whole is the file, once its finished file has taken the name.
    return S_ISREG(to.st_mode) && to.st_size == 0 && (!p || p->size > 0 || IsPlacedFile(*p));
}

// A placement this program may not settle (another user's, on a medium this user may only read):
// what stands under the name is no file yet.
bool PlacedByAnother() {
    errno = EBUSY;
    SetLastError(ERROR_FILE_CHECKED_OUT);
    return false;
}

// Settles a placement of the resolved `target` that its run left: waits for one under way, and
// completes or removes one whose run is gone. True when nothing stands (any more). Where this
// program may not settle it and the name holds its stand-in (or is not taken yet), false with
// ERROR_FILE_CHECKED_OUT: the stand-in is never taken for the file.
bool SettlePlacing(const std::string& target) {
    const std::string name = PlacingRecordNameOf(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        bool readOnly = false;
        int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            readOnly = true;
        }
        if (fd < 0) {
            const int e = errno;
            if (e == ENOENT) return true;
            // A record this user may not even read: an empty name under it is its stand-in.
            if (readOnly && AwaitsPlacement(target, nullptr)) return PlacedByAnother();
            return Fail(e, target);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return Fail(EBUSY, name);
        }
        // Waits for a placement still under way.
        while (::flock(fd, readOnly ? LOCK_SH : LOCK_EX) != 0 && errno == EINTR) {
        }
        if (!StillNamed(fd, name)) {
            ::close(fd);  // done or settled meanwhile: look again
            continue;
        }
        if (readOnly) {
            // Its run is gone and this program may not complete it: read what it was placing.
            std::string bytes;
            TPlacing p;
            const bool placing = ReadAll(fd, bytes) && DecodePlacing(bytes, p, DirOf(name)) && AwaitsPlacement(target, &p);
            ::close(fd);
            return placing ? PlacedByAnother() : Fail(EACCES, target);
        }
        bool ok = SettlePlacingHeld(target, name, fd);
        const int e = errno;
        ::close(fd);
        return ok ? true : Fail(e ? e : EIO, target);
    }
    return Fail(EBUSY, name);
}

// Takes the name `to` with a stand-in and renames the finished `from` over it (see above).
int PlaceByStandIn(const std::string& from, const std::string& to, const struct stat& source) {
    const bool folder = S_ISDIR(source.st_mode);
    TPlacing p;
    p.folder = folder;
    p.from = from;
    if (!folder) {
        p.size = source.st_size;
        if (!SampleSumOf(from, p.size, p.sum)) return -1;
    }
    const std::string name = PlacingRecordNameOf(to);
    int record = -1;
    for (int attempt = 0; attempt < 16 && record < 0; ++attempt) {
        struct stat st {};
        if (!SettlePlacing(to)) return -1;
        if (::lstat(to.c_str(), &st) == 0) {
            errno = EEXIST;
            return -1;
        }
        record = CreateSideFile(name, &source);
        if (record < 0) {
            if (errno != EEXIST) return -1;
            continue;  // another program places this name: waited for and settled above
        }
        ::flock(record, LOCK_EX);
        // A settler may have taken the new record for a cut one before it was held.
        if (!StillNamed(record, name)) {
            ::close(record);
            record = -1;
        }
    }
    if (record < 0) {
        errno = EBUSY;
        return -1;
    }
    auto dropRecord = [&] {
        ::unlink(name.c_str());
        ::close(record);
    };
    if (!WriteAll(record, EncodePlacing(p, DirOf(name))) || !SyncFd(record)) {
        const int e = errno;
        dropRecord();
        errno = e ? e : EIO;
        return -1;
    }
    SyncFolder(DirOf(to));
    if (!Step("stand-in", 0)) {
        dropRecord();
        return -1;
    }
    // The name is taken by an exclusive create, which only one program wins.
    int standIn = -1;
    if (folder ? MakeNewFolder(to, 0700) != 0 : (standIn = MakeNewFile(to, O_WRONLY | O_EXCL, 0600)) < 0) {
        const int e = errno;
        dropRecord();
        errno = e;
        return -1;
    }
    struct stat made {};
    const bool known = ::lstat(to.c_str(), &made) == 0;
    int r = Step("place over stand-in", 0) ? ::rename(from.c_str(), to.c_str()) : -1;
    const int e = errno;
    if (r != 0 && known) {
        // Only the stand-in made here goes; whatever another program put there meanwhile stays.
        struct stat now {};
        if (::lstat(to.c_str(), &now) == 0 && now.st_ino == made.st_ino && now.st_dev == made.st_dev) {
            if (folder)
                ::rmdir(to.c_str());  // only while still empty
            else if (now.st_size == 0)
                ::unlink(to.c_str());
        }
    }
    if (standIn >= 0) ::close(standIn);
    dropRecord();
    errno = e;
    return r;
}

}  // namespace

int PlaceWithoutReplacing(const std::string& from, const std::string& to) {
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) return -1;
    const bool folder = S_ISDIR(source.st_mode);
    int r = RenameNoReplace(from, to, !folder);
    if (r == 0 || errno != EOPNOTSUPP) return r;
    // Neither a no-replace rename nor a second name.
    return PlaceByStandIn(from, to, source);
}

bool FinishPlacingResolved(const std::string& target) {
    if (target.empty()) return true;
    struct stat st {};
    if (::lstat(PlacingRecordNameOf(target).c_str(), &st) != 0) return true;  // nothing pending
    return SettlePlacing(target);
}

bool FinishPlacing(const std::string& path) { return FinishPlacingResolved(ResolvePath(path)); }

void GiveFolderTeamRights(int fd, const std::string& folder) {
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) return;
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    GiveNewItemTeamRights(fd, dir);  // the one maker's rule of a team's folder
    ::close(dir);
}

void SetKeepOldFilesByLinkForTests(bool value) { gKeepOldFilesByLink = value; }

void SetNoPlacingRenameForTests(bool value) {
    gNoPlacingRename = value;
    std::lock_guard<std::mutex> g(gInPlaceLock);
    gInPlaceFolder.clear();
}

int CreateTemporaryBeside(const std::string& resolvedTarget, std::string& tempName, const struct stat* guarded) {
    return OpenTemporaryBeside(resolvedTarget, tempName, guarded);
}

void RemoveLeftoverTemporaries(const std::string& resolvedTarget) {
    if (!resolvedTarget.empty()) RemoveLeftoversBeside(resolvedTarget, {}, 0);
}

void SetFileSwitchStepHookForTests(TFileSwitchStepHook hook) {
    std::lock_guard<std::mutex> g(gHookLock);
    gStepHook = std::move(hook);
}

std::string ChangeRecordName(const std::string& resolvedTarget) { return RecordNameOf(resolvedTarget); }

void RegisterChangeKind(std::string_view kind, TChangeSettler settle) {
    std::lock_guard<std::mutex> g(Kinds().lock);
    for (auto& [k, s] : Kinds().settlers)
        if (k == kind) {
            s = std::move(settle);
            return;
        }
    Kinds().settlers.emplace_back(std::string(kind), std::move(settle));
}

namespace {

// Runs `write` on the new file fd (at `path`) of the record `recordName` and flushes it; on
// failure the file is removed and closed, false with the last error.
bool FillRecord(int fd, const std::string& path, const std::string& recordName,
                const std::function<bool(int fd)>& write, bool flush) {
    auto abandon = [&](int e) {
        ::unlink(path.c_str());
        ::close(fd);
        return Fail(e ? e : EIO, recordName);
    };
    errno = 0;
    bool ok = false;
    try {
        ok = write(fd);
    } catch (...) {
        abandon(EIO);
        throw;
    }
    if (!ok) return abandon(errno);
    if (flush && !SyncFd(fd)) return abandon(errno);
    return true;
}

// WriteChangeRecord where no name can be given without replacing: the record is made under its
// name exclusively, held while `write` fills it (HoldWhileWritten), and flushed.
bool WriteChangeRecordInPlace(const std::string& recordName, const struct stat& guarded,
                              const std::function<bool(int fd)>& write, bool flush) {
    const int fd = CreateSideFile(recordName, &guarded);
    if (fd < 0) {
        if (errno != EEXIST) return Fail(errno, recordName);
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    if (!Step("record made in place", 0)) {
        const int e = errno;
        ::unlink(recordName.c_str());
        ::close(fd);
        return Fail(e, recordName);
    }
    HoldWhileWritten(fd);
    if (!FillRecord(fd, recordName, recordName, write, flush)) return false;  // ours, held since made
    ::close(fd);
    if (flush) SyncFolder(DirOf(recordName));
    return true;
}

}  // namespace

bool WriteChangeRecord(const std::string& recordName, int guardedFd, const std::function<bool(int fd)>& write,
                       bool flush) {
    struct stat guarded {};
    if (::fstat(guardedFd, &guarded) != 0) return Fail(errno, recordName);
    const std::string folder = DirOf(recordName);
    if (KnownInPlaceFolder(folder)) return WriteChangeRecordInPlace(recordName, guarded, write, flush);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = HiddenNameBeside(recordName, "tmp");
        fd = CreateSideFile(temp, &guarded);
        if (fd < 0 && errno != EEXIST) return Fail(errno, recordName);
    }
    if (fd < 0) return Fail(EEXIST, recordName);
    ::flock(fd, LOCK_EX);  // not taken for a leftover while it is written
    if (!FillRecord(fd, temp, recordName, write, flush)) return false;
    if (RenameNoReplace(temp, recordName) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        ::close(fd);
        if (e == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        if (e != EOPNOTSUPP) return Fail(e, recordName);
        // `write` runs again on the record made in place (its caller lets go of what it held of
        // the temporary file); later records of this folder are made so at once.
        NoteInPlaceFolder(folder);
        return WriteChangeRecordInPlace(recordName, guarded, write, flush);
    }
    ::close(fd);
    if (flush) SyncFolder(folder);
    return true;
}

bool SetChangeRecordAside(const std::string& recordName) {
    // A record made in place is held by its writer until it is whole: it is no ended writer's.
    const int held = ::open(recordName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (held < 0) return Fail(errno, recordName);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeHeld{held};
    if (::flock(held, LOCK_SH | LOCK_NB) != 0) return Fail(EBUSY, recordName);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string aside = HiddenNameBeside(recordName, "aside");
        int r = RenameNoReplace(recordName, aside);
        if (r != 0 && errno == EOPNOTSUPP) {
            // No way to give a name without replacing: a random name nobody has taken.
            struct stat st {};
            if (::lstat(aside.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                r = ::rename(recordName.c_str(), aside.c_str());
            }
        }
        if (r == 0) {
            SyncFolder(DirOf(recordName));
            return true;
        }
        if (errno != EEXIST) return Fail(errno, recordName);
    }
    return Fail(EEXIST, recordName);
}

bool FinishFileSwitch(const std::string& path) {
    const std::string target = ResolveTarget(path);
    return target.empty() || SettleResolved(target);
}

bool ReplaceFilesTogether(const std::vector<TFileReplacement>& files, std::string* failedTarget) {
    if (files.empty()) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    TSwitchRecord record;
    auto& steps = record.steps;
    steps.resize(files.size());
    size_t failedAt = files.size();
    uint32_t error = ERROR_SUCCESS;
    auto fail = [&](size_t i) {
        if (failedAt != files.size()) return;
        failedAt = i;
        error = GetLastError();
        if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
    };
    auto failed = [&] { return failedAt != files.size(); };
    auto report = [&] {
        if (failedTarget) *failedTarget = files[failedAt].Target;
        SetLastError(error);
        return false;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        steps[i].fresh = ResolvePath(files[i].NewFile);
        steps[i].target = ResolveTarget(files[i].Target);
        if (steps[i].fresh.empty() || steps[i].target.empty()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            fail(i);
        }
    }
    // An earlier switch of these files that was cut off is settled first.
    std::vector<std::string> freshInUse;
    for (const auto& s : steps) freshInUse.push_back(s.fresh);
    tFreshInUse = &freshInUse;
    for (size_t i = 0; i < steps.size() && !failed(); ++i)
        if (!SettleResolved(steps[i].target)) fail(i);
    tFreshInUse = nullptr;

    // The new files take the old ones' permissions and are flushed; refusals come before any change.
    // What each record guards: its target as it is, else the new file that takes its name.
    std::vector<struct stat> guards(steps.size());
    for (size_t i = 0; i < steps.size() && !failed(); ++i) {
        TSwitchStep& s = steps[i];
        struct stat old {}, fresh {};
        s.existed = ::lstat(s.target.c_str(), &old) == 0;
        if (s.existed && (S_ISDIR(old.st_mode) || (old.st_mode & S_IWUSR) == 0)) {
            SetLastError(ERROR_ACCESS_DENIED);
            fail(i);
            break;
        }
        const int fd = ::open(s.fresh.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Fail(errno, s.fresh);
            fail(i);
            break;
        }
        if (s.existed)
            KeepGroupAndMode(fd, old);
        else
            GiveFolderTeamRights(fd, DirOf(s.target));
        const bool synced = SyncFd(fd) && ::fstat(fd, &fresh) == 0 && ContentSum(fd, s.sum);
        const int e = errno;
        ::close(fd);
        if (!synced) {
            Fail(e, s.fresh);
            fail(i);
            break;
        }
        s.size = fresh.st_size;
        guards[i] = s.existed ? old : fresh;
        if (s.existed) {
            struct stat taken {};
            do s.kept = HiddenNameBeside(s.target, "old");
            while (::lstat(s.kept.c_str(), &taken) == 0);
        }
    }
    auto removeNewFiles = [&] {
        for (const auto& s : steps)
            if (!s.fresh.empty()) ::unlink(s.fresh.c_str());
    };
    if (failed()) {
        removeNewFiles();
        return report();
    }

    // The record goes beside every target before the first rename.
    const auto names = RecordNames(record);
    // Each record names the files as seen from its own folder.
    std::vector<std::string> bytes;
    for (const auto& name : names) bytes.push_back(EncodeRecord(record, DirOf(name)));
    int recordFd = -1;
    std::vector<size_t> placed;  // only these are ours to remove again
    for (size_t k = names.size(); k-- > 0 && !failed();) {  // the primary first, so it is locked throughout
        size_t guard = 0;
        while (guard + 1 < steps.size() && RecordNameOf(steps[guard].target) != names[k]) ++guard;
        const int fd = Step("record", names.size() - 1 - k) ? PlaceRecord(names[k], bytes[k], guards[guard]) : -1;
        if (fd < 0) {
            if (errno == EEXIST) {
                // Another change's record came after the settling above: it stays, and so do the files.
                errno = EBUSY;
            }
            Fail(errno, names[k]);
            fail(0);
            break;
        }
        placed.push_back(k);
        if (k + 1 == names.size()) {
            recordFd = fd;
        } else {
            ::close(fd);
        }
    }
    if (failed()) {
        // Removed while the primary is held, so that nobody settles a switch that never began; a
        // record placed here is removed only while it still is the one written here.
        for (size_t k = placed.size(); k-- > 0;) {
            std::string now;
            const size_t at = placed[k];
            if (ReadWhole(names[at], now) && now == bytes[at]) ::unlink(names[at].c_str());
        }
        if (recordFd >= 0) ::close(recordFd);
        removeNewFiles();
        return report();
    }
    SyncFolders(record);

    for (size_t i = 0; i < steps.size() && !failed(); ++i) {
        const TSwitchStep& s = steps[i];
        if (s.existed && !Step("keep", i)) {
            Fail(errno, s.target);
            fail(i);
        } else if (s.existed && !KeepOldFile(s)) {
            fail(i);
        } else if (!Step("move", i)) {
            Fail(errno, s.target);
            fail(i);
        } else if (!MoveFile(s.fresh, s.target, true)) {
            fail(i);
        }
    }
    if (!failed()) {
        SyncFolders(record);
        if (DropKeptFiles(record)) RemoveRecords(record);  // what is left to clean, the next settling cleans
        ::close(recordFd);
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    // Back: the way is written first; should that fail, the old files go back all the same.
    SetWay(recordFd, record, kBack);
    if (RollBack(record)) RemoveRecords(record);
    ::close(recordFd);
    return report();
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(FileHandle)>& write,
                         const TAtomicWriteOptions& options) {
    std::string target = ResolvePath(path);
    if (target.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    struct stat lst {};
    bool exists = ::lstat(target.c_str(), &lst) == 0;
    if (exists && S_ISLNK(lst.st_mode)) {
        // Replace the file the link points to, not the link.
        char buf[PATH_MAX];
        if (::realpath(target.c_str(), buf)) target = buf;
        exists = ::lstat(target.c_str(), &lst) == 0;
    }
    FileHandle guard = INVALID_HANDLE_VALUE;
    if (exists) {
        if (options.FailIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        // Opening the old file with the writer's rights and share mode keeps the rules of an
        // in-place rewrite: read-only files, folders and files in use by others are refused.
        if (options.GuardTarget) {
            guard = CreateFile(target, GENERIC_READ | GENERIC_WRITE, options.ShareMode, OPEN_EXISTING);
            if (guard == INVALID_HANDLE_VALUE) return false;
        }
    }
    auto release = [&] {
        if (guard != INVALID_HANDLE_VALUE) ::close(guard);
        guard = INVALID_HANDLE_VALUE;
    };

    std::string temp;
    int fd = OpenTemporaryBeside(target, temp, exists ? &lst : options.NewFileLike);
    if (fd < 0) {
        int e = errno;
        release();
        // A name the file system refuses is told as such (the temporary carries the target's name).
        SetLastError(ErrorFromCreateErrno(e, target));
        return false;
    }
    // A second handle holds the temporary file's lock until it has been renamed: its close does not
    // end the lock as the writing handle's close would (see kLeftoverAge).
    int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    auto unlock = [&] {
        if (lockFd >= 0) ::close(lockFd);
        lockFd = -1;
    };
    // A new file without NewFileLike already has a team folder's rights from the maker.
    if (exists) KeepGroupAndMode(fd, lst);
    auto abandon = [&](uint32_t code) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        unlock();
        release();
        SetLastError(code ? code : ERROR_WRITE_FAULT);
        return false;
    };

    SetLastError(ERROR_SUCCESS);
    bool ok = false;
    try {
        ok = write(fd);
    } catch (...) {
        abandon(GetLastError());
        throw;
    }
    if (!ok) return abandon(GetLastError());
    if (::fsync(fd) != 0) return abandon(ErrorFromErrno(errno));
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return abandon(ErrorFromErrno(errno));
    if (options.BeforeRename) {
        SetLastError(ERROR_SUCCESS);
        if (!options.BeforeRename(temp)) return abandon(GetLastError());
    }
    const int r = options.FailIfExists ? PlaceWithoutReplacing(temp, target) : ::rename(temp.c_str(), target.c_str());
    if (r != 0) {
        const uint32_t code = errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromCreateErrno(errno, target);
        if (options.AfterRename) options.AfterRename(false);
        return abandon(code);
    }
    if (options.AfterRename) options.AfterRename(true);
    unlock();
    release();
    SyncFolder(DirOf(target));
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, const TAtomicWriteOptions& options) {
    return WriteFileAtomically(
        path,
        [&](FileHandle h) {
            size_t done = 0;
            while (done < bytes.size()) {
                uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
                uint32_t n = 0;
                if (!WriteFile(h, bytes.data() + done, chunk, n)) return false;
                done += n;
            }
            return true;
        },
        options);
}

}  // namespace quor::os
