#pragma once
// A small thread-safe cache of texts under byte-string keys (compared exactly), for texts that
// were produced before, such as translated entry texts.
#include <mutex>
#include <string>
#include <unordered_map>

namespace quor {

class TTextCache {
public:
    TTextCache() = default;
    TTextCache(const TTextCache&) = delete;
    TTextCache& operator=(const TTextCache&) = delete;

private:
    friend void TextCacheStore(TTextCache& cache, const std::string& key, const std::string& text);
    friend bool TextCacheLookup(TTextCache& cache, const std::string& key, std::string& text);

    std::unordered_map<std::string, std::string> fTable;
    std::mutex fLock;
};

// Stores text (UTF-8) under key, replacing an earlier text.
void TextCacheStore(TTextCache& cache, const std::string& key, const std::string& text);
// Copies the text of key into text and answers true; false and an empty text when absent.
bool TextCacheLookup(TTextCache& cache, const std::string& key, std::string& text);

}  // namespace quor
