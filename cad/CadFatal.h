#pragma once
// The drawing model's door to the fatal-error hook, for its own programming errors only: nothing
// that file or settings content can cause goes here. (Kept apart because the base unit's header
// and the settings types declare one enumeration twice.)
#include <string>

namespace quor {

void CadFatal(const std::string& Msg, const std::string& Detail);

}  // namespace quor
