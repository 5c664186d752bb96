/*
 * Holds the fixed table of language properties, the German display names and the two process-wide
 * language settings. Both arrays are indexed by the numeric value of tLanguageEnum, so their order
 * must follow the enumeration exactly. Questions about direction go from the current setting
 * through LanguageEntry, the one place here that checks the range, to a flag in the row. The
 * settings are plain variables, read afresh on each question, so a changed ProgramLanguage takes
 * effect with the next call.
 */
#include "base/Basics.Languages.h"

namespace quor {

// CurrentLanguageIsRightToLeft follows this setting alone; DialogLanguage has no influence on it.
tLanguageEnum ProgramLanguage = lg_Deutsch;
tLanguageEnum DialogLanguage = lg_Englisch;

// A new language needs its enum member, cLanguageCount, this row and the display name changed
// together. A forgotten row still compiles: the later rows move up and the last one is filled with
// zeros. Neither key nor identifiers are unique ("german" stands in rows 0 and 1, croatian and
// serbian share 26 and 0), so only the index identifies a row.
const std::array<tLanguageEntry, cLanguageCount> LanguageTable = {{
    {1, 7, 1, "german", false, false, "", false},
    {1, 7, 1, "german", false, false, "", false},
    {1, 9, 2, "english", false, false, "", false},
    {1, 12, 1, "french", false, false, "", false},
    {238, 21, 0, "polish", false, false, "Arial", false},
    {1, 6, 0, "danish", false, false, "", false},
    {238, 5, 0, "czech", false, false, "Arial", false},
    {1, 29, 0, "swedish", false, false, "", false},
    {161, 8, 0, "greek", true, false, "Arial", false},
    {1, 16, 1, "italian", false, false, "", false},
    {238, 26, 0, "croatian", false, false, "Arial", false},
    {204, 25, 0, "russian", true, false, "Arial", false},
    {1, 19, 1, "dutch", false, false, "", false},
    {162, 31, 0, "turkish", false, false, "Arial", false},
    {1, 10, 1, "spanish", false, false, "", false},
    {1, 11, 0, "finnish", false, false, "", false},
    {1, 9, 1, "american", false, false, "", false},
    {1, 15, 0, "icelandic", false, false, "", false},
    {1, 20, 0, "norwegian", false, false, "", false},
    {238, 27, 27, "slovak", false, false, "Arial", false},
    {136, 4, 1, "chinese", true, true, "Arial", false},
    {1, 14, 0, "hungarian", false, false, "", false},
    {178, 41, 41, "arabic", true, true, "Arial", true},
    {238, 36, 36, "slovenian", false, false, "Arial", false},
    {204, 2, 0, "bulgarian", true, false, "Arial", false},
    {1, 19, 1, "flemish", false, false, "", false},
    {1, 37, 0, "estonian", false, false, "", false},
    {204, 34, 0, "ukrainian", true, false, "Arial", false},
    {238, 39, 0, "lithuanian", false, false, "Arial", false},
    {238, 24, 0, "romanian", false, false, "Arial", false},
    {177, 13, 0, "hebrew", true, true, "Arial", true},
    {1, 22, 2, "portuguese", false, false, "", false},
    {238, 26, 0, "serbian", false, false, "Arial", false},
    {1, 22, 2, "brazilian", false, false, "", false},
    {1, 9, 3, "australian", false, false, "", false},
    {238, 38, 0, "latvian", true, false, "Arial", false},
    {178, 1, 1, "Arabian", true, false, "Arial", true},
    {1, 12, 2, "belgian", false, false, "Arial", false},
    {129, 18, 1, "korean", true, false, "Arial", false},
    {238, 26, 5, "bosnian", true, false, "Arial", false},
    {238, 26, 2, "montenegrin", true, false, "Arial", false},
    {238, 47, 1, "macedonian", true, false, "Arial", false},
    {163, 42, 0, "vietnamese", true, false, "Arial", false},
    {222, 30, 0, "thai", true, false, "Arial", false},
}};

// Same order as LanguageTable. No range check guards this array, so an index read from a file must
// be tested against cLanguageCount first.
const std::array<std::string_view, cLanguageCount> LanguageDisplayNames = {
    "Standard", "Deutsch", "Englisch", "Franzoesisch", "Polnisch", "Daenisch", "Tschechisch",
    "Schwedisch", "Griechisch", "Italienisch", "Kroatisch", "Russisch", "Niederlaendisch",
    "Tuerkisch", "Spanisch", "Finnisch", "Amerikanisch", "Islaendisch", "Norwegisch",
    "Slowakisch", "Chinesisch", "Ungarisch", "Persisch", "Slowenisch", "Bulgarisch", "Flaemisch",
    "Estnisch", "Ukrainisch", "Litauisch", "Rumänisch", "Hebräisch", "Portugiesisch", "Serbisch",
    "Brailianisch", "Englisch (Australien)", "Lettisch", "Arabisch", "Belgisch", "Koreanisch",
    "Bosnisch", "Montenegrinisch", "Mazedonisch", "Vietnamesisch", "Thailaendisch",
};

// The reference points into the constant table and stays valid for the whole run.
const tLanguageEntry& LanguageEntry(tLanguageEnum language) {
    // An out-of-range byte (from a file) falls back to the standard entry rather than reading past.
    return language < cLanguageCount ? LanguageTable[language] : LanguageTable[lg_Standard];
}

// A value such as 200 uses the standard row and therefore counts as left to right.
bool LanguageIsRightToLeft(tLanguageEnum language) { return LanguageEntry(language).righttoleft; }

bool CurrentLanguageIsRightToLeft() { return LanguageIsRightToLeft(ProgramLanguage); }

}  // namespace quor
