/*
 * Opens, edits, saves and extracts zip archives that live in a file, in a shared string or behind
 * a caller's byte source. Opening parses the central directory into items_ and checks it against
 * the local headers; adding and deleting then change that list alone, until Save writes a whole
 * new archive from it and parses the result again. Extraction first plans on the calling thread,
 * where names are checked and folders made, then decodes entries on worker threads and reports
 * them in archive order. The workers share source_, whose reads carry their own offset, and read
 * items_, so neither may change while an extraction runs.
 */
#include "platform/zip/ZipArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <condition_variable>
#include <deque>
#include <exception>
#include <atomic>
#include <map>
#include <random>
#include <unordered_set>
#include <utility>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <system_error>

#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/NewFiles.h"
#include "platform/os/WinError.h"
#include "platform/os/PathResolve.h"
#include "platform/zip/ZipCodecs.h"
#include "platform/zip/NewFolder.h"
#include "platform/zip/ZipFormat.h"
#include "platform/zip/ZipWriter.h"

namespace fs = std::filesystem;

namespace quor::zip {

using namespace detail;

namespace {

// Upper bound of the buffer ExtractItem decodes into; small entries get a smaller one, down to
// 4096 bytes.
constexpr std::size_t kIoChunk = 256 * 1024;

// Does not return, so parsing code can use a value straight after the check that guards it. The
// Format kind matters: with keepDamaged_ set, ReadCentralDirectory turns such an error about one
// entry into that item's Damage, while an Io error still ends the open.
[[noreturn]] void Bad(const std::string& archive, const std::string& what) {
    throw ZipError(ZipError::Kind::Format, "Invalid zip archive \"" + archive + "\": " + what);
}

// Gives back a string of its own, so several workers may build messages at once; strerror may hand
// out a shared buffer.
std::string ErrnoText(int e) { return std::generic_category().message(e); }

// A failed system call: what failed, the system's reason, and its errno kept for callers.
[[noreturn]] void SystemFail(const std::string& what, int err) {
    throw ZipError(ZipError::Kind::Io, what + ": " + ErrnoText(err), err);
}

// The lock guards gReadFault; gReadFaultSet repeats whether a hook is there, so that ordinary
// reads need not take the lock.
std::mutex gReadFaultLock;
std::function<bool(const std::string&, std::uint64_t)> gReadFault;
std::atomic<bool> gReadFaultSet{false};

// The test hook's answer for a read of `path` at `offset`: true fails it as an I/O error would.
bool ReadFaults(const std::string& path, std::uint64_t offset) {
    // Pairs with the release store in SetReadFaultForTests. With no hook set, a read costs one
    // atomic load and the workers do not queue at the lock.
    if (!gReadFaultSet.load(std::memory_order_acquire)) return false;
    // The hook is copied under the lock and called after it is let go, so a slow hook does not
    // hold up other readers and a hook may itself set another one.
    std::function<bool(const std::string&, std::uint64_t)> hook;
    {
        std::lock_guard<std::mutex> g(gReadFaultLock);
        hook = gReadFault;
    }
    return hook && hook(path, offset);
}

// Owns its descriptor. Reads go through pread, which leaves the file position alone, so extraction
// workers can share one object. The size is taken once on construction and not refreshed, and the
// offsets checked on opening are measured against it.
class FileSource : public ByteSource {
public:
    explicit FileSource(const fs::path& path) : path_(path.string()) {
        // Opening a pipe for reading would wait for a writer; O_NONBLOCK makes the open return,
        // and Check then refuses whatever is not a regular file.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw ZipError(ZipError::Kind::Io, "Cannot open \"" + path.string() + "\": " + ErrnoText(errno));
        Check();
    }
    // Takes over an open handle on the file named path.
    FileSource(int fd, const fs::path& path) : fd_(fd), path_(path.string()) { Check(); }
    ~FileSource() override { ::close(fd_); }
    std::uint64_t Size() const override { return size_; }
    // Returns fewer than n bytes only when the file ends first; an error throws instead. Callers
    // therefore compare the result with the count they asked for and treat a difference as
    // truncation.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
        if (ReadFaults(path_, offset)) throw ZipError(ZipError::Kind::Io, "Read error: " + ErrnoText(EIO), EIO);
        std::size_t done = 0;
        auto* p = static_cast<char*>(buffer);
        // pread may deliver less than asked, so reading goes on behind what has arrived. After 100
        // of 300 bytes the next call asks for 200 at offset + 100.
        while (done < n) {
            ssize_t k = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
            if (k < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                throw ZipError(ZipError::Kind::Io, "Read error: " + ErrnoText(err), err);
            }
            if (k == 0) break;
            done += static_cast<std::size_t>(k);
        }
        return done;
    }

private:
    // Runs inside the constructors. An exception there means the destructor is not run, so the
    // descriptor has to be closed here, also when the caller handed it over.
    void Check() {
        struct stat st{};
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw ZipError(ZipError::Kind::Io, "Not a regular file: \"" + path_ + "\"");
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    int fd_ = -1;
    std::string path_;
    std::uint64_t size_ = 0;
};

// Shares ownership of the string, which for OpenMemory is the very string memory_ points to. Its
// contents must not change while a source reads them, which is why Save drops the source before it
// replaces the bytes.
class MemSource : public ByteSource {
public:
    explicit MemSource(std::shared_ptr<const std::string> b) : b_(std::move(b)) {}
    std::uint64_t Size() const override { return b_->size(); }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
        // Answers a read at or past the end with nothing, and also keeps the subtraction below
        // from wrapping around.
        if (offset >= b_->size()) return 0;
        std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, b_->size() - offset));
        std::memcpy(buffer, b_->data() + offset, k);
        return k;
    }

private:
    std::shared_ptr<const std::string> b_;
};

// Appends a code point as UTF-8.
void PutUtf8(std::string& s, std::uint32_t cp) {
    // Three bytes are the longest form needed, as the callers' code points fit 16 bits. 0x00E9
    // becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29. 0x2591 becomes E2 96 91.
    if (cp < 0x80) s.push_back(char(cp));
    else if (cp < 0x800) { s.push_back(char(0xC0 | (cp >> 6))); s.push_back(char(0x80 | (cp & 0x3F))); }
    else { s.push_back(char(0xE0 | (cp >> 12))); s.push_back(char(0x80 | ((cp >> 6) & 0x3F))); s.push_back(char(0x80 | (cp & 0x3F))); }
}

bool IsValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces: 110xxxxx one, 1110xxxx
        // two, 11110xxx three. A lone continuation byte or another pattern gives -1 and ends the
        // check.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // For n above 0 the last continuation byte must lie inside the string: a lead byte 0xC3 at
        // index 0 of a one-byte string gives 0 + 1 >= 1 and fails. For n = 0 the limit is one
        // higher, so a final ASCII byte passes.
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size() + (n == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

// Names without the UTF-8 flag come from DOS-era tools in the OEM code page 850, or from Unix
// tools in UTF-8 without the flag; valid UTF-8 is taken as such.
std::string DecodeName(const std::string& raw, bool utf8Flag) {
    // Plain ASCII is valid UTF-8 and comes back unchanged here. With the flag set the bytes are
    // taken as they are, without a look at their form.
    if (utf8Flag || IsValidUtf8(raw)) return raw;
    static const std::uint16_t cp850[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
        0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
        0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
        0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};
    std::string s;
    // The lower half stays ASCII and the upper half is looked up in the table: byte 0x82 takes
    // cp850[2] = 0x00E9 and is stored as C3 A9.
    for (unsigned char c : raw) PutUtf8(s, c < 0x80 ? c : cp850[c - 0x80]);
    return s;
}

// The one folding used for masks and for the keys of index_. Both sides of a comparison have to
// pass through it, since Glob and the index compare bytes exactly.
std::string Upper(const std::string& s) { return os::FoldCase(s); }

std::string Slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Compares bytes exactly, so MatchesMask folds case and separators beforehand. "/" is an ordinary
// character here, which lets a "*" run across folder levels.
bool Glob(const char* m, const char* s) {
    // Iterative wildcard match with backtracking on the last "*".
    const char* star = nullptr;
    // star is the last "*" seen and resume the place in s where its run ends at present; together
    // they are all the state needed to go back.
    const char* resume = nullptr;
    while (*s) {
        if (*m == '*') { star = m++; resume = s; continue; }
        if (*m == '?' || (*m && *m == *s)) { ++m; ++s; continue; }
        // On a mismatch the last "*" takes one character more and matching restarts behind it. For
        // "a*c" against "abcc" the star first takes nothing, then "b", then "bc", and the final
        // "c" matches. Earlier stars need no second look, because the last one can take whatever
        // they would have taken.
        if (star) { m = star + 1; s = ++resume; continue; }
        return false;
    }
    while (*m == '*') ++m;
    return *m == 0;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

void DosDateTime(std::time_t t, std::uint16_t& date, std::uint16_t& time) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // DOS dates begin in 1980. An earlier time is stored as 1 January 1980, 00:00, because a
    // negative year would spill over the other bits.
    if (tm.tm_year < 80) { date = (0 << 9) | (1 << 5) | 1; time = 0; return; }
    // Seven bits of year since 1980, four of month, five of day, in local time. 15 March 2024
    // gives 44 << 9 | 3 << 5 | 15 = 22639.
    date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Five bits of hour, six of minute, five of half seconds. 13:45:31 gives 13 << 11 | 45 << 5 |
    // 15 = 28079 and reads back as 13:45:30, since odd seconds have no place.
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::time_t FromDos(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    // A record may hold month 0 or day 0, which no calendar has; mktime would read them as the
    // month or day before. They are raised to January and to the first.
    tm.tm_mon = std::max(0, ((date >> 5) & 0x0F) - 1);
    tm.tm_mday = std::max(1, date & 0x1F);
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // Lets mktime find out whether summer time applied on that date; the stored value is local
    // time and does not say.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The non-empty parts of a name between separators ("/" or "\\") that keep answers true for.
std::vector<std::string> SplitName(const std::string& name, const std::function<bool(const std::string&)>& keep) {
    const std::string n = Slashes(name);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes n.size(), where find gives npos and the last part comes out empty and is
    // dropped. "a//b/" passes through "a", "", "b", "" and yields "a" and "b"; start then moves
    // past the size and the loop ends.
    while (start <= n.size()) {
        std::size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        std::string part = n.substr(start, end - start);
        if (!part.empty() && keep(part)) parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::string JoinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// The parts of a stored name as extraction writes them: without empty and "." parts.
std::vector<std::string> NameParts(const std::string& name) {
    // A ".." part is kept, so that SafeNameParts sees it and can refuse the entry.
    return SplitName(name, [](const std::string& part) { return part != "."; });
}

}  // namespace

// Splits a stored name into path components for extraction, refusing every form that could leave
// the output folder: absolute names, drive letters, ".." components ("\" counts as a separator).
std::vector<std::string> SafeNameParts(const ZipItem& item) {
    const std::string& name = item.StoredName;
    // Throws whenever it is called, so each check may build on the ones before it: n[0] is read
    // only after the empty name has been refused.
    auto refuse = [&](const std::string& why) -> void {
        throw ZipError(ZipError::Kind::Unsafe, "Refused zip entry \"" + name + "\": " + why);
    };
    if (name.empty()) refuse("empty name");
    // A std::string can carry a NUL, but a path handed to the system ends at it, so the name
    // checked and the name opened would differ.
    if (name.find('\0') != std::string::npos) refuse("name contains a NUL character");
    if (item.IsSymbolicLink()) refuse("symbolic links are not extracted");
    // The checks from here on see "\" as "/", so "\x" counts as absolute and "..\x" holds a ".."
    // part.
    const std::string n = Slashes(name);
    if (n[0] == '/') refuse("absolute path");
    if (n.size() >= 2 && n[1] == ':') refuse("drive letter");
    // "a/./b\c.txt" comes out as "a", "b", "c.txt". A name such as "./" leaves no parts at all and
    // is refused at the end.
    std::vector<std::string> parts = NameParts(n);
    for (const auto& part : parts) {
        if (part == "..") refuse("\"..\" path component");
        if (part.find(':') != std::string::npos) refuse("\":\" in a path component");
    }
    if (parts.empty()) refuse("no file name");
    return parts;
}

// One spelling for comparing names: "./a//b/" becomes "a/b". The trailing "/" goes too, so a
// folder entry compares equal to the folder on disk.
std::string NormalName(const std::string& storedName) { return JoinParts(NameParts(storedName)); }

namespace {

// Finds an existing entry of dir whose name equals part without regard to case (exact first).
std::string ResolveCase(const fs::path& dir, const std::string& part) {
    // lstat looks at the name itself, so a link whose target is gone still counts as being there.
    // An exact hit also saves listing the folder.
    struct stat st{};
    if (::lstat((dir / part).c_str(), &st) == 0) return part;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return part;
    // With no match, or a folder that cannot be listed, part comes back unchanged and serves the
    // caller as the name of something new. Where several spellings match, the first in directory
    // order is taken.
    std::string found = part;
    while (dirent* e = ::readdir(d)) {
        if (os::SameNameNoCase(e->d_name, part)) { found = e->d_name; break; }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const fs::path& path) { return std::make_unique<FileSource>(path); }
std::unique_ptr<ByteSource> OpenFileSource(int fd, const fs::path& path) {
    return std::make_unique<FileSource>(fd, path);  // Check closes fd when it refuses
}
std::unique_ptr<ByteSource> MemorySource(std::shared_ptr<const std::string> bytes) {
    return std::make_unique<MemSource>(std::move(bytes));
}

// A trailing separator makes a folder in any state. The 0x10 attribute, which AddFiles sets on
// folders, counts for archived entries alone and only without data, so an entry that carries bytes
// is still extracted as a file.
bool ZipItem::IsDirectory() const {
    return (!StoredName.empty() && (StoredName.back() == '/' || StoredName.back() == '\\')) ||
           (State == ItemState::InArchive && (ExternalAttributes & 0x10) != 0 && UncompressedSize == 0);
}

// The high byte of VersionMadeBy names the host system. For 3 (Unix) and 19 (OS X) the upper half
// of ExternalAttributes is a Unix mode, whose type bits 0120000 mean a link: 0xA1FF0000 gives mode
// 0120777. For other hosts these bits have no such meaning and are not looked at.
bool ZipItem::IsSymbolicLink() const {
    unsigned host = VersionMadeBy >> 8;
    std::uint32_t mode = ExternalAttributes >> 16;
    return (host == 3 || host == 19) && (mode & 0170000) == 0120000;
}

std::string ZipItem::DiskFileName() const {
    std::string s = StoredName;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// The folder part in "\" form with its trailing "\", empty at the top level. "a/b/c.txt" gives
// "a\b\" and "c.txt" gives "". A folder's own trailing separator goes first, so "a/b/" gives "a\",
// its parent.
std::string ZipItem::DiskFolder() const {
    std::string s = DiskFileName();
    if (!s.empty() && s.back() == '\\') s.pop_back();
    auto p = s.rfind('\\');
    return p == std::string::npos ? std::string() : s.substr(0, p + 1);
}

// A mask without a separator is held against the last component at any depth, one with a separator
// against the whole stored name. Case and the kind of slash make no difference. An empty mask
// matches nothing, and "*.*" also takes names without a dot.
bool MatchesMask(const std::string& name, const std::string& mask) {
    std::string m = Upper(Slashes(mask));
    std::string n = Upper(Slashes(name));
    if (m.empty()) return false;
    if (m == "*.*" || m == "*") return true;
    if (m.find('/') == std::string::npos) {
        std::string file = n;
        // A folder entry "a/b/" is compared as "b"; with its slash left on, the last component
        // would be empty.
        if (!file.empty() && file.back() == '/') file.pop_back();
        auto p = file.rfind('/');
        if (p != std::string::npos) file = file.substr(p + 1);
        if (m.size() > 2 && m.compare(m.size() - 2, 2, ".*") == 0 && Glob(m.substr(0, m.size() - 2).c_str(), file.c_str()))
            return true;  // "name.*" also matches "name"
        return Glob(m.c_str(), file.c_str());
    }
    if (Glob(m.c_str(), n.c_str())) return true;
    return !n.empty() && n.back() == '/' && Glob(m.c_str(), n.substr(0, n.size() - 1).c_str());
}

ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() {
    if (savedFile_ >= 0) ::close(savedFile_);
}

// Hands over the handle on the archive that the last Save wrote. The caller then owns and closes
// it; until another Save sets a new one, further calls give -1.
int ZipArchive::TakeSavedFile() {
    const int fd = savedFile_;
    savedFile_ = -1;
    return fd;
}

// Drops unsaved changes without writing them. savedFile_ stays, so the handle of an earlier Save
// can still be taken afterwards, and the password and the store and extract settings stay too. The
// open methods start with this call, which makes one object usable for several archives in turn.
void ZipArchive::Close() {
    open_ = false;
    dirty_ = false;
    readOnly_ = false;
    items_.clear();
    indexValid_ = false;
    source_.reset();
    memory_.reset();
    file_.clear();
    name_.clear();
}

void ZipArchive::OpenFile(const fs::path& path) {
    Close();
    name_ = path.string();
    // Names come from Windows: the file is found, and later replaced, without regard to case. A
    // name that holds a "\\" is taken as it is (the file layer would read it as a separator).
    std::error_code exists;
    // symlink_status does not follow a link, so a link whose target is missing still counts as an
    // exact hit and is not searched for in other spellings.
    const bool verbatim = path.string().find('\\') != std::string::npos || fs::exists(fs::symlink_status(path, exists));
    const std::string resolved = verbatim ? std::string() : os::ResolvePath(path.string());
    file_ = resolved.empty() ? path : fs::path(resolved);
    open_ = true;
    std::error_code ec;
    // An empty file holds no archive yet: Save makes the first one.
    if (fs::exists(file_, ec) && !(fs::is_regular_file(file_, ec) && fs::file_size(file_, ec) == 0 && !ec)) {
        // A path that leads to nothing skips this block and stays open with no source and no
        // items; Save then creates the file.
        source_ = OpenFileSource(file_);
        try {
            ReadCentralDirectory();
        } catch (...) {
            Close();
            throw;
        }
    }
}

// Shares the caller's string instead of copying it. Save later replaces the contents of that same
// string, so the caller finds the new archive there. An empty string stands for an archive still
// to be made; bytes must not be null.
void ZipArchive::OpenMemory(std::shared_ptr<std::string> bytes, const std::string& name) {
    Close();
    name_ = name;
    memory_ = std::move(bytes);
    open_ = true;
    if (!memory_->empty()) {
        source_ = MemorySource(memory_);
        try {
            ReadCentralDirectory();
        } catch (...) {
            Close();
            throw;
        }
    }
}

void ZipArchive::OpenSource(std::unique_ptr<ByteSource> source, const std::string& name) {
    Close();
    name_ = name;
    source_ = std::move(source);
    open_ = true;
    // A source can only be read, so there is nowhere to save to; adding, deleting and saving throw
    // while this is set. Unlike a file or a string, an empty source is refused, as too short for
    // an archive.
    readOnly_ = true;
    try {
        ReadCentralDirectory();
    } catch (...) {
        Close();
        throw;
    }
}

// Works in three passes: it finds the end record, reads the central directory into items_, then
// holds each entry against its local header and the entries against each other. Save and Reload
// come here too, and items that were waiting to be written give way to what the source holds.
// source_ must be set.
void ZipArchive::ReadCentralDirectory() {
    items_.clear();
    indexValid_ = false;
    const std::uint64_t size = source_->Size();
    if (size < kEndSize) Bad(name_, "too short for a zip archive");
    // The end record may be followed by a comment of up to 0xFFFF bytes, so this many bytes from
    // the end hold it wherever it starts.
    const std::size_t tailLen = static_cast<std::size_t>(std::min<std::uint64_t>(size, 0xFFFF + kEndSize));
    std::string tail(tailLen, '\0');
    if (source_->ReadAt(size - tailLen, tail.data(), tailLen) != tailLen) Bad(name_, "read error");
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    std::int64_t at = -1;
    for (std::int64_t i = static_cast<std::int64_t>(tailLen - kEndSize); i >= 0; --i) {
        // Searching backwards takes the last signature whose comment still fits. A chance match of
        // the four bytes is passed over when the length behind it runs past the end; bytes after
        // the comment are tolerated.
        if (Get32(t + i) == kEndSig && i + kEndSize + Get16(t + i + 20) <= tailLen) { at = i; break; }
    }
    if (at < 0) Bad(name_, "end of central directory not found");
    const unsigned char* e = t + at;
    const std::uint64_t endPos = size - tailLen + static_cast<std::uint64_t>(at);
    std::uint64_t disk = Get16(e + 4), cdDisk = Get16(e + 6);
    std::uint64_t count = Get16(e + 10), cdSize = Get32(e + 12), cdOffset = Get32(e + 16);
    std::uint64_t cdLimit = endPos;
    // A zip64 archive has a locator directly before the end record. Where one is found, the values
    // of the 64-bit record replace those read above, which may be too small to hold the real ones.
    if (endPos >= kEnd64LocatorSize) {
        unsigned char loc[kEnd64LocatorSize];
        if (source_->ReadAt(endPos - kEnd64LocatorSize, loc, sizeof loc) == sizeof loc && Get32(loc) == kEnd64LocatorSig) {
            std::uint64_t e64 = Get64(loc + 8);
            unsigned char r[kEnd64Size];
            // The order matters: e64 is first shown to lie no further than the locator, and only
            // then is the room between the two measured, so the subtraction cannot wrap.
            if (e64 > endPos - kEnd64LocatorSize || endPos - kEnd64LocatorSize - e64 < kEnd64Size ||
                source_->ReadAt(e64, r, sizeof r) != sizeof r || Get32(r) != kEnd64Sig)
                Bad(name_, "zip64 end record not found");
            disk = Get32(r + 16);
            cdDisk = Get32(r + 20);
            count = Get64(r + 32);
            cdSize = Get64(r + 40);
            cdOffset = Get64(r + 48);
            // The central directory has to end before the zip64 record, not merely before the end
            // record.
            cdLimit = e64;
        }
    }
    if (disk != 0 || cdDisk != 0)
        throw ZipError(ZipError::Kind::Unsupported, "Spanned zip archives are not supported: \"" + name_ + "\"");
    // Written as a subtraction because the zip64 values are full 64-bit numbers, and cdOffset +
    // cdSize could wrap to a small sum that passes.
    if (cdOffset > cdLimit || cdSize > cdLimit - cdOffset) Bad(name_, "central directory outside the archive");
    // A record takes at least kCentralSize bytes, so a larger count cannot be true. Checked before
    // the reserve calls below, which would otherwise ask for memory on the word of the header.
    if (count > cdSize / kCentralSize) Bad(name_, "entry count does not fit the central directory");
    std::string cd(static_cast<std::size_t>(cdSize), '\0');
    if (source_->ReadAt(cdOffset, cd.data(), cd.size()) != cd.size()) Bad(name_, "central directory truncated");
    const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
    std::vector<std::string> rawNames;
    rawNames.reserve(static_cast<std::size_t>(count));
    items_.reserve(static_cast<std::size_t>(count));
    std::size_t p = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // p does not pass cd.size(), as the length check below covers the whole record before p
        // moves on; the subtraction therefore cannot wrap.
        if (cd.size() - p < kCentralSize || Get32(c + p) != kCentralSig) Bad(name_, "bad central directory record");
        const unsigned char* h = c + p;
        std::size_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
        if (cd.size() - p - kCentralSize < nameLen + extraLen + commentLen) Bad(name_, "central directory record too long");
        ZipItem it;
        it.VersionMadeBy = Get16(h + 4);
        it.VersionNeeded = Get16(h + 6);
        it.Flags = Get16(h + 8);
        it.Method = Get16(h + 10);
        it.DosTime = Get16(h + 12);
        it.DosDate = Get16(h + 14);
        it.Crc32 = Get32(h + 16);
        it.CompressedSize = Get32(h + 20);
        it.UncompressedSize = Get32(h + 24);
        if (Get16(h + 34) != 0) throw ZipError(ZipError::Kind::Unsupported, "Spanned zip archives are not supported: \"" + name_ + "\"");
        it.ExternalAttributes = Get32(h + 38);
        it.LocalHeaderOffset = Get32(h + 42);
        std::string raw(reinterpret_cast<const char*>(h + kCentralSize), nameLen);
        const unsigned char* x = h + kCentralSize + nameLen;
        std::string unicodePath;
        // Extra data is a chain of blocks, each with a 2-byte id, a 2-byte length and the data. A
        // block that claims more than is left ends the walk without an error, and the fields read
        // so far stand.
        for (std::size_t q = 0; q + 4 <= extraLen;) {
            std::uint16_t id = Get16(x + q), len = Get16(x + q + 2);
            if (q + 4 + len > extraLen) break;
            const unsigned char* d = x + q + 4;
            if (id == 0x0001) {
                std::size_t k = 0;
                // The zip64 block holds 64-bit values only for those fields whose 32-bit slot is
                // kMax32, packed in a fixed order. The calls below must keep that order. With both
                // sizes saturated they lie at d and d + 8; with the offset alone saturated, the
                // offset lies at d.
                auto take = [&](std::uint64_t& field) {
                    if (field != kMax32) return;
                    if (k + 8 > len) Bad(name_, "short zip64 field");
                    field = Get64(d + k);
                    k += 8;
                };
                take(it.UncompressedSize);
                take(it.CompressedSize);
                take(it.LocalHeaderOffset);
            } else if (id == 0x7075 && len > 5 && d[0] == 1 &&
                       Get32(d + 1) == Crc32(0, raw.data(), raw.size())) {
                // The Unicode path block has a version byte, the CRC of the plain name and then
                // the name in UTF-8. A CRC that no longer fits means the plain name was changed
                // after the block was written, and the block is passed over.
                unicodePath.assign(reinterpret_cast<const char*>(d + 5), len - 5);
            }
            q += 4 + len;
        }
        it.StoredName = !unicodePath.empty() ? unicodePath : DecodeName(raw, (it.Flags & kFlagUtf8) != 0);
        p += kCentralSize + nameLen + extraLen + commentLen;
        items_.push_back(std::move(it));
        // The undecoded bytes are kept for the comparison with the local header, which stores the
        // name as bytes as well; StoredName may have been converted or taken from the extra data.
        rawNames.push_back(std::move(raw));
    }
    // Local headers must agree with the central directory and entries must not overlap.
    std::vector<std::size_t> order(items_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      ZipItem& it = items_[i];
      try {
        unsigned char h[kLocalSize];
        // The whole local header must lie before the central directory. The first test keeps the
        // subtraction in the second from wrapping.
        if (it.LocalHeaderOffset > cdOffset || cdOffset - it.LocalHeaderOffset < kLocalSize ||
            source_->ReadAt(it.LocalHeaderOffset, h, kLocalSize) != kLocalSize || Get32(h) != kLocalSig)
            Bad(name_, "local header of \"" + it.StoredName + "\" not found");
        std::size_t nameLen = Get16(h + 26), extraLen = Get16(h + 28);
        std::string var(nameLen + extraLen, '\0');
        if (source_->ReadAt(it.LocalHeaderOffset + kLocalSize, var.data(), var.size()) != var.size())
            Bad(name_, "local header of \"" + it.StoredName + "\" truncated");
        std::uint16_t flags = Get16(h + 6), method = Get16(h + 8);
        // The data begins behind the local header's own name and extra fields. Their lengths are
        // read from there, because the extra data may differ in length from the central copy.
        it.DataOffset = it.LocalHeaderOffset + kLocalSize + nameLen + extraLen;
        auto mismatch = [&](const std::string& what) {
            Bad(name_, "local and central headers of \"" + it.StoredName + "\" disagree (" + what + ")");
        };
        if (var.compare(0, nameLen, rawNames[i]) != 0) mismatch("name");
        if (method != it.Method) mismatch("method");
        if ((flags & kFlagEncrypted) != (it.Flags & kFlagEncrypted)) mismatch("encryption");
        // With the descriptor flag the CRC and sizes follow the data and the local header need not
        // hold them, so there is nothing to compare.
        if (!(flags & kFlagDescriptor)) {
            std::uint64_t comp = Get32(h + 18), uncomp = Get32(h + 22);
            const auto* x = reinterpret_cast<const unsigned char*>(var.data()) + nameLen;
            for (std::size_t q = 0; q + 4 <= extraLen;) {
                std::uint16_t id = Get16(x + q), len = Get16(x + q + 2);
                if (q + 4 + len > extraLen) break;
                if (id == 0x0001) {
                    std::size_t k = 0;
                    // Same packed order as in the central block: the uncompressed size first, then
                    // the compressed one. A block too short leaves kMax32 in place, which the
                    // comparison of sizes then reports unless the central value is the same.
                    if (uncomp == kMax32 && k + 8 <= len) { uncomp = Get64(x + q + 4 + k); k += 8; }
                    if (comp == kMax32 && k + 8 <= len) comp = Get64(x + q + 4 + k);
                }
                q += 4 + len;
            }
            if (Get32(h + 14) != it.Crc32) mismatch("CRC");
            if (comp != it.CompressedSize || uncomp != it.UncompressedSize) mismatch("sizes");
        }
        if (it.DataOffset > cdOffset || it.CompressedSize > cdOffset - it.DataOffset)
            Bad(name_, "data of \"" + it.StoredName + "\" runs past the central directory");
        if (it.IsEncrypted() && it.CompressedSize < kCryptHeader) Bad(name_, "encrypted entry \"" + it.StoredName + "\" too short");
      } catch (const ZipError& e) {
        // A read that failed says nothing about the entry: the archive cannot be opened now.
        if (!keepDamaged_ || e.GetKind() == ZipError::Kind::Io) throw;
        // The entry stays in the list with its reason: ExtractItem throws that text, and Save
        // still carries the entry over when its data can be found.
        it.Damage = e.what();
        // DataOffset 0 marks an entry whose data cannot be found. It is kept out of the overlap
        // test and left out by Save. Real data cannot begin at 0, since a local header comes
        // before it.
        if (it.DataOffset > cdOffset || it.CompressedSize > cdOffset - it.DataOffset) it.DataOffset = 0;
      }
    }
    // Entries without data of their own take no part in the overlap test.
    order.erase(std::remove_if(order.begin(), order.end(), [&](std::size_t k) { return items_[k].DataOffset == 0; }),
                order.end());
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return items_[a].LocalHeaderOffset < items_[b].LocalHeaderOffset; });
    // In offset order it is enough to compare neighbours. An entry whose data starts at 150 and
    // takes 50 bytes allows the next header at 200 but not at 199. Two entries that share one
    // stretch of data are refused here as well, and as this runs outside the try, keepDamaged_
    // does not soften it.
    for (std::size_t k = 1; k < order.size(); ++k) {
        const ZipItem& prev = items_[order[k - 1]];
        if (items_[order[k]].LocalHeaderOffset < prev.DataOffset + prev.CompressedSize)
            Bad(name_, "entries \"" + prev.StoredName + "\" and \"" + items_[order[k]].StoredName + "\" overlap");
    }
}

// Builds the index on first use although the method is const, so two threads must not call it at
// the same time. emplace keeps the first item of a folded name, so of several spellings the
// earliest in the archive is found. Gives -1 when there is none.
int ZipArchive::Find(const std::string& name) const {
    if (!indexValid_) {
        index_.clear();
        for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(Upper(Slashes(items_[i].StoredName)), i);
        indexValid_ = true;
    }
    auto it = index_.find(Upper(Slashes(name)));
    return it == index_.end() ? -1 : static_cast<int>(it->second);
}

int ZipArchive::FindExact(const std::string& name) const {
    // The index finds the first spelling; other spellings of the same name are looked for after.
    int i = Find(name);
    // Names are folded alike on both sides, so a name the index lacks is not there in another
    // spelling either.
    if (i < 0) return -1;
    if (items_[static_cast<std::size_t>(i)].StoredName == name) return i;
    for (std::size_t k = 0; k < items_.size(); ++k)
        if (items_[k].StoredName == name) return static_cast<int>(k);
    return -1;
}

// Passes a value on only when it differs from the last one. Save and RunExtraction set
// lastProgress_ to -1 first, so that each run reports from its start.
void ZipArchive::Progress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == lastProgress_) return;
    lastProgress_ = percent;
    if (OnProgress) OnProgress(percent);
}

// Has two outcomes. With OnItemFailure set it reports and returns, and the caller must then skip
// the item itself; without it, it throws and ends the whole operation.
void ZipArchive::Fail(const std::string& item, ProcessType type, const std::string& reason) {
    Log("Failed " + item + ": " + reason);
    if (OnItemFailure) {
        OnItemFailure(item, type, reason);
        return;
    }
    throw ZipError(ZipError::Kind::Io, item + ": " + reason);
}

// Opens and closes the log for each line, so no handle stays open between calls. A log that cannot
// be opened or written does not fail the archive operation.
void ZipArchive::Log(const std::string& line) {
    if (logFile_.empty()) return;
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // O_APPEND puts the line at the end of the file as it is at the moment of writing, so lines
    // others append meanwhile are not overwritten.
    const int fd = os::MakeNewFile(os::ResolvePath(logFile_.string()), O_WRONLY | O_APPEND | O_NONBLOCK);
    if (fd < 0) return;
    const std::string text = std::string(stamp) + ' ' + line + '\n';
    uint32_t written = 0;
    os::WriteFile(fd, text.data(), static_cast<uint32_t>(text.size()), written);
    ::close(fd);
}

// Empty parts go whatever the settings, so a leading "/" does not survive. With StripDrive and
// RemoveDots on, "C:\docs\.\a.txt" becomes "docs/a.txt". A ".." is dropped, not resolved: "a/../b"
// becomes "a/b".
std::string ZipArchive::StoredNameFor(const std::string& relative) const {
    std::string s = Slashes(relative);
    if (store_.StripDrive && s.size() >= 2 && s[1] == ':') s.erase(0, 2);
    return JoinParts(
        SplitName(s, [&](const std::string& part) { return !(store_.RemoveDots && (part == "." || part == "..")); }));
}

void ZipArchive::AddItem(ZipItem item) {
    int existing = store_.ExactNames ? FindExact(item.StoredName) : Find(item.StoredName);
    if (existing >= 0) {
        if (!store_.Replace) {
            Fail(item.StoredName, ProcessType::Add, "an entry of that name exists");
            return;
        }
        // The new item takes the old one's place and its folded name is the same, so the index
        // stays valid as it is.
        items_[static_cast<std::size_t>(existing)] = std::move(item);
    } else {
        // Extends the index instead of rebuilding it, so adding many files stays quick.
        // items_.size() is the position the item is about to take, hence the step before
        // push_back.
        if (indexValid_) index_.emplace(Upper(Slashes(item.StoredName)), items_.size());
        items_.push_back(std::move(item));
    }
    dirty_ = true;
}

// A mask without wildcards names one file or folder, and a missing one is a failure; a mask with
// wildcards that finds nothing adds nothing and is silent. The item records the path, size and
// time, not the contents, so a file has to be there still when Save runs.
void ZipArchive::AddFiles(const std::string& mask) {
    if (!open_) throw ZipError(ZipError::Kind::Missing, "No archive is open");
    if (readOnly_) throw ZipError(ZipError::Kind::Unsupported, "The archive is open read-only");
    std::string m = Slashes(mask);
    fs::path full = (!m.empty() && m[0] == '/') || baseDir_.empty() ? fs::path(m) : baseDir_ / m;
    fs::path folder = full.parent_path();
    std::string pattern = full.filename().string();
    auto relativeName = [&](const fs::path& p) {
        std::string s = p.lexically_normal().string();
        if (!baseDir_.empty()) {
            // Joining "" gives the base a trailing "/", so that base "/data/a" is cut from
            // "/data/a/x.txt", leaving "x.txt", but not from "/data/ab/x.txt".
            std::string b = fs::path(baseDir_ / "").lexically_normal().string();
            if (s.compare(0, b.size(), b) == 0) s = s.substr(b.size());
        }
        return StoredNameFor(s);
    };
    auto addFile = [&](const fs::path& p) {
        std::error_code ec;
        auto st = fs::status(p, ec);
        ZipItem it;
        it.DiskPath = p;
        if (fs::is_directory(st)) {
            // StoredNameFor drops trailing separators, so the "/" that marks a folder entry is put
            // on afterwards.
            it.StoredName = relativeName(p) + "/";
            it.ExternalAttributes = 0x10;
        } else {
            it.StoredName = relativeName(p);
            it.ExternalAttributes = 0x20;
            it.UncompressedSize = fs::file_size(p, ec);
            if (ec) { Fail(p.string(), ProcessType::Add, ec.message()); return; }
        }
        // A path that is the base folder itself, or one made of nothing but dots that are removed,
        // leaves no name and cannot be stored.
        if (it.StoredName.empty() || it.StoredName == "/") { Fail(p.string(), ProcessType::Add, "no name to store"); return; }
        struct stat sb{};
        std::time_t mtime = ::stat(p.c_str(), &sb) == 0 ? sb.st_mtime : std::time(nullptr);
        DosDateTime(mtime, it.DosDate, it.DosTime);
        it.State = ItemState::AddFromFile;
        Log("Added " + it.StoredName);
        AddItem(std::move(it));
    };
    if (!HasWildcard(pattern)) {
        std::error_code ec;
        // Names come from Windows, where case does not matter: find the spelling on disk.
        if (!fs::exists(full, ec)) full = os::ResolvePath(full.string());
        auto st = fs::status(full, ec);
        if (!fs::exists(st)) { Fail(full.string(), ProcessType::Add, "file not found"); return; }
        if (!fs::is_regular_file(st) && !fs::is_directory(st)) { Fail(full.string(), ProcessType::Add, "not a regular file"); return; }
        addFile(full);
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    auto consider = [&](const fs::directory_entry& e) {
        std::error_code ec2;
        // Wildcards pick up regular files only. Folders on the way get no entry of their own; they
        // are implied by the names of the files in them.
        if (e.is_regular_file(ec2) && MatchesMask(e.path().filename().string(), pattern)) addFile(e.path());
    };
    std::vector<fs::directory_entry> entries;
    if (store_.Recurse) {
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            entries.push_back(*it);
    } else {
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(*it);
    }
    // Directory order differs between file systems; sorting makes the order of entries depend on
    // the paths alone.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path() < b.path(); });
    for (auto& e : entries) consider(e);
}

void ZipArchive::AddFromStream(const std::string& name, std::shared_ptr<const std::string> data) {
    if (!open_) throw ZipError(ZipError::Kind::Missing, "No archive is open");
    if (readOnly_) throw ZipError(ZipError::Kind::Unsupported, "The archive is open read-only");
    ZipItem it;
    it.StoredName = StoredNameFor(name);
    if (it.StoredName.empty()) throw ZipError(ZipError::Kind::Format, "Empty entry name");
    it.State = ItemState::AddFromStream;
    // The size is taken before the next line moves data away. A null pointer becomes an empty
    // string, so later readers find a Data that can be used. The bytes are shared with the caller,
    // not copied.
    it.UncompressedSize = data ? data->size() : 0;
    it.Data = data ? std::move(data) : std::make_shared<const std::string>();
    it.ExternalAttributes = 0x20;
    DosDateTime(std::time(nullptr), it.DosDate, it.DosTime);
    Log("Added " + it.StoredName);
    AddItem(std::move(it));
}

int ZipArchive::DeleteFiles(const std::string& mask) {
    if (readOnly_) throw ZipError(ZipError::Kind::Unsupported, "The archive is open read-only");
    auto before = items_.size();
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [&](const ZipItem& it) {
                                    bool hit = MatchesMask(it.StoredName, mask);
                                    if (hit) Log("Deleted " + it.StoredName);
                                    return hit;
                                }),
                 items_.end());
    int n = static_cast<int>(before - items_.size());
    if (n > 0) {
        dirty_ = true;
        // Erasing shifts the positions of later items, so the index has to be built anew by the
        // next Find.
        indexValid_ = false;
    }
    return n;
}

int ZipArchive::DeleteExact(const std::string& storedName) {
    if (readOnly_) throw ZipError(ZipError::Kind::Unsupported, "The archive is open read-only");
    auto before = items_.size();
    // Takes out every item with exactly this spelling, duplicates included, and leaves names that
    // differ in case. The count of those removed is returned, while the log gets one line for them
    // together.
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [&](const ZipItem& it) { return it.StoredName == storedName; }),
                 items_.end());
    int n = static_cast<int>(before - items_.size());
    if (n > 0) {
        Log("Deleted " + storedName);
        dirty_ = true;
        indexValid_ = false;
    }
    return n;
}

namespace {

// Writes to a descriptor it does not own; whoever opened it closes it. pos_ counts the bytes that
// really went out, so it agrees with the file position when writing began at 0.
class FileOutput : public Output {
public:
    explicit FileOutput(int fd) : fd_(fd) {}
    void Write(const void* data, std::size_t n) override {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            // A write may take only part of the data; p, n and pos_ move by what was taken and the
            // loop offers the rest. An interrupted call is made again.
            ssize_t k = os::WriteSome(fd_, p, n);
            if (k < 0) {
                const int error = errno;
                if (error == EINTR) continue;
                throw ZipError(ZipError::Kind::Io, "Write error: " + ErrnoText(error), error);
            }
            p += k;
            n -= static_cast<std::size_t>(k);
            pos_ += static_cast<std::uint64_t>(k);
        }
    }
    void Truncate(std::uint64_t length) override {
        // ftruncate leaves the file position where it was. Without the seek the next write would
        // land behind the new end and leave a gap of zeros.
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 || ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) {
            const int error = errno;
            throw ZipError(ZipError::Kind::Io, "Write error: " + ErrnoText(error), error);
        }
        pos_ = length;
    }

private:
    int fd_;
};

class StringOutput : public Output {
public:
    explicit StringOutput(std::string& s) : s_(s) {}
    void Write(const void* data, std::size_t n) override {
        s_.append(static_cast<const char*>(data), n);
        pos_ += n;
    }
    void Truncate(std::uint64_t length) override {
        s_.resize(static_cast<std::size_t>(length));
        pos_ = length;
    }

private:
    std::string& s_;
};

}  // namespace

namespace {

std::mutex gSaveHookLock;
std::function<void(const std::string&)> gSaveHook;

// The save paths through a file call this with "written" once the new archive is complete but not
// yet under its name, and with "replaced" after the rename. Saving in memory does not call it.
void SaveStep(const std::string& step) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> g(gSaveHookLock);
        hook = gSaveHook;
    }
    if (hook) hook(step);
}

// The pack's own temporary file beside `target` (for the saves that cannot go through the file
// layer): ".<name>.zipsave.<pid>.<6 random>", a form no user picks.
std::string SavePrefix(const fs::path& target) { return os::HiddenSideName(target.filename().string(), ".zipsave."); }

// Accepts the prefix followed by digits, a dot and six lower-case letters or digits. After the
// prefix, "4711.a1b2c3" has its dot at 4 and 11 - 4 - 1 = 6 characters behind it.
// SaveBesideAndRename builds its names in this form, so the two must change together.
bool IsSaveTemporaryOf(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = name.substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.size() - dot - 1 != 6) return false;
    auto lowerAlnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
    return std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dot),
                       [](char c) { return c >= '0' && c <= '9'; }) &&
           std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(dot) + 1, rest.end(), lowerAlnum);
}

// Removes what killed saves of `target` left: only the pack's own temporary form, and only one
// that nobody holds locked and that is ten minutes older than the caller's own new file (the
// file system's clock), as the framework's atomic file write judges its own temporary files.
void RemoveOldLeftoversBeside(const fs::path& target, int ownFd) {
    // The caller's new file provides the time to compare with. Its stamp comes from the same file
    // system as those of the leftovers, so a server clock that is off does not matter.
    struct stat own {};
    if (::fstat(ownFd, &own) != 0) return;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string prefix = SavePrefix(target), whole = "." + target.filename().string() + ".zipsave.";  // earlier form
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsSaveTemporaryOf(name, prefix) && !IsSaveTemporaryOf(name, whole)) continue;
        // O_NOFOLLOW passes over links, and O_NONBLOCK keeps a pipe of such a name from blocking
        // the save.
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {}, named {};
        // Tests the opened file, then its name. It must be regular, not the caller's own, at least
        // 600 seconds older and free of a lock; a save still running holds one. The name is then
        // looked at again, so that a file put there since the open is not the one removed.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino != own.st_ino &&
            own.st_mtime - st.st_mtime >= 10 * 60 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
            named.st_size == st.st_size)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

std::string RandomSuffix() {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // One generator per thread, so no lock is needed. The process id is mixed into the seed, and a
    // name that is taken all the same is met by O_EXCL and another attempt in the caller.
    thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::string s(6, '0');
    for (char& c : s) c = kDigits[rng() % 36];
    return s;
}

}  // namespace

void SetReadFaultForTests(std::function<bool(const std::string& path, std::uint64_t offset)> hook) {
    std::lock_guard<std::mutex> g(gReadFaultLock);
    gReadFault = std::move(hook);
    // The flag follows the hook: an empty function switches the check off again. Set after the
    // hook is stored, so a reader that sees the flag also finds the hook.
    gReadFaultSet.store(static_cast<bool>(gReadFault), std::memory_order_release);
}

void SetSaveHookForTests(std::function<void(const std::string& step)> hook) {
    std::lock_guard<std::mutex> g(gSaveHookLock);
    gSaveHook = std::move(hook);
}

// For names that the file layer cannot address (a "\\" in a folder's name): the pack's own
// temporary file beside, locked while it is written, flushed, given the old file's group and mode and
// renamed over the name; the archive then reads the file it wrote.
void ZipArchive::SaveBesideAndRename(const std::vector<ZipItem>& toWrite, const WriteSettings& ws) {
    const fs::path dir = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
    struct stat old {};
    const bool existed = ::stat(file_.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        throw ZipError(ZipError::Kind::Io, "Not a regular file: \"" + file_.string() + "\"");
    // A rename needs write access to the folder, not to the file, so without this test a read-only
    // archive would be replaced all the same.
    if (existed && (old.st_mode & 0222) == 0)  // read-only, as the file layer's saves refuse it
        throw ZipError(ZipError::Kind::Io, "Cannot write \"" + file_.string() + "\": " + ErrnoText(EACCES), EACCES);
    const mode_t mode = existed ? (old.st_mode & 07777) : 0666;
    int fd = -1;
    fs::path tmp;
    // Only a name already taken is worth another try, with a new random suffix; another error ends
    // the loop at once. errno is still that of the failed creation when the message below is
    // built.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = dir / (SavePrefix(file_) + std::to_string(::getpid()) + "." + RandomSuffix());
        fd = existed ? os::CreateSideFile(tmp.string(), &old)
                     : os::MakeNewFile(tmp.string(), O_RDWR | O_EXCL, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw ZipError(ZipError::Kind::Io, "Cannot create \"" + file_.string() + "\": " + ErrnoText(errno), errno);
    ::flock(fd, LOCK_EX);  // a new file nobody else holds; without locks the age protects it
    // Up to the rename the old archive stays untouched under its name. Whatever fails in here
    // closes and removes the temporary file and passes the error on.
    try {
        RemoveOldLeftoversBeside(file_, fd);
        FileOutput out(fd);
        WriteZip(toWrite, source_.get(), ws, out);
        SaveStep("written");
        if (existed) os::KeepGroupAndMode(fd, old);
        // The data must be on disk before the name leads to it; otherwise a crash after the rename
        // could leave the name on an incomplete archive with the old one gone.
        if (::fsync(fd) != 0)
            throw ZipError(ZipError::Kind::Io, "Cannot write \"" + file_.string() + "\": " + ErrnoText(errno), errno);
        if (::rename(tmp.c_str(), file_.c_str()) != 0)
            throw ZipError(ZipError::Kind::Io, "Cannot replace \"" + file_.string() + "\": " + ErrnoText(errno), errno);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);  // the rename itself survives a crash
        ::close(dirFd);
    }
    SaveStep("replaced");
    ::flock(fd, LOCK_UN);
    // A second handle on the file written, for TakeSavedFile. It refers to the same open file as
    // fd, and fd itself goes to the new source below.
    const int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (saved >= 0) {
        if (savedFile_ >= 0) ::close(savedFile_);
        savedFile_ = saved;
    }
    ::lseek(fd, 0, SEEK_SET);
    // The source takes over fd instead of opening the name again, so it reads the file just
    // written even if another program has replaced the name since. Until here source_ was the old
    // archive, from which WriteZip copies entries.
    source_ = std::make_unique<FileSource>(fd, file_);
}

// Writes a complete new archive to one of three places: the shared string, a temporary file of its
// own for names holding "\", or the file layer's atomic write. The old source stays readable until
// the new archive is finished, because unchanged entries are taken from it.
void ZipArchive::Save() {
    if (!open_) throw ZipError(ZipError::Kind::Missing, "No archive is open");
    if (readOnly_) throw ZipError(ZipError::Kind::Unsupported, "The archive is open read-only");
    if (spanning_ > 0)
        throw ZipError(ZipError::Kind::Unsupported, "Spanned zip archives are not supported (spanning threshold set)");
    WriteSettings ws;
    ws.password = password_;
    ws.level = level_;
    ws.threads = threads_;
    lastProgress_ = -1;
    ws.progress = [this](int p) { Progress(p); };
    // Names a file by its path on disk, where the user can look for it, and other items by their
    // stored name. Without OnItemFailure this throws out of WriteZip and the save fails.
    ws.failure = [this](const ZipItem& it, const std::string& why) {
        Fail(it.State == ItemState::AddFromFile ? it.DiskPath.string() : it.StoredName, ProcessType::Add, why);
    };
    // A damaged entry whose data cannot be found is left out; the others are carried as they are.
    const bool dropSome = std::any_of(items_.begin(), items_.end(), [](const ZipItem& it) {
        return it.State == ItemState::InArchive && !it.Damage.empty() && it.DataOffset == 0;
    });
    std::vector<ZipItem> kept;
    if (dropSome) {
        for (const auto& it : items_) {
            if (it.State == ItemState::InArchive && !it.Damage.empty() && it.DataOffset == 0) {
                Log("Left out damaged " + it.StoredName);
                continue;
            }
            kept.push_back(it);
        }
    }
    // The list is copied only when something has to be left out. items_ itself is not changed
    // here; it is read afresh from the new archive at the end.
    const std::vector<ZipItem>& toWrite = dropSome ? kept : items_;
    if (memory_) {
        auto fresh = std::make_shared<std::string>();
        StringOutput out(*fresh);
        WriteZip(toWrite, source_.get(), ws, out);
        // The source shares the string that is about to change, so it is let go first and a new
        // one is made over the new bytes. The archive was built in a separate string because
        // WriteZip was still reading this one.
        source_.reset();
        *memory_ = std::move(*fresh);
        source_ = MemorySource(memory_);
    } else if (file_.string().find('\\') != std::string::npos) {
        SaveBesideAndRename(toWrite, ws);
    } else {
        // Readers elsewhere keep the old file open: the replacement shares every access with them.
        os::TAtomicWriteOptions options;
        options.ShareMode = os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE;
        int saved = -1;
        bool done = false;
        try {
            done = os::WriteFileAtomically(
                file_.string(),
                [&](os::FileHandle h) {
                    FileOutput out(h);
                    WriteZip(toWrite, source_.get(), ws, out);
                    SaveStep("written");
                    // Duplicated inside the callback, while h is open. The copy refers to the same
                    // file, and so still leads to it after the file layer has given it its final
                    // name.
                    saved = ::fcntl(h, F_DUPFD_CLOEXEC, 0);
                    return true;
                },
                options);
        } catch (...) {
            // A failure after the duplicate was made must not leak it, and savedFile_ still holds
            // the handle of the save before.
            if (saved >= 0) ::close(saved);
            throw;
        }
        if (!done && saved >= 0) ::close(saved);
        if (done) {
            if (savedFile_ >= 0) ::close(savedFile_);
            savedFile_ = saved;
        }
        if (!done) {
            const uint32_t error = os::GetLastError();
            // A full disk is passed on as ENOSPC, so that callers can tell it by its code; for
            // other errors the code is 0 and the text alone tells the reason.
            const bool full = error == os::ERROR_DISK_FULL || error == os::ERROR_HANDLE_DISK_FULL;
            throw ZipError(ZipError::Kind::Io, "Cannot write \"" + file_.string() + "\": " + os::SysErrorMessage(error),
                           full ? ENOSPC : 0);
        }
        SaveStep("replaced");
        source_ = OpenFileSource(file_);
    }
    Log("Saved " + name_);
    // The offsets in items_ belong to the old archive, and added items have none. Reading the new
    // directory makes each item an archived one again. dirty_ is cleared only after that has
    // worked.
    ReadCentralDirectory();
    dirty_ = false;
    Progress(100);
}

void ZipArchive::Reload() { ReadCentralDirectory(); }

// Sends data through a chain: raw reads the stored bytes, the cipher decrypts them if needed, the
// decoder unpacks them and the loop checks size and CRC. The sink gets data before the final
// checks, so a caller has to discard what it received when this throws. The state is local to the
// call, so workers can run it for different items at once.
void ZipArchive::ExtractItem(const ZipItem& item, const ByteSink& sink) const {
    if (item.State == ItemState::AddFromStream) {
        if (item.Data && !item.Data->empty()) sink(item.Data->data(), item.Data->size());
        return;
    }
    if (item.State != ItemState::InArchive || !source_)
        throw ZipError(ZipError::Kind::Missing, "Zip entry \"" + item.StoredName + "\" is not saved yet");
    if (!item.Damage.empty()) throw ZipError(ZipError::Kind::Format, item.Damage);
    std::uint64_t pos = item.DataOffset;
    std::uint64_t left = item.CompressedSize;
    const ByteSource* src = source_.get();
    const std::string archive = name_;
    // Hands out at most CompressedSize bytes from DataOffset on, then 0, so a decoder cannot run
    // into the next entry. pos and left are captured by reference and must outlive the reader and
    // its copies.
    Reader raw = [src, &pos, &left, archive, &item](std::uint8_t* buf, std::size_t n) -> std::size_t {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
        if (want == 0) return 0;
        std::size_t got = src->ReadAt(pos, buf, want);
        if (got != want) Bad(archive, "data of \"" + item.StoredName + "\" truncated");
        pos += got;
        left -= got;
        return got;
    };
    // The copy shares pos and left with raw. After the encryption header is read through raw,
    // input therefore goes on right behind it.
    Reader input = raw;
    std::shared_ptr<PkCipher> cipher;
    if (item.IsEncrypted()) {
        if (item.Method == 99)
            throw ZipError(ZipError::Kind::Unsupported, "AES-encrypted zip entry \"" + item.StoredName + "\" is not supported");
        if (password_.empty()) throw ZipInvalidPassword("A password is required for zip entry \"" + item.StoredName + "\"");
        cipher = std::make_shared<PkCipher>(password_);
        std::uint8_t head[kCryptHeader];
        if (raw(head, kCryptHeader) != kCryptHeader) Bad(archive, "encryption header truncated");
        cipher->Decrypt(head, kCryptHeader);
        // The last byte of the decrypted header repeats the top byte of the CRC: 0x12 for
        // 0x12345678. With the descriptor flag the CRC was not known when the header was written,
        // and the top byte of the DOS time is used. One byte lets about one wrong password in 256
        // through, hence the hint in the CRC message below.
        std::uint8_t check = (item.Flags & kFlagDescriptor) ? std::uint8_t(item.DosTime >> 8) : std::uint8_t(item.Crc32 >> 24);
        if (head[kCryptHeader - 1] != check) throw ZipInvalidPassword("Wrong password for zip entry \"" + item.StoredName + "\"");
        // The cipher's state moves on with each byte, so the data has to pass through it once and
        // in order. The reader shares ownership of it.
        input = [raw, cipher](std::uint8_t* buf, std::size_t n) {
            std::size_t k = raw(buf, n);
            cipher->Decrypt(buf, k);
            return k;
        };
    }
    auto decoder = MakeDecoder(item.Method, item.Flags, input, item.UncompressedSize, item.StoredName);
    // Between 4096 bytes and kIoChunk: 10 bytes declared give 4096, 10000 give 10001 and a
    // gigabyte gives 262144. The extra byte leaves room to notice data beyond the declared size.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(
        std::clamp<std::uint64_t>(item.UncompressedSize + 1, 4096, kIoChunk)));
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    for (;;) {
        std::size_t k = decoder->Read(buf.data(), buf.size());
        if (k == 0) break;
        total += k;
        // Tested before the sink is called, so the sink does not receive more than the declared
        // size, however much the data would unpack to.
        if (total > item.UncompressedSize)
            throw ZipError(ZipError::Kind::Size, "Invalid zip archive \"" + archive + "\": entry \"" +
                                                     item.StoredName + "\" is larger than its declared size");
        crc = Crc32(crc, buf.data(), k);
        sink(buf.data(), k);
    }
    if (total != item.UncompressedSize)
        throw ZipError(ZipError::Kind::Size, "Invalid zip archive \"" + archive + "\": entry \"" + item.StoredName +
                                                 "\" is shorter than its declared size");
    if (crc != item.Crc32) {
        std::string msg = "CRC error in zip entry \"" + item.StoredName + "\"";
        throw ZipError(ZipError::Kind::Checksum, item.IsEncrypted() ? msg + " (wrong password?)" : msg);
    }
}

// Extracts the first file that matches the mask, in archive order, and no other. Returns false
// when nothing matches or no archive is open; a failure while unpacking throws, with the entry's
// name added.
bool ZipArchive::ExtractToSink(const std::string& mask, const ByteSink& sink, std::uint64_t maxBytes) {
    if (!open_) return false;
    for (const auto& it : items_) {
        if (MatchesMask(it.StoredName, mask) && !it.IsDirectory()) {
            const std::uint64_t size = it.State == ItemState::AddFromStream && it.Data ? it.Data->size() : it.UncompressedSize;
            // Refused before anything is unpacked. Going by the declared size is enough, because
            // ExtractItem stops when the data exceeds it.
            if (size > maxBytes)
                throw ZipError(ZipError::Kind::Unsafe, "Zip entry \"" + it.StoredName + "\" is too large to unpack into memory (" +
                                                           std::to_string(size) + " bytes, at most " +
                                                           std::to_string(maxBytes) + ")");
            try {
                ExtractItem(it, sink);
            } catch (ZipError& e) {
                e.SetEntry(it.StoredName);
                throw;
            }
            Log("Extracted " + it.StoredName);
            return true;
        }
    }
    return false;
}

namespace {

// Runs tasks on worker threads in the order they were submitted. The caller waits for them in
// that order and runs a task itself when no worker has taken it yet; leaving the scope drops the
// tasks not yet started and waits for the running ones.
class TaskRunner {
public:
    // With 0 workers no thread is started, and the caller runs each task itself when it waits for
    // it.
    explicit TaskRunner(unsigned workers) {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~TaskRunner() { Stop(); }
    // Drops the tasks not yet started and waits for the running ones.
    void Stop() {
        {
            // Set under the lock: otherwise a worker that has just found nothing to do and is
            // about to sleep could miss the wake-up, and the join would not end.
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
        // Leaves nothing to join, so the destructor may call Stop again after an explicit call.
        threads_.clear();
    }
    // Whether task k has run to its end.
    bool Done(std::size_t k) {
        std::lock_guard<std::mutex> lock(m_);
        return tasks_[k].done;
    }
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    void Submit(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> lock(m_);
            tasks_.push_back({std::move(f), false});
        }
        wake_.notify_one();
    }
    // Tasks have to be waited for in the order submitted, without leaving one out: with no
    // workers, a wait for task 3 while task 2 is still untaken would not end. Waiting again for a
    // finished task returns at once.
    void Wait(std::size_t k) {
        std::unique_lock<std::mutex> lock(m_);
        if (next_ == k) {
            ++next_;
            // Run takes the lock itself, and the task may last long; the raised next_ already
            // keeps workers from taking the same one.
            lock.unlock();
            Run(k);
            return;
        }
        done_.wait(lock, [&] { return tasks_[k].done; });
    }

private:
    struct Task {
        std::function<void()> run;
        bool done;
    };
    // Used by workers and by Wait after the task was claimed through next_. A task must not let an
    // exception out, since on a worker thread that would end the program.
    void Run(std::size_t k) {
        // Taken out under the lock: Submit may still be growing the deque from the caller's
        // thread, and growing it moves its map of blocks.
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> lock(m_);
            run = std::move(tasks_[k].run);
        }
        run();  // tasks catch their own errors
        {
            std::lock_guard<std::mutex> lock(m_);
            tasks_[k].done = true;
        }
        done_.notify_all();
    }
    void Work() {
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return stop_ || next_ < tasks_.size(); });
                // Looked at before the queue, so tasks not yet claimed are dropped once stopping
                // has begun.
                if (stop_) return;
                k = next_++;
            }
            Run(k);
        }
    }

    std::mutex m_;
    std::condition_variable wake_, done_;
    std::deque<Task> tasks_;  // only under m_: a deque keeps its elements in place, not its map
    // The first task nobody has claimed. It is raised under m_, so a task goes to one thread only.
    std::size_t next_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

namespace {

std::mutex gExtractHookLock;
std::function<void(const std::string&)> gExtractHook;

void ExtractHook(const std::string& step) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> g(gExtractHookLock);
        hook = gExtractHook;
    }
    if (hook) hook(step);
}

// A descriptor that is closed with the object when it owns it.
class HeldFd {
public:
    HeldFd(int fd, bool owned) : fd_(fd), owned_(owned) {}
    // Leaves -1 behind, so the descriptor is closed once, by the new holder.
    HeldFd(HeldFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
    HeldFd(const HeldFd&) = delete;
    HeldFd& operator=(const HeldFd&) = delete;
    HeldFd& operator=(HeldFd&&) = delete;
    ~HeldFd() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }

private:
    int fd_;
    bool owned_;
};

// Whether the folder open at fd (a passing handle will do) holds exactly names and nothing else.
bool HoldsExactly(int fd, const std::unordered_set<std::string>& names) {
    // A passing handle (O_PATH) cannot be listed, so the folder is opened again through it; "."
    // leads to the same folder whatever its name leads to now.
    const int listable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listable >= 0 ? ::fdopendir(listable) : nullptr;
    if (!dir) {
        // fdopendir takes over the descriptor when it succeeds, and closedir then closes it; it
        // has to be closed by hand only when fdopendir failed.
        if (listable >= 0) ::close(listable);
        return false;
    }
    std::size_t found = 0;
    bool exact = true;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!names.contains(e->d_name)) {
            exact = false;
            break;
        }
        ++found;
    }
    ::closedir(dir);
    // Each entry found is in names and occurs once in a folder, so equal counts mean that none is
    // missing.
    return exact && found == names.size();
}

// The folders one extraction into a held folder made. Each is reached only through the folder
// that holds it: the first ones stay open, later ones are opened again through their holders and
// checked to be the very folder made, so that no swap of a name can lead a write elsewhere. A
// folder opened again is the one made when it is the same file as when it was made or, as exFAT,
// FAT and FUSE file systems number a file anew once the kernel has let it go, when it is a folder
// (no link) that holds exactly the names this run made in it.
class MadeFolders {
public:
    MadeFolders(int root, std::string shown) {
        // Node 0 is the caller's folder. It is not closed here, which is why the destructor starts
        // at 1, and its empty path makes the paths of its children begin with their own names.
        nodes_.push_back({root, SIZE_MAX, {}, {}, std::move(shown), {}, {}});
    }
    ~MadeFolders() {
        for (std::size_t i = 1; i < nodes_.size(); ++i)
            if (nodes_[i].fd >= 0) ::close(nodes_[i].fd);
    }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;

    // The folder of the relative folded path, made now (in holder, as name) when it is new.
    // Called before any file is written.
    std::size_t Get(const std::string& key, std::size_t holder, const std::string& name, const ZipItem& item,
                    const MadeSink& made) {
        // A folder this run has made already is used again, whichever entry asked for it first,
        // and the spelling of that first entry stays.
        if (auto it = index_.find(key); it != index_.end()) return it->second;
        const HeldFd parent = Open(holder);
        const std::string shown = nodes_[holder].shown + "/" + name;
        const NewFolder folder = MakeNewFolderAt(parent.Get(), name, 0777);
        switch (folder.State) {
            case NewFolderState::Made: break;
            case NewFolderState::Exists:
            case NewFolderState::Exchanged:
                // A folder that was there before is refused, even an empty one: this extraction
                // writes only into folders it made itself.
                throw ZipError(ZipError::Kind::Unsafe,
                               "Refused zip entry \"" + item.StoredName + "\": \"" + shown + "\" is already there", EEXIST);
            case NewFolderState::Failed: SystemFail("Cannot create \"" + shown + "\"", folder.Error);
        }
        int fd = folder.Fd;
        // Past the limit the folder is remembered by its identity alone and Open has to find it
        // again. This bounds the descriptors an archive with very many folders can use up.
        if (held_ >= kHeldLimit) {
            ::close(fd);
            fd = -1;
        } else {
            ++held_;
        }
        // The holder's list must name whatever this run put into it, or Renumbered would not
        // recognise the holder later.
        nodes_[holder].names.insert(name);
        nodes_.push_back({fd, holder, name, folder.Id, shown, Path(holder, name), {}});
        index_.emplace(key, nodes_.size() - 1);
        if (made) made({nodes_.back().path, true, 0});
        return nodes_.size() - 1;
    }

    // A handle on folder i for one use.
    HeldFd Open(std::size_t i) const {
        const Node& node = nodes_[i];
        if (node.fd >= 0) return HeldFd(node.fd, false);
        // Climbs until it meets a held folder, at the latest the root, and comes back down one
        // name at a time. No step goes by a path of several names, where an exchanged folder in
        // the middle would go unnoticed.
        const HeldFd parent = Open(node.holder);
        const int fd = ::openat(parent.Get(), node.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (SameAsMade(i, st) || Renumbered(i, fd, st)))
            return HeldFd(fd, true);
        if (fd >= 0) ::close(fd);
        throw ZipError(ZipError::Kind::Unsafe, "\"" + node.shown + "\" is no longer the folder made", EEXIST);
    }
    const std::string& Shown(std::size_t i) const { return nodes_[i].shown; }
    bool Has(const std::string& key) const { return index_.contains(key); }
    // The path below the held folder of name in folder i.
    std::string Path(std::size_t i, const std::string& name) const {
        return nodes_[i].path.empty() ? name : nodes_[i].path + "/" + name;
    }

    // Makes the file name in folder in (folder i, open) exclusively and records it among the names
    // made there; -1 with errno as openat leaves it.
    int MakeFile(std::size_t i, int in, const std::string& name) {
        // Shared, so workers can make files side by side, but not while Renumbered compares.
        // Otherwise a file could be on disk and not yet in names, and the folder would be taken
        // for a foreign one.
        std::shared_lock<std::shared_mutex> making(making_);
        // The user's umask stands where the folder is no team's.
        const int fd = os::MakeNewFileAt(in, name, O_WRONLY | O_EXCL | O_NONBLOCK, 0666);
        if (fd >= 0) {
            std::lock_guard<std::mutex> g(lock_);
            nodes_[i].names.insert(name);
        }
        return fd;
    }
    // A file made in folder i that was removed again.
    void Unmade(std::size_t i, const std::string& name) {
        // A name left in the list would make HoldsExactly expect a file that is gone.
        std::lock_guard<std::mutex> g(lock_);
        nodes_[i].names.erase(name);
    }

private:
    bool SameAsMade(std::size_t i, const struct stat& st) const {
        std::lock_guard<std::mutex> g(lock_);
        return IdOf(st) == nodes_[i].id;
    }
    // No file is made while the folder is compared with what was made in it.
    bool Renumbered(std::size_t i, int fd, const struct stat& st) const {
        // Takes making_ before lock_, the same order as MakeFile; the other order could leave the
        // two waiting for each other.
        std::unique_lock<std::shared_mutex> comparing(making_);
        std::lock_guard<std::mutex> g(lock_);
        if (!HoldsExactly(fd, nodes_[i].names)) return false;
        // The new number is kept, so that SameAsMade succeeds next time without listing the
        // folder.
        nodes_[i].id = IdOf(st);
        return true;
    }

    // Descriptors kept open; beyond them a folder is opened again for each file.
    static constexpr std::size_t kHeldLimit = 256;
    struct Node {
        int fd;  // -1: not held
        std::size_t holder;
        std::string name;
        mutable FileId id;  // as last found
        std::string shown;
        std::string path;                              // below the held folder, as made
        mutable std::unordered_set<std::string> names;  // made in it by this run
    };
    std::vector<Node> nodes_;
    std::unordered_map<std::string, std::size_t> index_;  // folded relative path -> node
    std::size_t held_ = 0;
    // Guards id and names of the nodes, which change while workers run. The other fields are set
    // during planning, before the first worker starts, and are read without it.
    mutable std::mutex lock_;
    mutable std::shared_mutex making_;
};

}  // namespace

void SetExtractHookForTests(std::function<void(const std::string& step)> hook) {
    std::lock_guard<std::mutex> g(gExtractHookLock);
    gExtractHook = std::move(hook);
}

// Makes the folders an entry needs and returns the path of its file, or an empty path when there
// is nothing to write. Runs on the calling thread, one entry after another, so each entry sees the
// folders made for those before it.
fs::path ZipArchive::PlanExtraction(const ZipItem& item, const fs::path& outputDir,
                                    const std::unordered_map<std::string, fs::path>& plannedFiles) {
    std::vector<std::string> parts = SafeNameParts(item);
    bool dir = item.IsDirectory();
    if (!extract_.RestorePath) {
        if (dir) return {};
        parts = {parts.back()};
    }
    fs::path at = outputDir;
    std::size_t folders = dir ? parts.size() : parts.size() - 1;
    for (std::size_t i = 0; i < folders; ++i) {
        std::string part = ResolveCase(at, parts[i]);
        fs::path next = at / part;
        // Files planned earlier are not on disk yet, so the disk cannot tell that one is in the
        // way. After an entry "a", the entry "A/b.txt" folds to the same key and is refused.
        if (plannedFiles.contains((at / os::FoldCase(parts[i])).string()))
            throw ZipError(ZipError::Kind::NotAFolder, "Cannot extract \"" + item.StoredName + "\": \"" + next.string() + "\" is not a folder");
        struct stat st{};
        // lstat shows a link as a link. Following it could lead the files below it out of the
        // output folder.
        if (::lstat(next.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                throw ZipError(ZipError::Kind::Unsafe, "Refused zip entry \"" + item.StoredName + "\": its folder is a symbolic link");
            if (!S_ISDIR(st.st_mode))
                throw ZipError(ZipError::Kind::NotAFolder, "Cannot extract \"" + item.StoredName + "\": \"" + next.string() + "\" is not a folder");
        } else {
            if (!extract_.CreateDirs)
                throw ZipError(ZipError::Kind::Io, "Cannot extract \"" + item.StoredName + "\": folder missing");
            // EEXIST is accepted because another program may have made the folder since the look.
            if (os::MakeNewFolder(next.string(), 0755) != 0 && errno != EEXIST) SystemFail("Cannot create \"" + next.string() + "\"", errno);
        }
        at = next;
    }
    if (dir) return {};
    auto planned = plannedFiles.find((at / os::FoldCase(parts.back())).string());
    // A name that was planned before in another case gets the first entry's target. Both then
    // share a file, though ResolveCase could not find it on disk yet.
    return planned != plannedFiles.end() ? planned->second : at / ResolveCase(at, parts.back());
}

void ZipArchive::ExtractFile(const ZipItem& item, const fs::path& target) const {
    // Never through what is there but a plain file of its own: a pipe or device is refused before it
    // is opened (O_NONBLOCK besides), and a file with more names is replaced by a new one, so that
    // the data of its other names stays as it was.
    auto refuse = [&](const char* what) {
        throw ZipError(ZipError::Kind::Unsafe, "Refused zip entry \"" + item.StoredName + "\": \"" + target.string() + "\" " + what);
    };
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) refuse("is a symbolic link");
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) refuse("is not a regular file");
        // Writing into a file with several names would change the data under the other names too.
        // Removing this name first makes the open below create a new file.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1 && ::unlink(target.c_str()) != 0)
            SystemFail("Cannot replace \"" + target.string() + "\"", errno);
    }
    int fd = os::MakeNewFile(target.string(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        // The target can have turned into a link since lstat; O_NOFOLLOW makes the open fail with
        // ELOOP in that case.
        if (errno == ELOOP) refuse("is a symbolic link");
        if (errno == EISDIR)
            throw ZipError(ZipError::Kind::NotAFolder, "Cannot extract \"" + item.StoredName + "\": \"" + target.string() + "\" is a folder");
        SystemFail("Cannot create \"" + target.string() + "\"", errno);
    }
    // What opened must be a plain file of one name: another program may have put something there
    // since the look. A new, empty file is not truncated: on ext4 a truncate to nought makes the
    // close flush the file (the replace-by-truncate safeguard), which costs every extracted file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        refuse("is not a regular file of its own");
    }
    try {
        // WriteExtracted closes fd on success and on failure alike, so only the name is left to
        // remove here.
        WriteExtracted(item, fd, target.string());
    } catch (...) {
        ::unlink(target.c_str());  // no half-written or unchecked file stays behind
        throw;
    }
}

// Takes over fd and closes it on each way out; the caller must not use it again. The file itself
// is left for the caller to remove when this throws.
void ZipArchive::WriteExtracted(const ZipItem& item, int fd, const std::string& shown) const {
    try {
        ExtractItem(item, [&](const void* data, std::size_t n) {
            const char* p = static_cast<const char*>(data);
            while (n > 0) {
                ssize_t k = os::WriteSome(fd, p, n);
                if (k < 0) {
                    if (errno == EINTR) continue;
                    SystemFail("Cannot write \"" + shown + "\"", errno);
                }
                p += k;
                n -= static_cast<std::size_t>(k);
            }
        });
        // The times are set after the last write, since a write would set the modification time
        // anew.
        std::time_t t = FromDos(item.DosDate, item.DosTime);
        struct timespec times[2] = {{t, 0}, {t, 0}};
        ::futimens(fd, times);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some file systems report a failed write only on close, so the file counts as written only
    // once this has succeeded.
    if (::close(fd) != 0) SystemFail("Cannot write \"" + shown + "\"", errno);
}

// The part common to both kinds of extraction. plan runs for the chosen entries on the calling
// thread and gives a task number, or SIZE_MAX for nothing to write; write runs on the workers;
// written is called on the calling thread. New task numbers must come in rising order from 0, as
// the runner has to be waited for in that order.
void ZipArchive::RunExtraction(const std::string& mask, const std::string& exclusionMask,
                               const std::function<std::size_t(const ZipItem&)>& plan,
                               const std::function<void(const ZipItem&, std::size_t task)>& write,
                               const std::function<void(std::size_t task)>& written) {
    struct Slot {
        const ZipItem* item;
        std::exception_ptr error;
        std::size_t task = SIZE_MAX;  // SIZE_MAX: nothing to write (a folder, or planning failed)
    };
    std::vector<Slot> slots;
    std::uint64_t total = 0, done = 0;
    for (const auto& it : items_) {
        if (!MatchesMask(it.StoredName, mask)) continue;
        if (!exclusionMask.empty() && MatchesMask(it.StoredName, exclusionMask)) continue;
        // Points into items_, so the list must stay as it is until the run is over.
        slots.push_back({&it, nullptr});
        total += it.UncompressedSize;
    }
    lastProgress_ = -1;
    Progress(0);

    // Folders are made here, in archive order, and every file gets its task. Without a failure
    // handler planning stops at the first refused entry, as extraction does.
    std::vector<std::vector<std::size_t>> tasks;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        try {
            const std::size_t task = plan(*slots[i].item);
            if (task == SIZE_MAX) continue;
            if (task >= tasks.size()) tasks.resize(task + 1);
            // Entries with the same number are written one after another in archive order, by one
            // thread, so two workers do not write to the same target.
            tasks[task].push_back(i);
            slots[i].task = task;
        } catch (ZipError& e) {
            e.SetEntry(slots[i].item->StoredName);
            slots[i].error = std::current_exception();
            if (!OnItemFailure) {
                // Cuts off the entries behind the refused one. Those before it are still written,
                // and the error is thrown when its turn comes below.
                slots.resize(i + 1);
                break;
            }
        }
    }
    ExtractHook("folders made");

    // 0 means as many as the machine has; hardware_concurrency may answer 0 when it does not know,
    // and then one is used.
    unsigned threads = threads_ ? threads_ : std::max(1u, std::thread::hardware_concurrency());
    // Eight threads and three tasks give three workers; a single task gives none and runs on the
    // calling thread. Declared after slots and tasks, so that on an exception the runner is
    // destroyed first and its threads have ended before what they refer to is gone.
    TaskRunner runner(tasks.size() > 1 ? static_cast<unsigned>(std::min<std::size_t>(threads, tasks.size())) : 0);
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        runner.Submit([&slots, &tasks, &write, t] {
            for (std::size_t i : tasks[t]) {
                try {
                    write(*slots[i].item, t);
                } catch (ZipError& e) {
                    e.SetEntry(slots[i].item->StoredName);
                    // Errors are kept with their entry instead of leaving the task. Its slot is
                    // written by the one task that holds it and read by the caller after Wait, so
                    // it needs no lock of its own.
                    slots[i].error = std::current_exception();
                } catch (...) {
                    slots[i].error = std::current_exception();
                }
            }
        });
    }
    // Goes through the entries in archive order, whatever order the workers finish in, so log
    // lines, failures and progress come out the same each time.
    for (std::size_t s = 0; s < slots.size(); ++s) {
        Slot& slot = slots[s];
        if (slot.task != SIZE_MAX) runner.Wait(slot.task);
        if (slot.error) {
            try {
                std::rethrow_exception(slot.error);
            } catch (const ZipError& e) {
                if (!OnItemFailure) {
                    // What the running tasks still write is reported too, so that a clean-up
                    // knows every file made.
                    runner.Stop();
                    if (written)
                        for (std::size_t later = s + 1; later < slots.size(); ++later)
                            if (slots[later].task != SIZE_MAX && !slots[later].error && runner.Done(slots[later].task))
                                written(slots[later].task);
                    throw;
                }
                Fail(slot.item->StoredName, ProcessType::Extract, e.what());
            }
        } else {
            if (slot.task != SIZE_MAX && written) written(slot.task);
            Log("Extracted " + slot.item->StoredName);
        }
        done += slot.item->UncompressedSize;
        // Progress goes by declared sizes, and a failed entry counts as done too. With entries of
        // 100 and 300 bytes, the first brings it to 100 * 100 / 400 = 25. An archive of empty
        // files has a total of 0 and goes straight to 100.
        Progress(total ? static_cast<int>(done * 100 / total) : 100);
    }
    Progress(100);
}

// Unpacks over what is there: existing folders are used and existing files overwritten. Without an
// open archive it does nothing. ExtractInto is the stricter way, which writes into nothing it did
// not make.
void ZipArchive::Extract(const fs::path& outputDir, const std::string& mask, const std::string& exclusionMask) {
    if (!open_) return;
    std::error_code ec;
    if (!fs::is_directory(outputDir, ec)) {
        // The look's own error (a folder still missing) is no failure to make it.
        ec.clear();
        if (os::MakeFolders(outputDir.string()) != 0) ec = std::error_code(errno, std::generic_category());
        if (ec) SystemFail("Cannot create \"" + outputDir.string() + "\"", ec.value());
    }
    // Entries that land on the same file (names differing only in case) share one task and are
    // written in order.
    std::unordered_map<std::string, fs::path> plannedFiles;  // folded target -> target
    std::unordered_map<std::string, std::size_t> taskOfTarget;
    std::vector<fs::path> targets;
    RunExtraction(
        mask, exclusionMask,
        [&](const ZipItem& item) -> std::size_t {
            fs::path target = PlanExtraction(item, outputDir, plannedFiles);
            if (target.empty()) return SIZE_MAX;
            const std::string key = (target.parent_path() / os::FoldCase(target.filename().string())).string();
            // The number is used only when the key is new. "A.txt" and "a.txt" in one folder fold
            // to the same key and share task 0, so the later entry overwrites the earlier one.
            auto [at, fresh] = taskOfTarget.try_emplace(key, targets.size());
            if (fresh) {
                plannedFiles.emplace(key, target);
                targets.push_back(target);
            }
            return at->second;
        },
        [&](const ZipItem& item, std::size_t t) { ExtractFile(item, targets[t]); }, {});
}

// Unpacks below a folder the caller holds open, going by handles instead of paths. Unlike Extract
// it refuses what is already there and a second entry for the same file. made hears of each folder
// during planning and of each file once it is written, both on the calling thread.
void ZipArchive::ExtractInto(int folder, const std::string& shownDir, const std::string& mask,
                             const std::string& exclusionMask, const MadeSink& made) {
    if (!open_) return;
    MadeFolders folders(folder, shownDir);
    struct Target {
        std::size_t folder;
        std::string name;
        std::uint64_t size;
    };
    std::deque<Target> targets;  // a deque: workers write into elements while none is added
    std::unordered_set<std::string> files;  // folded relative paths of the files planned
    auto plan = [&](const ZipItem& item) -> std::size_t {
        std::vector<std::string> parts = SafeNameParts(item);
        const bool dir = item.IsDirectory();
        if (!extract_.RestorePath) {
            if (dir) return SIZE_MAX;
            parts = {parts.back()};
        }
        // Node 0 is the held folder itself. For "A/b.txt" the key grows from the folded "A" to
        // that plus "/" and the folded "b.txt", while at moves to the node of "A".
        std::size_t at = 0;
        std::string key;
        const std::size_t count = dir ? parts.size() : parts.size() - 1;
        for (std::size_t i = 0; i < count; ++i) {
            key += os::FoldCase(parts[i]);
            if (files.contains(key))
                throw ZipError(ZipError::Kind::NotAFolder, "Cannot extract \"" + item.StoredName + "\": \"" +
                                                               folders.Shown(at) + "/" + parts[i] + "\" is not a folder");
            at = folders.Get(key, at, parts[i], item, made);
            key += '/';
        }
        if (dir) return SIZE_MAX;
        key += os::FoldCase(parts.back());
        const std::string shown = folders.Shown(at) + "/" + parts.back();
        // Checks the other direction from the loop above: there a file stands where a folder is
        // needed, here a folder where the file should go.
        if (folders.Has(key))
            throw ZipError(ZipError::Kind::NotAFolder, "Cannot extract \"" + item.StoredName + "\": \"" + shown + "\" is a folder");
        if (!files.insert(key).second)
            throw ZipError(ZipError::Kind::Unsafe, "Refused zip entry \"" + item.StoredName + "\": another entry is unpacked into \"" + shown + "\"");
        targets.push_back({at, parts.back(), item.UncompressedSize});
        return targets.size() - 1;
    };
    auto write = [&](const ZipItem& item, std::size_t t) {
        const Target& target = targets[t];
        // Opened anew for each file, since a folder beyond the limit is not held. in must live
        // until the clean-up below, which removes the file through it.
        const HeldFd in = folders.Open(target.folder);
        const std::string shown = folders.Shown(target.folder) + "/" + target.name;
        // A new name only: whatever is there (a link, a hard link, a pipe) is not written through.
        const int fd = folders.MakeFile(target.folder, in.Get(), target.name);
        if (fd < 0) {
            if (errno == EEXIST || errno == ELOOP)
                throw ZipError(ZipError::Kind::Unsafe, "Refused zip entry \"" + item.StoredName + "\": \"" + shown + "\" is already there", EEXIST);
            SystemFail("Cannot create \"" + shown + "\"", errno);
        }
        // A second handle keeps the file made at hand until it is written, so that a failure
        // removes that file and nothing another program put under its name meanwhile.
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        try {
            WriteExtracted(item, fd, shown);
        } catch (...) {
            // No half-written file stays: removed while its name still leads to it.
            struct stat now, mine;
            // Without the second handle there is nothing to compare with, and the name is removed
            // as it stands.
            if (kept < 0 || (::fstat(kept, &mine) == 0 &&
                             ::fstatat(in.Get(), target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(now) == IdOf(mine))) {
                if (::unlinkat(in.Get(), target.name.c_str(), 0) == 0) folders.Unmade(target.folder, target.name);
            }
            if (kept >= 0) ::close(kept);
            throw;
        }
        if (kept >= 0) ::close(kept);
    };
    RunExtraction(mask, exclusionMask, plan, write, [&](std::size_t t) {
        if (made) made({folders.Path(targets[t].folder, targets[t].name), false, targets[t].size});
    });
}

// Unpacks each file entry into nothing and collects the names of those that throw, for whatever
// reason; a missing password counts as well as a wrong CRC. threads = 0 means as many as the
// machine has.
std::vector<std::string> ZipArchive::DamagedEntries(unsigned threads) const {
    std::vector<std::string> damaged;
    std::mutex lock;
    std::atomic<std::size_t> next{0};
    auto worker = [&]() {
        // fetch_add gives each index to one worker, so a thread stuck on a large entry does not
        // hold up the others.
        for (std::size_t i; (i = next.fetch_add(1)) < items_.size();) {
            if (items_[i].IsDirectory()) continue;
            try {
                ExtractItem(items_[i], [](const void*, std::size_t) {});
            } catch (const std::exception&) {
                std::lock_guard guard(lock);
                damaged.push_back(items_[i].StoredName);
            }
        }
    };
    unsigned n = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    n = std::min<unsigned>(n, static_cast<unsigned>(std::max<std::size_t>(1, items_.size())));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too; with n = 1 no thread is started.
    for (unsigned t = 1; t < n; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    // Archive order, whatever order the workers finished in.
    std::unordered_map<std::string, std::size_t> order;
    // emplace keeps the first position of a name that occurs more than once, so its reports end up
    // next to each other.
    for (std::size_t i = 0; i < items_.size(); ++i) order.emplace(items_[i].StoredName, i);
    std::sort(damaged.begin(), damaged.end(), [&](const auto& a, const auto& b) { return order[a] < order[b]; });
    return damaged;
}

// Compares names, not contents, without regard to case; contents are only tested within the
// archive, when VerifyData is set. Items not yet saved are left out. Both lists of missing names
// use the form NormalName gives.
FolderCheckResult ZipArchive::CompareWithFolder(const fs::path& folder, const FolderCheckOptions& options) const {
    FolderCheckResult result;
    auto excluded = [&](const std::string& rel, bool dir) { return options.Excluded && options.Excluded(rel, dir); };

    // Folder side: files, then folders, each in name order.
    std::vector<std::string> files, folders;
    const fs::path root = os::ResolvePath(folder.string());
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // A link to a folder counts as a file, in keeping with the iterator, which does not go
        // into it.
        const bool dir = it->is_directory(typeError) && !it->is_symlink(typeError);
        const std::string rel = NormalName(it->path().lexically_relative(root).generic_string());
        // Leaves out this one name. What lies in an excluded folder is still visited and asked
        // about by its own path.
        if (excluded(rel, dir)) continue;
        (dir ? folders : files).push_back(rel);
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());

    // Archive side: every entry and every folder its path implies.
    std::unordered_set<std::string> damaged;
    if (options.VerifyData)
        for (auto& name : (result.Damaged = DamagedEntries(options.Threads))) damaged.insert(name);
    std::unordered_set<std::string> inArchive;
    std::vector<std::string> entries;
    for (const auto& item : items_) {
        if (item.State != ItemState::InArchive) continue;
        const std::string rel = NormalName(item.StoredName);
        if (rel.empty()) continue;
        // The folders a path implies are there whatever becomes of the entry itself: a folder
        // that holds only excluded or damaged files is still unpacked.
        for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            inArchive.insert(os::FoldCase(rel.substr(0, slash)));
        // A damaged entry is not put among the archive's names, so its file on disk is reported as
        // missing from the archive.
        if (excluded(rel, item.IsDirectory()) || damaged.contains(item.StoredName)) continue;
        inArchive.insert(os::FoldCase(rel));
        entries.push_back(rel);
    }

    std::unordered_set<std::string> onDisk;
    for (const auto* side : {&files, &folders})
        for (const auto& rel : *side) {
            onDisk.insert(os::FoldCase(rel));
            if (!inArchive.contains(os::FoldCase(rel))) result.MissingFromArchive.push_back(rel);
        }
    std::unordered_set<std::string> reported;
    for (const auto& rel : entries) {
        const std::string key = os::FoldCase(rel);
        // Entries whose names differ only in case are reported once, in the spelling of the first.
        if (!onDisk.contains(key) && reported.insert(key).second) result.MissingFromFolder.push_back(rel);
    }
    return result;
}

}  // namespace quor::zip
