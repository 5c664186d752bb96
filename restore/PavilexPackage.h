#pragma once
// Turns the package zip into a working installation: unpack into a new folder, add the empty
// start files, check the result against the zip and place the desktop launcher.
#include <functional>
#include <string>

namespace quor {

class TProgressBar;

// The points between the installer's steps at which other programs may have acted.
enum class TInstallStep {
    Checked,         // the target was resolved and found missing
    FolderMade,      // one folder of the target's path was made (the path: that folder)
    Unpacked,        // the package was unpacked into the target
    StartFilesMade,  // the empty start files were made
};

struct TInstallPackageResult {
    bool Successful = false;
    std::string Error;
};

class TPavilexPackage {
public:
    explicit TPavilexPackage(const std::string& aPackageDirectory) : fPackageDirectory(aPackageDirectory) {}

    // Safe on a pool thread: touches no window but the optional progress bar. An absolute path is
    // taken as shown to the user, resolved already (ResolveTargetFolder): when it no longer
    // resolves to itself (a link put at one of its parts since), the run refuses rather than
    // install elsewhere. Other text is resolved here.
    TInstallPackageResult InstallPavilex(const std::string& aInstallationDirectory, TProgressBar* aProgressBar);

    // Called between the steps of InstallPavilex with the step and its path; lets tests act as
    // another program at that point.
    std::function<void(TInstallStep, const std::string&)> BetweenSteps;

    // Places the desktop launcher after a successful installation. Answers "" or, when no
    // launcher could be written, the reason (the Finished page shows it).
    std::string CreateShortcuts();

    const std::string& InstallationDirectory() const { return fInstallationDirectory; }
    bool InstallationSuccessful() const { return fInstallationSuccessful; }

private:
    std::string fPackageDirectory;
    std::string fInstallationDirectory;
    bool fInstallationSuccessful = false;
};

// The shell folder's path with a trailing delimiter; "" when there is none.
std::string GetSpecialFolderPath(int folderId);

// Writes a desktop launcher that starts target in its own folder.
bool CreateLink(const std::string& target, const std::string& arguments, const std::string& linkFile,
                const std::string& description, const std::string& iconFile);

}  // namespace quor
