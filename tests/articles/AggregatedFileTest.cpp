// The aggregated master file: what it forwards to its sub-files, in which order, where it stops,
// and what it owns.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "articles/st_aggregatedstammfile.h"
#include "masterdata/StammXmlFixtures.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

using Log = std::vector<std::string>;

// A record file of 8-byte records that writes the forwarded calls it gets into a shared log.
class LogFile : public tStammFile {
public:
    LogFile(const std::string& path, const std::string& name, std::shared_ptr<Log> log)
        : tStammFile(path, name, 8), fLog(std::move(log)), fName(name) {}
    // Logged in the destructor body, while the object is still a LogFile. A Close() called later
    // from a base destructor would no longer reach the override below, so a "Close" entry ahead of
    // "free" means the owner closed the file before deleting it.
    ~LogFile() override { fLog->push_back("free " + fName); }
    bool TryOpen() override {
        fLog->push_back("TryOpen " + fName);
        // The attempt is logged before the outcome is known. With FailOpen set the base is not
        // called, so the file stays as it was.
        return !FailOpen && tStammFile::TryOpen();
    }
    void Open() override {
        fLog->push_back("Open " + fName);
        tStammFile::Open();
    }
    void Close() override {
        fLog->push_back("Close " + fName);
        tStammFile::Close();
    }
    bool GetIsDowngradeable() override { return Downgradeable; }
    // Converts nothing and ignores the version numbers; the entry shows that the call was
    // forwarded, even when the answer is false.
    bool DowngradeFormat(int16_t, int16_t, int16_t, int16_t) override {
        fLog->push_back("Downgrade " + fName);
        return Downgradeable;
    }
    bool FailOpen = false;
    bool Downgradeable = false;

private:
    std::shared_ptr<Log> fLog;
    std::string fName;
};

// Logs TryOpen alone, so opening, closing or freeing the XML file leaves no trace in the logs
// compared below.
class LogXmlFile : public test::TestXmlFile {
public:
    LogXmlFile(const std::string& filename, std::shared_ptr<Log> log) : TestXmlFile(filename), fLog(std::move(log)) {}
    bool TryOpen() override {
        fLog->push_back("TryOpen xml");
        return TestXmlFile::TryOpen();
    }

private:
    std::shared_ptr<Log> fLog;
};

class AggregatedFile : public ::testing::Test {
protected:
    // The three sub-files are handed over as raw pointers and belong to main from then on.
    // Creating the files may already log calls, so the log is emptied last and each test starts
    // from nothing.
    void SetUp() override {
        main = std::make_unique<tAggregatedStammFile>(Dir(), "MAIN.DAT", 8);
        a = new LogFile(Dir(), "SUBA.DAT", log);
        b = new LogFile(Dir(), "SUBB.DAT", log);
        x = new LogXmlFile(Dir() + "sub.xml", log);
        main->AddAggregatedFile(a);
        main->AddAggregatedFile(b);
        main->AddAggregatedXmlFile(x);
        main->CreateIfNotExists();
        log->clear();
    }
    std::string Dir() const { return tmp.Path().string() + "/"; }
    test::TempDir tmp{"articles-aggregated"};
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // Declared after tmp and log, hence destroyed before them: the sub-files go while their
    // directory object still exists.
    std::unique_ptr<tAggregatedStammFile> main;
    LogFile* a = nullptr;
    LogFile* b = nullptr;
    LogXmlFile* x = nullptr;
};

TEST_F(AggregatedFile, CreatesEverySubFileAndTheMainFile) {
    for (const char* f : {"MAIN.DAT", "SUBA.DAT", "SUBB.DAT", "sub.xml"}) EXPECT_TRUE(fs::exists(tmp / f)) << f;
    EXPECT_EQ(main->GetAggregatedStammFileList().size(), 2u);
    EXPECT_EQ(main->GetAggregatedStammXmlFileList().front(), x);
}

TEST_F(AggregatedFile, TryOpenStopsAtTheFirstFailure) {
    b->FailOpen = true;
    EXPECT_FALSE(main->TryOpen());
    EXPECT_EQ(*log, (Log{"TryOpen SUBA.DAT", "TryOpen SUBB.DAT"}));
    // There is no rollback: the sub-file opened before the failure stays open, and the XML file
    // after it is not reached.
    EXPECT_TRUE(a->IsOpen());
    EXPECT_FALSE(x->IsOpen());
    b->FailOpen = false;
    log->clear();
    EXPECT_TRUE(main->TryOpen());
    EXPECT_EQ(log->back(), "TryOpen xml");
}

TEST_F(AggregatedFile, OpenLeavesReadOnlySubFilesAndReopensWritableOnes) {
    a->Open();
    b->OpenRW();
    log->clear();
    main->Open();
    // SUBA is already open read-only and is left alone; SUBB was open for writing, so it is opened
    // again and ends up read-only.
    EXPECT_EQ(*log, (Log{"Open SUBB.DAT"}));
    EXPECT_TRUE(b->IsRO());
}

TEST_F(AggregatedFile, ReAssignKeepsEachSubFilesOwnName) {
    test::TempDir other{"articles-aggregated-other"};
    const std::string dir = other.Path().string() + "/";
    // The sub-files take just the directory from the new path; MOVED.DAT applies to the main file.
    main->ReAssign(dir + "MOVED.DAT");
    EXPECT_EQ(main->CurrentFilename(), dir + "MOVED.DAT");
    EXPECT_EQ(a->CurrentFilename(), dir + "SUBA.DAT");
    EXPECT_EQ(b->CurrentFilename(), dir + "SUBB.DAT");
    EXPECT_EQ(x->Filename(), dir + "sub.xml");
    EXPECT_EQ(a->StammName(), "SUBA.DAT");
    test::TempDir third{"articles-aggregated-third"};
    main->ReInit(third.Path().string());
    EXPECT_EQ(b->GetFileName(), (third.Path() / "SUBB.DAT").string());
    EXPECT_EQ(x->Filename(), (third.Path() / "sub.xml").string());
}

TEST_F(AggregatedFile, DowngradeableAndDowngradedWhenOnlyASubFileIs) {
    EXPECT_FALSE(main->GetIsDowngradeable());
    b->Downgradeable = true;
    EXPECT_TRUE(main->GetIsDowngradeable());
    EXPECT_TRUE(main->DowngradeFormat(11, 0, 0, 0));
    // SUBA reports that it is not downgradeable and is skipped, otherwise its entry would come
    // first.
    EXPECT_EQ(*log, (Log{"Downgrade SUBB.DAT"}));
}

TEST_F(AggregatedFile, DestructionClosesAndFreesWhatItStillOwns) {
    main->Open();
    main->RemoveAggregatedFile(a);
    main->RemoveAggregatedFile(a);  // not there any more: nothing happens
    log->clear();
    main.reset();
    EXPECT_EQ(*log, (Log{"Close SUBB.DAT", "free SUBB.DAT"}));
    EXPECT_TRUE(a->IsOpen());  // removed: still alive and untouched
    // Removal gave ownership back, so the test has to free the file itself.
    delete a;
}

TEST(AggregatedFileAlone, BehavesLikeItsMainFile) {
    test::TempDir tmp{"articles-aggregated-alone"};
    tAggregatedStammFile f(tmp.Path().string() + "/", "ONLY.DAT", 8);
    EXPECT_TRUE(f.CreateIfNotExists());
    EXPECT_FALSE(f.CreateIfNotExists());
    EXPECT_TRUE(f.TryOpen());
    EXPECT_FALSE(f.GetIsDowngradeable());
    f.OpenRW();
    uint8_t rec[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    f.AddEnt(rec);
    // The size counts records, not bytes: the 8 bytes added make one record of the length given to
    // the constructor.
    EXPECT_EQ(f.GetSize(), 1);
    std::vector<std::string> names;
    f.RelatedFilenames(false, names);
    EXPECT_FALSE(names.empty());
}

}  // namespace
