#pragma once
// Menu items and menus. A popup menu shows as a Qt menu.

#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Types.h"

namespace quor {

class TMenu;

// A menu shortcut: the virtual key with scShift, scCtrl and scAlt for the modifiers.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
TShortCut ShortCut(uint16_t Key, TShiftState Shift);

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;
  std::string ClassName() const override { return "TMenuItem"; }

  const std::string& Caption() const { return fCaption; }
  void SetCaption(const std::string& Value) { fCaption = Value; }
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool Value) { fEnabled = Value; }
  bool Visible() const { return fVisible; }
  void SetVisible(bool Value) { fVisible = Value; }
  bool Checked() const { return fChecked; }
  void SetChecked(bool Value) { fChecked = Value; }
  TShortCut GetShortCut() const { return fShortCut; }
  void SetShortCut(TShortCut Value) { fShortCut = Value; }
  const std::string& Hint() const { return fHint; }
  void SetHint(const std::string& Value) { fHint = Value; }

  int Count() const { return static_cast<int>(fItems.size()); }
  TMenuItem* Items(int Index) const { return fItems.at(static_cast<size_t>(Index)); }
  void Add(TMenuItem* Item);
  void Remove(TMenuItem* Item);
  void Clear();
  TMenuItem* Parent() const { return fParent; }
  // The menu this item belongs to, through its parent items.
  TMenu* GetParentMenu() const;

  virtual void Click();
  TNotifyEvent OnClick;

 private:
  friend class TMenu;
  std::string fCaption;
  std::string fHint;
  bool fEnabled = true;
  bool fVisible = true;
  bool fChecked = false;
  TShortCut fShortCut = 0;
  std::vector<TMenuItem*> fItems;
  TMenuItem* fParent = nullptr;
  TMenu* fMenu = nullptr;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* AOwner);
  ~TMenu() override;
  std::string ClassName() const override { return "TMenu"; }
  TMenuItem* Items() const { return fItems; }
  // Clicks the enabled, visible item (below enabled, visible parents) with this shortcut;
  // true when there was one.
  bool IsShortCut(uint16_t Key, TShiftState Shift);

 private:
  TMenuItem* fItems;
};

class TMainMenu : public TMenu {
 public:
  explicit TMainMenu(TComponent* AOwner) : TMenu(AOwner) {}
  std::string ClassName() const override { return "TMainMenu"; }
};

class TPopupMenu : public TMenu {
 public:
  explicit TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}
  std::string ClassName() const override { return "TPopupMenu"; }
  // Shows the menu at screen position (X, Y) and runs the chosen item's Click.
  virtual void Popup(int X, int Y);
  TNotifyEvent OnPopup;
};

}  // namespace quor
