#pragma once
// Stack frames of the calling thread, from glibc's backtrace with names through dladdr and the
// C++ demangler. Names are only known for exported symbols; other frames show module + offset.

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

struct TStackFrame {
  uintptr_t Address = 0;
  std::string Module;    // file of the shared object or program, empty when unknown
  std::string Function;  // demangled name, empty when unknown
  uintptr_t Offset = 0;  // from the function's start, else from the module's base
};

// Frames of the caller, innermost first; Skip drops that many frames above the caller.
std::vector<TStackFrame> CaptureStackFrames(int Skip = 0, int MaxFrames = 64);

// One line per frame: "[0x...] module: function + 0x..".
std::string FormatStackFrame(const TStackFrame& Frame);
std::vector<std::string> StackFrameLines(const std::vector<TStackFrame>& Frames);

// Demangled form of a C++ symbol name; the name itself when it is not mangled.
std::string DemangleSymbol(const char* Name);

}  // namespace quor
