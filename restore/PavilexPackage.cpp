#include "restore/PavilexPackage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <system_error>
#include <vector>

#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/quorver.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/zip/ZipArchive.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"
#include "platform/os/ShellFolders.h"
#include "platform/os/ShellLinks.h"
#include "restore/RestoreTools.h"

namespace quor {
namespace {

std::string T(int id) { return TTranslationResources::Find(id); }

enum class TFoldersMade { Made, CannotMake, Changed };

// Creates dir and every missing folder above it. Each folder is recorded in created as its own
// creation succeeds, outermost first, and reported to made; a folder that exists, or that another
// program makes in the meantime, is not recorded. A part that exists must be a folder reached
// without a link, as the target's resolution found it: a link there now leads elsewhere.
TFoldersMade CreateFolders(const std::string& dir, std::vector<std::string>& created,
                           const std::function<void(const std::string&)>& made) {
    std::string built;
    for (size_t pos = 1; pos <= dir.size();) {
        size_t end = dir.find('/', pos);
        if (end == std::string::npos) end = dir.size();
        if (end > pos) {
            built += "/" + dir.substr(pos, end - pos);
            if (::mkdir(built.c_str(), 0777) == 0) {
                created.push_back(built);
                made(built);
            } else {
                struct stat st;
                if (errno != EEXIST || ::lstat(built.c_str(), &st) != 0) return TFoldersMade::CannotMake;
                if (S_ISLNK(st.st_mode)) return TFoldersMade::Changed;
                if (!S_ISDIR(st.st_mode)) return TFoldersMade::CannotMake;
            }
        }
        pos = end + 1;
    }
    return TFoldersMade::Made;
}

// Removes the folders this run created, deepest first. The target, which the run filled itself,
// goes with its content (links in it are removed, never followed); every other folder only when
// empty, so whatever another program put into it, or made in place of the target, stays.
void RemoveCreated(std::vector<std::string>& created, const std::string& target) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(*it, ec))) continue;
        if (*it == target) std::filesystem::remove_all(*it, ec);
        else std::filesystem::remove(*it, ec);
    }
    created.clear();
}

// Why a package that reads as a zip must not be unpacked: an entry name that would leave the
// target, two file entries that unpacking would write into one file, or names that differ only in
// case (one of each pair would be lost). Names are compared as unpacking writes them ("a//b",
// "a/./b" and "a\\b" are "a/b"). "" when none of these.
std::string RefusedPackageCause(const std::string& zipFile) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, std::string> files;  // name as written -> stored name
    auto add = [&](const std::string& name) {
        if (seen.insert(name).second) names.push_back(name);
    };
    try {
        zip::ZipArchive archive;
        archive.OpenFile(zipFile);
        for (const auto& item : archive.Items()) {
            std::vector<std::string> parts;
            try {
                parts = zip::SafeNameParts(item);
            } catch (const zip::ZipError&) {
                return T(37) + "\r\n" + T(101) + "\r\n" + item.StoredName;
            }
            // Each entry with the folders its path implies; a folder implied by several entries counts once.
            std::string name;
            for (const auto& part : parts) add(name += (name.empty() ? "" : "/") + part);
            if (item.IsDirectory()) continue;
            if (auto [at, fresh] = files.try_emplace(name, item.StoredName); !fresh)
                return T(57) + "\r\n" + T(109) + "\r\n" + at->second + " / " + item.StoredName;
        }
    } catch (const std::exception&) {
        return T(57);
    }
    const auto clashes = os::FindCaseClashes(names);
    if (!clashes.empty()) return T(57) + "\r\n" + CaseClashText(clashes);
    return {};
}

// Creates a start file and the folders above it; the cause for users when that fails.
std::string CreateStartFile(const std::string& folder, const std::string& name) {
    const std::string file = JoinPath(folder, name);
    os::SetLastError(0);
    if (ForceDirPath(folder) && CreateEmptyFile(file)) return {};
    const uint32_t error = os::GetLastError();
    return T(110) + "\r\n" + file + (error ? "\r\n" + os::SysErrorMessage(error) : std::string());
}

}  // namespace

// Implemented beside the main picture archive: writes picture 61 as the installation's icon.
bool WriteInstallationIcon(uint8_t distribution, const std::string& konstant, const std::string& iconFile);

TInstallPackageResult TPavilexPackage::InstallPavilex(const std::string& aInstallationDirectory,
                                                      TProgressBar* aProgressBar) {
    TInstallPackageResult result;
    fInstallationSuccessful = false;
    auto between = [&](TInstallStep step, const std::string& path) {
        if (BetweenSteps) BetweenSteps(step, path);
    };
    // One resolved path for every step below and for the launcher.
    const TTargetFolder target = ResolveTargetFolder(aInstallationDirectory);
    fInstallationDirectory = target.Error.empty() ? target.Path : aInstallationDirectory;
    if (!target.Error.empty()) {
        result.Error = target.Error;
        return result;
    }
    const std::string& dir = target.Path;
    if (const std::string shown = os::ToPosixPath(aInstallationDirectory); shown.front() == '/' && shown != dir) {
        result.Error = T(115) + "\r\n\r\n" + shown;
        return result;
    }
    if (struct stat st; ::lstat(dir.c_str(), &st) == 0) {
        result.Error = T(35) + "\r\n\r\n" + dir;
        return result;
    }
    between(TInstallStep::Checked, dir);
    // A refusal removes the folders this run created, the target's new parents included, so that
    // nothing is left behind and the same folder can be tried anew; nothing that was there before.
    std::vector<std::string> created;
    auto refuse = [&](const std::string& error) {
        RemoveCreated(created, dir);
        result.Successful = false;
        result.Error = error;
        return result;
    };
    switch (CreateFolders(dir, created, [&](const std::string& made) { between(TInstallStep::FolderMade, made); })) {
        case TFoldersMade::CannotMake: return refuse(T(102) + "\r\n\r\n" + dir);
        case TFoldersMade::Changed: return refuse(T(115) + "\r\n\r\n" + dir);
        case TFoldersMade::Made: break;
    }
    // Made by someone else since the check above: not ours to fill or to remove.
    if (created.empty() || created.back() != dir) return refuse(T(35) + "\r\n\r\n" + dir);
    const std::string zip = fPackageDirectory;
    if (!PackagePresent(zip)) return refuse(T(36));
    if (!PackageIsZip(zip)) return refuse(T(57));
    if (const std::string cause = RefusedPackageCause(zip); !cause.empty()) return refuse(cause);
    if (std::string cause; !UnzipWithProgress(zip, dir, aProgressBar, true, &cause))
        return refuse(T(37) + (cause.empty() ? "" : "\r\n" + cause));
    between(TInstallStep::Unpacked, dir);
    if (DirectoryIsEmpty(dir)) return refuse(T(57));

    // The start files of a fresh installation; one that cannot be made ends the run with its cause.
    const std::pair<const char*, const char*> startFiles[] = {
        {"objekte", "EXOBJ.DAT"}, {"objekte", "OBJ.DAT"}, {"tmp", "NET40.DAT"}};
    for (const auto& [folder, name] : startFiles)
        if (std::string cause = CreateStartFile(JoinPath(dir, folder), name); !cause.empty()) return refuse(cause);
    between(TInstallStep::StartFilesMade, dir);

    std::unique_ptr<TIntegrityCheckResult> check;
    try {
        check = CheckIntegrity(dir, zip);
    } catch (const std::exception& e) {
        check = std::make_unique<TIntegrityCheckResult>();
        check->Differences.push_back(e.what());
    }
    if (!check->Successful) return refuse(check->GetErrorText());
    result.Successful = true;
    fInstallationSuccessful = true;
    return result;
}

std::string TPavilexPackage::CreateShortcuts() {
    if (!fInstallationSuccessful) return {};
    const std::string target = JoinPath(fInstallationDirectory, "RURADEVI.EXE");
    const std::string desktop = GetSpecialFolderPath(os::CSIDL_DESKTOPDIRECTORY);
    std::string linkFile = desktop + "RurAdevi.desktop";
    std::string icon, description;
    try {
        const std::string konstant = AddBackslash(JoinPath(fInstallationDirectory, "KONSTANT"));
        if (DirPresent(konstant) && FilePresent(JoinPath(konstant, "Programm.dat"))) {
            const int16_t number = ReadVersionFile(konstant);
            // An unknown number must not end the program after a good installation: no report,
            // the launcher falls back to the plain name below.
            const int distribution = ProgNrToProgramDistribution(number, false);
            if (number < 0 || number > 255 || distribution < 0 || distribution > 255)
                throw std::runtime_error("Invalid ProgNr: " + std::to_string(number));
            description = ProgrammArtToName(PrognrToProgrammArt(static_cast<uint8_t>(number), false));
            linkFile = desktop + MakeValidFileName(description) + ".desktop";
            const std::string iconFile = JoinPath(fInstallationDirectory, "RURADEVI.ICO");
            if (WriteInstallationIcon(static_cast<uint8_t>(distribution), konstant, iconFile)) icon = iconFile;
        }
    } catch (const std::exception& e) {
        DebugLog("CreateShortcuts: " + std::string(e.what()), 0);
        icon.clear();
    }
    if (!desktop.empty() && CreateLink(target, "", linkFile, description, icon)) return {};
    if (!desktop.empty() && CreateLink(target, "", desktop + "RurAdevi.desktop", "RurAdevi", "")) return {};
    return desktop.empty() ? std::string("No desktop folder") : "Cannot write " + linkFile;
}

// GetSpecialFolderPath is the installation finder's (migration library).

bool CreateLink(const std::string& target, const std::string& arguments, const std::string& linkFile,
                const std::string& description, const std::string& iconFile) {
    os::TShellLink link;
    link.Target = std::filesystem::absolute(target).lexically_normal().string();
    link.WorkingDir = ExtractDirPart(link.Target);
    link.Description = description.empty() ? std::filesystem::path(target).stem().string() : description;
    link.IconFile = iconFile;
    // The installation's start program is a Windows program: on Linux it runs through wine.
    if (os::FoldCase(std::filesystem::path(target).extension().string()) == ".EXE") link.Runner = "wine";
    std::vector<std::string> args;
    if (!arguments.empty()) args.push_back(arguments);
    ForceDirPath(ExtractDirPart(linkFile));
    return os::WriteDesktopLauncher(linkFile, link, args);
}

}  // namespace quor
