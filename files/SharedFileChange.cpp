#include "files/SharedFileChange.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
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

// The writer lock of a shared file: the file itself, locked exclusively (flock) by one writer at a
// time, other processes and other opens of this one alike, on an open that reads only, so that
// readers and backup copies are never kept waiting. It counts only while the file's name still
// leads to the file it was taken on: a writer that replaced the file meanwhile has made it stale,
// and the new file is locked again.
struct TLockedFile {
    os::FileHandle handle = os::INVALID_HANDLE_VALUE;
    TLockedFile() = default;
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

// Copies the file into the side file `to` (made exclusively with the file's group and mode, its
// modification time kept), flushed; on failure nothing stands under `to`. Opened below the share
// emulation: the writer replacing the file holds it open itself.
uint32_t CopyInto(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return Fail(errno, from);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int e = errno;
        ::close(in);
        return Fail(e, from);
    }
    const int out = os::CreateSideFile(to, &st, O_WRONLY);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return Fail(e, to);
    }
    int err = 0;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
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

bool WriteLocked(const std::string& resolved, const std::string& bytes, const TSharedFileWrite& how, bool exists,
                 bool& placedOver, uint32_t& error) {
    placedOver = false;
    const std::vector<std::string> generations =
        exists && how.Generations ? how.Generations(resolved) : std::vector<std::string>{};
    bool turned = false;
    auto write = [&](os::FileHandle h) -> bool {
        if (!FileWriteAll(h, bytes)) return false;
        if (how.Written) how.Written(resolved);
        if (SharedFileWrittenHookForTests) SharedFileWrittenHookForTests(resolved);
        if (generations.empty() || turned) return true;
        // The new content is on the disk before any generation moves.
        if (::fdatasync(h) != 0) {
            os::SetLastErrorFromErrno(errno, resolved);
            return false;
        }
        uint32_t e = 0;
        if (!TurnBackupGenerations(resolved, generations, e)) {
            os::SetLastError(e);
            return false;
        }
        turned = true;
        return true;
    };
    if (exists) return ReplaceFileNet(resolved, write, error);
    // Two programs making the file at once: exactly one places it, the other changes it then.
    os::TAtomicWriteOptions options;
    options.ShareMode = os::FILE_SHARE_ALL;
    options.FailIfExists = true;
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
    struct stat st {};
    if (::stat(ResolvedFile.c_str(), &st) != 0) return true;  // no file: nothing to keep
    // Each generation under the name it has now, whatever its case.
    std::vector<std::string> names;
    for (const auto& g : Generations) names.push_back(os::ResolvePath(g));
    // The newest is made first, under a name of this mechanism's own: until it stands whole,
    // nothing has moved. It is a copy (its time kept), never a second name of the file, which a
    // caller may go on to rewrite in place. A file unchanged since its newest generation (the same
    // time and size) is not copied again: that generation stays the newest, its copy moving on.
    std::string source = ResolvedFile;
    struct stat newest {};
    if (::stat(names[0].c_str(), &newest) == 0 && S_ISREG(newest.st_mode) && newest.st_size == st.st_size &&
        os::FileAge(names[0]) == os::FileAge(ResolvedFile))
        source = names[0];
    const std::string side = FolderOf(names[0]) + "/" + os::HiddenSideName(names[0], ".turn");
    ::unlink(side.c_str());  // a killed writer's (the caller holds the writer lock)
    if ((Error = CopyInto(source, side)) != 0) return false;
    for (size_t i = names.size() - 1; i >= 1; --i) {
        if (::rename(names[i - 1].c_str(), names[i].c_str()) != 0 && errno != ENOENT) {
            Error = Fail(errno, names[i]);
            ::unlink(side.c_str());
            return false;
        }
    }
    if (::rename(side.c_str(), names[0].c_str()) != 0) {
        Error = Fail(errno, names[0]);
        ::unlink(side.c_str());
        return false;
    }
    return true;
}

bool WriteWholeSharedFile(const std::string& FileName, const std::string& Bytes, const TSharedFileWrite& How,
                          uint32_t& Error) {
    for (int attempt = 0;; ++attempt) {
        const std::string resolved = os::ResolvePath(FileName);
        TLockedFile locked;
        const uint32_t opened = LockFileNow(resolved, locked);
        if (opened != 0 && opened != os::ERROR_FILE_NOT_FOUND) {
            Error = opened;
            return false;
        }
        bool placedOver = false;
        if (WriteLocked(resolved, Bytes, How, opened == 0, placedOver, Error)) return true;
        // Else another program made the file meanwhile: it is replaced (the bound only ends a file
        // that keeps vanishing and reappearing).
        if (!placedOver || attempt == kPlacingAttempts) return false;
    }
}

bool ChangeSharedFile(const std::string& FileName, const TSharedFileChange& Change, const TSharedFileWrite& How,
                      uint32_t& Error) {
    for (int attempt = 0, replaced = 0;; ++attempt) {
        const std::string resolved = os::ResolvePath(FileName);
        TLockedFile locked;
        const uint32_t opened = LockFileNow(resolved, locked);
        const bool exists = opened == 0;
        if (!exists && opened != os::ERROR_FILE_NOT_FOUND) {
            Error = opened;
            return false;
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
        if (WriteLocked(resolved, next, How, exists, placedOver, Error)) return true;
        // Else another program made the file meanwhile: that one is changed.
        if (!placedOver || attempt == kPlacingAttempts) return false;
    }
}

}  // namespace quor
