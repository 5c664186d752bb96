/*
 * Shows one owned bitmap inside the control, at its own size or scaled. DestRect works out the
 * target from the picture size, the control size and the three flags, and Paint draws into it; the
 * setters invalidate so that the next paint uses the new value.
 */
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

void TImage::SetProportional(bool Value) {
  fProportional = Value;
  Invalidate();
}

TRect TImage::DestRect() const {
  int w = fPicture->Width(), h = fPicture->Height();
  const int cw = Width(), ch = Height();
  if (fStretch || (fProportional && (w > cw || h > ch))) {
    if (fProportional && w > 0 && h > 0) {
      const double aspect = static_cast<double>(w) / h;
      // Fits the longer side first, then the other if that overflows: 200x100 in a 100x40 control
      // gives 100x50, too high, so it ends as 80x40.
      if (w > h) {
        w = cw;
        h = static_cast<int>(cw / aspect);
        if (h > ch) {
          h = ch;
          w = static_cast<int>(ch * aspect);
        }
      } else {
        h = ch;
        w = static_cast<int>(ch * aspect);
        if (w > cw) {
          w = cw;
          h = static_cast<int>(cw / aspect);
        }
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  TRect r = Rect(0, 0, w, h);
  // A picture larger than the control gets a negative origin: 140 wide in 100 starts at -20.
  if (fCenter) r = Rect((cw - w) / 2, (ch - h) / 2, (cw - w) / 2 + w, (ch - h) / 2 + h);
  return r;
}

void TImage::Paint() {
  if (fPicture->Empty()) return;
  const TRect r = DestRect();
  if (r.Width() == fPicture->Width() && r.Height() == fPicture->Height())
    Canvas().Draw(r.Left, r.Top, *fPicture);
  else
    Canvas().StretchDraw(r, *fPicture);
}

}  // namespace quor
