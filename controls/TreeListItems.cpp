/*
 * Keeps the rows of a tree list as nested collections, under a root that holds the selection, the
 * IDs, the update counter and the rows waiting to be measured again. A change is passed up as
 * flags through Changed, from column text to row to collection to owner row, until the root
 * gathers them and hands them to OnChange once no update is open. A row leaves a list in a fixed
 * order: it is reported while still linked, taken out of the list, then marked deleted and let go.
 * Code that still holds such a row must ask Deleted() before using it. The selection and sort
 * walks call application handlers that may reload the rows, so they work on held snapshots.
 */
#include "controls/TreeListItems.h"

#include <algorithm>
#include <cstring>

#include "controls/TreeListView.h"

namespace quor {

namespace {
// Runs F inside one update of Root (if any); an update left open by a throwing handler is closed.
template <class Fn>
void InUpdate(TTreeListItemsRootBase* Root, Fn&& F) {
  // A collection that hangs under no root has no update counter, so the work simply runs.
  if (Root)
    Root->WithUpdate(F);
  else
    F();
}
}  // namespace

// ---- sub-items

TTreeListSubItem::~TTreeListSubItem() = default;

// A sub-item knows only its collection. The flags pass through the owning row, which marks itself
// for measuring on the way to the root.
void TTreeListSubItem::Changed(TTreeListParts Parts) {
  if (fParent) fParent->Changed(Parts);
}

void TTreeListSubItem::SetText(const std::string& Value) {
  if (fText == Value) return;
  fText = Value;
  // Flagged for sorting too, since a compare handler may order the rows by this text. An image
  // index only asks for a repaint.
  Changed(tlp::Repaint | tlp::Sort);
}

void TTreeListSubItem::SetChecked(bool Value) {
  if (fChecked == Value) return;
  fChecked = Value;
  Changed(tlp::Repaint | tlp::Sort);
}

void TTreeListSubItem::SetImageIndex(int Value) {
  if (fImageIndex == Value) return;
  fImageIndex = Value;
  Changed(tlp::Repaint);
}

void TTreeListSubItem::SetInfoObject(TObject* Value) {
  if (fInfoObject == Value) return;
  fInfoObject = Value;
  Changed(tlp::Data | tlp::Sort);
}

TTreeListSubItems::~TTreeListSubItems() = default;

void TTreeListSubItems::Changed(TTreeListParts Parts) {
  if (fParent) fParent->Changed(Parts);
}

// A negative count is taken as 0. Growing appends empty sub-items and shrinking drops them from
// the back, so the sub-items that stay keep their index.
void TTreeListSubItems::SetCount(int Value) {
  Value = std::max(0, Value);
  if (Value == Count()) return;
  TTreeListItemsRootBase* root = fParent ? fParent->Root() : nullptr;
  if (root) root->BeginUpdate();
  while (Count() > Value) fItems.pop_back();
  while (Count() < Value) fItems.push_back(std::make_unique<TTreeListSubItem>(this));
  Changed(tlp::Repaint);
  if (root) root->EndUpdate();
}

// Asking for an index past the end creates the sub-items up to it: GetItem(3) on an empty
// collection makes four. Code that only reads should test Count() and use Peek, as GetColText
// does.
TTreeListSubItem* TTreeListSubItems::GetItem(int Index) {
  if (Index < 0) throw ETreeListError("List index out of bounds (" + std::to_string(Index) + ")");
  if (Index >= Count()) SetCount(Index + 1);
  return fItems[static_cast<size_t>(Index)].get();
}

TTreeListSubItem* TTreeListSubItems::Add() {
  SetCount(Count() + 1);
  return fItems.back().get();
}

TTreeListSubItem* TTreeListSubItems::Add(const std::string& Text) {
  TTreeListSubItem* s = Add();
  s->SetText(Text);
  return s;
}

// ---- items

TTreeListItemBase::TTreeListItemBase(TTreeListItemsBase* Parent) : fParent(Parent) {
  // The font list belongs to the root and is reached through the parent passed in, so a row built
  // without a parent gets none here.
  if (TTreeListItemsRootBase* root = Parent ? Parent->RootItems() : nullptr) fFont.Init(&root->FontList());
}

TTreeListItemBase::~TTreeListItemBase() { fFont.Done(); }

TTreeListItemsRootBase* TTreeListItemBase::Root() const { return fParent ? fParent->RootItems() : nullptr; }

TTreeListviewBase* TTreeListItemBase::ListView() const {
  TTreeListItemsRootBase* r = Root();
  return r ? r->ListView() : nullptr;
}

// Add also takes a row that is already listed and moves it to the end of the new collection. Null
// leaves the row where it is.
void TTreeListItemBase::SetParent(TTreeListItemsBase* Value) {
  if (Value) Value->Add(this);
}

// Says nothing while changes are ignored or the row has no parent. The index test below leaves out
// a row still under construction, which has its parent set before it is in the list.
void TTreeListItemBase::Changed(TTreeListParts Parts) {
  if (fIgnoreChangesCount != 0 || !fParent) return;
  // A row of a list may measure differently now (a measure handler may read any of its values).
  if (fParent->IndexOf(this) >= 0)
    if (TTreeListItemsRootBase* r = fParent->RootItems(); r && r->ListView()) {
      // Marked before the flags go up, so that whoever receives RowHeights already finds this row
      // through TakeRemeasure.
      r->MarkRemeasure(this);
      Parts |= tlp::RowHeights;
    }
  fParent->Changed(Parts);
}

// Column 0 is the caption and column n is sub-item n - 1. With two sub-items, columns 0 to 2 have
// a text and column 3 gives an empty string. Reading never creates sub-items.
std::string TTreeListItemBase::GetColText(int Col) const {
  if (Col == 0) return Caption();
  if (Col < 0 || !fSubItems || fSubItems->Count() < Col) return std::string();
  return fSubItems->Peek(Col - 1)->Text();
}

void TTreeListItemBase::SetColText(int Col, const std::string& Value) {
  if (Col == 0) {
    SetCaption(Value);
    return;
  }
  // A row without sub-items already reads as empty there, so storing an empty text must not create
  // any. A real text does: setting column 3 on a bare row creates three sub-items.
  if (Col < 0 || (Value.empty() && !HasSubItems())) return;
  SubItems()->GetItem(Col - 1)->SetText(Value);
}

TTreeListSubItems* TTreeListItemBase::SubItems() {
  if (!fSubItems) fSubItems = std::make_unique<TTreeListSubItems>(this);
  return fSubItems.get();
}

void TTreeListItemBase::FreeSubItems() {
  if (!fSubItems) return;
  // The root is found through the parent link, so this has to run before FreeItem clears that
  // link. ItemDeleting calls it early enough.
  if (TTreeListItemsRootBase* root = Root(); root && root->OwnsInfoObjects())
    for (int i = 0; i < fSubItems->Count(); ++i) delete fSubItems->Peek(i)->TakeInfoObject();
  fSubItems.reset();
}

bool TTreeListItemBase::Focused() const {
  TTreeListviewBase* lv = ListView();
  return lv && lv->FocusedItem() == this;
}

// Taking the focus away always goes through, but giving it asks IsFocusable first. A refusal is
// silent, so callers that need to know must read Focused() afterwards.
void TTreeListItemBase::SetFocused(bool Value) {
  TTreeListviewBase* lv = ListView();
  if (!lv || Focused() == Value) return;
  if (!Value)
    lv->SetFocusedItem(nullptr);
  else if (IsFocusable())
    lv->SetFocusedItem(this);
}

std::string TTreeListItemBase::ID() const {
  TTreeListItemsRootBase* r = Root();
  return r ? r->GetItemID(this) : std::string();
}

void TTreeListItemBase::SetID(const std::string& Value) {
  if (TTreeListItemsRootBase* r = Root()) r->SetItemID(this, Value);
}

// Selection is not stored in the row but in the root's set, so a row outside a tree counts as not
// selected.
bool TTreeListItemBase::Selected() const { return fParent && fParent->IsItemSelected(this); }

void TTreeListItemBase::SetSelected(bool Value) {
  if (fParent) fParent->SetItemSelected(this, Value);
}

bool TTreeListItemBase::Visible() const { return !fHidden; }

// The collection changes the flag, because its count of hidden rows must change in the same step.
// Without a parent the call does nothing.
void TTreeListItemBase::SetVisible(bool Value) {
  if (fParent) fParent->SetItemVisible(this, Value);
}

TPoint TTreeListItemBase::Position() const {
  TTreeListviewBase* lv = ListView();
  return lv ? lv->ItemPositionGet(const_cast<TTreeListItemBase*>(this)) : TPoint{-1, -1};
}

void TTreeListItemBase::SetPosition(TPoint Value) {
  if (TTreeListviewBase* lv = ListView()) lv->ItemPositionSet(this, Value);
}

namespace {
uint8_t* Block(std::vector<uint8_t>& B, int Size) {
  // A block that does not match the current size is reallocated, zeroed.
  if (static_cast<int>(B.size()) != Size) B.assign(static_cast<size_t>(std::max(0, Size)), 0);
  // For size 0 the vector is empty and this pointer may be null, which is why the copying callers
  // test for an empty block first.
  return B.data();
}
}  // namespace

// The size is asked from the root on each call, so the block comes into being at its first use.
// Without a root the size is 0 and the block is emptied.
uint8_t* TTreeListItemBase::Info() {
  TTreeListItemsRootBase* r = Root();
  return Block(fInfo, r ? r->InfoSize() : 0);
}

uint8_t* TTreeListItemBase::KeyInfo() {
  TTreeListItemsRootBase* r = Root();
  return Block(fKeyInfo, r ? r->KeyInfoSize() : 0);
}

// Value must have room for the root's InfoSize() bytes. With a size of 0 nothing is written and
// the caller's buffer keeps its content.
void TTreeListItemBase::GetInfo(void* Value) {
  uint8_t* b = Info();
  if (!fInfo.empty()) std::memcpy(Value, b, fInfo.size());
}

void TTreeListItemBase::SetInfo(const void* Value) {
  uint8_t* b = Info();
  if (!fInfo.empty()) std::memcpy(b, Value, fInfo.size());
  // The bytes are not compared with the old ones, so each call reports a change, even when the
  // content is the same.
  Changed(tlp::Data | tlp::Sort);
}

void TTreeListItemBase::GetKeyInfo(void* Value) {
  uint8_t* b = KeyInfo();
  if (!fKeyInfo.empty()) std::memcpy(Value, b, fKeyInfo.size());
}

void TTreeListItemBase::SetKeyInfo(const void* Value) {
  uint8_t* b = KeyInfo();
  if (!fKeyInfo.empty()) std::memcpy(b, Value, fKeyInfo.size());
  Changed(tlp::Data | tlp::Sort);
}

// One update spans the row and its subtree, so the changes are reported together. If a handler
// refuses to collapse this row, a recursive call still goes on to its children.
void TTreeListItemBase::Collapse(bool Recursive) {
  TTreeListItemsRootBase* r = Root();
  if (r) r->BeginUpdate();
  SetExpanded(false);
  // HasChildren is asked first because Children() would create an empty collection on a leaf.
  if (Recursive && HasChildren()) Children()->CollapseAll(true);
  if (r) r->EndUpdate();
}

void TTreeListItemBase::Expand(bool Recursive) {
  TTreeListItemsRootBase* r = Root();
  if (r) r->BeginUpdate();
  SetExpanded(true);
  if (Recursive && HasChildren()) Children()->ExpandAll(true);
  if (r) r->EndUpdate();
}

void TTreeListItemBase::DeleteChildren() {
  if (TTreeListItemsBase* c = ChildrenIfAny()) c->Clear();
}

TRect TTreeListItemBase::DisplayRect(TDisplayCode Code) const {
  TTreeListviewBase* lv = ListView();
  return lv ? lv->ItemDisplayRect(const_cast<TTreeListItemBase*>(this), Code) : TRect{};
}

bool TTreeListItemBase::HasChildren() const {
  TTreeListItemsBase* c = ChildrenIfAny();
  return c && c->Count() > 0;
}

bool TTreeListItemBase::IsFocusable() { return fParent && fParent->IsItemFocusable(this); }
bool TTreeListItemBase::IsSelectable() { return fParent && fParent->IsItemSelectable(this); }

void TTreeListItemBase::Delete() {
  // The placeholder's index is the owner-data row it last stood for, maybe a real row by now.
  if (dynamic_cast<TTreeListItemOwnerDrawDummy*>(this))
    throw ETreeListError("Unable to delete item because it stands for owner-data rows!");
  if (fParent) fParent->Delete(Index());
}

int TTreeListItemBase::ChildCount() const {
  TTreeListItemsBase* c = ChildrenIfAny();
  return c ? c->Count() : 0;
}

TTreeListItemBase* TTreeListItemBase::GetFirstChild() const {
  TTreeListItemsBase* c = ChildrenIfAny();
  return c && c->Count() > 0 ? c->GetItem(0) : nullptr;
}

bool TTreeListItemBase::HasVisibleChildren() const {
  TTreeListItemsBase* c = ChildrenIfAny();
  return c && c->VisibleCount() > 0;
}

// Looks at the direct children only; a checked grandchild does not count.
bool TTreeListItemBase::HasCheckedChildren() const {
  if (TTreeListItemsBase* c = ChildrenIfAny())
    for (TTreeListItemBase* i : *c)
      if (i->Checked()) return true;
  return false;
}

// A filter that is off lets everything pass. The first two filters ask application handlers and so
// run only on request. OnlyVisible reads this row's own flag, not those of its owners; MayEnter
// keeps the walks from going down into a hidden row.
bool TTreeListItemBase::Qualifies(bool OnlySelectable, bool OnlyFocusable, bool OnlyVisible) {
  return (!OnlySelectable || IsSelectable()) && (!OnlyFocusable || IsFocusable()) && (!OnlyVisible || !fHidden);
}

bool TTreeListItemBase::MayEnter(bool OnlyExpanded, bool OnlyVisible) {
  return HasChildren() && (!OnlyExpanded || Expanded()) && (!OnlyVisible || !fHidden);
}

// Finds the next row in display order: the first child if the row may be entered, else the next
// sibling, else the next sibling of the nearest owner that has one. With A(A1, A2) followed by B,
// A2 leads to B. A row that fails the filters is not returned but still walked through, so a
// selectable child below an unselectable row is found.
TTreeListItemBase* TTreeListItemBase::GetNextItem(bool OnlyExpanded, bool OnlySelectable, bool OnlyFocusable,
                                                  bool OnlyVisible) {
  TTreeListItemBase* cur = this;
  bool enter = true;
  for (;;) {
    TTreeListItemBase* next = nullptr;
    if (enter && cur->MayEnter(OnlyExpanded, OnlyVisible)) {
      next = cur->ChildrenIfAny()->GetItem(0);
    } else {
      // Following sibling, or up to the owner's following sibling.
      TTreeListItemBase* up = cur;
      while (up) {
        TTreeListItemsBase* list = up->fParent;
        int i = up->Index();
        if (list && i + 1 < list->Count()) {
          next = list->fItems[static_cast<size_t>(i + 1)];
          break;
        }
        up = list ? list->fParent : nullptr;
      }
      if (!next) return nullptr;
    }
    if (next->Qualifies(OnlySelectable, OnlyFocusable, OnlyVisible)) return next;
    cur = next;
    enter = true;
  }
}

TTreeListItemBase* TTreeListItemBase::LastDescendant(bool OnlyExpanded, bool OnlySelectable, bool OnlyFocusable,
                                                     bool OnlyVisible) {
  // The deepest last qualifying item of this subtree (this one included), nullptr when none.
  if (MayEnter(OnlyExpanded, OnlyVisible)) {
    TTreeListItemsBase* c = ChildrenIfAny();
    // The children are tried from the last one back, each with its whole subtree. This row comes
    // only after them, because it stands before them in display order.
    for (int i = c->Count() - 1; i >= 0; --i)
      if (TTreeListItemBase* r = c->GetItem(i)->LastDescendant(OnlyExpanded, OnlySelectable, OnlyFocusable, OnlyVisible))
        return r;
  }
  return Qualifies(OnlySelectable, OnlyFocusable, OnlyVisible) ? this : nullptr;
}

// The reverse of GetNextItem: the last descendant of the nearest earlier sibling, else the owner.
// With A(A1, A2) followed by B, B leads to A2, or to A when only expanded rows count and A is
// collapsed; A1 leads to A.
TTreeListItemBase* TTreeListItemBase::GetPreviousItem(bool OnlyExpanded, bool OnlySelectable, bool OnlyFocusable,
                                                      bool OnlyVisible) {
  TTreeListItemBase* cur = this;
  while (cur) {
    TTreeListItemsBase* list = cur->fParent;
    if (!list) return nullptr;
    for (int i = cur->Index() - 1; i >= 0; --i)
      if (TTreeListItemBase* r =
              list->GetItem(i)->LastDescendant(OnlyExpanded, OnlySelectable, OnlyFocusable, OnlyVisible))
        return r;
    TTreeListItemBase* owner = list->fParent;
    if (owner && owner->Qualifies(OnlySelectable, OnlyFocusable, OnlyVisible)) return owner;
    cur = owner;
  }
  return nullptr;
}

TTreeListItemBase* TTreeListItemBase::GetNextSibling(bool OnlyVisible) const {
  if (!fParent) return nullptr;
  for (int i = Index() + 1; i < fParent->Count(); ++i) {
    TTreeListItemBase* s = fParent->fItems[static_cast<size_t>(i)];
    if (!OnlyVisible || !s->fHidden) return s;
  }
  return nullptr;
}

TTreeListItemBase* TTreeListItemBase::GetPreviousSibling(bool OnlyVisible) const {
  if (!fParent) return nullptr;
  for (int i = Index() - 1; i >= 0; --i) {
    TTreeListItemBase* s = fParent->fItems[static_cast<size_t>(i)];
    if (!OnlyVisible || !s->fHidden) return s;
  }
  return nullptr;
}

void TTreeListItemBase::MakeVisible(bool) {
  if (TTreeListviewBase* lv = ListView()) lv->ScrollToItem(this);
}

void TTreeListItemBase::Update() {
  if (fParent) fParent->ItemUpdated(this);
}

// ---- TTreeListItem

TTreeListItem::~TTreeListItem() {
  // Children first, so that every descendant is reported while its owners still exist.
  ClearChildren();
}

void TTreeListItem::ClearChildren() {
  if (!fChildren) return;
  // Emptied while fChildren is still set: reset() nulls the pointer before it deletes, and
  // handlers told about each child could then no longer reach the list from this row.
  fChildren->Clear();
  fChildren.reset();
}

// The collection is created on first use. Code that only looks calls ChildrenIfAny, so that leaves
// stay without one.
TTreeListItemsBase* TTreeListItem::Children() {
  if (!fChildren) fChildren = std::make_unique<TTreeListItems>(this);
  return fChildren.get();
}

TTreeListItemsBase* TTreeListItem::ChildrenIfAny() const { return fChildren.get(); }

void TTreeListItem::SetCaption(const std::string& Value) {
  if (fCaption == Value) return;
  fCaption = Value;
  // A caption that may wrap can need another height with another text, so the cached layout is
  // dropped. A single-line caption keeps it.
  if (!fSingleLine)
    if (TTreeListItemsRootBase* r = Root()) r->LayoutChanged();
  Changed(tlp::Repaint | tlp::Sort);
}

void TTreeListItem::SetChecked(bool Value) {
  if (fChecked == Value) return;
  fChecked = Value;
  Changed(tlp::Repaint);
}

void TTreeListItem::SetData(void* Value) {
  if (fData == Value) return;
  fData = Value;
  Changed(tlp::Data | tlp::Sort);
}

void TTreeListItem::SetDisplayCaption(const std::string& Value) {
  if (fDisplayCaption == Value) return;
  fDisplayCaption = Value;
  Changed(tlp::Repaint);
}

void TTreeListItem::SetExpanded(bool Value) {
  if (fExpanded == Value) return;
  TTreeListItemsRootBase* r = Root();
  // The handlers are asked before the flag changes, so a refusal leaves the row as it was and
  // reports nothing.
  if (r && !r->CanChangeExpanded(this)) return;
  fExpanded = Value;
  // Without children no row appears or disappears, so the flag is stored without a report.
  if (HasChildren()) {
    if (r) r->LayoutChanged();
    Changed(tlp::ItemsSize);
  }
}

void TTreeListItem::SetFullRow(bool Value) {
  if (fFullRow == Value) return;
  fFullRow = Value;
  // The icon layout makes a full row an area row: its cached layout must go.
  if (TTreeListItemsRootBase* r = Root()) r->LayoutChanged();
  // Its height and the content height change with it.
  Changed(tlp::Repaint | tlp::ItemsSize);
}

void TTreeListItem::SetImageIndex(int Value) {
  if (fImageIndex == Value) return;
  fImageIndex = Value;
  Changed(tlp::Repaint);
}

void TTreeListItem::SetInfoObject(TObject* Value) {
  if (fInfoObject == Value) return;
  fInfoObject = Value;
  Changed(tlp::Data | tlp::Sort);
}

void TTreeListItem::SetSingleLine(bool Value) {
  if (fSingleLine == Value) return;
  fSingleLine = Value;
  if (TTreeListItemsRootBase* r = Root()) r->LayoutChanged();
  Changed(tlp::ControlSize);
}

void TTreeListItem::SetTag(intptr_t Value) {
  if (fTag == Value) return;
  fTag = Value;
  Changed(tlp::Data);
}

void TTreeListItem::SetTag2(intptr_t Value) {
  if (fTag2 == Value) return;
  fTag2 = Value;
  Changed(tlp::Data);
}

// ---- collections

TTreeListItemsBase::~TTreeListItemsBase() {
  // Rows still listed here are deleted without being reported. ClearChildren and the root's
  // destructor therefore empty their lists first, through the paths that call ItemDeleting.
  for (auto it = fItems.rbegin(); it != fItems.rend(); ++it) delete *it;
}

// Climbs two links a level, from collection to owner row to that row's collection. A subtree that
// is not attached to a root ends at a plain collection, and the cast then gives null, so callers
// have to test the result.
TTreeListItemsRootBase* TTreeListItemsBase::RootItems() const {
  const TTreeListItemsBase* c = this;
  while (c->fParent && c->fParent->fParent) c = c->fParent->fParent;
  return dynamic_cast<TTreeListItemsRootBase*>(const_cast<TTreeListItemsBase*>(c));
}

// Walks on a stack of its own, so the depth of the tree does not use up the call stack. Stop ends
// the walk, Continue goes into the children, and any other answer passes over them. The row is
// read again after Fn returns, so Fn must not free it.
void TTreeListItemsBase::WalkPreOrder(const std::function<TWalk(TTreeListItemBase*)>& Fn) const {
  std::vector<std::pair<const TTreeListItemsBase*, size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [list, pos] = stack.back();
    if (pos >= list->fItems.size()) {
      stack.pop_back();
      continue;
    }
    // The position is advanced before the children are pushed, because the push may move the stack
    // entries and leave list and pos dangling.
    TTreeListItemBase* item = list->fItems[pos++];
    TWalk w = Fn(item);
    if (w == TWalk::Stop) return;
    if (TTreeListItemsBase* c = item->ChildrenIfAny(); w == TWalk::Continue && c && c->Count() > 0)
      stack.push_back({c, 0});
  }
}

void TTreeListItemsBase::Changed(TTreeListParts Parts) {
  if (fParent) fParent->Changed(Parts);
}

void TTreeListItemsBase::ItemCreated(TTreeListItemBase* Item) {
  if (TTreeListItemsRootBase* r = RootItems()) r->ItemCreated(Item);
}

void TTreeListItemsBase::ItemUpdated(TTreeListItemBase* Item) {
  if (TTreeListItemsRootBase* r = RootItems()) r->ItemUpdated(Item);
}

void TTreeListItemsBase::ItemDeleting(TTreeListItemBase* Item) {
  // The count is corrected while the row still belongs to this list. Clearing the flag as well
  // keeps the root's own check from counting the row twice.
  if (Item->fParent == this && Item->fHidden) {
    Item->fHidden = false;
    --fHiddenCount;
  }
  if (TTreeListItemsRootBase* r = RootItems()) r->ItemDeleting(Item);
}

// The create event runs before the row is in the list: a handler sees its parent but cannot yet
// find the row there.
TTreeListItemBase* TTreeListItemsBase::CreateItem(const TTreeListItemFactory& Factory) {
  TTreeListItemBase* item = Factory ? Factory(this) : new TTreeListItem(this);
  ItemCreated(item);
  return item;
}

// Each row stores its own position, so whatever shifts rows must renumber them. A To below 0 or
// past the end means the last row.
void TTreeListItemsBase::Reindex(int From, int To) {
  if (To < 0 || To >= Count()) To = Count() - 1;
  for (int i = std::max(0, From); i <= To; ++i) fItems[static_cast<size_t>(i)]->fIndex = i;
}

void TTreeListItemsBase::FreeItem(TTreeListItemBase* Item) {
  // Looked up first, because clearing fParent below cuts the way to the root, whose fOut is still
  // needed at the end.
  TTreeListItemsRootBase* root = RootItems();
  Item->fDeleted = true;
  // Its own steps while it was taken out (freeing its column texts) may have listed it.
  if (root) root->UnlistRemeasure(Item);
  // Held by a walk, a call or application code: out of every list now, freed by its last holder.
  if (Item->Holds.Held()) Item->fParent = nullptr;
  LetRowGo(Item, root ? root->fOut : TRowsOut());
}

void HoldForRunningCall(TTreeListItemBase* Row) {
  if (!Row || Row->Deleted()) return;
  if (TTreeListItemsRootBase* root = Row->Root()) root->HoldForCall(Row);
}

void TTreeListItemsBase::CheckTakesItems() const {
  // Rows under the owner-data placeholder would be in no list the control shows.
  for (const TTreeListItemBase* o = fParent; o; o = o->fParent ? o->fParent->fParent : nullptr)
    if (dynamic_cast<const TTreeListItemOwnerDrawDummy*>(o))
      throw ETreeListError("Unable to add item because the parent stands for owner-data rows!");
}

// Gives real rows only and throws past the end even for owner data, where the root's GetItem
// answers with its placeholder. Delete, Move and Exchange need this, since the placeholder is in
// no list.
TTreeListItemBase* TTreeListItemsBase::ItemAt(int Index) const {
  if (Index < 0 || Index >= Count())
    throw ETreeListError("List index out of bounds (" + std::to_string(Index) + ")");
  return fItems[static_cast<size_t>(Index)];
}

TTreeListItemBase* TTreeListItemsBase::GetItem(int Index) const { return ItemAt(Index); }

// Shrinks from the back or appends plain rows; a negative count is taken as 0. When growth exceeds
// the capacity, the larger of the new count and twice the capacity is reserved: a full list of 8
// that grows to 9 reserves 16.
void TTreeListItemsBase::SetCount(int Value) {
  Value = std::max(0, Value);
  if (Value > Count()) CheckTakesItems();
  TTreeListItemsRootBase* root = RootItems();
  InUpdate(root, [&] {
    if (Value == Count()) return;
    // Rows added at the end of the top level leave the existing ones in place. They are reported
    // as appended, without the LayoutChanged that a change in a child collection or a shrinking
    // list needs.
    const bool appended = Value > Count() && static_cast<TTreeListItemsBase*>(root) == this;
    while (Count() > Value) {
      TTreeListItemBase* item = fItems.back();
      // Reported while it still has its place and index, then taken out before it is freed, so the
      // list never points to a freed row.
      ItemDeleting(item);
      fItems.pop_back();
      item->fIndex = -1;
      FreeItem(item);
    }
    // Growth is left to the vector (geometric): one Add at a time must not copy the whole list.
    if (static_cast<size_t>(Value) > fItems.capacity())
      fItems.reserve(std::max(static_cast<size_t>(Value), fItems.capacity() * 2));
    while (Count() < Value) {
      TTreeListItemBase* item = CreateItem(nullptr);
      item->fIndex = Count();
      fItems.push_back(item);
    }
    if (appended) {
      root->RowsAppendedAtEnd();
      Changed(tlp::RowsAppended | tlp::Sort);
      return;
    }
    if (root) root->LayoutChanged();
    Changed(tlp::ItemsSize | tlp::Sort);
  });
}

TTreeListItemBase* TTreeListItemsBase::Add(const std::string& Caption) {
  TTreeListItemBase* item = nullptr;
  // Growing the list and setting the caption each report a change; the update joins the two.
  InUpdate(RootItems(), [&] {
    SetCount(Count() + 1);
    item = fItems.back();
    item->SetCaption(Caption);
  });
  return item;
}

TTreeListItemBase* TTreeListItemsBase::Add(const TTreeListItemFactory& Factory) {
  if (!Factory) return Add(std::string());
  return Insert(Count(), Factory);
}

TTreeListItemBase* TTreeListItemsBase::Insert(int Index, const TTreeListItemFactory& Factory) {
  // Count() itself is allowed and appends. An index outside the range throws here, while the
  // overload that takes a finished row treats it as the end.
  if (Index < 0 || Index > Count()) throw ETreeListError("List index out of bounds (" + std::to_string(Index) + ")");
  CheckTakesItems();
  TTreeListItemBase* item = CreateItem(Factory);
  fItems.insert(fItems.begin() + Index, item);
  Reindex(Index);
  if (TTreeListItemsRootBase* r = RootItems()) r->LayoutChanged();
  Changed(tlp::ItemsSize | tlp::Sort);
  return item;
}

TTreeListItemBase* TTreeListItemsBase::Add(TTreeListItemBase* Item) { return Insert(-1, Item); }

// Takes a row out for a move to another collection, without reporting a deletion, so its ID,
// selection and info stay. The hidden flag does not travel: it is cleared together with this
// list's count.
void TTreeListItemsBase::DetachItem(TTreeListItemBase* Item) {
  int i = Item->fIndex;
  if (Item->fHidden) {
    Item->fHidden = false;
    --fHiddenCount;
  }
  fItems.erase(fItems.begin() + i);
  Item->fIndex = -1;
  Reindex(i);
}

TTreeListItemBase* TTreeListItemsBase::Insert(int Index, TTreeListItemBase* Item) {
  if (!Item) return nullptr;
  // The root owns its owner-data placeholder; as a row of a list it would be freed twice.
  if (dynamic_cast<TTreeListItemOwnerDrawDummy*>(Item))
    throw ETreeListError("Unable to move item because it stands for owner-data rows!");
  CheckTakesItems();
  TTreeListItemsBase* old = Item->fParent;
  bool indexed = old && old->IndexOf(Item) >= 0;
  if (indexed && old == this) {
    // The row already counts in this list, so the last valid target is Count() - 1: in a list of
    // five, both -1 and 5 become 4.
    Move(Item->fIndex, Index < 0 ? Count() - 1 : std::min(Index, Count() - 1));
    return Item;
  }
  TTreeListItemsRootBase* root = RootItems();
  if (indexed) {
    // Selection, IDs and the total count are kept by each root, so a listed row cannot change to
    // another tree.
    if (old->RootItems() != root) throw ETreeListError("Unable to move item because RootItems differ!");
    // Climbs from the destination to the top. Meeting the row itself means it would become its own
    // descendant, a ring that no root could reach.
    for (TTreeListItemBase* o = fParent; o; o = o->fParent ? o->fParent->fParent : nullptr)
      if (o == Item) throw ETreeListError("Unable to move item because destination is a child of it!");
  }
  if (root) root->BeginUpdate();
  if (indexed) {
    old->DetachItem(Item);
    old->Changed(tlp::ItemsSize);
  } else if (old && old != this) {
    // Constructed with some collection as parent but never added: adopted here.
  }
  int at = Index < 0 || Index > Count() ? Count() : Index;
  fItems.insert(fItems.begin() + at, Item);
  Item->fParent = this;
  Reindex(at);
  // A moved row was counted and reported when it was first listed, so only a newcomer is reported
  // here.
  if (!indexed) ItemCreated(Item);
  if (root) root->LayoutChanged();
  Changed(tlp::ItemsSize | tlp::Sort);
  if (root) root->EndUpdate();
  return Item;
}

// A bad index throws before the update opens. Deleting index 1 of four rows renumbers the former
// rows 2 and 3 to 1 and 2.
void TTreeListItemsBase::Delete(int Index) {
  TTreeListItemBase* item = ItemAt(Index);
  TTreeListItemsRootBase* root = RootItems();
  InUpdate(root, [&] {
    ItemDeleting(item);
    fItems.erase(fItems.begin() + Index);
    item->fIndex = -1;
    FreeItem(item);
    Reindex(Index);
    if (root) root->LayoutChanged();
    Changed(tlp::ItemsSize);
  });
}

void TTreeListItemsBase::Remove(TTreeListItemBase* Item) {
  int i = IndexOf(Item);
  if (i >= 0) Delete(i);
}

void TTreeListItemsBase::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TTreeListItemBase* item = ItemAt(CurIndex);
  // Called only for its range check: a bad target has to throw before the row is erased, or the
  // list would lose it.
  ItemAt(NewIndex);
  fItems.erase(fItems.begin() + CurIndex);
  fItems.insert(fItems.begin() + NewIndex, item);
  // Only the rows between the two positions shift. Moving from 1 to 4 renumbers 1 to 4 and leaves
  // the rest alone. NewIndex is the position the row has afterwards.
  Reindex(std::min(CurIndex, NewIndex), std::max(CurIndex, NewIndex));
  if (TTreeListItemsRootBase* r = RootItems()) r->LayoutChanged();
  Changed(tlp::Repaint);
}

// Both indexes are checked before either slot is written. No other row shifts, so the two indexes
// are set directly.
void TTreeListItemsBase::Exchange(int Index1, int Index2) {
  TTreeListItemBase* a = ItemAt(Index1);
  TTreeListItemBase* b = ItemAt(Index2);
  fItems[static_cast<size_t>(Index1)] = b;
  fItems[static_cast<size_t>(Index2)] = a;
  a->fIndex = Index2;
  b->fIndex = Index1;
  if (TTreeListItemsRootBase* r = RootItems()) r->LayoutChanged();
}

void TTreeListItemsBase::CollapseAll(bool Recursive) {
  TTreeListItemsRootBase* root = RootItems();
  if (root) root->BeginUpdate();
  for (TTreeListItemBase* i : fItems) i->Collapse(Recursive);
  if (root) root->EndUpdate();
}

void TTreeListItemsBase::ExpandAll(bool Recursive) {
  TTreeListItemsRootBase* root = RootItems();
  if (root) root->BeginUpdate();
  for (TTreeListItemBase* i : fItems) i->Expand(Recursive);
  if (root) root->EndUpdate();
}

void TTreeListItemsBase::SelectAll(bool OnlyVisible) {
  TTreeListItemsRootBase* root = RootItems();
  // Selection handlers may reload the rows: the rows to select are taken first and held while
  // the walk runs, and a row taken out of the list meanwhile is skipped.
  TRowSnapshot<TTreeListItemBase> rows;
  WalkPreOrder([&](TTreeListItemBase* Item) {
    if (!OnlyVisible || Item->fParent != this || !Item->fHidden) rows.Add(Item);
    return TWalk::Continue;
  });
  auto select = [&] {
    for (TTreeListItemBase* i : rows)
      if (!i->Deleted()) i->SetSelected(true);
  };
  // Without a root there is no selection set to change and no call to hold rows for.
  if (!root) return select();
  TTreeListItemsRootBase::TCallScope call(root);
  root->WithUpdate(select);
}

void TTreeListItemsBase::DeSelectAll() {
  TTreeListItemsRootBase* root = RootItems();
  if (!root) return;
  TTreeListItemsRootBase::TCallScope call(root);
  root->WithUpdate([&] {
    if (root->MultiSelect()) {
      if (root->SelCount() > 0) {
        // Walk the selected set, not the tree: deselect those inside this collection. A
        // handler may reload the rows (and this collection with them): the walk holds them.
        const TRowSnapshot<TTreeListItemBase> sel(root->SelectedItems().begin(), root->SelectedItems().end());
        const bool whole = this == root;
        for (TTreeListItemBase* i : sel) {
          if (i->Deleted() || (!whole && fParent && fParent->Deleted())) continue;
          bool inside = whole;
          // Climbs from the selected row to see whether it lies at any depth under this
          // collection. The root skips the climb, as the whole set is its own.
          for (TTreeListItemsBase* c = i->fParent; !inside && c; c = c->fParent ? c->fParent->fParent : nullptr)
            inside = c == this;
          if (inside) i->SetSelected(false);
        }
      }
    } else if (TTreeListItemBase* s = root->Selected()) {
      s->SetSelected(false);
    }
  });
}

// An index below 0 counts the rows' own check marks, otherwise those of that sub-item, and a row
// with too few sub-items counts as unchecked. Items may be null; if given, it is appended to, each
// owner before its children.
int TTreeListItemsBase::GetChecked(bool Recursive, TTreeListItemBaseList* Items, int SubItemIndex) {
  int n = 0;
  for (TTreeListItemBase* i : fItems) {
    bool counted = SubItemIndex < 0 ? i->Checked()
                                    : i->SubItemsIfAny() && i->SubItemsIfAny()->Count() > SubItemIndex &&
                                          i->SubItemsIfAny()->Peek(SubItemIndex)->Checked();
    if (counted) {
      ++n;
      if (Items) Items->push_back(i);
    }
    if (Recursive)
      if (TTreeListItemsBase* c = i->ChildrenIfAny()) n += c->GetChecked(true, Items, SubItemIndex);
  }
  return n;
}

// Searches depth first and returns the first row for which Compare gives 0, with the row's block
// as the first argument. KeyInfo() creates missing blocks, so a row whose key was never set is
// compared as zeros.
TTreeListItemBase* TTreeListItemsBase::GetItemByKeyInfo(const void* Info, const TTreeDataCompareEvent& Compare) {
  for (TTreeListItemBase* i : fItems) {
    if (Compare(i->KeyInfo(), Info) == 0) return i;
    if (TTreeListItemsBase* c = i->ChildrenIfAny())
      if (TTreeListItemBase* r = c->GetItemByKeyInfo(Info, Compare)) return r;
  }
  return nullptr;
}

void TTreeListItemsBase::Sort(bool SortUp) {
  if (TTreeListItemsRootBase* r = RootItems()) r->SortItems(SortUp, this);
}

bool TTreeListItemsBase::IsItemFocusable(TTreeListItemBase* Item) {
  TTreeListItemsRootBase* r = RootItems();
  return r ? r->IsItemFocusable(Item) : true;
}

bool TTreeListItemsBase::IsItemSelectable(TTreeListItemBase* Item) {
  TTreeListItemsRootBase* r = RootItems();
  return r ? r->IsItemSelectable(Item) : true;
}

bool TTreeListItemsBase::IsItemSelected(const TTreeListItemBase* Item) const {
  TTreeListItemsRootBase* r = RootItems();
  return r && r->IsItemSelected(Item);
}

// Value goes both ways: afterwards it tells whether the row is selected now, which may differ from
// the request if a check or a handler decided otherwise. Without a root it stays as passed.
void TTreeListItemsBase::SetItemSelected(TTreeListItemBase* Item, bool& Value) {
  if (TTreeListItemsRootBase* r = RootItems()) r->SetItemSelected(Item, Value);
}

void TTreeListItemsBase::SetItemVisible(TTreeListItemBase* Item, bool Value) {
  if (Item->fHidden == !Value) return;
  Item->fHidden = !Value;
  fHiddenCount += Value ? -1 : 1;
  bool shown = true;
  // Below a collapsed owner the row takes no space, so no size change is reported. The layout is
  // marked as changed all the same.
  for (TTreeListItemBase* o = fParent; o && shown; o = o->fParent ? o->fParent->fParent : nullptr)
    shown = o->Expanded();
  TTreeListItemsRootBase* r = RootItems();
  if (r) r->LayoutChanged();
  if (shown) Changed(tlp::ItemsSize);
}

// ---- root

TTreeListItemsRootBase::TTreeListItemsRootBase(TTreeListviewBase* ListView)
    : TTreeListItemsBase(nullptr), fFontList(std::make_unique<TFontList>()), fListView(ListView) {
  fFontList->OnVisualChange = [this](TObject*) { Changed(tlp::Repaint | tlp::ItemsSize); };
}

TTreeListItemsRootBase::~TTreeListItemsRootBase() {
  // Set first, so that Changed no longer calls OnChange and ItemDeleting also clears the child
  // collections of rows that are still held. Each row is still reported through OnItemFree.
  fDestroying = true;
  BeginUpdate();
  SetCount(0);
  // Reset directly rather than through EndUpdate, which would call OnEndUpdate on a root that is
  // going away.
  fUpdateCount = 0;
  // Rows still held keep nothing of the tree.
  const std::vector<const void*> out(fOut->begin(), fOut->end());
  // Walks a copy, so the loop stays valid if letting a row go changes the set.
  for (const void* i : out) static_cast<TTreeListItemBase*>(const_cast<void*>(i))->Orphan();
  fOwnerDataItem.reset();
  for (TTreeListItemDestroyCheck* c : fDestroyChecks) c->MarkDestroyed();
  fDestroyChecks.clear();
}

// With owner data, selection notices are held back while the count changes. Begin and End must
// pair up, so the block is closed on a throw too, before the error goes on.
void TTreeListItemsRootBase::SetCount(int Value) {
  TTreeListviewBase* lv = fListView;
  if (lv && lv->CompatibilityToListView() && !lv->IsDestroyingControl()) lv->HandleNeeded();
  bool ownerData = lv && lv->OwnerData();
  if (ownerData) lv->IgnoreSelectionNotifyBegin();
  try {
    TTreeListItemsBase::SetCount(Value);
  } catch (...) {
    if (ownerData) lv->IgnoreSelectionNotifyEnd();
    throw;
  }
  if (ownerData) lv->IgnoreSelectionNotifyEnd();
}

// With owner data, an index past the real rows gives one shared placeholder that is set to the
// index asked for. A pointer got for row 7 stands for row 9 after GetItem(9), so it must not be
// kept across calls. A negative index still throws.
TTreeListItemBase* TTreeListItemsRootBase::GetItem(int Index) const {
  if (fListView && fListView->OwnerData() && Index >= Count()) {
    auto* self = const_cast<TTreeListItemsRootBase*>(this);
    if (!self->fOwnerDataItem) self->fOwnerDataItem = std::make_unique<TTreeListItemOwnerDrawDummy>(self);
    self->fOwnerDataItem->SetDummyIndex(Index);
    return self->fOwnerDataItem.get();
  }
  return TTreeListItemsBase::GetItem(Index);
}

void TTreeListItemsRootBase::BeginUpdate() {
  ++fUpdateCount;
  if (OnBeginUpdate) OnBeginUpdate(this);
}

// Changed(0) adds no flag; it only sends what was gathered while updates were open. A surplus call
// does not take the counter below 0.
void TTreeListItemsRootBase::EndUpdate() {
  if (fUpdateCount > 0) --fUpdateCount;
  if (fUpdateCount == 0) Changed(0);
  if (OnEndUpdate) OnEndUpdate(this);
}

void TTreeListItemsRootBase::Changed(TTreeListParts Parts) {
  fUpdateParts |= Parts;
  if (Updating()) return;
  // Taken and cleared before the handler runs, so changes made inside OnChange gather afresh and
  // are neither lost nor reported twice.
  TTreeListParts p = fUpdateParts;
  fUpdateParts = 0;
  if (p && OnChange && !fDestroying) OnChange(this, p);
}

void TTreeListItemsRootBase::ItemCreated(TTreeListItemBase* Item) {
  ++fTotalItemCount;
  if (OnItemCreate) OnItemCreate(this, Item);
}

void TTreeListItemsRootBase::ItemUpdated(TTreeListItemBase* Item) {
  if (OnItemUpdate) OnItemUpdate(this, Item);
}

void TTreeListItemsRootBase::MarkRemeasure(TTreeListItemBase* Item) {
  // The slot is the position in fRemeasure plus one, so 0 can mean not listed. A row that changes
  // many times is entered once.
  if (Item->fRemeasureSlot) return;
  // Freed rows leave gaps. With 10 rows still marked the list is closed up once it has 84 entries,
  // which leaves 10. The added 64 spares short lists the work.
  if (fRemeasure.size() >= 2 * fRemeasureCount + 64) {
    // Mostly rows freed since: closed up, so the list stays as long as the rows it holds.
    size_t n = 0;
    for (TTreeListItemBase* i : fRemeasure)
      if (i) {
        fRemeasure[n++] = i;
        i->fRemeasureSlot = static_cast<uint32_t>(n);
      }
    fRemeasure.resize(n);
  }
  fRemeasure.push_back(Item);
  Item->fRemeasureSlot = static_cast<uint32_t>(fRemeasure.size());
  ++fRemeasureCount;
}

// Only blanks the entry, because erasing it would shift the rows behind it and make their slots
// wrong. MarkRemeasure closes the gaps later.
void TTreeListItemsRootBase::UnlistRemeasure(TTreeListItemBase* Item) {
  if (!Item->fRemeasureSlot) return;
  fRemeasure[Item->fRemeasureSlot - 1] = nullptr;
  Item->fRemeasureSlot = 0;
  --fRemeasureCount;
}

// Hands over the marked rows in list order and resets their slots, so a later change can mark them
// again. From here on UnlistRemeasure no longer knows these pointers, so use them before any row
// can be freed.
std::vector<TTreeListItemBase*> TTreeListItemsRootBase::TakeRemeasure() {
  std::vector<TTreeListItemBase*> rows;
  rows.reserve(fRemeasureCount);
  for (TTreeListItemBase* i : fRemeasure)
    if (i) {
      i->fRemeasureSlot = 0;
      rows.push_back(i);
    }
  fRemeasure.clear();
  fRemeasureCount = 0;
  return rows;
}

void TTreeListItemsRootBase::ItemDeleting(TTreeListItemBase* Item) {
  if (Item->fParent == this && Item->fHidden) {
    Item->fHidden = false;
    --fHiddenCount;
  }
  // Children go first, each reported on its own. The emptied list stays with an item something
  // still holds, for that code.
  if (auto* ti = dynamic_cast<TTreeListItem*>(Item)) {
    if (Item->Holds.Held() && !fDestroying) {
      if (TTreeListItemsBase* c = ti->ChildrenIfAny()) c->Clear();
    } else {
      ti->ClearChildren();
    }
  }
  // Runs while the row still has its own info object, sub-items, ID and selection, so the handler
  // can read them. The steps below take these away.
  if (OnItemFree) OnItemFree(this, Item);
  for (auto it = fDestroyChecks.begin(); it != fDestroyChecks.end();) {
    if ((*it)->Item() == Item) {
      (*it)->MarkDestroyed();
      it = fDestroyChecks.erase(it);
    } else {
      ++it;
    }
  }
  if (fOwnsInfoObjects) {
    delete Item->TakeInfoObject();
    Item->FreeSubItems();
  }
  // fSelected points to a member of the set, so it needs a look only when the row was in it. Left
  // in place, either would point to a freed row.
  if (fSelectedItems.erase(Item)) {
    if (fSelected == Item) fSelected = nullptr;
  }
  // The two maps mirror each other and must lose the entry together, or GetItemByID would find a
  // row that is gone.
  if (auto it = fListItemToID.find(Item); it != fListItemToID.end()) {
    fListIDToItem.erase(it->second);
    fListItemToID.erase(it);
  }
  --fTotalItemCount;
}

TTreeListItemBase* TTreeListItemsRootBase::AddChild(TTreeListItemBase* Parent, const std::string& Caption,
                                                    const TTreeListItemFactory& Factory) {
  return AddChild(Parent ? Parent->Children() : static_cast<TTreeListItemsBase*>(this), Caption, Factory);
}

TTreeListItemBase* TTreeListItemsRootBase::AddChild(TTreeListItemsBase* Parent, const std::string& Caption,
                                                    const TTreeListItemFactory& Factory) {
  TTreeListItemsBase* list = Parent ? Parent : this;
  if (!Factory) return list->Add(Caption);
  BeginUpdate();
  TTreeListItemBase* item = list->Add(Factory);
  item->SetCaption(Caption);
  EndUpdate();
  return item;
}

// GetNextItem returns only rows after its start, so the first row is tested on its own. Collapsed
// owners do not stop the search, so a row inside one may be the answer.
TTreeListItemBase* TTreeListItemsRootBase::GetFirst(bool OnlySelectable, bool OnlyFocusable, bool OnlyVisible) {
  if (Count() == 0) return nullptr;
  TTreeListItemBase* first = fItems[0];
  if (first->Qualifies(OnlySelectable, OnlyFocusable, OnlyVisible)) return first;
  return first->GetNextItem(false, OnlySelectable, OnlyFocusable, OnlyVisible);
}

namespace {
// Goes from the end and tries a row's descendants before the row itself. A hidden row is passed
// over with everything below it.
TTreeListItemBase* LastIn(TTreeListItemsBase* List, bool OnlyExpanded, bool OnlySelectable) {
  for (int i = List->Count() - 1; i >= 0; --i) {
    TTreeListItemBase* item = List->GetItem(i);
    if (!item->Visible()) continue;
    if (item->HasChildren() && (!OnlyExpanded || item->Expanded()))
      if (TTreeListItemBase* r = LastIn(item->ChildrenIfAny(), OnlyExpanded, OnlySelectable)) return r;
    if (!OnlySelectable || item->IsSelectable()) return item;
  }
  return nullptr;
}
}  // namespace

// The third argument is not read: hidden rows are skipped either way.
TTreeListItemBase* TTreeListItemsRootBase::GetLast(bool OnlyExpanded, bool OnlySelectable, bool) {
  return LastIn(this, OnlyExpanded, OnlySelectable);
}

TTreeListItemBase* TTreeListItemsRootBase::GetFirstSelected() {
  if (fSelectedItems.empty()) return nullptr;
  if (fSelectedItems.size() == 1) return HandOut(*fSelectedItems.begin());
  // The set does not follow the order of the tree, so with several members the tree is walked from
  // the top until one turns up. A single member needs no walk.
  for (TTreeListItemBase* i = Count() ? fItems[0] : nullptr; i; i = i->GetNextItem(false, false, false, false))
    if (fSelectedItems.count(i)) return HandOut(i);
  return nullptr;
}

TTreeListItemBase* TTreeListItemsRootBase::SelectFirst() {
  TTreeListItemBase* f = HandOut(GetFirst(true, true, true));
  if (f) f->SetSelected(true);
  return f;
}

namespace {
// Lists the indexes from the top level down to the row: the third child of the first row gives {0,
// 2}. Two such paths tell which row comes first without a walk through the tree.
std::vector<int> PathOf(TTreeListItemBase* Item) {
  std::vector<int> p;
  for (TTreeListItemBase* i = Item; i; i = i->Parent() ? i->Parent()->Owner() : nullptr) p.push_back(i->Index());
  std::reverse(p.begin(), p.end());
  return p;
}
}  // namespace

void TTreeListItemsRootBase::GetSelectableInRange(TTreeListItemBase* From, TTreeListItemBase* To,
                                                  TTreeListItemBaseList& ItemsToSelect) {
  if (!fMultiSelect) return;
  if (!From) From = GetFirst(true, true, true);
  if (!From || !To) return;
  std::vector<int> a = PathOf(From), b = PathOf(To);
  bool toBefore = false;
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  // The first level that differs decides. If one path starts with the whole of the other, the
  // shorter one is an owner and comes first, as {0} does before {0, 2}.
  if (i < n)
    toBefore = b[i] < a[i];
  else
    toBefore = b.size() < a.size();
  BeginUpdate();
  // Both ends are taken, in order from From to To. Whether a row may be selected is not asked
  // here; SetItemSelected does that.
  for (TTreeListItemBase* cur = From; cur;) {
    ItemsToSelect.push_back(cur);
    if (cur == To) break;
    cur = toBefore ? cur->GetPreviousItem(false, false, false, true) : cur->GetNextItem(false, false, false, true);
  }
  EndUpdate();
  HandOutAll(ItemsToSelect);
}

TTreeListItemBase* TTreeListItemsRootBase::GetItemByID(const std::string& ID) const {
  auto it = fListIDToItem.find(ID);
  return it == fListIDToItem.end() ? nullptr : HandOut(it->second);
}

// The IDs are appended to what DestList already has. Pass null to get only the number.
int TTreeListItemsRootBase::GetItemIDs(std::vector<std::string>* DestList) const {
  if (DestList)
    for (auto& [id, item] : fListIDToItem) DestList->push_back(id);
  return static_cast<int>(fListIDToItem.size());
}

namespace {
// Runs backwards and visits children before their owner, so Fn may delete the row it is given: the
// rows still to come have lower indexes and do not shift. Setting stop ends the whole walk, not
// just this level.
bool EnumIn(TTreeListItemsBase* List, const TTreeListItemFunction& Fn) {
  bool stop = false;
  for (int i = List->Count() - 1; i >= 0 && !stop; --i) {
    TTreeListItemBase* item = List->GetItem(i);
    if (TTreeListItemsBase* c = item->ChildrenIfAny())
      if (EnumIn(c, Fn)) return true;
    Fn(item, stop);
  }
  return stop;
}
}  // namespace

void TTreeListItemsRootBase::EnumItems(const TTreeListItemFunction& Function) { EnumIn(this, Function); }

// fSelected is the row selected last. Once that one is deselected or freed, some other member of
// the set takes its place here.
TTreeListItemBase* TTreeListItemsRootBase::Selected() {
  if (!fSelected && !fSelectedItems.empty()) fSelected = *fSelectedItems.begin();
  return HandOut(fSelected);
}

void TTreeListItemsRootBase::SetSelected(TTreeListItemBase* Value) {
  if (Value)
    Value->SetSelected(true);
  else
    DeSelectAll();
}

bool TTreeListItemsRootBase::IsItemSelected(const TTreeListItemBase* Item) const {
  if (auto* d = dynamic_cast<const TTreeListItemOwnerDrawDummy*>(Item)) return d->DummySelected();
  return fSelectedItems.count(const_cast<TTreeListItemBase*>(Item)) > 0;
}

void TTreeListItemsRootBase::SetItemSelected(TTreeListItemBase* Item, bool& Value) {
  bool cur = IsItemSelected(Item);
  // Either nothing would change or the row may not be selected. Value then goes back with the real
  // state, so the caller sees the refusal. Note that IsItemSelectable is also asked when
  // deselecting.
  if (cur == Value || !IsItemSelectable(Item) || (Value && !CanJoinSelection(Item))) {
    Value = IsItemSelected(Item);
    return;
  }
  TCallScope call(this);
  // The old row's handler may reload the rows, this one with them: the control's call (the
  // click, the key) holds it, and asks it afterwards.
  HoldForCall(Item);
  WithUpdate([&] {
    if (Value) {
      // In single selection the old row goes first, which runs its handlers. They may have taken
      // out the new row, hence the test before it is entered.
      if (!fMultiSelect) DeSelectAll();
      if (Item->Deleted()) return;
      fSelectedItems.insert(Item);
      fSelected = Item;
    } else {
      fSelectedItems.erase(Item);
      if (fSelected == Item) fSelected = nullptr;
    }
    Changed(tlp::Repaint);
    if (OnSetSelected) OnSetSelected(this, Item);
    // The repaint goes out in any case. The selection notice is held back while the view
    // suppresses it, as the root's SetCount asks for with owner data.
    if (!fListView || !fListView->IsSelectionNotifySuppressed()) Changed(tlp::Selection);
  });
  // Asked again instead of echoing the request, since OnSetSelected may have changed the selection
  // or removed the row.
  Value = !Item->Deleted() && IsItemSelected(Item);
}

// A row check asks the root's handler (application code, which may wait: the event holds the
// row for the running call), then the view's own.
bool TTreeListItemsRootBase::IsItemFocusable(TTreeListItemBase* Item) {
  bool allow = true;
  if (OnIsFocusAllowed) {
    OnIsFocusAllowed(this, Item, allow);
  }
  // The view is handed the answer of the root's handler and speaks after it. A view being
  // destroyed is no longer asked.
  if (fListView && !fListView->IsDestroyingControl()) fListView->DoIsFocusAllowed(Item, allow);
  return allow;
}

bool TTreeListItemsRootBase::IsItemSelectable(TTreeListItemBase* Item) {
  bool allow = true;
  if (OnIsSelectAllowed) {
    OnIsSelectAllowed(this, Item, allow);
  }
  if (fListView && !fListView->IsDestroyingControl()) fListView->DoIsSelectAllowed(Item, allow);
  return allow;
}

bool TTreeListItemsRootBase::CanChangeExpanded(TTreeListItemBase* Item) {
  bool allow = true;
  if (OnSetExpanded) {
    OnSetExpanded(this, Item, allow);
  }
  if (fListView && !fListView->IsDestroyingControl()) fListView->DoSetExpanded(Item, allow);
  return allow;
}

bool TTreeListItemsRootBase::CanJoinSelection(TTreeListItemBase* Item) {
  // One member is enough for the comparison, because the others passed this same test when they
  // joined.
  if (fMultiSelect && (fMultiSelectStyle & SiblingOnly) && !fSelectedItems.empty())
    return (*fSelectedItems.begin())->Parent() == Item->Parent();
  return true;
}

std::string TTreeListItemsRootBase::GetItemID(const TTreeListItemBase* Item) const {
  auto it = fListItemToID.find(Item);
  return it == fListItemToID.end() ? std::string() : it->second;
}

// An ID belongs to one row of the tree at most. One used by another row throws before anything is
// changed, and setting the row's present ID does nothing. Otherwise the old ID is dropped first
// and becomes free again; an empty string only removes it.
void TTreeListItemsRootBase::SetItemID(TTreeListItemBase* Item, const std::string& ID) {
  if (!ID.empty()) {
    auto it = fListIDToItem.find(ID);
    if (it != fListIDToItem.end()) {
      if (it->second == Item) return;
      throw ETreeListError("Item-ID already in use.");
    }
  }
  if (auto old = fListItemToID.find(Item); old != fListItemToID.end()) {
    fListIDToItem.erase(old->second);
    fListItemToID.erase(old);
  }
  if (!ID.empty()) {
    fListIDToItem[ID] = Item;
    fListItemToID[Item] = ID;
  }
}

void TTreeListItemsRootBase::SetInfoSize(int Value) {
  if (Value == fInfoSize) return;
  // Block() throws away a block whose size no longer fits and starts again with zeros, so a new
  // size with rows present would wipe their data.
  if (Count() > 0)
    throw ETreeListError(ClassName() + ".SetInfoSize: Änderung der Info-Grösse bei gefüllter Liste nicht möglich.");
  fInfoSize = Value;
}

void TTreeListItemsRootBase::SetKeyInfoSize(int Value) {
  if (Value == fKeyInfoSize) return;
  if (Count() > 0)
    throw ETreeListError(ClassName() +
                         ".SetKeyInfoSize: Änderung der Key-Info-Grösse bei gefüllter Liste nicht möglich.");
  fKeyInfoSize = Value;
}

void TTreeListItemsRootBase::SetMultiSelect(bool Value) {
  if (fMultiSelect == Value) return;
  fMultiSelect = Value;
  if (!Value && fSelectedItems.size() > 1) {
    // DeSelectAll empties the whole set only in multi mode; in single mode it would drop just one
    // row and leave the others selected. The old mode is therefore put back for the call. A lone
    // selected row may stay.
    fMultiSelect = true;
    DeSelectAll();
    fMultiSelect = false;
  }
}

void TTreeListItemsRootBase::SetMultiSelectStyle(TTreeMultiSelectStyle Value) {
  if (fMultiSelectStyle == Value) return;
  fMultiSelectStyle = Value;
  // Several selected rows may break the new rule, so they are all dropped. A single row fits
  // either way.
  if (fMultiSelect && fSelectedItems.size() > 1) DeSelectAll();
}

void TTreeListItemsRootBase::AddDestroyCheck(TTreeListItemDestroyCheck* Check) { fDestroyChecks.insert(Check); }
void TTreeListItemsRootBase::RemoveDestroyCheck(TTreeListItemDestroyCheck* Check) { fDestroyChecks.erase(Check); }

void TTreeListItemsRootBase::SortItems(bool SortUp, TTreeListItemsBase* Items) {
  // Data and compare handlers may reload the rows: the walk holds the rows it sorts, and an
  // update a throwing handler left open is closed.
  TCallScope call(this);
  if (OnSortBegin) OnSortBegin(this);
  WithUpdate([&] {
    SortLevel(SortUp, Items);
    LayoutChanged();
    Changed(tlp::Repaint);
  });
  if (OnSortEnd) OnSortEnd(this);
}

// Sorts one level, then each level below it, collapsed or not. The compare handlers need at least
// two rows, but a level with a single row is still descended into.
void TTreeListItemsRootBase::SortLevel(bool SortUp, TTreeListItemsBase* Items) {
  if (Items->Count() >= 2) {
    if (OnSortLevelBegin) OnSortLevelBegin(this, Items);
    // Sorted in a copy: a handler that changes the level leaves the level as it made it.
    const std::vector<TTreeListItemBase*> before = Items->fItems;
    // A compare handler that reloads takes these rows out of the list: held, they stay readable.
    const TRowSnapshot<TTreeListItemBase> held(before);
    std::vector<TTreeListItemBase*> v = before;
    const int n = static_cast<int>(v.size());
    // The original position of each row, moved along with it. It breaks ties, so equal rows keep
    // their order although a quicksort alone would not ensure that.
    std::vector<int> start(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) start[static_cast<size_t>(i)] = i;
    auto compare = [&](int i, int p) {
      if (i == p) return 0;
      int r = 0;
      // The handlers run in order on the same r, so a later one sees the earlier result and can
      // keep it or replace it.
      for (size_t k = 0; k < fCompareEvents.size(); ++k)
        if (auto c = fCompareEvents[k]) c(this, v[static_cast<size_t>(i)], v[static_cast<size_t>(p)], r);
      // Turned round before the tie break, so equal rows keep their former order in a downward
      // sort as well.
      if (!SortUp) r = -r;
      if (r == 0) r = start[static_cast<size_t>(i)] - start[static_cast<size_t>(p)];
      return r;
    };
    auto exchange = [&](int a, int b) {
      std::swap(v[static_cast<size_t>(a)], v[static_cast<size_t>(b)]);
      std::swap(start[static_cast<size_t>(a)], start[static_cast<size_t>(b)]);
    };
    // Recurses only into the left part and loops on for the right one. The middle row serves as
    // pivot, which splits a level that is already sorted evenly.
    std::function<void(int, int)> qs = [&](int lo, int hi) {
      while (lo < hi) {
        int p = (lo + hi) / 2;
        int i = lo, j = hi;
        while (i <= j) {
          while (i != p && compare(i, p) < 0) ++i;
          while (j != p && compare(j, p) > 0) --j;
          if (i <= j) {
            exchange(i, j);
            // The pivot is known by its position, so p has to follow when the exchange moves it.
            // With i = 0, j = 2 and p = 2 the pivot now lies at 0, and p becomes 0.
            if (p == i)
              p = j;
            else if (p == j)
              p = i;
            ++i;
            --j;
          }
        }
        if (lo < j) qs(lo, j);
        lo = i;
      }
    };
    qs(0, n - 1);
    if (Items->fItems == before) {
      Items->fItems = std::move(v);
      Items->Reindex(0);
    }
    if (OnSortLevelEnd) OnSortLevelEnd(this, Items);
  }
  // Taken after the sort and its end event, so rows that a handler loaded meanwhile are visited
  // too. The hold keeps them readable while deeper levels call handlers.
  const TRowSnapshot<TTreeListItemBase> level(Items->fItems);
  for (TTreeListItemBase* i : level)
    if (!i->Deleted() && i->HasChildren()) SortLevel(SortUp, i->ChildrenIfAny());
}

}  // namespace quor
