#include "platform/ui/NestedLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/QtBridge.h"

namespace quor {

namespace {
uint64_t gTicket = 1;

// The start ticket of every running loop, outermost first; the application's own loop is 0.
std::vector<uint64_t> gLoops{0};

struct TPendingFree {
  std::function<void()> Free;
  std::weak_ptr<void> Alive;
  std::vector<uint64_t> Loops;  // the loops that ran when it was asked for
};

// Control is back in the loop the object was released in, or in one of the loops around it:
// no frame that loop suspended is left to hold it. A sibling loop started later (a second
// message box of the same handler) does not count.
bool Due(const TPendingFree& P) {
  const size_t depth = gLoops.size() - 1;
  return depth < P.Loops.size() && P.Loops[depth] == gLoops.back();
}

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
    if (Due(p)) return true;
  return false;
}

// Frees what is due; the rest waits for its loop, which the end of a nested loop asks for again.
void Drain() {
  std::vector<TPendingFree> due, wait;
  for (TPendingFree& p : gPending) (Due(p) ? due : wait).push_back(std::move(p));
  gPending = std::move(wait);
  // Freeing may ask for more; that waits for the next round.
  for (TPendingFree& p : due)
    if (!p.Alive.expired()) p.Free();
}
}  // namespace

TNestedLoopScope::TNestedLoopScope() { gLoops.push_back(++gTicket); }

TNestedLoopScope::~TNestedLoopScope() {
  ++gTicket;
  gLoops.pop_back();
  if (DueNow()) PostDrain();
}

uint64_t NestedLoopTicket() { return gTicket; }
uint64_t NestedLoopStartTicket() { return gLoops.back(); }

void TWaitLoop::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (gQtDispatchDepth == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TWaitLoop::HandleMessage() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void FreeLater(std::function<void()> Free, std::weak_ptr<void> Alive) {
  gPending.push_back({std::move(Free), std::move(Alive), gLoops});
  PostDrain();
}

void FreeLater(TObject* Object) {
  if (!Object) return;
  FreeLater([Object] { delete Object; }, Object->AliveToken());
}

size_t FreeLaterPending() { return gPending.size(); }

}  // namespace quor
