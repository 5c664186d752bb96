/*
 * Drives the message dialog from its configuration to its modal result, covering button choice,
 * keys, layout, remembered answers and calls from a worker thread. A modal call blocks, so a test
 * first queues a timer callback and then opens the dialog; once the dialog's event loop runs, the
 * callback finds the visible form through Screen and sends a key or sets the modal result, which
 * lets the blocked call return. The key states and the store of remembered answers are global
 * hooks that the fixture clears after each test.
 */
#include "forms/QuorMessageDlg.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <optional>
#include <thread>
#include <map>

#include "FormsTestSupport.h"
#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"
#include "forms/WinEdits.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Clipbrd.h"

namespace quor {
namespace {

class MessageDlgTest : public test::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    // Fixed key states stand in for the keyboard, so only a test itself decides whether Ctrl
    // counts as held.
    keys = std::make_shared<TFixedKeyStates>();
    SetKeyStateProvider(keys);
  }
  void TearDown() override {
    // Both hooks are cleared before the base class tears down, so a later test cannot meet this
    // test's keys or stored answers.
    SetKeyStateProvider(nullptr);
    SetDontShowAgainStore(nullptr);
    FormsTest::TearDown();
  }
  std::shared_ptr<TFixedKeyStates> keys;
};

// Returns the first visible message form, or null while none is shown. Hidden forms are skipped
// because CreateMessageForm can build a dialog that is never opened.
TQuorMessageForm* OpenMessageForm() {
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) return f;
  return nullptr;
}

// Sends a key to the shown dialog once its modal loop runs.
void PressWhenShown(int QtKey, Qt::KeyboardModifiers Mods = Qt::NoModifier, QString Text = {},
                    std::function<void(TQuorMessageForm*)> Before = {}) {
  // The arguments are captured by copy, as this function has returned long before the dialog's
  // loop runs the callback.
  QTimer::singleShot(0, [=] {
    TQuorMessageForm* f = OpenMessageForm();
    if (!f) return test::DialogMissing("the message dialog");
    if (Before) Before(f);
    // The key goes to the active control, as a typed key would, and to the form itself if no
    // control is active.
    TWinControl* target = f->ActiveControl() ? f->ActiveControl() : f;
    QKeyEvent e(QEvent::KeyPress, QtKey, Mods, Text);
    QCoreApplication::sendEvent(target->Handle(), &e);
  });
}

TEST_F(MessageDlgTest, DefaultAndCancelButtonChoice) {
  struct Case {
    TMsgDlgButtons buttons;
    TMsgDlgBtn wanted;
    TMsgDlgBtn def;
    // An int rather than a TMsgDlgBtn, because -1 stands for a set without a cancel button.
    int cancel;
  };
  const Case cases[] = {
      {MsgDlgButtons({mbYes, mbNo}), mbOK, mbYes, mbNo},
      {MsgDlgButtons({mbYes, mbNo}), mbNo, mbNo, mbNo},
      {MsgDlgButtons({mbOK, mbCancel}), mbYes, mbOK, mbCancel},
      {MsgDlgButtons({mbAbort, mbRetry, mbIgnore}), mbYes, mbRetry, mbAbort},
      {MsgDlgButtons({mbYes}), mbYes, mbYes, -1},
      {MsgDlgButtons({mbOK}), mbOK, mbOK, mbOK},
      {MsgDlgButtons({mbCancel, mbNo, mbOK}), mbHelp, mbOK, mbCancel},
      {0, mbYes, mbRetry, -1},
  };
  for (const Case& c : cases) {
    // A wanted button that is in the set becomes the default. Otherwise another one steps in: Yes
    // and No with OK wanted gives Yes, and Abort, Retry and Ignore with Yes wanted gives Retry.
    // The empty set still names Retry, although no such button is created.
    EXPECT_EQ(MsgDlgDefaultButton(c.buttons, c.wanted), c.def);
    EXPECT_EQ(MsgDlgCancelButton(c.buttons), c.cancel);
    TMsgDlgConfig config;
    config.Buttons = c.buttons;
    config.DefaultButton = c.wanted;
    config.Msg = "Text";
    auto form = CreateMessageForm(config);
    // Walks the enum by number from mbYes to mbHelp, so buttons that must be absent are checked as
    // well as those that must exist.
    for (int b = mbYes; b <= mbHelp; ++b) {
      auto* button = dynamic_cast<TBitBtn*>(form->FindComponent(MsgDlgButtonName(static_cast<TMsgDlgBtn>(b))));
      ASSERT_EQ(button != nullptr, HasButton(c.buttons, static_cast<TMsgDlgBtn>(b)));
      if (!button) continue;
      // Comparing with c.def and c.cancel for each button also proves that no second button
      // carries the Default or Cancel mark.
      EXPECT_EQ(button->Default(), b == c.def);
      EXPECT_EQ(button->Cancel(), b == c.cancel);
      EXPECT_EQ(button->ModalResult(), MsgDlgButtonResult(static_cast<TMsgDlgBtn>(b)));
    }
  }
  EXPECT_EQ(MsgDlgButtonCaption(mbClose), "");
  EXPECT_EQ(MsgDlgButtonResult(mbClose), 0);
  EXPECT_EQ(MsgDlgButtonCaption(mbNoToAll), "Alle Nein");
}

TEST_F(MessageDlgTest, EscapeResult) {
  struct Case {
    TMsgDlgButtons buttons;
    int result;
  };
  // Escape yields the result of the cancel button. A single OK counts as one and gives mrOk,
  // whereas a single Yes or an empty set has none and gives mrAbort.
  const Case cases[] = {
      {MsgDlgButtons({mbYes}), mrAbort},
      {MsgDlgButtons({mbYes, mbNo}), mrNo},
      {0, mrAbort},
      {MsgDlgButtons({mbOK, mbCancel}), mrCancel},
      {MsgDlgButtons({mbAbort, mbRetry, mbIgnore}), mrAbort},
      {MsgDlgButtons({mbOK}), mrOk},
  };
  for (const Case& c : cases) {
    // Queued before the call, because QuorMessageDlg does not return until the dialog has closed.
    PressWhenShown(Qt::Key_Escape);
    EXPECT_EQ(QuorMessageDlg("Frage?", mtConfirmation, c.buttons, 0, mbYes), c.result);
  }
}

TEST_F(MessageDlgTest, DigitKeysAnswerYesAndNo) {
  PressWhenShown(Qt::Key_1, Qt::NoModifier, "1");
  EXPECT_EQ(QuorMessageDlg("Frage?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbYes), mrYes);
  // Yes is the default button here too, so mrNo can only come from the digit and not from the
  // default.
  PressWhenShown(Qt::Key_0, Qt::NoModifier, "0");
  EXPECT_EQ(QuorMessageDlg("Frage?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbYes), mrNo);
}

TEST_F(MessageDlgTest, CtrlCCopiesTheDialogTextByteExact) {
  std::string seen;
  PressWhenShown(Qt::Key_C, Qt::ControlModifier, {}, nullptr);
  // Queued after the key press, so it reads the clipboard once the copy is done. Ctrl+C leaves the
  // dialog open, which is why this callback has to end it.
  QTimer::singleShot(0, [&] {
    seen = Clipboard().AsText();
    if (auto* f = OpenMessageForm())
      f->SetModalResult(mrNo);
    else
      test::DialogMissing("the message dialog");
  });
  // Known text is placed first, so a copy that never happened would show up as "vorher". The
  // callbacks above cannot run earlier, as they wait for an event loop.
  Clipboard().SetAsText("vorher");
  EXPECT_EQ(QuorMessageDlgHead("Speichern", "Änderungen speichern?", mtConfirmation,
                               MsgDlgButtons({mbYes, mbNo, mbCancel}), 0, mbYes),
            mrNo);
  // The copied text uses CRLF line ends and sets the title, the message and the captions between
  // dashed lines. Each caption is followed by three spaces, the last one included.
  const std::string line = "---------------------------\r\n";
  EXPECT_EQ(seen, line + "Speichern\r\n" + line + "Änderungen speichern?\r\n" + line +
                      "Ja   Nein   Abbrechen   \r\n" + line);
}

// Remembered answers in a store of our own.
class MemoryStore : public IDontShowAgainStore {
 public:
  struct Entry {
    bool dontShow;
    // Empty for an entry that says not to ask again but holds no answer.
    std::optional<int> result;
  };
  std::map<std::string, Entry> entries;
  // An unknown id returns false and leaves the output arguments as they were. A known entry
  // without an answer returns true with HasResult false, and its Result of 0 must then not be
  // taken as an answer.
  bool Find(const std::string& Id, bool& DontShow, int& Result, bool& HasResult) override {
    auto it = entries.find(Id);
    if (it == entries.end()) return false;
    DontShow = it->second.dontShow;
    HasResult = it->second.result.has_value();
    Result = it->second.result.value_or(0);
    return true;
  }
  // Replaces an existing entry as a whole, so an entry written here has a result in every case.
  void Store(const std::string& Id, bool DontShow, int Result) override { entries[Id] = {DontShow, Result}; }
};

TEST_F(MessageDlgTest, RememberedAnswers) {
  auto store = std::make_shared<MemoryStore>();
  SetDontShowAgainStore(store);
  // Box left unticked: the answer is still written, with DontShowAgain false.
  PressWhenShown(Qt::Key_Escape);
  // Escape picks No, the cancel button, so the stored answer differs from the default Yes and the
  // two cannot be confused.
  EXPECT_EQ(QuorMessageDlg("Löschen?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbYes, "DelAsk"), mrNo);
  ASSERT_TRUE(store->entries.count("DelAsk"));
  EXPECT_FALSE(store->entries["DelAsk"].dontShow);
  EXPECT_EQ(store->entries["DelAsk"].result, mrNo);
  // Ticked: the next call answers without a dialog.
  PressWhenShown(Qt::Key_Escape, Qt::NoModifier, {}, [](TQuorMessageForm* f) {
    // Runs before the key is sent, so the box is already ticked when Escape closes the dialog and
    // the answer is stored.
    for (int i = 0; i < f->ControlCount(); ++i)
      if (auto* box = dynamic_cast<TQuorWinCheckbox*>(f->Controls(i))) box->SetChecked(true);
  });
  EXPECT_EQ(QuorMessageDlg("Löschen?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbYes, "DelAsk"), mrNo);
  EXPECT_TRUE(store->entries["DelAsk"].dontShow);
  // No key is queued for this call. If the dialog did open, nothing would close it and the test
  // would hang.
  EXPECT_EQ(QuorMessageDlg("Löschen?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbYes, "DelAsk"), mrNo);
  // Missing result: the default button's.
  store->entries["Other"] = {true, std::nullopt};
  EXPECT_EQ(QuorMessageDlg("?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbYes, "Other"), mrYes);
  // Ctrl held: shown again, and the new answer overwrites.
  keys->SetDown(VK_CONTROL, true);
  PressWhenShown(Qt::Key_1, Qt::NoModifier, "1");
  // The entry still says not to ask again, so the dialog appears only because Ctrl is down. Key 1
  // then turns the stored mrNo into mrYes.
  EXPECT_EQ(QuorMessageDlg("Löschen?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbYes, "DelAsk"), mrYes);
  EXPECT_EQ(store->entries["DelAsk"].result, mrYes);
  EXPECT_FALSE(store->entries["DelAsk"].dontShow);  // written on every showing: the box was unticked
}

TEST_F(MessageDlgTest, ExtraCheckBoxesReportTheirState) {
  TMsgDlgConfig config;
  config.Msg = "Weiter?";
  config.Buttons = MsgDlgButtons({mbOK});
  // The configuration owns the check box entry and outlives the dialog, so the final state can be
  // read from it after the call.
  config.Checkboxes.push_back(std::make_unique<TMsgDlgConfigCheckBoxConfig>("Protokoll schreiben"));
  QTimer::singleShot(0, [] {
    if (auto* f = OpenMessageForm()) {
      // The box is ticked before the modal result is set, as its state has to be final when the
      // dialog ends.
      for (int i = 0; i < f->ControlCount(); ++i)
        if (auto* box = dynamic_cast<TQuorWinCheckbox*>(f->Controls(i))) box->SetChecked(true);
      f->SetModalResult(mrOk);
    } else {
      test::DialogMissing("the message dialog");
    }
  });
  EXPECT_EQ(MessageDlgByConfig(config), mrOk);
  EXPECT_TRUE(config.Checkboxes[0]->Checked);
}

TEST_F(MessageDlgTest, LayoutAndScreenshot) {
  TMsgDlgConfig config;
  config.DlgType = mtWarning;
  config.Msg = "Die Datei ist schreibgeschützt.\nSoll sie trotzdem überschrieben werden?";
  config.Buttons = MsgDlgButtons({mbYes, mbNo, mbCancel});
  // The callback changes the caption through the reference, and here it does so for Cancel alone.
  config.OnGetBtnCaption = [](TMsgDlgBtn b, std::string& caption) {
    if (b == mbCancel) caption = "Vorgang abbrechen und zurück";
  };
  auto form = CreateMessageForm(config);
  EXPECT_EQ(form->Caption(), "Warnung");
  auto* cancel = dynamic_cast<TBitBtn*>(form->FindComponent("Cancel"));
  auto* yes = dynamic_cast<TBitBtn*>(form->FindComponent("Yes"));
  ASSERT_TRUE(cancel && yes && form->lblMessage && form->FindComponent("Image"));
  EXPECT_EQ(cancel->Caption(), "Vorgang abbrechen und zurück");
  EXPECT_EQ(yes->Width(), cancel->Width());  // one width for all
  // The longest caption sets the common width, and at least 8 pixels must remain beside its text.
  EXPECT_GE(cancel->Width(), form->Canvas().TextWidth(cancel->Caption()) + 8);
  EXPECT_GT(form->lblMessage->Left(), 32);
  // The row is centred.
  int left = yes->Left(), right = cancel->Left() + cancel->Width();
  // The space left of Yes is compared with the space right of Cancel. An odd remainder cannot be
  // halved, so one pixel of difference is allowed.
  EXPECT_LE(std::abs(left - (form->ClientWidth() - right)), 1);

  form->ArrangeButtons();
  // After arranging, the bottom edge of the row lies 25 pixels above the bottom of the client
  // area.
  EXPECT_EQ(yes->Top(), form->ClientHeight() - yes->Height() - 25);

  form->Show();
  QImage shot = form->GrabImage();
  EXPECT_EQ(shot.width(), form->Width());
  EXPECT_EQ(shot.height(), form->Height());
  // A blank picture would have a single colour, so several distinct ones show that the dialog was
  // really painted.
  EXPECT_GE(test::DistinctColors(shot), 4);
  // The picture is written to disk only when the environment variable names a folder; an ordinary
  // run leaves no files behind.
  if (const char* dir = std::getenv("QUOR_SCREENSHOT_DIR")) shot.save(QString(dir) + "/message-dialog.png");
}

TEST_F(MessageDlgTest, ThreadHandOverWithoutHandlerShowsTheDialogOnTheUiThread) {
  std::thread::id uiThread = std::this_thread::get_id();
  std::thread::id shownOn;
  // The value -1 means that no answer has arrived yet. It is atomic because the worker writes it
  // while this thread polls it.
  std::atomic<int> result{-1};
  // A repeating timer is used, since the worker decides when the dialog appears and a single early
  // shot could miss it.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* f = OpenMessageForm()) {
      shownOn = std::this_thread::get_id();
      f->SetModalResult(mrOk);
    }
  });
  closer.start(5);
  std::thread worker([&] { result = QuorShowMessage("Fertig", mtInformation); });
  // The worker stays blocked until the dialog is answered, and that needs this thread to process
  // events. Joining before the result is there would leave both threads waiting for each other.
  ASSERT_TRUE(test::WaitFor([&] { return result.load() != -1; }));
  worker.join();
  EXPECT_EQ(result.load(), mrOk);
  EXPECT_EQ(shownOn, uiThread);
}

TEST_F(MessageDlgTest, AltF9ClosesOnlyWhenAsked) {
  for (bool af9 : {true, false}) {
    SCOPED_TRACE(af9);
    // Starts as -1, so the checks below fail if the callback never reached the key event.
    int afterKey = -1;
    QTimer::singleShot(0, [&] {
      TQuorMessageForm* f = OpenMessageForm();
      if (!f) return test::DialogMissing("the message dialog");
      QKeyEvent e(QEvent::KeyPress, Qt::Key_F9, Qt::AltModifier);
      QCoreApplication::sendEvent(f->ActiveControl() ? f->ActiveControl()->Handle() : f->Handle(), &e);
      // sendEvent returns after the key has been handled, so the modal result already shows its
      // effect. If the key did nothing, mrAbort ends the dialog so that the blocked call can
      // return.
      afterKey = f->ModalResult();
      if (afterKey == mrNone) f->SetModalResult(mrAbort);
    });
    int result = QuorMessageDlgFull("Titel", "Weiter?", mtConfirmation, MsgDlgButtons({mbYes}), 0, -1, -1, {}, mbYes,
                                    af9, {}, false, {});
    // With the option on, Alt+F9 ends the dialog with 255. With it off, the result stays mrNone
    // until the callback sets mrAbort.
    EXPECT_EQ(afterKey, af9 ? 255 : mrNone);
    EXPECT_EQ(result, af9 ? 255 : mrAbort);
  }
}

TEST_F(MessageDlgTest, HelpButtonOpensTheApplicationHelpAndKeepsTheDialog) {
  std::vector<std::pair<std::string, int>> asked;
  // Returning true reports the request as handled. The file and context are recorded to show that
  // they arrive unchanged from the dialog call.
  Application->OnHelp = [&](const std::string& File, int Context) {
    asked.emplace_back(File, Context);
    return true;
  };
  bool openAfterHelp = false;
  QTimer::singleShot(0, [&] {
    TQuorMessageForm* f = OpenMessageForm();
    if (!f) return test::DialogMissing("the message dialog");
    auto* help = dynamic_cast<TBitBtn*>(f->FindComponent("Help"));
    if (!help) return test::DialogMissing("the dialog's help button");
    help->Click();
    // Help is not an answer, so the dialog must still be visible and without a modal result after
    // the click.
    openAfterHelp = f->Visible() && f->ModalResult() == mrNone;
    f->SetModalResult(mrOk);
  });
  int result = QuorMessageDlgFull({}, "Hilfe?", mtInformation, MsgDlgButtons({mbOK, mbHelp}), 4711, -1, -1,
                                  "anleitung.chm", mbOK, false, {}, false, {});
  // The handler refers to the local vector, so it is removed before that goes out of scope. The
  // last check of this test also relies on its absence.
  Application->OnHelp = nullptr;
  EXPECT_EQ(result, mrOk);
  EXPECT_TRUE(openAfterHelp);
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"anleitung.chm", 4711}}));
  EXPECT_FALSE(Application->HelpContext(1));  // no help installed
}

TEST_F(MessageDlgTest, RightToLeftDialogMirrorsOnce) {
  tLanguageEnum oldLanguage = ProgramLanguage;
  ProgramLanguage = lg_Hebraeisch;
  TMsgDlgConfig config;
  config.DlgType = mtWarning;
  config.Msg = "Eine längere Nachricht, die breiter ist als das Symbol";
  config.Buttons = MsgDlgButtons({mbYes, mbNo});
  // An id gives the dialog its check box for not asking again, whose mirrored position is checked
  // below.
  config.DontShowAgainID = "RtlAsk";
  auto store = std::make_shared<MemoryStore>();
  SetDontShowAgainStore(store);
  // Positions are copied out while the dialog is open, because the checks run after the modal call
  // has returned.
  struct Seen {
    int clientW = 0;
    TRect image, message, yes, no, box;
    // This value and the two flags start as the opposite of what is expected, so none of them can
    // pass by default.
    TAlignment messageAlignment = taLeftJustify;
    bool rtlWindow = false;
    bool boxAtLeft = true;
  } seen;
  QTimer::singleShot(0, [&] {
    TQuorMessageForm* f = OpenMessageForm();
    if (!f) return test::DialogMissing("the message dialog");
    seen.clientW = f->ClientWidth();
    seen.image = dynamic_cast<TControl*>(f->FindComponent("Image"))->BoundsRect();
    seen.message = f->lblMessage->BoundsRect();
    seen.messageAlignment = f->lblMessage->Alignment();
    seen.yes = dynamic_cast<TControl*>(f->FindComponent("Yes"))->BoundsRect();
    seen.no = dynamic_cast<TControl*>(f->FindComponent("No"))->BoundsRect();
    for (int i = 0; i < f->ControlCount(); ++i)
      if (auto* b = dynamic_cast<TQuorWinCheckbox*>(f->Controls(i))) {
        seen.box = b->BoundsRect();
        seen.boxAtLeft = b->BoxAtLeft();
      }
    // Both the form's own reading direction and the layout direction of its Qt widget must have
    // been switched.
    seen.rtlWindow = f->BiDiMode() == bdRightToLeft && f->Handle()->layoutDirection() == Qt::RightToLeft;
    if (const char* dir = std::getenv("QUOR_SCREENSHOT_DIR")) f->GrabImage().save(QString(dir) + "/message-dialog-rtl.png");
    f->SetModalResult(mrNo);
  });
  EXPECT_EQ(MessageDlgByConfig(config), mrNo);
  // The language is global and is put back before the first ASSERT, which would leave the function
  // on failure and skip a later reset.
  ProgramLanguage = oldLanguage;
  ASSERT_GT(seen.clientW, 0);
  // The icon at the right margin, the text to its left without overlapping it, read from the right.
  EXPECT_GT(seen.image.Left, seen.clientW / 2);
  EXPECT_LE(seen.message.Right, seen.image.Left);
  EXPECT_GE(seen.message.Left, 0);
  EXPECT_EQ(seen.messageAlignment, taRightJustify);
  EXPECT_TRUE(seen.rtlWindow);
  // Yes stands right of No; the check box hugs the right edge with its box at the right.
  EXPECT_GT(seen.yes.Left, seen.no.Left);
  EXPECT_EQ(seen.box.Right, seen.clientW - ScaleByDpi(4));
  EXPECT_FALSE(seen.boxAtLeft);
}

}  // namespace
}  // namespace quor
