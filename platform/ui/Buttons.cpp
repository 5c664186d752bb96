/*
 * Implements two glyph buttons: one wraps a QPushButton and gives it the glyph as an icon, the
 * other draws itself entirely on its canvas. Both cut their picture from the strip through
 * GlyphPicture. Setters store the value and then refresh, through UpdateWidget for the first and
 * Invalidate for the second.
 */
#include "platform/ui/Buttons.h"

#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "platform/ui/QtBridge.h"
#include "platform/ui/StringUtils.h"

namespace quor {

// Cuts one picture out of the strip: 32 pixels in 2 pictures give index 1 the columns 16 to 31.
// The index wraps, so asking for the disabled picture of a one-picture strip yields picture 0. An
// empty glyph, or one narrower than its picture count, gives a null image, which callers test for.
QImage GlyphPicture(const TBitmap& Glyph, int NumGlyphs, int Index) {
  if (Glyph.Empty()) return {};
  int n = NumGlyphs < 1 ? 1 : NumGlyphs;
  int w = Glyph.Width() / n;
  if (w <= 0) return {};
  QImage img = Glyph.ToImage().copy(w * (Index % n), 0, w, Glyph.Height());
  // A picture with its own alpha channel keeps it; the colour key serves opaque pictures only.
  if (img.hasAlphaChannel()) return img;
  img = img.convertToFormat(QImage::Format_ARGB32);
  // The key comes from the whole strip, not the cut picture, so all pictures share one transparent
  // colour. Alpha is masked out of the comparison, and the pixel value 0 is fully transparent.
  QRgb key = Glyph.ToImage().pixel(0, Glyph.Height() - 1) & 0x00FFFFFF;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0x00FFFFFF) == key) img.setPixel(x, y, 0);
  return img;
}

// ---------------------------------------------------------------- TBitBtn

class QuorBitBtnWidget : public TBridged<QPushButton> {
 public:
  using TBridged<QPushButton>::TBridged;

 protected:
  void paintEvent(QPaintEvent* e) override {
    // Qt draws the button first, so AfterPaint draws on top of it. The canvas borrows the local
    // painter only between BeginPaint and EndPaint.
    QPushButton::paintEvent(e);
    auto* b = dynamic_cast<TBitBtn*>(Control);
    if (!b) return;
    THold hold(b, TRoad::Paint);
    QPainter p(this);
    b->Canvas().BeginPaint(&p);
    b->Canvas().Font().Assign(b->Font());
    SafeCall(b, [b] { b->AfterPaint(b->Canvas()); });
    b->Canvas().EndPaint();
  }
};

TBitBtn::TBitBtn(TComponent* AOwner) : TCustomButton(AOwner), fGlyph(std::make_unique<TBitmap>()) {}
TBitBtn::~TBitBtn() = default;

void TBitBtn::SetGlyph(const TBitmap& Value) {
  fGlyph->Assign(Value);
  UpdateWidget();
}

void TBitBtn::SetNumGlyphs(int Value) {
  // At least 1, which keeps the division in GlyphWidth valid.
  fNumGlyphs = Value < 1 ? 1 : Value;
  UpdateWidget();
}

void TBitBtn::SetLayout(TButtonLayout Value) {
  fLayout = Value;
  UpdateWidget();
}

int TBitBtn::GlyphWidth() const { return fGlyph->Empty() ? 0 : fGlyph->Width() / fNumGlyphs; }

QWidget* TBitBtn::CreateWidget(QWidget* ParentWidget) {
  auto* b = new QuorBitBtnWidget(ParentWidget);
  // The control is looked up when the click arrives, so a widget without one ignores it. With the
  // widget as context, the connection ends when the widget does.
  QObject::connect(b, &QPushButton::clicked, b, [b] {
    if (auto* c = dynamic_cast<TCustomButton*>(b->Control)) {
      THold hold(c, TRoad::Signal);
      SafeCall(c, [c] { c->Click(); });
    }
  });
  return b;
}

void TBitBtn::UpdateWidget() {
  TCustomButton::UpdateWidget();
  auto* b = dynamic_cast<QPushButton*>(Widget());
  if (!b) return;
  QImage img = GlyphPicture(*fGlyph, fNumGlyphs);
  // A null picture must clear the icon, or the previous glyph would stay on the button.
  if (img.isNull()) {
    b->setIcon(QIcon());
    return;
  }
  b->setIcon(QIcon(QPixmap::fromImage(img)));
  // Without this Qt would shrink larger glyphs to the style's default icon size.
  b->setIconSize(img.size());
  // The glyph goes right of the text by mirroring the button's own layout.
  b->setLayoutDirection(fLayout == blGlyphRight ? Qt::RightToLeft : Qt::LeftToRight);
}

// ---------------------------------------------------------------- TSpeedButton

TSpeedButton::TSpeedButton(TComponent* AOwner)
    : TGraphicControl(AOwner), fGlyph(std::make_unique<TBitmap>()) {
  SetBounds(0, 0, 23, 22);
}
TSpeedButton::~TSpeedButton() = default;

void TSpeedButton::SetFlat(bool Value) {
  fFlat = Value;
  Invalidate();
}
void TSpeedButton::SetDown(bool Value) {
  fDown = Value;
  Invalidate();
}
void TSpeedButton::SetTransparent(bool Value) {
  fTransparent = Value;
  Invalidate();
}
void TSpeedButton::SetGlyph(const TBitmap& Value) {
  fGlyph->Assign(Value);
  Invalidate();
}
void TSpeedButton::SetNumGlyphs(int Value) {
  fNumGlyphs = Value < 1 ? 1 : Value;
  Invalidate();
}
void TSpeedButton::SetMargin(int Value) {
  fMargin = Value;
  Invalidate();
}

void TSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft && Enabled()) {
    fPressed = true;
    Invalidate();
  }
  TGraphicControl::MouseDown(Button, Shift, X, Y);
}

void TSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // Tests fPressed rather than Enabled, so a button disabled while held down still comes up.
  if (Button == mbLeft && fPressed) {
    fPressed = false;
    Invalidate();
  }
  TGraphicControl::MouseUp(Button, Shift, X, Y);
}

void TSpeedButton::Paint() {
  TCanvas& c = Canvas();
  TRect r = Rect(0, 0, Width(), Height());
  // The background is left to whatever lies beneath only when the button is both flat and
  // transparent.
  if (!fTransparent || !fFlat) {
    c.Brush().Color = Color();
    c.Brush().Style = bsSolid;
    c.FillRect(r);
  }
  bool sunken = fDown || fPressed;
  // A flat button gets its edge only while sunken or under the mouse. The first colour runs up the
  // left side and along the top, the second down the right side and back along the bottom;
  // swapping them makes the button look sunken.
  if (!fFlat || sunken || MouseInControl()) {
    c.Pen().Color = sunken ? clBtnShadow : clBtnHighlight;
    c.MoveTo(0, Height() - 1);
    c.LineTo(0, 0);
    c.LineTo(Width() - 1, 0);
    c.Pen().Color = sunken ? clBtnHighlight : clBtnShadow;
    c.LineTo(Width() - 1, Height() - 1);
    c.LineTo(0, Height() - 1);
  }
  QImage img = GlyphPicture(*fGlyph, fNumGlyphs, Enabled() ? 0 : 1);
  int textW = Caption().empty() ? 0 : c.TextWidth(Caption());
  int gap = (!img.isNull() && textW > 0) ? 4 : 0;
  int total = (img.isNull() ? 0 : img.width()) + gap + textW;
  // A negative margin centres picture, gap and text together: width 100 with a 16-pixel picture
  // and 40 pixels of text gives a total of 60 and x = 20.
  int x = fMargin >= 0 ? fMargin : (Width() - total) / 2;
  if (sunken) ++x;
  if (!img.isNull()) {
    c.DrawImage(x, (Height() - img.height()) / 2 + (sunken ? 1 : 0), img);
    x += img.width() + gap;
  }
  if (textW > 0) {
    // A clear brush keeps the text from painting a box over the button face.
    c.Brush().Style = bsClear;
    c.Font().SetColor(Enabled() ? Font().Color() : clGrayText);
    c.TextOut(x, (Height() - c.TextHeight(Caption())) / 2, Caption());
  }
}

}  // namespace quor
