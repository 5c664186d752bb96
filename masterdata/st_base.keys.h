#pragma once
// Article keys: a three-character supplier key, a blank and the number. Building and splitting
// keys, the number rules of suppliers with special numbering, marked keys, key checks and the
// decoding of stored key texts. Single-byte keys are short strings held as byte strings.
#include <functional>
#include <string>
#include <string_view>

namespace quor {

// Rule hooks, empty at start; an empty hook answers false.
using TSupplierRuleHook = std::function<bool(std::string_view SupplierKey)>;
extern TSupplierRuleHook LeadingZeroSupplierHook;
extern TSupplierRuleHook Dash10SupplierHook;

std::string ExtractSupplierKey(std::string_view Number);
std::string ExtractSupplierKeyStr(std::string_view Text);
bool IsLeadingZeroSupplier(std::string_view SupplierKey);
bool IsDash10Supplier(std::string_view SupplierKey);
void StripLeadingZero(std::string_view SupplierKey, std::string& Number, bool FromPosition5);
void ReplaceDash000(std::string_view SupplierKey, std::string& Number);
void ReplaceDash000Short(std::string_view SupplierKey, std::string& Number, std::size_t Length);
std::string GetArticleNumberPart(std::string_view Key, bool LeadingZeroRule, bool DashRule);
std::string GetArticleNumberPartShort(std::string_view Key, bool LeadingZeroRule, bool DashRule);
std::string GetArticleNumberPartUpper(std::string_view Key, bool LeadingZeroRule, bool DashRule);
std::string GetArticleNumberPartAnsiShort(std::string_view Key, bool LeadingZeroRule, bool DashRule);
std::string BuildArticleKey(std::string_view SupplierKey, std::string_view Number);
std::string BuildArticleKeyAnsiShort(std::string_view SupplierKey, std::string_view Number);
std::string BuildArticleKeyShort(std::string_view SupplierKey, std::string_view Number);
bool IsMarkedArticleKey(std::string_view Key);
void UnmarkArticleKey(std::string_view Key, std::string& Result);
std::string DecodeStoredText(std::string_view Text);
inline std::string StoredTextToString(std::string_view Text) { return DecodeStoredText(Text); }
bool IsValidKeyText(std::string_view Text);
bool IsValidKeyTextMsg(std::string_view Text, std::string& Message);
bool IsValidPrimaryKey(std::string_view Key);

}  // namespace quor
