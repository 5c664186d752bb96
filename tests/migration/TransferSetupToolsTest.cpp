/*
 * Checks how an installation folder is turned into a password-protected zip and how that zip is
 * later compared with the folder. The first tests feed the helpers directly: the exclusion rule,
 * the list comparison, the folder listing and the error text. The later ones share a fixture that
 * builds a small installation on disk, packs it or supplies another zip, changes one side and runs
 * the comparison. Paths found only in the folder are reported plainly, and those found only in the
 * zip end in " (Zip)". The message language is global state, so tests that depend on it select it
 * first.
 */
#include "migration/TransferSetup.Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "migration/TranslationResources.h"
#include "platform/zip/ZipArchive.h"
#include "support/TempDir.h"

namespace quor {
namespace {

TEST(IsExcludedFromPackage, ExtensionsAnywhereAndExactlyTheProjectAndTempFolders) {
    struct Case {
        const char* relative;
        bool directory;
        bool excluded;
    };
    // Two rules meet here. An extension counts at any depth, so a/b/c/run.Log is out, while the
    // folder names count only as the whole first path part: tmp/x is out, stamm/tmp stays. Case is
    // ignored, and both slash kinds separate parts.
    const Case cases[] = {
        {"STAMM/Kfm.dat", false, false},
        {"UPDATE.$$$", false, true},
        {"stamm/old.BAK", false, true},
        {"stamm/old.bak", false, true},
        {"a/b/c/run.Log", false, true},
        {"x.bk1", false, true},
        {"x.BK2", false, true},
        {"x.crash", false, true},
        {"x.csa", false, true},
        {"x.lck", false, true},
        {"x.bak1", false, false},            // only the exact extension counts
        {"name.bak/file.txt", false, false},  // the extension is taken from the last part
        {"OBJEKTE", true, true},
        {"objekte/OBJ.DAT", false, true},
        {"Objekte\\sub\\x", false, true},
        {"tmp", true, true},
        {"TMP/1/TICK_1.TMP", false, true},
        {"tmp", false, false},               // a file merely named so is packed
        {"objekte_alt", true, false},        // names that only begin like them are packed
        {"Objekte-Vorlagen/Standard.xml", false, false},
        {"Tmp.ini", false, false},
        {"tmpl/Brief.dot", false, false},
        {"stamm/tmp", true, false},          // not directly under the installation
        {"stamm/objekte/x", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsExcludedFromPackage(c.relative, c.directory), c.excluded) << c.relative;
}

TEST(CollectListDifferences, ListsMissingFilesThenZipOnlyEntriesIgnoringCase) {
    const std::vector<std::string> dir = {"/i/A.txt", "/i/b.txt", "/i/Sub", "/i/new.txt"};
    const std::vector<std::string> zip = {"/i/a.TXT", "/i/B.txt", "/i/sub", "/i/gone.txt"};
    // The entry already present must survive, because differences are appended to the caller's
    // list rather than replacing it.
    std::vector<std::string> out = {"kept"};
    CollectListDifferences(dir, zip, out);
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "/i/new.txt", "/i/gone.txt (Zip)"}));
}

TEST(ListInstallationFiles, ListsFilesThenFoldersLessExclusions) {
    test::TempDir tmp;
    tmp.Write("inst/PAVIWIN.EXE", "x");
    tmp.Write("inst/STAMM/Kfm.dat", "x");
    // This tmp lies one level down, so it stays in the list, unlike inst/tmp below.
    tmp.Write("inst/STAMM/tmp/keep.txt", "x");
    tmp.Write("inst/objekte/OBJ.DAT", "x");
    tmp.Write("inst/tmp/NET40.dat", "x");
    tmp.Write("inst/UPDATE.$$$", "");
    tmp.Write("inst/run.log", "x");
    tmp.Write("inst/Tmp.ini", "x");
    tmp.Write("inst/tmpl/Brief.dot", "x");
    tmp.Write("inst/Objekte-Vorlagen/Standard.xml", "x");
    const std::string inst = (tmp / "inst").string();
    auto list = ListInstallationFiles(inst);
    // Directory iteration order is unspecified, so sorting makes the comparison stable. The order
    // is bytewise: upper case precedes lower case, which puts Tmp.ini before tmpl.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{inst + "/Objekte-Vorlagen", inst + "/Objekte-Vorlagen/Standard.xml",
                                              inst + "/PAVIWIN.EXE", inst + "/STAMM", inst + "/STAMM/Kfm.dat",
                                              inst + "/STAMM/tmp", inst + "/STAMM/tmp/keep.txt", inst + "/Tmp.ini",
                                              inst + "/tmpl", inst + "/tmpl/Brief.dot"}));
}

TEST(IntegrityCheckResult, ErrorTextListsEveryDifferenceOnItsOwnLine) {
    TTranslationResources::SetLanguage(2);
    TIntegrityCheckResult r;
    r.Differences = {"/a/x", "/a/y (Zip)"};
    EXPECT_EQ(r.GetErrorText(),
              "The integrity check failed.\r\nThe following files have differences: \r\n/a/x\r\n/a/y (Zip)\r\n");
    // A failed EXPECT does not leave the test, so the language is set back even when the text
    // differs.
    TTranslationResources::SetLanguage(0);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Gives each test its own temporary installation, since GoogleTest constructs a new fixture object
// per test. The project file and the log are there to be left out by the listing. The zip goes to
// a sibling folder, so it does not appear in the listing itself.
class ZipIntegrityTest : public ::testing::Test {
protected:
    void SetUp() override {
        inst_ = (tmp_ / "Pavi Inst").string();
        std::string noise(5000, '\0');
        uint32_t x = 12345;
        // Unsigned arithmetic wraps, and the fixed seed yields the same bytes on every run. The
        // size matters to the damage test, which needs over 2000 bytes of stored data after the
        // entry name.
        for (auto& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);  // incompressible
        tmp_.Write("Pavi Inst/PAVIWIN.EXE", noise);
        tmp_.Write("Pavi Inst/STAMM/Kfm.dat", "kfm data");
        tmp_.Write("Pavi Inst/KONSTANT/Grüße.txt", "hallo");
        tmp_.Write("Pavi Inst/objekte/OBJ.DAT", "project");
        tmp_.Write("Pavi Inst/run.log", "log");
        zip_ = (tmp_ / "out/pkg.zip").string();
        std::filesystem::create_directories(tmp_ / "out");
    }
    // Lists the folder at the moment of the call, so files written afterwards are absent from the
    // zip.
    bool Zip(std::string& error) { return ZipInstallation(zip_, inst_, ListInstallationFiles(inst_), error, nullptr); }

    test::TempDir tmp_;
    std::string inst_, zip_;
};

TEST_F(ZipIntegrityTest, FreshPackageMatchesAndPassesUnzipTest) {
    std::string error;
    ASSERT_TRUE(Zip(error)) << error;
    const auto r = CheckZipIntegrity(inst_, zip_);
    EXPECT_TRUE(r.Successful);
    EXPECT_TRUE(r.Differences.empty());
    // The shell returns nonzero where unzip is not installed, and the outside check is then
    // skipped.
    if (std::system("command -v unzip >/dev/null") == 0) {
        const std::string cmd = "unzip -tqq -P merlkov '" + zip_ + "' >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

TEST_F(ZipIntegrityTest, ReportsAddedFilesAndEntriesWhoseFileWasDeleted) {
    std::string error;
    ASSERT_TRUE(Zip(error)) << error;
    tmp_.Write("Pavi Inst/STAMM/new.dat", "later");
    std::filesystem::remove(tmp_ / "Pavi Inst/KONSTANT/Grüße.txt");
    const auto r = CheckZipIntegrity(inst_, zip_);
    EXPECT_FALSE(r.Successful);
    // Entry names are reported with the installation path in front, so both kinds of difference
    // read alike. Folder-only files come first.
    EXPECT_EQ(r.Differences, (std::vector<std::string>{inst_ + "/STAMM/new.dat", inst_ + "/KONSTANT/Grüße.txt (Zip)"}));
}

TEST_F(ZipIntegrityTest, DamagedEntryDataCountsAsMissing) {
    std::string error;
    ASSERT_TRUE(Zip(error)) << error;
    // Flip a byte inside the large, first-stored entry's data.
    std::string bytes = tmp_.Read("out/pkg.zip");
    const auto at = bytes.find("PAVIWIN.EXE");
    ASSERT_NE(at, std::string::npos);
    // The name is 11 bytes long, so this lands about 2000 bytes into the data that follows it. XOR
    // with a nonzero value is certain to change the byte, and the file length stays the same, so
    // the zip's directory still fits.
    bytes[at + 11 + 2000] ^= 0x55;
    tmp_.Write("out/pkg.zip", bytes);
    const auto r = CheckZipIntegrity(inst_, zip_);
    EXPECT_FALSE(r.Successful);
    // The entry's name is still in the zip, yet the path is listed without " (Zip)", as if the
    // entry were absent.
    EXPECT_EQ(r.Differences, (std::vector<std::string>{inst_ + "/PAVIWIN.EXE"}));
}

TEST_F(ZipIntegrityTest, ForeignZipWithoutFolderEntriesAndWithExcludedEntriesMatches) {
    // Made by hand: no folder entries, a log file and project data that the installation side
    // leaves out, names in another case.
    zip::ZipArchive z;
    z.OpenFile(zip_);
    z.SetPassword("merlkov");
    // The content "x" differs from the files on disk, so the match expected below rests on names
    // and not on equal content.
    for (const char* name : {"paviwin.exe", "Stamm/KFM.DAT", "KONSTANT/GRÜSSE.txt", "run.log", "crash.LOG",
                             "OBJEKTE/other.dat", "tmp/NET40.DAT"})
        z.AddFromStream(name, std::make_shared<const std::string>("x"));
    z.Save();
    // Upper-casing ß to SS changes the number of letters. With ss on disk, the names differ only
    // in the case of single letters, including the non-ASCII ü.
    std::filesystem::rename(tmp_ / "Pavi Inst/KONSTANT/Grüße.txt", tmp_ / "Pavi Inst/KONSTANT/Grüsse.txt");
    const auto r = CheckZipIntegrity(inst_, zip_, false);
    EXPECT_TRUE(r.Successful);
    EXPECT_EQ(r.Differences, std::vector<std::string>{});
}

TEST_F(ZipIntegrityTest, NamesThatDifferOnlyInCaseAreRefusedBeforePacking) {
    // Both pairs need a file system that distinguishes case; otherwise the second write would hit
    // the first file. The Greek pair shows that the clash search goes beyond ASCII.
    tmp_.Write("Pavi Inst/STAMM/A.DAT", "upper");
    tmp_.Write("Pavi Inst/STAMM/a.dat", "lower");
    tmp_.Write("Pavi Inst/Ωμέγα.txt", "1");
    tmp_.Write("Pavi Inst/ΩΜΈΓΑ.TXT", "2");
    TTranslationResources::SetLanguage(2);
    const std::string inst = inst_;
    const auto clashes = FindInstallationCaseClashes(inst, ListInstallationFiles(inst));
    ASSERT_EQ(clashes.size(), 2u);
    const std::string text = CaseClashText(clashes);
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // that resource string.
    EXPECT_EQ(text.rfind(TTranslationResources::Find(100), 0), 0u);
    EXPECT_NE(text.find("STAMM/A.DAT / STAMM/a.dat"), std::string::npos) << text;
    EXPECT_NE(text.find("Ωμέγα.txt"), std::string::npos) << text;
    TTranslationResources::SetLanguage(0);
}

TEST_F(ZipIntegrityTest, MissingOrUnreadableZip) {
    auto r = CheckZipIntegrity(inst_, zip_);
    EXPECT_FALSE(r.Successful);
    // An empty difference list does not mean success: a missing zip fails without naming any file,
    // so callers must look at Successful.
    EXPECT_TRUE(r.Differences.empty());
    tmp_.Write("out/pkg.zip", "not a zip at all");
    r = CheckZipIntegrity(inst_, zip_);
    EXPECT_FALSE(r.Successful);
    // With an unreadable zip, the count equals the whole listing, folders included: here five
    // paths, two folders and three files.
    EXPECT_EQ(r.Differences.size(), ListInstallationFiles(inst_).size());
}

}  // namespace
}  // namespace quor
