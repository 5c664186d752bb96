#pragma once
// One installation directory of the design application that the backup wizard packs: its
// validity, update flag, active users, the zip, the copy to the output folder and the check.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "migration/TransferSetup.Types.h"

namespace quor {

class TProgressBar;

inline constexpr const char* UpdateFlagFileName = "UPDATE.$$$";
inline constexpr const char* RestoreResourceName = "QuorvaneRestore";
inline constexpr const char* RestoreResourceType = "RT_RCDATA";
inline constexpr const char* FallbackRestoreExeName = "Quorvane Restore.exe";
inline constexpr int64_t Fat32FileSizeLimit = 4294967295LL;

// What the copy step asks of the output volume; tests replace it.
struct TVolumeQueries {
    std::function<int64_t(const std::string& path)> FreeSpace;        // bytes; negative when unknown
    std::function<std::string(const std::string& path)> FileSystem;  // "FAT32", "NTFS", "ext4" …
    std::function<uint64_t(const std::string& path)> AllocationUnit;  // bytes; 0 when unknown
};
// Answers the previous queries; empty members restore the real ones.
TVolumeQueries SetVolumeQueries(TVolumeQueries queries);

// Test hook: called before each step of a package copy: "copy" after every piece written, with the
// bytes of that file written so far, and "place" before a copied file takes its name. Answering
// false fails the step as an I/O error would (a stick pulled); the hook may also fill the volume.
using TCopyStepHook = std::function<bool(const std::string& step, const std::string& target, uint64_t bytes)>;
void SetCopyStepHookForTests(TCopyStepHook hook);
// Test hook: the name of this machine as the output lock records it (empty: the real one), and
// whether output folders count as shared with machines whose locks may not show here.
void SetOutputLockForTests(const std::string& machine, bool othersMayHideLocks);

class TOutputLock;

// A package file as CopyTo placed it.
struct TPlacedFile {
    int64_t size = 0;
    int64_t mtime = 0;  // seconds
};
// The most room a pack of the listed files takes in folder (the zip and the restore program beside
// it, in whole allocation units there).
uint64_t PackRoomNeeded(const std::vector<std::string>& list, const std::string& folder);

// Test hook: the machine name the update flag's record carries ("" for the real one).
void SetUpdateFlagMachineForTests(const std::string& name);

class TPavilexInstallation {
public:
    TPavilexInstallation();
    explicit TPavilexInstallation(const std::string& aDirectory);
    ~TPavilexInstallation();
    TPavilexInstallation(const TPavilexInstallation&) = delete;
    TPavilexInstallation& operator=(const TPavilexInstallation&) = delete;

    const std::string& Directory() const { return fDirectory; }
    const std::string& CompressionPath() const { return fCompressionPath; }
    const std::string& PackageDirectory() const { return fPackageDirectory; }
    bool CompressionSuccessful() const { return fCompressionSuccessful; }
    bool IntegrityCheckSuccessful() const { return fIntegrityCheckSuccesful; }
    const std::vector<std::string>& CopiedFiles() const { return fCopiedFiles; }

    // Makes the installation the program folder and points the network user registry into it.
    void Initialize();
    bool IsValidDirectory() const;
    // True while "UPDATE.$$$" stands in the installation, unless a backup that has ended (killed)
    // made it: its record beside the flag, which a live backup holds locked, tells.
    bool HasActiveUpdateLockFile() const;
    void DeleteUpdateLockFile() const;
    bool AreAnyUsersLoggedIn() const;
    bool CanBePacked() const;
    void ShowLoggedInUsers() const;

    // True when aFolder is the installation directory or lies inside it (by the disk).
    bool ContainsFolder(const std::string& aFolder) const;

    // Zips the installation into a new private package folder under aPath, held locked until
    // ClearCompressedFiles; package folders that killed runs left under aPath are removed first.
    // The update flag stands while it zips; a failed pack leaves no package folder, and a full
    // aPath is reported with the folder and the room the pack needs there.
    TActionResult Compress(const std::string& aPath, TProgressBar* aProgressBar);
    // Holds the package's names in aOutputPath for this backup until ReleaseOutput: one backup at
    // a time, of any program or workstation, copies or removes a package of one name there; a
    // second is refused, told why. CopyTo and ClearCopiedFiles hold it for their own span where
    // it is not held already.
    TActionResult ReserveOutput(const std::string& aOutputPath);
    void ReleaseOutput();
    // Writes the restore program and copies it with the zip into aOutputPath. What a copy of a
    // killed backup left beside the two files (hidden temporaries no live copy holds locked) is
    // removed before the room is measured; the room needed counts each file in whole allocation
    // units of the output volume. Both files are copied under hidden names of their own and take
    // their names only once whole, so that a failed copy leaves an earlier package of the same
    // names as it was; only where the room is there with the earlier package counted is that one
    // removed first, and a failed copy then names its cause and the room it needs.
    TActionResult CopyTo(const std::string& aOutputPath);
    // Checks the zip in the output folder (the temporary one before CopyTo) against the directory.
    std::unique_ptr<TIntegrityCheckResult> DoIntegrityCheck();
    void OverrideIntegrityCheck(bool aValue) { fIntegrityCheckSuccesful = aValue; }
    TActionResult ClearCompressedFiles();
    // Removes the package files CopyTo placed, each only while it is still the file placed there.
    TActionResult ClearCopiedFiles();

    // "<program name> Restore.exe", or the fallback name.
    std::string RestoreExeFileName() const;

private:
    std::string fDirectory;
    std::string fPackageDirectory;
    int fPackageLock = -1;  // held on the package folder while it is in use
    std::string fCompressionPath;
    std::vector<std::string> fCopiedFiles;
    std::string fCopiedZip;
    std::vector<TPlacedFile> fPlaced;  // what CopyTo placed under each name of fCopiedFiles
    std::unique_ptr<TOutputLock> fOutputLock;
    uint64_t fPlacedUnderLock = 0;  // the lock held when the package was placed
    bool fCompressionSuccessful = false;
    bool fIntegrityCheckSuccesful = false;
};

}  // namespace quor
