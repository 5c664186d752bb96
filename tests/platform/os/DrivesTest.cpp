/*
 * Checks how mounts are classed and how a path finds its drive, and separately that a started
 * program receives its arguments unchanged.
 */
#include "platform/os/Drives.h"
#include "platform/os/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quor::os {
namespace {

TEST(Drives, MountTableClasses) {
    EXPECT_EQ(ClassifyMount("server:/export", "nfs4"), DriveClass::Remote);
    EXPECT_EQ(ClassifyMount("//srv/share", "cifs"), DriveClass::Remote);
    EXPECT_EQ(ClassifyMount("/dev/sr0", "iso9660"), DriveClass::CdRom);
    EXPECT_EQ(ClassifyMount("tmpfs", "tmpfs"), DriveClass::RamDisk);
    EXPECT_EQ(ClassifyMount("/dev/no-such-disk1", "ext4"), DriveClass::Fixed);
}

TEST(Drives, FileSystemNames) {
    EXPECT_EQ(FileSystemNameOfType(0x4d44), "FAT32");
    EXPECT_EQ(FileSystemNameOfType(0x5346544e), "NTFS");
    EXPECT_EQ(FileSystemNameOfType(0x12345), "");
}

TEST(Drives, ReplaceableListAndLongestRoot) {
    quor::test::TempDir t;
    std::filesystem::create_directories(t / "net/share");
    std::string root = t.Path().string();
    SetDriveListProvider([&] {
        return std::vector<TDrive>{{root, DriveClass::Fixed, "ext4"}, {root + "/net", DriveClass::Remote, "cifs"}};
    });
    EXPECT_EQ(GetDrives().size(), 2u);
    EXPECT_EQ(GetDriveTypeOfPath(root + "/net/share/x"), DriveClass::Remote);
    // "/network" starts with the text "/net" but is not below that folder, so the shorter root
    // answers. A plain prefix comparison would say Remote.
    EXPECT_EQ(GetDriveTypeOfPath(root + "/network"), DriveClass::Fixed);
    EXPECT_EQ(GetDriveTypeOfPath("/elsewhere"), DriveClass::None);
    // The provider refers to the local root, so it must be taken out before this test returns;
    // nullptr brings back the system's own list.
    SetDriveListProvider(nullptr);
    EXPECT_FALSE(GetDrives().empty());
    int64_t freeBytes = 0, total = 0;
    EXPECT_TRUE(GetDiskFreeSpace(root, freeBytes, total));
    EXPECT_GT(total, 0);
    EXPECT_FALSE(GetFileSystemName(root).empty());
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    TCapturedProcess p;
    // The shell takes "sh" as $0 and the last three as "$@". printf repeats its format for each,
    // so every argument ends in '|' and a split or expanded one would show.
    ASSERT_TRUE(StartCaptured("/bin/sh", {"-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "\"q\"", "$HOME"}, p));
    std::string out;
    char buf[64];
    for (long n; (n = ReadCaptured(p, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(FinishCaptured(p, 5000), 3u);
    EXPECT_EQ(out, "a b|\"q\"|$HOME|");
}

}  // namespace
}  // namespace quor::os
