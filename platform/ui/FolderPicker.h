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

// Qt's own texts in its dialogs (the picker's labels, columns and buttons) in the language of the
// ISO 639-1 code, from the toolkit's installed translations; false (English texts) when that
// language has none installed. Runs on the user-interface thread.
bool SetDialogLanguage(const std::string& Code);

}  // namespace quor
