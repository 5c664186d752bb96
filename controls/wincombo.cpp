/*
 * Implements a combo box as a panel holding an edit and a button, with its list in a separate
 * top-level window. DropDown closes any other open combo, hooks the parent form, creates and shows
 * the window, then starts a focus timer and a mouse filter; DropUp takes all that down again and
 * reports to the owner. A window tag of 255 marks the opening as complete, and DropUp ignores a
 * window without it. Title and extension labels are siblings on the parent, so position, enabled
 * state and visibility are passed on to them by hand.
 */
#include "controls/wincombo.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <map>

#include "base/Basics.Colors.h"
#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"
#include "forms/FormText.h"
#include "forms/QuorForm.h"
#include "forms/winimages.h"
#include "forms/winobj.h"
#include "forms/QuorMessageDlg.h"
#include "forms/SRProtectedControls.h"
#include "forms/winbasics.h"
#include "forms/WinForm.h"
#include "platform/ui/Menus.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Resources.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiThread.h"

namespace quor {

namespace {
// At most one combo is open at a time. DropDown sets this, DropUp and the destructor clear it; it
// does not own the combo.
TQuorCombo* gOpenCombo = nullptr;

uint64_t DefaultTicks() {
  // Milliseconds since the first call, so values make sense just as differences.
  static QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
  return static_cast<uint64_t>(t.elapsed());
}
}  // namespace

TQuorCombo* OpenQuorCombo() { return gOpenCombo; }

namespace {
// The button pictures, drawn dark on the magenta key colour that the button leaves transparent.
QImage PaintComboGlyph(int Kind) {
  const int w = 9, h = 9;
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(48, 48, 48));
  if (Kind == 2) {
    // Three squares two pixels wide at x = 0, 3 and 6, leaving one pixel between them.
    for (int i = 0; i < 3; ++i) p.drawRect(i * 3, h - 3, 2, 2);
  } else {
    // A small triangle pointing down; while dropped down it points up.
    QPolygon tri;
    if (Kind == 0) tri << QPoint(1, 3) << QPoint(8, 3) << QPoint(4, 7);
    else tri << QPoint(1, 6) << QPoint(8, 6) << QPoint(4, 2);
    p.drawPolygon(tri);
  }
  return img;
}

// The index in this table is the Kind handed to PaintComboGlyph: 0 points down, 1 points up, 2
// gives the dots. Both must keep the same order.
const char* const kComboGlyphNames[] = {"BTNCHECKPOPUP2", "BTNCHECKPOPUP3", "BTNDOTS"};

std::map<std::string, std::unique_ptr<TBitmap>>& ComboBitmaps() {
  static std::map<std::string, std::unique_ptr<TBitmap>> bitmaps;
  return bitmaps;
}
}  // namespace

void InitializeWinCombo() {
  for (int k = 0; k < 3; ++k) {
    // A picture already registered under the name takes precedence over the painted one. Running
    // this again replaces the cached bitmaps, so pointers handed out earlier become invalid.
    if (!HasBitmapResource(kComboGlyphNames[k]))
      RegisterBitmapResource(kComboGlyphNames[k], [k] { return PaintComboGlyph(k); });
    ComboBitmaps()[kComboGlyphNames[k]] = LoadBitmapResource(kComboGlyphNames[k]);
  }
}

void FinalizeWinCombo() { ComboBitmaps().clear(); }

// Loads the pictures on first use. The bitmap stays owned by the cache and is valid until
// FinalizeWinCombo or another InitializeWinCombo; an unknown name gives null.
const TBitmap* WinComboButtonBitmap(const std::string& Name) {
  if (ComboBitmaps().empty()) InitializeWinCombo();
  auto it = ComboBitmaps().find(Name);
  return it == ComboBitmaps().end() ? nullptr : it->second.get();
}

std::function<uint64_t()> TQuorCombo::TickCount = DefaultTicks;

int TQuorCombo::DoubleClickTime() {
  return qApp ? QApplication::doubleClickInterval() : 400;
}

// Pos.Y is the lower edge of the combo, and 30 pixels at the bottom of the monitor stay free. On a
// monitor from 0 to 1080, a 200 high window for a combo of height 21 ending at 1000 would reach
// 1200, so it goes above the combo, to 1000 - 21 - 200 = 779.
TRect FitDropDownOnMonitor(TRect Wnd, TPoint Pos, int ComboWidth, int ComboHeight,
                           const TRect& Monitor) {
  int left = Wnd.Left, top = Wnd.Top, w = Wnd.Width(), h = Wnd.Height();
  if (top + h > Monitor.Bottom - 30) {
    // Above the combo; when there is not enough room there either, as high as the room allows.
    int comboTop = Pos.Y - ComboHeight;
    top = comboTop - h;
    if (top < Monitor.Top) {
      // With the combo's top at 100 and a wanted height of 200, the window shrinks to 95 and
      // starts at 4, just above the combo.
      h = std::max(0, comboTop - Monitor.Top - 5);
      top = comboTop - h - 1;
    }
  }
  int monW = Monitor.Width();
  if (left + w > Monitor.Right) {
    // First choice is to line up the right edges: a 300 wide window at 1800 for a 100 wide combo
    // moves left by 200 and ends at 1900, like the combo.
    int d = w - ComboWidth;
    if (d > 0 && left - d >= Monitor.Left) {
      left -= d;
    } else if (monW < w) {
      left = Monitor.Left;
    } else {
      int g = left - Monitor.Left;
      // The side with more room around the combo: near the right edge the window keeps to it.
      left = (monW - g - ComboWidth < g) ? Monitor.Right - w : Monitor.Left;
    }
  }
  return Bounds(left, top, w, h);
}

// Application-wide event filter: every mouse button going down anywhere in the process.
class TQuorComboMouseWatch : public QObject {
 public:
  explicit TQuorComboMouseWatch(TQuorCombo* Combo) : fCombo(Combo) { qApp->installEventFilter(this); }
  ~TQuorComboMouseWatch() override { if (qApp) qApp->removeEventFilter(this); }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto type = Event->type();
    // Qt delivers a press to the native window object as well as to the widget; looking at widgets
    // alone leaves out that first delivery.
    if ((type == QEvent::MouseButtonPress || type == QEvent::NonClientAreaMouseButtonPress) &&
        Watched->isWidgetType()) {
      auto* m = static_cast<QMouseEvent*>(Event);
      QPoint g = m->globalPosition().toPoint();
      // Copied to a local because closing the combo destroys this watch together with its fCombo.
      TQuorCombo* c = fCombo;
      // The combo may close (and this watch go) inside the handler; the event goes on.
      SafeCall(c, [&] { c->MouseWatch(type == QEvent::NonClientAreaMouseButtonPress, {g.x(), g.y()}); });
    }
    return false;
  }

 private:
  TQuorCombo* fCombo;
};

// The edit's context-menu request goes to the combo; a handled one shows no edit menu.
class TQuorComboContextWatch : public QObject {
 public:
  explicit TQuorComboContextWatch(TQuorCombo* Combo) : fCombo(Combo) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() != QEvent::ContextMenu) return false;
    QPoint g = static_cast<QContextMenuEvent*>(Event)->globalPos();
    bool handled = false;
    TQuorCombo* c = fCombo;
    SafeCall(c, [&] { c->ContextPopup({g.x(), g.y()}, handled); });
    return handled;
  }

 private:
  TQuorCombo* fCombo;
};

// --- bottom control panel ------------------------------------------------------------------------

TQuorComboBottomControl::TQuorComboBottomControl(TComponent* AOwner) : TCustomPanel(AOwner) {
  SetBevelOuter(bvNone);
  SetShowCaption(false);
  // Stays hidden until DropDown moves it into the window's bottom panel and shows it.
  SetVisible(false);
}

void TQuorComboBottomControl::SetName(const std::string& Value) {
  TCustomPanel::SetName(Value);
  // Emptied after naming, so that the component name cannot appear as text on the panel.
  SetCaption({});
}

void TQuorComboBottomControl::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomPanel::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FCombo) FCombo = nullptr;
}

// --- edit -------------------------------------------------------------------------------------

void TQuorComboEdit::DoExit() {
  TQuorEdit::DoExit();
  // Leaving the edit may close the list, or may just be the focus moving into the list; EditExit
  // tells these apart.
  if (fCombo) fCombo->EditExit();
}

// --- drop-down window ---------------------------------------------------------------------------

TQuorComboDropdownWnd::TQuorComboDropdownWnd(TQuorCombo* ACombo)
    : TQuorBaseForm(nullptr, TCreateNew{}), FCombo(ACombo) {
  // A window of its own that belongs to its combo: what runs in it holds the combo's form.
  SetBelongsTo(this, ACombo);
  SetKeyPreview(true);
  SetBorderStyle(bsNone);
  fBottom = new TPanel(this);
  fBottom->SetParent(this);
  fBottom->SetAlign(alBottom);
  fBottom->SetBevelOuter(bvNone);
  fBottom->SetShowCaption(false);
  fBottom->SetParentColor(true);
  // Both bottom areas start without height. DropDown enlarges this one when the combo has bottom
  // controls.
  fBottom->SetHeight(0);
  fPreviewGb = new TGroupBox(this);
  fPreviewGb->SetParent(this);
  fPreviewGb->SetAlign(alBottom);
  fPreviewGb->SetHeight(0);
  OnClose = [this](TObject*, TCloseAction& Action) {
    // The window must not close on its own: the combo hides and releases it in DropUp, reached
    // through the OnDropUp event.
    Action = caNone;
    DoDropUp(true);
  };
  OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) { DoDropUp(true); };
  SetFormStyle(fsStayOnTop);
}

TQuorComboDropdownWnd::~TQuorComboDropdownWnd() = default;

void TQuorComboDropdownWnd::UpdateWidget() {
  TQuorBaseForm::UpdateWidget();
  QWidget* w = Widget();
  // Changing the flags of a visible Qt widget hides it, so they are settled before showing, and
  // left alone when they already match.
  if (!w || w->isVisible()) return;
  // A frameless tool window above the others that does not take the activation on showing.
  Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint;
  if (FormStyle() == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  if (w->windowFlags() != flags) w->setWindowFlags(flags);
}

// The drop-down is a window of its own; what it hands its combo is code of the combo's form.
void TQuorComboDropdownWnd::DoDropDown() {
  THold hold(FCombo, TRoad::Handler);
  if (OnDropDown) OnDropDown(this);
}

void TQuorComboDropdownWnd::DoDropUp(bool Abort) {
  THold hold(FCombo, TRoad::Handler);
  if (OnDropUp) OnDropUp(this, Abort);
}

void TQuorComboDropdownWnd::DoSelect() {
  THold hold(FCombo, TRoad::Handler);
  if (OnSelect) OnSelect(this);
}

bool TQuorComboDropdownWnd::PointInWindow(int X, int Y) {
  return BoundsRect().Contains({X, Y});
}

void TQuorComboDropdownWnd::WndDropDownAt(TRect r, int AWidth, int AHeight, bool DoShow) {
  WndDropDownAtPos({r.Left, r.Bottom}, AWidth, AHeight, DoShow);
}

void TQuorComboDropdownWnd::WndDropDownAtPos(TPoint Pos, int AWidth, int AHeight, bool DoShow) {
  if (fDroppedDown) return;
  // Set before the handler runs, so the window already counts as dropped down there and a nested
  // call returns at once. Showing comes last, after the handler has had its chance to prepare the
  // content.
  fDroppedDown = true;
  SetBounds(Pos.X, Pos.Y, AWidth, AHeight);
  DoDropDown();
  if (DoShow) ShowWindow();
}

void TQuorComboDropdownWnd::ShowWindow() {
  QWidget* w = Handle();
  // Qt looks at this attribute while showing, so it has to be set before Show. Without activation
  // the keyboard stays with the combo's edit.
  w->setAttribute(Qt::WA_ShowWithoutActivating, fDontActivate);
  Show();
  if (!fDontActivate) {
    w->raise();
    w->activateWindow();
  }
}

void TQuorComboDropdownWnd::WndDropUp(bool Abort) {
  if (!fDroppedDown) return;
  // Cleared before the event on purpose. DoDropUp leads back into the combo's DropDownWndDropUp,
  // which sees that nothing is dropped down any more and returns instead of closing a second time.
  fDroppedDown = false;
  DoDropUp(Abort);
  Hide();
}

bool TQuorComboDropdownWnd::WndFocused() {
  // The service menu opened over the drop-down does not close it.
  TQuorForm* service = ServiceMenuForm();
  if (Screen && (Screen->ActiveForm() == this || (service && Screen->ActiveForm() == service))) return true;
  QWidget* w = Widget();
  // A context menu over the list (a popup) keeps it open; some platforms make the popup active.
  if (qApp && QApplication::activePopupWidget()) return true;
  QWidget* active = qApp ? QApplication::activeWindow() : nullptr;
  if (!active) return false;
  return active == w || (service && service->HandleAllocated() && active == service->Handle());
}

// --- combo --------------------------------------------------------------------------------------

TQuorCombo::TQuorCombo(TComponent* AOwner) : TCustomPanel(AOwner) {
  SetShowCaption(false);
  SetBevelOuter(bvNone);
  SetWidth(150);
  SetHeight(21);
  FTitleDist = ScaleByDpi(96);
  FTitleColor = Font().Color();
  FPrevText = new TQuorWinLabel(this);
  FPrevText->SetParent(this);
  FPrevText->SetCaption({});
  FPrevText->SetAutoSize(false);
  FPrevText->SetWidth(0);
  FPrevText->OnClick = [this](TObject*) { EditClick(); };
  CreateEdit();
  FEdit->SetParent(this);
  FEdit->SetParentColor(false);
  FEdit->SetColor(clWindow);
  FEdit->OnClick = [this](TObject*) { EditClick(); };
  FEdit->OnDblClick = [this](TObject*) { EditDblClick(); };
  // FSuspendChange is set while TypeAhead completes the text, so that the completion does not
  // count as a change made by the user.
  FEdit->OnChange = [this](TObject*) { if (!FSuspendChange) TextChanged(); };
  FEdit->OnKeyPress = [this](TObject*, char16_t& Key) {
    KeyPress(Key);
    // Tab is not to be typed into the edit; its closing of the list is handled in KeyDown.
    if (Key == u'\t') Key = 0;
  };
  FEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) { KeyDown(Key, Shift); };
  FEdit->SetReadOnly(FReadonly);
  SetColor(clWindow);
  fButtonWidth = ScaleByDpi(17);
  // Decided once here: the kind of button created below must go with the fXPStyle branch that
  // LayoutControls and Paint take later.
  fXPStyle = UseXPStyle();
  if (fXPStyle) {
    auto* b = new TQuorImageButton(this);
    b->OnClick = [this](TObject*) { ButtonClick(); };
    b->SetGlyphTop(1);
    b->SetGlyphLeft(1);
    b->SetColor(clWhite);
    b->SetRoundRect(!IsColorStyle2016());
    FButton = b;
  } else {
    auto* b = new TSpeedButton(this);
    b->OnClick = [this](TObject*) { ButtonClick(); };
    FButton = b;
  }
  FButton->SetParent(this);
  FButton->SetWidth(fButtonWidth);
  FAutoPopup = std::make_unique<TPopupMenu>(nullptr);
  SetBelongsTo(FAutoPopup.get(), this);
  fContextWatch = std::make_unique<TQuorComboContextWatch>(this);
  SetBorderStyle(fXPStyle ? TFormBorderStyle::bsNone : TFormBorderStyle::bsSingle);
  UpdateGlyph();
  LayoutControls();
}

void TQuorCombo::SetBorderStyle(TFormBorderStyle Value) {
  fBorderStyle = Value;
  if (Value == TFormBorderStyle::bsNone) SetBevelOuter(bvNone);
  else if (Value == TFormBorderStyle::bsSingle) SetBevelOuter(bvLowered);
}

void TQuorCombo::ContextPopup(TPoint ScreenPos, bool& Handled) {
  if (FPopupMenu) {
    // Without a menu Handled stays as it was, and the edit shows its own menu.
    FPopupMenu->Popup(ScreenPos.X, ScreenPos.Y);
    Handled = true;
  }
}

void TQuorCombo::SetPopupMenu(TPopupMenu* Value) {
  if (Value == FPopupMenu) return;
  if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
  FPopupMenu = Value;
  // The menu belongs to someone else; the notification lets Notification clear the pointer when
  // the menu is freed.
  if (Value) Value->FreeNotification(this);
}

void TQuorCombo::ScaleBy(int M, int D) {
  if (D == 0) return;
  FTitleDist = MulDiv(FTitleDist, M, D);
  FDropDownHeight = MulDiv(FDropDownHeight, M, D);
  // The inherited scaling would change the font by M/D as well, so the wanted height is worked out
  // before and put back after. A font taken from the parent keeps its height; an own font goes
  // from 96 to the screen's resolution, for example -12 to -18 at 144.
  int keep = Font().Height();
  if (!ParentFont() && Screen) keep = MulDiv(keep, Screen->PixelsPerInch(), 96);
  TCustomPanel::ScaleBy(M, D);
  if (Font().Height() != keep) Font().SetHeight(keep);
  LayoutLabels();
}

bool TQuorCombo::UseXPStyle() {
  uint8_t scheme = 0;
  // Forms being designed get the classic look whatever the theme.
  return !IsDesigning() && IsKnownThemeColorScheme(scheme);
}

void TQuorCombo::UpdateButtonGlyphs() {
  auto* b = dynamic_cast<TQuorImageButton*>(FButton);
  if (!b) return;
  // The pictures come in groups of four in the order normal, pressed, mouse over, disabled: 1 to 4
  // for the arrow, 5 to 8 for the dots.
  int base = FDots ? 5 : 1;
  b->SetNormalGlyph(GetComboButtonBitmap(fSmall, base));
  b->SetPressedGlyph(GetComboButtonBitmap(fSmall, base + 1));
  b->SetMouseOverGlyph(GetComboButtonBitmap(fSmall, base + 2));
  b->SetDisabledGlyph(GetComboButtonBitmap(fSmall, base + 3));
}

void TQuorCombo::Paint() {
  TCustomPanel::Paint();
  if (!fXPStyle) return;
  TCanvas& c = Canvas();
  c.Brush().Color = Color();
  c.FillRect(Rect(1, 1, Width() - 1, Height() - 1));
  c.Brush().Color = Enabled() ? static_cast<TColor>(TPavilexColors::ControlFrameColor) : clInactiveBorder;
  c.FrameRect(Rect(0, 0, Width(), Height()));
}

TQuorCombo::~TQuorCombo() {
  if (FDropDownWnd) {
    // The owner's handlers are dropped first, so they are not called for a combo that is being
    // destroyed.
    OnDropUp = nullptr;
    OnDropUpEx = nullptr;
    DropUp(true);
  }
  // DropUp returns early for a window whose opening was not completed, so the global pointer is
  // cleared here too.
  if (gOpenCombo == this) gOpenCombo = nullptr;
  SetWrapper(nullptr);
  // The labels were created without an owner, so the combo deletes them itself.
  delete lbTitle;
  delete lbExtension;
  lbTitle = nullptr;
  lbExtension = nullptr;
  FMouseWatch.reset();
  // Still set when DropUp declined to close the window.
  if (FDropDownWnd) FDropDownWnd.release()->Release();
  // The edit goes before the panel leaves its parent; the form must not keep pointing at it.
  if (Parent())
    if (TCustomForm* form = GetParentForm(this)) form->ControlRemoved(this);
}

void TQuorCombo::CreateEdit() {
  auto* e = new TQuorComboEdit(this);
  e->SetCombo(this);
  FEdit = e;
}

void TQuorCombo::CreateWnd() {
  TCustomPanel::CreateWnd();
  LayoutControls();
}

void TQuorCombo::BoundsChanged() {
  TCustomPanel::BoundsChanged();
  LayoutControls();
  LayoutLabels();
}

void TQuorCombo::LayoutControls() {
  // Size changes during construction can arrive before the child controls exist.
  if (!FEdit || !FButton || !FPrevText) return;
  bool hasPrev = !FPrevText->Caption().empty();
  int prevW = hasPrev ? FPrevText->Width() : 0;
  if (fXPStyle) {
    // Inside a one-pixel frame.
    int cw = Width() - 2, ch = Height() - 2;
    int x0 = 1 + (HasItemImages() ? fItemImageWidth : 0);
    int labelLeft = x0 + 2;
    int editLeft = labelLeft + prevW;
    int editTop = 1 + (fSmall ? 0 : 2);
    // With a width of 150, no images, no leading text and a 17 wide button, the edit gets 148 - 3
    // - 17 = 128 pixels from x = 3, and the button covers 131 to 147, inside the frame.
    int editW = std::max(0, cw - editLeft - fButtonWidth);
    FEdit->SetBounds(editLeft, editTop, editW, std::max(0, ch - editTop));
    FPrevText->SetBounds(labelLeft, editTop, prevW, std::max(0, ch - editTop));
    FButton->SetBounds(editLeft + editW, 1, fButtonWidth, std::max(0, ch - 1));
  } else {
    int cw = ClientWidth(), ch = ClientHeight();
    int x0 = HasItemImages() ? fItemImageWidth : 1;
    FPrevText->SetBounds(x0, 1, prevW, std::max(0, ch - 2));
    // The classic look places the button from the right edge, and the edit takes what lies
    // between.
    FButton->SetBounds(cw - fButtonWidth - 1, 1, fButtonWidth, std::max(0, ch - 2));
    int editLeft = x0 + prevW;
    FEdit->SetBounds(editLeft, 1, std::max(0, cw - editLeft - fButtonWidth - 1), std::max(0, ch - 2));
  }
  // Needs the native edit, so CreateWnd runs the layout again. Repeating the installation is
  // harmless, as Qt moves an installed filter instead of adding it twice.
  if (FEdit->HandleAllocated()) {
    if (auto* le = qobject_cast<QLineEdit*>(FEdit->Handle())) le->setFrame(false);
    if (fContextWatch) FEdit->Handle()->installEventFilter(fContextWatch.get());
  }
}

std::string TQuorCombo::PrevText() const { return FPrevText ? FPrevText->Caption() : std::string(); }

void TQuorCombo::SetPrevText(const std::string& Value) {
  if (QString::fromStdString(Value).compare(QString::fromStdString(PrevText()), Qt::CaseInsensitive) == 0) return;
  FPrevText->SetCaption(Value);
  FPrevText->SetEnabled(Enabled());
  // As wide as its text plus a small gap before the edit.
  FPrevText->SetWidth(Value.empty() ? 0 : FPrevText->Canvas().TextWidth(Value) + 3);
  LayoutControls();
}

void TQuorCombo::SetName(const std::string& Value) {
  TCustomPanel::SetName(Value);
  SetCaption({});
  if (FEdit) {
    FEdit->SetName(Value.empty() ? std::string() : Value + "_EDIT");
    // Clears the text if it is now just the edit's own name; other text is kept.
    if (!Value.empty() && FEdit->Text() == FEdit->Name()) FEdit->SetText({});
  }
  if (FButton) FButton->SetName(Value.empty() ? std::string() : Value + "_BTN");
}

void TQuorCombo::UpdateColor() {
  SetColor(!Enabled() || (FReadonly && FShowReadonlyGray) ? clBtnFace : clWindow);
  if (FEdit) FEdit->SetColor(Color());
}

void TQuorCombo::SetShowReadonlyGray(bool Value) {
  FShowReadonlyGray = Value;
  UpdateColor();
}

std::string TQuorCombo::Dostext() const {
  std::string t = GetText();
  // Replaces the first "#" and no further ones: "T#r" reads as "Tür". SetDostext goes the other
  // way.
  if (size_t p = t.find('#'); p != std::string::npos) t.replace(p, 1, "\u00FC");
  return t;
}

void TQuorCombo::SetDostext(const std::string& Value) {
  std::string t = Value;
  // The letter takes two bytes in UTF-8, hence the length of 2.
  if (size_t p = t.find("\u00FC"); p != std::string::npos) t.replace(p, 2, "#");
  SetText(t);
}

void TQuorCombo::SetInfo(const void* e) {
  // Copies as many bytes as FInfo holds, so the caller's buffer must be at least that large;
  // GetInfo relies on the same. With an empty FInfo nothing happens.
  if (!FInfo.empty()) std::memcpy(FInfo.data(), e, FInfo.size());
}

void TQuorCombo::GetInfo(void* e) const {
  if (!FInfo.empty()) std::memcpy(e, FInfo.data(), FInfo.size());
}

// --- title, extension and connected labels ------------------------------------------------------

void TQuorCombo::LayoutLabels() {
  // The flag stops nested calls while the labels are being changed. Without a parent there is
  // nowhere to put them; SetParent comes back here once there is one.
  if (fInLabelLayout || !Parent()) return;
  fInLabelLayout = true;
  if (!FExtension.empty() && !lbExtension) {
    lbExtension = new TQuorWinLabel(nullptr);
    // The parent may free the label first; Notification then clears the pointer.
    lbExtension->FreeNotification(this);
    lbExtension->SetParent(Parent());
    lbExtension->SetVisible(Visible());
    lbExtension->SetEnabled(Enabled());
    lbExtension->Font().Assign(Font());
  }
  if (!FTitle.empty() && !lbTitle) {
    lbTitle = new TQuorWinTitleLabel(nullptr);
    lbTitle->FreeNotification(this);
    lbTitle->SetParent(Parent());
    lbTitle->SetVisible(Visible());
    lbTitle->SetEnabled(Enabled());
    lbTitle->Font().Assign(Font());
    lbTitle->Font().SetColor(FTitleColor);
    lbTitle->SetFocusControl(this);
  }
  if (lbExtension) {
    lbExtension->SetCaption(FExtension);
    lbExtension->SetLeft(Left() + Width() + 5);
    lbExtension->SetTop(Top() + Height() - lbExtension->Height());
  }
  if (lbTitle) {
    lbTitle->SetCaption(FTitle);
    lbTitle->SetCutTextLength(!FAutoTitleDist);
    // Read after the caption is set and cutting is off, so the width is that of the full text: a
    // 60 wide label gives a distance of 65, which leaves a gap of 5 before the combo. With a fixed
    // distance the text is cut to that distance less 5.
    if (FAutoTitleDist) FTitleDist = lbTitle->Width() + 5;
    int d = FTitleDist;
    // Controls here are always left to right: in a right-to-left language the label stays.
    if (!IsRightToLeftLanguage()) lbTitle->SetLeft(Left() - d);
    lbTitle->SetCutTextAutoSizeWidth(d - 5);
    lbTitle->SetTop(Top() + Height() - lbTitle->Height());
  } else if (FAutoTitleDist) {
    FTitleDist = 0;
  }
  fInLabelLayout = false;
  Invalidate();
}

void TQuorCombo::SetTitle(const std::string& Value) {
  FTitle = Value;
  LayoutLabels();
}

void TQuorCombo::SetExtension(const std::string& Value) {
  FExtension = Value;
  LayoutLabels();
}

void TQuorCombo::SetTitleDist(int Value) {
  FTitleDist = Value;
  LayoutLabels();
}

void TQuorCombo::SetAutoTitleDist(bool Value) {
  FAutoTitleDist = Value;
  LayoutLabels();
}

void TQuorCombo::SetTitleColor(TColor Value) {
  FTitleColor = Value;
  if (lbTitle) lbTitle->Font().SetColor(Value);
}

void TQuorCombo::SetConnLabel(int Index, TControl* Value) {
  // Index counts from 1. A value outside the range, 0 included, makes at() throw.
  TControl*& slot = FConnLabels.at(static_cast<size_t>(Index - 1));
  if (slot) slot->RemoveFreeNotification(this);
  slot = Value;
  if (Value) {
    Value->FreeNotification(this);
    // The label takes over the present state at once; WndProc passes on later changes.
    Value->SetEnabled(Enabled());
    Value->SetVisible(Visible());
  }
}

void TQuorCombo::SetParent(TWinControl* AParent) {
  TControl* t = lbTitle;
  TControl* e = lbExtension;
  // The pointers are cleared before the labels are deleted, so that nothing triggered meanwhile
  // touches a dying label. LayoutLabels creates new ones on the new parent.
  lbTitle = nullptr;
  lbExtension = nullptr;
  delete t;
  delete e;
  TCustomPanel::SetParent(AParent);
  if (AParent) LayoutLabels();
}

// --- focus and the automatic drop-down --------------------------------------------------------

void TQuorCombo::SetFocus() {
  if (!ControlIsEnabled(this)) return;
  if (ControlIsVisible(this)) TCustomPanel::SetFocus();
  else ShowAndFocusControl(this, true);
  // The panel itself takes no typing, so the focus goes on to the edit.
  if (FEdit->CanFocus() && !FEdit->Focused()) FEdit->SetFocus();
  RequestAutoDropDown();
}

void TQuorCombo::RequestAutoDropDown() {
  if (!FAutoDropDown || GetDroppedDown() || DropDownMsgSended) return;
  // One request may be pending at a time. It is posted rather than run here, so the list opens
  // after the focus change has finished; WndProc clears the flag.
  DropDownMsgSended = true;
  PostMessage(this, QM_COMBO_AUTODROPDOWN);
}

void TQuorCombo::UpdateGlyph() {
  if (auto* b = dynamic_cast<TSpeedButton*>(FButton)) {
    // The arrow depends on the dropped state, so this has to run again after each opening and
    // closing.
    const char* name = (FDots || FToolWindow) ? "BTNDOTS" : (GetDroppedDown() ? "BTNCHECKPOPUP3" : "BTNCHECKPOPUP2");
    if (const TBitmap* bmp = WinComboButtonBitmap(name)) b->SetGlyph(*bmp);
  } else {
    UpdateButtonGlyphs();
  }
}

void TQuorCombo::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomPanel::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove) {
    // Clears the pointers to components that others may free. A new pointer of that kind needs its
    // entry here, or it would be left dangling.
    auto it = std::find(FBottomConts.begin(), FBottomConts.end(), AComponent);
    if (it != FBottomConts.end()) FBottomConts.erase(it);
    for (TControl*& l : FConnLabels)
      if (l == AComponent) l = nullptr;
    if (AComponent == FBottomControl) FBottomControl = nullptr;
    if (AComponent == FPopupMenu) FPopupMenu = nullptr;
    if (AComponent == fWrapper) fWrapper = nullptr;
    if (AComponent == lbTitle) lbTitle = nullptr;
    if (AComponent == lbExtension) lbExtension = nullptr;
  }
}

std::string TQuorCombo::GetText() const { return FEdit ? FEdit->Text() : std::string(); }

void TQuorCombo::SetText(const std::string& Value) {
  if (!FEdit) return;
  std::string shown = Value;
  if (fEllipsisPosition == epEndEllipsis && !Value.empty()) {
    TCanvas& c = Canvas();
    c.Font().Assign(FEdit->Font());
    // The shortened text is what the edit holds, so GetText returns it with the dots; the full
    // text goes to the hint if fShowTextAsHint is on.
    int avail = FEdit->Width() + (FDots ? fButtonWidth : 8);
    if (c.TextWidth(Value + "...") > avail) {
      // Shortened as a QString, because cutting single bytes off UTF-8 could split a character.
      QString t = QString::fromStdString(Value);
      while (!t.isEmpty() && c.TextWidth((t + "...").toStdString()) > avail) t.chop(1);
      shown = (t + "...").toStdString();
    }
  }
  FEdit->SetText(shown);
  if (fShowTextAsHint) {
    SetShowHint(true);
    SetHint(Value);
  }
}

void TQuorCombo::Clear() { SetText({}); }

void TQuorCombo::SetReadonly(bool Value) {
  FReadonly = Value;
  FButton->SetEnabled(ButtonEnabled());
  FEdit->SetReadOnly(Value);
  UpdateColor();
}

void TQuorCombo::SetDots(bool Value) {
  FDots = Value;
  UpdateGlyph();
}

void TQuorCombo::SetWrapper(TQuorCustomFormWrapper* Value) {
  TQuorCustomFormWrapper::Change(this, fWrapper, Value, OnChange);
}

void TQuorCombo::SetOnNeedItemImage(TOnNeedItemImageEvent Value) {
  FOnNeedItemImage = std::move(Value);
  LayoutControls();
  Invalidate();
}

void TQuorCombo::SetOnNeedItemImageList(TOnNeedItemImageListEvent Value) {
  fOnNeedItemImageList = std::move(Value);
  LayoutControls();
  Invalidate();
}

void TQuorCombo::SetSmall(bool Value) {
  // Works one way: switching back to the normal size is not supported, and false is ignored.
  if (!Value) return;
  fSmall = true;
  SetHeight(ScaleByDpi(15));
  fButtonWidth = ScaleByDpi(14);
  FButton->SetWidth(fButtonWidth);
  UpdateGlyph();
  LayoutControls();
}

void TQuorCombo::SetToolWindow(bool Value) {
  if (FDropDownWnd) DropUp(true);
  FToolWindow = Value;
  UpdateGlyph();
}

void TQuorCombo::SetBottomControl(TQuorComboBottomControl* Value) {
  if (Value == FBottomControl) return;
  // An open window holds the old panel as a child, so it is closed before the panels are
  // exchanged.
  if (FDropDownWnd) DropUp(true);
  if (FBottomControl) {
    FBottomControl->RemoveFreeNotification(this);
    // The replaced panel is no bottom control any more.
    if (FBottomControl->Combo() == this) FBottomControl->SetCombo(nullptr);
    DelBottomCont(FBottomControl);
  }
  FBottomControl = Value;
  if (Value) {
    Value->FreeNotification(this);
    Value->SetCombo(this);
    Value->SetAutoSize(true);
    AddBottomCont(Value);
  }
}

// A window may exist without being dropped down: while DropDown prepares it, and once WndDropUp
// has cleared its flag.
bool TQuorCombo::GetDroppedDown() const { return FDropDownWnd && FDropDownWnd->DroppedDown(); }

bool TQuorCombo::ComboFocused() {
  if (!Application || !Application->Active()) return false;
  // The edit counts only while its form is the active window (as a window focus would).
  if (FEdit && FEdit->Focused())
    if (TCustomForm* form = GetParentForm(this);
        form && form->HandleAllocated() && QApplication::activeWindow() == form->Handle())
      return true;
  return FDropDownWnd && FDropDownWnd->WndFocused();
}

void TQuorCombo::TextChanged() {
  if (OnChange) OnChange(this);
}

void TQuorCombo::DoDropDown() {
  if (!OnDropDown) return;
  bool old = DontDropUp;
  // Keeps FocusWatch from closing the list while the handler runs, for instance when that opens a
  // dialog. The former value is restored, also after an exception, so nested calls work.
  DontDropUp = true;
  try {
    OnDropDown(this);
  } catch (...) {
    DontDropUp = old;
    throw;
  }
  DontDropUp = old;
}

void TQuorCombo::DoDropUp(bool Abort) {
  if (OnDropUp) OnDropUp(this);
  if (OnDropUpEx) OnDropUpEx(this, Abort);
}

void TQuorCombo::DropDownWndDropUp(bool Abort) {
  if (!GetDroppedDown()) return;
  // An accepted choice is transferred while the window still exists; a cancelled one leaves the
  // text alone.
  if (!Abort) DoUpdateText();
  DropUp(Abort);
}

void TQuorCombo::EditClick() {
  if (fDropDownOnEditClicked) DropDown();
  if (fDoSelectAllOnClick) FEdit->SelectAll();
}

void TQuorCombo::EditDblClick() {
  // The first click of a double click may have opened the list, and that must not close it again.
  // Opened at 1000 with an interval of 400, a double click at 1200 keeps it open and one at 1500
  // closes it.
  if (fDropDownTime + static_cast<uint64_t>(DoubleClickTime()) < TickCount())
    DropUp(false);
  else
    fDropDownTime = 0;
}

void TQuorCombo::ButtonClick() {
  if (FDropDownWnd) {
    DropUp(false);
  } else {
    DropDown();
    // The click took the focus to the button; typing should go on in the edit.
    if (FEdit->CanFocus()) FEdit->SetFocus();
  }
}

void TQuorCombo::DoMouseWheel(int) {}

void TQuorCombo::FormMouseWheel(TObject* Sender, TShiftState Shift, int WheelDelta,
                                TPoint MousePos, bool& Handled) {
  (void)Sender, (void)Shift, (void)MousePos, (void)Handled;
  // Handled is left as it was, so the form deals with the wheel in its usual way.
  DoMouseWheel(WheelDelta);
}

void TQuorCombo::KeyPress(char16_t& Key) {
  // The handler comes first and may change the key; an Enter or Escape it sets to 0 no longer
  // closes the list.
  if (OnKeyPress) OnKeyPress(this, Key);
  if (Key == u'\r' && GetDroppedDown()) {
    DropUp(false);
    // A framework form moves on to the next field with it unless it is told not to.
    if (auto* f = dynamic_cast<TQuorForm*>(GetParentForm(this)); f && !f->EnterInNextField()) Key = 0;
  } else if (Key == 27 && GetDroppedDown()) {
    DropUp(true);
    // Escape is used up by cancelling the list, so the form does not react to it as well.
    Key = 0;
  }
}

// Works out what the edit would contain after this key, asks FindAndSelect for a row matching that
// text, and on a hit marks the part after the caret so that the next key replaces it. Key becomes
// 0 where the edit must not process the key again; otherwise it goes on to the edit.
void TQuorCombo::TypeAhead(char16_t& Key, bool HasRows,
                           const std::function<bool(const std::string& Typed, std::string& RowText)>& FindAndSelect,
                           const std::function<void()>& SelectNone) {
  auto* le = qobject_cast<QLineEdit*>(FEdit->Handle());
  if (!le) return;
  if (!GetDroppedDown() && HasRows) DropDown();
  if (EditMode()) {
    // Converts plain a to z; other letters, such as umlauts, pass unchanged.
    if (EditModeUpcase() && Key >= u'a' && Key <= u'z') {
      // The edit takes a changed key only as typed by us.
      le->insert(QChar(static_cast<char16_t>(Key - u'a' + u'A')));
      Key = 0;
    }
    return;
  }
  if (!ItemAutoGoto()) return;
  const bool back = Key == 8;
  int s0 = le->hasSelectedText() ? le->selectionStart() : le->cursorPosition();
  QString t = le->text();
  // A typed key replaces the selection, so the marked completion does not count as entered text.
  if (le->hasSelectedText()) t.remove(le->selectionStart(), le->selectedText().size());
  QString before = t;
  if (back) {
    // Takes away the last character whatever the caret position: with "Berlin" shown and "lin"
    // marked, Backspace searches for "Be".
    if (!t.isEmpty()) t.chop(1);
  } else {
    t = t.left(s0) + QChar(Key) + t.mid(s0);
  }
  std::string rowText;
  if (FindAndSelect(t.toStdString(), rowText)) {
    if (Style() == csDropDown) {
      // The typed part keeps its own case and the row supplies the rest. Typing "e" after "B"
      // finds "Berlin", shows it and marks "rlin" from position 2.
      QString shown = (t + QString::fromStdString(rowText).mid(t.size())).left(255);
      FSuspendChange = true;
      FEdit->SetText(shown.toStdString());
      FSuspendChange = false;
    }
    // Measured on the edit again, because FindAndSelect may have changed its text, and the
    // selection must not run past the end.
    int shownLen = static_cast<int>(le->text().size());
    int start = std::min(back ? std::max(0, s0 - 1) : s0 + 1, shownLen);
    le->setSelection(start, std::max(0, shownLen - start));
    Key = 0;
    return;
  }
  // Nothing matches. A pure list refuses the key; otherwise the row selection is dropped, and text
  // and caret are put back so that the edit can apply the key itself.
  le->deselect();
  if (Style() == csDropDownList) {
    Key = 0;
    return;
  }
  SelectNone();
  if (le->text().compare(before, Qt::CaseInsensitive) != 0) le->setText(before);
  le->setCursorPosition(std::min(s0, static_cast<int>(le->text().size())));
}

void TQuorCombo::KeyDown(uint16_t& Key, TShiftState) {
  // The choice is accepted and the key left as it is, so that Tab still moves on to the next
  // field.
  if (Key == VK_TAB && GetDroppedDown()) DropUp(false);
}

void TQuorCombo::EditExit() {
  if (GetDroppedDown()) {
    // The focus going over to the drop-down window itself is no exit.
    if (QWidget* fw = QApplication::focusWidget();
        fw && FDropDownWnd->HandleAllocated() && FDropDownWnd->Handle()->isAncestorOf(fw))
      return;
    if (FDropDownWnd->WndFocused()) return;
    TCustomForm* form = GetParentForm(this);
    // Going to a button, such as one that cancels the form, discards the choice; going to another
    // field accepts it.
    bool abort = !form || dynamic_cast<TCustomButton*>(form->ActiveControl()) != nullptr;
    DropUp(abort);
  }
  ComboExit();
}

void TQuorCombo::LogExit() {
  std::string text = GetText();
  LogControlEventText(this, text.empty() ? "Exit" : text + " / Exit", {});
}

void TQuorCombo::WndProc(TMessage& Message) {
  TCustomPanel::WndProc(Message);
  switch (Message.Msg) {
    // LParam 1 means cancel, as the window's OnCloseQuery handler posts it.
    case QM_COMBO_DROPUP: DropUp(Message.LParam == 1); break;
    case QM_COMBO_AUTODROPDOWN:
      // Cleared first so that a later request can be posted. The conditions are tested again,
      // since the focus may have moved between posting and arrival.
      DropDownMsgSended = false;
      if (!GetDroppedDown() && ComboFocused() && Visible()) {
        fInAutoDropDown = true;
        try {
          DropDown();
        } catch (...) {
          fInAutoDropDown = false;
          throw;
        }
        fInAutoDropDown = false;
      }
      break;
    case QM_COMBO_NEXTFIELD:
      if (auto* form = dynamic_cast<TQuorSizedForm*>(GetParentForm(this)); form && form->EnterInNextField())
        form->FocusInNextField();
      break;
    case CM_ENABLEDCHANGED:
      FButton->SetEnabled(ButtonEnabled());
      FEdit->SetEnabled(Enabled());
      if (FPrevText) FPrevText->SetEnabled(Enabled());
      // These labels are not children of the combo and would not follow its state by themselves.
      for (TControl* l : {static_cast<TControl*>(lbTitle), static_cast<TControl*>(lbExtension)})
        if (l) l->SetEnabled(Enabled());
      for (TControl* l : FConnLabels)
        if (l) l->SetEnabled(Enabled());
      UpdateColor();
      break;
    case CM_VISIBLECHANGED:
      for (TControl* l : {static_cast<TControl*>(lbTitle), static_cast<TControl*>(lbExtension)})
        if (l) l->SetVisible(Visible());
      for (TControl* l : FConnLabels)
        if (l) l->SetVisible(Visible());
      break;
    default: break;
  }
}

void TQuorCombo::DropDown() {
  // FDropDownWnd is set late, so fInDropDown is what keeps the handlers called below from opening
  // the list a second time.
  if (FDropDownWnd || fInDropDown || FReadonly) return;
  fInDropDown = true;
  try {
    if (gOpenCombo && gOpenCombo != this) gOpenCombo->DropUp(true);
    if (FDropDownWnd) {
      fInDropDown = false;
      return;
    }
    fDropDownTime = TickCount();
    if (OnBeforeDropDown) OnBeforeDropDown(this);
    gOpenCombo = this;
    TCustomForm* form = GetParentForm(this);
    // Kept under both types: DropUp asks the component part whether the form is being destroyed
    // before it touches the form part.
    fHookedForm = form;
    fHookedFormComponent = form;
    if (form) {
      fFormWheel = form->MouseWheelListeners.Add([this](TObject* S, TShiftState Sh, int D, TPoint P, bool& H) {
        FormMouseWheel(S, Sh, D, P, H);
      });
    }
    fParentStayOnTop = form && form->FormStyle() == fsStayOnTop;
    if (fParentStayOnTop && Screen) {
      // The other stay-on-top forms from the last one down to the parent go normal meanwhile.
      for (int i = Screen->FormCount() - 1; i >= 0; --i) {
        TCustomForm* f = Screen->Forms(i);
        if (f == form) break;
        if (f->FormStyle() == fsStayOnTop) {
          fParentsStayOnTop.push_back(f);
          f->SetFormStyle(fsNormal);
        }
      }
    }
    // The owner's handler runs before the window is created, so content it supplies is there in
    // time.
    DoDropDown();
    CreateDropDownWnd();
    if (!FDropDownWnd) throw std::logic_error("combo created no drop-down window");
    TQuorComboDropdownWnd* w = FDropDownWnd.get();
    if (fParentStayOnTop) {
      // A parent that stays on top could cover the list, so the window takes over that role until
      // DropUp gives it back.
      form->SetFormStyle(fsNormal);
      w->SetFormStyle(fsStayOnTop);
    }
    w->SetCaption(FDropDownCaption);
    w->OnResize = [this](TObject*) { ArrangeBottomConts(); };
    // Stacks the controls with gaps of 2: heights of 20 and 25 give tops of 2 and 24 and a panel
    // height of 53.
    int y = 2;
    for (TControl* c : FBottomConts) {
      c->SetLeft(2);
      c->SetTop(y);
      c->SetVisible(true);
      c->SetParent(w->Bottom());
      y += c->Height() + 2;
    }
    w->Bottom()->SetHeight(FBottomConts.empty() ? 0 : y + 2);
    ArrangeBottomConts();
    w->OnDropUp = [this](TObject*, bool Abort) { DropDownWndDropUp(Abort); };
    w->OnSelect = [this](TObject*) { DropDownWndSelect(); };
    w->OnCloseQuery = [this](TObject*, bool& CanClose) {
      // The window refuses to close itself and asks the combo by a posted message, so that DropUp
      // runs after the close handling has ended.
      CanClose = false;
      PostMessage(this, QM_COMBO_DROPUP, 0, 1);
    };
    TPoint p = Parent() ? Parent()->ClientToScreen({Left(), Top()}) : TPoint{Left(), Top()};
    // -1 stands for not set. With both values unset the window opens below the combo, at least as
    // wide as it; if one is set, the other comes from the combo's top left corner.
    int left = FDropdownLeft == -1 ? p.X : FDropdownLeft;
    int top = FDropDownTop == -1 ? p.Y : FDropDownTop;
    // With a usable edit the window opens without activation and typing continues there. The
    // setting is for this one showing, so its value is remembered before the reset below.
    w->SetDontActivate(FEdit->Enabled() && FEdit->Visible());
    bool dontActivate = w->DontActivate();
    if (FDropdownLeft == -1 && FDropDownTop == -1)
      w->WndDropDownAt(Rect(p.X, p.Y, p.X + Width(), p.Y + Height()), std::max(Width(), w->Width()),
                       FDropDownHeight, true);
    else
      w->WndDropDownAtPos({left, top}, w->Width(), FDropDownHeight, true);
    w->SetDontActivate(false);
    if (dontActivate && FEdit->CanFocus() && !FEdit->Focused()) FEdit->SetFocus();
    FTimer = new TTimer(nullptr);
    SetBelongsTo(FTimer, this);
    FTimer->SetInterval(10);
    // Polling every 10 milliseconds also notices a loss of focus that no mouse press announces,
    // such as a switch to another program.
    FTimer->SetOnTimer([this](TObject*) { FocusWatch(); });
    FTimer->SetEnabled(true);
    FMouseWatch = std::make_unique<TQuorComboMouseWatch>(this);
    if (form) {
      fFormClose = form->CloseListeners.Add([this](TObject* S, TCloseAction& A) { FormClose(S, A); });
    }
    UpdateGlyph();
    // From here on DropUp acts on the window. Until then, calls from events during the setup could
    // have torn down a half-built one.
    w->SetTag(255);
  } catch (...) {
    fInDropDown = false;
    // An unfinished window is tagged here because DropUp would ignore it; DropUp then undoes the
    // form changes made so far.
    if (FDropDownWnd && FDropDownWnd->Tag() != 255) {
      FDropDownWnd->SetTag(255);
      DropUp(true);
    }
    if (gOpenCombo == this && !FDropDownWnd) gOpenCombo = nullptr;
    throw;
  }
  fInDropDown = false;
}

void TQuorCombo::DropUp(bool Abort) {
  if (!FDropDownWnd || FDropDownWnd->Tag() != 255) return;
  if (gOpenCombo == this) gOpenCombo = nullptr;
  // A form that is being freed (the combo goes with it) is left alone: its form part is gone.
  TCustomForm* form = fHookedForm && !fHookedFormComponent->IsDestroying() ? fHookedForm : nullptr;
  // The hooks, timer and mouse filter go before the window is hidden, so the focus changes of
  // closing do not start another DropUp.
  fFormWheel.Reset();
  fFormClose.Reset();
  if (fParentStayOnTop) {
    // A form freed meanwhile is no longer on the screen's list and is left out.
    for (TCustomForm* f : fParentsStayOnTop)
      for (int i = 0; Screen && i < Screen->FormCount(); ++i)
        if (Screen->Forms(i) == f) {
          f->SetFormStyle(fsStayOnTop);
          break;
        }
    if (form) form->SetFormStyle(fsStayOnTop);
  }
  fParentsStayOnTop.clear();
  fParentStayOnTop = false;
  fHookedForm = nullptr;
  fHookedFormComponent = nullptr;
  FMouseWatch.reset();
  delete FTimer;
  FTimer = nullptr;
  FDropDownWnd->WndDropUp(Abort);
  // The bottom controls are merely guests in the window. Detached before it is released, they
  // survive and can be shown at the next opening.
  for (TControl* c : FBottomConts) c->SetParent(nullptr);
  if (FEdit->Focused() && FEdit->CanFocus()) FEdit->SetFocus();
  DropDownWndClosing();
  // The window may be the sender of the event that closes it: freed once that is handled.
  FDropDownWnd->OnDropUp = nullptr;
  FDropDownWnd->OnSelect = nullptr;
  FDropDownWnd->OnCloseQuery = nullptr;
  FDropDownWnd->OnResize = nullptr;
  FDropDownWnd.release()->Release();
  UpdateGlyph();
  // Comes last, so the handler finds the combo fully closed and may open it again.
  DoDropUp(Abort);
}

void TQuorCombo::FormClose(TObject* Sender, TCloseAction& Action) {
  (void)Sender, (void)Action;
  TNotifyEvent saved = OnDropUp;
  // Silenced while the form closes and restored afterwards, also after an exception. OnDropUpEx is
  // still called.
  OnDropUp = nullptr;
  try {
    DropUp(true);
  } catch (...) {
    OnDropUp = saved;
    throw;
  }
  OnDropUp = saved;
}

void TQuorCombo::FocusWatch() {
  // A missing mouse filter means the opening is not finished or the closing has begun.
  if (!FDropDownWnd || DontDropUp || !FMouseWatch) return;
  if (Application && Application->Active() && (ComboFocused() || FDropDownWnd->WndFocused()))
    return;
  DropUp(true);
}

void TQuorCombo::MouseWatch(bool NonClient, TPoint ScreenPos) {
  if (!GetDroppedDown()) return;
  TPoint o = ClientToScreen({0, 0});
  // A press on the combo itself is left to its own click handlers. Closing here would make the
  // following button click open the list again.
  if (Bounds(o.X, o.Y, Width(), Height()).Contains(ScreenPos)) return;
  if (FDropDownWnd->PointInWindow(ScreenPos.X, ScreenPos.Y)) return;
  TCustomForm* form = GetParentForm(this);
  // A press on a window frame, or with a button as the active control, cancels; other presses
  // outside accept the choice.
  bool abort = NonClient || !form || dynamic_cast<TCustomButton*>(form->ActiveControl()) != nullptr;
  if (OnBeforeDropupBecauseOfMouseDown) OnBeforeDropupBecauseOfMouseDown(this, abort);
  DropUp(abort);
}

TControl* TQuorCombo::AddBottomCont(TControl* Cont) {
  // Just recorded here. DropDown attaches the controls and stacks them in the order in which they
  // were added, so one added to an open list appears at the next opening.
  FBottomConts.push_back(Cont);
  Cont->FreeNotification(this);
  return Cont;
}

void TQuorCombo::DelBottomCont(TControl* Cont) {
  auto it = std::find(FBottomConts.begin(), FBottomConts.end(), Cont);
  if (it == FBottomConts.end()) return;
  FBottomConts.erase(it);
  Cont->RemoveFreeNotification(this);
  // While the list is open the control sits in its window and has to be taken out.
  if (FDropDownWnd && Cont->Parent()) Cont->SetParent(nullptr);
}

bool TQuorCombo::HasBottomCont(TControl* Cont) const {
  return std::find(FBottomConts.begin(), FBottomConts.end(), Cont) != FBottomConts.end();
}

void TQuorCombo::ArrangeBottomConts() {
  if (!FDropDownWnd) return;
  // Leaves 2 pixels on both sides, matching the left position set in DropDown: a client width of
  // 200 gives controls of 196.
  int w = FDropDownWnd->Bottom()->ClientWidth() - 4;
  for (TControl* c : FBottomConts) c->SetWidth(w);
}

bool TQuorCombo::CheckValueOnExit() {
  // True means the field may be left: either empty values are allowed or there is some text.
  // Otherwise the user gets a message and the result is false.
  if (FNoValueExit || !GetText().empty()) return true;
  QuorMessageDlg(FormText("Bitte geben Sie einen Wert ein!", 99, 10255), mtConfirmation,
                 MsgDlgButtons({mbOK}), 0, mbOK);
  return false;
}

}  // namespace quor
