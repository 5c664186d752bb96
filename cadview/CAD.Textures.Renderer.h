#pragma once
// Paints a texture into the bounding box of a polygon while the canvas is clipped to the
// polygon: tiles repeated from an origin or one stretched copy, turned by an angle and shifted
// by a translation. Decoded textures are cached by key with their right-angle turns applied.
// Only the part of the box that meets the screen is painted; tiles below 2 pixels fill with the
// texture's mean colour.
#include <QImage>
#include <QRegion>
#include <cstdint>
#include <map>
#include <string>

#include "cad/CAD.Textures.h"
#include "platform/ui/Graphics.h"

namespace quor {

struct TCADTextureRenderInfo {
  bool fDrawTextures = false;
  const TCADTextureReference* fTextureReference = nullptr;
  ICADTexturePtr fTexture;
  double fUnitsPerPixel = 0;

  static TCADTextureRenderInfo Create(const TCADTextureReference& aTextureReference, ICADTexturePtr aTexture,
                                      double aUnitsPerPixel);
  static TCADTextureRenderInfo NoTexture() { return {}; }
};

class TCADTextureRenderer {
 public:
  // The texture of a render information into aRgnBox (canvas pixels); aScreenBox is the visible
  // part of the canvas. The caller has clipped the canvas.
  void Draw(TCanvas& aCanvas, const TRect& aRgnBox, const TRect& aScreenBox, const TCADTextureRenderInfo& aRenderInfo);
  // A texture given as a picture: the canvas is clipped to region meanwhile.
  void Draw(TCanvas& aCanvas, const TRect& aRgnBox, const QRegion& aRegion, const QImage& aGraphic, int aDpi,
            const std::string& aTextureId, const tKoord& aTranslation, double aUnitsPerPixel, uint8_t aMode,
            double aAngle, const TRect& aScreenBox);
  // The cached bitmap of aKey; nothing when it is not cached.
  void Draw(TCanvas& aCanvas, const TRect& aRgnBox, int aDpi, const std::string& aKey, const tKoord& aTranslation,
            double aUnitsPerPixel, uint8_t aMode, double aAngle, const TRect& aScreenBox);

  // id + "_" + mode + "_" + the angle with 3 decimals when it is a right angle, else 0.
  static std::string TextureKey(const std::string& aId, uint8_t aMode, double aAngle);
  // Round(pixels / dpi * 25.39999999 / unitsPerPixel), at least 1.
  static int TileSize(int aPixels, int aDpi, double aUnitsPerPixel);
  static bool IsRightAngle(double aAngle);

  bool IsCached(const std::string& aKey) const { return fBitmapTextures.count(aKey) != 0; }
  std::size_t CacheSize() const { return fBitmapTextures.size(); }
  const QImage* Cached(const std::string& aKey) const;
  // Tile size of the last painting (for checks).
  int LastTileW() const { return fLastTileW; }
  int LastTileH() const { return fLastTileH; }

 private:
  const QImage* Cache(const std::string& aKey, QImage aImage, double aAngle);
  std::map<std::string, QImage> fBitmapTextures;
  std::map<std::string, QRgb> fMeanColours;
  int fLastTileW = 0, fLastTileH = 0;
};

// A texture's image data as a 32-bit picture (bitmap, metafile, JPEG, PNG); null when the file
// type has no picture or the data does not decode (with a log line).
QImage DecodeTexture(const ICADTexture& aTexture);

}  // namespace quor
