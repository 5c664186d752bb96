#pragma once
// Fonts, pens, brushes, the canvas over QPainter, and bitmaps over QImage.

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QTransform>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Types.h"

class QPainter;
class QFont;

namespace quor {

enum TFontStyleKind : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

// Font: Name, Size in points, Color, Style. Height is the negative pixel height at the screen's
// pixels per inch, as the framework uses it. Named Windows fonts map to the installed sans fonts.
class TFont : public TObject {
 public:
  TFont();
  std::string ClassName() const override { return "TFont"; }

  const std::string& Name() const { return fName; }
  void SetName(const std::string& Value);
  int Size() const { return fSize; }
  void SetSize(int Value);
  int Height() const;
  void SetHeight(int Value);
  TColor Color() const { return fColor; }
  void SetColor(TColor Value);
  TFontStyles Style() const { return fStyle; }
  void SetStyle(TFontStyles Value);
  int Orientation() const { return fOrientation; }  // tenths of a degree
  void SetOrientation(int Value) { fOrientation = Value; }

  void Assign(const TFont& Source);
  bool SameAs(const TFont& Other) const;
  QFont ToQFont() const;

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::string fName = "MS Sans Serif";
  int fSize = 8;
  TColor fColor = clWindowText;
  TFontStyles fStyle = 0;
  int fOrientation = 0;
};

// Maps a Windows font name onto an installed family.
std::string MapFontFamily(const std::string& Name);

enum class TPenStyle { psSolid, psDash, psDot, psClear };
using enum TPenStyle;
enum class TBrushStyle { bsSolid, bsClear };
using enum TBrushStyle;

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = psSolid;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

// Text drawing flags (DrawText).
enum TTextFlag : uint32_t {
  DT_LEFT = 0, DT_CENTER = 1, DT_RIGHT = 2, DT_VCENTER = 4, DT_BOTTOM = 8, DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100, DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800, DT_END_ELLIPSIS = 0x8000
};

class TGraphic;

// A canvas draws through a QPainter that is either borrowed (while a control paints) or owned
// (a bitmap's canvas). Coordinates are pixels relative to the canvas origin.
class TCanvas : public TObject {
 public:
  TCanvas();
  ~TCanvas() override;
  std::string ClassName() const override { return "TCanvas"; }

  TFont& Font() { return fFont; }
  TPen& Pen() { return fPen; }
  TBrush& Brush() { return fBrush; }
  TPoint PenPos() const { return fPenPos; }

  virtual void MoveTo(int X, int Y) { fPenPos = {X, Y}; }
  virtual void LineTo(int X, int Y);
  virtual void FillRect(const TRect& R);
  virtual void FrameRect(const TRect& R);
  void Rectangle(const TRect& R);
  void RoundRect(const TRect& R, int CornerW, int CornerH);
  void Ellipse(const TRect& R);
  virtual void Polygon(const TPoint* Points, int Count);
  // Connected lines through the points with the pen; the pen position ends at the last point.
  virtual void Polyline(const TPoint* Points, int Count);
  void TextOut(int X, int Y, const std::string& Text);
  void TextRect(const TRect& R, int X, int Y, const std::string& Text);
  // Draws or measures (DT_CALCRECT: R becomes the needed rectangle) text with the given flags.
  int DrawText(const std::string& Text, TRect& R, uint32_t Flags);
  TPoint TextExtent(const std::string& Text);
  int TextWidth(const std::string& Text) { return TextExtent(Text).X; }
  int TextHeight(const std::string& Text) { return TextExtent(Text).Y; }
  void Draw(int X, int Y, const TGraphic& Graphic);
  void StretchDraw(const TRect& R, const TGraphic& Graphic);
  void DrawImage(int X, int Y, const QImage& Image);
  void SetPixel(int X, int Y, TColor Color);
  // Fills R with Color at constant opacity Alpha (0..255) over what is there.
  void FillRectAlpha(const TRect& R, TColor Color, int Alpha);

  // Clipping. Without a clip the whole device is drawn on; ClipRect then answers the device's
  // rectangle. A saved state restores exactly the clip that was in force.
  struct TClipState {
    bool Active = false;
    QRegion Region;
  };
  bool HasClip() const { return fClip.Active; }
  TRect ClipRect();
  void SetClipRect(const TRect& R);
  void SetClipRegion(const std::vector<TRect>& Rects);
  void IntersectClipRect(const TRect& R);
  void RemoveClip();
  TClipState SaveClip() const { return fClip; }
  void RestoreClip(const TClipState& State);

  // Clip to a polygon, filled by the winding rule (else alternate); replaces the clip.
  void SetClipPolygon(const TPoint* Points, int Count, bool Winding);
  // Inverts the pixels of R (the destination-invert copy).
  virtual void InvertRect(const TRect& R);

  // Stretched copies: COLORONCOLOR drops pixels, HALFTONE averages them. Answers the old mode.
  enum TStretchMode { COLORONCOLOR = 3, HALFTONE = 4 };
  int StretchMode() const { return fStretchMode; }
  int SetStretchMode(int Mode);
  // Copies Source (the whole image when empty) of Image into R, by the stretch mode.
  virtual void StretchDrawImage(const TRect& R, const QImage& Image, const QRectF& Source = QRectF());
  // The origin of patterned fills.
  TPoint BrushOrigin() const { return fBrushOrigin; }
  void SetBrushOrigin(const TPoint& P) { fBrushOrigin = P; }
  // Fills R with Tile repeated from the brush origin, each copy stretched to TileSize (the tile's
  // own size when empty) by the stretch mode.
  virtual void FillRectTiled(const TRect& R, const QImage& Tile, const QSizeF& TileSize = QSizeF());

  // World transform of every later call (on top of any transform of a borrowed painter).
  void SetWorldTransform(const QTransform& T);
  void ResetWorldTransform();
  const QTransform& WorldTransform() const { return fWorld; }

  // One glyph with its baseline origin at (X, Y): Height is the character cell height (ascent
  // plus descent) and AvgWidth the average character width in pixels (0: the face's own),
  // Escapement turns it counter-clockwise in tenths of a degree. Painted in the font colour.
  struct TGlyphFont {
    int Height = 0;
    int AvgWidth = 0;
    int Escapement = 0;
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    std::string Face;
  };
  virtual void GlyphOut(int X, int Y, const std::u32string& Text, const TGlyphFont& Font, TColor Color);
  // The QFont that GlyphOut uses (faces mapped to the installed fonts).
  static QFont GlyphQFont(const TGlyphFont& Font);
  // The colour of a pixel of an image device (clWhite where there is none).
  TColor PixelAt(int X, int Y);
  // A copy of the pixels of R on an image device (null where the device is no image).
  QImage CopyPixels(const TRect& R);
  // Puts pixels back unblended (a plain copy) with their top-left corner at (X, Y).
  void PutPixels(int X, int Y, const QImage& Image);
  // Vertical pixels per inch of the device.
  int PixelsPerInch();

  // Borrowed painting: the canvas draws on Painter, translated by (DX, DY) and clipped to Clip.
  void BeginPaint(QPainter* Painter);
  void EndPaint();
  bool Painting() const { return fPainter != nullptr; }
  QPainter* Painter() const { return fPainter; }

 protected:
  // Owned painting of a bitmap canvas: the image to paint on is asked for when needed.
  virtual QPainter* RequirePainter();
  // A new owned painter: the clip is applied to it afresh.
  void PainterReplaced() { fClipDirty = true; }

 private:
  QPainter* Active();
  void ApplyClip(QPainter& p);
  void ApplyPen(QPainter& p);
  void ApplyBrush(QPainter& p);
  TFont fFont;
  TPen fPen;
  TBrush fBrush;
  TPoint fPenPos;
  QPainter* fPainter = nullptr;
  TClipState fClip;
  int fStretchMode = COLORONCOLOR;
  TPoint fBrushOrigin;
  QTransform fWorld;
  bool fWorldActive = false;
  bool fWorldDirty = false;
  bool fBaseTransformKnown = false;
  QTransform fBaseTransform;
  QPainter* fClipPainter = nullptr;  // painter the clip was last applied to
  bool fClipDirty = false;
  bool fBaseClipKnown = false;       // clip of a borrowed painter when painting began
  bool fBaseClipActive = false;
  QRegion fBaseClip;
  std::unique_ptr<QPainter> fMeasure;
  QImage fMeasureImage;
};

// Base of pictures: bitmaps and icons.
class TGraphic : public TObject {
 public:
  std::string ClassName() const override { return "TGraphic"; }
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }
  virtual QImage ToImage() const = 0;
  bool Transparent() const { return fTransparent; }
  void SetTransparent(bool Value) { fTransparent = Value; }

 private:
  bool fTransparent = false;
};

class TBitmap;

// Bitmap canvas: paints on the bitmap's image, ended before the image is read.
class TBitmapCanvas : public TCanvas {
 public:
  explicit TBitmapCanvas(TBitmap& Owner) : fOwner(Owner) {}
  ~TBitmapCanvas() override;
  void Flush();

 protected:
  QPainter* RequirePainter() override;

 private:
  TBitmap& fOwner;
  std::unique_ptr<QPainter> fOwned;
};

class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int W, int H);
  ~TBitmap() override;
  std::string ClassName() const override { return "TBitmap"; }

  int Width() const override { return fImage.width(); }
  int Height() const override { return fImage.height(); }
  void SetSize(int W, int H);
  void SetWidth(int W) { SetSize(W, Height()); }
  void SetHeight(int H) { SetSize(Width(), H); }
  TCanvas& Canvas() { return fCanvas; }
  QImage ToImage() const override;
  void Assign(const QImage& Image);
  void Assign(const TBitmap& Source);
  TColor Pixel(int X, int Y) const;
  TColor TransparentColor() const;
  QImage& Image();

 private:
  friend class TBitmapCanvas;
  QImage fImage;
  TBitmapCanvas fCanvas{*this};
};

QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

}  // namespace quor
