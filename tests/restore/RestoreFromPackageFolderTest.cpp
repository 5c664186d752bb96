// The restore program started from its package's folder (a disk, an exFAT stick) while a second
// backup of the same installation lands there before the user presses Install: that backup moves
// the running program to its hidden name and removes it, so the system now tells the running file
// as that hidden name, "(deleted)". The program looks its package up under the name it was started
// with, and installs the whole package that stands under the ordinary names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files/FBasics.h"
#include "files/quorver.h"
#include "migration/PavilexInstallation.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor::restore_from_package_folder {
namespace {

namespace fs = std::filesystem;

constexpr int kEdition = 3;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string BaseName() { return ProgrammArtToName(static_cast<tProgrammArt>(kEdition)) + " Restore"; }

void MakeInstallation(const fs::path& dir, const std::string& state) {
    fs::create_directories(dir / "STAMM");
    fs::create_directories(dir / "KONSTANT");
    WriteBytes(dir / "Nivex.Px.Api.dll", "api");
    WriteBytes(dir / "STAMM/state.txt", state);
    WriteBytes(dir / "STAMM/Bilder.dat", std::string(200 << 10, state[0]));
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(kEdition)));
    WriteBytes(dir / "KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
}

// A backup of the installation as it is now into out, its restore program carrying `program`.
std::string BackUp(const fs::path& installation, const fs::path& work, const fs::path& out, const std::string& program) {
    static std::vector<std::string> blobs;  // registered resources must outlive their use
    blobs.push_back(program);
    os::RegisterResource(RestoreResourceName, RestoreResourceType,
                         std::span(reinterpret_cast<const std::byte*>(blobs.back().data()), blobs.back().size()));
    TPavilexInstallation backup(installation.string());
    auto r = backup.Compress(work.string(), nullptr);
    if (r.Successful) r = backup.CopyTo(out.string());
    backup.ClearCompressedFiles();
    return r.Successful ? "" : "the backup failed: " + r.Error;
}

// The restore program started from the package's folder: answers a line for each line asked.
class RunningRestore {
public:
    explicit RunningRestore(const fs::path& exe) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (::chdir(exe.parent_path().c_str()) == 0) ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ask_ = ::fdopen(in[1], "w");
        answer_ = ::fdopen(out[0], "r");
    }
    ~RunningRestore() {
        if (ask_) std::fclose(ask_);
        if (answer_) std::fclose(answer_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string Ask(const std::string& line) {
        if (!ask_ || !answer_) return "<not started>";
        std::fprintf(ask_, "%s\n", line.c_str());
        std::fflush(ask_);
        char buf[4096];
        if (!std::fgets(buf, sizeof buf, answer_)) return "<no answer>";
        std::string s = buf;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // What the system tells as the running program's file now.
    std::string FileNow() const {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec).string();
    }

private:
    pid_t pid_ = -1;
    FILE* ask_ = nullptr;
    FILE* answer_ = nullptr;
};

// The package of the earlier state in folder, its program the restore program that is started
// from there; the later state's backup lands; then Install. Answers what went wrong.
std::string InstallAfterABackupLanded(const fs::path& work, const fs::path& folder) {
    const fs::path installation = work / "installation";
    fs::remove_all(installation);
    MakeInstallation(installation, "earlier");
    if (auto r = BackUp(installation, work / "pack-earlier", folder, "earlier program"); !r.empty()) return r;
    const fs::path exe = folder / (BaseName() + ".exe");
    // The program the earlier backup wrote is the restore program that runs.
    fs::copy_file(QUOR_RESTORE_PROBE, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    RunningRestore restore(exe);
    const std::string zip = (folder / (BaseName() + ".zip")).string();
    if (const auto a = restore.Ask("zip"); a != zip) return "at start the program looks up " + a;

    // A second backup of the same installation, changed meanwhile, lands in the folder.
    MakeInstallation(installation, "later");
    if (auto r = BackUp(installation, work / "pack-later", folder, "later program"); !r.empty()) return r;
    if (ReadBytes(exe) != "later program") return "the later backup's program does not stand";
    // The system tells the running file as removed ("(deleted)", or a FUSE driver's hidden name).
    if (restore.FileNow() == exe.string()) return "the running program's file still stands under its name";

    std::string out;
    if (const auto a = restore.Ask("zip"); a != zip) out += "Install looks up " + a + "; ";
    const fs::path target = work / "restored";
    fs::remove_all(target);
    if (const auto a = restore.Ask("install " + target.string()); a != "ok") return out + "Install: " + a;
    if (ReadBytes(target / "STAMM/state.txt") != "later" || ReadBytes(target / "STAMM/Bilder.dat") != std::string(200 << 10, 'l'))
        out += "the installed files are not the later package's; ";
    for (const auto& e : fs::recursive_directory_iterator(installation)) {
        const fs::path rel = fs::relative(e.path(), installation);
        if (e.is_regular_file() && ReadBytes(target / rel) != ReadBytes(e.path())) out += rel.string() + " differs; ";
    }
    return out;
}

class RestoreFromPackageFolder : public ::testing::Test {
protected:
    void SetUp() override { TTranslationResources::SetLanguage(2); }
    void TearDown() override { TTranslationResources::SetLanguage(0); }
};

TEST_F(RestoreFromPackageFolder, OnADiskABackupLandingBeforeInstallIsInstalledWhole) {
    test::TempDir tmp{"restore-package-folder"};
    fs::create_directories(tmp.Path() / "out");
    // In a program of its own, as on the stick: the process's worker pool is made after a fork,
    // never inherited without its threads by the stick's forked program of the next case.
    EXPECT_EQ(test::RunPrograms({[&] { return InstallAfterABackupLanded(tmp.Path(), tmp.Path() / "out"); }}), "");
}

TEST_F(RestoreFromPackageFolder, OnAnExfatStickABackupLandingBeforeInstallIsInstalledWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    test::TempDir tmp{"restore-package-stick"};
    const auto size = fs::file_size(QUOR_RESTORE_PROBE);
    const int mb = static_cast<int>(size >> 20) * 2 + 64;
    const std::string out = test::OnExfatStick(
        tmp.Path(), "32K", mb,
        [&](const fs::path& mnt, const test::CacheDropper&) { return InstallAfterABackupLanded(tmp.Path(), mnt); }, false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quor::restore_from_package_folder
