#pragma once
// The global settings the article layer reads and writes, reached without the settings types
// (whose enumerations clash with the master-data ones in one translation unit).
#include <string>

namespace quor {

// The default usable residual length of articles.
float ArticleDefaultResidualLength();
// Saves a new default with the global settings; false when the file could not be written.
bool SaveArticleDefaultResidualLength(float aValue, const std::string& aSettingsFile = "");

}  // namespace quor
