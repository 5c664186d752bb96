#pragma once
// The roads by which the lists, trees and combos hand a row, an item or a node to application
// code, in one place. A row handed to code is held for as long as that code runs (HandOut,
// RowParking.h), whatever it waits in; so every road holds what it hands:
// - an event that hands rows is a TRowEvent (THanded<...> below): calling it holds every row
//   it is given, so no call of it can forget;
// - a getter that answers a row, a child collection or rows (the selection, the focus, a find,
//   the row at a point, a drop place, the row a menu was opened on) answers HandOut(row) or
//   HandOutAll(rows); a collection is held through the row that owns it.
// Per-row calls of a walk are not handed out: paint, measure, cell colours, hints, filters and
// data on demand are TWalked events, sort comparisons TCompared: they hold their rows while they
// run and while the control's call that walks runs (the walk itself holds what it walks: a
// TRowSnapshot, a layout stamp it checks after each row), and hold nothing past that call. The model's own notifications and a row taken by position
// (GetItem(i)) or made by the caller say "not handed:" and why; tests/check_row_roads.py fails on
// a public member that answers a row and does none of these.
//
// The roads, by control (each event a THanded<...> member, each getter a HandOut):
// - tree list (TTreeListviewBase): OnItemClick, OnItemDblClick, OnItemRightClick,
//   OnCheckboxClick, OnImageClick, OnSetSelected, OnAutoPopupItems (the context menu and the
//   entries the handler adds), OnIsDragAllowed, OnGetDropPosition (the collection); the root's
//   OnSetSelected; Selected, FocusedItem, MultiSelStartItem, GetItemAt, ItemUnderMouse, LookUp,
//   GetDropInsertPosition, GetDropMovePosition; the root's Selected, GetFirstSelected,
//   SelectedItems, SelectFirst, GetSelectableInRange and GetItemByID.
// - application tree list view (TQuorTreeListviewBase): OnActionEdit, OnActionDelete,
//   OnActionCopy, OnActionValid, OnGetDeleteRequestMessage, OnNeedPreview, the record edit
//   dialog's OnItemBeginEdit, OnItemEndEdit, OnItemCreateComponent, OnItemCreateEdits,
//   OnItemCreateDialog, OnItemUpdateValues; an extra action's OnActionValid; ContextMenuItem (what
//   an extra action reads), EditedItem, the preview's rows, a row InsertItemDlg made; the root's
//   FindTag, FindInfo, FindKeyInfo.
// - list view (TQUORBaseListView) and its actions, navigator and edit dialog: OnEditAction,
//   OnDeleteAction, OnCopyAction, OnCutClipboard, OnCopyClipboard, OnActionValid,
//   OnChangeSelected, OnChangeChecked, OnClickItemColumn, OnDblClickItemColumn, OnAutoPopup,
//   OnNeedPreview, OnSetFavourite, OnRemoveFromFavAllowed, OnCaptionForDeletion,
//   OnItemFindCad, OnItemBeginEdit, OnItemEndEdit, OnItemCreateComponent, OnItemCreateEdits,
//   OnItemCreateDialog, OnItemUpdateValues, OnItemRenameEdits; a row's OnEditBegin, OnEditEnd
//   and column hotspots; Selected, TopItem, FindCaption, FindData, RowWithData, SelectedSave,
//   the preview's row, a row InsertItemDlg made, the model's finds and gotos and the row it
//   selects again after a sort (OnSelectItem, the list view's own hook).
// - list combo (TQuorWinListCombo, TQuorCustomListCombo): OnSelect, OnCheckedItem,
//   OnAutoPopup, OnSetFavourite; Selected, SetValuePreload.
// - grouped combo (TQuorBaseGroupListCombo) and its drop-down tree: OnAutoPopup,
//   OnCheckboxClick, OnIsCheckboxEnabled, OnNeedPreview; Selected (the tree's),
//   SelectOrAddTemporary.

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "controls/RowParking.h"

namespace quor {

class TTreeListItemBase;
class TQUORBaseListItem;
class TTreeListItemsBase;

// A parameter that hands a row or a collection of rows; one the handler may change (a reference)
// hands what it holds when the handler is called.
template <class A, class P = std::remove_cvref_t<A>>
inline constexpr bool kHandsRow =
    std::is_pointer_v<P> && (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<P>>, TTreeListItemBase> ||
                             std::is_same_v<std::remove_cv_t<std::remove_pointer_t<P>>, TQUORBaseListItem> ||
                             std::is_same_v<std::remove_cv_t<std::remove_pointer_t<P>>, TTreeListItemsBase>);

// Holds a row handed to application code by the running call of the control's own, until that
// call returns (defined with each row type).
void HoldForRunningCall(TTreeListItemBase* Row);
void HoldForRunningCall(TQUORBaseListItem* Row);
inline void HoldForRunningCall(TTreeListItemsBase*) {}

// How an event holds the rows it is given.
enum class TRowRoad {
  Handed,    // handed to application code (HandOut), held by the call and the control's call
  Walked,    // a per-row call of a walk: held by the call and by the control's call that walks
  Compared,  // a comparison: held by the call only (a sort's own rows are the walk's)
};

template <class Sig, TRowRoad Road = TRowRoad::Handed>
class TRowEvent;

// An event that hands rows: every call holds them for as long as it runs, and for as long as
// the control's call that made it runs.
template <class R, class... A, TRowRoad Road>
class TRowEvent<R(A...), Road> : public std::function<R(A...)> {
  using Base = std::function<R(A...)>;
  static_assert((kHandsRow<A> || ...), "a road hands a row");

 public:
  using Base::Base;
  using Base::operator=;
  TRowEvent() = default;
  TRowEvent(const Base& F) : Base(F) {}
  TRowEvent(Base&& F) : Base(std::move(F)) {}
  // A copy of an event (of any road) copies its handler: wrapped as a callable, an empty event
  // would make a handler that throws bad_function_call.
  TRowEvent(const TRowEvent&) = default;
  TRowEvent(TRowEvent&&) = default;
  TRowEvent(TRowEvent& O) : Base(static_cast<const Base&>(O)) {}
  template <TRowRoad Other>
  TRowEvent(const TRowEvent<R(A...), Other>& O) : Base(static_cast<const Base&>(O)) {}
  template <TRowRoad Other>
  TRowEvent(TRowEvent<R(A...), Other>& O) : Base(static_cast<const Base&>(O)) {}
  TRowEvent& operator=(const TRowEvent&) = default;
  TRowEvent& operator=(TRowEvent&&) = default;
  TRowEvent& operator=(TRowEvent& O) {
    Base::operator=(static_cast<const Base&>(O));
    return *this;
  }
  template <TRowRoad Other>
  TRowEvent& operator=(const TRowEvent<R(A...), Other>& O) {
    Base::operator=(static_cast<const Base&>(O));
    return *this;
  }
  template <TRowRoad Other>
  TRowEvent& operator=(TRowEvent<R(A...), Other>& O) {
    Base::operator=(static_cast<const Base&>(O));
    return *this;
  }

  R operator()(A... Args) const {
    if constexpr (Road == TRowRoad::Handed) (Mark<A>(Args), ...);
    [[maybe_unused]] const auto held = std::make_tuple(Hold<A>(Args)...);
    return Base::operator()(std::forward<A>(Args)...);
  }

 private:
  template <class P, class V>
  static void Mark(const V& Value) {
    if constexpr (kHandsRow<P>) HandOut(Value);
  }
  template <class P, class V>
  static auto Hold(const V& Value) {
    using Q = std::remove_cvref_t<P>;
    if constexpr (kHandsRow<P> && !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Q>>, TTreeListItemsBase>) {
      using Row = std::remove_cv_t<std::remove_pointer_t<Q>>;
      Row* row = const_cast<Row*>(Value);
      if constexpr (Road != TRowRoad::Compared) HoldForRunningCall(row);
      return TRowHold<Row>(row);
    } else {
      return 0;
    }
  }
};

template <class F, TRowRoad Road>
struct TRowEventOf;
template <class Sig, TRowRoad Road>
struct TRowEventOf<std::function<Sig>, Road> {
  using type = TRowEvent<Sig, Road>;
};

// The road event of an event type: THanded<TTreeListItemEvent> OnItemClick.
template <class F>
using THanded = typename TRowEventOf<F, TRowRoad::Handed>::type;
// A per-row event of a walk of the control's own (paint, data, measure, a filter): not handed
// out past the call, but held while it runs and while the walk that called it runs.
template <class F>
using TWalked = typename TRowEventOf<F, TRowRoad::Walked>::type;
// A sort comparison: held while it runs.
template <class F>
using TCompared = typename TRowEventOf<F, TRowRoad::Compared>::type;

}  // namespace quor
