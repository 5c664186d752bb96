#include "platform/os/ProcessInfo.h"

#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace quor::os {

std::string CurrentUserName() {
    struct passwd pw {};
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
        return result->pw_name;
    return {};
}

uint32_t EffectiveUserId() { return static_cast<uint32_t>(geteuid()); }

namespace {

// The link of the running program as the system tells it now: the whole path (a path cut at a
// fixed length would name another file).
std::string ReadExecutableLink() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n <= 0) return {};
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

const std::string& StartPath() {
    static const std::string path = ReadExecutableLink();
    return path;
}

// Taken while the program starts: once another program renames or removes the running file (a
// backup replacing the package beside it), the link names the hidden or deleted file instead.
[[maybe_unused]] const bool gStartPathTaken = !StartPath().empty();

}  // namespace

std::string ExecutablePath() { return StartPath(); }

bool RaiseOpenFileLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

namespace {

// The value in kB of the line of a /proc file that starts with key, in bytes; -1 when missing.
int64_t ProcKilobytes(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) {
            std::istringstream v(line.substr(key.size()));
            int64_t kb = -1;
            if (v >> kb && kb >= 0) return kb * 1024;
            return -1;
        }
    return -1;
}

// A number from a control-group file; -1 for "max", a missing file or anything else.
int64_t GroupValue(const std::string& file) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return -1;
    try {
        return std::stoll(word);
    } catch (const std::exception&) {
        return -1;
    }
}

// The file cache of a group that the kernel gives back when the group needs room, from its
// memory.stat: clean file pages, active or not (a file read twice is active, and is dropped as
// readily as one read once). Pages still to be written (dirty, under writeback) are not room yet;
// mapped file pages are the running programs' own code and mapped files, which must stay.
int64_t ReclaimableCache(const std::string& file, bool v2) {
    std::ifstream in(file);
    std::string k;
    int64_t v = 0;
    int64_t cache = 0, kept = 0;
    const char* const given[2][2] = {{"total_active_file", "total_inactive_file"}, {"active_file", "inactive_file"}};
    const char* const held[2][3] = {{"total_dirty", "total_writeback", "total_mapped_file"},
                                    {"file_dirty", "file_writeback", "file_mapped"}};
    while (in >> k >> v) {
        v = std::max<int64_t>(v, 0);
        for (const char* g : given[v2]) cache += k == g ? v : 0;
        for (const char* h : held[v2]) kept += k == h ? v : 0;
    }
    return std::max<int64_t>(cache - kept, 0);
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// A path of mountinfo with its octal escapes (\040 for a space) undone.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct tGroupMount {
    bool v2;
    std::string root, point;
};

// The memory hierarchies mounted: version 1 with the memory controller, version 2.
std::vector<tGroupMount> GroupMounts(const std::string& mountinfo) {
    std::vector<tGroupMount> out;
    std::istringstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        const auto before = Split(line.substr(0, dash), ' ');
        const auto after = Split(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) continue;
        if (after[0] == "cgroup2") {
            out.push_back({true, Unescape(before[3]), Unescape(before[4])});
        } else if (after[0] == "cgroup") {
            const auto opts = Split(after[2], ',');
            if (std::find(opts.begin(), opts.end(), "memory") != opts.end())
                out.push_back({false, Unescape(before[3]), Unescape(before[4])});
        }
    }
    return out;
}

// The room under the limits of group path (as /proc/<pid>/cgroup names it) and the groups above it
// in the hierarchy mounted at m; -1 when none is set.
int64_t HierarchyRoom(const tGroupMount& m, std::string path, const std::string& root) {
    if (path.find("..") != std::string::npos || path.empty() || path[0] != '/') return -1;
    // The part of the path below the mount's root; a mount of another part of the tree shows
    // other groups.
    if (m.root != "/") {
        if (path.compare(0, m.root.size(), m.root) != 0 || (path.size() > m.root.size() && path[m.root.size()] != '/'))
            return -1;
        path = path.substr(m.root.size());
    }
    if (path.empty()) path = "/";
    // A limit of a version-1 group at or above this means none.
    constexpr int64_t cUnlimited = int64_t{1} << 62;
    int64_t room = -1;
    for (;;) {
        const std::string dir = root + m.point + (path == "/" ? std::string() : path);
        const int64_t limit = GroupValue(dir + (m.v2 ? "/memory.max" : "/memory.limit_in_bytes"));
        const int64_t used = GroupValue(dir + (m.v2 ? "/memory.current" : "/memory.usage_in_bytes"));
        if (limit >= 0 && limit < cUnlimited && used >= 0) {
            const int64_t cache = ReclaimableCache(dir + "/memory.stat", m.v2);
            const int64_t left = std::max<int64_t>(limit - std::max<int64_t>(used - cache, 0), 0);
            room = room < 0 ? left : std::min(room, left);
        }
        if (path == "/") break;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return room;
}

std::string FileText(const char* file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int64_t ControlGroupRoom(const std::string& cgroup, const std::string& mountinfo, const std::string& root) {
    const std::vector<tGroupMount> mounts = GroupMounts(mountinfo);
    int64_t room = -1;
    auto take = [&room](int64_t r) {
        if (r >= 0) room = room < 0 ? r : std::min(room, r);
    };
    std::istringstream in(cgroup);
    std::string line;
    while (std::getline(in, line)) {
        // "id:controllers:path"; the path may hold colons.
        const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        const auto names = Split(controllers, ',');
        const bool v2 = id == "0" && controllers.empty();
        const bool v1 = std::find(names.begin(), names.end(), "memory") != names.end();
        if (!v1 && !v2) continue;
        for (const tGroupMount& m : mounts)
            if (m.v2 == v2) take(HierarchyRoom(m, path, root));
    }
    return room;
}

tMemoryFacts MemoryFacts() {
    tMemoryFacts m;
    // Pages the heap keeps after a free are counted as used by a control group, though the heap
    // hands them to the next allocation: give them back first, so that an operation after one
    // that freed a large buffer sees the room that one left.
    malloc_trim(0);
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) m.physical = static_cast<int64_t>(pages) * pageSize;
    m.available = ProcKilobytes("/proc/meminfo", "MemAvailable:");
    struct rlimit as {};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        // What the heap holds free is taken again before the address space grows.
        const struct mallinfo2 heap = mallinfo2();
        const int64_t used = std::max<int64_t>(ProcKilobytes("/proc/self/status", "VmSize:") -
                                                   static_cast<int64_t>(heap.fordblks),
                                               0);
        m.addressSpaceLeft = std::max<int64_t>(static_cast<int64_t>(as.rlim_cur) - used, 0);
    }
    m.groupLeft = ControlGroupRoom(FileText("/proc/self/cgroup"), FileText("/proc/self/mountinfo"));
    return m;
}

std::string ThisMachine() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string id;
    std::ifstream("/etc/machine-id") >> id;
    return std::string(host) + "/" + id.substr(0, 64);
}

}  // namespace quor::os
