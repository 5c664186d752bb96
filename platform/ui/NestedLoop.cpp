#include "platform/ui/NestedLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Controls.h"
#include "platform/ui/QtBridge.h"

namespace quor {

int gQtDispatchDepth = 0;

const char* RoadName(TRoad Road) {
  switch (Road) {
    case TRoad::WindowEvent: return "window event";
    case TRoad::FormEvent: return "form event";
    case TRoad::Paint: return "paint";
    case TRoad::ScrollBar: return "scroll bar";
    case TRoad::Signal: return "signal";
    case TRoad::Handler: return "handler";
    case TRoad::QueuedCall: return "queued call";
    case TRoad::UiThreadCall: return "call from another thread";
    case TRoad::WorkerPost: return "worker post";
    case TRoad::Timer: return "timer";
    case TRoad::Drag: return "drag";
    case TRoad::NestedLoop: return "nested loop";
    case TRoad::Count: break;
  }
  return "?";
}

namespace {
uint64_t gTicket = 1;

struct TLoop {
  uint64_t Ticket;
  uint64_t Resumes;  // loops opened inside it that have ended
};
// Every running loop, in the order they started; the application's own loop is 0.
std::vector<TLoop> gLoops{{0, 0}};

TLoop* FindLoop(uint64_t Ticket) {
  for (auto it = gLoops.rbegin(); it != gLoops.rend(); ++it)
    if (it->Ticket == Ticket) return &*it;
  return nullptr;
}

struct THoldEntry {
  const TObject* Object;
  std::weak_ptr<void> Alive;
  const TObject* Form;  // the outermost control above Object when it was opened
  std::weak_ptr<void> FormAlive;
  uint64_t Loop;  // the innermost loop that ran when it was opened
  uint64_t Serial;
  TRoad Road;
  bool Everywhere;  // on no object or on one in no form: keeps every release
};
std::vector<THoldEntry> gHolds;
uint64_t gHoldsGeneration = 1;
uint64_t gHoldSerial = 0;

struct TAfterHold {
  size_t Depth;  // the holds that stood when it was asked for
  std::function<void()> Fn;
  std::weak_ptr<void> Alive;
};
std::vector<TAfterHold> gAfterHolds;

struct TPending {
  const TObject* Object;  // kept while holds keep it; nullptr: waits for WaitSerial
  std::weak_ptr<void> ObjectAlive;
  uint64_t WaitSerial;  // 0: none
  std::function<void()> Free;
  std::weak_ptr<void> Alive;
  bool HasAlive;
};
std::vector<TPending> gPending;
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

// What objects without owner or parent belong to (SetBelongsTo).
struct TBelongs {
  std::weak_ptr<void> Alive;
  const TObject* Maker;
  std::weak_ptr<void> MakerAlive;
};
std::unordered_map<const TObject*, TBelongs> gBelongs;
size_t gBelongsSwept = 0;  // the size at the last sweep of ended entries

// The control or component Object belongs to through SetBelongsTo; nullptr when none.
const TObject* MakerOf(const TObject* Object) {
  if (gBelongs.empty()) return nullptr;
  auto it = gBelongs.find(Object);
  if (it == gBelongs.end()) return nullptr;
  if (it->second.Alive.expired() || it->second.MakerAlive.expired()) {
    gBelongs.erase(it);
    return nullptr;
  }
  return it->second.Maker;
}

// The next object up from Object: a window's parent, else what it belongs to, else (not for
// controls) its owner.
const TObject* Up(const TObject* Object, bool OwnerOfControls) {
  auto* c = dynamic_cast<const TControl*>(Object);
  if (c && c->Parent()) return c->Parent();
  if (const TObject* maker = MakerOf(Object)) return maker;
  if (c && !OwnerOfControls) return nullptr;
  auto* k = dynamic_cast<const TComponent*>(Object);
  return k ? k->Owner() : nullptr;
}

// Object is Inner or holds it: its parent (windows) or owner (components) chain leads there.
bool Contains(const TObject* Object, const TObject* Inner) {
  for (int hops = 0; Inner && hops < 1000; ++hops) {
    if (Inner == Object) return true;
    Inner = Up(Inner, true);
  }
  return false;
}

// The outermost control above Object (a component: above its owner), the form that holds it;
// nullptr when Object is in no form.
const TControl* FormOf(const TObject* Object) {
  const TControl* form = nullptr;
  for (int hops = 0; Object && hops < 1000; ++hops) {
    if (auto* c = dynamic_cast<const TControl*>(Object)) form = c;
    Object = Up(Object, false);
  }
  return form;
}

// Hold H keeps Object from being freed (and the rows of a list Object in Form): it runs for
// Object, for something inside it, for anything inside the form Form that holds it, or for
// something that cannot be placed. Form nullptr: a hold on the form does not count.
bool Keeps(const THoldEntry& H, const TObject* Object, const TControl* Form) {
  if (H.Everywhere) return true;
  if (H.Object == Object) return true;
  if (Form && H.Form == Form && !H.FormAlive.expired()) return true;
  return !H.Alive.expired() && Contains(Object, H.Object);
}

// As Keeps, for the window of a control being freed: a wait (a nested loop) on its form
// suspends code that does not touch the window.
bool KeepsWindow(const THoldEntry& H, const TObject* Object, const TControl* Form) {
  return Keeps(H, Object, H.Road == TRoad::NestedLoop ? nullptr : Form);
}

// The serial of the outermost hold that keeps Object (its window); 0 when none does.
uint64_t OutermostKeeper(const TObject* Object, bool Window = false) {
  if (!Object || gHolds.empty()) return 0;
  const TControl* form = FormOf(Object);
  for (const THoldEntry& h : gHolds)
    if (Window ? KeepsWindow(h, Object, form) : Keeps(h, Object, form)) return h.Serial;
  return 0;
}

bool Stands(uint64_t Serial) {
  auto it = std::lower_bound(gHolds.begin(), gHolds.end(), Serial,
                             [](const THoldEntry& h, uint64_t s) { return h.Serial < s; });
  return it != gHolds.end() && it->Serial == Serial;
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

void Queue(TPending Entry) {
  gPending.push_back(std::move(Entry));
  PostDrain();
}
}  // namespace

TNestedLoopScope::TNestedLoopScope() : fTicket(++gTicket), fParent(gLoops.back().Ticket) {
  gLoops.push_back({fTicket, 0});
}

TNestedLoopScope::~TNestedLoopScope() {
  ++gTicket;
  auto it = std::find_if(gLoops.rbegin(), gLoops.rend(), [&](const TLoop& l) { return l.Ticket == fTicket; });
  if (it != gLoops.rend()) gLoops.erase(std::next(it).base());
  // The code that opened this loop runs again.
  if (TLoop* parent = FindLoop(fParent)) ++parent->Resumes;
}

uint64_t NestedLoopTicket() { return gTicket; }
uint64_t NestedLoopStartTicket() { return gLoops.back().Ticket; }

uint64_t LoopResumes(uint64_t Ticket) {
  const TLoop* l = FindLoop(Ticket);
  return l ? l->Resumes : UINT64_MAX;
}

void TWaitLoop::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (gHolds.empty()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  FreePending();
}

void TWaitLoop::HandleMessage() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void ProcessMessagesOnce() {
  {
    TNestedLoopScope nested;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  if (gHolds.empty()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  FreePending();
}

THold::THold(const TObject* Object, TRoad Road) {
  const TControl* form = Object ? FormOf(Object) : nullptr;
  gHolds.push_back({Object, Object ? Object->AliveToken() : std::weak_ptr<void>(), form,
                    form ? form->AliveToken() : std::weak_ptr<void>(), gLoops.back().Ticket, ++gHoldSerial, Road,
                    form == nullptr});
  ++gHoldsGeneration;
  gQtDispatchDepth = static_cast<int>(gHolds.size());
}

THold::~THold() {
  gHolds.pop_back();
  ++gHoldsGeneration;
  gQtDispatchDepth = static_cast<int>(gHolds.size());
  RunAfterHolds();
  if (!gPending.empty()) PostDrain();
}

void SetBelongsTo(const TObject* Object, const TObject* Maker) {
  if (!Object) return;
  if (!Maker) {
    gBelongs.erase(Object);
    return;
  }
  gBelongs[Object] = {Object->AliveToken(), Maker, Maker->AliveToken()};
  if (gBelongs.size() >= 2 * gBelongsSwept + 64) {
    std::erase_if(gBelongs, [](const auto& e) { return e.second.Alive.expired() || e.second.MakerAlive.expired(); });
    gBelongsSwept = gBelongs.size();
  }
}

size_t HoldCount() { return gHolds.size(); }
uint64_t InnermostHold() { return gHolds.empty() ? 0 : gHolds.back().Serial; }
uint64_t InnermostHoldHere() {
  return gHolds.empty() || gHolds.back().Loop < gLoops.back().Ticket ? 0 : gHolds.back().Serial;
}
bool HoldStands(uint64_t Serial) { return Serial != 0 && Stands(Serial); }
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

bool FormHeld(const TObject* Object, uint64_t Since) {
  if (!Object || gHolds.empty()) return false;
  const TControl* form = FormOf(Object);
  for (const THoldEntry& h : gHolds)
    if (h.Loop >= Since && Keeps(h, Object, form)) return true;
  return false;
}

void ForEachHoldOn(const TObject* Object, const std::function<void(uint64_t Loop)>& Fn) {
  if (!Object || gHolds.empty()) return;
  const TControl* form = FormOf(Object);
  for (const THoldEntry& h : gHolds)
    if (Keeps(h, Object, form)) Fn(h.Loop);
}

bool HeldOnRoad(TRoad Road, const TObject* Object) {
  for (const THoldEntry& h : gHolds)
    if (h.Road == Road && (!Object || h.Object == Object)) return true;
  return false;
}

bool HoldsKeep(const TObject* Object) { return OutermostKeeper(Object) != 0; }
bool HoldsKeepWindow(const TObject* Object) { return OutermostKeeper(Object, true) != 0; }

void AfterHold(std::function<void()> Fn, std::weak_ptr<void> Alive) {
  if (gHolds.empty()) {
    if (!Alive.expired()) Fn();
    return;
  }
  gAfterHolds.push_back({gHolds.size(), std::move(Fn), std::move(Alive)});
}

void FreeLater(std::function<void()> Free, const TObject* For, std::weak_ptr<void> Alive) {
  // An empty token (none given) never expires.
  const std::weak_ptr<void> none;
  const bool hasAlive = Alive.owner_before(none) || none.owner_before(Alive);
  uint64_t wait = For ? OutermostKeeper(For, true) : (gHolds.empty() ? 0 : gHolds.front().Serial);
  Queue({nullptr, {}, wait, std::move(Free), std::move(Alive), hasAlive});
}

void FreeLater(TObject* Object) {
  if (!Object) return;
  Queue({Object, Object->AliveToken(), 0, [Object] { delete Object; }, {}, false});
}

size_t FreeLaterPending() { return gPending.size(); }

void FreePending() {
  if (gDraining) return;
  gDraining = true;
  // Freeing may ask for more (a form's OnDestroy releases another): that follows at once.
  for (bool freed = true; freed && !gPending.empty();) {
    freed = false;
    std::vector<TPending> due;
    std::vector<TPending> keep;
    for (TPending& p : gPending) {
      if ((p.HasAlive && p.Alive.expired()) || (p.Object && p.ObjectAlive.expired())) continue;
      const bool kept = (p.Object && HoldsKeep(p.Object)) || (p.WaitSerial && Stands(p.WaitSerial));
      (kept ? keep : due).push_back(std::move(p));
    }
    gPending = std::move(keep);
    freed = !due.empty();
    for (TPending& p : due) p.Free();
  }
  gDraining = false;
}

}  // namespace quor
