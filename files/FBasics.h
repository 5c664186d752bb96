#pragma once
// The file layer's toolbox: single-attempt file, directory and drive helpers, path joining and
// splitting, listings, copies with change detection, whole-file locks, stream comparison, size
// texts, running a console program; and the network-tolerant operations that retry through
// tNetDialogTriggeringTask, the rotating backup copies and the program-information reader.
//
// Paths use "/" (PathDelim); a "\" in a path is read as a separator too. Every existing path
// component is found without regard to case (platform/os/PathResolve.h). Drive letters become
// paths: a routine that the Windows form gives a drive letter takes any path on that drive.
#include "base/Exception.h"
#include "platform/os/Files.h"
#include "platform/os/Streams.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

inline constexpr char PathDelim = '/';

// ---- exceptions ----------------------------------------------------------------------------

struct TNetPathDescriptor {
    std::string Path;
    std::string Description;
};
TNetPathDescriptor MakeNetPathDescriptor(const std::string& Path, const std::string& Description);

class EFileTimeOutError : public Exception {
public:
    explicit EFileTimeOutError(const std::string& aMessage) : Exception(aMessage) {}
    EFileTimeOutError(const std::string& aMessage, std::vector<TNetPathDescriptor> aFailingPathes)
        : Exception(aMessage), fFailingPathes(std::move(aFailingPathes)) {}
    EFileTimeOutError(const std::string& aMessage, uint32_t aLastError) : Exception(aMessage), fLastError(aLastError) {}
    EFileTimeOutError(const std::string& aMessage, uint32_t aLastError, std::vector<TNetPathDescriptor> aFailingPathes)
        : Exception(aMessage), fLastError(aLastError), fFailingPathes(std::move(aFailingPathes)) {}

    uint32_t lastError() const { return fLastError; }
    void SetlastError(uint32_t v) { fLastError = v; }
    const std::vector<TNetPathDescriptor>& FailingPathes() const { return fFailingPathes; }

private:
    uint32_t fLastError = 0;
    std::vector<TNetPathDescriptor> fFailingPathes;
};

// The class library's input/output error, with its error code.
class EInOutError : public Exception {
public:
    EInOutError(const std::string& aMessage, int32_t aErrorCode = 0) : Exception(aMessage), ErrorCode(aErrorCode) {}
    int32_t ErrorCode;
};

class EFileAccessError : public EInOutError {
public:
    EFileAccessError(const std::string& aMessage, uint32_t aErrorCode)
        : EInOutError(aMessage, static_cast<int32_t>(aErrorCode)) {}
};

// ---- process-wide switches -----------------------------------------------------------------

// Backup copies and restored files are marked read-only after copying; off. Copies on worker
// threads read it, hence atomic.
extern std::atomic<bool> ReadOnlyBackupCopies;
// Called once by the file-creating routines on error 4 (too many open files) before they try
// again; empty.
extern std::function<void()> ReleaseFileHandlesHook;

// ---- network-tolerant operations (retry until the time-out) ---------------------------------

void EraseFileNet(const std::string& FileName);
// Time as packed DOS time; the 32-bit size is clamped to 2147483647.
void GetFileTimeSizeNet(const std::string& FileName, int32_t& FileTime, int32_t& Size, bool FatalBreak);
void GetFileTimeSize64Net(const std::string& FileName, int32_t& FileTime, int64_t& Size64, bool FatalBreak);
void RenameFileNet(const std::string& Source, const std::string& Dest, bool ReplaceExisting);
// A missing file or folder ends at once with INVALID_HANDLE_VALUE and LastError 2 or 3.
os::FileHandle GetReadonlyHandleNet(const std::string& Path, uint32_t& LastError);
void CopyFileNet(const std::string& Source, const std::string& Dest);

// Whole files that are replaced by rename and never rewritten in place (settings, the autosave
// file, XML master files). The reader opens sharing everything and the writer replaces sharing
// everything, so neither keeps the other waiting; a sharing conflict with another kind of open
// and a network error are tried again until the time-out, while a missing file, "permission
// denied", a disk full and what is not a regular file are answered at once. False with Error
// (the last code) when the file could not be read or replaced; no exception.
bool ReadWholeFileNet(const std::string& FileName, std::string& Bytes, uint32_t& Error);
bool ReplaceFileNet(const std::string& FileName, const std::string& Bytes, uint32_t& Error);
// The same with a writer that fills the new file (see os::WriteFileAtomically).
bool ReplaceFileNet(const std::string& FileName, const std::function<bool(os::FileHandle)>& Write, uint32_t& Error);
// The same with the steps around the rename (os::TAtomicWriteOptions::BeforeRename, AfterRename).
bool ReplaceFileNet(const std::string& FileName, const std::function<bool(os::FileHandle)>& Write,
                    const std::function<bool(const std::string& temp)>& BeforeRename,
                    const std::function<void(bool renamed)>& AfterRename, uint32_t& Error);

// Copies unless Dest exists with the same time and size (64-bit sizes compared).
void CopyFileNetIfChanged(const std::string& Source, const std::string& Dest);
bool ReadFileToBuffer(const std::string& FileName, int32_t Count, void* Buffer, bool ShowError);
bool ReadFileIfSizeMatches(const std::string& FileName, int32_t Size, void* Buffer, bool ShowError);
// A program information file of exactly 967 bytes: the program at offset 36, the parameters at
// offset 165 (zero-terminated single-byte texts of the Windows code page).
bool ReadPifFile(const std::string& FileName, std::string& ProgramFile, std::string& Parameters);
// Turns the generations ".bak", ".bk1", ".bk2" of a file whose whole new content is ready to
// replace it (TurnBackupGenerations), retried as the network-tolerant operations are;
// EFileTimeOutError when they could not be turned (then nothing moved). Saves keep generations through WriteWholeSharedFile / ChangeSharedFile, which call this
// only once the new file is whole.
void RotateBackupFiles(const std::string& FileName);
bool RestoreFromBackupFile(const std::string& BackupName, const std::string& FileName);
bool RestoreFromBackupFiles(const std::string& FileName);

// ---- existence, time and size --------------------------------------------------------------

bool FilePresent(const std::string& FileName);
bool FindFileNoDir(const std::string& Path);
bool DirPresent(const std::string& Path);
bool DirPresentCode(const std::string& Path, uint32_t& Error);
bool DirExistsAttr(const std::string& Path);
bool GetFileTimeSizePlain(const std::string& FileName, int32_t& Time, int32_t& Size, bool ShowError);
bool GetFileTimeSizePlainCode(const std::string& FileName, int32_t& Time, int32_t& Size, uint32_t& Error,
                              bool ShowError);
bool GetFileTimeSize64Plain(const std::string& FileName, int32_t& Time, int64_t& Size64, uint32_t& Error,
                            bool ShowError);
bool GetFileSizePlain(const std::string& FileName, int32_t& Size, bool ShowError);
bool GetFileSize64Plain(const std::string& FileName, int64_t& Size64, bool ShowError);
bool GetHandleFileSize64(os::FileHandle Handle, int64_t& Size64);
int32_t GetHandleFileSize(os::FileHandle Handle);
int32_t FileReadFully(os::FileHandle Handle, void* Buffer, int32_t Count);
int32_t FileWriteFully(os::FileHandle Handle, const void* Buffer, int32_t Count);
// Writes all of Bytes at the handle's position (in pieces of at most 1 GiB); false with the last
// error set.
bool FileWriteAll(os::FileHandle Handle, std::string_view Bytes);
bool GetFileAgePlain(const std::string& FileName, int32_t& Age);
bool SetHandleFileDate(os::FileHandle Handle, int32_t Age);
bool SetHandleFileDateNow(os::FileHandle Handle);
bool IsFileReadOnly(const std::string& FileName);
void SetFileReadOnly(const std::string& FileName, bool ReadOnly);
// False only when both lookups succeed with equal times and sizes (64-bit sizes compared).
bool FilesDiffer(const std::string& File1, const std::string& File2);
bool StreamsEqual(os::TStream* Stream1, os::TStream* Stream2);

// ---- deletion, renaming, creation ----------------------------------------------------------

// Side files of a file (another mechanism's, beside it) follow it when it is deleted or renamed
// here: each registered follower is called with the resolved names after the change, Dest empty
// for a deletion.
using TSideFileFollower = std::function<void(const std::string& Source, const std::string& Dest)>;
void RegisterSideFileFollower(TSideFileFollower Follower);

bool EraseFilePlain(const std::string& FileName);
bool EraseFilePlainCode(const std::string& FileName, int32_t& IOResult);
bool RenameFilePlainCode(const std::string& Source, const std::string& Dest, uint32_t& Error, bool ReplaceExisting);
bool RenameFilePlain(const std::string& Source, const std::string& Dest, bool ReplaceExisting);
bool CreateEmptyFile(const std::string& FileName);
// Creates or truncates FileName and leaves it open in F; returns the input/output result.
int32_t RewriteTypedFile(const std::string& FileName, os::FileHandle& F, int32_t RecordSize);
int32_t RewriteTextFile(const std::string& FileName, os::FileHandle& F);
// Opens FileName for appending (positioned at its end); returns the input/output result.
int32_t AppendTextFile(const std::string& FileName, os::FileHandle& F);
void AppendLineToFile(const std::string& FileName, const std::string& Line);
// Deletes a folder tree with the folder. Refuses (EArgumentException) an empty path, a file-system
// root, any folder less than two levels below the root, and the home folder and every folder
// above it, compared after resolving case, links and ".."; symbolic links are removed, never
// followed (a link given as Path is removed itself).
void KillWholeDirSub(const std::string& Path, std::string& ErrorText);
// Empties a folder and keeps it; the same refusals. A link given as Path is not followed: nothing
// is deleted and ErrorText names it.
void KillDirContents(const std::string& Path, std::string& ErrorText);
bool CreateDirPlain(const std::string& Path);
bool ForceDirPath(const std::string& Path);

// ---- paths ---------------------------------------------------------------------------------

std::string JoinPath(const std::string& Dir, const std::string& Name);
std::string AddBackslash(const std::string& Path);
std::string RemoveBackslash(const std::string& Path);
std::string ExtractDirPart(const std::string& Path);
std::string ExtractNamePart(const std::string& Path);
std::string GetParentPath(const std::string& Path);
std::string GetLastPathPart(const std::string& Path);
bool IsPathPrefix(const std::string& Prefix, const std::string& Path);
std::string ReadEnvironmentVariable(const std::string& Name);
std::string NowStampText();

// ---- copies --------------------------------------------------------------------------------

// Copies over Dest; true when Error is 0.
bool CopyFilePlain(const std::string& Source, const std::string& Dest, uint32_t& Error, std::string& ErrorText);
bool CopyFileChecked(const std::string& Source, const std::string& Dest, bool ShowError, bool SkipIfSame);
void CopyFileIfChanged(const std::string& Source, const std::string& Dest, uint32_t& Error, std::string& ErrorText);

// ---- drives, folders and listings ----------------------------------------------------------

// Drive class of the drive that holds Path: 0 none, 1 CD-ROM, 2 remote, 3 removable A/B,
// 4 fixed, 5 other removable, 6 RAM disk. Cached per drive until ResetDriveClassCache.
uint8_t GetDriveClass(const std::string& Path);
inline uint8_t GetDriveClassAnsi(const std::string& Path) { return GetDriveClass(Path); }
// Also forgets the drive list, so that a list replaced with os::SetDriveListProvider is used.
void ResetDriveClassCache();
// Free bytes of the drive that holds Path; 0 on error.
int64_t GetDiskFree64(const std::string& Path);
// Size of the drive that holds Path, clamped to 2147483647; 0 on error.
int32_t GetDiskSize32(const std::string& Path);
// ExtensionList: ";"-separated extensions with their dots (".xml;.dat"), compared without case.
std::vector<std::string> GetFileList(const std::string& Dir, const std::string& ExtensionList,
                                     const std::string& Mask, bool FullPath, bool Recursive);
void GetSubDirList(std::vector<std::string>& List, const std::string& Dir, bool Recursive, bool FullPath);
int64_t GetDirSize(const std::string& Dir, const std::string& Mask,
                   const std::function<bool(const std::string&)>& Filter = nullptr);
std::string FormatFileSizeText(int64_t Size);
// The same notation with the decimals rounded up: a room figure never reads lower than Size.
std::string FormatFileSizeTextUp(int64_t Size);
uint32_t LockWholeFile(os::FileHandle Handle, bool Skip);
uint32_t UnlockWholeFile(os::FileHandle Handle, bool Skip);
bool AlwaysTrue();

// ---- programs ------------------------------------------------------------------------------

// Reads the image type of a Windows executable (0 PE, 1 DOS, 2 NE Windows, 5 NE other, 6 LE,
// 7 PE library, 8 NE OS/2) and, for PE, its subsystem. Raises EInOutError.
void GetExeImageType(const std::string& FileName, uint8_t& ImageType, uint16_t& Subsystem);

using TRunProcessLineEvent = std::function<void(int ProcessId, const std::string& Line)>;
// Runs a program with an argument vector (never through a shell) and captures standard output
// and standard error as lines. Returns the exit code, 1 when the program cannot be started,
// STILL_ACTIVE (259) when it has not ended 5 s after closing its output. Raises EInOutError for a
// file that is not a runnable program.
uint32_t RunProcessCaptured(const std::string& FileName, const std::vector<std::string>& Arguments,
                            std::vector<std::string>* Output, const TRunProcessLineEvent& OnLine,
                            int& ProcessId);

// Start-up of the unit: fills the drive-class cache with "not asked".
void InitializeFBasics();

}  // namespace quor
