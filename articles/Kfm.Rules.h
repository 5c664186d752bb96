#pragma once
// Small rules on an article record or key: cutting optimisation, the print kind in effect, and the
// name under which an article's supplier is shown (with a small cache of display names).
#include <string>
#include <string_view>

#include "articles/st_kfm.types.h"

namespace quor {

// Profiles with a first stock bar length, and gaskets or metre accessories cut to length.
bool IsArticleOptimizable(const tStKfm& aRecord);
// ArtAusdruck unless standard; else fittings print as fittings and all others as accessories.
tKfmArtAusdruck GetEffectivePrintKind(const tStKfm& aRecord);
// The display name (UTF-8 bytes) of the supplier of an article key; the supplier key itself when
// the supplier is unknown.
std::string GetSupplierDisplayName(std::string_view aArticleKey);
// The same, decoded as stored file text.
std::string GetSupplierDisplayText(std::string_view aArticleKey);
// Forgets the cached display names (tests).
void ClearSupplierDisplayNameCache();

}  // namespace quor
