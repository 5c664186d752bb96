#include "platform/os/Files.h"
#include "platform/os/FolderNameCache.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

namespace quor::os {
namespace {

using quor::test::TempDir;

TEST(PathResolve, FindsExistingComponentsWithoutRegardToCase) {
    TempDir t;
    t.Write("KONSTANT/PROGRAMM.DAT", "x");
    t.Write("Objekte/Sub/Äpfel.txt", "y");
    std::string root = t.Path().string();
    EXPECT_EQ(ResolvePath(root + "/konstant/Programm.dat"), root + "/KONSTANT/PROGRAMM.DAT");
    EXPECT_EQ(ResolvePath(root + "\\konstant\\programm.DAT"), root + "/KONSTANT/PROGRAMM.DAT");
    EXPECT_EQ(ResolvePath(root + "/OBJEKTE/sub/äPFEL.TXT"), root + "/Objekte/Sub/Äpfel.txt");
    // Missing components keep their spelling, below the resolved existing part.
    EXPECT_EQ(ResolvePath(root + "/objekte/NEW/obj.dat"), root + "/Objekte/NEW/obj.dat");
    EXPECT_EQ(ResolvePath(root + "/objekte/"), root + "/Objekte/");
}

TEST(FoldCase, UsesUnicodeSimpleUpperCasingLikeWindowsNames) {
    struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"stamm/kfm.dat", "STAMM/KFM.DAT", true},
        {"Äpfel", "äPFEL", true},
        {"Ωμέγα.txt", "ΩΜΈΓΑ.TXT", true},       // Greek, with tonos
        {"σοφός", "ΣΟΦΌΣ", true},                 // final sigma upper-cases to Σ as well
        {"Привет/ёж.dat", "ПРИВЕТ/ЁЖ.DAT", true},  // Cyrillic
        {"ǆ", "Ǆ", true},                          // one code point to one
        {"straße", "STRASSE", false},              // no full case mapping: ß stays
        {"a.dat", "b.dat", false},
        {"\xff\xfe", "\xff\xfe", true},          // bytes that are no UTF-8 stay
    };
    for (const auto& c : cases) EXPECT_EQ(SameNameNoCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(FoldCase("αβγ"), "ΑΒΓ");
}

TEST(FoldCase, FindCaseClashesNamesEachPairInListOrder) {
    EXPECT_EQ(FindCaseClashes({"STAMM/A.DAT", "x", "STAMM/a.dat", "Ωμ", "ΩΜ", "x", "y"}),
              (std::vector<std::pair<std::string, std::string>>{{"STAMM/A.DAT", "STAMM/a.dat"}, {"Ωμ", "ΩΜ"}}));
    EXPECT_TRUE(FindCaseClashes({"a", "b", "a"}).empty());  // the same spelling twice is no clash
}

TEST(PathResolve, ExactMatchWinsOverCaseVariant) {
    TempDir t;
    t.Write("a/data.txt", "lower");
    t.Write("A/DATA.TXT", "upper");
    std::string root = t.Path().string();
    EXPECT_EQ(ResolvePath(root + "/A/DATA.TXT"), root + "/A/DATA.TXT");
    EXPECT_EQ(ResolvePath(root + "/a/data.txt"), root + "/a/data.txt");
    // No exact variant: the smallest name in byte order is taken, so the choice is stable.
    EXPECT_EQ(ResolvePath(root + "/A/Data.Txt"), root + "/A/DATA.TXT");
}

// A kept listing answers for its folder only while the folder is as it was when the listing was
// read from it settled: many missing names cost one read then, and what another writer creates or
// erases behind it is seen at once (a short name by its case variants, a longer one by a new read).
TEST(PathResolve, KeptFolderListingFollowsOtherWriters) {
    using namespace std::chrono_literals;
    TempDir t;
    t.Write("Data/Old.txt", "x");
    const std::string root = t.Path().string();
    TFolderNameCache::SetSettleTime(20ms);
    EXPECT_FALSE(TFolderNameCache(root + "/missing").Active());
    {
        TFolderNameCache cache(root + "//data/");
        ASSERT_TRUE(cache.Active());
        EXPECT_EQ(ResolvePath(root + "/data/OLD.TXT"), root + "/Data/Old.txt");
        std::this_thread::sleep_for(40ms);
        const int64_t reads = TFolderNameCache::ListingReads();
        // One read at most: none when the first listing was already read from a settled folder
        // (a slow machine), then none at all for further missing names.
        for (int i = 0; i < 50; ++i) ResolvePath(root + "/Data/MISSING" + std::to_string(i) + ".TXT");
        EXPECT_LE(TFolderNameCache::ListingReads(), reads + 1);
        const int64_t settled = TFolderNameCache::ListingReads();
        for (int i = 50; i < 100; ++i) ResolvePath(root + "/Data/MISSING" + std::to_string(i) + ".TXT");
        EXPECT_EQ(TFolderNameCache::ListingReads(), settled);

        t.Write("Data/Behind.txt", "y");
        t.Write("Data/ab.c", "y");
        EXPECT_EQ(ResolvePath(root + "/Data/BEHIND.TXT"), root + "/Data/Behind.txt");
        EXPECT_EQ(ResolvePath(root + "/Data/AB.C"), root + "/Data/ab.c");
        t.Write("Data/AB.c", "z");
        EXPECT_EQ(ResolvePath(root + "/Data/ab.C"), root + "/Data/AB.c");  // the smallest spelling
        std::filesystem::remove(t / "Data/Old.txt");
        EXPECT_EQ(ResolvePath(root + "/Data/OLD.TXT"), root + "/Data/OLD.TXT");
    }
    TFolderNameCache::SetSettleTime(3000ms);
    EXPECT_EQ(ResolvePath(root + "/Data/behind.TXT"), root + "/Data/Behind.txt");
}

TEST(Files, CreateLandsInExistingDifferentlyCasedFolder) {
    TempDir t;
    std::filesystem::create_directories(t / "OBJEKTE");
    FileHandle h = CreateFile((t / "objekte/OBJ.DAT").string(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(t / "OBJEKTE/OBJ.DAT"));
    EXPECT_FALSE(std::filesystem::exists(t / "objekte"));
}

TEST(Files, MissingFileAndMissingFolderGiveTheirCodes) {
    TempDir t;
    EXPECT_EQ(CreateFile((t / "none.dat").string(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFile((t / "nodir/none.dat").string(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

struct ShareCase {
    uint32_t access1, share1, access2, share2;
    bool conflict;
};

// What is not a regular file is refused at once, whatever the access and creation rule: a named
// pipe without a writer would otherwise hold the open for ever. Run in a program of its own, so
// that a hang fails the test instead of holding it.
TEST(Files, NamedPipeOrDeviceInPlaceOfAFileIsRefusedAtOnce) {
    TempDir t;
    const std::string pipe = (t / "PROGRAMM.DAT").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    auto opens = [&]() -> std::string {
        std::string problems;
        struct Case {
            const char* path;
            uint32_t access, creation;
        };
        const Case cases[] = {{pipe.c_str(), GENERIC_READ, OPEN_EXISTING},
                              {pipe.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
                              {pipe.c_str(), GENERIC_WRITE, CREATE_ALWAYS},
                              {pipe.c_str(), GENERIC_READ, OPEN_ALWAYS},
                              {"/dev/zero", GENERIC_READ, OPEN_EXISTING}};
        for (const Case& c : cases) {
            const FileHandle h = CreateFile(c.path, c.access, FILE_SHARE_ALL, c.creation);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                problems += std::string(c.path) + " opened; ";
            } else if (GetLastError() != ERROR_NOT_REGULAR_FILE) {
                problems += "code " + std::to_string(GetLastError()) + "; ";
            }
        }
        if (!CopyFile(pipe, (t / "copy").string(), false) && GetLastError() != ERROR_NOT_REGULAR_FILE)
            problems += "copy: code " + std::to_string(GetLastError()) + "; ";
        return problems;
    };
    EXPECT_EQ(test::RunPrograms({opens}), "");
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(t / "copy"));
}

TEST(Files, ShareModesConflictBetweenTwoOpensInOneProcess) {
    const uint32_t R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
    const uint32_t SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
    const ShareCase cases[] = {
        {R, SR, R, SR, false},    // two readers that share reading
        {R, SR, RW, SRW, true},   // the first denies writing
        {RW, SRW, R, SR, true},   // the second denies writing, the first writes
        {RW, 0, R, SRW, true},    // exclusive writer
        {R, SRW, RW, SRW, false}, // everything shared
        {R, 0, R, SRW, true},     // exclusive reader
        {W, SR, RW, SRW, true},   // a writer that shares only reading
        {W, SR, R, SW, false},    // the reader shares writing
        {R, SRW, R, SW, true},    // the second denies reading
    };
    TempDir t;
    std::string f = t.Write("a.dat", "abc").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
        FileHandle h1 = CreateFile(f, c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(h1, INVALID_HANDLE_VALUE);
        FileHandle h2 = CreateFile(f, c.access2, c.share2, OPEN_EXISTING);
        if (c.conflict) {
            EXPECT_EQ(h2, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            EXPECT_NE(h2, INVALID_HANDLE_VALUE);
        }
        if (h2 != INVALID_HANDLE_VALUE) CloseHandle(h2);
        CloseHandle(h1);
        // After the first is closed, the second open succeeds.
        FileHandle h3 = CreateFile(f, c.access2, c.share2, OPEN_EXISTING);
        EXPECT_NE(h3, INVALID_HANDLE_VALUE);
        CloseHandle(h3);
    }
}

TEST(Files, TruncatingOpenThatConflictsLeavesTheFileAlone) {
    TempDir t;
    std::string f = t.Write("a.dat", "keep").string();
    FileHandle h1 = CreateFile(f, GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(h1, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFile(f, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    CloseHandle(h1);
    EXPECT_EQ(t.Read("a.dat"), "keep");
}

TEST(Files, DeleteAndRenameOfAnOpenFileAreRefusedUnlessShared) {
    TempDir t;
    std::string f = t.Write("a.dat", "abc").string();
    FileHandle h = CreateFile(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(DeleteFile(f));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFile(f, (t / "b.dat").string(), false));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(h);
    h = CreateFile(f, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    EXPECT_TRUE(DeleteFile(f));
    CloseHandle(h);
}

TEST(Files, ByteRangeLocksBlockOtherOpens) {
    TempDir t;
    std::string f = t.Write("a.dat", std::string(100, 'x')).string();
    FileHandle a = CreateFile(f, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    FileHandle b = CreateFile(f, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // The whole possible range, as the whole-file lock asks for it.
    ASSERT_TRUE(LockFileEx(a, true, false, 0, 0x7FFFFFFFFFFFFFFEull));
    char buf[10];
    uint32_t n = 0;
    EXPECT_FALSE(ReadFile(b, buf, 10, n));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(LockFileEx(b, true, true, 0, 10));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    // The owner reads and writes freely, and the lock does not disturb the share marks.
    EXPECT_TRUE(ReadFile(a, buf, 10, n));
    EXPECT_EQ(n, 10u);
    FileHandle c = CreateFile(f, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    CloseHandle(c);
    EXPECT_TRUE(UnlockFileEx(a, 0, 0x7FFFFFFFFFFFFFFEull));
    EXPECT_TRUE(ReadFile(b, buf, 10, n));
    CloseHandle(a);
    CloseHandle(b);
}

// An owner's mark tried without waiting: refused with a lock violation while another open holds
// it (shared marks share), granted once that open lets go; the share marks are not touched.
TEST(Files, TryLockFileMarkDoesNotWait) {
    TempDir t;
    std::string f = t.Write("m.dat", "0123456789").string();
    FileHandle a = CreateFile(f, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    FileHandle b = CreateFile(f, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(TryLockFileMark(a, 2, false));
    EXPECT_TRUE(TryLockFileMark(b, 2, false));
    EXPECT_TRUE(UnlockFileMark(b, 2));
    EXPECT_FALSE(TryLockFileMark(b, 2, true));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(TryLockFileMark(b, 3, true));  // another mark
    EXPECT_TRUE(UnlockFileMark(a, 2));
    EXPECT_TRUE(TryLockFileMark(b, 2, true));
    FileHandle c = CreateFile(f, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    CloseHandle(c);
    CloseHandle(b);  // the close lets go of its marks
    EXPECT_TRUE(TryLockFileMark(a, 2, true));
    CloseHandle(a);
}

TEST(Files, ReadOnlyAttributeIsHonouredAlsoForRoot) {
    TempDir t;
    std::string f = t.Write("ro.dat", "abc").string();
    ASSERT_TRUE(SetFileAttributes(f, FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributes(f) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(CreateFile(f, GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFile(f));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributes(f, 0));
    EXPECT_TRUE(DeleteFile(f));
}

TEST(Files, CopyKeepsTimeAndRefusesExistingTargetWhenAsked) {
    TempDir t;
    std::string a = t.Write("a.dat", "hello").string();
    std::string b = (t / "b.dat").string();
    ASSERT_TRUE(SetFileModified(a, 1000000000));
    ASSERT_TRUE(CopyFile(a, b, false));
    EXPECT_EQ(t.Read("b.dat"), "hello");
    EXPECT_EQ(FileAge(b), FileAge(a));
    EXPECT_FALSE(CopyFile(a, b, true));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(MoveFile(a, b, false));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFile(a, b, true));
    EXPECT_FALSE(std::filesystem::exists(a));
}

TEST(Files, DosTimeRoundTrip) {
    struct tm tm {};
    tm.tm_year = 2023 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 17;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 58;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    int32_t d = DateTimeToFileDate(t);
    EXPECT_EQ(static_cast<uint32_t>(d) >> 25, 43u);
    EXPECT_EQ((static_cast<uint32_t>(d) >> 21) & 15, 5u);
    EXPECT_EQ(d & 0x1F, 29);
    EXPECT_EQ(FileDateToDateTime(d), t);
}

TEST(FileSearch, MasksAttributesAndCase) {
    TempDir t;
    t.Write("a.XML", "1");
    t.Write("b.xml2", "22");
    t.Write(".hidden", "");
    t.Write("Sub/c.xml", "");
    auto names = [&](const std::string& pattern, uint32_t mask) {
        std::vector<std::string> out;
        TSearchRec r;
        for (uint32_t rc = FindFirst(pattern, mask, r); rc == 0; rc = FindNext(r)) out.push_back(r.Name);
        FindClose(r);
        return out;
    };
    std::string root = t.Path().string();
    EXPECT_EQ(names(root + "/*.*", faAnyFile), (std::vector<std::string>{".", "..", ".hidden", "a.XML", "b.xml2", "Sub"}));
    EXPECT_EQ(names(root + "/*.xml", faAnyFile), (std::vector<std::string>{"a.XML"}));
    EXPECT_EQ(names(root + "/*.*", 0), (std::vector<std::string>{"a.XML", "b.xml2"}));
    EXPECT_EQ(names(root + "/SUB/C.XML", faAnyFile), (std::vector<std::string>{"c.xml"}));
    TSearchRec r;
    EXPECT_EQ(FindFirst(root + "/b.XML2", faAnyFile, r), 0u);
    EXPECT_EQ(r.Size, 2);
    EXPECT_EQ(FindFirst(root + "/*.none", faAnyFile, r), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirst(root + "/nodir/*.*", faAnyFile, r), ERROR_PATH_NOT_FOUND);
}

TEST(WinError, ErrnoMapping) {
    EXPECT_EQ(ErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ErrorFromErrno(ENOSPC), ERROR_DISK_FULL);
    EXPECT_EQ(ErrorFromErrno(ENOENT, "/no/such/dir/file"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(ErrorFromErrno(ENOENT, "/tmp/no-such-file-here"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SysErrorMessage(ERROR_FILE_NOT_FOUND), "No such file or directory");
}

// While a copy is written its temporary file carries the time of the writing, not the source's
// (an old time there made a live copy look like one a killed writer left). The copy takes the
// source's time once it has its name (CopyKeepsTimeAndRefusesExistingTargetWhenAsked).
// A copy under way (held still in the middle) has a temporary file with the time it is written
// at, not the source's old time. The source is a regular file: a named pipe is refused.
TEST(CopyFileTest, ALiveCopyIsNeverOlderThanItsWriting) {
    TempDir d;
    const std::string source = (d / "source").string(), dest = (d / "copy.dat").string();
    {
        std::ofstream out(source, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 128; ++i) out << block;
    }
    const time_t anHourAgo = ::time(nullptr) - 3600;
    const struct timespec times[2] = {{anHourAgo, 0}, {anHourAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SetWriteBudgetForTests(int64_t(1) << 40);  // copies in small writes, not in the kernel at once
        ::_exit(CopyFile(source, dest, false) ? 0 : 1);
    }
    // Looks until the copy is seen or has ended, however long a busy machine keeps it from starting.
    bool seen = false, ended = false;
    int status = 0;
    for (const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         !seen && !ended && std::chrono::steady_clock::now() < hang;) {
        for (const std::string& n : d.Names()) {
            if (n.rfind(".copy.dat.", 0) != 0 || n.size() <= 4 || n.compare(n.size() - 4, 4, ".tmp") != 0) continue;
            ::kill(pid, SIGSTOP);
            struct stat st {};
            if (::stat((d / n).c_str(), &st) == 0) {
                seen = true;
                EXPECT_GT(st.st_mtime, ::time(nullptr) - 60) << "the live copy looks old";
            }
            ::kill(pid, SIGCONT);
        }
        if (!seen) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            ::usleep(500);
        }
    }
    if (!ended) ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(seen) << "the copy was never seen under way";
    EXPECT_EQ(std::filesystem::file_size(dest), std::uintmax_t(128) << 20);
}

}  // namespace
}  // namespace quor::os
