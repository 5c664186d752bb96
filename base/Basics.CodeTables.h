#pragma once
// OEM and ANSI text code tables of old master-data texts, and the decoder for file bytes of
// unrecorded encoding. Single-byte texts are std::string holding raw bytes; results are UTF-8.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

// OEM byte 128..255 -> ANSI byte it stands for (index = OEM byte - 128). A bijection onto 128..255.
extern const std::array<uint8_t, 128> OemToAnsiTable;

// Windows ANSI code page byte -> Unicode code point. The five bytes that the code page leaves
// undefined (81, 8D, 8F, 90, 9D) map to the C1 control of the same value, so all 256 round-trip.
char32_t AnsiByteToCodePoint(uint8_t b);
// Unicode code point -> ANSI byte; false when the code page has no byte for it.
bool CodePointToAnsiByte(char32_t cp, uint8_t& b);

// Fixed supplier key that replaces a leading 255 255 255 in DecodeFileText.
inline constexpr std::string_view cFileTextSupplierKey = "QRV";

std::string OemTextToStr(std::string_view data);
// The OEM byte whose table entry is B, 0 when B is below 128.
uint8_t AnsiToOemByte(uint8_t b);
void StrToOemText(std::string_view s, bool hashToFC, std::string& result);
std::string StrToOemText(std::string_view s, bool hashToFC);

std::string DecodeFileText(std::string_view data, bool oemTable, bool fcAsHash);
inline std::string DecodeFileTextAnsi(std::string_view data) { return DecodeFileText(data, false, true); }
inline std::string DecodeFileTextOem(std::string_view data) { return DecodeFileText(data, true, false); }
inline std::string DecodeFileTextOemHash(std::string_view data) { return DecodeFileText(data, true, true); }
inline std::string OemFileTextToStr(std::string_view data) { return DecodeFileTextOem(data); }

// The code point at s[i] of a UTF-8 text, advancing i; a malformed byte is taken as an ANSI byte.
char32_t Utf8NextCodePoint(std::string_view s, size_t& i);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace quor
