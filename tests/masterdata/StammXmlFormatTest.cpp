// Older formats of XML master-data files: the upgrade chain, downgrades, the previous format
// beside the current file, and the record-wise conversions.
#include <gtest/gtest.h>

#include "StammXmlFixtures.h"
#include "base/Basics.h"
#include "files/FBasics.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {

// Writes the target format's file from the source and renames the source, as a file class does.
bool ConvertByFiles(TestXmlFile& f, const TFileOldFormat& from, const TFileOldFormat& to) {
    // The file name is appended with no separator, so GetPath has to end in one.
    const std::string target = f.GetPath() + to.filename;
    // Each output names the recname of its source, as the From attribute in the current XML file
    // and as plain text in an older format. A test can thus tell which step wrote a file; the
    // current one must also parse, since it is opened afterwards.
    if (to.isCurrentVersion)
        WriteAll(target, Utf16File("<Root From=\"" + from.recname + "\"/>"));
    else
        WriteAll(target, "from " + from.recname);
    f.FormatConverter().RenameOldFileToBackup(from.filename, from.recname);
    return true;
}

// The two older formats are registered oldest first, with version bounds 7.1 and 8.2. The -1 in
// the last two places means that the bound has no release and no build.
class StammXmlFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestXmlFile::OnInitFormats = [](TFileFormatConverter& c) {
            c.AddOldFormat("OLD1.DAT", 10, "tOld1", 7, 1, -1, -1);
            c.AddOldFormat("OLD2.DAT", 20, "tOld2", 8, 2, -1, -1);
        };
        VCSSuspended = false;
    }
    // The hook is static and outlives the fixture, so it is reset or later files would get these
    // formats too.
    void TearDown() override { TestXmlFile::OnInitFormats = nullptr; }
    std::string P(const std::string& n) { return (dir / n).string(); }
    TestXmlFile::Ptr<TestXmlFile> Make() {
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(P("cur.xml"));
        // The hook is set after Make has returned, so the conversion has to start from a later
        // call on the file and not from its construction.
        f->OnConvert = ConvertByFiles;
        return f;
    }
    TempDir dir{"stammxml-fmt"};
};

// With OLD1.DAT alone on disk the chain is OLD1.DAT to OLD2.DAT to cur.xml, and the source of each
// step is renamed to its name plus its recname.
TEST_F(StammXmlFormatTest, TheOldestFileIsCarriedThroughBothSteps) {
    WriteAll(P("OLD1.DAT"), "v1");
    auto f = Make();
    EXPECT_EQ(f->GetSchemaRevision(), 3);
    EXPECT_TRUE(f->IsDowngradeable());
    EXPECT_TRUE(f->FormatConverter().MustBeUpgraded());
    EXPECT_EQ(f->GetRootElementAttribute("From"), "tOld2");
    EXPECT_EQ(f->Steps, (std::vector<Step>{{"OLD1.DAT", "OLD2.DAT"}, {"OLD2.DAT", "cur.xml"}}));
    // One entry for two steps: the end is reported once for the whole chain, not after each step.
    EXPECT_EQ(f->Ends, std::vector<bool>{true});
    EXPECT_EQ(f->FormatConverter().ConvertedFormats().size(), 2u);
    EXPECT_EQ(ReadAll(P("OLD1.DAT.tOld1")), "v1");
    // The backup of the middle format holds what the first step wrote, so the second step read
    // that result and not the oldest file.
    EXPECT_EQ(ReadAll(P("OLD2.DAT.tOld2")), "from tOld1");
    EXPECT_FALSE(VCSSuspended) << "the suspension is restored";
    // The current file exists now: nothing more to do.
    f->Close();
    f->Open();
    EXPECT_EQ(f->Steps.size(), 2u);
    EXPECT_FALSE(f->FormatConverter().MustBeUpgraded());
}

TEST_F(StammXmlFormatTest, OnlyTheNewestOlderFileIsConverted) {
    WriteAll(P("OLD1.DAT"), "v1");
    WriteAll(P("OLD2.DAT"), "v2");
    auto f = Make();
    // FileExists is the first request made of the file, so asking whether it exists is enough to
    // run the upgrade.
    EXPECT_TRUE(f->FileExists());
    EXPECT_EQ(f->Steps, (std::vector<Step>{{"OLD2.DAT", "cur.xml"}}));
}

// A format fits when its bound is not below the requested version. 9.0 exceeds both 7.1 and 8.2,
// so nothing runs; 7.0 is within both, and the older OLD1.DAT wins, reached through OLD2.DAT.
TEST_F(StammXmlFormatTest, DowngradeGoesToTheOldestFormatThatFits) {
    WriteAll(P("cur.xml"), Utf16File("<Root/>"));
    auto f = Make();
    EXPECT_FALSE(f->Downgrade(9, 0, 0, 0)) << "newer than every bound";
    EXPECT_TRUE(f->Steps.empty());
    EXPECT_TRUE(f->Downgrade(7, 0, 0, 0));
    EXPECT_EQ(f->Steps, (std::vector<Step>{{"cur.xml", "OLD2.DAT"}, {"OLD2.DAT", "OLD1.DAT"}}));
    EXPECT_EQ(ReadAll(P("OLD1.DAT")), "from tOld2");
    EXPECT_FALSE(VCSSuspended);
    // Only the target format is left: nothing to do.
    f->Steps.clear();
    // False also means that no step was run, even though 7.0 still fits a registered format.
    EXPECT_FALSE(f->Downgrade(7, 0, 0, 0));
    EXPECT_TRUE(f->Steps.empty());
}

TEST_F(StammXmlFormatTest, DowngradeToTheNewestOlderFormatIsOneStep) {
    WriteAll(P("cur.xml"), Utf16File("<Root/>"));
    auto f = Make();
    // The bound is inclusive: 8.2 equals that of OLD2.DAT, while 7.1 is too low for OLD1.DAT to be
    // chosen.
    EXPECT_TRUE(f->Downgrade(8, 2, 5, 0)) << "release and build are not compared when the bound has none";
    EXPECT_EQ(f->Steps, (std::vector<Step>{{"cur.xml", "OLD2.DAT"}}));
}

TEST_F(StammXmlFormatTest, PreviousFormatIsWrittenBesideTheCurrentFile) {
    WriteAll(P("cur.xml"), Utf16File("<Root/>"));
    auto f = Make();
    f->OnConvert = [](TestXmlFile& file, const TFileOldFormat& from, const TFileOldFormat& to) {
        // ConvertByFiles asks for the rename here as well, so it is the converter that leaves the
        // source in place in this mode.
        ConvertByFiles(file, from, to);
        return false;  // a failed step still counts as done
    };
    EXPECT_TRUE(f->CreatePrevStmfileFormat());
    EXPECT_EQ(f->Steps, (std::vector<Step>{{"cur.xml", "OLD2.DAT"}}));
    // The failed step shows up in the value passed at the end, while CreatePrevStmfileFormat
    // itself answers true.
    EXPECT_EQ(f->Ends, std::vector<bool>{false});
    EXPECT_TRUE(FilePresent(P("cur.xml"))) << "not renamed while the previous format is made";
    EXPECT_TRUE(FilePresent(P("OLD2.DAT")));
}

TEST_F(StammXmlFormatTest, AStepThatRaisesEndsTheConversion) {
    WriteAll(P("OLD2.DAT"), "v2");
    auto f = Make();
    f->SetIsSynchronized(true);
    f->OnConvert = [](TestXmlFile&, const TFileOldFormat&, const TFileOldFormat&) -> bool {
        throw Exception("step failed");
    };
    EXPECT_THROW(f->Open(), Exception);
    // The running state and the suspension are both undone on the way out of the exception, so the
    // file object can be used again.
    EXPECT_FALSE(f->FormatConverter().ConvertInProgress());
    EXPECT_FALSE(VCSSuspended);
    EXPECT_EQ(f->Ends, std::vector<bool>{false});
    // The next request tries again.
    f->OnConvert = ConvertByFiles;
    // The hook that threw had renamed nothing, so OLD2.DAT is still there as the source for this
    // attempt.
    f->Open();
    EXPECT_TRUE(FilePresent(P("cur.xml")));
}

// The converter alone, over a file that counts its lock calls and records conversions.
class CountingFile : public IFileFormatConvertable {
public:
    explicit CountingFile(std::string path) : path_(std::move(path)) {}
    std::string GetPath() override { return path_; }
    std::string GetFileNamePart() override { return "cur.xml"; }
    int32_t GetCurrentRecordSize() override { return 0; }
    bool DoConvertFormat(const TFileOldFormat&, const TFileOldFormat&) override {
        if (Throw) throw Exception("boom");
        return true;
    }
    bool ConvertRecord(const TFileOldFormat& from, const TFileOldFormat& to, void* rec, void*& out) override {
        Records.push_back({from.filename, to.filename});
        // The record moves on by one byte per conversion, so the distance counts the steps. It is
        // set even when the answer is false, which lets a test see whether the converter drops it.
        out = static_cast<char*>(rec) + 1;
        return Answer;
    }
    void InitFormats() override {}
    void ConvertStart() override { ++Starts; }
    void ConvertEnd(bool) override { ++Ends; }
    void LockFile() override { ++Locks; }
    void UnlockFile() override { --Locks; }

    std::string path_;
    bool Throw = false, Answer = true;
    // Locks is a balance that returns to zero when calls are paired; Starts and Ends are running
    // totals.
    int Locks = 0, Starts = 0, Ends = 0;
    std::vector<Step> Records;
};

TEST(FileFormatConverter, LockAndBracketsAreReleasedWhenAStepRaises) {
    TempDir dir("ffc");
    WriteAll((dir / "OLD.DAT").string(), "x");
    CountingFile file(dir.Path().string() + "/");
    TFileFormatConverter c(&file);
    c.AddOldFormat("OLD.DAT", 1, "tOld", 1, 0, 0, 0);
    file.Throw = true;
    EXPECT_THROW(c.RequestUpgrade(), Exception);
    EXPECT_EQ(file.Locks, 0);
    EXPECT_EQ(file.Starts, file.Ends);
    EXPECT_FALSE(c.ConvertInProgress());
}

TEST(FileFormatConverter, RecordsPassThroughEveryFormatOnTheWay) {
    CountingFile file("/nonexistent/");
    TFileFormatConverter c(&file);
    c.AddOldFormat("A.DAT", 1, "tA", 1, 0, 0, 0);
    c.AddOldFormat("B.DAT", 2, "tB", 2, 0, 0, 0);
    char buf[8] = {};
    void* rec = buf;
    // The current format needs no step, C.DAT is not registered and a null record has nothing to
    // convert: all three answer false before ConvertRecord is called.
    EXPECT_FALSE(c.UpgradeRecord("cur.xml", rec));
    EXPECT_FALSE(c.UpgradeRecord("C.DAT", rec));
    void* none = nullptr;
    EXPECT_FALSE(c.UpgradeRecord("A.DAT", none));
    EXPECT_TRUE(file.Records.empty());
    EXPECT_TRUE(c.UpgradeRecord("A.DAT", rec));
    EXPECT_EQ(file.Records, (std::vector<Step>{{"A.DAT", "B.DAT"}, {"B.DAT", "cur.xml"}}));
    // Two steps at one byte each, so the caller's pointer ends at buf + 2: the output of one step
    // is the input of the next.
    EXPECT_EQ(rec, buf + 2);
    file.Records.clear();
    EXPECT_TRUE(c.DowngradeRecord("A.DAT", rec));
    EXPECT_EQ(file.Records, (std::vector<Step>{{"cur.xml", "B.DAT"}, {"B.DAT", "A.DAT"}}));
    // A conversion that answers false leaves the record where it was.
    file.Answer = false;
    void* before = rec;
    c.DowngradeRecord("A.DAT", rec);
    EXPECT_EQ(rec, before);
}

TEST(FileFormatConverter, AFormatWithoutBoundIsNeverATarget) {
    TempDir dir("ffc");
    WriteAll((dir / "cur.xml").string(), "x");
    CountingFile file(dir.Path().string() + "/");
    TFileFormatConverter c(&file);
    c.AddOldFormat("A.DAT", 1, "tA", 1, 0, 0, 0);
    EXPECT_TRUE(c.Downgradeable());
    // B.DAT is added without version numbers and is the newest older format, which is enough to
    // turn Downgradeable to false although A.DAT has a bound.
    c.AddOldFormat("B.DAT", 2, "tB");
    EXPECT_FALSE(c.Downgradeable());
    EXPECT_FALSE(c.Downgrade(2, 0, 0, 0)) << "newer than A's bound, and B has none";
    EXPECT_TRUE(c.Downgrade(1, 0, 0, 0)) << "A fits; B (no bound) is passed on the way";
    EXPECT_FALSE(c.MustBeUpgraded());
}

TEST(FileFormatConverter, RenameReplacesAnEarlierBackup) {
    TempDir dir("ffc");
    WriteAll((dir / "A.DAT").string(), "new");
    WriteAll((dir / "A.DAT.tA").string(), "old backup");
    CountingFile file(dir.Path().string() + "/");
    TFileFormatConverter c(&file);
    // The backup name is the file name, a dot and the recname, so there is one backup per format
    // and the earlier content is lost.
    c.RenameOldFileToBackup("A.DAT", "tA");
    EXPECT_EQ(ReadAll((dir / "A.DAT.tA").string()), "new");
    EXPECT_FALSE(FilePresent((dir / "A.DAT").string()));
}

}  // namespace
}  // namespace quor::test
