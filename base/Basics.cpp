/*
 * Stores the replaceable hooks and status flags of the base layer and forwards reports to whatever
 * is installed. Hooks share one lock: Exchange swaps a slot, Read copies it, and the copy is
 * called after the lock is released. The flags are separate atomics that this unit only stores and
 * returns; ReportFatalError consults neither them nor the notification hook.
 */
#include "base/Basics.h"

#include <atomic>
#include <mutex>

#include "base/winlog.h"

namespace quor {

namespace {
std::atomic<bool> gUnattendedRun{false};
}
bool IsUnattendedRun() { return gUnattendedRun; }
void SetUnattendedRun(bool Value) { gUnattendedRun = Value; }
namespace {

// Hooks are written at start-up and read from any thread that reports; a short lock makes the
// copy safe, and the hook itself runs outside it.
std::mutex& HookLock() {
    static std::mutex m;
    return m;
}

// Function-local, so that hooks installed by static initialisers of other units find them ready.
struct Hooks {
    TFatalErrorHandler handler = RaiseFatalException;
    TInfoMessageHook info;
    TErrorMessageHook error;
    TFocusTestHook focus;
    TFatalErrorNotification notification;
};
// Slots start empty except the fatal-error handler, which is ready with RaiseFatalException on
// first use.
Hooks& H() {
    static Hooks hooks;
    return hooks;
}
TFatalErrorHandler& Handler() { return H().handler; }

std::atomic<bool> g_fatalExceptionMode{false};
std::atomic<bool> g_fatalErrorActive{false};
std::atomic<bool> g_fatalDialogShown{false};

template <class F>
F Exchange(F& slot, F value) {
    std::lock_guard lock(HookLock());
    F old = std::move(slot);
    slot = std::move(value);
    return old;
}

template <class F>
F Read(const F& slot) {
    // The returned copy keeps the hook alive while it runs, even if another thread replaces it
    // meanwhile, and lets a hook install another one without deadlock.
    std::lock_guard lock(HookLock());
    return slot;
}

}  // namespace

// The blank is added even when Detail is empty, so "Disk full" becomes "Disk full ". The exception
// pointer is not used.
void RaiseFatalException(const std::string& Msg, const std::string& Detail, const std::exception*) {
    throw TFatalException(Msg + " " + Detail);
}

void ReportFatalError(const std::string& Msg, const std::string& Detail, const std::exception* E) {
    TFatalErrorHandler h = Read(Handler());
    if (h)
        h(Msg, Detail, E);
    else
        RaiseFatalException(Msg, Detail, E);
}

TFatalErrorHandler SetFatalErrorHandler(TFatalErrorHandler NewHandler) {
    // An empty handler is replaced before it is stored, so GetFatalErrorHandler returns something
    // callable.
    if (!NewHandler) NewHandler = RaiseFatalException;
    return Exchange(Handler(), std::move(NewHandler));
}

TFatalErrorHandler GetFatalErrorHandler() { return Read(Handler()); }

// Reads and sets in one atomic step; pass the result to SetFatalExceptionMode to restore the
// earlier mode.
bool EnableFatalExceptionMode() { return g_fatalExceptionMode.exchange(true); }

bool SetFatalExceptionMode(bool On) {
    g_fatalExceptionMode = On;
    return On;
}

bool FatalExceptionMode() { return g_fatalExceptionMode; }

TInfoMessageHook SetInfoMessageHook(TInfoMessageHook Hook) { return Exchange(H().info, std::move(Hook)); }
TErrorMessageHook SetErrorMessageHook(TErrorMessageHook Hook) { return Exchange(H().error, std::move(Hook)); }
TFocusTestHook SetFocusTestHook(TFocusTestHook Hook) { return Exchange(H().focus, std::move(Hook)); }

void ShowInfoMessage(const std::string& Text, uint8_t Flag) {
    if (auto h = Read(H().info)) h(Text, Flag);
}

bool ReportErrorMessage(const std::string& Text) {
    auto h = Read(H().error);
    return h ? h(Text) : false;
}

bool CanFocusControl(TControl* Edit, uint8_t Flag) {
    auto h = Read(H().focus);
    return h ? h(Edit, Flag) : false;
}

bool FatalErrorActive() { return g_fatalErrorActive; }
void SetFatalErrorActive(bool Value) { g_fatalErrorActive = Value; }
bool FatalDialogShown() { return g_fatalDialogShown; }
void SetFatalDialogShown(bool Value) { g_fatalDialogShown = Value; }
int32_t FatalExitCode() { return 0; }

TFatalErrorNotification SetFatalErrorNotification(TFatalErrorNotification Hook) {
    return Exchange(H().notification, std::move(Hook));
}
TFatalErrorNotification GetFatalErrorNotification() { return Read(H().notification); }

void InitializeBasics() {
    TraceUnitInitStart("basics");
    // Overwrites any handler installed before and drops it, so this must run before other layers
    // install theirs.
    SetFatalErrorHandler(RaiseFatalException);
    InitializeColorStyle();
    TraceUnitInitEnd();
}

}  // namespace quor
