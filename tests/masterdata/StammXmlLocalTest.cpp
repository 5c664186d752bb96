// Local copies, relocation, copies and backups of XML master-data files, and the registration
// list that points every registered file at its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "StammFixtures.h"
#include "StammXmlFixtures.h"
#include "base/Basics.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "masterdata/st_base.subentryhandlers.types.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {

// Listings by folder and name, as a cache of directory listings would answer them.
class FakeCache : public ILocalStammFileCache {
public:
    // The folder is brought to one form here and in FindEntry, so a lookup matches with or without
    // the closing separator. Time and size are free values that need not agree with the disk,
    // which lets a test tell the cache's answer from the real file.
    void Set(const std::string& dir, const std::string& name, int32_t time, int64_t size) {
        entries[{AddBackslash(dir), name}] = {name, AddBackslash(dir), time, size};
    }
    bool FindEntry(const std::string& Directory, const std::string& FileName, TLocalStammFileCacheEntry& Entry) override {
        // Misses are counted too, and a miss leaves Entry untouched.
        ++asked;
        auto it = entries.find({AddBackslash(Directory), FileName});
        if (it == entries.end()) return false;
        Entry = it->second;
        return true;
    }
    std::map<std::pair<std::string, std::string>, TLocalStammFileCacheEntry> entries;
    int asked = 0;
};

class StammXmlLocalTest : public ::testing::Test {
protected:
    // The dataHome member is already in place when this runs, so GetPathLocTmp is asked for its
    // folder after the data home has been redirected.
    void SetUp() override {
        EnableFatalExceptionMode();
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(GetPathLocTmp());
        WriteAll(homeXml, doc);
    }
    std::string LocalDir() { return AddBackslash(GetPathLocTmp()); }

    // The order of these members matters: dir has to come first because the paths below are built
    // from it, and it is destroyed last, after dataHome has been undone.
    TempDir dir{"stammxml-local"};
    ScopedDataHome dataHome{(dir / "data").string()};
    const std::string home = (dir / "share").string() + "/";
    const std::string homeXml = home + "f.xml";
    const std::string doc = Utf16File("<Root><Entry Key=\"a\"/></Root>");
};

// The file does exist on disk, but the cache has no entry for it. With a cache given, its answer
// counts, so SetLocal refuses and the file keeps its home path.
TEST_F(StammXmlLocalTest, MissingHomeFileStaysAtHome) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    FakeCache cache;
    EXPECT_FALSE(f->SetLocal(&cache));
    EXPECT_FALSE(f->GetIsLocal());
    EXPECT_EQ(f->Filename(), homeXml);
}

TEST_F(StammXmlLocalTest, EqualTimesAndSizesSwitchWithoutCopying) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    FakeCache cache;
    cache.Set(home, "f.xml", 1000, 42);
    // The times differ by 2 and still count as equal, and the sizes are both 42.
    cache.Set(LocalDir(), "f.xml", 1002, 42);
    EXPECT_TRUE(f->SetLocal(&cache));
    EXPECT_TRUE(f->GetIsLocal());
    EXPECT_EQ(f->Filename(), LocalDir() + "f.xml");
    // The local copy exists in the cache alone, so the missing file on disk proves that no copy
    // was made.
    EXPECT_FALSE(FilePresent(LocalDir() + "f.xml")) << "nothing was copied";
    EXPECT_EQ(f->GetStammFilename(), homeXml);
}

TEST_F(StammXmlLocalTest, DifferingCopyIsRefreshedFirstAndWritingGoesHome) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    FakeCache cache;
    cache.Set(home, "f.xml", 1000, 42);
    // A size of 41 against 42 is enough to count as different, even with equal times.
    cache.Set(LocalDir(), "f.xml", 1000, 41);
    EXPECT_TRUE(f->SetLocal(&cache));
    EXPECT_EQ(ReadAll(LocalDir() + "f.xml"), doc);
    EXPECT_EQ(f->Filename(), LocalDir() + "f.xml");
    EXPECT_EQ(f->GetSize(), 1);
    // Opening for writing leaves the local copy, so changes go to the shared file and not to a
    // copy that a later refresh would overwrite.
    f->OpenRw();
    EXPECT_FALSE(f->GetIsLocal());
    EXPECT_EQ(f->Filename(), homeXml);
}

// The home folder has no archive in the cache, so the local one is a leftover and is removed
// during the switch. The local name is in lower case, whereas the home archive is named with .QCZ.
TEST_F(StammXmlLocalTest, ALocalArchiveWithoutHomeArchiveIsDeleted) {
    WriteAll(LocalDir() + "f.qcz", "stale");
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    FakeCache cache;
    cache.Set(home, "f.xml", 1000, 42);
    cache.Set(LocalDir(), "f.qcz", 1000, 5);
    EXPECT_TRUE(f->SetLocal(&cache));
    EXPECT_FALSE(FilePresent(LocalDir() + "f.qcz"));
}

// With a null cache the files themselves are examined. The archive travels with the XML file and
// changes its spelling from f.QCZ to f.qcz on the way.
TEST_F(StammXmlLocalTest, WithoutCacheTheFileSystemDecidesAndUnLocalReturns) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    WriteAll(home + "f.QCZ", "archive");
    EXPECT_TRUE(f->SetLocal(nullptr));
    EXPECT_EQ(ReadAll(LocalDir() + "f.xml"), doc);
    EXPECT_EQ(ReadAll(LocalDir() + "f.qcz"), "archive");
    f->UnLocal();
    EXPECT_FALSE(f->GetIsLocal());
    EXPECT_EQ(f->Filename(), homeXml);
}

// ReInit takes the folder from the path it is given and ignores the name, so different.xml has no
// effect. The archive name follows the new folder as well.
TEST_F(StammXmlLocalTest, ReInitKeepsTheOwnNameInTheNewFolder) {
    const std::string other = (dir / "other").string() + "/";
    std::filesystem::create_directories(other);
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    f->ReInit(other + "different.xml");
    EXPECT_EQ(f->Filename(), other + "f.xml");
    EXPECT_EQ(f->GetStammFilename(), other + "f.xml");
    EXPECT_EQ(f->QCZName(), other + "f.QCZ");
    // There is no f.xml in the new folder, and a missing file reads as one without entries.
    EXPECT_EQ(f->GetSize(), 0);
}

// The backup copies turn with the first write after opening for writing, once the new file is
// whole: opening alone, or a session that writes nothing, keeps them as they are.
TEST_F(StammXmlLocalTest, BackupRotationWithTheFirstWrite) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    // Backups are off for a file made by name, as the last part of this test shows, so they have
    // to be asked for.
    f->SetIgnoreBackup(false);
    f->OpenRw();
    EXPECT_FALSE(FilePresent(home + "f.BK1"));
    f->AddEnt(E("b"));
    f->Close();
    // The first backup is the content from before the write, and with no earlier BK1 there is
    // nothing to move on to BK2.
    EXPECT_EQ(ReadAll(home + "f.BK1"), doc);
    EXPECT_FALSE(FilePresent(home + "f.BK2"));
    const std::string second = ReadAll(homeXml);
    f->OpenRw();
    f->Close();
    EXPECT_EQ(ReadAll(home + "f.BK1"), doc);
    f->OpenRw();
    f->AddEnt(E("c"));
    f->Close();
    // The second write moves BK1 to BK2 and puts the content it replaces into BK1, so doc is now
    // two generations old and second is one.
    EXPECT_EQ(ReadAll(home + "f.BK2"), doc);
    EXPECT_EQ(ReadAll(home + "f.BK1"), second);
    // Files opened by name get no backups.
    EraseFilePlain(home + "f.BK1");
    auto g = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    g->OpenRw();
    g->AddEnt(E("d"));
    g->Close();
    EXPECT_FALSE(FilePresent(home + "f.BK1"));
}

TEST_F(StammXmlLocalTest, CopyToReportsTheFirstFailure) {
    const std::string dest = (dir / "dest").string() + "/";
    std::filesystem::create_directories(dest);
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(homeXml);
    uint32_t err = 0;
    // Both outputs start with other content where it matters, to show that CopyTo clears them on
    // success.
    std::string info = "previous";
    f->CopyTo(dest, err, info);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(info, "");
    EXPECT_EQ(ReadAll(dest + "f.xml"), doc);
    // A missing archive at home is no error; it is simply not copied.
    EXPECT_FALSE(FilePresent(dest + "f.QCZ"));

    WriteAll(home + "f.QCZ", "archive");
    const std::string blocked = (dir / "blocked").string() + "/";
    std::filesystem::create_directories(blocked + "f.xml");  // a folder where the copy must go
    f->CopyTo(blocked, err, info);
    // The failure of the first copy does not stop the archive copy, and the success of the second
    // does not reset the error.
    EXPECT_NE(err, 0u) << "a good archive copy must not hide the failed file copy";
    EXPECT_EQ(ReadAll(blocked + "f.QCZ"), "archive");

    f->CopyToNet(dest);
    EXPECT_EQ(ReadAll(dest + "f.QCZ"), "archive");
}

// ---- registration -------------------------------------------------------------------------------

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnableFatalExceptionMode();
        // The master-data folder is derived from the program folder, so this has to be set before
        // a test calls Reinit or GetPathStamm.
        SetPathProg(inst);
        std::filesystem::create_directories(inst + "stamm");
        std::filesystem::create_directories(other);
    }
    void TearDown() override {
        // The list is shared by the whole process and the files were locals of the test body,
        // which are gone by now. Entries left behind would reach the next test.
        TStammfileRegistration::GetStammXmlList().clear();
        SetPathProg("");
    }
    TempDir dir{"stammxml-reg"};
    const std::string inst = (dir / "inst").string() + "/";
    const std::string other = (dir / "other").string() + "/";
};

// The number given at registration decides: 2 moves the file to the master-data folder under its
// own name, while 5 and 7 keep the path they were made with.
TEST_F(RegistrationTest, ReinitMovesKindTwoToTheMasterDataFolderAndLeavesFiveAndSeven) {
    auto two = TStammXmlBaseFile::Make<TestXmlFile>(other + "two.xml");
    auto five = TStammXmlBaseFile::Make<TestXmlFile>(other + "five.xml");
    auto seven = TStammXmlBaseFile::Make<TestXmlFile>(other + "seven.xml");
    TStammfileRegistration::RegisterStammXml(two.get(), 2);
    TStammfileRegistration::RegisterStammXml(five.get(), 5);
    TStammfileRegistration::RegisterStammXml(seven.get(), 7);
    TStammfileRegistration::Reinit();
    EXPECT_EQ(two->Filename(), GetPathStamm() + "two.xml");
    EXPECT_EQ(five->Filename(), other + "five.xml");
    EXPECT_EQ(seven->Filename(), other + "seven.xml");
    TStammfileRegistration::Close();
    EXPECT_FALSE(two->IsOpen());
}

TEST_F(RegistrationTest, UnregisteringRemovesOneRegistrationAtATime) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(other + "f.xml");
    auto g = TStammXmlBaseFile::Make<TestXmlFile>(other + "g.xml");
    auto& list = TStammfileRegistration::GetStammXmlList();
    // Removing a file that was never registered does nothing.
    TStammfileRegistration::UnRegisterStammXml(f.get());
    EXPECT_TRUE(list.empty());
    TStammfileRegistration::RegisterStammXml(f.get(), 1);
    TStammfileRegistration::RegisterStammXml(g.get(), 1);
    TStammfileRegistration::RegisterStammXml(f.get(), 4);
    // The list is f with 1, g with 1, f with 4. The earliest entry of f goes, which leaves g and
    // then f with 4, in their old order; the next call removes that one too.
    TStammfileRegistration::UnRegisterStammXml(f.get());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, g.get());
    EXPECT_EQ(list[1].second, 4);
    TStammfileRegistration::UnRegisterStammXml(f.get());
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(RegistrationTest, PreviousFormatsAreMadeInTheGivenFolderAndFilesPointBack) {
    TestXmlFile::OnInitFormats = [](TFileFormatConverter& c) { c.AddOldFormat("OLD.DAT", 1, "tOld", 8, 2, -1, -1); };
    const std::string target = (dir / "prev").string() + "/";
    std::filesystem::create_directories(target);
    WriteAll(target + "h.xml", Utf16File("<Root/>"));
    auto h = TStammXmlBaseFile::Make<TestXmlFile>(other + "h.xml");  // kind 1, downgradeable
    auto empty = TStammXmlBaseFile::Make<TestXmlFile>(other + "e.xml");  // its copy in target is missing
    auto skipped = TStammXmlBaseFile::Make<TestXmlFile>(other + "s.xml");  // kind 2
    // The formats are taken over while a file is made, so the hook can be cleared here and the
    // three files keep theirs.
    TestXmlFile::OnInitFormats = nullptr;
    h->OnConvert = [](TestXmlFile& f, const TFileOldFormat&, const TFileOldFormat& to) {
        // GetPath answers the target folder during the run, because each file is pointed there for
        // its conversion and back again afterwards.
        WriteAll(f.GetPath() + to.filename, "prev");
        return true;
    };
    // This one is registered first, so its missing copy is shown neither to stop the files after
    // it nor to turn the overall result to false.
    TStammfileRegistration::RegisterStammXml(empty.get(), 9);
    TStammfileRegistration::RegisterStammXml(h.get(), 1);
    TStammfileRegistration::RegisterStammXml(skipped.get(), 2);
    EXPECT_TRUE(TStammfileRegistration::CreatePrevFormatStamm_Her(target));
    EXPECT_EQ(ReadAll(target + "OLD.DAT"), "prev");
    EXPECT_EQ(h->Filename(), other + "h.xml");
    EXPECT_EQ(empty->Filename(), other + "e.xml");
    EXPECT_TRUE(empty->Steps.empty());
    EXPECT_TRUE(skipped->Steps.empty());
}

TEST_F(RegistrationTest, DowngradeRunsInTheGivenFolderAndFilesReturnToTheirOwn) {
    TestXmlFile::OnInitFormats = [](TFileFormatConverter& c) { c.AddOldFormat("OLD.DAT", 1, "tOld", 8, 2, -1, -1); };
    const std::string target = (dir / "down").string() + "/";
    std::filesystem::create_directories(target);
    WriteAll(target + "d.xml", Utf16File("<Root/>"));
    auto d = TStammXmlBaseFile::Make<TestXmlFile>(other + "d.xml");
    TestXmlFile::OnInitFormats = nullptr;
    d->OnConvert = [](TestXmlFile& f, const TFileOldFormat&, const TFileOldFormat& to) {
        WriteAll(f.GetPath() + to.filename, "down");
        return true;
    };
    TStammfileRegistration::RegisterStammXml(d.get(), 9);
    // The bound is 8.2, so 9.0 is refused and 8.0 is accepted. The refused call leaves d.xml in
    // place for the next one.
    EXPECT_FALSE(TStammfileRegistration::DowngradeFormatStamm_Her(9, 0, 0, 0, target));
    EXPECT_TRUE(TStammfileRegistration::DowngradeFormatStamm_Her(8, 0, 0, 0, target));
    EXPECT_EQ(ReadAll(target + "OLD.DAT"), "down");
    // The file points to its own folder again although the downgrade took place elsewhere.
    EXPECT_EQ(d->Filename(), other + "d.xml");
}

// The index starts at 1 and runs to 200, whatever the count is. A place without an entry gives
// null, while 0 and 201 lie outside and raise.
TEST(StammFileList, EntriesAreNullAboveTheCountAndOutsideTheRangeAnError) {
    EXPECT_EQ(GetStammFileListCount(), 0);
    EXPECT_EQ(GetStammFileListEntry(1), nullptr);
    EXPECT_EQ(GetStammFileListEntry(200), nullptr);
    EXPECT_THROW(GetStammFileListEntry(0), ERangeError);
    EXPECT_THROW(GetStammFileListEntry(201), ERangeError);
}

TEST(SubEntryFile, BaseFindFirstEntSetsSearchFirstAndFindsNothing) {
    TempDir dir("subentry");
    TSubEntryFile f(dir.Path().string() + "/", "SUB.DAT", 12);
    // The second argument is kept in SearchFirst even though the base class has no record to
    // return.
    EXPECT_EQ(f.FindFirstEnt("4711", true), nullptr);
    EXPECT_TRUE(f.SearchFirst);
    EXPECT_NE(dynamic_cast<IAggregatedSubFile*>(&f), nullptr);
}

}  // namespace
}  // namespace quor::test
