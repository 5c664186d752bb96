#pragma once
// Text forms of typed values in the framework's XML files: numbers with "." and trimmed
// decimals, tolerant number parsing ("," read as "."), date-time texts, Base64 in MIME lines.
// These are file formats; every XML unit writes and reads values through them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::xmltext {

// Decimal rounding half away from zero to `decimals` places, "." as separator, then trailing
// zeros and a bare separator removed: 1.5 -> "1.5", 2.0 -> "2", 1/3 with 6 -> "0.333333".
std::string FixedTrimmed(double value, int decimals);

// Parsers: "," becomes "." first; leading blanks and a sign are allowed; nothing may follow.
// Integers also take hexadecimal with "$", "x" or "0x". Out of range fails.
std::optional<int64_t> TryInt(std::string_view text, int64_t min, int64_t max);
std::optional<int32_t> TryInt32(std::string_view text);
std::optional<double> TryDouble(std::string_view text);
// "12,50" style: with a ",", every "." is a thousands mark and is dropped.
std::optional<double> TryDoubleDecimalComma(std::string_view text);

// Days since 30 December 1899 with the time as fraction <-> "yyyy-mm-dd hh:nn:ss".
std::string DateTimeToText(double dateTime);
// Also accepts a date without time. Fails on anything else or on a day or time that does not
// exist.
std::optional<double> TryTextToDateTime(std::string_view text);

// Base64 with the standard alphabet, "=" padding, lines of 76 characters joined by CR LF.
std::string EncodeBase64Mime(std::string_view bytes);
// Ignores line breaks and characters outside the alphabet.
std::string DecodeBase64(std::string_view text);

// UTF-8 <-> bytes of the Windows ANSI code page; characters the code page lacks become "?".
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view bytes);

// ASCII-only case folding and comparison (letters A to Z).
bool SameTextAscii(std::string_view a, std::string_view b);
std::string UpperAscii(std::string_view s);

// Decodes UTF-8 into code points; invalid bytes are taken as Latin-1.
std::u32string Utf8ToCodePoints(std::string_view utf8);
std::string CodePointsToUtf8(std::u32string_view cps);

}  // namespace quor::xmltext
