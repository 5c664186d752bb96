/*
 * Keeps one process-wide copy each of two fixed-size binary preset records and fills it from disk
 * or, failing that, with built-in defaults. The read functions work on the shared cache: a flag
 * says whether a record is loaded, and a retry flag stops a failed read from being repeated until
 * ResetPresetCache runs. The getters hand out references into that cache and read on first use. A
 * change of the folder asked for in ReadTVorGlbDat resets both records, not just the global one.
 * The rest are name tables for stations and position lists.
 */
#include "xml/yqtypes.h"

#include <algorithm>
#include <cstring>

#include "base/Basics.Routines.h"
#include "base/Basics.h"
#include "base/Conversions.h"
#include "base/SettingsResourceProvider.intf.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "platform/os/Drives.h"
#include "platform/os/WinError.h"
#include "xml/FileSettingsResourceProvider.h"

namespace quor {

std::function<std::string()> UserPrefFolderProvider = [] { return GetPathUserPref(); };
std::function<int32_t(bool)> CurrentUserNrProvider = [](bool Force) { return GetCurrentUserNr(Force); };

namespace {

// The Loaded flags tell whether the bytes came from a file. The Retry flags start true and take
// the value of Loaded after a read, so a read that failed without an exception is answered from
// defaults until the cache is reset.
struct TPresetCache {
    TTechVorDat techVor{};
    bool techVorLoaded = false;
    bool techVorRetry = true;
    TTVorGlbDat tvorGlb{};
    bool tvorGlbLoaded = false;
    bool tvorGlbRetry = true;
    std::string lastFolder;
};

TPresetCache& Cache() {
    static TPresetCache cache;
    return cache;
}

// Writes the low byte first whatever the host order is: 600 would become 0x58, 0x02. The offset is
// not checked against the record, so it must leave room for both bytes.
template <class Rec>
void PutI16(Rec& r, int off, int16_t v) {
    r[off] = static_cast<uint8_t>(v & 0xFF);
    r[off + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

template <class Rec>
void PutI32(Rec& r, int off, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) r[off + i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

// Copies the bit pattern of the float instead of converting its value, then stores it low byte
// first through PutI32.
template <class Rec>
void PutSingle(Rec& r, int off, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutI32(r, off, static_cast<int32_t>(u));
}

// Writes a length byte and then the characters without a terminator, so "NORM" takes five bytes
// starting at off.
template <class Rec>
void PutShortStr(Rec& r, int off, const char* s) {
    const auto n = std::strlen(s);
    r[off] = static_cast<uint8_t>(n);
    std::memcpy(&r[off + 1], s, n);
}

// The drive letters C to Z stand for the drives in the order the drive list gives them.
char FirstRemovableDriveLetter() {
    const auto drives = os::GetDrives();
    // Entry 0 gives C and entry 23 gives Z; the limit of 24 keeps the sum from running past Z.
    for (std::size_t i = 0; i < drives.size() && i < 24; ++i)
        if (drives[i].Class == os::DriveClass::Removable) return static_cast<char>('C' + i);
    return 'A';
}

}  // namespace

// Clears the record first, so each offset not named below is zero. The offsets are fixed positions
// in the packed file layout and cannot be moved without making existing files unreadable.
void TechVorDefaults(TTechVorDat& r) {
    r.fill(0);
    for (int o : {2, 3, 4, 5}) r[o] = 1;
    PutI16(r, 6, 25);
    PutI16(r, 8, 50);
    PutI16(r, 10, 100);
    PutI16(r, 12, 2);
    for (int o : {14, 16, 18, 20}) r[o] = 1;
    PutI16(r, 21, 25);
    PutI16(r, 23, 25);
    for (int o : {25, 26, 29, 30, 45, 93, 117}) r[o] = 1;
    // Two blocks share one inner layout. For the block at 139 the texts start at 141 and 178, the
    // two floats at 215 and 219, and the 16-bit value at 223.
    for (int block : {139, 255}) {
        r[block + 1] = 1;
        PutShortStr(r, block + 2, "NORM");
        PutShortStr(r, block + 39, "SONDER");
        PutSingle(r, block + 76, -1.0f);
        PutSingle(r, block + 80, -1.0f);
        PutI16(r, block + 84, 4);
    }
    for (int i = 0; i < 32; ++i) PutSingle(r, 371 + 4 * i, 0.1f);
    const int16_t row[8] = {60, 30, 100, 100, 100, 100, 30, 100};
    // The row of eight is written twice, so the second copy starts at 499 + 2 * 8 = 515 and ends
    // just before the floats at 531.
    for (int i = 0; i < 16; ++i) PutI16(r, 499 + 2 * i, row[i % 8]);
    for (int i = 0; i < 4; ++i) PutSingle(r, 531 + 4 * i, 0.03f);
    r[586] = 1;
    r[589] = 1;
    PutI16(r, 749, 3);
    PutI32(r, 752, 600);
    const uint8_t b808[8] = {5, 1, 3, 7, 6, 40, 4, 24};
    std::memcpy(&r[808], b808, 8);
    const uint8_t b824[9] = {26, 30, 28, 29, 24, 25, 30, 31, 27};
    std::memcpy(&r[824], b824, 9);
    r[842] = 1;
    r[940] = 0;
    r[941] = 1;
    r[942] = 2;
    for (int i = 0; i <= 16; ++i) {
        float v = 0.08f;
        if (i == 0) v = 0.05f;
        else if (i == 4) v = 0.35f;
        else if (i == 8) v = 0.15f;
        PutSingle(r, 943 + 4 * i, v);
    }
    // Entries 1 to 16; entry 1 lies at the start.
    const std::pair<int, float> glaze[] = {{1, 0.95f}, {2, 0.85f}, {5, 0.9f}, {7, 0.8f}};
    // Entry 7 lands at 1011 + 4 * 6 = 1035. Entries not listed keep the zero from the fill.
    for (const auto& [entry, v] : glaze) PutSingle(r, 1011 + 4 * (entry - 1), v);
    for (int o = 1176; o <= 1183; ++o) r[o] = 1;
    r[1184] = 2;
    PutSingle(r, 1187, 3.0f);
    for (int o : {1191, 1205, 1219, 1228}) r[o] = 1;
    r[1275] = 2;
    r[1278] = 1;
    r[TechVorTouchOptimizedOffset] = 0;
}

void TVorGlbDefaults(TTVorGlbDat& r) {
    r.fill(0);
    r[115] = 3;
    r[116] = 3;
    r[117] = 1;
    const auto letter = static_cast<uint8_t>(FirstRemovableDriveLetter());
    for (int o : {244, 374, 504}) r[o] = letter;
    for (int o : {2107, 2108, 2109}) r[o] = 1;
}

// An empty folder stands for the general preference path.
std::string TVorGlbPath(const std::string& Folder) {
    return JoinPath(Folder.empty() ? GetPathPref(nullptr) : Folder, "TVORGLB.DAT");
}

// Only the flags are reset; the cached bytes stay until the next read replaces them.
void ResetPresetCache() {
    auto& c = Cache();
    c.techVorLoaded = false;
    c.techVorRetry = true;
    c.tvorGlbLoaded = false;
    c.tvorGlbRetry = true;
}

void FinalizePresets() { Cache().lastFolder.clear(); }

bool ReadTechVorDat(TTechVorDat& Dest, bool ShowError) {
    auto& c = Cache();
    // An earlier read failed: Dest gets defaults without touching the disk again.
    if (!c.techVorRetry && !c.techVorLoaded) {
        TechVorDefaults(Dest);
        return false;
    }
    // User number 0 or a missing provider counts as no user, so even a loaded copy is dropped and
    // defaults are used.
    if (!CurrentUserNrProvider || CurrentUserNrProvider(false) == 0) {
        c.techVorLoaded = false;
    } else if (!c.techVorLoaded) {
        const std::string folder = UserPrefFolderProvider ? UserPrefFolderProvider() : std::string();
        c.techVorLoaded = ReadFileIfSizeMatches(folder + "TECHVOR.DAT", TechVorDatSize, c.techVor.data(), ShowError);
    }
    if (!c.techVorLoaded) TechVorDefaults(c.techVor);
    c.techVorRetry = c.techVorLoaded;
    Dest = c.techVor;
    return c.techVorLoaded;
}

bool ReadTVorGlbDat(TTVorGlbDat& Dest, const std::string& Folder) {
    auto& c = Cache();
    // The resetting covers the per-user record too. A first call with an empty folder finds
    // lastFolder empty and resets nothing.
    if (Folder != c.lastFolder) {
        c.lastFolder = Folder;
        ResetPresetCache();
    }
    if (!c.tvorGlbRetry && !c.tvorGlbLoaded) {
        TVorGlbDefaults(Dest);
        return false;
    }
    if (!c.tvorGlbLoaded) {
        c.tvorGlb.fill(0);
        const std::string path = TVorGlbPath(Folder);
        // Stays 1 when no provider is found, so that case is handled as a failed read.
        int32_t code = 1;
        std::unique_ptr<os::TStream> stream;
        if (auto provider = ResolveSettingsResourceProvider())
            stream = provider->OpenStream(path, static_cast<TSettingsResourceModes>(3), code);
        if (code == 0 && stream) {
            // A longer file fills the record and the rest is ignored.
            const int64_t size = std::min<int64_t>(stream->Size(), TVorGlbDatSize);
            stream->SetPosition(0);
            if (size > 0) stream->Read(c.tvorGlb.data(), static_cast<int32_t>(size));
        }
        stream.reset();
        // The setup program goes on with defaults after a failure; elsewhere the exception leaves
        // the retry flag as it was, so a later call tries again.
        if (HostIsSetupExe()) {
            c.tvorGlbLoaded = (code == 0);
        } else if (code != 0) {
            throw EFileAccessError("ReadTechVorGlb: Error in ReadFile of " + path + ", last error was :" +
                                       os::SysErrorMessage(static_cast<uint32_t>(code)),
                                   static_cast<uint32_t>(code));
        } else {
            c.tvorGlbLoaded = true;
        }
    }
    if (!c.tvorGlbLoaded) TVorGlbDefaults(c.tvorGlb);
    c.tvorGlbRetry = c.tvorGlbLoaded;
    Dest = c.tvorGlb;
    return c.tvorGlbLoaded;
}

TTechVorDat& GetTechVorDat() {
    auto& c = Cache();
    // The cache itself is passed as Dest, so the final assignment in the read is a harmless
    // self-copy.
    if (!c.techVorLoaded) c.techVorLoaded = ReadTechVorDat(c.techVor, false);
    return c.techVor;
}

TTVorGlbDat& GetTVorGlbDat() {
    auto& c = Cache();
    if (!c.tvorGlbLoaded) {
        try {
            c.tvorGlbLoaded = ReadTVorGlbDat(c.tvorGlb, std::string());
        } catch (const EFileAccessError& e) {
            // The callers (service-menu key, inch display) go on with the defaults; the next
            // call tries the file again.
            DebugLog(e.Message(), 99);
            TVorGlbDefaults(c.tvorGlb);
        }
    }
    return c.tvorGlb;
}

void Pbzkl_GetXmlTagname(uint8_t Station, std::string& Name) {
    static const char* const names[16] = {"unbekannt",
                                          "saw",
                                          "baz",
                                          "rahmenfluegelmontage",
                                          "info",
                                          "schweiss",
                                          "dicht",
                                          "riegel",
                                          "logistik",
                                          "verklebestation",
                                          "riegelstangenzuschnitt",
                                          "glasleistenzuschnitt",
                                          "verglasungsstation",
                                          "endkontrolle",
                                          "verpackung",
                                          "hochzeit"};
    if (Station < 16) Name = names[Station];
    else ReportFatalError("Pbzkl_GetXmlTagname", "nicht definiert für " + LongToStr(Station));
}

void PosListSectionName(int ListType, std::string& Name) {
    static const char* const names[PoslistTypeCount] = {
        "Address",     "Documents",    "CNCCOnfig",      "Residuallength", "Position",
        "Apportioncosts", "PosPreview", "ProjectText",   "Recyclebin",     "ProjectGlas",
        "ProjectPan",  "ProjectProfile", "PositionInfo", "GlasMacros",     "ProjectImage",
        "ProjectEntries", "FillingColours", "ProcessingPoint", "InstallationPlace", "ProjectWallconnections"};
    if (ListType >= 0 && ListType < PoslistTypeCount) Name = names[ListType];
}

}  // namespace quor
