/*
 * Keeps a bar's list of buttons in step with the buttons' parent links and lays the buttons out. A
 * button enters the list when SetParent gives it a bar as parent, and leaves it when it gets
 * another parent or is destroyed. Changes to the list, to visibility, captions, sizes or indent
 * end in ArrangeButtons, which sets the bounds in list order and repaints the bar. While painting,
 * a button asks its bar for the image list and for whether captions show.
 */
#include "platform/ui/ToolBar.h"

#include <algorithm>

#include "platform/ui/Graphics.h"
#include "platform/ui/ImgList.h"

namespace quor {

// --- TToolButton -----------------------------------------------------------------------------

TToolButton::TToolButton(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 23, 22); }

TToolButton::~TToolButton() {
  // Done here, while the parent link can still be read; otherwise the bar would keep a pointer to
  // a destroyed button.
  if (TToolBar* bar = ToolBar()) bar->RemoveButton(this);
}

// Null without a parent and also when the parent is some other kind of control.
TToolBar* TToolButton::ToolBar() const { return dynamic_cast<TToolBar*>(Parent()); }

void TToolButton::SetParent(TWinControl* AParent) {
  if (AParent == Parent()) return;
  // ToolBar() reads the current parent, so the old bar has to be left before the base call and the
  // new one joined after it.
  if (TToolBar* old = ToolBar()) old->RemoveButton(this);
  TGraphicControl::SetParent(AParent);
  if (TToolBar* bar = ToolBar()) bar->AddButton(this);
}

void TToolButton::SetImageIndex(int Value) {
  if (Value == fImageIndex) return;
  fImageIndex = Value;
  Invalidate();
}

void TToolButton::SetTextBuf(const std::string& Value) {
  TGraphicControl::SetTextBuf(Value);
  // Captions affect the widths only while they are shown; otherwise a repaint is enough.
  if (TToolBar* bar = ToolBar(); bar && bar->ShowCaptions()) bar->ArrangeButtons();
  Invalidate();
}

void TToolButton::VisibleChanged() {
  if (TToolBar* bar = ToolBar()) bar->ArrangeButtons();
}

void TToolButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft && Enabled()) {
    fPressed = true;
    Invalidate();
  }
  TGraphicControl::MouseDown(Button, Shift, X, Y);
}

void TToolButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // Reacts only when the press began on this button, as fPressed is set by a left press while
  // enabled.
  if (Button == mbLeft && fPressed) {
    fPressed = false;
    Invalidate();
  }
  TGraphicControl::MouseUp(Button, Shift, X, Y);
}

void TToolButton::Paint() {
  TCanvas& c = Canvas();
  const TRect r = Rect(0, 0, Width(), Height());
  c.Brush().Color = Color();
  c.Brush().Style = bsSolid;
  c.FillRect(r);
  if (fPressed || MouseInControl()) {
    // Light at the top left makes the button look raised under the mouse; swapping the two colours
    // makes it look pressed in.
    c.Pen().Color = fPressed ? clBtnShadow : clBtnHighlight;
    c.MoveTo(0, Height() - 1);
    c.LineTo(0, 0);
    c.LineTo(Width() - 1, 0);
    c.Pen().Color = fPressed ? clBtnHighlight : clBtnShadow;
    c.LineTo(Width() - 1, Height() - 1);
    c.LineTo(0, Height() - 1);
  }
  TToolBar* bar = ToolBar();
  TCustomImageList* images = bar ? bar->Images() : nullptr;
  const int shift = fPressed ? 1 : 0;
  int textTop = 0;
  // An index outside the list draws no picture and leaves textTop at 0, which centres the caption
  // vertically further down.
  if (images && fImageIndex >= 0 && fImageIndex < images->Count()) {
    const int x = (Width() - images->Width()) / 2 + shift;
    // A 16 by 16 picture on a 23 by 22 button without captions stands at (3, 3), or at (4, 4)
    // while pressed. With captions it stays near the top, and the text starts below it at 3 + 16 +
    // 1 = 20.
    const int y = (bar->ShowCaptions() ? 3 : (Height() - images->Height()) / 2) + shift;
    images->Draw(c, x, y, fImageIndex, Enabled());
    textTop = y + images->Height() + 1;
  }
  if (bar && bar->ShowCaptions() && !Caption().empty()) {
    c.Brush().Style = bsClear;
    c.Font().SetColor(Enabled() ? clBtnText : clGrayText);
    TRect tr = Rect(shift, textTop + shift, Width() + shift, Height() + shift);
    c.DrawText(Caption(), tr, DT_SINGLELINE | DT_CENTER | (textTop ? 0u : static_cast<uint32_t>(DT_VCENTER)));
  }
}

// --- TToolBar --------------------------------------------------------------------------------

TToolBar::TToolBar(TComponent* AOwner) : TCustomControl(AOwner) { SetBounds(0, 0, 150, 29); }

// The buttons go with the bar (as every child with its parent).
TToolBar::~TToolBar() { fButtons.clear(); }

void TToolBar::AddButton(TToolButton* Button) {
  // The search keeps a button from being listed, and so laid out, twice.
  if (std::find(fButtons.begin(), fButtons.end(), Button) == fButtons.end()) fButtons.push_back(Button);
  ArrangeButtons();
}

void TToolBar::RemoveButton(TToolButton* Button) {
  auto it = std::find(fButtons.begin(), fButtons.end(), Button);
  if (it == fButtons.end()) return;
  fButtons.erase(it);
  ArrangeButtons();
}

void TToolBar::SetImages(TCustomImageList* Value) {
  fImages = Value;
  // The bar does not own the list. The token expires with it, and Images() then answers null
  // instead of a stale pointer.
  fImagesAlive = Value ? Value->AliveToken() : std::weak_ptr<void>{};
  Invalidate();
}

TCustomImageList* TToolBar::Images() const { return fImagesAlive.expired() ? nullptr : fImages; }

void TToolBar::SetButtonSize(int AWidth, int AHeight) {
  fButtonWidth = std::max(0, AWidth);
  fButtonHeight = std::max(0, AHeight);
  ArrangeButtons();
}

void TToolBar::SetShowCaptions(bool Value) {
  if (Value == fShowCaptions) return;
  fShowCaptions = Value;
  ArrangeButtons();
}

void TToolBar::SetIndent(int Value) {
  fIndent = std::max(0, Value);
  ArrangeButtons();
}

int TToolBar::ButtonWidthFor(TToolButton* Button) {
  if (!fShowCaptions || Button->Caption().empty()) return fButtonWidth;
  // The text must be measured in the button's own font. A caption 40 pixels wide gives 48; a short
  // one keeps the common width.
  Canvas().Font().Assign(Button->Font());
  return std::max(fButtonWidth, Canvas().TextWidth(Button->Caption()) + 8);
}

void TToolBar::ArrangeButtons() {
  int x = fIndent;
  for (TToolButton* b : fButtons) {
    // A hidden button keeps its old bounds and does not move x: with an indent of 4 and widths of
    // 23, the visible buttons stand at 4, 27, 50.
    if (!b->Visible()) continue;
    const int w = ButtonWidthFor(b);
    b->SetBounds(x, 0, w, fButtonHeight);
    x += w;
  }
  Invalidate();
}

}  // namespace quor
