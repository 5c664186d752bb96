#pragma once
// TImage: a graphic control that shows a picture, optionally stretched or centred.

#include <memory>

#include "platform/ui/Controls.h"

namespace quor {

class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  std::string ClassName() const override { return "TImage"; }

  TBitmap& Picture() { return *fPicture; }
  void SetPicture(const QImage& Image);
  bool Stretch() const { return fStretch; }
  void SetStretch(bool Value);
  bool Center() const { return fCenter; }
  void SetCenter(bool Value);
  // Scales keeping the aspect ratio: always when stretched, otherwise only a picture larger than
  // the control.
  bool Proportional() const { return fProportional; }
  void SetProportional(bool Value);
  // Where Paint puts the picture, in the control's coordinates.
  TRect DestRect() const;

 protected:
  void Paint() override;

 private:
  std::unique_ptr<TBitmap> fPicture;
  bool fStretch = false;
  bool fCenter = false;
  bool fProportional = false;
};

}  // namespace quor
