#include "platform/os/AtomicFile.h"

#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

// A hidden name beside `target` that is unlikely to exist: "." name "." random "." ext.
std::string HiddenNameBeside(const std::string& target, const char* ext) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    return DirOf(target) + "/." + NameOf(target).substr(0, 200) + "." + suffix + "." + ext;
}

// Opens a new, hidden temporary file in the target's folder. Created with 0666 so that the
// process's umask applies as it would to a new file of that name.
int OpenTemporaryBeside(const std::string& target, std::string& tempName) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = HiddenNameBeside(target, "tmp");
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

std::atomic<bool> gKeepOldFilesByLink{true};

bool FlushFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(errno, path);
    int r = ::fsync(fd);
    int e = errno;
    ::close(fd);
    // File systems that cannot sync (EINVAL) have nothing to flush.
    if (r != 0 && e != EINVAL) return Fail(e, path);
    return true;
}

// link(2) answers these where the file system or its settings allow no second name.
bool NoHardLinksHere(int err) {
    return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == EXDEV || err == ENOSYS;
}

struct TSwitchStep {
    std::string fresh, target, kept;  // resolved; kept: the old file's hidden name while switching
    bool existed = false;
    bool movedAside = false;  // the old file left the target's name (no hard link)
    bool moved = false;       // the new file has the target's name
};

// Keeps the old file of `s` under a hidden name beside it. A second name (hard link) leaves the
// target in place for other readers; where there is none the file moves aside, after the
// refusals the rename over it would make.
bool KeepOldFile(TSwitchStep& s) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        s.kept = HiddenNameBeside(s.target, "old");
        if (gKeepOldFilesByLink) {
            if (::link(s.target.c_str(), s.kept.c_str()) == 0) return true;
            const int e = errno;
            if (e == EEXIST) continue;
            if (!NoHardLinksHere(e)) {
                s.kept.clear();
                return Fail(e, s.target);
            }
        }
        const uint32_t attributes = GetFileAttributes(s.target);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            s.kept.clear();
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (MoveFile(s.target, s.kept, false)) {
            s.movedAside = true;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    s.kept.clear();
    return false;
}

}  // namespace

void SetKeepOldFilesByLinkForTests(bool value) { gKeepOldFilesByLink = value; }

bool ReplaceFilesTogether(const std::vector<TFileReplacement>& files, std::string* failedTarget) {
    std::vector<TSwitchStep> steps(files.size());
    size_t failedAt = files.size();
    uint32_t error = ERROR_SUCCESS;
    auto fail = [&](size_t i) {
        failedAt = i;
        error = GetLastError();
        if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        steps[i].fresh = ResolvePath(files[i].NewFile);
        steps[i].target = ResolvePath(files[i].Target);
        if ((steps[i].fresh.empty() || steps[i].target.empty()) && failedAt == files.size()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            fail(i);
        }
    }
    for (size_t i = 0; i < steps.size() && failedAt == files.size(); ++i)
        if (!FlushFile(steps[i].fresh)) fail(i);
    for (size_t i = 0; i < steps.size() && failedAt == files.size(); ++i) {
        TSwitchStep& s = steps[i];
        struct stat st {};
        s.existed = ::lstat(s.target.c_str(), &st) == 0;
        if (s.existed && S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            fail(i);
        } else if (s.existed && !KeepOldFile(s)) {
            fail(i);
        } else if (!MoveFile(s.fresh, s.target, true)) {
            fail(i);
        } else {
            s.moved = true;
        }
    }

    std::set<std::string> folders;
    for (const auto& s : steps)
        if (!s.target.empty()) folders.insert(DirOf(s.target));
    if (failedAt == files.size()) {
        for (const auto& folder : folders) SyncFolder(folder);
        for (const auto& s : steps)
            if (!s.kept.empty()) ::unlink(s.kept.c_str());
        SetLastError(ERROR_SUCCESS);
        return true;
    }

    // Put every old file back, the last switched first. A renamed-back old file replaces the new
    // one in a single step, so the target's name never goes missing on the way back.
    for (size_t k = failedAt + 1; k-- > 0;) {
        TSwitchStep& s = steps[k];
        if (s.moved && !s.existed) {
            ::unlink(s.target.c_str());
        } else if (s.moved || s.movedAside) {
            if (::rename(s.kept.c_str(), s.target.c_str()) == 0) s.kept.clear();  // else the old file stays at kept
        } else if (!s.kept.empty()) {
            ::unlink(s.kept.c_str());  // a second name only: the target was never touched
            s.kept.clear();
        }
        if (!s.moved && !s.fresh.empty()) ::unlink(s.fresh.c_str());
    }
    for (size_t k = failedAt + 1; k < steps.size(); ++k)
        if (!steps[k].fresh.empty()) ::unlink(steps[k].fresh.c_str());
    for (const auto& folder : folders) SyncFolder(folder);
    if (failedTarget) *failedTarget = files[failedAt].Target;
    SetLastError(error);
    return false;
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
