#pragma once
// Companions of the tree list model: the queue of items whose data is still to be loaded (the
// items just painted first), a guard that tells whether an item was destroyed meanwhile, and
// the reference-counted pool of item fonts.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

namespace quor {

class TTreeListItemBase;

// An ordered set of items: append, remove any item and take the first, each in constant time.
class TFastItemList {
 public:
  // Appends Item; false (and nothing changes) when it is already held.
  bool Add(TTreeListItemBase* Item);
  void Clear();
  int Count() const { return static_cast<int>(fIndex.size()); }
  bool Contains(TTreeListItemBase* Item) const { return fIndex.count(Item) > 0; }
  void Remove(TTreeListItemBase* Item);
  // The first item, nullptr when empty.
  TTreeListItemBase* First() const { return fItems.empty() ? nullptr : fItems.front(); }
  TTreeListItemBase* TakeFirst();
  // Items in order (for tests and diagnostics).
  std::vector<TTreeListItemBase*> ToVector() const { return {fItems.begin(), fItems.end()}; }

 private:
  std::list<TTreeListItemBase*> fItems;
  std::unordered_map<TTreeListItemBase*, std::list<TTreeListItemBase*>::iterator> fIndex;
};

// The loading queue: every waiting item, the waiting items painted since the last paint began
// (handed out first), and the items handed out and not yet finished.
class TItemPrioList {
 public:
  TItemPrioList();
  int MaxProgressItems() const { return fMaxProgressItems; }
  // 0 or less: the number of processors.
  void SetMaxProgressItems(int Value);
  void AddItem(TTreeListItemBase* Item);
  void UpdateItem(TTreeListItemBase* Item);
  void RemoveItem(TTreeListItemBase* Item);
  void Reset();
  void ResetPrios() { fPrioItems.Clear(); }
  void SetToPrio(TTreeListItemBase* Item);
  TTreeListItemBase* GetNextItem(bool OnlyPrio);
  // True when Item is now fully loaded (its last outstanding hand-out finished).
  bool ItemLoadFinished(TTreeListItemBase* Item);

  int WaitingCount() const { return fAllItems.Count(); }
  int PrioCount() const { return fPrioItems.Count(); }
  int ProgressCount() const { return fItemsProgressCount; }
  bool IsWaiting(TTreeListItemBase* Item) const { return fAllItems.Contains(Item); }
  bool InProgress(TTreeListItemBase* Item) const { return fItemsInProgress.count(Item) > 0; }

 private:
  TFastItemList fAllItems;
  TFastItemList fPrioItems;
  std::unordered_map<TTreeListItemBase*, uint16_t> fItemsInProgress;
  int fItemsProgressCount = 0;
  int fMaxProgressItems = 1;
};

// Tells code that holds an item across an event whether the item was destroyed meanwhile.
class TTreeListItemDestroyCheck {
 public:
  explicit TTreeListItemDestroyCheck(TTreeListItemBase* Item);
  ~TTreeListItemDestroyCheck();
  TTreeListItemDestroyCheck(const TTreeListItemDestroyCheck&) = delete;
  TTreeListItemDestroyCheck& operator=(const TTreeListItemDestroyCheck&) = delete;
  bool Destroyed() const { return fDestroyed; }
  TTreeListItemBase* Item() const { return fDestroyed ? nullptr : fItem; }
  // Called by the root when the item goes.
  void MarkDestroyed() { fDestroyed = true; }

 private:
  bool fDestroyed = false;
  TTreeListItemBase* fItem;
};

enum TFontListStyle : uint8_t { flsBold = 1, flsItalic = 2, flsUnderline = 4, flsStrikeOut = 8 };

struct TFontListItemData {
  bool CustomFont = false;
  TColor Color = 0;
  std::string Name;
  int Size = 0;
  uint8_t Styles = 0;
  bool operator==(const TFontListItemData&) const = default;
};

class TFontList;

struct TFontListItem {
  int RefCount = 0;
  TFontListItemData Data;
  TFontList* List = nullptr;
};

// Pool of font descriptions shared by the items of one root.
class TFontList {
 public:
  TFontList() = default;
  TFontList(const TFontList&) = delete;
  TFontList& operator=(const TFontList&) = delete;
  int Count() const { return static_cast<int>(fItems.size()); }
  TFontListItemData GetItem(int Index) const { return fItems.at(static_cast<size_t>(Index))->Data; }
  static TFontListItemData DefaultFontData() { return {}; }
  TFontListItem* NewItemByData(const TFontListItemData& Value);
  void ReleaseItem(TFontListItem* Value);
  void SetItemColor(TColor Value, TFontListItem*& Item);
  void SetItemCustomFont(bool Value, TFontListItem*& Item);
  void SetItemName(const std::string& Value, TFontListItem*& Item);
  void SetItemSize(int Value, TFontListItem*& Item);
  void SetItemStyles(uint8_t Value, TFontListItem*& Item);
  void AssignTo(TFont& Font, int Index) const;
  static void AssignTo(TFont& Font, const TFontListItem* Item);

  TNotifyEvent OnChange;
  TNotifyEvent OnVisualChange;

 private:
  void Replace(const TFontListItemData& Data, TFontListItem*& Item, bool Visible);
  template <class T>
  void SetField(T TFontListItemData::*Field, const T& Value, TFontListItem*& Item, bool AlwaysVisible);
  std::vector<std::unique_ptr<TFontListItem>> fItems;
};

// An item's handle on its pooled font entry.
class TFontAccess {
 public:
  void Init(TFontList* List);
  void Done();
  void AssignTo(TFont& Font) const { TFontList::AssignTo(Font, fItem); }
  bool CustomFont() const { return fItem && fItem->Data.CustomFont; }
  void SetCustomFont(bool Value) { if (fItem) fItem->List->SetItemCustomFont(Value, fItem); }
  TColor Color() const { return fItem ? fItem->Data.Color : 0; }
  void SetColor(TColor Value) { if (fItem) fItem->List->SetItemColor(Value, fItem); }
  uint8_t Styles() const { return fItem ? fItem->Data.Styles : 0; }
  void SetStyles(uint8_t Value) { if (fItem) fItem->List->SetItemStyles(Value, fItem); }
  void SetName(const std::string& Value) { if (fItem) fItem->List->SetItemName(Value, fItem); }
  void SetSize(int Value) { if (fItem) fItem->List->SetItemSize(Value, fItem); }
  const TFontListItem* Entry() const { return fItem; }

 private:
  TFontListItem* fItem = nullptr;
};

}  // namespace quor
