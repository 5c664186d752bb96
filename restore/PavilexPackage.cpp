#include "restore/PavilexPackage.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>
#include <system_error>

#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/ZipUnit.h"
#include "files/quorver.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/zip/ZipArchive.h"
#include "platform/os/PathResolve.h"
#include "platform/os/ShellFolders.h"
#include "platform/os/ShellLinks.h"
#include "restore/RestoreTools.h"

namespace quor {
namespace {

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

void RemoveTree(const std::string& dir) {
    if (IsBlank(dir) || !DirPresent(dir)) return;
    std::error_code ec;
    std::filesystem::remove_all(os::ResolvePath(dir), ec);
}

// The outermost folder of dir that does not exist yet (dir itself when its parent exists).
std::string FirstMissingFolder(const std::string& dir) {
    std::filesystem::path path = std::filesystem::path(os::ResolvePath(dir)).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    std::filesystem::path missing = path;
    for (auto parent = path.parent_path(); !parent.empty() && parent != missing && !DirPresent(parent.string());
         parent = parent.parent_path())
        missing = parent;
    return missing.string();
}

// Why a package that reads as a zip must not be unpacked: an entry name that would leave the
// target, or names that differ only in case (one of each pair would be lost). "" when neither.
std::string RefusedPackageCause(const std::string& zipFile) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        if (seen.insert(name).second) names.push_back(std::move(name));
    };
    try {
        zip::ZipArchive archive;
        archive.OpenFile(os::ResolvePath(zipFile));
        for (const auto& item : archive.Items()) {
            try {
                zip::SafeNameParts(item);
            } catch (const zip::ZipError&) {
                return TTranslationResources::Find(37) + "\r\n" + TTranslationResources::Find(101) + "\r\n" +
                       item.StoredName;
            }
            // Each entry with the folders its path implies; a folder implied by several entries counts once.
            std::string name = item.StoredName;
            while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
            for (auto slash = name.find_first_of("/\\"); slash != std::string::npos;
                 slash = name.find_first_of("/\\", slash + 1))
                add(name.substr(0, slash));
            add(name);
        }
    } catch (const std::exception&) {
        return TTranslationResources::Find(57);
    }
    const auto clashes = os::FindCaseClashes(names);
    if (!clashes.empty()) return TTranslationResources::Find(57) + "\r\n" + CaseClashText(clashes);
    return {};
}

}  // namespace

// Implemented beside the main picture archive: writes picture 61 as the installation's icon.
bool WriteInstallationIcon(uint8_t distribution, const std::string& konstant, const std::string& iconFile);

TInstallPackageResult TPavilexPackage::InstallPavilex(const std::string& aInstallationDirectory,
                                                      TProgressBar* aProgressBar) {
    TInstallPackageResult result;
    fInstallationSuccessful = false;
    fInstallationDirectory = aInstallationDirectory;
    const std::string& dir = aInstallationDirectory;
    if (IsBlank(dir)) {
        result.Error = TTranslationResources::Find(39);
        return result;
    }
    if (DirPresent(dir)) {
        result.Error = TTranslationResources::Find(35) + "\r\n\r\n" + dir;
        return result;
    }
    // A refusal removes every folder this run created, the target's new parents included, so that
    // nothing is left behind and the same folder can be tried anew.
    const std::string created = FirstMissingFolder(dir);
    auto refuse = [&](const std::string& error) {
        RemoveTree(created);
        result.Successful = false;
        result.Error = error;
        return result;
    };
    if (!ForceDirPath(dir)) return refuse(TTranslationResources::Find(102) + "\r\n\r\n" + dir);
    const std::string zip = fPackageDirectory;
    if (!FilePresent(zip)) return refuse(TTranslationResources::Find(36));
    if (!IsZipFile(zip)) return refuse(TTranslationResources::Find(57));
    if (const std::string cause = RefusedPackageCause(zip); !cause.empty()) return refuse(cause);
    if (!UnzipWithProgress(zip, dir, aProgressBar, true)) return refuse(TTranslationResources::Find(37));
    if (DirectoryIsEmpty(dir)) return refuse(TTranslationResources::Find(57));

    const std::string objekte = JoinPath(dir, "objekte");
    ForceDirPath(objekte);
    CreateEmptyFile(JoinPath(objekte, "EXOBJ.DAT"));
    CreateEmptyFile(JoinPath(objekte, "OBJ.DAT"));
    const std::string tmp = JoinPath(dir, "tmp");
    ForceDirPath(tmp);
    CreateEmptyFile(JoinPath(tmp, "NET40.DAT"));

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
