#include <gtest/gtest.h>

#include <QColor>
#include <QRect>

#include "cad/paldef.h"
#include "cadview/quorcad.h"
#include "PaintFixtures.h"
#include "support/UiTest.h"

namespace quor {
namespace {

using namespace painttest;

// The switch is process-wide: every test leaves it off.
struct TextPathFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
    InitializePalette();
    SetQuorCadDpi(96);
    img.NoMoveMir = true;  // one drawing unit is one pixel
    img.FaktX = img.FaktY = 25.4 / 96;
  }
  void TearDown() override { SetQuorCadTextPath(false); }
  // Painted in the pen colour in force, as Draw hands it over.
  void Paint(RecordingCanvas& c, const tCadExtraEnt& text) {
    c.Pen().Color = clBlue;
    img.DrawEnt(Ext(), text, c, Rect(0, 0, 300, 200), false, false, false, false, -1);
  }
  static QRect Inked(const QImage& im) {
    QRect r;
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x)
        if (QColor(im.pixel(x, y)) != QColor(Qt::white)) r |= QRect(x, y, 1, 1);
    return r;
  }
  TQuorIMG img;
};

TEST_F(TextPathFixture, GlyphsAreFilledAsOnePathInTheTextColour) {
  EXPECT_FALSE(QuorCadTextPath());
  // A big O (its hole must stay open) followed by a raised 2.
  const tCadExtraEnt text = Text("O^2", 20, 150, 60);
  RecordingCanvas direct(300, 200);
  Paint(direct, text);
  const auto glyphs = direct.Of("Glyph");
  ASSERT_EQ(glyphs.size(), 2u);
  const TColor colour = glyphs[0].pen;
  ASSERT_EQ(colour, clBlue);

  SetQuorCadTextPath(true);
  RecordingCanvas path(300, 200);
  Paint(path, text);
  EXPECT_TRUE(path.Of("Glyph").empty());
  const auto fills = path.Of("Polygon");
  ASSERT_FALSE(fills.empty());
  for (const auto& f : fills) {
    EXPECT_EQ(f.brush, colour);
    EXPECT_EQ(f.brushStyle, bsSolid);
    EXPECT_EQ(f.penStyle, psClear);  // filled, not outlined
  }
  // Both ways take the same room on the device.
  const QImage a = direct.Image(), b = path.Image();
  const QRect ra = Inked(a), rb = Inked(b);
  ASSERT_FALSE(rb.isEmpty());
  EXPECT_LE(std::abs(ra.left() - rb.left()), 2);
  EXPECT_LE(std::abs(ra.right() - rb.right()), 2);
  EXPECT_LE(std::abs(ra.top() - rb.top()), 2);
  EXPECT_LE(std::abs(ra.bottom() - rb.bottom()), 2);
  // The middle of the O stays white; its ring is filled in the text colour.
  const auto& first = glyphs[0].pts[0];  // baseline origin of the O
  const int midY = (ra.top() + first.Y) / 2;
  int x = first.X;
  while (x < 300 && QColor(b.pixel(x, midY)) == QColor(Qt::white)) ++x;
  ASSERT_LT(x, 300);
  EXPECT_EQ(QColor(b.pixel(x, midY)).rgb() & 0xFFFFFF, QColor(a.pixel(x, midY)).rgb() & 0xFFFFFF);
  int hole = x;
  while (hole < 300 && QColor(b.pixel(hole, midY)) != QColor(Qt::white)) ++hole;
  EXPECT_LT(hole - x, 20);  // the ring, not a filled disc
  EXPECT_EQ(QColor(b.pixel(hole + 2, midY)), QColor(Qt::white));
}

TEST_F(TextPathFixture, EmptyOrZeroSizedTextsFillNothing) {
  SetQuorCadTextPath(true);
  RecordingCanvas c(300, 200);
  Paint(c, Text("", 20, 150, 60));
  Paint(c, Text("Abc", 20, 150, 0));
  EXPECT_TRUE(c.Of("Polygon").empty());
  EXPECT_TRUE(c.Of("Glyph").empty());
}

}  // namespace
}  // namespace quor
