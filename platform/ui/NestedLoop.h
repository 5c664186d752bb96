#pragma once
// Nested event loops and holds. A nested loop (a modal form, a message box, a popup menu,
// ProcessMessages) says when it runs, so that code it suspends can tell what happened meanwhile.
// A hold says that code of ours runs for an object (an event delivered to it, a handler, a
// queued call, a timer, a wait): what is released while any hold stands is freed once the
// outermost hold has ended, back in an event loop, whatever loop it was released in.
// UI thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace quor {

class TObject;

// Held while a nested event loop runs. Scopes may end in any order (a progress window's loop
// lives as long as the window).
class TNestedLoopScope {
 public:
  TNestedLoopScope();
  ~TNestedLoopScope();
  TNestedLoopScope(const TNestedLoopScope&) = delete;
  TNestedLoopScope& operator=(const TNestedLoopScope&) = delete;

 private:
  uint64_t fTicket;
};

// Grows whenever a nested loop starts or ends.
uint64_t NestedLoopTicket();
// The ticket at which the innermost running nested loop started; 0 outside any.
uint64_t NestedLoopStartTicket();

// A loop that waits for something by handling events (a form shown as modal in a loop of its
// own, a background task, the steps of a long job): one nested loop for the whole wait. Its
// rounds handle events inside it, so what is made in one round is not older than the loop in
// the next. It holds nothing between its rounds.
class TWaitLoop {
 public:
  TWaitLoop() = default;
  TWaitLoop(const TWaitLoop&) = delete;
  TWaitLoop& operator=(const TWaitLoop&) = delete;
  // Handles every pending event.
  void ProcessMessages();
  // Waits for one event and handles it.
  void HandleMessage();

 private:
  TNestedLoopScope fScope;
};

// A hold on Object (nullptr: on no object in particular). Lives on the stack only.
class THold {
 public:
  explicit THold(const TObject* Object = nullptr);
  ~THold();
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
};

// Holds standing now.
size_t HoldCount();
// Changes whenever a hold is opened or ends.
uint64_t HoldsGeneration();
// True while a hold stands on Object or on a control or component inside it; with Since, only
// holds opened inside the nested loop that started at that ticket (or in loops started later).
bool Held(const TObject* Object, uint64_t Since = 0);
// Runs Fn when the innermost hold standing now has ended, synchronously as it ends (at once
// when no hold stands); not at all when Alive expired meanwhile.
void AfterHold(std::function<void()> Fn, std::weak_ptr<void> Alive);

// Runs Free once no hold stands, back in an event loop; not at all when Alive expired meanwhile.
void FreeLater(std::function<void()> Free, std::weak_ptr<void> Alive);
// Deletes Object that way.
void FreeLater(TObject* Object);
// Runs Free that way (it checks itself whether what it frees still exists).
void FreeLater(std::function<void()> Free);
// Objects waiting for FreeLater.
size_t FreeLaterPending();
// Frees what waits now when no hold stands (ProcessMessages, the end of the program).
void FreePending();

}  // namespace quor
