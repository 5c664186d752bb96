#include "platform/os/NewFiles.h"
#include "platform/os/WinError.h"

#include <dirent.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace quor::os {
namespace newfiles {

// A name split into the folder it lies in ("" for dirFd itself) and its last component.
struct TSplitName {
    std::string folder;
    std::string last;
};

TSplitName Split(const std::string& name) {
    size_t end = name.size();
    while (end > 1 && name[end - 1] == '/') --end;
    const size_t slash = end == 0 ? std::string::npos : name.rfind('/', end - 1);
    if (slash == std::string::npos) return {"", name.substr(0, end)};
    return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1, end - slash - 1)};
}

// The folder a new item is made in, held for as long as it is made so that the rights are read
// from the very folder it went into.
class TFolder {
public:
    TFolder(int dirFd, const std::string& folder) : fFd(dirFd) {
        if (folder.empty()) return;
        fFd = fOwned = ::openat(dirFd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~TFolder() {
        if (fOwned >= 0) {
            const int e = errno;
            ::close(fOwned);
            errno = e;
        }
    }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    bool Ok() const { return fFd >= 0 || fFd == AT_FDCWD; }
    int Fd() const { return fFd; }

private:
    int fFd = AT_FDCWD;
    int fOwned = -1;
};

// Whether the folder is a team's: writable by its group or with the set-group bit, not sticky
// (a sticky folder such as /tmp is everyone's, not a team's).
bool TeamFolder(int folderFd, struct stat& dir) {
    const int r = folderFd == AT_FDCWD ? ::stat(".", &dir) : ::fstat(folderFd, &dir);
    return r == 0 && S_ISDIR(dir.st_mode) && (dir.st_mode & (S_IWGRP | S_ISGID)) != 0 && (dir.st_mode & S_ISVTX) == 0;
}

void GiveTeamRights(int fd, const struct stat& dir) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) return;
    if (own.st_gid != dir.st_gid) {
        // Not a member of the folder's group: the item keeps the writer's group, and its group
        // rights are not widened (that group is not the team).
        if (::fchown(fd, static_cast<uid_t>(-1), dir.st_gid) != 0) return;
    }
    mode_t mode = own.st_mode & 07777;
    if (S_ISDIR(own.st_mode)) {
        mode = (mode & ~(S_IRWXG | S_ISGID)) | (dir.st_mode & (S_IRWXG | S_ISGID));
    } else {
        mode = (mode & ~S_IRWXG) | (dir.st_mode & (S_IRGRP | S_IWGRP));
        if ((own.st_mode & S_IXUSR) && (dir.st_mode & S_IXGRP)) mode |= S_IXGRP;
    }
    // Set after the group, as a change of group may clear bits.
    if (mode != (own.st_mode & 07777) || own.st_gid != dir.st_gid) ::fchmod(fd, mode);
}

int MakeExclusive(int dirFd, const std::string& name, int flags, mode_t mode) {
    const TSplitName n = Split(name);
    TFolder folder(dirFd, n.folder);
    if (!folder.Ok()) return -1;
    const int fd = ::openat(folder.Fd(), n.last.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat dir {};
    if (TeamFolder(folder.Fd(), dir)) GiveTeamRights(fd, dir);
    return fd;
}

std::string RandomPart() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    std::string s;
    for (const unsigned char b : bytes) s += kLetters[b % (sizeof kLetters - 1)];
    return s;
}

}  // namespace newfiles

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

void GiveNewItemTeamRights(int fd, int folderFd) {
    struct stat dir {};
    if (newfiles::TeamFolder(folderFd, dir)) newfiles::GiveTeamRights(fd, dir);
}

int MakeNewFileAt(int dirFd, const std::string& name, int flags, mode_t mode) {
    flags &= ~O_CREAT;
    if (flags & O_EXCL) return newfiles::MakeExclusive(dirFd, name, flags & ~O_EXCL, mode);
    // An existing file is only opened (as the flags say: a link to an existing file is followed
    // unless O_NOFOLLOW is given); a name that is free is taken exclusively and never through a
    // link, so that what was made here is known (and only that gets the team's rights). A name
    // taken or freed by another program in between is looked at again; a link leading nowhere
    // stays EEXIST.
    for (int round = 0; round < 16; ++round) {
        const int fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        const int made = newfiles::MakeExclusive(dirFd, name, flags & ~O_TRUNC, mode);
        if (made >= 0 || errno != EEXIST) return made;
    }
    errno = EEXIST;
    return -1;
}

int MakeNewFile(const std::string& path, int flags, mode_t mode) { return MakeNewFileAt(AT_FDCWD, path, flags, mode); }

int MakeNewFolderAt(int dirFd, const std::string& name, mode_t mode) {
    const newfiles::TSplitName n = newfiles::Split(name);
    newfiles::TFolder folder(dirFd, n.folder);
    if (!folder.Ok()) return -1;
    if (::mkdirat(folder.Fd(), n.last.c_str(), mode) != 0) return -1;
    struct stat dir {};
    if (!newfiles::TeamFolder(folder.Fd(), dir)) return 0;
    const int fd = ::openat(folder.Fd(), n.last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        newfiles::GiveTeamRights(fd, dir);
        ::close(fd);
    }
    return 0;
}

int MakeNewFolder(const std::string& path, mode_t mode) { return MakeNewFolderAt(AT_FDCWD, path, mode); }

int MakeFolders(const std::string& path, mode_t mode) {
    std::string failed;
    return MakeFolders(path, mode, failed);
}

int MakeFolders(const std::string& path, mode_t mode, std::string& failed) {
    failed.clear();
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        failed = path;
        errno = ENOTDIR;
        return -1;
    }
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? path : path.substr(0, at);
        if (!part.empty() && part.back() != '/' && MakeNewFolder(part, mode) != 0 && errno != EEXIST) {
            failed = part;
            return -1;
        }
        if (at == std::string::npos) break;
    }
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        failed = path;
        errno = e;
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return 0;
    failed = path;
    errno = ENOTDIR;
    return -1;
}

std::string MakeNameErrorText(int err, const std::string& path) {
    const uint32_t code = ErrorFromCreateErrno(err, path);
    return code == ERROR_INVALID_NAME ? PathErrorText(code, path) : SysErrorMessage(code);
}

int MakeNewTemporaryFolder(const std::string& prefix, std::string& made) {
    for (int round = 0; round < 100; ++round) {
        const std::string name = prefix + newfiles::RandomPart();
        if (MakeNewFolder(name, 0700) == 0) {
            made = name;
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int MakeNewTemporaryFile(const std::string& prefix, std::string& made, int flags) {
    for (int round = 0; round < 100; ++round) {
        const std::string name = prefix + newfiles::RandomPart();
        const int fd = MakeNewFile(name, flags | O_EXCL, 0600);
        if (fd >= 0) {
            made = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace quor::os
