#include "platform/zip/NewFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace quor::zip {
namespace {

std::mutex gHookLock;
std::function<void(const std::string&)> gHook;

}  // namespace

void SetNewFolderHookForTests(std::function<void(const std::string& name)> hook) {
    std::lock_guard<std::mutex> guard(gHookLock);
    gHook = std::move(hook);
}

FileId IdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

struct timespec FileClockNow() {
    // File systems stamp new files with the coarse clock, which may lag the fine one.
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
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

bool FolderIsEmpty(int fd) {
    const int listable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listable < 0) return false;
    DIR* dir = ::fdopendir(listable);
    if (!dir) {
        ::close(listable);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(dir);
    return empty;
}

NewFolder MakeNewFolderAt(int parent, const std::string& name, mode_t mode) {
    NewFolder result;
    const struct timespec before = FileClockNow();
    if (::mkdirat(parent, name.c_str(), mode) != 0) {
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
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        result.Error = errno;
        // A link or a file at the name now: not what was made.
        result.State = errno == ELOOP || errno == ENOTDIR ? NewFolderState::Exchanged : NewFolderState::Failed;
        return result;
    }
    struct stat st;
    bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && FolderIsEmpty(fd);
    // A folder born before this call is someone else's, even when empty. A second's slack keeps a
    // clock step from refusing our own; an empty folder made within it by another program is one it
    // put at our name.
    if (const auto born = BirthTime(fd); ours && born) ours = born->tv_sec + 1 >= before.tv_sec;
    if (!ours) {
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
