/*
 * Builds the message for a failed comparison, in the wizard's current language, from two table
 * texts and the differences.
 */
#include "migration/TransferSetup.Types.h"

#include "migration/TranslationResources.h"

namespace quor {

std::string TIntegrityCheckResult::GetErrorText() const {
    std::string text = TTranslationResources::Find(47) + "\r\n" + TTranslationResources::Find(58) + "\r\n";
    for (const auto& line : Differences) text += line + "\r\n";
    return text;
}

}  // namespace quor
