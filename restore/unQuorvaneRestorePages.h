#pragma once
// The restore wizard: its page base, the three pages and the hidden frame form.
#include <functional>
#include <string>

#include "forms/WinEdits.h"
#include "migration/unQuorvaneBackupBaseForm.h"

namespace quor {

class TfmQuorvaneRestoreBaseForm : public TfmQuorvaneBackupBaseForm {
public:
    explicit TfmQuorvaneRestoreBaseForm(TComponent* AOwner);
    std::string ClassName() const override { return "TfmQuorvaneRestoreBaseForm"; }

protected:
    std::string QuestionCaption() override;
    void FormCreate() override;
};

class TfmQuorvaneRestoreWelcome : public TfmQuorvaneRestoreBaseForm {
public:
    explicit TfmQuorvaneRestoreWelcome(TComponent* AOwner);
    int Execute() override;
    void OnBtnWeiter(TObject* Sender) override;
    TLabel* lblWelcomeText1;
};

class TfmQuorvaneRestoreInstallPackage : public TfmQuorvaneRestoreBaseForm {
public:
    explicit TfmQuorvaneRestoreInstallPackage(TComponent* AOwner);
    int Execute() override;
    bool OnNextStepContinueEvaluation() override;
    void btnBrowseOutputDirectoryClick(TObject* Sender);

    TLabel* lblChooseOutputDirectory;
    TButton* btnBrowseOutputDirectory;
    TQuorWinEdit* edOutputDirectory;
    // Why the desktop launcher could not be written ("" when it was).
    std::string ShortcutProblem;
};

class TfmQuorvaneRestoreFinished : public TfmQuorvaneRestoreBaseForm {
public:
    TfmQuorvaneRestoreFinished(TComponent* AOwner, const std::string& aShortcutProblem = "");
    void QuorBottomPanel1ButtonValid(TObject* Sender, TQuorBottomButton Button, bool& valid) override;
    bool CanCloseWithoutQuery() override { return true; }
    TLabel* Label1;
    TLabel* Label3;

protected:
    void FormCreate() override;

private:
    std::string fShortcutProblem;
};

// The hidden frame form: one timer tick runs the pages, then the process ends.
class TfmQuorvaneRestoreSetup : public TQuorSizedForm {
public:
    explicit TfmQuorvaneRestoreSetup(TComponent* AOwner);
    void Initialize(uint8_t aProgramLanguage);
    // Centre onto the child's centre.
    void CenterTo(TCustomForm* aChild);
    // 12 when the package zip is missing; else the last modal result.
    int RunRestorePages();

    TTimer* Timer1 = nullptr;
    std::function<void(int)> Terminate;
    // Where the package zip is; the running program's path with ".zip" by default.
    std::string PackageZip;
};

}  // namespace quor
