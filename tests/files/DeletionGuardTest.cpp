// The deletion guards, run as an unprivileged user in a sandbox: a forked child drops to "nobody"
// (when the tests run as root), builds its own tree under the temporary folder and runs the table
// there, with HOME set per case. Links are never followed, whatever their spelling, and neither
// the home folder nor any folder above it is deleted.
#include "files/FBasics.h"
#include "base/Basics.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace quor {
namespace {

namespace fs = std::filesystem;

struct GuardCase {
    const char* name;
    const char* home;    // relative to the tree
    std::function<void(const fs::path& tree)> run;
    const char* mustSurvive;  // relative to the tree
    const char* mustBeGone;   // relative to the tree, or nullptr
};

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "precious";
}

void Kill(const fs::path& p) {
    std::string err;
    KillWholeDirSub(p.string(), err);
}

void Empty(const fs::path& p) {
    std::string err;
    KillDirContents(p.string(), err);
}

// Each deletion runs in a fresh tree: home/DOMAIN/user/precious, home/DOMAIN/other/x,
// victim/precious, work/data/x and the links the case asks for.
const GuardCase kCases[] = {
    {"contents of a link to a folder",
     "home/DOMAIN/user",
     [](const fs::path& t) {
         fs::create_directory_symlink(t / "victim", t / "work/link");
         Empty(t / "work/link");
     },
     "victim/precious", nullptr},
    {"a link given as the tree is removed, its target kept",
     "home/DOMAIN/user",
     [](const fs::path& t) {
         fs::create_directory_symlink(t / "victim", t / "work/link");
         Kill(t / "work/link");
     },
     "victim/precious", "work/link"},
    {"a link spelled in another case",
     "home/DOMAIN/user",
     [](const fs::path& t) {
         fs::create_directory_symlink(t / "victim", t / "work/Link");
         Empty(t / "work/lInK");
         Kill(t / "work/LINK");
     },
     "victim/precious", nullptr},
    {"a link inside the tree",
     "home/DOMAIN/user",
     [](const fs::path& t) {
         fs::create_directory_symlink(t / "victim", t / "work/data/Victim");
         Kill(t / "WORK/DATA");
     },
     "victim/precious", "work/data"},
    {"the parent of home", "home/DOMAIN/user", [](const fs::path& t) { Kill(t / "home/DOMAIN"); },
     "home/DOMAIN/user/precious", nullptr},
    {"the parent of home, emptied", "home/DOMAIN/user", [](const fs::path& t) { Empty(t / "home/DOMAIN"); },
     "home/DOMAIN/user/precious", nullptr},
    {"the grandparent of home in another case", "home/DOMAIN/user",
     [](const fs::path& t) { Kill(t / "HOME"); }, "home/DOMAIN/user/precious", nullptr},
    {"home itself through \"..\"", "home/DOMAIN/user",
     [](const fs::path& t) { Kill(t / "home/DOMAIN/other/../user"); }, "home/DOMAIN/user/precious", nullptr},
    {"the parent of home through a link", "home/DOMAIN/user",
     [](const fs::path& t) {
         fs::create_directory_symlink(t / "home/DOMAIN", t / "work/domain");
         Kill(t / "work/domain/");
         Empty(t / "work/domain");
     },
     "home/DOMAIN/user/precious", nullptr},
    {"the parent of a home reached through a link", "work/homelink/user",
     [](const fs::path& t) {
         fs::create_directory_symlink(t / "home/DOMAIN", t / "work/homelink");
         Kill(t / "home/DOMAIN");
     },
     "home/DOMAIN/user/precious", nullptr},
    {"a sibling of home is deleted", "home/DOMAIN/user", [](const fs::path& t) { Kill(t / "home/DOMAIN/other"); },
     "home/DOMAIN/user/precious", "home/DOMAIN/other"},
};

// Runs every case; returns the failures as text.
std::string RunTable() {
    std::ostringstream failures;
    char pattern[] = "/tmp/quor-guard-XXXXXX";
    if (!::mkdtemp(pattern)) return "mkdtemp failed\n";
    const fs::path root = pattern;
    int n = 0;
    for (const auto& c : kCases) {
        const fs::path t = root / std::to_string(n++);
        Touch(t / "home/DOMAIN/user/precious");
        Touch(t / "home/DOMAIN/other/x");
        Touch(t / "victim/precious");
        Touch(t / "work/data/x");
        ::setenv("HOME", (t / c.home).c_str(), 1);
        try {
            c.run(t);
        } catch (const EArgumentException&) {
            // a refusal is one of the right answers
        } catch (const std::exception& e) {
            failures << c.name << ": unexpected " << e.what() << "\n";
        }
        std::error_code ec;
        if (!fs::exists(t / c.mustSurvive, ec)) failures << c.name << ": " << c.mustSurvive << " was deleted\n";
        if (c.mustBeGone && fs::exists(fs::symlink_status(t / c.mustBeGone, ec)))
            failures << c.name << ": " << c.mustBeGone << " was not deleted\n";
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures.str();
}

TEST(DeletionGuards, TableRunsAsAnUnprivilegedUserInASandbox) {
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFd[0]);
        std::string out;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                out = "could not drop to nobody\n";
        }
        if (out.empty() && ::geteuid() == 0) out = "still root\n";
        if (out.empty()) out = RunTable();
        (void)!::write(pipeFd[1], out.data(), out.size());
        ::close(pipeFd[1]);
        ::_exit(out.empty() ? 0 : 1);
    }
    ::close(pipeFd[1]);
    std::string report;
    char buf[4096];
    for (ssize_t k; (k = ::read(pipeFd[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(k));
    ::close(pipeFd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace quor
