// A drawing container in a folder a team shares through a group (no set-group bit, each member
// with a private primary group): after a colleague's save, in either storage, the owner and a third
// member still change it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "masterdata/QuorCadZip.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"
#include "StreamText.h"

namespace quor {
namespace qczteam {

namespace fs = std::filesystem;

// Adds a drawing as the member; answers what failed.
std::string AddAs(const std::string& qcz, bool tmpDir, const std::string& key) {
    try {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.SetUseTmpZipDir(tmpDir);
        auto d = test::Bytes("drawing " + key);
        f.AddEntry(key, "G" + key, &d);
        f.Close();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(QczTeam, EveryMemberChangesAContainerAColleagueSaved) {
    test::TempDir tmp{"qczteam"};
    const std::string folder = test::MakeTeamFolder(tmp.Path().string());
    ASSERT_NE(folder, "");
    const mode_t umaskBefore = ::umask(022);
    for (const bool tmpDir : {false, true}) {
        SCOPED_TRACE(tmpDir ? "temporary folder" : "zip");
        const std::string qcz = folder + (tmpDir ? "/TMP.QCZ" : "/ZIP.QCZ");
        ASSERT_EQ(AddAs(qcz, tmpDir, "FIRST"), "");
        ASSERT_EQ(::chown(qcz.c_str(), 65533, test::kTeamGroup), 0);
        ASSERT_EQ(::chmod(qcz.c_str(), 0664), 0);
        for (const uid_t member : {65534u, 65533u, 65532u}) {
            // Each member's own local data folder (the temporary folder storage unpacks there).
            const std::string home = (tmp / ("home" + std::to_string(member))).string();
            fs::create_directories(home);
            ASSERT_EQ(::chown(home.c_str(), member, member), 0);
            EXPECT_EQ(test::AsTeamMember(member,
                                         [&] {
                                             ::setenv("XDG_DATA_HOME", home.c_str(), 1);
                                             return AddAs(qcz, tmpDir, "K" + std::to_string(member));
                                         }),
                      "")
                << "as " << member;
            struct stat st {};
            ASSERT_EQ(::stat(qcz.c_str(), &st), 0);
            EXPECT_EQ(st.st_gid, test::kTeamGroup) << "after " << member;
            EXPECT_EQ(st.st_mode & 07777, 0664u) << "after " << member;
        }
        tQuorCadZipFile f(0, qcz, false, nullptr);
        EXPECT_EQ(f.GetEntries("").size(), 4u);
    }
    ::umask(umaskBefore);
}

}  // namespace qczteam
}  // namespace quor
