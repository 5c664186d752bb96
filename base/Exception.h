#pragma once
#include <exception>
#include <string>

namespace quor {

// The one base of every exception of the framework: a message text, nothing more.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

    // The class name without namespaces ("EFileTimeOutError"), for texts that name the class.
    std::string ClassName() const;

private:
    std::string message_;
};

// The class name of any exception object: ours without namespaces, others demangled
// ("std::runtime_error").
std::string ExceptionClassName(const std::exception& e);

// The class library's argument checks; the message is built by RaiseArgumentNil and
// RaiseArgumentOutOfRange (Quor.Math.Exceptions.h), or given directly.
class EArgumentException : public Exception {
public:
    using Exception::Exception;
};

class EArgumentNilException : public EArgumentException {
public:
    using EArgumentException::EArgumentException;
};

class EArgumentOutOfRangeException : public EArgumentException {
public:
    using EArgumentException::EArgumentException;
};

// A text that does not convert (a date or time that does not exist).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A value outside the range the operation allows.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace quor
