/*
 * Checks how the retry runner, and the file calls that wait on the same clock, behave when a try
 * fails. A task is a callback: a zero result ends the run, another result leads to a sleep and a
 * new try until the time-out. The erase and rename tests cause their failures with a handle they
 * hold open themselves. Virtual time shows how long and how often the runner waited.
 */
#include "files/NetDialogTriggeringTask.h"
#include "files/FBasics.h"
#include "platform/os/WinError.h"
#include "support/TempDir.h"
#include "files/FakeNetClock.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

using quor::test::TempDir;

TEST_F(NetClockTest, SuccessAtOnceMakesOneTryAndNoWait) {
    int tries = 0;
    tNetDialogTriggeringTask t;
    t.SetOnDoTaskEvent([&] { ++tries; return 0u; });
    t.Execute();
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(clock->sleeps, 0);
}

TEST_F(NetClockTest, StaysFailingUntilTheTimeOut) {
    int tries = 0;
    tNetDialogTriggeringTask t;
    t.SetOnDoTaskEvent([&] { ++tries; return 59u; });
    EXPECT_THROW(t.Execute(), ETimeOutError);
    // One try a second; the time-out is noticed after the wait that follows a failed try.
    EXPECT_GE(tries, 30);
    EXPECT_LE(tries, 31);
    EXPECT_GT(clock->now, 30.0);
    EXPECT_LT(clock->now, 32.0);
}

TEST_F(NetClockTest, NoTaskIsReportedBeforeAnyWait) {
    tNetDialogTriggeringTask t;
    try {
        t.Execute();
        FAIL();
    } catch (const ENoTaskDefinedError& e) {
        EXPECT_EQ(e.Message(), "No task specified.");
    }
    EXPECT_EQ(clock->sleeps, 0);
}

TEST_F(NetClockTest, AbortLoopEndsWithoutExceptionAndKeepsTheCode) {
    tNetDialogTriggeringTask t;
    // This form of the callback fills in code and message itself. The abort is set inside the try,
    // so the run ends after it although the code is not zero.
    t.SetOnDoTaskEvent2([&](uint32_t& code, std::string& msg) {
        code = 2;
        msg = "gone";
        t.SetAbortLoop(true);
    });
    t.Execute();
    EXPECT_EQ(t.ErrorOfLastRun(), 2);
    EXPECT_EQ(t.ErrorMessageOfLastRun(), "gone");
}

TEST_F(NetClockTest, DialogHooksAreCalledOnceEach) {
    struct Case {
        int failures;  // tries that fail before one succeeds; -1 never succeeds
        bool timeout;
    };
    for (Case c : {Case{6, false}, Case{-1, true}}) {
        // Both cases share the fixture's clock; without the reset the second would start late and
        // miss the bounds on shownAt.
        clock->now = 0;
        int shows = 0, closes = 0;
        double shownAt = 0;
        tFcbNetOpenAccessMode shownMode{};
        ShowNetProblemDialog = [&](const std::string& name, uint32_t code, tFcbNetOpenAccessMode mode, const std::string&) {
            ++shows;
            shownAt = clock->now;
            shownMode = mode;
            EXPECT_EQ(name, "x.dat");
            EXPECT_EQ(code, 32u);
        };
        CloseNetProblemDialog = [&] { ++closes; };
        int tries = 0;
        tNetDialogTriggeringTask t;
        t.SetFileNameToBeShownInDlg("x.dat");
        t.SetAccessMode(tFcbNetOpenAccessMode::Write);
        // With 6 failures, calls one to six see tries at 0 to 5 and return 32; the seventh sees 6
        // and returns 0. With -1 every call fails.
        t.SetOnDoTaskEvent([&] { return (c.failures < 0 || tries++ < c.failures) ? 32u : 0u; });
        if (c.timeout)
            EXPECT_THROW(t.Execute(), ETimeOutError);
        else
            EXPECT_NO_THROW(t.Execute());
        EXPECT_EQ(shows, 1);
        EXPECT_EQ(closes, 1);
        EXPECT_GT(shownAt, 3.0);
        EXPECT_LT(shownAt, 4.5);
        EXPECT_EQ(shownMode, tFcbNetOpenAccessMode::Write);
        // The hooks outlive this pass but hold references to its local variables, so they must be
        // cleared before those go.
        ShowNetProblemDialog = nullptr;
        CloseNetProblemDialog = nullptr;
    }
}

TEST_F(NetClockTest, EraseFileNetTimesOutWithThePathAndTheSystemText) {
    TempDir t;
    std::string f = t.Write("busy.dat", "x").string();
    // The handle shares reading only, so the erase meets a sharing violation for as long as it is
    // open.
    os::FileHandle h = os::CreateFile(f, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
    try {
        EraseFileNet(f);
        FAIL();
    } catch (const EFileTimeOutError& e) {
        ASSERT_EQ(e.FailingPathes().size(), 1u);
        EXPECT_EQ(e.FailingPathes()[0].Path, f);
        EXPECT_EQ(e.FailingPathes()[0].Description, "path of file to be erased");
        EXPECT_EQ(e.lastError(), os::ERROR_SHARING_VIOLATION);
        std::string tail = "last error was :" + os::SysErrorMessage(os::ERROR_SHARING_VIOLATION);
        EXPECT_EQ(e.Message().substr(e.Message().size() - tail.size()), tail);
        EXPECT_EQ(e.Message().rfind("Timeout while erasing file \"" + f + "\"", 0), 0u);
    }
    os::CloseHandle(h);
}

TEST_F(NetClockTest, EraseFileNetSucceedsOnceTheOtherOpenIsClosed) {
    TempDir t;
    std::string f = t.Write("busy.dat", "x").string();
    os::FileHandle h = os::CreateFile(f, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
    // Runs within the runner's sleep, so the handle closes between two tries. The invalid value
    // marks it as closed and keeps later sleeps from closing it again.
    clock->onSleep = [&] {
        if (clock->now > 5.0 && h != os::INVALID_HANDLE_VALUE) {
            os::CloseHandle(h);
            h = os::INVALID_HANDLE_VALUE;
        }
    };
    EXPECT_NO_THROW(EraseFileNet(f));
    EXPECT_FALSE(FilePresent(f));
    EXPECT_LT(clock->now, 7.0);
}

TEST_F(NetClockTest, ReadonlyHandleOfMissingFileReturnsAtOnce) {
    TempDir t;
    // Starts at a value no check expects, so the call itself must set the code.
    uint32_t err = 99;
    EXPECT_EQ(GetReadonlyHandleNet((t / "none.dat").string(), err), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(err, 2u);
    EXPECT_EQ(GetReadonlyHandleNet((t / "nodir/none.dat").string(), err), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(err, 3u);
    EXPECT_EQ(clock->sleeps, 0);
    t.Write("Here.DAT", "abc");
    // Differs in case from the name written above, so the open must find the file regardless of
    // case.
    os::FileHandle h = GetReadonlyHandleNet((t / "here.dat").string(), err);
    EXPECT_NE(h, os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(err, 0u);
    os::CloseHandle(h);
}

TEST_F(NetClockTest, RenameShowsTheDestinationToTheDialog) {
    TempDir t;
    std::string src = t.Write("a.dat", "x").string();
    std::string dst = (t / "b.dat").string();
    // Share mode 0 admits no other open, so the rename fails until it times out.
    os::FileHandle h = os::CreateFile(src, os::GENERIC_READ, 0, os::OPEN_EXISTING);
    std::string shown;
    ShowNetProblemDialog = [&](const std::string& name, uint32_t, tFcbNetOpenAccessMode, const std::string&) {
        shown = name;
    };
    try {
        RenameFileNet(src, dst, false);
        FAIL();
    } catch (const EFileTimeOutError& e) {
        // The exception carries both paths, source first, while the dialog is given the
        // destination alone.
        ASSERT_EQ(e.FailingPathes().size(), 2u);
        EXPECT_EQ(e.FailingPathes()[1].Description, "destination file path of file to be renamed");
    }
    ShowNetProblemDialog = nullptr;
    EXPECT_EQ(shown, dst);
    os::CloseHandle(h);
}

}  // namespace
}  // namespace quor
