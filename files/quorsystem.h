#pragma once
// Host type, process exit, and small process-wide routines: the hourglass cursor, the legacy
// key-event queue, key comparison with a trailing wildcard, the vendor address lines and the
// progress notice for an external updater window.
#include "base/Basics.Languages.h"
#include "base/Exception.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace quor {

// ---- host type and process exit ------------------------------------------------------------

extern bool params_IsHostOLEApplication;
extern bool IsPavilexNETProjectcenter;
extern bool IsPavilexEmbedded;
extern uint8_t progmode;

class TDLLInfo {
public:
    static int32_t InstanceCount;  // instances of the version-2 programming interface
    static bool IsApiV2() { return InstanceCount > 0 || params_IsHostOLEApplication; }
};

class THostInformation {
public:
    // 0 undetermined, 1 embedded, 2 OLE host, 3 own program or network project centre, 4 setup.
    static uint8_t GetHostType();
};

class ECatastrophicFailure : public Exception {
public:
    using Exception::Exception;
};

// Both empty unless installed.
extern std::function<void()> ShutdownEvent;
extern std::function<void()> ShutdownProcedure;
extern std::atomic<bool> EmergencyExitFlag;  // set from any thread
// Installed by the user-interface layer (forms/FrameworkHooks): detaches the application's
// exception and event handlers and ends its message loop.
extern std::function<void()> EmergencyExitApplicationHook;

// Runs the shutdown hooks, then ends the own process at once with ExitCode (no destructors,
// no finalisation) when the framework owns the process; else raises ECatastrophicFailure.
void TerminateProgram(int32_t ExitCode);
void ExitProgram();
void EmergencyExit();

// ---- cursor --------------------------------------------------------------------------------

inline constexpr int32_t crDefault = 0;
inline constexpr int32_t crHourGlass = -11;
inline constexpr int32_t crHandPoint = -21;
// The screen cursor; the user-interface layer installs both accessors (without them a
// process-wide value stands in).
extern std::function<int32_t()> GetScreenCursorHook;
extern std::function<void(int32_t)> SetScreenCursorHook;
int32_t ScreenCursor();
void SetScreenCursor(int32_t Cursor);
// The thread that initialised the unit counts as the main thread.
bool IsMainThread();
void SetHourglassCursor();
void RestoreCursor();

// ---- key-event queue -----------------------------------------------------------------------

struct TKeyQueueEntry {
    int16_t Key = 0;
    uint16_t State = 0;
};
inline constexpr int cKeyEventQueueSize = 20;
void PushKeyEvent(int16_t Key, uint16_t State);
void PushKey(int16_t Key);
void ClearKeyEventQueue();
int KeyEventCount();
// Entry i (0-based from the oldest) of the queue.
TKeyQueueEntry KeyEventAt(int i);

// ---- key comparison ------------------------------------------------------------------------

// 0 equal; 1 matched by a trailing "*" (a pattern starting with "**" has no wildcard);
// -2 Key sorts before Pattern, else 2. Blanks around both are ignored, case too.
int8_t CompareKeyWildcardAnsi(const std::string& Key, const std::string& Pattern);  // code page 850 bytes
int8_t CompareKeyWildcard(const std::string& Key, const std::string& Pattern);      // UTF-8 texts

// ---- vendor address ------------------------------------------------------------------------

enum class TProgramAddressLine : uint8_t { companyShort, companyLong, companyInfo, street, city, country, phone, fax, webAddress };

class TProgramAddresses {
public:
    static std::string getAddressLine(tLanguageEnum Language, TProgramAddressLine Line);
};

// ---- updater progress ----------------------------------------------------------------------

#pragma pack(push, 1)
struct TUpdateProgressMessage {
    int32_t id = 0;
    int32_t kind = 0;
    int32_t position = 0;
    int32_t maximum = 0;
    uint8_t textLength = 0;
    char text[255] = {};
};
#pragma pack(pop)
static_assert(sizeof(TUpdateProgressMessage) == 272, "the updater reads 272-byte messages");

inline constexpr int32_t cUpdateProgressKind = 7690;
// Process-wide values; all empty or 0, so nothing is sent or logged unless a host sets them.
extern int32_t UpdaterWindow;
extern int32_t UpdaterId;
extern std::string UpdateProgressText;
extern std::string UpdateProgressPrefix;
extern int32_t UpdateProgressOffset;
extern bool UpdateProgressLogging;
// Delivers the message to the updater window; empty (there is no such window on this platform
// unless a host provides a channel).
extern std::function<void(int32_t Window, const TUpdateProgressMessage& Message)> UpdaterMessageSender;
// The log file of the progress notices ("IUpdateLog.txt" in the home folder).
std::string UpdateProgressLogFile();
void ReportUpdateProgress(int32_t Position, int32_t Maximum, int32_t Window, int32_t Id, bool AddOffset,
                          TUpdateProgressMessage& Message);

// Start-up of the unit: remembers the main thread.
void InitializeQuorSystem();

}  // namespace quor
