/*
 * The restore wizard is run without a user: each test queues one step per page, and the step fills
 * in fields and presses buttons on the page it is given. A test sets the script and the dialog
 * answer first, then gives the frame its zip and calls RunRestorePages, which comes back with a
 * result code once the pages are through. Afterwards it checks the captions of the pages shown,
 * the texts of the dialogs and the files on disk. Nearly all of this state sits in the fixture and
 * is filled while the pages run.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "files/quorver.h"
#include "migration/PavilexInstallation.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "platform/ui/Forms.h"
#include "platform/ui/TaskDialog.h"
#include "platform/ui/UiThread.h"
#include "restore/RestoreTools.h"
#include "restore/unQuorvaneRestorePages.h"
#include "platform/zip/ZipTestSupport.h"
#include "support/TempDir.h"
#include "support/WizardScript.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Joins a temporary folder with a script that plays the user. The short names at the end are
// references into that script, so setting script_ or answer_ changes what the running wizard
// meets.
class RestorePagesTest : public ::testing::Test {
protected:
    // The application object is set up once for the whole suite and not for every test.
    static void SetUpTestSuite() { TApplication::Initialize(); }
    void SetUp() override {
        TTranslationResources::SetLanguage(1);
        // Each dialog is recorded as caption, a bar and text, so one string comparison covers
        // both.
        w_.dialogText = [](const TTaskDialogRequest& r) { return r.Caption + "|" + r.Text; };
        w_.onShown = [this](TfmQuorvaneBackupBaseForm* page) { shown_.push_back(page->Caption()); };
    }
    void TearDown() override {
        TTranslationResources::SetLanguage(0);
        // A restore takes over the program name of its package, and that name is process-wide.
        // Without this reset the title expected by the missing-zip test would depend on the order
        // of the tests.
        SetProgramName("Quorvane");
    }
    std::string MakePackage() {
        tmp_.Write("src/Nivex.Px.Api.dll", "api");
        tmp_.Write("src/RURADEVI.EXE", "start");
        tmp_.Write("src/STAMM/Kfm.dat", "kfm");
        const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(3)));
        tmp_.Write("src/KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
        fs::create_directories(tmp_ / "pkg");
        TPavilexInstallation inst((tmp_ / "src").string());
        EXPECT_TRUE(inst.Compress((tmp_ / "work").string(), nullptr).Successful);
        EXPECT_TRUE(inst.CopyTo((tmp_ / "pkg").string()).Successful);
        // The package is found by its extension, as its name depends on the edition. If there is
        // none, the empty answer makes the test that uses it fail.
        for (auto& e : fs::directory_iterator(tmp_ / "pkg"))
            if (e.path().extension() == ".zip") return e.path().string();
        return {};
    }
    static void Next(TfmQuorvaneBackupBaseForm* p) { test::WizardScript::Next(p); }

    test::TempDir tmp_;
    // Members are built in the order they are declared: tmp_ must come before w_, which takes its
    // path, and w_ before the references below that bind to its parts.
    test::WizardScript w_{tmp_.Path(), "", "Desktop"};
    std::deque<test::WizardScript::Step>& script_ = w_.steps;
    std::vector<std::string>& dialogs_ = w_.dialogs;
    int& answer_ = w_.answer;
    std::vector<std::string> shown_;
};

// With no zip the run ends before the first page: one dialog, no caption recorded, and a result of
// its own, 12, instead of the 10 of a finished restore.
TEST_F(RestorePagesTest, MissingZipEndsWithTheMessage) {
    TfmQuorvaneRestoreSetup frame(nullptr);
    // With the timer off, the direct call below is what runs the pages, at a moment the test
    // decides.
    frame.Timer1->SetEnabled(false);
    frame.PackageZip = (tmp_ / "none.zip").string();
    EXPECT_EQ(frame.RunRestorePages(), 12);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0], "Quorvane Restore|" + TTranslationResources::Find(57));
    EXPECT_TRUE(shown_.empty());
}

TEST_F(RestorePagesTest, WholeRestoreRoadInstallsAndPlacesTheLauncher) {
    const std::string zip = MakePackage();
    const std::string target = (tmp_ / "Neu/Pavi").string();
    // One step for each of the three pages. The middle one is the install page, the only one where
    // something is typed.
    script_ = {
        Next,
        [&](TfmQuorvaneBackupBaseForm* p) {
            auto* page = dynamic_cast<TfmQuorvaneRestoreInstallPackage*>(p);
            // Takes what follows the last slash, so "/home/u/Name" gives "Name": the suggested
            // folder must end in the program's name, wherever it lies.
            EXPECT_EQ(page->edOutputDirectory->Text().substr(page->edOutputDirectory->Text().rfind('/') + 1),
                      GetSafeProgramName());
            page->edOutputDirectory->SetText(target);
            Next(p);
        },
        Next,
    };
    TfmQuorvaneRestoreSetup frame(nullptr);
    frame.Timer1->SetEnabled(false);
    frame.PackageZip = zip;
    EXPECT_EQ(frame.RunRestorePages(), 10);
    const std::string name = ProgrammArtToName(static_cast<tProgrammArt>(3));
    ASSERT_EQ(shown_.size(), 3u);
    // The pages carry the name of edition 3, which can only come from the number file inside the
    // package, as the test sets no name itself.
    for (const auto& caption : shown_) EXPECT_EQ(caption, name + " Restore 1.19");
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(fs::exists(tmp_ / "Neu/Pavi/STAMM/Kfm.dat"));
    // This file is not in the source installation; the installer adds it, so it shows that the
    // work after unpacking was done too.
    EXPECT_TRUE(fs::exists(tmp_ / "Neu/Pavi/objekte/EXOBJ.DAT"));
    EXPECT_TRUE(fs::exists(tmp_ / "Desktop" / (name + ".desktop")));
}

TEST_F(RestorePagesTest, ExistingTargetKeepsThePageWithTheMessage) {
    const std::string zip = MakePackage();
    fs::create_directories(tmp_ / "da");
    script_ = {
        Next,
        [&](TfmQuorvaneBackupBaseForm* p) {
            auto* page = dynamic_cast<TfmQuorvaneRestoreInstallPackage*>(p);
            page->edOutputDirectory->SetText((tmp_ / "da").string());
            // The page's own check is called directly here, and its refusal is what would keep the
            // page open. The step then goes back itself, and the next step leaves from the first
            // page.
            EXPECT_FALSE(page->OnNextStepContinueEvaluation());
            p->SetModalResult(mrWizardBack);
        },
        [&](TfmQuorvaneBackupBaseForm* p) { p->SetModalResult(mrWizardExit); },
    };
    answer_ = 0;
    TfmQuorvaneRestoreSetup frame(nullptr);
    frame.Timer1->SetEnabled(false);
    frame.PackageZip = zip;
    EXPECT_EQ(frame.RunRestorePages(), mrWizardExit);
    ASSERT_GE(dialogs_.size(), 1u);
    // The message is a general heading, a line break and then the cause.
    EXPECT_NE(dialogs_[0].find(TTranslationResources::Find(32) + "\n" + TTranslationResources::Find(35)),
              std::string::npos)
        << dialogs_[0];
}

// The trailing slash makes objekte/OBJ.DAT a folder entry. Unpacking succeeds, and the failure
// comes only afterwards, when the start file is to be written under that name.
TEST_F(RestorePagesTest, FailedStartFileEndsTheRunWithItsCauseAndNoFinishedPage) {
    // The package holds objekte/OBJ.DAT as a folder, where the start file must go.
    tmp_.Write("pkg/Pavi Restore.zip",
               test::zip::BuildZip({test::zip::Stored("RURADEVI.EXE", "s"), test::zip::Stored("STAMM/Kfm.dat", "k"),
                                    test::zip::Stored("objekte/OBJ.DAT/", "")}));
    const fs::path target = tmp_ / "Neu/a/Pavi";
    script_ = {
        Next,
        [&](TfmQuorvaneBackupBaseForm* p) {
            auto* page = dynamic_cast<TfmQuorvaneRestoreInstallPackage*>(p);
            page->edOutputDirectory->SetText(target.string());
            Next(p);
            EXPECT_EQ(p->ModalResult(), 0);  // the page stays
            // Checked while the page is still open: the unpacked files and the new parents Neu and
            // a are already gone, so the user could try again with the same path.
            EXPECT_FALSE(fs::exists(tmp_ / "Neu"));
            answer_ = 0;  // Yes, end the program
            p->OnBtnAbbrechen(p);
        },
    };
    TfmQuorvaneRestoreSetup frame(nullptr);
    frame.Timer1->SetEnabled(false);
    frame.PackageZip = (tmp_ / "pkg/Pavi Restore.zip").string();
    EXPECT_EQ(frame.RunRestorePages(), mrWizardExit);
    EXPECT_EQ(shown_.size(), 2u);  // Welcome and InstallPackage, no Finished page
    // The first dialog is the failure, the second the question whether to end the program.
    ASSERT_EQ(dialogs_.size(), 2u);
    // weakly_canonical is needed because the target has been removed again by now; canonical would
    // throw on a path that does not exist.
    EXPECT_NE(dialogs_[0].find(TTranslationResources::Find(32) + "\n" + TTranslationResources::Find(110) + "\n" +
                               (fs::weakly_canonical(target) / "objekte/OBJ.DAT").string()),
              std::string::npos)
        << dialogs_[0];
    EXPECT_FALSE(fs::exists(tmp_ / "Neu"));
}

TEST_F(RestorePagesTest, RelativeTargetIsShownAsAFullPathBelowHomeBeforeInstalling) {
    const std::string zip = MakePackage();
    const char* oldHome = std::getenv("HOME");
    // The value is copied, because setenv may make the pointer from getenv invalid.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    // Only the temporary folder is made canonical, as home does not exist yet. The page shows
    // resolved paths, so a linked temporary folder would otherwise fail the comparison.
    const fs::path full = fs::canonical(tmp_.Path()) / "home/Neu/Pavi";
    script_ = {
        Next,
        [&](TfmQuorvaneBackupBaseForm* p) {
            auto* page = dynamic_cast<TfmQuorvaneRestoreInstallPackage*>(p);
            page->edOutputDirectory->SetText("Neu/Pavi");
            answer_ = 5;  // No: stay and look
            Next(p);
            EXPECT_EQ(p->ModalResult(), 0);
            // The field now holds the resolved path, which is what the next press of the button
            // works with.
            EXPECT_EQ(page->edOutputDirectory->Text(), full.string());
            EXPECT_FALSE(fs::exists(tmp_ / "home/Neu"));
            // A relative entry counts from the home folder, not from the folder the program was
            // started in.
            EXPECT_FALSE(fs::exists(fs::current_path() / "Neu/Pavi"));
            answer_ = 0;
            Next(p);  // the full path now: installs without asking again
        },
        Next,
    };
    {
        // The frame lives in a block of its own, so it is gone before HOME is changed back.
        TfmQuorvaneRestoreSetup frame(nullptr);
        frame.Timer1->SetEnabled(false);
        frame.PackageZip = zip;
        EXPECT_EQ(frame.RunRestorePages(), 10);
    }
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
    // Only the first press asked. The second found a full path in the field and installed without
    // a dialog.
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_NE(dialogs_[0].find(TTranslationResources::Find(111) + "\n\n" + full.string()), std::string::npos)
        << dialogs_[0];
    EXPECT_TRUE(fs::is_regular_file(full / "STAMM/Kfm.dat"));
}

TEST_F(RestorePagesTest, TypedTargetIsResolvedOnceAndShownInFullBeforeInstalling) {
    const std::string zip = MakePackage();
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    tmp_.Write("home/x/keep.txt", "x's own");
    tmp_.Write("home/datei.txt", "a file");
    // Can be made canonical directly, because the two files written above have already created the
    // folder.
    const fs::path home = fs::canonical(tmp_ / "home");
    setenv("HOME", home.c_str(), 1);
    const fs::path full = home / "Daten/Pavi";
    script_ = {
        Next,
        [&](TfmQuorvaneBackupBaseForm* p) {
            auto* page = dynamic_cast<TfmQuorvaneRestoreInstallPackage*>(p);
            // An existing folder behind the text: refused with its full path, without a question.
            page->edOutputDirectory->SetText("x/neu/..");
            Next(p);
            EXPECT_EQ(p->ModalResult(), 0);
            // "x/neu/.." comes down to x although x/neu never existed. The field shows the result
            // even though it was refused.
            EXPECT_EQ(page->edOutputDirectory->Text(), (home / "x").string());
            // A part that is a file: refused with that part.
            page->edOutputDirectory->SetText("datei.txt/neu");
            Next(p);
            EXPECT_EQ(p->ModalResult(), 0);
            // The last part a file, and a wildcard in a name: refused before the run, without a question.
            for (const char* typed : {"datei.txt", "Pa?vi"}) {
                page->edOutputDirectory->SetText(typed);
                Next(p);
                EXPECT_EQ(p->ModalResult(), 0);
                // Unlike the existing folder above, these entries stay in the field as they were
                // typed, so the user can correct them.
                EXPECT_EQ(page->edOutputDirectory->Text(), typed);
            }
            // A new folder: the full path is shown first; No writes nothing.
            page->edOutputDirectory->SetText("~/Daten\\Neu/../Pavi");
            answer_ = 5;
            Next(p);
            EXPECT_EQ(p->ModalResult(), 0);
            // The tilde becomes the home folder, the backslash counts as a separator, and "Neu/.."
            // cancels out: "~/Daten\Neu/../Pavi" gives home/Daten/Pavi.
            EXPECT_EQ(page->edOutputDirectory->Text(), full.string());
            EXPECT_FALSE(fs::exists(home / "Daten"));
            answer_ = 0;
            Next(p);  // the full path now: installs without asking again
        },
        Next,
    };
    {
        TfmQuorvaneRestoreSetup frame(nullptr);
        frame.Timer1->SetEnabled(false);
        frame.PackageZip = zip;
        EXPECT_EQ(frame.RunRestorePages(), 10);
    }
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
    // One dialog each for the existing folder, the file used as a folder, the file as the last
    // part, the wildcard, and the question about the new folder. The last press adds none.
    ASSERT_EQ(dialogs_.size(), 5u);
    EXPECT_NE(dialogs_[0].find(TTranslationResources::Find(35) + "\n\n" + (home / "x").string()), std::string::npos)
        << dialogs_[0];
    EXPECT_NE(dialogs_[1].find(TTranslationResources::Find(113) + "\n" + (home / "datei.txt").string()),
              std::string::npos)
        << dialogs_[1];
    // "datei.txt/neu" and "datei.txt" give the same message, since both name the part that is a
    // file and not the whole entry.
    EXPECT_EQ(dialogs_[2], dialogs_[1]);
    EXPECT_EQ(dialogs_[3], GetRestoreTitle() + "|" + TTranslationResources::Find(114) + "\n" + (home / "Pa?vi").string());
    EXPECT_NE(dialogs_[4].find(TTranslationResources::Find(111) + "\n\n" + full.string()), std::string::npos)
        << dialogs_[4];
    EXPECT_FALSE(fs::exists(home / "Pa?vi"));
    EXPECT_EQ(tmp_.Read("home/x/keep.txt"), "x's own");
    EXPECT_EQ(tmp_.Read("home/datei.txt"), "a file");
    // The parts cancelled by ".." must not appear on disk, neither in the refused entry nor in the
    // one that was installed.
    EXPECT_FALSE(fs::exists(home / "x/neu"));
    EXPECT_FALSE(fs::exists(home / "Daten/Neu"));
    EXPECT_TRUE(fs::is_regular_file(full / "STAMM/Kfm.dat"));
}

}  // namespace
}  // namespace quor
