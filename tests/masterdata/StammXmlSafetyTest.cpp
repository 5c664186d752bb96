// Failure safety of the XML master-data file: a flush that cannot write leaves the file and the
// pending changes alone, a process killed before the replacing rename leaves the old file.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "StammXmlFixtures.h"
#include "base/Basics.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {

const std::string kOriginal = Utf16File("<Root><Entry Key=\"old\"/></Root>");

// Makes `folder` read-only for this process: by its mode for an ordinary user, by a read-only
// bind mount in a private mount namespace for root (whom modes do not stop). False when neither
// can be done here.
bool MakeReadOnly(const std::string& folder) {
    if (geteuid() != 0) return ::chmod(folder.c_str(), 0555) == 0;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool MakeWritable(const std::string& folder) {
    if (geteuid() != 0) return ::chmod(folder.c_str(), 0755) == 0;
    return ::umount2(folder.c_str(), 0) == 0;
}

std::size_t FilesIn(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(StammXmlSafety, FlushIntoAReadOnlyFolderKeepsTheFileAndThePendingChanges) {
    EnableFatalExceptionMode();
    TempDir dir("stammxml-ro");
    const std::string folder = (dir / "share").string();
    std::filesystem::create_directories(folder);
    const std::string name = folder + "/f.xml";
    WriteAll(name, kOriginal);
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
    f->OpenRw();
    f->AddEnt(E("new"));

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 77: cannot make the folder read-only here; 1..9: which check failed.
        if (!MakeReadOnly(folder)) ::_exit(77);
        int code = 0;
        try {
            f->Close();
            code = 1;
        } catch (const Exception&) {
        }
        if (!code && !f->NeedsFlush()) code = 2;
        if (!code && ReadAll(name) != kOriginal) code = 3;
        if (!code && FilesIn(folder) != 1) code = 4;  // no temporary file left behind
        if (!code && !MakeWritable(folder)) code = 5;
        if (!code) {
            try {
                f->Close();
            } catch (...) {
                code = 6;
            }
        }
        if (!code && AsciiOf(ReadAll(name)) != "<Root><Entry Key=\"old\"/><Entry Key=\"new\"/></Root>") code = 7;
        ::_exit(code);
    }
    int status = WaitFor(pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the folder cannot be made read-only here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StammXmlSafety, ProcessKilledBeforeTheRenameLeavesTheOldFile) {
    TempDir dir("stammxml-kill");
    const std::string name = (dir / "f.xml").string();
    WriteAll(name, kOriginal);
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
    f->OpenRw();
    for (int i = 0; i < 200; ++i) f->AddEnt(E("k" + std::to_string(i), std::string(100, 'x')));

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        StammXmlBeforeReplaceHook = [](const std::string&) { ::raise(SIGKILL); };
        try {
            f->Close();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(ReadAll(name), kOriginal);
    EXPECT_EQ(XmlLint(name), 0);

    // The same flush completed in this process replaces the file whole.
    f->Close();
    EXPECT_EQ(XmlLint(name), 0);
    EXPECT_EQ(f->GetSize(), 201);
}

}  // namespace
}  // namespace quor::test
