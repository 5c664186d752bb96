/*
 * Checks that replacing a file is all or nothing: the target ends up with either its old content
 * or the complete new one, and a failed write leaves no temporary file beside it. Failures come
 * from a simulated byte budget, a really full tmpfs, refused targets, and callbacks that fail,
 * throw or end the process. Most tests compare the folder's names and the target's content before
 * and after, and read GetLastError straight after the failing call. Forked children do what would
 * disturb the test process, such as mounting, dying half way or holding a lock, and report back by
 * exit code or pipe.
 */
#include "platform/os/AtomicFile.h"
#include "platform/os/ShellLinks.h"
#include "platform/os/Streams.h"
#include "platform/os/WinError.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quor::os {
namespace {

namespace fs = std::filesystem;
using quor::test::DiskFullAfter;
using quor::test::TempDir;

const std::string kOld(3000, 'o');
const std::string kNew(20000, 'n');

// One way of replacing a file, reduced to a call that answers true on success, so that one loop
// can put all of them through the same disk-full cases. The folder is passed for CopyFile, which
// needs a source file in it.
struct Writer {
    const char* name;
    std::function<bool(const TempDir&, const std::string& target)> write;
};

const Writer kWriters[] = {
    {"WriteFileAtomically", [](const TempDir&, const std::string& t) { return WriteFileAtomically(t, kNew); }},
    {"CopyFile",
     [](const TempDir& d, const std::string& t) { return CopyFile((d / "source.bin").string(), t, false); }},
    {"MemoryStreamSaveToFile",
     [](const TempDir&, const std::string& t) {
         TMemoryStream m;
         m.WriteBuffer(kNew.data(), static_cast<int64_t>(kNew.size()));
         try {
             m.SaveToFile(t);
         } catch (const EStreamError&) {
             // The stream reports failure by throwing; turning that into false fits it to the
             // table, and the caller still checks the last error afterwards.
             return false;
         }
         return true;
     }},
    {"DesktopLauncher",
     [](const TempDir&, const std::string& t) {
         TShellLink link;
         // The long target makes the launcher's text larger than the biggest budget: 7 + 20000
         // bytes against 19999.
         link.Target = "/opt/x/" + kNew;
         return WriteDesktopLauncher(t, link, {});
     }},
};

TEST(WriteFileAtomically, EveryWriterKeepsTheOldFileWhenTheDiskFillsUp) {
    for (const auto& w : kWriters) {
        // The budgets fail the write at its first byte, after one byte, part way, and one byte
        // short of the 20000 in kNew.
        for (int64_t budget : {0, 1, 4096, 19999}) {
            SCOPED_TRACE(std::string(w.name) + " budget " + std::to_string(budget));
            TempDir d;
            std::string target = d.Write("target.dat", kOld).string();
            d.Write("source.bin", kNew);  // what CopyFile copies
            // Taken after source.bin is written, so that any extra name found later comes from the
            // failed write.
            const auto before = d.Names();
            {
                DiskFullAfter full(budget);
                EXPECT_FALSE(w.write(d, target));
                EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
            }
            EXPECT_EQ(d.Read("target.dat"), kOld);
            EXPECT_EQ(d.Names(), before);  // no temporary file left
            // With room again the same writer replaces the file.
            EXPECT_TRUE(w.write(d, target));
            // Only a difference from the old content is asked for, because the launcher writes its
            // own text around kNew.
            EXPECT_NE(d.Read("target.dat"), kOld);
        }
    }
}

TEST(WriteFileAtomically, NewFileAndReplacementKeepModeAndReplaceThroughLinks) {
    TempDir d;
    std::string target = (d / "a.txt").string();
    ASSERT_TRUE(WriteFileAtomically(target, "first"));
    EXPECT_EQ(d.Read("a.txt"), "first");
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomically((d / "A.TXT").string(), "second"));  // resolved without regard to case
    EXPECT_EQ(d.Read("a.txt"), "second");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The replacement is a new write, yet it must carry the 0640 set on the old file; the mask
    // drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(fs::exists(d / "A.TXT"));

    // A link stays a link; the file it points to gets the new content.
    fs::create_symlink(target, d / "link.txt");
    ASSERT_TRUE(WriteFileAtomically((d / "link.txt").string(), "third"));
    EXPECT_TRUE(fs::is_symlink(d / "link.txt"));
    EXPECT_EQ(d.Read("a.txt"), "third");
}

TEST(WriteFileAtomically, RefusalsLeaveEverythingAsItWas) {
    TempDir d;
    d.Write("ro.txt", "read-only");
    ::chmod((d / "ro.txt").c_str(), 0444);
    fs::create_directory(d / "folder");
    d.Write("exists.txt", "old");
    struct Case {
        std::string path;
        // In the cases below, the true in {0, true} makes an existing target an error instead of
        // something to replace.
        TAtomicWriteOptions options;
        uint32_t error;
    } cases[] = {
        {(d / "ro.txt").string(), {}, ERROR_ACCESS_DENIED},
        {(d / "folder").string(), {}, ERROR_ACCESS_DENIED},
        {(d / "missing" / "x.txt").string(), {}, ERROR_PATH_NOT_FOUND},
        {(d / "exists.txt").string(), {0, true}, ERROR_FILE_EXISTS},
    };
    auto before = d.Names();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(WriteFileAtomically(c.path, "new", c.options));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(d.Names(), before);
    EXPECT_EQ(d.Read("ro.txt"), "read-only");
    EXPECT_EQ(d.Read("exists.txt"), "old");

    // A file another open holds without sharing cannot be replaced either.
    FileHandle h = CreateFile((d / "exists.txt").string(), GENERIC_READ, 0, OPEN_EXISTING);
    // The share mode of 0 is what refuses the replacement, so the handle has to stay open until
    // the error has been read.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFileAtomically((d / "exists.txt").string(), "new"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(h);
}

TEST(WriteFileAtomically, WriterThatFailsOrThrowsLeavesNoTrace) {
    TempDir d;
    std::string target = d.Write("t.txt", "old").string();
    EXPECT_FALSE(WriteFileAtomically(target, [](FileHandle h) {
        uint32_t n;
        WriteFile(h, "partial", 7, n);
        // The callback's own error must still be the last error once the cleanup after its false
        // return is done.
        SetLastError(ERROR_WRITE_PROTECT);
        return false;
    }));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_THROW(WriteFileAtomically(target, [](FileHandle) -> bool { throw EStreamError("boom"); }), EStreamError);
    EXPECT_EQ(d.Read("t.txt"), "old");
    // Checked after both the false return and the exception, so neither way out may leave a
    // temporary file.
    EXPECT_EQ(d.Names(), std::vector<std::string>{"t.txt"});
}

// A real full disk: a small tmpfs in a private mount namespace of a child process. Skipped where
// the kernel does not allow the namespace (neither as root nor through a user namespace).
TEST(WriteFileAtomically, RealFullTmpfsKeepsTheOldFile) {
    TempDir d;
    const std::string mnt = d.Path().string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A failed expectation in the child would not reach the parent's result, so each step has its
    // own exit code: 77 for skip, 10 to 13 for the step that went wrong, 0 for success.
    if (pid == 0) {
        // Root may mount in a new mount namespace directly; another user first needs a user
        // namespace to gain that right.
        int flags = CLONE_NEWNS | (::geteuid() == 0 ? 0 : CLONE_NEWUSER);
        if (::unshare(flags) != 0) ::_exit(77);
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        // With 4 KiB pages, 64k is 16 pages. The old file of 30000 bytes takes 8 and the filler
        // the rest, so a second copy of 30000 bytes cannot fit beside the old one.
        if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
        const std::string target = mnt + "/settings.xml";
        if (!WriteFileAtomically(target, std::string(30000, 'o'))) ::_exit(10);
        // Fill the rest of the disk.
        WriteFileAtomically(mnt + "/filler", [](FileHandle h) {
            std::string block(4096, 'f');
            uint32_t n;
            while (WriteFile(h, block.data(), 4096, n)) {}
            // Answering true although the last write failed keeps the filler in place, so the disk
            // stays full for the next write.
            return true;
        });
        if (WriteFileAtomically(target, std::string(30000, 'n'))) ::_exit(11);
        if (GetLastError() != ERROR_DISK_FULL) ::_exit(12);
        TFileStream f(target, fmOpenRead);
        std::string back(30000, 0);
        if (f.Read(back.data(), 30000) != 30000 || back != std::string(30000, 'o')) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace for a tmpfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Writers killed half way leave their hidden temporary files. The next write of the same file
// removes those of its own name that no live writer holds locked and that are old enough, and
// nothing else: not another file's, not a kept copy, not a user's file of a like name.
TEST(WriteFileAtomically, NextWriteRemovesWhatKilledWritersLeft) {
    TempDir d;
    const std::string target = (d / "a.txt").string();
    ASSERT_TRUE(WriteFileAtomically(target, "first"));
    pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        // Ending the process inside the callback skips all cleanup, so the temporary file stays
        // behind with 4 bytes in it and the target is not replaced.
        WriteFileAtomically(target, [](FileHandle h) {
            uint32_t n = 0;
            WriteFile(h, "half", 4, n);
            ::_exit(0);
            return true;
        });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    const auto names = d.Names();
    ASSERT_EQ(names.size(), 2u);
    // The hidden file is expected first, as '.' sorts before 'a'; the next two checks stop the
    // test if it is not.
    const std::string leftover = names[0];
    ASSERT_EQ(leftover.substr(0, 7), ".a.txt.");
    ASSERT_EQ(leftover.substr(leftover.size() - 4), ".tmp");

    // A writer still at work holds its temporary file locked.
    const std::string held = ".a.txt.0123456789ab.tmp";
    // Two pipes keep parent and child in step: the first tells the parent that the lock is held,
    // the second tells the child that it may end. Without the first, the parent's write could run
    // before the lock exists.
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = ::open((d / held).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'l' : 'x';
        if (::write(locked[1], &c, 1) != 1 || ::read(release[0], &c, 1) != 1) ::_exit(2);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(locked[0], &c, 1), 1);
    ASSERT_EQ(c, 'l');

    struct Case {
        std::string name;
        bool anHourOld;
        bool removed;
    };
    // The names that must survive though old and unlocked each miss one part of the pattern: the
    // target's own name, the .tmp ending, the length, lower-case letters or the leading dot.
    const Case cases[] = {
        {leftover, true, true},
        {".a.txt.aaaaaaaaaaaa.tmp", true, true},
        {".a.txt.bbbbbbbbbbbb.tmp", false, false},  // too young: a writer may be about to lock it
        {held, true, false},
        {".b.txt.aaaaaaaaaaaa.tmp", true, false},
        {".a.txt.aaaaaaaaaaaa.old", true, false},
        {".a.txt.xyz.tmp", true, false},
        {".a.txt.AAAAAAAAAAAA.tmp", true, false},
        {"a.txt.aaaaaaaaaaaa.tmp", true, false},
    };
    for (const auto& k : cases) {
        // The killed writer's file and the locked one already exist, so only their times are
        // changed here.
        if (!fs::exists(d / k.name)) d.Write(k.name, "x");
        if (k.anHourOld) {
            const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (d / k.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << k.name;
        }
    }
    ASSERT_TRUE(WriteFileAtomically(target, "second"));
    EXPECT_EQ(d.Read("a.txt"), "second");
    for (const auto& k : cases) EXPECT_EQ(fs::exists(d / k.name), !k.removed) << k.name;

    ASSERT_EQ(::write(release[1], "r", 1), 1);
    // The lock goes when the child's descriptor closes at its exit, so the wait must come before
    // the third write. The file was already made an hour old above, so nothing else protects it
    // then.
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WriteFileAtomically(target, "third"));
    EXPECT_FALSE(fs::exists(d / held));  // its writer is gone
    for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace quor::os
