// The painter of the drawing image: painting order, pens and colours, line patterns, lines,
// circles, arcs, markers, arrows, bars and polygons.
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/winlog.h"
#include "cad/CAD.Routines.h"
#include "cad/CadLabels.h"
#include "cad/CompCad.h"
#include "cadview/barcode.h"
#include "cadview/quorcad.h"
#include "forms/QuorMessageDlg.h"
#include "forms/winbasics.h"

namespace quor {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A positive length is a dash, a negative one a gap, in units whose size DrawPatternLine and
// DrawPatternArc choose. n counts the lengths in use; n = 0 means solid.
struct TDashRow {
  int n;
  std::array<int, 8> len;
};
constexpr std::array<TDashRow, 10> kLineTypeDashes = {{
    {4, {1, -4, 8, -4}},
    {2, {3, -3}},
    {2, {12, -12}},
    {0, {}},
    {6, {1, -4, 1, -4, 12, -4}},
    {2, {16, -4}},
    {2, {1, -4}},
    {6, {1, -4, 1, -4, 1, -8}},
    {2, {1, -12}},
    {2, {1, -6}},
}};

// Out of range input, NaN included, gives 0 rather than the nearest limit; the negated comparison
// is what catches NaN.
int ClampToInt(double v) {
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return 0;
  return static_cast<int>(std::lround(v));
}

// f is a percentage of colour strength applied to the distance from white: 0 gives white, and at
// 50 a channel of 0 becomes 127.
TColor Lighten(uint32_t c, double f) {
  auto ch = [&](int shift) {
    const double v = (c >> shift) & 0xFF;
    return static_cast<uint32_t>(std::trunc(255 - (255 - v) * 0.01 * f)) & 0xFF;
  };
  return static_cast<TColor>(ch(0) | (ch(8) << 8) | (ch(16) << 16));
}

int CanvasPpi(TCanvas& c) {
  const int p = c.PixelsPerInch();
  return p > 0 ? p : QuorCadDpi();
}

}  // namespace

std::function<void(const std::string&)> QuorImgMessageBox = [](const std::string& text) {
  QuorShowMessage(text, mtWarning);
};

// Returns the device place of the drawing's zero point and the scale in pixels per drawing unit. A
// factor of 1 is life size for millimetres: at 96 dpi 96 / 25.4 = 3.78 pixels.
TQuorIMG::TOrigin TQuorIMG::Origin(const TRect& Rect, bool withZoom) {
  TOrigin o;
  o.ox = Rect.Left + (CenterCad ? CenterOffX : 0);
  o.oy = Rect.Top + (CenterCad ? CenterOffY : 0);
  o.sx = QuorCadDpi() * FaktX / 25.4;
  o.sy = QuorCadDpi() * FaktY / 25.4;
  if (withZoom && zoominfo.valid && FImage) {
    const tKoord mn = FImage->GetMinPoint(), mx = FImage->GetMaxPoint();
    const double zx = zoominfo.xpos - (NoMoveMir ? 0 : mn.X);
    // Moves the origin so that the zoom point lies in the middle of Rect. For a Rect from 0 to
    // 400, an origin of 0, sx = 2 and zx = 150, v is 300 and ox becomes -100; the point then maps
    // to -100 + 300 = 200.
    double v = std::round(o.ox + zx * o.sx);
    o.ox = -std::round(v - (Rect.Left + Rect.Right) / 2.0);
    const double zy = NoMoveMir ? zoominfo.ypos : mx.Y - zoominfo.ypos;
    v = std::round(o.oy + zy * o.sy);
    o.oy = -std::round(v - (Rect.Top + Rect.Bottom) / 2.0);
    if (CenterCad) CenterOffY = zoominfo.CenterOffY;
  }
  return o;
}

QPointF TQuorIMG::Map(const tKoord& p, const TOrigin& o) {
  double wx = p.X, wy = p.Y;
  // Unless NoMoveMir is set, the drawing's smallest x becomes 0 and y is turned over, as device y
  // grows downwards. The result is neither rounded nor limited; callers that need integers do that
  // themselves.
  if (!NoMoveMir && FImage) {
    wx -= FImage->GetMinPoint().X;
    wy = FImage->GetMaxPoint().Y - wy;
  }
  return {o.ox + wx * o.sx, o.oy + wy * o.sy};
}

void TQuorIMG::PaintEntitySafely(const std::function<void()>& paint) {
  // Data of one entity (a damaged picture, a barcode error, a turned metafile, a huge area) never
  // ends the painting: the entity is left out with a log line.
  try {
    paint();
  } catch (const std::bad_alloc&) {
    // This handler must stand before the general one, since bad_alloc is a std::exception too and
    // would be logged as one bad entity.
    throw;  // the painting stops (Draw)
  } catch (const std::exception& e) {
    ++fFailed;
    DebugLog(std::string("TQuorIMG.Draw: entity not painted: ") + e.what(), 0);
  }
}

// Expects an entity already started in vc and takes its primitives until none is left; entities
// that PopEnt would return stay there for the caller. The id -1 means that nothing of this appears
// in KonturMode.
void TQuorIMG::DrawPrimitives(tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& r, bool fillPens, bool dimensionPens,
                              bool allBlack, bool skipPattern7) {
  tCadRealEnt p;
  while (vc->NextPrimitive(p)) {
    if (skipPattern7 && p.pat == 7) continue;
    DrawEnt(p, ex, ACanvas, r, fillPens, dimensionPens, false, allBlack, -1);
  }
}

// Goes over the entity list in passes so that on the screen pictures lie under fills and fills
// under lines and texts; the overlays follow. The fitted or zoomed scale is held in FaktX and
// FaktY during the painting, and each return puts the saved values back.
void TQuorIMG::Draw(TCanvas& ACanvas, const TRect& Rect) {
  // A paint at the end of memory stops there (PaintCut) instead of crawling through system calls.
  tAllocatorWatch atTheEnd;
  EnsureImage();
  fFailed = 0;
  fPaintCut = false;
  const double savedX = FaktX, savedY = FaktY;
  TRect r = quor::Rect(Rect.Left + RandSize, Rect.Top + RandSize, Rect.Right - RandSize, Rect.Bottom - RandSize);
  if (!NoMoveMir) {
    try {
      // Measures the drawing when its extent is not known yet.
      if (toPrinter)
        SetRangeEx(r.Right - r.Left, r.Bottom - r.Top, true);
      else
        SetRangeEx(r.Right - r.Left - 1, r.Bottom - r.Top - 1, true);
    } catch (const std::bad_alloc&) {
      FaktX = savedX;
      FaktY = savedY;
      fPaintCut = true;
      return;
    }
    if (!NoBackground) {
      const TBrush old = ACanvas.Brush();
      ACanvas.Brush() = {BackColor, bsSolid};
      ACanvas.FillRect(Rect);
      ACanvas.Brush() = old;
    }
  }
  if (r.Right - r.Left <= 0 || r.Bottom - r.Top <= 0) {
    FaktX = savedX;
    FaktY = savedY;
    return;
  }
  const tKoord mn = FImage->GetMinPoint(), mx = FImage->GetMaxPoint();
  if (CenterCad) {
    // Half of the space left over becomes the offset: in 400 pixels a drawing 300 wide leaves 399
    // - 300 = 99, so 49. This uses the fitted scale, before a zoom replaces it; when the slack
    // does not fit an int, the earlier offsets stay.
    const double sx = QuorCadDpi() * FaktX / 25.4, sy = QuorCadDpi() * FaktY / 25.4;
    const double slackX = (r.Right - r.Left - 1) - (mx.X - mn.X) * sx;
    const double slackY = (r.Bottom - r.Top - 1) - (mx.Y - mn.Y) * sy;
    if (std::fabs(slackX) < 2147483647.0 && std::fabs(slackY) < 2147483647.0) {
      CenterOffX = static_cast<int>(std::lround(slackX)) / 2;
      CenterOffY = static_cast<int>(std::lround(slackY)) / 2;
    }
  }
  if (zoominfo.valid) {
    FaktX = zoominfo.faktx;
    FaktY = zoominfo.fakty;
  }
  // The request holds for one paint: the flag is cleared at once, and the next Draw drops the
  // collected boxes.
  RefRects.reset();
  if (DoGrepRefRects) RefRects = std::make_unique<std::vector<tRefRect>>();
  DoGrepRefRects = false;
  ACanvas.Pen() = {clBlack, 1, psSolid};
  tCadArray& ca = FImage->ca;
  vc->Verdreh = ca.ViewRotation();

  // Loads entity i and tells whether to paint it; deleted ones and those of the suppressed block
  // are left out. ex gets the colour and pattern of e, because the passes test ex.col.
  auto read = [&](int32_t i, tCadRealEnt& e, tCadExtraEnt& ex) -> bool {
    tAllocatorWatch::Check();
    ca.GetEnt(i, e);
    if (e.typ == CAD_DELETED) return false;
    if (e.typ == CAD_EXTENDED)
      ca.GetEntEx(i, e, ex);
    else
      ex.Clear();
    ex.col = e.col;
    ex.pat = e.pat;
    return !(fDontKeepBlock > 0 && e.block == fDontKeepBlock);
  };
  auto isPicture = [](TBereichTyp t) {
    return t == TBereichTyp::bereich_bmp || t == TBereichTyp::bereich_emf || t == TBereichTyp::bereich_jpg ||
           t == TBereichTyp::bereich_png || t == TBereichTyp::bereich_emfrtf || t == TBereichTyp::bereich_bmpogl;
  };
  const int32_t n = ca.GetSize();
  tCadRealEnt e;
  tCadExtraEnt ex;

  // A failed allocation stops the painting where it is: what was painted stays, the rest of the
  // drawing is left out and PaintCut tells it (the caller tells the user).
  try {
    // Pass 1: pictures, behind everything (on a printer they come in the last pass).
    if (!toPrinter)
      for (int32_t i = 1; i <= n; ++i) {
        if (!read(i, e, ex)) continue;
        if (e.typ == CAD_EXTENDED && ex.typ == EX_AREA && isPicture(ex.area.bertyp))
          PaintEntitySafely([&] { DrawEnt(e, ex, ACanvas, r, true, false, false, false, -1); });
      }

    // Pass 2: fills.
    for (int32_t i = 1; i <= n; ++i) {
      if (!read(i, e, ex)) continue;
      if (e.typ != CAD_EXTENDED || !IsPolygonKind(ex.typ)) continue;
      // Polygons under these conditions wait for pass 3, where they cover what comes before them
      // in the list. The test there is the exact opposite; change both together, or a polygon is
      // painted twice or not at all.
      if (ex.col == 19 || ex.polygon.replacewithcol == 1 || ex.polygon.replacewithcol == 255) continue;
      if (OnlyPinkBemass && !IsEntShown(e, ex)) continue;
      PaintEntitySafely([&] {
        if (DrawPolys && ex.typ == EX_POLYGON) DrawEnt(e, ex, ACanvas, r, true, false, false, false, -1);
        tCadExtraEnt px = ex;
        if (toPrinter) {
          int16_t& ft = px.polygon.filltype;
          // Exchanges fill types in pairs for the printer: 1 with 2, 3 with 4 and 12 with 13, as 3
          // - 1 = 2, 7 - 3 = 4 and 25 - 12 = 13. This is done on the copy px, so the loaded entity
          // keeps its value.
          if (ft == 1 || ft == 2) ft = static_cast<int16_t>(3 - ft);
          else if (ft == 3 || ft == 4) ft = static_cast<int16_t>(7 - ft);
          else if (ft == 12 || ft == 13) ft = static_cast<int16_t>(25 - ft);
        }
        vc->StartEnt(px, 0, 0, 0, !toPrinter, true, !px.polygon.ohnerand);
        DrawPrimitives(px, ACanvas, r, true, false, false, toPrinter);
        // Popped entities are not painted here, but the loop must run to its end so that none is
        // left over for the next polygon.
        tCadExtraEnt popped;
        while (vc->PopEnt(popped)) {
        }
      });
    }

    // Pass 3: everything else.
    for (int32_t i = 1; i <= n; ++i) {
      if (!read(i, e, ex)) continue;
      bool shown = !OnlyPinkBemass || IsEntShown(e, ex) || (ShowVP && e.typ == CAD_MARKER);
      PaintEntitySafely([&] {
        if (e.typ != CAD_EXTENDED) {
          // Passes the list position as id. The other calls pass -1, which DrawEnt leaves
          // unpainted in KonturMode.
          if (shown) DrawEnt(e, ex, ACanvas, r, false, false, false, false, i);
          return;
        }
        switch (ex.typ) {
          case EX_TEXT:
          case EX_BIGTEXT:
          case EX_NAMEDTEXT: {
            if (!shown) return;
            tCadRealEnt te = e;
            tCadExtraEnt tx = ex;
            if (replacefunc) replacefunc(te, tx);
            const bool collect = RefRects != nullptr;
            if (IsArial) {
              DrawEnt(te, tx, ACanvas, r, false, false, collect, false, -1);
            } else {
              vc->Split(tx, 0, 0, 0, &ca);
              rr = {};
              rr.name = tx.text.txtstr.Str();
              // Starts the box inside out so that the first stroke sets its four sides. A text
              // without strokes keeps this inverted box, and it is still recorded.
              rr.x1 = rr.y1 = 2147483647;
              rr.x2 = rr.y2 = -2147483647;
              tCadRealEnt p;
              while (vc->NextPrimitive(p)) DrawEnt(p, tx, ACanvas, r, false, false, collect, false, -1);
              tCadExtraEnt popped;
              while (vc->PopEnt(popped)) {
              }
              if (RefRects) RefRects->push_back(rr);
            }
            if (tx.typ == EX_NAMEDTEXT || tx.typ == EX_BIGTEXT) {
              tCadExtraEnt fx = tx;
              vc->SplitSimple(fx, &ca);
              tCadRealEnt p;
              while (vc->NextPrimitive(p))
                if (p.typ == CAD_LINE) DrawEnt(p, tx, ACanvas, r, false, false, collect, false, -1);
              tCadExtraEnt popped;
              while (vc->PopEnt(popped)) {
              }
            }
            return;
          }
          case EX_DIMLINEAR:
          case EX_DIMRADIUS:
          case EX_DIMANGLE:
          case EX_DIMDIAMETER: {
            bool paint = shown || (OnlyPinkBemass && ex.col == 9);
            // This test comes last, so NoPinkBemass wins when both options are set.
            if (NoPinkBemass && ex.col == 9) paint = false;
            if (!paint) return;
            tCadExtraEnt dx = ex;
            vc->SplitSimple(dx, &ca);
            tCadRealEnt p;
            while (vc->NextPrimitive(p)) DrawEnt(p, tCadExtraEnt{}, ACanvas, r, false, true, false, false, -1);
            tCadExtraEnt popped;
            // Here the popped entities are painted, not just drained: they are parts of the
            // dimension that the split left whole. te keeps the extended type of e and takes the
            // popped colour.
            while (vc->PopEnt(popped)) {
              tCadRealEnt te = e;
              te.col = popped.col;
              DrawEnt(te, popped, ACanvas, r, false, true, false, false, -1);
            }
            return;
          }
          case EX_POLYGON: {
            if (!shown) return;
            if (!(ex.col == 19 || ex.polygon.replacewithcol == 1 || ex.polygon.replacewithcol == 255)) return;
            if (DrawPolys) DrawEnt(e, ex, ACanvas, r, true, false, false, false, -1);
            const bool grey = ex.polygon.replacewithcol == 1 || ex.polygon.replacewithcol == 255;
            const TColor oldPen = ACanvas.Pen().Color;
            // DrawEnt leaves the pen colour alone when neither a palette nor a mode sets one, so
            // the grey set here reaches the outline.
            if (grey) ACanvas.Pen().Color = 0x808080;
            tCadExtraEnt px = ex;
            vc->StartEntDefault(px, !toPrinter, true, true);
            DrawPrimitives(px, ACanvas, r, true, false, false, toPrinter);
            tCadExtraEnt popped;
            while (vc->PopEnt(popped)) {
            }
            if (grey) ACanvas.Pen().Color = oldPen;
            return;
          }
          case EX_AREA:
            // Barcodes and, on a printer, the other pictures are painted whether or not shown is
            // set. On the screen pictures were done in pass 1; bereich_emfrtf is painted there and
            // again here, above the fills.
            if (ex.area.bertyp == TBereichTyp::bereich_barcode)
              DrawBarcodeArea(e, ex, ACanvas, r);
            else if (ex.area.bertyp == TBereichTyp::bereich_emfrtf) {
              if (shown) DrawEnt(e, ex, ACanvas, r, true, false, false, false, -1);
            } else if (toPrinter)
              DrawEnt(e, ex, ACanvas, r, true, false, false, false, -1);
            return;
          case EX_FILM: {
            if (!shown) return;
            tCadExtraEnt fx = ex;
            vc->SplitSimple(fx, &ca);
            tCadRealEnt p;
            while (vc->NextPrimitive(p)) DrawEnt(p, fx, ACanvas, r, false, false, false, false, -1);
            tCadExtraEnt popped;
            while (vc->PopEnt(popped)) {
            }
            return;
          }
          default:
            return;
        }
      });
    }
  } catch (const std::bad_alloc&) {
    // Execution goes on from here, so the factors are restored and the overlays drawn after a cut
    // paint too.
    fPaintCut = true;
  }

  // Must come before FaktX and FaktY are restored, since the rectangle is mapped with the scale
  // the drawing was painted in.
  if (InvRect.valid) DrawInvRect(InvRect.p1, InvRect.p2, r, ACanvas);
  DrawCanvas = &ACanvas;
  BackupMap.reset();
  {
    QPainter* borrowed = ACanvas.Painter();
    QPaintDevice* dev = borrowed ? borrowed->device() : nullptr;
    QWidget* widget = dev && dev->devType() == QInternal::Widget ? static_cast<QWidget*>(dev) : nullptr;
    if (widget != fBlinkWidget) fBlinkShown = false;
    fBlinkWidget = widget;
    fBlinkOnWidget = widget != nullptr;
  }
  if (!blinkca.IsEmpty()) {
    EnsureTimer();
    ti->SetEnabled(true);
  }
  if (RandSize != 0) SetRangeEx(Rect.Right - Rect.Left - 1, Rect.Bottom - Rect.Top - 1, false);
  FaktX = savedX;
  FaktY = savedY;

  if (frame) {
    ACanvas.Pen().Color = FixedMode ? FixedCol : clBlack;
    ACanvas.Brush().Color = FixedMode ? FixedCol : clBlack;
    ACanvas.FrameRect(Rect);
  }
  if (cross) {
    ACanvas.Pen().Color = clBlack;
    ACanvas.MoveTo(Rect.Left, Rect.Top);
    ACanvas.LineTo(Rect.Right, Rect.Bottom);
    ACanvas.MoveTo(Rect.Right, Rect.Top);
    ACanvas.LineTo(Rect.Left, Rect.Bottom);
  }
  const int cxm = (Rect.Left + Rect.Right) / 2, cym = (Rect.Top + Rect.Bottom) / 2;
  if (OverlayBmp && !OverlayBmp->Empty()) {
    const int w = OverlayBmp->Width(), h = OverlayBmp->Height();
    int blockH = h;
    std::string text = OverlayText;
    TPoint ext{0, 0};
    if (!text.empty()) {
      ACanvas.Font().SetSize(8);
      ACanvas.Font().SetName("MS Sans Serif");
      ext = ACanvas.TextExtent(text);
      // The text is dropped when it is not narrower than the area. Otherwise picture, a gap of 2
      // and text are centred as one block: 32 + 11 + 2 = 45 high puts the picture's top 22 above
      // the middle.
      if (Rect.Right - Rect.Left > ext.X)
        blockH = h + ext.Y + 2;
      else
        text.clear();
    }
    const int x = cxm - w / 2, y = cym - blockH / 2;
    QImage img = OverlayBmp->ToImage().convertToFormat(QImage::Format_ARGB32);
    // The colour of the top left pixel counts as background; equal pixels become transparent
    // wherever they stand in the picture.
    const QRgb key = img.pixel(0, 0);
    for (int yy = 0; yy < img.height(); ++yy)
      for (int xx = 0; xx < img.width(); ++xx)
        if (img.pixel(xx, yy) == key) img.setPixel(xx, yy, qRgba(0, 0, 0, 0));
    ACanvas.DrawImage(x, y, img);
    if (!text.empty()) {
      ACanvas.Brush().Style = bsClear;
      ACanvas.Font().SetColor(clBlack);
      ACanvas.TextOut(cxm - ext.X / 2, y + h + 2, text);
    }
    ACanvas.Brush().Style = bsSolid;
  } else if (!OverlayText.empty()) {
    ACanvas.Font().SetSize(8);
    ACanvas.Font().SetName("MS Sans Serif");
    ACanvas.Brush().Style = bsClear;
    ACanvas.Font().SetColor(FixedMode ? FixedCol : clBlack);
    const TPoint ext = ACanvas.TextExtent(OverlayText);
    ACanvas.TextOut(cxm - ext.X / 2, cym - ext.Y / 2, OverlayText);
    ACanvas.Brush().Style = bsSolid;
  }
  if (FOnDrawOverlay) FOnDrawOverlay(ACanvas, Rect);
  if (fBlinkWidget && fBlinkShown && !blinkca.IsEmpty()) PaintBlinkEnts(ACanvas);
}

// Sets pen, brush and font for one entity, then paints it by type. The settings come in rising
// priority: pattern and width, palette or polygon colour, KonturMode, FixedMode, allBlack; a later
// step overwrites an earlier one, so their order matters. e and ex are copies and may be changed
// here.
void TQuorIMG::DrawEnt(tCadRealEnt e, tCadExtraEnt ex, TCanvas& ACanvas, const TRect& Rect, bool fillPens,
                       bool dimensionPens, bool collectRefRect, bool allBlack, int32_t id) {
  if (std::isnan(FaktX) || std::isnan(FaktY)) return;
  EnsureImage();
  const TOrigin o = Origin(Rect, true);
  const double sx = o.sx, sy = o.sy;
  ACanvas.Brush() = {clWhite, bsClear};
  if (e.pat <= 6) {
    static const TPenStyle styles[7] = {psDash, psDash, psDash, psSolid, psDash, psDash, psDot};
    ACanvas.Pen().Style = styles[e.pat];
  }
  const int cls = PenClassOfColour(GetCadEntDrawColor(e, ex));
  double f = 100, t = 0.01;
  const tStPrnVor* pv = fPrnVorg.get();
  // The packed plot settings take precedence over the printer presets. Their fill intensities are
  // 2 bytes wide and the pen widths 4, with the widths for fills starting at entry 8; dimensions
  // use entry 0 of their own values when BemExtra is set.
  if (PlotDefs) {
    const tPlotDefs& pd = *PlotDefs;
    if (dimensionPens && pd.BemExtra) {
      t = GetLE<float>(&pd.LnthickBem[0]);
      f = GetLE<int16_t>(&pd.FillIntBem[0]);
    } else {
      f = GetLE<int16_t>(&pd.fillint[2 * cls]);
      t = GetLE<float>(&pd.Lnthick[4 * (fillPens ? 8 + cls : cls)]);
    }
  } else if (pv) {
    if (dimensionPens && pv->BemExtra) {
      t = pv->Lnthick[0];
      f = pv->fillintPoly[0];
    } else {
      f = pv->fillintPoly[static_cast<std::size_t>(cls)];
      t = fillPens ? pv->LnthickPoly[static_cast<std::size_t>(cls)] : pv->Lnthick[static_cast<std::size_t>(cls)];
    }
  }
  // Becomes a line of no length at p1: DrawPatternLine paints nothing for it, but its position
  // still widens mmin and mmax.
  if (e.typ == CAD_ARC && std::fabs(e.winkel - 0.05) < 1e-5) {
    e.typ = CAD_LINE;
    e.p0 = e.p1;
  }
  // Stops NaN and absurdly large points before they reach the pixel arithmetic. Extended entities
  // are let through because their geometry lies in ex.
  if (e.typ != CAD_EXTENDED && !(std::fabs(e.p0.X) <= 1e30 && std::fabs(e.p0.Y) <= 1e30)) return;
  const int res = dpi > 0 ? dpi : CanvasPpi(ACanvas);
  // t is in millimetres: 0.25 at 300 dpi gives 300 * 0.25 / 25.4 = 2.95, so 3 pixels.
  ACanvas.Pen().Width = static_cast<int>(std::lround(res * t / 25.4));

  bool ralColoured = false;
  bool hasFill = false;
  uint32_t fill = 0;
  uint32_t ral = 0;
  const bool isPolygon = e.typ == CAD_EXTENDED && ex.typ == EX_POLYGON;
  if (pv) {
    const std::size_t k = (dimensionPens && pv->BemExtra) ? 0 : static_cast<std::size_t>(cls);
    TColor pen = static_cast<TColor>(pv->Farbe[k]);
    if (pen < 0) pen = 1;
    ACanvas.Pen().Color = pen;
    fill = pv->FarbePoly[k];
    hasFill = true;
    if (isPolygon && GetPolyRalFillColor(e, ex, ral)) {
      ACanvas.Pen().Color = static_cast<TColor>(ral);
      fill = ral;
    }
  } else if (fMaterialColorMap && ex.typ == EX_POLYGON) {
    auto it = fMaterialColorMap->find(ex.polygon.filltype);
    if (it != fMaterialColorMap->end()) ACanvas.Pen().Color = it->second;
  } else if (e.typ == CAD_EXTENDED && GetPolyRalFillColor(e, ex, ral)) {
    ACanvas.Pen().Color = static_cast<TColor>(ral);
    fill = ral;
    hasFill = true;
    ralColoured = true;
  }
  if (hasFill) {
    ACanvas.Brush().Color = Lighten(fill, f);
    ACanvas.Font().SetColor(ACanvas.Brush().Color);
  }

  double wx = e.p0.X, wy = e.p0.Y;
  if (!NoMoveMir) {
    wx -= FImage->GetMinPoint().X;
    wy = FImage->GetMaxPoint().Y - wy;
  }
  const int X = ClampToInt(o.ox + wx * sx), Y = ClampToInt(o.oy + wy * sy);

  if (KonturMode) {
    if (id <= 0) return;
    // The low 16 bits of the id go into the two low colour bytes, with 100 as a fixed third: id
    // 300 gives 44 and 1, as 1 * 256 + 44 = 300. A pixel's colour so leads back to its entity.
    const TColor c = (id & 0xFF) | (((id >> 8) & 0xFF) << 8) | (100 << 16);
    ACanvas.Pen().Color = c;
    ACanvas.Brush().Color = c;
    ACanvas.Font().SetColor(c);
  }
  if (FixedMode) {
    ACanvas.Pen().Color = FixedCol;
    ACanvas.Brush().Color = ContrastColor(FixedCol);
    ACanvas.Font().SetColor(FixedCol);
    ACanvas.Pen().Width = FixedPenWidth;
  }
  if (allBlack) {
    ACanvas.Pen().Color = clBlack;
    ACanvas.Brush().Color = clBlack;
    ACanvas.Font().SetColor(clBlack);
    ACanvas.Pen().Width = 1;
  }

  const tKoord mn = FImage->GetMinPoint(), mx = FImage->GetMaxPoint();
  // The same mapping as Map, written as factor and offset for the point builders. With y turned
  // over the factor is negative: for oy = 0, a maximum of 50 and sy = 2, y = 10 gives -20 + 100 =
  // 80, just as (50 - 10) * 2 does.
  const double mfx = sx, mfy = NoMoveMir ? sy : -sy;
  const double mox = NoMoveMir ? o.ox : o.ox - mn.X * sx, moy = NoMoveMir ? o.oy : o.oy + mx.Y * sy;
  switch (e.typ) {
    case CAD_MARKER:
      if (ShowVP) {
        ACanvas.Pen().Color = clRed;
        ACanvas.MoveTo(X - 3, Y - 3);
        ACanvas.LineTo(X + 3, Y + 3);
        ACanvas.MoveTo(X + 3, Y - 3);
        ACanvas.LineTo(X - 3, Y + 3);
        ACanvas.MoveTo(X - 3, Y - 3);
        ACanvas.LineTo(X - 3, Y + 3);
        ACanvas.MoveTo(X + 3, Y - 3);
        ACanvas.LineTo(X + 3, Y + 3);
        ACanvas.Pen().Color = clBlack;
      }
      break;
    case CAD_LINE:
    case CAD_LINE201:
    case CAD_LINE203: {
      double wx2 = e.p1.X, wy2 = e.p1.Y;
      if (!NoMoveMir) {
        wx2 -= mn.X;
        wy2 = mx.Y - wy2;
      }
      const int X2 = ClampToInt(o.ox + wx2 * sx), Y2 = ClampToInt(o.oy + wy2 * sy);
      DrawPatternLine(ACanvas, X, Y, X2, Y2, e.pat);
      mmin.X = std::min({mmin.X, double(X), double(X2)});
      mmax.X = std::max({mmax.X, double(X), double(X2)});
      if (collectRefRect) {
        rr.x1 = std::min({rr.x1, X, X2});
        rr.x2 = std::max({rr.x2, X, X2});
        rr.y1 = std::min({rr.y1, Y, Y2});
        rr.y2 = std::max({rr.y2, Y, Y2});
      }
      break;
    }
    case CAD_CIRCLE:
      DrawPatternArc(ACanvas, e.pat, X, Y, e.radius * sx, 0, kTwoPi);
      break;
    case CAD_ARC: {
      ACanvas.Brush().Style = bsClear;
      if (std::fabs(e.winkel) < 1e-5) break;
      tCadRealEnt a = e;
      ArcToAngleForm(a);
      // Turning y over reverses the sense of an arc, so start and end change roles: 0 to a quarter
      // turn in the drawing becomes three quarters to a full turn on the device.
      const double start = NoMoveMir ? a.winkel : kTwoPi - a.winkel2;
      const double end = NoMoveMir ? a.winkel2 : kTwoPi - a.winkel;
      DrawPatternArc(ACanvas, e.pat, X, Y, a.r * sx, start, end);
      break;
    }
    case CAD_ARROW: {
      tCadRealEnt ph;
      tCadExtraEnt px;
      PfeilToPoly(e, ph, px);
      const auto pts = BuildPolyPoints(px, mfx, mfy, mox, moy);
      FreeCadEntData(ph, px);
      ACanvas.Pen().Style = psClear;
      if (!FixedMode) ACanvas.Brush().Color = clBlack;
      ACanvas.Brush().Style = bsSolid;
      ACanvas.Polygon(pts.data(), static_cast<int>(pts.size()));
      ACanvas.Pen().Style = psSolid;
      break;
    }
    case CAD_BAR: {
      const auto pts = BuildBarPoints(e, mfx, mfy, mox, moy);
      ACanvas.Pen().Style = psClear;
      if (!FixedMode) {
        if (e.col == 19)
          ACanvas.Brush().Color = clWhite;
        else if (!pv)
          ACanvas.Brush().Color = clBlack;
      }
      ACanvas.Brush().Style = bsSolid;
      ACanvas.Polygon(pts.data(), static_cast<int>(pts.size()));
      ACanvas.Pen().Style = psSolid;
      break;
    }
    case CAD_EXTENDED:
      switch (ex.typ) {
        case EX_TEXT:
        case EX_BIGTEXT:
        case EX_NAMEDTEXT:
          DrawTextEnt(e, ex, ACanvas, Rect, o, ACanvas.Pen().Color);
          break;
        case EX_POLYGON:
          DrawPolygonArea(e, ex, ACanvas, Rect, o, f, ralColoured);
          break;
        case EX_AREA:
          switch (ex.area.bertyp) {
            case TBereichTyp::bereich_bmp: case TBereichTyp::bereich_jpg: case TBereichTyp::bereich_png:
            case TBereichTyp::bereich_bmpogl:
              DrawRasterArea(ex, ACanvas, Rect, o);
              break;
            case TBereichTyp::bereich_emf: case TBereichTyp::bereich_emfrtf:
              DrawMetafileArea(ex, ACanvas, Rect);
              break;
            default:
              break;
          }
          break;
        default:
          ReportDrawingMessage(QuorImgMessageBox, "typ:" + std::to_string(ex.typ));
          break;
      }
      break;
    default:
      break;
  }
  // Colours set for this entity must not reach the next one, which may set none of its own.
  if (pv || ralColoured || fMaterialColorMap) {
    ACanvas.Pen().Color = clBlack;
    ACanvas.Font().SetColor(clBlack);
    ACanvas.Brush().Color = clBlack;
  }
}

void TQuorIMG::DrawPolygonArea(const tCadRealEnt& e, const tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& Rect,
                               const TOrigin& o, double f, bool ralColoured) {
  // A polygon with a positive fill code gets no solid area here; Draw paints the primitives of its
  // split afterwards.
  if (GetPolyFillCode(ex) > 0) return;
  const tKoord mn = FImage->GetMinPoint(), mx = FImage->GetMaxPoint();
  const auto pts = NoMoveMir ? BuildPolyPoints(ex, o.sx, o.sy, o.ox, o.oy)
                             : BuildPolyPoints(ex, o.sx, -o.sy, o.ox - mn.X * o.sx, o.oy + mx.Y * o.sy);
  if (pts.size() < 3) return;
  ACanvas.Pen().Style = psClear;
  if (!FixedMode) {
    if (ex.col == 19) {
      ACanvas.Brush().Color = clWhite;
    } else if (!fPrnVorg && !ralColoured) {
      // Without printer presets or a polygon colour the intensity f becomes a grey: 100 is black,
      // 80 gives 0.2 * 255 = 51.
      const int g = std::min(255, static_cast<int>(std::lround((1 - f / 100) * 255)));
      ACanvas.Brush().Color = g | (g << 8) | (g << 16);
    }
  }
  ACanvas.Brush().Style = bsSolid;
  const auto& pg = ex.polygon;
  // A gradient or texture fills a rectangle, so the polygon becomes the clip and the box around it
  // is painted. The former clip is intersected with it to keep the painting within the limits
  // already set, and is put back afterwards.
  if (pg.verlauf || (pg.TextureReference && !FixedMode)) {
    const TCanvas::TClipState saved = ACanvas.SaveClip();
    ACanvas.SetClipPolygon(pts.data(), static_cast<int>(pts.size()), true);
    if (saved.Active) {
      TCanvas::TClipState both = ACanvas.SaveClip();
      both.Region = both.Region.intersected(saved.Region);
      ACanvas.RestoreClip(both);
    }
    const TRect box = ACanvas.ClipRect();
    bool painted = false;
    if (pg.TextureReference && FImage->ca.Textures().GetContainsTextures()) {
      if (auto tex = FImage->ca.Textures().GetTexture(pg.TextureReference->fTextureId)) {
        fTextureRenderer->Draw(ACanvas, box, Rect,
                               TCADTextureRenderInfo::Create(*pg.TextureReference, tex, 25.4 / QuorCadDpi()));
        painted = true;
      }
    }
    if (!painted && pg.verlauf && !box.IsEmpty())
      DrawGradient(ACanvas, box, static_cast<TColor>(pg.verlaufStartCol), static_cast<TColor>(pg.fillralcol), 6,
                   fUseRTFCompatibleGradient);
    ACanvas.RestoreClip(saved);
  } else {
    ACanvas.Polygon(pts.data(), static_cast<int>(pts.size()));
  }
  ACanvas.Pen().Style = psSolid;
  (void)e;
}

// Turns the outline into device points. Straight kinds add their point; arc kinds give a centre in
// X and Y and a signed sweep in W and start from the previous point, so prev must follow the path
// exactly. Without a point list the result is the start point alone, which DrawPolygonArea
// rejects.
std::vector<TPoint> TQuorIMG::BuildPolyPoints(const tCadExtraEnt& ex, double fx, double fy, double ox, double oy) {
  std::vector<TPoint> out;
  auto add = [&](double x, double y) { out.push_back({ClampToInt(x * fx + ox), ClampToInt(y * fy + oy)}); };
  tKoord prev = ex.polygon.startp;
  add(prev.X, prev.Y);
  if (!ex.polygon.poly) return out;
  for (const tPolyPoint& p : *ex.polygon.poly) {
    switch (p.Kind) {
      case 0: case 5: case 8: case 11: case 13:
        add(p.X, p.Y);
        prev = {p.X, p.Y};
        break;
      case 3: case 12: case 14: {
        const tKoord c{p.X, p.Y};
        const double r = std::hypot(prev.X - c.X, prev.Y - c.Y);
        const double len = std::fabs(r * p.W);
        // About one chord per 10 units of arc length, at least 6: a quarter turn at radius 100 is
        // 157 long and gets 16. Above a length of 200000 a fixed 200 replaces the quotient.
        int n = (len / 1000 > 200) ? 200 : static_cast<int>(std::lround(len / 10));
        n = std::max(n, 6);
        tKoord q;
        for (int k = 1; k < n; ++k) {
          RotateKoordAbout(c, prev, q, k * p.W / n);
          add(q.X, q.Y);
        }
        RotateKoordAbout(c, prev, q, p.W);
        add(q.X, q.Y);
        prev = q;
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::vector<TPoint> TQuorIMG::BuildBarPoints(const tCadRealEnt& e, double fx, double fy, double ox, double oy) {
  // p1 holds the size of the bar, not a point. At angle 0 with a = 10 and b = 2 the corners lie at
  // p0 and, measured from it, at (10, 0), (10, -2) and (0, -2).
  const double w = e.winkel, a = e.p1.X, b = e.p1.Y;
  const double ux = a * std::cos(w), uy = -a * std::sin(w);
  const double vx = b * -std::sin(w), vy = b * -std::cos(w);
  const tKoord c[4] = {e.p0, {e.p0.X + ux, e.p0.Y + uy}, {e.p0.X + ux + vx, e.p0.Y + uy + vy}, {e.p0.X + vx, e.p0.Y + vy}};
  std::vector<TPoint> out;
  for (const tKoord& k : c) out.push_back({ClampToInt(k.X * fx + ox), ClampToInt(k.Y * fy + oy)});
  return out;
}

// Dashes are laid out along t, which runs from 0 at the first point to 1 at the last. Equal end
// points and patterns beyond the table paint nothing.
void TQuorIMG::DrawPatternLine(TCanvas& ACanvas, int x1, int y1, int x2, int y2, uint8_t pat) {
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  const double L = std::hypot(dx, dy);
  if (L < 1e-5 || pat > 9) return;
  ACanvas.Pen().Style = psSolid;
  // On a printer a unit is PrinterDpi / 150 dots, 2 at 300 dpi. Otherwise it is a fiftieth of the
  // line, so the pattern stretches with it: the row 3, -3 has a period of 0.12 and repeats some
  // eight times.
  const double u = toPrinter ? (PrinterDpi / 150.0) / L : 0.02;
  TDashRow row = kLineTypeDashes[pat];
  // With a pen thicker than 0.005 inch the gaps grow by one unit, as the wide strokes eat into
  // them. row is a copy, so the table stays unchanged.
  if (row.n > 0 && ACanvas.Pen().Width / double(CanvasPpi(ACanvas)) > 0.005)
    for (int k = 0; k < row.n; ++k)
      if (row.len[static_cast<std::size_t>(k)] < 0) row.len[static_cast<std::size_t>(k)] -= 1;
  auto P = [&](double t) { return TPoint{ClampToInt(x1 + dx * t), ClampToInt(y1 + dy * t)}; };
  // Only the part of the line that meets the device is dashed (whole periods before it are
  // skipped), so that a line far longer than the screen costs what its visible part costs.
  const TRect dev = ACanvas.ClipRect();
  const double margin = ACanvas.Pen().Width + 2.0;
  double t0 = 0, t1 = 1;
  {
    const double xmin = dev.Left - margin, xmax = dev.Right + margin, ymin = dev.Top - margin, ymax = dev.Bottom + margin;
    // Liang-Barsky clipping: a call cuts the range t0 to t1 at one edge of the device. A line
    // parallel to that edge has p = 0 and passes if it lies on the inner side.
    auto clip = [&](double p, double q) {
      if (std::fabs(p) < 1e-12) return q >= 0;
      const double r = q / p;
      if (p < 0) {
        if (r > t1) return false;
        t0 = std::max(t0, r);
      } else {
        if (r < t0) return false;
        t1 = std::min(t1, r);
      }
      return true;
    };
    if (!(clip(-dx, x1 - xmin) && clip(dx, xmax - x1) && clip(-dy, y1 - ymin) && clip(dy, ymax - y1))) return;
  }
  TPoint last = P(0);
  if (row.n == 0) {
    last = P(t1);
    ACanvas.MoveTo(P(t0).X, P(t0).Y);
    ACanvas.LineTo(last.X, last.Y);
  } else {
    double period = 0;
    for (int k = 0; k < row.n; ++k) period += std::abs(row.len[static_cast<std::size_t>(k)]) * u;
    double t = 0;
    // Starts on a whole period so that the dashes stay where they would be without clipping: t0 =
    // 0.5 and a period of 0.12 give t = 0.48.
    if (period > 0 && t0 > period) t = std::floor(t0 / period) * period;
    ACanvas.MoveTo(P(t).X, P(t).Y);
    int i = 0;
    while (t < 1 && t <= t1 + period) {
      i = i % row.n + 1;
      const int len = row.len[static_cast<std::size_t>(i - 1)];
      t = std::min(1.0, t + std::abs(len) * u);
      last = P(t);
      if (len < 0)
        ACanvas.MoveTo(last.X, last.Y);
      else
        ACanvas.LineTo(last.X, last.Y);
    }
  }
  if (DoLastPixel) ACanvas.LineTo(last.X + 1, last.Y + 1);
}

// The counterpart of DrawPatternLine for arcs; a full circle comes as 0 to 2 pi. m is the signed
// length in pixels, and off the printer a pattern unit is 3 pixels whatever that length.
void TQuorIMG::DrawPatternArc(TCanvas& ACanvas, uint8_t pat, int cx, int cy, double r, double a0, double a1) {
  const double m = (a1 - a0) * r;
  if (std::fabs(m) < 1e-5 || pat > 9 || !std::isfinite(m)) return;
  const double u = toPrinter ? (PrinterDpi / 150.0) / std::fabs(m) : 3 / std::fabs(m);
  ACanvas.Pen().Style = psSolid;
  ACanvas.Brush().Style = bsClear;
  TDashRow row = kLineTypeDashes[pat];
  if (row.n > 0 && ACanvas.Pen().Width / double(CanvasPpi(ACanvas)) > 0.005)
    for (int k = 0; k < row.n; ++k)
      if (row.len[static_cast<std::size_t>(k)] < 0) row.len[static_cast<std::size_t>(k)] -= 1;
  // H serves twice: as the wanted chord length in pixels and, in degrees, as the largest turn per
  // chord. With H = 5 a solid circle of radius 100 gets 628 / 5, so 126 chords of under 3 degrees;
  // at radius 10 a chord would turn 28 degrees and is held to 5.
  const double H = ToFile ? 15 : 5;
  const double maxStep = H * 0.0174532925199433;
  auto pt = [&](double a) { return TPoint{ClampToInt(cx + r * std::cos(a)), ClampToInt(cy + r * std::sin(a))}; };
  // The visible parameter range: an arc whose circle misses the device paints nothing; for a
  // circle much larger than the device only the angles that the device spans are walked.
  const TRect dev = ACanvas.ClipRect();
  const double margin = ACanvas.Pen().Width + 2.0;
  const double L = dev.Left - margin, R = dev.Right + margin, T = dev.Top - margin, B = dev.Bottom + margin;
  const double ar = std::fabs(r);
  if (cx + ar < L || cx - ar > R || cy + ar < T || cy - ar > B) return;
  // A circle around the whole device (its centre on it or not) misses it as well.
  double far2 = 0;
  for (auto [x, y] : {std::pair{L, T}, std::pair{R, T}, std::pair{L, B}, std::pair{R, B}})
    far2 = std::max(far2, (x - cx) * (x - cx) + (y - cy) * (y - cy));
  if (ar * ar > far2) return;
  double p0 = 0, p1 = 1;
  const bool inside = cx >= L && cx <= R && cy >= T && cy <= B;
  if (!inside && ar > 4 * std::hypot(R - L, B - T)) {
    // The device subtends less than half a turn seen from the centre.
    double amin = 1e300, amax = -1e300;
    // Angles are measured from the direction to the device's middle and reduced to half a turn
    // either way. Otherwise a device lying across the jump of atan2 at pi would seem to span
    // nearly the full circle.
    const double ref = std::atan2((T + B) / 2 - cy, (L + R) / 2 - cx);
    for (auto [x, y] : {std::pair{L, T}, std::pair{R, T}, std::pair{L, B}, std::pair{R, B}}) {
      double a = std::atan2(y - cy, x - cx) - ref;
      a = std::remainder(a, kTwoPi);
      amin = std::min(amin, a);
      amax = std::max(amax, a);
    }
    amin += ref;
    amax += ref;
    // Parameters of that window on this arc (any turn of it).
    const double span = a1 - a0;
    double lo = 1, hi = 0;
    // The arc's angles may lie some turns away from the range of atan2, so the window is tried at
    // several turns. Where it meets the arc twice, lo and hi span both pieces.
    for (int turn = -2; turn <= 2; ++turn) {
      const double s0 = (amin + turn * kTwoPi - a0) / span, s1 = (amax + turn * kTwoPi - a0) / span;
      const double a = std::max(0.0, std::min(s0, s1)), b = std::min(1.0, std::max(s0, s1));
      if (a <= b) {
        lo = std::min(lo, a);
        hi = std::max(hi, b);
      }
    }
    if (lo > hi) return;
    p0 = lo;
    p1 = hi;
  }
  double period = 0;
  for (int k = 0; k < row.n; ++k) period += std::abs(row.len[static_cast<std::size_t>(k)]) * u;
  double t = 0;
  if (row.n > 0 && period > 0 && p0 > period) t = std::floor(p0 / period) * period;
  int i = 0;
  std::vector<TPoint> dashPts;
  while (t < 1 && t <= p1 + period) {
    const double s = t;
    bool dash = true;
    if (row.n == 0) {
      t = 1;
    } else {
      i = i % row.n + 1;
      const int len = row.len[static_cast<std::size_t>(i - 1)];
      dash = len > 0;
      t = std::min(1.0, t + std::abs(len) * u);
    }
    if (!dash) continue;
    double a = a0 + (a1 - a0) * std::max(s, row.n == 0 ? p0 : s);
    const double end = a0 + (a1 - a0) * (row.n == 0 ? p1 : t);
    const double span = row.n == 0 ? p1 - p0 : t - s;  // of the arc, the part walked here
    double d = (end - a) / std::max(1.0, std::fabs(m) * span / H);
    if (std::fabs(d) > maxStep) d = d > 0 ? maxStep : -maxStep;
    if (d == 0) continue;
    // The chords of one dash as one polyline; the points turn by d each step.
    const int steps = static_cast<int>(std::ceil((end - a) / d - 1e-9));
    dashPts.clear();
    dashPts.push_back(pt(a));
    // One sine and cosine serve the whole dash, as each vector is turned from the one before. The
    // end point is computed directly, so rounding errors gathered on the way do not move it.
    const double cd = std::cos(d), sd = std::sin(d);
    double vx = r * std::cos(a), vy = r * std::sin(a);
    for (int k = 1; k < steps; ++k) {
      const double nx = vx * cd - vy * sd;
      vy = vx * sd + vy * cd;
      vx = nx;
      dashPts.push_back({ClampToInt(cx + vx), ClampToInt(cy + vy)});
    }
    dashPts.push_back(pt(end));
    ACanvas.Polyline(dashPts.data(), static_cast<int>(dashPts.size()));
    const TPoint p = dashPts.back();
    if (DoLastPixel) ACanvas.LineTo(p.X + 1, p.Y + 1);
  }
}

void TQuorIMG::DrawInvRect(const tKoord& p1, const tKoord& p2, const TRect& Rect, TCanvas& ACanvas) {
  // Mapped without the zoom shift. The corners are sorted below because p1 and p2 may come in
  // either order and turning y over exchanges top and bottom.
  const TOrigin o = Origin(Rect, false);
  const QPointF a = Map(p1, o), b = Map(p2, o);
  const int x1 = ClampToInt(a.x()), y1 = ClampToInt(a.y()), x2 = ClampToInt(b.x()), y2 = ClampToInt(b.y());
  ACanvas.InvertRect(quor::Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)));
}

}  // namespace quor
