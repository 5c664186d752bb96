// The install reads one package from start to end: a backup that lands a later package under the
// same name while the install runs (from a disk, from an exFAT stick) never makes a correct unpack
// fail the check, and a package that can no longer be read is told as such, with its cause.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "files/FBasics.h"
#include "files/quorver.h"
#include "migration/PavilexInstallation.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "platform/zip/ZipArchive.h"
#include "restore/PavilexPackage.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor::one_package {
namespace {

namespace fs = std::filesystem;

constexpr int kEdition = 3;

std::string T(int id) { return TTranslationResources::Find(id); }

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The installation in one of two states; the later one has a file more (as a user adds one).
void MakeInstallation(const fs::path& dir, const std::string& state) {
    fs::remove_all(dir);
    WriteBytes(dir / "Nivex.Px.Api.dll", "api");
    WriteBytes(dir / "STAMM/state.txt", state);
    // Enough entries and bytes that do not deflate that the unpack reads the package many times.
    std::uint32_t x = static_cast<std::uint32_t>(state.size());
    for (int i = 0; i < 20; ++i) {
        std::string bytes(20 << 10, '\0');
        for (auto& b : bytes) b = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        WriteBytes(dir / "STAMM" / ("Teil" + std::to_string(i) + ".dat"), bytes);
    }
    if (state == "later") WriteBytes(dir / "STAMM/Neu.dat", "new");
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(kEdition)));
    WriteBytes(dir / "KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
}

// A backup of the installation as it is now into out: answers the package zip's path or "".
std::string BackUp(const fs::path& installation, const fs::path& work, const fs::path& out) {
    fs::create_directories(out);
    TPavilexInstallation backup(installation.string());
    auto r = backup.Compress(work.string(), nullptr);
    if (r.Successful) r = backup.CopyTo(out.string());
    const std::string zip = r.Successful && !backup.CopiedFiles().empty() ? backup.CopiedFiles().back() : "";
    if (!r.Successful) std::fprintf(stderr, "backup: %s\n", r.Error.c_str());
    backup.ClearCompressedFiles();
    return zip;
}

// The same in a program of its own, so that this process never starts the backup's worker pool
// (a stick's program forked later would inherit it without its threads).
std::string BackUpForked(const fs::path& installation, const fs::path& work, const fs::path& out) {
    const fs::path zip = out / (ProgrammArtToName(static_cast<tProgrammArt>(kEdition)) + " Restore.zip");
    const std::string r = test::RunPrograms({[&] { return BackUp(installation, work, out) == zip.string() ? "" : "failed"; }});
    return r.empty() ? zip.string() : "";
}

// "" when target holds exactly the installation of one state (the packed files), else what differs.
std::string WholeStateAt(const fs::path& target, const fs::path& earlier, const fs::path& later) {
    const std::string state = ReadBytes(target / "STAMM/state.txt");
    const fs::path& source = state == "earlier" ? earlier : later;
    if (state != "earlier" && state != "later") return "no state installed";
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(source)) {
        const fs::path rel = fs::relative(e.path(), source);
        if (e.is_regular_file() && ReadBytes(target / rel) != ReadBytes(e.path())) out += rel.string() + " differs; ";
    }
    for (const auto& e : fs::recursive_directory_iterator(target / "STAMM"))
        if (!fs::exists(source / fs::relative(e.path(), target))) out += fs::relative(e.path(), target).string() + " extra; ";
    return out;
}

enum class At { Checked, FolderMade, DuringUnpack, Unpacked, StartFilesMade, Verified, Placed };

struct StepCase {
    const char* what;
    At at;
};
const StepCase kSteps[] = {
    {"before the unpack", At::Checked},
    {"as the run's folder is made", At::FolderMade},
    {"during the unpack", At::DuringUnpack},
    {"after the unpack", At::Unpacked},
    {"after the start files, at the check", At::StartFilesMade},
    {"after the check", At::Verified},
    {"before the launcher", At::Placed},
};

bool IsStep(At at, TInstallStep step) {
    switch (at) {
        case At::Checked: return step == TInstallStep::Checked;
        case At::FolderMade: return step == TInstallStep::FolderMade;
        case At::Unpacked: return step == TInstallStep::Unpacked;
        case At::StartFilesMade: return step == TInstallStep::StartFilesMade;
        case At::Verified: return step == TInstallStep::Verified;
        case At::Placed: return step == TInstallStep::Placed;
        default: return false;
    }
}

// Whether a read of the package at offset reads an entry's data half way through the package
// (never its list of entries at the end): the unpack runs.
bool InTheData(const std::string& zip, std::uint64_t offset) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(zip, ec);
    return !ec && offset > size / 3 && offset < size / 2;
}

// Runs an install of zip into target with act called once at the step (DuringUnpack: at a read
// of an entry's data half way through the package).
TInstallPackageResult InstallActingAt(const std::string& zip, const fs::path& target, At at,
                                      const std::function<void()>& act) {
    std::once_flag once;
    if (at == At::DuringUnpack) {
        const std::uint64_t size = fs::file_size(zip);
        zip::SetReadFaultForTests([&, size](const std::string& path, std::uint64_t offset) {
            if (path == zip && offset > size / 3 && offset < size / 2) std::call_once(once, act);
            return false;
        });
    }
    TPavilexPackage package(zip);
    package.BetweenSteps = [&](TInstallStep step, const std::string&) {
        if (IsStep(at, step)) std::call_once(once, act);
    };
    TInstallPackageResult r = package.InstallPavilex(target.string(), nullptr);
    zip::SetReadFaultForTests(nullptr);
    if (r.Successful && package.CreateShortcuts() == "never") r.Error = "unreachable";
    return r;
}

// For every step: the earlier package lies in folder, the install starts, the later backup lands
// there at that step. Answers what went wrong.
std::string LandingAtEachStep(const fs::path& work, const fs::path& folder) {
    const fs::path earlier = work / "earlier", later = work / "later";
    MakeInstallation(earlier, "earlier");
    MakeInstallation(later, "later");
    std::string out;
    int n = 0;
    for (const auto& c : kSteps) {
        const std::string zip = BackUp(earlier, work / "pack-earlier", folder);
        if (zip.empty()) return "the earlier backup failed";
        const fs::path target = work / ("restored" + std::to_string(++n)) / "Pavilex";
        bool landed = false;
        const auto r = InstallActingAt(zip, target, c.at, [&] { landed = !BackUp(later, work / "pack-later", folder).empty(); });
        if (!landed) out += std::string(c.what) + ": the later backup did not land; ";
        if (!r.Successful) out += std::string(c.what) + ": " + r.Error + "; ";
        else if (const auto whole = WholeStateAt(target, earlier, later); !whole.empty()) out += std::string(c.what) + ": " + whole;
    }
    return out;
}

class OnePackage : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string restore = "restore program";
        os::RegisterResource(RestoreResourceName, RestoreResourceType,
                             std::span(reinterpret_cast<const std::byte*>(restore.data()), restore.size()));
        TTranslationResources::SetLanguage(2);
    }
    void TearDown() override {
        zip::SetReadFaultForTests(nullptr);
        TTranslationResources::SetLanguage(0);
    }
    test::TempDir tmp_{"one-package"};
};

TEST_F(OnePackage, ABackupLandingAtAnyStepOfAnInstallFromADiskLeavesOneWholePackage) {
    fs::create_directories(tmp_.Path() / "out");
    // In a program of its own: the backup's worker pool is made after the fork.
    EXPECT_EQ(test::RunPrograms({[&] { return LandingAtEachStep(tmp_.Path(), tmp_.Path() / "out"); }}), "");
}

TEST_F(OnePackage, ABackupLandingAtAnyStepOfAnInstallFromAStickLeavesOneWholePackage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    const std::string out = test::OnExfatStick(
        tmp_.Path(), "32K", 64, [&](const fs::path& mnt, const test::CacheDropper&) { return LandingAtEachStep(tmp_.Path(), mnt); },
        false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// A package that fails every read from a step on (a stick pulled, a share gone): before and during
// the unpack the install is refused as a package that cannot be read, with the system's reason and
// nothing left; once the unpack has read it all the install is whole. Never a check failure.
TEST_F(OnePackage, APackageUnreadableFromAnyStepIsToldWithItsCauseOrNotNeeded) {
    const fs::path earlier = tmp_.Path() / "earlier";
    MakeInstallation(earlier, "earlier");
    const std::string zip = BackUpForked(earlier, tmp_.Path() / "pack", tmp_.Path() / "out");
    ASSERT_FALSE(zip.empty());
    const std::string ioText = CauseText(EIO);
    int n = 0;
    for (const auto& c : kSteps) {
        SCOPED_TRACE(c.what);
        const fs::path target = tmp_.Path() / ("restored" + std::to_string(++n)) / "Pavilex";
        std::atomic<bool> pulled{false};
        zip::SetReadFaultForTests([&](const std::string& path, std::uint64_t offset) {
            if (path != zip) return false;
            if (c.at == At::DuringUnpack && InTheData(zip, offset)) pulled = true;
            return pulled.load();
        });
        const auto r = InstallActingAt(zip, target, c.at == At::DuringUnpack ? At::Placed : c.at, [&] { pulled = true; });
        const bool needed = c.at == At::Checked || c.at == At::FolderMade || c.at == At::DuringUnpack;
        if (needed) {
            EXPECT_FALSE(r.Successful);
            EXPECT_NE(r.Error.find(T(116) + "\r\n" + zip + "\r\n" + ioText), std::string::npos) << r.Error;
            EXPECT_EQ(r.Error.find(T(47)), std::string::npos) << r.Error;
            EXPECT_FALSE(fs::exists(target.parent_path()));
        } else {
            EXPECT_TRUE(r.Successful) << r.Error;
            EXPECT_EQ(WholeStateAt(target, earlier, earlier), "");
        }
    }
}

// A package that cannot be opened at all is told with its cause, not as a missing one.
TEST_F(OnePackage, APackageThatCannotBeOpenedIsToldWithItsCause) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
    const fs::path zip = tmp_.Write("out/Pavilex Restore.zip", "PK\x03\x04");
    fs::permissions(zip, fs::perms::none);
    TPavilexPackage package(zip.string());
    const auto r = package.InstallPavilex((tmp_.Path() / "restored/Pavilex").string(), nullptr);
    EXPECT_FALSE(r.Successful);
    EXPECT_EQ(r.Error, T(57) + "\r\n" + T(116) + "\r\n" + zip.string() + "\r\n" + CauseText(EACCES));
}

// File names as ext4 takes them, backed up and restored onto a disk and onto an exFAT stick: what
// happens in each cell is recorded and must be exactly as the table says. A name is refused by the
// backup, naming the file, or installed; a stick that refuses it tells that name as refused on
// that medium. A package the backup called whole is never refused for its names, nor failed by
// the check, and no name takes another's file (each file holds its own name).
struct NameCase {
    const char* what;
    std::vector<std::string> names;
    const char* disk;   // what the backup and the restore onto a disk do
    const char* stick;  // ... onto an exFAT stick (exfat-fuse)
};
const std::string kLong = std::string(251, 'n') + ".txt";
const NameCase kNames[] = {
    {"colon", {"Notiz: Kunde.txt"}, "told at backup", "told at backup"},
    {"question mark", {"Frage?.txt"}, "installed", "refused name told"},
    {"control character", {"Zeile\x01" "Ende.txt"}, "installed", "refused name told"},
    {"trailing dot", {"Ende."}, "installed", "installed"},
    {"trailing space", {"Ende "}, "installed", "installed"},
    {"255 bytes", {kLong}, "installed", "installed"},
    // A medium that dropped a trailing dot or space would make these one name.
    {"trailing dot, space and neither", {"Ende.", "Ende ", "Ende"}, "installed", "installed"},
};

// Backs up an installation holding STAMM/<name> for each name (the file holds its own name) and
// restores the package into target; answers what happened: "told at backup", "installed",
// "refused name told", or what went wrong instead.
std::string BackUpAndRestoreName(const fs::path& work, const NameCase& c, const fs::path& target) {
    const fs::path installation = work / "installation";
    MakeInstallation(installation, "earlier");
    for (const auto& name : c.names) WriteBytes(installation / "STAMM" / name, name);
    TPavilexInstallation backup(installation.string());
    const auto packed = backup.Compress((work / "pack").string(), nullptr);
    if (!packed.Successful) {
        std::string told = T(134);
        for (const auto& name : c.names) told += "\r\n" + ("STAMM/" + name);
        return packed.Error.find(told) != std::string::npos ? "told at backup" : "the backup failed: " + packed.Error;
    }
    TPavilexPackage package(backup.CompressionPath());
    const auto r = package.InstallPavilex(target.string(), nullptr);
    backup.ClearCompressedFiles();
    if (r.Successful) {
        for (const auto& name : c.names)
            if (ReadBytes(target / "STAMM" / name) != name) return "installed without STAMM/" + name;
        return WholeStateAt(target, installation, installation).empty() ? "installed" : "installed, not whole";
    }
    for (const auto& name : c.names) {
        const std::string refused = T(137) + "\r\n";
        if (r.Error.find(refused) != std::string::npos && r.Error.find("STAMM/" + name) != std::string::npos)
            return fs::exists(target) ? "refused name told, target left" : "refused name told";
    }
    return "refused: " + r.Error;
}

// Runs every case into a target below base; answers the cells that differ from the table.
std::string NameTable(const fs::path& work, const fs::path& base, bool stick) {
    std::string differs;
    int n = 0;
    for (const auto& c : kNames) {
        ++n;
        const std::string got = BackUpAndRestoreName(work / ("case" + std::to_string(n)), c,
                                                     base / ("restored" + std::to_string(n)) / "Pavilex");
        const std::string want = stick ? c.stick : c.disk;
        if (got != want) differs += std::string(c.what) + ": " + got + " (the table: " + want + "); ";
    }
    return differs;
}

TEST_F(OnePackage, NamesExt4TakesAreBackedUpAndRestoredOrToldAtBackupOntoADisk) {
    // In a program of its own: the backup's worker pool is made after the fork.
    EXPECT_EQ(test::RunPrograms({[&] { return NameTable(tmp_.Path() / "disk", tmp_.Path() / "disk", false); }}), "");
}

TEST_F(OnePackage, NamesExt4TakesAreRestoredOntoAStickOrToldAsRefusedNames) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    const std::string out = test::OnExfatStick(
        tmp_.Path(), "32K", 64,
        [&](const fs::path& mnt, const test::CacheDropper&) { return NameTable(tmp_.Path() / "stick", mnt, true); }, false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// A target folder whose name the stick refuses is told as that name on that medium, never as a
// folder that cannot be written to; on a disk the same name is a target like any other.
TEST_F(OnePackage, ATargetNameAStickRefusesIsToldAsARefusedName) {
    const fs::path installation = tmp_.Path() / "installation";
    MakeInstallation(installation, "earlier");
    const std::string zip = BackUpForked(installation, tmp_.Path() / "pack", tmp_.Path() / "out");
    ASSERT_FALSE(zip.empty());
    const std::vector<std::string> names = {"Pavilex: 2024", "Pavilex<2024>", "Pavilex|2024"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        TPavilexPackage package(zip);
        const auto r = package.InstallPavilex((tmp_.Path() / "disk" / name).string(), nullptr);
        EXPECT_TRUE(r.Successful) << r.Error;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    const std::string out = test::OnExfatStick(
        tmp_.Path(), "32K", 32,
        [&](const fs::path& mnt, const test::CacheDropper&) {
            std::string told;
            for (const auto& name : names)
                for (const fs::path& target : {mnt / name, mnt / name / "Pavilex"}) {
                    TPavilexPackage package(zip);
                    const auto r = package.InstallPavilex(target.string(), nullptr);
                    const std::string want = T(137) + "\r\n" + (mnt / name).string() + "\r\n" + T(138) + "exFAT";
                    if (r.Successful || r.Error.find(want) == std::string::npos || r.Error.find(T(102)) != std::string::npos)
                        told += target.string() + ": " + (r.Successful ? "installed" : r.Error) + "; ";
                    if (fs::exists(mnt / name)) told += target.string() + " left behind; ";
                }
            return told;
        },
        false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quor::one_package
