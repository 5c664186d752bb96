// Forms, panels, controls, listeners and progress windows freed while the framework still holds
// them: by a handler during delivery, by their owner, or by Release while a modal loop runs.
#include <QCoreApplication>
#include <QApplication>
#include <QTimer>
#include <atomic>
#include <new>
#include <thread>

#include "FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/SRProtectedControls.h"
#include "forms/WinStatus.h"
#include "forms/formevents.h"
#include "forms/winbase.h"
#include "forms/winobj.Panels.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

using FreedWhileInUseTest = test::FormsTest;

// Frees objects at the worst moment and checks that the code still holding them notices. Most
// tests share one pattern: a zero-delay timer is queued, a blocking call such as ShowModal or a
// message dialog starts its own event loop, and the timer then frees or releases something from
// inside that loop. Weak alive tokens tell whether a form still exists without touching it. The
// other tests free an object inside its own event handler, between registration and use, or while
// several threads write to a shared log.
TQuorForm* NewForm(const std::string& Name, TComponent* Owner = nullptr,
                   TRect R = Bounds(300, 200, 500, 400)) {
  auto* f = new TQuorForm(Owner, TQuorBaseForm::TCreateNew{});
  f->SetName(Name);
  f->SetBoundsRect(R);
  return f;
}

// Finds the visible message dialog from inside a timer, where the test has no pointer to it.
// Returns null when none is open, which the callers report through DialogMissing or treat as a
// failed check.
TQuorMessageForm* OpenMessageForm() {
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) return f;
  return nullptr;
}

// Ends a loop that a broken build would never end (the test then fails on what it checks).
void EndLater(TCustomForm* F, int Ms = 3000) {
  // The form may be gone when the timer fires, so the lambda keeps a weak token beside the raw
  // pointer and checks it first.
  auto alive = F->AliveToken();
  QTimer::singleShot(Ms, [F, alive] {
    if (!alive.expired()) F->SetModalResult(mrCancel);
  });
}

// ---- form events ----

TEST_F(FreedWhileInUseTest, FormEventListenerFreedByAnEarlierListenerIsNotCalled) {
  // Each case fires one kind of event, because every kind is delivered to the listeners
  // separately.
  struct Case {
    const char* name;
    std::function<void(TQuorBaseForm&)> fire;
  };
  const Case cases[] = {
      {"key down", [](TQuorBaseForm& f) { uint16_t k = VK_F5; f.KeyDown(k, 0); }},
      {"key press", [](TQuorBaseForm& f) { char16_t k = u'a'; f.KeyPress(k); }},
      {"wheel", [](TQuorBaseForm& f) { f.DoMouseWheel(0, 120, {1, 1}); }},
      {"move", [](TQuorBaseForm& f) { f.SetLeft(f.Left() + 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQuorBaseForm form(nullptr);
    form.HandleNeeded();
    // The order of creation matters: the first listener must be called before the second for the
    // deletion to hit one still waiting its turn.
    auto* first = new TQuorFormEvents(&form);
    auto* second = new TQuorFormEvents(&form);
    int secondCalls = 0;
    // Clearing the pointer lets the test see that the handler ran, and makes a repeated call
    // harmless.
    auto freeSecond = [&] {
      delete second;
      second = nullptr;
    };
    first->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { freeSecond(); };
    first->OnKeyPress = [&](TObject*, char16_t&) { freeSecond(); };
    first->OnMouseWheel = [&](TObject*, TShiftState, int, TPoint, bool&) { freeSecond(); };
    first->OnMove = [&](TObject*) { freeSecond(); };
    second->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++secondCalls; };
    second->OnKeyPress = [&](TObject*, char16_t&) { ++secondCalls; };
    second->OnMouseWheel = [&](TObject*, TShiftState, int, TPoint, bool&) { ++secondCalls; };
    second->OnMove = [&](TObject*) { ++secondCalls; };
    // The "move" case shifts the form by 7 pixels, since a move is reported only when the position
    // really changes.
    c.fire(form);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(secondCalls, 0);
    delete first;
  }
}

TEST_F(FreedWhileInUseTest, FormEventListenerOutlivesItsForm) {
  TQuorBaseForm moved(nullptr);
  moved.HandleNeeded();
  auto* watched = new TQuorBaseForm(nullptr);
  TQuorFormEvents listener(watched);
  int moves = 0;
  listener.OnMove = [&](TObject*) { ++moves; };
  // The listener lives on the stack and outlasts the form it watches, so the form's destruction
  // has to clear the listener's link.
  delete watched;
  EXPECT_EQ(listener.Form(), nullptr);
  moved.SetLeft(moved.Left() + 5);  // asks whether the listener's form lies inside the moved one
  EXPECT_EQ(moves, 0);
}

// ---- progress window ----

class WinStatusFreedTest : public FreedWhileInUseTest {
 protected:
  // A failed test can leave a dialog open. It is closed while the fixed screen of the base fixture
  // is still installed.
  void TearDown() override {
    test::CloseOpenModals();
    FreedWhileInUseTest::TearDown();
  }
};

TEST_F(WinStatusFreedTest, OwnerFreesTheFormWithAndWithoutMarquee) {
  for (bool useThread : {false, true}) {
    SCOPED_TRACE(useThread ? "marquee thread" : "bar");
    auto* owner = new TForm(nullptr);
    auto s = std::make_unique<TWinStatus>("Sichern", "", false, owner);
    // With no waiting time the window is visible right after the first SetPosition, which the
    // assertion below needs.
    s->SetWaitTime(0);
    s->SetUseThread(useThread);
    s->SetPosition(10);
    ASSERT_TRUE(s->Form()->Visible());
    delete owner;  // frees the progress form and the marquee bar on it
    EXPECT_EQ(s->Form(), nullptr);
    EXPECT_EQ(s->MarqueeBar(), nullptr);
    // The window goes on as an empty shell.
    s->SetPosition(20);
    s->SetText1("x");
    s->SetText2("y");
    s->SetAbortAllowed(true);
    s->SetStatusbarText("z");
    // Switches to the other mode, so the call asks for a marquee in one pass and for the plain bar
    // in the other, both without a form.
    s->SetUseThread(!useThread);
    s->Hide(true);
    EXPECT_EQ(s->Text1(), "");
    s.reset();
  }
}

TEST_F(WinStatusFreedTest, WindowFreedWhileItsAbortQuestionIsOpen) {
  auto s = std::make_unique<TWinStatus>("Sichern", "", false, nullptr);
  s->SetAbortAllowed(true);
  bool asked = false;
  QTimer::singleShot(0, [&] {
    TQuorMessageForm* f = OpenMessageForm();
    if (!f) return test::DialogMissing("the abort question");
    asked = true;
    // Destroys the window while its abort handling is still on the call stack, waiting for the
    // answer.
    s.reset();  // the operation ended meanwhile
    // Answering yes makes the interrupted code go on along the abort path, where it must notice
    // that its window is gone.
    f->SetModalResult(mrYes);
  });
  // The click goes through a raw pointer because s is emptied during the call; raw is not used
  // again afterwards.
  TWinStatus* raw = s.get();
  raw->Form()->btnAbort->Click();
  EXPECT_TRUE(asked);
  EXPECT_EQ(s, nullptr);
}

TEST_F(WinStatusFreedTest, AbortClickedHandlerFreesTheWindow) {
  auto s = std::make_unique<TWinStatus>("Sichern", "", false, nullptr);
  s->SetAbortAllowed(true);
  int clicked = 0;
  s->AbortClicked = [&](TObject*) {
    // Counted before the reset, because destroying the window also destroys this function object
    // and its captures.
    ++clicked;
    s.reset();
  };
  QTimer::singleShot(0, [&] {
    if (TQuorMessageForm* f = OpenMessageForm()) f->SetModalResult(mrYes);
    else test::DialogMissing("the abort question");
  });
  s->Form()->btnAbort->Click();
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(s, nullptr);
}

TEST_F(WinStatusFreedTest, OwnerFreedWhileTheAbortQuestionIsOpen) {
  auto* owner = new TForm(nullptr);
  auto s = std::make_unique<TWinStatus>("Sichern", "", false, owner);
  s->SetAbortAllowed(true);
  QTimer::singleShot(0, [&] {
    TQuorMessageForm* f = OpenMessageForm();
    if (!f) return test::DialogMissing("the abort question");
    // Frees the progress form through its owner, but not the TWinStatus object itself. That is why
    // the abort can still be recorded and read after the call.
    delete owner;
    f->SetModalResult(mrYes);
  });
  s->AbortClick(nullptr);
  EXPECT_TRUE(s->Aborted());
  EXPECT_EQ(s->Form(), nullptr);
}

// ---- modal display through a helper ----

struct HelpPanelSetup {
  TQuorForm* host = nullptr;
  TQuorPanel* panel = nullptr;
  TQuorForm* guest = nullptr;
  // Taken while both forms exist, so a test can ask later whether they were freed without using
  // the pointers.
  std::weak_ptr<void> hostAlive, guestAlive;
  HelpPanelSetup() {
    host = NewForm("fmHost", nullptr, Bounds(100, 100, 600, 400));
    panel = new TQuorPanel(host);
    panel->SetParent(host);
    panel->SetBounds(10, 10, 300, 200);
    panel->SetTitle("Hilfe");
    panel->SetFrame(true);
    host->Show();
    guest = NewForm("fmGuest");
    guest->SetCaption("Optionen");
    guest->SetHelpPanel(panel);
    hostAlive = host->AliveToken();
    guestAlive = guest->AliveToken();
  }
  // A test may already have freed either form, so only the ones still alive are deleted. The guest
  // goes first, while the panel it refers to still exists.
  ~HelpPanelSetup() {
    if (!guestAlive.expired()) delete guest;
    if (!hostAlive.expired()) delete host;
  }
};

TEST_F(FreedWhileInUseTest, FormInAHelpPanelReleasesItself) {
  HelpPanelSetup s;
  // Showing the guest adds a temporary panel, so the count from before is the measure for a
  // complete cleanup.
  const int panelControls = s.panel->ControlCount();
  // Releasing the guest has to end its own modal wait, which then returns mrCancel.
  QTimer::singleShot(0, [&] { s.guest->Release(); });
  EndLater(s.host);
  EXPECT_EQ(s.guest->ShowModal(), mrCancel);
  QApplication::processEvents();  // freed once its wait has returned
  EXPECT_TRUE(s.guestAlive.expired());
  EXPECT_EQ(s.host->helperparent, nullptr);
  EXPECT_EQ(s.panel->ControlCount(), panelControls) << "the temporary panel is gone";
  EXPECT_EQ(s.panel->Title(), "Hilfe");
  EXPECT_TRUE(s.panel->Frame());
}

TEST_F(FreedWhileInUseTest, HostReleasedWhileAFormShowsInItsHelpPanel) {
  HelpPanelSetup s;
  // The guest's wait depends on a panel of the host. Releasing the host must therefore end that
  // wait with mrCancel, while the guest itself survives, hidden and without a help panel.
  QTimer::singleShot(0, [&] { s.host->Release(); });
  EndLater(s.guest);
  EXPECT_EQ(s.guest->ShowModal(), mrCancel);
  QApplication::processEvents();  // freed once the guest's wait has returned
  EXPECT_TRUE(s.hostAlive.expired());
  EXPECT_FALSE(s.guest->Visible());
  EXPECT_EQ(s.guest->HelpPanel(), nullptr);
}

TEST_F(FreedWhileInUseTest, HelpPanelsFormFreedBeforeTheGuestShows) {
  HelpPanelSetup s;
  // The host owns the panel, so deleting it frees the panel too and the guest's link to it must
  // become null.
  delete s.host;
  EXPECT_EQ(s.guest->HelpPanel(), nullptr);
  QTimer::singleShot(0, [&] { s.guest->SetModalResult(mrOk); });
  EndLater(s.guest);
  EXPECT_EQ(s.guest->ShowModal(), mrOk) << "shown as an ordinary modal form";
}

TEST_F(FreedWhileInUseTest, HelpFormFreedBeforeTheToolWindowShows) {
  auto* helpForm = NewForm("fmHelpForm");
  helpForm->Show();
  std::unique_ptr<TQuorForm> tool(NewForm("fmTool"));
  tool->SetHelpForm(helpForm);
  // Makes sure the link to the help form was really set up before it is broken.
  ASSERT_NE(tool->Helper(), nullptr);
  delete helpForm;
  EXPECT_EQ(tool->HelpForm(), nullptr);
  QTimer::singleShot(0, [&] { tool->SetModalResult(mrOk); });
  EndLater(tool.get());
  EXPECT_EQ(tool->ShowModal(), mrOk);
}

TEST_F(FreedWhileInUseTest, HiddenModalChildReleasedWhileASecondChildShows) {
  std::unique_ptr<TQuorForm> parent(NewForm("fmStack"));
  parent->Show();
  TQuorForm* first = NewForm("fmFirst");
  std::unique_ptr<TQuorForm> second(NewForm("fmSecond"));
  auto firstAlive = first->AliveToken();
  TModalResult secondResult = mrNone;
  // Starts as non-null, so that a null at the end proves the value was recorded inside the timer.
  TQuorSizedForm* modalChildAfter = parent.get();
  // Three levels are nested here. This timer runs in the loop of the first child and opens the
  // second; the next runs in the second's loop and releases the first; the last closes the second
  // with mrOk.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      first->Release();  // hidden under the second child
      QTimer::singleShot(0, [&] { second->SetModalResult(mrOk); });
    });
    EndLater(second.get());
    secondResult = parent->ShowModalChild(second.get(), false, true);
    // Read as soon as the second child returns. The first is already released by then and must not
    // be put back as the current child.
    modalChildAfter = parent->ModalChild;
  });
  EndLater(parent.get());
  // This wait can return only after the second child's loop inside it has ended, even though the
  // release came earlier.
  EXPECT_EQ(parent->ShowModalChild(first, false, true), mrCancel);
  EXPECT_EQ(secondResult, mrOk);
  QApplication::processEvents();
  EXPECT_TRUE(firstAlive.expired());
  EXPECT_EQ(modalChildAfter, nullptr);
  EXPECT_EQ(parent->ModalChild, nullptr);
  EXPECT_TRUE(parent->ChildForms().empty());
}

TEST_F(FreedWhileInUseTest, SizedFormForgetsFreedPartnersItDoesNotOwn) {
  std::unique_ptr<TQuorForm> f(NewForm("fmPartners"));
  // None of the four partners has an owner, so the test deletes them itself while the form still
  // refers to them.
  auto* keyControl = new TWinControl(nullptr);
  auto* rightParent = new TForm(nullptr);
  TQuorForm* parentForm = NewForm("fmParentForm");
  TQuorForm* helpTarget = NewForm("fmHelpTarget");
  f->RegisterKeyControl(keyControl);
  f->SetRightParent(rightParent);
  f->SetParentForm(parentForm);
  f->SetContextHelpFowardedForm(helpTarget);
  delete keyControl;
  delete rightParent;
  delete parentForm;
  delete helpTarget;
  EXPECT_EQ(f->RightParent(), nullptr);
  EXPECT_EQ(f->ParentForm(), nullptr);
  EXPECT_EQ(f->ContextHelpFowardedForm(), nullptr);
  f->SetRightLeft(12);  // docks again
  f->Show();
  char16_t esc = 27;
  f->KeyPress(esc);  // asks the key controls whether they take Esc
  // With the key control gone nobody takes Esc, so the form handles it and ends with mrAbort.
  EXPECT_EQ(f->ModalResult(), mrAbort);
}

// ---- protected controls ----

TEST_F(FreedWhileInUseTest, ProtectedControlFreedWhileRegistered) {
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetBounds(5, 6, 70, 20);
  auto* kept = new TEdit(&form);
  kept->SetParent(&form);
  kept->SetBounds(5, 40, 70, 20);
  TSRProtectedControlManager manager;
  manager.RegisterControl(edit);
  manager.RegisterControl(kept);
  // Deleting the control must remove its registration, so that only the rectangle of the kept edit
  // at 5, 40 is reported.
  delete edit;
  std::vector<TRect> rects = manager.GetProtectedRects(&form);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], kept->BoundsRect());
  EXPECT_EQ(manager.ProtectedFieldCount(), 1);
}

TEST_F(FreedWhileInUseTest, NewControlAtAFreedProtectedControlsAddressIsNotProtected) {
  // Fixed storage of the right size and alignment guarantees that both edits get the same address;
  // the heap would leave that to chance.
  alignas(TEdit) unsigned char place[sizeof(TEdit)];
  TSRProtectedControlManager manager;
  auto* gone = new (place) TEdit(nullptr);
  manager.RegisterControl(gone);
  EXPECT_TRUE(manager.IsProtectedControl(gone));
  // An object made by placement new is ended by calling its destructor, since its memory was not
  // allocated with new.
  gone->~TEdit();
  auto* fresh = new (place) TEdit(nullptr);
  ASSERT_EQ(static_cast<void*>(fresh), static_cast<void*>(gone));
  // A manager that compared bare addresses would take the new edit for the registered one.
  EXPECT_FALSE(manager.IsProtectedControl(fresh));
  manager.RegisterControl(fresh);
  EXPECT_TRUE(manager.IsProtectedControl(fresh));
  // One and not two: the registration of the destroyed edit no longer counts.
  EXPECT_EQ(manager.ProtectedFieldCount(), 1);
  fresh->~TEdit();
}

TEST_F(FreedWhileInUseTest, ProtectedFormFreedWhileRegistered) {
  TSRProtectedControlManager manager;
  auto* form = new TForm(nullptr);
  manager.RegisterForm(form);
  delete form;
  EXPECT_EQ(manager.ProtectedFormCount(), 0);
  // After the registered form is gone, a control on another form must not be found protected
  // through a leftover entry.
  TForm other(nullptr);
  auto* edit = new TEdit(&other);
  EXPECT_FALSE(manager.IsProtectedControl(edit));
}

// ---- user-action log ----

TEST_F(FreedWhileInUseTest, UserActionLogFromSeveralThreads) {
  TUserActionLog log;
  log.SetBaseText("Benutzer");
  TUserActionLog* old = SetUserActionLog(&log);
  // 4 threads with 1500 entries each make 6000 lines. This must be at least cMaxLines, or the
  // reading loop below would never end.
  constexpr int kThreads = 4, kEntries = 1500;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread reports and then spins until all four have started, so that their writes
      // really overlap.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int i = 0; i < kEntries; ++i)
        LogControlEventText(nullptr, "T" + std::to_string(t) + "-" + std::to_string(i), {});
    });
  // Reads the lines while the threads are still writing, until the log is full.
  size_t seen = 0;
  while (seen < TUserActionLog::cMaxLines) seen = log.Lines().size();
  for (auto& th : threads) th.join();
  // The log lives on the stack, so the previous one is put back before it goes out of scope.
  SetUserActionLog(old);
  std::deque<std::string> lines = log.Lines();
  // The log stays at its limit although more lines were written.
  ASSERT_EQ(lines.size(), TUserActionLog::cMaxLines);
  // Each remaining line must hold the base text followed by a thread's own text, which a line
  // mixed from two writers would break.
  for (const std::string& l : lines) EXPECT_NE(l.find(" - Benutzer / T"), std::string::npos) << l;
}

TEST_F(FreedWhileInUseTest, UserActionLogUninstalledWhileThreadsLog) {
  auto log = std::make_unique<TUserActionLog>();
  SetUserActionLog(log.get());
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        LogControlEventText(nullptr, "x", {});
        ++written;
      }
    });
  while (written < 300) std::this_thread::yield();
  // Once this returns, no thread may still be inside the old log, because the next line destroys
  // it.
  SetUserActionLog(nullptr);
  log.reset();  // no thread uses it once it is uninstalled
  // Waiting for 300 more calls after this count shows that the threads go on logging with no log
  // installed.
  const int after = written;
  while (written < after + 300) std::this_thread::yield();
  stop = true;
  for (auto& th : threads) th.join();
}

// ---- panels ----

TEST_F(FreedWhileInUseTest, PanelFreedInItsOwnMinimizeHandler) {
  TForm form(nullptr);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 200, 200);
  panel->SetMinimizeable(true);
  int changed = 0;
  // The panel is deleted while its button's click is still being handled, and with it the function
  // object that is running.
  panel->OnMinimize = [&](TObject*) { delete panel; };
  panel->OnChangeMinimized = [&](TObject*, bool, int, bool&) { ++changed; };
  panel->MinimizeButton()->Click();
  // The change event belongs to the same click, so a count of zero shows that the panel stopped
  // after the handler freed it.
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(form.ControlCount(), 0);
}

TEST_F(FreedWhileInUseTest, PanelFreedInItsOwnCheckBoxHandler) {
  TForm form(nullptr);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetCheckable(true);
  panel->OnCheckboxClick = [&](TObject*) { delete panel; };
  // Nothing clicks the box here: setting this option runs the checkbox handler by itself, so the
  // panel is freed inside its own setter.
  panel->SetDisableOnCheck(true);
  EXPECT_EQ(form.ControlCount(), 0);
}

// ---- message dialog ----

class MessageFormFreedTest : public FreedWhileInUseTest {
 protected:
  class MemoryStore : public IDontShowAgainStore {
   public:
    int stores = 0;
    // Finding nothing makes the dialog appear every time, even when it is given an ID.
    bool Find(const std::string&, bool&, int&, bool&) override { return false; }
    // Only the number of calls matters to the tests, so the answer itself is not kept.
    void Store(const std::string&, bool, int) override { ++stores; }
  };
  void SetUp() override {
    FreedWhileInUseTest::SetUp();
    store = std::make_shared<MemoryStore>();
    SetDontShowAgainStore(store);
  }
  void TearDown() override {
    // Uninstalled so that later tests do not remember answers in this store.
    SetDontShowAgainStore(nullptr);
    test::CloseOpenModals();
    FreedWhileInUseTest::TearDown();
  }
  std::shared_ptr<MemoryStore> store;
};

TEST_F(MessageFormFreedTest, MessageFormReleasedWhileShown) {
  TMsgDlgConfig config;
  config.Msg = "Weiter?";
  config.Buttons = MsgDlgButtons({mbYes, mbNo});
  config.DontShowAgainID = "Freed";
  config.Checkboxes.push_back(std::make_unique<TMsgDlgConfigCheckBoxConfig>("Auch die anderen"));
  QTimer::singleShot(0, [] {
    // Release, unlike a button, ends the dialog without an answer, and the caller must see
    // mrCancel.
    if (TQuorMessageForm* f = OpenMessageForm()) f->Release();
    else test::DialogMissing("the message dialog");
  });
  EXPECT_EQ(MessageDlgByConfig(config), mrCancel);
  EXPECT_EQ(store->stores, 0) << "no answer, nothing remembered";
  // The checkbox state is not copied back from a form that was released.
  EXPECT_FALSE(config.Checkboxes[0]->Checked);
}

TEST_F(MessageFormFreedTest, HugeTextsKeepTheDialogOnTheScreen) {
  std::string words;
  // Repeats Wort0 to Wort96, which gives about 138,000 characters with a space after every word.
  // The other case is one word with no place to break a line.
  for (int i = 0; i < 20000; ++i) words += "Wort" + std::to_string(i % 97) + " ";
  struct Case {
    const char* name;
    std::string msg;
  };
  const Case cases[] = {
      {"one word of 200,000 characters", std::string(200000, 'W')},
      {"20,000 words", words},
  };
  const TRect work = Screen->WorkAreaRect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMsgDlgConfig config;
    config.Msg = c.msg;
    config.DlgType = mtError;
    config.Buttons = MsgDlgButtons({mbOK});
    bool checked = false;
    QTimer::singleShot(0, [&] {
      TQuorMessageForm* f = OpenMessageForm();
      if (!f) return test::DialogMissing("the message dialog");
      // Proves that the checks in the timer ran, since they would be skipped silently if it never
      // fired.
      checked = true;
      EXPECT_LE(f->Width(), work.Width());
      EXPECT_LE(f->Height(), work.Height());
      EXPECT_GE(f->Left(), work.Left);
      EXPECT_GE(f->Top(), work.Top);
      EXPECT_LE(f->Top() + f->Height(), work.Bottom);
      auto* ok = dynamic_cast<TControl*>(f->FindComponent("OK"));
      ASSERT_NE(ok, nullptr);
      EXPECT_LE(ok->Top() + ok->Height(), f->ClientHeight()) << "the button is inside the dialog";
      // A text of this size goes into a memo instead of the label, so the dialog's height no
      // longer depends on its length.
      ASSERT_NE(f->memMessage, nullptr) << "a scrolling text area";
      // The text must arrive complete; fitting the dialog to the screen may not cut it.
      EXPECT_EQ(f->memMessage->Text(), c.msg);
      EXPECT_NE(f->DialogText().find(c.msg), std::string::npos);
      f->SetModalResult(mrOk);
    });
    EXPECT_EQ(MessageDlgByConfig(config), mrOk);
    EXPECT_TRUE(checked);
  }
}

TEST_F(MessageFormFreedTest, OrdinaryTextKeepsTheLabel) {
  TMsgDlgConfig config;
  config.Msg = "Die Datei ist schreibgeschützt.";
  config.Buttons = MsgDlgButtons({mbOK});
  // The form is only built and never shown, so no timer is needed to close it.
  auto form = CreateMessageForm(config);
  // Counterpart to the huge texts: a short message uses the label and creates no memo.
  ASSERT_NE(form->lblMessage, nullptr);
  EXPECT_EQ(form->memMessage, nullptr);
  EXPECT_EQ(form->lblMessage->Caption(), config.Msg);
}

}  // namespace
}  // namespace quor
