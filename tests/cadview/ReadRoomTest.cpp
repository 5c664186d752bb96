// A plan read for painting or for the preview keeps to the room the machine gives it: the drawing
// is whole, or cut with the user told once (drawing and block named); the program is never killed
// for memory and the plan never called a damaged drawing. The drawing probe runs optimised in a
// child (sanitizer shadow memory would falsify both limits), under an address-space limit or in a
// memory group of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The probe of this build; QUOR_CADVIEW_PROBE in the environment names another (an older build's).
const char* Probe() {
    if (const char* p = std::getenv("QUOR_CADVIEW_PROBE"); p && *p) return p;
#ifdef QUOR_CADVIEW_PROBE
    return QUOR_CADVIEW_PROBE;
#else
    return "";
#endif
}

struct ProbeRun {
    int status = -1;  // exit status, 128 + signal when killed by one
    std::string out;
};

// Runs argv in a child with its address space limited to asMb (0: no limit); stdout and stderr
// come back together.
ProbeRun RunProbe(const std::vector<std::string>& args, long asMb) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (asMb > 0) {
            const rlimit r{static_cast<rlim_t>(asMb) << 20, static_cast<rlim_t>(asMb) << 20};
            setrlimit(RLIMIT_AS, &r);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    ProbeRun run;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

bool CanMakeMemoryGroups() {
    return geteuid() == 0 && (access("/sys/fs/cgroup/memory", W_OK) == 0 ||
                              access("/sys/fs/cgroup/cgroup.subtree_control", W_OK) == 0);
}

std::string ResultLine(const std::string& out) {
    const auto at = out.find("RESULT ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

struct Case {
    const char* what;
    const char* plan;
    const char* road;   // read: the image read for painting; preview: the preview worker's job
    long groupMb;       // memory group of this size, else
    long addressMb;     // address-space limit
    const char* block;  // the block a cut names
};

// A verdict of whole, or of a cut told that names the block; never killed, never "Ungültige Zeichnung!".
void ExpectWholeOrCutAndTold(const Case& c, const ProbeRun& run) {
    const std::string result = ResultLine(run.out);
    SCOPED_TRACE(std::string(c.what) + "\n" + run.out);
    EXPECT_EQ(run.status, 0) << "the program was killed or failed";
    if (c.groupMb > 0) {
        EXPECT_NE(run.out.find("killed for memory 0"), std::string::npos) << "the kernel killed the program for memory";
    }
    EXPECT_EQ(run.out.find("Ungültige Zeichnung"), std::string::npos) << "a sound plan was called damaged";
    ASSERT_FALSE(result.empty()) << "no verdict";
    const bool whole = result.find(": whole,") != std::string::npos;
    const bool cut = result.find(": cut,") != std::string::npos;
    EXPECT_TRUE(whole || cut) << result;
    if (cut) {
        EXPECT_NE(result.find("told 1:"), std::string::npos) << "a cut is told once: " << result;
        if (c.block)
            EXPECT_NE(result.find(std::string("Block \"") + c.block + "\""), std::string::npos)
                << "the cut names no block: " << result;
    }
}

class ReadRoom : public ::testing::Test {
protected:
    void SetUp() override {
        cProbe = Probe();
        if (cProbe.empty() || access(cProbe.c_str(), X_OK) != 0) GTEST_SKIP() << "no optimised drawing probe in this build";
    }
    std::string cProbe;  // the optimised drawing probe
};

// A plan whose one reference the bound lets through is read without being killed: the reader held
// the whole reference a second time, as full records (ten bytes for every byte charged).
TEST_F(ReadRoom, APlanTheBoundLetsThroughIsNotKilledInAMemoryGroup) {
    if (!CanMakeMemoryGroups()) GTEST_SKIP() << "memory groups need root and the memory controller";
    const Case cases[] = {
        {"200,000 lines in one reference, image road, 90-MB group", "lines200k", "read", 90, 0, "LINES"},
        {"200,000 lines in one reference, preview worker, 110-MB group", "lines200k", "preview", 110, 0, "LINES"},
        {"site of 2,000,000 lines in one block, image road, 500-MB group", "site", "read", 500, 0, "SITE"},
    };
    for (const Case& c : cases) {
        const ProbeRun run = RunProbe({"/bin/sh", QUOR_MEMORY_GROUP_RUNNER, std::to_string(c.groupMb), cProbe, c.plan, c.road, "here"}, 0);
        ExpectWholeOrCutAndTold(c, run);
    }
}

// An allocation that fails in the reader under an address-space limit cuts the plan and tells it
// once, naming the block; the plan was called a damaged drawing with a fragment shown.
TEST_F(ReadRoom, AFailedAllocationIsACutToldNeverADamagedDrawing) {
    const Case cases[] = {
        {"site, image road, 600-MB address space", "site", "read", 0, 600, "SITE"},
        {"site, preview worker, 600-MB address space", "site", "preview", 0, 600, "SITE"},
        {"200,000 lines, image road, address space a little above the start", "lines200k", "read", 0, 0, "LINES"},
    };
    // The probe's own start (libraries, the drawing's bytes) sets the small limit.
    const ProbeRun free = RunProbe({cProbe, "lines200k", "read", "unbounded"}, 0);
    const auto at = free.out.find("start: peak ");
    ASSERT_NE(at, std::string::npos) << free.out;
    const long startVm = std::atol(free.out.c_str() + free.out.find(" vm ", at) + 4);
    ASSERT_GT(startVm, 0) << free.out;
    for (Case c : cases) {
        if (c.addressMb == 0) c.addressMb = startVm + 60;
        const ProbeRun run = RunProbe({cProbe, c.plan, c.road, "here"}, c.addressMb);
        ExpectWholeOrCutAndTold(c, run);
    }
}

// The preview worker painting a drawing that runs out of address space while it paints: the
// picture shows what was painted and the cut is told once; the job ended with no picture at all.
TEST_F(ReadRoom, APaintThatRunsOutOfMemoryShowsWhatItPaintedAsACut) {
    // Address space left to the paint beyond what the process held when the job started (the
    // allocator's free room taken too): too little for the picture's bitmap, then for a picture
    // and little more.
    const char* margins[] = {"0", "1"};
    for (const char* plan : {"facades", "paving"}) {
        for (const char* margin : margins) {
            const Case c{"paint with a few MB of address space", plan, "previewpaint", 0, 0, nullptr};
            const ProbeRun run = RunProbe({cProbe, plan, "previewpaint", "here", margin}, 0);
            SCOPED_TRACE(std::string(plan) + ", " + margin + " MB more");
            ExpectWholeOrCutAndTold(c, run);
            const std::string result = ResultLine(run.out);
            EXPECT_NE(result.find(", 0 failed,"), std::string::npos) << result;
            if (result.find(": whole,") != std::string::npos)
                EXPECT_NE(result.find("a picture shown"), std::string::npos) << result;
        }
    }
}

}  // namespace

namespace {

// The preview worker near the end of its address space: the job (stream, reader, image, paint) with
// a few MB beyond what the process held when it started, and the worker started under a limit too
// tight for its thread's stack. Each ends whole or cut and told once, naming the drawing; none
// aborts, none ends whole without a picture or cut without a word; a paint near the limit does not crawl
// (a run that did would not end before the test's time-out).
TEST_F(ReadRoom, APreviewNearTheEndOfItsAddressSpaceIsWholeOrCutAndTold) {
    struct Run {
        const char* plan;
        const char* road;
        const char* margin;
        bool fromStart;
    };
    const Run runs[] = {
        {"lines200k", "preview", "10", false},
        {"lines200k", "preview", "15", false}, {"lines200k", "preview", "18", false},
        {"facades", "preview", "15", true},    {"lines200k", "preview", "10", true},
        {"paving", "previewpaint", "2", false}, {"paving", "previewpaint", "3", false},
        {"paving", "previewpaint", "4", false},
    };
    for (const Run& r : runs) {
        std::vector<std::string> args{cProbe, r.plan, r.road, "here", r.margin};
        if (r.fromStart) args.push_back("start");
        const Case c{"preview near the limit", r.plan, r.road, 0, 0, nullptr};
        const ProbeRun run = RunProbe(args, 0);
        SCOPED_TRACE(std::string(r.plan) + " " + r.road + " +" + r.margin + " MB" + (r.fromStart ? " from the start" : ""));
        ExpectWholeOrCutAndTold(c, run);
        const std::string result = ResultLine(run.out);
        if (result.find(": whole,") != std::string::npos)
            EXPECT_NE(result.find("a picture shown"), std::string::npos) << result;
        if (result.find(": cut,") != std::string::npos && std::string(r.road) == "preview")
            EXPECT_NE(result.find("\"PLAN\""), std::string::npos) << "the cut names the drawing's key: " << result;
    }
}

}  // namespace
