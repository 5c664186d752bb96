/*
 * Numbers and keeps record blocks in memory with one counter for writing and reading: Store takes
 * the next number, Load sets the counter to the number of the block it passes, and IncBlockNo
 * before a Store leaves a gap.
 */
#include "cad/CadObjectStore.h"

namespace quor {

int32_t GetNextBlockNo(const tObjectStore& store) { return store.BlockNo() + 1; }

int32_t IncBlockNo(tObjectStore& store) {
    store.SetBlockNo(store.BlockNo() + 1);
    return store.BlockNo();
}

void tMemoryObjectStore::Store(int32_t recSize, std::vector<uint8_t> bytes) {
    tStoredArray b;
    b.Number = ++fCounter;
    b.RecSize = recSize;
    b.Bytes = std::move(bytes);
    fBlocks.push_back(std::move(b));
}

bool tMemoryObjectStore::Load(tStoredArray& out) {
    if (fNext >= fBlocks.size()) return false;
    out = fBlocks[fNext++];
    // Taken from the block, not counted up, because numbers can have gaps.
    fCounter = out.Number;
    return true;
}

bool tMemoryObjectStore::LookAhead(int32_t& number, int32_t& recSize) const {
    if (fNext >= fBlocks.size()) return false;
    number = fBlocks[fNext].Number;
    recSize = fBlocks[fNext].RecSize;
    return true;
}

void tMemoryObjectStore::Rewind() {
    fNext = 0;
    fCounter = 0;
}

}  // namespace quor
