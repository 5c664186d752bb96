#pragma once
// The program languages with their Windows identifiers, character sets, fonts and direction.
#include <array>
#include <cstdint>
#include <string_view>

namespace quor {

enum tLanguageEnum : uint8_t {
    lg_Standard, lg_Deutsch, lg_Englisch, lg_Franzoesisch, lg_Polnisch, lg_daenisch,
    lg_Tschechisch, lg_Schwedisch, lg_Griechisch, lg_Italienisch, lg_Kroatisch, lg_russisch,
    lg_Niederl, lg_Tuerkisch, lg_Spanisch, lg_Finnisch, lg_Amerikanisch, lg_Islaendisch,
    lg_Norwegisch, lg_Slowakisch, lg_Chinesisch, lg_Ungarisch, lg_Persisch, lg_Slowenisch,
    lg_Bulgarisch, lg_Flaemisch, lg_estnisch, lg_Ukrainisch, lg_litauisch, lg_Rumaenisch,
    lg_Hebraeisch, lg_Portugiesisch, lg_serbisch, lg_brasilianisch, lg_australisch, lg_lettisch,
    lg_Arabisch, lg_Belgisch, lg_Koreanisch, lg_Bosnisch, lg_Montenegrinisch, lg_Mazedonisch,
    lg_Vietnamesisch, lg_Thailaendisch,
};
inline constexpr int cLanguageCount = 44;

struct tLanguageEntry {
    int32_t charset;        // Windows font character set
    int32_t lang;           // primary language identifier
    int32_t Sublang;        // sub-language identifier
    std::string_view s;     // English language key
    bool needunicode;
    bool onlySecondary;
    std::string_view controlfont;  // empty: the application font
    bool righttoleft;
};

extern const std::array<tLanguageEntry, cLanguageCount> LanguageTable;
extern const std::array<std::string_view, cLanguageCount> LanguageDisplayNames;

// Process-wide settings.
extern tLanguageEnum ProgramLanguage;  // lg_Deutsch
extern tLanguageEnum DialogLanguage;   // lg_Englisch

const tLanguageEntry& LanguageEntry(tLanguageEnum language);
bool LanguageIsRightToLeft(tLanguageEnum language);
bool CurrentLanguageIsRightToLeft();
// Name under which the forms layer asks the same question.
inline bool IsRightToLeftLanguage() { return CurrentLanguageIsRightToLeft(); }

}  // namespace quor
