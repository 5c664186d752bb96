// The one maker of new files and folders: what a member makes in a team's folder takes the
// folder's group and group rights whatever the member's umask; elsewhere the umask stands.
#include "platform/os/NewFiles.h"
#include "platform/os/WinError.h"
#include "support/ExfatStick.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace quor::os {
namespace newfilestest {

using test::AsTeamMember;
using test::kTeamGroup;

constexpr uid_t kOwner = 65533, kMember = 65534, kOther = 65532;

std::string Looks(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    return std::to_string(st.st_gid) + "/" + mode;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno) + "; "; }

class NewFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fDir = test::MakeTeamFolder(fTemp.Path().string(), kOwner);
        ASSERT_NE(fDir, "");
    }
    test::TempDir fTemp{"newfiles"};
    std::string fDir;
};

// umask × set-group bit × group-writable × file or folder, made by a member with a private
// primary group (the folder's owner where the group may not write the folder). In a team's folder
// the item takes the team's group and the folder's group rights, and a third member writes it;
// in a folder that is no team's the umask and the maker's group stand.
TEST_F(NewFilesTest, WhatAMemberMakesTakesTheTeamsGroupAndRights) {
    struct TCase {
        mode_t folderMode, umask;
        bool folder;
        const char* looks;  // gid ("team" or "own") / mode
    };
    const TCase cases[] = {
        {0775, 022, false, "team/0664"},  {0775, 077, false, "team/0660"},  {0775, 022, true, "team/0775"},
        {0775, 077, true, "team/0770"},   {02775, 022, false, "team/0664"}, {02775, 077, false, "team/0660"},
        {02775, 022, true, "team/2775"},  {02775, 077, true, "team/2770"},  {02755, 022, false, "team/0644"},
        {02755, 077, false, "team/0640"}, {02755, 022, true, "team/2755"},  {02755, 077, true, "team/2750"},
        {0755, 022, false, "own/0644"},   {0755, 077, false, "own/0600"},   {0755, 022, true, "own/0755"},
        {0755, 077, true, "own/0700"},    {01777, 077, false, "own/0600"},  {01775, 077, true, "own/0700"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        char trace[64];
        std::snprintf(trace, sizeof trace, "folder %04o umask %03o %s", c.folderMode, c.umask, c.folder ? "folder" : "file");
        SCOPED_TRACE(trace);
        ASSERT_EQ(::chmod(fDir.c_str(), c.folderMode), 0);
        const bool groupWrites = (c.folderMode & S_IWGRP) != 0;
        const uid_t maker = groupWrites ? kMember : kOwner;
        const std::string name = "item" + std::to_string(n++);
        const std::string path = fDir + "/" + name;
        EXPECT_EQ(AsTeamMember(maker, [&]() -> std::string {
                      ::umask(c.umask);
                      if (c.folder) return MakeNewFolder(path) == 0 ? "" : Errno("folder");
                      // Half the files through a folder handle, as the restore makes them.
                      const int dir = n % 2 ? ::open(fDir.c_str(), O_PATH | O_DIRECTORY) : AT_FDCWD;
                      const int fd = dir == AT_FDCWD ? MakeNewFile(path, O_RDWR) : MakeNewFileAt(dir, name, O_RDWR);
                      if (dir >= 0) ::close(dir);
                      if (fd < 0) return Errno("file");
                      ::close(fd);
                      return "";
                  }),
                  "");
        const std::string team = std::to_string(kTeamGroup), own = std::to_string(maker);
        const std::string looks = c.looks;
        EXPECT_EQ(Looks(path), (looks.substr(0, 4) == "team" ? team : own) + looks.substr(looks.find('/')));
        if (looks.substr(0, 4) == "team" && groupWrites) {
            // A third member writes what the first made.
            EXPECT_EQ(AsTeamMember(kOther, [&]() -> std::string {
                          ::umask(077);
                          if (c.folder) {
                              const int fd = MakeNewFile(path + "/inner", O_WRONLY | O_EXCL);
                              if (fd < 0) return Errno("inner");
                              ::close(fd);
                              return Looks(path + "/inner") == team + "/0660" ? "" : "inner " + Looks(path + "/inner");
                          }
                          const int fd = MakeNewFile(path, O_WRONLY | O_APPEND);
                          if (fd < 0) return Errno("write");
                          const bool wrote = ::write(fd, "x", 1) == 1;
                          ::close(fd);
                          return wrote ? "" : Errno("write");
                      }),
                      "");
        }
    }
}

// An existing file is only opened (its group and mode stay, O_TRUNC still empties it); O_EXCL
// refuses it; a link at the name is never followed, a dangling one least of all.
TEST_F(NewFilesTest, AnExistingNameIsOpenedOrRefusedNeverFollowed) {
    const std::string file = fDir + "/f";
    ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    ASSERT_EQ(::write(::open(file.c_str(), O_WRONLY), "abc", 3), 3);
    int fd = MakeNewFile(file, O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(Looks(file), "0/0600");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    errno = 0;
    EXPECT_EQ(MakeNewFile(file, O_WRONLY | O_EXCL), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(MakeNewFolder(file), -1);
    EXPECT_EQ(errno, EEXIST);

    const std::string aim = fDir + "/aim", link = fDir + "/link";
    ASSERT_EQ(::symlink(aim.c_str(), link.c_str()), 0);
    for (const int flags : {O_WRONLY, O_WRONLY | O_EXCL}) {
        errno = 0;
        EXPECT_EQ(MakeNewFile(link, flags), -1);
        EXPECT_TRUE(errno == EEXIST || errno == ELOOP) << std::strerror(errno);
    }
    EXPECT_EQ(MakeNewFolder(link), -1);
    EXPECT_EQ(Looks(aim), "missing");
    // A link to an existing file is opened as open(2) would, unless O_NOFOLLOW refuses it.
    const std::string toFile = fDir + "/to-file";
    ASSERT_EQ(::symlink(file.c_str(), toFile.c_str()), 0);
    fd = MakeNewFile(toFile, O_WRONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(MakeNewFile(toFile, O_WRONLY | O_NOFOLLOW), -1);
    EXPECT_EQ(errno, ELOOP);
    // A missing folder on the way is reported, not made.
    EXPECT_EQ(MakeNewFile(fDir + "/no/f", O_WRONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Folders on the way are made as the maker makes one; temporary names are new each time.
TEST_F(NewFilesTest, FoldersOnTheWayAndTemporariesTakeTheTeamsRights) {
    ASSERT_EQ(::chmod(fDir.c_str(), 02775), 0);
    const std::string deep = fDir + "/a/b/c";
    EXPECT_EQ(AsTeamMember(kMember, [&]() -> std::string {
                  ::umask(077);
                  if (MakeFolders(deep) != 0 || MakeFolders(deep) != 0) return Errno("folders");
                  std::string a, b;
                  if (MakeNewTemporaryFolder(deep + "/t.", a) != 0 || MakeNewTemporaryFolder(deep + "/t.", b) != 0)
                      return Errno("temporary folder");
                  std::string f;
                  const int fd = MakeNewTemporaryFile(deep + "/f.", f);
                  if (fd < 0) return Errno("temporary file");
                  ::close(fd);
                  return a != b && a.size() == deep.size() + 9 ? Looks(f) : "names " + a + " " + b;
              }),
              std::to_string(kTeamGroup) + "/0660");
    for (const char* p : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(Looks(fDir + p), std::to_string(kTeamGroup) + "/2770") << p;
    EXPECT_EQ(MakeFolders(fDir + "/a/b/c/" + "x"), 0);
    const std::string file = fDir + "/plain";
    ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(MakeFolders(file + "/x"), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

// Where a folder on the way cannot be made, MakeFolders names it: a name the medium refuses is told
// as that name on that medium, another failure with the system's reason.
TEST_F(NewFilesTest, MakeFoldersNamesTheFolderItCouldNotMake) {
    const std::string file = fDir + "/plain";
    ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    std::string failed;
    EXPECT_EQ(MakeFolders(file + "/x/y", 0777, failed), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(failed, file + "/x");
    EXPECT_EQ(MakeNameErrorText(ENOTDIR, failed), SysErrorMessage(ErrorFromErrno(ENOTDIR)));
    EXPECT_EQ(MakeFolders(fDir + "/p/q", 0777, failed), 0);
    EXPECT_EQ(failed, "");
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    const std::string out = test::OnExfatStick(
        fTemp.Path(), "32K", 8,
        [&](const std::filesystem::path& mnt, const test::CacheDropper&) {
            std::string told;
            for (const std::string name : {"Pavilex: 2024", "Frage?", "Zeile\x01" "Ende", "a|b"}) {
                const std::string refused = (mnt / "ok" / name).string();
                std::string at;
                if (MakeFolders(refused + "/sub", 0777, at) == 0) told += name + " made; ";
                const int error = errno;
                const std::string text = MakeNameErrorText(error, at);
                if (at != refused || text.rfind("The name \"" + name + "\" cannot be used on the medium at " + mnt.string(), 0) != 0)
                    told += name + ": " + at + ": " + text + "; ";
                if (!std::filesystem::is_directory(mnt / "ok")) told += "ok not made; ";
            }
            return told;
        },
        false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

}  // namespace newfilestest
}  // namespace quor::os
