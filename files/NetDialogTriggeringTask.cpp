/*
 * Repeats a caller's task until it returns code 0, asks to stop or runs out of time. Execute waits
 * between tries, shows a problem dialog through optional hooks once the trouble has lasted a
 * while, and throws on a time-out. The time limits and the clock are shared by the whole process
 * and are read at the start of a run, so changes affect later runs only.
 */
#include "files/NetDialogTriggeringTask.h"

#include "base/winlog.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace quor {

// Optional hooks of the user interface: Execute tests each before calling it, so the retries also
// work with none set.
TShowNetProblemDialog ShowNetProblemDialog;
TCloseNetProblemDialog CloseNetProblemDialog;
std::function<void()> NetProblemProcessMessages;

namespace {

// Values in seconds, atomic because one thread may change them while another starts a run.
std::atomic<double> gTimeOut{30.0};
std::atomic<double> gGuiUpdate{1.0};
std::atomic<double> gShowGui{3.0};

// A monotonic clock, so setting the system time neither shortens nor prolongs the waits.
class SteadyClock : public INetTaskClock {
public:
    double Now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void Sleep(double Seconds) override {
        if (Seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    }
};

std::mutex gClockMutex;
std::shared_ptr<INetTaskClock> gClock;

// Granularity of the wait between tries; short enough to keep the user interface responsive
// while the problem dialog is shown.
constexpr double kWaitStep = 0.02;

}  // namespace

void tNetDialogTriggeringTaskConfig::ResetTimeOutInterval() { gTimeOut = 30.0; }
void tNetDialogTriggeringTaskConfig::ResetGuiUpdateTime() { gGuiUpdate = 1.0; }
void tNetDialogTriggeringTaskConfig::ResetShowGuiTimeout() { gShowGui = 3.0; }
double tNetDialogTriggeringTaskConfig::TimeOutInterval() { return gTimeOut; }
double tNetDialogTriggeringTaskConfig::GuiUpdateTime() { return gGuiUpdate; }
double tNetDialogTriggeringTaskConfig::ShowGuiTimeout() { return gShowGui; }

void tNetDialogTriggeringTaskConfig::SetTimings(double TimeOut, double GuiUpdate, double ShowGui) {
    gTimeOut = TimeOut;
    gGuiUpdate = GuiUpdate;
    gShowGui = ShowGui;
}

void tNetDialogTriggeringTaskConfig::SetClock(std::shared_ptr<INetTaskClock> Clock) {
    std::lock_guard<std::mutex> lock(gClockMutex);
    gClock = std::move(Clock);
}

// Returns a shared pointer, so a running task keeps its clock alive when SetClock installs
// another. Setting a null clock brings back the default at the next call.
std::shared_ptr<INetTaskClock> tNetDialogTriggeringTaskConfig::Clock() {
    std::lock_guard<std::mutex> lock(gClockMutex);
    if (!gClock) gClock = std::make_shared<SteadyClock>();
    return gClock;
}

// The first try runs at once, whatever the limits. With the defaults, failed tries repeat about
// every second, the dialog appears after a failure more than 3 seconds in, and the time-out is
// tested after each wait. An abort ends the run without an exception, leaving the last code in
// fErrorOfLastRun.
void tNetDialogTriggeringTask::Execute() {
    auto clock = tNetDialogTriggeringTaskConfig::Clock();
    const double timeOut = gTimeOut, guiUpdate = gGuiUpdate, showGui = gShowGui;
    fAbortLoop = false;
    fErrorOfLastRun = 0;
    fErrorMessageOfLastRun.clear();
    const double start = clock->Now();
    bool dialogShown = false;
    auto closeDialog = [&] {
        if (dialogShown && CloseNetProblemDialog) CloseNetProblemDialog();
    };

    do {
        if (fErrorOfLastRun != 0 && !fAbortLoop) {
            // The wait blocks instead of spinning; it still hands the user interface its
            // messages while the problem dialog is up.
            const double waitStart = clock->Now();
            for (;;) {
                double left = guiUpdate - (clock->Now() - waitStart);
                if (left <= 0) break;
                if (dialogShown && NetProblemProcessMessages) NetProblemProcessMessages();
                clock->Sleep(left < kWaitStep ? left : kWaitStep);
            }
            if (clock->Now() - start > timeOut) {
                // The throw below skips the final close, so the dialog must go first. The error
                // event may supply its own exception; a null one leads to ETimeOutError.
                closeDialog();
                if (fOnErrorEvent) {
                    std::exception_ptr e = fOnErrorEvent();
                    if (e) std::rethrow_exception(e);
                }
                throw ETimeOutError("Timeout while trying to do task.");
            }
        }

        if (fOnDoTaskEvent) {
            // This form takes precedence when both are set and supplies no message, so the dialog
            // gets an empty one.
            fErrorOfLastRun = static_cast<int32_t>(fOnDoTaskEvent());
        } else if (fOnDoTaskEvent2) {
            uint32_t code = 0;
            std::string message;
            fOnDoTaskEvent2(code, message);
            fErrorOfLastRun = static_cast<int32_t>(code);
            fErrorMessageOfLastRun = std::move(message);
        } else {
            closeDialog();
            throw ENoTaskDefinedError("No task specified.");
        }

        if (fErrorOfLastRun != 0 && !fAbortLoop && ShowNetProblemDialog && !dialogShown &&
            clock->Now() - start > showGui) {
            dialogShown = true;
            ShowNetProblemDialog(fFileNameToBeShownInDlg, static_cast<uint32_t>(fErrorOfLastRun), fAccessMode,
                                 fErrorMessageOfLastRun);
        }
    } while (fErrorOfLastRun != 0 && !fAbortLoop);

    closeDialog();
}

void InitializeNetDialogTriggeringTask() {
    TraceUnitInitStart("NetDialogTriggeringTask");
    tNetDialogTriggeringTaskConfig::ResetTimeOutInterval();
    tNetDialogTriggeringTaskConfig::ResetGuiUpdateTime();
    tNetDialogTriggeringTaskConfig::ResetShowGuiTimeout();
    TraceUnitInitEnd();
}

}  // namespace quor
