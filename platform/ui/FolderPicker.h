#pragma once
// The platform's folder picker.
#include <functional>
#include <string>

namespace quor {

// Lets the user pick one folder, starting in StartFolder (none when empty); true and Folder set
// when confirmed. Runs on the user-interface thread.
bool SelectFolder(const std::string& Title, const std::string& StartFolder, std::string& Folder);

// Replaces the picker (tests answer it); empty restores the real one. Answers the previous one.
using TFolderPickerHandler = std::function<bool(const std::string& Title, const std::string& StartFolder, std::string& Folder)>;
TFolderPickerHandler SetFolderPickerHandler(TFolderPickerHandler Handler);

}  // namespace quor
