#pragma once
// Making a new folder inside a folder held open, so that what is written into it is written into
// the folder made and nowhere else, whatever another program does to the names meanwhile.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quor::zip {

// A file or folder as the file system knows it while a run lasts.
struct FileId {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const FileId&) const = default;
};
struct FileIdHash {
    std::size_t operator()(const FileId& id) const { return std::hash<std::uint64_t>()(id.Inode * 31 + id.Device); }
};
FileId IdOf(const struct stat& st);

// The clock the file system stamps a new file with, read now (shifted by the tests' skew).
struct timespec FileClockNow();
// Test hook: shifts FileClockNow by seconds, as a share whose clock differs from this computer's.
void SetFileClockSkewForTests(long seconds);
// When the file open at fd was made; none where the file system does not keep it.
std::optional<struct timespec> BirthTime(int fd);

enum class NewFolderState {
    Made,       // Fd: the new folder, open
    Exists,     // the name was taken before the folder could be made
    Exchanged,  // made, but the name held another folder when opened (or a link, or no folder)
    Failed,     // Error: why the folder could not be made or opened
};
struct NewFolder {
    NewFolderState State = NewFolderState::Failed;
    int Fd = -1;  // the caller closes it
    FileId Id;
    int Error = 0;
};

// Makes name in the held folder parent and opens it without following a link (a readable handle,
// O_DIRECTORY|O_NOFOLLOW); the folder opened is the one made when it is a folder and empty. Its
// owner, times and birth time are not asked: a share may show another owner, another clock or none.
// Another program that exchanges a folder holding anything, a link or a file for the new one in
// between is found out, and its folder is never taken for ours.
NewFolder MakeNewFolderAt(int parent, const std::string& name, mode_t mode);

// Test hook: called by MakeNewFolderAt between making the folder and opening it, with the name.
// An empty hook is none.
void SetNewFolderHookForTests(std::function<void(const std::string& name)> hook);

}  // namespace quor::zip
