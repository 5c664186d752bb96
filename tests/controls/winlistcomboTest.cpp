/*
 * Drives a TQuorWinListCombo on a live form and checks what it shows, selects, reports and writes
 * back. The fixture builds the form and combo afresh for each test, and the combo's event handlers
 * append short texts to a log, so that a test can compare both which events came and in what
 * order. Input arrives either as direct calls or as Qt events sent straight to the edit or to the
 * open list's viewport. The later tests replace the combo's own rows with an outside model or a
 * source, and check that rows, selection and window survive reloads and the source's end. Tests
 * that open the list mostly close it again themselves.
 */
#include "controls/winlistcombo.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <cstring>
#include <set>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/Menus.h"
#include "base/TextRoutines.h"
#include "xml/translation/LanguageTr.h"
#include "forms/SRProtectedControls.h"
#include "support/TempDir.h"
#include "xml/quorxmlneu.h"
#include "base/Exception.h"
#include "support/UiTest.h"

namespace quor::test {
namespace {

// Holds one form with one combo and the event log. The combo is created with the form as its
// owner, so it is kept as a raw pointer and goes when the form goes.
class ListComboTest : public FormsTest {
 protected:
  // The base fixture is set up first because the form needs it. The form is shown, activated and
  // given a round of events at the end, so that focus and screen positions are real when a test
  // body starts.
  void SetUp() override {
    FormsTest::SetUp();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(200, 100, 400, 300);
    c = new TQuorWinListCombo(form.get());
    c->SetParent(form.get());
    c->SetBounds(10, 10, 150, 21);
    // The three handlers write fixed texts that the tests compare literally, for example "Select
    // Pear" or "Change 'Pear'". Changing a text here changes the expected logs further down.
    c->OnSetSelectedTag = [this](TObject*, int t) { log.push_back("SetSelectedTag " + std::to_string(t)); };
    c->OnSelect = [this](TObject*, TQUORBaseListItem* r) { log.push_back("Select " + r->Text()); };
    c->OnChange = [this](TObject*) { log.push_back("Change '" + c->Text() + "'"); };
    form->Show();
    form->Handle()->activateWindow();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The form goes before the base fixture is torn down, and the events this leaves behind are
    // handled while that fixture still stands.
    form.reset();
    QApplication::processEvents();
    FormsTest::TearDown();
  }
  // Adds to whatever model the combo uses at the moment, its own or a source's. The static cast is
  // unchecked, so the model must be a TQUORListItems.
  TQUORBaseListItem* Row(const std::string& Text, int Tag) {
    TQUORBaseListItem* r = static_cast<TQUORListItems*>(c->Items())->Add(Text);
    r->Tag = Tag;
    return r;
  }
  void Type(const std::string& Keys) {
    QWidget* w = c->Edit()->Handle();
    for (char k : Keys) {
      // The key code comes from the capital letter while the event text keeps the case given: 'p'
      // becomes 'P', 15 places after 'A', so Key_A + 15 is Key_P with the text "p".
      QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (std::toupper(k) - 'A'), Qt::NoModifier,
                      QString(QChar(k)));
      QApplication::sendEvent(w, &press);
    }
  }
  void Key(int QtKey, const QString& Text = {}) {
    // The event goes directly to the edit's widget, so the keys reach the combo even while its
    // drop-down window is open. No key release follows.
    QKeyEvent press(QEvent::KeyPress, QtKey, Qt::NoModifier, Text);
    QApplication::sendEvent(c->Edit()->Handle(), &press);
  }
  // A left button press (or double click) on row i of the open drop-down's list.
  void ClickRow(int i, bool Double = false, int X = 40) {
    TQUORListView* lv = c->DropDownListview();
    // A fatal assertion leaves only this helper. Without an open list no click is sent, but the
    // calling test goes on.
    ASSERT_NE(lv, nullptr);
    QWidget* vp = static_cast<QAbstractScrollArea*>(lv->Handle())->viewport();
    // Aims at the middle of the row, counted from the first visible one. With no header, rows 18
    // high and row 0 on top, row 2 gives 0 + 2 * 18 + 9 = 45. Row i has to be scrolled into view
    // already.
    QPointF at(X, lv->HeaderHeight() + (i - lv->TopIndex()) * lv->RowHeight() + lv->RowHeight() / 2);
    QMouseEvent e(Double ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, vp->mapToGlobal(at),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }
  // Closing is logged only on request, so that the other tests can compare their logs without an
  // entry for each close.
  void LogDropUps() {
    c->OnDropUpEx = [this](TObject*, bool Abort) { log.push_back(Abort ? "DropUp abort" : "DropUp ok"); };
  }
  std::unique_ptr<TForm> form;
  TQuorWinListCombo* c = nullptr;
  std::vector<std::string> log;
};

TEST_F(ListComboTest, DropDownListsTheRowsWithTheCurrentOne) {
  Row("Apple", 0);
  Row("Pear", 1);
  Row("Plum", 2);
  c->SetSelectedTag(1);
  c->DropDown();
  ASSERT_TRUE(c->DroppedDown());
  TQuorBaseListComboDropdownWnd* w = c->ListDropDownWnd();
  TQUORListView* lv = w->Listview();
  EXPECT_EQ(lv->PlatformCount(), 3);
  // The pointers are compared, not the texts: the open list and the combo work on the same row
  // objects.
  EXPECT_EQ(lv->Selected(), c->Selected());
  EXPECT_FALSE(lv->ShowColumnHeaders());
  // Shrunk to its three rows, as wide as the combo, below it.
  EXPECT_LT(w->Height(), 200);
  EXPECT_LE(lv->VisibleRowCount(), 3);
  EXPECT_EQ(w->Width(), c->Width());
  // The combo stands at 10, 10 in the form and is 21 high, so this is its lower left corner on the
  // screen.
  TPoint p = form->ClientToScreen({10, 10 + 21});
  EXPECT_EQ(w->Left(), p.X);
  EXPECT_EQ(w->Top(), p.Y);
  EXPECT_FALSE(w->VScrollSpaceAdded());
  c->DropUp(true);
  // The model is the combo's again: selecting a row in it selects it in the combo.
  EXPECT_EQ(c->Items()->Owner(), nullptr);
  c->Items()->GetItem(2)->SetSelected(true);
  EXPECT_EQ(c->SelectedTag(), 2);
}

// An OnSelect handler that reloads the rows frees the row being selected; the open list is not
// given the freed row.
TEST_F(ListComboTest, AnOnSelectHandlerThatReloadsTheRowsLeavesNoFreedRowSelected) {
  Row("Apple", 0);
  Row("Pear", 1);
  c->DropDown();
  ASSERT_TRUE(c->DroppedDown());
  int reloads = 0;
  c->OnSelect = [&](TObject*, TQUORBaseListItem*) {
    // The later SetSelectedTag(7) raises OnSelect again. Without the counter that call would
    // reload once more and free the row just selected.
    if (reloads++ > 0) return;
    c->Items()->Clear();
    Row("Fig", 7);
  };
  c->SetSelectedTag(1);
  EXPECT_EQ(reloads, 1);
  // The selected "Pear" went with the Clear, and the reload selects nothing by itself, so both the
  // combo and the open list must end up without a row.
  EXPECT_EQ(c->Selected(), nullptr);
  EXPECT_EQ(c->ListDropDownWnd()->Listview()->Selected(), nullptr);
  c->SetSelectedTag(7);
  ASSERT_NE(c->Selected(), nullptr);
  EXPECT_EQ(c->Selected()->Text(), "Fig");
  EXPECT_EQ(c->ListDropDownWnd()->Listview()->Selected(), c->Selected());
  c->DropUp(true);
}

TEST_F(ListComboTest, DropDownWidensToLongTextsAndMakesRoomForTheScrollBar) {
  for (int i = 0; i < 30; ++i) Row("Row " + std::to_string(i), i);
  Row(std::string(60, 'W'), 99);
  c->DropDown();
  TQuorBaseListComboDropdownWnd* w = c->ListDropDownWnd();
  // 31 rows are in the model.
  EXPECT_EQ(w->Height(), 200);  // more rows than fit: not shrunk
  EXPECT_TRUE(w->VScrollSpaceAdded());
  // Twice the combo at most, plus the scroll bar.
  EXPECT_EQ(w->Width(), 2 * c->Width() + QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  c->DropUp(true);
  // A fixed maximum keeps it narrower.
  c->SetDropdownWidthMax(160);
  c->DropDown();
  // The maximum covers the whole window: exactly 160, with no scroll bar width on top, where the
  // default bound gave 2 * 150 = 300 plus the bar.
  EXPECT_EQ(c->ListDropDownWnd()->Width(), 160);
  c->DropUp(true);
}

// A data handler that reloads 10 rows to 4 while the drop-down measures the rows for its width
// (one column): the rows gone are not measured, and the list opens with the 4 rows.
TEST_F(ListComboTest, DropDownWithADataHandlerThatReloadsFewerRows) {
  for (int i = 0; i < 10; ++i) Row("Row " + std::to_string(i), i);
  int reloads = 0;
  c->OnItemNeedData = [&](TObject*, TQUORBaseListItem*) {
    // Only the first call reloads. The handler runs again for further rows, and those calls must
    // leave the four new ones alone.
    if (reloads++) return;
    c->Items()->Clear();
    for (int i = 0; i < 4; ++i) Row("New " + std::to_string(i), i);
  };
  c->DropDown();
  ASSERT_TRUE(c->DroppedDown());
  EXPECT_EQ(reloads > 0, true);
  EXPECT_EQ(c->Items()->count(), 4);
  // Painting at once makes the list go through the rows it believes it has, which would show up a
  // row count or pointer kept from before the reload.
  c->ListDropDownWnd()->Listview()->Handle()->repaint();
  QApplication::processEvents();
  c->DropUp(true);
}

TEST_F(ListComboTest, NearTheBottomOfTheScreenTheListOpensAboveTheCombo) {
  Row("Apple", 0);
  Row("Pear", 1);
  // Puts the form so low that the list does not fit beneath the combo. This relies on a test
  // screen not much higher than about 1000 pixels.
  form->SetBounds(200, 1000, 400, 60);
  QApplication::processEvents();
  c->DropDown();
  TQuorBaseListComboDropdownWnd* w = c->ListDropDownWnd();
  TPoint top = form->ClientToScreen({10, 10});
  // The window's bottom edge must meet the combo's top edge, so the height the list was shrunk to
  // has to enter into the position.
  EXPECT_EQ(w->Top() + w->Height(), top.Y);
  c->DropUp(true);
}

TEST_F(ListComboTest, ClickingARowChoosesItAndADoubleClickCloses) {
  Row("Apple", 0);
  Row("Pear", 1);
  Row("Plum", 2);
  LogDropUps();
  c->SetSelectedTag(0);
  c->Edit()->SetFocus();
  c->DropDown();
  // Drops the entries of the preparing selection, so that the log below holds only what the clicks
  // cause.
  log.clear();
  ClickRow(2);
  // There is no "SetSelectedTag" entry: a click selects the row itself and does not pass through
  // the tag setter.
  EXPECT_EQ(log, (std::vector<std::string>{"Select Plum", "Change 'Plum'"}));
  EXPECT_TRUE(c->DroppedDown());  // a single click only chooses
  ClickRow(2, true);
  // The double click does not have to close the list within the event itself, so the test waits.
  // The row is selected already, which is why only "DropUp ok" joins the log.
  ASSERT_TRUE(test::WaitFor([&] { return !c->DroppedDown(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"Select Plum", "Change 'Plum'", "DropUp ok"}));
  EXPECT_EQ(c->Text(), "Plum");
  EXPECT_EQ(c->SelectedTag(), 2);
}

TEST_F(ListComboTest, KeysMoveInTheListEnterKeepsEscAborts) {
  for (int i = 0; i < 20; ++i) Row("Row " + std::string(i < 10 ? "0" : "") + std::to_string(i), i);
  LogDropUps();
  c->Edit()->SetFocus();
  Key(Qt::Key_Down);  // opens on the first row
  ASSERT_TRUE(c->DroppedDown());
  TQUORListView* lv = c->DropDownListview();
  EXPECT_EQ(c->SelectedTag(), 0);
  Key(Qt::Key_Down);
  EXPECT_EQ(c->SelectedTag(), 1);
  EXPECT_EQ(lv->Selected(), c->Selected());
  Key(Qt::Key_PageDown);  // a page of the list's visible rows
  // The step is a full page: with 8 visible rows, tag 1 moves to 9, and the Up key further down
  // then gives 8. The list must also scroll so that the new row is visible.
  EXPECT_EQ(c->SelectedTag(), 1 + lv->VisibleRowCount());
  EXPECT_GE(c->Itemindex(), lv->TopIndex());
  EXPECT_LT(c->Itemindex(), lv->TopIndex() + lv->VisibleRowCount());
  Key(Qt::Key_Up);
  EXPECT_EQ(c->SelectedTag(), lv->VisibleRowCount());
  log.clear();
  Key(Qt::Key_Return, "\r");
  EXPECT_FALSE(c->DroppedDown());
  // Enter adds no "Select" or "Change", because each move in the list has already selected its row
  // in the combo.
  EXPECT_EQ(log, (std::vector<std::string>{"DropUp ok"}));
  log.clear();
  Key(Qt::Key_Down);
  Key(Qt::Key_Escape, QString(QChar(27)));
  EXPECT_FALSE(c->DroppedDown());
  // Only the last entry is checked, so whatever the reopening itself logs does not matter here.
  EXPECT_EQ(log.back(), "DropUp abort");
}

TEST_F(ListComboTest, TickingInTheListReportsTheRowAndRewritesTheText) {
  c->SetCheckboxes(true);
  Row("One", 1);
  Row("Two", 2);
  Row("Four", 4);
  c->OnCheckedItem = [this](TObject*, TQUORBaseListItem* r) { log.push_back("Checked " + r->Text()); };
  c->DropDown();
  TQUORListView* lv = c->DropDownListview();
  EXPECT_TRUE(lv->Checkboxes());
  log.clear();
  // X = 8 lands on the box at the left, whereas the helper's default of 40 would land on the text.
  ClickRow(0, false, 8);  // on the check box
  EXPECT_TRUE(c->Items()->GetItem(0)->Checked());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Select One");
  // The row is selected before it is ticked, and one click may report the tick only once.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Checked One"), 1);
  EXPECT_EQ(c->Text(), "One");
  ClickRow(1, false, 8);
  EXPECT_EQ(c->Text(), "<Mehrfachauswahl>");
  // Space toggles the list's current row.
  uint16_t space = VK_SPACE;
  // Calls the handler directly instead of sending a Qt event. It takes the key by reference, hence
  // the variable. The current row is index 1, from the click before.
  c->Edit()->OnKeyDown(c->Edit(), space, 0);
  EXPECT_FALSE(c->Items()->GetItem(1)->Checked());
  EXPECT_EQ(c->Text(), "One");
  int32_t v = 0;
  c->UpdateVarTagCheckboxes(v, ud_get, false);
  // The bindings combine the tags of the ticked rows. Only "One" is still ticked, so the value is
  // 1.
  EXPECT_EQ(v, 1);
  // Esc in the list: the window's close request becomes a close with abort.
  LogDropUps();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
  // This goes to the list's own widget and not to the edit, so it takes another path than the
  // Escape key in the edit. The closing may come later, hence the wait.
  QApplication::sendEvent(lv->Handle(), &esc);
  ASSERT_TRUE(test::WaitFor([&] { return !c->DroppedDown(); }));
  EXPECT_EQ(log.back(), "DropUp abort");
}

TEST_F(ListComboTest, OpeningAnotherListComboClosesTheFirstWithAbort) {
  auto* d = new TQuorWinListCombo(form.get());
  d->SetParent(form.get());
  d->SetBounds(10, 60, 150, 21);
  Row("Apple", 0);
  // The Row helper writes only to c, so the second combo is filled by hand.
  static_cast<TQUORListItems*>(d->Items())->Add("Other")->Tag = 5;
  c->OnDropUpEx = [this](TObject*, bool Abort) { log.push_back(std::string("c closed ") + (Abort ? "abort" : "ok")); };
  d->OnBeforeDropDown = [this](TObject*) { log.push_back("d opens"); };
  c->DropDown();
  d->DropDown();
  // The order matters: the first list is closed completely before the second combo announces its
  // opening, so two lists are not open together.
  EXPECT_EQ(log, (std::vector<std::string>{"c closed abort", "d opens"}));
  EXPECT_FALSE(c->DroppedDown());
  EXPECT_EQ(OpenQuorCombo(), d);
  EXPECT_EQ(d->DropDownListview()->PlatformCount(), 1);
  d->DropUp(true);
}

TEST_F(ListComboTest, ScreenshotOfAnOpenListCombo) {
  test::TempDir tmp("listcombo-shot");
  const char* fruit[] = {"Apple", "Banana", "Cherry", "Damson", "Elderberry"};
  for (int i = 0; i < 5; ++i) Row(fruit[i], i);
  c->SetSelectedTag(2);
  c->DropDown();
  TQuorBaseListComboDropdownWnd* w = c->ListDropDownWnd();
  QApplication::processEvents();
  QImage shot = w->GrabImage();
  const std::string file = (tmp / "open-list-combo.png").string();
  ASSERT_TRUE(shot.save(QString::fromStdString(file), "PNG"));
  QImage back(QString::fromStdString(file));
  // The picture is written and read back, so the checks below work on what the file really holds.
  ASSERT_FALSE(back.isNull());
  // The size matches only where one picture pixel stands for one window unit.
  EXPECT_EQ(back.size(), QSize(w->Width(), w->Height()));
  TQUORListView* lv = w->Listview();
  // The list area: more than one colour (rows of text and the highlighted current row).
  std::set<QRgb> colours;
  // Bounded by both the list and the picture, so a list area reaching past the picture is not read
  // outside it.
  for (int y = lv->Top(); y < lv->Top() + lv->Height() && y < back.height(); ++y)
    for (int x = lv->Left(); x < lv->Left() + lv->Width() && x < back.width(); ++x)
      colours.insert(back.pixel(x, y));
  EXPECT_GT(colours.size(), 2u);
  // The current row stands out from the row below it.
  int rowY = lv->Top() + lv->HeaderHeight() + 2 * lv->RowHeight() + 2;
  EXPECT_NE(back.pixel(lv->Left() + lv->Width() - 10, rowY),
            back.pixel(lv->Left() + lv->Width() - 10, rowY + lv->RowHeight()));
  c->DropUp(true);
}

TEST_F(ListComboTest, SelectedTagFiresItsEventsInOrder) {
  Row("Apple", 0);
  Row("Pear", 1);
  Row("Plum", 2);
  struct Step {
    int tag;
    std::vector<std::string> events;
    std::string text;
    int readBack;
  } steps[] = {
      {1, {"SetSelectedTag 1", "Select Pear", "Change 'Pear'"}, "Pear", 1},
      {1, {}, "Pear", 1},  // the same tag again: nothing
      {7, {"SetSelectedTag 7", "Change ''"}, "", -1},
      {-1, {}, "", -1},  // nothing selected reads -1 already
      {0, {"SetSelectedTag 0", "Select Apple", "Change 'Apple'"}, "Apple", 0},
  };
  // The steps build on each other, as each starts from the selection the last one left. Tag 7 has
  // no row: the setter still reports it and the text becomes empty, but without a row there is no
  // "Select", and reading gives -1. That is why the following -1 changes nothing.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tag);
    log.clear();
    c->SetSelectedTag(s.tag);
    EXPECT_EQ(log, s.events);
    EXPECT_EQ(c->Text(), s.text);
    EXPECT_EQ(c->SelectedTag(), s.readBack);
  }
  // nil first, then the tag of the row that was selected: selected again.
  c->SetSelected(nullptr);
  EXPECT_EQ(c->SelectedTag(), -1);
  // 0 was also the last tag set. The setter has to compare with the current selection, now none,
  // and not with a remembered tag, or this call would do nothing.
  c->SetSelectedTag(0);
  EXPECT_EQ(c->SelectedCaption(), "Apple");
}

TEST_F(ListComboTest, SelectionsGoToTheUserActionLog) {
  TUserActionLog actions;
  // The log object is local to this test, so the previous one is kept and put back before this one
  // goes out of scope.
  TUserActionLog* old = SetUserActionLog(&actions);
  form->SetName("fmTest");
  c->SetName("cbFruit");
  Row("Apple", 0);
  Row("Pear", 1);
  c->SetSelectedTag(1);
  c->SetSelectedTag(0);
  c->SetSelected(nullptr);
  SetUserActionLog(old);
  std::vector<std::string> lines;
  // Cuts off the first 22 characters of each line, which the test does not compare. substr throws
  // if a line is shorter than that.
  for (const std::string& l : actions.Lines()) lines.push_back(l.substr(22));
  // The newest entry comes first, so the list reads against the order of the calls. "Apple" has
  // tag 0 and is logged without it, while "Pear" is logged with its tag 1.
  EXPECT_EQ(lines, (std::vector<std::string>{"fmTest / cbFruit / SetSelected / TQuorWinListCombo",
                                             "fmTest / cbFruit / SetSelected / Apple / TQuorWinListCombo",
                                             "fmTest / cbFruit / SetSelected / Pear Tag: 1 / TQuorWinListCombo"}));
}

TEST_F(ListComboTest, NoSelectionAndMinusOneTagChangesNothing) {
  Row("Minus", -1);
  // An empty selection already reads as -1, so the setter sees no change and does not look for the
  // row that really has this tag.
  c->SetSelectedTag(-1);
  EXPECT_EQ(c->Selected(), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(ListComboTest, IndexAndCaption) {
  Row("Apple", 0);
  Row("Pear", 1);
  c->SetItemindex(1);
  EXPECT_EQ(c->SelectedTag(), 1);
  for (int i : {-1, 2}) {
    // Selects a row again before each bad index. Otherwise the second pass would start with
    // nothing selected and prove nothing.
    c->SetItemindex(1);
    c->SetItemindex(i);
    EXPECT_EQ(c->Selected(), nullptr) << i;
    EXPECT_EQ(c->Itemindex(), -1);
  }
  // The case does not matter, but the whole caption has to match: "Peach" below finds no row and
  // clears the selection, although "Pear" starts alike.
  c->SetSelectedCaption("pear");
  EXPECT_EQ(c->Itemindex(), 1);
  c->SetSelectedCaption("Peach");
  EXPECT_EQ(c->Selected(), nullptr);
}

TEST_F(ListComboTest, TypingInAListComboSelectsTheNearestRow) {
  Row("Apple", 0);
  Row("Pear", 1);
  c->Edit()->SetFocus();
  Type("p");
  // "Apple" contains a "p" too, but a row has to begin with the typed letter.
  EXPECT_EQ(c->SelectedTag(), 1);
  EXPECT_EQ(c->Text(), "Pear");
  Type("x");  // matches no row: nothing
  EXPECT_EQ(c->SelectedTag(), 1);
  EXPECT_EQ(c->Text(), "Pear");
  c->DropUp(true);
}

TEST_F(ListComboTest, TypingInAFreeTextComboCompletes) {
  Row("Pear", 1);
  c->SetStyle(csDropDown);
  c->Edit()->SetFocus();
  Type("pe");
  auto* le = qobject_cast<QLineEdit*>(c->Edit()->Handle());
  // The row "Pear" supplies only the missing "ar", which is selected so that the next key replaces
  // it.
  EXPECT_EQ(c->Text(), "pear");  // the typed letters keep their case
  EXPECT_EQ(le->selectionStart(), 2);
  EXPECT_EQ(le->selectedText(), "ar");
  EXPECT_EQ(c->SelectedTag(), 1);
  // The key overwrites the selected "ar", which leaves "pe" plus "x". No row begins with that, so
  // the selection is dropped and the text stays.
  Type("x");
  EXPECT_EQ(c->Text(), "pex");
  EXPECT_EQ(c->Selected(), nullptr);
  c->DropUp(true);
}

TEST_F(ListComboTest, CheckBoxTextsAndBitMasks) {
  c->SetCheckboxes(true);
  TQUORBaseListItem* r[4] = {Row("One", 1), Row("Two", 2), Row("Four", 4), Row("Five", 5)};
  // A row is ticked when all bits of its tag are in the value. 5 is binary 101: it holds 1, 4 and
  // 5 but not 2. For 4, the row with tag 5 stays unticked because its lowest bit is missing.
  struct Case {
    int32_t v;
    std::vector<bool> ticked;
    std::string text;
  } cases[] = {
      {5, {true, false, true, true}, "<Mehrfachauswahl>"},
      {4, {false, false, true, false}, "Four"},
      {-1, {true, true, true, true}, "Alle"},  // no row of its own for -1: every value fits
      {0, {false, false, false, false}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.v);
    int32_t v = k.v;
    c->UpdateVarTagCheckboxes(v, ud_set, false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i]->Checked(), k.ticked[i]) << i;
    EXPECT_EQ(c->Text(), k.text);
    int32_t back = 0;
    c->UpdateVarTagCheckboxes(back, ud_get, false);
    // Reading combines the ticked tags with OR, so a value need not come back as it went in: -1
    // ticks all four rows, which read 1 | 2 | 4 | 5 = 7.
    int32_t want = 0;
    for (int i = 0; i < 4; ++i)
      if (k.ticked[i]) want |= r[i]->Tag;
    EXPECT_EQ(back, want);
  }
  // Inverted: the unticked rows carry the bits.
  int32_t v = 2;
  c->UpdateVarTagCheckboxes(v, ud_set, true);
  EXPECT_FALSE(r[1]->Checked());
  EXPECT_TRUE(r[0]->Checked());
  v = 0;
  // Clearing also unticks the rows, not only the variable.
  c->UpdateVarTagCheckboxes(v, ud_clear, false);
  EXPECT_EQ(c->CheckedItemsCount(), 0);
  // A row of its own for all bits: only that row.
  TQUORBaseListItem* all = Row("All", -1);
  v = -1;
  c->UpdateVarTagCheckboxes(v, ud_set, false);
  EXPECT_TRUE(all->Checked());
  EXPECT_EQ(c->CheckedItemsCount(), 1);
  EXPECT_EQ(c->Text(), "All");
}

TEST_F(ListComboTest, TagPairsAsOneSixtyFourBitValue) {
  c->SetCheckboxes(true);
  TQUORBaseListItem* a = Row("A", 1);
  a->Tag2 = 1;
  TQUORBaseListItem* b = Row("B", 2);
  b->Tag2 = 0;
  // Each tag of a row is held against its own 32 bits, and both halves are 1 here. A has 1 in both
  // tags and fits. B needs the bit of value 2, which neither half has.
  int64_t v = (int64_t{1} << 32) | 1;
  c->UpdateVarTag12Checkboxes(v, ud_set, false);
  EXPECT_TRUE(a->Checked());
  EXPECT_FALSE(b->Checked());
}

TEST_F(ListComboTest, FilterListShowsOnlyMatchingRowsWhileOpen) {
  Row("Apple", 0);
  Row("Pear", 1);
  Row("Peach", 2);
  Row("Plum", 3);
  c->SetFilterList(true);
  c->SetStyle(csDropDown);
  c->Edit()->SetFocus();
  Type("pe");
  ASSERT_TRUE(c->DroppedDown());
  EXPECT_EQ(c->Text(), "pe");  // the typed text stays
  // While the filter is on, count() gives only the rows that match. Closing the list lifts the
  // filter, and all four are back.
  EXPECT_EQ(c->Items()->count(), 2);
  EXPECT_EQ(c->DropDownListview()->PlatformCount(), 2);
  EXPECT_EQ(c->SelectedCaption(), "Pear");  // the first of them
  c->DropUp(false);
  EXPECT_EQ(c->Items()->count(), 4);
}

TEST_F(ListComboTest, FilterListCanPickTheBestMatch) {
  Row("Apple pie", 0);
  Row("Pear", 1);
  c->SetFilterList(true);
  c->SetSelectBestFilterItem(true);
  c->SetStyle(csDropDown);
  c->Edit()->SetFocus();
  Type("p");
  // "Apple pie" matches as well, through its second word. The best match is the row that begins
  // with the typed text, so "Pear" is chosen although it comes second.
  EXPECT_EQ(c->Items()->count(), 2);
  EXPECT_EQ(c->SelectedCaption(), "Pear");
  c->DropUp(true);
}

TEST_F(ListComboTest, ValueBindingTable) {
  Row("Zero", 0);
  Row("Big", 300);
  TQUORBaseListItem* pair = Row("Pair", 7);
  pair->Tag2 = 8;
  pair->Infotext = "info";
  int32_t i32 = 300;
  c->UpdateVarTag(i32, ud_set);
  EXPECT_EQ(c->SelectedCaption(), "Big");
  uint8_t b = 1;
  // The selected tag is 300 and a byte ends at 255. The binding writes 0 and not the low byte,
  // which would be 44.
  c->UpdateVarTag(b, ud_get);
  EXPECT_EQ(b, 0);  // outside a byte: 0
  int16_t i16 = 0;
  c->UpdateVarTag(i16, ud_get);
  EXPECT_EQ(i16, 300);
  // Clearing sets the variable to 0, and with this argument the combo then shows the row with tag
  // 0 instead of no row.
  c->UpdateVarTag(i32, ud_clear, true);
  EXPECT_EQ(i32, 0);
  EXPECT_EQ(c->Itemindex(), 0);
  int32_t t1 = 7, t2 = 8;
  c->UpdateVarTag12(t1, t2, ud_set);
  EXPECT_EQ(c->SelectedCaption(), "Pair");
  t1 = t2 = 0;
  c->UpdateVarTag12(t1, t2, ud_get);
  EXPECT_EQ(t1, 7);
  EXPECT_EQ(t2, 8);
  EXPECT_EQ(c->GetValueText(), "7,8");
  std::string info;
  c->UpdateVarInfoText(info, ud_get);
  EXPECT_EQ(info, "info");
  c->SetSelectedTag(300);
  uint8_t b1 = 0, b2 = 0;
  // The pair binding is stricter than the single one: 300 in a byte raises ERangeError here, where
  // UpdateVarTag gave 0.
  EXPECT_THROW(c->UpdateVarTag12(b1, b2, ud_get), ERangeError);
  std::string caption = "zero";
  c->UpdateVarCaption(caption, ud_set);
  EXPECT_EQ(c->SelectedTag(), 0);
  EXPECT_EQ(c->UpdateTag(0, ud_get), 0);
  EXPECT_EQ(c->UpdateTag(7, ud_set), 7);
  EXPECT_EQ(c->SelectedCaption(), "Pair");
  uint8_t e = 0;
  // The enum binding uses the row's position and not its tag: "Pair" has tag 7 but index 2.
  c->UpdateVarEnum(e, ud_get);
  EXPECT_EQ(e, 2);
  caption = "x";
  c->UpdateVarCaption(caption, ud_clear);
  EXPECT_EQ(caption, "");
  EXPECT_EQ(c->Selected(), nullptr);
}

// The edit-text bindings: keys and short strings are cut between two characters, a set decodes
// an older single-byte (OEM) text.
TEST_F(ListComboTest, TextBindingsCutBetweenCharacters) {
  c->SetStyle(csDropDown);
  c->SetText("Fensterfl\u00fc\u00fc\u00fc\u00fc\u00fc");  // a 2-byte character across byte 16
  // "Fensterfl" takes 9 bytes and each u-umlaut 2. Three of them make 15, and a fourth would need
  // bytes 16 and 17, so the 16-byte key ends after the third.
  TShortString<16> key("old");
  c->UpdateVar(key, ud_get);
  EXPECT_EQ(key.Str(), "Fensterfl\u00fc\u00fc\u00fc");
  key = TShortString<16>("K-17");
  c->UpdateVar(key, ud_set);
  EXPECT_EQ(c->Text(), "K-17");
  c->UpdateVar(key, ud_clear);
  EXPECT_EQ(key.Str(), "");
  EXPECT_EQ(c->Text(), "");

  std::string utf8 = "T\x81r";  // OEM u-umlaut
  c->UpdateVarUTF8(utf8, ud_set);
  EXPECT_EQ(c->Text(), "T\u00fcr");
  utf8.clear();
  c->UpdateVarUTF8(utf8, ud_get);
  EXPECT_EQ(utf8, "T\u00fcr");
  c->UpdateVarUTF8(utf8, ud_clear);
  EXPECT_EQ(utf8, "");
  EXPECT_EQ(c->Text(), "");

  c->SetText("Gr\u00fc\u00dfe");
  TShortString<20> ss;
  // "Gr" and the u-umlaut take 4 bytes, and the sharp s would fill bytes 5 and 6. A limit of 5
  // therefore leaves 4 bytes. Without the argument the string's own size of 20 applies.
  c->UpdateVarUTF8SS(ss, ud_get, 5);
  EXPECT_EQ(ss.Str(), "Gr\u00fc");
  c->UpdateVarUTF8SS(ss, ud_get);
  EXPECT_EQ(ss.Str(), "Gr\u00fc\u00dfe");
  ss = TShortString<20>("S\x84");  // OEM a-umlaut
  c->UpdateVarUTF8SS(ss, ud_set);
  EXPECT_EQ(c->Text(), "S\u00e4");
  c->UpdateVarUTF8SS(ss, ud_clear);
  EXPECT_EQ(ss.Length(), 0u);
}

// A stored value shows as a temporary row before the load; the load finds it again by key.
TEST_F(ListComboTest, PreloadedValueIsFoundAgainAfterTheLoad) {
  TQUORBaseListItems* items = c->Items();
  items->SetKeyInfoSize(sizeof(int32_t));
  // Marks the model as still to be loaded. That is what makes SetValuePreload show a temporary row
  // instead of searching.
  items->ReLoadNeeded();
  int loads = 0;
  auto load = [&](TObject*) {
    ++loads;
    // The loader empties the model first, so the temporary row goes too, and the selection has to
    // be found again through its key.
    items->Clear();
    for (int32_t k : {41, 42, 43}) {
      TQUORBaseListItem* r = items->Add();
      r->SetText("Row " + std::to_string(k));
      r->SetkeyInfo(&k);
    }
  };
  // Compares as many bytes as the key size set above; the two sizes have to agree. Zero means the
  // same key.
  auto cmp = [](const void* a, const void* b) { return std::memcmp(a, b, sizeof(int32_t)); };
  int32_t first = 41, stored = 42;
  c->SetValuePreload("Old", &first, cmp, load);
  TQUORBaseListItem* row = c->SetValuePreload("Stored", &stored, cmp, load);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->Temporary);
  EXPECT_EQ(loads, 0);
  // GetAllCount does not start the load, while count() two lines further down does. Exchanging
  // them would change what is tested.
  EXPECT_EQ(items->GetAllCount(), 1);  // the earlier preload row gave way
  EXPECT_EQ(c->Text(), "Stored");
  EXPECT_EQ(items->count(), 3);  // loads
  EXPECT_EQ(loads, 1);
  ASSERT_NE(c->Selected(), nullptr);
  EXPECT_EQ(c->Selected()->Text(), "Row 42");
  EXPECT_EQ(c->Text(), "Row 42");
  // After the load the cursor is back at its default and the model no longer asks for a load.
  EXPECT_EQ(Screen->Cursor(), 0);
  EXPECT_FALSE(items->OnLoadStarted);
  // Loaded already: only a search by key.
  int32_t other = 43, missing = 99;
  // The given text "x" is not used now: the row with key 43 is returned with its loaded text. Key
  // 99 has no row, so the result is nullptr and the selection is cleared.
  EXPECT_EQ(c->SetValuePreload("x", &other, cmp, load)->Text(), "Row 43");
  EXPECT_EQ(c->SetValuePreload("x", &missing, cmp, load), nullptr);
  EXPECT_EQ(c->Selected(), nullptr);
  EXPECT_EQ(loads, 1);
}

// The favourites switches reach the model and an open list; the list's context menu offers
// adding to the favourites and the combo's own entries.
TEST_F(ListComboTest, FavouritesAndTheListsContextMenu) {
  Row("Pear", 1);
  Row("Plum", 2);
  c->SetShowFavourites(true);
  EXPECT_TRUE(c->Items()->ShowFavourites());
  c->OnAutoPopup = [](TObject* Sender, TQUORBaseListItem* Item, TPopupMenu* Menu) {
    auto* m = new TMenuItem(Menu);
    // The caption carries the sender's class and the row's text, so the check below proves that
    // the combo, not the list, is the sender and that its current row is passed.
    m->SetCaption(std::string(Sender->ClassName()) + ":" + (Item ? Item->Text() : "-"));
    Menu->Items()->Add(m);
  };
  c->SetItemindex(1);
  // The actions have to be registered before the list opens. The factory is removed right after
  // the opening, and the menu further down still offers the favourites entry.
  InitializeListViewActionsUnit();
  c->Edit()->SetFocus();  // the open list stays open while the menu has the mouse
  QApplication::processEvents();
  c->DropDown();
  SetListViewActionsFactory(nullptr);
  TQUORListView* lv = c->DropDownListview();
  ASSERT_NE(lv, nullptr);
  EXPECT_TRUE(lv->ShowFavourites());
  EXPECT_TRUE(lv->AutoFavourites);
  c->SetAutoFavourites(false);
  EXPECT_FALSE(lv->AutoFavourites);
  c->SetAutoFavourites(true);
  QStringList texts;
  // Queued beforehand because the call that shows the menu does not return until the menu is
  // closed. The lambda runs from the menu's own event loop, collects the entries and closes it.
  QTimer::singleShot(0, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) return test::DialogMissing("the context menu");
    for (QAction* a : popup->actions())
      if (!a->isSeparator()) texts << a->text();
    popup->close();
  });
  lv->PopupContextMenu({10, 10});
  // The list must have stayed open through the menu, or lv would point to a list that is gone.
  ASSERT_EQ(c->DropDownListview(), lv);
  EXPECT_TRUE(texts.contains("TQuorWinListCombo:Plum")) << texts.join("|").toStdString();
  // The expected entry goes through the same translation as the menu, so the check does not depend
  // on the language in use.
  EXPECT_TRUE(texts.contains(QString::fromStdString(TranslateText("Zu den Favoriten hinzuf\u00fcgen", 99, 10558))))
      << texts.join("|").toStdString();
  c->SetShowFavourites(false);
  EXPECT_FALSE(lv->ShowFavourites());
  c->DropUp(true);
}

// The combo's own context menu: filled by OnAutoPopup; an empty one is handled only in a
// csDropDownList combo, so that a free-text combo's edit shows its own menu.
TEST_F(ListComboTest, ContextMenuOfTheCombo) {
  Row("Pear", 1);
  struct Case { TComboBoxStyle style; bool fill; bool handled; };
  for (Case k : {Case{csDropDownList, false, true}, Case{csDropDown, false, false}, Case{csDropDown, true, true}}) {
    c->SetStyle(k.style);
    c->OnAutoPopup = [&](TObject*, TQUORBaseListItem*, TPopupMenu* Menu) {
      if (!k.fill) return;
      auto* m = new TMenuItem(Menu);
      m->SetCaption("Extra");
      Menu->Items()->Add(m);
    };
    bool shown = false;
    QTimer::singleShot(0, [&] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        shown = true;
        popup->close();
      }
    });
    bool handled = false;
    c->ContextPopup({250, 150}, handled);
    // With an empty menu nothing opens and the queued lambda is still waiting. It refers to this
    // pass's variables, so it has to run before they go out of scope.
    QApplication::processEvents();
    EXPECT_EQ(handled, k.handled);
    EXPECT_EQ(shown, k.fill);
    EXPECT_EQ(c->AutoPopup()->Items()->Count(), k.fill ? 1 : 0);
  }
  // The edit's request reaches the combo.
  int asked = 0;
  c->OnAutoPopup = [&](TObject*, TQUORBaseListItem*, TPopupMenu*) { ++asked; };
  c->SetStyle(csDropDownList);
  QWidget* edit = c->Edit()->Handle();
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(3, 3), edit->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(edit, &e);
  EXPECT_EQ(asked, 1);
  // The handler adds nothing, yet the request counts as handled, because the combo is a
  // csDropDownList again.
  EXPECT_TRUE(e.isAccepted());
}

TEST_F(ListComboTest, DifferentValuesModeAddsAndRemovesTheKeepRow) {
  Row("Apple", 0);
  Row("Pear", 1);
  int changed = 0;
  c->DifferentValuesModeChanged = [&](TObject*) { ++changed; };
  // Reached as the framework's multi-selection interface, as a record dialog does.
  IMultiSelectComponent* multi = c;
  EXPECT_EQ(multi->GetParentControl(), form.get());
  multi->SetDifferentValuesMode(true);
  // The extra row is put in front of the two others and selected at once. Both of its tags are
  // -10.
  EXPECT_EQ(c->Items()->count(), 3);
  EXPECT_EQ(c->Itemindex(), 0);
  EXPECT_EQ(c->Text(), "<Auswahl beibehalten>");
  EXPECT_EQ(c->SelectedTag(), -10);
  EXPECT_EQ(c->SelectedTag2(), -10);
  c->SetDifferentValuesMode(true);  // on again: no second row
  EXPECT_EQ(c->Items()->count(), 3);
  c->SetDifferentValuesMode(false);
  EXPECT_EQ(c->Items()->count(), 2);
  // Nothing was selected before the mode was switched on. Once the extra row is removed, the first
  // of the combo's own rows is selected.
  EXPECT_EQ(c->SelectedCaption(), "Apple");
  // Three calls but two changes: switching on what is on already does not raise the event.
  EXPECT_EQ(changed, 2);
}

TEST_F(ListComboTest, DestroyingAnOpenComboGivesTheListItsModelBack) {
  Row("Apple", 0);
  c->DropDown();
  ASSERT_TRUE(c->DroppedDown());
  // The combo is deleted before the form that owns it and has to leave the form's care by itself,
  // or the form would free it again in TearDown.
  delete c;
  c = nullptr;
  EXPECT_EQ(OpenQuorCombo(), nullptr);
  QApplication::processEvents();  // the window goes
}

TEST_F(ListComboTest, AltF2SelectsTheFirstRow) {
  Row("Apple", 0);
  Row("Pear", 1);
  c->SetSelectedTag(1);
  uint16_t key = VK_F2;
  c->Edit()->OnKeyDown(c->Edit(), key, ssAlt);
  // The handler takes the key by reference and sets it to 0, which marks it as used up.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(c->SelectedTag(), 0);
}

TEST_F(ListComboTest, ColumnWidthsSavedUnderFormAndComboNames) {
  test::TempDir tmp("listcombo-autosave");
  auto xml = TQuorXMLNeu::CreateNew((tmp / "AUTOSAVE.XML").string(), "AUTOSAVE", "UTF-8", false);
  TQuorXMLNode* root = xml->DocumentNode();
  // The two names form the path of the saved entry, fmTest and within it cbFruit, so both are set
  // before anything is saved or loaded.
  form->SetName("fmTest");
  c->SetName("cbFruit");
  for (int w : {60, 70}) c->Columns().Add()->SetWidth(w);
  Row("Apple", 0);
  c->DropDown();
  // Changes only the open list. The combo's own column still has 70 at this moment.
  c->DropDownListview()->SetColumnWidth(1, 90);
  // Saved while the list is open, so the entry takes the list's 90 and not the combo's 70. The
  // load further down brings back 90 from it.
  c->SaveColumnWidths(root);
  c->DropUp(true);
  EXPECT_EQ(c->Columns().Items(1)->Width(), 90);  // copied back on closing
  c->Columns().Items(1)->SetWidth(10);
  c->LoadColumnWidths(root);
  EXPECT_EQ(c->Columns().Items(1)->Width(), 90);
  // Another column count: the saved widths do not apply.
  c->Columns().Add()->SetWidth(33);
  c->Columns().Items(1)->SetWidth(10);
  // The entry was saved for two columns and the combo now has three, so the 10 set just before
  // stays.
  c->LoadColumnWidths(root);
  EXPECT_EQ(c->Columns().Items(1)->Width(), 10);
  // A damaged entry without its count is an error for the caller.
  root->GetElementByTagName("fmTest")->GetElementByTagName("cbFruit")->GetElementByTagName("COLUMNS")->RemoveAttribute("COUNT");
  EXPECT_ANY_THROW(c->LoadColumnWidths(root));
}

// A source with two rows and two columns. The rows are made only when OnLoad runs, not in the
// constructor, and the model type is the one the Row helper's cast expects.
class FruitSource : public TQuorBaseListSource {
 public:
  explicit FruitSource(TComponent* AOwner) : TQuorBaseListSource(AOwner) {
    // Called here and not left to the base constructor, during which virtual calls would not yet
    // reach the CreateItems below. Items and columns are used only after it.
    Initialize();
    OnLoad = [this](TObject*) {
      for (const char* r : {"Cherry", "Lime"}) {
        // The row is created outside the list, given its text and only then added, so it enters
        // the list complete.
        TQUORBaseListItem* it = Items()->AddNotInList();
        it->SetText(r);
        AddItem(it);
      }
    };
    Columns().Add()->SetWidth(80);
    Columns().Add()->SetWidth(40);
    ShowComboColumnHeaders = true;
  }

 protected:
  std::unique_ptr<TQUORBaseListItems> CreateItems() override {
    return std::make_unique<TQUORListItems>(nullptr, 0, 0);
  }
};

TEST_F(ListComboTest, SourceSuppliesRowsColumnsAndSwitches) {
  // This row belongs to the combo's own model. It has to be hidden while the source is set and
  // come back unchanged afterwards.
  Row("Own", 0);
  auto src = std::make_unique<FruitSource>(nullptr);
  c->SetSource(src.get());
  EXPECT_EQ(src->Reference(), c);
  EXPECT_EQ(c->Items(), src->Items());
  EXPECT_EQ(c->Columns().Count(), 2);
  EXPECT_TRUE(c->ShowColumnHeaders());
  c->SetItemindex(1);
  EXPECT_EQ(c->Text(), "Lime");
  c->DropDown();
  EXPECT_EQ(c->DropDownListview()->PlatformCount(), 2);
  EXPECT_EQ(c->DropDownListview()->ColumnsCount(), 2);
  c->DropUp(true);
  c->SetSource(nullptr);
  EXPECT_EQ(src->Reference(), nullptr);
  EXPECT_EQ(c->Items()->GetItem(0)->Text(), "Own");
  // The two columns came from the source and leave with it.
  EXPECT_EQ(c->Columns().Count(), 0);
}

// A freed source tells its user while its model still exists: the user drops it (an open list
// closes with abort first), and nothing dangles afterwards.
TEST_F(ListComboTest, AFreedSourceIsDroppedByItsUser) {
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    log.clear();
    LogDropUps();
    auto src = std::make_unique<FruitSource>(nullptr);
    c->SetSource(src.get());
    c->SetItemindex(0);
    if (open) c->DropDown();
    // Frees the source while the combo still uses it, and in the second pass while the list is
    // open as well.
    src.reset();
    EXPECT_EQ(c->Source(), nullptr);
    EXPECT_EQ(c->DropDownWnd(), nullptr);
    EXPECT_EQ(c->Selected(), nullptr);
    EXPECT_EQ(c->Columns().Count(), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "DropUp abort"), open ? 1 : 0);
    // The combo has fallen back to its own model, so this row goes there and the combo works on as
    // usual.
    Row("Own", 3);
    c->SetSelectedTag(3);
    c->DropDown();
    EXPECT_EQ(c->DropDownListview()->PlatformCount(), 1);
    c->DropUp(true);
    // Empties the combo's own model for the next pass, which would otherwise find two rows where
    // one is expected.
    c->Items()->Clear();
  }
  // A list view showing a source.
  auto src = std::make_unique<FruitSource>(nullptr);
  auto* lv = new TQUORListView(form.get());
  lv->SetParent(form.get());
  lv->SetSource(src.get());
  EXPECT_EQ(lv->PlatformCount(), 2);
  src.reset();
  EXPECT_EQ(lv->Source(), nullptr);
  EXPECT_EQ(lv->PlatformCount(), 0);
  QApplication::processEvents();
}

TEST_F(ListComboTest, ASourceServesOneUserOnly) {
  auto src = std::make_unique<FruitSource>(nullptr);
  TQuorWinListCombo other(nullptr);
  other.SetSource(src.get());
  Row("Own", 1);
  // The refusal must come before anything is changed: c keeps no source and still has its own row.
  EXPECT_ANY_THROW(c->SetSource(src.get()));
  EXPECT_EQ(c->Source(), nullptr);
  EXPECT_EQ(c->Items()->GetItem(0)->Text(), "Own");
  src.reset();
  EXPECT_EQ(other.Source(), nullptr);
}

TEST_F(ListComboTest, EditModeTypesWithoutSearching) {
  Row("Pear", 1);
  c->SetStyle(csDropDown);
  c->SetEditMode(true);
  c->SetEditModeUpcase(true);
  c->Edit()->SetFocus();
  Type("pe");
  // Without edit mode "pe" would be completed to the row "Pear". Here the text holds only the
  // typed letters, in capitals, and no row is selected.
  EXPECT_EQ(c->Text(), "PE");
  EXPECT_EQ(c->Selected(), nullptr);
  c->DropUp(true);
}

TEST_F(ListComboTest, EnterOnAFrameworkFormChoosesAndMovesToTheNextField) {
  for (bool nextField : {true, false}) {
    SCOPED_TRACE(nextField);
    // Needs a form of its own, because moving on with Enter is a setting of TQuorForm. Both
    // controls are owned by it and go with it at the end of each pass.
    TQuorForm f(nullptr);
    f.SetBounds(200, 100, 400, 300);
    f.SetEnterInNextField(nextField);
    auto* combo = new TQuorWinListCombo(&f);
    combo->SetParent(&f);
    combo->SetBounds(10, 10, 150, 21);
    combo->SetTabOrder(0);
    auto* next = new TEdit(&f);
    next->SetParent(&f);
    next->SetBounds(10, 60, 150, 21);
    next->SetTabOrder(1);
    static_cast<TQUORListItems*>(combo->Items())->Add("Apple")->Tag = 0;
    static_cast<TQUORListItems*>(combo->Items())->Add("Pear")->Tag = 1;
    f.Show();
    f.Handle()->activateWindow();
    combo->Edit()->SetFocus();
    QApplication::processEvents();
    QWidget* w = combo->Edit()->Handle();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // The first Down opens the list on "Apple", the second moves to "Pear".
    QApplication::sendEvent(w, &down);
    QApplication::sendEvent(w, &down);
    ASSERT_TRUE(combo->DroppedDown());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(w, &enter);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->SelectedCaption(), "Pear");
    // Enter closes the list and keeps the row in both passes. Only the step to the next field
    // depends on the setting.
    EXPECT_EQ(next->Focused(), nextField);
    f.Hide();
  }
}

TEST_F(ListComboTest, TheSelectionsPictureStandsInFrontOfTheText) {
  Row("Apple", 0);
  Row("Pear", 1);
  TBitmap red;
  QImage img(12, 12, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 0));
  red.Assign(img);
  int editLeft = c->Edit()->Left();
  // Hands out the address of red instead of a copy, so the bitmap has to live as long as pictures
  // are drawn.
  c->SetOnNeedItemImage([&](TObject*, TQUORBaseListItem* Item, int, bool, TBitmap*& Bmp) {
    if (Item->Tag == 1) Bmp = &red;
  });
  // The room is made as soon as the handler is set, even though no row is selected yet.
  EXPECT_EQ(c->Edit()->Left(), editLeft + 15);  // room for the picture
  c->SetSelectedTag(1);
  QApplication::processEvents();
  QImage shot = form->GrabImage();
  TPoint o = c->ClientToScreen({0, 0});
  TPoint f = form->ClientToScreen({0, 0});
  // Turns a point of the combo into one of the form's picture by taking off the form's origin. 8
  // pixels from the left edge lies in the strip gained for the picture, halfway down the combo.
  int x = o.X - f.X + 8, y = o.Y - f.Y + c->Height() / 2;
  EXPECT_EQ(QColor(shot.pixel(x, y)), QColor(255, 0, 0));
  c->SetSelectedTag(0);  // no picture for this row: the place is blank
  QApplication::processEvents();
  shot = form->GrabImage();
  EXPECT_NE(QColor(shot.pixel(x, y)), QColor(255, 0, 0));
  c->DropDown();
  EXPECT_TRUE(static_cast<bool>(c->DropDownListview()->OnNeedItemImage));
  c->DropUp(true);
}

// The drop-down's open and close handlers reload the rows of an outside model (a source's):
// the combo forgets its selected row instead of writing its text afterwards.
TEST_F(ListComboTest, DropDownOpenAndCloseHandlersThatReloadTheRows) {
  struct Case {
    const char* name;
    bool onOpen;
    int closeKey;
    QString closeText;
  };
  const Case cases[] = {
      {"open reloads, Enter closes", true, Qt::Key_Return, "\r"},
      {"close reloads, Esc closes", false, Qt::Key_Escape, QString(QChar(27))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The model belongs to the test and not to the combo, so the combo has to let go of it before
    // the pass ends.
    TQUORListItems model(nullptr, 0, 0);
    auto fill = [&](const char* prefix) {
      for (int i = 0; i < 3; ++i) model.Add(prefix + std::to_string(i));
    };
    fill("old");
    c->SetItems(&model);
    c->SetStyle(csDropDownList);
    c->SetFilterList(true);
    c->SetSelected(model.GetItem(1));
    ASSERT_EQ(c->Text(), "old1");
    int reloads = 0;
    auto reload = [&](TObject*) {
      ++reloads;
      model.Clear();
      fill("new");
    };
    // Only one of the two handlers is set in each case, so exactly one reload is expected, either
    // at opening or at closing.
    c->OnDropDown = k.onOpen ? TNotifyEvent(reload) : TNotifyEvent();
    c->OnDropUp = k.onOpen ? TNotifyEvent() : TNotifyEvent(reload);
    c->Edit()->SetFocus();
    c->DropDown();
    ASSERT_TRUE(c->DroppedDown());
    Key(k.closeKey, k.closeText);
    EXPECT_FALSE(c->DroppedDown());
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(c->Selected(), nullptr) << "the selected row went with the reload";
    EXPECT_EQ(c->Text(), "");
    // The combo goes on with the new rows.
    c->OnDropDown = nullptr;
    // Both handlers refer to variables of this pass, so they are taken off before it ends. It also
    // keeps the selection below from meeting another reload.
    c->OnDropUp = nullptr;
    c->SetSelected(model.GetItem(2));
    EXPECT_EQ(c->Text(), "new2");
    // Gives the combo its own model back while the outside one still exists. Otherwise it would
    // hold a pointer to a destroyed model.
    c->SetItems(nullptr);
  }
}

}  // namespace
}  // namespace quor::test
