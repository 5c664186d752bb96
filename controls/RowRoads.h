#pragma once
// The roads by which the lists, trees and combos hand a row, an item or a node to application
// code, in one place. A row handed to code stays readable for as long as that code runs
// (HandOut, RowParking.h), whatever it waits in; so every road marks what it hands:
// - an event that hands rows is a TRowEvent (THanded<...> below): calling it marks every row
//   it is given, so no call of it can forget;
// - a getter that answers a row, a child collection or rows (the selection, the focus, a find,
//   the row at a point, a drop place, the row a menu was opened on) answers HandOut(row) or
//   HandOutAll(rows); a collection is marked through the row that owns it.
// Per-row walks are no roads: paint, measure, cell colours, hints, sort comparisons, filters,
// data on demand and the model's own notifications run only for that one call, as does a row
// taken by position (GetItem(i)) or made by the caller; marking them would keep whole reloads
// behind a long handler. The control's own call that walks the rows keeps them instead, for as
// long as it runs (RowParking.h). Each such member says "not handed:" and why, and
// tests/check_row_roads.py fails on a public member that answers a row and does neither.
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

template <class Sig>
class TRowEvent;

// An event that hands rows: every call marks them as handed to the code running now.
template <class R, class... A>
class TRowEvent<R(A...)> : public std::function<R(A...)> {
  using Base = std::function<R(A...)>;
  static_assert((kHandsRow<A> || ...), "a road hands a row");

 public:
  using Base::Base;
  using Base::operator=;
  TRowEvent() = default;
  TRowEvent(const Base& F) : Base(F) {}
  TRowEvent(Base&& F) : Base(std::move(F)) {}

  R operator()(A... Args) const {
    (Mark<A>(Args), ...);
    return Base::operator()(std::forward<A>(Args)...);
  }

 private:
  template <class P, class V>
  static void Mark(const V& Value) {
    if constexpr (kHandsRow<P>) HandOut(Value);
  }
};

template <class F>
struct TRowEventOf;
template <class Sig>
struct TRowEventOf<std::function<Sig>> {
  using type = TRowEvent<Sig>;
};

// The road event of an event type: THanded<TTreeListItemEvent> OnItemClick.
template <class F>
using THanded = typename TRowEventOf<F>::type;

}  // namespace quor
