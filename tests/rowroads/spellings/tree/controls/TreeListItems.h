#pragma once
// Rows, a child collection and the root of a tree, as the controls declare them.
#include <functional>
#include <vector>

class TTreeListItemBase;
class TTreeListItemsBase {
 public:
  TTreeListItemBase* Owner() const { return fParent; }  // a collection's own navigation
  TTreeListItemBase* GetItem(int i) const;

 private:
  TTreeListItemBase* fParent = nullptr;
};
class TTreeListItemBase {
 public:
  TTreeListItemsBase* Parent() const { return fParent; }  // a row's own navigation

 private:
  TTreeListItemsBase* fParent = nullptr;
};
class TTreeListItem : public TTreeListItemBase {};
using TTreeListItemEvent = std::function<void(TObject* Sender, TTreeListItemBase* Item)>;
using TTreeListItemList = std::vector<TTreeListItem*>;

class TTreeListItemsRootBase : public TTreeListItemsBase, public TObject {
 public:
  TTreeListItemBase* Selected() const;
  // not handed: a row by position
  TTreeListItemBase* GetFirst();
  THanded<TTreeListItemEvent> OnItemCreate;
};
