// A record file in a folder a team shares through a group (no set-group bit, each member with a
// private primary group): after a colleague's change and sort, which replaces the file, the owner
// and a third member still change and sort it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "masterdata/st_base.sortcopy.h"

#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

namespace quor {
namespace recordteam {

namespace fs = std::filesystem;

// Three members take turns on one team file, each changing record 1, adding a record and sorting,
// and the file's group and mode are checked after each turn. The files belong to 65533 and the
// first turn is 65534's, so the owner comes second and already meets a file sorted by somebody
// else.
TEST(RecordFileTeam, EveryMemberChangesAndSortsWhatAColleagueSorted) {
    test::TempDir tmp{"recordteam"};
    const std::string folder = test::MakeTeamFolder(tmp.Path().string());
    ASSERT_NE(folder, "");
    test::WriteKeyFile(folder + "/", {test::R(50), test::R(10), test::R(30)});
    for (const auto& f : fs::directory_iterator(folder)) {
        ASSERT_EQ(::chown(f.path().c_str(), 65533, test::kTeamGroup), 0);
        ASSERT_EQ(::chmod(f.path().c_str(), 0664), 0);
    }
    // A umask of 022 takes the group's write bit from a newly created file, so 0664 after a sort
    // shows that the mode was carried over and not left to the umask.
    const mode_t umaskBefore = ::umask(022);
    int32_t key = 100;
    for (const uid_t member : {65534u, 65533u, 65532u}) {
        const std::string out = test::AsTeamMember(member, [&]() -> std::string {
            try {
                test::KeyFile f(folder + "/");
                f.OpenRW();
                // The keys written are 99 and 100, then 199 and 200, then 299 and 300, so no key
                // occurs twice. The payload names the member who wrote the record.
                KeyRec r = test::R(key - 1, static_cast<int32_t>(member));
                f.WriteEnt(1, &r);
                KeyRec added = test::R(key);
                f.AddEnt(&added);
                f.Sort();
                f.Close();
                return "";
            } catch (const std::exception& e) {
                // The exception's text becomes the result, so a failed turn shows its reason in
                // the expectation below, while an empty string means success.
                return e.what();
            }
        });
        EXPECT_EQ(out, "") << "as " << member;
        key += 100;
        struct stat st {};
        // The path is looked up anew on each turn, because a sort puts another file under this
        // name.
        ASSERT_EQ(::stat((folder + "/KEYS.DAT").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, test::kTeamGroup) << "after " << member;
        EXPECT_EQ(st.st_mode & 0777, 0664u) << "after " << member;
    }
    ::umask(umaskBefore);
    test::KeyFile f(folder + "/");
    f.Open();
    // Replacing record 1 keeps the count and each member adds one record: 3 + 3 = 6.
    EXPECT_EQ(f.GetSize(), 6);
}

// The change record a member's killed program leaves beside a team's record file (a sort's, a
// sort-in's; umask 002, 022 and 007, the folder with the set-group bit and without): it is the
// file's group and mode, and every other member opens the file (settling the change), changes,
// adds, sorts and saves it; no record is lost.
TEST(RecordFileTeam, AChangeAKilledMemberLeftIsSettledByEveryOtherMember) {
    constexpr int32_t kRecords = 2000;
    struct TKind {
        const char* name;
        // The sort starts from shuffled records, while the sort-in needs a file already in key
        // order.
        bool sorted;
        int added;  // records the killed change adds once settled (a sort-in that moved is finished)
        std::function<void(test::KeyFile&)> change;
    };
    const TKind kinds[] = {
        {"sort", false, 0,
         [](test::KeyFile& f) {
             // SIGKILL halfway through writing back, at 1000 of 2000 records, leaves no chance for
             // destructors or handlers to tidy up. The hook is set in the forked process and dies
             // with it.
             SortWriteStepHook = [](TSortWriteStep s, int64_t done) {
                 if (s == TSortWriteStep::RecordBack && done >= kRecords / 2) ::kill(::getpid(), SIGKILL);
             };
             f.Sort();
         }},
        {"sort-in", true, 1,
         [](test::KeyFile& f) {
             int moved = 0;
             ShiftStepHook = [&moved](TShiftStep s, int64_t) {
                 if (s == TShiftStep::Moving && ++moved == 3) ::kill(::getpid(), SIGKILL);
             };
             // Key 7 lies below the smallest key, 10, so the records behind its place must be
             // shifted and the hook gets to its third Moving step.
             KeyRec r = test::R(7, 777);
             f.SortinEnt(&r);
         }},
    };
    struct TCase {
        mode_t umask;
        bool setGroupBit;
    };
    const TCase cases[] = {{002, false}, {022, true}, {007, false}};
    // Small stretches split the shift into many steps. Set before the forks, the value is
    // inherited by the process that gets killed.
    ShiftStretchBytes = 1000;
    for (const TKind& kind : kinds)
        for (const TCase& c : cases) {
            // The umask is printed in decimal, so 022 appears as 18 in the trace.
            SCOPED_TRACE(std::string(kind.name) + ", umask " + std::to_string(c.umask) +
                         (c.setGroupBit ? ", set-group bit" : ""));
            test::TempDir tmp{"recordteam-killed"};
            const std::string folder = test::MakeTeamFolder(tmp.Path().string());
            ASSERT_NE(folder, "");
            if (c.setGroupBit) ::chmod(folder.c_str(), 02775);
            std::vector<KeyRec> recs;
            // Keys run from 10 to 20000 in tens, which leaves gaps for the 5, 7 and 15 added
            // later.
            for (int32_t k = 1; k <= kRecords; ++k) recs.push_back(test::R(k * 10, k));
            if (!kind.sorted) std::shuffle(recs.begin(), recs.end(), std::mt19937(7));
            test::WriteKeyFile(folder + "/", recs);
            for (const auto& f : fs::directory_iterator(folder)) {
                ASSERT_EQ(::chown(f.path().c_str(), 65533, test::kTeamGroup), 0);
                ASSERT_EQ(::chmod(f.path().c_str(), 0660), 0);
            }
            const std::string record = folder + "/.KEYS.DAT.change";
            const std::string killed = test::AsTeamMember(65534, [&]() -> std::string {
                ::umask(c.umask);
                // A second fork is needed because the kill ends the whole process; the member's
                // own process survives to inspect what was left behind.
                const pid_t p = ::fork();
                if (p == 0) {
                    test::KeyFile f(folder + "/");
                    f.OpenRW();
                    kind.change(f);
                    ::_exit(0);
                }
                int status = 0;
                // If the hook never fires, the child ends through _exit and is reported here as
                // "not killed", so the case cannot pass without an interrupted change.
                if (::waitpid(p, &status, 0) != p || !WIFSIGNALED(status)) return "not killed";
                struct stat st {};
                if (::stat(record.c_str(), &st) != 0) return "no record";
                return std::to_string(st.st_gid) + "/" + std::to_string(st.st_mode & 0777);
            });
            // Both sides print the mode in decimal, so 0660 is compared as "432".
            EXPECT_EQ(killed, std::to_string(test::kTeamGroup) + "/" + std::to_string(0660));
            int32_t key = 5;
            for (const uid_t member : {65532u, 65533u}) {
                const std::string out = test::AsTeamMember(member, [&]() -> std::string {
                    ::umask(c.umask);
                    try {
                        test::KeyFile f(folder + "/");
                        f.OpenRW();
                        KeyRec r{};
                        // The record is read first and only its payload changed, so its key stays
                        // in the file.
                        f.ReadEnt(1, &r);
                        r.payload = static_cast<int32_t>(member);
                        f.WriteEnt(1, &r);
                        KeyRec added = test::R(key);
                        f.AddEnt(&added);
                        f.Sort();
                        f.Close();
                        return "";
                    } catch (const std::exception& e) {
                        return e.what();
                    }
                });
                EXPECT_EQ(out, "") << "as " << member;
                key += 10;
            }
            EXPECT_FALSE(fs::exists(record));
            test::KeyFile f(folder + "/");
            f.Open();
            // After the sort this is 2000 + 0 + 2 = 2002, after the sort-in 2000 + 1 + 2 = 2003;
            // the 2 are the records added by the members who settled and went on.
            EXPECT_EQ(f.GetSize(), kRecords + kind.added + 2);
        }
}

}  // namespace recordteam
}  // namespace quor
