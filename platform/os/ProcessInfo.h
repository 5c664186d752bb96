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

// The memory of the machine and what this process may still take of it, in bytes; -1 where
// unknown or unlimited: the physical memory, what the kernel counts as available now, the room
// left under the process's address-space limit and under its control group's memory limit.
struct tMemoryFacts {
    int64_t physical = -1;
    int64_t available = -1;
    int64_t addressSpaceLeft = -1;
    int64_t groupLeft = -1;
};
tMemoryFacts MemoryFacts();

}  // namespace quor::os
