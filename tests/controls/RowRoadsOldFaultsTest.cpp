// Faults of the held rows (controls/RowParking.h, RowRoads.h) as they were met: a question
// ("No answer. Try again?") is open twice while a 1-ms refresh timer reloads the list or takes
// rows out of it, and then the control or its handler reads a row of the first load. The rows
// parked during the first question are released by the reload during the second (the code that
// held them has got control back from a wait), so a row nothing holds is freed there. The tree
// cases take the tree list view's own data event (OnItemNeedData), whose walk was once left
// unmarked; the base tree's OnData (RowRoadsTest's data walks) always marked it.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListView.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorMessageDlg.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NestedLoop.h"
#include "controls/WatchedRows.h"
#include "support/UiTest.h"

namespace quor::test::oldfaults {
namespace {

constexpr int kRows = 50;

using namespace watched;

void FillTree(TTreeListItemsBase* Items, int Load) { FillWatchedTree(Items, Load, kRows); }
void FillList(TQUORBaseListItems* Items, int Load, int Rows = kRows) {
  Items->BeginUpdate();
  Items->Clear();
  for (int32_t i = 0; i < Rows; ++i) {
    auto* r = static_cast<TQUORListItems*>(Items)->Add("load " + std::to_string(Load) + " row " + std::to_string(i));
    if (Items->KeyInfoSize() == 4) r->SetkeyInfo(&i);
  }
  Items->EndUpdate();
}

// A call of the control's own as the platform delivers it (input, a signal, a timer).
void AsInput(TObject* Control, TRoad Road, const std::function<void()>& Fn) {
  THold hold(Control, Road);
  Fn();
}

// The refresh behind the questions and what the handlers saw.
struct TRun {
  TTimer* timer = nullptr;
  int ticks = 0;
  int asked = 0;
  bool armed = false;  // the case's road is being taken
  int handled = 0;
  bool freed = false;
  std::string first;
  std::vector<std::string> read;

  // One question with the refresh running, answered once the refresh has ticked during it.
  int Ask(const std::string& Text, TModalResult Answer) {
    timer->SetEnabled(true);
    ++asked;
    const int before = ticks;
    AnswerWhen([this, before] { return ticks > before; }, Answer);
    return QuorMessageDlg(Text, mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbYes);
  }
  // A handler's first call on the road: "try again" once, then no; it reads its row after each.
  void AskTwiceAbout(const TRowRef& Row) {
    if (!armed || handled++) return;
    first = Row.caption();
    for (TModalResult answer : {mrYes, mrNo}) {
      Ask("Keine Antwort. Nochmals versuchen?", answer);
      if (!Row.alive()) {
        freed = true;
        break;
      }
      read.push_back(Row.caption());
    }
    timer->SetEnabled(false);
  }
};

// A case's control on its form: how the refresh changes it, what is parked, how the road is
// taken (returns once it has ended) and what must hold afterwards.
struct TRig {
  std::function<void(int Tick)> change;
  std::function<size_t()> parked;
  std::function<void()> fire;
  std::function<void()> verdict;
  bool handler = true;  // the questions are a handler's (else the control's own messages)
};
struct TFaultCase {
  const char* name;
  std::function<TRig(TForm* F, TRun& Run)> build;
};

struct TTestTree : TQuorTreeListviewBase {
  using TQuorTreeListviewBase::TQuorTreeListviewBase;
  using TTreeListviewBase::DoColumnClick;
};
TTestTree* NewTree(TForm* F) {
  auto* t = new TTestTree(F);
  t->SetAutoSave(false);
  t->SetParent(F);
  t->SetBounds(10, 10, 300, 200);
  t->AddColumn("Name", 200);
  FillTree(t->Items(), 0);
  return t;
}
TRig TreeRig(TTestTree* T, std::function<void()> Fire) {
  return {[T](int Load) {
            T->BeginUpdate();
            FillTree(T->Items(), Load);
            T->EndUpdate();
          },
          [T] { return T->Items()->ParkedCount(); }, std::move(Fire), nullptr};
}

TQUORListView* NewList(TForm* F) {
  auto* lv = new TQUORListView(F);
  lv->SetName("List1");
  lv->SetAutoSave(false);
  lv->SetParent(F);
  lv->SetBounds(10, 10, 300, 200);
  lv->AddColumn("Name", 120);
  lv->AddColumn("More", 80);
  lv->Items()->SetKeyInfoSize(4);
  lv->SetActions(std::make_unique<TQuorListViewActions>(lv));
  FillList(lv->Items(), 0);
  return lv;
}
TRig ListRig(TQUORListView* L, std::function<void()> Fire) {
  TQUORBaseListItems* items = L->Items();
  return {[items](int Load) { FillList(items, Load); }, [items] { return items->ParkedCount(); }, std::move(Fire),
          nullptr};
}

// Routes the list view's own messages through Run's questions; undone with the case.
struct TMessagesAsked {
  explicit TMessagesAsked(TRun& Run) {
    SetListViewMessageFunc([&Run](const std::string& Text, int, bool) { return Run.Ask(Text, mrOk); });
  }
  ~TMessagesAsked() { SetListViewMessageFunc(nullptr); }
};

const TFaultCase kCases[] = {
    // The tree's sort asks the data handler for the rows of each level (FillSortLevelData), then
    // reads each row it walks.
    {"tree: sort by a column click, the data handler asks twice",
     [](TForm* F, TRun& Run) {
       TTestTree* t = NewTree(F);
       t->OnItemNeedData = [&Run](TObject*, TTreeListItemBase* R) { Run.AskTwiceAbout(Ref(R)); };
       return TreeRig(t, [t] { AsInput(t, TRoad::WindowEvent, [t] { t->DoColumnClick(t->Columns()->GetItem(0)); }); });
     }},
    // The paint asks the data handler for each row it paints and then asks the row whether it
    // was deleted (PaintStale).
    {"tree: paint, the data handler asks twice",
     [](TForm* F, TRun& Run) {
       TTestTree* t = NewTree(F);
       t->OnItemNeedData = [&Run](TObject*, TTreeListItemBase* R) { Run.AskTwiceAbout(Ref(R)); };
       return TreeRig(t, [t] { t->Handle()->repaint(); });
     }},
    // A paste stopped at MaxItems tells so twice; a reload during the messages takes the pasted
    // rows out, and AutoSelectPastedItems then selects what was pasted.
    {"list: paste stopped at MaxItems, its two messages answered during reloads",
     [](TForm* F, TRun& Run) {
       TQUORListView* lv = NewList(F);
       TQUORBaseListItems* items = lv->Items();
       FillList(items, 0, 3);
       lv->AutoItemClipboard = true;
       lv->SetMultiSelect(true);
       for (int i = 0; i < 3; ++i) lv->SetIndexSelected(i, true);
       lv->RunAction(lva_CopyClipboard);
       lv->DeselectAll();
       lv->MaxItems = 5;
       lv->AutoSelectPastedItems = true;
       auto messages = std::make_shared<std::unique_ptr<TMessagesAsked>>();
       TRig rig;
       rig.handler = false;
       // Another workstation's list: the three records, without the pasted ones.
       rig.change = [items](int Load) { FillList(items, Load, 3); };
       rig.parked = [items] { return items->ParkedCount(); };
       rig.fire = [lv, messages, &Run] {
         *messages = std::make_unique<TMessagesAsked>(Run);
         AsInput(lv, TRoad::WindowEvent, [lv] { lv->RunAction(lva_PasteClipboard); });
         messages->reset();
         Run.timer->SetEnabled(false);
       };
       rig.verdict = [lv, items] {
         EXPECT_EQ(items->count(), 3);
         for (int i = 0; i < items->count(); ++i)
           EXPECT_FALSE(lv->IsIndexSelected(i)) << "a row of the reload was selected as pasted: " << i;
         TQUORBaseListItem* sel = lv->Selected();
         EXPECT_TRUE(!sel || (!sel->Removed() && items->IndexOf(sel) >= 0));
       };
       return rig;
     }},
    // The list view's own hint asks OnShowHint for the text of the row under the mouse.
    {"list: own hint (OnShowHint), the handler asks twice",
     [](TForm* F, TRun& Run) {
       TQUORListView* lv = NewList(F);
       lv->SetShowOwnHint(true);
       lv->OnShowHint = [&Run](TQUORBaseListItem* R, int, int, std::string& Text) {
         Run.AskTwiceAbout(Ref(R));
         Text.clear();
       };
       TRig rig = ListRig(lv, [lv] {
         const TPoint at = lv->ClientToScreen({40, lv->HeaderHeight() + lv->RowHeight() / 2});
         SetListCursorPosHook([at] { return at; });
         const QPoint p(40, lv->HeaderHeight() + lv->RowHeight() / 2);
         QWidget* vp = static_cast<QAbstractScrollArea*>(lv->Handle())->viewport();
         QMouseEvent move(QEvent::MouseMove, QPointF(p), vp->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
         QApplication::sendEvent(vp, &move);
         AsInput(lv, TRoad::Timer, [lv] { lv->ShowItemHintTimerFired(); });
         SetListCursorPosHook(nullptr);
       });
       return rig;
     }},
    // The list's filter asks OnFilterItemVisible for each row, then shows or hides it.
    {"list: filter (OnFilterItemVisible), the handler asks twice",
     [](TForm* F, TRun& Run) {
       TQUORListView* lv = NewList(F);
       lv->Items()->OnFilterItemVisible = [&Run](TObject*, TQUORBaseListItem* R, bool& Visible) {
         Run.AskTwiceAbout(Ref(R));
         Visible = true;
       };
       return ListRig(lv, [lv] {
         AsInput(lv, TRoad::Signal, [lv] { lv->Items()->Filtern(ift_filter, "row", nullptr); });
       });
     }},
    {"tree: filter (OnFilterItemVisible), the handler asks twice",
     [](TForm* F, TRun& Run) {
       TTestTree* t = NewTree(F);
       t->Items()->OnFilterItemVisible = [&Run](TObject*, TTreeListItemBase* R, bool& Visible) {
         Run.AskTwiceAbout(Ref(R));
         Visible = true;
       };
       return TreeRig(t, [t] {
         AsInput(t, TRoad::Signal, [t] { t->Items()->Filtern(ift_filter, "row", nullptr); });
       });
     }},
};

class RowRoadsOldFaultsTest : public FormsTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    ClearDataClipboard();
  }
  void TearDown() override {
    QApplication::processEvents();
    ClearDataClipboard();
    FormsTest::TearDown();
  }
};

// The case's road taken with its questions open while the refresh changes the rows: no freed
// row is read (ASan), the handler reads its row to the end, and nothing stays parked.
void RunCase(const TFaultCase& Case) {
  SCOPED_TRACE(Case.name);
  auto form = std::make_unique<TForm>(nullptr);
  form->SetName("FormA");
  form->SetBounds(100, 100, 420, 300);
  TRun run;
  TRig rig;
  run.timer = new TTimer(form.get());
  run.timer->SetEnabled(false);
  run.timer->SetInterval(1);
  run.timer->SetOnTimer([&](TObject*) { rig.change(++run.ticks); });
  rig = Case.build(form.get(), run);
  form->Show();
  QApplication::processEvents();
  run.armed = true;
  rig.fire();
  run.armed = false;
  run.timer->SetEnabled(false);
  EXPECT_EQ(run.asked, 2) << "the road was not taken";
  EXPECT_GE(run.ticks, 2);
  if (rig.handler) {
    EXPECT_FALSE(run.freed) << "the row was freed under its handler";
    EXPECT_EQ(run.first.rfind("load 0 ", 0), 0u) << run.first;
    EXPECT_EQ(run.read, (std::vector<std::string>{run.first, run.first}));
  }
  if (rig.verdict) rig.verdict();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_EQ(rig.parked(), 0u);
}

TEST_P(RowRoadsOldFaultsTest, AQuestionAskedTwiceWhileTheRefreshChangesTheRowsReadsNoFreedRow) {
  RunCase(kCases[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(EachFault, RowRoadsOldFaultsTest, ::testing::Range<size_t>(0, std::size(kCases)));

}  // namespace
}  // namespace quor::test::oldfaults
