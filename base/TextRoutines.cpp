/*
 * Converts, trims, pads, splits, replaces and Base64-codes text held as byte strings. DecodeUtf8
 * is the base of the character-aware routines: CharLen, CharOffset, UpperText and Utf8ToUtf16 step
 * through text with it and treat a byte that starts no valid sequence as one unit, so malformed
 * input is processed rather than refused. The single-byte variants skip decoding and count bytes.
 * The Base64 entry points share one encoder and one decoder and differ in what they do with the
 * decoded bytes. The only state kept between calls is the locale object used for upper-casing.
 */
#include "base/TextRoutines.h"
#include "platform/os/Utf8.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <filesystem>

#include "base/Basics.CodeTables.h"
#include "base/Basics.Screen.h"
#include "base/Exception.h"

namespace quor {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one well-formed UTF-8 sequence at p; returns its length, or 0 when the byte at p starts
// none (overlong forms, surrogates and values above U+10FFFF are not well-formed).
std::size_t DecodeUtf8(std::string_view s, std::size_t p, char32_t& cp) {
    // The cast to unsigned matters where char is signed: a byte such as 0xC3 would otherwise be
    // negative. The caller must pass p < s.size(), since the first byte is read unchecked.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(p);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    char32_t v;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        v = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, and this test also keeps the
    // loop below from reading past the view.
    if (p + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(p + i) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(p + i) & 0x3F);
    }
    // Indexed by sequence length: the smallest value that needs that many bytes. For example, 0xC0
    // 0x80 decodes to 0, which is below kMin[2] = 0x80, so this overlong form is rejected. On any
    // failure cp stays unset, so callers must test the length first.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    return n;
}

void PutUtf8(std::string& out, char32_t cp) { os::AppendUtf8(out, cp); }

// Byte length of the character at p (1 for a byte that starts no well-formed sequence).
std::size_t CharLen(std::string_view s, std::size_t p) {
    char32_t cp;
    std::size_t n = DecodeUtf8(s, p, cp);
    // The result is never 0, so loops that advance by it always reach the end.
    return n ? n : 1;
}

// Byte offset after the first `count` characters.
std::size_t CharOffset(std::string_view s, std::size_t count) {
    std::size_t p = 0;
    // A count beyond the text stops at s.size(), which lets callers pass the offset to substr
    // without a check.
    while (count > 0 && p < s.size()) {
        p += CharLen(s, p);
        --count;
    }
    return p;
}

locale_t Utf8Locale() {
    // Created once on first use and kept for the life of the process, so upper-casing does not
    // depend on the locale the program has set. If "C.UTF-8" is not available, the plain "C"
    // locale takes its place.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

char32_t UpperChar(char32_t c) {
    // ASCII is handled without the locale call; the distance between 'a' and 'A' is 32.
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), Utf8Locale()));
}

// Locale-aware upper case of UTF-8 text; bytes that start no sequence stay.
std::string UpperText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t p = 0; p < s.size();) {
        char32_t cp;
        std::size_t n = DecodeUtf8(s, p, cp);
        if (n == 0) {
            out += s[p++];
            continue;
        }
        PutUtf8(out, UpperChar(cp));
        p += n;
    }
    return out;
}

// Works on one byte without context, so it must not be given the bytes of a multi-byte UTF-8
// character: a continuation byte 0x84 would turn into 0x8E and change the character.
unsigned char UpperOemByte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    switch (c) {
        case 0x84: return 0x8E;
        case 0x94: return 0x99;
        case 0x81: return 0x9A;
        default: return c;
    }
}

const char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Padding '=' and line breaks land here too; the decoder skips every character with this
    // result.
    return -1;
}

}  // namespace

// --- UTF-8 and UTF-16 ---

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t p = 0; p < s.size();) {
        char32_t cp;
        std::size_t n = DecodeUtf8(s, p, cp);
        if (n == 0) {
            // One bad byte gives one U+FFFD, and decoding resumes at the very next byte.
            cp = kReplacement;
            n = 1;
        }
        p += n;
        if (cp >= 0x10000) {
            // Values above 0xFFFF need a surrogate pair carrying ten bits each. U+1F600 leaves
            // 0xF600 after the subtraction, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
            // 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low surrogate has been used up by the pair; without this step the next round
            // would see it as unpaired and add a U+FFFD.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        PutUtf8(out, c);
    }
    return out;
}

std::size_t Utf8CharCount(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t p = 0; p < s.size(); p += CharLen(s, p)) ++n;
    return n;
}

std::string Utf8Left(std::string_view s, std::size_t Count) { return std::string(s.substr(0, CharOffset(s, Count))); }

std::size_t Utf8ByteLength(std::string_view s) { return s.size(); }

// --- Trimming, padding, case ---

std::string TrimSpaces(std::string_view S) {
    std::size_t a = S.find_first_not_of(' ');
    // Text that is empty or all blanks ends here, so the second search below is sure to find
    // something.
    if (a == std::string_view::npos) return {};
    std::size_t b = S.find_last_not_of(' ');
    return std::string(S.substr(a, b - a + 1));
}

std::string TrimSpacesAnsi(std::string_view S) { return TrimSpaces(S); }

std::string TrimLeftSpaces(std::string_view S) {
    std::size_t a = S.find_first_not_of(' ');
    return a == std::string_view::npos ? std::string() : std::string(S.substr(a));
}

std::string TrimAndCollapseSpaces(std::string_view S) {
    std::string out;
    out.reserve(S.size());
    for (char c : S)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return TrimSpaces(out);
}

std::string RemoveSpacesAnsi(std::string_view S) {
    std::string out;
    for (char c : S)
        if (c != ' ') out += c;
    return out;
}

std::string UpperTrim(std::string_view S) { return TrimSpaces(UpperText(S)); }

std::string UpperTrimOemAnsi(std::string_view S) {
    std::string out = TrimSpaces(S);
    for (char& c : out) c = static_cast<char>(UpperOemByte(static_cast<unsigned char>(c)));
    return out;
}

std::string UpperShortStrUtf8Bytes(std::string_view S) {
    std::string out;
    out.reserve(S.size());
    for (std::size_t p = 0; p < S.size();) {
        char32_t cp;
        std::size_t n = DecodeUtf8(S, p, cp);
        // Length 1 is ASCII and length 0 a byte outside valid UTF-8; both go through the OEM
        // table, which is how content of either encoding can be handled. Longer sequences are
        // taken as UTF-8.
        if (n <= 1) {
            out += static_cast<char>(UpperOemByte(static_cast<unsigned char>(S[p])));
            ++p;
            continue;
        }
        std::string up;
        PutUtf8(up, UpperChar(cp));
        // The record keeps its byte length: a character whose upper case is longer or shorter stays.
        out.append(up.size() == n ? std::string_view(up) : S.substr(p, n));
        p += n;
    }
    return out;
}

std::string UpperTrimUtf8Ansi(std::string_view S) {
    // The cut to 255 bytes comes before the trim, so leading blanks use up part of that room.
    return TrimSpaces(UpperShortStrUtf8Bytes(S.substr(0, std::min<std::size_t>(S.size(), 255))));
}

std::string PadRightSpaces(std::string_view S, int32_t Len) {
    // A zero or negative Len gives an empty result.
    std::size_t len = Len > 0 ? static_cast<std::size_t>(Len) : 0;
    std::string out = Utf8Left(S, len);
    // Padding is measured in characters: "ä" padded to 3 gets two blanks and is 4 bytes long.
    std::size_t chars = Utf8CharCount(out);
    if (chars < len) out.append(len - chars, ' ');
    return out;
}

std::string PadRightSpacesAnsi(std::string_view S, int32_t Len) {
    std::size_t len = Len > 0 ? static_cast<std::size_t>(Len) : 0;
    std::string out(S.substr(0, std::min(len, S.size())));
    // The text was already cut to len, so this only ever adds blanks.
    out.resize(len, ' ');
    return out;
}

std::string PadLeftSpaces(std::string_view S, int32_t Len) {
    std::size_t len = static_cast<std::size_t>(std::clamp(Len, 0, 255));
    std::size_t chars = Utf8CharCount(S);
    std::string out;
    if (chars < len) out.assign(len - chars, ' ');
    out.append(S);
    return out;
}

// --- Fields and lists ---

int32_t FieldCount(char Sep, std::string_view S) {
    if (S.empty()) return 0;
    // Separators are counted, so a trailing one opens an empty last field: "a;b;" has 3 fields,
    // while empty text has none.
    return 1 + static_cast<int32_t>(std::count(S.begin(), S.end(), Sep));
}

void GetField(char Sep, int32_t Index, std::string_view S, std::string& Result, bool KeepBlanks) {
    // Result is emptied before S is read, so S must not be a view into Result. An Index below 1 or
    // past the last field therefore yields an empty string.
    Result.clear();
    if (Index < 1) return;
    // Each round drops one field with its separator, leaving S at the start of field Index.
    for (int32_t i = 1; i < Index; ++i) {
        std::size_t p = S.find(Sep);
        if (p == std::string_view::npos) return;
        S.remove_prefix(p + 1);
    }
    std::size_t p = S.find(Sep);
    if (p == std::string_view::npos) {
        Result.assign(S);  // the last field is handed out as it is
        return;
    }
    std::string_view field = S.substr(0, p);
    // Unless KeepBlanks is set, a field followed by a separator loses its leading blanks but keeps
    // trailing ones: in "a; b ;c" field 2 is "b ".
    Result = KeepBlanks ? std::string(field) : TrimLeftSpaces(field);
}

std::string GetField(char Sep, int32_t Index, std::string_view S, bool KeepBlanks) {
    std::string r;
    GetField(Sep, Index, S, r, KeepBlanks);
    return r;
}

std::string JoinWithSeparator(std::string_view A, std::string_view B, std::string_view Sep) {
    // The separator appears only between two non-empty parts, so joining onto an empty string
    // leaves no stray separator.
    if (A.empty()) return std::string(B);
    if (B.empty()) return std::string(A);
    std::string r(A);
    r.append(Sep).append(B);
    return r;
}

void JoinStringList(std::string_view Separator, const std::vector<std::string>& List, int32_t MaxLength,
                    std::string& Result, bool Ellipsis) {
    Result.clear();
    for (std::size_t i = 0; i < List.size(); ++i) {
        if (i > 0) Result.append(Separator);
        Result.append(List[i]);
    }
    // A MaxLength of 0 or less means no limit. The limit counts characters, separators included.
    if (MaxLength > 0 && Utf8CharCount(Result) > static_cast<std::size_t>(MaxLength)) {
        std::size_t keep = static_cast<std::size_t>(MaxLength);
        // Room for the three dots comes out of the limit: "abcdefg" with MaxLength 5 keeps 2
        // characters and becomes "ab...".
        if (Ellipsis) keep = keep > 3 ? keep - 3 : 0;
        Result = Utf8Left(Result, keep);
        if (Ellipsis) Result += "...";
    }
}

std::vector<ShortString> SplitToUtf8ShortStrings(std::string_view Text, int32_t MaxBytes) {
    std::vector<ShortString> pieces;
    std::size_t max = MaxBytes > 0 ? static_cast<std::size_t>(MaxBytes) : 0;
    std::size_t start = 0, end = 0;
    while (end < Text.size()) {
        std::size_t n = CharLen(Text, end);
        // A character that alone exceeds MaxBytes still goes out, as a piece of its own.
        if (end > start && end + n - start > max) {
            pieces.emplace_back(Text.substr(start, end - start));
            start = end;
        }
        end += n;
    }
    if (end > start) pieces.emplace_back(Text.substr(start, end - start));
    return pieces;
}

void SplitFileName(std::string_view FileName, std::string& Path, std::string& Name, std::string& Ext) {
    std::size_t slash = FileName.rfind('/');
    std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    Path.assign(FileName.substr(0, nameStart));
    std::string_view name = FileName.substr(nameStart);
    // The dot is sought in the name part only, so a dot in a directory is ignored. The last one
    // counts: "/a.b/c.tar.gz" gives "/a.b/", "c.tar" and ".gz", with slash and dot kept so the
    // three parts join back to the input.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        Name.assign(name);
        Ext.clear();
    } else {
        Name.assign(name.substr(0, dot));
        Ext.assign(name.substr(dot));
    }
}

std::string ExpandPath(std::string_view FileName) {
    if (FileName.empty()) return {};
    std::error_code ec;
    auto p = std::filesystem::absolute(std::filesystem::path(FileName), ec);
    // The error-code overload reports failure without throwing; the name is then returned as
    // given.
    if (ec) return std::string(FileName);
    std::string s = p.lexically_normal().string();
    // A name that ends in a separator keeps it; "." segments and ".." are resolved.
    return s;
}

// --- Replacing, cleaning, comparing ---

std::string ReplaceCharByStr(std::string_view S, std::string_view C, std::string_view Replacement) {
    if (C.empty() || Replacement == C) return std::string(S);
    return ReplaceAllWide(S, C, Replacement);
}

std::string ReplaceAllWide(std::string_view S, std::string_view Old, std::string_view New) {
    std::string r(S);
    // An empty Old would be found at every position, so the text is returned unchanged.
    if (Old.empty()) return r;
    if (New.find(Old) != std::string_view::npos) {
        // Searching from the start again would find the inserted text for ever: one pass instead.
        std::string out;
        std::size_t p = 0;
        for (std::size_t q; (q = r.find(Old, p)) != std::string::npos; p = q + Old.size())
            out.append(r, p, q - p).append(New);
        out.append(r, p, std::string::npos);
        return out;
    }
    // Searching again after each replacement also catches matches that the replacement itself
    // creates: replacing two blanks by one turns "a    b" into "a b".
    std::size_t prev = 0;
    std::size_t pos = r.find(Old);
    while (pos != std::string::npos && pos >= prev) {
        r.replace(pos, Old.size(), New);
        prev = pos;
        pos = r.find(Old);
    }
    return r;
}

std::string DoubleAmpersands(std::string_view S) {
    std::string out;
    for (char c : S) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

std::string RemoveControlChars(std::string_view S) {
    std::string out;
    for (char c : S)
        if (static_cast<unsigned char>(c) >= 30) out += c;
    return out;
}

std::string RemoveControlCharsKeepBreaks(std::string_view S) {
    std::string out;
    for (char c : S)
        if (static_cast<unsigned char>(c) >= 32 || c == '\t' || c == '\n' || c == '\r') out += c;
    return out;
}

bool StringsEqual(std::string_view A, std::string_view B, bool IgnoreCase) {
    // Identical bytes settle the matter without building two upper-cased copies.
    if (A == B) return true;
    return IgnoreCase && UpperText(A) == UpperText(B);
}

// --- Fixed character arrays ---

std::string WideCharArrayToStr(const char16_t* Chars, int32_t Count) {
    std::size_t max = static_cast<uint16_t>(Count);
    std::size_t n = 0;
    while (n < max && Chars[n] != 0) ++n;
    return Utf16ToUtf8(std::u16string_view(Chars, n));
}

void StrToWideCharArray(char16_t* Dest, int32_t Count, std::string_view S) {
    if (Count < 0) throw ERangeError("StrToWideCharArray: negative count");
    // Length is checked in UTF-16 units, so a character above U+FFFF takes two slots. Both checks
    // run before Dest is touched, so it is unchanged when one of them throws.
    std::u16string w = Utf8ToUtf16(S);
    std::size_t slots = static_cast<std::size_t>(Count) + 1;
    if (w.size() > slots) throw ERangeError("StrToWideCharArray: text longer than the array");
    // Clearing every slot removes leftovers of a longer earlier text. With Count 3 there are 4
    // slots, and a text of 4 units leaves no terminating zero.
    std::fill(Dest, Dest + slots, u'\0');
    std::copy(w.begin(), w.end(), Dest);
}

void ShortStrToCharArray(char* Dest, int32_t Len, std::string_view ShortStrBytes) {
    if (Len < 0 || ShortStrBytes.size() > static_cast<std::size_t>(Len))
        throw ERangeError("ShortStrToCharArray: text longer than the array");
    // At most Len of the Len + 1 bytes are filled afterwards, so a zero always ends the text.
    std::memset(Dest, 0, static_cast<std::size_t>(Len) + 1);
    std::memcpy(Dest, ShortStrBytes.data(), ShortStrBytes.size());
}

// --- Base64 ---

std::string EncodeBase64(std::string_view Bytes) {
    std::string out;
    // Every 3 bytes become 4 characters, and 57 bytes fill one line of 76.
    out.reserve((Bytes.size() + 2) / 3 * 4 + Bytes.size() / 57 * 2);
    std::size_t lineLen = 0;
    for (std::size_t i = 0; i < Bytes.size(); i += 3) {
        // The break is written only once another group follows, which keeps it off the end of the
        // output.
        if (lineLen == 76) {
            out += "\r\n";
            lineLen = 0;
        }
        uint32_t v = static_cast<unsigned char>(Bytes[i]) << 16;
        std::size_t n = std::min<std::size_t>(3, Bytes.size() - i);
        if (n > 1) v |= static_cast<unsigned char>(Bytes[i + 1]) << 8;
        if (n > 2) v |= static_cast<unsigned char>(Bytes[i + 2]);
        out += kBase64Chars[(v >> 18) & 63];
        out += kBase64Chars[(v >> 12) & 63];
        // Missing input bytes show as '='. The single byte "M" (0x4D) gives the values 19 and 16,
        // hence "TQ==".
        out += n > 1 ? kBase64Chars[(v >> 6) & 63] : '=';
        out += n > 2 ? kBase64Chars[v & 63] : '=';
        lineLen += 4;
    }
    return out;
}

std::string DecodeBase64(std::string_view Text) {
    std::string out;
    out.reserve(Text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : Text) {
        int v = Base64Value(static_cast<unsigned char>(c));
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // At most 7 bits wait between rounds, so one value completes at most one byte, and older
        // bits shifted out of acc have already been written. "TQ==" collects 12 bits, writes 0x4D
        // and drops the 4 left over.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

ShortString DecodeBase64ShortStr(std::string_view Text) { return ShortString(DecodeBase64(Text)); }

void DecodeBase64ToText(std::string_view Text, int32_t Mode, std::string& S) {
    if (Mode != 0 && Mode != 1) return;
    std::string bytes = DecodeBase64(Text);
    if (Mode == 1) {
        S = Utf16ToUtf8(Utf8ToUtf16(bytes));  // invalid sequences become U+FFFD
        return;
    }
    S.clear();
    // Each byte is converted on its own, so S can be longer than the decoded data.
    for (char c : bytes) AppendUtf8(S, AnsiByteToCodePoint(static_cast<uint8_t>(c)));
}

std::string EncodeBase64Stream(const std::vector<uint8_t>& Stream) {
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(Stream.data()), Stream.size()));
}

std::vector<uint8_t> DecodeBase64ToStream(std::string_view Text) {
    std::string bytes = DecodeBase64(Text);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string DecodeMimeString(std::string_view Text) {
    std::string bytes = DecodeBase64(Text);
    for (char& c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return bytes;
}

bool IsScreen96Dpi() { return ScreenPixelsPerInch() == 96; }

}  // namespace quor
