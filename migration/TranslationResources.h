#pragma once
#include <cstdint>
#include <string>

namespace quor {

// The wizards' own translation table: integer text ids to texts in German (1), English (2),
// French (3) and Dutch (12). Both wizards take every text they show from here.
class TTranslationResources {
public:
    TTranslationResources() = delete;

    // Text of aIndex in the language in force; a missing or blank text falls back to English,
    // an id that English lacks too gives "".
    static std::string Find(int aIndex);

    // Language in force: 1, 3 and 12 select German, French and Dutch; anything else English.
    // 0 until the frame form sets it.
    static void SetLanguage(std::uint8_t aLanguage);
    static std::uint8_t Language();
};

}  // namespace quor
