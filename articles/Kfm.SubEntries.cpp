/*
 * Keeps sub-entry files in sorted order and supplies the comparisons and small helpers that the
 * list handlers share. InsertSorted finds the span its new records touch with two UpperBound
 * searches, merges old and new in memory and passes the result to ReplaceEnts in one call. Both
 * methods rely on a file that is already sorted by Gleich.
 */
#include "articles/Kfm.SubEntries.h"

#include <algorithm>

#include "base/Basics.CodeTables.h"
#include "files/quorsystem.h"

namespace quor {

tStKey tFileKfmSubEntry::GetKfmKey(const void*) { throw Exception("GetKfmKey not implemented."); }

// With the keys A B B C and rec B, mid 3 is equal and moves lo to 4, then mid 4 sorts behind and
// moves hi to 4, so the answer is 4.
int32_t tFileKfmSubEntry::UpperBound(const void* rec) {
    auto lock = GetSyncBarrier();
    std::vector<uint8_t> r(static_cast<std::size_t>(RSize));
    int32_t lo = 1, hi = GetSize() + 1;  // the answer lies in [lo, hi]
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        ReadEnt(mid, r.data());
        if (Gleich(rec, r.data()) < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

void tFileKfmSubEntry::InsertSorted(const std::vector<uint8_t>& recs) {
    const std::size_t rs = static_cast<std::size_t>(RSize), n = recs.size() / rs;
    if (n == 0) return;
    auto lock = GetSyncBarrier();
    if (IsRO() || !IsOpen()) OpenRW();
    // Indexes are sorted instead of the records, so recs itself stays unmoved.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return Gleich(&recs[a * rs], &recs[b * rs]) < 0; });
    // The file's records between the places of the first new record and of the last, merged
    // with the new ones; equal keys: the file's first.
    const int32_t lo = UpperBound(&recs[order.front() * rs]), hi = UpperBound(&recs[order.back() * rs]);
    std::vector<uint8_t> had(rs * static_cast<std::size_t>(std::max(0, hi - lo)));
    for (int32_t i = lo; i < hi; ++i) ReadEnt(i, had.data() + rs * static_cast<std::size_t>(i - lo));
    std::vector<uint8_t> merged;
    merged.reserve(had.size() + recs.size());
    std::size_t a = 0, b = 0;
    const std::size_t na = had.size() / rs;
    while (a < na || b < n) {
        const uint8_t* next;
        // b == n is tested first so that order[b] is not read past its end once the new records
        // are used up.
        if (b == n || (a < na && Gleich(&recs[order[b] * rs], &had[a * rs]) >= 0))
            next = &had[rs * a++];
        else
            next = &recs[rs * order[b++]];
        merged.insert(merged.end(), next, next + rs);
    }
    ReplaceEnts(lo, static_cast<int32_t>(na), merged.data(), static_cast<int32_t>(merged.size() / rs));
}

std::vector<uint8_t> tFileKfmSubEntry::KeySearchRecord(const std::string& aKfmKey, std::size_t keyOffset) {
    std::vector<uint8_t> s(static_cast<std::size_t>(RSize), 0);
    tStKey k(aKfmKey);
    // The copy is unchecked: keyOffset plus the size of tStKey must stay within RSize.
    std::memcpy(s.data() + keyOffset, static_cast<const void*>(&k), sizeof k);
    return s;
}

void* tFileKfmSubEntry::FindFirstWith(std::vector<uint8_t>& searchRecord, bool setSearchFirst) {
    // False leaves the flag as it stands rather than clearing it.
    if (setSearchFirst) SearchFirst = true;
    return FindEnt(searchRecord.data(), false);
}

int32_t CompareSubEntryKeys(const tStKey& a, const tStKey& b) { return CompareKeyWildcardAnsi(a.Str(), b.Str()); }

int32_t CompareSubEntryIndex(int64_t a, int64_t b) {
    if (a == b) return 0;
    // (5, 0) gives 1, while (7, 5) gives 2 and (0, 5) gives -2.
    if (b == 0) return 1;
    return a < b ? -2 : 2;
}

void FillSubEntryInfo(TStEntInfo& info, std::string_view nummer, int32_t lengthnummer, std::string description,
                      uint16_t fields) {
    info = TStEntInfo{};
    info.nummer = nummer;
    info.lengthnummer = lengthnummer;
    info.description = std::move(description);
    info.fields = fields;
}

std::string SubEntryKeyMismatchText(const std::string& aStammName, const tStKey& aMainKey, const tStKey& aEntryKey) {
    return "TStammfileSubEntryHandler<" + aStammName + ">.SaveSubEntries: kfmKey <> subEntry.kfmKey, \"" +
           aMainKey.Str() + "\" <> \"" + aEntryKey.Str() + "\"";
}

void ReportMissingSubEntryFile(const tStKey& aKey) {
    try {
        throw Exception("TStammfileSubEntryHandler: File for sub-entries not defined! Key: " +
                        DecodeFileText(aKey.View(), true, true));
    } catch (const Exception&) {
        // Loading without a file leaves the list as it was.
    }
}

bool SameArticleKey(const tStKey& a, const tStKey& b) {
    // An empty first key matches nothing, not even another empty one, so RunLength stops at a
    // record without a key.
    return a.Length() > 0 && CompareKeyWildcardAnsi(a.Str(), b.Str()) == 0;
}

}  // namespace quor
