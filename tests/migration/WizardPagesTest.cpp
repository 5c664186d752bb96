/*
 * Exercises a backup wizard without a user: the page loop with plain numbers, and the real pages
 * with a script. Execute returns only once a page has its modal result, so a test first fills
 * script_ with a step for each page it will show; the step reads controls, calls the page's
 * handlers and closes it. Dialog texts collect in dialogs_, and answer_ decides the reply. The
 * folder picker, the language, environment variables and the write budget are process-wide, so
 * they are reset after use.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "files/PATHES.h"
#include "migration/TranslationResources.h"
#include "migration/WizardPageLoop.h"
#include "migration/unQuorvaneBackupPages.h"
#include "migration/unQuorvaneBackupSetup.h"
#include "migration/unSelectProgramLanguage.h"
#include "platform/os/Drives.h"
#include "platform/os/Files.h"
#include "platform/os/Resources.h"
#include "platform/ui/FolderPicker.h"
#include "platform/ui/Forms.h"
#include "platform/ui/TaskDialog.h"
#include "platform/ui/UiThread.h"
#include "support/TempDir.h"
#include "support/UiTest.h"
#include "support/WizardScript.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

TEST(WizardPageLoop, ResultsMoveBetweenPages) {
    struct Case {
        std::vector<int> results;
        std::vector<int> pages;
        int last;
    };
    // Each result is what one shown page returns: 10 goes on, 9 goes back, 2 and 11 end the loop
    // at once. In the second case page 0 gives 10, page 1 gives 9, page 0 is shown again, then 1,
    // 2 and 3 follow; 10 on the last page ends the loop and becomes its result.
    const Case cases[] = {
        {{10, 10, 10, 10}, {0, 1, 2, 3}, 10},
        {{10, 9, 10, 10, 10, 10}, {0, 1, 0, 1, 2, 3}, 10},
        {{10, 10, 9, 10, 10, 10}, {0, 1, 2, 1, 2, 3}, 10},
        {{10, 11}, {0, 1}, 11},
        {{10, 10, 2}, {0, 1, 2}, 2},
        {{9, 10, 10, 10, 10}, {0, 0, 1, 2, 3}, 10},  // no page before the first
        {{10, 10, 10, 9, 10, 10}, {0, 1, 2, 3, 2, 3}, 10},
    };
    for (const auto& c : cases) {
        std::deque<int> results(c.results.begin(), c.results.end());
        std::vector<int> shown;
        // When the scripted results run out the callback answers 11, which ends the loop, so a
        // loop that asks for too many pages neither hangs nor reads from an empty deque.
        const int last = RunWizardPageLoop(4, [&](int index) {
            shown.push_back(index);
            if (results.empty()) return 11;
            const int r = results.front();
            results.pop_front();
            return r;
        });
        EXPECT_EQ(last, c.last);
        // The min keeps the end iterator within shown when the loop stopped early; the shorter
        // list then differs from c.pages and the test fails.
        EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + std::min(shown.size(), c.pages.size())), c.pages);
    }
}

TEST(LanguageDialog, PreselectionFollowsTheSystemLanguage) {
    // The argument and the result use different numberings: 12 going in gives 3, the French texts,
    // while 12 passed to SetLanguage selects the Dutch ones. Inputs without a match of their own,
    // 0 included, give 2.
    EXPECT_EQ(PreselectedLanguage(7), 1);
    EXPECT_EQ(PreselectedLanguage(12), 3);
    EXPECT_EQ(PreselectedLanguage(19), 2);  // Dutch Windows: English preselected
    EXPECT_EQ(PreselectedLanguage(9), 2);
    EXPECT_EQ(PreselectedLanguage(0), 2);
}

// Drives the wizard's pages: each page gets the next scripted action when it is shown.
class WizardPagesTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the application object is ready before a
    // form is constructed.
    static void SetUpTestSuite() { TApplication::Initialize(); }
    void SetUp() override {
        // The tests compare dialog texts and button captions in English, so the language is fixed
        // before a page is built.
        TTranslationResources::SetLanguage(2);
        w_.onShown = [this](TfmQuorvaneBackupBaseForm* page) { shown_.push_back(page->ClassName()); };
    }
    void TearDown() override {
        // The handlers that tests install capture local variables by reference, so one left in
        // place would refer to dead objects in the next test.
        SetFolderPickerHandler(nullptr);
        TTranslationResources::SetLanguage(0);
    }
    // Builds the smallest folder these tests use as an installation, below the temporary folder.
    // The result ends in a slash because the pages are compared with, and given, the path in that
    // form.
    std::string MakeInstallation(const std::string& rel) {
        tmp_.Write(rel + "/PAVIWIN.EXE", "exe");
        tmp_.Write(rel + "/Nivex.Px.Api.dll", "api");
        tmp_.Write(rel + "/STAMM/Kfm.dat", "kfm");
        fs::create_directories(tmp_ / rel / "OBJEKTE");
        return (tmp_ / rel).string() + "/";
    }
    static void Next(TfmQuorvaneBackupBaseForm* p) { test::WizardScript::Next(p); }

    // tmp_ must stay declared before w_, since members are initialised in declaration order and w_
    // takes its path.
    test::TempDir tmp_;
    test::WizardScript w_{tmp_.Path(), "drive"};
    // These references bind to members of w_, so assigning to script_ or answer_ changes what the
    // wizard script itself uses, and dialogs_ shows what it has collected.
    std::deque<test::WizardScript::Step>& script_ = w_.steps;
    std::vector<std::string>& dialogs_ = w_.dialogs;
    int& answer_ = w_.answer;
    std::vector<std::string> shown_;
};

TEST_F(WizardPagesTest, WholeBackupRoadWritesTheVerifiedPackage) {
    const std::string inst = MakeInstallation("drive/Pavi");
    fs::create_directories(tmp_ / "out");
    const std::string out = (tmp_ / "out").string();
    // One step for each of the four pages, in the order they appear. The casts also check the
    // order: a different page at the second or third place would give a null pointer.
    script_ = {
        Next,
        [&](TfmQuorvaneBackupBaseForm* p) {
            auto* page = dynamic_cast<TfmQuorvaneBackupSelectInstallation*>(p);
            EXPECT_EQ(page->cbbInstallationDirectory->Items()->count(), 1);
            // The only installation found is already selected, so the step can go on without
            // choosing one.
            EXPECT_EQ(page->SelectedDirectory(), inst);
            Next(p);
        },
        [&](TfmQuorvaneBackupBaseForm* p) {
            dynamic_cast<TfmQuorvaneBackupSelectOutputPath*>(p)->edOutputDirectory->SetText(out);
            Next(p);
        },
        [&](TfmQuorvaneBackupBaseForm* p) {
            EXPECT_EQ(p->Caption(), "Quorvane Backup 1.19");
            Next(p);
        },
    };
    TfmQuorvaneBackupSetup frame(nullptr);
    // A disabled timer cannot fire while the pages run, so the direct call below is the only thing
    // this test sets going.
    frame.Timer1->SetEnabled(false);
    EXPECT_EQ(frame.RunPages(), 10);
    // ClassName gives the base class name for each page, so this list proves only that four pages
    // were shown; which ones they were is checked by the casts in the steps.
    EXPECT_EQ(shown_, (std::vector<std::string>{"TfmQuorvaneBackupBaseForm", "TfmQuorvaneBackupBaseForm",
                                                "TfmQuorvaneBackupBaseForm", "TfmQuorvaneBackupBaseForm"}));
    // The streamed part is evaluated only when the expectation fails, so front() is reached only
    // with at least one dialog present.
    EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(fs::exists(tmp_ / "out/Quorvane Restore.exe"));
    EXPECT_TRUE(fs::exists(tmp_ / "out/Quorvane Restore.zip"));
    // The marker file must not outlive the backup; another test here shows that a page asks a
    // question when it finds one.
    EXPECT_FALSE(fs::exists(tmp_ / "drive/Pavi/UPDATE.$$$"));
}

TEST_F(WizardPagesTest, ExitAsksAndNoKeepsThePage) {
    answer_ = 5;  // No
    script_ = {[&](TfmQuorvaneBackupBaseForm* p) {
        p->OnBtnAbbrechen(p);
        // Still open after No: leave it with Next.
        QueueOnUiThread([p] { Next(p); });
    }};
    TfmQuorvaneBackupWelcome page(nullptr);
    EXPECT_EQ(page.Execute(), mrWizardNext);
    ASSERT_EQ(dialogs_.size(), 1u);
    // Only one dialog is counted, so leaving with Next afterwards must not ask again.
    EXPECT_EQ(dialogs_[0], "Are you sure you want to end the program?");
    answer_ = 0;  // Yes
    script_ = {[&](TfmQuorvaneBackupBaseForm* p) { p->OnBtnAbbrechen(p); }};
    TfmQuorvaneBackupWelcome again(nullptr);
    EXPECT_EQ(again.Execute(), mrWizardExit);
}

TEST_F(WizardPagesTest, BrowsedFolderWithoutTheLibraryIsRefused) {
    fs::create_directories(tmp_ / "empty");
    const std::string empty = (tmp_ / "empty").string();
    // Stands in for the user's choice: the folder goes back through the reference and true reports
    // that one was chosen.
    SetFolderPickerHandler([&](const std::string&, const std::string&, std::string& folder) {
        folder = empty;
        return true;
    });
    script_ = {[&](TfmQuorvaneBackupBaseForm* p) {
        auto* page = dynamic_cast<TfmQuorvaneBackupSelectInstallation*>(p);
        page->BrowseClick(page);
        // Browsing selects the folder even though it holds no installation; the refusal shows in
        // the check that runs before the next page, which returns false.
        EXPECT_EQ(page->cbbInstallationDirectory->SelectedTag(), BrowsedDirectoryTag);
        EXPECT_FALSE(page->OnNextStepContinueEvaluation());
        // The page refuses to go on, so the step closes it with Back; otherwise Execute would keep
        // waiting.
        p->SetModalResult(mrWizardBack);
    }};
    TfmQuorvaneBackupSelectInstallation page(nullptr, "");
    EXPECT_EQ(page.Execute(), mrWizardBack);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0], "The chosen directory does not contain an installation.");
}

TEST_F(WizardPagesTest, ActiveUsersStopTheRoadAndUpdateFlagNeedsYes) {
    const std::string inst = MakeInstallation("drive/Busy");
    // An empty file is enough, since its presence alone raises the question about a running
    // update.
    tmp_.Write("drive/Busy/UPDATE.$$$", "");
    fs::create_directories(tmp_ / "out");
    answer_ = 5;  // No to the update question
    script_ = {[&](TfmQuorvaneBackupBaseForm* p) {
        auto* page = dynamic_cast<TfmQuorvaneBackupSelectOutputPath*>(p);
        page->edOutputDirectory->SetText((tmp_ / "out").string());
        // The output folder is valid here, so it is the No to the update question that stops the
        // page. The next check fails on a folder that does not exist.
        EXPECT_FALSE(page->OnNextStepContinueEvaluation());
        page->edOutputDirectory->SetText((tmp_ / "missing").string());
        EXPECT_FALSE(page->OnNextStepContinueEvaluation());
        p->SetModalResult(mrWizardBack);
    }};
    TfmQuorvaneBackupSelectOutputPath page(nullptr, inst, "");
    EXPECT_EQ(page.Execute(), mrWizardBack);
    // Answering No must leave the marker alone, as it was there before the page was opened.
    EXPECT_TRUE(fs::exists(tmp_ / "drive/Busy/UPDATE.$$$"));
    ASSERT_EQ(dialogs_.size(), 2u);
    EXPECT_EQ(dialogs_[0], TTranslationResources::Find(60));
    EXPECT_EQ(dialogs_[1], TTranslationResources::Find(69));
    EXPECT_TRUE(fs::is_empty(tmp_ / "out"));
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST_F(WizardPagesTest, OutputPageDefaultsToAnExistingFolderAndNamesWhyItRefuses) {
    const char* oldHome = std::getenv("HOME");
    // The value is copied before setenv runs, because a later change of the environment may
    // invalidate the pointer getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    fs::create_directories(tmp_ / "home");
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    const std::string inst = MakeInstallation("drive/Pavi");
    // Two names that differ only in case, which needs a case-sensitive file system: elsewhere the
    // second write would replace the first and no duplicate would exist.
    tmp_.Write("drive/Pavi/STAMM/A.DAT", "upper");
    tmp_.Write("drive/Pavi/STAMM/a.dat", "lower");
    fs::create_directories(tmp_ / "out");
    std::vector<std::string> defaults;
    script_ = {[&](TfmQuorvaneBackupBaseForm* p) {
                   auto* page = dynamic_cast<TfmQuorvaneBackupSelectOutputPath*>(p);
                   // No desktop folder: the home folder, which exists.
                   defaults.push_back(page->OutputPath());
                   page->edOutputDirectory->SetText("/proc");  // exists, cannot be written
                   EXPECT_FALSE(page->OnNextStepContinueEvaluation());
                   page->edOutputDirectory->SetText((tmp_ / "out").string());
                   EXPECT_FALSE(page->OnNextStepContinueEvaluation());  // case duplicates
                   p->SetModalResult(mrWizardBack);
               },
               [&](TfmQuorvaneBackupBaseForm* p) {
                   defaults.push_back(dynamic_cast<TfmQuorvaneBackupSelectOutputPath*>(p)->OutputPath());
                   p->SetModalResult(mrWizardBack);
               }};
    TfmQuorvaneBackupSelectOutputPath page(nullptr, inst, "");
    EXPECT_EQ(page.Execute(), mrWizardBack);
    // Created only after the first page has closed, so the first page falls back to the home
    // folder and the second one finds the desktop folder.
    fs::create_directories(tmp_ / "desk");
    TfmQuorvaneBackupSelectOutputPath again(nullptr, inst, "");
    again.Execute();
    // This comes before the ASSERT below, which leaves the test at once on failure and would skip
    // it.
    setenv("HOME", savedHome.c_str(), 1);

    // Both defaults carry a trailing slash although the folders are named without one.
    EXPECT_EQ(defaults, (std::vector<std::string>{(tmp_ / "home").string() + "/", (tmp_ / "desk").string() + "/"}));
    ASSERT_EQ(dialogs_.size(), 2u);
    EXPECT_EQ(dialogs_[0], TTranslationResources::Find(102) + "\n/proc");
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this heading; the list of clashing names follows it.
    EXPECT_EQ(dialogs_[1].rfind(TTranslationResources::Find(26) + "\n" + TTranslationResources::Find(100), 0), 0u)
        << dialogs_[1];
    EXPECT_NE(dialogs_[1].find("STAMM/A.DAT / STAMM/a.dat"), std::string::npos) << dialogs_[1];
    EXPECT_TRUE(fs::is_empty(tmp_ / "out"));
    // The page's picture is drawn, not an empty frame.
    EXPECT_GT(test::DistinctColors(page.Image1->Picture().ToImage()), 8);
}

TEST_F(WizardPagesTest, PagesKeepTheirOwnNextCaptions) {
    fs::create_directories(tmp_ / "out");
    std::vector<std::string> captions;
    auto record = [&](TfmQuorvaneBackupBaseForm* p) {
        captions.push_back(p->QuorBottomPanel1->GetButtonCaption(bbNext));
        p->SetModalResult(mrWizardBack);
    };
    // Each Execute uses up one step, so the same recorder is listed once per page.
    script_ = {record, record, record};
    TfmQuorvaneBackupWelcome welcome(nullptr);
    welcome.Execute();
    TfmQuorvaneBackupSelectOutputPath output(nullptr, MakeInstallation("drive/P"), (tmp_ / "out").string());
    output.Execute();
    TfmQuorvaneBackupFinished finished(nullptr, (tmp_ / "out").string());
    finished.Execute();
    EXPECT_EQ(captions, (std::vector<std::string>{"Next", "Save", "Finish"}));
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// An output folder inside the installation is refused when it is chosen (browsed or handed in),
// with the folder and the installation named; nothing is packed.
TEST_F(WizardPagesTest, OutputFolderInsideTheInstallationIsRefusedWhenChosen) {
    const std::string inst = MakeInstallation("drive/Pavi");
    fs::create_directories(tmp_ / "drive/Pavi/Export");
    fs::create_directories(tmp_ / "out");
    const std::string inside = (tmp_ / "drive/Pavi/Export").string();
    SetFolderPickerHandler([&](const std::string&, const std::string&, std::string& folder) {
        folder = inside;
        return true;
    });
    script_ = {[&](TfmQuorvaneBackupBaseForm* p) {
        auto* page = dynamic_cast<TfmQuorvaneBackupSelectOutputPath*>(p);
        page->edOutputDirectory->SetText((tmp_ / "out").string());
        page->BrowseClick(page);
        // Compared without a trailing slash: the refused choice leaves the typed text exactly as
        // it was.
        EXPECT_EQ(page->OutputPath(), (tmp_ / "out").string());  // the earlier choice stays
        page->edOutputDirectory->SetText(inside);
        EXPECT_FALSE(page->OnNextStepContinueEvaluation());
        p->SetModalResult(mrWizardBack);
    }};
    TfmQuorvaneBackupSelectOutputPath page(nullptr, inst, "");
    EXPECT_EQ(page.Execute(), mrWizardBack);
    // The same text is expected twice, once from browsing and once from the check before the next
    // page. It names the chosen folder first, then the installation with its trailing slash.
    const std::string text = TTranslationResources::Find(130) + "\n" + inside + "\n" + TTranslationResources::Find(131) +
                             "\n" + inst;
    EXPECT_EQ(dialogs_, (std::vector<std::string>{text, text}));
    EXPECT_TRUE(fs::is_empty(tmp_ / "drive/Pavi/Export"));
    EXPECT_TRUE(fs::is_empty(tmp_ / "out"));
    EXPECT_FALSE(fs::exists(tmp_ / "drive/Pavi/UPDATE.$$$"));
}

// A pack that finds its temporary folder full gives one message, naming that folder and the room;
// nothing is copied or checked, and nothing stays in either folder or in the installation.
TEST_F(WizardPagesTest, FullTemporaryFolderGivesOneMessageAndStopsTheRoad) {
    const std::string inst = MakeInstallation("drive/Pavi");
    fs::create_directories(tmp_ / "out");
    fs::create_directories(tmp_ / "temp");
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", (tmp_ / "temp").c_str(), 1);
    // Read after TMPDIR is set, since temp_directory_path looks at that variable; the message must
    // name this same folder.
    const std::string temp = std::filesystem::temp_directory_path().string();
    script_ = {[&](TfmQuorvaneBackupBaseForm* p) {
        auto* page = dynamic_cast<TfmQuorvaneBackupSelectOutputPath*>(p);
        page->edOutputDirectory->SetText((tmp_ / "out").string());
        os::SetWriteBudgetForTests(0);  // every write of the pack finds the disk full
        EXPECT_FALSE(page->OnNextStepContinueEvaluation());
        // Lifted straight after the one call, so the limit covers the pack alone and does not
        // reach later writes or other tests.
        os::SetWriteBudgetForTests(-1);
        p->SetModalResult(mrWizardBack);
    }};
    TfmQuorvaneBackupSelectOutputPath page(nullptr, inst, "");
    EXPECT_EQ(page.Execute(), mrWizardBack);
    // An unset variable differs from an empty one, so the original pointer decides whether the old
    // value is put back or the variable removed.
    if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_EQ(dialogs_.size(), 1u) << dialogs_.back();
    const std::string head = TTranslationResources::Find(26) + TTranslationResources::Find(132) + "\n" + temp + "\n" +
                             TTranslationResources::Find(133);
    EXPECT_EQ(dialogs_[0].rfind(head, 0), 0u) << dialogs_[0];
    // The amount of room varies by machine, so only the fixed beginning and the unit at the end
    // are compared.
    EXPECT_EQ(dialogs_[0].substr(dialogs_[0].size() - 3), " KB") << dialogs_[0];
    EXPECT_TRUE(fs::is_empty(tmp_ / "out"));
    EXPECT_TRUE(fs::is_empty(tmp_ / "temp"));
    EXPECT_FALSE(fs::exists(tmp_ / "drive/Pavi/UPDATE.$$$"));
    // The lock file beside the marker must be gone too, so a failed pack leaves the installation
    // as it was.
    EXPECT_FALSE(fs::exists(tmp_ / "drive/Pavi/.UPDATE.$$$.backup.lck"));
}

}  // namespace
}  // namespace quor
