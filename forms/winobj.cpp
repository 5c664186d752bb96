/*
 * Supplies small building blocks for forms: a wrapper that stands between components and their
 * change handlers, several self-painted controls, and a store of named bitmaps. The wrapper keeps
 * a component's own handler, hands out its own in exchange, and calls the kept one after its own
 * event. The painted controls hold their state in fields and ask for a repaint when it changes.
 * InitializeWinObj registers the painters and fills the bitmap store, so it must run before
 * WinObjBitmap can find anything; FinalizeWinObj empties the store and ends the life of the
 * pointers handed out.
 */
#include "forms/winobj.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <map>
#include <memory>

#include "base/Basics.h"
#include "platform/ui/Resources.h"
#include "platform/ui/StringUtils.h"

namespace quor {

// ---------------------------------------------------------------- TQuorCustomFormWrapper

namespace {
// The wrapper's change handler; a type of its own so that it can be recognised again.
struct TWrapperHandler {
  TQuorCustomFormWrapper* Wrapper;
  void operator()(TObject* Sender) const { Wrapper->ComponentChanged(Sender); }
};
}  // namespace

TNotifyEvent TQuorCustomFormWrapper::WrapperHandler() { return TWrapperHandler{this}; }

bool TQuorCustomFormWrapper::IsWrapperHandler(const TNotifyEvent& Handler) const {
  // target gives null when the handler holds another type or is empty. A handler of a different
  // wrapper has the right type but fails the second test.
  const TWrapperHandler* h = Handler.target<TWrapperHandler>();
  return h && h->Wrapper == this;
}

// The caller installs the returned handler in the component. At design time that is the
// component's own one, so the wrapper does not get in between.
TNotifyEvent TQuorCustomFormWrapper::RegisterComp(TComponent* Component, TNotifyEvent OnChange) {
  FRegComponents.push_back({Component, OnChange});
  if (Component) Component->FreeNotification(this);
  if (IsDesigning()) return OnChange;
  return WrapperHandler();
}

TNotifyEvent TQuorCustomFormWrapper::UpdateComp(TComponent* Component, TNotifyEvent OnChange) {
  // Storing the wrapper's own handler as the component's would make ComponentChanged call itself
  // without end, so in that case the stored one is kept.
  if (!IsWrapperHandler(OnChange))
    for (TRegistration& r : FRegComponents)
      if (r.Component == Component) {
        r.OnChange = OnChange;
        break;
      }
  return WrapperHandler();
}

TNotifyEvent TQuorCustomFormWrapper::UnregisterComp(TComponent* Component) {
  for (TRegistration& r : FRegComponents)
    if (r.Component == Component && Component) {
      TNotifyEvent own = r.OnChange;
      r.Component = nullptr;
      r.OnChange = nullptr;
      return own;
    }
  return nullptr;
}

// Moves a component from one wrapper to another. Unregistering first puts the component's own
// handler back into OnChange, and that is what the new wrapper stores; in the other order it would
// store the old wrapper's handler. With a null Value the component is left with its own handler.
void TQuorCustomFormWrapper::Change(TComponent* Component, TQuorCustomFormWrapper*& Slot,
                                    TQuorCustomFormWrapper* Value, TNotifyEvent& OnChange) {
  if (Value == Slot) return;
  if (Slot) {
    OnChange = Slot->UnregisterComp(Component);
    Slot->RemoveFreeNotification(Component);
  }
  Slot = Value;
  if (Slot) {
    // This is the reverse direction of the notice in RegisterComp: here the component is told when
    // the wrapper is freed.
    Slot->FreeNotification(Component);
    OnChange = Slot->RegisterComp(Component, OnChange);
  }
}

void TQuorCustomFormWrapper::ComponentChanged(TObject* Sender) {
  if (fIsCheckingMultipleValues) return;
  // The token is taken before the event because its handler may free this wrapper. Once it has
  // expired, no member may be touched.
  auto alive = AliveToken();
  if (OnComponentChange) OnComponentChange(Sender);
  if (alive.expired()) return;
  for (const TRegistration& r : FRegComponents)
    if (r.Component && r.Component == Sender) {
      if (r.OnChange) {
        // The handler is called through a copy, since it may unregister its component and so clear
        // the stored one while it is running. After the call the loop ends without using r again,
        // which also covers a list that has grown meanwhile.
        TNotifyEvent own = r.OnChange;
        own(Sender);
      }
      break;
    }
}

void TQuorCustomFormWrapper::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // A freed component can no longer be reached through its registration.
  if (Operation == opRemove)
    for (TRegistration& r : FRegComponents)
      if (r.Component == AComponent) {
        r.Component = nullptr;
        r.OnChange = nullptr;
      }
}

// ---------------------------------------------------------------- TQuorTabSheet

void TQuorTabSheet::SetMarked(bool Value) {
  TPageControl* pc = PageControl();
  if (Value != FMarked) {
    FMarked = Value;
    if (pc) {
      if (!pc->OwnerDraw()) pc->SetOwnerDraw(true);
      pc->Invalidate();
    }
  } else if (pc && !pc->OwnerDraw()) {
    pc->SetOwnerDraw(true);
    pc->Invalidate();
  }
}

void TQuorTabSheet::SetControlsEnabled(bool AEnabled) {
  VisitControls(this, nullptr, nullptr, {}, [this, AEnabled](TControl* c, void*) {
    // The visit can reach the sheet itself, which is left out so that just the controls on it
    // change.
    if (c != this) c->SetEnabled(AEnabled);
  });
}

void TQuorTabSheet::MakeActive() {
  if (TPageControl* pc = PageControl()) pc->SetActivePage(this);
}

// ---------------------------------------------------------------- TQuorImageButton

TQuorImageButton::TQuorImageButton(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 20, 20);
}

void TQuorImageButton::SetGlyph(TGraphic*& Field, TGraphic* Value) {
  if (Field == Value) return;
  Field = Value;
  Invalidate();
}
void TQuorImageButton::SetGlyphLeft(int Value) {
  if (Value == fGlyphLeft) return;
  fGlyphLeft = Value;
  Invalidate();
}
void TQuorImageButton::SetGlyphTop(int Value) {
  if (Value == fGlyphTop) return;
  fGlyphTop = Value;
  Invalidate();
}
void TQuorImageButton::SetRoundRect(bool Value) {
  if (Value == fRoundRect) return;
  fRoundRect = Value;
  Invalidate();
}
void TQuorImageButton::SetRoundRectColor(TColor Value) {
  if (Value == fRoundRectColor) return;
  fRoundRectColor = Value;
  Invalidate();
}

// Disabled goes before pressed, and pressed before hovering. The chosen glyph is returned even if
// it is null, and Paint then draws nothing.
TGraphic* TQuorImageButton::CurrentGlyph() const {
  if (!Enabled()) return fDisabledGlyph;
  if (fPressed) return fPressedGlyph;
  if (fMouseOver) return fMouseoverGlyph;
  return fNormalGlyph;
}

void TQuorImageButton::Paint() {
  TGraphic* pic = CurrentGlyph();
  if (!pic || pic->Empty()) return;
  TCanvas& c = Canvas();
  c.Brush().Color = Color();
  c.Brush().Style = bsSolid;
  c.FillRect(ClientRect());
  // The glyph is first drawn onto a bitmap filled with the face colour, so its transparent parts
  // show that colour.
  TBitmap bmp(pic->Width(), pic->Height());
  bmp.Canvas().Brush().Color = Color();
  bmp.Canvas().FillRect(Bounds(0, 0, pic->Width(), pic->Height()));
  bmp.Canvas().Draw(0, 0, *pic);
  // A client width of 20 with a left offset of 2 leaves an area of 17. Nothing is drawn when
  // either side comes to 0 or less.
  int areaW = ClientWidth() - fGlyphLeft - 1, areaH = ClientHeight() - fGlyphTop - 1;
  if (areaW <= 0 || areaH <= 0) return;
  // The glyph centred on the button's face; where the area is larger than the glyph the face
  // colour shows, not the black that copying outside the image would give.
  QImage area(areaW, areaH, QImage::Format_ARGB32);
  area.fill(ToQColor(Color()));
  {
    QPainter painter(&area);
    const QImage img = bmp.ToImage();
    // A glyph larger than the area gets a negative offset and is cropped on both sides: 16 in an
    // area of 10 starts at -3.
    painter.drawImage((areaW - img.width()) / 2, (areaH - img.height()) / 2, img);
  }
  c.DrawImage(fGlyphLeft, fGlyphTop, area);
  if (fRoundRect) {
    c.Pen().Color = fRoundRectColor;
    // The clear brush keeps the rounded rectangle to an outline; a solid one would cover the
    // glyph.
    c.Brush().Style = bsClear;
    c.RoundRect(Bounds(fGlyphLeft, fGlyphTop, areaW, areaH), 6, 6);
  }
}

void TQuorImageButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
  if (Button != mbLeft) return;
  fPressed = true;
  Invalidate();
  if (OnClick) {
    // OnClick fires on the press, not on the release. Update repaints first, so the pressed glyph
    // is visible while the handler runs.
    Update();
    OnClick(this);
  }
}

void TQuorImageButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
  if (Button != mbLeft) return;
  fPressed = false;
  Invalidate();
}

void TQuorImageButton::WndProc(TMessage& Message) {
  if (Message.Msg == CM_MOUSEENTER || Message.Msg == CM_MOUSELEAVE) {
    fMouseOver = Message.Msg == CM_MOUSEENTER;
    Invalidate();
  }
  TGraphicControl::WndProc(Message);
}

// ---------------------------------------------------------------- TQuorCustomVerticalLabel

TQuorCustomVerticalLabel::TQuorCustomVerticalLabel(TComponent* AOwner)
    : TGraphicControl(AOwner), tf(new TFont) {
  SetAlign(alBottom);
  SetBounds(0, 0, 90, 90);
  // The angle goes through the setter so that FAngleMul is set along with it.
  SetAngle(ag45);
  SetColor(static_cast<TColor>(TPavilexColors::LightBackgroundColor));
  Font().SetName("Arial");
  Font().SetSize(14);
  Font().SetStyle(fsBold);
  Font().SetColor(static_cast<TColor>(TPavilexColors::TitleFontColor));
}

TQuorCustomVerticalLabel::~TQuorCustomVerticalLabel() { delete tf; }

void TQuorCustomVerticalLabel::SetTransparent(bool Value) {
  fTransparent = Value;
  Invalidate();
}

void TQuorCustomVerticalLabel::SetAngle(TQuorVerticalLabelAngle Value) {
  FAngle = Value;
  // The angle is kept in tenths of a degree, in steps of 45 degrees: the enum value 2 gives 900,
  // and Paint divides by 10 again.
  FAngleMul = static_cast<int>(Value) * 450;
  Invalidate();
}

// Accepts multiples of 45 from 0 to 315 and ignores anything else, 360 included. 270 becomes the
// enum value 6.
void TQuorCustomVerticalLabel::IntToAngle(int Value) {
  if (Value < 0 || Value > 315 || Value % 45 != 0) return;
  SetAngle(static_cast<TQuorVerticalLabelAngle>(Value / 45));
}

void TQuorCustomVerticalLabel::SetLabelCaption(const std::string& Value) {
  fCaption = Value;
  if (AutoSize()) ApplyAutoSize();
}

void TQuorCustomVerticalLabel::ApplyAutoSize() {
  TPoint e = Canvas().TextExtent(fCaption);
  Canvas().Font().Assign(Font());
  e = Canvas().TextExtent(fCaption);
  // A quarter turn swaps the sides: text of 80 by 16 needs a label 16 wide and 80 high. Other
  // angles take the unrotated size.
  if (FAngle == ag90 || FAngle == ag270) SetBounds(Left(), Top(), e.Y, e.X);
  else SetBounds(Left(), Top(), e.X, e.Y);
}

// Splits the caption at the registered sign, which is drawn smaller, and gives the runs their
// starting points. Text at 90 degrees starts at the bottom edge and moves up; at 270 degrees it
// starts at the right edge and moves down.
std::vector<TQuorCustomVerticalLabel::TRun> TQuorCustomVerticalLabel::LayoutRuns() {
  std::vector<TRun> runs;
  TCanvas& c = Canvas();
  c.Font().Assign(Font());
  TFont small;
  small.Assign(Font());
  small.SetSize(7);
  int hA = c.TextHeight("A");
  // The small font is measured on a canvas of its own, so the label's canvas keeps the normal font
  // for the widths taken in flush.
  TCanvas smallCanvas;
  smallCanvas.Font().Assign(small);
  int hR = smallCanvas.TextHeight("®");
  int x = 0, y = 0;
  if (FAngle == ag90) y = Height();
  else if (FAngle == ag270) x = Width();
  auto advance = [&](int w) {
    switch (FAngle) {
      case ag0: x += w; break;
      case ag90: y -= w; break;
      case ag180: x -= w; break;
      case ag270: y += w; break;
      default: break;
    }
  };
  QString text = ToQ(fCaption);
  QString run;
  auto flush = [&] {
    // An empty run is skipped, so a caption that starts with the sign, or has two in a row, yields
    // no blank entries.
    if (run.isEmpty()) return;
    std::string s = FromQ(run);
    runs.push_back({s, x, y, false});
    advance(c.TextWidth(s));
    run.clear();
  };
  for (QChar ch : text) {
    if (ch != QChar(0x00AE)) {
      run += ch;
      continue;
    }
    flush();
    bool diagonal = FAngle != ag0 && FAngle != ag90 && FAngle != ag180 && FAngle != ag270;
    if (diagonal) continue;
    int rx = x, ry = y;
    // The sign is shifted across the writing direction so that its lower edge meets that of the
    // text. With heights of 22 and 11 at angle 0 it moves down by 11.
    if (FAngle == ag0 || FAngle == ag180) ry = y + hA - hR;
    else if (FAngle == ag90) rx = x + hA - hR;
    else rx = x - hA + hR;
    runs.push_back({"®", rx, ry, true});
    advance(smallCanvas.TextWidth("®"));
  }
  flush();
  return runs;
}

void TQuorCustomVerticalLabel::Paint() {
  TCanvas& c = Canvas();
  if (!fTransparent) {
    c.Brush().Color = Color();
    c.Brush().Style = bsSolid;
    c.FillRect(ClientRect());
  }
  // The rotation is set on a working copy, so the label's own font stays as the user of the
  // control set it.
  tf->Assign(Font());
  tf->SetOrientation(FAngleMul);
  Krec = Font().Color();
  QPainter* p = c.Painter();
  if (!p) return;
  for (const TRun& r : LayoutRuns()) {
    TFont f;
    f.Assign(*tf);
    // This size must match the one LayoutRuns measures with, or the text after the sign would be
    // misplaced.
    if (r.Small) f.SetSize(7);
    QFont qf = f.ToQFont();
    p->save();
    p->translate(r.X, r.Y);
    // The painter turns clockwise for positive angles, while the label counts anticlockwise, hence
    // the minus: 900 becomes -90 degrees.
    p->rotate(-FAngleMul / 10.0);
    p->setFont(qf);
    p->setPen(ToQColor(Krec));
    // drawText expects the baseline, so the ascent is added to make the run's point its upper left
    // corner.
    p->drawText(0, QFontMetrics(qf).ascent(), ToQ(r.Text));
    p->restore();
  }
}

void TQuorCustomVerticalLabel::WndProc(TMessage& Message) {
  TGraphicControl::WndProc(Message);
  if (Message.Msg == CM_TEXTCHANGED) Invalidate();
  if (Message.Msg == CM_FONTCHANGED) {
    if (AutoSize()) ApplyAutoSize();
    Invalidate();
  }
}

// ---------------------------------------------------------------- TTransparentCheckbox

TTransparentCheckbox::TTransparentCheckbox(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 97, 17);
}

void TTransparentCheckbox::SetAlignment(TAlignment Value) {
  fAlignment = Value;
  Invalidate();
}

void TTransparentCheckbox::SetChecked(bool Value) {
  if (Value == fChecked) return;
  fChecked = Value;
  Invalidate();
  // A change made by the program raises OnClick too. During Click it is held back, as Click goes
  // on to the inherited method once the new state is set.
  if (!fInClick && OnClick) OnClick(this);
}

void TTransparentCheckbox::Click() {
  fInClick = true;
  SetChecked(!fChecked);
  fInClick = false;
  TGraphicControl::Click();
}

void TTransparentCheckbox::DblClick() {
  TGraphicControl::DblClick();
  // The second press of a double click counts as another click, so quick clicking keeps toggling
  // the box.
  Click();
}

void TTransparentCheckbox::SetAutoSize(bool Value) {
  TGraphicControl::SetAutoSize(Value);
  if (Value) AdjustSize();
}

// A caption of 60 by 16 beside the 13 by 13 box gives 13 + 60 + 5 = 78 by 16; without a caption
// the box size is left. The 5 is the gap Paint uses and must stay equal to it.
bool TTransparentCheckbox::CanAutoSize(int& NewWidth, int& NewHeight) {
  TPoint glyph = CheckBoxGlyphSize();
  NewWidth = glyph.X;
  NewHeight = glyph.Y;
  if (!Caption().empty()) {
    Canvas().Font().Assign(Font());
    TPoint e = Canvas().TextExtent(Caption());
    NewHeight = std::max(NewHeight, e.Y);
    NewWidth += e.X + 5;
  }
  return true;
}

TRect TTransparentCheckbox::BoxRect() {
  TPoint g = CheckBoxGlyphSize();
  int top = (Height() - g.Y) / 2;
  // With taRightJustify the text stands to the right and the box at the left edge; otherwise the
  // box moves to the right edge.
  int left = fAlignment == taRightJustify ? 0 : Width() - g.X;
  return Bounds(left, top, g.X, g.Y);
}

void TTransparentCheckbox::Paint() {
  TCanvas& c = Canvas();
  c.Brush().Style = bsClear;
  c.Font().Assign(Font());
  if (!Enabled()) c.Font().SetColor(clInactiveCaptionText);
  TRect box = BoxRect();
  // An empty caption is measured as one letter, so the text height is still that of a line.
  int textH = c.TextHeight(Caption().empty() ? "X" : Caption());
  int textX = fAlignment == taRightJustify ? box.Right + 5 : 0;
  TRect tr = Bounds(textX, (Height() - textH) / 2, Width() - textX, textH);
  c.DrawText(Caption(), tr, DT_SINGLELINE);
  // The classic frame control: a sunken white box, ticked when checked.
  c.Brush().Style = bsSolid;
  c.Brush().Color = Enabled() ? clWindow : clBtnFace;
  c.Pen().Color = fMouseEntered && Enabled() ? clHotLight : clBtnShadow;
  c.Rectangle(box);
  if (fChecked) {
    c.Pen().Color = Enabled() ? clWindowText : clGrayText;
    c.Pen().Width = 2;
    // In a box at 0, 2 the tick runs from 3, 8 to 5, 11 and up to 10, 5.
    c.MoveTo(box.Left + 3, box.Top + box.Height() / 2);
    c.LineTo(box.Left + box.Width() / 2 - 1, box.Bottom - 4);
    c.LineTo(box.Right - 3, box.Top + 3);
    // The width is put back because the next frame is drawn without setting it.
    c.Pen().Width = 1;
  }
}

void TTransparentCheckbox::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
      // The mouse state is also followed while disabled, so the frame has the right colour as soon
      // as the control is enabled again.
      fMouseEntered = Message.Msg == CM_MOUSEENTER;
      if (Enabled()) Invalidate();
      break;
    case CM_ENABLEDCHANGED: Invalidate(); break;
    case CM_TEXTCHANGED:
      if (AutoSize()) AdjustSize();
      break;
    default: break;
  }
  TGraphicControl::WndProc(Message);
}

// ---------------------------------------------------------------- TPlaceHolderControl

TPlaceHolderControl::~TPlaceHolderControl() {
  // Runs while the object is being destroyed, so a handler should use Sender just to recognise and
  // forget it, as the scroll box does with its range control.
  if (OnDestroy) OnDestroy(this);
}

// ---------------------------------------------------------------- unit start

namespace {
std::map<std::string, std::unique_ptr<TBitmap>>& Bitmaps() {
  // The map is created on first use, so it does not depend on the order in which static objects
  // are set up.
  static std::map<std::string, std::unique_ptr<TBitmap>> bitmaps;
  return bitmaps;
}

// The framework's bitmaps are drawn here: arrows and simple symbols on a magenta key colour
// where the bitmap is drawn transparently.
QImage PaintArrow(bool Left, int Size = 16) {
  QImage img(Size, Size, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(64, 64, 64));
  p.setPen(Qt::NoPen);
  QPolygonF tri;
  if (Left) tri << QPointF(Size * 0.7, Size * 0.2) << QPointF(Size * 0.3, Size * 0.5) << QPointF(Size * 0.7, Size * 0.8);
  else tri << QPointF(Size * 0.3, Size * 0.2) << QPointF(Size * 0.7, Size * 0.5) << QPointF(Size * 0.3, Size * 0.8);
  p.drawPolygon(tri);
  return img;
}

QImage PaintSymbol(const QString& Text, QColor Color, int Size = 16) {
  QImage img(Size, Size, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Color);
  QFont f("DejaVu Sans");
  f.setPixelSize(Size * 3 / 4);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, Size, Size), Qt::AlignCenter, Text);
  return img;
}

// The bottom panel's logo: a small window (frame, mullion and transom) in the ink colour on the
// transparent key colour; drawn without smoothing so that no key-coloured fringe shows.
QImage PaintWindowLogo(QColor Color, int Size = 16) {
  QImage img(Size, Size, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  p.fillRect(QRect(2, 2, Size - 4, Size - 4), QColor(170, 200, 235));
  p.setPen(QPen(Color, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawRect(QRect(2, 2, Size - 5, Size - 5));
  p.drawLine(Size / 2, 3, Size / 2, Size - 4);
  p.drawLine(3, Size * 2 / 5, Size - 4, Size * 2 / 5);
  return img;
}

// The panels' minimise glyphs: a chevron down (expand) or up (collapse); marked in red.
QImage PaintChevron(bool Expand, bool Marked, int Size = 16) {
  QImage img(Size, Size, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  p.setPen(QPen(Marked ? QColor(200, 0, 0) : QColor(80, 80, 80), 2));
  // The sign of d turns the chevron over. At size 16 expanding gives 4,6 to 8,10 to 12,6, pointing
  // down; collapsing gives 4,10 to 8,6 to 12,10, pointing up.
  double m = Size / 4.0, mid = Size / 2.0, d = Expand ? m / 2 : -m / 2;
  p.drawPolyline(QPolygonF({QPointF(m, mid - d), QPointF(mid, mid + d), QPointF(Size - m, mid - d)}));
  return img;
}

struct TNamedBitmap {
  // Must be in upper case, because WinObjBitmap converts the name it is asked for before looking
  // it up.
  const char* Name;
  bool Transparent;
};
constexpr TNamedBitmap kWinObjBitmaps[] = {
    {"PFEILLINKS", true},          {"PFEILRECHTS", true},        {"RIVERIDIRAZEDAZIRE", true},
    {"BOTTOMPANEL_HELP", false},   {"BOTTOMPANEL_SETTINGS", false}, {"BOTTOMPANEL_UNDO", false},
    {"BOTTOMPANEL_LAST", false},   {"BOTTOMPANEL_NEXT", false},  {"BOTTOMPANEL_PRINT", false},
    {"BOTTOMPANEL_SMALLLAST", false}, {"BOTTOMPANEL_SMALLNEXT", false}, {"BOTTOMPANEL_IACHANGE", false},
};

// Registers functions that paint the images, not finished images. The colour is captured by value,
// as these functions outlive the local variable. The chevrons are registered here but are not in
// the table above, so WinObjBitmap does not return them.
void RegisterWinObjResources() {
  QColor ink(64, 64, 64);
  RegisterBitmapResource("PFEILLINKS", [] { return PaintArrow(true); });
  RegisterBitmapResource("PFEILRECHTS", [] { return PaintArrow(false); });
  RegisterBitmapResource("RIVERIDIRAZEDAZIRE", [ink] { return PaintWindowLogo(ink); });
  RegisterBitmapResource("BOTTOMPANEL_HELP", [ink] { return PaintSymbol("?", ink, 24); });
  RegisterBitmapResource("BOTTOMPANEL_SETTINGS", [ink] { return PaintSymbol("⚙", ink, 24); });
  RegisterBitmapResource("BOTTOMPANEL_UNDO", [ink] { return PaintSymbol("↶", ink, 24); });
  RegisterBitmapResource("BOTTOMPANEL_LAST", [] { return PaintArrow(true, 24); });
  RegisterBitmapResource("BOTTOMPANEL_NEXT", [] { return PaintArrow(false, 24); });
  RegisterBitmapResource("BOTTOMPANEL_PRINT", [ink] { return PaintSymbol("⎙", ink, 24); });
  RegisterBitmapResource("BOTTOMPANEL_SMALLLAST", [] { return PaintArrow(true, 16); });
  RegisterBitmapResource("BOTTOMPANEL_SMALLNEXT", [] { return PaintArrow(false, 16); });
  RegisterBitmapResource("BOTTOMPANEL_IACHANGE", [ink] { return PaintSymbol("⇄", ink, 24); });
  RegisterBitmapResource("QUORLISTBOX_EXPAND_WIN", [] { return PaintChevron(true, false); });
  RegisterBitmapResource("QUORLISTBOX_EXPAND_WIN_MARKED", [] { return PaintChevron(true, true); });
  RegisterBitmapResource("QUORLISTBOX_COLLAPSE_WIN", [] { return PaintChevron(false, false); });
  RegisterBitmapResource("QUORLISTBOX_COLLAPSE_WIN_MARKED", [] { return PaintChevron(false, true); });
}
}  // namespace

TPoint CheckBoxGlyphSize() { return {13, 13}; }

// The case of the name does not matter, and an unknown name gives null. The store keeps ownership,
// so callers must not delete the bitmap.
TBitmap* WinObjBitmap(const std::string& Name) {
  auto it = Bitmaps().find(FromQ(ToQ(Name).toUpper()));
  return it == Bitmaps().end() ? nullptr : it->second.get();
}

void InitializeWinObj() {
  // The painters must be registered before the loop asks for them by name.
  RegisterWinObjResources();
  for (const TNamedBitmap& b : kWinObjBitmaps) {
    std::unique_ptr<TBitmap> bmp = LoadBitmapResource(b.Name);
    bmp->SetTransparent(b.Transparent);
    // A repeated call replaces the bitmaps and frees the earlier ones, so pointers obtained before
    // it are no longer valid.
    Bitmaps()[b.Name] = std::move(bmp);
  }
}

void FinalizeWinObj() { Bitmaps().clear(); }

}  // namespace quor
