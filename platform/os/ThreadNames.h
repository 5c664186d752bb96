#pragma once
// Debugging names of threads. The system keeps at most 15 bytes of a thread's name; the full
// name is kept here, by system thread id, for as long as the thread is named.
#include <cstdint>
#include <string>

namespace quor::os {

// The calling thread's system id (what a debugger and /proc show).
uint32_t CurrentThreadId();
// Names the calling thread: the system gets the first 15 bytes, the registry the whole name.
void NameThreadForDebugging(const std::string& Name);
// The full name of a thread named through NameThreadForDebugging; empty when there is none.
std::string ThreadDebugName(uint32_t ThreadId);
// Drops the calling thread's name from the registry (a thread does this before it ends).
void ForgetThreadName();
// Lets the calling thread run only when nothing else wants the processor (idle scheduling,
// else the lowest nice value); false when the system refuses both.
bool LowerCurrentThreadToIdlePriority();
// Lets the calling thread give way to threads of normal priority without being starved by them
// (nice 10): on a busy machine, locks it holds and waits for it stay short. False when refused.
bool LowerCurrentThreadToBackgroundPriority();

}  // namespace quor::os
