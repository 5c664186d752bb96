#include "platform/os/PathResolve.h"
#include "platform/os/FolderNameCache.h"
#include "platform/os/Utf8.h"

#include <dirent.h>
#include <locale.h>
#include <wctype.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace quor::os {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 for a stray byte.
long Decode(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return -1;
    }
    long cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    return cp;
}

void Encode(long cp, std::string& out) { AppendUtf8(out, static_cast<char32_t>(cp)); }

// Unicode's simple upper-casing, as the Windows file systems compare names. The C.UTF-8 locale
// carries the whole table; without it the Latin letters are still folded.
locale_t UnicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

long LatinUpper(long cp) {
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
    if (cp == 0xFF) return 0x178;
    if (cp >= 0x100 && cp <= 0x17F) {
        // Latin Extended-A pairs: even upper / odd lower, except the 0x139..0x148 and 0x179..0x17E runs.
        bool oddUpper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
        if (cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17F) return cp;
        if (oddUpper) return (cp % 2 == 0) ? cp - 1 : cp;
        return (cp % 2 == 1) ? cp - 1 : cp;
    }
    return cp;
}

long Upper(long cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    if (const locale_t locale = UnicodeLocale()) return static_cast<long>(towupper_l(static_cast<wint_t>(cp), locale));
    return LatinUpper(cp);
}

bool Exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The folders whose names are kept (TFolderNameCache): per folder the spellings of each folded
// name, how many caches hold it, and what the folder looked like when the names were read.
//
// The folder is shared with other programs, so every look-up first stats it. The names vouch for
// the folder only while its identity, modification and change times are those seen before the
// names were read, and only when it had been settled for a while by then: a time stamp counts in
// ticks (up to two seconds on some file systems, and a server's clock may be a little off), and a
// change in the tick of the read would leave the times as they were. While the folder changes
// (our own creates too), a name is answered by testing its few case variants directly, or by
// reading the folder again when it has too many.
struct TFolderStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{}, ctime{};
    bool operator==(const TFolderStamp& o) const {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};
struct TCachedFolder {
    int holders = 0;
    std::unordered_map<std::string, std::set<std::string>> names;
    bool vouches = false;  // names read from a settled folder that has not changed since
    TFolderStamp stamp;    // the folder before the names were read
};
std::mutex gCachedLock;
std::map<std::string, TCachedFolder> gCached;
std::atomic<int> gCachedCount{0};
std::atomic<int64_t> gSettleNs{3'000'000'000};
std::atomic<int64_t> gListingReads{0};

bool StampOf(const std::string& folder, TFolderStamp& s) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return true;
}

int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// No change for longer than the settle time: a later change gets newer time stamps.
bool Settled(const TFolderStamp& s) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now) - std::max(Ns(s.mtime), Ns(s.ctime)) > gSettleNs.load(std::memory_order_relaxed);
}

// Reads the names of the folder; stamp is the folder as stat'ed just before.
bool ReadNames(const std::string& folder, const TFolderStamp& stamp, TCachedFolder& entry) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    gListingReads.fetch_add(1, std::memory_order_relaxed);
    entry.names.clear();
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entry.names[FoldCase(name)].insert(std::move(name));
    }
    ::closedir(d);
    TFolderStamp after;
    entry.stamp = stamp;
    entry.vouches = Settled(stamp) && StampOf(folder, after) && after == stamp;
    return true;
}

// The spellings of one character that fold to the same letter as it does: the two ASCII cases,
// and the dotless i and the long s, which upper-case to I and S. Empty for a byte above ASCII.
std::vector<std::string> CaseVariantsOf(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return {};
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {std::string(1, c)};
    const char upper = static_cast<char>(c & ~0x20), lower = static_cast<char>(c | 0x20);
    std::vector<std::string> v{std::string(1, upper), std::string(1, lower)};
    static const std::string dotlessI = "\xC4\xB1", longS = "\xC5\xBF";  // U+0131, U+017F
    static const bool foldsI = FoldCase(dotlessI) == "I", foldsS = FoldCase(longS) == "S";
    if (upper == 'I' && foldsI) v.push_back(dotlessI);
    if (upper == 'S' && foldsS) v.push_back(longS);
    return v;
}

// Every spelling that folds to the same name as an ASCII name, in byte order; false when the name
// is not ASCII or has more than 16 spellings.
bool CaseVariants(const std::string& name, std::vector<std::string>& out) {
    out.assign(1, std::string());
    for (char c : name) {
        const std::vector<std::string> v = CaseVariantsOf(c);
        if (v.empty() || out.size() * v.size() > 16) return false;
        std::vector<std::string> next;
        next.reserve(out.size() * v.size());
        for (const auto& head : out)
            for (const auto& tail : v) next.push_back(head + tail);
        out.swap(next);
    }
    std::sort(out.begin(), out.end());
    return true;
}

// The smallest spelling of part (folded: want) in a cached folder, where part itself is missing;
// false when the folder is not cached.
bool LookUpCached(const std::string& folder, const std::string& part, const std::string& want, std::string& found) {
    if (gCachedCount.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> g(gCachedLock);
    const auto it = gCached.find(folder);
    if (it == gCached.end()) return false;
    TCachedFolder& entry = it->second;
    TFolderStamp now;
    if (!StampOf(folder, now)) return false;
    if (!(entry.vouches && now == entry.stamp)) {
        entry.vouches = false;
        std::vector<std::string> variants;
        if (!Settled(now) && CaseVariants(part, variants)) {
            for (const auto& v : variants)
                if (v != part && Exists(Join(folder, v))) {
                    found = v;
                    break;
                }
            return true;
        }
        if (!ReadNames(folder, now, entry)) return false;
    }
    const auto n = entry.names.find(want);
    if (n != entry.names.end() && !n->second.empty()) found = *n->second.begin();
    return true;
}

}  // namespace

std::string FoldCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        long cp = Decode(s, i);
        if (cp < 0)
            out += s[start];
        else if (cp < 0x80)
            out += static_cast<char>(Upper(cp));
        else
            Encode(Upper(cp), out);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> FindCaseClashes(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> clashes;
    std::unordered_map<std::string, std::string> first;  // folded name -> first spelling
    first.reserve(names.size());
    for (const auto& name : names) {
        auto [it, added] = first.emplace(FoldCase(name), name);
        if (!added && it->second != name) clashes.emplace_back(it->second, name);
    }
    return clashes;
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return FoldCase(a) == FoldCase(b);
}

std::string ToPosixPath(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

std::string ResolvePath(std::string_view path) {
    std::string p = ToPosixPath(path);
    if (p.empty() || Exists(p)) return p;

    bool absolute = p.front() == '/';
    bool trailing = p.size() > 1 && p.back() == '/';
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= p.size()) {
        size_t next = p.find('/', pos);
        if (next == std::string::npos) next = p.size();
        if (next > pos) parts.emplace_back(p.substr(pos, next - pos));
        pos = next + 1;
    }

    std::string result = absolute ? "/" : "";
    bool missing = false;
    for (const auto& part : parts) {
        std::string exact = Join(result, part);
        if (missing || part == "." || part == ".." || Exists(exact)) {
            result = exact;
            continue;
        }
        std::string found;
        std::string want = FoldCase(part);
        if (LookUpCached(result, part, want, found)) {
            // the listing kept for this folder answers
        } else if (DIR* d = ::opendir(result.empty() ? "." : result.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                if (FoldCase(name) == want && (found.empty() || name < found)) found = name;
            }
            ::closedir(d);
        }
        if (found.empty()) {
            missing = true;
            result = exact;
        } else {
            result = Join(result, found);
        }
    }
    if (trailing && !result.empty() && result.back() != '/') result += '/';
    return result;
}

TFolderNameCache::TFolderNameCache(std::string_view folder) {
    // The key is spelled as ResolvePath builds the folder part of a path: no empty components.
    const std::string resolved = ResolvePath(folder);
    std::string key = !resolved.empty() && resolved.front() == '/' ? "/" : "";
    for (size_t pos = 0; pos <= resolved.size();) {
        size_t next = resolved.find('/', pos);
        if (next == std::string::npos) next = resolved.size();
        if (next > pos) key = Join(key, resolved.substr(pos, next - pos));
        pos = next + 1;
    }
    if (key.empty()) return;
    std::lock_guard<std::mutex> g(gCachedLock);
    auto it = gCached.find(key);
    if (it == gCached.end()) {
        TCachedFolder entry;
        TFolderStamp stamp;
        if (!StampOf(key, stamp) || !ReadNames(key, stamp, entry)) return;
        it = gCached.emplace(std::move(key), std::move(entry)).first;
        gCachedCount.fetch_add(1, std::memory_order_release);
    }
    ++it->second.holders;
    fKey = &it->first;
}

TFolderNameCache::~TFolderNameCache() {
    if (!fKey) return;
    std::lock_guard<std::mutex> g(gCachedLock);
    auto it = gCached.find(*fKey);
    if (--it->second.holders > 0) return;
    gCached.erase(it);
    gCachedCount.fetch_sub(1, std::memory_order_release);
}

void TFolderNameCache::Added(std::string_view name) {
    if (!fKey) return;
    std::lock_guard<std::mutex> g(gCachedLock);
    gCached.find(*fKey)->second.names[FoldCase(name)].insert(std::string(name));
}

void TFolderNameCache::Removed(std::string_view name) {
    if (!fKey) return;
    std::lock_guard<std::mutex> g(gCachedLock);
    auto& names = gCached.find(*fKey)->second.names;
    const auto n = names.find(FoldCase(name));
    if (n == names.end()) return;
    n->second.erase(std::string(name));
    if (n->second.empty()) names.erase(n);
}

void TFolderNameCache::SetSettleTime(std::chrono::milliseconds settle) {
    gSettleNs.store(static_cast<int64_t>(settle.count()) * 1'000'000, std::memory_order_relaxed);
}

int64_t TFolderNameCache::ListingReads() { return gListingReads.load(std::memory_order_relaxed); }

}  // namespace quor::os
