/*
 * A timer component and three controls that draw themselves through an overridden Paint. The
 * timer's setters and UpdateTimer share the enabled flag, interval and handler, and the QTimer it
 * owns does the waiting. The panel and the group box also override AdjustClientRect, which takes
 * the rectangle by reference so that they can change the area left for their children.
 */
#pragma once
// Timer, panel, group box and paint box.

#include <memory>

#include "platform/ui/Controls.h"

class QTimer;

namespace quor {

// Fires OnTimer every Interval milliseconds on the user-interface thread while Enabled.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  // Must be defined where QTimer is a complete type: the unique_ptr below cannot delete a class
  // that is merely forward-declared here.
  ~TTimer() override;
  std::string ClassName() const override { return "TTimer"; }

  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool Value);
  unsigned Interval() const { return fInterval; }
  void SetInterval(unsigned Value);
  const TNotifyEvent& OnTimer() const { return fOnTimer; }
  void SetOnTimer(TNotifyEvent Value);
  // True while the platform timer runs.
  bool Running() const;

 protected:
  virtual void Timer();

 private:
  void UpdateTimer();
  bool fEnabled = true;
  // In milliseconds; together with fEnabled a new timer starts out enabled at one second.
  unsigned fInterval = 1000;
  TNotifyEvent fOnTimer;
  std::unique_ptr<QTimer> fTimer;
};

enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
using enum TBevelCut;

class TCustomPanel : public TCustomControl {
 public:
  explicit TCustomPanel(TComponent* AOwner);
  std::string ClassName() const override { return "TCustomPanel"; }

  TBevelCut BevelOuter() const { return fBevelOuter; }
  void SetBevelOuter(TBevelCut Value);
  int BevelWidth() const { return fBevelWidth; }
  void SetBevelWidth(int Value);
  int BorderWidth() const { return fBorderWidth; }
  void SetBorderWidth(int Value);
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment Value);
  bool ShowCaption() const { return fShowCaption; }
  void SetShowCaption(bool Value);

 protected:
  // Const, so it reports its result through R alone and leaves the panel's own bounds as they are.
  void AdjustClientRect(TRect& R) const override;
  void Paint() override;

 private:
  TBevelCut fBevelOuter = bvRaised;
  int fBevelWidth = 1;
  int fBorderWidth = 0;
  TAlignment fAlignment = taCenter;
  bool fShowCaption = true;
};

class TPanel : public TCustomPanel {
 public:
  explicit TPanel(TComponent* AOwner) : TCustomPanel(AOwner) {}
  std::string ClassName() const override { return "TPanel"; }
};

// A framed box with its caption in the top edge; children lie inside the frame.
class TGroupBox : public TCustomControl {
 public:
  explicit TGroupBox(TComponent* AOwner);
  std::string ClassName() const override { return "TGroupBox"; }

 protected:
  void AdjustClientRect(TRect& R) const override;
  void Paint() override;

 private:
  int CaptionHeight() const;
};

class TPaintBox : public TGraphicControl {
 public:
  explicit TPaintBox(TComponent* AOwner);
  std::string ClassName() const override { return "TPaintBox"; }
  // A plain public field, unlike the timer's OnTimer: assigning it runs no setter.
  TNotifyEvent OnPaint;

 protected:
  void Paint() override;
};

}  // namespace quor
