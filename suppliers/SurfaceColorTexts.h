#pragma once
// Display texts and paint colours of surface values: supplier colours with their sub-colours,
// coater and lamination colours through their master data, RAL names and the fixed finishes, and
// the replacement of text placeholders in colour and article descriptions.
#include <cstdint>
#include <string>

#include "base/StammBaseTypes.h"

namespace quor {

std::string GetSurfaceTypeText(const t1Oberfl& aValue, bool aShowNone, bool aCoaterDetails);
std::string GetSurfaceColorText(const std::string& aSupplierKey, const t1Oberfl& aValue, bool aShowNone,
                                bool aDetailed, bool aUseExtension, bool aCoaterDetails);
// The supplier key is taken from an article number ("ABC4711").
std::string GetSurfaceColorTextForKey(const std::string& aSupplierText, const t1Oberfl& aValue, bool aShowNone,
                                      bool aDetailed, bool aUseExtension, bool aCoaterDetails);
// False and rgb 0 when no paint colour is known.
bool GetSurfaceColorRGB(const std::string& aSupplierText, const t1Oberfl& aValue, int32_t& aRgb);
std::string GetRalColorName(const t1Oberfl& aValue);
bool IsRalSurfaceColor(const std::string& aSupplierText, const t1Oberfl& aValue);

std::string ReplaceTextPlaceholders(const std::string& aText, bool aOutputLanguage);
// The lamination placeholders keep their plain form ("%BO"); only end markers are dropped.
std::string ReplaceLaminationPlaceholders(const std::string& aText);
// Stored single-byte (OEM) or UTF-8 text, decoded, with its placeholders replaced.
std::string DecodeAndReplacePlaceholders(std::string_view aStored, bool aOutputLanguage);
std::string GetDescriptionTextUTF8(std::string_view aStored);

}  // namespace quor
