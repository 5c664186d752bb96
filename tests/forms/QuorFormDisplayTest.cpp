// The sized form's messages, docking, capture form, screenshots, right-to-left layout, fixed
// dimensions and shortcuts, and the modal display through a helper or a local loop.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "FormsTestSupport.h"
#include "base/Basics.Colors.h"
#include "base/Basics.Languages.h"
#include "forms/QuorForm.h"
#include "forms/WinForm.h"
#include "forms/winobj.Panels.h"
#include "forms/WinEdits.h"
#include "xml/translation/LanguageTr.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiThread.h"

namespace quor {
namespace {

using SizedFormDisplayTest = test::FormsTest;

// The form is built without an owner, so the unique_ptr alone frees it. The default argument needs
// the qualified quor::Bounds because the parameter, also called Bounds, is already in scope there
// and would hide the function.
std::unique_ptr<TQuorForm> NewForm(const std::string& Name, TRect Bounds = quor::Bounds(300, 200, 500, 400)) {
  auto f = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
  f->SetName(Name);
  f->SetBoundsRect(Bounds);
  return f;
}

// Several passes give work that a handler queues while events are being processed a further chance
// to run before the test looks at the result. Pump does not wait for time to pass, so a timer that
// is not yet due stays pending.
void Pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST_F(SizedFormDisplayTest, PostedRunMessagesWaitForTheLoop) {
  auto f = NewForm("fmRun");
  f->Show();
  // Drains whatever Show queued while OnRun is still unset, so that the single run counted below
  // comes from ReRun.
  Pump();
  int runs = 0;
  std::vector<TObject*> senders;
  f->OnRun = [&](TObject*) { ++runs; };
  f->ReRun();
  // The queued call keeps this button's address. It lives on the stack until the test ends, so it
  // still exists when Pump delivers the call.
  TButton sender(nullptr);
  f->RunMethod(&sender, [&](TObject* s) { senders.push_back(s); });
  f->RunMethod(f.get(), [&](TObject* s) { senders.push_back(s); });
  // Nothing may have run yet: ReRun and RunMethod were called, but no events have been processed
  // since. A direct call inside either of them would show up here.
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(senders.empty());
  Pump();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(senders, (std::vector<TObject*>{&sender, f.get()})) << "each posted method with its own sender";
  PostMessage(f.get(), QM_MODALOK);
  Pump();
  EXPECT_EQ(f->ModalResult(), mrOk);
  // Showing a form with OnRun posts the run once more.
  f->Hide();
  f->Show();
  Pump();
  EXPECT_EQ(runs, 2);
}

TEST_F(SizedFormDisplayTest, ColourStyleMessageRecoloursTheBottomBar) {
  auto f = NewForm("fmBar");
  f->SetShowBottomControlBar(true);
  TQuorPanel* bar = f->BottomControlBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->Align(), alBottom);
  EXPECT_EQ(bar->Height(), ScaleByDpi(45));
  // The colour is a static shared by the whole program, so it is saved here and put back below;
  // otherwise later tests would see the changed value.
  const TColorValue saved = TPavilexColors::BottomBarColor;
  TPavilexColors::BottomBarColor = 0x123456;
  // Perform delivers the message directly instead of queueing it, so the colour can be checked
  // without a Pump.
  f->Perform(QM_COLORSTYLECHANGED);
  EXPECT_EQ(bar->Color(), static_cast<TColor>(0x123456));
  TPavilexColors::BottomBarColor = saved;
  f->SetShowBottomControlBar(false);
  EXPECT_FALSE(bar->Visible());
  EXPECT_EQ(f->BottomControlBar(), bar) << "created once";
}

TEST_F(SizedFormDisplayTest, StatusBarComesFromTheClassVariable) {
  auto f = NewForm("fmStatus");
  f->SetShowStatusBar(true);
  EXPECT_EQ(f->StatusBar(), nullptr) << "no class: only the value is stored";
  EXPECT_TRUE(f->ShowStatusBar());
  // Back to false, so that the next true is a change of value, this time with a class in place to
  // create the bar.
  f->SetShowStatusBar(false);
  SetStatusBarClass([](TQuorSizedForm* Owner) { return new TCustomControl(Owner); });
  // The bottom bar is shown first on purpose: both bars are aligned to the bottom, and the one
  // added later must still end up beneath it.
  f->SetShowBottomControlBar(true);
  f->SetShowStatusBar(true);
  // The class variable is global. It is cleared before the ASSERT below, which could leave the
  // test early and hand the function on to other tests.
  SetStatusBarClass(nullptr);
  ASSERT_NE(f->StatusBar(), nullptr);
  EXPECT_EQ(f->StatusBar()->Parent(), f.get());
  EXPECT_EQ(f->StatusBar()->Align(), alBottom);
  EXPECT_TRUE(f->StatusBar()->Visible());
  EXPECT_LT(f->BottomControlBar()->Top(), f->StatusBar()->Top()) << "the bar stays above the status bar";
}

TEST_F(SizedFormDisplayTest, RightDockingFollowsTheParentForm) {
  auto main = NewForm("fmMain", Bounds(100, 100, 800, 600));
  // With poDesigned the form keeps the bounds given above when it is shown. A position that
  // centres the form would move it, and the sums below would not hold.
  main->SetPosition(poDesigned);
  main->Show();
  auto side = NewForm("fmSide", Bounds(0, 0, 200, 300));
  side->SetRightTop(10);
  side->SetRightLeft(5);
  side->SetRightParent(main.get());
  EXPECT_EQ(side->Position(), poDesigned);
  // The right edge of main is 100 + 800 = 900; less the distance of 5, side's own width of 200 and
  // a constant 4 this gives 691. With a distance of 25 it becomes 671, and after main moves to 300
  // it becomes 871.
  EXPECT_EQ(side->Left(), 100 + 800 - 5 - 200 - 4);
  EXPECT_EQ(side->Top(), main->ClientToScreen({0, 10}).Y);
  side->SetRightLeft(25);
  EXPECT_EQ(side->Left(), 100 + 800 - 25 - 200 - 4) << "re-docked on change";
  // side is still hidden while main moves. The test expects the new place only after side's Show,
  // and the ASSERT first makes sure that main really moved.
  main->SetLeft(300);
  ASSERT_EQ(main->Left(), 300);
  side->Show();
  EXPECT_EQ(side->Left(), 300 + 800 - 25 - 200 - 4) << "and when shown";
}

TEST_F(SizedFormDisplayTest, CaptureFormMouseReachesTheCapturingForm) {
  auto catcher = NewForm("fmCatcher", Bounds(0, 0, 200, 200));
  auto capture = NewForm("fmCapture", Bounds(600, 300, 300, 200));
  auto* area = new TWinControl(capture.get());
  area->SetParent(capture.get());
  area->SetBounds(10, 10, 100, 100);
  catcher->SetPosition(poDesigned);
  capture->SetPosition(poDesigned);
  catcher->Show();
  capture->Show();
  std::vector<std::string> got;
  catcher->OnCaptureMouseDown = [&](TObject* s, TMouseButton b, TShiftState, int x, int y) {
    EXPECT_EQ(s, catcher.get());
    got.push_back(std::string(b == mbLeft ? "down L " : "down R ") + std::to_string(x) + "," + std::to_string(y));
  };
  catcher->OnCaptureMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { got.push_back("up"); };
  catcher->OnCaptureMouseMove = [&](TObject*, TShiftState s, int, int) {
    got.push_back(s & ssLeft ? "move L" : "move");
  };
  // Sends the event straight to the control's widget, with p in that widget's coordinates and the
  // global position derived from it. Qt's buttons() describes the state after the event, so a
  // release has to carry NoButton there.
  auto send = [&](TWinControl* c, QEvent::Type t, Qt::MouseButton b, QPoint p) {
    QWidget* w = c->Handle();
    QMouseEvent e(t, QPointF(p), QPointF(w->mapToGlobal(p)), b,
                  t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b), Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
  send(area, QEvent::MouseButtonPress, Qt::LeftButton, {5, 6});
  EXPECT_TRUE(got.empty()) << "no capture form set";
  catcher->SetCaptureForm(capture.get());
  send(area, QEvent::MouseButtonPress, Qt::LeftButton, {5, 6});
  send(area, QEvent::MouseMove, Qt::LeftButton, {7, 7});
  send(area, QEvent::MouseButtonRelease, Qt::LeftButton, {7, 7});
  send(capture.get(), QEvent::MouseButtonPress, Qt::RightButton, {200, 150});
  send(catcher.get(), QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});  // inside the catcher itself
  // The position is expected in the capture form's coordinates, not in those of the control that
  // was hit. The point 5,6 in area, which lies at 10,10, becomes 15,16 if area has no border;
  // converting through the screen keeps the test right in either case.
  const TPoint inCapture = capture->ScreenToClient(area->ClientToScreen({5, 6}));
  // Five events were sent since the capture form was set, but four entries are expected: the press
  // inside the catcher itself must add none.
  EXPECT_EQ(got, (std::vector<std::string>{"down L " + std::to_string(inCapture.X) + "," + std::to_string(inCapture.Y),
                                           "move L", "up", "down R 200,150"}));
  capture.reset();
  EXPECT_EQ(catcher->CaptureForm(), nullptr) << "a freed capture form is forgotten";
}

TEST_F(SizedFormDisplayTest, ScreenshotAndScreenPrint) {
  auto f = NewForm("fmShot", Bounds(10, 10, 240, 160));
  f->SetColor(static_cast<TColor>(0x00FF00));
  f->Show();
  // MakeScreenshot returns a bitmap that the caller has to free, hence the unique_ptr.
  std::unique_ptr<TBitmap> shot(f->MakeScreenshot());
  EXPECT_EQ(shot->Width(), f->ClientWidth());
  EXPECT_EQ(shot->Height(), f->ClientHeight());
  f->ScreenPrint(false);  // no routine: nothing happens
  int printed = 0;
  bool onlyClient = false;
  SetScreenPrintRoutine([&](TBitmap& b, bool client) {
    ++printed;
    onlyClient = client;
    EXPECT_EQ(b.Width(), f->ClientWidth());
  });
  f->ScreenPrint(true);
  // The routine is global and its lambda refers to locals of this test. It must be removed before
  // they go out of scope, or a later print would reach dead variables.
  SetScreenPrintRoutine(nullptr);
  EXPECT_EQ(printed, 1);
  EXPECT_TRUE(onlyClient);
}

TEST_F(SizedFormDisplayTest, FontLogMarksFontsOtherThanTheApplicationFont) {
  auto f = NewForm("fmFonts");
  auto* box = new TWinControl(f.get());
  box->SetName("pnlBox");
  box->SetParent(f.get());
  auto* label = new TLabel(f.get());
  label->SetParent(box);
  label->SetCaption("Name:");
  // Label and edit get fonts of their own, so that what the log says about them does not depend on
  // the font of pnlBox.
  label->SetParentFont(false);
  label->Font().SetName(AppFontName);
  label->Font().SetSize(8);
  auto* edit = new TEdit(f.get());
  edit->SetName("edName");
  edit->SetParent(box);
  edit->SetParentFont(false);
  edit->Font().SetName("Arial");
  edit->Font().SetSize(10);
  std::vector<std::string> log = f->CreateFontLog();
  // The five lines are the form's name, a rule of 80 equals signs, and one line each for the box,
  // the label and the edit.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "fmFonts");
  EXPECT_EQ(log[1], std::string(80, '='));
  // rfind with start position 0 tests for a prefix. The box keeps its default font, so the test
  // fixes the mark and the path but leaves the font's name and size open.
  EXPECT_EQ(log[2].rfind("!!!!! pnlBox.Font = ", 0), 0u) << log[2];
  // The label has no name, so its caption "Name:" stands in the path instead. Its font matches the
  // application font at size 8, so the line carries no mark.
  EXPECT_EQ(log[3], "pnlBox.Name:.Font = " + AppFontName + ", size=8");
  EXPECT_EQ(log[4], "!!!!! pnlBox.edName.Font = Arial, size=10");
}

TEST_F(SizedFormDisplayTest, RightToLeftLanguageMirrorsTheLayout) {
  // The same layout is built twice, once per language, so both halves of the test start from equal
  // positions. The form travels in the tuple with the two raw pointers, because it owns the
  // controls they point to.
  auto build = [] {
    auto f = NewForm("fmRtl", Bounds(0, 0, 400, 300));
    auto* left = new TWinControl(f.get());
    left->SetParent(f.get());
    left->SetAlign(alLeft);
    left->SetWidth(50);
    auto* edit = new TEdit(f.get());
    edit->SetParent(f.get());
    edit->SetBounds(100, 20, 80, 20);
    edit->SetAnchors(akLeft | akTop);
    return std::make_tuple(std::move(f), left, edit);
  };
  {
    auto [f, left, edit] = build();
    f->FinishCreate();  // German: nothing moves
    EXPECT_EQ(f->BiDiMode(), bdLeftToRight);
    EXPECT_EQ(left->Align(), alLeft);
  }
  const tLanguageEnum saved = ProgramLanguage;
  // The language is global, so it is switched just for building and finishing this form and
  // restored before the checks begin.
  ProgramLanguage = lg_Arabisch;
  auto [f, left, edit] = build();
  // Taken before FinishCreate, so that the expected position is computed from the width the layout
  // had before mirroring.
  const int clientWidth = f->ClientWidth();
  f->FinishCreate();
  ProgramLanguage = saved;
  EXPECT_EQ(f->BiDiMode(), bdRightToLeft);
  EXPECT_EQ(f->Handle()->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(left->Align(), alRight);
  // The old distance of 100 from the left edge becomes the distance from the right edge. With a
  // client width of 400 the edit moves from 100 to 400 - 100 - 80 = 220, and its left anchor turns
  // into a right one.
  EXPECT_EQ(edit->Left(), clientWidth - 100 - 80);
  EXPECT_EQ(edit->Anchors(), akRight | akTop);
}

TEST_F(SizedFormDisplayTest, FixedDimensionsTurnEdgesIntoBorder) {
  auto f = NewForm("fmFixed");
  struct Case {
    bool w, h;
    intptr_t hit, expected;
  };
  // A fixed dimension takes its direction out of the hit. With a fixed width, the left edge
  // becomes plain border and the top left corner keeps just its top half; with a fixed height, the
  // top right corner becomes the right edge. With both fixed, the edges and corners tried here
  // become border, while a hit in the client area stays as it is.
  const Case cases[] = {
      {false, false, HTLEFT, HTLEFT},      {true, false, HTLEFT, HTBORDER},      {true, false, HTTOP, HTTOP},
      {true, false, HTTOPLEFT, HTTOP},     {true, false, HTBOTTOMRIGHT, HTBOTTOM},
      {false, true, HTBOTTOM, HTBORDER},   {false, true, HTTOPRIGHT, HTRIGHT},  {false, true, HTBOTTOMLEFT, HTLEFT},
      {true, true, HTTOPLEFT, HTBORDER},   {true, true, HTRIGHT, HTBORDER},     {true, true, HTCLIENT, HTCLIENT},
  };
  for (const Case& c : cases) {
    // Both settings are written for each case, so no case inherits a value from the one before it.
    f->SetFixedFormWidth(c.w);
    f->SetFixedFormHeight(c.h);
    EXPECT_EQ(f->FixedSizeHitTest(c.hit), c.expected) << c.w << c.h << " hit " << c.hit;
  }
  // The window: a fixed width cannot be dragged, yet the program may still set it.
  f->SetFixedFormHeight(false);
  f->SetFixedFormWidth(true);
  f->Show();
  QWidget* w = f->Handle();
  // Minimum and maximum are both the 500 from NewForm's default bounds, which leaves the user no
  // room to drag.
  EXPECT_EQ(w->minimumWidth(), 500);
  EXPECT_EQ(w->maximumWidth(), 500);
  f->SetBounds(300, 200, 620, 400);
  EXPECT_EQ(f->Width(), 620);
  EXPECT_EQ(w->width(), 620);
  // Both limits have to follow a width set by the program. If the maximum stayed at 500, Qt would
  // cut the 620 back.
  EXPECT_EQ(w->maximumWidth(), 620);
  // The height is not fixed, so the window keeps Qt's value for having no maximum.
  EXPECT_EQ(w->maximumHeight(), QWIDGETSIZE_MAX);
}

class ClipboardForm : public TQuorForm {
 public:
  using TQuorForm::TQuorForm;
  int changes = 0;
  // Counts the notifications, so the test can tell that a clipboard message arrived at the form.
  void ClipboardDataChanged() override { ++changes; }
};

// Stands in for another program's window in the clipboard viewer chain: it records the two chain
// messages it receives and then lets the base class handle them as usual.
class ChainWindow : public TWinControl {
 public:
  using TWinControl::TWinControl;
  std::vector<uint32_t> got;
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_DRAWCLIPBOARD || M.Msg == WM_CHANGECBCHAIN) got.push_back(M.Msg);
    TWinControl::WndProc(M);
  }
};

TEST_F(SizedFormDisplayTest, ClipboardViewerChain) {
  InitializeWinForm();
  ClipboardForm f(nullptr, TQuorBaseForm::TCreateNew{});
  ChainWindow next(nullptr), after(nullptr);
  // No next window is set yet, so the form has just itself to notify.
  f.Perform(WM_DRAWCLIPBOARD);
  EXPECT_EQ(f.changes, 1);
  EventObj()->NextClipboardHandle = &next;
  f.Perform(WM_DRAWCLIPBOARD);
  EXPECT_EQ(next.got, std::vector<uint32_t>{WM_DRAWCLIPBOARD}) << "passed on along the chain";
  // WM_CHANGECBCHAIN carries the window that leaves in its first parameter and that window's
  // successor in the second. The window leaving here is not the stored next one, so the message
  // has to travel on and next receives its second message.
  f.Perform(WM_CHANGECBCHAIN, reinterpret_cast<intptr_t>(&after), 0);
  EXPECT_EQ(next.got.size(), 2u) << "another window left: passed on";
  f.Perform(WM_CHANGECBCHAIN, reinterpret_cast<intptr_t>(&next), reinterpret_cast<intptr_t>(&after));
  EXPECT_EQ(EventObj()->NextClipboardHandle, &after) << "the next window left: its successor follows";
  // The handle is a bare pointer to a window on this test's stack, so it is cleared before that
  // window is destroyed.
  EventObj()->NextClipboardHandle = nullptr;
  FinalizeWinForm();
}

TEST_F(SizedFormDisplayTest, MainMenuShortCutBeatsTheFormKeys) {
  auto f = NewForm("fmMenu");
  auto* edit = new TEdit(f.get());
  edit->SetParent(f.get());
  TMainMenu menu(nullptr);
  auto* item = new TMenuItem(&menu);
  item->SetShortCut(ShortCut(VK_F8, ssAlt));
  menu.Items()->Add(item);
  int clicks = 0, altF8 = 0;
  item->OnClick = [&](TObject*) { ++clicks; };
  f->OnAltF8 = [&](TObject*) { ++altF8; };
  f->Show();
  f->SetActiveControl(edit);
  // The key goes to the edit's widget, not to the form, so the test also covers the way from the
  // focused control up to the form and its menu.
  auto press = [&] {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_F8, Qt::AltModifier);
    QCoreApplication::sendEvent(edit->Handle(), &e);
  };
  press();
  EXPECT_EQ(altF8, 1) << "no menu: the form's key";
  f->SetMainMenu(&menu);
  press();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(altF8, 1) << "the menu took the key";
  // The menu lives on the stack and is declared after the form, so it is destroyed first.
  // Detaching it keeps the form from holding a menu that is gone.
  f->SetMainMenu(nullptr);
}

TEST_F(SizedFormDisplayTest, ActivationWithoutActiveControlFocusesTheFirstField) {
  auto f = NewForm("fmFirst");
  auto* a = new TEdit(f.get());
  a->SetParent(f.get());
  auto* b = new TEdit(f.get());
  b->SetParent(f.get());
  f->Show();
  Pump();
  EXPECT_NE(f->ActiveControl(), nullptr);
  // Either edit will do: the test fixes that some field gets the focus, not which one.
  EXPECT_TRUE(f->ActiveControl() == a || f->ActiveControl() == b);
}

// ---- modal display ----

TEST_F(SizedFormDisplayTest, HelpPanelHostsTheFormUntilItHasAResult) {
  auto host = NewForm("fmHost", Bounds(100, 100, 600, 400));
  auto* panel = new TQuorPanel(host.get());
  panel->SetParent(host.get());
  panel->SetBounds(10, 10, 300, 200);
  panel->SetTitle("Hilfe");
  panel->SetFrame(true);
  // The count is taken before the guest is shown, so that a temporary panel left behind afterwards
  // would show up as a difference.
  const int panelControls = panel->ControlCount();
  host->Show();
  auto guest = NewForm("fmGuest");
  guest->SetCaption("Optionen");
  guest->SetHelpPanel(panel);
  ASSERT_NE(guest->Helper(), nullptr);
  EXPECT_EQ(guest->Helper()->Form(), host.get());
  TQuorSizedForm* seenHelperParent = nullptr;
  TRect seenBounds;
  std::string titleInside = "?";
  // ShowModal blocks in a loop of its own, so this has to be queued beforehand. It runs inside
  // that loop, notes the state while the guest is on display, and then sets the result that ends
  // the loop.
  QTimer::singleShot(0, [&] {
    titleInside = panel->Title();
    seenHelperParent = host->helperparent;
    seenBounds = guest->BoundsRect();
    guest->SetModalResult(mrYes);
  });
  EXPECT_EQ(guest->ShowModal(), mrYes);
  EXPECT_EQ(seenHelperParent, guest.get());
  EXPECT_EQ(host->helperparent, nullptr);
  EXPECT_FALSE(guest->Visible());
  const TPoint origin = panel->ClientToScreen({0, 0});
  EXPECT_GE(seenBounds.Left, origin.X) << "laid over the help panel";
  EXPECT_GE(seenBounds.Top, origin.Y);
  EXPECT_LE(seenBounds.Width(), panel->ClientWidth());
  EXPECT_EQ(panel->ControlCount(), panelControls) << "the temporary panel is gone";
  EXPECT_EQ(titleInside, "") << "the help panel's title gives way to the form's";
  EXPECT_EQ(panel->Title(), "Hilfe");
  EXPECT_TRUE(panel->Frame());

  // The host closing ends the loop with its result, Cancel when it has none.
  QTimer::singleShot(0, [&] { host->Hide(); });
  // The guest is shown a second time after ending with mrYes. Expecting mrCancel also proves that
  // the earlier result does not carry over.
  EXPECT_EQ(guest->ShowModal(), mrCancel);
}

TEST_F(SizedFormDisplayTest, HelperLoopAsksTheFormBeforeItEnds) {
  auto host = NewForm("fmHost2");
  host->Show();
  auto guest = NewForm("fmGuest2");
  int asked = 0;
  // The first close is refused; only then comes the second result, so that the two never race.
  guest->OnCloseQuery = [&](TObject*, bool& CanClose) {
    // The first question makes asked 1, and 1 > 1 refuses; the second makes it 2 and agrees.
    CanClose = ++asked > 1;
    if (asked == 1) QTimer::singleShot(0, [&] { guest->SetModalResult(mrRetry); });
  };
  // The helper is used directly here, without a help panel or help form, and the guest is shown by
  // the test before the helper's loop starts.
  TQuorHelperModal helper(host.get());
  guest->Show();
  QTimer::singleShot(0, [&] { guest->SetModalResult(mrOk); });
  EXPECT_EQ(helper.ShowModal(guest.get()), mrRetry) << "the first close was refused and the result cleared";
  EXPECT_EQ(asked, 2);
  QTimer::singleShot(0, [&] { guest->Hide(); });
  EXPECT_EQ(helper.ShowModal(guest.get()), mrCancel) << "hidden without a result: Cancel";
}

TEST_F(SizedFormDisplayTest, ToolWindowBesideItsHelpForm) {
  auto owner = NewForm("fmOwner");
  owner->Show();
  // tool has an owner form as well as the unique_ptr. Being declared after owner, it is destroyed
  // first; in the other order the owner's own clean-up and the pointer could both delete it.
  auto tool = std::make_unique<TQuorForm>(owner.get(), TQuorBaseForm::TCreateNew{});
  tool->SetName("fmTool");
  tool->SetHelpForm(owner.get());
  ASSERT_NE(tool->Helper(), nullptr);
  EXPECT_TRUE(tool->Helper()->AsToolWindow());
  // These checks have to run inside the modal loop, since they are about the form while it is on
  // display beside its help form.
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(tool->IsToolWindow());
    EXPECT_EQ(tool->BorderStyle(), bsSizeToolWin);
    tool->SetModalResult(mrOk);
  });
  EXPECT_EQ(tool->ShowModal(), mrOk);
  EXPECT_TRUE(owner->Enabled()) << "enabled again afterwards";
  // A tool window closed without a result answers Cancel.
  QTimer::singleShot(0, [&] { tool->Close(); });
  EXPECT_EQ(tool->ShowModal(), mrCancel);
}

TEST_F(SizedFormDisplayTest, ShownButNotModalRunsItsOwnLoop) {
  auto f = NewForm("fmLoose");
  f->SetCaption("Vorher");
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(f->Visible());
    f->SetCaption("Während");
    f->SetModalResult(mrIgnore);
  });
  EXPECT_EQ(f->ShowButNotModal(), mrIgnore);
  EXPECT_FALSE(f->Visible());
  EXPECT_EQ(f->Caption(), "Vorher") << "the caption of the start comes back";
  QTimer::singleShot(0, [&] { f->Hide(); });
  // This loop reports mrNone when the form is hidden without a result, whereas the helper's loop
  // in the tests above answers mrCancel.
  EXPECT_EQ(f->ShowButNotModal(), mrNone) << "hidden without a result";
}

TEST_F(SizedFormDisplayTest, SecondModalChildHidesTheFirstAndBringsItBack) {
  auto parent = NewForm("fmStack");
  parent->Show();
  auto first = NewForm("fmFirstChild");
  auto second = NewForm("fmSecondChild");
  bool firstHidden = false;
  // The outer timer fires inside the first child's loop, and the inner one inside the second
  // child's loop on top of it. The inner timer must be queued before the second ShowModalChild,
  // because that call returns only once the second child has its result. Then the outer handler
  // goes on, finds the first child visible again and ends it too.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      firstHidden = !first->Visible();
      EXPECT_EQ(parent->ModalChild, second.get());
      EXPECT_EQ(parent->ChildForms().size(), 2u);
      second->SetModalResult(mrNo);
    });
    EXPECT_EQ(parent->ShowModalChild(second.get(), false, true), mrNo);
    EXPECT_TRUE(first->Visible()) << "shown again";
    EXPECT_EQ(parent->ModalChild, first.get());
    first->SetModalResult(mrOk);
  });
  EXPECT_EQ(parent->ShowModalChild(first.get(), false, true), mrOk);
  EXPECT_TRUE(firstHidden);
  EXPECT_TRUE(parent->ChildForms().empty());
}

TEST_F(SizedFormDisplayTest, HotkeysClickButtonsUnlessAnEditHasTheFocus) {
  auto f = NewForm("fmHotkeys");
  auto* list = new TWinControl(f.get());
  list->SetParent(f.get());
  list->SetTabStop(true);
  auto* edit = new TEdit(f.get());
  edit->SetParent(f.get());
  auto* button = new TButton(f.get());
  button->SetParent(f.get());
  auto* label = new TLabel(f.get());
  label->SetParent(f.get());
  // The ampersand makes N the hotkey. The label has no click of its own here; the key is meant for
  // the button set as its focus control.
  label->SetCaption("&Neu");
  label->SetFocusControl(button);
  auto* next = new TQuorWinBitBtn(f.get());
  next->SetParent(f.get());
  // There is no ampersand in this caption, so W can come only from the first letter.
  next->SetCaption("Weiter");
  int buttonClicks = 0, nextClicks = 0;
  button->OnClick = [&](TObject*) { ++buttonClicks; };
  next->OnClick = [&](TObject*) { ++nextClicks; };
  f->Show();
  auto type = [&](TWinControl* target, char c) {
    // Qt's key codes for letters equal the upper-case characters, so 'n' is sent as the code of
    // 'N', while the text stays 'n' as typed.
    QKeyEvent e(QEvent::KeyPress, QChar(c).toUpper().unicode(), Qt::NoModifier, QString(QChar(c)));
    QCoreApplication::sendEvent(target->Handle(), &e);
  };
  f->SetActiveControl(list);
  type(list, 'n');
  EXPECT_EQ(buttonClicks, 1) << "the label's hotkey clicks its focus control";
  type(list, 'w');
  EXPECT_EQ(nextClicks, 1) << "a framework bit button answers to its first letter";
  f->SetActiveControl(edit);
  type(edit, 'n');
  EXPECT_EQ(buttonClicks, 1) << "typing in an edit";
  f->SetActiveControl(list);
  f->SetNoHotkeys(true);
  type(list, 'n');
  // The focus is on the list again, where the same key clicked before, so the unchanged count is
  // due to SetNoHotkeys.
  EXPECT_EQ(buttonClicks, 1);
}

TEST_F(SizedFormDisplayTest, AltF7FreezesTheTranslationLogAndLoadingRefusesToClose) {
  auto f = NewForm("fmAltF7");
  auto* edit = new TEdit(f.get());
  edit->SetParent(f.get());
  f->Show();
  f->SetActiveControl(edit);
  const bool saved = TranslationLog2Suspended();
  // The flag is global. It starts as false here so that a true below can come only from the key
  // press, and the saved value is restored afterwards.
  SetTranslationLog2Suspended(false);
  QKeyEvent e(QEvent::KeyPress, Qt::Key_F7, Qt::AltModifier);
  QCoreApplication::sendEvent(edit->Handle(), &e);
  EXPECT_TRUE(TranslationLog2Suspended());
  SetTranslationLog2Suspended(saved);
  f->BeginLoading();
  // CloseQuery is refused between BeginLoading and EndLoading and agreed to once loading has
  // ended. No OnCloseQuery is set, so the refusal comes from the loading state itself.
  EXPECT_FALSE(f->CloseQuery());
  f->EndLoading();
  EXPECT_TRUE(f->CloseQuery());
}

TEST_F(SizedFormDisplayTest, StandardPositionOverAHelpPanel) {
  auto host = NewForm("fmPanelHost", Bounds(100, 100, 700, 500));
  host->SetPosition(poDesigned);
  auto* panel = new TQuorPanel(host.get());
  panel->SetParent(host.get());
  panel->SetBounds(50, 60, 300, 200);
  host->Show();
  auto f = NewForm("fmOverPanel");
  f->SetHelpPanel(panel);
  f->TrySetStdPos();
  const TPoint p = panel->ClientToScreen({0, 0});
  // The form is placed at the panel's left edge and 20 pixels above its top, with a size of 340 by
  // 185. The panel itself is 300 by 200, so the size is not taken from it.
  EXPECT_EQ(f->BoundsRect(), Bounds(p.X, p.Y - 20, 340, 185));
  f->SetDefaultHeight(250);
  f->SetFixedFormWidth(true);
  f->SetBounds(0, 0, 111, 10);
  f->TrySetStdPos();
  // The fixed width keeps the 111 set just before, while the height of 10 gives way to the default
  // height of 250. The position is worked out afresh from the panel, so the 0,0 does not survive.
  EXPECT_EQ(f->BoundsRect(), Bounds(p.X, p.Y - 20, 111, 250));
}

TEST_F(SizedFormDisplayTest, ModalParentProcRunsInsideTheParent) {
  auto parent = NewForm("fmProcParent");
  parent->Show();
  auto child = NewForm("fmProcChild");
  TQuorSizedForm* seenParent = nullptr;
  bool childVisible = false;
  int result = mrYes;
  // No timer is needed here, because the procedure itself runs while the child is on display. It
  // receives the address of result as Info and sets that value, mrYes, as the child's result,
  // which ends the display.
  TModalResult r = child->ShowModalParentProc(
      parent.get(),
      [&](void* Info) {
        seenParent = child->ModalParent();
        childVisible = child->Visible();
        child->SetModalResult(*static_cast<int*>(Info));
      },
      &result);
  EXPECT_EQ(r, mrYes);
  EXPECT_EQ(seenParent, parent.get());
  EXPECT_TRUE(childVisible);
  EXPECT_FALSE(child->Visible());
  // The link to the parent exists just for the display; the procedure saw it set, and it must be
  // gone afterwards.
  EXPECT_EQ(child->ModalParent(), nullptr);
}

// Counts both notifications. Activation is passed on to the base class as well, while deactivation
// is counted and goes no further.
class ActivationForm : public TQuorForm {
 public:
  using TQuorForm::TQuorForm;
  int activated = 0, deactivated = 0;
  void ApplicationActivated(TObject* Sender) override {
    ++activated;
    TQuorForm::ApplicationActivated(Sender);
  }
  void ApplicationDeactivated(TObject*) override { ++deactivated; }
};

TEST_F(SizedFormDisplayTest, ApplicationActivationReachesEveryForm) {
  // Neither form is shown, so existing is enough for a form to be notified.
  ActivationForm a(nullptr, TQuorBaseForm::TCreateNew{}), b(nullptr, TQuorBaseForm::TCreateNew{});
  QEvent on(QEvent::ApplicationActivate), off(QEvent::ApplicationDeactivate);
  QCoreApplication::sendEvent(qApp, &off);
  QCoreApplication::sendEvent(qApp, &on);
  EXPECT_EQ(a.activated, 1);
  EXPECT_EQ(b.activated, 1);
  EXPECT_EQ(a.deactivated, 1);
}

TEST_F(SizedFormDisplayTest, CreateWithNameNamesTheForm) {
  TQuorForm f(nullptr, std::string("fmNamed"));
  EXPECT_EQ(f.Name(), "fmNamed");
  EXPECT_TRUE(f.KeyPreview());
  EXPECT_EQ(f.Position(), poMainFormCenter);
}

TEST_F(SizedFormDisplayTest, CloseButtonOfAShownWindowCanBeSwitched) {
  auto f = NewForm("fmCloseBox");
  f->Show();
  // Qt hides a visible window when its flags change, so the form has to show it again itself;
  // otherwise switching the button would make the window vanish.
  f->SetCloseButtonEnabled(false);
  EXPECT_FALSE(f->Handle()->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(f->Handle()->isVisible()) << "shown again after the new flags";
  f->SetCloseButtonEnabled(true);
  EXPECT_TRUE(f->Handle()->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(SizedFormDisplayTest, NextFieldSkipsPageControlsAndMayClickButtons) {
  auto f = NewForm("fmNext");
  auto* first = new TEdit(f.get());
  first->SetParent(f.get());
  auto* pc = new TPageControl(f.get());
  pc->SetParent(f.get());
  // As a tab stop the page control would be a candidate for the focus. That makes the first move
  // below a real test of its being skipped in favour of the edit on its sheet.
  pc->SetTabStop(true);
  pc->SetBounds(0, 30, 300, 200);
  auto* sheet = new TTabSheet(f.get());
  sheet->SetPageControl(pc);
  auto* inner = new TEdit(f.get());
  inner->SetParent(sheet);
  auto* ok = new TButton(f.get());
  ok->SetParent(f.get());
  ok->SetTabStop(true);
  int clicks = 0;
  ok->OnClick = [&](TObject*) { ++clicks; };
  f->Show();
  f->SetActiveControl(first);
  f->FocusInNextField();
  EXPECT_EQ(f->ActiveControl(), inner) << "the page control itself is skipped";
  // From here on a move that lands on a button also clicks it, so the next step from inner to ok
  // has to raise the click count to 1.
  f->SetButtonClickDirekt(true);
  f->FocusInNextField();
  EXPECT_EQ(f->ActiveControl(), ok);
  EXPECT_EQ(clicks, 1) << "moving to a button by Enter clicks it";
  bool handled = true;
  // The handler reports the move as handled without moving the focus itself, so the focus must
  // remain on ok.
  f->OnFocusInNextField = [&](TObject*, bool& Handled) { Handled = handled; };
  f->FocusInNextField();
  EXPECT_EQ(f->ActiveControl(), ok) << "the event took it";
}

}  // namespace
}  // namespace quor
