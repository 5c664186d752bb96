#pragma once
// The hooks that the programs' start-up installs for the lower layers: which are still empty,
// and a guard that puts them back as they were, so that a test of a start-up leaves the
// other tests of its program alone.

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/Basics.Routines.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/quorsystem.h"
#include "xml/yqxml.h"

namespace quor::test {

inline auto FrameworkHookRefs() {
  return std::tie(SettingsWarningMessageHook, ShowNetProblemDialog, CloseNetProblemDialog, NetProblemProcessMessages,
                  ReleaseFileHandlesHook, EmergencyExitApplicationHook, ApplicationActiveHook, GetScreenCursorHook,
                  SetScreenCursorHook);
}

inline std::vector<std::string> EmptyFrameworkHooks() {
  static const char* const names[] = {"SettingsWarningMessageHook", "ShowNetProblemDialog", "CloseNetProblemDialog",
                                      "NetProblemProcessMessages",  "ReleaseFileHandlesHook",
                                      "EmergencyExitApplicationHook", "ApplicationActiveHook", "GetScreenCursorHook",
                                      "SetScreenCursorHook"};
  std::vector<std::string> empty;
  size_t i = 0;
  std::apply([&](auto&... hook) { ((hook ? void() : empty.push_back(names[i]), ++i), ...); }, FrameworkHookRefs());
  return empty;
}

template <class... T>
std::tuple<std::decay_t<T>...> CopyOf(const std::tuple<T&...>& Refs) {
  return Refs;
}

class SavedFrameworkHooks {
 public:
  SavedFrameworkHooks() : saved_(FrameworkHookRefs()) {}
  ~SavedFrameworkHooks() { FrameworkHookRefs() = saved_; }
  SavedFrameworkHooks(const SavedFrameworkHooks&) = delete;
  SavedFrameworkHooks& operator=(const SavedFrameworkHooks&) = delete;

 private:
  decltype(CopyOf(FrameworkHookRefs())) saved_;
};

}  // namespace quor::test
