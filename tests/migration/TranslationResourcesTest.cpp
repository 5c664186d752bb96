/*
 * Checks a lookup of interface texts by number, where the language is one process-wide setting:
 * SetLanguage chooses it and Find answers in it. The tests cover the wording, the fallback to
 * English for unset or unknown language codes, and the empty text for unknown ids. Because the
 * setting outlives a test, the fixture resets it after each one.
 */
#include "migration/TranslationResources.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

class TranslationResourcesTest : public ::testing::Test {
protected:
    // The first test expects language 0 without setting it, so a language left behind by another
    // test would break it when the order changes.
    void TearDown() override { TTranslationResources::SetLanguage(0); }
};

TEST_F(TranslationResourcesTest, AnswersInEnglishBeforeALanguageIsChosen) {
    EXPECT_EQ(TTranslationResources::Language(), 0);
    EXPECT_EQ(TTranslationResources::Find(19), "Next");
    EXPECT_EQ(TTranslationResources::Find(22), "Are you sure you want to end the program?");
}

TEST_F(TranslationResourcesTest, PicksTheLanguageInForce) {
    struct Case {
        std::uint8_t language;
        int id;
        const char* text;
    };
    const Case cases[] = {
        {1, 12, "Ja"},        {1, 20, "Zurück"},     {2, 13, "No"},
        {3, 12, "Oui"},       {3, 15, "Parcourir"},  {3, 54, "Terminer"},
        {12, 13, "Nee"},      {12, 19, "Verder"},    {12, 64, "Opslaan"},
        // French keeps the English sentence for id 6.
        {3, 6, "Please select the target directory."},
        // Unknown language codes answer in English.
        {7, 19, "Next"},      {255, 18, "Exit"},
    };
    for (const auto& c : cases) {
        TTranslationResources::SetLanguage(c.language);
        // The language is a std::uint8_t, which a stream would print as a character, so it is
        // turned into an int for the message.
        EXPECT_EQ(TTranslationResources::Find(c.id), c.text) << "language " << int(c.language) << " id " << c.id;
    }
}

TEST_F(TranslationResourcesTest, KeepsTrailingBlanksThatCallersAppendTo) {
    TTranslationResources::SetLanguage(2);
    // The comparison is exact, so losing the blank after the colon fails here; appended text would
    // otherwise run into it.
    EXPECT_EQ(TTranslationResources::Find(26), "An error occurred while compressing the installation: ");
    EXPECT_EQ(TTranslationResources::Find(53), "Click \"Finish\" to complete the installation. ");
    TTranslationResources::SetLanguage(1);
    EXPECT_EQ(TTranslationResources::Find(65), "Die Installation wurde erfolgreich unter folgendem Ort gespeichert: ");
}

TEST_F(TranslationResourcesTest, TitleIsTheSameInEveryLanguage) {
    for (std::uint8_t lang : {1, 2, 3, 12}) {
        TTranslationResources::SetLanguage(lang);
        EXPECT_EQ(TTranslationResources::Find(62), "Quorvane Backup");
    }
}

TEST_F(TranslationResourcesTest, EveryShownIdHasATextInEveryLanguage) {
    const int ids[] = {2,  3,  4,  5,  6,  9,  10, 11, 12, 13, 14, 15, 18, 19, 20, 22, 26, 28, 30, 32, 34, 35, 36,
                       37, 39, 47, 48, 52, 53, 54, 57, 58, 59, 60, 61, 62, 64, 65, 66, 67, 68, 69, 70, 71, 72};
    for (std::uint8_t lang : {1, 2, 3, 12}) {
        TTranslationResources::SetLanguage(lang);
        for (int id : ids) EXPECT_FALSE(TTranslationResources::Find(id).empty()) << int(lang) << "/" << id;
    }
}

TEST_F(TranslationResourcesTest, UnknownIdGivesEmptyText) {
    for (std::uint8_t lang : {0, 1, 12}) {
        TTranslationResources::SetLanguage(lang);
        // An unknown id does not fall back to another language or throw; 1 lies just below the
        // lowest listed id, 9999 far above the highest.
        EXPECT_EQ(TTranslationResources::Find(1), "");
        EXPECT_EQ(TTranslationResources::Find(9999), "");
    }
}

}  // namespace
}  // namespace quor
