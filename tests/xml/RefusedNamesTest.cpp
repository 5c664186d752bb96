// A file name made on ext4 that an exFAT stick refuses (`: ? * " < > |`; exfat-fuse answers
// ENOENT for it, the kernel's FAT drivers EINVAL), copied, replaced or saved there: told at once,
// naming the name and the medium, never retried as a network fault; nothing is left on the stick.
// The same through a share of the stick (bindfs).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "files/FBasics.h"
#include "files/FakeNetClock.h"
#include "platform/os/WinError.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"
#include "xml/quorxmlneu.h"

namespace quor {
namespace refusednames {

namespace fs = std::filesystem;

// Not '\\': in the product's paths it separates folders, as on the platform the files come from.
const char kRefused[] = {':', '?', '*', '"', '<', '>', '|'};

std::string Listing(const fs::path& dir) {
    std::string names;
    for (const auto& e : fs::directory_iterator(dir)) names += " " + e.path().filename().string();
    return names;
}

// Copy, replace and save of every refused name into dir (on the medium): what went wrong.
std::string RefusedNamesToldAtOnce(const fs::path& dir, const fs::path& source) {
    std::string bad;
    auto clock = std::make_shared<FakeNetClock>();
    tNetDialogTriggeringTaskConfig::SetClock(clock);
    InitializeNetDialogTriggeringTask();
    // Another program's dialog would show after 3 s: never, as no try is repeated.
    bool dialog = false;
    ShowNetProblemDialog = [&](const std::string&, uint32_t, tFcbNetOpenAccessMode, const std::string&) { dialog = true; };
    for (const char c : kRefused) {
        const std::string name = std::string("Angebot") + c + "2024.xml";
        const std::string target = (dir / name).string(), what = std::string("'") + c + "': ";
        auto names = [&](const std::string& text) {
            return text.find("\"" + name + "\"") != std::string::npos && text.find("the medium at ") != std::string::npos;
        };
        try {
            CopyFileNet(source.string(), target);
            bad += what + "copied\n";
        } catch (const EFileTimeOutError& e) {
            if (e.Message().rfind("Invalid file name while trying to copy", 0) != 0 || !names(e.Message()))
                bad += what + "copy: " + e.Message() + "\n";
        }
        uint32_t error = 0;
        if (ReplaceFileNet(target, "<R/>", error) || error != os::ERROR_INVALID_NAME)
            bad += what + "replace: error " + std::to_string(error) + "\n";
        else if (!names(os::PathErrorText(error, target)))
            bad += what + "replace's text: " + os::PathErrorText(error, target) + "\n";
        auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
        try {
            x->SaveToFile(target, false, false);
            bad += what + "saved\n";
        } catch (const std::exception& e) {
            if (!names(e.what()) || std::string(e.what()).find("Timeout") != std::string::npos)
                bad += what + "save: " + e.what() + "\n";
        }
    }
    if (clock->sleeps != 0) bad += std::to_string(clock->sleeps) + " retries\n";
    if (dialog) bad += "the network-problem dialog was shown\n";
    if (const std::string left = Listing(dir); !left.empty()) bad += "left on the medium:" + left + "\n";
    ShowNetProblemDialog = nullptr;
    tNetDialogTriggeringTaskConfig::SetClock(nullptr);
    return bad;
}

// Body with dir shown through bindfs (a share of it) at share.
std::string ThroughShare(const fs::path& dir, const fs::path& share, const std::function<std::string()>& body) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) return "skip: bindfs is not installed";
    fs::create_directories(share);
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execlp("bindfs", "bindfs", "-f", "-o", "allow_other", dir.c_str(), share.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct statfs sf{};
    bool mounted = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang
         !mounted && std::chrono::steady_clock::now() < until;) {
        mounted = ::statfs(share.c_str(), &sf) == 0 && sf.f_type == test::kFuseMagic &&
                  ::statfs(dir.c_str(), &sf) == 0;
        if (int status; !mounted && ::waitpid(daemon, &status, WNOHANG) == daemon) return "skip: bindfs did not mount";
        if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string out = mounted ? body() : "bindfs did not mount in time";
    ::umount2(share.c_str(), MNT_DETACH);
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, nullptr, 0);
    return out;
}

class RefusedNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a stick";
        std::ofstream(source) << "<R/>";
    }
    void Expect(const std::string& out) {
        if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
    }
    test::TempDir tmp{"refused-names"};
    const fs::path source = tmp / "source.xml";
};

TEST_F(RefusedNamesTest, OnAnExfatStick) {
    Expect(test::OnExfatStick(tmp.Path(), "32K", 64, [&](const fs::path& mnt, const test::CacheDropper&) {
        fs::create_directories(mnt / "data");
        return RefusedNamesToldAtOnce(mnt / "data", source);
    }, false));
}

TEST_F(RefusedNamesTest, OnAShareOfAnExfatStick) {
    Expect(test::OnExfatStick(tmp.Path(), "32K", 64, [&](const fs::path& mnt, const test::CacheDropper&) {
        fs::create_directories(mnt / "data");
        return ThroughShare(mnt / "data", tmp / "share", [&] { return RefusedNamesToldAtOnce(tmp / "share", source); });
    }, false));
}

}  // namespace refusednames
}  // namespace quor
