#pragma once
// Nested event loops (a modal form, a message box, a popup menu, ProcessMessages) say when they
// run, so that code they suspend can tell what happened while it was suspended. UI thread only.

#include <cstdint>

namespace quor {

// Held while a nested event loop runs.
class TNestedLoopScope {
 public:
  TNestedLoopScope();
  ~TNestedLoopScope();
  TNestedLoopScope(const TNestedLoopScope&) = delete;
  TNestedLoopScope& operator=(const TNestedLoopScope&) = delete;

 private:
  uint64_t fOuterStart;
};

// Grows whenever a nested loop starts or ends.
uint64_t NestedLoopTicket();
// The ticket at which the innermost running nested loop started; 0 outside any.
uint64_t NestedLoopStartTicket();

}  // namespace quor
