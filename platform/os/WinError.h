#pragma once
// Windows error codes as the file layer tests them, mapped from errno, and a per-thread
// last-error value in the style of GetLastError.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quor::os {

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DRIVE = 15;
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_CRC = 23;
constexpr uint32_t ERROR_SEEK = 25;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_SHARING_BUFFER_EXCEEDED = 36;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_BAD_NETPATH = 53;
constexpr uint32_t ERROR_DEV_NOT_EXIST = 55;
constexpr uint32_t ERROR_UNEXP_NET_ERR = 59;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
constexpr uint32_t ERROR_ARITHMETIC_OVERFLOW = 534;
constexpr uint32_t ERROR_TOO_MANY_LINKS = 1142;
constexpr uint32_t ERROR_FILE_CORRUPT = 1392;
constexpr uint32_t ERROR_UNRECOGNIZED_MEDIA = 1785;
// The socket layer's codes, one for each errno of a connection to a share.
constexpr uint32_t WSAEINTR = 10004;
constexpr uint32_t WSAENETDOWN = 10050;
constexpr uint32_t WSAENETUNREACH = 10051;
constexpr uint32_t WSAENETRESET = 10052;
constexpr uint32_t WSAECONNABORTED = 10053;
constexpr uint32_t WSAECONNRESET = 10054;
constexpr uint32_t WSAENOBUFS = 10055;
constexpr uint32_t WSAENOTCONN = 10057;
constexpr uint32_t WSAESHUTDOWN = 10058;
constexpr uint32_t WSAETIMEDOUT = 10060;
constexpr uint32_t WSAECONNREFUSED = 10061;
constexpr uint32_t WSAEHOSTDOWN = 10064;
constexpr uint32_t WSAEHOSTUNREACH = 10065;
constexpr uint32_t WSAESTALE = 10070;
constexpr uint32_t WSAEREMOTE = 10071;
// An errno without a Windows code of its own travels as this bit (the application's range of
// codes) with the errno in the low bits, so that its message still names it.
constexpr uint32_t ERROR_ERRNO_BIT = 0x20000000;
// The name holds only the stand-in of a file another program is placing (a placement this user
// may not complete): never opened as the file.
constexpr uint32_t ERROR_FILE_CHECKED_OUT = 220;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_NOT_LOCKED = 158;
// Another workstation holds a writer lock for longer than a save takes: told, not waited for.
constexpr uint32_t ERROR_LOCKED = 212;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t STILL_ACTIVE = 259;

// Maps an errno value to the Windows code; every errno has one (ERROR_ERRNO_BIT | errno where
// Windows has none). For ENOENT the path decides between 2 (the folder exists, the file does not)
// and 3 (a folder on the way is missing); without a path it is 2.
uint32_t ErrorFromErrno(int err, const std::string& path = {});
// As ErrorFromErrno for the errno of a call that makes the name `path` (a new file, a folder, a
// rename's target): with the folder there, ENOENT, EINVAL and EILSEQ say the file system refuses
// the name itself (exFAT through FUSE answers ENOENT, the kernel's FAT drivers EINVAL), which is
// ERROR_INVALID_NAME.
uint32_t ErrorFromCreateErrno(int err, const std::string& path);
// The errno value that stands behind a Windows code (0 when there is none).
int ErrnoFromError(uint32_t code);

// Whether waiting can change the answer: another open's share or lock, a busy file, a network
// or a medium that may come back. A refusal that lasts (no right, a read-only medium, a name the
// medium refuses, a full disk, a missing file, an unknown fault of the medium) is no such error:
// it is answered at once, never retried as a passing problem.
bool ErrorMayPass(uint32_t code);
// Another open's share mode or byte-range lock stands in the way.
bool IsSharingConflict(uint32_t code);

uint32_t GetLastError();
void SetLastError(uint32_t code);
// Sets the last error from errno (see ErrorFromErrno) and returns it.
uint32_t SetLastErrorFromErrno(int err, const std::string& path = {});

// The platform's message text for a Windows code (the Linux text of the matching errno); on the
// thread that last set a text for that code (SetErrorText), that text.
std::string SysErrorMessage(uint32_t code);
// The message this thread tells for code until another is set (an empty text: the standard one).
void SetErrorText(uint32_t code, std::string text);
// Why an operation on `path` failed with `code`, for a user: the name and the medium (its mount
// point and file system) where the medium refuses the name or is read-only, else the message.
std::string PathErrorText(uint32_t code, const std::string& path);
// The medium that holds path: "the medium at <mount point> (<file system>)".
std::string MediumText(const std::string& path);
// Why an open of path (for writing or reading) was refused with code, as a clause to follow the
// file's name: this user's right, the read-only medium, the name the medium refuses; "" where the
// code's message says it all.
std::string OpenRefusedCause(uint32_t code, const std::string& path, bool writing);

// Error of an operating-system call that a platform routine raises.
class EOSError : public std::runtime_error {
public:
    EOSError(const std::string& msg, uint32_t code) : std::runtime_error(msg), code_(code) {}
    std::string Message() const { return what(); }
    uint32_t ErrorCode() const { return code_; }

private:
    uint32_t code_;
};

// Raises EOSError with the last error's code and message text.
[[noreturn]] void RaiseLastOSError();

}  // namespace quor::os
