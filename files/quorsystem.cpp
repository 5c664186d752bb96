/*
 * Decides what kind of host the code runs in and uses that answer to choose how the process ends:
 * immediate termination or an exception passed to the host. Around this sit process-wide helpers
 * that keep their state in globals and file-local variables: the hourglass cursor with one
 * remembered predecessor, a ring of key events, and the remembered main thread that guards the
 * cursor changes. InitializeQuorSystem should run on the main thread before the hourglass routines
 * are used. Key comparison trims and folds both texts, then shares one wildcard routine. Progress
 * notices are scaled to percent, converted to single-byte text and handed to an installed sender.
 */
#include "files/quorsystem.h"

#include "base/Basics.h"
#include "base/Conversions.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Process.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

namespace quor {

bool params_IsHostOLEApplication = false;
bool IsPavilexNETProjectcenter = false;
bool IsPavilexEmbedded = false;
uint8_t progmode = 0;
int32_t TDLLInfo::InstanceCount = 0;

std::function<void()> ShutdownEvent;
std::function<void()> ShutdownProcedure;
std::atomic<bool> EmergencyExitFlag{false};
std::function<void()> EmergencyExitApplicationHook;

std::function<int32_t()> GetScreenCursorHook;
std::function<void(int32_t)> SetScreenCursorHook;

int32_t UpdaterWindow = 0;
int32_t UpdaterId = 0;
std::string UpdateProgressText;
std::string UpdateProgressPrefix;
int32_t UpdateProgressOffset = 0;
bool UpdateProgressLogging = false;
std::function<void(int32_t, const TUpdateProgressMessage&)> UpdaterMessageSender;

namespace {

std::thread::id gMainThread = std::this_thread::get_id();
int32_t gScreenCursor = crDefault;
// A single slot, not a stack: it holds the cursor that was showing before the hourglass.
int32_t gRememberedCursor = crDefault;

std::array<TKeyQueueEntry, cKeyEventQueueSize> gKeys;
int gKeyStart = 1;  // 1..20
int gKeyCount = 0;

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// The three extra cases are the code page 850 umlauts: 132, 148 and 129 (ä, ö, ü) become 142, 153
// and 154. Other bytes above 'z' stay as they are.
std::string UpperAnsi850(const std::string& s) {
    std::string r = Trim(s);
    for (char& ch : r) {
        uint8_t c = static_cast<uint8_t>(ch);
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        else if (c == 132) c = 142;
        else if (c == 148) c = 153;
        else if (c == 129) c = 154;
        ch = static_cast<char>(c);
    }
    return r;
}

// Expects both texts trimmed and case-folded by the caller. Equality is tested first, so a key
// that itself contains the star gives 0, not 1. With pattern "AB*" the star is at 2, so key "ABC"
// matches on its first two bytes and gives 1. A pattern starting with "**" skips this and is
// compared literally.
int8_t CompareUpper(const std::string& key, const std::string& pattern) {
    if (key == pattern) return 0;
    size_t star = pattern.find('*');
    bool doubleStar = pattern.rfind("**", 0) == 0;
    if (star != std::string::npos && !doubleStar) {
        if (star == 0) return 1;
        if (key.size() >= star && key.compare(0, star, pattern, 0, star) == 0) return 1;
    }
    // Byte-wise, as unsigned bytes.
    int c = std::memcmp(key.data(), pattern.data(), std::min(key.size(), pattern.size()));
    // When the common part is equal the shorter text sorts first: "AB" against "ABC" gives -2.
    bool before = c < 0 || (c == 0 && key.size() < pattern.size());
    return before ? -2 : 2;
}

}  // namespace

// ---------------------------------------------------------------- host type and exit

uint8_t THostInformation::GetHostType() {
    const std::string p = "THostInformation.GetHostType - ";
    DebugLog(p + "params_IsHostOLEApplication: " + BoolToJaNein(params_IsHostOLEApplication), 99);
    DebugLog(p + "IsPavilexNETProjectcenter: " + BoolToJaNein(IsPavilexNETProjectcenter), 99);
    DebugLog(p + "TDLLInfo.IsApiV2: " + BoolToJaNein(TDLLInfo::IsApiV2()), 99);
    DebugLog(p + "IsPavilexEmbedded: " + BoolToJaNein(IsPavilexEmbedded), 99);
    DebugLog(p + "HostIsSetupExe: " + BoolToJaNein(HostIsSetupExe()), 99);
    DebugLog(p + "progmode: " + LongToStr(progmode), 99);

    const bool ole = params_IsHostOLEApplication;
    const bool apiV2 = TDLLInfo::IsApiV2();
    const bool centre = IsPavilexNETProjectcenter;
    // IsApiV2 is also true for an OLE host, hence the explicit !ole here.
    const bool embedded = apiV2 && IsPavilexEmbedded && !ole && progmode != 0;
    const bool plain = !ole && !apiV2 && !IsPavilexEmbedded && !centre;
    // The three cases exclude one another. A mixed state such as OLE host plus project centre
    // matches none of them and falls through to the setup test, then to 0.
    if (embedded && !ole && !plain && !centre) return 1;
    if (ole && !embedded && !plain && !centre) return 2;
    if ((plain || centre) && !embedded && !ole) return 3;
    if (HostIsSetupExe()) return 4;
    return 0;
}

// The hooks run before the host type is determined, while the process is still whole. Host types
// 2, 3 and 4 end in the process termination; 0 and 1 reach the exception, because there the
// process belongs to someone else or its owner is unknown.
void TerminateProgram(int32_t ExitCode) {
    if (ShutdownEvent) ShutdownEvent();
    if (ShutdownProcedure) ShutdownProcedure();
    const uint8_t host = THostInformation::GetHostType();
    if (host == 2 || host == 3 || host == 4) os::TerminateCurrentProcess(ExitCode);
    // The process lives on after the exception, so the hooks are dropped to keep a later call from
    // running them twice.
    ShutdownEvent = nullptr;
    ShutdownProcedure = nullptr;
    EnableFatalExceptionMode();
    throw ECatastrophicFailure("Catastrophic Failure. Error Code is " + LongToStr(ExitCode) +
                               ". Host was determined as " + LongToStr(host));
}

void ExitProgram() { TerminateProgram(0); }

void EmergencyExit() {
    // Set before the hook runs, so that the hook and other threads can already see the flag during
    // the shutdown.
    EmergencyExitFlag = true;
    if (EmergencyExitApplicationHook) EmergencyExitApplicationHook();
    ExitProgram();
}

// ---------------------------------------------------------------- cursor

int32_t ScreenCursor() { return GetScreenCursorHook ? GetScreenCursorHook() : gScreenCursor; }

void SetScreenCursor(int32_t Cursor) {
    // Each accessor tests its own hook, so install both or neither. With just one, reads and
    // writes would go to different places.
    if (SetScreenCursorHook)
        SetScreenCursorHook(Cursor);
    else
        gScreenCursor = Cursor;
}

bool IsMainThread() { return std::this_thread::get_id() == gMainThread; }

void SetHourglassCursor() {
    if (!IsMainThread()) return;
    int32_t current = ScreenCursor();
    // Keeps a nested call from remembering the hourglass itself. Two calls in a row therefore need
    // one RestoreCursor.
    if (current == crHourGlass) return;
    gRememberedCursor = current;
    SetScreenCursor(crHourGlass);
}

void RestoreCursor() {
    if (!IsMainThread()) return;
    int32_t current = ScreenCursor();
    // A cursor other than the hourglass or the hand was set by someone else in the meantime and is
    // left alone.
    if (current != crHourGlass && current != crHandPoint) return;
    SetScreenCursor(gRememberedCursor);
    // With the slot reset, a hand cursor met without a preceding SetHourglassCursor is replaced by
    // the default.
    gRememberedCursor = crDefault;
}

// ---------------------------------------------------------------- key queue

void PushKeyEvent(int16_t Key, uint16_t State) {
    if (Key == 0) return;
    uint16_t k = static_cast<uint16_t>(Key);
    // Replaces a low byte of '#' by 252 and keeps the high byte: 0x0123 is stored as 0x01FC.
    if ((k & 0xFF) == '#') k = static_cast<uint16_t>((k >> 8) * 256 + 252);
    // A full queue drops the new key and keeps the older ones.
    if (gKeyCount >= cKeyEventQueueSize) return;
    // gKeyStart counts from 1, the array from 0. With start 1 and 3 entries the new one goes to
    // index 3; the modulo wraps past the last slot.
    int index = (gKeyStart - 1 + gKeyCount) % cKeyEventQueueSize;
    gKeys[static_cast<size_t>(index)] = TKeyQueueEntry{static_cast<int16_t>(k), State};
    ++gKeyCount;
}

void PushKey(int16_t Key) { PushKeyEvent(Key, 0); }

// The old entries stay in the array, but KeyEventAt refuses indexes at or above the count.
void ClearKeyEventQueue() { gKeyCount = 0; }

int KeyEventCount() { return gKeyCount; }

// An index out of range gives an entry with Key 0, which PushKeyEvent never stores, so callers can
// tell it from a real key.
TKeyQueueEntry KeyEventAt(int i) {
    if (i < 0 || i >= gKeyCount) return {};
    return gKeys[static_cast<size_t>((gKeyStart - 1 + i) % cKeyEventQueueSize)];
}

// ---------------------------------------------------------------- key comparison

int8_t CompareKeyWildcardAnsi(const std::string& Key, const std::string& Pattern) {
    return CompareUpper(UpperAnsi850(Key), UpperAnsi850(Pattern));
}

int8_t CompareKeyWildcard(const std::string& Key, const std::string& Pattern) {
    return CompareUpper(os::FoldCase(Trim(Key)), os::FoldCase(Trim(Pattern)));
}

// ---------------------------------------------------------------- vendor address

std::string TProgramAddresses::getAddressLine(tLanguageEnum Language, TProgramAddressLine Line) {
    // Only the maker's own address: no reseller editions are known on this platform.
    switch (Line) {
    case TProgramAddressLine::companyShort: return "QUORVANE";
    case TProgramAddressLine::companyLong: return "QUORVANE Software GmbH";
    case TProgramAddressLine::companyInfo: return "";
    case TProgramAddressLine::street: return "Hauptstraße 1";
    case TProgramAddressLine::city: return "10115 Berlin";
    case TProgramAddressLine::country:
        switch (Language) {
        // An empty text means that the address needs no country line for this language.
        case lg_Deutsch: return "";
        case lg_Franzoesisch: return "Allemagne";
        case lg_Niederl: return "Duitsland";
        default: return "Germany";
        }
    case TProgramAddressLine::phone: return "+49 30 0000000";
    case TProgramAddressLine::fax: return "+49 30 0000001";
    case TProgramAddressLine::webAddress: return "www.quorvane.de";
    }
    return {};
}

// ---------------------------------------------------------------- updater progress

std::string UpdateProgressLogFile() {
    const char* home = std::getenv("HOME");
    // An unset and an empty HOME are treated alike.
    return JoinPath(home && *home ? home : "/tmp", "IUpdateLog.txt");
}

void ReportUpdateProgress(int32_t Position, int32_t Maximum, int32_t Window, int32_t Id, bool AddOffset,
                          TUpdateProgressMessage& Message) {
    // Values of 0 or below select the process-wide defaults. If there is still no window, or no
    // text, the function returns without touching Message.
    if (Window <= 0) Window = UpdaterWindow;
    if (Id <= 0) Id = UpdaterId;
    if (Window <= 0 || UpdateProgressText.empty()) return;
    // Logs the caller's position and maximum, before the scaling below.
    if (UpdateProgressLogging) {
        std::time_t now = std::time(nullptr);
        struct tm tm {};
        ::localtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &tm);
        AppendLineToFile(UpdateProgressLogFile(), std::string(stamp) + "\t" + GetLastPathPart(GetModuleFileNameStr()) +
                                                      "\t" + UpdateProgressText + "\t" + LongToStr(Position) + "\t" +
                                                      LongToStr(Maximum));
    }
    // Scales to percent, in double so that the product cannot overflow. Under the default rounding
    // mode halves go to the even number: 1 of 8 is 12.5 and becomes 12. A maximum of 0 is passed
    // on unscaled, which avoids the division.
    if (Maximum != 100 && Maximum != 0) {
        Position = static_cast<int32_t>(std::nearbyint(static_cast<double>(Position) * 100.0 / Maximum));
        Maximum = 100;
    }
    // Added after the scaling, so the offset counts in percent points whenever the maximum was
    // scaled.
    if (AddOffset && UpdateProgressOffset > 0) Position += UpdateProgressOffset;
    std::string text = UpdateProgressPrefix.empty() ? UpdateProgressText : UpdateProgressPrefix + " - " + UpdateProgressText;
    TUpdateProgressMessage m;
    m.id = Id;
    m.kind = cUpdateProgressKind;
    m.position = Position;
    m.maximum = Maximum;
    // Single-byte text of the Windows code page, at most 255 characters.
    size_t i = 0;
    while (i < text.size() && m.textLength < 255) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        // The lead byte gives the length of the UTF-8 sequence. For "ü" (C3 BC) it is 2: the mask
        // 0x1F leaves 3, and 3 * 64 + 0x3C gives code point 252.
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        if (len > 1 && i + len <= text.size()) {
            cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        } else {
            // A stray byte or a sequence cut off at the end of the text is taken as one character,
            // so the loop still advances.
            len = 1;
        }
        uint8_t b = '?';
        if (!CodePointToAnsiByte(cp, b)) b = '?';
        m.text[m.textLength++] = static_cast<char>(b);
        i += len;
    }
    // The caller gets the message even when no sender is installed.
    Message = m;
    if (UpdaterMessageSender) UpdaterMessageSender(Window, m);
}

void InitializeQuorSystem() {
    TraceUnitInitStart("quorsystem");
    // Replaces the thread recorded at static initialisation, which need not be the one that runs
    // the program.
    gMainThread = std::this_thread::get_id();
    TraceUnitInitEnd();
}

}  // namespace quor
