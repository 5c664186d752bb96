#pragma once
// Internal: the QWidget side of a windowed control. Each window carries a pointer back to its
// control and hands its events to it first.

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "platform/ui/Controls.h"

namespace quor {

class QuorBridge {
 public:
  virtual ~QuorBridge() = default;
  TWinControl* Control = nullptr;
};

// Depth of event dispatch into our code; windows freed meanwhile are deleted later.
extern int gQtDispatchDepth;

struct DispatchScope {
  DispatchScope() { ++gQtDispatchDepth; }
  ~DispatchScope() { --gQtDispatchDepth; }
};

template <class W>
class TBridged : public W, public QuorBridge {
 public:
  using W::W;

 protected:
  bool event(QEvent* e) override {
    if (Control) {
      DispatchScope scope;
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
    DispatchScope scope;
    QPainter p(this);
    Control->PaintHandler(p);
  }
};

TWinControl* ControlOfWidget(QWidget* Widget);
// Deletes a window now, or later when we are inside an event of the platform.
void DisposeWidget(QWidget* Widget);

}  // namespace quor
