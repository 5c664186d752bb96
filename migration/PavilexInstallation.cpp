#include "migration/PavilexInstallation.h"

#include <stdlib.h>

#include <filesystem>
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
    return v;
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
    const auto dot = name.rfind('.');
    const auto slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

// A private package folder per run: "QuorvaneBackup-XXXXXX" under base.
std::string MakePackageFolder(const std::string& base) {
    ForceDirPath(base);
    std::string templ = JoinPath(os::ResolvePath(base), "QuorvaneBackup-XXXXXX");
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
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
}

void TPavilexInstallation::Initialize() {
    SetPathProg(fDirectory);
    CreateNetFile();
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
    fPackageDirectory = MakePackageFolder(aPath);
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
    if (fPackageDirectory.empty()) fPackageDirectory = MakePackageFolder(std::filesystem::temp_directory_path());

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

    const TVolumeQueries volume = Volume();
    // On Linux every output folder has a volume to ask; there is no drive letter to skip it.
    const int64_t needed = GetDirSize(fPackageDirectory, "*.*");
    const int64_t free = volume.FreeSpace(aOutputPath);
    if (needed > 0 && free > 0 && free < needed) {
        result.Error = TTranslationResources::Find(59) + FormatFileSizeText(needed);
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
    uint32_t error = 0;
    std::string errorText;
    const std::string targetExe = JoinPath(aOutputPath, exeName);
    const bool exeOk = CopyFilePlain(packagedExe, targetExe, error, errorText);
    if (!exeOk) result.Error = errorText + " (Executable)";
    else MakeExecutable(targetExe);
    fCopiedFiles.push_back(targetExe);

    const std::string targetZip = JoinPath(aOutputPath, ChangeFileExt(exeName, ".zip"));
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
