// What only the record-file-object back end (UseMMF off) does; the record-file suites run on both.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/Basics.h"
#include "StammFixtures.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::KeyFile;
using test::KeyRec;
using test::R;

class FcbBackEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        old = SetFatalErrorHandler([this](const std::string& m, const std::string& d, const std::exception*) {
            reports.push_back(m + "|" + d);
            throw TFatalException(m);
        });
    }
    void TearDown() override { SetFatalErrorHandler(old); }
    std::string Dir() const { return tmp.Path().string() + "/"; }
    void MakeFile(const std::string& name, std::initializer_list<int> keys) {
        KeyFile f(Dir(), name);
        f.CreateFile();
        for (int k : keys) {
            KeyRec r = R(k, k * 10);
            f.AddEnt(&r);
        }
    }
    test::TempDir tmp;
    test::ScopedBackEnd backEnd{false};
    std::vector<std::string> reports;
    TFatalErrorHandler old;
};

TEST_F(FcbBackEndTest, ChoosesTheBackEndWhenTheFileIsCreated) {
    MakeFile("KEYS.DAT", {1});
    KeyFile f(Dir());
    ASSERT_NE(f.FcbBackEnd(), nullptr);
    EXPECT_THROW(f.GetThreadMappedFile(), Exception);
    EXPECT_FALSE(f.GetCacheWholeFile());
    f.SetCacheWholeFile(true);
    EXPECT_FALSE(f.GetCacheWholeFile());
    EXPECT_FALSE(f.IsDB());
    EXPECT_EQ(f.GetFileName(), Dir() + "KEYS.DAT");
    test::ScopedBackEnd mapped(true);
    KeyFile g(Dir());
    EXPECT_EQ(g.FcbBackEnd(), nullptr);
    EXPECT_FALSE(g.IsDB());
}

TEST_F(FcbBackEndTest, TryOpenOfAMissingFileIsFalseAndReportsNothing) {
    KeyFile f(Dir(), "NONE.DAT");
    EXPECT_FALSE(f.TryOpen());
    EXPECT_TRUE(reports.empty());
    EXPECT_THROW(f.Open(), TFatalException);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Cannot open " + Dir() + "NONE.DAT|", 0), 0u) << reports[0];
}

TEST_F(FcbBackEndTest, WritingThroughAReadOnlyOpenIsReportedAsWriteProtected) {
    MakeFile("KEYS.DAT", {1});
    KeyFile f(Dir());
    f.Open();
    KeyRec r = R(1, 99);
    EXPECT_THROW(f.WriteEnt(1, &r), TFatalException);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "WriteEnt: \"" + Dir() + "KEYS.DAT\" is write-protected.|");
}

TEST_F(FcbBackEndTest, WritableOpensAndTheNetworkOpen) {
    MakeFile("KEYS.DAT", {1, 2});
    KeyFile f(Dir());
    f.IgnoreBackup = true;
    EXPECT_TRUE(f.TryOpenRW());
    EXPECT_FALSE(f.IsRO());
    EXPECT_TRUE(f.GetChanged());
    f.NetOpen(true, false);  // other access: reopened read-only
    EXPECT_TRUE(f.IsRO());
    EXPECT_EQ(f.GetSize(), 2);
    f.NetOpen(false, true);  // overwrite: created anew
    EXPECT_FALSE(f.IsRO());
    EXPECT_EQ(f.GetSize(), 0);
    KeyRec r = R(7);
    f.AddEnt(&r);
    f.Close();
    EXPECT_EQ(fs::file_size(tmp / "KEYS.DAT"), sizeof(KeyRec));
    KeyFile g(Dir(), "NEW.DAT");
    EXPECT_TRUE(g.CreateIfNotExists());
    EXPECT_TRUE(fs::exists(tmp / "NEW.DAT"));
    EXPECT_FALSE(g.IsOpen());
    EXPECT_TRUE(reports.empty());
}

TEST_F(FcbBackEndTest, SortinAppendsBehindTheLastKeyAndInsertsCountingFromOne) {
    MakeFile("KEYS.DAT", {10, 20, 30});
    KeyFile f(Dir());
    f.OpenRW();
    KeyRec big = R(40), small = R(15), first = R(5);
    EXPECT_EQ(f.SortinEnt(&big), 4);
    EXPECT_EQ(f.SortinEnt(&small), 2);
    EXPECT_EQ(f.SortinEnt(&first), 1);
    std::vector<int> keys;
    for (int32_t i = 1; i <= f.GetSize(); ++i) {
        KeyRec r;
        f.ReadEnt(i, &r);
        keys.push_back(r.key);
    }
    EXPECT_EQ(keys, (std::vector<int>{5, 10, 15, 20, 30, 40}));
    EXPECT_EQ(fs::file_size(tmp / "KEYS.DAT"), 6 * sizeof(KeyRec));
}

// Every thread's object follows a re-pointing, like the mapped views do; a thread that comes
// later opens the new name too.
TEST_F(FcbBackEndTest, ReAssignRepointsEveryThread) {
    MakeFile("A.DAT", {1});
    MakeFile("B.DAT", {2});
    KeyFile f(Dir(), "A.DAT");
    auto firstKeyOnThread = [&f] {
        int key = -1;
        std::thread([&] {
            KeyRec r;
            f.ReadEnt(1, &r);
            key = r.key;
            f.ClearDictionary(CurrentThreadId());
        }).join();
        return key;
    };
    KeyRec r;
    f.ReadEnt(1, &r);
    EXPECT_EQ(r.key, 1);
    // A second thread whose object stays.
    std::mutex m;
    std::condition_variable cv;
    int stage = 0, seenBefore = -1, seenAfter = -1;
    std::thread other([&] {
        KeyRec x;
        f.ReadEnt(1, &x);
        seenBefore = x.key;
        f.Close();  // the other thread's object too is closed by Close
        {
            std::unique_lock<std::mutex> l(m);
            stage = 1;
            cv.notify_all();
            cv.wait(l, [&] { return stage == 2; });
        }
        f.ReadEnt(1, &x);
        seenAfter = x.key;
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return stage == 1; });
    }
    f.Close();
    f.ReAssign(Dir() + "B.DAT");
    {
        std::lock_guard<std::mutex> l(m);
        stage = 2;
        cv.notify_all();
    }
    other.join();
    EXPECT_EQ(seenBefore, 1);
    EXPECT_EQ(seenAfter, 2);
    f.ReadEnt(1, &r);
    EXPECT_EQ(r.key, 2);
    EXPECT_EQ(firstKeyOnThread(), 2);
    EXPECT_TRUE(reports.empty());
}

// One writable open of a file at a time, as with the mapped views: a second writer of the
// process waits for the first (letting go of the file's lock, so that the first can change the
// file and close) and then sees its change; a writer that holds the lock around its open is
// refused at once; another open of the file waits up to the time-out, then TryOpenRW gives a
// read-only open and OpenRW an error naming the file.
TEST_F(FcbBackEndTest, OneWritableOpenAtATime) {
    struct LockingKeyFile : KeyFile {
        using KeyFile::KeyFile;
        using KeyFile::GetSyncBarrier;
    };
    MakeFile("KEYS.DAT", {2, 3});
    const TMappedFileOpenTiming saved = MappedFileOpenTiming;
    MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(5);
    MappedFileOpenTiming.Timeout = std::chrono::milliseconds(120000);  // a hang
    LockingKeyFile f(Dir());
    f.IgnoreBackup = true;
    std::atomic<int> step{0};
    std::atomic<bool> secondIn{false}, firstSawSecondOut{false};
    std::thread first([&] {
        f.OpenRW();
        step = 1;
        while (step.load() < 2) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        KeyRec r = R(1, 10);  // in front: every record moves
        f.SortinEnt(&r);
        firstSawSecondOut = !secondIn.load();
        f.Open();  // read-only: the writable open ends
        f.ClearDictionary(CurrentThreadId());
    });
    while (step.load() < 1) std::this_thread::yield();
    {
        // The caller's own hold stays through the open: waiting with it could never end.
        auto lock = f.GetSyncBarrier();
        try {
            f.OpenRW();
            ADD_FAILURE() << "a writer holding the file's lock got in beside another thread's writer";
        } catch (const EStammFileWriteRefused& e) {
            EXPECT_NE(std::string(e.what()).find("another thread"), std::string::npos) << e.what();
        }
    }
    step = 2;
    f.OpenRW();
    secondIn = true;
    first.join();
    EXPECT_TRUE(firstSawSecondOut.load()) << "the second writer got in while the first was open";
    EXPECT_EQ(f.GetSize(), 3);
    KeyRec r;
    f.ReadEnt(1, &r);
    EXPECT_EQ(r.key, 1);

    MappedFileOpenTiming.Timeout = std::chrono::milliseconds(300);
    KeyFile other(Dir());
    other.IgnoreBackup = true;
    EXPECT_FALSE(other.TryOpenRW());
    EXPECT_TRUE(other.IsOpen() && other.IsRO());
    try {
        other.OpenRW();
        ADD_FAILURE() << "a second open of the file got in for writing";
    } catch (const EStammFileWriteRefused& e) {
        EXPECT_NE(std::string(e.what()).find(Dir()), std::string::npos) << e.what();
    }
    f.Close();
    other.OpenRW();
    EXPECT_FALSE(other.IsRO());
    other.Close();
    MappedFileOpenTiming = saved;
    EXPECT_TRUE(reports.empty());
}

TEST_F(FcbBackEndTest, ObjectsBelongToThreadsUntilTheirDictionaryIsCleared) {
    MakeFile("KEYS.DAT", {1, 2, 3});
    KeyFile f(Dir());
    EXPECT_EQ(f.FcbBackEnd()->ObjectCount(), 1);
    std::thread([&] {
        KeyRec s = R(2);
        auto* p = static_cast<KeyRec*>(f.FindEnt(&s, false));
        EXPECT_TRUE(p && p->payload == 20);
        EXPECT_EQ(f.LastEnt(), 2);
        EXPECT_EQ(f.FcbBackEnd()->ObjectCount(), 2);
        f.ClearDictionary(CurrentThreadId());
    }).join();
    EXPECT_EQ(f.FcbBackEnd()->ObjectCount(), 1);
}

TEST_F(FcbBackEndTest, SwitchingTheBackEndUnderAnExistingFileIsFatal) {
    MakeFile("KEYS.DAT", {1});
    KeyFile f(Dir());
    EXPECT_EQ(f.LastEnt(), 0);
    test::ScopedBackEnd mapped(true);
    EXPECT_THROW(f.LastEnt(), TFatalException);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "tStammFile: UseZeroIndex() and UseMMF() must not be different.|");
}

}  // namespace
