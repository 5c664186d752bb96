/*
 * Splits each control into stored properties and their effect. The label's setters repaint or
 * resize it, while most setters of the windowed controls store a field and call UpdateWidget,
 * which copies the fields into the Qt widget if there is one; properties can therefore be set
 * before the widget exists. The TCustom classes hold the behavior, and TLabel, TButton and TEdit
 * add just a constructor and their class name.
 */
#pragma once
// Standard controls: label (graphic), button, check box, edit and memo (windowed, on Qt
// widgets).

#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace quor {

// True when the character after the first single "&" of Caption is Key (case-insensitive).
bool IsAccel(uint16_t Key, const std::string& Caption);

// Has no window and so takes no focus itself; its accelerator passes the focus to FocusControl
// instead.
class TCustomLabel : public TGraphicControl {
 public:
  explicit TCustomLabel(TComponent* AOwner);
  ~TCustomLabel() override;
  std::string ClassName() const override { return "TCustomLabel"; }

  bool WordWrap() const { return fWordWrap; }
  void SetWordWrap(bool Value);
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment Value);
  TTextLayout Layout() const { return fLayout; }
  void SetLayout(TTextLayout Value);
  bool Transparent() const { return fTransparent; }
  void SetTransparent(bool Value);
  bool ShowAccelChar() const { return fShowAccelChar; }
  void SetShowAccelChar(bool Value);
  TWinControl* FocusControl() const { return fFocusControl; }
  void SetFocusControl(TWinControl* Value);

  // The text that is drawn; the caption unless a subclass changes it.
  virtual std::string GetLabelText();
  // Resizes the label to its text, but only while AutoSize is on; setters that change the text's
  // extent call it.
  void AdjustBounds();
  // The size the text needs as it is drawn now (wrapped at the label's width when WordWrap).
  TRect TextExtent();

 protected:
  // Draws (or with DT_CALCRECT measures) the label text in R.
  virtual void DoDrawText(TRect& R, uint32_t Flags);
  void Paint() override;
  // NewWidth is an input when WordWrap is on and is replaced by the text's width when it is off;
  // NewHeight is set in both cases.
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  void WndProc(TMessage& Message) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  uint32_t DrawFlags() const;

 private:
  bool fWordWrap = false;
  TAlignment fAlignment = taLeftJustify;
  TTextLayout fLayout = tlTop;
  bool fTransparent = false;
  bool fShowAccelChar = true;
  // True while CanAutoSize measures, to stop it from entering itself.
  bool fMeasuring = false;
  // Not owned. Free notification resets it to null when the control goes away.
  TWinControl* fFocusControl = nullptr;
};

class TLabel : public TCustomLabel {
 public:
  explicit TLabel(TComponent* AOwner) : TCustomLabel(AOwner) {}
  std::string ClassName() const override { return "TLabel"; }
};

// Base of controls that are buttons in the platform's sense (check boxes, radio buttons).
class TButtonControl : public TWinControl {
 public:
  explicit TButtonControl(TComponent* AOwner) : TWinControl(AOwner) { SetTabStop(true); }
  std::string ClassName() const override { return "TButtonControl"; }
};

class TCustomButton : public TButtonControl {
 public:
  explicit TCustomButton(TComponent* AOwner);
  std::string ClassName() const override { return "TCustomButton"; }

  TModalResult ModalResult() const { return fModalResult; }
  // Only stored. Click reads it after OnClick has run, so a handler can still change which result
  // the form gets.
  void SetModalResult(TModalResult Value) { fModalResult = Value; }
  bool Default() const { return fDefault; }
  void SetDefault(bool Value);
  bool Cancel() const { return fCancel; }
  // Needs no widget update, since WndProc reads the flag when Escape arrives.
  void SetCancel(bool Value) { fCancel = Value; }
  // OnClick, then the parent form's ModalResult when the button has one.
  void Click() override;

 protected:
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void UpdateWidget() override;
  void WndProc(TMessage& Message) override;

 private:
  // With mrNone a click leaves the form's modal result untouched.
  TModalResult fModalResult = mrNone;
  bool fDefault = false;
  bool fCancel = false;
};

class TButton : public TCustomButton {
 public:
  explicit TButton(TComponent* AOwner) : TCustomButton(AOwner) {}
  std::string ClassName() const override { return "TButton"; }
};

// A click by the user, by accelerator or by code ends in SetChecked, which is the one place that
// changes the state and fires OnClick.
class TCheckBox : public TButtonControl {
 public:
  explicit TCheckBox(TComponent* AOwner);
  std::string ClassName() const override { return "TCheckBox"; }
  bool Checked() const { return fChecked; }
  // Fires OnClick when the value changes.
  void SetChecked(bool Value);
  void Click() override;

 protected:
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void UpdateWidget() override;
  void WndProc(TMessage& Message) override;

 private:
  bool fChecked = false;
  // True while UpdateWidget writes the state into the widget, so the toggled signal is not taken
  // for a user's click.
  bool fSyncing = false;
};

// The text lives in TControl; the widget holds a copy that user edits and SetTextBuf keep in step
// with it.
class TCustomEdit : public TWinControl {
 public:
  explicit TCustomEdit(TComponent* AOwner);
  std::string ClassName() const override { return "TCustomEdit"; }

  char16_t PasswordChar() const { return fPasswordChar; }
  void SetPasswordChar(char16_t Value);
  bool ReadOnly() const { return fReadOnly; }
  void SetReadOnly(bool Value);
  int MaxLength() const { return fMaxLength; }
  void SetMaxLength(int Value);
  // Alignment of the text in the edit.
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment Value);
  void SelectAll();
  // The start of the selection, or the cursor position when nothing is selected; 0 without a
  // widget.
  int SelStart() const;
  int SelLength() const;
  TNotifyEvent OnChange;

 protected:
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void UpdateWidget() override;
  std::string GetText() const override;
  // Shortens the text to MaxLength, then calls Change even if the text is the same as before.
  void SetTextBuf(const std::string& Value) override;
  // Runs after the stored text is updated, so an override or an OnChange handler reads the new
  // text.
  virtual void Change();

 private:
  // Zero shows the text; another value switches the widget to its password echo mode.
  char16_t fPasswordChar = 0;
  bool fReadOnly = false;
  // Zero or less sets no limit.
  int fMaxLength = 0;
  TAlignment fAlignment = taLeftJustify;
  bool fSettingText = false;
};

class TEdit : public TCustomEdit {
 public:
  explicit TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {}
  std::string ClassName() const override { return "TEdit"; }
};

// Names the bars that are shown permanently; the others come up when needed.
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// Works like the edit, with a multi-line widget and a view of the text as lines separated by '\n'.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* AOwner);
  std::string ClassName() const override { return "TMemo"; }

  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& Value);
  bool ReadOnly() const { return fReadOnly; }
  void SetReadOnly(bool Value);
  bool WordWrap() const { return fWordWrap; }
  void SetWordWrap(bool Value);
  TScrollStyle ScrollBars() const { return fScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  void SelectAll();
  int SelLength() const;
  TNotifyEvent OnChange;

 protected:
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void UpdateWidget() override;
  std::string GetText() const override;
  void SetTextBuf(const std::string& Value) override;

 private:
  bool fReadOnly = false;
  bool fWordWrap = true;
  TScrollStyle fScrollBars = TScrollStyle::ssNone;
  bool fSettingText = false;
  int fSelStart = 0;
  // Answers SelLength only while there is no widget; afterwards the widget's own selection counts.
  int fSelLength = 0;
};

}  // namespace quor
