#include "platform/ui/NestedLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/QtBridge.h"

namespace quor {

namespace {
uint64_t gTicket = 1;
uint64_t gStart = 0;
int gDepth = 0;

struct TPendingFree {
  std::function<void()> Free;
  std::weak_ptr<void> Alive;
  int Depth;  // the loop that ran when it was asked for
};
std::vector<TPendingFree> gPending;
bool gDrainPosted = false;

void Drain();

void PostDrain() {
  if (gDrainPosted || !QCoreApplication::instance()) return;
  gDrainPosted = true;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        gDrainPosted = false;
        Drain();
      },
      Qt::QueuedConnection);
}

bool DueNow() {
  for (const TPendingFree& p : gPending)
    if (p.Depth >= gDepth) return true;
  return false;
}

// Frees what was asked for in this loop or a loop inside it; the rest waits for its own loop,
// which the end of a nested loop asks for again.
void Drain() {
  std::vector<TPendingFree> due, wait;
  for (TPendingFree& p : gPending) (p.Depth >= gDepth ? due : wait).push_back(std::move(p));
  gPending = std::move(wait);
  // Freeing may ask for more; that waits for the next round.
  for (TPendingFree& p : due)
    if (!p.Alive.expired()) p.Free();
}
}  // namespace

TNestedLoopScope::TNestedLoopScope() : fOuterStart(gStart) {
  gStart = ++gTicket;
  ++gDepth;
}

TNestedLoopScope::~TNestedLoopScope() {
  ++gTicket;
  gStart = fOuterStart;
  --gDepth;
  if (DueNow()) PostDrain();
}

uint64_t NestedLoopTicket() { return gTicket; }
uint64_t NestedLoopStartTicket() { return gStart; }
int NestedLoopDepth() { return gDepth; }

void TWaitLoop::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (gQtDispatchDepth == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TWaitLoop::HandleMessage() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void FreeLater(std::function<void()> Free, std::weak_ptr<void> Alive) {
  gPending.push_back({std::move(Free), std::move(Alive), gDepth});
  PostDrain();
}

void FreeLater(TObject* Object) {
  if (!Object) return;
  FreeLater([Object] { delete Object; }, Object->AliveToken());
}

size_t FreeLaterPending() { return gPending.size(); }

}  // namespace quor
