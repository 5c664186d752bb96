/*
 * Implements the base classes for controls on top of Qt: the tree of parents and children, their
 * layout, painting, focus and input. A windowed control owns a QWidget and a list of children; a
 * graphic control has no widget and borrows its parent's for drawing and mouse events. Qt events
 * enter through HandleQtEvent and PaintHandler, run inside SafeCall, and fan out to virtual
 * methods that call the user's handlers. Property changes travel as messages through Perform and
 * WndProc, while size changes go through SetBounds, which can make the parent lay out its children
 * again. Handlers may free the control they are called for, so several paths take an AliveToken
 * first and test it afterwards.
 */
#include "platform/ui/Controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "platform/ui/DragDrop.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/StringUtils.h"

namespace quor {

// Climbs from the widget to the nearest ancestor that still carries a control, so an inner part of
// a composite Qt widget resolves to the control around it. A bridge whose Control was cleared by
// DisposeWidget is passed over, and the search goes on above it.
TWinControl* ControlOfWidget(QWidget* Widget) {
  for (QWidget* w = Widget; w; w = w->parentWidget())
    if (auto* b = dynamic_cast<QuorBridge*>(w); b && b->Control) return b->Control;
  return nullptr;
}

// Deletes the widget at once, or hides it and leaves the deletion to FreeLater when a visible
// dialog is its child or a hold still needs it. The back pointer is cleared first, so events that
// arrive in between no longer find the control.
void DisposeWidget(QWidget* Widget, const TObject* For) {
  if (!Widget) return;
  if (auto* b = dynamic_cast<QuorBridge*>(Widget)) b->Control = nullptr;
  // A dialog shown over the window (its child) runs a loop of its own: the window waits for the
  // holds standing now.
  bool dialogOver = false;
  if (HoldCount() > 0)
    for (QWidget* child : Widget->findChildren<QWidget*>())
      if (child->isWindow() && child->isVisible()) {
        dialogOver = true;
        break;
      }
  if (dialogOver || HoldsKeepWindow(For)) {
    Widget->hide();
    // The QPointer turns null if Qt deletes the widget earlier, for instance together with its
    // parent; the delayed delete then does nothing.
    FreeLater([w = QPointer<QWidget>(Widget)] { delete w.data(); }, dialogOver ? nullptr : For);
  } else {
    delete Widget;
  }
}

// Runs a handler under a hold and catches whatever it throws, so that the exception does not
// unwind through Qt's event code. With no Application the exception is dropped silently.
void SafeCall(TObject* Sender, const std::function<void()>& Fn) {
  THold hold(Sender, TRoad::Handler);
  try {
    Fn();
  } catch (...) {
    if (Application)
      Application->HandleException(Sender);
  }
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  // Editing the font object in place also reaches FontChanged, so callers need no separate setter
  // for repainting and autosizing.
  fFont.OnChange = [this](TObject*) { FontChanged(); };
}

TControl::~TControl() {
  DragControlGone(this);
  Destroying();
  // A child deleted by ~TWinControl has had its fParent cleared already and skips this; only a
  // control freed on its own unlinks itself here.
  if (fParent) fParent->RemoveControl(this);
}

// Leaves the old parent completely before entering the new one, as RemoveControl ends by clearing
// fParent and InsertControl sets it again. A null parent just detaches the control.
void TControl::SetParent(TWinControl* AParent) {
  if (AParent == fParent) return;
  if (AParent == this) return;
  if (fParent) fParent->RemoveControl(this);
  if (AParent) AParent->InsertControl(this);
}

// Adds up the offsets along the parent chain. With a root at (100, 50), a panel at (10, 20) in it
// and this control at (5, 5), the result is (115, 75). The TWinControl override ends the climb at
// a widget that is a window.
TPoint TControl::ClientOrigin() const {
  if (!fParent) return {fLeft, fTop};
  TPoint p = fParent->ClientOrigin();
  return {p.X + fLeft, p.Y + fTop};
}

TPoint TControl::ClientToScreen(TPoint P) const {
  TPoint o = ClientOrigin();
  return {P.X + o.X, P.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint P) const {
  TPoint o = ClientOrigin();
  return {P.X - o.X, P.Y - o.Y};
}

// A maximum of 0 or less means no limit. The minimum is applied last and wins a conflict: with
// MaxWidth 100 and MinWidth 120, a width of 110 becomes 100 and then 120.
void TControl::ApplyConstraints(int& W, int& H) const {
  if (fConstraints.MaxWidth > 0 && W > fConstraints.MaxWidth) W = fConstraints.MaxWidth;
  if (W < fConstraints.MinWidth) W = fConstraints.MinWidth;
  if (fConstraints.MaxHeight > 0 && H > fConstraints.MaxHeight) H = fConstraints.MaxHeight;
  if (H < fConstraints.MinHeight) H = fConstraints.MinHeight;
}

// Passes the current bounds through SetBounds again, which is where the new limits take effect.
void TControl::SetConstraints(const TSizeConstraints& Value) {
  fConstraints = Value;
  SetBounds(fLeft, fTop, fWidth, fHeight);
}

// The one place where bounds are stored. The requested size is constrained, clamped to zero and
// offered to CanAutoSize, and only then compared with the current one, so a request that ends at
// the same size causes no Resize.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  ApplyConstraints(AWidth, AHeight);
  AWidth = std::max(0, AWidth);
  AHeight = std::max(0, AHeight);
  if (fAutoSize && !IsLoading()) CanAutoSize(AWidth, AHeight);
  bool moved = ALeft != fLeft || ATop != fTop;
  bool sized = AWidth != fWidth || AHeight != fHeight;
  // True while the parent is laying out its children. Such moves must not refresh the anchor
  // baseline or ask for another layout, since they are themselves results of the layout.
  bool byEngine = fParent && fParent->fAligning;
  if (!moved && !sized) {
    // Even unchanged bounds renew the baseline, because the parent may have another size now than
    // when it was last recorded.
    if (!byEngine) UpdateAnchorRules();
    return;
  }
  // A graphic control is pixels on its parent, so both the area it leaves and the one it enters
  // must be repainted. This call has to come before the fields change, as Invalidate reads them.
  if (fParent && !IsWindowed() && fVisible) Invalidate();  // old place
  fLeft = ALeft;
  fTop = ATop;
  fWidth = AWidth;
  fHeight = AHeight;
  BoundsChanged();
  if (!byEngine) {
    UpdateAnchorRules();
    // An aligned control moved by hand is put back into its slot by the parent's layout; its new
    // height or width can survive as the thickness of a top, bottom, left or right strip.
    if (fAlign != alNone) RequestAlign();
  }
  if (fParent && !IsWindowed() && fVisible) Invalidate();  // new place
  if (sized) Resize();
}

// Records the control's bounds together with the parent's client size at this moment.
// AnchorControls later measures growth against this pair, so both must be taken at the same time.
void TControl::UpdateAnchorRules() {
  if (!fParent) return;
  fAnchorBounds = BoundsRect();
  TRect r = fParent->ClientRect();
  fAnchorParentW = r.Width();
  fAnchorParentH = r.Height();
}

void TControl::SetAlign(TAlign Value) {
  if (Value == fAlign) return;
  fAlign = Value;
  RequestAlign();
}

void TControl::SetAnchors(TAnchors Value) {
  fAnchors = Value;
  UpdateAnchorRules();
}

void TControl::RequestAlign() {
  if (fParent) fParent->Realign();
}

// Every control up the chain must be visible, and the topmost one must have a widget that Qt is
// showing. A graphic control without a parent therefore does not count as showing.
bool TControl::Showing() const {
  if (!fVisible) return false;
  if (!fParent) {
    if (auto* w = dynamic_cast<const TWinControl*>(this); w && w->HandleAllocated())
      return w->fWidget->isVisible();
    return false;
  }
  return fParent->Showing();
}

void TControl::SetVisible(bool Value) {
  if (Value == fVisible) return;
  if (!Value && fParent && !IsWindowed()) Invalidate();
  fVisible = Value;
  VisibleChanged();
  Perform(CM_VISIBLECHANGED, Value ? 1 : 0);
  if (fParent && !IsWindowed() && Value) Invalidate();
  // Hidden controls take no room in AlignControls, so aligned siblings have to close the gap or
  // make space.
  RequestAlign();
}

void TControl::SetEnabled(bool Value) {
  if (Value == fEnabled) return;
  fEnabled = Value;
  Perform(CM_ENABLEDCHANGED);
}

// Setting a colour ends the inheritance from the parent even when the value is the same. Children
// that still follow their parent are updated through ParentColorChanged, which carries on down the
// tree.
void TControl::SetColor(TColor Value) {
  fParentColor = false;
  if (Value == fColor) return;
  fColor = Value;
  Perform(CM_COLORCHANGED);
  Invalidate();
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (TControl* c : w->fControls)
      if (c->fParentColor) c->ParentColorChanged();
}

// Turning the flag off keeps the colour copied last; turning it on copies the parent's colour at
// once, or waits for InsertControl when there is no parent yet.
void TControl::SetParentColor(bool Value) {
  fParentColor = Value;
  if (Value && fParent) ParentColorChanged();
}

void TControl::ParentColorChanged() {
  if (!fParentColor || !fParent) return;
  fColor = fParent->Color();
  Invalidate();
}

void TControl::SetParentFont(bool Value) {
  fParentFont = Value;
  if (Value && fParent) ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (!fParentFont || !fParent) return;
  // Marks the change as inherited. Without the flag, FontChanged would take the assignment for a
  // font of the control's own and clear fParentFont, and later changes of the parent's font would
  // no longer arrive.
  fInParentFont = true;
  fFont.Assign(fParent->Font());
  fInParentFont = false;
}

void TControl::FontChanged() {
  if (!fInParentFont) fParentFont = false;
  Perform(CM_FONTCHANGED);
  if (fAutoSize) AdjustSize();
  Invalidate();
}

// Compares with GetText and stores through SetTextBuf, so a control that keeps its text elsewhere
// can override these. The CM_TEXTCHANGED message then does the autosizing and repainting in
// WndProc.
void TControl::SetText(const std::string& Value) {
  if (Value == GetText()) return;
  SetTextBuf(Value);
  Perform(CM_TEXTCHANGED);
}

void TControl::SetTextBuf(const std::string& Value) { fText = Value; }

void TControl::SetHint(const std::string& Value) {
  fHint = Value;
  if (auto* w = dynamic_cast<TWinControl*>(this)) w->UpdateWidget();
}

void TControl::SetShowHint(bool Value) {
  fShowHint = Value;
  fParentShowHint = false;
  if (auto* w = dynamic_cast<TWinControl*>(this)) w->UpdateWidget();
}

// Copies the parent's value once, as InsertControl does too. SetShowHint does not push later
// changes down to the children.
void TControl::SetParentShowHint(bool Value) {
  fParentShowHint = Value;
  if (Value && fParent) fShowHint = fParent->ShowHint();
}

void TControl::SetAutoSize(bool Value) {
  if (Value == fAutoSize) return;
  fAutoSize = Value;
  if (Value) AdjustSize();
}

bool TControl::CanAutoSize(int&, int&) { return true; }

// Calls SetBounds with the present bounds just to have CanAutoSize consulted. Nothing happens
// during loading, when properties are still incomplete; Loaded makes up for it.
void TControl::AdjustSize() {
  if (!IsLoading()) SetBounds(fLeft, fTop, fWidth, fHeight);
}

void TControl::Loaded() {
  TComponent::Loaded();
  if (fAutoSize) AdjustSize();
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

// Sends the message synchronously: WndProc has finished by the time this returns. Result starts at
// 0, which is also the answer for a message nobody handles.
intptr_t TControl::Perform(uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  TMessage m{Msg, WParam, LParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_MOUSEENTER: fMouseInControl = true; break;
    case CM_MOUSELEAVE: fMouseInControl = false; break;
    case CM_TEXTCHANGED:
      if (fAutoSize) AdjustSize();
      Invalidate();
      break;
    case CM_ENABLEDCHANGED: Invalidate(); break;
    default: break;
  }
  DefaultHandler(Message);
}

void TControl::DefaultHandler(TMessage&) {}

// A graphic control marks its rectangle on the parent's widget, in the parent's coordinates.
// Windowed controls override this to update their own widget.
void TControl::Invalidate() {
  if (!fParent || !fParent->fWidget) return;
  fParent->fWidget->update(QRect(fLeft, fTop, fWidth, fHeight));
}

// Repaints the parent's widget immediately, whereas Invalidate leaves the painting to Qt's next
// paint event.
void TControl::Update() {
  if (fParent && fParent->fWidget) fParent->fWidget->repaint();
}

// The end of fControls is the front: PaintControls draws it last and ControlAtPos tests it first.
// raise() keeps Qt's stacking in step. The same list gives the tab order and settles ties in
// alignment, so these can change as well.
void TControl::BringToFront() {
  if (!fParent) return;
  auto& v = fParent->fControls;
  std::erase(v, this);
  v.push_back(this);
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->fWidget) w->fWidget->raise();
  Invalidate();
}

void TControl::SendToBack() {
  if (!fParent) return;
  auto& v = fParent->fControls;
  std::erase(v, this);
  v.insert(v.begin(), this);
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->fWidget) w->fWidget->lower();
  Invalidate();
}

void TControl::ScaleBy(int M, int D) {
  if (D == 0) return;
  // Multiplies in 64 bits so that large values do not overflow before the division, which cuts
  // toward zero: 15 scaled by 3/2 gives 22.
  auto scale = [&](int v) { return static_cast<int>((static_cast<int64_t>(v) * M) / D); };
  // A font taken from the parent is left alone, as it changes when the parent's font is scaled;
  // scaling it here would apply the factor twice and end the inheritance.
  if (!fParentFont) fFont.SetSize(scale(fFont.Size()));
  SetBounds(scale(fLeft), scale(fTop), scale(fWidth), scale(fHeight));
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // The second press of a double click does not arm fClicked, so its release brings no further
  // Click besides DblClick.
  if (Button == mbLeft && !(Shift & ssDouble)) fClicked = true;
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // OnMouseUp may free this control; the token tells whether the members below may still be
  // touched.
  auto alive = AliveToken();
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
  if (alive.expired()) return;
  if (Button == mbLeft && fClicked) {
    // Cleared before Click and regardless of the position: a release outside the client rectangle
    // cancels the click, and the next one needs a new press.
    fClicked = false;
    if (ClientRect().Contains({X, Y}) && Enabled()) Click();
  }
}

void TControl::MouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

// The property handler goes first, then the listeners, whose loop stops as soon as one of them has
// freed this control.
bool TControl::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
  bool handled = false;
  auto alive = AliveToken();
  if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
  if (!alive.expired())
    MouseWheelListeners.CallWhile([&alive] { return !alive.expired(); }, this, Shift, WheelDelta, MousePos, handled);
  return handled;
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

// Starts with the control itself, so a form is its own parent form. Without TopForm the nearest
// form is returned, otherwise the outermost one for forms nested in others; null when the chain
// has none.
TCustomForm* GetParentForm(const TControl* Control, bool TopForm) {
  const TControl* c = Control;
  TCustomForm* found = nullptr;
  while (c) {
    if (auto* f = dynamic_cast<TCustomForm*>(const_cast<TControl*>(c))) {
      found = f;
      if (!TopForm) return found;
    }
    c = c->Parent();
  }
  return found;
}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  Destroying();
  // The form forgets its active and focused controls inside this subtree while the tree still
  // stands; afterwards their parent chains point at freed children.
  if (fParent)
    if (TCustomForm* form = GetParentForm(this)) form->ControlRemoved(this);
  // Child controls go with their parent.
  while (!fControls.empty()) {
    TControl* c = fControls.back();
    fControls.pop_back();
    // Unlinking the child first keeps its destructor from calling back into RemoveControl while
    // this list is being emptied.
    c->fParent = nullptr;
    delete c;
  }
  DestroyWnd();
}

// Inherited font, colour and hint flag come before the anchor baseline, since a new font can
// resize an autosized control. If this window has no widget yet, the child gets one later from
// CreateChildHandles.
void TWinControl::InsertControl(TControl* AControl) {
  AControl->fParent = this;
  fControls.push_back(AControl);
  if (AControl->fParentFont) AControl->ParentFontChanged();
  if (AControl->fParentColor) AControl->ParentColorChanged();
  if (AControl->fParentShowHint) AControl->fShowHint = ShowHint();
  AControl->UpdateAnchorRules();
  if (auto* w = dynamic_cast<TWinControl*>(AControl)) {
    if (fWidget) {
      if (w->fWidget) {
        w->fWidget->setParent(fWidget);
        w->SetWidgetGeometry();
        // Qt hides a widget when its parent changes, so visibility must be set again after
        // setParent.
        w->fWidget->setVisible(w->Visible());
      } else {
        w->CreateWnd();
      }
    }
  } else {
    AControl->Invalidate();
  }
  Realign();
}

void TWinControl::RemoveControl(TControl* AControl) {
  auto it = std::find(fControls.begin(), fControls.end(), AControl);
  if (it == fControls.end()) return;
  // Has to run while fParent is still set, since a graphic control finds the widget to repaint
  // through it.
  if (!AControl->IsWindowed()) AControl->Invalidate();
  fControls.erase(it);
  // The hover and capture pointers must not outlive the child's membership, or the next mouse
  // event would be sent to a control that has left or been freed.
  if (fMouseControl == AControl) fMouseControl = nullptr;
  if (fCaptureControl == AControl) fCaptureControl = nullptr;
  if (TCustomForm* form = GetParentForm(this)) form->ControlRemoved(AControl);
  AControl->fParent = nullptr;
  if (auto* w = dynamic_cast<TWinControl*>(AControl); w && w->fWidget && !IsDestroying())
    w->fWidget->setParent(nullptr);
  if (!IsDestroying()) Realign();
}

bool TWinControl::ContainsControl(const TControl* Control) const {
  for (const TControl* c = Control; c; c = c->Parent())
    if (c == this) return true;
  return false;
}

// Searches from the front backwards, so the topmost of overlapping controls wins. A disabled
// control that is not allowed is passed over, and the point then goes to whatever lies beneath it.
TControl* TWinControl::ControlAtPos(TPoint P, bool AllowDisabled, bool AllowWinControls) const {
  for (auto it = fControls.rbegin(); it != fControls.rend(); ++it) {
    TControl* c = *it;
    if (c->IsWindowed() && !AllowWinControls) continue;
    if (!c->Visible() || (!AllowDisabled && !c->Enabled())) continue;
    if (c->BoundsRect().Contains(P)) return c;
  }
  return nullptr;
}

QWidget* TWinControl::Handle() {
  if (!fWidget) {
    if (fParent && !fParent->fWidget)
      fParent->HandleNeeded();
    // Tested again because creating the parent's widget also creates those of its children through
    // CreateChildHandles; a second CreateWnd would replace the first widget.
    if (!fWidget) CreateWnd();
  }
  return fWidget;
}

QWidget* TWinControl::CreateWidget(QWidget* ParentWidget) { return new QuorWidget(ParentWidget); }

// Creates the widget, links it back to this control, then applies properties and geometry before
// it is shown. Children come last, as their widgets need this one as parent. A control without a
// parent is not shown here.
void TWinControl::CreateWnd() {
  QWidget* parentWidget = fParent ? fParent->fWidget : nullptr;
  fWidget = CreateWidget(parentWidget);
  if (auto* b = dynamic_cast<QuorBridge*>(fWidget)) b->Control = this;
  if (dynamic_cast<QuorWidget*>(fWidget)) {
    // Without tracking, Qt reports moves only while a button is down, and DispatchMouse could not
    // notice the mouse entering or leaving graphic children.
    fWidget->setMouseTracking(true);
    fWidget->setFocusPolicy(fTabStop ? Qt::StrongFocus : Qt::ClickFocus);
  }
  UpdateWidget();
  SetWidgetGeometry();
  if (fParent) fWidget->setVisible(Visible());
  CreateChildHandles();
}

void TWinControl::CreateChildHandles() {
  for (TControl* c : fControls)
    if (auto* w = dynamic_cast<TWinControl*>(c); w && !w->fWidget) w->CreateWnd();
}

// Forgets the widget before disposing of it, so code called meanwhile sees no handle. Qt will
// delete the child widgets too, hence every control below that has one must drop its pointer; the
// control objects stay and can get new widgets.
void TWinControl::DestroyWnd() {
  if (!fWidget) return;
  QWidget* w = fWidget;
  fWidget = nullptr;
  // Child windows belong to this window in Qt; detach their controls first.
  std::function<void(TWinControl*)> detach = [&](TWinControl* ctl) {
    for (TControl* c : ctl->fControls)
      if (auto* cw = dynamic_cast<TWinControl*>(c); cw && cw->fWidget) {
        detach(cw);
        if (auto* b = dynamic_cast<QuorBridge*>(cw->fWidget)) b->Control = nullptr;
        cw->fWidget = nullptr;
      }
  };
  detach(this);
  DisposeWidget(w, this);
}

namespace {
Qt::CursorShape QtCursorShape(TCursor C) {
  switch (C) {
    case crIBeam: return Qt::IBeamCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crDrag: return Qt::DragMoveCursor;
    case crNoDrop: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case -11: return Qt::WaitCursor;
    case -21: return Qt::PointingHandCursor;
    default: return Qt::ArrowCursor;
  }
}
}  // namespace

void TControl::SetCursor(TCursor Value) {
  if (fCursor == Value) return;
  fCursor = Value;
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated()) w->UpdateWidget();
}

bool TControl::GetHintAt(TPoint, std::string&, TRect&) { return false; }

void TControl::BeginDrag(bool Immediate, int Threshold) { StartDrag(this, Immediate, Threshold); }
bool TControl::Dragging() const { return DragSource() == this; }
void TControl::EndDrag(bool Drop) {
  if (Dragging()) FinishDrag(Drop);
}

// With a handler assigned, Accept is already true when it runs, so the handler only has to refuse.
// Without one the drop is refused.
void TControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  Accept = false;
  if (OnDragOver) {
    Accept = true;
    OnDragOver(this, Source, X, Y, State, Accept);
  }
}

void TControl::DragDrop(TObject* Source, int X, int Y) {
  if (OnDragDrop) OnDragDrop(this, Source, X, Y);
}

void TControl::DoEndDrag(TObject* Target, int X, int Y) {
  if (OnEndDrag) OnEndDrag(this, Target, X, Y);
}

// Pushes cursor, enabled state, font and hint to the widget in one go. Cursor 0 is unset rather
// than set to an arrow, so that the widget shows its parent's cursor.
void TWinControl::UpdateWidget() {
  if (!fWidget) return;
  if (Cursor() == 0)
    fWidget->unsetCursor();
  else
    fWidget->setCursor(QtCursorShape(Cursor()));
  fWidget->setEnabled(Enabled());
  fWidget->setFont(Font().ToQFont());
  fWidget->setToolTip(ShowHint() ? ToQ(Hint()) : QString());
}

void TWinControl::SetWidgetGeometry() {
  if (!fWidget) return;
  // setGeometry can deliver move and resize events before it returns; the flag is up for exactly
  // that time.
  fSettingGeometry = true;
  fWidget->setGeometry(Left(), Top(), Width(), Height());
  fSettingGeometry = false;
}

void TWinControl::BoundsChanged() {
  SetWidgetGeometry();
  AlignAll();
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TWinControl::VisibleChanged() {
  if (fWidget && fParent) fWidget->setVisible(Visible());
}

void TWinControl::ParentFontChanged() {
  TControl::ParentFontChanged();
}

// Children that follow this font are updated after it is in place, and each windowed child repeats
// this for its own children.
void TWinControl::FontChanged() {
  TControl::FontChanged();
  if (fWidget) fWidget->setFont(Font().ToQFont());
  for (TControl* c : fControls)
    if (c->fParentFont) c->ParentFontChanged();
}

void TWinControl::ParentColorChanged() {
  TControl::ParentColorChanged();
  for (TControl* c : fControls)
    if (c->fParentColor) c->ParentColorChanged();
}

// Calls nest with DisableAlign. A layout asked for in the meantime is only noted as pending and
// runs once, when the level is back at 0.
void TWinControl::EnableAlign() {
  if (fAlignLevel > 0) --fAlignLevel;
  if (fAlignLevel == 0 && fAlignPending) Realign();
}

void TWinControl::Realign() {
  // Stops a layout request made by a child during this window's own layout from starting it again.
  if (fAligning) return;
  AlignAll();
}

void TWinControl::AlignAll() {
  if (fAlignLevel > 0 || IsDestroying()) {
    fAlignPending = true;
    return;
  }
  fAlignPending = false;
  fAligning = true;
  // Aligned controls are placed first, each taking its share of the rectangle. Anchored ones do
  // not use what remains: AnchorControls works with the full client rectangle.
  TRect r = ClientRect();
  AlignControls(nullptr, r);
  AnchorControls();
  fAligning = false;
}

TRect TWinControl::ClientRect() const {
  TRect r = Rect(0, 0, Width(), Height());
  AdjustClientRect(r);
  return r;
}

TPoint TWinControl::ClientOrigin() const {
  if (fWidget && fWidget->isWindow()) return {Left(), Top()};
  return TControl::ClientOrigin();
}

// Passes run in a fixed order, so top and bottom strips get the full width and left and right ones
// only the height in between. In a 200 by 100 client, a top strip 20 high and a left one 50 wide
// leave the client control 150 by 80 at (50, 20).
void TWinControl::AlignControls(TControl*, TRect& R) {
  auto pick = [&](TAlign a) {
    std::vector<TControl*> list;
    for (TControl* c : fControls)
      if (c->Align() == a && c->Visible()) list.push_back(c);
    // Orders controls by their distance from the edge they cling to; bottom and right use the
    // negated far edge so that the outermost comes first. Equal keys keep the order of fControls,
    // thanks to the stable sort.
    auto key = [a](TControl* c) {
      switch (a) {
        case alTop: return c->Top();
        case alBottom: return -(c->Top() + c->Height());
        case alLeft: return c->Left();
        case alRight: return -(c->Left() + c->Width());
        default: return 0;
      }
    };
    std::stable_sort(list.begin(), list.end(), [&](TControl* x, TControl* y) { return key(x) < key(y); });
    return list;
  };
  for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : pick(a)) {
      int w = std::max(0, R.Width());
      int h = std::max(0, R.Height());
      switch (a) {
        case alTop:
          c->SetBounds(R.Left, R.Top, w, c->Height());
          // Reads the height back after SetBounds, as constraints or autosizing may have changed
          // it; using the earlier value could leave a gap or an overlap.
          R.Top += c->Height();
          break;
        case alBottom:
          c->SetBounds(R.Left, R.Bottom - c->Height(), w, c->Height());
          R.Bottom -= c->Height();
          break;
        case alLeft:
          c->SetBounds(R.Left, R.Top, c->Width(), h);
          R.Left += c->Width();
          break;
        case alRight:
          c->SetBounds(R.Right - c->Width(), R.Top, c->Width(), h);
          R.Right -= c->Width();
          break;
        case alClient:
          // R is not reduced here, so several alClient controls all get the same rectangle and lie
          // on top of each other.
          c->SetBounds(R.Left, R.Top, w, h);
          break;
        default: break;
      }
    }
  }
}

// Computes from the recorded baseline, not the present bounds, so repeated resizes add up no
// rounding errors and a control squeezed to width 0 regains its size. Left and top alone need no
// work, since the position stays put.
void TWinControl::AnchorControls() {
  TRect client = ClientRect();
  for (TControl* c : fControls) {
    if (c->Align() != alNone || c->fAnchorParentW < 0) continue;
    TAnchors a = c->Anchors();
    if (a == (akLeft | akTop)) continue;
    TRect b = c->fAnchorBounds;
    int dw = client.Width() - c->fAnchorParentW;
    int dh = client.Height() - c->fAnchorParentH;
    int l = b.Left, t = b.Top, w = b.Width(), h = b.Height();
    // With a baseline parent width of 200, Left 10 and Width 50, a parent now 260 wide gives dw
    // 60. Both anchors make the width 110, right alone moves Left to 70, and neither moves it by
    // half, to 40.
    if ((a & akLeft) && (a & akRight)) w += dw;
    else if (a & akRight) l += dw;
    else if (!(a & akLeft)) l += dw / 2;
    if ((a & akTop) && (a & akBottom)) h += dh;
    else if (a & akBottom) t += dh;
    else if (!(a & akTop)) t += dh / 2;
    c->SetBounds(l, t, w, h);
  }
}

void TWinControl::SetTabStop(bool Value) {
  fTabStop = Value;
  if (fWidget && dynamic_cast<QuorWidget*>(fWidget))
    fWidget->setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus);
}

// Counts the windowed siblings ahead of this one in the parent's list; graphic controls have no
// place in the order. Without a parent the answer is -1.
int TWinControl::TabOrder() const {
  if (!Parent()) return -1;
  int i = 0;
  for (TControl* c : Parent()->fControls) {
    if (c == this) return i;
    if (c->IsWindowed()) ++i;
  }
  return -1;
}

// Takes this control out of the windowed siblings, puts it back at the clamped position and
// refills their slots. With windows A, B, C and a graphic g in the order A, g, B, C, moving C to 0
// gives C, g, A, B.
void TWinControl::SetTabOrder(int Value) {
  if (!Parent()) return;
  auto& v = Parent()->fControls;
  std::vector<TControl*> win;
  for (TControl* c : v)
    if (c->IsWindowed() && c != this) win.push_back(c);
  Value = std::clamp(Value, 0, static_cast<int>(win.size()));
  win.insert(win.begin() + Value, this);
  // Rebuild the list keeping graphic controls where they were.
  size_t k = 0;
  for (TControl*& c : v)
    if (c->IsWindowed()) c = win[k++];
  QWidget* prev = nullptr;
  for (TControl* c : win)
    if (auto* w = static_cast<TWinControl*>(c); w->fWidget) {
      // Qt keeps its own focus chain, which is linked pair by pair; siblings without a widget are
      // left out.
      if (prev) QWidget::setTabOrder(prev, w->fWidget);
      prev = w->fWidget;
    }
}

bool TWinControl::CanFocus() const {
  TCustomForm* form = GetParentForm(this);
  if (!form || !form->Showing()) return false;
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

// The form's own record counts as well, so a control can be the focused one while Qt's keyboard
// focus is elsewhere.
bool TWinControl::Focused() const {
  if (!fWidget) return false;
  if (fWidget->hasFocus()) return true;
  TCustomForm* form = GetParentForm(this);
  return form && form->FocusedControl() == this;
}

// Throws when the control, one of its parents or the form is hidden or disabled, or when there is
// no form. Callers that are unsure test CanFocus first.
void TWinControl::SetFocus() {
  TCustomForm* form = GetParentForm(this);
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  if (form) form->FocusControl(this);
}

void TWinControl::Invalidate() {
  if (fWidget) fWidget->update();
}

void TWinControl::ScaleBy(int M, int D) {
  // Holds the layout back until the window and all its children are scaled. The window goes first,
  // so each child records its anchor baseline against the new client size and the final layout
  // does not shift it again.
  DisableAlign();
  TControl::ScaleBy(M, D);
  for (TControl* c : std::vector<TControl*>(fControls)) c->ScaleBy(M, D);
  EnableAlign();
}

void TWinControl::SetParentBackground(bool Value) {
  fParentBackground = Value;
  Invalidate();
}

// Key is passed by reference: a handler that sets it to 0 has used up the key, and HandleKey then
// skips the steps that follow.
void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}
void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}
void TWinControl::KeyPress(char16_t& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
}
void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

// Brings the widget up to date first, then hands the message to TControl, which handles autosizing
// and repainting.
void TWinControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SETREDRAW:
      if (fWidget) fWidget->setUpdatesEnabled(Message.WParam != 0);
      break;
    case CM_ENABLEDCHANGED:
      if (fWidget) fWidget->setEnabled(Enabled());
      break;
    case CM_TEXTCHANGED:
      UpdateWidget();
      break;
    default: break;
  }
  TControl::WndProc(Message);
}

void TWinControl::PaintWindow(TCanvas& Canvas) {
  if (fParentBackground) return;
  Canvas.Brush().Color = Color();
  Canvas.Brush().Style = bsSolid;
  Canvas.FillRect(Rect(0, 0, Width(), Height()));
}

void TWinControl::PaintHandler(QPainter& Painter) {
  auto alive = AliveToken();
  SafeCall(this, [&] {
    Canvas().BeginPaint(&Painter);
    Canvas().Font().Assign(Font());
    PaintWindow(Canvas());
    Canvas().EndPaint();
    if (!alive.expired()) PaintControls(Painter);
  });
  // Covers a PaintWindow that threw, in which case the EndPaint inside was skipped and the canvas
  // would keep a painter that is about to go away. On the normal path this is a second call.
  Canvas().EndPaint();
}

// Draws the graphic children in list order over the background; windowed ones paint through their
// own widgets. Each child gets its own origin and clip, and the painter state is restored before
// the next.
void TWinControl::PaintControls(QPainter& Painter) {
  for (TControl* c : std::vector<TControl*>(fControls)) {
    if (c->IsWindowed() || !c->Visible() || c->Width() <= 0 || c->Height() <= 0) continue;
    Painter.save();
    Painter.translate(c->Left(), c->Top());
    Painter.setClipRect(0, 0, c->Width(), c->Height());
    c->Canvas().BeginPaint(&Painter);
    c->Canvas().Font().Assign(c->Font());
    // Every child starts with a brush of its own colour and a default pen, whatever an earlier
    // paint left in its canvas.
    c->Canvas().Brush() = TBrush{c->Color(), bsSolid};
    c->Canvas().Pen() = TPen{};
    c->Paint();
    c->Canvas().EndPaint();
    Painter.restore();
  }
}

void TCustomControl::PaintWindow(TCanvas& Canvas) {
  TWinControl::PaintWindow(Canvas);
  // Set again for Paint because the base method returns before touching the brush when the
  // parent's background shows through.
  Canvas.Brush().Color = Color();
  Paint();
}

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}

// ---------------------------------------------------------------- events from Qt

uint16_t VirtualKeyFromQt(int k) {
  // Virtual key codes of letters and digits equal their ASCII characters, and Qt's ranges run
  // without gaps, so an offset is enough: Key_C is 2 above Key_A and gives 'C'. Keys without a
  // mapping give 0.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<uint16_t>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint16_t>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return static_cast<uint16_t>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    // Qt reports Shift+Tab as a key of its own; here it is plain VK_TAB again, and the shift state
    // carries the direction.
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

TShiftState ShiftFromQt(int m) {
  TShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  if (m & Qt::AltModifier) s |= ssAlt;
  return s;
}

namespace {
TMouseButton ButtonFromQt(Qt::MouseButton b) {
  if (b == Qt::RightButton) return mbRight;
  if (b == Qt::MiddleButton) return mbMiddle;
  return mbLeft;
}
TShiftState MouseShift(const QMouseEvent* e) {
  TShiftState s = ShiftFromQt(e->modifiers());
  // buttons() holds those still down after the event, so on a release the button just let go is
  // not in the shift state.
  if (e->buttons() & Qt::LeftButton) s |= ssLeft;
  if (e->buttons() & Qt::RightButton) s |= ssRight;
  if (e->buttons() & Qt::MiddleButton) s |= ssMiddle;
  return s;
}
}  // namespace

bool TWinControl::HandleKey(QKeyEvent* e, bool Press) {
  auto alive = AliveToken();
  TCustomForm* form = GetParentForm(this);
  auto formAlive = form ? form->AliveToken() : std::weak_ptr<void>();
  uint16_t key = VirtualKeyFromQt(e->key());
  TShiftState shift = ShiftFromQt(e->modifiers());
  // A form that is itself the receiver is not previewed, or it would get each key twice.
  bool preview = form && form != this && form->KeyPreview();
  if (!Press) {
    if (preview) form->KeyUp(key, shift);
    if (key && !alive.expired()) KeyUp(key, shift);
    return key == 0 && e->key() != 0;
  }
  if (key) {
    // Shortcuts come before all key handlers, and one that matches ends the processing here.
    if (form && form->IsShortCut(key, shift)) return true;
    if (alive.expired() || formAlive.expired()) return true;
    if (preview) form->KeyDown(key, shift);
    if (key && !alive.expired()) KeyDown(key, shift);
    if (alive.expired()) return true;
    if (key == 0) return true;
    // Dialog keys come after both KeyDown calls, so a control can keep such a key for itself by
    // setting it to 0.
    if (form && !formAlive.expired() && form->DialogKey(key, shift)) return true;
  }
  QString text = e->text();
  if (!text.isEmpty() && !alive.expired()) {
    // Only the first UTF-16 unit of the text is passed on. As with KeyDown, a handler that sets it
    // to 0 consumes the character.
    char16_t ch = text.at(0).unicode();
    if (preview && !formAlive.expired()) form->KeyPress(ch);
    if (ch && !alive.expired()) KeyPress(ch);
    if (ch == 0) return true;
  }
  return false;
}

void TWinControl::DispatchMouse(QEvent* Event) {
  auto* e = static_cast<QMouseEvent*>(Event);
  QPoint qp = e->position().toPoint();
  TPoint p{qp.x(), qp.y()};
  TShiftState shift = MouseShift(e);
  // Turns window coordinates into the child's: a point at (30, 40) over a child placed at (10, 15)
  // becomes (20, 25).
  auto local = [&](TControl* c) { return TPoint{p.X - c->Left(), p.Y - c->Top()}; };
  switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (Event->type() == QEvent::MouseButtonDblClick) shift |= ssDouble;
      TControl* target = ControlAtPos(p, false);
      if (target) {
        // The pressed child keeps receiving moves and the release even when the mouse leaves it,
        // which lets MouseUp decide whether it was a click.
        fCaptureControl = target;
        TPoint l = local(target);
        target->MouseDown(ButtonFromQt(e->button()), shift, l.X, l.Y);
        if (shift & ssDouble) target->DblClick();
      } else {
        MouseDown(ButtonFromQt(e->button()), shift, p.X, p.Y);
        if (shift & ssDouble) DblClick();
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      TControl* target = fCaptureControl;
      // Released before the handler runs, so whatever happens inside MouseUp starts without an old
      // capture.
      fCaptureControl = nullptr;
      if (target) {
        TPoint l = local(target);
        target->MouseUp(ButtonFromQt(e->button()), shift, l.X, l.Y);
      } else {
        MouseUp(ButtonFromQt(e->button()), shift, p.X, p.Y);
      }
      break;
    }
    case QEvent::MouseMove: {
      // Disabled children are included here: they get enter and leave messages, but their moves
      // are swallowed below instead of falling through to the window.
      TControl* over = ControlAtPos(p, true);
      if (over != fMouseControl) {
        TControl* old = fMouseControl;
        // Stored before the messages go out, so handlers already find the new state.
        fMouseControl = over;
        if (old) old->Perform(CM_MOUSELEAVE);
        if (over) over->Perform(CM_MOUSEENTER);
      }
      TControl* target = fCaptureControl ? fCaptureControl : over;
      if (target && target->Enabled()) {
        TPoint l = local(target);
        target->MouseMove(shift, l.X, l.Y);
      } else if (!target) {
        MouseMove(shift, p.X, p.Y);
      }
      break;
    }
    default: break;
  }
}

// Returns whether the event is used up. Moves, enter, leave and tooltips pass the test for a
// disabled window, so hints keep working there.
bool TWinControl::HandleQtEvent(QEvent* Event) {
  // A disabled window (or one inside a disabled form, such as a page waiting on a task) takes no
  // keys, clicks or wheel turns: Qt drops them only after this handler, so they stop here, or a
  // default button's Enter would start its action a second time.
  switch (Event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      if (fWidget && !fWidget->isEnabled()) return false;
      break;
    default: break;
  }
  bool consumed = false;
  SafeCall(this, [&] {
    bool own = dynamic_cast<QuorWidget*>(fWidget) != nullptr;
    switch (Event->type()) {
      case QEvent::KeyPress:
        consumed = HandleKey(static_cast<QKeyEvent*>(Event), true);
        break;
      case QEvent::KeyRelease:
        consumed = HandleKey(static_cast<QKeyEvent*>(Event), false);
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        // Mouse events are dispatched only for the plain QuorWidget; other Qt widgets handle their
        // own clicks.
        if (own) {
          DispatchMouse(Event);
          // A press is reported as not consumed so that Qt still does its own handling of it.
          consumed = Event->type() != QEvent::MouseButtonPress;
        }
        break;
      case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(Event);
        QPoint gp = w->globalPosition().toPoint();
        consumed = DoMouseWheel(ShiftFromQt(w->modifiers()), w->angleDelta().y(), {gp.x(), gp.y()});
        break;
      }
      case QEvent::Enter:
        Perform(CM_MOUSEENTER);
        break;
      case QEvent::Leave:
        // No move follows once the mouse is outside, so the child under it must be told here,
        // before the window itself.
        if (fMouseControl) {
          TControl* old = fMouseControl;
          fMouseControl = nullptr;
          old->Perform(CM_MOUSELEAVE);
        }
        Perform(CM_MOUSELEAVE);
        break;
      case QEvent::FocusIn:
        if (TCustomForm* form = GetParentForm(this); form && form != this)
          form->FocusChanged(this);
        DoEnter();
        break;
      case QEvent::FocusOut:
        DoExit();
        break;
      case QEvent::ToolTip: {
        auto* h = static_cast<QHelpEvent*>(Event);
        std::string hintText;
        TRect hintRect;
        // The control may supply a hint for a spot of its own, valid within hintRect; true with an
        // empty text means no hint there. Otherwise the child under the mouse decides, and with no
        // child the event goes back to Qt, which shows the tooltip set in UpdateWidget.
        if (GetHintAt({h->pos().x(), h->pos().y()}, hintText, hintRect)) {
          if (hintText.empty())
            QToolTip::hideText();
          else
            QToolTip::showText(h->globalPos(), ToQ(hintText), fWidget,
                               QRect(hintRect.Left, hintRect.Top, hintRect.Width(), hintRect.Height()));
          consumed = true;
          break;
        }
        TControl* c = ControlAtPos({h->pos().x(), h->pos().y()}, true);
        if (c) {
          if (c->ShowHint() && !c->Hint().empty())
            QToolTip::showText(h->globalPos(), ToQ(c->Hint()), fWidget);
          else
            QToolTip::hideText();
          consumed = true;
        }
        break;
      }
      default: break;
    }
  });
  return consumed;
}

}  // namespace quor
