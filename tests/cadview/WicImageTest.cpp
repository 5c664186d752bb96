/*
 * Exercises a picture object that keeps the encoded bytes it was loaded from and decodes them when
 * it is drawn. Test pictures are encoded in memory, put into a stream and loaded from the stream's
 * current position, so each load depends on where that position was set. The cases then follow the
 * bytes onward: drawn with or without alpha, saved back unchanged, re-encoded after a change of
 * format, and kept although they are no picture.
 */
#include "cadview/quorwicimage.h"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/image/Pictures.h"
#include "support/UiTest.h"

namespace quor {
namespace {

std::string HalfTransparentPng() {
  QImage img(4, 2, QImage::Format_ARGB32);
  img.fill(QColor(200, 10, 10, 128));
  return image::EncodePicture(img, "PNG");
}

void Put(os::TMemoryStream& s, const std::string& bytes) { s.Write(bytes.data(), static_cast<int32_t>(bytes.size())); }

TEST(WicImage, KeepsItsBytesAndDrawsInItsPixelFormat) {
  test::EnsureUi();
  const std::string png = HalfTransparentPng();
  for (TPixelFormat pf : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    TQuorWICImage pic(pf);
    os::TMemoryStream in;
    Put(in, png);
    // Writing leaves the position behind the last byte, so without this step the load would find
    // nothing to read.
    in.SetPosition(0);
    pic.LoadFromStream(in);
    EXPECT_EQ(pic.ImageFormat(), TWICImageFormat::wifPng);
    EXPECT_EQ(pic.Width(), 4);
    EXPECT_FALSE(pic.HasBitmap());  // made only when drawn
    const QImage drawn = pic.ToImage();
    EXPECT_EQ(drawn.hasAlphaChannel(), pf == TPixelFormat::pf32bit);
    EXPECT_EQ(QColor(drawn.pixel(0, 0)).red(), 200);
  }
}

TEST(WicImage, SavesTheLoadedBytesUntilTheFormatChanges) {
  test::EnsureUi();
  QImage img(6, 3, QImage::Format_RGB32);
  img.fill(QColor(10, 120, 30));
  const std::string jpeg = image::EncodePicture(img, "JPEG");
  TQuorWICImage pic(TPixelFormat::pf24bit);
  os::TMemoryStream in;
  Put(in, "PREFIX");  // a stream positioned in the middle: only the rest is read
  Put(in, jpeg);
  // Six is the length of "PREFIX", so the load begins at the first JPEG byte.
  in.SetPosition(6);
  pic.LoadFromStream(in);
  EXPECT_EQ(pic.ImageFormat(), TWICImageFormat::wifJpeg);
  os::TMemoryStream out;
  pic.SaveToStream(out);
  // Compared byte for byte: encoding the JPEG again could alter it, so equality shows the loaded
  // bytes were passed through.
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), jpeg);
  pic.SetImageFormat(TWICImageFormat::wifPng);
  EXPECT_EQ(pic.EncoderContainerFormat(), "png");
  os::TMemoryStream png;
  pic.SaveToStream(png);
  QSize size;
  std::string fmt;
  ASSERT_TRUE(image::PeekPicture({reinterpret_cast<const std::byte*>(png.Bytes().data()), png.Bytes().size()}, size, fmt));
  EXPECT_EQ(fmt, "png");
  EXPECT_EQ(size, QSize(6, 3));
}

TEST(WicImage, EmptyDamagedAndResized) {
  test::EnsureUi();
  TQuorWICImage pic(TPixelFormat::pf24bit);
  EXPECT_TRUE(pic.Empty());
  os::TMemoryStream out;
  pic.SaveToStream(out);
  EXPECT_EQ(out.Size(), 0);
  TBitmap target(10, 10);
  pic.Draw(target.Canvas(), Rect(0, 0, 10, 10));  // draws nothing
  os::TMemoryStream bad;
  Put(bad, "not a picture");
  bad.SetPosition(0);
  try {
    pic.LoadFromStream(bad);
    ADD_FAILURE();
  } catch (const image::EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Ungültiges Bild");
  }
  // "not a picture" has 13 characters.
  EXPECT_EQ(pic.Data().size(), 13u);  // the bytes are kept
  EXPECT_THROW(pic.SetWidth(5), image::EInvalidGraphicOperation);
  TBitmap src(3, 2);
  pic.Assign(src);
  EXPECT_EQ(pic.Width(), 3);
  EXPECT_TRUE(pic.FormatChanged());
  TQuorWICImage copy(TPixelFormat::pf32bit);
  copy.Assign(pic);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf32bit);  // not taken over
}

}  // namespace
}  // namespace quor
