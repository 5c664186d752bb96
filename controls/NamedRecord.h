#pragma once
// What a question or a record dialog showed of a record, to find that record again once a
// reload may have replaced its row. A pointer or a position is no identity (the allocator
// reuses addresses; a tag is often a position): a row is the named record when the application
// says so through the key it gave the row, or, where it gave none, when the row matches in
// everything the user saw and the row keeps.

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

class TComponent;

struct TRecordPrint {
  std::string Key;                 // the identity the application gave; empty: none
  std::vector<std::string> Seen;   // every shown text
  void* Data = nullptr;
  intptr_t Tag = 0;
  std::vector<uint8_t> Blocks;     // the blocks the row keeps
  std::string Name;                // how the question named the record

  bool SameRecord(const TRecordPrint& O) const {
    if (!Key.empty() || !O.Key.empty()) return Key == O.Key;
    return Seen == O.Seen && Data == O.Data && Tag == O.Tag && Blocks == O.Blocks;
  }
};

// The named record as the list has it now: the named row Self while the list still has it (and
// it keeps the key the application gave it), else the one row that is the record (Walk calls
// Visit(row) for each live row until Visit answers false; Is(row) says whether a row is the
// record); null when none is or several are.
template <class Row, class WalkFn, class IsFn>
Row* FindRecord(const TRecordPrint& Named, const std::string& SelfKey, Row* Self, bool SelfInList, WalkFn&& Walk,
                IsFn&& Is) {
  if (SelfInList && (Named.Key.empty() || Named.Key == SelfKey)) return Self;
  Row* found = nullptr;
  bool several = false;
  Walk([&](Row* R) {
    if (R == Self || !Is(R)) return true;
    if (found) {
      several = true;
      return false;
    }
    found = R;
    return true;
  });
  return several ? nullptr : found;
}

// Tells the user that the list changed meanwhile and that the records of Names (those the
// question named that were not found again) were not deleted; nothing when Names is empty.
void ListChangedNotDeleted(const std::vector<std::string>& Names, size_t Named);
// Tells that the change of Name in the record dialog was not saved, the list having changed.
void ListChangedNotSaved(const std::string& Name, TComponent* Owner);

}  // namespace quor
