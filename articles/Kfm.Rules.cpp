/*
 * Answers two questions from the article record alone and finds the name to show for an article's
 * supplier. The name lookup takes the supplier key out of the article key, tries a small cache
 * shared by all threads, and asks the supplier facts only on a miss. A name found there goes to
 * the front of the cache and pushes out the oldest entry.
 */
#include "articles/Kfm.Rules.h"

#include <array>
#include <cmath>
#include <mutex>

#include "articles/Articles.Services.h"
#include "base/Basics.CodeTables.h"
#include "masterdata/st_base.keys.h"

namespace quor {
namespace {

constexpr std::size_t kCacheSize = 10;
constexpr std::string_view kIndependentSupplierKey = "\xFF\xFF\xFF";

// keys[i] and names[i] belong together, so both arrays are changed under the same lock.
struct TDisplayNameCache {
    std::mutex lock;
    // Entry 0 is the most recently added.
    std::array<TShortString<16>, kCacheSize> keys{};
    std::array<TShortString<16>, kCacheSize> names{};
};

TDisplayNameCache& Cache() {
    static TDisplayNameCache c;
    return c;
}

// The longest prefix of at most 16 bytes.
TShortString<16> Cut16(std::string_view s) { return TShortString<16>(s.substr(0, 16)); }

}  // namespace

bool IsArticleOptimizable(const tStKfm& r) {
    switch (r.Teilart) {
    case taIsoProfil: case taProfil: case taSchale: case taVerbinderProfil: case taHilfsprofil:
    case taHolzprofil: case taRiegelstange:
        // The absolute value is compared with a small limit instead of zero, so a length of
        // 0.000001 counts as none.
        return std::fabs(r.optiStablaenge[1]) >= 0.00001f;
    case taDichtung: case taZubehoerMeter:
        return r.DichtungMitZuschnitt != tDichtungZuschnitt::Ohne;
    default:
        return false;
    }
}

tKfmArtAusdruck GetEffectivePrintKind(const tStKfm& r) {
    if (r.ArtAusdruck != kaa_standard) return r.ArtAusdruck;
    switch (r.Teilart) {
    case taBeschlagFensSys_: case taKabel: case taKonfektioniertesKabel: case taBeschlagTuerSys_:
    case taBeschlag: case taBeschlagHstSys_: case taBeschlagSet:
        return kaa_beschlag;
    default:
        return kaa_zubehoer;
    }
}

std::string GetSupplierDisplayName(std::string_view aArticleKey) {
    const std::string key = ExtractSupplierKey(aArticleKey);
    if (key == kIndependentSupplierKey) return std::string(cFileTextSupplierKey);
    auto& c = Cache();
    {
        std::lock_guard<std::mutex> g(c.lock);
        // A hit does not move the entry: time since insertion, not last use, decides what is
        // dropped. Unused slots have an empty key and are passed over.
        for (std::size_t i = 0; i < kCacheSize; ++i)
            if (c.keys[i].Length() > 0 && c.keys[i].View() == key) return c.names[i].Str();
    }
    // For an unknown supplier the key is returned but not cached, so a supplier entered later is
    // found by the next call.
    auto facts = ArticleSupplierFacts();
    TArticleSupplierFacts supplier;
    // Asked outside the lock: the supplier file may take its time.
    if (!facts->SupplierFileExists() || !facts->FindSupplier(key, supplier)) return key;
    const std::string name = supplier.ShortName.empty() ? key : supplier.ShortName;
    std::lock_guard<std::mutex> g(c.lock);
    // Runs from the end down so that no entry is overwritten before it is copied: 8 goes to 9,
    // then 7 to 8, and the old 9 is lost.
    for (std::size_t i = kCacheSize - 1; i > 0; --i) {
        c.keys[i] = c.keys[i - 1];
        c.names[i] = c.names[i - 1];
    }
    c.keys[0] = Cut16(key);
    c.names[0] = Cut16(name);
    return name;
}

std::string GetSupplierDisplayText(std::string_view aArticleKey) {
    return DecodeFileText(GetSupplierDisplayName(aArticleKey), true, true);
}

void ClearSupplierDisplayNameCache() {
    auto& c = Cache();
    std::lock_guard<std::mutex> g(c.lock);
    c.keys.fill({});
    c.names.fill({});
}

}  // namespace quor
