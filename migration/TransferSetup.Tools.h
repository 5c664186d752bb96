#pragma once
// The work behind the backup package, shared by both wizards: the file list of an installation
// and its exclusions, the zip step, the integrity check and the program name.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "migration/TransferSetup.Types.h"

namespace quor {

// Extensions that never go into a package (compared without regard to case).
extern const std::vector<std::string> ExcludedExtensions;

// Removes, from the last entry to the first, every entry with an excluded extension and every
// entry whose path contains <directory>/objekte or <directory>/tmp (without regard to case).
void RemoveExcludedFiles(const std::string& directory, std::vector<std::string>& list);

// Full paths of all files and then all subdirectories below directory, less the exclusions.
std::vector<std::string> ListInstallationFiles(const std::string& directory);

// Appends the entries of list1 that list2 lacks, then those of list2 that list1 lacks with
// " (Zip)" appended. Containment ignores case.
void CollectListDifferences(const std::vector<std::string>& list1, const std::vector<std::string>& list2,
                            std::vector<std::string>& output);

// The zip side of the integrity check: each entry name joined to directory, without a trailing
// separator.
std::vector<std::string> ZipEntriesAsPaths(const std::string& directory, const std::vector<std::string>& entryNames);

class TProgressBar;

// Zips the listed files of the installation with the container password on a pool task while
// the calling (user-interface) thread waits in 17 ms steps and keeps handling events.
bool ZipInstallation(const std::string& aZipPath, const std::string& aInstallationDirectory,
                     const std::vector<std::string>& aFilesToZip, std::string& error, TProgressBar* aProgressBar);

// Compares the installation (less the exclusions) with the zip's entries. Every file entry's data
// is read and checked (size and CRC after decryption); an entry that fails counts as missing
// from the zip. A missing zip gives an unsuccessful result without differences.
TIntegrityCheckResult CheckZipIntegrity(const std::string& directory, const std::string& zipPath);

// Stored names of the zip's entries whose data cannot be read back intact (all of them when the
// archive cannot be opened). Runs on every core.
std::vector<std::string> FindDamagedZipEntries(const std::string& zipPath, const std::string& password);

// Product name of the installation's edition from KONSTANT/PROGRAMM.DAT, or "" when the file is
// missing, unreadable, or its number is unknown.
std::string GetInstallationProgramName(const std::string& directory);

// File name of the running program without its folder.
std::string GetOwnExeFileName();

// The file-system name of the volume that holds path ("FAT32", "NTFS", "ext4" …), at most 32
// characters; "" when it cannot be read.
std::string GetVolumeFileSystem(const std::string& path);

bool IsDriveLetter(char c);

}  // namespace quor
