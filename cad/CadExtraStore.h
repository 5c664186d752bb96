#pragma once
// The extended records of a drawing array, kept small: a record is its 8-byte words that are not
// zero, behind a mask of which ones they are. Most of a record's variant part is zero (a
// rectangle's record holds a dozen words of 54, a short text's about as many), so a record takes
// some 100 bytes instead of its full size. Records sit in pages, so the store never copies what
// it holds to grow; pages start small and double up to a fixed size, so that the many small
// drawings (blocks, barcodes, a reference's entities) take no more than their records. Records
// are handed out and taken in as whole values.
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
    // The bytes of the store's pages.
    int64_t PageBytes() const { return static_cast<int64_t>(fPageWords * sizeof(uint64_t)); }

private:
    static constexpr uint32_t cPageBits = 16;  // 512 KiB the largest page
    static constexpr uint64_t cPageWords = uint64_t{1} << cPageBits;
    static constexpr uint64_t cFirstPageWords = 128;  // room for two records of every word
    static_assert(cFirstPageWords >= 2 * (cWords + 1));
    // Which of e's words are not zero.
    static uint64_t Mask(const tCadExtraEnt& e);
    // Writes mask and those words of e to out.
    static void Pack(const tCadExtraEnt& e, uint64_t mask, uint64_t* out);
    // A record's place: its page in the high bits, the word in the page in the low cPageBits.
    uint64_t* At(uint64_t place) { return fPages[place >> cPageBits].get() + (place & (cPageWords - 1)); }
    const uint64_t* At(uint64_t place) const { return fPages[place >> cPageBits].get() + (place & (cPageWords - 1)); }
    // Room for n words in one page; the place of it.
    uint64_t Allocate(std::size_t n);

    std::vector<std::unique_ptr<uint64_t[]>> fPages;
    uint64_t fLastWords = 0;       // size of the last page
    uint64_t fLastUsed = 0;        // words handed out in the last page
    uint64_t fPageWords = 0;       // size of all pages
    std::vector<uint64_t> fAt;     // place of each record's mask
};

}  // namespace quor
