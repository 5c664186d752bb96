#pragma once
// A kept listing of one folder for the case-insensitive resolver (PathResolve.h).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor::os {

// Keeps the names of one existing folder for ResolvePath while it lives, so that resolving many
// names that are missing there (the probes and creates of a large folder) does not read the folder
// once per name. Caches of the same folder share one listing. The folder may be shared with other
// programs: each look-up stats the folder, and the listing answers only while the folder is as it
// was when the listing was read from it settled (no change for the settle time); otherwise the
// name's few case variants are tested directly (the folder is read again for a name with more
// than 16), and the folder is read again once it has settled. Whoever holds a cache tells it the
// names it creates and removes, spelled as on disk. A folder that cannot be read is not cached.
class TFolderNameCache {
public:
    explicit TFolderNameCache(std::string_view folder);
    ~TFolderNameCache();
    TFolderNameCache(const TFolderNameCache&) = delete;
    TFolderNameCache& operator=(const TFolderNameCache&) = delete;

    bool Active() const { return fKey != nullptr; }
    void Added(std::string_view name);
    void Removed(std::string_view name);

    // How long a folder must have been left unchanged before a listing read from it is trusted
    // (3 s by default: coarse time stamps and a file server's clock); tests shorten it.
    static void SetSettleTime(std::chrono::milliseconds settle);
    // How many times a kept listing has been read, for tests and benchmarks.
    static int64_t ListingReads();

private:
    const std::string* fKey = nullptr;  // the registered folder, resolved
};

}  // namespace quor::os
