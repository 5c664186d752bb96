/*
 * Checks how labels draw their captions: shortening with an ellipsis, the automatic hint of a
 * title label, tab and line-break layout, fonts per design, and hotkeys. Most tests put a label on
 * a stack-allocated form, set its bounds before the caption, and compare the result with widths
 * measured on the label's own canvas, so no pixel width of a font is hard-coded. The shortened
 * state is read back through ShownCaption and TextIsCutted, while Caption input stays the full
 * text.
 */
#include "forms/WinLabel.h"

#include "FormsTestSupport.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

using LabelTest = test::FormsTest;

TEST_F(LabelTest, CaptionThatDoesNotFitEndsWithEllipsis) {
  TForm form(nullptr);
  auto* label = new TQuorWinLabel(&form);
  label->SetParent(&form);
  label->SetAutoSize(false);
  label->SetBounds(0, 0, 80, 20);
  label->SetCutTextLength(true);
  const std::string caption = "Ein sehr langer Text, der nicht in das Feld passt";
  label->SetCaption(caption);
  std::string shown = label->ShownCaption();
  // At least one caption character must remain in front of the three dots. The assertion also
  // keeps size() - 3 from wrapping around in the lines below.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  std::string prefix = shown.substr(0, shown.size() - 3);
  EXPECT_EQ(caption.compare(0, prefix.size(), prefix), 0);
  TCanvas& c = label->Canvas();
  EXPECT_LE(c.TextWidth(shown), 80);
  // One character more would not fit.
  EXPECT_GT(c.TextWidth(caption.substr(0, prefix.size() + 1) + "..."), 80);
  EXPECT_TRUE(label->TextIsCutted());

  label->SetCaption("kurz");
  EXPECT_EQ(label->ShownCaption(), "kurz");
  EXPECT_FALSE(label->TextIsCutted());

  // The long caption has to be set again because "kurz" replaced it. With shortening off it comes
  // back whole, although it is still wider than 80.
  label->SetCutTextLength(false);
  label->SetCaption(caption);
  EXPECT_EQ(label->ShownCaption(), caption);
  // Word wrap turns shortening off.
  label->SetCutTextLength(true);
  label->SetWordWrap(true);
  EXPECT_EQ(label->ShownCaption(), caption);
}

// A label left to size itself grows with its caption, so there is nothing to cut even with
// shortening on. The uncut width is stored first, which lets the test prove that the limit of 60
// really narrowed the label and that the text was cut because of it.
TEST_F(LabelTest, SelfSizingLabelShortensOnlyToAnAutoSizeWidth) {
  TForm form(nullptr);
  auto* label = new TQuorWinLabel(&form);
  label->SetParent(&form);
  label->SetCutTextLength(true);
  label->SetCaption("Ein sehr langer Text, der nicht passt");
  int full = label->Width();
  EXPECT_EQ(label->ShownCaption(), "Ein sehr langer Text, der nicht passt");
  EXPECT_FALSE(label->TextIsCutted());
  label->SetCutTextAutoSizeWidth(60);
  EXPECT_LE(label->Width(), 60);
  EXPECT_LT(label->Width(), full);
  EXPECT_TRUE(label->TextIsCutted());
}

TEST_F(LabelTest, TitleLabelShowsTheFullCaptionAsHintWhileCut) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 100);
  auto* title = new TQuorWinTitleLabel(&form);
  title->SetParent(&form);
  title->SetAutoSize(false);
  title->SetBounds(0, 0, 70, 20);
  title->SetCaption("Bezeichnung des Lieferanten:");
  // The hint is the caption without its trailing colon and is set together with the caption.
  // ShowHint stays false until painting finds that the text does not fit.
  EXPECT_EQ(title->Hint(), "Bezeichnung des Lieferanten");
  EXPECT_FALSE(title->ShowHint());
  form.GrabImage();  // painting shortens the caption
  EXPECT_TRUE(title->TextIsCutted());
  EXPECT_TRUE(title->ShowHint());
  title->SetCaption("Ort");
  EXPECT_EQ(title->Hint(), "Ort");
  // "Ort" fits into 70, but ShowHint is checked only after a new paint, since painting is what
  // decides whether the caption is cut.
  form.GrabImage();
  EXPECT_FALSE(title->ShowHint());
}

TEST_F(LabelTest, OwnPaintingExpandsTabsAndLineBreaks) {
  TForm form(nullptr);
  auto* label = new TQuorWinLabel(&form);
  label->SetParent(&form);
  label->SetAutoSize(false);
  label->SetBounds(0, 0, 300, 60);
  label->SetQuorvanePaint(true);
  label->SetTabWidth(15);
  label->SetCaption("abc\tdef\r\nxyz");
  auto runs = label->LayoutQuorvaneText();
  ASSERT_EQ(runs.size(), 3u);
  int w = label->Canvas().TextWidth("abc");
  EXPECT_EQ(runs[0].X, 0);
  // The tab moves to the next multiple of 15, rounded up. A width of 20 gives 34 / 15 * 15 = 30,
  // and a width of exactly 30 gives 44 / 15 * 15 = 30, so text ending on a stop does not skip to
  // the next one.
  EXPECT_EQ(runs[1].X, (w + 14) / 15 * 15);
  EXPECT_EQ(runs[1].Y, 0);
  EXPECT_EQ(runs[2].X, 0);
  EXPECT_EQ(runs[2].Y, label->Canvas().TextHeight("X"));  // CR LF is one line break
  // Without word wrap a segment that starts beyond the width is not drawn.
  label->SetWidth(10);
  // The first segment starts at 0 and is kept although it is wider than 10. The second starts at a
  // tab stop, at 15 or later, and is dropped.
  label->SetCaption("abcdefgh\tijk");
  EXPECT_EQ(label->LayoutQuorvaneText().size(), 1u);
}

TEST_F(LabelTest, DesignsChangeThePaintFont) {
  // Gives the test access to the font built for painting. Font_ returns a reference to the same
  // member after rebuilding it, so a result must be checked before the next call.
  struct Probe : TQuorWinLabel {
    using TQuorWinLabel::TQuorWinLabel;
    TFont f;
    TFont& Font_() {
      MakePaintFont(f);
      return f;
    }
  };
  Probe label(nullptr);
  label.SetDesign(ldLink);
  EXPECT_TRUE(label.Font_().Style() & fsUnderline);
  EXPECT_EQ(label.Font_().Color(), static_cast<TColor>(TPavilexColors::LinkColor));
  label.SetDesign(ldRedLink);
  EXPECT_EQ(label.Font_().Color(), static_cast<TColor>(TPavilexColors::WarningColor));
  label.SetDesign(ldCustom);
  label.SetEnabled(false);
  EXPECT_EQ(label.Font_().Color(), static_cast<TColor>(TPavilexColors::InactiveTextColor));
  EXPECT_FALSE(label.Font().Style() & fsUnderline);  // the own font is untouched
}

TEST_F(LabelTest, HotkeyFiresAndFocusesTheFocusControl) {
  TForm form(nullptr);
  form.Show();
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  auto* label = new TQuorWinLabel(&form);
  label->SetParent(&form);
  label->SetCaption("&Name:");
  label->SetFocusControl(edit);
  int hot = 0;
  label->OnHotkeyPressed = [&](TObject*) { ++hot; };
  // Perform returns 1 when the label takes the character and 0 when it does not. Only the letter
  // after the ampersand counts, so 'X' leaves the counter at 1.
  EXPECT_EQ(label->Perform(CM_DIALOGCHAR, 'N'), 1);
  EXPECT_EQ(hot, 1);
  EXPECT_EQ(form.ActiveControl(), edit);
  EXPECT_EQ(label->Perform(CM_DIALOGCHAR, 'X'), 0);
  EXPECT_EQ(hot, 1);
  delete edit;  // the label forgets its focus control
  EXPECT_EQ(label->FocusControl(), nullptr);
}

}  // namespace
}  // namespace quor
