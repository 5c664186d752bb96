#pragma once
// Internal: the window of a scrolling control. It hands a horizontal wheel turn to the control
// as the horizontal wheel message (the platform routes only the vertical turn); windows of
// derived controls extend it.
#include <QWheelEvent>

#include "controls/ScrollingControl.h"
#include "platform/ui/QtBridge.h"

namespace quor {

class TScrollingWidget : public QuorWidget {
 public:
  using QuorWidget::QuorWidget;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Wheel)
      if (auto* c = dynamic_cast<TScrollingCustomControl*>(Control)) {
        auto* w = static_cast<QWheelEvent*>(e);
        THold hold(c, TRoad::WindowEvent);
        bool used = false;
        SafeCall(c, [&] { used = c->RouteWheelEvent(w->angleDelta().x(), w->angleDelta().y()); });
        if (used) return true;
      }
    return QuorWidget::event(e);
  }
};

}  // namespace quor
