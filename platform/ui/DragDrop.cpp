/*
 * Runs one drag at a time out of the global gDrag, whose Source is set while a drag is waiting or
 * running. StartDrag fills it and installs the event filter; moves then go through DragMouseMove,
 * which swaps targets with leave and enter calls. Each ending goes through FinishDrag, except when
 * the source itself is destroyed. The controls called on the way may end the drag or destroy
 * controls, so the order of clearing state and calling out matters throughout.
 */
#include "platform/ui/DragDrop.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/SystemMetrics.h"

namespace quor {

namespace {

struct DragState {
  TControl* Source = nullptr;
  TControl* Target = nullptr;
  bool Accepted = false;
  bool Started = false;  // false while waiting for the threshold
  int Threshold = 0;
  TPoint StartPos;
  // Screen position of the last move after the start; a drag that ends before the threshold still
  // has StartPos here.
  TPoint LastPos;
};

DragState gDrag;
TDragTargetFinder gFinder;

class DragFilter : public QObject {
 public:
  // Runs before any window sees the event, so under a hold of its own on the drag's source.
  bool eventFilter(QObject*, QEvent* e) override {
    if (!gDrag.Source) return false;
    bool used = false;
    SafeCall(gDrag.Source, [&] { used = Filter(e); });
    // Filter may end the drag, and Reset then destroys this object while it is still handling the
    // event, so only the local is read after the call.
    return used;
  }

 private:
  static bool Filter(QEvent* e) {
    if (!gDrag.Source) return false;
    switch (e->type()) {
      case QEvent::MouseMove: {
        QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        DragMouseMove({g.x(), g.y()});
        // Until the threshold is passed the windows still see the moves; after that the drag keeps
        // them to itself.
        return gDrag.Started;
      }
      case QEvent::MouseButtonRelease: {
        // A release before the threshold counts as a plain click: the waiting drag is cancelled
        // and the window still gets the event.
        if (!gDrag.Started) {
          DragCancel();
          return false;
        }
        QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        DragMouseUp({g.x(), g.y()});
        return true;
      }
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
          DragCancel();
          return true;
        }
        return false;
      default:
        return false;
    }
  }
};

std::unique_ptr<DragFilter> gFilter;

void InstallFilter() {
  if (gFilter || !QCoreApplication::instance()) return;
  gFilter = std::make_unique<DragFilter>();
  QCoreApplication::instance()->installEventFilter(gFilter.get());
}

void RemoveFilter() {
  if (!gFilter) return;
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(gFilter.get());
  gFilter.reset();
}

TControl* DefaultFinder(TPoint P) {
  QPoint g(P.X, P.Y);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || !top->geometry().contains(g)) continue;
    QWidget* w = top->childAt(top->mapFromGlobal(g));
    if (!w) w = top;
    // The widget hit may belong to no control, so the walk goes up to the nearest one that does.
    // Graphic children have no widget and are looked up by position inside it.
    for (; w; w = w->parentWidget()) {
      if (TWinControl* c = ControlOfWidget(w)) {
        TPoint local = c->ScreenToClient(P);
        if (TControl* g2 = c->ControlAtPos(local, false)) return g2;
        return c;
      }
    }
  }
  return nullptr;
}

TControl* FindTarget(TPoint P) { return gFinder ? gFinder(P) : DefaultFinder(P); }

void Reset() {
  gDrag = DragState{};
  RemoveFilter();
}

void LeaveTarget(TPoint P) {
  if (!gDrag.Target) return;
  TControl* t = gDrag.Target;
  // Cleared before the call, so a handler that ends the drag does not cause a second leave.
  gDrag.Target = nullptr;
  gDrag.Accepted = false;
  THold hold(t, TRoad::Drag);
  TPoint l = t->ScreenToClient(P);
  bool accept = false;
  t->DragOver(gDrag.Source, l.X, l.Y, dsDragLeave, accept);
}

}  // namespace

TControl* DragSource() { return gDrag.Started ? gDrag.Source : nullptr; }
TControl* DragTarget() { return gDrag.Target; }
bool DragAccepted() { return gDrag.Accepted; }

void StartDrag(TControl* Source, bool Immediate, int Threshold) {
  if (!Source) return;
  if (gDrag.Source) DragCancel();
  gDrag = DragState{};
  gDrag.Source = Source;
  gDrag.Started = Immediate;
  gDrag.Threshold = Threshold < 0 ? DragThreshold() : Threshold;
  QPoint c = QCursor::pos();
  gDrag.StartPos = gDrag.LastPos = {c.x(), c.y()};
  InstallFilter();
}

void DragMouseMove(TPoint P) {
  if (!gDrag.Source) return;
  if (!gDrag.Started) {
    // One axis is enough: with a threshold of 4, a move by (3, 3) keeps waiting and (4, 0) starts
    // the drag.
    if (std::abs(P.X - gDrag.StartPos.X) < gDrag.Threshold &&
        std::abs(P.Y - gDrag.StartPos.Y) < gDrag.Threshold)
      return;
    gDrag.Started = true;
  }
  gDrag.LastPos = P;
  TControl* t = FindTarget(P);
  if (t != gDrag.Target) {
    LeaveTarget(P);
    gDrag.Target = t;
    if (t) {
      THold hold(t, TRoad::Drag);
      TPoint l = t->ScreenToClient(P);
      bool accept = false;
      t->DragOver(gDrag.Source, l.X, l.Y, dsDragEnter, accept);
      // The handler may have ended the drag or destroyed t; its answer then no longer counts.
      if (gDrag.Target == t) gDrag.Accepted = accept;
    }
    return;
  }
  if (t) {
    THold hold(t, TRoad::Drag);
    TPoint l = t->ScreenToClient(P);
    bool accept = false;
    t->DragOver(gDrag.Source, l.X, l.Y, dsDragMove, accept);
    if (gDrag.Target == t) gDrag.Accepted = accept;
  }
}

void DragMouseUp(TPoint P) {
  if (!gDrag.Source) return;
  if (gDrag.Started) DragMouseMove(P);
  FinishDrag(gDrag.Started);
}

void DragCancel() { FinishDrag(false); }

void FinishDrag(bool Drop) {
  if (!gDrag.Source) return;
  TControl* source = gDrag.Source;
  TControl* target = gDrag.Target;
  TPoint p = gDrag.LastPos;
  bool drop = Drop && target && gDrag.Accepted;
  THold holdSource(source, TRoad::Drag);
  THold holdTarget(target, TRoad::Drag);
  if (!drop) {
    // The leave call passes gDrag.Source, so it has to come before Reset.
    LeaveTarget(p);
    Reset();
    TPoint l = source->ScreenToClient(p);
    source->DoEndDrag(nullptr, l.X, l.Y);
    return;
  }
  // Clearing the state first keeps a drag that is started inside DragDrop from being wiped. The
  // target gets no dsDragLeave on a drop.
  Reset();
  TPoint l = target->ScreenToClient(p);
  auto alive = target->AliveToken();
  auto sourceAlive = source->AliveToken();
  target->DragDrop(source, l.X, l.Y);
  // DragDrop may destroy either control: a dead source gets no call, a dead target is reported as
  // nullptr. X and Y are in the target's client coordinates here, but in the source's after a
  // cancel.
  if (!sourceAlive.expired())
    source->DoEndDrag(alive.expired() ? nullptr : target, l.X, l.Y);
}

void SetDragTargetFinder(TDragTargetFinder Finder) { gFinder = std::move(Finder); }

void DragControlGone(TControl* Control) {
  if (!gDrag.Source) return;
  if (gDrag.Source == Control) {
    Reset();
  } else if (gDrag.Target == Control) {
    // The drag goes on without a leave call, and the next move looks for a new target.
    gDrag.Target = nullptr;
    gDrag.Accepted = false;
  }
}

}  // namespace quor
