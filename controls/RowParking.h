#pragma once
// Rows freed while a call into a list runs (paint, input, a handler) leave every list at once
// but are parked: their memory stays until the outermost call returns, so code holding a row
// across a handler can still ask it whether it was deleted. A nested event loop (a modal
// dialog) suspends the calls that opened it; rows made after it started cannot be held by
// those frames, so while no call opened inside the loop is running they are deleted without
// waiting, and a long dialog with a periodic reload parks no more than the rows it found.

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
  size_t Count() const { return fParked.size(); }

  // False: Row (made at MadeAt) may be deleted now; true: it was parked.
  bool Park(T* Row, uint64_t MadeAt) {
    if (fCalls.empty()) return false;
    uint64_t start = 0;
    if (LoopIdle(start) && MadeAt >= start) return false;
    fParked.emplace_back(Row, MadeAt);
    return true;
  }

  // The parked rows that may be deleted now (the caller deletes them; deleting may park more).
  std::vector<T*> Releasable() {
    std::vector<T*> out;
    if (fParked.empty()) return out;
    if (fCalls.empty()) return TakeAll();
    uint64_t start = 0;
    if (!LoopIdle(start) || (fScannedSize == fParked.size() && fScannedStart == start)) return out;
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
  // A nested loop runs and no call of ours was opened inside it: the calls left are the
  // frames it suspended.
  bool LoopIdle(uint64_t& Start) const {
    Start = NestedLoopStartTicket();
    return Start != 0 && !fCalls.empty() && fCalls.back() < Start;
  }

  std::vector<uint64_t> fCalls;  // per open call: the start ticket of the loop it was opened in
  std::vector<std::pair<T*, uint64_t>> fParked;
  size_t fScannedSize = 0;  // what the last scan kept, and under which loop
  uint64_t fScannedStart = 0;
};

}  // namespace quor
