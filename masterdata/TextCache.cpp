/*
 * Both functions hold the cache's mutex while they touch the table, and a lookup copies the text
 * out, so no reference into the table outlives the lock.
 */
#include "masterdata/TextCache.h"

namespace quor {

void TextCacheStore(TTextCache& cache, const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(cache.fLock);
    cache.fTable.insert_or_assign(key, text);
}

bool TextCacheLookup(TTextCache& cache, const std::string& key, std::string& text) {
    text.clear();
    std::lock_guard<std::mutex> lock(cache.fLock);
    auto it = cache.fTable.find(key);
    if (it == cache.fTable.end()) return false;
    text = it->second;
    return true;
}

}  // namespace quor
