/*
 * Builds the dialog that asks for the program language and turns the answer into a language code.
 * In execute the locale variables give a primary language id, the id gives a preselected code, and
 * the combo box item tagged with that code is selected. The codes live in the item tags, so the
 * order of the items and the values of the codes are independent.
 */
#include "migration/unSelectProgramLanguage.h"

#include <cstdlib>
#include <string>

#include "migration/unQuorvaneBackupBaseForm.h"
#include "platform/ui/ExtCtrls.h"

namespace quor {

// The first variable that is set and not empty decides, even when its value names no known
// language. Two letters count, in lower case: "de_DE.UTF-8" gives "de" and so 7, "C" gives 0.
int SystemPrimaryLanguage() {
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    const std::string code = locale.substr(0, 2);
    if (code == "de") return 7;
    if (code == "fr") return 12;
    if (code == "nl") return 19;
    if (code == "en") return 9;
    return 0;
}

uint8_t PreselectedLanguage(int primaryLanguage) {
    if (primaryLanguage == 7) return 1;
    if (primaryLanguage == 12) return 3;
    return 2;
}

TfmSelectProgramLanguage::TfmSelectProgramLanguage(TComponent* AOwner) : TQuorForm(AOwner) {
    SetCaption("Sprache / Language");
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetPosition(TPosition::poScreenCenter);
    SetClientWidth(320);
    SetClientHeight(150);
    SetColor(WizardColor);
    auto* title = new TPanel(this);
    title->SetParent(this);
    title->SetBounds(0, 0, 320, 56);
    title->SetColor(clWhite);
    auto* de = new TLabel(this);
    de->SetParent(title);
    de->SetBounds(12, 8, 296, 18);
    de->SetCaption("Bitte wählen Sie eine Sprache:");
    auto* en = new TLabel(this);
    en->SetParent(title);
    en->SetBounds(12, 30, 296, 18);
    en->SetCaption("Please select a language:");
    cbLanguage = new TComboBox(this);
    cbLanguage->SetParent(this);
    cbLanguage->SetBounds(12, 70, 296, 24);
    for (auto [text, code] : {std::pair{"English", 2}, {"Deutsch", 1}, {"Français", 3}, {"Nederlands", 12}})
        cbLanguage->AddItem(text, code);
    btnOk = new TButton(this);
    btnOk->SetParent(this);
    btnOk->SetBounds(128, 112, 85, 27);
    btnOk->SetCaption("&OK");
    btnOk->SetModalResult(mrOk);
    btnOk->SetDefault(true);
    btnAbort = new TButton(this);
    btnAbort->SetParent(this);
    btnAbort->SetBounds(223, 112, 85, 27);
    btnAbort->SetCaption("&Abbrechen");
    btnAbort->SetModalResult(mrAbort);
    btnAbort->SetCancel(true);
}

bool TfmSelectProgramLanguage::execute(uint8_t& language) {
    // Overwrites the caller's variable before the dialog opens, so it has changed even when the
    // answer is false.
    language = PreselectedLanguage(SystemPrimaryLanguage());
    const int index = cbLanguage->IndexOfTag(language);
    // Falls back to the first item, English, when no item carries the code as its tag.
    cbLanguage->SetItemIndex(index >= 0 ? index : 0);
    if (ShowModal() != mrOk || cbLanguage->ItemIndex() < 0) return false;
    language = static_cast<uint8_t>(cbLanguage->ItemTag(cbLanguage->ItemIndex()));
    return true;
}

}  // namespace quor
