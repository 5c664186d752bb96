/*
 * Turns a texture reference or a picture into pixels on a canvas in two stages. The first two Draw
 * overloads build a key and fill the cache on a miss; the keyed overload then works out tile size
 * and origin, picks a way of painting by mode and angle, and puts brush origin and stretch mode
 * back. Bitmaps and mean colours are stored under the same key by Cache, which also applies
 * right-angle turns, so painting itself only handles the other angles. The maps have no lock, so
 * one renderer must not paint from two threads at once.
 */
#include "cadview/CAD.Textures.Renderer.h"

#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "base/Conversions.h"
#include "base/Quor.Math.h"
#include "platform/image/Pictures.h"

namespace quor {

namespace {

constexpr int kMaxCoord = 1 << 28;  // pixel coordinates are kept well inside 32 bits

int64_t ClampCoord(double v) {
  // The first clamp, to 1e15, is needed because llround has no defined result for values beyond
  // the 64-bit range; the second limits the result to 2^28 = 268435456 either way.
  if (!std::isfinite(v)) return 0;
  return std::clamp<int64_t>(static_cast<int64_t>(std::llround(std::clamp(v, -1e15, 1e15))), -kMaxCoord, kMaxCoord);
}

bool Intersects(const TRect& a, const TRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// Bounds of r turned by angle degrees about c, each edge rounded.
QRect TurnedBounds(const QRectF& r, const QPointF& c, double angle) {
  // A 100 x 50 rectangle at (0, 0) turned by 90 about (50, 25) gives left 25, top -25 and size 50
  // x 100. QRect takes an inclusive lower right corner, hence the - 1 below.
  QTransform t;
  t.translate(c.x(), c.y());
  t.rotate(-angle);  // counter-clockwise on the screen
  t.translate(-c.x(), -c.y());
  const QRectF b = t.mapRect(r);
  const int l = static_cast<int>(std::lround(b.left())), tp = static_cast<int>(std::lround(b.top()));
  const int rt = static_cast<int>(std::lround(b.right())), bt = static_cast<int>(std::lround(b.bottom()));
  return QRect(QPoint(l, tp), QPoint(rt - 1, bt - 1));
}

// Averages each channel over all pixels with truncating division and leaves alpha out; a null
// image gives white.
QRgb MeanColour(const QImage& img) {
  if (img.isNull()) return qRgb(255, 255, 255);
  const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
  uint64_t r = 0, g = 0, b = 0, n = 0;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x, ++n) {
      r += qRed(line[x]);
      g += qGreen(line[x]);
      b += qBlue(line[x]);
    }
  }
  return n ? qRgb(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)) : qRgb(255, 255, 255);
}

}  // namespace

TCADTextureRenderInfo TCADTextureRenderInfo::Create(const TCADTextureReference& aTextureReference,
                                                    ICADTexturePtr aTexture, double aUnitsPerPixel) {
  TCADTextureRenderInfo r;
  r.fDrawTextures = true;
  // Only the address is kept, so the reference must outlive the render information.
  r.fTextureReference = &aTextureReference;
  r.fTexture = std::move(aTexture);
  r.fUnitsPerPixel = aUnitsPerPixel;
  return r;
}

QImage DecodeTexture(const ICADTexture& aTexture) {
  os::TMemoryStream* data = aTexture.GetData();
  if (!data || data->Bytes().empty()) return {};
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data->Bytes().data()), data->Bytes().size());
  try {
    switch (aTexture.GetFiletype()) {
      case 1: return image::DecodePicture(bytes, "bmp").convertToFormat(QImage::Format_ARGB32);
      case 3: return image::DecodePicture(bytes, "jpeg").convertToFormat(QImage::Format_ARGB32);
      case 4: return image::DecodePicture(bytes, "png").convertToFormat(QImage::Format_ARGB32);
      case 2: return image::RenderMetafile(bytes, image::MetafileFrameSize(bytes));
      default: return {};
    }
  } catch (const image::EInvalidGraphic&) {
    std::string id;
    aTexture.GetId(id);
    image::ImageLog("texture " + id + " not painted: the picture does not decode");
    return {};
  }
}

bool TCADTextureRenderer::IsRightAngle(double aAngle) {
  return TDoubleTools::Equals(aAngle, 0) || TDoubleTools::Equals(aAngle, 90) || TDoubleTools::Equals(aAngle, 180) ||
         TDoubleTools::Equals(aAngle, 270);
}

std::string TCADTextureRenderer::TextureKey(const std::string& aId, uint8_t aMode, double aAngle) {
  // Angles such as 30 and 45 share the entry of angle 0, because their turn is not part of the
  // cached bitmap.
  return aId + "_" + std::to_string(aMode) + "_" + FloatToDisplayStr(IsRightAngle(aAngle) ? aAngle : 0.0, 0, 3);
}

int TCADTextureRenderer::TileSize(int aPixels, int aDpi, double aUnitsPerPixel) {
  if (aDpi <= 0 || !(aUnitsPerPixel > 0) || !std::isfinite(aUnitsPerPixel)) return 1;
  // 300 pixels at 300 dpi and 0.1 units per pixel give 253.9999999, rounded to 254. A result that
  // rounds to 0 becomes 1, so callers can divide by the tile size.
  const double v = std::round(static_cast<double>(aPixels) / aDpi * 25.39999999 / aUnitsPerPixel);
  if (!(v >= 1)) return 1;
  return static_cast<int>(std::min<double>(v, kMaxCoord));
}

const QImage* TCADTextureRenderer::Cached(const std::string& aKey) const {
  auto it = fBitmapTextures.find(aKey);
  return it == fBitmapTextures.end() ? nullptr : &it->second;
}

const QImage* TCADTextureRenderer::Cache(const std::string& aKey, QImage aImage, double aAngle) {
  if (aImage.isNull()) return nullptr;
  // Right-angle turns are applied once, on entering the cache (counter-clockwise on the screen).
  if (TDoubleTools::Equals(aAngle, 90) || TDoubleTools::Equals(aAngle, 180) || TDoubleTools::Equals(aAngle, 270))
    aImage = aImage.transformed(QTransform().rotate(-std::round(aAngle)));
  // A quarter turn swaps the sides: a 200 x 100 picture is stored as 100 x 200, and tile sizes
  // follow from the turned bitmap. The returned pointer stays valid while other keys are added,
  // since std::map does not move its elements.
  fMeanColours[aKey] = MeanColour(aImage);
  return &(fBitmapTextures[aKey] = std::move(aImage));
}

void TCADTextureRenderer::Draw(TCanvas& aCanvas, const TRect& aRgnBox, const TRect& aScreenBox,
                               const TCADTextureRenderInfo& aRenderInfo) {
  if (!Intersects(aRgnBox, aScreenBox) || !aRenderInfo.fTextureReference || !aRenderInfo.fTexture) return;
  const TCADTextureReference& ref = *aRenderInfo.fTextureReference;
  const std::string key = TextureKey(ref.fTextureId, ref.fTextureMode, ref.fAngleDeg);
  if (!IsCached(key) && !Cache(key, DecodeTexture(*aRenderInfo.fTexture), ref.fAngleDeg)) return;
  Draw(aCanvas, aRgnBox, aRenderInfo.fTexture->GetDpi(), key, ref.fTranslation, aRenderInfo.fUnitsPerPixel,
       ref.fTextureMode, ref.fAngleDeg, aScreenBox);
}

void TCADTextureRenderer::Draw(TCanvas& aCanvas, const TRect& aRgnBox, const QRegion& aRegion, const QImage& aGraphic,
                               int aDpi, const std::string& aTextureId, const tKoord& aTranslation,
                               double aUnitsPerPixel, uint8_t aMode, double aAngle, const TRect& aScreenBox) {
  ClampTextureAngle(aAngle);
  const std::string key = TextureKey(aTextureId, aMode, aAngle);
  // aGraphic is read only on a cache miss, so a changed picture needs another id to show. The clip
  // has not been touched yet, so leaving here needs no restore.
  if (!IsCached(key) && !Cache(key, aGraphic.convertToFormat(QImage::Format_ARGB32), aAngle)) return;
  const TCanvas::TClipState saved = aCanvas.SaveClip();
  std::vector<TRect> rects;
  for (const QRect& r : aRegion) rects.push_back(Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()));
  aCanvas.SetClipRegion(rects);
  Draw(aCanvas, aRgnBox, aDpi, key, aTranslation, aUnitsPerPixel, aMode, aAngle, aScreenBox);
  aCanvas.RestoreClip(saved);
}

void TCADTextureRenderer::Draw(TCanvas& aCanvas, const TRect& aRgnBox, int aDpi, const std::string& aKey,
                               const tKoord& aTranslation, double aUnitsPerPixel, uint8_t aMode, double aAngle,
                               const TRect& aScreenBox) {
  ClampTextureAngle(aAngle);
  // The right and bottom edges of the screen box are taken as inclusive; adding 1 makes them
  // exclusive for the clipping in visible.
  const TRect screen = Rect(aScreenBox.Left, aScreenBox.Top, aScreenBox.Right + 1, aScreenBox.Bottom + 1);
  const QImage* bmp = Cached(aKey);
  if (!bmp || bmp->isNull()) return;
  if (aDpi <= 0 || !(aUnitsPerPixel > 0) || !std::isfinite(aUnitsPerPixel)) return;
  // The canvas state changes from here on. No branch below returns early, so both restores at the
  // end are reached.
  const int oldMode = aCanvas.SetStretchMode(TCanvas::COLORONCOLOR);
  const TPoint oldOrigin = aCanvas.BrushOrigin();
  const int tileW = TileSize(bmp->width(), aDpi, aUnitsPerPixel);
  const int tileH = TileSize(bmp->height(), aDpi, aUnitsPerPixel);
  fLastTileW = tileW;
  fLastTileH = tileH;
  // The translation is in drawing units: 50 at 0.5 units per pixel moves left by 100 pixels. Only
  // left and top move, while right and bottom stay on the box. 64 bits keep these sums and cols *
  // tileW from overflowing.
  const int64_t left = aRgnBox.Left + ClampCoord(aTranslation.X / aUnitsPerPixel);
  const int64_t top = aRgnBox.Top + ClampCoord(aTranslation.Y / aUnitsPerPixel);
  const int64_t right = aRgnBox.Right, bottom = aRgnBox.Bottom;
  const QRgb mean = fMeanColours.count(aKey) ? fMeanColours[aKey] : MeanColour(*bmp);
  const bool tiny = tileW < 2 || tileH < 2;
  auto fillMean = [&](const TRect& r) {
    const TBrush old = aCanvas.Brush();
    aCanvas.Brush().Color = FromQColor(QColor(mean));
    aCanvas.Brush().Style = bsSolid;
    aCanvas.FillRect(r);
    aCanvas.Brush() = old;
  };
  auto visible = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
    // Without an overlap the edges come out equal or crossed, so each branch tests IsEmpty before
    // painting.
    return Rect(static_cast<int>(std::max<int64_t>(l, screen.Left)), static_cast<int>(std::max<int64_t>(t, screen.Top)),
                static_cast<int>(std::min<int64_t>(r, screen.Right)), static_cast<int>(std::min<int64_t>(b, screen.Bottom)));
  };

  if (aMode == 1 && IsRightAngle(aAngle)) {
    const int64_t w = right - left, h = bottom - top;
    // Rounded up: width 250 with tiles of 100 gives (250 + 99) / 100 = 3 columns. The last one may
    // pass the right edge, where the canvas clip has to cut it.
    const int64_t cols = w > 0 ? (w + tileW - 1) / tileW : 0, rows = h > 0 ? (h + tileH - 1) / tileH : 0;
    if (rows >= 1 && cols >= 1) {
      // Only tiles that meet the screen: the tiled fill covers exactly them.
      const TRect vis = visible(left, top, left + cols * tileW, top + rows * tileH);
      if (!vis.IsEmpty()) {
        if (tiny) {
          fillMean(vis);
        } else {
          // One tiled fill covers exactly the tiles that meet the screen, at any tile size.
          aCanvas.SetBrushOrigin({static_cast<int>(left), static_cast<int>(top)});
          // The brush origin lies at the shifted box corner, not at vis, so the pattern keeps its
          // place when another part becomes visible.
          aCanvas.FillRectTiled(vis, *bmp, QSizeF(tileW, tileH));
        }
      }
    }
  } else if (aMode == 1) {
    // For other angles the visible target is turned back into the texture's unturned plane. The
    // bounds found there are filled with upright tiles, and the painter turns them into an image
    // of the target's size. Both bounds use the same centre, so their distance gives the tile
    // phase.
    const QRectF area(QPointF(left, top), QPointF(right, bottom));
    const QPointF centre = area.center();
    const QRect rotatedArea = TurnedBounds(area, centre, -aAngle);
    const TRect target = visible(left, top, right, bottom);
    if (!target.IsEmpty() && area.width() > 0 && area.height() > 0) {
      if (tiny) {
        fillMean(target);
      } else {
        const QRectF targetF(target.Left, target.Top, target.Width(), target.Height());
        const QRect source = TurnedBounds(targetF, centre, -aAngle);
        // The second modulo makes the offset non-negative: a distance of -30 with tiles of 100
        // gives -30, then 70.
        const int offX = ((source.left() - rotatedArea.left()) % tileW + tileW) % tileW;
        const int offY = ((source.top() - rotatedArea.top()) % tileH + tileH) % tileH;
        QBrush brush(*bmp);
        brush.setTransform(QTransform::fromScale(double(tileW) / bmp->width(), double(tileH) / bmp->height()));
        QImage result(target.Width(), target.Height(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is cleared before painting.
        result.fill(Qt::transparent);
        QPainter p(&result);
        // Puts the centre of source on the centre of result and turns about it. The last translate
        // makes source's upper left corner the origin, which the brush origin and the fill
        // rectangle rely on.
        p.translate(result.width() / 2.0, result.height() / 2.0);
        p.rotate(-aAngle);
        p.translate(-source.width() / 2.0, -source.height() / 2.0);
        p.setBrushOrigin(-offX, -offY);
        p.fillRect(QRect(0, 0, source.width(), source.height()), brush);
        p.end();
        aCanvas.StretchDrawImage(target, result);
      }
    }
  } else if (aMode == 2) {
    if (right > left && bottom > top) {
      const TRect vis = visible(left, top, right, bottom);
      if (!vis.IsEmpty()) {
        // Only the visible part of the stretched copy.
        const double fx = bmp->width() / double(right - left), fy = bmp->height() / double(bottom - top);
        // A bitmap 200 wide over a box of 400 gives fx = 0.5; a visible part from 100 to 300 then
        // reads 100 source pixels from 50 on.
        const QRectF src((vis.Left - left) * fx, (vis.Top - top) * fy, vis.Width() * fx, vis.Height() * fy);
        QRect s = src.toAlignedRect().intersected(bmp->rect());
        // Aligning and cutting to the bitmap can leave nothing at its edge; the nearest single
        // pixel is used then.
        if (s.isEmpty()) s = QRect(std::clamp(int(src.left()), 0, bmp->width() - 1), std::clamp(int(src.top()), 0, bmp->height() - 1), 1, 1);
        aCanvas.StretchDrawImage(vis, *bmp, s);
      }
    }
  }
  aCanvas.SetBrushOrigin(oldOrigin);
  aCanvas.SetStretchMode(oldMode);
}

}  // namespace quor
