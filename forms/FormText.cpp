/*
 * Passes a form's text, type, id and five parameters unchanged to TranslateText; a parameter the
 * caller omits arrives as an empty string.
 */
#include "forms/FormText.h"

#include "xml/translation/LanguageTr.h"

namespace quor {

std::string FormText(const std::string& Source, int TextType, int TextId, const std::string& P1,
                     const std::string& P2, const std::string& P3, const std::string& P4,
                     const std::string& P5) {
  return TranslateText(Source, TextType, TextId, P1, P2, P3, P4, P5);
}

}  // namespace quor
