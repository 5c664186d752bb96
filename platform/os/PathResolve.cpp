#include "platform/os/PathResolve.h"
#include "platform/os/FolderNameCache.h"
#include "platform/os/Utf8.h"

#include <dirent.h>
#include <locale.h>
#include <wctype.h>
#include <sys/stat.h>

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
// name, and how many caches hold it.
struct TCachedFolder {
    int holders = 0;
    std::unordered_map<std::string, std::set<std::string>> names;
};
std::mutex gCachedLock;
std::map<std::string, TCachedFolder> gCached;
std::atomic<int> gCachedCount{0};

// The smallest spelling of want in a cached folder; false when the folder is not cached.
bool LookUpCached(const std::string& folder, const std::string& want, std::string& found) {
    if (gCachedCount.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> g(gCachedLock);
    const auto it = gCached.find(folder);
    if (it == gCached.end()) return false;
    const auto n = it->second.names.find(want);
    if (n != it->second.names.end() && !n->second.empty()) found = *n->second.begin();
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
        if (LookUpCached(result, want, found)) {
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
        DIR* d = ::opendir(key.c_str());
        if (!d) return;
        TCachedFolder entry;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            entry.names[FoldCase(name)].insert(std::move(name));
        }
        ::closedir(d);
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

}  // namespace quor::os
