#include "platform/ui/NestedLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Controls.h"
#include "platform/ui/QtBridge.h"

namespace quor {

int gQtDispatchDepth = 0;

namespace {
uint64_t gTicket = 1;

// The start ticket of every running loop, in the order they started; the application's own
// loop is 0.
std::vector<uint64_t> gLoops{0};

struct THoldEntry {
  const TObject* Object;
  std::weak_ptr<void> Alive;
  uint64_t Loop;  // the innermost loop that ran when it was opened
};
std::vector<THoldEntry> gHolds;
uint64_t gHoldsGeneration = 1;

struct TAfterHold {
  size_t Depth;  // the holds that stood when it was asked for
  std::function<void()> Fn;
  std::weak_ptr<void> Alive;
};
std::vector<TAfterHold> gAfterHolds;

std::vector<std::function<void()>> gPending;
bool gDrainPosted = false;
bool gDraining = false;

void PostDrain() {
  if (gDrainPosted || !QCoreApplication::instance()) return;
  gDrainPosted = true;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        gDrainPosted = false;
        FreePending();
      },
      Qt::QueuedConnection);
}

// Object is Inner or holds it: its parent (windows) or owner (components) chain leads there.
bool Contains(const TObject* Object, const TObject* Inner) {
  for (int hops = 0; Inner && hops < 1000; ++hops) {
    if (Inner == Object) return true;
    const TObject* next = nullptr;
    if (auto* c = dynamic_cast<const TControl*>(Inner); c && c->Parent())
      next = c->Parent();
    else if (auto* k = dynamic_cast<const TComponent*>(Inner))
      next = k->Owner();
    Inner = next;
  }
  return false;
}

void RunAfterHolds() {
  if (gAfterHolds.empty()) return;
  std::vector<TAfterHold> due;
  std::vector<TAfterHold> keep;
  for (TAfterHold& a : gAfterHolds) (a.Depth > gHolds.size() ? due : keep).push_back(std::move(a));
  gAfterHolds = std::move(keep);
  for (TAfterHold& a : due)
    if (!a.Alive.expired()) a.Fn();
}
}  // namespace

TNestedLoopScope::TNestedLoopScope() : fTicket(++gTicket) { gLoops.push_back(fTicket); }

TNestedLoopScope::~TNestedLoopScope() {
  ++gTicket;
  auto it = std::find(gLoops.rbegin(), gLoops.rend(), fTicket);
  if (it != gLoops.rend()) gLoops.erase(std::next(it).base());
}

uint64_t NestedLoopTicket() { return gTicket; }
uint64_t NestedLoopStartTicket() { return gLoops.back(); }

void TWaitLoop::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (gHolds.empty()) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FreePending();
  }
}

void TWaitLoop::HandleMessage() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

THold::THold(const TObject* Object) {
  gHolds.push_back({Object, Object ? Object->AliveToken() : std::weak_ptr<void>(), gLoops.back()});
  ++gHoldsGeneration;
  gQtDispatchDepth = static_cast<int>(gHolds.size());
}

THold::~THold() {
  gHolds.pop_back();
  ++gHoldsGeneration;
  gQtDispatchDepth = static_cast<int>(gHolds.size());
  RunAfterHolds();
  if (gHolds.empty() && !gPending.empty()) PostDrain();
}

size_t HoldCount() { return gHolds.size(); }
uint64_t HoldsGeneration() { return gHoldsGeneration; }

bool Held(const TObject* Object, uint64_t Since) {
  if (!Object) return false;
  for (const THoldEntry& h : gHolds) {
    if (h.Loop < Since || !h.Object) continue;
    if (h.Object == Object) return true;
    if (!h.Alive.expired() && Contains(Object, h.Object)) return true;
  }
  return false;
}

void AfterHold(std::function<void()> Fn, std::weak_ptr<void> Alive) {
  if (gHolds.empty()) {
    if (!Alive.expired()) Fn();
    return;
  }
  gAfterHolds.push_back({gHolds.size(), std::move(Fn), std::move(Alive)});
}

void FreeLater(std::function<void()> Free) {
  gPending.push_back(std::move(Free));
  if (gHolds.empty()) PostDrain();
}

void FreeLater(std::function<void()> Free, std::weak_ptr<void> Alive) {
  FreeLater([Free = std::move(Free), Alive = std::move(Alive)] {
    if (!Alive.expired()) Free();
  });
}

void FreeLater(TObject* Object) {
  if (!Object) return;
  FreeLater([Object] { delete Object; }, Object->AliveToken());
}

size_t FreeLaterPending() { return gPending.size(); }

void FreePending() {
  if (gDraining) return;
  gDraining = true;
  // Freeing may ask for more (a form's OnDestroy releases another): that follows at once.
  while (gHolds.empty() && !gPending.empty()) {
    std::vector<std::function<void()>> due;
    due.swap(gPending);
    for (auto& f : due) f();
  }
  gDraining = false;
  if (!gPending.empty() && gHolds.empty()) PostDrain();
}

}  // namespace quor
