/*
 * Sends Qt events and posted messages to controls and checks the TMsg that TApplicationEvents
 * hands to OnMessage before the receiving control sees anything. That handler can stop a message
 * through Handled or change its fields, and the control then gets what is left. The fixture's
 * handler records each message in seen and answers with consume, so the tests clear seen between
 * steps and set consume to swallow a message. The menu test stands apart: it asks a menu directly
 * whether a key belongs to one of its items.
 */
#include "platform/ui/AppEvnts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/ScrollBox.h"
#include "platform/ui/StdCtrls.h"
#include "support/UiTest.h"

namespace quor {
namespace {

// The form owns panel, hence the plain pointer. Members are destroyed in reverse order, so events
// goes before the form does.
class AppEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
    form.SetBounds(100, 50, 400, 300);
    panel = new TWinControl(&form);
    panel->SetParent(&form);
    panel->SetBounds(20, 30, 200, 100);
    form.Show();
    events = std::make_unique<TApplicationEvents>(nullptr);  // once the application exists
    events->OnMessage = [this](TMsg& M, bool& Handled) {
      seen.push_back(M);
      Handled = consume;
    };
  }
  void TearDown() override { SetScreenProvider(nullptr); }

  // Qt wants the buttons still down after the event, so a release passes none and a press passes
  // its own. Shift is held in every event, which the MK_SHIFT check relies on. sendEvent delivers
  // before it returns, so seen can be read straight afterwards.
  void SendMouse(QEvent::Type Type, Qt::MouseButton Button, QPoint Local) {
    QWidget* w = panel->Handle();
    QMouseEvent e(Type, QPointF(Local), QPointF(w->mapToGlobal(Local)), Button,
                  Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Button),
                  Qt::ShiftModifier);
    QCoreApplication::sendEvent(w, &e);
  }

  TForm form{nullptr};
  TWinControl* panel = nullptr;
  std::unique_ptr<TApplicationEvents> events;
  std::vector<TMsg> seen;
  bool consume = false;
};

TEST_F(AppEventsTest, MouseMessagesCarryTheWindowAndBothPoints) {
  int downs = 0;
  panel->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++downs; };
  struct Case {
    QEvent::Type type;
    Qt::MouseButton button;
    uint32_t message;
  };
  const Case cases[] = {
      {QEvent::MouseButtonPress, Qt::LeftButton, WM_LBUTTONDOWN},
      {QEvent::MouseButtonRelease, Qt::LeftButton, WM_LBUTTONUP},
      {QEvent::MouseButtonDblClick, Qt::LeftButton, WM_LBUTTONDBLCLK},
      {QEvent::MouseButtonPress, Qt::RightButton, WM_RBUTTONDOWN},
      {QEvent::MouseButtonRelease, Qt::RightButton, WM_RBUTTONUP},
      {QEvent::MouseButtonPress, Qt::MiddleButton, WM_MBUTTONDOWN},
      {QEvent::MouseMove, Qt::NoButton, WM_MOUSEMOVE},
  };
  for (const Case& c : cases) {
    seen.clear();
    SendMouse(c.type, c.button, QPoint(7, 9));
    // Qt offers a mouse event that a widget ignores to its parent as well, so the same press could
    // otherwise be reported once for the panel and again for the form.
    ASSERT_EQ(seen.size(), 1u) << c.message << ": one message however far the event travels";
    EXPECT_EQ(seen[0].message, c.message);
    EXPECT_EQ(seen[0].hwnd, panel);
    // The client point is packed with x in the low word and y in the high one: 7 + 9 * 65536 =
    // 589831. The screen point travels separately in pt.
    EXPECT_EQ(seen[0].lParam, 7 | (9 << 16));
    EXPECT_EQ(seen[0].pt, panel->ClientToScreen({7, 9}));
    EXPECT_TRUE(seen[0].wParam & MK_SHIFT);
  }
  seen.clear();
  SendMouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(1, 1));
  EXPECT_EQ(seen.at(0).wParam & (MK_LBUTTON | MK_RBUTTON), MK_LBUTTON);
  // Earlier left presses have already raised downs, so the check compares with the count taken
  // here and not with zero.
  const int before = downs;
  consume = true;
  SendMouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(2, 2));
  EXPECT_EQ(downs, before) << "a handled message never reaches the window";
}

TEST_F(AppEventsTest, WheelTurnInTheHighWordAndTheScreenPointInLParam) {
  QWidget* w = panel->Handle();
  const QPoint global = w->mapToGlobal(QPoint(5, 6));
  for (int delta : {-120, 240}) {
    seen.clear();
    QWheelEvent e(QPointF(5, 6), QPointF(global), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_MOUSEWHEEL);
    // The cast brings the sign back: -120 is stored as 0xFF88, which would read as 65416 without
    // it.
    EXPECT_EQ(static_cast<int16_t>((seen[0].wParam >> 16) & 0xFFFF), delta);
    EXPECT_TRUE(seen[0].wParam & MK_CONTROL);
    // Unlike the button messages, whose lParam holds the client point. Joining the words with |
    // works because x is not negative here; a negative x would set the bits of the high word too.
    EXPECT_EQ(seen[0].lParam, global.x() | (global.y() << 16));
  }
}

// Records messages from WM_USER up to WM_USER + 99 and file drops, then passes everything on to
// the base class. The copy in got is taken first, so it shows the message as it arrived.
class Receiver : public TWinControl {
 public:
  using TWinControl::TWinControl;
  std::vector<TMessage> got;
  void WndProc(TMessage& M) override {
    if (M.Msg >= WM_USER && M.Msg < WM_USER + 100) got.push_back(M);
    if (M.Msg == WM_DROPFILES) {
      // LParam carries the address of the file list. It is copied while the message is being
      // handled, so files does not depend on the sender's list afterwards.
      files = *reinterpret_cast<std::vector<std::string>*>(M.LParam);
      got.push_back(M);
    }
    TWinControl::WndProc(M);
  }
  std::vector<std::string> files;
};

TEST_F(AppEventsTest, PostedMessagesPassTheLoopBeforeTheReceiver) {
  auto* r = new Receiver(&form);
  // Replaces the fixture's handler, so consume plays no part in this test. The message is recorded
  // after the changes, so the second one is in seen as WM_NULL.
  events->OnMessage = [&](TMsg& M, bool& Handled) {
    if (M.message == WM_USER + 1) Handled = true;
    if (M.message == WM_USER + 2) M.message = WM_NULL;
    if (M.message == WM_USER + 3) M.wParam = 42;
    seen.push_back(M);
  };
  PostAppMessage(r, WM_USER + 1);
  PostAppMessage(r, WM_USER + 2);
  PostAppMessage(r, WM_USER + 3, 1, 2);
  // A message without a receiver still passes the handler, with a null hwnd, and is then performed
  // by nobody.
  PostAppMessage(nullptr, WM_USER + 4);
  EXPECT_TRUE(r->got.empty()) << "nothing before the loop runs";
  QCoreApplication::processEvents();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].hwnd, r);
  EXPECT_EQ(seen[3].hwnd, nullptr);
  ASSERT_EQ(r->got.size(), 1u) << "handled and neutralised messages are not performed";
  EXPECT_EQ(r->got[0].Msg, WM_USER + 3u);
  EXPECT_EQ(r->got[0].WParam, 42) << "changes made on the way arrive";
  EXPECT_EQ(r->got[0].LParam, 2);
  // A receiver gone by then: dropped, not even dispatched.
  auto* gone = new Receiver(&form);
  PostAppMessage(gone, WM_USER + 5);
  delete gone;
  seen.clear();
  QCoreApplication::processEvents();
  EXPECT_TRUE(seen.empty());
}

TEST_F(AppEventsTest, DroppedFilesReachTheLoopThenTheWindow) {
  auto* r = new Receiver(&form);
  r->SetParent(&form);
  r->SetBounds(0, 0, 50, 50);
  QWidget* w = r->Handle();
  // A drop is preceded by a drag enter, as in a real drag. Both events only point to data, which
  // must therefore live until the second sendEvent has returned.
  auto drop = [&] {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl("https://example.org/x"), QUrl::fromLocalFile("/tmp/c")});
    QDragEnterEvent enter(QPoint(3, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    QDropEvent e(QPointF(3, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
  drop();
  EXPECT_TRUE(seen.empty()) << "a window that accepts no files sees no drop";
  DragAcceptFiles(r, true);
  drop();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_DROPFILES);
  EXPECT_EQ(seen[0].hwnd, r);
  EXPECT_EQ(seen[0].Files, (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c"})) << "local files only";
  EXPECT_EQ(r->files, seen[0].Files);
  // The accepted drop left two names here; without clearing them the last check could not tell
  // whether the handled drop had arrived.
  r->files.clear();
  consume = true;
  drop();
  EXPECT_TRUE(r->files.empty()) << "handled in the loop: the window does not get it";
}

TEST_F(AppEventsTest, MenuShortCutsClickEnabledItemsOnly) {
  TMainMenu menu(nullptr);
  auto* file = new TMenuItem(&menu);
  menu.Items()->Add(file);
  auto* save = new TMenuItem(&menu);
  save->SetShortCut(ShortCut('S', ssCtrl));
  file->Add(save);
  auto* print = new TMenuItem(&menu);
  print->SetShortCut(ShortCut('P', ssCtrl));
  print->SetEnabled(false);
  file->Add(print);
  int saves = 0, prints = 0;
  save->OnClick = [&](TObject*) { ++saves; };
  print->OnClick = [&](TObject*) { ++prints; };
  // IsShortCut also clicks the item it finds. This call is the one that brings saves to 1; the
  // calls below find nothing and leave both counters alone.
  EXPECT_TRUE(menu.IsShortCut('S', ssCtrl));
  // The modifiers must match exactly: an extra Shift or a missing Ctrl is a different shortcut.
  EXPECT_FALSE(menu.IsShortCut('S', ssCtrl | ssShift));
  EXPECT_FALSE(menu.IsShortCut('S', 0));
  EXPECT_FALSE(menu.IsShortCut('P', ssCtrl)) << "a disabled item takes no key";
  file->SetEnabled(false);
  EXPECT_FALSE(menu.IsShortCut('S', ssCtrl)) << "nor one below a disabled item";
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(prints, 0);
}

}  // namespace
}  // namespace quor
