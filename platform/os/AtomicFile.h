#pragma once
// Durable replacement of whole files: the new content goes into a temporary file beside the
// target, is flushed to disk and renamed over the target, so that a crash, a full disk or a
// failing writer leaves either the old file or the new one, never a cut one.
#include "platform/os/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::os {

struct TAtomicWriteOptions {
    // Share mode the target is opened with while it is replaced; an open of another party that
    // conflicts with it fails the write with ERROR_SHARING_VIOLATION, as an in-place rewrite would.
    uint32_t ShareMode = 0;
    // An existing target fails the write with ERROR_FILE_EXISTS; of two writers making one new
    // file at once exactly one succeeds, on every file system (PlaceWithoutReplacing).
    bool FailIfExists = false;
    // The existing target is opened first with ShareMode, as an in-place rewrite would (a target
    // this user may not write is refused). False where the caller holds the target itself.
    bool GuardTarget = true;
    // Where the target does not exist yet, its temporary file is made as a side file of this one
    // (a copy's source), so that one a killed writer leaves is every team member's to remove.
    const struct stat* NewFileLike = nullptr;
    // Called once the temporary file is whole and flushed, right before it takes the target's
    // name; answering false (the last error set) abandons the write. Then AfterRename tells
    // whether the name was taken, before the temporary of a failed rename is removed.
    std::function<bool(const std::string& temp)> BeforeRename;
    std::function<void(bool renamed)> AfterRename;
};

// Gives a new file that takes the place of `old` the old file's group and mode, so that a folder a
// team shares through a group stays writable for the team: the owner as well where the writer may
// give it (root); a writer who is not the owner keeps the group (fchown(-1, gid), which a member of
// the group may do). The mode is set last, as a change of owner clears set-id bits. Every path
// that replaces a file by renaming a new one over it calls this on the new file.
void KeepGroupAndMode(int fd, const struct stat& old);
// The same with the group and mode of the file at `oldPath` now; false when it cannot be read.
bool KeepGroupAndModeOf(int fd, const std::string& oldPath);
// A file made new among the files of a shared folder: takes `gid` (where the writer belongs to the
// group) and `mode`, whatever the umask and the writer's own group.
void SetGroupAndMode(int fd, gid_t gid, mode_t mode);
bool SetGroupAndModeOf(const std::string& path, gid_t gid, mode_t mode);

// A file made new elsewhere and moved into `folder` takes the rights the one maker gives a new
// file there (GiveNewItemTeamRights): a team's folder's group and group rights, whatever the
// maker's umask and own group. Nothing changes in any other folder.
void GiveFolderTeamRights(int fd, const std::string& folder);

// Gives the finished file or folder `from` the name `to` unless that exists (-1 with EEXIST): a
// no-replace rename, else a second name; where the file system has neither (FAT and exFAT through
// FUSE), the name is taken first by an exclusive create and `from` renamed over that stand-in, so
// that of two programs placing one name at once exactly one succeeds. 0, or -1 with errno.
// Before the stand-in is made, a record beside the name (".<name>.placing", made exclusively and
// held while the placement runs) names the finished file; a stand-in whose run is gone is so told
// from a real file (FinishPlacing).
int PlaceWithoutReplacing(const std::string& from, const std::string& to);
// Settles a placement of `path` that a run ended half way (killed between its stand-in and its
// rename): the finished file takes the name, or, where it is gone, the empty stand-in goes; a
// placement under way in another program is waited for. A user's file under the name is never
// touched. Every reader of a placed file calls this before it tests or opens the file (CreateFile,
// MoveFile, FinishFileSwitch and the master-file conversions do); when nothing stands it costs a
// look-up of the record's name. False, with the last error, when it could not be settled now.
bool FinishPlacing(const std::string& path);
// The same for a path already resolved (ResolvePath).
bool FinishPlacingResolved(const std::string& resolvedPath);

// Every file a mechanism puts beside a user's file (a record, a counter, a temporary name, a lock,
// a journal, a backup) is made here: exclusively, never through a link, with `flags` (O_RDWR and
// the like) added, and with the group (where the writer belongs to it) and the mode of the file it
// guards, whatever the umask and the writer's own group, so that every user who may write the
// guarded file may use it. Its mode is the guarded file's read and write bits, and always the
// maker's own. Without a guarded file it is made as a new file (0666 less the umask). Answers the
// handle, or -1 with errno (EEXIST where the name is taken).
int CreateSideFile(const std::string& path, const struct stat* guarded, int flags = O_RDWR);
int CreateSideFileAt(int dirFd, const std::string& name, const struct stat* guarded, int flags = O_RDWR);
// The mode a side file of `guarded` takes.
inline mode_t SideFileMode(const struct stat& guarded) { return (guarded.st_mode & 0666) | S_IRUSR | S_IWUSR; }
// Gives an open side file the group and mode of `guarded` (what CreateSideFile does after the create).
void GiveSideFileRights(int fd, const struct stat& guarded);

// The name of a hidden side file beside the file `fileName` (a path or a name; its last part
// counts): "." + the name + `suffix`, a name longer than 200 bytes cut on a UTF-8 character to at
// most 200. The same for every program, so a name form one program leaves is found by another;
// with a suffix of up to 54 ASCII bytes it fits every medium (255 bytes on ext4, 255 UTF-16 units
// on exFAT and FAT). Every hidden name made from a user's file name starts this way.
std::string HiddenSideName(const std::string& fileName, std::string_view suffix);
// The same with the whole name where "." + name + `suffix` fits 255 bytes, else the name cut on a
// character so that it fits: for a fixed suffix after a name whose end tells files apart (a
// journal's name), so that two such files do not share one hidden name.
std::string WholeHiddenSideName(const std::string& fileName, std::string_view suffix);

// Calls `write` with a handle on a new temporary file beside `path` (the path is resolved as
// every other path; a link is replaced at the file it points to). `write` returns false with the
// last error set when it fails. The temporary file takes the old file's group and mode (KeepGroupAndMode); a new
// file takes those of NewFileLike, else those of a team's folder (GiveFolderTeamRights). It is flushed
// and renamed over `path`. On failure the old file is left as it was, the temporary file is
// removed and false is returned with the last error telling why. A read-only target or a folder
// fails with ERROR_ACCESS_DENIED, a missing folder with ERROR_PATH_NOT_FOUND. The temporary file
// ".<name>.<random>.tmp" is locked while it is written; such files of `path` that a killed writer
// left behind (unlocked, and older than ten minutes by the file system's clock) are removed.
bool WriteFileAtomically(const std::string& path, const std::function<bool(FileHandle)>& write,
                         const TAtomicWriteOptions& options = {});
bool WriteFileAtomically(const std::string& path, std::string_view bytes, const TAtomicWriteOptions& options = {});

// Removes the temporary files ".<name>.<random>.tmp" beside the resolved file that killed writers
// left (every one that no live writer holds locked), whatever their age. For a writer that holds
// the file's writer lock, so that their number stays bounded.
void RemoveLeftoverTemporaries(const std::string& resolvedTarget);

// A new hidden temporary file beside the resolved target, of the form WriteFileAtomically writes
// (so that RemoveLeftoverTemporaries removes it once its writer is gone), made as a side file of
// `guarded` (none: as a new file) and locked for as long as the handle stays open. For a writer
// that fills it and gives it the target's name itself. -1 with errno when it cannot be made.
int CreateTemporaryBeside(const std::string& resolvedTarget, std::string& tempName, const struct stat* guarded);

// One file of a set that changes together: a finished new file and the name it is to take.
struct TFileReplacement {
    std::string NewFile;
    std::string Target;
};

// Moves every NewFile over its Target, in order, as one change: either every Target holds its new
// file, or (on failure) every Target holds its old file again and a Target that did not exist is
// gone. A Target that is a symbolic link has the file it points to switched; the link stays. The
// new files take the old files' group and mode (KeepGroupAndMode) and are flushed first. Before the first rename a
// record of the switch is written beside each Target (hidden ".<name>.change"); it is removed
// after the last step, and while it stands, FinishFileSwitch finishes or undoes the switch, so a
// switch cut off by a failure or by the program's end is settled before the files are next read
// or switched. Each old file is kept under a hidden name beside it (a second name where the file
// system has hard links, else moved aside) until the last rename has succeeded. A Target is
// refused as MoveFile refuses it (read-only: ERROR_ACCESS_DENIED, a folder likewise, held open
// without delete sharing: ERROR_SHARING_VIOLATION). On failure false is returned with the last
// error and `failedTarget` telling which step failed and why, every old file is back and the new
// files are removed; where putting an old file back fails too, the record stays and the next
// FinishFileSwitch or switch of one of the files puts the old files back.
bool ReplaceFilesTogether(const std::vector<TFileReplacement>& files, std::string* failedTarget = nullptr);

// Settles a switch of the set `path` belongs to that was cut off (see ReplaceFilesTogether): it is
// finished when every new file is there and complete, else every old file is put back. A switch
// still under way in another process or thread is waited for. Readers of files that change
// together call this before they test or open one of them; when nothing is pending it costs a
// look-up of the record's name. False, with the last error, when the set could not be settled (it
// may then be half switched, and the record stays for the next try).
bool FinishFileSwitch(const std::string& path);

// The record of a change in progress beside a file (its name resolved): a switch of its set, or
// another multi-step change whose record starts with an 8-byte kind "QCHG...." and whose owner
// settles it. One look-up of this name tells whether anything is pending for the file.
std::string ChangeRecordName(const std::string& resolvedTarget);

// The kind of a sort's record (known to every program, settled where the sort registers).
inline constexpr char kSortChangeKind[] = "QCHGSRT1";
// Settles the record of its kind beside the resolved file (a change that ended half way is
// finished or undone); false with the last error when it cannot be settled now.
using TChangeSettler = std::function<bool(const std::string& resolvedFile)>;
// Lets switches and FinishFileSwitch settle records of this kind: a switch first settles any
// pending change beside a file of its set, and is refused (ERROR_BUSY naming the record) when a
// change of a known kind stands that cannot be settled. A record of the "QCHG" form whose kind is
// cut short or known to nobody is set aside.
void RegisterChangeKind(std::string_view kind, TChangeSettler settle);
// Writes a change record for the file open as guardedFd: `write` fills a new hidden temporary
// file beside `recordName` (made exclusively, never through a link, with the guarded file's mode
// and group, so that every user who may write that file may settle the record), which is flushed
// and given the record's name unless that exists (ERROR_FILE_EXISTS), and the folder flushed.
// Where the file system can give no name without replacing (no no-replace rename, no hard links:
// FAT and exFAT through FUSE), the record is made under its name exclusively and `write` fills it
// there (it may so be called a second time, on the new handle); it is held by flock and by an OFD
// write lock until it is written whole, and a record kind tells a cut one by its checksum.
// False with the last error set when it fails; nothing stands under the name then.
// Without flush nothing is forced to the disk: the record then guards against an ended process,
// not against a power cut (for changes too frequent to wait for the disk).
bool WriteChangeRecord(const std::string& recordName, int guardedFd, const std::function<bool(int fd)>& write,
                       bool flush = true);
// Sets a record aside that is not to be applied (empty, damaged, of another file): renamed to a
// hidden ".<record>.<random>.aside" beside it and kept. False with the last error when it fails,
// ERROR_BUSY while its writer still holds it (a record made in place, not yet whole).
bool SetChangeRecordAside(const std::string& recordName);

// Test hooks. Without hard links the old files are kept by moving them aside (the way for file
// systems without hard links, which link(2) answers with an error).
void SetKeepOldFilesByLinkForTests(bool value);
// Gives no file a name by a no-replace rename or a hard link, as FAT and exFAT through FUSE
// (EINVAL, then EPERM): records are made in place.
void SetNoPlacingRenameForTests(bool value);
// Called before each step of a switch or of its settling with the step's name and its file's
// index; answering false fails that step as an I/O error would. An empty hook is none.
using TFileSwitchStepHook = std::function<bool(std::string_view step, size_t index)>;
void SetFileSwitchStepHookForTests(TFileSwitchStepHook hook);

}  // namespace quor::os
