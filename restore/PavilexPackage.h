#pragma once
// Turns the package zip into a working installation: unpack into a new folder, add the empty
// start files, check the result against the zip and place the desktop launcher.
#include <string>

namespace quor {

class TProgressBar;

struct TInstallPackageResult {
    bool Successful = false;
    std::string Error;
};

class TPavilexPackage {
public:
    explicit TPavilexPackage(const std::string& aPackageDirectory) : fPackageDirectory(aPackageDirectory) {}

    // Safe on a pool thread: touches no window but the optional progress bar.
    TInstallPackageResult InstallPavilex(const std::string& aInstallationDirectory, TProgressBar* aProgressBar);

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
