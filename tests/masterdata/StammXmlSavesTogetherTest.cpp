// Programs and workstations saving one XML master file at once, back to back and at random
// overlaps: each save reads the file, adds an entry of its own and changes its program's counter
// entry, and writes at Close. Every acknowledged save is in the file afterwards, once.
// QUOR_FULL_SWEEPS=1 runs 200 saves a program, the default a sample of 50 (the whole suite stays
// within its time-out on a loaded machine).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "StammXmlFixtures.h"
#include "base/Basics.h"
#include "support/ForkedPrograms.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {
namespace saves_together {

namespace fs = std::filesystem;

const int kSaves = SweepCount(200, 50);
constexpr int kMaxPrograms = 3;

struct Acknowledged {
    std::atomic<int> saves[kMaxPrograms];
    std::atomic<int> ready{0};
};

enum class Timing { BackToBack, RandomOverlaps };

// One program: kSaves saves, each acknowledged once Close returned.
std::string Saves(const std::string& path, int program, int programs, Timing timing, Acknowledged* acks) {
    acks->ready.fetch_add(1);
    while (acks->ready.load() < programs) std::this_thread::yield();
    std::mt19937 rng(static_cast<unsigned>(7130 + program));
    const std::string p = std::to_string(program);
    for (int i = 1; i <= kSaves; ++i) {
        try {
            auto f = TStammXmlBaseFile::Make<TestXmlFile>(path, 1);
            f->OpenRw();
            f->AddEnt(E("p" + p + "-" + std::to_string(i), "save", "G" + p));
            auto counter = E("c" + p, std::to_string(i), "G" + p);
            if (f->FindEnt("c" + p, false)) f->WriteEnt(counter);
            else f->AddEnt(counter);
            if (timing == Timing::RandomOverlaps) ::usleep(rng() % 1500);
            f->Close();
        } catch (const std::exception& e) {
            return "save " + std::to_string(i) + " failed: " + e.what();
        }
        acks->saves[program] = i;
        if (timing == Timing::RandomOverlaps) ::usleep(rng() % 800);
    }
    return "";
}

// What the file holds against what was acknowledged: every save of every program once, and each
// counter at its program's last save.
std::string Missing(const std::string& path, int programs, const Acknowledged& acks) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(path, 1);
    std::map<std::string, int> seen;
    std::map<std::string, std::string> names;
    const int n = f->GetSize();
    for (int i = 1; i <= n; ++i) {
        auto e = f->ReadEnt(i);
        ++seen[e->GetPrimary()];
        names[e->GetPrimary()] = AsTest(e).Name;
    }
    f->Close();
    std::string out;
    for (int p = 0; p < programs; ++p) {
        const std::string ps = std::to_string(p);
        int lost = 0, doubled = 0;
        for (int i = 1; i <= acks.saves[p]; ++i) {
            const int k = seen["p" + ps + "-" + std::to_string(i)];
            lost += k == 0;
            doubled += k > 1;
        }
        if (lost || doubled)
            out += "program " + ps + ": " + std::to_string(lost) + " of " + std::to_string(acks.saves[p].load()) +
                   " saves lost, " + std::to_string(doubled) + " doubled; ";
        if (seen["c" + ps] != 1 || names["c" + ps] != std::to_string(acks.saves[p]))
            out += "program " + ps + ": counter " + names["c" + ps] + " (" + std::to_string(seen["c" + ps]) +
                   " entries) after " + std::to_string(acks.saves[p].load()) + " saves; ";
    }
    return out;
}

class StammXmlSavesTogether : public ::testing::Test {
protected:
    void SetUp() override { EnableFatalExceptionMode(); }
    TempDir dir{"stammxml-together"};
};

TEST_F(StammXmlSavesTogether, ProgramsSavingAtOnceKeepEveryAcknowledgedSave) {
    for (const int programs : {2, 3}) {
        for (const Timing timing : {Timing::BackToBack, Timing::RandomOverlaps}) {
            SCOPED_TRACE(std::to_string(programs) + " programs, " +
                         (timing == Timing::BackToBack ? "back to back" : "random overlaps"));
            const std::string path = (dir / ("shared-" + std::to_string(programs) + "-" +
                                             std::to_string(static_cast<int>(timing)) + ".xml"))
                                         .string();
            auto* acks = SharedBlock<Acknowledged>();
            ASSERT_NE(acks, nullptr);
            std::vector<std::function<std::string()>> bodies;
            for (int p = 0; p < programs; ++p)
                bodies.push_back([&, p] { return Saves(path, p, programs, timing, acks); });
            EXPECT_EQ(RunPrograms(bodies), "");
            EXPECT_EQ(Missing(path, programs, *acks), "");
            // Nothing beside the file but what a reader of the folder expects.
            for (const auto& e : fs::directory_iterator(dir.Path()))
                EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        }
    }
}

// Two workstations, each with its own mount of the share, save at random overlaps while a program
// on the server's own disk saves too: on a share whose server keeps the locks, and on one that
// hides one workstation's locks from another (each then a machine of its own).
TEST_F(StammXmlSavesTogether, TwoWorkstationsOnAShareKeepEveryAcknowledgedSave) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
    for (const bool forwardLocks : {true, false}) {
        SCOPED_TRACE(forwardLocks ? "locks forwarded" : "locks hidden");
        const fs::path share = dir / (forwardLocks ? "share" : "share-hiding");
        fs::create_directories(share);
        const std::string onServer = (share / "shared.xml").string();
        auto* acks = SharedBlock<Acknowledged>();
        ASSERT_NE(acks, nullptr);
        auto workstation = [&](int p) {
            return [&, p]() -> std::string {
                const fs::path mnt = dir / ((forwardLocks ? "ws" : "wsh") + std::to_string(p));
                return OnOwnShareMount(
                    share, mnt, [&] { return Saves((mnt / "shared.xml").string(), p, 3, Timing::RandomOverlaps, acks); },
                    forwardLocks, forwardLocks ? std::string() : "workstation" + std::to_string(p));
            };
        };
        const std::string out = RunPrograms({workstation(0), workstation(1), [&]() -> std::string {
                                                 return Saves(onServer, 2, 3, Timing::RandomOverlaps, acks);
                                             }});
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
        EXPECT_EQ(Missing(onServer, 3, *acks), "");
    }
}

}  // namespace saves_together
}  // namespace
}  // namespace quor::test
