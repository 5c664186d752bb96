#pragma once
// Item model of the tree list control: a root collection that owns every item below it, keeps
// the selection, the IDs, the info-block sizes and the update counter, sorts the tree and
// reports every change as a set of parts. Items carry a caption, column texts (sub-items), a
// check mark, an image, data, tags, two raw info blocks and child collections created on demand.
// Positions live in the items themselves (constant-time Index); the root counts structural
// changes (LayoutStamp) so that layouts can keep an index of the display order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/System.h"
#include "controls/RowParking.h"
#include "controls/RowRoads.h"
#include "controls/TreeListLoading.h"
#include "platform/core/Classes.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

namespace quor {

// Parts of the control that a change asks to recompute (a set, one bit each).
using TTreeListParts = uint16_t;
namespace tlp {
constexpr TTreeListParts FocusedItem = 1, Repaint = 2, ControlSize = 4, HeaderSize = 8,
                         ItemsSize = 16, Data = 32, Sort = 64, Selection = 128,
                         // Rows were only appended at the root's end (layouts may extend their index).
                         RowsAppended = 256,
                         // Rows changed in a way that may change their height (the root lists them).
                         RowHeights = 512;
}

enum class TDisplayCode { drBounds, drIcon, drLabel, drSelectBounds };
using enum TDisplayCode;

enum TTreeMultiSelectStyles : uint8_t { NoControlSelect = 1, NoShiftSelect = 2, SiblingOnly = 4 };
using TTreeMultiSelectStyle = uint8_t;

class TTreeListItemBase;
class TTreeListItem;
class TTreeListItemsBase;
class TTreeListItemsRootBase;
class TTreeListSubItems;
class TTreeListColumn;
class TTreeListviewBase;

using TTreeListNotifyChangedEvent = std::function<void(TObject* Sender, TTreeListParts Parts)>;
using TTreeListItemEvent = std::function<void(TObject* Sender, TTreeListItemBase* Item)>;
using TTreeListItemCheckEvent = std::function<void(TObject* Sender, TTreeListItemBase* Item, bool& Allow)>;
using TTreeListItemsEvent = std::function<void(TObject* Sender, TTreeListItemsBase* Items)>;
using TTreeListItemCompareEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item1, TTreeListItemBase* Item2, int& Result)>;
using TTreeDataCompareEvent = std::function<int(const void* Value1, const void* Value2)>;
using TTreeListItemFunction = std::function<void(TTreeListItemBase* Item, bool& Stop)>;
using TTreeListItemBaseList = std::vector<TTreeListItemBase*>;
using TTreeListItemFactory = std::function<TTreeListItemBase*(TTreeListItemsBase* Parent)>;

class ETreeListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string Message() const { return what(); }
};

// One column text with its check mark, image and object.
class TTreeListSubItem {
 public:
  explicit TTreeListSubItem(TTreeListSubItems* Parent) : fParent(Parent) {}
  virtual ~TTreeListSubItem();
  const std::string& Text() const { return fText; }
  void SetText(const std::string& Value);
  bool Checked() const { return fChecked; }
  void SetChecked(bool Value);
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int Value);
  TObject* InfoObject() const { return fInfoObject; }
  void SetInfoObject(TObject* Value);
  TObject* TakeInfoObject() {
    TObject* o = fInfoObject;
    fInfoObject = nullptr;
    return o;
  }

 private:
  void Changed(TTreeListParts Parts);
  TTreeListSubItems* fParent;
  TObject* fInfoObject = nullptr;
  std::string fText;
  bool fChecked = false;
  int fImageIndex = -1;
};

// The sub-items of an item: sub-item i holds the text of column i + 1.
class TTreeListSubItems {
 public:
  explicit TTreeListSubItems(TTreeListItemBase* Parent) : fParent(Parent) {}
  ~TTreeListSubItems();
  int Count() const { return static_cast<int>(fItems.size()); }
  void SetCount(int Value);
  // Grows the collection to Index + 1 sub-items when it is shorter.
  TTreeListSubItem* GetItem(int Index);
  TTreeListSubItem* Peek(int Index) const {
    return Index >= 0 && Index < Count() ? fItems[static_cast<size_t>(Index)].get() : nullptr;
  }
  std::string GetItemText(int Index) { return GetItem(Index)->Text(); }
  void SetItemText(int Index, const std::string& Value) { GetItem(Index)->SetText(Value); }
  TTreeListSubItem* Add();
  TTreeListSubItem* Add(const std::string& Text);
  void Clear() { SetCount(0); }
  TTreeListItemBase* Parent() const { return fParent; }
  void Changed(TTreeListParts Parts);

 private:
  TTreeListItemBase* fParent;
  std::vector<std::unique_ptr<TTreeListSubItem>> fItems;
};

// Base of all items. The concrete storage is TTreeListItem's.
class TTreeListItemBase {
 public:
  explicit TTreeListItemBase(TTreeListItemsBase* Parent);
  virtual ~TTreeListItemBase();
  TTreeListItemBase(const TTreeListItemBase&) = delete;
  TTreeListItemBase& operator=(const TTreeListItemBase&) = delete;

  TTreeListItemsBase* Parent() const { return fParent; }
  void SetParent(TTreeListItemsBase* Value);
  TTreeListItemsRootBase* Root() const;
  TTreeListviewBase* ListView() const;

  virtual TTreeListItemsBase* Children() = 0;
  virtual TTreeListItemsBase* ChildrenIfAny() const = 0;
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& Value) = 0;
  std::string Text() const { return Caption(); }
  void SetText(const std::string& Value) { SetCaption(Value); }
  virtual bool Checked() const = 0;
  virtual void SetChecked(bool Value) = 0;
  virtual std::string GetColText(int Col) const;
  virtual void SetColText(int Col, const std::string& Value);
  virtual void* Data() const = 0;
  virtual void SetData(void* Value) = 0;
  virtual std::string DisplayCaption() const = 0;
  virtual void SetDisplayCaption(const std::string& Value) = 0;
  virtual bool Expanded() const = 0;
  virtual void SetExpanded(bool Value) = 0;
  // Further texts of the row that no column shows (searched by the word filter); none here.
  virtual std::string GetExtraText(int) const { return std::string(); }
  virtual int ExtraTextCount() const { return 0; }
  virtual bool FullRow() const = 0;
  virtual void SetFullRow(bool Value) = 0;
  virtual int ImageIndex() const = 0;
  virtual void SetImageIndex(int Value) = 0;
  virtual TObject* InfoObject() const = 0;
  virtual void SetInfoObject(TObject* Value) = 0;
  virtual bool SingleLine() const = 0;
  virtual void SetSingleLine(bool Value) = 0;
  virtual intptr_t Tag() const = 0;
  virtual void SetTag(intptr_t Value) = 0;
  virtual intptr_t Tag2() const = 0;
  virtual void SetTag2(intptr_t Value) = 0;
  virtual TObject* TakeInfoObject() = 0;
  // An interface the row carries for its owner (a key object); stored without a report.
  virtual std::shared_ptr<IInterface> KeyInterface() const = 0;
  virtual void SetKeyInterface(std::shared_ptr<IInterface> Value) = 0;

  bool Focused() const;
  void SetFocused(bool Value);
  std::string ID() const;
  void SetID(const std::string& Value);
  bool Selected() const;
  virtual void SetSelected(bool Value);
  bool Visible() const;
  void SetVisible(bool Value);
  TPoint Position() const;
  void SetPosition(TPoint Value);

  // Raw info blocks of the root's InfoSize / KeyInfoSize bytes; zeroed when first allocated
  // and reallocated (zeroed) when the size no longer matches.
  uint8_t* Info();
  uint8_t* KeyInfo();
  void GetInfo(void* Value);
  void SetInfo(const void* Value);
  void GetKeyInfo(void* Value);
  void SetKeyInfo(const void* Value);

  TTreeListSubItems* SubItems();
  TTreeListSubItems* SubItemsIfAny() const { return fSubItems.get(); }
  bool HasSubItems() const { return fSubItems && fSubItems->Count() > 0; }
  void FreeSubItems();
  TFontAccess& Font() { return fFont; }

  // Hooks for the control and its handlers.
  virtual void NoLongerPainted() {}
  virtual void Changed(TTreeListParts Parts);
  virtual void CustomPaint(TCanvas&, const TRect&, bool& /*DefaultDraw*/) {}
  virtual void CustomPaintCell(TCanvas&, TTreeListColumn*, bool /*CalcOnly*/, TRect&, bool& /*DefaultDraw*/) {}
  virtual bool ColTextByColumnIndex() const { return true; }
  virtual void AdjustExpandBtnLeft(int&) {}
  virtual void AdjustCheckboxRect(TRect&, TTreeListColumn*) {}
  virtual void GetCursorAt(TCursor&, TPoint) {}
  virtual void GetHintAt(TTreeListColumn*, TPoint, TRect&, std::string&, bool& /*ContainsRects*/) {}
  virtual void AdjustIsArea(bool&) {}
  virtual bool ShowIconFrame() const { return true; }
  virtual void AdjustHeight(int&) {}
  virtual bool CheckboxAllowed(TTreeListColumn*) { return true; }
  // Rows that show an expand button even without children (group rows).
  virtual bool AlwaysHasExpandButton() const { return false; }
  virtual void ItemMouseDown(TMouseButton, TShiftState, int, int, bool&) {}
  virtual void ItemMouseUp(TMouseButton, TShiftState, int, int, bool&) {}

  void Collapse(bool Recursive);
  void Expand(bool Recursive);
  void DeleteChildren();
  TRect DisplayRect(TDisplayCode Code) const;
  bool HasChildren() const;
  virtual int Index() const { return fIndex; }
  bool IsFocusable();
  bool IsSelectable();
  void Delete();
  int ChildCount() const;
  TTreeListItemBase* GetFirstChild() const;
  bool HasVisibleChildren() const;
  bool HasCheckedChildren() const;
  TTreeListItemBase* GetNextItem(bool OnlyExpanded, bool OnlySelectable, bool OnlyFocusable, bool OnlyVisible);
  TTreeListItemBase* GetPreviousItem(bool OnlyExpanded, bool OnlySelectable, bool OnlyFocusable, bool OnlyVisible);
  TTreeListItemBase* GetNextSibling(bool OnlyVisible) const;
  TTreeListItemBase* GetPreviousSibling(bool OnlyVisible) const;
  void MakeVisible(bool PartialOK);
  void Update();
  void IgnoreChangesBegin() { ++fIgnoreChangesCount; }
  void IgnoreChangesEnd() {
    if (fIgnoreChangesCount) --fIgnoreChangesCount;
  }
  // Taken out of its list while something held it: it stays readable until its last holder
  // lets it go. Code that holds a row across an event handler asks this before using it.
  bool Deleted() const { return fDeleted; }

  // Position in the display-order index of the layout that painted it last (see the report
  // layout); valid only while RowStamp matches that layout's stamp.
  int RowIndex = -1;
  uint64_t RowStamp = 0;
  // The hold it was last handed to application code under (RowParking.h).
  THandedOut HandedOut;
  // What holds the row besides its list (RowParking.h): it is freed when the last lets it go.
  TRowHoldCount Holds;
  // Its list is freed while something still holds it: what it keeps of the list goes now.
  virtual void Orphan() { fFont.Done(); }

 protected:
  friend class TTreeListItemsBase;
  friend class TTreeListItemsRootBase;
  bool Qualifies(bool OnlySelectable, bool OnlyFocusable, bool OnlyVisible);
  bool MayEnter(bool OnlyExpanded, bool OnlyVisible);
  TTreeListItemBase* LastDescendant(bool OnlyExpanded, bool OnlySelectable, bool OnlyFocusable, bool OnlyVisible);

  TFontAccess fFont;
  uint8_t fIgnoreChangesCount = 0;
  bool fDeleted = false;
  uint32_t fRemeasureSlot = 0;  // 1 + its place in the root's list of rows to measure again; 0: none
  std::unique_ptr<TTreeListSubItems> fSubItems;
  TTreeListItemsBase* fParent;
  int fIndex = -1;
  bool fHidden = false;
  bool fSelectedFlag = false;
  std::vector<uint8_t> fInfo;
  std::vector<uint8_t> fKeyInfo;
};

// The concrete item.
class TTreeListItem : public TTreeListItemBase {
 public:
  explicit TTreeListItem(TTreeListItemsBase* Parent) : TTreeListItemBase(Parent) {}
  ~TTreeListItem() override;
  void Orphan() override {
    ClearChildren();
    TTreeListItemBase::Orphan();
  }

  TTreeListItemsBase* Children() override;
  TTreeListItemsBase* ChildrenIfAny() const override;
  std::string Caption() const override { return fCaption; }
  void SetCaption(const std::string& Value) override;
  bool Checked() const override { return fChecked; }
  void SetChecked(bool Value) override;
  void* Data() const override { return fData; }
  void SetData(void* Value) override;
  std::string DisplayCaption() const override { return fDisplayCaption; }
  void SetDisplayCaption(const std::string& Value) override;
  bool Expanded() const override { return fExpanded; }
  void SetExpanded(bool Value) override;
  bool FullRow() const override { return fFullRow; }
  void SetFullRow(bool Value) override;
  int ImageIndex() const override { return fImageIndex; }
  void SetImageIndex(int Value) override;
  TObject* InfoObject() const override { return fInfoObject; }
  void SetInfoObject(TObject* Value) override;
  bool SingleLine() const override { return fSingleLine; }
  void SetSingleLine(bool Value) override;
  intptr_t Tag() const override { return fTag; }
  void SetTag(intptr_t Value) override;
  intptr_t Tag2() const override { return fTag2; }
  void SetTag2(intptr_t Value) override;
  TObject* TakeInfoObject() override {
    TObject* o = fInfoObject;
    fInfoObject = nullptr;
    return o;
  }
  std::shared_ptr<IInterface> KeyInterface() const override { return fKeyInterface; }
  void SetKeyInterface(std::shared_ptr<IInterface> Value) override { fKeyInterface = std::move(Value); }
  void ClearChildren();

 private:
  std::shared_ptr<IInterface> fKeyInterface;
  std::string fCaption;
  bool fChecked = false;
  void* fData = nullptr;
  std::string fDisplayCaption;
  bool fExpanded = false;
  bool fFullRow = false;
  int fImageIndex = 0;
  TObject* fInfoObject = nullptr;
  bool fSingleLine = true;
  intptr_t fTag2 = 0;
  intptr_t fTag = 0;
  std::unique_ptr<TTreeListItemsBase> fChildren;
};

// The placeholder that an owner-data root hands out for rows beyond its real items.
class TTreeListItemOwnerDrawDummy : public TTreeListItem {
 public:
  using TTreeListItem::TTreeListItem;
  int Index() const override { return fIndex2; }
  bool DummySelected() const { return fSelected; }
  void SetSelected(bool Value) override { fSelected = Value; }
  void SetDummyIndex(int Value) { fIndex2 = Value; }

 private:
  bool fSelected = false;
  int fIndex2 = 0;
};

// A list of items (the root or the children of an item).
class TTreeListItemsBase {
 public:
  explicit TTreeListItemsBase(TTreeListItemBase* Parent) : fParent(Parent) {}
  virtual ~TTreeListItemsBase();
  TTreeListItemsBase(const TTreeListItemsBase&) = delete;
  TTreeListItemsBase& operator=(const TTreeListItemsBase&) = delete;

  int Count() const { return static_cast<int>(fItems.size()); }
  virtual void SetCount(int Value);
  virtual TTreeListItemBase* GetItem(int Index) const;
  TTreeListItemBase* operator[](int Index) const { return GetItem(Index); }
  // Throws when this list belongs to the owner-data placeholder (it takes no rows).
  void CheckTakesItems() const;
  TTreeListItemBase* First() const { return GetItem(0); }
  TTreeListItemBase* Last() const { return GetItem(Count() - 1); }
  const std::vector<TTreeListItemBase*>& Items() const { return fItems; }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }

  TTreeListItemBase* Add(const std::string& Caption = std::string());
  TTreeListItemBase* Add(const TTreeListItemFactory& Factory);
  TTreeListItemBase* Add(TTreeListItemBase* Item);
  TTreeListItemBase* Insert(int Index, const TTreeListItemFactory& Factory = nullptr);
  TTreeListItemBase* Insert(int Index, TTreeListItemBase* Item);
  int IndexOf(const TTreeListItemBase* Item) const {
    return Item && Item->fParent == this && Item->fIndex >= 0 && Item->fIndex < Count() &&
                   fItems[static_cast<size_t>(Item->fIndex)] == Item
               ? Item->fIndex
               : -1;
  }
  void Delete(int Index);
  void Remove(TTreeListItemBase* Item);
  void Clear() { SetCount(0); }
  void Move(int CurIndex, int NewIndex);
  void Exchange(int Index1, int Index2);
  void CollapseAll(bool Recursive);
  void ExpandAll(bool Recursive);
  void SelectAll(bool OnlyVisible);
  void DeSelectAll();
  int GetChecked(bool Recursive, TTreeListItemBaseList* Items, int SubItemIndex);
  TTreeListItemBase* GetItemByKeyInfo(const void* Info, const TTreeDataCompareEvent& Compare);
  int VisibleCount() const { return Count() - fHiddenCount; }
  TTreeListItemsRootBase* RootItems() const;
  TTreeListItemBase* Owner() const { return fParent; }
  // Every item below this collection, each before its children, lists in order (collapsed
  // branches included); Fn decides whether the walk enters the item's children or stops.
  enum class TWalk { Continue, SkipChildren, Stop };
  void WalkPreOrder(const std::function<TWalk(TTreeListItemBase*)>& Fn) const;
  virtual void Sort(bool SortUp);

  virtual bool IsItemFocusable(TTreeListItemBase* Item);
  virtual bool IsItemSelectable(TTreeListItemBase* Item);
  virtual bool IsItemSelected(const TTreeListItemBase* Item) const;
  virtual void SetItemSelected(TTreeListItemBase* Item, bool& Value);
  bool IsItemVisible(const TTreeListItemBase* Item) const { return !Item->fHidden; }
  void SetItemVisible(TTreeListItemBase* Item, bool Value);
  virtual void Changed(TTreeListParts Parts);
  virtual void ItemCreated(TTreeListItemBase* Item);
  virtual void ItemUpdated(TTreeListItemBase* Item);
  virtual void ItemDeleting(TTreeListItemBase* Item);
  virtual TTreeListItemBase* CreateItem(const TTreeListItemFactory& Factory);

 protected:
  friend class TTreeListItemBase;
  friend class TTreeListItemsRootBase;
  // A real item of the list; out of range raises the list's error (never a placeholder).
  TTreeListItemBase* ItemAt(int Index) const;
  void Reindex(int From, int To = -1);
  void DetachItem(TTreeListItemBase* Item);
  // Lets go of an item already taken out of this list: freed now, or by its last holder.
  void FreeItem(TTreeListItemBase* Item);

  std::vector<TTreeListItemBase*> fItems;
  TTreeListItemBase* fParent;
  int fHiddenCount = 0;
};

// A child collection handed out: the row that owns it (and so the collection) stays readable.
inline void MarkHandedOut(const TTreeListItemsBase* Items) {
  if (TTreeListItemBase* owner = Items ? Items->Owner() : nullptr) HandOut(owner);
}

class TTreeListItems : public TTreeListItemsBase {
 public:
  using TTreeListItemsBase::TTreeListItemsBase;
};

// The root collection of a control.
class TTreeListItemsRootBase : public TTreeListItemsBase, public TObject {
 public:
  explicit TTreeListItemsRootBase(TTreeListviewBase* ListView);
  ~TTreeListItemsRootBase() override;
  std::string ClassName() const override { return "TTreeListItemsRoot"; }

  TTreeListviewBase* ListView() const { return fListView; }
  void SetCount(int Value) override;
  // not handed: a row by position, walked by every reload (RowRoads.h)
  TTreeListItemBase* GetItem(int Index) const override;

  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return fUpdateCount != 0; }
  int UpdateDepth() const { return fUpdateCount; }
  // Closes the updates a throwing handler left open, down to Depth, without reporting (what
  // they collected is reported with the next change).
  void CloseUpdatesTo(int Depth) {
    if (fUpdateCount > Depth) fUpdateCount = Depth;
  }
  // Runs F inside one update; when F throws, the update is closed and F's exception reaches
  // the caller (one from closing it is dropped).
  template <class Fn>
  void WithUpdate(Fn&& F) {
    BeginUpdate();
    try {
      F();
    } catch (...) {
      try {
        EndUpdate();
      } catch (...) {
      }
      throw;
    }
    EndUpdate();
  }
  void Changed(TTreeListParts Parts) override;
  void ItemCreated(TTreeListItemBase* Item) override;
  void ItemUpdated(TTreeListItemBase* Item) override;
  void ItemDeleting(TTreeListItemBase* Item) override;

  // not handed: the caller's new row
  TTreeListItemBase* AddChild(TTreeListItemBase* Parent, const std::string& Caption,
                              const TTreeListItemFactory& Factory = nullptr);
  // not handed: the caller's new row
  TTreeListItemBase* AddChild(TTreeListItemsBase* Parent, const std::string& Caption,
                              const TTreeListItemFactory& Factory = nullptr);

  // not handed: a row by position, walked by every reload (RowRoads.h)
  TTreeListItemBase* GetFirst(bool OnlySelectable, bool OnlyFocusable, bool OnlyVisible);
  // not handed: a row by position, walked by every reload (RowRoads.h)
  TTreeListItemBase* GetLast(bool OnlyExpanded, bool OnlySelectable, bool OnlyVisible);
  TTreeListItemBase* GetFirstSelected();
  TTreeListItemBase* SelectFirst();
  int SelCount() const { return static_cast<int>(fSelectedItems.size()); }
  const std::unordered_set<TTreeListItemBase*>& SelectedItems() const { return HandOutAll(fSelectedItems); }
  void GetSelectableInRange(TTreeListItemBase* From, TTreeListItemBase* To, TTreeListItemBaseList& ItemsToSelect);
  TTreeListItemBase* GetItemByID(const std::string& ID) const;
  int GetItemIDs(std::vector<std::string>* DestList) const;
  void EnumItems(const TTreeListItemFunction& Function);

  TTreeListItemBase* Selected();
  void SetSelected(TTreeListItemBase* Value);
  bool IsItemSelected(const TTreeListItemBase* Item) const override;
  void SetItemSelected(TTreeListItemBase* Item, bool& Value) override;
  bool IsItemFocusable(TTreeListItemBase* Item) override;
  bool IsItemSelectable(TTreeListItemBase* Item) override;
  bool CanChangeExpanded(TTreeListItemBase* Item);
  bool CanJoinSelection(TTreeListItemBase* Item);
  std::string GetItemID(const TTreeListItemBase* Item) const;
  void SetItemID(TTreeListItemBase* Item, const std::string& ID);
  void SortItems(bool SortUp, TTreeListItemsBase* Items);

  int InfoSize() const { return fInfoSize; }
  void SetInfoSize(int Value);
  int KeyInfoSize() const { return fKeyInfoSize; }
  void SetKeyInfoSize(int Value);
  bool MultiSelect() const { return fMultiSelect; }
  void SetMultiSelect(bool Value);
  TTreeMultiSelectStyle MultiSelectStyle() const { return fMultiSelectStyle; }
  void SetMultiSelectStyle(TTreeMultiSelectStyle Value);
  bool OwnsInfoObjects() const { return fOwnsInfoObjects; }
  void SetOwnsInfoObjects(bool Value) { fOwnsInfoObjects = Value; }
  int TotalItemCount() const { return fTotalItemCount; }
  TFontList& FontList() { return *fFontList; }
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  std::vector<TTreeListItemCompareEvent>& OnCompare() { return fCompareEvents; }

  void AddDestroyCheck(TTreeListItemDestroyCheck* Check);
  void RemoveDestroyCheck(TTreeListItemDestroyCheck* Check);

  // A call into the items or their control (paint, input, hint, selection, ...): the rows it
  // hands to application code stay held until it returns, so code holding a row across an event
  // handler can still ask it whether it was deleted.
  class TCallScope {
   public:
    explicit TCallScope(TTreeListItemsRootBase* Root) : fRoot(Root) {
      if (fRoot) fRoot->EnterCall();
    }
    ~TCallScope() {
      if (fRoot) fRoot->LeaveCall();
    }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

   private:
    TTreeListItemsRootBase* fRoot;
  };
  void EnterCall() { fCalls.Enter(); }
  // The running call handed Row to application code: it holds Row until it returns.
  void HoldForCall(TTreeListItemBase* Row) { fCalls.HoldForCall(Row); }
  void LeaveCall() { fCalls.Leave(); }
  // A call into the list stands.
  bool InCall() const { return fCalls.InCall(); }
  // Rows taken out of the tree that something still holds (alive, answering Deleted()).
  size_t ParkedCount() const { return fOut->size(); }

  // Counts every change of the display order or of row heights: inserts, deletes, moves,
  // sorting, expanding, hiding, line-mode changes.
  uint64_t LayoutStamp() const { return fLayoutStamp; }
  void LayoutChanged() { ++fLayoutStamp; }
  // A layout change that only appended rows at the root's end.
  void RowsAppendedAtEnd() {
    if (fAppendChain != fLayoutStamp) fAppendBase = fLayoutStamp;
    fAppendChain = ++fLayoutStamp;
  }
  // True when every layout change since Stamp appended rows at the root's end, nothing else.
  bool OnlyAppendedSince(uint64_t Stamp) const { return fAppendChain == fLayoutStamp && fAppendBase <= Stamp; }

  // Rows of the lists whose height may have changed since a layout measured them (any change of
  // the row: texts, data, images, line mode; a measure handler may read any of them). Each row is
  // listed once; a freed row leaves the list.
  void MarkRemeasure(TTreeListItemBase* Item);
  bool RemeasurePending() const { return fRemeasureCount > 0; }
  // The listed rows (in marking order); the list starts empty again.
  // not handed: the control's own bookkeeping
  std::vector<TTreeListItemBase*> TakeRemeasure();

  TNotifyEvent OnBeginUpdate;
  TTreeListNotifyChangedEvent OnChange;
  TNotifyEvent OnEndUpdate;
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  TTreeListItemEvent OnItemCreate;
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  TTreeListItemEvent OnItemFree;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemEvent> OnItemUpdate;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemCheckEvent> OnIsFocusAllowed;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemCheckEvent> OnIsSelectAllowed;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemCheckEvent> OnSetExpanded;
  THanded<TTreeListItemEvent> OnSetSelected;
  TNotifyEvent OnSortBegin;
  TNotifyEvent OnSortEnd;
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  TTreeListItemsEvent OnSortLevelBegin;
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  TTreeListItemsEvent OnSortLevelEnd;

 private:
  void SortLevel(bool SortUp, TTreeListItemsBase* Items);
  void UnlistRemeasure(TTreeListItemBase* Item);
  std::vector<TTreeListItemCompareEvent> fCompareEvents;
  std::unordered_set<TTreeListItemDestroyCheck*> fDestroyChecks;
  std::unique_ptr<TFontList> fFontList;
  int fInfoSize = 0;
  int fKeyInfoSize = 0;
  std::unordered_map<std::string, TTreeListItemBase*> fListIDToItem;
  std::unordered_map<const TTreeListItemBase*, std::string> fListItemToID;
  TTreeListviewBase* fListView;
  bool fMultiSelect = false;
  TTreeMultiSelectStyle fMultiSelectStyle = 0;
  std::unique_ptr<TTreeListItemOwnerDrawDummy> fOwnerDataItem;
  bool fOwnsInfoObjects = true;
  TTreeListItemBase* fSelected = nullptr;
  std::unordered_set<TTreeListItemBase*> fSelectedItems;
  int fTotalItemCount = 0;
  int fUpdateCount = 0;
  TTreeListParts fUpdateParts = 0;
  uint64_t fLayoutStamp = 1;
  uint64_t fAppendBase = 0;   // stamp the running chain of appends started from
  uint64_t fAppendChain = 0;  // stamp after the last append (the chain holds while it is current)
  std::vector<TTreeListItemBase*> fRemeasure;  // freed rows leave a null behind
  size_t fRemeasureCount = 0;                  // rows listed (not null)
  bool fDestroying = false;
  TRowCalls<TTreeListItemBase> fCalls;
  TRowsOut fOut = MakeRowsOut();
  friend class TTreeListItem;
  friend class TTreeListItemsBase;
};

class TTreeListItemsRoot : public TTreeListItemsRootBase {
 public:
  using TTreeListItemsRootBase::TTreeListItemsRootBase;
};

}  // namespace quor
