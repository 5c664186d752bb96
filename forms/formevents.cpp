/*
 * Passes the wheel, key and move events of forms on to listener objects. A listener adds itself to
 * the shared master on construction and removes itself on destruction; the master holds plain
 * pointers and owns no listener. Each dispatch walks a copy of the list and checks an entry again
 * just before its callback, so a handler may free or create listeners while events are running.
 * Nothing here locks, so calls have to come from one thread.
 */
#include "forms/formevents.h"

#include <algorithm>

#include "base/Exception.h"

namespace quor {

namespace {
std::unique_ptr<TQuorFormEventsMaster> gMaster;
int gMasterCount = 0;

bool Listens(const TQuorFormEvents* c, const TCustomForm* aForm) {
  return c->AllForms() || c->Form() == aForm;
}
}  // namespace

TQuorFormEventsMaster& FormEventsMaster() {
  if (!gMaster) gMaster = std::make_unique<TQuorFormEventsMaster>();
  return *gMaster;
}

void FinalizeFormEvents() { gMaster.reset(); }

TQuorFormEvents::TQuorFormEvents(TCustomForm* AForm) {
  SetForm(AForm);
  FormEventsMaster().Register(this);
}

void TQuorFormEvents::SetForm(TCustomForm* Value) {
  fForm = Value;
  // The token expires with the form, which lets Form() answer null instead of a dangling pointer.
  fFormAlive = Value ? Value->AliveToken() : std::weak_ptr<void>();
}

TQuorFormEvents::~TQuorFormEvents() {
  // Tests the pointer rather than calling FormEventsMaster(), which would create a new master when
  // a listener outlives FinalizeFormEvents().
  if (gMaster) gMaster->Unregister(this);
}

TQuorFormEventsMaster::TQuorFormEventsMaster() {
  // Thrown before the count goes up; the destructor does not run for a failed constructor, so the
  // count stays right.
  if (gMasterCount > 0) throw Exception("Only one instance of TQuorFormEventsMaster allowed");
  ++gMasterCount;
}

TQuorFormEventsMaster::~TQuorFormEventsMaster() { --gMasterCount; }

void TQuorFormEventsMaster::Register(TQuorFormEvents* Client) { fClients.push_back(Client); }

void TQuorFormEventsMaster::Unregister(TQuorFormEvents* Client) {
  auto it = std::find(fClients.begin(), fClients.end(), Client);
  if (it != fClients.end()) fClients.erase(it);
}

std::vector<std::pair<TQuorFormEvents*, std::weak_ptr<void>>> TQuorFormEventsMaster::Snapshot() const {
  std::vector<std::pair<TQuorFormEvents*, std::weak_ptr<void>>> list;
  list.reserve(fClients.size());
  for (TQuorFormEvents* c : fClients) list.emplace_back(c, c->AliveToken());
  return list;
}

bool TQuorFormEventsMaster::StillListening(const std::pair<TQuorFormEvents*, std::weak_ptr<void>>& Entry) const {
  // The list search alone is not enough: a new listener may sit at the address of a freed one, but
  // the old token has expired.
  return !Entry.second.expired() && std::find(fClients.begin(), fClients.end(), Entry.first) != fClients.end();
}

void TQuorFormEventsMaster::DoMouseWheel(TCustomForm* aForm, TShiftState Shift, int WheelDelta,
                                         TPoint MousePos, bool& Handled) {
  for (auto& e : Snapshot()) {
    if (!StillListening(e)) continue;
    TQuorFormEvents* c = e.first;
    // Handled does not stop the loop; later listeners are still called and see the value set so
    // far.
    if (Listens(c, aForm) && c->OnMouseWheel) c->OnMouseWheel(c, Shift, WheelDelta, MousePos, Handled);
  }
}

void TQuorFormEventsMaster::DoKeyDown(TCustomForm* aForm, uint16_t& Key, TShiftState Shift) {
  for (auto& e : Snapshot()) {
    if (!StillListening(e)) continue;
    TQuorFormEvents* c = e.first;
    if (Listens(c, aForm) && c->OnKeyDown) c->OnKeyDown(c, Key, Shift);
  }
}

void TQuorFormEventsMaster::DoKeyPress(TCustomForm* aForm, char16_t& Key) {
  for (auto& e : Snapshot()) {
    if (!StillListening(e)) continue;
    TQuorFormEvents* c = e.first;
    if (Listens(c, aForm) && c->OnKeyPress) c->OnKeyPress(c, Key);
  }
}

void TQuorFormEventsMaster::DoMove(TCustomForm* aForm) {
  // A listener's form lies inside aForm when aForm is on its chain of parent controls; forms
  // here have no foreign parent windows, so the chain ends at a form without a parent.
  auto inside = [&](TCustomForm* f) {
    // Lets a listener on an embedded form hear the move of the form around it.
    if (!f || !aForm || !aForm->HandleAllocated()) return false;
    for (TControl* p = f->Parent(); p; p = p->Parent())
      if (p == aForm) return true;
    return false;
  };
  for (auto& e : Snapshot()) {
    if (!StillListening(e)) continue;
    TQuorFormEvents* c = e.first;
    if ((c->AllForms() || c->Form() == aForm || inside(c->Form())) && c->OnMove) c->OnMove(c);
  }
}

}  // namespace quor
