#pragma once
// Decoding of pictures from outside data on Qt's image classes. Every decode is bounded: the
// picture's size is read from its header first and a picture whose pixel buffer would exceed the
// limits is refused before any pixel is allocated (decompression bombs). Sizes are computed in 64
// bits.
#include <QImage>
#include <QSize>
#include <QTransform>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace quor::image {

// A picture that cannot be decoded ("Ungültiges Bild").
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// An operation a picture class refuses (changing the size of a decoded picture).
class EInvalidGraphicOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* cInvalidPicture = "Ungültiges Bild";

struct TDecodeLimits {
  uint64_t MaxPixelBytes = uint64_t{256} << 20;  // decoded 32-bit pixels
  int64_t MaxSide = 32768;
};

// w * h * bytesPerPixel, saturated at UINT64_MAX; negative sides count as 0.
uint64_t PixelBufferBytes(int64_t w, int64_t h, uint64_t bytesPerPixel);
// True when a w x h picture of 4 bytes per pixel fits the limits.
bool FitsLimits(int64_t w, int64_t h, const TDecodeLimits& limits);

// Size and format name (lower case, "png", "jpeg" ...) from the header, without decoding.
bool PeekPicture(std::span<const std::byte> data, QSize& size, std::string& format);
// Decodes a raster picture; raises EInvalidGraphic (cInvalidPicture) for unreadable data and for
// pictures over the limits. formatHint ("png", "jpg", "bmp" ...) may be empty.
QImage DecodePicture(std::span<const std::byte> data, const std::string& formatHint = {},
                     const TDecodeLimits& limits = {});
// Encodes in a Qt image format ("PNG", "JPEG", "BMP"); empty on failure.
std::string EncodePicture(const QImage& image, const char* format);

// Enhanced metafiles are turned into SVG and rendered at the given pixel size; a metafile that
// does not convert (a Windows metafile, damaged data) gives a null image and a log line.
bool IsEnhancedMetafile(std::span<const std::byte> data);
QSize MetafileFrameSize(std::span<const std::byte> data);  // device pixels of the header's bounds
QImage RenderMetafile(std::span<const std::byte> data, QSize size, const TDecodeLimits& limits = {});
// The metafile scaled to fullSize, placed by fullToOut, into an image of outSize (only the part
// that lands there is rendered, whatever fullSize is).
QImage RenderMetafilePart(std::span<const std::byte> data, QSizeF fullSize, const QTransform& fullToOut, QSize outSize,
                          const TDecodeLimits& limits = {});

// The log of this layer (the framework installs its debug-log channel); by default dropped.
using TImageLog = std::function<void(const std::string&)>;
void SetImageLog(TImageLog log);
void ImageLog(const std::string& text);

}  // namespace quor::image
