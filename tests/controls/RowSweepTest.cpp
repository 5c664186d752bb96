// Random input to the tree, the tree list view and the list view, seeded and printed: every event
// each control fires has a handler that now and then asks a question (a modal message box) and
// sometimes reloads its own rows, while a 1-ms refresh adds, removes and moves rows. Keys, clicks,
// double and right clicks, header clicks, paste and drag and drop; ASan reports a row read after
// it was freed, a hang never ends the run. The distinct events and roads reached are printed.
// QUOR_SWEEP_SEED=n repeats one run; QUOR_FULL_SWEEPS=1 runs five times as many steps.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListView.h"
#include "controls/wincombo.h"
#include "forms/QuorForm.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorMessageDlg.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/StdCtrls.h"
#include "support/Sweep.h"
#include "support/UiTest.h"

namespace quor::test::rowsweep {

// What one run reached and did.
struct TSweepState {
  std::mt19937_64 rng;
  std::set<std::string> events;           // events fired
  std::set<std::string> roads;            // event, by the input that reached it and the depth
  std::string input = "start";            // the input of the running step
  int depth = 0;                          // questions open
  int questions = 0, reloads = 0, ticks = 0;
  bool askedThisStep = false, reloadedThisStep = false;
  std::function<void()> reload;           // the control's own list, read again
  std::function<void(int)> change;        // what the refresh does: add, remove or move rows
  bool Chance(int OneIn) { return std::uniform_int_distribution<int>(0, OneIn - 1)(rng) == 0; }
  int Pick(int N) { return N <= 0 ? 0 : std::uniform_int_distribution<int>(0, N - 1)(rng); }
};
TSweepState* gSweep = nullptr;

uint64_t SweepSeed() {
  if (const char* v = std::getenv("QUOR_SWEEP_SEED"); v && *v) return std::strtoull(v, nullptr, 10);
  return 138;
}

// Answers the open framework message box once the refresh has ticked since it opened.
// A question asked inside the refresh itself is answered after a few polls: it cannot tick.
void AnswerAfterTick(int Before, int Tries = 0) {
  QTimer::singleShot(1, [Before, Tries] {
    if (!gSweep) return;
    // A question asked inside a paint is not shown as visible: after a few polls the innermost
    // open question is answered whether it shows or not.
    if (gSweep->ticks > Before || Tries >= 10)
      for (int i = Screen->FormCount(); i-- > 0;)
        if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i));
            f && f->ModalResult() == mrNone && (f->Visible() || Tries >= 10)) {
          f->SetModalResult(mrOk);
          return;
        }
    AnswerAfterTick(Before, Tries + 1);
  });
}

// Every handler: notes the event and the road, then now and then asks or reloads.
void Reached(const char* Event, bool MayAsk = true) {
  TSweepState& s = *gSweep;
  s.events.insert(Event);
  s.roads.insert(std::string(Event) + " <- " + s.input + (s.depth ? " (in a question)" : ""));
  if (!MayAsk) return;
  // At most one question and one reload of a handler's own a step (a paint calls hundreds of
  // handlers): the nested loops stay real, the steps many.
  if (s.depth < 2 && !s.askedThisStep && s.Chance(40)) {
    s.askedThisStep = true;
    ++s.questions;
    ++s.depth;
    AnswerAfterTick(s.ticks);
    QuorShowMessage("Keine Antwort. Nochmals versuchen?");
    --s.depth;
  }
  if (!s.reloadedThisStep && s.Chance(60)) {
    s.reloadedThisStep = true;
    ++s.reloads;
    s.reload();
  }
}

// A handler for any event that answers nothing.
auto H(const char* Event, bool MayAsk = true) {
  return [Event, MayAsk](auto&&...) { Reached(Event, MayAsk); };
}

void SendKey(QWidget* W, int Key, Qt::KeyboardModifiers Mods = Qt::NoModifier, const QString& Text = {}) {
  QKeyEvent press(QEvent::KeyPress, Key, Mods, Text);
  QApplication::sendEvent(W, &press);
  QKeyEvent release(QEvent::KeyRelease, Key, Mods, Text);
  QApplication::sendEvent(W, &release);
}
void SendMouse(QWidget* W, QEvent::Type Type, QPoint At, Qt::MouseButton Button) {
  QMouseEvent e(Type, QPointF(At), W->mapToGlobal(QPointF(At)), Button,
                Type == QEvent::MouseMove ? (Button == Qt::NoButton ? Qt::NoButton : Qt::MouseButtons(Button)) : Qt::MouseButtons(Button),
                Qt::NoModifier);
  QApplication::sendEvent(W, &e);
}

// One control under the sweep: its widgets and where its rows and header are.
struct TTarget {
  QWidget* keys = nullptr;   // receives the keys
  QWidget* mouse = nullptr;  // receives the clicks
  std::function<QPoint(int Row)> rowPoint;
  QPoint header;
};

// One random input against Target.
void RunStep(TTarget& T) {
  TSweepState& s = *gSweep;
  static const char* kInputs[] = {"arrow",      "space",    "ctrl+a",      "del",   "typing",    "esc",
                                  "click",      "dblclick", "right click", "header", "paste",     "drag and drop",
                                  "ctrl+click", "enter",    "home/end",    "paint"};
  {
    const int kind = s.Pick(static_cast<int>(std::size(kInputs)));
    s.input = kInputs[kind];
    const QPoint row = T.rowPoint(s.Pick(12));
    switch (kind) {
      case 0: SendKey(T.keys, s.Chance(2) ? Qt::Key_Down : Qt::Key_Up); break;
      case 1: SendKey(T.keys, Qt::Key_Space, Qt::NoModifier, " "); break;
      case 2: SendKey(T.keys, Qt::Key_A, Qt::ControlModifier); break;
      case 3: SendKey(T.keys, Qt::Key_Delete); break;
      case 4: {
        const char c = static_cast<char>('a' + s.Pick(26));
        SendKey(T.keys, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
        break;
      }
      case 5: SendKey(T.keys, Qt::Key_Escape); break;
      case 6:
        SendMouse(T.mouse, QEvent::MouseMove, row, Qt::NoButton);
        SendMouse(T.mouse, QEvent::MouseButtonPress, row, Qt::LeftButton);
        SendMouse(T.mouse, QEvent::MouseButtonRelease, row, Qt::LeftButton);
        break;
      case 7:
        SendMouse(T.mouse, QEvent::MouseButtonPress, row, Qt::LeftButton);
        SendMouse(T.mouse, QEvent::MouseButtonRelease, row, Qt::LeftButton);
        SendMouse(T.mouse, QEvent::MouseButtonDblClick, row, Qt::LeftButton);
        SendMouse(T.mouse, QEvent::MouseButtonRelease, row, Qt::LeftButton);
        break;
      case 8:
        SendMouse(T.mouse, QEvent::MouseButtonPress, row, Qt::RightButton);
        SendMouse(T.mouse, QEvent::MouseButtonRelease, row, Qt::RightButton);
        break;
      case 9:
        SendMouse(T.mouse, QEvent::MouseButtonPress, T.header, Qt::LeftButton);
        SendMouse(T.mouse, QEvent::MouseButtonRelease, T.header, Qt::LeftButton);
        break;
      case 10:
        SendKey(T.keys, Qt::Key_C, Qt::ControlModifier);
        SendKey(T.keys, Qt::Key_V, Qt::ControlModifier);
        break;
      case 11: {
        const QPoint to = T.rowPoint(s.Pick(12));
        SendMouse(T.mouse, QEvent::MouseButtonPress, row, Qt::LeftButton);
        for (int k = 1; k <= 4; ++k)
          SendMouse(T.mouse, QEvent::MouseMove, row + (to - row) * k / 4 + QPoint(0, k * 3), Qt::LeftButton);
        SendMouse(T.mouse, QEvent::MouseButtonRelease, to, Qt::LeftButton);
        break;
      }
      case 12: {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(row), T.mouse->mapToGlobal(QPointF(row)), Qt::LeftButton,
                      Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(T.mouse, &e);
        SendMouse(T.mouse, QEvent::MouseButtonRelease, row, Qt::LeftButton);
        break;
      }
      case 13: SendKey(T.keys, Qt::Key_Return); break;
      case 14: SendKey(T.keys, s.Chance(2) ? Qt::Key_Home : Qt::Key_End); break;
      case 15: T.mouse->repaint(); break;
    }
  }
}

// Runs Steps random inputs against Target.
void RunSteps(TTarget& T, int Steps) {
  TSweepState& s = *gSweep;
  for (int step = 0; step < Steps; ++step) {
    s.askedThisStep = s.reloadedThisStep = false;
    RunStep(T);
    // The refresh and queued calls run between the steps too.
    QApplication::processEvents();
    if (std::getenv("QUOR_SWEEP_TRACE")) std::cerr << step << " " << s.input << std::endl;
  }
}

class RowSweepTest : public FormsTest {
 protected:
  // A form with the control Build makes, a 1-ms refresh changing its rows, and Steps steps.
  // The default run splits a control's 10,000 steps into Parts runs of their own (seeds apart).
  void Sweep(const char* Name, const std::function<TTarget(TForm*)>& Build, int Parts = 1, int Part = 0) {
    const uint64_t seed = SweepSeed() + static_cast<uint64_t>(Part);
    int steps = SweepCount(50000, 10000) / Parts;
    if (const char* v = std::getenv("QUOR_SWEEP_STEPS"); v && *v) steps = std::atoi(v);
    TSweepState state;
    state.rng.seed(seed);
    gSweep = &state;
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 460, 340);
    TTarget target = Build(form.get());
    auto* refresh = new TTimer(form.get());
    refresh->SetInterval(1);
    refresh->SetOnTimer([&](TObject*) {
      ++state.ticks;
      // A menu or a drop-down left open by a right click is closed as a user would.
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      state.change(state.Pick(3));
    });
    // Questions of the controls' own (delete, paste) answered Yes or No, some after a refresh.
    TListViewMessageFunc previous = SetListViewMessageFunc([&](const std::string&, int, bool YesNo) {
      Reached("a question of the control's own", false);
      if (state.depth < 2 && state.Chance(3)) {
        ++state.depth;
        const int before = state.ticks;
        for (int k = 0; k < 10 && state.ticks <= before; ++k) QApplication::processEvents(QEventLoop::AllEvents, 2);
        --state.depth;
      }
      if (!YesNo) return static_cast<int>(mrOk);
      return static_cast<int>(state.Chance(3) ? mrNo : mrYes);
    });
    form->Show();
    QApplication::processEvents();
    std::cout << "[ sweep    ] " << Name << " part " << Part + 1 << "/" << Parts << ": seed " << seed << ", " << steps
              << " steps" << std::endl;
    RunSteps(target, steps);
    refresh->SetEnabled(false);
    SetListViewMessageFunc(previous);
    std::cout << "[ sweep    ] " << Name << " part " << Part + 1 << "/" << Parts << ": " << state.events.size()
              << " events, " << state.roads.size()
              << " roads, " << state.questions << " questions, " << state.reloads << " reloads by handlers, "
              << state.ticks << " refreshes" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("events", static_cast<int>(state.events.size()));
    RecordProperty("roads", static_cast<int>(state.roads.size()));
    EXPECT_GE(state.questions, 10);
    EXPECT_GE(state.events.size(), 8u);
    form.reset();
    QApplication::processEvents();
    gSweep = nullptr;
  }
};

// ---- the rows and the changes of the refresh ------------------------------------------------

void FillTree(TTreeListviewBase* T, int Load) {
  T->BeginUpdate();
  T->Items()->Clear();
  for (int i = 0; i < 30; ++i) {
    TTreeListItemBase* r = T->Items()->Add("load " + std::to_string(Load) + " row " + std::to_string(i));
    r->SetTag(i + 1);
    if (i % 7 == 3)
      for (int c = 0; c < 3; ++c) T->Items()->AddChild(r, "child " + std::to_string(c));
  }
  T->EndUpdate();
}
void ChangeTree(TTreeListviewBase* T, int What) {
  TTreeListItemsRootBase* items = T->Items();
  const int n = items->Count();
  T->BeginUpdate();
  if (What == 0 || n < 5)
    items->Add("added")->SetTag(1000 + n);
  else if (What == 1)
    items->GetItem(gSweep->Pick(n))->Delete();
  else
    items->Move(gSweep->Pick(n), gSweep->Pick(n));
  T->EndUpdate();
}

// Every event of the tree list a user's input reaches, each with the asking handler.
void HandleTreeEvents(TTreeListviewBase* T) {
  T->OnItemClick = H("OnItemClick");
  T->OnItemDblClick = H("OnItemDblClick");
  T->OnItemRightClick = H("OnItemRightClick");
  T->OnCheckboxClick = H("OnCheckboxClick");
  T->OnImageClick = H("OnImageClick");
  T->OnSetSelected = H("OnSetSelected");
  T->OnIsDragAllowed = H("OnIsDragAllowed");
  T->OnGetDropPosition = H("OnGetDropPosition");
  T->OnData = H("OnData");
  T->OnCustomDrawItem = H("OnCustomDrawItem");
  T->OnMeasureItem = H("OnMeasureItem");
  T->OnGetCellBGColor = H("OnGetCellBGColor");
  T->OnGetItemHint = H("OnGetItemHint");
  T->OnIsFocusAllowed = H("OnIsFocusAllowed");
  T->OnIsSelectAllowed = H("OnIsSelectAllowed");
  T->OnIsCheckboxAllowed = H("OnIsCheckboxAllowed");
  T->OnIsCheckboxEnabled = H("OnIsCheckboxEnabled");
  T->OnItemDrawExtraContent = H("OnItemDrawExtraContent");
  T->OnColumnSortCompare = H("OnColumnSortCompare");
  T->OnColumnClick = H("OnColumnClick");
  T->OnChangeSelection = H("OnChangeSelection");
  T->OnAutoPopupItems = H("OnAutoPopupItems");
  T->OnDeletion = H("OnDeletion", false);
}

TTarget TreeTarget(TTreeListviewBase* T, TForm* F) {
  T->SetParent(F);
  T->SetBounds(10, 10, 420, 300);
  T->AddColumn("Name", 200);
  T->AddColumn("Value", 120);
  T->SetMultiSelect(true);
  FillTree(T, 0);
  gSweep->reload = [T] { FillTree(T, ++gSweep->reloads); };
  gSweep->change = [T](int What) { ChangeTree(T, What); };
  HandleTreeEvents(T);
  TTarget target;
  target.keys = T->Handle();
  target.mouse = T->Handle();
  target.rowPoint = [T](int Row) {
    const int h = std::max(T->Items()->Count() > 0 ? T->ItemDisplayRect(T->Items()->GetItem(0), drBounds).Height() : 18, 10);
    return QPoint(60, 24 + Row * h + h / 2);
  };
  target.header = {60, 8};
  return target;
}

// Each control's steps in parts of 1,250 (trees) and 5,000 (list view) steps: each part a
// case of its own within the suite's bound under ASan.
constexpr int kTreeParts = 8, kListParts = 2;
class RowSweepPartTest : public RowSweepTest, public ::testing::WithParamInterface<int> {};
class RowSweepTreeTest : public RowSweepPartTest {};
class RowSweepTreeListViewTest : public RowSweepPartTest {};
class RowSweepListViewTest : public RowSweepPartTest {};

TEST_P(RowSweepTreeTest, TreeTakesRandomInputWhileHandlersAskAndReload) {
  Sweep("tree", [](TForm* F) {
    auto* t = new TTreeListviewBase(F);
    return TreeTarget(t, F);
  }, kTreeParts, GetParam());
}
INSTANTIATE_TEST_SUITE_P(EachPart, RowSweepTreeTest, ::testing::Range(0, kTreeParts));

TEST_P(RowSweepTreeListViewTest, TreeListViewTakesRandomInputWhileHandlersAskAndReload) {
  Sweep("tree list view", [](TForm* F) {
    auto* t = new TQuorTreeListviewBase(F);
    t->SetAutoSave(false);
    TTarget target = TreeTarget(t, F);
    t->OnActionEdit = H("OnActionEdit");
    t->OnActionDelete = [](TObject*, TTreeListItemBase* Row) {
      Reached("OnActionDelete");
      if (!Row->Deleted()) Row->Delete();
    };
    t->OnActionCopy = H("OnActionCopy");
    t->OnActionValid = H("OnActionValid");
    t->Items()->OnFilterItemVisible = H("OnFilterItemVisible");
    t->OnNeedPreview = H("OnNeedPreview");
    return target;
  }, kTreeParts, GetParam());
}
INSTANTIATE_TEST_SUITE_P(EachPart, RowSweepTreeListViewTest, ::testing::Range(0, kTreeParts));

// ---- the list view ---------------------------------------------------------------------------

void FillList(TQUORBaseListItems* Items, int Load) {
  Items->BeginUpdate();
  Items->Clear();
  for (int i = 0; i < 30; ++i) {
    auto* r = static_cast<TQUORListItems*>(Items)->Add("load " + std::to_string(Load) + " row " + std::to_string(i));
    r->Tag = i + 1;
    const int32_t key = i + 1;
    r->SetkeyInfo(&key);
    r->AddSubItem(std::to_string(i));
  }
  Items->EndUpdate();
}
void ChangeList(TQUORBaseListItems* Items, int What) {
  const int n = Items->count();
  if (What == 0 || n < 5) {
    auto* r = static_cast<TQUORListItems*>(Items)->Add("added");
    const int32_t key = 1000 + n;
    r->SetkeyInfo(&key);
  } else if (What == 1) {
    Items->Delete(Items->GetItem(gSweep->Pick(n)));
  } else {
    Items->Swap(Items->GetItem(gSweep->Pick(n)), Items->GetItem(gSweep->Pick(n)));
  }
}

TEST_P(RowSweepListViewTest, ListViewTakesRandomInputWhileHandlersAskAndReload) {
  Sweep("list view", [](TForm* F) {
    auto* lv = new TQUORListView(F);
    lv->SetAutoSave(false);
    lv->SetParent(F);
    lv->SetBounds(10, 10, 420, 300);
    lv->AddColumn("Name", 200);
    lv->AddColumn("More", 120);
    lv->Items()->SetKeyInfoSize(4);
    lv->SetActions(std::make_unique<TQuorListViewActions>(lv));
    lv->SetMultiSelect(true);
    lv->SetCheckboxes(true);
    lv->AutoItemClipboard = true;
    lv->AutoSelectPastedItems = true;
    lv->MaxItems = 40;
    FillList(lv->Items(), 0);
    gSweep->reload = [lv] { FillList(lv->Items(), ++gSweep->reloads); };
    gSweep->change = [lv](int What) { ChangeList(lv->Items(), What); };
    lv->OnChangeSelected = H("OnChangeSelected");
    lv->OnChangeChecked = H("OnChangeChecked");
    lv->OnClickItemColumn = H("OnClickItemColumn");
    lv->OnDblClickItemColumn = H("OnDblClickItemColumn");
    lv->OnEditAction = H("OnEditAction");
    lv->OnDeleteAction = [lv](TObject*, TQUORBaseListItem* Row) {
      Reached("OnDeleteAction");
      if (Row && !Row->Removed()) lv->Items()->Delete(Row);
    };
    lv->OnCopyAction = H("OnCopyAction");
    lv->OnActionValid = H("OnActionValid");
    lv->OnAutoPopup = H("OnAutoPopup");
    lv->OnItemNeedData = H("OnItemNeedData");
    lv->OnNeedItemImage = H("OnNeedItemImage");
    lv->OnShowHint = H("OnShowHint");
    lv->OnCheckboxAllowedForItem = H("OnCheckboxAllowedForItem");
    lv->OnItemDeletion = H("OnItemDeletion", false);
    lv->OnChangeItems = H("OnChangeItems");
    lv->Items()->OnFilterItemVisible = H("OnFilterItemVisible");
    TTarget target;
    target.keys = lv->Handle();
    target.mouse = static_cast<QAbstractScrollArea*>(lv->Handle())->viewport();
    target.rowPoint = [lv](int Row) { return QPoint(40, lv->HeaderHeight() + Row * lv->RowHeight() + lv->RowHeight() / 2); };
    target.header = {40, std::max(lv->HeaderHeight() / 2, 2)};
    return target;
  }, kListParts, GetParam());
}
INSTANTIATE_TEST_SUITE_P(EachPart, RowSweepListViewTest, ::testing::Range(0, kListParts));

// ---- several forms, in-place edits and drop-downs -------------------------------------------

class TSweepCombo : public TQuorCombo {
 public:
  using TQuorCombo::TQuorCombo;

 protected:
  void CreateDropDownWnd() override {
    FDropDownWnd = std::make_unique<TQuorComboDropdownWnd>(this);
    FDropDownWnd->SetWidth(100);
  }
};

// Rows renamed in place: each edit's handlers ask and reload as every other handler does, and
// the end of an edit sometimes deletes its row.
void FillEditableList(TQUORBaseListItems* Items, int Load) {
  FillList(Items, Load);
  for (int i = 0; i < Items->count(); ++i) {
    TQUORBaseListItem* r = Items->GetItem(i);
    r->OnEditBegin = [](TObject*, TWinControl*& Editor, TRect, TQUORBaseListItem* R, int) {
      Reached("OnEditBegin");
      auto* e = new TEdit(nullptr);
      e->SetText(R->Text() + " neu");
      Editor = e;
    };
    r->OnEditEnd = [](TObject*, TWinControl* Editor, TQUORBaseListItem* R, bool Abort, int, bool& Delete) {
      Reached("OnEditEnd");
      if (!Abort && !R->Removed() && Editor) R->SetText(Editor->Text());
      Delete = gSweep->Chance(10);
    };
  }
}

// A form of the sweep: a list view whose rows are renamed in place, a combo, its own OnClose.
struct TSweepForm {
  TQuorForm* form = nullptr;
  TQUORListView* lv = nullptr;
  TSweepCombo* combo = nullptr;
  TTarget target;
  std::weak_ptr<void> alive;
  std::shared_ptr<int> ownCloses = std::make_shared<int>(0);
};

TSweepForm NewSweepForm(int Index) {
  TSweepForm f;
  f.form = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
  f.form->SetBounds(60 + 30 * Index, 60 + 30 * Index, 460, 380);
  f.form->OnClose = [n = f.ownCloses](TObject*, TCloseAction& A) {
    ++*n;
    A = caFree;
  };
  f.alive = f.form->AliveToken();
  auto* lv = new TQUORListView(f.form);
  f.lv = lv;
  lv->SetAutoSave(false);
  lv->SetParent(f.form);
  lv->SetBounds(10, 10, 300, 300);
  lv->AddColumn("Name", 200);
  lv->AddColumn("More", 80);
  lv->Items()->SetKeyInfoSize(4);
  lv->SetActions(std::make_unique<TQuorListViewActions>(lv));
  lv->SetMultiSelect(true);
  lv->AutoItemClipboard = true;
  FillEditableList(lv->Items(), 0);
  lv->OnChangeSelected = H("OnChangeSelected");
  lv->OnDeleteAction = [lv](TObject*, TQUORBaseListItem* Row) {
    Reached("OnDeleteAction");
    if (Row && !Row->Removed()) lv->Items()->Delete(Row);
  };
  lv->OnItemDeletion = H("OnItemDeletion", false);
  f.combo = new TSweepCombo(f.form);
  f.combo->SetParent(f.form);
  f.combo->SetBounds(320, 10, 120, 21);
  f.combo->OnDropUpEx = [](TObject*, bool) { Reached("OnDropUp"); };
  f.target.keys = lv->Handle();
  f.target.mouse = static_cast<QAbstractScrollArea*>(lv->Handle())->viewport();
  f.target.rowPoint = [lv](int Row) { return QPoint(40, lv->HeaderHeight() + Row * lv->RowHeight() + lv->RowHeight() / 2); };
  f.target.header = {40, std::max(lv->HeaderHeight() / 2, 2)};
  f.form->Show();
  return f;
}

// Three forms at once; besides the inputs of a list view, a row renamed in place (a second
// meanwhile), a drop-down opened or closed, a refresh of the edited list, and a form closed by
// the user, by Esc or by the program, a new one taking its place. Each form's own OnClose runs
// once per close; nothing freed is reached.
class RowSweepFormsTest : public RowSweepPartTest {};
constexpr int kFormsParts = 2;

TEST_P(RowSweepFormsTest, SeveralFormsWithInPlaceEditsAndDropDowns) {
  const uint64_t seed = SweepSeed() + 1000 + static_cast<uint64_t>(GetParam());
  int steps = SweepCount(20000, 4000) / kFormsParts;
  if (const char* v = std::getenv("QUOR_SWEEP_STEPS"); v && *v) steps = std::atoi(v);
  TSweepState state;
  state.rng.seed(seed);
  gSweep = &state;
  std::vector<TSweepForm> forms;
  for (int i = 0; i < 3; ++i) forms.push_back(NewSweepForm(i));
  int current = 0, closed = 0, edits = 0, dropDowns = 0;
  std::vector<std::pair<std::weak_ptr<void>, std::shared_ptr<int>>> gone;
  state.reload = [&] { FillEditableList(forms[static_cast<size_t>(current)].lv->Items(), ++state.reloads); };
  state.change = [&](int What) {
    for (TSweepForm& f : forms)
      if (!f.alive.expired()) ChangeList(f.lv->Items(), What);
  };
  QTimer refresh;
  refresh.setInterval(1);
  QObject::connect(&refresh, &QTimer::timeout, [&] {
    ++state.ticks;
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    state.change(state.Pick(3));
  });
  refresh.start();
  TListViewMessageFunc previous = SetListViewMessageFunc([&](const std::string&, int, bool YesNo) {
    Reached("a question of the control's own", false);
    if (!YesNo) return static_cast<int>(mrOk);
    return static_cast<int>(state.Chance(3) ? mrNo : mrYes);
  });
  QApplication::processEvents();
  std::cout << "[ sweep    ] several forms part " << GetParam() + 1 << "/" << kFormsParts << ": seed " << seed << ", "
            << steps << " steps" << std::endl;
  for (int step = 0; step < steps; ++step) {
    state.askedThisStep = state.reloadedThisStep = false;
    current = state.Pick(static_cast<int>(forms.size()));
    TSweepForm& f = forms[static_cast<size_t>(current)];
    if (f.alive.expired()) {
      // Closed and freed: a new form takes its place.
      f = NewSweepForm(current);
      continue;
    }
    const int n = f.lv->Items()->count();
    switch (state.Pick(12)) {
      case 0:
      case 1:
        if (n > 0) {
          state.input = "in-place edit";
          ++edits;
          f.lv->Items()->GetItem(state.Pick(n))->BeginEdit();
        }
        break;
      case 2:
        state.input = "drop-down";
        ++dropDowns;
        if (f.combo->DroppedDown())
          f.combo->DropUp(state.Chance(2));
        else
          f.combo->DropDown();
        break;
      case 3:
        if (state.Chance(4)) {
          state.input = "close";
          ++closed;
          gone.emplace_back(f.alive, f.ownCloses);
          switch (state.Pick(3)) {
            case 0: f.form->Handle()->close(); break;
            case 1: {
              QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
              QApplication::sendEvent(f.combo->Handle(), &e);
              if (!f.alive.expired() && f.form->Visible()) QApplication::sendEvent(f.form->Handle(), &e);
              break;
            }
            default: f.form->Close(); break;
          }
        }
        break;
      default: RunStep(f.target); break;
    }
    QApplication::processEvents();
    if (std::getenv("QUOR_SWEEP_TRACE")) std::cerr << step << " " << current << " " << state.input << std::endl;
  }
  refresh.stop();
  SetListViewMessageFunc(previous);
  for (TSweepForm& f : forms)
    if (!f.alive.expired()) {
      gone.emplace_back(f.alive, f.ownCloses);
      f.form->Close();
    }
  WaitFor([&] {
    return std::all_of(gone.begin(), gone.end(), [](const auto& G) { return G.first.expired(); });
  });
  for (const auto& [alive, own] : gone)
    if (alive.expired()) {
      EXPECT_EQ(*own, 1) << "a form's own OnClose, once per close";
    }
  for (TSweepForm& f : forms)
    if (!f.alive.expired()) delete f.form;
  std::cout << "[ sweep    ] several forms part " << GetParam() + 1 << "/" << kFormsParts << ": " << state.events.size()
            << " events, " << state.roads.size() << " roads, " << edits << " in-place edits, " << dropDowns
            << " drop-downs, " << closed << " forms closed, " << state.questions << " questions, " << state.reloads
            << " reloads by handlers, " << state.ticks << " refreshes" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  EXPECT_GE(edits, 10);
  EXPECT_GE(closed, 1);
  QApplication::processEvents();
  gSweep = nullptr;
}
INSTANTIATE_TEST_SUITE_P(EachPart, RowSweepFormsTest, ::testing::Range(0, kFormsParts));

}  // namespace quor::test::rowsweep
