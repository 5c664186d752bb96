/*
 * Answers the tree's selected row as item 0, passed through HandOut.
 */
#include "controls/TreeListItems.h"

TTreeListItemBase* TTreeListItemsRootBase::Selected() const { return HandOut(GetItem(0)); }
