// Deletes and sort-ins on a nearly full disk: a shift's change record takes smaller stretches
// where the disk has less room than one, so a delete is done with little room; where the disk
// cannot hold the record at all the change is refused before anything of it changed, with an
// error naming the room.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "masterdata/st_base.h"
#include "masterdata/st_base.sortcopy.h"
#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::KeyFile;
using test::KeyRec;

class NearlyFullDisk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
        dir = tmp / "small";
        fs::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    // Fills the disk until at most `left` bytes are free (0: until a write fails).
    void FillUpTo(int64_t left) {
        std::ofstream out(dir / "filler", std::ios::binary | std::ios::app);
        const std::string block(4096, 'x');
        while (Free() > left && out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    int64_t Free() { return static_cast<int64_t>(fs::space(dir).available); }
    std::string Read(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    test::ScopedBackEnd backEnd{GetParam()};
    test::TempDir tmp;
    fs::path dir;
    bool mounted = false;
};

QUOR_BOTH_BACK_ENDS(NearlyFullDisk);

// A 512-KB file, its first record deleted (everything behind it moves) or a record sorted in
// near its start, with 0, 128 and 240 KiB free: done, or refused naming the room with the file
// as it was; nothing left beside the file either way.
TEST_P(NearlyFullDisk, ADeleteOrSortInIsDoneOrRefusedBeforeAnythingChanged) {
    constexpr int32_t kRecords = 512 * 1024 / sizeof(KeyRec);
    std::vector<KeyRec> before;
    for (int32_t k = 1; k <= kRecords; ++k) before.push_back(test::R(k * 3, k));
    for (const bool insert : {false, true}) {
        std::vector<KeyRec> after = before;
        if (insert)
            after.insert(after.begin() + 1, test::R(4, 99));
        else
            after.erase(after.begin());
        for (const int64_t left : {int64_t{0}, int64_t{128} << 10, int64_t{240} << 10}) {
            SCOPED_TRACE(std::string(insert ? "sort-in" : "delete") + " with " + std::to_string(left >> 10) +
                         " KiB free");
            fs::remove(dir / "filler");
            fs::remove(dir / "KEYS.DAT");
            test::WriteKeyFile(dir.string() + "/", before);
            FillUpTo(left);
            std::string error;
            try {
                KeyFile f(dir.string() + "/");
                f.IgnoreBackup = true;
                f.OpenRW();
                if (insert) {
                    KeyRec r = test::R(4, 99);
                    f.SortinEnt(&r);
                } else {
                    f.DeleteEnt(1);
                }
                f.Close();
            } catch (const std::exception& e) {
                error = e.what();
            }
            const std::string now = Read("KEYS.DAT");
            auto bytes = [](const std::vector<KeyRec>& r) {
                return std::string(reinterpret_cast<const char*>(r.data()), r.size() * sizeof(KeyRec));
            };
            if (error.empty()) {
                EXPECT_EQ(now, bytes(after));
            } else {
                EXPECT_EQ(now, bytes(before)) << error;
                EXPECT_NE(error.find("KiB free"), std::string::npos) << error;
            }
            // A delete needs no room in the file: with room for a small record it is done.
            if ((!insert && left > 0) || (insert && left >= (128 << 10))) {
                EXPECT_EQ(error, "");
            }
            EXPECT_EQ(test::FilesBesides(dir), (std::set<std::string>{"KEYS.DAT", "filler"}));
        }
    }
}

// A delete whose record had to take small stretches, ended at any of them: the next open
// finishes it from the record.
TEST_P(NearlyFullDisk, ADeleteWithSmallStretchesEndedHalfWayIsFinished) {
    constexpr int32_t kRecords = 512 * 1024 / sizeof(KeyRec);
    std::vector<KeyRec> before;
    for (int32_t k = 1; k <= kRecords; ++k) before.push_back(test::R(k * 3, k));
    std::vector<KeyRec> after(before.begin() + 1, before.end());
    test::WriteKeyFile(dir.string() + "/", before);
    FillUpTo(16 << 10);
    const int rc = test::InChild([&] {
        int moved = 0;
        ShiftStepHook = [&](TShiftStep s, int64_t) {
            if (s == TShiftStep::Moving && ++moved == 20) _exit(test::kKilled);
        };
        KeyFile f(dir.string() + "/");
        f.IgnoreBackup = true;
        f.OpenRW();
        f.DeleteEnt(1);
        return 0;
    });
    ASSERT_EQ(rc, test::kKilled);
    EXPECT_EQ(test::Diff(test::ReadInNewProcess(dir.string() + "/"), after), "");
    EXPECT_EQ(test::FilesBesides(dir), (std::set<std::string>{"KEYS.DAT", "filler"}));
}

}  // namespace
