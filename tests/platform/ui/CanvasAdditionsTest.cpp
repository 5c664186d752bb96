#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>

#include "platform/ui/Graphics.h"
#include "support/UiTest.h"

namespace quor {
namespace {

QColor At(TBitmap& b, int x, int y) { return QColor(b.ToImage().pixel(x, y)); }

TEST(CanvasAdditions, PolygonClipFollowsTheFillRule) {
  test::EnsureUi();
  // A star whose middle is wound twice: inside by the winding rule, outside by alternation.
  const TPoint star[] = {{50, 0}, {80, 100}, {0, 35}, {100, 35}, {20, 100}};
  for (bool winding : {true, false}) {
    TBitmap b(100, 100);
    b.Canvas().Brush() = {clWhite, bsSolid};
    b.Canvas().FillRect(Rect(0, 0, 100, 100));
    b.Canvas().SetClipPolygon(star, 5, winding);
    b.Canvas().Brush() = {clRed, bsSolid};
    b.Canvas().FillRect(Rect(0, 0, 100, 100));
    EXPECT_EQ(At(b, 50, 50) == QColor(Qt::red), winding);
    EXPECT_EQ(At(b, 50, 20), QColor(Qt::red));  // a tip: inside by both rules
    EXPECT_EQ(At(b, 5, 5), QColor(Qt::white));
    const TRect box = b.Canvas().ClipRect();
    EXPECT_EQ(box.Left, 0);
    EXPECT_EQ(box.Right, 100);
  }
}

TEST(CanvasAdditions, InvertStretchModesBrushOriginAndWorldTransform) {
  test::EnsureUi();
  TBitmap b(40, 40);
  TCanvas& c = b.Canvas();
  c.Brush() = {clWhite, bsSolid};
  c.FillRect(Rect(0, 0, 40, 40));
  c.InvertRect(Rect(0, 0, 10, 10));
  EXPECT_EQ(At(b, 5, 5), QColor(Qt::black));
  EXPECT_EQ(At(b, 15, 5), QColor(Qt::white));
  // A two-pixel picture stretched: dropped pixels keep pure colours, halftone mixes them.
  QImage two(2, 1, QImage::Format_RGB32);
  two.setPixel(0, 0, qRgb(0, 0, 0));
  two.setPixel(1, 0, qRgb(255, 255, 255));
  EXPECT_EQ(c.SetStretchMode(TCanvas::COLORONCOLOR), TCanvas::COLORONCOLOR);
  c.StretchDrawImage(Rect(0, 20, 40, 21), two);
  int grey = 0;
  for (int x = 0; x < 40; ++x) grey += At(b, x, 20).red() % 255 != 0;
  EXPECT_EQ(grey, 0);
  c.SetStretchMode(TCanvas::HALFTONE);
  c.StretchDrawImage(Rect(0, 22, 40, 23), two);
  grey = 0;
  for (int x = 0; x < 40; ++x) grey += At(b, x, 22).red() % 255 != 0;
  EXPECT_GT(grey, 0);
  // Tiles repeat from the brush origin.
  QImage tile(4, 4, QImage::Format_RGB32);
  tile.fill(Qt::blue);
  tile.setPixel(0, 0, qRgb(255, 0, 0));
  c.SetStretchMode(TCanvas::COLORONCOLOR);
  c.SetBrushOrigin({1, 30});
  c.FillRectTiled(Rect(0, 30, 20, 38), tile);
  EXPECT_EQ(At(b, 1, 30), QColor(Qt::red));
  EXPECT_EQ(At(b, 5, 34), QColor(Qt::red));
  EXPECT_EQ(At(b, 2, 30), QColor(Qt::blue));
  // Stretched tiles: each copy twice as large.
  c.FillRectTiled(Rect(20, 30, 40, 38), tile, QSizeF(8, 8));
  EXPECT_EQ(At(b, 26, 31), QColor(Qt::red));
  // A world transform moves what follows.
  c.SetWorldTransform(QTransform::fromTranslate(30, 0));
  c.Brush() = {clLime, bsSolid};
  c.FillRect(Rect(0, 0, 5, 5));
  c.ResetWorldTransform();
  EXPECT_EQ(At(b, 32, 2), QColor(Qt::green));
  EXPECT_EQ(At(b, 2, 2), QColor(Qt::black));
}

TEST(CanvasAdditions, GlyphFontsByCellHeightAndAverageWidth) {
  test::EnsureUi();
  TCanvas::TGlyphFont f;
  f.Height = 30;
  f.Face = "ARIAL";
  QFont q = TCanvas::GlyphQFont(f);
  EXPECT_EQ(QFontInfo(q).family(), "Liberation Sans");
  QFontMetricsF m(q);
  EXPECT_NEAR(m.ascent() + m.descent(), 30, 1.5);
  const double natural = m.averageCharWidth();
  f.AvgWidth = static_cast<int>(natural * 2);
  EXPECT_NEAR(QFontMetricsF(TCanvas::GlyphQFont(f)).averageCharWidth(), 2 * natural, natural * 0.15);
  f.Face = "COURIER NEW";
  EXPECT_EQ(QFontInfo(TCanvas::GlyphQFont(f)).family(), "Liberation Mono");
  // Ink lies above the baseline origin; an escapement of 90 degrees runs the glyph upwards with
  // its ink left of the baseline.
  TBitmap b(80, 80);
  b.Canvas().Brush() = {clWhite, bsSolid};
  b.Canvas().FillRect(Rect(0, 0, 80, 80));
  f.Face = "ARIAL";
  f.AvgWidth = 0;
  b.Canvas().GlyphOut(10, 30, U"W", f, clBlack);
  f.Escapement = 900;
  b.Canvas().GlyphOut(70, 78, U"W", f, clBlack);
  const QImage img = b.ToImage();
  auto ink = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += QColor(img.pixel(x, y)).red() < 128;
    return n;
  };
  EXPECT_GT(ink(0, 0, 40, 30), 20);
  EXPECT_EQ(ink(0, 31, 40, 40), 0);
  EXPECT_GT(ink(40, 45, 70, 79), 20);
  EXPECT_EQ(ink(71, 0, 80, 80), 0);
}

}  // namespace
}  // namespace quor
