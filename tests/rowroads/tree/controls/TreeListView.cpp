/*
 * Defines the roads the header only declares, some passing the row through HandOut and others
 * giving out fFocused or its collection directly.
 */
#include "controls/TreeListView.h"

TTreeListItemBase* TTreeListItemsRootBase::Selected() const { return HandOut(GetItem(0)); }

TTreeListItemBase* TTreeListviewBase::GetItemAt(int X, int Y) {
  TTreeListItemBase* found = X + Y > 0 ? fFocused : nullptr;
  // The mark is applied to a local, which is null when X + Y is not positive.
  return HandOut(found);
}

TTreeListItemBase* TTreeListviewBase::LookUp(const char* Text) {
  if (!Text) return nullptr;
  return fFocused;
}

void TTreeListviewBase::GetDropPosition(TTreeListItemsBase*& Items, int& Index) {
  Items = fFocused->Parent();
  Index = 0;
}

void TTreeListviewBase::SelectedRows(TTreeListItemList& Rows) { Rows.clear(); }

TTreeListItemBase* TTreeListviewBase::TopItem() { return fFocused; }

void TTreeListviewBase::SelectAllOf(const TTreeListItemList& Rows) {
  std::vector<TTreeListItemBase*> picked(Rows.begin(), Rows.end());
  for (TTreeListItemBase* i : picked) i->SetSelected(true);
  const TRowSnapshot<TTreeListItemBase> held(Rows);
  for (TTreeListItemBase* i : held) i->SetSelected(true);
  // Same copy as picked, but this loop only counts and calls nothing on the rows.
  std::vector<TTreeListItemBase*> counted(Rows.begin(), Rows.end());
  for (TTreeListItemBase* i : counted) ++fCount;
}
