/*
 * Exercises a form in three areas: restoring and saving its placement through an XML document,
 * reacting to keys, and opening, closing and unwinding chains of modal forms. The placement tests
 * build a document from text, load it into a page with known starting bounds and compare the
 * resulting rectangle. The key tests send key events straight to a control's native widget and
 * then look at the active control, the modal result or a counter. The modal tests block inside the
 * show call, so whatever must happen meanwhile is queued on a timer beforehand, and the later ones
 * add a guard timer that breaks a stuck loop. The program form, autosave root, Enter classes and
 * help service live outside the form under test, so the tests that set them also clear them.
 */
#include "forms/QuorForm.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstring>

#include "FormsTestSupport.h"
#include "base/Quor.Dependency.Container.h"
#include "forms/QuorMessageDlg.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/StdCtrls.h"
#include "xml/quorxmlneu.h"

namespace quor {
namespace {

using SizedFormTest = test::FormsTest;

// The caller must hold the returned document for as long as it uses nodes from DocumentNode(). A
// failed load is only recorded as a test failure, and the document is still handed back.
std::unique_ptr<TQuorXMLNeu> Xml(const std::string& Text) {
  auto x = TQuorXMLNeu::CreateNew("", "AUTOSAVE", "UTF-8", false);
  EXPECT_TRUE(x->LoadXMLData(Text, false));
  return x;
}

// The name and the bounds are both part of the fixture: "Page1" is the element name that the
// placement code looks up, and 300, 200, 500 x 400 is what a test expects to find when nothing was
// applied.
std::unique_ptr<TQuorForm> MakePage(TFormBorderStyle Border = bsSizeable) {
  auto f = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
  f->SetName("Page1");
  f->SetBorderStyle(Border);
  f->SetBounds(300, 200, 500, 400);
  return f;
}

// Each row loads one document into a fresh page whose version is 2. At 144 DPI a stored 900 x 600
// becomes 900 * 96 / 144 = 600 by 400, while LEFT and TOP stay as written. The row with LEFT 1800
// and width 700 would end at 2500 on a 1920 wide screen, so it moves to 1920 - 700 = 1220.
// Rejected rows must leave the starting bounds wholly untouched.
TEST_F(SizedFormTest, PlacementReadBackFromTheAutosaveFile) {
  struct Case {
    const char* name;
    std::string xml;
    TFormBorderStyle border;
    bool loaded;
    TRect bounds;
  };
  const std::string head = "<AUTOSAVE><Page1 VERSION=\"2\">";
  const std::string tail = "</Page1></AUTOSAVE>";
  const Case cases[] = {
      {"stored at 144 DPI reads two thirds; LEFT and TOP unscaled",
       head + "<Page1 DPI=\"144\" WIDTH=\"900\" HEIGHT=\"600\" LEFT=\"10\" TOP=\"20\"/>" + tail, bsSizeable, true,
       Bounds(10, 20, 600, 400)},
      {"96 DPI taken as stored", head + "<Page1 DPI=\"96\" WIDTH=\"700\" HEIGHT=\"450.4\" LEFT=\"-5\" TOP=\"30\"/>" + tail,
       bsSizeable, true, Bounds(-5, 30, 700, 450)},
      {"older version ignored",
       "<AUTOSAVE><Page1 VERSION=\"1\"><Page1 DPI=\"96\" WIDTH=\"700\" HEIGHT=\"450\"/></Page1></AUTOSAVE>", bsSizeable,
       false, Bounds(300, 200, 500, 400)},
      {"no VERSION counts as 0", "<AUTOSAVE><Page1><Page1 DPI=\"96\" WIDTH=\"700\" HEIGHT=\"450\"/></Page1></AUTOSAVE>",
       bsSizeable, false, Bounds(300, 200, 500, 400)},
      {"without WIDTH nothing is applied", head + "<Page1 DPI=\"96\" HEIGHT=\"450\" LEFT=\"1\" TOP=\"2\"/>" + tail,
       bsSizeable, false, Bounds(300, 200, 500, 400)},
      {"fixed-border dialog only moves", head + "<Page1 DPI=\"96\" WIDTH=\"700\" HEIGHT=\"450\" LEFT=\"40\" TOP=\"50\"/>" + tail,
       bsDialog, true, Bounds(40, 50, 500, 400)},
      {"sticking out at the right is pulled back",
       head + "<Page1 DPI=\"96\" WIDTH=\"700\" HEIGHT=\"450\" LEFT=\"1800\" TOP=\"50\"/>" + tail, bsSizeable, true,
       Bounds(1220, 50, 700, 450)},
      {"no element for the form", "<AUTOSAVE><Other VERSION=\"5\"/></AUTOSAVE>", bsSizeable, false,
       Bounds(300, 200, 500, 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = Xml(c.xml);
    auto f = MakePage(c.border);
    // The version has to be set before loading, because it is compared with the stored VERSION: 2
    // is accepted, while 1 or a missing attribute is turned down.
    f->SetAutoSaveVersion(2);
    EXPECT_EQ(f->LoadPlacement(x->DocumentNode(), true, true, true), c.loaded);
    EXPECT_EQ(f->BoundsRect(), c.bounds);
    // The flag must agree with the return value, so a rejected document does not count as having
    // supplied a position.
    EXPECT_EQ(f->GotPosFromXML(), c.loaded);
  }
}

// The same document is refused without a program form and accepted with one. The percentages do
// not refer to that form's 800 x 600: 10% of 1920 is 192, 10% of 1080 is 108, and 50% gives 960 x
// 540.
TEST_F(SizedFormTest, RelativePlacementNeedsTheProgramForm) {
  auto x = Xml(
      "<AUTOSAVE><Page1 VERSION=\"0\"><Page1 DPI=\"96\" RELATIVE=\"true\" WIDTH=\"50\" HEIGHT=\"50\" "
      "LEFT=\"10\" TOP=\"10\"/></Page1></AUTOSAVE>");
  auto f = MakePage();
  SetProgramForm(nullptr);
  EXPECT_FALSE(f->LoadPlacement(x->DocumentNode(), true, true, false));
  EXPECT_EQ(f->BoundsRect(), Bounds(300, 200, 500, 400));
  TForm program(nullptr);
  program.SetBounds(0, 0, 800, 600);
  SetProgramForm(&program);
  EXPECT_TRUE(f->LoadPlacement(x->DocumentNode(), true, true, false));
  // The program form is a local object, so the global pointer to it is cleared before it goes out
  // of scope.
  SetProgramForm(nullptr);
  // Percentages of the 1920 x 1080 monitor.
  EXPECT_EQ(f->BoundsRect(), Bounds(192, 108, 960, 540));
}

// Neither VERSION nor an autosave version is given here, and the placement still loads. The stored
// WINDOWSTATE of 2 has to come out as wsMaximized.
TEST_F(SizedFormTest, MaximisedPlacementTakesTheWorkArea) {
  auto x = Xml(
      "<AUTOSAVE><Page1><Page1 DPI=\"96\" WIDTH=\"700\" HEIGHT=\"450\" LEFT=\"10\" TOP=\"10\" "
      "WINDOWSTATE=\"2\"/></Page1></AUTOSAVE>");
  auto f = MakePage();
  EXPECT_TRUE(f->LoadPlacement(x->DocumentNode(), true, true, true));
  EXPECT_EQ(f->WindowState(), wsMaximized);
}

// A round trip through two nested elements that both carry the form's name: the outer one holds
// VERSION, the inner one the placement itself.
TEST_F(SizedFormTest, SavedPlacementReadsBack) {
  auto x = Xml("<AUTOSAVE/>");
  auto f = MakePage();
  f->SetAutoSaveVersion(3);
  f->SetBounds(111, 122, 633, 444);
  f->SavePlacement(x->DocumentNode());
  TQuorXMLNode* outer = x->DocumentNode()->GetElementByTagName("Page1");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->GetIntAttribute("VERSION"), 3);
  TQuorXMLNode* inner = outer->GetElementByTagName("Page1");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetIntAttribute("DPI"), 96);
  // The default is true, so a missing RELATIVE attribute fails the check just as a wrong value
  // would.
  EXPECT_FALSE(inner->GetBoolAttributeDef("RELATIVE", true));
  EXPECT_EQ(inner->GetIntAttribute("WINDOWSTATE"), 0);
  auto g = MakePage();
  // The reading form needs the version that was saved, otherwise the stored element would be
  // skipped as belonging to another version.
  g->SetAutoSaveVersion(3);
  EXPECT_TRUE(g->LoadPlacement(x->DocumentNode(), true, true, false));
  EXPECT_EQ(g->BoundsRect(), Bounds(111, 122, 633, 444));
  // A form without a name stores nothing.
  auto nameless = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
  auto y = Xml("<AUTOSAVE/>");
  nameless->SavePlacement(y->DocumentNode());
  EXPECT_FALSE(y->DocumentNode()->HasChildren());
}

TEST_F(SizedFormTest, AutoLoadUsesTheInstalledAutosaveRoot) {
  auto x = Xml("<AUTOSAVE><Page1><Page1 WIDTH=\"640\" HEIGHT=\"480\" LEFT=\"5\" TOP=\"6\"/></Page1></AUTOSAVE>");
  auto f = MakePage();
  EXPECT_FALSE(f->AutoLoad(true, true, false)) << "no autosave document installed";
  // The callback captures the local document by reference, which is why it is removed again below
  // before the document goes away.
  SetAutosaveRoot([&x] { return x->DocumentNode(); });
  EXPECT_TRUE(f->AutoLoad(true, true, false));
  SetAutosaveRoot(nullptr);
  EXPECT_EQ(f->BoundsRect(), Bounds(5, 6, 640, 480));
}

// ---- keys ----

class KeyGrid : public TWinControl {
 public:
  // Without the tab stop, Enter pressed in the first edit could not land on this control.
  explicit KeyGrid(TComponent* AOwner) : TWinControl(AOwner) { SetTabStop(true); }
};

// An edit that claims Esc for itself: it answers the form's question with 1 and passes every other
// message on to TEdit.
class EscEdit : public TEdit {
 public:
  explicit EscEdit(TComponent* AOwner) : TEdit(AOwner) {}
  void WndProc(TMessage& Message) override {
    if (Message.Msg == QM_TAKESESCAPE) {
      Message.Result = 1;
      return;
    }
    TEdit::WndProc(Message);
  }
};

// A shown page with three controls, created in the order in which Enter is expected to visit them:
// first, grid, last. The form owns the controls, so the raw pointers are valid only while the page
// exists.
struct KeyPage {
  std::unique_ptr<TQuorForm> form = MakePage();
  TEdit* first = nullptr;
  KeyGrid* grid = nullptr;
  TEdit* last = nullptr;
  KeyPage() {
    first = new TEdit(form.get());
    first->SetParent(form.get());
    grid = new KeyGrid(form.get());
    grid->SetParent(form.get());
    last = new TEdit(form.get());
    last->SetParent(form.get());
    form->Show();
    form->SetActiveControl(first);
  }
};

// Delivery is synchronous, so the form has already reacted when this returns and the caller can
// check at once. The event goes to the given control whether or not it has the focus.
void Press(TWinControl* Target, int QtKey, Qt::KeyboardModifiers Mods = Qt::NoModifier, QString Text = {}) {
  QKeyEvent e(QEvent::KeyPress, QtKey, Mods, Text);
  QCoreApplication::sendEvent(Target->Handle(), &e);
}

TEST_F(SizedFormTest, EnterMovesOnUnlessTheControlKeepsIt) {
  // The registration is shared by all forms, so it is cleared at the end of the test to keep it
  // from changing how Enter behaves in later ones.
  RegisterEnterKeyControlClass<KeyGrid>();
  KeyPage p;
  EXPECT_EQ(p.form->ActiveControl(), p.first);
  Press(p.first, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(p.form->ActiveControl(), p.grid) << "Enter in an edit moves to the next control";
  Press(p.grid, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(p.form->ActiveControl(), p.grid) << "a registered class keeps Enter";
  Press(p.grid, Qt::Key_Return, Qt::ControlModifier, "\r");
  EXPECT_EQ(p.form->ActiveControl(), p.last) << "Ctrl+Enter always moves on";
  // With the option off, Enter must leave the active control alone even though the class of this
  // edit was not registered.
  p.form->SetEnterInNextField(false);
  Press(p.last, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(p.form->ActiveControl(), p.last);
  ClearEnterKeyControlClasses();
}

TEST_F(SizedFormTest, EnterAskedControlKeepsTheKey) {
  KeyPage p;
  // A key control that answers 2028 above 0 keeps Enter for the form.
  class Keeper : public TWinControl {
   public:
    using TWinControl::TWinControl;
    void WndProc(TMessage& M) override {
      if (M.Msg == QM_KEEPSENTER) {
        M.Result = 1;
        return;
      }
      TWinControl::WndProc(M);
    }
  };
  auto* keeper = new Keeper(p.form.get());
  // The keeper has no parent and does not receive the key itself. Enter is pressed in the first
  // edit, and registering the keeper with the form is enough for its answer to hold the focus
  // there. Once it is unregistered, the same key moves on to the grid.
  p.form->RegisterKeyControl(keeper);
  Press(p.first, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(p.form->ActiveControl(), p.first);
  p.form->UnregisterKeyControl(keeper);
  Press(p.first, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(p.form->ActiveControl(), p.grid);
}

// Each block builds its own page, because a successful Esc hides the form and leaves mrAbort
// behind. The blocks cover a control that claims the key, the default behaviour, and Esc switched
// off on the form.
TEST_F(SizedFormTest, EscClosesWithAbortUnlessAControlTakesIt) {
  {
    KeyPage p;
    auto* esc = new EscEdit(p.form.get());
    esc->SetParent(p.form.get());
    p.form->SetActiveControl(esc);
    Press(esc, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_TRUE(p.form->Visible());
    EXPECT_EQ(p.form->ModalResult(), mrNone);
  }
  {
    KeyPage p;
    Press(p.first, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_EQ(p.form->ModalResult(), mrAbort);
    EXPECT_FALSE(p.form->Visible());
  }
  {
    KeyPage p;
    p.form->SetESCAbort(false);
    Press(p.first, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_TRUE(p.form->Visible());
  }
}

TEST_F(SizedFormTest, AltKeysFireTheFormEvents) {
  KeyPage p;
  int f8 = 0, f9 = 0;
  p.form->OnAltF8 = [&](TObject*) { ++f8; };
  p.form->OnAltF9 = [&](TObject*) { ++f9; };
  Press(p.first, Qt::Key_F8, Qt::AltModifier);
  Press(p.first, Qt::Key_F9, Qt::AltModifier);
  // F9 without Alt must not fire the event, so the counter stays at 1.
  Press(p.first, Qt::Key_F9);
  EXPECT_EQ(f8, 1);
  EXPECT_EQ(f9, 1);
}

// The results are static because the service is registered by type and the test holds no pointer
// to the object that gets called.
class HelpService : public TObject, public IContextHelpIF {
 public:
  static inline TQuorSizedForm* lastForm = nullptr;
  static inline int calls = 0;
  static inline bool hadProcessor = false;
  void ShowContextHelp(TQuorSizedForm* Form, std::shared_ptr<IContextHelpProcessor> P) override {
    lastForm = Form;
    hadProcessor = P != nullptr;
    ++calls;
  }
};

TEST_F(SizedFormTest, F1AsksTheContextHelpServiceWhenOneIsRegistered) {
  KeyPage p;
  // The counter is static and keeps its value between tests, so it is reset before the first
  // check.
  HelpService::calls = 0;
  Press(p.first, Qt::Key_F1);
  EXPECT_EQ(HelpService::calls, 0) << "nothing registered: nothing happens";
  TQuorDIContainer::Instance().RegisterComponent<HelpService>().Implements<IContextHelpIF>();
  Press(p.first, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_EQ(HelpService::calls, 0) << "only F1 without modifiers";
  auto other = MakePage();
  // With a forwarded form set, the service must be handed that form and not the one that received
  // the key.
  p.form->SetContextHelpFowardedForm(other.get());
  Press(p.first, Qt::Key_F1);
  // Unregistering comes before the checks, so the service does not stay in the shared container
  // after this test.
  TQuorDIContainer::Instance().UnregisterInterface<IContextHelpIF>();
  EXPECT_EQ(HelpService::calls, 1);
  EXPECT_EQ(HelpService::lastForm, other.get());
  EXPECT_TRUE(HelpService::hadProcessor);
}

TEST_F(SizedFormTest, ActiveControlRequestForAHiddenControlIsIgnored) {
  KeyPage p;
  p.last->SetVisible(false);
  p.form->SetActiveControl(p.last);
  EXPECT_EQ(p.form->ActiveControl(), p.first);
}

// The procedure receives the info pointer unchanged, which is shown by ran taking the value 7. It
// sets no modal result, so mrOk comes from the form itself once the procedure has returned.
TEST_F(SizedFormTest, ShowModalRunsTheModalProcAndEndsWithOk) {
  auto f = MakePage();
  int ran = 0, info = 7;
  TModalResult r = f->ShowModalProc([&](void* i) { ran = *static_cast<int*>(i); }, &info);
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(ran, 7);
}

TEST_F(SizedFormTest, ModalChildIsCancelledWhenTheParentCloses) {
  auto parent = MakePage();
  parent->Show();
  auto child = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
  // Queued before the blocking call below, so the close request arrives while the child's modal
  // loop is running.
  QTimer::singleShot(0, [&] { parent->Perform(WM_CLOSE); });
  TModalResult r = parent->ShowModalChild(child.get(), false, true);
  EXPECT_EQ(r, mrCancel);
  EXPECT_EQ(parent->ModalChild, nullptr);
  EXPECT_EQ(child->ModalParent(), nullptr);
  EXPECT_TRUE(parent->ChildForms().empty());
  EXPECT_FALSE(child->Visible());
}

// The parent's close button (the platform's close request, as a window manager sends it)
// cancels its modal child whatever the parent's OnClose then does; the child's loop ends with
// mrCancel, and a parent closed with caFree goes once the child has returned.
TEST_F(SizedFormTest, CloseButtonOfTheParentCancelsItsModalChildWhateverItsCloseDoes) {
  for (TCloseAction action : {caHide, caFree, caNone}) {
    SCOPED_TRACE(static_cast<int>(action));
    // Released from the unique_ptr because with caFree the form deletes itself, and a second owner
    // would delete it again.
    auto* parent = MakePage().release();
    // The token tells whether the form still exists without touching the form, which may already
    // be gone when it is checked.
    auto parentAlive = parent->AliveToken();
    parent->OnClose = [action](TObject*, TCloseAction& A) { A = action; };
    parent->Show();
    TQuorForm child(nullptr, TQuorBaseForm::TCreateNew{});
    int childCloses = 0;
    child.OnClose = [&](TObject*, TCloseAction&) { ++childCloses; };
    bool lingered = false;
    QTimer::singleShot(0, [&] { parent->Handle()->close(); });
    // A child loop that outlives the close would hang here: end it from outside and tell.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      lingered = true;
      child.SetModalResult(mrAbort);
      child.Hide();
    });
    // The guard runs only around the modal call. It is stopped right afterwards so that it cannot
    // fire into the later waits and report a false hang.
    guard.start(test::kHangMs);
    EXPECT_EQ(parent->ShowModalChild(&child, false, true), mrCancel);
    guard.stop();
    EXPECT_FALSE(lingered);
    EXPECT_EQ(childCloses, 1);
    EXPECT_FALSE(child.Visible());
    if (action == caFree) {
      // Deletion is deferred: ShowModalChild is a method of the parent, so the parent must still
      // exist when that call returns. It goes only when events are processed again.
      EXPECT_FALSE(parentAlive.expired()) << "the parent waits for its child's return";
      EXPECT_TRUE(test::WaitFor([&] { return parentAlive.expired(); }));
    } else {
      // caHide leaves the parent hidden and caNone leaves it visible. In both cases nobody frees
      // it, so the test does.
      EXPECT_EQ(parent->Visible(), action == caNone);
      EXPECT_EQ(parent->ModalChild, nullptr);
      delete parent;
    }
    // Runs what is still queued, then checks that no deferred deletion is left over for the next
    // round.
    QCoreApplication::processEvents();
    EXPECT_EQ(FreeLaterPending(), 0u);
  }
}

// A parent P shows the modal child C, which shows its own modal child G. P's close button or P's
// own timer calling Close ends both loops, innermost first, with mrCancel, whatever the close
// actions of P, C and G say; what closes with caFree goes once nothing of it runs.
TEST_F(SizedFormTest, ClosingAParentEndsEveryModalChildUnderIt) {
  for (const bool button : {true, false})
    for (TCloseAction action : {caHide, caFree, caNone}) {
      SCOPED_TRACE(std::string(button ? "close button" : "the parent's timer") + ", action " +
                   std::to_string(static_cast<int>(action)));
      auto* parent = MakePage().release();
      auto* child = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
      auto* grandchild = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
      auto parentAlive = parent->AliveToken(), childAlive = child->AliveToken(),
           grandchildAlive = grandchild->AliveToken();
      std::vector<std::string> closes;
      // Builds a close handler that notes its form's letter and applies the current action, so one
      // list records the order across all three forms.
      auto closeAs = [&](const char* Name) {
        return [&closes, action, Name](TObject*, TCloseAction& A) {
          closes.push_back(Name);
          A = action;
        };
      };
      parent->OnClose = closeAs("P");
      child->OnClose = closeAs("C");
      grandchild->OnClose = closeAs("G");
      parent->Show();
      auto* timer = new TTimer(parent);
      timer->SetEnabled(false);
      timer->SetInterval(10);
      timer->SetOnTimer([&](TObject*) {
        // Switched off before closing, so the timer asks for the close once and does not fire
        // again inside the nested loops.
        timer->SetEnabled(false);
        parent->Close();
      });
      TModalResult grandchildResult = mrNone;
      // The nesting puts the close inside both loops. The outer shot runs in the child's loop,
      // queues the inner shot and then blocks in the grandchild's loop, where the inner shot
      // finally fires.
      QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
          if (button)
            parent->Handle()->close();
          else
            timer->SetEnabled(true);
        });
        grandchildResult = child->ShowModalChild(grandchild, false, true);
      });
      // Loops that outlive the close would hang here: end them from outside (mrAbort tells).
      bool lingered = false;
      QTimer guard;
      guard.setSingleShot(true);
      QObject::connect(&guard, &QTimer::timeout, [&] {
        lingered = true;
        // The innermost form is ended first, since the child's loop cannot return while the
        // grandchild's loop is still running on top of it. The tokens skip forms that are already
        // deleted.
        for (auto [f, alive] : {std::pair{grandchild, grandchildAlive}, std::pair{child, childAlive}})
          if (!alive.expired()) {
            f->SetModalResult(mrAbort);
            f->Hide();
          }
      });
      guard.start(test::kHangMs);
      EXPECT_EQ(parent->ShowModalChild(child, false, true), mrCancel);
      guard.stop();
      EXPECT_FALSE(lingered);
      EXPECT_EQ(grandchildResult, mrCancel);
      // The parent's handler runs first, then the chain unwinds from the inside: the grandchild
      // closes before the child. Each letter appears once, so no form is closed twice.
      EXPECT_EQ(closes, (std::vector<std::string>{"P", "G", "C"}));
      EXPECT_TRUE(parent->ChildForms().empty());
      EXPECT_EQ(parent->ModalChild, nullptr);
      if (action == caFree) {
        EXPECT_TRUE(test::WaitFor([&] {
          return parentAlive.expired() && childAlive.expired() && grandchildAlive.expired();
        }));
      } else {
        EXPECT_FALSE(child->Visible());
        EXPECT_FALSE(grandchild->Visible());
        EXPECT_TRUE(child->ChildForms().empty());
        EXPECT_EQ(parent->Visible(), action == caNone);
        // With caHide and caNone the forms survive their closing, so they are deleted here by
        // hand.
        delete grandchild;
        delete child;
        delete parent;
      }
      QCoreApplication::processEvents();
      EXPECT_EQ(FreeLaterPending(), 0u);
    }
}

// Closing a parent asks the innermost form of its modal chain (child, or grandchild under the
// child) once, with a question of its own (a modal dialog) while the parent's closer keeps
// trying: refused, the whole chain stays open with the user's edits; agreed, every form closes
// (caFree) and goes, with mrCancel, or with mrOk from the one that saved when asked.
TEST_F(SizedFormTest, ClosingAParentAsksItsModalChildOnce) {
  for (const bool button : {true, false})
    for (const bool grand : {false, true})
      for (const int answer : {0, 1, 2}) {
        // The three answers are 0 for refusing, 1 for agreeing, and 2 for agreeing while the asked
        // form also sets mrOk as if it had saved.
        const bool agree = answer > 0, saves = answer == 2;
        SCOPED_TRACE(std::string(button ? "close button" : "the parent's timer") + (grand ? ", grandchild" : ", child") +
                     (saves ? " saves" : agree ? " agrees" : " refuses"));
        auto* parent = MakePage().release();
        auto* child = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
        auto* grandchild = new TQuorForm(nullptr, TQuorBaseForm::TCreateNew{});
        auto parentAlive = parent->AliveToken(), childAlive = child->AliveToken(),
             grandchildAlive = grandchild->AliveToken();
        for (TQuorForm* f : {parent, child, grandchild})
          f->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
        TQuorForm* asker = grand ? grandchild : child;
        auto* edit = new TEdit(asker);
        edit->SetParent(asker);
        edit->SetText("unsaved changes");
        parent->Show();
        // The closer keeps trying every millisecond until the question is answered.
        auto* timer = new TTimer(parent);
        timer->SetEnabled(false);
        timer->SetInterval(1);
        // Unlike in the test above, the timer stays on, so parent->Close() is called again and
        // again while the question is open. That must not lead to a second question.
        timer->SetOnTimer([&](TObject*) { parent->Close(); });
        int asked = 0, refused = 0;
        bool answered = false;
        // Asks through a modal dialog of its own, which keeps events running while the answer is
        // pending. asked must end at 1 although further close requests arrive during that time.
        asker->OnCloseQuery = [&](TObject*, bool& CanClose) {
          if (answered) return;  // the test's own end of the chain
          ++asked;
          TForm question(nullptr);
          int closesMeanwhile = 0;
          // The first 20 ms leave room for repeated timer ticks, or are followed by a second close
          // request in the button case. The answer comes another 20 ms later, so those requests
          // meet an open question.
          QTimer::singleShot(20, [&] {
            closesMeanwhile = 1;
            if (button) parent->Handle()->close();
            QTimer::singleShot(20, [&] { question.SetModalResult(agree ? mrYes : mrNo); });
          });
          question.ShowModal();
          EXPECT_EQ(closesMeanwhile, 1);
          // The closer stops before the answer takes effect. Otherwise a refused chain would get a
          // new close request on the next tick.
          timer->SetEnabled(false);
          answered = true;
          CanClose = agree;
          if (!agree) ++refused;
          // Set during the query, this result has to survive the closing and not be replaced by
          // mrCancel.
          if (saves) asker->SetModalResult(mrOk);
        };
        TModalResult grandchildResult = mrNone;
        bool stayed = false;
        std::string editAfter;
        // Once refused: the chain is whole; then the innermost form ends by itself, outward.
        std::function<void()> checkRefused = [&] {
          if (!refused) {
            QTimer::singleShot(5, checkRefused);
            return;
          }
          stayed = parent->Visible() && child->Visible() && parent->ModalChild == child &&
                   child->ModalParent() == parent && (!grand || (grandchild->Visible() && child->ModalChild == grandchild));
          editAfter = edit->Text();
          // Ends the innermost loop. Its close query runs again but returns early because answered
          // is set, so the form may close.
          asker->SetModalResult(mrOk);
        };
        QTimer::singleShot(0, [&] {
          QTimer::singleShot(0, [&] {
            if (button)
              parent->Handle()->close();
            else
              timer->SetEnabled(true);
            // Started only for a refusal. When the answer is yes, refused stays 0 and the check
            // would keep queueing itself.
            if (!agree) checkRefused();
          });
          if (grand) {
            grandchildResult = child->ShowModalChild(grandchild, false, true);
            // After a refusal the grandchild has just ended on its own, so the child is ended here
            // as well to let the outer ShowModalChild return.
            if (!agree) child->SetModalResult(mrOk);
          }
        });
        bool lingered = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
          lingered = true;
          for (auto [f, alive] : {std::pair{grandchild, grandchildAlive}, std::pair{child, childAlive}})
            if (!alive.expired()) {
              f->SetModalResult(mrAbort);
              f->Hide();
            }
        });
        guard.start(test::kHangMs);
        const TModalResult result = parent->ShowModalChild(child, false, true);
        guard.stop();
        EXPECT_FALSE(lingered);
        EXPECT_EQ(asked, 1);
        if (agree) {
          // Only the form that was asked reports mrOk. If the grandchild saved, its own result is
          // mrOk while the child around it still ends with mrCancel.
          EXPECT_EQ(result, saves && !grand ? mrOk : mrCancel);
          if (grand) {
            EXPECT_EQ(grandchildResult, saves ? mrOk : mrCancel);
          }
          EXPECT_TRUE(test::WaitFor(
              [&] { return parentAlive.expired() && childAlive.expired() && (!grand || grandchildAlive.expired()); }));
          // In this case the grandchild was created but never shown, so no closing frees it.
          if (!grand) delete grandchild;
        } else {
          EXPECT_TRUE(stayed) << "the chain stays open";
          EXPECT_EQ(editAfter, "unsaved changes");
          EXPECT_EQ(result, mrOk);
          if (grand) {
            EXPECT_EQ(grandchildResult, mrOk);
          }
          // The parent is dereferenced below, so the test stops here if it has been deleted.
          ASSERT_FALSE(parentAlive.expired());
          EXPECT_TRUE(parent->Visible());
          EXPECT_FALSE(timer->Enabled());
          // These forms close with caFree and may already be gone, so the token decides whether
          // there is anything left to delete.
          for (auto [f, alive] : {std::pair{grandchild, grandchildAlive}, std::pair{child, childAlive}})
            if (!alive.expired()) delete f;
          delete parent;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(FreeLaterPending(), 0u);
      }
}

// The same kind of modal link, started from the child's side. The bounds are read inside the modal
// loop, while the child is still embedded in the parent.
TEST_F(SizedFormTest, ModalChildCoversTheParentsClientArea) {
  auto parent = MakePage();
  parent->Show();
  auto child = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
  TRect seen;
  QTimer::singleShot(0, [&] {
    seen = child->BoundsRect();
    EXPECT_EQ(parent->ModalChild, child.get());
    child->SetModalResult(mrOk);
  });
  EXPECT_EQ(child->ShowModalParent(parent.get()), mrOk);
  EXPECT_EQ(seen.Width(), parent->ClientWidth());
  EXPECT_EQ(seen.Height(), parent->ClientHeight());
}


// At 1700, 900 the form would reach 2200 x 1300 and leave the 1920 x 1080 screen. It goes to 0, 0
// with its size kept, whereas a loaded placement is only shifted back by the overhang.
TEST_F(SizedFormTest, StandardPositionPullsAFormOutsideTheDesktopToTheCorner) {
  auto f = MakePage();
  f->SetBounds(1700, 900, 500, 400);
  f->TrySetStdPos();
  EXPECT_EQ(f->BoundsRect(), Bounds(0, 0, 500, 400));
  auto inside = MakePage();
  inside->TrySetStdPos();
  EXPECT_EQ(inside->BoundsRect(), Bounds(300, 200, 500, 400)) << "a form on the desktop stays";
}

TEST_F(SizedFormTest, SmallScreenGivesAFixedDialogScrollBars) {
  // The screen is shrunk before the form is made. The 1000 x 700 dialog is then cut to 800 x 560,
  // so the height limit lies 40 below the screen height of 600.
  test::UseFixedScreen(800, 600);
  auto f = MakePage(bsDialog);
  f->SetBounds(0, 0, 1000, 700);
  // The window handle is created first, since the form is not shown in this test.
  f->HandleNeeded();
  f->CheckForScrollBars(false);
  EXPECT_EQ(f->Width(), 800);
  EXPECT_EQ(f->Height(), 560);
  // A range above 0 means the bar can scroll, so the part of the dialog that was cut off stays
  // reachable.
  EXPECT_GT(f->HorzScrollBar().Range, 0);
  EXPECT_GT(f->VertScrollBar().Range, 0);
  auto sizeable = MakePage(bsSizeable);
  sizeable->SetBounds(0, 0, 1000, 700);
  sizeable->HandleNeeded();
  sizeable->CheckForScrollBars(false);
  EXPECT_EQ(sizeable->HorzScrollBar().Range, 0) << "a sizing border needs no scroll bars";
}

}  // namespace
}  // namespace quor
