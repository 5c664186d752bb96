/*
 * Keeps items and selection in the control and rebuilds the Qt box from them after each change.
 * The user's choices come back through the index signal, and fSyncing keeps the two directions
 * apart.
 */
#include "platform/ui/ComboBox.h"

#include <QComboBox>

#include "platform/ui/QtBridge.h"

namespace quor {

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 145, 23); }

QWidget* TComboBox::CreateWidget(QWidget* ParentWidget) {
  auto* box = new TBridged<QComboBox>(ParentWidget);
  QObject::connect(box, &QComboBox::currentIndexChanged, box, [box](int index) {
    auto* c = dynamic_cast<TComboBox*>(box->Control);
    if (!c || c->fSyncing) return;
    THold hold(c, TRoad::Signal);
    SafeCall(c, [c, index] {
      c->fItemIndex = index;
      if (c->OnChange) c->OnChange(c);
    });
  });
  return box;
}

void TComboBox::UpdateWidget() {
  TWinControl::UpdateWidget();
  auto* box = dynamic_cast<QComboBox*>(Widget());
  if (!box) return;
  // Clearing and refilling the box emit index changes; unguarded, they would overwrite fItemIndex
  // before it is restored and raise OnChange.
  fSyncing = true;
  box->clear();
  for (const auto& [text, tag] : fItems) box->addItem(QString::fromStdString(text), tag);
  box->setCurrentIndex(fItemIndex);
  fSyncing = false;
}

int TComboBox::AddItem(const std::string& Text, int Tag) {
  fItems.emplace_back(Text, Tag);
  UpdateWidget();
  return Count() - 1;
}

void TComboBox::Delete(int Index) {
  if (Index < 0 || Index >= Count()) return;
  fItems.erase(fItems.begin() + Index);
  // Keeps the same item selected: with item 3 selected, deleting item 1 makes it 2. OnChange is
  // not called.
  if (fItemIndex == Index) fItemIndex = -1;
  else if (fItemIndex > Index) --fItemIndex;
  UpdateWidget();
}

void TComboBox::Clear() {
  fItems.clear();
  fItemIndex = -1;
  UpdateWidget();
}

int TComboBox::IndexOfTag(int Tag) const {
  for (int i = 0; i < Count(); ++i)
    if (fItems[static_cast<size_t>(i)].second == Tag) return i;
  return -1;
}

void TComboBox::SetItemIndex(int Value) {
  // Out-of-range values become -1 before the comparison, so 99 with nothing selected changes
  // nothing.
  if (Value < -1 || Value >= Count()) Value = -1;
  if (Value == fItemIndex) return;
  fItemIndex = Value;
  UpdateWidget();
  if (OnChange) OnChange(this);
}

}  // namespace quor
