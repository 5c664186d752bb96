/*
 * Converts single-byte OEM and ANSI texts to UTF-8 and back, and decodes file bytes that may mix
 * UTF-8 with a code page. The ANSI byte is the hub: OEM goes through the table to ANSI, then to a
 * code point and out as UTF-8, and the way back reverses these steps. Where UTF-8 is read, a high
 * byte that starts no well-formed sequence is taken singly, so no input is refused.
 */
#include "base/Basics.CodeTables.h"
#include "platform/os/Utf8.h"

namespace quor {

namespace {

constexpr std::array<uint8_t, 128> kOemToAnsi = {
    199, 252, 233, 226, 228, 224, 229, 231, 234, 235, 232, 239, 238, 236, 196, 197,
    201, 230, 198, 244, 246, 242, 251, 249, 255, 214, 220, 248, 163, 216, 158, 131,
    225, 237, 243, 250, 241, 209, 170, 186, 191, 169, 172, 179, 130, 161, 171, 187,
    132, 133, 134, 135, 180, 136, 137, 138, 184, 185, 139, 140, 188, 189, 190, 141,
    192, 193, 194, 195, 142, 143, 144, 145, 200, 146, 202, 203, 204, 205, 206, 207,
    208, 147, 210, 175, 212, 213, 148, 215, 157, 217, 218, 219, 149, 221, 150, 151,
    211, 223, 152, 227, 153, 154, 181, 155, 222, 156, 159, 160, 162, 164, 128, 165,
    240, 177, 166, 167, 182, 245, 247, 168, 176, 173, 183, 174, 129, 178, 254, 253,
};

// Inverse of kOemToAnsi; when an ANSI byte had two OEM bytes the lowest would win, as the
// upward search does.
constexpr std::array<uint8_t, 128> MakeAnsiToOem() {
    std::array<uint8_t, 128> inv{};
    // OEM 129 stands for ANSI 252, so inv[124] becomes 129. A table entry below 128 would index
    // outside inv, which the constant evaluation turns into a compile error.
    for (int oem = 255; oem >= 128; --oem) inv[kOemToAnsi[oem - 128] - 128] = uint8_t(oem);
    return inv;
}
constexpr std::array<uint8_t, 128> kAnsiToOem = MakeAnsiToOem();

// Bytes 80..9F of the Windows ANSI code page; A0..FF equal their code points.
constexpr char16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendAnsi(std::string& out, uint8_t b) {
    if (b < 0x80)
        out.push_back(char(b));
    else
        AppendUtf8(out, AnsiByteToCodePoint(b));
}

inline bool IsCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at data[i], 0 when there is none. Overlong forms,
// surrogates and code points above 10FFFF do not count: they would give invalid text.
size_t Utf8SequenceAt(std::string_view data, size_t i, char32_t& cp) {
    const uint8_t b = uint8_t(data[i]);
    size_t n;
    char32_t v, min;
    // The lead byte gives the length and the top bits of the value. min is the smallest value that
    // needs this length, so C0 80, with value 0, fails the range test below as overlong.
    if ((b & 0xE0) == 0xC0) { n = 2; v = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { n = 3; v = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { n = 4; v = b & 0x07; min = 0x10000; }
    else return 0;
    if (i + n > data.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const uint8_t c = uint8_t(data[i + k]);
        if (!IsCont(c)) return 0;
        // E2 82 AC runs through 2, 82 and 20AC (hex), the euro sign.
        v = (v << 6) | (c & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    return n;
}

}  // namespace

// Needs i below s.size(). It moves i by at least one byte even on malformed input, so a loop over
// the text ends.
char32_t Utf8NextCodePoint(std::string_view s, size_t& i) {
    char32_t cp;
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) { ++i; return b; }
    if (size_t n = Utf8SequenceAt(s, i, cp)) { i += n; return cp; }
    ++i;
    return AnsiByteToCodePoint(b);
}

const std::array<uint8_t, 128> OemToAnsiTable = kOemToAnsi;

void AppendUtf8(std::string& out, char32_t cp) { os::AppendUtf8(out, cp); }

char32_t AnsiByteToCodePoint(uint8_t b) {
    if (b >= 0x80 && b < 0xA0) return kAnsiHigh[b - 0x80];
    return b;
}

// Code points 80 to 9F are looked up instead of copied: U+0081 is found in the table, U+0080 is
// not. On false, b keeps its old value.
bool CodePointToAnsiByte(char32_t cp, uint8_t& b) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        b = uint8_t(cp);
        return true;
    }
    for (int k = 0; k < 32; ++k) {
        if (kAnsiHigh[k] == cp) {
            b = uint8_t(0x80 + k);
            return true;
        }
    }
    return false;
}

std::string OemTextToStr(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 2);
    for (char c : data) {
        const uint8_t b = uint8_t(c);
        if (b == 252)
            out.push_back('#');
        else if (b >= 128)
            AppendAnsi(out, kOemToAnsi[b - 128]);
        else
            out.push_back(c);
    }
    return out;
}

uint8_t AnsiToOemByte(uint8_t b) {
    return b < 128 ? 0 : kAnsiToOem[b - 128];
}

// s must not view result's own buffer, as result is cleared before s is read.
void StrToOemText(std::string_view s, bool hashToFC, std::string& result) {
    result.clear();
    result.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = Utf8NextCodePoint(s, i);
        if (cp >= 128) {
            uint8_t ansi;
            // A character the code page cannot hold becomes "?", as the system conversion does.
            if (!CodePointToAnsiByte(cp, ansi)) ansi = '?';
            // AnsiToOemByte gives 0 below 128, so the substitute "?" has to bypass it. The euro
            // sign becomes ANSI 128, then OEM 238.
            result.push_back(char(ansi >= 128 ? AnsiToOemByte(ansi) : ansi));
        } else if (cp == '#' && hashToFC) {
            result.push_back(char(252));
        } else {
            result.push_back(char(cp));
        }
    }
}

std::string StrToOemText(std::string_view s, bool hashToFC) {
    std::string r;
    StrToOemText(s, hashToFC, r);
    return r;
}

std::string DecodeFileText(std::string_view data, bool oemTable, bool fcAsHash) {
    std::string out;
    if (data.empty()) return out;
    out.reserve(data.size() + data.size() / 2);
    size_t i = 0;
    if (data.size() >= 3 && uint8_t(data[0]) == 255 && uint8_t(data[1]) == 255 && uint8_t(data[2]) == 255) {
        out.append(cFileTextSupplierKey);
        i = 3;
    }
    while (i < data.size()) {
        const uint8_t b = uint8_t(data[i]);
        if (b < 128) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        // Has to come before the sequence test, which would accept EF BB BF as U+FEFF and copy it
        // out. The mark is dropped anywhere in the data, not just at the start.
        if (b == 239 && i + 2 < data.size() && uint8_t(data[i + 1]) == 187 && uint8_t(data[i + 2]) == 191) {
            i += 3;
            continue;
        }
        char32_t cp;
        // UTF-8 wins over the code page: OEM bytes that happen to form a well-formed sequence are
        // read as one character.
        if (size_t n = Utf8SequenceAt(data, i, cp)) {
            AppendUtf8(out, cp);
            i += n;
            continue;
        }
        // Without fcAsHash, byte 252 of an OEM text is kept as ANSI 252 instead of taking its
        // table value 129.
        if (!oemTable)
            AppendAnsi(out, b);
        else if (b == 252)
            fcAsHash ? out.push_back('#') : AppendAnsi(out, 252);
        else
            AppendAnsi(out, kOemToAnsi[b - 128]);
        ++i;
    }
    return out;
}

}  // namespace quor
