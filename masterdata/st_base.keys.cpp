/*
 * Takes article keys apart and builds them. A key holds the supplier in its first three bytes, a
 * space in the fourth and the article number behind it. Two supplier hooks decide whether a number
 * is also rewritten; the number getters share one extraction routine and differ in trimming,
 * upper-casing and the 255-byte limit.
 */
#include "masterdata/st_base.keys.h"

#include <algorithm>
#include <cctype>

#include "base/Basics.CodeTables.h"
#include "base/TextRoutines.h"

namespace quor {

// While a hook is empty, its rule is off for every supplier.
TSupplierRuleHook LeadingZeroSupplierHook;
TSupplierRuleHook Dash10SupplierHook;

namespace {
constexpr std::size_t kShortMax = 255;

std::string Cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}
std::string UpperShort(std::string_view s) { return UpperShortStrUtf8Bytes(s); }
}  // namespace

std::string ExtractSupplierKey(std::string_view Number) {
    if (Number.empty()) return {};
    return Cut(UpperTrimOemAnsi(Number.substr(0, 3)), 3);
}

std::string ExtractSupplierKeyStr(std::string_view Text) {
    if (Text.empty()) return {};
    return UpperTrim(Text.substr(0, 3));
}

bool IsLeadingZeroSupplier(std::string_view SupplierKey) {
    return LeadingZeroSupplierHook && LeadingZeroSupplierHook(SupplierKey);
}
bool IsDash10Supplier(std::string_view SupplierKey) { return Dash10SupplierHook && Dash10SupplierHook(SupplierKey); }

// With FromPosition5 the zero is looked for at the fifth byte, where the number starts in a whole
// key. It goes only when at least six bytes remain from there on: "0123456" becomes "123456",
// "012345" stays. Independently, a "-000" anywhere costs the text its last byte: "1234-000"
// becomes "1234-00".
void StripLeadingZero(std::string_view SupplierKey, std::string& Number, bool FromPosition5) {
    if (!IsLeadingZeroSupplier(SupplierKey)) return;
    std::size_t p = FromPosition5 ? 5 : 1;
    if (Number.size() >= p + 6 && Number[p - 1] == '0') Number.erase(p - 1, 1);
    if (Number.find("-000") != std::string::npos && !Number.empty()) Number.pop_back();
}

// Replaces every "-000", even with digits behind it: "12-0005" becomes "12-105".
void ReplaceDash000(std::string_view SupplierKey, std::string& Number) {
    if (!IsDash10Supplier(SupplierKey) || Number.find("-000") == std::string::npos) return;
    std::string out;
    for (std::size_t i = 0; i < Number.size();) {
        if (Number.compare(i, 4, "-000") == 0) {
            out += "-10";
            i += 4;
        } else {
            out += Number[i++];
        }
    }
    Number = out;
}

// Cuts after replacing, since each replacement shortens the text by one byte. The limit holds for
// suppliers without the rule too.
void ReplaceDash000Short(std::string_view SupplierKey, std::string& Number, std::size_t Length) {
    ReplaceDash000(SupplierKey, Number);
    if (Number.size() > Length) Number.resize(Length);
}

namespace {
// Starts at the fourth byte, so trimming removes the separator; a key of three bytes or less gives
// an empty number. The zero rule runs first: under both rules "1234-000" becomes "1234-00", which
// the dash rule no longer matches.
std::string NumberPart(std::string_view Key, bool LeadingZeroRule, bool DashRule, bool ansi) {
    std::string rest = Key.size() > 3 ? std::string(Key.substr(3, kShortMax)) : std::string();
    std::string n = ansi ? TrimSpacesAnsi(rest) : TrimSpaces(rest);
    if (LeadingZeroRule || DashRule) {
        std::string sup = ExtractSupplierKey(Key);
        if (LeadingZeroRule) StripLeadingZero(sup, n, false);
        if (DashRule) ReplaceDash000(sup, n);
    }
    return n;
}
}  // namespace

std::string GetArticleNumberPart(std::string_view Key, bool LeadingZeroRule, bool DashRule) {
    return NumberPart(Key, LeadingZeroRule, DashRule, false);
}
std::string GetArticleNumberPartShort(std::string_view Key, bool LeadingZeroRule, bool DashRule) {
    return Cut(NumberPart(Key, LeadingZeroRule, DashRule, true), kShortMax);
}
std::string GetArticleNumberPartUpper(std::string_view Key, bool LeadingZeroRule, bool DashRule) {
    std::string n = GetArticleNumberPart(Key, LeadingZeroRule, DashRule);
    // Works byte by byte; the unsigned char parameter keeps bytes above 127 valid for toupper.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return n;
}
std::string GetArticleNumberPartAnsiShort(std::string_view Key, bool LeadingZeroRule, bool DashRule) {
    return UpperShort(GetArticleNumberPartShort(Key, LeadingZeroRule, DashRule));
}

std::string BuildArticleKey(std::string_view SupplierKey, std::string_view Number) {
    std::string s = UpperShort(SupplierKey.substr(0, 3));
    // Pads short suppliers so the number starts at the fifth byte: "ab" and "12" give "AB  12".
    s.resize(4, ' ');
    return s + std::string(Number);
}
std::string BuildArticleKeyAnsiShort(std::string_view SupplierKey, std::string_view Number) {
    return Cut(BuildArticleKey(SupplierKey, Number), kShortMax);
}
std::string BuildArticleKeyShort(std::string_view SupplierKey, std::string_view Number) {
    return UpperShort(BuildArticleKeyAnsiShort(SupplierKey, Number));
}

bool IsMarkedArticleKey(std::string_view Key) {
    return Key.size() >= 5 && (static_cast<uint8_t>(Key[4]) == 253 || static_cast<uint8_t>(Key[4]) == 254);
}

// An unmarked key is returned unchanged; a marked one loses the mark byte and is rebuilt in upper
// case, with both number rules applied.
void UnmarkArticleKey(std::string_view Key, std::string& Result) {
    if (!IsMarkedArticleKey(Key)) {
        Result = std::string(Key);
        return;
    }
    std::string n = GetArticleNumberPartAnsiShort(Key, true, true);
    if (!n.empty()) n.erase(0, 1);
    Result = BuildArticleKeyShort(ExtractSupplierKey(Key), n);
}

std::string DecodeStoredText(std::string_view Text) {
    std::string s = DecodeFileText(Text, true, true);
    s.erase(std::remove(s.begin(), s.end(), '\b'), s.end());
    return s;
}

bool IsValidKeyText(std::string_view Text) { return !Text.empty() && Text.find('*') == std::string_view::npos; }

// Message is set only on failure, and reads the same for empty text as for an asterisk.
bool IsValidKeyTextMsg(std::string_view Text, std::string& Message) {
    if (IsValidKeyText(Text)) return true;
    Message = "\"*\"";
    return false;
}

// "ABC" and "ABC 1" pass, "ABC1" does not.
bool IsValidPrimaryKey(std::string_view Key) {
    return IsValidKeyText(Key) && (Key.size() <= 3 || Key[3] == ' ');
}

}  // namespace quor
