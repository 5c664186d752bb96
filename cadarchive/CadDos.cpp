#include "cadarchive/CadDos.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <new>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "base/Basics.CodeTables.h"
#include "base/Basics.h"
#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "cadarchive/CadDos.IndexArr.h"
#include "files/FBasics.h"
#include "files/FCB.h"
#include "files/PATHES.h"
#include "files/WriterLock.h"
#include "files/tFile.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/FolderNameCache.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

std::mutex gHookLock;
TArchiveNameHook gArchiveNameHook;

TArchiveStepHook gStepHook;
// Where the kernel's list of locks is read (tests point it elsewhere).
std::mutex gLockListLock;
std::string gLockListPath = "/proc/locks";
std::atomic<int64_t> gClockShift{0};
// Waits of writers for a lock another one holds (tests).
std::atomic<uint64_t> gLockWaits{0};

void Step(const char* step) {
    if (gStepHook) gStepHook(step);
}

TArchiveNameHook ArchiveNameHook() {
    std::lock_guard<std::mutex> g(gHookLock);
    return gArchiveNameHook;
}

// "\" and "/" alike; a drive prefix stays.
std::string ArcPath(const std::string& s) {
    std::string r = s;
    std::replace(r.begin(), r.end(), '/', '\\');
    return r;
}

std::string UpperName(const std::string& s) { return os::FoldCase(TrimSpaces(s)); }

std::string FileNamePart(const std::string& p) {
    const auto n = p.find_last_of("/\\");
    return n == std::string::npos ? p : p.substr(n + 1);
}

std::string Parent(const std::string& p) {
    const auto n = p.find_last_of("/\\");
    return n == std::string::npos ? std::string() : p.substr(0, n);
}

// Virtual entries of a root index by archive kind.
const std::vector<int32_t>& VirtualFolders(uint8_t kind) {
    static const std::vector<int32_t> none, kind2{-7}, kind3{-1, -2, -3, -4, -5};
    return kind == 2 ? kind2 : kind == 3 ? kind3 : none;
}

// A name that a path can reach as one entry: not empty or blank, not dots alone (which go up),
// and without a separator.
bool IsEntryName(const std::string& trimmed) {
    return !trimmed.empty() && trimmed.find_first_not_of('.') != std::string::npos &&
           trimmed.find_first_of("\\/") == std::string::npos;
}

// The folder mark and the number of a raw index entry.
bool RawIsDir(const uint8_t* raw) { return (raw[37] & 6) != 0; }
int32_t RawNumber(const uint8_t* raw) {
    return static_cast<int32_t>(static_cast<uint32_t>(raw[38]) | static_cast<uint32_t>(raw[39]) << 8 |
                                static_cast<uint32_t>(raw[40]) << 16 | static_cast<uint32_t>(raw[41]) << 24);
}

// The lock file: the writer lock is one byte far beyond its data (readers of the counter are not
// held up); the change counter and its complement at 0, the number of items in flux and its
// complement at 16, then the items, two 32-bit numbers each.
constexpr uint64_t kWriterLockOffset = (uint64_t(1) << 62) - 1;
constexpr auto kWriterWait = std::chrono::seconds(30);
constexpr int64_t kJournalAt = 16;
constexpr int32_t kInFluxData = 1, kInFluxFolder = 2, kInFluxNewIndex = 3;
// A journal that was lost (the lock file removed, made anew or damaged): the archive is searched
// for what a killed writer left. The item's number is when by the lock file's clock (seconds
// after kSweepEpoch) files found too young to be taken for left over are old enough.
constexpr int32_t kSweepPending = 4;
constexpr time_t kSweepEpoch = 1600000000;
// A file listed by nothing younger than this may be a live writer's that lost its lock file.
constexpr time_t kLeftoverAge = 10 * 60;
// What a writer left is settled at once when its lock told that it is gone (or it let go of the
// lock). One whose lock was cleared only by its age (another machine's, or a process that cannot
// be asked: a share may have hidden it), and one an older settling kept, are settled file by file
// once older than kLeftoverAge; till then their items stay noted, marked kWaiting, and are looked
// at again when they ripen.
constexpr int32_t kWaiting = 0x100;

void PutLE(uint8_t* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLE(const uint8_t* in, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
    return v;
}

bool WriteAt(os::FileHandle h, int64_t at, const void* data, std::size_t size) {
    if (!os::SetFilePointerEx(h, at, nullptr, os::FILE_BEGIN)) return false;
    uint32_t written = 0;
    return os::WriteFile(h, data, static_cast<uint32_t>(size), written) && written == size;
}

// The lock file's head is read and written by position, past the handle layer's byte-range
// checks: nobody locks a range of it but the writer byte far behind it.

// The change counter in raw head bytes: 0 for a file too short to hold one (new), -1 when it
// does not check.
int64_t CounterIn(const uint8_t* raw, std::size_t got) {
    if (got < 16) return 0;
    const uint64_t v = GetLE(raw, 8);
    if (~v != GetLE(raw + 8, 8) || v > (uint64_t(1) << 62)) return -1;
    return static_cast<int64_t>(v);
}

void PutCounter(uint8_t* raw, int64_t counter) {
    PutLE(raw, static_cast<uint64_t>(counter), 8);
    PutLE(raw + 8, ~static_cast<uint64_t>(counter), 8);
}

// The change counter in an open lock file; -1 when it cannot be read or does not check.
int64_t ReadCounterFrom(os::FileHandle h) {
    uint8_t raw[16];
    const ssize_t got = os::PReadAll(h, raw, sizeof raw, 0);
    return got < 0 ? -1 : CounterIn(raw, static_cast<std::size_t>(got));
}

bool WriteCounterTo(os::FileHandle h, int64_t counter) {
    uint8_t raw[16];
    PutCounter(raw, counter);
    return os::PWriteAll(h, raw, sizeof raw, 0);
}

// The items in flux an operation noted; empty when none or when they do not check.
std::vector<std::pair<int32_t, int32_t>> ReadJournal(os::FileHandle h) {
    std::vector<std::pair<int32_t, int32_t>> items;
    uint8_t head[8];
    if (os::PReadAll(h, head, sizeof head, kJournalAt) != static_cast<ssize_t>(sizeof head)) return items;
    const auto n = static_cast<uint32_t>(GetLE(head, 4));
    if (~n != static_cast<uint32_t>(GetLE(head + 4, 4)) || n > (1u << 24)) return items;
    std::vector<uint8_t> raw(static_cast<std::size_t>(n) * 8);
    if (n > 0 && os::PReadAll(h, raw.data(), raw.size(), kJournalAt + 8) != static_cast<ssize_t>(raw.size())) return items;
    for (std::size_t i = 0; i < n; ++i)
        items.emplace_back(static_cast<int32_t>(GetLE(&raw[i * 8], 4)), static_cast<int32_t>(GetLE(&raw[i * 8 + 4], 4)));
    return items;
}

// Writes the journal's items from position from on (those before stand in the file already) and
// its count. Within the file's first page the count and the items go in one write, which a killed
// process leaves whole or undone; a longer journal has its new items written first, then the count
// that makes them count, so that a growing journal costs what it adds.
bool WriteJournal(os::FileHandle h, const std::vector<std::pair<int32_t, int32_t>>& items, std::size_t from = 0) {
    const bool small = kJournalAt + 8 + items.size() * 8 <= 4096;
    if (small) from = 0;
    std::vector<uint8_t> raw(8 + (items.size() - from) * 8);
    const auto n = static_cast<uint32_t>(items.size());
    PutLE(raw.data(), n, 4);
    PutLE(raw.data() + 4, ~n, 4);
    for (std::size_t i = from; i < items.size(); ++i) {
        PutLE(&raw[8 + (i - from) * 8], static_cast<uint32_t>(items[i].first), 4);
        PutLE(&raw[12 + (i - from) * 8], static_cast<uint32_t>(items[i].second), 4);
    }
    Step("journal");
    if (small) return os::PWriteAll(h, raw.data(), raw.size(), kJournalAt);
    if (raw.size() > 8 &&
        !os::PWriteAll(h, raw.data() + 8, raw.size() - 8, kJournalAt + 8 + static_cast<int64_t>(from) * 8))
        return false;
    return os::PWriteAll(h, raw.data(), 8, kJournalAt);
}

// Opens a file of the archive's own beside its files (the lock file) by its spelling on disk,
// never through a link, and only when it is a regular file (one with one name, to write it): a
// planted link or pipe is refused at once. With create, a missing one is made exclusively with
// mode; made tells whether this call made it.
int OpenOwnFile(const std::string& path, bool write, bool create, mode_t mode, bool& made,
                gid_t gid = static_cast<gid_t>(-1)) {
    made = false;
    for (int tries = 0; tries < 3; ++tries) {
        int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // A side file of the archive: the root index's group and mode.
            struct stat guard {};
            guard.st_mode = mode;
            guard.st_gid = gid != static_cast<gid_t>(-1) ? gid : ::getegid();
            fd = os::CreateSideFile(path, &guard, O_RDWR | O_NONBLOCK);
            if (fd < 0 && errno == EEXIST) continue;  // another program made it meanwhile
            made = fd >= 0;
        }
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (write && st.st_nlink != 1)) {
            ::close(fd);
            made = false;
            errno = EINVAL;
            return -1;
        }
        // Every user who may write the archive may use it (the umask and the writer's own group
        // took it from them); one made narrower by this user before is widened.
        const bool otherGroup = gid != static_cast<gid_t>(-1) && st.st_gid != gid;
        if (!made && write && st.st_uid == ::geteuid() && ((st.st_mode & mode) != mode || otherGroup))
            os::SetGroupAndMode(fd, otherGroup ? gid : st.st_gid, (st.st_mode & 07777) | mode);
        return fd;
    }
    return -1;
}

// A fresh counter for a lock file made anew: far from every value an older one held, so that no
// cache from before matches it. Even.
int64_t NewEpoch() {
    std::random_device random;
    const uint64_t r = (static_cast<uint64_t>(random()) << 32) ^ random();
    return static_cast<int64_t>(((uint64_t(1) << 40) + r % (uint64_t(1) << 60)) & ~uint64_t(1));
}

// The change counter of an archive as a reader sees it (0 while there is no lock file: the index
// files' times and sizes then decide; a lock file made later starts far from 0).
int64_t ReadCounterOf(const std::string& path) {
    bool made = false;
    const int h = OpenOwnFile(os::ResolvePath(path), false, false, 0, made);
    if (h < 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    const int64_t c = ReadCounterFrom(h);
    ::close(h);
    return c;
}

// The name older versions wrote every new index under, one for all writers; what a killed one
// left there is removed by the settling.
std::string LegacyNewIndexName(const std::string& index) { return index + "~"; }

// A new index file is written beside the index under a name of its writer's own and renamed over
// it: ".<index name>.<process id>.<12 hex digits>.new". Two writers never share one, so a writer
// that lost the lock (a share that hid it) never renames another's half-written file.
constexpr char kNewIndexExt[] = ".new";
constexpr std::size_t kNewIndexRandom = 12;

std::string NewIndexName(const std::string& index) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char tail[48];
    std::snprintf(tail, sizeof tail, ".%ld.%012llx%s", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull), kNewIndexExt);
    return Parent(index) + "/" + os::HiddenSideName(index, tail);
}

// Whether name (in the index's folder) has the exact form of a new file of that index.
bool IsNewIndexNameOf(std::string_view name, const std::string& index) {
    const std::string prefix = os::HiddenSideName(index, ".");
    const std::size_t ext = sizeof kNewIndexExt - 1;
    if (name.size() <= prefix.size() + kNewIndexRandom + ext + 2 || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - ext) != kNewIndexExt)
        return false;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - ext);
    const std::size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string_view::npos || middle.size() - dot - 1 != kNewIndexRandom) return false;
    const std::string_view pid = middle.substr(0, dot), random = middle.substr(dot + 1);
    return pid.size() <= 10 && pid.find_first_not_of("0123456789") == std::string_view::npos &&
           random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the new index files writers left beside the given indexes (resolved paths): the one
// name older versions used and this version's own names, each one mayGo lets go. True when none
// is left.
bool RemoveNewIndexFiles(const std::vector<std::string>& indexes, const std::function<bool(const struct stat&)>& mayGo) {
    std::map<std::string, std::map<std::string, std::string>> byFolder;  // folder: index name -> path
    for (const std::string& index : indexes) byFolder[Parent(index)][FileNamePart(index)] = index;
    bool none = true;
    for (const auto& [folder, names] : byFolder) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        const int dirFd = ::dirfd(dir);
        std::vector<std::string> found;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name.size() > 1 && name.back() == '~') {
                if (names.count(std::string(name.substr(0, name.size() - 1)))) found.emplace_back(name);
                continue;
            }
            // ".<index name>.<pid>.<random>.new"
            if (name.size() < 2 || name[0] != '.') continue;
            const std::size_t random = name.rfind('.', name.size() - sizeof kNewIndexExt);
            if (random == std::string_view::npos || random == 0) continue;
            const std::size_t pid = name.rfind('.', random - 1);
            if (pid == std::string_view::npos || pid < 2) continue;
            const auto it = names.find(std::string(name.substr(1, pid - 1)));
            if (it != names.end() && IsNewIndexNameOf(name, it->second)) found.emplace_back(name);
        }
        for (const std::string& name : found) {
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            if (mayGo(st)) ::unlinkat(dirFd, name.c_str(), 0);
            else none = false;
        }
        ::closedir(dir);
    }
    return none;
}

// Puts the new file fresh in the place of target at once. Where the file system can, the two trade
// places and the old one is removed after: a rename over an existing file has some file systems
// write the new file out to disk at once, which made every index rewrite wait for the disk.
bool SwapInto(const std::string& fresh, const std::string& target) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        Step("remove old index");
        ::unlink(fresh.c_str());  // the old index now; one left behind goes with the settling
        return true;
    }
    return os::MoveFile(fresh, target, true);
}

// Reports an archive invariant broken by our own code.
void Broken(const std::string& caption, const std::string& text) { ReportFatalError(caption, text); }

}  // namespace

// ---- index entries ---------------------------------------------------------------------------

std::string tDirEnt::DecodedName() const {
    std::string s = DecodeFileText(name, true, false);
    std::replace(s.begin(), s.end(), ':', '.');
    return s;
}

void EncodeDirEnt(const tDirEnt& e, uint8_t* out) {
    std::memset(out, 0, cDirEntSize);
    std::memcpy(out, e.name.data(), std::min<std::size_t>(e.name.size(), cDirEntNameSize));
    out[36] = e.flags;
    out[37] = e.attr;
    const auto n = static_cast<uint32_t>(e.number);
    for (int i = 0; i < 4; ++i) out[38 + i] = static_cast<uint8_t>(n >> (8 * i));
}

void DecodeDirEnt(const uint8_t* in, tDirEnt& e) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(in, 0, cDirEntNameSize));
    e.name.assign(reinterpret_cast<const char*>(in), end ? static_cast<std::size_t>(end - in) : cDirEntNameSize);
    e.flags = in[36];
    e.attr = in[37];
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(in[38 + i]) << (8 * i);
    e.number = static_cast<int32_t>(n);
}

// ---- free routines ---------------------------------------------------------------------------

void SetArchiveNameHook(TArchiveNameHook hook) {
    std::lock_guard<std::mutex> g(gHookLock);
    gArchiveNameHook = std::move(hook);
}

void SetArchiveStepHookForTests(TArchiveStepHook hook) { gStepHook = std::move(hook); }

void SetLockListPathForTests(const std::string& path) {
    std::lock_guard<std::mutex> g(gLockListLock);
    gLockListPath = path.empty() ? "/proc/locks" : path;
}

void SetArchiveClockShiftForTests(int64_t seconds) { gClockShift = seconds; }

uint64_t ArchiveLockWaitsForTests() { return gLockWaits.load(); }

std::string SpecialFolderName(int32_t number) {
    std::string t;
    switch (number) {
        case -1: t = TranslateText("Angebot", 5, 8080); break;
        case -2: t = TranslateText("Bestätigung", 5, 8081); break;
        case -3: t = TranslateText("Lieferschein", 5, 8082); break;
        case -4: t = TranslateText("LVZ", 5, 8083); break;
        case -5: t = TranslateText("Rechnung", 5, 8084); break;
        case -6: t = TranslateText("Objekte aus #", 5, 8078); {
            const auto p = t.find('#');
            if (p != std::string::npos) t.replace(p, 1, "Pavilex");
            break;
        }
        case -7: t = TranslateText("Schriftfelder", 5, 8079); break;
        default: return {};
    }
    return os::FoldCase(t);
}

void FNRtoEnt(int32_t number, tDirEnt& entry) {
    if (number >= 0) {
        Broken("FNRtoEnt", "Index größer gleich 0.");
        return;
    }
    entry = tDirEnt{};
    entry.name = SpecialFolderName(number);
    entry.attr = 5;
    entry.number = number;
}

std::string ResolveArchivePath(const std::string& fullName) {
    std::string prefix, name = fullName;
    bool hasPrefix = false;
    if (const auto semi = fullName.find(';'); semi != std::string::npos) {
        prefix = fullName.substr(0, semi);
        name = fullName.substr(semi + 1);
        hasPrefix = true;
        if (os::FoldCase(TrimSpaces(prefix)) == "CAD") prefix = GetPathCad();
    }
    if (name.empty()) return {};
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string base = hasPrefix ? prefix : GetPathCad();
        return AddBackslash(base) + "DATEIEN" + std::string(1, PathDelim) + name + ".CAD";
    }
    if (!hasPrefix) return name;
    tCadDos archive(prefix, "", false, 2, "CAD", false);
    std::string dosName;
    if (archive.GetDosName(name, dosName) > 0) return {};
    return dosName;
}

// ---- tGlbDos ---------------------------------------------------------------------------------

tGlbDos::~tGlbDos() {
    // A destructor cannot let the report raise.
    try {
        if (COPYMODE) ReportFatalError("TGLBDOS:DONE", "COPYMODE wurde nicht wieder deaktiviert.");
        if (FASTMODE) ReportFatalError("TGLBDOS:DONE", "FASTMODE wurde nicht wieder deaktiviert.");
    } catch (...) {
    }
}

int32_t tGlbDos::exMakeDirSub(const std::string& path) {
    const std::string p = ArcPath(path);
    std::size_t pos = 0;
    if (p.size() >= 2 && p[1] == ':') pos = 2;
    if (pos < p.size() && p[pos] == '\\') ++pos;
    while (pos <= p.size()) {
        auto next = p.find('\\', pos);
        if (next == std::string::npos) next = p.size();
        const std::string level = p.substr(0, next);
        if (next > pos && !exDirExists(level)) {
            const int32_t r = exMakeDir(level);
            if (r != cdOk) return r;
        }
        pos = next + 1;
    }
    return cdOk;
}

int32_t tGlbDos::exCreateFile(const std::string& name) {
    std::unique_ptr<tFile> f;
    const int32_t r = exRewrite(f, name);
    if (f) f->Close();
    return r;
}

std::vector<std::string> tGlbDos::exGetFileList(const std::string& dir) {
    std::vector<std::string> list;
    std::string d = ArcPath(dir);
    if (!d.empty() && d.back() != '\\' && d.back() != ':') d += '\\';
    tExSearchRec s;
    for (int32_t r = exFindFirst(d + "*", 511, s); r == cdOk; r = exFindNext(s)) list.push_back(d + s.Name8);
    exFindClose(s);
    return list;
}

int32_t tGlbDos::GetFilNr(const std::string& name, int32_t attributes) {
    tExSearchRec s;
    const int32_t r = exFindFirst(name, attributes, s);
    exFindClose(s);
    return r == cdOk ? s.fil_nr : 0;
}

int32_t tGlbDos::GetAttr(const std::string& name, int32_t& attr) {
    tExSearchRec s;
    const int32_t r = exFindFirst(name, 511, s);
    exFindClose(s);
    attr = r == cdOk ? s.flags : 1;
    return r;
}

bool tGlbDos::exDirExists(const std::string& path) {
    std::string p = ArcPath(path);
    if (p.size() > 3 && p.back() == '\\') p.pop_back();
    std::string before;
    GetCurDir(before);
    if (exChangeDir(p) != cdOk) return false;
    exChangeDir(before);
    return true;
}

// ---- tCadDos: set-up -------------------------------------------------------------------------

tCadDos::tCadDos(const std::string& primaryBase, const std::string& secondaryBase, bool flat, uint8_t archiveKind,
                 const std::string& prefix, bool hideOnRemovable) {
    auto strip = [this](const std::string& base, bool takeDrive) {
        std::string b = TrimSpaces(base);
        if (b.size() >= 2 && b[1] == ':' && std::isalpha(static_cast<unsigned char>(b[0]))) {
            if (takeDrive) curdrive = static_cast<char>(std::toupper(static_cast<unsigned char>(b[0])));
            b = b.substr(2);
        }
        if (b.empty()) return b;
        b = os::ToPosixPath(b);
        std::error_code ec;
        const auto abs = std::filesystem::absolute(b, ec);
        b = ec ? b : abs.lexically_normal().string();
        while (b.size() > 1 && b.back() == '/') b.pop_back();
        return b;
    };
    fPrimary = strip(primaryBase, true);
    fSecondary = strip(secondaryBase, false);
    fFlat = flat;
    kind = archiveKind;
    fPrefix = prefix;
    fUpperNames = !(archiveKind == 5 || archiveKind == 8 || archiveKind == 9);
    fHideOnRemovable = hideOnRemovable;
    tLfwRec* d = nullptr;
    InitDrive(curdrive, d, true);
}

tCadDos::~tCadDos() {
    CloseDir();
    for (const auto& d : fDrives)
        if (d && d->indexes) TIndexArr::Detach(d->indexes);
}

tLfwRec* tCadDos::Drive(char letter) const {
    const int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    return i >= 0 && i < 26 ? fDrives[static_cast<std::size_t>(i)].get() : nullptr;
}

int32_t tCadDos::InitDrive(char letter, tLfwRec*& drive, bool rootTestOnly) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    drive = nullptr;
    if (letter < 'A' || letter > 'Z') return cdInvalidDrive;
    auto& slot = fDrives[static_cast<std::size_t>(letter - 'A')];
    if (!slot) {
        auto rec = std::make_unique<tLfwRec>();
        rec->lfw = letter;
        rec->stack = tStack::Root();
        rec->fileext = fPrefix.substr(0, 3);
        rec->dirext = fDirExt;
        std::vector<std::string> bases{fPrimary};
        if (!rootTestOnly) {
            if (!fSecondary.empty()) bases.push_back(fSecondary);
            if (!fPrimary.empty()) bases.push_back(fPrimary + "/AD");
        }
        bool found = false;
        for (const auto& b : bases) {
            if (b.empty()) continue;
            rec->dospath = b;
            if (FilePresent(DirIndexPath(*rec, 0))) {
                found = true;
                break;
            }
        }
        if (!found) return cdInvalidDrive;
        rec->indexes = TIndexArr::ReceiveIndexArr(os::FoldCase(DirIndexPath(*rec, 0)));
        TIndexArr::Attach(rec->indexes);
        slot = std::move(rec);
    }
    drive = slot.get();
    return cdOk;
}

std::string tCadDos::BuildDirIndexPath(const tLfwRec& drive, int32_t number, const std::string& ext) const {
    const std::string name = number >= 0 ? "INH" + IntToStrZero(number, 4) + "." + ext
                                         : "S" + std::to_string(-static_cast<int64_t>(number)) + "." + ext;
    if (fFlat) return number == 0 ? drive.dospath : Parent(drive.dospath) + "/" + name;
    // Special folders keep their indexes in the base folder itself, beside INHALT.
    return drive.dospath + (number >= 0 ? "/INHALT/" : "/") + name;
}

std::string tCadDos::BuildFilePath(const tLfwRec& drive, int32_t number, const std::string& ext) const {
    const std::string name = IntToStrZero(number, 6) + "." + ext;
    if (fFlat) return Parent(drive.dospath) + "/" + name;
    return drive.dospath + "/DATEIEN/" + name;
}

std::string tCadDos::DirIndexPath(const tLfwRec& drive, int32_t number) const {
    return BuildDirIndexPath(drive, number, drive.dirext);
}

std::string tCadDos::FilePath(const tLfwRec& drive, int32_t number) const {
    return BuildFilePath(drive, number, drive.fileext);
}

// ---- the open index --------------------------------------------------------------------------

bool tCadDos::OpenDir(tLfwRec& drive, int32_t number, bool buffered, bool readOnly) {
    if (buffered && readOnly && fBufNr == number && fBufDrive == drive.lfw) return true;
    CloseDir();
    const std::string path = DirIndexPath(drive, number);
    fIndexPath = path;
    fIndexRO = readOnly;
    fIndexDrive = &drive;
    fIndexNr = number;
    // Read whole, through a handle that lets a writer rename a new index over it meanwhile. To be
    // changed, under the writer lock the operation holds: what is changed is what is on disk now.
    // A special folder's index may be missing: it is empty, and made by the first write.
    bool ok = false;
    constexpr uint32_t share = os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE;
    os::FileHandle h = readOnly ? os::INVALID_HANDLE_VALUE
                                : os::CreateFile(path, os::GENERIC_READ | os::GENERIC_WRITE, share, os::OPEN_EXISTING);
    const bool writable = h != os::INVALID_HANDLE_VALUE;
    if (!writable) h = os::CreateFile(path, os::GENERIC_READ, share, os::OPEN_EXISTING);
    if (h != os::INVALID_HANDLE_VALUE) {
        int64_t size = 0;
        if (os::GetFileSizeEx(h, size) && size >= 0 && size < (int64_t(1) << 31)) {
            fWrite.resize(static_cast<std::size_t>(size - size % cDirEntSize));
            ok = fWrite.empty() ||
                 FileReadFully(h, fWrite.data(), static_cast<int32_t>(fWrite.size())) == static_cast<int32_t>(fWrite.size());
        }
        if (ok && writable) fIndexFile = h;
        else os::CloseHandle(h);
    } else {
        ok = number < 0 && !FilePresent(path);
    }
    if (!ok) {
        CloseDir();
        return false;
    }
    fOpen = true;
    fWriting = !readOnly;
    fWriteStored = Stored();
    fWriteDirty = false;
    fWriteAppend = true;
    fVirtual = 0;
    if (number == 0 && !fFlat) {
        const auto cls = GetDriveClass(drive.dospath);
        if (!(fHideOnRemovable && (cls == 3 || cls == 5))) fVirtual = static_cast<int32_t>(VirtualFolders(kind).size());
    }
    if (buffered && readOnly) {
        fBufDrive = drive.lfw;
        fBufNr = number;
    }
    return true;
}

bool tCadDos::CommitDir() {
    if (!fWriting || !fIndexDrive) return false;
    if (!fWriteDirty) return true;
    tLfwRec& drive = *fIndexDrive;
    const auto encode = [&](int32_t from, std::vector<uint8_t>& raw) {
        raw.assign(fWrite.begin() + static_cast<std::ptrdiff_t>(from) * cDirEntSize, fWrite.end());
    };
    std::vector<uint8_t> raw;
    bool ok = false;
    // The handle the index was read through, while the name still leads to it.
    if (fIndexFile >= 0) {
        struct stat st {};
        if (::fstat(fIndexFile, &st) != 0 || st.st_nlink == 0) {
            os::CloseHandle(fIndexFile);
            fIndexFile = -1;
        }
    }
    const bool present = fIndexFile >= 0 || FilePresent(fIndexPath);
    if (fWriteAppend && present) {
        // New entries behind the stored ones go on in place: a reader counts whole entries only.
        // A write that fails is cut off again.
        encode(fWriteStored, raw);
        Step("append index");
        const os::FileHandle h =
            fIndexFile >= 0 ? fIndexFile
                            : os::CreateFile(fIndexPath, os::GENERIC_READ | os::GENERIC_WRITE,
                                             os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE,
                                             os::OPEN_EXISTING);
        // The lock counts only while its name leads to the file it was taken on: one removed or
        // replaced meanwhile may have let another writer in.
        if (h != os::INVALID_HANDLE_VALUE && LockStillHeld(drive)) {
            // No flush: a journalling file system shows the new length only with the appended entries.
            const int64_t at = static_cast<int64_t>(fWriteStored) * cDirEntSize;
            ok = WriteAt(h, at, raw.data(), raw.size());
            if (!ok && os::SetFilePointerEx(h, at, nullptr, os::FILE_BEGIN)) os::SetEndOfFile(h);
            if (h != fIndexFile) os::CloseHandle(h);
        }
    } else {
        // Any other change: a new file renamed over the index. It takes the index's permissions.
        encode(0, raw);
        // The new file sits beside the index under the index's spelling on disk and is made by
        // that exact name: the file layer would look for other spellings of a name that is not
        // there, listing the whole folder at every write.
        const std::string index = os::ResolvePath(fIndexPath);
        const std::string fresh = NewIndexName(index);
        if (!Journal(drive, {{kInFluxNewIndex, fIndexNr}})) return false;
        Step("new index");
        // The index's group and mode (a team shares the archive through a group) from the start:
        // one a killed writer leaves is any member's to remove.
        struct stat guard {};
        const bool statted = present && ::stat(index.c_str(), &guard) == 0;
        if (!statted) {
            guard.st_mode = drive.indexes->writer.mode;
            guard.st_gid = drive.indexes->writer.gid != static_cast<gid_t>(-1) ? drive.indexes->writer.gid : ::getegid();
        }
        const int h = os::CreateSideFile(fresh, &guard);
        if (h >= 0) {
            ok = raw.empty() || os::PWriteAll(h, raw.data(), raw.size(), 0);
            if (ok && statted) os::KeepGroupAndMode(h, guard);  // the owner too, where the writer may
            // Entries reach the disk before the new file takes the index's place: after a power cut
            // the index holds its old entries or its new ones, never none. An empty index has
            // nothing to lose.
            if (ok && !raw.empty()) {
                Step("flush index");
                ok = ::fdatasync(h) == 0;
            }
            ok = ::close(h) == 0 && ok;
            if (ok) Step("rename index");
            ok = ok && LockStillHeld(drive) && SwapInto(fresh, index);
            if (!ok) ::unlink(fresh.c_str());
            if (ok && fIndexFile >= 0) {  // it names the file that was replaced
                os::CloseHandle(fIndexFile);
                fIndexFile = -1;
            }
        }
    }
    if (!ok) {
        DebugLog("tCadDos: index " + fIndexPath + " cannot be written", 2);
        return false;
    }
    fWriteStored = Stored();
    fWriteDirty = false;
    fWriteAppend = true;
    IndexChanged(drive, fIndexNr);
    return true;
}

void tCadDos::CloseDir() {
    if (fWriting && fWriteDirty) DebugLog("tCadDos: changes of " + fIndexPath + " dropped", 2);
    if (fIndexFile >= 0) os::CloseHandle(fIndexFile);
    fIndexFile = -1;
    fOpen = false;
    fWriting = false;
    fWrite.clear();
    fWriteStored = 0;
    fWriteDirty = false;
    fWriteAppend = true;
    fIndexDrive = nullptr;
    fIndexPath.clear();
    fVirtual = 0;
    fBufDrive = 0;
    fBufNr = -1;
}

bool tCadDos::IsDirOpen() const { return fOpen; }

int32_t tCadDos::GetDirEntCount() {
    if (!fOpen) return -1;
    return Stored() + fVirtual;
}

int32_t tCadDos::VirtualNumber(int32_t n) const { return VirtualFolders(kind)[static_cast<std::size_t>(n - 1)]; }

void tCadDos::ReadDirEnt(int32_t n, tDirEnt& entry) {
    if (!IsDirOpen()) return Broken("tCadDos:ReadDirEnt", "Datei nicht geöffnet");
    entry = tDirEnt{};
    if (n >= 1 && n <= fVirtual) return FNRtoEnt(VirtualNumber(n), entry);
    if (n < 1) return Broken("tCadDos:ReadDirEnt", "Cadsonder ist zu groß.");
    const int32_t i = n - fVirtual;
    if (i <= Stored()) DecodeDirEnt(&fWrite[static_cast<std::size_t>(i - 1) * cDirEntSize], entry);
}

void tCadDos::WriteDirEnt(int32_t n, const tDirEnt& entry) {
    if (!IsDirOpen()) return Broken("tCadDos:WriteDirEnt", "Datei nicht geöffnet");
    if (!fWriting) return Broken("CadDos:WriteDirEnt", "Bufmode aktiv");
    const int32_t i = n - fVirtual;
    if (i < 1 || i > Stored()) return;
    EncodeDirEnt(entry, &fWrite[static_cast<std::size_t>(i - 1) * cDirEntSize]);
    fWriteDirty = true;
    if (i <= fWriteStored) fWriteAppend = false;
}

void tCadDos::DeleteDirEnt(int32_t n) {
    if (!IsDirOpen()) return Broken("tCadDos:DeleteDirEnt", "Datei nicht geöffnet");
    if (!fWriting) return Broken("CadDos:DeleteDirEnt", "Bufmode aktiv");
    if (n <= fVirtual) return Broken("tCadDos:DeleteDirEnt", "SP-Cadsonder<1");
    const int32_t i = n - fVirtual;
    if (i > Stored()) return;
    const auto at = fWrite.begin() + static_cast<std::ptrdiff_t>(i - 1) * cDirEntSize;
    fWrite.erase(at, at + cDirEntSize);
    fWriteDirty = true;
    if (i <= fWriteStored) {
        fWriteAppend = false;
        --fWriteStored;
    }
}

int32_t tCadDos::FindEntry(const std::string& name, int32_t attrMask, tDirEnt& entry) {
    const std::string wanted = UpperName(name);
    const int32_t count = GetDirEntCount();
    for (int32_t i = 1; i <= count; ++i) {
        ReadDirEnt(i, entry);
        if (os::FoldCase(entry.DecodedName()) != wanted) continue;
        if (attrMask == 255 || ((attrMask & 6) != 0) == entry.IsDir()) return i;
    }
    return -1;
}

int32_t tCadDos::SortInEntCopy(tDirEnt entry) { return SortInEnt(entry); }

int32_t tCadDos::SortInEnt(const tDirEnt& entry) {
    const std::string name = os::FoldCase(entry.DecodedName());
    const bool isDir = entry.IsDir() || entry.number < 0;
    const int32_t count = GetDirEntCount();
    int32_t insertAt = -1;
    int32_t dirEnd = 0;  // last position of the folder section
    tDirEnt e;
    int32_t i = 1;
    for (; i <= count; ++i) {
        ReadDirEnt(i, e);
        if (!(e.number < 0 || e.IsDir())) break;
        dirEnd = i;
        if (isDir && e.number >= 0) {
            const std::string other = os::FoldCase(e.DecodedName());
            if (other == name) return cdExists;
            if (insertAt < 0 && other > name) insertAt = i;
        }
    }
    if (insertAt < 0 && i <= count) insertAt = i;
    // Binary search over the drawings: a folder may not take a drawing's name either.
    int32_t low = dirEnd + 1, high = count, middle = low;
    bool lastSmaller = true;
    while (low <= high) {
        middle = (low + high) / 2;
        ReadDirEnt(middle, e);
        const std::string other = os::FoldCase(e.DecodedName());
        if (other == name) return cdExists;
        lastSmaller = other < name;
        if (lastSmaller)
            low = middle + 1;
        else
            high = middle - 1;
    }
    if (!isDir) insertAt = (dirEnd + 1 <= count) ? (lastSmaller ? low : middle) : -1;
    if (!fWriting) {
        Broken("tCadDos:SortInEnt", "Datei nicht zum Schreiben geöffnet");
        return cdIOError;
    }
    const int32_t stored = insertAt - fVirtual;
    if (insertAt > 0 && insertAt <= count && stored >= 1)
        RestoreDirEnt(insertAt, entry);
    else
        RestoreDirEnt(count + 1, entry);
    return cdOk;
}

// ---- numbers and paths -----------------------------------------------------------------------

int32_t tCadDos::GetFreeNumber(tLfwRec& drive, bool forDirectory) {
    auto exists = [&](int32_t n) {
        return FilePresent(forDirectory ? DirIndexPath(drive, n) : FilePath(drive, n));
    };
    if (!forDirectory && !drive.dataNames)
        drive.dataNames = std::make_shared<os::TFolderNameCache>(Parent(FilePath(drive, 1)));
    if (!forDirectory && drive.highfil_nr >= 0) {
        // The number after the last one given out, when its file is not there under that very
        // spelling; the exclusive create finds any other spelling (ClaimDataFile).
        const int32_t n = drive.highfil_nr + 1;
        struct stat st {};
        if (::lstat(FilePath(drive, n).c_str(), &st) != 0 && errno == ENOENT) {
            drive.highfil_nr = n;
            return n;
        }
        drive.highfil_nr = -1;
    }
    int32_t step = forDirectory ? 100 : 10000;
    int32_t probe = 1, found = -1;
    for (;;) {
        if (exists(probe)) {
            found = probe;
            probe += step;
            continue;
        }
        if (step == 1 || found < 0) break;
        step /= 10;
        probe = found + 1;
    }
    if (!forDirectory) drive.highfil_nr = probe;
    return probe;
}

int32_t tCadDos::SearchPath(const std::string& path, tLfwRec*& drive, tStack& stack, const std::string& caller) {
    (void)caller;
    TIndexLock guard;
    std::string p = ArcPath(path);
    char letter = curdrive;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        letter = p[0];
        p = p.substr(2);
    }
    if (InitDrive(letter, drive, false) != cdOk) return cdInvalidDrive;
    CheckPathCache(*drive);
    std::size_t pos = 0;
    if (!p.empty() && p[0] == '\\') {
        stack = tStack::Root();
        pos = 1;
    } else {
        stack = drive->stack;
    }
    while (pos < p.size()) {
        auto next = p.find('\\', pos);
        if (next == std::string::npos) next = p.size();
        const std::string part = TrimAndCollapseSpaces(p.substr(pos, next - pos));
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part.size() >= 2 && part.find_first_not_of('.') == std::string::npos) {
            const int32_t up = static_cast<int32_t>(part.size()) - 1;
            if (stack.v[0] - up < 1) return cdPathNotFound;
            stack.v[0] -= up;
            continue;
        }
        const int32_t depth = stack.v[0];
        if (depth >= cMaxStackDepth) return cdPathNotFound;
        int32_t& hint = drive->lastindexes.v[static_cast<std::size_t>(depth)];
        const int32_t n = FindVerz(*this, *drive, stack.Top(), hint, part);
        if (n == -255) {
            DebugLog("tCadDos.SearchPath: Verz nicht gef.: " + part, 2);
            return cdPathNotFound;
        }
        stack.v[0] = depth + 1;
        stack.v[static_cast<std::size_t>(depth + 1)] = n;
    }
    return cdOk;
}

void tCadDos::SplitLast(const std::string& path, std::string& folder, std::string& last) {
    const std::string p = ArcPath(path);
    std::size_t start = (p.size() >= 2 && p[1] == ':') ? 2 : 0;
    const auto n = p.rfind('\\');
    if (n == std::string::npos || n < start) {
        folder = p.substr(0, start);
        last = p.substr(start);
    } else {
        folder = p.substr(0, n == start ? n + 1 : n);
        last = p.substr(n + 1);
    }
}

std::string tCadDos::NormName(const std::string& name) const {
    return fUpperNames ? UpperName(name) : TrimSpaces(name);
}

void tCadDos::ExGetDirStack(tLfwRec& drive, const tStack& stack, std::string& path) {
    TIndexLock guard;
    path = std::string(1, drive.lfw) + ":\\";
    for (int32_t d = 2; d <= stack.Depth(); ++d) {
        const int32_t number = stack.v[static_cast<std::size_t>(d)];
        tIndexCacheRec r;
        if (!FindCachedDir(drive.indexes, number, r)) {
            int32_t position = -1, error = 0;
            IndexReadVerz(*this, drive, drive.indexes, stack.v[static_cast<std::size_t>(d - 1)], position, error, "");
            if (!FindCachedDir(drive.indexes, number, r)) {
                // An index changed behind the archive's back: the level shows its number.
                DebugLog("tCadDos.ExGetDirStack: Verzeichnisname für " + std::to_string(number) + " nicht gefunden.", 2);
                r.name = "#" + std::to_string(number);
            }
        }
        if (d > 2) path += '\\';
        path += r.name;
    }
}

int32_t tCadDos::GetDirEntDosName(const std::string& path, tDirEnt& entry, std::string& dosName) {
    std::string folder, last;
    SplitLast(path, folder, last);
    tLfwRec* drive = nullptr;
    tStack stack;
    if (const int32_t r = SearchPath(folder, drive, stack, "GetDirEntDosName"); r != cdOk) return r;
    if (!OpenDir(*drive, stack.Top(), true, true)) return cdIOError;
    const int32_t pos = FindEntry(last, 255, entry);
    CloseDir();
    if (pos < 0) return cdNotFound;
    dosName = entry.IsDir() ? DirIndexPath(*drive, entry.number) : FilePath(*drive, entry.number);
    return cdOk;
}

int32_t tCadDos::GetDosName(const std::string& path, std::string& dosName) {
    tDirEnt scratch;
    return GetDirEntDosName(path, scratch, dosName);
}

// ---- searches --------------------------------------------------------------------------------

int32_t tCadDos::exFindFirst(const std::string& pattern, int32_t attributes, tExSearchRec& search) {
    search = tExSearchRec{};
    std::string folder, last;
    SplitLast(pattern, folder, last);
    tLfwRec* drive = nullptr;
    tStack stack;
    if (const int32_t r = SearchPath(folder, drive, stack, "exFindFirst"); r != cdOk) return r;
    search.initial = cSearchStarted;
    search.sp = 0;
    search.index = stack.Top();
    search.drv = drive;
    search.srch8 = UpperName(last);
    search.sattr = attributes;
    search.hasVram = true;
    // Pattern modes: 0 all, 1 prefix, 2 containment, 3 single-character wildcards, 4 equality.
    std::string pat = search.srch8;
    int mode = 4;
    if (pat == "*" || pat == "*.*" || pat.empty()) {
        mode = 0;
    } else if (const auto star = pat.find('*'); star != std::string::npos && star > 0) {
        mode = 1;
        pat = pat.substr(0, star);
    } else if (star == 0) {
        mode = 2;
        pat = pat.substr(1);
    } else if (pat.find('?') != std::string::npos) {
        mode = 3;
    }
    search.flags = mode;
    if (!OpenDir(*drive, stack.Top(), false, true)) return cdNotFound;
    const int32_t count = GetDirEntCount();
    tDirEnt e;
    for (int32_t i = 1; i <= count; ++i) {
        ReadDirEnt(i, e);
        const int32_t a = 32 | (e.IsDir() ? 16 : 0) | (e.IsHidden() ? 2 : 0);
        if (!((a & attributes) != 0 || attributes == 511)) continue;
        const std::string n = os::FoldCase(e.DecodedName());
        bool match = false;
        switch (mode) {
            case 0: match = true; break;
            case 1: match = n.compare(0, pat.size(), pat) == 0; break;
            case 2: match = n.find(pat) != std::string::npos; break;
            case 3:
                match = n.size() == pat.size();
                for (std::size_t k = 0; match && k < n.size(); ++k) match = pat[k] == '?' || pat[k] == n[k];
                break;
            default: match = n == pat; break;
        }
        if (match) search.Vram.push_back(e);
    }
    CloseDir();
    return exFindNext(search);
}

int32_t tCadDos::exFindNext(tExSearchRec& search) {
    if (search.initial != cSearchStarted) {
        Broken("tCadDos.exFindNext", "FindFirst wurde nicht vorher aufgerufen.");
        return cdNoMoreEntries;
    }
    if (!search.hasVram) {
        Broken("tCadDos.exFindNext", "FindFirst wurde nicht vorher aufgerufen. (VRAM=NIL)");
        return cdNoMoreEntries;
    }
    ++search.sp;
    if (search.sp > static_cast<int32_t>(search.Vram.size())) {
        search.Vram.clear();
        search.hasVram = false;
        return cdNoMoreEntries;
    }
    const tDirEnt& e = search.Vram[static_cast<std::size_t>(search.sp - 1)];
    search.attr = 32 | (e.IsDir() ? 16 : 0) | (e.IsHidden() ? 2 : 0);
    search.flags = e.attr;
    search.fil_nr = e.number;
    search.Name8 = fUpperNames ? os::FoldCase(e.DecodedName()) : e.DecodedName();
    search.time = search.size = 0;
    if (!e.IsDir() && !FASTMODE && search.drv)
        GetFileTimeSizePlain(FilePath(*search.drv, e.number), search.time, search.size, false);
    return cdOk;
}

void tCadDos::exFindClose(tExSearchRec& search) {
    search.Vram.clear();
    search.hasVram = false;
}

// ---- folders ---------------------------------------------------------------------------------

int32_t tCadDos::exChangeDir(const std::string& path) {
    tLfwRec* drive = nullptr;
    tStack stack;
    if (const int32_t r = SearchPath(path, drive, stack, "exChangeDir"); r != cdOk) return r;
    curdrive = drive->lfw;
    drive->stack = stack;
    return cdOk;
}

int32_t tCadDos::exMakeDir(const std::string& path) {
    std::string folder, last;
    SplitLast(path, folder, last);
    const std::string name = UpperName(last);
    tLfwRec* drive = DriveOf(folder);
    if (!drive) return cdInvalidDrive;
    tWriteLock lock(*this, *drive);
    if (!lock.Held()) return lock.Failure();
    tStack stack;
    if (const int32_t r = SearchPath(folder, drive, stack, "exMakeDir"); r != cdOk) return r;
    // A folder below the deepest level could never be reached.
    if (stack.Depth() >= cMaxStackDepth) return cdPathNotFound;
    if (name.empty()) return cdEmptyDirName;
    if (name.size() > cDirEntNameSize) return cdNameTooLong;
    if (!OpenDir(*drive, stack.Top(), false, false)) return cdIOError;
    tDirEnt e;
    e.name = name;
    e.attr = 2;
    // The folder's number is taken by creating its empty index, which only one program can do.
    int32_t r = ClaimDirIndex(*drive, e.number);
    if (r == cdOk) {
        r = SortInEnt(e);
        if (r == cdOk && !CommitDir()) r = cdIOError;
        if (r != cdOk) EraseFilePlain(DirIndexPath(*drive, e.number));
    }
    if (r == cdOk) ArchiveNotify(path, name);
    CloseDir();
    return r;
}

int32_t tCadDos::exRemoveDir(const std::string& path) {
    tLfwRec* drive = DriveOf(path);
    if (!drive) return cdInvalidDrive;
    tWriteLock lock(*this, *drive);
    if (!lock.Held()) return lock.Failure();
    tStack stack;
    if (const int32_t r = SearchPath(path, drive, stack, "exRemoveDir"); r != cdOk) return r;
    if (stack.Depth() < 2) return cdPathNotFound;  // the root stays
    const int32_t number = stack.Top();
    const int32_t parent = stack.v[static_cast<std::size_t>(stack.Depth() - 1)];
    const std::string index = DirIndexPath(*drive, number);
    int32_t size = 0;
    if (!GetFileSizePlain(index, size, false)) return cdIOError;
    if (size > 0) return cdDirNotEmpty;
    if (!OpenDir(*drive, parent, false, false)) return cdIOError;
    tDirEnt entry;
    const int32_t pos = DeleteDirEntOf(number, entry);
    int32_t r = cdOk;
    if (!Journal(*drive, {{kInFluxFolder, number}}) || (pos > 0 && !CommitDir())) {
        r = cdIOError;
    } else if (Step("erase index"), !EraseFilePlain(index)) {
        // No entry without its index.
        if (pos > 0) {
            RestoreDirEnt(pos, entry);
            CommitDir();
        }
        r = cdIOError;
    }
    if (r == cdOk) {
        IndexChanged(*drive, number);
        ForgetRemovedDir(*drive, stack);
        ArchiveNotify(path, "");
    }
    CloseDir();
    return r;
}

// ---- the writer lock and the change counter ----------------------------------------------------

std::string tCadDos::ControlPath(const tLfwRec& drive) const {
    return (fFlat ? Parent(drive.dospath) : drive.dospath) + "/CADDOS.LCK";
}

tLfwRec* tCadDos::DriveOf(const std::string& path) {
    const std::string p = ArcPath(path);
    char letter = curdrive;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) letter = p[0];
    tLfwRec* drive = nullptr;
    return InitDrive(letter, drive, false) == cdOk ? drive : nullptr;
}

// The lock file stays open in the process between operations while an archive object of its root
// lives (opening it is most of what a small operation costs). A handle inherited through fork
// shares its locks with the parent, so a child opens its own.
int tArchiveWriter::LockFile(const std::string& path, const std::string& rootIndex) {
    if (file >= 0 && filePid == ::getpid() && filePath == path) return file;
    DropLockFile();
    struct stat root {};
    const std::string disk = os::ResolvePath(path);
    if (::stat(os::ResolvePath(rootIndex).c_str(), &root) == 0) {
        mode = root.st_mode & 0666;
        gid = root.st_gid;
    }
    bool made = false;
    int h = OpenOwnFile(disk, true, true, mode, made, gid);
    // A lock file narrower than the root index (made by an older version with its writer's umask,
    // or before the archive was opened to a group) never locks out a user who may write the archive.
    if (h < 0 && errno == EACCES &&
        ::faccessat(AT_FDCWD, os::ResolvePath(rootIndex).c_str(), W_OK, AT_EACCESS) == 0) {
        if (WidenLockFile(disk)) h = OpenOwnFile(disk, true, true, mode, made, gid);
        else errno = EACCES;
    }
    struct stat st {};
    if (h < 0) return -1;
    if (::fstat(h, &st) != 0) {
        ::close(h);
        return -1;
    }
    file = h;
    filePid = ::getpid();
    filePath = path;
    diskPath = disk;
    fileIno = static_cast<uint64_t>(st.st_ino);
    // On a share another workstation writes the file through its own client: what this client
    // keeps of it from an earlier open may be stale, so it is opened anew for each operation.
    struct statfs fs {};
    const auto type = ::fstatfs(h, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0x6969ul;
    openEach = type == 0x6969ul /* NFS */ || type == 0x517Bul /* SMB */ || type == 0xFF534D42ul /* CIFS */ ||
               type == 0xFE534D42ul /* SMB2 */ || type == 0x65735546ul /* FUSE */ || type == 0x01021997ul /* 9P */;
    return file;
}

// The lock file is replaced by a copy made with the root index's mode and group. Its counter and
// journal go with it: the old one is held for the copy, its writer byte shared (a live writer's
// operation ends first) and the whole file locked against another user replacing it at once, and
// the copy takes the name only while the name still leads to the old file. A holder of the old one
// writes nothing more once its name leads elsewhere. False when it cannot be replaced now.
bool tArchiveWriter::WidenLockFile(const std::string& disk) {
    const int old = ::open(disk.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old < 0 && errno == EACCES) return ReplaceUnreadableLockFile(disk, gid, mode);
    if (old < 0) return errno == ENOENT;  // gone: made anew by the caller
    struct stat held {};
    bool ok = ::fstat(old, &held) == 0 && S_ISREG(held.st_mode);
    const auto until = std::chrono::steady_clock::now() + kWriterWait;
    auto pause = std::chrono::microseconds(100);
    auto wait = [&] {
        if (std::chrono::steady_clock::now() > until) return false;
        ++gLockWaits;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
        return true;
    };
    // flock needs no write access; where the file system has none, the name check stays.
    while (ok && ::flock(old, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) ok = wait();
    while (ok && !os::LockFileEx(old, false, true, kWriterLockOffset, 1))
        ok = os::GetLastError() == os::ERROR_LOCK_VIOLATION && wait();
    struct stat named {};
    if (ok && (::lstat(disk.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev)) {
        ::close(old);
        return true;  // replaced or removed meanwhile: the caller opens what is there now
    }
    std::string bytes;
    if (ok && held.st_size > 0 && held.st_size < (int64_t(1) << 28)) {
        bytes.resize(static_cast<std::size_t>(held.st_size));
        const ssize_t got = os::PReadAll(old, bytes.data(), bytes.size(), 0);
        ok = got >= 0;
        bytes.resize(got >= 0 ? static_cast<std::size_t>(got) : 0);
    }
    if (ok) {
        os::TAtomicWriteOptions options;
        options.GuardTarget = false;  // the old file is held here
        ok = os::WriteFileAtomically(
            disk,
            [&](os::FileHandle h) {
                os::SetGroupAndMode(h, gid, mode);
                return bytes.empty() || os::PWriteAll(h, bytes.data(), bytes.size(), 0);
            },
            options);
        if (ok) DebugLog("tCadDos: " + disk + " was replaced by one every user of the archive may write", 2);
    }
    ::close(old);
    return ok;
}

namespace {
enum class TListed { No, Yes, Unknown };

// Whether this process sees every lock in the kernel's list: it leaves out the locks of processes
// outside the process namespace of the /proc it is read from, so it is whole only where this
// process lives in the first namespace (whose number is fixed) and /proc shows it.
bool LockListIsWhole() {
    constexpr ino_t kFirstPidNamespace = 0xEFFFFFFCu;
    struct stat ns {};
    return ::stat("/proc/self/ns/pid", &ns) == 0 && ns.st_ino == kFirstPidNamespace;
}

// Whether the kernel's lock list, read once in pieces of Piece bytes, names the file numbered ino;
// Unknown where the list cannot be read (no /proc, or one that shows only a namespace's own).
TListed LockListNames(ino_t ino, std::size_t Piece) {
    std::string path;
    {
        std::lock_guard<std::mutex> g(gLockListLock);
        path = gLockListPath;
    }
    if (!LockListIsWhole()) return TListed::Unknown;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TListed::Unknown;
    std::string all;
    std::vector<char> buf(Piece);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return TListed::Unknown;
        }
        if (n == 0) break;
        all.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Each line: "N: KIND MODE TYPE PID maj:min:ino START END"; the first field with two colons.
    const std::string_view text(all);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty()) {
            const std::size_t from = line.find_first_not_of(" \t");
            if (from == std::string_view::npos) break;
            line.remove_prefix(from);
            const std::string_view tok = line.substr(0, line.find_first_of(" \t"));
            line.remove_prefix(tok.size());
            const std::size_t first = tok.find(':'), last = tok.rfind(':');
            if (first == std::string_view::npos || first == last || first == 0) continue;  // "maj:min:ino" only
            const std::string_view number = tok.substr(last + 1);
            unsigned long long n = 0;
            const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
            if (ec == std::errc() && ptr == number.data() + number.size() && !number.empty() &&
                n == static_cast<unsigned long long>(ino))
                return TListed::Yes;
            break;
        }
    }
    return TListed::No;
}

// File systems whose other clients' locks this machine does not see.
bool NetworkFileSystem(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return true;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == 0x6969ul /* NFS */ || type == 0x517Bul /* SMB */ || type == 0xFF534D42ul /* CIFS */ ||
           type == 0xFE534D42ul /* SMB2 */ || type == 0x65735546ul /* FUSE */ || type == 0x01021997ul /* 9P */;
}

// A lock file on a share whose lock nobody here can see counts as a live writer's this long after
// it last changed (every operation writes its counter when it begins and when it ends).
constexpr time_t kUnseenWriterAge = 120;

// Whether a process of this machine holds a lock on the file numbered ino (any lock: a writer's
// byte, another user replacing it). Read from the kernel's list, which needs no handle of the
// file; a lock another machine holds through a share is not in it. Compared by inode number alone:
// another file of that number only makes the caller wait. The list comes in pieces, and a lock
// taken or dropped elsewhere between two pieces may hide an entry from that read: the file counts
// as unlocked only when three reads, cut at different places, all miss it.
TListed LockedOnThisMachine(ino_t ino) {
    for (const std::size_t piece : {std::size_t{1} << 16, std::size_t{1500}, std::size_t{2900}})
        if (const TListed listed = LockListNames(ino, piece); listed != TListed::No) return listed;
    return TListed::No;
}
}  // namespace


// A lock file this user may not even read (made by an older version with its writer's umask and
// private group) is replaced without its contents: a new one with the root index's group and
// mode takes its name, which makes the next writer settle everything a killed one may have left
// (a lock file made anew). A live writer of the old one is never broken: while a process of this
// machine holds any lock on it (the kernel's list tells without a handle) the replacement waits;
// on a share, whose other clients' locks are not seen, it waits until the file has not changed
// for a while. A holder of the old one writes nothing more once its name leads elsewhere.
// Replacements are serialised by a lock on the folder. False when it cannot be replaced now.
bool tArchiveWriter::ReplaceUnreadableLockFile(const std::string& disk, gid_t gid, uint32_t mode) {
    const std::string folder = Parent(disk), name = FileNamePart(disk);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const auto until = std::chrono::steady_clock::now() + kWriterWait;
    auto pause = std::chrono::microseconds(200);
    auto wait = [&] {
        if (std::chrono::steady_clock::now() > until) return false;
        ++gLockWaits;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
        return true;
    };
    bool ok = true;
    while (::flock(dir, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) && (ok = wait())) {
    }
    struct stat held {};
    auto stillUnreadable = [&] {
        struct stat now {};
        return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
               now.st_ino == held.st_ino && now.st_dev == held.st_dev &&
               ::faccessat(dir, name.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 && errno == EACCES;
    };
    if (!ok || ::fstatat(dir, name.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(held.st_mode) ||
        !stillUnreadable()) {
        ::close(dir);
        return ok;  // gone or changed meanwhile: the caller opens what is there now
    }
    for (TListed listed; (listed = LockedOnThisMachine(held.st_ino)) != TListed::No;) {
        // What cannot be known counts as held, and waiting does not make it known.
        if (listed == TListed::Unknown) {
            ::close(dir);
            DebugLog("tCadDos: " + disk + " may not be read by this user, and whether a writer holds it cannot be " +
                         "known here (the kernel's list of locks cannot be read): it is not replaced; its owner or an " +
                         "administrator must give it the archive's group and mode",
                     2);
            errno = EACCES;
            return false;
        }
        if (!wait()) {
            ::close(dir);
            DebugLog("tCadDos: " + disk + " may not be read by this user and stays locked by another writer", 2);
            return false;
        }
    }
    struct stat guard {};
    guard.st_mode = mode;
    guard.st_gid = gid != static_cast<gid_t>(-1) ? gid : ::getegid();
    std::random_device random;
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%06x%06x", random() & 0xFFFFFF, random() & 0xFFFFFF);
    const std::string temp = os::HiddenSideName(name, std::string(".") + suffix + ".tmp"),
                      aside = os::HiddenSideName(name, std::string(".") + suffix + ".aside");
    const int fd = os::CreateSideFileAt(dir, temp, &guard);
    if (fd < 0) {
        ::close(dir);
        return false;
    }
    ::flock(fd, LOCK_EX);  // not taken for a leftover while it is placed
    struct stat fresh {};
    ::fstat(fd, &fresh);
    bool placed = false;
    Step("replace lock file");
    if (NetworkFileSystem(folder) && fresh.st_mtime - std::max(held.st_mtime, held.st_ctime) < kUnseenWriterAge) {
        DebugLog("tCadDos: " + disk + " may not be read by this user and changed lately: it may be a live writer's", 2);
    } else if (stillUnreadable() && ::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) {
        struct stat moved {};
        if (::fstatat(dir, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && moved.st_ino == held.st_ino) {
            // Another program may have made one in the moment the name was free: that one stays.
            placed = ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST;
            ::unlinkat(dir, aside.c_str(), 0);  // its contents are nobody's to read
        } else {
            // Not the file judged above (made anew meanwhile): it goes back.
            ::renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
            placed = true;
        }
    }
    ::unlinkat(dir, temp.c_str(), 0);  // what was not placed
    ::close(fd);
    ::fsync(dir);
    ::close(dir);
    if (placed)
        DebugLog("tCadDos: " + disk + " could not be read by this user and was replaced by one every user of the archive may write", 2);
    return placed;
}

// While the file is open its inode number cannot go to another file of the same file system.
bool tArchiveWriter::LockFileStillNamed() const {
    struct stat st {};
    return ::lstat(diskPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_ino) == fileIno;
}

void tArchiveWriter::DropLockFile() {
    if (file >= 0) ::close(file);  // in a forked child this leaves the parent's locks alone
    file = -1;
    filePid = 0;
    filePath.clear();
    diskPath.clear();
}

// Takes the team's writer lock of the archive (beside its lock file), waiting for a live holder
// until `until`. A lock another workstation holds for longer than a change takes, or one still
// held when the wait ends, is told: cdLocked, the archive's LockMessage naming the workstation,
// since when and when it may be cleared. byAge: the lock a writer before left was cleared only by
// its age, so that writer may still be at work.
int32_t tCadDos::tWriteLock::TakeTeamLock(tCadDos& archive, tArchiveWriter& w, const std::string& path,
                                           std::chrono::steady_clock::time_point until, bool& byAge) {
    const std::string disk =
        w.file >= 0 && w.filePid == ::getpid() && w.filePath == path ? w.diskPath : os::ResolvePath(path);
    w.team = std::make_unique<TWriterLock>(disk);
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        const uint32_t e = w.team->TryTake();
        if (e == 0) break;
        const bool ended = std::chrono::steady_clock::now() > until;
        if (e == os::ERROR_LOCKED || (e == os::ERROR_LOCK_VIOLATION && ended)) {
            const bool named = w.team->Holder().Pid > 0 || !w.team->Holder().Workstation.empty();
            archive.fLockMessage = w.team->HolderText();
            DebugLog("tCadDos: " + archive.fLockMessage, 2);
            w.team.reset();
            return named ? cdLocked : cdIOError;
        }
        if (e != os::ERROR_LOCK_VIOLATION) {
            DebugLog("tCadDos: the archive's writer lock cannot be taken (" + os::SysErrorMessage(e) + ")", 2);
            w.team.reset();
            return cdIOError;
        }
        ++gLockWaits;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    byAge = w.team->Holder().ClearableFrom != 0;
    return cdOk;
}

tCadDos::tWriteLock::tWriteLock(tCadDos& archive, tLfwRec& drive)
    : fArchive(archive), fDrive(drive), fExceptions(std::uncaught_exceptions()) {
    tArchiveWriter& w = drive.indexes->writer;
    archive.fLockMessage.clear();
    if (!w.mutex.try_lock()) {
        ++gLockWaits;
        if (!w.mutex.try_lock_for(kWriterWait)) {
            DebugLog("tCadDos: another thread keeps the archive locked", 2);
            return;
        }
    }
    fPid = ::getpid();
    if (w.depth > 0) {  // this thread holds it already
        ++w.depth;
        fHeld = true;
        return;
    }
    const std::string path = archive.ControlPath(drive);
    const auto until = std::chrono::steady_clock::now() + kWriterWait;
    if (w.openEach) w.DropLockFile();
    os::FileHandle h = -1;
    for (int tries = 0;; ++tries) {
        h = w.LockFile(path, archive.DirIndexPath(drive, 0));
        if (h == os::INVALID_HANDLE_VALUE) {
            DebugLog("tCadDos: " + path + " cannot be opened for writing (" + std::strerror(errno) + ")", 2);
            w.mutex.unlock();
            return;
        }
        auto pause = std::chrono::microseconds(100);
        while (!os::LockFileEx(h, true, true, kWriterLockOffset, 1)) {
            if (os::GetLastError() != os::ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() > until) {
                DebugLog("tCadDos: " + path + " stays locked by another writer", 2);
                w.DropLockFile();
                w.mutex.unlock();
                return;
            }
            ++gLockWaits;
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
        }
        // The lock counts only on the file the name leads to now: one removed or replaced while
        // it was open (or waited for) is left for the current one.
        if (w.LockFileStillNamed()) break;
        w.DropLockFile();
        if (tries >= 10) {
            DebugLog("tCadDos: " + path + " keeps being replaced", 2);
            w.mutex.unlock();
            return;
        }
    }
    // Then the team's writer lock, which holds where a share hides the byte-range lock (kept for
    // older versions of the program); the programs of one machine come to it one at a time.
    bool byAge = false;
    if (const int32_t r = TakeTeamLock(archive, w, path, until, byAge); r != cdOk) {
        fFailure = r;
        if (!os::UnlockFileEx(h, kWriterLockOffset, 1)) w.DropLockFile();
        w.mutex.unlock();
        return;
    }
    // The counter and the journal's count in one read.
    uint8_t head[kJournalAt + 8] = {};
    const ssize_t got = os::PReadAll(h, head, sizeof head, 0);
    const int64_t counter = got < 0 ? -1 : CounterIn(head, static_cast<std::size_t>(got));
    const bool fresh = got >= 0 && got < 16;  // made just now (or cut): a new epoch
    const bool journalled = got == static_cast<ssize_t>(sizeof head) && GetLE(head + kJournalAt, 4) != 0;
    w.journal.clear();
    w.noted.clear();
    w.carried = 0;
    // An odd counter: a writer ended half way. What it noted in flux is settled before anything
    // else is read, and no cache can be trusted. What cannot be settled yet stays in the journal.
    const auto noted = journalled ? ReadJournal(h) : std::vector<std::pair<int32_t, int32_t>>{};
    const bool recover = counter < 0 || counter % 2 != 0 || !noted.empty();
    // Only a search still waiting for files to age: nothing was in flux, the caches stay valid.
    const bool onlyWaiting = counter >= 0 && counter % 2 == 0 && !noted.empty() &&
                             std::all_of(noted.begin(), noted.end(), [](const auto& item) {
                                 return item.first == kSweepPending || (item.first & kWaiting) != 0;
                             });
    // A lock file made anew or damaged has lost the journal of before (a user may take it for
    // stale and remove it after a crash): what a killed writer left is looked for everywhere.
    const bool lost = fresh || counter < 0;
    if (recover || lost) {
        w.journal = archive.Recover(drive, h, lost, byAge);
        w.noted.insert(w.journal.begin(), w.journal.end());
        w.carried = w.journal.size();
    }
    // A lock file made anew or damaged starts an epoch of its own: no cache from before matches.
    const int64_t before = (recover && !onlyWaiting) || fresh ? -1 : counter;
    const int64_t start = counter < 0 || fresh ? NewEpoch() + 1 : counter % 2 == 0 ? counter + 1 : counter + 2;
    Step("counter");
    if (!WriteCounterTo(h, start)) {
        DebugLog("tCadDos: " + path + " cannot be written", 2);
        w.DropLockFile();
        w.team.reset();
        w.mutex.unlock();
        return;
    }
    w.fd = h;
    w.start = start;
    w.before = before;
    w.unfinished = false;
    w.owner = std::this_thread::get_id();
    w.holder = fPid;
    w.depth = 1;
    fHeld = true;
}

tCadDos::tWriteLock::~tWriteLock() {
    // In a child forked within the operation the lock is not held (the child starts with it free).
    if (!fHeld || fPid != ::getpid()) return;
    tArchiveWriter& w = fDrive.indexes->writer;
    if (std::uncaught_exceptions() > fExceptions) w.unfinished = true;
    if (--w.depth > 0) {
        w.mutex.unlock();
        return;
    }
    // The archive object's open index goes with the lock: it is read again under the next one.
    fArchive.CloseDir();
    // Nothing of a finished operation is in flux any more: the counter turns even, in one write
    // with the journal cut back to what a writer before left unsettled. An operation that ended by
    // an exception leaves both as they are: the next writer settles what it had in flux. When that
    // cannot be written, the next writer settles the items and no cache trusts the counter meanwhile.
    bool settled = false;
    if (!w.unfinished) {
        uint8_t head[kJournalAt + 8];
        PutCounter(head, w.start + 1);
        PutLE(head + kJournalAt, w.carried, 4);
        PutLE(head + kJournalAt + 4, ~static_cast<uint32_t>(w.carried), 4);
        const bool own = w.journal.size() > w.carried;
        if (own) Step("journal");
        settled = os::PWriteAll(w.fd, head, own ? sizeof head : kJournalAt, 0);
    } else {
        DebugLog("tCadDos: an operation ended by an exception; what it had in flux is settled by the next writer", 2);
    }
    {
        // The caches followed every change of this operation: they stay valid when they were.
        TIndexLock guard;
        tExIndexArr& cache = *fDrive.indexes;
        const int64_t now = settled ? w.start + 1 : -1;
        if (cache.counter != w.before || w.before < 0) cache.counter = -1;
        else cache.counter = now;
        if (cache.listings.counter != w.before || w.before < 0) cache.listings.counter = -1;
        else cache.listings.counter = now;
    }
    w.journal.clear();
    w.noted.clear();
    w.carried = 0;
    w.unfinished = false;
    w.owner = std::thread::id();
    w.holder = 0;
    // Let go of the team's writer lock, then of the byte-range lock (the file stays open for the
    // next operation).
    if (w.team) w.team->Release();
    if (!os::UnlockFileEx(w.fd, kWriterLockOffset, 1)) {
        if (w.fd == w.file) w.DropLockFile();
        else os::CloseHandle(w.fd);
    }
    w.fd = -1;
    w.mutex.unlock();
}

bool tCadDos::LockStillHeld(tLfwRec& drive) const {
    const tArchiveWriter& w = drive.indexes->writer;
    if (w.fd < 0 || w.holder != ::getpid() || w.owner.load() != std::this_thread::get_id()) return false;
    if (w.team) {
        if (const uint32_t e = w.team->CheckHeld()) {
            DebugLog("tCadDos: the archive's writer lock is no longer held (" + os::SysErrorMessage(e) +
                         "): nothing more is written",
                     2);
            return false;
        }
    }
    if (w.LockFileStillNamed()) return true;
    DebugLog("tCadDos: " + ControlPath(drive) + " was removed or replaced during the operation: nothing more is written", 2);
    return false;
}

bool tCadDos::Journal(tLfwRec& drive, const std::vector<std::pair<int32_t, int32_t>>& items) {
    tArchiveWriter& w = drive.indexes->writer;
    if (w.fd < 0 || w.holder != ::getpid() || w.owner.load() != std::this_thread::get_id()) {
        Broken("tCadDos:Journal", "Schreibsperre fehlt.");
        return false;
    }
    const std::size_t had = w.journal.size();
    for (const auto& item : items)
        if (w.noted.insert(item).second) w.journal.push_back(item);
    if (w.journal.size() == had || WriteJournal(w.fd, w.journal, had)) return true;
    for (std::size_t i = had; i < w.journal.size(); ++i) w.noted.erase(w.journal[i]);
    w.journal.resize(had);
    DebugLog("tCadDos: " + ControlPath(drive) + " cannot be written", 2);
    return false;
}

std::vector<std::pair<int32_t, int32_t>> tCadDos::Recover(tLfwRec& drive, int fd, bool lost, bool byAge) {
    const auto stored = lost ? std::vector<std::pair<int32_t, int32_t>>{} : ReadJournal(fd);
    auto items = stored;
    const auto pending = [](const std::pair<int32_t, int32_t>& item) { return item.first == kSweepPending; };
    const auto waiting = [](const std::pair<int32_t, int32_t>& item) { return (item.first & kWaiting) != 0; };
    if (lost && std::none_of(items.begin(), items.end(), pending)) items.emplace_back(kSweepPending, 0);
    if (items.empty()) return items;
    // Per item whether its writer is known gone.
    std::vector<bool> gone(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) gone[i] = !byAge && !waiting(items[i]);
    const bool timed = std::any_of(items.begin(), items.end(), pending) ||
                       std::find(gone.begin(), gone.end(), false) != gone.end();
    // The lock file's clock now (the file system's own, as the files' times are).
    int64_t now = -1;
    struct stat self {};
    if (timed && ::futimens(fd, nullptr) == 0 && ::fstat(fd, &self) == 0) now = self.st_mtime + gClockShift - kSweepEpoch;
    const bool due = std::any_of(items.begin(), items.end(), [&](const auto& item) {
        return (!pending(item) && !waiting(item)) || (pending(item) && now >= 0 && item.second <= now);
    });
    const auto keep = [&](const std::vector<std::pair<int32_t, int32_t>>& left) {
        if (left != stored) WriteJournal(fd, left);
        return left;
    };
    if (!due) return keep(items);
    DebugLog("tCadDos: settling " + std::to_string(items.size()) + " items a writer left in flux", 2);
    std::unordered_set<int32_t> drawings, folders;
    const auto indexFiles = IndexFiles(drive);
    for (const auto& [n, file] : indexFiles) {
        const bool read = ScanIndexPath(file, [&](const uint8_t* raw) {
            (RawIsDir(raw) ? folders : drawings).insert(RawNumber(raw));
            return true;
        });
        if (!read) {
            // An index that cannot be read may list anything: the items stay in the journal, ahead
            // of what the next operations note, until a writer can settle them.
            DebugLog("tCadDos: index " + std::to_string(n) + " cannot be read; the items stay noted", 2);
            return keep(items);
        }
    }
    // A writer not known gone may still be at work (a share hid its lock): its files go only once
    // older than any live writer's; a younger one keeps its item, to be looked at when it ripens.
    std::vector<std::pair<int32_t, int32_t>> left;
    int64_t again = -1;
    const auto mayGo = [&](std::size_t i, const struct stat& st) {
        if (gone[i]) return true;
        if (now >= 0 && now + kSweepEpoch - st.st_mtime >= kLeftoverAge) return true;
        const int64_t ripe = static_cast<int64_t>(st.st_mtime) + kLeftoverAge;
        again = again < 0 ? ripe : std::min(again, ripe);
        return false;
    };
    const auto wait = [&](std::size_t i) { left.emplace_back(items[i].first | kWaiting, items[i].second); };
    // Unlisted folders first: an index that no index lists cannot be reached, whatever it lists.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int32_t kindOf = items[i].first & ~kWaiting, number = items[i].second;
        if (kindOf == kInFluxNewIndex) {
            const std::string index = os::ResolvePath(DirIndexPath(drive, number));
            if (!RemoveNewIndexFiles({index}, [&](const struct stat& st) { return mayGo(i, st); })) wait(i);
        } else if (kindOf == kInFluxFolder && number > 0 && folders.count(number) == 0) {
            bool empty = true;
            ScanIndexFile(drive, number, [&](const uint8_t*) { return empty = false; });
            struct stat st {};
            const std::string index = os::ResolvePath(DirIndexPath(drive, number));
            if (empty && ::lstat(index.c_str(), &st) == 0) {
                if (!mayGo(i, st)) {
                    wait(i);
                } else {
                    Step("settle index");
                    EraseFilePlain(index);
                }
            }
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int32_t kindOf = items[i].first & ~kWaiting, number = items[i].second;
        if (kindOf != kInFluxData || drawings.count(number) != 0) continue;
        struct stat st {};
        if (::lstat(os::ResolvePath(FilePath(drive, number)).c_str(), &st) != 0) continue;
        if (mayGo(i, st)) EraseDataFile(drive, number);
        else wait(i);
    }
    if (std::any_of(items.begin(), items.end(), pending)) {
        const int64_t sweep = now < 0 ? 0 : SweepLeftovers(drive, indexFiles, drawings, folders, now + kSweepEpoch);
        if (sweep >= 0) again = again < 0 ? sweep : std::min(again, sweep);
    }
    if (!left.empty() && again < 0) again = 0;  // the clock could not be read: looked at by the next writer
    if (again >= 0) left.emplace_back(kSweepPending, static_cast<int32_t>(std::min<int64_t>(again - kSweepEpoch, INT32_MAX)));
    drive.highfil_nr = -1;
    return keep(left);
}

// What a killed writer leaves that its journal named: a data file or a folder index made empty by
// a create and listed by no index, and an index's new file. Only empty ones go (a drawing may be
// opened by its number alone), and only ones older than kLeftoverAge by the file system's clock.
int64_t tCadDos::SweepLeftovers(tLfwRec& drive, const std::vector<std::pair<int32_t, std::string>>& indexFiles,
                                const std::unordered_set<int32_t>& drawings, const std::unordered_set<int32_t>& folders,
                                int64_t now) {
    int64_t again = -1;
    // Whether the file is an empty regular one, old enough to go; a young one sets when to look again.
    const auto leftOver = [&](const std::string& path, bool anySize) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (!anySize && st.st_size != 0)) return false;
        if (now - st.st_mtime >= kLeftoverAge) return true;
        const int64_t ripe = static_cast<int64_t>(st.st_mtime) + kLeftoverAge;
        again = again < 0 ? ripe : std::min(again, ripe);
        return false;
    };
    std::vector<std::string> indexes;
    for (const auto& item : indexFiles) indexes.push_back(item.second);
    RemoveNewIndexFiles(indexes, [&](const struct stat& st) {
        if (now - st.st_mtime >= kLeftoverAge) return true;
        const int64_t ripe = static_cast<int64_t>(st.st_mtime) + kLeftoverAge;
        again = again < 0 ? ripe : std::min(again, ripe);
        return false;
    });
    for (const auto& [n, file] : indexFiles) {
        if (n > 0 && folders.count(n) == 0 && leftOver(file, false)) {
            Step("settle index");
            EraseFilePlain(file);
            IndexChanged(drive, n);
        }
    }
    const std::string dataFolder = os::ResolvePath(Parent(FilePath(drive, 1)));
    const std::string ext = os::FoldCase(drive.fileext);
    std::vector<int32_t> unlisted;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dataFolder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        // nnnnnn.<ext>: the name the layout gives a drawing number, and no other.
        const std::string name = it->path().filename().string();
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos || dot < 6 || dot > 10 || os::FoldCase(name.substr(dot + 1)) != ext ||
            name.find_first_not_of("0123456789") != dot)
            continue;
        const int64_t number = std::stoll(name.substr(0, dot));
        if (number > 0 && number <= INT32_MAX && IntToStrZero(static_cast<int32_t>(number), 6) == name.substr(0, dot) &&
            drawings.count(static_cast<int32_t>(number)) == 0 && leftOver(dataFolder + "/" + name, false))
            unlisted.push_back(static_cast<int32_t>(number));
    }
    for (const int32_t number : unlisted) EraseDataFile(drive, number);
    if (!unlisted.empty()) DebugLog("tCadDos: " + std::to_string(unlisted.size()) + " data files listed by nothing removed", 2);
    return again;
}

int64_t tCadDos::CacheCounter(tLfwRec& drive) const {
    const tArchiveWriter& w = drive.indexes->writer;
    if (w.holder == ::getpid() && w.owner.load() == std::this_thread::get_id()) return w.before;  // while held
    const int64_t c = ReadCounterOf(ControlPath(drive));
    return c >= 0 && c % 2 == 0 ? c : -1;
}

void tCadDos::CheckPathCache(tLfwRec& drive) {
    if (FASTMODE) return;
    const int64_t c = CacheCounter(drive);
    TIndexLock guard;
    tExIndexArr& cache = *drive.indexes;
    if (c >= 0 && c == cache.counter) return;
    cache.recs.clear();
    cache.counter = c;
}

void tCadDos::IndexChanged(tLfwRec& drive, int32_t number) {
    if (!drive.indexes) return;
    TIndexLock guard;
    DropCachedDir(drive.indexes, number);
    drive.indexes->listings.changed.insert(number);
}

int32_t tCadDos::DeleteDirEntOf(int32_t number, tDirEnt& entry) {
    const int32_t count = GetDirEntCount();
    for (int32_t i = fVirtual + 1; i <= count; ++i) {
        ReadDirEnt(i, entry);
        if (entry.IsDir() && entry.number == number) {
            DeleteDirEnt(i);
            return i;
        }
    }
    return -1;
}

void tCadDos::ForgetRemovedDir(tLfwRec& drive, const tStack& stack) {
    DropCachedDir(drive.indexes, stack.v[static_cast<std::size_t>(stack.Depth() - 1)]);
    DropCachedDir(drive.indexes, stack.Top());
    // A current folder inside the removed one goes back to the parent.
    tStack& cur = drive.stack;
    if (cur.Depth() >= stack.Depth() &&
        std::equal(cur.v.begin() + 1, cur.v.begin() + stack.Depth() + 1, stack.v.begin() + 1))
        cur.v[0] = stack.Depth() - 1;
}

bool tCadDos::EraseDataFile(tLfwRec& drive, int32_t number) {
    const std::string file = os::ResolvePath(FilePath(drive, number));
    if (!FilePresent(file)) return true;
    Step("erase data file");
    if (!EraseFilePlain(file)) return false;
    if (drive.dataNames) drive.dataNames->Removed(FileNamePart(file));
    return true;
}

// The tree is walked by the numbers its indexes store, never by paths built from their names:
// index files come from other installations, and a stored name such as "", "." or "..\KEEP" would
// lead back into the folder or out of it. The whole tree is checked before anything is deleted.
int32_t tCadDos::DeleteTree(const std::string& path) {
    tLfwRec* drive = DriveOf(path);
    if (!drive) return cdInvalidDrive;
    // The tree is planned under the lock: nothing is saved into its folders meanwhile.
    tWriteLock lock(*this, *drive);
    if (!lock.Held()) return lock.Failure();
    tStack stack;
    if (const int32_t r = SearchPath(path, drive, stack, "DeleteTree"); r != cdOk) return r;
    if (stack.Depth() < 2) return cdPathNotFound;
    // Folders listed by the levels above: a folder of the tree may not be one of them.
    std::set<int32_t> outside;
    for (int32_t d = 1; d < stack.Depth(); ++d) {
        std::vector<tDirEnt> entries;
        if (!ReadFolder(*drive, stack.v[static_cast<std::size_t>(d)], entries)) return cdIOError;
        for (const tDirEnt& e : entries)
            if (e.IsDir()) outside.insert(e.number);
    }
    for (int32_t d = 1; d <= stack.Depth(); ++d) outside.erase(stack.v[static_cast<std::size_t>(d)]);
    std::string display;
    ExGetDirStack(*drive, stack, display);
    std::set<int32_t> seen{stack.Top()};
    std::vector<tTreeFolder> plan;
    if (const int32_t r = PlanTree(*drive, stack, display, outside, seen, plan); r != cdOk) return r;
    if (const int32_t r = CheckListedOutside(*drive, stack, plan); r != cdOk) return r;
    // Every index that changes must take it before anything is erased.
    for (const tTreeFolder& f : plan) {
        for (const int32_t n : {f.stack.v[static_cast<std::size_t>(f.stack.Depth() - 1)], f.stack.Top()}) {
            const os::FileHandle h = os::CreateFile(DirIndexPath(*drive, n), os::GENERIC_READ | os::GENERIC_WRITE,
                                                    os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE,
                                                    os::OPEN_EXISTING);
            if (h == os::INVALID_HANDLE_VALUE) {
                DebugLog("tCadDos.DeleteTree: " + f.display + ": an index cannot be written", 2);
                return cdIOError;
            }
            os::CloseHandle(h);
        }
    }
    // How many entries of the tree list each data file; everything that goes is in flux.
    std::unordered_map<int32_t, int32_t> listings;
    std::vector<std::pair<int32_t, int32_t>> flux;
    for (const tTreeFolder& f : plan) {
        flux.emplace_back(kInFluxFolder, f.stack.Top());
        for (const tDirEnt& d : f.drawings)
            if (++listings[d.number] == 1) flux.emplace_back(kInFluxData, d.number);
    }
    if (!Journal(*drive, flux)) return cdIOError;
    // Subfolders whose contents are gone wait, by parent, for their entries to go with the
    // parent's own in one write (the plan holds subfolders before their parents).
    std::unordered_map<int32_t, std::vector<const tTreeFolder*>> emptied;
    const auto parentOf = [](const tStack& s) { return s.v[static_cast<std::size_t>(s.Depth() - 1)]; };
    for (const tTreeFolder& f : plan) {
        const int32_t number = f.stack.Top();
        const auto children = std::move(emptied[number]);
        emptied.erase(number);
        if (const int32_t r = EraseFromFolder(*drive, number, f.display, f.drawings, children, true, listings);
            r != cdOk)
            return r;
        emptied[parentOf(f.stack)].push_back(&f);
    }
    // Then the top folder's entry in its parent, which keeps its other entries.
    return EraseFromFolder(*drive, parentOf(stack), display, {}, emptied[parentOf(stack)], false, listings);
}

std::vector<std::pair<int32_t, std::string>> tCadDos::IndexFiles(tLfwRec& drive) const {
    std::map<int32_t, std::string> files{{0, os::ResolvePath(DirIndexPath(drive, 0))}};
    // Folder indexes lie in INHALT, special-folder indexes in the base folder (one folder when flat).
    const std::string folderIndexes = os::ResolvePath(Parent(DirIndexPath(drive, 1)));
    const std::string specialIndexes = os::ResolvePath(Parent(DirIndexPath(drive, -1)));
    for (const std::string& folder : std::set<std::string>{folderIndexes, specialIndexes}) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string onDisk = it->path().filename().string();
            const std::string name = os::FoldCase(onDisk);
            // INHnnnn.<ext> and Sn.<ext>, with as many digits as the number needs; anything else
            // is no index of this drive.
            const std::size_t start =
                name.rfind("INH", 0) == 0 ? 3 : name.rfind('S', 0) == 0 ? 1 : std::string::npos;
            if (start == std::string::npos) continue;
            const std::size_t dot = name.find('.', start);
            if (dot == std::string::npos || dot == start || dot - start > 10) continue;
            const std::string digits = name.substr(start, dot - start);
            if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
            const int64_t value = std::stoll(digits);
            const int64_t number = start == 1 ? -value : value;
            if (number < INT32_MIN || number > INT32_MAX) continue;
            const auto n = static_cast<int32_t>(number);
            // Only the name the layout gives that number (no further leading zeros), in its folder.
            if (n != 0 && os::FoldCase(FileNamePart(DirIndexPath(drive, n))) == name &&
                (n >= 0 ? folderIndexes : specialIndexes) == folder)
                files.emplace(n, folder + "/" + onDisk);
        }
    }
    return {files.begin(), files.end()};
}

bool tCadDos::ScanIndexFile(tLfwRec& drive, int32_t number, const std::function<bool(const uint8_t*)>& visit) const {
    return ScanIndexPath(os::ResolvePath(DirIndexPath(drive, number)), visit);
}

bool tCadDos::ScanIndexPath(const std::string& path, const std::function<bool(const uint8_t*)>& visit) {
    const int h = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (h < 0) return errno == ENOENT;  // gone since it was listed: lists nothing
    struct stat st {};
    if (::fstat(h, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(h);
        return false;
    }
    thread_local std::vector<uint8_t> block(static_cast<std::size_t>(cDirEntSize) * 1024);
    std::size_t held = 0;
    bool ok = true, more = true;
    while (more) {
        const ssize_t got = ::read(h, block.data() + held, block.size() - held);
        if (got < 0 && errno == EINTR) continue;
        ok = got >= 0;
        more = got > 0;
        if (!more) break;
        held += static_cast<std::size_t>(got);
        const std::size_t whole = held - held % cDirEntSize;
        for (std::size_t at = 0; more && at < whole; at += cDirEntSize) more = visit(block.data() + at);
        std::memmove(block.data(), block.data() + whole, held - whole);
        held -= whole;
    }
    ::close(h);
    return ok;
}

int32_t tCadDos::CheckListedOutside(tLfwRec& drive, const tStack& top, const std::vector<tTreeFolder>& plan) {
    std::unordered_set<int32_t> folders, drawings;
    for (const tTreeFolder& f : plan) {
        folders.insert(f.stack.Top());
        for (const tDirEnt& d : f.drawings) drawings.insert(d.number);
    }
    const int32_t parent = top.v[static_cast<std::size_t>(top.Depth() - 1)];
    bool ownEntry = false;
    for (const auto& [folder, file] : IndexFiles(drive)) {
        const auto n = folder;  // a lambda may not capture a structured binding (clang 14)
        if (folders.count(n) != 0) continue;
        tDirEnt listed;
        bool found = false;
        const bool read = ScanIndexPath(file, [&](const uint8_t* raw) {
            const bool dir = RawIsDir(raw);
            const int32_t number = RawNumber(raw);
            if (dir ? folders.count(number) == 0 : drawings.count(number) == 0) return true;
            // The one entry that leads into the tree goes with it.
            if (n == parent && dir && number == top.Top() && !ownEntry) return ownEntry = true;
            DecodeDirEnt(raw, listed);
            found = true;
            return false;
        });
        if (!read) {
            DebugLog("tCadDos.DeleteTree: index " + std::to_string(n) + " cannot be read", 2);
            return cdIOError;
        }
        if (found) {
            DebugLog("tCadDos.DeleteTree: " + std::string(listed.IsDir() ? "folder " : "drawing ") +
                         std::to_string(listed.number) + " is listed outside the tree as \"" + listed.DecodedName() +
                         "\" in index " + std::to_string(n),
                     2);
            return cdBadIndexEntry;
        }
    }
    return cdOk;
}

bool tCadDos::ReadFolder(tLfwRec& drive, int32_t number, std::vector<tDirEnt>& entries) {
    entries.clear();
    if (!OpenDir(drive, number, true, true)) return false;
    const int32_t count = GetDirEntCount();
    tDirEnt e;
    for (int32_t i = fVirtual + 1; i <= count; ++i) {
        ReadDirEnt(i, e);
        entries.push_back(e);
    }
    CloseDir();
    return true;
}

int32_t tCadDos::PlanTree(tLfwRec& drive, const tStack& stack, const std::string& display,
                          const std::set<int32_t>& outside, std::set<int32_t>& seen, std::vector<tTreeFolder>& plan) {
    std::vector<tDirEnt> entries;
    if (!ReadFolder(drive, stack.Top(), entries)) return cdNotFound;
    tTreeFolder folder{stack, display, {}};
    const auto refuse = [&](const tDirEnt& e, const char* why) {
        DebugLog("tCadDos.DeleteTree: " + display + ": entry \"" + e.DecodedName() + "\" (" +
                     std::to_string(e.number) + ") " + why,
                 2);
        return cdBadIndexEntry;
    };
    for (const tDirEnt& e : entries) {
        const std::string name = TrimSpaces(e.DecodedName());
        if (!IsEntryName(name)) return refuse(e, "is no name");
        if (!e.IsDir()) {
            folder.drawings.push_back(e);
            continue;
        }
        const auto chainEnd = stack.v.begin() + stack.Depth() + 1;
        if (e.number <= 0 || std::find(stack.v.begin() + 1, chainEnd, e.number) != chainEnd ||
            outside.count(e.number) != 0 || !seen.insert(e.number).second)
            return refuse(e, "is no folder below");
        if (stack.Depth() >= cMaxStackDepth) return refuse(e, "lies too deep");
        tStack child = stack;
        child.v[0] = stack.Depth() + 1;
        child.v[static_cast<std::size_t>(child.v[0])] = e.number;
        if (const int32_t r = PlanTree(drive, child, display + "\\" + name, outside, seen, plan); r != cdOk) return r;
    }
    plan.push_back(std::move(folder));  // after its subfolders
    return cdOk;
}

int32_t tCadDos::EraseFromFolder(tLfwRec& drive, int32_t number, const std::string& display,
                                 const std::vector<tDirEnt>& drawings, const std::vector<const tTreeFolder*>& children,
                                 bool all, std::unordered_map<int32_t, int32_t>& listings) {
    // A handler called since a subfolder was emptied may have saved into it: then it stays.
    for (const tTreeFolder* c : children) {
        int32_t size = 0;
        if (!GetFileSizePlain(DirIndexPath(drive, c->stack.Top()), size, false)) return cdIOError;
        if (size > 0) {
            DebugLog("tCadDos.DeleteTree: " + c->display + " got new entries meanwhile and stays", 2);
            return cdDirNotEmpty;
        }
    }
    if (drawings.empty() && children.empty()) return cdOk;
    if (!OpenDir(drive, number, false, false)) return cdIOError;
    // Which stored entries go: the planned drawings (by number and name) and the emptied subfolders.
    std::map<std::pair<int32_t, std::string>, int32_t> plannedDrawings;
    for (const tDirEnt& e : drawings) ++plannedDrawings[{e.number, e.name}];
    std::map<int32_t, const tTreeFolder*> plannedFolders;
    for (const tTreeFolder* c : children) plannedFolders[c->stack.Top()] = c;
    const std::vector<uint8_t> stored = fWrite;
    const std::size_t count = stored.size() / cDirEntSize;
    std::vector<tDirEnt> entries(count);
    std::vector<const tTreeFolder*> folderOf(count, nullptr);
    std::vector<bool> gone(count, false);
    bool keptAny = false;
    for (std::size_t k = 0; k < count; ++k) {
        tDirEnt& e = entries[k];
        DecodeDirEnt(&stored[k * cDirEntSize], e);
        if (e.IsDir()) {
            const auto it = plannedFolders.find(e.number);
            if (it != plannedFolders.end() && it->second) {
                folderOf[k] = it->second;
                it->second = nullptr;
                gone[k] = true;
            }
        } else {
            const auto it = plannedDrawings.find({e.number, e.name});
            if (it != plannedDrawings.end() && it->second > 0) {
                --it->second;
                gone[k] = true;
            }
        }
        keptAny = keptAny || !gone[k];
    }
    // The plan was made under the lock: anything else left in a folder of the tree is not ours to drop.
    if (all && keptAny) {
        CloseDir();
        return cdDirNotEmpty;
    }
    const auto write = [&] {
        fWrite.clear();
        for (std::size_t k = 0; k < count; ++k)
            if (!gone[k]) fWrite.insert(fWrite.end(), stored.begin() + static_cast<std::ptrdiff_t>(k * cDirEntSize),
                                        stored.begin() + static_cast<std::ptrdiff_t>((k + 1) * cDirEntSize));
        fWriteStored = 0;
        fWriteDirty = true;
        fWriteAppend = false;
        return CommitDir();
    };
    // The entries go in one write; then the subfolders' (empty) indexes and the drawings' data files
    // (listings counts the tree's entries per data file). One that cannot go gets its entry back,
    // with the drawings not reached yet.
    if (!write()) {
        CloseDir();
        return cdIOError;
    }
    int32_t r = cdOk;
    std::vector<const tTreeFolder*> removedFolders;
    std::vector<std::size_t> removedDrawings;
    for (std::size_t k = 0; k < count; ++k) {
        if (!folderOf[k]) continue;
        Step("erase index");
        if (EraseFilePlain(DirIndexPath(drive, entries[k].number))) {
            removedFolders.push_back(folderOf[k]);
        } else {
            DebugLog("tCadDos.DeleteTree: " + folderOf[k]->display + ": its index cannot be erased", 2);
            gone[k] = false;
            r = cdIOError;
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (!gone[k] || folderOf[k]) continue;
        if (r != cdOk) {
            gone[k] = false;
            continue;
        }
        int32_t& left = listings[entries[k].number];
        if (--left == 0 && !EraseDataFile(drive, entries[k].number)) {
            ++left;
            DebugLog("tCadDos.DeleteTree: " + display + ": data file of \"" + entries[k].DecodedName() +
                         "\" cannot be erased",
                     2);
            gone[k] = false;
            r = cdIOError;
            continue;
        }
        removedDrawings.push_back(k);
    }
    if (r != cdOk) write();
    CloseDir();
    for (const tTreeFolder* c : removedFolders) {
        IndexChanged(drive, c->stack.Top());
        ForgetRemovedDir(drive, c->stack);
    }
    // The handlers last: what they do meets the folder as it now is.
    for (const tTreeFolder* c : removedFolders) ArchiveNotify(c->display, "");
    for (const std::size_t k : removedDrawings) {
        const std::string name = TrimSpaces(entries[k].DecodedName());
        ArchiveNotify(display + "\\" + name, name);
    }
    return r;
}

void tCadDos::RestoreDirEnt(int32_t n, const tDirEnt& entry) {
    if (!fWriting) return Broken("tCadDos:RestoreDirEnt", "Datei nicht geöffnet");
    const int32_t i = std::clamp(n - fVirtual, 1, Stored() + 1);
    uint8_t raw[cDirEntSize];
    EncodeDirEnt(entry, raw);
    fWrite.insert(fWrite.begin() + static_cast<std::ptrdiff_t>(i - 1) * cDirEntSize, raw, raw + cDirEntSize);
    fWriteDirty = true;
    if (i <= fWriteStored) fWriteAppend = false;
}

// ---- drawings --------------------------------------------------------------------------------

int32_t tCadDos::OpenFolderOf(const std::string& path, std::string& last, tLfwRec*& drive, tStack& stack,
                              const std::string& caller) {
    std::string folder;
    SplitLast(path, folder, last);
    if (const int32_t r = SearchPath(folder, drive, stack, caller); r != cdOk) return r;
    return OpenDir(*drive, stack.Top(), false, false) ? cdOk : cdIOError;
}

int32_t tCadDos::exRename(const std::string& oldPath, const std::string& newName) {
    std::string last;
    tLfwRec* drive = DriveOf(oldPath);
    if (!drive) return cdInvalidDrive;
    tWriteLock lock(*this, *drive);
    if (!lock.Held()) return lock.Failure();
    tStack stack;
    if (const int32_t r = OpenFolderOf(oldPath, last, drive, stack, "exRename"); r != cdOk) return r;
    tDirEnt e, other;
    int32_t r = cdOk;
    const std::string name = NormName(newName);
    const int32_t pos = FindEntry(last, 255, e);
    if (pos < 0)
        r = cdNotFound;
    else if (e.number < 0)
        r = cdSpecialRename;
    else if (name.empty())
        r = e.IsDir() ? cdEmptyDirName : cdEmptyDrawingName;
    else if (name.size() > cDirEntNameSize)
        r = cdNameTooLong;
    else if (FindEntry(name, 255, other) >= 0)
        r = cdExists;
    if (r == cdOk) {
        // Out and in again in memory, written once: a failed write leaves the old name.
        DeleteDirEnt(pos);
        e.name = name;
        e.flags = 0;
        r = SortInEnt(e);
        if (r == cdOk && !CommitDir()) r = cdIOError;
    }
    if (r == cdOk) {
        ArchiveNotify(oldPath, last);
        ArchiveNotify(oldPath, name);
    }
    CloseDir();
    return r;
}

int32_t tCadDos::exErase(const std::string& path) {
    std::string last;
    tLfwRec* drive = DriveOf(path);
    if (!drive) return cdInvalidDrive;
    tWriteLock lock(*this, *drive);
    if (!lock.Held()) return lock.Failure();
    tStack stack;
    if (const int32_t r = OpenFolderOf(path, last, drive, stack, "exErase"); r != cdOk) return r;
    tDirEnt e;
    int32_t r = cdOk;
    // "", "." or ".." name no drawing, whatever a damaged index may hold under them.
    const int32_t pos = IsEntryName(TrimSpaces(last)) ? FindEntry(last, 0, e) : -1;
    if (pos < 0) {
        r = cdNotFound;
    } else {
        // The entry goes before its data file: a step that fails leaves the entry with its file.
        const bool shared = DrawingListedElsewhere(*drive, stack.Top(), pos, e.number);
        DeleteDirEnt(pos);
        if ((!shared && !Journal(*drive, {{kInFluxData, e.number}})) || !CommitDir()) {
            r = cdIOError;
        } else if (!shared && !EraseDataFile(*drive, e.number)) {
            RestoreDirEnt(pos, e);
            CommitDir();
            r = cdIOError;
        }
        if (r == cdOk) ArchiveNotify(path, last);
    }
    CloseDir();
    return r;
}

bool tCadDos::DrawingListedElsewhere(tLfwRec& drive, int32_t folder, int32_t position, int32_t number) {
    const int32_t count = GetDirEntCount();
    tDirEnt e;
    for (int32_t i = fVirtual + 1; i <= count; ++i) {
        if (i == position) continue;
        ReadDirEnt(i, e);
        if (!e.IsDir() && e.number == number) return true;
    }
    if (!FilePresent(FilePath(drive, number))) return false;  // nothing to keep
    TIndexLock guard;
    tDrawingListings& l = drive.indexes->listings;
    if (!RefreshListings(drive, l)) return true;  // an index that cannot be read may list it
    std::vector<int32_t> candidates;
    for (auto it = std::lower_bound(l.base.begin(), l.base.end(), std::make_pair(number, INT32_MIN));
         it != l.base.end() && it->first == number; ++it)
        if (l.current.count(it->second) == 0) candidates.push_back(it->second);
    for (const auto& [n, numbers] : l.current)
        if (std::binary_search(numbers.begin(), numbers.end(), number)) candidates.push_back(n);
    // What the listing names is read again: another workstation may have erased it since.
    for (const int32_t n : candidates) {
        if (n == folder) continue;
        std::vector<int32_t> numbers;
        if (!ReadListing(drive, n, numbers)) return true;
        const bool listed = std::binary_search(numbers.begin(), numbers.end(), number);
        l.current[n] = std::move(numbers);
        if (listed) return true;
    }
    return false;
}

bool tCadDos::ReadListing(tLfwRec& drive, int32_t number, std::vector<int32_t>& numbers) const {
    numbers.clear();
    const bool read = ScanIndexFile(drive, number, [&](const uint8_t* raw) {
        if (!RawIsDir(raw)) numbers.push_back(RawNumber(raw));
        return true;
    });
    std::sort(numbers.begin(), numbers.end());
    return read;
}

bool tCadDos::RefreshListings(tLfwRec& drive, tDrawingListings& l) {
    const int64_t counter = CacheCounter(drive);
    if (!l.built || counter < 0 || l.counter != counter) {
        l = tDrawingListings{};
        for (const auto& [n, file] : IndexFiles(drive)) {
            l.indexes.push_back(n);
            const bool read = ScanIndexPath(file, [&, n = n](const uint8_t* raw) {
                if (!RawIsDir(raw)) l.base.emplace_back(RawNumber(raw), n);
                return true;
            });
            if (!read) {
                l = tDrawingListings{};
                return false;
            }
        }
        std::sort(l.base.begin(), l.base.end());
        l.counter = counter;
        l.built = true;
        return true;
    }
    for (const int32_t n : l.changed) {
        std::vector<int32_t> numbers;
        if (!ReadListing(drive, n, numbers)) return false;  // stays changed
        l.current[n] = std::move(numbers);
    }
    l.changed.clear();
    return true;
}

int32_t tCadDos::exSetCadFlags(const std::string& path, uint8_t flags) {
    std::string last;
    tLfwRec* drive = DriveOf(path);
    if (!drive) return cdInvalidDrive;
    tWriteLock lock(*this, *drive);
    if (!lock.Held()) return lock.Failure();
    tStack stack;
    if (const int32_t r = OpenFolderOf(path, last, drive, stack, "exSetCadFlags"); r != cdOk) return r;
    tDirEnt e;
    int32_t r = cdOk;
    const int32_t pos = FindEntry(last, 255, e);
    if (pos < 0) {
        r = cdNotFound;
    } else if (e.number < 0) {
        r = cdSpecialFlags;
    } else {
        e.flags = flags;
        WriteDirEnt(pos, e);
        if (!CommitDir()) r = cdIOError;
    }
    CloseDir();
    return r;
}

int32_t tCadDos::exRewrite(std::unique_ptr<tFile>& file, const std::string& path) {
    return exRewriteFlags(file, path, 0);
}

int32_t tCadDos::exRewriteFlags(std::unique_ptr<tFile>& file, const std::string& path, uint8_t attributes) {
    file.reset();
    std::string folder, last;
    SplitLast(path, folder, last);
    std::string name = last;
    StripCadExt(name);
    name = NormName(name);
    if (name.empty()) return cdEmptyDrawingName;
    if (name.size() > cDirEntNameSize) return cdNameTooLong;
    tLfwRec* drive = DriveOf(folder);
    if (!drive) return cdInvalidDrive;
    // The folder is found under the lock: one removed meanwhile is not found, rather than another
    // folder that took its number.
    tWriteLock lock(*this, *drive);
    if (!lock.Held()) return lock.Failure();
    tStack stack;
    if (const int32_t r = SearchPath(folder, drive, stack, "exRewrite"); r != cdOk) return r;
    if (!OpenDir(*drive, stack.Top(), false, false)) return cdIOError;
    tDirEnt e;
    e.name = name;
    e.attr = attributes & static_cast<uint8_t>(~6u);
    // The data file first, then the entry, so that no entry is ever without its data file.
    std::unique_ptr<tFile> f;
    int32_t r = ClaimDataFile(*drive, e.number, f);
    if (r == cdOk) {
        r = SortInEnt(e);
        if (r == cdOk && !CommitDir()) r = cdIOError;
        if (r == cdOk) {
            file = std::move(f);
        } else {
            f.reset();
            EraseDataFile(*drive, e.number);
        }
        if (file) ArchiveNotify(path, name);
    }
    CloseDir();
    return r;
}

int32_t tCadDos::ClaimDataFile(tLfwRec& drive, int32_t& number, std::unique_ptr<tFile>& file) {
    for (int32_t taken = 0;; ++taken) {
        number = GetFreeNumber(drive, false);
        if (!Journal(drive, {{kInFluxData, number}})) return cdIOError;
        const std::string path = FilePath(drive, number);
        auto f = std::make_unique<tFile>(path, "tCadDos:ExRewrite");
        Step("create data file");
        f->SetReportErrors(false);
        const bool created = f->RewriteNew();
        // The spelling the file has on disk, which may be a case variant already there.
        if (created || f->LastError() == static_cast<int16_t>(os::ERROR_FILE_EXISTS))
            if (drive.dataNames) drive.dataNames->Added(FileNamePart(os::ResolvePath(path)));
        if (created) {
            // Every user who may write the archive may write the drawing (the umask took bits off).
            os::SetGroupAndModeOf(os::ResolvePath(path), drive.indexes->writer.gid, drive.indexes->writer.mode);
            file = std::move(f);
            return cdOk;
        }
        // A file made without the lock (an older program) took that number: the next free one.
        if (f->LastError() != static_cast<int16_t>(os::ERROR_FILE_EXISTS) || taken >= 10000)
            return f->LastError() != 0 ? f->LastError() : cdIOError;
        drive.highfil_nr = -1;
    }
}

int32_t tCadDos::ClaimDirIndex(tLfwRec& drive, int32_t& number) {
    for (int32_t taken = 0;; ++taken) {
        number = GetFreeNumber(drive, true);
        if (!Journal(drive, {{kInFluxFolder, number}})) return cdIOError;
        Step("create index");
        const os::FileHandle h = os::CreateFile(DirIndexPath(drive, number), os::GENERIC_READ | os::GENERIC_WRITE,
                                                os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE,
                                                os::CREATE_NEW);
        if (h != os::INVALID_HANDLE_VALUE) {
            // every user who may write the archive may write it
            os::SetGroupAndMode(h, drive.indexes->writer.gid, drive.indexes->writer.mode);
            os::CloseHandle(h);
            IndexChanged(drive, number);
            return cdOk;
        }
        if (os::GetLastError() != os::ERROR_FILE_EXISTS || taken >= 10000) return cdIOError;
    }
}

int32_t tCadDos::exReset(std::unique_ptr<tFile>& file, const std::string& path, bool readOnly) {
    uint8_t attributes = 0;
    return exResetFlags(file, path, attributes, readOnly);
}

int32_t tCadDos::exResetFlags(std::unique_ptr<tFile>& file, const std::string& path, uint8_t& attributes,
                              bool readOnly) {
    file.reset();
    tLfwRec* drive = DriveOf(path);
    if (!drive) return cdInvalidDrive;
    std::string name;
    const auto open = [&]() -> int32_t {
        tDirEnt e;
        std::string dosName;
        if (const int32_t r = GetDirEntDosName(path, e, dosName); r != cdOk) return r;
        if (e.IsDir()) return cdNotFound;
        auto f = std::make_unique<tFile>(dosName, "tCadDos:ExResetFlags");
        f->SetReportErrors(false);
        if (!f->Reset(!readOnly)) return f->LastError() != 0 ? f->LastError() : cdIOError;
        attributes = e.attr;
        name = e.DecodedName();
        file = std::move(f);
        return cdOk;
    };
    // A reader checks that no writer ran between finding the number and opening its file (the
    // number could have gone to another drawing meanwhile); after a few tries, or to write, it
    // holds the lock.
    if (readOnly) {
        for (int32_t tries = 0; tries < 3; ++tries) {
            const int64_t before = CacheCounter(*drive);
            const int32_t r = open();
            if (before >= 0 && CacheCounter(*drive) == before) return r;
            file.reset();
        }
    }
    tWriteLock lock(*this, *drive);
    if (!lock.Held() && !readOnly) return lock.Failure();
    const int32_t r = open();  // a reader that may not take the lock reads as it can
    if (r == cdOk && !readOnly) ArchiveNotify(path, name);
    return r;
}

int32_t tCadDos::exResetCheckFlags(const std::string& path, uint8_t& attributes, bool readOnly) {
    std::unique_ptr<tFile> f;
    uint8_t actual = 0;
    const int32_t r = exResetFlags(f, path, actual, readOnly);
    if (f) f->Close();
    if (r != cdOk) return r;
    if (actual == attributes) return cdOk;
    std::string last;
    tLfwRec* drive = DriveOf(path);
    if (!drive) return cdInvalidDrive;
    tWriteLock lock(*this, *drive);
    if (!lock.Held()) return lock.Failure();
    tStack stack;
    if (const int32_t r2 = OpenFolderOf(path, last, drive, stack, "exResetCheckFlags"); r2 != cdOk) return r2;
    tDirEnt e;
    int32_t result = cdOk;
    if (const int32_t pos = FindEntry(last, 0, e); pos > 0) {
        e.attr = attributes;
        WriteDirEnt(pos, e);
        if (!CommitDir()) result = cdIOError;
    }
    CloseDir();
    return result;
}

void tCadDos::StripCadExt(std::string& name) const {
    if (kind == 1) return;
    for (const char* ext : {".CAD", ".QCD", ".QTX", ".TXT"}) {
        const std::string upper = os::FoldCase(name);
        if (const auto p = upper.find(ext); p != std::string::npos) name.erase(p, 4);
    }
    name = TrimSpaces(name);
}

bool tCadDos::IsCadFileExt(uint8_t kindByte, const std::string& ext) const {
    const std::string e = os::FoldCase(ext);
    switch (kindByte) {
        case 2: return e == ".CAD" || e == ".QCD";
        case 3: return e == ".QTX" || e == ".TXT";
        case 8: return e == ".QPN";
        case 9: return e == ".QRD";
        default: return false;
    }
}

// ---- drives and other operations -------------------------------------------------------------

int32_t tCadDos::CreateDrive(char letter) {
    tLfwRec* drive = nullptr;
    if (InitDrive(letter, drive, false) == cdOk) return cdIOError;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return cdIOError;
    tLfwRec probe;
    probe.dospath = fSecondary.empty() ? fPrimary : fSecondary;
    probe.fileext = fPrefix.substr(0, 3);
    if (probe.dospath.empty()) return cdIOError;
    const std::string root = DirIndexPath(probe, 0);
    ForceDirPath(Parent(root));
    ForceDirPath(Parent(FilePath(probe, 1)));
    if (!FilePresent(root)) CreateEmptyFile(root);
    return InitDrive(letter, drive, false) == cdOk ? cdOk : cdIOError;
}

bool tCadDos::exCheckDrive(char letter) {
    tLfwRec* drive = nullptr;
    tStack stack;
    return SearchPath(std::string(1, letter) + ":\\", drive, stack, "exCheckDrive") == cdOk;
}

bool tCadDos::IsCurDirCached() {
    tLfwRec* drive = nullptr;
    if (InitDrive(curdrive, drive, false) != cdOk) return false;
    TIndexLock guard;
    tIndexCacheRec r;
    for (int32_t d = 2; d <= drive->stack.Depth(); ++d)
        if (!FindCachedDir(drive->indexes, drive->stack.v[static_cast<std::size_t>(d)], r)) return false;
    return true;
}

int32_t tCadDos::GetCurDir(std::string& path) {
    tLfwRec* drive = nullptr;
    if (const int32_t r = InitDrive(curdrive, drive, false); r != cdOk) return r;
    ExGetDirStack(*drive, drive->stack, path);
    return cdOk;
}

int32_t tCadDos::exExpandPath(const std::string& path, std::string& full) {
    tLfwRec* drive = nullptr;
    tStack stack;
    if (const int32_t r = SearchPath(path, drive, stack, "exExpandPath"); r != cdOk) return r;
    ExGetDirStack(*drive, stack, full);
    return cdOk;
}

void tCadDos::GetDosBasePath(std::string& path) {
    tLfwRec* drive = nullptr;
    path = InitDrive(curdrive, drive, false) == cdOk ? drive->dospath : fPrimary;
}

bool tCadDos::IsKeltramArchive() {
    tLfwRec* drive = nullptr;
    if (InitDrive(curdrive, drive, false) != cdOk || !OpenDir(*drive, 0, false, true)) return false;
    bool found = false;
    const int32_t count = GetDirEntCount();
    tDirEnt e;
    for (int32_t i = fVirtual + 1; i <= count && !found; ++i) {
        ReadDirEnt(i, e);
        found = (e.attr & 4) != 0 && os::FoldCase(e.DecodedName()).find("KELTRAM") != std::string::npos;
    }
    CloseDir();
    return found;
}

bool tCadDos::exIsSubDir(const std::string& path, const std::string& subPath, tCadDos& otherArchive) {
    if (kind != otherArchive.kind) return false;
    tLfwRec *d1 = nullptr, *d2 = nullptr;
    tStack s1, s2;
    if (SearchPath(path, d1, s1, "exIsSubDir") != cdOk) return false;
    if (otherArchive.SearchPath(subPath, d2, s2, "exIsSubDir") != cdOk) return false;
    if (os::FoldCase(DirIndexPath(*d1, 0)) != os::FoldCase(otherArchive.DirIndexPath(*d2, 0))) return false;
    std::string a, b;
    ExGetDirStack(*d1, s1, a);
    otherArchive.ExGetDirStack(*d2, s2, b);
    a = os::FoldCase(a);
    b = os::FoldCase(b);
    // A whole level must match: "\A" does not hold its sibling "\AB".
    if (a.back() != '\\') a += '\\';
    return b.size() + 1 == a.size() ? b + '\\' == a : b.compare(0, a.size(), a) == 0;
}

void tCadDos::SetCopyMode(bool on) {
    COPYMODE = on;
    if (!on) CloseDir();
}

void tCadDos::ArchiveNotify(const std::string& path, const std::string& name) {
    const TArchiveNameHook hook = ArchiveNameHook();
    if (!hook) return;
    tLfwRec* drive = nullptr;
    if (InitDrive(curdrive, drive, false) != cdOk) return;
    if (drive->ArcExist == TArcExist::aeNo || drive->ArcDeleted) return;
    const std::string archiveName = hook(path, name);
    if (archiveName.empty()) return;
    const std::string folder = drive->dospath + "/Archive";
    if (drive->ArcExist == TArcExist::aeUnknown)
        drive->ArcExist = DirPresent(folder) ? TArcExist::aeYes : TArcExist::aeNo;
    if (drive->ArcExist != TArcExist::aeYes) return;
    os::TSearchRec r;
    const std::string mask = folder + "/" + ExtractNamePart(archiveName) + "*.ARC";
    for (uint32_t e = os::FindFirst(mask, 0, r); e == 0; e = os::FindNext(r))
        os::SetFileAttributes(folder + "/" + r.Name, 0);
    os::FindClose(r);
    drive->ArcDeleted = true;
}

}  // namespace quor
