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

// Event delivery from the platform into our code: a hold.
using DispatchScope = THold;

template <class W>
class TBridged : public W, public QuorBridge {
 public:
  using W::W;

 protected:
  bool event(QEvent* e) override {
    if (Control) {
      DispatchScope scope(Control);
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
    DispatchScope scope(Control);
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
    DispatchScope scope(ControlOfWidget(parentWidget()));
    return QScrollBar::event(e);
  }
};

// Deletes a window now, or hides it and deletes it once no hold stands (never inside a nested
// loop a hold runs, such as a message box that lives on the stack as the window's child).
void DisposeWidget(QWidget* Widget);

}  // namespace quor
