/*
 * Tests how the remote support program is searched for, cached and started, and how the online
 * help opens addresses and shows its status window. The fixture points the global program path at
 * a temporary folder, and the tests create files there to steer the search. Starting a program and
 * opening an address go through replaceable callbacks that record the call, so nothing is
 * launched.
 */
#include "forms/remotesupport.h"

#include <fstream>

#include "FormsTestSupport.h"
#include "base/Basics.Languages.h"
#include "files/PATHES.h"
#include "forms/OnlineHelpProcessor.h"
#include "forms/WinStatus.h"
#include "support/TempDir.h"

namespace quor {
namespace {

class RemoteSupportTest : public test::FormsTest {
 protected:
  // The program path and the language are globals, so their old values are kept for TearDown. The
  // search cache belongs to the class and outlives a test, so it is reset before and after.
  void SetUp() override {
    FormsTest::SetUp();
    oldProg = IsPathProgSet() ? GetPathProg() : std::string();
    SetPathProg(dir.Path().string());
    oldLang = ProgramLanguage;
    TRemoteSupportClient::ResetCache();
  }
  void TearDown() override {
    ProgramLanguage = oldLang;
    SetPathProg(oldProg);
    TRemoteSupportClient::ResetCache();
    SetRemoteSupportStarter(nullptr);
    SetQuickSupportBuilds({});
    FormsTest::TearDown();
  }
  void Touch(const std::string& Relative) {
    std::filesystem::path p = std::filesystem::path(dir.Path()) / Relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Cuts off the program folder so that tests can compare relative names; a result outside the
  // folder comes back in full.
  std::string Found() {
    std::string f = FindRemoteSupportProgram();
    std::string prefix = GetPathProg();
    return f.rfind(prefix, 0) == 0 ? f.substr(prefix.size()) : f;
  }
  test::TempDir dir;
  std::string oldProg;
  tLanguageEnum oldLang;
};

TEST_F(RemoteSupportTest, SearchOrder) {
  ProgramLanguage = lg_Deutsch;
  EXPECT_EQ(Found(), "");
  Touch("nvClient6_en.exe");
  EXPECT_EQ(Found(), "nvClient6.exe") << "German picks the German name even when only the English exists";
  // The search returned a name although no such file exists, so availability is a separate
  // question.
  EXPECT_FALSE(TRemoteSupportClient::IsAvailable());
  ProgramLanguage = lg_Englisch;
  EXPECT_EQ(Found(), "nvClient6_en.exe");
  // This file matches none of the names expected next; its presence moves the search on to the
  // TeamViewerQS names, and the language picks the ending.
  Touch("TeamViewerQS_xyz.exe");
  EXPECT_EQ(Found(), "TeamViewerQS_en.exe");
  ProgramLanguage = lg_Franzoesisch;
  EXPECT_EQ(Found(), "TeamViewerQS_FR.exe");
  ProgramLanguage = lg_Deutsch;
  EXPECT_EQ(Found(), "TeamViewerQS_de.exe");
  SetQuickSupportBuilds({"", "", "QS_de_build.exe", ""});
  Touch("TeamViewer/QS_de_build.exe");
  EXPECT_EQ(Found(), "TeamViewer/QS_de_build.exe");
  Touch("TeamViewer/TeamViewerQS.exe");
  EXPECT_EQ(Found(), "TeamViewer/TeamViewerQS.exe");
  std::ofstream(std::filesystem::path(dir.Path()) / "SERVICE.INI") << "[TOOL]\nTITLE=Hilfe\nFILENAME=tool.bin\n";
  Touch("tool.bin");
  EXPECT_EQ(Found(), "tool.bin") << "the configured service tool wins";
}

TEST_F(RemoteSupportTest, ConfiguredToolMustBeABareNameInTheProgramFolder) {
  Touch("TeamViewer/TeamViewerQS.exe");
  // A path, a parent step or a drive letter disqualifies the entry, and the search falls back to
  // the TeamViewer folder.
  for (const char* name : {"../outside.bin", "/bin/sh", "sub/tool.bin", "..", "C:\\x.exe"}) {
    SCOPED_TRACE(name);
    std::ofstream(std::filesystem::path(dir.Path()) / "SERVICE.INI")
        << "[TOOL]\nTITLE=T\nFILENAME=" << name << "\n";
    EXPECT_EQ(Found(), "TeamViewer/TeamViewerQS.exe");
  }
  EXPECT_TRUE(IsBareFileName("tool.exe"));
}

TEST_F(RemoteSupportTest, RunStartsTheCachedProgramDirectly) {
  std::vector<std::string> started;
  SetRemoteSupportStarter([&](const std::string& p) {
    started.push_back(p);
    return true;
  });
  EXPECT_FALSE(TRemoteSupportClient::Run());
  Touch("TeamViewer/TeamViewerQS.exe");
  TRemoteSupportClient::ResetCache();
  EXPECT_TRUE(TRemoteSupportClient::Run());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], TRemoteSupportClient::CachedPath());
  // The cache is not reset here, so Run has to notice by itself that the cached path is gone.
  std::filesystem::remove(std::filesystem::path(dir.Path()) / "TeamViewer/TeamViewerQS.exe");
  EXPECT_FALSE(TRemoteSupportClient::Run()) << "a program gone after the search is not started";
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(RemoteSupportTest, HelpOpensOnlyWebAddresses) {
  std::vector<std::string> opened;
  SetUrlOpener([&](const std::string& u) {
    opened.push_back(u);
    return true;
  });
  TOnlineHelpProcessor p;
  for (const char* u : {"https://hilfe.example/seite?id=1", "HTTP://host/x", "file:///etc/passwd", "javascript:x",
                        "", "https://", "https://host/a b", "/usr/bin/xterm", "--help"})
    p.OpenHelpUrl(u);
  // The opener refers to the local vector, so it is removed before the vector goes out of scope.
  SetUrlOpener(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://hilfe.example/seite?id=1", "HTTP://host/x"}));
}

TEST_F(RemoteSupportTest, HelpRequestShowsOneWindowAtATime) {
  TOnlineHelpProcessor p;
  p.BeginHelpRequest();
  TWinStatus* first = p.Status();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->UseThread());
  EXPECT_EQ(first->Text1(), "Onlinehilfe wird abgerufen");
  p.BeginHelpRequest();
  ASSERT_NE(p.Status(), nullptr);
  // One end call clears the status after two begin calls: requests are not counted.
  p.EndHelpRequest(true);
  EXPECT_EQ(p.Status(), nullptr);
}

}  // namespace
}  // namespace quor
