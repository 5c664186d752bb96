#include "base/winlog.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/LocalSocket.h"
#include "platform/os/ProcessInfo.h"

namespace quor {
namespace {

static_assert(std::endian::native == std::endian::little, "the record is little-endian");

constexpr int32_t kTraceCategory = 99;
constexpr size_t kPieceChars = 255;

std::atomic<int> g_viewer{-1};  // connected datagram socket, -1 when no viewer was found
// Set when the viewer left a record untaken for the whole bound. From then on records go only
// where there is room, without waiting, until the viewer has taken every record it was sent:
// a viewer that takes a line now and then costs the program one bound in all, not one a line.
std::atomic<bool> g_viewerStalled{false};
// How long a record waits for a viewer that takes none; a live viewer takes one within far less.
constexpr int kViewerBoundMs = 1000;
std::atomic<int> g_viewerBoundMs{kViewerBoundMs};
std::atomic<uint64_t> g_waitsRunOut{0};
// Waits of at least kLongWaitMs (a viewer that takes a line now and then; one that keeps up makes
// a record wait far less) since the viewer last caught up: together they last one bound at most.
constexpr int64_t kLongWaitMs = 100;
std::atomic<int64_t> g_longWaitsMs{0};
// A viewer that has taken this many records since the last long wait keeps up, and its long waits
// are forgiven (a busy machine or a viewer scrolling pauses it now and then); one that takes a
// line now and then never gets there.
constexpr int64_t kKeepsUpRecords = 256;
std::atomic<int64_t> g_sentSinceLongWait{0};
// Several threads waiting at once cost the program that time once: only the part of a wait after
// the end of the waits already counted is added.
std::mutex g_longWaitLock;
std::chrono::steady_clock::time_point g_countedUntil{};
// A waiting record looks this often whether another thread has found the viewer stalled.
constexpr int kStallCheckMs = 20;
std::mutex g_findLock;

// Byte length of the UTF-8 character at p; a byte that starts no well-formed sequence counts alone.
size_t CharLength(std::string_view s, size_t p) {
    auto c = static_cast<unsigned char>(s[p]);
    size_t n = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC0 && c < 0xE0 ? 2 : 1;
    if (n == 1 || p + n > s.size()) return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[p + i]) & 0xC0) != 0x80) return 1;
    return n;
}

// Byte offset after the first `chars` characters of s (or its size).
size_t SkipChars(std::string_view s, size_t chars) {
    size_t p = 0;
    while (chars-- > 0 && p < s.size()) p += CharLength(s, p);
    return p;
}

void ForgetLongWaits() {
    std::lock_guard lock(g_longWaitLock);
    g_longWaitsMs.store(0, std::memory_order_relaxed);
    g_sentSinceLongWait.store(0, std::memory_order_relaxed);
}

void CountLongWait(std::chrono::steady_clock::time_point From, std::chrono::steady_clock::time_point To) {
    std::lock_guard lock(g_longWaitLock);
    From = std::max(From, g_countedUntil);
    if (To > From) {
        g_longWaitsMs.fetch_add(std::chrono::duration_cast<std::chrono::milliseconds>(To - From).count(),
                                std::memory_order_relaxed);
        g_countedUntil = To;
    }
    g_sentSinceLongWait.store(0, std::memory_order_relaxed);
}

void SendRecord(int fd, const TLogRecord& rec) {
    if (g_viewerStalled.load(std::memory_order_relaxed)) {
        // Caught up once it has taken everything it was sent.
        const long unread = os::UnreadDatagramBytes(fd);
        if (unread != 0) {
            const bool sent = os::TrySendDatagram(fd, &rec, sizeof(rec)) == os::TDatagramSend::Sent;
            // Where the system does not tell, a record taken is the only sign.
            if (unread < 0 && sent) {
                ForgetLongWaits();
                g_viewerStalled.store(false, std::memory_order_relaxed);
            }
            return;
        }
        ForgetLongWaits();
        g_viewerStalled.store(false, std::memory_order_relaxed);
    } else if (g_longWaitsMs.load(std::memory_order_relaxed) > 0 && os::UnreadDatagramBytes(fd) == 0) {
        ForgetLongWaits();  // caught up
    }
    // A busy viewer loses nothing: the record waits until there is room, for what is left of the
    // bound that long waits since the viewer last caught up have not used.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const int64_t budget = g_viewerBoundMs.load(std::memory_order_relaxed) - g_longWaitsMs.load(std::memory_order_relaxed);
    const auto deadline = start + std::chrono::milliseconds(std::max<int64_t>(budget, 0));
    for (;;) {
        const os::TDatagramSend sent = os::TrySendDatagram(fd, &rec, sizeof(rec));
        if (sent != os::TDatagramSend::Full) {  // sent, or no viewer
            const auto now = Clock::now();
            if (now - start >= std::chrono::milliseconds(kLongWaitMs))
                CountLongWait(start, now);
            else if (sent == os::TDatagramSend::Sent &&
                     g_sentSinceLongWait.fetch_add(1, std::memory_order_relaxed) + 1 == kKeepsUpRecords &&
                     g_longWaitsMs.load(std::memory_order_relaxed) > 0)
                ForgetLongWaits();
            return;
        }
        // Another thread's record ran out of time meanwhile: the viewer is stalled.
        if (g_viewerStalled.load(std::memory_order_relaxed)) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            g_viewerStalled.store(true, std::memory_order_relaxed);
            g_waitsRunOut.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        (void)os::WaitDatagramRoom(fd, static_cast<int>(std::min<long long>(left, kStallCheckMs)));
    }
}

void SendPiece(int fd, std::string_view piece, int32_t category, TLogRecord* last) {
    TLogRecord rec{};
    rec.b = 0;
    rec.g = category;
    size_t n = piece.size() < sizeof(rec.s) ? piece.size() : sizeof(rec.s);
    rec.length = static_cast<uint8_t>(n);
    std::memcpy(rec.s, piece.data(), n);
    if (last) *last = rec;
    SendRecord(fd, rec);
}

void Log(std::string_view text, int32_t category, TLogRecord* last) {
    int fd = g_viewer.load(std::memory_order_acquire);
    if (fd < 0) return;
    for (;;) {
        size_t cut = SkipChars(text, kPieceChars);
        if (cut >= text.size()) break;
        SendPiece(fd, text.substr(0, cut), category, last);
        text.remove_prefix(cut);
    }
    SendPiece(fd, text, category, last);
}

}  // namespace

std::string LogViewerSocketPath() {
    if (const char* p = std::getenv("QUOR_LOG_VIEWER"); p && *p) return p;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/" + LogViewerClassName;
    return std::string("/tmp/") + LogViewerClassName + "-" + std::to_string(os::EffectiveUserId());
}

bool FindLogViewer() {
    std::lock_guard lock(g_findLock);
    if (g_viewer.load() >= 0) return true;
    // Only a socket of our own user: not a link, nor another user's socket.
    int fd = os::ConnectOwnDatagramSocket(LogViewerSocketPath());
    g_viewerStalled.store(false);
    ForgetLongWaits();
    g_viewer.store(fd, std::memory_order_release);
    return fd >= 0;
}

bool LogViewerFound() { return g_viewer.load() >= 0; }

void CloseLogViewer() {
    std::lock_guard lock(g_findLock);
    int fd = g_viewer.exchange(-1);
    os::CloseSocket(fd);
}

int SetLogViewerWaitBound(int Ms) { return g_viewerBoundMs.exchange(Ms > 0 ? Ms : kViewerBoundMs); }

uint64_t LogViewerWaitsRunOut() { return g_waitsRunOut.load(); }

void DebugLog(std::string_view Text, int32_t Category) { Log(Text, Category, nullptr); }

void DebugLog(std::string_view Text, int32_t Category, TLogRecord& LastRecord) { Log(Text, Category, &LastRecord); }

void TraceUnitInitStart(std::string_view) {}
void TraceUnitInitEnd() {}

std::string FinalizationKindText(uint8_t Kind) {
    switch (Kind) {
        case 0: return "Unit";
        case 1: return "Class Destructor";
        default: return "Not implemented";
    }
}

void TraceFinalizationStart(std::string_view Name, uint8_t Kind) {
    DebugLog("Finalization (" + FinalizationKindText(Kind) + ") of " + std::string(Name) + " - Start", kTraceCategory);
}

void TraceFinalizationEnd(std::string_view Name) {
    DebugLog("Finalization of " + std::string(Name) + " - End", kTraceCategory);
}

void InitializeWinlog() {
    FindLogViewer();
    TraceUnitInitStart("winlog");
    TraceUnitInitEnd();
}

}  // namespace quor
