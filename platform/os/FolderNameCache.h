#pragma once
// A kept listing of one folder for the case-insensitive resolver (PathResolve.h).
#include <string>
#include <string_view>

namespace quor::os {

// Keeps the names of one existing folder for ResolvePath while it lives, so that resolving many
// names that are missing there (the probes and creates of a large folder) reads the folder once
// instead of once per name. Caches of the same folder share one listing. Whoever holds a cache
// tells it the names it creates and removes in the folder; a name that someone else creates there
// in another case is not seen until no cache of the folder is left. A folder that cannot be read
// is not cached.
class TFolderNameCache {
public:
    explicit TFolderNameCache(std::string_view folder);
    ~TFolderNameCache();
    TFolderNameCache(const TFolderNameCache&) = delete;
    TFolderNameCache& operator=(const TFolderNameCache&) = delete;

    bool Active() const { return fKey != nullptr; }
    void Added(std::string_view name);
    void Removed(std::string_view name);

private:
    const std::string* fKey = nullptr;  // the registered folder, resolved
};

}  // namespace quor::os
