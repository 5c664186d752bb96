/*
 * Converts text between UTF-8, code points and ANSI bytes, trims fixed-point numbers and folds
 * ASCII case for the XML code. The conversions meet at code points: the UTF-8 decoder accepts any
 * input without failing, and the encoders append one character at a time.
 */
#include "xml/XmlText.h"

#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"

namespace quor::xmltext {

std::string FixedTrimmed(double value, int decimals) {
    return TrimTrailingZeros(FloatToFixedStr(value, 0, static_cast<int16_t>(decimals)));
}

std::u32string Utf8ToCodePoints(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xE2 >> 4 is 14, so three bytes. 0 marks a byte that
        // cannot lead, such as a continuation byte.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        // A bad or cut-off sequence gives up only its first byte; decoding resumes at the very
        // next one, so no input is skipped.
        if (!ok) {
            out += static_cast<char32_t>(c);
            ++i;
        } else {
            out += cp;
            i += static_cast<std::size_t>(len);
        }
    }
    return out;
}

std::string CodePointsToUtf8(std::u32string_view cps) {
    std::string out;
    for (char32_t cp : cps) AppendUtf8(out, cp);
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    for (char32_t cp : Utf8ToCodePoints(utf8)) {
        uint8_t b;
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (CodePointToAnsiByte(cp, b)) out += static_cast<char>(b);
        else out += '?';
    }
    return out;
}

std::string AnsiToUtf8(std::string_view bytes) {
    std::string out;
    for (char c : bytes) AppendUtf8(out, AnsiByteToCodePoint(static_cast<uint8_t>(c)));
    return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only a to z is folded, so the bytes of multi-byte characters have to match exactly.
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::string UpperAscii(std::string_view s) {
    std::string t(s);
    for (char& c : t) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return t;
}

}  // namespace quor::xmltext
