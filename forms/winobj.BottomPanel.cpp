/*
 * Keeps two kinds of bottom button bar in step with a bit set of button kinds. A changed set
 * reaches CreateButtons, which deletes and creates buttons until the button array matches the set,
 * then passes on to placement and enabling. The arrays are indexed by the kind's enum value, and a
 * standard button carries the same value in its Tag, so ButtonClick can get from a click to its
 * event. Placement runs again on resize and after changes such as alignment, and enabling runs
 * again after a click if the bar survived it. Default texts, glyphs and the closing action are
 * shared by both bars.
 */
#include "forms/winobj.BottomPanel.h"

#include <algorithm>
#include <cmath>

#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"
#include "forms/FormText.h"
#include "forms/winbasics.h"
#include "platform/ui/StringUtils.h"

namespace quor {

// Each group is laid out left to right in this order by its own pass, so Back, Next and Close
// stand in that sequence with Close outermost. A kind missing here would never be created, because
// CreateButtons walks this list.
const std::array<TQuorBottomButton, 13> cBottomPlacementOrder{
    bbNotes, bbUndo, bbLast, bbNext, bbMainMenu, bbProgExit, bbSettings, bbHelp, bbIAChange,
    bbPrint, bbSmallLast, bbSmallNext, bbClose};
// Deliberately independent of the visual order: focus starts at Next, although Back stands before
// it. With Back, Next and Close present the tab indexes become Next 0, Close 1, Back 2.
const std::array<TQuorBottomButton, 13> cBottomTabOrder{
    bbNext, bbMainMenu, bbSmallNext, bbSmallLast, bbProgExit, bbClose, bbSettings, bbHelp,
    bbIAChange, bbPrint, bbLast, bbNotes, bbUndo};

// These kinds start at the left edge whatever the alignment, and their widths stay out of the sum
// that positions the other group.
bool IsLeftGroupButton(TQuorBottomButton K) { return K == bbSettings || K == bbHelp || K == bbIAChange; }

namespace {
// Adds an accelerator mark only if the text has none: "Weiter" becomes "&Weiter", while "&Weiter"
// stays as it is.
std::string WithAmpersand(std::string S) {
  if (S.find('&') == std::string::npos) S.insert(0, "&");
  return S;
}

// An empty Name means the kind has no glyph, and ApplyGlyph then leaves the button alone.
struct TGlyphInfo {
  std::string Name;
  int NumGlyphs = 1;
  bool Right = false;  // glyph right of the text
};

// In a right-to-left language the back and forward kinds exchange their bitmaps. For the large
// pair the side of the text changes as well, so bbLast then shows the NEXT bitmap on the right.
TGlyphInfo GlyphOf(TQuorBottomButton K) {
  bool rtl = IsRightToLeftLanguage();
  switch (K) {
    case bbLast: return rtl ? TGlyphInfo{"BOTTOMPANEL_NEXT", 1, true} : TGlyphInfo{"BOTTOMPANEL_LAST", 1, false};
    case bbNext: return rtl ? TGlyphInfo{"BOTTOMPANEL_LAST", 1, false} : TGlyphInfo{"BOTTOMPANEL_NEXT", 1, true};
    case bbSettings: return {"BOTTOMPANEL_SETTINGS"};
    case bbHelp: return {"BOTTOMPANEL_HELP"};
    case bbIAChange: return {"BOTTOMPANEL_IACHANGE"};
    case bbPrint: return {"BOTTOMPANEL_PRINT"};
    case bbSmallLast: return {rtl ? "BOTTOMPANEL_SMALLNEXT" : "BOTTOMPANEL_SMALLLAST", 2};
    case bbSmallNext: return {rtl ? "BOTTOMPANEL_SMALLLAST" : "BOTTOMPANEL_SMALLNEXT", 2};
    case bbUndo: return {"BOTTOMPANEL_UNDO"};
    default: return {};
  }
}

// Must run before the button is measured, because NeededWidth and UpdateButtonWidths add the
// glyph's width. A bitmap that is missing or empty leaves a button with text only.
void ApplyGlyph(TBitBtn* Button, TQuorBottomButton K) {
  TGlyphInfo g = GlyphOf(K);
  if (g.Name.empty()) return;
  TBitmap* shared = WinObjBitmap(g.Name);
  if (!shared || shared->Empty()) return;
  // The copy keeps the letters drawn below out of the bitmap that WinObjBitmap returned.
  auto bmp = std::make_unique<TBitmap>();
  bmp->Assign(*shared);
  // This glyph gets two translatable letters drawn over the picture. The clear brush leaves the
  // picture visible around them.
  if (K == bbIAChange) {
    TCanvas& c = bmp->Canvas();
    c.Font().Assign(Button->Font());
    c.Font().SetStyle(fsBold);
    c.Brush().Style = bsClear;
    c.TextOut(0, 1, FormText("I", 99, 16359));
    c.TextOut(20, 5, FormText("A", 99, 16360));
    // Flush comes before SetGlyph so that the letters are in the bitmap the button takes over.
    static_cast<TBitmapCanvas&>(c).Flush();
  }
  Button->SetGlyph(*bmp);
  Button->SetNumGlyphs(g.NumGlyphs);
  Button->SetLayout(g.Right ? blGlyphRight : blGlyphLeft);
}

// The constructors look the texts up once and store them, so a bar keeps the language that was
// active when it was created.
void FillDefaults(std::array<std::string, 13>& Captions, std::array<std::string, 13>& Hints) {
  for (int k = 0; k < cBottomButtonCount; ++k) {
    Captions[k] = BottomButtonDefaultCaption(static_cast<TQuorBottomButton>(k));
    Hints[k] = BottomButtonDefaultHint(static_cast<TQuorBottomButton>(k));
  }
}

// The modal result ends a form that is shown modally, and Close handles one that is not. The form
// may take the bar with it, so callers must not touch members afterwards without a check. A bar
// outside any form does nothing.
void CloseParentForm(TControl* Bar) {
  if (TCustomForm* f = GetParentForm(Bar)) {
    f->SetModalResult(mrAbort);
    f->Close();
  }
}
}  // namespace

// Kinds not listed start with an empty caption. For bbMainMenu that emptiness is a signal:
// CreateButtons then chooses a substitute text.
std::string BottomButtonDefaultCaption(TQuorBottomButton K) {
  switch (K) {
    case bbLast: return WithAmpersand(FormText("&Zurück", 99, 10771));
    case bbNext: return WithAmpersand(FormText("&Weiter", 99, 10772));
    case bbProgExit: return FormText("Programm beenden", 99, 10774);
    case bbClose: return FormText("Sch&ließen", 99, 10777);
    case bbNotes: return FormText("Notizen", 99, 16324);
    default: return {};
  }
}

// Only the left group has default hints, since its buttons have no default caption. An empty hint
// also switches ShowHint off in CreateButtons.
std::string BottomButtonDefaultHint(TQuorBottomButton K) {
  switch (K) {
    case bbSettings: return FormText("Einstellungen", 99, 15871);
    case bbHelp: return FormText("Hilfe", 99, 15873);
    case bbIAChange: return FormText("Innen/Außen tauschen", 99, 15872);
    default: return {};
  }
}

// ColorToRGB comes first because a system colour such as clBtnFace holds an index, not channel
// values. With Factor 177 a channel of 240 gives 166.6 and is rounded to 167; Factor 255 changes
// nothing.
TColor DarkenColor(int Factor, TColor Color) {
  TColor c = ColorToRGB(Color);
  auto ch = [Factor](int v) { return static_cast<int>(std::lround(v * Factor / 255.0)); };
  return RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
}

// ---------------------------------------------------------------- TQuorBottomPanel

TQuorBottomPanel::TQuorBottomPanel(TComponent* AOwner) : TQuorPanel(AOwner) {
  SetFarbverlauf(true);
  SetColor(clBtnFace);
  SetEndColor(clWhite);
  SetFrame(false);
  SetBevelOuter(bvRaised);
  SetAlign(alBottom);
  SetHeight(ScaleByDpi(30));
  SetParentColor(true);
  FillDefaults(fButtonCaptions, fButtonHints);
}

TQuorBottomPanel::~TQuorBottomPanel() {
  Destroying();
  for (auto& h : Handlers) h.reset();
  // The buttons were created without an owner, so the bar deletes them itself.
  for (auto*& b : Buttons) {
    delete b;
    b = nullptr;
  }
}

// The canvas needs the button's font first, or the text would be measured in another one. With a
// bar height of 30, a text of 60 and a glyph of 16 the result is max(30, 70) + 16 = 86. A button
// with neither text nor glyph gets the bar's height as its width.
int TQuorBottomPanel::NeededWidth(TBitBtn* Button, const std::string& Caption) {
  TCanvas& c = Canvas();
  c.Font().Assign(Button->Font());
  int w = std::max(Height(), c.TextWidth(Caption) + 10);
  return std::max(Height(), w + Button->GlyphWidth());
}

// Buttons that stay in the set are left untouched, with their state and caption. The row is placed
// again only if a button came or went, but the enabled states are always refreshed.
void TQuorBottomPanel::CreateButtons() {
  bool changed = false;
  for (TQuorBottomButton k : cBottomPlacementOrder) {
    bool wanted = HasBottomButton(FAutoButtons, k);
    if (!wanted && Buttons[k]) {
      delete Buttons[k];
      Buttons[k] = nullptr;
      changed = true;
    } else if (wanted && !Buttons[k]) {
      auto* b = new TQuorWinBitBtn(nullptr);
      b->SetCaption(fButtonCaptions[k]);
      b->SetHint(fButtonHints[k]);
      b->SetShowHint(!fButtonHints[k].empty());
      // OnKeyDownBar is looked up at the key press, so a handler assigned after the buttons were
      // created still works.
      b->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
        if (OnKeyDownBar) OnKeyDownBar(Sender, Key, Shift);
      };
      ApplyGlyph(b, k);
      // The substitute caption depends on the logo, which is why SetShowLogo has this button made
      // anew. It is set before the width is measured.
      if (k == bbMainMenu && fButtonCaptions[k].empty())
        b->SetCaption(FShowLogo ? FormText("Projektcenter", 99, 18793) : fButtonCaptions[bbClose]);
      // The large pair starts at an equal width whatever its captions; the other kinds are
      // measured.
      if (k == bbLast || k == bbNext)
        b->SetBounds(b->Left(), b->Top(), 103, 25);
      else
        b->SetWidth(NeededWidth(b, b->Caption()));
      b->SetParent(this);
      b->OnClick = [this](TObject* Sender) { ButtonClick(Sender); };
      b->SetTag(k);
      Buttons[k] = b;
      changed = true;
    }
  }
  int tab = 0;
  for (TQuorBottomButton k : cBottomTabOrder)
    if (Buttons[k]) Buttons[k]->SetTabOrder(tab++);
  // The first of these kinds that is present becomes the active one. If none is, the earlier
  // choice stays, and ActiveBitBtn may then return null.
  for (TQuorBottomButton k : {bbNext, bbSmallNext, bbMainMenu, bbClose})
    if (Buttons[k]) {
      fActiveButton = k;
      break;
    }
  if (changed) ArrangeButtons();
  CheckEnabled();
}

// The first loop only adds up widths, because a right-aligned or centred row needs its total
// before the first button can be placed. The left group is placed afterwards from its own start.
void TQuorBottomPanel::ArrangeButtons() {
  int sum = 0, count = 0;
  for (TQuorBottomButton k : cBottomPlacementOrder)
    if (Buttons[k] && !IsLeftGroupButton(k)) {
      sum += Buttons[k]->Width();
      ++count;
    }
  if (count > 1) sum += fMargin * (count - 1);
  int x = 2;
  // With a client width of 600 and buttons of 103, 103 and 80 at margin 10, sum is 306. Without
  // the logo x is 600 - 306 - 20 = 274, so the row ends two margins before the edge; with it x is
  // 159, which leaves 135 pixels for the picture.
  if (FAlignment == taRightJustify)
    x = FShowLogo ? ClientWidth() - sum - 135 : ClientWidth() - sum - 2 * fMargin;
  else if (FAlignment == taCenter)
    x = ClientWidth() / 2 - sum / 2;
  // Reaches every child of this class, including buttons the bar did not create, and leaves 2
  // pixels free above and below.
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TQuorWinBitBtn*>(Controls(i)))
      b->SetBounds(b->Left(), 2, b->Width(), ClientHeight() - 4);
  // Advances x through the captured reference, so the calls must follow the placement order.
  auto place = [&](TBitBtn* b) {
    b->SetBounds(b->Left(), 2, b->Width(), ClientHeight() - 4);
    SetLeftMirrored(b, x);
    // A button narrower than it is tall becomes square by losing height; the V2 bar widens it
    // instead.
    if (b->Width() < b->Height()) b->SetHeight(b->Width());
    x += b->Width() + fMargin;
    b->Font().SetSize(8);
  };
  for (TQuorBottomButton k : cBottomPlacementOrder)
    if (Buttons[k] && !IsLeftGroupButton(k)) place(Buttons[k]);
  x = 10;
  for (TQuorBottomButton k : cBottomPlacementOrder)
    if (Buttons[k] && IsLeftGroupButton(k)) place(Buttons[k]);
}

void TQuorBottomPanel::SetAutoButtons(TQuorBottomButtons Value) {
  if (Value == FAutoButtons) return;
  FAutoButtons = Value;
  CreateButtons();
  Invalidate();
}

// The logo affects the main menu caption and the space kept free on the right. Deleting the button
// makes CreateButtons build it with the new caption and place the row again. Without that button
// only a right-aligned row has to move.
void TQuorBottomPanel::SetShowLogo(bool Value) {
  if (Value == FShowLogo) return;
  FShowLogo = Value;
  if (Buttons[bbMainMenu]) {
    delete Buttons[bbMainMenu];
    Buttons[bbMainMenu] = nullptr;
    CreateButtons();
  } else if (FAlignment == taRightJustify) {
    ArrangeButtons();
  }
  Invalidate();
}

void TQuorBottomPanel::SetMargin(int Value) {
  if (Value == fMargin) return;
  fMargin = Value;
  ArrangeButtons();
}

void TQuorBottomPanel::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  ArrangeButtons();
}

// Having an event is one of the things that make a kind valid, so the button is enabled or
// disabled at once. An empty function removes the event.
void TQuorBottomPanel::SetEvent(TQuorBottomButton K, TNotifyEvent Value) {
  Events[K] = std::move(Value);
  CheckEnabled();
}

void TQuorBottomPanel::SetOnButtonValid(TQuorBottomButtonValidEvent Value) {
  FOnButtonValid = std::move(Value);
  CheckEnabled();
}

// The move frees the previous handler before CheckEnabled asks the new one. Null just removes it.
void TQuorBottomPanel::SetEventHandler(TQuorBottomButton K, std::unique_ptr<TQuorEventHandler> Handler) {
  Handlers[K] = std::move(Handler);
  CheckEnabled();
}

// A caption set later keeps the button's width while it fits; a caption that would be cut
// widens the button and the row is placed again.
void TQuorBottomPanel::SetButtonCaption(TQuorBottomButton K, const std::string& Text) {
  if (SameText(Text, fButtonCaptions[K])) return;
  fButtonCaptions[K] = Text;
  TBitBtn* b = Buttons[K];
  // Without a button the text is only stored, and CreateButtons uses it when the kind is added.
  if (!b) return;
  b->SetCaption(Text);
  int needed = NeededWidth(b, Text);
  if (needed > b->Width()) {
    b->SetWidth(needed);
    ArrangeButtons();
  }
}

// The main menu and Close kinds are valid without an event, because ButtonClick has a built-in
// action for them. The callback runs last and has the final word: Next without event or handler
// arrives as false and can be turned on, a valid kind can be turned off.
bool TQuorBottomPanel::EvaluateValid(TQuorBottomButton K) {
  bool valid = static_cast<bool>(Events[K]) || (Handlers[K] && Handlers[K]->Valid()) ||
               K == bbMainMenu || K == bbClose;
  if (FOnButtonValid) FOnButtonValid(this, K, valid);
  return valid;
}

void TQuorBottomPanel::CheckEnabled() {
  for (int i = 0; i < cBottomButtonCount; ++i) {
    auto k = static_cast<TQuorBottomButton>(i);
    if (!Buttons[k]) continue;
    bool valid = EvaluateValid(k);
    if (!Buttons[k]) continue;  // the event may have changed the set
    Buttons[k]->SetEnabled(valid);
    // Only a handler controls visibility; without one the button keeps the state it has.
    if (Handlers[k]) Buttons[k]->SetVisible(Handlers[k]->Visible());
  }
}

// Not a pure query: it brings the button's enabled and visible state up to date before reporting
// it. The pointer is tested twice because the callback in EvaluateValid may remove the button.
bool TQuorBottomPanel::GetButtonValid(TQuorBottomButton K) {
  if (!Buttons[K]) return false;
  bool valid = EvaluateValid(K);
  if (!Buttons[K]) return false;
  Buttons[K]->SetEnabled(valid);
  if (Handlers[K]) Buttons[K]->SetVisible(Handlers[K]->Visible());
  return Buttons[K]->Enabled();
}

// Exactly one action runs: the event comes before the handler, and the form is closed only if
// neither is set.
void TQuorBottomPanel::ButtonClick(TObject* Sender) {
  auto* b = dynamic_cast<TBitBtn*>(Sender);
  if (!b) return;
  auto k = static_cast<TQuorBottomButton>(b->Tag());
  // The action may free the form together with this bar. The token is taken beforehand, and once
  // it has expired no member may be touched.
  auto alive = AliveToken();
  if (Events[k])
    Events[k](this);
  else if (Handlers[k])
    Handlers[k]->Execute(this, b);
  else if (k == bbMainMenu || k == bbClose)
    CloseParentForm(this);
  if (!alive.expired()) CheckEnabled();
}

void TQuorBottomPanel::Loaded() {
  TQuorPanel::Loaded();
  ArrangeButtons();
  // Repeated after loading so that values read with the form do not replace the constructor's
  // look.
  SetFarbverlauf(true);
  SetColor(clBtnFace);
  SetEndColor(clWhite);
}

void TQuorBottomPanel::Paint() {
  TQuorPanel::Paint();
  if (!FShowLogo) return;
  TBitmap* logo = WinObjBitmap("RIVERIDIRAZEDAZIRE");
  if (!logo || logo->Empty()) return;
  TRect r = ClientRect();
  // The picture keeps to the side that ArrangeButtons leaves free, 15 pixels from the right edge,
  // or 3 from the left in a right-to-left language.
  int x = IsRightToLeftLanguage() ? 3 : r.Right - logo->Width() - 15;
  Canvas().DrawImage(x, r.Bottom - logo->Height() - 2, GlyphPicture(*logo, 1));
}

void TQuorBottomPanel::Resize() {
  TQuorPanel::Resize();
  ArrangeButtons();
  // Setting the height can lead back into Resize. The flag lets that nested call arrange the
  // buttons but not set the height again.
  if (FFixedHeight && Height() != ScaleByDpi(30) && !fInResize) {
    fInResize = true;
    SetHeight(ScaleByDpi(30));
    fInResize = false;
  }
}

// ---------------------------------------------------------------- TQuorBottomPanelV2

TQuorBottomPanelV2::TQuorBottomPanelV2(TComponent* AOwner) : TQuorCustomPanelBase(AOwner) {
  SetAlign(alBottom);
  FillDefaults(fButtonCaptions, fButtonHints);
}

TQuorBottomPanelV2::~TQuorBottomPanelV2() {
  // Marks the bar first, so that a content control going away from now on no longer makes
  // Notification arrange half-deleted buttons.
  Destroying();
  // Custom buttons are only forgotten here, not deleted; the loop below frees just the standard
  // ones.
  fCustomButtons.clear();
  for (auto*& b : fButtons) {
    delete b;
    b = nullptr;
  }
}

// Row 0 belongs to the separator line, so the client area starts one pixel lower while the line is
// shown.
TRect TQuorBottomPanelV2::ClientRect() const {
  TRect r = TQuorCustomPanelBase::ClientRect();
  if (fTopLine) ++r.Top;
  return r;
}

// Compares addresses, and a null argument would match the slot of an absent kind. Callers
// therefore rule out null first.
bool TQuorBottomPanelV2::IsStandard(TBitBtn* B) const {
  return std::find(fButtons.begin(), fButtons.end(), B) != fButtons.end();
}

// Unlike the first bar it does not size a button on creation. UpdateButtonWidths measures all of
// them once the set is complete, and then places them.
void TQuorBottomPanelV2::CreateButtons() {
  bool changed = false;
  for (TQuorBottomButton k : cBottomPlacementOrder) {
    bool wanted = HasBottomButton(fAutoButtons, k);
    if (!wanted && fButtons[k]) {
      delete fButtons[k];
      fButtons[k] = nullptr;
      changed = true;
    } else if (wanted && !fButtons[k]) {
      auto* b = new TQuorWinBitBtn(nullptr);
      b->SetCaption(fButtonCaptions[k]);
      b->SetHint(fButtonHints[k]);
      b->SetShowHint(!fButtonHints[k].empty());
      ApplyGlyph(b, k);
      if (k == bbMainMenu && fButtonCaptions[k].empty()) b->SetCaption(fButtonCaptions[bbClose]);
      b->SetParent(this);
      b->OnClick = [this](TObject* Sender) { ButtonClick(Sender); };
      b->SetTag(k);
      fButtons[k] = b;
      changed = true;
    }
  }
  int tab = 0;
  for (TQuorBottomButton k : cBottomTabOrder)
    if (fButtons[k]) fButtons[k]->SetTabOrder(tab++);
  for (TQuorBottomButton k : {bbNext, bbSmallNext, bbMainMenu, bbClose})
    if (fButtons[k]) {
      fActiveButton = k;
      break;
    }
  if (changed) UpdateButtonWidths();
  CheckEnabled();
}

// At 100 percent scaling a button of height 25 with a text of 50 and a glyph of 16 gets max(25,
// 60) + 16 = 76. For Back and Next, and for Close in the wizard style, that is raised to 103 so
// the row looks even.
void TQuorBottomPanelV2::UpdateButtonWidths() {
  for (int i = 0; i < cBottomButtonCount; ++i) {
    TBitBtn* b = fButtons[i];
    if (!b) continue;
    TCanvas& c = Canvas();
    c.Font().Assign(b->Font());
    int w = std::max(b->Height(), c.TextWidth(b->Caption()) + ScaleByDpi(10));
    w = std::max(b->Height(), w + b->GlyphWidth());
    if (i == bbLast || i == bbNext || (i == bbClose && fStyle == obpsWizard)) w = std::max(w, ScaleByDpi(103));
    b->SetWidth(w);
  }
  ArrangeButtons();
}

// The gap that follows a button. Back moves close to Next only if Next is in the set too, so the
// two read as a pair.
int TQuorBottomPanelV2::ButtonGap(TQuorBottomButton K) const {
  return K == bbLast && HasBottomButton(fAutoButtons, bbNext) ? fBtnSpaceSmall : fBtnSpaceBig;
}

// Goes through screen coordinates because the content control may sit in a different parent than
// the bar.
int TQuorBottomPanelV2::EdgeInBar(TControl* C, bool RightEdge) const {
  TPoint screen = C->ClientToScreen({RightEdge ? C->Width() : 0, 0});
  return ScreenToClient(screen).X;
}

void TQuorBottomPanelV2::ArrangeButtons() {
  // Moving and sizing children may lead back here through Resize; a nested call returns at once.
  if (fArranging) return;
  fArranging = true;
  // A content control with a parent wins, then a margin other than 0, then the scaled default of
  // 11. At width 600 a margin of 20 gives 580, and no setting gives 589 at 100 percent. A control
  // without a parent has no screen position to align to.
  int rightEdge = fContentControlRight && fContentControlRight->Parent() ? EdgeInBar(fContentControlRight, true)
                  : fContentMarginRight != 0                           ? Width() - fContentMarginRight
                                                                       : Width() - ScaleByDpi(11);
  int leftEdge = fContentControlLeft && fContentControlLeft->Parent() ? EdgeInBar(fContentControlLeft, false)
                 : fContentMarginLeft != 0                           ? fContentMarginLeft
                                                                     : ScaleByDpi(11);
  // Runs first because it pushes leftEdge to the right, and both a left-aligned row and the custom
  // buttons start from there.
  for (TQuorBottomButton k : cBottomPlacementOrder) {
    TBitBtn* b = fButtons[k];
    if (!b || !IsLeftGroupButton(k)) continue;
    SetLeftMirrored(b, leftEdge);
    if (b->Width() < b->Height()) b->SetWidth(b->Height());
    leftEdge += b->Width() + ButtonGap(k);
  }
  int sum = 0;
  TQuorBottomButton last = bbLast;
  bool any = false;
  for (TQuorBottomButton k : cBottomPlacementOrder)
    if (fButtons[k] && !IsLeftGroupButton(k)) {
      sum += fButtons[k]->Width() + ButtonGap(k);
      last = k;
      any = true;
    }
  // Each button added the gap behind it, so the last one is taken off again. Back, Next and Close
  // at 103 each add up to 328 with gaps of 1, 9 and 9, and sum becomes 319.
  if (any) sum -= ButtonGap(last);
  int x = fAlignment == taLeftJustify ? leftEdge
          : fAlignment == taRightJustify ? rightEdge - sum
                                         : ClientWidth() / 2 - sum / 2;
  // The custom buttons move as one block and keep their distances. The list is sorted by Left, so
  // its ends give the block's extent.
  if (!fCustomButtons.empty() && fArrangeCustomButtons) {
    const TCustomBtnItem& first = fCustomButtons.front();
    const TCustomBtnItem& lastItem = fCustomButtons.back();
    int span = lastItem.Left + lastItem.Btn->Width() - first.Left;
    int offset = 0;
    // A left-aligned standard row forces the block to the left, since that row then follows it.
    // Aligned right, the block ends one big gap before the row: with x 270, a last button of width
    // 80 and a stored Left of 100 the offset is 81, so it spans 181 to 261. Otherwise the block is
    // centred in the space left over.
    if (fAlignmentCustomButtons == taLeftJustify || (fAlignment == taLeftJustify && sum != 0))
      offset = leftEdge - first.Left;
    else if (fAlignmentCustomButtons == taRightJustify)
      offset = sum != 0 ? x - lastItem.Btn->Width() - fBtnSpaceBig - lastItem.Left
                        : rightEdge - lastItem.Btn->Width() - lastItem.Left;
    else
      offset = ((sum != 0 ? x : rightEdge) - leftEdge - span) / 2 + leftEdge - first.Left;
    // Always counted from the stored Left, not the current one, so repeated calls do not add up.
    for (auto& item : fCustomButtons) item.Btn->SetLeft(item.Left + offset);
    if (fAlignment == taLeftJustify) x = lastItem.Btn->Left() + lastItem.Btn->Width() + fBtnSpaceBig;
  }
  // The first standard button present sets the height for all buttons of the class. Without one,
  // vertical positions stay as they are.
  int h = 0;
  for (TQuorBottomButton k : cBottomPlacementOrder)
    if (fButtons[k]) {
      h = fButtons[k]->Height();
      break;
    }
  if (h != 0) {
    // The line's row is taken out before centring: for a bar of 34 and buttons of 25, top is 8 / 2
    // + 1 = 5 with the line and 9 / 2 = 4 without.
    int top = fTopLine ? (Height() - h - 1) / 2 + 1 : (Height() - h) / 2;
    for (int i = 0; i < ControlCount(); ++i)
      if (auto* b = dynamic_cast<TQuorWinBitBtn*>(Controls(i))) b->SetBounds(b->Left(), top, b->Width(), h);
  }
  // Comes after the custom block, which may have moved x.
  for (TQuorBottomButton k : cBottomPlacementOrder) {
    TBitBtn* b = fButtons[k];
    if (!b || IsLeftGroupButton(k)) continue;
    SetLeftMirrored(b, x);
    if (b->Width() < b->Height()) b->SetWidth(b->Height());
    x += b->Width() + ButtonGap(k);
  }
  fArranging = false;
}

void TQuorBottomPanelV2::SetAutoButtons(TQuorBottomButtons Value) {
  if (Value == fAutoButtons) return;
  fAutoButtons = Value;
  CreateButtons();
  RepaintBar();
}
void TQuorBottomPanelV2::SetAlignment(TAlignment Value) {
  if (Value == fAlignment) return;
  fAlignment = Value;
  ArrangeButtons();
}
void TQuorBottomPanelV2::SetAlignmentCustomButtons(TAlignment Value) {
  if (Value == fAlignmentCustomButtons) return;
  fAlignmentCustomButtons = Value;
  ArrangeButtons();
}
void TQuorBottomPanelV2::SetArrangeCustomButtons(bool Value) {
  if (Value == fArrangeCustomButtons) return;
  fArrangeCustomButtons = Value;
  ArrangeButtons();
}
// FreeNotification makes the control report its destruction, upon which Notification clears the
// pointer kept here.
void TQuorBottomPanelV2::SetContentControlLeft(TControl* Value) {
  if (Value == fContentControlLeft) return;
  if (fContentControlLeft) fContentControlLeft->RemoveFreeNotification(this);
  fContentControlLeft = Value;
  if (Value) Value->FreeNotification(this);
  ArrangeButtons();
}
void TQuorBottomPanelV2::SetContentControlRight(TControl* Value) {
  if (Value == fContentControlRight) return;
  if (fContentControlRight) fContentControlRight->RemoveFreeNotification(this);
  fContentControlRight = Value;
  if (Value) Value->FreeNotification(this);
  ArrangeButtons();
}
// A style other than obpsNone insists on the fixed height and turns a false into true.
void TQuorBottomPanelV2::SetFixedHeight(bool Value) {
  if (fStyle != obpsNone) Value = true;
  if (Value == fFixedHeight) return;
  fFixedHeight = Value;
  ArrangeButtons();
}
void TQuorBottomPanelV2::SetSameColor(bool Value) {
  if (fStyle == obpsStamm) Value = true;
  if (fStyle == obpsWizard) Value = false;
  fSameColor = Value;
  RepaintBar();
}
// The style overrules the caller here too. The line shifts the vertical centring, so a change
// needs placement as well as painting.
void TQuorBottomPanelV2::SetTopLine(bool Value) {
  if (fStyle == obpsStamm) Value = false;
  if (fStyle == obpsWizard) Value = true;
  if (Value == fTopLine) return;
  fTopLine = Value;
  ArrangeButtons();
  RepaintBar();
}

// fStyle is set first because the width and height calculations called below read it.
void TQuorBottomPanelV2::SetStyle(TQuorBottomPanelStyle Value) {
  TQuorBottomPanelStyle old = fStyle;
  fStyle = Value;
  // The Close text changes only on entering or leaving the wizard style, so setting the same style
  // again keeps a caption given since.
  if (Value == obpsWizard && old != obpsWizard)
    SetButtonCaption(bbClose, FormText("&Abbrechen", 99, 19352));
  else if (Value != obpsWizard && old == obpsWizard)
    SetButtonCaption(bbClose, FormText("Sch&ließen", 99, 10777));
  // Written straight to the fields, because the setters would place and repaint the bar for each
  // change.
  if (Value == obpsStamm) {
    fTopLine = false;
    fFixedHeight = true;
    fSameColor = true;
  } else if (Value == obpsWizard) {
    fTopLine = true;
    fFixedHeight = true;
    fSameColor = false;
  }
  // The bounds look unchanged, but AdjustFixedHeight puts in the new style's height on the way.
  SetBounds(Left(), Top(), Width(), Height());
  UpdateButtonWidths();
  RepaintBar();
}

// While the form is loading the streamed height passes unchanged; Loaded applies the rule
// afterwards.
void TQuorBottomPanelV2::AdjustFixedHeight(int& AHeight) {
  if (IsLoading() || !fFixedHeight) return;
  switch (fStyle) {
    case obpsStamm: AHeight = ScaleByDpi(30); break;
    case obpsWizard: AHeight = ScaleByDpi(34); break;
    // Without a style, fixed means the present height, so any other requested height is refused.
    case obpsNone: AHeight = Height(); break;
  }
}

void TQuorBottomPanelV2::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  AdjustFixedHeight(AHeight);
  TQuorCustomPanelBase::SetBounds(ALeft, ATop, AWidth, AHeight);
}

// Widths are calculated afresh, so a shorter caption can also narrow the button, which the first
// bar does not do.
void TQuorBottomPanelV2::SetButtonCaption(TQuorBottomButton K, const std::string& Text) {
  if (Text == fButtonCaptions[K]) return;
  fButtonCaptions[K] = Text;
  if (fButtons[K]) {
    fButtons[K]->SetCaption(Text);
    UpdateButtonWidths();
  }
}

void TQuorBottomPanelV2::CheckEnabled() {
  // Loaded makes up for the calls skipped here.
  if (IsLoading()) return;
  for (int i = 0; i < cBottomButtonCount; ++i) {
    auto k = static_cast<TQuorBottomButton>(i);
    if (!fButtons[k]) continue;
    bool valid = static_cast<bool>(fEvents[k]) || k == bbMainMenu || k == bbClose;
    if (fOnButtonValid) fOnButtonValid(this, k, valid);
    // Tested again because the callback may have removed the button.
    if (fButtons[k]) fButtons[k]->SetEnabled(valid);
  }
}

void TQuorBottomPanelV2::ButtonClick(TObject* Sender) {
  auto* b = dynamic_cast<TBitBtn*>(Sender);
  if (!b) return;
  auto k = static_cast<TQuorBottomButton>(b->Tag());
  // As in the first bar, the click may free this object, and the token tells whether it still
  // exists.
  auto alive = AliveToken();
  if (fEvents[k])
    fEvents[k](this);
  else if (k == bbMainMenu || k == bbClose)
    CloseParentForm(this);
  if (!alive.expired()) CheckEnabled();
}

void TQuorBottomPanelV2::AddCustomButton(TBitBtn* aBtn) {
  if (!aBtn || IsStandard(aBtn)) return;
  for (auto& item : fCustomButtons)
    if (item.Btn == aBtn) return;
  // Keeps the list sorted by Left, as ArrangeButtons relies on its first and last entry. With 10
  // and 100 present, a button at 50 goes between them.
  auto it = std::find_if(fCustomButtons.begin(), fCustomButtons.end(),
                         [&](const TCustomBtnItem& i) { return i.Left >= aBtn->Left(); });
  fCustomButtons.insert(it, TCustomBtnItem{aBtn, aBtn->Left()});
  aBtn->FreeNotification(this);
  ArrangeButtons();
}

// Only ends the bar's arranging of the button, which is neither deleted nor taken off the bar.
void TQuorBottomPanelV2::RemoveCustomButton(TBitBtn* aBtn) {
  if (!aBtn || IsStandard(aBtn)) return;
  auto it = std::find_if(fCustomButtons.begin(), fCustomButtons.end(),
                         [&](const TCustomBtnItem& i) { return i.Btn == aBtn; });
  if (it == fCustomButtons.end()) return;
  fCustomButtons.erase(it);
  ArrangeButtons();
}

void TQuorBottomPanelV2::Loaded() {
  TQuorCustomPanelBase::Loaded();
  // Bit buttons placed on the bar in the form become custom buttons at run time; AddCustomButton
  // passes over the standard ones.
  if (!IsDesigning())
    for (int i = 0; i < ControlCount(); ++i)
      if (auto* b = dynamic_cast<TBitBtn*>(Controls(i))) AddCustomButton(b);
  if (fFixedHeight) SetBounds(Left(), Top(), Width(), Height());
  CheckEnabled();
}

void TQuorBottomPanelV2::Paint() {
  TCanvas& c = Canvas();
  c.Brush().Color = Color();
  c.Brush().Style = bsSolid;
  c.FillRect(Rect(0, 0, Width(), Height()));
  if (fTopLine) {
    c.Pen().Color = DarkenColor(177, Color());
    c.MoveTo(0, 0);
    c.LineTo(Width(), 0);
  }
}

void TQuorBottomPanelV2::Resize() {
  TQuorCustomPanelBase::Resize();
  ArrangeButtons();
}

void TQuorBottomPanelV2::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorCustomPanelBase::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Only the address is compared, because the component is already being destroyed.
  std::erase_if(fCustomButtons, [&](const TCustomBtnItem& i) { return i.Btn == AComponent; });
  if (AComponent == fContentControlLeft || AComponent == fContentControlRight) {
    if (AComponent == fContentControlLeft) fContentControlLeft = nullptr;
    if (AComponent == fContentControlRight) fContentControlRight = nullptr;
    // A bar that is itself going away must not place buttons any more.
    if (!IsDestroying()) ArrangeButtons();
  }
}

}  // namespace quor
