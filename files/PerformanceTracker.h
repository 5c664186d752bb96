#pragma once
// Performance log: named trackers with nested scopes and snapshots, written as CSV lines.
// Everything is class-level and does nothing until Activate.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/System.h"

namespace quor {

enum class TFilePartitioning : uint8_t { PerDay = 0, PerTracker = 1, PerDayAndTracker = 2, OneFile = 3, PerRun = 4 };
enum class TLogEntryType : uint8_t { Snapshot = 0, ScopeStart = 1, ScopeEnd = 2 };

struct TScope {
    int32_t Id = 0;
    std::string Description;
    std::string Tag;
};

struct TLogEntry {
    int32_t Id = 0;
    int32_t ParentId = 0;
    std::string Description;
    TLogEntryType EntryType = TLogEntryType::Snapshot;
    std::string Tag;
    int64_t ElapsedMilliseconds = 0;
    int32_t Memory = 0;  // working set in MiB
    TGUID GUID;
};

struct TLocalDateTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The computer's name as the system reports it; empty when it cannot be read.
std::string GetComputerNameText();

class TPerformanceTracker {
public:
    // Clocks of the log; tests replace them. An empty function restores the system clock.
    using TMillisecondClock = std::function<int64_t()>;
    using TLocalClock = std::function<TLocalDateTime()>;
    static void SetClocks(TMillisecondClock Monotonic, TLocalClock Local);

    static void StartUp();
    static void Shutdown();
    static void Activate(const std::string& aOutputPath);

    static void StartTracking(const std::string& aName, const TGUID& aGUID, TFilePartitioning aFilePartitioning);
    static void StopTracking(const std::string& aName, const TGUID& aGUID);
    static void BeginScope(const std::string& aName, const std::string& aDescription, const TGUID& aGUID,
                           const std::string& aTag);
    static void EndScope(const std::string& aName, const TGUID& aGUID);
    static void Snapshot(const std::string& aName, const std::string& aDescription, const TGUID& aGUID,
                         const std::string& aTag);
    static void Pause(const std::string& aName);
    static void Resume(const std::string& aName);
    static void PauseAllTrackers();
    static void ResumeAllTrackers();

    // Class-level state, for callers and tests that inspect it.
    static bool TrackerActive();
    static int32_t PauseCount();
    static const std::string& LogFolder();
    static bool IsTracking(const std::string& aName);
    static bool IsRunning(const std::string& aName);  // the tracker's stopwatch runs

    // File name of the tracker's log for the given local time.
    std::string GetLogFileName(const TLocalDateTime& Now) const;

    TPerformanceTracker(const std::string& aName, TFilePartitioning aFilePartitioning);
    ~TPerformanceTracker();

private:
    class TStopwatch;

    void AddLogEntry(const std::string& aDescription, TLogEntryType aType, const std::string& aTag,
                     const TGUID& aGUID);
    void WriteLogFile();
    static void AppendBlockWhole(const std::string& fileName, const std::string& text);
    static TPerformanceTracker* Find(const std::string& aName);

    std::string fName;
    int32_t fCurrentId = 0;
    std::vector<TScope> fScopeStack;
    TFilePartitioning fFilePartitioning;
    std::unique_ptr<TStopwatch> fStopwatch;
    std::vector<TLogEntry> fLogEntries;
    std::map<TGUID, std::string> fGUIDDictionary;
};

}  // namespace quor
