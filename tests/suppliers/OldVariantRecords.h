#pragma once
// Records of the 1,165-byte price-variant layout and the 1,307-byte article layout that the
// conversion tests build their old folders from.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "suppliers/Kfm71.Packed.h"
#include "suppliers/KfmPS.h"

namespace quor::test {

// The old variant record: key, currency, version, base packing unit and two prices.
inline std::vector<uint8_t> OldVariantRecord(const std::string& key, int i) {
    std::vector<uint8_t> r(KfmPSRecordSize71, 0);
    const tStKey k(key);
    std::memcpy(r.data(), &k, sizeof k);
    const tStWaehrKey w("USD");
    std::memcpy(r.data() + 17, &w, sizeof w);
    r[150] = 1;
    const float ve = 3, p1 = 100.0f + static_cast<float>(i), p2 = 200.0f + static_cast<float>(i);
    std::memcpy(r.data() + 169, &ve, 4);
    std::memcpy(r.data() + 106 + 4 * 1, &p1, 4);
    std::memcpy(r.data() + 106 + 4 * 2, &p2, 4);
    return r;
}

// The old article record: the article's two colours as the fixture gives them.
inline std::vector<uint8_t> OldArticleRecord(const std::string& key) {
    tStKfm71 k;
    std::memset(static_cast<void*>(&k), 0, sizeof k);
    k.Nummer = tStKey(key);
    for (int c = 1; c <= 2; ++c) {
        k.PlainCol(c).o.art = 4;
        k.PlainCol(c).nummer = TShortString<25>("C" + std::to_string(c));
        k.PlainCol(c).preis = 1;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(&k);
    return std::vector<uint8_t>(b, b + sizeof k);
}

}  // namespace quor::test
