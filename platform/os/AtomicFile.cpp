#include "platform/os/AtomicFile.h"

#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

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

// Opens a new, hidden temporary file in the target's folder. Created with 0666 so that the
// process's umask applies as it would to a new file of that name.
int OpenTemporaryBeside(const std::string& target, std::string& tempName) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string dir = DirOf(target), name = NameOf(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
        tempName = dir + "/." + name.substr(0, 200) + "." + suffix + ".tmp";
        int fd = ::open(tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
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

}  // namespace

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
        guard = CreateFile(target, GENERIC_READ | GENERIC_WRITE, options.ShareMode, OPEN_EXISTING);
        if (guard == INVALID_HANDLE_VALUE) return false;
    }
    auto release = [&] {
        if (guard != INVALID_HANDLE_VALUE) ::close(guard);
        guard = INVALID_HANDLE_VALUE;
    };

    std::string temp;
    int fd = OpenTemporaryBeside(target, temp);
    if (fd < 0) {
        int e = errno;
        release();
        return Fail(e, target);
    }
    if (exists) {
        ::fchmod(fd, lst.st_mode & 07777);
        if (::fchown(fd, lst.st_uid, lst.st_gid) != 0) {
            // Another owner's file keeps the writer as owner; its mode is kept all the same.
        }
    }
    auto abandon = [&](uint32_t code) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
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
    int r = options.FailIfExists ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                                 : ::rename(temp.c_str(), target.c_str());
    if (r != 0 && options.FailIfExists && errno == EINVAL) {
        // File systems without RENAME_NOREPLACE: a hard link fails when the name exists.
        r = ::link(temp.c_str(), target.c_str());
        if (r == 0) ::unlink(temp.c_str());
    }
    if (r != 0) return abandon(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno, target));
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
