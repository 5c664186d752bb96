/*
 * Resolves colours and fonts to their Qt forms, draws shapes, text and images through a QPainter,
 * and keeps bitmaps as QImages. Drawing methods fetch their painter from Active, which picks the
 * borrowed one or asks RequirePainter, then brings clip and world transform up to date. Clip and
 * transform setters only store state and raise dirty flags, so nothing reaches Qt until the next
 * Active call. A bitmap's canvas opens its painter on first use, and Flush must end it before the
 * image is read, replaced or resized.
 */
#include "platform/ui/Graphics.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/ui/Environment.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {
// Light system palette used to resolve system colours (0x00BBGGRR).
constexpr TColor kSystemColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};
}  // namespace

// Negative values are system colours whose low byte indexes the palette: index 13 yields 0xD77800,
// that is red 0, green 0x78, blue 0xD7. An index past the table yields black.
TColor ColorToRGB(TColor Color) {
  if (Color < 0) {
    size_t index = static_cast<size_t>(Color & 0xFF);
    return index < std::size(kSystemColors) ? kSystemColors[index] : 0;
  }
  if (Color == clNone || Color == clDefault) return 0;
  // Drops whatever sits above the three colour bytes, so callers can split the result directly.
  return Color & 0xFFFFFF;
}

QColor ToQColor(TColor Color) {
  TColor c = ColorToRGB(Color);
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The alpha of the QColor is lost here, since a TColor built this way has only the three channels.
TColor FromQColor(const QColor& Color) { return RGB(Color.red(), Color.green(), Color.blue()); }

// Names not listed come back unchanged and are left to Qt's own font matching.
std::string MapFontFamily(const std::string& Name) {
  if (Name.empty() || SameText(Name, "MS Sans Serif") || SameText(Name, "Tahoma") ||
      SameText(Name, "Segoe UI") || SameText(Name, "Segoe UI Light") ||
      SameText(Name, "Segoe UI Semilight") || SameText(Name, "Microsoft Sans Serif"))
    return "DejaVu Sans";
  if (SameText(Name, "Arial")) return "Liberation Sans";
  return Name;
}

// ---- TFont

TFont::TFont() = default;

// Called after the field is stored, so the handler already sees the new value. The setters return
// early on an equal value, which keeps a handler that sets the same value again from recursing.
void TFont::Changed() {
  if (OnChange) OnChange(this);
}
void TFont::SetName(const std::string& Value) {
  if (Value == fName) return;
  fName = Value;
  Changed();
}
void TFont::SetSize(int Value) {
  if (Value == fSize) return;
  fSize = Value;
  Changed();
}
// Points become pixels at 72 points per inch, negated: size 8 at 96 pixels per inch is 10.67,
// rounded to -11.
int TFont::Height() const {
  return -static_cast<int>(std::lround(fSize * ScreenProvider().PixelsPerInch() / 72.0));
}
// Only whole points are stored, so the height may not read back exactly. At 96 pixels per inch,
// -14 is 10.5 points, stored as 11, and Height then answers -15.
void TFont::SetHeight(int Value) {
  int ppi = ScreenProvider().PixelsPerInch();
  SetSize(static_cast<int>(std::lround(-Value * 72.0 / ppi)));
}
void TFont::SetColor(TColor Value) {
  if (Value == fColor) return;
  fColor = Value;
  Changed();
}
void TFont::SetStyle(TFontStyles Value) {
  if (Value == fStyle) return;
  fStyle = Value;
  Changed();
}
// Copies all the fields before notifying once, so the handler never sees a half-copied font. The
// target keeps its own OnChange.
void TFont::Assign(const TFont& Source) {
  if (SameAs(Source)) return;
  fName = Source.fName;
  fSize = Source.fSize;
  fColor = Source.fColor;
  fStyle = Source.fStyle;
  fOrientation = Source.fOrientation;
  Changed();
}
bool TFont::SameAs(const TFont& o) const {
  return fName == o.fName && fSize == o.fSize && fColor == o.fColor && fStyle == o.fStyle &&
         fOrientation == o.fOrientation;
}
QFont TFont::ToQFont() const {
  QFont f(ToQ(MapFontFamily(fName)));
  // Pixel size from points at the screen's density, so that measurement follows the injected DPI.
  f.setPixelSize(std::max(1, -Height()));
  f.setBold(fStyle & fsBold);
  f.setItalic(fStyle & fsItalic);
  f.setUnderline(fStyle & fsUnderline);
  f.setStrikeOut(fStyle & fsStrikeOut);
  return f;
}

// ---- TCanvas

TCanvas::TCanvas() = default;
// fMeasureImage is declared after fMeasure and so is destroyed first; the painter has to end while
// its image still exists.
TCanvas::~TCanvas() {
  if (fMeasure) fMeasure->end();
}

// Forgets the clip and transform learned from an earlier painter, so that Active reads them
// afresh. A world transform set beforehand stays in force and is marked for applying. The caller
// keeps ownership and must keep the painter alive until EndPaint.
void TCanvas::BeginPaint(QPainter* Painter) {
  fPainter = Painter;
  fBaseClipKnown = false;
  fClipDirty = true;
  fBaseTransformKnown = false;
  fWorldDirty = fWorldActive;
}
void TCanvas::EndPaint() {
  // Undoes the world transform on the borrowed painter; if the base was never recorded, this
  // canvas never changed it.
  if (fPainter && fBaseTransformKnown) fPainter->setWorldTransform(fBaseTransform);
  fPainter = nullptr;
  fClipPainter = nullptr;
  fBaseClipKnown = false;
  fBaseTransformKnown = false;
}

// Expects the painter to be at its base transform, because Qt reads and sets clip regions in the
// current coordinates. The borrowed painter's own clip is recorded on the first call of each
// painting, before the canvas overwrites it.
void TCanvas::ApplyClip(QPainter& p) {
  if (fPainter && !fBaseClipKnown) {
    // A borrowed painter may come clipped (a graphic child); our clip never widens that.
    fBaseClipKnown = true;
    fBaseClipActive = p.hasClipping();
    if (fBaseClipActive) fBaseClip = p.clipRegion();
  }
  bool base = fPainter && fBaseClipActive;
  if (!fClip.Active) {
    if (base)
      p.setClipRegion(fBaseClip);
    else
      p.setClipping(false);
  } else {
    // With a canvas clip of x 0 to 100 and a borrowed clip of x 50 to 200, drawing is limited to x
    // 50 to 100.
    p.setClipRegion(base ? fClip.Region.intersected(fBaseClip) : fClip.Region);
  }
  fClipPainter = &p;
  fClipDirty = false;
}

// With a clip set, the answer is the bounding box of the region, which may cover more than the
// region itself. The clip a borrowed painter came with is not counted.
TRect TCanvas::ClipRect() {
  if (fClip.Active) {
    QRect b = fClip.Region.boundingRect();
    // Adds width and height because QRect::right() and bottom() name the last pixel inside, while
    // a TRect ends one past it.
    return Rect(b.left(), b.top(), b.left() + b.width(), b.top() + b.height());
  }
  QPaintDevice* d = Active()->device();
  return d ? Rect(0, 0, d->width(), d->height()) : TRect{};
}

// An empty rectangle gives an active clip with an empty region, which hides everything; it does
// not mean "no clip".
void TCanvas::SetClipRect(const TRect& R) {
  fClip.Active = true;
  fClip.Region = QRegion(R.IsEmpty() ? QRect() : QRect(R.Left, R.Top, R.Width(), R.Height()));
  fClipDirty = true;
}

// The clip becomes the union of the rectangles. If the list is empty or holds only empty
// rectangles, the clip is active and hides everything.
void TCanvas::SetClipRegion(const std::vector<TRect>& Rects) {
  QRegion r;
  for (const TRect& x : Rects)
    if (!x.IsEmpty()) r += QRect(x.Left, x.Top, x.Width(), x.Height());
  fClip.Active = true;
  fClip.Region = r;
  fClipDirty = true;
}

// No clip stands for the whole device, so the first intersection simply takes R as the clip.
void TCanvas::IntersectClipRect(const TRect& R) {
  QRegion r(R.IsEmpty() ? QRect() : QRect(R.Left, R.Top, R.Width(), R.Height()));
  if (fClip.Active)
    fClip.Region = fClip.Region.intersected(r);
  else
    fClip.Region = r;
  fClip.Active = true;
  fClipDirty = true;
}

void TCanvas::RemoveClip() {
  fClip = TClipState{};
  fClipDirty = true;
}

// Takes a state from SaveClip, including the inactive one, so saving and restoring pairs can be
// nested.
void TCanvas::RestoreClip(const TClipState& State) {
  fClip = State;
  fClipDirty = true;
}

void TCanvas::FillRectAlpha(const TRect& R, TColor Color, int Alpha) {
  if (R.IsEmpty()) return;
  QColor c = ToQColor(Color);
  c.setAlpha(std::clamp(Alpha, 0, 255));
  QPainter& p = *Active();
  QPainter::CompositionMode old = p.compositionMode();
  // A borrowed painter may be in another composition mode, under which alpha would not blend, so
  // the mode is forced and put back afterwards.
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), c);
  p.setCompositionMode(old);
}

// Created on first need and kept for the life of the canvas, so measuring works outside painting.
// Subclasses override this to supply a real target.
QPainter* TCanvas::RequirePainter() {
  // Without a device the canvas measures on a small image.
  if (!fMeasure) {
    fMeasureImage = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    fMeasure = std::make_unique<QPainter>(&fMeasureImage);
  }
  return fMeasure.get();
}

// The one place where pending clip and transform changes reach the painter. Call it again after
// changing either; a pointer fetched earlier does not carry the change.
QPainter* TCanvas::Active() {
  QPainter* p = fPainter ? fPainter : RequirePainter();
  // Comparing painters catches a switch between the borrowed and the measuring painter even when
  // the clip itself did not change.
  if (p && (fClipDirty || p != fClipPainter)) {
    // The clip is set in device terms: without the world transform.
    if (fBaseTransformKnown) p->setWorldTransform(fBaseTransform);
    ApplyClip(*p);
    // The painter may just have been put back to its base transform, so an active world transform
    // has to be applied again below.
    fWorldDirty = fWorldActive;
  }
  if (p && fWorldDirty) {
    // The base must be read before the first world transform is set, or the world transform would
    // be counted twice from then on.
    if (!fBaseTransformKnown) {
      fBaseTransformKnown = true;
      fBaseTransform = p->worldTransform();
    }
    // Qt applies the left factor first: with a world scale of 2 and a base shift of 10, x = 5
    // becomes 10, then 20.
    p->setWorldTransform(fWorldActive ? fWorld * fBaseTransform : fBaseTransform);
    fWorldDirty = false;
  }
  return p;
}

// An identity matrix counts as inactive but still raises the dirty flag, so that Active puts the
// base transform back.
void TCanvas::SetWorldTransform(const QTransform& T) {
  fWorld = T;
  fWorldActive = !T.isIdentity();
  fWorldDirty = true;
}

void TCanvas::ResetWorldTransform() {
  fWorld.reset();
  // Keeps a flag that is already raised: after setting a real transform and then the identity,
  // fWorldActive is false, yet the painter may still hold the old matrix.
  fWorldDirty = fWorldDirty || fWorldActive;
  fWorldActive = false;
}

// The points are taken in the same coordinates as the other clips, unaffected by the world
// transform.
void TCanvas::SetClipPolygon(const TPoint* Points, int Count, bool Winding) {
  QPolygon poly;
  for (int i = 0; i < Count; ++i) poly << QPoint(Points[i].X, Points[i].Y);
  fClip.Active = true;
  fClip.Region = QRegion(poly, Winding ? Qt::WindingFill : Qt::OddEvenFill);
  fClipDirty = true;
}

void TCanvas::InvertRect(const TRect& R) {
  if (R.IsEmpty()) return;
  QPainter& p = *Active();
  const QPainter::CompositionMode old = p.compositionMode();
  // This mode flips the destination bits and ignores the source colour, so the black below has no
  // effect, and inverting twice restores the pixels.
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  p.fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), Qt::black);
  p.setCompositionMode(old);
}

int TCanvas::SetStretchMode(int Mode) {
  const int old = fStretchMode;
  fStretchMode = Mode;
  return old;
}

void TCanvas::StretchDrawImage(const TRect& R, const QImage& Image, const QRectF& Source) {
  if (Image.isNull() || R.IsEmpty()) return;
  QPainter& p = *Active();
  const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
  // Smoothing is on only for HALFTONE. The painter's earlier hint is restored because a borrowed
  // painter is shared with its owner.
  p.setRenderHint(QPainter::SmoothPixmapTransform, fStretchMode == HALFTONE);
  p.drawImage(QRectF(R.Left, R.Top, R.Width(), R.Height()), Image, Source.isNull() ? QRectF(Image.rect()) : Source);
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

void TCanvas::FillRectTiled(const TRect& R, const QImage& Tile, const QSizeF& TileSize) {
  if (Tile.isNull() || R.IsEmpty()) return;
  QPainter& p = *Active();
  const QPoint old = p.brushOrigin();
  const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::SmoothPixmapTransform, fStretchMode == HALFTONE);
  // Tiles are counted from this origin and not from R, so neighbouring fills with the same origin
  // join without a seam.
  p.setBrushOrigin(fBrushOrigin.X, fBrushOrigin.Y);
  QBrush brush(Tile);
  if (!TileSize.isEmpty())
    brush.setTransform(QTransform::fromScale(TileSize.width() / Tile.width(), TileSize.height() / Tile.height()));
  p.fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), brush);
  p.setBrushOrigin(old);
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// Works in two steps: it finds the em size that gives the wanted cell height, then stretches the
// result to the wanted average width. The sign of Height and AvgWidth is ignored.
QFont TCanvas::GlyphQFont(const TGlyphFont& Font) {
  std::string face = Font.Face;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // non-ASCII bytes can be.
  for (char& ch : face) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  QFont f(face == "COURIER NEW" || face == "COURIER" ? QStringLiteral("Liberation Mono")
                                                      : QStringLiteral("Liberation Sans"));
  f.setStyleStrategy(QFont::NoAntialias);
  f.setWeight(Font.Weight >= 600 ? QFont::Bold : QFont::Normal);
  f.setItalic(Font.Italic);
  f.setUnderline(Font.Underline);
  // The cell height is ascent plus descent; Qt sizes the em.
  f.setPixelSize(100);
  const QFontMetricsF ref(f);
  const double cell = ref.ascent() + ref.descent();
  const int h = std::abs(Font.Height);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(h * 100.0 / (cell > 0 ? cell : 100.0)))));
  if (Font.AvgWidth != 0) {
    // Has to be measured at the final pixel size. A natural width of 10 with a wanted 5 gives a
    // stretch of 50 percent; 1 to 4000 is the range Qt accepts.
    const QFontMetricsF m(f);
    const double natural = m.averageCharWidth();
    if (natural > 0)
      f.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * std::abs(Font.AvgWidth) / natural)), 1, 4000));
  }
  return f;
}

void TCanvas::GlyphOut(int X, int Y, const std::u32string& Text, const TGlyphFont& Font, TColor Color) {
  if (Text.empty() || Font.Height == 0) return;
  QPainter& p = *Active();
  // Save and restore keep the font, pen and rotation from leaking into later calls and bring back
  // the transform set by Active.
  p.save();
  p.setFont(GlyphQFont(Font));
  p.setPen(ToQColor(Color));
  // Moving the origin before turning makes the text rotate about its baseline origin. Qt turns
  // clockwise for positive angles, hence the minus sign: an Escapement of 900 becomes -90 degrees.
  p.translate(X, Y);
  if (Font.Escapement != 0) p.rotate(-Font.Escapement / 10.0);
  p.drawText(QPointF(0, 0), QString::fromUcs4(Text.data(), static_cast<qsizetype>(Text.size())));
  p.restore();
}

// Reads device pixels directly, so R is not passed through the world transform. The device type is
// checked first because the cast is valid only for a QImage.
QImage TCanvas::CopyPixels(const TRect& R) {
  QPaintDevice* d = Active()->device();
  if (!d || d->devType() != QInternal::Image || R.IsEmpty()) return {};
  return static_cast<QImage*>(d)->copy(QRect(R.Left, R.Top, R.Width(), R.Height()));
}

void TCanvas::PutPixels(int X, int Y, const QImage& Image) {
  if (Image.isNull()) return;
  QPainter& p = *Active();
  const QPainter::CompositionMode old = p.compositionMode();
  // Source mode overwrites the alpha as well, which restores a copied area instead of blending
  // onto it. Clip and world transform still apply.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(X, Y, Image);
  p.setCompositionMode(old);
}

int TCanvas::PixelsPerInch() {
  QPaintDevice* d = Active()->device();
  return d ? d->logicalDpiY() : 96;
}

// Reads the image directly in device coordinates, without regard to clip or world transform.
TColor TCanvas::PixelAt(int X, int Y) {
  QPaintDevice* d = Active()->device();
  if (d && d->devType() == QInternal::Image) {
    auto* img = static_cast<QImage*>(d);
    if (img->valid(X, Y)) return FromQColor(img->pixelColor(X, Y));
  }
  return clWhite;
}

void TCanvas::ApplyPen(QPainter& p) {
  if (fPen.Style == psClear || fPen.Color == clNone) {
    p.setPen(Qt::NoPen);
    return;
  }
  QPen pen(ToQColor(fPen.Color));
  // In Qt a width of 0 means a cosmetic pen that stays one pixel wide under any scaling, so the
  // width is at least 1.
  pen.setWidth(std::max(1, fPen.Width));
  pen.setStyle(fPen.Style == psDash ? Qt::DashLine : fPen.Style == psDot ? Qt::DotLine : Qt::SolidLine);
  p.setPen(pen);
}

// No colour is tested here because ColorToRGB can only answer a real colour and cannot express "no
// fill".
void TCanvas::ApplyBrush(QPainter& p) {
  if (fBrush.Style == bsClear || fBrush.Color == clNone)
    p.setBrush(Qt::NoBrush);
  else
    p.setBrush(ToQColor(fBrush.Color));
}

// The pen position moves to the end point even when the pen is clear and nothing is drawn.
void TCanvas::LineTo(int X, int Y) {
  QPainter& p = *Active();
  ApplyPen(p);
  p.drawLine(fPenPos.X, fPenPos.Y, X, Y);
  fPenPos = {X, Y};
}

void TCanvas::FillRect(const TRect& R) {
  if (fBrush.Style == bsClear || R.IsEmpty()) return;
  Active()->fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), ToQColor(fBrush.Color));
}

// The outline takes the brush colour, not the pen's.
void TCanvas::FrameRect(const TRect& R) {
  if (R.IsEmpty()) return;
  QPainter& p = *Active();
  p.setPen(QPen(ToQColor(fBrush.Color), 1));
  p.setBrush(Qt::NoBrush);
  // Qt's one-pixel outline covers one pixel more than the given size, so a width of 10 is passed
  // as 9 to stay inside R. The other outlined shapes subtract 1 for the same reason.
  p.drawRect(QRect(R.Left, R.Top, R.Width() - 1, R.Height() - 1));
}

void TCanvas::Rectangle(const TRect& R) {
  QPainter& p = *Active();
  ApplyPen(p);
  ApplyBrush(p);
  p.drawRect(QRect(R.Left, R.Top, R.Width() - 1, R.Height() - 1));
}

void TCanvas::RoundRect(const TRect& R, int CornerW, int CornerH) {
  QPainter& p = *Active();
  ApplyPen(p);
  ApplyBrush(p);
  p.drawRoundedRect(QRect(R.Left, R.Top, R.Width() - 1, R.Height() - 1), CornerW / 2.0,
                    CornerH / 2.0);
}

void TCanvas::Ellipse(const TRect& R) {
  QPainter& p = *Active();
  ApplyPen(p);
  ApplyBrush(p);
  p.drawEllipse(QRect(R.Left, R.Top, R.Width() - 1, R.Height() - 1));
}

void TCanvas::Polygon(const TPoint* Points, int Count) {
  QPainter& p = *Active();
  ApplyPen(p);
  ApplyBrush(p);
  std::vector<QPoint> pts;
  for (int i = 0; i < Count; ++i) pts.emplace_back(Points[i].X, Points[i].Y);
  p.drawPolygon(pts.data(), Count);
}

void TCanvas::Polyline(const TPoint* Points, int Count) {
  // Also protects the read of the last point at the end.
  if (Count <= 0) return;
  QPainter& p = *Active();
  ApplyPen(p);
  std::vector<QPoint> pts;
  pts.reserve(static_cast<std::size_t>(Count));
  for (int i = 0; i < Count; ++i) pts.emplace_back(Points[i].X, Points[i].Y);
  // A polyline needs two points to show anything, so a single one is drawn as a dot.
  if (Count == 1)
    p.drawPoint(pts[0]);
  else
    p.drawPolyline(pts.data(), Count);
  fPenPos = Points[Count - 1];
}

// Y is the top of the text, and the baseline lies one ascent below. Unless the brush is clear, the
// text cell is filled first. The pen position ends just right of the text.
void TCanvas::TextOut(int X, int Y, const std::string& Text) {
  QPainter& p = *Active();
  p.setFont(fFont.ToQFont());
  QFontMetrics fm(p.font());
  QString s = ToQ(Text);
  if (fBrush.Style != bsClear)
    p.fillRect(QRect(X, Y, fm.horizontalAdvance(s), fm.height()), ToQColor(fBrush.Color));
  p.setPen(ToQColor(fFont.Color()));
  p.drawText(X, Y + fm.ascent(), s);
  fPenPos = {X + fm.horizontalAdvance(s), Y};
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const std::string& Text) {
  QPainter& p = *Active();
  p.save();
  p.setClipRect(QRect(R.Left, R.Top, R.Width(), R.Height()));
  // TextOut calls Active again, but no change is pending by then, so the rectangle set above stays
  // in force until the restore.
  TextOut(X, Y, Text);
  p.restore();
}

// Prepares the string first, then measures it, and draws only without DT_CALCRECT. When drawing,
// the result is the height of the laid-out text, which can exceed that of R.
int TCanvas::DrawText(const std::string& Text, TRect& R, uint32_t Flags) {
  QPainter& p = *Active();
  QFont font = fFont.ToQFont();
  p.setFont(font);
  QFontMetrics fm(font);
  QString s = ToQ(Text);
  if (!(Flags & DT_NOPREFIX)) {
    // "&&" is a literal ampersand, a single "&" marks the accelerator and is not drawn.
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
      // "A&&B &C" becomes "A&B C"; an ampersand at the very end is dropped.
      if (s[i] == '&' && i + 1 < s.size()) {
        ++i;
        out += s[i];
      } else if (s[i] != '&') {
        out += s[i];
      }
    }
    s = out;
  }
  int qflags = 0;
  if (Flags & DT_CENTER) qflags |= Qt::AlignHCenter;
  else if (Flags & DT_RIGHT) qflags |= Qt::AlignRight;
  else qflags |= Qt::AlignLeft;
  // Vertical alignment counts only for single-line text; other text starts at the top.
  if (Flags & DT_SINGLELINE) {
    if (Flags & DT_VCENTER) qflags |= Qt::AlignVCenter;
    else if (Flags & DT_BOTTOM) qflags |= Qt::AlignBottom;
    else qflags |= Qt::AlignTop;
    s.replace('\r', ' ').replace('\n', ' ');
  } else {
    qflags |= Qt::AlignTop;
    if (Flags & DT_WORDBREAK) qflags |= Qt::TextWordWrap;
  }
  if (Flags & DT_EXPANDTABS) qflags |= Qt::TextExpandTabs;
  s.replace("\r\n", "\n").replace('\r', '\n');
  if ((Flags & DT_END_ELLIPSIS) && (Flags & DT_SINGLELINE))
    s = fm.elidedText(s, Qt::ElideRight, std::max(0, R.Width()));
  // Without word wrap the width is made practically unlimited, so lines break only at newlines.
  int width = (Flags & DT_WORDBREAK) ? std::max(1, R.Width()) : 1 << 20;
  QRect bound = fm.boundingRect(QRect(R.Left, R.Top, width, 1 << 20), qflags, s);
  if (Flags & DT_CALCRECT) {
    R.Right = R.Left + bound.width();
    // Empty text still reports the height of one line.
    R.Bottom = R.Top + (s.isEmpty() ? fm.height() : bound.height());
    return R.Height();
  }
  p.setPen(ToQColor(fFont.Color()));
  p.drawText(QRect(R.Left, R.Top, R.Width(), R.Height()), qflags, s);
  return bound.height();
}

// Uses font metrics alone, so it needs no painter and leaves clip and transform untouched.
TPoint TCanvas::TextExtent(const std::string& Text) {
  QFontMetrics fm(fFont.ToQFont());
  return {fm.horizontalAdvance(ToQ(Text)), fm.height()};
}

void TCanvas::DrawImage(int X, int Y, const QImage& Image) { Active()->drawImage(X, Y, Image); }

void TCanvas::Draw(int X, int Y, const TGraphic& Graphic) {
  if (Graphic.Empty()) return;
  QImage img = Graphic.ToImage();
  if (Graphic.Transparent()) {
    // The bottom-left pixel is the transparent colour.
    QImage a = img.convertToFormat(QImage::Format_ARGB32);
    // Read before the loop, which clears this very pixel. The comparison ignores alpha, and the
    // work is done on a converted copy, leaving the graphic unchanged.
    QRgb key = a.pixel(0, a.height() - 1);
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if ((a.pixel(x, y) & 0xFFFFFF) == (key & 0xFFFFFF)) a.setPixel(x, y, 0);
    img = a;
  }
  // Active must come after ToImage: when a bitmap is drawn onto its own canvas, ToImage ends that
  // canvas's painter, and a pointer fetched earlier would dangle.
  Active()->drawImage(X, Y, img);
}

void TCanvas::StretchDraw(const TRect& R, const TGraphic& Graphic) {
  if (Graphic.Empty()) return;
  Active()->drawImage(QRect(R.Left, R.Top, R.Width(), R.Height()), Graphic.ToImage());
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
  QPainter& p = *Active();
  p.setPen(ToQColor(Color));
  p.drawPoint(X, Y);
}

// ---- TBitmap

TBitmapCanvas::~TBitmapCanvas() { Flush(); }

// Safe to repeat: without an open painter it does nothing, and the next drawing call opens a new
// one.
void TBitmapCanvas::Flush() {
  if (fOwned) {
    fOwned->end();
    fOwned.reset();
  }
}

QPainter* TBitmapCanvas::RequirePainter() {
  if (Painting()) return Painter();
  if (!fOwned) {
    // Qt cannot paint on a null image, so an empty bitmap falls back to the measuring painter.
    if (fOwner.fImage.isNull()) return TCanvas::RequirePainter();
    fOwned = std::make_unique<QPainter>(&fOwner.fImage);
    // A new painter can land at the address of the old one, so Active's pointer comparison alone
    // might miss the change and leave the clip unset.
    PainterReplaced();
  }
  return fOwned.get();
}

TBitmap::TBitmap() = default;
TBitmap::TBitmap(int W, int H) { SetSize(W, H); }
TBitmap::~TBitmap() { fCanvas.Flush(); }

// Keeps the old picture at the top left, cuts off what no longer fits and fills new area with
// white. A width or height of zero or less empties the bitmap.
void TBitmap::SetSize(int W, int H) {
  fCanvas.Flush();
  if (W <= 0 || H <= 0) {
    fImage = QImage();
    return;
  }
  if (W == Width() && H == Height()) return;
  QImage img(W, H, QImage::Format_RGB32);
  img.fill(Qt::white);
  if (!fImage.isNull()) {
    QPainter p(&img);
    p.drawImage(0, 0, fImage);
  }
  fImage = img;
}

// Ends the open painter before handing out the image. Drawing on the canvas afterwards opens a
// painter on this same image, so fetch it again after drawing.
QImage& TBitmap::Image() {
  fCanvas.Flush();
  return fImage;
}

QImage TBitmap::ToImage() const {
  // The cast lets a const read finish pending painting. The returned QImage shares its data until
  // one side changes, so later drawing does not alter it.
  const_cast<TBitmapCanvas&>(fCanvas).Flush();
  return fImage;
}

void TBitmap::Assign(const QImage& Image) {
  fCanvas.Flush();
  // Keeps an alpha channel if there is one, and otherwise settles on a 32-bit format without it.
  fImage = Image.convertToFormat(Image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                         : QImage::Format_RGB32);
}

void TBitmap::Assign(const TBitmap& Source) {
  Assign(Source.ToImage());
  SetTransparent(Source.Transparent());
}

// Coordinates outside the bitmap answer clNone. Each call ends the canvas's open painter, so
// mixing it with drawing in a loop reopens the painter every time.
TColor TBitmap::Pixel(int X, int Y) const {
  QImage img = ToImage();
  if (X < 0 || Y < 0 || X >= img.width() || Y >= img.height()) return clNone;
  return FromQColor(QColor(img.pixel(X, Y)));
}

// The same bottom-left pixel that TCanvas::Draw uses as its key. On an empty bitmap Y becomes -1,
// so the answer is clNone.
TColor TBitmap::TransparentColor() const { return Pixel(0, Height() - 1); }

}  // namespace quor
