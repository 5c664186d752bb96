/*
 * Turns the sessions found in the registry into a yes or no, a comma-joined text and a message
 * box. The public questions go through GetActiveUsers, which collects afresh on every call, so the
 * text shown can differ from the answer that led to it.
 */
#include "migration/ActiveUserChecker.h"

#include "base/winlog.h"
#include "migration/PaviUser.QuorNetz.Sessions.h"
#include "migration/TranslationResources.h"
#include "migration/WizardDialog.h"

namespace quor {

std::optional<std::vector<std::string>> TActiveUserChecker::CollectActiveUsers() {
    DebugLog("UserCheckInProg", 42);
    // Sessions with a status above 0 count, and a name is followed by its path in brackets when
    // there is one.
    auto names = CollectActiveUserNames(0, true);
    DebugLog("UserCheckInProg end", 42);
    return names;
}

std::optional<std::vector<std::string>> TActiveUserChecker::GetActiveUsers() {
    // The user master file is opened for each lookup (GetUserNameOfNumber), read-only.
    return CollectActiveUsers();
}

bool TActiveUserChecker::AreUsersActive() {
    if (!NetFile()) return false;
    const auto names = GetActiveUsers();
    // No value and an empty list both mean nobody. A registry that could not be read stands in the
    // list as an entry and so counts as active.
    return names && !names->empty();
}

std::string TActiveUserChecker::GetActiveUsersText() {
    const auto names = GetActiveUsers();
    std::string text;
    if (!names) return text;
    for (size_t i = 0; i < names->size(); ++i) text += (i ? ", " : "") + (*names)[i];
    return text;
}

int TActiveUserChecker::ShowActiveUsersMessage() {
    const std::string text =
        TTranslationResources::Find(4) + "\r\r" + GetActiveUsersText() + "\r\r" + TTranslationResources::Find(5);
    return ShowWizardDialog(TTranslationResources::Find(62), text, 1, nullptr, TDialogButtons::dbOk);
}

bool TActiveUserChecker::PromptIfUsersAreActive() {
    if (AreUsersActive()) ShowActiveUsersMessage();
    return false;
}

}  // namespace quor
