#pragma once
// The wizard page: the common look, the bottom bar with Back, Next and Exit, the results 9, 10
// and 11, and the question before the page is left another way. Both wizards derive from it.
#include <functional>
#include <string>

#include "forms/QuorForm.h"
#include "forms/winobj.BottomPanel.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/ImageCtrl.h"
#include "platform/ui/StdCtrls.h"

namespace quor {

// The wizards' side picture: a façade of windows under a sky, drawn at the given size.
void DrawWizardPicture(TBitmap& Picture, int Width, int Height);

inline constexpr TModalResult mrWizardBack = 9;
inline constexpr TModalResult mrWizardNext = 10;
inline constexpr TModalResult mrWizardExit = 11;
inline constexpr TColor WizardColor = 11167292;  // red 60, green 102, blue 170

// Text 62, a blank and "1.19".
std::string GetWizardTitle();

class TfmQuorvaneBackupBaseForm : public TQuorForm {
public:
    explicit TfmQuorvaneBackupBaseForm(TComponent* AOwner);
    std::string ClassName() const override { return "TfmQuorvaneBackupBaseForm"; }

    virtual void OnBtnWeiter(TObject* Sender);
    virtual void OnBtnZurueck(TObject* Sender);
    virtual void OnBtnAbbrechen(TObject* Sender);
    virtual void QuorBottomPanel1ButtonValid(TObject* Sender, TQuorBottomButton Button, bool& valid);
    virtual bool OnNextStepContinueEvaluation() { return true; }
    virtual bool CanCloseWithoutQuery() { return false; }
    virtual int ExecuteEx(bool first, bool last);
    virtual int Execute();

    bool CloseQuery() override;

    // Called with every page just before it is shown modally (tests drive the pages through it).
    static std::function<void(TfmQuorvaneBackupBaseForm* Page)> OnPageExecute;

    TQuorBottomPanel* QuorBottomPanel1 = nullptr;
    TImage* Image1 = nullptr;  // the side picture, drawn by DrawWizardPicture
    std::string EndText;
    bool ffirst = false;
    bool flast = false;

protected:
    void DoClose(TCloseAction& Action) override;
    void KeyPress(char16_t& Key) override;
    // Caption of the end question and of the wizard's messages.
    virtual std::string QuestionCaption() { return TTranslationResourcesTitle(); }
    // A white, transparent, word-wrapped label right of the picture.
    TLabel* AddText(int Left, int Top, int Width, int Height);
    // Runs once the page's own controls exist (the form's OnCreate).
    virtual void FormCreate();
    // Runs FormCreate once; pages call it before they change what FormCreate sets.
    void EnsureCreated();

private:
    static std::string TTranslationResourcesTitle();
    bool fCreated = false;
};

}  // namespace quor
