// A record file in a folder a team shares through a group (no set-group bit, each member with a
// private primary group): after a colleague's change and sort, which replaces the file, the owner
// and a third member still change and sort it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

namespace quor {
namespace recordteam {

namespace fs = std::filesystem;

TEST(RecordFileTeam, EveryMemberChangesAndSortsWhatAColleagueSorted) {
    test::TempDir tmp{"recordteam"};
    const std::string folder = test::MakeTeamFolder(tmp.Path().string());
    ASSERT_NE(folder, "");
    test::WriteKeyFile(folder + "/", {test::R(50), test::R(10), test::R(30)});
    for (const auto& f : fs::directory_iterator(folder)) {
        ASSERT_EQ(::chown(f.path().c_str(), 65533, test::kTeamGroup), 0);
        ASSERT_EQ(::chmod(f.path().c_str(), 0664), 0);
    }
    const mode_t umaskBefore = ::umask(022);
    int32_t key = 100;
    for (const uid_t member : {65534u, 65533u, 65532u}) {
        const std::string out = test::AsTeamMember(member, [&]() -> std::string {
            try {
                test::KeyFile f(folder + "/");
                f.OpenRW();
                KeyRec r = test::R(key - 1, static_cast<int32_t>(member));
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
        key += 100;
        struct stat st {};
        ASSERT_EQ(::stat((folder + "/KEYS.DAT").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, test::kTeamGroup) << "after " << member;
        EXPECT_EQ(st.st_mode & 0777, 0664u) << "after " << member;
    }
    ::umask(umaskBefore);
    test::KeyFile f(folder + "/");
    f.Open();
    EXPECT_EQ(f.GetSize(), 6);
}

}  // namespace recordteam
}  // namespace quor
