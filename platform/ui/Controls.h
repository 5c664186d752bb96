#pragma once
// The control tree: TControl (bounds, Align, Anchors, visibility, colour, font, caption, hint,
// messages), TGraphicControl (painted by its parent through a TCanvas), TWinControl (a QWidget,
// children, our own align engine, focus and keys) and TCustomControl (a windowed control with
// its own Paint). Everything here belongs to the user-interface thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Listeners.h"
#include "platform/ui/Types.h"

class QWidget;
class QEvent;
class QKeyEvent;
class QPainter;

namespace quor {

class TWinControl;
class TCustomForm;

struct TSizeConstraints {
  int MinWidth = 0;
  int MinHeight = 0;
  int MaxWidth = 0;   // 0: no limit
  int MaxHeight = 0;  // 0: no limit
};

// Framework messages that ask a control a question; the default answer is 0.
constexpr uint32_t QM_KEEPSENTER = 2028;    // > 0: the control keeps the Enter key
constexpr uint32_t QM_NEEDEDWIDTH = 2030;   // width the control needs, attached labels included
constexpr uint32_t QM_NEEDEDHEIGHT = 2031;  // height the control needs
constexpr uint32_t QM_TAKESESCAPE = 2032;   // > 0: the control takes the Esc key

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;
  std::string ClassName() const override { return "TControl"; }

  TWinControl* Parent() const { return fParent; }
  virtual void SetParent(TWinControl* AParent);
  virtual bool IsWindowed() const { return false; }

  // Bounds in pixels relative to the parent's client area.
  int Left() const { return fLeft; }
  int Top() const { return fTop; }
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  void SetLeft(int Value) { SetBounds(Value, fTop, fWidth, fHeight); }
  void SetTop(int Value) { SetBounds(fLeft, Value, fWidth, fHeight); }
  void SetWidth(int Value) { SetBounds(fLeft, fTop, Value, fHeight); }
  void SetHeight(int Value) { SetBounds(fLeft, fTop, fWidth, Value); }
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  TRect BoundsRect() const { return Bounds(fLeft, fTop, fWidth, fHeight); }
  void SetBoundsRect(const TRect& R) { SetBounds(R.Left, R.Top, R.Width(), R.Height()); }
  virtual TRect ClientRect() const { return Rect(0, 0, fWidth, fHeight); }
  int ClientWidth() const { return ClientRect().Width(); }
  int ClientHeight() const { return ClientRect().Height(); }
  void SetClientWidth(int Value) { SetWidth(fWidth - ClientWidth() + Value); }
  void SetClientHeight(int Value) { SetHeight(fHeight - ClientHeight() + Value); }
  // Position of the client area's origin on the screen.
  virtual TPoint ClientOrigin() const;
  TPoint ClientToScreen(TPoint P) const;
  TPoint ScreenToClient(TPoint P) const;

  TAlign Align() const { return fAlign; }
  void SetAlign(TAlign Value);
  TAnchors Anchors() const { return fAnchors; }
  void SetAnchors(TAnchors Value);
  TSizeConstraints& Constraints() { return fConstraints; }
  void SetConstraints(const TSizeConstraints& Value);

  bool Visible() const { return fVisible; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible here and along every parent up to a form that is showing.
  bool Showing() const;
  bool Enabled() const { return GetEnabled(); }
  void SetEnabled(bool Value);

  TColor Color() const { return fColor; }
  void SetColor(TColor Value);
  bool ParentColor() const { return fParentColor; }
  void SetParentColor(bool Value);
  TFont& Font() { return fFont; }
  const TFont& Font() const { return fFont; }
  bool ParentFont() const { return fParentFont; }
  void SetParentFont(bool Value);

  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& Value) { SetText(Value); }
  std::string Text() const { return GetText(); }
  void SetText(const std::string& Value);
  const std::string& Hint() const { return fHint; }
  void SetHint(const std::string& Value);
  bool ShowHint() const { return fShowHint; }
  void SetShowHint(bool Value);
  bool ParentShowHint() const { return fParentShowHint; }
  void SetParentShowHint(bool Value);

  bool AutoSize() const { return fAutoSize; }
  virtual void SetAutoSize(bool Value);

  // Sends a message to the control and returns its answer.
  intptr_t Perform(uint32_t Msg, intptr_t WParam = 0, intptr_t LParam = 0);
  virtual void WndProc(TMessage& Message);
  virtual void DefaultHandler(TMessage& Message);

  virtual void Invalidate();
  void Repaint() { Invalidate(); }
  void Update();
  void BringToFront();
  void SendToBack();

  // Scales bounds (and fonts of controls without ParentFont) by M / D, children included.
  virtual void ScaleBy(int M, int D);

  // Input as the platform delivers it; coordinates are client coordinates of this control.
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
  virtual void Click();
  virtual void DblClick();
  bool MouseInControl() const { return fMouseInControl; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  // Others' interest in the wheel over the control (an open drop-down): each runs after
  // OnMouseWheel for as long as its token lives.
  TListeners<TObject*, TShiftState, int, TPoint, bool&> MouseWheelListeners;

  // Mouse cursor over the control (0: the default arrow); shown by windowed controls.
  TCursor Cursor() const { return fCursor; }
  void SetCursor(TCursor Value);

  // Hint that depends on the position: true when this control decides at P (client
  // coordinates); Text (empty: no hint) and HintRect (client coordinates: the area in which the
  // hint stays) are then set. The platform's tool-tip event asks here first.
  virtual bool GetHintAt(TPoint P, std::string& Text, TRect& HintRect);

  // Dragging this control onto others within the process (DragDrop.h runs it).
  TDragMode DragMode() const { return fDragMode; }
  void SetDragMode(TDragMode Value) { fDragMode = Value; }
  // Starts dragging at once, or (not Immediate) once the mouse moved Threshold pixels
  // (negative: the system drag threshold).
  void BeginDrag(bool Immediate, int Threshold = -1);
  bool Dragging() const;
  // Ends a drag of this control, dropping on the current target when Drop.
  void EndDrag(bool Drop);
  // A drag passes over / drops on this control; X, Y in client coordinates. Accept starts
  // false and becomes true when OnDragOver is assigned (which may refuse).
  virtual void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept);
  virtual void DragDrop(TObject* Source, int X, int Y);
  // The drag of this control ended on Target (nullptr: cancelled or not accepted).
  virtual void DoEndDrag(TObject* Target, int X, int Y);
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;

  // Paints a graphic control; the canvas is bound while painting.
  virtual void Paint() {}
  TCanvas& Canvas() { return fCanvas; }

 protected:
  virtual bool GetEnabled() const { return fEnabled; }
  virtual std::string GetText() const { return fText; }
  virtual void SetTextBuf(const std::string& Value);
  virtual void Resize();
  virtual void Loaded() override;
  // Auto size: the control may change the proposed width and height.
  virtual bool CanAutoSize(int& NewWidth, int& NewHeight);
  virtual void AdjustSize();
  virtual void ParentFontChanged();
  virtual void ParentColorChanged();
  virtual void VisibleChanged() {}
  virtual void BoundsChanged() {}
  void RequestAlign();
  void ApplyConstraints(int& W, int& H) const;
  // Called when the font object changed (not through a parent).
  virtual void FontChanged();

 private:
  friend class TWinControl;
  void UpdateAnchorRules();

  TWinControl* fParent = nullptr;
  int fLeft = 0, fTop = 0, fWidth = 0, fHeight = 0;
  TAlign fAlign = alNone;
  TAnchors fAnchors = akLeft | akTop;
  TSizeConstraints fConstraints;
  // Anchor origin: bounds and parent client size when the control was placed.
  TRect fAnchorBounds;
  int fAnchorParentW = -1, fAnchorParentH = -1;
  bool fVisible = true;
  bool fEnabled = true;
  TColor fColor = clBtnFace;
  bool fParentColor = false;
  TFont fFont;
  bool fParentFont = true;
  std::string fText;
  std::string fHint;
  bool fShowHint = false;
  bool fParentShowHint = true;
  bool fAutoSize = false;
  bool fClicked = false;
  bool fMouseInControl = false;
  bool fInParentFont = false;
  TCursor fCursor = 0;
  TDragMode fDragMode = dmManual;
  TCanvas fCanvas;
};

class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* AOwner);
  std::string ClassName() const override { return "TGraphicControl"; }
};

// Parent form of a control (the outermost form above it); nullptr when there is none.
TCustomForm* GetParentForm(const TControl* Control, bool TopForm = true);

class QuorBridge;

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;
  std::string ClassName() const override { return "TWinControl"; }
  bool IsWindowed() const override { return true; }

  int ControlCount() const { return static_cast<int>(fControls.size()); }
  TControl* Controls(int Index) const { return fControls.at(static_cast<size_t>(Index)); }
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);
  bool ContainsControl(const TControl* Control) const;
  // Topmost visible child at P (client coordinates); disabled ones only when AllowDisabled.
  TControl* ControlAtPos(TPoint P, bool AllowDisabled, bool AllowWinControls = false) const;

  // The window. Created on demand; its children's windows with it.
  QWidget* Handle();
  bool HandleAllocated() const { return fWidget != nullptr; }
  void HandleNeeded() { Handle(); }

  void DisableAlign() { ++fAlignLevel; }
  void EnableAlign();
  void Realign();
  // Client rectangle after borders; the area the align engine fills.
  TRect ClientRect() const override;
  TPoint ClientOrigin() const override;

  bool TabStop() const { return fTabStop; }
  void SetTabStop(bool Value);
  int TabOrder() const;
  void SetTabOrder(int Value);
  virtual bool CanFocus() const;
  bool Focused() const;
  virtual void SetFocus();

  void Invalidate() override;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void ScaleBy(int M, int D) override;

  // Redraw switch (WM_SETREDRAW): suspends painting of the window.
  void SetRedraw(bool Value) { Perform(WM_SETREDRAW, Value ? 1 : 0); }

  // Keys as the platform delivers them (after the form's key preview).
  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  virtual void KeyPress(char16_t& Key);
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  bool ParentBackground() const { return fParentBackground; }
  void SetParentBackground(bool Value);

  // Bridge entry points: a Qt event for this control's window. Answer true when consumed.
  bool HandleQtEvent(QEvent* Event);
  void PaintHandler(QPainter& Painter);

 protected:
  // Creates the window; the default is a plain widget that this control paints.
  virtual QWidget* CreateWidget(QWidget* ParentWidget);
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual void AlignControls(TControl* AControl, TRect& R);
  virtual void AdjustClientRect(TRect&) const {}
  virtual void PaintWindow(TCanvas& Canvas);
  void PaintControls(QPainter& Painter);
  void WndProc(TMessage& Message) override;
  virtual void DoEnter();
  virtual void DoExit();
  void VisibleChanged() override;
  void BoundsChanged() override;
  void ParentFontChanged() override;
  void ParentColorChanged() override;
  void FontChanged() override;
  // Applies the control's state (text, enabled, font, tooltip) to its window.
  virtual void UpdateWidget();
  void SetWidgetGeometry();
  QWidget* Widget() const { return fWidget; }
  // Key handling shared by all windowed controls; answer true when the key was consumed.
  bool HandleKey(QKeyEvent* Event, bool Press);

 private:
  friend class TControl;
  friend class TCustomForm;
  void CreateChildHandles();
  void AlignAll();
  void AnchorControls();
  void DispatchMouse(QEvent* Event);

  std::vector<TControl*> fControls;
  QWidget* fWidget = nullptr;
  int fAlignLevel = 0;
  bool fAlignPending = false;
  bool fAligning = false;
  bool fTabStop = false;
  bool fParentBackground = false;
  bool fSettingGeometry = false;
  TControl* fMouseControl = nullptr;    // graphic child under the mouse
  TControl* fCaptureControl = nullptr;  // graphic child that took the mouse button
};

// A windowed control with its own painting.
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* AOwner);
  std::string ClassName() const override { return "TCustomControl"; }

 protected:
  void PaintWindow(TCanvas& Canvas) override;
};

// Maps Qt keys to virtual key codes and back.
uint16_t VirtualKeyFromQt(int QtKey);
TShiftState ShiftFromQt(int Modifiers);

// Runs Fn and hands any exception to the application's exception handling; used wherever
// the platform calls into our code.
void SafeCall(TObject* Sender, const std::function<void()>& Fn);

}  // namespace quor
