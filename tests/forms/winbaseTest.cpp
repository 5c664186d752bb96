/*
 * Tests the base form: keeping its bounds inside the work area, fitting it to its controls, its
 * colour and redraw state, and the hub that passes form events to listeners. It also covers the
 * translated standard messages and paints a form to a file to inspect the pixels. Expected
 * positions are exact because the fixture supplies a fixed screen, which one test replaces with a
 * smaller monitor.
 */
#include "forms/winbase.h"

#include <QImage>

#include "FormsTestSupport.h"
#include "forms/CommonMessages.h"
#include "forms/formevents.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "support/TempDir.h"

namespace quor {
namespace {

using BaseFormTest = test::FormsTest;

// Work area of the fixed screen: (0, 0) - (1920, 1040).
TEST_F(BaseFormTest, ClampToWorkAreaCases) {
  struct Case {
    const char* name;
    TFormBorderStyle border;
    TWindowState state;
    TRect in, out;
  };
  // Right and bottom edges are pulled in: 1800 + 300 exceeds 1920, so the left edge becomes 1920 -
  // 300 = 1620. On the left a form may hang over as long as part of it shows: -150 + 300 = 150 is
  // visible, -400 + 300 = -100 is not. A dialog that cannot shrink is aligned to the right and
  // bottom edges, which gives 1920 - 2500 = -580 and 1040 - 1200 = -160.
  const Case cases[] = {
      {"right part off the screen is pulled back", bsSizeable, wsNormal, Bounds(1800, 100, 300, 200),
       Bounds(1620, 100, 300, 200)},
      {"half over the left edge stays", bsSizeable, wsNormal, Bounds(-150, 100, 300, 200),
       Bounds(-150, 100, 300, 200)},
      {"wholly left moves to the left edge", bsSizeable, wsNormal, Bounds(-400, 100, 300, 200),
       Bounds(0, 100, 300, 200)},
      {"below the task bar moves up", bsSizeable, wsNormal, Bounds(10, 950, 300, 200),
       Bounds(10, 840, 300, 200)},
      {"wholly above moves to the top", bsSizeable, wsNormal, Bounds(10, -500, 300, 200),
       Bounds(10, 0, 300, 200)},
      {"sizeable larger than the work area is cut", bsSizeable, wsNormal, Bounds(0, 0, 2500, 1200),
       Bounds(0, 0, 1920, 1040)},
      {"fixed dialog larger keeps its size and moves", bsDialog, wsNormal, Bounds(100, 100, 2500, 1200),
       Bounds(-580, -160, 2500, 1200)},
      {"maximised is never touched", bsSizeable, wsMaximized, Bounds(1800, 900, 500, 500),
       Bounds(1800, 900, 500, 500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQuorBaseForm form(nullptr);
    form.SetBorderStyle(c.border);
    form.SetWindowState(c.state);
    int l = c.in.Left, t = c.in.Top, w = c.in.Width(), h = c.in.Height();
    // The four values are changed in place; the form contributes its border style and window
    // state, not its own bounds.
    form.ClampToWorkArea(l, t, w, h);
    EXPECT_EQ(Bounds(l, t, w, h), c.out);
  }
}

TEST_F(BaseFormTest, DisplayChangeClampsTheCurrentBounds) {
  TQuorBaseForm form(nullptr);
  form.SetBounds(1500, 100, 400, 300);
  screen->SetMonitors({{Bounds(0, 0, 1280, 1024), Bounds(0, 0, 1280, 984), true}});
  // The form moves on this notice. Its right edge at 1500 + 400 no longer fits, so the left edge
  // becomes 1280 - 400 = 880; the height still fits into 984.
  Screen->NotifyDisplayChange();
  EXPECT_EQ(form.BoundsRect(), Bounds(880, 100, 400, 300));
}

TEST_F(BaseFormTest, FitToControlsStaysWithinMinimumAndWorkArea) {
  TQuorBaseForm form(nullptr);
  auto* box = new TPanel(&form);
  box->SetParent(&form);
  box->SetBounds(10, 10, 200, 100);
  auto* bar = new TPanel(&form);
  bar->SetParent(&form);
  bar->SetHeight(30);
  bar->SetAlign(alBottom);
  // A leftover scroll range must be cleared by the fit, otherwise the form would keep a range that
  // no longer matches its controls.
  form.HorzScrollBar().Range = 500;
  form.FitToControls(8, 8);
  // The free panel reaches to 10 + 200 = 210 and 10 + 100 = 110. The bottom bar adds its height of
  // 30 but no width, and the two arguments are added on top.
  EXPECT_EQ(form.Width(), 8 + 210);
  EXPECT_EQ(form.Height(), 8 + 110 + 30);
  EXPECT_EQ(form.HorzScrollBar().Range, 0);

  form.Constraints().MinWidth = 400;
  form.FitToControls(8, 8);
  // The controls need 218, but the minimum width wins.
  EXPECT_EQ(form.Width(), 400);

  box->SetBounds(10, 10, 3000, 2000);
  form.FitToControls(8, 8);
  // The need of 3010 + 8 by 2010 + 30 + 8 is cut to the work area.
  EXPECT_EQ(form.Width(), 1920);
  EXPECT_EQ(form.Height(), 1040);
}

TEST_F(BaseFormTest, CreationTakesStyleColourAndDropsTheApplicationAsOwner) {
  TQuorBaseForm form(Application);
  EXPECT_EQ(form.Owner(), nullptr);
  EXPECT_EQ(form.Color(), static_cast<TColor>(TPavilexColors::FormColor));
  EXPECT_TRUE(form.RedrawActive());
  form.SetColor(clRed);
  // Loading sets the style colour again, so a colour assigned beforehand is lost.
  form.BeginLoading();
  form.EndLoading();
  EXPECT_EQ(form.Color(), static_cast<TColor>(TPavilexColors::FormColor));
  // This constructor leaves redraw inactive, unlike the normal one above.
  TQuorBaseForm bare(nullptr, TQuorBaseForm::TCreateNew{});
  EXPECT_FALSE(bare.RedrawActive());
  EXPECT_FALSE(bare.NoFadeEffects());
}

TEST_F(BaseFormTest, NoFadeEffectsSetBeforeTheWindowAppliesOnCreation) {
  TQuorBaseForm form(nullptr);
  form.SetNoFadeEffects(true);
  // 1 stands for nothing applied yet. The wish is remembered and reaches the window when its
  // handle is created, giving -1; lifting it later gives 0.
  EXPECT_EQ(form.AppliedTransitionSetting(), 1);  // no window yet
  form.HandleNeeded();
  EXPECT_EQ(form.AppliedTransitionSetting(), -1);
  form.SetNoFadeEffects(false);
  EXPECT_EQ(form.AppliedTransitionSetting(), 0);
}

TEST_F(BaseFormTest, RedrawFollowsSetRedrawOnlyWhileVisible) {
  TQuorBaseForm form(nullptr);
  // Without a visible window the call has no effect and is not remembered, so it is repeated after
  // Show.
  form.SetRedraw(false);
  EXPECT_TRUE(form.RedrawActive());
  form.Show();
  form.SetRedraw(false);
  EXPECT_FALSE(form.RedrawActive());
  form.SetRedraw(true);
  EXPECT_TRUE(form.RedrawActive());
}

TEST_F(BaseFormTest, FormEventsReachListenersInOrder) {
  TQuorBaseForm a(nullptr), b(nullptr);
  TQuorFormEvents first(&a), second(&a), all(nullptr);
  // Tied to no form, this listener hears the events of both forms.
  all.SetAllForms(true);
  std::vector<std::string> seen;
  first.OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
    seen.push_back("first");
    // The key is passed by reference, so the next listener sees 0. Clearing it does not stop the
    // later listeners from being called.
    key = 0;
  };
  second.OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
    seen.push_back("second:" + std::to_string(key));
  };
  all.OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { seen.push_back("all"); };
  uint16_t key = VK_F5;
  a.KeyDown(key, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second:0", "all"}));
  seen.clear();
  key = VK_F5;
  b.KeyDown(key, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"all"}));
}

TEST_F(BaseFormTest, MoveReachesListenersOfFormsInsideTheMovedForm) {
  TQuorBaseForm outer(nullptr), other(nullptr);
  outer.HandleNeeded();
  auto* inner = new TQuorBaseForm(&outer);
  inner->SetParent(&outer);
  TQuorFormEvents listener(inner);
  int moves = 0;
  listener.OnMove = [&](TObject* sender) {
    // The sender is the listener object, not the form that moved or the form it listens to.
    EXPECT_EQ(sender, &listener);
    ++moves;
  };
  outer.SetLeft(outer.Left() + 10);
  EXPECT_EQ(moves, 1);
  // The inner form does not lie inside this one, so its listener stays silent.
  other.SetLeft(other.Left() + 10);
  EXPECT_EQ(moves, 1);
}

TEST_F(BaseFormTest, SecondMasterIsRefused) {
  // Makes sure that a master exists, whichever tests ran before.
  FormEventsMaster();
  EXPECT_THROW(TQuorFormEventsMaster(), Exception);
}

TEST_F(BaseFormTest, CommonTranslationsFillPlaceholders) {
  std::string text;
  // Surplus arguments are ignored: the text has one placeholder, and the x values do not appear.
  GetCommonTranslation(4000, {"a.png", "x", "x", "x", "x", "x", "x"}, text);
  EXPECT_EQ(text, "Die Datei \"a.png\" konnte wegen einer fehlerhaften Grafik nicht erzeugt werden.");
  GetCommonTranslation(4001, {"EUR"}, text);
  EXPECT_EQ(text, "Die Währung(en) sind ungültig:\r\n\r\nEUR\r\nBitte legen Sie die Währung(en) wieder an.");
  GetCommonTranslation(1002, {"0,2"}, text);
  EXPECT_NE(text.find("Aufschlag von U=0,2 gemäß"), std::string::npos);
  GetCommonTranslation(3000, {}, text);
  EXPECT_EQ(text, "Ohne Vorgabe");
  // An unknown number empties the text instead of leaving the previous message in it.
  GetCommonTranslation(42, {"x"}, text);
  EXPECT_EQ(text, "");
}

TEST_F(BaseFormTest, ScreenshotOfABaseFormWithLabelsAndButtons) {
  test::TempDir dir;
  TQuorBaseForm form(nullptr);
  form.SetBounds(0, 0, 320, 140);
  form.SetCaption("Test");
  auto* title = new TLabel(&form);
  title->SetParent(&form);
  // Width and height of 0 leave the sizing to the label. The search for dark pixels below covers
  // the label's own area, so it would find nothing if the label stayed empty.
  title->SetBounds(12, 12, 0, 0);
  title->SetCaption("Installation auswählen");
  auto* hint = new TLabel(&form);
  hint->SetParent(&form);
  hint->SetBounds(12, 40, 0, 0);
  hint->SetCaption("Bitte wählen Sie ein Verzeichnis.");
  auto* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetBounds(150, 100, 75, 25);
  ok->SetCaption("OK");
  auto* cancel = new TButton(&form);
  cancel->SetParent(&form);
  cancel->SetBounds(235, 100, 75, 25);
  cancel->SetCaption("Abbrechen");
  std::string file = (dir / "form.png").string();
  ASSERT_TRUE(form.SaveToPng(file));
  QImage img(QString::fromStdString(file));
  ASSERT_EQ(img.size(), QSize(320, 140));
  EXPECT_GT(test::DistinctColors(img), 4);
  // Background in the form colour, text drawn inside both labels, buttons framed.
  EXPECT_EQ(FromQColor(QColor(img.pixel(300, 5))), static_cast<TColor>(TPavilexColors::FormColor));
  // Control positions serve directly as image coordinates because the controls are direct children
  // of the form and the image has the form's size.
  auto darkIn = [&](TControl* c) {
    for (int y = c->Top(); y < c->Top() + c->Height(); ++y)
      for (int x = c->Left(); x < c->Left() + c->Width(); ++x)
        if (qGray(img.pixel(x, y)) < 100) return true;
    return false;
  };
  EXPECT_TRUE(darkIn(title));
  EXPECT_TRUE(darkIn(hint));
  EXPECT_TRUE(darkIn(cancel));
}

}  // namespace
}  // namespace quor
