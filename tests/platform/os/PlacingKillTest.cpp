// A program killed while it places a new file by a stand-in (no no-replace rename, no hard links:
// exFAT through FUSE, or a disk made to behave so): the next program reads the whole file, never
// the empty stand-in, and nothing is left beside it. A user's empty file is never taken for one.
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/WinError.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quor::os::placing_kill {
namespace {

namespace fs = std::filesystem;
using namespace quor::os;

enum class TPlacingRoad { Write, MoveFile, MoveFolder };

struct TKillCase {
    const char* name;
    TPlacingRoad road;
    const char* step;      // the placing step the program is killed at
    bool finishedGone;     // the finished file removed after the kill (by hand, or a clean-up)
};

const TKillCase kCases[] = {
    {"WriteBeforeStandIn", TPlacingRoad::Write, "stand-in", false},
    {"WriteBetweenStandInAndRename", TPlacingRoad::Write, "place over stand-in", false},
    {"WriteStandInWhoseFileIsGone", TPlacingRoad::Write, "place over stand-in", true},
    {"MoveBeforeStandIn", TPlacingRoad::MoveFile, "stand-in", false},
    {"MoveBetweenStandInAndRename", TPlacingRoad::MoveFile, "place over stand-in", false},
    {"MoveFolderBetweenStandInAndRename", TPlacingRoad::MoveFolder, "place over stand-in", false},
};

const std::string kPayload(40 * 1024, 'P');

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the file as the framework does (CreateFile); "<error N>" when it cannot be opened.
std::string ReadThroughOpen(const fs::path& p) {
    const FileHandle h = CreateFile(p.string(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string out;
    char buf[8192];
    for (uint32_t n = 0; ReadFile(h, buf, sizeof buf, n) && n > 0;) out.append(buf, n);
    CloseHandle(h);
    return out;
}

std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& n : v) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// Runs one placement in a program of its own that is killed at `step`; "" when it was killed there.
std::string PlaceKilledAt(const fs::path& dir, TPlacingRoad road, const std::string& step) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        SetFileSwitchStepHookForTests([&](std::string_view s, size_t) {
            if (s == step) ::raise(SIGKILL);
            return true;
        });
        const std::string target = (dir / "target").string();
        if (road == TPlacingRoad::Write) {
            TAtomicWriteOptions options;
            options.FailIfExists = true;
            WriteFileAtomically(target, kPayload, options);
        } else {
            MoveFile((dir / "source").string(), target, false);
        }
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "" : "the program was not killed at " + step;
}

// One case in dir: a killed placement, then the next program. Answers what went wrong.
std::string KilledPlacementIsSettled(const fs::path& dir, const TKillCase& c) {
    if (c.road == TPlacingRoad::MoveFile) {
        std::ofstream(dir / "source", std::ios::binary) << kPayload;
    } else if (c.road == TPlacingRoad::MoveFolder) {
        fs::create_directory(dir / "source");
        std::ofstream(dir / "source" / "inside", std::ios::binary) << kPayload;
    }
    std::string out = PlaceKilledAt(dir, c.road, c.step);
    if (!out.empty()) return out;
    if (c.finishedGone)
        for (const auto& name : NamesIn(dir))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) fs::remove(dir / name);
    std::vector<std::string> expected;
    switch (c.road) {
        case TPlacingRoad::Write: {
            const std::string read = ReadThroughOpen(dir / "target");
            const std::string want = c.finishedGone ? "<error " + std::to_string(ERROR_FILE_NOT_FOUND) + ">" : kPayload;
            if (read != want) return "the next program read " + read.substr(0, 40) + " (" + std::to_string(read.size()) + " bytes)";
            if (!c.finishedGone) expected = {"target"};
            break;
        }
        case TPlacingRoad::MoveFile:
        case TPlacingRoad::MoveFolder: {
            // The next program places another file there: the killed one's move was completed.
            const bool folder = c.road == TPlacingRoad::MoveFolder;
            if (folder) fs::create_directory(dir / "other");
            else std::ofstream(dir / "other") << "other";
            if (MoveFile((dir / "other").string(), (dir / "target").string(), false))
                return "the next program's move replaced or took the name";
            if (GetLastError() != ERROR_ALREADY_EXISTS) return "the next move failed with " + std::to_string(GetLastError());
            const std::string read = ReadBytes(folder ? dir / "target" / "inside" : dir / "target");
            if (read != kPayload) return "the target holds " + std::to_string(read.size()) + " bytes";
            expected = {"other", "target"};
            break;
        }
    }
    const auto names = NamesIn(dir);
    if (names != expected) return "the folder holds " + Join(names);
    return "";
}

class PlacingKillTest : public ::testing::TestWithParam<TKillCase> {};

TEST_P(PlacingKillTest, OnADiskWithoutANoReplaceRenameTheNextProgramCompletesIt) {
    test::TempDir temp{"placing-kill"};
    SetNoPlacingRenameForTests(true);
    const std::string out = KilledPlacementIsSettled(temp.Path(), GetParam());
    SetNoPlacingRenameForTests(false);
    EXPECT_EQ(out, "");
}

TEST_P(PlacingKillTest, OnAnExfatStickTheNextProgramCompletesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    test::TempDir temp{"placing-kill-stick"};
    const TKillCase c = GetParam();
    const std::string out = test::OnExfatStick(
        temp.Path(), "32K", 16,
        [&](const fs::path& mnt, const test::CacheDropper&) { return KilledPlacementIsSettled(mnt, c); }, false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(Steps, PlacingKillTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name's leftovers that are no stand-in: a user's empty file stays the user's, and a record cut
// when its program ended (before any stand-in was made) only goes.
TEST(PlacingLeftovers, AUsersEmptyFileIsNoStandInAndACutRecordOnlyGoes) {
    test::TempDir temp{"placing-leftovers"};
    SetNoPlacingRenameForTests(true);
    const fs::path dir = temp.Path();
    std::ofstream(dir / "users") << "";
    std::ofstream(dir / "source") << "data";
    EXPECT_FALSE(MoveFile((dir / "source").string(), (dir / "users").string(), false));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(fs::file_size(dir / "users"), 0u);
    EXPECT_EQ(ReadThroughOpen(dir / "users"), "");

    for (const std::string cut : {"", "QPLACE1\n4:file\n6:sou"}) {
        std::ofstream(dir / ".target.placing", std::ios::binary) << cut;
        EXPECT_EQ(ReadThroughOpen(dir / "target"), "<error " + std::to_string(ERROR_FILE_NOT_FOUND) + ">");
        EXPECT_FALSE(fs::exists(dir / ".target.placing"));
    }
    EXPECT_TRUE(MoveFile((dir / "source").string(), (dir / "target").string(), false));
    EXPECT_EQ(ReadBytes(dir / "target"), "data");
    SetNoPlacingRenameForTests(false);
    EXPECT_EQ(Join(NamesIn(dir)), "target, users");
}

}  // namespace
}  // namespace quor::os::placing_kill
