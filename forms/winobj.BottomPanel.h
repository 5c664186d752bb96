/*
 * Defines the button kinds and the two bars built on them. A kind is an enum value that serves as
 * a bit in the set and as an index into the bars' arrays. The bars own their standard buttons, and
 * the first bar its handlers too, while custom buttons and content controls are only referred to.
 * Most setters place, enable or repaint at once, but some just store their value, which then waits
 * for the next pass of ArrangeButtons or CheckEnabled.
 */
#pragma once
// The bottom button bars of dialogs and wizard pages. A form chooses its buttons as a set of the
// thirteen standard kinds; the bar creates, captions, orders, enables and places them and turns
// their clicks into one event per kind. TQuorBottomPanel is the wizards' bar (gradient, logo);
// TQuorBottomPanelV2 the newer one with content edges, spacing, styles and custom buttons.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/WinEdits.h"
#include "forms/winobj.Panels.h"

namespace quor {

// The values are bit positions, array indexes and button Tags at once: bbLast is 0, bbClose 10,
// bbUndo 12. Reordering them changes the meaning of any set kept as a number. A new kind needs a
// value below 16 to fit the set, a place in both order lists and larger arrays.
enum TQuorBottomButton : uint8_t {
  bbLast, bbNext, bbMainMenu, bbProgExit, bbSettings, bbHelp, bbIAChange, bbPrint, bbSmallLast,
  bbSmallNext, bbClose, bbNotes, bbUndo
};
// Must match the number of kinds and the literal 13 in the array types, because loops use it to
// index them.
constexpr int cBottomButtonCount = 13;
using TQuorBottomButtons = uint16_t;  // bit = kind
// For bbClose this gives 1 << 10 = 1024.
constexpr TQuorBottomButtons BottomBit(TQuorBottomButton K) { return static_cast<TQuorBottomButtons>(1u << K); }
// BottomButtons({bbLast, bbNext}) gives 1 | 2 = 3. A repeated kind changes nothing, and an empty
// list gives the empty set.
inline TQuorBottomButtons BottomButtons(std::initializer_list<TQuorBottomButton> L) {
  TQuorBottomButtons s = 0;
  for (auto k : L) s |= BottomBit(k);
  return s;
}
inline bool HasBottomButton(TQuorBottomButtons S, TQuorBottomButton K) { return (S & BottomBit(K)) != 0; }

// Placement and creation order; the left group is bbSettings, bbHelp, bbIAChange.
extern const std::array<TQuorBottomButton, 13> cBottomPlacementOrder;
extern const std::array<TQuorBottomButton, 13> cBottomTabOrder;
bool IsLeftGroupButton(TQuorBottomButton K);
// Default caption and hint of a kind (translated).
std::string BottomButtonDefaultCaption(TQuorBottomButton K);
std::string BottomButtonDefaultHint(TQuorBottomButton K);

using TQuorBottomButtonValidEvent = std::function<void(TObject* Sender, TQuorBottomButton Button, bool& valid)>;
// obpsNone leaves top line, fixed height and same colour to their setters. The other two styles
// dictate all three, and the setters then bend a contrary value.
enum TQuorBottomPanelStyle { obpsNone, obpsStamm, obpsWizard };

// Optional handler object per kind.
class TQuorEventHandler : public TComponent {
 public:
  explicit TQuorEventHandler(TComponent* AOwner) : TComponent(AOwner) {}
  std::string ClassName() const override { return "TQuorEventHandler"; }
  // Reached from a click only if the kind has no event of its own. The base version does nothing.
  virtual void Execute(TObject* /*Panel*/, TObject* /*Button*/) {}
  virtual bool GetValid() { return FValid; }
  virtual bool GetVisible() { return FVisible; }
  // The bar asks through these two; a derived handler changes the answer by overriding the virtual
  // getters.
  bool Valid() { return GetValid(); }
  bool Visible() { return GetVisible(); }

 protected:
  // With these defaults, attaching a plain handler is enough to enable and show its button.
  bool FVisible = true;
  bool FValid = true;
};

// Events and handlers may be set before or after the buttons exist: the setters re-evaluate at
// once, and CreateButtons does so again at its end.
class TQuorBottomPanel : public TQuorPanel {
 public:
  explicit TQuorBottomPanel(TComponent* AOwner);
  ~TQuorBottomPanel() override;
  std::string ClassName() const override { return "TQuorBottomPanel"; }

  TQuorBottomButtons AutoButtons() const { return FAutoButtons; }
  void SetAutoButtons(TQuorBottomButtons Value);
  bool FixedHeight() const { return FFixedHeight; }
  // Only stores the flag; the height is corrected at the next Resize.
  void SetFixedHeight(bool Value) { FFixedHeight = Value; }
  bool ShowLogo() const { return FShowLogo; }
  void SetShowLogo(bool Value);
  int Margin() const { return fMargin; }
  void SetMargin(int Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);

  TQuorBottomButton ActiveButton() const { return fActiveButton; }
  // Not checked against the set, and the next CreateButtons may replace it with its own choice.
  void SetActiveButton(TQuorBottomButton Value) { fActiveButton = Value; }
  // Null if the active kind has no button at present.
  TBitBtn* ActiveBitBtn() const { return Buttons[fActiveButton]; }
  std::string GetButtonCaption(TQuorBottomButton K) const { return fButtonCaptions[K]; }
  void SetButtonCaption(TQuorBottomButton K, const std::string& Text);
  const std::string& ButtonHint(TQuorBottomButton K) const { return fButtonHints[K]; }
  // Also updates the button's state, so it is not const.
  bool GetButtonValid(TQuorBottomButton K);
  TBitBtn* GetBottomButtons(TQuorBottomButton K) const { return Buttons[K]; }
  // The bar keeps ownership, so the pointer holds only until the handler is replaced or the bar is
  // destroyed.
  TQuorEventHandler* GetEventHandler(TQuorBottomButton K) const { return Handlers[K].get(); }
  // The bar owns the handler; the one it replaces is freed.
  void SetEventHandler(TQuorBottomButton K, std::unique_ptr<TQuorEventHandler> Handler);

  // The event of a kind (OnLast, OnNext, ...).
  const TNotifyEvent& Event(TQuorBottomButton K) const { return Events[K]; }
  void SetEvent(TQuorBottomButton K, TNotifyEvent Value);
  void SetOnLast(TNotifyEvent V) { SetEvent(bbLast, std::move(V)); }
  void SetOnNext(TNotifyEvent V) { SetEvent(bbNext, std::move(V)); }
  void SetOnMainMenu(TNotifyEvent V) { SetEvent(bbMainMenu, std::move(V)); }
  void SetOnProgExit(TNotifyEvent V) { SetEvent(bbProgExit, std::move(V)); }
  void SetOnClose(TNotifyEvent V) { SetEvent(bbClose, std::move(V)); }
  const TQuorBottomButtonValidEvent& OnButtonValid() const { return FOnButtonValid; }
  void SetOnButtonValid(TQuorBottomButtonValidEvent Value);
  TKeyEvent OnKeyDownBar;

  virtual void CheckEnabled();
  void ArrangeButtons();
  void ButtonClick(TObject* Sender);

 protected:
  void Loaded() override;
  void Paint() override;
  void Resize() override;
  void CreateButtons();
  // Width a caption needs on a button of this kind.
  int NeededWidth(TBitBtn* Button, const std::string& Caption);
  // Runs the caller's callback, which may change the set; look the button up again afterwards.
  bool EvaluateValid(TQuorBottomButton K);

  std::array<TNotifyEvent, 13> Events;
  std::array<std::unique_ptr<TQuorEventHandler>, 13> Handlers;
  // Owned by the bar; null stands for a kind that has no button.
  std::array<TBitBtn*, 13> Buttons{};

 private:
  bool FFixedHeight = true;
  bool FShowLogo = true;
  TAlignment FAlignment = taRightJustify;
  TQuorBottomButtons FAutoButtons = 0;
  TQuorBottomButtonValidEvent FOnButtonValid;
  std::array<std::string, 13> fButtonCaptions;
  std::array<std::string, 13> fButtonHints;
  // Gap between buttons in pixels. A right-aligned row without the logo keeps twice this distance
  // from the edge.
  int fMargin = 10;
  TQuorBottomButton fActiveButton = bbMainMenu;
  // Set while Resize corrects the height, to stop it from doing so again in a nested call.
  bool fInResize = false;
};

// There are no handler objects here: a click goes to the kind's event or, for the main menu and
// Close, to the closing action.
class TQuorBottomPanelV2 : public TQuorCustomPanelBase {
 public:
  explicit TQuorBottomPanelV2(TComponent* AOwner);
  ~TQuorBottomPanelV2() override;
  std::string ClassName() const override { return "TQuorBottomPanelV2"; }

  TRect ClientRect() const override;
  // Overridden so that a fixed height also holds against changes by alignment or the caller.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  TQuorBottomButtons AutoButtons() const { return fAutoButtons; }
  void SetAutoButtons(TQuorBottomButtons Value);
  TAlignment Alignment() const { return fAlignment; }
  virtual void SetAlignment(TAlignment Value);
  TAlignment AlignmentCustomButtons() const { return fAlignmentCustomButtons; }
  virtual void SetAlignmentCustomButtons(TAlignment Value);
  bool ArrangeCustomButtons() const { return fArrangeCustomButtons; }
  void SetArrangeCustomButtons(bool Value);
  TControl* ContentControlLeft() const { return fContentControlLeft; }
  void SetContentControlLeft(TControl* Value);
  TControl* ContentControlRight() const { return fContentControlRight; }
  void SetContentControlRight(TControl* Value);
  int ContentMarginLeft() const { return fContentMarginLeft; }
  // This setter and the one for the right only store; the row moves at the next ArrangeButtons.
  void SetContentMarginLeft(int Value) { fContentMarginLeft = Value; }
  int ContentMarginRight() const { return fContentMarginRight; }
  void SetContentMarginRight(int Value) { fContentMarginRight = Value; }
  bool FixedHeight() const { return fFixedHeight; }
  void SetFixedHeight(bool Value);
  int ButtonSpaceBig() const { return fBtnSpaceBig; }
  // The gaps too take effect at the next ArrangeButtons.
  void SetButtonSpaceBig(int Value) { fBtnSpaceBig = Value; }
  int ButtonSpaceSmall() const { return fBtnSpaceSmall; }
  void SetButtonSpaceSmall(int Value) { fBtnSpaceSmall = Value; }
  bool SameColor() const { return fSameColor; }
  void SetSameColor(bool Value);
  bool TopLine() const { return fTopLine; }
  void SetTopLine(bool Value);
  TQuorBottomPanelStyle Style() const { return fStyle; }
  void SetStyle(TQuorBottomPanelStyle Value);

  TQuorBottomButton ActiveButton() const { return fActiveButton; }
  void SetActiveButton(TQuorBottomButton Value) { fActiveButton = Value; }
  TBitBtn* ActiveBitBtn() const { return fButtons[fActiveButton]; }
  std::string GetButtonCaption(TQuorBottomButton K) const { return fButtonCaptions[K]; }
  void SetButtonCaption(TQuorBottomButton K, const std::string& Text);
  TBitBtn* GetBottomButtons(TQuorBottomButton K) const { return fButtons[K]; }
  // Unlike in the first bar this does not refresh the button. Set events before the buttons are
  // created, or call CheckEnabled afterwards.
  void SetEvent(TQuorBottomButton K, TNotifyEvent Value) { fEvents[K] = std::move(Value); }
  // Stored only, like the events; the next CheckEnabled asks it.
  void SetOnButtonValid(TQuorBottomButtonValidEvent Value) { fOnButtonValid = std::move(Value); }
  // Ignores null, a standard button and one already listed. The position at the time of the call
  // is remembered as the base for later moves.
  void AddCustomButton(TBitBtn* aBtn);
  void RemoveCustomButton(TBitBtn* aBtn);
  int CustomButtonCount() const { return static_cast<int>(fCustomButtons.size()); }
  // An index outside the list, a negative one included, throws std::out_of_range.
  TBitBtn* CustomButton(int I) const { return fCustomButtons.at(static_cast<size_t>(I)).Btn; }

  // Replaces the requested height in place before SetBounds passes it on; a derived bar can set
  // its own rule here.
  virtual void AdjustFixedHeight(int& AHeight);
  virtual void RepaintBar() { Invalidate(); }
  virtual void ArrangeButtons();
  virtual void CheckEnabled();
  void ButtonClick(TObject* Sender);
  int ButtonGap(TQuorBottomButton K) const;

 protected:
  void Loaded() override;
  void Paint() override;
  void Resize() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void CreateButtons();
  // Ends in ArrangeButtons, so callers need not place the row themselves.
  void UpdateButtonWidths();

 private:
  // Btn is not owned; Notification drops the entry when the button is destroyed.
  struct TCustomBtnItem {
    TBitBtn* Btn;
    // The position when the button was added, not where it stands now. ArrangeButtons derives each
    // new position from it.
    int Left;
  };
  bool IsStandard(TBitBtn* B) const;
  int EdgeInBar(TControl* C, bool RightEdge) const;
  // While false, custom buttons are listed but keep their horizontal position.
  bool fArrangeCustomButtons = false;
  TAlignment fAlignment = taRightJustify;
  TAlignment fAlignmentCustomButtons = taLeftJustify;
  bool fSameColor = false;
  TQuorBottomButtons fAutoButtons = 0;
  // 0 means not set, and the scaled default edge applies. A content control takes precedence over
  // both margins.
  int fContentMarginLeft = 0, fContentMarginRight = 0;
  bool fFixedHeight = false;
  // The small gap is used between Back and Next only; the big one follows the other buttons and
  // separates the custom block from the row.
  int fBtnSpaceSmall = 1, fBtnSpaceBig = 9;
  bool fTopLine = true;
  // Borrowed pointers, cleared through Notification when the control is destroyed.
  TControl* fContentControlLeft = nullptr;
  TControl* fContentControlRight = nullptr;
  TQuorBottomButton fActiveButton = bbMainMenu;
  std::array<TNotifyEvent, 13> fEvents;
  std::array<TBitBtn*, 13> fButtons{};
  std::array<std::string, 13> fButtonCaptions;
  std::array<std::string, 13> fButtonHints;
  TQuorBottomPanelStyle fStyle = obpsNone;
  TQuorBottomButtonValidEvent fOnButtonValid;
  std::vector<TCustomBtnItem> fCustomButtons;
  // True while ArrangeButtons runs, which makes a nested call return without effect.
  bool fArranging = false;
};

// DarkenColor: each RGB channel multiplied by Factor / 255, to the nearest integer.
TColor DarkenColor(int Factor, TColor Color);

}  // namespace quor
