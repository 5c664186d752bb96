#pragma once
// Starting a program without waiting for it, and handing an address to the desktop's browser.
// Never through a shell: the program and its arguments go to the new process as they are.

#include <string>
#include <vector>

namespace quor::os {

// Starts program (a path; no PATH search) with the given arguments and does not wait; the child
// is reaped in the background. False when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args = {});
// Hands Url to the desktop's opener (xdg-open) as its one argument; false when that fails.
bool OpenUrlInBrowser(const std::string& Url);

}  // namespace quor::os
