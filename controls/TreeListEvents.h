#pragma once
// Event types of the tree list control; the hooks that fire them (sorting, the sort cycle of a
// column click, check toggling, auto-sizing, typing look-up and the menus) are implemented in
// TreeListEvents.cpp as members of TTreeListviewBase.

#include <functional>
#include <string>

#include "controls/TreeListItems.h"
#include "platform/ui/Graphics.h"

namespace quor {

class TTreeListColumn;
class TPopupMenu;

using TTreeListColumnEvent = std::function<void(TObject* Sender, TTreeListColumn* Column)>;
using TTreeListColumnMoveEvent =
    std::function<void(TObject* Sender, TTreeListColumn* Column, int NewSortIndex, bool& Allowed)>;
using TTreeListColumnTextEvent = std::function<void(TObject* Sender, TTreeListColumn* Column, std::string& Text)>;
using TTreeListItemColumnEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, TTreeListColumn* Column)>;
using TTreeListItemCheckColumnEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, TTreeListColumn* Column, bool& Result)>;
using TTreeListItemColumnColEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, TTreeListColumn* Column, TColor& Color)>;
using TTreeListItemMeasureEvent = std::function<void(TObject* Sender, TTreeListItemBase* Item, int& Height)>;
using TTreeListItemColumnDrawEvent = std::function<void(TObject* Sender, TCanvas& Canvas, TTreeListItemBase* Item,
                                                        TTreeListColumn* Column, TRect& Rect)>;
using TTreeListItemColumnTextEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, TTreeListColumn* Column, std::string& Text)>;
using TTreeListItemPopupEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, TPopupMenu* Menu)>;
using TTreeListItemInsertEvent =
    std::function<void(TObject* Sender, TObject* Source, TTreeListItemsBase*& Items, int& Index)>;
using TTreeListItemsGetIntEvent = std::function<void(TObject* Sender, TTreeListItemsBase* Items, int& Value)>;
using TTreeListItemDrawEvent = std::function<void(TObject* Sender, TTreeListItemBase* Item, TCanvas& Canvas,
                                                  const TRect& Rect, bool& DoDefaultPaint)>;

// Compares two column texts as integers (text that is not an integer counts as 0).
int CompareNumberTexts(const std::string& A, const std::string& B);

}  // namespace quor
