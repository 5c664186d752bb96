/*
 * Keeps one last error for the whole process, as a text with an optional call stack, and hands it
 * out through a caller's buffer of 16-bit characters. SetFromException stores an error over the
 * previous one, and a successful GetLastError or a Reset clears it. One mutex guards this state.
 * CurrentExceptionText stands apart: it builds a report from the exception being handled and
 * leaves the stored error alone.
 */
#include "base/PaviDll.Error.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/Basics.h"
#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "platform/os/ProcessInfo.h"
#include "platform/os/StackTrace.h"

namespace quor {
namespace {

struct State {
    std::mutex lock;
    bool hasError = false;
    std::string errorText;
    std::string stackText;
    bool stackOption = false;
    bool enabled = false;
    bool savedMode = false;
};

State& S() {
    static State s;
    return s;
}

std::string CallStackText() {
    std::string text;
    for (const std::string& line : StackFrameLines(CaptureStackFrames(1))) text.append(line).append("\n");
    return text;
}

std::string ModuleName() {
    return std::filesystem::path(os::ExecutablePath()).filename().string();
}

}  // namespace

void TErrorHandler::ClassCreate() {
    TraceUnitInitStart("TErrorHandler.ClassCreate");
    {
        // The inner block ends this lock before Reset takes it again; the mutex is not recursive.
        std::lock_guard g(S().lock);
        S().savedMode = false;
        S().stackOption = false;
        S().enabled = false;
    }
    Reset();
    TraceUnitInitEnd();
}

void TErrorHandler::Reset() {
    std::lock_guard g(S().lock);
    S().hasError = false;
    S().errorText.clear();
    S().stackText.clear();
}

void TErrorHandler::SetFromException(const std::exception& AException) {
    std::string text = ExceptionClassName(AException) + ": " + AException.what();
    std::lock_guard g(S().lock);
    S().hasError = true;
    S().errorText = std::move(text);
    if (S().stackOption) S().stackText = CallStackText();
}

bool TErrorHandler::HasError() {
    std::lock_guard g(S().lock);
    return S().hasError;
}

std::string TErrorHandler::ErrorText() {
    std::lock_guard g(S().lock);
    return S().errorText;
}

std::string TErrorHandler::StackText() {
    std::lock_guard g(S().lock);
    return S().stackText;
}

bool TErrorHandler::StackOption() {
    std::lock_guard g(S().lock);
    return S().stackOption;
}

void TErrorHandler::SetStackOption(bool On) {
    std::lock_guard g(S().lock);
    S().stackOption = On;
}

bool TErrorHandler::LastErrorEnabled() {
    std::lock_guard g(S().lock);
    return S().enabled;
}

// The size counts bytes with the terminator: "abc" gives 2 * 3 + 2 = 8, no text gives 0. A null or
// too small Buffer leaves the error stored, so a caller can ask for the size first and fetch
// afterwards.
int32_t TErrorHandler::GetLastError(int32_t* HasError, char16_t* Buffer, int32_t BufferSize) {
    std::lock_guard g(S().lock);
    std::u16string text = Utf8ToUtf16(S().errorText);
    int32_t size = text.empty() ? 0 : static_cast<int32_t>(2 * text.size() + 2);
    // Set before the clearing below, so the call that fetches the text still reports 1.
    if (HasError) *HasError = S().hasError ? 1 : 0;
    if (Buffer && size > 0 && BufferSize >= size) {
        std::memcpy(Buffer, text.data(), 2 * text.size());
        Buffer[text.size()] = u'\0';
        S().hasError = false;
        S().errorText.clear();
        S().stackText.clear();
    }
    return size;
}

bool TErrorHandler::EnableLastError(int32_t Enable) {
    bool e = Enable != 0;
    std::lock_guard g(S().lock);
    S().enabled = e;
    if (e) {
        S().savedMode = EnableFatalExceptionMode();
        return S().savedMode;
    }
    // Hands back the mode kept by the last enabling call, or false if there was none since
    // ClassCreate.
    return SetFatalExceptionMode(S().savedMode);
}

std::string CurrentExceptionText() {
    std::exception_ptr current = std::current_exception();
    if (!current) return {};
    std::string className = "Exception";
    std::string message;
    const void* address = nullptr;
    try {
        // An exception_ptr gives no access to its object, so rethrowing is the way to reach type
        // and message. Anything not derived from std::exception keeps the class name "Exception"
        // and a zero address.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        className = ExceptionClassName(e);
        message = e.what();
        // The address reported is that of the exception object, not of the code that threw.
        address = &e;
    } catch (...) {
        message = "Unknown exception";
    }
    if (message.empty() || message.back() != '.') message += '.';
    char addr[32];
    std::snprintf(addr, sizeof(addr), "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    std::string text = "Exception " + className + " in Modul " + ModuleName() + " bei " + addr + ".\r\n" + message + "\r\n";
    return Utf8Left(text, 1024);
}

}  // namespace quor
