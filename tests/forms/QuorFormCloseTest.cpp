// Every end of a form's loop asks its close question: the form F, shown with ShowModal, as the
// modal child of a host page or with ShowButNotModal, carries a modal child C of its own; each road
// that ends F (its result, Close, its close button, its parent's close, its own code, the end of
// the program) asks C and then F once each, innermost first. A refusal keeps them open with their
// edits, and nothing asks again until the next attempt; agreed, they close and are freed.

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

using FormCloseTest = test::FormsTest;

enum class TShownBy { ShowModal, ShowModalChild, ShowButNotModal };
enum class TEnd { ResultSet, Close, CloseButton, ParentClose, OwnCode, Terminate };
enum class TAnswer { Agree, ChildRefuses, FormRefuses };

const char* Name(TShownBy S) {
  switch (S) {
    case TShownBy::ShowModal: return "ShowModal";
    case TShownBy::ShowModalChild: return "ShowModalChild";
    case TShownBy::ShowButNotModal: return "ShowButNotModal";
  }
  return "";
}

const char* Name(TEnd E) {
  switch (E) {
    case TEnd::ResultSet: return "an Abort button";
    case TEnd::Close: return "Close";
    case TEnd::CloseButton: return "the close button";
    case TEnd::ParentClose: return "the parent's close";
    case TEnd::OwnCode: return "its own SetModalResult from a timer";
    case TEnd::Terminate: return "Application->Terminate";
  }
  return "";
}

const char* Name(TAnswer A) {
  switch (A) {
    case TAnswer::Agree: return "agree";
    case TAnswer::ChildRefuses: return "the child refuses";
    case TAnswer::FormRefuses: return "the form refuses";
  }
  return "";
}

TQuorForm* NewCloseForm(const char* FormName, TEdit*& Edit) {
  auto* f = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
  f->SetName(FormName);
  f->SetBounds(300, 200, 500, 400);
  f->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
  Edit = new TEdit(f);
  Edit->SetParent(f);
  Edit->SetText(std::string("unsaved ") + FormName);
  return f;
}

struct TCloseCase {
  TShownBy shownBy;
  TEnd end;
  TAnswer answer;
};

void RunCloseCase(const TCloseCase& c) {
  // The end of the program is tried on an application of the case's own.
  TApplication* program = Application;
  if (c.end == TEnd::Terminate) Application = new TApplication();
  TEdit *hostEdit = nullptr, *formEdit = nullptr, *childEdit = nullptr;
  TQuorForm* host = c.shownBy == TShownBy::ShowModalChild ? NewCloseForm("Host", hostEdit) : nullptr;
  TQuorForm* form = NewCloseForm("Form", formEdit);
  TQuorForm* child = NewCloseForm("Child", childEdit);
  auto hostAlive = host ? host->AliveToken() : std::weak_ptr<void>();
  auto formAlive = form->AliveToken(), childAlive = child->AliveToken();
  auto* abort = new TButton(form);
  abort->SetParent(form);
  abort->SetModalResult(mrAbort);
  auto* ownTimer = new TTimer(form);
  ownTimer->SetEnabled(false);
  ownTimer->SetInterval(1);
  ownTimer->SetOnTimer([&](TObject*) {
    ownTimer->SetEnabled(false);
    form->SetModalResult(mrOk);
  });

  // Once the case is decided the questions agree without counting: the test's own end.
  bool done = false;
  int hostAsked = 0, formAsked = 0, childAsked = 0;
  std::vector<std::string> order;
  if (host)
    host->OnCloseQuery = [&](TObject*, bool&) {
      if (done) return;
      ++hostAsked;
      order.push_back("host");
    };
  form->OnCloseQuery = [&](TObject*, bool& CanClose) {
    if (done) return;
    ++formAsked;
    order.push_back("form");
    CanClose = c.answer != TAnswer::FormRefuses;
  };
  child->OnCloseQuery = [&](TObject*, bool& CanClose) {
    if (done) return;
    ++childAsked;
    order.push_back("child");
    CanClose = c.answer != TAnswer::ChildRefuses;
  };

  auto fire = [&] {
    switch (c.end) {
      case TEnd::ResultSet: abort->Click(); break;
      case TEnd::Close: form->Close(); break;
      case TEnd::CloseButton: form->Handle()->close(); break;
      // A form shown on its own is the parent of its modal child.
      case TEnd::ParentClose: (host ? host : form)->Close(); break;
      case TEnd::OwnCode: ownTimer->SetEnabled(true); break;
      case TEnd::Terminate: Application->Terminate(); break;
    }
  };

  // After a refusal: many events (a 1-ms timer's ticks) pass with no second question, then the
  // state is taken and the forms end by the test.
  bool stayed = false, formKept = false;
  std::string formText, childText;
  int ticks = 0, askedAfterRefusal = -1;
  auto* ticker = new QTimer();
  ticker->setInterval(1);
  QObject::connect(ticker, &QTimer::timeout, [&] {
    if (++ticks < 40) return;
    ticker->stop();
    askedAfterRefusal = hostAsked + formAsked + childAsked;
    formKept = !formAlive.expired() && form->Visible();
    if (formKept) formText = formEdit->Text();
    stayed = formKept && !childAlive.expired() && child->Visible() && form->ModalChild == child &&
             child->ModalParent() == form;
    if (stayed) childText = childEdit->Text();
    done = true;
    if (c.end == TEnd::Terminate) {
      Application->Terminate();
    } else if (!formAlive.expired()) {
      if (!childAlive.expired()) child->SetModalResult(mrOk);
      if (!formAlive.expired()) form->SetModalResult(mrOk);
    }
  });

  TModalResult childResult = mrNone;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      fire();
      if (c.answer != TAnswer::Agree) ticker->start();
    });
    childResult = form->ShowModalChild(child, false, true);
  });

  // Loops that outlive their end would hang here: end them from outside and tell.
  bool lingered = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    lingered = true;
    done = true;
    for (auto [f, alive] : {std::pair{child, childAlive}, std::pair{form, formAlive}})
      if (!alive.expired()) {
        f->SetModalResult(mrAbort);
        f->Hide();
      }
  });
  guard.start(60000);
  switch (c.shownBy) {
    case TShownBy::ShowModal: form->ShowModal(); break;
    case TShownBy::ShowModalChild:
      host->Show();
      host->ShowModalChild(form, false, true);
      break;
    case TShownBy::ShowButNotModal: form->ShowButNotModal(); break;
  }
  guard.stop();
  EXPECT_FALSE(lingered);
  (void)childResult;

  const bool hostAsks = host && c.end == TEnd::ParentClose;
  switch (c.answer) {
    case TAnswer::Agree:
      EXPECT_EQ(childAsked, 1);
      EXPECT_EQ(formAsked, 1);
      EXPECT_EQ(hostAsked, hostAsks ? 1 : 0);
      EXPECT_EQ(order, hostAsks ? (std::vector<std::string>{"child", "form", "host"})
                                : (std::vector<std::string>{"child", "form"}));
      EXPECT_TRUE(test::WaitFor([&] {
        return formAlive.expired() && childAlive.expired() && (!hostAsks || hostAlive.expired());
      })) << "agreed forms close and are freed";
      break;
    case TAnswer::ChildRefuses:
      EXPECT_EQ(childAsked, 1);
      EXPECT_EQ(formAsked, 0);
      EXPECT_EQ(hostAsked, 0);
      EXPECT_EQ(askedAfterRefusal, 1) << "asked once per attempt";
      EXPECT_TRUE(stayed) << "the chain stays open";
      EXPECT_EQ(formText, "unsaved Form");
      EXPECT_EQ(childText, "unsaved Child");
      break;
    case TAnswer::FormRefuses:
      EXPECT_EQ(childAsked, 1);
      EXPECT_EQ(formAsked, 1);
      EXPECT_EQ(hostAsked, 0);
      EXPECT_EQ(askedAfterRefusal, 2) << "asked once per attempt";
      EXPECT_TRUE(formKept) << "the form stays";
      EXPECT_EQ(formText, "unsaved Form");
      // The child agreed: it ended with its agreement or stayed whole with the form.
      break;
  }
  if (host) {
    if (!hostAlive.expired() && !hostAsks) EXPECT_TRUE(host->Visible()) << "the host stays";
    if (!hostAlive.expired()) delete host;
  }
  // What the case ended without freeing (a refusal's chain ended by the test) goes now.
  test::WaitFor([&] { return formAlive.expired() && childAlive.expired(); });
  if (!childAlive.expired()) delete child;
  if (!formAlive.expired()) delete form;
  delete ticker;
  QCoreApplication::processEvents();
  EXPECT_EQ(FreeLaterPending(), 0u);
  if (c.end == TEnd::Terminate) {
    delete Application;
    Application = program;
  }
}

TEST_F(FormCloseTest, EveryEndOfAFormsLoopAsksItsChainOnceInnermostFirst) {
  for (TShownBy shownBy : {TShownBy::ShowModal, TShownBy::ShowModalChild, TShownBy::ShowButNotModal})
    for (TEnd end : {TEnd::ResultSet, TEnd::Close, TEnd::CloseButton, TEnd::ParentClose, TEnd::OwnCode,
                     TEnd::Terminate})
      for (TAnswer answer : {TAnswer::Agree, TAnswer::ChildRefuses, TAnswer::FormRefuses}) {
        SCOPED_TRACE(std::string(Name(shownBy)) + ", " + Name(end) + ", " + Name(answer));
        RunCloseCase({shownBy, end, answer});
      }
}

}  // namespace
}  // namespace quor
