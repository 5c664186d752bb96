#pragma once
// A row lives while anything holds it, and is freed when the last holder lets it go:
// - its list holds it while it is in the list;
// - a walk of a control's own code holds the rows it walks (TRowSnapshot) for as long as it runs;
// - a call of a control's own that hands a row to application code (an event: TRowEvent,
//   RowRoads.h) holds it until that call returns (TRowCalls);
// - a row handed to application code (HandOut: a getter's answer, an event's argument) is held
//   until the innermost hold standing when it was handed ends, i.e. until that code returns;
// - a question or a dialog holds the rows it names (TRowHold).
// A row its list lets go (LetRowGo) answers Removed()/Deleted() to whoever still holds it, and
// its list counts it (TRowsOut) until its last holder frees it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ui/NestedLoop.h"

namespace quor {

// The rows a list let go that something still holds (alive, answering Removed()/Deleted()).
using TRowsOut = std::shared_ptr<std::unordered_set<const void*>>;
inline TRowsOut MakeRowsOut() { return std::make_shared<std::unordered_set<const void*>>(); }

template <class T>
void LetRowGo(T* Row, const TRowsOut& Out = {});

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
  friend void LetRowGo(T* Row, const TRowsOut& Out);
  mutable uint32_t fCount = 0;
  mutable bool fLetGo = false;  // out of every list: freed by its last holder
  mutable bool fDying = false;
  // The rows of its list out and still held (TRowsOut), while it is one of them.
  mutable TRowsOut fOut;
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
      if (auto out = std::move(r->Holds.fOut)) out->erase(r);
      delete r;
    }
  }

 private:
  T* fRow = nullptr;
};

// The list lets Row go (it is out of every list): freed now, or by its last holder; meanwhile
// Out (the list's rows out and held) counts it.
template <class T>
void LetRowGo(T* Row, const TRowsOut& Out) {
  if (!Row || Row->Holds.fLetGo || Row->Holds.fDying) return;
  if (Row->Holds.fCount != 0) {
    Row->Holds.fLetGo = true;
    if (Out) {
      Out->insert(Row);
      Row->Holds.fOut = Out;
    }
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

// The hold a row was last handed under (HandOut).
class THandedOut {
 public:
  uint64_t To() const { return fTo; }

 private:
  template <class T>
  friend class THandedRows;
  uint64_t fTo = 0;  // the serial of the hold standing when it was handed; 0: none
};

// Rows handed to application code, each held until the innermost hold standing when it was
// handed ends (the code it was handed to has returned then). Code with no hold of its own
// inside a nested loop (the holds standing are those of the code the loop suspended, which was
// handed nothing) holds nothing: a hold in their name would keep a row of every reload until
// the loop ends.
template <class T>
class THandedRows {
 public:
  static void Hold(T* Row) {
    const uint64_t now = InnermostHoldHere();
    if (now == 0 || Row->Holds.Dying()) return;
    const uint64_t to = Row->HandedOut.fTo;
    // Held already by this hold or by one around it (which ends later).
    if (to != 0 && to <= now && HoldStands(to)) return;
    TState& s = State();
    if (s.Frames.empty() || s.Frames.back().Serial != now) {
      s.Frames.push_back({now, {}});
      AfterHold([] { Release(); }, s.Alive);
    }
    s.Frames.back().Rows.emplace_back(Row);
    Row->HandedOut.fTo = now;
  }
 private:
  struct TFrame {
    uint64_t Serial;
    std::vector<TRowHold<T>> Rows;
  };
  struct TState {
    std::vector<TFrame> Frames;  // innermost last
    std::shared_ptr<int> Alive = std::make_shared<int>(0);
  };
  // Never freed: holds may end while the program shuts down.
  static TState& State() {
    static TState* s = new TState;
    return *s;
  }
  // The holds that ended let their rows go (freeing a row may hand out more).
  static void Release() {
    TState& s = State();
    std::vector<TRowHold<T>> gone;
    while (!s.Frames.empty() && !HoldStands(s.Frames.back().Serial)) {
      for (auto& h : s.Frames.back().Rows) gone.push_back(std::move(h));
      s.Frames.pop_back();
    }
  }
};

// Holds Row for the code running now (THandedRows) and answers it. A collection of rows is
// held through what keeps it (MarkHandedOut, found with the collection: the row that owns it).
template <class T>
T* HandOut(T* Row) {
  if constexpr (requires { Row->HandedOut.To(); }) {
    if (Row) THandedRows<T>::Hold(Row);
  } else {
    MarkHandedOut(Row);
  }
  return Row;
}

// Holds every row of Rows (a container of row pointers) and answers it.
template <class C>
C&& HandOutAll(C&& Rows) {
  for (auto* r : Rows) HandOut(r);
  return std::forward<C>(Rows);
}

// The calls into a list standing now, each holding the rows handed to application code inside
// it until it returns: the outermost call opened in the running loop holds them, so the calls
// around the one that handed a row (in the same loop) can still ask it; a call suspended by a
// nested loop holds nothing handed inside that loop.
template <class T>
class TRowCalls {
 public:
  void Enter() { fCalls.push_back({NestedLoopStartTicket(), {}}); }
  void Leave() {
    if (fCalls.empty()) return;
    // Letting the rows go may free them, and a freed row may run code that enters a call.
    std::vector<TRowHold<T>> held = std::move(fCalls.back().Held);
    fCalls.pop_back();
  }
  // Row is handed to application code by the running call: held until that call (or the
  // outermost one around it in the same loop) returns.
  void HoldForCall(T* Row) {
    if (fCalls.empty() || !Row || Row->Holds.Dying()) return;
    size_t i = fCalls.size() - 1;
    const uint64_t loop = fCalls[i].Loop;
    // No call of ours runs in this loop: the calls standing are suspended by it.
    if (loop != NestedLoopStartTicket()) return;
    while (i > 0 && fCalls[i - 1].Loop == loop) --i;
    auto& held = fCalls[i].Held;
    if (held.empty() || held.back().get() != Row) held.emplace_back(Row);
  }
  bool InCall() const { return !fCalls.empty(); }

 private:
  struct TCall {
    uint64_t Loop;  // the start ticket of the loop it was opened in
    std::vector<TRowHold<T>> Held;
  };
  std::vector<TCall> fCalls;
};

}  // namespace quor
