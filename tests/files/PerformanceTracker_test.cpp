/*
 * Runs the performance tracker against a clock moved by hand and reads back the CSV log it leaves.
 * A tracker collects entries in memory from StartTracking on, and StopTracking writes them as one
 * block with its own header. The tracker's state is static, so the fixture sets the clocks, starts
 * it up and activates a private folder before each test, then shuts it down and removes the
 * clocks. Later tests check that blocks stay whole with several programs writing, after a cut
 * write and on a full disk.
 */
#include "files/PerformanceTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "files/PATHES.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

#include <sys/mount.h>

#include <filesystem>

namespace quor {
namespace {

// The first two mark a scope and a snapshot inside it. The failure test needs a third for a
// separate tracker.
constexpr TGUID G1 = "{11111111-0000-0000-0000-000000000001}"_guid;
constexpr TGUID G2 = "{11111111-0000-0000-0000-000000000002}"_guid;
constexpr TGUID G3 = "{11111111-0000-0000-0000-0000000000AB}"_guid;

// Active log with a hand-driven clock, written into a private folder.
class TrackerLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts above zero, so a tracker that used the raw clock value in place of a difference
        // would give wrong times.
        now_ = 1000;
        // The first clock counts milliseconds and follows now_. The second supplies a fixed date
        // and time, which makes the time cell and the dated file names predictable.
        TPerformanceTracker::SetClocks([this] { return now_; },
                                       [] { return TLocalDateTime{2024, 1, 31, 9, 5, 7, 5}; });
        TPerformanceTracker::StartUp();
        TPerformanceTracker::Activate(dir_.Path().string());
    }
    void TearDown() override {
        TPerformanceTracker::Shutdown();
        // The clock lambda holds a pointer to this fixture, so it must be gone before the fixture
        // is destroyed.
        TPerformanceTracker::SetClocks({}, {});
    }
    std::string LogPath(const std::string& suffix = "") const {
        return (dir_ / (GetComputerNameText() + "_PerformanceLog" + suffix + ".csv")).string();
    }
    // Rows of the CSV as Python's csv module reads them: fields joined by "|", rows by "\n".
    static std::string PythonRows(const std::string& path) {
        // A separate CSV reader checks the quoting, so a mistake in the writer cannot be hidden by
        // the same mistake in a hand-written parser. The newline='' setting leaves the line ends
        // to the csv module. Test texts must not contain "|", because the joined output is split
        // at that character.
        const std::string cmd =
            "python3 -c \"import csv,sys\n"
            "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8'),delimiter=';'))\n"
            "print('\\n'.join('|'.join(r) for r in rows))\" '" + path + "'";
        std::FILE* p = popen(cmd.c_str(), "r");
        if (!p) return "popen failed";
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }
    static std::vector<std::vector<std::string>> Split(const std::string& rows) {
        std::vector<std::vector<std::string>> out;
        std::istringstream lines(rows);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream f(line);
            std::string field;
            while (std::getline(f, field, '|')) fields.push_back(field);
            // getline gives nothing after the last separator, so an empty last column would be
            // lost. For "a|b|" the loop finds two fields and this adds the third.
            if (!line.empty() && line.back() == '|') fields.push_back("");
            out.push_back(fields);
        }
        return out;
    }

    int64_t now_ = 0;
    test::TempDir dir_{"quor-perflog"};
};

TEST_F(TrackerLog, ScopeSnapshotAndStopGiveThreeLinesThatPythonReads) {
    TPerformanceTracker::StartTracking("Import", G1, TFilePartitioning::OneFile);
    // Milliseconds: the snapshot falls at 1.50 seconds and the stop at 2.00.
    now_ += 1500;
    TPerformanceTracker::Snapshot("Import", "Zeile; mit \"Semikolon\"", G2, "t;ag");
    now_ += 500;
    TPerformanceTracker::StopTracking("Import", G1);
    EXPECT_FALSE(TPerformanceTracker::IsTracking("Import"));

    std::ifstream raw(LogPath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(raw)), {});
    // Looks at the raw bytes, since the CSV reader would hide which line ends were written.
    EXPECT_NE(bytes.find("GUID\r\n1;0;SCOPE_START;Import;2024-01-31 09:05;"), std::string::npos) << bytes;

    const auto rows = Split(PythonRows(LogPath()));
    ASSERT_EQ(rows.size(), 4u) << bytes;
    // The text and the tag contain semicolons, which would add columns if they were not quoted.
    for (const auto& row : rows) EXPECT_EQ(row.size(), 12u) << "columns shifted";
    EXPECT_EQ(rows[0][0], "Id");
    EXPECT_EQ(rows[0][11], "GUID");
    // Id, ParentId, Type
    EXPECT_EQ(rows[1][0] + rows[1][1] + rows[1][2], "10SCOPE_START");
    // Id 2 with parent 1 places the snapshot inside the scope opened by entry 1. The start and end
    // of that scope have parent 0.
    EXPECT_EQ(rows[2][0] + rows[2][1] + rows[2][2], "21SNAPSHOT");
    EXPECT_EQ(rows[3][0] + rows[3][1] + rows[3][2], "30SCOPE_END");
    EXPECT_EQ(rows[2][3], "Zeile; mit \"Semikolon\"");
    EXPECT_EQ(rows[2][4], "t;ag");
    // ElapsedSeconds, DeltaSeconds, DeltaPercentage, DeltaSecondsScope, ScopeDurationPercentage
    EXPECT_EQ(rows[1][5] + " " + rows[1][6] + " " + rows[1][7], "0.00 0.00 0.00");
    // 75.00 is the step of 1.50 seconds as a share of the total of 2.00, a figure that is not
    // known until tracking has ended.
    EXPECT_EQ(rows[2][5] + " " + rows[2][6] + " " + rows[2][7] + " " + rows[2][8], "1.50 1.50 75.00 1.50");
    // The end comes 0.50 seconds after the snapshot. The scope lasted the full 2.00 seconds, hence
    // 100.00 percent.
    EXPECT_EQ(rows[3][5] + " " + rows[3][6] + " " + rows[3][8] + " " + rows[3][9], "2.00 0.50 2.00 100.00");
    EXPECT_EQ(rows[3][11], "{11111111-0000-0000-0000-000000000001}");
    EXPECT_EQ(rows[2][11], "{11111111-0000-0000-0000-000000000002}");
}

TEST_F(TrackerLog, TwoTrackersInOneFileGiveTwoHeaders) {
    for (const char* name : {"A", "B"}) {
        TPerformanceTracker::StartTracking(name, G1, TFilePartitioning::OneFile);
        TPerformanceTracker::StopTracking(name, G1);
    }
    const auto rows = Split(PythonRows(LogPath()));
    // Each tracker gives a header, a start and an end, so the second header is row 3 and the first
    // entry of B is row 4.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][0], "Id");
    EXPECT_EQ(rows[3][0], "Id");
    EXPECT_EQ(rows[4][3], "B");
}

TEST_F(TrackerLog, FileNamesByPartitioning) {
    const std::string pc = GetComputerNameText();
    struct Case {
        TFilePartitioning partitioning;
        std::string name;
        TLocalDateTime when;
        std::string expected;
    };
    const Case cases[] = {
        {TFilePartitioning::OneFile, "Import", {2024, 1, 31, 0, 0, 0, 0}, "_PerformanceLog.csv"},
        {TFilePartitioning::PerTracker, "Import", {2024, 1, 31, 0, 0, 0, 0}, "_PerformanceLog_Import.csv"},
        {TFilePartitioning::PerDay, "Import", {2024, 1, 31, 0, 0, 0, 0}, "_PerformanceLog_2024-01-31.csv"},
        {TFilePartitioning::PerDayAndTracker, "Import", {2024, 1, 31, 0, 0, 0, 0},
         "_PerformanceLog_Import_2024-01-31.csv"},
        {TFilePartitioning::PerDayAndTracker, "", {2024, 1, 31, 0, 0, 0, 0}, "_PerformanceLog_2024-01-31.csv"},
        {TFilePartitioning::PerRun, "x", {2024, 1, 31, 9, 5, 7, 5}, "_PerformanceLog_2024013109050705.csv"},
        {TFilePartitioning::PerRun, "x", {2024, 1, 31, 9, 5, 7, 123}, "_PerformanceLog_20240131090507123.csv"},
    };
    // An empty tracker name leaves out its underscore as well. The name per run ignores the
    // tracker and ends with the milliseconds, padded to at least two digits: 5 gives 05 and 123
    // stays 123.
    for (const Case& c : cases) {
        TPerformanceTracker t(c.name, c.partitioning);
        EXPECT_EQ(t.GetLogFileName(c.when), pc + c.expected);
    }
}

TEST_F(TrackerLog, PausedTimeIsNotCounted) {
    TPerformanceTracker::StartTracking("T", G1, TFilePartitioning::PerTracker);
    now_ += 1000;
    TPerformanceTracker::PauseAllTrackers();
    // Pauses are counted, so two of them need two resumes. After the first resume the count is 1
    // and the tracker still stands.
    TPerformanceTracker::PauseAllTrackers();
    EXPECT_EQ(TPerformanceTracker::PauseCount(), 2);
    TPerformanceTracker::ResumeAllTrackers();
    EXPECT_FALSE(TPerformanceTracker::IsRunning("T"));
    now_ += 5000;  // waiting for the user
    TPerformanceTracker::ResumeAllTrackers();
    EXPECT_TRUE(TPerformanceTracker::IsRunning("T"));
    now_ += 1000;
    // Pauses this tracker by its name, apart from the shared count used above.
    TPerformanceTracker::Pause("T");
    now_ += 7000;
    TPerformanceTracker::Resume("T");
    TPerformanceTracker::StopTracking("T", G1);
    const auto rows = Split(PythonRows(LogPath("_T")));
    ASSERT_EQ(rows.size(), 3u);
    // The two running stretches of 1000 ms add up to 2.00 seconds. The 5000 and 7000 ms spent
    // paused are left out.
    EXPECT_EQ(rows[2][5], "2.00");
}

TEST_F(TrackerLog, PauseWithoutTrackersChangesNothing) {
    TPerformanceTracker::PauseAllTrackers();
    // With no tracker to stop, the pause is not counted.
    EXPECT_EQ(TPerformanceTracker::PauseCount(), 0);
    // A form shown before tracking began closes while it runs: its resume has no pause.
    TPerformanceTracker::StartTracking("T", G1, TFilePartitioning::OneFile);
    TPerformanceTracker::ResumeAllTrackers();
    // The unmatched resume must not push the count to -1, or the pauses and resumes that follow
    // would be out of step.
    EXPECT_EQ(TPerformanceTracker::PauseCount(), 0);
    TPerformanceTracker::PauseAllTrackers();
    TPerformanceTracker::ResumeAllTrackers();
    EXPECT_TRUE(TPerformanceTracker::IsRunning("T"));
}

TEST_F(TrackerLog, Failures) {
    TPerformanceTracker::StartTracking("T", G1, TFilePartitioning::OneFile);
    try {
        // A name can be tracked once at a time, even when the second call brings another GUID.
        TPerformanceTracker::StartTracking("T", G2, TFilePartitioning::OneFile);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "StartTracker called twice");
    }
    try {
        // G1 already belongs to the scope, whose text is the tracker name "T". The same GUID with
        // another text is refused.
        TPerformanceTracker::Snapshot("T", "other text", G1, "");
        ADD_FAILURE();
    } catch (const EInvalidOpException& e) {
        EXPECT_EQ(e.Message(), "TPerformanceTracker.AddLogEntry(): tried to add duplicate GUID");
    }
    EXPECT_FALSE(TPerformanceTracker::IsRunning("T"));  // stays stopped
    TPerformanceTracker::Snapshot("T", "T", G1, "");  // same text with the same GUID is fine
    // The accepted entry sets the clock going again after the refused one had left it stopped.
    EXPECT_TRUE(TPerformanceTracker::IsRunning("T"));
    // Closes the one open scope by hand, so StopTracking finds none to end and throws.
    TPerformanceTracker::EndScope("T", G1);
    EXPECT_THROW(TPerformanceTracker::StopTracking("T", G1), Exception);  // no open scope
    EXPECT_TRUE(TPerformanceTracker::IsTracking("T"));
    // Nothing has been written so far, since no tracker was stopped successfully.
    EXPECT_FALSE(std::ifstream(LogPath()).good());

    // A log folder that vanished: the error reaches the caller, the tracker stays.
    TPerformanceTracker::Activate((dir_ / "gone").string());
    // The folder goes after activation, so the error appears when StopTracking writes and not
    // earlier.
    std::filesystem::remove_all(dir_ / "gone");
    TPerformanceTracker::StartTracking("U", G3, TFilePartitioning::OneFile);
    EXPECT_THROW(TPerformanceTracker::StopTracking("U", G3), Exception);
    EXPECT_TRUE(TPerformanceTracker::IsTracking("U"));
}

// ---- several programs and a full disk: every block whole or not at all --------------------------

constexpr int kEntriesPerBlock = 60;  // a block of about 8 KiB, more than one page of a buffer

// One tracker with its scope and snapshots whose lines are long enough to split a buffered write.
void WriteOneBlock(const std::string& name) {
    TPerformanceTracker::StartTracking(name, G1, TFilePartitioning::OneFile);
    // The start and end of the scope take two of the 60 entries, which leaves 58 snapshots. They
    // may share G2 because their text is the same.
    for (int i = 0; i < kEntriesPerBlock - 2; ++i)
        TPerformanceTracker::Snapshot(name, "a step of the long operation " + std::string(60, 'x'), G2, "tag");
    TPerformanceTracker::StopTracking(name, G1);
}

// The blocks of a log, each checked whole: a header, then its entries of twelve fields; the file
// ends with a line end. Answers the number of whole blocks or -1 with what was wrong.
int WholeBlocks(const std::string& text, std::string& problem) {
    static const std::string header = "Id;ParentId;Type;Description;Tag;ElapsedSeconds;DeltaSeconds;DeltaPercentage;"
                                      "DeltaSecondsScope;ScopeDurationPercentage;MemoryUsage;GUID";
    // An empty text passes and counts as zero blocks.
    if (!text.empty() && !text.ends_with("\r\n")) problem = "the last line is cut";
    // An entry count of -1 means that no header has been seen yet, so an entry line at the very
    // start is reported.
    int blocks = 0, entries = -1;
    size_t at = 0, lineNo = 0;
    while (problem.empty() && at < text.size()) {
        // The search cannot fail here, because the check above made sure that the text ends with a
        // line end.
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        ++lineNo;
        if (line == header) {
            // A new header closes the block before it, which must then hold exactly 60 entries. At
            // the first header there is no such block to check.
            if (entries >= 0 && entries != kEntriesPerBlock) problem = "a block of " + std::to_string(entries) + " entries";
            ++blocks;
            entries = 0;
        } else if (std::count(line.begin(), line.end(), ';') != 11 || entries < 0 || line.find("Id;") != std::string::npos) {
            // Twelve fields need eleven semicolons, a plain count that works because the texts
            // written here contain none. "Id;" inside a longer line shows a header stuck to the
            // rest of a cut one.
            problem = "line " + std::to_string(lineNo) + " is not whole: " + line.substr(0, 80);
        } else {
            ++entries;
        }
    }
    // No header follows the last block, so its size is checked after the loop.
    if (problem.empty() && entries >= 0 && entries != kEntriesPerBlock) problem = "the last block is cut";
    return problem.empty() ? blocks : -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TrackerLog, FourProgramsWritingOneLogLeaveEveryBlockWhole) {
    const int blocks = test::SweepCount(30, 12);
    std::vector<std::function<std::string()>> programs;
    for (int p = 0; p < 4; ++p)
        programs.push_back([p, blocks]() -> std::string {
            // Each round starts, fills and stops one tracker and so adds one block. The names
            // differ between programs, but the partitioning puts them all into the same file.
            for (int b = 0; b < blocks; ++b) WriteOneBlock("P" + std::to_string(p));
            return {};
        });
    EXPECT_EQ(test::RunPrograms(programs), "");
    std::string problem;
    // The exact number also shows that no program overwrote a block of another.
    EXPECT_EQ(WholeBlocks(ReadText(LogPath()), problem), 4 * blocks) << problem;
}

// The end of a block that a killed writer left cut off goes with the next block written.
TEST_F(TrackerLog, CutBlockOfAKilledWriterIsRemovedByTheNextWriter) {
    WriteOneBlock("A");
    const std::string whole = ReadText(LogPath());
    // The three cuts fall among the entries, inside the header, and between the last carriage
    // return and its line feed.
    for (const size_t cut : {whole.size() / 2, size_t(30), whole.size() - 1}) {
        SCOPED_TRACE(cut);
        // Leaves one whole block followed by the cut one, as if the writer had stopped there. The
        // stream is closed before the next block is written.
        std::ofstream(LogPath(), std::ios::binary | std::ios::trunc) << whole << whole.substr(0, cut);
        WriteOneBlock("B");
        std::string problem;
        // Two blocks remain, the whole one of A and the new one of B. The cut piece is gone and
        // has not damaged either.
        EXPECT_EQ(WholeBlocks(ReadText(LogPath()), problem), 2) << problem;
    }
}

// On a full (real, small) file system a block that does not fit is not written at all: the blocks
// before it stay whole and no cut line is left.
TEST_F(TrackerLog, FullFileSystemLeavesNoCutBlock) {
    const std::filesystem::path mnt = dir_ / "small";
    std::filesystem::create_directories(mnt);
    // Mounting needs rights that the test account may not have, so the test is skipped without
    // them.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    // Created right after the mount succeeded, so it unmounts on every way out and before the
    // fixture removes its folder. MNT_DETACH lets this work even while a file there is still in
    // use.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt.string()};
    TPerformanceTracker::Activate(mnt.string());
    int written = 0, failed = 0;
    // At about 8 KiB a block, 40 rounds would need some 320 KiB, far more than the 64 KiB
    // available, so the limit just keeps the loop finite.
    for (int i = 0; i < 40 && failed < 3; ++i) {
        try {
            WriteOneBlock("F" + std::to_string(i));
            ++written;
        } catch (const Exception&) {
            ++failed;
            TPerformanceTracker::Shutdown();  // the failed tracker stays; the next starts afresh
            TPerformanceTracker::StartUp();
        }
    }
    EXPECT_GT(written, 0);
    // Repeated failures on the full disk show that a failed attempt does not harm what is already
    // in the file.
    EXPECT_EQ(failed, 3);
    std::string problem;
    // The file must hold as many blocks as there were successful calls, so the failed ones left
    // nothing behind.
    EXPECT_EQ(WholeBlocks(ReadText((mnt / (GetComputerNameText() + "_PerformanceLog.csv")).string()), problem), written)
        << problem;
}

TEST_F(TrackerLog, DefaultFolderIsLogsBelowTheUsersPreferences) {
    const std::string config = (dir_ / "config").string();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    SetPathProg((dir_ / "inst").string());
    TPerformanceTracker::Activate("");
    // The new settings folder holds no user number, so the user counts as 0 and the logs go below
    // pref/0.
    EXPECT_EQ(TPerformanceTracker::LogFolder(), (dir_ / "inst/pref/0/LOGS").string());
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "inst/pref/0/LOGS"));
    // The program folder is shared by the process and is reset for the tests that follow.
    SetPathProg("");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(TrackerInactive, NothingHappensBeforeActivate) {
    TPerformanceTracker::StartUp();
    // Activation is also shared by the process and may still be on from an earlier test, so the
    // checks run just when it is off.
    if (!TPerformanceTracker::TrackerActive()) {
        TPerformanceTracker::StartTracking("T", G1, TFilePartitioning::OneFile);
        EXPECT_FALSE(TPerformanceTracker::IsTracking("T"));
        // Without activation, stopping a tracker that does not exist is ignored and does not
        // throw.
        TPerformanceTracker::StopTracking("T", G1);
    }
    TPerformanceTracker::Shutdown();
}

}  // namespace
}  // namespace quor
