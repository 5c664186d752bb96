/*
 * Stores pictures of one size and lets one list show another's through a process-wide map of
 * handles. Count, Image, Draw and the size getters read through Source, which resolves a shared
 * handle, while AddImage, SetSize and Clear change the list's own pictures. gHandlesMutex guards
 * the map and the numbering, not the pictures.
 */
#include "platform/ui/ImgList.h"

#include <QPainter>
#include <mutex>
#include <unordered_map>

namespace quor {

namespace {
std::mutex gHandlesMutex;
std::unordered_map<uintptr_t, const TCustomImageList*>& Handles() {
  static std::unordered_map<uintptr_t, const TCustomImageList*> handles;
  return handles;
}
uintptr_t gNextHandle = 1;
}  // namespace

TCustomImageList::~TCustomImageList() {
  if (fHandle == 0) return;
  std::lock_guard lock(gHandlesMutex);
  // Without this, Source could return a list that has been destroyed.
  Handles().erase(fHandle);
}

uintptr_t TCustomImageList::Handle() const {
  // A sharing list passes on the number it shares, so a third list set to it reaches the same
  // pictures directly.
  if (fSharedHandle != 0) return fSharedHandle;
  std::lock_guard lock(gHandlesMutex);
  if (fHandle == 0) {
    fHandle = gNextHandle++;
    Handles()[fHandle] = this;
  }
  return fHandle;
}

void TCustomImageList::SetHandle(uintptr_t Value) {
  // The list's own number means no sharing, just as 0 does.
  fSharedHandle = Value == fHandle ? 0 : Value;
}

const TCustomImageList& TCustomImageList::Source() const {
  if (fSharedHandle == 0) return *this;
  std::lock_guard lock(gHandlesMutex);
  auto it = Handles().find(fSharedHandle);
  // A handle whose list is gone shows nothing (an empty list of the own size).
  if (it == Handles().end()) {
    static const TCustomImageList empty(nullptr, 0, 0);
    return empty;
  }
  // Callers read this list's own fields, so a handle it shares in turn is not followed.
  return *it->second;
}

void TCustomImageList::SetSize(int W, int H) {
  fWidth = W;
  fHeight = H;
  // Pictures of the old size are dropped, not rescaled.
  fImages.clear();
}

int TCustomImageList::AddImage(const QImage& Image) {
  QImage img = Image.convertToFormat(QImage::Format_ARGB32);
  if (img.width() != fWidth || img.height() != fHeight)
    img = img.scaled(fWidth, fHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  fImages.push_back(img);
  return static_cast<int>(fImages.size()) - 1;
}

QImage TCustomImageList::Image(int Index) const {
  // Count() also goes through Source, so the index is checked against the list that is read.
  if (Index < 0 || Index >= Count()) return {};
  return Source().fImages[static_cast<size_t>(Index)];
}

bool TCustomImageList::GetBitmap(int Index, TBitmap& Bitmap) const {
  if (Index < 0 || Index >= Count()) return false;
  Bitmap.Assign(Source().fImages[static_cast<size_t>(Index)]);
  return true;
}

void TCustomImageList::Draw(TCanvas& Canvas, int X, int Y, int Index, bool Enabled) const {
  if (Index < 0 || Index >= Count()) return;
  QImage img = Source().fImages[static_cast<size_t>(Index)];
  if (!Enabled) {
    QImage grey = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y)
      for (int x = 0; x < grey.width(); ++x) {
        QRgb p = grey.pixel(x, y);
        // Moves the grey halfway to white and keeps alpha: black becomes 127, white stays 255.
        int g = (qGray(p) + 255) / 2;
        grey.setPixel(x, y, qRgba(g, g, g, qAlpha(p)));
      }
    img = grey;
  }
  Canvas.DrawImage(X, Y, img);
}

}  // namespace quor
