/*
 * BuildKfmFixture runs the numbers 1 to n through KfmFixtureRecord and KfmFixtureOverride and
 * gathers articles and list entries in one vector per record type. WriteRecords then puts each
 * vector straight into the file whose name the article file or a handler gives, while the
 * overrides go to the override store inside the loop. Contents follow from the article number
 * alone, so a test can work out what article i must hold. ReadOverrides, ReadWholeFile and
 * CompareKeptPrefix go the other way and read stored results back for comparison.
 */
#pragma once
// A generated article master file: profiles of supplier "ABC" with colours, auxiliary-profile
// references, labour hours, remarks, base-body and placeholder replacements and customer
// overrides, as a newer program would have written them. Every record carries a byte pattern in
// the fields that no key or text rule constrains.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "articles/st_main.kfmImpl.h"

namespace quor::test {

// Seven digits with leading zeros make text order equal number order: "ABC 0000009" sorts before
// "ABC 0000010". BuildKfmFixture relies on this to write its files in key order by simply counting
// up.
inline std::string KfmFixtureKey(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "ABC %07d", i);
    return buf;
}

// Only bits 7 to 14 of the sum reach a byte, so the pattern depends on the low 15 bits of the seed
// and repeats for seeds 32768 apart. Seed 1 gives 243 for byte 0. The whole object is overwritten,
// so p must point to a plain record without pointers or owned memory.
inline void FillPattern(void* p, std::size_t n, uint32_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((seed * 2654435761u + i * 40503u) >> 7);
}

// Residual lengths: every seventh profile has its own 6.0, the others use the default 5.5.
constexpr float kKfmFixtureDefaultLength = 5.5f;

inline tStKfm KfmFixtureRecord(int i) {
    tStKfm r;
    // The pattern has to come first, since it covers the entire record; the assignments below then
    // replace the fields that need a meaningful value.
    FillPattern(&r, sizeof r, static_cast<uint32_t>(i));
    r.Nummer = tStKey(KfmFixtureKey(i));
    r.Waehr = tStWaehrKey("EUR");
    r.NummerAlias = tStBezeich("Alias " + std::to_string(i));
    r.BezeichnungLang = tStKfmBezeichnung("Profil " + std::to_string(i));
    // Numbers 4, 9, 14 and so on become piece accessories; KfmFixtureOverride uses the same
    // remainder to leave them out of the residual lengths.
    r.Teilart = i % 5 == 4 ? taZubehoerStk : taProfil;
    r.PreisKlasse = tStKey("PK");
    for (int k = 1; k <= 2; ++k) {
        r.Schalen[k] = tStKey("ABC S" + std::to_string(k));
        r.Steg[k] = tStKey("ABC T" + std::to_string(k));
        // The index runs over 3 and 4 here while the key text keeps 1 and 2, so steg34[3] holds
        // "ABC U1".
        r.steg34[k + 2] = tStKey("ABC U" + std::to_string(k));
    }
    r.schaleM = tStKey("ABC M");
    r.GruppeKGVerbund = string10("V");
    r.GruppeKGBearb = string10("B");
    r.GruppeKGAufschlag = string10("A");
    r.isUTF8 = 0;
    return r;
}

inline TKfmOverride KfmFixtureOverride(int i) {
    TKfmOverride o;
    o.Key = KfmFixtureKey(i);
    // Every tenth article gets the large override. Its description repeats the text that
    // KfmFixtureRecord stores in BezeichnungLang.
    if (i % 10 == 0) {
        o.Inactive = true;
        o.OverrideDescription = true;
        o.Description = "Profil " + std::to_string(i);
        o.ProductGroup = "PG" + std::to_string(i % 97);
        o.IgnoreBarLength = {true, false, true};
        // Zero or negative: article 290 gives -290, article 300 gives 0 and article 310 gives -10.
        o.PBZSawing = -(i % 300);
        o.Reactivated = true;
        TKfmOverrideColor c;
        // This names the first colour entry that BuildKfmFixture writes for the same article, with
        // the same art and amount id; that entry carries the customer-stock option for every tenth
        // article too.
        c.ColorKey = "C1";
        c.Color.art = 4;
        c.FromAmountId = 1;
        c.IsInStock = true;
        o.Colors.push_back(c);
    }
    // Article 7 gets the length, but 14 does not, because 14 % 5 is 4 and makes it an accessory.
    if (i % 7 == 0 && i % 5 != 4) {
        o.OverrideUsableResidualLength = true;
        o.UsableResidualLength = 6.0f;
    }
    if (i % 11 == 0) o.IgnoreInOffer = true;
    return o;
}

// Record files are plain arrays of records: the fixture writes them in one go.
template <class Rec>
void WriteRecords(const std::string& aFileName, const std::vector<Rec>& aRecs) {
    // Truncating drops any earlier contents, so the file ends up holding exactly aRecs; an empty
    // vector leaves a file of zero bytes.
    std::ofstream out(aFileName, std::ios::binary | std::ios::trunc);
    // No header or separator is written: record k, counted from 0, starts at k * sizeof(Rec). Rec
    // must therefore be trivially copyable and have its stored layout in memory.
    out.write(reinterpret_cast<const char*>(aRecs.data()), static_cast<std::streamsize>(aRecs.size() * sizeof(Rec)));
}

// Writes n articles with their lists and overrides, in key order, into the (empty) file and
// closes it.
inline void BuildKfmFixture(tFileKfm& f, int n) {
    // The article file is created through its own class and closed again before the streams below
    // write to it by name.
    f.CreateIfNotExists();
    f.Close();
    // For n = 10 the loop yields 10 articles, 20 colours, 3 references, 20 labour hours, 5 remarks
    // and 2 of each replacement kind.
    std::vector<tStKfm> articles;
    std::vector<TKfmColorEntryRec> colours;
    std::vector<TAuxProfileReferenceRec> refs;
    std::vector<TKfmLabourHourRec> hours;
    std::vector<TKfmRemarkPartRec> remarks;
    std::vector<TKfmBaseBodyReplacementRec> bodies;
    std::vector<TKfmPlaceholderReplacementRec> placeholders;
    // The store may be null; the articles and lists are then still written and only the overrides
    // are left out.
    IKfmOverrideStore* store = f.OverrideStore();
    for (int i = 1; i <= n; ++i) {
        tStKfm r = KfmFixtureRecord(i);
        articles.push_back(r);
        const tStKey key = r.Nummer;
        for (int c = 1; c <= 2; ++c) {
            TKfmColorEntryRec ce;
            // The factor 3 keeps seeds apart: article 1 uses 4 and 5, article 2 uses 7 and 8. The
            // labour hours do the same with a factor of 5.
            FillPattern(&ce, sizeof ce, static_cast<uint32_t>(i * 3 + c));
            ce.kfmKey = key;
            ce.key = TShortString<50>("C" + std::to_string(c));
            ce.color = t1Oberfl{};
            ce.color.art = 4;
            ce.fromAmountId = 1;
            ce.verbundKennzeichnung = 0;
            ce.discountGroup = tStKey("");
            ce.OrderNumber = TShortString<40>("");
            const bool stock = c == 1 && i % 10 == 0;
            // The pattern has already set arbitrary option bits, so the stock bit is cleared
            // before it is set by rule; the other bits keep the pattern.
            ce.options = static_cast<uint8_t>((ce.options & ~kColorOptCustomerStock) | (stock ? kColorOptCustomerStock : 0));
            colours.push_back(ce);
        }
        if (i % 3 == 0) {
            TAuxProfileReferenceRec a;
            FillPattern(&a, sizeof a, static_cast<uint32_t>(i));
            a.kfmKey = key;
            a.kfmReferenceKey = tStKey("ABC R");
            refs.push_back(a);
        }
        for (int h = 1; h <= 2; ++h) {
            TKfmLabourHourRec l;
            FillPattern(&l, sizeof l, static_cast<uint32_t>(i * 5 + h));
            l.kfmKey = key;
            l.timeIndex = h;
            hours.push_back(l);
        }
        if (i % 2 == 0) {
            TKfmRemarkPartRec m;
            FillPattern(&m, sizeof m, static_cast<uint32_t>(i));
            m.kfmKey = key;
            m.partIndex = 1;
            m.partContents = TShortString<50>("remark " + std::to_string(i));
            remarks.push_back(m);
        }
        if (i % 4 == 0) {
            TKfmBaseBodyReplacementRec b;
            FillPattern(&b, sizeof b, static_cast<uint32_t>(i));
            b.KfmKey = key;
            bodies.push_back(b);
            TKfmPlaceholderReplacementRec p;
            FillPattern(&p, sizeof p, static_cast<uint32_t>(i));
            p.KfmKey = key;
            p.Replacement = TShortString<20>("R");
            placeholders.push_back(p);
        }
        TKfmOverride o = KfmFixtureOverride(i);
        // Articles whose override sets nothing, as IsEmpty reports it, get no entry in the store.
        if (store && !o.IsEmpty()) store->Add(o);
    }
    WriteRecords(f.GetFileName(), articles);
    WriteRecords(f.ColorEntryHandler->SubEntryFile()->GetFileName(), colours);
    WriteRecords(f.AuxProfileRefHandler->SubEntryFile()->GetFileName(), refs);
    WriteRecords(f.LabourHoursHandler->SubEntryFile()->GetFileName(), hours);
    WriteRecords(f.RemarkPartsHandler->SubEntryFile()->GetFileName(), remarks);
    WriteRecords(f.fBaseBodyReplacementHandler->SubEntryFile()->GetFileName(), bodies);
    WriteRecords(f.fPlaceholderReplacementHandler->SubEntryFile()->GetFileName(), placeholders);
    // This comes after the last Add, as it sorts and closes the store in one step.
    if (store) store->SortAndClose();
}

// The overrides of a store, in store order.
inline std::vector<TKfmOverride> ReadOverrides(IKfmOverrideStore& aStore) {
    std::vector<TKfmOverride> out;
    for (const auto& key : aStore.Keys()) {
        TKfmOverride o;
        // A key that Find does not resolve is skipped, so the result can be shorter than the key
        // list.
        if (aStore.Find(key, o)) out.push_back(std::move(o));
    }
    return out;
}

// A file that cannot be opened gives an empty vector, just as a file without contents does.
inline std::vector<uint8_t> ReadWholeFile(const std::string& aPath) {
    // Opening at the end lets tellg report the size, which is why the read position is moved back
    // to the start before reading.
    std::ifstream in(aPath, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

// Whether every record of now equals the one of was in its first kept bytes and is zero behind.
inline std::string CompareKeptPrefix(const std::vector<uint8_t>& now, const std::vector<uint8_t>& was,
                                     std::size_t recordSize, std::size_t kept) {
    // Any text returned describes the first difference found; an empty result means that the files
    // agree.
    if (now.size() != was.size()) return "size " + std::to_string(now.size()) + " != " + std::to_string(was.size());
    // The zero block limits the tail that can be checked: recordSize - kept may be at most 4096,
    // and kept must not exceed recordSize.
    static const std::vector<uint8_t> zeros(4096, 0);
    for (std::size_t r = 0; r < now.size() / recordSize; ++r) {
        const uint8_t* a = now.data() + r * recordSize;
        const uint8_t* b = was.data() + r * recordSize;
        if (std::memcmp(a, b, kept) != 0) return "record " + std::to_string(r + 1) + " differs in its kept bytes";
        if (std::memcmp(a + kept, zeros.data(), recordSize - kept) != 0)
            return "record " + std::to_string(r + 1) + " is not zero behind byte " + std::to_string(kept);
    }
    return {};
}

}  // namespace quor::test
