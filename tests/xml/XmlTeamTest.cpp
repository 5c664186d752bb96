// XML master files and settings in a folder a team shares through a group (no set-group bit, each
// member with a private primary group): after a colleague's save the owner and a third member save
// them too, the backup copies included.
#include "xml/FileSettingsResourceProvider.h"
#include "xml/quorxmlneu.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/FBasics.h"
#include "platform/os/Streams.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

namespace quor {
namespace xmlteam {

namespace fs = std::filesystem;

TEST(XmlTeam, EveryMemberSavesWhatAColleagueSaved) {
    test::TempDir tmp{"xmlteam"};
    const std::string folder = test::MakeTeamFolder(tmp.Path().string());
    ASSERT_NE(folder, "");
    const std::string master = folder + "/YQGLB.XML", settings = folder + "/SETTINGS.XML";
    for (const std::string& f : {master, settings}) {
        std::ofstream(f) << "<?xml version=\"1.0\"?><R/>";
        ASSERT_EQ(::chown(f.c_str(), 65533, test::kTeamGroup), 0);
        ASSERT_EQ(::chmod(f.c_str(), 0664), 0);
    }
    const mode_t umaskBefore = ::umask(022);
    for (const uid_t member : {65534u, 65533u, 65532u, 65534u}) {
        const std::string out = test::AsTeamMember(member, [&]() -> std::string {
            try {
                auto x = TQuorXMLNeu::CreateNew(master, "R", "UTF-8", true);
                x->DocumentNode()->AddChild("by")->SetIntAttribute("uid", static_cast<int>(member));
                x->SetSaveToFileWithTmpAndBackup(true);  // the backup copies rotate as well
                x->SaveToFile("", false, false);
                const std::string text = "<S uid=\"" + std::to_string(member) + "\"/>";
                os::TMemoryStream m;
                m.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
                m.SetPosition(0);
                TFileSettingsResourceProvider().WriteStreamToFile(settings, m);
                return "";
            } catch (const std::exception& e) {
                return e.what();
            }
        });
        EXPECT_EQ(out, "") << "as " << member;
    }
    ::umask(umaskBefore);
    for (const auto& f : fs::directory_iterator(folder)) {
        struct stat st {};
        ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, test::kTeamGroup) << f.path();
        EXPECT_EQ(st.st_mode & 0777, 0664u) << f.path();
    }
    EXPECT_TRUE(fs::exists(master + ".bk2"));
}

}  // namespace xmlteam
}  // namespace quor
