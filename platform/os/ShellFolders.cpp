/*
 * Works out per-user folder paths from environment variables, with the password database and fixed
 * names below the home folder as fallbacks. SpecialFolderPath chooses by id: the desktop goes
 * through a variable, the user-dirs file and a default in turn, while the other known ids build on
 * DataHome. Nothing is cached, so a changed environment shows at the next call, and an empty
 * string means "no path" at each level.
 */
#include "platform/os/ShellFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quor::os {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string DataHome() {
    std::string d = Env("XDG_DATA_HOME");
    // A relative value counts as unset, since the XDG rules accept absolute paths only.
    if (!d.empty() && d.front() == '/') return d;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

// XDG_DESKTOP_DIR="$HOME/Desktop" from ~/.config/user-dirs.dirs (the format xdg-user-dirs writes).
std::string DesktopFromUserDirs(const std::string& home) {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Dropping the five characters of $HOME keeps the slash: "$HOME/Desk" with home /home/u
        // gives /home/u/Desk.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

}  // namespace

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    // getpwuid_r also returns 0 when there is no entry, leaving result null. pw_dir points into
    // buf, so it is copied into the returned string before buf goes away.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir) return result->pw_dir;
    return {};
}

std::string SpecialFolderPath(int csidl) {
    const std::string home = HomeFolder();
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY: {
            std::string d = Env("XDG_DESKTOP_DIR");
            if (!d.empty() && d.front() == '/') return d;
            if (home.empty()) return {};
            d = DesktopFromUserDirs(home);
            return d.empty() ? home + "/Desktop" : d;
        }
        case CSIDL_PROGRAMS: {
            const std::string data = DataHome();
            return data.empty() ? std::string() : data + "/applications";
        }
        case CSIDL_APPDATA:
        case CSIDL_LOCAL_APPDATA:
            return DataHome();
        default:
            return {};
    }
}

}  // namespace quor::os
