#pragma once
// Text, short-string and Base64 routines. Texts are UTF-8; "characters" are Unicode characters.
// Single-byte ("Ansi") texts are std::string holding the raw bytes; short strings are the
// length-prefixed fixed-size byte strings of master-data records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// A length byte followed by room for N single-byte characters, as stored in records.
template <std::size_t N>
struct TShortString {
    static_assert(N >= 1 && N <= 255, "a short string holds at most 255 characters");
    uint8_t len = 0;
    char chars[N] = {};

    TShortString() = default;
    // Takes the bytes of s, cut after N.
    TShortString(std::string_view s) { Assign(s); }  // NOLINT: converts like the original type
    TShortString(const char* s) { Assign(s); }  // NOLINT
    TShortString(const std::string& s) { Assign(s); }  // NOLINT
    template <std::size_t M>
    TShortString(const TShortString<M>& o) { Assign(o.View()); }

    void Assign(std::string_view s) {
        std::size_t n = s.size() < N ? s.size() : N;
        len = static_cast<uint8_t>(n);
        std::memcpy(chars, s.data(), n);
        std::memset(chars + n, 0, N - n);
    }
    std::size_t Length() const { return len <= N ? len : N; }
    std::string_view View() const { return {chars, Length()}; }
    std::string Str() const { return std::string(View()); }
    static constexpr std::size_t MaxLength = N;

    friend bool operator==(const TShortString& a, const TShortString& b) { return a.View() == b.View(); }
};
using ShortString = TShortString<255>;

// UTF-8 and UTF-16; invalid input bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Number of characters of a UTF-8 text (a byte that starts no well-formed sequence counts alone).
std::size_t Utf8CharCount(std::string_view s);
// The first Count characters.
std::string Utf8Left(std::string_view s, std::size_t Count);
std::size_t Utf8ByteLength(std::string_view s);

// Trimming and padding; a blank is character 32 only.
std::string TrimSpaces(std::string_view S);
std::string TrimSpacesAnsi(std::string_view S);
template <std::size_t N>
TShortString<N> TrimSpacesShort(const TShortString<N>& S) {
    return TShortString<N>(TrimSpaces(S.View()));
}
std::string TrimLeftSpaces(std::string_view S);
std::string TrimAndCollapseSpaces(std::string_view S);
std::string RemoveSpacesAnsi(std::string_view S);
// Locale-aware upper case of the whole text, then trimmed.
std::string UpperTrim(std::string_view S);
// Single-byte text: trimmed, then a-z and the OEM umlauts 0x84, 0x94, 0x81 upper-cased.
std::string UpperTrimOemAnsi(std::string_view S);
// Upper-cases OEM and UTF-8 content alike; the result keeps the byte length of S (a character
// whose upper case has another UTF-8 length stays as it is).
std::string UpperShortStrUtf8Bytes(std::string_view S);
template <std::size_t N>
TShortString<N>& UpperShortStrUtf8(TShortString<N>& S) {
    S.Assign(UpperShortStrUtf8Bytes(S.View()));
    return S;
}
template <std::size_t N>
TShortString<N> UpperShortStr(TShortString<N> S) {
    return UpperShortStrUtf8(S);
}
std::string UpperTrimUtf8Ansi(std::string_view S);
std::string PadRightSpaces(std::string_view S, int32_t Len);  // cut or padded to Len characters
std::string PadRightSpacesAnsi(std::string_view S, int32_t Len);  // bytes
std::string PadLeftSpaces(std::string_view S, int32_t Len);  // Len capped at 255; never cuts

// Fields and lists.
int32_t FieldCount(char Sep, std::string_view S);
void GetField(char Sep, int32_t Index, std::string_view S, std::string& Result, bool KeepBlanks = false);
std::string GetField(char Sep, int32_t Index, std::string_view S, bool KeepBlanks = false);
std::string JoinWithSeparator(std::string_view A, std::string_view B, std::string_view Sep);
void JoinStringList(std::string_view Separator, const std::vector<std::string>& List, int32_t MaxLength,
                    std::string& Result, bool Ellipsis);
std::vector<ShortString> SplitToUtf8ShortStrings(std::string_view Text, int32_t MaxBytes);
void SplitFileName(std::string_view FileName, std::string& Path, std::string& Name, std::string& Ext);
std::string ExpandPath(std::string_view FileName);

// Replacing, cleaning, comparing.
std::string ReplaceCharByStr(std::string_view S, std::string_view C, std::string_view Replacement);
std::string ReplaceAllWide(std::string_view S, std::string_view Old, std::string_view New);
std::string DoubleAmpersands(std::string_view S);
std::string RemoveControlChars(std::string_view S);  // every code below 30
template <std::size_t N>
TShortString<N> RemoveControlCharsShort(const TShortString<N>& S) {
    return TShortString<N>(RemoveControlChars(S.View()));
}
std::string RemoveControlCharsKeepBreaks(std::string_view S);  // below 32 except TAB, LF, CR
bool StringsEqual(std::string_view A, std::string_view B, bool IgnoreCase);

// Fixed character arrays of records.
std::string WideCharArrayToStr(const char16_t* Chars, int32_t Count);
// Dest holds Count + 1 wide characters; S may fill all of them, a longer S raises ERangeError.
void StrToWideCharArray(char16_t* Dest, int32_t Count, std::string_view S);
// Dest holds Len + 1 bytes; a short string longer than Len raises ERangeError.
void ShortStrToCharArray(char* Dest, int32_t Len, std::string_view ShortStrBytes);
template <std::size_t N>
void ShortStrToCharArray(char* Dest, int32_t Len, const TShortString<N>& S) {
    ShortStrToCharArray(Dest, Len, S.View());
}

// Base64 (RFC 2045): lines of 76 characters joined by CR LF, no break at the end; the decoder
// skips every character outside the alphabet.
std::string EncodeBase64(std::string_view Bytes);
std::string DecodeBase64(std::string_view Text);
template <std::size_t N>
std::string EncodeBase64ShortStr(const TShortString<N>& S) {
    return EncodeBase64(S.View());
}
// At most 255 decoded bytes; the rest is dropped.
ShortString DecodeBase64ShortStr(std::string_view Text);
// Mode 0: the bytes are Windows ANSI text; Mode 1: UTF-8. Any other mode leaves S unchanged.
void DecodeBase64ToText(std::string_view Text, int32_t Mode, std::string& S);
std::string EncodeBase64Stream(const std::vector<uint8_t>& Stream);
std::vector<uint8_t> DecodeBase64ToStream(std::string_view Text);
// Decoded bytes read as ASCII; other bytes become "?".
std::string DecodeMimeString(std::string_view Text);

// True when the screen reports 96 pixels per inch.
bool IsScreen96Dpi();

}  // namespace quor
