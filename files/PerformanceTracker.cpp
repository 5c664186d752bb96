/*
 * Measures the run time of named trackers and appends each tracker's entries to a CSV log as one
 * block. StartUp creates the tracker map and Activate sets the folder and the active flag; until
 * both have run, Find returns null and the tracking calls do nothing. Entries are collected in
 * memory while scopes open, close and take snapshots. StopTracking then ends the scope, works out
 * the time columns, writes the block under the log's file lock and drops the tracker.
 */
#include "files/PerformanceTracker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "base/Conversions.h"
#include "base/Exception.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "platform/os/Files.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"

namespace quor {

namespace {

struct TClocks {
    TPerformanceTracker::TMillisecondClock Monotonic;
    TPerformanceTracker::TLocalClock Local;
};

// The local static is built on first use, so the clocks are ready even for a call made during
// static initialisation.
TClocks& Clocks() {
    static TClocks clocks;
    return clocks;
}

int64_t NowMilliseconds() {
    if (Clocks().Monotonic) return Clocks().Monotonic();
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed, so differences between two
    // readings stay meaningful.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TLocalDateTime NowLocal() {
    if (Clocks().Local) return Clocks().Local();
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Taken from the same reading as the seconds, so both parts belong to one instant.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

// Pads with zeros on the left: 7 at width 2 gives "07". The width is a minimum, so 123 at width 2
// stays "123".
std::string Zero(int value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

std::string DateText(const TLocalDateTime& t) {
    return Zero(t.Year, 4) + "-" + Zero(t.Month, 2) + "-" + Zero(t.Day, 2);
}

// Whole MiB of the process's resident set; 0 when it cannot be read.
int32_t WorkingSetMiB() {
    // The first two fields are the total and the resident size, both in pages; the total is read
    // just to reach the second.
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    // Shifting by 20 divides by 1048576 and drops the remainder: 5000 pages of 4096 bytes are
    // 20480000 bytes, which gives 19.
    return static_cast<int32_t>((resident * (page > 0 ? page : 4096)) >> 20);
}

const char* TypeText(TLogEntryType t) {
    switch (t) {
        case TLogEntryType::Snapshot: return "SNAPSHOT";
        case TLogEntryType::ScopeStart: return "SCOPE_START";
        case TLogEntryType::ScopeEnd: return "SCOPE_END";
    }
    return "";
}

// A field that holds the separator, a quote or a line break is quoted, so columns never shift.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled, so a;"b" is written as "a;""b""".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Two decimals with the user's decimal separator (the framework's setting, not the process locale).
std::string Fixed2(double value) {
    char buf[64];
    // to_chars writes a point whatever the process locale, so there is one known character to
    // replace: 1234.5 becomes "1234.50", then "1234,50" where the separator is a comma.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    std::string s(buf, r.ptr);
    const std::string sep = LocaleDecimalSeparator();
    if (const auto dot = s.find('.'); dot != std::string::npos && !sep.empty()) s.replace(dot, 1, sep);
    return s;
}

// Trackers is null before StartUp and after Shutdown, which is different from an empty map.
// PauseCount counts the nested calls of PauseAllTrackers.
struct TClassState {
    bool TrackerActive = false;
    std::unique_ptr<std::map<std::string, std::unique_ptr<TPerformanceTracker>>> Trackers;
    int32_t PauseCount = 0;
    std::string LogFolder;
};

TClassState& State() {
    static TClassState state;
    return state;
}

// Both conditions are needed, so StartUp and Activate may come in either order.
bool Enabled() { return State().TrackerActive && State().Trackers; }

}  // namespace

// Accumulates time while it runs; reads in whole milliseconds.
class TPerformanceTracker::TStopwatch {
public:
    void Start() {
        // A second Start must not move startedAt_, or the time since the first one would be lost.
        if (!running_) {
            running_ = true;
            startedAt_ = NowMilliseconds();
        }
    }
    void Stop() {
        if (running_) {
            accumulated_ += NowMilliseconds() - startedAt_;
            running_ = false;
        }
    }
    bool Running() const { return running_; }
    // Reads without stopping: started at 100, stopped at 150, started again at 200 and read at
    // 230, it gives 50 + 30 = 80.
    int64_t ElapsedMilliseconds() const { return accumulated_ + (running_ ? NowMilliseconds() - startedAt_ : 0); }

private:
    bool running_ = false;
    int64_t startedAt_ = 0;
    int64_t accumulated_ = 0;
};

std::string GetComputerNameText() {
    char name[257] = {};
    // One byte less than the zeroed buffer is offered, so the name is terminated even if the
    // system cuts it.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Set the clocks before any tracker starts: a running stopwatch holds a start time from the old
// clock and would subtract it from a reading of the new one.
void TPerformanceTracker::SetClocks(TMillisecondClock Monotonic, TLocalClock Local) {
    Clocks().Monotonic = std::move(Monotonic);
    Clocks().Local = std::move(Local);
}

TPerformanceTracker::TPerformanceTracker(const std::string& aName, TFilePartitioning aFilePartitioning)
    : fName(aName), fFilePartitioning(aFilePartitioning), fStopwatch(std::make_unique<TStopwatch>()) {
    fStopwatch->Start();
}

// Defined here because the header only declares TStopwatch, and unique_ptr needs the complete type
// to delete it.
TPerformanceTracker::~TPerformanceTracker() = default;

// Trackers left from an earlier StartUp are destroyed with the old map, without writing their
// logs.
void TPerformanceTracker::StartUp() {
    State().Trackers = std::make_unique<std::map<std::string, std::unique_ptr<TPerformanceTracker>>>();
    State().PauseCount = 0;
}

// Trackers still in the map go without a log; only StopTracking writes one. The folder and the
// active flag stay as they are.
void TPerformanceTracker::Shutdown() { State().Trackers.reset(); }

void TPerformanceTracker::Activate(const std::string& aOutputPath) {
    State().TrackerActive = true;
    State().LogFolder = aOutputPath.empty() ? JoinPath(GetPathUserPref(), "LOGS") : aOutputPath;
    ForceDirPath(State().LogFolder);
}

bool TPerformanceTracker::TrackerActive() { return State().TrackerActive; }
int32_t TPerformanceTracker::PauseCount() { return State().PauseCount; }
const std::string& TPerformanceTracker::LogFolder() { return State().LogFolder; }
bool TPerformanceTracker::IsTracking(const std::string& aName) { return Find(aName) != nullptr; }

bool TPerformanceTracker::IsRunning(const std::string& aName) {
    const TPerformanceTracker* t = Find(aName);
    return t && t->fStopwatch->Running();
}

// The gate for the calls by name: null means disabled or unknown, and most callers then return
// quietly. The pointer is valid until the tracker is erased or the map is replaced.
TPerformanceTracker* TPerformanceTracker::Find(const std::string& aName) {
    if (!Enabled()) return nullptr;
    const auto it = State().Trackers->find(aName);
    return it == State().Trackers->end() ? nullptr : it->second.get();
}

void TPerformanceTracker::StartTracking(const std::string& aName, const TGUID& aGUID,
                                        TFilePartitioning aFilePartitioning) {
    if (!Enabled()) return;
    // A name can be used again only after StopTracking has erased it; the check comes before the
    // map is touched.
    if (Find(aName)) throw Exception("StartTracker called twice");
    (*State().Trackers)[aName] = std::make_unique<TPerformanceTracker>(aName, aFilePartitioning);
    const TLocalDateTime now = NowLocal();
    const std::string tag = DateText(now) + " " + Zero(now.Hour, 2) + ":" + Zero(now.Minute, 2);
    // The outermost scope carries the tracker's own name as description and the local start time,
    // to the minute, as tag.
    BeginScope(aName, aName, aGUID, tag);
}

void TPerformanceTracker::StopTracking(const std::string& aName, const TGUID& aGUID) {
    TPerformanceTracker* t = Find(aName);
    if (!t) return;
    // The order matters: the end entry must exist before the table is written, and the erase comes
    // last because it destroys the object t points to.
    EndScope(aName, aGUID);
    t->WriteLogFile();
    State().Trackers->erase(aName);
}

void TPerformanceTracker::BeginScope(const std::string& aName, const std::string& aDescription, const TGUID& aGUID,
                                     const std::string& aTag) {
    TPerformanceTracker* t = Find(aName);
    if (!t) return;
    t->AddLogEntry(aDescription, TLogEntryType::ScopeStart, aTag, aGUID);
    // Pushed after the entry is added: the start entry still gets the enclosing scope as parent,
    // and fCurrentId is now its own Id, which the entries inside will use.
    t->fScopeStack.push_back({t->fCurrentId, aDescription, aTag});
}

void TPerformanceTracker::EndScope(const std::string& aName, const TGUID& aGUID) {
    TPerformanceTracker* t = Find(aName);
    if (!t) return;
    if (t->fScopeStack.empty()) throw EInvalidOpException("Unbalanced stack or queue operation");
    const TScope scope = t->fScopeStack.back();
    // Popped before the entry is added, so start and end share a parent. With an outer start as Id
    // 1, an inner start is Id 2 with parent 1, a snapshot in it Id 3 with parent 2, and the inner
    // end Id 4 with parent 1.
    t->fScopeStack.pop_back();
    try {
        t->AddLogEntry(scope.Description, TLogEntryType::ScopeEnd, scope.Tag, aGUID);
    } catch (...) {
        // A rejected GUID leaves the scope open, so the nesting is the same as before the call.
        t->fScopeStack.push_back(scope);
        throw;
    }
}

void TPerformanceTracker::Snapshot(const std::string& aName, const std::string& aDescription, const TGUID& aGUID,
                                   const std::string& aTag) {
    if (TPerformanceTracker* t = Find(aName)) t->AddLogEntry(aDescription, TLogEntryType::Snapshot, aTag, aGUID);
}

void TPerformanceTracker::Pause(const std::string& aName) {
    if (TPerformanceTracker* t = Find(aName)) t->fStopwatch->Stop();
}

void TPerformanceTracker::Resume(const std::string& aName) {
    if (TPerformanceTracker* t = Find(aName)) t->fStopwatch->Start();
}

void TPerformanceTracker::PauseAllTrackers() {
    if (!Enabled() || State().Trackers->empty()) return;
    ++State().PauseCount;
    for (auto& [name, t] : *State().Trackers) t->fStopwatch->Stop();
}

void TPerformanceTracker::ResumeAllTrackers() {
    // A resume without its pause (the pause came before any tracker ran) must not leave the count
    // below zero, or the next pause and resume would keep the stopwatches stopped.
    if (!Enabled() || State().Trackers->empty() || State().PauseCount == 0) return;
    // Pauses nest: after two pauses the first resume only lowers the count to 1, and the second
    // starts the stopwatches.
    if (--State().PauseCount == 0)
        for (auto& [name, t] : *State().Trackers) t->fStopwatch->Start();
}

void TPerformanceTracker::AddLogEntry(const std::string& aDescription, TLogEntryType aType, const std::string& aTag,
                                      const TGUID& aGUID) {
    // Stopped while the entry is built, so the cost of logging is not counted as the tracked
    // program's time.
    fStopwatch->Stop();
    const auto known = fGUIDDictionary.find(aGUID);
    if (known == fGUIDDictionary.end()) {
        // A GUID belongs to one description. Using it again with the same text is normal, as for
        // the start and end of a scope; another text is refused before any entry is added.
        fGUIDDictionary.emplace(aGUID, aDescription);
    } else if (known->second != aDescription) {
        throw EInvalidOpException("TPerformanceTracker.AddLogEntry(): tried to add duplicate GUID");
    }
    TLogEntry entry;
    // Ids start at 1, which leaves 0 free as the parent of entries outside any scope.
    entry.Id = ++fCurrentId;
    entry.ParentId = fScopeStack.empty() ? 0 : fScopeStack.back().Id;
    entry.Description = aDescription;
    entry.EntryType = aType;
    entry.Tag = aTag;
    entry.ElapsedMilliseconds = fStopwatch->ElapsedMilliseconds();
    entry.Memory = WorkingSetMiB();
    entry.GUID = aGUID;
    fLogEntries.push_back(std::move(entry));
    fStopwatch->Start();
}

namespace {
constexpr char kHeader[] = "Id;ParentId;Type;Description;Tag;ElapsedSeconds;DeltaSeconds;DeltaPercentage;"
                          "DeltaSecondsScope;ScopeDurationPercentage;MemoryUsage;GUID";

}  // namespace

// For computer PC1 and tracker Load, PerTracker gives "PC1_PerformanceLog_Load.csv" and OneFile
// gives "PC1_PerformanceLog.csv". An empty part also drops its underscore.
std::string TPerformanceTracker::GetLogFileName(const TLocalDateTime& Now) const {
    std::string part;
    switch (fFilePartitioning) {
        case TFilePartitioning::PerDay: part = DateText(Now); break;
        case TFilePartitioning::PerTracker: part = fName; break;
        case TFilePartitioning::PerDayAndTracker: part = fName.empty() ? DateText(Now) : fName + "_" + DateText(Now); break;
        case TFilePartitioning::OneFile: break;
        case TFilePartitioning::PerRun:
            part = Zero(Now.Year, 4) + Zero(Now.Month, 2) + Zero(Now.Day, 2) + Zero(Now.Hour, 2) +
                   Zero(Now.Minute, 2) + Zero(Now.Second, 2) + Zero(Now.Millisecond, 2);
            break;
    }
    return GetComputerNameText() + "_PerformanceLog" + (part.empty() ? "" : "_" + part) + ".csv";
}

void TPerformanceTracker::WriteLogFile() {
    fStopwatch->Stop();
    const double total = static_cast<double>(fStopwatch->ElapsedMilliseconds()) / 1000.0;
    // Shares are of the tracker's whole time; a total of zero gives 0 instead of a division by
    // zero.
    const auto percent = [total](double seconds) { return total > 0 ? seconds / total * 100.0 : 0.0; };

    // Every block brings its own header, even in a file that already has some; StartOfCutBlock
    // finds the start of a block by it.
    std::string text = std::string(kHeader) + "\r\n";
    // Start times of the scopes open at the current row, replaying the nesting that fScopeStack
    // had while logging.
    std::vector<double> starts;
    double previous = 0;
    for (size_t i = 0; i < fLogEntries.size(); ++i) {
        const TLogEntry& e = fLogEntries[i];
        const double elapsed = static_cast<double>(e.ElapsedMilliseconds) / 1000.0;
        const double delta = i == 0 ? 0.0 : elapsed - previous;
        const double deltaPercent = i == 0 ? 0.0 : percent(delta);
        double scopeSeconds = 0, scopePercent = 0;
        switch (e.EntryType) {
            case TLogEntryType::Snapshot:
                if (!starts.empty()) scopeSeconds = elapsed - starts.back();
                break;
            case TLogEntryType::ScopeStart:
                // Measured before the push, so a start row shows its distance from the start of
                // the enclosing scope.
                if (!starts.empty()) scopeSeconds = elapsed - starts.back();
                starts.push_back(elapsed);
                break;
            case TLogEntryType::ScopeEnd:
                if (!starts.empty()) {
                    scopeSeconds = elapsed - starts.back();
                    // With a total of 10 s, a scope from 2.0 to 4.5 shows 2.50 seconds and 25.00
                    // percent.
                    scopePercent = percent(scopeSeconds);
                    starts.pop_back();
                }
                break;
        }
        text += std::to_string(e.Id) + ";" + std::to_string(e.ParentId) + ";" + TypeText(e.EntryType) + ";" +
                CsvField(e.Description) + ";" + CsvField(e.Tag) + ";" + Fixed2(elapsed) + ";" + Fixed2(delta) + ";" +
                Fixed2(deltaPercent) + ";" + Fixed2(scopeSeconds) + ";" + Fixed2(scopePercent) + ";" +
                std::to_string(e.Memory) + ";" + e.GUID.ToString() + "\r\n";
        previous = elapsed;
    }

    // The name uses the time of writing, so a tracker that runs past midnight is logged under the
    // day it stopped.
    const std::string fileName = JoinPath(State().LogFolder, GetLogFileName(NowLocal()));
    AppendBlockWhole(fileName, text);
}

namespace {

// Start of the last block of a log whose end was cut off (a writer killed in the middle of its
// write): the cut header itself, else the last header at the start of a line, else the end of the
// last whole line.
off_t StartOfCutBlock(int fd, off_t size) {
    const std::string header = kHeader;
    const std::string headerStart = header.substr(0, 17);  // "Id;ParentId;Type;"
    constexpr off_t kChunk = 1 << 16;
    constexpr off_t kLimit = off_t(16) << 20;  // blocks are far smaller; a longer tail keeps its lines
    std::string tail;
    off_t lastLineEnd = -1;
    // Reads backwards in chunks of 64 KiB; from is the file offset of the first byte in tail, so
    // from + index is a position in the file.
    for (off_t from = size; from > 0 && size - from < kLimit;) {
        const off_t at = std::max<off_t>(0, from - kChunk);
        std::string chunk(static_cast<size_t>(from - at), '\0');
        // The caller cuts nothing on -1, so a failed read cannot cost log lines.
        if (os::PReadAll(fd, chunk.data(), chunk.size(), at) != static_cast<ssize_t>(chunk.size())) return -1;
        tail.insert(0, chunk);
        from = at;
        if (lastLineEnd < 0) {
            const size_t nl = tail.rfind('\n');
            if (nl != std::string::npos || from == 0) {
                lastLineEnd = nl == std::string::npos ? 0 : from + static_cast<off_t>(nl) + 1;
                const std::string partial = tail.substr(static_cast<size_t>(lastLineEnd - from));
                // A file ending in a line that holds just "Id;Par" was cut inside the header, so
                // the block starts at that line.
                if (header.compare(0, partial.size(), partial) == 0) return lastLineEnd;
            }
        }
        // The whole tail is searched again after each chunk, so a header split across two chunks
        // is found. It counts only at the start of a line, not inside a description.
        for (size_t pos = tail.rfind(headerStart); pos != std::string::npos;
             pos = pos ? tail.rfind(headerStart, pos - 1) : std::string::npos) {
            if (pos == 0 && from == 0) return 0;
            if (pos > 0 && tail[pos - 1] == '\n') return from + static_cast<off_t>(pos);
            // The byte before this match lies in the next chunk, which decides whether a line
            // starts here.
            if (pos == 0) break;
        }
    }
    return lastLineEnd < 0 ? 0 : lastLineEnd;
}

}  // namespace

// One block of lines goes to the log whole or not at all: the writers of all programs take the
// log's own lock in turn, and a write that the disk cuts short is taken back.
void TPerformanceTracker::AppendBlockWhole(const std::string& fileName, const std::string& text) {
    const std::string path = os::ResolvePath(fileName);
    // Reading is needed to inspect the end of the log. O_NONBLOCK keeps the open from hanging on a
    // special file such as a pipe, which the check below then refuses.
    const int fd = os::MakeNewFile(path, O_RDWR | O_APPEND | O_NONBLOCK, 0666);
    if (fd < 0) throw EInOutError("Cannot open \"" + fileName + "\": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EInOutError("Cannot open \"" + fileName + "\": not a regular file");
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string problem;
    // The size is asked again under the lock, since other writers may have appended during the
    // wait.
    if (::fstat(fd, &st) != 0) problem = std::strerror(errno);
    off_t size = st.st_size;
    if (problem.empty() && size > 0) {
        // A block that a killed writer left cut off is not one: it goes.
        char last = 0;
        // A whole block ends with a line break, so any other last byte marks a cut one.
        if (os::PReadAll(fd, &last, 1, size - 1) == 1 && last != '\n') {
            const off_t keep = StartOfCutBlock(fd, size);
            // The size follows the cut, so taking back a failed write later returns to the end of
            // the kept blocks.
            if (keep >= 0 && ::ftruncate(fd, keep) == 0) size = keep;
        }
    }
    if (problem.empty()) {
        // One write of the whole block: appenders that do not take the lock never land inside it.
        ssize_t n = -1;
        do {
            n = os::WriteSome(fd, text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        // A short write is not continued, because the rest could land behind another appender's
        // lines. It sets no errno, so it is reported as a full disk: 300 of 500 bytes written
        // means cutting back to the old size and raising.
        if (n != static_cast<ssize_t>(text.size())) {
            problem = n < 0 ? std::strerror(errno) : std::strerror(ENOSPC);
            if (::ftruncate(fd, size) != 0) problem += std::string("; the cut block stays: ") + std::strerror(errno);
        }
    }
    const int closeErr = ::close(fd) == 0 ? 0 : errno;  // also releases the lock
    // Some file systems report a failed write only at close; an earlier problem keeps precedence.
    if (problem.empty() && closeErr != 0) problem = std::strerror(closeErr);
    if (!problem.empty()) throw EInOutError("Cannot write \"" + fileName + "\": " + problem);
}

}  // namespace quor
