// A backup copy killed at each rename of its package's two names on an exFAT stick that holds an
// earlier package: the stick holds a whole package after every kill (never the program of one
// backup beside the zip of another), and the next backup puts the earlier one back or lands.
#include "migration/PavilexInstallation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "files/FBasics.h"
#include "files/quorver.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor::package_switch_kill_test {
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

std::string ExeName() { return ProgrammArtToName(static_cast<tProgrammArt>(kEdition)) + " Restore.exe"; }
std::string ZipName() { return ProgrammArtToName(static_cast<tProgrammArt>(kEdition)) + " Restore.zip"; }

// The restore program this backup writes: each backup's own bytes, so that a file tells its backup.
void RegisterProgram(const std::string& backup) {
    static std::vector<std::string> blobs;  // registered resources must outlive their use
    blobs.push_back("\x7f" "ELF restore program of backup " + backup);
    const std::string& blob = blobs.back();
    os::RegisterResource(RestoreResourceName, RestoreResourceType,
                         std::span(reinterpret_cast<const std::byte*>(blob.data()), blob.size()));
}

std::string MakeInstallation(const fs::path& dir, const std::string& who) {
    fs::create_directories(dir / "STAMM");
    fs::create_directories(dir / "KONSTANT");
    WriteBytes(dir / "Nivex.Px.Api.dll", "api");
    WriteBytes(dir / "STAMM/who.txt", who);
    std::string pictures(300 << 10, '\0');
    std::mt19937_64 random(std::hash<std::string>{}(who));
    for (auto& c : pictures) c = static_cast<char>(random());
    WriteBytes(dir / "STAMM/Bilder.dat", pictures);
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(kEdition)));
    WriteBytes(dir / "KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
    return dir.string();
}

// One backup: its installation zipped once, and its program's and zip's bytes.
struct TBackup {
    std::string name;
    std::unique_ptr<TPavilexInstallation> installation;
    std::string program, zip;
};

TBackup Prepare(const fs::path& work, const std::string& name) {
    TBackup b;
    b.name = name;
    b.installation = std::make_unique<TPavilexInstallation>(MakeInstallation(work / ("inst-" + name), name));
    if (!b.installation->Compress((work / ("pack-" + name)).string(), nullptr).Successful) return b;
    b.program = "\x7f" "ELF restore program of backup " + name;
    b.zip = ReadBytes(b.installation->CompressionPath());
    return b;
}

TActionResult CopyOf(TBackup& b, const fs::path& out) {
    RegisterProgram(b.name);
    return b.installation->CopyTo(out.string());
}

// What the stick holds: "" when the visible names hold one backup's whole package, or hold no
// program and one backup's package is whole on the stick under whatever names; else what is wrong.
std::string WholePackageOn(const fs::path& mnt, const std::vector<const TBackup*>& backups) {
    std::vector<std::string> contents, names;
    for (const auto& e : fs::directory_iterator(mnt)) {
        names.push_back(e.path().filename().string());
        contents.push_back(ReadBytes(e.path()));
    }
    auto holds = [&](const std::string& bytes) { return std::find(contents.begin(), contents.end(), bytes) != contents.end(); };
    const bool exe = fs::exists(mnt / ExeName()), zip = fs::exists(mnt / ZipName());
    std::string all;
    for (const auto& n : names) all += " \"" + n + "\"";
    if (exe) {
        for (const auto* b : backups)
            if (ReadBytes(mnt / ExeName()) == b->program) return zip && ReadBytes(mnt / ZipName()) == b->zip ? "" : "the program of backup " + b->name + " stands beside another zip or none:" + all;
        return "a program of no backup stands:" + all;
    }
    for (const auto* b : backups)
        if (holds(b->program) && holds(b->zip)) return "";
    return "no whole package on the stick:" + all;
}

// Kills the copy in a program of its own at its `at`-th rename; true when it was killed there
// (false: the copy ended before, having fewer renames).
bool CopyKilledAt(TBackup& b, const fs::path& out, int at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int renames = 0;
        SetCopyStepHookForTests([&](const std::string& step, const std::string&, uint64_t) {
            if (step != "copy" && renames++ == at) ::raise(SIGKILL);
            return true;
        });
        CopyOf(b, out);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(PackageSwitchKillTest, OnAnExfatStickEveryKilledRenameLeavesAWholePackageAndTheNextBackupLands) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp{"package-switch-kill"};
    TBackup earlier = Prepare(tmp.Path(), "A"), later = Prepare(tmp.Path(), "B");
    ASSERT_FALSE(earlier.zip.empty());
    ASSERT_FALSE(later.zip.empty());
    const std::string out = test::OnExfatStick(tmp.Path(), "32K", 16, [&](const fs::path& mnt, const test::CacheDropper&) {
        std::string problems;
        int at = 0;
        for (bool killed = true; killed && at < 20; ++at) {
            const std::string where = "killed at rename " + std::to_string(at) + ": ";
            for (const auto& e : fs::directory_iterator(mnt)) fs::remove_all(e.path());
            if (!CopyOf(earlier, mnt).Successful) return where + "the earlier backup did not land";
            killed = CopyKilledAt(later, mnt, at);
            if (const std::string whole = WholePackageOn(mnt, {&earlier, &later}); !whole.empty())
                problems += where + whole + "; ";
            // The next backup fails half way: the stick again holds a whole package under its names.
            SetCopyStepHookForTests([](const std::string& step, const std::string& target, uint64_t bytes) {
                return !(step == "copy" && target.find(".zip") != std::string::npos && bytes > 0);
            });
            const auto failed = CopyOf(later, mnt);
            SetCopyStepHookForTests(nullptr);
            if (failed.Successful) problems += where + "a pulled copy reported whole; ";
            if (const std::string whole = WholePackageOn(mnt, {&earlier, &later}); !whole.empty())
                problems += where + "after a failed next backup, " + whole + "; ";
            if (!fs::exists(mnt / ExeName())) problems += where + "the next backup left no program; ";
            // Then the next backup lands, and nothing else is left.
            const auto landed = CopyOf(later, mnt);
            if (!landed.Successful) problems += where + "the next backup failed: " + landed.Error + "; ";
            if (ReadBytes(mnt / ExeName()) != later.program || ReadBytes(mnt / ZipName()) != later.zip)
                problems += where + "the next backup's package is not on the stick; ";
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(mnt)) names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            if (names != std::vector<std::string>{ExeName(), ZipName()}) {
                problems += where + "left on the stick:";
                for (const auto& n : names) problems += " \"" + n + "\"";
                problems += "; ";
            }
        }
        if (at < 5) problems += "the copy had only " + std::to_string(at - 1) + " renames; ";
        return problems;
    });
    TTranslationResources::SetLanguage(0);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
    earlier.installation->ClearCompressedFiles();
    later.installation->ClearCompressedFiles();
}

}  // namespace
}  // namespace quor::package_switch_kill_test
