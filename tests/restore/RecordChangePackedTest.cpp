// A record file whose change ended half way, packed by the backup and unpacked by the restore on
// another computer before anyone opened it there: the first open there settles it from its change
// record (which travels with it), and every record is there once, in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "masterdata/ForkedKeyFiles.h"
#include "masterdata/st_base.sortcopy.h"
#include "migration/TransferSetup.Tools.h"
#include "restore/RestoreTools.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::KeyFile;
using test::KeyRec;

TEST(RecordChangePacked, AChangeEndedHalfWayIsSettledAfterTheBackupAndTheRestore) {
    struct Case {
        const char* name;
        bool sort;
    };
    for (const Case c : {Case{"a sort", true}, Case{"a sort-in", false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const std::string inst = (tmp / "Inst").string(), stamm = inst + "/STAMM/";
        fs::create_directories(stamm);
        std::vector<KeyRec> before = test::Shuffled();
        if (!c.sort) std::sort(before.begin(), before.end(), [](const KeyRec& a, const KeyRec& b) { return a.key < b.key; });
        test::WriteKeyFile(stamm, before);
        ShiftStretchBytes = 1000;
        const int rc = test::InChild([&] {
            SortWriteStepHook = [](TSortWriteStep s, int64_t done) {
                if (s == TSortWriteStep::RecordBack && done >= 1500) _exit(test::kKilled);
            };
            int stretches = 0;
            ShiftStepHook = [&](TShiftStep s, int64_t) {
                if (s == TShiftStep::Moving && ++stretches == 5) _exit(test::kKilled);
            };
            KeyFile f(stamm);
            f.IgnoreBackup = true;
            if (c.sort) {
                f.Sort();
            } else {
                f.OpenRW();
                KeyRec r = test::R(3 * 100 + 1, 777);
                f.SortinEnt(&r);
            }
            return 0;
        });
        ShiftStretchBytes = 1 << 20;
        ASSERT_EQ(rc, test::kKilled);
        ASSERT_TRUE(fs::exists(stamm + ".KEYS.DAT.change"));

        const std::string zip = (tmp / "out.zip").string(), target = (tmp / "Restored").string();
        std::string error;
        ASSERT_TRUE(ZipInstallation(zip, inst, ListInstallationFiles(inst), error, nullptr)) << error;
        ASSERT_TRUE(UnzipWithProgress(zip, target, nullptr, true, &error)) << error;

        // A sort goes back to its old order; a sort-in that had moved records is finished.
        std::vector<KeyRec> settled = before;
        if (!c.sort) settled.insert(settled.begin() + 100, test::R(3 * 100 + 1, 777));
        EXPECT_EQ(test::Diff(test::ReadInNewProcess(target + "/STAMM/"), settled), "");
        EXPECT_EQ(test::FilesBesides(target + "/STAMM"), std::set<std::string>{"KEYS.DAT"});
    }
}

}  // namespace
}  // namespace quor
