/*
 * Probes fixed library names under a base folder with FilePresent. A returned path is no proof of
 * a hit, because a miss yields the Pavidll.dll path as well.
 */
#include "files/NivexApiFinder.h"

#include "files/FBasics.h"

namespace quor {

bool TNivexApiFinder::Has_11_X_Pavilex(const std::string& aBasePath) {
    return FilePresent(JoinPath(aBasePath, "Nivex.Px.Api.dll"));
}

std::string TNivexApiFinder::FindDllAndFilename(const std::string& aBasePath, std::string& aFilename) {
    std::string path;
    for (const char* name : {"bin/Nivex.Px.Api.dll", "Nivex.Px.Api.dll", "Pavidll.dll"}) {
        // Keeps the "bin/" prefix when that candidate is found.
        aFilename = name;
        path = JoinPath(aBasePath, aFilename);
        if (FilePresent(path)) break;
    }
    return path;
}

std::string TNivexApiFinder::FindDll(const std::string& aBasePath) {
    std::string name;
    return FindDllAndFilename(aBasePath, name);
}

}  // namespace quor
