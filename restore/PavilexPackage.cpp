#include "restore/PavilexPackage.h"

#include <filesystem>
#include <system_error>

#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/ZipUnit.h"
#include "files/quorver.h"
#include "migration/TranslationResources.h"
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
    if (!ForceDirPath(dir)) {
        result.Error = TTranslationResources::Find(37) + "\r\n\r\n" + dir;
        return result;
    }
    // From here on a failure removes the folder again, so that the same folder can be tried anew.
    const std::string zip = fPackageDirectory;
    if (!FilePresent(zip)) {
        RemoveTree(dir);
        result.Error = TTranslationResources::Find(36);
        return result;
    }
    if (!IsZipFile(zip)) {
        RemoveTree(dir);
        result.Error = TTranslationResources::Find(57);
        return result;
    }
    result.Successful = UnzipWithProgress(zip, dir, aProgressBar, true);
    if (!result.Successful) {
        RemoveTree(dir);
        result.Error = TTranslationResources::Find(37);
        return result;
    }
    if (DirectoryIsEmpty(dir)) {
        result.Successful = false;
        RemoveTree(dir);
        result.Error = TTranslationResources::Find(57);
        return result;
    }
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
    result.Successful = check->Successful;
    if (result.Successful) {
        fInstallationSuccessful = true;
    } else {
        RemoveTree(dir);
        result.Error = check->GetErrorText();
    }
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
    std::vector<std::string> args;
    if (!arguments.empty()) args.push_back(arguments);
    ForceDirPath(ExtractDirPart(linkFile));
    return os::WriteDesktopLauncher(linkFile, link, args);
}

}  // namespace quor
