/*
 * Checks how placeholder tokens in a text are found, replaced by values and put back: first on a
 * small tool class that shows each token in brackets, then on the lamination tokens and on the
 * RAL, country and numbered texts. The early tests pass strings through a tool object and compare
 * the result, the recorded positions or the order of lookups. The later ones use static functions
 * that keep loaded resources between calls. Their fixture therefore points the program at a
 * temporary folder and drops those resources before and after each test, while the test lays down
 * the library, settings or language files it needs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/Basics.Languages.h"
#include "files/PATHES.h"
#include "files/quorsystem.h"
#include "masterdata/placeholders.h"
#include "masterdata/placeholders.lamination.h"
#include "masterdata/placeholders.pavilex.h"
#include "StammFixtures.h"
#include "support/LangFile.h"
#include "support/TempDir.h"
#include "xml/translation/LanguageTr.h"
#include "xml/yqtypes.h"
#include "xml/yqxml.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

// Values: the token in square brackets, or a fixed table when one is given.
class TBracketTools : public TAbstractPlaceholderTools {
public:
    explicit TBracketTools(char32_t marker = U'&') { SetPlaceHolderMarker(marker); }
    std::map<std::string, std::string> Values;
    // Tokens in the order the base class asked for them, so a test can prove both the order and
    // that no lookup took place.
    std::vector<std::string> Asked;
    TPlaceholderDictionary& getPlaceholders() override { return fDict; }
    // The token arrives with its marker, so &AB gives [&AB] and the brackets show exactly where
    // the tool cut it. An entry in Values wins over the brackets, even an empty one.
    std::string GetPlaceHolderValue(const std::string& t) override {
        Asked.push_back(t);
        auto it = Values.find(t);
        return it != Values.end() ? it->second : "[" + t + "]";
    }

private:
    TPlaceholderDictionary fDict;
};

struct Case {
    const char* In;
    const char* Out;
};

// A token is the marker plus a run of capitals or a run of digits, so &AB12 ends before the 1 and
// &12AB before the A. Only RAL takes following digits with it. One backslash straight after a
// token ends it and is swallowed; a second one stays as text.
TEST(Placeholders, ReplacementGrammar) {
    const Case cases[] = {
        {"Profil", "Profil"},
        {"Pro\x1B" "fil", "Pro\x1B" "fil"},  // no marker: returned as it is, ESC included
        {"a & b", "a & b"},
        {"abc&", "abc&"},
        {"&abc", "&abc"},
        {"&&ABC", "&[&ABC]"},
        {"&ABC\\DEF", "[&ABC]DEF"},
        {"&ABC\\\\DEF", "[&ABC]\\DEF"},
        {"&AB12", "[&AB]12"},
        {"&12AB", "[&12]AB"},
        {"&RAL9016", "[&RAL9016]"},
        {"&RAL 9016", "[&RAL] 9016"},
        {"&RAL9016X", "[&RAL9016]X"},
        {"x\x1B&A", "x&[&A]"},  // with a marker, ESC becomes the marker
        {"&\xC3\x84" "B", "&\xC3\x84" "B"},
        {"Tür &DE\\s &1-&RAL7016", "Tür [&DE]s [&1]-[&RAL7016]"},
    };
    // A fresh tool for each case keeps one text's lookups out of the next.
    for (const Case& c : cases) {
        TBracketTools t;
        EXPECT_EQ(t.ReplacePlaceholders(c.In), c.Out) << c.In;
    }
    // The joining of RAL with its number belongs to the & marker: with % the token stops after the
    // letters and 9016 stays as text. An & is then an ordinary character, so &AB is not looked up.
    TBracketTools percent(U'%');
    EXPECT_EQ(percent.ReplacePlaceholders("%RAL9016"), "[%RAL]9016");
    EXPECT_EQ(percent.ReplacePlaceholders("%BO&AB"), "[%BO]&AB");
}

// The value of &A is itself a token, yet it must come out as &B. If values were scanned again,
// Asked would also hold &B, and a value that names itself could go round for ever.
TEST(Placeholders, ValuesAreNotScannedAgainAndAskedLeftToRight) {
    TBracketTools t;
    t.Values["&A"] = "&B";
    EXPECT_EQ(t.ReplacePlaceholders("&A&C"), "&B[&C]");
    EXPECT_EQ(t.Asked, (std::vector<std::string>{"&A", "&C"}));
}

// The end marker is added only where a token has none: a&AB12 gets a backslash between B and 1,
// while &ABC\DEF stays as it is. The text then keeps its meaning when more letters or digits are
// put behind a token.
TEST(Placeholders, EndMarkers) {
    const Case cases[] = {{"a&AB12", "a&AB\\12"},     {"&ABC\\DEF", "&ABC\\DEF"}, {"&ABC\\\\DEF", "&ABC\\\\DEF"},
                          {"&RAL9016", "&RAL9016\\"}, {"a & b", "a & b"},         {"&&X", "&&X\\"}};
    for (const Case& c : cases) {
        TBracketTools t;
        EXPECT_EQ(t.AddEndMarkerToAllPlaceholders(c.In), c.Out) << c.In;
        // Marking only needs the token borders, so no value may be fetched for it.
        EXPECT_TRUE(t.Asked.empty());
    }
    // Marking runs on a tool that has just recorded &A: the old entry must be gone afterwards,
    // while recording itself stays on. The check for recording is an ASSERT because the next line
    // dereferences the list.
    TBracketTools rec;
    rec.SetfillUsedPlaceholders(true);
    rec.ReplacePlaceholders("&A");
    rec.AddEndMarkerToAllPlaceholders("&A");
    ASSERT_TRUE(rec.fillUsedPlaceholders());
    EXPECT_EQ(rec.usedPlaceholders()->Count(), 0);
}

TEST(Placeholders, RecordingPutsPlaceholdersBackAndFollowsEdits) {
    TBracketTools t;
    t.Values = {{"&A", "x"}, {"&BC", "yz"}};
    EXPECT_EQ(t.InsertPlaceholders("x-yz"), "x-yz");  // recording off
    t.SetfillUsedPlaceholders(true);
    // Positions start at 1 and refer to the text after replacement: x stands at 1, the hyphen at 2
    // and yz at 3 with length 2.
    ASSERT_EQ(t.ReplacePlaceholders("&A-&BC"), "x-yz");
    auto* rec = t.usedPlaceholders();
    ASSERT_EQ(rec->Count(), 2);
    EXPECT_EQ((*rec)[0]->name(), "&A");
    EXPECT_EQ((*rec)[0]->startPosition(), 1);
    EXPECT_EQ((*rec)[0]->valueLength(), 1);
    EXPECT_EQ((*rec)[1]->name(), "&BC");
    EXPECT_EQ((*rec)[1]->startPosition(), 3);
    EXPECT_EQ((*rec)[1]->valueLength(), 2);
    // Each recorded value is swapped back for its token plus an end marker, so whatever follows
    // cannot run into the token.
    EXPECT_EQ(t.InsertPlaceholders("x-yz"), "&A\\-&BC\\");

    // Positions count characters, not bytes.
    t.Values = {{"&A", "ä"}, {"&BC", "öü"}};
    // In characters, öü starts at 7 (T, ü, r, space, ä, hyphen come before it). Counted in UTF-8
    // bytes it would be 9, because ü and ä take two bytes each.
    ASSERT_EQ(t.ReplacePlaceholders("Tür &A-&BC"), "Tür ä-öü");
    EXPECT_EQ((*t.usedPlaceholders())[1]->startPosition(), 7);
    // Text added behind the last recorded value shifts no entry, so the record still fits.
    EXPECT_EQ(t.InsertPlaceholders("Tür ä-öü!"), "Tür &A\\-&BC\\!");

    // Each replacement starts a new record; entries left from the previous text would point into a
    // string that no longer exists.
    t.ReplacePlaceholders("kein Platzhalter");
    EXPECT_EQ(t.usedPlaceholders()->Count(), 0);
}

// The recorded list has to follow edits made to the replaced text. Every step starts with &A
// covering position 1 and &BC covering 3 to 4.
TEST(Placeholders, MovingAndDeletingRecordedEntries) {
    struct Step {
        const char* What;
        std::function<void(TUsedPlaceholderList&)> Do;
        int32_t A, BC;  // start positions afterwards; 0: gone
    };
    // Inserting 3 characters at 2 pushes &BC from 3 to 6, but inserting at 3 leaves it there,
    // whereas a removal at 3 does pull it to 2. Deleting the entry at 1 also closes the gap of its
    // one character, so &BC moves from 3 to 2.
    const Step steps[] = {
        {"insert at 2", [](auto& l) { l.movePlaceholders(2, 3, true); }, 1, 6},
        {"insert at 3 keeps an entry starting there", [](auto& l) { l.movePlaceholders(3, 3, true); }, 1, 3},
        {"removal at 3", [](auto& l) { l.movePlaceholders(3, -1, false); }, 1, 2},
        {"delete at 1", [](auto& l) { l.deletePlaceholderAtPosition(1); }, 0, 2},
        {"delete at 2 (no value there)", [](auto& l) { l.deletePlaceholderAtPosition(2); }, 1, 3},
    };
    for (const Step& s : steps) {
        TUsedPlaceholderList l;
        l.addPlaceholder("&A", 1, 1);
        l.addPlaceholder("&BC", 3, 2);
        s.Do(l);
        // Collected by name, since a deletion changes the indexes of the entries behind it.
        std::map<std::string, int32_t> at;
        for (int32_t i = 0; i < l.Count(); ++i) at[l[i]->name()] = l[i]->startPosition();
        // 0 can stand for a missing entry because real positions start at 1.
        EXPECT_EQ(at.count("&A") ? at["&A"] : 0, s.A) << s.What;
        EXPECT_EQ(at.count("&BC") ? at["&BC"] : 0, s.BC) << s.What;
    }
    // An entry with an empty value covers no character, so it is not found even at its own start.
    TUsedPlaceholder empty("&E", 4, 0);
    EXPECT_FALSE(empty.isAtPosition(4));
}

// ---- lamination ---------------------------------------------------------------------------------

TEST(LaminationPlaceholders, PlainFormOfPatterns) {
    const Case cases[] = {{"%BO\\-%FI", "%BO-%FI"}, {"%BO\\\\X", "%BO\\X"}, {"%SL\\12", "%SL12"},
                          {"100%", "100%"},         {"%bo\\", "%bo\\"},     {"%RAL\\9016", "%RAL9016"},
                          {"%ON%FL", "%ON%FL"}};
    for (const Case& c : cases) {
        TLaminationPlaceholderTools t;
        EXPECT_EQ(t.ReplacePlaceholders(c.In), c.Out) << c.In;
    }
}

TEST(LaminationPlaceholders, TokensCaptionsAndDictionary) {
    EXPECT_EQ(TLaminationPlaceholderTools::PlaceholderToA(TLaminationPlaceholder::DecorSide), "%FS");
    EXPECT_EQ(TLaminationPlaceholderTools::GetPlaceholderValueByEnum(TLaminationPlaceholder::Surface), "Oberfläche");
    TLaminationPlaceholderTools five;
    // Gathered in a set so that the comparison does not depend on the dictionary's own order.
    std::set<std::string> keys;
    for (const auto& [k, v] : five.getPlaceholders()) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"%BO", "%FI", "%FO", "%FS", "%GA"}));
    EXPECT_EQ(five.getPlaceholders().at("%GA")->TranslatedText, "Dichtungsfarbe");
    // The caption is held as the translated text only; code that reads OriginalText gets an empty
    // string for these entries.
    EXPECT_TRUE(five.getPlaceholders().at("%GA")->OriginalText.empty());
    five.SetShowItemDataPlaceholder(true);  // too late: the dictionary is built
    EXPECT_EQ(five.getPlaceholders().size(), 5u);
    TLaminationPlaceholderTools seven;
    // The flag counts only when set before the first getPlaceholders call, which builds the
    // dictionary; it then adds %ON and %FL to the five others.
    seven.SetShowItemDataPlaceholder(true);
    EXPECT_EQ(seven.getPlaceholders().size(), 7u);
    EXPECT_TRUE(seven.getPlaceholders().count("%ON") && seven.getPlaceholders().count("%FL"));
}

// ---- design-application placeholders -------------------------------------------------------------

TEST(PavilexTables, RalTableKeysNamesAndTextIds) {
    auto ral = RalColourTable();
    ASSERT_EQ(ral.size(), 211u);
    std::set<int> keys;
    // Both ends are included, so range(3007, 3007) adds a single key.
    auto range = [&](int a, int b) {
        for (int k = a; k <= b; ++k) keys.insert(k);
    };
    range(1000, 1007), range(1011, 1021), range(1023, 1024), range(1026, 1028), range(1032, 1037);
    range(2000, 2005), range(2007, 2013);
    range(3000, 3005), range(3007, 3007), range(3009, 3009), range(3011, 3018), range(3020, 3020);
    range(3022, 3022), range(3024, 3024), range(3026, 3027), range(3031, 3033);
    range(4001, 4012);
    range(5000, 5005), range(5007, 5015), range(5017, 5026);
    range(6000, 6022), range(6024, 6029), range(6032, 6036);
    range(7000, 7006), range(7008, 7013), range(7015, 7016), range(7021, 7024), range(7026, 7026);
    range(7030, 7040), range(7042, 7048);
    range(8000, 8004), range(8007, 8008), range(8011, 8012), range(8014, 8017), range(8019, 8019);
    range(8022, 8025), range(8028, 8029);
    range(9001, 9007), range(9010, 9011), range(9016, 9018), range(9022, 9024);
    std::set<int> actual;
    // Strictly rising keys rule out duplicates as well as disorder.
    for (std::size_t i = 0; i < ral.size(); ++i) {
        actual.insert(ral[i].Key);
        if (i > 0) {
            EXPECT_LT(ral[i - 1].Key, ral[i].Key);
        }
        // The first 210 text ids follow the index without a gap: index 0 has 204434, index 209 has
        // 204643. Putting a row in between would shift the ids of the rows behind it. The last
        // row, 9024, stands outside this run with 204838.
        if (i < 210) {
            EXPECT_EQ(ral[i].TextId, 204434 + static_cast<int32_t>(i)) << ral[i].Key;
        }
    }
    // Comparing whole sets reports a missing key as well as a surplus one.
    EXPECT_EQ(actual, keys);
    EXPECT_EQ(ral[209].TextId, 204643);
    EXPECT_EQ(ral[210].Key, 9024);
    EXPECT_EQ(ral[210].TextId, 204838);
    const std::map<int, std::string> names = {
        {1000, "Grünbeige"},   {6006, "Grauoliv"},       {7016, "Anthrazitgrau"},  {9016, "Verkehrsweiß"},
        {6021, "Blaßgrün"},    {8011, "Nußbraun"},       {8025, "Blaßbraun"},      {3017, "Rosé"},
        {9001, "Crèmeweiß"},   {7042, "Verkehrsgrau A"}, {7043, "Verkehrsgrau B"}, {7045, "Telegrau 1"},
        {7046, "Telegrau 2"},  {7047, "Telegrau 4"},     {9024, "Kalkulatorischer Verschnitt"}};
    // Only the names listed above are compared; the key check has already shown that those keys
    // are in the table.
    for (const auto& r : ral)
        if (names.count(r.Key)) {
            EXPECT_EQ(r.Name, names.at(r.Key)) << r.Key;
        }
}

// The order of the rows is part of the data, because text ids count up with the index from 201153
// to 201401 (201153 + 248). Sorting the rows by code would give countries the wrong ids.
TEST(PavilexTables, CountryTableOrderTextIdsAndDeviations) {
    auto c = CountryTable();
    ASSERT_EQ(c.size(), 249u);
    std::set<std::string> codes;
    for (std::size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i].TextId, 201153 + static_cast<int32_t>(i));
        EXPECT_EQ(std::string(c[i].Code).size(), 2u);
        codes.insert(c[i].Code);
    }
    // As many different codes as rows means that no code occurs twice.
    EXPECT_EQ(codes.size(), 249u);
    EXPECT_STREQ(c.front().Code, "AF");
    // HM and LK pin two places where the order does not follow the code, so a sorted table fails
    // here.
    EXPECT_STREQ(c[96].Code, "HM");  // Heard Island and McDonald Islands, after HT
    EXPECT_STREQ(c[209].Code, "LK");  // Sri Lanka, after ES
    EXPECT_STREQ(c.back().Code, "ZW");
    EXPECT_EQ(c.back().TextId, 201401);
    const std::map<std::string, std::string> expected = {
        {"AT", "Österreich"},
        {"DE", "Deutschland"},
        {"CH", "Schweiz"},
        {"NL", "Niederlande"},
        {"AX", "Åland"},
        {"BQ", "Besondere Gemeinde (Niederlande)"},
        {"BY", "Weißrussland"},
        {"CN", "Volksrepublik China"},
        {"CX", "Weihnachtsinsel (Australien)"},
        {"CY", "Republik Zypern"},
        {"KY", "Cayman Islands"},
        {"MK", "Mazedonien"},
        {"PS", "Staat Palästina"},
        {"SH", "St. Helena, Ascension und Tristan da Cunha"},
        {"SZ", "Swasiland"},
        {"TW", "Republik China"},
        {"UM", "United States Minor Outlying Islands"},
        {"UY", "Urugay"},
    };
    for (const auto& r : c)
        if (expected.count(r.Code)) {
            EXPECT_EQ(r.Name, expected.at(r.Code)) << r.Code;
        }
}

// A program folder with language files and a settings folder, the placeholder library beside the
// program when asked for, and the shared state reset before and after.
class PavilexPlaceholders : public ::testing::Test {
protected:
    // The settings cache and the placeholder resources are static and outlive a test. They are
    // dropped here so that the next access loads from this test's folder.
    void SetUp() override {
        SetPathProg(tmp.Path().string());
        // Joining with an empty name leaves a separator at the end of the folder path. The lambda
        // holds this fixture's pointer, so TearDown has to replace it before the fixture goes.
        UserPrefFolderProvider = [this] { return (tmp / "pref" / "").string(); };
        ResetSettingsCache();
        TPavilexPlaceholderTools::FreeResources();
        TPavilexPlaceholderTools::SetLibraryFolder((tmp / "prog").string());
        fs::create_directories(tmp / "prog");
    }
    // Resources go first, then the paths return to their defaults, and the settings cache is
    // emptied last so that nothing read from the temporary folder stays behind.
    void TearDown() override {
        TPavilexPlaceholderTools::FreeResources();
        TPavilexPlaceholderTools::SetLibraryFolder("");
        UserPrefFolderProvider = [] { return GetPathUserPref(); };
        ResetSettingsCache();
    }
    // Needs the prog folder made in SetUp, and throws if the file is already there, so call it
    // once per test. A test that has already looked something up must call FreeResources first.
    void PutLibrary() { fs::copy_file(QUOR_PAVIPH_FIXTURE, tmp / "prog" / "PaviPh.dll"); }
    // Text id of a RAL key for use in a language file, 0 when the table lacks the key.
    static int32_t RalId(int key) {
        for (const auto& r : RalColourTable())
            if (r.Key == key) return r.TextId;
        return 0;
    }
    static int32_t CountryId(const std::string& code) {
        for (const auto& r : CountryTable())
            if (code == r.Code) return r.TextId;
        return 0;
    }
    // Must stay declared before dataHome, whose path is built from it; members are set up in this
    // order and destroyed in reverse.
    test::TempDir tmp;
    test::ScopedDataHome dataHome{(tmp / "data").string()};
};

TEST_F(PavilexPlaceholders, NamedTextsInTheGermanProgramLanguage) {
    // Unknown names stay in the text with their marker, but an end marker behind them is still
    // used up: &ABC\DEF gives &ABCDEF. RAL numbers are compared as numbers, so &RAL09016 finds
    // 9016. The eleven-digit number is too large for 32 bits and remains as text.
    const Case cases[] = {
        {"&RAL9016 Verkehrsweiß", "Verkehrsweiß Verkehrsweiß"},
        {"&RAL6006", "Grauoliv"},
        {"&RAL9024", "Kalkulatorischer Verschnitt"},
        {"&RAL9025", "&RAL9025"},
        {"&RAL", "&RAL"},
        {"&RAL09016", "Verkehrsweiß"},
        {"&DE", "Deutschland"},
        {"&de", "&de"},
        {"&XX", "&XX"},
        {"&UY", "Urugay"},
        {"&99999999999", "&99999999999"},
        {"&ABC\\DEF", "&ABCDEF"},
        {"&1176", "Los"},
        {"&1281", "Lose"},
        {"Farbe &RAL7016\\/&AT", "Farbe Anthrazitgrau/Österreich"},
    };
    for (const Case& c : cases) EXPECT_EQ(TPavilexPlaceHolderHandler::ReplacePlaceholders(c.In), c.Out) << c.In;
    // Set to the opposite of the expected answer, so the check fails if the call leaves the flag
    // untouched.
    bool found = true;
    // PlaceholderToA takes the name without the marker, and answers an unknown one with an empty
    // text and found set to false.
    EXPECT_EQ(TPavilexPlaceholderTools::PlaceholderToA("RAL9025", found, lg_Standard), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(TPavilexPlaceholderTools::PlaceholderToA("CH", found, lg_Deutsch), "Schweiz");
    EXPECT_TRUE(found);
    EXPECT_EQ(TPavilexPlaceholderTools::PlaceholderToA(1304), TProgramAddresses::getAddressLine(ProgramLanguage, TProgramAddressLine::webAddress));
    EXPECT_NE(TPavilexPlaceholderTools::PlaceholderToA(1303).find("Erstellt mit Pavilex"), std::string::npos);
}

TEST_F(PavilexPlaceholders, LotDesignationFromTheSettings) {
    // One setting replaces both texts: 1176 and 1281 otherwise give Los and Lose, and here both
    // give Charge.
    tmp.Write("pref/YQGLB.XML", R"(<?xml version="1.0"?><YQGLB><Elementeingabe BezLos="Charge"/></YQGLB>)");
    EXPECT_EQ(TPavilexPlaceHolderHandler::ReplacePlaceholders("&1176/&1281"), "Charge/Charge");
}

// An unknown name stays as a token in the result, and the tool then switches recording off by
// itself. It has to be switched on again before the next text.
TEST_F(PavilexPlaceholders, UnknownNameLeavesNoRecord) {
    TPavilexPlaceholderTools t;
    t.SetfillUsedPlaceholders(true);
    EXPECT_EQ(t.ReplacePlaceholders("&DE-&XX"), "Deutschland-&XX");
    EXPECT_FALSE(t.fillUsedPlaceholders());
    t.SetfillUsedPlaceholders(true);
    // An unknown number does get a value, the text with #51, so it is recorded like &DE and the
    // count is 2.
    EXPECT_EQ(t.ReplacePlaceholders("&DE &51"), "Deutschland Unbekannt #51");  // unknown number: record kept
    EXPECT_TRUE(t.fillUsedPlaceholders());
    EXPECT_EQ(t.usedPlaceholders()->Count(), 2);
}

TEST_F(PavilexPlaceholders, NumberedTextsThroughTheLibrary) {
    PutLibrary();
    // Translations of numbered texts are looked up under 300000 plus the number, so 300007 belongs
    // to &7. Text 46354 is the word put before the # of an unknown number.
    tmp.Write("konstant/lang2.dat", test::BuildLangFile({{ttText, 0, 5, 46354, "", tstNone, "Unknown"},
                                                         {ttText, 0, 99, 300007, "", tstNone, "Text seven"}}));
    // Leading zeros do not matter: &0042 and &42 are the same number. In &7\x the end marker is
    // dropped and x follows directly.
    const Case cases[] = {{"&42", "Grüße"}, {"&0042", "Grüße"},         {"&7\\x", "Text 7x"},
                          {"&77", "Lang"},  {"&51", "Unbekannt #51"},   {"&1000", "Nummer 1000"}};
    for (const Case& c : cases) EXPECT_EQ(TPavilexPlaceHolderHandler::ReplacePlaceholders(c.In), c.Out) << c.In;
    bool found = true;
    EXPECT_EQ(TPavilexPlaceholderTools::PlaceholderToA(7, found, lg_Englisch), "Text seven");
    EXPECT_TRUE(found);
    EXPECT_EQ(TPavilexPlaceholderTools::PlaceholderToA(4711, found, lg_Englisch), "Unknown #4711");
    EXPECT_FALSE(found);
    // German needs no language file; the text comes straight from the library.
    EXPECT_EQ(TPavilexPlaceholderTools::PlaceholderToA(42, found, lg_Deutsch), "Grüße");
}

TEST_F(PavilexPlaceholders, WithoutAUsableLibraryNumbersAreUnknown) {
    // Nothing beside the program, then a file that is no library: never a fatal error.
    for (bool brokenFile : {false, true}) {
        // Drops what the first round left behind, so the second round really tries to load the
        // broken file.
        TPavilexPlaceholderTools::FreeResources();
        if (brokenFile) tmp.Write("prog/PaviPh.dll", "not a shared object");
        bool found = true;
        std::string text;
        EXPECT_NO_THROW(text = TPavilexPlaceholderTools::PlaceholderToA(4711, found, lg_Standard));
        EXPECT_EQ(text, "Unbekannt #4711");
        EXPECT_FALSE(found);
        // 1176 is answered without the library, so it still works next to a number that cannot be
        // found.
        EXPECT_EQ(TPavilexPlaceHolderHandler::ReplacePlaceholders("&42 &1176"), "Unbekannt #42 Los");
    }
}

// With the output-language flag, named and numbered texts of the standard language follow the
// alternative output language; the credit line always does.
TEST_F(PavilexPlaceholders, OutputLanguageFlag) {
    PutLibrary();
    tmp.Write("konstant/lang2.dat",
              test::BuildLangFile({{ttText, 0, 5, 48722, "", tstNone, "#Made with Pavilex #Software#"},
                                   {ttText, 0, 99, CountryId("DE"), "", tstNone, "Germany"},
                                   {ttText, 0, 99, RalId(9016), "", tstNone, "Traffic white"},
                                   {ttText, 0, 99, 300007, "", tstNone, "Text seven"}}));
    SetProgramTranslator(std::make_unique<TTranslator>((tmp / "konstant").string(), lg_Deutsch, lg_Deutsch));
    AlternativeOutputLanguage = lg_Englisch;
    // With the flag off, the alternative language alone changes nothing in these three texts,
    // although English entries exist for each.
    EXPECT_EQ(TPavilexPlaceHolderHandler::ReplacePlaceholders("&RAL9016/&DE/&7"), "Verkehrsweiß/Deutschland/Text 7");
    // rfind with start 0 can only match at the very beginning, so this tests how the credit line
    // starts. It is already English while the flag is off.
    EXPECT_EQ(TPavilexPlaceholderTools::PlaceholderToA(1303).rfind("Made with Pavilex ", 0), 0u);
    PlaceholderOutputLanguageFlag = true;
    EXPECT_EQ(TPavilexPlaceHolderHandler::ReplacePlaceholders("&RAL9016/&DE/&7"), "Traffic white/Germany/Text seven");
    // TearDown does not touch these globals; left as they are, they would change the texts of the
    // tests that follow.
    PlaceholderOutputLanguageFlag = false;
    AlternativeOutputLanguage = lg_Standard;
    FreeTranslators();
}

TEST_F(PavilexPlaceholders, StringHasPlaceholder) {
    // The question is stricter than the replacement grammar for doubled markers: &&ABC answers
    // false here, while replacing finds &ABC in it.
    const std::pair<const char*, bool> cases[] = {{"&RAL9016", true}, {"Profil &DE", true}, {"&1", true},
                                                  {"a&de", false},    {"a & b", false},     {"&&ABC", false},
                                                  {"", false}};
    for (auto [text, expected] : cases) EXPECT_EQ(TPavilexPlaceholderTools::StringHasPlaceholder(text), expected) << text;
}

TEST_F(PavilexPlaceholders, DictionaryOfAllPlaceholders) {
    {
        // The inner block ends the tool and the reference into its dictionary before the resources
        // are freed below.
        TPavilexPlaceholderTools t;
        auto& d = t.getPlaceholders();
        ASSERT_TRUE(d.count("&DE"));
        EXPECT_EQ(d.at("&DE")->OriginalText, "Deutschland");
        EXPECT_TRUE(d.count("&RAL9023"));
        // 9024 can be replaced in a text but is not offered in the dictionary.
        EXPECT_FALSE(d.count("&RAL9024"));
        EXPECT_FALSE(d.count("&1176")) << "no library: the numbered keys end below 1000";
        EXPECT_FALSE(d.count("&1"));
        // A second call must hand back the same object, as callers may hold references to it.
        EXPECT_EQ(&t.getPlaceholders(), &d);
    }
    // Without this the state loaded without a library would remain and the file copied next would
    // go unnoticed.
    TPavilexPlaceholderTools::FreeResources();
    PutLibrary();
    TPavilexPlaceholderTools t;
    auto& d = t.getPlaceholders();
    for (const char* key : {"&1", "&42", "&50", "&77", "&1000", "&1176", "&1281", "&1303", "&1304", "&1400"})
        EXPECT_TRUE(d.count(key)) << key;
    for (const char* key : {"&51", "&1401"}) EXPECT_FALSE(d.count(key)) << key;
    EXPECT_EQ(d.at("&42")->OriginalText, "Grüße");
    // Numbers 1 to 50, the single 77, 1000 to 1400 (401 keys), 249 countries, and 210 RAL colours,
    // which is the table's 211 less 9024.
    EXPECT_EQ(d.size(), 50u + 1u + 401u + 249u + 210u);
}

// Threads asking for RAL, country and numbered texts in different languages at once, and
// replacing through the shared instance.
TEST_F(PavilexPlaceholders, EightThreadsInDifferentLanguages) {
    PutLibrary();
    const tLanguageEnum langs[] = {lg_Deutsch,     lg_Englisch, lg_Franzoesisch, lg_Niederl,
                                   lg_Italienisch, lg_Spanisch, lg_Polnisch,     lg_Standard};
    for (tLanguageEnum l : langs) {
        // These two take their texts from the tables and the library, so they get no language
        // file.
        if (l == lg_Deutsch || l == lg_Standard) continue;
        const std::string n = std::to_string(static_cast<int>(l));
        tmp.Write("konstant/lang" + n + ".dat",
                  test::BuildLangFile({{ttText, 0, 99, CountryId("DE"), "", tstNone, "Germany " + n},
                                       {ttText, 0, 99, RalId(9016), "", tstNone, "White " + n},
                                       {ttText, 0, 99, 300042, "", tstNone, "Greeting " + n}}));
    }
    // The threads only count mismatches; the one check is made in the main thread after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (tLanguageEnum l : langs) {
        // The language is copied because the loop variable changes while threads run; failures may
        // be a reference because it lives until after the joins.
        threads.emplace_back([l, &failures] {
            const bool german = l == lg_Deutsch || l == lg_Standard;
            const std::string n = std::to_string(static_cast<int>(l));
            for (int i = 0; i < 60; ++i) {
                bool found = false;
                if (TPavilexPlaceholderTools::PlaceholderToA("RAL9016", l) != (german ? "Verkehrsweiß" : "White " + n))
                    ++failures;
                if (TPavilexPlaceholderTools::PlaceholderToA("DE", l) != (german ? "Deutschland" : "Germany " + n))
                    ++failures;
                if (TPavilexPlaceholderTools::PlaceholderToA(42, found, l) != (german ? "Grüße" : "Greeting " + n))
                    ++failures;
                // The handler takes no language, so this must be German in every thread, whatever
                // language its neighbours are asking for.
                if (TPavilexPlaceHolderHandler::ReplacePlaceholders("&RAL9016 &DE\\x &42 &XX") !=
                    "Verkehrsweiß Deutschlandx Grüße &XX")
                    ++failures;
                // Runs in rounds 0, 20 and 40, so initialising again happens while other threads
                // are in the middle of lookups and must not disturb them.
                if (i % 20 == 0) TPavilexPlaceholderTools::InitPlaceHolderTools();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
