#include "platform/ui/ImgList.h"

#include <QPainter>

namespace quor {

void TCustomImageList::SetSize(int W, int H) {
  fWidth = W;
  fHeight = H;
  fImages.clear();
}

int TCustomImageList::AddImage(const QImage& Image) {
  QImage img = Image.convertToFormat(QImage::Format_ARGB32);
  if (img.width() != fWidth || img.height() != fHeight)
    img = img.scaled(fWidth, fHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  fImages.push_back(img);
  return Count() - 1;
}

QImage TCustomImageList::Image(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  return fImages[static_cast<size_t>(Index)];
}

bool TCustomImageList::GetBitmap(int Index, TBitmap& Bitmap) const {
  if (Index < 0 || Index >= Count()) return false;
  Bitmap.Assign(fImages[static_cast<size_t>(Index)]);
  return true;
}

void TCustomImageList::Draw(TCanvas& Canvas, int X, int Y, int Index, bool Enabled) const {
  if (Index < 0 || Index >= Count()) return;
  QImage img = fImages[static_cast<size_t>(Index)];
  if (!Enabled) {
    QImage grey = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y)
      for (int x = 0; x < grey.width(); ++x) {
        QRgb p = grey.pixel(x, y);
        int g = (qGray(p) + 255) / 2;
        grey.setPixel(x, y, qRgba(g, g, g, qAlpha(p)));
      }
    img = grey;
  }
  Canvas.DrawImage(X, Y, img);
}

}  // namespace quor
