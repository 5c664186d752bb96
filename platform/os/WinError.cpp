#include "platform/os/WinError.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace quor::os {
namespace {
thread_local uint32_t tLastError = 0;

struct Pair {
    int err;
    uint32_t code;
};
// First entry wins for the reverse direction.
constexpr Pair kMap[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},     {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},     {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {ENODEV, ERROR_INVALID_DRIVE},
    {EXDEV, ERROR_NOT_SAME_DEVICE},    {EROFS, ERROR_WRITE_PROTECT},
    {ESPIPE, ERROR_SEEK},              {EIO, ERROR_UNEXP_NET_ERR},
    {EAGAIN, ERROR_LOCK_VIOLATION},    {EDEADLK, ERROR_LOCK_VIOLATION},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED}, {ENOSYS, ERROR_NOT_SUPPORTED},
    {EHOSTUNREACH, ERROR_BAD_NETPATH}, {ENETUNREACH, ERROR_BAD_NETPATH},
    {ESTALE, ERROR_UNEXP_NET_ERR},     {ENETDOWN, ERROR_UNEXP_NET_ERR},
    {ECONNRESET, ERROR_UNEXP_NET_ERR}, {ETIMEDOUT, ERROR_UNEXP_NET_ERR},
    {EEXIST, ERROR_FILE_EXISTS},       {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},        {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},         {EILSEQ, ERROR_INVALID_NAME},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},  {EBUSY, ERROR_BUSY},
    {ETXTBSY, ERROR_SHARING_VIOLATION}, {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_PATH_NOT_FOUND},     {ECANCELED, ERROR_OPERATION_ABORTED},
};

bool ParentExists(const std::string& path) {
    std::filesystem::path p(path);
    auto parent = p.parent_path();
    if (parent.empty()) return true;
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

uint32_t ErrorFromErrno(int err, const std::string& path) {
    if (err == 0) return ERROR_SUCCESS;
    if (err == ENOENT && !path.empty() && !ParentExists(path)) return ERROR_PATH_NOT_FOUND;
    for (const auto& p : kMap)
        if (p.err == err) return p.code;
    return ERROR_INVALID_FUNCTION;
}

int ErrnoFromError(uint32_t code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return EBUSY;
    for (const auto& p : kMap)
        if (p.code == code) return p.err;
    return 0;
}

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }
uint32_t SetLastErrorFromErrno(int err, const std::string& path) {
    tLastError = ErrorFromErrno(err, path);
    return tLastError;
}

std::string SysErrorMessage(uint32_t code) {
    switch (code) {
    case ERROR_SUCCESS: return "Success";
    case ERROR_PATH_NOT_FOUND: return "Path not found";
    case ERROR_NO_MORE_FILES: return "No more files";
    case ERROR_SHARING_VIOLATION: return "The file is in use by another open";
    case ERROR_LOCK_VIOLATION: return "A region of the file is locked by another open";
    case ERROR_UNEXP_NET_ERR: return "Input/output error (unexpected network error)";
    case ERROR_ALREADY_EXISTS: return "File exists";
    case ERROR_FILE_CHECKED_OUT:
        return "Another program is placing this file; until it is placed, or opened by a user who may write it, "
               "its name holds only an empty stand-in";
    case STILL_ACTIVE: return "Process still active";
    default: break;
    }
    int err = ErrnoFromError(code);
    if (err != 0) return std::strerror(err);
    return "System error " + std::to_string(code);
}

void RaiseLastOSError() {
    uint32_t code = GetLastError();
    throw EOSError("System Error.  Code: " + std::to_string(code) + ".\n" + SysErrorMessage(code), code);
}

}  // namespace quor::os
