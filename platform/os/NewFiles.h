#pragma once
// The one maker of new files and folders. Whatever the system makes new (a record, a side file, a
// variant file, a log, settings, an export, a folder) is made here, so that one made in a folder
// a team shares through a group takes the team's group and group rights instead of the maker's
// umask and private group, and every other member can write or clear it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace quor::os {

// Opens `path` as open(2) does with `flags` (O_CREAT is added; pass O_EXCL when the name must be
// new). A file is never made through a link at the last component (a link leading nowhere gives
// EEXIST); an existing file is only opened, as `flags` say (add O_NOFOLLOW to refuse a link to
// one), its group and mode left as they are. Where the file is made new and
// its folder is a team's folder (writable by its group or with the set-group bit, and not
// sticky), it takes the folder's group (where the writer belongs to it) and the folder's group
// read and write bits (execute only where the file's owner has it), whatever the umask and the
// writer's own group; elsewhere `mode` less the umask stands. Answers the handle, or -1 with errno.
int MakeNewFile(const std::string& path, int flags, mode_t mode = 0666);
int MakeNewFileAt(int dirFd, const std::string& name, int flags, mode_t mode = 0666);

// Makes the folder `path` (-1 with EEXIST where the name is taken). In a team's folder it takes
// the folder's group, its group rights and its set-group bit. 0, or -1 with errno.
int MakeNewFolder(const std::string& path, mode_t mode = 0777);
int MakeNewFolderAt(int dirFd, const std::string& name, mode_t mode = 0777);

// Makes every missing folder on the way to `path` (and `path` itself) through MakeNewFolder. 0 when
// `path` is a folder afterwards (made here or by someone else), else -1 with errno.
int MakeFolders(const std::string& path, mode_t mode = 0777);
// As above; where it fails, `failed` is the folder on the way that could not be made, so that a
// name the medium refuses can be told as that name (ErrorFromCreateErrno, PathErrorText).
int MakeFolders(const std::string& path, mode_t mode, std::string& failed);
// Why making the name `path` failed with errno err, for a user: a name the medium refuses names
// that name and the medium; else the system's message.
std::string MakeNameErrorText(int err, const std::string& path);

// Makes a new folder `prefix` + six random letters or digits (as mkdtemp(3): 0700), filling
// `made` with its path. 0, or -1 with errno.
int MakeNewTemporaryFolder(const std::string& prefix, std::string& made);
// A new file `prefix` + six random letters or digits, made exclusively (0600 as mkstemp(3)),
// `made` filled with its path. The handle, or -1 with errno.
int MakeNewTemporaryFile(const std::string& prefix, std::string& made, int flags = O_RDWR);

// Whether the folder open at fd (O_PATH will do) holds nothing but "." and "..".
bool FolderIsEmpty(int fd);

// Gives the file or folder just made at fd the rights of a team's folder `folderFd` (see above);
// nothing where that is no team's folder. For makers that cannot use the calls above (a library
// that makes a file itself).
void GiveNewItemTeamRights(int fd, int folderFd);

// The mode with execute added wherever read stands (0644 -> 0755, 0600 -> 0700): a program made
// executable keeps to the umask or the team's rights it was made with.
constexpr mode_t ExecutableWhereReadable(mode_t mode) { return (mode & 07777) | ((mode & 0444) >> 2); }

}  // namespace quor::os
