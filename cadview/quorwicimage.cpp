/*
 * Holds one picture in up to three forms: the encoded bytes, the decoded QImage and a TBitmap
 * built on demand. Loading fills the first two, while pixels set from outside clear the bytes and
 * set FFormatChanged, so that the next save encodes them anew. Drawing, AssignTo and ToImage all
 * go through MakeBitmap, which keeps its bitmap until a load, SetHandle or an assignment replaces
 * it.
 */
#include "cadview/quorwicimage.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include "platform/image/Pictures.h"

namespace quor {

namespace {

// The comparison is exact and in lower case: "jpg" and "jpeg" both give wifJpeg, but "PNG" gives
// wifOther.
TWICImageFormat FormatOf(const std::string& container) {
  if (container == "bmp") return TWICImageFormat::wifBmp;
  if (container == "png") return TWICImageFormat::wifPng;
  if (container == "jpeg" || container == "jpg") return TWICImageFormat::wifJpeg;
  if (container == "gif") return TWICImageFormat::wifGif;
  if (container == "tiff" || container == "tif") return TWICImageFormat::wifTiff;
  if (container == "wmp") return TWICImageFormat::wifWMPhoto;
  return TWICImageFormat::wifOther;
}

// Null for wifOther tells SetImageFormat to leave the container name as it is.
const char* ContainerOf(TWICImageFormat f) {
  switch (f) {
    case TWICImageFormat::wifBmp: return "bmp";
    case TWICImageFormat::wifPng: return "png";
    case TWICImageFormat::wifJpeg: return "jpeg";
    case TWICImageFormat::wifGif: return "gif";
    case TWICImageFormat::wifTiff: return "tiff";
    case TWICImageFormat::wifWMPhoto: return "wmp";
    default: return nullptr;
  }
}

}  // namespace

TQuorWICImage::TQuorWICImage(TPixelFormat aPixelFormat) : fPixelFormat(aPixelFormat) {}
TQuorWICImage::~TQuorWICImage() = default;

void TQuorWICImage::LoadFromStream(os::TStream& Stream) {
  FBitmap.reset();
  FData.clear();
  const int64_t rest = Stream.Size() - Stream.Position();
  if (rest > 0) {
    if (static_cast<uint64_t>(rest) > (uint64_t{1} << 31)) throw image::EInvalidGraphic(image::cInvalidPicture);
    FData.resize(static_cast<std::size_t>(rest));
    // The second resize cuts the buffer to the bytes really read, so a short read leaves no zero
    // padding behind them.
    FData.resize(static_cast<std::size_t>(Stream.Read(FData.data(), static_cast<int32_t>(rest))));
  }
  // Emptied before decoding starts: if PeekPicture or DecodePicture throws, the object reports
  // Empty and size 0 instead of showing the previous picture.
  fDecoded = QImage();
  FWidth = FHeight = 0;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(FData.data()), FData.size());
  QSize size;
  std::string format;
  image::PeekPicture(bytes, size, format);
  fDecoded = image::DecodePicture(bytes).convertToFormat(QImage::Format_ARGB32);
  // Clearing the name keeps the setter from returning early, so FImageFormat is derived again.
  // Without it, a PNG loaded after SetImageFormat(wifOther) on a "png" picture would still report
  // wifOther.
  FEncoderContainerFormat.clear();
  SetEncoderContainerFormat(format);
  FWidth = static_cast<uint32_t>(fDecoded.width());
  FHeight = static_cast<uint32_t>(fDecoded.height());
  // The setter has just raised the flag, but the bytes already are in this format, so saving can
  // copy them.
  FFormatChanged = false;
}

void TQuorWICImage::SaveToStream(os::TStream& Stream) {
  if (FFormatChanged) {
    FData.clear();
    if (!fDecoded.isNull()) {
      const std::string bytes = image::EncodePicture(fDecoded, FEncoderContainerFormat.c_str());
      FData.assign(bytes.begin(), bytes.end());
    }
    // Cleared only after encoding: if EncodePicture throws, the flag stays set and the next save
    // tries again. A null picture leaves FData empty and nothing is written.
    FFormatChanged = false;
  }
  if (!FData.empty()) Stream.Write(FData.data(), static_cast<int32_t>(FData.size()));
}

void TQuorWICImage::Assign(const TQuorWICImage& Source) {
  if (&Source == this) return;
  // copy() gives this object its own pixels. The pixel format chosen at construction is not taken
  // over from Source.
  fDecoded = Source.fDecoded.copy();
  FBitmap.reset();
  if (Source.FBitmap) {
    FBitmap = std::make_unique<TBitmap>();
    FBitmap->Assign(*Source.FBitmap);
  }
  FEncoderContainerFormat = Source.FEncoderContainerFormat;
  FImageFormat = Source.FImageFormat;
  FWidth = Source.FWidth;
  FHeight = Source.FHeight;
  FData = Source.FData;
  FFormatChanged = Source.FFormatChanged;
}

void TQuorWICImage::Assign(const TBitmap& Source) {
  fDecoded = QImage();
  FBitmap = std::make_unique<TBitmap>();
  FBitmap->Assign(Source);
  FromBitmap(FBitmap->ToImage());
  FImageFormat = TWICImageFormat::wifBmp;
}

// Leaves FBitmap alone, because both callers have just filled it with the same picture. Clearing
// FData and setting the flag belong together, since the old bytes no longer match the pixels.
void TQuorWICImage::FromBitmap(const QImage& Image) {
  FData.clear();
  FFormatChanged = true;
  fDecoded = Image.convertToFormat(Image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  FWidth = static_cast<uint32_t>(fDecoded.width());
  FHeight = static_cast<uint32_t>(fDecoded.height());
}

// Const for callers, yet it fills the mutable FBitmap on first use. The result is null when there
// is no picture or it exceeds the decoding limits, so callers test it. The object keeps ownership,
// and the pointer ends with the next load, SetHandle or assignment.
const TBitmap* TQuorWICImage::MakeBitmap() const {
  if (!FBitmap && !fDecoded.isNull()) {
    // The pixel buffer (width x 4 x height) is sized in 64 bits against the decoding limits.
    if (!image::FitsLimits(fDecoded.width(), fDecoded.height(), {})) return nullptr;
    auto bmp = std::make_unique<TBitmap>();
    bmp->Assign(fDecoded.convertToFormat(fPixelFormat == TPixelFormat::pf24bit ? QImage::Format_RGB888
                                                                                : QImage::Format_ARGB32));
    FBitmap = std::move(bmp);
  }
  return FBitmap.get();
}

QImage TQuorWICImage::ToImage() const {
  const TBitmap* b = MakeBitmap();
  return b ? b->ToImage() : QImage();
}

void TQuorWICImage::AssignTo(TBitmap& Dest) {
  if (const TBitmap* b = MakeBitmap()) Dest.Assign(*b);
}

void TQuorWICImage::Draw(TCanvas& ACanvas, const TRect& R) {
  if (const TBitmap* b = MakeBitmap()) ACanvas.StretchDraw(R, *b);
}

void TQuorWICImage::SetWidth(int) {
  throw image::EInvalidGraphicOperation("Die Größe einer WIC-Grafik kann nicht verändert werden");
}
void TQuorWICImage::SetHeight(int) {
  throw image::EInvalidGraphicOperation("Die Größe einer WIC-Grafik kann nicht verändert werden");
}

void TQuorWICImage::LoadFromClipboardFormat(const QImage& Data) {
  fDecoded = QImage();
  FBitmap = std::make_unique<TBitmap>();
  FBitmap->Assign(Data);
  FromBitmap(FBitmap->ToImage());
}

QImage TQuorWICImage::SaveToClipboardFormat() { return ToImage(); }

// The cached bitmap must go, or drawing would still show the old pixels. A null image makes the
// object empty with size 0.
void TQuorWICImage::SetHandle(const QImage& Value) {
  FBitmap.reset();
  FData.clear();
  FFormatChanged = true;
  fDecoded = Value.convertToFormat(QImage::Format_ARGB32);
  FWidth = static_cast<uint32_t>(fDecoded.width());
  FHeight = static_cast<uint32_t>(fDecoded.height());
}

// An equal name keeps the loaded bytes. Going from "jpeg" to "jpg" does count as a change and
// forces encoding, although FImageFormat stays wifJpeg.
void TQuorWICImage::SetEncoderContainerFormat(const std::string& Value) {
  if (Value == FEncoderContainerFormat) return;
  FFormatChanged = true;
  FEncoderContainerFormat = Value;
  FImageFormat = FormatOf(Value);
}

void TQuorWICImage::SetImageFormat(TWICImageFormat Value) {
  if (Value == FImageFormat) return;
  FFormatChanged = true;
  FImageFormat = Value;
  if (const char* c = ContainerOf(Value)) FEncoderContainerFormat = c;
}

}  // namespace quor
