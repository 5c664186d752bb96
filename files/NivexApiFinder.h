#pragma once
// Locates the programming-interface library of an installation; its presence marks an
// installation of the current generation of the design application.
#include <string>

namespace quor {

class TNivexApiFinder {
public:
    // Whether JoinPath(aBasePath, "Nivex.Px.Api.dll") exists.
    static bool Has_11_X_Pavilex(const std::string& aBasePath);
    // Tries "bin/Nivex.Px.Api.dll", "Nivex.Px.Api.dll" and "Pavidll.dll" in this order and stops
    // at the first that exists; when none exists, answers the last one tried.
    static std::string FindDllAndFilename(const std::string& aBasePath, std::string& aFilename);
    static std::string FindDll(const std::string& aBasePath);
};

}  // namespace quor
