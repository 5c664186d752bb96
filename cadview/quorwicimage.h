#pragma once
// A picture that keeps the bytes it was loaded from beside the decoded picture and turns into an
// ordinary bitmap, of the pixel format chosen at creation, only when it is drawn. Saving writes
// the loaded bytes back unchanged until the format is changed.
#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Streams.h"
#include "platform/ui/Graphics.h"

namespace quor {

enum class TPixelFormat : uint8_t { pf24bit, pf32bit };
enum class TWICImageFormat : uint8_t { wifBmp, wifPng, wifJpeg, wifGif, wifTiff, wifWMPhoto, wifOther };

class TQuorWICImage : public TGraphic {
 public:
  explicit TQuorWICImage(TPixelFormat aPixelFormat);
  ~TQuorWICImage() override;
  std::string ClassName() const override { return "TQuorWICImage"; }

  // Reads the rest of Stream; raises image::EInvalidGraphic ("Ungültiges Bild") when it does not
  // decode (the previous picture is gone then and the bytes are kept).
  void LoadFromStream(os::TStream& Stream);
  // Encodes first when the format changed; then copies the bytes.
  void SaveToStream(os::TStream& Stream);
  void Assign(const TQuorWICImage& Source);
  void Assign(const TBitmap& Source);
  void AssignTo(TBitmap& Dest);
  void Draw(TCanvas& ACanvas, const TRect& R);

  bool Empty() const override { return fDecoded.isNull(); }
  int Width() const override { return static_cast<int>(FWidth); }
  int Height() const override { return static_cast<int>(FHeight); }
  // The size of a decoded picture cannot be changed: image::EInvalidGraphicOperation.
  void SetWidth(int Value);
  void SetHeight(int Value);
  // The drawable bitmap (made on demand).
  QImage ToImage() const override;

  void LoadFromClipboardFormat(const QImage& Data);
  QImage SaveToClipboardFormat();

  const QImage& Handle() const { return fDecoded; }
  void SetHandle(const QImage& Value);
  TWICImageFormat ImageFormat() const { return FImageFormat; }
  void SetImageFormat(TWICImageFormat Value);
  // Container format for encoding: "bmp", "png", "jpeg", "gif", "tiff", "wmp" or another name.
  const std::string& EncoderContainerFormat() const { return FEncoderContainerFormat; }
  void SetEncoderContainerFormat(const std::string& Value);
  bool FormatChanged() const { return FFormatChanged; }
  TPixelFormat PixelFormat() const { return fPixelFormat; }
  const std::vector<uint8_t>& Data() const { return FData; }
  bool HasBitmap() const { return FBitmap != nullptr; }

 private:
  const TBitmap* MakeBitmap() const;
  void FromBitmap(const QImage& Image);

  uint32_t FWidth = 0, FHeight = 0;
  mutable std::unique_ptr<TBitmap> FBitmap;
  std::vector<uint8_t> FData;
  QImage fDecoded;  // the decoded picture, 32-bit
  TPixelFormat fPixelFormat;
  TWICImageFormat FImageFormat = TWICImageFormat::wifBmp;
  std::string FEncoderContainerFormat = "bmp";
  bool FFormatChanged = false;
};

}  // namespace quor
