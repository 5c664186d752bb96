// Handlers that free what the running event code still uses: a form closed with caFree by a
// handler that then processes messages or shows a notice, rows freed by a refresh timer while
// a handler waits (in-place edit, record dialog, progress window, modal child, non-modal show).
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/TreeListReport.h"
#include "controls/TreeListView.h"
#include "controls/wingroupcombo.h"
#include "controls/winlistcombo.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/WinEdits.h"
#include "forms/WinStatus.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NestedLoop.h"
#include "support/UiTest.h"

namespace quor::test {
namespace {

void SendMouse(QWidget* W, QEvent::Type Type, QPoint At) {
  QMouseEvent e(Type, QPointF(At), W->mapToGlobal(QPointF(At)), Qt::LeftButton,
                Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W, &e);
}

// Press, release and double click, as the platform delivers a double click.
void SendDoubleClick(QWidget* W, QPoint At) {
  SendMouse(W, QEvent::MouseMove, At);
  SendMouse(W, QEvent::MouseButtonPress, At);
  SendMouse(W, QEvent::MouseButtonRelease, At);
  SendMouse(W, QEvent::MouseButtonDblClick, At);
  SendMouse(W, QEvent::MouseButtonRelease, At);
}

void SendKey(QWidget* W, int Key, const QString& Text = {}) {
  QKeyEvent e(QEvent::KeyPress, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(W, &e);
}

QWidget* Viewport(TWinControl* C) { return static_cast<QAbstractScrollArea*>(C->Handle())->viewport(); }

// Answers the next framework message box.
void AnswerMessageBox() {
  QTimer::singleShot(0, [] {
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
        f->SetModalResult(mrOk);
        return;
      }
    AnswerMessageBox();
  });
}

// A list combo of three rows on Form, the first chosen; OnChange runs Handler.
TQuorWinListCombo* ListCombo(TForm* Form, std::function<void()> Handler) {
  auto* c = new TQuorWinListCombo(Form);
  c->SetParent(Form);
  c->SetBounds(10, 10, 150, 21);
  for (int i = 0; i < 3; ++i) static_cast<TQUORListItems*>(c->Items())->Add("row " + std::to_string(i))->Tag = i;
  c->SetSelectedTag(0);
  c->OnChange = [Handler](TObject*) { Handler(); };
  return c;
}

class HandlerLifetimeTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    clock = std::make_shared<TManualClock>();
    clock->Advance(100000);
    SetUiClock(clock);
  }
  void TearDown() override {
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
         TQuorWinListCombo* c = ListCombo(F, H);
         return std::function<void()>([c] {
           c->DropDown();
           TQUORListView* lv = c->DropDownListview();
           ASSERT_NE(lv, nullptr);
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
      auto* form = new TForm(nullptr);
      form->SetBounds(100, 100, 400, 300);
      form->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
      auto alive = form->AliveToken();
      int calls = 0;
      bool aliveAfterWait = false;
      std::function<void()> fire = c.build(form, [&] {
        if (calls++) return;
        // This closure lives in the control: after the wait only what is on the stack is read.
        bool* result = &aliveAfterWait;
        std::weak_ptr<void>* token = &alive;
        form->Close();
        w.wait();
        *result = !token->expired();
      });
      form->Show();
      QApplication::processEvents();
      fire();
      EXPECT_GE(calls, 1);
      EXPECT_TRUE(aliveAfterWait) << "freed inside the handler's own nested loop";
      EXPECT_TRUE(WaitFor([&] { return alive.expired(); }, 2000)) << "freed once back in the loop";
      if (!alive.expired()) delete form;
    }
}

// ---- rows freed by a refresh timer while a handler waits ----

// A list with a refresh timer that replaces its 100 rows every round; counts how many rows were
// parked at most.
class RefreshedList {
 public:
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
    lv->Items()->BeginUpdate();
    if (!keep) {
      lv->Items()->Clear();
    } else {
      for (int i = lv->Items()->count() - 1; i >= 0; --i)
        if (lv->Items()->GetItem(i) != keep) lv->Items()->Delete(lv->Items()->GetItem(i));
    }
    for (int i = 0; i < kRows; ++i) lv->Items()->Add("row " + std::to_string(i))->AddSubItem(std::to_string(i));
    lv->Items()->EndUpdate();
  }
  // Reloads Rounds times from a timer, then calls Done.
  void StartRefresh(int Rounds, std::function<void()> Done) {
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this, Rounds, Done] {
      if (++rounds > Rounds) {
        timer.stop();
        Done();
        return;
      }
      {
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
  QTimer timer;
  int rounds = 0;
  size_t maxParked = 0;
  TQUORBaseListItem* keep = nullptr;
};

TEST_F(HandlerLifetimeTest, RowEditedInPlaceIsReloadedAwayWhileEditAltWaits) {
  RefreshedList list;
  TQUORBaseListItem* row = list.lv->Items()->GetItem(3);
  int begun = 0;
  row->OnEditBegin = [&](TObject*, TWinControl*& Editor, TRect, TQUORBaseListItem*, int) {
    ++begun;
    Editor = new TQuorEdit(nullptr);
    list.StartRefresh(5, [] {});
  };
  EXPECT_TRUE(row->EditAlt());  // ends when the reload takes the row away
  EXPECT_EQ(begun, 1);
  EXPECT_GE(list.rounds, 1);
  EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);

  // A long edit behind many reloads that keep the edited row: the rows they replace are freed.
  RefreshedList longer;
  TQUORBaseListItem* kept = longer.lv->Items()->GetItem(3);
  longer.keep = kept;
  kept->OnEditBegin = [&](TObject*, TWinControl*& Editor, TRect, TQUORBaseListItem*, int) {
    Editor = new TQuorEdit(nullptr);
    longer.StartRefresh(40, [kept] { kept->EndEdit(false); });
  };
  EXPECT_TRUE(kept->EditAlt());
  EXPECT_GT(longer.rounds, 40);
  EXPECT_LE(longer.maxParked, static_cast<size_t>(RefreshedList::kRows));
}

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
    TQuorListViewActions* actions = a.get();
    list.lv->SetActions(std::move(a));
    list.lv->SetSelected(list.lv->Items()->GetItem(2));
    int dialogs = 0;
    actions->OnItemCreateDialog = [&](TQUORBaseListItem*, TQuorCustomFormWrapper*, int&, int&, int&, TWinControl*,
                                      TQuorSizedDialogForm* Form) {
      ++dialogs;
      list.StartRefresh(3, [Form] { Form->SetModalResult(mrOk); });
    };
    if (k.reloadBeforeDialog)
      QTimer::singleShot(0, [&] {
        auto guard = list.lv->CallGuard();
        list.Reload();
      });
    if (k.insert) {
      TQUORBaseListItem* inserted = nullptr;
      EXPECT_FALSE(actions->InsertItemDlg(inserted));
      EXPECT_EQ(inserted, nullptr);
    } else {
      EXPECT_FALSE(actions->EditSelectedDlg()) << "the edited row was reloaded away";
    }
    EXPECT_EQ(dialogs, k.reloadBeforeDialog ? 0 : 1);
    EXPECT_EQ(list.lv->Items()->count(), RefreshedList::kRows);
    EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);
  }
}

// A double-click handler waits in one of the framework's wait loops while a refresh timer
// reloads the list many times: rows parked stay within what one reload holds.
TEST_F(HandlerLifetimeTest, RowsParkedBehindAWaitingHandlerStayBounded) {
  constexpr int kRounds = 40;
  struct TWaitCase {
    const char* name;
    std::function<void(RefreshedList&)> wait;
  };
  const TWaitCase waits[] = {
      {"progress window",
       [](RefreshedList& L) {
         std::atomic<bool> done{false};
         L.StartRefresh(kRounds, [&] { done = true; });
         TWinStatus status("Laden", "", false, nullptr);
         status.InvokeMarqueeAction([&] {
           while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         });
       }},
      {"sized form as modal child",
       [](RefreshedList& L) {
         auto parent = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
         parent->SetBounds(100, 100, 400, 300);
         parent->Show();
         auto* child = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
         std::unique_ptr<TQuorForm> owned(child);
         L.StartRefresh(kRounds, [child] { child->SetModalResult(mrOk); });
         EXPECT_EQ(parent->ShowModalChild(child, false, true), mrOk);
       }},
      {"shown but not modal",
       [](RefreshedList& L) {
         auto f = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
         f->SetBounds(100, 100, 300, 200);
         TQuorForm* raw = f.get();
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
    SendDoubleClick(Viewport(list.lv), {40, list.lv->HeaderHeight() + list.lv->RowHeight() * 3 / 2});
    EXPECT_EQ(handled, 1);
    EXPECT_GT(list.rounds, kRounds);
    EXPECT_LE(list.maxParked, static_cast<size_t>(RefreshedList::kRows));
    EXPECT_EQ(list.lv->Items()->ParkedCount(), 0u);
  }
}

}  // namespace
}  // namespace quor::test
