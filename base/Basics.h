#pragma once
// The base unit: the fatal-error hook, the fatal-exception mode and the other installable hooks
// of the base layer. Further areas of the unit live in Basics.<Area>.h and are included below.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "base/Exception.h"

namespace quor {

class TControl;

// Raised for fatal reports while the default handler is installed or fatal-exception mode is on.
class TFatalException : public Exception {
public:
    using Exception::Exception;
};

// The fatal-error handler: (Msg, Detail, E); E is null when the report does not come from an
// exception.
using TFatalErrorHandler =
    std::function<void(const std::string& Msg, const std::string& Detail, const std::exception* E)>;
using TInfoMessageHook = std::function<void(const std::string& Text, uint8_t Flag)>;
using TErrorMessageHook = std::function<bool(const std::string& Text)>;
using TFocusTestHook = std::function<bool(TControl* Edit, uint8_t Flag)>;

// Reports an unrecoverable condition to the installed handler. A caller cannot count on it
// returning and must not count on it raising.
void ReportFatalError(const std::string& Msg, const std::string& Detail = {}, const std::exception* E = nullptr);
// The default handler: raises TFatalException with Msg + " " + Detail.
[[noreturn]] void RaiseFatalException(const std::string& Msg, const std::string& Detail, const std::exception* E);

// Installs a handler (an empty one restores RaiseFatalException) and returns the previous one.
TFatalErrorHandler SetFatalErrorHandler(TFatalErrorHandler Handler);
TFatalErrorHandler GetFatalErrorHandler();

// Fatal-exception mode: fatal reports raise TFatalException instead of showing the dialog.
bool EnableFatalExceptionMode();  // switches it on, returns the mode before
bool SetFatalExceptionMode(bool On);  // returns On
bool FatalExceptionMode();

// Optional hooks; empty unless a higher layer installs one. Each setter returns the previous hook.
TInfoMessageHook SetInfoMessageHook(TInfoMessageHook Hook);
TErrorMessageHook SetErrorMessageHook(TErrorMessageHook Hook);
TFocusTestHook SetFocusTestHook(TFocusTestHook Hook);

void ShowInfoMessage(const std::string& Text, uint8_t Flag);
bool ReportErrorMessage(const std::string& Text);  // false when no hook is installed
bool CanFocusControl(TControl* Edit, uint8_t Flag);  // false when no hook is installed

// State of the fatal-error routine, read by other layers.
// The process runs without a user who could answer (a service or a batch run); off at start and
// never switched on by the programs.
bool IsUnattendedRun();
void SetUnattendedRun(bool Value);

bool FatalErrorActive();
void SetFatalErrorActive(bool Value);
bool FatalDialogShown();
void SetFatalDialogShown(bool Value);
int32_t FatalExitCode();  // the code the process ends with after a fatal error; 0

// Called by the fatal-error routine with each report it does not filter; empty unless installed.
using TFatalErrorNotification = TFatalErrorHandler;
TFatalErrorNotification SetFatalErrorNotification(TFatalErrorNotification Hook);
TFatalErrorNotification GetFatalErrorNotification();

// Start-up of the unit: installs the default fatal-error handler.
void InitializeBasics();

}  // namespace quor

// Further areas of the base unit.
#include "base/Basics.CodeTables.h"
#include "base/Basics.Colors.h"
#include "base/Basics.Languages.h"
#include "base/Basics.Routines.h"
#include "base/Basics.Screen.h"
#include "base/Basics.Types.h"
#include "base/Basics.Koord.h"
