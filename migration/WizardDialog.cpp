/*
 * Turns a wizard's message into a task dialog request, with uniform line breaks and translated
 * button captions, and passes the dialog's answer back.
 */
#include "migration/WizardDialog.h"

#include "base/System.h"
#include "migration/TranslationResources.h"
#include "platform/ui/TaskDialog.h"

namespace quor {
namespace {

// Texts joined with CR alone would show on one line here; every CR, CR LF or LF becomes LF.
std::string NormaliseLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair, so "a\r\n\r\nb" keeps two line breaks instead of
            // getting four.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

int ShowWizardDialog(const std::string& caption, const std::string& text, int icon, TComponent* owner,
                     TDialogButtons buttons) {
    TTaskDialogRequest r;
    r.Caption = caption;
    r.Text = NormaliseLineBreaks(text);
    // The range is tested before the cast, so an icon value such as 7 shows no icon.
    r.Icon = (icon >= 0 && icon <= 3) ? static_cast<TTaskDialogIcon>(icon) : TTaskDialogIcon::None;
    r.Owner = owner;
    switch (buttons) {
        case TDialogButtons::dbOk:
            r.Buttons = {{"OK", 0}};
            break;
        case TDialogButtons::dbYesNo:
            // The number beside each caption is that button's answer, so the result does not
            // depend on the language.
            r.Buttons = {{TTranslationResources::Find(12), 0}, {TTranslationResources::Find(13), 5}};
            break;
        default:
            throw ENotSupportedException("Value " + std::to_string(static_cast<int>(buttons)) +
                                         " not supported by TDialogButtons.");
    }
    return ShowTaskDialog(r);
}

}  // namespace quor
