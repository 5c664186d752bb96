// The package copy onto an output folder that holds an earlier package, fills up, is pulled or is
// written by a second backup at the same time.
#include "migration/PavilexInstallation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <thread>

#include "files/FBasics.h"
#include "files/quorver.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "migration/unQuorvaneBackupPages.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Resources.h"
#include "platform/os/WinError.h"
#include "platform/ui/Forms.h"
#include "support/ExfatStick.h"
#include "support/AsNobody.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"
#include "support/WizardScript.h"

namespace quor::package_copy_test {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string("\x7f" "ELF restore program of this backup\0\x01", 37);
constexpr int kEdition = 3;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Noise(size_t size, uint64_t seed) {
    std::string s(size, '\0');
    std::mt19937_64 random(seed);
    for (auto& c : s) c = static_cast<char>(random());
    return s;
}

// Every name in folder, hidden ones included, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += " \"" + n + "\"";
    return out;
}

bool HaveUnzip() { return std::system("command -v unzip >/dev/null 2>&1") == 0; }

// Whether Info-ZIP finds every entry of the zip whole.
bool UnzipTests(const fs::path& zip) {
    return std::system(("unzip -tqq -P merlkov '" + zip.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

std::string Cause(int error) { return CauseText(error); }
std::string T(int id) { return TTranslationResources::Find(id); }
std::string Room(uint64_t bytes) { return T(59) + FormatFileSizeTextUp(static_cast<int64_t>(bytes)); }

const std::string& Edition() {
    static const std::string name = ProgrammArtToName(static_cast<tProgrammArt>(kEdition));
    return name;
}
std::string ExeName() { return Edition() + " Restore.exe"; }
std::string ZipName() { return Edition() + " Restore.zip"; }
std::string LockName() { return "." + ZipName() + ".copying"; }

void RegisterProgram() {
    static const std::string blob = kProgram;
    os::RegisterResource(RestoreResourceName, RestoreResourceType,
                         std::span(reinterpret_cast<const std::byte*>(blob.data()), blob.size()));
}

// An installation of the edition whose STAMM/who.txt names it, with incompressible pictures.
std::string MakeInstallation(const fs::path& dir, const std::string& who, size_t pictures) {
    fs::create_directories(dir / "STAMM");
    fs::create_directories(dir / "KONSTANT");
    fs::create_directories(dir / "objekte");
    WriteAll(dir / "Nivex.Px.Api.dll", "api");
    WriteAll(dir / "PAVIWIN.EXE", "exe");
    WriteAll(dir / "STAMM/who.txt", who);
    WriteAll(dir / "STAMM/Bilder.dat", Noise(pictures, std::hash<std::string>{}(who)));
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(kEdition)));
    WriteAll(dir / "KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
    return dir.string();
}

class PackageCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterProgram();
        TTranslationResources::SetLanguage(2);
        inst_ = MakeInstallation(tmp_ / "inst", "A", 1500 << 10);
        fs::create_directories(tmp_ / "out");
        out_ = tmp_ / "out";
    }
    void TearDown() override {
        SetVolumeQueries({});
        SetCopyStepHookForTests(nullptr);
        SetOutputLockForTests("", false);
        TTranslationResources::SetLanguage(0);
    }

    test::TempDir tmp_;
    std::string inst_;
    fs::path out_;
};

// Fails the named step of a copy: "copy" once a file of that extension is a MiB on (half way
// through the zip), "place" or "aside" as it happens, as a pulled stick fails it.
TCopyStepHook Pull(const std::string& step, const std::string& ext) {
    if (step.empty()) return nullptr;
    return [step, ext](const std::string& s, const std::string& target, uint64_t) {
        return !(s == step && target.size() > ext.size() && target.compare(target.size() - ext.size(), ext.size(), ext) == 0);
    };
}

enum class RoomBefore { ForBoth, OnlyWithTheEarlier, NoneFree };

// Copies that fail at each step with an earlier package of the same names in the folder: where
// the new one fits beside it, the earlier package stays as it was; where it fits only in its place
// (also on a volume with 0 free), the user is told the cause, that the earlier one went, and the
// room; nothing half written is left and no package is reported that is not there.
TEST_F(PackageCopyTest, ACopyFailingHalfWayKeepsTheEarlierPackageOrNamesCauseAndRoom) {
    constexpr uint64_t unit = 4096;
    struct Case {
        const char* what;
        RoomBefore room;
        bool bigEarlier;  // the earlier zip alone gives the room the new package takes
        std::string step, ext;
        enum { Lands, KeepsEarlier, NamesRoom, Refused } outcome;
    };
    const Case cases[] = {
        {"both fit, pulled half way through the zip", RoomBefore::ForBoth, false, "copy", ".zip", Case::KeepsEarlier},
        {"both fit, pulled while the program is copied", RoomBefore::ForBoth, false, "copy", ".exe", Case::KeepsEarlier},
        {"both fit, pulled as the earlier program goes aside", RoomBefore::ForBoth, false, "aside", ".exe",
         Case::KeepsEarlier},
        {"both fit, pulled as the program takes its name", RoomBefore::ForBoth, false, "place", ".exe",
         Case::KeepsEarlier},
        {"both fit, pulled as the zip takes its name", RoomBefore::ForBoth, false, "place", ".zip", Case::KeepsEarlier},
        {"both fit", RoomBefore::ForBoth, false, "", "", Case::Lands},
        {"room only with the earlier package", RoomBefore::OnlyWithTheEarlier, true, "", "", Case::Lands},
        {"room only with the earlier package, pulled half way", RoomBefore::OnlyWithTheEarlier, true, "copy", ".zip",
         Case::NamesRoom},
        {"0 free, the earlier package gives the room", RoomBefore::NoneFree, true, "", "", Case::Lands},
        {"0 free, pulled half way", RoomBefore::NoneFree, true, "copy", ".zip", Case::NamesRoom},
        {"0 free, pulled as the zip takes its name", RoomBefore::NoneFree, true, "place", ".zip", Case::NamesRoom},
        {"0 free, the earlier package too small", RoomBefore::NoneFree, false, "", "", Case::Refused},
    };
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    const std::string zipBytes = ReadAll(p.CompressionPath());
    const uint64_t needed = RoundUpToUnit(kProgram.size(), unit) + RoundUpToUnit(zipBytes.size(), unit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : NamesIn(out_)) fs::remove(out_ / name);
        const std::string earlierExe = "earlier program", earlierZip(c.bigEarlier ? needed : 3 * unit, 'e');
        WriteAll(out_ / ExeName(), earlierExe);
        WriteAll(out_ / ZipName(), earlierZip);
        const int64_t free = c.room == RoomBefore::ForBoth              ? int64_t(needed + 100 * unit)
                             : c.room == RoomBefore::OnlyWithTheEarlier ? int64_t(needed - unit)
                                                                        : 0;
        SetVolumeQueries({[&](const std::string&) { return free; }, nullptr, [&](const std::string&) { return unit; }});
        SetCopyStepHookForTests(Pull(c.step, c.ext));
        const auto r = p.CopyTo(out_.string());
        SetCopyStepHookForTests(nullptr);
        SetVolumeQueries({});
        const std::string which = "\r\n" + os::ResolvePath(JoinPath(out_.string(), c.ext == ".exe" ? ExeName() : ZipName()));
        switch (c.outcome) {
            case Case::Lands:
                EXPECT_TRUE(r.Successful) << r.Error;
                EXPECT_EQ(NamesIn(out_), (std::vector<std::string>{ExeName(), ZipName()}));
                EXPECT_EQ(ReadAll(out_ / ExeName()), kProgram);
                EXPECT_EQ(ReadAll(out_ / ZipName()), zipBytes);
                EXPECT_NE(fs::status(out_ / ExeName()).permissions() & fs::perms::owner_exec, fs::perms::none);
                EXPECT_EQ(p.CopiedFiles().size(), 2u);
                break;
            case Case::KeepsEarlier:
                EXPECT_FALSE(r.Successful);
                EXPECT_EQ(r.Error, Cause(EIO) + which);
                EXPECT_EQ(NamesIn(out_), (std::vector<std::string>{ExeName(), ZipName()})) << Joined(NamesIn(out_));
                EXPECT_EQ(ReadAll(out_ / ExeName()), earlierExe);
                EXPECT_EQ(ReadAll(out_ / ZipName()), earlierZip);
                EXPECT_TRUE(p.CopiedFiles().empty());
                break;
            case Case::NamesRoom:
                EXPECT_FALSE(r.Successful);
                EXPECT_EQ(r.Error, Cause(EIO) + which + "\r\n" + T(121) + "\r\n" + Room(needed));
                EXPECT_TRUE(NamesIn(out_).empty()) << Joined(NamesIn(out_));
                EXPECT_TRUE(p.CopiedFiles().empty());
                break;
            case Case::Refused:
                EXPECT_FALSE(r.Successful);
                EXPECT_EQ(r.Error, Room(needed));
                EXPECT_EQ(ReadAll(out_ / ExeName()), earlierExe);
                EXPECT_EQ(ReadAll(out_ / ZipName()), earlierZip);
                EXPECT_EQ(NamesIn(out_).size(), 2u) << Joined(NamesIn(out_));
                break;
        }
        // Whatever happened, the package reported is the one the check then reads.
        const auto check = p.DoIntegrityCheck();
        EXPECT_TRUE(check->Successful);
    }
    EXPECT_TRUE(p.ClearCompressedFiles().Successful);
}

// The same on exFAT sticks, with the room as the stick itself counts it: another program fills the
// stick while the zip is copied, the stick is pulled half way, or the stick has 0 free and only the
// earlier package gives the room.
TEST_F(PackageCopyTest, OnAnExfatStickAFailedCopyKeepsTheEarlierPackageOrNamesCauseAndRoom) {
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    const std::string zipBytes = ReadAll(p.CompressionPath());
    const bool unzip = HaveUnzip();
    enum class Leave { BothFitAndMore, OneClusterShort, Nothing };  // free, after the earlier package
    struct Case {
        const char* what;
        Leave leave;
        bool bigEarlier;
        const char* fault;  // "fill", "pull" (half way through the zip) or none
        enum { Lands, KeepsEarlier, NamesRoom, Refused } outcome;
    };
    const Case cases[] = {
        {"both fit, another program fills the stick half way", Leave::BothFitAndMore, false, "fill", Case::KeepsEarlier},
        {"both fit, pulled half way", Leave::BothFitAndMore, false, "pull", Case::KeepsEarlier},
        {"room only with the earlier package, another program fills the stick half way", Leave::OneClusterShort, true,
         "fill", Case::NamesRoom},
        {"0 free, the earlier package gives the room", Leave::Nothing, true, nullptr, Case::Lands},
        {"0 free, pulled half way", Leave::Nothing, true, "pull", Case::NamesRoom},
        {"0 free, the earlier package too small", Leave::Nothing, false, nullptr, Case::Refused},
    };
    const std::string out = test::OnExfatStick(tmp_.Path(), "128K", 16, [&](const fs::path& mnt, const test::CacheDropper&) {
        constexpr uint64_t cluster = 128 << 10;
        const uint64_t needed = RoundUpToUnit(kProgram.size(), cluster) + RoundUpToUnit(zipBytes.size(), cluster);
        auto free = [&] {
            struct statvfs vfs {};
            ::statvfs(mnt.c_str(), &vfs);
            return uint64_t(vfs.f_bavail) * vfs.f_frsize;
        };
        const fs::path filler = mnt / "filler.bin", late = mnt / "another program.bin";
        std::string problems;
        for (const auto& c : cases) {
            const std::string at = std::string(c.what) + ": ";
            for (const auto& name : NamesIn(mnt)) fs::remove(mnt / name);
            const std::string earlierExe = "earlier program";
            const std::string earlierZip = Noise(c.bigEarlier ? needed : 2 * cluster, 5);
            WriteAll(mnt / ExeName(), earlierExe);
            WriteAll(mnt / ZipName(), earlierZip);
            WriteAll(filler, "");
            const uint64_t leave = c.leave == Leave::Nothing           ? 0
                                   : c.leave == Leave::OneClusterShort ? needed - cluster
                                                                       : needed + 4 * cluster;
            fs::resize_file(filler, free() - leave);
            if (free() != leave) return at + "the stick cannot be filled as asked";
            const std::string fault = c.fault ? c.fault : "";
            SetCopyStepHookForTests([&](const std::string& step, const std::string& target, uint64_t bytes) {
                if (step != "copy" || target.find(".zip") == std::string::npos || bytes < (1u << 20)) return true;
                if (fault == "pull") return false;
                if (fault == "fill" && !fs::exists(late)) {
                    WriteAll(late, "");
                    fs::resize_file(late, free());
                }
                return true;
            });
            const auto r = p.CopyTo(mnt.string());
            SetCopyStepHookForTests(nullptr);
            const int error = fault == "fill" ? ENOSPC : EIO;
            auto expectNames = [&](std::vector<std::string> names) {
                names.push_back("filler.bin");
                if (fault == "fill") names.push_back("another program.bin");
                std::sort(names.begin(), names.end());
                if (NamesIn(mnt) != names) problems += at + "on the stick:" + Joined(NamesIn(mnt)) + "; ";
            };
            switch (c.outcome) {
                case Case::Lands:
                    if (!r.Successful) problems += at + "refused: " + r.Error + "; ";
                    expectNames({ExeName(), ZipName()});
                    if (ReadAll(mnt / ZipName()) != zipBytes) problems += at + "the zip on the stick differs; ";
                    if (unzip && !UnzipTests(mnt / ZipName())) problems += at + "unzip -t fails; ";
                    break;
                case Case::KeepsEarlier:
                    if (r.Successful) problems += at + "reported whole; ";
                    else if (r.Error != Cause(error) + "\r\n" + os::ResolvePath(JoinPath(mnt.string(), ZipName())) + (error == ENOSPC ? "\r\n" + Room(needed) : ""))
                        problems += at + "error " + r.Error + "; ";
                    expectNames({ExeName(), ZipName()});
                    if (ReadAll(mnt / ExeName()) != earlierExe || ReadAll(mnt / ZipName()) != earlierZip)
                        problems += at + "the earlier package changed; ";
                    break;
                case Case::NamesRoom:
                    if (r.Successful) problems += at + "reported whole; ";
                    else if (r.Error != Cause(error) + "\r\n" + os::ResolvePath(JoinPath(mnt.string(), ZipName())) + "\r\n" + T(121) + "\r\n" + Room(needed))
                        problems += at + "error " + r.Error + "; ";
                    expectNames({});
                    break;
                case Case::Refused:
                    if (r.Error != Room(needed)) problems += at + "error " + r.Error + "; ";
                    expectNames({ExeName(), ZipName()});
                    if (ReadAll(mnt / ZipName()) != earlierZip) problems += at + "the earlier package changed; ";
                    break;
            }
            if (!r.Successful && !p.CopiedFiles().empty()) problems += at + "copied files named after a failure; ";
        }
        return problems;
    }, false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(p.ClearCompressedFiles().Successful);
}

// The lock on a package's names: a second backup is told while the first holds it, also one that
// merely checks; a lock that a killed backup left is taken over at once where every holder's lock
// shows (a stick, a local disk), and on a share only when it names this machine or has not been
// refreshed for ten minutes by the share's clock.
TEST_F(PackageCopyTest, OneBackupAtATimeHoldsThePackageNamesAndAKilledOnesLockIsTakenOver) {
    struct Case {
        const char* what;
        bool share;
        const char* content;  // of a lock that stands (nullptr: none)
        int ageSeconds;
        bool held;  // by a live backup
        bool taken;
    };
    const Case cases[] = {
        {"no lock", false, nullptr, 0, false, true},
        {"a live backup's", false, "", 0, true, false},
        {"a killed backup's on a stick", false, "", 0, false, true},
        {"a killed backup's of another machine on a stick", false, "other\n", 0, false, true},
        {"a live backup's of this machine on a share", true, "this\n", 0, true, false},
        {"a killed backup's of this machine on a share", true, "this\n", 0, false, true},
        {"another machine's on a share", true, "other\n", 30, false, false},
        {"another machine's on a share, 11 minutes old", true, "other\n", 660, false, true},
        {"one left empty on a full share", true, "", 30, false, false},
        {"one left empty on a full share, 11 minutes old", true, "", 660, false, true},
    };
    const fs::path lock = out_ / LockName();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetOutputLockForTests("this", c.share);
        fs::remove(lock);
        int holder = -1;
        if (c.content) {
            WriteAll(lock, c.content);
            fs::last_write_time(lock, fs::last_write_time(lock) - std::chrono::seconds(c.ageSeconds));
            holder = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            if (c.held) {
                ASSERT_EQ(::flock(holder, LOCK_EX), 0);
            }
        }
        TPavilexInstallation second(inst_);
        const auto r = second.ReserveOutput(out_.string());
        EXPECT_EQ(r.Successful, c.taken) << r.Error;
        if (!c.taken) {
            EXPECT_EQ(r.Error, T(120) + "\r\n" + (out_ / ZipName()).string());
            // Told again at the copy, which writes nothing.
            ASSERT_TRUE(second.Compress((tmp_ / "work").string(), nullptr).Successful);
            EXPECT_EQ(second.CopyTo(out_.string()).Error, r.Error);
            EXPECT_EQ(NamesIn(out_), std::vector<std::string>{LockName()});
        } else {
            EXPECT_EQ(NamesIn(out_), std::vector<std::string>{LockName()});
            second.ReleaseOutput();
            EXPECT_TRUE(NamesIn(out_).empty()) << Joined(NamesIn(out_));
        }
        if (holder >= 0) ::close(holder);
        second.ClearCompressedFiles();
    }
}

// A backup removes only the package files it placed: not another backup's that replaced them since,
// and not while another backup holds the names; while it holds them itself since its copy, what
// stands there is its own even when damaged.
TEST_F(PackageCopyTest, ClearingCopiedFilesRemovesOnlyWhatThisBackupPlaced) {
    const std::string other = MakeInstallation(tmp_ / "other", "B", 1200 << 10);
    TPavilexInstallation a(inst_), b(other);
    ASSERT_TRUE(a.Compress((tmp_ / "work").string(), nullptr).Successful);
    ASSERT_TRUE(b.Compress((tmp_ / "work").string(), nullptr).Successful);
    ASSERT_TRUE(a.CopyTo(out_.string()).Successful);
    ASSERT_TRUE(b.CopyTo(out_.string()).Successful);
    const std::string bZip = ReadAll(b.CompressionPath());
    EXPECT_TRUE(a.ClearCopiedFiles().Successful);
    EXPECT_EQ(ReadAll(out_ / ZipName()), bZip);
    EXPECT_EQ(ReadAll(out_ / ExeName()), kProgram);

    // While another backup holds the names, nothing goes.
    ASSERT_TRUE(a.ReserveOutput(out_.string()).Successful);
    const auto held = b.ClearCopiedFiles();
    EXPECT_FALSE(held.Successful);
    EXPECT_EQ(held.Error, T(28) + "\r\n" + T(120) + "\r\n" + (out_ / ZipName()).string());
    EXPECT_EQ(ReadAll(out_ / ZipName()), bZip);

    // Held since its own copy: its package goes, damaged or not.
    ASSERT_TRUE(a.CopyTo(out_.string()).Successful);
    WriteAll(out_ / ZipName(), "damaged");
    EXPECT_FALSE(a.DoIntegrityCheck()->Successful);
    EXPECT_TRUE(a.ClearCopiedFiles().Successful);
    a.ReleaseOutput();
    EXPECT_TRUE(NamesIn(out_).empty()) << Joined(NamesIn(out_));
    a.ClearCompressedFiles();
    b.ClearCompressedFiles();
}

// A member's package in a team's folder is the team's (its group, group rights, the program
// executable wherever it is readable); in the member's own folder the umask stands.
TEST_F(PackageCopyTest, APackageCopiedIntoATeamsFolderIsTheTeams) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a second user";
    ::chmod(tmp_.Path().c_str(), 0711);
    const std::string team = test::MakeTeamFolder(tmp_.Path().string());
    ASSERT_NE(team, "");
    constexpr uid_t kMember = 65534;
    struct Case {
        const char* what;
        bool teams, setGroup;
        mode_t umask, zipMode, exeMode;
    };
    const Case cases[] = {
        {"team folder, umask 022", true, false, 022, 0664, 0775},
        {"team folder with the set-group bit, umask 022", true, true, 022, 0664, 0775},
        {"team folder, umask 077", true, false, 077, 0660, 0770},
        {"team folder with the set-group bit, umask 077", true, true, 077, 0660, 0770},
        {"own folder, umask 022", false, false, 022, 0644, 0755},
        {"own folder, umask 077", false, false, 077, 0600, 0700},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = fs::path(c.teams ? team : tmp_.Path().string()) / ("out" + std::to_string(n++));
        ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
        if (c.teams) {
            ASSERT_EQ(::chown(out.c_str(), 65533, test::kTeamGroup), 0);
            ASSERT_EQ(::chmod(out.c_str(), c.setGroup ? 02775 : 0775), 0);
        } else {
            ASSERT_EQ(::chown(out.c_str(), kMember, kMember), 0);
        }
        // Packed here (the packer's workers stay with this process); the member copies it.
        TPavilexInstallation p(inst_);
        ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
        for (fs::path f = p.CompressionPath(); f != tmp_.Path() && f != f.parent_path(); f = f.parent_path())
            ::chmod(f.c_str(), fs::is_directory(f) ? 0777 : 0644);
        const std::string said = test::AsTeamMember(kMember, [&]() -> std::string {
            ::umask(c.umask);
            const auto copied = p.CopyTo(out.string());
            return copied.Successful ? "" : copied.Error;
        });
        p.ClearCompressedFiles();
        ASSERT_EQ(said, "");
        const gid_t group = c.teams ? test::kTeamGroup : kMember;
        for (const auto& [name, mode] : {std::pair{ZipName(), c.zipMode}, std::pair{ExeName(), c.exeMode}}) {
            struct stat st {};
            ASSERT_EQ(::stat((out / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_gid, group) << name;
            EXPECT_EQ(st.st_mode & 07777, mode) << name << std::oct << " is 0" << (st.st_mode & 07777);
        }
    }
}

// ---- two wizards at once ---------------------------------------------------------------------

int64_t Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One backup wizard of the test below, run alone in a fresh process: for every round the test
// starts, it reads a delay in microseconds from fd 3, waits that long, runs the output page's
// packaging road into QUOR_TEST_ROAD_OUT and answers on fd 4 with "<whole> <when the zip took its
// name> <when the road ended>", the dialogs it showed, and an end mark.
TEST(PackageCopyRoad, WizardProgram) {
    const char* inst = std::getenv("QUOR_TEST_ROAD_INST");
    const char* out = std::getenv("QUOR_TEST_ROAD_OUT");
    if (!inst || !out) return;
    TApplication::Initialize();
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp("quor-road");
    test::WizardScript w(tmp.Path(), "");
    RegisterProgram();
    static std::atomic<int64_t> placed{0};
    SetCopyStepHookForTests([](const std::string& step, const std::string& target, uint64_t) {
        if (step == "place" && target.size() > 4 && target.compare(target.size() - 4, 4, ".zip") == 0) placed = Now();
        return true;
    });
    for (int64_t delay = 0; ::read(3, &delay, sizeof delay) == sizeof delay;) {
        bool whole = false;
        int64_t ended = 0;
        placed = 0;
        w.dialogs.clear();
        w.steps = {[&](TfmQuorvaneBackupBaseForm* p) {
            auto* page = dynamic_cast<TfmQuorvaneBackupSelectOutputPath*>(p);
            page->edOutputDirectory->SetText(out);
            ::usleep(static_cast<useconds_t>(delay));
            whole = page->OnNextStepContinueEvaluation();
            ended = Now();
            p->SetModalResult(mrWizardBack);
        }};
        {
            TfmQuorvaneBackupSelectOutputPath page(nullptr, inst, "");
            page.Execute();
        }
        std::string answer = std::string(whole ? "1 " : "0 ") + std::to_string(placed.load()) + " " +
                             std::to_string(ended) + "\n";
        for (const auto& d : w.dialogs) answer += d + "\n";
        answer += '\x04';
        (void)!::write(4, answer.data(), answer.size());
    }
}

struct Wizard {
    pid_t pid = -1;
    int go = -1, answer = -1;
};

Wizard StartWizard(const std::string& inst, const fs::path& out) {
    int go[2], answer[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return {};
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        ::close(go[0]);
        ::close(go[1]);
        return {};
    }
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=PackageCopyRoad.WizardProgram"};
    std::vector<std::string> vars{"QUOR_TEST_ROAD_INST=" + inst, "QUOR_TEST_ROAD_OUT=" + out.string(),
                                  "QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e) vars.push_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, go[0], 3);
    posix_spawn_file_actions_adddup2(&actions, answer[1], 4);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Wizard w;
    const int rc = ::posix_spawn(&w.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(go[0]);
    ::close(answer[1]);
    if (rc != 0) w.pid = -1;
    w.go = go[1];
    w.answer = answer[0];
    return w;
}

// Reads a wizard's answer to one round (bounded); empty when it gave none.
std::string AnswerOf(const Wizard& w) {
    std::string answer;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
         std::chrono::steady_clock::now() < until;) {
        pollfd p{w.answer, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(w.answer, &c, 1);
        if (n == 1 && c == '\x04') return answer;
        if (n == 1) answer += c;
        else if (n == 0 || errno != EINTR) break;
    }
    return {};
}

// Ends a wizard program: it leaves its loop once the start pipe closes (bounded, then killed).
void Stop(Wizard& w) {
    ::close(w.go);
    if (w.pid > 0) {
        int status = 0;
        pid_t r = 0;
        // not a verdict: a wizard that stays is killed
        for (int i = 0; i < 300 && (r = ::waitpid(w.pid, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (r == 0) {
            ::kill(w.pid, SIGKILL);
            ::waitpid(w.pid, &status, 0);
        }
    }
    ::close(w.answer);
}

// Two wizards back up two installations of one edition onto one exFAT stick that holds the earlier
// package, with room for a new package only when the earlier one is counted, started at once or a
// little apart: every package a wizard reports whole is on the stick afterwards, unless the other
// wizard copied only after that one had ended, and passes `unzip -t`; the other one is told that
// another backup writes there. Sampled; QUOR_FULL_SWEEPS=1 runs all 120 rounds.
TEST(PackageCopyConcurrent, TwoWizardsOntoOneStickNeverReportAPackageThatIsNotThere) {
    test::TempDir tmp;
    RegisterProgram();
    TTranslationResources::SetLanguage(2);
    const std::string insts[] = {MakeInstallation(tmp / "A", "A", 1200 << 10), MakeInstallation(tmp / "B", "B", 1200 << 10)};
    uint64_t zipSize = 0;
    for (const auto& inst : insts) {
        TPavilexInstallation p(inst);
        ASSERT_TRUE(p.Compress((tmp / "work").string(), nullptr).Successful);
        zipSize = std::max<uint64_t>(zipSize, fs::file_size(p.CompressionPath()));
        p.ClearCompressedFiles();
    }
    const bool unzip = HaveUnzip();
    // Each stick takes a batch of rounds, within the bound of one forked program.
    const int rounds = test::SweepCount(120, 8), batch = 20;
    struct Counts {
        int whole = 0, told = 0, sequential = 0;
    };
    Counts* counts = test::SharedBlock<Counts>();
    ASSERT_NE(counts, nullptr);
    for (int from = 0; from < rounds; from += batch) {
        const std::string out = test::OnExfatStick(tmp.Path(), "128K", 16, [&](const fs::path& mnt, const test::CacheDropper&) {
            constexpr uint64_t cluster = 128 << 10;
            const uint64_t needed = RoundUpToUnit(kProgram.size(), cluster) + RoundUpToUnit(zipSize, cluster);
            auto free = [&] {
                struct statvfs vfs {};
                ::statvfs(mnt.c_str(), &vfs);
                return uint64_t(vfs.f_bavail) * vfs.f_frsize;
            };
            std::mt19937_64 random(2024 + from);
            std::string problems;
            Wizard w[2] = {StartWizard(insts[0], mnt), StartWizard(insts[1], mnt)};
            struct Ender {
                Wizard* w;
                ~Ender() {
                    Stop(w[0]);
                    Stop(w[1]);
                }
            } ender{w};
            if (w[0].pid <= 0 || w[1].pid <= 0) return std::string("no wizard program");
            for (int round = from; round < std::min(rounds, from + batch); ++round) {
                const std::string at = "round " + std::to_string(round) + ": ";
                for (const auto& name : NamesIn(mnt)) fs::remove(mnt / name);
                WriteAll(mnt / ExeName(), "earlier program");
                WriteAll(mnt / ZipName(), Noise(needed, round));
                WriteAll(mnt / "filler.bin", "");
                fs::resize_file(mnt / "filler.bin", free() - (needed - cluster));
                // Who starts first, and how much later the other one does (up to 120 ms).
                const int first = static_cast<int>(random() % 2);
                const int64_t later = static_cast<int64_t>(random() % 120000);
                const int64_t delays[2] = {first == 0 ? 0 : later, first == 1 ? 0 : later};
                for (int i = 0; i < 2; ++i) (void)!::write(w[i].go, &delays[i], sizeof delays[i]);
                const std::string answers[2] = {AnswerOf(w[0]), AnswerOf(w[1])};
                bool reported[2] = {false, false};
                int64_t placed[2] = {0, 0}, ended[2] = {0, 0};
                for (int i = 0; i < 2; ++i) {
                    std::istringstream in(answers[i]);
                    int r = 0;
                    if (!(in >> r >> placed[i] >> ended[i])) {
                        problems += at + "wizard " + std::to_string(i) + " gave no answer; ";
                        if (answers[i].empty()) return problems;
                        continue;
                    }
                    reported[i] = r == 1;
                    if (reported[i]) ++counts->whole;
                    else if (answers[i].find(T(32) + T(120)) != std::string::npos) ++counts->told;
                    else problems += at + "wizard " + std::to_string(i) + " failed otherwise: " + answers[i] + "; ";
                }
                std::string marker;
                if (FILE* f = unzip ? ::popen(("unzip -p -P merlkov '" + (mnt / ZipName()).string() +
                                               "' STAMM/who.txt 2>/dev/null").c_str(), "r")
                                    : nullptr) {
                    char buf[16] = {};
                    marker.assign(buf, std::fread(buf, 1, sizeof buf, f));
                    ::pclose(f);
                }
                for (int i = 0; i < 2; ++i) {
                    if (!reported[i]) continue;
                    // Replaced by the other one only where that one copied after this one had ended.
                    if (reported[1 - i] && placed[1 - i] > ended[i]) {
                        ++counts->sequential;
                        continue;
                    }
                    if (!fs::exists(mnt / ZipName()) || !fs::exists(mnt / ExeName()))
                        problems += at + "wizard " + std::to_string(i) + " reported a package that is not there; ";
                    else if (unzip && (!UnzipTests(mnt / ZipName()) || marker != std::string(i == 0 ? "A" : "B")))
                        problems += at + "wizard " + std::to_string(i) + "'s package is not the one on the stick; ";
                }
                const auto names = NamesIn(mnt);
                if (names != std::vector<std::string>{ExeName(), ZipName(), "filler.bin"})
                    problems += at + "on the stick:" + Joined(names) + "; ";
            }
            return problems;
        }, false);
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
    }
    std::printf("%d rounds: %d wizards reported their package whole, %d were told another backup writes there, "
                "%d packages replaced by a backup that copied after the first had ended\n",
                rounds, counts->whole, counts->told, counts->sequential);
    EXPECT_EQ(counts->whole + counts->told, 2 * rounds);
}

}  // namespace
}  // namespace quor::package_copy_test
