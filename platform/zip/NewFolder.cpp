#include "platform/zip/NewFolder.h"

#include "platform/os/NewFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace quor::zip {
namespace {

std::mutex gHookLock;
std::function<void(const std::string&)> gHook;
std::atomic<long> gClockSkew{0};

}  // namespace

void SetNewFolderHookForTests(std::function<void(const std::string& name)> hook) {
    std::lock_guard<std::mutex> guard(gHookLock);
    gHook = std::move(hook);
}

void SetFileClockSkewForTests(long seconds) { gClockSkew = seconds; }

FileId IdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

struct timespec FileClockNow() {
    // File systems stamp new files with the coarse clock, which may lag the fine one.
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    now.tv_sec += gClockSkew.load(std::memory_order_relaxed);
    return now;
}

std::optional<struct timespec> BirthTime(int fd) {
    struct statx sx{};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return std::nullopt;
    struct timespec born{};
    born.tv_sec = sx.stx_btime.tv_sec;
    born.tv_nsec = sx.stx_btime.tv_nsec;
    return born;
}

NewFolder MakeNewFolderAt(int parent, const std::string& name, mode_t mode) {
    NewFolder result;
    if (os::MakeNewFolderAt(parent, name, mode) != 0) {
        result.Error = errno;
        result.State = errno == EEXIST ? NewFolderState::Exists : NewFolderState::Failed;
        return result;
    }
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> guard(gHookLock);
            hook = gHook;
        }
        if (hook) hook(name);
    }
    // A handle that only passes first, so that the folder is known by its handle before anything
    // is asked of it that a share may deny.
    const int passing = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (passing < 0) {
        result.Error = errno;
        // A link or a file at the name now: not what was made.
        result.State = errno == ELOOP || errno == ENOTDIR ? NewFolderState::Exchanged : NewFolderState::Failed;
        return result;
    }
    struct stat st;
    const bool isFolder = ::fstat(passing, &st) == 0 && S_ISDIR(st.st_mode);
    const int fd = isFolder ? ::openat(passing, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const int openError = errno;
    ::close(passing);
    if (fd < 0) {
        // Made but not readable here: removed again while the name leads to it (a folder that
        // another program filled meanwhile stays, as rmdir leaves it).
        struct stat now;
        if (isFolder && ::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(now) == IdOf(st))
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        result.Error = isFolder ? openError : EEXIST;
        result.State = isFolder ? NewFolderState::Failed : NewFolderState::Exchanged;
        return result;
    }
    // What mkdirat made is what this open reached when the name led to an empty folder and no
    // link. The owner, the clock and the birth time say nothing here: a share may show every
    // folder as another user's, stamp it with its own clock or keep no birth time at all.
    if (!os::FolderIsEmpty(fd)) {
        ::close(fd);
        result.State = NewFolderState::Exchanged;
        result.Error = EEXIST;
        return result;
    }
    result.State = NewFolderState::Made;
    result.Fd = fd;
    result.Id = IdOf(st);
    return result;
}

}  // namespace quor::zip
