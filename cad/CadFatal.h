#pragma once
// The drawing model's door to the fatal-error hook, for its own programming errors only: nothing
// that file or settings content can cause goes here.
#include <string>

namespace quor {

void CadFatal(const std::string& Msg, const std::string& Detail);

}  // namespace quor
