#pragma once
// The debug-log channel: texts go as fixed 264-byte records to a log viewer that listens on a Unix
// datagram socket found once at start-up; without a viewer nothing is sent.
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

#pragma pack(push, 1)
struct TLogRecord {
    int32_t b;        // always 0
    int32_t g;        // category given by the caller
    uint8_t length;   // number of text bytes in s, 0 to 255
    char s[255];      // UTF-8 text; bytes after length are zero
};
#pragma pack(pop)
static_assert(sizeof(TLogRecord) == 264, "the viewer reads 264-byte records");

// The viewer's name; its socket is looked for under this name (LogViewerSocketPath).
inline constexpr const char* LogViewerClassName = "TfmQuorLog";

// Where the viewer listens: $QUOR_LOG_VIEWER when set, else $XDG_RUNTIME_DIR/TfmQuorLog, else
// /tmp/TfmQuorLog-<uid>.
std::string LogViewerSocketPath();

// Looks for the viewer unless one is already stored (start-up calls it once). Only a socket of the
// same user is used.
bool FindLogViewer();
bool LogViewerFound();
// Forgets the viewer, so that a later FindLogViewer looks again.
void CloseLogViewer();

// Sends Text in pieces of at most 255 characters, each cut after 255 UTF-8 bytes; any thread.
// Without a viewer it returns at once. With one, each piece waits until the viewer has room for
// it; a viewer that takes nothing for a second is taken as stalled, and from then on pieces it
// has no room for are dropped without waiting, until it has taken everything it was sent.
void DebugLog(std::string_view Text, int32_t Category);
// As above, and hands a copy of the last record sent (unchanged when nothing was sent).
void DebugLog(std::string_view Text, int32_t Category, TLogRecord& LastRecord);

// How long a piece waits for a viewer that takes nothing before the viewer counts as stalled
// (default 1000 ms; 0 restores it); returns the previous bound. For tests.
int SetLogViewerWaitBound(int Ms);
// How many pieces have waited the whole bound so far.
uint64_t LogViewerWaitsRunOut();

// Unit tracing: the init hooks do nothing; the finalization hooks log with category 99.
void TraceUnitInitStart(std::string_view Label);
void TraceUnitInitEnd();
void TraceFinalizationStart(std::string_view Name, uint8_t Kind);
void TraceFinalizationEnd(std::string_view Name);
std::string FinalizationKindText(uint8_t Kind);

// Start-up of the unit: finds the viewer.
void InitializeWinlog();

}  // namespace quor
