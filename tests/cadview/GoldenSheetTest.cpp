/*
 * Draws CAD sheets built in code and compares their pixels with stored PNG pictures. Render paints
 * a sheet and can report the rectangles whose content is random; Masked blanks these in both
 * pictures, and Compare counts what still differs and fails above a given share. With
 * QUOR_UPDATE_GOLDEN set, Compare first overwrites the stored picture with the new one. The
 * fixture must set the palette and 96 dpi before a sheet is drawn.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "cad/paldef.h"
#include "cadview/quorcad.h"
#include "Sheets.h"
#include "support/UiTest.h"

namespace quor {
namespace {

using namespace painttest;

std::filesystem::path GoldenDir() { return std::filesystem::path(QUOR_TEST_SOURCE_DIR) / "cadview" / "golden"; }

// The sheet's picture; masks (when asked) get the pixel rectangles of the hatch codes whose cell
// rows start at random offsets.
QImage Render(void (*sheet)(tCadArray&), bool strokes, int w, int h, std::vector<QRect>* masks = nullptr) {
  tCadArray a("SHEET");
  sheet(a);
  TQuorIMG img;
  img.SetLabelArten(1u << static_cast<int>(TLabelInfo::label_Geschoss));
  img.LoadFromVram(&a);
  img.SetNullPunktOben(false);
  img.DrawPolys = true;
  if (strokes) img.SetStrokeText();
  TBitmap bmp(w, h);
  img.Draw(bmp.Canvas(), Rect(0, 0, w, h));
  if (masks) {
    img.SetRangeEx(w - 1, h - 1, true);
    // Pixels per mm: at 96 dpi a factor of 1 gives 96 / 25.4, about 3.78. The 96 has to match the
    // fixture's SetQuorCadDpi, or the masks miss the hatch squares.
    const double sx = 96 * img.FaktX / 25.4, sy = 96 * img.FaktY / 25.4;
    for (int k : RandomHatchCodes) {
      const QRectF sq = HatchSquare(k);
      int x1, y1, x2, y2;
      img.World2Screen(sq.left(), sq.bottom(), sx, sy, x1, y1, Rect(0, 0, w, h));
      img.World2Screen(sq.right(), sq.top(), sx, sy, x2, y2, Rect(0, 0, w, h));
      // The mapped corners can come out in either order, hence normalized(); two extra pixels per
      // side also cover ink on the square's edge.
      masks->push_back(QRect(QPoint(x1, y1), QPoint(x2, y2)).normalized().adjusted(-2, -2, 2, 2));
    }
  }
  return bmp.ToImage().convertToFormat(QImage::Format_RGB32);
}

// Masked pixels are painted one colour so that they compare equal.
QImage Masked(QImage img, const std::vector<QRect>& masks) {
  // A widened mask can reach past the picture, so it is clipped before setPixel. QRect's right and
  // bottom are inclusive, hence <=.
  for (const QRect& r : masks)
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
      for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x) img.setPixel(x, y, qRgb(255, 0, 255));
  return img;
}

// Pixels whose channels differ by more than tolerance.
int64_t Differing(const QImage& a, const QImage& b, int tolerance) {
  int64_t n = 0;
  // Only a's size is walked, so b must be at least as large; Compare asserts equal sizes first.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // A difference equal to the tolerance still passes: at 64, channel values 100 and 164 match,
      // 100 and 165 do not.
      if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
          std::abs(qBlue(p) - qBlue(q)) > tolerance)
        ++n;
    }
  return n;
}

void Compare(const QImage& got, const std::string& name, int tolerance, double share) {
  const auto file = GoldenDir() / name;
  // Updating does not skip the comparison: the saved file is read back and compared below.
  if (std::getenv("QUOR_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(GoldenDir());
    ASSERT_TRUE(got.save(QString::fromStdString(file.string())));
  }
  QImage want(QString::fromStdString(file.string()));
  ASSERT_FALSE(want.isNull()) << file;
  want = want.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(want.size(), got.size());
  const int64_t bad = Differing(got, want, tolerance);
  // share is a fraction of the picture: 0.004 of 640 x 400 allows about 1024 pixels, while 0 fails
  // on a single one.
  if (bad > share * got.width() * got.height()) {
    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"))
      got.save(QString::fromStdString((std::filesystem::path(dir) / name).string()));
    FAIL() << name << ": " << bad << " pixels differ";
  }
}

struct GoldenFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    InitializePalette();
    SetQuorCadDpi(96);
  }
};

TEST_F(GoldenFixture, StrokeSheetMatchesExactly) {
  std::vector<QRect> masks;
  const QImage raw = Render(StrokeSheet, true, 1000, 700, &masks);
  // Not blank: the sheet has ink of many colours, also inside the cell patterns.
  EXPECT_GT(test::DistinctColors(raw, 64), 10);
  for (const QRect& m : masks) EXPECT_GT(test::DistinctColors(raw.copy(m), 4), 1);
  // The cell patterns start their rows at random offsets: everything else compares exactly.
  const QImage got = Masked(raw, masks);
  Compare(got, "stroke_sheet.png", 0, 0);
  // A second drawing under the first one's masks shows that the rest of the sheet is repeatable.
  EXPECT_EQ(Differing(got, Masked(Render(StrokeSheet, true, 1000, 700), masks), 0), 0);
}

TEST_F(GoldenFixture, OutlineFontSheetMatchesWithinFontTolerance) {
  const QImage got = Render(FontSheet, false, 640, 400);
  Compare(got, "font_sheet.png", 64, 0.004);
}

}  // namespace
}  // namespace quor
