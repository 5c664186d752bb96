/*
 * Labels that take colour and underline from a design, can shorten a caption to the room they
 * have, and can lay out tabs and line breaks themselves. Paint either places the runs of
 * LayoutQuorvaneText or leaves the text to the base class and DoDrawText. GetLabelText shortens
 * only while fInDrawText is set, so other callers read the full caption. A change between cut and
 * uncut reaches TextCutChanged, which the title label uses to switch its hint.
 */
#include "forms/WinLabel.h"

#include <QString>
#include <cmath>

#include "base/Basics.h"
#include "platform/ui/StringUtils.h"

namespace quor {

TQuorWinLabel::TQuorWinLabel(TComponent* AOwner)
    : TLabel(AOwner), FOfficeHint(std::make_unique<TOfficeHintInfo>()) {
  FTabWidth = ScaleByDpi(15);
  SetTransparent(true);
}

void TQuorWinLabel::SetDesign(TQuorLabelDesign Value) {
  if (Value == FDesign) return;
  FDesign = Value;
  Invalidate();
}

void TQuorWinLabel::SetCutTextLength(bool Value) {
  if (Value == fCutTextLength) return;
  fCutTextLength = Value;
  // An auto-sizing label without a cut width is not shortened, so its bounds need no update here.
  if (!AutoSize() || fCutTextAutoSizeWidth > 0) AdjustBounds();
  Invalidate();
}

void TQuorWinLabel::SetCutTextAutoSizeWidth(int Value) {
  if (Value == fCutTextAutoSizeWidth) return;
  fCutTextAutoSizeWidth = Value;
  if (AutoSize()) AdjustBounds();
}

void TQuorWinLabel::SetTabWidth(int Value) {
  if (Value == FTabWidth) return;
  FTabWidth = Value;
  Invalidate();
}

void TQuorWinLabel::SetQuorvanePaint(bool Value) {
  fQuorvanePaint = Value;
  Invalidate();
}

void TQuorWinLabel::SetIsInfoText(bool Value) {
  fIsInfoText = Value;
  Invalidate();
}

bool TQuorWinLabel::GetEnabled() const {
  // Answers true while painting in this style, so that DoDrawText does not replace the inactive
  // colour from MakePaintFont with clGrayText.
  if (fIsPainting && IsColorStyle2016()) return true;
  return TLabel::GetEnabled();
}

void TQuorWinLabel::Loaded() {
  TLabel::Loaded();
  ApplyAppFontToControl(*this);
}

// Later colours win: the inactive colour replaces that of the design, and info text replaces both.
// The base GetEnabled is asked directly because the override answers true during such a paint.
void TQuorWinLabel::MakePaintFont(TFont& F) const {
  F.Assign(Font());
  auto color = [](TColorValue v) { return static_cast<TColor>(v); };
  switch (FDesign) {
    case ldInfo: F.SetColor(color(TPavilexColors::InfoTextColor)); break;
    case ldLink:
      F.SetStyle(F.Style() | fsUnderline);
      F.SetColor(color(TPavilexColors::LinkColor));
      break;
    case ldRedLink:
      F.SetStyle(F.Style() | fsUnderline);
      F.SetColor(color(TPavilexColors::WarningColor));
      break;
    default: break;
  }
  if (IsColorStyle2016() && !TLabel::GetEnabled()) F.SetColor(color(TPavilexColors::InactiveTextColor));
  if (fIsInfoText) F.SetColor(color(TPavilexColors::InfoTextColor));
}

std::string TQuorWinLabel::GetLabelText() {
  std::string caption = TLabel::GetLabelText();
  bool cut = false;
  std::string result = caption;
  // An auto-sizing label has no fixed width to fit into, so it is cut only when a cut width of at
  // least 1 is given.
  if (fInDrawText && fCutTextLength && !WordWrap() && (!AutoSize() || fCutTextAutoSizeWidth >= 1)) {
    int available = AutoSize() ? fCutTextAutoSizeWidth : Width();
    TCanvas& c = Canvas();
    if (c.TextWidth(caption) > available) {
      // Drops UTF-16 units from the end until the rest plus the dots fits. With 10 pixels for each
      // character and 80 available, a caption of 12 characters ends as 5 characters and three
      // dots.
      QString q = ToQ(caption);
      qsizetype n = q.size();
      while (n > 0 && c.TextWidth(FromQ(q.left(n)) + "...") > available) --n;
      // The first half of a surrogate pair is not a character by itself, so it goes too.
      if (n > 0 && q[n - 1].isHighSurrogate()) --n;
      result = FromQ(q.left(n)) + "...";
      cut = true;
    }
  }
  if (fInDrawText && cut != fTextIsCutted) {
    fTextIsCutted = cut;
    TextCutChanged(cut);
  }
  return result;
}

void TQuorWinLabel::TextCutChanged(bool) {}

std::string TQuorWinLabel::ShownCaption() {
  fInDrawText = true;
  // The font comes first because the cut depends on text widths.
  MakePaintFont(Canvas().Font());
  std::string text = GetLabelText();
  fInDrawText = false;
  return text;
}

void TQuorWinLabel::DoDrawText(TRect& R, uint32_t Flags) {
  fInDrawText = true;
  TCanvas& c = Canvas();
  if (fIsPainting) MakePaintFont(c.Font());
  else c.Font().Assign(Font());
  std::string text = GetLabelText();
  fInDrawText = false;
  // Measuring a blank gives an empty caption the height of one line.
  if ((Flags & DT_CALCRECT) && text.empty()) text = " ";
  if (!ShowAccelChar()) Flags |= DT_NOPREFIX;
  if (!Enabled() && !(Flags & DT_CALCRECT)) c.Font().SetColor(clGrayText);
  c.DrawText(text, R, Flags);
}

// Measures with the font now on the canvas, so the caller sets it first, as Paint does. Text is
// split at tabs and line breaks only; word wrap moves a whole segment and does not break inside
// it.
std::vector<TQuorWinLabel::TTextRun> TQuorWinLabel::LayoutQuorvaneText() {
  std::vector<TTextRun> runs;
  TCanvas& c = Canvas();
  QString text = ToQ(Caption());
  text.replace("\r\n", "\r");
  int lineHeight = c.TextHeight("X");
  int x = 0, y = 0;
  int width = Width();
  int tab = FTabWidth > 0 ? FTabWidth : 1;
  QString segment;
  auto flush = [&] {
    if (segment.isEmpty()) return;
    std::string s = FromQ(segment);
    int w = c.TextWidth(s);
    if (WordWrap()) {
      if (x + w > width && x > 0) {
        x = 0;
        y += lineHeight;
      }
      runs.push_back({x, y, s});
      x += w;
      if (w > width) {
        x = 0;
        y += lineHeight;
      }
    } else {
      // A run that starts beyond the right edge is left out.
      if (x < width) runs.push_back({x, y, s});
      x += w;
    }
    segment.clear();
  };
  for (QChar ch : text) {
    if (ch == '\t' || ch == '\r' || ch == '\n') {
      flush();
      if (ch == '\t') {
        // Rounds up to a multiple of the tab width: with 15, x = 31 goes to 45, while x = 30 stays
        // at 30.
        x = static_cast<int>(std::ceil(static_cast<double>(x) / tab)) * tab;
      } else {
        x = 0;
        y += lineHeight;
      }
    } else {
      segment += ch;
    }
  }
  flush();
  return runs;
}

void TQuorWinLabel::Paint() {
  fIsPainting = true;
  if (fQuorvanePaint) {
    TCanvas& c = Canvas();
    if (!Transparent()) {
      c.Brush().Color = Color();
      c.Brush().Style = bsSolid;
      c.FillRect(ClientRect());
    }
    MakePaintFont(c.Font());
    c.Brush().Style = bsClear;
    for (const TTextRun& r : LayoutQuorvaneText()) c.TextOut(r.X, r.Y, r.Text);
  } else {
    TLabel::Paint();
  }
  fIsPainting = false;
}

void TQuorWinLabel::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_DIALOGCHAR:
      if (Enabled() && ShowAccelChar() && IsAccel(static_cast<uint16_t>(Message.WParam), Caption())) {
        // The handler may free this label, so the token is checked before members are used again.
        auto alive = AliveToken();
        if (OnHotkeyPressed) OnHotkeyPressed(this);
        if (alive.expired()) return;
        if (FocusControl() && FocusControl()->CanFocus()) {
          FocusControl()->SetFocus();
          Message.Result = 1;
        }
        return;
      }
      break;
    case CM_MOUSEENTER:
      TLabel::WndProc(Message);
      if (OnMouseEnter) OnMouseEnter(this);
      return;
    case CM_MOUSELEAVE:
      TLabel::WndProc(Message);
      if (OnMouseLeave) OnMouseLeave(this);
      return;
    default: break;
  }
  TLabel::WndProc(Message);
}

TQuorWinTitleLabel::TQuorWinTitleLabel(TComponent* AOwner) : TQuorWinLabel(AOwner) {
  SetParentShowHint(false);
  SetCutTextLength(true);
}

// The hint is offered only while the caption is cut.
void TQuorWinTitleLabel::TextCutChanged(bool IsCut) { SetShowHint(IsCut); }

void TQuorWinTitleLabel::WndProc(TMessage& Message) {
  if (Message.Msg == CM_TEXTCHANGED) {
    std::string caption = Caption();
    // One trailing colon is dropped: "Name:" gives the hint "Name".
    if (!caption.empty() && caption.back() == ':') caption.pop_back();
    SetHint(caption);
  }
  TQuorWinLabel::WndProc(Message);
}

}  // namespace quor
