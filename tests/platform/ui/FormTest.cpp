#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FolderPicker.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiThread.h"
#include "support/UiTest.h"

namespace quor {
namespace {

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
  }
  void TearDown() override { SetScreenProvider(nullptr); }
};

TEST_F(FormTest, ShowModalEndsWhenAButtonSetsModalResult) {
  TForm form(nullptr);
  auto* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetModalResult(mrOk);
  QTimer::singleShot(0, [&] { ok->Click(); });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_FALSE(form.Visible());
  EXPECT_FALSE(form.Modal());
}

TEST_F(FormTest, ModalLoopGoesOnWhileCloseQueryRefuses) {
  TForm form(nullptr);
  int asked = 0;
  form.OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++asked >= 2; };
  QTimer::singleShot(0, [&] {
    form.SetModalResult(mrYes);  // refused
    QTimer::singleShot(0, [&] {
      EXPECT_TRUE(form.Visible());
      EXPECT_EQ(form.ModalResult(), mrNone);
      form.Close();  // accepted: a modal Close answers Cancel
    });
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
}

TEST_F(FormTest, NestedModalFormsEndInnerFirst) {
  TForm outer(nullptr), inner(nullptr);
  TModalResult innerResult = mrNone;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] { inner.SetModalResult(mrNo); });
    innerResult = inner.ShowModal();
    outer.SetModalResult(mrRetry);
  });
  EXPECT_EQ(outer.ShowModal(), mrRetry);
  EXPECT_EQ(innerResult, mrNo);
}

// The end of the program ends every modal form's loop with mrCancel, innermost first, and a
// modal form shown afterwards ends at once; one whose close refuses stays until it agrees.
TEST_F(FormTest, TerminateEndsEveryModalLoop) {
  TApplication* program = Application;
  Application = new TApplication();
  TForm outer(nullptr), inner(nullptr), late(nullptr), stubborn(nullptr);
  // A loop that outlives the end would hang here: end them from outside (mrAbort tells).
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    for (TForm* f : {&stubborn, &late, &inner, &outer})
      if (f->Modal()) f->SetModalResult(mrAbort);
  });
  guard.start(test::kHangMs);
  TModalResult innerResult = mrNone, lateResult = mrNone, stubbornResult = mrNone;
  int asked = 0;
  stubborn.OnCloseQuery = [&](TObject*, bool& CanClose) {
    // The first time it refuses and asks to be closed again a little later.
    CanClose = ++asked > 1;
    if (!CanClose) QTimer::singleShot(20, [&] { stubborn.Close(); });
  };
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(0, [&] { Application->Terminate(); });
      stubbornResult = stubborn.ShowModal();
    });
    innerResult = inner.ShowModal();
    lateResult = late.ShowModal();
  });
  EXPECT_EQ(outer.ShowModal(), mrCancel);
  guard.stop();
  EXPECT_EQ(stubbornResult, mrCancel);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(innerResult, mrCancel);
  EXPECT_EQ(lateResult, mrCancel);
  EXPECT_FALSE(late.Visible());
  delete Application;
  Application = program;
}

TEST_F(FormTest, ShowModalOfAVisibleFormIsRefused) {
  TForm form(nullptr);
  form.Show();
  EXPECT_THROW(form.ShowModal(), EInvalidOperation);
}

// The rule itself, per object: a released form is hidden at once and waits for the code of its
// own that runs (here its timer's handler, whatever loops that opens), not for the holds of
// other forms (the dialog it was released under); then it goes back in the event loop.
TEST_F(FormTest, ReleasedFormWaitsForItsOwnHoldsOnly) {
  auto* released = new TForm(nullptr);
  released->Show();
  auto alive = released->AliveToken();
  TForm dialog(nullptr);
  std::vector<std::string> seen;
  auto note = [&](const char* Where) { seen.push_back(std::string(Where) + (alive.expired() ? " freed" : " alive")); };
  auto* timer = new TTimer(released);  // the released form's own timer runs inside the dialog
  timer->SetInterval(1);
  timer->SetOnTimer([&, timer](TObject*) {
    timer->SetEnabled(false);
    released->Release();
    EXPECT_FALSE(released->Visible()) << "hidden at once";
    Application->ProcessMessages();
    note("ProcessMessages");
    QTimer::singleShot(0, [] {});
    Application->HandleMessage();
    note("HandleMessage");
    TForm inner(nullptr);
    QTimer::singleShot(0, [&] {
      note("inner dialog");
      inner.SetModalResult(mrOk);
    });
    inner.ShowModal();
    note("handler end");
    QTimer::singleShot(0, [&] {
      note("dialog's next round");
      dialog.SetModalResult(mrOk);
    });
  });
  dialog.ShowModal();
  EXPECT_EQ(seen, (std::vector<std::string>{"ProcessMessages alive", "HandleMessage alive", "inner dialog alive",
                                            "handler end alive", "dialog's next round freed"}));
  EXPECT_EQ(FreeLaterPending(), 0u);

  // Released while no hold stands: freed in the next round of whatever loop runs.
  auto* second = new TForm(nullptr);
  auto secondAlive = second->AliveToken();
  second->Release();
  EXPECT_FALSE(secondAlive.expired());
  QCoreApplication::processEvents();
  EXPECT_TRUE(secondAlive.expired());

  // A modal form released from inside its own loop ends it and goes once the wait returned.
  auto* modal = new TForm(nullptr);
  auto modalAlive = modal->AliveToken();
  QTimer::singleShot(0, [&] { modal->Release(); });
  EXPECT_EQ(modal->ShowModal(), mrCancel);
  EXPECT_FALSE(modalAlive.expired());
  EXPECT_TRUE(test::WaitFor([&] { return modalAlive.expired(); }));
}

// A form kept open all day (a wizard's main window, a record dialog) whose timer shows notices
// and closes them with caFree: each notice goes once its own code is done, inside the long wait,
// not when the long form closes.
TEST_F(FormTest, NoticesClosedUnderALongLivedModalFormGoOneByOne) {
  constexpr int kNotices = 200;
  TForm main(nullptr);
  auto* timer = new TTimer(&main);
  std::vector<std::weak_ptr<void>> notices;
  size_t mostPending = 0;
  int lingering = 0;  // notices older than the last one still there at a tick
  timer->SetInterval(1);
  timer->SetOnTimer([&](TObject*) {
    mostPending = std::max(mostPending, FreeLaterPending());
    for (size_t i = 0; i + 1 < notices.size(); ++i) lingering += notices[i].expired() ? 0 : 1;
    if (static_cast<int>(notices.size()) == kNotices) {
      main.SetModalResult(mrOk);
      return;
    }
    auto* notice = new TForm(nullptr);
    notice->SetCaption("Notice " + std::to_string(notices.size()));
    notice->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
    notice->Show();
    notices.push_back(notice->AliveToken());
    notice->Close();
  });
  timer->SetEnabled(true);
  EXPECT_EQ(main.ShowModal(), mrOk);
  EXPECT_LE(mostPending, 1u) << "released notices wait for the long-lived form";
  EXPECT_EQ(lingering, 0);
  QCoreApplication::processEvents();
  for (auto& n : notices) EXPECT_TRUE(n.expired());
  EXPECT_EQ(FreeLaterPending(), 0u);
}

// A long-lived modal form whose timer rebuilds its page (a panel of edits, made and deleted):
// the windows of the deleted pages go one by one, not when the modal form closes.
TEST_F(FormTest, PagesRebuiltUnderALongLivedModalFormGoOneByOne) {
  constexpr int kRebuilds = 200;
  TForm main(nullptr);
  main.SetBounds(0, 0, 400, 300);
  auto* timer = new TTimer(&main);
  TPanel* page = nullptr;
  int rebuilds = 0;
  size_t mostPending = 0;
  std::vector<QPointer<QWidget>> windows;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TObject*) {
    mostPending = std::max(mostPending, FreeLaterPending());
    delete page;
    page = nullptr;
    if (rebuilds == kRebuilds) {
      main.SetModalResult(mrOk);
      return;
    }
    ++rebuilds;
    page = new TPanel(&main);
    page->SetParent(&main);
    page->SetAlign(alClient);
    for (int i = 0; i < 10; ++i) {
      auto* edit = new TEdit(page);
      edit->SetParent(page);
      edit->SetBounds(10, 10 + 25 * i, 120, 21);
    }
    windows.emplace_back(page->Handle());
  });
  timer->SetEnabled(true);
  EXPECT_EQ(main.ShowModal(), mrOk);
  EXPECT_EQ(rebuilds, kRebuilds);
  EXPECT_LE(mostPending, 1u) << "deleted pages wait for the long-lived form";
  size_t left = 0;
  for (size_t i = 0; i + 1 < windows.size(); ++i) left += windows[i].isNull() ? 0 : 1;
  EXPECT_LE(left, 1u) << "page windows still there when the modal form closed";
  QCoreApplication::processEvents();
  EXPECT_EQ(FreeLaterPending(), 0u);
}

// Windows of controls freed directly while a hold stands are hidden and deleted with the
// released objects, never by the platform's own deferred delete inside a nested loop (which
// would take a message box on the stack, a child of that window, with it).
TEST_F(FormTest, WindowOfAControlFreedUnderAHoldWaitsForTheHoldToEnd) {
  auto* form = new TForm(nullptr);
  form->Show();
  QPointer<QWidget> window = form->Handle();
  {
    THold hold(form, TRoad::WindowEvent);
    delete form;
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isNull()) << "still held";
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(FreeLaterPending(), 0u);
}

TEST_F(FormTest, NonModalCloseWithCaFreeReleasesTheForm) {
  auto* form = new TForm(nullptr);
  auto token = form->AliveToken();
  form->OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
  form->Show();
  form->Close();
  EXPECT_TRUE(test::WaitFor([&] { return token.expired(); }));
}

TEST_F(FormTest, EscapeClicksTheCancelButtonAndKeyPreviewSeesKeysFirst) {
  TForm form(nullptr);
  form.SetKeyPreview(true);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  auto* cancel = new TButton(&form);
  cancel->SetParent(&form);
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  std::vector<std::string> order;
  form.OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
    order.push_back("form");
    if (key == VK_F2) key = 0;
  };
  edit->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { order.push_back("edit"); };
  QTimer::singleShot(0, [&] {
    QWidget* w = edit->Handle();
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &f2);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &esc);
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(order, (std::vector<std::string>{"form", "form", "edit"}));
}

// A form disabled while it waits on a task (its buttons look grey) must not start its default or
// cancel button from a key that still reaches its window or one of its controls.
TEST_F(FormTest, DisabledFormTakesNoDialogKeys) {
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  auto* next = new TButton(&form);
  next->SetParent(&form);
  next->SetCaption("&Save");
  next->SetDefault(true);
  auto* cancel = new TButton(&form);
  cancel->SetParent(&form);
  cancel->SetCancel(true);
  int clicks = 0;
  next->OnClick = [&](TObject*) { ++clicks; };
  cancel->OnClick = [&](TObject*) { ++clicks; };
  form.Show();
  auto press = [](QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &e);
  };
  auto pressAll = [&] {
    for (QWidget* w : {form.Handle(), edit->Handle()}) {
      press(w, Qt::Key_Return, Qt::NoModifier, "\r");
      press(w, Qt::Key_Escape, Qt::NoModifier, "\x1b");
      press(w, Qt::Key_S, Qt::AltModifier, "s");
    }
  };
  form.SetEnabled(false);
  pressAll();
  EXPECT_EQ(clicks, 0);
  form.SetEnabled(true);
  press(edit->Handle(), Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(clicks, 1);
  form.Hide();
}

// The folder picker's own texts follow the wizard's language (the toolkit's translations are in
// scripts/deps.txt); English again and a language without a file leave Qt's English texts.
TEST_F(FormTest, DialogLanguageSwitchesTheToolkitsOwnTexts) {
  auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:").toStdString(); };
  ASSERT_EQ(lookIn(), "Look in:");
  EXPECT_TRUE(SetDialogLanguage("de"));
  EXPECT_NE(lookIn(), "Look in:");
  EXPECT_TRUE(SetDialogLanguage("fr"));
  EXPECT_NE(lookIn(), "Look in:");
  EXPECT_FALSE(SetDialogLanguage("en"));
  EXPECT_EQ(lookIn(), "Look in:");
  EXPECT_FALSE(SetDialogLanguage("xx"));
  EXPECT_EQ(lookIn(), "Look in:");
}

TEST_F(FormTest, CallFromAnotherThreadRunsOnTheUiThread) {
  std::thread::id uiThread = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> done{false};
  std::string error;
  std::thread worker([&] {
    RunOnUiThread([&] { ranOn = std::this_thread::get_id(); });
    try {
      RunOnUiThread([] { throw std::runtime_error("from ui"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
  });
  EXPECT_TRUE(test::WaitFor([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_EQ(error, "from ui");
}

TEST_F(FormTest, PostedMessageToAFreedControlIsDropped) {
  struct Receiver : TPanel {
    using TPanel::TPanel;
    int* count = nullptr;
    void WndProc(TMessage& m) override {
      if (m.Msg == WM_USER + 1) ++*count;
      TPanel::WndProc(m);
    }
  };
  int count = 0;
  auto* kept = new Receiver(nullptr);
  kept->count = &count;
  auto* freed = new Receiver(nullptr);
  freed->count = &count;
  std::thread([&] {
    PostMessage(kept, WM_USER + 1);
    PostMessage(freed, WM_USER + 1);
  }).join();
  delete freed;
  EXPECT_TRUE(test::WaitFor([&] { return count >= 1; }));
  Application->ProcessMessages();
  EXPECT_EQ(count, 1);
  delete kept;
}

TEST_F(FormTest, GrabShowsLabelsAndButtons) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 80);
  form.SetColor(clWhite);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetBounds(8, 8, 0, 0);
  label->SetCaption("Hello");
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(100, 40, 75, 25);
  button->SetCaption("OK");
  QImage img = form.GrabImage();
  ASSERT_EQ(img.width(), 200);
  EXPECT_GT(label->Width(), 10);
  // The label's text is dark on the white form.
  bool dark = false;
  for (int y = label->Top(); y < label->Top() + label->Height(); ++y)
    for (int x = label->Left(); x < label->Left() + label->Width(); ++x)
      dark |= qGray(img.pixel(x, y)) < 100;
  EXPECT_TRUE(dark);
  EXPECT_GT(test::DistinctColors(img.copy(100, 40, 75, 25)), 2);
}

TEST_F(FormTest, GraphicChildGetsClicksAndEnterLeave) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  auto* box = new TPaintBox(&form);
  box->SetParent(&form);
  box->SetBounds(10, 10, 50, 50);
  int clicks = 0;
  box->OnClick = [&](TObject*) { ++clicks; };
  form.Show();
  QWidget* w = form.Handle();
  auto send = [&](QEvent::Type t, QPoint p) {
    QMouseEvent e(t, p, w->mapToGlobal(p), t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseMove, {20, 20});
  EXPECT_TRUE(box->MouseInControl());
  send(QEvent::MouseButtonPress, {20, 20});
  send(QEvent::MouseButtonRelease, {22, 22});
  EXPECT_EQ(clicks, 1);
  send(QEvent::MouseButtonPress, {20, 20});
  send(QEvent::MouseButtonRelease, {150, 80});  // released outside: no click
  EXPECT_EQ(clicks, 1);
  send(QEvent::MouseMove, {150, 80});
  EXPECT_FALSE(box->MouseInControl());
}

}  // namespace
}  // namespace quor
