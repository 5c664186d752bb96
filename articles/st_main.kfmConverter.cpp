/*
 * Moves article records between a 732-byte and a 708-byte layout by copying their shared byte
 * blocks, then compares source and result field by field and raises on a difference. On upgrade,
 * ConvertStart empties the tallies and the override store, Convert collects overrides and counts
 * residual lengths, and ConvertEnd makes the commonest length the default and keeps deviating ones
 * as overrides. On downgrade, ConvertStart must run first, because it loads the default length
 * that Convert writes where no override supplies one. One block table drives copying, offset
 * translation and checking, so both directions depend on it.
 */
#include "articles/st_main.kfmConverter.h"

#include "articles/Kfm.GlobalResidualLength.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "masterdata/st_base.keys.h"

namespace quor {

// On the 708-byte side each block starts where the previous one ends, up to byte 682; the jumps on
// the 732-byte side are the fields that were dropped. For example, {0, 21, 0} and {22, 187, 21}
// skip old byte 21, so old byte 22 becomes new byte 21. Change widths and both offsets together,
// or every later field shifts.
const std::array<TKfm90Block, 15> Kfm90Blocks{{
    {0, 21, 0},
    {22, 187, 21},
    {218, 4, 208},
    {230, 16, 212},
    {247, 209, 228},
    {457, 67, 437},
    {526, 6, 504},
    {533, 4, 510},
    {544, 2, 514},
    {547, 3, 516},
    {551, 16, 519},
    {568, 54, 535},
    {626, 52, 589},
    {685, 23, 641},
    {709, 19, 664},
}};

namespace {

// Start of each key in the 708-byte record. Schalen, Steg and steg34 hold two keys each, the
// second lying sizeof(tStKey) after the first.
constexpr std::size_t kKeyOffsets708[] = {offsetof(tStKfm, Nummer), offsetof(tStKfm, Schalen),
                                          offsetof(tStKfm, Schalen) + sizeof(tStKey), offsetof(tStKfm, Steg),
                                          offsetof(tStKfm, Steg) + sizeof(tStKey), offsetof(tStKfm, steg34),
                                          offsetof(tStKfm, steg34) + sizeof(tStKey)};

// Translates an offset through the block that contains it: 100 lies in {22, 187, 21}, so the
// result is 22 + 100 - 21 = 101.
int32_t Offset90Of(int32_t aOffset708) {
    for (const auto& b : Kfm90Blocks)
        if (aOffset708 >= b.Offset708 && aOffset708 < b.Offset708 + b.Width) return b.Offset90 + aOffset708 - b.Offset708;
    // Callers add the result to a pointer without testing it, so they may pass only offsets that
    // lie inside a block.
    return -1;
}

// The first byte of a key is its length. Only that byte is limited; the characters stay as they
// are.
void CutKey(uint8_t* aKey) {
    if (aKey[0] > 16) aKey[0] = 16;
}

}  // namespace

// The blocks fill new bytes 0 to 682, so the rest of the record stays zero from the fill. The two
// buffers must not overlap, because the target is cleared before the source is read.
void CopyKfm90To708(const uint8_t* aOld, uint8_t* aNew) {
    std::memset(aNew, 0, sizeof(tStKfm));
    for (const auto& b : Kfm90Blocks) std::memcpy(aNew + b.Offset708, aOld + b.Offset90, b.Width);
    for (std::size_t off : kKeyOffsets708) CutKey(aNew + off);
}

// Fields that exist only in the old layout are zero afterwards. The downgrade therefore copies
// first and writes the override settings and residual length on top.
void CopyKfm708To90(const uint8_t* aNew, uint8_t* aOld) {
    std::memset(aOld, 0, KfmRecordSize90);
    for (const auto& b : Kfm90Blocks) std::memcpy(aOld + b.Offset90, aNew + b.Offset708, b.Width);
    // The key offsets are listed for the new layout and have to be translated before they can
    // address the old record.
    for (std::size_t off : kKeyOffsets708) CutKey(aOld + Offset90Of(static_cast<int32_t>(off)));
}

uint32_t ResidualLengthHundredths(float aLength) {
    // Rounded, not cut: 4.35 is 434.99998 hundredths as a Single.
    const double v = std::round(static_cast<double>(aLength) * 100.0);
    // Written as a negated comparison so that NaN ends here too, together with zero, negative
    // lengths and lengths that round to zero, such as 0.004.
    if (!(v > 0)) return 0;
    // Converting a double beyond the range of uint32_t is undefined, so large lengths stop at the
    // highest value.
    return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
}

// Used in both directions: the upgrade counts lengths only for these part types, and the downgrade
// leaves the field at zero for the others.
bool HasResidualLength(uint8_t aTeilart) {
    switch (aTeilart) {
        case taIsoProfil:
        case taProfil:
        case taSchale:
        case taVerbinderProfil:
        case taHilfsprofil:
        case taHolzprofil:
        case taRiegelstange: return true;
        default: return false;
    }
}

// ---- field-by-field check -----------------------------------------------------------------

namespace {

// Selects how SameElement compares one element: as bytes, as text up to its length, as displayed
// numbers, or member by member for the small records.
enum class TCheckKind { Raw, Short, Float, Vcs, Pivot, Zeit, KeyPos };

// One row covers Count equal elements lying next to each other. Each element must lie wholly
// inside one block, because only its start is translated to the old layout.
struct TCheckField {
    const char* Name;
    std::size_t Offset;  // in the 708-byte record
    std::size_t Width;   // of one element (short strings: the character count)
    TCheckKind Kind;
    int Count = 1;
    const char* PosName = nullptr;  // KeyPos: "Schale ", "Steg ", "Steg34 "
    int FirstPos = 1;
};

#define QF(name, field, kind) TCheckField{name, offsetof(tStKfm, field), sizeof(tStKfm::field), kind}
// The width leaves out the length byte, so it is the highest number of characters ShortText may
// read.
#define QS(name, field) TCheckField{name, offsetof(tStKfm, field), sizeof(tStKfm::field) - 1, TCheckKind::Short}
#define QN(name, field, elem, kind, n) TCheckField{name, offsetof(tStKfm, field), elem, kind, n}

// Order matters only for which difference is reported first. A row needs a field that both layouts
// hold; old-only fields such as Restlaenge cannot be listed here.
const TCheckField kCheckFields[] = {
    QS("Nummer", Nummer), QS("Waehr", Waehr), QF("Gewicht", Gewicht, TCheckKind::Float),
    QF("KfmKlasse", KfmKlasse, TCheckKind::Raw), QS("NummerAlias", NummerAlias),
    QS("BezeichnungLang", BezeichnungLang), QF("Teilart", Teilart, TCheckKind::Raw),
    QS("PreisKlasse", PreisKlasse), QF("GrundVe", GrundVE, TCheckKind::Float),
    TCheckField{"Schalen", offsetof(tStKfm, Schalen), sizeof(tStKey), TCheckKind::KeyPos, 2, "Schale ", 1},
    TCheckField{"Steg", offsetof(tStKfm, Steg), sizeof(tStKey), TCheckKind::KeyPos, 2, "Steg ", 1},
    QF("Abwicklung", Abwicklung, TCheckKind::Raw), QF("Sichtflaeche", Sichtflaeche, TCheckKind::Raw),
    QF("EndAbzugGes", EndAbzugGes, TCheckKind::Float),
    QN("opti.Stablaenge", optiStablaenge, sizeof(float), TCheckKind::Float, 3),
    QF("IxWert", IxWert, TCheckKind::Float), QF("cadnr", CADNR, TCheckKind::Raw),
    QF("ChgFlag", ChgFlag, TCheckKind::Raw), QF("UsedFlag", UsedFlag, TCheckKind::Raw),
    QN("Ober", Ober, sizeof(tStKfmOberRec), TCheckKind::Raw, 2),
    QF("zweifarbigaufteilung", zweifarbigaufteilung, TCheckKind::Raw),
    QN("Zeit", Zeit, sizeof(tStZeitRec), TCheckKind::Zeit, 10), QF("geloescht", geloescht, TCheckKind::Raw),
    QF("Profilhoehe", Profilhoehe, TCheckKind::Float), QN("PBZP", PBZP, 8, TCheckKind::Raw, 8),
    QF("KeineLagerware", KeineLagerware, TCheckKind::Raw), QF("keineOberfl", keineOberfl, TCheckKind::Raw),
    QF("ObjektProfilNr", ObjektProfilNr, TCheckKind::Raw), QF("SwapAnlageAI", SwapAnlageAI, TCheckKind::Raw),
    QF("SwapAnlageOU", SwapAnlageOU, TCheckKind::Raw), QF("nurKundenverbund", nurKundenverbund, TCheckKind::Raw),
    QF("kleinB", kleinB, TCheckKind::Float), QF("kleinBgueltig", kleinBgueltig, TCheckKind::Raw),
    QF("UWert", UWert, TCheckKind::Float), QF("ImmerStabKomplett", ImmerStabKomplett, TCheckKind::Raw),
    QF("VKArtikel", VKArtikel, TCheckKind::Raw), QF("SwapNeigenSchw", SwapNeigenSchw, TCheckKind::Raw),
    QF("KurzFixlaengen", KurzFixlaengen, TCheckKind::Raw), QF("GeloeschtInVar", GeloeschtInVar, TCheckKind::Raw),
    QF("ProfilStueckelbar", ProfilStueckelbar, TCheckKind::Raw), QF("IyWert", IyWert, TCheckKind::Float),
    QF("DichtungMitZuschnitt", DichtungMitZuschnitt, TCheckKind::Raw),
    QF("ZuschlagDichtungPz", ZuschlagDichtungPz, TCheckKind::Float),
    QF("AbwicklungEloxal", AbwicklungEloxal, TCheckKind::Raw),
    QF("OptiEndAbzugGesEloxal", OptiEndAbzugGesEloxal, TCheckKind::Float),
    QF("NettoZuschlagVerbinden", NettoZuschlagVerbinden, TCheckKind::Float),
    QF("NettoZuschlagMaterial", NettoZuschlagMaterial, TCheckKind::Float),
    QF("PBZPManuell", PBZPManuell, TCheckKind::Raw), QF("HolzB", HolzB, TCheckKind::Float),
    QF("HolzH", HolzH, TCheckKind::Float), QF("ArtAusdruck", ArtAusdruck, TCheckKind::Raw),
    QS("GruppeKGVerbund", GruppeKGVerbund), QS("GruppeKGBearb", GruppeKGBearb),
    QS("GruppeKGAufschlag", GruppeKGAufschlag), QF("KalkGewicht", KalkGewicht, TCheckKind::Float),
    QF("InternGewicht", InternGewicht, TCheckKind::Float), QF("InternCADTime", InternCADTime, TCheckKind::Raw),
    QF("LaengenBestellen", LaengenBestellen, TCheckKind::Raw), QF("HolzRand", HolzRand, TCheckKind::Float),
    QF("HolzArt", HolzArt, TCheckKind::Raw), QF("AbwicklungKasten", AbwicklungKasten, TCheckKind::Float),
    QF("dreh", dreh, TCheckKind::Raw), QF("spiegeln", spiegeln, TCheckKind::Raw),
    QF("AufFluegelliste", AufFluegelliste, TCheckKind::Raw),
    QF("IsolierungGeschlossen", IsolierungGeschlossen, TCheckKind::Raw), QF("Material", Material, TCheckKind::Raw),
    QF("IxWert15", IxWert15, TCheckKind::Float), QF("IxWert20", IxWert20, TCheckKind::Float),
    QF("IxWert25", IxWert25, TCheckKind::Float), QF("IxWert30", IxWert30, TCheckKind::Float),
    QF("IAinPBZLageMarkieren", IAinPBZLageMarkieren, TCheckKind::Raw),
    QF("UnterAnzahl", UnterAnzahl, TCheckKind::Float), QF("IxWert35", IxWert35, TCheckKind::Float),
    QF("isPaar", isPaar, TCheckKind::Raw), QF("isUTF8", isUTF8, TCheckKind::Raw),
    QF("WxWert", WxWert, TCheckKind::Float), QF("WyWert", WyWert, TCheckKind::Float),
    QF("VCS", VCS, TCheckKind::Vcs), QF("VCScad", VCScad, TCheckKind::Vcs), QF("aa_me", aa_me, TCheckKind::Raw),
    QF("ArtikelKennzeichnung", ArtikelKennzeichnung, TCheckKind::Raw),
    QF("IstLeerprofil", IstLeerprofil, TCheckKind::Raw), QS("schaleM", schaleM),
    TCheckField{"Steg34", offsetof(tStKfm, steg34), sizeof(tStKey), TCheckKind::KeyPos, 2, "Steg34 ", 3},
    QF("AussenImmerEloxal", AussenImmerEloxal, TCheckKind::Raw),
    QN("SchaleNAnzahl", SchalenAnzahl, 1, TCheckKind::Raw, 2), QF("SchaleMAnzahl", SchaleMAnzahl, TCheckKind::Raw),
    QN("StegAnzahl", StegAnzahl, 1, TCheckKind::Raw, 4), QF("Flag", Flag, TCheckKind::Raw),
    QF("Bereiche", Bereiche, TCheckKind::Raw), QF("HinweisInEE", HinweisInEE, TCheckKind::Raw),
    QF("CableType", CableType, TCheckKind::Raw), QF("CableNoOfWires", CableNoOfWires, TCheckKind::Raw),
    QF("CableShieldingType", CableShieldingType, TCheckKind::Raw),
    QF("CableDiameter", CableDiameter, TCheckKind::Float), QN("AbwicklungAnod", AbwicklungAnod, 2, TCheckKind::Raw, 2),
    QF("GehrungMitEinkantAussen", GehrungMitEinkantAussen, TCheckKind::Raw),
    QF("TechDrehpunktOben", TechDrehpunktOben, TCheckKind::Pivot),
    QF("TechDrehpunktUnten", TechDrehpunktUnten, TCheckKind::Pivot),
    QF("UnitOfMeasure", UnitOfMeasure, TCheckKind::Raw),
};

#undef QF
#undef QS
#undef QN

// Copied rather than dereferenced, because the fields lie at arbitrary byte positions and may not
// be aligned for a float.
float ReadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

// Turns values closer to zero than 1e-5 into plain zero, so that tiny remainders and negative zero
// give the same text as 0.
std::string FloatText(float aValue) {
    double v = aValue;
    if (std::fabs(v) < 1e-5) v = 0;
    // NaN and infinities get fixed texts, so two NaNs with different bits still count as equal.
    if (!std::isfinite(v)) return std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
    return FloatToDisplayStr(v, 1, 10);
}

bool SameFloat(const uint8_t* a, const uint8_t* b) {
    // Equal bits show the same text; only differing values need the display comparison.
    return std::memcmp(a, b, sizeof(float)) == 0 || FloatText(ReadFloat(a)) == FloatText(ReadFloat(b));
}

// The stored length is capped at n, so a damaged length byte cannot make the read run past the
// field.
std::string ShortText(const uint8_t* p, std::size_t n) {
    std::size_t len = std::min<std::size_t>(p[0], n);
    return std::string(reinterpret_cast<const char*>(p + 1), len);
}

// Both pointers address the start of the same element, a in the old layout and b in the new one.
bool SameElement(const TCheckField& f, const uint8_t* a, const uint8_t* b) {
    switch (f.Kind) {
        case TCheckKind::Raw: return std::memcmp(a, b, f.Width) == 0;
        case TCheckKind::Short: return ShortText(a, f.Width) == ShortText(b, f.Width);
        // Reading at most 16 characters mirrors CutKey: an old key with length byte 20 equals its
        // copy, whose length was cut to 16.
        case TCheckKind::KeyPos: return ShortText(a, 16) == ShortText(b, 16);
        case TCheckKind::Float: return SameFloat(a, b);
        case TCheckKind::Vcs: {
            tVCSRec x, y;
            std::memcpy(&x, a, sizeof x);
            std::memcpy(&y, b, sizeof y);
            return x.revisionserver == y.revisionserver && x.revisionlocal == y.revisionlocal && x.status == y.status;
        }
        case TCheckKind::Pivot:
            // Two floats at bytes 0 and 4, followed by a single byte at 8.
            return SameFloat(a, b) && SameFloat(a + 4, b + 4) && a[8] == b[8];
        case TCheckKind::Zeit:
            // Here the single byte comes first, so the floats start at the unaligned positions 1
            // and 5.
            return a[0] == b[0] && SameFloat(a + 1, b + 1) && SameFloat(a + 5, b + 5);
    }
    return false;
}

}  // namespace

// Walks the table by offsets in the new layout and finds each old counterpart through Offset90Of.
// Fields that only the old layout has are not compared.
void CheckConvertedRecs(const uint8_t* aOld, const tStKfm& aNew) {
    const auto* neu = reinterpret_cast<const uint8_t*>(&aNew);
    for (const auto& f : kCheckFields) {
        for (int i = 0; i < f.Count; ++i) {
            const std::size_t off708 = f.Offset + static_cast<std::size_t>(i) * (f.Kind == TCheckKind::KeyPos ? sizeof(tStKey) : f.Width);
            const int32_t off90 = Offset90Of(static_cast<int32_t>(off708));
            if (SameElement(f, aOld + off90, neu + off708)) continue;
            std::string msg = std::string("CheckConvertedRecs: ") + f.Name + " does not match";
            // Key positions are reported with their own numbering: the second steg34 element has
            // FirstPos 3 and i 1, so the message says "Steg34 4".
            if (f.Kind == TCheckKind::KeyPos)
                msg += std::string(": ") + f.PosName + std::to_string(f.FirstPos + i) + ": \"" +
                       ShortText(aOld + off90, 16) + "\" and \"" + ShortText(neu + off708, 16) + "\".";
            throw ECheckConvertedRecs(msg);
        }
    }
}

// ---- overrides ----------------------------------------------------------------------------

bool TKfmOverride::IsEmpty() const {
    if (Inactive || OverrideDescription || !Description.empty()) return false;
    if (UseProfileComposite || ProfileComposite != 0 || OverrideUsableResidualLength) return false;
    if (IgnoreBarLength[0] || IgnoreBarLength[1] || IgnoreBarLength[2] || IgnoreInOffer || IgnoreFoil) return false;
    if (PBZSawing != 0 || PBZMachining != 0 || ProcessingSite != 0 || PriceType != 0) return false;
    if (!ProductGroup.empty() || Reactivated) return false;
    // Colours alone make an override worth storing only if at least one of them is in stock.
    return std::none_of(Colors.begin(), Colors.end(), [](const TKfmOverrideColor& c) { return c.IsInStock; });
}

bool TKfmOverride::operator==(const TKfmOverride& o) const {
    // Colours are compared in list order, so the same colours in a different order make the
    // overrides unequal.
    auto sameColors = [&] {
        if (Colors.size() != o.Colors.size()) return false;
        for (std::size_t i = 0; i < Colors.size(); ++i) {
            const auto& a = Colors[i];
            const auto& b = o.Colors[i];
            if (a.ColorKey != b.ColorKey || std::memcmp(&a.Color, &b.Color, sizeof a.Color) != 0 ||
                a.FromAmountId != b.FromAmountId || a.ProfileComposite != b.ProfileComposite ||
                a.IsInStock != b.IsInStock)
                return false;
        }
        return true;
    };
    return Key == o.Key && Inactive == o.Inactive && OverrideDescription == o.OverrideDescription &&
           Description == o.Description && UseProfileComposite == o.UseProfileComposite &&
           ProfileComposite == o.ProfileComposite && OverrideUsableResidualLength == o.OverrideUsableResidualLength &&
           UsableResidualLength == o.UsableResidualLength && IgnoreBarLength == o.IgnoreBarLength &&
           IgnoreFoil == o.IgnoreFoil && IgnoreInOffer == o.IgnoreInOffer && PBZSawing == o.PBZSawing &&
           PBZMachining == o.PBZMachining && ProcessingSite == o.ProcessingSite && ProductGroup == o.ProductGroup &&
           PriceType == o.PriceType && Reactivated == o.Reactivated && sameColors();
}

void TMemoryKfmOverrideStore::Recreate() {
    fItems.clear();
    fIndex.clear();
}

// Returns a copy, so changes reach the store only through Write. When the key is not found,
// aOverride stays untouched.
bool TMemoryKfmOverrideStore::Find(const std::string& aKey, TKfmOverride& aOverride) {
    auto it = fIndex.find(aKey);
    if (it == fIndex.end()) return false;
    aOverride = *fItems[it->second];
    return true;
}

void TMemoryKfmOverrideStore::Add(const TKfmOverride& aOverride) {
    // The position is taken before the append. emplace keeps an existing entry, so with a repeated
    // key Find, Write and Delete act on the first override, while Keys and Items list both.
    fIndex.emplace(aOverride.Key, fItems.size());
    fItems.emplace_back(aOverride);
}

// A key that is not in the index is ignored; new overrides have to go through Add.
void TMemoryKfmOverrideStore::Write(const TKfmOverride& aOverride) {
    auto it = fIndex.find(aOverride.Key);
    if (it != fIndex.end()) fItems[it->second] = aOverride;
}

void TMemoryKfmOverrideStore::Delete(const std::string& aKey) {
    auto it = fIndex.find(aKey);
    if (it == fIndex.end()) return;
    // Emptying the slot instead of erasing it keeps the positions in fIndex valid for all later
    // items.
    fItems[it->second].reset();
    fIndex.erase(it);
}

std::vector<std::string> TMemoryKfmOverrideStore::Keys() {
    std::vector<std::string> keys;
    for (const auto& o : fItems)
        if (o) keys.push_back(o->Key);
    return keys;
}

std::vector<TKfmOverride> TMemoryKfmOverrideStore::Items() const {
    std::vector<TKfmOverride> items;
    for (const auto& o : fItems)
        if (o) items.push_back(*o);
    return items;
}

void TMemoryKfmOverrideStore::SortAndClose() {
    // Items returns copies without the holes, and it must run before Recreate, which clears the
    // list it reads.
    auto items = Items();
    // A stable sort keeps overrides of equal key in the order they were added, so the rebuilt
    // index points to the same first one.
    std::stable_sort(items.begin(), items.end(),
                     [](const TKfmOverride& a, const TKfmOverride& b) { return a.Key < b.Key; });
    Recreate();
    for (auto& o : items) Add(o);
}

// ---- the global default -------------------------------------------------------------------

TKfmDefaultResidualLengthReader KfmDefaultResidualLengthReader;
TKfmDefaultResidualLengthWriter KfmDefaultResidualLengthWriter;

// An unset reader falls back to the global settings; setting the function object redirects the
// read, for example to a value in memory.
float KfmDefaultResidualLength() {
    return KfmDefaultResidualLengthReader ? KfmDefaultResidualLengthReader() : ReadGlobalDefaultResidualLength();
}

void SaveKfmDefaultResidualLength(float aLength) {
    if (KfmDefaultResidualLengthWriter)
        KfmDefaultResidualLengthWriter(aLength);
    else
        WriteGlobalDefaultResidualLength(aLength);
}

// ---- upgrade ------------------------------------------------------------------------------

namespace {

// Old offsets such as 226 are not multiples of four, so values are copied out bytewise instead of
// being read through a typed pointer.
template <class T>
T ReadAt(const uint8_t* p, int32_t off) {
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

template <class T>
void WriteAt(uint8_t* p, int32_t off, T v) {
    std::memcpy(p + off, &v, sizeof v);
}

// Reads the description from an old record in decoded form, so that it can be stored in an
// override or compared with one.
std::string DescriptionOf(const uint8_t* aOld) {
    const int32_t off = Offset90Of(offsetof(tStKfm, BezeichnungLang));
    return RemoveControlCharsKeepBreaks(DecodeFileTextOem(ShortText(aOld + off, 60)));
}

}  // namespace

TKfm90_110ConverterUpgrade::TKfm90_110ConverterUpgrade(TFindStammEntryFunc aFind, IKfmOverrideStore* aStore,
                                                       TKfmColorRecordsFunc aColors, bool aSaveDefault)
    : TKfm90_110BaseConverter(std::move(aFind)), fStore(aStore), fColors(std::move(aColors)), fSaveDefault(aSaveDefault) {}

// Clears what an earlier run may have left, so the same converter can process another file without
// mixing the counts.
void TKfm90_110ConverterUpgrade::ConvertStart(const tStOldFormat&, const tStOldFormat&, void*&) {
    fDefaultRestlaengeInMMDict.clear();
    fNumberToLengthDict.clear();
    if (fStore) fStore->Recreate();
}

TKfmOverride TKfm90_110ConverterUpgrade::OverrideFromOldRecord(const uint8_t* aOld) {
    TKfmOverride o;
    o.Key = ShortText(aOld, 16);
    o.Inactive = aOld[kfm90::KundenGeloescht] != 0;
    o.OverrideDescription = aOld[kfm90::BezNichtUpdaten] != 0;
    // The text is taken over only when the customer protected it from updates; otherwise the
    // article's own description remains the valid one.
    if (o.OverrideDescription) o.Description = DescriptionOf(aOld);
    o.UseProfileComposite = aOld[kfm90::ProfilNieTeilen] != 0;
    o.ProfileComposite = 0;
    const uint8_t bars = aOld[kfm90::StablaengeNichtVerw];
    // One bit per bar length: a value of 5 sets the first and third entry and leaves the second
    // false.
    o.IgnoreBarLength = {(bars & 1) != 0, (bars & 2) != 0, (bars & 4) != 0};
    o.IgnoreInOffer = aOld[kfm90::NichtImAngebot] != 0;
    o.ProductGroup = ShortText(aOld + kfm90::Produktgruppe, 6);
    o.PriceType = aOld[kfm90::PreisArt];
    o.Reactivated = aOld[kfm90::Reactivated] != 0;
    o.ProcessingSite = aOld[kfm90::VerarbeitungsOrt];
    o.IgnoreFoil = aOld[kfm90::IgnoreFolierung] != 0;
    o.PBZSawing = ReadAt<int16_t>(aOld, kfm90::PBZSawing);
    o.PBZMachining = ReadAt<int16_t>(aOld, kfm90::PBZMachining);
    return o;
}

void TKfm90_110ConverterUpgrade::Convert(const tStOldFormat&, const tStOldFormat&, const void* Alt, void* Neu, void*&,
                                         int32_t) {
    const auto* alt = static_cast<const uint8_t*>(Alt);
    auto* neu = static_cast<uint8_t*>(Neu);
    // Must come first, because the key and part type below are read from the new record that this
    // call fills.
    CopyKfm90To708(alt, neu);
    const auto& rec = *static_cast<const tStKfm*>(Neu);
    const std::string key = rec.Nummer.Str();
    TArticleSupplierFacts facts;
    // Decides whether this article contributes a residual length or an override at all; the record
    // itself is converted either way.
    const bool knownSupplier = ArticleSupplierFacts()->FindSupplier(ExtractSupplierKey(key), facts);

    const float rest = ReadAt<float>(alt, kfm90::Restlaenge);
    // Lengths closer to zero than 1e-5 count as not set, and NaN fails the comparison as well.
    if (HasResidualLength(rec.Teilart) && std::fabs(rest) >= 1e-5 && knownSupplier) {
        const uint32_t value = ResidualLengthHundredths(rest);
        // Counting whole hundredths avoids comparing floats. New values go to the end of the list,
        // and ConvertEnd relies on that order when counts are equal.
        auto it = std::find_if(fDefaultRestlaengeInMMDict.begin(), fDefaultRestlaengeInMMDict.end(),
                               [&](const auto& p) { return p.first == value; });
        if (it == fDefaultRestlaengeInMMDict.end())
            fDefaultRestlaengeInMMDict.emplace_back(value, 1);
        else
            ++it->second;
        // Kept per article, because the length can be judged as default or deviation only after
        // all records have been counted.
        fNumberToLengthDict[key] = value;
    }

    // Raises before the override is added, so a record that fails the check puts nothing into the
    // store.
    CheckConvertedRecs(alt, rec);

    TKfmOverride o = OverrideFromOldRecord(alt);
    if (fColors)
        for (const auto& c : fColors(key)) {
            // Tests a single bit: options of 6 contain the value 4 and pass, options of 3 do not.
            if ((c.options & kColorOptCustomerStock) == 0) continue;
            TKfmOverrideColor col;
            col.ColorKey = c.key.Str();
            col.Color = c.color;
            col.FromAmountId = c.fromAmountId;
            col.ProfileComposite = c.verbundKennzeichnung;
            col.IsInStock = true;
            o.Colors.push_back(std::move(col));
        }
    // The residual length is not part of this override yet; ConvertEnd adds it where it differs
    // from the default.
    if (fStore && !o.IsEmpty() && knownSupplier) fStore->Add(o);
}

void TKfm90_110ConverterUpgrade::ConvertEnd(const tStOldFormat&, const tStOldFormat&, void*&) {
    uint32_t best = 0, bestCount = 0;
    for (const auto& [value, count] : fDefaultRestlaengeInMMDict)
        if (count > bestCount) {
            best = value;
            bestCount = count;
        }
    // Applies when no length was counted, or when the commonest one rounded to zero: 100000
    // hundredths give a default of 1000.0.
    if (best == 0) best = 100000;
    const float defaultLength = static_cast<float>(best / 100.0);
    // When the default cannot be saved, every article keeps its own length as an override.
    bool saved = false;
    if (fSaveDefault) {
        try {
            SaveKfmDefaultResidualLength(defaultLength);
            saved = true;
        } catch (const std::exception& e) {
            DebugLog(std::string("Default residual length not saved, overrides kept: ") + e.what(), 45);
        }
    }
    // False for every length unless the default was saved, since an article may drop its own
    // length only if the global value can replace it. Both sides go through the same conversion to
    // float, so equal hundredths compare equal.
    auto isDefault = [&](uint32_t v) {
        return saved && std::fabs(static_cast<float>(v / 100.0) - defaultLength) < 1e-5;
    };
    if (fStore) {
        // Keys returns a separate list, so deleting from the store during the loop does not
        // disturb it.
        auto keys = fStore->Keys();
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
            auto it = fNumberToLengthDict.find(*k);
            // A missing length becomes 0, which never matches because the default is at least
            // 0.01; such overrides stay as they are.
            const uint32_t v = it == fNumberToLengthDict.end() ? 0 : it->second;
            if (!isDefault(v)) continue;
            // Removing the entry here keeps the second loop from looking at this article again.
            if (it != fNumberToLengthDict.end()) fNumberToLengthDict.erase(it);
            TKfmOverride o;
            if (!fStore->Find(*k, o)) continue;
            if (o.IsEmpty()) {
                fStore->Delete(*k);
                continue;
            }
            if (!o.OverrideUsableResidualLength && o.UsableResidualLength == 0) continue;  // nothing to change
            o.OverrideUsableResidualLength = false;
            o.UsableResidualLength = 0;
            // Without its length the override may have nothing left to say, in which case it is
            // removed instead of written back.
            if (o.IsEmpty())
                fStore->Delete(*k);
            else
                fStore->Write(o);
        }
        // What remains are articles whose length deviates, plus articles at the default that have
        // no stored override; the latter are skipped. With a default of 500.0, an entry of 60000
        // becomes an override of 600.0.
        for (const auto& [key, v] : fNumberToLengthDict) {
            if (isDefault(v)) continue;
            TKfmOverride o;
            const bool found = fStore->Find(key, o);
            // Lengths are also kept for articles whose other settings gave no override, so a new
            // one may have to be created for the length alone.
            if (!found) o.Key = key;
            o.OverrideUsableResidualLength = true;
            o.UsableResidualLength = static_cast<float>(v / 100.0);
            if (found)
                fStore->Write(o);
            else
                fStore->Add(o);
        }
        // Has to be the last store operation, because it sorts the overrides added above into key
        // order and writes everything out.
        fStore->SortAndClose();
    }
    fDefaultRestlaengeInMMDict.clear();
    fNumberToLengthDict.clear();
}

// ---- downgrade ----------------------------------------------------------------------------

TKfm110_90ConverterDownGrade::TKfm110_90ConverterDownGrade(TFindStammEntryFunc aFind, IKfmOverrideStore* aStore,
                                                           TKfmMarkStockColorsFunc aMarkStockColors)
    : TKfm90_110BaseConverter(std::move(aFind)), fStore(aStore), fMarkStockColors(std::move(aMarkStockColors)) {}

// Read once per run, so every record of a file gets the same default.
void TKfm110_90ConverterDownGrade::ConvertStart(const tStOldFormat&, const tStOldFormat&, void*&) {
    fDefaultResidualLength = KfmDefaultResidualLength();
}

// Expects a record already filled by CopyKfm708To90, since that call clears the whole target and
// supplies the description compared below. The residual length and the colours are handled by
// Convert.
void TKfm110_90ConverterDownGrade::ApplyOverrideToOldRecord(const TKfmOverride& o, uint8_t* aOld) {
    aOld[kfm90::KundenGeloescht] = o.Inactive ? 1 : 0;
    aOld[kfm90::BezNichtUpdaten] = o.OverrideDescription ? 1 : 0;
    // Compared in decoded form, so a description that already reads the same keeps its stored
    // bytes.
    if (o.OverrideDescription && DescriptionOf(aOld) != o.Description) {
        TShortString<60> text(StrToOemText(o.Description, false));
        std::memcpy(aOld + Offset90Of(offsetof(tStKfm, BezeichnungLang)), &text, sizeof text);
    }
    aOld[kfm90::ProfilNieTeilen] = o.UseProfileComposite ? 1 : 0;
    // Packs the flags back into one byte: first and third set give 1 | 4 = 5.
    aOld[kfm90::StablaengeNichtVerw] = static_cast<uint8_t>((o.IgnoreBarLength[0] ? 1 : 0) |
                                                            (o.IgnoreBarLength[1] ? 2 : 0) |
                                                            (o.IgnoreBarLength[2] ? 4 : 0));
    aOld[kfm90::NichtImAngebot] = o.IgnoreInOffer ? 1 : 0;
    TShortString<6> group(o.ProductGroup);
    std::memcpy(aOld + kfm90::Produktgruppe, &group, sizeof group);
    aOld[kfm90::PreisArt] = static_cast<uint8_t>(o.PriceType);
    aOld[kfm90::Reactivated] = o.Reactivated ? 1 : 0;
    aOld[kfm90::VerarbeitungsOrt] = o.ProcessingSite;
    aOld[kfm90::IgnoreFolierung] = o.IgnoreFoil ? 1 : 0;
    // The field holds 16 bits. Values taken over by the upgrade were read as int16_t and therefore
    // fit.
    WriteAt<int16_t>(aOld, kfm90::PBZSawing, static_cast<int16_t>(o.PBZSawing));
    WriteAt<int16_t>(aOld, kfm90::PBZMachining, static_cast<int16_t>(o.PBZMachining));
}

void TKfm110_90ConverterDownGrade::Convert(const tStOldFormat&, const tStOldFormat&, const void* Alt, void* Neu,
                                           void*&, int32_t) {
    const auto& rec = *static_cast<const tStKfm*>(Alt);
    auto* old = static_cast<uint8_t*>(Neu);
    CopyKfm708To90(static_cast<const uint8_t*>(Alt), old);
    // Starts with the global default, which an override replaces only when its flag is set; a
    // stored length without the flag has no effect.
    float rest = fDefaultResidualLength;
    TKfmOverride o;
    if (fStore && fStore->Find(rec.Nummer.Str(), o)) {
        ApplyOverrideToOldRecord(o, old);
        if (o.OverrideUsableResidualLength) rest = o.UsableResidualLength;
        if (fMarkStockColors && !o.Colors.empty()) fMarkStockColors(o.Key, o.Colors);
    }
    // Written after the copy, which had left the field at zero. With a default of 1000.0 and an
    // override of 600.0, the old record gets 600.0.
    if (HasResidualLength(rec.Teilart)) WriteAt<float>(old, kfm90::Restlaenge, rest);
    CheckConvertedRecs(old, rec);
}

}  // namespace quor
