#pragma once
// Progress bar (normal or marquee style) and status bar with text panels.

#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace quor {

enum class TProgressBarStyle { pbstNormal, pbstMarquee };
using enum TProgressBarStyle;

// A marquee bar animates by itself whenever the user-interface thread handles events.
class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* AOwner);
  ~TProgressBar() override;
  std::string ClassName() const override { return "TProgressBar"; }

  int Min() const { return fMin; }
  void SetMin(int Value);
  int Max() const { return fMax; }
  void SetMax(int Value);
  int Position() const { return fPosition; }
  // Kept inside Min..Max.
  void SetPosition(int Value);
  int Step() const { return fStep; }
  void SetStep(int Value) { fStep = Value; }
  void StepIt() { SetPosition(fPosition + fStep); }
  TProgressBarStyle Style() const { return fStyle; }
  void SetStyle(TProgressBarStyle Value);
  int MarqueeInterval() const { return fMarqueeInterval; }
  void SetMarqueeInterval(int Value) { fMarqueeInterval = Value; }
  TColor BarColor() const { return fBarColor; }
  void SetBarColor(TColor Value);

  // True while Bar is a live progress bar; callable from any thread.
  static bool IsAlive(const TProgressBar* Bar);

 protected:
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void UpdateWidget() override;

 private:
  int fMin = 0;
  int fMax = 100;
  int fPosition = 0;
  int fStep = 10;
  TProgressBarStyle fStyle = pbstNormal;
  int fMarqueeInterval = 10;
  TColor fBarColor = clDefault;
};

class TStatusPanel {
 public:
  std::string Text;
  int Width = 50;
};

class TStatusBar : public TCustomControl {
 public:
  explicit TStatusBar(TComponent* AOwner);
  std::string ClassName() const override { return "TStatusBar"; }

  int PanelCount() const { return static_cast<int>(fPanels.size()); }
  TStatusPanel& Panels(int Index) { return fPanels.at(static_cast<size_t>(Index)); }
  TStatusPanel& AddPanel();
  void SetPanelText(int Index, const std::string& Text);
  bool SimplePanel() const { return fSimplePanel; }
  void SetSimplePanel(bool Value);
  const std::string& SimpleText() const { return fSimpleText; }
  void SetSimpleText(const std::string& Value);
  bool UseSystemFont() const { return fUseSystemFont; }
  // On: the bar takes the system font and a height that fits it.
  void SetUseSystemFont(bool Value);

 protected:
  void Paint() override;

 private:
  std::vector<TStatusPanel> fPanels;
  bool fSimplePanel = false;
  std::string fSimpleText;
  bool fUseSystemFont = true;
};

}  // namespace quor
