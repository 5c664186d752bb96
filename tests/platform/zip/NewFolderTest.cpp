// A new folder is known by what making it and opening its name answered: the folder made is the
// run's own whoever the file system shows as its owner, and whatever another program puts at its
// name in between is never taken for it.
#include "platform/zip/NewFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/AsNobody.h"
#include "support/TempDir.h"

namespace quor::new_folder {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* what;
    // Acts at the name between the making and the opening.
    std::function<void(const fs::path& at)> meanwhile;
    zip::NewFolderState state;
    // What is at the name afterwards: "" nothing, "folder", "link", "file".
    const char* left;
};

std::string KindAt(const fs::path& at) {
    std::error_code ec;
    const auto st = fs::symlink_status(at, ec);
    if (ec || !fs::exists(st)) return "";
    if (fs::is_symlink(st)) return "link";
    return fs::is_directory(st) ? "folder" : "file";
}

// Runs as a second user: every case, its answer and what stays at the name. "" when all held.
std::string RunCases(const fs::path& root) {
    // Root reads a folder whatever its mode shows; another user does not, and the folder made goes.
    const bool asRoot = ::geteuid() == 0;
    const Case cases[] = {
        {"nothing happens", nullptr, zip::NewFolderState::Made, "folder"},
        {"its mode shows nothing for this user", [](const fs::path& at) { ::chmod(at.c_str(), 0); },
         asRoot ? zip::NewFolderState::Made : zip::NewFolderState::Failed, asRoot ? "folder" : ""},
        {"another program puts a file into it", [](const fs::path& at) { std::ofstream(at / "theirs.txt") << "x"; },
         zip::NewFolderState::Exchanged, "folder"},
        {"a link takes its name",
         [&](const fs::path& at) {
             fs::rename(at, fs::path(at) += ".moved");
             fs::create_directory_symlink(root / "elsewhere", at);
         },
         zip::NewFolderState::Exchanged, "link"},
        {"a file takes its name",
         [](const fs::path& at) {
             fs::rename(at, fs::path(at) += ".moved");
             std::ofstream(at) << "x";
         },
         zip::NewFolderState::Exchanged, "file"},
    };
    std::string problems;
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "new" + std::to_string(++n);
        const fs::path at = root / name;
        zip::SetNewFolderHookForTests([&](const std::string& made) {
            if (made == name && c.meanwhile) c.meanwhile(at);
        });
        const int parent = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const zip::NewFolder folder = zip::MakeNewFolderAt(parent, name, 0755);
        zip::SetNewFolderHookForTests(nullptr);
        ::close(parent);
        if (folder.Fd >= 0) ::close(folder.Fd);
        if (folder.State != c.state) problems += std::string(c.what) + ": answered " + std::to_string(int(folder.State)) + "; ";
        if (KindAt(at) != c.left) problems += std::string(c.what) + ": left " + KindAt(at) + "; ";
    }
    return problems;
}

TEST(MakeNewFolderAt, TheFolderMadeIsKnownByWhatMakingAndOpeningAnswered) {
    test::TempDir tmp;
    fs::create_directories(tmp / "elsewhere");
    EXPECT_EQ(RunCases(tmp.Path()), "");
    // As a second user in a folder another user owns.
    fs::create_directories(tmp / "shared");
    ::chmod(tmp.Path().c_str(), 0755);
    ::chmod((tmp / "shared").c_str(), 0777);
    EXPECT_EQ(test::AsNobody([&] { return RunCases(tmp / "shared"); }), "");
}

}  // namespace
}  // namespace quor::new_folder
