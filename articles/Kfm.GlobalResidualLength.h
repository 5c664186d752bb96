#pragma once
// The default usable residual length of profiles, kept in the global settings file. Apart from
// the article record types, which clash with the settings types.

namespace quor {

float ReadGlobalDefaultResidualLength();
// Saves the value with the global settings; raises when the file cannot be saved.
void WriteGlobalDefaultResidualLength(float aLength);

}  // namespace quor
