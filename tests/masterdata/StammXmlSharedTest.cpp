// An XML master file shared by several programs: readers and writers at once, writers killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>

#include "StammXmlFixtures.h"
#include "base/Basics.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {

struct Progress {
    std::atomic<int> completed{0};
    std::atomic<int> underWay{0};
    std::atomic<bool> stop{false};
    SharedMutex writing;
};

class StammXmlSharedTest : public ::testing::Test {
protected:
    void SetUp() override { EnableFatalExceptionMode(); }
    TempDir dir{"stammxml-shared"};
    std::string path = (dir / "shared.xml").string();

    int SizeNow() {
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(path);
        const int n = f->GetSize();
        f->Close();
        return n;
    }
    // One change of a program: the file read anew, one entry added, written at Close.
    void AddOne(int n) {
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(path);
        f->OpenRw();
        f->AddEnt(E("k" + std::to_string(n)));
        f->Close();
    }
};

// One program adds and closes while another reads: no read fails, no change is lost, and a read
// never finds fewer entries than the last finished write left.
TEST_F(StammXmlSharedTest, ReaderBesideAWriterDisturbsNeither) {
    auto* progress = SharedBlock<Progress>();
    ASSERT_NE(progress, nullptr);
    const int writes = SweepCount(400, 40);
    auto writer = [&]() -> std::string {
        int failed = 0;
        for (int i = 1; i <= writes; ++i) {
            try {
                AddOne(i);
                progress->completed = i;
            } catch (const std::exception&) {
                ++failed;
            }
        }
        progress->stop = true;
        return failed ? std::to_string(failed) + " of " + std::to_string(writes) + " closes failed" : "";
    };
    auto reader = [&]() -> std::string {
        int reads = 0, failed = 0, older = 0;
        while (!progress->stop) {
            const int before = progress->completed;
            try {
                older += SizeNow() < before;
            } catch (const std::exception&) {
                ++failed;
            }
            ++reads;
        }
        if (!failed && !older) return {};
        return std::to_string(failed) + " failed and " + std::to_string(older) + " older of " + std::to_string(reads) +
               " reads";
    };
    EXPECT_EQ(RunPrograms({writer, reader}), "");
    EXPECT_EQ(SizeNow(), writes);
}

// Two to four programs reading and changing the file in loops (one change at a time): every read
// finds the last finished change, and no change is lost.
TEST_F(StammXmlSharedTest, ProgramsReadingAndChangingInLoopsLoseNothing) {
    for (int programs = 2; programs <= 4; ++programs) {
        SCOPED_TRACE(programs);
        std::filesystem::remove(path);
        auto* progress = SharedBlock<Progress>();
        ASSERT_NE(progress, nullptr);
        const int rounds = SweepCount(50, 6);
        auto program = [&]() -> std::string {
            std::string problems;
            for (int r = 0; r < rounds; ++r) {
                const int before = progress->completed;
                const int found = SizeNow();
                if (found < before) problems += "read " + std::to_string(found) + " after " + std::to_string(before) + "; ";
                std::lock_guard<SharedMutex> hold(progress->writing);
                const int n = progress->completed + 1;
                AddOne(n);
                progress->completed = n;
            }
            return problems;
        };
        EXPECT_EQ(RunPrograms(std::vector<std::function<std::string()>>(programs, program)), "");
        EXPECT_EQ(SizeNow(), programs * rounds);
    }
}

// A writer killed at any moment leaves the file whole: the next reader finds the last finished
// change or the one under way.
TEST_F(StammXmlSharedTest, WriterKilledAtRandomMomentsLeavesTheFileWhole) {
    auto* progress = SharedBlock<Progress>();
    ASSERT_NE(progress, nullptr);
    std::mt19937 rng(7130);
    const int kills = SweepCount(40, 10);
    for (int k = 0; k < kills; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) {
                const int n = progress->completed + 1;
                progress->underWay = n;
                AddOne(n);
                progress->completed = n;
            }
        }
        ::usleep(2000 + rng() % 20000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        int found = -1;
        ASSERT_NO_THROW(found = SizeNow());
        EXPECT_TRUE(found == progress->completed || found == progress->underWay)
            << found << " entries; finished " << progress->completed << ", under way " << progress->underWay;
        // A change that landed before its writer could count it is finished: the next writer
        // goes on from it instead of adding its number again.
        if (found == progress->underWay) progress->completed = found;
    }
}

}  // namespace
}  // namespace quor::test
