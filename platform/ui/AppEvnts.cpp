#include "platform/ui/AppEvnts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <algorithm>
#include <vector>

#include "platform/ui/Controls.h"

namespace quor {

namespace {

std::vector<TApplicationEvents*>& EventComponents() {
  static std::vector<TApplicationEvents*> list;
  return list;
}

// Sees each key event once, at its first receiver, before any window handles it.
class KeyFilter : public QObject {
 public:
  bool eventFilter(QObject* Obj, QEvent* Event) override {
    if (Event->type() == QEvent::ApplicationActivate || Event->type() == QEvent::ApplicationDeactivate) {
      if (Obj != qApp) return false;
      bool on = Event->type() == QEvent::ApplicationActivate;
      for (TApplicationEvents* c : std::vector<TApplicationEvents*>(EventComponents())) {
        auto alive = c->AliveToken();
        TNotifyEvent& e = on ? c->OnActivate : c->OnDeactivate;
        if (e) SafeCall(c, [&] { e(c); });
        if (alive.expired()) continue;
      }
      return false;
    }
    if (Event->type() != QEvent::KeyPress && Event->type() != QEvent::KeyRelease) return false;
    auto* k = static_cast<QKeyEvent*>(Event);
    // An unhandled key travels on to the parents of its first receiver: one message only.
    if (k == fLast && k->key() == fLastKey && IsAncestor(Obj, fLastReceiver.data())) return fLastHandled;
    fLast = k;
    fLastKey = k->key();
    fLastReceiver = Obj;
    fLastHandled = false;
    if (EventComponents().empty()) return false;
    TMsg msg;
    msg.Shift = ShiftFromQt(static_cast<int>(k->modifiers()));
    bool alt = msg.Shift & ssAlt;
    bool press = Event->type() == QEvent::KeyPress;
    msg.message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    msg.wParam = VirtualKeyFromQt(k->key());
    if (msg.wParam == 0) return false;
    SafeCall(nullptr, [&] { fLastHandled = TApplicationEvents::Dispatch(msg); });
    return fLastHandled;
  }

 private:
  static bool IsAncestor(QObject* Candidate, QObject* Of) {
    if (!Candidate || !Of || Candidate == Of) return false;
    for (QObject* p = Of->parent(); p; p = p->parent())
      if (p == Candidate) return true;
    return false;
  }
  const QKeyEvent* fLast = nullptr;
  QPointer<QObject> fLastReceiver;
  int fLastKey = 0;
  bool fLastHandled = false;
};

void EnsureFilter() {
  static KeyFilter* filter = nullptr;
  if (filter || !qApp) return;
  filter = new KeyFilter;
  filter->setParent(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace

TApplicationEvents::TApplicationEvents(TComponent* AOwner) : TComponent(AOwner) {
  EventComponents().push_back(this);
  EnsureFilter();
}

TApplicationEvents::~TApplicationEvents() { std::erase(EventComponents(), this); }

bool TApplicationEvents::Dispatch(TMsg& Msg) {
  bool handled = false;
  for (TApplicationEvents* c : std::vector<TApplicationEvents*>(EventComponents())) {
    if (std::find(EventComponents().begin(), EventComponents().end(), c) == EventComponents().end()) continue;
    if (!c->OnMessage) continue;
    c->OnMessage(Msg, handled);
    if (handled) break;
  }
  return handled;
}

}  // namespace quor
