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
constexpr uint32_t ERROR_SEEK = 25;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_BAD_NETPATH = 53;
constexpr uint32_t ERROR_UNEXP_NET_ERR = 59;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
// The name holds only the stand-in of a file another program is placing (a placement this user
// may not complete): never opened as the file.
constexpr uint32_t ERROR_FILE_CHECKED_OUT = 220;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_NOT_LOCKED = 158;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t STILL_ACTIVE = 259;

// Maps an errno value to the Windows code. For ENOENT the path decides between 2 (the folder
// exists, the file does not) and 3 (a folder on the way is missing); without a path it is 2.
uint32_t ErrorFromErrno(int err, const std::string& path = {});
// The errno value that stands behind a Windows code (0 when there is none).
int ErrnoFromError(uint32_t code);

uint32_t GetLastError();
void SetLastError(uint32_t code);
// Sets the last error from errno (see ErrorFromErrno) and returns it.
uint32_t SetLastErrorFromErrno(int err, const std::string& path = {});

// The platform's message text for a Windows code (the Linux text of the matching errno).
std::string SysErrorMessage(uint32_t code);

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
