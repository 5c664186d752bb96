/*
 * Keeps a progress bar's state in its own fields and copies it to a Qt widget, and paints a status
 * bar's panels directly on a canvas. The progress setters here store their value and call
 * UpdateWidget, which pushes range, position and colour together once a widget exists. Live
 * progress bars are also listed in a set under a mutex, so a pointer can be checked from another
 * thread.
 */
#include "platform/ui/ProgressBar.h"

#include <QPalette>
#include <QProgressBar>
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "platform/ui/QtBridge.h"

namespace quor {

namespace {
std::mutex gBarsMutex;
std::unordered_set<const TProgressBar*>& LiveBars() {
  static std::unordered_set<const TProgressBar*> bars;
  return bars;
}
}  // namespace

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 150, 16);
  std::lock_guard lock(gBarsMutex);
  LiveBars().insert(this);
}

TProgressBar::~TProgressBar() {
  std::lock_guard lock(gBarsMutex);
  LiveBars().erase(this);
}

bool TProgressBar::IsAlive(const TProgressBar* Bar) {
  std::lock_guard lock(gBarsMutex);
  // Bar is only compared as an address, never dereferenced, so a pointer to a destroyed bar may be
  // asked about.
  return LiveBars().count(Bar) != 0;
}

void TProgressBar::SetMin(int Value) {
  fMin = Value;
  // The other limit gives way, which keeps Min <= Max as std::clamp requires. SetMin(150) on
  // 0..100 gives 150..150 and position 150.
  if (fMax < fMin) fMax = fMin;
  fPosition = std::clamp(fPosition, fMin, fMax);
  UpdateWidget();
}

void TProgressBar::SetMax(int Value) {
  fMax = Value;
  if (fMin > fMax) fMin = fMax;
  fPosition = std::clamp(fPosition, fMin, fMax);
  UpdateWidget();
}

void TProgressBar::SetPosition(int Value) {
  Value = std::clamp(Value, fMin, fMax);
  // Compared after clamping: stepping by 10 from 95 stops at 100, and further steps leave the
  // widget alone.
  if (Value == fPosition) return;
  fPosition = Value;
  UpdateWidget();
}

void TProgressBar::SetStyle(TProgressBarStyle Value) {
  if (Value == fStyle) return;
  fStyle = Value;
  UpdateWidget();
}

void TProgressBar::SetBarColor(TColor Value) {
  fBarColor = Value;
  UpdateWidget();
}

QWidget* TProgressBar::CreateWidget(QWidget* ParentWidget) {
  auto* b = new TBridged<QProgressBar>(ParentWidget);
  b->setTextVisible(false);
  return b;
}

void TProgressBar::UpdateWidget() {
  TWinControl::UpdateWidget();
  auto* b = dynamic_cast<QProgressBar*>(Widget());
  if (!b) return;
  if (fStyle == pbstMarquee) {
    // A range of 0..0 is the platform's busy indicator, animated by the event loop.
    b->setRange(0, 0);
  } else {
    // The range goes first, because Qt ignores a value outside the current range. It also ends the
    // busy display after a marquee.
    b->setRange(fMin, fMax);
    b->setValue(fPosition);
  }
  if (fBarColor != clDefault && fBarColor != clNone) {
    QPalette p = b->palette();
    p.setColor(QPalette::Highlight, ToQColor(fBarColor));
    b->setPalette(p);
  }
}

TStatusBar::TStatusBar(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 200, 19);
  SetAlign(alBottom);
}

// The reference holds only until the next AddPanel, which may move the panels in memory.
TStatusPanel& TStatusBar::AddPanel() {
  fPanels.emplace_back();
  Invalidate();
  return fPanels.back();
}

void TStatusBar::SetPanelText(int Index, const std::string& Text) {
  // An index out of range, negative included, throws std::out_of_range before anything changes.
  Panels(Index).Text = Text;
  Invalidate();
}

void TStatusBar::SetSimplePanel(bool Value) {
  fSimplePanel = Value;
  Invalidate();
}

void TStatusBar::SetSimpleText(const std::string& Value) {
  fSimpleText = Value;
  Invalidate();
}

void TStatusBar::SetUseSystemFont(bool Value) {
  // The flag starts as true without the font having been applied here, so setting true must go
  // through even when it seems unchanged.
  if (Value == fUseSystemFont && !Value) return;
  fUseSystemFont = Value;
  if (Value) {
    Font().SetName("Segoe UI");
    Font().SetSize(9);
    SetHeight(std::max(19, Canvas().TextHeight("Ag") + 6));
  }
}

void TStatusBar::Paint() {
  TCanvas& c = Canvas();
  c.Brush().Color = Color();
  c.FillRect(Rect(0, 0, Width(), Height()));
  c.Brush().Style = bsClear;
  c.Font().Assign(Font());
  if (fSimplePanel) {
    TRect r = Rect(2, 0, Width(), Height());
    c.DrawText(fSimpleText, r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    return;
  }
  int x = 0;
  for (size_t i = 0; i < fPanels.size(); ++i) {
    // The last panel takes the remaining width whatever its own Width says: three panels of 50 in
    // a bar of 200 get 50, 50 and 100.
    int w = i + 1 == fPanels.size() ? Width() - x : fPanels[i].Width;
    TRect r = Rect(x + 2, 0, x + w, Height());
    c.DrawText(fPanels[i].Text, r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    x += w;
  }
}

}  // namespace quor
