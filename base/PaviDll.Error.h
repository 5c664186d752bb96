#pragma once
// The last error of the framework's library interface: a host that drives the framework reads it
// as UTF-16 text through pavi_GetLastError (base/pavi/PaviExports.h).
#include <cstdint>
#include <exception>
#include <string>

namespace quor {

class TErrorHandler {
public:
    TErrorHandler() = delete;

    static void ClassCreate();  // start-up: clears every state
    static void Reset();  // no error, empty texts
    // Stores "<class name>: <message>" (and the call stack while the stack option is on).
    static void SetFromException(const std::exception& AException);

    static bool HasError();
    static std::string ErrorText();
    static std::string StackText();
    static bool StackOption();
    static void SetStackOption(bool On);
    static bool LastErrorEnabled();

    // The two exports. GetLastError answers the size in bytes of the UTF-16 text with its
    // terminating zero (0 when there is none); with a buffer of at least that size it copies the
    // text and clears the error; a smaller buffer is left untouched and the error kept.
    static int32_t GetLastError(int32_t* HasError, char16_t* Buffer, int32_t BufferSize);
    static bool EnableLastError(int32_t Enable);
};

// The text for the exception being handled: "Exception <class> in Modul <module> bei <address>."
// CR LF "<message>[.]" CR LF, at most 1024 characters; empty outside a handler.
std::string CurrentExceptionText();

}  // namespace quor
