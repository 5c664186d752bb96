#include "platform/ui/NestedLoop.h"

namespace quor {

namespace {
uint64_t gTicket = 1;
uint64_t gStart = 0;
}  // namespace

TNestedLoopScope::TNestedLoopScope() : fOuterStart(gStart) { gStart = ++gTicket; }

TNestedLoopScope::~TNestedLoopScope() {
  ++gTicket;
  gStart = fOuterStart;
}

uint64_t NestedLoopTicket() { return gTicket; }
uint64_t NestedLoopStartTicket() { return gStart; }

}  // namespace quor
