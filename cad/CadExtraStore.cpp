#include "cad/CadExtraStore.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quor {

std::size_t tCadExtraStore::Encode(const tCadExtraEnt& e, uint64_t* out) {
    uint64_t w[cWords];
    std::memcpy(w, &e, sizeof w);
    uint64_t mask = 0;
    std::size_t n = 1;
    for (std::size_t k = 0; k < cWords; ++k)
        if (w[k] != 0) {
            mask |= uint64_t{1} << k;
            out[n++] = w[k];
        }
    out[0] = mask;
    return n;
}

int64_t tCadExtraStore::RecordBytes(const tCadExtraEnt& e) {
    uint64_t w[cWords + 1];
    return static_cast<int64_t>(sizeof(uint64_t) * (1 + Encode(e, w)));
}

uint64_t tCadExtraStore::Allocate(std::size_t n) {
    const uint64_t end = fPages.size() * cPageWords;
    if (fUsed + n > end) {
        // The rest of the last page is left: a record never spans two pages.
        fUsed = end;
        fPages.push_back(std::make_unique_for_overwrite<uint64_t[]>(cPageWords));
    }
    const uint64_t at = fUsed;
    fUsed += n;
    return at;
}

void tCadExtraStore::Get(std::size_t i, tCadExtraEnt& out) const {
    const uint64_t* p = At(fAt[i]);
    uint64_t w[cWords] = {};
    uint64_t mask = *p++;
    while (mask) {
        w[std::countr_zero(mask)] = *p++;
        mask &= mask - 1;
    }
    std::memcpy(static_cast<void*>(&out), w, sizeof w);
}

void tCadExtraStore::Set(std::size_t i, const tCadExtraEnt& e) {
    uint64_t w[cWords + 1];
    const std::size_t n = Encode(e, w);
    uint64_t* old = At(fAt[i]);
    if (static_cast<std::size_t>(std::popcount(*old)) + 1 >= n) {
        std::memcpy(old, w, n * sizeof(uint64_t));  // fits where the record was
        return;
    }
    // The old words stay unused: records are rewritten rarely (a write-back, a deletion).
    const uint64_t at = Allocate(n);
    std::memcpy(At(at), w, n * sizeof(uint64_t));
    fAt[i] = at;
}

void tCadExtraStore::Push(const tCadExtraEnt& e) {
    uint64_t w[cWords + 1];
    const std::size_t n = Encode(e, w);
    if (fAt.size() == fAt.capacity()) fAt.reserve(std::max<std::size_t>(16, 2 * fAt.capacity()));
    const uint64_t at = Allocate(n);
    std::memcpy(At(at), w, n * sizeof(uint64_t));
    fAt.push_back(at);
}

void tCadExtraStore::PopBack() {
    const uint64_t at = fAt.back();
    fAt.pop_back();
    // The last record's words go back when nothing was placed after them.
    if (at + 1 + static_cast<uint64_t>(std::popcount(*At(at))) == fUsed) fUsed = at;
}

void tCadExtraStore::Clear() {
    fAt.clear();
    fAt.shrink_to_fit();
    fPages.clear();
    fUsed = 0;
}

}  // namespace quor
