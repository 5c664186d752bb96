// A stick set-up ends its FUSE daemon and its loop device however its test ends: a body that
// throws, or one that the bound of its program ends.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor::exfat_stick {
namespace {

namespace fs = std::filesystem;

// "" where the file cannot be read: a process can end between the listing of /proc and the read
// of its files, which then fails with ESRCH.
std::string ReadAll(const fs::path& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception&) {
        return "";
    }
}

// The daemons serving mnt (with their state) and the loop devices on image that are left.
std::string Left(const fs::path& image, const fs::path& mnt) {
    std::string left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = ReadAll(e.path() / "cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find("mount.exfat-fuse") == std::string::npos || cmdline.find(mnt.string()) == std::string::npos) continue;
        const std::string stat = ReadAll(e.path() / "stat");
        const auto close = stat.rfind(')');
        left += "daemon " + pid + " state " + (close == std::string::npos ? "?" : stat.substr(close + 2, 1)) + "; ";
    }
    for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
        std::string backing = ReadAll(e.path() / "loop/backing_file");
        while (!backing.empty() && backing.back() == '\n') backing.pop_back();
        if (backing.rfind(image.string(), 0) == 0) left += e.path().filename().string() + " attached; ";
    }
    return left;
}

// What is left once the clean-up had time to end (it runs in a process of its own).
std::string LeftAfterAWhile(const fs::path& image, const fs::path& mnt) {
    std::string left = Left(image, mnt);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
         !left.empty() && std::chrono::steady_clock::now() < until; left = Left(image, mnt))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return left;
}

TEST(ExfatStick, ABodyThatThrowsOrIsEndedByItsBoundLeavesNoDaemonAndNoLoopDevice) {
    struct Row {
        const char* what;
        std::function<std::string(const fs::path&, const test::CacheDropper&)> body;
        const char* answer;  // part of what the program answers
        std::chrono::milliseconds bound;  // short only in the row about the bound
    };
    const Row rows[] = {
        {"throws",
         [](const fs::path& mnt, const test::CacheDropper&) -> std::string {
             std::ofstream(mnt / "open.txt") << "held";
             throw std::runtime_error("the test failed here");
         },
         "exception: the test failed here", test::kForkedProgramBound},
        {"ended by its bound",
         [](const fs::path& mnt, const test::CacheDropper&) -> std::string {
             std::ofstream held(mnt / "open.txt");
             held << "held";
             std::this_thread::sleep_for(std::chrono::minutes(10));
             return "";
         },
         "hung: killed", std::chrono::seconds(8)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir tmp;
        const std::string out = test::OnExfatStick(tmp.Path(), "32K", 16, row.body, false, row.bound);
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_NE(out.find(row.answer), std::string::npos) << out;
        EXPECT_EQ(LeftAfterAWhile(tmp / "stick-32K.img", tmp / "stick-32K"), "");
    }
}

}  // namespace
}  // namespace quor::exfat_stick
