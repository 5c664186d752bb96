// Areas of the drawing: raster pictures, metafiles and barcodes. Pictures are mapped straight
// onto the device by one transform, so only their visible part is ever rasterised, whatever the
// size of the area.
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "base/Exception.h"
#include "cad/CAD.Routines.h"
#include "cad/CadLabels.h"
#include "cad/TextFrames.h"
#include "cadview/barcode.h"
#include "cadview/quorcad.h"
#include "cadview/quorwicimage.h"
#include "platform/image/Pictures.h"
#include "platform/os/Streams.h"

namespace quor {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 57.29577951308232;

// The span points into the entity's own stream and is valid no longer than it. A missing or empty
// stream gives an empty span, which the callers test for.
std::span<const std::byte> BlobBytes(const tCadExtraEnt& ex) {
  const os::TMemoryStream* blob = ex.area.berblob;
  if (!blob || blob->Bytes().empty()) return {};
  return {reinterpret_cast<const std::byte*>(blob->Bytes().data()), blob->Bytes().size()};
}

}  // namespace

void TQuorIMG::RotateMetafile(QImage& mf, float angle) {
  if (std::fmod(angle, 90.0f) != 0)
    throw Exception("tQuorIMG.RotateMetafile: Invalid rotation angle: '" +
                    std::to_string(static_cast<long long>(std::lround(angle))) +
                    "' Angle has to be a multiple of 90°.");
  if (std::fabs(angle) < 1e-5 || mf.isNull()) return;
  mf = mf.transformed(QTransform().rotate(angle));
}

void TQuorIMG::DrawMetafileArea(const tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& Rect) {
  const TOrigin o = Origin(Rect, true);
  tKoord P0, P1, P2, P3;
  GetAreaFrameCorners(ex, P0, P1, 0, P2, P3);
  const QPointF a = Map(P0, o), b = Map(P2, o);
  const QRectF target = QRectF(a, b).normalized();
  const auto bytes = BlobBytes(ex);
  if (bytes.empty() || target.width() < 1 || target.height() < 1) return;
  double angle = 0;
  const double d = std::fabs(ex.area.berwinkel) * kRadToDeg;
  // The angle stays 0 for an upright area and for a half turn. For others the check runs on an
  // empty image: it can raise but turns no pixels.
  if (std::fabs(ex.area.berwinkel) >= 1e-5 && std::fabs(d - 180) >= 1e-5) {
    angle = ex.area.berwinkel * kRadToDeg;
    QImage probe;
    RotateMetafile(probe, static_cast<float>(angle));  // raises for angles that are no quarter turns
  }
  // At a quarter turn the target is the box of the turned picture, so the picture's own size has
  // the sides exchanged: a target of 200 by 100 takes a picture of 100 by 200.
  const bool swap = std::fabs(std::fabs(std::fmod(angle, 180.0)) - 90) < 1e-5;
  const QSizeF full = swap ? QSizeF(target.height(), target.width()) : target.size();
  const TRect clip = ACanvas.ClipRect();
  const QRectF visible = target.intersected(QRectF(clip.Left, clip.Top, clip.Width(), clip.Height()));
  if (visible.isEmpty()) return;
  const QRect out = visible.toAlignedRect();
  QTransform t;
  // QTransform applies the last call first: the picture's centre moves to the origin, is turned
  // there and is then put on the centre of the target, measured from the corner of out.
  t.translate(target.center().x() - out.left(), target.center().y() - out.top());
  t.rotate(angle);
  t.translate(-full.width() / 2, -full.height() / 2);
  const QImage img = image::RenderMetafilePart(bytes, full, t, out.size());
  if (img.isNull()) return;
  ACanvas.DrawImage(out.left(), out.top(), img);
}

void TQuorIMG::DrawRasterArea(const tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& Rect, const TOrigin& o) {
  (void)Rect;
  const auto& ar = ex.area;
  tKoord P[4];
  GetAreaFrameCorners(ex, P[0], P[1], 0, P[2], P[3]);
  double boxLeft = 1e300, boxTop = 1e300;
  for (const tKoord& k : P) {
    const QPointF q = Map(k, o);
    boxLeft = std::min(boxLeft, q.x());
    boxTop = std::min(boxTop, q.y());
  }
  const auto bytes = BlobBytes(ex);
  if (bytes.empty()) return;
  QImage pic;
  bool transparentPng = false;
  switch (ar.bertyp) {
    case TBereichTyp::bereich_jpg: {
      TQuorWICImage w(TPixelFormat::pf24bit);
      os::TMemoryStream s;
      s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      s.SetPosition(0);
      w.LoadFromStream(s);
      pic = w.ToImage();
      break;
    }
    case TBereichTyp::bereich_png:
      pic = image::DecodePicture(bytes, "png");
      transparentPng = pic.hasAlphaChannel();
      break;
    default:
      pic = image::DecodePicture(bytes, "bmp").convertToFormat(QImage::Format_ARGB32);
      break;
  }
  if (pic.isNull()) return;
  // The ignored margins are percentages of the full size, and a negative right or bottom value
  // cuts: 10 and -20 on a width of 200 leave (100 - 10 - 20) * 200 / 100 = 140. A negative size
  // keeps its sign here and asks for a flip below.
  const double fw = (100 - ar.BerTLIgnore.X + ar.BerBRIgnore.X) * ar.ber_b / 100;
  const double fh = (100 - ar.BerTLIgnore.Y + ar.BerBRIgnore.Y) * ar.ber_h / 100;
  // The work picture's size; no pixels of that size are ever allocated.
  const double W = std::round(std::fabs(fw * o.sx)), H = std::round(std::fabs(fh * o.sy));
  // Written as a negated test so that NaN is rejected too. The upper bound keeps the later casts
  // to int in range.
  if (!(W > 0 && H > 0) || !std::isfinite(W) || !std::isfinite(H) || W > 1e9 || H > 1e9) return;
  // R is where the whole picture would lie when the kept part covers 0 to W. With the widths above
  // and a scale of 1, W is 140 and R runs from -20 to 180.
  QRectF R(0, 0, W, H);
  R.setLeft(R.left() - std::round(std::fabs(ar.ber_b / 100 * ar.BerTLIgnore.X * o.sx)));
  R.setTop(R.top() - std::round(std::fabs(ar.ber_h / 100 * ar.BerTLIgnore.Y * o.sx)));
  R.setRight(R.right() + std::round(std::fabs(ar.ber_b / 100 * ar.BerBRIgnore.X * o.sx)));
  R.setBottom(R.bottom() + std::round(std::fabs(ar.ber_h / 100 * ar.BerBRIgnore.Y * o.sx)));

  double a = ar.berwinkel;
  if (a < 0) a += 2 * kPi;
  if (a > 2 * kPi) a -= 2 * kPi;
  // Angles other than quarter turns keep 0: the picture is then painted upright at the corner of
  // the area's bounding box.
  int quarter = 0;
  if (std::fabs(a - kPi / 2) < 1e-5) quarter = 1;
  else if (std::fabs(a - kPi) < 1e-5) quarter = 2;
  else if (std::fabs(a - 3 * kPi / 2) < 1e-5) quarter = 3;

  // Work coordinates to the device: flips, quarter turns (clockwise on the screen), then the
  // top-left corner of the area's bounding box.
  QTransform t;
  // A factor on the right applies after those before it. The translations bring the flipped or
  // turned picture back to start at 0: for one quarter turn x' = H - y and y' = x, so the corner
  // (0, 0) lands at (H, 0).
  if (fh < 0) t = t * QTransform(1, 0, 0, -1, 0, H);
  if (fw < 0) t = t * QTransform(-1, 0, 0, 1, W, 0);
  switch (quarter) {
    case 1: t = t * QTransform(0, 1, -1, 0, H, 0); break;
    case 2: t = t * QTransform(-1, 0, 0, -1, W, H); break;
    case 3: t = t * QTransform(0, -1, 1, 0, 0, W); break;
    default: break;
  }
  t = t * QTransform::fromTranslate(std::round(boxLeft), std::round(boxTop));

  // The colour must be read before the fill below covers it; transparent pixels then show the
  // canvas colour found at the area's first corner.
  TColor background = clWhite;
  if (transparentPng) background = ACanvas.PixelAt(static_cast<int>(std::lround(Map(P[0], o).x())),
                                                   static_cast<int>(std::lround(Map(P[0], o).y())));
  const QTransform old = ACanvas.WorldTransform();
  ACanvas.SetWorldTransform(t);
  const TBrush oldBrush = ACanvas.Brush();
  ACanvas.Brush() = {background, bsSolid};
  const TRect work = quor::Rect(0, 0, static_cast<int>(W), static_cast<int>(H));
  ACanvas.FillRect(work);
  ACanvas.Brush() = oldBrush;
  const bool sameSize = pic.width() == static_cast<int>(W) && pic.height() == static_cast<int>(H);
  int mode = ACanvas.StretchMode();
  if (!sameSize) mode = ACanvas.SetStretchMode(TCanvas::HALFTONE);
  if (!sameSize && (ar.bertyp == TBereichTyp::bereich_jpg || ar.bertyp == TBereichTyp::bereich_png)) {
    ACanvas.StretchDrawImage(work, pic);
  } else {
    // The picture spans R, which the crop margins widen beyond the work picture: only the part
    // over the work picture is drawn.
    const double kx = pic.width() / R.width(), ky = pic.height() / R.height();
    // With a picture 400 pixels wide and R from -20 to 180, kx is 2, and the source starts at 40
    // and is 280 wide.
    const QRectF src((0 - R.left()) * kx, (0 - R.top()) * ky, W * kx, H * ky);
    ACanvas.StretchDrawImage(work, pic, src);
  }
  if (!sameSize) ACanvas.SetStretchMode(mode);
  ACanvas.SetWorldTransform(old);
}

void TQuorIMG::DrawBarcodeArea(const tCadRealEnt& e, tCadExtraEnt ex, TCanvas& ACanvas, const TRect& r) {
  (void)e;
  auto& ar = ex.area;
  if (ar.berspiegeln) {
    double angle = ar.berwinkel;
    OrientTextUpright(std::string(1, '\0'), 0, 'P', TTextPosition::_left, TTextPositionV::_bottom, ar.ber_b, ar.ber_h,
                      angle, ar.berp, vc->NullPunktOben, vc->Verdreh);
    ar.berwinkel = angle;
  }
  auto block = TBarcode::GetBarcode(ar.berstr.Str(), ar.berp.X, ar.berp.Y, ar.ber_b, ar.ber_h, ar.berwinkel);
  for (int32_t i = 1; i <= block->GetSize(); ++i) {
    tCadRealEnt h;
    tCadExtraEnt bx;
    block->GetEntEx(i, h, bx);
    DrawEnt(h, bx, ACanvas, r, true, false, false, true, -1);
    // DrawEnt has filled the bar; the primitives of its split follow in black. PopEnt is then
    // drained so that nothing stays queued for the next entity.
    if (h.typ == CAD_EXTENDED && bx.typ == EX_POLYGON) {
      tCadExtraEnt px = bx;
      vc->StartEntDefault(px, !toPrinter, true, true);
      tCadRealEnt p;
      while (vc->NextPrimitive(p)) {
        if (toPrinter && p.pat == 7) continue;
        DrawEnt(p, ex, ACanvas, r, true, false, false, true, -1);
      }
      tCadExtraEnt popped;
      while (vc->PopEnt(popped)) {
      }
    }
  }
}

}  // namespace quor
