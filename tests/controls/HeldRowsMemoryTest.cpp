// The heap a tree list or list view leaves behind over 300 reloads of a 1-ms refresh timer, each
// followed by the application putting its selection back (the chosen record, found by its data):
// with no handler waiting, and with a per-row handler of the control's own walk (a select,
// focus or expand check, data on demand) asking a question per reload. What stays is at most
// what the waiting code holds plus one reload, and the chosen record stays selected.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#if defined(__SANITIZE_ADDRESS__)
#define QUOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOR_TEST_ASAN 1
#endif
#endif
#ifdef QUOR_TEST_ASAN
// The sanitizer runtime's count (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListView.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorMessageDlg.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NestedLoop.h"
#include "support/UiTest.h"

namespace quor::test::heldrows {
namespace {

constexpr int kRows = 1000;
constexpr int kReloads = 300;
constexpr int kChosen = 1;  // the record the application puts back
constexpr int kReloadsPerQuestion = 150;  // two questions, each open over many reloads

// Heap bytes in use by the whole process.
int64_t HeapInUse() {
#ifdef QUOR_TEST_ASAN
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<int64_t>(mallinfo2().uordblks);
#endif
}

// The data pointer of the record at position i of every load.
void* DataOf(int i) {
  static char keys[kRows];
  return &keys[i];
}

void SendMouse(QWidget* W, QEvent::Type Type, QPoint At) {
  QMouseEvent e(Type, QPointF(At), W->mapToGlobal(QPointF(At)), Qt::LeftButton,
                Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W, &e);
}
void SendClick(QWidget* W, QPoint At) {
  SendMouse(W, QEvent::MouseMove, At);
  SendMouse(W, QEvent::MouseButtonPress, At);
  SendMouse(W, QEvent::MouseButtonRelease, At);
}
void SendDoubleClick(QWidget* W, QPoint At) {
  SendClick(W, At);
  SendMouse(W, QEvent::MouseButtonDblClick, At);
  SendMouse(W, QEvent::MouseButtonRelease, At);
}
QWidget* Viewport(TWinControl* C) { return static_cast<QAbstractScrollArea*>(C->Handle())->viewport(); }

// Answers the next framework message box once Ready() holds.
void AnswerWhen(std::function<bool()> Ready) {
  QTimer::singleShot(1, [Ready] {
    if (Ready())
      for (int i = 0; i < Screen->FormCount(); ++i)
        if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
          f->SetModalResult(mrOk);
          return;
        }
    AnswerWhen(Ready);
  });
}

// A control on its form as the refresh sees it.
struct TRig {
  std::function<void(int Load)> reload;
  std::function<void()> clear;
  std::function<void()> putBack;        // selects the chosen record again, by its data
  std::function<bool()> chosenSelected;  // the selection is the chosen record
  std::function<size_t()> parked;
  std::function<void()> fire;  // takes the walk (returns once it has ended)
};

// ---- tree list ----

void FillTree(TTreeListItemsBase* Items, int Load) {
  Items->Clear();
  for (int i = 0; i < kRows; ++i) {
    TTreeListItemBase* r = Items->Add();
    r->SetCaption("load " + std::to_string(Load) + " row " + std::to_string(i));
    r->SetData(DataOf(i));
    r->SetTag(i);
    // A few rows with children, so that the expand check has rows to ask about.
    if (i % 100 == 0) r->Children()->Add()->SetCaption("child of " + std::to_string(i));
  }
}


QPoint TreeRowPoint(TTreeListviewBase* T, int Row) {
  TRect r = T->ItemDisplayRect(T->Items()->GetItem(Row), drBounds);
  return {60, (r.Top + r.Bottom) / 2};
}

enum class TTreeWait { None, SelectCheck, FocusCheck, ExpandCheck, SelectionHandler };

TRig TreeRig(TForm* F, TTreeWait Wait, const std::function<void()>& Handler) {
  auto* t = new TQuorTreeListviewBase(F);
  t->SetAutoSave(false);
  t->SetParent(F);
  t->SetBounds(10, 10, 300, 200);
  t->AddColumn("Name", 200);
  FillTree(t->Items(), 0);
  TRig rig;
  rig.reload = [t](int Load) {
    t->BeginUpdate();
    FillTree(t->Items(), Load);
    t->EndUpdate();
  };
  rig.clear = [t] { t->Items()->Clear(); };
  // The record's key is its tag here (a find hands its row out, as the list view's FindData).
  rig.putBack = [t] { t->SetSelected(t->Items()->FindTag(kChosen)); };
  rig.chosenSelected = [t] {
    TTreeListItemBase* s = t->Selected();
    return s && s->Data() == DataOf(kChosen);
  };
  rig.parked = [t] { return t->Items()->ParkedCount(); };
  auto check = [Handler](TObject*, TTreeListItemBase*, bool&) { Handler(); };
  switch (Wait) {
    case TTreeWait::None: break;
    case TTreeWait::SelectCheck: t->OnIsSelectAllowed = check; break;
    case TTreeWait::FocusCheck: t->OnIsFocusAllowed = check; break;
    case TTreeWait::ExpandCheck: t->Items()->OnSetExpanded = check; break;
    case TTreeWait::SelectionHandler: t->OnSetSelected = [Handler](TObject*, TTreeListItemBase*) { Handler(); }; break;
  }
  // A click (select), the down key (focus) or a double click that expands the first row (it
  // has a child).
  if (Wait == TTreeWait::ExpandCheck)
    rig.fire = [t] { SendDoubleClick(t->Handle(), TreeRowPoint(t, 0)); };
  else if (Wait == TTreeWait::FocusCheck)
    rig.fire = [t] {
      t->SetFocus();
      QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
      QApplication::sendEvent(t->Handle(), &down);
    };
  else
    rig.fire = [t] { SendClick(t->Handle(), TreeRowPoint(t, 3)); };
  return rig;
}

// ---- list view ----

void FillList(TQUORBaseListItems* Items, int Load) {
  Items->BeginUpdate();
  Items->Clear();
  for (int i = 0; i < kRows; ++i) {
    auto* r = static_cast<TQUORListItems*>(Items)->Add("load " + std::to_string(Load) + " row " + std::to_string(i));
    r->Tag = i;
    r->Data = DataOf(i);
    r->AddSubItem("x");
  }
  Items->EndUpdate();
}

enum class TListWait { None, PaintData, LookUpData, SelectionHandler };

TRig ListRig(TForm* F, TListWait Wait, const std::function<void()>& Handler) {
  auto* lv = new TQUORListView(F);
  lv->SetAutoSave(false);
  lv->SetParent(F);
  lv->SetBounds(10, 10, 300, 200);
  lv->AddColumn("Name", 120);
  lv->AddColumn("More", 80);
  lv->SetActions(std::make_unique<TQuorListViewActions>(lv));
  FillList(lv->Items(), 0);
  TRig rig;
  rig.reload = [lv](int Load) { FillList(lv->Items(), Load); };
  rig.clear = [lv] { lv->Items()->Clear(); };
  rig.putBack = [lv] { lv->SetSelected(lv->Items()->FindData(DataOf(kChosen))); };
  rig.chosenSelected = [lv] {
    TQUORBaseListItem* s = lv->Selected();
    return s && s->Data == DataOf(kChosen);
  };
  rig.parked = [lv] { return lv->Items()->ParkedCount(); };
  if (Wait == TListWait::PaintData || Wait == TListWait::LookUpData)
    lv->OnItemNeedData = [Handler](TObject*, TQUORBaseListItem*) { Handler(); };
  if (Wait == TListWait::SelectionHandler) {
    lv->OnChangeSelected = [Handler](TObject*, TQUORBaseListItem*) { Handler(); };
    rig.fire = [lv] { SendClick(Viewport(lv), {40, lv->HeaderHeight() + (3 - lv->TopIndex()) * lv->RowHeight() + lv->RowHeight() / 2}); };
  } else if (Wait == TListWait::LookUpData)
    rig.fire = [lv] {
      THold hold(lv, TRoad::WindowEvent);
      lv->LookUp("row 7");
    };
  else
    rig.fire = [lv] { Viewport(lv)->repaint(); };
  return rig;
}

// ---- the run ----

struct TCase {
  const char* name;
  std::function<TRig(TForm*, const std::function<void()>&)> build;
  enum TWaits { None, Walk, Road } waits;  // what asks the questions: a per-row check of the
                                          // control's own walk, or a handler given its row
  bool selects;  // the action taken selects a row of its own once the handler returned
};

struct TRun {
  int reloads = 0, questions = 0;
  int64_t oneReload = 0;  // heap of one loaded generation
  int64_t most = 0;       // most heap left behind, over the heap with one generation loaded
  size_t mostParked = 0;
  size_t parkedAfter = 0;
  bool chosenSelected = false;
};

// The refresh: the form's own timer (a hold on the form while it runs) or a bare Qt timer.
enum class TRefresh { FormTimer, QtTimer };

TRun RunReloads(const TCase& Case, TRefresh Refresh) {
  TRun run;
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(100, 100, 420, 300);
  bool armed = false;
  TRig rig;
  int64_t base = 0;
  auto tick = [&] {
    if (run.reloads >= kReloads) return;
    rig.reload(++run.reloads);
    rig.putBack();
    run.most = std::max(run.most, HeapInUse() - base);
    run.mostParked = std::max(run.mostParked, rig.parked());
  };
  auto* formTimer = new TTimer(form.get());
  formTimer->SetEnabled(false);
  formTimer->SetInterval(1);
  formTimer->SetOnTimer([&](TObject*) { tick(); });
  QTimer qtTimer;
  qtTimer.setInterval(1);
  QObject::connect(&qtTimer, &QTimer::timeout, tick);
  auto enable = [&](bool On) {
    if (Refresh == TRefresh::FormTimer)
      formTimer->SetEnabled(On);
    else if (On)
      qtTimer.start();
    else
      qtTimer.stop();
  };
  // The first call of the per-row handler asks a question per reload until the reloads are done.
  auto handler = [&] {
    if (!armed) return;
    armed = false;
    enable(true);
    while (run.reloads < kReloads) {
      const int before = run.reloads;
      AnswerWhen([&run, before] { return run.reloads >= std::min(before + kReloadsPerQuestion, kReloads); });
      ++run.questions;
      QuorShowMessage("Der Datensatz ist gesperrt. Schreibgeschützt öffnen?");
    }
    enable(false);
  };
  rig = Case.build(form.get(), handler);
  form->Show();
  QApplication::processEvents();
  // One generation's heap: loaded against cleared, each settled.
  auto settled = [] {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    return HeapInUse();
  };
  rig.clear();
  const int64_t cleared = settled();
  rig.reload(0);
  rig.putBack();
  base = settled();
  run.oneReload = base - cleared;
  if (Case.waits != TCase::None) {
    armed = true;
    rig.fire();
    armed = false;
  } else {
    enable(true);
    EXPECT_TRUE(WaitFor([&] { return run.reloads >= kReloads; }));
    enable(false);
  }
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  run.parkedAfter = rig.parked();
  run.chosenSelected = rig.chosenSelected();
  return run;
}

const TCase kCases[] = {
    {"tree list, no handler waits",
     [](TForm* F, const std::function<void()>& H) { return TreeRig(F, TTreeWait::None, H); }, TCase::None, false},
    {"tree list, a click's select check waits (OnIsSelectAllowed)",
     [](TForm* F, const std::function<void()>& H) { return TreeRig(F, TTreeWait::SelectCheck, H); }, TCase::Walk, true},
    {"tree list, a click's focus check waits (OnIsFocusAllowed)",
     [](TForm* F, const std::function<void()>& H) { return TreeRig(F, TTreeWait::FocusCheck, H); }, TCase::Walk, true},
    {"tree list, a double click's expand check waits (OnSetExpanded)",
     [](TForm* F, const std::function<void()>& H) { return TreeRig(F, TTreeWait::ExpandCheck, H); }, TCase::Walk, false},
    {"tree list, a click's selection handler waits (OnSetSelected, a road)",
     [](TForm* F, const std::function<void()>& H) { return TreeRig(F, TTreeWait::SelectionHandler, H); }, TCase::Road, true},
    {"list view, no handler waits",
     [](TForm* F, const std::function<void()>& H) { return ListRig(F, TListWait::None, H); }, TCase::None, false},
    {"list view, the paint's data on demand waits (OnItemNeedData)",
     [](TForm* F, const std::function<void()>& H) { return ListRig(F, TListWait::PaintData, H); }, TCase::Walk, false},
    {"list view, a lookup's data on demand waits (OnItemNeedData)",
     [](TForm* F, const std::function<void()>& H) { return ListRig(F, TListWait::LookUpData, H); }, TCase::Walk, true},
    {"list view, a click's selection handler waits (OnChangeSelected, a road)",
     [](TForm* F, const std::function<void()>& H) { return ListRig(F, TListWait::SelectionHandler, H); }, TCase::Road, true},
};

// 300 reloads, the selection put back after each: the rows out of the list but still held are
// what the waiting code holds (the row it was asked about, the rows its call handed out) plus at
// most one reload (the reload under way), whatever the number of reloads; the heap left behind
// follows; nothing stays held once the walk returned, and the chosen record is selected unless
// the action selects a row of its own.
class HeldRowsMemoryTest : public FormsTest, public ::testing::WithParamInterface<std::tuple<size_t, TRefresh>> {
 protected:
  void TearDown() override {
    QApplication::processEvents();
    FormsTest::TearDown();
  }
};

TEST_P(HeldRowsMemoryTest, ManyReloadsWithTheSelectionPutBackStayFlatAndKeepTheChosenRow) {
  const TCase& k = kCases[std::get<0>(GetParam())];
  const TRefresh refresh = std::get<1>(GetParam());
  const std::string name = std::string(k.name) + (refresh == TRefresh::FormTimer ? ", form timer" : ", Qt timer");
  SCOPED_TRACE(name);
  const TRun run = RunReloads(k, refresh);
  std::printf("%s: one reload %lld KiB, most left behind over %d reloads %lld KiB, parked rows at most %zu, "
              "questions %d\n",
              name.c_str(), static_cast<long long>(run.oneReload / 1024), run.reloads,
              static_cast<long long>(run.most / 1024), run.mostParked, run.questions);
  RecordProperty("most_left_behind_kib", static_cast<int>(run.most / 1024));
  RecordProperty("most_parked", static_cast<int>(run.mostParked));
  EXPECT_GE(run.reloads, kReloads);
  if (k.waits != TCase::None) {
    EXPECT_GE(run.questions, kReloads / kReloadsPerQuestion) << "the handler did not wait through the reloads";
  }
  EXPECT_GT(run.oneReload, 0);
  // What the waiting code holds: the row it was asked about and the few its call handed out.
  constexpr size_t kHeldByWait = 20;
  const size_t rowsPerLoad = kRows + kRows / 100;  // the rows and their few children
  EXPECT_LE(run.mostParked, kHeldByWait + rowsPerLoad) << "held rows grow with the reloads";
  // One reload's worth for the reload under way, and the open question box (its window, fonts
  // and loop: some hundred KiB, more than a light tree's reload).
  constexpr int64_t kQuestionBox = 512 * 1024;
  EXPECT_LE(run.most, run.oneReload + kQuestionBox) << "the heap grows with the reloads";
  EXPECT_EQ(run.parkedAfter, 0u);
  if (!k.selects) {
    EXPECT_TRUE(run.chosenSelected);
  }
}

INSTANTIATE_TEST_SUITE_P(EachWaitAndRefresh, HeldRowsMemoryTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kCases)),
                                            ::testing::Values(TRefresh::FormTimer, TRefresh::QtTimer)));

}  // namespace
}  // namespace quor::test::heldrows
