/*
 * Pairs each unmarked spelling of a row getter with a marked one: deduced return type, out
 * parameter, conditional, a statement before the return, and a filled vector.
 */
#pragma once
// A tree control with getters spelt as ordinary code spells them: five answer a row unmarked,
// the others mark it.
#include <vector>

#include "controls/RowRoads.h"
#include "controls/TreeListItems.h"

class TTreeListviewBase : public TCustomControl {
 public:
  auto HotItem() const { return fHot; }
  void GetPressed(TTreeListItemBase** Out) const { *Out = fPressed; }
  // Only one branch is marked: without a focused row, fHot goes out bare.
  TTreeListItemBase* Current() const { return fFocused ? HandOut(fFocused) : fHot; }
  TTreeListItemBase* Anchor() const {
    // Marks one row but returns another, so a HandOut in the body proves nothing.
    HandOut(fFocused);
    return fAnchor;
  }
  void CollectRows(std::vector<TTreeListItemBase*>* Rows) const { Rows->push_back(fFocused); }

  auto FocusedItem() const { return HandOut(fFocused); }
  void GetFocused(TTreeListItemBase** Out) const { *Out = HandOut(fFocused); }
  TTreeListItemBase* Marked() const { return fFocused ? HandOut(fFocused) : nullptr; }
  TTreeListItemBase* Kept() const {
    TTreeListItemBase* r = HandOut(fAnchor);
    return r;
  }
  void CollectSelected(std::vector<TTreeListItemBase*>* Rows) const { HandOutAll(*Rows); }
  // Reads a row pointer yet answers a number, so no row leaves here.
  int Count() const { return fFocused ? 1 : 0; }
  auto Width() const { return fWidth; }

 private:
  TTreeListItemBase* fHot = nullptr;
  TTreeListItemBase* fPressed = nullptr;
  TTreeListItemBase* fFocused = nullptr;
  TTreeListItemBase* fAnchor = nullptr;
  int fWidth = 0;
};
