#include "platform/ui/ImageCtrl.h"

namespace quor {

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), fPicture(std::make_unique<TBitmap>()) {
  SetBounds(0, 0, 105, 105);
}
TImage::~TImage() = default;

void TImage::SetPicture(const QImage& Image) {
  fPicture->Assign(Image);
  Invalidate();
}
void TImage::SetStretch(bool Value) {
  fStretch = Value;
  Invalidate();
}
void TImage::SetCenter(bool Value) {
  fCenter = Value;
  Invalidate();
}

void TImage::Paint() {
  if (fPicture->Empty()) return;
  if (fStretch) {
    Canvas().StretchDraw(Rect(0, 0, Width(), Height()), *fPicture);
    return;
  }
  int x = fCenter ? (Width() - fPicture->Width()) / 2 : 0;
  int y = fCenter ? (Height() - fPicture->Height()) / 2 : 0;
  Canvas().Draw(x, y, *fPicture);
}

}  // namespace quor
