#pragma once
// Hexadecimal texts and the small numeric, memory and system routines of the base library.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quor {

std::string WordToHex4(uint16_t w);
std::string WordToHexText(uint16_t w);
std::string IntToHexDollar(int32_t x);

// General floating-point format with the given significant digits: fixed notation while the
// value has at most that many integer digits and is at least 0.00001, else scientific (1E20,
// 1.5E-7); trailing zeros dropped; "NAN", "INF", "-INF" for the special values.
std::string FloatToStrGeneral(long double v, int precision, std::string_view decimalSeparator);
// With the user's decimal separator (LocaleDecimalSeparator).
std::string FloatToStrGeneral(long double v, int precision);

int32_t AvailableMemory();

// The wide form of the Windows version structure, filled with what this host reports.
struct TOSVersionInfo {
    uint32_t dwOSVersionInfoSize = 0;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 0;
    std::string szCSDVersion;
};
inline constexpr uint32_t cOSVersionInfoWSize = 276;
bool GetWindowsVersionInfo(TOSVersionInfo& info);
bool IsWindowsXPFamily();
bool IsWindowsVistaOrLater();

template <class T>
bool FalseCallback(T) { return false; }
template <class T>
void EmptyCallback(T) {}

void SetByteFlag(uint8_t mask, bool on, uint8_t& b);
bool ByteFlagSet(uint8_t mask, uint8_t b);
void SetWordFlag(uint16_t mask, bool on, uint16_t& w);
bool WordFlagSet(uint16_t mask, uint16_t w);

int64_t ShiftLeftInt64(uint8_t count, int64_t value);
int64_t MakeInt64(int32_t lo, int32_t hi);
void SplitWordBytes(uint16_t w, uint8_t& lo, uint8_t& hi);
void SetTwoInts(int32_t& a, int32_t& b, int32_t valueA, int32_t valueB);
uint16_t HiWordOf(uint32_t x);
uint16_t LoWordOf(uint32_t x);

void SwapBytes(void* a, void* b, uint16_t count);
void SwapDoubles(double& a, double& b);
void AllocZeroed(void*& p, uint16_t size);
void FreeMemNil(void*& p);
bool IsZeroFilled(const void* buf, size_t count);
bool SameBytes(const void* a, const void* b, size_t count);

// Ticks of 1/18 s since midnight of the given local day fraction (0 <= dayFraction <= 1).
int32_t TicksFromDayFraction(double dayFraction);
int32_t TicksSinceMidnight();

bool IsAlmostZero(double x);
bool LessOrAlmostEqual(double a, double b);
void RotateKoord(double& x, double& y, double angleDeg);
void ScaleKoord(double& x, double& y, double scaleX, double scaleY, double centerX, double centerY);

std::string TextUnchanged(const std::string& s);
std::string DosTextOf(const std::string& s);

std::string GetWindowsUserName();
std::string GetModuleFileNameStr();
// Installed by the user-interface layer; without it the application counts as active.
extern std::function<bool()> ApplicationActiveHook;
bool IsApplicationActive();
bool HostIsSetupExe();
// For tests: the rule of HostIsSetupExe applied to a given path.
bool PathIsSetupExe(const std::string& path);

}  // namespace quor
