/*
 * Decides whether a supplier key may be used and remembers the answers. IsSupplierAllowed is the
 * centre: it normalises both keys, looks in the cache, and otherwise combines exclusion, the
 * known-supplier set and visibility. IsSupplierForbidden is its negation without a base supplier,
 * and is what the hook calls. Cache and set share one lock and stay filled until they are cleared
 * or marked stale.
 */
#include "suppliers/SupplierChecks.h"

#include <mutex>
#include <set>
#include <unordered_map>

#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "files/multicompany.types.h"
#include "suppliers/Supplier.Constants.h"
#include "suppliers/SupplierXMLFile.h"

namespace quor {

TSupplierForbiddenHook SupplierForbiddenHook;

namespace {

// The checks are asked from the user-interface thread; the lock only keeps a stray call from
// another thread from tearing the maps.
std::recursive_mutex gLock;
std::unordered_map<std::string, bool> gCache;
std::set<std::string> gKnown;
bool gKnownBuilt = false;

std::string Key3(const std::string& k) { return tStHerstKey(k).Str(); }

// With no shared supplier file the checks answer as for a missing supplier.xml.
bool SupplierFileExists() {
    TSupplierXMLFile* f = TSupplierXMLFile::DefaultInstance();
    return f && f->FileExists();
}

}  // namespace

void InitSupplierChecks() {
    SupplierForbiddenHook = &IsSupplierForbidden;
    ClearSupplierChecks();
}

void ClearSupplierChecks() {
    std::lock_guard g(gLock);
    gCache.clear();
    gKnown.clear();
    gKnownBuilt = false;
}

void MarkKnownSupplierSetStale() {
    std::lock_guard g(gLock);
    // The set is only flagged here and rebuilt by the next IsKnownSupplier that needs it. Cached
    // answers are left as they are.
    gKnownBuilt = false;
}

bool IsSupplierForbidden(const std::string& aSupplierKey) { return !IsSupplierAllowed(false, "", aSupplierKey); }

bool IsSupplierExcluded(const std::string& aSupplierKey) {
    if (TMultiCompanyData::MultiCompanyMode()) {
        TCompany* company = TMultiCompanyData::CurrentCompany();
        if (company && !company->isSupplierAllowed(aSupplierKey)) return true;
    }
    for (std::string_view k : cAlwaysExcludedSupplierKeys)
        if (aSupplierKey == k) return true;
    return false;
}

bool IsSupplierVisible(const std::string& aSupplierKey) {
    if (aSupplierKey.empty() || !SupplierFileExists()) return true;
    ISupplier s = TSupplierXMLFile::DefaultInstance()->GetSupplier(aSupplierKey, false);
    // A key the file does not contain counts as visible; only an entry marked hidden gives false.
    return !s || !s->GetIsHidden();
}

void BuildKnownSupplierSet() {
    std::lock_guard g(gLock);
    gKnown.clear();
    // Set before the file is looked at, so without a file the empty set still counts as built and
    // is not tried again on each question.
    gKnownBuilt = true;
    TSupplierXMLFile* f = TSupplierXMLFile::DefaultInstance();
    if (!f || !f->FileExists()) return;
    const int32_t n = f->GetSize();
    for (int32_t i = 1; i <= n; ++i) {
        auto s = std::dynamic_pointer_cast<TSupplier>(f->ReadEnt(i));
        if (s && (s->GetIsStandalone() || s->GetKey() == cIndependentSupplierKey))
            gKnown.insert(UpperTrimUtf8Ansi(s->GetKey()));
    }
}

bool IsKnownSupplier(const std::string& aSupplierKey) {
    if (Key3(aSupplierKey) == cIndependentSupplierKey) return true;
    std::lock_guard g(gLock);
    // The builder takes the same lock again, which works only because the mutex is recursive.
    if (!gKnownBuilt) BuildKnownSupplierSet();
    return gKnown.count(Key3(UpperTrimUtf8Ansi(aSupplierKey))) > 0;
}

bool IsSupplierAllowed(bool aAllowOtherSupplier, const std::string& aBaseSupplierKey, const std::string& aSupplierKey) {
    const std::string base = Key3(aBaseSupplierKey);
    const std::string key = Key3(aSupplierKey);
    const std::string cacheKey = base + key + BoolToJaNein(aAllowOtherSupplier);
    std::lock_guard g(gLock);
    if (auto it = gCache.find(cacheKey); it != gCache.end()) return it->second;
    // Returned without caching, so the real checks run as soon as the file exists.
    if (!SupplierFileExists()) return true;
    bool allowed;
    if (base.empty()) allowed = !IsSupplierExcluded(UpperShortStr(tStHerstKey(key)).Str());
    else if (base == key) allowed = true;
    else if (IsKnownSupplier(base)) allowed = true;
    else if (key.empty()) allowed = true;
    else allowed = aAllowOtherSupplier && !IsSupplierExcluded(UpperShortStr(tStHerstKey(base)).Str());
    if (allowed) allowed = IsSupplierVisible(base);
    gCache[cacheKey] = allowed;
    return allowed;
}

}  // namespace quor
