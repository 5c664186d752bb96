#pragma once
// The record master file of the record benches: 64-byte records keyed by a 32-bit number.
#include <cstdint>
#include <cstring>
#include <string>

#include "masterdata/st_base.h"

namespace quor::bench {

#pragma pack(push, 1)
struct BenchRec {
    int32_t key;
    char body[60];
};
#pragma pack(pop)

class BenchFile : public tStammFile {
public:
    BenchFile(const std::string& dir, const std::string& name) : tStammFile(dir, name, sizeof(BenchRec)) {}
    int32_t Gleich(const void* a, const void* b) override {
        int32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y ? 0 : (x < y ? -2 : 2);
    }
};

}  // namespace quor::bench
