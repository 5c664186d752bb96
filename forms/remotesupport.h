#pragma once
// The remote-support program: found in the program folder, started directly.

#include <functional>
#include <string>

namespace quor {

// Starts a program (full path, no arguments); true when it was started. Replaceable (tests).
using TProgramStarter = std::function<bool(const std::string& Path)>;
TProgramStarter SetRemoteSupportStarter(TProgramStarter Starter);

// Names of the maker's customised quick-support builds in the folder "TeamViewer"; empty names
// are skipped. Set by the program's start-up when it ships such builds.
struct TQuickSupportBuilds {
  std::string French;
  std::string English;
  std::string German;
  std::string Second;
};
void SetQuickSupportBuilds(const TQuickSupportBuilds& Builds);

class TRemoteSupportClient {
 public:
  static bool IsAvailable();
  // False when nothing is available or the file has gone; else starts it.
  static bool Run();
  static void ResetCache();
  // The cached path (empty: not searched or not found).
  static std::string CachedPath();
};

// The search itself (answers the full path, or empty).
std::string FindRemoteSupportProgram();
// True for a plain file name: no folder part, not "." or "..".
bool IsBareFileName(const std::string& Name);

}  // namespace quor
