/*
 * Checks a sorted record file from creation to upgrade: sort-in, find, delete and write against a
 * model, then backups, old layouts and the local copy. Tests of the fixture run once for each back
 * end, in a temporary folder of their own. Within a test, a new KeyFile on the same folder picks
 * up what an earlier object left on disk, so the scopes and resets that end an object are part of
 * the test. Record numbers are 1-based, whereas the vectors used for comparison are 0-based.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support/Sweep.h"
#include "base/Basics.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "masterdata/st_base.h"
#include "platform/os/Files.h"
#include "StammFixtures.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::KeyFile;
using test::KeyRec;
using test::R;

std::string GetPathLocTmpForTest() { return GetPathLocTmp(); }

class StammFileTest : public ::testing::TestWithParam<bool> {
protected:
    // Declared before tmp, so the back end is selected before the folder is made and is released
    // only after the folder is gone.
    test::ScopedBackEnd backEnd{GetParam()};
    std::string Dir() const { return tmp.Path().string() + "/"; }
    // Reads the whole file in record order; record i lands at index i - 1. The size is asked once,
    // so the file must not change during the call.
    std::vector<KeyRec> All(KeyFile& f) {
        std::vector<KeyRec> r(f.GetSize());
        for (int32_t i = 1; i <= static_cast<int32_t>(r.size()); ++i) f.ReadEnt(i, &r[i - 1]);
        return r;
    }
    test::TempDir tmp;
};

QUOR_BOTH_BACK_ENDS(StammFileTest);

// Random sort-ins, deletes, writes and finds against a sorted vector, under either view policy.
TEST_P(StammFileTest, ModelBasedRandomOperations) {
    for (auto policy : test::kViewPolicies) {
        SCOPED_TRACE(test::PolicyName(policy));
        // Both policies work on the same KEYS.DAT. CreateFile below empties what the previous
        // round left, which the size check after the first step confirms.
        test::ScopedViewPolicy scoped(policy);
        // The fixed seed gives each policy and back end the same sequence of operations, so a
        // failing step number can be reproduced.
        std::mt19937 rnd(12345);
        std::vector<KeyRec> model;
        auto f = std::make_unique<KeyFile>(Dir());
        f->CreateFile();
        f->SearchFirst = true;
        auto check = [&](int step) {
            ASSERT_EQ(f->GetSize(), static_cast<int32_t>(model.size())) << step;
            // The length on disk must match after each step too, so no spare capacity may remain
            // visible behind the last record.
            ASSERT_EQ(fs::file_size(tmp / "KEYS.DAT"), model.size() * sizeof(KeyRec)) << step;
            auto all = All(*f);
            for (std::size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(all[i].key, model[i].key) << step << " at " << i;
                ASSERT_EQ(all[i].payload, model[i].payload) << step << " at " << i;
            }
        };
        // A sampled run by default; the reopen comes three times in either.
        const int steps = test::SweepCount(3000, 900);
        for (int step = 0; step < steps; ++step) {
            // Of ten values, five sort in, two delete, one writes and two find, so the file grows
            // on average and the 400 possible keys soon repeat. An empty model forces a sort-in,
            // since the modulo by its size below would divide by zero.
            int op = static_cast<int>(rnd() % 10);
            if (op < 5 || model.empty()) {
                KeyRec r = R(static_cast<int32_t>(rnd() % 400), step);
                // upper_bound gives the place behind equal keys, as SortinEnt must. With keys 3,
                // 5, 5 a further 5 goes to index 3, which is record 4.
                auto at = std::upper_bound(model.begin(), model.end(), r, [](auto& a, auto& b) { return a.key < b.key; });
                int32_t expected = static_cast<int32_t>(at - model.begin()) + 1;
                model.insert(at, r);
                ASSERT_EQ(f->SortinEnt(&r), expected) << step;
            } else if (op < 7) {
                int32_t at = static_cast<int32_t>(rnd() % model.size());
                f->DeleteEnt(at + 1);
                model.erase(model.begin() + at);
            } else if (op < 8) {
                int32_t at = static_cast<int32_t>(rnd() % model.size());
                // Sort-ins store the step itself, so a negative payload marks a rewritten record.
                // The key stays the same and with it the sort order.
                model[at].payload = -step;
                KeyRec r = model[at];
                f->WriteEnt(at + 1, &r);
            } else {
                KeyRec s = R(static_cast<int32_t>(rnd() % 400));
                // lower_bound gives the first of equal keys, the one FindEnt has to return while
                // SearchFirst is set.
                auto lb = std::lower_bound(model.begin(), model.end(), s, [](auto& a, auto& b) { return a.key < b.key; });
                auto* found = static_cast<KeyRec*>(f->FindEnt(&s, false));
                if (lb == model.end() || lb->key != s.key) {
                    ASSERT_EQ(found, nullptr) << step;
                } else {
                    ASSERT_NE(found, nullptr) << step;
                    ASSERT_EQ(found->payload, lb->payload) << step;  // the first of equal keys
                    ASSERT_EQ(f->LastEnt(), static_cast<int32_t>(lb - model.begin()) + 1);
                    // FindEnt has already delivered the first match. FindNextEnt continues from
                    // there and must end after the last record with the same key.
                    int32_t n = 1;
                    while (f->FindNextEnt()) ++n;
                    ASSERT_EQ(n, std::count_if(model.begin(), model.end(), [&](auto& r) { return r.key == s.key; }));
                }
            }
            check(step);
            // With 900 steps this holds at steps 299, 599 and 899. The old object is destroyed
            // before the new one is made, so the check that follows sees only what reached the
            // disk.
            if (step % (steps / 3) == steps / 3 - 1) {
                f.reset();
                f = std::make_unique<KeyFile>(Dir());
                // The setting belongs to the object and not to the file, so it has to be made
                // again after each reopen.
                f->SearchFirst = true;
                check(step);
                // The check has opened the file for reading only; the next operations change it
                // again.
                f->OpenRW();
            }
        }
        EXPECT_TRUE(f->CheckSort(false));
    }
}

TEST_P(StammFileTest, SortinPlacesEqualKeysBehindAndSortOfTinyFilesDoesNothing) {
    KeyFile f(Dir());
    f.CreateFile();
    KeyRec a = R(5, 1), b = R(5, 2), c = R(3);
    EXPECT_EQ(f.SortinEnt(&a), 1);
    EXPECT_EQ(f.SortinEnt(&b), 2);
    EXPECT_EQ(f.SortinEnt(&c), 1);
    // With true, equal keys count as an error, and key 5 occurs twice; with false, only the order
    // matters.
    EXPECT_FALSE(f.CheckSort(true));
    EXPECT_TRUE(f.CheckSort(false));
    KeyRec s = R(5);
    auto block = f.FindBlock(&s, false);
    ASSERT_EQ(block->Count(), 2);
    EXPECT_EQ(reinterpret_cast<KeyRec*>(block->Item(0))->payload, 1);
    EXPECT_EQ(reinterpret_cast<KeyRec*>(block->Item(1))->payload, 2);
    s = R(4);
    // A key that is not there gives an empty block, not a null pointer, so Count can be called
    // without a test.
    EXPECT_EQ(f.FindBlock(&s, false)->Count(), 0);
    f.Close();

    // 0 or 1 records: no open for writing, no backup.
    fs::remove(tmp / "KEYS.DAT");
    KeyFile g(Dir());
    g.CreateFile();
    // Adding to a newly created file makes no backup, so a KEYS.$0 found at the end could only
    // come from Sort.
    g.AddEnt(&a);
    g.Close();
    KeyFile h(Dir());
    h.Sort();
    EXPECT_TRUE(h.IsRO());
    EXPECT_FALSE(fs::exists(tmp / "KEYS.$0"));
}

TEST_P(StammFileTest, SortFileSortsAndWriteNeedsAWritableOpen) {
    KeyFile f(Dir());
    f.CreateFile();
    for (int k : {9, 3, 7, 1}) {
        KeyRec r = R(k);
        f.AddEnt(&r);
    }
    f.Sort();
    auto all = All(f);
    EXPECT_EQ((std::vector<int>{all[0].key, all[1].key, all[2].key, all[3].key}), (std::vector<int>{1, 3, 7, 9}));
    // Sort opens the file for writing by itself and goes back to reading afterwards, which is why
    // the write below must fail.
    EXPECT_TRUE(f.IsRO());
    KeyRec r = R(2);
    EXPECT_THROW(f.WriteEnt(1, &r), Exception);  // mapped view or reported write
    f.Close();
    EXPECT_EQ(f.GetSize(), 4);  // reopens read-only
    EXPECT_TRUE(f.IsRO());
}

TEST_P(StammFileTest, InvalidRecordNumbersAreReported) {
    KeyFile f(Dir());
    f.CreateFile();
    KeyRec r = R(1);
    f.AddEnt(&r);
    // With one record the valid range is 1 to 1; these are the neighbours on both sides and a
    // negative number.
    for (int32_t bad : {0, 2, -1}) {
        EXPECT_THROW(f.DeleteEnt(bad), Exception) << bad;
        EXPECT_THROW(f.ReadEnt(bad, &r), Exception) << bad;
        EXPECT_THROW(f.WriteEnt(bad, &r), Exception) << bad;
    }
    EXPECT_EQ(f.GetSize(), 1);
}

TEST_P(StammFileTest, EachSearchStateBelongsToItsThread) {
    KeyFile f(Dir());
    f.CreateFile();
    for (int k = 1; k <= 500; ++k) {
        KeyRec r = R(k, k * 10);
        f.AddEnt(&r);
    }
    // The writer lets go of the file first; each thread's own search then opens it again.
    f.Close();
    std::atomic<int> wrong{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The modulo keeps the key within 1 to 500, so each search must succeed. Thread 1
                // at i = 2 looks for 1 + 27 = 28 and expects payload 280.
                KeyRec s = R(1 + (i * 7 + t * 13) % 500);
                auto* p = static_cast<KeyRec*>(f.FindEnt(&s, false));
                if (!p || p->payload != s.key * 10) ++wrong;
            }
            // Drops this thread's state in the shared object. It runs on the thread itself,
            // because the id passed is that of the caller.
            f.ClearDictionary(CurrentThreadId());
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_P(StammFileTest, BackupsRotateBetweenTwoSlots) {
    {
        KeyFile f(Dir());
        f.CreateFile();  // new file: nothing to save
        KeyRec r = R(1);
        f.AddEnt(&r);
    }
    EXPECT_FALSE(fs::exists(tmp / "KEYS.$0"));
    auto openRW = [&](int payload) {
        KeyFile f(Dir());
        f.OpenRW();
        f.OpenRW();  // one backup per object
        KeyRec r = R(1, payload);
        f.WriteEnt(1, &r);
    };
    // Reads the first record directly from the disk, without a KeyFile that would open or upgrade
    // anything.
    auto payloadIn = [&](const char* n) {
        KeyRec r;
        std::ifstream(tmp / n, std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
        return r.payload;
    };
    // Each backup holds the state before its write: slot 0 gets payload 0 while the file goes to
    // 10, and then slot 1 gets 10 while the file goes to 20.
    openRW(10);
    EXPECT_EQ(payloadIn("KEYS.$0"), 0);
    EXPECT_FALSE(fs::exists(tmp / "KEYS.$1"));
    openRW(20);
    EXPECT_EQ(payloadIn("KEYS.$1"), 10);
    // Make slot 1 the older one, so the third backup overwrites it.
    os::SetFileModified((tmp / "KEYS.$0").string(), time(nullptr) - 100);
    os::SetFileModified((tmp / "KEYS.$1").string(), time(nullptr) - 1000);
    openRW(30);
    EXPECT_EQ(payloadIn("KEYS.$0"), 0);
    EXPECT_EQ(payloadIn("KEYS.$1"), 20);
    // Equal times: slot 0.
    os::SetFileModified((tmp / "KEYS.$0").string(), time(nullptr) - 100);
    os::SetFileModified((tmp / "KEYS.$1").string(), time(nullptr) - 100);
    openRW(40);
    EXPECT_EQ(payloadIn("KEYS.$0"), 30);

    KeyFile g(Dir());
    g.IgnoreBackup = true;
    // Slot 0 is cleared so that its absence after OpenRW shows that no backup was put there.
    fs::remove(tmp / "KEYS.$0");
    g.OpenRW();
    EXPECT_FALSE(fs::exists(tmp / "KEYS.$0"));
}

TEST_P(StammFileTest, FailedBackupStopsTheWrite) {
    {
        KeyFile f(Dir());
        f.CreateFile();
        KeyRec r = R(1, 1);
        f.AddEnt(&r);
    }
    // Both slots are folders, so no copy can be made.
    fs::create_directory(tmp / "KEYS.$0");
    fs::create_directory(tmp / "KEYS.$1");
    std::vector<std::string> reports;
    auto old = SetFatalErrorHandler([&](const std::string& m, const std::string&, const std::exception*) {
        reports.push_back(m);  // returns instead of raising
    });
    KeyFile f(Dir());
    // The handler returns, so OpenRW may not rely on it to stop the call and has to refuse with
    // its own exception.
    EXPECT_THROW(f.OpenRW(), EStammFileWriteRefused);
    // The handler is global and refers to the local reports, so it is put back before an assertion
    // can leave the test.
    SetFatalErrorHandler(old);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "BackupStammFile");
    EXPECT_FALSE(f.Saved);
    EXPECT_TRUE(!f.IsOpen() || f.IsRO());
}

// Knows two earlier layouts, with records of 4 and 8 bytes, entered from the oldest to the newest.
// The current layout comes on top of them, which makes the schema revision 3.
class OldFormatFile : public KeyFile {
public:
    explicit OldFormatFile(const std::string& path) : KeyFile(path, "NEW.DAT") {
        AddOldFormat("OLD1.DAT", 4, "tOld1");
        AddOldFormat("OLD2.DAT", 8, "tOld2");
    }
};

TEST_P(StammFileTest, UpgradeStartsFromTheNewestOldFileAndNeverOverwrites) {
    auto write = [&](const char* n, std::vector<int32_t> ints) {
        std::ofstream(tmp / n, std::ios::binary).write(reinterpret_cast<const char*>(ints.data()), ints.size() * 4);
    };
    write("OLD1.DAT", {7});
    // Two 8-byte records, (3, 30) and (1, 10). The upgrade has to sort them, so record 1 becomes
    // key 1 with payload 10, and the field the old layout lacks is zero. Key 7 from the older file
    // must not appear.
    write("OLD2.DAT", {3, 30, 1, 10});
    {
        OldFormatFile f(Dir());
        EXPECT_EQ(f.GetSize(), 2);
        KeyRec r;
        f.ReadEnt(1, &r);
        EXPECT_EQ(r.key, 1);
        EXPECT_EQ(r.payload, 10);
        EXPECT_EQ(r.pad, 0);
        EXPECT_TRUE(f.HasConverted("old2"));
        EXPECT_FALSE(f.HasConverted("old1"));
    }
    EXPECT_TRUE(fs::exists(tmp / "OLD1.DAT"));
    // The converted source is kept under a name with its layout appended; the older file, which
    // was not used, keeps its name.
    EXPECT_TRUE(fs::exists(tmp / "OLD2.DAT.tOld2"));
    OldFormatFile f(Dir());
    // NEW.DAT exists since the first block, so the conversion must answer false and leave it
    // alone.
    EXPECT_FALSE(f.DoConvertFormat(f.OldFormatList()->at(0), f.GetCurrentFormat(), nullptr, false));
    std::vector<std::string> ext;
    f.FillOldFormatExtensionsIntoList(ext);
    EXPECT_EQ(ext, (std::vector<std::string>{".tOld1", ".tOld2"}));
    EXPECT_EQ(f.GetSchemaRevision(), 3);
    // The index is 1-based among the old layouts, with 0 for the current file and -1 for an
    // unknown name.
    EXPECT_EQ(f.GetOldFormatIndex("OLD2.DAT"), 2);
    EXPECT_EQ(f.GetOldFormatIndex("NEW.DAT"), 0);
    EXPECT_EQ(f.GetOldFormatIndex("x"), -1);
    // One record of the 4-byte layout with key 1; the upgrade enlarges the vector in place to the
    // current record size.
    std::vector<uint8_t> rec{1, 0, 0, 0};
    EXPECT_TRUE(f.UpgradeRecord("OLD1.DAT", rec));
    EXPECT_EQ(rec.size(), sizeof(KeyRec));
    EXPECT_TRUE(f.AmbiguousStammformatFound(nullptr));
}

TEST_P(StammFileTest, FailedConversionRemovesTheTargetAndRestoresTheSuspension) {
    class Failing : public OldFormatFile {
    public:
        using OldFormatFile::OldFormatFile;
        void ConvertAltNeu(const tStOldFormat&, const tStOldFormat&, const void*, void*, void*&, int32_t) override {
            throw Exception("boom");
        }
    };
    std::ofstream(tmp / "OLD2.DAT", std::ios::binary) << std::string(8, '\1');
    Failing f(Dir());
    EXPECT_THROW(f.Open(), Exception);
    // The suspension is global, so a conversion that ends by an exception must undo it as well, or
    // it would stay on for later files.
    EXPECT_FALSE(VCSSuspended);
    // A target left behind would pass for a finished file at the next open. With it gone and the
    // old file still under its name, the conversion can start again.
    EXPECT_FALSE(fs::exists(tmp / "NEW.DAT"));
    EXPECT_TRUE(fs::exists(tmp / "OLD2.DAT"));
}

TEST_P(StammFileTest, LocalCopyIsUsedWhileItMatchesAndWritesGoToTheNetworkFile) {
    // Has to stand before the local folder is asked for, so that the copies are made below the
    // temporary folder.
    test::ScopedDataHome home((tmp / "xdg").string());
    fs::create_directories(tmp / "net");
    const std::string loc = AddBackslash(GetPathLocTmpForTest());
    fs::create_directories(loc);
    std::string net = (tmp / "net").string();
    {
        KeyFile f(net);
        f.CreateFile();
        KeyRec r = R(1, 1);
        f.AddEnt(&r);
    }
    std::ofstream(loc + "KEYS.QCZ") << "stale";  // no archive on the network: removed
    KeyFile f(net);
    EXPECT_TRUE(f.SetLocal());
    EXPECT_TRUE(f.IsLocal);
    EXPECT_EQ(f.GetFileName(), loc + "KEYS.DAT");
    EXPECT_FALSE(fs::exists(loc + "KEYS.QCZ"));
    EXPECT_EQ(f.GetSize(), 1);
    EXPECT_TRUE(f.SetLocal());  // still matching: stays
    f.OpenRW();                  // writes go to the network file
    EXPECT_FALSE(f.IsLocal);
    EXPECT_EQ(f.GetFileName(), net + "/KEYS.DAT");
    KeyRec r = R(2, 2);
    f.AddEnt(&r);
    f.Close();
    // The network file now holds two records and the local copy one, so the sizes differ and a new
    // copy is needed.
    EXPECT_TRUE(f.SetLocal());  // changed size: copied again
    EXPECT_EQ(f.GetSize(), 2);
    f.Close();
    fs::remove(tmp / "net" / "KEYS.DAT");
    // A local copy still exists, but without the network file it may not be used, and the name
    // goes back to the network folder.
    EXPECT_FALSE(f.SetLocal());
    EXPECT_EQ(f.GetFileName(), net + "/KEYS.DAT");
}

}  // namespace
