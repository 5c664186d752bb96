#pragma once
// Rows freed while a call into a list runs (paint, input, a handler, a queued call, a timer, a
// wait: a call of the list's own or a platform hold on its control) leave every list at once
// but are parked: their memory stays until the outermost call or hold returns, so code holding
// a row across a handler can still ask it whether it was deleted. A nested event loop (a modal
// dialog, the steps of a long job) suspends the calls that opened it; rows made after it
// started cannot be held by those frames, so while no call or hold on the list opened inside
// the loop is running they are deleted without waiting, and a long dialog with a periodic
// reload parks no more than the rows it found.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ui/NestedLoop.h"

namespace quor {

template <class T>
class TRowParking {
 public:
  // What a row records when it is made.
  static uint64_t Ticket() { return NestedLoopTicket(); }

  void Enter() { fCalls.push_back(NestedLoopStartTicket()); }
  void Leave() {
    if (!fCalls.empty()) fCalls.pop_back();
  }
  bool InCall() const { return !fCalls.empty(); }
  // A call of the list's own or a hold on Holder stands.
  bool InCallOrHeld(const TObject* Holder) const { return !fCalls.empty() || HeldNow(Holder); }
  size_t Count() const { return fParked.size(); }

  // False: Row (made at MadeAt) may be deleted now; true: it was parked. Holder is the list's
  // control: a hold on it counts as a call.
  bool Park(T* Row, uint64_t MadeAt, const TObject* Holder) {
    if (fCalls.empty() && !HeldNow(Holder)) return false;
    uint64_t start = 0;
    if (LoopIdle(start, Holder) && MadeAt >= start) return false;
    fParked.emplace_back(Row, MadeAt);
    return true;
  }

  // The parked rows that may be deleted now (the caller deletes them; deleting may park more).
  std::vector<T*> Releasable(const TObject* Holder) {
    std::vector<T*> out;
    if (fParked.empty()) return out;
    if (fCalls.empty() && !HeldNow(Holder)) return TakeAll();
    uint64_t start = 0;
    if (!LoopIdle(start, Holder) || (fScannedSize == fParked.size() && fScannedStart == start)) return out;
    size_t keep = 0;
    for (auto& p : fParked) {
      if (p.second >= start)
        out.push_back(p.first);
      else
        fParked[keep++] = p;
    }
    fParked.resize(keep);
    fScannedSize = keep;
    fScannedStart = start;
    return out;
  }

  std::vector<T*> TakeAll() {
    std::vector<T*> out;
    out.reserve(fParked.size());
    for (auto& p : fParked) out.push_back(p.first);
    fParked.clear();
    fScannedSize = 0;
    return out;
  }

 private:
  // Held(Holder, Since), remembered while the holds stay as they are (a reload frees many rows).
  bool HeldNow(const TObject* Holder, uint64_t Since = 0) const {
    if (!Holder || HoldCount() == 0) return false;
    const uint64_t generation = HoldsGeneration();
    TAnswer& a = Since ? fHeldSince : fHeld;
    if (a.Generation != generation || a.Holder != Holder || a.Since != Since)
      a = {generation, Holder, Since, Held(Holder, Since)};
    return a.Value;
  }

  // A nested loop runs and no call of ours, nor a hold on the list, was opened inside it: the
  // calls and holds left are the frames it suspended.
  bool LoopIdle(uint64_t& Start, const TObject* Holder) {
    Start = NestedLoopStartTicket();
    if (Start == 0) return false;
    if (!fCalls.empty() && fCalls.back() >= Start) return false;
    return !HeldNow(Holder, Start);
  }

  struct TAnswer {
    uint64_t Generation = 0;
    const TObject* Holder = nullptr;
    uint64_t Since = 0;
    bool Value = false;
  };
  std::vector<uint64_t> fCalls;  // per open call: the start ticket of the loop it was opened in
  std::vector<std::pair<T*, uint64_t>> fParked;
  size_t fScannedSize = 0;  // what the last scan kept, and under which loop
  uint64_t fScannedStart = 0;
  mutable TAnswer fHeld, fHeldSince;
};

}  // namespace quor
