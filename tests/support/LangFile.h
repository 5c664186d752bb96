#pragma once
// Language files (langN.dat) built in memory for tests: version byte, count, offset of the
// texts, the index entries in the given order (readers expect it sorted by type, vId, idx1, idx2),
// then the texts as UTF-16.
#include <cstdint>
#include <string>
#include <vector>

#include "xml/translation/TrTextFile.h"

namespace quor::test {

struct Entry {
    TTextType typ;
    int32_t vId, idx1, idx2;
    std::string key;  // single-byte
    TTextSubType sub;
    std::string text;  // UTF-8, ASCII and Latin-1 range in these tests
};

inline void PutI32(std::string& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}

inline std::string Utf16Units(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char16_t u = c;
        if (c >= 0xC0 && i + 1 < utf8.size()) {
            u = static_cast<char16_t>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
            i += 2;
        } else {
            ++i;
        }
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// Builds a language file: version, count, text offset, index entries (in the given order), texts.
inline std::string BuildLangFile(const std::vector<Entry>& entries, int32_t countField = -1) {
    std::string index, texts;
    for (const Entry& e : entries) {
        index += static_cast<char>(e.typ);
        PutI32(index, e.vId);
        PutI32(index, e.idx1);
        PutI32(index, e.idx2);
        PutI32(index, static_cast<int32_t>(e.key.size()));
        index += e.key;
        index += static_cast<char>(e.sub);
        PutI32(index, static_cast<int32_t>(texts.size()));
        std::string units = Utf16Units(e.text);
        PutI32(texts, static_cast<int32_t>(units.size() / 2));
        texts += units;
    }
    std::string file;
    file += '\x03';
    PutI32(file, countField >= 0 ? countField : static_cast<int32_t>(entries.size()));
    PutI32(file, static_cast<int32_t>(9 + index.size()));
    return file + index + texts;
}

}  // namespace quor::test
