// Both wizards driven page by page as a user clicks through them, in each language: backup of a
// generated installation onto a "stick", then the restore program's pages installing it anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "base/Basics.Colors.h"
#include "files/quorver.h"
#include "migration/TranslationResources.h"
#include "migration/unQuorvaneBackupPages.h"
#include "migration/unQuorvaneBackupSetup.h"
#include "migration/unSelectProgramLanguage.h"
#include "platform/os/Drives.h"
#include "platform/os/Resources.h"
#include "platform/ui/FolderPicker.h"
#include "platform/ui/TaskDialog.h"
#include "platform/ui/UiThread.h"
#include "restore/RestoreTools.h"
#include "restore/unQuorvaneRestorePages.h"
#include "forms/WinStatus.h"
#include "support/FakeInstallation.h"
#include "support/LabelCheck.h"
#include "support/TempDir.h"
#include "support/UiTest.h"
#include "support/WizardScript.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

using Step = test::WizardScript::Step;

// The script in w_ acts on the pages as they appear, one step for each page, and picked_ is what
// the folder dialog answers. Tests fill both before they run a wizard.
class WizardWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::EnsureUi();
        TPavilexColors::SetBlue2003Values();  // as the programs start
    }
    void SetUp() override {
        // Stands in for the folder dialog: it always reports a choice, namely the value picked_
        // has at that moment. It holds this fixture's address, so TearDown has to remove it.
        SetFolderPickerHandler([this](const std::string&, const std::string&, std::string& folder) {
            folder = picked_;
            return true;
        });
        // Each page is photographed before its step acts, while it still shows its first state.
        w_.beforeStep = [this](TfmQuorvaneBackupBaseForm* page) { Shoot(page); };
        const char* artifacts = std::getenv("QUOR_TEST_ARTIFACTS");
        // Without the environment variable the pictures go into the temporary folder and vanish
        // with it.
        shots_ = artifacts ? fs::path(artifacts) / "wizard-pages" : tmp_ / "shots";
    }
    void TearDown() override {
        SetFolderPickerHandler(nullptr);
        TTranslationResources::SetLanguage(0);
    }
    // Saves the page as PNG and checks that it shows something.
    void Shoot(TfmQuorvaneBackupBaseForm* page) {
        const QImage image = page->GrabImage();
        // An empty page would show hardly more than its background, so more than two colours are
        // asked for.
        EXPECT_GT(test::DistinctColors(image), 2) << prefix_ << " page " << shot_;
        fs::create_directories(shots_);
        // The number counts up with each picture, and the test resets it with each new prefix,
        // giving names like de-backup-0.png and de-backup-1.png.
        const fs::path file = shots_ / (prefix_ + "-" + std::to_string(shot_++) + ".png");
        EXPECT_TRUE(page->SaveToPng(file.string())) << file;
        EXPECT_GT(fs::file_size(file), 0u);
        // Compared with an empty list rather than tested for emptiness, so a failure prints the
        // labels that are cut off.
        EXPECT_EQ(test::CutLabels(page), std::vector<std::string>{}) << file;
    }
    static void Next(TfmQuorvaneBackupBaseForm* p) { test::WizardScript::Next(p); }
    static void Back(TfmQuorvaneBackupBaseForm* p) { test::WizardScript::Back(p); }

    test::TempDir tmp_;
    // The order of the members matters: w_ is built from the path of tmp_, and the references
    // below bind to parts of w_.
    test::WizardScript w_{tmp_.Path(), "server"};
    std::deque<Step>& script_ = w_.steps;
    std::vector<std::string>& dialogs_ = w_.dialogs;
    int& answer_ = w_.answer;
    std::string picked_;
    fs::path shots_;
    std::string prefix_;
    int shot_ = 0;
};

TEST_F(WizardWalk, BackupThenRestoreThroughEveryPageInEveryLanguage) {
    const std::pair<uint8_t, const char*> languages[] = {{1, "de"}, {2, "en"}, {3, "fr"}, {12, "nl"}};
    test::FakeInstallationOptions o;
    o.FileCount = 40;
    o.TotalBytes = 150000;
    // Lies in "server", the folder name given to w_; the select page is expected to have found it
    // without browsing.
    const fs::path src = tmp_ / "server/Pavi";
    test::MakeFakeInstallation(src, o);
    const std::string name = ProgrammArtToName(tProgrammArt(3));

    for (const auto& [language, code] : languages) {
        SCOPED_TRACE(code);
        TTranslationResources::SetLanguage(language);
        // Looks up the text at the time of the call, so it follows the language set just above.
        const auto T = [](int id) { return TTranslationResources::Find(id); };
        const fs::path stick = tmp_ / "stick" / code;
        fs::create_directories(stick);
        // Emptied for each language, since the counts of dialogs below are meant for one walk.
        dialogs_.clear();
        prefix_ = std::string(code) + "-backup";
        shot_ = 0;

        // Backup: Next, Back, Next; the found installation; Browse to the stick; Cancel answered
        // No keeps the page; Next packs; Finished.
        picked_ = stick.string();
        // The steps must stand in the order of the pages. Each casts the page to the type it
        // expects; a failed ASSERT leaves only that lambda, so Next is then not clicked.
        script_ = {
            [&](auto* p) {
                auto* page = dynamic_cast<TfmQuorvaneBackupWelcome*>(p);
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(page->lblWelcomeText1->Caption(), T(2));
                Next(p);
            },
            Back,
            Next,
            [&](auto* p) {
                auto* page = dynamic_cast<TfmQuorvaneBackupSelectInstallation*>(p);
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(page->lblInstallationText->Caption(), T(9));
                // The page gives its folder with a closing slash, which the path lacks.
                EXPECT_EQ(page->SelectedDirectory(), src.string() + "/");
                Next(p);
            },
            [&](auto* p) {
                auto* page = dynamic_cast<TfmQuorvaneBackupSelectOutputPath*>(p);
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(page->lblSelectOutputPathText->Caption(), T(11));
                EXPECT_EQ(page->btnBrowseOutputDirectory->Caption(), T(15));
                page->BrowseClick(page);
                EXPECT_EQ(page->OutputPath(), stick.string());
                answer_ = 5;  // No: stay
                p->OnBtnAbbrechen(p);
                // Next is queued so that it runs after this step has returned and the cancelled
                // close is over. The lambda copies the page pointer, because p ends with the step,
                // and sets the answer back before it clicks.
                QueueOnUiThread([this, p] {
                    answer_ = 0;
                    Next(p);
                });
            },
            [&](auto* p) {
                auto* page = dynamic_cast<TfmQuorvaneBackupFinished*>(p);
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(page->lblFinishedText2->Caption(), T(66));
                Next(p);
            },
        };
        {
            // The block ends the backup window's life before its results are checked and the
            // restore window is made.
            TfmQuorvaneBackupSetup frame(nullptr);
            frame.Timer1->SetEnabled(false);
            EXPECT_EQ(frame.RunPages(), 10);
        }
        // A step left over would mean that a page never appeared.
        EXPECT_TRUE(script_.empty());
        ASSERT_EQ(dialogs_.size(), 1u);  // only the end question
        const fs::path zip = stick / (name + " Restore.zip");
        ASSERT_TRUE(fs::exists(zip));
        ASSERT_TRUE(fs::exists(stick / (name + " Restore.exe")));

        // Restore: Next; Browse to the new folder; Next installs; Finished.
        dialogs_.clear();
        prefix_ = std::string(code) + "-restore";
        shot_ = 0;
        // This folder is not created here, so the restore has to make it.
        const fs::path target = tmp_ / "new" / code / "Pavi";
        picked_ = target.string();
        script_ = {
            [&](auto* p) {
                auto* page = dynamic_cast<TfmQuorvaneRestoreWelcome*>(p);
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(page->lblWelcomeText1->Caption(), T(71));
                EXPECT_EQ(p->Caption(), name + " Restore " + RestoreVersion);
                Next(p);
            },
            [&](auto* p) {
                auto* page = dynamic_cast<TfmQuorvaneRestoreInstallPackage*>(p);
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(page->lblChooseOutputDirectory->Caption(), T(72));
                // The click reaches the handler from SetUp, which now answers the new target.
                page->btnBrowseOutputDirectoryClick(page);
                EXPECT_EQ(page->edOutputDirectory->Text(), target.string());
                Next(p);
            },
            [&](auto* p) {
                auto* page = dynamic_cast<TfmQuorvaneRestoreFinished*>(p);
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(page->Label3->Caption(), T(53));
                Next(p);
            },
        };
        {
            TfmQuorvaneRestoreSetup frame(nullptr);
            frame.Timer1->SetEnabled(false);
            // Names the package this run just wrote, and must be set before the pages run.
            frame.PackageZip = zip.string();
            EXPECT_EQ(frame.RunRestorePages(), 10);
        }
        EXPECT_TRUE(script_.empty());
        // The message after << is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
        // Compares whole trees; the expected one is derived from the source, as a restored
        // installation need not equal it file by file.
        EXPECT_EQ(test::DescribeTreeDifference(test::ExpectedRestoredTree(src), test::ReadTree(target)), "");
        EXPECT_TRUE(fs::exists(tmp_ / "desk" / (MakeValidFileName(name) + ".desktop")));
        // The name is the same in every language, so a file left here would satisfy the next
        // round's check even if that restore wrote none.
        fs::remove(tmp_ / "desk" / (MakeValidFileName(name) + ".desktop"));
    }
}

TEST_F(WizardWalk, LanguageDialogShowsItsWholeTexts) {
    TfmSelectProgramLanguage dialog(nullptr);
    // No language has been chosen when this dialog appears, hence a caption in two of them.
    EXPECT_EQ(dialog.Caption(), "Sprache / Language");
    EXPECT_EQ(test::CutLabels(&dialog), std::vector<std::string>{});
    fs::create_directories(shots_);
    EXPECT_GT(test::DistinctColors(dialog.GrabImage()), 2);
    EXPECT_TRUE(dialog.SaveToPng((shots_ / "language.png").string()));
}

TEST_F(WizardWalk, ProgressWindowShowsWholeHeadlinesInEveryLanguage) {
    const std::pair<uint8_t, const char*> languages[] = {{1, "de"}, {2, "en"}, {3, "fr"}, {12, "nl"}};
    for (const auto& [language, code] : languages) {
        SCOPED_TRACE(code);
        TTranslationResources::SetLanguage(language);
        const auto T = [](int id) { return TTranslationResources::Find(id); };
        // The packaging road's two headlines, then the restore's one.
        for (const int headline : {68, 70}) {
            // A new window for each headline, always built with text 68, so that headline 70 is
            // measured after replacing another text, as happens during packing.
            TWinStatus status(T(68), T(34), true, nullptr);
            status.SetCaption(T(62));
            status.Show();
            status.SetText1(T(headline));
            // The form is used by the checks that follow, so a missing one has to end the test
            // here.
            ASSERT_NE(status.Form(), nullptr);
            EXPECT_EQ(test::CutLabels(status.Form()), std::vector<std::string>{}) << headline;
            fs::create_directories(shots_);
            const fs::path file = shots_ / (std::string(code) + "-progress-" + std::to_string(headline) + ".png");
            EXPECT_GT(test::DistinctColors(status.Form()->GrabImage()), 2);
            EXPECT_TRUE(status.Form()->SaveToPng(file.string())) << file;
            status.Hide(false);
        }
    }
}

}  // namespace
}  // namespace quor
