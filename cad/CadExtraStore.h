#pragma once
// The extended records of a drawing array, kept small: a record is its 8-byte words that are not
// zero, behind a mask of which ones they are. Most of a record's variant part is zero (a
// rectangle's record holds a dozen words of 54, a short text's about as many), so a record takes
// some 100 bytes instead of its full size. Records sit in pages of a fixed size, so the store never
// copies what it holds to grow. Records are handed out and taken in as whole values.
#include <cstdint>
#include <memory>
#include <vector>

#include "cad/CAD.Definitions.h"

namespace quor {

class tCadExtraStore {
public:
    static constexpr std::size_t cWords = sizeof(tCadExtraEnt) / sizeof(uint64_t);
    static_assert(sizeof(tCadExtraEnt) % sizeof(uint64_t) == 0 && cWords < 64);

    int32_t Size() const { return static_cast<int32_t>(fAt.size()); }
    // Record i (0-based).
    void Get(std::size_t i, tCadExtraEnt& out) const;
    tCadExtraEnt Get(std::size_t i) const {
        tCadExtraEnt e;
        Get(i, e);
        return e;
    }
    void Set(std::size_t i, const tCadExtraEnt& e);
    void Push(const tCadExtraEnt& e);
    void PopBack();
    void Clear();
    void Reserve(std::size_t records) { fAt.reserve(records); }

    // What a record takes in a store: its place in the index, its mask and its words.
    static int64_t RecordBytes(const tCadExtraEnt& e);

private:
    static constexpr uint32_t cPageBits = 16;  // 512 KiB a page
    static constexpr uint64_t cPageWords = uint64_t{1} << cPageBits;
    // Writes e's mask and words to out (room for cWords + 1), answers how many.
    static std::size_t Encode(const tCadExtraEnt& e, uint64_t* out);
    uint64_t* At(uint64_t word) { return fPages[word >> cPageBits].get() + (word & (cPageWords - 1)); }
    const uint64_t* At(uint64_t word) const { return fPages[word >> cPageBits].get() + (word & (cPageWords - 1)); }
    // Room for n words in one page; the word index of it.
    uint64_t Allocate(std::size_t n);

    std::vector<std::unique_ptr<uint64_t[]>> fPages;
    uint64_t fUsed = 0;            // words handed out, the last page's included
    std::vector<uint64_t> fAt;     // word index of each record's mask
};

}  // namespace quor
