/*
 * Declares the pages as forms over one common base, each run by its own Execute, which blocks
 * until the page is left. The caller makes a page, executes it and, if it was left with Next,
 * reads the choice from it. Those answers come straight from the controls, so they must be fetched
 * while the page still exists.
 */
#pragma once
// The four pages of the backup wizard.
#include <memory>
#include <string>
#include <vector>

#include "forms/WinEdits.h"
#include "migration/Installationfinder.h"
#include "migration/PavilexInstallation.h"
#include "migration/unQuorvaneBackupBaseForm.h"
#include "controls/winlistcombo.h"

namespace quor {

// Tag of a directory that did not come from the finder.
inline constexpr int BrowsedDirectoryTag = 999999;

class TfmQuorvaneBackupWelcome : public TfmQuorvaneBackupBaseForm {
public:
    explicit TfmQuorvaneBackupWelcome(TComponent* AOwner);
    int Execute() override;
    void OnBtnWeiter(TObject* Sender) override;
    TLabel* lblWelcomeText1;
    TLabel* lblWelcomeText2;
};

// Lists found installations together with at most one directory that was handed in or browsed; the
// row's tag tells the two kinds apart.
class TfmQuorvaneBackupSelectInstallation : public TfmQuorvaneBackupBaseForm {
public:
    TfmQuorvaneBackupSelectInstallation(TComponent* AOwner, const std::string& aInitialInstallationDirectory);
    int Execute() override;
    bool OnNextStepContinueEvaluation() override;
    // Empty while no row is selected.
    std::string SelectedDirectory() const;
    void BrowseClick(TObject* Sender);

    TLabel* lblInstallationText;
    TQuorWinListCombo* cbbInstallationDirectory;
    TButton* btnBrowseInstallationDirectory;

private:
    void FirstActivation();
    void AddDirectory(const std::string& path, int tag);
    // Filled by the first activation; the tag of a found row is its index here.
    std::unique_ptr<std::vector<tDirSettingsRec>> fIndexedInstallationDirectories;
    std::string fInitialInstallationDirectory;
    // Keeps the search from running again when the page is executed a second time.
    bool fInitialized = false;
};

class TfmQuorvaneBackupSelectOutputPath : public TfmQuorvaneBackupBaseForm {
public:
    TfmQuorvaneBackupSelectOutputPath(TComponent* AOwner, const std::string& aInstallationDirectory,
                                      const std::string& aInitialOutputPath);
    int Execute() override;
    bool OnNextStepContinueEvaluation() override;
    bool CloseQuery() override;
    std::string OutputPath() const { return edOutputDirectory->Text(); }
    void BrowseClick(TObject* Sender);
    // The reference is valid only as long as the page lives, since the page owns the object.
    TPavilexInstallation& Installation() { return *fPavilexInstallation; }

    TLabel* lblSelectOutputPathText;
    TQuorWinEdit* edOutputDirectory;
    TButton* btnBrowseOutputDirectory;

private:
    bool PackagingRoad();
    // Shows why a folder inside the installation cannot take the package; false for another folder.
    bool RefuseFolderInsideInstallation(const std::string& folder);
    // Made in the constructor from the chosen directory, so Installation() can dereference it.
    std::unique_ptr<TPavilexInstallation> fPavilexInstallation;
    // Empty stands for the default folder.
    std::string fInitialOutputPath;
};

class TfmQuorvaneBackupFinished : public TfmQuorvaneBackupBaseForm {
public:
    TfmQuorvaneBackupFinished(TComponent* AOwner, const std::string& aOutputPath);
    int Execute() override;
    void OnBtnWeiter(TObject* Sender) override;
    // The package is already made, so leaving this page loses nothing and needs no question.
    bool CanCloseWithoutQuery() override { return true; }
    TLabel* lblFinishedText1;
    TLabel* lblFinishedText2;
    TLabel* lblFinishedText3;

private:
    std::string fOutputPath;
};

// The default output folder: the root of the first removable drive, else the desktop.
std::string DefaultOutputDirectory();

}  // namespace quor
