// The backup copy before a file's first write meets another workstation that has the file open
// for writing: it waits for that writer as the open does, and neither reports a fatal error nor
// refuses the open. Likewise a writing open that meets another workstation's backup copy in
// progress (an open that lets others only read) waits for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/Basics.h"
#include "masterdata/st_base.h"
#include "platform/os/Files.h"
#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

class BackupWaitTest : public ::testing::TestWithParam<bool> {
protected:
    test::ScopedBackEnd backEnd{GetParam()};
    test::TempDir tmp;
    std::string Dir() const { return tmp.Path().string() + "/"; }
};

QUOR_BOTH_BACK_ENDS(BackupWaitTest);

// A workstation that saves one record (key 2) and tells every fatal-error report and refusal
// through the pipe; it ends at its first report.
pid_t StartSaver(const std::string& dir, bool backups, int reported[2]) {
    const pid_t saver = fork();
    if (saver == 0) {
        SetFatalErrorHandler([&](const std::string& m, const std::string& d, const std::exception*) {
            const std::string text = m + " " + d + "\n";
            (void)!write(reported[1], text.data(), text.size());
            _exit(4);
        });
        MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(20);
        int rc = 0;
        try {
            test::KeyFile f(dir);
            f.IgnoreBackup = !backups;
            f.OpenRW();
            test::KeyRec r = test::R(2, 2);
            f.SortinEnt(&r);
            f.Close();
        } catch (const std::exception& e) {
            const std::string text = std::string("refused: ") + e.what() + "\n";
            (void)!write(reported[1], text.data(), text.size());
            rc = 5;
        }
        _exit(rc);
    }
    close(reported[1]);
    return saver;
}

std::string ReadAll(int fd) {
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
}

TEST_P(BackupWaitTest, AnOpenWhoseBackupMeetsAnotherWriterWaitsForItWithoutAReport) {
    test::WriteKeyFile(Dir(), test::Shuffled(200));
    int opened[2], release[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(release), 0);
    // The other workstation: writes, and holds the file open until it is told to let go.
    const pid_t writer = fork();
    if (writer == 0) {
        int rc = 0;
        try {
            test::KeyFile f(Dir());
            f.IgnoreBackup = true;
            f.OpenRW();
            test::KeyRec r = test::R(1, 1);
            f.SortinEnt(&r);
            (void)!write(opened[1], "o", 1);
            char c;
            (void)!read(release[0], &c, 1);
            f.Close();
        } catch (...) {
            rc = 3;
        }
        _exit(rc);
    }
    char c;
    ASSERT_EQ(read(opened[0], &c, 1), 1);
    int reported[2];
    ASSERT_EQ(pipe(reported), 0);
    const pid_t saver = StartSaver(Dir(), true, reported);  // backups on, as in the programs
    // The saver meets the writer for a while (no assertion on the time), then the writer lets go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(write(release[1], "r", 1), 1);
    EXPECT_EQ(test::WaitFor(writer), 0);
    EXPECT_EQ(test::WaitFor(saver), 0);
    EXPECT_EQ(ReadAll(reported[0]), "");
    for (int fd : {opened[0], opened[1], release[0], release[1], reported[0]}) close(fd);
    const auto seen = test::ReadInNewProcess(Dir());
    EXPECT_EQ(seen.size(), 202u);
    EXPECT_TRUE(fs::exists(tmp / "KEYS.$0")) << "the backup was made";
}

TEST_P(BackupWaitTest, AWritingOpenThatMeetsAnotherWorkstationsCopyWaitsForIt) {
    test::WriteKeyFile(Dir(), test::Shuffled(200));
    int opened[2], release[2], reported[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(reported), 0);
    // The other workstation's copy: the file open for reading, others may only read it.
    const pid_t copier = fork();
    if (copier == 0) {
        const os::FileHandle h =
            os::CreateFile(Dir() + "KEYS.DAT", os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
        (void)!write(opened[1], "o", 1);
        char c;
        (void)!read(release[0], &c, 1);
        if (h != os::INVALID_HANDLE_VALUE) os::CloseHandle(h);
        _exit(h == os::INVALID_HANDLE_VALUE ? 3 : 0);
    }
    char c;
    ASSERT_EQ(read(opened[0], &c, 1), 1);
    const pid_t saver = StartSaver(Dir(), false, reported);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the saver meets the copy (no assertion on it)
    ASSERT_EQ(write(release[1], "r", 1), 1);
    EXPECT_EQ(test::WaitFor(copier), 0);
    EXPECT_EQ(test::WaitFor(saver), 0);
    EXPECT_EQ(ReadAll(reported[0]), "");
    for (int fd : {opened[0], opened[1], release[0], release[1], reported[0]}) close(fd);
    const auto seen = test::ReadInNewProcess(Dir());
    ASSERT_EQ(seen.size(), 201u);
    EXPECT_EQ(seen[0].key, 2);
}

}  // namespace
