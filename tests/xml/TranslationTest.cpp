/*
 * Builds small language files in a temporary folder and checks how texts are found in them, first
 * through the index reader alone and then through the translate call used by the program. The
 * reader tests cover lookup by key and by text, password-protected zips and damaged or oversized
 * files. The translate tests install a process-wide translator, which tries its first language,
 * then its second, then the source text, and fills in the placeholders. Translator, log settings
 * and XDG_DATA_HOME outlive a single call, so these tests clear or restore what they set.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "support/LangFile.h"
#include "support/TempDir.h"
#include "support/ZipBomb.h"
#include "files/ZipUnit.h"
#include "xml/translation/LanguageTr.h"
#include "xml/translation/TrTextFile.h"

namespace quor {
namespace {

using test::BuildLangFile;
using test::Entry;

// The fields stand in the order of findText's arguments: type, form number, two indexes, key,
// subtype, and then the text. Texts are UTF-8, while keys hold OEM bytes, so \x84 is a lower-case
// a-umlaut beside the capitals of KEY.
const std::vector<Entry> kEnglish = {
    {ttText, 0, 5, 48113, "", tstNone, "Error opening #."},
    {ttText, 0, 99, 10, "", tstNone, "Yes"},
    {ttText, 0, 99, 11, "", tstNone, ""},  // found, and empty
    {ttText, 0, 99, 12, "", tstNone, "Caf\xC3\xA9"},
    {ttForm, 7, 1, 0, "ABC", tstNone, "Form item"},
    {ttForm, 7, 1, 0, "KEY\x84", tstNone, "Umlaut key"},
};

TEST(TrTextfile, ExactLookupByKeys) {
    test::TempDir tmp;
    auto f = tmp.Write("lang2.dat", BuildLangFile(kEnglish));
    TTrTextfile t(f.string());
    EXPECT_EQ(t.Count(), 6);
    EXPECT_EQ(t.FileVersion(), 3);
    // The marker text shows whether a lookup wrote to s. A hit with an empty text clears it and
    // returns true; a miss returns false and leaves it alone, so callers must look at the result
    // and not at the string.
    std::string s = "untouched";
    EXPECT_TRUE(t.findText(ttText, 0, 99, 10, "", tstNone, s));
    EXPECT_EQ(s, "Yes");
    EXPECT_TRUE(t.findText(ttText, 0, 99, 11, "", tstNone, s));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(t.findText(ttText, 0, 99, 12, "", tstNone, s));
    EXPECT_EQ(s, "Caf\xC3\xA9");
    s = "untouched";
    EXPECT_FALSE(t.findText(ttText, 0, 99, 13, "", tstNone, s));
    EXPECT_EQ(s, "untouched");
    // Keys match without regard to the case of a-z, OEM umlaut case and surrounding blanks.
    EXPECT_TRUE(t.findText(ttForm, 7, 1, 0, " abc ", tstNone, s));
    EXPECT_EQ(s, "Form item");
    TTrIndex lower, upper;
    // The bytes \x84 \x94 \x81 are the OEM small umlauts a, o and u, and \x8E \x99 \x9A their
    // capitals.
    lower.SetKey("key\x84\x94\x81");
    upper.SetKey(" KEY\x8E\x99\x9A");
    EXPECT_EQ(TTrTextfile::CompareIndex(lower, upper), 0);  // OEM umlauts fold too
    // With equal keys the subtype decides the order, so two entries that differ in nothing else
    // stay distinct.
    upper.subtyp = tstName;
    EXPECT_LT(TTrTextfile::CompareIndex(lower, upper), 0);
}

TEST(TrTextfile, ZippedFileWithThePasswordIsReadLikeAPlainOne) {
    test::TempDir tmp;
    tmp.Write("plain/lang2.dat", BuildLangFile(kEnglish));
    std::filesystem::create_directories(tmp / "zipped");
    // The cd makes zip store the bare name lang2.dat without a folder, which is the entry name the
    // reader looks for.
    std::string cmd = "cd '" + (tmp / "plain").string() + "' && zip -q -P '" + ZipContainerPassword() + "' '" +
                      (tmp / "zipped" / "lang2.dat").string() + "' lang2.dat";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    TTrTextfile t((tmp / "zipped" / "lang2.dat").string());
    ASSERT_EQ(t.Count(), 6);
    std::string s;
    EXPECT_TRUE(t.findText(ttText, 0, 99, 12, "", tstNone, s));
    EXPECT_EQ(s, "Caf\xC3\xA9");
    EXPECT_EQ(int32_t(t.findText(ttText, 0, 99, "YES").idx2), 10);

    // A zip without the expected entry, or with another password, gives an empty index.
    tmp.Write("other/lang3.dat", BuildLangFile(kEnglish));
    // lang4.dat gets the right password but holds an entry called lang3.dat; lang3.dat holds the
    // right entry but is locked with another password. Each archive thus fails for one reason.
    cmd = "cd '" + (tmp / "other").string() + "' && zip -q -P '" + ZipContainerPassword() + "' '" +
          (tmp / "zipped" / "lang4.dat").string() + "' lang3.dat && zip -q -P wrong '" +
          (tmp / "zipped" / "lang3.dat").string() + "' lang3.dat";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(TTrTextfile((tmp / "zipped" / "lang4.dat").string()).Count(), 0);
    EXPECT_EQ(TTrTextfile((tmp / "zipped" / "lang3.dat").string()).Count(), 0);
}

// A 1.5 MB zip holding a 1.5 GiB language file: refused before anything is unpacked.
TEST(TrTextfile, ZippedLanguageFileTooLargeForMemoryGivesAnEmptyIndex) {
    test::TempDir tmp;
    const std::string bomb = test::ZeroBombZip("lang2.dat", 1536);
    // The limit is 2 MiB, which makes sure the archive itself is small and the memory measured
    // below could come only from unpacking.
    ASSERT_LT(bomb.size(), 2u << 20);
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    TTrTextfile t(tmp.Write("lang2.dat", bomb).string());
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(t.Count(), 0);
    // ru_maxrss is the peak of the process in kilobytes on Linux, so the growth allowed is 64 MiB
    // against 1536 MiB of unpacked data. The archive string exists before the first reading and
    // does not count.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes of peak memory";
}

TEST(TrTextfile, ReverseLookupByText) {
    test::TempDir tmp;
    auto f = tmp.Write("lang1.dat", BuildLangFile(kEnglish));
    TTrTextfile t(f.string());
    // The search by text ignores case but stays within the given type, form and first index: "Yes"
    // under 98 is not found although it exists under 99. A miss is reported as an entry whose idx1
    // is 0.
    TTrIndex e = t.findText(ttText, 0, 99, "yes");
    EXPECT_EQ(int32_t(e.idx2), 10);
    EXPECT_EQ(int32_t(e.idx1), 99);
    EXPECT_EQ(int32_t(t.findText(ttText, 0, 99, "nothing").idx1), 0);
    EXPECT_EQ(int32_t(t.findText(ttText, 0, 98, "Yes").idx1), 0);
}

TEST(TrTextfile, DefensiveReading) {
    test::TempDir tmp;
    // Count field larger than the entries present: only complete entries are taken.
    std::string file = BuildLangFile(kEnglish, 200000);
    TTrTextfile t(tmp.Write("lang2.dat", file).string());
    EXPECT_EQ(t.Count(), 6);
    // Cut in the middle of the index.
    TTrTextfile cut(tmp.Write("lang3.dat", file.substr(0, 40)).string());
    EXPECT_EQ(cut.Count(), 1);
    TTrTextfile missing((tmp / "lang9.dat").string());
    EXPECT_EQ(missing.Count(), 0);
    // An empty name must also discard the six entries loaded before.
    t.SetfileName("");
    EXPECT_EQ(t.Count(), 0);
    // A key longer than 100 characters is cut to 100 on both sides.
    std::string longKey(150, 'k');
    // The stored key has 150 letters and the one looked up 120; after the cut both are 100 long
    // and differ in case alone, so they match.
    TTrTextfile lk(tmp.Write("lang4.dat", BuildLangFile({{ttForm, 1, 1, 0, longKey, tstNone, "long"}})).string());
    std::string s;
    EXPECT_TRUE(lk.findText(ttForm, 1, 1, 0, std::string(120, 'K'), tstNone, s));
    EXPECT_EQ(s, "long");
}

// ---- translate call ----

// Points $XDG_DATA_HOME (home of the local language-file copies) into the test's folder.
class DataHomeScope {
public:
    explicit DataHomeScope(const std::filesystem::path& dir) {
        // An empty saved_ means there was nothing to restore, so the destructor then removes the
        // variable.
        if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~DataHomeScope() {
        if (saved_.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

TEST(TranslateText, PlaceholdersWithoutTranslator) {
    FreeTranslators();
    // The literal is split after \x96 because the following "ff" would otherwise be read as more
    // hex digits of the escape.
    EXPECT_EQ(TranslateText("Fehler beim \xC3\x96" "ffnen von #.", 5, 48113, "C:\\x.xml"),
              "Fehler beim \xC3\x96" "ffnen von C:\\x.xml.");
    // Numbered %n placeholders claim their parameter before a bare # is served: in "#%1" the %1
    // takes p and # is left with q, giving "qp". A parameter used by %1 is spent, so a second %1
    // stays as text, as does a sixth #. In "#9" the digit is out of range; it is swallowed and the
    // first parameter is used.
    struct Case {
        const char* text;
        std::array<const char*, 5> p;
        const char* out;
    } cases[] = {
        {"A %2 B %1", {"x", "y", "", "", ""}, "A y B x"},
        {"# und #", {"a", "b", "", "", ""}, "a und b"},
        {"%1 und #", {"a", "b", "", "", ""}, "a und b"},
        {"#2 #", {"a", "b", "", "", ""}, "b b"},
        {"#9", {"a", "", "", "", ""}, "a"},
        {"# # # # # #", {"a", "b", "c", "d", "e"}, "a b c d e #"},
        {"%1 %1", {"a", "", "", "", ""}, "a %1"},
        {"# and %1", {"", "", "", "", ""}, "# and %1"},  // not scanned at all
        {"#%1", {"p", "q", "", "", ""}, "qp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateText(c.text, 99, 1, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4]), c.out) << c.text;
    }
}

TEST(TranslateText, TranslatorLooksUpFallsBackAndRecords) {
    test::TempDir tmp;
    DataHomeScope dataHome(tmp / "data");
    tmp.Write("lang2.dat", BuildLangFile(kEnglish));
    // French has just this one entry, so the other lookups below must fall back to English or to
    // the source text.
    tmp.Write("lang3.dat", BuildLangFile({{ttText, 0, 99, 10, "", tstNone, "Oui"}}));
    tmp.Write("lang1.dat", BuildLangFile({{ttText, 0, 99, 10, "", tstNone, "Ja"}}));
    SetProgramTranslator(std::make_unique<TTranslator>(tmp.Path().string(), lg_Franzoesisch, lg_Englisch));
    // The translator is owned by the global slot; tr is a plain pointer and is valid until
    // FreeTranslators.
    TTranslator* tr = ProgramTranslator();
    EXPECT_EQ(TranslateText("Ja", 99, 10), "Oui");
    EXPECT_EQ(TranslateText("Fehler beim \xC3\x96" "ffnen von #.", 5, 48113, "f.xml"), "Error opening f.xml.");
    EXPECT_EQ(TranslateText("Leer", 99, 11), "");  // an entry with an empty text wins
    EXPECT_EQ(TranslateText("Unbekannt", 99, 77), "Unbekannt");
    TLatestTranslationEntry entry;
    // The registry is searched by the finished text, with parameters filled in, and gives back the
    // source text with its placeholder and the parameters apart.
    ASSERT_TRUE(tr->LatestTranslationRegistry().GetTranslationEntry("Error opening f.xml.", entry));
    EXPECT_EQ(entry.OriginalText, "Fehler beim \xC3\x96" "ffnen von #.");
    EXPECT_EQ(entry.Parameters[0], "f.xml");
    // Here the given text may be longer than the recorded one: "Oui" is found inside "Dialog:
    // Oui!".
    EXPECT_EQ(tr->LatestTranslationRegistry().GetMatchingTranslationEntries("Dialog: Oui!").size(), 1u);

    bool found = false;
    // "ja" is a source text, found without regard to case in lang1.dat at 99, 10; the result is
    // the French text of that key.
    EXPECT_EQ(tr->FindTrText(ttText, 0, 99, "ja", found), "Oui");
    EXPECT_TRUE(found);
    EXPECT_TRUE(tr->LanguageExists(lg_Deutsch));
    EXPECT_FALSE(tr->LanguageExists(lg_Polnisch));

    // The registry keeps the latest ten. Twelve new texts, t0 to t11, push out everything earlier
    // and also t0 and t1, so t2 is the oldest left.
    for (int i = 0; i < 12; ++i) TranslateText("t" + std::to_string(i), 99, 500 + i);
    EXPECT_EQ(tr->LatestTranslationRegistry().Count(), 10u);
    EXPECT_FALSE(tr->LatestTranslationRegistry().GetTranslationEntry("t1", entry));
    EXPECT_TRUE(tr->LatestTranslationRegistry().GetTranslationEntry("t2", entry));

    tr->Setlanguage1(lg_Standard);
    EXPECT_EQ(TranslateText("Ja", 99, 10), "Ja");  // standard language: the source text
    tr->Setlanguage1(lg_Englisch);
    EXPECT_EQ(TranslateText("Ja", 99, 10), "Yes");
    // Another language goes through a second translator that reads local copies of the files.
    EXPECT_EQ(TranslateTextInLanguage(lg_Franzoesisch, "Ja", 0, 99, 10), "Oui");
    EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "NIVEX" / "Language" / "lang3.dat"));
    FreeTranslators();
    EXPECT_EQ(ProgramTranslator(), nullptr);
}

TEST(TranslateText, LogLines) {
    test::TempDir tmp;
    // Logging works without a translator, so none is installed here.
    FreeTranslators();
    SetTranslationLogActive(true);
    SetTranslationLogFiles((tmp / "log1.txt").string(), (tmp / "log2.txt").string());
    TranslateText("x", 5, 42);
    LogTranslationSource("src");
    // While the second log is suspended, the form line goes to the first log alone.
    SetTranslationLog2Suspended(true);
    LogFormTranslation(3, "cap");
    SetTranslationLogActive(false);
    SetTranslationLog2Suspended(false);
    // The logs are finished before they are read back; this also clears the file names.
    FinalizeLanguageTr();
    EXPECT_EQ(tmp.Read("log1.txt"), "5,42\n[src]\nForm:3,cap\n");
    EXPECT_EQ(tmp.Read("log2.txt"), "5,42\n[src]\n");
    EXPECT_TRUE(TranslationLogFile1().empty());
}

}  // namespace
}  // namespace quor
