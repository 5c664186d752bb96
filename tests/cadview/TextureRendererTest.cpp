#include "cadview/CAD.Textures.Renderer.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "base/Conversions.h"
#include "platform/image/Pictures.h"
#include "support/UiTest.h"

namespace quor {
namespace {

// A texture of w x h pixels: left half red, right half blue (PNG unless another type is asked).
ICADTexturePtr MakeTexture(const std::string& id, int w, int h, int dpi, uint8_t type = 4) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, (x < w / 2) ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  const std::string bytes = image::EncodePicture(img, "PNG");
  auto data = std::make_unique<os::TMemoryStream>();
  data->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  return std::make_shared<TCADTexture>(std::move(data), static_cast<int16_t>(dpi), type, id);
}

struct TextureFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    SetLocaleDecimalSeparator(".");
    bmp = std::make_unique<TBitmap>(100, 100);
    bmp->Canvas().Brush().Color = clWhite;
    bmp->Canvas().FillRect(Rect(0, 0, 100, 100));
  }
  void TearDown() override { SetLocaleDecimalSeparator(""); }
  QColor At(int x, int y) { return QColor(bmp->ToImage().pixel(x, y)); }
  std::unique_ptr<TBitmap> bmp;
  TCADTextureRenderer r;
};

TEST_F(TextureFixture, TileSizesAndCacheKeys) {
  EXPECT_EQ(TCADTextureRenderer::TileSize(300, 300, 0.1), 254);
  EXPECT_EQ(TCADTextureRenderer::TileSize(300, 300, 100), 1);  // 0.254 rounds to 0 and becomes 1
  EXPECT_EQ(TCADTextureRenderer::TileSize(300, 0, 0.1), 1);    // no resolution: no division by zero
  auto tex = MakeTexture("oak", 300, 300, 300);
  const TRect screen = Rect(0, 0, 99, 99);
  for (double angle : {0.0, 90.0, 30.0, 45.0}) {
    TCADTextureReference ref("oak", {0, 0}, angle, 1);
    r.Draw(bmp->Canvas(), Rect(0, 0, 50, 50), screen, TCADTextureRenderInfo::Create(ref, tex, 0.1));
    EXPECT_EQ(r.LastTileW(), 254);
  }
  EXPECT_EQ(r.CacheSize(), 2u);
  EXPECT_TRUE(r.IsCached("oak_1_0.000"));
  EXPECT_TRUE(r.IsCached("oak_1_90.000"));
  // The quarter turn is stored with the cached bitmap: the halves now lie top and bottom.
  const QImage* turned = r.Cached("oak_1_90.000");
  ASSERT_NE(turned, nullptr);
  EXPECT_NE(turned->pixel(150, 10), turned->pixel(150, 290));
  SetLocaleDecimalSeparator(",");
  EXPECT_EQ(TCADTextureRenderer::TextureKey("oak", 2, 180), "oak_2_180,000");
  EXPECT_EQ(TCADTextureRenderer::TextureKey("oak", 1, 12.5), "oak_1_0,000");
}

TEST_F(TextureFixture, NothingOffScreenOrOfUnknownType) {
  auto tex = MakeTexture("t", 8, 8, 96);
  TCADTextureReference ref("t", {0, 0}, 0, 1);
  r.Draw(bmp->Canvas(), Rect(200, 200, 300, 300), Rect(0, 0, 99, 99), TCADTextureRenderInfo::Create(ref, tex, 1));
  EXPECT_EQ(r.CacheSize(), 0u);  // not even decoded
  auto odd = MakeTexture("odd", 8, 8, 96, 5);
  TCADTextureReference oddRef("odd", {0, 0}, 0, 1);
  r.Draw(bmp->Canvas(), Rect(0, 0, 50, 50), Rect(0, 0, 99, 99), TCADTextureRenderInfo::Create(oddRef, odd, 1));
  EXPECT_EQ(r.CacheSize(), 0u);
  EXPECT_EQ(At(10, 10), QColor(Qt::white));
}

TEST_F(TextureFixture, TilesStretchTurnAndFallBackToTheMeanColour) {
  // 10 x 10 pixels at 96 dpi and 25.4/96 mm per pixel: tiles of 10 pixels from the box corner.
  auto tex = MakeTexture("t", 10, 10, 96);
  const double upp = 25.4 / 96;
  TCADTextureReference tiles("t", {0, 0}, 0, 1);
  r.Draw(bmp->Canvas(), Rect(0, 0, 40, 40), Rect(0, 0, 99, 99), TCADTextureRenderInfo::Create(tiles, tex, upp));
  EXPECT_EQ(r.LastTileW(), 10);
  EXPECT_EQ(At(2, 2), QColor(Qt::red));
  EXPECT_EQ(At(7, 2), QColor(Qt::blue));
  EXPECT_EQ(At(12, 32), QColor(Qt::red));  // next tile repeats
  EXPECT_EQ(At(45, 45), QColor(Qt::white));

  // Turned by 30 degrees the box is covered without gaps.
  TCADTextureReference turned("t", {0, 0}, 30, 1);
  r.Draw(bmp->Canvas(), Rect(50, 0, 100, 50), Rect(0, 0, 99, 99), TCADTextureRenderInfo::Create(turned, tex, upp));
  int white = 0;
  for (int y = 2; y < 48; ++y)
    for (int x = 52; x < 98; ++x) white += At(x, y) == QColor(Qt::white);
  EXPECT_EQ(white, 0);

  // Mode 2 with a translation of (-5, -5) mm at 1 mm per pixel: one copy from 5 pixels above
  // and left of the box to its bottom-right corner.
  TCADTextureReference once("t", {-5, -5}, 0, 2);
  r.Draw(bmp->Canvas(), Rect(15, 55, 35, 75), Rect(0, 0, 99, 99), TCADTextureRenderInfo::Create(once, tex, 1.0));
  EXPECT_EQ(At(10, 60), QColor(Qt::red));   // the copy starts at x = 10
  EXPECT_EQ(At(24, 60), QColor(Qt::blue));  // its middle is at x = 22.5
  EXPECT_EQ(At(34, 74), QColor(Qt::blue));

  // Tiles below 2 pixels: the mean colour of the texture.
  TCADTextureReference tiny("t", {0, 0}, 0, 1);
  r.Draw(bmp->Canvas(), Rect(50, 60, 90, 90), Rect(0, 0, 99, 99), TCADTextureRenderInfo::Create(tiny, tex, 100.0));
  EXPECT_EQ(r.LastTileW(), 1);
  const QColor mean = At(70, 75);
  EXPECT_NEAR(mean.red(), 127, 2);
  EXPECT_NEAR(mean.blue(), 127, 2);
}

TEST_F(TextureFixture, HugeBoxesPaintOnlyTheScreen) {
  auto tex = MakeTexture("t", 10, 10, 96);
  for (double angle : {0.0, 30.0}) {
    TCADTextureReference ref("t", {0, 0}, angle, 1);
    // A box of a hundred million pixels a side, with tiles larger than the screen too.
    r.Draw(bmp->Canvas(), Rect(-100000000, -100000000, 100000000, 100000000), Rect(0, 0, 99, 99),
           TCADTextureRenderInfo::Create(ref, tex, 25.4 / 96));
    r.Draw(bmp->Canvas(), Rect(-100000000, -100000000, 100000000, 100000000), Rect(0, 0, 99, 99),
           TCADTextureRenderInfo::Create(ref, tex, 1e-6));
    EXPECT_NE(At(50, 50), QColor(Qt::white)) << angle;
  }
}

}  // namespace
}  // namespace quor
