/*
 * Builds the message texts of the math exceptions and throws the two argument errors, with the
 * argument's name put into a fixed format.
 */
#include "base/Quor.Math.Exceptions.h"

namespace quor {

const char* const SArgumentNil = "EArgumentNullException: %s";
const char* const SArgumentOutOfRange = "EArgumentOutOfRangeException: %s";

namespace {
// The format must contain "%s": without it find returns npos and replace throws std::out_of_range.
std::string FormatName(const char* format, const std::string& name) {
    std::string s = format;
    s.replace(s.find("%s"), 2, name);
    return s;
}
}  // namespace

EMathException::EMathException(const std::string& aType, const std::string& aMethod, const std::string& aMessage)
    : Exception(aType + "." + aMethod + ": " + aMessage) {}

void RaiseArgumentNil(const std::string& ArgumentName) {
    throw EArgumentNilException(FormatName(SArgumentNil, ArgumentName));
}

void RaiseArgumentOutOfRange(const std::string& ArgumentName) {
    throw EArgumentOutOfRangeException(FormatName(SArgumentOutOfRange, ArgumentName));
}

}  // namespace quor
