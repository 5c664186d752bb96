#pragma once
// The retry runner of the file layer: a try callback returns a Windows error code; while it is
// not 0 the runner waits, tries again, offers a process-wide problem-dialog hook after a few
// seconds and gives up with an exception after the time-out.
#include "base/Basics.h"
#include "base/Exception.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace quor {

// One try; returns 0 on success, else the error code.
using tOnDoTaskEvent = std::function<uint32_t()>;
// One try with a message: fills (code, text).
using tOnDoTaskEvent2 = std::function<void(uint32_t& Code, std::string& Message)>;
// Builds the exception raised at the time-out.
using tTimeOutErrorOccured = std::function<std::exception_ptr()>;

class ETimeOutError : public Exception {
public:
    using Exception::Exception;
};
class ENoTaskDefinedError : public Exception {
public:
    using Exception::Exception;
};

// Problem-dialog hooks; empty unless a host installs them.
using TShowNetProblemDialog = std::function<void(const std::string& FileName, uint32_t ErrorCode,
                                                 tFcbNetOpenAccessMode AccessMode, const std::string& Message)>;
using TCloseNetProblemDialog = std::function<void()>;
extern TShowNetProblemDialog ShowNetProblemDialog;
extern TCloseNetProblemDialog CloseNetProblemDialog;
// Processes the user interface's messages while the dialog is shown (the user-interface layer
// installs it); empty otherwise.
extern std::function<void()> NetProblemProcessMessages;

// Time source of the runner, replaceable so that tests run the waits on a virtual clock.
class INetTaskClock {
public:
    virtual ~INetTaskClock() = default;
    virtual double Now() = 0;               // seconds, monotonic
    virtual void Sleep(double Seconds) = 0;
};

class tNetDialogTriggeringTaskConfig {
public:
    static void ResetTimeOutInterval();  // 30 s
    static void ResetGuiUpdateTime();    // 1 s between tries
    static void ResetShowGuiTimeout();   // 3 s before the problem dialog

    static double TimeOutInterval();
    static double GuiUpdateTime();
    static double ShowGuiTimeout();
    // For tests: other timing values until the Reset* calls.
    static void SetTimings(double TimeOut, double GuiUpdate, double ShowGui);
    // For tests: a null clock restores the steady clock.
    static void SetClock(std::shared_ptr<INetTaskClock> Clock);
    static std::shared_ptr<INetTaskClock> Clock();
};

class tNetDialogTriggeringTask {
public:
    // Runs the tries; returns after a try returned 0 or set AbortLoop (ErrorOfLastRun then keeps
    // the code). Raises the OnErrorEvent exception (else ETimeOutError) at the time-out and
    // ENoTaskDefinedError without a try callback.
    void Execute();

    const tTimeOutErrorOccured& OnErrorEvent() const { return fOnErrorEvent; }
    void SetOnErrorEvent(tTimeOutErrorOccured v) { fOnErrorEvent = std::move(v); }
    const tOnDoTaskEvent& OnDoTaskEvent() const { return fOnDoTaskEvent; }
    void SetOnDoTaskEvent(tOnDoTaskEvent v) { fOnDoTaskEvent = std::move(v); }
    const std::string& FileNameToBeShownInDlg() const { return fFileNameToBeShownInDlg; }
    void SetFileNameToBeShownInDlg(std::string v) { fFileNameToBeShownInDlg = std::move(v); }
    int32_t ErrorOfLastRun() const { return fErrorOfLastRun; }
    void SetErrorOfLastRun(int32_t v) { fErrorOfLastRun = v; }
    tFcbNetOpenAccessMode AccessMode() const { return fAccessMode; }
    void SetAccessMode(tFcbNetOpenAccessMode v) { fAccessMode = v; }
    bool AbortLoop() const { return fAbortLoop; }
    void SetAbortLoop(bool v) { fAbortLoop = v; }
    const std::string& ErrorMessageOfLastRun() const { return fErrorMessageOfLastRun; }
    void SetErrorMessageOfLastRun(std::string v) { fErrorMessageOfLastRun = std::move(v); }
    const tOnDoTaskEvent2& OnDoTaskEvent2() const { return fOnDoTaskEvent2; }
    void SetOnDoTaskEvent2(tOnDoTaskEvent2 v) { fOnDoTaskEvent2 = std::move(v); }

private:
    tTimeOutErrorOccured fOnErrorEvent;
    tOnDoTaskEvent fOnDoTaskEvent;
    std::string fFileNameToBeShownInDlg;
    int32_t fErrorOfLastRun = 0;
    tFcbNetOpenAccessMode fAccessMode = tFcbNetOpenAccessMode::Unspecified;
    bool fAbortLoop = false;
    std::string fErrorMessageOfLastRun;
    tOnDoTaskEvent2 fOnDoTaskEvent2;
};

// Start-up of the unit: sets the three timing values.
void InitializeNetDialogTriggeringTask();

}  // namespace quor
