/*
 * Tests a drop-down combo box against a real form: where its window opens, what closes it and
 * whether that close counts as ok or abort, and which links to other components survive a
 * deletion. The fixture puts two combos and a button on a shown, active form, and the combos' open
 * and close handlers append to one shared log, so a test can compare the exact order of events.
 * Input arrives as sent mouse events, focus changes or direct calls. Work that the combo posts or
 * polls for is waited for with WaitFor or processEvents. Handlers capture locals or the fixture by
 * reference, so what they refer to has to outlive their last call.
 */
#include "controls/wincombo.h"

#include <QApplication>
#include <QTimer>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include "forms/FormsTestSupport.h"
#include "forms/SRProtectedControls.h"
#include "forms/winimages.h"
#include "forms/winobj.h"
#include "forms/WinForm.h"
#include "forms/QuorForm.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace quor::test {
namespace {

// A combo whose drop-down is the bare window, 100 wide.
class TTestCombo : public TQuorCombo {
 public:
  using TQuorCombo::TQuorCombo;
  // Points at the fixture's log without owning it. It stays null for a combo built without Make,
  // which then records nothing.
  std::vector<std::string>* Log = nullptr;

 protected:
  // 100 is narrower than the 150 of the combos from Make, so a test can tell a window widened to
  // its combo from one that kept its own width.
  void CreateDropDownWnd() override {
    FDropDownWnd = std::make_unique<TQuorComboDropdownWnd>(this);
    FDropDownWnd->SetWidth(100);
  }
  // No expected log in these tests holds an UpdateText entry, so the exact comparisons also fail
  // if a text update slips in between opening and closing.
  void DoUpdateText() override {
    if (Log) Log->push_back(Name() + ".UpdateText");
  }
};

class ComboTest : public FormsTest {
 protected:
  // The children are made before the form is shown, and the form is activated and its events
  // handled, so a test starts with live windows that can take the focus.
  void SetUp() override {
    FormsTest::SetUp();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(200, 100, 600, 400);
    a = Make("A", 10, 10);
    b = Make("B", 10, 60);
    other = new TButton(form.get());
    other->SetParent(form.get());
    other->SetBounds(300, 300, 80, 25);
    form->Show();
    form->Handle()->activateWindow();
    QApplication::processEvents();
  }
  // Freeing the form frees the combos and the button it owns while the log their handlers write to
  // still exists. The events are then run so that posted work is finished before the base class
  // tears down.
  void TearDown() override {
    form.reset();
    QApplication::processEvents();
    FormsTest::TearDown();
  }
  // The form owns the combo. The log is attached only after name, parent and bounds are set, so
  // nothing those calls cause is recorded.
  TTestCombo* Make(const std::string& Name, int X, int Y) {
    auto* c = new TTestCombo(form.get());
    c->SetName(Name);
    c->SetParent(form.get());
    c->SetBounds(X, Y, 150, 21);
    c->Log = &log;
    // The name is read when the handler runs, so a test that renames the combo changes the prefix
    // of later entries.
    c->OnBeforeDropDown = [this, c](TObject*) { log.push_back(c->Name() + ".BeforeDropDown"); };
    c->OnDropUpEx = [this, c](TObject*, bool Abort) {
      log.push_back(c->Name() + ".DropUp(" + (Abort ? "abort" : "ok") + ")");
    };
    return c;
  }
  // A left button press at a screen point, delivered to Target's window.
  static void Press(TWinControl* Target, TPoint Screen, bool NonClient = false) {
    // Target only decides which widget receives the event; the point is given in screen
    // coordinates and mapped into that widget.
    QWidget* w = Target->Handle();
    QPoint g(Screen.X, Screen.Y);
    QPoint local = w->mapFromGlobal(g);
    QMouseEvent e(NonClient ? QEvent::NonClientAreaMouseButtonPress : QEvent::MouseButtonPress,
                  QPointF(local), QPointF(g), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once and passes the application's event filters first, so the caller
    // can check the result on the next line.
    QApplication::sendEvent(w, &e);
  }
  std::unique_ptr<TForm> form;
  // The form owns these three. A test that deletes one must not use the pointer afterwards.
  TTestCombo* a = nullptr;
  TTestCombo* b = nullptr;
  TButton* other = nullptr;
  std::vector<std::string> log;
};

// A pure calculation, so no form is needed. pos is the combo's lower left corner: for the bottom
// edge case 1000 + 200 passes 1080, and the window moves to 1000 - 21 - 200 = 779. With the 30
// pixel margin the limit is 1050, which 840 + 211 = 1051 just exceeds. To the right, 1800 + 300
// passes 1920, so the left becomes 1800 + 150 - 300 = 1650. The shortened window ends at 4 + 124 =
// 128, just above the combo's top at 129.
TEST(FitDropDownOnMonitor, KeepsTheWindowOnTheMonitor) {
  const TRect mon = Bounds(0, 0, 1920, 1080);
  struct Case {
    const char* what;
    TRect wnd;
    TPoint pos;
    int comboW, comboH;
    TRect want;
  } cases[] = {
      {"fits below", Bounds(100, 121, 200, 200), {100, 121}, 150, 21, Bounds(100, 121, 200, 200)},
      {"bottom edge: above the combo", Bounds(100, 1000, 150, 200), {100, 1000}, 150, 21,
       Bounds(100, 779, 150, 200)},
      {"last 30 pixels count as the edge", Bounds(100, 840, 150, 211), {100, 840}, 150, 21,
       Bounds(100, 608, 150, 211)},
      {"no room above either: shortened", Bounds(100, 150, 150, 1000), {100, 150}, 150, 21,
       Bounds(100, 4, 150, 124)},
      {"right edge: right edges aligned", Bounds(1800, 121, 300, 200), {1800, 121}, 150, 21,
       Bounds(1650, 121, 300, 200)},
      {"wider than the monitor: at its left", Bounds(1800, 121, 2000, 200), {1800, 121}, 150, 21,
       Bounds(0, 121, 2000, 200)},
      {"combo itself overflows: at the right edge", Bounds(1700, 121, 300, 200), {1700, 121}, 300,
       21, Bounds(1620, 121, 300, 200)},
      {"cannot align: near the left keeps left", Bounds(100, 121, 1900, 200), {100, 121}, 50, 21,
       Bounds(0, 121, 1900, 200)},
      {"both edges at once", Bounds(1800, 1000, 300, 200), {1800, 1000}, 150, 21,
       Bounds(1650, 779, 300, 200)},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, since the rows share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FitDropDownOnMonitor(c.wnd, c.pos, c.comboW, c.comboH, mon), c.want);
  }
  // A second monitor above the first: its own top edge counts, not the screen's.
  EXPECT_EQ(FitDropDownOnMonitor(Bounds(0, -100, 150, 300), {0, -100}, 150, 21,
                                 Bounds(0, -1080, 1920, 1080)),
            Bounds(0, -421, 150, 300));
}

TEST_F(ComboTest, OpensBelowTheComboOrAtTheFixedPosition) {
  a->DropDown();
  ASSERT_TRUE(a->DroppedDown());
  EXPECT_EQ(OpenQuorCombo(), a);
  // Combo A stands at (10, 10) on the form, so this is its top left corner on the screen.
  TPoint p = form->ClientToScreen({10, 10});
  TQuorComboDropdownWnd* w = a->DropDownWnd();
  EXPECT_EQ(w->BoundsRect(), Bounds(p.X, p.Y + 21, 150, 200));  // at least as wide as the combo
  EXPECT_TRUE(w->Visible());
  a->DropUp(false);
  EXPECT_FALSE(a->DroppedDown());
  EXPECT_EQ(a->DropDownWnd(), nullptr);
  EXPECT_EQ(OpenQuorCombo(), nullptr);

  // With a fixed left the window also keeps its own width of 100 instead of growing to the combo's
  // 150.
  a->SetDropdownLeft(100);
  a->DropDown();
  // A fixed left with the automatic top: at the combo's top edge, not below it.
  EXPECT_EQ(a->DropDownWnd()->BoundsRect(), Bounds(100, p.Y, 100, 200));
  a->DropUp(true);
  EXPECT_EQ(log, (std::vector<std::string>{"A.BeforeDropDown", "A.DropUp(ok)", "A.BeforeDropDown",
                                           "A.DropUp(abort)"}));
}

TEST_F(ComboTest, ReadonlyAndSecondOpeningDoNothing) {
  a->SetReadonly(true);
  a->DropDown();
  EXPECT_FALSE(a->DroppedDown());
  a->SetReadonly(false);
  a->DropDown();
  TQuorComboDropdownWnd* w = a->DropDownWnd();
  a->DropDown();
  // The same window and a single log entry show that neither the read-only attempt nor the second
  // call got as far as the BeforeDropDown handler.
  EXPECT_EQ(a->DropDownWnd(), w);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(ComboTest, BottomControlsAreStackedAndSizedToTheWindow) {
  TPanel* p[3];
  int heights[3] = {20, 30, 10};
  for (int i = 0; i < 3; ++i) {
    p[i] = new TPanel(form.get());
    p[i]->SetHeight(heights[i]);
    // Hidden at first, so that the visibility check after opening proves the combo shows them.
    p[i]->SetVisible(false);
    a->AddBottomCont(p[i]);
  }
  a->DropDown();
  TPanel* bottom = a->DropDownWnd()->Bottom();
  // The panels start 2 pixels down with 2 between them: 2, then 2 + 20 + 2 = 24, then 24 + 30 + 2
  // = 56. The last ends at 66, and 4 more make 70. With only the 20 and 10 high panels left, the
  // same sum gives 38.
  EXPECT_EQ(bottom->Height(), 70);
  int tops[3] = {2, 24, 56};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i]->Parent(), bottom);
    EXPECT_EQ(p[i]->Top(), tops[i]);
    EXPECT_EQ(p[i]->Left(), 2);
    EXPECT_EQ(p[i]->Width(), bottom->ClientWidth() - 4);
    EXPECT_TRUE(p[i]->Visible());
  }
  a->DropUp(false);
  // Closing takes the panels out of the window, so they outlive it and can be shown again at the
  // next opening.
  for (TPanel* c : p) EXPECT_EQ(c->Parent(), nullptr);
  // A bottom control freed meanwhile is gone from the list at the next opening.
  delete p[1];
  EXPECT_EQ(a->BottomContCount(), 2);
  a->DropDown();
  EXPECT_EQ(a->DropDownWnd()->Bottom()->Height(), 38);
  // Removal while the drop-down is open takes effect at once, without waiting for the close.
  a->DelBottomCont(p[0]);
  EXPECT_EQ(p[0]->Parent(), nullptr);
  EXPECT_FALSE(a->HasBottomCont(p[0]));
  a->DropUp(true);
}

TEST_F(ComboTest, OpeningAnotherComboClosesTheFirstWithAbortFirst) {
  a->DropDown();
  b->DropDown();
  EXPECT_FALSE(a->DroppedDown());
  EXPECT_TRUE(b->DroppedDown());
  EXPECT_EQ(OpenQuorCombo(), b);
  // A's close is complete before B's handler is asked, so B never opens beside a combo that is
  // still open.
  EXPECT_EQ(log, (std::vector<std::string>{"A.BeforeDropDown", "A.DropUp(abort)", "B.BeforeDropDown"}));
  // Destroying the open combo leaves no open combo behind.
  delete b;
  EXPECT_EQ(OpenQuorCombo(), nullptr);
}

TEST_F(ComboTest, ClickOutsideClosesThroughTheApplicationFilter) {
  struct Case {
    const char* what;
    bool nonClient;
    bool inside;
    const char* want;  // nullptr: stays open
  } cases[] = {
      {"on another control", false, false, "A.DropUp(ok)"},
      {"on a title bar", true, false, "A.DropUp(abort)"},
      {"on the combo itself", false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting each case with an empty log makes entry 0 the opening and entry 1 the close.
    log.clear();
    a->DropDown();
    ASSERT_TRUE(a->DroppedDown());
    // The title bar case also presses over the button; it is the non-client event type that turns
    // the close into an abort.
    TPoint at = c.inside ? a->ClientToScreen({5, 5}) : other->ClientToScreen({5, 5});
    Press(c.inside ? static_cast<TWinControl*>(a) : other, at, c.nonClient);
    if (c.want) {
      EXPECT_FALSE(a->DroppedDown());
      // Has to be an ASSERT, because the next line reads the second entry.
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[1], c.want);
    } else {
      EXPECT_TRUE(a->DroppedDown());
      // Closes the drop-down that was meant to stay open, so the next step starts from a closed
      // combo.
      a->DropUp(true);
    }
  }
  // A click inside the drop-down window is left to the window.
  a->DropDown();
  TQuorComboDropdownWnd* w = a->DropDownWnd();
  a->MouseWatch(false, {w->Left() + 5, w->Top() + 5});
  EXPECT_TRUE(a->DroppedDown());
  // The handler may turn the close into an abort.
  a->OnBeforeDropupBecauseOfMouseDown = [](TObject*, bool& Abort) { Abort = true; };
  log.clear();
  a->MouseWatch(false, {0, 0});
  EXPECT_EQ(log, std::vector<std::string>{"A.DropUp(abort)"});
}

// Moving to another combo's edit keeps the choice, while moving to a button gives it up.
TEST_F(ComboTest, LeavingTheEditClosesWithAbortOnlyForAButton) {
  a->Edit()->SetFocus();
  a->DropDown();
  ASSERT_TRUE(a->DroppedDown());
  b->Edit()->SetFocus();
  EXPECT_FALSE(a->DroppedDown());
  a->Edit()->SetFocus();
  a->DropDown();
  other->SetFocus();
  EXPECT_FALSE(a->DroppedDown());
  EXPECT_EQ(log, (std::vector<std::string>{"A.BeforeDropDown", "A.DropUp(ok)", "A.BeforeDropDown",
                                           "A.DropUp(abort)"}));
}

// Enter closes with ok and Esc, character 27, with abort.
TEST_F(ComboTest, KeysAndDoubleClickClose) {
  a->DropDown();
  char16_t k = u'\r';
  a->ApplyKey(k);
  a->DropDown();
  k = 27;
  a->ApplyKey(k);
  EXPECT_EQ(log, (std::vector<std::string>{"A.BeforeDropDown", "A.DropUp(ok)", "A.BeforeDropDown",
                                           "A.DropUp(abort)"}));

  uint64_t now = 1000;
  auto saved = TQuorCombo::TickCount;
  // The replacement clock refers to the local variable, so the saved one must be put back before
  // the test returns. Only EXPECT checks stand in between, as a failing ASSERT would skip that
  // step.
  TQuorCombo::TickCount = [&now] { return now; };
  a->DropDown();
  now += 10;  // the double click that opened it
  // The drop-down opened at 1000. The double click at 1010 is ignored and the one at 1020 closes
  // it.
  a->Edit()->DblClick();
  EXPECT_TRUE(a->DroppedDown());
  now += 10;  // a later one
  a->Edit()->DblClick();
  EXPECT_FALSE(a->DroppedDown());
  TQuorCombo::TickCount = saved;
}

TEST_F(ComboTest, TheWindowsOwnCloseRequestsAbort) {
  a->DropDown();
  a->DropDownWnd()->Close();  // refused and turned into a posted close-with-abort request
  EXPECT_TRUE(a->DroppedDown());
  // The request is only posted, so events have to run before the drop-down is gone.
  EXPECT_TRUE(WaitFor([&] { return !a->DroppedDown(); }));
  EXPECT_EQ(log.back(), "A.DropUp(abort)");
  // Surface click of the window, as its OnMouseDown delivers it.
  a->DropDown();
  TQuorComboDropdownWnd* w = a->DropDownWnd();
  // The handler is called directly with the window as sender. The window must still exist when the
  // call returns, which is why it is freed only later.
  w->OnMouseDown(w, mbLeft, 0, 1, 1);
  EXPECT_FALSE(a->DroppedDown());
  QApplication::processEvents();  // the window is freed after the event that closed it
}

TEST_F(ComboTest, ClosingTheParentFormClosesWithAbortAndRestoresItsHandler) {
  int formClosed = 0, dropUps = 0;
  form->OnClose = [&](TObject*, TCloseAction&) { ++formClosed; };
  a->OnDropUp = [&](TObject*) { ++dropUps; };
  a->DropDown();
  // While open, the combo stands in for the form's close handler. The count of 1 shows that it
  // still passes the call on.
  form->Close();
  EXPECT_EQ(formClosed, 1);
  EXPECT_FALSE(a->DroppedDown());
  EXPECT_EQ(dropUps, 0);  // OnDropUp is left out, OnDropUpEx is not
  EXPECT_EQ(log.back(), "A.DropUp(abort)");
  TCloseAction act = caHide;
  // Calling the handler directly shows that the form's own one is back in place after the close.
  form->OnClose(form.get(), act);
  EXPECT_EQ(formClosed, 2);
  a->DropDown();
  a->DropUp(false);
  // An ordinary close does fire OnDropUp, so the 0 above was not just a handler that never runs.
  EXPECT_EQ(dropUps, 1);
}

TEST_F(ComboTest, FocusGoingToAnotherWindowClosesWithAbort) {
  a->DropDown();
  ASSERT_TRUE(a->DroppedDown());
  TForm another(nullptr);
  another.SetBounds(900, 600, 200, 100);
  another.Show();
  another.Handle()->activateWindow();
  // The loss of focus is noticed by a watch and not by the call itself, so the test has to wait
  // for it.
  EXPECT_TRUE(WaitFor([&] { return !a->DroppedDown(); }));
  EXPECT_EQ(log.back(), "A.DropUp(abort)");
}

TEST_F(ComboTest, ButtonShowsTheFrameworkPictures) {
  // The flat style applies (the colour scheme is known): an image button with the framework's
  // combo pictures, base 1 for the arrow and 5 for the dots.
  ASSERT_TRUE(a->XPStyle());
  // This local hides the fixture's combo b for the rest of the test.
  auto* b = dynamic_cast<TQuorImageButton*>(a->Button());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->NormalGlyph(), GetComboButtonBitmap(false, 1));
  EXPECT_EQ(b->PressedGlyph(), GetComboButtonBitmap(false, 2));
  EXPECT_EQ(b->MouseOverGlyph(), GetComboButtonBitmap(false, 3));
  EXPECT_EQ(b->DisabledGlyph(), GetComboButtonBitmap(false, 4));
  a->SetDots(true);
  EXPECT_EQ(b->NormalGlyph(), GetComboButtonBitmap(false, 5));
  // The plain style's pictures are drawn at unit start: dark ink on the transparent key colour.
  for (const char* name : {"BTNCHECKPOPUP2", "BTNCHECKPOPUP3", "BTNDOTS"}) {
    SCOPED_TRACE(name);
    const TBitmap* bmp = WinComboButtonBitmap(name);
    ASSERT_NE(bmp, nullptr);
    QImage img = GlyphPicture(*bmp, 1);
    // A usable picture needs both kinds of pixel: opaque ones for the drawing and transparent ones
    // around it.
    bool ink = false, clear = false;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) (qAlpha(img.pixel(x, y)) == 0 ? clear : ink) = true;
    EXPECT_TRUE(ink && clear);
  }
  // Guards against the same picture being stored under both names.
  EXPECT_NE(GlyphPicture(*WinComboButtonBitmap("BTNCHECKPOPUP2"), 1),
            GlyphPicture(*WinComboButtonBitmap("BTNCHECKPOPUP3"), 1));
  EXPECT_EQ(WinComboButtonBitmap("NONE"), nullptr);
}

TEST_F(ComboTest, StayOnTopFormsAreNormalWhileOpenAndStayOnTopAgainAfter) {
  form->SetFormStyle(fsStayOnTop);
  auto later = std::make_unique<TForm>(nullptr);   // after the parent on the screen's list
  later->SetFormStyle(fsStayOnTop);
  auto normal = std::make_unique<TForm>(nullptr);
  // A plain pointer, because the test deletes this form halfway through.
  auto* gone = new TForm(nullptr);
  gone->SetFormStyle(fsStayOnTop);
  form->Handle()->activateWindow();
  // The combo gets the focus before it opens, since focus in another window would close the
  // drop-down.
  a->Edit()->SetFocus();
  a->DropDown();
  ASSERT_TRUE(a->DroppedDown());
  EXPECT_EQ(form->FormStyle(), fsNormal);
  EXPECT_EQ(later->FormStyle(), fsNormal);
  EXPECT_EQ(gone->FormStyle(), fsNormal);
  EXPECT_EQ(normal->FormStyle(), fsNormal);
  EXPECT_EQ(a->DropDownWnd()->FormStyle(), fsStayOnTop);
  // Both the form's property and the native window flag are checked, as one could change without
  // the other.
  EXPECT_TRUE(a->DropDownWnd()->Handle()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form->Handle()->windowFlags() & Qt::WindowStaysOnTopHint);
  delete gone;  // freed while open: left out when the styles come back
  a->DropUp(false);
  EXPECT_EQ(form->FormStyle(), fsStayOnTop);
  EXPECT_EQ(later->FormStyle(), fsStayOnTop);
  EXPECT_EQ(normal->FormStyle(), fsNormal);
  EXPECT_TRUE(form->Handle()->windowFlags() & Qt::WindowStaysOnTopHint);
  // Qt hides a widget when its window flags change, so the form must have been shown again after
  // its style came back.
  EXPECT_TRUE(form->Handle()->isVisible());
  // A normal parent leaves the other forms alone.
  form->SetFormStyle(fsNormal);
  a->DropDown();
  EXPECT_EQ(later->FormStyle(), fsStayOnTop);
  a->DropUp(false);
}

TEST_F(ComboTest, LeavingTheComboIsLogged) {
  TUserActionLog actions;
  // The log is a local object, so the previous one is put back before the ASSERT below could leave
  // the test.
  TUserActionLog* old = SetUserActionLog(&actions);
  form->SetName("fmTest");
  a->Edit()->SetFocus();
  a->SetText("Pear");
  b->Edit()->SetFocus();
  // Moving the focus back makes B's exit a logged action too. B has no text, so its line lacks
  // that part.
  a->Edit()->SetFocus();
  SetUserActionLog(old);
  std::vector<std::string> combo;
  // Drops the first 22 characters, which stand before the form's name, and keeps only the lines
  // that end with the combo's class.
  for (const std::string& l : actions.Lines())
    if (l.ends_with(" / TQuorCombo")) combo.push_back(l.substr(22));
  ASSERT_EQ(combo.size(), 2u);  // newest first
  EXPECT_EQ(combo[0], "fmTest / B / Exit / TQuorCombo");
  EXPECT_EQ(combo[1], "fmTest / A / Pear / Exit / TQuorCombo");
}

TEST_F(ComboTest, EndEllipsisCutsOnlyATextThatDoesNotFit) {
  a->SetEllipsisPosition(epEndEllipsis);
  a->SetText("Short");
  EXPECT_EQ(a->Text(), "Short");
  // 80 wide letters cannot fit in a combo 150 pixels wide.
  std::string longText(80, 'W');
  a->SetText(longText);
  std::string shown = a->Text();
  // Keeps the size() - 3 below from wrapping round on a very short text.
  ASSERT_GT(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  EXPECT_LT(shown.size(), longText.size());
  // What stands before the dots must be an unchanged start of the text.
  EXPECT_EQ(shown.substr(0, shown.size() - 3), longText.substr(0, shown.size() - 3));
  a->SetEllipsisPosition(epNone);
  a->SetShowTextAsHint(true);
  a->SetText(longText);
  EXPECT_EQ(a->Text(), longText);
  EXPECT_TRUE(a->ShowHint());
  EXPECT_EQ(a->Hint(), longText);
}

TEST_F(ComboTest, PreviousTextTitleAndExtensionLabels) {
  int editLeft = a->Edit()->Left();
  a->SetPrevText("Nr.");
  EXPECT_GT(a->Edit()->Left(), editLeft);
  // The edit starts exactly where the label in front of it ends, and returns to its old place once
  // that text is empty.
  EXPECT_EQ(a->Edit()->Left(), a->PrevTextLabel()->Left() + a->PrevTextLabel()->Width());
  a->SetPrevText("");
  EXPECT_EQ(a->Edit()->Left(), editLeft);
  b->SetBounds(200, 60, 150, 21);
  b->SetTitle("Colour");
  b->SetExtension("mm");
  ASSERT_NE(b->TitleLabel(), nullptr);
  ASSERT_NE(b->ExtensionLabel(), nullptr);
  EXPECT_EQ(b->TitleLabel()->Parent(), form.get());
  // The labels are children of the form, so their positions are in form coordinates: the extension
  // starts at 200 + 150 + 5 = 355, and the title's bottom lines up with the combo's at 60 + 21 =
  // 81.
  EXPECT_EQ(b->TitleLabel()->Left(), 200 - b->TitleDist());
  EXPECT_EQ(b->ExtensionLabel()->Left(), 200 + 150 + 5);
  EXPECT_EQ(b->TitleLabel()->Top() + b->TitleLabel()->Height(), 60 + 21);
  b->SetBounds(220, 80, 150, 21);  // the labels move with the combo
  EXPECT_EQ(b->ExtensionLabel()->Left(), 220 + 150 + 5);
  b->SetEnabled(false);
  EXPECT_FALSE(b->TitleLabel()->Enabled());
  EXPECT_EQ(b->Color(), clBtnFace);
  b->SetVisible(false);
  EXPECT_FALSE(b->ExtensionLabel()->Visible());
}

TEST_F(ComboTest, ReadonlyIsGrayOnlyWhenAsked) {
  a->SetReadonly(true);
  EXPECT_EQ(a->Color(), clWindow);
  a->SetShowReadonlyGray(true);
  EXPECT_EQ(a->Color(), clBtnFace);
  a->SetReadonly(false);
  EXPECT_EQ(a->Color(), clWindow);
}

TEST_F(ComboTest, OfficeHintIsTheEditsToo) {
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
  // and the e of "en" is one.
  const TOfficeHintInfo hint{"Farbe", "Innen und au\xC3\x9F" "en", true};
  a->SetOfficeHint(hint);
  EXPECT_EQ(a->OfficeHint(), hint);
  EXPECT_EQ(a->Edit()->OfficeHint(), hint);
}

TEST_F(ComboTest, NamesOfTheParts) {
  a->SetName("cbColour");
  EXPECT_EQ(a->Edit()->Name(), "cbColour_EDIT");
  EXPECT_EQ(a->Button()->Name(), "cbColour_BTN");
  // A control may take its name as its caption; the combo must not, or the name would show.
  EXPECT_EQ(a->Caption(), "");
}

TEST_F(ComboTest, AutoDropDownOpensOnceTheComboHasTheFocus) {
  a->SetAutoDropDown(true);
  bool sawAuto = false;
  // Replaces the logging handler from Make. The flag holds only while the automatic opening runs,
  // so it has to be read in here.
  a->OnBeforeDropDown = [&](TObject*) { sawAuto = a->InAutoDropdown(); };
  a->SetFocus();
  EXPECT_FALSE(a->DroppedDown());  // posted, not at once
  ASSERT_TRUE(WaitFor([&] { return a->DroppedDown(); }));
  EXPECT_TRUE(sawAuto);
  EXPECT_FALSE(a->InAutoDropdown());
  a->DropUp(true);
}

TEST_F(ComboTest, ScalingKeepsTheFontAndBorderStyleSetsTheBevel) {
  a->SetTitleDist(96);
  a->SetDropDownHeight(200);
  a->Font().SetHeight(-13);
  // 3/2 turns 96 into 144, 200 into 300 and the width of 150 into 225. The font follows the
  // screen's resolution only, so at 96 dots per inch it stays at -13.
  a->ScaleBy(3, 2);
  EXPECT_EQ(a->TitleDist(), 144);
  EXPECT_EQ(a->DropDownHeight(), 300);
  EXPECT_EQ(a->Width(), 225);
  EXPECT_EQ(a->Font().Height(), MulDiv(-13, Screen->PixelsPerInch(), 96));
  a->SetBorderStyle(bsSingle);
  EXPECT_EQ(a->BevelOuter(), bvLowered);
  a->SetBorderStyle(bsNone);
  EXPECT_EQ(a->BevelOuter(), bvNone);
  EXPECT_EQ(a->BorderStyle(), bsNone);
}

// The service menu opened over an open drop-down counts as its focus: the drop-down stays.
TEST_F(ComboTest, TheServiceMenuKeepsTheDropDownOpen) {
  a->Edit()->SetFocus();
  QApplication::processEvents();
  a->DropDown();
  ASSERT_TRUE(a->DroppedDown());
  TEventOBJ events;
  bool focused = false, open = false;
  // Set up before the menu opens, because ShowServiceMenu returns only when the menu is closed;
  // the timer fires inside its event loop.
  QTimer::singleShot(0, [&] {
    TQuorForm* menu = ServiceMenuForm();
    if (!menu) return test::DialogMissing("the service menu");
    menu->Handle()->activateWindow();
    // The condition never holds, so this runs events for the whole time given.
    WaitFor([] { return false; }, 60);  // several ticks of the focus watch
    // The state is stored now and checked later, since the menu is closed again by the time the
    // checks run.
    focused = a->DropDownWnd() && a->DropDownWnd()->WndFocused();
    open = a->DroppedDown();
    // Ends the menu; without it ShowServiceMenu would not return.
    menu->SetModalResult(mrCancel);
  });
  events.ShowServiceMenu();
  EXPECT_TRUE(focused);
  EXPECT_TRUE(open);
  a->DropUp(true);
}

TEST_F(ComboTest, SmallModeToolWindowAndBottomPanel) {
  a->SetSmall(true);
  EXPECT_EQ(a->Height(), 15);
  EXPECT_EQ(a->Button()->Width(), 14);
  // The first argument selects the pictures for the small button.
  EXPECT_EQ(dynamic_cast<TQuorImageButton*>(a->Button())->NormalGlyph(), GetComboButtonBitmap(true, 1));
  auto* panel = new TQuorComboBottomControl(form.get());
  panel->SetName("pnBottom");
  EXPECT_EQ(panel->Caption(), "");
  EXPECT_FALSE(panel->Visible());
  panel->SetHeight(20);
  // One call sets the link both ways: the panel knows its combo, and the combo lists the panel
  // among its bottom controls.
  a->SetBottomControl(panel);
  EXPECT_EQ(panel->Combo(), a);
  EXPECT_TRUE(a->HasBottomCont(panel));
  a->DropDown();
  EXPECT_EQ(panel->Parent(), a->DropDownWnd()->Bottom());
  EXPECT_TRUE(panel->Visible());
  a->SetToolWindow(true);  // closes an open drop-down with abort
  EXPECT_FALSE(a->DroppedDown());
  EXPECT_EQ(log.back(), "A.DropUp(abort)");
  a->SetBottomControl(nullptr);
  EXPECT_FALSE(a->HasBottomCont(panel));
}

// A bottom panel lives on the form; the combo that showed it may go first, or hand it over to
// no one: the panel does not keep pointing at the combo.
TEST_F(ComboTest, ABottomPanelForgetsAFreedOrReplacingCombo) {
  auto* panel = new TQuorComboBottomControl(form.get());
  a->SetBottomControl(panel);
  ASSERT_EQ(panel->Combo(), a);
  auto* second = new TQuorComboBottomControl(form.get());
  a->SetBottomControl(second);
  EXPECT_EQ(panel->Combo(), nullptr) << "replaced";
  EXPECT_EQ(second->Combo(), a);
  delete a;
  // The fixture's pointer would otherwise refer to the freed combo.
  a = nullptr;
  EXPECT_EQ(second->Combo(), nullptr) << "the combo was freed";
}

TEST_F(ComboTest, WrapperTakesOverOnChangeAndHandsItBack) {
  auto* wrapper = new TQuorCustomFormWrapper(form.get());
  std::vector<std::string> seen;
  a->OnChange = [&](TObject*) { seen.push_back("own"); };
  wrapper->OnComponentChange = [&](TObject* s) { seen.push_back(s == a ? "wrapper" : "other"); };
  a->SetWrapper(wrapper);
  a->SetText("x");
  // The wrapper hears of the change first, with the combo as sender, and then passes it on to the
  // combo's own handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"wrapper", "own"}));
  seen.clear();
  a->SetWrapper(nullptr);
  a->SetText("y");
  EXPECT_EQ(seen, (std::vector<std::string>{"own"}));
  b->SetWrapper(wrapper);
  // The combo is still attached here, and it must drop its pointer when the wrapper goes.
  delete wrapper;
  EXPECT_EQ(b->Wrapper(), nullptr);
}

// Components the combo keeps without owning them are forgotten when they are freed, on either
// side: a freed popup menu is not popped up, a freed or replaced combo is no bottom panel's combo.
TEST_F(ComboTest, FreedMenusAndCombosAreForgotten) {
  // Has no owner, so the test frees it itself.
  auto* menu = new TPopupMenu(nullptr);
  a->SetPopupMenu(menu);
  delete menu;
  EXPECT_EQ(a->PopupMenu(), nullptr);
  bool handled = false;
  a->ContextPopup({0, 0}, handled);
  EXPECT_FALSE(handled) << "no menu";

  auto* panel = new TQuorComboBottomControl(form.get());
  a->SetBottomControl(panel);
  // The panel now belongs to b although a was given it too. Letting go in a must therefore check
  // that the panel still points at a before clearing it.
  b->SetBottomControl(panel);
  EXPECT_EQ(panel->Combo(), b);
  a->SetBottomControl(nullptr);
  EXPECT_EQ(panel->Combo(), b) << "a's letting go leaves b's panel alone";
  // Hides the fixture's button of the same name.
  auto* other = new TQuorComboBottomControl(form.get());
  b->SetBottomControl(other);
  EXPECT_EQ(panel->Combo(), nullptr) << "replaced";
  delete b;
  b = nullptr;
  EXPECT_EQ(other->Combo(), nullptr) << "its combo freed";
}

// A form freed while a combo on it is open: the combo goes with the form and closes without
// touching the form's part that is already gone.
TEST_F(ComboTest, FormFreedWhileTheDropDownIsOpen) {
  for (bool stayOnTop : {false, true}) {
    SCOPED_TRACE(stayOnTop);
    auto* f = new TForm(nullptr);
    f->SetBounds(100, 100, 300, 200);
    if (stayOnTop) f->SetFormStyle(fsStayOnTop);
    // Made without Make, so it has no log and no handlers that could run while the form is being
    // destroyed.
    auto* c = new TTestCombo(f);
    c->SetParent(f);
    c->SetBounds(10, 10, 150, 21);
    f->Show();
    // A stay-on-top form above the parent is normal while the drop-down is open.
    TForm above(nullptr);
    above.SetFormStyle(fsStayOnTop);
    above.Show();
    c->DropDown();
    ASSERT_TRUE(c->DroppedDown());
    // Only a stay-on-top parent makes the other forms normal; with a normal parent this one keeps
    // its style.
    EXPECT_EQ(above.FormStyle(), stayOnTop ? fsNormal : fsStayOnTop);
    delete f;
    EXPECT_EQ(OpenQuorCombo(), nullptr);
    EXPECT_EQ(above.FormStyle(), fsStayOnTop) << "stay-on-top again";
    // Lets posted work finish before the form above goes out of scope and the next round starts.
    QApplication::processEvents();
  }
}

// The form's own close handler frees the open combo while the combo's close hook runs it.
TEST_F(ComboTest, FormCloseHandlerThatFreesTheOpenCombo) {
  std::vector<std::string> seen;
  std::string padding(64, 'x');  // a handler too large to live inside the event object
  form->OnClose = [this, &seen, padding](TObject*, TCloseAction&) {
    seen.push_back("close " + padding.substr(0, 1));
    // The handler goes on after this, so its captured variables must stay alive even though the
    // combo whose hook called it is gone.
    delete a;
    a = nullptr;
    seen.push_back("freed");
  };
  a->DropDown();
  ASSERT_TRUE(a->DroppedDown());
  form->Close();
  EXPECT_EQ(seen, (std::vector<std::string>{"close x", "freed"}));
  EXPECT_EQ(OpenQuorCombo(), nullptr);
  b->DropDown();
  EXPECT_TRUE(b->DroppedDown()) << "the other combo still opens";
  b->DropUp(true);
}

}  // namespace
}  // namespace quor::test
