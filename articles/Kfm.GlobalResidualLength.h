#pragma once
// The default usable residual length of profiles, kept in the global settings file. Apart from
// the article record types, which clash with the settings types.

namespace quor {

float ReadGlobalDefaultResidualLength();
// Writes the value into the global settings file and drops the cached settings; raises when the
// file cannot be opened or saved.
void WriteGlobalDefaultResidualLength(float aLength);

}  // namespace quor
