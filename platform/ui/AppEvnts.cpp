/*
 * Turns Qt input events into TMsg records and offers them to the registered TApplicationEvents
 * components before the target widget handles them. One filter on the application object receives
 * the events, recognises those Qt passes on to parents, builds a message and runs Dispatch; a
 * handled result makes the filter return true, which ends the event. Messages from PostAppMessage
 * reach the same Dispatch from the user-interface queue instead. Both paths share one component
 * list, which is walked by copy because handlers may create or destroy components.
 */
#include "platform/ui/AppEvnts.h"

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/ScrollBox.h"
#include "platform/ui/UiThread.h"

namespace quor {

namespace {

std::vector<TApplicationEvents*>& EventComponents() {
  // Never destroyed: components held by other static objects leave the list during exit, after
  // this unit's statics are gone.
  static auto* list = new std::vector<TApplicationEvents*>;
  return *list;
}

// Each coordinate is cut to 16 bits before widening, so a negative X cannot spill its sign into
// the Y half: (-1, 2) gives 0x2FFFF. Readers must take each half back as a signed 16-bit number.
intptr_t PackPoint(int X, int Y) {
  return static_cast<intptr_t>(static_cast<uint16_t>(X)) | (static_cast<intptr_t>(static_cast<uint16_t>(Y)) << 16);
}

intptr_t MouseKeyFlags(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Mods) {
  intptr_t k = 0;
  if (Buttons & Qt::LeftButton) k |= MK_LBUTTON;
  if (Buttons & Qt::RightButton) k |= MK_RBUTTON;
  if (Buttons & Qt::MiddleButton) k |= MK_MBUTTON;
  if (Mods & Qt::ShiftModifier) k |= MK_SHIFT;
  if (Mods & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// The button messages lie in runs of three per button (down, up, double click), so the row picks
// the run: a right release is 0x0201 + 3 + 1 = 0x0205. Renumbering the WM_ constants would break
// this.
uint32_t MouseMessage(QEvent::Type Type, Qt::MouseButton Button) {
  const int row = Button == Qt::RightButton ? 1 : Button == Qt::MiddleButton ? 2 : 0;
  const uint32_t down = WM_LBUTTONDOWN + 3 * static_cast<uint32_t>(row);
  switch (Type) {
    case QEvent::MouseButtonPress: return down;
    case QEvent::MouseButtonRelease: return down + 1;
    case QEvent::MouseButtonDblClick: return down + 2;
    default: return WM_MOUSEMOVE;
  }
}

std::vector<std::string> LocalFiles(const QMimeData* Data) {
  std::vector<std::string> files;
  if (!Data || !Data->hasUrls()) return files;
  for (const QUrl& u : Data->urls())
    if (u.isLocalFile()) files.push_back(u.toLocalFile().toStdString());
  return files;
}

// Sees each key, mouse and wheel event once, at its first receiver, before any window handles
// it (the platform hands an unhandled event on to the receiver's parents).
class MessageFilter : public QObject {
 public:
  bool eventFilter(QObject* Obj, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::ApplicationActivate:
      case QEvent::ApplicationDeactivate:
        // An application-wide filter sees events for all objects; the test on qApp lets one
        // activation raise the handlers once.
        if (Obj == qApp) Activation(Event->type() == QEvent::ApplicationActivate);
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return Key(Obj, static_cast<QKeyEvent*>(Event));
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        return Mouse(Obj, static_cast<QMouseEvent*>(Event));
      case QEvent::Wheel:
        return Wheel(Obj, static_cast<QWheelEvent*>(Event));
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return Drop(Obj, static_cast<QDropEvent*>(Event));
      default:
        return false;
    }
  }

 private:
  static void Activation(bool On) {
    for (TApplicationEvents* c : std::vector<TApplicationEvents*>(EventComponents())) {
      // A handler may have destroyed a component that is still in the copied list, so each pointer
      // is looked up in the live list before it is used. Components created meanwhile wait for the
      // next event.
      if (std::find(EventComponents().begin(), EventComponents().end(), c) == EventComponents().end()) continue;
      TNotifyEvent& e = On ? c->OnActivate : c->OnDeactivate;
      if (e) SafeCall(c, [&] { e(c); });
    }
  }

  // Strict: an object is not its own ancestor, so a second event to the same receiver counts as
  // new.
  static bool IsAncestor(QObject* Candidate, QObject* Of) {
    if (!Candidate || !Of || Candidate == Of) return false;
    for (QObject* p = Of->parent(); p; p = p->parent())
      if (p == Candidate) return true;
    return false;
  }

  // True when the event is the one last seen, travelling on to a parent of its first receiver.
  // Keys travel as the same event object; mouse events may be copied for each parent, so they
  // are recognised by kind, time stamp and screen point.
  bool Repeated(QObject* Obj, QEvent* Event, bool SameObject, quint64 Stamp, QPointF Global) {
    // A repeat leaves the stored state alone, so the first receiver stays on record and
    // grandparents match as well. The caller then returns the stored verdict without dispatching
    // again.
    if (Event->type() == fLastType && IsAncestor(Obj, fLastReceiver.data()) &&
        (SameObject ? Event == fLast && Stamp == fLastStamp : Stamp == fLastStamp && Global == fLastGlobal))
      return true;
    fLast = Event;
    fLastType = Event->type();
    fLastStamp = Stamp;
    fLastGlobal = Global;
    fLastReceiver = Obj;
    // Cleared before the message is built, so when the caller gives up early, the repeats for the
    // parents pass through unhandled too.
    fLastHandled = false;
    return false;
  }

  bool Run(TMsg& Msg) {
    if (EventComponents().empty()) return false;
    SafeCall(nullptr, [&] { fLastHandled = TApplicationEvents::Dispatch(Msg); });
    return fLastHandled;
  }

  static TWinControl* Target(QObject* Obj) {
    auto* w = qobject_cast<QWidget*>(Obj);
    return w ? ControlOfWidget(w) : nullptr;
  }

  bool Key(QObject* Obj, QKeyEvent* k) {
    // The platform's window hands the event on to the focused widget: seen there.
    if (!Obj->isWidgetType()) return false;
    // The key code stands in for the time stamp, and no screen point is needed because the event
    // object itself is compared.
    if (Repeated(Obj, k, true, static_cast<quint64>(k->key()), QPointF())) return fLastHandled;
    TMsg msg;
    msg.Shift = ShiftFromQt(static_cast<int>(k->modifiers()));
    const bool alt = msg.Shift & ssAlt;
    const bool press = k->type() == QEvent::KeyPress;
    msg.message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    msg.wParam = VirtualKeyFromQt(k->key());
    if (msg.wParam == 0) return false;
    msg.hwnd = Target(Obj);
    return Run(msg);
  }

  bool Mouse(QObject* Obj, QMouseEvent* e) {
    if (!Obj->isWidgetType()) return false;
    if (Repeated(Obj, e, false, e->timestamp(), e->globalPosition())) return fLastHandled;
    TMsg msg;
    msg.message = MouseMessage(e->type(), e->button());
    msg.wParam = MouseKeyFlags(e->buttons(), e->modifiers());
    msg.Shift = ShiftFromQt(static_cast<int>(e->modifiers()));
    msg.hwnd = Target(Obj);
    const QPoint g = e->globalPosition().toPoint();
    msg.pt = {g.x(), g.y()};
    // Without a control there is no client origin, so lParam stays 0 and only pt tells the
    // position.
    if (msg.hwnd) {
      TPoint c = msg.hwnd->ScreenToClient(msg.pt);
      msg.lParam = PackPoint(c.X, c.Y);
    }
    return Run(msg);
  }

  bool Wheel(QObject* Obj, QWheelEvent* e) {
    if (!Obj->isWidgetType()) return false;
    if (Repeated(Obj, e, false, e->timestamp(), e->globalPosition())) return fLastHandled;
    // The vertical turn wins; a sideways turn counts only when there is no vertical one.
    const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
    if (delta == 0) return false;
    TMsg msg;
    msg.message = WM_MOUSEWHEEL;
    // The turn fills the high word as 16 bits: -120 becomes 0xFF88 there, above the MK_ flags.
    msg.wParam = MouseKeyFlags(e->buttons(), e->modifiers()) |
                 (static_cast<intptr_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16);
    msg.Shift = ShiftFromQt(static_cast<int>(e->modifiers()));
    msg.hwnd = Target(Obj);
    const QPoint g = e->globalPosition().toPoint();
    msg.pt = {g.x(), g.y()};
    // Wheel messages carry the screen point in lParam, unlike the client point of the other mouse
    // messages.
    msg.lParam = PackPoint(g.x(), g.y());
    return Run(msg);
  }

  // Takes over drags that carry local files on widgets accepting drops; other drags go on to the
  // widget. Enter and move must be accepted here, or Qt would not deliver the drop that follows.
  bool Drop(QObject* Obj, QDropEvent* e) {
    auto* w = qobject_cast<QWidget*>(Obj);
    if (!w || !w->acceptDrops()) return false;
    std::vector<std::string> files = LocalFiles(e->mimeData());
    if (files.empty()) return false;
    if (e->type() != QEvent::Drop) {
      e->acceptProposedAction();
      return true;
    }
    e->acceptProposedAction();
    TMsg msg;
    msg.message = WM_DROPFILES;
    msg.hwnd = Target(Obj);
    const QPoint g = w->mapToGlobal(e->position().toPoint());
    msg.pt = {g.x(), g.y()};
    msg.Files = std::move(files);
    fLast = nullptr;
    bool handled = false;
    if (!EventComponents().empty())
      SafeCall(nullptr, [&] { handled = TApplicationEvents::Dispatch(msg); });
    // The message is read again after Dispatch, so a handler can redirect it through hwnd or
    // cancel it by changing the message number. The file list lives on this stack frame: the
    // receiver has to copy what it keeps beyond Perform.
    if (!handled && msg.message == WM_DROPFILES && msg.hwnd) {
      TWinControl* target = msg.hwnd;
      SafeCall(target, [&] { target->Perform(WM_DROPFILES, 0, reinterpret_cast<intptr_t>(&msg.Files)); });
    }
    return true;
  }

  const QEvent* fLast = nullptr;
  QEvent::Type fLastType = QEvent::None;
  quint64 fLastStamp = 0;
  QPointF fLastGlobal;
  // Becomes null when the receiver is destroyed; IsAncestor then fails and the next event counts
  // as new.
  QPointer<QObject> fLastReceiver;
  bool fLastHandled = false;
};

// Does nothing until the application object exists, so components may be created earlier; a later
// constructor or DragAcceptFiles call then installs the filter.
void EnsureFilter() {
  static MessageFilter* filter = nullptr;
  if (filter || !qApp) return;
  filter = new MessageFilter;
  filter->setParent(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace

TApplicationEvents::TApplicationEvents(TComponent* AOwner) : TComponent(AOwner) {
  EventComponents().push_back(this);
  EnsureFilter();
}

TApplicationEvents::~TApplicationEvents() { std::erase(EventComponents(), this); }

// Handlers share one Msg by reference, so a change made by one is seen by the next and by the
// caller. The first to set Handled ends the round.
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

void PostAppMessage(TControl* Receiver, uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  // The receiver may die before the queued call runs, so its token is tested first. A null
  // receiver also yields an expired token, hence the separate flag.
  std::weak_ptr<void> token = Receiver ? Receiver->AliveToken() : std::weak_ptr<void>();
  const bool hasReceiver = Receiver != nullptr;
  QueueOnUiThread([=] {
    if (hasReceiver && token.expired()) return;
    TMsg m;
    m.message = Msg;
    m.wParam = WParam;
    m.lParam = LParam;
    m.hwnd = dynamic_cast<TWinControl*>(Receiver);
    bool handled = false;
    SafeCall(Receiver, [&] { handled = TApplicationEvents::Dispatch(m); });
    // Tested again because a handler may have destroyed the receiver. Perform uses the values left
    // in m, so handlers can alter the message, but changing hwnd does not redirect it.
    if (handled || m.message == WM_NULL || !hasReceiver || token.expired()) return;
    SafeCall(Receiver, [&] { Receiver->Perform(m.message, m.wParam, m.lParam); });
  });
}

void DragAcceptFiles(TWinControl* Control, bool Accept) {
  if (Control) Control->Handle()->setAcceptDrops(Accept);
  // Needed even without any TApplicationEvents, since the filter is what turns a drop into
  // WM_DROPFILES.
  EnsureFilter();
}

}  // namespace quor
