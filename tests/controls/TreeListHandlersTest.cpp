// The tree list with the handlers applications write: a selection handler that saves on leave
// and reloads the rows, data and measure handlers that reload, hint and column handlers that
// rebuild, handlers that throw, a modal dialog that takes the mouse-up. Every event goes
// through the control (keys, mouse, paints, hints); ASan reports a freed row or column in use.
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/ModalRefresh.h"
#include "controls/TreeListColumns.h"
#include "controls/TreeListIcon.h"
#include "controls/TreeListReport.h"
#include "controls/TreeListView.h"
#include "forms/FormsTestSupport.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Forms.h"
#include "platform/ui/SystemMetrics.h"

namespace quor::test {
namespace {

class TreeListHandlersTest : public FormsTest {
 public:
  void SetUp() override {
    FormsTest::SetUp();
    clock = std::make_shared<TManualClock>();
    clock->Advance(100000);
    SetUiClock(clock);
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 820, 620);
    form->Show();
    QApplication::processEvents();
  }
  void TearDown() override {
    lv = nullptr;
    form.reset();
    QApplication::processEvents();
    Application->OnException = nullptr;
    SetCursorPosReader(nullptr);
    SetKeyStateProvider(nullptr);
    SetUiClock(nullptr);
    FormsTest::TearDown();
  }
  // A fresh control with Rows rows "row i" in the given style.
  void Make(TTreelistviewStyle Style, int Rows = 8, bool Multi = false) {
    delete lv;
    lv = new TTreeListviewBase(form.get());
    lv->SetParent(form.get());
    lv->SetBounds(0, 0, 800, 600);
    lv->AddColumn("Name", 200);
    lv->AddColumn("Value", 200);
    lv->SetMultiSelect(Multi);
    lv->SetItemHeightIconOnly(100);
    lv->SetItemWidthIconOnly(150);
    lv->Items()->BeginUpdate();
    for (int i = 0; i < Rows; ++i) lv->Items()->Add("row " + std::to_string(i))->SetColText(1, std::to_string(i));
    lv->Items()->EndUpdate();
    lv->SetViewStyle(Style);
    Repaint();
  }
  // The rows are replaced, as "save, then reload" does.
  void Reload() {
    ++reloads;
    lv->Items()->BeginUpdate();
    lv->Items()->Clear();
    for (int i = 0; i < 6; ++i) lv->Items()->Add("new " + std::to_string(i));
    lv->Items()->EndUpdate();
  }
  void Repaint() { lv->Handle()->repaint(); }
  TPoint At(TTreeListItemBase* I) {
    TRect r = lv->ItemDisplayRect(I, drBounds);
    return {std::min(r.Left + 40, (r.Left + r.Right) / 2), (r.Top + r.Bottom) / 2};
  }
  void Click(TTreeListItemBase* I, TShiftState Shift = 0) {
    const TPoint p = At(I);
    lv->MouseMove(Shift, p.X, p.Y);
    lv->MouseDown(mbLeft, Shift, p.X, p.Y);
    lv->MouseUp(mbLeft, Shift, p.X, p.Y);
    clock->Advance(2000);
  }
  void Key(uint16_t K, TShiftState Shift = 0) { lv->KeyDown(K, Shift); }
  // Compares pointers only: a freed row would be reported by ASan when touched.
  bool InList(TTreeListItemBase* I) {
    if (!I) return true;
    bool found = false;
    lv->Items()->WalkPreOrder([&](TTreeListItemBase* X) {
      found = found || X == I;
      return found ? TTreeListItemsBase::TWalk::Stop : TTreeListItemsBase::TWalk::Continue;
    });
    return found;
  }
  void ExpectReloadedAndUsable() {
    EXPECT_EQ(reloads, 1);
    ASSERT_EQ(lv->Items()->Count(), 6);
    EXPECT_EQ(lv->Items()->GetItem(0)->Caption(), "new 0");
    EXPECT_TRUE(InList(lv->FocusedItem()));
    EXPECT_TRUE(InList(lv->MultiSelStartItem()));
    for (TTreeListItemBase* s : lv->Items()->SelectedItems()) EXPECT_TRUE(InList(s));
    EXPECT_EQ(lv->Items()->ParkedCount(), 0u) << "freed once the outermost call returned";
    Repaint();
    QApplication::processEvents();
    for (TTreeListItemBase* i : *lv->Items()) EXPECT_TRUE(lv->PaintedItems().count(i)) << i->Caption();
  }

  std::shared_ptr<TManualClock> clock;
  std::unique_ptr<TForm> form;
  TTreeListviewBase* lv = nullptr;
  int reloads = 0;
};

// "Save on leave, then reload" and "reload on enter" in OnSetSelected, through keys and clicks
// in both views: the row being selected (or the one to focus, to scroll to, the next one of
// Ctrl+A) is freed while the control still holds it.
TEST_F(TreeListHandlersTest, SelectionHandlersThatReloadTheRows) {
  enum class When { Leave, Enter };
  struct Case {
    const char* name;
    TTreelistviewStyle style;
    bool multi;
    When when;
    std::function<void(TreeListHandlersTest&)> act;
  };
  const std::vector<Case> cases = {
      {"report, Down, reload on leave", tvsReport, false, When::Leave, [](auto& t) { t.Key(VK_DOWN); }},
      {"report, Down, reload on enter", tvsReport, false, When::Enter, [](auto& t) { t.Key(VK_DOWN); }},
      {"report, Up in multi-select, reload on leave", tvsReport, true, When::Leave, [](auto& t) { t.Key(VK_UP); }},
      {"report, Page Down, reload on leave", tvsReport, false, When::Leave, [](auto& t) { t.Key(VK_NEXT); }},
      {"report, Page Down, reload on enter", tvsReport, false, When::Enter, [](auto& t) { t.Key(VK_NEXT); }},
      {"icons, Down, reload on leave", tvsIcon, false, When::Leave, [](auto& t) { t.Key(VK_DOWN); }},
      {"icons, Right in multi-select, reload on leave", tvsIcon, true, When::Leave, [](auto& t) { t.Key(VK_RIGHT); }},
      {"report, click, reload on leave", tvsReport, false, When::Leave,
       [](auto& t) { t.Click(t.lv->Items()->GetItem(4)); }},
      {"icons, click, reload on leave", tvsIcon, false, When::Leave,
       [](auto& t) { t.Click(t.lv->Items()->GetItem(4)); }},
      {"report, multi-select click, reload on leave", tvsReport, true, When::Leave,
       [](auto& t) { t.Click(t.lv->Items()->GetItem(5)); }},
      {"icons, multi-select click, reload on leave", tvsIcon, true, When::Leave,
       [](auto& t) { t.Click(t.lv->Items()->GetItem(5)); }},
      {"report, Ctrl+A, reload on enter", tvsReport, true, When::Enter, [](auto& t) { t.Key('A', ssCtrl); }},
      {"icons, Ctrl+A, reload on enter", tvsIcon, true, When::Enter, [](auto& t) { t.Key('A', ssCtrl); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.style, 8, c.multi);
    reloads = 0;
    // Row 2 selected and focused (two rows in multi-select) before the handler is in place.
    lv->Items()->GetItem(2)->SetSelected(true);
    if (c.multi) lv->Items()->GetItem(3)->SetSelected(true);
    lv->SetFocusedItem(lv->Items()->GetItem(2));
    lv->OnSetSelected = [&](TObject*, TTreeListItemBase* i) {
      if (reloads == 0 && i->Selected() == (c.when == When::Enter)) Reload();
    };
    c.act(*this);
    ExpectReloadedAndUsable();
  }
}

// Typing look-up selects the found row; a selection handler that reloads frees it, and the
// look-up must not hand it back.
TEST_F(TreeListHandlersTest, LookUpDoesNotHandBackARowItsSelectionFreed) {
  Make(tvsReport);
  lv->OnSetSelected = [&](TObject*, TTreeListItemBase* i) {
    if (i->Selected() && reloads == 0) Reload();
  };
  EXPECT_EQ(lv->LookUp("row 5"), nullptr);
  EXPECT_EQ(reloads, 1);
  // Typed: the timer runs the same look-up.
  lv->SetAutoComplete(true);
  reloads = 0;
  lv->OnSetSelected = [&](TObject*, TTreeListItemBase* i) {
    if (i->Selected() && reloads == 0) Reload();
  };
  for (char16_t ch : std::u16string(u"new 3")) lv->KeyPress(ch);
  lv->AutoCompleteTimerFired();
  ExpectReloadedAndUsable();
}

// Data, drawing and measure handlers that reload while the control paints or lays out, on a
// paint after the first one (the rows painted before are still remembered then).
TEST_F(TreeListHandlersTest, PaintAndMeasureHandlersThatReloadTheRows) {
  enum class Ev { Data, CustomDraw, Measure };
  struct Case {
    const char* name;
    TTreelistviewStyle style;
    Ev ev;
  } cases[] = {
      {"report, data", tvsReport, Ev::Data},       {"icons, data", tvsIcon, Ev::Data},
      {"report, custom draw", tvsReport, Ev::CustomDraw},
      {"report, measure", tvsReport, Ev::Measure}, {"icons, measure", tvsIcon, Ev::Measure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.style);
    reloads = 0;
    auto reload = [&](TTreeListItemBase* i) {
      if (reloads == 0 && i->Caption() == "row 2") Reload();
    };
    switch (c.ev) {
      case Ev::Data:
        lv->OnData = [&](TObject*, TTreeListItemBase* i) { reload(i); };
        break;
      case Ev::CustomDraw:
        lv->OnCustomDrawItem = [&](TObject*, TTreeListItemBase* i, TCanvas&, const TRect&, bool&) { reload(i); };
        break;
      case Ev::Measure:
        lv->OnMeasureItem = [&](TObject*, TTreeListItemBase* i, int&) { reload(i); };
        lv->SetItemHeightMin(lv->ItemHeightMin() + 1);  // the report measures again
        lv->SetItemHeightIconOnly(90);                  // and so do the icons
        break;
    }
    Repaint();
    ExpectReloadedAndUsable();
  }
}

// A hint handler that reloads the rows and leaves the text as it is: the row it was asked for
// is gone, and the cell is not measured for it.
TEST_F(TreeListHandlersTest, HintHandlerThatReloadsTheRows) {
  Make(tvsReport);
  lv->SetShowItemHints(true);
  SetCursorPosReader([](TPoint&) { return false; });  // hints only when asked for below
  int asked = 0;
  lv->OnGetItemHint = [&](TObject*, TTreeListItemBase*, TTreeListColumn*, std::string&) {
    ++asked;
    if (reloads == 0) Reload();
  };
  std::string text;
  TRect r;
  const TPoint p = At(lv->Items()->GetItem(1));
  lv->MouseMove(0, p.X, p.Y);
  EXPECT_TRUE(lv->GetHintAt(p, text, r));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(text, "") << "the row is gone";
  ExpectReloadedAndUsable();
}

// OnColumnMove that rebuilds the columns while a header drag is moving one.
TEST_F(TreeListHandlersTest, ColumnMoveHandlerThatRebuildsTheColumns) {
  Make(tvsReport);
  lv->SetFullDrag(true);
  int moves = 0;
  lv->OnColumnMove = [&](TObject*, TTreeListColumn*, int, bool&) {
    if (moves++) return;
    lv->Columns()->Clear();
    lv->AddColumn("Other", 150);
    lv->AddColumn("Name", 150);
  };
  const int hy = lv->HeaderHandler()->Bounds().Height() / 2;
  lv->MouseMove(0, 300, hy);
  lv->MouseDown(mbLeft, 0, 300, hy);
  lv->MouseMove(ssLeft, 280, hy);
  lv->MouseMove(ssLeft, 20, hy);
  lv->MouseMove(ssLeft, 10, hy);
  lv->MouseUp(mbLeft, 0, 10, hy);
  EXPECT_EQ(moves, 1);
  ASSERT_EQ(lv->Columns()->Count(), 2);
  EXPECT_EQ(lv->Columns()->GetItem(0)->Caption(), "Other");
  EXPECT_EQ(lv->Columns()->GetItem(0)->SortIndex(), 0) << "the new columns are left as built";
  EXPECT_EQ(lv->Columns()->ParkedCount(), 0u);
  Repaint();
}

// A data handler that throws while the control paints, and a hint handler that throws: the
// exception reaches the caller, and the control paints, clicks and hints again afterwards,
// each event firing once.
TEST_F(TreeListHandlersTest, ThrowingHandlersLeaveTheControlWorking) {
  std::vector<std::string> caught;
  Application->OnException = [&](TObject*, const std::exception& E) { caught.push_back(E.what()); };
  for (TTreelistviewStyle style : {tvsReport, tvsIcon}) {
    SCOPED_TRACE(style == tvsReport ? "report" : "icons");
    Make(style, 4);
    caught.clear();
    bool throwing = true;
    int data = 0;
    lv->OnData = [&](TObject*, TTreeListItemBase* i) {
      ++data;
      if (throwing && i->Caption() == "row 1") throw std::runtime_error("data");
    };
    Repaint();
    EXPECT_EQ(caught, std::vector<std::string>{"data"}) << "the paint's caller got it";
    throwing = false;
    data = 0;
    Repaint();
    EXPECT_EQ(data, 4) << "painted again, each row once";
    for (TTreeListItemBase* i : *lv->Items()) EXPECT_TRUE(lv->PaintedItems().count(i)) << i->Caption();
    // The row that threw reports its changes again: a caption set later repaints.
    QApplication::processEvents();
    data = 0;
    lv->Items()->GetItem(1)->SetCaption("changed");
    EXPECT_TRUE(WaitFor([&] { return data > 0; })) << "repainted after the change";
    int selections = 0;
    lv->OnChangeSelection = [&](TObject*) { ++selections; };
    Click(lv->Items()->GetItem(2));
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(lv->Selected(), lv->Items()->GetItem(2));
    EXPECT_FALSE(lv->IsUpdating());
    EXPECT_FALSE(lv->Items()->Updating());
  }

  // A hint handler that throws once: the exception leaves the mouse move that asked for the
  // hint; the next row's hint is asked for and shown.
  Make(tvsReport, 4);
  lv->SetShowItemHints(true);
  TPoint cursor;
  SetCursorPosReader([&](TPoint& P) {
    P = cursor;
    return true;
  });
  int asked = 0;
  lv->OnGetItemHint = [&](TObject*, TTreeListItemBase* i, TTreeListColumn*, std::string& T) {
    if (asked++ == 0) throw std::runtime_error("hint");
    T = "hint for " + i->Caption();
  };
  auto moveTo = [&](TTreeListItemBase* I) {
    const TPoint p = At(I);
    cursor = lv->ClientToScreen({p.X + lv->BorderSize(), p.Y + lv->BorderSize()});
    lv->MouseMove(0, p.X, p.Y);
  };
  EXPECT_THROW(moveTo(lv->Items()->GetItem(1)), std::runtime_error);
  EXPECT_EQ(asked, 1);
  moveTo(lv->Items()->GetItem(2));
  EXPECT_EQ(asked, 2) << "asked once more";
  EXPECT_EQ(lv->CurrentHint(), "hint for row 2");
}

// A modal dialog opened from a handler takes the mouse-up: the hold taken at mouse down ends
// when the button is found up or the control loses the mouse, and the view style written
// meanwhile applies.
TEST_F(TreeListHandlersTest, AMouseUpTheControlNeverSawEndsTheHold) {
  struct Case {
    const char* name;
    std::function<void(TreeListHandlersTest&)> after;
  };
  const std::vector<Case> cases = {
      {"the mouse leaves", [](auto& t) { t.lv->Perform(CM_MOUSELEAVE, 0, 0); }},
      {"a key", [](auto& t) { t.Key(VK_SHIFT); }},
      {"the style written again", [](auto& t) { t.lv->SetViewStyle(tvsIcon); }},
  };
  auto keys = std::make_shared<TFixedKeyStates>();
  SetKeyStateProvider(keys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(tvsReport, 4);
    int changes = 0;
    lv->OnChangeViewStyle = [&](TObject*) { ++changes; };
    lv->OnSetSelected = [&](TObject*, TTreeListItemBase* i) {
      if (!i->Selected()) return;
      // The dialog's loop sees the button go up; the control does not.
      lv->SetViewStyle(tvsIcon);
      keys->SetDown(VK_LBUTTON, false);
    };
    const TPoint p = At(lv->Items()->GetItem(1));
    keys->SetDown(VK_LBUTTON, true);
    lv->MouseMove(0, p.X, p.Y);
    lv->MouseDown(mbLeft, 0, p.X, p.Y);
    EXPECT_EQ(lv->ViewStyle(), tvsReport) << "held at mouse down";
    c.after(*this);
    EXPECT_EQ(lv->ViewStyle(), tvsIcon);
    EXPECT_EQ(changes, 1);
    lv->OnSetSelected = nullptr;
    lv->SetViewStyle(tvsReport);
    EXPECT_EQ(lv->ViewStyle(), tvsReport) << "no hold left";
  }
}

// A data handler that changes the layout of the row it fills (a full row in the icons, a
// first child of a collapsed row in the report): the paint stops there, and another paint
// follows by itself for the rows after it.
TEST_F(TreeListHandlersTest, DataHandlerThatMovesTheLayoutGetsASecondPaint) {
  for (TTreelistviewStyle style : {tvsReport, tvsIcon}) {
    SCOPED_TRACE(style == tvsReport ? "report" : "icons");
    Make(style, 6);
    bool done = false;
    lv->OnData = [&](TObject*, TTreeListItemBase* i) {
      if (done || i->Caption() != "row 1") return;
      done = true;
      if (style == tvsIcon)
        i->SetFullRow(true);
      else
        i->Children()->Add("child");
    };
    lv->Invalidate();
    ASSERT_TRUE(WaitFor([&] {
      if (!done) return false;
      for (TTreeListItemBase* i : *lv->Items())
        if (!lv->PaintedItems().count(i)) return false;
      return true;
    })) << "rows after the changed one are painted";
    EXPECT_TRUE(done);
  }
}

// The icon view lays out only when something the layout depends on changed: a repaint with
// nothing changed asks the measure handler once per tile on screen, and a changed answer of a
// tile on screen is laid out with the content size following.
TEST_F(TreeListHandlersTest, IconRepaintMeasuresOnlyTheTilesOnScreen) {
  Make(tvsIcon, 3000);
  int measured = 0, height = 100;
  lv->OnMeasureItem = [&](TObject*, TTreeListItemBase*, int& H) {
    ++measured;
    H = height;
  };
  lv->SetItemHeightIconOnly(100);
  Repaint();
  auto* icon = dynamic_cast<TListItemsHandlerVSIcon*>(lv->ItemsHandler());
  ASSERT_NE(icon, nullptr);
  const int runs = icon->LayoutRuns();
  const int onScreen = static_cast<int>(lv->PaintedItems().size());
  ASSERT_GT(onScreen, 10);
  for (int k = 0; k < 3; ++k) {
    measured = 0;
    Repaint();
    EXPECT_LE(measured, onScreen);
  }
  EXPECT_EQ(icon->LayoutRuns(), runs) << "no layout when nothing changed";
  const int content = lv->ContentSize().Y;
  height = 60;
  Repaint();
  QApplication::processEvents();
  EXPECT_EQ(lv->ItemDisplayRect(lv->Items()->GetItem(0), drBounds).Height(), 60);
  EXPECT_LT(lv->ContentSize().Y, content) << "the content size follows the new answers";
  const TRect last = lv->ItemDisplayRect(lv->Items()->GetItem(2999), drBounds);
  EXPECT_EQ(lv->ContentSize().Y, last.Bottom + 10) << "the last tile and its gap";
}

// A left click on the header at X.
void ClickHeader(TTreeListviewBase* Lv, int X) {
  const int hy = Lv->HeaderHandler()->Bounds().Height() / 2;
  Lv->MouseMove(0, X, hy);
  Lv->MouseDown(mbLeft, 0, X, hy);
  Lv->MouseUp(mbLeft, 0, X, hy);
}

// Header clicks whose sort runs handlers that reload the rows (to more rows, so the level's
// list is reallocated) or rebuild the columns: the sort leaves the reloaded rows as they are,
// nothing freed is touched, and the click handler is given no column that is gone.
TEST_F(TreeListHandlersTest, HeaderClickSortWithHandlersThatReload) {
  struct Case {
    const char* name;
    bool viaData;
    bool rebuildColumns;
  };
  for (const Case& c : {Case{"data handler", true, false}, Case{"compare handler", false, false},
                        Case{"compare handler, columns", false, true}}) {
    SCOPED_TRACE(c.name);
    Make(tvsReport, 8);
    int reloaded = 0;
    auto reload = [&] {
      if (reloaded) return;
      ++reloaded;
      lv->Items()->BeginUpdate();
      lv->Items()->Clear();
      for (int i = 0; i < 40; ++i) lv->Items()->Add("new " + std::to_string(i));
      lv->Items()->EndUpdate();
      if (c.rebuildColumns) {
        lv->Columns()->Clear();
        lv->AddColumn("Other", 200);
      }
    };
    if (c.viaData)
      lv->OnData = [&](TObject*, TTreeListItemBase*) { reload(); };
    else
      lv->OnColumnSortCompare = [&](TObject*, TTreeListItemBase*, TTreeListItemBase*, int&) { reload(); };
    std::vector<TTreeListColumn*> clicked;
    lv->OnColumnClick = [&](TObject*, TTreeListColumn* Col) { clicked.push_back(Col); };
    ClickHeader(lv, 100);
    EXPECT_EQ(reloaded, 1);
    for (TTreeListColumn* col : clicked) EXPECT_GE(col->Index(), 0) << "a column of the list";
    EXPECT_EQ(clicked.size(), c.rebuildColumns ? 0u : 1u);
    ASSERT_GE(lv->Items()->Count(), 40);
    std::set<TTreeListItemBase*> rows;
    for (int i = 0; i < lv->Items()->Count(); ++i) {
      TTreeListItemBase* r = lv->Items()->GetItem(i);
      EXPECT_EQ(r->Index(), i);
      EXPECT_EQ(r->Caption().rfind("new ", 0), 0u) << r->Caption();
      rows.insert(r);
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(lv->Items()->Count())) << "each row once";
    EXPECT_EQ(lv->Items()->ParkedCount(), 0u);
    EXPECT_FALSE(lv->Items()->Updating());
    lv->OnData = nullptr;
    lv->OnColumnSortCompare = nullptr;
    Repaint();
    QApplication::processEvents();
  }
}

// A handler that throws inside a call the application makes (clearing the rows, setting the
// sort column): the exception reaches the caller and no update is left open, so the next click
// reports its selection change.
TEST_F(TreeListHandlersTest, ThrowsInCallsTheApplicationMakesLeaveNoUpdateOpen) {
  for (int path = 0; path < 2; ++path) {
    SCOPED_TRACE(path == 0 ? "Clear, OnDeletion" : "SetSortColumn, OnData");
    Make(tvsReport, 4);
    bool throwing = true;
    if (path == 0) {
      lv->OnDeletion = [&](TObject*, TTreeListItemBase*) {
        if (std::exchange(throwing, false)) throw std::runtime_error("deletion");
      };
      EXPECT_THROW(lv->Items()->Clear(), std::runtime_error);
      lv->Items()->Clear();
      for (int i = 0; i < 4; ++i) lv->Items()->Add("row " + std::to_string(i));
    } else {
      lv->OnData = [&](TObject*, TTreeListItemBase*) {
        if (std::exchange(throwing, false)) throw std::runtime_error("data");
      };
      EXPECT_THROW(lv->SetSortColumn(0), std::runtime_error);
    }
    EXPECT_FALSE(lv->Items()->Updating());
    EXPECT_FALSE(lv->IsUpdating());
    Repaint();
    QApplication::processEvents();
    int selections = 0;
    lv->OnChangeSelection = [&](TObject*) { ++selections; };
    Click(lv->Items()->GetItem(2));
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(lv->Selected(), lv->Items()->GetItem(2));
  }
}

// A selection handler that opens a modal dialog with a refresh timer that reloads the rows: only
// the rows held stay (the click's row, which it still tests with Deleted(); the row a paint
// inside the dialog frees, held until that paint ends); everything else goes at once.
TEST_F(TreeListHandlersTest, ReloadsUnderALongModalDialogParkOnlyTheRowsItFound) {
  Make(tvsReport, 50);
  auto reload = [&](int N) {
    lv->Items()->BeginUpdate();
    lv->Items()->Clear();
    for (int i = 0; i < N; ++i) lv->Items()->Add("made under the dialog " + std::to_string(i));
    lv->Items()->EndUpdate();
  };
  TTreeListItemBase* held = nullptr;
  size_t most = 0;
  int ticks = 0, paintReloads = 0, seenDeleted = 0;
  bool inPaint = false;
  lv->OnCustomDrawItem = [&](TObject*, TTreeListItemBase* i, TCanvas&, const TRect&, bool&) {
    if (!inPaint) return;
    inPaint = false;
    ++paintReloads;
    reload(300);
    if (i->Deleted()) ++seenDeleted;  // the painted row, made under the dialog, is still readable
  };
  lv->OnSetSelected = [&](TObject*, TTreeListItemBase* i) {
    if (held || !i->Selected()) return;
    held = i;
    RunModalDialogWithRefresh(40, [&](int tick) {
      most = std::max(most, lv->Items()->ParkedCount());
      ticks = tick;
      if (tick % 2) {
        reload(300);
      } else {
        inPaint = true;
        Repaint();
      }
    });
    EXPECT_TRUE(held->Deleted()) << "the row the click holds is still there to ask";
  };
  Click(lv->Items()->GetItem(3));
  EXPECT_EQ(ticks, 40);
  EXPECT_GE(paintReloads, 10);
  EXPECT_EQ(seenDeleted, paintReloads);
  EXPECT_LE(most, 2u) << "no more than the rows held";
  EXPECT_EQ(lv->Items()->ParkedCount(), 0u);
  ASSERT_EQ(lv->Items()->Count(), 300);
  Repaint();
  EXPECT_TRUE(lv->PaintedItems().count(lv->Items()->GetItem(0)));
}

// Calls the application makes that scroll to a row inside a collapsed branch (focus, make
// visible, scroll to): the branch opens, the rows are measured again, and a measure handler
// that reloads frees the row on the way.
TEST_F(TreeListHandlersTest, ScrollingToARowWhoseMeasureHandlerReloads) {
  struct Case {
    const char* name;
    std::function<void(TTreeListviewBase*, TTreeListItemBase*)> call;
  } cases[] = {
      {"SetFocusedItem", [](TTreeListviewBase* v, TTreeListItemBase* i) { v->SetFocusedItem(i); }},
      {"MakeVisible", [](TTreeListviewBase*, TTreeListItemBase* i) { i->MakeVisible(false); }},
      {"ScrollToItem", [](TTreeListviewBase* v, TTreeListItemBase* i) { v->ScrollToItem(i); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(tvsReport, 60);
    reloads = 0;
    TTreeListItemBase* leaf = lv->Items()->GetItem(50)->Children()->Add("leaf");
    lv->OnMeasureItem = [&](TObject*, TTreeListItemBase* i, int&) {
      if (reloads == 0 && i == leaf) Reload();
    };
    c.call(lv, leaf);
    ExpectReloadedAndUsable();
    EXPECT_EQ(lv->FocusedItem(), nullptr);
  }
}

}  // namespace
}  // namespace quor::test
