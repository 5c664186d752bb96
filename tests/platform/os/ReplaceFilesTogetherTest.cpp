#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quor::os {
namespace {

namespace fs = std::filesystem;
using quor::test::TempDir;

const char* const kTargets[] = {"a.dat", "b.dat", "c.dat"};

// Old files a, b and c (those in `absent` left out) and their finished new files beside them.
std::vector<TFileReplacement> ThreeFiles(const TempDir& d, const std::string& absent = {}) {
    std::vector<TFileReplacement> files;
    for (const char* t : kTargets) {
        if (absent.find(t[0]) == std::string::npos) d.Write(t, std::string("old ") + t + std::string(5000, 'o'));
        files.push_back({d.Write(std::string(t) + ".new", std::string("new ") + t).string(), (d / t).string()});
    }
    return files;
}

class KeepOldFiles : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { SetKeepOldFilesByLinkForTests(GetParam()); }
    void TearDown() override { SetKeepOldFilesByLinkForTests(true); }
};

INSTANTIATE_TEST_SUITE_P(Switch, KeepOldFiles, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "ByLink" : "MovedAside"; });

TEST_P(KeepOldFiles, AllNewOnSuccessWithNothingLeftBeside) {
    TempDir d;
    auto files = ThreeFiles(d, "b");  // b is new
    std::string failed = "untouched";
    ASSERT_TRUE(ReplaceFilesTogether(files, &failed));
    EXPECT_EQ(failed, "untouched");
    for (const char* t : kTargets) EXPECT_EQ(d.Read(t), std::string("new ") + t);
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
}

// A step that fails, first, in the middle or last, leaves every target old (a target that did not
// exist stays missing) and removes the new files; mended, the same switch goes through.
TEST_P(KeepOldFiles, AFailingStepLeavesEveryTargetOldAndCanBeTriedAgain) {
    struct Case {
        const char* name;
        std::string absent;  // targets without an old file
        std::function<void(const TempDir&)> spoil, mend;
        size_t failing;
        uint32_t error;
    };
    auto readOnly = [](const char* t) { return [t](const TempDir& d) { ::chmod((d / t).c_str(), 0444); }; };
    auto writable = [](const char* t) { return [t](const TempDir& d) { ::chmod((d / t).c_str(), 0644); }; };
    const Case cases[] = {
        {"first target read-only", "", readOnly("a.dat"), writable("a.dat"), 0, ERROR_ACCESS_DENIED},
        {"last target read-only", "", readOnly("c.dat"), writable("c.dat"), 2, ERROR_ACCESS_DENIED},
        {"new first target, last read-only", "a", readOnly("c.dat"), writable("c.dat"), 2, ERROR_ACCESS_DENIED},
        {"middle target a folder", "b",
         [](const TempDir& d) { d.Write("b.dat/inside.txt", "kept"); },
         [](const TempDir& d) { fs::remove_all(d / "b.dat"); }, 1, ERROR_ACCESS_DENIED},
        {"last new file missing", "", [](const TempDir& d) { fs::remove(d / "c.dat.new"); }, [](const TempDir&) {}, 2,
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        auto files = ThreeFiles(d, c.absent);
        c.spoil(d);
        std::vector<std::string> before;
        for (const auto& n : d.Names())
            if (n.size() < 4 || n.substr(n.size() - 4) != ".new") before.push_back(n);
        std::vector<std::string> old;
        for (const char* t : kTargets) old.push_back(fs::is_regular_file(d / t) ? d.Read(t) : "");

        std::string failed;
        EXPECT_FALSE(ReplaceFilesTogether(files, &failed));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(failed, files[c.failing].Target);
        for (size_t i = 0; i < 3; ++i) {
            if (fs::is_regular_file(d / kTargets[i])) {
                EXPECT_EQ(d.Read(kTargets[i]), old[i]) << kTargets[i];
            }
        }
        EXPECT_EQ(d.Names(), before);  // the new files gone, no kept copy left, no new target made
        if (fs::is_directory(d / "b.dat")) {
            EXPECT_EQ(d.Read("b.dat/inside.txt"), "kept");
        }

        c.mend(d);
        files = ThreeFiles(d, "abc");  // new files only; the old ones stay as they are
        ASSERT_TRUE(ReplaceFilesTogether(files, &failed));
        for (const char* t : kTargets) EXPECT_EQ(d.Read(t), std::string("new ") + t);
        EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
    }
}

// Another process holds the second file open without delete sharing: the first file, already
// switched, gets its old content back; once the other process lets go, the switch goes through.
TEST_P(KeepOldFiles, FileHeldOpenByAnotherProcessPutsTheFirstOneBack) {
    TempDir d;
    auto files = ThreeFiles(d);
    const std::string oldA = d.Read("a.dat"), oldB = d.Read("b.dat");
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FileHandle h = CreateFile((d / "b.dat").string(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        char c = h == INVALID_HANDLE_VALUE ? 'x' : 'h';
        if (::write(held[1], &c, 1) != 1) ::_exit(2);
        if (::read(release[0], &c, 1) != 1) ::_exit(3);
        CloseHandle(h);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');

    std::string failed;
    EXPECT_FALSE(ReplaceFilesTogether(files, &failed));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(failed, files[1].Target);
    EXPECT_EQ(d.Read("a.dat"), oldA);
    EXPECT_EQ(d.Read("b.dat"), oldB);
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));

    ASSERT_EQ(::write(release[1], "r", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);

    files = ThreeFiles(d, "abc");
    ASSERT_TRUE(ReplaceFilesTogether(files));
    for (const char* t : kTargets) EXPECT_EQ(d.Read(t), std::string("new ") + t);
}

}  // namespace
}  // namespace quor::os
