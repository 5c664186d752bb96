#pragma once
// Shell special folders mapped onto the XDG folders of the current user.
#include <string>

namespace quor::os {

// The folder ids in use: desktop (0 and 16), start-menu programs (2), application data (26),
// local application data (28).
inline constexpr int CSIDL_DESKTOP = 0;
inline constexpr int CSIDL_PROGRAMS = 2;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 16;
inline constexpr int CSIDL_APPDATA = 26;
inline constexpr int CSIDL_LOCAL_APPDATA = 28;

// The folder's path without a trailing separator; "" for an unknown id or when no home folder is
// known. Desktop: $XDG_DESKTOP_DIR, else DESKTOP from user-dirs.dirs, else ~/Desktop. Programs:
// $XDG_DATA_HOME/applications. Application data: $XDG_DATA_HOME (default ~/.local/share).
std::string SpecialFolderPath(int csidl);

// The user's home folder ($HOME, else the password database); "" when unknown.
std::string HomeFolder();

}  // namespace quor::os
