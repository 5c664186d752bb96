#pragma once
// The roads by which the lists, trees and combos hand a row, an item or a node to application
// code, in one place. A row handed to code stays readable for as long as that code runs
// (HandOut, RowParking.h), whatever it waits in; so every road marks what it hands:
// - an event that hands rows is a TRowEvent (THanded<...> below): calling it marks every row
//   it is given, so no call of it can forget;
// - a getter that answers a row by identity (the selection, the focus, a find) answers
//   HandOut(row).
// Per-row walks are no roads: paint, measure, cell colours, hints, sort comparisons, filters,
// data on demand and the model's own notifications run only for that one call, as does a row
// taken by position (GetItem(i)); marking them would keep whole reloads behind a long handler.
//
// The roads, by control (each event a THanded<...> member, each getter a HandOut):
// - tree list (TTreeListviewBase): OnItemClick, OnItemDblClick, OnItemRightClick,
//   OnCheckboxClick, OnImageClick, OnSetSelected, OnAutoPopupItems (the context menu and the
//   entries the handler adds), OnIsDragAllowed; the root's OnSetSelected; Selected, FocusedItem,
//   the root's Selected and GetFirstSelected.
// - application tree list view (TQuorTreeListviewBase): OnActionEdit, OnActionDelete,
//   OnActionCopy, OnActionValid, OnGetDeleteRequestMessage, OnNeedPreview, the record edit
//   dialog's OnItemBeginEdit, OnItemEndEdit, OnItemCreateComponent, OnItemCreateEdits,
//   OnItemCreateDialog, OnItemUpdateValues; an extra action's OnActionValid; the root's
//   FindTag, FindInfo, FindKeyInfo.
// - list view (TQUORBaseListView) and its actions, navigator and edit dialog: OnEditAction,
//   OnDeleteAction, OnCopyAction, OnCutClipboard, OnCopyClipboard, OnActionValid,
//   OnChangeSelected, OnChangeChecked, OnClickItemColumn, OnDblClickItemColumn, OnAutoPopup,
//   OnNeedPreview, OnSetFavourite, OnRemoveFromFavAllowed, OnCaptionForDeletion,
//   OnItemFindCad, OnItemBeginEdit, OnItemEndEdit, OnItemCreateComponent, OnItemCreateEdits,
//   OnItemCreateDialog, OnItemUpdateValues, OnItemRenameEdits; a row's OnEditBegin, OnEditEnd
//   and column hotspots; Selected, the model's finds and the row it selects again after a sort
//   (OnSelectItem, the list view's own hook).
// - list combo (TQuorWinListCombo, TQuorCustomListCombo): OnSelect, OnCheckedItem,
//   OnAutoPopup, OnSetFavourite; Selected.
// - grouped combo (TQuorBaseGroupListCombo) and its drop-down tree: OnAutoPopup,
//   OnCheckboxClick, OnIsCheckboxEnabled, OnNeedPreview; Selected (the tree's).

#include <functional>
#include <type_traits>
#include <utility>

#include "controls/RowParking.h"

namespace quor {

class TTreeListItemBase;
class TQUORBaseListItem;

// A parameter that hands a row (an out-parameter the handler fills hands none).
template <class A>
inline constexpr bool kHandsRow =
    std::is_pointer_v<A> && (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<A>>, TTreeListItemBase> ||
                             std::is_same_v<std::remove_cv_t<std::remove_pointer_t<A>>, TQUORBaseListItem>);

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
