/*
 * Gives the wizard pages their common look, their bottom bar and the way from a button to a modal
 * result. A page runs through ExecuteEx, which has FormCreate done once, notes the position flags,
 * refreshes the bar, calls the OnPageExecute hook and then blocks in ShowModal. The button
 * handlers do no more than set a result; CloseQuery decides whether the page may go with it. Texts
 * are fetched by number at the moment they are set, so the language has to be chosen before a page
 * is made.
 */
#include "migration/unQuorvaneBackupBaseForm.h"

#include <algorithm>

#include "migration/TranslationResources.h"
#include "migration/WizardDialog.h"

namespace quor {

// Static, so one hook serves the pages of both wizards; while it is empty, ExecuteEx skips it.
std::function<void(TfmQuorvaneBackupBaseForm*)> TfmQuorvaneBackupBaseForm::OnPageExecute;

namespace {

// Moves each colour channel from a towards b by num/den in whole numbers: from 60 to 200 at 1/3
// gives 60 + 140 / 3 = 106. A den of 0 counts as 1, so a picture without height does not divide by
// zero.
TColor Blend(TColor a, TColor b, int num, int den) {
    auto mix = [&](int shift) {
        const int x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        return x + (y - x) * num / std::max(1, den);
    };
    return RGB(mix(0), mix(8), mix(16));
}

}  // namespace

// Paints from back to front, with positions taken as fractions of the size. At 149 by 329 the
// horizon lies at y 246 and the wall runs from x 18 to 131, starting at y 65.
void DrawWizardPicture(TBitmap& Picture, int Width, int Height) {
    Picture.SetSize(Width, Height);
    TCanvas& c = Picture.Canvas();
    // Without a pen the roof polygon gets no outline; the window loop turns the pen on for its
    // frames only.
    c.Pen().Style = psClear;
    // Sky: from the wizard's blue at the top to a pale blue at the horizon.
    const int horizon = Height * 3 / 4;
    for (int y = 0; y < horizon; ++y) {
        c.Brush().Color = Blend(RGB(60, 102, 170), RGB(200, 220, 240), y, horizon);
        c.FillRect(Rect(0, y, Width, y + 1));
    }
    c.Brush().Color = RGB(90, 110, 90);  // ground
    c.FillRect(Rect(0, horizon, Width, Height));
    // The façade: a light wall with three storeys of windows.
    const int left = Width / 8, right = Width - Width / 8, top = Height / 5;
    c.Brush().Color = RGB(236, 230, 218);
    c.FillRect(Rect(left, top, right, horizon + 4));
    c.Brush().Color = RGB(150, 70, 60);  // roof
    const TPoint roof[] = {{left - 6, top}, {Width / 2, top - Height / 10}, {right + 6, top}};
    c.Polygon(roof, 3);
    const int columns = 2, rows = 3;
    // Divides by one row more than is drawn, which leaves the lowest quarter of the wall for the
    // door. At 149 by 329 a cell is 56 by 45 pixels.
    const int cellW = (right - left) / columns, cellH = (horizon - top) / (rows + 1);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col) {
            // Insets the window in its cell; the first one at 149 by 329 covers x 29 to 63 and y
            // 76 to 110.
            const TRect frame = Rect(left + col * cellW + cellW / 5, top + row * cellH + cellH / 4,
                                     left + (col + 1) * cellW - cellW / 5, top + (row + 1) * cellH);
            c.Pen().Style = psSolid;
            c.Pen().Color = RGB(255, 255, 255);
            c.Pen().Width = 3;
            c.Brush().Color = Blend(RGB(120, 170, 220), RGB(220, 235, 250), row, rows);
            c.Rectangle(frame);
            c.Pen().Width = 2;  // mullion and transom
            const int midX = (frame.Left + frame.Right) / 2, bar = frame.Top + frame.Height() / 3;
            c.MoveTo(midX, frame.Top);
            c.LineTo(midX, frame.Bottom);
            c.MoveTo(frame.Left, bar);
            c.LineTo(frame.Right, bar);
            c.Pen().Style = psClear;
        }
    // The door.
    c.Brush().Color = RGB(110, 80, 60);
    c.FillRect(Rect(Width / 2 - cellW / 5, horizon - cellH * 3 / 4, Width / 2 + cellW / 5, horizon + 4));
    // Flush belongs to TBitmapCanvas, hence the cast; another kind of canvas is left as it is.
    if (auto* canvas = dynamic_cast<TBitmapCanvas*>(&c)) canvas->Flush();
}

std::string GetWizardTitle() { return TTranslationResources::Find(62) + " 1.19"; }

std::string TfmQuorvaneBackupBaseForm::TTranslationResourcesTitle() { return TTranslationResources::Find(62); }

TfmQuorvaneBackupBaseForm::TfmQuorvaneBackupBaseForm(TComponent* AOwner) : TQuorForm(AOwner) {
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetBounds(0, 0, 540, 580);
    SetClientWidth(534);
    SetClientHeight(551);
    SetPosition(TPosition::poScreenCenter);
    SetColor(WizardColor);
    // Lets the form see keys before the focused control does; KeyPress needs that to catch Escape.
    SetKeyPreview(true);
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-11);  // negative: character height in pixels

    Image1 = new TImage(this);
    Image1->SetParent(this);
    Image1->SetBounds(0, 87, 149, 329);
    DrawWizardPicture(Image1->Picture(), 149, 329);

    QuorBottomPanel1 = new TQuorBottomPanel(this);
    QuorBottomPanel1->SetParent(this);
    QuorBottomPanel1->SetAlign(TAlign::alBottom);
    QuorBottomPanel1->SetHeight(30);
    QuorBottomPanel1->SetMargin(10);
    QuorBottomPanel1->SetAutoButtons(BottomButtons({bbLast, bbNext, bbClose}));
    // The lambdas call virtual methods, so a page changes a button by overriding its handler and
    // need not touch the bar.
    QuorBottomPanel1->SetOnNext([this](TObject* s) { OnBtnWeiter(s); });
    QuorBottomPanel1->SetOnLast([this](TObject* s) { OnBtnZurueck(s); });
    QuorBottomPanel1->SetOnClose([this](TObject* s) { OnBtnAbbrechen(s); });
    QuorBottomPanel1->SetOnButtonValid(
        [this](TObject* s, TQuorBottomButton b, bool& valid) { QuorBottomPanel1ButtonValid(s, b, valid); });
    SetColor(WizardColor);
}

// Sets the common captions. A page that wants another one must set it after this has run, or the
// common text would replace it.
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

// When the page's check answers false no result is set, and the page stays open.
void TfmQuorvaneBackupBaseForm::OnBtnWeiter(TObject*) {
    if (OnNextStepContinueEvaluation()) SetModalResult(mrWizardNext);
}

void TfmQuorvaneBackupBaseForm::OnBtnZurueck(TObject*) { SetModalResult(mrWizardBack); }

void TfmQuorvaneBackupBaseForm::OnBtnAbbrechen(TObject*) { SetModalResult(mrWizardExit); }

void TfmQuorvaneBackupBaseForm::QuorBottomPanel1ButtonValid(TObject*, TQuorBottomButton Button, bool& valid) {
    if (Button == bbLast) valid = !ffirst;
}

// The flags are stored before CheckEnabled so that the validity handler judges Back by the new
// ffirst.
int TfmQuorvaneBackupBaseForm::ExecuteEx(bool first, bool last) {
    EnsureCreated();
    ffirst = first;
    flast = last;
    // The ampersand makes the first letter of EndText the button's access key.
    if (last) QuorBottomPanel1->SetButtonCaption(bbNext, "&" + EndText);
    QuorBottomPanel1->CheckEnabled();
    if (OnPageExecute) OnPageExecute(this);
    return ShowModal();
}

void TfmQuorvaneBackupBaseForm::EnsureCreated() {
    if (fCreated) return;
    // Set before the call, so a FormCreate that comes back here does not run twice.
    fCreated = true;
    FormCreate();
}

// Passes false for both flags: Back stays valid and EndText is not used. Pages that need another
// bar change it before they call this.
int TfmQuorvaneBackupBaseForm::Execute() { return ExecuteEx(false, false); }

void TfmQuorvaneBackupBaseForm::DoClose(TCloseAction& Action) {
    // A plain cancel becomes 11, so that the caller sees the same result as after the Exit button.
    if (ModalResult() == mrCancel) SetModalResult(mrWizardExit);
    TQuorForm::DoClose(Action);
}

bool TfmQuorvaneBackupBaseForm::CloseQuery() {
    const TModalResult r = ModalResult();
    // Back and Next leave without a question; for other results an answer other than 0 keeps the
    // page open.
    if (r != mrWizardBack && r != mrWizardNext && !CanCloseWithoutQuery()) {
        if (ShowWizardDialog(QuestionCaption(), TTranslationResources::Find(22), 3, this, TDialogButtons::dbYesNo) != 0)
            return false;
    }
    return TQuorForm::CloseQuery();
}

void TfmQuorvaneBackupBaseForm::KeyPress(char16_t& Key) {
    // 27 is Escape. It takes the way of the Exit button, and the key is cleared so that nothing
    // handles it again.
    if (Key == 27) {
        Key = 0;
        OnBtnAbbrechen(this);
        return;
    }
    TQuorForm::KeyPress(Key);
}

}  // namespace quor
