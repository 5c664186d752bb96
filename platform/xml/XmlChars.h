#pragma once
// Characters XML 1.0 cannot hold, carried in one reversible form.
//
// XML 1.0 has no place for most control characters, for U+FFFE and U+FFFF, for halves of
// surrogate pairs or for bytes that are no UTF-8, yet users paste all of them. Every road that
// writes XML text (attribute values, element text, CDATA) passes it through EscapeXmlChars, and
// every reader passes what it read through UnescapeXmlChars, so the text reads back byte for byte.
//
// The escaped form starts with U+E000 (the first private-use character, "the mark"):
//   mark + 4 upper-case hex digits   the code unit U+hhhh: U+0000-U+0008, U+000B, U+000C,
//                                    U+000E-U+001F, U+FFFE, U+FFFF, a lone surrogate
//                                    U+D800-U+DFFF (held in UTF-8 as its 3-byte form), and the
//                                    mark itself, so that ordinary text never reads as an escape
//   mark + "%" + 2 upper-case hex    one byte that is no part of well-formed UTF-8
// Tab, line feed and carriage return are XML characters (a writer puts them as character
// references where a reader would otherwise change them). U+007F-U+009F and every other character
// stay as they are. A mark not followed by one of the two forms reads as itself.

#include <string>
#include <string_view>

namespace quor::platform::xml {

// The mark in UTF-8.
inline constexpr std::string_view kXmlCharMark = "\xEE\x80\x80";

// True when text holds something the escaped form must carry (then EscapeXmlChars changes it).
bool NeedsXmlCharEscape(std::string_view text);
std::string EscapeXmlChars(std::string_view text);
// Appends the escaped form of text to out.
void AppendEscapedXmlChars(std::string& out, std::string_view text);

// True when text holds the mark (then UnescapeXmlChars may change it).
inline bool HasXmlCharMark(std::string_view text) { return text.find(kXmlCharMark) != std::string_view::npos; }
std::string UnescapeXmlChars(std::string_view text);

// Length of the part of text that can be unescaped now: a text delivered in pieces may end inside
// an escape, whose start is then held back until the rest arrives.
std::size_t CompleteXmlCharsPrefix(std::string_view text);

// A document an earlier writer left with such characters raw: its bytes (UTF-8 or UTF-16, told by
// the byte order mark or the first characters) as UTF-8 text with every raw character in the
// escaped form. False when nothing needed mending, when the encoding is another one, or when the
// document holds a NUL (that is damage, as no writer ever wrote one). declaredEncoding receives
// the encoding the declaration names (or "UTF-16" for UTF-16 bytes without one).
bool MendRawXmlChars(const std::string& bytes, bool textIsUtf8, std::string& mendedUtf8,
                     std::string& declaredEncoding);

}  // namespace quor::platform::xml
