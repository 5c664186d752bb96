#include <gtest/gtest.h>

#include <QColor>

#include "cad/paldef.h"
#include "cadview/quorcad.h"
#include "Sheets.h"
#include "support/UiTest.h"

namespace quor {
namespace {

using namespace painttest;

struct ImageStateFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
    InitializePalette();
    SetQuorCadDpi(96);
  }
  static QImage Painted(TQuorIMG& img, int w, int h) {
    TBitmap bmp(w, h);
    img.Draw(bmp.Canvas(), Rect(0, 0, w, h));
    return bmp.ToImage();
  }
  static int Count(const QImage& im, const QRect& r, QColor c) {
    return CountIf(im, r, [&](QColor p) { return p == c; });
  }
  template <class Pred>
  static int CountIf(const QImage& im, const QRect& r, Pred pred) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += pred(QColor(im.pixel(x, y)));
    return n;
  }
};

// Entities of the pink-mode drawing: which of them count in each mode.
enum : unsigned { kShownLine = 1, kHiddenLine = 2, kPinkDim = 4, kOtherDim = 8 };

void PinkDrawing(tCadArray& a, unsigned which) {
  if (which & kShownLine) Add(a, Line(0, 0, 40, 10));
  if (which & kHiddenLine) {
    tCadRealEnt h = Line(-30, -20, 0, 0);
    h.layer = 8;  // not among the default layers
    Add(a, h);
  }
  if (which & kPinkDim) {
    tCadExtraEnt d = LinearDimension(0, 10, 40, 25);
    d.col = 9;
    Add(a, Ext(9), d);
  }
  if (which & kOtherDim) {
    tCadExtraEnt d = LinearDimension(40, 0, 50, -30);
    d.col = 1;
    Add(a, Ext(1), d);
  }
}

TEST_F(ImageStateFixture, PinkModeSetsTheExtentAndWhatIsPainted) {
  const unsigned all = kShownLine | kHiddenLine | kPinkDim | kOtherDim;
  struct Case {
    bool onlyPink, noPink;
    unsigned counted;
  } cases[] = {
      {true, false, kShownLine | kPinkDim},
      {false, true, kShownLine | kHiddenLine | kOtherDim},
      {true, true, kShownLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "only pink " << c.onlyPink << ", no pink " << c.noPink);
    tCadArray full("FULL"), counted("COUNTED");
    PinkDrawing(full, all);
    PinkDrawing(counted, c.counted);
    TQuorIMG pink, reference;
    pink.SetPinkMode(c.onlyPink, c.noPink);  // before loading: applied by the load
    pink.LoadFromVram(&full);
    reference.LoadFromVram(&counted);
    EXPECT_TRUE(pink.Image()->PinkMode);
    EXPECT_EQ(pink.Image()->GetMinPoint().X, reference.Image()->GetMinPoint().X);
    EXPECT_EQ(pink.Image()->GetMinPoint().Y, reference.Image()->GetMinPoint().Y);
    EXPECT_EQ(pink.Image()->GetMaxPoint().X, reference.Image()->GetMaxPoint().X);
    EXPECT_EQ(pink.Image()->GetMaxPoint().Y, reference.Image()->GetMaxPoint().Y);
    // Painted: exactly the entities that count, on the same scale.
    const QImage shown = Painted(pink, 200, 150);
    EXPECT_GT(CountIf(shown, shown.rect(), [](QColor p) { return p != QColor(Qt::white); }), 50);
    EXPECT_EQ(shown, Painted(reference, 200, 150));
  }
  // Both off: the whole drawing again.
  tCadArray full("FULL");
  PinkDrawing(full, all);
  TQuorIMG img;
  img.LoadFromVram(&full);
  img.SetPinkMode(true, false);
  img.SetPinkMode(false, false);
  EXPECT_FALSE(img.Image()->PinkMode);
  EXPECT_EQ(img.Image()->GetMinPoint().X, -30);
  // Nothing that counts: the corners are the origin.
  tCadArray none("NONE");
  PinkDrawing(none, kHiddenLine | kOtherDim);
  TQuorIMG empty;
  empty.LoadFromVram(&none);
  empty.SetPinkMode(true, false);
  EXPECT_EQ(empty.Image()->GetMinPoint().X, 0);
  EXPECT_EQ(empty.Image()->GetMaxPoint().Y, 0);
}

TEST_F(ImageStateFixture, ZoomFromPutsTheZoomPointInTheMiddleAtTheOtherScale) {
  tCadArray a("Z");
  Add(a, Line(0, 0, 200, 0));
  Add(a, Line(0, 100, 200, 100));
  Add(a, Line(150, 0, 150, 100));  // the zoom point's column
  Add(a, Line(160, 0, 160, 100));  // 10 mm further
  TQuorIMG from, img;
  from.LoadFromVram(&a);
  img.LoadFromVram(&a);
  from.FaktX = from.FaktY = 0.125;
  from.RandSize = 5;
  from.CenterCad = true;
  // 200 x 100 mm fitted into 800 x 400 pixels (inside the margin): 4 pixels per mm.
  img.ZoomFrom(from, Rect(0, 0, 810, 410), 150);
  EXPECT_EQ(from.FaktX, 0.125);  // the other image keeps its factors
  EXPECT_EQ(from.FaktY, 0.125);
  ASSERT_TRUE(img.zoominfo.valid);
  EXPECT_NEAR(96 * img.zoominfo.faktx / 25.4, 4, 0.05);
  EXPECT_EQ(img.zoominfo.xpos, 150);
  EXPECT_EQ(img.zoominfo.ypos, 50);
  EXPECT_NEAR(img.zoominfo.CenterOffX, 0, 1);  // the width is filled
  EXPECT_NEAR(img.zoominfo.CenterOffY, 0, 1);
  // Painted at 4 pixels per mm with x = 150 in the middle column, x = 160 forty pixels right.
  const QImage p = Painted(img, 201, 201);
  EXPECT_GT(Count(p, QRect(99, 20, 3, 160), Qt::black), 150);
  EXPECT_GT(Count(p, QRect(139, 20, 3, 160), Qt::black), 150);
  EXPECT_EQ(Count(p, QRect(105, 20, 30, 160), Qt::black), 0);
}

// A 20 x 10 overlay: keyed green around a blue middle.
std::unique_ptr<TBitmap> Overlay() {
  auto b = std::make_unique<TBitmap>(20, 10);
  QImage im(20, 10, QImage::Format_RGB32);
  im.fill(QColor(0, 255, 0));
  for (int y = 3; y < 7; ++y)
    for (int x = 5; x < 15; ++x) im.setPixel(x, y, qRgb(0, 0, 255));
  b->Assign(im);
  return b;
}

TEST_F(ImageStateFixture, OverlayPictureAndTextAreCentredAfterTheDrawing) {
  tCadArray a("O");
  Add(a, Line(0, 0, 10, 10));
  TQuorIMG img;
  img.LoadFromVram(&a);
  img.OverlayBmp = Overlay();
  QImage p = Painted(img, 200, 100);
  // The picture sits in the middle, its key colour left out.
  EXPECT_EQ(QColor(p.pixel(100, 50)), QColor(0, 0, 255));
  EXPECT_EQ(Count(p, QRect(95, 48, 10, 4), QColor(0, 0, 255)), 40);
  EXPECT_EQ(Count(p, QRect(0, 0, 200, 100), QColor(0, 255, 0)), 0);
  // With a text the block grows: the picture moves up and the text is written below it.
  img.OverlayText = "Abc";
  p = Painted(img, 200, 100);
  EXPECT_NE(QColor(p.pixel(100, 50)), QColor(0, 0, 255));
  const QRect below(80, 56, 40, 20);
  EXPECT_GT(CountIf(p, below, [](QColor c) { return qGray(c.rgb()) < 100; }), 5);
  // Too narrow for the text: it is dropped and the picture stays in the middle.
  p = Painted(img, 16, 100);
  EXPECT_EQ(QColor(p.pixel(8, 50)), QColor(0, 0, 255));
  // Text alone: centred, in the fixed colour in fixed mode.
  img.OverlayBmp.reset();
  img.FixedMode = true;
  img.FixedCol = clRed;
  p = Painted(img, 200, 100);
  EXPECT_GT(CountIf(p, QRect(80, 40, 40, 20), [](QColor c) { return c.red() > 150 && c.green() < 100; }), 5);
}

TEST_F(ImageStateFixture, AssignCopiesTheOverlayAndPinkFlags) {
  tCadArray a("A");
  PinkDrawing(a, kShownLine | kHiddenLine | kPinkDim);
  TQuorIMG source, copy;
  source.LoadFromVram(&a);
  source.SetRand(12);
  source.SetPinkMode(true, false);
  source.OverlayBmp = Overlay();
  source.OverlayBmp->SetTransparent(true);
  source.OverlayText = "Plan";
  copy.Assign(source);
  EXPECT_EQ(copy.RandSize, 5);  // a margin of exactly 5
  EXPECT_TRUE(copy.OnlyPinkBemass);
  EXPECT_TRUE(copy.Image()->PinkMode);
  EXPECT_EQ(copy.Image()->GetMinPoint().X, source.Image()->GetMinPoint().X);
  EXPECT_GT(copy.Image()->GetMinPoint().X, -30);  // the hidden line does not count
  ASSERT_TRUE(copy.OverlayBmp);
  EXPECT_NE(copy.OverlayBmp.get(), source.OverlayBmp.get());
  EXPECT_TRUE(copy.OverlayBmp->Transparent());
  EXPECT_EQ(copy.OverlayBmp->ToImage().convertToFormat(QImage::Format_RGB32),
            source.OverlayBmp->ToImage().convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(copy.OverlayText, "Plan");
  // The copy owns its picture; a source without one takes the copy's away.
  source.OverlayBmp->Canvas().SetPixel(10, 5, clRed);
  EXPECT_EQ(QColor(copy.OverlayBmp->ToImage().pixel(10, 5)), QColor(0, 0, 255));
  TQuorIMG plain;
  plain.LoadFromVram(&a);
  copy.Assign(plain);
  EXPECT_FALSE(copy.OverlayBmp);
  EXPECT_TRUE(copy.OverlayText.empty());
}

TEST_F(ImageStateFixture, RasterImagesAreThoseWithPictureAreas) {
  struct Case {
    TBereichTyp type;
    bool raster;
  } cases[] = {
      {TBereichTyp::bereich_bmp, true},     {TBereichTyp::bereich_emf, true},
      {TBereichTyp::bereich_jpg, true},     {TBereichTyp::bereich_png, true},
      {TBereichTyp::bereich_emfrtf, true},  {TBereichTyp::bereich_bmpogl, true},
      {TBereichTyp::bereich_barcode, false}, {TBereichTyp::bereich_cadfile, false},
      {TBereichTyp::bereich_binaer, false}, {TBereichTyp::bereich_profskizze, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    tCadArray a("R");
    Add(a, Line(0, 0, 10, 10));
    Add(a, Ext(), Area(c.type, 0, 0, 10, 10, ""));
    TQuorIMG img;
    img.LoadFromVram(&a);
    EXPECT_EQ(img.IsRasterImage(), c.raster);
  }
  TQuorIMG none;
  EXPECT_FALSE(none.IsRasterImage());  // no drawing yet
}

}  // namespace
}  // namespace quor
