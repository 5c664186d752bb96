/*
 * These form controls pass values between program variables and the screen: edits with side
 * labels, a check box, two buttons and a memo. The UpdateVar and Update methods share one
 * direction argument: ud_get reads the control, ud_set fills it and ud_clear empties it. Edits
 * keep frame and colour in fields, from which ApplyFrameStyle rebuilds a Qt style sheet, while
 * title and extension labels are siblings laid out again when the edit moves. The check box either
 * wraps the platform's widget behind an event filter or paints itself, as decided when the widget
 * is created. Pointers to labels, wrappers and image lists are cleared through Notification when
 * their target is removed.
 */
#include "forms/WinEdits.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>

#include "base/Basics.CodeTables.h"
#include "base/Basics.Colors.h"
#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"
#include "base/TextRoutines.h"
#include "forms/FormText.h"
#include "forms/QuorMessageDlg.h"
#include "forms/SRProtectedControls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {
constexpr uint32_t EM_SETREADONLY = 0x00CF;

// MaxLen counts bytes, not characters, and a negative value counts as 0. "abcdef" with MaxLen 4
// gives "abcd"; a shorter string comes back whole.
std::string CutBytes(const std::string& S, int MaxLen) {
  if (MaxLen < 0) MaxLen = 0;
  return S.size() > static_cast<size_t>(MaxLen) ? S.substr(0, static_cast<size_t>(MaxLen)) : S;
}

// The text without its last character (UTF-8).
void DropLastChar(std::string& S) {
  // On an empty string size() - 1 would wrap round to a huge index.
  if (S.empty()) return;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte, so a character is removed
  // whole. For "aä", bytes 61 C3 A4, i goes from 2 to 1 and both bytes of the "ä" are erased.
  size_t i = S.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(S[i]) & 0xC0) == 0x80) --i;
  S.erase(i);
}
}  // namespace

// ---------------------------------------------------------------- TQuorBaseEdit

TQuorBaseEdit::TQuorBaseEdit(TComponent* AOwner)
    : TEdit(AOwner), FHintInfo(std::make_unique<TOfficeHintInfo>()) {
  SetAutoSize(false);
  SetHeight(ScaleByDpi(21));
}

TQuorBaseEdit::~TQuorBaseEdit() = default;

// The fields are written directly rather than through the setters, so the style sheet is rebuilt
// once. fBevelOuter keeps its value, so an outer cut set earlier still shows as a frame.
void TQuorBaseEdit::SetSmall() {
  fBevelInner = bvNone;
  fBevelKind = TBevelKind::bkTile;
  fBorder = false;
  ApplyFrameStyle();
  SetHeight(ScaleByDpi(15));
  fIsSmall = true;
}

void TQuorBaseEdit::SetBevelKind(TBevelKind Value) {
  fBevelKind = Value;
  ApplyFrameStyle();
}

void TQuorBaseEdit::SetBevelInner(TBevelCut Value) {
  fBevelInner = Value;
  ApplyFrameStyle();
}

void TQuorBaseEdit::SetBevelOuter(TBevelCut Value) {
  fBevelOuter = Value;
  ApplyFrameStyle();
}

void TQuorBaseEdit::SetBorder(bool Value) {
  fBorder = Value;
  ApplyFrameStyle();
}

// The order is left, top, right, bottom, and ApplyFrameStyle relies on it. The width is the number
// of cuts, 0 to 2. With bkTile, a lowered outer and a raised inner cut, the four sides are 2 wide,
// with shadow at left and top and highlight at right and bottom.
std::array<TQuorBaseEdit::TEdgeSide, 4> TQuorBaseEdit::BevelEdges() const {
  std::array<TEdgeSide, 4> sides{};
  if (fBevelKind == TBevelKind::bkNone) return sides;
  // Top-left and bottom-right colour of one cut; a flat bevel is one colour all round.
  auto colors = [&](TBevelCut Cut, bool Outer) -> std::pair<TColor, TColor> {
    if (fBevelKind == TBevelKind::bkFlat) return Outer ? std::pair{clBtnShadow, clBtnShadow} : std::pair{clBtnFace, clBtnFace};
    switch (Cut) {
      case bvLowered: return {clBtnShadow, clBtnHighlight};
      case bvRaised: return {clBtnHighlight, clBtnShadow};
      default: return {clBtnFace, clBtnFace};
    }
  };
  int cuts = (fBevelOuter != bvNone ? 1 : 0) + (fBevelInner != bvNone ? 1 : 0);
  if (cuts == 0) return sides;
  // The outermost cut gives the colours the frame shows.
  auto [tl, br] = fBevelOuter != bvNone ? colors(fBevelOuter, true) : colors(fBevelInner, false);
  sides[0] = {cuts, tl};
  sides[1] = {cuts, tl};
  sides[2] = {cuts, br};
  sides[3] = {cuts, br};
  return sides;
}

// Does nothing while there is no QLineEdit; UpdateWidget calls it again, so fields set earlier
// still take effect. setStyleSheet replaces the whole sheet, which is why background and border
// must be written together each time. Without a bevel but with fBorder set, no border rule is
// written.
void TQuorBaseEdit::ApplyFrameStyle() {
  auto* e = dynamic_cast<QLineEdit*>(Widget());
  if (!e) return;
  auto css = [](TColor C) { return ToQColor(ColorToRGB(C)).name(); };
  std::array<TEdgeSide, 4> sides = BevelEdges();
  QString sheet = QString("QLineEdit { background-color: %1; ").arg(css(Color()));
  if (sides[0].Width > 0) {
    // Style sheets list sides as top, right, bottom, left, so sides[0], the left one, comes last.
    // The single arg calls fill %1 to %4 in turn, and the last call fills %5 to %8 at once.
    sheet += QString("border-style: solid; border-width: %1px %2px %3px %4px; "
                     "border-top-color: %5; border-right-color: %6; border-bottom-color: %7; border-left-color: %8; ")
                 .arg(sides[1].Width).arg(sides[2].Width).arg(sides[3].Width).arg(sides[0].Width)
                 .arg(css(sides[1].Color), css(sides[2].Color), css(sides[3].Color), css(sides[0].Color));
  } else if (!fBorder) {
    sheet += "border: none; ";
  }
  sheet += "}";
  e->setStyleSheet(sheet);
}

void TQuorBaseEdit::UpdateWidget() {
  TEdit::UpdateWidget();
  ApplyFrameStyle();
}

void TQuorBaseEdit::WndProc(TMessage& Message) {
  TEdit::WndProc(Message);
  // The background colour is part of the style sheet, so a new colour shows only after the sheet
  // is rebuilt.
  if (Message.Msg == CM_COLORCHANGED) ApplyFrameStyle();
}

// Height and font ownership are read before the inherited scaling, because the final height is
// computed from the old one and replaces whatever that call set. An own font follows the screen
// and not M and D: -12 at 144 pixels per inch becomes -18. A font taken from the parent gets its
// earlier height back.
void TQuorBaseEdit::ScaleBy(int M, int D) {
  int height = Font().Height();
  bool ownFont = !ParentFont();
  TEdit::ScaleBy(M, D);
  int ppi = Screen ? Screen->PixelsPerInch() : 96;
  Font().SetHeight(ownFont ? MulDiv(height, ppi, 96) : height);
}

// A disabled edit ignores the request. One that isn't visible is handed to ShowAndFocusControl
// instead of the inherited SetFocus.
void TQuorBaseEdit::SetFocus() {
  if (!ControlIsEnabled(this)) return;
  if (ControlIsVisible(this))
    TEdit::SetFocus();
  else
    ShowAndFocusControl(this, true);
}

void TQuorBaseEdit::CaretToEnd() {
  // The position counts the UTF-16 units of the widget's text. The byte length of Text() would be
  // too large as soon as the text holds a character outside ASCII.
  if (auto* e = dynamic_cast<QLineEdit*>(Widget())) e->setCursorPosition(static_cast<int>(e->text().size()));
}

// The key replaces the whole text and is not inserted into it; with the caret behind it, the next
// typed character follows on.
void TQuorBaseEdit::ApplyKey(char16_t Key) {
  SetText(FromQ(QString(QChar(Key))));
  CaretToEnd();
}

// The argument type selects the overload: a char16_t is a character to enter, while a uint16_t
// leaves the text alone and just moves the caret.
void TQuorBaseEdit::ApplyKey(uint16_t) { CaretToEnd(); }

void TQuorBaseEdit::ApplyStr(const std::string& S) {
  SetText(S);
  CaretToEnd();
}

// The byte limit in Change works only while the edit has the focus, so a longer text set by the
// program isn't cut in an edit without it.
bool TQuorBaseEdit::LimitActive() const { return Focused(); }

// SetText below can trigger Change again. fInChange makes that inner call return at once, so the
// inherited Change runs once, with the shortened text. The flag is also reset on an exception, as
// later changes would be ignored otherwise.
void TQuorBaseEdit::Change() {
  if (fInChange) return;
  fInChange = true;
  try {
    std::string text = Text();
    // MaxLength is taken as a number of UTF-8 bytes here. With a limit of 5, "abcä€" has 3 + 2 + 3
    // = 8 bytes; dropping the "€" leaves 5, which fits. The loop ends because each round shortens
    // the text and the limit is above 0.
    if (fUtf8 && text != Name() && MaxLength() > 0 && LimitActive() &&
        Utf8ByteLength(text) > static_cast<size_t>(MaxLength())) {
      while (Utf8ByteLength(text) > static_cast<size_t>(MaxLength())) DropLastChar(text);
      SetText(text);
      CaretToEnd();
    }
    TEdit::Change();
  } catch (...) {
    fInChange = false;
    throw;
  }
  fInChange = false;
}

void TQuorBaseEdit::DoExit() {
  TEdit::DoExit();
  LogExit();
}

void TQuorBaseEdit::LogExit() { LogControlEventText(this, "Exit", {}); }

// ---------------------------------------------------------------- TQuorWinEdit

TQuorWinEdit::TQuorWinEdit(TComponent* AOwner) : TQuorBaseEdit(AOwner) {
  FTitleDist = ScaleByDpi(96);
  FTitleColor = Font().Color();
  UpdateEditColor();
}

// The wrapper is left and the labels are freed while the members they use are still alive.
TQuorWinEdit::~TQuorWinEdit() {
  Destroying();
  SetWrapper(nullptr);
  FreeLabels();
}

void TQuorWinEdit::SetWrapper(TQuorCustomFormWrapper* Value) {
  TQuorCustomFormWrapper::Change(this, fWrapper, Value, OnChange);
}

// The members are cleared before the deletes because each label reports its removal to
// Notification, which must not find a pointer to an object being destroyed.
void TQuorWinEdit::FreeLabels() {
  TControl* title = lbTitle;
  TControl* ext = lbExtension;
  lbTitle = nullptr;
  lbExtension = nullptr;
  delete title;
  delete ext;
}

// The labels are children of the edit's parent, so they can't move along with the edit. The old
// ones are freed first and new ones are made in the new parent; a null parent leaves the edit
// without labels.
void TQuorWinEdit::SetParent(TWinControl* AParent) {
  FreeLabels();
  TQuorBaseEdit::SetParent(AParent);
  if (AParent) {
    EnsureLabels();
    LayoutLabels();
  }
}

// A label is created only once there is a parent and a text for it. It stays when its text becomes
// empty later, with an empty caption. Calling this again is harmless, as existing labels are kept.
void TQuorWinEdit::EnsureLabels() {
  if (!Parent()) return;
  bool created = false;
  if (!FExtension.empty() && !lbExtension) {
    lbExtension = new TQuorWinLabel(nullptr);
    // The label has no owner, so this registration is how the edit learns that the parent has
    // freed it.
    lbExtension->FreeNotification(this);
    lbExtension->SetParent(Parent());
    lbExtension->SetVisible(Visible());
    ApplyAppFontToControl(*lbExtension);
    created = true;
  }
  if (!FTitle.empty() && !lbTitle) {
    lbTitle = new TQuorWinTitleLabel(nullptr);
    lbTitle->FreeNotification(this);
    lbTitle->SetParent(Parent());
    lbTitle->SetVisible(Visible());
    lbTitle->SetFocusControl(this);
    lbTitle->Font().SetColor(FTitleColor);
    created = true;
  }
  // A label that exists but has lost its parent is attached again.
  if (lbTitle && !lbTitle->Parent()) lbTitle->SetParent(Parent());
  if (lbExtension && !lbExtension->Parent()) lbExtension->SetParent(Parent());
  if (created) {
    UpdateLabelStates();
    ApplyEditStyle();
  }
}

// Title and extension are centred on the edit's height, one on each side with a gap of 5. The
// guard stops nested calls, and ScaleBy sets it to suspend the layout.
void TQuorWinEdit::LayoutLabels() {
  if (fInLayout) return;
  fInLayout = true;
  EnsureLabels();
  if (lbExtension) lbExtension->SetCaption(FExtension);
  if (lbTitle) lbTitle->SetCaption(FTitle);
  // The labels change sides only when the language runs right to left and the edit is right
  // aligned as well.
  bool mirrored = IsRightToLeftLanguage() && FRightAlign;
  if (lbTitle) {
    if (FAutoTitleDist) {
      // Cutting must be off before Width() is read, so that the distance comes from the full
      // caption. A caption 60 wide gives a distance of 65.
      lbTitle->SetCutTextLength(false);
      FTitleDist = lbTitle->Width() + 5;
    } else {
      lbTitle->SetCutTextLength(true);
    }
    lbTitle->SetCutTextAutoSizeWidth(FTitleDist - 5);
    // With Left 200, Width 100, distance 96 and a title 91 wide, the title runs from 104 to 195.
    // Mirrored, it starts at 200 + 100 + 96 - 91 = 305, which again leaves a gap of 5.
    lbTitle->SetLeft(mirrored ? Left() + Width() + FTitleDist - lbTitle->Width() : Left() - FTitleDist);
    lbTitle->SetTop(Top() + Height() / 2 - lbTitle->Height() / 2);
  } else if (FAutoTitleDist) {
    FTitleDist = 0;
  }
  if (lbExtension) {
    lbExtension->SetLeft(mirrored ? Left() - lbExtension->Width() - 5 : Left() + Width() + 5);
    lbExtension->SetTop(Top() + Height() / 2 - lbExtension->Height() / 2);
  }
  fInLayout = false;
}

void TQuorWinEdit::SetTitle(const std::string& Value) {
  FTitle = Value;
  LayoutLabels();
}

void TQuorWinEdit::SetExtension(const std::string& Value) {
  FExtension = Value;
  LayoutLabels();
}

void TQuorWinEdit::SetTitleDist(int Value) {
  FTitleDist = Value;
  LayoutLabels();
}

void TQuorWinEdit::SetAutoTitleDist(bool Value) {
  FAutoTitleDist = Value;
  LayoutLabels();
}

void TQuorWinEdit::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TQuorBaseEdit::SetBounds(ALeft, ATop, AWidth, AHeight);
  LayoutLabels();
}

void TQuorWinEdit::ScaleBy(int M, int D) {
  // The distance is scaled by hand so that the next layout agrees with the scaled labels: 96
  // scaled by 5/4 becomes 120. A D of 0 leaves it unchanged.
  if (D != 0) FTitleDist = MulDiv(FTitleDist, M, D);
  // The labels are the parent's children and scale with it; laying them out here as well would
  // scale their places twice.
  bool wasInLayout = fInLayout;
  // The earlier value is restored afterwards and not simply set to false, so a layout already in
  // progress keeps its guard.
  fInLayout = true;
  TQuorBaseEdit::ScaleBy(M, D);
  fInLayout = wasInLayout;
}

void TQuorWinEdit::SetInactiveColor(TColor Value) {
  FInActiveColor = Value;
  UpdateEditColor();
}

void TQuorWinEdit::SetActiveColor(TColor Value) {
  FActiveColor = Value;
  UpdateEditColor();
}

void TQuorWinEdit::SetShowReadonlyGray(bool Value) {
  FShowReadonlyGray = Value;
  UpdateEditColor();
}

// The message goes through WndProc to UpdateEditColor, which reads ReadOnly(), so the inherited
// setter has to run first.
void TQuorWinEdit::SetReadOnly(bool Value) {
  TQuorBaseEdit::SetReadOnly(Value);
  Perform(EM_SETREADONLY, Value ? 1 : 0);
}

void TQuorWinEdit::SetRightAlign(bool Value) {
  if (Value == FRightAlign) return;
  FRightAlign = Value;
  SetAlignment(Value ? taRightJustify : taLeftJustify);
}

// Index runs from 1 to 5; other values give nullptr, and SetConnLabel ignores them.
TControl* TQuorWinEdit::ConnLabel(int Index) const {
  return Index >= 1 && Index <= 5 ? FConnLabels[Index - 1] : nullptr;
}

// The edit registers with the new label and withdraws from the old one, so Notification can clear
// the slot if the label is destroyed first. The label takes over the edit's enabled and visible
// state at once.
void TQuorWinEdit::SetConnLabel(int Index, TControl* Value) {
  if (Index < 1 || Index > 5) return;
  TControl*& slot = FConnLabels[Index - 1];
  if (slot) slot->RemoveFreeNotification(this);
  slot = Value;
  if (Value) Value->FreeNotification(this);
  UpdateLabelStates();
}

void TQuorWinEdit::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorBaseEdit::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // The parent frees the labels when it goes first.
  if (AComponent == lbTitle) lbTitle = nullptr;
  if (AComponent == lbExtension) lbExtension = nullptr;
  if (AComponent == fWrapper) fWrapper = nullptr;
  // The loop goes on after a match because the same label may sit in more than one slot.
  for (auto*& l : FConnLabels)
    if (l == AComponent) l = nullptr;
}

// Disabled edits get the inactive colour. Read-only ones get it only with FShowReadonlyGray set;
// otherwise they look like editable ones.
void TQuorWinEdit::UpdateEditColor() {
  bool gray = !Enabled() || (ReadOnly() && FShowReadonlyGray);
  SetColor(gray ? FInActiveColor : FActiveColor);
}

// In the 2016 style the frame becomes one flat outer cut, which BevelEdges turns into a 1 pixel
// line in the shadow colour all round. The labels take the edit's font colour in either style.
void TQuorWinEdit::ApplyEditStyle() {
  if (IsColorStyle2016() && fCanAdoptBorderStyle) {
    fBevelOuter = bvLowered;
    fBevelKind = TBevelKind::bkFlat;
    fBevelInner = bvNone;
    fBorder = false;
    ApplyFrameStyle();
  }
  for (TQuorWinLabel* l : {static_cast<TQuorWinLabel*>(lbTitle), lbExtension}) {
    if (!l) continue;
    l->Font().SetColor(Font().Color());
    ApplyAppFontToControl(*l);
  }
}

void TQuorWinEdit::UpdateLabelStates() {
  for (TControl* l : FConnLabels)
    if (l) {
      l->SetEnabled(Enabled());
      l->SetVisible(Visible());
    }
  for (TControl* l : {static_cast<TControl*>(lbTitle), static_cast<TControl*>(lbExtension)})
    if (l) {
      l->SetEnabled(Enabled());
      l->SetVisible(Visible());
    }
}

void TQuorWinEdit::VisibleChanged() {
  TQuorBaseEdit::VisibleChanged();
  UpdateLabelStates();
}

void TQuorWinEdit::Loaded() {
  TQuorBaseEdit::Loaded();
  ApplyEditStyle();
  UpdateEditColor();
}

// The inherited handling comes first, so colours and labels are worked out from the new state.
void TQuorWinEdit::WndProc(TMessage& Message) {
  TQuorBaseEdit::WndProc(Message);
  switch (Message.Msg) {
    case CM_ENABLEDCHANGED:
      UpdateLabelStates();
      UpdateEditColor();
      ApplyEditStyle();
      break;
    case EM_SETREADONLY: UpdateEditColor(); break;
    case QM_NEEDEDWIDTH:
      // The needed width reaches from the edit's left edge to the right edge of the extension.
      // With Left 200, Width 100 and an extension 20 wide placed at 305, it is 305 + 20 - 200 =
      // 125.
      Message.Result = lbExtension ? lbExtension->Left() + lbExtension->Width() - Left() : Width();
      break;
    default: break;
  }
}

// An edit without a name couldn't be told apart in the log, so its title is added if it has one.
void TQuorWinEdit::LogExit() {
  if (!Name().empty() || FTitle.empty())
    LogControlEventText(this, "Exit", {});
  else
    LogControlEventText(this, "Exit", "Title: \"" + FTitle + "\"");
}

// A text of spaces counts as a value here, whereas IntGetValid trims before it tests.
bool TQuorWinEdit::FocusCanInNextField() {
  if (FNoValueExit || !Text().empty()) return true;
  QuorMessageDlg(FormText("Bitte geben Sie einen Wert ein!", 99, 8483), mtConfirmation,
                 MsgDlgButtons({mbOK}), 0, mbOK);
  return false;
}

// FNotValidText is cleared first so that the reason of an earlier failure doesn't remain after a
// successful check.
bool TQuorWinEdit::IntGetValid() {
  FNotValidText.clear();
  if (FNeedEdit && TrimAndCollapseSpaces(Text()).empty()) {
    FNotValidText = FormText("Es muß ein Wert eingegeben werden!", 99, 8478);
    return false;
  }
  return true;
}

// A disabled edit is valid whatever it holds, since the user couldn't correct it. The focus is set
// after the message, so the user ends up in the field concerned. Without FNotValidMessage the
// caller gets only the result and FNotValidText.
bool TQuorWinEdit::Valid() {
  if (!Enabled()) return true;
  bool ok = IntGetValid();
  if (!ok && FNotValidMessage) {
    QuorMessageDlg(FNotValidText, mtWarning, MsgDlgButtons({mbOK}), 0, mbOK);
    ShowAndFocusControl(this, true);
  }
  return ok;
}

// The value of a primary edit is read only while a record is inserted or copied, so editing an
// existing one can't change its key. Filling and clearing are allowed in each state.
bool TQuorWinEdit::CanUpdateValue(tUpdateDir Dir, TDialogState DlgState) {
  if (!IsPrimary() || Dir != ud_get) return true;
  return DlgState == dsInsert || DlgState == dsCopy;
}

// ud_clear empties both the variable and the edit. When CanUpdateValue refuses, neither is
// touched.
void TQuorWinEdit::UpdateVarStr(std::string& V, tUpdateDir Dir, TDialogState DlgState) {
  if (!CanUpdateValue(Dir, DlgState)) return;
  switch (Dir) {
    case ud_get: V = Text(); break;
    case ud_set: SetText(V); break;
    case ud_clear:
      V.clear();
      SetText({});
      break;
  }
}

// MaxLen limits only what is read from the edit; a longer S is still shown whole by ud_set.
void TQuorWinEdit::UpdateVarSS(std::string& S, int MaxLen, tUpdateDir Dir, TDialogState DlgState) {
  if (!CanUpdateValue(Dir, DlgState)) return;
  switch (Dir) {
    case ud_get: S = CutBytes(Text(), MaxLen); break;
    case ud_set: SetText(S); break;
    case ud_clear:
      S.clear();
      SetText({});
      break;
  }
}

// Only ud_set decodes; ud_get stores the edit's text as it is. The second argument of
// DecodeFileText is the OEM flag that UpdateVarUTF8SS leaves to its caller.
void TQuorWinEdit::UpdateVarUTF8(std::string& V, tUpdateDir Dir, TDialogState DlgState) {
  if (!CanUpdateValue(Dir, DlgState)) return;
  switch (Dir) {
    case ud_get: V = Text(); break;
    case ud_set: SetText(DecodeFileText(V, true, true)); break;
    case ud_clear:
      SetText({});
      V.clear();
      break;
  }
}

// The cut comes after UpdateVarDos, so MaxLen counts the bytes of what that call left in S.
void TQuorWinEdit::UpdateVarDosSS(std::string& S, int MaxLen, tUpdateDir Dir, TDialogState DlgState) {
  UpdateVarDos(S, Dir, DlgState);
  if (Dir == ud_get) S = CutBytes(S, MaxLen);
}

void TQuorWinEdit::UpdateVarUTF8SS(std::string& S, int MaxLen, tUpdateDir Dir, bool aOem,
                                   TDialogState DlgState) {
  if (!CanUpdateValue(Dir, DlgState)) return;
  switch (Dir) {
    case ud_get: S = CutBytes(Text(), MaxLen); break;
    case ud_set: SetText(DecodeFileText(S, aOem, true)); break;
    case ud_clear:
      SetText({});
      S.clear();
      break;
  }
}

// Differs from UpdateVarUTF8SS only in how ud_set decodes the stored text.
void TQuorWinEdit::UpdateVarUTF8SSWin(std::string& S, int MaxLen, tUpdateDir Dir, TDialogState DlgState) {
  if (!CanUpdateValue(Dir, DlgState)) return;
  switch (Dir) {
    case ud_get: S = CutBytes(Text(), MaxLen); break;
    case ud_set: SetText(DecodeFileTextAnsi(S)); break;
    case ud_clear:
      SetText({});
      S.clear();
      break;
  }
}

// The UTF-8 mode is switched off before the permission test, so this happens even when the value
// itself isn't exchanged. On ud_get the text is converted before it is cut, so MaxLen counts bytes
// of the converted text.
void TQuorWinEdit::UpdateVarKey(std::string& S, int MaxLen, tUpdateDir Dir, TDialogState DlgState) {
  Setutf8(false);
  if (!CanUpdateValue(Dir, DlgState)) return;
  switch (Dir) {
    case ud_get: S = CutBytes(StrToOemText(Text(), true), MaxLen); break;
    case ud_set: SetText(DecodeFileText(S, true, true)); break;
    case ud_clear:
      SetText({});
      S.clear();
      break;
  }
}

// Returns the value to store instead of changing a variable. When the exchange is refused it
// returns aValue, so callers can assign the result in each case. ud_clear empties only the edit
// and also returns aValue.
std::string TQuorWinEdit::UpdateString(const std::string& aValue, tUpdateDir Dir, TDialogState DlgState) {
  if (!CanUpdateValue(Dir, DlgState)) return aValue;
  switch (Dir) {
    case ud_get: return Text();
    case ud_set: SetText(aValue); return aValue;
    case ud_clear: SetText({}); return aValue;
  }
  return aValue;
}

// Works like UpdateString, but reads at most 255 bytes and decodes the value before showing it.
std::string TQuorWinEdit::UpdateUTF8String(const std::string& aValue, tUpdateDir Dir, TDialogState DlgState) {
  if (!CanUpdateValue(Dir, DlgState)) return aValue;
  switch (Dir) {
    case ud_get: return CutBytes(Text(), 255);
    case ud_set: SetText(DecodeFileText(aValue, false, true)); return aValue;
    case ud_clear: SetText({}); return aValue;
  }
  return aValue;
}

// ---------------------------------------------------------------- TQuorWinCheckbox

TQuorWinCheckbox::TQuorWinCheckbox(TComponent* AOwner)
    : TCheckBox(AOwner), FHintInfo(std::make_unique<TOfficeHintInfo>()) {
  SetHeight(ScaleByDpi(15));
}

TQuorWinCheckbox::~TQuorWinCheckbox() {
  Destroying();
  SetWrapper(nullptr);
}

void TQuorWinCheckbox::SetWrapper(TQuorCustomFormWrapper* Value) {
  TQuorCustomFormWrapper::Change(this, fWrapper, Value, OnClick);
}

void TQuorWinCheckbox::Notification(TComponent* AComponent, TOperation Operation) {
  TCheckBox::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == fWrapper) fWrapper = nullptr;
}

// fGrayed is set first because UpdateWidget reads it. Graying leaves the checked value as it was,
// so Checked() still returns the earlier one.
void TQuorWinCheckbox::SetState(TCheckBoxState Value) {
  fGrayed = Value == cbGrayed;
  if (!fGrayed) SetChecked(Value == cbChecked);
  UpdateWidget();
}

// Switching the mode off doesn't end the gray state; a click or SetState with another value does.
void TQuorWinCheckbox::SetDifferentValuesMode(bool Value) {
  fDifferentValuesMode = Value;
  if (Value) SetState(cbGrayed);
}

void TQuorWinCheckbox::Loaded() {
  TCheckBox::Loaded();
  ApplyAppFontToControl(*this);
}

// The log entry is written before the inherited Click, so it precedes whatever the click handler
// logs.
void TQuorWinCheckbox::Click() {
  std::string text = Checked() ? "Checked: False" : "Checked: True";  // the state after the click
  if (Tag() != 0) text = JoinWithSeparator(text, "Tag: " + std::to_string(Tag()), " / ");
  LogControlEventText(this, "Click", text);
  fGrayed = false;
  TCheckBox::Click();
}

// With a right-justified, single-line caption only the box and the text react, not the empty space
// beside them. At 96 dpi and a text 60 wide, X up to 78 hits; in a right-to-left language with
// Width 200, X from 122 on. In the other layouts the whole control reacts.
bool TQuorWinCheckbox::HitTest(int X, int Y) {
  if (X < 0 || Y < 0 || X >= Width() || Y >= Height()) return false;
  if (fAlignment != taRightJustify || fWordWrap) return true;
  Canvas().Font().Assign(Font());
  TRect r = Rect(0, 0, 0, 0);
  Canvas().DrawText(Caption(), r, DT_CALCRECT | DT_SINGLELINE);
  int textW = r.Width();
  if (IsRightToLeftLanguage()) return X >= Width() - ScaleByDpi(18) - textW;
  return X <= textW + ScaleByDpi(18);
}

void TQuorWinCheckbox::SetAlignment(TAlignment Value) {
  if (Value == fAlignment) return;
  fAlignment = Value;
  UpdateWidget();
}

void TQuorWinCheckbox::SetWordWrap(bool Value) {
  if (Value == fWordWrap) return;
  fWordWrap = Value;
  UpdateWidget();
}

namespace {
// The platform's check box: presses where the hit test answers "nowhere" are swallowed, and a
// completed click (mouse or Space) goes through the control's Click, like our own painting.
class TCheckBoxHitFilter : public QObject {
 public:
  TCheckBoxHitFilter(QObject* Parent, TQuorWinCheckbox* Box) : QObject(Parent), fBox(Box) {}
  // Returning true swallows the event, false passes it on to the widget.
  bool eventFilter(QObject* O, QEvent* E) override {
    auto* b = qobject_cast<QCheckBox*>(O);
    switch (E->type()) {
      case QEvent::MouseButtonPress:
      // Qt sends a double click in place of the second press, so it needs the same test, or quick
      // clicks beside the caption would get through.
      case QEvent::MouseButtonDblClick: {
        QPoint p = static_cast<QMouseEvent*>(E)->position().toPoint();
        return !fBox->HitTest(p.x(), p.y());
      }
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(E);
        // A release is handled only if the press was accepted before, which isDown() tells.
        if (!b || m->button() != Qt::LeftButton || !b->isDown()) return false;
        // The button is lifted by hand and the event swallowed, because Qt would otherwise click
        // the box itself in addition to ClickBox. A release outside the box lifts it without a
        // click.
        b->setDown(false);
        if (b->rect().contains(m->position().toPoint())) ClickBox();
        return true;
      }
      case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(E);
        // A held Space key also sends repeated releases; only the real one may click.
        if (!b || k->key() != Qt::Key_Space || k->isAutoRepeat() || !b->isDown()) return false;
        b->setDown(false);
        ClickBox();
        return true;
      }
      default: return false;
    }
  }
  void ClickBox() {
    // The filter is a child of the widget and can be destroyed with it by a click handler. The
    // lambda therefore holds the check box and not the filter.
    TQuorWinCheckbox* box = fBox;
    SafeCall(box, [box] {
      if (box->Enabled()) box->Click();
    });
  }

 private:
  TQuorWinCheckbox* fBox;
};
}  // namespace

QWidget* TQuorWinCheckbox::CreateWidget(QWidget* ParentWidget) {
  // Decided anew each time the widget is created. When the control paints itself it gets a plain
  // widget, so the QCheckBox cast in UpdateWidget fails and PaintWindow does the drawing.
  fOwnPainted = IsColorStyle2016() && StyleServicesEnabled() && !IsDesigning();
  if (fOwnPainted) return TWinControl::CreateWidget(ParentWidget);
  QWidget* w = TCheckBox::CreateWidget(ParentWidget);
  w->installEventFilter(new TCheckBoxHitFilter(w, this));
  return w;
}

void TQuorWinCheckbox::CreateWnd() {
  TCheckBox::CreateWnd();
  // Clicks take the focus only inside the hit area (MouseDown).
  if (fOwnPainted) Widget()->setFocusPolicy(TabStop() ? Qt::TabFocus : Qt::NoFocus);
}

void TQuorWinCheckbox::UpdateWidget() {
  TCheckBox::UpdateWidget();
  if (auto* b = dynamic_cast<QCheckBox*>(Widget())) {
    b->setLayoutDirection(fAlignment == taLeftJustify ? Qt::RightToLeft : Qt::LeftToRight);
    if (fGrayed) {
      // The signals are blocked because a state set by the program must not look like a click by
      // the user.
      QSignalBlocker block(b);
      b->setTristate(true);
      b->setCheckState(Qt::PartiallyChecked);
    } else if (b->isTristate()) {
      QSignalBlocker block(b);
      b->setTristate(false);
      b->setChecked(Checked());
    }
  }
  Invalidate();
}

// The box is at the left for taRightJustify, at the right otherwise; a right-to-left language
// changes the sides (as the hit test does).
bool TQuorWinCheckbox::BoxAtLeft() const { return (fAlignment == taRightJustify) != IsRightToLeftLanguage(); }

TRect TQuorWinCheckbox::BoxRect() {
  TRect client = ClientRect();
  int glyphW = CheckBoxGlyphSize().X;
  if (BoxAtLeft()) return Rect(client.Left, client.Top, client.Left + glyphW, client.Bottom);
  return Rect(client.Right - glyphW, client.Top, client.Right, client.Bottom);
}

// The height is centred and the width is limited to the space beside the box. At 96 dpi with a
// client of 100 by 15, a glyph 13 wide and a text of 60 by 13, the text area starts at 16 and the
// result is 16, 1, 76, 14. In a right-to-left language it runs from 24 to 84.
TRect TQuorWinCheckbox::TextRect() {
  TRect client = ClientRect();
  TRect box = BoxRect();
  int gap = fAlignment == taRightJustify ? ScaleByDpi(3) : 0;
  TRect area = BoxAtLeft() ? Rect(box.Right + gap, client.Top, client.Right, client.Bottom)
                           : Rect(client.Left, client.Top, box.Left - gap, client.Bottom);
  Canvas().Font().Assign(Font());
  TRect r = Rect(area.Left, 0, area.Right, 0);
  // An empty caption is measured as one space so that the rectangle still has the height of a
  // line.
  Canvas().DrawText(Caption().empty() ? std::string(" ") : Caption(), r,
                    DT_CALCRECT | DT_LEFT | (fWordWrap ? DT_WORDBREAK : DT_SINGLELINE));
  int w = std::min(r.Width(), area.Width()), h = r.Height();
  int top = (Height() - h) / 2;
  // Mirrored in a right-to-left language: the caption ends at the right of its area.
  int left = IsRightToLeftLanguage() ? area.Right - w : area.Left;
  return Rect(left, top, left + w, top + h);
}

// While the mouse button is held, leaving the hit area shows the box as released and returning
// shows it as pressed again. Space presses it wherever the mouse is.
TCheckBoxMouseState TQuorWinCheckbox::MouseState() const {
  if (!Enabled()) return cbmNormal;
  if ((fMouseInside && fButtonDown) || fSpaceDown) return cbmPressed;
  return fMouseInside ? cbmHot : cbmNormal;
}

void TQuorWinCheckbox::PaintWindow(TCanvas& C) {
  if (!fOwnPainted) {
    TCheckBox::PaintWindow(C);
    return;
  }
  TRect client = ClientRect();
  C.Brush().Style = bsSolid;
  C.Brush().Color = Parent() ? Parent()->Color() : Color();
  C.FillRect(client);

  TPoint glyph = CheckBoxGlyphSize();
  TRect box = BoxRect();
  TCheckBoxElementState state{Checked(), fGrayed, !Enabled(), MouseState()};
  // When no themed box can be drawn, the classic one stands in; it shows gray as checked and
  // inactive together.
  if (!DrawThemedCheckBox(C, box, glyph, state))
    DrawFrameControlCheckBox(C, box, glyph, Checked() || fGrayed, !Enabled() || fGrayed);

  TRect text = TextRect();
  C.Font().Assign(Font());
  if (!Enabled()) C.Font().SetColor(static_cast<TColor>(TPavilexColors::InactiveTextColor));
  C.Brush().Style = bsClear;
  TRect drawn = text;
  C.DrawText(Caption(), drawn, (IsRightToLeftLanguage() ? DT_RIGHT : DT_LEFT) | DT_NOCLIP | (fWordWrap ? DT_WORDBREAK : DT_SINGLELINE));

  if (Focused() && !Caption().empty()) {
    TRect f = Rect(text.Left - 1, std::max(0, text.Top - 1), text.Right + 1, std::min(Height(), text.Bottom + 1));
    TColor ink = Font().Color();
    // The counter runs on through the four edges, so the dots keep alternating round the corners.
    // The loops visit each corner once: a 4 by 3 frame takes 4 + 2 + 3 + 1 = 10 pixels, an even
    // number, so the pattern closes without two dots side by side.
    int i = 0;
    auto dot = [&](int X, int Y) {
      if (i++ % 2 == 0) C.SetPixel(X, Y, ink);
    };
    for (int x = f.Left; x < f.Right; ++x) dot(x, f.Top);
    for (int y = f.Top + 1; y < f.Bottom; ++y) dot(f.Right - 1, y);
    for (int x = f.Right - 2; x >= f.Left; --x) dot(x, f.Bottom - 1);
    for (int y = f.Bottom - 2; y > f.Top; --y) dot(f.Left, y);
  }
}

void TQuorWinCheckbox::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_MOUSEENTER: fMouseInside = true; Invalidate(); break;
    case CM_MOUSELEAVE: fMouseInside = false; Invalidate(); break;
    default: break;
  }
  TCheckBox::WndProc(Message);
}

// A press outside the hit area ends here, so it sets neither the focus nor the pressed state and
// isn't passed on.
void TQuorWinCheckbox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (!HitTest(X, Y)) return;
  if (Button == mbLeft) {
    fButtonDown = true;
    if (fOwnPainted && CanFocus() && !Focused()) SetFocus();
    Invalidate();
  }
  TCheckBox::MouseDown(Button, Shift, X, Y);
}

void TQuorWinCheckbox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft && fButtonDown) {
    fButtonDown = false;
    Invalidate();
  }
  TCheckBox::MouseUp(Button, Shift, X, Y);
}

// CM_MOUSEENTER covers the whole control; each move narrows this to the hit area, so the box isn't
// shown as hot beside its caption.
void TQuorWinCheckbox::MouseMove(TShiftState Shift, int X, int Y) {
  bool inside = HitTest(X, Y);
  if (inside != fMouseInside) {
    fMouseInside = inside;
    Invalidate();
  }
  TCheckBox::MouseMove(Shift, X, Y);
}

// The inherited call comes first and may change Key, which is passed by reference. fSpaceDown
// keeps key repeats from starting another press.
void TQuorWinCheckbox::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCheckBox::KeyDown(Key, Shift);
  if (fOwnPainted && Key == VK_SPACE && !fSpaceDown) {
    fSpaceDown = true;
    Invalidate();
  }
}

// Space clicks on release, and only if the press began in this control. The flag is cleared and
// the repaint requested before Click runs the handlers.
void TQuorWinCheckbox::KeyUp(uint16_t& Key, TShiftState Shift) {
  TCheckBox::KeyUp(Key, Shift);
  if (fOwnPainted && Key == VK_SPACE && fSpaceDown) {
    fSpaceDown = false;
    Invalidate();
    if (Enabled()) Click();
  }
}

void TQuorWinCheckbox::DoEnter() {
  TCheckBox::DoEnter();
  Invalidate();
}

void TQuorWinCheckbox::DoExit() {
  // Leaving the control with Space held drops the press, so a later release doesn't click.
  fSpaceDown = false;
  TCheckBox::DoExit();
  Invalidate();
}

bool TQuorWinCheckbox::CheckDifferentValuesCase(tUpdateDir aDir) const {
  return State() == cbGrayed && aDir == ud_get && fDifferentValuesMode;
}

void TQuorWinCheckbox::UpdateVar(bool& V, tUpdateDir Dir) {
  switch (Dir) {
    case ud_get: V = Checked(); break;
    case ud_set: SetChecked(V); break;
    case ud_clear:
      SetChecked(false);
      V = false;
      break;
  }
}

// Invers != x negates x exactly when Invers is true: a checked box then stores false. ud_clear
// checks the box if Invers is set, as that is how a V of false is shown.
void TQuorWinCheckbox::UpdateVar(bool& V, bool Invers, tUpdateDir Dir) {
  switch (Dir) {
    case ud_get: V = Invers != Checked(); break;
    case ud_set: SetChecked(Invers != V); break;
    case ud_clear:
      SetChecked(Invers);
      V = false;
      break;
  }
}

template <class T>
void TQuorWinCheckbox::UpdateBits(T& V, uint16_t Bit, tUpdateDir Dir) {
  const T bit = static_cast<T>(Bit);
  switch (Dir) {
    case ud_get:
      if (Checked())
        V = static_cast<T>(V | bit);
      else if ((V & bit) == bit)
        V = static_cast<T>(V - bit);
      break;
    case ud_set: SetChecked((V & bit) == bit); break;
    case ud_clear:
      SetChecked(false);
      V = 0;
      break;
  }
}

void TQuorWinCheckbox::UpdateVar(uint8_t& V, uint8_t Bit, tUpdateDir Dir) {
  // A gray box that stands for differing values leaves V as it is, so reading it doesn't overwrite
  // them.
  if (CheckDifferentValuesCase(Dir)) return;
  UpdateBits(V, Bit, Dir);
}
void TQuorWinCheckbox::UpdateVar(uint16_t& V, uint16_t Bit, tUpdateDir Dir) { UpdateBits(V, Bit, Dir); }
void TQuorWinCheckbox::UpdateVar(int32_t& V, uint16_t Bit, tUpdateDir Dir) { UpdateBits(V, Bit, Dir); }
void TQuorWinCheckbox::UpdateVar(int16_t& V, uint16_t Bit, tUpdateDir Dir) { UpdateBits(V, Bit, Dir); }

// ud_clear changes only the box and returns aValue, unlike UpdateBitValue, which returns 0 for the
// whole byte.
bool TQuorWinCheckbox::UpdateBoolean(bool aValue, tUpdateDir aDirection) {
  switch (aDirection) {
    case ud_get: return Checked();
    case ud_set: SetChecked(aValue); return aValue;
    case ud_clear: SetChecked(false); return aValue;
  }
  return false;
}

bool TQuorWinCheckbox::UpdateBooleanInverse(bool aValue, tUpdateDir aDirection) {
  switch (aDirection) {
    case ud_get: return !Checked();
    case ud_set: SetChecked(!aValue); return aValue;
    case ud_clear: SetChecked(false); return aValue;
  }
  return false;
}

uint8_t TQuorWinCheckbox::UpdateBitValue(uint8_t aValue, uint8_t aBit, tUpdateDir aDirection) {
  switch (aDirection) {
    case ud_get:
      if (Checked()) return static_cast<uint8_t>(aValue | aBit);
      if ((aValue & aBit) == aBit) return static_cast<uint8_t>(aValue - aBit);
      return aValue;
    case ud_set: SetChecked((aValue & aBit) == aBit); return aValue;
    case ud_clear: SetChecked(false); return 0;
  }
  return aValue;
}

// ---------------------------------------------------------------- hot keys

std::string ExtractHotkey(std::string& Caption) {
  size_t p = Caption.find('~');
  if (p == std::string::npos || p + 1 >= Caption.size()) return {};
  size_t len = 1;
  unsigned char c = static_cast<unsigned char>(Caption[p + 1]);
  if (c >= 0xF0) len = 4;
  else if (c >= 0xE0) len = 3;
  else if (c >= 0xC0) len = 2;
  std::string key = Caption.substr(p + 1, len);
  Caption.erase(p, 1 + len);
  return key;
}

// "E&xit" gives "x", a caption without "&" its first character, and an empty one or a trailing "&"
// gives 0. The conversion to UCS-4 keeps a character made of two UTF-16 units in one piece.
char32_t CaptionShortCut(const std::string& Caption) {
  if (Caption.empty()) return 0;
  QString s = ToQ(Caption);
  qsizetype amp = s.indexOf('&');
  if (amp < 0) return s.toUcs4().value(0);
  if (amp + 1 >= s.size()) return 0;
  return s.mid(amp + 1).toUcs4().value(0);
}

// ---------------------------------------------------------------- TQuorWinBitBtn

TQuorWinBitBtn::TQuorWinBitBtn(TComponent* AOwner)
    : TBitBtn(AOwner), FHintInfo(std::make_unique<TOfficeHintInfo>()) {}

TQuorWinBitBtn::~TQuorWinBitBtn() {
  if (fImages) fImages->RemoveFreeNotification(this);
}

void TQuorWinBitBtn::SetImageIndexDisabled(int Value) {
  if (Value == fImageIndexDisabled) return;
  fImageIndexDisabled = Value;
  Invalidate();
}

void TQuorWinBitBtn::SetImageIndex(int Value) {
  fImageIndex = Value;
  Invalidate();
}

void TQuorWinBitBtn::SetImages(TCustomImageList* Value) {
  // The registration moves from the old list to the new one, so Notification can clear fImages
  // when the list is destroyed before the button.
  if (fImages) fImages->RemoveFreeNotification(this);
  fImages = Value;
  if (fImages) fImages->FreeNotification(this);
  Invalidate();
}

void TQuorWinBitBtn::Notification(TComponent* AComponent, TOperation Operation) {
  TBitBtn::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == fImages) fImages = nullptr;
}

void TQuorWinBitBtn::Loaded() {
  TBitBtn::Loaded();
  std::string caption = Caption();
  std::string key = ExtractHotkey(caption);
  if (!key.empty()) {
    fHotkey = key;
    SetCaption(caption);
  }
  ApplyAppFontToControl(*this);
}

// Left and Top are relative to the parent, so the parent converts them to screen coordinates. For
// a button of 80 by 24 at screen position 300, 200, pulBottom gives 300, 224, pulTop 300, 176,
// pulLeft 220, 200 and pulRight 380, 200.
TPoint TQuorWinBitBtn::PopupPoint(TPopupLocation Location) const {
  TPoint p = Parent() ? Parent()->ClientToScreen({Left(), Top()}) : TPoint{Left(), Top()};
  switch (Location) {
    case pulBottom: p.Y += Height(); break;
    case pulTop: p.Y -= Height(); break;
    case pulLeft: p.X -= Width(); break;
    case pulRight: p.X += Width(); break;
  }
  return p;
}

void TQuorWinBitBtn::ShowPopup(TPopupMenu* pm, TPopupLocation Location) {
  if (!pm) return;
  TPoint p = PopupPoint(Location);
  pm->Popup(p.X, p.Y);
}

void TQuorWinBitBtn::Click() {
  LogControlEvent(this, "Click");
  TBitBtn::Click();
}

// Index and At may be used only if the result is true, as Index is written in either case. The
// image qualifies only on a button without caption and glyph. It is centred: 16 wide on a button
// of 24 starts at 4.
bool TQuorWinBitBtn::ImageOnlyPlace(int& Index, TPoint& At) const {
  Index = fImageIndex;
  if (!Enabled() && fImageIndexDisabled >= 0) Index = fImageIndexDisabled;
  if (!fImages || Index < 0 || Index >= fImages->Count() || !Caption().empty() || !Glyph().Empty())
    return false;
  At = {(Width() - fImages->Width()) / 2, (Height() - fImages->Height()) / 2};
  return true;
}

void TQuorWinBitBtn::AfterPaint(TCanvas& Canvas) { DrawImageOnly(Canvas); }

void TQuorWinBitBtn::DrawImageOnly(TCanvas& Canvas) {
  int index;
  TPoint at;
  if (ImageOnlyPlace(index, at)) fImages->Draw(Canvas, at.X, at.Y, index, true);
}

// ---------------------------------------------------------------- TQuorWinSpeedButton

TQuorWinSpeedButton::TQuorWinSpeedButton(TComponent* AOwner)
    : TSpeedButton(AOwner), FOfficeHint(std::make_unique<TOfficeHintInfo>()) {}

TQuorWinSpeedButton::~TQuorWinSpeedButton() = default;

void TQuorWinSpeedButton::SetMarginEx(int Value) {
  fMargin = Value;
  LayoutChanged();
}

void TQuorWinSpeedButton::SetOrigin(TPoint Value) {
  FOrigin = Value;
  Invalidate();
}

void TQuorWinSpeedButton::SetImageIndex(int Value) {
  fImageIndex = Value;
  Invalidate();
}

void TQuorWinSpeedButton::Resize() {
  TSpeedButton::Resize();
  LayoutChanged();
}

void TQuorWinSpeedButton::Loaded() {
  TSpeedButton::Loaded();
  std::string caption = Caption();
  std::string key = ExtractHotkey(caption);
  if (!key.empty()) {
    fHotkey = key;
    SetCaption(caption);
  }
  ApplyAppFontToControl(*this);
}

void TQuorWinSpeedButton::Paint() {
  TSpeedButton::Paint();
  if (!fImgList) return;
  TCustomImageList* list = fImgList;
  int index = fImageIndex;
  // Only the first matching case applies: a disabled button prefers its own list, then its own
  // index in the normal list. If it has neither and is down, it uses the selected list like an
  // enabled one.
  if (!Enabled() && fImageListDisabled)
    list = fImageListDisabled;
  else if (!Enabled() && fImageIndexDisabled >= 0)
    index = fImageIndexDisabled;
  else if (Down() && fImageListSelected)
    list = fImageListSelected;
  // The index is checked against the list chosen above, because the lists may differ in length.
  if (index >= 0 && index < list->Count()) list->Draw(Canvas(), FOrigin.X, FOrigin.Y, index, true);
}

void TQuorWinSpeedButton::ShowPopup(TPopupMenu* pm, TPopupLocation Location) {
  if (!pm) return;
  TPoint p = Parent() ? Parent()->ClientToScreen({Left(), Top()}) : TPoint{Left(), Top()};
  switch (Location) {
    case pulBottom: p.Y += Height(); break;
    case pulTop: p.Y -= Height(); break;
    case pulLeft: p.X -= Width(); break;
    case pulRight: p.X += Width(); break;
  }
  pm->Popup(p.X, p.Y);
}

// ---------------------------------------------------------------- TQuorCustomWinMemo

void TQuorCustomWinMemo::WndProc(TMessage& Message) {
  if (Message.Msg == QM_KEEPSENTER) {
    // The answer is final: the inherited handler never sees this message and so can't replace the
    // result.
    Message.Result = 1;
    return;
  }
  TMemo::WndProc(Message);
}

}  // namespace quor
