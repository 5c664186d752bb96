#include "migration/TransferSetup.Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "migration/TranslationResources.h"
#include "support/TempDir.h"

namespace quor {
namespace {

TEST(RemoveExcludedFiles, DropsExcludedExtensionsAndTheProjectAndTempFolders) {
    const std::string dir = "/inst/Pavi";
    struct Case {
        const char* path;
        bool kept;
    };
    const Case cases[] = {
        {"/inst/Pavi/STAMM/Kfm.dat", true},
        {"/inst/Pavi/UPDATE.$$$", false},
        {"/inst/Pavi/stamm/old.BAK", false},
        {"/inst/Pavi/stamm/old.bak", false},
        {"/inst/Pavi/a/b/c/run.Log", false},
        {"/inst/Pavi/x.bk1", false},
        {"/inst/Pavi/x.BK2", false},
        {"/inst/Pavi/x.crash", false},
        {"/inst/Pavi/x.csa", false},
        {"/inst/Pavi/x.lck", false},
        {"/inst/Pavi/x.bak1", true},            // only the exact extension counts
        {"/inst/Pavi/name.bak/file.txt", true},  // the extension is taken from the last part
        {"/inst/Pavi/OBJEKTE", false},
        {"/inst/Pavi/objekte/OBJ.DAT", false},
        {"/inst/Pavi/objekte_alt", false},  // substring rule
        {"/inst/Pavi/tmp", false},
        {"/inst/Pavi/TMP/1/TICK_1.TMP", false},
        {"/inst/Pavi/tmp.txt", false},  // substring rule
        {"/inst/Pavi/stamm/tmp", true},  // not directly under the installation
        {"/inst/Pavi/stamm/objekte/x", true},
    };
    std::vector<std::string> list;
    for (const auto& c : cases) list.push_back(c.path);
    RemoveExcludedFiles(dir, list);
    for (const auto& c : cases) {
        const bool present = std::find(list.begin(), list.end(), c.path) != list.end();
        EXPECT_EQ(present, c.kept) << c.path;
    }
}

TEST(CollectListDifferences, ListsMissingFilesThenZipOnlyEntriesIgnoringCase) {
    const std::vector<std::string> dir = {"/i/A.txt", "/i/b.txt", "/i/Sub", "/i/new.txt"};
    const std::vector<std::string> zip = {"/i/a.TXT", "/i/B.txt", "/i/sub", "/i/gone.txt"};
    std::vector<std::string> out = {"kept"};
    CollectListDifferences(dir, zip, out);
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "/i/new.txt", "/i/gone.txt (Zip)"}));
}

TEST(ZipEntriesAsPaths, JoinsNamesAndDropsTrailingSeparators) {
    EXPECT_EQ(ZipEntriesAsPaths("/t/inst", {"a.txt", "KONSTANT/", "KONSTANT/PROGRAMM.DAT"}),
              (std::vector<std::string>{"/t/inst/a.txt", "/t/inst/KONSTANT", "/t/inst/KONSTANT/PROGRAMM.DAT"}));
}

TEST(ListInstallationFiles, ListsFilesThenFoldersLessExclusions) {
    test::TempDir tmp;
    tmp.Write("inst/PAVIWIN.EXE", "x");
    tmp.Write("inst/STAMM/Kfm.dat", "x");
    tmp.Write("inst/STAMM/tmp/keep.txt", "x");
    tmp.Write("inst/objekte/OBJ.DAT", "x");
    tmp.Write("inst/tmp/NET40.dat", "x");
    tmp.Write("inst/UPDATE.$$$", "");
    tmp.Write("inst/run.log", "x");
    const std::string inst = (tmp / "inst").string();
    auto list = ListInstallationFiles(inst);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{inst + "/PAVIWIN.EXE", inst + "/STAMM", inst + "/STAMM/Kfm.dat",
                                              inst + "/STAMM/tmp", inst + "/STAMM/tmp/keep.txt"}));
}

TEST(IntegrityCheckResult, ErrorTextListsEveryDifferenceOnItsOwnLine) {
    TTranslationResources::SetLanguage(2);
    TIntegrityCheckResult r;
    r.Differences = {"/a/x", "/a/y (Zip)"};
    EXPECT_EQ(r.GetErrorText(),
              "The integrity check failed.\r\nThe following files have differences: \r\n/a/x\r\n/a/y (Zip)\r\n");
    TTranslationResources::SetLanguage(0);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

class ZipIntegrityTest : public ::testing::Test {
protected:
    void SetUp() override {
        inst_ = (tmp_ / "Pavi Inst").string();
        std::string noise(5000, '\0');
        uint32_t x = 12345;
        for (auto& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);  // incompressible
        tmp_.Write("Pavi Inst/PAVIWIN.EXE", noise);
        tmp_.Write("Pavi Inst/STAMM/Kfm.dat", "kfm data");
        tmp_.Write("Pavi Inst/KONSTANT/Grüße.txt", "hallo");
        tmp_.Write("Pavi Inst/objekte/OBJ.DAT", "project");
        tmp_.Write("Pavi Inst/run.log", "log");
        zip_ = (tmp_ / "out/pkg.zip").string();
        std::filesystem::create_directories(tmp_ / "out");
    }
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
    EXPECT_EQ(r.Differences, (std::vector<std::string>{inst_ + "/STAMM/new.dat", inst_ + "/KONSTANT/Grüße.txt (Zip)"}));
}

TEST_F(ZipIntegrityTest, DamagedEntryDataCountsAsMissing) {
    std::string error;
    ASSERT_TRUE(Zip(error)) << error;
    // Flip a byte inside the large, first-stored entry's data.
    std::string bytes = tmp_.Read("out/pkg.zip");
    const auto at = bytes.find("PAVIWIN.EXE");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 11 + 2000] ^= 0x55;
    tmp_.Write("out/pkg.zip", bytes);
    const auto r = CheckZipIntegrity(inst_, zip_);
    EXPECT_FALSE(r.Successful);
    EXPECT_EQ(r.Differences, (std::vector<std::string>{inst_ + "/PAVIWIN.EXE"}));
}

TEST_F(ZipIntegrityTest, MissingOrUnreadableZip) {
    auto r = CheckZipIntegrity(inst_, zip_);
    EXPECT_FALSE(r.Successful);
    EXPECT_TRUE(r.Differences.empty());
    tmp_.Write("out/pkg.zip", "not a zip at all");
    r = CheckZipIntegrity(inst_, zip_);
    EXPECT_FALSE(r.Successful);
    EXPECT_EQ(r.Differences.size(), ListInstallationFiles(inst_).size());
}

}  // namespace
}  // namespace quor
