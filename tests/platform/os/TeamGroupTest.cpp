// Files a team shares through a group (no set-group bit on the folder, each member with a private
// primary group): every way the platform replaces a file keeps the file's group and mode, so that
// after a colleague's change the owner and every other member still write it.
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/IniFile.h"
#include "platform/os/Streams.h"
#include "platform/zip/ZipArchive.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace teamgroup
}  // namespace quor::os
