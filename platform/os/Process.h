#pragma once
// Starting programs with an argument vector (never through a shell), reading what they write,
// and ending the own process.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quor::os {

// A started program whose standard output and standard error go into one pipe.
struct TCapturedProcess {
    pid_t Pid = -1;
    int ReadFd = -1;  // the parent's read end
};

// Starts program (a path; no PATH search) with argv[0] = program and the given arguments, its
// standard input from /dev/null. False with the last error set when it cannot be started.
bool StartCaptured(const std::string& program, const std::vector<std::string>& args, TCapturedProcess& proc);
// Reads up to size bytes from the pipe; 0 at the end, -1 on an error.
long ReadCaptured(TCapturedProcess& proc, char* buffer, std::size_t size);
// Waits at most timeoutMs for the program to end; returns its exit code (128 + signal when a
// signal ended it) or STILL_ACTIVE when it is still running. Closes the read end.
uint32_t FinishCaptured(TCapturedProcess& proc, int timeoutMs);

// Ends the own process at once with exitCode; no destructors, no atexit handlers.
[[noreturn]] void TerminateCurrentProcess(int exitCode);

}  // namespace quor::os
