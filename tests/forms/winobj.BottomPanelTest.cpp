/*
 * Tests the button bar at the bottom of wizard pages in its two variants: where the buttons stand,
 * when they are enabled, what they are called and what a click does. A change of the button set, a
 * caption or an event handler takes effect at once, so the tests read positions and states right
 * after the call. Conditions that live in the caller's own variables need CheckEnabled. The last
 * test paints a whole window with a panel and a bar.
 */
#include "forms/winobj.BottomPanel.h"

#include "FormsTestSupport.h"
#include "base/Basics.Languages.h"
#include "forms/winobj.h"

namespace quor {
namespace {

using BottomPanelTest = test::FormsTest;

// A wizard page: a form with the bar the pages place at the bottom.
struct WizardPage {
  // The form is the owner of the bar and frees it, so the bar pointer is valid as long as the page
  // lives.
  TForm form{nullptr};
  TQuorBottomPanel* bar;
  explicit WizardPage(int Width = 600) {
    form.SetBounds(0, 0, Width, 400);
    bar = new TQuorBottomPanel(&form);
    bar->SetParent(&form);
    bar->SetAutoButtons(BottomButtons({bbLast, bbNext, bbClose}));
  }
  // Gives null for a kind that is not on the bar.
  TBitBtn* b(TQuorBottomButton K) const { return bar->GetBottomButtons(K); }
};

TEST_F(BottomPanelTest, WizardBarPlacesBackNextCloseRightJustifiedBeforeTheLogo) {
  for (int width : {500, 600, 800}) {
    SCOPED_TRACE(width);
    WizardPage page(width);
    TQuorBottomPanel* bar = page.bar;
    EXPECT_EQ(bar->Height(), 30);
    EXPECT_EQ(bar->Align(), alBottom);
    EXPECT_EQ(bar->Width(), width);
    TBitBtn *back = page.b(bbLast), *next = page.b(bbNext), *close = page.b(bbClose);
    ASSERT_TRUE(back && next && close);
    EXPECT_EQ(page.b(bbMainMenu), nullptr);
    EXPECT_EQ(back->Width(), 103);
    EXPECT_EQ(next->Width(), 103);
    // The last 135 pixels stay free for the logo: with a client width of 600 the Close button ends
    // at 465.
    EXPECT_EQ(close->Left() + close->Width(), bar->ClientWidth() - 135);
    // Neighbouring buttons are 10 pixels apart, so the row is laid out from the right edge towards
    // the left.
    EXPECT_EQ(next->Left(), back->Left() + 103 + 10);
    EXPECT_EQ(close->Left(), next->Left() + 103 + 10);
    for (TBitBtn* b : {back, next, close}) {
      // Two pixels remain free above and below the button.
      EXPECT_EQ(b->Top(), 2);
      EXPECT_EQ(b->Height(), bar->ClientHeight() - 4);
      EXPECT_EQ(b->Parent(), bar);
    }
    // Tab order: Next, Close, Back.
    EXPECT_EQ(next->TabOrder(), 0);
    EXPECT_EQ(close->TabOrder(), 1);
    EXPECT_EQ(back->TabOrder(), 2);
    EXPECT_EQ(bar->ActiveButton(), bbNext);
  }
}

TEST_F(BottomPanelTest, RightToLeftLanguageMirrorsThePositions) {
  WizardPage ltr;
  std::vector<int> lefts;
  for (auto k : {bbLast, bbNext, bbClose}) lefts.push_back(ltr.b(k)->Left());
  // The language is a global that counts while the bar is laid out. It is set back right after
  // construction so that later code sees German again.
  ProgramLanguage = lg_Hebraeisch;
  WizardPage rtl;
  ProgramLanguage = lg_Deutsch;
  int i = 0;
  for (auto k : {bbLast, bbNext, bbClose}) {
    TBitBtn* b = rtl.b(k);
    // The distance from the left edge becomes the distance from the right: a button 103 wide at
    // 100 in a bar of 600 would move to 600 - 103 - 100 = 397.
    EXPECT_EQ(b->Left(), rtl.bar->ClientWidth() - b->Width() - lefts[static_cast<size_t>(i++)]);
  }
}

TEST_F(BottomPanelTest, EnablingFollowsEventsHandlersAndOnButtonValid) {
  WizardPage page;
  TQuorBottomPanel* bar = page.bar;
  // No events yet: Close works by itself, Back and Next are off.
  EXPECT_TRUE(page.b(bbClose)->Enabled());
  EXPECT_FALSE(page.b(bbNext)->Enabled());
  EXPECT_FALSE(page.b(bbLast)->Enabled());

  int nextClicks = 0;
  bar->SetOnNext([&](TObject* s) {
    // The event names the bar as its sender, not the button that was clicked.
    EXPECT_EQ(s, bar);
    ++nextClicks;
  });
  // Assigning the event enables the button without a call to CheckEnabled.
  EXPECT_TRUE(page.b(bbNext)->Enabled());

  // The first page disables Back although it has an event; the Welcome page hides it.
  bar->SetOnLast([](TObject*) {});
  bool firstPage = true;
  // Setting this handler evaluates the buttons at once. It receives the bar's own verdict in valid
  // and can overrule it.
  bar->SetOnButtonValid([&](TObject*, TQuorBottomButton k, bool& valid) {
    if (k == bbLast && firstPage) valid = false;
  });
  EXPECT_FALSE(page.b(bbLast)->Enabled());
  firstPage = false;
  // The bar cannot see that the captured variable changed, so it has to be asked to evaluate
  // again.
  bar->CheckEnabled();
  EXPECT_TRUE(page.b(bbLast)->Enabled());
  EXPECT_TRUE(bar->GetButtonValid(bbLast));
  EXPECT_FALSE(bar->GetButtonValid(bbPrint));  // no such button

  page.b(bbNext)->Click();
  EXPECT_EQ(nextClicks, 1);

  // A handler object decides validity and visibility.
  struct Handler : TQuorEventHandler {
    using TQuorEventHandler::TQuorEventHandler;
    int runs = 0;
    void Execute(TObject*, TObject*) override { ++runs; }
    // Hides the button but does not disable it.
    bool GetVisible() override { return false; }
  };
  auto h = std::make_unique<Handler>(nullptr);
  // The bar takes over the handler below; this pointer is kept to read the counter and is usable
  // while the bar holds the object.
  Handler* raw = h.get();
  bar->SetAutoButtons(BottomButtons({bbLast, bbNext, bbClose, bbNotes}));
  EXPECT_FALSE(page.b(bbNotes)->Enabled());
  bar->SetEventHandler(bbNotes, std::move(h));
  EXPECT_TRUE(page.b(bbNotes)->Enabled());
  EXPECT_FALSE(page.b(bbNotes)->Visible());
  // A click from code still reaches the handler although the button is hidden.
  page.b(bbNotes)->Click();
  EXPECT_EQ(raw->runs, 1);
}

TEST_F(BottomPanelTest, CloseWithoutHandlerEndsTheFormWithAbort) {
  WizardPage page;
  page.form.Show();
  page.b(bbClose)->Click();
  // With no event or handler assigned, Close itself sets the result of the form.
  EXPECT_EQ(page.form.ModalResult(), mrAbort);
}

TEST_F(BottomPanelTest, RemovingNextMovesTheActiveButton) {
  WizardPage page;
  EXPECT_EQ(page.bar->ActiveButton(), bbNext);
  EXPECT_EQ(page.bar->ActiveBitBtn(), page.b(bbNext));
  page.bar->SetAutoButtons(BottomButtons({bbLast, bbClose}));
  // The active button was removed, so the role passes to Close instead of pointing at a missing
  // button.
  EXPECT_EQ(page.bar->ActiveButton(), bbClose);
  EXPECT_EQ(page.b(bbNext), nullptr);
}

TEST_F(BottomPanelTest, CaptionsSetLaterAndBeforeTheButtonExists) {
  WizardPage page;
  TQuorBottomPanel* bar = page.bar;
  TBitBtn* close = page.b(bbClose);
  // Remembered to show that the shorter text set below does not shrink the button.
  int closeWidth = close->Width();
  // Only the letter case differs: nothing changes.
  bar->SetButtonCaption(bbClose, "SCH&LIEßEN");
  EXPECT_EQ(close->Caption(), "Sch&ließen");
  // Wizard texts that fit keep the widths (Back and Next stay 103).
  bar->SetButtonCaption(bbLast, "< &Précédent");
  bar->SetButtonCaption(bbNext, "&Volgende >");
  bar->SetButtonCaption(bbClose, "&Annuler");
  EXPECT_EQ(page.b(bbLast)->Caption(), "< &Précédent");
  EXPECT_EQ(page.b(bbLast)->Width(), 103);
  EXPECT_EQ(page.b(bbNext)->Width(), 103);
  EXPECT_EQ(close->Width(), closeWidth);
  // A caption that would be cut widens its button; the row stays right-justified.
  bar->SetButtonCaption(bbNext, "Volgende stap naar het installeren >");
  TBitBtn* next = page.b(bbNext);
  TCanvas& c = bar->Canvas();
  // The canvas must carry the button's font, or the measured width would belong to another text
  // size.
  c.Font().Assign(next->Font());
  // The text needs at least 10 pixels of extra room in the button.
  EXPECT_GE(next->Width(), c.TextWidth(next->Caption()) + 10);
  EXPECT_EQ(close->Left() + close->Width(), bar->ClientWidth() - 135);
  // The gap stays 10 with the wider button, so Next and Back give way to the left.
  EXPECT_EQ(close->Left(), next->Left() + next->Width() + 10);
  // A caption for a kind that is not there yet is used when it is created.
  bar->SetButtonCaption(bbNotes, "Notes");
  EXPECT_EQ(bar->GetButtonCaption(bbNotes), "Notes");
  bar->SetAutoButtons(BottomButtons({bbLast, bbNext, bbClose, bbNotes}));
  EXPECT_EQ(page.b(bbNotes)->Caption(), "Notes");
}

TEST_F(BottomPanelTest, DefaultCaptionsAndFixedHeight) {
  WizardPage page;
  EXPECT_EQ(page.bar->GetButtonCaption(bbLast), "&Zurück");
  EXPECT_EQ(page.bar->GetButtonCaption(bbNext), "&Weiter");
  // Default captions are available for kinds that this bar does not show.
  EXPECT_EQ(page.bar->GetButtonCaption(bbProgExit), "Programm beenden");
  EXPECT_EQ(page.bar->ButtonHint(bbHelp), "Hilfe");
  page.bar->SetHeight(50);
  // The bar keeps its own height and ignores the requested one.
  EXPECT_EQ(page.bar->Height(), 30);
}

TEST_F(BottomPanelTest, V2WizardStyleSpacingAndCustomButtons) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 600, 300);
  auto* bar = new TQuorBottomPanelV2(&form);
  bar->SetParent(&form);
  bar->SetAutoButtons(BottomButtons({bbLast, bbNext, bbClose}));
  // The style brings its own height, top line and captions, and it is applied after the buttons
  // exist.
  bar->SetStyle(obpsWizard);
  EXPECT_EQ(bar->Height(), 34);
  EXPECT_TRUE(bar->TopLine());
  EXPECT_EQ(bar->GetButtonCaption(bbClose), "&Abbrechen");
  TBitBtn *back = bar->GetBottomButtons(bbLast), *next = bar->GetBottomButtons(bbNext),
         *close = bar->GetBottomButtons(bbClose);
  EXPECT_GE(close->Width(), 103);
  // Back and Next form a pair with a gap of 1, while Close is set apart by 9. The row ends 11
  // pixels before the right edge.
  EXPECT_EQ(next->Left(), back->Left() + back->Width() + 1);
  EXPECT_EQ(close->Left(), next->Left() + next->Width() + 9);
  EXPECT_EQ(close->Left() + close->Width(), bar->Width() - 11);
  // Top line: buttons centred below it.
  EXPECT_EQ(back->Top(), (bar->Height() - back->Height() - 1) / 2 + 1);
  // Forced by the style.
  bar->SetTopLine(false);
  EXPECT_TRUE(bar->TopLine());
  bar->SetStyle(obpsNone);
  // Leaving the style brings back the normal caption.
  EXPECT_EQ(bar->GetButtonCaption(bbClose), "Sch&ließen");

  auto* custom = new TBitBtn(&form);
  custom->SetParent(bar);
  custom->SetLeft(40);
  bar->AddCustomButton(custom);
  // Adding the same button twice counts once, and a button that the bar created itself is not
  // accepted as a custom one.
  bar->AddCustomButton(custom);
  bar->AddCustomButton(close);
  EXPECT_EQ(bar->CustomButtonCount(), 1);
  bar->RemoveCustomButton(custom);
  EXPECT_EQ(bar->CustomButtonCount(), 0);
  // The factor is 177 / 255: 100 * 177 / 255 = 69.4, cut to 69.
  EXPECT_EQ(DarkenColor(177, RGB(255, 100, 0)), RGB(177, 69, 0));
}

TEST_F(BottomPanelTest, V2CustomButtonsFollowTheirAlignment) {
  // A case gives the alignment of the bar's own buttons, that of the custom buttons, and whether a
  // Close button competes for the space. Centred without Close, the group starts at (589 - 11 -
  // 230) / 2 + 11 = 185; right-justified it starts at 589 - 80 - 150 = 359.
  struct Case {
    TAlignment alignment, customAlignment;
    bool withClose;
    int firstLeft;  // < 0: computed from the Close button in the case
  };
  // Custom buttons added at 50 and 200 (80 wide): span 230; edges 11 and 589.
  const Case cases[] = {
      {taRightJustify, taLeftJustify, false, 11},
      {taRightJustify, taCenter, false, (589 - 11 - 230) / 2 + 11},
      {taRightJustify, taRightJustify, false, 589 - 80 - 150},
      {taRightJustify, taRightJustify, true, -1},
      {taRightJustify, taCenter, true, -2},
      {taLeftJustify, taRightJustify, true, 11},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    TForm form(nullptr);
    form.SetBounds(0, 0, 600, 300);
    auto* bar = new TQuorBottomPanelV2(&form);
    bar->SetParent(&form);
    // Without alignment the bar keeps exactly the 600 pixels set next, on which the edges 11 and
    // 589 depend.
    bar->SetAlign(alNone);
    bar->SetBounds(0, 0, 600, 34);
    bar->SetAlignment(c.alignment);
    bar->SetAlignmentCustomButtons(c.customAlignment);
    if (c.withClose) bar->SetAutoButtons(BottomButtons({bbClose}));
    TBitBtn* custom[2];
    for (int k = 0; k < 2; ++k) {
      custom[k] = new TBitBtn(&form);
      custom[k]->SetParent(bar);
      custom[k]->SetBounds(k == 0 ? 50 : 200, 2, 80, 25);
      bar->AddCustomButton(custom[k]);
    }
    // Switched on after the buttons have their places, since the arrangement keeps the distance
    // between them.
    bar->SetArrangeCustomButtons(true);
    // Null in the cases without Close; the negative markers and the left-justified case are used
    // with Close present.
    TBitBtn* close = bar->GetBottomButtons(bbClose);
    int expected = c.firstLeft;
    // From right to left: a gap of 9 before Close, the second button's width of 80, and the 150
    // between the two left edges.
    if (c.firstLeft == -1) expected = close->Left() - 80 - 9 - 150;
    // The free space now ends at Close: with Close at 480 the group would start at (480 - 11 -
    // 230) / 2 + 11 = 130.
    if (c.firstLeft == -2) expected = (close->Left() - 11 - 230) / 2 + 11;
    EXPECT_EQ(custom[0]->Left(), expected);
    EXPECT_EQ(custom[1]->Left() - custom[0]->Left(), 150);  // kept apart as added
    if (c.alignment == taLeftJustify) {
      // When the bar is left-justified, Close follows the custom buttons with the same gap of 9.
      EXPECT_EQ(close->Left(), custom[1]->Left() + 80 + 9);
    } else if (close) {
      EXPECT_EQ(close->Left() + close->Width(), 589);
    }
  }
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST_F(BottomPanelTest, ScreenshotOfAPanelWithABottomBar) {
  InitializeWinObj();  // the shared pictures: arrows and logo
  TForm form(nullptr);
  form.SetBounds(0, 0, 520, 260);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetAlign(alClient);
  panel->SetTitle("Ausgabeverzeichnis");
  auto* edit = new TQuorWinEdit(&form);
  edit->SetParent(panel);
  edit->SetBounds(120, 60, 250, 21);
  edit->SetTitle("Verzeichnis");
  edit->SetText("/home/benutzer/Sicherung");
  auto* bar = new TQuorBottomPanel(&form);
  bar->SetParent(&form);
  bar->SetAutoButtons(BottomButtons({bbLast, bbNext, bbClose}));
  bar->SetOnNext([](TObject*) {});
  form.Show();
  EXPECT_EQ(bar->Top(), form.ClientHeight() - 30);
  // The panel was added first, yet it gets just the space that the bottom bar leaves over.
  EXPECT_EQ(panel->Height(), form.ClientHeight() - 30);
  QImage shot = form.GrabImage();
  EXPECT_EQ(shot.width(), form.Width());
  EXPECT_EQ(shot.height(), form.Height());
  EXPECT_GE(test::DistinctColors(shot), 6);
  // The title bar and the bar's gradient are painted: rows differ in colour.
  EXPECT_NE(shot.pixel(5, bar->Top() + 3), shot.pixel(5, bar->Top() + 27));
  // The picture is written to disk only when the variable names a folder; a normal run leaves no
  // file.
  if (const char* dir = std::getenv("QUOR_SCREENSHOT_DIR")) shot.save(QString(dir) + "/panel-bottom-bar.png");
  // Pairs with InitializeWinObj above. The checks in between do not end the test when they fail,
  // so this line is still reached.
  FinalizeWinObj();
}

}  // namespace
}  // namespace quor
