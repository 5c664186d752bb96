#pragma once
// The word filter and text comparison shared by the list items model and the tree lists: which
// rows a filter shows, and case-insensitive comparison of UTF-8 texts.
#include <string>
#include <vector>

namespace quor {

// ift_filter: the rows whose texts hold every word; ift_alle: all rows; ift_keine: none.
enum TItemsFiltertyp { ift_filter, ift_alle, ift_keine };

// Lower-case of a UTF-8 text (Unicode aware); used by the filter and the searches.
std::string ListLowerCase(const std::string& S);
// The words of a filter text, lower-case, split at blanks.
std::vector<std::string> ListFilterWords(const std::string& Text);
// Whether a lower-cased text contains every word.
bool TextHasAllWords(const std::string& LowerText, const std::vector<std::string>& Words);
// CompareText without regard to case: <0, 0, >0.
int ListCompareText(const std::string& A, const std::string& B);

}  // namespace quor
