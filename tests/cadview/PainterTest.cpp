#include <gtest/gtest.h>

#include <QColor>
#include <QRect>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/Basics.h"
#include "base/System.h"
#include "cad/paldef.h"
#include "cadview/quorcad.h"
#include "platform/image/PictureFormats.h"
#include "PaintFixtures.h"
#include "cad/CompCad.h"
#include "tests/cad/CadFixtures.h"
#include "support/Sweep.h"
#include "support/TempDir.h"
#include "support/UiTest.h"

namespace quor {
namespace {

using namespace painttest;

struct PainterFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
    InitializePalette();
    SetQuorCadDpi(96);
    // One drawing unit is one pixel, no shift and no mirroring.
    img.NoMoveMir = true;
    img.FaktX = img.FaktY = 25.4 / 96;
  }
  tCadArray drawing{"T"};
  TQuorIMG img;
  RecordingCanvas canvas{200, 200};
  const TRect all = Rect(0, 0, 200, 200);

  void Load() { img.LoadFromVram(&drawing); img.NoMoveMir = true; img.FaktX = img.FaktY = 25.4 / 96; }
  void Paint(const tCadRealEnt& h, const tCadExtraEnt& e = {}, bool fill = false, int id = -1) {
    img.DrawEnt(h, e, canvas, all, fill, false, false, false, id);
  }
};

TEST_F(PainterFixture, LinePatternsDashByTheirUnits) {
  img.DrawPatternLine(canvas, 0, 10, 100, 10, 3);
  EXPECT_EQ(canvas.Of("LineTo").size(), 1u);
  canvas.ops.clear();
  canvas.Pen().Width = 0;  // the hairline of the default line width
  // Pattern 1 on the screen: dashes and gaps of 3 units, a unit being 2 % of the line.
  img.DrawPatternLine(canvas, 0, 20, 100, 20, 1);
  auto dashes = canvas.Of("LineTo");
  ASSERT_GE(dashes.size(), 8u);
  EXPECT_EQ(dashes[0].pts[0].X, 0);
  EXPECT_EQ(dashes[0].pts[1].X, 6);
  EXPECT_EQ(dashes[1].pts[0].X, 12);
  // A thick pen (over 0.005 inch) lengthens every gap by one unit.
  canvas.ops.clear();
  canvas.Pen().Width = 3;
  img.DrawPatternLine(canvas, 0, 30, 100, 30, 1);
  dashes = canvas.Of("LineTo");
  EXPECT_EQ(dashes[1].pts[0].X, 14);
  // Patterns above 9 draw nothing.
  canvas.ops.clear();
  img.DrawPatternLine(canvas, 0, 30, 100, 30, 10);
  EXPECT_TRUE(canvas.ops.empty());
}

TEST_F(PainterFixture, PatternsAreDashedOnlyWhereTheDeviceIs) {
  img.toPrinter = true;  // printer units do not grow with the line: a long line has many dashes
  img.DrawPatternLine(canvas, -1000000000, 50, 1000000000, 50, 1);
  const auto lines = canvas.Of("LineTo");
  EXPECT_LT(canvas.ops.size(), 2000u);
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_LT(std::abs(l.pts[1].X), 1000);
  canvas.ops.clear();
  img.toPrinter = false;
  // A circle arc of a radius far beyond the device, passing through it.
  img.DrawPatternArc(canvas, 2, 100, 1000000100, 1e9, 4.5, 4.95);
  EXPECT_LT(canvas.ops.size(), 20000u);
  // A circle that misses the device paints nothing: beside it, or around it with the centre on
  // the device (solid and dashed).
  for (int pat : {3, 2}) {
    canvas.ops.clear();
    img.DrawPatternArc(canvas, 3, 5000, 5000, 10, 0, 6.28);
    img.DrawPatternArc(canvas, pat, 100, 100, 1e9, 0, 6.28);
    img.DrawPatternArc(canvas, pat, 100, 100, 1e7, 1, 4);
    img.DrawPatternArc(canvas, pat, 150, 120, 300, 0, 6.28);
    EXPECT_TRUE(canvas.ops.empty()) << pat;
  }
  // Centred on the device and reaching past its sides: still painted, and only near the device.
  canvas.ops.clear();
  img.DrawPatternArc(canvas, 3, 100, 100, 130, 0, 6.28);
  std::size_t near = 0;
  for (const auto& op : canvas.Of("Polyline")) near += op.pts.size();
  EXPECT_GT(near, 0u);
  EXPECT_LT(near, 500u);
}

TEST_F(PainterFixture, ArcsCirclesAndTheDegenerateArc) {
  Paint(Arc(50, 50, 20, 0, 0.05));
  EXPECT_TRUE(canvas.Of("LineTo").empty());  // an arc of 0.05 is a zero line
  Paint(Circle(50, 50, 20));
  const auto c = canvas.Of("Polyline");
  ASSERT_EQ(c.size(), 1u);
  ASSERT_GE(c[0].pts.size(), 73u);  // chords of at most 5 degrees
  for (const auto& p : c[0].pts) EXPECT_NEAR(std::hypot(p.X - 50, p.Y - 50), 20, 1.0);
  // A solid arc far larger than the device walks only the part that crosses it.
  canvas.ops.clear();
  img.DrawPatternArc(canvas, 3, 100, 1000000100, 1e9, 4.5, 4.95);
  std::size_t points = 0;
  for (const auto& op : canvas.Of("Polyline")) points += op.pts.size();
  EXPECT_GT(points, 0u);
  EXPECT_LT(points, 5000u);
}

TEST_F(PainterFixture, PenClassesWidthsAndIntensityFromThePreset) {
  tStPrnVor pv;
  InitStPrnVor(true, pv);
  for (std::size_t k = 0; k < 33; ++k) {
    pv.Farbe[k] = static_cast<uint32_t>(0x10 + k);  // the class as the colour
    pv.Lnthick[k] = static_cast<float>(k) * 0.5f;
  }
  img.SetPrnVor(pv);
  struct Case { uint8_t colour; int cls; };
  for (const Case& c : {Case{10, 2}, Case{9, 5}, Case{17, 1}, Case{8, 1}, Case{15, 8}, Case{200, 1}}) {
    canvas.ops.clear();
    Paint(Line(0, 0, 10, 0, 3, c.colour));
    const auto l = canvas.Of("LineTo");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].pen, 0x10 + c.cls) << int(c.colour);
    EXPECT_EQ(l[0].penWidth, static_cast<int>(std::lround(96 * c.cls * 0.5 / 25.4))) << int(c.colour);
  }
  // A polygon with a red RAL fill: pen and fill take it, lightened by the class's intensity.
  pv.fillintPoly[1] = 50;
  img.SetPrnVor(pv);
  tCadExtraEnt poly = Rectangle(10, 10, 50, 50, 8);
  poly.polygon.fillralcolvalid = true;
  poly.polygon.fillralcol = 0x0000FF;
  canvas.ops.clear();
  Paint(Ext(8), poly, true);
  const auto p = canvas.Of("Polygon");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].brush, 0x7F7FFF);  // (255, 127, 127)
  EXPECT_EQ(canvas.Pen().Color, clBlack);  // colours reset after a preset
  FreeCadEntData(Ext(), poly);
}

TEST_F(PainterFixture, PolygonGreysWhiteAndContourColours) {
  tCadExtraEnt poly = Rectangle(10, 10, 50, 50, 0);
  Paint(Ext(), poly, true);
  EXPECT_EQ(canvas.Of("Polygon").at(0).brush, clBlack);  // intensity 100 without preset
  tCadExtraEnt white = poly;
  white.col = 19;
  Paint(Ext(19), white, true);
  EXPECT_EQ(canvas.Of("Polygon").at(1).brush, clWhite);
  // Contour mode: plain entities in the colour of their number, everything else not at all.
  img.KonturMode = true;
  canvas.ops.clear();
  Paint(Line(0, 0, 10, 0), {}, false, 300);
  ASSERT_EQ(canvas.Of("LineTo").size(), 1u);
  EXPECT_EQ(canvas.Of("LineTo")[0].pen, 44 | (1 << 8) | (100 << 16));
  canvas.ops.clear();
  Paint(Line(0, 0, 10, 0), {}, false, -1);
  Paint(Ext(), poly, true, -1);
  EXPECT_TRUE(canvas.ops.empty());
  FreeCadEntData(Ext(), poly);
}

TEST_F(PainterFixture, PrinterSwapsHatchCodes) {
  auto hatch = [&](int16_t code, bool printer) {
    tCadArray a("H");
    tCadExtraEnt poly = Rectangle(10, 10, 120, 120, 0);
    poly.polygon.filltype = code;
    poly.polygon.filldist = 10;
    poly.polygon.ohnerand = true;
    Add(a, Ext(), poly);
    TQuorIMG i;
    i.LoadFromVram(&a);
    i.toPrinter = printer;
    i.NoMoveMir = true;
    i.FaktX = i.FaktY = 25.4 / 96;
    RecordingCanvas c(200, 200);
    i.Draw(c, Rect(0, 0, 200, 200));
    std::vector<std::array<int, 4>> segs;
    for (const auto& op : c.Of("LineTo")) segs.push_back({op.pts[0].X, op.pts[0].Y, op.pts[1].X, op.pts[1].Y});
    std::sort(segs.begin(), segs.end());
    return segs;
  };
  const auto screen3 = hatch(3, false), screen4 = hatch(4, false), printer3 = hatch(3, true);
  ASSERT_FALSE(screen3.empty());
  EXPECT_NE(screen3, screen4);
  EXPECT_EQ(printer3, screen4);
}

TEST_F(PainterFixture, TexturedPolygonsTileByResolutionAndCacheByKey) {
  const std::string png = image::EncodePicture(Quadrants(20, 20), "PNG");
  drawing.Textures().AddTexture(std::make_shared<TCADTexture>(Blob(png), 96, 4, "oak"));
  for (double angle : {0.0, 90.0, 30.0}) {
    tCadExtraEnt poly = Rectangle(10, 10, 100, 100, 0);
    poly.polygon.TextureReference = new TCADTextureReference("oak", {0, 0}, angle, 1);
    Add(drawing, Ext(), poly);
  }
  Load();
  for (int32_t i = 1; i <= img.Image()->ca.GetSize(); ++i) {
    tCadRealEnt h;
    tCadExtraEnt e;
    img.Image()->ca.GetEntEx(i, h, e);
    Paint(h, e, true);
  }
  const auto tiled = canvas.Of("FillRectTiled");
  ASSERT_EQ(tiled.size(), 2u);  // 0 and 90 degrees tile straight; 30 degrees turns one bitmap
  EXPECT_EQ(tiled[0].tile, QSizeF(20, 20));  // 20 pixels at 96 dpi, 25.4/96 mm per pixel
  EXPECT_EQ(img.TextureRenderer().CacheSize(), 2u);
  EXPECT_TRUE(img.TextureRenderer().IsCached("oak_1_0" + LocaleDecimalSeparator() + "000"));
  EXPECT_TRUE(img.TextureRenderer().IsCached("oak_1_90" + LocaleDecimalSeparator() + "000"));
}

TEST_F(PainterFixture, FontTextsFollowTheHeightAndWidthRules) {
  // m^2 with a 10 mm high text at 1 px/mm: cell height 15, average width Round(10 * 0.797).
  Paint(Ext(), Text("m^2", 20, 100, 10));
  ASSERT_EQ(canvas.glyphs.size(), 2u);
  EXPECT_EQ(canvas.glyphs[0].Height, 15);
  EXPECT_EQ(canvas.glyphs[0].AvgWidth, 8);
  EXPECT_EQ(canvas.glyphs[0].Face, "ARIAL");
  EXPECT_EQ(canvas.glyphs[1].Height, 9);  // 60 %
  const auto g = canvas.Of("Glyph");
  EXPECT_EQ(g[1].pts[0].Y, 104);  // raised by 0.4 of the height (Y grows downwards here: no mirroring)
  canvas.glyphs.clear();
  // Bold is 400 on the screen and 700 on a printer; a negative height turns by 180 degrees.
  tCadExtraEnt bold = Text("B", 20, 100, -10, 'X');
  bold.text.txtstyle = 1;
  Paint(Ext(), bold);
  img.toPrinter = true;
  Paint(Ext(), bold);
  ASSERT_EQ(canvas.glyphs.size(), 2u);
  EXPECT_EQ(canvas.glyphs[0].Weight, 400);
  EXPECT_EQ(canvas.glyphs[1].Weight, 700);
  EXPECT_EQ(canvas.glyphs[0].Height, 15);
  EXPECT_EQ(std::abs(canvas.glyphs[0].Escapement), 1800);
  EXPECT_EQ(canvas.glyphs[0].Face, "COURIER NEW");
}

TEST_F(PainterFixture, FractionsPaintNumeratorDenominatorAndBar) {
  tQuorFontInfo fi;
  fi.v1 = 20;
  fi.v2 = 10;
  fi.name = "ARIAL";
  const tCadExtraEnt rec = Text("", 50, 100, 10);
  double width = -1;
  img.SetFractionText("3/8", rec, {50, 100}, all, canvas, fi, 1, 1, width);
  ASSERT_EQ(canvas.glyphs.size(), 2u);
  EXPECT_EQ(canvas.glyphs[0].Height, 11);  // 55 % of the font
  EXPECT_EQ(canvas.Of("LineTo").size(), 1u);  // the fraction bar
  EXPECT_GT(width, 0);
  canvas.glyphs.clear();
  img.SetFractionText("Abc", rec, {50, 100}, all, canvas, fi, 1, 1, width);
  EXPECT_EQ(canvas.glyphs.size(), 3u);  // not a fraction: the text itself
}

TEST_F(PainterFixture, DrawGoesOnAfterBadEntitiesAndRestoresItsFactors) {
  QImage big(8, 8, QImage::Format_ARGB32);
  big.fill(Qt::red);
  const std::string png = image::EncodePicture(big, "PNG");
  Add(drawing, Line(0, 0, 100, 0));
  Add(drawing, Ext(), Barcode("EAN13:12a4", 0, 0, 40, 20));                      // not numeric
  Add(drawing, Ext(), Area(TBereichTyp::bereich_emf, 0, 0, 40, 20, "x", 0.7));  // a turn of 40 degrees
  Add(drawing, Ext(), Area(TBereichTyp::bereich_png, 0, 0, 40, 20, "damaged"));
  Add(drawing, Ext(), Area(TBereichTyp::bereich_png, -1e7, -1e7, 2e7, 2e7, png));  // a huge picture
  Add(drawing, Line(0, 100, 100, 100));
  Load();
  img.FaktX = img.FaktY = 0.5;
  // The zoom sets one pixel per millimetre while painting.
  img.zoominfo = {true, 0, 0, static_cast<float>(25.4 / 96), static_cast<float>(25.4 / 96), 100, 100};
  img.Draw(canvas, all);
  EXPECT_GE(img.FailedEntities(), 3);
  EXPECT_EQ(img.FaktX, 0.5);
  EXPECT_EQ(img.FaktY, 0.5);
  EXPECT_EQ(canvas.Of("LineTo").size(), 2u);  // the lines before and after
  EXPECT_THROW(img.SaveToFile("/tmp/never-written.cad"), ENotSupportedException);
  EXPECT_THROW(img.LoadFromClipboardFormat(), ENotSupportedException);
}

// Barcode areas whose angle a damaged file holds (0.3 with a high bit flipped, no number) are
// painted turned by what is left after whole turns, or left out; the fatal hook never hears of
// them. Then single bits flipped anywhere in a drawing with two barcodes and nested blocks: a read
// may fail, painting goes on, the fatal hook stays silent.
TEST_F(PainterFixture, DamagedBarcodeDrawingsNeverReachTheFatalHook) {
  std::vector<std::string> reports;
  struct Restore {
    TFatalErrorHandler previous;
    ~Restore() { SetFatalErrorHandler(previous); }
  } restore{SetFatalErrorHandler([&](const std::string& m, const std::string& d, const std::exception*) {
    reports.push_back(m + " " + d);
    throw TFatalException(m + " " + d);  // ends the reporting operation, as the dialog would
  })};
  std::vector<double> angles = {std::nan(""), double(INFINITY), -double(INFINITY)};
  for (int bit = 48; bit < 64; ++bit) {  // the exponent, the sign and the top of the fraction
    double v = 0.3;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits ^= uint64_t{1} << bit;
    std::memcpy(&v, &bits, sizeof bits);
    angles.push_back(v);
  }
  for (double angle : angles) {
    drawing.Clear();
    Add(drawing, Ext(), Barcode("Code128B:Ab1", 50, 50, 60, 20, angle));
    tCadExtraEnt upright = Barcode("EAN13:4711", 50, 50, 60, 20, angle);
    upright.area.berspiegeln = true;
    Add(drawing, Ext(), upright);
    Load();
    canvas.ops.clear();
    img.Draw(canvas, all);
    EXPECT_EQ(img.FailedEntities(), 0) << angle;
    if (std::isfinite(angle)) {
      EXPECT_FALSE(canvas.Of("Polygon").empty()) << angle;
    }
  }

  tCompCad source("T");
  cadtest::AddDoublingBlocks(source, 3);
  tCadRealEnt h = cadtest::Extended();
  source.AddEnt(h, Barcode("Code128B:Ab1", 50, 50, 60, 20, 0.3));
  source.AddEnt(h, Barcode("EAN13:4711", 10, 10, 40, 20, 1.2));
  os::TMemoryStream saved;
  source.SaveToStream(saved, true);
  const std::vector<uint8_t> bytes = saved.Bytes();
  for (size_t step : test::SweepSteps(bytes.size() * 8, 100)) {
    std::vector<uint8_t> damaged = bytes;
    damaged[step / 8] = static_cast<uint8_t>(damaged[step / 8] ^ (1u << (step % 8)));
    os::TMemoryStream m;
    m.Write(damaged.data(), static_cast<int32_t>(damaged.size()));
    TQuorIMG loaded;
    try {
      loaded.LoadFromStream(m);
    } catch (const std::exception&) {
      continue;  // a failed read
    }
    loaded.NoMoveMir = true;
    loaded.FaktX = loaded.FaktY = 25.4 / 96;
    canvas.ops.clear();
    loaded.Draw(canvas, all);
    ASSERT_TRUE(reports.empty()) << "bit " << step << ": " << reports.front();
  }
  EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(PainterFixture, EmptyTargetsPaintNothing) {
  Add(drawing, Line(0, 0, 100, 0));
  Load();
  img.NoMoveMir = false;
  bool overlay = false;
  img.FOnDrawOverlay = [&](TCanvas&, const TRect&) { overlay = true; };
  img.Draw(canvas, Rect(10, 10, 10, 40));
  EXPECT_FALSE(overlay);
  EXPECT_TRUE(canvas.Of("LineTo").empty());
  img.Draw(canvas, all);
  EXPECT_TRUE(overlay);
}

TEST_F(PainterFixture, BlinkTimerIsMadeOnFirstUseAndLinesComeAndGo) {
  Add(drawing, Line(0, 0, 100, 60));
  Load();
  EXPECT_EQ(img.BlinkTimerObject(), nullptr);
  TBitmap target(120, 80);
  img.Draw(target.Canvas(), Rect(0, 0, 120, 80));
  EXPECT_EQ(img.BlinkTimerObject(), nullptr);  // nothing to blink yet
  const QImage before = target.ToImage();
  img.BlinkLine(0, 30, 100, 30);  // restarts: the line is shown at once
  ASSERT_NE(img.BlinkTimerObject(), nullptr);
  EXPECT_TRUE(img.BlinkTimerObject()->Enabled());
  EXPECT_EQ(img.BlinkTimerObject()->Interval(), 300u);
  EXPECT_EQ(QColor(target.ToImage().pixel(50, 30)), QColor(Qt::red));
  img.BlinkTimer();  // the next step restores the pixels
  EXPECT_EQ(target.ToImage(), before);
  img.BlinkTimer();
  EXPECT_EQ(QColor(target.ToImage().pixel(50, 30)), QColor(Qt::red));
}

TEST_F(PainterFixture, ImageSizesScalesAndLoading) {
  EXPECT_EQ(SnapToNormScale(30), 50);
  EXPECT_EQ(SnapToNormScale(50.000001), 50);
  EXPECT_EQ(SnapToNormScale(600), 600);
  TQuorIMG empty;
  EXPECT_EQ(empty.WidthInMM(), 0);
  empty.SetWidth(100);
  EXPECT_EQ(empty.FaktX, 0);
  // A glass polygon loaded last is painted first; pink mode with nothing shown has no extent.
  Add(drawing, Line(0, 0, 100, 50));
  tCadExtraEnt glass = Rectangle(0, 0, 10, 10);
  glass.polygon.fillralcolglassvalid = true;
  Add(drawing, Ext(), glass);
  Load();
  tCadRealEnt first;
  img.Image()->ca.GetEnt(1, first);
  EXPECT_EQ(first.typ, CAD_EXTENDED);
  EXPECT_NEAR(img.Image()->GetMaxPoint().X, 100, 1e-9);
  TQuorIMG src;
  src.SetRand(12);
  src.LoadFromVram(&drawing);
  TQuorIMG copy;
  copy.Assign(src);
  EXPECT_EQ(copy.RandSize, 5);
  EXPECT_EQ(copy.Image()->ca.GetSize(), 2);
}

TEST_F(PainterFixture, LoadsThroughTheDrawingReader) {
  Add(drawing, Line(0, 0, 100, 50));
  Add(drawing, Circle(10, 10, 5));
  Add(drawing, Ext(), Text("Fenster", 5, 5, 3));
  os::TMemoryStream stream;
  drawing.SaveToStream(stream, true);
  TQuorIMG loaded;
  loaded.LoadFromStream(stream);
  ASSERT_NE(loaded.Image(), nullptr);
  EXPECT_EQ(loaded.Image()->ca.GetSize(), 3);
  EXPECT_EQ(loaded.FaktX, 1.0);
  // The image writes its drawing in the same format.
  os::TMemoryStream again;
  loaded.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), stream.Bytes());
  // A stream that is no drawing gives an empty drawing, no fatal error.
  os::TMemoryStream junk;
  junk.Write("no drawing at all, just text", 28);
  loaded.LoadFromStream(junk);
  EXPECT_EQ(loaded.Image()->ca.GetSize(), 0);
  loaded.LoadFromFile("/nonexistent/drawing.cad");
  EXPECT_EQ(loaded.Image()->ca.GetSize(), 0);
}

// What a drawing's references place, held all at once as an image holds them.
int64_t ExtentCharge(tCadArray& drawing) {
  tBlockExpansionBudget budget(int64_t{1} << 40);
  for (int32_t i = 1; i <= drawing.GetSize(); ++i) {
    tCadRealEnt h;
    tCadExtraEnt e;
    drawing.GetEntEx(i, h, e);
    if (h.typ == CAD_EXTENDED && e.typ == EX_BLOCKREF) ExpandBlockReference(drawing, h, e, false);
  }
  return tBlockExpansionBudget::Charged();
}

// What the drawing's block definitions hold, which the reader keeps beside what they place.
int64_t DefinitionCharge(tCadArray& drawing) {
  int64_t bytes = 0;
  for (const tCadBlockRec& b : drawing.BlockList())
    for (int32_t i = 1; b.drawing && i <= b.drawing->GetSize(); ++i) {
      tCadRealEnt h;
      tCadExtraEnt e;
      b.drawing->GetEntEx(i, h, e);
      bytes += PlacedEntityBytes(h, e);
    }
  return bytes;
}

// Reading a drawing for painting draws on one block budget, charged once for what the image
// holds and for the definitions the reader keeps: facades nested four deep come through whole at
// a budget of exactly that; one byte less leaves the last facade out.
TEST_F(PainterFixture, ReadingADrawingSpendsOneBlockBudget) {
  tCompCad top("T");
  const cadtest::tFacadeDrawing d = cadtest::AddFacades(top, 3, 2, 3, 5);
  os::TMemoryStream stream;
  top.SaveToStream(stream, true);
  const int64_t all = ExtentCharge(top) + DefinitionCharge(top);
  for (const int64_t spare : {int64_t{0}, int64_t{-1}}) {
    cadtest::SmallBlockBudget small(all + spare);
    stream.SetPosition(0);
    TQuorIMG loaded;
    loaded.LoadFromStream(stream);
    int64_t placed = 0;
    double maxX = -1e308;
    for (int32_t i = 1; i <= loaded.Image()->ca.GetSize(); ++i) {
      tCadRealEnt e;
      loaded.Image()->ca.GetEnt(i, e);
      if (e.typ != CAD_LINE && e.typ != CAD_EXTENDED) continue;
      ++placed;
      if (e.typ == CAD_LINE) maxX = std::max(maxX, e.p1.X);
    }
    EXPECT_EQ(placed, spare == 0 ? d.placed : 2 * d.placed / 3) << spare;
    EXPECT_EQ(maxX, spare == 0 ? d.maxX : d.maxX - 32000) << spare;
  }
}

// A drawing that the machine cannot hold whole: the reference that does not fit is left out, the
// user is told once which drawing was cut and why, and what the file holds after it is read.
TEST_F(PainterFixture, ADrawingCutAtTheMachinesLimitTellsTheUserAndKeepsWhatFollows) {
  tCompCad top("T");
  const cadtest::tFacadeDrawing d = cadtest::AddFacades(top, 3, 2, 3, 5);
  tCadRealEnt after = cadtest::Line(-500, -70, -400, -70);
  top.AddEnt(after, tCadExtraEnt{});
  test::TempDir dir("quor-cut");
  const std::string path = (dir / "Lageplan.cad").string();
  {
    os::TMemoryStream stream;
    top.SaveToStream(stream, true);
    const std::vector<uint8_t> bytes = stream.Bytes();
    dir.Write("Lageplan.cad", std::string(bytes.begin(), bytes.end()));
  }
  // A machine whose memory holds two facades and a half.
  const int64_t all = ExtentCharge(top);
  const int64_t room = all * 5 / 6 * 4 * cHeldPerChargedByte / 3;
  tBlockExpansionBudget::SetMemoryFacts([room] { return os::tMemoryFacts{-1, room, -1, -1}; });
  std::vector<std::string> told;
  const TInfoMessageHook before = SetInfoMessageHook([&](const std::string& text, uint8_t) { told.push_back(text); });
  TQuorIMG loaded;
  loaded.LoadFromFile(path);
  SetInfoMessageHook(before);
  tBlockExpansionBudget::SetMemoryFacts({});
  int64_t placed = 0;
  bool afterRead = false;
  for (int32_t i = 1; i <= loaded.Image()->ca.GetSize(); ++i) {
    tCadRealEnt e;
    loaded.Image()->ca.GetEnt(i, e);
    if (e.typ == CAD_LINE && e.p0.X == -500 && e.p1.Y == -70) {
      afterRead = true;
      continue;
    }
    if (e.typ == CAD_LINE || e.typ == CAD_EXTENDED) ++placed;
  }
  EXPECT_EQ(placed, 2 * d.placed / 3);
  EXPECT_TRUE(afterRead) << "the line after the cut facade was not read";
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(path), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("Block \"FACADE\""), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("Speicher"), std::string::npos) << told[0];
}

TEST_F(PainterFixture, ReferencePolygonsAndRectangles) {
  tCadExtraEnt outer = Rectangle(0, 0, 100, 100);
  outer.polygon.framename.Set("outer");
  tCadExtraEnt inner = Rectangle(20, 20, 30, 30);
  inner.polygon.framename.Set("inner");
  inner.polygon.refinfo.Set("R1");
  Add(drawing, Ext(), outer);
  Add(drawing, Ext(), inner);
  Add(drawing, Ext(), Text("Ref", 60, 60, 5));
  Load();
  img.NoMoveMir = false;
  img.FaktX = img.FaktY = 25.4 / 96;  // one pixel per millimetre, Y mirrored
  std::string frame, ref;
  // Pixel (30, 70) is drawing point (30, 30): inside both, the first in drawing order wins.
  ASSERT_TRUE(img.Screen2RefEnts(30, 70, frame, ref));
  EXPECT_EQ(frame, "outer");
  EXPECT_FALSE(img.Screen2RefEnts(500, 500, frame, ref));
  EXPECT_EQ(frame, "");
  // Texts drawn as strokes leave their pixel bounds when asked to.
  img.SetStrokeText();
  img.NoMoveMir = true;
  img.GrepRefRects();
  img.Draw(canvas, all);
  auto rects = img.GetRefRects();
  ASSERT_NE(rects, nullptr);
  ASSERT_EQ(rects->size(), 1u);
  EXPECT_EQ((*rects)[0].name, "Ref");
  EXPECT_GE((*rects)[0].x1, 59);
  EXPECT_GT((*rects)[0].x2, (*rects)[0].x1);
  img.Draw(canvas, all);  // not asked again: no list
  EXPECT_EQ(img.GetRefRects(), nullptr);
}

TEST_F(PainterFixture, StartUpRegistersTheDrawingGraphic) {
  InitQuorCad();
  for (const char* ext : {"CAD", "qcd", "CadBak"}) {
    const auto entry = image::TPictureFormats::Instance().Find(ext);
    ASSERT_TRUE(entry) << ext;
    EXPECT_EQ(entry->Description, "QUORVANE CAD-Datei");
  }
  auto graphic = image::TPictureFormats::Instance().CreateFor("/tmp/Fenster.QCD");
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->ClassName(), "TQuorIMG");
  EXPECT_EQ(QuorCadDpi(), 96);  // the fixed test screen
}

TEST_F(PainterFixture, RasterAreasTurnByQuarterTurnsOnly) {
  const std::string png = image::EncodePicture(Quadrants(40, 20), "PNG");
  auto paintArea = [&](double angle, double w) {
    RecordingCanvas c(200, 200);
    tCadExtraEnt a = Area(TBereichTyp::bereich_png, 100, 100, w, 20, png, angle);
    img.DrawEnt(Ext(), a, c, all, true, false, false, false, -1);
    FreeCadEntData(Ext(), a);
    return c.Image();
  };
  // Unturned (no mirroring: Y grows downwards, so the picture's top row lies at Y = 100).
  QImage flat = paintArea(0, 40);
  EXPECT_EQ(QColor(flat.pixel(105, 105)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(flat.pixel(135, 115)), QColor(255, 220, 0));
  // A quarter turn swaps the sides: 20 wide and 40 high.
  QImage turned = paintArea(M_PI / 2, 40);
  int coloured = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) coloured += QColor(turned.pixel(x, y)) != QColor(Qt::white);
  EXPECT_EQ(coloured, 20 * 40);
  // 45 degrees paints the picture unturned at the corner of the turned frame: all of it (its red
  // quadrant 20 x 10 at its top-left), its top-left at the frame's bounding box.
  QImage skew = paintArea(M_PI / 4, 40);
  auto box = [&](auto match) {
    QRect r;
    int n = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x)
        if (match(QColor(skew.pixel(x, y)))) {
          r |= QRect(x, y, 1, 1);
          ++n;
        }
    return std::pair{r, n};
  };
  const auto [redBox, redCount] = box([](QColor c) { return c == QColor(255, 0, 0); });
  const auto [all, allCount] = box([](QColor c) { return c != QColor(Qt::white); });
  EXPECT_EQ(redCount, 20 * 10);
  EXPECT_EQ(redBox.size(), QSize(20, 10));
  EXPECT_EQ(allCount, 40 * 20);
  EXPECT_EQ(all.size(), QSize(40, 20));
  EXPECT_EQ(redBox.topLeft(), all.topLeft());
  // Y grows downwards: the frame turns up from its first corner (100, 100).
  EXPECT_EQ(all.topLeft(), QPoint(100, static_cast<int>(std::lround(100 - 40 * std::sin(M_PI / 4)))));
  // A negative width mirrors left to right.
  QImage mirrored = paintArea(0, -40);
  int red = 0, green = 0;
  for (int x = 0; x < 200; ++x) {
    red += QColor(mirrored.pixel(x, 102)) == QColor(255, 0, 0);
    green += QColor(mirrored.pixel(x, 102)) == QColor(0, 160, 0);
  }
  EXPECT_EQ(red, 20);
  EXPECT_EQ(green, 20);
}

}  // namespace
}  // namespace quor
