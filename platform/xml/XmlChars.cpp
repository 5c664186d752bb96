/*
 * Turns text holding characters XML cannot carry into an escaped form and back, and rewrites whole
 * documents that hold them raw. Escaping takes two passes: FirstToEscape finds the first byte that
 * has to change, so ordinary text is copied in one piece, and AppendEscapedFrom rewrites from
 * there on. Both decode with Sequence and decide with NeedsUnit, so they agree on what changes.
 * Unescaping is a single pass that does not look again at what it has produced. No state is kept
 * between calls.
 */
#include "platform/xml/XmlChars.h"

#include <cstdint>
#include <cstring>

namespace quor::platform::xml {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Lower-case digits are read too, although kHex writes upper case only. The -1 for any other
// character is what the callers test before they combine digits.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Length of the UTF-8 sequence at s[i] and its code point; 0 when s[i] starts no well-formed
// sequence. The 3-byte form of a surrogate counts as a sequence: it is escaped as a code unit.
int Sequence(std::string_view s, std::size_t i, char32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int len = 0;
    char32_t v = 0;
    // Bounds of the second byte. They are narrowed after E0 and F0 to refuse overlong forms, and
    // after F4 to stop at U+10FFFF. ED is not narrowed, which lets surrogates through as three
    // bytes.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        v = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        v = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, so its bytes are escaped one
    // by one.
    if (i + static_cast<std::size_t>(len) > s.size()) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, v goes from 2 to 0x82 and then to
    // 0x20AC.
    for (int k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if (k == 1 ? (cc < lo || cc > hi) : (cc & 0xC0) != 0x80) return 0;
        v = (v << 6) | (cc & 0x3F);
    }
    cp = v;
    return len;
}

bool IsControl(unsigned char c) { return c < 0x20 && c != 0x9 && c != 0xA && c != 0xD; }

// escapeMark is true when plain text is escaped, so that a mark in it survives the round trip. It
// is false when a document is mended, where a mark may already begin an escape.
bool NeedsUnit(char32_t cp, bool escapeMark) {
    if (cp < 0x20) return IsControl(static_cast<unsigned char>(cp));
    if (cp >= 0xD800 && cp <= 0xDFFF) return true;
    if (cp == 0xFFFE || cp == 0xFFFF) return true;
    return escapeMark && cp == 0xE000;
}

// Eight bytes at once: true when none is a control character or has its top bit set.
bool PlainWord(const char* p) {
    // memcpy reads the word at any alignment. The test errs on the careful side: a tab (0x09 -
    // 0x20 borrows) also fails it, and the caller then looks at the bytes singly.
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    // A byte below 0x20 turns its top bit on in w - 0x20 (bytes of w below 0x80 only).
    return (w & kHigh) == 0 && ((w - 0x20 * kOnes) & kHigh) == 0;
}

// Four digits are enough because NeedsUnit picks no code point above U+FFFF. U+000B becomes the
// mark followed by 000B.
void AppendUnit(std::string& out, char32_t unit) {
    out += kXmlCharMark;
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

// The percent sign is no hex digit, which is how a reader tells this form from the four-digit one.
// Byte 0xFF becomes the mark followed by %FF.
void AppendByte(std::string& out, unsigned char b) {
    out += kXmlCharMark;
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

// Position of the first byte from which text must change, or npos.
std::size_t FirstToEscape(std::string_view s, bool escapeMark) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        if (i + 8 <= n && PlainWord(s.data() + i)) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        if (c < 0x20) {
            if (IsControl(c)) return i;
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int len = Sequence(s, i, cp);
        // i stands at the start of a character here, never inside one, so the result is a valid
        // starting point for AppendEscapedFrom.
        if (len == 0 || NeedsUnit(cp, escapeMark)) return i;
        i += static_cast<std::size_t>(len);
    }
    return std::string_view::npos;
}

// Appends s from position from on, escaped; returns how many characters or bytes were escaped.
std::size_t AppendEscapedFrom(std::string& out, std::string_view s, std::size_t from, bool escapeMark) {
    std::size_t escaped = 0;
    // run is the start of the stretch not yet copied. For "ab", U+0001, "c" from 0, the loop
    // copies "ab" at i = 2, writes the escape and sets run to 3; the append after the loop adds
    // "c".
    std::size_t i = from, run = from;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = c;
        const int len = c < 0x80 ? 1 : Sequence(s, i, cp);
        if (len != 0 && !NeedsUnit(cp, escapeMark)) {
            i += static_cast<std::size_t>(len);
            continue;
        }
        out.append(s, run, i - run);
        // Only the one byte is consumed, and decoding starts afresh at the next. E2 82 followed by
        // "A" gives %E2 and %82, each behind its own mark, and then a plain "A".
        if (len == 0) {
            AppendByte(out, c);
            i += 1;
        } else {
            AppendUnit(out, cp);
            i += static_cast<std::size_t>(len);
        }
        ++escaped;
        run = i;
    }
    out.append(s, run, n - run);
    return escaped;
}

// Takes a value up to 0xFFFF and does not refuse surrogates: a lone one must come out in the
// 3-byte form that Sequence accepts.
void AppendUtf8Unit(std::string& out, uint32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x10000) {
        AppendUtf8Unit(out, cp);
        return;
    }
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// UTF-16 code units as UTF-8; a lone surrogate keeps its 3-byte form, an odd last byte stays raw.
std::string Utf16ToUtf8(const std::string& bytes, std::size_t from, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2 + 16);
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? static_cast<uint32_t>(a << 8 | b) : static_cast<uint32_t>(b << 8 | a);
    };
    std::size_t i = from;
    for (; i + 1 < bytes.size(); i += 2) {
        const uint32_t u = unit(i);
        // A high surrogate is joined only with a low one right after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 here and the loop's own step skip
        // all four bytes.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8Unit(out, u);
    }
    if (i < bytes.size()) out += bytes[i];
    return out;
}

// Encoding names are compared without regard to ASCII case, so "utf-8" equals "UTF-8".
bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The encoding named in the declaration at the start of text; "" when there is none.
std::string DeclaredEncoding(std::string_view text) {
    // The declaration must stand at the very start, so the caller strips a byte order mark and
    // converts UTF-16 first.
    if (text.substr(0, 5) != "<?xml") return {};
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos) return {};
    const std::string_view decl = text.substr(0, end);
    std::size_t p = decl.find("encoding");
    if (p == std::string_view::npos) return {};
    p = decl.find('=', p);
    if (p == std::string_view::npos) return {};
    ++p;
    while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return {};
    // The value ends at the same kind of quote that opened it.
    const std::size_t close = decl.find(decl[p], p + 1);
    if (close == std::string_view::npos) return {};
    return std::string(decl.substr(p + 1, close - p - 1));
}

}  // namespace

bool NeedsXmlCharEscape(std::string_view text) { return FirstToEscape(text, true) != std::string_view::npos; }

void AppendEscapedXmlChars(std::string& out, std::string_view text) {
    const std::size_t first = FirstToEscape(text, true);
    if (first == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.append(text, 0, first);
    AppendEscapedFrom(out, text, first, true);
}

std::string EscapeXmlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscapedXmlChars(out, text);
    return out;
}

std::string UnescapeXmlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const std::size_t p = text.find(kXmlCharMark, i);
        if (p == std::string_view::npos) break;
        out.append(text, i, p - i);
        const std::size_t q = p + kXmlCharMark.size();
        // Four hex digits are tried first. The length is tested before any digit is read, so an
        // escape cut off by the end of the text is not read past it.
        if (q + 4 <= n && HexValue(text[q]) >= 0 && HexValue(text[q + 1]) >= 0 && HexValue(text[q + 2]) >= 0 &&
            HexValue(text[q + 3]) >= 0) {
            const uint32_t u = static_cast<uint32_t>(HexValue(text[q]) << 12 | HexValue(text[q + 1]) << 8 |
                                                     HexValue(text[q + 2]) << 4 | HexValue(text[q + 3]));
            // Writing the unit through AppendUtf8Unit restores the 3-byte form of a surrogate. The
            // mark followed by E000 yields a bare mark, and since i moves past it, digits that
            // follow stay ordinary text.
            AppendUtf8Unit(out, u);
            i = q + 4;
        } else if (q + 3 <= n && text[q] == '%' && HexValue(text[q + 1]) >= 0 && HexValue(text[q + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[q + 1]) << 4 | HexValue(text[q + 2]));
            i = q + 3;
        } else {
            out += kXmlCharMark;  // a mark on its own is itself
            i = q;
        }
    }
    out.append(text, i, n - i);
    return out;
}

std::size_t CompleteXmlCharsPrefix(std::string_view text) {
    // The longest escape is the mark and four digits; only a start in the last six bytes can be cut.
    const std::size_t n = text.size();
    // Going forward finds the earliest unfinished escape. A full one takes 3 + 4 = 7 bytes, so one
    // that starts earlier than this is already whole.
    for (std::size_t p = n > 6 ? n - 6 : 0; p < n; ++p) {
        if (static_cast<unsigned char>(text[p]) != 0xEE) continue;
        const std::string_view rest = text.substr(p);
        const std::size_t m = rest.size() < 3 ? rest.size() : 3;
        if (rest.substr(0, m) != kXmlCharMark.substr(0, m)) continue;
        // Only the mark, or its first one or two bytes, has arrived; what follows decides its
        // meaning.
        if (rest.size() <= 3) return p;
        std::string_view tail = rest.substr(3);
        std::size_t need = 4;
        if (tail[0] == '%') {
            tail.remove_prefix(1);
            need = 2;
        }
        // The start is held back only while it can still become an escape. The mark with "00"
        // waits for two more digits, while the mark with "0G" can never be one and is let through.
        bool digits = true;
        for (char c : tail) digits = digits && HexValue(c) >= 0;
        if (digits && tail.size() < need) return p;
    }
    return n;
}

bool MendRawXmlChars(const std::string& bytes, bool textIsUtf8, std::string& mendedUtf8,
                     std::string& declaredEncoding) {
    mendedUtf8.clear();
    declaredEncoding.clear();
    std::string_view utf8 = bytes;
    std::string converted;
    bool utf16 = false;
    auto starts = [&](std::string_view prefix) { return std::string_view(bytes).substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF")) {
        utf8.remove_prefix(3);
    } else if (!textIsUtf8) {
        if (starts("\xFF\xFE")) {
            converted = Utf16ToUtf8(bytes, 2, false);
            utf16 = true;
        } else if (starts("\xFE\xFF")) {
            converted = Utf16ToUtf8(bytes, 2, true);
            utf16 = true;
        } else if (starts("<\0"sv)) {
            converted = Utf16ToUtf8(bytes, 0, false);
            utf16 = true;
        } else if (starts("\0<"sv)) {
            converted = Utf16ToUtf8(bytes, 0, true);
            utf16 = true;
        }
        if (utf16) utf8 = converted;
    }
    const std::string declared = DeclaredEncoding(utf8);
    if (!textIsUtf8 && !utf16 && !declared.empty() && !SameAscii(declared, "UTF-8") && !SameAscii(declared, "UTF8")) {
        return false;  // a single-byte encoding: its bytes are no UTF-8 to mend
    }
    // This has to follow the conversion, since UTF-16 bytes of ordinary text are full of zero
    // bytes.
    if (utf8.find('\0') != std::string_view::npos) return false;
    const std::size_t first = FirstToEscape(utf8, false);
    if (first == std::string_view::npos) return false;
    mendedUtf8.reserve(utf8.size() + 64);
    mendedUtf8.append(utf8, 0, first);
    // Marks already in the text stay as they are: the text may mix both writers' forms.
    AppendEscapedFrom(mendedUtf8, utf8, first, false);
    // The mended text is UTF-8 but still carries its old declaration, so the caller must parse it
    // with the encoding forced and use this name only for saving.
    declaredEncoding = declared.empty() && utf16 ? std::string("UTF-16") : declared;
    return true;
}

}  // namespace quor::platform::xml
