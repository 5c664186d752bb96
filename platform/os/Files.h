#pragma once
// Windows file notions on POSIX: handles opened with access, share mode and creation rule, share
// conflicts and byte-range locks between opens (also within one process, through open file
// description locks), attributes, packed DOS file times and file searches with wildcards.
// Every path goes through ResolvePath first. Failures set the per-thread last error (WinError.h).
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quor::os {

using FileHandle = int;
constexpr FileHandle INVALID_HANDLE_VALUE = -1;

// Access
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
// Share mode
constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t FILE_SHARE_WRITE = 2;
constexpr uint32_t FILE_SHARE_DELETE = 4;
// Creation
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;
// Seek origins
constexpr int FILE_BEGIN = 0;
constexpr int FILE_CURRENT = 1;
constexpr int FILE_END = 2;

// Attributes (GetFileAttributes) and search masks (FindFirst)
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTRIBUTE_VOLUME = 0x08;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr uint32_t faReadOnly = 0x01, faHidden = 0x02, faSysFile = 0x04, faVolumeID = 0x08,
                   faDirectory = 0x10, faArchive = 0x20, faSymLink = 0x400, faAnyFile = 0x1FF;

// What CreateFile answers for a path that is not a regular file (a named pipe, a device, a
// socket): refused at once, never opened.
constexpr uint32_t ERROR_NOT_REGULAR_FILE = 50;  // ERROR_NOT_SUPPORTED
// Every sharing: the opens of files that are replaced by rename, never rewritten in place.
constexpr uint32_t FILE_SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Handles. CreateFile fails with ERROR_SHARING_VIOLATION when the access or share mode conflicts
// with another open of the same file, in this process or another one that uses this layer.
// A file without write permission counts as read-only: opening it for writing, deleting it or
// replacing it fails with ERROR_ACCESS_DENIED, as on Windows (also for root).
FileHandle CreateFile(const std::string& path, uint32_t access, uint32_t shareMode, uint32_t creation);
bool CloseHandle(FileHandle h);
// Reads and writes fail with ERROR_LOCK_VIOLATION inside a range another open has locked.
bool ReadFile(FileHandle h, void* buffer, uint32_t count, uint32_t& read);
bool WriteFile(FileHandle h, const void* buffer, uint32_t count, uint32_t& written);
// Test hook: after `bytes` more bytes have been written through this layer (WriteFile, copies,
// atomic writes), every write fails with ERROR_DISK_FULL, as on a full disk. -1 switches it off.
void SetWriteBudgetForTests(int64_t bytes);
// write(2) under that test budget: a write beyond it is cut there and then fails with ENOSPC. For
// writers below this layer's handles (the zip pack's extraction).
ssize_t WriteSome(int fd, const void* buf, size_t count);
// Positioned reads and writes of a whole span, going on after EINTR and short transfers; the
// writes under the same budget. PReadAll answers the bytes read (fewer only at the end of the
// file), -1 on an error.
ssize_t PReadAll(int fd, void* data, size_t count, int64_t offset);
bool PWriteAll(int fd, const void* data, size_t count, int64_t offset);
bool SetFilePointerEx(FileHandle h, int64_t distance, int64_t* newPosition, int origin);
bool SetEndOfFile(FileHandle h);
bool GetFileSizeEx(FileHandle h, int64_t& size);
bool FlushFileBuffers(FileHandle h);
// Byte-range locks. The range is cut at 2^62 (the bytes above belong to the share-mode marks).
bool LockFileEx(FileHandle h, bool exclusive, bool failImmediately, uint64_t offset, uint64_t length);
bool UnlockFileEx(FileHandle h, uint64_t offset, uint64_t length);
// Marks of an owner's own between opens (also within one process): single bytes above the
// share-mode marks, locked shared or exclusive by this open, waiting until granted.
bool LockFileMark(FileHandle h, uint32_t mark, bool exclusive);
// The same without waiting: false with ERROR_LOCK_VIOLATION while another open holds it.
bool TryLockFileMark(FileHandle h, uint32_t mark, bool exclusive);
bool UnlockFileMark(FileHandle h, uint32_t mark);
// Sets the modification time of an open file.
bool SetFileTime(FileHandle h, time_t modified);

// Path operations
bool DeleteFile(const std::string& path);
// Moves a file or folder; without replaceExisting an existing target fails with
// ERROR_ALREADY_EXISTS. Files move across file systems by copy and delete.
bool MoveFile(const std::string& source, const std::string& dest, bool replaceExisting);
// Copies contents, modification time and the read-only attribute. The copy is written beside
// Dest and renamed over it (WriteFileAtomically): a failed copy leaves an existing Dest as it was.
bool CopyFile(const std::string& source, const std::string& dest, bool failIfExists);
bool CreateDirectory(const std::string& path);
bool RemoveDirectory(const std::string& path);
uint32_t GetFileAttributes(const std::string& path);
// Only the read-only attribute can be changed.
bool SetFileAttributes(const std::string& path, uint32_t attributes);
bool SetFileModified(const std::string& path, time_t modified);

// Packed DOS date and time (local time), the format of FileAge and the file search.
int32_t DateTimeToFileDate(time_t t);
time_t FileDateToDateTime(int32_t dosTime);
// Packed modification time of a file, -1 when it does not exist.
int32_t FileAge(const std::string& path);

// File search with "*" and "?" compared without regard to case; "*.*" matches every name.
// Results include "." and ".." for a folder pattern that matches them, as on Windows.
struct TSearchRec {
    int32_t Time = 0;        // packed DOS time
    int64_t Size = 0;
    uint32_t Attr = 0;
    std::string Name;
    time_t Modified = 0;
    // internal
    std::vector<TSearchRec> pending_;
};
// Returns 0, ERROR_FILE_NOT_FOUND (nothing matches) or ERROR_PATH_NOT_FOUND (no such folder).
// Entries with hidden, system or directory attributes are returned only when attrMask has them.
uint32_t FindFirst(const std::string& pattern, uint32_t attrMask, TSearchRec& rec);
// Returns 0 or ERROR_NO_MORE_FILES.
uint32_t FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace quor::os
