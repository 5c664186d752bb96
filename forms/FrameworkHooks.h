#pragma once
// The hooks through which the lower layers reach the user interface: the settings warning, the
// network-problem dialog and its message processing, the release of file handles, the emergency
// exit, the application's active state and the screen cursor. Each program's start-up installs
// them all with InstallFrameworkHooks.

#include <cstdint>
#include <string>

#include "base/Basics.Types.h"

namespace quor {

void InstallFrameworkHooks();

// The network-problem dialog the hooks show: a window without buttons that tells which file
// cannot be reached and that the operation keeps trying; null while none is shown.
class TForm;
TForm* NetProblemDialog();
// Its text for a file, a system error code, the access mode and a message (may be empty).
std::string NetProblemText(const std::string& FileName, uint32_t ErrorCode, tFcbNetOpenAccessMode AccessMode,
                           const std::string& Message);

}  // namespace quor
