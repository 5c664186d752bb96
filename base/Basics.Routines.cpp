/*
 * Small independent helpers for hexadecimal and floating-point text, bit flags, word splitting,
 * raw memory, clock ticks, plane geometry and questions about the host. Most are pure functions of
 * their arguments; the shared state is ApplicationActiveHook, which IsApplicationActive consults.
 * The Windows version questions all go through GetWindowsVersionInfo, so its fixed answer decides
 * them. Memory from AllocZeroed belongs to the caller and goes back through FreeMemNil.
 */
#include "base/Basics.Routines.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <numbers>
#include <thread>

#include "base/Basics.Screen.h"
#include "base/Conversions.h"
#include "platform/os/ProcessInfo.h"

namespace quor {

// Not guarded by a lock, so install it before other threads call IsApplicationActive.
std::function<bool()> ApplicationActiveHook;

std::string WordToHex4(uint16_t w) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", unsigned(w));
    return buf;
}

// Two digits are the minimum, not a limit: 5 gives "05", 0x1234 gives "1234".
std::string WordToHexText(uint16_t w) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", unsigned(w));
    return buf;
}

// Works on the unsigned bit pattern, so negative numbers show their two's complement: -1 gives
// "$FFFFFFFF".
std::string IntToHexDollar(int32_t x) {
    const uint32_t u = uint32_t(x);
    std::string s = "$";
    s += WordToHex4(uint16_t(u >> 16));
    s += WordToHex4(uint16_t(u & 0xFFFF));
    return s;
}

// Lets to_chars round once in scientific form, then only moves the separator within the digits.
// 1234.5 at precision 15 yields digits "12345" and exponent 3, hence "1234", separator, "5";
// 0.00015 has exponent -4 and gets three zeros after the separator.
std::string FloatToStrGeneral(long double v, int precision, std::string_view sep) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    if (v == 0) return "0";
    // At least one digit is needed because precision - 1 is passed on; 19 digits also fit easily
    // into buf.
    precision = std::clamp(precision, 1, 19);
    char buf[64];
    // -d.ddde+XX, already rounded; "." whatever the process locale
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
    std::string s(buf, r.ptr);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    const auto e = s.find('e');
    const int exp = std::atoi(s.c_str() + e + 1);
    // With precision 1 the text has no point ("1e+20"), so there is nothing to take between the
    // first digit and the e.
    std::string digits = s.substr(0, 1) + (e > 2 ? s.substr(2, e - 2) : "");
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    if (exp < precision && std::fabs(v) >= 0.00001L) {
        if (exp < 0) {
            out += "0";
            out += sep;
            out.append(size_t(-exp - 1), '0');
            out += digits;
        } else {
            // Puts back zeros that the trimming removed but the integer part needs: 1200 has
            // digits "12" and exponent 3, so two zeros are appended.
            if (digits.size() <= size_t(exp) + 1) digits.append(size_t(exp) + 1 - digits.size(), '0');
            out += digits.substr(0, size_t(exp) + 1);
            if (digits.size() > size_t(exp) + 1) {
                out += sep;
                out += digits.substr(size_t(exp) + 1);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += sep;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exp);
    }
    return out;
}

std::string FloatToStrGeneral(long double v, int precision) {
    return FloatToStrGeneral(v, precision, LocaleDecimalSeparator());
}

int32_t AvailableMemory() { return 1000000; }

// Reports 10.0, which makes IsWindowsXPFamily false and IsWindowsVistaOrLater true.
bool GetWindowsVersionInfo(TOSVersionInfo& info) {
    // This host answers as a current Windows version would: every "Vista or later" path applies.
    info.dwOSVersionInfoSize = cOSVersionInfoWSize;
    info.dwMajorVersion = 10;
    info.dwMinorVersion = 0;
    info.dwBuildNumber = 0;
    info.dwPlatformId = 2;
    info.szCSDVersion.clear();
    return true;
}

bool IsWindowsXPFamily() {
    TOSVersionInfo i;
    return GetWindowsVersionInfo(i) && i.dwMajorVersion == 5;
}

bool IsWindowsVistaOrLater() {
    TOSVersionInfo i;
    return GetWindowsVersionInfo(i) && i.dwMajorVersion >= 6;
}

// A mask may hold several bits; they are set or cleared together, while ByteFlagSet is already
// true when one of them is set. The cast cuts ~mask, which is computed as int, back to eight bits.
void SetByteFlag(uint8_t mask, bool on, uint8_t& b) { b = on ? uint8_t(b | mask) : uint8_t(b & ~mask); }
bool ByteFlagSet(uint8_t mask, uint8_t b) { return (b & mask) != 0; }
void SetWordFlag(uint16_t mask, bool on, uint16_t& w) { w = on ? uint16_t(w | mask) : uint16_t(w & ~mask); }
bool WordFlagSet(uint16_t mask, uint16_t w) { return (w & mask) != 0; }

int64_t ShiftLeftInt64(uint8_t count, int64_t value) {
    // Shifting the unsigned pattern drops bits at the top without signed overflow; 1 shifted by 63
    // gives the smallest int64_t.
    uint64_t v = uint64_t(value);
    for (uint8_t i = 0; i < count; ++i) v <<= 1;  // one bit per step: counts of 64 and more give 0
    return int64_t(v);
}

int64_t MakeInt64(int32_t lo, int32_t hi) {
    return int64_t((uint64_t(uint32_t(hi)) << 32) | uint64_t(int64_t(lo)));
}

void SplitWordBytes(uint16_t w, uint8_t& lo, uint8_t& hi) {
    lo = uint8_t(w & 0xFF);
    hi = uint8_t(w >> 8);
}

void SetTwoInts(int32_t& a, int32_t& b, int32_t valueA, int32_t valueB) {
    a = valueA;
    b = valueB;
}

uint16_t HiWordOf(uint32_t x) { return uint16_t(x >> 16); }
uint16_t LoWordOf(uint32_t x) { return uint16_t(x & 0xFFFF); }

void SwapBytes(void* a, void* b, uint16_t count) {
    // With a count of 0 neither pointer is touched.
    if (count == 0 || a == b) return;
    auto tmp = std::make_unique<unsigned char[]>(count);
    std::memcpy(tmp.get(), a, count);
    std::memmove(a, b, count);
    std::memcpy(b, tmp.get(), count);
}

void SwapDoubles(double& a, double& b) { SwapBytes(&a, &b, sizeof(double)); }

// A size of 0 still requests one byte, so a null p means that the allocation failed. The block
// comes from calloc and must be released with free, as FreeMemNil does.
void AllocZeroed(void*& p, uint16_t size) { p = std::calloc(std::max<size_t>(size, 1), 1); }

void FreeMemNil(void*& p) {
    std::free(p);
    p = nullptr;
}

// An empty range counts as zero-filled.
bool IsZeroFilled(const void* buf, size_t count) {
    const auto* p = static_cast<const unsigned char*>(buf);
    for (size_t i = 0; i < count; ++i) {
        if (p[i] != 0) {
            std::this_thread::yield();
            return false;
        }
    }
    return true;
}

// The count is tested first so that memcmp is not reached for an empty range, whose pointers may
// be null.
bool SameBytes(const void* a, const void* b, size_t count) { return count == 0 || std::memcmp(a, b, count) == 0; }

// A day has 86400 x 18 = 1555200 ticks; a fraction of 0.5 gives 777600.
int32_t TicksFromDayFraction(double dayFraction) { return int32_t(std::lround(dayFraction * 1555200.0)); }

int32_t TicksSinceMidnight() {
    using namespace std::chrono;
    // Whole seconds and their fraction come from this one reading; two readings could straddle a
    // second and make the sum jump.
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const double frac = duration<double>(now.time_since_epoch()).count();
    const double sub = frac - std::floor(frac);
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + sub;
    return TicksFromDayFraction(seconds / 86400.0);
}

bool IsAlmostZero(double x) { return std::fabs(x) < 0.00001; }
bool LessOrAlmostEqual(double a, double b) { return b > a || std::fabs(b - a) < 0.00001; }

// Rotates about the origin, from the x axis towards the y axis: (1, 0) by 90 degrees becomes (0,
// 1) up to rounding. Both results are computed before x is overwritten, because ny still needs the
// old x.
void RotateKoord(double& x, double& y, double angleDeg) {
    const double a = angleDeg * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double nx = x * c - y * s;
    const double ny = x * s + y * c;
    x = nx;
    y = ny;
}

// The centre stays fixed: x = 3 with centre 1 and factor 2 gives 1 + 2 x 2 = 5.
void ScaleKoord(double& x, double& y, double scaleX, double scaleY, double centerX, double centerY) {
    x = centerX + (x - centerX) * scaleX;
    y = centerY + (y - centerY) * scaleY;
}

std::string TextUnchanged(const std::string& s) { return s; }
std::string DosTextOf(const std::string& s) { return s; }

std::string GetWindowsUserName() { return os::CurrentUserName().substr(0, 255); }

std::string GetModuleFileNameStr() { return os::ExecutablePath(); }

bool IsApplicationActive() { return ApplicationActiveHook ? ApplicationActiveHook() : true; }

// Compares only the end of the path, ignoring ASCII case, so "MySetup.exe" matches as well. The
// length test must come first, since the unsigned subtraction would wrap for shorter paths.
bool PathIsSetupExe(const std::string& path) {
    std::string upper = path;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    constexpr std::string_view suffix = "SETUP.EXE";
    return upper.size() >= suffix.size() && upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool HostIsSetupExe() { return PathIsSetupExe(GetModuleFileNameStr()); }

}  // namespace quor
