#pragma once
// Facts about the own process and its user, and its limit of open files.
#include <cstdint>
#include <string>

namespace quor::os {

// Login name of the effective user; empty when the user database does not know it.
std::string CurrentUserName();
// Numeric id of the effective user.
uint32_t EffectiveUserId();
// Full path of the running program; empty when unknown.
std::string ExecutablePath();
// Raises the soft limit of open files to the hard limit; true when more files can be opened now
// than before.
bool RaiseOpenFileLimit();

}  // namespace quor::os
