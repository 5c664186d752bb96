/*
 * Stores a panel's look and behaviour in fields, where most setters just record a value and ask
 * for a repaint or a realign. titleHeight() feeds ClientRect(), which keeps the children clear of
 * frame, title and spaces; Paint() draws these layers and also positions the minimise button.
 * Minimising runs through SetMinimized() into SetBounds(), which swaps the requested height for
 * the title's while fOrigHeight keeps the full one. Each message ends in UpdateHighlight(), which
 * picks the child that Paint() marks. Loaded() calls AutoLoad(), and AutoSave() and the destructor
 * write back through StateElement(), guided by the three "changed" flags.
 */
#include "forms/winobj.Panels.h"

#include <QCursor>
#include <QPainter>
#include <algorithm>

#include "base/Basics.Colors.h"
#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"
#include "forms/FormsAutosave.h"
#include "forms/winbasics.h"
#include "forms/winimages.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {
TColor StyleColor(TColorValue V) { return static_cast<TColor>(V); }

// Permission for OverrideMinimizedStateManually to change a state that came from the file.
bool gOverrideMinimized = false;

// The minimise glyph's pictures: resources in the flat styles with a small title, else the
// image module's lists at these indexes (directions 1 to 4).
constexpr const char* kGlyphResources[4] = {"QUORLISTBOX_EXPAND_WIN", "QUORLISTBOX_EXPAND_WIN_MARKED",
                                             "QUORLISTBOX_COLLAPSE_WIN", "QUORLISTBOX_COLLAPSE_WIN_MARKED"};
// Indexed by direction minus 1, in a different order from the resource names: direction 2 takes
// image 2, while direction 3 takes image 1.
constexpr int kGlyphIndexes[4] = {0, 2, 1, 3};
}  // namespace

// In a right-to-left language a 17 pixel wide control with X = 4 in a 300 pixel client area lands
// at 300 - 17 - 4 = 279. The mirrored position is worked out from the widths at the time of the
// call, so call again after either width changes. A control without a parent gets plain X.
void SetLeftMirrored(TControl* Control, int X) {
  if (!Control) return;
  if (Control->Parent() && IsRightToLeftLanguage())
    Control->SetLeft(Control->Parent()->ClientWidth() - Control->Width() - X);
  else
    Control->SetLeft(X);
}

// The minimise button exists for the panel's whole life, only hidden, so other methods use
// fBtnMinimize without a null test. It has no owner; the destructor deletes it, which also ends
// the captured this in its click handler.
TQuorCustomPanelBase::TQuorCustomPanelBase(TComponent* AOwner)
    : TCustomPanel(AOwner),
      fFrameColor(StyleColor(TPavilexColors::FrameColor)),
      fTitlePicture(std::make_unique<TBitmap>()) {
  SetParentBackground(true);
  fBtnMinimize = new TQuorWinSpeedButton(nullptr);
  // ArrangeControls() recognises the button by this name and leaves it out of its layout, so the
  // two strings must stay the same.
  fBtnMinimize->SetName("btnPanelMinimize");
  fBtnMinimize->SetFlat(true);
  fBtnMinimize->SetVisible(false);
  fBtnMinimize->SetParent(this);
  fBtnMinimize->OnClick = [this](TObject* Sender) { MinimizeButtonClick(Sender); };
  SetParentColor(true);
}

TQuorCustomPanelBase::~TQuorCustomPanelBase() {
  // Comes first so that UpdateHighlight(), which tests IsDestroying(), does nothing for messages
  // that arrive while the child controls are being deleted.
  Destroying();
  // Only a minimised state that was changed since loading is written here; width, height and the
  // check box are left to AutoSave().
  if (fMinimizeable && !IsDesigning() && fMinimizeableChanged) {
    try {
      if (TQuorXMLNode* e = StateElement(true)) {
        e->SetBoolAttribute("MINIMIZED", fMinimized);
        fIsMinimizedStateFromAutosaveXML = true;
      }
    } catch (...) {
      // A destructor does not let an unreadable autosave document escape.
    }
  }
  // These three controls were created without an owner, so the panel has to delete them itself.
  // The pointers are cleared because methods such as PlaceCheckBox() and checked() take a non-null
  // pointer as a living control.
  delete fCheckBox;
  fCheckBox = nullptr;
  delete fConfigBtn;
  fConfigBtn = nullptr;
  delete fBtnMinimize;
  fBtnMinimize = nullptr;
}

// ---------------------------------------------------------------- geometry

TRect TQuorCustomPanelBase::ClientRect() const {
  TRect r = Rect(0, 0, Width(), Height());
  if (fFrame) {
    // fFrameFlags starts at 255, which has all four side bits set, so a new panel with a frame
    // loses one pixel on each side.
    if (fFrameFlags & ffTop) ++r.Top;
    if (fFrameFlags & ffRight) --r.Right;
    if (fFrameFlags & ffLeft) ++r.Left;
    if (fFrameFlags & ffBottom) --r.Bottom;
  }
  if (!fTitle.empty() || !fCustomTitleButtons.empty() || fMinimizeable) r.Top += titleHeight();
  r.Top += fSpaceTop;
  r.Left += fSpaceLeft;
  r.Right -= fSpaceRight;
  r.Bottom -= fSpaceBottom;
  return r;
}

// The large title has a fixed height. The small one is measured on a temporary canvas with the
// font that SetTitleFont() chooses, so an override of that virtual method changes the layout as
// well as the text.
int TQuorCustomPanelBase::titleHeight() const {
  if (!fSmalltitle) return ScaleByDpiIfEnabled(29);
  TCanvas c;
  c.Font().Assign(Font());
  SetTitleFont(c.Font());
  // The added letter makes sure there is text to measure even when the title is empty, as with a
  // panel that only has a minimise button.
  return c.TextHeight(fTitle + "G") + ScaleByDpiIfEnabled(5);
}

int TQuorCustomPanelBase::MinimizedHeight() const {
  return titleHeight() + ((fFrame && (fFrameFlags & ffTop)) ? 1 : 0);
}

// The application font is applied first and its size, name, colour and style are then overwritten,
// so the order matters. An upper-case title is drawn in normal weight, any other in bold.
void TQuorCustomPanelBase::SetTitleFont(TFont& AFont) const {
  if (!SameText(AppFontName, "MS SANS SERIF")) ApplyAppFont(AFont);
  TColor color = StyleColor(TPavilexColors::TitleFontColor);
  // On a white panel in this style the title turns black instead of taking the style's title
  // colour.
  if (TPavilexColors::Style == cs_2016_grey && Color() == clWhite) color = clBlack;
  AFont.SetColor(color);
  if (fSmalltitle) {
    AFont.SetSize(8);
    AFont.SetName(IsFlatColorStyle() ? "Segoe UI" : "MS Sans Serif");
  } else {
    AFont.SetSize(14);
    AFont.SetName(IsFlatColorStyle() ? "Segoe UI" : "Calibri");
  }
  AFont.SetStyle(fUpperCaseTitle ? 0 : fsBold);
}

// While the panel is minimised, callers can't change its visible height. A request larger than
// fOrigHeight is remembered for the later restore, a smaller one is dropped: with 200 stored,
// asking for 250 stores 250 and asking for 100 leaves it alone.
void TQuorCustomPanelBase::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (fMinimized) {
    if (AHeight > fOrigHeight) fOrigHeight = AHeight;
    AHeight = MinimizedHeight() + 2;
  }
  // Compared before the base call, which changes Width() and Height(). Only a real size change
  // outside loading counts as something for AutoSave() to write.
  bool sized = AWidth != Width() || AHeight != Height();
  TCustomPanel::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (sized && !IsLoading()) fSizeChanged = true;
}

void TQuorCustomPanelBase::ScaleBy(int M, int D) {
  if (!fScaled) return;
  // The stored full height has to scale with the panel, or a minimised panel would open at its old
  // size: 200 scaled by 120/96 becomes 250.
  fOrigHeight = MulDiv(fOrigHeight, M, D);
  TCustomPanel::ScaleBy(M, D);
}

// ---------------------------------------------------------------- simple writers

void TQuorCustomPanelBase::SetFrame(bool Value) {
  fFrame = Value;
  Realign();
  Invalidate();
}
void TQuorCustomPanelBase::SetFrameFlags(uint8_t Value) {
  fFrameFlags = Value;
  Realign();
  Invalidate();
}
void TQuorCustomPanelBase::SetFrameColor(TColor Value) {
  fFrameColor = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetFillBack(bool Value) {
  fFillBack = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetSpaceTop(int Value) {
  fSpaceTop = Value;
  Invalidate();
  Realign();
}
void TQuorCustomPanelBase::SetSpaceLeft(int Value) {
  fSpaceLeft = Value;
  Invalidate();
  Realign();
}
void TQuorCustomPanelBase::SetSpaceRight(int Value) {
  fSpaceRight = Value;
  Invalidate();
  Realign();
}
void TQuorCustomPanelBase::SetSpaceBottom(int Value) {
  fSpaceBottom = Value;
  Invalidate();
  Realign();
}
void TQuorCustomPanelBase::SetFarbverlauf(bool Value) {
  FFarbverlauf = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetFarbverlaufVertical(bool Value) {
  FFarbverlaufVertical = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetEndColor(TColor Value) {
  FEndColor = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetTitleBK(TColor Value) {
  fTitleBK = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetPaviStyle(bool Value) {
  FPaviStyle = Value;
  // Switching the style off only clears the flag; the gradient and the colours set by an earlier
  // switch-on stay.
  if (!Value) return;
  FFarbverlauf = true;
  FFarbverlaufVertical = false;
  SetColor(StyleColor(TPavilexColors::TitleStartColor));
  FEndColor = StyleColor(TPavilexColors::TitleEndColor);
  Invalidate();
}
// The panel keeps its own copy, so the caller's bitmap may go away afterwards. Null or an empty
// bitmap removes the background.
void TQuorCustomPanelBase::SetBackground(const TBitmap* Value) {
  FBackground.reset();
  // Paint() rebuilds the scaled copy only when it is missing or has the wrong size, so it has to
  // be dropped together with the picture it was made from.
  FBackgroundBmp.reset();
  if (Value && !Value->Empty()) {
    FBackground = std::make_unique<TBitmap>();
    FBackground->Assign(*Value);
  }
}
void TQuorCustomPanelBase::SetBackgroundScale(TBackgroundScale Value) {
  if (Value == FBackgroundScale) return;
  FBackgroundScale = Value;
  FBackground.reset();
  FBackgroundBmp.reset();
}
void TQuorCustomPanelBase::SetBackgroundColor(int Side, TColor Value) {
  if (FBackgroundColors[Side & 3] == Value) return;
  FBackgroundColors[Side & 3] = Value;
  FBackground.reset();
  FBackgroundBmp.reset();
}

void TQuorCustomPanelBase::SetTitle(const std::string& Value) {
  if (Value == fTitle) return;
  fTitle = Value;
  Invalidate();
  // Going from an empty to a non-empty title, or back, can move the top of ClientRect(), so the
  // children need a new layout. During loading this is left out.
  if (!IsLoading()) Realign();
}
void TQuorCustomPanelBase::SetSmallTitle(bool Value) {
  fSmalltitle = Value;
  Invalidate();
  if (HandleAllocated()) Realign();
  // The check box's left position depends on the small-title setting, so it is placed again.
  PlaceCheckBox();
}
void TQuorCustomPanelBase::SetUpperCaseTitle(bool Value) {
  fUpperCaseTitle = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetTitlePicture(const TBitmap& Value) {
  fTitlePicture->Assign(Value);
  fTitlePicture->SetTransparent(true);
  Invalidate();
}
void TQuorCustomPanelBase::SetHighlight(bool Value) {
  FHighlight = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetHighlightColor(TColor Value) {
  FHighlightColor = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetPfeile(bool Value) {
  FPfeile = Value;
  Invalidate();
}
void TQuorCustomPanelBase::SetMarked(bool Value) {
  fMarked = Value;
  UpdateGlyph();
}

void TQuorCustomPanelBase::SetonConfigClick(TNotifyEvent Value) {
  fOnConfigClick = std::move(Value);
  // A button that already exists gets the new handler at once; one created later picks it up from
  // fOnConfigClick in SetShowConfigPanel().
  if (fConfigBtn) fConfigBtn->OnClick = fOnConfigClick;
}

void TQuorCustomPanelBase::SetShowConfigPanel(bool Value) {
  fShowConfigPanel = Value;
  if (Value && !fConfigBtn) {
    fConfigBtn = new TQuorWinSpeedButton(nullptr);
    fConfigBtn->SetParent(this);
    // Of this position only the top of 3 lasts: PlaceTitleControls() below sets the left edge and
    // size again but reuses the button's top, also for the custom title buttons.
    fConfigBtn->SetBounds(0, 3, ScaleByDpi(24), ScaleByDpi(24));
    fConfigBtn->SetTransparent(true);
    fConfigBtn->SetFlat(true);
    TImageList* icons = dmImages()->OtherIcons24x24();
    fConfigBtn->SetImageList(icons);
    fConfigBtn->SetOrigin({(fConfigBtn->Width() - icons->Width()) / 2, (fConfigBtn->Height() - icons->Height()) / 2});
    fConfigBtn->SetImageIndex(18);
    fConfigBtn->OnClick = fOnConfigClick;
  } else if (!Value && fConfigBtn) {
    delete fConfigBtn;
    fConfigBtn = nullptr;
  }
  // Runs in both cases, because the custom title buttons share the right end of the title with
  // this button and shift when it comes or goes.
  PlaceTitleControls();
}

// ---------------------------------------------------------------- minimising

void TQuorCustomPanelBase::SetMinimizeable(bool Value) {
  fMinimizeable = Value;
  fBtnMinimize->SetVisible(Value);
  UpdateGlyph();
  Realign();
  Invalidate();
}

// Works for both directions and for a repeated call with the same value. The events fire last,
// after size and glyph are settled, and they fire even when the value did not change.
void TQuorCustomPanelBase::SetMinimized(bool Value) {
  // Once the autosave document has supplied the state, it wins over plain calls: code that
  // minimises the panel at start-up has no effect then. OverrideMinimizedStateManually() is the
  // way past this.
  if (fIsMinimizedStateFromAutosaveXML && !gOverrideMinimized) return;
  if (Value != fMinimized) fMinimizeableChanged = true;
  // The height is taken only while the panel is open; when it is already minimised, Height() is
  // just the title and would overwrite the size to restore.
  if (!fMinimized) fOrigHeight = Height();
  fMinimized = Value;
  // Must be computed before SetBounds() changes Height(). With a 200 pixel panel, a 29 pixel title
  // and a top frame line, minimising gives 29 + 1 + 2 - 200 = -168, and restoring gives +168.
  int heightDiff = (Value ? MinimizedHeight() + 2 : fOrigHeight) - Height();
  int oldWidth = Width();
  // The full height is passed in both directions; SetBounds() replaces it with the minimised
  // height when fMinimized is already true, which is why the field is set first.
  SetBounds(Left(), Top(), Width(), fOrigHeight);
  if (Width() != oldWidth) Realign();
  UpdateGlyph();
  // A handler may free the panel.
  auto alive = AliveToken();
  if (OnMinimize) OnMinimize(this);
  if (alive.expired()) return;
  bool handled = false;
  if (OnChangeMinimized) OnChangeMinimized(this, Value, heightDiff, handled);
}

// The permission is one flag for all panels and lasts for the whole call, so SetMinimized() on
// another panel from within an event handler passes too. The old value is put back on both exits,
// which keeps nested calls correct.
void TQuorCustomPanelBase::OverrideMinimizedStateManually(bool& aValue) {
  bool old = gOverrideMinimized;
  gOverrideMinimized = true;
  try {
    SetMinimized(aValue);
  } catch (...) {
    gOverrideMinimized = old;
    throw;
  }
  // A handler may have freed the panel by now, so only the local variable and the file-level flag
  // are touched here.
  gOverrideMinimized = old;
}

void TQuorCustomPanelBase::MinimizeButtonClick(TObject* Sender) {
  // A handler here replaces the built-in toggle completely; it has to change the state itself if
  // the panel should still minimise.
  if (OnMinimizeBtnClick) {
    OnMinimizeBtnClick(Sender);
    return;
  }
  bool v = !fMinimized;
  OverrideMinimizedStateManually(v);
}

// Takes the glyph out of automatic control: from this call on UpdateGlyph() redraws this direction
// and ignores the minimised and marked states. A direction outside 1 to 4 leaves the present
// picture in place.
void TQuorCustomPanelBase::DrawGlyph(int Direction) {
  fDrawGlyphManual = true;
  fLastGlyphDirection = Direction;
  DrawGlyphDirection(Direction);
}

void TQuorCustomPanelBase::DrawGlyphDirection(int Direction) {
  if (Direction < 1 || Direction > 4) return;
  int oldW = MinimizeGlyphWidth();
  TQuorWinSpeedButton& b = *fBtnMinimize;
  if (fSmalltitle && IsFlatColorStyle()) {
    // A missing resource leaves the button without a glyph.
    TBitmap glyph;
    QImage img;
    if (FindBitmapResource(kGlyphResources[Direction - 1], img)) glyph.Assign(img);
    // The image list has to go, because MinimizeGlyphWidth() asks for the list first and would
    // report its width instead of the glyph's. The other branch clears the glyph for the same
    // one-or-the-other rule.
    b.SetImageList(nullptr);
    b.SetGlyph(glyph);
    b.SetOrigin({0, (b.Height() - glyph.Height()) / 2});
  } else {
    TImageList* list = fSmalltitle ? dmImages()->OtherIcons16x16 : dmImages()->OtherIcons24x24();
    b.SetGlyph(TBitmap());
    b.SetImageList(list);
    b.SetOrigin({(b.Width() - list->Width()) / 2, (b.Height() - list->Height()) / 2});
    b.SetImageIndex(kGlyphIndexes[Direction - 1]);
  }
  b.Invalidate();
  // A different picture width can move the title text where GetTitleTextLeft() is overridden to
  // depend on it, and the check box follows that position.
  if (oldW != MinimizeGlyphWidth()) PlaceCheckBox();
}

int TQuorCustomPanelBase::MinimizeGlyphWidth() const {
  if (TCustomImageList* list = fBtnMinimize->ImageList()) return list->Width();
  return fBtnMinimize->Glyph().Width();
}

void TQuorCustomPanelBase::UpdateGlyph() {
  if (fDrawGlyphManual) {
    DrawGlyphDirection(fLastGlyphDirection);
    return;
  }
  // An open, marked panel gives 3 + 1 = 4; a minimised, unmarked one gives 1.
  DrawGlyphDirection((fMinimized ? 1 : 3) + (fMarked ? 1 : 0));
}

// ---------------------------------------------------------------- check box

void TQuorCustomPanelBase::SetCheckable(bool Value) {
  fCheckable = Value;
  if (Value && !fCheckBox) {
    fCheckBox = new TTransparentCheckbox(nullptr);
    fCheckBox->SetParent(this);
    fCheckBox->SetCaption({});
    fCheckBox->SetBounds(0, 1, 17, fCheckBox->Height());
    fCheckBox->OnClick = [this](TObject* Sender) { CheckBoxClick(Sender); };
    PlaceCheckBox();
  } else if (!Value && fCheckBox) {
    delete fCheckBox;
    fCheckBox = nullptr;
  }
  Invalidate();
}

void TQuorCustomPanelBase::PlaceCheckBox() {
  if (!fCheckBox) return;
  // In this layout PaintTitle() puts the minimise button to the left of the check box, so the box
  // starts at the title text's position instead of 4 pixels from the edge.
  bool flatSmall = IsFlatColorStyle() && fSmalltitle && fMinimizeable;
  SetLeftMirrored(fCheckBox, flatSmall ? GetTitleTextLeft() : 4);
}

bool TQuorCustomPanelBase::checked() const { return fCheckBox && fCheckBox->Checked(); }

void TQuorCustomPanelBase::Setchecked(bool Value) {
  if (fCheckable && fCheckBox) fCheckBox->SetChecked(Value);
}

bool TQuorCustomPanelBase::CheckBoxEnabled() const { return fCheckBox && fCheckBox->Enabled(); }

void TQuorCustomPanelBase::SetCheckBoxEnabled(bool Value) {
  if (fCheckBox) fCheckBox->SetEnabled(Value);
}

// Applies the setting at once by running the click path, which also calls OnCheckboxClick.
// Switching it off does not enable or disable any child.
void TQuorCustomPanelBase::SetDisableOnCheck(bool Value) {
  fDisableOnCheck = Value;
  CheckBoxClick(this);
}

// Runs the handler first, then makes the enabled state of the children follow the tick, down
// through nested controls. Earlier individual states are not remembered: a child disabled on its
// own becomes enabled when the box is ticked.
void TQuorCustomPanelBase::CheckBoxClick(TObject*) {
  auto alive = AliveToken();
  if (OnCheckboxClick) OnCheckboxClick(this);
  // The handler may have freed the panel or removed the check box, so the token is tested before
  // any member is read.
  if (alive.expired() || !fDisableOnCheck || !fCheckBox) return;
  bool on = fCheckBox->Checked();
  std::function<void(TWinControl*)> walk = [&](TWinControl* w) {
    for (int i = 0; i < w->ControlCount(); ++i) {
      TControl* c = w->Controls(i);
      // These two stay usable; with the check box disabled the user could not tick it again.
      if (c == fCheckBox || c == fBtnMinimize) continue;
      c->SetEnabled(on);
      if (auto* inner = dynamic_cast<TWinControl*>(c)) walk(inner);
    }
  };
  walk(this);
  fCheckboxChanged = true;
}

// ---------------------------------------------------------------- highlight

void TQuorCustomPanelBase::SetHighlightControl(TControl* Value) {
  // Climbs from the given control to the direct child of this panel that holds it. A control
  // inside a plain container yields that container; one inside a nested panel yields nothing,
  // since the nested panel handles its own contents. A control that is not within this panel also
  // ends as null.
  TControl* c = Value;
  while (c && c->Parent() != this) {
    TWinControl* p = c->Parent();
    if (!p) break;
    if (p != this && (dynamic_cast<TQuorHighlightPanel*>(p) || dynamic_cast<TCustomPanel*>(p))) {
      c = nullptr;
      break;
    }
    c = p;
  }
  if (c && c->Parent() != this) c = nullptr;
  if (c == fHighlightControl) return;
  // The free notification moves with the pointer, so that Notification() can clear
  // fHighlightControl when the control is destroyed.
  if (fHighlightControl) fHighlightControl->RemoveFreeNotification(this);
  fHighlightControl = c;
  if (c) c->FreeNotification(this);
  Invalidate();
}

// Runs after each message, so it must be cheap and must not re-enter itself; the flag stops the
// recursion that messages caused by a highlight change would bring.
void TQuorCustomPanelBase::UpdateHighlight() {
  if (IsDestroying() || fUpdatingHighlight) return;
  fUpdatingHighlight = true;
  if (!Application || !Application->Active()) {
    // Forgetting the last active control makes the next call after the application becomes active
    // look at it afresh, although it may be the same control as before.
    FActiveControl = nullptr;
    if (fHighlightControl) SetHighlightControl(nullptr);
  } else if (FHighlight) {
    TWinControl* active = Screen ? Screen->ActiveControl() : nullptr;
    // The walk up the parents is done only when the active control differs from the one seen last,
    // not for each message.
    if (active != FActiveControl && active != fHighlightControl) {
      FActiveControl = active;
      bool inside = false;
      for (const TControl* c = active; c && !inside; c = c->Parent()) inside = c->Parent() == this;
      if (inside && ControlIsVisible(active))
        SetHighlightControl(active);
      else if (!fKeepHighlight)
        SetHighlightControl(nullptr);
    }
  }
  fUpdatingHighlight = false;
}

void TQuorCustomPanelBase::WndProc(TMessage& Message) {
  TCustomPanel::WndProc(Message);
  UpdateHighlight();
}

// Switching on twice keeps the running timer. Switching off frees it but leaves the present
// highlight as it is.
void TQuorCustomPanelBase::SetMouseHighlight(bool Value) {
  FMouseHighlight = Value;
  if (!Value) {
    FTimer.reset();
    return;
  }
  if (FTimer) return;
  FTimer = std::make_unique<TTimer>(nullptr);
  SetBelongsTo(FTimer.get(), this);
  FTimer->SetInterval(20);
  FTimer->SetOnTimer([this](TObject*) {
    QPoint p = QCursor::pos();
    MouseHighlightTick({p.x(), p.y()});
  });
}

void TQuorCustomPanelBase::MouseHighlightTick(TPoint ScreenPos) {
  // A resting mouse changes nothing, so a highlight that has since followed the keyboard focus is
  // not pulled back by each tick.
  if (ScreenPos.X == MousePos.X && ScreenPos.Y == MousePos.Y) return;
  MousePos = ScreenPos;
  // The enabled control under the mouse, through nested windowed controls.
  TControl* found = nullptr;
  for (TWinControl* w = this; w;) {
    TControl* hit = w->ControlAtPos(w->ScreenToClient(ScreenPos), false, true);
    if (!hit) break;
    found = hit;
    w = dynamic_cast<TWinControl*>(hit);
  }
  FMouseControl = found;
  if (!found || dynamic_cast<TCustomLabel*>(found)) {
    // With no control or just a label under the mouse, clearing the last seen control lets
    // UpdateHighlight() choose again from the screen's active control.
    FActiveControl = nullptr;
    UpdateHighlight();
  } else {
    SetHighlightControl(found);
  }
}

// Drops the pointers to a control that is being destroyed. A removed title button leaves a null
// entry behind, which PlaceTitleControls() then treats as a separator.
void TQuorCustomPanelBase::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomPanel::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == fHighlightControl) fHighlightControl = nullptr;
  if (AComponent == FMouseControl) FMouseControl = nullptr;
  // AComponent may be part-way through its destructor: compare as components, never downcast it.
  for (TControl*& button : fCustomTitleButtons)
    if (button && static_cast<TComponent*>(button) == AComponent) button = nullptr;
}

void TQuorCustomPanelBase::PaintHighlight(TCanvas& C, TControl* Control, TColor Color) {
  if (!Control || !Control->Parent()) return;
  // Other kinds of control can be the highlight control, but nothing is drawn around them.
  if (!dynamic_cast<TCheckBox*>(Control) && !dynamic_cast<TTransparentCheckbox*>(Control) &&
      !dynamic_cast<TQuorWinSpeedButton*>(Control))
    return;
  TRect b = Control->BoundsRect();
  C.Brush().Color = Color;
  C.Brush().Style = bsSolid;
  if (FPfeile) {
    TBitmap* right = WinObjBitmap("PFEILRECHTS");
    TBitmap* left = WinObjBitmap("PFEILLINKS");
    int rw = right ? right->Width() : 6, lw = left ? left->Width() : 6;
    int rh = right ? right->Height() : 9, lh = left ? left->Height() : 9;
    if (Color == FHighlightColor) {
      // The picture named right stands on the left of the control and the other on its right, so
      // the two flank it, each centred vertically.
      if (right) C.DrawImage(b.Left - rw, b.Top + (b.Height() - rh) / 2, GlyphPicture(*right, 1));
      if (left) C.DrawImage(b.Right, b.Top + (b.Height() - lh) / 2, GlyphPicture(*left, 1));
    } else {
      // Erasing: the arrows' places in the panel colour.
      C.FillRect(Rect(b.Left - rw, b.Top, b.Left, b.Bottom));
      C.FillRect(Rect(b.Right, b.Top, b.Right + lw, b.Bottom));
    }
    return;
  }
  // Two one-pixel frames outside the control make a two-pixel border: bounds of (10, 10, 50, 30)
  // get (9, 9, 51, 31) and (8, 8, 52, 32). The drawing belongs to the panel, so it has to lie
  // beyond the child's own area.
  C.FrameRect(Rect(b.Left - 1, b.Top - 1, b.Right + 1, b.Bottom + 1));
  C.FrameRect(Rect(b.Left - 2, b.Top - 2, b.Right + 2, b.Bottom + 2));
}

// ---------------------------------------------------------------- fitting

void TQuorCustomPanelBase::SetFitToControls(int Index, bool Value) {
  (Index == 0 ? fFitWidthToControls : fFitHeightToControls) = Value;
  if (Value) Realign();
}

// Index 0 means the width and any other value the height. A new margin causes a layout only if
// fitting is on in that direction.
void TQuorCustomPanelBase::SetFitMargin(int Index, int Value) {
  (Index == 0 ? fFitMarginWidth : fFitMarginHeight) = Value;
  if (Index == 0 ? fFitWidthToControls : fFitHeightToControls) Realign();
}

// Returns true only if the size really changed, which tells AlignControls() that its rectangle is
// out of date.
bool TQuorCustomPanelBase::FitToControls(bool FitWidth, bool FitHeight, int marginx, int marginy) {
  TAlign a = Align();
  // A direction that the alignment controls is left alone, as the parent would set it back.
  if (a == alTop || a == alBottom || a == alClient) FitWidth = false;
  if (a == alLeft || a == alRight || a == alClient) FitHeight = false;
  if ((!FitWidth && !FitHeight) || ControlCount() == 0) return false;
  bool anyChild = false;
  for (int i = 0; i < ControlCount(); ++i)
    if (Controls(i) != fBtnMinimize && Controls(i) != fCheckBox && Controls(i) != fConfigBtn) anyChild = true;
  // The panel's own title controls do not count as content, so a panel without other children
  // keeps its size.
  if (!anyChild) return false;
  TPoint extent;
  int rightW = 0, bottomH = 0;
  GetControlsExtent(this, extent, rightW, bottomH);
  int w = Width(), h = Height();
  if (FitWidth) w = extent.X + rightW + marginx;
  if (FitHeight) h = extent.Y + bottomH + marginy;
  const TSizeConstraints& k = Constraints();
  w = std::max(w, k.MinWidth);
  h = std::max(h, k.MinHeight);
  // The maximum is applied after the minimum and wins if they conflict: a width of 150 with
  // minimum 200 and maximum 180 ends at 180. A maximum of 0 or less means no limit.
  if (k.MaxWidth > 0) w = std::min(w, k.MaxWidth);
  if (k.MaxHeight > 0) h = std::min(h, k.MaxHeight);
  if (w == Width() && h == Height()) return false;
  SetBounds(Left(), Top(), w, h);
  return true;
}

void TQuorCustomPanelBase::AlignControls(TControl* AControl, TRect& R) {
  // SetBounds() inside FitToControls() can ask for another alignment, so fFitting keeps the
  // fitting from starting again within itself. The height is not fitted while minimised.
  if (!fFitting && (fFitWidthToControls || fFitHeightToControls)) {
    fFitting = true;
    bool changed = FitToControls(fFitWidthToControls, fFitHeightToControls && !fMinimized,
                                 fFitMarginWidth, fFitMarginHeight);
    fFitting = false;
    if (changed) R = ClientRect();
  }
  TCustomPanel::AlignControls(AControl, R);
}

// Lays the visible controls out in rows, or in columns if Vertical, starting at the position of
// the first one. With lefts 10, 50 and 90, widths 30, heights 20, margin 5 and maxsize 80, the
// first two go to 10 and 45; the third would end at 110, so it starts a new row at 10, 25 pixels
// lower.
bool TQuorCustomPanelBase::ArrangeControls(bool Vertical, bool, int maxsize, int margin) {
  std::vector<TControl*> list;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (c->Name() != "btnPanelMinimize" && c->Visible()) list.push_back(c);
  }
  if (list.empty()) return false;
  // The present positions decide the order, and a stable sort keeps controls at equal positions in
  // child order.
  std::stable_sort(list.begin(), list.end(), [Vertical](TControl* a, TControl* b) {
    return Vertical ? a->Top() < b->Top() : a->Left() < b->Left();
  });
  int firstMain = Vertical ? list[0]->Top() : list[0]->Left();
  int cross = Vertical ? list[0]->Left() : list[0]->Top();
  int pos = firstMain, widest = 0, prevOrig = firstMain, prevEnd = firstMain;
  int maxRight = 0, maxBottom = 0;
  bool first = true;
  for (TControl* c : list) {
    int orig = Vertical ? c->Top() : c->Left();
    int len = Vertical ? c->Height() : c->Width();
    int thick = Vertical ? c->Width() : c->Height();
    // The first control is never wrapped, even if it alone is longer than maxsize.
    if (!first) {
      int gap = std::max(0, orig - prevOrig - (prevEnd - pos));
      (void)gap;
      pos = prevEnd + margin;
      if (pos + len > maxsize) {
        cross += widest + margin;
        widest = 0;
        pos = firstMain;
      }
    }
    prevOrig = orig;
    if (Vertical)
      c->SetBounds(cross, pos, c->Width(), c->Height());
    else
      c->SetBounds(pos, cross, c->Width(), c->Height());
    prevEnd = pos + len;
    widest = std::max(widest, thick);
    maxRight = std::max(maxRight, c->Left() + c->Width());
    maxBottom = std::max(maxBottom, c->Top() + c->Height());
    first = false;
  }
  // The panel only grows to hold the result; it does not shrink when there is room to spare.
  if (ClientHeight() < maxBottom + margin) SetClientHeight(maxBottom + margin);
  if (ClientWidth() < maxRight + margin) SetClientWidth(maxRight + margin);
  return true;
}

void TQuorCustomPanelBase::SetControlsEnabled(bool AEnabled) {
  VisitControls(this, nullptr, nullptr, {}, [AEnabled](TControl* c, void*) { c->SetEnabled(AEnabled); });
}

// ---------------------------------------------------------------- title controls

void TQuorCustomPanelBase::PlaceTitleControls() {
  if (!fConfigBtn && fCustomTitleButtons.empty()) return;
  TRect client = ClientRect();
  int th = titleHeight();
  int x = client.Right - ScaleByDpi(2);
  int reserve = fCustomTitleButtons.RightMargin ? 2 * th : 0;
  if (fConfigBtn) {
    fConfigBtn->SetBounds(x - ScaleByDpi(24), fConfigBtn->Top(), ScaleByDpi(24), ScaleByDpi(24));
    // The config button lies inside the reserved strip, so the larger of the two amounts is taken,
    // not their sum.
    reserve = std::max(reserve, ScaleByDpi(2) + fConfigBtn->Width());
  }
  x -= reserve;
  for (auto it = fCustomTitleButtons.rbegin(); it != fCustomTitleButtons.rend(); ++it) {
    TControl* c = *it;
    if (!c) {
      // The button to the right has already taken a 2 pixel gap, so a separator adds 8 to make 10.
      x -= ScaleByDpi(10) - ScaleByDpi(2);
      continue;
    }
    x -= c->Width();
    int top = fConfigBtn ? fConfigBtn->Top()
                         : ((th - ScaleByDpi(2)) - c->Height()) / 2 + (client.Top - (th - ScaleByDpi(2)));
    c->SetBounds(x, top, c->Width(), c->Height());
    x -= ScaleByDpi(2);
  }
}

void TQuorCustomPanelBase::Resize() {
  TCustomPanel::Resize();
  PlaceTitleControls();
}

void TQuorCustomPanelBase::CreateWnd() {
  TCustomPanel::CreateWnd();
  // Fits again once the window exists, so that the settings made before then take effect.
  if (fFitWidthToControls || fFitHeightToControls) Realign();
}

void TQuorCustomPanelBase::Loaded() {
  TCustomPanel::Loaded();
  if (IsDesigning()) return;
  ApplyAppFontToControl(*this);
  if (!fTitlePicture->Empty()) fTitlePicture->SetTransparent(true);
  // The title is drawn by PaintTitle(), so the inherited caption is emptied.
  SetCaption({});
  if (!fMinimized) fOrigHeight = Height();
  // Only the minimised state and the tick are restored here; a caller that also wants the saved
  // size calls AutoLoad() itself with the flags set.
  AutoLoad(false, false);
}

// ---------------------------------------------------------------- saved state

TQuorXMLNode* TQuorCustomPanelBase::StateElement(bool Create) {
  if (Name().empty()) return nullptr;
  std::string ownerName;
  if (Owner() && !Owner()->Name().empty())
    ownerName = Owner()->Name();
  else if (TCustomForm* f = GetParentForm(this))
    ownerName = f->Name();
  if (ownerName.empty()) return nullptr;
  TQuorXMLNode* root = FormsAutosaveXml()->DocumentNode();
  if (!root) return nullptr;
  TQuorXMLNode* owner = Create ? root->GetElementByTagNameorCreate(ownerName) : root->GetElementByTagName(ownerName);
  if (!owner) return nullptr;
  return Create ? owner->GetElementByTagNameorCreate(Name()) : owner->GetElementByTagName(Name());
}

void TQuorCustomPanelBase::AutoLoad(bool ReadWidth, bool ReadHeight) {
  TQuorXMLNode* e = StateElement(false);
  // With no saved element yet, the size counts as changed, so the first AutoSave() creates one.
  fSizeChanged = e == nullptr;
  if (!e) return;
  int w = Width(), h = Height();
  int32_t v = 0;
  // A saved size below 20 is raised to 20, so a value of 5 cannot leave the panel too small to
  // use.
  if (ReadWidth && e->GetIntAttribute("WIDTH", v)) w = std::max(20, static_cast<int>(v));
  if (ReadHeight && e->GetIntAttribute("HEIGHT", v)) h = std::max(20, static_cast<int>(v));
  if (w != Width() || h != Height()) {
    SetBounds(Left(), Top(), w, h);
    // SetBounds() has just set this flag, but a size that came from the document need not be
    // written back.
    fSizeChanged = false;
  }
  bool minimized = fMinimized;
  if (e->HasAttribute("MINIMIZED")) {
    e->GetBoolAttribute("MINIMIZED", minimized);
    if (fMinimizeable) OverrideMinimizedStateManually(minimized);
    // From here on plain SetMinimized() calls are ignored. The change flag is reset after the
    // restore, which may have set it, so that loading alone does not cause a save.
    fIsMinimizedStateFromAutosaveXML = true;
    fMinimizeableChanged = false;
  }
  // A missing CHECKED attribute counts as ticked.
  if (fCheckable) Setchecked(e->GetBoolAttributeDef("CHECKED", true));
  fCheckboxChanged = false;
}

void TQuorCustomPanelBase::AutoSave() {
  if (!fSizeChanged && !fMinimizeableChanged && !fCheckboxChanged) return;
  TQuorXMLNode* e = StateElement(true);
  if (!e) return;
  e->SetIntAttribute("WIDTH", Width());
  // A minimised panel saves its full height, for example 200 and not 32, or the next load would
  // have only the title's height to restore.
  e->SetIntAttribute("HEIGHT", fMinimized ? OriginalHeight() : Height());
  // The state is written only after a change, so a panel that was never toggled does not get tied
  // to a saved value.
  if (fMinimizeableChanged) e->SetBoolAttribute("MINIMIZED", fMinimized);
  e->SetBoolAttribute("CHECKED", checked());
  if (e->HasAttribute("MINIMIZED")) fIsMinimizedStateFromAutosaveXML = true;
}

// ---------------------------------------------------------------- painting

void TQuorCustomPanelBase::Paint() {
  TCanvas& c = Canvas();
  TRect r = Rect(0, 0, Width(), Height());
  if (fFillBack || fSpaceTop > 0 || fSpaceLeft > 0 || fSpaceRight > 0 || fSpaceBottom > 0) {
    c.Brush().Color = Color();
    c.Brush().Style = bsSolid;
    c.FillRect(r);
  }
  if (FFarbverlauf || FFarbverlaufVertical)
    DrawLineGradient(c, r, Color(), FEndColor, FFarbverlaufVertical);
  if (FBackground && !FBackground->Empty()) {
    // The scaled picture is kept between repaints and made again only when the panel's size
    // differs.
    if (!FBackgroundBmp || FBackgroundBmp->Width() != Width() || FBackgroundBmp->Height() != Height()) {
      FBackgroundBmp = std::make_unique<TBitmap>(Width(), Height());
      TCanvas& bc = FBackgroundBmp->Canvas();
      double sx = static_cast<double>(Width()) / FBackground->Width();
      double sy = static_cast<double>(Height()) / FBackground->Height();
      if (FBackgroundScale == bgsExpand) {
        // The larger factor fills the panel and cuts off the rest: a 200 x 100 picture on a 400 x
        // 300 panel takes factor 3 and becomes 600 x 300, losing 200 pixels on the right.
        double s = std::max(sx, sy);
        bc.StretchDraw(Rect(0, 0, static_cast<int>(FBackground->Width() * s), static_cast<int>(FBackground->Height() * s)),
                       *FBackground);
      } else {
        // The smaller factor shows the whole picture, centred: in the same case factor 2 gives 400
        // x 200, with a 50 pixel band above and below in the side colours.
        double s = std::min(sx, sy);
        int w = static_cast<int>(FBackground->Width() * s), h = static_cast<int>(FBackground->Height() * s);
        int x = (Width() - w) / 2, y = (Height() - h) / 2;
        bc.Brush().Color = Color();
        bc.FillRect(Rect(0, 0, Width(), Height()));
        bc.Brush().Color = FBackgroundColors[0];
        bc.FillRect(Rect(0, 0, x, Height()));
        bc.Brush().Color = FBackgroundColors[1];
        bc.FillRect(Rect(0, 0, Width(), y));
        bc.Brush().Color = FBackgroundColors[2];
        bc.FillRect(Rect(x + w, 0, Width(), Height()));
        bc.Brush().Color = FBackgroundColors[3];
        bc.FillRect(Rect(0, y + h, Width(), Height()));
        bc.StretchDraw(Rect(x, y, x + w, y + h), *FBackground);
      }
      static_cast<TBitmapCanvas&>(bc).Flush();
    }
    c.Draw(0, 0, *FBackgroundBmp);
  }
  if (fFrame) {
    TRect f = r;
    // A side without its flag is moved one pixel outside the panel, where drawing is clipped, so
    // one FrameRect call can draw any choice of sides.
    if (!(fFrameFlags & ffTop)) --f.Top;
    if (!(fFrameFlags & ffRight)) ++f.Right;
    if (!(fFrameFlags & ffLeft)) --f.Left;
    if (!(fFrameFlags & ffBottom)) ++f.Bottom;
    c.Brush().Color = StyleColor(Enabled() ? TPavilexColors::FrameColor : TPavilexColors::FrameDisabledColor);
    c.FrameRect(f);
    r = Rect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
  }
  if (!fTitle.empty()) PaintTitle(c, r);
  else if (fMinimizeable) {
    // Without a title PaintTitle() does not run, so the button gets its place in the title strip
    // here.
    fBtnMinimize->SetBounds(r.Right - (titleHeight() - 2), r.Top + 1, titleHeight() - 2, titleHeight() - 2);
  }
  if (FHighlight && fHighlightControl) PaintHighlight(c, fHighlightControl, FHighlightColor);
}

void TQuorCustomPanelBase::PaintTitle(TCanvas& C, const TRect& R) {
  int th = titleHeight();
  TRect bar = Rect(R.Left, R.Top, R.Right, R.Top + th);
  TColor start = StyleColor(TPavilexColors::TitleStartColor), end = StyleColor(TPavilexColors::TitleEndColor);
  if (!Enabled()) {
    C.Brush().Color = 8421504;
    C.Brush().Style = bsSolid;
    C.FillRect(bar);
  } else if (IsFlatColorStyle()) {
    if (fTitleBK != clNone) {
      C.Brush().Color = fTitleBK;
      C.Brush().Style = bsSolid;
      C.FillRect(bar);
    } else {
      DrawLineGradient(C, bar, start, end, false);
    }
  } else {
    DrawLineGradient(C, bar, start, end, false);
    C.Pen().Color = clWhite;
    C.MoveTo(bar.Left, bar.Bottom - 1);
    C.LineTo(bar.Left, bar.Top);
    C.LineTo(bar.Right, bar.Top);
    C.Pen().Color = StyleColor(TPavilexColors::FrameColor);
    C.MoveTo(bar.Left, bar.Bottom - 1);
    C.LineTo(bar.Right, bar.Bottom - 1);
  }
  bool flatSmall = fSmalltitle && IsFlatColorStyle();
  if (fBtnMinimize->Visible()) {
    int size = th - 2;
    TRect b;
    if (flatSmall) {
      // The minimum of 8 keeps the button wide enough to click when its picture is missing. With
      // text at 10 the button's left edge is then 10 - 8 - 2 = 0.
      int gw = std::max(MinimizeGlyphWidth(), 8);
      int right = fCheckBox ? fCheckBox->Left() : GetTitleTextLeft();
      b = Bounds(right - gw - 2, 1, gw, size);
    } else {
      b = Bounds(bar.Right - size, 1, size, size);
    }
    // Moving a child can cause another repaint, so the bounds are set only when they differ. The
    // glyph is updated afterwards because its origin is computed from the button's size.
    if (fBtnMinimize->BoundsRect() != b) {
      fBtnMinimize->SetBoundsRect(b);
      fBtnMinimize->BringToFront();
      UpdateGlyph();
    }
  }
  TFont font;
  font.Assign(Font());
  SetTitleFont(font);
  C.Font().Assign(font);
  std::string text = fUpperCaseTitle ? FromQ(ToQ(fTitle).toUpper()) : fTitle;
  int textH = C.TextHeight(text);
  // With a check box the text starts 18 pixels after the box's left edge, so a box at 4 puts it at
  // 22.
  int x = fCheckBox ? fCheckBox->Left() + 10 + 8 : GetTitleTextLeft();
  if (flatSmall && fBtnMinimize->Visible()) x += 5;
  // Here x turns from a distance to the left edge into one to the right: with the bar ending at
  // 299, text 80 wide and x = 10, drawing starts at 209 and ends at 289.
  if (IsRightToLeftLanguage()) x = bar.Right - C.TextWidth(text) - x;
  // A clear brush keeps the text output from painting a solid box over the title's background.
  C.Brush().Style = bsClear;
  C.TextOut(x, bar.Top + (th - textH) / 2 + 1, text);
  if (!fTitlePicture->Empty()) {
    int right = bar.Right - 2;
    // In the flat small layout the button sits on the left, so only in the other layouts must the
    // picture make room for it.
    if (fBtnMinimize->Visible() && !flatSmall) right = fBtnMinimize->Left() - 4;
    C.Draw(right - fTitlePicture->Width(), bar.Top + (th - fTitlePicture->Height()) / 2, *fTitlePicture);
  }
}

// ---------------------------------------------------------------- published classes

TQuorPanel::TQuorPanel(TComponent* AOwner) : TQuorCustomPanel(AOwner) {
  SetBevelOuter(bvNone);
  SetFrame(true);
}

// Takes back the frame that the TQuorPanel constructor has just switched on, so the highlight
// around a child is the only line drawn by default.
TQuorHighlightPanel::TQuorHighlightPanel(TComponent* AOwner) : TQuorPanel(AOwner) {
  SetHighlight(true);
  SetFrame(false);
  SetBevelOuter(bvNone);
}

}  // namespace quor
