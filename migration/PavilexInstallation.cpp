#include "migration/PavilexInstallation.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <cstring>
#include <mutex>

#include "files/FBasics.h"
#include "files/NivexApiFinder.h"
#include "files/PATHES.h"
#include "migration/ActiveUserChecker.h"
#include "migration/PaviUser.QuorNetz.Sessions.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Drives.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Resources.h"
#include "platform/os/WinError.h"

namespace quor {
namespace {

std::mutex gVolumeLock;
TVolumeQueries gVolume;

TVolumeQueries Volume() {
    std::lock_guard guard(gVolumeLock);
    TVolumeQueries v = gVolume;
    if (!v.FreeSpace) v.FreeSpace = [](const std::string& p) { return GetDiskFree64(p); };
    if (!v.FileSystem) v.FileSystem = [](const std::string& p) { return GetVolumeFileSystem(p); };
    if (!v.AllocationUnit) v.AllocationUnit = [](const std::string& p) { return AllocationUnitOfPath(p); };
    return v;
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
    const auto dot = name.rfind('.');
    const auto slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

constexpr const char* kPackagePrefix = "QuorvaneBackup-";

// The exact name mkdtemp gives a package folder: the prefix and six letters or digits.
bool IsPackageFolderName(const std::string& name) {
    const std::size_t prefix = std::strlen(kPackagePrefix);
    if (name.size() != prefix + 6 || name.compare(0, prefix, kPackagePrefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes everything in the open folder fd, entering folders without following a link.
void RemoveContentAt(int fd) {
    const int listable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listable >= 0 ? ::fdopendir(listable) : nullptr;
    if (!dir) {
        if (listable >= 0) ::close(listable);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        RemoveContentAt(sub);
        ::close(sub);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

// What the files below folder take on a volume that allocates in units of unit.
uint64_t SpaceOnVolume(const std::string& folder, uint64_t unit) {
    uint64_t total = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(os::ResolvePath(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError)) continue;
        const auto size = it->file_size(sizeError);
        if (!sizeError) total += RoundUpToUnit(size, unit);
    }
    return total;
}

// What the plain files at paths take on a volume that allocates in units of unit and give back
// when they go (a link, anything else, or a file with another name too counts nothing).
uint64_t SpaceOfFiles(std::initializer_list<std::string> paths, uint64_t unit) {
    uint64_t total = 0;
    for (const auto& path : paths) {
        struct stat st;
        // A file with a second name elsewhere keeps its room when this name goes.
        if (::lstat(os::ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
            total += RoundUpToUnit(static_cast<uint64_t>(st.st_size), unit);
    }
    return total;
}

// Removes the plain files at paths (never a link or anything else there).
void RemovePlainFiles(std::initializer_list<std::string> paths) {
    for (const auto& path : paths) {
        const std::string at = os::ResolvePath(path);
        struct stat st;
        if (::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(at.c_str());
    }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the package folders that killed runs left under root: only names of the exact form,
// only folders of this user (never through a link), and only those whose lock no live run holds.
void RemoveLeftPackageFolders(const std::string& root) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return;
    std::vector<std::string> names;
    if (const int listable = ::dup(rootFd); listable >= 0) {
        if (DIR* dir = ::fdopendir(listable)) {
            while (const dirent* e = ::readdir(dir))
                if (IsPackageFolderName(e->d_name)) names.push_back(e->d_name);
            ::closedir(dir);
        } else {
            ::close(listable);
        }
    }
    for (const auto& name : names) {
        struct stat st;
        if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, now;
        // A live run holds its folder's lock for as long as the folder is in use.
        if (::fstat(fd, &held) == 0 && SameFile(held, st) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            RemoveContentAt(fd);
            if (::fstatat(rootFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held))
                ::unlinkat(rootFd, name.c_str(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
    ::close(rootFd);
}

// A private package folder per run: "QuorvaneBackup-XXXXXX" under base, locked (lock: its held
// handle) until the run removes it, so that no other run takes it for a killed run's. What killed
// runs left there is removed first.
std::string MakePackageFolder(const std::string& base, int& lock) {
    ForceDirPath(base);
    const std::string root = os::ResolvePath(base);
    RemoveLeftPackageFolders(root);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string templ = JoinPath(root, std::string(kPackagePrefix) + "XXXXXX");
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return {};
        const std::string path = buf.data();
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return {};
        // Another run's clean-up may have taken the new folder before it was locked: it is then
        // gone (that run held the lock while removing it), and a new one is made.
        struct stat held, now;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 &&
            SameFile(held, now)) {
            lock = fd;
            return path;
        }
        ::close(fd);
    }
    return {};
}

void MakeExecutable(const std::string& path) {
    std::error_code ec;
    namespace fs = std::filesystem;
    fs::permissions(os::ResolvePath(path), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
}

}  // namespace

TVolumeQueries SetVolumeQueries(TVolumeQueries queries) {
    std::lock_guard guard(gVolumeLock);
    std::swap(gVolume, queries);
    return queries;
}

TPavilexInstallation::TPavilexInstallation() = default;

TPavilexInstallation::TPavilexInstallation(const std::string& aDirectory) : fDirectory(aDirectory) {}

TPavilexInstallation::~TPavilexInstallation() {
    if (NetFile()) ReleaseNetFile();
    if (fPackageLock >= 0) ::close(fPackageLock);
}

void TPavilexInstallation::Initialize() {
    SetPathProg(fDirectory);
    CreateNetFile();
    // Points the registry object at the installation and switches its reports on.
    (void)ReinitNetfile(GetPathTmp());
}

bool TPavilexInstallation::IsValidDirectory() const {
    return !IsBlank(fDirectory) && TNivexApiFinder::Has_11_X_Pavilex(fDirectory);
}

bool TPavilexInstallation::HasActiveUpdateLockFile() const {
    return FilePresent(JoinPath(fDirectory, UpdateFlagFileName));
}

void TPavilexInstallation::DeleteUpdateLockFile() const { EraseFilePlain(JoinPath(fDirectory, UpdateFlagFileName)); }

bool TPavilexInstallation::AreAnyUsersLoggedIn() const { return TActiveUserChecker().AreUsersActive(); }

bool TPavilexInstallation::CanBePacked() const { return IsValidDirectory() && !AreAnyUsersLoggedIn(); }

void TPavilexInstallation::ShowLoggedInUsers() const { TActiveUserChecker().PromptIfUsersAreActive(); }

std::string TPavilexInstallation::RestoreExeFileName() const {
    const std::string name = GetInstallationProgramName(fDirectory);
    return name.empty() ? std::string(FallbackRestoreExeName) : name + " Restore.exe";
}

TActionResult TPavilexInstallation::Compress(const std::string& aPath, TProgressBar* aProgressBar) {
    TActionResult result;
    fCompressionSuccessful = false;
    ClearCompressedFiles();
    fPackageDirectory = MakePackageFolder(aPath, fPackageLock);
    if (fPackageDirectory.empty()) {
        result.Error = "Cannot create a package folder in " + aPath;
        return result;
    }
    fCompressionPath = JoinPath(fPackageDirectory, ChangeFileExt(GetOwnExeFileName(), ".zip"));

    // The installation counts as being updated for exactly the time of zipping.
    const std::string flag = JoinPath(fDirectory, UpdateFlagFileName);
    CreateEmptyFile(flag);
    struct FlagGuard {
        std::string path;
        ~FlagGuard() {
            if (FilePresent(path)) EraseFilePlain(path);
        }
    } guard{flag};

    std::vector<std::string> list = ListInstallationFiles(fDirectory);
    if (const auto clashes = FindInstallationCaseClashes(fDirectory, list); !clashes.empty()) {
        result.Error = CaseClashText(clashes);
        return result;
    }
    std::string error;
    result.Successful = ZipInstallation(fCompressionPath, fDirectory, list, error, aProgressBar);
    if (result.Successful) fCompressionSuccessful = true;
    else result.Error = error;
    return result;
}

TActionResult TPavilexInstallation::CopyTo(const std::string& aOutputPath) {
    TActionResult result;
    if (IsBlank(aOutputPath) || !DirPresent(aOutputPath)) {
        result.Error = TTranslationResources::Find(30);
        return result;
    }
    if (fPackageDirectory.empty())
        fPackageDirectory = MakePackageFolder(std::filesystem::temp_directory_path(), fPackageLock);

    const std::string exeName = RestoreExeFileName();
    const std::string packagedExe = JoinPath(fPackageDirectory, exeName);
    const auto resource = os::FindResource(RestoreResourceName, RestoreResourceType);
    if (!resource) {
        result.Error = std::string("Resource ") + RestoreResourceName + " not found (Executable)";
        return result;
    }
    {
        std::ofstream out(os::ResolvePath(packagedExe), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(resource->data()), static_cast<std::streamsize>(resource->size()));
        out.close();
        if (!out) {
            result.Error = "Cannot write " + packagedExe + " (Executable)";
            return result;
        }
    }

    const std::string targetExe = JoinPath(aOutputPath, exeName);
    const std::string targetZip = JoinPath(aOutputPath, ChangeFileExt(exeName, ".zip"));
    // A copy of a killed backup leaves its hidden temporary beside the file it was to become; it
    // takes room the new copy needs, so it goes first (only of the exact form, only when no live
    // copy holds it locked).
    for (const auto& target : {targetExe, targetZip}) os::RemoveLeftoverTemporaries(os::ResolvePath(target));

    const TVolumeQueries volume = Volume();
    // On Linux every output folder has a volume to ask; there is no drive letter to skip it. Each
    // file takes whole allocation units there (128 KiB and more on large exFAT sticks).
    const uint64_t unit = volume.AllocationUnit(aOutputPath);
    const int64_t needed = static_cast<int64_t>(SpaceOnVolume(fPackageDirectory, unit));
    const int64_t free = volume.FreeSpace(aOutputPath);
    // The package of the same name that the copy replaces (an earlier one, or what a killed copy
    // left) gives its room back: it counts as free, and goes before the copy where that room is needed.
    const int64_t replaced = static_cast<int64_t>(SpaceOfFiles({targetExe, targetZip}, unit));
    if (needed > 0 && free > 0 && free + replaced < needed) {
        result.Error = TTranslationResources::Find(59) + FormatFileSizeTextUp(needed);
        return result;
    }
    int64_t zipSize = 0;
    uint32_t sizeError = 0;
    int32_t age = 0;
    if (GetFileTimeSize64Plain(fCompressionPath, age, zipSize, sizeError, false) && zipSize > Fat32FileSizeLimit &&
        os::FoldCase(volume.FileSystem(aOutputPath)) == "FAT32") {
        result.Error = TTranslationResources::Find(61);
        return result;
    }

    fCopiedFiles.clear();
    fCopiedZip.clear();
    if (replaced > 0 && free < needed) RemovePlainFiles({targetExe, targetZip});
    uint32_t error = 0;
    std::string errorText;
    const bool exeOk = CopyFilePlain(packagedExe, targetExe, error, errorText);
    if (!exeOk) result.Error = errorText + " (Executable)";
    else MakeExecutable(targetExe);
    fCopiedFiles.push_back(targetExe);

    const bool zipOk = CopyFilePlain(fCompressionPath, targetZip, error, errorText);
    if (!zipOk) result.Error = errorText + " (Payload)";
    else fCopiedZip = targetZip;
    fCopiedFiles.push_back(targetZip);

    result.Successful = exeOk && zipOk;
    // A half-written package must never look complete in the output folder.
    if (!result.Successful) ClearCopiedFiles();
    return result;
}

std::unique_ptr<TIntegrityCheckResult> TPavilexInstallation::DoIntegrityCheck() {
    fIntegrityCheckSuccesful = false;
    const std::string zip = fCopiedZip.empty() ? fCompressionPath : fCopiedZip;
    auto result = std::make_unique<TIntegrityCheckResult>(CheckZipIntegrity(fDirectory, zip));
    fIntegrityCheckSuccesful = result->Successful;
    return result;
}

TActionResult TPavilexInstallation::ClearCompressedFiles() {
    TActionResult result;
    // The lock goes with the folder; what a failed removal leaves is a later run's to remove.
    struct Unlock {
        int& fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } unlock{fPackageLock};
    if (IsBlank(fPackageDirectory) || !DirPresent(fPackageDirectory)) {
        result.Successful = true;
        return result;
    }
    try {
        std::string error;
        KillWholeDirSub(fPackageDirectory, error);
        result.Successful = error.empty();
        result.Error = error;
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    return result;
}

TActionResult TPavilexInstallation::ClearCopiedFiles() {
    TActionResult result;
    result.Successful = true;
    std::string collected;
    for (const auto& path : fCopiedFiles) {
        if (!FilePresent(path)) continue;
        int32_t io = 0;
        if (!EraseFilePlainCode(path, io)) {
            result.Successful = false;
            collected += (collected.empty() ? "" : "\r\n") + os::SysErrorMessage(static_cast<uint32_t>(io));
        }
    }
    if (!result.Successful) result.Error = TTranslationResources::Find(28) + "\r\n" + collected;
    return result;
}

}  // namespace quor
