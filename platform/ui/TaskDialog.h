#pragma once
// A task dialog: caption, text, main icon and custom buttons, each with its modal result.
#include <functional>
#include <string>
#include <vector>

namespace quor {

class TComponent;

enum class TTaskDialogIcon { None = 0, Warning = 1, Error = 2, Information = 3 };

struct TTaskDialogButton {
    std::string Caption;
    int ModalResult;
};

struct TTaskDialogRequest {
    std::string Caption;
    std::string Text;
    TTaskDialogIcon Icon = TTaskDialogIcon::None;
    std::vector<TTaskDialogButton> Buttons;
    TComponent* Owner = nullptr;
};

// Modal result of the pressed button; Esc or the close box give 2 (cancel). Runs on the
// user-interface thread (a call from another thread is marshalled there).
int ShowTaskDialog(const TTaskDialogRequest& Request);

// Replaces the dialog (tests answer it); an empty handler restores the real dialog. Answers the
// previous handler.
using TTaskDialogHandler = std::function<int(const TTaskDialogRequest&)>;
TTaskDialogHandler SetTaskDialogHandler(TTaskDialogHandler Handler);

}  // namespace quor
