#pragma once
// Start-up of the backup wizard: the units it uses, in dependency order, and the hooks through
// which they reach the user interface.

namespace quor {

void StartQuorvaneBackup();

}  // namespace quor
