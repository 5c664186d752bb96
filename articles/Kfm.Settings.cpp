/*
 * Forwards reading and saving of the default residual length to the global settings, keeping their
 * types out of the header.
 */
#include "articles/Kfm.Settings.h"

#include "xml/yqxml.h"

namespace quor {

float ArticleDefaultResidualLength() { return GetGlobalSettings()->ausdrucke.DefaultResidualLength; }

bool SaveArticleDefaultResidualLength(float aValue, const std::string& aSettingsFile) {
    return SetGlobalDefaultResidualLength(aValue, aSettingsFile);
}

}  // namespace quor
