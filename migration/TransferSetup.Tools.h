#pragma once
// The work behind the backup package, shared by both wizards: the file list of an installation
// and its exclusions, the zip step, the integrity check and the program name.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "migration/TransferSetup.Types.h"
#include "platform/zip/ZipArchive.h"

namespace quor {

// Extensions that never go into a package (compared without regard to case).
extern const std::vector<std::string> ExcludedExtensions;

// True for what a package leaves out, given its path relative to the installation: a name with
// an excluded extension anywhere, and the folders "objekte" and "tmp" directly under the
// installation (any case) with everything below them. A file merely named like them
// ("Tmp.ini", "tmpl/…", "Objekte-Vorlagen/…") is packed.
bool IsExcludedFromPackage(const std::string& relative, bool isDirectory);

// Removes the excluded entries (full paths below directory) from list; the order of the rest stays.
void RemoveExcludedFiles(const std::string& directory, std::vector<std::string>& list);

// Pairs of paths of list (full paths below directory, as ListInstallationFiles gives them), made
// relative, that differ only in case. Such a tree cannot be restored on Windows without losing one
// of each pair.
std::vector<std::pair<std::string, std::string>> FindInstallationCaseClashes(const std::string& directory,
                                                                             const std::vector<std::string>& list);

// Paths of list (full paths below directory), made relative, that no restore can create as they
// are: the unpack refuses them (a ":" in a part) or would write them under another name.
std::vector<std::string> FindUnrestorableNames(const std::string& directory, const std::vector<std::string>& list);
// Text 134 and one line per name.
std::string UnrestorableNamesText(const std::vector<std::string>& names);

// The cause of a case refusal for users: the translated reason and one line per pair.
std::string CaseClashText(const std::vector<std::pair<std::string, std::string>>& clashes);

// Full paths of all files and then all subdirectories below directory, less the exclusions.
// Names are taken as they stand on the disk (a backslash stays in a name). What a link shows is listed:
// a folder behind a link with its content, a file behind a link as a file.
std::vector<std::string> ListInstallationFiles(const std::string& directory);

// What a backup finds below an installation: its entries (as ListInstallationFiles) and the links
// it cannot pack (relative names as on the disk): a folder link that leads back into the
// installation or to a folder above it (packing it would never end or pack the installation
// twice), and a link that leads nowhere.
struct TInstallationListing {
    std::vector<std::string> Entries;
    std::vector<std::string> LoopingLinks;
    std::vector<std::string> DanglingLinks;
};
TInstallationListing ListInstallation(const std::string& directory);
// The refusal for the links a listing cannot pack, one line per link; "" when there are none.
std::string RefusedLinksText(const TInstallationListing& listing);

// Appends the entries of list1 that list2 lacks, then those of list2 that list1 lacks with
// " (Zip)" appended. Containment ignores case.
void CollectListDifferences(const std::vector<std::string>& list1, const std::vector<std::string>& list2,
                            std::vector<std::string>& output);

class TProgressBar;

// Zips the listed files of the installation with the container password on a pool task while
// the calling (user-interface) thread waits in 17 ms steps and keeps handling events.
// systemError, where given, gets the system's error number of a failed write (ENOSPC for a full disk).
bool ZipInstallation(const std::string& aZipPath, const std::string& aInstallationDirectory,
                     const std::vector<std::string>& aFilesToZip, std::string& error, TProgressBar* aProgressBar,
                     int* systemError = nullptr);

// The most bytes a zip of the listed files and folders (full paths) can take, whatever they hold:
// every entry's headers and name, its data deflated or stored with the encryption header, and the
// end records.
std::uint64_t ZipRoomBound(const std::vector<std::string>& aFilesToZip);

// Compares the installation with the zip's entries, leaving the exclusions out on both sides;
// folders implied by entry paths count as present. With verifyData every file entry's data is read
// back (size and CRC after decryption) and an entry that fails counts as missing from the zip.
// A missing zip gives an unsuccessful result without differences; an unreadable one lists the whole
// installation.
TIntegrityCheckResult CheckZipIntegrity(const std::string& directory, const std::string& zipPath,
                                        bool verifyData = true);

// The same against an archive already open (its password set where data is verified); throws
// what reading it throws.
TIntegrityCheckResult CheckZipIntegrity(const std::string& directory, const zip::ZipArchive& archive,
                                        bool verifyData);

// The kind of medium that holds path as users know it: "exFAT", "FAT", "NTFS", a network share
// (in the wizard's language), or "" where it has no name users know (a local disk, a medium that
// cannot be told). Never the kernel's name ("fuseblk").
std::string MediumKindText(const std::string& path);
// A name the medium refuses, for users in the wizard's language: the reason, the path and the
// medium's kind where it is known.
std::string NameRefusedText(const std::string& path);
// Why an operation failed with errno error, for users in the wizard's language; with path, a
// create that failed because the medium refuses that name is told as NameRefusedText(path).
std::string CauseText(int error, const std::string& path = {});

// Product name of the installation's edition from KONSTANT/PROGRAMM.DAT, or "" when the file is
// missing, unreadable, or its number is unknown.
std::string GetInstallationProgramName(const std::string& directory);

// File name of the running program without its folder.
std::string GetOwnExeFileName();

// The file-system name of the volume that holds path ("FAT32", "NTFS", "ext4" …), at most 32
// characters; "" when it cannot be read.
std::string GetVolumeFileSystem(const std::string& path);

bool IsDriveLetter(char c);

// The unit in which a file system allocates files, for figures of the space a package takes there:
// its fundamental block size (frsize, else bsize) however large (exFAT sticks use 128 KiB and more),
// at least 512 bytes; on network file systems (fsType as statfs gives it), which report their
// transfer size there, at most 64 KiB.
std::uint64_t AllocationUnit(std::uint64_t frsize, std::uint64_t bsize, long fsType);
// The same for the file system of the open file or folder fd, or of path (its nearest existing
// folder); 0 when it cannot be asked.
std::uint64_t AllocationUnitOf(int fd);
std::uint64_t AllocationUnitOfPath(const std::string& path);
// size rounded up to whole units (unit 0: size).
std::uint64_t RoundUpToUnit(std::uint64_t size, std::uint64_t unit);

}  // namespace quor
