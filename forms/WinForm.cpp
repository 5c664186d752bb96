/*
 * Hooks into the application's message stream and runs a legacy-style program inside one
 * registered form. Messages pass through a single event object, which first handles the
 * service-menu and other reserved keys, then offers wheel turns to the active form's control
 * panel, and finally serves the program form. For that form it starts the program procedure,
 * translates keys into legacy key codes and forwards dropped files and mouse input. The state is
 * held in file-level variables, so InitializeWinForm must run before RegisterProgramForm: it
 * clears the registration and creates the object that the form's handlers call. The service menu
 * dialog, the exception report and the redraw helpers also live here.
 */
#include "forms/WinForm.h"

#include <algorithm>
#include <exception>

#include "base/Basics.Screen.h"
#include "base/Basics.h"
#include "files/quorver.h"
#include "forms/QuorForm.h"
#include "forms/WinEdits.h"
#include "forms/WinLabel.h"
#include "forms/fatalerr.h"
#include "forms/VESA8.h"
#include "forms/mouse.h"
#include "forms/remotesupport.h"
#include "forms/winbase.h"
#include "forms/winobj.ScrollBox.h"
#include "base/winlog.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/UiThread.h"
#include "files/PATHES.h"
#include "platform/ui/StdCtrls.h"
#include "xml/translation/LanguageTr.h"
#include "xml/yqtypes.h"

namespace quor {

// File-layer calls (that header's key-event record clashes with the control tree's type).
void EmergencyExit();
void SetHourglassCursor();
void RestoreCursor();
void PushKeyEvent(int16_t Key, uint16_t State);

std::string ServiceMenuApplicationName = "Pavilex";
bool SupportMode = false;
// Takes precedence over ProgramEndCloses when both are set; with neither set the program form is
// only minimized.
bool ProgramEndQuits = false;
bool ProgramEndCloses = false;

namespace {

std::unique_ptr<TEventOBJ> gEventObj;
TServiceMenuShiftOption gShiftOption;
// Not owning: ShowServiceMenu holds the form and sets this pointer for the duration of the dialog.
TQuorForm* gServiceMenu = nullptr;
TCustomForm* gProgramForm = nullptr;
TPaintBox* gProgramPaintBox = nullptr;
std::function<void()> gProgramProc;
bool gProgramRunning = false;
TDropFilesHandler gDropFiles;
constexpr int32_t kActiveLogCategory = 17;

}  // namespace

// Installs the new option and hands back the previous one, so a caller can restore it later.
TServiceMenuShiftOption SetServiceMenuShiftOption(TServiceMenuShiftOption Option) {
  std::swap(gShiftOption, Option);
  return Option;
}

// True means the menu opens on Shift+F11, false on F11 alone. Without an option the answer is
// false.
bool ServiceMenuOnShiftF11() {
  if (!gShiftOption) return false;
  // A missing or unreadable preset file must not end the program: the option counts as off.
  try {
    return gShiftOption();
  } catch (...) {
    return false;
  }
}

TEventOBJ* EventObj() { return gEventObj.get(); }
TQuorForm* ServiceMenuForm() { return gServiceMenu; }

void InitializeWinForm() {
  // A repeated call does nothing, so a form that is already registered keeps its registration.
  if (gEventObj) return;
  gProgramForm = nullptr;
  gProgramPaintBox = nullptr;
  gProgramProc = nullptr;
  gProgramRunning = false;
  SupportMode = false;
  gEventObj = std::make_unique<TEventOBJ>();
  // An option installed before initialization is kept. The default reads the preset byte at each
  // key press, so a changed preset takes effect without a restart.
  if (!gShiftOption)
    gShiftOption = [] { return GetTVorGlbDat()[TVorGlbServiceMenuShiftOffset] != 0; };
}

// The handlers set by RegisterProgramForm hold a plain pointer to the event object, so the program
// form must not raise events after this call.
void FinalizeWinForm() {
  gEventObj.reset();
  WinformOverlays().clear();
}

std::vector<TWinformOverlay>& WinformOverlays() {
  // Created on the first call, so other static initializers can use the list whatever their order.
  static std::vector<TWinformOverlay> overlays;
  return overlays;
}

TEventOBJ::TEventOBJ() : fAppEvnts(std::make_unique<TApplicationEvents>(nullptr)) {
  // Capturing this is tied to the object's lifetime, because fAppEvnts is owned by the same
  // object.
  fAppEvnts->OnMessage = [this](TMsg& Msg, bool& Handled) { OnMessage(Msg, Handled); };
}

TEventOBJ::~TEventOBJ() = default;

// Setting Handled ends a message's way through the steps below; each later step runs only while it
// is still false.
void TEventOBJ::OnMessage(TMsg& Msg, bool& Handled) {
  // Other bits of the shift state are dropped, so the comparisons below match exact key
  // combinations.
  const TShiftState mods = Msg.Shift & (ssShift | ssAlt | ssCtrl);
  const uint16_t key = static_cast<uint16_t>(Msg.wParam);
  if (Msg.message == WM_KEYDOWN) {
    if (key == VK_F11 && (mods == 0 || mods == ssShift)) {
      const bool wantShift = ServiceMenuOnShiftF11();
      // Exactly one of the two combinations opens the menu. With the option on, Shift+F11 gives
      // true == true and opens it, while plain F11 gives false == true and travels on as an
      // ordinary key. InScreenPrint is set while the menu is open and so prevents a second one.
      if ((mods == ssShift) == wantShift && !InScreenPrint && !FatalErrorActive()) {
        Handled = true;
        ShowServiceMenu();
      }
    } else if (key == VK_F1 && mods == (ssCtrl | ssShift)) {
      Handled = true;
      EmergencyExit();
    } else if (key == VK_F2 && mods == (ssCtrl | ssShift)) {
      // Swallowed without any action, so the program form does not see this combination.
      Handled = true;
    }
  } else if (Msg.message == WM_SYSKEYDOWN && key == VK_F3 && mods == (ssShift | ssAlt)) {
    // With Alt held the key arrives as a system key, hence the separate message; it is swallowed
    // as well.
    Handled = true;
  }
  // A wheel turn goes to the scroll box of the active sized form's control panel first.
  if (!Handled && Msg.message == WM_MOUSEWHEEL && Screen)
    if (auto* sized = dynamic_cast<TQuorSizedForm*>(Screen->ActiveForm()))
      if (TquorControlPanel* panel = sized->ControlPanel(); panel && panel->ScrollBox()) {
        // The scroll box gets a copy, so only its Handled answer flows back, not changes to the
        // message fields.
        TMessage m{Msg.message, Msg.wParam, Msg.lParam, 0};
        panel->ScrollBox()->DoHandleMessageEvent(m, Handled, Screen->ActiveControl());
      }
  if (!Handled && gProgramForm) ProgramFormMessage(Msg, Handled);
  if (Handled) {
    // A handled message is turned into an empty one, so that later processing finds no key or
    // command in it.
    Msg.wParam = 0;
    Msg.message = WM_NULL;
  }
}

// Writes a line only when the active form or control differs from the last one logged. The
// remembered pointers are merely compared here, so they may outlive their objects. fLoggedOnce
// makes the first call log even when both are null.
void TEventOBJ::LogActiveChanges() {
  TCustomForm* form = Screen ? Screen->ActiveForm() : nullptr;
  TWinControl* control = Screen ? Screen->ActiveControl() : nullptr;
  if (!fLoggedOnce || form != fLoggedForm) {
    DebugLog(form ? "Activeform:" + form->ClassName() + "," + form->Name() : std::string("Activeform:NIL"),
             kActiveLogCategory);
    fLoggedForm = form;
  }
  if (!fLoggedOnce || control != fLoggedControl) {
    std::string line = "ActiveControl:NIL";
    if (control) {
      line = "ActiveControl:" + control->ClassName() + "," + control->Name();
      if (auto* b = dynamic_cast<TBitBtn*>(control)) line += "," + b->Caption();
    }
    DebugLog(line, kActiveLogCategory);
    fLoggedControl = control;
  }
  fLoggedOnce = true;
}

void TEventOBJ::ProgramFormMessage(TMsg& Msg, bool& Handled) {
  // Comes before the check for the active form, so the program starts even when another form is in
  // front.
  if (Msg.message == QM_RUNPROGRAM) {
    Handled = true;
    RunProgramProcedure();
    return;
  }
  const bool isKey = Msg.message == WM_KEYDOWN || Msg.message == WM_KEYUP || Msg.message == WM_SYSKEYDOWN ||
                     Msg.message == WM_SYSKEYUP;
  if ((Application && Application->Active()) || Msg.message == WM_DROPFILES) LogActiveChanges();
  TCustomForm* active = Screen ? Screen->ActiveForm() : nullptr;
  if (isKey)
    if (auto* sized = dynamic_cast<TQuorSizedForm*>(active); sized && sized->GlobalKeyEvent) {
      // The handler may change the key. The new value is written back and used for the translation
      // below; 0 swallows the message.
      uint16_t key = static_cast<uint16_t>(Msg.wParam);
      sized->GlobalKeyEvent(sized, key, Msg.Shift, Msg.message == WM_KEYUP || Msg.message == WM_SYSKEYUP);
      Msg.wParam = key;
      if (key == 0) {
        Handled = true;
        return;
      }
    }
  if (Msg.message == WM_DROPFILES) {
    if (gDropFiles) {
      gDropFiles(Msg.hwnd, Msg.Files);
      Handled = true;
    }
    // Dropped files end here with or without a handler, and whichever form is active.
    return;
  }
  // From here on input belongs to the legacy program, which receives it only while its own form is
  // active.
  if (active != gProgramForm) return;
  // Ordinary keys are translated when pressed, system keys when released. A code of 0 means that
  // the key has no legacy equivalent, and nothing is queued.
  if (Msg.message == WM_KEYDOWN || Msg.message == WM_SYSKEYUP) {
    if (int16_t code = LegacyKeyCode(static_cast<uint16_t>(Msg.wParam), Msg.Shift, Msg.message == WM_SYSKEYUP))
      PushKeyEvent(code, static_cast<uint16_t>(Msg.Shift));
  } else if (Msg.message == WM_MOUSEWHEEL && gProgramPaintBox) {
    TPoint p = gProgramPaintBox->ScreenToClient(Msg.pt);
    // The wheel distance is the signed high word of wParam: 0xFF88 becomes -120. Turns outside the
    // paint box are ignored.
    if (Rect(0, 0, gProgramPaintBox->Width(), gProgramPaintBox->Height()).Contains(p))
      legacy::MouseWheelMessage(static_cast<int16_t>((Msg.wParam >> 16) & 0xFFFF));
  }
}

void TEventOBJ::RunProgramProcedure() {
  // The procedure may process messages itself, so a second start request can arrive while it runs;
  // the flag drops it.
  if (gProgramRunning || !gProgramProc) return;
  gProgramRunning = true;
  try {
    gProgramProc();
  } catch (const std::exception& e) {
    // Cleared before the report, so the program no longer counts as running while the error is
    // shown. Afterwards the form is treated as after a normal end.
    gProgramRunning = false;
    OnException(this, e);
  }
  gProgramRunning = false;
  TCustomForm* form = gProgramForm;
  if (!form) return;
  form->SetWindowState(wsMinimized);
  if (ProgramEndQuits) {
    if (Application) Application->Terminate();
  } else if (ProgramEndCloses) {
    // Closing is queued rather than done here, because this code still runs inside the handling of
    // a message.
    QueueCall(form, [form] { form->Close(); });
  }
}

// Shows the menu modally, carries out the chosen action and returns the modal result: 13 for the
// status report, 14 for remote support, 3 for the close button.
int TEventOBJ::ShowServiceMenu() {
  tFileVersionRec ver;
  if (!GetProgramVersion(ver)) {
    // Nothing of a failed read is kept; the title then shows version 1.0 and build 0.0.
    ver = tFileVersionRec{};
    ver.hauptversion = 1;
  }
  InScreenPrint = true;
  int result = 0;
  auto form = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
  gServiceMenu = form.get();
  try {
    form->SetESCAbort(true);
    form->SetPosition(poScreenCenter);
    form->SetBorderStyle(bsDialog);
    form->SetWidth(ScaleByDpi(326));
    form->SetHeight(ScaleByDpi(333));
    form->SetCaption(TranslateText("Service Menü", 99, 38334));
    form->SetName("TEventObjScreenPrint");
    const int M = ScaleByDpi(46);
    auto* title = new TQuorWinLabel(form.get());
    title->SetParent(form.get());
    title->SetLeft(M);
    title->SetTop(8);
    title->Font().SetStyle(fsBold);
    title->SetParentFont(false);
    std::string build = TranslateText(" (Compilierung #)", 99, 45658);
    const std::string number = std::to_string(ver.Ausgabe) + "." + std::to_string(ver.Compilierung);
    // Only the first "#" is replaced; a translation without one appears without the number.
    if (auto pos = build.find('#'); pos != std::string::npos) build.replace(pos, 1, number);
    title->SetCaption(ServiceMenuApplicationName + " " + TranslateText("Version:", 99, 4187) + " " +
                      std::to_string(ver.hauptversion) + "." + std::to_string(ver.nebenversion) + build);
    auto* memo = new TQuorWinMemo(form.get());
    memo->SetParent(form.get());
    memo->SetBounds(M, 30, ScaleByDpi(256), ScaleByDpi(60));
    memo->SetScrollBars(TScrollStyle::ssVertical);
    // Y is the running top edge for the controls below. If scaling leaves the values unchanged, it
    // starts at 30 + 60 + 5 + 5 = 100, and each button moves it on by 25 + 5.
    int Y = 30 + memo->Height() + ScaleByDpi(5) + 5;
    auto addButton = [&](const std::string& caption, TModalResult mr) {
      auto* b = new TButton(form.get());
      b->SetParent(form.get());
      b->SetBounds(M, Y, ScaleByDpi(256), ScaleByDpi(25));
      b->SetCaption(caption);
      b->SetModalResult(mr);
      Y += b->Height() + ScaleByDpi(5);
      return b;
    };
    addButton(TranslateText("Statusreport senden", 99, 38339), 13);
    // Result 14 can come only from a button created here, so remote support is not started when it
    // is unavailable.
    if (TRemoteSupportClient::IsAvailable()) {
      std::string toolTitle, toolFile;
      if (GetServiceTool(toolTitle, toolFile)) {
        std::string caption = TranslateText("# starten (&6)", 99, 48016);
        if (auto pos = caption.find('#'); pos != std::string::npos) caption.replace(pos, 1, toolTitle);
        addButton(caption, 14);
      } else {
        addButton(TranslateText("Fernwartung starten", 99, 38340), 14);
      }
    }
    Y += ScaleByDpi(10);
    auto* support = new TQuorWinCheckbox(form.get());
    support->SetParent(form.get());
    support->SetBounds(M, Y, ScaleByDpi(256), support->Height());
    support->SetCaption(TranslateText("Support-Modus", 99, 47931));
    support->SetChecked(SupportMode);
    Y += support->Height() + ScaleByDpi(5);
    auto* close = new TButton(form.get());
    close->SetParent(form.get());
    close->SetBounds(M + ScaleByDpi(256) - ScaleByDpi(75), Y, ScaleByDpi(75), ScaleByDpi(25));
    close->SetCaption(TranslateText("&Schließen", 99, 38342));
    close->SetModalResult(3);
    Y += close->Height() + ScaleByDpi(5);
    form->SetKeyPreview(true);
    // The height set above is provisional; the final one follows from the controls actually added.
    form->SetClientHeight(Y);
    result = form->ShowModal();
    if (result == 13) {
      if (TStatusReportRoutine routine = StatusReportRoutine()) {
        // Handles pending messages, such as repaints after the dialog has closed, before the
        // report begins.
        if (Application) Application->ProcessMessages();
        routine(dstNormal, "", nullptr, false, TGUID{});
      }
    } else if (result == 14) {
      TRemoteSupportClient::Run();
    }
    // Taken over however the dialog was closed, and read before form.reset() destroys the check
    // box.
    SupportMode = support->Checked();
  } catch (...) {
    gServiceMenu = nullptr;
    // Without this reset F11 would stay blocked after an exception.
    InScreenPrint = false;
    throw;
  }
  form.reset();
  gServiceMenu = nullptr;
  InScreenPrint = false;
  return result;
}

void TEventOBJ::OnException(TObject*, const std::exception& E) {
  // The flag is set before the report and not cleared here, so an error raised during the report
  // does not start another one.
  if (fReportRunning) return;
  const std::string msg = E.what();
  // These two errors are recognized by their exact text and dropped without a report; if the
  // wording changes where they are raised, they will be reported.
  if (dynamic_cast<const EInvalidOperation*>(&E) &&
      (msg == "Canvas erlaubt kein Zeichnen" ||
       msg == "Deaktiviertes oder unsichtbares Fenster kann den Fokus nicht erhalten"))
    return;
  fReportRunning = true;
  FatalErrorRoutine(dstException, "In der Anwendung ist folgender Fehler aufgetreten:", msg, &E);
}

void SuspendRedraw(TCustomForm* Form) {
  if (!Form) Form = gProgramForm;
  if (Form) Form->Perform(WM_SETREDRAW, 0);
  SetHourglassCursor();
}

// A null Form stands for the program form; false means that there is none either. If the form
// still reports RedrawActive, drawing stays off unless Force is set, yet the answer is true.
bool ResumeRedrawOnly(TCustomForm* Form, bool Force) {
  if (!Form) Form = gProgramForm;
  if (!Form) return false;
  auto* base = dynamic_cast<TQuorBaseForm*>(Form);
  if (!base || !base->RedrawActive() || Force) {
    Form->Perform(WM_SETREDRAW, 1);
    Form->Invalidate();
  }
  return true;
}

void ResumeRedraw(TCustomForm* Form, bool Force) {
  if (!ResumeRedrawOnly(Form, Force)) return;
  // Lets the repaint requested by Invalidate happen while the hourglass is still showing.
  if (Application) Application->ProcessMessages();
  RestoreCursor();
}

// Looks only at direct children and returns the first visible form among them.
TCustomForm* HasFormClient(TWinControl* Control) {
  if (!Control) return nullptr;
  for (int i = 0; i < Control->ControlCount(); ++i)
    if (auto* f = dynamic_cast<TCustomForm*>(Control->Controls(i)); f && f->Visible()) return f;
  return nullptr;
}

void TEventOBJ::FormPaint(TObject*) { legacy::ClearScreen(); }

void TEventOBJ::FormResize(TObject*) {
  TCustomForm* form = gProgramForm;
  if (!form || !Screen) return;
  // GetMaxX is the highest coordinate, hence the + 1: a maximum of 799 allows a width of 800. The
  // client area is only ever reduced, never enlarged.
  const int w = std::min(form->ClientWidth(), legacy::GetMaxX() + 1);
  const int h = std::min(form->ClientHeight(), legacy::GetMaxY() + 1);
  if (form->WindowState() != wsNormal) form->SetWindowState(wsNormal);
  // Setting a size can trigger this handler again; the comparisons stop that once the size and
  // position fit.
  if (w != form->ClientWidth()) form->SetClientWidth(w);
  if (h != form->ClientHeight()) form->SetClientHeight(h);
  // Keeps the window in the lower right corner: a 1920 wide screen and an 816 wide form give left
  // = 1104.
  const int left = Screen->Width() - form->Width(), top = Screen->Height() - form->Height();
  if (left != form->Left() || top != form->Top()) form->SetBounds(left, top, form->Width(), form->Height());
}

void TEventOBJ::OnModalChild(TObject*) {
  legacy::FillBoth(Rect(0, 0, legacy::GetMaxX(), legacy::GetMaxY()), static_cast<TColor>(0x008000));
}

void RegisterProgramForm(TCustomForm* Form, TPaintBox* PaintBox) {
  gProgramForm = Form;
  gProgramPaintBox = PaintBox;
  legacy::SetPaintBox(PaintBox);
  // Without the event object these handlers are not connected, whereas the mouse handlers below do
  // not need it and are set regardless.
  if (Form && gEventObj) {
    TEventOBJ* hub = gEventObj.get();
    Form->OnResize = [hub](TObject* S) { hub->FormResize(S); };
    Form->OnActivate = [hub](TObject* S) { hub->FormActivate(S); };
    Form->OnCloseQuery = [hub](TObject* S, bool& CanClose) { hub->OnCloseQuery(S, CanClose); };
    if (auto* sized = dynamic_cast<TQuorSizedForm*>(Form))
      sized->OnModalChild = [hub](TObject* S) { hub->OnModalChild(S); };
  }
  if (PaintBox && gEventObj) {
    TEventOBJ* hub = gEventObj.get();
    PaintBox->OnPaint = [hub](TObject* S) { hub->FormPaint(S); };
    PaintBox->OnResize = [hub](TObject* S) { hub->OnPaintBoxResize(S); };
  }
  if (!PaintBox) return;
  PaintBox->OnMouseDown = [](TObject*, TMouseButton Button, TShiftState Shift, int, int) {
    legacy::MouseButtonMessage(Button, true, (Shift & ssDouble) != 0);
  };
  PaintBox->OnMouseUp = [](TObject*, TMouseButton Button, TShiftState, int, int) {
    legacy::MouseButtonMessage(Button, false, false);
  };
  PaintBox->OnMouseMove = [](TObject*, TShiftState Shift, int, int) { legacy::MouseMoveButtons(Shift); };
}

TCustomForm* LegacyProgramForm() { return gProgramForm; }

// Only stores the procedure; it runs when QM_RUNPROGRAM arrives while a program form is
// registered.
void SetProgramProcedure(std::function<void()> Proc) { gProgramProc = std::move(Proc); }
bool ProgramProcedureRunning() { return gProgramRunning; }

TDropFilesHandler SetDropFilesHandler(TDropFilesHandler Handler) {
  std::swap(gDropFiles, Handler);
  return Handler;
}
TPaintBox* LegacyProgramPaintBox() { return gProgramPaintBox; }

// Returns 0 for keys without a code, including ordinary characters. SysKeyUp selects a separate,
// smaller table that ignores Shift.
int16_t LegacyKeyCode(uint16_t Key, TShiftState Shift, bool SysKeyUp) {
  if (SysKeyUp) {
    // F1 to F9 give 104 to 112, the same values as withAlt below.
    if ((Key >= VK_F1 && Key <= VK_F9)) return static_cast<int16_t>(104 + (Key - VK_F1));
    if (Key == VK_F11) return 139;
    if (Key == VK_F12) return 140;
    if (Key == VK_RETURN) return 13;
    return 0;
  }
  // The navigation keys return at once, so their codes are the same with and without Shift, Ctrl
  // or Alt.
  switch (Key) {
    case VK_PRIOR: return 73;
    case VK_NEXT: return 81;
    case VK_END: return 79;
    case VK_HOME: return 71;
    case VK_LEFT: return 75;
    case VK_UP: return 72;
    case VK_RIGHT: return 77;
    case VK_DOWN: return 80;
    case VK_INSERT: return 82;
    case VK_DELETE: return 83;
    default: break;
  }
  const bool alt = Shift & ssAlt, ctrl = Shift & ssCtrl, shift = Shift & ssShift;
  int plain, withShift, withCtrl, withAlt;
  // All four variants are computed first and the modifiers choose one: Shift+F3 has i = 2 and
  // gives 86, Ctrl+F12 has i = 1 and gives 138.
  if (Key >= VK_F1 && Key <= VK_F10) {
    int i = Key - VK_F1;
    plain = 59 + i;
    withShift = 84 + i;
    withCtrl = 94 + i;
    withAlt = 104 + i;
  } else if (Key == VK_F11 || Key == VK_F12) {
    int i = Key - VK_F11;
    plain = 133 + i;
    withShift = 135 + i;
    withCtrl = 137 + i;
    withAlt = 139 + i;
  } else {
    return 0;
  }
  // Alt and Ctrl together cancel each other out, so Ctrl+Alt+F1 gives the plain 59; Shift counts
  // only when neither or both are held.
  if (alt && !ctrl) return static_cast<int16_t>(withAlt);
  if (ctrl && !alt) return static_cast<int16_t>(withCtrl);
  return static_cast<int16_t>(shift ? withShift : plain);
}

}  // namespace quor
