/*
 * Exercises the helpers for path and size text, file and folder work, locks, drives, backup
 * rotation and child processes. The file tests build a small tree in a temporary folder, call a
 * helper, and then look at the disk or at the returned values and error codes. Some state is
 * shared by the whole process: the last error, which has to be read straight after the call under
 * test, and the drive list with its cached classes, which has to be put back before the test ends.
 * Tests that expect a TFatalException first switch on the fatal exception mode.
 */
#include "files/FBasics.h"
#include "base/Basics.h"
#include "files/FakeNetClock.h"
#include "platform/os/Drives.h"
#include "platform/os/WinError.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

#include <charconv>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace quor {
namespace {

namespace fs = std::filesystem;
using quor::test::TempDir;
using ::testing::ElementsAre;

TEST(FBasicsPaths, JoinAndSplit) {
    // Exactly one slash joins the parts, and doubled slashes inside the name shrink to one. The
    // leading "//" of a share is kept, since the path would otherwise name a local folder. An
    // empty folder adds no slash, which would turn a relative name into an absolute one.
    struct {
        const char *dir, *name, *want;
    } joins[] = {
        {"/data/", "/x.dat", "/data/x.dat"},
        {"/data", "x.dat", "/data/x.dat"},
        {"//srv/share", "a", "//srv/share/a"},
        {"", "x.dat", "x.dat"},
        {"/data", "sub//x.dat", "/data/sub/x.dat"},
        {"inst", "objekte\\EXOBJ.DAT", "inst/objekte/EXOBJ.DAT"},
    };
    for (auto& c : joins) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;

    // An empty path becomes the current folder "./" and not "/", which would be the root. A bare
    // drive and a wildcard pattern are returned unchanged.
    EXPECT_EQ(AddBackslash(""), "./");
    EXPECT_EQ(AddBackslash("C:"), "C:");
    EXPECT_EQ(AddBackslash("*.txt"), "*.txt");
    EXPECT_EQ(AddBackslash("/a/"), "/a/");
    EXPECT_EQ(AddBackslash("/a"), "/a/");
    EXPECT_EQ(RemoveBackslash("/a/"), "/a");
    // The root keeps its slash, because removing it would leave an empty path.
    EXPECT_EQ(RemoveBackslash("/"), "/");
    EXPECT_EQ(GetParentPath("/a/b"), "/a");
    EXPECT_EQ(GetParentPath("/a"), "/");
    // Backslashes are accepted and come back as slashes. The parent of a top-level entry keeps the
    // slash, both for "/" and for a drive.
    EXPECT_EQ(GetParentPath("C:\\a"), "C:/");
    EXPECT_EQ(GetLastPathPart("/a/b.dat"), "b.dat");
    EXPECT_EQ(ExtractDirPart("/a/b.dat"), "/a/");
    // Just the last extension is cut off, so "b.tar.gz" gives "b.tar".
    EXPECT_EQ(ExtractNamePart("/a/b.tar.gz"), "b.tar");
    // Case and a trailing slash do not matter. An empty prefix matches nothing, although as plain
    // text it would be the beginning of every path.
    EXPECT_TRUE(IsPathPrefix("/Inst/", "/inst/objekte"));
    EXPECT_FALSE(IsPathPrefix("", "/inst"));
    // Milliseconds have at least two digits, so the stamp has 16 or 17.
    EXPECT_GE(NowStampText().size(), 16u);
    EXPECT_LE(NowStampText().size(), 17u);
}

TEST(FBasicsPaths, FormatFileSizeText) {
    struct {
        int64_t size;
        // Two decimals, rounded to the nearest, with trailing zeros dropped: 2047 / 1024 is 1.999
        // and reads "2 KB". Sizes below 1024, negative ones included, stay in bytes. The EB row is
        // 2^60 + 2^58, which is 1.25 units and close to the top of the 64-bit range.
        const char* want;
    } cases[] = {{0, "0 bytes"},   {1023, "1023 bytes"}, {1024, "1 KB"},       {1536, "1.5 KB"},
                 {-5, "-5 bytes"}, {1048576, "1 MB"},    {2047, "2 KB"},       {int64_t(3) << 30, "3 GB"},
                 {(int64_t(1) << 60) + (int64_t(1) << 58), "1.25 EB"}};
    for (auto& c : cases) EXPECT_EQ(FormatFileSizeText(c.size), c.want) << c.size;
}

// A room figure never reads lower than the size: the decimals round up, and the text read back
// (as a user frees it) is at least the size and less than one hundredth of its unit above it.
TEST(FBasicsPaths, FormatFileSizeTextUpNeverReadsLow) {
    struct {
        int64_t size;
        // The unit is chosen before rounding, so 1048575 bytes, 1023.999 KB, reads "1024 KB" and
        // not "1 MB". One byte over a unit already adds a hundredth: 1025 / 1024 is 1.00098 and
        // reads "1.01 KB". Likewise 55377920 bytes are exactly 52.8125 MB and read "52.82 MB".
        const char* want;
    } cases[] = {{0, "0 bytes"},          {1023, "1023 bytes"},   {1024, "1 KB"},          {1025, "1.01 KB"},
                 {1536, "1.5 KB"},        {1048575, "1024 KB"},   {1048576, "1 MB"},       {1048577, "1.01 MB"},
                 {55377920, "52.82 MB"},  {(int64_t(3) << 30) + 1, "3.01 GB"},
                 {(int64_t(1) << 30) + (int64_t(5) << 20), "1.01 GB"}};
    for (auto& c : cases) EXPECT_EQ(FormatFileSizeTextUp(c.size), c.want) << c.size;
    // Growing by half plus 4097 gives uneven sizes in every unit up to GB: 1000, 5597, 12492 and
    // so on.
    for (int64_t size = 1000; size < (int64_t(40) << 30); size = size * 3 / 2 + 4097) {
        const std::string text = FormatFileSizeTextUp(size);
        double value = 0;
        // Parsing stops at the space before the unit, so the text needs no splitting first.
        std::from_chars(text.data(), text.data() + text.size(), value);
        const std::string unit = text.substr(text.find(' ') + 1);
        // Bytes get shift 0. TB needs no branch, because the loop ends below 40 GB.
        const int shift = unit == "KB" ? 10 : unit == "MB" ? 20 : unit == "GB" ? 30 : 0;
        const long double read = static_cast<long double>(value) * (int64_t(1) << shift);
        // The half byte allows for decimals such as 1.01 that a double cannot hold exactly.
        EXPECT_GE(read + 0.5L, static_cast<long double>(size)) << text;
        // The upper bound catches a text that is rounded up by more than one step. For KB a step
        // is 10.24 bytes, and the extra 1 covers inexact arithmetic.
        EXPECT_LT(read, static_cast<long double>(size) + (int64_t(1) << shift) / 100.0L + 1) << text;
    }
}

TEST(FBasicsFiles, PresenceTestsIgnoreCase) {
    TempDir t;
    t.Write("KONSTANT/PROGRAMM.DAT", "x");
    fs::create_directories(t / "Empty");
    std::string root = t.Path().string();
    EXPECT_TRUE(FilePresent(root + "/konstant/programm.dat"));
    // A wildcard in the last part counts as present when some file matches it, again without
    // regard to case.
    EXPECT_TRUE(FilePresent(root + "/konstant/*.dat"));
    // A folder does not count as a file, and further down a file does not count as a folder.
    EXPECT_FALSE(FilePresent(root + "/konstant"));
    EXPECT_FALSE(FilePresent(""));
    EXPECT_TRUE(DirPresent(root + "/empty"));
    EXPECT_TRUE(DirPresent(root + "/Konstant/"));
    EXPECT_FALSE(DirPresent(root + "/konstant/programm.dat"));
    uint32_t err = 0;
    // The reason comes back through the reference parameter, so a caller can tell a missing path
    // from other failures.
    EXPECT_FALSE(DirPresentCode(root + "/none", err));
    EXPECT_EQ(err, os::ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(DirPresent("/"));
    EXPECT_TRUE(DirExistsAttr(root + "/EMPTY"));
}

TEST(FBasicsFiles, ListingsWithExtensionsMasksAndOrder) {
    TempDir t;
    t.Write("a.xml", "1");
    t.Write("b.xml2", "22");
    t.Write("C.DAT", "333");
    t.Write("sub/d.XML", "4444");
    t.Write("sub/deeper/e.txt", "55555");
    std::string root = t.Path().string();
    // Extensions are compared whole and without regard to case: ".XML" finds a.xml but not b.xml2.
    EXPECT_THAT(GetFileList(root, ".XML", "*.*", false, false), ElementsAre("a.xml"));
    // Several extensions are separated by semicolons. The last flag includes subfolders, whose
    // files follow those of the folder itself. Names sort without regard to case, otherwise C.DAT
    // would come before a.xml.
    EXPECT_THAT(GetFileList(root, ".xml;.dat", "*.*", false, true), ElementsAre("a.xml", "C.DAT", "d.XML"));
    // An empty extension list lets every file through, and the first flag puts the full path
    // before each name.
    EXPECT_THAT(GetFileList(root, "", "*.*", true, true),
                ElementsAre(root + "/a.xml", root + "/b.xml2", root + "/C.DAT", root + "/sub/d.XML",
                            root + "/sub/deeper/e.txt"));
    std::vector<std::string> dirs;
    GetSubDirList(dirs, root, true, false);
    EXPECT_THAT(dirs, ElementsAre("sub", "deeper"));
    // Each file is as long as its digit says, so the sum 1+2+3+4+5 shows that both subfolder
    // levels were counted.
    EXPECT_EQ(GetDirSize(root, "*.*"), 15);
    // The filter receives bare names. Leaving out C.DAT takes off its 3 bytes.
    EXPECT_EQ(GetDirSize(root, "*.*", [](const std::string& n) { return n != "C.DAT"; }), 12);
}

TEST(FBasicsFiles, KillWholeDirSubDeletesTheTreeButNotThroughLinks) {
    TempDir t;
    t.Write("victim/a/b.dat", "x");
    t.Write("victim/.hidden", "x");
    t.Write("outside/keep.dat", "keep");
    // The link leads out of the tree that is to be deleted. Deletion has to remove the link
    // itself; following it would destroy keep.dat.
    fs::create_directory_symlink(t / "outside", t / "victim/a/link");
    std::string err;
    // The folder is named in the wrong case on purpose, since deletion resolves names like the
    // other helpers do.
    KillWholeDirSub((t / "VICTIM").string(), err);
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(t / "victim"));
    EXPECT_EQ(t.Read("outside/keep.dat"), "keep");

    t.Write("victim2/x/y.dat", "y");
    // Unlike KillWholeDirSub, this empties the folder and leaves the folder itself in place.
    KillDirContents((t / "victim2").string(), err);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fs::exists(t / "victim2"));
    EXPECT_TRUE(fs::is_empty(t / "victim2"));
}

// The paths below are real folders of the machine that runs the test. The refusal therefore has to
// come before anything is deleted: a change that drops the check would delete them for real.
TEST(FBasicsFiles, KillWholeDirSubRefusesDangerousPaths) {
    TempDir t;
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    // Up from the test's folder to the root, however deep the temporary folder lies.
    std::string up = t.Path().string();
    // One "/.." is added for each part, so "/tmp/x" becomes "/tmp/x/../..", which is the root. A
    // check that compares the text alone would miss it. Empty parts add nothing, as they are no
    // folder level.
    for (const auto& part : t.Path().relative_path()) up += part.empty() ? "" : "/..";
    for (std::string p : {std::string(""), std::string("  "), std::string("/"), std::string("/tmp"),
                          std::string("/usr/.."), home, home + "/", up}) {
        std::string err;
        try {
            KillWholeDirSub(p, err);
            // Reached only if no exception came, so a path that is let through is reported by
            // name.
            ADD_FAILURE() << "not refused: " << p;
        } catch (const EArgumentException& e) {
            // The message quotes the path exactly as it was passed, blanks and trailing slash
            // included, and not in its resolved form.
            EXPECT_EQ(e.Message(), "KillWholeDirSub s=\"" + p + "\" not allowed.");
        }
        EXPECT_THROW(KillDirContents(p, err), EArgumentException) << p;
    }
}

TEST(FBasicsFiles, KillWholeDirSubStopsAtAReadOnlyFile) {
    TempDir t;
    std::string f = t.Write("v/ro.dat", "x").string();
    SetFileReadOnly(f, true);
    std::string err;
    KillWholeDirSub((t / "v").string(), err);
    // Deletion stops at the file it cannot remove and reports its path with the error code in
    // brackets. Code 5 is access denied.
    EXPECT_EQ(err, (t / "v").string() + "/ro.dat (5)");
    SetFileReadOnly(f, false);
}

TEST(FBasicsFiles, CreateRenameEraseAndForce) {
    TempDir t;
    fs::create_directories(t / "OBJEKTE");
    // The existing folder OBJEKTE is found despite the lower-case path; no second folder "objekte"
    // may appear beside it.
    EXPECT_TRUE(CreateEmptyFile((t / "objekte/OBJ.DAT").string()));
    EXPECT_TRUE(fs::exists(t / "OBJEKTE/OBJ.DAT"));
    EXPECT_EQ(fs::file_size(t / "OBJEKTE/OBJ.DAT"), 0u);
    EXPECT_TRUE(ForceDirPath((t / "a/b/c").string()));
    EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
    // CreateDirPlain treats an existing folder as a failure, whereas ForceDirPath accepts one.
    EXPECT_FALSE(CreateDirPlain((t / "a").string()));
    uint32_t err = 0;
    EXPECT_TRUE(RenameFilePlainCode((t / "objekte/obj.dat").string(), (t / "a/x.dat").string(), err, false));
    t.Write("y.dat", "y");
    // An existing target is not overwritten, and the error code gives the reason.
    EXPECT_FALSE(RenameFilePlainCode((t / "y.dat").string(), (t / "a/x.dat").string(), err, false));
    EXPECT_EQ(err, os::ERROR_ALREADY_EXISTS);
    int32_t io = 0;
    EXPECT_FALSE(EraseFilePlainCode((t / "none").string(), io));
    // 2 is the system's code for a file that was not found.
    EXPECT_EQ(io, 2);
    // The first call creates the file, the second adds to its end. Each one ends its line with a
    // line feed.
    AppendLineToFile((t / "log.txt").string(), "one");
    AppendLineToFile((t / "log.txt").string(), "two");
    EXPECT_EQ(t.Read("log.txt"), "one\ntwo\n");
}

using test::AsNobody;

// Existing folders are taken as they are without being listed: one that may be passed but not
// listed, and one whose name holds wildcard characters beside a name they would match.
TEST(FBasicsFiles, ForceDirPathTakesExistingFoldersWithoutListingThem) {
    TempDir t;
    const fs::path root = t.Path();
    fs::create_directories(root / "pass/home");
    fs::create_directories(root / "pass/closed");
    // Changing the owner needs root rights, so the test stops here without them. The folders then
    // differ for the user nobody (65534): "pass" has mode 0711 and can be entered but not listed,
    // "home" belongs to nobody and can be written to, and "closed" can be entered and listed but
    // not written to.
    ASSERT_EQ(::chown((root / "pass/home").c_str(), 65534, 65534), 0);
    ::chmod(root.c_str(), 0711);
    ::chmod((root / "pass").c_str(), 0711);
    ::chmod((root / "pass/closed").c_str(), 0755);
    t.Write("pass/home/file", "f");
    ::chown((root / "pass/home/file").c_str(), 65534, 65534);
    // The lambda gathers its failures as text and hands them back, and the expectation on that
    // text stands outside it. An empty text means that everything held.
    const std::string out = AsNobody([&] {
        std::string fails;
        auto expect = [&](bool got, bool want, const fs::path& p) {
            if (got != want) fails += p.string() + (want ? " not made\n" : " wrongly made\n");
        };
        expect(ForceDirPath((root / "pass/home").string()), true, "pass/home");
        expect(ForceDirPath((root / "pass/home/neu/sub").string()), true, "pass/home/neu/sub");
        expect(fs::is_directory(root / "pass/home/neu/sub"), true, "pass/home/neu/sub on disk");
        // Failures keep the creation's reason.
        expect(ForceDirPath((root / "pass/closed/x").string()), false, "pass/closed/x");
        // The last error has to be read before any other call can change it. The caller should see
        // why the creation failed, not what a later probe of the path returned.
        if (os::GetLastError() != os::ERROR_ACCESS_DENIED)
            fails += "closed: error " + std::to_string(os::GetLastError()) + "\n";
        // A regular file in the middle of the path cannot be taken for an existing folder.
        expect(ForceDirPath((root / "pass/home/file/x").string()), false, "pass/home/file/x");
        return fails;
    });
    EXPECT_EQ(out, "");

    fs::create_directories(root / "PaXvi.d");
    // The file system takes "?" and "*" as ordinary characters, so folders with exactly these
    // names have to be made. Treating them as patterns could pick PaXvi.d instead, which is why it
    // must stay empty.
    EXPECT_TRUE(ForceDirPath((root / "Pa?vi/objekte").string()));
    EXPECT_TRUE(fs::is_directory(root / "Pa?vi/objekte"));
    EXPECT_TRUE(fs::is_empty(root / "PaXvi.d"));
    EXPECT_TRUE(ForceDirPath((root / "*/x").string()));
    EXPECT_TRUE(fs::is_directory(root / "*/x"));
}

// "." and empty parts name the folder built so far wherever they stand.
TEST(FBasicsFiles, ForceDirPathTakesDotAndEmptyPartsAsTheFolderSoFar) {
    TempDir t;
    const std::string root = t.Path().string();
    // The cases put "." at the start, in the middle, doubled and at the end, and add doubled
    // slashes and backslashes as separators.
    const std::pair<std::string, const char*> cases[] = {
        {root + "/a/./b", "a/b"},
        {root + "/./c/././d/.", "c/d"},
        {root + "//e//f/", "e/f"},
        {root + "\\g\\.\\h", "g/h"},
    };
    for (const auto& [path, made] : cases) {
        // Cleared first, so that the error shown on a failure does not stem from an earlier case.
        os::SetLastError(0);
        EXPECT_TRUE(ForceDirPath(path)) << path << " error " << os::GetLastError();
        EXPECT_TRUE(fs::is_directory(t / made)) << path;
    }
    // The full list of names also catches stray folders, for instance one with a backslash in its
    // name.
    EXPECT_EQ(t.Names(), (std::vector<std::string>{"a", "c", "e", "g"}));
}

TEST(FBasicsFiles, SizesAboveTwoGigabytesAreComparedInFull) {
    TempDir t;
    std::string a = t.Write("a.bin", "").string(), b = t.Write("b.bin", "").string();
    // Truncating upwards sets the length without writing 3 GB of data.
    ASSERT_EQ(::truncate(a.c_str(), int64_t(3) << 30), 0);
    ASSERT_EQ(::truncate(b.c_str(), (int64_t(3) << 30) + 1), 0);
    // Equal times leave the single byte of length as the only difference between the files.
    os::SetFileModified(a, 1000000000);
    os::SetFileModified(b, 1000000000);
    int32_t time = 0, size = 0;
    EXPECT_TRUE(GetFileTimeSizePlain(a, time, size, false));
    // 3 GB are 3221225472 bytes, more than a signed 32-bit number holds, so the size is held at
    // its maximum instead of wrapping round to a negative value.
    EXPECT_EQ(size, 2147483647);
    // The clamped 32-bit sizes are equal; the files are not.
    EXPECT_TRUE(FilesDiffer(a, b));
    EXPECT_FALSE(FilesDiffer(a, a));
}

TEST(FBasicsFiles, CopyFileCheckedSkipsAnEqualCopy) {
    TempDir t;
    std::string a = t.Write("a.dat", "hello").string(), b = (t / "b.dat").string();
    EXPECT_TRUE(CopyFileChecked(a, b, false, true));
    EXPECT_EQ(t.Read("b.dat"), "hello");
    // Same length as "hello" but different bytes, so the content shows whether a copy took place.
    t.Write("b.dat", "HELLO");
    // Same time and size: skipped.
    int32_t age = 0;
    // Both files get the time that went through the packed format. Its coarse steps would
    // otherwise leave the two times slightly apart, and the copy would not be skipped.
    GetFileAgePlain(a, age);
    os::SetFileModified(b, os::FileDateToDateTime(age));
    os::SetFileModified(a, os::FileDateToDateTime(age));
    EXPECT_TRUE(CopyFileChecked(a, b, false, true));
    EXPECT_EQ(t.Read("b.dat"), "HELLO");
    // The last argument turns the skipping on. Without it the copy is made even though time and
    // size agree.
    EXPECT_TRUE(CopyFileChecked(a, b, false, false));
    EXPECT_EQ(t.Read("b.dat"), "hello");
    EXPECT_FALSE(CopyFileChecked((t / "none").string(), b, false, false));
    SetFatalExceptionMode(true);
    // The third argument decides how a failure is reported: false returns false, as in the call
    // above, and true raises.
    EXPECT_THROW(CopyFileChecked((t / "none").string(), b, true, false), TFatalException);
}

TEST(FBasicsFiles, WholeFileLockKeepsOtherOpensOut) {
    TempDir t;
    std::string f = t.Write("a.dat", "abcdef").string();
    // Both handles allow shared reading and writing, so the opens never collide and just the locks
    // can cause a refusal.
    auto open = [&] {
        return os::CreateFile(f, os::GENERIC_READ | os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                              os::OPEN_EXISTING);
    };
    os::FileHandle a = open(), b = open();
    // With true the lock still lets the other handle read; with false, further down, it keeps
    // reads out as well. Success is error code 0.
    EXPECT_EQ(LockWholeFile(a, true), 0u);
    char buf[6];
    EXPECT_EQ(FileReadFully(b, buf, 6), 6);
    EXPECT_EQ(LockWholeFile(a, false), 0u);
    // The first read left the position at the end. Without going back, the next read would find no
    // data whether or not the lock works.
    os::SetFilePointerEx(b, 0, nullptr, os::FILE_BEGIN);
    EXPECT_EQ(FileReadFully(b, buf, 6), -1);
    EXPECT_EQ(os::GetLastError(), os::ERROR_LOCK_VIOLATION);
    EXPECT_EQ(UnlockWholeFile(a, false), 0u);
    // There is no seek before this read, so it also shows that the refused read did not move the
    // position.
    EXPECT_EQ(FileReadFully(b, buf, 6), 6);
    os::CloseHandle(a);
    os::CloseHandle(b);
}

TEST(FBasicsFiles, StreamsEqual) {
    os::TMemoryStream a, b;
    EXPECT_THROW(StreamsEqual(nullptr, &b), Exception);
    std::string data(10000, 'x');
    a.WriteBuffer(data.data(), 10000);
    b.WriteBuffer(data.data(), 10000);
    // The two streams stand at different positions, 7 and 10000. The comparison has to cover the
    // whole contents regardless and put the position back afterwards.
    a.SetPosition(7);
    EXPECT_TRUE(StreamsEqual(&a, &b));
    EXPECT_EQ(a.Position(), 7);
    // A single byte near the end is changed, so comparing just the beginning or the length would
    // not notice.
    b.SetPosition(9000);
    b.WriteBuffer("y", 1);
    EXPECT_FALSE(StreamsEqual(&a, &b));
}

TEST(FBasicsDrives, ClassesAndFreeSpaceComeFromTheDriveList) {
    TempDir t;
    std::string root = t.Path().string();
    fs::create_directories(t / "cd");
    // The second drive is mounted below the first. A path under "/cd" matches both entries, and
    // the longer mount point has to win.
    os::SetDriveListProvider([&] {
        return std::vector<os::TDrive>{{"/", os::DriveClass::Fixed, "ext4"}, {root + "/cd", os::DriveClass::CdRom, "iso9660"}};
    });
    // Classes are remembered between calls, so the cache is cleared both after the list is put in
    // and after it is taken out.
    ResetDriveClassCache();
    EXPECT_EQ(GetDriveClass(root + "/cd/x.dat"), 1);
    EXPECT_EQ(GetDriveClass(root), 4);
    EXPECT_EQ(GetDriveClass(""), 0);
    // A copy from a CD-ROM loses its read-only mark.
    std::string src = t.Write("cd/ro.dat", "x").string();
    SetFileReadOnly(src, true);
    uint32_t err = 0;
    std::string text;
    EXPECT_TRUE(CopyFilePlain(src, root + "/copy.dat", err, text));
    EXPECT_FALSE(IsFileReadOnly(root + "/copy.dat"));
    // The provider holds a reference to a local variable and must not outlive this test.
    os::SetDriveListProvider(nullptr);
    ResetDriveClassCache();
    // Free space of a folder still to be created is that of its nearest existing parent.
    EXPECT_GT(GetDiskFree64(root + "/not/yet/there"), 0);
    EXPECT_GT(GetDiskSize32(root), 0);
}

// ---------------------------------------------------------------- backups and PIF

TEST_F(NetClockTest, RotateBackupFilesKeepsThreeGenerations) {
    TempDir t;
    std::string f = t.Write("YQGLB.XML", "v1").string();
    // The first rotation has just the file itself to copy, so a .bak appears but no .bk1.
    RotateBackupFiles(f);
    EXPECT_EQ(t.Read("YQGLB.XML.bak"), "v1");
    EXPECT_FALSE(FilePresent(f + ".bk1"));
    // Unchanged file: nothing is copied (a marker in the backup stays).
    t.Write("YQGLB.XML.bak", "v1");
    os::SetFileModified(f, 1000000000);
    os::SetFileModified(f + ".bak", 1000000000);
    // "V1" has the size of "v1" but other bytes, and so marks the old backup. Writing it changes
    // the file time, which is why the time is set once more.
    t.Write("YQGLB.XML.bak", "V1");
    os::SetFileModified(f + ".bak", 1000000000);
    RotateBackupFiles(f);
    EXPECT_EQ(t.Read("YQGLB.XML.bak"), "V1");
    // The step from file to .bak was skipped as equal, but the older generations still move on:
    // .bak was copied to .bk1.
    EXPECT_EQ(t.Read("YQGLB.XML.bk1"), "V1");
    // Times are compared in the packed format (2-second steps): give each version its own.
    t.Write("YQGLB.XML", "v2");
    os::SetFileModified(f, 1000000100);
    // All versions are two bytes long, so only the time tells them apart. This call moves V1 to
    // .bk1 and puts v2 in .bak; the next one moves V1 on to .bk2, v2 to .bk1 and puts v3 in .bak.
    RotateBackupFiles(f);
    t.Write("YQGLB.XML", "v3");
    os::SetFileModified(f, 1000000200);
    RotateBackupFiles(f);
    EXPECT_EQ(t.Read("YQGLB.XML.bak"), "v3");
    EXPECT_EQ(t.Read("YQGLB.XML.bk1"), "v2");
    EXPECT_EQ(t.Read("YQGLB.XML.bk2"), "V1");
}

TEST_F(NetClockTest, RestoreFromBackupFilesTakesTheFirstThatExists) {
    TempDir t;
    std::string f = t.Write("a.xml", "broken").string();
    // With no backup there is nothing to restore, and the call reports this without raising.
    EXPECT_FALSE(RestoreFromBackupFiles(f));
    t.Write("a.xml.bk2", "oldest");
    // A read-only mark on the damaged file must not prevent its replacement.
    SetFileReadOnly(f, true);
    EXPECT_TRUE(RestoreFromBackupFiles(f));
    EXPECT_EQ(t.Read("a.xml"), "oldest");
    t.Write("a.xml.bk1", "older");
    // The newer .bk1 is taken although .bk2 still exists.
    EXPECT_TRUE(RestoreFromBackupFiles(f));
    EXPECT_EQ(t.Read("a.xml"), "older");
}

TEST_F(NetClockTest, ReadPifFileReadsTheProgramAndItsParameters) {
    TempDir t;
    std::string pif(967, '\0');
    // The program's 17 characters are copied without an end mark; the zero bytes that fill the
    // buffer end the text. The parameters below are 8 characters, and their count of 9 includes
    // the end mark.
    std::memcpy(&pif[36], "C:\\PAVI\\START.EXE", 17);
    std::memcpy(&pif[165], "/x \xC4pfel", 9);  // single-byte text of the Windows code page
    std::string f = t.Write("prog.pif", pif).string();
    std::string program, params;
    EXPECT_TRUE(ReadPifFile(f, program, params));
    EXPECT_EQ(program, "C:\\PAVI\\START.EXE");
    // The single byte C4 is the letter Ä in the Windows code page and comes back as the two UTF-8
    // bytes C3 84.
    EXPECT_EQ(params, "/x \xC3\x84pfel");
    t.Write("short.pif", std::string(545, 'x'));
    // A file that is too short is refused like a missing one, so no fields are read beyond its
    // end.
    EXPECT_FALSE(ReadPifFile((t / "short.pif").string(), program, params));
    EXPECT_FALSE(ReadPifFile((t / "none.pif").string(), program, params));
}

TEST_F(NetClockTest, ReadFileToBufferReportsAMissingFileWhenAsked) {
    TempDir t;
    char buf[4] = {};
    t.Write("a.dat", "ab");
    // Four bytes are asked for but the file has two. A short file still counts as success, so a
    // caller cannot conclude from true that the buffer was filled.
    EXPECT_TRUE(ReadFileToBuffer((t / "A.DAT").string(), 4, buf, false));
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_FALSE(ReadFileToBuffer((t / "none").string(), 4, buf, false));
    SetFatalExceptionMode(true);
    EXPECT_THROW(ReadFileToBuffer((t / "none").string(), 4, buf, true), TFatalException);
}

// ---------------------------------------------------------------- programs

TEST(FBasicsPrograms, RunProcessCapturedPassesArgumentsUnchangedAndSplitsLines) {
    TempDir t;
    std::string script = t.Write("tool.sh",
                                 "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                                 "printf '10%%\\r20%%\\r30%%\\n' \n"
                                 "printf 'err\\r\\n' >&2\n"
                                 "exit 7\n")
                             .string();
    ::chmod(script.c_str(), 0755);
    std::vector<std::string> out;
    std::vector<std::string> seen;
    int pid = 0;
    // The arguments contain blanks, quotes and shell syntax. They have to reach the program as
    // they are, which would fail if they were joined into a command line for a shell.
    uint32_t code = RunProcessCaptured(script, {"a b", "\"quoted\"", "$(touch x)", "; rm -rf /"}, &out,
                                       [&](int, const std::string& line) { seen.push_back(line); }, pid);
    EXPECT_EQ(code, 7u);
    EXPECT_GT(pid, 0);
    // A carriage return lets the next text replace the current line, as on a terminal, so only 30%
    // is left of the progress figures. Error output is gathered in the same list, and a carriage
    // return just before the line feed removes nothing.
    EXPECT_THAT(out, ElementsAre("[a b]", "[\"quoted\"]", "[$(touch x)]", "[; rm -rf /]", "30%", "err"));
    // The callback also sees the lines that are replaced later: four arguments, three progress
    // figures and "err" make 8, against 6 in the list.
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_FALSE(fs::exists(t / "x"));
}

TEST(FBasicsPrograms, RunProcessCapturedOutputStartingWithACarriageReturn) {
    TempDir t;
    std::string script = t.Write("cr", "#!/bin/sh\nprintf '\\rlate\\n'\nprintf '%0300d' 0\n").string();
    ::chmod(script.c_str(), 0755);
    std::vector<std::string> out;
    int pid = 0;
    EXPECT_EQ(RunProcessCaptured(script, {}, &out, nullptr, pid), 0u);
    // A line reaching 256 bytes is ended and the rest starts a new one.
    EXPECT_THAT(out, ElementsAre("late", std::string(256, '0'), std::string(44, '0')));
}

TEST(FBasicsPrograms, RunProcessCapturedRefusesWhatIsNoProgram) {
    TempDir t;
    std::string txt = t.Write("notes.txt", "x").string();
    std::vector<std::string> out;
    int pid = 0;
    try {
        RunProcessCaptured(txt, {}, &out, nullptr, pid);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), txt + " has invalid file extension");
    }
    EXPECT_THROW(RunProcessCaptured((t / "none.sh").string(), {}, &out, nullptr, pid), EInOutError);
    // The file may be executed but has neither a known extension nor the content of a program, so
    // the permission alone is not enough.
    std::string plain = t.Write("data", "no program").string();
    ::chmod(plain.c_str(), 0755);
    EXPECT_THROW(RunProcessCaptured(plain, {}, &out, nullptr, pid), EInOutError);
}

// Builds the smallest image the type check needs: a 64-byte DOS header, the 4-byte signature, the
// 20-byte file header and 224 bytes of optional header. Byte 60 holds the offset of the signature,
// here 64. The characteristics stand at offset 18 of the file header, low byte first. The
// subsystem stands at offset 68 of the optional header, and only its low byte is written, so
// values must stay below 256.
std::string PeImage(uint16_t characteristics, uint16_t subsystem, const char* sig = "PE") {
    std::string img(64 + 4 + 20 + 224, '\0');
    img[0] = 'M';
    img[1] = 'Z';
    img[60] = 64;
    img[64] = sig[0];
    img[65] = sig[1];
    img[64 + 4 + 18] = static_cast<char>(characteristics & 0xFF);
    img[64 + 4 + 19] = static_cast<char>(characteristics >> 8);
    img[64 + 24 + 68] = static_cast<char>(subsystem & 0xFF);
    return img;
}

TEST(FBasicsPrograms, ExeImageTypes) {
    TempDir t;
    // The bit 0x2000 marks a DLL: such an image gives type 7 and subsystem 0, although its header
    // says 2. A signature that is not known gives type 1 and does not raise.
    struct {
        std::string bytes;
        uint8_t type;
        uint16_t subsystem;
    } cases[] = {
        {PeImage(0x0002, 3), 0, 3},
        {PeImage(0x2002, 2), 7, 0},
        {PeImage(0, 0, "LE"), 6, 0},
        {PeImage(0, 0, "XX"), 1, 0},
    };
    for (auto& c : cases) {
        std::string f = t.Write("p.exe", c.bytes).string();
        // 99 occurs in no case, so it shows up if the call leaves an output unset.
        uint8_t type = 99;
        uint16_t sub = 99;
        GetExeImageType(f, type, sub);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(sub, c.subsystem);
    }
    std::string ne = PeImage(0, 0, "NE");
    // An NE header names its target system in byte 54, so this format needs a byte of its own in
    // the test image.
    ne[64 + 54] = 2;
    uint8_t type = 0;
    uint16_t sub = 0;
    GetExeImageType(t.Write("ne.exe", ne).string(), type, sub);
    EXPECT_EQ(type, 2);
    try {
        // The literal is split because E is a hexadecimal digit and would otherwise become part of
        // the escape. The extra 100 bytes make the file longer than a DOS header, so the missing
        // signature is what gets reported.
        GetExeImageType(t.Write("elf", "\x7f" "ELF" + std::string(100, '\0')).string(), type, sub);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Dos signature not present");
    }
    // Here the DLL bit stands without the executable bit 0x0002, and the image is refused; with
    // both bits, 0x2002, it was accepted above.
    EXPECT_THROW(GetExeImageType(t.Write("dll.exe", PeImage(0x2000, 0)).string(), type, sub), EInOutError);
}

}  // namespace
}  // namespace quor
