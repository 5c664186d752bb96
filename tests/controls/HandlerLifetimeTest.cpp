// Handlers that free what the running event code still uses: a form closed with caFree by a
// handler that then processes messages or shows a notice, rows freed by a refresh timer while
// a handler waits (in-place edit, record dialog, progress window, modal child, non-modal show).
#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListReport.h"
#include "controls/TreeListView.h"
#include "controls/wingroupcombo.h"
#include "controls/winlistcombo.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/WinEdits.h"
#include "forms/WinStatus.h"
#include "platform/ui/DragDrop.h"
#include "platform/ui/Environment.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/TaskDialog.h"
#include "support/Sweep.h"
#include "support/UiTest.h"

namespace quor::test {
namespace {

// Delivers the event synchronously: when this returns, the handlers it set off have returned too,
// nested loops included. A move reports no held button, so a control takes it for hovering.
void SendMouse(QWidget* W, QEvent::Type Type, QPoint At) {
  QMouseEvent e(Type, QPointF(At), W->mapToGlobal(QPointF(At)), Qt::LeftButton,
                Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W, &e);
}

// Press, release and double click, as the platform delivers a double click.
void SendDoubleClick(QWidget* W, QPoint At) {
  // The closing release goes to the same widget after the double-click handler has returned. A
  // handler that closed its form must therefore leave the widget alive until control is back in
  // the event loop, or this last call would use a freed widget.
  SendMouse(W, QEvent::MouseMove, At);
  SendMouse(W, QEvent::MouseButtonPress, At);
  SendMouse(W, QEvent::MouseButtonRelease, At);
  SendMouse(W, QEvent::MouseButtonDblClick, At);
  SendMouse(W, QEvent::MouseButtonRelease, At);
}

// Sends a press without a release. Text matters for typing, where an edit inserts the event's text
// and not its key code; Down, Return or F5 do without it.
void SendKey(QWidget* W, int Key, const QString& Text = {}) {
  QKeyEvent e(QEvent::KeyPress, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(W, &e);
}

// A scroll area receives its mouse events on the viewport, not on the outer widget. The cast is
// unchecked, so pass only controls whose handle is a scroll area, such as the list view; the tree
// list takes its events on the handle itself.
QWidget* Viewport(TWinControl* C) { return static_cast<QAbstractScrollArea*>(C->Handle())->viewport(); }

// Answers the next framework message box.
void AnswerMessageBox() {
  // Has to be called before the box is opened, because opening it blocks the caller. The zero
  // timer then fires inside the box's own nested loop, and while no visible box is found it arms
  // itself again. One call answers one box and then stops polling.
  QTimer::singleShot(0, [] {
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
        f->SetModalResult(mrOk);
        return;
      }
    AnswerMessageBox();
  });
}

// Answers the next framework message box once Ready() holds.
void AnswerMessageBoxWhen(std::function<bool()> Ready) {
  // Ready is copied into each new round, but what it captures by reference is not, so those
  // variables must outlive the polling. While Ready is false the box stays open even though it is
  // visible, which lets a test hold a handler in its wait until something else has happened.
  QTimer::singleShot(1, [Ready] {
    if (Ready())
      for (int i = 0; i < Screen->FormCount(); ++i)
        if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
          f->SetModalResult(mrOk);
          return;
        }
    AnswerMessageBoxWhen(Ready);
  });
}

// A list combo of three rows on Form, the first chosen; OnChange runs Handler.
TQuorWinListCombo* ListCombo(TForm* Form, std::function<void()> Handler) {
  // The first row is chosen before OnChange is set, so building the combo does not count as a call
  // of the handler. Each row's tag equals its index, which is what lets SetSelectedTag(0) find row
  // 0.
  auto* c = new TQuorWinListCombo(Form);
  c->SetParent(Form);
  c->SetBounds(10, 10, 150, 21);
  for (int i = 0; i < 3; ++i) static_cast<TQUORListItems*>(c->Items())->Add("row " + std::to_string(i))->Tag = i;
  c->SetSelectedTag(0);
  c->OnChange = [Handler](TObject*) { Handler(); };
  return c;
}

// Installs a hand-driven UI clock for each test. Nothing below advances it after SetUp, so code
// that asks this clock sees time stand still, while Qt timers and QElapsedTimer keep running on
// real time.
class HandlerLifetimeTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    clock = std::make_shared<TManualClock>();
    clock->Advance(100000);
    SetUiClock(clock);
  }
  void TearDown() override {
    // Work still queued runs while the manual clock is installed; after that the clock is taken
    // out and the base fixture torn down.
    QApplication::processEvents();
    SetUiClock(nullptr);
    FormsTest::TearDown();
  }
  std::shared_ptr<TManualClock> clock;
};

// ---- a form freed by its own control's handler ----

// The control under test on a form that its handler closes (caFree) and then waits in a nested
// loop; Fire delivers the real events that run the handler.
struct TOwnCloseCase {
  const char* name;
  // Builds the control on Form; Handler is what its event runs.
  std::function<std::function<void()>(TForm* Form, std::function<void()> Handler)> build;
};

// Runs seven controls with two kinds of wait, 14 combinations. In each the handler closes its own
// form and then enters a nested loop, where a free that is merely queued would be carried out
// under the running handler. The form's token must still be valid after that loop and expire once
// the event has returned to the outer loop.
TEST_F(HandlerLifetimeTest, FormClosedByItsControlsHandlerLivesUntilTheEventReturns) {
  const TOwnCloseCase controls[] = {
      {"list view double-click edit",
       [](TForm* F, std::function<void()> H) {
         auto* lv = new TQUORListView(F);
         lv->SetAutoSave(false);
         lv->SetParent(F);
         lv->SetBounds(10, 10, 300, 200);
         lv->AddColumn("Name", 120);
         for (const char* t : {"alpha", "beta", "gamma"}) lv->Items()->Add(t);
         lv->OnEditAction = [H](TObject*, TQUORBaseListItem*) { H(); };
         return std::function<void()>([lv] {
           lv->SetSelected(lv->Items()->GetItem(1));
           // One and a half row heights below the header is the middle of row 1. With a header of
           // 20 and rows of 18 pixels, y is 20 + 27 = 47, and row 1 spans 38 to 56.
           SendDoubleClick(Viewport(lv), {40, lv->HeaderHeight() + lv->RowHeight() * 3 / 2});
         });
       }},
      {"tree list double-click",
       [](TForm* F, std::function<void()> H) {
         auto* lv = new TTreeListviewBase(F);
         lv->SetParent(F);
         lv->SetBounds(10, 10, 300, 200);
         lv->AddColumn("Name", 200);
         for (int i = 0; i < 3; ++i) lv->Items()->Add("row " + std::to_string(i));
         lv->OnItemDblClick = [H](TObject*, TTreeListItemBase*) { H(); };
         return std::function<void()>([lv] {
           // The tree list is asked for the row's rectangle, so the click does not depend on
           // header height or scroll position.
           TRect r = lv->ItemDisplayRect(lv->Items()->GetItem(1), drBounds);
           SendDoubleClick(lv->Handle(), {60, (r.Top + r.Bottom) / 2});
         });
       }},
      {"tree list check-box click",
       [](TForm* F, std::function<void()> H) {
         auto* lv = new TTreeListviewBase(F);
         lv->SetParent(F);
         lv->SetBounds(10, 10, 300, 200);
         lv->AddColumn("Name", 200);
         lv->SetShowItemCheckbox(true);
         for (int i = 0; i < 3; ++i) lv->Items()->Add("row " + std::to_string(i));
         lv->OnCheckboxClick = [H](TObject*, TTreeListItemBase*, TTreeListColumn*) { H(); };
         return std::function<void()>([lv] {
           TTreeListItemBase* row = lv->Items()->GetItem(1);
           TRect r = lv->ItemDisplayRect(row, drBounds), box;
           auto* report = static_cast<TListItemsHandlerVSReport*>(lv->ItemsHandler());
           // A failed ASSERT leaves just this lambda, not the test. The click is then not sent,
           // and the later check that the handler was called fails as well.
           ASSERT_TRUE(report->GetCheckboxRect(row, r, nullptr, 0, box));
           QPoint at((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2);
           SendMouse(lv->Handle(), QEvent::MouseMove, at);
           SendMouse(lv->Handle(), QEvent::MouseButtonPress, at);
           SendMouse(lv->Handle(), QEvent::MouseButtonRelease, at);
         });
       }},
      {"list combo Down key",
       [](TForm* F, std::function<void()> H) {
         TQuorWinListCombo* c = ListCombo(F, H);
         return std::function<void()>([c] {
           c->Edit()->SetFocus();
           SendKey(c->Edit()->Handle(), Qt::Key_Down);
         });
       }},
      {"list combo double click in the drop-down",
       [](TForm* F, std::function<void()> H) {
         // Row 0 is already chosen by the helper, so both combo cases aim at another row: Down
         // moves to row 1 and the double click picks row 2. Choosing row 0 again would be no
         // change to report.
         TQuorWinListCombo* c = ListCombo(F, H);
         return std::function<void()>([c] {
           // The drop-down has to be open before its list is asked for and clicked.
           c->DropDown();
           TQUORListView* lv = c->DropDownListview();
           ASSERT_NE(lv, nullptr);
           // The row's place is counted from the first visible row. With TopIndex 0, no header and
           // rows of 16 pixels, row 2 is hit at 2 * 16 + 8 = 40, the middle of 32 to 48.
           SendDoubleClick(Viewport(lv), {40, lv->HeaderHeight() + (2 - lv->TopIndex()) * lv->RowHeight() +
                                                  lv->RowHeight() / 2});
         });
       }},
      {"grouped tree combo Down key",
       [](TForm* F, std::function<void()> H) {
         auto* c = new TQuorBaseGroupListCombo(F);
         c->SetParent(F);
         c->SetBounds(10, 10, 150, 21);
         for (int i = 0; i < 3; ++i) c->Items()->Add("row " + std::to_string(i))->SetTag(i);
         // Chosen before OnChange is assigned, so the only changes that reach the handler come
         // from the key sent later.
         c->SetSelected(c->Items()->GetItem(0));
         c->OnChange = [H](TObject*) { H(); };
         return std::function<void()>([c] {
           c->Edit()->SetFocus();
           SendKey(c->Edit()->Handle(), Qt::Key_Down);
         });
       }},
      {"framework edit typing",
       [](TForm* F, std::function<void()> H) {
         auto* e = new TQuorEdit(F);
         e->SetParent(F);
         e->SetBounds(10, 10, 150, 21);
         e->OnChange = [H](TObject*) { H(); };
         return std::function<void()>([e] {
           e->SetFocus();
           SendKey(e->Handle(), Qt::Key_A, "a");
         });
       }},
  };
  struct TWait {
    const char* name;
    std::function<void()> wait;
  };
  // The two waits differ in kind: ProcessMessages works off what is pending and returns, while the
  // message box stays in a modal loop until a timer answers it. A free that waits only for the
  // next round of any loop would be caught by either.
  const TWait waits[] = {
      {"ProcessMessages", [] { Application->ProcessMessages(); }},
      {"message box",
       [] {
         AnswerMessageBox();
         QuorShowMessage("saved");
       }},
  };
  for (const TOwnCloseCase& c : controls)
    for (const TWait& w : waits) {
      SCOPED_TRACE(std::string(c.name) + " / " + w.name);
      // Held by a raw pointer because closing with caFree makes the form free itself; a smart
      // pointer would free it a second time.
      auto* form = new TForm(nullptr);
      form->SetBounds(100, 100, 400, 300);
      form->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
      // The token is a weak pointer that expires with the form, so the test can ask whether the
      // form still exists without touching it.
      auto alive = form->AliveToken();
      int calls = 0;
      bool aliveAfterWait = false;
      std::function<void()> fire = c.build(form, [&] {
        // The first call does the work and later ones return at once. A control may raise its
        // event again, for instance during the nested wait, and a second Close would blur what is
        // being measured.
        if (calls++) return;
        // This closure lives in the control: after the wait only what is on the stack is read.
        bool* result = &aliveAfterWait;
        // Both addresses are copied to the stack before the wait. Were the form freed too early,
        // the closure and its captures would go with it, but these pointers lead to variables of
        // the test and the result could still be recorded.
        std::weak_ptr<void>* token = &alive;
        form->Close();
        w.wait();
        *result = !token->expired();
      });
      form->Show();
      QApplication::processEvents();
      // Returns after the handler has finished its wait, so the flag read below is final.
      fire();
      EXPECT_GE(calls, 1);
      EXPECT_TRUE(aliveAfterWait) << "freed inside the handler's own nested loop";
      EXPECT_TRUE(WaitFor([&] { return alive.expired(); })) << "freed once back in the loop";
      // Reached with a live form only when the expectation above has failed; deleting it keeps it
      // from disturbing the next combination.
      if (!alive.expired()) delete form;
    }
}

// ---- rows freed by a refresh timer while a handler waits ----

// A list with a refresh timer that replaces its 100 rows every round; counts how many rows were
// parked at most.
class RefreshedList {
 public:
  // Fills the list before the form is shown, so the list has its rows when tests pick one by
  // index. The list view belongs to the form and the plain pointer to it is valid as long as the
  // form is.
  RefreshedList() {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 420, 320);
    lv = new TQUORListView(form.get());
    lv->SetAutoSave(false);
    lv->SetParent(form.get());
    lv->SetBounds(10, 10, 400, 300);
    lv->AddColumn("Name", 120);
    lv->AddColumn("Value", 100);
    Reload();
    form->Show();
    QApplication::processEvents();
  }
  // Every row but Keep is replaced.
  void Reload() {
    // Removed rows that running code may still use are parked: out of the list, but not yet freed.
    // With no row to keep, one reload takes out all 100 rows. With one, the first reload removes
    // 99 and adds 100, leaving 101, and each later reload removes and adds 100.
    lv->Items()->BeginUpdate();
    if (!keep) {
      lv->Items()->Clear();
    } else {
      // Walks backwards because a deletion shifts the rows behind it; going forwards would skip
      // the row that moves into the gap.
      for (int i = lv->Items()->count() - 1; i >= 0; --i)
        if (lv->Items()->GetItem(i) != keep) lv->Items()->Delete(lv->Items()->GetItem(i));
    }
    for (int i = 0; i < kRows; ++i) lv->Items()->Add("row " + std::to_string(i))->AddSubItem(std::to_string(i));
    lv->Items()->EndUpdate();
  }
  // Reloads Rounds times from a timer, then calls Done.
  void StartRefresh(int Rounds, std::function<void()> Done) {
    // Call it once per list: a second call would connect another slot to the same timer, and the
    // round count is not set back.
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this, Rounds, Done] {
      // The tick after the last reload stops the timer and calls Done. With Rounds = 3, ticks 1 to
      // 3 reload and tick 4 ends it, leaving rounds at 4. That is why tests that run to the end
      // expect rounds to be greater than the number asked for.
      if (++rounds > Rounds) {
        timer.stop();
        Done();
        return;
      }
      {
        // The guard's block closes before the parked rows are counted, so the maximum shows what
        // outlasts the reload's own call and not what the guard itself was holding.
        auto guard = lv->CallGuard();  // the timer reloads through the list, as an application does
        Reload();
      }
      maxParked = std::max(maxParked, lv->Items()->ParkedCount());
    });
    timer.start();
  }
  static constexpr int kRows = 100;
  std::unique_ptr<TForm> form;
  TQUORListView* lv = nullptr;
  // Declared after the form and so destroyed before it: no tick can reach the list once the form
  // has started to go.
  QTimer timer;
  int rounds = 0;
  size_t maxParked = 0;
  // Null means that a reload replaces every row. The row set here must be in the list, since it is
  // compared by address.
  TQUORBaseListItem* keep = nullptr;
};

// EditAlt waits in a loop of its own until the edit ends, and the refresh is started from
// OnEditBegin so that it ticks inside that loop. First the reload removes the edited row and
// thereby ends the edit; then the row is kept through 40 reloads and the edit ends by an explicit
// call.
TEST_F(HandlerLifetimeTest, RowEditedInPlaceIsReloadedAwayWhileEditAltWaits) {
  RefreshedList list;
  TQUORBaseListItem* row = list.lv->Items()->GetItem(3);
  int begun = 0;
  row->OnEditBegin = [&](TObject*, TWinControl*& Editor, TRect, TQUORBaseListItem*, int) {
    ++begun;
    // Created without an owner and handed back through the reference; the row takes its editor
    // from there.
    Editor = new TQuorEdit(nullptr);
    list.StartRefresh(5, [] {});
  };
  EXPECT_TRUE(row->EditAlt());  // ends when the reload takes the row away
  EXPECT_EQ(begun, 1);
  // One reload is enough to end the edit, so the remaining rounds need not have run when EditAlt
  // returns.
  EXPECT_GE(list.rounds, 1);
  EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);

  // A long edit behind many reloads that keep the edited row: the rows they replace are freed.
  RefreshedList longer;
  TQUORBaseListItem* kept = longer.lv->Items()->GetItem(3);
  longer.keep = kept;
  kept->OnEditBegin = [&](TObject*, TWinControl*& Editor, TRect, TQUORBaseListItem*, int) {
    Editor = new TQuorEdit(nullptr);
    // The kept row survives every reload, so nothing but this call from the last tick ends the
    // edit and lets EditAlt return.
    longer.StartRefresh(40, [kept] { kept->EndEdit(false); });
  };
  EXPECT_TRUE(kept->EditAlt());
  EXPECT_GT(longer.rounds, 40);
  // The bound is one reload's worth, 100 rows. If parked rows waited for the end of the edit, 40
  // reloads would pile up close to 4,000.
  EXPECT_LE(longer.maxParked, static_cast<size_t>(RefreshedList::kRows));
}

// Follows an insert or edit dialog through a reload that removes the row it was opened for. The
// expected results per case are: reloaded before the dialog, no dialog and no notice; insert
// reloaded while open, one dialog and one notice; edit reloaded while open, one dialog, no notice
// and a saved change.
TEST_F(HandlerLifetimeTest, RecordDialogFromAButtonWhileARefreshReloads) {
  struct TDialogCase {
    const char* name;
    bool insert;
    bool reloadBeforeDialog;  // else while it is open, then confirmed
  };
  const TDialogCase cases[] = {
      {"insert, reloaded before the dialog", true, true},
      {"insert, reloaded while open", true, false},
      {"edit, reloaded while open", false, false},
  };
  for (const TDialogCase& k : cases) {
    SCOPED_TRACE(k.name);
    RefreshedList list;
    auto a = std::make_unique<TQuorListViewActions>(list.lv);
    // The list takes over the actions object below, so the plain pointer is fetched first; it is
    // valid while the list keeps those actions.
    TQuorListViewActions* actions = a.get();
    list.lv->SetActions(std::move(a));
    list.lv->SetSelected(list.lv->Items()->GetItem(2));
    int dialogs = 0;
    actions->OnItemCreateDialog = [&](TQUORBaseListItem*, TQuorCustomFormWrapper*, int&, int&, int&, TWinControl*,
                                      TQuorSizedDialogForm* Form) {
      ++dialogs;
      // Started when the dialog is being built, so three reloads run in its modal loop before the
      // fourth tick confirms it.
      list.StartRefresh(3, [Form] { Form->SetModalResult(mrOk); });
    };
    if (k.reloadBeforeDialog)
      QTimer::singleShot(0, [&] {
        // Queued before the dialog call and therefore run by the first loop that call enters,
        // ahead of any dialog.
        auto guard = list.lv->CallGuard();
        list.Reload();
      });
    // A change confirmed for a row the reload took away is not saved when nothing finds it again
    // (a new row), and the user is told by a notice that does not hold the call; an edited row the
    // reload put back alike in everything shown and kept is found again and saved.
    if (k.insert) {
      TQUORBaseListItem* inserted = nullptr;
      EXPECT_FALSE(actions->InsertItemDlg(inserted));
      EXPECT_EQ(inserted, nullptr);
    } else {
      EXPECT_TRUE(actions->EditSelectedDlg()) << "the reload put the edited row back alike";
    }
    // Left unanswered here: it goes with the list's form, so a later case counts only its own.
    int told = 0;
    // Counted before any further events are processed, so a notice that is open when the call
    // returns is seen as it stands.
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) ++told;
    EXPECT_EQ(dialogs, k.reloadBeforeDialog ? 0 : 1);
    EXPECT_EQ(told, k.reloadBeforeDialog || !k.insert ? 0 : 1);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // Exactly 100 rows: the row meant to be inserted has not stayed in the list beside the
    // reloaded ones.
    EXPECT_EQ(list.lv->Items()->count(), RefreshedList::kRows);
    EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);
  }
  // By now the list of the last case and its form are destroyed, so a message form still
  // registered would have outlived its owner.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  for (int i = 0; i < Screen->FormCount(); ++i)
    EXPECT_EQ(dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)), nullptr) << "a notice outlived its list";
}

// A double-click handler waits in one of the framework's wait loops while a refresh timer
// reloads the list many times: rows parked stay within what one reload holds.
TEST_F(HandlerLifetimeTest, RowsParkedBehindAWaitingHandlerStayBounded) {
  // Each wait gives control to the event loop in another way and ends only when the 40 reloads are
  // done. Without freeing between rounds, 4,000 rows would be parked behind the one handler.
  constexpr int kRounds = 40;
  struct TWaitCase {
    const char* name;
    std::function<void(RefreshedList&)> wait;
  };
  const TWaitCase waits[] = {
      {"progress window",
       [](RefreshedList& L) {
         // Atomic because two threads use it: the refresh timer sets it on the UI thread while the
         // marquee action polls it from a worker. The action could not run on the UI thread, as
         // its sleep loop would keep the timer from ever setting the flag.
         std::atomic<bool> done{false};
         L.StartRefresh(kRounds, [&] { done = true; });
         TWinStatus status("Laden", "", false, nullptr);
         status.InvokeMarqueeAction([&] {
           while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         });
       }},
      {"steps of a long job in the progress window",
       [](RefreshedList& L) {
         // A plain bool is enough here, since idle handles events on this same thread and the
         // timer sets the flag from within it. Without that the loop would not end.
         bool done = false;
         L.StartRefresh(kRounds, [&] { done = true; });
         TWinStatus status("Laden", "", false, nullptr);
         status.SetMax(1000);
         for (int step = 0; !done; ++step) status.idle("Schritt " + std::to_string(step));
       }},
      {"sized form as modal child",
       [](RefreshedList& L) {
         auto parent = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
         parent->SetBounds(100, 100, 400, 300);
         parent->Show();
         auto* child = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
         // Owns the child beyond the modal call, so the pointer the timer uses stays valid until
         // that call returns. Declared after the parent, the child is also destroyed first.
         std::unique_ptr<TQuorForm> owned(child);
         L.StartRefresh(kRounds, [child] { child->SetModalResult(mrOk); });
         EXPECT_EQ(parent->ShowModalChild(child, false, true), mrOk);
       }},
      {"shown but not modal",
       [](RefreshedList& L) {
         auto f = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
         f->SetBounds(100, 100, 300, 200);
         TQuorForm* raw = f.get();
         // Setting the result ends the wait although the form is not modal, and the same value
         // comes back from the call.
         L.StartRefresh(kRounds, [raw] { raw->SetModalResult(mrOk); });
         EXPECT_EQ(f->ShowButNotModal(), mrOk);
       }},
  };
  for (const TWaitCase& w : waits) {
    SCOPED_TRACE(w.name);
    RefreshedList list;
    list.lv->SetSelected(list.lv->Items()->GetItem(1));
    int handled = 0;
    list.lv->OnEditAction = [&](TObject*, TQUORBaseListItem*) {
      ++handled;
      w.wait(list);
    };
    // Does not return until the handler has waited through all the reloads, so the counters below
    // are final.
    SendDoubleClick(Viewport(list.lv), {40, list.lv->HeaderHeight() + list.lv->RowHeight() * 3 / 2});
    EXPECT_EQ(handled, 1);
    // The handler ends on tick 41, one after the last reload.
    EXPECT_GT(list.rounds, kRounds);
    // One reload and the row handed to the handler, which stays while it runs.
    EXPECT_LE(list.maxParked, static_cast<size_t>(RefreshedList::kRows + 1));
    EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);
  }
}


// A list of KRows rows on its own form; F5 runs OnF5.
class F5List {
 public:
  // The key handler captures this, so the object has to stay where it was built. OnF5 is filled in
  // later by the test and may be empty, in which case the key does nothing.
  explicit F5List(int KRows) : kRows(KRows) {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 420, 320);
    lv = new TQUORListView(form.get());
    lv->SetAutoSave(false);
    lv->SetParent(form.get());
    lv->SetBounds(10, 10, 400, 300);
    lv->AddColumn("Name", 120);
    Reload("first ");
    form->Show();
    QApplication::processEvents();
    lv->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
      if (Key == VK_F5 && OnF5) OnF5();
    };
  }
  // Clear and Add, as application code reloads.
  void Reload(const std::string& Prefix) {
    // Works without a guard or an update bracket, so what becomes of the removed rows depends on
    // what is running around the call.
    lv->Items()->Clear();
    for (int i = 0; i < kRows; ++i) lv->Items()->Add(Prefix + std::to_string(i));
  }
  // Returns once OnF5 has returned, however many loops it ran.
  void PressF5() { SendKey(lv->Handle(), Qt::Key_F5); }
  const int kRows;
  std::unique_ptr<TForm> form;
  TQUORListView* lv = nullptr;
  std::function<void()> OnF5;
};

// An F5 handler shows the progress window, runs a step, reloads the list itself, takes row 0 and
// holds it, and runs the next step while a form timer reloads the list: the row it holds was
// made between two steps, inside the window's life, and stays readable (out of the list, held)
// after the step; only what the handler holds stays.
TEST_F(HandlerLifetimeTest, RowTakenBetweenTwoProgressStepsIsHeldNotDeleted) {
  // Three origins of rows are told apart by their captions: "first" from the constructor, "own"
  // from the handler's reload and "timer" from the form's timer. The captions read after each step
  // show which row was held.
  F5List list(50);
  int reloads = 0;
  auto* timer = new TTimer(list.form.get());
  timer->SetInterval(1);
  timer->SetOnTimer([&](TObject*) {
    ++reloads;
    list.Reload("timer ");
  });
  std::vector<std::string> read;
  size_t mostParked = 0;
  list.OnF5 = [&] {
    TWinStatus status("Laden", "", false, list.form.get());
    status.SetMax(1000);
    status.idle("step");
    // No events are handled between this reload and the hold below, so the row taken is certain to
    // be "own 0".
    list.Reload("own ");
    // The hold keeps the row readable after it has left the list. A plain pointer would state no
    // claim on a row created after the handler began.
    TRowHold<TQUORBaseListItem> row(list.lv->Items()->GetItem(0));
    timer->SetEnabled(true);
    for (int step = 0; step < 6; ++step) {
      const int before = reloads;
      QElapsedTimer bound;
      // Steps are repeated until the timer has reloaded at least once. The time limit turns a
      // timer that does not fire into a failed expectation on the next line instead of a hang.
      bound.start();
      while (reloads == before && bound.elapsed() < test::kHangMs) status.idle("step " + std::to_string(step));
      EXPECT_TRUE(row->Removed());
      read.push_back(row->Caption());
      mostParked = std::max(mostParked, list.lv->Items()->ParkedCount());
      // Assigning a new hold lets the previous row go, so no more than one row is held at a time.
      // The new row comes from the latest timer reload, which is why every reading after the first
      // is "timer 0".
      row = TRowHold<TQUORBaseListItem>(list.lv->Items()->GetItem(0));
    }
    timer->SetEnabled(false);
  };
  list.PressF5();
  // Stops the test before read[0] is used if the handler did not run all six steps.
  ASSERT_EQ(read.size(), 6u);
  EXPECT_EQ(read[0], "own 0");
  for (size_t i = 1; i < read.size(); ++i) EXPECT_EQ(read[i], "timer 0");
  // The row the handler holds, never a reload's worth.
  EXPECT_LE(mostParked, 1u);
  EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);
}

// A handler computes its batches on a worker, one marquee action each, and reloads its list after
// each: a row it holds from before a batch is still readable after the reload that followed it,
// and nothing else of the reloads stays.
TEST_F(HandlerLifetimeTest, RowsParkedBehindMarqueeBatchesStayWithinOneReload) {
  // Twenty batches replace 200 rows each, 4,000 in all, while the handler holds one row at a time.
  constexpr int kBatches = 20;
  F5List list(200);
  size_t mostParked = 0;
  int readable = 0;
  list.OnF5 = [&] {
    TWinStatus status("Rechne", "", false, list.form.get());
    for (int b = 0; b < kBatches; ++b) {
      // Lives for one pass of the loop. It is taken before the batch, is still in force when the
      // reload removes the row, and is released before the next pass takes its own.
      const TRowHold<TQUORBaseListItem> row(list.lv->Items()->GetItem(0));
      status.InvokeMarqueeAction([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
      list.Reload("batch " + std::to_string(b) + " ");
      // Measured while the hold is active: the held row may be parked, but the other 199 must
      // already be freed.
      mostParked = std::max(mostParked, list.lv->Items()->ParkedCount());
      // The first pass reads "first 0" and later ones a caption such as "batch 4 0". The blank in
      // the suffix matters, because "batch 4 10" also ends in a zero.
      readable += row->Removed() && row->Caption().ends_with(" 0") ? 1 : 0;
    }
  };
  list.PressF5();
  EXPECT_EQ(readable, kBatches);
  EXPECT_LE(mostParked, 1u);
  EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);
}

// ---- one rule for every event: nothing is freed while code of the control runs ----

// Answers the next platform task dialog (a real message box).
void AnswerTaskDialog() {
  // This dialog is a QMessageBox and so is looked up among Qt's top-level widgets rather than in
  // the framework's list of forms. As with the message box, arm it before opening the dialog; it
  // polls until one is visible.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        box->reject();
        return;
      }
    AnswerTaskDialog();
  });
}

int AskTaskDialog(TForm* Owner) {
  TTaskDialogRequest r;
  r.Caption = "Frage";
  r.Text = "Weiter?";
  r.Buttons = {{"OK", 1}};
  r.Owner = Owner;
  return ShowTaskDialog(r);
}

// The list a handler changes: its own (list view, tree list, combo) or one beside it.
struct TListOps {
  // Each function captures plain pointers to the control or its items and may be called only while
  // the control exists. The tests check that the form is still there before they ask for the
  // counts.
  std::function<void()> reload, clear, deleteCurrent;
  std::function<size_t()> count, parked;
};

constexpr int kListRows = 5;

// Current is a function so that the selected row is looked up at the moment of deletion; a pointer
// taken at build time could be out of date after an event or a reload.
TListOps QuorListOps(TQUORBaseListItems* Items, std::function<TQUORBaseListItem*()> Current) {
  auto fill = [Items] {
    for (int i = 0; i < kListRows; ++i) static_cast<TQUORListItems*>(Items)->Add("row " + std::to_string(i))->Tag = i;
  };
  // Whatever the list held before, a reload leaves exactly kListRows rows.
  return {[Items, fill] {
            Items->Clear();
            fill();
          },
          [Items] { Items->Clear(); },
          [Items, Current] {
            // With nothing selected the first row is deleted instead, so the action needs a list
            // that is not empty and removes one row either way.
            TQUORBaseListItem* row = Current();
            Items->Delete(row ? row : Items->GetItem(0));
          },
          [Items] { return static_cast<size_t>(Items->count()); }, [Items] { return Items->ParkedCount(); }};
}

// Top leaves room for a second control: 10 when the list itself is tested, 140 when an edit is
// placed above it. The form owns the list and frees it.
TQUORListView* NewListView(TForm* F, int Top) {
  auto* lv = new TQUORListView(F);
  lv->SetAutoSave(false);
  lv->SetParent(F);
  lv->SetBounds(10, Top, 300, 120);
  lv->AddColumn("Name", 120);
  for (int i = 0; i < kListRows; ++i) lv->Items()->Add("row " + std::to_string(i));
  return lv;
}

TTreeListviewBase* NewTreeList(TForm* F) {
  auto* lv = new TTreeListviewBase(F);
  lv->SetParent(F);
  lv->SetBounds(10, 10, 300, 120);
  lv->AddColumn("Name", 200);
  for (int i = 0; i < kListRows; ++i) lv->Items()->Add("row " + std::to_string(i));
  return lv;
}

// Here a row deletes itself, where the list view's items delete the row for it; the caller sees
// the same four operations and counts.
TListOps TreeOps(TTreeListviewBase* lv) {
  TTreeListItemsRootBase* items = lv->Items();
  return {[items] {
            items->Clear();
            for (int i = 0; i < kListRows; ++i) items->Add("row " + std::to_string(i));
          },
          [items] { items->Clear(); },
          [lv, items] { (lv->Selected() ? lv->Selected() : items->GetItem(0))->Delete(); },
          [items] { return static_cast<size_t>(items->Count()); }, [items] { return items->ParkedCount(); }};
}

TQuorWinListCombo* NewListCombo(TForm* F, std::function<void()> H) {
  auto* c = new TQuorWinListCombo(F);
  c->SetParent(F);
  c->SetBounds(10, 140, 150, 21);
  for (int i = 0; i < kListRows; ++i) static_cast<TQUORListItems*>(c->Items())->Add("row " + std::to_string(i))->Tag = i;
  c->SetSelectedTag(0);
  c->OnChange = [H](TObject*) { H(); };
  return c;
}

// The control under test on Form: Handler is what its event runs; fire delivers the real event
// (or lets the timer run) and returns once the handler has returned.
struct TEventTarget {
  // The three members are used in turn: the test calls fire, the handler it runs calls one of the
  // list operations, and then touch reads the control to show it is still usable.
  std::function<void()> fire;
  TListOps list;
  std::function<void()> touch;  // what the handler reads of its control after its wait
};

struct TEventCase {
  const char* name;
  // Calls is passed along for events that do not run inside fire's own call; those builders wait
  // until it is above zero, so fire returns after the handler in every case.
  std::function<TEventTarget(TForm* Form, std::function<void()> Handler, int& Calls)> build;
};

// Twelve events, four actions and six ways to wait make 288 combinations, of which 96 run by
// default. Whatever the handler does to its form or list, the control must be readable until the
// handler returns, and afterwards nothing may be left parked or queued for freeing.
TEST_F(HandlerLifetimeTest, EveryEventsHandlerMayCloseReloadOrDeleteWhateverLoopItWaitsIn) {
  // Makes the builder for one key, so that ending an edit by Enter and by Esc share all but the
  // key sent. The handler under test hangs on OnEditEnd, while OnEditBegin merely supplies an
  // editor.
  auto editEnd = [](int Key) {
    return [Key](TForm* F, std::function<void()> H, int& Calls) {
      TQUORListView* lv = NewListView(F, 10);
      TQUORBaseListItem* row = lv->Items()->GetItem(1);
      row->OnEditBegin = [](TObject*, TWinControl*& Editor, TRect, TQUORBaseListItem*, int) {
        Editor = new TQuorEdit(nullptr);
      };
      row->OnEditEnd = [H](TObject*, TWinControl*&, TQUORBaseListItem*, bool, int, bool&) { H(); };
      return TEventTarget{[row, Key, &Calls] {
                            // BeginEdit returns with the editor open, unlike EditAlt, which would
                            // wait here and leave no chance to send the key.
                            row->BeginEdit();
                            ASSERT_NE(row->Editor(), nullptr);
                            SendKey(row->Editor()->Handle(), Key);  // ends the edit in a queued call
                            ASSERT_TRUE(WaitFor([&] { return Calls > 0; }));
                          },
                          QuorListOps(lv->Items(), [lv] { return lv->Selected(); }),
                          [lv] { lv->Invalidate(); }};
    };
  };
  const TEventCase events[] = {
      {"list view click",
       [](TForm* F, std::function<void()> H, int&) {
         TQUORListView* lv = NewListView(F, 10);
         lv->OnClick = [H](TObject*) { H(); };
         return TEventTarget{[lv] {
                               QPoint at(40, lv->HeaderHeight() + lv->RowHeight() * 3 / 2);
                               SendMouse(Viewport(lv), QEvent::MouseButtonPress, at);
                               SendMouse(Viewport(lv), QEvent::MouseButtonRelease, at);
                             },
                             QuorListOps(lv->Items(), [lv] { return lv->Selected(); }),
                             [lv] { lv->Invalidate(); }};
       }},
      {"list view double click",
       [](TForm* F, std::function<void()> H, int&) {
         TQUORListView* lv = NewListView(F, 10);
         lv->OnEditAction = [H](TObject*, TQUORBaseListItem*) { H(); };
         return TEventTarget{
             [lv] { SendDoubleClick(Viewport(lv), {40, lv->HeaderHeight() + lv->RowHeight() * 3 / 2}); },
             QuorListOps(lv->Items(), [lv] { return lv->Selected(); }), [lv] { lv->Invalidate(); }};
       }},
      {"list view key",
       [](TForm* F, std::function<void()> H, int&) {
         TQUORListView* lv = NewListView(F, 10);
         lv->SetSelected(lv->Items()->GetItem(1));
         // Only F2 runs the handler, so other keys that reach the control leave the call count
         // alone.
         lv->OnKeyDown = [H](TObject*, uint16_t& Key, TShiftState) {
           if (Key == VK_F2) H();
         };
         return TEventTarget{[lv] {
                               lv->SetFocus();
                               SendKey(lv->Handle(), Qt::Key_F2);
                             },
                             QuorListOps(lv->Items(), [lv] { return lv->Selected(); }),
                             [lv] { lv->Invalidate(); }};
       }},
      {"list view edit ended by Enter", editEnd(Qt::Key_Return)},
      {"list view edit ended by Esc", editEnd(Qt::Key_Escape)},
      {"tree list click",
       [](TForm* F, std::function<void()> H, int&) {
         TTreeListviewBase* lv = NewTreeList(F);
         lv->OnItemClick = [H](TObject*, TTreeListItemBase*) { H(); };
         return TEventTarget{[lv] {
                               TRect r = lv->ItemDisplayRect(lv->Items()->GetItem(1), drBounds);
                               QPoint at(60, (r.Top + r.Bottom) / 2);
                               SendMouse(lv->Handle(), QEvent::MouseMove, at);
                               SendMouse(lv->Handle(), QEvent::MouseButtonPress, at);
                               SendMouse(lv->Handle(), QEvent::MouseButtonRelease, at);
                             },
                             TreeOps(lv), [lv] { lv->Invalidate(); }};
       }},
      {"tree list double click",
       [](TForm* F, std::function<void()> H, int&) {
         TTreeListviewBase* lv = NewTreeList(F);
         lv->OnItemDblClick = [H](TObject*, TTreeListItemBase*) { H(); };
         return TEventTarget{[lv] {
                               TRect r = lv->ItemDisplayRect(lv->Items()->GetItem(1), drBounds);
                               SendDoubleClick(lv->Handle(), {60, (r.Top + r.Bottom) / 2});
                             },
                             TreeOps(lv), [lv] { lv->Invalidate(); }};
       }},
      {"tree list key",
       [](TForm* F, std::function<void()> H, int&) {
         TTreeListviewBase* lv = NewTreeList(F);
         lv->SetSelected(lv->Items()->GetItem(1));
         lv->OnKeyDown = [H](TObject*, uint16_t& Key, TShiftState) {
           if (Key == VK_F2) H();
         };
         return TEventTarget{[lv] {
                               lv->SetFocus();
                               SendKey(lv->Handle(), Qt::Key_F2);
                             },
                             TreeOps(lv), [lv] { lv->Invalidate(); }};
       }},
      {"list combo drop-down choice",
       [](TForm* F, std::function<void()> H, int&) {
         TQuorWinListCombo* c = NewListCombo(F, H);
         return TEventTarget{[c] {
                               c->DropDown();
                               TQUORListView* lv = c->DropDownListview();
                               ASSERT_NE(lv, nullptr);
                               SendDoubleClick(Viewport(lv), {40, lv->HeaderHeight() +
                                                                      (2 - lv->TopIndex()) * lv->RowHeight() +
                                                                      lv->RowHeight() / 2});
                             },
                             QuorListOps(c->Items(), [c] { return c->Selected(); }),
                             [c] { (void)c->Text(); }};
       }},
      {"list combo key",
       [](TForm* F, std::function<void()> H, int&) {
         TQuorWinListCombo* c = NewListCombo(F, H);
         return TEventTarget{[c] {
                               c->Edit()->SetFocus();
                               SendKey(c->Edit()->Handle(), Qt::Key_Down);
                             },
                             QuorListOps(c->Items(), [c] { return c->Selected(); }),
                             [c] { (void)c->Text(); }};
       }},
      {"framework edit typing",
       [](TForm* F, std::function<void()> H, int&) {
         // An edit has no rows, so a list beside it serves as the target of the reload, clear and
         // delete actions.
         TQUORListView* lv = NewListView(F, 140);
         auto* e = new TQuorEdit(F);
         e->SetParent(F);
         e->SetBounds(10, 10, 150, 21);
         e->OnChange = [H](TObject*) { H(); };
         return TEventTarget{[e] {
                               e->SetFocus();
                               SendKey(e->Handle(), Qt::Key_A, "a");
                             },
                             QuorListOps(lv->Items(), [lv] { return lv->Selected(); }),
                             [e] { (void)e->Text(); }};
       }},
      {"timer",
       [](TForm* F, std::function<void()> H, int& Calls) {
         TQUORListView* lv = NewListView(F, 140);
         auto* t = new TTimer(F);
         // Off until fire is called; otherwise the events handled after showing the form could run
         // the handler before the test is ready.
         t->SetEnabled(false);
         t->SetInterval(1);
         t->SetOnTimer([t, H](TObject*) {
           // Switched off before the handler runs, since its nested loops would otherwise let the
           // same timer fire again and again. Setting it first also means nothing of the timer is
           // needed after H returns, apart from what touch reads on purpose.
           t->SetEnabled(false);
           H();
         });
         return TEventTarget{[t, &Calls] {
                               t->SetEnabled(true);
                               ASSERT_TRUE(WaitFor([&] { return Calls > 0; }));
                             },
                             QuorListOps(lv->Items(), [lv] { return lv->Selected(); }),
                             [t] { (void)t->Enabled(); }};
       }},
  };
  enum TAction { Close, Reload, Clear, DeleteCurrent };
  const std::pair<TAction, const char*> actions[] = {
      {Close, "closes its form (caFree)"}, {Reload, "reloads the list"}, {Clear, "clears the list"},
      {DeleteCurrent, "deletes the current row"}};
  struct TWaitMode {
    const char* name;
    // Runs Act in the handler, before, after or inside a wait of its own.
    std::function<void(TForm* Form, const std::function<void()>& Act)> run;
  };
  // In the "after" modes the handler waits first and acts when the loop has ended. In the "by a
  // timer" modes the action runs from inside the loop, with the handler's frames still below it on
  // the stack, so a direct free there would pull the control from under them.
  const TWaitMode modes[] = {
      {"at once", [](TForm*, const std::function<void()>& Act) { Act(); }},
      {"after a message box",
       [](TForm*, const std::function<void()>& Act) {
         AnswerMessageBox();
         QuorShowMessage("saved");
         Act();
       }},
      {"after a task dialog",
       [](TForm* F, const std::function<void()>& Act) {
         AnswerTaskDialog();
         AskTaskDialog(F);
         Act();
       }},
      {"after a modal child",
       [](TForm*, const std::function<void()>& Act) {
         TForm child(nullptr);
         // The child lives on the stack, so the timer must end its loop from within; it does so by
         // setting the result once ShowModal is handling events.
         QTimer::singleShot(0, [&] { child.SetModalResult(mrOk); });
         child.ShowModal();
         Act();
       }},
      {"by a timer inside a message box",
       [](TForm*, const std::function<void()>& Act) {
         // The answer is armed after the action, not before: the box is then certain to be open
         // when the form closes or the rows go. Capturing Act by reference works because this
         // frame stays blocked in the message box until both have run.
         QTimer::singleShot(0, [&] {
           Act();
           AnswerMessageBox();
         });
         QuorShowMessage("saved");
       }},
      {"by a timer inside a task dialog",
       [](TForm* F, const std::function<void()>& Act) {
         QTimer::singleShot(0, [&] {
           Act();
           AnswerTaskDialog();
         });
         AskTaskDialog(F);
       }},
  };
  // Sampled by default: every event meets every wait and every action, two waits per pair;
  // QUOR_FULL_SWEEPS=1 runs every combination.
  const size_t modeCount = std::size(modes);
  for (const TEventCase& ev : events)
    for (size_t actionIndex = 0; actionIndex < std::size(actions); ++actionIndex)
      for (size_t modeIndex = 0; modeIndex < modeCount; ++modeIndex) {
        const auto& [action, actionName] = actions[actionIndex];
        const TWaitMode& mode = modes[modeIndex];
        // Picks two neighbouring modes out of six. For event 0 the actions get modes 0 and 1, 2
        // and 3, 4 and 5, then 0 and 1 again; event 1 starts one mode later. The first three
        // actions thus already take every event through all six modes.
        const size_t first = (actionIndex * 2 + static_cast<size_t>(&ev - events)) % modeCount;
        if (!FullSweeps() && modeIndex != first && modeIndex != (first + 1) % modeCount) continue;
        SCOPED_TRACE(std::string(ev.name) + ", handler " + actionName + " " + mode.name);
        auto* form = new TForm(nullptr);
        form->SetBounds(100, 100, 400, 300);
        form->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
        auto alive = form->AliveToken();
        int calls = 0;
        // Declared before it is built because the handler refers to it. It is empty until build
        // returns, so the builders must not raise the event themselves.
        TEventTarget target;
        target = ev.build(
            form,
            [&, action = action] {
              // Only the first call acts. Repeating the action from a nested event would delete a
              // second row and spoil the expected count.
              if (calls++) return;
              // After the wait only what is on this stack frame or the control is read.
              TEventTarget& t = target;
              mode.run(form, [&] {
                switch (action) {
                  case Close: form->Close(); break;
                  case Reload: t.list.reload(); break;
                  case Clear: t.list.clear(); break;
                  case DeleteCurrent: t.list.deleteCurrent(); break;
                }
              });
              // Runs after the action in all modes, so for a closed form it proves the control
              // outlived both the close and the handler's wait.
              t.touch();
            },
            calls);
        form->Show();
        QApplication::processEvents();
        target.fire();
        EXPECT_GE(calls, 1);
        // Gives deferred frees a few rounds of the outer loop, since some become due only after an
        // earlier event has been handled.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        EXPECT_EQ(FreeLaterPending(), 0u);
        if (action == Close) {
          EXPECT_TRUE(alive.expired()) << "the form is gone once the handler returned";
        } else {
          ASSERT_FALSE(alive.expired());
          // With five rows to begin with, a reload leaves 5, a clear 0 and a deletion 4.
          const size_t expected = action == Reload ? kListRows : action == Clear ? 0 : kListRows - 1;
          EXPECT_EQ(target.list.count(), expected);
          EXPECT_EQ(target.list.parked(), 0u);
        }
        // Covers two situations: after a reload, clear or deletion the form is still open and has
        // to be freed here, while after a close it is normally gone already.
        if (!alive.expired()) delete form;
      }
}

// ---- a list's scroll bars: what they are handed holds the list and its form ----

// Opens Bar's own menu; inside it Act runs from a timer, and then, in a later round of the menu,
// Chosen runs and the menu's "Bottom" is chosen (the bar then moves its list).
void InScrollBarMenu(QScrollBar* Bar, std::function<void()> Act, std::function<void(bool MenuOpen)> Chosen) {
  // The steps are spread over two timer rounds on purpose. Act runs in the first; the second looks
  // at the menu only after the loop has had a chance to carry out frees that Act has queued.
  QTimer::singleShot(0, [Act, Chosen] {
    Act();
    QTimer::singleShot(0, [Chosen] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // The outcome is reported before anything is chosen, and also when no menu is open, so a
      // menu that has disappeared gives a failed expectation and not a crash.
      Chosen(menu != nullptr);
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (a->text() == "Bottom") menu->setActiveAction(a);
      // Return triggers the entry made active above and closes the menu, which lets the
      // context-menu event below return.
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(menu, &key);
    });
  });
  QPoint at(Bar->width() / 2, Bar->height() / 2);
  QContextMenuEvent e(QContextMenuEvent::Mouse, at, Bar->mapToGlobal(at));
  // Blocks in the menu's loop, so both timer rounds above have run by the time this returns.
  QApplication::sendEvent(Bar, &e);
}

struct TScrolledList {
  QScrollBar* bar;
  TListOps list;
  std::function<bool()> atBottom;
};

// Two lists and three actions give six runs. The event belongs to a scroll bar, a widget inside
// the list and not the list itself, yet while its menu is open neither the bar nor the list and
// form around it may be freed.
TEST_F(HandlerLifetimeTest, ScrollBarOfAListHoldsItWhileItsMenuWaits) {
  constexpr int kRows = 30;
  const std::pair<const char*, std::function<TScrolledList(TForm*)>> lists[] = {
      {"tree list",
       [](TForm* F) {
         TTreeListviewBase* lv = NewTreeList(F);
         for (int i = kListRows; i < kRows; ++i) lv->Items()->Add("row " + std::to_string(i));
         QScrollBar* bar = nullptr;
         // The tree list's bars are found among its child widgets, by orientation. If there is no
         // vertical one the pointer stays null, and the test stops at its ASSERT.
         for (QScrollBar* b : lv->Handle()->findChildren<QScrollBar*>())
           if (b->orientation() == Qt::Vertical) bar = b;
         return TScrolledList{bar, TreeOps(lv), [lv] {
                                // A position equal to the maximum proves nothing when both are
                                // zero, so the list must also have moved away from the top.
                                return lv->ScrollPos().Y == lv->GetMaxScrollPos().Y && lv->ScrollPos().Y > 0;
                              }};
       }},
      {"list view",
       [](TForm* F) {
         TQUORListView* lv = NewListView(F, 10);
         QScrollBar* bar = static_cast<QAbstractScrollArea*>(lv->Handle())->verticalScrollBar();
         for (int i = kListRows; i < kRows; ++i) lv->Items()->Add("row " + std::to_string(i));
         return TScrolledList{bar, QuorListOps(lv->Items(), [lv] { return lv->Selected(); }),
                              [lv, bar] { return lv->TopIndex() == bar->maximum() && lv->TopIndex() > 0; }};
       }},
  };
  enum TAction { Close, Reload, Clear };
  const std::pair<TAction, const char*> actions[] = {
      {Close, "closes its form (caFree)"}, {Reload, "reloads the list"}, {Clear, "clears the list"}};
  for (const auto& [listName, build] : lists)
    for (const auto& [action, actionName] : actions) {
      SCOPED_TRACE(std::string(listName) + ": a timer in the scroll bar's menu " + actionName);
      auto* form = new TForm(nullptr);
      form->SetBounds(100, 100, 400, 300);
      form->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
      auto alive = form->AliveToken();
      TScrolledList target = build(form);
      form->Show();
      QApplication::processEvents();
      ASSERT_NE(target.bar, nullptr);
      // The 30 rows have to overflow the 120 pixel high list; with nothing to scroll, choosing
      // "Bottom" could not move it.
      ASSERT_GT(target.bar->maximum(), 0);
      bool menuOpen = false, formAlive = false;
      InScrollBarMenu(
          target.bar,
          [&, action = action] {
            switch (action) {
              case Close: form->Close(); break;
              case Reload: target.list.reload(); break;
              case Clear: target.list.clear(); break;
            }
          },
          [&](bool Open) {
            menuOpen = Open;
            // Sampled while the menu is still open and one round after the action, the moment at
            // which a premature free would already have happened.
            formAlive = !alive.expired();
          });
      EXPECT_TRUE(menuOpen) << "the scroll bar and its menu outlive the timer";
      EXPECT_TRUE(formAlive) << "nothing is freed while the scroll bar's event runs";
      // Checked for the close alone: it leaves the 30 rows in place, while a reload or clear has
      // changed the scroll range by the time "Bottom" is chosen.
      if (action == Close && formAlive) {
        EXPECT_TRUE(target.atBottom()) << "the choice made in the menu moved the list";
      }
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      EXPECT_EQ(FreeLaterPending(), 0u);
      if (action == Close) {
        EXPECT_TRUE(alive.expired()) << "the form is gone once the scroll bar's event returned";
      } else {
        ASSERT_FALSE(alive.expired());
        // A reload through the shared list operations fills in 5 rows, not the 30 the list started
        // with.
        EXPECT_EQ(target.list.count(), action == Reload ? size_t{kListRows} : 0u);
        EXPECT_EQ(target.list.parked(), 0u);
      }
      if (!alive.expired()) delete form;
    }
}

// ---- a row handed to a handler stays readable for as long as the handler runs ----

// A list of Rows rows on its own form whose timer reloads it every round; a button beside it.
class TimerReloadedList {
 public:
  // The constructor loads once, so the first rows are captioned "load 1 row N". The timer is off
  // until a test's handler enables it, which keeps that first load in place while the test selects
  // a row.
  explicit TimerReloadedList(int Rows) : kRows(Rows) {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 420, 360);
    lv = new TQUORListView(form.get());
    lv->SetAutoSave(false);
    lv->SetParent(form.get());
    lv->SetBounds(10, 10, 400, 300);
    lv->AddColumn("Name", 120);
    Reload();
    button = new TButton(form.get());
    button->SetParent(form.get());
    button->SetBounds(10, 320, 80, 25);
    timer = new TTimer(form.get());
    timer->SetEnabled(false);
    timer->SetInterval(1);
    timer->SetOnTimer([this](TObject*) {
      Reload();
      // Counted inside the tick, directly after the reload, when the rows just removed may still
      // be parked; the tests therefore allow one reload on top of the held row.
      mostParked = std::max(mostParked, lv->Items()->ParkedCount());
    });
    form->Show();
    QApplication::processEvents();
  }
  void Reload() {
    // The load number goes into every caption, so a row from an earlier load can be told from its
    // replacement at the same position.
    ++reloads;
    lv->Items()->BeginUpdate();
    lv->Items()->Clear();
    for (int i = 0; i < kRows; ++i)
      lv->Items()->Add("load " + std::to_string(reloads) + " row " + std::to_string(i))->AddSubItem("x");
    lv->Items()->EndUpdate();
  }
  const int kRows;
  std::unique_ptr<TForm> form;
  TQUORListView* lv = nullptr;
  TButton* button = nullptr;
  TTimer* timer = nullptr;
  // Atomic because the marquee wait reads it from a worker while the timer raises it on the UI
  // thread.
  std::atomic<int> reloads{0};
  size_t mostParked = 0;
};

// One wait of a handler, in which the list's timer reloads it at least once.
struct TReloadWait {
  const char* name;
  std::function<void(TimerReloadedList& L, TWinStatus& Status)> wait;
};

// All three entries note the reload count and wait for it to grow, so each wait is sure to span a
// reload if the timer is running. The later test picks entries by index, 0 for the message box and
// 2 for the marquee batch, so their order matters.
const TReloadWait kReloadWaits[] = {
    {"message box",
     [](TimerReloadedList& L, TWinStatus&) {
       const int before = L.reloads;
       AnswerMessageBoxWhen([&L, before] { return L.reloads > before; });
       QuorShowMessage("Delete?");
     }},
    {"progress steps",
     [](TimerReloadedList& L, TWinStatus& Status) {
       const int before = L.reloads;
       // The limit ends the wait if no reload comes; the caller then notices because its row has
       // not been removed.
       QElapsedTimer bound;
       bound.start();
       while (L.reloads == before && bound.elapsed() < test::kHangMs) Status.idle("step");
     }},
    {"marquee batch",
     [](TimerReloadedList& L, TWinStatus& Status) {
       const int before = L.reloads;
       // The worker does nothing but watch the counter. The reloads happen on the UI thread, which
       // keeps handling events while the action runs.
       Status.InvokeMarqueeAction([&L, before] {
         QElapsedTimer bound;
         bound.start();
         while (L.reloads == before && bound.elapsed() < test::kHangMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
       });
     }},
};

// Two ways to get a row, three waits and two repeat counts give 12 runs. The handler has a plain
// pointer and takes no hold of its own, so the row must be kept for it by the call it came from:
// the list's event, or reading the selection in the button's handler.
TEST_F(HandlerLifetimeTest, RowHandedToAHandlerStaysReadableThroughEveryWait) {
  enum TRoadKind { DoubleClickEdit, ButtonBeside };
  const std::pair<TRoadKind, const char*> roads[] = {
      {DoubleClickEdit, "double-click edit handler"}, {ButtonBeside, "button beside the list (the selection)"}};
  for (const auto& [road, roadName] : roads)
    for (const TReloadWait& w : kReloadWaits)
      for (int waits : {2, 10}) {
        SCOPED_TRACE(std::string(roadName) + ", " + std::to_string(waits) + " x " + w.name);
        TimerReloadedList list(200);
        list.lv->SetSelected(list.lv->Items()->GetItem(1));
        // Copied before the event, since the row leaves the list with the first reload and the
        // text is the yardstick for each later reading.
        const std::string caption = list.lv->Selected()->Caption();
        int handled = 0;
        std::vector<std::string> read;
        auto handler = [&](TQUORBaseListItem* Row) {
          ++handled;
          TWinStatus status("Laden", "", false, list.form.get());
          status.SetMax(1000);
          // Switched on inside the handler, so the first reload comes when the row has already
          // been handed over.
          list.timer->SetEnabled(true);
          for (int i = 0; i < waits; ++i) {
            w.wait(list, status);
            ASSERT_TRUE(Row->Removed()) << "reloaded away";
            // Read after every wait and not just at the end, because a row might outlive the first
            // nested loop and be freed in a later one.
            read.push_back(Row->Caption());
          }
          list.timer->SetEnabled(false);
        };
        if (road == DoubleClickEdit) {
          list.lv->OnEditAction = [&](TObject*, TQUORBaseListItem* Row) { handler(Row); };
          SendDoubleClick(Viewport(list.lv), {40, list.lv->HeaderHeight() + list.lv->RowHeight() * 3 / 2});
        } else {
          // The selection is read once, at the start of the click. Later reloads change the list's
          // selection, but not the pointer the handler works with.
          list.button->OnClick = [&](TObject*) { handler(list.lv->Selected()); };
          // The click runs the button's handler before returning, like the double click on the
          // other road.
          static_cast<QPushButton*>(list.button->Handle())->click();
        }
        EXPECT_EQ(handled, 1);
        ASSERT_EQ(read.size(), static_cast<size_t>(waits));
        for (const std::string& r : read) EXPECT_EQ(r, caption);
        // The row handed to the handler, plus at most one reload.
        EXPECT_LE(list.mostParked, static_cast<size_t>(list.kRows + 1));
        QApplication::processEvents();
        EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u) << "released once the handler returned";
      }
}

// Many waits behind one handler with a large list reloaded in each: what stays held out of the
// list is the row the handler holds plus at most one reload, however long the handler runs.
TEST_F(HandlerLifetimeTest, RowsParkedBehindALongHandlerStayFlat) {
  // Runs the waits often enough for slow growth to show: 200 waits with 200 rows, and 50 with
  // 2,000. If nothing were released before the handler returned, about 40,000 and 100,000 rows
  // would be held.
  struct TFlatCase {
    const char* name;
    int rows, waits;
    const TReloadWait& wait;
  };
  const TFlatCase cases[] = {{"200 message boxes", 200, 200, kReloadWaits[0]},
                             {"50 marquee batches of 2,000 rows", 2000, 50, kReloadWaits[2]}};
  for (const TFlatCase& k : cases) {
    SCOPED_TRACE(k.name);
    TimerReloadedList list(k.rows);
    list.lv->SetSelected(list.lv->Items()->GetItem(1));
    std::vector<size_t> parkedAfter;
    bool readable = true;
    list.lv->OnEditAction = [&](TObject*, TQUORBaseListItem* Row) {
      TWinStatus status("Laden", "", false, list.form.get());
      list.timer->SetEnabled(true);
      for (int i = 0; i < k.waits; ++i) {
        k.wait.wait(list, status);
        // Sampled after each wait, so the series shows how the held rows develop over the
        // handler's life.
        parkedAfter.push_back(list.lv->Items()->ParkedCount());
        // The handler's row is row 1 of the constructor's load, and its text must stay the same
        // after every reload. The flag keeps a single failure, so later good readings cannot hide
        // it.
        readable = readable && Row->Removed() && Row->Caption() == "load 1 row 1";
      }
      list.timer->SetEnabled(false);
    };
    SendDoubleClick(Viewport(list.lv), {40, list.lv->HeaderHeight() + list.lv->RowHeight() * 3 / 2});
    ASSERT_EQ(parkedAfter.size(), static_cast<size_t>(k.waits));
    EXPECT_TRUE(readable);
    const size_t most = *std::max_element(parkedAfter.begin(), parkedAfter.end());
    // Looks at the last 20 or 5 samples. A case needs at least ten waits, or the range would be
    // empty and there would be no element to read.
    const size_t lastTenth = *std::max_element(parkedAfter.end() - k.waits / 10, parkedAfter.end());
    // Both figures go into the test report only; the pass or fail rests on the maximum below.
    RecordProperty("most_parked", static_cast<int>(most));
    RecordProperty("most_parked_last_tenth", static_cast<int>(lastTenth));
    EXPECT_LE(most, static_cast<size_t>(k.rows + 1)) << "held rows grow with the waits";
    QApplication::processEvents();
    EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);
  }
}

// ---- timers, drop-downs and preview windows a control makes belong to it ----

// A preview that shows nothing; the rows are asked for by the preview handler.
struct TQuietPreview : IListViewPreview {
  // Stands in so that the lists have a preview to ask for. The handlers in the cases mark the
  // request as handled, so the rows are not drawn by this object.
  void SetNoPreview() override {}
  bool GetUseThread() const override { return false; }
  bool Empty() const override { return true; }
  void SetShowAllEnts(bool) override {}
  void ShowItem(TQUORBaseListItem*) override {}
};

// A control whose event runs from a timer, a drop-down or a preview window the control made:
// Build puts it on Form with Handler on that event and answers how to start the event and what
// the handler reads of the control after its wait.
struct TMadeWindowCase {
  const char* name;
  // The first function of the pair starts the event and the second reads the control. Starting is
  // not the same as running: several of these events come from a timer after the first function
  // has returned.
  std::function<std::pair<std::function<void()>, std::function<void()>>(TForm* Form, std::function<void()> Handler,
                                                                       TQuietPreview& Preview)>
      build;
};

// Five controls and two ways of closing give ten runs. These events start in a helper the control
// made for itself, so the hold on the control and its form must also be in force when the call
// does not come through the control's own window.
TEST_F(HandlerLifetimeTest, TimersDropDownsAndPreviewsOfAControlHoldItAndItsForm) {
  const TMadeWindowCase cases[] = {
      {"list view Enter (edit timer)",
       [](TForm* F, std::function<void()> H, TQuietPreview&) {
         TQUORListView* lv = NewListView(F, 10);
         lv->OnEditAction = [H](TObject*, TQUORBaseListItem*) { H(); };
         return std::pair{std::function<void()>([lv] {
                            lv->SetSelected(lv->Items()->GetItem(1));
                            lv->SetFocus();
                            SendKey(lv->Handle(), Qt::Key_Return);
                          }),
                          std::function<void()>([lv] { (void)lv->Selected(); })};
       }},
      {"list view preview timer",
       [](TForm* F, std::function<void()> H, TQuietPreview& P) {
         TQUORListView* lv = NewListView(F, 10);
         lv->PreviewInterval = 5;
         lv->SetPreview(&P);
         lv->OnNeedPreview = [H](TObject*, TQUORBaseListItem*, IListViewPreview*, bool& Handled) {
           // Set before the handler runs, so this closure touches none of the event's arguments
           // after the wait.
           Handled = true;
           H();
         };
         return std::pair{std::function<void()>([lv] { lv->SetSelected(lv->Items()->GetItem(2)); }),
                          std::function<void()>([lv] { (void)lv->Selected(); })};
       }},
      {"tree list preview timer",
       [](TForm* F, std::function<void()> H, TQuietPreview& P) {
         auto* tv = new TQuorTreeListview(F);
         tv->SetParent(F);
         tv->SetBounds(10, 10, 300, 120);
         tv->AddColumn("Name", 200);
         for (int i = 0; i < kListRows; ++i) tv->Items()->Add("row " + std::to_string(i));
         tv->SetPreviewInterval(5);
         tv->SetPreview(&P);
         tv->OnNeedPreview = [H](TObject*, TTreeListItemBase*, IListViewPreview*, bool& Handled) {
           Handled = true;
           H();
         };
         return std::pair{std::function<void()>([tv] { tv->SetSelected(tv->Items()->GetItem(2)); }),
                          std::function<void()>([tv] { (void)tv->Selected(); })};
       }},
      {"list combo losing the focus while open (focus-watch timer)",
       [](TForm* F, std::function<void()> H, TQuietPreview&) {
         // Built with an empty change handler, because the event under test is OnDropUp, raised
         // when the open list closes.
         TQuorWinListCombo* c = NewListCombo(F, [] {});
         c->OnDropUp = [H](TObject*) { H(); };
         auto* other = new TEdit(F);
         other->SetParent(F);
         other->SetBounds(200, 140, 100, 21);
         return std::pair{std::function<void()>([c, other] {
                            c->DropDown();
                            ASSERT_TRUE(c->DroppedDown());
                            // Moving the focus to a sibling while the list is open is what makes
                            // the combo close it; the handler then runs from the combo's timer.
                            other->SetFocus();
                          }),
                          std::function<void()>([c] { (void)c->Text(); })};
       }},
      {"grouped combo double click in its drop-down tree",
       [](TForm* F, std::function<void()> H, TQuietPreview&) {
         auto* c = new TQuorBaseGroupListCombo(F);
         c->SetParent(F);
         c->SetBounds(10, 140, 150, 21);
         for (int i = 0; i < kListRows; ++i) c->Items()->Add("row " + std::to_string(i))->SetTag(i);
         c->SetSelected(c->Items()->GetItem(0));
         c->OnChange = [H](TObject*) { H(); };
         return std::pair{std::function<void()>([c] {
                            c->DropDown();
                            TQuorTreeListview* tree = c->Tree();
                            ASSERT_NE(tree->Parent(), nullptr);
                            // Lets the newly opened drop-down settle before a row's rectangle is
                            // asked for, as the click is aimed by it.
                            QApplication::processEvents();
                            TRect r = tree->ItemDisplayRect(tree->Items()->GetItem(2), drBounds);
                            SendDoubleClick(tree->Handle(), {40, (r.Top + r.Bottom) / 2});
                          }),
                          std::function<void()>([c] { (void)c->Text(); })};
       }},
  };
  enum TCloser { HandlerCloses, FormTimerCloses };
  const std::pair<TCloser, const char*> closers[] = {
      {HandlerCloses, "closes its form (caFree) and shows a message box"},
      {FormTimerCloses, "shows a message box while a timer of the form closes it (caFree)"}};
  for (const TMadeWindowCase& k : cases)
    for (const auto& [closer, closerName] : closers) {
      SCOPED_TRACE(std::string(k.name) + ": the handler " + closerName);
      auto* form = new TForm(nullptr);
      form->SetBounds(100, 100, 400, 300);
      form->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
      auto alive = form->AliveToken();
      TQuietPreview preview;
      int calls = 0;
      bool returned = false, aliveAfterWait = false, closed = false;
      // Filled after build returns. The handler calls it, so it must not run before then; the
      // events start only with fire further down.
      std::function<void()> touch;
      auto [fire, reader] = k.build(
          form,
          [&, closer = closer] {
            if (calls++) return;
            if (closer == HandlerCloses) {
              form->Close();
              closed = true;
              // Armed after the close and before the box, so the form is already closing when the
              // handler begins to wait.
              AnswerMessageBox();
            } else {
              auto* t = new TTimer(form);
              t->SetInterval(1);
              t->SetOnTimer([t, form, &closed](TObject*) {
                // Switched off first, so that the box's loop cannot close the form a second time
                // through this timer.
                t->SetEnabled(false);
                closed = true;
                form->Close();
              });
              // The box is answered only when the timer has closed the form. Otherwise the handler
              // might return before the close, and the run would not test a form closed behind a
              // waiting handler.
              AnswerMessageBoxWhen([&closed] { return closed; });
            }
            QuorShowMessage("saved");
            // After the box only the stack and the control are read.
            aliveAfterWait = !alive.expired();
            // The control is read only if the form is still there, so an early free shows up as a
            // failed expectation rather than an access to freed memory.
            if (aliveAfterWait) touch();
            returned = true;
          },
          preview);
      touch = reader;
      form->Show();
      QApplication::processEvents();
      fire();
      // Waits on the end of the handler and not on its start, since the handler spends its time in
      // the message box.
      EXPECT_TRUE(WaitFor([&] { return returned; })) << "the event ran its handler";
      EXPECT_TRUE(closed);
      EXPECT_TRUE(aliveAfterWait) << "the form went while its control's handler waited";
      EXPECT_TRUE(WaitFor([&] { return alive.expired(); })) << "freed once nothing of it runs";
      EXPECT_EQ(FreeLaterPending(), 0u);
      if (!alive.expired()) delete form;
    }
}

// ---- a drop: the drag runs before any window sees the mouse, under holds of its own ----

TEST_F(HandlerLifetimeTest, DropHandlerMayCloseTheFormWaitOrThrow) {
  // One handler closes the form and handles events in the middle of the drop; the other throws.
  // Either way the drag must end, with its holds released and nothing left to free.
  const std::pair<const char*, std::function<void(TForm*)>> handlers[] = {
      {"closes its form (caFree) and waits",
       [](TForm* F) {
         F->Close();
         Application->ProcessMessages();
       }},
      {"throws", [](TForm*) { throw std::runtime_error("drop refused"); }},
  };
  for (const auto& [name, handler] : handlers) {
    SCOPED_TRACE(std::string("the drop handler ") + name);
    auto* form = new TForm(nullptr);
    form->SetBounds(100, 100, 400, 300);
    form->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
    auto alive = form->AliveToken();
    TTreeListviewBase* lv = NewTreeList(form);
    auto* source = new TPanel(form);
    source->SetParent(form);
    source->SetBounds(10, 200, 100, 40);
    int drops = 0, errors = 0;
    // The list has to accept the drag, or the release would not be delivered as a drop.
    lv->OnDragOver = [](TObject*, TObject*, int, int, TDragState, bool& Accept) { Accept = true; };
    lv->OnDragDrop = [&, h = handler](TObject*, TObject*, int, int) {
      ++drops;
      h(form);
    };
    // An exception from the drop handler is expected here, at the application's handler, and must
    // not travel on through the event call into the test.
    Application->OnException = [&](TObject*, const std::exception&) { ++errors; };
    // Makes the list the target wherever the pointer is, so the result does not depend on which
    // window lies at that screen position.
    SetDragTargetFinder([lv](TPoint) { return lv; });
    form->Show();
    QApplication::processEvents();
    // Starts the drag at once, without waiting for the pointer to move. The move below then brings
    // it over the list, and the release drops it there.
    source->BeginDrag(true);
    QPoint at(60, 30);
    SendMouse(lv->Handle(), QEvent::MouseMove, at);
    SendMouse(lv->Handle(), QEvent::MouseButtonRelease, at);
    // Both hooks outlive this pass of the loop unless they are cleared, and they capture the list
    // and a local counter that do not.
    SetDragTargetFinder(nullptr);
    Application->OnException = nullptr;
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(errors, std::string(name) == "throws" ? 1 : 0);
    // A single round has to be enough for the closed form to go, unlike the earlier tests, which
    // allow several.
    QApplication::processEvents();
    EXPECT_EQ(FreeLaterPending(), 0u);
    // The closing handler leaves no form to look at. The throwing one leaves it open, so it is
    // deleted below.
    if (alive.expired()) continue;
    EXPECT_NE(std::string(name), "closes its form (caFree) and waits") << "the form is gone after one round";
    delete form;
  }
}

}  // namespace
}  // namespace quor::test
