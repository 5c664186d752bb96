// Every end of a form's loop asks its close question: the form F, shown with ShowModal, as the
// modal child of a host page, with ShowButNotModal or through its helper in a host's help panel,
// carries a modal child C of its own; each road that ends F (its result, Close, its close button,
// its parent's close, its own code, the end of the program) asks C and then F once each,
// innermost first. A refusal keeps them open with their edits, and nothing asks again until the
// next attempt; agreed, they close and are freed.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/winobj.Panels.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

using FormCloseTest = test::FormsTest;

enum class TShownBy { ShowModal, ShowModalChild, ShowButNotModal, HelpPanel };
enum class TEnd { ResultSet, Close, CloseButton, ParentClose, OwnCode, Terminate };
enum class TAnswer { Agree, ChildRefuses, FormRefuses };

const char* Name(TShownBy S) {
  switch (S) {
    case TShownBy::ShowModal: return "ShowModal";
    case TShownBy::ShowModalChild: return "ShowModalChild";
    case TShownBy::ShowButNotModal: return "ShowButNotModal";
    case TShownBy::HelpPanel: return "ShowModal through its helper in a host's help panel";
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
  const bool hosted = c.shownBy == TShownBy::ShowModalChild || c.shownBy == TShownBy::HelpPanel;
  TQuorForm* host = hosted ? NewCloseForm("Host", hostEdit) : nullptr;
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
    case TShownBy::HelpPanel: {
      auto* panel = new TQuorPanel(host);
      panel->SetParent(host);
      panel->SetBounds(10, 60, 400, 300);
      form->SetHelpPanel(panel);
      host->Show();
      form->ShowModal();
      break;
    }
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
  for (TShownBy shownBy :
       {TShownBy::ShowModal, TShownBy::ShowModalChild, TShownBy::ShowButNotModal, TShownBy::HelpPanel})
    for (TEnd end : {TEnd::ResultSet, TEnd::Close, TEnd::CloseButton, TEnd::ParentClose, TEnd::OwnCode,
                     TEnd::Terminate})
      for (TAnswer answer : {TAnswer::Agree, TAnswer::ChildRefuses, TAnswer::FormRefuses}) {
        SCOPED_TRACE(std::string(Name(shownBy)) + ", " + Name(end) + ", " + Name(answer));
        RunCloseCase({shownBy, end, answer});
      }
}

// ---- Esc ----
//
// Esc is a close attempt like any other: each press asks the form that ends once, whichever form
// the key reached (the form itself, or the host whose help panel shows it), and a save question
// in its OnCloseQuery shows once per press. Refused, the form stays with its edit and the next
// press asks once again.

enum class TEscIn {
  ShowModal,         // a form shown with ShowModal
  ModalChild,        // a modal child of a shown page
  ShowButNotModal,   // a form in its local loop
  HelpPanelForm,     // a form shown through its helper in a host's help panel
  HelpPanelHost,     // the host's edit while that form shows
  ToolWindow,        // a form shown as a tool window beside its help form
  ToolWindowHost,    // the help form's edit while the tool window shows
};

const char* Name(TEscIn E) {
  switch (E) {
    case TEscIn::ShowModal: return "Esc in a ShowModal form";
    case TEscIn::ModalChild: return "Esc in a modal child";
    case TEscIn::ShowButNotModal: return "Esc in a ShowButNotModal form";
    case TEscIn::HelpPanelForm: return "Esc in the form in a help panel";
    case TEscIn::HelpPanelHost: return "Esc in the help panel's host";
    case TEscIn::ToolWindow: return "Esc in a tool window";
    case TEscIn::ToolWindowHost: return "Esc in the tool window's help form";
  }
  return "";
}

TQuorMessageForm* OpenQuestion() {
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible() && !f->Released())
      return f;
  return nullptr;
}

void RunEscCase(TEscIn where, bool refuseFirst) {
  TEdit *hostEdit = nullptr, *formEdit = nullptr;
  const bool hosted = where == TEscIn::ModalChild || where == TEscIn::HelpPanelForm ||
                      where == TEscIn::HelpPanelHost || where == TEscIn::ToolWindow ||
                      where == TEscIn::ToolWindowHost;
  TQuorForm* host = hosted ? NewCloseForm("EscHost", hostEdit) : nullptr;
  TQuorForm* form = NewCloseForm("EscForm", formEdit);
  auto hostAlive = host ? host->AliveToken() : std::weak_ptr<void>();
  auto formAlive = form->AliveToken();
  if (where == TEscIn::HelpPanelForm || where == TEscIn::HelpPanelHost) {
    auto* panel = new TQuorPanel(host);
    panel->SetParent(host);
    panel->SetBounds(10, 60, 300, 200);
    panel->SetTitle("Hilfe");
    form->SetHelpPanel(panel);
  }
  if (where == TEscIn::ToolWindow || where == TEscIn::ToolWindowHost) form->SetHelpForm(host);
  if (host) host->Show();

  // The save question: Yes saves and agrees, Cancel refuses. The first press gets the case's
  // answer, every later one Yes; once the case is decided nothing is asked.
  bool done = false;
  int asked = 0, questions = 0, hostAsked = 0;
  int answer = refuseFirst ? mrCancel : mrYes;
  form->OnCloseQuery = [&](TObject*, bool& CanClose) {
    if (done) return;
    ++asked;
    CanClose = QuorMessageDlg("Änderungen speichern?", mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbCancel}), 0,
                              mbYes) != mrCancel;
  };
  if (host)
    host->OnCloseQuery = [&](TObject*, bool&) {
      if (!done) ++hostAsked;
    };
  QTimer answerer;
  answerer.setInterval(1);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    if (TQuorMessageForm* q = OpenQuestion(); q && q->ModalResult() == mrNone) {
      ++questions;
      q->SetModalResult(answer);
    }
  });
  answerer.start();

  TEdit* target = where == TEscIn::HelpPanelHost || where == TEscIn::ToolWindowHost ? hostEdit : formEdit;
  auto press = [&] {
    TCustomForm* f = GetParentForm(target);
    if (f) f->SetActiveControl(target);
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    QCoreApplication::sendEvent(target->Handle(), &e);
  };

  // Press, let 40 ticks of a 1-ms timer pass (a second question would come meanwhile), take the
  // state; after a refusal press again, now agreeing.
  int askedAfterFirst = -1, ticks = 0;
  bool stayed = false;
  std::string textAfterRefusal;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ++ticks;
    if (ticks == 1) press();
    if (ticks != 40) return;
    ticker.stop();
    askedAfterFirst = asked;
    stayed = !formAlive.expired() && form->Visible();
    if (stayed) textAfterRefusal = formEdit->Text();
    if (refuseFirst && stayed) {
      answer = mrYes;
      press();
    }
  });

  bool lingered = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    lingered = true;
    done = true;
    if (!formAlive.expired()) {
      form->SetModalResult(mrAbort);
      form->Hide();
    }
  });
  guard.start(60000);
  QTimer::singleShot(0, [&] { ticker.start(); });
  TModalResult result = mrNone;
  switch (where) {
    case TEscIn::ShowModal: result = form->ShowModal(); break;
    case TEscIn::ModalChild: result = host->ShowModalChild(form, false, true); break;
    case TEscIn::ShowButNotModal: result = form->ShowButNotModal(); break;
    default: result = form->ShowModal(); break;
  }
  guard.stop();
  done = true;
  ticker.stop();
  answerer.stop();
  EXPECT_FALSE(lingered);

  if (refuseFirst) {
    EXPECT_EQ(askedAfterFirst, 1) << "the refused press asked once";
    EXPECT_TRUE(stayed) << "refused: the form stays";
    EXPECT_EQ(textAfterRefusal, "unsaved EscForm");
    EXPECT_EQ(asked, 2) << "the next press asked once more";
  } else {
    EXPECT_EQ(asked, 1) << "one press, one question";
  }
  EXPECT_EQ(questions, asked) << "each question showed once";
  EXPECT_EQ(hostAsked, 0) << "the host stays out of it";
  // A modal form's close turns its result into Cancel (a wizard page maps that to its exit).
  EXPECT_EQ(result, where == TEscIn::ShowModal ? mrCancel : mrAbort);
  if (host && !hostAlive.expired()) EXPECT_TRUE(host->Visible()) << "the host stays";
  // Freed by its close action; a helper's loop only hides it.
  EXPECT_TRUE(test::WaitFor([&] { return formAlive.expired() || !form->Visible(); })) << "the agreed form goes";
  if (!formAlive.expired()) delete form;
  if (host && !hostAlive.expired()) delete host;
  QCoreApplication::processEvents();
  EXPECT_EQ(FreeLaterPending(), 0u);
}

TEST_F(FormCloseTest, EscAsksTheFormThatEndsOncePerPress) {
  for (TEscIn where : {TEscIn::ShowModal, TEscIn::ModalChild, TEscIn::ShowButNotModal, TEscIn::HelpPanelForm,
                       TEscIn::HelpPanelHost, TEscIn::ToolWindow, TEscIn::ToolWindowHost})
    for (bool refuseFirst : {false, true}) {
      SCOPED_TRACE(std::string(Name(where)) + (refuseFirst ? ", refused, then agreed" : ", agreed"));
      RunEscCase(where, refuseFirst);
    }
}

}  // namespace
}  // namespace quor
