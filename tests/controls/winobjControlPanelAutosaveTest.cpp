// Minimising or restoring a control panel's group saves the autosave file: what the framework
// keeps there (a remembered answer, a form's placement, a list's columns) comes back in a new
// process. An open update defers the save until it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/Quor.Dependency.Container.h"
#include "controls/QuorListView.h"
#include "files/PATHES.h"
#include "forms/FormsAutosave.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/winobj.ScrollBox.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"
#include "support/UiTest.h"
#include "xml/AutosaveXml.h"
#include "xml/FileSettingsResourceProvider.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Each test runs against its own temporary data directory and a freshly created autosave document.
// The tests treat the existence of the file named by remote as the sign that a save has happened,
// and delete it between steps so that the next save can be seen on its own.
class ControlPanelAutosaveTest : public ::testing::Test {
protected:
    test::TempDir tmp{"cpautosave"};
    std::string savedDataHome;
    std::string remote;

    // Order matters: the data home is redirected and the settings provider registered before the
    // old document is dropped, and only then is a new one asked for its file name.
    void SetUp() override {
        test::EnsureUi();
        test::UseFixedScreen(1920, 1080, 96);
        SetPathProg(tmp.Path().string());
        // The value is copied into a string because setenv may invalidate the pointer getenv
        // returned. An unset variable leaves the string empty, which TearDown takes as the cue to
        // unset it again.
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedDataHome = v;
        setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
        TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();
        FreeAutosaveXml();
        fs::create_directories(GetPathUserPref());
        remote = GetAutosaveXml()->RemoteFileName();
        InstallFormsAutosaveRoot();
    }
    void TearDown() override {
        SetAutosaveRoot(nullptr);
        FreeAutosaveXml();
        TQuorDIContainer::Instance().UnregisterInterface<ISettingsResourceProvider>();
        if (savedDataHome.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    }
};

// The smallest form that can trigger a save: one control panel with one area holding an edit. The
// struct deletes neither pointer; the panel and the edit are constructed with the form as owner.
struct PanelForm {
    TForm form{nullptr};
    TquorControlPanel* cp;
    TQuorControlPanelArea* area;
    PanelForm() {
        form.SetBounds(0, 0, 400, 400);
        cp = new TquorControlPanel(&form);
        cp->SetParent(&form);
        cp->SetBounds(0, 0, 300, 300);
        area = cp->AddAreaPnl("Anzeige");
        auto* edit = new TEdit(&form);
        cp->AddControl(edit, 0, nullptr, area);
        cp->arrange();
    }
    // Goes through the button's click as a user would. Each call flips the state, so the first
    // minimises and the second restores.
    void Toggle() { area->MinimizeButton()->Click(); }
};

// Reads the installed store by swapping in null and putting the returned one straight back. No
// store is installed between the two calls, so nothing may ask for one meanwhile.
std::shared_ptr<IDontShowAgainStore> AnswerStore() {
    auto store = SetDontShowAgainStore(nullptr);
    SetDontShowAgainStore(store);
    return store;
}

TEST_F(ControlPanelAutosaveTest, WhatTheFrameworkKeepsComesBackInANewProcess) {
    AnswerStore()->Store("RemoveUpdateFlag", true, mrNo);
    {
        TQuorForm placed(nullptr, TQuorBaseForm::TCreateNew{});
        placed.SetName("fmSelectOutputPath");
        placed.SetBounds(120, 130, 640, 480);
        placed.AutoSave();
    }
    {
        TComponent owner(nullptr);
        owner.SetName("FormA");
        TQUORListView list(&owner);
        list.SetName("List1");
        list.AddColumn("A", 120);
        list.AddColumn("B", 80);
        list.DoAutoSave();
    }
    // None of the three steps above may write the file themselves, otherwise its appearance after
    // the toggle would prove nothing.
    ASSERT_FALSE(fs::exists(remote));
    PanelForm p;
    p.Toggle();
    ASSERT_TRUE(p.area->Minimized());
    ASSERT_TRUE(fs::exists(remote)) << "minimising saves";
    // Needs xmllint on the path; a missing tool fails this check just as malformed XML does.
    EXPECT_EQ(std::system(("xmllint --noout '" + remote + "'").c_str()), 0);
    // With the file gone, restoring has to write it again, so the reads below check that second
    // save.
    fs::remove(remote);
    p.Toggle();
    ASSERT_FALSE(p.area->Minimized());
    ASSERT_TRUE(fs::exists(remote)) << "restoring saves";

    // A new process reads the file.
    EXPECT_EQ(test::RunPrograms({[&]() -> std::string {
                  // Parses the file by path instead of using the shared document, whose contents a
                  // forked child would inherit. The lambda returns the first thing missing, or an
                  // empty string when all three entries are found.
                  TAutosaveXml fresh(remote);
                  TQuorXMLNode* root = fresh.DocumentNode();
                  TQuorXMLNode* dlg = root->GetElementByTagName("DontShowMessageDlg");
                  dlg = dlg ? dlg->GetElementByTagName("RemoveUpdateFlag") : nullptr;
                  if (!dlg || !dlg->GetBoolAttribute("DontShowAgain") || dlg->GetIntAttribute("ModalResult") != mrNo)
                      return "no remembered answer";
                  TQuorXMLNode* form = root->GetElementByTagName("fmSelectOutputPath");
                  form = form ? form->GetElementByTagName("fmSelectOutputPath") : nullptr;  // below its version
                  if (!form || form->GetIntAttribute("WIDTH") != 640 || form->GetIntAttribute("HEIGHT") != 480)
                      return "no form placement";
                  TQuorXMLNode* list = root->GetElementByTagName("FormA");
                  list = list ? list->GetElementByTagName("List1") : nullptr;
                  TQuorXMLNode* cols = list ? list->GetElementByTagName("COLUMNS") : nullptr;
                  // COUNT is tested first, so COLUMN0 is dereferenced only when two columns were
                  // recorded.
                  if (!cols || cols->GetIntAttribute("COUNT") != 2 ||
                      cols->GetElementByTagName("COLUMN0")->GetIntAttribute("WIDTH") != 120)
                      return "no list columns";
                  return "";
              }}),
              "");

    // And the framework's own readers take them from a document read anew from the file.
    FreeAutosaveXml();
    bool dontShow = false, hasResult = false;
    int result = 0;
    ASSERT_TRUE(AnswerStore()->Find("RemoveUpdateFlag", dontShow, result, hasResult));
    EXPECT_TRUE(dontShow);
    EXPECT_EQ(result, mrNo);
    TQuorForm placed(nullptr, TQuorBaseForm::TCreateNew{});
    placed.SetName("fmSelectOutputPath");
    // These bounds differ from the saved ones in all four values, so a load that changed nothing
    // would fail the comparison.
    placed.SetBounds(300, 200, 500, 400);
    EXPECT_TRUE(placed.AutoLoad(true, true, false));
    EXPECT_EQ(placed.BoundsRect(), Bounds(120, 130, 640, 480));
    TComponent owner(nullptr);
    owner.SetName("FormA");
    TQUORListView list(&owner);
    list.SetName("List1");
    list.SetAutoSave(false);
    // Both columns start at 50, so 120 and 80 can only come from the loaded settings.
    list.AddColumn("A", 50);
    list.AddColumn("B", 50);
    list.DoAutoLoad();
    EXPECT_EQ(GetColumnRealWidth(list.Column(0)), 120);
    EXPECT_EQ(GetColumnRealWidth(list.Column(1)), 80);
}

// Updates nest: with two open, the first EndUpdate leaves one and writes nothing, and the second
// closes the last and saves. The two toggles bring the area back to its starting state, yet the
// save is still due.
TEST_F(ControlPanelAutosaveTest, OpenUpdateDefersTheSaveUntilItEnds) {
    AnswerStore()->Store("Deferred", true, mrYes);
    PanelForm p;
    p.cp->BeginUpdate();
    p.cp->BeginUpdate();
    p.Toggle();
    p.Toggle();
    EXPECT_FALSE(fs::exists(remote));
    p.cp->EndUpdate();
    EXPECT_FALSE(fs::exists(remote)) << "one update is still open";
    p.cp->EndUpdate();
    ASSERT_TRUE(fs::exists(remote));
    fs::remove(remote);
    // The deferred save was used up above, so an empty update pair must not write the file again.
    p.cp->BeginUpdate();
    p.cp->EndUpdate();
    EXPECT_FALSE(fs::exists(remote)) << "nothing was deferred";
}

}  // namespace
}  // namespace quor
