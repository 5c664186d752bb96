#include "platform/os/ProcessInfo.h"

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

std::string ExecutablePath() {
    // The whole path: a path cut at a fixed length would name another file.
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n <= 0) return {};
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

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

// Room under the memory limit of this process's control group (version 2) or of any group above
// it; -1 when none is set.
int64_t GroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(in, line))
        if (line.compare(0, 3, "0::") == 0) path = line.substr(3);
    if (path.empty() || path.find("..") != std::string::npos) return -1;
    int64_t room = -1;
    for (;;) {
        const std::string dir = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
        const int64_t max = GroupValue(dir + "/memory.max");
        const int64_t current = GroupValue(dir + "/memory.current");
        if (max >= 0 && current >= 0) {
            const int64_t left = std::max<int64_t>(max - current, 0);
            room = room < 0 ? left : std::min(room, left);
        }
        if (path == "/" || path.empty()) break;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return room;
}

}  // namespace

tMemoryFacts MemoryFacts() {
    tMemoryFacts m;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) m.physical = static_cast<int64_t>(pages) * pageSize;
    m.available = ProcKilobytes("/proc/meminfo", "MemAvailable:");
    struct rlimit as {};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        const int64_t used = ProcKilobytes("/proc/self/status", "VmSize:");
        m.addressSpaceLeft = std::max<int64_t>(static_cast<int64_t>(as.rlim_cur) - std::max<int64_t>(used, 0), 0);
    }
    m.groupLeft = GroupRoom();
    return m;
}

}  // namespace quor::os
