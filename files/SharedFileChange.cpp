#include "files/SharedFileChange.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/WriterLock.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

namespace quor {

std::function<void(const std::string&)> SharedFileWrittenHookForTests;

namespace {

constexpr int kPlacingAttempts = 64;
constexpr uint32_t kInvalidData = 13;  // ERROR_INVALID_DATA: the change declined the content
// Rounds a change goes on finding its locked file replaced by others before it gives up (each one
// another program's save, so only a file that keeps changing without end reaches it).
constexpr int kReplacedRounds = 10000;
constexpr long kFuseMagic = 0x65735546;

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

uint32_t Fail(int err, const std::string& path = {}) {
    return os::ErrorFromErrno(err ? err : EIO, path);
}


// Reads a small file by name: 0, else errno.
int ReadSmall(const std::string& path, std::string& text, struct stat* st = nullptr) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
        ::close(fd);
        return EACCES;
    }
    if (st) *st = own;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > 4096) break;
    }
    ::close(fd);
    return 0;
}

// The writer lock of a shared file: the file itself, locked exclusively (flock) by one writer at a
// time, other processes and other opens of this one alike, on an open that reads only, so that
// readers and backup copies are never kept waiting. It counts only while the file's name still
// leads to the file it was taken on: a writer that replaced the file meanwhile has made it stale,
// and the new file is locked again. Where a share hides flock, the lock's file beside it holds
// (TWriterLock): it is taken first and kept until the change is done.
struct TLockedFile {
    os::FileHandle handle = os::INVALID_HANDLE_VALUE;
    TWriterLock writer;
    explicit TLockedFile(const std::string& resolved) : writer(resolved) {}
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;
    ~TLockedFile() { Release(); }
    void Release() {
        if (handle != os::INVALID_HANDLE_VALUE) os::CloseHandle(std::exchange(handle, os::INVALID_HANDLE_VALUE));
    }
};

// errno ENOENT when the name leads nowhere now.
bool SameFileNow(os::FileHandle h, const std::string& resolved) {
    struct stat held {}, named {};
    if (::stat(resolved.c_str(), &named) != 0) return false;
    errno = 0;
    return ::fstat(h, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A share's mount (FUSE) answers fstat for the file the name leads to now, not for the file an
// older handle holds: a handle opened before another workstation replaced the file goes on reading
// the old one, and the name check above cannot tell. There the held file is checked by its lock
// and its content.
bool OnShareMount(os::FileHandle h) {
    struct statfs sf {};
    return ::fstatfs(h, &sf) == 0 && sf.f_type == kFuseMagic;
}

int OpenByName(const std::string& resolved) {
    return ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Whether the name leads to a file nobody holds the writer lock of: then it is not the file this
// writer locked (replaced meanwhile).
bool NameLeadsToUnlockedFile(const std::string& resolved) {
    const int fd = OpenByName(resolved);
    if (fd < 0) return false;
    const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return unlocked;
}

// Whether the file the name leads to now holds the bytes read through the locked handle.
bool NameHolds(const std::string& resolved, const std::string& bytes) {
    const int fd = OpenByName(resolved);
    if (fd < 0) return false;
    struct statx fresh {};
    ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh);
    std::string now;
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        now.append(buf, static_cast<size_t>(n));
        if (now.size() > bytes.size()) break;
    }
    ::close(fd);
    return ok && now == bytes;
}

// Opens and locks the file as it is now, waiting as the network-tolerant operations do for another
// writer or a conflicting open: 0, ERROR_FILE_NOT_FOUND when there is none, else the error that
// ended the wait.
uint32_t LockFileNow(const std::string& resolved, TLockedFile& locked) {
    if (const uint32_t e = locked.writer.Take()) return e;
    tNetDialogTriggeringTask runner;
    runner.SetFileNameToBeShownInDlg(resolved);
    runner.SetOnDoTaskEvent([&]() -> uint32_t {
        locked.Release();
        const os::FileHandle h = os::CreateFile(resolved, os::GENERIC_READ, os::FILE_SHARE_ALL, os::OPEN_EXISTING);
        if (h == os::INVALID_HANDLE_VALUE) {
            const uint32_t code = os::GetLastError() ? os::GetLastError() : os::ERROR_READ_FAULT;
            if (code != os::ERROR_SHARING_VIOLATION && code != os::ERROR_LOCK_VIOLATION) runner.SetAbortLoop(true);
            return code;
        }
        locked.handle = h;
        if (::flock(h, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) return os::ERROR_LOCK_VIOLATION;
            runner.SetAbortLoop(true);
            return Fail(errno, resolved);
        }
        // Replaced by another writer while this one waited: its file is the one to change; removed:
        // there is none.
        if (SameFileNow(h, resolved)) {
            if (OnShareMount(h) && NameLeadsToUnlockedFile(resolved)) return os::ERROR_LOCK_VIOLATION;
            return 0u;
        }
        if (errno == ENOENT) {
            runner.SetAbortLoop(true);
            return os::ERROR_FILE_NOT_FOUND;
        }
        return os::ERROR_LOCK_VIOLATION;
    });
    runner.SetOnErrorEvent([] { return std::make_exception_ptr(ETimeOutError("Timeout while trying to do task.")); });
    try {
        runner.Execute();
    } catch (const ETimeOutError&) {
    }
    const auto code = static_cast<uint32_t>(runner.ErrorOfLastRun());
    if (code != 0) locked.Release();
    if (code != 0 && code != os::ERROR_FILE_NOT_FOUND) locked.writer.Release();
    return code;
}

bool ReadLocked(os::FileHandle h, std::string& bytes) {
    bytes.clear();
    // A share's mount may hold the size of the file the name led to before (a file replaced by
    // rename on another workstation): asked afresh, reads end where this file ends.
    struct statx fresh {};
    ::statx(h, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh);
    if (!os::SetFilePointerEx(h, 0, nullptr, SEEK_SET)) return false;
    char buf[1 << 16];
    for (;;) {
        uint32_t n = 0;
        if (!os::ReadFile(h, buf, sizeof buf, n)) return false;
        if (n == 0) return true;
        bytes.append(buf, n);
    }
}

// fstat asked of the file system itself (a share's mount answers what it cached otherwise).
bool FreshStat(const struct statx& sx, struct stat& st) {
    st = {};
    st.st_mode = sx.stx_mode;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_nlink = sx.stx_nlink;
    st.st_ino = sx.stx_ino;
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    return true;
}

bool FreshStat(int fd, struct stat& st) {
    struct statx sx {};
    return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) == 0 && FreshStat(sx, st);
}

bool FreshStatByName(const std::string& path, struct stat& st) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) return false;
    return FreshStat(sx, st);
}

// Copies the file into the side file `to` (made exclusively with the file's group and mode, its
// modification time kept), flushed; on failure nothing stands under `to`. Opened below the share
// emulation: the writer replacing the file holds it open itself.
uint32_t CopyInto(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return Fail(errno, from);
    // Asked afresh: a share's mount may hold the size of the file the name led to before (replaced
    // by another workstation), and a copy read up to that size would be cut.
    struct stat st {};
    if (!FreshStat(in, st)) {
        const int e = errno;
        ::close(in);
        return Fail(e, from);
    }
    int out = os::CreateSideFile(to, &st, O_WRONLY);
    // One a killed writer left before it recorded its turn (the caller holds the writer lock).
    if (out < 0 && errno == EEXIST && ::unlink(to.c_str()) == 0) out = os::CreateSideFile(to, &st, O_WRONLY);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return Fail(e, to);
    }
    int err = 0;
    off_t copied = 0;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        copied += n;
        for (ssize_t at = 0; at < n;) {
            const ssize_t k = os::WriteSome(out, buf + at, static_cast<size_t>(n - at));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                err = k < 0 ? errno : ENOSPC;
                break;
            }
            at += k;
        }
        if (err) break;
    }
    // A copy shorter or longer than the file is no generation of it.
    if (!err && copied != st.st_size) err = EIO;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!err) ::futimens(out, times);
    if (!err && ::fdatasync(out) != 0) err = errno;
    if (!err && ReadOnlyBackupCopies) ::fchmod(out, st.st_mode & 07555);
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    if (err) {
        ::unlink(to.c_str());
        return Fail(err, to);
    }
    return 0;
}

// ---- turning the generations with the new file ---------------------------------------------
// A turn moves every generation one place and the new file takes the name; a kill may end it at
// any step. Before the first move a record beside the file (".<name>.generations") names the
// generations and the new file's temporary. Every generation is then moved to a hidden name of its
// own (".<generation>.turning"), and placed one further only once all are there, the newest copy
// (".<newest>.turn") first. So the next writer tells from that copy where a cut turn stood: while
// it stands nothing is placed, and every generation goes back (the new file with it); once it is
// placed, the rest is placed and the new file takes the name. The oldest goes last.

constexpr char kTurnMagic[] = "QGEN1";

struct TTurn {
    std::string file, record, copy, temp;  // temp: the new file's temporary, empty where none
    std::vector<std::string> generations, held;
    std::vector<bool> placed;  // held[i] placed as generation i + 1 (this run)
};

std::string RecordOfTurn(const std::string& resolved) {
    return FolderOf(resolved) + "/" + os::HiddenSideName(resolved, ".generations");
}

// Names beside the file are kept relative to its folder, so a copy of the folder settles alike.
std::string NameIn(const std::string& folder, const std::string& path) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos
               ? path.substr(prefix.size())
               : path;
}

std::string PathIn(const std::string& folder, const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    return (folder == "/" ? folder : folder + "/") + name;
}

TTurn TurnOf(const std::string& resolved, const std::vector<std::string>& generations, const std::string& temp) {
    TTurn t;
    t.file = resolved;
    t.record = RecordOfTurn(resolved);
    t.temp = temp;
    t.generations = generations;
    for (const auto& g : generations) t.held.push_back(FolderOf(g) + "/" + os::HiddenSideName(g, ".turning"));
    t.placed.assign(generations.size(), false);
    if (!generations.empty()) t.copy = FolderOf(generations[0]) + "/" + os::HiddenSideName(generations[0], ".turn");
    return t;
}

std::string TurnText(const TTurn& t) {
    const std::string folder = FolderOf(t.file);
    std::string body = std::string(kTurnMagic) + "\n" + NameIn(folder, t.temp) + "\n" +
                       std::to_string(t.generations.size()) + "\n";
    for (const auto& g : t.generations) body += NameIn(folder, g) + "\n";
    return body + SideRecordChecksum(body) + "\n";
}

bool ParseTurn(const std::string& resolved, const std::string& text, TTurn& t) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const auto nl = text.find('\n', at);
        if (nl == std::string::npos) return false;
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.size() < 4 || lines[0] != kTurnMagic) return false;
    if (SideRecordChecksum(std::string_view(text).substr(0, text.size() - lines.back().size() - 1)) != lines.back()) return false;
    const size_t n = static_cast<size_t>(std::strtoul(lines[2].c_str(), nullptr, 10));
    if (n == 0 || lines.size() != 4 + n) return false;
    const std::string folder = FolderOf(resolved);
    std::vector<std::string> generations;
    for (size_t i = 0; i < n; ++i) generations.push_back(PathIn(folder, lines[3 + i]));
    t = TurnOf(resolved, generations, PathIn(folder, lines[1]));
    return true;
}

bool Stands(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// 0 or errno; a rename whose source is gone counts as done.
int Move(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

// A turn nothing of which is placed yet: every generation back under its name; the copy goes, and
// the new file where `withTemp` (a cut run's).
int TurnBack(const TTurn& t, bool withTemp) {
    for (size_t i = 0; i < t.generations.size(); ++i)
        if (Stands(t.held[i]))
            if (const int e = Move(t.held[i], t.generations[i])) return e;
    ::unlink(t.copy.c_str());
    if (withTemp && !t.temp.empty()) ::unlink(t.temp.c_str());
    return 0;
}

// A turn whose copy is placed: the rest placed, the new file given the name, the oldest dropped.
int TurnForward(const TTurn& t) {
    for (size_t i = 0; i + 1 < t.generations.size(); ++i)
        if (Stands(t.held[i]))
            if (const int e = Move(t.held[i], t.generations[i + 1])) return e;
    if (!t.temp.empty() && Stands(t.temp)) {
        // A link has the file it points to replaced, as the write would have.
        std::string target = t.file;
        struct stat st {};
        char real[PATH_MAX];
        if (::lstat(t.file.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(t.file.c_str(), real)) target = real;
        if (const int e = Move(t.temp, target)) return e;
    }
    ::unlink(t.held.back().c_str());
    return 0;
}

enum class TSettled { Nothing, Settled, Failed };

// Settles a turn a killed writer left beside the resolved file (for the writer lock's holder).
TSettled SettleTurn(const std::string& resolved, uint32_t& error) {
    const std::string record = RecordOfTurn(resolved);
    std::string text;
    const int err = ReadSmall(record, text);
    if (err == ENOENT || err == ENOTDIR) return TSettled::Nothing;
    if (err) {
        error = Fail(err, resolved);
        return TSettled::Failed;
    }
    TTurn t;
    // A record cut short: its writer moved nothing before it stood whole.
    if (ParseTurn(resolved, text, t)) {
        if (const int e = Stands(t.copy) ? TurnBack(t, true) : TurnForward(t)) {
            error = Fail(e, resolved);
            return TSettled::Failed;
        }
    }
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
        error = Fail(errno, resolved);
        return TSettled::Failed;
    }
    return TSettled::Settled;
}

// A turn a killed writer left can stand only where its lock was left too (or the lock could not
// be made: a read-only medium, where nothing is written).
bool NeedsSettling(const TLockedFile& locked) { return locked.writer.ClearedLeft() || !locked.writer.Held(); }

// Undoes the placing of a turn of this run (its new file did not take the name), then the moves.
int UndoTurn(TTurn& t) {
    for (size_t i = t.generations.size() - 1; i-- > 0;)
        if (t.placed[i])
            if (const int e = Move(t.generations[i + 1], t.held[i])) return e;
    if (const int e = Move(t.generations[0], t.copy)) return e;
    if (const int e = TurnBack(t, false)) return e;
    ::unlink(t.record.c_str());
    return 0;
}

// Turns the generations of the resolved file (there now) up to the new file's rename: made
// whole, recorded, every generation moved aside and placed one further. `temp` is the new file's
// temporary (empty: the generations alone turn). False with Error: nothing changed, or (where
// even undoing failed) the record left for the next writer.
bool StartTurn(const std::string& resolved, const std::vector<std::string>& generations, const std::string& temp,
               TTurn& t, uint32_t& Error, bool settled = false) {
    struct stat st {};
    if (!FreshStatByName(resolved, st)) {
        Error = Fail(errno, resolved);
        return false;
    }
    // Each generation under the name it has now, whatever its case.
    std::vector<std::string> names;
    for (const auto& g : generations) names.push_back(os::ResolvePath(g));
    t = TurnOf(resolved, names, temp);
    // The newest is made first: until it stands whole, nothing has moved. It is a copy (its time
    // kept), never a second name of the file, which a caller may go on to rewrite in place. A file
    // unchanged since its newest generation (the same time and size) is not copied again: that
    // generation stays the newest, its copy moving on.
    std::string source = resolved;
    struct stat newest {};
    if (FreshStatByName(names[0], newest) && S_ISREG(newest.st_mode) && newest.st_size == st.st_size &&
        newest.st_mtim.tv_sec == st.st_mtim.tv_sec && newest.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
        source = names[0];
    if ((Error = CopyInto(source, t.copy)) != 0) return false;
    // The record, whole, before the first move.
    {
        const std::string text = TurnText(t);
        const int fd = os::CreateSideFile(t.record, &st, O_WRONLY);
        // A turn a killed writer left whose lock was lost (removed by a user): settled, then this
        // one starts again.
        if (fd < 0 && errno == EEXIST && !settled) {
            ::unlink(t.copy.c_str());
            if (SettleTurn(resolved, Error) == TSettled::Failed) return false;
            return StartTurn(resolved, generations, temp, t, Error, true);
        }
        int err = fd < 0 ? errno : 0;
        for (size_t at = 0; !err && at < text.size();) {
            const ssize_t n = os::WriteSome(fd, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) err = n < 0 ? errno : ENOSPC;
            else at += static_cast<size_t>(n);
        }
        if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
        if (err) {
            if (fd >= 0) ::unlink(t.record.c_str());
            ::unlink(t.copy.c_str());
            Error = Fail(err, resolved);
            return false;
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (const int e = Move(names[i], t.held[i])) {
            Error = Fail(e, names[i]);
            if (TurnBack(t, false) == 0) ::unlink(t.record.c_str());
            return false;
        }
    }
    int e = Move(t.copy, names[0]);
    for (size_t i = 0; !e && i + 1 < names.size(); ++i) {
        // A generation that was not there has nothing to place (Move: a gone source is done).
        e = Move(t.held[i], names[i + 1]);
        t.placed[i] = e == 0;
    }
    if (e) {
        Error = Fail(e, resolved);
        UndoTurn(t);
        return false;
    }
    return true;
}

// The new file has the name: the oldest generation and the record go.
void FinishTurn(const TTurn& t) {
    ::unlink(t.held.back().c_str());
    ::unlink(t.record.c_str());
}

bool WriteLocked(const std::string& resolved, const std::string& bytes, const TSharedFileWrite& how, bool exists,
                 const TLockedFile& locked, bool& placedOver, uint32_t& error) {
    placedOver = false;
    const std::vector<std::string> generations =
        exists && how.Generations ? how.Generations(resolved) : std::vector<std::string>{};
    auto write = [&](os::FileHandle h) -> bool {
        if (!FileWriteAll(h, bytes)) return false;
        if (how.Written) how.Written(resolved);
        if (SharedFileWrittenHookForTests) SharedFileWrittenHookForTests(resolved);
        return true;
    };
    TTurn turn;
    bool turning = false;
    // The new content is whole and on the disk: the lock is checked once more, then the
    // generations turn up to the rename, which completes them.
    auto before = [&](const std::string& temp) -> bool {
        if (const uint32_t unsure = locked.writer.CheckHeld()) {
            os::SetLastError(unsure);
            return false;
        }
        if (generations.empty()) return true;
        uint32_t e = 0;
        if (!StartTurn(resolved, generations, temp, turn, e)) {
            os::SetLastError(e);
            return false;
        }
        turning = true;
        return true;
    };
    auto after = [&](bool renamed) {
        if (!std::exchange(turning, false)) return;
        if (renamed) FinishTurn(turn);
        else UndoTurn(turn);
    };
    if (exists) return ReplaceFileNet(resolved, write, before, after, error);
    // Two programs making the file at once: exactly one places it, the other changes it then.
    os::TAtomicWriteOptions options;
    options.ShareMode = os::FILE_SHARE_ALL;
    options.FailIfExists = true;
    options.BeforeRename = before;
    if (os::WriteFileAtomically(resolved, write, options)) {
        error = 0;
        return true;
    }
    error = os::GetLastError() ? os::GetLastError() : os::ERROR_WRITE_FAULT;
    placedOver = error == os::ERROR_FILE_EXISTS;
    return false;
}

}  // namespace

std::vector<std::string> StandardBackupGenerations(const std::string& ResolvedFile) {
    return {ResolvedFile + ".bak", ResolvedFile + ".bk1", ResolvedFile + ".bk2"};
}

bool TurnBackupGenerations(const std::string& ResolvedFile, const std::vector<std::string>& Generations,
                           uint32_t& Error) {
    Error = 0;
    if (Generations.empty()) return true;
    if (SettleTurn(ResolvedFile, Error) == TSettled::Failed) return false;
    struct stat st {};
    if (::stat(ResolvedFile.c_str(), &st) != 0) return true;  // no file: nothing to keep
    TTurn turn;
    if (!StartTurn(ResolvedFile, Generations, {}, turn, Error)) return false;
    FinishTurn(turn);
    return true;
}

bool WriteWholeSharedFile(const std::string& FileName, const std::string& Bytes, const TSharedFileWrite& How,
                          uint32_t& Error) {
    for (int attempt = 0;; ++attempt) {
        const std::string resolved = os::ResolvePath(FileName);
        TLockedFile locked(resolved);
        const uint32_t opened = LockFileNow(resolved, locked);
        if (opened != 0 && opened != os::ERROR_FILE_NOT_FOUND) {
            Error = opened;
            return false;
        }
        // What a killed writer left is settled by the writer that clears its lock (a writer that
        // could not settle it leaves its lock for the next).
        const TSettled settled = NeedsSettling(locked) ? SettleTurn(resolved, Error) : TSettled::Nothing;
        if (settled == TSettled::Failed) {
            locked.writer.Leave();
            return false;
        }
        if (settled == TSettled::Settled) {
            --attempt;
            continue;  // the file as the settled turn left it is locked again
        }
        bool placedOver = false;
        if (WriteLocked(resolved, Bytes, How, opened == 0, locked, placedOver, Error)) return true;
        // Else another program made the file meanwhile: it is replaced (the bound only ends a file
        // that keeps vanishing and reappearing).
        if (!placedOver || attempt == kPlacingAttempts) return false;
    }
}

bool ChangeSharedFile(const std::string& FileName, const TSharedFileChange& Change, const TSharedFileWrite& How,
                      uint32_t& Error) {
    for (int attempt = 0, replaced = 0;; ++attempt) {
        const std::string resolved = os::ResolvePath(FileName);
        TLockedFile locked(resolved);
        const uint32_t opened = LockFileNow(resolved, locked);
        const bool exists = opened == 0;
        if (!exists && opened != os::ERROR_FILE_NOT_FOUND) {
            Error = opened;
            return false;
        }
        // A turn of the generations a killed writer left is settled before the file is read.
        const TSettled settled = NeedsSettling(locked) ? SettleTurn(resolved, Error) : TSettled::Nothing;
        if (settled == TSettled::Failed) {
            locked.writer.Leave();
            return false;
        }
        if (settled == TSettled::Settled) {
            --attempt;
            continue;
        }
        std::string now, next;
        if (exists && !ReadLocked(locked.handle, now)) {
            Error = os::GetLastError() ? os::GetLastError() : os::ERROR_READ_FAULT;
            return false;
        }
        // Read through a handle to a file another workstation has replaced since: its save would
        // be undone. The file as it is now is locked and read again.
        if (exists && OnShareMount(locked.handle) && !NameHolds(resolved, now)) {
            if (++replaced == kReplacedRounds) {
                Error = os::ERROR_LOCK_VIOLATION;
                return false;
            }
            --attempt;
            continue;
        }
        os::SetLastError(0);
        if (!Change(exists, now, next)) {
            Error = os::GetLastError() ? os::GetLastError() : kInvalidData;
            return false;
        }
        bool placedOver = false;
        if (WriteLocked(resolved, next, How, exists, locked, placedOver, Error)) return true;
        // Else another program made the file meanwhile: that one is changed.
        if (!placedOver || attempt == kPlacingAttempts) return false;
    }
}

}  // namespace quor
