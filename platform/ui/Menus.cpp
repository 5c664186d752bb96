/*
 * Builds trees of menu items, matches shortcuts against them and shows a popup's tree as a
 * temporary QMenu. A TMenu creates one root item whose fMenu points back to it, which is how
 * GetParentMenu finds the menu from any depth. Parents hold raw pointers, so an item takes itself
 * out of its parent when destroyed. A matched shortcut and a chosen popup entry both end in the
 * item's Click.
 */
#include "platform/ui/Menus.h"

#include <QMenu>
#include <algorithm>
#include <functional>

#include "platform/ui/Controls.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/StringUtils.h"

namespace quor {

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
  Destroying();
  Clear();
  if (fParent) fParent->Remove(this);
}

void TMenuItem::Add(TMenuItem* Item) {
  // An item has one parent at a time; adding it again to the same parent moves it to the end.
  if (Item->fParent) Item->fParent->Remove(Item);
  fItems.push_back(Item);
  Item->fParent = this;
}

void TMenuItem::Remove(TMenuItem* Item) {
  std::erase(fItems, Item);
  Item->fParent = nullptr;
}

void TMenuItem::Clear() {
  // Sub-items go with their parent item unless another owner holds them.
  while (!fItems.empty()) {
    TMenuItem* i = fItems.back();
    fItems.pop_back();
    // Unlinked before the delete, so the item's destructor does not call Remove on this list.
    i->fParent = nullptr;
    if (!i->Owner()) delete i;
  }
}

TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* i = this;
  while (i->fParent) i = i->fParent;
  // Null when the topmost item is not the root of a menu.
  return i->fMenu;
}

void TMenuItem::Click() {
  if (fEnabled && OnClick) OnClick(this);
}

TShortCut ShortCut(uint16_t Key, TShiftState Shift) {
  // The mask keeps the key out of the modifier bits: 0x53 with ssCtrl gives 0x4053.
  TShortCut s = static_cast<TShortCut>(Key & 0x0FFF);
  if (Shift & ssShift) s |= scShift;
  if (Shift & ssCtrl) s |= scCtrl;
  if (Shift & ssAlt) s |= scAlt;
  return s;
}

namespace {
TMenuItem* FindShortCut(TMenuItem* Item, TShortCut Wanted) {
  for (int i = 0; i < Item->Count(); ++i) {
    TMenuItem* c = Item->Items(i);
    if (!c->Enabled() || !c->Visible()) continue;
    // Depth first, an item before its sub-items, so the first of several equal shortcuts wins.
    if (c->GetShortCut() == Wanted) return c;
    if (TMenuItem* d = FindShortCut(c, Wanted)) return d;
  }
  return nullptr;
}
}  // namespace

bool TMenu::IsShortCut(uint16_t Key, TShiftState Shift) {
  // Key 0 without modifiers would match items that have no shortcut, since theirs is 0.
  if (Key == 0) return false;
  TMenuItem* item = FindShortCut(fItems, ShortCut(Key, Shift));
  if (!item) return false;
  item->Click();
  return true;
}

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), fItems(new TMenuItem(nullptr)) {
  fItems->fMenu = this;
}

TMenu::~TMenu() {
  Destroying();
  delete fItems;
}

void TPopupMenu::Popup(int X, int Y) {
  // Runs before the build, so the handler can still change the items to be shown.
  if (OnPopup) OnPopup(this);
  QMenu menu;
  menu.setToolTipsVisible(true);
  std::function<void(QMenu*, TMenuItem*)> build = [&](QMenu* m, TMenuItem* item) {
    for (int i = 0; i < item->Count(); ++i) {
      TMenuItem* sub = item->Items(i);
      if (!sub->Visible()) continue;
      if (sub->Caption() == "-") {
        m->addSeparator();
      } else if (sub->Count() > 0) {
        build(m->addMenu(ToQ(sub->Caption())), sub);
      } else {
        QAction* a = m->addAction(ToQ(sub->Caption()));
        a->setEnabled(sub->Enabled());
        a->setCheckable(sub->Checked());
        a->setChecked(sub->Checked());
        if (!sub->Hint().empty()) a->setToolTip(ToQ(sub->Hint()));
        // The item may be freed while the menu is open; the token lets the slot notice that and
        // not touch it.
        auto token = sub->AliveToken();
        QObject::connect(a, &QAction::triggered, [sub, token] {
          if (token.expired()) return;
          // While Click runs, an item passed to FreeLater stays alive until this hold ends.
          THold hold(sub, TRoad::Signal);
          SafeCall(sub, [sub] { sub->Click(); });
        });
      }
    }
  };
  build(&menu, Items());
  // Declared before the loop scope, so the hold is released only after the nested loop is marked
  // as ended.
  THold hold(this, TRoad::NestedLoop);
  TNestedLoopScope nested;
  menu.exec(QPoint(X, Y));
}

}  // namespace quor
