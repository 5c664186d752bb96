#pragma once
// Nested event loops (a modal form, a message box, a popup menu, ProcessMessages) say when they
// run, so that code they suspend can tell what happened while it was suspended. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace quor {

class TObject;

// Held while a nested event loop runs.
class TNestedLoopScope {
 public:
  TNestedLoopScope();
  ~TNestedLoopScope();
  TNestedLoopScope(const TNestedLoopScope&) = delete;
  TNestedLoopScope& operator=(const TNestedLoopScope&) = delete;
};

// Grows whenever a nested loop starts or ends.
uint64_t NestedLoopTicket();
// The ticket at which the innermost running nested loop started; 0 outside any.
uint64_t NestedLoopStartTicket();

// A loop that waits for something by handling events (a form shown as modal in a loop of its
// own, a background task): one nested loop for the whole wait. Its rounds handle events inside
// it, so what is made in one round is not older than the loop in the next.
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

// Runs Free once control is back in the event loop that runs now (or in one around it), never
// inside a nested loop opened below it, nor in a later loop beside it; not at all when Alive
// expired meanwhile.
void FreeLater(std::function<void()> Free, std::weak_ptr<void> Alive);
// Deletes Object that way.
void FreeLater(TObject* Object);
// Objects waiting for FreeLater.
size_t FreeLaterPending();

}  // namespace quor
