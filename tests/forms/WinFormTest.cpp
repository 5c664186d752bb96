/*
 * Tests the application-wide event hub, which sees keys, wheel turns, dropped files, posted
 * messages and exceptions before or instead of the forms. InitializeWinForm sets the hub up and
 * FinalizeWinForm takes it down around each test; a second fixture also registers a program form
 * with a paint box. Tests either send Qt events to a widget or hand a TMsg straight to the hub and
 * look at the handled flag. Modal menus are read and closed by a timer queued before they open.
 * Handlers, modes and paths are process-wide, so they are reset after use.
 */
#include "forms/WinForm.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include "FormsTestSupport.h"
#include "base/Basics.h"
#include "files/FBasics.h"
#include "forms/QuorForm.h"
#include "base/winlog.h"
#include "forms/fatalerr.h"
#include "forms/mouse.h"
#include "forms/VESA8.h"
#include "platform/ui/Graphics.h"
#include "forms/remotesupport.h"
#include "forms/WinEdits.h"
#include "files/PATHES.h"
#include <filesystem>
#include <fstream>
#include "forms/winobj.ScrollBox.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/UiThread.h"
#include "support/TempDir.h"

#include <QWheelEvent>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

namespace quor {
namespace {

class EventHubTest : public test::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    InitializeWinForm();
  }
  void TearDown() override {
    SetServiceMenuShiftOption(nullptr);
    FinalizeWinForm();
    FormsTest::TearDown();
  }
  // Presses a key on a shown form; answers how often the service menu opened (it is closed at
  // once each time).
  int PressAndCount(int QtKey, Qt::KeyboardModifiers Mods) {
    int opened = 0;
    // The menu runs modally inside sendEvent, so whatever closes it has to be queued beforehand.
    // The timer fires in the menu's own loop, counts it and ends it with result 3.
    QTimer::singleShot(0, [&opened] {
      if (TQuorForm* menu = ServiceMenuForm()) {
        ++opened;
        EXPECT_EQ(menu->Caption(), "Service Menü");
        menu->SetModalResult(3);
      }
    });
    QKeyEvent e(QEvent::KeyPress, QtKey, Mods);
    QCoreApplication::sendEvent(page.Handle(), &e);
    // If no menu opened, the timer is still waiting. It has to run before this method returns,
    // because it holds a reference to the local counter.
    QCoreApplication::processEvents();
    return opened;
  }
  // As a fixture member the form is built before SetUp and destroyed after TearDown, so it
  // outlives FinalizeWinForm.
  TForm page{nullptr};
};

TEST_F(EventHubTest, F11OpensTheServiceMenuByThePresetOption) {
  page.Show();
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 1);
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::ShiftModifier), 0);
  // The option reverses the roles: when it answers true, F11 needs Shift and the bare key does
  // nothing.
  SetServiceMenuShiftOption([] { return true; });
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 0);
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::ShiftModifier), 1);
  EXPECT_FALSE(EventObj()->InScreenPrint);
  EXPECT_EQ(ServiceMenuForm(), nullptr);
}

TEST_F(EventHubTest, MissingPresetsDoNotEndTheProgram) {
  page.Show();
  // The option is asked while the key press is handled, so its exception comes up in the middle of
  // the event. The hub must absorb it and go on as if the answer were false.
  SetServiceMenuShiftOption([]() -> bool { throw EFileAccessError("no settings resource provider", 1); });
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 1) << "the option counts as off";
}

TEST_F(EventHubTest, F11DoesNothingDuringAFatalErrorOrAnOpenMenu) {
  page.Show();
  SetFatalErrorActive(true);
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 0);
  SetFatalErrorActive(false);
  // The flag is set by hand in place of a menu that is already open. It must block a second one,
  // and it is reset here because no menu is there to do so.
  EventObj()->InScreenPrint = true;
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 0);
  EventObj()->InScreenPrint = false;
}

TEST_F(EventHubTest, SwallowedKeysNeverReachTheForm) {
  page.Show();
  int seen = 0;
  page.SetKeyPreview(true);
  page.OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++seen; };
  PressAndCount(Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier);
  PressAndCount(Qt::Key_F3, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(seen, 0);
  // The bare F2 is the counter-check: it shows that the form's handler does work and that the two
  // combinations before it were really held back.
  PressAndCount(Qt::Key_F2, Qt::NoModifier);
  EXPECT_EQ(seen, 1);
}

TEST_F(EventHubTest, ResumeRedrawWithoutProgramFormDoesNothing) {
  RegisterProgramForm(nullptr, nullptr);
  ResumeRedraw(nullptr, true);  // no form, no message processing, no crash
  SUCCEED();
}

TEST_F(EventHubTest, LegacyScanCodes) {
  struct Case {
    uint16_t key;
    TShiftState shift;
    bool sysUp;
    int16_t code;
  };
  // The function keys run in rows: F1 is 59 plain, so F3 is 61, and with Shift F10 is 93. Alt and
  // Ctrl together cancel out, so F3 with both gives the plain 61 and with Shift added 86. The last
  // field marks a system key going up, where F4 gives 107 and F10 gives 0. A letter has no code
  // here.
  const Case cases[] = {
      {VK_PRIOR, 0, false, 73},        {VK_NEXT, ssCtrl, false, 81},     {VK_DELETE, ssAlt, false, 83},
      {VK_F1, 0, false, 59},           {VK_F10, ssShift, false, 93},     {VK_F5, ssCtrl, false, 98},
      {VK_F2, ssAlt, false, 105},      {VK_F3, ssAlt | ssCtrl, false, 61}, {VK_F3, ssAlt | ssCtrl | ssShift, false, 86},
      {VK_F11, 0, false, 133},         {VK_F12, ssShift, false, 136},    {VK_F11, ssCtrl, false, 137},
      {VK_F12, ssAlt, false, 140},     {VK_F4, 0, true, 107},            {VK_RETURN, 0, true, 13},
      {VK_F10, 0, true, 0},            {'A', 0, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LegacyKeyCode(c.key, c.shift, c.sysUp), c.code) << c.key << " " << c.shift;
}

// Receives the debug-log records of the process.
struct LogViewer {
  test::TempDir dir{"winform-log"};
  int fd = -1;
  LogViewer() {
    const std::string path = (dir / "viewer").string();
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed above and one byte is left out of the copy, so the path stays
    // terminated even if it is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    setenv("QUOR_LOG_VIEWER", path.c_str(), 1);
    // Drops a connection made earlier, so that the search that follows goes by the path just set.
    // The socket must be bound before this point.
    CloseLogViewer();
    FindLogViewer();
  }
  ~LogViewer() {
    CloseLogViewer();
    unsetenv("QUOR_LOG_VIEWER");
    close(fd);
  }
  // Texts of one category received so far.
  std::vector<std::string> Texts(int32_t Category) {
    std::vector<std::string> out;
    TLogRecord r;
    // Reads without waiting, so an empty queue ends the loop, as does a datagram of another size.
    // Records of other categories are taken off the queue and lost, so a later call for them finds
    // nothing.
    while (recv(fd, &r, sizeof r, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof r))
      if (r.g == Category) out.emplace_back(r.s, r.length);
    return out;
  }
};

// Adds a registered program form of 640 by 480 whose paint box fills it. TearDown unregisters the
// form and clears the handlers and end flags before the base fixture takes the hub down, so
// nothing is left pointing at this test's objects.
class ProgramFormTest : public EventHubTest {
 protected:
  void SetUp() override {
    EventHubTest::SetUp();
    program.SetName("fmProgram");
    program.SetBounds(0, 0, 640, 480);
    box = new TPaintBox(&program);
    box->SetParent(&program);
    box->SetBounds(0, 0, 640, 480);
    RegisterProgramForm(&program, box);
  }
  void TearDown() override {
    RegisterProgramForm(nullptr, nullptr);
    SetProgramProcedure(nullptr);
    SetDropFilesHandler(nullptr);
    ProgramEndQuits = ProgramEndCloses = false;
    EventHubTest::TearDown();
  }
  TForm program{nullptr};
  TPaintBox* box = nullptr;
};

TEST_F(ProgramFormTest, GlobalKeyEventOfTheActiveSizedFormSeesKeysFirst) {
  TQuorForm sized(nullptr, TQuorBaseForm::TCreateNew{});
  auto* edit = new TEdit(&sized);
  edit->SetParent(&sized);
  int formKeys = 0;
  std::vector<std::string> seen;
  sized.OnKeyDown = [&](TObject*, uint16_t& k, TShiftState) { formKeys += k == VK_F5; };
  sized.GlobalKeyEvent = [&](void* sender, uint16_t& key, TShiftState, bool up) {
    EXPECT_EQ(sender, &sized);
    seen.push_back(std::to_string(key) + (up ? " up" : " down"));
    // Setting the key to 0 consumes it. F6 passes untouched, both down and up, while F5 is seen
    // here as 116 and then stops.
    if (key == VK_F5) key = 0;
  };
  sized.Show();
  sized.SetActiveControl(edit);
  auto send = [&](QEvent::Type t, int k) {
    QKeyEvent e(t, k, Qt::NoModifier);
    QCoreApplication::sendEvent(edit->Handle(), &e);
  };
  send(QEvent::KeyPress, Qt::Key_F6);
  send(QEvent::KeyRelease, Qt::Key_F6);
  send(QEvent::KeyPress, Qt::Key_F5);
  EXPECT_EQ(seen, (std::vector<std::string>{"117 down", "117 up", "116 down"}));
  EXPECT_EQ(formKeys, 0) << "a key set to 0 never reaches the form";
  // Without a program form the handler is no longer called, so the same F5 now reaches the form
  // and the list stays at three entries.
  RegisterProgramForm(nullptr, nullptr);
  send(QEvent::KeyPress, Qt::Key_F5);
  EXPECT_EQ(seen.size(), 3u) << "only while a program form is registered";
  EXPECT_GT(formKeys, 0);
}

TEST_F(ProgramFormTest, ActiveFormAndControlChangesGoToTheDebugLog) {
  LogViewer viewer;
  TQuorForm sized(nullptr, TQuorBaseForm::TCreateNew{});
  sized.SetName("fmOptions");
  auto* ok = new TBitBtn(&sized);
  ok->SetName("btnOk");
  ok->SetCaption("OK");
  ok->SetParent(&sized);
  sized.Show();
  sized.SetActiveControl(ok);
  TMsg drop;
  drop.message = WM_DROPFILES;
  bool handled = false;
  // The message serves only as a trigger: while handling it the hub compares the active form and
  // control with the last ones it logged. The first call writes both lines and the second finds
  // nothing new.
  EventObj()->OnMessage(drop, handled);  // dropped files log even while the application is inactive
  EventObj()->OnMessage(drop, handled);  // no change: nothing more
  const std::vector<std::string> lines = viewer.Texts(17);
  EXPECT_EQ(lines, (std::vector<std::string>{"Activeform:TQuorForm,fmOptions", "ActiveControl:TBitBtn,btnOk,OK"}));
}

TEST_F(ProgramFormTest, DroppedFilesGoToTheRegisteredHandler) {
  std::vector<std::string> got;
  TMsg drop;
  drop.message = WM_DROPFILES;
  drop.Files = {"/tmp/a.dxf"};
  bool handled = false;
  EventObj()->OnMessage(drop, handled);
  EXPECT_FALSE(handled) << "no handler: the window gets it";
  SetDropFilesHandler([&](TWinControl*, const std::vector<std::string>& Files) { got = Files; });
  // The same message again, now with a handler: it gets the file list, and handled tells the
  // caller that the window need not see it.
  EventObj()->OnMessage(drop, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(got, drop.Files);
}

TEST_F(ProgramFormTest, ProgramProcedureRunsOnceAndEndsAsTheFlagsAsk) {
  program.Show();
  int runs = 0;
  bool nested = false;
  SetProgramProcedure([&] {
    ++runs;
    EXPECT_TRUE(ProgramProcedureRunning());
    // The message again while it runs: not run a second time.
    PostAppMessage(&program, QM_RUNPROGRAM);
    QCoreApplication::processEvents();
    nested = runs > 1;
  });
  int closes = 0;
  program.OnClose = [&](TObject*, TCloseAction& A) {
    // Refusing the close keeps the form usable for the checks below, while the counter still shows
    // that the close request arrived.
    ++closes;
    A = caNone;
  };
  ProgramEndCloses = true;
  PostAppMessage(&program, QM_RUNPROGRAM);
  QCoreApplication::processEvents();
  // The second round leaves room for the WM_CLOSE that is posted only when the procedure has
  // ended.
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(nested);
  EXPECT_FALSE(ProgramProcedureRunning());
  EXPECT_EQ(program.WindowState(), wsMinimized);
  EXPECT_EQ(closes, 1) << "WM_CLOSE posted to the program form";
}

TEST_F(ProgramFormTest, ProgramProcedureExceptionGoesToTheFatalErrorRoutine) {
  std::vector<std::string> reports;
  auto oldNotify = SetFatalErrorNotification([&](const std::string& Msg, const std::string& Detail,
                                                 const std::exception*) { reports.push_back(Msg + "|" + Detail); });
  const bool oldMode = FatalExceptionMode();
  SetFatalExceptionMode(true);
  SetProgramProcedure([] { throw std::runtime_error("Division durch Null"); });
  TMsg m;
  m.message = QM_RUNPROGRAM;
  bool handled = false;
  // The hub is called directly instead of by a posted message, so that the exception comes back to
  // the test and does not have to pass through Qt's event loop.
  EXPECT_THROW(EventObj()->OnMessage(m, handled), TFatalException);
  SetFatalExceptionMode(oldMode);
  SetFatalErrorNotification(oldNotify);
  // The running mark must be gone even though the procedure ended by an exception; otherwise it
  // could not be started again.
  EXPECT_FALSE(ProgramProcedureRunning());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "In der Anwendung ist folgender Fehler aufgetreten:|Division durch Null");
}

TEST_F(ProgramFormTest, WheelOverThePaintBoxTurnsTheLegacyCounter) {
  program.Show();
  program.SetActiveControl(nullptr);
  Screen->SetActive(&program, nullptr);
  legacy::SetMouseWheel(0);
  const TPoint inside = box->ClientToScreen({10, 10});
  for (int delta : {-120, 120, 120}) {
    TMsg m;
    m.message = WM_MOUSEWHEEL;
    // The turn travels as a signed 16-bit number in the high word. The casts keep only those 16
    // bits, so -120 becomes 0xFF88 before the shift and the sign does not spill further. The three
    // turns add up to -1 + 1 + 1 = 1.
    m.wParam = static_cast<intptr_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16;
    m.pt = inside;
    bool handled = false;
    EventObj()->OnMessage(m, handled);
  }
  EXPECT_EQ(legacy::GetMouseWheel(false), 1);
  TMsg outside;
  outside.message = WM_MOUSEWHEEL;
  outside.wParam = 120 << 16;
  // The paint box is 640 wide, so x = 700 lies to the right of it and this turn must not be
  // counted.
  outside.pt = box->ClientToScreen({700, 10});
  bool handled = false;
  EventObj()->OnMessage(outside, handled);
  EXPECT_EQ(legacy::GetMouseWheel(true), 1) << "not over the paint box";
}

TEST_F(EventHubTest, WheelGoesToTheControlPanelOfTheActiveSizedForm) {
  TQuorForm sized(nullptr, TQuorBaseForm::TCreateNew{});
  sized.SetBounds(0, 0, 600, 400);
  auto* panel = new TquorControlPanel(&sized);
  panel->SetParent(&sized);
  panel->SetBounds(0, 0, 200, 400);
  auto* edit = new TEdit(&sized);
  panel->AddControl(edit);
  sized.SetControlPanel(panel);
  sized.Show();
  panel->arrange();
  Screen->SetActive(&sized, nullptr);
  ASSERT_TRUE(ControlIsVisible(panel->ScrollBox()));
  TMsg m;
  m.message = WM_MOUSEWHEEL;
  m.wParam = static_cast<intptr_t>(static_cast<uint16_t>(static_cast<int16_t>(-120))) << 16;
  m.pt = panel->ScrollBox()->ClientToScreen({5, 5});
  // The same screen point again, packed the way a window message carries it: x in the low word and
  // y in the high word.
  m.lParam = (m.pt.X & 0xFFFF) | ((m.pt.Y & 0xFFFF) << 16);
  bool handled = false;
  EventObj()->OnMessage(m, handled);
  EXPECT_TRUE(handled);
  // Besides setting handled, the hub blanks the message itself, so the wheel turn cannot be acted
  // on a second time.
  EXPECT_EQ(m.message, WM_NULL);
  delete panel;
  EXPECT_EQ(sized.ControlPanel(), nullptr) << "a freed control panel is forgotten";
}

// What a test needs from a menu that is already closed again: the captions in control order, the
// top of the button with result 3, and whether the support box was ticked at opening.
struct MenuLayout {
  std::vector<std::string> buttons;
  int closeTop = 0;
  bool supportChecked = false;
};

// Opens the service menu, reads its buttons and closes it with the given result.
MenuLayout OpenServiceMenu(int Result, bool CheckSupport = false) {
  MenuLayout m;
  // ShowServiceMenu returns only after the menu is closed, so the reader is queued first and runs
  // inside the menu's loop. The local result can be captured by reference because the function
  // waits for it.
  QTimer::singleShot(0, [&] {
    TQuorForm* menu = ServiceMenuForm();
    if (!menu) return test::DialogMissing("the service menu");
    for (int i = 0; i < menu->ControlCount(); ++i) {
      if (auto* b = dynamic_cast<TButton*>(menu->Controls(i))) {
        m.buttons.push_back(b->Caption());
        if (b->ModalResult() == 3) m.closeTop = b->Top();
      }
      if (auto* c = dynamic_cast<TQuorWinCheckbox*>(menu->Controls(i))) {
        // Read before it is changed, so the result shows the state the menu opened with and not
        // the tick set here.
        m.supportChecked = c->Checked();
        if (CheckSupport) c->SetChecked(true);
      }
    }
    menu->SetModalResult(Result);
  });
  EventObj()->ShowServiceMenu();
  return m;
}

TEST_F(EventHubTest, ServiceMenuOffersRemoteSupportOnlyWhenAProgramIsThere) {
  test::TempDir prog{"winform-prog"};
  const std::string oldProg = IsPathProgSet() ? GetPathProg() : std::string();
  SetPathProg(prog.Path().string());
  // The search result is kept between calls, so the cache is emptied after each change to the
  // program folder; otherwise the menu would go by the old contents.
  TRemoteSupportClient::ResetCache();
  MenuLayout without = OpenServiceMenu(3, true);
  EXPECT_EQ(without.buttons, (std::vector<std::string>{"Statusreport senden", "&Schließen"}));
  EXPECT_FALSE(without.supportChecked);
  EXPECT_TRUE(SupportMode) << "the support mode follows the check box";

  std::filesystem::create_directories(prog.Path() / "TeamViewer");
  std::ofstream(prog.Path() / "TeamViewer" / "TeamViewerQS.exe") << "x";
  TRemoteSupportClient::ResetCache();
  int started = 0;
  SetRemoteSupportStarter([&](const std::string&) {
    ++started;
    return true;
  });
  // Result 14 stands for a press on the remote support button. The starter set above replaces the
  // real start and only counts. The box opens ticked because the first menu switched the support
  // mode on.
  MenuLayout with = OpenServiceMenu(14);
  EXPECT_EQ(with.buttons, (std::vector<std::string>{"Statusreport senden", "Fernwartung starten", "&Schließen"}));
  EXPECT_TRUE(with.supportChecked);
  EXPECT_EQ(with.closeTop - without.closeTop, ScaleByDpi(25) + ScaleByDpi(5)) << "the close button moves up without it";
  EXPECT_EQ(started, 1) << "result 14 starts the remote support";

  // The program found before is still there, so this also shows that the entry in SERVICE.INI
  // comes first. Its title goes into the caption of the second button.
  std::ofstream(prog.Path() / "SERVICE.INI") << "[TOOL]\nTITLE=Hilfe-Tool\nFILENAME=helper.bin\n";
  std::ofstream(prog.Path() / "helper.bin") << "x";
  TRemoteSupportClient::ResetCache();
  MenuLayout tool = OpenServiceMenu(3);
  EXPECT_EQ(tool.buttons.at(1), "Hilfe-Tool starten (&6)");
  SetRemoteSupportStarter(nullptr);
  SupportMode = false;
  SetPathProg(oldProg);
  TRemoteSupportClient::ResetCache();
}

TEST_F(EventHubTest, ExceptionFilterIgnoresHarmlessPlatformErrors) {
  std::vector<std::string> reports;
  auto oldNotify = SetFatalErrorNotification(
      [&](const std::string&, const std::string& Detail, const std::exception*) { reports.push_back(Detail); });
  const bool oldMode = FatalExceptionMode();
  SetFatalExceptionMode(true);
  // The three errors below share one class, so the filter has to tell them apart by their text:
  // the first two are dropped, and the third is reported and rethrown as fatal.
  EventObj()->OnException(nullptr, EInvalidOperation("Canvas erlaubt kein Zeichnen"));
  EventObj()->OnException(nullptr, EInvalidOperation("Deaktiviertes oder unsichtbares Fenster kann den Fokus nicht erhalten"));
  EXPECT_TRUE(reports.empty());
  EXPECT_THROW(EventObj()->OnException(nullptr, EInvalidOperation("Ungültige Eigenschaft")), TFatalException);
  EXPECT_EQ(reports, std::vector<std::string>{"Ungültige Eigenschaft"});
  // The report before this ended in an exception and still counts as running, so a further error
  // is dropped without a report or a throw.
  EventObj()->OnException(nullptr, std::runtime_error("zweiter Fehler"));
  EXPECT_EQ(reports.size(), 1u) << "nothing more while a report is running";
  SetFatalExceptionMode(oldMode);
  SetFatalErrorNotification(oldNotify);
}

TEST_F(ProgramFormTest, RedrawOfTheProgramFormIsSuspendedAndResumed) {
  program.Show();
  // A null control stands for the registered program form, so the call has to switch off the
  // updates of that form's widget.
  SuspendRedraw(nullptr);
  EXPECT_FALSE(program.Handle()->updatesEnabled());
  ResumeRedraw(nullptr, false);
  EXPECT_TRUE(program.Handle()->updatesEnabled());
}

TEST_F(ProgramFormTest, ModalChildPaintsTheLegacyScreenGreenAndResizeDocksTheForm) {
  TBitmap first(640, 480), second(640, 480);
  legacy::SetCanvas(1, &first.Canvas());
  legacy::SetCanvas(2, &second.Canvas());
  EventObj()->OnModalChild(&program);
  // The bitmaps are locals, so their canvases are taken out of the global slots as soon as the
  // painting is done. The pixels can still be read afterwards.
  legacy::SetCanvas(1, nullptr);
  legacy::SetCanvas(2, nullptr);
  EXPECT_EQ(first.Pixel(100, 100), static_cast<TColor>(0x008000));
  // A point close to the bottom right corner of the 640 by 480 bitmap shows that the fill covers
  // the whole screen and not just its start.
  EXPECT_EQ(second.Pixel(638, 478), static_cast<TColor>(0x008000));

  program.SetBounds(10, 10, 640, 480);
  program.Show();
  program.SetWindowState(wsMaximized);
  // Resizing undoes the maximized state and moves the form so that its right and bottom edges meet
  // those of the screen, whatever position it had before.
  EventObj()->FormResize(&program);
  EXPECT_EQ(program.WindowState(), wsNormal);
  EXPECT_EQ(program.Left() + program.Width(), Screen->Width()) << "at the right screen edge";
  EXPECT_EQ(program.Top() + program.Height(), Screen->Height()) << "and at the bottom";
}

}  // namespace
}  // namespace quor
