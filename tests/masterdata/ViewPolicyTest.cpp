// How many views an instance maps under each view policy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "masterdata/MemoryMappedFile.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

// 30,000 records of 100 bytes span three moving views. With the whole-file view, random reads
// map nothing after the first access, and shifts and appends nothing after the growth past the
// capacity has mapped the grown mapping once. Moving views map again for nearly every jump.
TEST(ViewPolicyTest, WholeFileViewIsMappedOnceAndAgainOnlyAfterGrowth) {
    EXPECT_EQ(MappedFileDefaultViewPolicy, TMappedFileViewPolicy::WholeFile) << "a 64-bit build";
    test::TempDir tmp;
    const std::string path = (tmp / "v.dat").string();
    std::string rec(100, '\0');
    for (auto policy : {TMappedFileViewPolicy::WholeFile, TMappedFileViewPolicy::MovingViews}) {
        {
            TMappedFile w(path, false, 100);
            w.CreateFile();
            for (int i = 0; i < 30000; ++i) {
                std::snprintf(rec.data(), rec.size(), "%d", i);
                w.AppendRecordData(rec.data());
            }
        }
        TMappedFile f(path, false, 100);
        f.SetViewPolicy(policy);
        f.Open();
        std::mt19937 rnd(5);
        std::string back(100, '\0');
        for (int i = 0; i < 2000; ++i) {
            uint32_t no = rnd() % f.NumberOfRecords();
            f.ReadRecordData(no, back.data());
            ASSERT_EQ(std::atoi(back.data()), static_cast<int>(no));
        }
        const uint64_t afterReads = f.ViewsMapped();
        // The mapping opened at the file's size: the insert grows it by a 4 MiB step.
        f.InsertRecordData(0, rec.data());
        f.DeleteRecordData(1);
        for (int i = 0; i < 100; ++i) f.AppendRecordData(rec.data());
        f.ReadRecordData(29000, back.data());
        ASSERT_EQ(std::atoi(back.data()), 29000);
        if (policy == TMappedFileViewPolicy::WholeFile) {
            EXPECT_EQ(afterReads, 1u);
            EXPECT_EQ(f.ViewsMapped(), 2u);
        } else {
            EXPECT_GT(f.ViewsMapped(), 1000u);
        }
        f.Close();
    }
}

}  // namespace
