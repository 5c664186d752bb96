#pragma once
// The main block both wizards share.
#include <cstdint>
#include <functional>
#include <string>

namespace quor {

class TCustomForm;

// Starts the form layer's units, sets the application title, hides the main form and shows the
// language dialog. Cancel: answers 0 at once. OK: createFrame(dialog, language) makes the hidden
// frame form, which becomes the main form; the dialog is freed and the message loop runs.
int RunWizardProgram(const std::string& title,
                     const std::function<TCustomForm*(TCustomForm* dialog, uint8_t language)>& createFrame);

}  // namespace quor
