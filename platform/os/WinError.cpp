/*
 * Translates between errno values and Windows error codes and turns codes into messages. A failed
 * call's errno goes through ErrorFromErrno, or ErrorFromCreateErrno where a name was being made,
 * and the code can be kept as the thread's last error. For a message the way is reversed:
 * SysErrorMessage goes back to an errno and takes the C library's text, unless the thread has set
 * its own text or the code has a fixed one here. PathErrorText and OpenRefusedCause add the name
 * and the medium. The last error and the custom text are thread-local, so they must be read on the
 * thread that set them.
 */
#include "platform/os/WinError.h"

#include "platform/os/Drives.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <sys/stat.h>

namespace quor::os {
namespace {
thread_local uint32_t tLastError = 0;
thread_local uint32_t tTextCode = 0;
thread_local std::string tText;

struct Pair {
    int err;
    uint32_t code;
};
// First entry wins for the reverse direction. Every errno that a file system, a stick's driver
// (kernel or FUSE) or a share's client answers has its own code, or shares one whose message names
// it too (EDQUOT with ENOSPC, EPERM and EISDIR with EACCES).
constexpr Pair kMap[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},     {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},     {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {ENODEV, ERROR_INVALID_DRIVE},
    {EXDEV, ERROR_NOT_SAME_DEVICE},    {EROFS, ERROR_WRITE_PROTECT},
    {ESPIPE, ERROR_SEEK},              {EIO, ERROR_UNEXP_NET_ERR},
    {EAGAIN, ERROR_LOCK_VIOLATION},    {EDEADLK, ERROR_LOCK_VIOLATION},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED}, {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},   {ENETUNREACH, WSAENETUNREACH},
    {ESTALE, WSAESTALE},               {ENETDOWN, WSAENETDOWN},
    {ECONNRESET, WSAECONNRESET},       {ETIMEDOUT, WSAETIMEDOUT},
    {EEXIST, ERROR_FILE_EXISTS},       {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},        {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},         {EILSEQ, ERROR_INVALID_NAME},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},  {EBUSY, ERROR_BUSY},
    {ETXTBSY, ERROR_SHARING_VIOLATION}, {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_PATH_NOT_FOUND},     {ECANCELED, ERROR_OPERATION_ABORTED},
    {EINTR, WSAEINTR},                 {ENOLCK, ERROR_SHARING_BUFFER_EXCEEDED},
    {ENXIO, ERROR_DEV_NOT_EXIST},      {ENOMEDIUM, ERROR_NOT_READY},
    {EMEDIUMTYPE, ERROR_UNRECOGNIZED_MEDIA}, {EBADMSG, ERROR_CRC},
    {EUCLEAN, ERROR_FILE_CORRUPT},     {EFBIG, ERROR_FILE_TOO_LARGE},
    {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW}, {EMLINK, ERROR_TOO_MANY_LINKS},
    {ENOTCONN, WSAENOTCONN},           {ECONNABORTED, WSAECONNABORTED},
    {ECONNREFUSED, WSAECONNREFUSED},   {ENETRESET, WSAENETRESET},
    {ESHUTDOWN, WSAESHUTDOWN},         {EHOSTDOWN, WSAEHOSTDOWN},
    {ENOBUFS, WSAENOBUFS},             {EREMOTE, WSAEREMOTE},
};

// Errnos without a code of their own whose fault may pass: a share's transport or a server.
constexpr int kPassingErrnos[] = {EREMOTEIO, ECOMM, EPROTO, ENOLINK, EREMCHG, ENOSR, ETIME, ENONET, EKEYEXPIRED};

// A bare name such as "a.txt" has no parent part and counts as having its folder. stat follows
// links, so a link to a folder is accepted; a stat that fails for whatever reason counts as no
// folder.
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
    // Must come before the table, which knows only the plain ENOENT answer. The stat in
    // ParentExists may overwrite errno, but err is a copy and stays as it was.
    if (err == ENOENT && !path.empty() && !ParentExists(path)) return ERROR_PATH_NOT_FOUND;
    for (const auto& p : kMap)
        if (p.err == err) return p.code;
    // ENOTTY (25) has no entry in kMap, so it becomes 0x20000019, and ErrnoFromError gets 25 back
    // from the low 16 bits. A negative or larger number does not fit there and ends as
    // ERROR_INVALID_FUNCTION.
    return err > 0 && err < 0x10000 ? ERROR_ERRNO_BIT | static_cast<uint32_t>(err) : ERROR_INVALID_FUNCTION;
}

uint32_t ErrorFromCreateErrno(int err, const std::string& path) {
    if ((err == ENOENT || err == EINVAL || err == EILSEQ) && !path.empty() && ParentExists(path)) {
        // A link whose target is missing is no refused name.
        struct stat st;
        // lstat looks at the link itself. If ENOENT came back although the name is there, it is a
        // dangling link, and ErrorFromErrno answers ERROR_FILE_NOT_FOUND; if nothing has that
        // name, the name itself was refused. EINVAL and EILSEQ need no such test.
        if (err != ENOENT || ::lstat(path.c_str(), &st) != 0) return ERROR_INVALID_NAME;
    }
    return ErrorFromErrno(err, path);
}

int ErrnoFromError(uint32_t code) {
    // Tested before kMap, whose first entries for these two codes would give ETXTBSY and EAGAIN.
    // The way back is therefore not exact: EAGAIN becomes ERROR_LOCK_VIOLATION and returns as
    // EBUSY.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return EBUSY;
    if ((code & 0xFFFF0000u) == ERROR_ERRNO_BIT) return static_cast<int>(code & 0xFFFF);
    for (const auto& p : kMap)
        if (p.code == code) return p.err;
    return 0;
}

bool IsSharingConflict(uint32_t code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

bool ErrorMayPass(uint32_t code) {
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_UNEXP_NET_ERR:  // EIO: a share's hiccup, a stick's contact
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:  // no medium in the drive (yet)
    case ERROR_WRITE_FAULT:  // a write or read that failed without a cause
    case ERROR_READ_FAULT:
    case WSAEINTR:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOBUFS:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAESTALE: return true;
    default: break;
    }
    if ((code & 0xFFFF0000u) == ERROR_ERRNO_BIT) {
        // These errnos have no entry in kMap, so they can arrive only with ERROR_ERRNO_BIT set and
        // are compared by their low 16 bits. An errno added to kMap needs its new code in the
        // switch above instead.
        for (int e : kPassingErrnos)
            if (static_cast<uint32_t>(e) == (code & 0xFFFF)) return true;
    }
    return false;
}

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }
uint32_t SetLastErrorFromErrno(int err, const std::string& path) {
    tLastError = ErrorFromErrno(err, path);
    return tLastError;
}

void SetErrorText(uint32_t code, std::string text) {
    // There is one slot per thread: a text for another code replaces the former one, and an empty
    // text clears the slot whatever code it was set for. Code 0 marks the slot as empty, so
    // ERROR_SUCCESS cannot be given a text.
    tTextCode = text.empty() ? 0 : code;
    tText = std::move(text);
}

std::string SysErrorMessage(uint32_t code) {
    if (code != 0 && code == tTextCode) return tText;
    // Fixed texts come first where the errno's own would mislead or is lacking.
    // ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION both go back to EBUSY and would read alike,
    // ERROR_PATH_NOT_FOUND would give the text of ENOTDIR, and ERROR_ALREADY_EXISTS has no errno
    // in kMap.
    switch (code) {
    case ERROR_SUCCESS: return "Success";
    case ERROR_PATH_NOT_FOUND: return "Path not found";
    case ERROR_NO_MORE_FILES: return "No more files";
    case ERROR_SHARING_VIOLATION: return "The file is in use by another open";
    case ERROR_LOCK_VIOLATION: return "A region of the file is locked by another open";
    case ERROR_UNEXP_NET_ERR: return "Input/output error (unexpected network error)";
    case ERROR_ALREADY_EXISTS: return "File exists";
    case ERROR_DISK_FULL: return "No space left on device (or the disk quota is used up)";
    case ERROR_INVALID_NAME: return "The file system cannot take this name";
    case ERROR_FILE_CHECKED_OUT:
        return "Another program is placing this file; until it is placed, or opened by a user who may write it, "
               "its name holds only an empty stand-in";
    case STILL_ACTIVE: return "Process still active";
    case ERROR_LOCKED: return "Another workstation holds the file's writer lock";
    case ERROR_NOT_LOCKED:
        return "This program no longer holds the file's writer lock (another program took it for a killed one's); "
               "nothing was written";
    default: break;
    }
    int err = ErrnoFromError(code);
    // The symbolic name is put before the text, as in "ENOTTY: ...". strerrorname_np returns null
    // for a number it does not know, hence the plain "errno" in its place.
    if ((code & 0xFFFF0000u) == ERROR_ERRNO_BIT) return std::string(strerrorname_np(err) ? strerrorname_np(err) : "errno") + ": " + std::strerror(err);
    if (err != 0) return std::strerror(err);
    return "System error " + std::to_string(code);
}

std::string MediumText(const std::string& path) {
    const std::optional<TDrive> d = DriveOfPath(path);
    if (!d) return "the medium that holds \"" + path + "\"";
    std::string type = GetFileSystemName(d->Root);
    // The file system's name is asked for first and the drive's recorded type is the fallback;
    // when both are empty, the brackets are left out.
    if (type.empty()) type = d->FileSystemType;
    return "the medium at " + d->Root + (type.empty() ? std::string() : " (" + type + ")");
}

// An empty result means that this code has no clause of its own, so the caller has to fall back on
// the message for the code.
std::string OpenRefusedCause(uint32_t code, const std::string& path, bool writing) {
    switch (code) {
    case ERROR_ACCESS_DENIED: return std::string("this user may not ") + (writing ? "write" : "read") + " it";
    case ERROR_WRITE_PROTECT: return MediumText(path) + " is read-only: it cannot be opened for writing";
    case ERROR_INVALID_NAME: return "the name cannot be used on " + MediumText(path);
    case ERROR_FILENAME_EXCED_RANGE: return "the name is too long for " + MediumText(path);
    default: return {};
    }
}

std::string PathErrorText(uint32_t code, const std::string& path) {
    std::string name = path;
    // Only the last component is quoted where the name is at fault: "/mnt/stick/a.txt" gives
    // "a.txt". A path without a slash is used whole.
    if (const size_t slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    switch (code) {
    case ERROR_INVALID_NAME: return "The name \"" + name + "\" cannot be used on " + MediumText(path) + ".";
    case ERROR_FILENAME_EXCED_RANGE: return "The name \"" + name + "\" is too long for " + MediumText(path) + ".";
    case ERROR_WRITE_PROTECT:
        return "\"" + path + "\" cannot be written: " + MediumText(path) + " is read-only.";
    default: return SysErrorMessage(code);
    }
}

void RaiseLastOSError() {
    uint32_t code = GetLastError();
    // Throws whatever the last error is, even 0, which reads "Success"; call it only after a
    // failure has been recorded. The exception keeps its own copy of the code, so later changes to
    // the last error do not affect it.
    throw EOSError("System Error.  Code: " + std::to_string(code) + ".\n" + SysErrorMessage(code), code);
}

}  // namespace quor::os
