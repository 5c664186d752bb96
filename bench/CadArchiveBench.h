#pragma once
// Archives of the drawing-archive benches, written index by index.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cadarchive/CadDos.h"

namespace quor::bench {

inline void WriteIndex(const std::string& file, const std::vector<tDirEnt>& entries) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    uint8_t raw[cDirEntSize];
    for (const tDirEnt& e : entries) {
        EncodeDirEnt(e, raw);
        out.write(reinterpret_cast<const char*>(raw), cDirEntSize);
    }
}

// prefix and a six-digit number, as "F000001".
inline std::string Name(const char* prefix, int32_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%06d", prefix, i);
    return buf;
}

}  // namespace quor::bench
