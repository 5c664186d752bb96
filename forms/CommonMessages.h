#pragma once
// Texts of a fixed set of user messages by number, translated into the program language.

#include <string>
#include <vector>

namespace quor {

// The first five Params fill the text's "#" placeholders in order (missing ones empty); an id
// that is not in the table gives an empty text.
void GetCommonTranslation(int Id, const std::vector<std::string>& Params, std::string& Text);

}  // namespace quor
