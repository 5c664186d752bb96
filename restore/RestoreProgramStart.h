#pragma once
// Start-up of the restore setup: the units it uses, in dependency order, and the hooks through
// which they reach the user interface.

namespace quor {

void StartTransferSetup();

}  // namespace quor
