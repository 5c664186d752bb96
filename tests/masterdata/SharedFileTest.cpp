// Two processes on one record file: what one writes, the other reads, under either view policy.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "masterdata/MemoryMappedFile.h"
#include "StammFixtures.h"
#include "TwoProcesses.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

using test::KeyFile;
using test::KeyRec;
using test::R;
using test::ScopedViewPolicy;
using test::TwoProcesses;

using test::kViewPolicies;
using test::PolicyName;

std::string Rec(int v) {
    std::string r(100, '\0');
    std::snprintf(r.data(), r.size(), "%08d", v);
    return r;
}
int ValueOf(const void* p) { return std::atoi(static_cast<const char*>(p)); }

// With the byte-range lock mode a reader stays open beside the writer: the writer's changes of
// records in place show in the reader's open views at once, new records after its reopen.
// 30,000 records of 100 bytes span several moving views.
TEST(SharedFileTest, ReaderAndWriterProcessesSeeEachOthersRecords) {
    constexpr uint32_t kCount = 30000;
    for (auto policy : kViewPolicies) {
        SCOPED_TRACE(PolicyName(policy));
        ScopedViewPolicy scoped(policy);
        test::TempDir tmp;
        const std::string path = (tmp / "shared.dat").string();
        {
            TMappedFile w(path, false, 100);
            w.CreateFile();
            for (uint32_t i = 0; i < kCount; ++i) w.AppendRecordData(Rec(static_cast<int>(i)).data());
        }
        auto open = [&](bool readOnly) {
            auto f = std::make_unique<TMappedFile>(path, readOnly, 100);
            f->SetFileLockMode(tEnumFileLockMode::FileLock);
            f->Open();
            return f;
        };
        int childStatus = TwoProcesses().Run(
            [&](TwoProcesses& p) {
                if (!p.Wait()) return 1;
                auto r = open(true);
                if (r->ViewPolicy() != policy) return 2;
                if (ValueOf(r->GetRecordPageData(0)) != 0 || ValueOf(r->GetRecordPageData(kCount - 1)) != -1) return 3;
                if (!p.Step()) return 4;  // the parent changes records 0 and kCount - 1
                if (ValueOf(r->GetRecordPageData(0)) != 1000000 || ValueOf(r->GetRecordPageData(kCount - 1)) != -2)
                    return 5;
                if (!p.Step()) return 6;  // the parent appends and closes
                r->Close();
                r->Open();
                if (r->NumberOfRecords() != kCount + 1 || ValueOf(r->GetRecordPageData(kCount)) != 4711) return 7;
                r->Close();
                auto w = open(false);
                w->InsertRecordData(0, Rec(-5).data());
                w->DeleteRecordData(kCount / 2);
                w->Close();
                p.Done();
                return 0;
            },
            [&](TwoProcesses& p) {
                auto w = open(false);
                w->WriteRecordData(kCount - 1, Rec(-1).data());
                if (!p.Step()) return;  // the child reads
                w->WriteRecordData(0, Rec(1000000).data());
                w->WriteRecordData(kCount - 1, Rec(-2).data());
                if (!p.Step()) return;
                w->AppendRecordData(Rec(4711).data());
                w->Close();
                if (!p.Step()) return;  // the child inserts and deletes
                auto r = open(true);
                EXPECT_EQ(r->NumberOfRecords(), kCount + 1);
                EXPECT_EQ(ValueOf(r->GetRecordPageData(0)), -5);
                EXPECT_EQ(ValueOf(r->GetRecordPageData(1)), 1000000);
                EXPECT_EQ(ValueOf(r->GetRecordPageData(kCount / 2)), static_cast<int>(kCount / 2));
                EXPECT_EQ(ValueOf(r->GetRecordPageData(kCount)), 4711);
            });
        EXPECT_EQ(childStatus, 0);
    }
}

// A record file written by one process is found by the other, in turns: each sorts its records
// in, closes, and the other finds them; on both back ends.
TEST(SharedFileTest, ProcessesTakingTurnsFindEachOthersSortIns) {
    struct Variant {
        bool UseMMF;
        TMappedFileViewPolicy Policy;
        const char* Name;
    };
    // Each sort-in scans the file from its start: the cost grows with the square of the keys.
    constexpr int kKeys = 1000;
    const Variant variants[] = {{true, kViewPolicies[0], PolicyName(kViewPolicies[0])},
                                {true, kViewPolicies[1], PolicyName(kViewPolicies[1])},
                                {false, kViewPolicies[0], "record-file objects"}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.Name);
        ScopedViewPolicy scoped(v.Policy);
        test::ScopedBackEnd backEnd(v.UseMMF);
        test::TempDir tmp;
        const std::string dir = tmp.Path().string() + "/";
        {
            KeyFile f(dir);
            f.CreateFile();
        }
        auto sortIn = [&](KeyFile& f, int first) {
            f.OpenRW();
            for (int k = first; k < kKeys; k += 2) {
                KeyRec r = R(k, -k);
                f.SortinEnt(&r);
            }
            f.Close();
        };
        auto findAll = [&](KeyFile& f, int first) {
            f.Open();
            int found = 0;
            for (int k = first; k < kKeys; k += 2) {
                KeyRec s = R(k);
                auto* r = static_cast<KeyRec*>(f.FindEnt(&s, false));
                found += r && r->payload == -k;
            }
            f.Close();
            return found;
        };
        int childStatus = TwoProcesses().Run(
            [&](TwoProcesses& p) {
                KeyFile f(dir);
                f.IgnoreBackup = true;
                sortIn(f, 1);
                if (!p.Step()) return 1;  // the parent finds the odd keys and adds the even ones
                if (findAll(f, 0) != kKeys / 2 || findAll(f, 1) != kKeys / 2) return 2;
                if (!f.CheckSort(true)) return 3;
                p.Done();
                return 0;
            },
            [&](TwoProcesses& p) {
                KeyFile f(dir);
                f.IgnoreBackup = true;
                if (!p.Wait()) return;
                EXPECT_EQ(findAll(f, 1), kKeys / 2);
                sortIn(f, 0);
                EXPECT_EQ(f.GetSize(), kKeys);
                f.Close();
                p.Done();
            });
        EXPECT_EQ(childStatus, 0);
    }
}

}  // namespace
