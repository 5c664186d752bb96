#pragma once
// Names of an installation come from Windows, where they are case-insensitive. Every test, open
// and create of the file layer first resolves the existing components of its path here.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::os {

// Upper-cases a UTF-8 text by Unicode's simple upper-casing (one code point to one, as Windows
// compares file names: Greek and Cyrillic letters too, "ß" stays); bytes that are not UTF-8 stay as
// they are. Used to compare names without regard to case.
std::string FoldCase(std::string_view s);

// Pairs of names that differ but fold to the same name (first spelling, later spelling), in list
// order. Such names cannot exist side by side in a Windows folder.
std::vector<std::pair<std::string, std::string>> FindCaseClashes(const std::vector<std::string>& names);
bool SameNameNoCase(std::string_view a, std::string_view b);

// Turns "\" into "/" and resolves each existing component without regard to case (an exact match
// wins; among several case variants the smallest name in byte order). The first component that
// does not exist, and everything after it, stays as spelled, so a new file lands in an existing
// differently-cased folder.
std::string ResolvePath(std::string_view path);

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

// Only turns "\" into "/".
std::string ToPosixPath(std::string_view path);

}  // namespace quor::os
