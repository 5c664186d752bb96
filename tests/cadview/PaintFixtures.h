/*
 * Gives the paint tests their input and a way to check the output. Simple shapes are one
 * tCadRealEnt; polygons, texts and areas are a tCadExtraEnt that travels with a plain CAD_EXTENDED
 * header from Ext(). The canvas notes a call first and then forwards it to TCanvas, so a test can
 * check both the calls and the resulting pixels. Polygon points and area blobs are raw heap
 * pointers inside the entity, which tests that draw one directly release with FreeCadEntData.
 */
#pragma once
// Small drawings for the painter: entity builders and a canvas that records what it is asked to
// draw (with the pen and brush in force) while it paints on an image.
#include <QImage>
#include <QPainter>
#include <memory>
#include <string>
#include <vector>

#include "cad/CAD.Routines.h"
#include "cad/CadArray.h"
#include "platform/image/Pictures.h"
#include "platform/os/Streams.h"
#include "platform/ui/Graphics.h"

namespace quor::painttest {

inline tCadRealEnt Line(double x0, double y0, double x1, double y1, uint8_t pat = 3, uint8_t col = 0) {
  tCadRealEnt h;
  InitCadEnt(h, CAD_LINE, pat, col);
  h.p0 = {x0, y0};
  h.p1 = {x1, y1};
  return h;
}

inline tCadRealEnt Circle(double x, double y, double r, uint8_t pat = 3) {
  tCadRealEnt h;
  InitCadEnt(h, CAD_CIRCLE, pat, 0);
  h.p0 = {x, y};
  h.radius = r;
  return h;
}

// An arc about (x, y) from the start point at angle a0 (radians) sweeping by sweep.
inline tCadRealEnt Arc(double x, double y, double r, double a0, double sweep, uint8_t pat = 3) {
  tCadRealEnt h;
  InitCadEnt(h, CAD_ARC, pat, 0);
  h.p0 = {x, y};
  // The radius is carried by the distance from p0 to p1, and h.radius is not set here: Arc(50, 50,
  // 20, 0, 0.05) starts at (70, 50).
  h.p1 = {x + r * std::cos(a0), y + r * std::sin(a0)};
  h.winkel = sweep;
  return h;
}

inline tCadExtraEnt Rectangle(double x, double y, double w, double h, uint8_t col = 0) {
  tCadExtraEnt e;
  e.SetKind(EX_POLYGON);
  e.col = col;
  e.pat = 3;
  e.polygon.startp = {x, y};
  // The outline is closed explicitly by ending on startp: Rectangle(10, 10, 50, 50) runs from (10,
  // 10) through (60, 10), (60, 60) and (10, 60) back to (10, 10).
  e.polygon.poly = new tPolyPointList{{0, x + w, y, 0}, {0, x + w, y + h, 0}, {0, x, y + h, 0}, {0, x, y, 0}};
  return e;
}

inline tCadRealEnt Ext(uint8_t col = 0, uint8_t pat = 3) {
  tCadRealEnt h;
  InitCadEnt(h, CAD_EXTENDED, pat, col);
  return h;
}

// The header is taken by value, so a temporary such as Ext() can be passed and AddEnt works on a
// local copy.
inline void Add(tCadArray& a, tCadRealEnt h, const tCadExtraEnt& e) { a.AddEnt(h, e); }
inline void Add(tCadArray& a, const tCadRealEnt& h) { a.AddSimpleEnt(h); }

inline tCadExtraEnt Text(const std::string& s, double x, double y, double height, char charset = 'P',
                         double angle = 0, TTextPosition ori = TTextPosition::_left) {
  tCadExtraEnt e;
  e.SetKind(EX_TEXT);
  e.pat = 3;
  e.text.txtp = {x, y};
  e.text.txtstr.Set(s);
  e.text.txtcharset = charset;
  e.text.txtf_h = static_cast<float>(height);
  // Width and height get the same value, so a negative height makes both negative.
  e.text.txtf_b = static_cast<float>(height);
  e.text.txtwinkel = angle;
  e.text.txtori = ori;
  return e;
}

inline std::unique_ptr<os::TMemoryStream> Blob(const std::string& bytes) {
  auto s = std::make_unique<os::TMemoryStream>();
  s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Rewinds, so that a reader starts at the first byte written.
  s->SetPosition(0);
  return s;
}

// A picture of w x h pixels: four quadrants red, green, blue and yellow (top-left first).
inline QImage Quadrants(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  // Halves are integer divisions, so with an odd size the extra row or column goes to the lower or
  // right quadrants: with h = 5, rows 0 and 1 are the top half.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, y < h / 2 ? (x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 160, 0))
                                   : (x < w / 2 ? qRgb(0, 0, 255) : qRgb(255, 220, 0)));
  return img;
}

inline tCadExtraEnt Area(TBereichTyp type, double x, double y, double w, double h, const std::string& bytes,
                         double angle = 0) {
  tCadExtraEnt e;
  e.SetKind(EX_AREA);
  e.area.berp = {x, y};
  e.area.bertyp = type;
  e.area.ber_b = static_cast<float>(w);
  e.area.ber_h = static_cast<float>(h);
  e.area.berwinkel = angle;
  // release() hands the stream over to the entity; with empty bytes berblob is left as SetKind
  // made it.
  if (!bytes.empty()) e.area.berblob = Blob(bytes).release();
  return e;
}

inline tCadExtraEnt Barcode(const std::string& text, double x, double y, double w, double h, double angle = 0) {
  tCadExtraEnt e = Area(TBereichTyp::bereich_barcode, x, y, w, h, "", angle);
  e.area.berstr.Set(text);
  return e;
}

// Records the drawing calls (with the pen and brush in force) and paints them on its image.
class RecordingCanvas : public TCanvas {
 public:
  // pts depends on the kind: a LineTo holds start and end, a rectangle call two opposite corners.
  // tile is filled for FillRectTiled alone.
  struct Op {
    std::string kind;
    TColor pen = 0;
    int penWidth = 0;
    TPenStyle penStyle = psSolid;
    TColor brush = 0;
    TBrushStyle brushStyle = bsSolid;
    std::vector<TPoint> pts;
    QSizeF tile;
  };
  // 96 pixels per inch whether or not the application exists yet (Qt assumes 100 without one).
  RecordingCanvas(int w, int h) : image(w, h, QImage::Format_ARGB32) {
    image.fill(Qt::white);
    // 96 / 0.0254 is about 3779.5 dots per metre, rounded up.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
  }
  ~RecordingCanvas() override {
    // Ends painting while image, the painter's device, still exists.
    if (owned) owned->end();
  }

  void MoveTo(int X, int Y) override {
    Record("MoveTo", {{X, Y}});
    TCanvas::MoveTo(X, Y);
  }
  void LineTo(int X, int Y) override {
    // PenPos() has to be read before the base call moves the pen; afterwards the start of the line
    // would be lost.
    Record("LineTo", {PenPos(), {X, Y}});
    TCanvas::LineTo(X, Y);
  }
  void Polyline(const TPoint* Points, int Count) override {
    Record("Polyline", std::vector<TPoint>(Points, Points + Count));
    TCanvas::Polyline(Points, Count);
  }
  void Polygon(const TPoint* Points, int Count) override {
    Record("Polygon", std::vector<TPoint>(Points, Points + Count));
    TCanvas::Polygon(Points, Count);
  }
  void FillRect(const TRect& R) override {
    Record("FillRect", {{R.Left, R.Top}, {R.Right, R.Bottom}});
    TCanvas::FillRect(R);
  }
  void FillRectTiled(const TRect& R, const QImage& Tile, const QSizeF& TileSize) override {
    Record("FillRectTiled", {{R.Left, R.Top}, {R.Right, R.Bottom}});
    ops.back().tile = TileSize;
    TCanvas::FillRectTiled(R, Tile, TileSize);
  }
  void GlyphOut(int X, int Y, const std::u32string& Text, const TGlyphFont& Font, TColor Color) override {
    Record("Glyph", {{X, Y}});
    // For glyphs, pen holds the text colour instead of the canvas pen. Fonts go to a separate list
    // in the same order, so clear both lists together if entries are to be matched by index.
    ops.back().pen = Color;
    glyphs.push_back(Font);
    TCanvas::GlyphOut(X, Y, Text, Font, Color);
  }
  void InvertRect(const TRect& R) override {
    Record("Invert", {{R.Left, R.Top}, {R.Right, R.Bottom}});
    TCanvas::InvertRect(R);
  }

  // Returns copies in drawing order, which stay valid after a test clears ops.
  std::vector<Op> Of(const std::string& kind) const {
    std::vector<Op> out;
    for (const auto& o : ops)
      if (o.kind == kind) out.push_back(o);
    return out;
  }
  QImage Image() {
    if (owned) {
      // Painting is finished before the image is handed out. Drawing may go on afterwards, as
      // RequirePainter() then makes a new painter on the same image.
      owned->end();
      owned.reset();
      PainterReplaced();
    }
    return image;
  }

  std::vector<Op> ops;
  std::vector<TGlyphFont> glyphs;
  QImage image;

 protected:
  QPainter* RequirePainter() override {
    if (!owned) {
      // Made on first use; owned is set before PainterReplaced(), so a nested request would find
      // this painter and not build a second one.
      owned = std::make_unique<QPainter>(&image);
      PainterReplaced();
    }
    return owned.get();
  }

 private:
  void Record(const char* kind, std::vector<TPoint> pts) {
    // The values follow the field order of Op, so a field added or moved there must be matched
    // here. Pen and brush are stored by value, and later changes do not alter earlier entries.
    ops.push_back({kind, Pen().Color, Pen().Width, Pen().Style, Brush().Color, Brush().Style, std::move(pts), {}});
  }
  std::unique_ptr<QPainter> owned;
};

}  // namespace quor::painttest
