/*
 * Finds a remote-support program below the program folder, remembers its path and starts it on
 * request. IsAvailable() fills the cache through FindRemoteSupportProgram(), and Run() builds on
 * IsAvailable(). One mutex guards the cached path, the starter and the build names; they are
 * copied under the lock and used after it is released.
 */
#include "forms/remotesupport.h"

#include <mutex>

#include "base/Basics.Languages.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include <filesystem>
#include "platform/os/ShellOpen.h"

namespace quor {

namespace {

std::mutex gMutex;
std::string gCachedPath;
TProgramStarter gStarter;
TQuickSupportBuilds gBuilds;

std::string InProgramFolder(const std::string& Relative) {
  std::string prog = GetPathProg();
  if (!prog.empty() && prog.back() != '/') prog += '/';
  return prog + Relative;
}

bool Present(const std::string& Relative) { return FilePresent(InProgramFolder(Relative)); }

bool AnyQuickSupportMatch() {
  std::error_code ec;
  std::string dir = GetPathProg();
  for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    std::string n = e.path().filename().string();
    std::string upper;
    for (char c : n) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The prefix has 13 characters and the extension 4, so a length of at least 17 keeps the two
    // from overlapping.
    if (upper.rfind("TEAMVIEWERQS_", 0) == 0 && upper.size() >= 17 &&
        upper.compare(upper.size() - 4, 4, ".EXE") == 0 && e.is_regular_file(ec))
      return true;
  }
  return false;
}

}  // namespace

TProgramStarter SetRemoteSupportStarter(TProgramStarter Starter) {
  std::lock_guard lock(gMutex);
  // After the swap the parameter holds the previous starter, which the caller can keep and put
  // back later.
  std::swap(gStarter, Starter);
  return Starter;
}

void SetQuickSupportBuilds(const TQuickSupportBuilds& Builds) {
  std::lock_guard lock(gMutex);
  gBuilds = Builds;
}

bool IsBareFileName(const std::string& Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  // The colon is refused too, since it can introduce a drive: "Tool.exe" passes, "C:Tool.exe" and
  // "../Tool.exe" do not.
  return Name.find('/') == std::string::npos && Name.find('\\') == std::string::npos &&
         Name.find(':') == std::string::npos;
}

std::string FindRemoteSupportProgram() {
  const tLanguageEnum lang = ProgramLanguage;
  const bool german = lang == lg_Deutsch;
  const bool french = lang == lg_Franzoesisch;
  // The configured tool: only a plain file name inside the program folder counts, so that the
  // configuration cannot point at any other program.
  std::string title, file;
  if (GetServiceTool(title, file) && IsBareFileName(file) && Present(file)) return InProgramFolder(file);
  if (Present("TeamViewer/TeamViewerQS.exe")) return InProgramFolder("TeamViewer/TeamViewerQS.exe");
  TQuickSupportBuilds builds;
  {
    std::lock_guard lock(gMutex);
    builds = gBuilds;
  }
  auto tryBuild = [](const std::string& name) {
    return IsBareFileName(name) && Present("TeamViewer/" + name);
  };
  // Falls through from the wanted language to the others: French tries French, English, German,
  // Second; German tries German, Second; other languages start at English.
  if (french && tryBuild(builds.French)) return InProgramFolder("TeamViewer/" + builds.French);
  if (!german && tryBuild(builds.English)) return InProgramFolder("TeamViewer/" + builds.English);
  if (tryBuild(builds.German)) return InProgramFolder("TeamViewer/" + builds.German);
  if (tryBuild(builds.Second)) return InProgramFolder("TeamViewer/" + builds.Second);
  // The match only shows that some such build is there; the name returned depends on the language,
  // and IsAvailable() tests whether that file exists.
  if (AnyQuickSupportMatch()) {
    if (french) return InProgramFolder("TeamViewerQS_FR.exe");
    if (!german) return InProgramFolder("TeamViewerQS_en.exe");
    return InProgramFolder("TeamViewerQS_de.exe");
  }
  if (Present("nvClient6.exe") || Present("nvClient6_en.exe")) {
    if (german) return InProgramFolder("nvClient6.exe");
    return Present("nvClient6_en.exe") ? InProgramFolder("nvClient6_en.exe") : InProgramFolder("nvClient6.exe");
  }
  return {};
}

bool TRemoteSupportClient::IsAvailable() {
  std::string path;
  {
    std::lock_guard lock(gMutex);
    path = gCachedPath;
  }
  if (path.empty()) {
    // Runs without the lock, because the search locks the same non-recursive mutex and would
    // otherwise deadlock. An empty result is stored as empty, so the next call searches again.
    path = FindRemoteSupportProgram();
    std::lock_guard lock(gMutex);
    gCachedPath = path;
  }
  return !path.empty() && FilePresent(path);
}

bool TRemoteSupportClient::Run() {
  if (!IsAvailable()) return false;
  std::string path = CachedPath();
  if (!FilePresent(path)) return false;
  TProgramStarter starter;
  {
    std::lock_guard lock(gMutex);
    // Calling a copy outside the lock lets the starter use the functions here without blocking
    // itself.
    starter = gStarter;
  }
  // Started directly: no shell, no arguments.
  if (starter) return starter(path);
  return os::StartDetached(path);
}

void TRemoteSupportClient::ResetCache() {
  std::lock_guard lock(gMutex);
  gCachedPath.clear();
}

std::string TRemoteSupportClient::CachedPath() {
  std::lock_guard lock(gMutex);
  return gCachedPath;
}

}  // namespace quor
