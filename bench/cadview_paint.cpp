// The drawing painter against Cairo in the same run: 50,000 primitives (lines, circles, arcs and
// filled quadrilaterals) painted aliased into 1920 x 1080 by our painter (through the canvas on
// Qt's raster engine) and by Cairo from the same primitive list. Then a tiled texture over
// 4,000 x 4,000 pixels at 0 and 30 degrees, and 1,000 barcodes made and painted. Prints best-of-
// five times and the ratio ours / Cairo.
#include <cairo.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include "cad/CAD.Routines.h"
#include "cad/paldef.h"
#include "cadview/barcode.h"
#include "cadview/quorcad.h"
#include "platform/image/Pictures.h"
#include "platform/ui/Forms.h"

using namespace quor;

namespace {

constexpr int kW = 1920, kH = 1080;

// Runs fn once and returns its wall time in milliseconds. The steady clock cannot jump when the
// system time is set.
double Ms(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The smallest of the rounds is kept, since other load on the machine can only lengthen a run. The
// start value 1e300 gives way to the first round; with rounds at 0 it would be returned itself.
double Best(const std::function<void()>& fn, int rounds = 5) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) best = std::min(best, Ms(fn));
  return best;
}

// MakePrims fills every field whatever the kind, and the two painters read just those their kind
// needs. The angles a0 and sweep are in radians.
struct Prim {
  int kind;  // 0 line, 1 circle, 2 arc, 3 quadrilateral
  double x0, y0, x1, y1, r, a0, sweep;
  double qx[4], qy[4];
};

// The fixed seed gives the same list on each run with the same standard library, so times of
// separate runs can be compared.
std::vector<Prim> MakePrims(int n) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> X(0, kW), Y(0, kH), L(-60, 60), R(3, 40), A(0, 6.28);
  std::vector<Prim> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Prim p{};
    const int m = i % 10;
    // Of ten primitives in a row seven are lines, then come a circle, an arc and a quadrilateral:
    // 50,000 make 35,000 lines and 5,000 of each other kind.
    p.kind = m < 7 ? 0 : m == 7 ? 1 : m == 8 ? 2 : 3;
    p.x0 = X(rng);
    p.y0 = Y(rng);
    // The end lies up to 60 pixels away on each axis and may fall outside the image, so both
    // painters also have clipping to do.
    p.x1 = p.x0 + L(rng);
    p.y1 = p.y0 + L(rng);
    p.r = R(rng);
    p.a0 = A(rng);
    // From 0.2 to about 3.34 radians: no arc is vanishingly short, and the longest is a little
    // over half a turn.
    p.sweep = A(rng) / 2 + 0.2;
    // The corners go round a 20 x 14 box in order, each moved by up to 6 on both axes. Left
    // corners stay within -6 .. 6 and right ones within 14 .. 26 of x0, upper and lower ones
    // within -6 .. 6 and 8 .. 20 of y0, so the outline never crosses itself.
    for (int k = 0; k < 4; ++k) {
      p.qx[k] = p.x0 + (k == 1 || k == 2 ? 20 : 0) + L(rng) / 10;
      p.qy[k] = p.y0 + (k >= 2 ? 14 : 0) + L(rng) / 10;
    }
    out.push_back(p);
  }
  return out;
}

// The same primitives as a drawing; with NoMoveMir and one unit per pixel the coordinates are
// the pixels Cairo gets.
void ToDrawing(const std::vector<Prim>& prims, tCadArray& a) {
  for (const Prim& p : prims) {
    tCadRealEnt h;
    switch (p.kind) {
      case 0:
        InitCadEnt(h, CAD_LINE, 3, 0);
        h.p0 = {p.x0, p.y0};
        h.p1 = {p.x1, p.y1};
        a.AddSimpleEnt(h);
        break;
      case 1:
        InitCadEnt(h, CAD_CIRCLE, 3, 0);
        h.p0 = {p.x0, p.y0};
        h.radius = p.r;
        a.AddSimpleEnt(h);
        break;
      case 2:
        InitCadEnt(h, CAD_ARC, 3, 0);
        h.p0 = {p.x0, p.y0};
        // The arc is given by its centre, its starting point on the circle and the sweep; the
        // radius is not stored but follows from the distance of p0 and p1.
        h.p1 = {p.x0 + p.r * std::cos(p.a0), p.y0 + p.r * std::sin(p.a0)};
        h.winkel = p.sweep;
        a.AddSimpleEnt(h);
        break;
      default: {
        InitCadEnt(h, CAD_EXTENDED, 3, 0);
        tCadExtraEnt e;
        e.SetKind(EX_POLYGON);
        // The first corner is kept apart from the list, and the list ends with it again to close
        // the outline.
        e.polygon.startp = {p.qx[0], p.qy[0]};
        e.polygon.poly = new tPolyPointList{{0, p.qx[1], p.qy[1], 0}, {0, p.qx[2], p.qy[2], 0},
                                            {0, p.qx[3], p.qy[3], 0}, {0, p.qx[0], p.qy[0], 0}};
        a.AddEnt(h, e);
        break;
      }
    }
  }
}

void CairoPaint(const std::vector<Prim>& prims, cairo_t* cr) {
  // Each round starts from a white image, so the clearing is part of Cairo's time.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const Prim& p : prims) {
    switch (p.kind) {
      case 0:
        // Whole coordinates are pixel corners in Cairo; the half moves the line of width 1 onto
        // pixel centres.
        cairo_move_to(cr, p.x0 + 0.5, p.y0 + 0.5);
        cairo_line_to(cr, p.x1 + 0.5, p.y1 + 0.5);
        cairo_stroke(cr);
        break;
      case 1:
        cairo_new_sub_path(cr);
        cairo_arc(cr, p.x0, p.y0, p.r, 0, 2 * M_PI);
        cairo_stroke(cr);
        break;
      case 2:
        cairo_new_sub_path(cr);
        // cairo_arc runs from the first angle up to the second, so the negated end comes first: a0
        // = 1 and sweep = 0.5 give -1.5 to -1. Swapped, it would draw the rest of the circle.
        cairo_arc(cr, p.x0, p.y0, p.r, -p.a0 - p.sweep, -p.a0);
        cairo_stroke(cr);
        break;
      default:
        cairo_move_to(cr, p.qx[0], p.qy[0]);
        for (int k = 1; k < 4; ++k) cairo_line_to(cr, p.qx[k], p.qy[k]);
        cairo_close_path(cr);
        cairo_fill(cr);
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when the application object is made, so this must come first. A value
  // set by the user is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  InitializePalette();
  SetQuorCadDpi(96);

  // 1. 50,000 primitives.
  const auto prims = MakePrims(50000);
  tCadArray drawing("BENCH");
  ToDrawing(prims, drawing);
  TQuorIMG img;
  img.LoadFromVram(&drawing);
  img.NoMoveMir = true;
  img.DrawPolys = true;
  // Millimetres per pixel at the 96 dpi set above, about 0.2646.
  img.FaktX = img.FaktY = 25.4 / 96;
  TBitmap bmp(kW, kH);
  const double ours = Best([&] { img.Draw(bmp.Canvas(), Rect(0, 0, kW, kH)); });
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  const double cairo = Best([&] {
    CairoPaint(prims, cr);
    // Drawing still pending is finished inside the measured time.
    cairo_surface_flush(surface);
  });
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  std::printf("%-44s %10s %10s %8s\n", "step", "ours", "Cairo", "ratio");
  std::printf("%-44s %8.1f ms %8.1f ms %7.2fx\n", "50,000 primitives into 1920 x 1080", ours, cairo, ours / cairo);

  // 2. A tiled texture over 4,000 x 4,000 pixels.
  QImage tex(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) tex.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) * 4));
  const std::string png = image::EncodePicture(tex, "PNG");
  auto data = std::make_unique<os::TMemoryStream>();
  data->Write(png.data(), static_cast<int32_t>(png.size()));
  ICADTexturePtr texture = std::make_shared<TCADTexture>(std::move(data), 96, 4, "bench");
  TBitmap big(4000, 4000);
  for (double angle : {0.0, 30.0}) {
    // Renderer and render info are made anew for each angle and outside the timed call, so their
    // construction is not counted.
    TCADTextureRenderer renderer;
    TCADTextureReference ref("bench", {0, 0}, angle, 1);
    const auto info = TCADTextureRenderInfo::Create(ref, texture, 25.4 / 96);
    const double t = Best([&] { renderer.Draw(big.Canvas(), Rect(0, 0, 4000, 4000), Rect(0, 0, 3999, 3999), info); });
    char name[64];
    std::snprintf(name, sizeof name, "texture 4,000 x 4,000 px at %.0f degrees", angle);
    // The area is 16 million pixels and t is in milliseconds: 20 ms would print 800 Mpx/s.
    std::printf("%-44s %8.1f ms %10s %8s  (%.0f Mpx/s)\n", name, t, "-", "-", 16.0 / t * 1000);
  }

  // 3. 1,000 barcodes made, and made and painted.
  const double made = Best([&] {
    for (int i = 0; i < 1000; ++i) {
      auto block = TBarcode::GetBarcode("EAN13:" + std::to_string(400638133000 + i), 0, 0, 40, 20, 0);
      // A code that came out empty would make the time meaningless, so the run ends here.
      if (block->IsEmpty()) std::abort();
    }
  });
  tCadArray codes("CODES");
  for (int i = 0; i < 1000; ++i) {
    tCadRealEnt h;
    InitCadEnt(h, CAD_EXTENDED, 3, 0);
    tCadExtraEnt e;
    e.SetKind(EX_AREA);
    e.area.bertyp = TBereichTyp::bereich_barcode;
    // 40 columns by 25 rows. The last cell starts at 1872, 1032 and with its 44 x 38 ends at 1916,
    // 1070, so the codes fit the 1920 x 1080 bitmap without overlapping.
    e.area.berp = {(i % 40) * 48.0, (i / 40) * 43.0};
    e.area.ber_b = 44;
    e.area.ber_h = 38;
    e.area.berstr.Set("EAN13:" + std::to_string(400638133000 + i));
    codes.AddEnt(h, e);
  }
  TQuorIMG bars;
  bars.LoadFromVram(&codes);
  bars.NoMoveMir = true;
  bars.FaktX = bars.FaktY = 25.4 / 96;
  const double painted = Best([&] { bars.Draw(bmp.Canvas(), Rect(0, 0, kW, kH)); });
  std::printf("%-44s %8.1f ms\n", "1,000 EAN-13 made", made);
  std::printf("%-44s %8.1f ms\n", "1,000 EAN-13 made and painted (1920 x 1080)", painted);
  return 0;
}
