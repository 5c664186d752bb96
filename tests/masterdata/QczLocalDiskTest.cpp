// The temporary-folder storage of drawing containers where users meet it: a full local disk at
// each step, two workstations (or sandboxes) sharing one data folder, a colleague's save between
// two changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "masterdata/QuorCadZip.Storage.h"
#include "masterdata/QuorCadZip.h"
#include "support/Sweep.h"
#include "support/TempDir.h"
#include "StammFixtures.h"
#include "StreamText.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Text;

std::string Drawing(const std::string& key, int version) {
    std::string s = "drawing " + key + " v" + std::to_string(version) + "\n";
    for (int i = 0; s.size() < 2048; ++i) s += "LINE " + std::to_string(i * 37 % 1009) + " " + key + "\n";
    return s;
}

// 60 KB that do not compress much.
std::string Big() {
    std::string big(60000, 'x');
    uint32_t x = 12345;
    for (auto& c : big) c = static_cast<char>('a' + ((x = x * 1103515245u + 12345u) >> 16) % 26);
    return big;
}

// The version of key's drawing as read (0: none), -1 when it is not a whole drawing of it.
int VersionRead(tQuorCadZipFile& f, const std::string& key) {
    auto s = f.GetEntryStream(key);
    if (!s) return 0;
    const std::string got = Text(s.get());
    for (int v = 1; v <= 3; ++v)
        if (got == Drawing(key, v)) return v;
    return -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> FilesBelow(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().string());
    return out;
}

class QczLocalDiskTest : public ::testing::Test {
protected:
    // BIG (60 KB) and K1..K5 in version 1.
    void MakeContainer() {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.Update([&] {
            auto b = Bytes(Big());
            f.AddEntry("BIG", "GBIG", &b);
            for (int i = 1; i <= 5; ++i) {
                auto d = Bytes(Drawing("K" + std::to_string(i), 1));
                f.AddEntry("K" + std::to_string(i), "G" + std::to_string(i), &d);
            }
        });
        f.Close();
    }
    test::TempDir tmp{"qczlocal"};
    test::ScopedDataHome local{(tmp / "data").string()};
    std::string qcz = (tmp / "KFM.QCZ").string();
};

// ---- a full local disk ----------------------------------------------------------------------------

// The local data folder on a small disk filled to every level (by pages): an open that cannot
// unpack, a change that cannot be written or cannot take in a colleague's save, and a close that
// cannot write the index each fail with
// an error that names the lack of room and leave the container as it was; the changes made before
// are kept and land at the next close once there is room; nothing stays on the disk.
TEST_F(QczLocalDiskTest, AFullLocalDiskAtEachStepLosesNoDrawing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    MakeContainer();
    const std::string before = ReadFile(qcz);
    const fs::path mnt = tmp / "small";
    fs::create_directories(mnt);
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=192k"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};
    test::ScopedDataHome onSmall{mnt.string()};
    fs::create_directories(TQuorCadZipTmpDirStorage::TmpRoot());
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &vfs), 0);
    const int64_t avail = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    const std::string filler = (mnt / "filler").string();
    const int pages = static_cast<int>(avail / 4096);
    int failedOpen = 0, failedChange = 0, failedClose = 0, whole = 0;
    for (size_t level : test::SweepSteps(static_cast<size_t>(pages) + 1, 14)) {
        SCOPED_TRACE("free pages " + std::to_string(level));
        {
            std::ofstream out(qcz, std::ios::binary | std::ios::trunc);
            out << before;
        }
        {
            std::ofstream out(filler, std::ios::binary | std::ios::trunc);
            out << std::string(static_cast<size_t>(avail - static_cast<int64_t>(level) * 4096), 'f');
        }
        bool added = false, updated = false, removed = false, closed = false;
        std::string saved = before;
        {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(true);
            auto step = [&](const std::function<void()>& body, int& failures) {
                try {
                    body();
                    return true;
                } catch (const std::exception& e) {
                    EXPECT_NE(std::string(e.what()).find("room"), std::string::npos) << e.what();
                    EXPECT_EQ(ReadFile(qcz), saved) << "the container changed at a failed step";
                    ++failures;
                    return false;
                }
            };
            auto d6 = Bytes(Drawing("K6", 1)), d1 = Bytes(Drawing("K1", 2));
            added = step([&] { f.AddEntry("K6", "G6", &d6); }, failedOpen);
            updated = step([&] { ASSERT_TRUE(f.UpdateEntry("K1", -1, &d1)); }, failedChange);
            {
                // A colleague's save with a drawing of 20 KB: the next change takes it in.
                tQuorCadZipFile colleague(0, qcz, false, nullptr);
                auto c = Bytes(Big().substr(0, 20000));
                colleague.AddEntry("C1", "GC1", &c);
            }
            saved = ReadFile(qcz);
            removed = step([&] { ASSERT_TRUE(f.RemoveEntry("K2")); }, failedChange);
            closed = step([&] { f.Close(); }, failedClose);
            if (!closed) {
                fs::remove(filler);  // room again: the kept changes land
                f.Close();
            }
        }
        fs::remove(filler);
        EXPECT_EQ(FilesBelow(mnt), std::vector<std::string>{}) << "left on the full disk";
        whole += added && updated && removed && closed;
        tQuorCadZipFile g(0, qcz, false, nullptr);
        auto b = g.GetEntryStream("BIG");
        EXPECT_TRUE(b && Text(b.get()) == Big()) << "BIG lost";
        EXPECT_EQ(VersionRead(g, "K1"), updated ? 2 : 1);
        EXPECT_EQ(VersionRead(g, "K2"), removed ? 0 : 1);
        for (const char* k : {"K3", "K4", "K5"}) EXPECT_EQ(VersionRead(g, k), 1) << k;
        EXPECT_EQ(VersionRead(g, "K6"), added ? 1 : 0);
        auto c = g.GetEntryStream("C1");
        EXPECT_TRUE(c && Text(c.get()) == Big().substr(0, 20000)) << "the colleague's drawing lost";
        EXPECT_EQ(g.GetEntries("").size(), 7u + added - removed);
    }
    // The levels reach each step's failure and a run without any.
    EXPECT_GT(failedOpen, 0);
    EXPECT_GT(whole, 0);
    if (test::FullSweeps()) {
        EXPECT_GT(failedChange, 0);
        EXPECT_GT(failedClose, 0);
    }
}

// ---- two workstations, one data folder ------------------------------------------------------------

// Runs body in a forked process with a process-id space of its own (it is process 1 there, as a
// program started in a sandbox or on another machine may be); answers body's exit code, 77 when
// the system makes no such space. With `middle` it does not wait: `middle` gets the process to wait
// for, and `inner`, when given, receives the body's process id in our space.
int InOwnPidSpace(const std::function<int()>& body, pid_t* middle = nullptr, int inner = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWPID) != 0) _exit(77);
        const pid_t child = fork();
        if (child == 0) {
            int rc = 98;
            try {
                rc = body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            _exit(rc);
        }
        if (inner >= 0 && ::write(inner, &child, sizeof child) != sizeof child) _exit(97);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (middle) {
        *middle = pid;
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Signal(int fd) { return ::write(fd, "x", 1) == 1; }
bool Await(int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
}

// Two programs with the same process id (each process 1 of its own space) on one data folder:
// the second one's open leaves the first one's live folder alone, and both saves land. A third
// one killed with its folder in place: the next open removes that folder.
TEST_F(QczLocalDiskTest, TwoProgramsWithOneProcessIdShareTheDataFolder) {
    MakeContainer();
    int aReady[2], bDone[2];
    ASSERT_EQ(::pipe(aReady), 0);
    ASSERT_EQ(::pipe(bDone), 0);
    pid_t a = -1, b = -1;
    InOwnPidSpace(
        [&] {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(true);
            for (int i = 1; i <= 3; ++i) {
                auto d = Bytes(Drawing("A" + std::to_string(i), 1));
                f.AddEntry("A" + std::to_string(i), "GA" + std::to_string(i), &d);
            }
            if (!Signal(aReady[1]) || !Await(bDone[0])) return 1;
            if (VersionRead(f, "A1") != 1 || VersionRead(f, "B1") != 1 || VersionRead(f, "K3") != 1) return 2;
            auto d = Bytes(Drawing("A4", 1));
            f.AddEntry("A4", "GA4", &d);
            f.Close();
            return 0;
        },
        &a);
    InOwnPidSpace(
        [&] {
            if (!Await(aReady[0])) return 1;
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(true);
            auto d = Bytes(Drawing("B1", 1));
            f.AddEntry("B1", "GB1", &d);
            f.Close();
            return Signal(bDone[1]) ? 0 : 1;
        },
        &b);
    const int ra = Wait(a), rb = Wait(b);
    if (ra == 77 || rb == 77) GTEST_SKIP() << "no process-id spaces here";
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    {
        tQuorCadZipFile g(0, qcz, false, nullptr);
        for (const char* k : {"A1", "A2", "A3", "A4", "B1", "K1", "K5"}) EXPECT_EQ(VersionRead(g, k), 1) << k;
        EXPECT_EQ(g.GetEntries("").size(), 11u);
    }
    const std::string prefix = TQuorCadZipTmpDirStorage(qcz).TmpDirPrefix();
    auto folders = [&] {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(TQuorCadZipTmpDirStorage::TmpRoot(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().compare(0, prefix.size(), prefix) == 0) out.push_back(it->path());
        return out;
    };
    EXPECT_EQ(folders(), std::vector<std::string>{});
    // Killed with its folder in place (process 1 of its space is killed from outside it).
    int cReady[2], cPid[2];
    ASSERT_EQ(::pipe(cReady), 0);
    ASSERT_EQ(::pipe(cPid), 0);
    pid_t c = -1, program = -1;
    InOwnPidSpace(
        [&] {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(true);
            auto d = Bytes(Drawing("C1", 1));
            f.AddEntry("C1", "GC1", &d);
            Signal(cReady[1]);
            for (;;) ::pause();
            return 0;
        },
        &c, cPid[1]);
    ASSERT_EQ(::read(cPid[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    ASSERT_TRUE(Await(cReady[0]));
    EXPECT_EQ(folders().size(), 1u);
    ::kill(program, SIGKILL);  // process 1 of its space: only a signal from outside ends it
    Wait(c);
    for (const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         !folders().empty() && std::chrono::steady_clock::now() < hang;) {
        tQuorCadZipFile g(0, qcz, false, nullptr);
        g.SetUseTmpZipDir(true);
        EXPECT_EQ(VersionRead(g, "C1"), 0);
        g.Close();
        if (!folders().empty()) ::usleep(10000);  // the killed program's lock goes as its process is reaped
    }
    EXPECT_EQ(folders(), std::vector<std::string>{});
    for (int fd : {aReady[0], aReady[1], bDone[0], bDone[1], cReady[0], cReady[1], cPid[0], cPid[1]}) ::close(fd);
}

// ---- a colleague's save between two changes ----------------------------------------------------------

// Between two changes of a program with unpacked copies, a colleague updates one drawing and adds
// another: the next change takes in only those (the other copies stay the files they were), reads
// answer the colleague's drawings, and the close keeps everything of both.
TEST_F(QczLocalDiskTest, AColleaguesSaveIsTakenInEntryByEntry) {
    MakeContainer();
    tQuorCadZipFile f(0, qcz, false, nullptr);
    f.SetUseTmpZipDir(true);
    auto d6 = Bytes(Drawing("K6", 1));
    f.AddEntry("K6", "G6", &d6);
    const std::string prefix = TQuorCadZipTmpDirStorage(qcz).TmpDirPrefix();
    std::string folder;
    for (const auto& e : fs::directory_iterator(TQuorCadZipTmpDirStorage::TmpRoot()))
        if (e.path().filename().string().compare(0, prefix.size(), prefix) == 0) folder = e.path().string();
    ASSERT_FALSE(folder.empty());
    auto inode = [&](const std::string& name) {
        struct stat st {};
        return ::stat((folder + "/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto big = inode("GBIG"), g3 = inode("G3"), g1 = inode("G1");
    ASSERT_NE(big, 0u);
    {
        tQuorCadZipFile colleague(0, qcz, false, nullptr);
        auto d1 = Bytes(Drawing("K1", 2)), d7 = Bytes(Drawing("K7", 1));
        ASSERT_TRUE(colleague.UpdateEntry("K1", -1, &d1));
        colleague.AddEntry("K7", "G7", &d7);
        ASSERT_TRUE(colleague.RemoveEntry("K5"));
    }
    auto d8 = Bytes(Drawing("K8", 1));
    f.AddEntry("K8", "G8", &d8);
    EXPECT_EQ(inode("GBIG"), big);
    EXPECT_EQ(inode("G3"), g3);
    EXPECT_NE(inode("G1"), g1);  // taken in anew
    EXPECT_EQ(inode("G5"), 0u);  // gone with its key
    EXPECT_EQ(VersionRead(f, "K1"), 2);
    EXPECT_EQ(VersionRead(f, "K7"), 1);
    EXPECT_EQ(VersionRead(f, "K5"), 0);
    f.Close();
    tQuorCadZipFile g(0, qcz, false, nullptr);
    EXPECT_EQ(VersionRead(g, "K1"), 2);
    for (const char* k : {"K2", "K6", "K7", "K8"}) EXPECT_EQ(VersionRead(g, k), 1) << k;
    EXPECT_EQ(VersionRead(g, "K5"), 0);
    EXPECT_EQ(g.GetEntries("").size(), 8u);
}

}  // namespace
}  // namespace quor
