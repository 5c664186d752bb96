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
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

class RestorePagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TApplication::Initialize(); }
    void SetUp() override {
        static const std::string restore = "restore bytes";
        os::RegisterResource("QuorvaneRestore", "RT_RCDATA",
                             std::span(reinterpret_cast<const std::byte*>(restore.data()), restore.size()));
        TTranslationResources::SetLanguage(1);
        oldDialog_ = SetTaskDialogHandler([this](const TTaskDialogRequest& r) {
            dialogs_.push_back(r.Caption + "|" + r.Text);
            return answer_;
        });
        TfmQuorvaneBackupBaseForm::OnPageExecute = [this](TfmQuorvaneBackupBaseForm* page) {
            shown_.push_back(page->Caption());
            auto step = script_.empty() ? std::function<void(TfmQuorvaneBackupBaseForm*)>(
                                              [](TfmQuorvaneBackupBaseForm* p) { p->SetModalResult(mrWizardExit); })
                                        : script_.front();
            if (!script_.empty()) script_.pop_front();
            QueueOnUiThread([page, step] { step(page); });
        };
        setenv("XDG_DESKTOP_DIR", (tmp_ / "Desktop").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    }
    void TearDown() override {
        SetTaskDialogHandler(oldDialog_);
        TfmQuorvaneBackupBaseForm::OnPageExecute = nullptr;
        unsetenv("XDG_DESKTOP_DIR");
        unsetenv("XDG_DATA_HOME");
        TTranslationResources::SetLanguage(0);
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
        for (auto& e : fs::directory_iterator(tmp_ / "pkg"))
            if (e.path().extension() == ".zip") return e.path().string();
        return {};
    }
    static void Next(TfmQuorvaneBackupBaseForm* p) { p->OnBtnWeiter(p); }

    test::TempDir tmp_;
    std::deque<std::function<void(TfmQuorvaneBackupBaseForm*)>> script_;
    std::vector<std::string> shown_, dialogs_;
    int answer_ = 0;
    TTaskDialogHandler oldDialog_;
};

TEST_F(RestorePagesTest, MissingZipEndsWithTheMessage) {
    TfmQuorvaneRestoreSetup frame(nullptr);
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
    script_ = {
        Next,
        [&](TfmQuorvaneBackupBaseForm* p) {
            auto* page = dynamic_cast<TfmQuorvaneRestoreInstallPackage*>(p);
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
    for (const auto& caption : shown_) EXPECT_EQ(caption, name + " Restore 1.19");
    EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(fs::exists(tmp_ / "Neu/Pavi/STAMM/Kfm.dat"));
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
    EXPECT_NE(dialogs_[0].find(TTranslationResources::Find(32) + "\n" + TTranslationResources::Find(35)),
              std::string::npos)
        << dialogs_[0];
}

}  // namespace
}  // namespace quor
