// Files a team shares through a group (no set-group bit on the folder, each member with a private
// primary group): every way the platform replaces a file keeps the file's group and mode, so that
// after a colleague's change the owner and every other member still write it.
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/IniFile.h"
#include "platform/os/Streams.h"
#include "platform/os/WinError.h"
#include "platform/zip/ZipArchive.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quor::os {
namespace teamgroup {

namespace fs = std::filesystem;
using test::AsTeamMember;
using test::kTeamGroup;

constexpr uid_t kOwner = 65533, kColleague = 65534, kThird = 65532;

// One way of replacing a file; true when it did.
struct TReplacer {
    const char* name;
    std::function<bool(const std::string& target, const std::string& text)> replace;
};

const std::vector<TReplacer>& Replacers() {
    static const std::vector<TReplacer> all{
        {"WriteFileAtomically", [](const std::string& t, const std::string& text) { return WriteFileAtomically(t, text); }},
        {"ReplaceFilesTogether",
         [](const std::string& t, const std::string& text) {
             const std::string fresh = t + ".new";
             return WriteFileAtomically(fresh, text) && ReplaceFilesTogether({{fresh, t}});
         }},
        {"CopyFile",
         [](const std::string& t, const std::string& text) {
             const std::string source = fs::path(t).parent_path().string() + "/source-" + std::to_string(::getuid());
             return WriteFileAtomically(source, text) && CopyFile(source, t, false) && ::unlink(source.c_str()) == 0;
         }},
        {"IniFile",
         [](const std::string& t, const std::string&) {
             return TIniFile::WriteString(t, "S", "K", "V" + std::to_string(::getuid()));
         }},
        {"MemoryStream",
         [](const std::string& t, const std::string& text) {
             TMemoryStream m;
             m.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
             m.SaveToFile(t);
             return true;
         }},
        {"ZipArchive",
         [](const std::string& t, const std::string& text) {
             quor::zip::ZipArchive a;
             a.OpenFile(t);
             a.AddFromStream("e" + std::to_string(::getuid()), std::make_shared<const std::string>(text));
             a.Save();
             return true;
         }},
    };
    return all;
}

// A folder of the team's: owned by the owner and the team's group, writable by the group.
class TeamGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        fDir = test::MakeTeamFolder(fTemp.Path().string(), kOwner);
        ASSERT_NE(fDir, "");
    }
    static void Share(const std::string& path, mode_t mode) {
        ASSERT_EQ(::chown(path.c_str(), kOwner, kTeamGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    // Owner, group and mode as "uid:gid/mode".
    static std::string Looks(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return "missing";
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + "/" + mode;
    }
    test::TempDir fTemp{"teamgroup"};
    std::string fDir;
};

// Each replacer as the colleague, then as the owner and a third member: every one writes, and the
// file keeps the team's group and its mode (0660 too: the mode is the old file's, not the umask's).
TEST_F(TeamGroupTest, EveryReplacementKeepsTheFileWritableForTheTeam) {
    const mode_t umaskBefore = ::umask(022);
    const auto target = [&](const TReplacer& r, mode_t mode) {
        return fDir + "/" + r.name + (mode == 0660 ? ".660" : ".664");
    };
    const mode_t modes[] = {0664, 0660};
    for (const auto& r : Replacers())
        for (const mode_t mode : modes) {
            ASSERT_TRUE(WriteFileAtomically(target(r, mode), ""));  // made by root, then given to the team
            Share(target(r, mode), mode);
        }
    for (const uid_t uid : {kColleague, kOwner, kThird, kColleague}) {
        const std::string out = AsTeamMember(uid, [&] {
            std::string failed;
            for (const auto& r : Replacers())
                for (const mode_t mode : modes)
                    if (!r.replace(target(r, mode), "by " + std::to_string(uid)))
                        failed += target(r, mode) + ": " + std::to_string(GetLastError()) + "; ";
            return failed;
        });
        EXPECT_EQ(out, "") << "as " << uid;
        for (const auto& r : Replacers())
            for (const mode_t mode : modes) {
                const std::string looks = Looks(target(r, mode));
                EXPECT_EQ(looks.substr(looks.find(':')), ":" + std::to_string(kTeamGroup) + (mode == 0660 ? "/0660" : "/0664"))
                    << target(r, mode) << " after " << uid;
            }
    }
    ::umask(umaskBefore);
}

// Root replaces another's file: owner, group and mode all stay. A writer outside the file's group
// keeps the mode and its own group (the group cannot be given away).
TEST_F(TeamGroupTest, RootKeepsTheOwnerAndAnOutsiderKeepsTheMode) {
    const std::string target = fDir + "/f";
    ASSERT_TRUE(WriteFileAtomically(target, "x"));
    Share(target, 0666);
    ASSERT_TRUE(WriteFileAtomically(target, "root"));
    EXPECT_EQ(Looks(target), std::to_string(kOwner) + ":" + std::to_string(kTeamGroup) + "/0666");
    fs::permissions(fDir, fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(test::AsUser(65531, 65531, {}, [&] { return WriteFileAtomically(target, "out") ? "" : std::string("failed"); }),
              "");
    EXPECT_EQ(Looks(target), "65531:65531/0666");
}

// A side file takes the guarded file's group and mode whatever the maker's umask and whether the
// folder has the set-group bit or not; it is made only where nothing stands, never through a link.
TEST_F(TeamGroupTest, ASideFileTakesTheGuardedFilesGroupAndMode) {
    const std::string guarded = fDir + "/DATA";
    ASSERT_TRUE(WriteFileAtomically(guarded, "x"));
    for (const bool setGroupBit : {false, true})
        for (const mode_t mode : {0660, 0664, 0640})
            for (const mode_t mask : {002, 022, 007, 077}) {
                SCOPED_TRACE(std::to_string(mode) + " umask " + std::to_string(mask) + (setGroupBit ? " set-group" : ""));
                ASSERT_EQ(::chmod(fDir.c_str(), setGroupBit ? 02775 : 0775), 0);
                Share(guarded, mode);
                const std::string side = fDir + "/.DATA.side";
                EXPECT_EQ(AsTeamMember(kColleague, [&]() -> std::string {
                              ::umask(mask);
                              struct stat st {};
                              if (::stat(guarded.c_str(), &st) != 0) return "no guarded file";
                              const int fd = CreateSideFile(side, &st);
                              if (fd < 0) return std::string("made nothing: ") + std::strerror(errno);
                              ::close(fd);
                              return "";
                          }),
                          "");
                EXPECT_EQ(Looks(side), std::to_string(kColleague) + ":" + std::to_string(kTeamGroup) + "/0" +
                                           std::to_string(mode == 0640 ? 640 : mode == 0660 ? 660 : 664));
                ::unlink(side.c_str());
            }
    // Nothing is made over a name that stands, a link above all.
    struct stat st {};
    ASSERT_EQ(::stat(guarded.c_str(), &st), 0);
    const std::string link = fDir + "/.DATA.link", aim = fDir + "/aim";
    ASSERT_EQ(::symlink(aim.c_str(), link.c_str()), 0);
    errno = 0;
    EXPECT_EQ(CreateSideFile(link, &st), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(fs::exists(aim));
    EXPECT_EQ(CreateSideFile(guarded, &st), -1);
}

// Runs `change` in a child of the member's process that is killed at its hook; answers the
// group and mode ("gid/mode") of `side` as the kill left it.
std::string KilledLeaving(const std::string& side, mode_t mask, const std::function<void()>& change) {
    ::umask(mask);
    const pid_t p = ::fork();
    if (p == 0) {
        change();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(p, &status, 0) != p || !WIFSIGNALED(status)) return "not killed";
    struct stat st {};
    if (::stat(side.c_str(), &st) != 0) return "nothing left";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    return std::to_string(st.st_gid) + "/" + mode;
}

// A member killed while a switch's record or a temporary file stands beside a team's file (umask
// 002, 022, 007; the folder with and without the set-group bit): what it left is the team's, so
// each other member settles the switch, clears the temporary and replaces the files again.
TEST_F(TeamGroupTest, WhatAKilledMemberLeftBesideAFileIsEveryMembersToSettle) {
    struct TCase {
        mode_t umask;
        bool setGroupBit;
    };
    const TCase cases[] = {{002, false}, {022, false}, {007, false}, {022, true}};
    const std::string a = fDir + "/A", b = fDir + "/B";
    for (const TCase& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask) + (c.setGroupBit ? " set-group bit" : ""));
        ASSERT_EQ(::chmod(fDir.c_str(), c.setGroupBit ? 02775 : 0775), 0);
        for (const auto& t : {a, b}) {
            ASSERT_TRUE(WriteFileAtomically(t, "old"));
            Share(t, 0660);
        }
        const std::string team = std::to_string(kTeamGroup) + "/0660";
        // A switch of A and B killed after its records were placed, before any file moved.
        EXPECT_EQ(AsTeamMember(kColleague, [&] {
                      return KilledLeaving(fDir + "/.A.change", c.umask, [&] {
                          const bool made = WriteFileAtomically(a + ".new", "newA") && WriteFileAtomically(b + ".new", "newB");
                          SetFileSwitchStepHookForTests([](std::string_view step, size_t) {
                              if (step == "keep") ::kill(::getpid(), SIGKILL);
                              return true;
                          });
                          if (made) ReplaceFilesTogether({{a + ".new", a}, {b + ".new", b}});
                      });
                  }),
                  team);
        // A replacement killed while its temporary file is written.
        EXPECT_EQ(AsTeamMember(kColleague, [&] {
                      return KilledLeaving(fDir + "/.A.killed", c.umask, [&] {
                          WriteFileAtomically(a, [&](FileHandle h) {
                              for (const auto& e : fs::directory_iterator(fDir))
                                  if (e.path().extension() == ".tmp") ::link(e.path().c_str(), (fDir + "/.A.killed").c_str());
                              ::close(h);
                              ::kill(::getpid(), SIGKILL);
                              return false;
                          });
                      });
                  }),
                  team);
        ::unlink((fDir + "/.A.killed").c_str());
        for (const uid_t uid : {kThird, kOwner}) {
            EXPECT_EQ(AsTeamMember(uid, [&] {
                          ::umask(c.umask);
                          std::string failed;
                          if (!FinishFileSwitch(a)) failed += "settle: " + std::to_string(GetLastError()) + "; ";
                          RemoveLeftoverTemporaries(a);
                          const std::string by = std::to_string(::getuid());
                          if (!WriteFileAtomically(a + ".new", "A" + by) || !WriteFileAtomically(b + ".new", "B" + by) ||
                              !ReplaceFilesTogether({{a + ".new", a}, {b + ".new", b}}))
                              failed += "switch: " + std::to_string(GetLastError()) + "; ";
                          return failed;
                      }),
                      "")
                << "as " << uid;
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(fDir)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"A", "B"}));
        for (const auto& t : {a, b}) EXPECT_EQ(Looks(t).substr(Looks(t).find(':') + 1), team) << t;
        for (const auto& t : {a, b}) ::unlink(t.c_str());
    }
}

}  // namespace teamgroup
}  // namespace quor::os
