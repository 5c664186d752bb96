#include "platform/image/Pictures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QImage>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/image/PictureFormats.h"
#include "support/UiTest.h"

namespace quor::image {
namespace {

std::span<const std::byte> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

void PutBE(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// A valid 1x1 PNG whose header then claims w x h pixels (with a correct CRC).
std::string PngClaiming(uint32_t w, uint32_t h) {
  QImage one(1, 1, QImage::Format_RGB32);
  one.fill(Qt::white);
  std::string png = EncodePicture(one, "PNG");
  // Signature (8), IHDR length (4), "IHDR" (4), width at 16, height at 20, CRC at 29.
  PutBE(png, 16, w);
  PutBE(png, 20, h);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
  PutBE(png, 29, crc);
  return png;
}

void PutLE(std::string& s, int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}

// An enhanced metafile of w x h device pixels holding one red filled rectangle over its middle.
std::string RedRectangleEmf(int w, int h) {
  std::string body;
  auto rec = [&](int32_t type, std::initializer_list<int32_t> fields) {
    PutLE(body, type);
    PutLE(body, static_cast<int32_t>(8 + 4 * fields.size()));
    for (int32_t f : fields) PutLE(body, f);
  };
  rec(39, {1, 0, 0x0000FF, 0});            // CREATEBRUSHINDIRECT: solid red (COLORREF 0x00bbggrr)
  rec(37, {1});                            // SELECTOBJECT
  rec(43, {w / 4, h / 4, 3 * w / 4, 3 * h / 4});  // RECTANGLE
  rec(14, {0, 16, 20});                    // EOF
  std::string head;
  PutLE(head, 1);
  PutLE(head, 88);
  for (int32_t v : {0, 0, w - 1, h - 1}) PutLE(head, v);                    // bounds
  for (int32_t v : {0, 0, w * 2540 / 96, h * 2540 / 96}) PutLE(head, v);    // frame, 0.01 mm
  PutLE(head, 0x464D4520);
  PutLE(head, 0x10000);
  PutLE(head, static_cast<int32_t>(88 + body.size()));
  PutLE(head, 5);                    // records
  PutLE(head, 2);                    // handles (16 bits) and reserved
  PutLE(head, 0);                    // description
  PutLE(head, 0);
  PutLE(head, 0);                    // palette entries
  for (int32_t v : {w, h, w * 254 / 960, h * 254 / 960}) PutLE(head, v);  // device, millimetres
  return head + body;
}

TEST(PixelBufferBytes, SaturatesInSixtyFourBits) {
  struct Case { int64_t w, h; uint64_t bpp, want; };
  const Case cases[] = {
      {100, 50, 4, 20000},
      {0, 50, 4, 0},
      {-3, 50, 4, 0},
      {70000, 70000, 4, uint64_t{70000} * 70000 * 4},  // beyond 32 bits, exact
      {std::numeric_limits<int64_t>::max(), 4, 4, std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(PixelBufferBytes(c.w, c.h, c.bpp), c.want) << c.w << "x" << c.h;
  EXPECT_FALSE(FitsLimits(70000, 70000, {}));
  EXPECT_TRUE(FitsLimits(4000, 4000, {}));
}

TEST(DecodePicture, RoundTripsAndRefusesBombsAndDamage) {
  QImage src(7, 5, QImage::Format_RGB32);
  src.fill(QColor(10, 200, 30));
  for (const char* fmt : {"PNG", "BMP", "JPEG"}) {
    const std::string bytes = EncodePicture(src, fmt);
    ASSERT_FALSE(bytes.empty()) << fmt;
    const QImage out = DecodePicture(Bytes(bytes));
    EXPECT_EQ(out.size(), src.size()) << fmt;
  }
  // A header claiming 60000 x 60000 pixels (14 GB) is refused before decoding.
  EXPECT_THROW(DecodePicture(Bytes(PngClaiming(60000, 60000))), EInvalidGraphic);
  // Within the side limit but over a small byte limit.
  EXPECT_THROW(DecodePicture(Bytes(PngClaiming(2000, 2000)), "", {1 << 20, 32768}), EInvalidGraphic);
  const std::string png = EncodePicture(src, "PNG");
  EXPECT_THROW(DecodePicture(Bytes(png.substr(0, 30))), EInvalidGraphic);
  EXPECT_THROW(DecodePicture(Bytes(std::string("no picture at all"))), EInvalidGraphic);
  EXPECT_THROW(DecodePicture({}), EInvalidGraphic);
  try {
    DecodePicture(Bytes(std::string("xx")));
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Ungültiges Bild");
  }
}

TEST(RenderMetafile, PaintsEnhancedMetafilesAndLogsWhatItCannot) {
  test::EnsureUi();
  std::vector<std::string> log;
  SetImageLog([&](const std::string& s) { log.push_back(s); });
  const std::string emf = RedRectangleEmf(40, 20);
  ASSERT_TRUE(IsEnhancedMetafile(Bytes(emf)));
  EXPECT_EQ(MetafileFrameSize(Bytes(emf)), QSize(40, 20));
  const QImage img = RenderMetafile(Bytes(emf), QSize(80, 40));
  ASSERT_FALSE(img.isNull());
  const QColor mid = img.pixelColor(40, 20);
  EXPECT_GT(mid.red(), 200);
  EXPECT_LT(mid.green(), 60);
  EXPECT_EQ(img.pixelColor(2, 2).alpha(), 0);  // outside the rectangle: untouched
  EXPECT_TRUE(log.empty());

  // A Windows metafile (placeable header), damaged data and a huge target: null and a log line.
  const std::string wmf("\xD7\xCD\xC6\x9A" + std::string(40, '\0'));
  EXPECT_TRUE(RenderMetafile(Bytes(wmf), QSize(10, 10)).isNull());
  RenderMetafile(Bytes(emf.substr(0, 100)), QSize(10, 10));  // must not crash
  EXPECT_TRUE(RenderMetafile(Bytes(emf), QSize(100000, 100000)).isNull());
  EXPECT_GE(log.size(), 2u);
  SetImageLog({});
}

TEST(PictureFormats, RegistersFindsAndForgetsByClass) {
  TPictureFormats reg;
  reg.RegisterFileFormat("png", "Portable Network Graphics", "TPngImage", [] { return std::make_unique<TBitmap>(); });
  reg.RegisterFileFormat(".CAD", "QUORVANE CAD-Datei", "TQuorIMG", nullptr);
  reg.RegisterFileFormat("qcd", "QUORVANE CAD-Datei", "TQuorIMG", nullptr);
  EXPECT_EQ(reg.Find("Png")->GraphicClass, "TPngImage");
  EXPECT_EQ(reg.Find("/tmp/x.y/drawing.cad")->Extension, "CAD");
  EXPECT_NE(reg.CreateFor("a.PNG"), nullptr);
  EXPECT_EQ(reg.CreateFor("a.cad"), nullptr);  // registered without a factory
  EXPECT_EQ(reg.Filter(),
            "Portable Network Graphics (*.png)|*.png|QUORVANE CAD-Datei (*.cad)|*.cad|QUORVANE CAD-Datei (*.qcd)|*.qcd");
  reg.RegisterFileFormat("PNG", "Other", "TOther", nullptr);  // replaces
  EXPECT_EQ(reg.Find("png")->GraphicClass, "TOther");
  reg.UnregisterGraphicClass("TQuorIMG");
  EXPECT_FALSE(reg.Find("qcd"));
  EXPECT_EQ(reg.Entries().size(), 1u);
}

}  // namespace
}  // namespace quor::image
