// The file-layer writers on a full disk: the previous file stays whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "files/FBasics.h"
#include "files/FCB.h"
#include "files/FakeNetClock.h"
#include "files/ZipFolderLists.h"
#include "platform/os/WinError.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::DiskFullAfter;
using test::TempDir;

// Differs from the source content in its first byte, so a target that was only partly replaced
// cannot pass for the old one.
const std::string kOld = "previous content";
// 30000 bytes, so the largest budget below, 29999, runs out one byte before a full copy is done.
const std::string kSource(30000, 's');

struct Writer {
    const char* name;
    std::function<bool(const TempDir&, const std::string& target)> write;
};

// Each entry reduces its writer to one bool, so the same steps can run on all three. The target
// already exists each time, which makes every call a replacement.
const Writer kWriters[] = {
    {"CopyFilePlain",
     [](const TempDir& d, const std::string& t) {
         uint32_t error = 0;
         std::string text;
         return CopyFilePlain((d / "src.dat").string(), t, error, text) && error == 0;
     }},
    {"FcbCopyTo",
     [](const TempDir& d, const std::string& t) {
         tObjectFCB o((d / "src.dat").string(), true, 100);
         return o.CopyTo(t);
     }},
    {"SelfPackedExe",
     [](const TempDir& d, const std::string& t) {
         return CreateSelfPackedExe((d / "src.dat").string(), (d / "src.dat").string(), t, "x", 1);
     }},
};

TEST(DurableWrites, FileWritersOnAFullDiskKeepThePreviousFile) {
    for (const auto& w : kWriters) {
        // These budgets fail at the first byte, partway through, and just before the end.
        for (int64_t budget : {0, 1000, 29999}) {
            SCOPED_TRACE(std::string(w.name) + " budget " + std::to_string(budget));
            TempDir d;
            d.Write("src.dat", kSource);
            const std::string target = d.Write("target.dat", kOld).string();
            {
                // The block limits the fault to this one call. The checks after it, and the second
                // write, need a working disk again.
                DiskFullAfter full(budget);
                EXPECT_FALSE(w.write(d, target));
            }
            EXPECT_EQ(d.Read("target.dat"), kOld);
            // A failed writer must also clear away its temporary file, or each failure would leave
            // more data on a disk that is already full.
            for (const auto& e : fs::directory_iterator(d.Path()))
                EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
            // The same call now succeeds, which shows that the lack of space caused the failure
            // above. Just the first 100 bytes are compared, because the self-packed target is
            // built from more than one input.
            EXPECT_TRUE(w.write(d, target));
            EXPECT_EQ(d.Read("target.dat").substr(0, 100), kSource.substr(0, 100));
        }
    }
}

// The rotation's copies retry a full disk as a network problem; the fake clock ends that at once.
class DurableRotation : public NetClockTest {};

TEST_F(DurableRotation, BackupRotationOnAFullDiskLosesNoGeneration) {
    TempDir d;
    const std::string f = d.Write("a.xml", "v3").string();
    d.Write("a.xml.bak", "v2");
    d.Write("a.xml.bk1", "v1");
    {
        // With no room at all, the rotation must fail before it replaces or removes any
        // generation.
        DiskFullAfter full(0);
        EXPECT_THROW(RotateBackupFiles(f), EFileTimeOutError);
    }
    EXPECT_EQ(d.Read("a.xml"), "v3");
    EXPECT_EQ(d.Read("a.xml.bak"), "v2");
    EXPECT_EQ(d.Read("a.xml.bk1"), "v1");
    EXPECT_FALSE(fs::exists(d / "a.xml.bk2"));
}

}  // namespace
}  // namespace quor
