/*
 * Converts numbers, fractions, byte sizes and dates to and from text and compares texts in natural
 * order. Parsers first turn commas into points and check the syntax themselves; number output is
 * rounded in extended precision, then written with a point, and only the display variants put in
 * the user's separator. Dates are day counts from 1899-12-30 with the time of day as fraction. The
 * shared mutable state is the separator override under its lock; the other statics are built once
 * on first use.
 */
#include "base/Conversions.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/Exception.h"
#include "base/TextRoutines.h"

namespace quor {
namespace {

// Values closer to zero than this are displayed as zero, and values closer than this to a whole
// number count as whole.
constexpr double kTiny = 0.00001;

// Replaces each comma, so "1.234,5" becomes "1.234.5", which ParseFloat refuses at the second
// point.
std::string CommaToPoint(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == ',') c = '.';
    return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The integer parser for a target range; value is delivered with its sign, also on failure.
bool ParseInteger(std::string_view text, int64_t lo, int64_t hi, int64_t& value) {
    // Order matters: leading blanks, one sign, then an optional hexadecimal prefix ($, x or 0x),
    // so "-$10" is -16 while "$-10" fails. Any other character, a trailing blank included, ends
    // the parse with false, but value keeps what was read: "12a" delivers 12.
    std::string s = CommaToPoint(text);
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned base = 10;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Magnitude limit: hi for positive values, -lo for negative ones.
    uint64_t limit = negative ? static_cast<uint64_t>(-(lo + 1)) + 1 : static_cast<uint64_t>(hi);
    uint64_t mag = 0;
    bool any = false;
    // Negating in unsigned arithmetic lets the magnitude 2^63 become the smallest int64_t without
    // overflow.
    auto deliver = [&] { value = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag); };
    for (; i < s.size(); ++i) {
        int d = base == 10 ? (IsDigit(s[i]) ? s[i] - '0' : -1) : HexDigit(s[i]);
        if (d < 0) {
            deliver();
            return false;
        }
        // Tests before multiplying, so mag cannot wrap. For a byte the limit is 255: after 25, the
        // digit 6 gives (255 - 6) / 10 = 24 and is refused, while 5 gives 25 and passes. Comparing
        // d first keeps the unsigned subtraction from wrapping when the limit is small, such as 0
        // for a negative number in an unsigned type.
        if (static_cast<uint64_t>(d) > limit || mag > (limit - static_cast<uint64_t>(d)) / base) {
            value = 0;
            return false;
        }
        mag = mag * base + static_cast<uint64_t>(d);
        any = true;
    }
    deliver();
    // Empty text, a lone sign or a lone prefix has no digit and fails with value 0.
    return any;
}

template <class T>
bool ParseNarrow(std::string_view text, T& value) {
    int64_t v = 0;
    bool ok = ParseInteger(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v);
    value = static_cast<T>(v);  // in range: ParseInteger delivers 0 for values beyond it
    return ok;
}

// Created once and kept for the life of the process.
locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The floating-point parser; false on syntax errors and on overflow.
bool ParseFloat(std::string_view text, double& value) {
    // The syntax is walked by hand because strtod_l would also take "inf", "nan", hexadecimal
    // numbers and trailing text. ".5" and "5." pass; ".", "1e" and trailing blanks do not. Unlike
    // in the integer parser, value stays untouched on failure.
    std::string s = CommaToPoint(text);
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    if (i != s.size()) return false;
    errno = 0;
    double v = strtod_l(s.c_str() + start, nullptr, CLocale());
    // ERANGE is also set for results too small to represent; those are accepted, and only an
    // infinite result such as from 1e400 is refused.
    if (errno == ERANGE && std::isinf(v)) return false;
    value = v;
    return true;
}

// The bounds match the table in DecimalRound, which holds 10^0 to 10^37.
void CheckDecimals(int decimals) {
    if (decimals < -37 || decimals > 37) throw ERangeError("Decimal rounding: decimals out of range");
}

// Half away from zero at 10^-d, in extended precision.
long double DecimalRound(long double x, int d) {
    // Adds half a unit in the direction of the sign and truncates: at 0 decimals 2.5 becomes 3 and
    // -2.5 becomes -3. The range check must precede the table access.
    CheckDecimals(d);
    static const auto kPow10 = [] {
        std::array<long double, 38> t{};
        for (int i = 0; i < 38; ++i) t[static_cast<std::size_t>(i)] = powl(10.0L, i);
        return t;
    }();
    long double p = d >= 0 ? 1.0L / kPow10[static_cast<std::size_t>(d)] : kPow10[static_cast<std::size_t>(-d)];
    long double q = x / p;
    long double t = x >= 0 ? truncl(q + 0.5L) : truncl(q - 0.5L);
    // Adding +0 turns the negative zero that -0.3 truncates to into a plain zero, so no minus sign
    // is printed.
    return p * t + 0.0L;  // no "-0"
}

std::string PadLeft(const std::string& s, std::size_t width);

// Pads on the left to width but never cuts; the texts for special values are returned without
// padding.
std::string FormatFixed(long double v, int width, int decimals) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    // "." whatever the process locale: the text is also a file format.
    std::string s(128, '\0');
    std::to_chars_result r = std::to_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed, decimals);
    // 128 characters hold ordinary values; a double near its maximum has 309 integer digits and
    // needs the larger buffer.
    while (r.ec != std::errc()) {
        s.resize(s.size() * 4);
        r = std::to_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed, decimals);
    }
    s.resize(static_cast<std::size_t>(r.ptr - s.data()));
    return PadLeft(s, static_cast<std::size_t>(std::max(width, 0)));
}

// One more column is for the point: 5 integer digits and 2 decimals make 8.
int FieldWidth(int intDigits, int decimals) { return decimals <= 0 ? intDigits : intDigits + decimals + 1; }

// A negative decimals argument: that many decimals, none for a whole value.
int EffectiveDecimals(int decimals, double value) {
    // With -2, the value 3.0 gets no decimals and 3.5 gets two, "3.50".
    CheckDecimals(decimals);
    if (decimals >= 0) return decimals;
    return std::fabs(value - std::nearbyint(value)) < kTiny ? 0 : -decimals;
}

std::string DecimalText(int64_t v) { return std::to_string(v); }

std::size_t DigitCount(int64_t n) { return DecimalText(n < 0 ? -n : n).size(); }

std::string PadLeft(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

int32_t WholePart(long double x, long double n) {
    // Rounding by half a fraction step first carries fractions that would fill a whole: 2.995 in
    // 64ths gives 3 here, and the remainder then rounds to 0/64, so the text is "3" and not "2
    // 64/64".
    long double w = x >= 0 ? truncl(x + 0.5L / n) : truncl(x - 0.5L / n);
    if (std::isnan(w) || w > INT32_MAX || w < INT32_MIN) throw ERangeError("FloatToFractionStr: value out of range");
    return static_cast<int32_t>(w);
}

std::mutex g_sepLock;
// Empty means that no override is set. Access only while holding g_sepLock.
std::string g_sepOverride;

std::string UserDecimalSeparator() {
    // Asks the locale of the user's environment without changing the process locale. The answer is
    // kept, so later changes to the environment have no effect; a point is used when nothing is
    // found.
    static const std::string sep = [] {
        std::string r = ".";
        if (locale_t l = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
            const char* p = nl_langinfo_l(RADIXCHAR, l);
            if (p && *p) r = p;
            freelocale(l);
        }
        return r;
    }();
    return sep;
}

// Days from 0001-01-01 style civil date to days since 1899-12-30.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so the leap day falls at the end and the month lengths follow one
    // formula. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306 and
    // day of era 135080; 4 x 146097 + 135080 - 719468 + 25569 gives 25569.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569;  // 1970-01-01 is day 25569
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Exact inverse of DaysFromCivil, using the same March-based year. The -146096 in the era
    // makes the division round down for negative days. Day 25569 leads back to day of era 135080,
    // month index 10 and so to 1 January 1970.
    z += 719468 - 25569;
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

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be known to be 1 to 12; callers test it earlier in the same
    // condition.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::string Two(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02u", v % 100);
    return b;
}

std::string Four(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04u", v % 10000);
    return b;
}

std::string TimeText(uint16_t h, uint16_t mi, uint16_t s) { return Two(h) + ":" + Two(mi) + ":" + Two(s); }

bool HasTimeOfDay(TDateTime d) { return std::fabs(d - std::trunc(d)) > 0; }

// Date plus time of day; before 30 December 1899 the time counts away from zero.
TDateTime Compose(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

// On failure the fields before the bad one are already written.
bool ParseWords(std::string_view text, char sep, uint16_t (&out)[3]) {
    for (int i = 0; i < 3; ++i)
        if (!TryValWord(GetField(sep, i + 1, text), out[i])) return false;
    return true;
}

// Folds only ASCII letters; other bytes compare by their unsigned value. The result is a
// difference whose sign counts, not just -1, 0 or 1.
int CompareChunkText(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'a' && ca <= 'z') ca -= 32;
        if (cb >= 'a' && cb <= 'z') cb -= 32;
        if (ca != cb) return ca - cb;
    }
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

// Runs of digits by value, whatever their length.
int CompareChunkNumber(std::string_view a, std::string_view b) {
    // Without leading zeros the longer run is the larger number, and runs of equal length compare
    // as text. "007" against "12" becomes "7" against "12" and is smaller; no conversion can
    // overflow.
    auto strip = [](std::string_view s) {
        std::size_t p = s.find_first_not_of('0');
        return p == std::string_view::npos ? std::string_view() : s.substr(p);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string_view NextChunk(std::string_view s, std::size_t& p) {
    // Needs p < s.size(). It then takes at least one character, so callers may look at the first
    // one and are sure to advance.
    std::size_t start = p;
    bool digit = IsDigit(s[p]);
    while (p < s.size() && IsDigit(s[p]) == digit) ++p;
    return s.substr(start, p - start);
}

}  // namespace

// --- Parsing ---

bool TryValInt(std::string_view Text, int32_t& Value) { return ParseNarrow(Text, Value); }

// Ignores the success flag: "12abc" gives the 12 read so far, and a number out of range gives 0.
int32_t ValInt(std::string_view Text) {
    int32_t v = 0;
    TryValInt(Text, v);
    return v;
}

bool TryValInt64(std::string_view Text, int64_t& Value) {
    return ParseInteger(Text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), Value);
}

int64_t ValInt64(std::string_view Text) {
    int64_t v = 0;
    TryValInt64(Text, v);
    return v;
}

// Parses 64 bits and keeps the low 32, so "-1" gives 4294967295.
uint32_t ValLongWord(std::string_view Text) { return static_cast<uint32_t>(ValInt64(Text)); }

bool TryValSmallInt(std::string_view Text, int16_t& Value) { return ParseNarrow(Text, Value); }
bool TryValWord(std::string_view Text, uint16_t& Value) { return ParseNarrow(Text, Value); }
bool TryValByte(std::string_view Text, uint8_t& Value) { return ParseNarrow(Text, Value); }

bool TryValDouble(std::string_view Text, double& Value) { return ParseFloat(Text, Value); }

// Gives 0 for text that is not entirely a number, unlike ValInt, which keeps leading digits.
double ValDouble(std::string_view Text) {
    double v = 0;
    return TryValDouble(Text, v) ? v : 0.0;
}

bool TryValSingle(std::string_view Text, float& Value) {
    double v = 0;
    // The range must be checked before the cast, because converting a double beyond the float
    // range is undefined.
    if (!ParseFloat(Text, v) || std::fabs(v) > FLT_MAX) return false;
    Value = static_cast<float>(v);
    return true;
}

float ValSingle(std::string_view Text) {
    float v = 0;
    return TryValSingle(Text, v) ? v : 0.0f;
}

bool TryValSingleDecimalComma(std::string_view Text, float& Value) {
    std::string s(Text);
    // Points are dropped as thousands separators only if there is a comma: "1.234,5" becomes
    // 1234.5, while "1.5" stays 1.5. With several commas the last one ends up as the decimal
    // point.
    while (s.find(',') != std::string::npos) {
        std::erase(s, '.');
        s[s.find(',')] = '.';
    }
    return TryValSingle(s, Value);
}

// Accepts an optional leading $ and trailing H in either case: "$1Fh" is 31. Fifteen digits are
// the most allowed, so the result cannot overflow or turn negative. Empty text succeeds with 0; on
// failure Value holds the digits read so far.
bool TryHexToInt64(std::string_view Text, int64_t& Value) {
    int64_t v = 0;
    int digits = 0;
    bool ok = true;
    for (std::size_t i = 0; i < Text.size() && ok; ++i) {
        char c = Text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c == '$') {
            ok = i == 0;
        } else if (int d = HexDigit(c); d >= 0) {
            if (++digits >= 16)
                ok = false;
            else
                v = v * 16 + d;
        } else if (c == 'H') {
            ok = i + 1 == Text.size();
        } else {
            ok = false;
        }
    }
    Value = v;
    return ok;
}

bool TryHexToInt(std::string_view Text, int32_t& Value) {
    int64_t v = 0;
    bool ok = TryHexToInt64(Text, v);
    // Written even on failure: "FFFFFFFF" stores -1 and returns false.
    Value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return ok && v >= 0 && v <= INT32_MAX;
}

// --- Integer to text ---

std::string LongToStr(int32_t Value) { return std::to_string(Value); }
std::string CardinalToStr(uint32_t Value) { return std::to_string(Value); }
std::string Int64ToStr(int64_t Value) { return std::to_string(Value); }

std::string IntToStrZero(int64_t Value, int32_t Width) {
    std::size_t width = Width > 0 ? static_cast<std::size_t>(Width) : 0;
    // Width is a minimum; longer numbers are kept whole, and 7 with width 3 gives "007".
    std::string s = PadLeft(std::to_string(Value), width);
    for (std::size_t i = 0; i < width && i < s.size(); ++i)
        if (s[i] == ' ') s[i] = '0';
    return s;
}

// --- Floating point to text ---

void FloatToFixedStr(int16_t IntDigits, int16_t Decimals, bool, std::string& S, int32_t, double Value) {
    // Decimals are settled first because the width depends on them. DecimalRound then decides
    // halves, so to_chars only writes out a value already rounded. 3.14159 with 5 and 2 gives
    // "3.14" padded to 8 columns.
    int d = EffectiveDecimals(Decimals, Value);
    int width = std::max(1, FieldWidth(IntDigits, d));
    S = FormatFixed(DecimalRound(Value, d), width, d);
}

std::string FloatToFixedStr(double Value, int16_t IntDigits, int16_t Decimals) {
    std::string s;
    FloatToFixedStr(IntDigits, Decimals, false, s, 0, Value);
    return s;
}

void FloatToDisplayStr(int16_t IntDigits, int16_t Decimals, bool AsFraction, std::string& S, int32_t Denominator,
                       double Value) {
    // Clearing tiny values first also keeps a minus sign off a displayed zero.
    if (std::fabs(Value) < kTiny) Value = 0;
    if (AsFraction) {
        FloatToFractionStr(Denominator, S, Value);
        return;
    }
    int d = EffectiveDecimals(Decimals, Value);
    S = FormatFixed(DecimalRound(Value, d), std::max(0, FieldWidth(IntDigits, d)), d);
    std::string sep = LocaleDecimalSeparator();
    // Runs last, on finished text with at most one point, so the number formatting itself is
    // independent of the separator.
    if (sep != "." && sep != " " && !sep.empty()) S = ReplaceAllWide(S, ".", sep);
}

std::string FloatToDisplayStr(double Value, int16_t IntDigits, int16_t Decimals) {
    std::string s;
    FloatToDisplayStr(IntDigits, Decimals, false, s, 0, Value);
    return s;
}

void FloatToDisplayStrTrim(int16_t IntDigits, int16_t Decimals, bool AsFraction, std::string& S,
                           int32_t Denominator, double Value) {
    FloatToDisplayStr(IntDigits, Decimals, AsFraction, S, Denominator, Value);
    S = TrimTrailingZeros(S);
}

void FloatToZeroPaddedStr(int16_t IntDigits, int16_t Decimals, bool, std::string& S, int32_t, double Value) {
    FloatToFixedStr(IntDigits, Decimals, false, S, 0, Value);
    for (char& c : S)
        if (c == ' ') c = '0';
}

std::string TrimTrailingZeros(std::string_view S) {
    // Also removes the padding that the formatting added.
    std::string s = TrimSpaces(S);
    // Without a separator the zeros belong to the number: "100" must stay "100", while "3.50"
    // becomes "3.5" and "2.00" becomes "2".
    if (s.find_first_of(",.") == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && (s.back() == '.' || s.back() == ',')) s.pop_back();
    return s;
}

// The sign of Denominator selects the form. A positive one is used as it stands: 2.5 in 8ths is "2
// 4/8". Zero works from 64ths and reduces to "2 1/2"; a negative one gives the largest denominator
// and pads both parts to its width, so -16 gives "2  1/ 2". Whole parts beyond 32 bits make
// WholePart throw ERangeError.
void FloatToFractionStr(int32_t Denominator, std::string& S, double X) {
    const long double x = X;
    if (Denominator > 0) {
        const long double n = Denominator;
        if (std::fabs(X) < kTiny) {
            S.assign(1, '0');
            return;
        }
        int32_t w = WholePart(x, n);
        S = w != 0 ? DecimalText(w) : (X < 0 ? "-" : "");
        int64_t k = std::llabs(static_cast<int64_t>(nearbyintl(n * (x - w))));
        if (k != 0)
            S.append(" ").append(PadLeft(DecimalText(k), DigitCount(Denominator))).append("/").append(DecimalText(Denominator));
        return;
    }
    if (std::isnan(X) || std::fabs(X) >= 5e19) {
        S = "NAN";
        return;
    }
    int64_t absDen = -static_cast<int64_t>(Denominator);
    int64_t n = absDen >= 5 ? absDen : 64;
    int32_t w = WholePart(x, static_cast<long double>(n));
    S = (std::fabs(X) >= kTiny && w == 0) ? std::string() : DecimalText(w);
    if (w == 0 && X < 0) S.insert(0, 1, '-');
    long double f = x - w;
    // Fractions from 1/128 up to 1/64 get a finer step: 0.01 is below 1/64, so n doubles to 128
    // and the result is "1/128".
    if (Denominator == 0 && fabsl(f) >= 1.0L / 128)
        while (n < 32000 && fabsl(f) < 1.0L / n) n *= 2;
    int64_t k = std::llabs(static_cast<int64_t>(nearbyintl(n * f)));
    if (k == 0) return;
    // k is not 0 here, otherwise this loop would never end. 32/64 is halved five times to 1/2.
    while (k % 2 == 0) {
        k /= 2;
        n /= 2;
    }
    if (!S.empty()) S += " ";
    if (Denominator < 0) {
        std::size_t width = DigitCount(absDen);
        S.append(PadLeft(DecimalText(k), width)).append("/").append(PadLeft(DecimalText(n), width));
    } else {
        S.append(DecimalText(k)).append("/").append(DecimalText(n));
    }
}

bool TryParseFraction(std::string_view Text, int32_t& Whole, int32_t& Denominator, int32_t& Numerator,
                      std::string& Prefix, std::string& Suffix) {
    // Splits "ca. 2 1/2 m" into prefix "ca. ", whole 2, numerator 1, denominator 2 and suffix "
    // m". A leading minus sign goes into Prefix, not into the numbers. Without a slash the outputs
    // are left alone; on later failures they are already partly written.
    if (Text.find('/') == std::string_view::npos) return false;
    std::string s = TrimSpaces(Text);
    Prefix.clear();
    Suffix.clear();
    std::size_t a = 0;
    while (a < s.size() && !IsDigit(s[a]) && s[a] != '/') ++a;
    Prefix = s.substr(0, a);
    std::size_t b = s.size();
    while (b > a && !IsDigit(s[b - 1]) && s[b - 1] != '/') --b;
    Suffix = s.substr(b);
    s = s.substr(a, b - a);
    // Blanks count only between two digits.
    for (std::size_t i = s.size() >= 2 ? s.size() - 2 : 0; i >= 1 && i < s.size(); --i)
        if (s[i] == ' ' && !(IsDigit(s[i - 1]) && IsDigit(s[i + 1]))) s.erase(i, 1);
    // The slash is still there, because neither strip moves past it.
    std::size_t slash = s.find('/');
    std::string before = TrimAndCollapseSpaces(s.substr(0, slash));
    std::string behind = TrimAndCollapseSpaces(s.substr(slash + 1, 255));
    bool ok = TryValInt(behind, Denominator);
    std::size_t blank = before.find(' ');
    if (blank == std::string::npos) {
        Whole = 0;
        // The parse stands before ok so that Numerator is filled in even when the denominator was
        // bad.
        ok = TryValInt(before, Numerator) && ok;
    } else {
        ok = TryValInt(before.substr(0, blank), Whole) && ok;
        ok = TryValInt(before.substr(blank + 1), Numerator) && ok;
    }
    // A zero denominator is refused, so callers may divide after success.
    return ok && Denominator != 0;
}

void ByteSizeToText(bool LongUnits, std::string& S, int64_t Size) {
    struct Unit {
        int shift;
        const char* shortName;
        const char* longName;
    };
    static constexpr Unit kUnits[] = {{30, " GB", " Gigabyte"}, {20, " MB", " Megabyte"}, {10, " KB", " Kilobyte"}};
    // Goes from the largest unit down and takes the first that fits at least once: 1536 is shown
    // as 1.5 KB, with the user's separator. Rounding comes after the choice, so one byte below 1
    // MB reads "1024 KB".
    for (const Unit& u : kUnits) {
        if (Size / (int64_t{1} << u.shift) > 0) {
            FloatToDisplayStrTrim(0, 1, false, S, 0, static_cast<double>(Size) / static_cast<double>(int64_t{1} << u.shift));
            S += LongUnits ? u.longName : u.shortName;
            return;
        }
    }
    S = Size != 0 ? (LongUnits ? "<1 Kilobyte" : "<1 KB") : (LongUnits ? "0 Kilobyte" : "0 KB");
}

std::string LocaleDecimalSeparator() {
    {
        // Copies the override under the lock and releases it before falling back to the user's
        // setting.
        std::lock_guard g(g_sepLock);
        if (!g_sepOverride.empty()) return g_sepOverride;
    }
    return UserDecimalSeparator();
}

// An empty separator removes the override.
void SetLocaleDecimalSeparator(std::string_view Separator) {
    std::lock_guard g(g_sepLock);
    g_sepOverride = Separator;
}

// --- Dates and times ---

TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day) {
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        throw EConvertError("Invalid argument to date encode");
    return static_cast<TDateTime>(DaysFromCivil(Year, Month, Day));
}

TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec) {
    // No leap second and no hour 24 is accepted, so the result is below 1; 06:00 gives 0.25.
    if (Hour >= 24 || Min >= 60 || Sec >= 60 || MSec >= 1000) throw EConvertError("Invalid argument to time encode");
    return (((Hour * 60.0 + Min) * 60.0 + Sec) * 1000.0 + MSec) / 86400000.0;
}

void DecodeDateTime(TDateTime D, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour, uint16_t& Min,
                    uint16_t& Sec, uint16_t& MSec) {
    // 0001-01-01 to 9999-12-31; anything else has no calendar date.
    if (!(D > -693594.0 && D < 2958466.0)) throw EConvertError("Invalid date-time value");
    // The condition above is written as a negation so that NaN is refused too. Day and time are
    // taken apart by truncation, since before day 0 the time counts away from zero: -1.25 is
    // 1899-12-29 06:00.
    double whole = std::trunc(D);
    int64_t ms = static_cast<int64_t>(std::nearbyint(std::fabs(D - whole) * 86400000.0));
    int64_t days = static_cast<int64_t>(whole);
    // Rounding to milliseconds can fill the day; the carry gives midnight of the next day instead
    // of hour 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    Year = static_cast<uint16_t>(y);
    Month = static_cast<uint16_t>(m);
    Day = static_cast<uint16_t>(d);
    Hour = static_cast<uint16_t>(ms / 3600000);
    Min = static_cast<uint16_t>(ms / 60000 % 60);
    Sec = static_cast<uint16_t>(ms / 1000 % 60);
    MSec = static_cast<uint16_t>(ms % 1000);
}

// Milliseconds are cut off, not rounded into the seconds.
std::string DateTimeToText(TDateTime D) {
    uint16_t y, mo, d, h, mi, s, ms;
    DecodeDateTime(D, y, mo, d, h, mi, s, ms);
    return Four(y) + "-" + Two(mo) + "-" + Two(d) + " " + TimeText(h, mi, s);
}

bool TryTextToDateTime(std::string_view Text, TDateTime& D) {
    std::string t = TrimAndCollapseSpaces(Text);
    uint16_t date[3], time[3];
    // Returns false when a field is missing or not a number, leaving D unchanged. Numbers outside
    // the calendar, such as month 13, make EncodeDate or EncodeTime throw EConvertError instead.
    bool dateOk = ParseWords(GetField(' ', 1, t), '-', date);
    TDateTime datePart = dateOk ? EncodeDate(date[0], date[1], date[2]) : 0;
    bool timeOk = ParseWords(GetField(' ', 2, t), ':', time);
    TDateTime timePart = timeOk ? EncodeTime(time[0], time[1], time[2], 0) : 0;
    if (!dateOk || !timeOk) return false;
    // 1899-12-29 06:00 is composed as -1 - 0.25 = -1.25, the form DecodeDateTime expects.
    D = Compose(datePart, timePart);
    return true;
}

std::string DateTimeToTextDE(TDateTime D) {
    uint16_t y, mo, d, h, mi, s, ms;
    DecodeDateTime(D, y, mo, d, h, mi, s, ms);
    std::string r = Two(d) + "." + Two(mo) + "." + Four(y);
    // Whole days print the date alone.
    if (HasTimeOfDay(D)) r.append(" ").append(TimeText(h, mi, s));
    return r;
}

std::string DateTimeToTextISO(TDateTime D) {
    uint16_t y, mo, d, h, mi, s, ms;
    DecodeDateTime(D, y, mo, d, h, mi, s, ms);
    std::string r = Four(y) + "-" + Two(mo) + "-" + Two(d);
    if (HasTimeOfDay(D)) r.append(" ").append(TimeText(h, mi, s));
    return r;
}

TDateTime ISOTextToDate(std::string_view Text) {
    // Throws nothing for bad dates but returns 0, which is also the value of 1899-12-30.
    std::string t = TrimSpaces(Text);
    if (FieldCount('-', t) != 3) return 0;
    unsigned parts[3];
    for (int i = 0; i < 3; ++i) {
        std::string f = GetField('-', i + 1, t, true);
        // One to four characters, all checked to be digits, keep stoul from throwing or
        // overflowing.
        if (f.empty() || f.size() > 4) return 0;
        for (char c : f)
            if (!IsDigit(c)) return 0;
        parts[i] = static_cast<unsigned>(std::stoul(f));
        if (i == 0 && f.size() <= 2) {
            // Two-digit years fall into the 100 years around today.
            using namespace std::chrono;
            int now = static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
            // If the current year is 2024, "30" stays 2030, while "99" first becomes 2099, lies
            // beyond 2074 and drops to 1999. Writing "0099" avoids this and means the year 99.
            int y = now / 100 * 100 + static_cast<int>(parts[0]);
            if (y < now - 50) y += 100;
            if (y > now + 50) y -= 100;
            parts[0] = static_cast<unsigned>(y);
        }
    }
    if (parts[0] < 1 || parts[0] > 9999 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 ||
        parts[2] > DaysInMonth(parts[0], parts[1]))
        return 0;
    return EncodeDate(static_cast<uint16_t>(parts[0]), static_cast<uint16_t>(parts[1]), static_cast<uint16_t>(parts[2]));
}

// --- Natural comparison ---

int32_t CompareTextNatural(std::string_view A, std::string_view B) {
    // From here on both texts are non-empty and are compared in alternating runs of digits and
    // other characters, so "a2" comes before "a10".
    if (A.empty() || B.empty())
        return static_cast<int32_t>(Utf8CharCount(A)) - static_cast<int32_t>(Utf8CharCount(B));
    std::size_t pa = 0, pb = 0;
    while (pa < A.size() && pb < B.size()) {
        std::string_view ca = NextChunk(A, pa), cb = NextChunk(B, pb);
        bool da = IsDigit(ca[0]), db = IsDigit(cb[0]);
        int r;
        if (da != db) {
            // A number sorts before other text at the same place.
            r = da ? -1 : 1;
        } else if (!da) {
            r = CompareChunkText(ca, cb);
        } else {
            r = CompareChunkNumber(ca, cb);
            // Equal numbers written differently are told apart only where a text ends: "a01" sorts
            // after "a1" because it is longer. "a01b" and "a1b" compare equal, so 0 does not mean
            // identical texts.
            if (r == 0 && (pa >= A.size() || pb >= B.size()))
                r = static_cast<int32_t>(Utf8CharCount(A)) - static_cast<int32_t>(Utf8CharCount(B));
        }
        if (r != 0) return r;
    }
    // Equal up to the end of the shorter text: the shorter one sorts first ("abc" before "abc1").
    return pa < A.size() ? 1 : pb < B.size() ? -1 : 0;
}

// --- Small conversions ---

std::string BoolToJaNein(bool Value) { return Value ? "JA  " : "NEIN"; }
// Only 1 is true; 2 or 255 gives false, unlike the language's own conversion.
bool ByteToBool(uint8_t Value) { return Value == 1; }
bool IntToBool(int32_t Value) { return Value == 1; }
// Takes bits 8 to 15 and ignores the upper half of Value.
uint8_t HiByteOfWord(uint32_t Value) { return static_cast<uint8_t>((Value >> 8) & 0xFF); }
// Lo 0x34 and Hi 0x12 give 0x1234, from which HiByteOfWord returns 0x12 again.
uint16_t MakeWordOf(uint8_t Lo, uint8_t Hi) { return static_cast<uint16_t>(Hi * 256 + Lo); }

}  // namespace quor
