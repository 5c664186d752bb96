#pragma once
// Finds installations of the design application: through shortcuts in the desktop, start-menu and
// application-data folders, and at the top of every fixed file system.
#include <memory>
#include <string>
#include <vector>

#include "files/quorver.h"

namespace quor {

struct tDirSettingsRec {
    std::string fPath;  // ends with the path delimiter
    tProgrammArt fProgrammArt = tProgrammArt::pa_Keine;
};

class TInstallationfinder {
public:
    std::unique_ptr<std::vector<tDirSettingsRec>> FindInstallationDirectories();

    // Exposed for tests.
    bool IsNewInstallationDirectory(const std::vector<tDirSettingsRec>& list, const std::string& directory) const;

private:
    void SearchDirectory(std::vector<tDirSettingsRec>& list, const std::string& directory, bool lookAtFiles, int depth);
    int AddInstallationDirectory(std::vector<tDirSettingsRec>& list, const std::string& path);
    tDirSettingsRec MakeDirSettings(const std::string& directory);

    int fSearchLevelLimit = 0;
};

// Components of the path plus one: a file-system root has depth 1.
int GetPathDepth(const std::string& path);

// The shell folder's path with a trailing delimiter; "" when there is none.
std::string GetSpecialFolderPath(int csidl);

// Reads a launcher or shell link; true when its target exists or lies on a removable or CD-ROM drive.
bool ReadShortcut(const std::string& linkFile, std::string& target, std::string& arguments, std::string& description);

}  // namespace quor
