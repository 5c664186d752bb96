#pragma once
// The one message and question dialog of both wizards.
#include <string>

namespace quor {

class TComponent;

// 0: one "OK" button; 1: Yes and No.
enum class TDialogButtons { dbOk = 0, dbYesNo = 1 };

// Icon 0 none, 1 warning, 2 error, 3 information. Answers 0 for OK or Yes, 5 for No, 2 when the
// dialog was closed with Esc or its close box; callers treat anything but 0 as No. A buttons
// value outside the enumeration raises ENotSupportedException.
int ShowWizardDialog(const std::string& caption, const std::string& text, int icon, TComponent* owner,
                     TDialogButtons buttons);

}  // namespace quor
