// A row renamed in place on a form while something else hooks the form's close too (a combo's
// drop-down opened meanwhile, a second in-place edit, a modal picking dialog), and then the edit
// ends by a refresh, by the row's delete, or the form closes by the user, by Esc or by its owner:
// nothing freed is reached, the form's own OnClose runs once, and the edit's change is saved or
// the user is told.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/wincombo.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/WinEdits.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "support/UiTest.h"

namespace quor::test::inplaceedit {
namespace {

enum class TMeanwhile { DropDown, SecondEdit, PickingDialog };
enum class TEnd { Refresh, RowDeleted, ClosedByUser, Esc, ClosedByOwner };

const char* Name(TMeanwhile M) {
  return M == TMeanwhile::DropDown ? "a combo's drop-down opened" : M == TMeanwhile::SecondEdit ? "a second in-place edit"
                                                                                                : "a modal picking dialog";
}
const char* Name(TEnd E) {
  switch (E) {
    case TEnd::Refresh: return "a refresh ends the edit";
    case TEnd::RowDeleted: return "the row deleted";
    case TEnd::ClosedByUser: return "the form closed by the user";
    case TEnd::Esc: return "the form closed by Esc";
    default: return "the form closed by its owner";
  }
}

class TPickCombo : public TQuorCombo {
 public:
  using TQuorCombo::TQuorCombo;

 protected:
  void CreateDropDownWnd() override {
    FDropDownWnd = std::make_unique<TQuorComboDropdownWnd>(this);
    FDropDownWnd->SetWidth(100);
  }
};

using InPlaceEditCloseTest = FormsTest;

struct TOutcome {
  int ownCloses = 0;
  std::vector<std::string> saved;  // "row=text" as the application saved it
  std::vector<std::string> told;
  bool freed = false;
  bool lingered = false;
};

TOutcome RunCase(TMeanwhile Meanwhile, TEnd End) {
  TOutcome out;
  SetListViewMessageFunc([&](const std::string& Text, int, bool) {
    out.told.push_back(Text);
    return int(mrOk);
  });
  auto* host = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
  host->SetBounds(100, 100, 700, 500);
  auto* form = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
  form->SetBounds(150, 150, 600, 400);
  form->OnClose = [&out](TObject*, TCloseAction& A) {
    ++out.ownCloses;
    A = caFree;
  };
  auto formAlive = form->AliveToken();
  auto* lv = new TQUORListView(form);
  lv->SetAutoSave(false);
  lv->SetParent(form);
  lv->SetBounds(10, 10, 300, 300);
  lv->AddColumn("Name", 200);
  auto* combo = new TPickCombo(form);
  combo->SetParent(form);
  combo->SetBounds(330, 10, 150, 21);
  auto* other = new TEdit(form);
  other->SetParent(form);
  other->SetBounds(330, 60, 150, 21);

  std::vector<std::string> db{"r0", "r1", "r2", "r3"};
  std::function<void()> load = [&] {
    lv->Items()->BeginUpdate();
    lv->Items()->Clear();
    for (const std::string& n : db) {
      TQUORBaseListItem* r = lv->Items()->Add(n);
      r->OnEditBegin = [](TObject*, TWinControl*& Editor, TRect, TQUORBaseListItem* R, int) {
        auto* e = new TEdit(nullptr);
        e->SetText(R->Text());
        Editor = e;
      };
      r->OnEditEnd = [&out](TObject*, TWinControl* Editor, TQUORBaseListItem* R, bool Abort, int, bool&) {
        if (!Abort) out.saved.push_back(R->Text() + "=" + Editor->Text());
      };
    }
    lv->Items()->EndUpdate();
  };
  load();

  auto rename = [&](int Row, const std::string& To) {
    TQUORBaseListItem* r = lv->Items()->GetItem(Row);
    r->BeginEdit();
    if (r->Editor()) r->Editor()->SetText(To);
  };
  auto end = [&] {
    switch (End) {
      case TEnd::Refresh: load(); break;
      case TEnd::RowDeleted: lv->Items()->Delete(lv->Items()->GetItem(1)); break;
      case TEnd::ClosedByUser: form->Handle()->close(); break;
      case TEnd::Esc: {
        form->SetActiveControl(other);
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
        QCoreApplication::sendEvent(other->Handle(), &e);
        break;
      }
      case TEnd::ClosedByOwner: host->Close(); break;
    }
  };
  const bool closes = End == TEnd::ClosedByUser || End == TEnd::Esc || End == TEnd::ClosedByOwner;

  QTimer::singleShot(0, [&] {
    rename(1, "eins");
    switch (Meanwhile) {
      case TMeanwhile::DropDown: combo->DropDown(); break;
      case TMeanwhile::SecondEdit: rename(2, "zwei"); break;
      case TMeanwhile::PickingDialog: {
        // The picker is open while the refresh or delete ends the edit; a close comes after it.
        TForm picker(nullptr);
        QTimer::singleShot(0, [&] {
          if (!closes) end();
          picker.SetModalResult(mrOk);
        });
        picker.ShowModal();
        break;
      }
    }
    if (Meanwhile != TMeanwhile::PickingDialog || closes) end();
    // The edit ended without the form: the user closes it now.
    if (!closes && !formAlive.expired()) form->Close();
  });

  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    out.lingered = true;
    if (!formAlive.expired()) {
      form->SetModalResult(mrAbort);
      form->Hide();
    }
  });
  guard.start(60000);
  host->Show();
  host->ShowModalChild(form, false, true);
  guard.stop();
  out.freed = WaitFor([&] { return formAlive.expired(); });
  if (!formAlive.expired()) delete form;
  delete host;
  QApplication::processEvents();
  SetListViewMessageFunc(nullptr);
  return out;
}

TEST_F(InPlaceEditCloseTest, TheFormsOwnCloseRunsOnceAndTheEditIsSavedOrTold) {
  for (TMeanwhile m : {TMeanwhile::DropDown, TMeanwhile::SecondEdit, TMeanwhile::PickingDialog})
    for (TEnd e : {TEnd::Refresh, TEnd::RowDeleted, TEnd::ClosedByUser, TEnd::Esc, TEnd::ClosedByOwner}) {
      SCOPED_TRACE(std::string(Name(m)) + ", " + Name(e));
      const TOutcome out = RunCase(m, e);
      EXPECT_FALSE(out.lingered);
      EXPECT_TRUE(out.freed) << "the closed form is freed";
      EXPECT_EQ(out.ownCloses, 1) << "the form's own OnClose";
      const bool saved = std::find(out.saved.begin(), out.saved.end(), "r1=eins") != out.saved.end();
      const bool told = std::any_of(out.told.begin(), out.told.end(),
                                    [](const std::string& T) { return T.find("\"r1\"") != std::string::npos; });
      EXPECT_TRUE(saved != told) << "the change saved or told, once";
      if (m == TMeanwhile::SecondEdit && e != TEnd::Refresh && e != TEnd::RowDeleted) {
        EXPECT_NE(std::find(out.saved.begin(), out.saved.end(), "r2=zwei"), out.saved.end())
            << "the second edit's change too";
      }
    }
}

// Hooks by reference: each listener runs once per close while its token lives, in the order added,
// whatever the others added or removed meanwhile; the form's own OnClose stays the form's.
TEST_F(InPlaceEditCloseTest, CloseListenersComeAndGoByReference) {
  TForm form(nullptr);
  std::vector<std::string> order;
  form.OnClose = [&](TObject*, TCloseAction&) { order.push_back("own"); };
  auto a = form.CloseListeners.Add([&](TObject*, TCloseAction&) { order.push_back("a"); });
  TListeners<TObject*, TCloseAction&>::TToken c;
  auto b = form.CloseListeners.Add([&](TObject*, TCloseAction&) {
    order.push_back("b");
    a.Reset();  // one that went is not called again
    c = form.CloseListeners.Add([&](TObject*, TCloseAction&) { order.push_back("c"); });
  });
  form.Show();
  form.Close();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "own"})) << "one added during a close waits for the next";
  order.clear();
  b.Reset();
  form.Show();
  form.Close();
  EXPECT_EQ(order, (std::vector<std::string>{"c", "own"}));
  // A token that outlives its form lets go quietly.
  auto gone = std::make_unique<TForm>(nullptr);
  auto late = gone->CloseListeners.Add([](TObject*, TCloseAction&) {});
  gone.reset();
  late.Reset();
  EXPECT_FALSE(late.Listening());
}

}  // namespace
}  // namespace quor::test::inplaceedit
