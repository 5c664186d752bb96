#pragma once
// The object store: numbered arrays of fixed-size records that tCadArray::Write stores and
// tCadArray::Read loads (the entity list, the extended list and the strings). Blocks are numbered
// consecutively from 1; a reader recognises a block missing from a store by the number of the
// block that follows.
#include <cstdint>
#include <vector>

namespace quor {

struct tStoredArray {
    int32_t Number = 0;
    int32_t RecSize = 0;
    std::vector<uint8_t> Bytes;  // the records' images, one after the other

    int64_t Count() const { return RecSize > 0 ? static_cast<int64_t>(Bytes.size()) / RecSize : 0; }
};

class tObjectStore {
public:
    virtual ~tObjectStore() = default;
    // Writing: stores the records as block number BlockNo() + 1 and advances the counter.
    virtual void Store(int32_t recSize, std::vector<uint8_t> bytes) = 0;
    // Reading: the next stored block; false at the end of the store. The counter becomes its number.
    virtual bool Load(tStoredArray& out) = 0;
    // The number and record size of the next stored block, without passing it.
    virtual bool LookAhead(int32_t& number, int32_t& recSize) const = 0;
    // The number of the last block passed; writers may skip a number (IncBlockNo).
    virtual int32_t BlockNo() const = 0;
    virtual void SetBlockNo(int32_t n) = 0;
};

// The store counter + 1; IncBlockNo advances it and returns it.
int32_t GetNextBlockNo(const tObjectStore& store);
int32_t IncBlockNo(tObjectStore& store);

// A store in memory: written blocks are kept in order; Rewind starts reading from the first.
class tMemoryObjectStore : public tObjectStore {
public:
    void Store(int32_t recSize, std::vector<uint8_t> bytes) override;
    bool Load(tStoredArray& out) override;
    bool LookAhead(int32_t& number, int32_t& recSize) const override;
    int32_t BlockNo() const override { return fCounter; }
    void SetBlockNo(int32_t n) override { fCounter = n; }
    void Rewind();
    const std::vector<tStoredArray>& Blocks() const { return fBlocks; }
    // A block as another writer left it (tests of older stores).
    void AddBlock(tStoredArray block) { fBlocks.push_back(std::move(block)); }

private:
    std::vector<tStoredArray> fBlocks;
    std::size_t fNext = 0;
    int32_t fCounter = 0;
};

}  // namespace quor
