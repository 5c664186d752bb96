#pragma once
// TEventOBJ: the application-wide event object. Watches the key messages of the whole
// application for the global keys (F11 or Shift+F11: the service menu; Ctrl+Shift+F1: the
// emergency exit), keeps the next window of the clipboard viewer chain, offers the redraw
// suspend/resume routines of the modal loops and routes a legacy program form's keys and mouse
// into the legacy keyboard queue and mouse state.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AppEvnts.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"

namespace quor {

class TQuorForm;

class TEventOBJ : public TObject {
 public:
  TEventOBJ();
  ~TEventOBJ() override;
  std::string ClassName() const override { return "TEventOBJ"; }

  bool MouseInPaintBox = false;
  TWinControl* NextClipboardHandle = nullptr;
  bool InScreenPrint = false;

  void OnMessage(TMsg& Msg, bool& Handled);
  // Opens the service menu (modal); answers its modal result.
  int ShowServiceMenu();
  void OnException(TObject* Sender, const std::exception& E);
  void PaintBoxMouseEnter(TObject*) { MouseInPaintBox = true; }
  void PaintBoxMouseLeave(TObject*) { MouseInPaintBox = false; }
  // Handlers a legacy screen binds to its program form (RegisterProgramForm binds them).
  void FormActivate(TObject*) {}
  void ApplicationActivate(TObject*) {}
  void DummyTimer(TObject*) {}
  void OnScreenPrintKeyPress(TObject*, char16_t&) {}
  void OnPaintBoxResize(TObject*) {}
  void FormCanResize(TObject*, int&, int&, bool& Resize) { Resize = true; }
  void OnCloseQuery(TObject*, bool& CanClose) { CanClose = true; }
  // Paint: the legacy screen is cleared.
  void FormPaint(TObject*);
  // The program form keeps at most the legacy screen's size, normal, at the bottom right of the
  // screen.
  void FormResize(TObject*);
  // A modal child of the program form: both canvases are filled with dark green.
  void OnModalChild(TObject*);

 private:
  // Program form: active form and control changes to the debug log, keys to the active sized
  // form's GlobalKeyEvent, dropped files, the program procedure, legacy keys and wheel.
  void ProgramFormMessage(TMsg& Msg, bool& Handled);
  void LogActiveChanges();
  void RunProgramProcedure();

  std::unique_ptr<TApplicationEvents> fAppEvnts;
  bool fReportRunning = false;
  const void* fLoggedForm = nullptr;
  const void* fLoggedControl = nullptr;
  bool fLoggedOnce = false;
};

// A program form with its paint box; the unit keeps a list of them (emptied at finalisation).
struct TWinformOverlay {
  TForm* ProgForm = nullptr;
  TPaintBox* ProgPaintBox = nullptr;
};
std::vector<TWinformOverlay>& WinformOverlays();

// The one event object (created by InitializeWinForm).
TEventOBJ* EventObj();
void InitializeWinForm();
void FinalizeWinForm();

// Whether the preset option moves the service menu to Shift+F11. InitializeWinForm installs the
// reading of the global presets unless another is set; without one, or when it fails, the option
// is off.
using TServiceMenuShiftOption = std::function<bool()>;
TServiceMenuShiftOption SetServiceMenuShiftOption(TServiceMenuShiftOption Option);
bool ServiceMenuOnShiftF11();

// The application name shown in the service menu ("Pavilex" unless a program sets another).
extern std::string ServiceMenuApplicationName;
// Support mode flag of the service menu.
extern bool SupportMode;
// The service menu form while it is open; null otherwise.
TQuorForm* ServiceMenuForm();

// Redraw suspension of the modal loops; Form null: the program form.
void SuspendRedraw(TCustomForm* Form);
void ResumeRedraw(TCustomForm* Form, bool Force);
// The same without processing messages (a wait loop that processes them itself); false when
// there is no form.
bool ResumeRedrawOnly(TCustomForm* Form, bool Force);

TCustomForm* HasFormClient(TWinControl* Control);

// Framework message: runs the legacy program procedure once.
constexpr uint32_t QM_RUNPROGRAM = 11024;

// The legacy program form with its paint box (both null unless a legacy screen registers them).
void RegisterProgramForm(TCustomForm* Form, TPaintBox* PaintBox);
// The legacy program procedure, run once by message 11024 through the application's loop.
void SetProgramProcedure(std::function<void()> Proc);
bool ProgramProcedureRunning();
// What follows the program procedure (the legacy layer's flags): the application ends
// (WM_QUIT) or the program form is closed (WM_CLOSE).
extern bool ProgramEndQuits;
extern bool ProgramEndCloses;
// Files dropped on a window while a program form is registered.
using TDropFilesHandler = std::function<void(TWinControl* Target, const std::vector<std::string>& Files)>;
TDropFilesHandler SetDropFilesHandler(TDropFilesHandler Handler);
TCustomForm* LegacyProgramForm();
TPaintBox* LegacyProgramPaintBox();
// The legacy scan code of a key of the program form; 0 when the key has none.
int16_t LegacyKeyCode(uint16_t Key, TShiftState Shift, bool SysKeyUp);

}  // namespace quor
