#pragma once
// The form layer's entry to the translate call: a German source text with its text type and
// id and up to five parameters (TranslateText of the XML layer).

#include <string>

namespace quor {

std::string FormText(const std::string& Source, int TextType, int TextId,
                     const std::string& P1 = {}, const std::string& P2 = {},
                     const std::string& P3 = {}, const std::string& P4 = {},
                     const std::string& P5 = {});

}  // namespace quor
