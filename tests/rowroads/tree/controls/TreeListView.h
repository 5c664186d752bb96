#pragma once
// A tree control whose roads break the rule once per kind; the others are kept.
#include "controls/RowRoads.h"
#include "controls/TreeListItems.h"

class TTreeListviewBase : public TCustomControl {
 public:
  // Kept: marked inline, marked where defined, handed through a marking getter.
  TTreeListItemBase* FocusedItem() const { return HandOut(fFocused); }
  TTreeListItemBase* GetItemAt(int X, int Y);
  TTreeListItem* SelectedRow() const { return static_cast<TTreeListItem*>(fItems->Selected()); }
  THanded<TTreeListItemEvent> OnItemClick;
  // not handed: a per-row walk
  TTreeListItemEvent OnData;
  int RowCount() const;
  void SetSelected(TTreeListItemBase* Item);

  // Broken: a getter, a getter defined elsewhere, a filled collection, a filled row list, an
  // event, the accessor of an event, a field, a reason left out.
  TTreeListItemBase* ContextMenuItem() const { return fContextMenuItem; }
  TTreeListItemBase* LookUp(const char* Text);
  void GetDropPosition(TTreeListItemsBase*& Items, int& Index);
  void SelectedRows(TTreeListItemList& Rows);
  TTreeListItemEvent OnItemRightClick;
  const TTreeListItemEvent& OnLoadItemData() const { return fOnLoad; }
  TTreeListItemBase* LastClicked = nullptr;
  // not handed:
  TTreeListItemBase* TopItem();

 protected:
  TTreeListItemBase* MouseDownItem() const { return fFocused; }

 private:
  TTreeListItemBase* Unmarked() const { return fFocused; }
  TTreeListItemsRootBase* fItems = nullptr;
  TTreeListItemBase* fFocused = nullptr;
  TTreeListItemBase* fContextMenuItem = nullptr;
  TTreeListItemEvent fOnLoad;
};

// A record of the control's own layout: no control.
struct TLayoutRow {
  TTreeListItemBase* Item = nullptr;
};
