// The change record of a record file at its edges: a switch of a set beside a killed sort, the
// file seen under another device number, a disk that fills under the mapping, opens of the
// record-file objects across a killed sort, and what killed writers leave beside the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "masterdata/st_base.h"
#include "masterdata/st_base.sortcopy.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"
#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::Diff;
using test::InChild;
using test::KeyFile;
using test::KeyRec;
using test::kKilled;
using test::ReadInNewProcess;
using test::Shuffled;
using test::WaitFor;
using test::WriteKeyFile;

constexpr int32_t kRecords = 3000;

std::string Bytes(const std::vector<KeyRec>& r) {
    return std::string(reinterpret_cast<const char*>(r.data()), r.size() * sizeof(KeyRec));
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process that sorts the key file in dir and ends itself half way through writing records back.
int SortKilledHalfWay(const std::string& dir) {
    return InChild([&] {
        SortWriteStepHook = [](TSortWriteStep s, int64_t done) {
            if (s == TSortWriteStep::RecordBack && done >= kRecords / 2) _exit(kKilled);
        };
        KeyFile f(dir);
        f.IgnoreBackup = true;
        f.Sort();
        return 0;
    });
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

int CountContaining(const fs::path& dir, const std::string& part) {
    int n = 0;
    for (const auto& name : Names(dir)) n += name.find(part) != std::string::npos;
    return n;
}

// A shell command's success.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// ---- a switch of a set beside a killed sort ------------------------------------------------------

// OTHER.DAT and KEYS.DAT switch together while a killed sort's record stands beside KEYS.DAT: the
// sort is settled first (its file back in its old order), and the switch then puts the new files
// in place. The sort's record is never removed unsettled, so no record is lost or doubled.
TEST(ChangeRecordSwitchTest, ASwitchBesideAKilledSortSettlesTheSortFirst) {
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    const std::vector<KeyRec> original = Shuffled();
    WriteKeyFile(dir, original);
    tmp.Write("OTHER.DAT", "old other");
    ASSERT_EQ(SortKilledHalfWay(dir), kKilled);
    ASSERT_TRUE(fs::exists(tmp / ".KEYS.DAT.change"));
    // The new KEYS.DAT: the old records with the payloads changed, as a rewrite computed them.
    std::vector<KeyRec> rewritten = original;
    for (KeyRec& r : rewritten) r.payload += 1;
    tmp.Write("KEYS.new", Bytes(rewritten));
    tmp.Write("OTHER.new", "new other");
    std::string failed;
    ASSERT_TRUE(os::ReplaceFilesTogether({{dir + "OTHER.new", dir + "OTHER.DAT"}, {dir + "KEYS.new", dir + "KEYS.DAT"}},
                                         &failed))
        << failed << ": " << os::SysErrorMessage(os::GetLastError());
    EXPECT_EQ(tmp.Read("OTHER.DAT"), "new other");
    EXPECT_EQ(Diff(ReadInNewProcess(dir), rewritten), "");
    EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
    EXPECT_FALSE(fs::exists(tmp / ".OTHER.DAT.change"));
}

// A sort's record that comes between the settling and the switch's own record (here: placed by
// the step hook): the switch fails, removes only the records it placed, and the sort's record
// stays for its settling, which then puts every record back once.
TEST(ChangeRecordSwitchTest, AFailedSwitchRemovesOnlyTheRecordsItPlaced) {
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    const std::vector<KeyRec> original = Shuffled();
    WriteKeyFile(dir, original);
    tmp.Write("OTHER.DAT", "old other");
    ASSERT_EQ(SortKilledHalfWay(dir), kKilled);
    const std::string sortRecord = tmp.Read(".KEYS.DAT.change");
    fs::rename(tmp / ".KEYS.DAT.change", tmp / "sort.record");
    os::SetFileSwitchStepHookForTests([&](std::string_view step, size_t index) {
        if (step == "record" && index == 1) fs::rename(tmp / "sort.record", tmp / ".KEYS.DAT.change");
        return true;
    });
    tmp.Write("KEYS.new", Bytes(original));
    tmp.Write("OTHER.new", "new other");
    std::string failed;
    const bool ok = os::ReplaceFilesTogether(
        {{dir + "OTHER.new", dir + "OTHER.DAT"}, {dir + "KEYS.new", dir + "KEYS.DAT"}}, &failed);
    os::SetFileSwitchStepHookForTests(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(os::GetLastError(), os::ERROR_BUSY);
    EXPECT_EQ(tmp.Read(".KEYS.DAT.change"), sortRecord) << "the sort's record stays as it was";
    EXPECT_FALSE(fs::exists(tmp / ".OTHER.DAT.change"));
    EXPECT_EQ(tmp.Read("OTHER.DAT"), "old other");
    EXPECT_EQ(Diff(ReadInNewProcess(dir), original), "");
    EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
}

// ---- the same file under another device number ----------------------------------------------

// One disk image mounted through two loop devices in turn: the file keeps its inode and size but
// not its device number, as on another workstation or after a restart. A sort killed under the
// first is settled under the second, and every record is there once.
class LoopImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
        image = (tmp / "disk.img").string();
        mnt = tmp / "mnt";
        fs::create_directories(mnt);
        if (!Shell("truncate -s 16M " + image) || !Shell("mkfs.ext2 -q -F " + image)) GTEST_SKIP() << "no mkfs.ext2";
        for (std::string& dev : devices) {
            dev = Output("losetup -f --show " + image);
            if (dev.empty()) GTEST_SKIP() << "no free loop device";
        }
    }
    void TearDown() override {
        Unmount();
        for (const std::string& dev : devices)
            if (!dev.empty()) Shell("losetup -d " + dev);
    }
    // The device's cache is dropped first: another opener (the desktop's probe of a new device)
    // may have read its blocks before the other device wrote them.
    bool Mount(int which) {
        if (const int fd = ::open(devices[which].c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            ::ioctl(fd, BLKFLSBUF, 0);
            ::close(fd);
        }
        return ::mount(devices[which].c_str(), mnt.c_str(), "ext2", 0, nullptr) == 0;
    }
    // Waits while a process that just ended still holds the mount, so that the next mount never
    // stacks on one that was not written back.
    void Unmount() {
        for (int i = 0; mounted() && ::umount2(mnt.c_str(), 0) != 0 && errno == EBUSY && i < 1300; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(mounted()) << "could not unmount " << mnt;
    }
    bool mounted() {
        struct stat a {}, b {};
        return ::stat(mnt.c_str(), &a) == 0 && ::stat(tmp.Path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }
    static std::string Output(const std::string& command) {
        std::string out;
        if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            if (::pclose(p) != 0) out.clear();
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    test::TempDir tmp;
    std::string image;
    fs::path mnt;
    std::string devices[2];
};

TEST_F(LoopImage, AKilledSortIsSettledWhenTheFileComesBackUnderAnotherDeviceNumber) {
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "record-file objects");
        test::ScopedBackEnd backEnd(mapped);
        ASSERT_TRUE(Mount(0));
        const std::string dir = mnt.string() + "/";
        fs::remove(mnt / "KEYS.DAT");
        const std::vector<KeyRec> original = Shuffled();
        WriteKeyFile(dir, original);
        struct stat before {};
        ASSERT_EQ(::stat((mnt / "KEYS.DAT").c_str(), &before), 0);
        ASSERT_EQ(SortKilledHalfWay(dir), kKilled);
        Unmount();
        ASSERT_TRUE(Mount(1));
        struct stat after {};
        ASSERT_EQ(::stat((mnt / "KEYS.DAT").c_str(), &after), 0);
        ASSERT_NE(before.st_dev, after.st_dev);
        ASSERT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(Diff(ReadInNewProcess(dir), original), "");
        EXPECT_FALSE(fs::exists(mnt / ".KEYS.DAT.change"));
        EXPECT_EQ(CountContaining(mnt, ".aside"), 0) << "the record was applied, not set aside";
        Unmount();
    }
}

// ---- a disk that fills under the mapping ------------------------------------------------------

// A small real file system that fills during the work: a growing file reserves its blocks before
// it is written through the mapping, so a full disk is an error naming the file, never SIGBUS.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
        dir = tmp / "small";
        fs::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
        mountedHere = true;
    }
    void TearDown() override {
        if (mountedHere) ::umount2(dir.c_str(), MNT_DETACH);
    }
    // Fills the disk up to about `left` bytes.
    void FillUpTo(int64_t left) {
        std::ofstream out(dir / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), block.size()) && out.flush()) {
            if (FreeBytes() <= left) break;
        }
    }
    int64_t FreeBytes() {
        const fs::space_info s = fs::space(dir);
        return static_cast<int64_t>(s.available);
    }
    test::TempDir tmp;
    fs::path dir;
    bool mountedHere = false;
};

TEST_F(SmallDisk, AppendsOnAFullDiskFailWithAnErrorAndKeepEveryAcknowledgedRecord) {
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "record-file objects");
        test::ScopedBackEnd backEnd(mapped);
        fs::remove(dir / "KEYS.DAT");
        fs::remove(dir / "filler");
        const std::string d = dir.string() + "/";
        WriteKeyFile(d, Shuffled(100));
        FillUpTo(64 * 1024);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int rc = InChild([&] {
            KeyFile f(d);
            f.IgnoreBackup = true;
            f.OpenRW();
            for (int32_t k = 0; k < 100000; ++k) {
                KeyRec r = test::R(1000000 + k, k);
                try {
                    f.AddEnt(&r);
                } catch (const Exception& e) {
                    const std::string what = e.what();
                    return what.find("KEYS.DAT") != std::string::npos ? 0 : 5;
                }
                (void)!write(fds[1], &k, sizeof k);  // acknowledged
            }
            return 6;
        });
        close(fds[1]);
        int32_t k = 0, acknowledged = 0;
        while (read(fds[0], &k, sizeof k) == static_cast<ssize_t>(sizeof k)) ++acknowledged;
        close(fds[0]);
        EXPECT_EQ(rc, 0) << "5: the error does not name the file, 6: the disk never filled, 135: SIGBUS";
        fs::remove(dir / "filler");
        const auto seen = ReadInNewProcess(d);
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(100 + acknowledged));
        // Whole records only count: a cut record behind them is no record.
        EXPECT_EQ(fs::file_size(dir / "KEYS.DAT") / sizeof(KeyRec), static_cast<std::size_t>(100 + acknowledged));
    }
}

// A sort-in or delete on a disk that fills on the way (its change record, the file's growth):
// either it is done, or it fails with an error naming the file and the file is as it was, with
// nothing left beside it once the next writer opened it.
TEST_F(SmallDisk, ASortInOrDeleteOnAFullDiskIsDoneOrLeavesTheFileAsItWas) {
    constexpr int32_t kPageRecords = 4096 / sizeof(KeyRec) * 3;  // the file ends on a page
    std::vector<KeyRec> before;
    for (int32_t k = 1; k <= kPageRecords * 3; ++k) before.push_back(test::R(k * 3, k));
    for (const bool mapped : {true, false}) {
        test::ScopedBackEnd backEnd(mapped);
        for (const bool insert : {true, false}) {
            std::vector<KeyRec> after = before;
            if (insert)
                after.insert(after.begin() + 1, test::R(4, 777));
            else
                after.erase(after.begin() + 1);
            bool sawDone = false, sawRefused = false;
            // Around what the change record (ten pages) and the growth (one) take; all in a full sweep.
            std::vector<int> pagesLeft = {0, 9, 10, 11};
            if (test::FullSweeps()) pagesLeft = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
            for (const int freePages : pagesLeft) {
                SCOPED_TRACE(std::string(mapped ? "mapped" : "record-file objects") + (insert ? ", sort-in" : ", delete") +
                             ", free pages " + std::to_string(freePages));
                for (const auto& name : Names(dir)) fs::remove(dir / name);
                const std::string d = dir.string() + "/";
                {
                    std::ofstream out(dir / "KEYS.DAT", std::ios::binary);
                    out.write(reinterpret_cast<const char*>(before.data()),
                              static_cast<std::streamsize>(before.size() * sizeof(KeyRec)));
                }
                FillUpTo(int64_t{freePages} * 4096);
                std::string error;
                {
                    KeyFile f(d);
                    f.IgnoreBackup = true;
                    try {
                        f.OpenRW();
                        if (insert) {
                            KeyRec r = test::R(4, 777);
                            f.SortinEnt(&r);
                        } else {
                            f.DeleteEnt(2);
                        }
                    } catch (const Exception& e) {
                        error = e.what();
                    }
                    try {
                        f.Close();
                    } catch (const Exception&) {
                    }
                }
                fs::remove(dir / "filler");
                const auto seen = ReadInNewProcess(d);
                if (error.empty()) {
                    sawDone = true;
                    EXPECT_EQ(Diff(seen, after), "");
                } else {
                    sawRefused = true;
                    EXPECT_NE(error.find("KEYS.DAT"), std::string::npos) << error;
                    EXPECT_EQ(Diff(seen, before), "") << error;
                }
                {
                    KeyFile next(d);
                    next.IgnoreBackup = true;
                    next.OpenRW();
                    next.Close();
                }
                EXPECT_EQ(test::FilesBesides(dir), std::set<std::string>{"KEYS.DAT"});
            }
            EXPECT_TRUE(sawDone && sawRefused);
        }
    }
}

// The upgrade on first open writes the converted file through a mapping in both back ends: on a
// disk too small for it, the open fails naming the file, and the older file stays as it was.
class UpgradedKeys : public KeyFile {
public:
    explicit UpgradedKeys(const std::string& path) : KeyFile(path, "CUR.DAT") {
        AddOldFormat("OLD.DAT", 8, "tOld");
        IgnoreBackup = true;
    }
    void ConvertAltNeu(const tStOldFormat&, const tStOldFormat&, const void* Alt, void* Neu, void*&, int32_t) override {
        const auto* old = static_cast<const int32_t*>(Alt);
        *static_cast<KeyRec*>(Neu) = KeyRec{old[0], old[1], 0};
    }
};

TEST_F(SmallDisk, AnUpgradeOnAFullDiskFailsAndLeavesTheOlderFile) {
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "record-file objects");
        test::ScopedBackEnd backEnd(mapped);
        for (const auto& name : Names(dir)) fs::remove(dir / name);
        std::string old;
        for (int32_t k = 0; k < 60000; ++k) {  // 480 KB; converted 720 KB, on a disk of 1 MiB
            old.append(reinterpret_cast<const char*>(&k), 4);
            old.append(reinterpret_cast<const char*>(&k), 4);
        }
        {
            std::ofstream out(dir / "OLD.DAT", std::ios::binary);
            out.write(old.data(), static_cast<std::streamsize>(old.size()));
        }
        const std::string d = dir.string() + "/";
        const int rc = InChild([&] {
            UpgradedKeys f(d);
            try {
                f.Open();
            } catch (const Exception& e) {
                return std::string(e.what()).find("CUR.") != std::string::npos ? 0 : 5;
            }
            return 6;
        });
        EXPECT_EQ(rc, 0) << "5: the error does not name the file, 6: the upgrade fitted, 135: SIGBUS";
        EXPECT_EQ(ReadFile(dir / "OLD.DAT"), old);
        EXPECT_EQ(Names(dir), std::vector<std::string>{"OLD.DAT"}) << "nothing converted is left";
    }
}

// ---- opens of the record-file objects across a killed sort ------------------------------------

// With the record-file objects (UseMMF off) a reader that opened the file before a sort that was
// then killed sees the settled file before it reads: it reads each record once. A writer's open
// holds the file for itself: a sort of another process waits for it and, while it stays open, is
// refused naming the file, and nothing moves under the writer's record numbers.
TEST(FcbAcrossASortTest, OpensThatSpanAKilledSortSeeItSettledFirst) {
    test::ScopedBackEnd backEnd(false);
    struct Case {
        const char* name;
        bool writes;
    };
    for (const Case& c : {Case{"a writer", true}, Case{"a reader", false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const std::string dir = tmp.Path().string() + "/";
        const std::vector<KeyRec> original = Shuffled();
        WriteKeyFile(dir, original);
        int opened[2], go[2], out[2];
        ASSERT_EQ(pipe(opened), 0);
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(out), 0);
        const pid_t user = fork();
        if (user == 0) {
            alarm(120);
            int rc = 0;
            try {
                KeyFile f(dir);
                f.IgnoreBackup = true;
                if (c.writes)
                    f.OpenRW();
                else
                    f.Open();
                KeyRec first;
                f.ReadEnt(1, &first);  // the object's buffer holds the file as it was
                (void)!write(opened[1], "o", 1);
                char ch;
                (void)!read(go[0], &ch, 1);
                if (c.writes) {
                    // By the number read before the sort was tried.
                    first.payload = -1;
                    f.WriteEnt(1, &first);
                    KeyRec r = test::R(1, 1);
                    f.AddEnt(&r);
                } else {
                    for (int32_t i = 1; i <= f.GetSize(); ++i) {
                        KeyRec r;
                        f.ReadEnt(i, &r);
                        (void)!write(out[1], &r, sizeof r);
                    }
                }
                f.Close();
            } catch (...) {
                rc = 3;
            }
            _exit(rc);
        }
        close(out[1]);
        char ch;
        ASSERT_EQ(read(opened[0], &ch, 1), 1);
        if (c.writes) {
            std::string refusal;
            EXPECT_EQ(InChild([&] {
                          MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(5);
                          MappedFileOpenTiming.Timeout = std::chrono::milliseconds(300);
                          SortWriteStepHook = [](TSortWriteStep, int64_t) { _exit(5); };
                          KeyFile f(dir);
                          f.IgnoreBackup = true;
                          try {
                              f.Sort();
                          } catch (const EStammFileWriteRefused& e) {
                              return std::string(e.what()).find(dir) != std::string::npos ? 0 : 4;
                          }
                          return 6;
                      }),
                      0)
                << "4: the refusal does not name the file, 5: records moved, 6: the sort ran";
        } else {
            EXPECT_EQ(SortKilledHalfWay(dir), kKilled);
        }
        (void)!write(go[1], "g", 1);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(WaitFor(user), 0);
        for (int fd : {opened[0], opened[1], go[0], go[1], out[0]}) close(fd);
        std::vector<KeyRec> expected = original;
        if (c.writes) {
            expected[0].payload = -1;
            expected.push_back(test::R(1, 1));
        } else {
            std::vector<KeyRec> seen(got.size() / sizeof(KeyRec));
            std::memcpy(seen.data(), got.data(), seen.size() * sizeof(KeyRec));
            EXPECT_EQ(Diff(seen, original), "") << "what the open reader read";
        }
        EXPECT_EQ(Diff(ReadInNewProcess(dir), expected), "");
        EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
    }
}

// ---- what killed writers leave ------------------------------------------------------------------

// Sorts killed while they write their change record each leave its temporary file; the next
// writer of the file removes them all, whatever their age, and leaves what a live writer holds
// locked and the user's own files alone.
TEST(ChangeRecordLeftoversTest, TheNextWriterRemovesWhatKilledWritersLeft) {
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    WriteKeyFile(dir, Shuffled());
    const int kills = 5;
    for (int i = 0; i < kills; ++i)
        ASSERT_EQ(InChild([&] {
                      SortWriteStepHook = [](TSortWriteStep s, int64_t) {
                          if (s == TSortWriteStep::CopyWriting) _exit(kKilled);
                      };
                      KeyFile f(dir);
                      f.IgnoreBackup = true;
                      f.Sort();
                      return 0;
                  }),
                  kKilled);
    ASSERT_LE(CountContaining(tmp.Path(), ".tmp"), 1) << "each sort removes what the ended ones left";
    // Left by killed backups and rewrites, and one a live writer holds.
    tmp.Write(".KEYS.$0.0123456789ab.tmp", "backup cut short");
    tmp.Write(".KEYS.DAT.0123456789ab.tmp", "rewrite cut short");
    tmp.Write(".KEYS.DAT.aaaaaaaaaaaa.tmp", "a live writer's");
    tmp.Write("KEYS.backup", "the user's");
    const int live = ::open((tmp / ".KEYS.DAT.aaaaaaaaaaaa.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    const int rc = InChild([&] {
        KeyFile f(dir);
        f.IgnoreBackup = true;
        f.OpenRW();
        f.Close();
        return 0;
    });
    ::close(live);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Names(tmp.Path()), (std::vector<std::string>{".KEYS.DAT.aaaaaaaaaaaa.tmp", "KEYS.DAT", "KEYS.backup"}));
}

// ---- a file system that gives no name without replacing (FAT, exFAT through FUSE) ---------------

// Neither a no-replace rename nor a hard link (simulated): change records are made in place. A
// sort-in, a delete and a sort go through in both back ends with nothing left beside the file, and
// a sort killed half way is settled by the next writer to the file's records in one order or the other.
TEST(ChangeRecordInPlaceTest, SortInsDeletesAndSortsGoThroughAndAKilledSortIsSettled) {
    os::SetNoPlacingRenameForTests(true);
    struct Reset {
        ~Reset() { os::SetNoPlacingRenameForTests(false); }
    } reset;
    test::TempDir tmp{"in-place-records"};
    const std::string dir = tmp.Path().string() + "/";
    std::vector<KeyRec> before;
    for (int32_t k = 1; k <= 600; ++k) before.push_back(test::R(k * 3, k));
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "record-file objects");
        test::ScopedBackEnd backEnd(mapped);
        for (const auto& name : Names(tmp.Path())) fs::remove(tmp / name);
        WriteKeyFile(dir, before);
        std::vector<KeyRec> after = before;
        after.insert(after.begin() + 1, test::R(4, 777));
        after.erase(after.begin() + 300);
        {
            KeyFile f(dir);
            f.IgnoreBackup = true;
            f.OpenRW();
            KeyRec r = test::R(4, 777);
            f.SortinEnt(&r);
            f.DeleteEnt(301);
            f.Close();
        }
        EXPECT_EQ(Diff(ReadInNewProcess(dir), after), "");
        EXPECT_EQ(test::FilesBesides(tmp.Path()), std::set<std::string>{"KEYS.DAT"});

        const std::vector<KeyRec> shuffled = Shuffled();
        WriteKeyFile(dir, shuffled);
        ASSERT_EQ(SortKilledHalfWay(dir), kKilled);
        ASSERT_TRUE(fs::exists(tmp / ".KEYS.DAT.change"));
        ASSERT_EQ(InChild([&] {
                      KeyFile f(dir);
                      f.IgnoreBackup = true;
                      f.OpenRW();
                      f.Close();
                      return 0;
                  }),
                  0);
        std::vector<KeyRec> sorted = shuffled;
        std::sort(sorted.begin(), sorted.end(), [](const KeyRec& a, const KeyRec& b) { return a.key < b.key; });
        const auto seen = ReadInNewProcess(dir);
        EXPECT_TRUE(Diff(seen, shuffled).empty() || Diff(seen, sorted).empty()) << Diff(seen, shuffled);
        EXPECT_EQ(test::FilesBesides(tmp.Path()), std::set<std::string>{"KEYS.DAT"});
    }
}

// Whether another open waits for a lock on the file with inode ino (a line "-> " of /proc/locks).
bool LockWaiterOn(ino_t ino) {
    std::ifstream in("/proc/locks");
    const std::string tail = ":" + std::to_string(ino) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.find("-> ") != std::string::npos && line.find(tail) != std::string::npos) return true;
    return false;
}

// A record made in place is for a moment empty and not yet held. A reader that finds it then
// (another program's open, seeing a record beside the file) must not take it for a damaged one
// and set it aside: the change would lose its record and fail ("its change record could not be
// written: No such file or directory"). The reader waits for the change and finds nothing.
TEST(ChangeRecordInPlaceTest, AReaderThatFindsARecordJustMadeInPlaceLeavesItToItsChange) {
    struct Case {
        const char* name;
        std::function<void(KeyFile&)> change;
        std::function<void(std::vector<KeyRec>&)> expect;
    };
    const Case cases[] = {
        {"sort-in",
         [](KeyFile& f) {
             KeyRec r = test::R(4, 777);
             f.SortinEnt(&r);
         },
         [](std::vector<KeyRec>& r) { r.insert(r.begin() + 1, test::R(4, 777)); }},
        {"delete", [](KeyFile& f) { f.DeleteEnt(301); }, [](std::vector<KeyRec>& r) { r.erase(r.begin() + 300); }},
        {"sort", [](KeyFile& f) { f.Sort(); },
         [](std::vector<KeyRec>& r) {
             std::sort(r.begin(), r.end(), [](const KeyRec& a, const KeyRec& b) { return a.key < b.key; });
         }},
    };
    os::SetNoPlacingRenameForTests(true);
    struct Reset {
        ~Reset() {
            os::SetFileSwitchStepHookForTests(nullptr);
            os::SetNoPlacingRenameForTests(false);
        }
    } reset;
    test::TempDir tmp{"in-place-reader"};
    const std::string dir = tmp.Path().string() + "/";
    for (const bool mapped : {true, false}) {
        test::ScopedBackEnd backEnd(mapped);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mapped ? " (mapped)" : " (record-file objects)"));
            std::vector<KeyRec> before;
            for (int32_t k = 1; k <= 600; ++k) before.push_back(test::R(k * 3, k));
            std::swap(before[10], before[500]);  // something for the sort to do
            for (const auto& name : Names(tmp.Path())) fs::remove(tmp / name);
            WriteKeyFile(dir, before);
            struct stat keys {};
            ASSERT_EQ(::stat((tmp / "KEYS.DAT").c_str(), &keys), 0);
            pid_t reader = -1;
            int readerRc = -1;
            os::SetFileSwitchStepHookForTests([&](std::string_view step, size_t) {
                if (step != "record made in place" || reader != -1) return true;
                reader = test::Forked([&] {
                    KeyFile other(dir);
                    return other.Exist() ? 0 : 2;
                });
                // On once the reader is done with the record, or waits for the change.
                for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                     std::chrono::steady_clock::now() < until;
                     std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
                    if (LockWaiterOn(keys.st_ino)) return true;
                    int status = 0;
                    if (::waitpid(reader, &status, WNOHANG) == reader) {
                        readerRc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                        reader = 0;
                        return true;
                    }
                }
                ADD_FAILURE() << "the reader neither ended nor waited";
                return true;
            });
            std::string error;
            try {
                KeyFile f(dir);
                f.IgnoreBackup = true;
                f.OpenRW();
                c.change(f);
                f.Close();
            } catch (const std::exception& e) {
                error = e.what();
            }
            os::SetFileSwitchStepHookForTests(nullptr);
            ASSERT_NE(reader, -1) << "the change made no record in place";
            if (reader > 0) readerRc = test::WaitFor(reader);
            EXPECT_EQ(readerRc, 0) << "the reader";
            EXPECT_EQ(error, "");
            std::vector<KeyRec> after = before;
            c.expect(after);
            EXPECT_EQ(Diff(ReadInNewProcess(dir), after), "");
            EXPECT_EQ(test::FilesBesides(tmp.Path()), std::set<std::string>{"KEYS.DAT"});
        }
    }
}

}  // namespace
