// A name that must not exist yet, placed by two programs at the same moment: exactly one of them
// succeeds and the name holds that one's whole file, also where the file system has neither a
// no-replace rename nor hard links (exFAT through FUSE, or a disk made to behave so).
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/WinError.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quor::os {
namespace {

namespace fs = std::filesystem;

enum class TRoad { Write, MoveFile, MoveFolder };

struct TRoadCase {
    const char* name;
    TRoad road;
};

const TRoadCase kRoads[] = {
    {"WriteFileAtomically", TRoad::Write},
    {"MoveFile", TRoad::MoveFile},
    {"MoveFolder", TRoad::MoveFolder},
};

// What a program of the pair places: its own bytes, large enough to take several writes.
std::string Payload(int who) { return std::string(48 * 1024, static_cast<char>('A' + who)); }

constexpr int kMaxRounds = 300;

// Shared by the two programs: a start line per round and what each program answered.
struct TShared {
    std::atomic<int> arrived[kMaxRounds];
    std::atomic<int> won[kMaxRounds][2];
    std::atomic<uint32_t> error[kMaxRounds][2];
};

std::string Source(const fs::path& dir, int round, int who) {
    return (dir / ("src-" + std::to_string(round) + "-" + std::to_string(who))).string();
}

// One program of the pair: every round waits for the other at the start line, then places.
std::string Place(const fs::path& dir, TRoad road, int rounds, int who, TShared* shared) {
    for (int r = 0; r < rounds; ++r) {
        const std::string target = (dir / ("new-" + std::to_string(r))).string();
        shared->arrived[r].fetch_add(1);
        while (shared->arrived[r].load() < 2) {
        }
        bool ok = false;
        switch (road) {
            case TRoad::Write: {
                TAtomicWriteOptions options;
                options.FailIfExists = true;
                ok = WriteFileAtomically(target, Payload(who), options);
                break;
            }
            case TRoad::MoveFile:
            case TRoad::MoveFolder:
                ok = MoveFile(Source(dir, r, who), target, false);
                break;
        }
        shared->won[r][who] = ok ? 1 : 0;
        shared->error[r][who] = ok ? 0 : GetLastError();
    }
    return "";
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the rounds in dir; answers the first thing that went wrong, else "".
std::string RaceRounds(const fs::path& dir, TRoad road, int rounds) {
    for (int r = 0; r < rounds; ++r)
        for (int who = 0; who < 2; ++who) {
            const std::string src = Source(dir, r, who);
            if (road == TRoad::MoveFolder) {
                fs::create_directory(src);
                std::ofstream(fs::path(src) / "inside", std::ios::binary) << Payload(who);
            } else if (road == TRoad::MoveFile) {
                std::ofstream(src, std::ios::binary) << Payload(who);
            }
        }
    void* mem = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return "no shared memory";
    auto* shared = new (mem) TShared{};
    const std::string ran = test::RunPrograms(
        {[&] { return Place(dir, road, rounds, 0, shared); }, [&] { return Place(dir, road, rounds, 1, shared); }});
    std::string out = ran;
    for (int r = 0; r < rounds && out.empty(); ++r) {
        const int wins = shared->won[r][0] + shared->won[r][1];
        const std::string round = "round " + std::to_string(r) + ": ";
        if (wins != 1) {
            out = round + std::to_string(wins) + " programs succeeded (errors " + std::to_string(shared->error[r][0]) +
                  ", " + std::to_string(shared->error[r][1]) + ")";
            break;
        }
        const int winner = shared->won[r][0] ? 0 : 1;
        const uint32_t lost = shared->error[r][1 - winner];
        if (lost != ERROR_FILE_EXISTS && lost != ERROR_ALREADY_EXISTS)
            out = round + "the other program failed with " + std::to_string(lost);
        const fs::path target = dir / ("new-" + std::to_string(r));
        const fs::path content = road == TRoad::MoveFolder ? target / "inside" : target;
        if (out.empty() && ReadAll(content) != Payload(winner)) out = round + "the name does not hold the winner's whole file";
        if (out.empty() && road != TRoad::Write && !fs::exists(Source(dir, r, 1 - winner)))
            out = round + "the loser's source is gone";
    }
    for (const auto& e : fs::directory_iterator(dir))
        if (out.empty() && e.path().filename().string().rfind(".new-", 0) == 0)
            out = "left behind: " + e.path().filename().string();
    ::munmap(mem, sizeof(TShared));
    return out;
}

class PlaceWithoutReplacingTest : public ::testing::TestWithParam<TRoadCase> {};

TEST_P(PlaceWithoutReplacingTest, OnADiskWithoutANoReplaceRenameOneOfTwoProgramsWins) {
    test::TempDir temp{"place-race"};
    SetNoPlacingRenameForTests(true);
    const std::string out = RaceRounds(temp.Path(), GetParam().road, test::SweepCount(kMaxRounds, 60));
    SetNoPlacingRenameForTests(false);
    EXPECT_EQ(out, "");
}

TEST_P(PlaceWithoutReplacingTest, OnAnExfatStickOneOfTwoProgramsWins) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    test::TempDir temp{"place-stick"};
    const TRoad road = GetParam().road;
    const std::string out = test::OnExfatStick(
        temp.Path(), "32K", 64,
        [&](const fs::path& mnt, const test::CacheDropper&) {
            return RaceRounds(mnt, road, test::SweepCount(kMaxRounds, 40));
        },
        false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(Roads, PlaceWithoutReplacingTest, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::os
