#pragma once
// A drop-down list: items with a text and an integer tag, one selected (or none).
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace quor {

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* AOwner);
  std::string ClassName() const override { return "TComboBox"; }

  int Count() const { return static_cast<int>(fItems.size()); }
  int AddItem(const std::string& Text, int Tag);
  void Delete(int Index);
  void Clear();
  const std::string& ItemText(int Index) const { return fItems.at(static_cast<size_t>(Index)).first; }
  int ItemTag(int Index) const { return fItems.at(static_cast<size_t>(Index)).second; }
  // Index of the first item with that tag, -1 when none.
  int IndexOfTag(int Tag) const;
  int ItemIndex() const { return fItemIndex; }
  void SetItemIndex(int Value);
  // The selected item's text, "" when none.
  std::string SelectedText() const { return fItemIndex >= 0 ? ItemText(fItemIndex) : std::string(); }

  TNotifyEvent OnChange;

 protected:
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void UpdateWidget() override;

 private:
  std::vector<std::pair<std::string, int>> fItems;
  int fItemIndex = -1;
  bool fSyncing = false;
};

}  // namespace quor
