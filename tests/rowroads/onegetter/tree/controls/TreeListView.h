#pragma once
// A tree control whose roads all mark their rows but one getter.
#include "controls/RowRoads.h"
#include "controls/TreeListItems.h"

class TTreeListviewBase : public TCustomControl {
 public:
  TTreeListItemBase* FocusedItem() const { return HandOut(fFocused); }
  TTreeListItemBase* Selected() const { return fItems->Selected(); }
  THanded<TTreeListItemEvent> OnItemClick;
  TTreeListItemBase* ContextMenuItem() const { return fContextMenuItem; }

 private:
  TTreeListItemsRootBase* fItems = nullptr;
  TTreeListItemBase* fFocused = nullptr;
  TTreeListItemBase* fContextMenuItem = nullptr;
};
