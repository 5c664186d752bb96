/*
 * Keeps one process-wide table of byte blobs, keyed by name and type. Both parts are upper-cased
 * on storing and on look-up, so case doesn't matter, and one mutex guards the map.
 */
#include "platform/os/Resources.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace quor::os {
namespace {

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

struct Registry {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, std::span<const std::byte>> blobs;
};

Registry& TheRegistry() {
    // Built on first use, so static initialisers elsewhere can register in any order.
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterResource(const std::string& name, const std::string& type, std::span<const std::byte> data) {
    auto& r = TheRegistry();
    std::lock_guard guard(r.lock);
    // Stores only the view: the bytes must outlive the table. A repeated key replaces the earlier
    // entry.
    r.blobs[{Upper(name), Upper(type)}] = data;
}

std::optional<std::span<const std::byte>> FindResource(const std::string& name, const std::string& type) {
    auto& r = TheRegistry();
    std::lock_guard guard(r.lock);
    auto it = r.blobs.find({Upper(name), Upper(type)});
    if (it == r.blobs.end()) return std::nullopt;
    return it->second;
}

}  // namespace quor::os
