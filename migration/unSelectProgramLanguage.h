#pragma once
// The language dialog both wizards show at start: English, Deutsch, Français, Nederlands.
#include <cstdint>

#include "forms/QuorForm.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/StdCtrls.h"

namespace quor {

// Primary language id of the user's locale (LC_ALL, LC_MESSAGES, LANG): 7 German, 12 French,
// 19 Dutch, 9 English, 0 unknown.
int SystemPrimaryLanguage();
// The preselected wizard language for a primary language id: German 1, French 3, else English 2.
uint8_t PreselectedLanguage(int primaryLanguage);

class TfmSelectProgramLanguage : public TQuorForm {
public:
    explicit TfmSelectProgramLanguage(TComponent* AOwner);
    std::string ClassName() const override { return "TfmSelectProgramLanguage"; }

    // Preselects from the system language; OK: language := the chosen code, true.
    bool execute(uint8_t& language);

    TComboBox* cbLanguage = nullptr;
    TButton* btnOk = nullptr;
    TButton* btnAbort = nullptr;
};

}  // namespace quor
