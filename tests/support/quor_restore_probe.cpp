// quor-restore-probe: the restore program's road from its start to Install, without its windows,
// for tests that start it from a package's folder under the program's name. For each line read
// from stdin it answers one line on stdout:
//   "zip"              the package it looks up now (where Install would read it)
//   "install <target>" installs that package into target: "ok", or "error: " and the reason
#include <iostream>
#include <string>

#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "zip") {
            std::cout << quor::GetPackageZipFileName() << std::endl;
        } else if (line.rfind("install ", 0) == 0) {
            quor::TPavilexPackage package(quor::GetPackageZipFileName());
            const auto result = package.InstallPavilex(line.substr(8), nullptr);
            std::string error = result.Error;
            for (char& c : error)
                if (c == '\r' || c == '\n') c = ' ';
            std::cout << (result.Successful ? "ok" : "error: " + error) << std::endl;
        } else {
            std::cout << "error: unknown command" << std::endl;
        }
    }
    return 0;
}
