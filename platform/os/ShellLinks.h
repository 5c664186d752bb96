#pragma once
// Shortcuts: freedesktop launchers (.desktop) are read and written; Windows shell links (.lnk)
// that came along with an installation are read.
#include <string>
#include <vector>

namespace quor::os {

struct TShellLink {
    std::string Target;      // the program the shortcut starts
    std::string Arguments;   // its arguments as one text
    std::string Description;
    std::string WorkingDir;
    std::string IconFile;
    // A program that runs Target (such as "wine" for a Windows program); empty when Target runs
    // by itself. A launcher then starts Runner with Target as its first argument and is hidden by
    // desktops that lack Runner (TryExec).
    std::string Runner;
};

// Reads a .desktop launcher or a .lnk shell link (told apart by content). False when the file
// cannot be read or is neither. A .lnk target prefers the network form when the link has one.
bool ReadShellLink(const std::string& file, TShellLink& link);

// Writes a launcher of type Application whose Exec line starts Target with Arguments (each
// argument already split), named Description. Replaces an existing file; false on failure.
bool WriteDesktopLauncher(const std::string& file, const TShellLink& link,
                          const std::vector<std::string>& arguments = {});

// One Exec argument quoted as the launcher format wants it (before the value escaping).
std::string QuoteExecArgument(const std::string& arg);

}  // namespace quor::os
