/*
 * Turns picture bytes into QImage objects and back, and paints enhanced metafiles by way of SVG.
 * DecodePicture checks the size both before and after Qt's reader runs and throws when it refuses
 * a picture. The metafile path goes from RenderMetafile through RenderMetafilePart to MetafileSvg
 * and answers refused input with a null image and a log line. The log callback is shared by the
 * process and guarded by its own mutex.
 */
#include "platform/image/Pictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <cstring>
#include <limits>
#include <mutex>

extern "C" {
#include <emf2svg.h>
}

namespace quor::image {

namespace {

std::mutex gLogMutex;
TImageLog gLog;

// Shares the caller's bytes without copying them, so the data must outlive the returned array and
// anything that reads from it.
QByteArray Wrap(std::span<const std::byte> data) {
  return QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                 static_cast<qsizetype>(data.size()));
}

// Reads little-endian whatever the host's byte order, starting with the highest byte. The caller
// makes sure that four bytes exist at the offset, as IsEnhancedMetafile does with its minimum of
// 88.
int32_t ReadI32(std::span<const std::byte> d, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(d[at + static_cast<std::size_t>(i)]);
  return static_cast<int32_t>(v);
}

}  // namespace

void SetImageLog(TImageLog log) {
  std::lock_guard lock(gLogMutex);
  gLog = std::move(log);
}

void ImageLog(const std::string& text) {
  TImageLog log;
  {
    // The callback is copied under the lock and called after it is released, so it may call
    // ImageLog or SetImageLog itself without a deadlock.
    std::lock_guard lock(gLogMutex);
    log = gLog;
  }
  if (log) log(text);
}

uint64_t PixelBufferBytes(int64_t w, int64_t h, uint64_t bytesPerPixel) {
  if (w <= 0 || h <= 0 || bytesPerPixel == 0) return 0;
  const auto uw = static_cast<uint64_t>(w), uh = static_cast<uint64_t>(h);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Dividing the maximum instead of multiplying first keeps the test itself from wrapping; the
  // early return above rules out a zero divisor.
  if (uw > kMax / uh) return kMax;
  const uint64_t px = uw * uh;
  if (px > kMax / bytesPerPixel) return kMax;
  return px * bytesPerPixel;
}

bool FitsLimits(int64_t w, int64_t h, const TDecodeLimits& limits) {
  if (w <= 0 || h <= 0) return false;
  if (w > limits.MaxSide || h > limits.MaxSide) return false;
  // With the default limits 8192 x 8192 needs exactly 256 MiB and fits, while 8193 x 8192 is
  // refused although both sides are within MaxSide.
  return PixelBufferBytes(w, h, 4) <= limits.MaxPixelBytes;
}

bool PeekPicture(std::span<const std::byte> data, QSize& size, std::string& format) {
  QByteArray bytes = Wrap(data);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  format = reader.format().toLower().toStdString();
  size = reader.size();
  return !format.empty() && size.isValid();
}

QImage DecodePicture(std::span<const std::byte> data, const std::string& formatHint,
                     const TDecodeLimits& limits) {
  if (data.empty()) throw EInvalidGraphic(cInvalidPicture);
  QByteArray bytes = Wrap(data);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, formatHint.empty() ? QByteArray() : QByteArray(formatHint.c_str()));
  // The content outranks the hint, so PNG data passed with the hint "jpg" still decodes.
  reader.setDecideFormatFromContent(true);
  // Qt's own bound, for readers that do not report a size before decoding.
  const uint64_t mb = (limits.MaxPixelBytes >> 20) + 1;
  // Qt counts this limit in MiB and takes 0 as no limit, which the added 1 rules out; the default
  // 256 MiB gives 257. The cap keeps the value within int.
  reader.setAllocationLimit(static_cast<int>(std::min<uint64_t>(mb, 1u << 30)));
  const QSize size = reader.size();
  if (size.isValid() && !FitsLimits(size.width(), size.height(), limits)) {
    ImageLog("picture refused: " + std::to_string(size.width()) + " x " + std::to_string(size.height()) +
             " pixels exceed the decoding limit");
    throw EInvalidGraphic(cInvalidPicture);
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) throw EInvalidGraphic(cInvalidPicture);
  // Repeats the check on the decoded image, because a reader that reported no valid size skipped
  // the one above.
  if (!FitsLimits(image.width(), image.height(), limits)) throw EInvalidGraphic(cInvalidPicture);
  return image;
}

std::string EncodePicture(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image)) return {};
  return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

bool IsEnhancedMetafile(std::span<const std::byte> data) {
  // EMR_HEADER (type 1) with the " EMF" signature at offset 40.
  return data.size() >= 88 && ReadI32(data, 0) == 1 && ReadI32(data, 40) == 0x464D4520;
}

QSize MetafileFrameSize(std::span<const std::byte> data) {
  if (!IsEnhancedMetafile(data)) return {};
  // Widened to 64 bits before subtracting, since the difference of two 32-bit bounds can overflow.
  // The bounds are inclusive: left 0 and right 99 make a width of 100.
  const int64_t l = ReadI32(data, 8), t = ReadI32(data, 12), r = ReadI32(data, 16), b = ReadI32(data, 20);
  const int64_t w = r - l + 1, h = b - t + 1;
  if (w <= 0 || h <= 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max()) return {};
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

namespace {

// The metafile as SVG, or empty with a log line.
QByteArray MetafileSvg(std::span<const std::byte> data, QSizeF size) {
  if (!IsEnhancedMetafile(data)) {
    ImageLog("metafile not painted: not an enhanced metafile");
    return {};
  }
  // emf2svg takes a mutable buffer; give it a copy.
  std::string copy(reinterpret_cast<const char*>(data.data()), data.size());
  generatorOptions options{};
  options.nameSpace = const_cast<char*>("svg");
  options.verbose = false;
  options.emfplus = true;
  options.svgDelimiter = true;
  options.imgWidth = size.width();
  options.imgHeight = size.height();
  char* svg = nullptr;
  std::size_t svgLength = 0;
  const int ok = emf2svg(copy.data(), copy.size(), &svg, &svgLength, &options);
  QByteArray svgBytes;
  // Tests the pointer rather than the result code, so a buffer handed back by a failed conversion
  // is freed too. The QByteArray holds its own copy by then.
  if (svg) {
    svgBytes = QByteArray(svg, static_cast<qsizetype>(svgLength));
    std::free(svg);
  }
  if (!ok || svgBytes.isEmpty()) {
    ImageLog("metafile not painted: the metafile does not convert");
    return {};
  }
  return svgBytes;
}

}  // namespace

QImage RenderMetafilePart(std::span<const std::byte> data, QSizeF fullSize, const QTransform& fullToOut, QSize outSize,
                          const TDecodeLimits& limits) {
  // The negated comparisons also refuse NaN, which a plain "<= 0" would let through.
  if (!outSize.isValid() || !FitsLimits(outSize.width(), outSize.height(), limits) || !(fullSize.width() > 0) ||
      !(fullSize.height() > 0)) {
    ImageLog("metafile not painted: target size outside the limits");
    return {};
  }
  const QByteArray svg = MetafileSvg(data, fullSize);
  if (svg.isEmpty()) return {};
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) {
    ImageLog("metafile not painted: the converted picture does not render");
    return {};
  }
  QImage image(outSize, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels; without the fill, areas the metafile does not paint
  // would show leftover memory.
  image.fill(Qt::transparent);
  QPainter p(&image);
  // Maps full-picture coordinates to the output. With a fullSize of 1000 x 1000, a shift by (-200,
  // 0) and an outSize of 100 x 100, the image shows columns 200 to 299 of the top 100 rows.
  p.setTransform(fullToOut);
  renderer.render(&p, QRectF(QPointF(0, 0), fullSize));
  p.end();
  return image;
}

QImage RenderMetafile(std::span<const std::byte> data, QSize size, const TDecodeLimits& limits) {
  if (!size.isValid()) {
    ImageLog("metafile not painted: target size outside the limits");
    return {};
  }
  // The identity transform makes the full picture and the output image coincide.
  return RenderMetafilePart(data, QSizeF(size), QTransform(), size, limits);
}

}  // namespace quor::image
