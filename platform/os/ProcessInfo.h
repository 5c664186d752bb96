#pragma once
// Facts about the own process and its user, and its limit of open files.
#include <cstdint>
#include <string>

namespace quor::os {

// Login name of the effective user; empty when the user database does not know it.
std::string CurrentUserName();
// Numeric id of the effective user.
uint32_t EffectiveUserId();
// Full path of the running program as it was started, taken at start (as Windows keeps it): a
// later rename or removal of the running file by another program does not change it. Empty when
// unknown.
std::string ExecutablePath();
// Raises the soft limit of open files to the hard limit; true when more files can be opened now
// than before.
bool RaiseOpenFileLimit();

// The memory of the machine and what this process may still take of it, in bytes; -1 where
// unknown or unlimited: the physical memory, what the kernel counts as available now, the room
// left under the process's address-space limit (memory its heap holds free counts as room) and
// under the memory limits of its control groups (version 1 and 2). The heap's free pages are given
// back to the system first.
struct tMemoryFacts {
    int64_t physical = -1;
    int64_t available = -1;
    int64_t addressSpaceLeft = -1;
    int64_t groupLeft = -1;
};
tMemoryFacts MemoryFacts();

// Room under the memory limits of the control groups a process is in, version 1
// (memory.limit_in_bytes, memory.usage_in_bytes) and version 2 (memory.max, memory.current), of
// each group and every group above it up to the root of its hierarchy. Clean file cache, active or
// not, counts as room: the kernel gives it back before it fails the group (memory.stat: active and
// inactive file pages less dirty ones, those under writeback and mapped ones, which the programs
// in the group keep using). cgroup is the text of /proc/<pid>/cgroup,
// mountinfo that of /proc/<pid>/mountinfo; root goes before every path read (a fake hierarchy).
// -1 when no limit is set.
int64_t ControlGroupRoom(const std::string& cgroup, const std::string& mountinfo, const std::string& root = {});

// This machine as other workstations sharing a folder tell it apart: "<host name>/<machine id>"
// (either part empty where the system does not tell it). Never a process id or a device number.
std::string ThisMachine();

}  // namespace quor::os
