/*
 * Decides which tree rows are loaded next and how many loads run at once, tracks whether a row
 * still exists, and shares font settings between rows. Rows wait in a queue that has a priority
 * subset; GetNextItem moves one to the in-progress counts, and ItemLoadFinished must follow for
 * each row handed out, or its place under the limit stays taken until RemoveItem or Reset. Font
 * entries are reference counted and shared by value, so changing a field switches the holder to
 * another entry instead of editing the shared one.
 */
#include "controls/TreeListLoading.h"

#include <algorithm>
#include <thread>

#include "controls/TreeListItems.h"

namespace quor {

// ---- TFastItemList

bool TFastItemList::Add(TTreeListItemBase* Item) {
  if (fIndex.count(Item)) return false;
  fItems.push_back(Item);
  // The stored iterator lets Remove unlink the item without walking the list.
  fIndex.emplace(Item, std::prev(fItems.end()));
  return true;
}

void TFastItemList::Clear() {
  fItems.clear();
  fIndex.clear();
}

void TFastItemList::Remove(TTreeListItemBase* Item) {
  auto it = fIndex.find(Item);
  if (it == fIndex.end()) return;
  fItems.erase(it->second);
  fIndex.erase(it);
}

TTreeListItemBase* TFastItemList::TakeFirst() {
  if (fItems.empty()) return nullptr;
  TTreeListItemBase* item = fItems.front();
  fIndex.erase(item);
  fItems.pop_front();
  return item;
}

// ---- TItemPrioList

TItemPrioList::TItemPrioList() { SetMaxProgressItems(0); }

void TItemPrioList::SetMaxProgressItems(int Value) {
  // hardware_concurrency may return 0, and a limit of 0 would make GetNextItem refuse every row.
  // With 8 hardware threads, a Value of 0 or less gives 8.
  if (Value <= 0) Value = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  fMaxProgressItems = Value;
}

void TItemPrioList::AddItem(TTreeListItemBase* Item) { fAllItems.Add(Item); }

void TItemPrioList::UpdateItem(TTreeListItemBase* Item) {
  // A row being loaded has already left fAllItems, so an update queues it again and it can be in
  // progress twice; a row still waiting keeps its place.
  if (!fAllItems.Contains(Item)) AddItem(Item);
}

void TItemPrioList::RemoveItem(TTreeListItemBase* Item) {
  fAllItems.Remove(Item);
  fPrioItems.Remove(Item);
  auto it = fItemsInProgress.find(Item);
  if (it != fItemsInProgress.end()) {
    // Gives back all running loads of the row: with 5 in progress, 2 of them its own, 3 remain. A
    // late ItemLoadFinished for it then finds nothing and changes no count.
    fItemsProgressCount -= it->second;
    fItemsInProgress.erase(it);
  }
}

void TItemPrioList::Reset() {
  fAllItems.Clear();
  fPrioItems.Clear();
  fItemsInProgress.clear();
  fItemsProgressCount = 0;
}

void TItemPrioList::SetToPrio(TTreeListItemBase* Item) {
  // Priority rows also stay in fAllItems, so only a waiting row can be prioritised.
  if (fAllItems.Contains(Item)) fPrioItems.Add(Item);
}

TTreeListItemBase* TItemPrioList::GetNextItem(bool OnlyPrio) {
  if (fItemsProgressCount >= fMaxProgressItems) return nullptr;
  TTreeListItemBase* item = fPrioItems.TakeFirst();
  if (item) {
    // Without this the row would be handed out a second time from the general queue.
    fAllItems.Remove(item);
  } else {
    if (OnlyPrio) return nullptr;
    item = fAllItems.TakeFirst();
    if (!item) return nullptr;
  }
  ++fItemsInProgress[item];
  ++fItemsProgressCount;
  return item;
}

bool TItemPrioList::ItemLoadFinished(TTreeListItemBase* Item) {
  auto it = fItemsInProgress.find(Item);
  if (it == fItemsInProgress.end()) return false;
  --fItemsProgressCount;
  // True comes only with the row's last running load: if it was handed out twice, the first finish
  // returns false and the second true.
  if (--it->second == 0) {
    fItemsInProgress.erase(it);
    return true;
  }
  return false;
}

// ---- TTreeListItemDestroyCheck

TTreeListItemDestroyCheck::TTreeListItemDestroyCheck(TTreeListItemBase* Item) : fItem(Item) {
  if (TTreeListItemsRootBase* root = Item ? Item->Root() : nullptr)
    root->AddDestroyCheck(this);
  else
    fDestroyed = Item == nullptr;
}

TTreeListItemDestroyCheck::~TTreeListItemDestroyCheck() {
  if (!fDestroyed)
    if (TTreeListItemsRootBase* root = fItem->Root()) root->RemoveDestroyCheck(this);
}

// ---- TFontList

TFontListItem* TFontList::NewItemByData(const TFontListItemData& Value) {
  TFontListItem* found = nullptr;
  for (auto& e : fItems)
    if (e->Data == Value) {
      found = e.get();
      break;
    }
  if (!found) {
    auto e = std::make_unique<TFontListItem>();
    e->Data = Value;
    e->List = this;
    found = e.get();
    fItems.push_back(std::move(e));
    if (OnChange) OnChange(nullptr);
  }
  // The caller owns this reference and must return it through ReleaseItem.
  ++found->RefCount;
  return found;
}

void TFontList::ReleaseItem(TFontListItem* Value) {
  if (!Value || --Value->RefCount > 0) return;
  auto it = std::find_if(fItems.begin(), fItems.end(), [&](auto& e) { return e.get() == Value; });
  if (it != fItems.end()) fItems.erase(it);
  if (OnChange) OnChange(nullptr);
}

void TFontList::Replace(const TFontListItemData& Data, TFontListItem*& Item, bool Visible) {
  // Taken before the old entry is released, because Data may refer into that entry.
  TFontListItem* next = NewItemByData(Data);
  ReleaseItem(Item);
  Item = next;
  if (Visible && OnVisualChange) OnVisualChange(nullptr);
}

template <class T>
void TFontList::SetField(T TFontListItemData::*Field, const T& Value, TFontListItem*& Item, bool AlwaysVisible) {
  if (Item->Data.*Field == Value) return;
  // Works on a copy since other rows may hold the same entry.
  TFontListItemData d = Item->Data;
  d.*Field = Value;
  // Changes of a font that is not in use are invisible.
  Replace(d, Item, AlwaysVisible || d.CustomFont);
}

void TFontList::SetItemColor(TColor Value, TFontListItem*& Item) { SetField(&TFontListItemData::Color, Value, Item, false); }
void TFontList::SetItemCustomFont(bool Value, TFontListItem*& Item) {
  // Switching the custom font off leaves CustomFont false in the new data, yet the look changes,
  // so the visual report is forced.
  SetField(&TFontListItemData::CustomFont, Value, Item, true);
}
void TFontList::SetItemName(const std::string& Value, TFontListItem*& Item) {
  SetField(&TFontListItemData::Name, Value, Item, false);
}
void TFontList::SetItemSize(int Value, TFontListItem*& Item) { SetField(&TFontListItemData::Size, Value, Item, false); }
void TFontList::SetItemStyles(uint8_t Value, TFontListItem*& Item) {
  SetField(&TFontListItemData::Styles, Value, Item, false);
}

void TFontList::AssignTo(TFont& Font, const TFontListItem* Item) {
  if (!Item || !Item->Data.CustomFont) return;
  const TFontListItemData& d = Item->Data;
  if (d.Size > 0) Font.SetSize(d.Size);
  // Styles always overwrite the font's, even when 0, while an unset size, name or colour keeps the
  // font's own.
  Font.SetStyle(d.Styles);
  if (!d.Name.empty()) Font.SetName(d.Name);
  if (d.Color != clNone) Font.SetColor(d.Color);
}

void TFontList::AssignTo(TFont& Font, int Index) const { AssignTo(Font, fItems.at(static_cast<size_t>(Index)).get()); }

// ---- TFontAccess

void TFontAccess::Init(TFontList* List) {
  Done();
  if (List) fItem = List->NewItemByData(TFontList::DefaultFontData());
}

void TFontAccess::Done() {
  if (fItem) fItem->List->ReleaseItem(fItem);
  // Cleared so that a repeated Done does not release the entry twice.
  fItem = nullptr;
}

}  // namespace quor
