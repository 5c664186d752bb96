#pragma once
// Page control with tab sheets. The tabs are drawn by the page control itself.

#include "platform/ui/Controls.h"

namespace quor {

class TPageControl;

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  std::string ClassName() const override { return "TTabSheet"; }

  TPageControl* PageControl() const;
  void SetPageControl(TPageControl* Value) ;
  bool TabVisible() const { return fTabVisible; }
  void SetTabVisible(bool Value);
  int PageIndex() const;

 private:
  bool fTabVisible = true;
};

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* AOwner);
  std::string ClassName() const override { return "TPageControl"; }

  int PageCount() const;
  TTabSheet* Pages(int Index) const;
  TTabSheet* ActivePage() const { return fActivePage; }
  void SetActivePage(TTabSheet* Page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int Index);
  bool OwnerDraw() const { return fOwnerDraw; }
  void SetOwnerDraw(bool Value);
  int TabHeight() const { return fTabHeight; }
  // Rectangle of a visible sheet's tab; empty for a hidden tab.
  TRect TabRect(int Index);

  TNotifyEvent OnChange;
  // Owner drawing of one tab: sheet index, its rectangle, whether it is the active one.
  std::function<void(TPageControl* Control, int TabIndex, const TRect& R, bool Active)> OnDrawTab;

  void SheetChanged(TTabSheet* Sheet);

 protected:
  void AdjustClientRect(TRect& R) const override;
  void AlignControls(TControl* AControl, TRect& R) override;
  void PaintWindow(TCanvas& Canvas) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 private:
  TTabSheet* fActivePage = nullptr;
  bool fOwnerDraw = false;
  int fTabHeight = 22;
};

}  // namespace quor
