#include "cad/CadExtraStore.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quor {

namespace {

const unsigned char* Bytes(const tCadExtraEnt& e) { return reinterpret_cast<const unsigned char*>(&e); }

// Zeroes through the C library's memset, which stores a record's few hundred bytes in vector
// registers; a memset of constant size is inlined as a string instruction that costs more here.
__attribute__((noipa)) void Zero(void* p, std::size_t n) { std::memset(p, 0, n); }

}  // namespace

uint64_t tCadExtraStore::Mask(const tCadExtraEnt& e) {
    const unsigned char* b = Bytes(e);
    uint64_t mask = 0;
    for (std::size_t k = 0; k < cWords; ++k) {
        uint64_t w;
        std::memcpy(&w, b + k * sizeof w, sizeof w);
        mask |= uint64_t{w != 0} << k;
    }
    return mask;
}

void tCadExtraStore::Pack(const tCadExtraEnt& e, uint64_t mask, uint64_t* out) {
    const unsigned char* b = Bytes(e);
    *out++ = mask;
    for (; mask; mask &= mask - 1)
        std::memcpy(out++, b + sizeof(uint64_t) * static_cast<std::size_t>(std::countr_zero(mask)), sizeof(uint64_t));
}

int64_t tCadExtraStore::RecordBytes(const tCadExtraEnt& e) {
    return static_cast<int64_t>(sizeof(uint64_t) * (2 + static_cast<std::size_t>(std::popcount(Mask(e)))));
}

uint64_t tCadExtraStore::Allocate(std::size_t n) {
    if (fPages.empty() || fLastUsed + n > fLastWords) {
        // The rest of the last page is left: a record never spans two pages.
        const uint64_t words = fPages.empty() ? cFirstPageWords : std::min(2 * fLastWords, cPageWords);
        fPages.push_back(std::make_unique_for_overwrite<uint64_t[]>(words));
        fLastWords = words;
        fLastUsed = 0;
        fPageWords += words;
    }
    const uint64_t at = (static_cast<uint64_t>(fPages.size() - 1) << cPageBits) | fLastUsed;
    fLastUsed += n;
    return at;
}

void tCadExtraStore::Get(std::size_t i, tCadExtraEnt& out) const {
    const uint64_t* p = At(fAt[i]);
    auto* w = reinterpret_cast<unsigned char*>(&out);
    Zero(w, sizeof out);
    for (uint64_t mask = *p++; mask; mask &= mask - 1)
        std::memcpy(w + sizeof(uint64_t) * static_cast<std::size_t>(std::countr_zero(mask)), p++, sizeof(uint64_t));
}

void tCadExtraStore::Set(std::size_t i, const tCadExtraEnt& e) {
    const uint64_t mask = Mask(e);
    uint64_t* old = At(fAt[i]);
    if (std::popcount(*old) >= std::popcount(mask)) {
        Pack(e, mask, old);  // fits where the record was
        return;
    }
    // The old words stay unused: records are rewritten rarely (a write-back, a deletion).
    const uint64_t at = Allocate(1 + static_cast<std::size_t>(std::popcount(mask)));
    Pack(e, mask, At(at));
    fAt[i] = at;
}

void tCadExtraStore::Push(const tCadExtraEnt& e) {
    const uint64_t mask = Mask(e);
    if (fAt.size() == fAt.capacity()) fAt.reserve(std::max<std::size_t>(16, 2 * fAt.capacity()));
    const uint64_t at = Allocate(1 + static_cast<std::size_t>(std::popcount(mask)));
    Pack(e, mask, At(at));
    fAt.push_back(at);
}

void tCadExtraStore::PopBack() {
    const uint64_t at = fAt.back();
    fAt.pop_back();
    // The last record's words go back when nothing was placed after them.
    const uint64_t n = 1 + static_cast<uint64_t>(std::popcount(*At(at)));
    if ((at >> cPageBits) == fPages.size() - 1 && (at & (cPageWords - 1)) + n == fLastUsed) fLastUsed -= n;
}

void tCadExtraStore::Clear() {
    fAt.clear();
    fAt.shrink_to_fit();
    fPages.clear();
    fLastWords = fLastUsed = fPageWords = 0;
}

}  // namespace quor
