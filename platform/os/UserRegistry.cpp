/*
 * Reads one section of a per-user ini file into memory and answers value lookups from there.
 * OpenKeyReadOnly reads the file anew on each call and keeps the values of the wanted section in
 * values_. ValueExists and the Read methods look only at that map, so a change to the file shows
 * after the next open. Names go through FoldCase both when stored and when looked up.
 */
#include "platform/os/UserRegistry.h"

#include "platform/os/PathResolve.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace quor::os {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Separators at both ends are dropped, so a section written without the leading backslash matches
// a key given with one.
std::string KeyName(std::string key) {
    key = ToPosixPath(key);
    for (char& c : key)
        if (c == '/') c = '\\';
    while (!key.empty() && key.front() == '\\') key.erase(0, 1);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return FoldCase(key);
}

}  // namespace

std::string UserRegistryFile() {
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/quorvane/registry.ini";
}

bool TUserRegistry::OpenKeyReadOnly(const std::string& Key) {
    CloseKey();
    std::ifstream in(UserRegistryFile());
    if (!in) return false;
    const std::string want = KeyName(Key);
    bool inKey = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            inKey = KeyName(t.substr(1, t.size() - 2)) == want;
            // Sections that repeat the key are merged, a later value replacing an earlier one of
            // the same name; a section without values still counts as found.
            open_ = open_ || inKey;
            continue;
        }
        if (!inKey) continue;
        // Only the first '=' splits the line, so a value may contain more of them.
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        values_[FoldCase(Trim(t.substr(0, eq)))] = Trim(t.substr(eq + 1));
    }
    return open_;
}

void TUserRegistry::CloseKey() {
    values_.clear();
    open_ = false;
}

bool TUserRegistry::ValueExists(const std::string& Name) const { return values_.count(FoldCase(Name)) > 0; }

int32_t TUserRegistry::ReadInteger(const std::string& Name) const {
    auto it = values_.find(FoldCase(Name));
    if (it == values_.end()) throw ERegistryException("Invalid data type for '" + Name + "'");
    const std::string& v = it->second;
    char* end = nullptr;
    errno = 0;
    long long x = std::strtoll(v.c_str(), &end, 10);
    // strtoll gives 0 for an empty text and stops at the first character it cannot use, so both
    // are tested: "12" passes, "12abc" and "" raise.
    if (v.empty() || *end != '\0' || errno != 0 || x < INT32_MIN || x > INT32_MAX)
        throw ERegistryException("Invalid data type for '" + Name + "'");
    return static_cast<int32_t>(x);
}

std::string TUserRegistry::ReadString(const std::string& Name) const {
    auto it = values_.find(FoldCase(Name));
    return it == values_.end() ? std::string() : it->second;
}

}  // namespace quor::os
