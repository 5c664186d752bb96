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
    std::function<int64_t(const std::string& path)> FreeSpace;        // bytes; 0 when unknown
    std::function<std::string(const std::string& path)> FileSystem;  // "FAT32", "NTFS", "ext4" …
    std::function<uint64_t(const std::string& path)> AllocationUnit;  // bytes; 0 when unknown
};
// Answers the previous queries; empty members restore the real ones.
TVolumeQueries SetVolumeQueries(TVolumeQueries queries);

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
    // Writes the restore program and copies it with the zip into aOutputPath. What a copy of a
    // killed backup left beside the two files (hidden temporaries no live copy holds locked) is
    // removed before the room is measured; the room needed counts each file in whole allocation
    // units of the output volume.
    TActionResult CopyTo(const std::string& aOutputPath);
    // Checks the zip in the output folder (the temporary one before CopyTo) against the directory.
    std::unique_ptr<TIntegrityCheckResult> DoIntegrityCheck();
    void OverrideIntegrityCheck(bool aValue) { fIntegrityCheckSuccesful = aValue; }
    TActionResult ClearCompressedFiles();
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
    bool fCompressionSuccessful = false;
    bool fIntegrityCheckSuccesful = false;
};

}  // namespace quor
