// The version-control log in a folder a team shares: a change a killed program left half done
// meets a user who may only read the log, and a log set aside for its size is followed by one the
// team still writes.
#include "database/quordsadminSQLite.h"
#include "database/st_vcs.mdb.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"
#include "VcsSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quor {
namespace vcsteam {

namespace fs = std::filesystem;

const TVCSStammfileInfoRec kTeamFile{"ART.DAT", 24, "Article"};

std::string SaveOne(const std::string& log, const std::string& key) {
    try {
        TVCSMDB db(log, false, false);
        if (db.IsReadOnly()) return "read-only";
        db.CreateNewRecordRec(kTeamFile, key)->SetField("comment", "by " + std::to_string(::getuid()));
        db.Save();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// A writer killed inside a change leaves its journal; a user who may only read the log is the
// first to open it: the failure names the journal and says what it is and what to do. Once a
// user who may write the log has opened it, the reader reads it.
TEST(VcsLogTeam, AReaderMeetingAKilledWritersJournalIsToldWhatItIsAndWhatToDo) {
    test::TempDir dir("vcs-hot-journal");
    ::chmod(dir.Path().c_str(), 0755);
    const std::string log = (dir / "VCSLOG.sqlite3").string();
    ASSERT_EQ(SaveOne(log, "A"), "");
    const pid_t writer = ::fork();
    if (writer == 0) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(log.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = DELETE; BEGIN IMMEDIATE; DELETE FROM History;", nullptr, nullptr,
                     nullptr);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(log + "-journal"));
    ::chmod(log.c_str(), 0644);
    const std::string reader = test::AsNobody([&]() -> std::string {
        try {
            TVCSMDB db(log, false, false);
            return "opened";
        } catch (const std::exception& e) {
            return e.what();
        }
    });
    EXPECT_NE(reader.find("journal \"" + log + "-journal\""), std::string::npos) << reader;
    EXPECT_NE(reader.find("ended before it finished"), std::string::npos) << reader;
    EXPECT_NE(reader.find("a user who may write the log must open it once"), std::string::npos) << reader;
    ASSERT_EQ(SaveOne(log, "B"), "");  // the writer's open takes the change back
    EXPECT_FALSE(fs::exists(log + "-journal"));
    EXPECT_EQ(test::AsNobody([&]() -> std::string {
                  try {
                      TVCSMDB db(log, false, false);
                      return db.GetCurrentRecordRec(kTeamFile, "A", false) ? "" : "A is missing";
                  } catch (const std::exception& e) {
                      return e.what();
                  }
              }),
              "");
}

// A member's program killed inside a change of the log (the rows deleted, not committed): its
// journal stands. Group and mode of the files beside the log as "gid/mode".
std::string KillInsideAChange(const std::string& log, mode_t umaskOfMember) {
    ::umask(umaskOfMember);
    const pid_t p = ::fork();
    if (p == 0) {
        try {
            TQuorDSAdminSQLite c;
            if (!c.SetDatabase(log, true)) ::_exit(2);
            c.BeginTransaction();
            c.ExecuteSQL("UPDATE History SET Error_ = 'killed'");
            ::kill(::getpid(), SIGKILL);
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    if (::waitpid(p, &status, 0) != p || !WIFSIGNALED(status)) return "not killed";
    struct stat st {};
    if (::stat((log + "-journal").c_str(), &st) != 0) return "no journal";
    return std::to_string(st.st_gid) + "/" + std::to_string(st.st_mode & 07777);
}

std::string GroupAndMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_gid) + "/" + std::to_string(st.st_mode & 07777);
}

// A log with one saved row in a team folder in `dir`, the team's with `mode`; "" where the folder
// cannot be made.
std::string MakeTeamLog(const test::TempDir& dir, mode_t mode, bool setGroupBit = false) {
    const std::string folder = test::MakeTeamFolder(dir.Path().string());
    if (folder.empty()) return {};
    if (setGroupBit) ::chmod(folder.c_str(), 02775);
    const std::string log = folder + "/VCSLOG.sqlite3";
    if (SaveOne(log, "A") != "" || ::chown(log.c_str(), 65533, test::kTeamGroup) != 0 || ::chmod(log.c_str(), mode) != 0)
        return {};
    return log;
}

// A team's log (0660 and 0664, the folder with and without the set-group bit): a member killed
// inside a change under each umask leaves a journal that is the team's, so the next member's
// save takes that change back and lands; nothing is lost and the log stays the team's.
TEST(VcsLogTeam, AMembersKilledChangeIsTakenBackByTheNextMember) {
    struct TCase {
        mode_t log, umask;
        bool setGroupBit;
    };
    const TCase cases[] = {{0660, 002, false}, {0660, 022, false}, {0660, 007, false},
                           {0664, 022, false}, {0664, 007, false}, {0660, 022, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("log " + std::to_string(c.log) + " umask " + std::to_string(c.umask) +
                     (c.setGroupBit ? " set-group bit" : ""));
        test::TempDir dir("vcs-team-journal");
        const std::string log = MakeTeamLog(dir, c.log, c.setGroupBit);
        ASSERT_NE(log, "");
        const std::string team = std::to_string(test::kTeamGroup) + "/" + std::to_string(c.log);
        EXPECT_EQ(test::AsTeamMember(65534, [&] { return KillInsideAChange(log, c.umask); }), team);
        for (const uid_t member : {65532u, 65533u, 65534u})
            EXPECT_EQ(test::AsTeamMember(member, [&] {
                          ::umask(c.umask);
                          return SaveOne(log, "K" + std::to_string(member));
                      }),
                      "")
                << "as " << member;
        EXPECT_FALSE(fs::exists(log + "-journal"));
        EXPECT_EQ(GroupAndMode(log), team);
        EXPECT_EQ(test::Rows(log, "SELECT count(*) FROM History"), std::vector<std::string>{"4"});
        EXPECT_EQ(test::Rows(log, "SELECT count(*) FROM History WHERE Error_ = 'killed'"), std::vector<std::string>{"0"});
    }
}

// Runs a member's saves (umask given) in a process of its own that is killed: by `kill` from
// within (set up before the saves; a hook that kills at a step, say) or, with a delay of
// `afterUs` >= 0, from outside while it saves one change after another. "" when it was killed.
std::string KilledWhileSaving(const std::string& log, mode_t umaskOfMember, const std::function<void()>& kill, int afterUs) {
    ::umask(umaskOfMember);
    const pid_t p = ::fork();
    if (p == 0) {
        kill();
        for (int i = 0;; ++i)
            if (SaveOne(log, "X" + std::to_string(i)) != "" || afterUs < 0) break;
        ::_exit(3);
    }
    if (afterUs >= 0) {
        ::usleep(static_cast<useconds_t>(afterUs));
        ::kill(p, SIGKILL);
    }
    int status = 0;
    if (::waitpid(p, &status, 0) != p) return "lost";
    return WIFSIGNALED(status) ? "" : "not killed: " + std::to_string(status);
}

// Every name in the folder but the log's own.
std::vector<std::string> Beside(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "VCSLOG.sqlite3") out.push_back(e.path().filename().string());
    return out;
}

// A team's log (0660 and 0664, the folder with and without the set-group bit, umasks 002, 022,
// 007): a member killed right after its journal is made, right after it takes its name, and at a
// random point of its saves. The next member saves at once afterwards, nothing the others saved
// is lost, and no file beside the log stays.
TEST(VcsLogTeam, AMemberKilledWhileMakingTheJournalNeverLocksOutTheOthers) {
    struct TCase {
        mode_t log, umask;
        bool setGroupBit;
    };
    const TCase cases[] = {{0660, 007, false}, {0664, 022, false}, {0664, 002, true}, {0660, 022, true}};
    std::mt19937 random(109);
    for (const TCase& c : cases) {
        SCOPED_TRACE("log " + std::to_string(c.log) + " umask " + std::to_string(c.umask) +
                     (c.setGroupBit ? " set-group bit" : ""));
        test::TempDir dir("vcs-team-kill");
        const std::string log = MakeTeamLog(dir, c.log, c.setGroupBit);
        ASSERT_NE(log, "");
        const std::string folder = fs::path(log).parent_path().string();
        std::vector<std::string> kills = {"journal made", "journal placed"};
        kills.push_back(std::to_string(random() % 40000));
        int round = 0;
        for (const std::string& at : kills) {
            SCOPED_TRACE("killed at " + at);
            const bool step = at.starts_with("journal");
            EXPECT_EQ(test::AsTeamMember(65534,
                                         [&] {
                                             return KilledWhileSaving(
                                                 log, c.umask,
                                                 [&] {
                                                     if (step)
                                                         SetSQLiteJournalStepHookForTests([&](const char* s) {
                                                             if (at == s) ::kill(::getpid(), SIGKILL);
                                                         });
                                                 },
                                                 step ? -1 : std::stoi(at));
                                         }),
                      "");
            const uid_t member = round % 2 ? 65533u : 65532u;
            const std::string key = "K" + std::to_string(member) + "-" + std::to_string(round++);
            EXPECT_EQ(test::AsTeamMember(member,
                                         [&] {
                                             ::umask(c.umask);
                                             return SaveOne(log, key);
                                         }),
                      "")
                << "as " << member;
            EXPECT_EQ(test::Rows(log, "SELECT count(*) FROM History WHERE Key_ = '" + key + "'"), std::vector<std::string>{"1"});
            EXPECT_EQ(Beside(folder), std::vector<std::string>{});
        }
        EXPECT_EQ(GroupAndMode(log), std::to_string(test::kTeamGroup) + "/" + std::to_string(c.log));
        EXPECT_EQ(test::Rows(log, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(test::Rows(log, "SELECT count(*) FROM History WHERE Key_ = 'A'"), std::vector<std::string>{"1"});
    }
}

// A journal left by a program of before in the killed member's private group. Where the others
// may read it (0664), the next member's save takes the change back all the same; where they may
// not (0660), the failure names the journal and what to do, and the log is not touched. An empty
// one (a program of before killed right after making it) holds no change: the next save makes
// its own journal in its place.
TEST(VcsLogTeam, AnOldJournalInAMembersPrivateGroup) {
    for (const auto& [mode, empty] : {std::pair{0664, false}, {0660, false}, {0664, true}, {0660, true}}) {
        SCOPED_TRACE("log " + std::to_string(mode) + (empty ? ", the journal empty (killed right after making it)" : ""));
        test::TempDir dir("vcs-old-journal");
        const std::string log = MakeTeamLog(dir, mode), journal = log + "-journal";
        ASSERT_NE(log, "");
        if (empty)
            ASSERT_TRUE(std::ofstream(journal).good());
        else
            ASSERT_NE(KillInsideAChange(log, 022), "no journal");
        ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(journal.c_str(), mode), 0);
        const std::string out = test::AsTeamMember(65532, [&] { return SaveOne(log, "B"); });
        if (mode == 0664 || empty) {
            EXPECT_EQ(out, "");
            EXPECT_FALSE(fs::exists(journal));
            EXPECT_EQ(test::Rows(log, "SELECT count(*) FROM History"), std::vector<std::string>{"2"});
        } else {
            EXPECT_NE(out.find("journal \"" + journal + "\""), std::string::npos) << out;
            EXPECT_NE(out.find("may not read that journal"), std::string::npos) << out;
            EXPECT_NE(out.find("give the journal the log's group and mode"), std::string::npos) << out;
            EXPECT_TRUE(fs::exists(journal));
            // Once given the log's group, the next member's save takes the change back and lands.
            ASSERT_EQ(::chown(journal.c_str(), 65534, test::kTeamGroup), 0);
            EXPECT_EQ(test::AsTeamMember(65532, [&] { return SaveOne(log, "B"); }), "");
            EXPECT_EQ(test::Rows(log, "SELECT count(*) FROM History"), std::vector<std::string>{"2"});
        }
        EXPECT_EQ(GroupAndMode(log), std::to_string(test::kTeamGroup) + "/" + std::to_string(mode));
    }
}

// A log grown past its limit is set aside and a new one made by a member: the new one keeps the
// team's group and the old one's mode, so the owner and another member write it.
TEST(VcsLogTeam, ALogMadeInPlaceOfOneSetAsideStaysTheTeams) {
    test::TempDir dir("vcs-team-log");
    const std::string folder = test::MakeTeamFolder(dir.Path().string());
    ASSERT_NE(folder, "");
    const std::string log = folder + "/VCSLOG.sqlite3";
    ASSERT_EQ(SaveOne(log, "A"), "");
    fs::resize_file(log, 629145600ull + 4096);  // sparse: past the limit at no cost
    ASSERT_EQ(::chown(log.c_str(), 65533, test::kTeamGroup), 0);
    ASSERT_EQ(::chmod(log.c_str(), 0660), 0);
    const mode_t umaskBefore = ::umask(022);
    for (const uid_t member : {65534u, 65533u, 65532u})
        EXPECT_EQ(test::AsTeamMember(member, [&] { return SaveOne(log, "K" + std::to_string(member)); }), "")
            << "as " << member;
    ::umask(umaskBefore);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, test::kTeamGroup);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_LT(st.st_size, 629145600);
    EXPECT_EQ(test::Rows(log, "SELECT count(*) FROM History"), std::vector<std::string>{"3"});
}

}  // namespace vcsteam
}  // namespace quor
