#pragma once
// The small functions that only the restore program carries: where the package zip is, the
// titles, the program name read out of the zip, safe file names, folder tests, unzipping and the
// integrity check of an unpacked installation.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "migration/TransferSetup.Types.h"
#include "platform/zip/ZipArchive.h"

namespace quor {

class TProgressBar;

inline constexpr const char* RestoreVersion = "1.19";

// The installation's program name; "Quorvane" until read from the package.
std::string ProgramName();
void SetProgramName(const std::string& aName);

// The running program's path with its extension replaced by ".zip" (added when it has none).
std::string GetPackageZipFileName();
std::string PackageZipFileNameFor(const std::string& exePath);
std::string GetRestoreTitle();
std::string GetRestoreVersionTitle();

// The package zip is a file of this computer: its path is taken as spelled, a "\" in a folder name
// included (only the package's own entry names use "\" as a separator).
bool PackagePresent(const std::string& zipFile);
// Whether the package begins with the zip signature 50 4B 03 04.
bool PackageIsZip(const std::string& zipFile);

class TQuorAbbreviaUnZip;

// The package of one run, opened once: every step reads these bytes through the one handle, never
// the name again, so that a later package landing under the name meanwhile is never mixed in.
// Reads that fail are remembered with their errno, so that a package that could no longer be read
// is told as such (UnreadableText) and not as a damaged or different one.
class TPackageFile {
public:
    explicit TPackageFile(const std::string& path);
    ~TPackageFile();
    TPackageFile(const TPackageFile&) = delete;
    TPackageFile& operator=(const TPackageFile&) = delete;

    const std::string& Path() const { return path_; }
    // A plain file was opened (a missing name, a folder: false; ReadError tells other causes).
    bool Present() const { return fd_ >= 0; }
    // It begins with the zip signature 50 4B 03 04 (false too when it cannot be read).
    bool IsZip();
    // The errno of the open (other than a missing file) or of the first failed read; 0: none.
    int ReadError() const;
    // Text 116, the package's path and the system's reason.
    std::string UnreadableText() const;
    // The archive, read once with the container password; throws EZipError when it cannot be read.
    TQuorAbbreviaUnZip& Archive();

private:
    std::string path_;
    int fd_ = -1;
    std::shared_ptr<std::atomic<int>> readError_;
    std::unique_ptr<TQuorAbbreviaUnZip> archive_;
};

// A folder held open (a passing handle), closed with the last copy of its holder.
class TFolderHold {
public:
    explicit TFolderHold(int fd) : fd_(fd) {}
    ~TFolderHold();
    TFolderHold(const TFolderHold&) = delete;
    TFolderHold& operator=(const TFolderHold&) = delete;
    int Fd() const { return fd_; }
    // Whether the folder open at fd is the one held: while a folder is held the file system keeps
    // its number, also where it numbers files anew once they are let go (exFAT, FAT).
    bool Is(int fd) const;

private:
    int fd_;
};

// The target folder as every step of the installation uses it.
struct TTargetFolder {
    // Absolute, "/" only, no "." or ".." parts; the folders that exist are spelled as on disk and
    // reached without links. "" when Error is set.
    std::string Path;
    // Why the text cannot be a target (for users); "" when it can.
    std::string Error;
    // The deepest folder of Path that existed when it was resolved (Path itself when it existed),
    // held open, so that the run knows it again; the parts of Path below it did not exist then.
    std::string Existing;
    std::shared_ptr<const TFolderHold> ExistingFolder;
};

// Resolves the typed target once against the file system: "\" separates folders as in every path
// of the file layer; "~" and a relative path start at the home folder (not at the working folder,
// which may be the stick that holds the package); existing folders are matched without regard to
// case and links among them are followed; ".." leaves the folder actually reached (a link's real
// parent), or drops a part that does not exist yet, as creating that part and leaving it would.
// A part that exists but is no reachable folder (a file, a broken link, no access), the last one
// included, is refused, and so is a new name longer than the file system allows and a path with
// "*" or "?" (the file layer reads them as patterns; Windows forbids them), and a path longer than
// the system takes.
TTargetFolder ResolveTargetFolder(const std::string& typed);

// Whether typed, an absolute path, names the resolved target's folders and only spells them
// otherwise: a trailing "/", "//", "/./" or a link that the text passes through. A relative text,
// "~", "..", "\" or another case reads otherwise.
bool SpellsTargetFolder(const std::string& typed, const TTargetFolder& target);

// Product name of the edition whose KONSTANT/PROGRAMM.DAT the zip holds; "" when the zip, the
// entry or its number is unusable. Works in a private temporary folder that is removed again.
std::string ReadProgramNameFromZip(const std::string& zipFile);

std::string MakeValidFileName(const std::string& name);
// MakeValidFileName(ProgramName), or "Quorvane" when that is empty.
std::string GetSafeProgramName();

// Whether any file lies below dir (empty folders do not count).
bool DirectoryHoldsFiles(const std::string& dir);
inline bool DirectoryIsEmpty(const std::string& dir) { return !DirectoryHoldsFiles(dir); }

// Unpacks everything with the container password; false when anything failed (a refused entry
// included). cause, when given, receives the reason for users: what went wrong and with which
// entry; for a full disk, how much the package needs.
bool UnzipWithProgress(const std::string& zipFile, const std::string& outputDir, TProgressBar* progressBar,
                       bool recreateDirs, std::string* cause = nullptr);
// What a run makes on the target's disk besides the package's entries, for the figure of the room
// it needs: the new target folder and its new parents (made before the unpack), the empty files
// it makes inside the target after it ("/" between names; their folders are made when the package
// has none of that name) and the launcher's icon written there at the end (read out of the
// package's picture archive; written under a temporary name first).
struct TRunRoom {
    int FoldersMadeBefore = 0;
    std::vector<std::string> EmptyFilesAfter;
    std::string IconAfter;
};
// The same into the held folder outputFolder (named outputDir), a new folder of this run: only new
// folders and files are made there, never by path, and a name already there is refused; made
// receives every folder and file made (its path below outputFolder, a file's size). A full disk
// names the room the whole run needs (room counted in).
bool UnzipWithProgress(const std::string& zipFile, int outputFolder, const std::string& outputDir,
                       TProgressBar* progressBar, bool recreateDirs, const zip::MadeSink& made, std::string* cause,
                       const TRunRoom& room = {});
// The same from the run's one package into the held folder: a read of the package that fails is
// told as the package that cannot be read, a name the target's medium refuses as that name
// (nameRefused: asked whether the folder the unpack writes in still stands, so that a create's
// ENOENT, EINVAL or EILSEQ there is the medium refusing the name).
bool UnzipWithProgress(TPackageFile& package, int outputFolder, const std::string& outputDir,
                       TProgressBar* progressBar, bool recreateDirs, const zip::MadeSink& made, std::string* cause,
                       const TRunRoom& room, const std::function<bool()>& folderStands);
// The room a run of the package takes on the file system of the held folder (the target, or the
// folder it is made in): every file and folder in whole units of that file system with what it
// adds there (folder entries, ext4's indexes and extent blocks), and room. 0 when the package
// cannot be read.
std::int64_t RunRoomNeeded(const std::string& zipFile, int folder, const TRunRoom& room);
// Text 59 with the figure, rounded up so that freeing exactly that much lets the run through.
std::string NoRoomText(std::int64_t roomNeeded);
bool ExtractFromPasswordZip(const std::string& zipFile, const std::string& mask, const std::string& target);

// The run's own folder beside the target, in which the installation is unpacked and checked before
// it takes the target's name: ".<name>.unpacking.<machine>.<pid>.<random>" (the target's name cut
// to 32 bytes), holding a lock file that the run keeps locked while it lives and the installation
// folder under the target's name.
struct TStagingFolder {
    std::string Name;
    std::string LockName;
    int Folder = -1;  // held open
    int Lock = -1;    // the lock file, locked
};
// Whether name has the staging folder's form.
bool IsStagingFolderName(const std::string& name);
// Removes what killed runs left in the held folder parent: folders of the staging form whose lock no
// live run holds, never through a link. One of another machine goes only once a day older than now
// (the file system's clock; none: never), as a share may hide that machine's locks. The lock goes
// last, and stays where the rest cannot be removed (a folder this user may not clear), so that a
// later run still knows the folder. A folder without lock file goes when empty, or once its run is
// known to be gone: its process is gone from this machine, or it is a day untouched.
void RemoveDeadStagingFolders(int parent, std::optional<time_t> now);
// Makes a staging folder for targetName in the held folder parent (private; in a team's folder with
// the team's group and group rights, as everything made in it), then removes the dead ones there;
// 0, or the errno why not.
int MakeStagingFolder(int parent, const std::string& targetName, TStagingFolder& staging);
// Ends the run's hold: the lock file goes, and the folder with it when nothing else is left in it;
// what another program put there stays with the folder, its lock file turned into a mark ("kept")
// that keeps every later run from removing it.
void ReleaseStagingFolder(int parent, TStagingFolder& staging);
// Gives the entry from in fromDir the name to in toDir without replacing anything there: a
// no-replace rename; where the file system has none (FAT and exFAT through FUSE, some shares) the
// name is looked up first and a plain rename follows, which for a folder never replaces a file, a
// link or a folder holding anything. 0 or the errno (EEXIST when the name is taken).
int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to);
// Test hook: the file system answers as one without a no-replace rename.
void SetNoReplaceRenameMissingForTests(bool missing);

// Compares the unpacked installation with the zip's entry names (CheckZipIntegrity: exclusions
// left out on both sides, implied folders present); the data was checked while unpacking.
std::unique_ptr<TIntegrityCheckResult> CheckIntegrity(const std::string& dir, const std::string& zipFile);
// The same against the entries of the archive the run unpacked, without reading any file again.
std::unique_ptr<TIntegrityCheckResult> CheckIntegrity(const std::string& dir, const zip::ZipArchive& archive);

// Distribution number of a program number, -1 when the table has none (reported to the
// fatal-error hook when report is set).
int ProgNrToProgramDistribution(int progNr, bool report);

}  // namespace quor
