#pragma once
// Buttons with pictures: TBitBtn (a push button with a glyph beside its caption) and
// TSpeedButton (a windowless, optionally flat button painted by its parent).

#include <memory>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"

namespace quor {

enum class TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
using enum TButtonLayout;

// A glyph holds NumGlyphs pictures side by side (up, disabled, down, ...); the colour of its
// bottom-left pixel is transparent.
class TBitBtn : public TCustomButton {
 public:
  explicit TBitBtn(TComponent* AOwner);
  ~TBitBtn() override;
  std::string ClassName() const override { return "TBitBtn"; }

  TBitmap& Glyph() { return *fGlyph; }
  const TBitmap& Glyph() const { return *fGlyph; }
  void SetGlyph(const TBitmap& Value);
  int NumGlyphs() const { return fNumGlyphs; }
  void SetNumGlyphs(int Value);
  TButtonLayout Layout() const { return fLayout; }
  void SetLayout(TButtonLayout Value);
  // Width of one glyph picture (0 without a glyph).
  int GlyphWidth() const;

 protected:
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void UpdateWidget() override;
  // Runs after the platform painted the button; the canvas covers the button.
  virtual void AfterPaint(TCanvas&) {}
  friend class QuorBitBtnWidget;

 private:
  std::unique_ptr<TBitmap> fGlyph;
  int fNumGlyphs = 1;
  TButtonLayout fLayout = blGlyphLeft;
};

class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* AOwner);
  ~TSpeedButton() override;
  std::string ClassName() const override { return "TSpeedButton"; }

  bool Flat() const { return fFlat; }
  void SetFlat(bool Value);
  bool Down() const { return fDown; }
  void SetDown(bool Value);
  bool Transparent() const { return fTransparent; }
  void SetTransparent(bool Value);
  TBitmap& Glyph() { return *fGlyph; }
  void SetGlyph(const TBitmap& Value);
  int NumGlyphs() const { return fNumGlyphs; }
  void SetNumGlyphs(int Value);
  int Margin() const { return fMargin; }
  void SetMargin(int Value);
  bool Pressed() const { return fPressed; }

  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 protected:
  void Paint() override;

 private:
  std::unique_ptr<TBitmap> fGlyph;
  bool fFlat = false;
  bool fDown = false;
  bool fTransparent = true;
  bool fPressed = false;
  int fNumGlyphs = 1;
  int fMargin = -1;
};

// The first picture of a glyph strip with its transparent colour made transparent.
QImage GlyphPicture(const TBitmap& Glyph, int NumGlyphs, int Index = 0);

}  // namespace quor
