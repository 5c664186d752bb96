#pragma once
// The fatal-error dialog: the handler that the base library's fatal-error hook calls once
// start-up is over. It shows the report in a modal error dialog, asks a registered crash-report
// provider for a report, offers a status report when a handler is installed, then lets a
// registered restart handler act and ends the process with a non-zero exit code. The
// application-wide exception handler reports unhandled exceptions through the same routine.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/REDerevevad.CrashReportCreationResult.h"
#include "base/System.h"
#include "platform/ui/Forms.h"

namespace quor {

class TButton;

// Report kind.
enum TDruckeScreenTyp : uint8_t { dstNormal, dstException, dstFatalError, dstProtokoll, dstVorgang, dstJira };

// The restart handler a host may register with the container; called with 0 before the
// process ends.
class IRestartHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID = "{3C0C2F5E-8E0B-4E0E-9D3C-6D2F1B7A4E11}"_guid;
  virtual void Restart(int32_t Code) = 0;
};

// Status-report handler: (kind, message, stack list or null, send history, report GUID).
using TStatusReportRoutine =
    std::function<void(TDruckeScreenTyp Typ, const std::string& Msg,
                       const std::vector<std::string>* StackList, bool SendHistory, const TGUID& ReportGUID)>;
TStatusReportRoutine SetStatusReportRoutine(TStatusReportRoutine Routine);
TStatusReportRoutine StatusReportRoutine();

// The abort text of the last run of the routine.
std::string FatalAbortText();

// Whether the process runs as a version-control client (the database layer installs the test;
// without one, false).
void SetVCSClientTest(std::function<bool()> Test);
// Whether a debugger is attached; replaceable for tests.
void SetDebuggerPresentTest(std::function<bool()> Test);
bool DebuggerPresent();

// How long a report of another thread waits for a user-interface thread that does not answer
// (30 s at start, as long as a desktop lets a window not respond; 0 restores that); answers the
// previous bound. Past it the report, logged at once, ends the process without the dialog.
std::chrono::milliseconds SetFatalReportWaitBound(std::chrono::milliseconds Bound);

// How the process ends after a fatal error (default: flush and _exit). Tests replace it.
void SetFatalProcessExit(std::function<void(int32_t Code)> Exit);
// The exit code after a fatal error: the base library's code, or 1 when that is 0, so that a
// fatal end is never reported as success.
int32_t FatalErrorExitCode();

class TFatalError : public TObject {
 public:
  // DlgType is the message kind (error here); X and Y place the dialog, both negative: centred.
  TFatalError(TDruckeScreenTyp ATyp, const std::string& Msg, int DlgType, int32_t X, int32_t Y,
              const std::exception* aException);
  ~TFatalError() override;
  std::string ClassName() const override { return "TFatalError"; }

  // Shows the dialog modally: false only when it was closed with the abort result.
  virtual bool execute();
  virtual void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void ProtokollClick(TObject* Sender);

  TForm* Dialog() const { return fDialog; }
  const std::string& Msg() const { return FMsg; }
  const TCrashReportCreationResult& CrashReportCreationResult() const { return FCrashReportCreationResult; }

 private:
  bool fSendHistory = false;
  std::string FMsg;
  TDruckeScreenTyp FTyp;
  TCrashReportCreationResult FCrashReportCreationResult;
  TForm* fDialog = nullptr;
};

// The dialog of the routine while it is shown; null otherwise.
TFatalError* CurrentFatalError();

void FatalErrorHandler(const std::string& Msg, const std::string& Detail, const std::exception* E);
void FatalErrorRoutine(TDruckeScreenTyp Typ, const std::string& Msg, const std::string& Detail,
                       const std::exception* E);
void RestartAfterFatalError(int32_t Code);

// Start of the unit: installs FatalErrorHandler into the base library's hook.
void InitializeFatalErr();

}  // namespace quor
