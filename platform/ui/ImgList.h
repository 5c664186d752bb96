#pragma once
// Image lists: pictures of one size, drawn by index.

#include <QImage>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Graphics.h"

namespace quor {

enum class TDrawingStyle { dsNormal, dsTransparent };
using enum TDrawingStyle;

class TCustomImageList : public TComponent {
 public:
  explicit TCustomImageList(TComponent* AOwner) : TComponent(AOwner) {}
  TCustomImageList(TComponent* AOwner, int W, int H) : TComponent(AOwner), fWidth(W), fHeight(H) {}
  ~TCustomImageList() override;
  std::string ClassName() const override { return "TCustomImageList"; }

  // A process-wide number that names this list's pictures (given on first request). A list
  // whose handle is set to another list's number shows that list's pictures (shared, not
  // copied) while it lives; 0 returns to its own pictures.
  uintptr_t Handle() const;
  void SetHandle(uintptr_t Value);
  bool HandleAllocated() const { return fHandle != 0; }

  int Width() const { return Source().fWidth; }
  int Height() const { return Source().fHeight; }
  void SetSize(int W, int H);
  int Count() const { return static_cast<int>(Source().fImages.size()); }
  TDrawingStyle DrawingStyle() const { return fDrawingStyle; }
  void SetDrawingStyle(TDrawingStyle Value) { fDrawingStyle = Value; }

  // Adds a picture, scaled to the list's size when it differs; returns its index.
  int AddImage(const QImage& Image);
  int Add(const TBitmap& Bitmap) { return AddImage(Bitmap.ToImage()); }
  void Clear() { fImages.clear(); }
  QImage Image(int Index) const;
  // Copies picture Index into Bitmap (resized to the list's size); false for a bad index.
  bool GetBitmap(int Index, TBitmap& Bitmap) const;
  // Draws picture Index; disabled pictures are drawn greyed.
  void Draw(TCanvas& Canvas, int X, int Y, int Index, bool Enabled = true) const;

 private:
  const TCustomImageList& Source() const;
  mutable uintptr_t fHandle = 0;
  uintptr_t fSharedHandle = 0;
  int fWidth = 16;
  int fHeight = 16;
  TDrawingStyle fDrawingStyle = dsNormal;
  std::vector<QImage> fImages;
};

class TImageList : public TCustomImageList {
 public:
  using TCustomImageList::TCustomImageList;
  std::string ClassName() const override { return "TImageList"; }
};

}  // namespace quor
