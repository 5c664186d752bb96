#include "platform/os/StackTrace.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quor {
namespace {

// Exported through the shared C++ runtime: a frame whose name dladdr can find.
TEST(StackTraceTest, FramesOfTheCallerHaveAddressesAndModules) {
  std::vector<TStackFrame> frames = CaptureStackFrames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_NE(frames[0].Address, 0u);
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                          [](const TStackFrame& f) { return f.Module.find("platform_tests") != std::string::npos; }));
  // Somewhere below us the C library started the program.
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const TStackFrame& f) {
    return f.Function.find("__libc_start") != std::string::npos;
  }));
  EXPECT_LE(CaptureStackFrames(0, 2).size(), 2u);
  EXPECT_TRUE(CaptureStackFrames(0, 0).empty());
}

TEST(StackTraceTest, DemanglesAndFormats) {
  EXPECT_EQ(DemangleSymbol("_ZN4quor18CaptureStackFramesEii"), "quor::CaptureStackFrames(int, int)");
  EXPECT_EQ(DemangleSymbol("main"), "main");
  EXPECT_EQ(DemangleSymbol(nullptr), "");
  TStackFrame f{0x1234, "/usr/lib/libx.so", "fn()", 0x10};
  EXPECT_EQ(FormatStackFrame(f), "[0x1234] libx.so: fn() + 0x10");
  EXPECT_EQ(FormatStackFrame(TStackFrame{0x1, "", "", 0}), "[0x1] ?: ? + 0x0");
}

}  // namespace
}  // namespace quor
