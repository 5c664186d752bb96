/*
 * Captures return addresses, resolves each to a module and symbol, and turns the result into text.
 * CaptureStackFrames does the lookup while the modules are still loaded; the formatting functions
 * use just the stored fields, so they can run later or on another thread.
 */
#include "platform/os/StackTrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quor {

std::string DemangleSymbol(const char* Name) {
  if (!Name || !*Name) return {};
  int status = 0;
  // The demangler allocates with malloc, hence free as the deleter. A plain C name such as main
  // gives a non-zero status and is returned unchanged.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(Name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(Name);
}

std::vector<TStackFrame> CaptureStackFrames(int Skip, int MaxFrames) {
  if (MaxFrames <= 0) return {};
  // Room for the wanted frames, the skipped ones and this function itself: 64 + 0 + 1 = 65 by
  // default.
  std::vector<void*> buffer(static_cast<size_t>(MaxFrames) + static_cast<size_t>(Skip) + 1);
  int n = backtrace(buffer.data(), static_cast<int>(buffer.size()));
  std::vector<TStackFrame> frames;
  // Frame 0 is this function.
  for (int i = 1 + Skip; i < n && static_cast<int>(frames.size()) < MaxFrames; ++i) {
    TStackFrame f;
    f.Address = reinterpret_cast<uintptr_t>(buffer[static_cast<size_t>(i)]);
    Dl_info info{};
    // An address in no loaded object fails here; its frame is still kept, with the address alone.
    if (dladdr(buffer[static_cast<size_t>(i)], &info)) {
      if (info.dli_fname) f.Module = info.dli_fname;
      if (info.dli_sname) {
        f.Function = DemangleSymbol(info.dli_sname);
        f.Offset = f.Address - reinterpret_cast<uintptr_t>(info.dli_saddr);
      } else {
        // No symbol covers the address, so the offset counts from the module's load base.
        f.Offset = f.Address - reinterpret_cast<uintptr_t>(info.dli_fbase);
      }
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::string FormatStackFrame(const TStackFrame& Frame) {
  char addr[64];
  std::snprintf(addr, sizeof addr, "[0x%zx] ", static_cast<size_t>(Frame.Address));
  char off[32];
  std::snprintf(off, sizeof off, " + 0x%zx", static_cast<size_t>(Frame.Offset));
  std::string module = Frame.Module.empty() ? "?" : Frame.Module;
  auto slash = module.find_last_of('/');
  // Keeps the file name only: /usr/lib/libx.so shows as libx.so.
  if (slash != std::string::npos) module = module.substr(slash + 1);
  std::string line = addr + module + ": ";
  line += Frame.Function.empty() ? std::string("?") : Frame.Function;
  line += off;
  return line;
}

std::vector<std::string> StackFrameLines(const std::vector<TStackFrame>& Frames) {
  std::vector<std::string> lines;
  lines.reserve(Frames.size());
  for (const TStackFrame& f : Frames) lines.push_back(FormatStackFrame(f));
  return lines;
}

}  // namespace quor
