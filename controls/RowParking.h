#pragma once
// A row lives while anything holds it. Its list holds it while it is in the list; a walk of a
// control's own code holds the rows it walks (TRowSnapshot) for as long as it runs; a call that
// hands a row to application code (an event: TRowEvent, RowRoads.h) holds it until that code
// returns, and the control's call that made it holds it until that call returns; a question or a
// dialog holds the rows it names (TRowHold). A row its list lets go is freed by its last holder
// (LetRowGo) and answers Removed()/Deleted() meanwhile.
//
// Besides, rows freed while a call into a list runs (paint, input, a handler, a queued call, a timer, a
// wait: a call of the list's own or a platform hold on its form) leave every list at once but
// are parked: their memory stays while that code may still hold them, so code holding a row
// across a handler can still ask it whether it was deleted.
// - A row handed to code (a handler's argument, the selection, a row looked up) stays for as
//   long as that code runs, through any number of waits: it notes the innermost hold at that
//   time (THandedOut).
// - A nested event loop (a modal dialog, a wait) suspends the code that opened it; rows made
//   after it started cannot be held by that code, so while no call or hold on the list's form
//   opened inside the loop runs they are deleted without waiting.
// - A call of the list's own (a paint, a sort, a click, a lookup) that walks the rows there were
//   when it started and calls a per-row handler (data on demand, a per-row question: Walking)
//   keeps those rows until it returns, as do the calls around it in the same loop. Rows made
//   after it started, or gone before, are not its own; a call that calls no per-row handler
//   (an event given its row, which is handed out) keeps no generation.
// - Any other row is held across one wait: once every code that held the list when the row was
//   parked has got control back from a wait (a progress step, a marquee batch) since, the row
//   goes with the next reload. What stays parked is bounded by one reload, the generation each
//   running call walks and what was handed out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/NestedLoop.h"

namespace quor {

// How many holders hold a row besides its list: a walk of a control's own code (a snapshot), a
// call that hands the row to application code (until that code returns, or until the control's
// call that made it returns). A row the list let go stays while it is held; its last holder
// frees it (LetRowGo).
class TRowHoldCount {
 public:
  bool Held() const { return fCount != 0; }
  // Being freed: its destructor runs.
  bool Dying() const { return fDying; }

 private:
  template <class T>
  friend class TRowHold;
  template <class T>
  friend void LetRowGo(T* Row);
  mutable uint32_t fCount = 0;
  mutable bool fLetGo = false;  // out of every list: freed by its last holder
  mutable bool fDying = false;
};

// One holder of a row (a null row is held by nobody).
template <class T>
class TRowHold {
 public:
  TRowHold() = default;
  // A row being freed is held by nobody: what its destructor calls must not keep it.
  explicit TRowHold(T* Row) : fRow(Row && !Row->Holds.fDying ? Row : nullptr) {
    if (fRow) ++fRow->Holds.fCount;
  }
  TRowHold(const TRowHold& O) : TRowHold(O.fRow) {}
  TRowHold(TRowHold&& O) noexcept : fRow(std::exchange(O.fRow, nullptr)) {}
  TRowHold& operator=(TRowHold O) noexcept {
    std::swap(fRow, O.fRow);
    return *this;
  }
  ~TRowHold() { Let(); }
  T* get() const { return fRow; }
  T* operator->() const { return fRow; }
  explicit operator bool() const { return fRow != nullptr; }
  // Lets the row go: the last holder of a row its list let go frees it.
  void Let() {
    T* r = std::exchange(fRow, nullptr);
    if (r && --r->Holds.fCount == 0 && r->Holds.fLetGo) {
      r->Holds.fLetGo = false;
      r->Holds.fDying = true;
      delete r;
    }
  }

 private:
  T* fRow = nullptr;
};

// The list lets Row go (it is out of every list): freed now, or by its last holder.
template <class T>
void LetRowGo(T* Row) {
  if (!Row) return;
  if (Row->Holds.fCount != 0) {
    Row->Holds.fLetGo = true;
    return;
  }
  Row->Holds.fDying = true;
  delete Row;
}

// The rows a walk of a control's own code walks, held for as long as it runs: a call that
// reaches application code between two rows cannot free the next one under it.
template <class T>
class TRowSnapshot {
 public:
  TRowSnapshot() = default;
  template <class It>
  TRowSnapshot(It First, It Last) {
    for (; First != Last; ++First) fRows.emplace_back(*First);
  }
  template <class C>
  explicit TRowSnapshot(const C& Rows) : TRowSnapshot(std::begin(Rows), std::end(Rows)) {}
  void Add(T* Row) { fRows.emplace_back(Row); }
  size_t size() const { return fRows.size(); }
  bool empty() const { return fRows.empty(); }
  T* operator[](size_t I) const { return fRows[I].get(); }
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = T* const*;
    using reference = T*;
    iterator() = default;
    explicit iterator(typename std::vector<TRowHold<T>>::const_iterator I) : fI(I) {}
    T* operator*() const { return fI->get(); }
    iterator& operator++() {
      ++fI;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++fI;
      return old;
    }
    bool operator!=(const iterator& O) const { return fI != O.fI; }
    bool operator==(const iterator& O) const { return fI == O.fI; }

   private:
    typename std::vector<TRowHold<T>>::const_iterator fI;
  };
  iterator begin() const { return iterator(fRows.begin()); }
  iterator end() const { return iterator(fRows.end()); }

 private:
  std::vector<TRowHold<T>> fRows;
};

// A row's note of the code it was handed to.
class THandedOut {
 public:
  // The code running now (the innermost hold) was handed the row; an outer code that still runs
  // keeps its claim. Code with no hold of its own inside a nested loop claims nothing: the
  // holds standing then are those of the code the loop suspended, which was handed nothing,
  // and a claim in their name would keep a row of every reload until the loop ends.
  void Mark() const {
    const uint64_t now = InnermostHoldHere();
    if (now == 0 || now == fTo) return;
    if (fTo != 0 && fTo < now && HoldStands(fTo)) return;
    fTo = now;
  }
  // The code it was handed to still runs.
  bool Held() const { return fTo != 0 && HoldStands(fTo); }

 private:
  mutable uint64_t fTo = 0;  // the serial of that hold
};

// Marks Row as handed to the code running now and answers it. A collection of rows is marked
// through what keeps it (MarkHandedOut, found with the collection: the row that owns it).
template <class T>
T* HandOut(T* Row) {
  if constexpr (requires { Row->HandedOut.Mark(); }) {
    if (Row) Row->HandedOut.Mark();
  } else {
    MarkHandedOut(Row);
  }
  return Row;
}

// Marks every row of Rows (a container of row pointers) and answers it.
template <class C>
C&& HandOutAll(C&& Rows) {
  for (auto* r : Rows) HandOut(r);
  return std::forward<C>(Rows);
}

template <class T>
class TRowParking {
 public:
  // What a row records when it is made.
  static uint64_t Ticket() { return NestedLoopTicket(); }

  void Enter() {
    fCallHolds.emplace_back();
    fCalls.push_back(NestedLoopStartTicket());
    fWalks.push_back({NestedLoopTicket(), fParkSerial});
  }
  // The code running now calls a per-row handler for rows it walks: the calls of the list's own
  // standing in this loop keep the rows they walk.
  void Walking() {
    if (fCalls.empty()) return;
    const uint64_t loop = fCalls.back();
    for (size_t i = fCalls.size(); i-- > 0 && fCalls[i] == loop;) fWalks[i].Active = true;
  }
  void Leave() {
    if (!fCalls.empty()) fCalls.pop_back();
    if (!fWalks.empty()) fWalks.pop_back();
    if (!fCallHolds.empty()) {
      // Letting the rows go may free them, and a freed row may run code that parks more.
      std::vector<TRowHold<T>> held = std::move(fCallHolds.back());
      fCallHolds.pop_back();
    }
  }
  // Row is handed to application code by the running call of the list's own: that call holds
  // it until it returns; with Walk (a per-row call of a walk) it keeps the rows it started with.
  void HoldForCall(T* Row, bool Walk) {
    if (fCallHolds.empty() || !Row || Row->Holds.Dying()) return;
    if (Walk) Walking();
    auto& held = fCallHolds.back();
    if (held.empty() || held.back().get() != Row) held.emplace_back(Row);
  }
  bool InCall() const { return !fCalls.empty(); }
  // A call of the list's own or a hold on Holder stands.
  bool InCallOrHeld(const TObject* Holder) const { return !fCalls.empty() || HeldNow(Holder); }
  size_t Count() const { return fParked.size(); }

  // False: Row (made at MadeAt) may be deleted now; true: it was parked. Holder is the list's
  // control: a hold on it counts as a call.
  bool Park(T* Row, uint64_t MadeAt, const TObject* Holder) {
    if (!Row->HandedOut.Held()) {
      if (fCalls.empty() && !HeldNow(Holder)) return false;
      uint64_t start = 0;
      if (LoopIdle(start, Holder) && MadeAt >= start) return false;
    }
    fParked.push_back({Row, MadeAt, fParkSerial++, Stamp(Holder)});
    fReloading = true;
    return true;
  }

  // The parked rows that may be deleted now (the caller deletes them; deleting may park more).
  std::vector<T*> Releasable(const TObject* Holder) {
    std::vector<T*> out;
    // Rows held across a wait go with a reload only, so that the code that held them can ask
    // them in between.
    const bool reloading = std::exchange(fReloading, false);
    if (fParked.empty()) return out;
    if (fCalls.empty() && !HeldNow(Holder)) return TakeAll(false);
    // Rows parked since the last look were parked as things stand now: none of them may go yet.
    const TSituation now = Situation(Holder);
    if (now == fScanned && (!reloading || fScannedReloading)) return out;
    fScanned = now;
    fScannedReloading = reloading;
    uint64_t start = 0;
    const bool idle = LoopIdle(start, Holder);
    const std::vector<uint64_t> groups = reloading ? Groups(Holder) : std::vector<uint64_t>{};
    size_t keep = 0;
    for (auto& p : fParked) {
      if (!p.Row->HandedOut.Held() && !Walked(p) &&
          ((idle && p.MadeAt >= start) || (reloading && Turned(*p.Stamp, groups))))
        out.push_back(p.Row);
      else
        fParked[keep++] = std::move(p);
    }
    fParked.resize(keep);
    return out;
  }

  // Every parked row; with Handed false, those handed to code that still runs stay.
  std::vector<T*> TakeAll(bool Handed = true) {
    std::vector<T*> out;
    out.reserve(fParked.size());
    size_t keep = 0;
    for (auto& p : fParked) {
      if (!Handed && p.Row->HandedOut.Held())
        fParked[keep++] = std::move(p);
      else
        out.push_back(p.Row);
    }
    fParked.resize(keep);
    fScanned = {};
    return out;
  }

 private:
  // The code that holds the list now, by the loop each part of it runs in, with how often that
  // code has got control back from a wait.
  struct TStamp {
    std::vector<std::pair<uint64_t, uint64_t>> Groups;  // loop ticket, its resumes
  };
  struct TParked {
    T* Row;
    uint64_t MadeAt;
    uint64_t Serial;  // order of parking
    std::shared_ptr<const TStamp> Stamp;
  };
  // What a call of ours walks: the rows made by the time it started and parked since.
  struct TWalk {
    uint64_t Ticket;  // NestedLoopTicket when the call started
    uint64_t Parked;  // fParkSerial then
    bool Active = false;  // it called a per-row handler
  };
  bool Walked(const TParked& P) const {
    for (const TWalk& w : fWalks)
      if (w.Active && P.Serial >= w.Parked && P.MadeAt <= w.Ticket) return true;
    return false;
  }
  struct TSituation {
    uint64_t Ticket = 0, Generation = 0;
    size_t Calls = 0;
    const TObject* Holder = nullptr;
    bool operator==(const TSituation&) const = default;
  };

  TSituation Situation(const TObject* Holder) const {
    return {NestedLoopTicket(), HoldsGeneration(), fCalls.size(), Holder};
  }

  // The loops in which the calls and holds on the list standing now were opened.
  std::vector<uint64_t> Groups(const TObject* Holder) const {
    std::vector<uint64_t> g(fCalls.begin(), fCalls.end());
    if (Holder && HoldCount() > 0) ForEachHoldOn(Holder, [&](uint64_t Loop) { g.push_back(Loop); });
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    return g;
  }

  // One stamp for every row parked as things stand (a reload parks many rows).
  std::shared_ptr<const TStamp> Stamp(const TObject* Holder) {
    const TSituation now = Situation(Holder);
    if (fStamp && now == fStampSituation) return fStamp;
    auto s = std::make_shared<TStamp>();
    for (uint64_t loop : Groups(Holder)) s->Groups.emplace_back(loop, LoopResumes(loop));
    fStamp = std::move(s);
    fStampSituation = now;
    return fStamp;
  }

  // Every code that held the list when the row was parked has ended, or has got control back
  // from a wait since.
  static bool Turned(const TStamp& S, const std::vector<uint64_t>& Groups) {
    for (const auto& [loop, resumes] : S.Groups)
      if (std::binary_search(Groups.begin(), Groups.end(), loop) && LoopResumes(loop) <= resumes) return false;
    return true;
  }

  // FormHeld(Holder, Since): a hold on any control of the list's form keeps its rows;
  // remembered while the holds stay as they are (a reload frees many rows).
  bool HeldNow(const TObject* Holder, uint64_t Since = 0) const {
    if (!Holder || HoldCount() == 0) return false;
    const uint64_t generation = HoldsGeneration();
    TAnswer& a = Since ? fHeldSince : fHeld;
    if (a.Generation != generation || a.Holder != Holder || a.Since != Since)
      a = {generation, Holder, Since, FormHeld(Holder, Since)};
    return a.Value;
  }

  // A nested loop runs and no call of ours, nor a hold on the list's form, was opened inside it:
  // the calls and holds left are the frames it suspended.
  bool LoopIdle(uint64_t& Start, const TObject* Holder) const {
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
  std::vector<TWalk> fWalks;     // per open call: what it walks
  std::vector<std::vector<TRowHold<T>>> fCallHolds;  // per open call: the rows it handed out
  uint64_t fParkSerial = 0;
  std::vector<TParked> fParked;
  TSituation fScanned;  // things as they stood at the last look
  bool fScannedReloading = false;
  bool fReloading = false;  // a row was parked since the last look
  std::shared_ptr<const TStamp> fStamp;
  TSituation fStampSituation;
  mutable TAnswer fHeld, fHeldSince;
};

}  // namespace quor
