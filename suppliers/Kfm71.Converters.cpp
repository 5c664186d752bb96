/*
 * Moves article records between a 1,307-byte and a 707-byte layout; the larger one carries a
 * 600-byte colour area inside the record. Going up, the area is unpacked into colour or reference
 * records for the sub-file callbacks, while the old records are collected from ConvertStart on and
 * installed by ConvertEnd as a sorted backup. Going down, the article is looked up by its key and
 * its lists are written back into the area. LoadOldKfmRecordBackup fills the same backup from a
 * file on disk.
 */
#include "suppliers/Kfm71.Converters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "articles/Kfm.Entry.h"
#include "articles/st_main.kfmImpl.h"
#include "base/Exception.h"
#include "files/FBasics.h"
#include "platform/os/PathResolve.h"
#include "masterdata/st_base.keys.h"

namespace quor {

namespace {

// Behind key and currency, the fields of the 707-byte record lie 600 bytes later in the old one.
constexpr std::size_t kHeadSize = 21;
// The tail is 707 - 21 = 686 bytes long and starts at 21 + 600 = 621 in the larger record; 621 +
// 686 = 1307.
constexpr std::size_t kTailSize = KfmRecordSize80 - kHeadSize;
constexpr std::size_t kTailOffset71 = kHeadSize + kKfm71ColsSize;
static_assert(kTailOffset71 + kTailSize == KfmRecordSize71);

// The index starts at 1 and is not checked, so callers stay within kKfm71AuxRows: row 9 ends at
// byte 540 of the area's 600.
tColTyp71Sub& AuxRow(tStKfm71& aRec, int i) { return reinterpret_cast<tColTyp71Sub*>(aRec.cols)[i - 1]; }
const tColTyp71Sub& AuxRow(const tStKfm71& aRec, int i) {
    return reinterpret_cast<const tColTyp71Sub*>(aRec.cols)[i - 1];
}

// lagerKunde is set by either source, the entry's own answer or the option bit in its record;
// KeineLagerware is the opposite of GetIsStockItem.
TColTyp100 ColourOf(IKfmColorEntry& e) {
    TKfmColorEntryRec rec;
    e.GetColorEntryRecord(rec);
    TColTyp100 c;
    c.o = e.GetColor();
    c.nummer = TShortString<50>(e.GetColorKey());
    c.preis = e.GetPrice();
    c.PreisAufAnfrage = e.GetPriceOnRequest();
    c.KeineLagerware = !e.GetIsStockItem();
    c.ve = e.GetPackingUnit();
    c.abmenge = e.GetFromAmount();
    c.preisklasse = rec.discountGroup;
    c.lagerKunde = e.GetIsCustomerStockItem() || (rec.options & kColorOptCustomerStock) != 0;
    return c;
}

bool IsStandardColour(IKfmColorEntry& e) {
    const t1Oberfl o = e.GetColor();
    return o.art == 50 && o.bez().Length() == 0 && e.GetVerbundKennzeichnung() == 0;
}

}  // namespace

// ---- up: 1307 -> 707 ----------------------------------------------------------------------

TKfm71_80Converter::TKfm71_80Converter(TFindStammEntryFunc aFind, TKfm1307SubFiles aSubFiles)
    : TKfmBaseConverter(std::move(aFind)), fSubFiles(std::move(aSubFiles)) {}

// Records left from a run that stopped before ConvertEnd must not enter the next backup.
void TKfm71_80Converter::ConvertStart(const tStOldFormat&, const tStOldFormat&, void*&) { fOldRecords.clear(); }

// The null supplier file makes the unpacker use the registered one. A failed unpacking throws
// instead of giving a short list, because the result replaces the article's colours in the
// sub-file.
std::vector<TKfmColorEntryRec> TKfm71_80Converter::ColorRecordsOf(const tStKfm71& aOld) {
    tcoltyparr100 colours;
    if (!UnpackKfm71Colors(aOld, colours, nullptr))
        throw Exception("The colours of article " + StoredTextToString(aOld.Nummer.View()) + " cannot be unpacked.");
    std::vector<TKfmColorEntryRec> out;
    for (int i = 1; i <= 100; ++i) {
        const TColTyp100& c = colours[i];
        if (!c.Used()) continue;
        TKfmColorEntryRec r;
        // Fields not set below, such as an omitted discountGroup, stay zero.
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        r.kfmKey = aOld.Nummer;
        r.key = c.nummer;
        r.color = c.o;
        r.price = c.preis;
        r.options = static_cast<uint8_t>((c.PreisAufAnfrage ? kColorOptPriceOnRequest : 0) |
                                         (c.KeineLagerware ? kColorOptNotStockItem : 0) |
                                         (c.lagerKunde ? kColorOptCustomerStock : 0));
        r.packingUnit = c.ve;
        r.fromAmount = c.abmenge;
        // The old record gives a colour without its own discount group the article's price class.
        if (!(c.preisklasse == aOld.PreisKlasse)) r.discountGroup = c.preisklasse;
        out.push_back(r);
    }
    return out;
}

// A packed area holds a colour stream and no rows, so it yields no references. Rows without a
// profile number are skipped and sortIndex closes the gap: filled rows 1 and 3 become 1 and 2.
std::vector<TAuxProfileReferenceRec> TKfm71_80Converter::AuxProfileRefsOf(const tStKfm71& aOld) {
    std::vector<TAuxProfileReferenceRec> out;
    if (aOld.ColsPacked) return out;
    for (int i = 1; i <= kKfm71AuxRows; ++i) {
        const tColTyp71Sub& row = AuxRow(aOld, i);
        if (row.hpnummer.Length() == 0) continue;
        TAuxProfileReferenceRec r;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        r.kfmKey = aOld.Nummer;
        r.kfmReferenceKey = row.hpnummer;
        r.rotation = row.drehung;
        r.mirrored = row.spiegelung;
        r.xOffset = row.verschubx;
        r.yOffset = row.verschuby;
        r.lengthCorrection90 = row.lkorr90;
        r.lengthCorrection45 = row.lkorr45;
        r.lengthCorrectionTop = row.lkorro;
        r.lengthCorrectionBottom = row.lkorru;
        r.connectionLikeOutside = row.stosswiea;
        r.lengthCorrectionPassingProfile = row.lkorr90durch;
        r.offsetSplit = row.versatzteilung;
        r.dontShowNumberInEE = row.profnrNichtzeigenEE;
        r.sortIndex = static_cast<int16_t>(out.size() + 1);
        out.push_back(r);
    }
    return out;
}

void TKfm71_80Converter::Convert(const tStOldFormat&, const tStOldFormat&, const void* Alt, void* Neu, void*&,
                                 int32_t indexInFile) {
    tStKfm71 old;
    std::memcpy(static_cast<void*>(&old), Alt, sizeof old);
    const auto* in = static_cast<const uint8_t*>(Alt);
    auto* out = static_cast<uint8_t*>(Neu);
    std::memset(out, 0, KfmRecordSize80);
    std::memcpy(out, in, kHeadSize);
    std::memcpy(out + kHeadSize, in + kTailOffset71, kTailSize);
    const std::string key = old.Nummer.Str();
    // Teilart decides how the area is read, since the same bytes hold references for taHilfsprofil
    // and colours for other articles. The callback also runs with an empty list.
    if (old.Teilart == taHilfsprofil) {
        if (fSubFiles.ReplaceAuxProfileRefs) fSubFiles.ReplaceAuxProfileRefs(key, AuxProfileRefsOf(old));
    } else if (fSubFiles.ReplaceColors) {
        fSubFiles.ReplaceColors(key, ColorRecordsOf(old));
    }
    // A throw while unpacking skips this line, so that record does not reach the backup.
    if (indexInFile > 0) fOldRecords.emplace_back(in, in + KfmRecordSize71);
}

void TKfm71_80Converter::ConvertEnd(const tStOldFormat&, const tStOldFormat&, void*&) {
    // With nothing collected, the backup installed earlier stays in place.
    if (fOldRecords.empty()) return;
    SetOldKfmRecordBackupSorted(std::move(fOldRecords));
    fOldRecords.clear();
}

void SetOldKfmRecordBackupSorted(std::vector<std::vector<uint8_t>> aRecords) {
    // The backup is read in ascending key order (the short strings compared byte-wise).
    auto keyOf = [](const std::vector<uint8_t>& r) {
        // Byte 0 is the length and the text follows; the cap of 16 keeps the view inside the key
        // field even if the length byte is larger.
        return std::string_view(reinterpret_cast<const char*>(r.data() + 1), std::min<std::size_t>(r[0], 16));
    };
    // Stable, so records with equal keys keep their order.
    std::stable_sort(aRecords.begin(), aRecords.end(), [&](const auto& a, const auto& b) { return keyOf(a) < keyOf(b); });
    SetOldKfmRecordBackup(std::move(aRecords));
}

bool LoadOldKfmRecordBackup(const std::string& aFolder) {
    // The set-aside file is tried first; the search ends at the first name that is present.
    for (const char* name : {"KFM60.DAT.tStKfm71", "KFM60.DAT"}) {
        const std::string path = JoinPath(aFolder, name);
        if (!FilePresent(path)) continue;
        std::ifstream in(os::ResolvePath(path), std::ios::binary);
        if (!in) throw Exception("Cannot read " + path);
        std::vector<std::vector<uint8_t>> records;
        // One buffer serves all reads, and push_back copies it. An incomplete record at the end is
        // dropped: 3,000 bytes give two records and leave 386 bytes unused.
        std::vector<uint8_t> r(KfmRecordSize71);
        while (in.read(reinterpret_cast<char*>(r.data()), static_cast<std::streamsize>(r.size()))) records.push_back(r);
        // Running into the end of the file sets eof and fail but not bad, so only a real read
        // error throws.
        if (in.bad()) throw Exception("Cannot read " + path);
        SetOldKfmRecordBackupSorted(std::move(records));
        return true;
    }
    return false;
}

// ---- down: 707 -> 1307 --------------------------------------------------------------------

void TKfm80_71Converter::Convert(const tStOldFormat&, const tStOldFormat&, const void* Alt, void* Neu, void*&,
                                 int32_t) {
    const auto* in = static_cast<const uint8_t*>(Alt);
    tStKfm71& out = *static_cast<tStKfm71*>(Neu);
    // Zeroed first, so the area is empty when there is no finder or no matching entry; head and
    // tail are converted even then.
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    auto* bytes = reinterpret_cast<uint8_t*>(&out);
    std::memcpy(bytes, in, kHeadSize);
    std::memcpy(bytes + kTailOffset71, in + kHeadSize, kTailSize);
    if (!fFindStammEntryFunc) return;
    auto entry = std::dynamic_pointer_cast<TKfmEntry>(fFindStammEntryFunc(out.Nummer.Str(), true));
    if (!entry) return;

    if (out.Teilart == taHilfsprofil) {
        // References past the ninth have no row and are left out.
        const int32_t n = std::min(entry->GetKfmReferenceCount(), kKfm71AuxRows);
        for (int32_t i = 1; i <= n; ++i) {
            auto ref = entry->GetKfmReference(i);
            tColTyp71Sub& row = AuxRow(out, i);
            row.hpnummer = tStKey(ref->GetKfmReferenceKey().View().substr(0, 16));
            row.drehung = ref->GetRotation();
            row.spiegelung = ref->GetMirrored() ? 1 : 0;
            row.verschubx = ref->GetXOffset();
            row.verschuby = ref->GetYOffset();
            row.lkorr90 = ref->GetLengthCorrection90();
            row.lkorr45 = ref->GetLengthCorrection45();
            row.lkorro = ref->GetLengthCorrectionTop();
            row.lkorru = ref->GetLengthCorrectionBottom();
            row.stosswiea = ref->GetConnectionLikeOutside() ? 1 : 0;
            row.lkorr90durch = ref->GetLengthCorrectionPassingProfile();
            row.versatzteilung = ref->GetOffsetSplit();
            // The row stores hiding, the entry answers showing, hence the swap.
            row.profnrNichtzeigenEE = ref->GetShowNumberInEE() ? 0 : 1;
        }
        return;
    }

    // A standard colour goes first and displaces the other type 50 entries: 102, standard 50, 50
    // with a code become 50, 102. While the list does not pack, its last entry is dropped, so 65
    // used entries shrink to 60 or fewer and the standard colour goes last. The successful attempt
    // clears the area first, so nothing of a failed one remains.
    tcoltyparr100 list;
    int n = 0;
    const int32_t count = entry->GetColsCount();
    bool hasStandard = false;
    for (int32_t i = 1; i <= count; ++i) {
        auto e = entry->GetColorEntry(i);
        if (IsStandardColour(*e)) {
            list[++n] = ColourOf(*e);
            hasStandard = true;
            break;
        }
    }
    // Without a standard colour, type 50 entries are kept like the others, up to the list's 100
    // places.
    for (int32_t i = 1; i <= count && n < 100; ++i) {
        auto e = entry->GetColorEntry(i);
        if (hasStandard && e->GetColor().art == 50) continue;
        list[++n] = ColourOf(*e);
    }
    while (!PackKfm71Colors(out, list, nullptr) && n > 0) list[n--] = TColTyp100{};
}

// ---- factory ------------------------------------------------------------------------------

std::shared_ptr<IStammfileConverter> TKfm1307ConverterFactory::CreateKfm71_80Converter(TFindStammEntryFunc aFind,
                                                                                       TKfm1307SubFiles aSubFiles) {
    return std::make_shared<TKfm71_80Converter>(std::move(aFind), std::move(aSubFiles));
}

// No sub-file callbacks are needed, because this direction only reads the article's lists.
std::shared_ptr<IStammfileConverter> TKfm1307ConverterFactory::CreateKfm80_71Converter(TFindStammEntryFunc aFind) {
    return std::make_shared<TKfm80_71Converter>(std::move(aFind));
}

}  // namespace quor
