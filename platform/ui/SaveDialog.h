#pragma once
// The platform's save-file dialog.
#include <functional>
#include <string>

namespace quor {

// Asks for a file to write. Filter pairs are separated by "|" ("Textdatei|*.txt|Alle Dateien|*.*");
// DefaultExt (without dot) is added to a name without extension. True and FileName set when
// confirmed. Runs on the user-interface thread.
bool PromptForSaveFile(const std::string& Title, const std::string& Filter, const std::string& DefaultExt,
                       std::string& FileName);

// Replaces the dialog (tests answer it); empty restores the real one. Answers the previous one.
using TSaveFileHandler = std::function<bool(const std::string& Title, const std::string& Filter,
                                            const std::string& DefaultExt, std::string& FileName)>;
TSaveFileHandler SetSaveFileHandler(TSaveFileHandler Handler);

}  // namespace quor
