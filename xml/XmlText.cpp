#include "xml/XmlText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/Basics.CodeTables.h"

namespace quor::xmltext {

namespace {

std::string CommaToPoint(std::string_view s) {
    std::string t(s);
    for (char& c : t) {
        if (c == ',') c = '.';
    }
    return t;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Days from 1970-01-01 for a Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

constexpr int64_t kEpochShift = 25569;  // 1970-01-01 as a day count since 1899-12-30

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string FixedTrimmed(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    long double scaled = std::fabs(static_cast<long double>(value)) * std::pow(10.0L, decimals) + 0.5L;
    long double whole = std::floor(scaled);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.0Lf", whole);
    std::string digits = buf;
    if (static_cast<int>(digits.size()) <= decimals) {
        digits.insert(0, static_cast<std::size_t>(decimals + 1) - digits.size(), '0');
    }
    std::string out = digits;
    if (decimals > 0) {
        out.insert(out.size() - static_cast<std::size_t>(decimals), ".");
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    if (value < 0 && whole != 0) out.insert(0, "-");
    return out;
}

std::optional<int64_t> TryInt(std::string_view text, int64_t min, int64_t max) {
    std::string s = CommaToPoint(text);
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    }
    if (i >= s.size()) return std::nullopt;
    unsigned long long v = 0;
    const unsigned long long limit = neg ? static_cast<unsigned long long>(-(min + 1)) + 1ULL
                                         : static_cast<unsigned long long>(max);
    for (; i < s.size(); ++i) {
        int d = base == 16 ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return std::nullopt;
        if (v > (limit - static_cast<unsigned long long>(d)) / static_cast<unsigned long long>(base)) return std::nullopt;
        v = v * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
    }
    if (neg) {
        if (v == 0) return 0;
        return -static_cast<int64_t>(v - 1) - 1;
    }
    return static_cast<int64_t>(v);
}

std::optional<int32_t> TryInt32(std::string_view text) {
    auto v = TryInt(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::optional<double> TryDouble(std::string_view text) {
    std::string s = CommaToPoint(text);
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars ignores the locale (a user interface may have set one with a decimal comma).
    std::string num = s.substr(start);
    const char* b = num.c_str();
    if (*b == '+') ++b;
    double v = 0;
    auto res = std::from_chars(b, num.c_str() + num.size(), v);
    if (res.ec == std::errc::result_out_of_range) return std::nullopt;
    if (res.ec != std::errc() || res.ptr != num.c_str() + num.size()) return std::nullopt;
    if (std::isinf(v)) return std::nullopt;
    return v;
}

std::optional<double> TryDoubleDecimalComma(std::string_view text) {
    std::string s(text);
    if (s.find(',') != std::string::npos) {
        std::string t;
        for (char c : s) {
            if (c != '.') t += c;
        }
        s = t;
    }
    return TryDouble(s);
}

std::string DateTimeToText(double dateTime) {
    double dayPart = std::trunc(dateTime);
    double frac = std::fabs(dateTime - dayPart);
    // Round to whole milliseconds first, then drop them.
    int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
    if (ms >= 86400000) ms = 86399999;
    int64_t secs = ms / 1000;
    int64_t y;
    unsigned m, d;
    CivilFromDays(static_cast<int64_t>(dayPart) - kEpochShift, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    return buf;
}

std::optional<double> TryTextToDateTime(std::string_view text) {
    // Split into blank-separated fields.
    std::string s(text);
    std::string fields[2];
    int n = 0;
    for (std::size_t i = 0; i < s.size();) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size()) break;
        std::size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (n < 2) fields[n] = s.substr(i, j - i);
        ++n;
        i = j;
    }
    if (n < 2) return std::nullopt;
    auto three = [](const std::string& f, char sep, int64_t out[3]) {
        std::size_t p = 0;
        for (int k = 0; k < 3; ++k) {
            std::size_t q = f.find(sep, p);
            std::string part = f.substr(p, q == std::string::npos ? std::string::npos : q - p);
            auto v = TryInt(part, 0, 65535);
            if (!v) return false;
            out[k] = *v;
            if (q == std::string::npos) {
                if (k < 2) return false;
                break;
            }
            p = q + 1;
        }
        return true;
    };
    int64_t date[3], time[3];
    if (!three(fields[0], '-', date) || !three(fields[1], ':', time)) return std::nullopt;
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t y = date[0], mo = date[1], dd = date[2];
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || dd < 1) return std::nullopt;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    unsigned maxDay = kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
    if (static_cast<unsigned>(dd) > maxDay) return std::nullopt;
    if (time[0] > 23 || time[1] > 59 || time[2] > 59) return std::nullopt;
    double days = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(dd)) + kEpochShift);
    double t = (static_cast<double>(time[0]) * 3600 + static_cast<double>(time[1]) * 60 + static_cast<double>(time[2])) / 86400.0;
    return days >= 0 ? days + t : days - t;
}

std::string EncodeBase64Mime(std::string_view bytes) {
    std::string out;
    std::size_t lineLen = 0;
    auto put = [&](char c) {
        if (lineLen == 76) {
            out += "\r\n";
            lineLen = 0;
        }
        out += c;
        ++lineLen;
    };
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        put(kB64[v >> 18]);
        put(kB64[(v >> 12) & 63]);
        put(kB64[(v >> 6) & 63]);
        put(kB64[v & 63]);
    }
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        put(kB64[v >> 18]);
        put(kB64[(v >> 12) & 63]);
        put(i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') break;
        else continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::u32string Utf8ToCodePoints(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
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
