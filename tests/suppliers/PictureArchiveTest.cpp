// Picture archives read by several program runs (separate processes) through local copies, and
// pictures found by their names only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/PATHES.h"
#include "files/ZipUnit.h"
#include "platform/os/Files.h"
#include "platform/zip/ZipArchive.h"
#include "suppliers/QuorResourceFiles.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;
using quor::test::TempDir;

namespace {

std::string Text(os::TStream& s) {
    std::string out(static_cast<size_t>(s.Size()), '\0');
    s.SetPosition(0);
    if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

// A program run in a child process, as user 65534 when the tests run as root. Each line the
// parent sends is answered with one line; the parent closing its end ends the run.
class ProgramRun {
public:
    explicit ProgramRun(std::function<std::string(const std::string&)> answer) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("no fork");
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            for (int fd : Ends()) ::close(fd);  // other runs' pipes: they must see their ends close
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
            std::string line;
            char c;
            while (::read(down[0], &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                std::string reply;
                try {
                    reply = answer(line);
                } catch (const std::exception& e) {
                    reply = std::string("error: ") + e.what();
                }
                for (auto& ch : reply)
                    if (ch == '\n') ch = ' ';
                reply += '\n';
                (void)!::write(up[1], reply.data(), reply.size());
                line.clear();
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        to_ = down[1];
        from_ = up[0];
        Ends().insert({to_, from_});
    }
    ~ProgramRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            End();
        }
    }
    void Send(const std::string& command) {
        const std::string line = command + "\n";
        (void)!::write(to_, line.data(), line.size());
    }
    // One line of answer; empty when the run ended without one.
    std::string Receive() {
        std::string reply;
        char c;
        while (::read(from_, &c, 1) == 1 && c != '\n') reply += c;
        return reply;
    }
    std::string Ask(const std::string& command) {
        Send(command);
        return Receive();
    }
    std::string Kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        return End();
    }
    // Ends the run: "exit N" or "signal N".
    std::string End() {
        if (pid_ <= 0) return "ended";
        ::close(to_);
        ::close(from_);
        Ends().erase(to_);
        Ends().erase(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit " + std::to_string(WEXITSTATUS(status));
    }

private:
    static std::set<int>& Ends() {
        static std::set<int> ends;
        return ends;
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// An installation's foil archive and a local temporary folder of the test's own. Waits of the file
// layer end after a second, so that a run that waits shows as an error instead of half a minute.
class PictureArchive : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedDataHome_ = v;
        ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        fs::create_directories(konstant_);
        ::chmod(tmp_.Path().c_str(), 0777);  // runs as user 65534 make their local folder there
        local_ = GetPathLocTmp();
        tNetDialogTriggeringTaskConfig::SetTimings(1.0, 0.05, 100.0);
    }
    void TearDown() override {
        tNetDialogTriggeringTaskConfig::ResetTimeOutInterval();
        tNetDialogTriggeringTaskConfig::ResetGuiUpdateTime();
        tNetDialogTriggeringTaskConfig::ResetShowGuiTimeout();
        if (savedDataHome_.empty()) ::unsetenv("XDG_DATA_HOME");
        else ::setenv("XDG_DATA_HOME", savedDataHome_.c_str(), 1);
        ::chmod(konstant_.c_str(), 0755);
        ::chmod(local_.c_str(), 0755);
    }

    // A new version of the installation's archive, replaced as an update does; `age` seconds old.
    void Install(const std::map<std::string, std::string>& entries, int age) {
        const fs::path file = konstant_ / "foils.zbp";
        ::chmod(konstant_.c_str(), 0755);
        fs::remove(file);
        zip::ZipArchive z;
        z.OpenFile(file);
        z.SetPassword(ZipContainerPassword());
        for (const auto& [name, bytes] : entries) z.AddFromStream(name, std::make_shared<const std::string>(bytes));
        z.Save();
        os::SetFileModified(file.string(), std::time(nullptr) - age);
    }
    void Version1() { Install({{"00.Foil.1.png", "old picture"}}, 100); }
    void Version2() {
        std::string filler(4000, '\0');
        uint32_t x = 7;
        for (auto& c : filler) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        Install({{"00.Foil.1.png", "new picture"}, {"00.Filler.bin", filler}}, 50);
    }

    // A program run that reads foil 1 on "read" (the step hook kills it at `killAt`).
    ProgramRun Reader(const std::string& killAt = {}) {
        const std::string folder = konstant_.string();
        auto archive = std::make_shared<std::unique_ptr<TQuorResourceFileFoilsZbp>>();
        return ProgramRun([folder, archive, killAt](const std::string& command) -> std::string {
            if (!killAt.empty())
                TQuorResourceFileBase::SetCopyStepHookForTests([killAt](std::string_view step) {
                    if (step == killAt) ::raise(SIGKILL);
                });
            if (command == "full disk") os::SetWriteBudgetForTests(100);
            if (command == "disk freed") os::SetWriteBudgetForTests(-1);
            if (!*archive) *archive = std::make_unique<TQuorResourceFileFoilsZbp>(0, folder);
            auto m = (*archive)->FindGraphicMemStream("Foil.1.png", -1);
            return m ? Text(*m) : "none";
        });
    }

    // What is left in the local folder besides the shared copy.
    std::vector<std::string> LeftOver() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(local_, ec))
            if (e.path().filename() != "foils.zbp") out.push_back(e.path().filename().string());
        return out;
    }

    TempDir tmp_;
    fs::path konstant_ = tmp_ / "inst/konstant";
    std::string local_;
    std::string savedDataHome_;
};

std::string FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PictureArchive, SecondRunReadsTheNewArchiveWhileTheFirstHoldsTheOldCopy) {
    Version1();
    ProgramRun first = Reader();
    ASSERT_EQ(first.Ask("read"), "old picture");
    Version2();
    {
        // Two more runs start at once; every look-up finds the picture, none waits for the first
        // run's copy.
        ProgramRun second = Reader();
        ProgramRun alongside = Reader();
        second.Send("read");
        alongside.Send("read");
        EXPECT_EQ(second.Receive(), "new picture");
        EXPECT_EQ(alongside.Receive(), "new picture");
        EXPECT_EQ(second.Ask("read"), "new picture");
        EXPECT_EQ(alongside.Ask("read"), "new picture");
        EXPECT_EQ(second.End(), "exit 0");
        EXPECT_EQ(alongside.End(), "exit 0");
    }
    EXPECT_EQ(first.Ask("read"), "old picture");  // its copy was left alone
    EXPECT_EQ(first.Kill(), "signal 9");
    EXPECT_EQ(LeftOver(), std::vector<std::string>{});

    // The next run, with the first one killed, brings the shared copy up to date.
    ProgramRun third = Reader();
    EXPECT_EQ(third.Ask("read"), "new picture");
    EXPECT_EQ(third.End(), "exit 0");
    EXPECT_EQ(FileBytes(fs::path(local_) / "foils.zbp"), FileBytes(konstant_ / "foils.zbp"));
}

// A shared copy with the archive's time and size but other bytes (a disk fault, a hand) is not
// trusted: it is copied again.
TEST_F(PictureArchive, DamagedLocalCopyIsCopiedAgain) {
    Version2();
    {
        ProgramRun run = Reader();
        ASSERT_EQ(run.Ask("read"), "new picture");
    }
    const fs::path copy = fs::path(local_) / "foils.zbp";
    const auto time = fs::last_write_time(copy);
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-30, std::ios::end);
        f << std::string(30, 'x');
    }
    fs::last_write_time(copy, time);
    ProgramRun next = Reader();
    EXPECT_EQ(next.Ask("read"), "new picture");
    EXPECT_EQ(next.End(), "exit 0");
    EXPECT_EQ(FileBytes(copy), FileBytes(konstant_ / "foils.zbp"));
}

// A local folder the user cannot write: one clear error per look-up, at once.
TEST_F(PictureArchive, UnwritableLocalFolderGivesAClearError) {
    Version1();
    {
        ProgramRun run = Reader();
        ASSERT_EQ(run.Ask("read"), "old picture");
    }
    Version2();
    ::chmod(local_.c_str(), 0555);
    ProgramRun next = Reader();
    for (int i = 0; i < 2; ++i) {
        const std::string error = next.Ask("read");
        EXPECT_EQ(error.rfind("error: No local copy of the picture archive", 0), 0u) << error;
    }
    EXPECT_EQ(next.End(), "exit 0");
}

TEST_F(PictureArchive, FullDiskGivesOneClearErrorAndTheNextLookupRecovers) {
    Version1();
    ProgramRun first = Reader();
    ASSERT_EQ(first.Ask("read"), "old picture");
    Version2();
    ProgramRun second = Reader();
    const std::string error = second.Ask("full disk");
    EXPECT_NE(error.find("error: No local copy of the picture archive"), std::string::npos) << error;
    EXPECT_NE(error.find("foils.zbp"), std::string::npos) << error;
    EXPECT_EQ(second.Ask("disk freed"), "new picture");
    EXPECT_EQ(second.End(), "exit 0");
    EXPECT_EQ(first.End(), "exit 0");
    EXPECT_EQ(LeftOver(), std::vector<std::string>{});
}

// A run killed at each step of making its copy: the next run reads the new pictures, and nothing
// of the killed run is left once the next one has opened its archive.
TEST_F(PictureArchive, RunKilledWhileCopyingNeitherBlocksNorLeavesFiles) {
    struct Case {
        const char* step;
        bool firstRunHoldsOldCopy;  // else the shared copy is only out of date
    };
    const Case cases[] = {{"shared copy refreshed", false},
                          {"own copy created", true},
                          {"own copy unnamed", true},
                          {"own copy written", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(local_);
        Version1();
        {
            ProgramRun warm = Reader();
            ASSERT_EQ(warm.Ask("read"), "old picture");
        }
        ProgramRun first = Reader();
        if (c.firstRunHoldsOldCopy) {
            ASSERT_EQ(first.Ask("read"), "old picture");
        }
        Version2();
        {
            ProgramRun killed = Reader(c.step);
            EXPECT_EQ(killed.Ask("read"), "");
            EXPECT_EQ(killed.End(), "signal 9");
        }
        ProgramRun next = Reader();
        EXPECT_EQ(next.Ask("read"), "new picture");
        EXPECT_EQ(next.End(), "exit 0");
        EXPECT_EQ(first.End(), "exit 0");
        EXPECT_EQ(LeftOver(), std::vector<std::string>{});
    }
}

// An installation whose archive and folder are read-only: the local copy is read-only as well, and
// must still be replaced when the installation's archive changes.
TEST_F(PictureArchive, CopyOfReadOnlyArchiveIsRefreshed) {
    Version1();
    ::chmod((konstant_ / "foils.zbp").c_str(), 0444);
    ::chmod(konstant_.c_str(), 0555);
    {
        ProgramRun run = Reader();
        ASSERT_EQ(run.Ask("read"), "old picture");
    }
    Version2();
    ::chmod((konstant_ / "foils.zbp").c_str(), 0444);
    ::chmod(konstant_.c_str(), 0555);
    ProgramRun next = Reader();
    EXPECT_EQ(next.Ask("read"), "new picture");
    EXPECT_EQ(next.Ask("read"), "new picture");
    EXPECT_EQ(next.End(), "exit 0");
    EXPECT_EQ(FileBytes(fs::path(local_) / "foils.zbp"), FileBytes(konstant_ / "foils.zbp"));
}

// Names from files or users are names: "*" and "?" pick no other picture.
TEST_F(PictureArchive, PicturesAreFoundByNameNotByMask) {
    Install({{"00.Foil.1234.png", "1234"}, {"00.Foil.1?34.png", "literal"}, {"01.Other.png", "other"}}, 10);
    TQuorResourceFileFoilsZbp archive(0, konstant_.string());
    struct Case {
        const char* name;
        int prog;
        const char* found;  // nullptr: none
    };
    const Case cases[] = {
        {"Foil.12?4.png", -1, nullptr}, {"*", -1, nullptr},           {"Foil.*", -1, nullptr},
        {"*.png", 0, nullptr},          {"Foil.1?34.png", -1, "literal"}, {"FOIL.1234.PNG", -1, "1234"},
        {"Other.png", -1, "other"},     {"Foil.1234.png", 0, "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string foundName;
        auto m = archive.FindGraphicMemStream(c.name, c.prog, &foundName);
        if (!c.found) {
            EXPECT_EQ(m, nullptr) << Text(*m);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Text(*m), c.found);
    }
}

}  // namespace
