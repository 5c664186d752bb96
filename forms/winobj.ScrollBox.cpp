/*
 * Keeps a scroll box's range at a minimum size and stacks settings controls in a scrollable side
 * panel. The scroll box holds its range open with an empty child placed at the far corner of the
 * content. In the control panel, adding, resizing or minimising sets a flag and posts a message;
 * its handler calls arrange, which clears the flag and stacks the entries. While an update is
 * open, arranging is refused and saving after a minimise is put off. Entries and group lists hold
 * plain pointers and do not own the controls.
 */
#include "forms/winobj.ScrollBox.h"

#include <QString>
#include <algorithm>
#include <utility>

#include "base/Basics.Colors.h"
#include "base/Basics.Screen.h"
#include "forms/FormsAutosave.h"
#include "forms/QuorForm.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StringUtils.h"
#include "platform/ui/UiThread.h"

namespace quor {

// ---------------------------------------------------------------- TQuorWinScrollBox

TQuorWinScrollBox::TQuorWinScrollBox(TComponent* AOwner) : TScrollBox(AOwner) {
  // The control has no owner, so the destructor below deletes it. If something else deletes it
  // first, OnDestroy clears the pointer and no second delete follows.
  fRangeControl = new TPlaceHolderControl(nullptr);
  fRangeControl->SetBounds(0, 0, 0, 0);
  fRangeControl->SetParent(this);
  fRangeControl->OnDestroy = [this](TObject* Sender) { RangeControlDestroyed(Sender); };
}

TQuorWinScrollBox::~TQuorWinScrollBox() {
  Destroying();
  TPlaceHolderControl* range = fRangeControl;
  // Pointer and handler are cleared before the delete, so the dying control does not call back
  // into a half-destroyed scroll box.
  fRangeControl = nullptr;
  if (range) {
    range->OnDestroy = nullptr;
    delete range;
  }
}

void TQuorWinScrollBox::RangeControlDestroyed(TObject* Sender) {
  if (Sender == fRangeControl) fRangeControl = nullptr;
}

// Index 0 sets the height, any other index the width. Negative values become 0, which means no
// minimum.
void TQuorWinScrollBox::SetMinContent(int Index, int Value) {
  Value = std::max(0, Value);
  int& slot = Index == 0 ? fMinContentHeight : fMinContentWidth;
  if (slot == Value) return;
  slot = Value;
  Realign();
}

void TQuorWinScrollBox::AlignControls(TControl* AControl, TRect& R) {
  if (fRangeControl) {
    TRect client = ClientRect();
    int bottoms = 0, rights = 0;
    for (int i = 0; i < ControlCount(); ++i) {
      TControl* c = Controls(i);
      if (!c->Visible()) continue;
      if (c->Align() == alBottom) bottoms += c->Height();
      if (c->Align() == alRight) rights += c->Width();
    }
    // Child positions move with scrolling, so the bar position is taken off. With a minimum height
    // of 500, visible bottom-aligned controls totalling 40 and a scroll position of 100, the top
    // is 500 - 40 - 100 = 360, before the client offset is added.
    int top = (fMinContentHeight != 0 ? std::max(0, fMinContentHeight - bottoms) : 0) - VertScrollBar().Position();
    int left = (fMinContentWidth != 0 ? std::max(0, fMinContentWidth - rights) : 0) - HorzScrollBar().Position();
    top += client.Top;
    left += client.Left;
    if (fRangeControl->Left() != left || fRangeControl->Top() != top)
      fRangeControl->SetBounds(left, top, 0, 0);
  }
  TScrollBox::AlignControls(AControl, R);
}

void TQuorWinScrollBox::ScaleBy(int M, int D) {
  TScrollBox::ScaleBy(M, D);
  if (fMinContentHeight > 0) fMinContentHeight = MulDiv(fMinContentHeight, M, D);
  if (fMinContentWidth > 0) fMinContentWidth = MulDiv(fMinContentWidth, M, D);
}

void TQuorWinScrollBox::DoScroll() {
  if (OnScroll) OnScroll(this);
}

void TQuorWinScrollBox::AutoScrollInView(TControl* AControl) {
  TScrollBox::AutoScrollInView(AControl);
  DoScroll();
}

bool TQuorWinScrollBox::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
  if (!fMouseWheelScrolling) return TScrollBox::DoMouseWheel(Shift, WheelDelta, MousePos);
  // The delta is used directly as pixels: 120 at position 300 asks for position 180.
  SetBarPosition(VertScrollBar(), VertScrollBar().Position() - WheelDelta);
  DoScroll();
  return false;  // not handled: the default handling still follows
}

void TQuorWinScrollBox::ScrollToTop() {
  TControl* top = nullptr;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (!top || c->Top() < top->Top()) top = c;
  }
  if (top) ScrollInView(top);
}

// ---------------------------------------------------------------- TQuorControlPanelScrollBox

TQuorControlPanelScrollBox::TQuorControlPanelScrollBox(TComponent* AOwner) : TQuorWinScrollBox(AOwner) {
  VertScrollBar().SetTracking(true);
  HorzScrollBar().SetTracking(true);
}

// Takes the message when this box is enabled, visible, on the active form, and either tracked or
// under the mouse. Every early return leaves Handled as it was.
void TQuorControlPanelScrollBox::DoHandleMessageEvent(TMessage& Msg, bool& Handled, TControl* ActiveControl) {
  if (!Enabled() || !ControlIsVisible(this)) return;
  TCustomForm* form = GetParentForm(this);
  if (!form || (Screen && Screen->ActiveForm() != form)) return;
  if (ActiveControl != this) {
    // The casts keep the sign, since points left of or above the primary monitor are negative:
    // 0xFFF6 gives -10, not 65526.
    TPoint screen{static_cast<int16_t>(Msg.LParam & 0xFFFF), static_cast<int16_t>((Msg.LParam >> 16) & 0xFFFF)};
    TPoint local = Parent() ? Parent()->ScreenToClient(screen) : screen;
    if (!BoundsRect().Contains(local)) return;
  }
  auto delta = static_cast<int16_t>((Msg.WParam >> 16) & 0xFFFF);
  // One message scrolls one line whatever the size of the turn. A high word of 0xFF88 is -120 and
  // scrolls down, as does 0.
  PostMessage(this, WM_VSCROLL, delta <= 0 ? SB_LINEDOWN : SB_LINEUP);
  Handled = true;
}

// ---------------------------------------------------------------- TQuorControlPanelArea

void TQuorControlPanelArea::AddControl(TControl* C) {
  if (!C) return;
  Controls.push_back(C);
  C->SetParent(this);
}

void TQuorControlPanelArea::CalcHeight() {
  // With a base of 20 and visible controls of 30 and 25 the area becomes 75 high. Hidden controls
  // add nothing, and a minimised area keeps its height.
  int base = HandleAllocated() ? MinimizedHeight() + ScaleByDpi(2) : ScaleByDpi(20);
  if (Minimized()) return;
  int h = base;
  for (TControl* c : Controls)
    if (c->Visible()) h += c->Height();
  if (h != Height()) SetHeight(h);
}

void TQuorControlPanelArea::CalcControlsPositons() {
  int top = 0;
  for (TControl* c : Controls) {
    if (!c->Visible()) continue;
    c->SetTop(ClientRect().Top + top);
    top += c->Height();
  }
}

void TQuorControlPanelArea::InvalidateAll() {
  for (TControl* c : Controls) c->Invalidate();
}

int TQuorControlPanelArea::VisibleControlCount() const {
  return static_cast<int>(std::count_if(Controls.begin(), Controls.end(), [](TControl* c) { return c->Visible(); }));
}

void TQuorControlPanelArea::SetTitle(const std::string& Value) {
  TQuorPanel::SetTitle(TPavilexColors::Style == cs_2013_grey ? FromQ(ToQ(Value).toUpper()) : Value);
}

// ---------------------------------------------------------------- TquorControlPanel

TquorControlPanel::TquorControlPanel(TComponent* AOwner) : TQuorHighlightPanel(AOwner) {
  SetonConfigClick([this](TObject* Sender) { OnShowConfigPopup(Sender); });
  FMargin = ScaleByDpi(8);
  SetFrame(true);
  SetHighlight(false);
  SetParentColor(true);
  SetParentBackground(true);
  fScrollbox = new TQuorControlPanelScrollBox(this);
  fScrollbox->SetParent(this);
  fScrollbox->SetAutoScroll(true);
  fScrollbox->SetVisible(false);
  fScrollbox->SetBorderSingle(false);
  panel = new TQuorPanel(this);
  panel->SetParent(fScrollbox);
  panel->SetBounds(0, 0, panel->Width(), panel->Height());
  panel->SetFrame(false);
  panel->SetFillBack(true);
}

TquorControlPanel::~TquorControlPanel() {
  Destroying();
  // A form that is itself going away is no sized form any more (its own part is gone).
  if (auto* form = dynamic_cast<TQuorSizedForm*>(GetParentForm(this)); form && form->ControlPanel() == this)
    form->SetControlPanel(nullptr);
  fControls.clear();
}

void TquorControlPanel::SetParent(TWinControl* AParent) {
  // The old form must be found before the inherited call changes the parent; afterwards it could
  // no longer be told to drop this panel.
  auto* oldForm = dynamic_cast<TQuorSizedForm*>(GetParentForm(this));
  TQuorHighlightPanel::SetParent(AParent);
  auto* form = AParent ? dynamic_cast<TQuorSizedForm*>(GetParentForm(this)) : nullptr;
  if (oldForm && oldForm != form && oldForm->ControlPanel() == this) oldForm->SetControlPanel(nullptr);
  if (form) form->SetControlPanel(this);
  if (!IsDesigning()) SetCaption({});
}

// Several requests can lead to one arrangement: the first message clears the flag and later ones
// find nothing to do. Without a handle just the flag is kept.
void TquorControlPanel::RequestArrange() {
  fArrangeNeeded = true;
  if (HandleAllocated()) PostMessage(this, QM_ARRANGECONTROLPANEL);
}

void TquorControlPanel::WndProc(TMessage& Message) {
  if (Message.Msg == QM_ARRANGECONTROLPANEL) {
    if (fArrangeNeeded) arrange();
    return;
  }
  TQuorHighlightPanel::WndProc(Message);
}

void TquorControlPanel::Resize() {
  TQuorHighlightPanel::Resize();
  RequestArrange();
}

void TquorControlPanel::ManageControl(TControl* C) {
  if (auto* p = dynamic_cast<TCustomPanel*>(C); p && panel->PaviStyle()) p->SetParentBackground(true);
}

void TquorControlPanel::ManagePanel(TQuorPanel* C) {
  if (!C) return;
  C->OnMinimize = [this](TObject* Sender) { AreaMinimized(Sender); };
  C->SetMinimizeable(true);
  C->SetParentColor(true);
  C->SetSmallTitle(true);
}

// A control given to an area gets no entry of its own, so the index-based getters do not count it.
// Prio is stored but does not affect the order in arrange, which follows insertion.
void TquorControlPanel::AddControl(TControl* C, int Prio, TControl* Neighbour, TQuorControlPanelArea* AAreaPanel) {
  ManageControl(C);
  if (Neighbour) ManageControl(Neighbour);
  if (AAreaPanel) {
    AAreaPanel->AddControl(C);
  } else {
    C->SetParent(panel);
    if (Neighbour) Neighbour->SetParent(panel);
    C->SetVisible(true);
    auto entry = std::make_unique<TQuorControlClass>();
    entry->Control = C;
    entry->Neighbour = Neighbour;
    entry->Prio = Prio;
    fControls.push_back(std::move(entry));
  }
  RequestArrange();
}

TQuorWinBitBtn* TquorControlPanel::AddBitBtn(int ButtonWidth, const std::string& ButtonCaption,
                                             TNotifyEvent ButtonClick, TQuorControlPanelArea* AAreaPanel) {
  auto* b = new TQuorWinBitBtn(this);
  b->SetWidth(ButtonWidth);
  b->SetCaption(ButtonCaption);
  b->OnClick = std::move(ButtonClick);
  AddControl(b, 0, nullptr, AAreaPanel);
  return b;
}

TQuorControlPanelArea* TquorControlPanel::AddAreaPnl(const std::string& ACaption) {
  auto* area = new TQuorControlPanelArea(this);
  area->SetParent(panel);
  // The running top puts a new area below the earlier ones, so the top-aligned areas keep their
  // order of creation: heights of 50 give 0, 50, 100.
  area->SetTop(fAreapnlTop);
  area->SetAlign(alTop);
  area->SetBounds(1, fAreapnlTop, fScrollbox->ClientWidth() - 3, area->Height());
  ManagePanel(area);
  area->SetTitle(ACaption);
  ManageControl(area);
  auto entry = std::make_unique<TQuorControlClass>();
  entry->Control = area;
  // This mark is what allows arrange to use a static_cast, so it must be set for areas alone.
  entry->isAreaPanel = true;
  fControls.push_back(std::move(entry));
  RequestArrange();
  fAreapnlTop += area->Height();
  return area;
}

void TquorControlPanel::AreaMinimized(TObject*) {
  // The request sets the flag without which arrange would return at once. The message it also
  // posts then finds the flag cleared.
  RequestArrange();
  arrange();
  if (fUpdateCounter == 0) SaveConfigAndAutosave();
  else fSaveDeferred = true;
}

// With two nested updates and a group minimised inside, the first call leaves the counter at 1 and
// saves nothing; the second reaches 0 and saves once. Surplus calls stay at 0.
void TquorControlPanel::EndUpdate() {
  fUpdateCounter = std::max(0, fUpdateCounter - 1);
  if (fUpdateCounter == 0 && std::exchange(fSaveDeferred, false)) SaveConfigAndAutosave();
}

void TquorControlPanel::SaveConfigAndAutosave() {
  SaveConfig();
  TAutosaveXml* forms = FormsAutosaveXml();
  if (forms) forms->Save();
  // Controls that keep their layout in the process-wide document (list views) are saved with it
  // where a program installed another one for its forms.
  if (TAutosaveXml* process = GetAutosaveXml(); process != forms && process->Opened()) process->Save();
}

void TquorControlPanel::ClearControls() {
  // The configuration is saved while the controls still exist. The loop then runs backwards
  // because a delete shortens the child list.
  SaveConfig();
  for (int i = panel->ControlCount() - 1; i >= 0; --i) {
    TControl* c = panel->Controls(i);
    if (c == panel->MinimizeButton()) continue;
    delete c;
  }
  // The entries now point to deleted controls, so they must go before arrange walks the list.
  fControls.clear();
  fAreapnlTop = 0;
  RequestArrange();
  arrange();
}

// The first match in insertion order wins, an area before its own controls. Neighbours are not
// searched.
TComponent* TquorControlPanel::GetComponent(intptr_t Tag) const {
  for (const auto& e : fControls) {
    if (!e->isAreaPanel) {
      if (e->Control && e->Control->Tag() == Tag) return e->Control;
      continue;
    }
    auto* area = dynamic_cast<TQuorControlPanelArea*>(e->Control);
    if (!area) continue;
    if (area->Tag() == Tag) return area;
    for (TControl* c : area->Controls)
      if (c->Tag() == Tag) return c;
  }
  return nullptr;
}

void TquorControlPanel::arrange() {
  if (IsDesigning() || fUpdateCounter > 0 || !fArrangeNeeded) return;
  fArrangeNeeded = false;
  FMargin = 0;
  fScrollbox->SetVisible(false);
  fScrollbox->SetBoundsRect(ClientRect());
  panel->DisableAlign();
  panel->SetBounds(0, 0, fScrollbox->ClientWidth(), fScrollbox->ClientHeight());
  bool shrunk = false;
  int width = fScrollbox->ClientWidth();
  for (;;) {
    int X = 4, Y = 4;
    // The first pass sets tops and adds up Y; the second repeats left edges and widths and leaves
    // the tops and the areas alone.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& e : fControls) {
        TControl* c = e->Control;
        if (!c) continue;
        if (e->isAreaPanel) {
          auto* area = static_cast<TQuorControlPanelArea*>(c);
          if (!area->Visible() || pass != 0) continue;
          area->SetBounds(0, Y, panel->Width(), area->Height());
          // The area's height must be recalculated before Y moves on, or the next entry would be
          // placed by the old height.
          area->CalcHeight();
          area->CalcControlsPositons();
          Y += area->Height() + FMargin;
          continue;
        }
        c->SetLeft(X);
        if (auto* w = dynamic_cast<TWinControl*>(c)) w->HandleNeeded();
        if (pass == 0 && c->Visible()) c->SetTop(Y);
        if (e->Neighbour) {
          // For a width of 200 both halves are (200 - 8) / 2 - 2 = 94 wide. They start at 4 and at
          // 200 - 94 - 4 = 102, leaving a gap of 4.
          int w = (width - 2 * X) / 2 - 2;
          c->SetWidth(w);
          e->Neighbour->SetBounds(width - w - X, pass == 0 ? c->Top() : e->Neighbour->Top(), w,
                                  e->Neighbour->Height());
        } else {
          c->SetWidth(width - 2 * X);
        }
        if (pass == 0 && c->Visible()) Y += c->Height() + FMargin;
        if (c->Visible()) {
          if (panel->ClientWidth() < c->Left() + c->Width()) panel->SetClientWidth(c->Left() + c->Width());
          if (panel->ClientHeight() < c->Top() + c->Height()) panel->SetClientHeight(c->Top() + c->Height());
        }
      }
    }
    // Content taller than the view needs a vertical bar, so the layout is repeated once with the
    // bar's width taken off. The shrunk flag stops a further round when the content is still too
    // tall.
    if (fScrollbox->ClientHeight() < Y) {
      panel->SetHeight(Y);
      if (!shrunk) {
        shrunk = true;
        width -= cScrollBarSize;
        panel->SetWidth(width);
        continue;
      }
    }
    break;
  }
  panel->EnableAlign();
  fScrollbox->SetVisible(true);
  fScrollbox->Realign();
}

void TquorControlPanel::AssignControls() {
  DisableAlign();
  panel->DisableAlign();
  for (const auto& e : fControls)
    if (e->Control) e->Control->SetParent(panel);
  panel->EnableAlign();
  EnableAlign();
}

void TquorControlPanel::InvalidateAll() {
  for (const auto& e : fControls) {
    if (!e->Control) continue;
    if (auto* area = dynamic_cast<TQuorControlPanelArea*>(e->Control); area && e->isAreaPanel)
      area->InvalidateAll();
    else
      e->Control->Invalidate();
  }
  // Pending repaints are carried out before returning. Other queued messages, a posted arrange
  // among them, can run inside this call too.
  if (Application) Application->ProcessMessages();
}

void TquorControlPanel::OnShowConfigPopup(TObject*) {}

}  // namespace quor
