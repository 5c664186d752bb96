#pragma once
// Turns the package zip into a working installation: unpack into a new folder, add the empty
// start files, check the result against the zip and place the desktop launcher.
#include <functional>
#include <string>

#include "restore/RestoreTools.h"

namespace quor {

class TProgressBar;

// The points between the installer's steps at which other programs may have acted.
enum class TInstallStep {
    Checked,         // the target was resolved and found missing
    FolderMade,      // one folder was made: a new parent of the target, or the installation's own
                     // folder beside the target (the path: that folder)
    Unpacked,        // the package was unpacked (the path: the installation's folder beside the target)
    StartFilesMade,  // the empty start files were made (the same path)
    Verified,        // the check passed (the same path)
    Placed,          // the installation took the target's name (the path: the target)
};

struct TInstallPackageResult {
    bool Successful = false;
    std::string Error;
};

class TPavilexPackage {
public:
    explicit TPavilexPackage(const std::string& aPackageDirectory) : fPackageDirectory(aPackageDirectory) {}
    ~TPavilexPackage();
    TPavilexPackage(const TPavilexPackage&) = delete;
    TPavilexPackage& operator=(const TPavilexPackage&) = delete;

    // Safe on a pool thread: touches no window but the optional progress bar. The text is
    // resolved here (ResolveTargetFolder), however it is spelled.
    TInstallPackageResult InstallPavilex(const std::string& aInstallationDirectory, TProgressBar* aProgressBar);
    // The target as resolved earlier and shown to the user: when a folder of it that existed then
    // is no longer the same folder, or a part made since is a link, the run refuses rather than
    // install elsewhere. Every folder, file and removal of the run goes through the folders it
    // holds open, never through a link put into them.
    TInstallPackageResult InstallPavilex(const TTargetFolder& aTarget, TProgressBar* aProgressBar);

    // Called between the steps of InstallPavilex with the step and its path; lets tests act as
    // another program at that point.
    std::function<void(TInstallStep, const std::string&)> BetweenSteps;

    // Places the desktop launcher after a successful installation. Answers "" or, when no
    // launcher could be written, the reason (the Finished page shows it). The icon is written into
    // the installed folder as held since the run, beside any link put in its place, never through it.
    std::string CreateShortcuts();

    const std::string& InstallationDirectory() const { return fInstallationDirectory; }
    bool InstallationSuccessful() const { return fInstallationSuccessful; }

private:
    std::string fPackageDirectory;
    std::string fInstallationDirectory;
    bool fInstallationSuccessful = false;
    int fTargetFolder = -1;  // the installed folder, held from a successful run until the object goes
};

// The shell folder's path with a trailing delimiter; "" when there is none.
std::string GetSpecialFolderPath(int folderId);

// Writes a desktop launcher that starts target in its own folder.
bool CreateLink(const std::string& target, const std::string& arguments, const std::string& linkFile,
                const std::string& description, const std::string& iconFile);

}  // namespace quor
