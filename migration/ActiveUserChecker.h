#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quor {

// Answers whether other users still work in the installation, and shows them.
class TActiveUserChecker {
public:
    // False when the installation was never initialised (no registry object).
    bool AreUsersActive();
    // Shows the list of active users once when there are any; always answers false.
    bool PromptIfUsersAreActive();
    // The names joined by ", "; "" when nobody is active.
    std::string GetActiveUsersText();

private:
    std::optional<std::vector<std::string>> GetActiveUsers();
    std::optional<std::vector<std::string>> CollectActiveUsers();
    int ShowActiveUsersMessage();
};

}  // namespace quor
