#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cad/CadExtraStore.h"

namespace quor {
namespace {

constexpr std::size_t cWords = tCadExtraStore::cWords;

// A record of which `filled` words (of every kind's place) hold values from rng.
tCadExtraEnt RandomRecord(std::mt19937_64& rng, std::size_t filled) {
    uint64_t w[cWords] = {};
    for (std::size_t k = 0; k < filled; ++k) w[rng() % cWords] = rng() | 1;
    tCadExtraEnt e;
    std::memcpy(static_cast<void*>(&e), w, sizeof w);
    return e;
}

bool Same(const tCadExtraEnt& a, const tCadExtraEnt& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Records of every size pushed past several pages, rewritten larger and smaller and popped read
// back as they were written.
TEST(CadExtraStore, RecordsReadBackAcrossPagesAfterRewritesAndPops) {
    std::mt19937_64 rng(7);
    tCadExtraStore store;
    std::vector<tCadExtraEnt> want;
    for (int i = 0; i < 40000; ++i) {  // some 1,200,000 words: pages of every size
        want.push_back(RandomRecord(rng, rng() % (cWords + 1)));
        store.Push(want.back());
    }
    for (std::size_t i = 0; i < want.size(); i += 7) {
        want[i] = RandomRecord(rng, i % 2 ? cWords : 1);  // grows out of its place, or shrinks in it
        store.Set(i, want[i]);
    }
    for (int i = 0; i < 100; ++i) {
        store.PopBack();
        want.pop_back();
    }
    for (int i = 0; i < 100; ++i) {
        want.push_back(RandomRecord(rng, cWords));
        store.Push(want.back());
    }
    ASSERT_EQ(store.Size(), static_cast<int32_t>(want.size()));
    int wrong = 0;
    for (std::size_t i = 0; i < want.size(); ++i) wrong += !Same(store.Get(i), want[i]);
    EXPECT_EQ(wrong, 0);
}

// A store takes pages in proportion to what it holds: the many drawings of a few records (blocks,
// barcodes, one reference's entities) must not each take a large page.
TEST(CadExtraStore, PagesGrowWithTheRecords) {
    std::mt19937_64 rng(9);
    const struct {
        int records;
        int64_t most;  // page bytes at most
    } cases[] = {
        {0, 0},
        {1, 1024},
        {30, 16 << 10},  // a barcode's bars and text: about 12 words each
        {200000, 0},     // 0: within the records' words and one largest page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        tCadExtraStore store;
        int64_t words = 0;
        for (int i = 0; i < c.records; ++i) {
            const tCadExtraEnt e = RandomRecord(rng, 12);
            words += tCadExtraStore::RecordBytes(e) / 8 - 1;  // less its index entry
            store.Push(e);
        }
        const int64_t most = c.most ? c.most : words * 8 + (512 << 10) + words * 8 / 10;
        EXPECT_LE(store.PageBytes(), most);
        store.Clear();
        EXPECT_EQ(store.PageBytes(), 0);
    }
}

// Popping gives the last record's words back, so a record pushed after it takes the same place
// and the store does not grow.
TEST(CadExtraStore, PushAfterPopTakesThePoppedRoom) {
    std::mt19937_64 rng(11);
    tCadExtraStore store;
    for (int i = 0; i < 5; ++i) store.Push(RandomRecord(rng, 20));
    const int64_t before = store.PageBytes();
    for (int i = 0; i < 1000; ++i) {
        store.PopBack();
        store.Push(RandomRecord(rng, 20));
    }
    EXPECT_EQ(store.PageBytes(), before);
}

}  // namespace
}  // namespace quor
