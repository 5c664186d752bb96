#pragma once
// Conversions between numbers, dates and text. Their text forms are also file formats (the XML
// layer writes its typed attributes through them). Every parser first turns each "," into ".".
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

// Days since 30 December 1899 plus the fraction of the day.
using TDateTime = double;

// Integer parsers: leading blanks, optional sign, decimal digits or a hexadecimal number after
// "$", "x", "X", "0x" or "0X"; nothing may follow. On an invalid character the value of the digits
// before it is delivered, with its sign; a value outside the target's range fails and delivers 0.
bool TryValInt(std::string_view Text, int32_t& Value);
int32_t ValInt(std::string_view Text);
bool TryValInt64(std::string_view Text, int64_t& Value);
int64_t ValInt64(std::string_view Text);
uint32_t ValLongWord(std::string_view Text);  // low 32 bits of the 64-bit value
bool TryValSmallInt(std::string_view Text, int16_t& Value);
bool TryValWord(std::string_view Text, uint16_t& Value);
bool TryValByte(std::string_view Text, uint8_t& Value);

// Floating-point parsers: leading blanks, sign, digits, "." and digits, exponent.
bool TryValDouble(std::string_view Text, double& Value);
double ValDouble(std::string_view Text);
bool TryValSingle(std::string_view Text, float& Value);
float ValSingle(std::string_view Text);
// "1.234,5" -> 1234.5: with a comma, every "." is a thousands separator.
bool TryValSingleDecimalComma(std::string_view Text, float& Value);

// Hexadecimal without sign: optional leading "$", at most 15 digits, optional trailing "H".
bool TryHexToInt64(std::string_view Text, int64_t& Value);
bool TryHexToInt(std::string_view Text, int32_t& Value);  // fails outside 0..2147483647

std::string LongToStr(int32_t Value);
std::string CardinalToStr(uint32_t Value);
std::string Int64ToStr(int64_t Value);
// Right-aligned in Width, then blanks of the field turned into "0" ("00-5" for -5 in width 4).
std::string IntToStrZero(int64_t Value, int32_t Width);

// The float formatters. Field width: IntDigits, or IntDigits + Decimals + 1 with decimals;
// right-aligned with blanks, never cut. Decimals must lie in -37..37 (ERangeError otherwise).
void FloatToFixedStr(int16_t IntDigits, int16_t Decimals, bool AsFraction, std::string& S, int32_t Denominator,
                     double Value);
void FloatToDisplayStr(int16_t IntDigits, int16_t Decimals, bool AsFraction, std::string& S, int32_t Denominator,
                       double Value);
void FloatToDisplayStrTrim(int16_t IntDigits, int16_t Decimals, bool AsFraction, std::string& S,
                           int32_t Denominator, double Value);
void FloatToZeroPaddedStr(int16_t IntDigits, int16_t Decimals, bool AsFraction, std::string& S,
                          int32_t Denominator, double Value);
std::string FloatToFixedStr(double Value, int16_t IntDigits, int16_t Decimals);
std::string FloatToDisplayStr(double Value, int16_t IntDigits, int16_t Decimals);
std::string TrimTrailingZeros(std::string_view S);
// Whole part and fraction ("2 3/8"); ERangeError when the whole part exceeds 32 bits.
void FloatToFractionStr(int32_t Denominator, std::string& S, double X);
bool TryParseFraction(std::string_view Text, int32_t& Whole, int32_t& Denominator, int32_t& Numerator,
                      std::string& Prefix, std::string& Suffix);
void ByteSizeToText(bool LongUnits, std::string& S, int64_t Size);

// The user's decimal separator, read at each call; SetLocaleDecimalSeparator overrides it (an
// empty text returns to the user's locale).
std::string LocaleDecimalSeparator();
void SetLocaleDecimalSeparator(std::string_view Separator);

// Dates: "2024-03-05 07:08:09" (always with the time) and its reverse; the reverse raises
// EConvertError for numbers that make no calendar date or clock time.
std::string DateTimeToText(TDateTime D);
bool TryTextToDateTime(std::string_view Text, TDateTime& D);
std::string DateTimeToTextDE(TDateTime D);   // "05.03.2024[ 07:08:09]"
std::string DateTimeToTextISO(TDateTime D);  // "2024-03-05[ 07:08:09]"
TDateTime ISOTextToDate(std::string_view Text);  // "yyyy-MM-dd", 0 when not a date
TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day);  // EConvertError when invalid
TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec);
void DecodeDateTime(TDateTime D, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour, uint16_t& Min,
                    uint16_t& Sec, uint16_t& MSec);

// Natural order: runs of digits compare by value ("a2" < "a10").
int32_t CompareTextNatural(std::string_view A, std::string_view B);

std::string BoolToJaNein(bool Value);  // "JA  " or "NEIN"
bool ByteToBool(uint8_t Value);  // only 1 is true
bool IntToBool(int32_t Value);   // only 1 is true
uint8_t HiByteOfWord(uint32_t Value);
uint16_t MakeWordOf(uint8_t Lo, uint8_t Hi);

}  // namespace quor
