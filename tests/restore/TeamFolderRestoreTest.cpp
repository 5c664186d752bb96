// Restores into a folder a team shares through a group: whatever one member's killed run leaves
// there the next member's run clears, and what a run installs there every member may write. A
// restore into a private folder keeps the user's umask.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/ZipUnit.h"
#include "files/quorver.h"
#include "migration/TranslationResources.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ProgressBar.h"
#include "platform/zip/NewFolder.h"
#include "platform/zip/ZipArchive.h"
#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"
#include "support/AsNobody.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace quor::team_restore {
namespace {

namespace fs = std::filesystem;
using test::AsTeamMember;
using test::kTeamGroup;

// Three members of the team, each with a private primary group (uid:uid).
constexpr uid_t kMemberA = 65531, kMemberB = 65532, kMemberC = 65533;

// A 1×1 32-bit icon.
std::string TinyIcon() {
    std::string d;
    auto u16 = [&](int v) { d += char(v & 0xFF), d += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(int(v & 0xFFFF)), u16(int(v >> 16)); };
    u16(0), u16(1), u16(1);
    d += char(1), d += char(1), d += '\0', d += '\0';
    u16(1), u16(32), u32(48), u32(22);
    u32(40), u32(1), u32(2), u16(1), u16(32), u32(0), u32(8), u32(0), u32(0), u32(0), u32(0);
    d += std::string("\x00\x00\xff\xff", 4);
    d += std::string(4, '\0');
    return d;
}

void MakeZip(const fs::path& path, const std::map<std::string, std::string>& entries) {
    fs::create_directories(path.parent_path());
    zip::ZipArchive z;
    z.OpenFile(path);
    z.SetPassword(ZipContainerPassword());
    for (const auto& [name, bytes] : entries) z.AddFromStream(name, std::make_shared<const std::string>(bytes));
    z.Save();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A package of an installation with its edition, its icon, folders files and a few larger ones, so
// that the unpack passes many steps; readable by every member.
std::map<std::string, std::string> PackageEntries(const fs::path& work, int folders, int files) {
    std::map<std::string, std::string> entries = {{"RURADEVI.EXE", "start"}, {"STAMM/Kfm.dat", std::string(3000, 'k')}};
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(3)));
    entries["KONSTANT/PROGRAMM.DAT"] = std::string(image.begin(), image.end());
    MakeZip(work / "main.zbp", {{"00.applogo.ico", TinyIcon()}});
    entries["KONSTANT/main.zbp"] = ReadFile(work / "main.zbp");
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < files; ++i) {
            std::string data(1000 + (f * 7919 + i * 104729) % 60000, '\0');
            for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 131 + f * 17 + i) >> 3);
            entries["STAMM/G" + std::to_string(f) + "/f" + std::to_string(i) + ".dat"] = data;
        }
    return entries;
}

fs::path WritePackage(const test::TempDir& tmp, const std::map<std::string, std::string>& entries) {
    const fs::path zip = tmp / "pkg/Quorvane Restore.zip";
    MakeZip(zip, entries);
    ::chmod((tmp / "pkg").c_str(), 0755);
    ::chmod(zip.c_str(), 0644);
    return zip;
}

// What is wrong with the installation at target: an entry missing or other, a start file missing,
// a name the package does not have. "" when whole.
std::string Whole(const fs::path& target, const std::map<std::string, std::string>& entries) {
    std::string problems;
    std::set<std::string> expected;
    for (const auto& [name, data] : entries) {
        for (fs::path p = name; !p.empty(); p = p.parent_path()) expected.insert(p.string());
        if (ReadFile(target / name) != data) problems += "wrong " + name + "; ";
    }
    for (const char* start : {"objekte", "objekte/OBJ.DAT", "objekte/EXOBJ.DAT", "tmp", "tmp/NET40.DAT"}) {
        expected.insert(start);
        if (std::error_code ec; !fs::exists(target / start, ec)) problems += std::string("no ") + start + "; ";
    }
    expected.insert("RURADEVI.ICO");  // written by the launcher's step
    std::error_code ec;
    for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec))
        if (!expected.count(it->path().lexically_relative(target).string()))
            problems += "extra " + it->path().lexically_relative(target).string() + "; ";
    return problems;
}

// Every file and folder below (and with) root that a member of the team could not write or clear:
// not of the team's group, or without the group's rights (a folder's with the set-group bit where
// the team's folder has it).
std::string NotTheTeams(const fs::path& root, bool setGroup) {
    std::string problems;
    int found = 0;
    auto check = [&](const fs::path& p) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) return;
        const mode_t want = S_ISDIR(st.st_mode) ? (S_IRWXG | (setGroup ? S_ISGID : 0)) : (S_IRGRP | S_IWGRP);
        if (st.st_gid != kTeamGroup || (st.st_mode & want) != want) {
            if (++found > 4) return;  // the first few tell
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            problems += p.lexically_relative(root.parent_path()).string() + " " + mode + " group " +
                        std::to_string(st.st_gid) + "; ";
        }
    };
    check(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) check(it->path());
    return found > 4 ? problems + std::to_string(found) + " in all; " : problems;
}

// Runs body in a forked program with a tmpfs of its own mounted at at (a private mount namespace),
// so that the room a run takes and gives back is known to the byte; where the machine cannot mount
// one, on the disk as it is (body learns which). Answers what body answers.
std::string OnOwnTmpfs(const fs::path& at, const std::function<std::string(bool tmpfs)>& body) {
    fs::create_directories(at);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const bool tmpfs = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           ::mount("quor-team", at.c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0;
        std::string out;
        try {
            out = body(tmpfs);
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        test::WriteAnswerAndExit(fds[1], out);
    }
    ::close(fds[1]);
    std::string out;
    char buf[1024];
    for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) break;
        out.append(buf, static_cast<size_t>(k));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

struct TeamFolder {
    const char* what;
    mode_t umask;
    bool setGroup;
};
const TeamFolder kTeamFolders[] = {
    {"umask 022, set-group bit", 022, true},
    {"umask 077, set-group bit", 077, true},
    {"umask 022, no set-group bit", 022, false},
    {"umask 077, no set-group bit", 077, false},
};

// The team's folder in parent: group-writable, the set-group bit as asked.
std::string MakeTeam(const fs::path& parent, bool setGroup) {
    fs::create_directories(parent);
    const std::string team = test::MakeTeamFolder(parent.string());
    if (!team.empty() && setGroup) ::chmod(team.c_str(), 02775);
    return team;
}

// Where a member's run is killed: at one of its steps, as the unpack's maker has made so many
// folders, or as the unpack has written so much of the package (its own progress in percent).
struct KillPoint {
    std::string what;
    std::optional<TInstallStep> step;
    int folder = 0;
    int percent = 0;
};

std::vector<KillPoint> KillPoints(int folders) {
    std::vector<KillPoint> points = {
        {"installation's folder made", TInstallStep::FolderMade},
        {"unpacked", TInstallStep::Unpacked},
        {"start files made", TInstallStep::StartFilesMade},
        {"checked", TInstallStep::Verified},
        {"placed", TInstallStep::Placed},
    };
    for (int f = 1; f <= folders; ++f) points.push_back({"folder " + std::to_string(f) + " made", std::nullopt, f});
    for (int p = 1; p < 100; p += 4) points.push_back({"unpack at " + std::to_string(p) + "%", std::nullopt, 0, p});
    return points;
}

// Member A's run into target, killed at the point (the run kills itself there); answers "ended"
// when the run came to its end first.
std::string KilledRun(const fs::path& zip, const fs::path& target, mode_t umask, const KillPoint& point,
                      TProgressBar* bar) {
    return AsTeamMember(kMemberA, [&] {
        ::umask(umask);
        int folders = 0;
        zip::SetNewFolderHookForTests([&](const std::string&) {
            if (point.folder && ++folders == point.folder) ::raise(SIGKILL);
        });
        SetZipProgressBarMover([&](TProgressBar*, int32_t position, int32_t) {
            if (point.percent && position >= point.percent) ::raise(SIGKILL);
        });
        TPavilexPackage installer(zip.string());
        installer.BetweenSteps = [&](TInstallStep step, const std::string& path) {
            if (point.step == step && (step != TInstallStep::FolderMade || fs::path(path).filename() == target.filename()))
                ::raise(SIGKILL);
        };
        installer.InstallPavilex(target.string(), bar);
        return std::string("ended");
    });
}

// Member B's whole run into target with the launcher (desktop: a folder of B's); "" or why not.
std::string WholeRun(uid_t member, const fs::path& zip, const fs::path& target, mode_t umask, const fs::path& desktop) {
    return AsTeamMember(member, [&]() -> std::string {
        ::umask(umask);
        // The member's own home (the desktop folder stands in for it).
        ::setenv("HOME", desktop.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (desktop / ".local").c_str(), 1);
        ::setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
        TPavilexPackage installer(zip.string());
        const auto r = installer.InstallPavilex(target.string(), nullptr);
        if (!r.Successful) return "refused: " + r.Error;
        const std::string links = installer.CreateShortcuts();
        return links.empty() ? "" : "launcher: " + links;
    });
}

std::string FolderOf(const fs::path& parent, uid_t owner) {
    fs::create_directories(parent);
    if (::chown(parent.c_str(), owner, owner) != 0) return "cannot give " + parent.string();
    return "";
}

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TeamRestore : public ::testing::TestWithParam<TeamFolder> {
protected:
    static void SetUpTestSuite() { TApplication::Initialize(); }
    void SetUp() override {
        TTranslationResources::SetLanguage(2);
        ::chmod(tmp_.Path().c_str(), 0711);
    }
    void TearDown() override { TTranslationResources::SetLanguage(0); }
    test::TempDir tmp_;
};

// One member's restore into the team's folder is killed at points of its own progress; the next
// member's run installs whole, leaves nothing hidden beside and, once its installation is removed,
// the file system holds as much room and as many free files as before the killed run.
TEST_P(TeamRestore, WhatAMembersKilledRunLeavesTheNextMembersRunClears) {
    const TeamFolder& config = GetParam();
    const auto entries = PackageEntries(tmp_ / "work", 5, 10);
    const fs::path zip = WritePackage(tmp_, entries);
    const fs::path desktop = tmp_ / "desktopB";
    ASSERT_EQ(FolderOf(desktop, kMemberB), "");
    TProgressBar bar(nullptr);
    const auto points = KillPoints(11);
    const auto picked = test::SweepSteps(points.size(), 5, 17 + (config.umask == 077) * 2 + config.setGroup);
    std::string stats;
    const std::string out = OnOwnTmpfs(tmp_ / "disk", [&](bool tmpfs) -> std::string {
        const std::string team = MakeTeam(tmp_ / "disk", config.setGroup);
        if (team.empty()) return "no team folder";
        const fs::path target = fs::path(team) / "Pavi";
        auto room = [&] {
            struct statvfs vfs {};
            ::statvfs(team.c_str(), &vfs);
            return std::make_pair(vfs.f_bfree, vfs.f_ffree);
        };
        std::string problems, seen = tmpfs ? "tmpfs; " : "disk; ";
        for (const size_t i : picked) {
            const KillPoint& point = points[i];
            const auto before = room();
            const std::string killed = KilledRun(zip, target, config.umask, point, &bar);
            std::string here;
            const bool placed = fs::exists(fs::symlink_status(target));
            if (placed && Whole(target, entries).find("wrong") != std::string::npos)
                here += "half installation at the target: " + Whole(target, entries);
            seen += point.what + ": " + (killed == "ended" ? "ended" : placed ? "killed, placed" : "killed") + "; ";
            if (placed) fs::remove_all(target);
            if (const std::string b = WholeRun(kMemberB, zip, target, 022, desktop); !b.empty()) here += "next member: " + b + "; ";
            else if (const std::string w = Whole(target, entries); !w.empty()) here += "not whole: " + w;
            if (NamesIn(team) != std::vector<std::string>{"Pavi"}) {
                here += "left beside:";
                for (const auto& name : NamesIn(team)) here += " " + name;
                here += "; ";
            }
            if (const std::string n = NotTheTeams(target, config.setGroup); !n.empty()) here += "not the team's: " + n;
            fs::remove_all(target);
            fs::remove_all(desktop);
            FolderOf(desktop, kMemberB);
            if (tmpfs && room() != before) here += "room or files not given back; ";
            if (!here.empty()) problems += point.what + ": " + here + "\n";
        }
        return problems.empty() ? "ok: " + seen : problems;
    });
    EXPECT_EQ(out.rfind("ok: ", 0), 0u) << out;
    GTEST_LOG_(INFO) << out;
}

// An installation one member restored into the team's folder: two other members write its master
// data and project files and make files in its folders; every file and folder it has is the team's.
TEST_P(TeamRestore, AnInstallationOneMemberRestoredIsEveryMembersToWrite) {
    const TeamFolder& config = GetParam();
    const auto entries = PackageEntries(tmp_ / "work", 2, 3);
    const fs::path zip = WritePackage(tmp_, entries);
    const std::string team = MakeTeam(tmp_ / "disk", config.setGroup);
    ASSERT_FALSE(team.empty());
    const fs::path desktop = tmp_ / "desktopA";
    ASSERT_EQ(FolderOf(desktop, kMemberA), "");
    // Made below a new folder of the run's too.
    const fs::path target = fs::path(team) / "neu/Pavi";
    ASSERT_EQ(WholeRun(kMemberA, zip, target, config.umask, desktop), "");
    EXPECT_EQ(Whole(target, entries), "");
    EXPECT_TRUE(fs::exists(target / "RURADEVI.ICO"));
    EXPECT_EQ(NotTheTeams(fs::path(team) / "neu", config.setGroup), "");
    for (const uid_t member : {kMemberB, kMemberC}) {
        SCOPED_TRACE(member);
        EXPECT_EQ(AsTeamMember(member, [&]() -> std::string {
                      ::umask(077);
                      std::string problems;
                      for (const char* file : {"STAMM/Kfm.dat", "objekte/OBJ.DAT", "RURADEVI.ICO"}) {
                          const int fd = ::open((target / file).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                          if (fd < 0 || ::write(fd, "m", 1) != 1) problems += std::string("cannot write ") + file + "; ";
                          if (fd >= 0) ::close(fd);
                      }
                      for (const char* folder : {"STAMM", "STAMM/G1", "objekte", "tmp"}) {
                          const fs::path made = target / folder / ("by" + std::to_string(::getuid()));
                          const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                          if (fd < 0) problems += std::string("cannot make a file in ") + folder + "; ";
                          else ::close(fd);
                      }
                      return problems;
                  }),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, TeamRestore, ::testing::ValuesIn(kTeamFolders),
                         [](const ::testing::TestParamInfo<TeamFolder>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// What killed runs and clean-ups of earlier versions left in the team's folder: the next member's
// run clears each folder it can and keeps the lock of one it cannot clear, so that the killed
// member's own run clears that later; a folder whose lock is gone is still known for a killed run's
// once its process is gone from this machine (another machine's once it is a day old); a live run's
// and one left to another program's file stay.
TEST(TeamRestoreLeftovers, FoldersOfKilledRunsGoOnceTheirRunIsGoneWhoeverCanClearThem) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    ::chmod(tmp.Path().c_str(), 0711);
    const auto entries = PackageEntries(tmp / "work", 1, 2);
    const fs::path zip = WritePackage(tmp, entries);
    const fs::path team = MakeTeam(tmp / "disk", true);
    ASSERT_FALSE(team.empty());
    // This machine's tag, as a run names its folder.
    std::string tag;
    {
        const int fd = ::open(team.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        TStagingFolder staging;
        ASSERT_EQ(MakeStagingFolder(fd, "Pavi", staging), 0);
        tag = staging.Name.substr(staging.Name.find(".unpacking.") + 11, 8);
        ReleaseStagingFolder(fd, staging);
        ::close(fd);
    }
    const std::string other = tag == "00000000" ? "00000001" : "00000000";
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // A live run of this machine: a process that waits.
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(live, 0);
    enum Rights { Teams, MakersOnly };
    struct Row {
        const char* what;
        std::string machine;
        pid_t pid;
        const char* mark;  // "lock", "kept" or none
        Rights rights;
        long age;
        bool goneAfterB, goneAfterA;
        mode_t markMode = 0664;
    };
    const Row rows[] = {
        {"killed run, lock free", tag, gone, "lock", Teams, 0, true, true},
        {"killed run, lock free, folders only its maker may clear", tag, gone, "lock", MakersOnly, 0, false, true},
        {"lock removed by a clean-up", tag, gone, nullptr, Teams, 0, true, true},
        {"lock removed by a clean-up, folders only its maker may clear", tag, gone, nullptr, MakersOnly, 0, false, true},
        {"lock removed, its run lives", tag, live, nullptr, Teams, 0, false, false},
        {"another machine's, lock removed, fresh", other, gone, nullptr, Teams, 0, false, false},
        {"another machine's, lock removed, untouched for two days", other, gone, nullptr, Teams, 2 * 86400, true, true},
        {"left to another program's file", tag, gone, "kept", Teams, 0, false, false},
        {"killed before its lock had the team's rights", tag, gone, "lock", Teams, 0, true, true, 0600},
        {"another machine's, lock only its maker may open, fresh", other, gone, "lock", Teams, 0, false, false, 0600},
    };
    std::vector<std::string> names;
    int n = 0;
    for (const auto& row : rows) {
        const std::string name = ".Pavi.unpacking." + row.machine + "." + std::to_string(row.pid) + ".aaaaa" + std::to_string(++n);
        names.push_back(name);
        const fs::path at = team / name;
        // As member A's run made it: the folder with the team's rights, the unpacked tree with the
        // team's or, as an earlier version made it, with A's umask 022.
        const mode_t folderMode = row.rights == Teams ? 02775 : 02755, fileMode = row.rights == Teams ? 0664 : 0644;
        fs::create_directories(at / "Pavi/STAMM/G0");
        std::ofstream(at / "Pavi/STAMM/G0/f.dat") << std::string(5000, 'x');
        std::ofstream(at / "Pavi/RURADEVI.EXE") << "start";
        if (row.mark) std::ofstream(at / row.mark) << "";
        for (fs::recursive_directory_iterator it(at), end; it != end; ++it) {
            ASSERT_EQ(::lchown(it->path().c_str(), kMemberA, kTeamGroup), 0);
            ::chmod(it->path().c_str(), it->is_directory() ? folderMode : fileMode);
        }
        if (row.mark) ::chmod((at / row.mark).c_str(), row.markMode);
        ASSERT_EQ(::lchown(at.c_str(), kMemberA, kTeamGroup), 0);
        ::chmod(at.c_str(), 02775);
        const struct timespec times[2] = {{::time(nullptr) - row.age, 0}, {::time(nullptr) - row.age, 0}};
        if (row.mark && std::string(row.mark) == "lock") ::utimensat(AT_FDCWD, (at / "lock").c_str(), times, 0);
        ::utimensat(AT_FDCWD, at.c_str(), times, 0);
    }
    const fs::path desktopA = tmp / "desktopA", desktopB = tmp / "desktopB";
    ASSERT_EQ(FolderOf(desktopA, kMemberA), "");
    ASSERT_EQ(FolderOf(desktopB, kMemberB), "");
    ASSERT_EQ(WholeRun(kMemberB, zip, team / "Pavi", 022, desktopB), "");
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(std::string("after the next member's run: ") + rows[i].what);
        EXPECT_EQ(fs::exists(team / names[i]), !rows[i].goneAfterB);
        // One it could not clear keeps its lock, so that it stays known.
        if (!rows[i].goneAfterB && rows[i].mark) {
            EXPECT_TRUE(fs::exists(team / names[i] / rows[i].mark));
        }
    }
    ASSERT_EQ(WholeRun(kMemberA, zip, team / "Pavi2", 022, desktopA), "");
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(std::string("after the killed member's own run: ") + rows[i].what);
        EXPECT_EQ(fs::exists(team / names[i]), !rows[i].goneAfterA);
        if (!rows[i].goneAfterA) {
            EXPECT_EQ(ReadFile(team / names[i] / "Pavi/STAMM/G0/f.dat"), std::string(5000, 'x'));
        }
    }
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    TTranslationResources::SetLanguage(0);
}

// A restore into a folder of the user's own keeps the user's umask: nothing is given to a group.
TEST(PrivateRestore, KeepsTheUsersUmask) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    ::chmod(tmp.Path().c_str(), 0711);
    const auto entries = PackageEntries(tmp / "work", 1, 2);
    const fs::path zip = WritePackage(tmp, entries);
    for (const mode_t umask : {022, 077}) {
        SCOPED_TRACE(umask);
        const fs::path home = tmp / ("home" + std::to_string(umask));
        ASSERT_EQ(FolderOf(home, kMemberA), "");
        ::chmod(home.c_str(), 0755);
        ASSERT_EQ(FolderOf(home / "Desktop", kMemberA), "");
        const fs::path target = home / "neu/Pavi";
        ASSERT_EQ(WholeRun(kMemberA, zip, target, umask, home / "Desktop"), "");
        EXPECT_EQ(Whole(target, entries), "");
        std::string problems;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home / "neu", ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st;
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            const mode_t want = (S_ISDIR(st.st_mode) ? 0777 : 0666) & ~umask;
            if ((st.st_mode & 07777) != want || st.st_gid != kMemberA)
                problems += it->path().lexically_relative(home).string() + "; ";
        }
        EXPECT_EQ(problems, "");
    }
    TTranslationResources::SetLanguage(0);
}

}  // namespace
}  // namespace quor::team_restore
