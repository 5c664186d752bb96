#pragma once
// Small text helpers of the XML layer: the trimmed fixed-point form of attribute numbers,
// UTF-8 <-> ANSI bytes, ASCII-only case folding and code-point iteration.

#include <string>
#include <string_view>

namespace quor::xmltext {

// FloatToFixedStr with the given decimals, then TrimTrailingZeros: 1.5 -> "1.5", 2.0 -> "2".
std::string FixedTrimmed(double value, int decimals);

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
