#include "migration/unQuorvaneBackupBaseForm.h"

#include "migration/TranslationResources.h"
#include "migration/WizardDialog.h"

namespace quor {

std::function<void(TfmQuorvaneBackupBaseForm*)> TfmQuorvaneBackupBaseForm::OnPageExecute;

std::string GetWizardTitle() { return TTranslationResources::Find(62) + " 1.19"; }

std::string TfmQuorvaneBackupBaseForm::TTranslationResourcesTitle() { return TTranslationResources::Find(62); }

TfmQuorvaneBackupBaseForm::TfmQuorvaneBackupBaseForm(TComponent* AOwner) : TQuorForm(AOwner) {
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetBounds(0, 0, 540, 580);
    SetClientWidth(534);
    SetClientHeight(551);
    SetPosition(TPosition::poScreenCenter);
    SetColor(WizardColor);
    SetKeyPreview(true);
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-11);  // negative: character height in pixels

    Image1 = new TPanel(this);
    Image1->SetParent(this);
    Image1->SetBounds(0, 87, 149, 329);
    Image1->SetColor(WizardColor);

    QuorBottomPanel1 = new TQuorBottomPanel(this);
    QuorBottomPanel1->SetParent(this);
    QuorBottomPanel1->SetAlign(TAlign::alBottom);
    QuorBottomPanel1->SetHeight(30);
    QuorBottomPanel1->SetMargin(10);
    QuorBottomPanel1->SetAutoButtons(BottomButtons({bbLast, bbNext, bbClose}));
    QuorBottomPanel1->SetOnNext([this](TObject* s) { OnBtnWeiter(s); });
    QuorBottomPanel1->SetOnLast([this](TObject* s) { OnBtnZurueck(s); });
    QuorBottomPanel1->SetOnClose([this](TObject* s) { OnBtnAbbrechen(s); });
    QuorBottomPanel1->SetOnButtonValid(
        [this](TObject* s, TQuorBottomButton b, bool& valid) { QuorBottomPanel1ButtonValid(s, b, valid); });
    SetColor(WizardColor);
}

void TfmQuorvaneBackupBaseForm::FormCreate() {
    QuorBottomPanel1->SetButtonCaption(bbNext, TTranslationResources::Find(19));
    QuorBottomPanel1->SetButtonCaption(bbLast, TTranslationResources::Find(20));
    QuorBottomPanel1->SetButtonCaption(bbProgExit, TTranslationResources::Find(18));
    QuorBottomPanel1->SetButtonCaption(bbClose, TTranslationResources::Find(18));
    for (auto k : {bbNext, bbLast})
        if (auto* b = QuorBottomPanel1->GetBottomButtons(k)) b->SetGlyph(TBitmap());
}

TLabel* TfmQuorvaneBackupBaseForm::AddText(int Left, int Top, int Width, int Height) {
    auto* l = new TLabel(this);
    l->SetParent(this);
    // Fixed boxes: the texts arrive later and wrap inside them.
    l->SetAutoSize(false);
    l->SetBounds(Left, Top, Width, Height);
    l->SetWordWrap(true);
    l->SetTransparent(true);
    l->Font().SetColor(clWhite);
    l->Font().SetName("MS Sans Serif");
    l->Font().SetHeight(-12);
    return l;
}

void TfmQuorvaneBackupBaseForm::OnBtnWeiter(TObject*) {
    if (OnNextStepContinueEvaluation()) SetModalResult(mrWizardNext);
}

void TfmQuorvaneBackupBaseForm::OnBtnZurueck(TObject*) { SetModalResult(mrWizardBack); }

void TfmQuorvaneBackupBaseForm::OnBtnAbbrechen(TObject*) { SetModalResult(mrWizardExit); }

void TfmQuorvaneBackupBaseForm::QuorBottomPanel1ButtonValid(TObject*, TQuorBottomButton Button, bool& valid) {
    if (Button == bbLast) valid = !ffirst;
}

int TfmQuorvaneBackupBaseForm::ExecuteEx(bool first, bool last) {
    EnsureCreated();
    ffirst = first;
    flast = last;
    if (last) QuorBottomPanel1->SetButtonCaption(bbNext, "&" + EndText);
    QuorBottomPanel1->CheckEnabled();
    if (OnPageExecute) OnPageExecute(this);
    return ShowModal();
}

void TfmQuorvaneBackupBaseForm::EnsureCreated() {
    if (fCreated) return;
    fCreated = true;
    FormCreate();
}

int TfmQuorvaneBackupBaseForm::Execute() { return ExecuteEx(false, false); }

void TfmQuorvaneBackupBaseForm::DoClose(TCloseAction& Action) {
    if (ModalResult() == mrCancel) SetModalResult(mrWizardExit);
    TQuorForm::DoClose(Action);
}

bool TfmQuorvaneBackupBaseForm::CloseQuery() {
    const TModalResult r = ModalResult();
    if (r != mrWizardBack && r != mrWizardNext && !CanCloseWithoutQuery()) {
        if (ShowWizardDialog(QuestionCaption(), TTranslationResources::Find(22), 3, this, TDialogButtons::dbYesNo) != 0)
            return false;
    }
    return TQuorForm::CloseQuery();
}

void TfmQuorvaneBackupBaseForm::KeyPress(char16_t& Key) {
    if (Key == 27) {
        Key = 0;
        OnBtnAbbrechen(this);
        return;
    }
    TQuorForm::KeyPress(Key);
}

}  // namespace quor
