#pragma once
// Internal: the QWidget side of a windowed control. Each window carries a pointer back to its
// control and hands its events to it first.

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include "platform/ui/Controls.h"
#include "platform/ui/NestedLoop.h"

namespace quor {

class QuorBridge {
 public:
  virtual ~QuorBridge() = default;
  TWinControl* Control = nullptr;
};

// Holds standing now (HoldCount); windows disposed of meanwhile are deleted later.
extern int gQtDispatchDepth;

template <class W>
class TBridged : public W, public QuorBridge {
 public:
  using W::W;

 protected:
  bool event(QEvent* e) override {
    if (Control) {
      THold hold(Control, TRoad::WindowEvent);
      if (Control->HandleQtEvent(e)) return true;
    }
    return W::event(e);
  }
};

// A plain window painted by its control (and its graphic children).
class QuorWidget : public TBridged<QWidget> {
 public:
  using TBridged<QWidget>::TBridged;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!Control) return;
    THold hold(Control, TRoad::Paint);
    QPainter p(this);
    Control->PaintHandler(p);
  }
};

TWinControl* ControlOfWidget(QWidget* Widget);

// A scroll bar inside a control's window: what it is handed (a click, the wheel, its own menu,
// its repeat timer) runs under a hold on the control, as the signals it sends from there do.
class QuorScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  bool event(QEvent* e) override {
    THold hold(ControlOfWidget(parentWidget()), TRoad::ScrollBar);
    return QScrollBar::event(e);
  }
};

// Deletes the window of For now, or hides it and deletes it once the holds that keep For have
// ended (never inside a nested loop such a hold runs, such as a message box that lives on the
// stack as the window's child).
void DisposeWidget(QWidget* Widget, const TObject* For);

}  // namespace quor
