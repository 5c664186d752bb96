/*
 * Collects the folders that hold an installation, recognised by marker files and subfolders. The
 * search runs first through three shell folders, where shortcuts are followed to their targets,
 * and then through the fixed drives, where only folders are looked at. Each start folder sets
 * fSearchLevelLimit before SearchDirectory recurses from it. Every hit passes
 * IsNewInstallationDirectory and is then added with its program kind, so a folder reached in
 * several ways is listed once, under the path found first.
 */
#include "migration/Installationfinder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/winlog.h"
#include "files/FBasics.h"
#include "platform/os/Drives.h"
#include "platform/os/PathResolve.h"
#include "platform/os/ShellFolders.h"
#include "platform/os/ShellLinks.h"

namespace quor {
namespace {

// Directories that are never installations; the list may stay empty.
const std::vector<std::string> kExcludedDirectories = {};

bool IsRemovableOrCdRom(const std::string& path) {
    const auto c = os::GetDriveTypeOfPath(path);
    return c == os::DriveClass::Removable || c == os::DriveClass::RemovableAB || c == os::DriveClass::CdRom;
}

// The extension includes its dot and is case-folded for the comparisons in SearchDirectory; a name
// without a dot gives an empty string.
std::string UpperExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : os::FoldCase(name.substr(dot));
}

// The folder as the file system finds it, links resolved, so that an installation reached through a
// link and through its own path is one; the folded path where it cannot be resolved.
std::string SameFolderKey(const std::string& dir) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(os::ResolvePath(dir), ec);
    return ec ? os::FoldCase(AddBackslash(dir)) : AddBackslash(real.string());
}

// Either of two layouts is enough: PAVIWIN.EXE with OBJEKTE and STAMM, or PAVIDLL.DLL with CAD and
// STAMM.
bool HasMarkers(const std::string& dir) {
    return (FilePresent(JoinPath(dir, "PAVIWIN.EXE")) && DirPresent(JoinPath(dir, "OBJEKTE")) &&
            DirPresent(JoinPath(dir, "STAMM"))) ||
           (FilePresent(JoinPath(dir, "PAVIDLL.DLL")) && DirPresent(JoinPath(dir, "CAD")) &&
            DirPresent(JoinPath(dir, "STAMM")));
}

}  // namespace

// Counts the starts of components, so doubled or trailing slashes add nothing: "/mnt/data/" has
// two components and depth 3, "/" has none and depth 1.
int GetPathDepth(const std::string& path) {
    const std::string p = os::ToPosixPath(path);
    int components = 0;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] != '/' && (i == 0 || p[i - 1] == '/')) ++components;
    // "/" is depth 1 like a drive root "C:".
    return !p.empty() && p.front() == '/' ? components + 1 : std::max(components, 1);
}

std::string GetSpecialFolderPath(int csidl) {
    const std::string p = os::SpecialFolderPath(csidl);
    return p.empty() ? p : AddBackslash(p);
}

// The output strings are already filled when the target is then rejected, so they mean something
// only after true.
bool ReadShortcut(const std::string& linkFile, std::string& target, std::string& arguments, std::string& description) {
    os::TShellLink link;
    if (!os::ReadShellLink(linkFile, link)) return false;
    target = link.Target;
    arguments = link.Arguments;
    description = link.Description;
    // A Windows path that came with a .lnk means nothing here.
    if (target.empty() || target.front() != '/') return false;
    // A target on a removable drive or CD-ROM is accepted without looking for the file, as the
    // medium may not be inserted.
    return IsRemovableOrCdRom(target) || FilePresent(target);
}

bool TInstallationfinder::IsNewInstallationDirectory(const std::vector<tDirSettingsRec>& list,
                                                     const std::string& directory) const {
    std::string normal = AddBackslash(std::filesystem::absolute(os::ResolvePath(directory)).lexically_normal().string());
    normal = os::FoldCase(normal);
    for (const auto& excluded : kExcludedDirectories)
        if (normal == os::FoldCase(excluded)) return false;
    // Checked before the list, so that folders without markers, by far the usual case, cost no
    // link resolution for each entry.
    if (!HasMarkers(directory)) return false;
    const std::string given = os::FoldCase(directory);
    const std::string key = SameFolderKey(directory);
    // The folded text catches the same spelling cheaply; the resolved key catches another path to
    // the same folder.
    for (const auto& rec : list)
        if (os::FoldCase(rec.fPath) == given || SameFolderKey(rec.fPath) == key) return false;
    return true;
}

// Takes a folder or a file in it, such as a shortcut's target, for which the file's folder is
// used. The result is the index of the entry, whether it was just added or already there.
int TInstallationfinder::AddInstallationDirectory(std::vector<tDirSettingsRec>& list, const std::string& path) {
    DebugLog("Add dir: Path=" + path, 575);
    const std::string dir = DirPresent(path) ? AddBackslash(path) : AddBackslash(ExtractDirPart(path));
    const std::string folded = os::FoldCase(dir);
    const std::string key = SameFolderKey(dir);
    for (size_t i = 0; i < list.size(); ++i)
        if (os::FoldCase(list[i].fPath) == folded || SameFolderKey(list[i].fPath) == key) return static_cast<int>(i);
    list.push_back(MakeDirSettings(dir));
    return static_cast<int>(list.size() - 1);
}

tDirSettingsRec TInstallationfinder::MakeDirSettings(const std::string& directory) {
    tDirSettingsRec rec;
    rec.fPath = directory;
    const std::string konstant = JoinPath(directory, "Konstant");
    if (DirPresent(konstant) && FilePresent(JoinPath(konstant, "Programm.dat"))) {
        const int16_t number = ReadVersionFile(konstant);
        // The range test comes before the cast, which would turn 258 into 2. A number is known
        // only if converting it to a program kind and back gives the same number; otherwise the
        // kind stays pa_Keine.
        const bool known = number > 0 && number <= 255 &&
                           ProgrammArttoPrognr(PrognrToProgrammArt(static_cast<uint8_t>(number), false)) == number;
        if (known) {
            rec.fProgrammArt = PrognrToProgrammArt(static_cast<uint8_t>(number), false);
        } else {
            // Still listed: the user may pick it; the program goes on.
            DebugLog("PrognrToProgrammArt: Ungültige Programm- Nr. " + std::to_string(number) + " in " + directory, 575);
        }
    }
    return rec;
}

// Depth first: a new installation is added and not searched any deeper. A folder that cannot be
// opened is passed over silently.
void TInstallationfinder::SearchDirectory(std::vector<tDirSettingsRec>& list, const std::string& directory,
                                          bool lookAtFiles, int depth) {
    if (IsNewInstallationDirectory(list, directory)) {
        AddInstallationDirectory(list, directory);
        return;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(os::ResolvePath(directory), ec);
    if (ec) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        const std::string path = JoinPath(directory, name);
        std::error_code typeError;
        // A link to a folder is searched as the folder (an installation moved to a bigger disk
        // behind a link); the depth bound ends a link that leads back up.
        const bool isDir = entry.is_directory(typeError);
        if (!isDir) {
            if (!lookAtFiles) continue;
            const std::string ext = UpperExtension(name);
            std::string target, args, description;
            bool ok = false;
            if (ext == ".LNK" || ext == ".DESKTOP") ok = ReadShortcut(path, target, args, description);
            else if (ext == ".PIF") ok = ReadPifFile(path, target, args) && !target.empty() && target.front() == '/';
            // ReadShortcut lets removable targets through, but they are not listed here.
            if (!ok || IsRemovableOrCdRom(target)) continue;
            const std::string folder = AddBackslash(ExtractDirPart(target));
            if (!IsNewInstallationDirectory(list, folder)) continue;
            const std::string file = os::FoldCase(std::filesystem::path(target).filename().string());
            // The folder already has its markers; the shortcut must also point to one of these
            // programs, unless pavidll.dll lies beside the target.
            if (file == "RURADEVI.EXE" || file == "WS.EXE" || file == "PAVIWIN.EXE" ||
                FilePresent(JoinPath(folder, "pavidll.dll")))
                AddInstallationDirectory(list, target);
            continue;
        }
        // Applies to folders only; files with a leading dot were handled above.
        if (name.empty() || name.front() == '.') continue;  // hidden
        // From "/" at depth 1 the limit is 2, so "/a" is examined but "/a/b" is not.
        if (depth < fSearchLevelLimit) SearchDirectory(list, path, lookAtFiles, depth + 1);
    }
}

std::unique_ptr<std::vector<tDirSettingsRec>> TInstallationfinder::FindInstallationDirectories() {
    auto list = std::make_unique<std::vector<tDirSettingsRec>>();
    for (int csidl : {os::CSIDL_DESKTOP, os::CSIDL_PROGRAMS, os::CSIDL_APPDATA}) {
        const std::string folder = GetSpecialFolderPath(csidl);
        if (folder.empty()) continue;
        const int depth = GetPathDepth(folder);
        // One level below the start folder, whatever that folder's own depth; it must be set anew
        // for each start.
        fSearchLevelLimit = depth + 1;
        SearchDirectory(*list, folder, true, depth);
    }
    for (const auto& drive : os::GetDrives()) {
        if (drive.Class != os::DriveClass::Fixed) continue;
        const int depth = GetPathDepth(drive.Root);
        fSearchLevelLimit = depth + 1;
        // Shortcuts lying on the drives are not followed, only the folders themselves are tested.
        SearchDirectory(*list, drive.Root, false, depth);
    }
    return list;
}

}  // namespace quor
