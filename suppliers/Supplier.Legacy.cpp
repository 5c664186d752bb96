/*
 * Reads and writes the fixed-layout supplier record and the two master files that hold suppliers
 * and their sub-colours. Per-colour values lie in several arrays of the record, so the colour
 * accessors first turn a colour number into a byte address through range tables and then copy the
 * bytes. Colour numbers above 10000 are not in the record; they are looked up through the
 * registered supplier file, which keeps one customer colour list at a time. That file also buffers
 * all suppliers and the sub-colours of one key, and both buffers are dropped before the file is
 * re-initialised or opened for writing. Sub-colours sit in records of 100 slots, several records
 * per supplier, and are found by scanning the file and comparing the first three characters of the
 * record name.
 */
#include "suppliers/Supplier.Legacy.h"

#include <algorithm>
#include <cstring>

#include "base/Basics.CodeTables.h"
#include "base/Basics.h"
#include "base/Exception.h"
#include "files/FBasics.h"
#include "files/quorsystem.h"
#include "masterdata/st_base.keys.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

// Pins the byte offset of the record's fields at compile time. The range tables below compute
// addresses from these offsets and records are read from the file straight into this struct, so a
// field that moved would give wrong values for stored data.
#define QUOR_HERST_AT(field, off) static_assert(offsetof(tStHersteller, field) == (off), #field)
QUOR_HERST_AT(KurzName, 4); QUOR_HERST_AT(Bezeichnung, 21); QUOR_HERST_AT(StmVer, 48); QUOR_HERST_AT(Ablauf, 56);
QUOR_HERST_AT(Waehr, 64); QUOR_HERST_AT(IstZusatz, 128); QUOR_HERST_AT(cadpath, 129); QUOR_HERST_AT(colbez, 330);
QUOR_HERST_AT(ralfarben, 680); QUOR_HERST_AT(fPreisVer, 1088); QUOR_HERST_AT(colpreise, 1280);
QUOR_HERST_AT(colbezkurz, 1920); QUOR_HERST_AT(colbez61, 2880); QUOR_HERST_AT(colbezkurz61, 4280);
QUOR_HERST_AT(colext61, 4920); QUOR_HERST_AT(colrgb61, 5560); QUOR_HERST_AT(colrgbvalid61, 5720);
QUOR_HERST_AT(zweifarbkombis2, 5800); QUOR_HERST_AT(colrgb101, 7300); QUOR_HERST_AT(colext101, 7500);
QUOR_HERST_AT(colbezkurz101, 8300); QUOR_HERST_AT(colbez101, 9100); QUOR_HERST_AT(ressubcols, 10850);
QUOR_HERST_AT(fPreisstand, 11420); QUOR_HERST_AT(Alternativ, 11548); QUOR_HERST_AT(PreisVarBez, 11549);
QUOR_HERST_AT(HerstBVT, 11561); QUOR_HERST_AT(colbez11, 11622); QUOR_HERST_AT(colpreise11, 13372);
QUOR_HERST_AT(colext, 16572); QUOR_HERST_AT(Lieferant, 17532); QUOR_HERST_AT(MainLanguage, 17536);
QUOR_HERST_AT(colrgb, 17538); QUOR_HERST_AT(zweifarbkombis, 17778); QUOR_HERST_AT(colrgbvalid, 21378);
QUOR_HERST_AT(colpreistyp, 21438); QUOR_HERST_AT(colpreistyp61, 21498); QUOR_HERST_AT(fColpreisvarsLoWord, 21538);
QUOR_HERST_AT(fColpreisvars61LoWord, 21658); QUOR_HERST_AT(preisvar, 21738); QUOR_HERST_AT(zweifarbreihenfolge, 21740);
QUOR_HERST_AT(GrundspannlagenGueltig, 21745); QUOR_HERST_AT(IsUTF8, 21746); QUOR_HERST_AT(colpreistyp101, 21747);
QUOR_HERST_AT(fColpreisvars101LoWord, 21797); QUOR_HERST_AT(colrgbvalid101, 21897); QUOR_HERST_AT(VCS, 21947);
QUOR_HERST_AT(NurHerstellerfarben, 21963); QUOR_HERST_AT(fColCodeSLoByte, 21964);
QUOR_HERST_AT(StdBeschlFarbenAnzeigen, 22114); QUOR_HERST_AT(Farbschluessel, 22115); QUOR_HERST_AT(KeineHalbschalen, 22136);
QUOR_HERST_AT(colrgb151, 22138); QUOR_HERST_AT(colext151, 22338); QUOR_HERST_AT(colbezkurz151, 23138);
QUOR_HERST_AT(colbez151, 23938); QUOR_HERST_AT(colpreistyp151, 25688); QUOR_HERST_AT(fColpreisvars151LoWord, 25738);
QUOR_HERST_AT(colrgbvalid151, 25838); QUOR_HERST_AT(fColCodes151LoByte, 25888); QUOR_HERST_AT(GruppPreisklassen, 25938);
QUOR_HERST_AT(fPreisVer16, 26000); QUOR_HERST_AT(fPreisstand16, 26060); QUOR_HERST_AT(IstGlashersteller, 26180);
QUOR_HERST_AT(Herstellervariablen, 26181); QUOR_HERST_AT(UseFixedHardwareColorList, 26701);
QUOR_HERST_AT(EliminateLeadingZero, 26710); QUOR_HERST_AT(EckverbVars, 26711); QUOR_HERST_AT(TVerbVars, 26971);
QUOR_HERST_AT(colrgb201, 27231); QUOR_HERST_AT(colext201, 28431); QUOR_HERST_AT(colbezkurz201, 33231);
QUOR_HERST_AT(colbez201, 38031); QUOR_HERST_AT(colpreistyp201, 48531); QUOR_HERST_AT(fColpreisvars201LoWord, 48831);
QUOR_HERST_AT(colrgbvalid201, 49431); QUOR_HERST_AT(fColCodes201LoByte, 49731); QUOR_HERST_AT(NichtAnzeigen, 50031);
QUOR_HERST_AT(fColCodeHiByteArray, 50034); QUOR_HERST_AT(BestellnummerMitFarbbez, 50534);
QUOR_HERST_AT(fPreisvarFreieProfilfarbenNichtVerfuegbar, 50535); QUOR_HERST_AT(fColPreisVarsHiWord, 50565);
QUOR_HERST_AT(res, 50965);
#undef QUOR_HERST_AT

namespace {

// A per-colour array of the record split over ranges of colour indexes: where colour n lies.
struct TColRange {
    // Both ends are inclusive; offset is the byte position in the record of the entry for colour
    // lo.
    int32_t lo, hi;
    std::size_t offset;
};
// Finds the range containing n and steps from its start by the entry width. Example with kRgb and
// width 4: colour 63 falls in 61..100, which starts at byte 5560, so its value is at 5560 + 4 * 2
// = 5568. The width must be the real entry size of the array, because nothing here checks it.
template <std::size_t N>
uint8_t* ColAt(tStHersteller& r, const TColRange (&ranges)[N], std::size_t width, int32_t n) {
    for (const auto& g : ranges)
        if (n >= g.lo && n <= g.hi)
            return reinterpret_cast<uint8_t*>(&r) + g.offset + width * static_cast<std::size_t>(n - g.lo);
    // A number outside the table's ranges gives null. Callers either test for it or have checked
    // the number beforehand, since several of them dereference the result directly.
    return nullptr;
}
template <std::size_t N>
const uint8_t* ColAt(const tStHersteller& r, const TColRange (&ranges)[N], std::size_t width, int32_t n) {
    // The cast only lets both versions share one search; the result is const again for the caller.
    return ColAt(const_cast<tStHersteller&>(r), ranges, width, n);
}
// Copies bytes instead of dereferencing a typed pointer, because record fields need not be
// aligned: colrgb201, for example, holds four-byte values from the odd offset 27231.
template <class T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(static_cast<void*>(&v), p, sizeof v);
    return v;
}
// Counterpart of Load for writing. The type of v decides how many bytes are written, so callers
// convert to the stored type first.
template <class T>
void Store(uint8_t* p, const T& v) {
    std::memcpy(p, static_cast<const void*>(&v), sizeof v);
}

#define QUOR_RANGE(lo, hi, field) TColRange{lo, hi, offsetof(tStHersteller, field)}
// Together the ranges cover 1..500 without gap or overlap. They cannot be merged, since the arrays
// do not follow one another in the record: colours 11..60 start at byte 11622, behind colours
// 61..100 at 2880.
constexpr TColRange kBez[] = {QUOR_RANGE(1, 10, colbez), QUOR_RANGE(11, 60, colbez11), QUOR_RANGE(61, 100, colbez61),
                              QUOR_RANGE(101, 150, colbez101), QUOR_RANGE(151, 200, colbez151),
                              QUOR_RANGE(201, 500, colbez201)};
constexpr TColRange kBezKurz[] = {QUOR_RANGE(1, 60, colbezkurz), QUOR_RANGE(61, 100, colbezkurz61),
                                  QUOR_RANGE(101, 150, colbezkurz101), QUOR_RANGE(151, 200, colbezkurz151),
                                  QUOR_RANGE(201, 500, colbezkurz201)};
constexpr TColRange kExt[] = {QUOR_RANGE(1, 60, colext), QUOR_RANGE(61, 100, colext61), QUOR_RANGE(101, 150, colext101),
                              QUOR_RANGE(151, 200, colext151), QUOR_RANGE(201, 500, colext201)};
constexpr TColRange kRgb[] = {QUOR_RANGE(1, 60, colrgb), QUOR_RANGE(61, 100, colrgb61), QUOR_RANGE(101, 150, colrgb101),
                              QUOR_RANGE(151, 200, colrgb151), QUOR_RANGE(201, 500, colrgb201)};
constexpr TColRange kRgbValid[] = {QUOR_RANGE(1, 60, colrgbvalid), QUOR_RANGE(61, 100, colrgbvalid61),
                                   QUOR_RANGE(101, 150, colrgbvalid101), QUOR_RANGE(151, 200, colrgbvalid151),
                                   QUOR_RANGE(201, 500, colrgbvalid201)};
constexpr TColRange kPreisTyp[] = {QUOR_RANGE(1, 60, colpreistyp), QUOR_RANGE(61, 100, colpreistyp61),
                                   QUOR_RANGE(101, 150, colpreistyp101), QUOR_RANGE(151, 200, colpreistyp151),
                                   QUOR_RANGE(201, 500, colpreistyp201)};
constexpr TColRange kPreisVarsLo[] = {QUOR_RANGE(1, 60, fColpreisvarsLoWord), QUOR_RANGE(61, 100, fColpreisvars61LoWord),
                                      QUOR_RANGE(101, 150, fColpreisvars101LoWord),
                                      QUOR_RANGE(151, 200, fColpreisvars151LoWord),
                                      QUOR_RANGE(201, 500, fColpreisvars201LoWord)};
// High words exist for colours 1..200 only, so the price variants of colours 201..500 are limited
// to 16 bits.
constexpr TColRange kPreisVarsHi[] = {QUOR_RANGE(1, 200, fColPreisVarsHiWord)};
// The first range runs up to 150 here, unlike the other tables, because one array holds the low
// bytes of all those colours.
constexpr TColRange kCodeSLo[] = {QUOR_RANGE(1, 150, fColCodeSLoByte), QUOR_RANGE(151, 200, fColCodes151LoByte),
                                  QUOR_RANGE(201, 500, fColCodes201LoByte)};
// Prices are stored for colours 1..60 only. A lookup above that gives null, which is why GetColor
// and SetColor test n before using this table.
constexpr TColRange kPreise[] = {QUOR_RANGE(1, 10, colpreise), QUOR_RANGE(11, 60, colpreise11)};
#undef QUOR_RANGE

// Both bounds are allowed values. It throws, so a caller that checks first leaves the record
// untouched on a bad index.
void CheckRange(int32_t i, int32_t lo, int32_t hi, const char* what) {
    if (i < lo || i > hi)
        throw ERangeError(std::string(what) + ": index " + std::to_string(i) + " outside " + std::to_string(lo) +
                          ".." + std::to_string(hi));
}

// Converts the stored price block, 64 bytes per colour, to the form used in memory. The ten setup
// cost steps are copied field by field, because the two types are distinct and cannot be copied as
// one block.
TStHerstColPreis FromLegacyPrices(const TStHerstColPreis80& p) {
    TStHerstColPreis r;
    r.MinBestellpreis = p.MinBestellpreis;
    for (int i = 0; i < 10; ++i) {
        r.Ruestkosten[i].Preis = p.Ruestkosten[i].Preis;
        r.Ruestkosten[i].MinStangen = p.Ruestkosten[i].MinStangen;
    }
    return r;
}
TStHerstColPreis80 ToLegacyPrices(const TStHerstColPreis& p) {
    // Starts from a value-initialised block, so a field that is not assigned below does not carry
    // stray memory into the record.
    TStHerstColPreis80 r{};
    r.MinBestellpreis = p.MinBestellpreis;
    for (int i = 0; i < 10; ++i) {
        r.Ruestkosten[i].Preis = p.Ruestkosten[i].Preis;
        r.Ruestkosten[i].MinStangen = p.Ruestkosten[i].MinStangen;
    }
    return r;
}

// The file through which GetColor reaches customer colours. It is not owned here; its destructor
// takes it out again.
tFileHersteller* gRegistryHerstellerFile = nullptr;

// The first three characters of a key, as the supplier file compares them.
std::string SupplierKeyPart(const std::string& aKey) { return aKey.substr(0, 3); }

}  // namespace

// Replaces the previous pointer without deleting it. Passing null makes GetColor return an empty
// colour for numbers above 10000.
void SetRegistryHerstellerFile(tFileHersteller* aFile) { gRegistryHerstellerFile = aFile; }
tFileHersteller* GetRegistryHerstellerFile() { return gRegistryHerstellerFile; }

// ---- tStHersteller -----------------------------------------------------------------------------

tHerstColBez& tStHersteller::GetHerstColBez(int32_t n) {
    // The tables cover 1..500, so any other number takes the error path below.
    uint8_t* p = ColAt(*this, kBez, sizeof(tHerstColBez), n);
    if (!p) {
        ReportFatalError("TStHersteller.GetHerstColBez: Color index (" + std::to_string(n) + ") out of bounds.");
        // The hook returned (a test handler): hand out a scratch entry instead of a wild pointer.
        static thread_local tHerstColBez scratch;
        // Cleared on each call so that values written through an earlier scratch reference do not
        // show up. The entry is per thread and is reused by the next bad index on that thread.
        scratch = tHerstColBez{};
        return scratch;
    }
    return *reinterpret_cast<tHerstColBez*>(p);
}

const tHerstColBez& tStHersteller::GetHerstColBez(int32_t n) const {
    return const_cast<tStHersteller*>(this)->GetHerstColBez(n);
}

// Joins a 16-bit code from two places: the low byte is stored per colour, the high byte in a short
// list shared by all colours and code types. Code 300 is 0x012C, so the low byte 44 and the listed
// high byte 1 give 1 * 256 + 44 = 300. Without a list entry the high byte is 0 and the code equals
// its low byte.
int16_t tStHersteller::GetColCode(TColorCodeType aType, int32_t n) const {
    uint8_t lo = 0;
    switch (aType) {
        case TColorCodeType::CodeS: {
            // For this code type a number outside 1..500 reads as low byte 0, whereas the types
            // below go through GetHerstColBez, which reports a fatal error.
            const uint8_t* p = n >= 1 ? ColAt(*this, kCodeSLo, 1, n) : nullptr;
            lo = p ? *p : 0;
            break;
        }
        case TColorCodeType::CodeI: lo = GetHerstColBez(n).fcodeiLoByte; break;
        case TColorCodeType::CodeI2: lo = GetHerstColBez(n).fcodei2LoByte; break;
        case TColorCodeType::CodeA: lo = GetHerstColBez(n).fcodeaLoByte; break;
        default: return 0;
    }
    uint8_t hi = 0;
    for (const auto& e : fColCodeHiByteArray) {
        // The first undefined entry ends the list. This works because SetColCode closes the gap
        // whenever it removes an entry.
        if (e.CodeType == TColorCodeType::undefined) break;
        // The colour number starts at byte 1 of the entry, right after the code type, and is
        // therefore read bytewise.
        if (e.CodeType == aType && Load<int16_t>(reinterpret_cast<const uint8_t*>(&e) + 1) == n) {
            hi = e.CodeHiByte;
            break;
        }
    }
    // The sum is formed unsigned and then converted, so negative codes survive: -1 is stored as
    // 0xFF and 0xFF and comes back as -1.
    return static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
}

// Splits the code as GetColCode expects it: the low byte goes to the colour's own field, and the
// high byte gets a list entry only when it is not 0. Codes 0..255 therefore use no entry in the
// shared list.
void tStHersteller::SetColCode(TColorCodeType aType, int32_t n, int16_t aCode) {
    const auto lo = static_cast<uint8_t>(static_cast<uint16_t>(aCode) & 0xFF);
    const auto hi = static_cast<uint8_t>(static_cast<uint16_t>(aCode) >> 8);
    switch (aType) {
        case TColorCodeType::CodeS: {
            if (n > 500) return;  // nothing above 500
            if (uint8_t* p = ColAt(*this, kCodeSLo, 1, n)) *p = lo;
            break;
        }
        case TColorCodeType::CodeI:
            // Checked before the write, because GetHerstColBez would otherwise hand out its
            // scratch entry and the code would be lost there.
            CheckRange(n, 1, 500, "SetCodeI");
            GetHerstColBez(n).fcodeiLoByte = lo;
            break;
        case TColorCodeType::CodeI2:
            CheckRange(n, 1, 500, "SetCodeI2");
            GetHerstColBez(n).fcodei2LoByte = lo;
            break;
        case TColorCodeType::CodeA:
            CheckRange(n, 1, 500, "SetCodeA");
            GetHerstColBez(n).fcodeaLoByte = lo;
            break;
        default: return;
    }
    // Capacity of the high-byte list, shared by all colours and all four code types.
    constexpr int kCount = 125;
    auto& t = fColCodeHiByteArray;
    auto matches = [&](const TColCodeHiByte& e) {
        return e.CodeType == aType && Load<int16_t>(reinterpret_cast<const uint8_t*>(&e) + 1) == n;
    };
    // Looks for an existing entry of this type and colour first, so that a changed code overwrites
    // its entry and no pair appears twice.
    int found = -1;
    for (int i = 0; i < kCount && t[i].CodeType != TColorCodeType::undefined; ++i)
        if (matches(t[i])) {
            found = i;
            break;
        }
    if (hi != 0) {
        if (found < 0) {
            // A new entry takes the first free place, directly behind the used ones, which keeps
            // the list gapless.
            for (int i = 0; i < kCount; ++i)
                if (t[i].CodeType == TColorCodeType::undefined) {
                    found = i;
                    break;
                }
            if (found < 0) {
                ReportFatalError("No free position found for color code.");
                return;
            }
        }
        t[found].CodeType = aType;
        Store<int16_t>(reinterpret_cast<uint8_t*>(&t[found]) + 1, static_cast<int16_t>(n));
        t[found].CodeHiByte = hi;
    } else if (found >= 0) {
        // The new high byte is 0, so the entry goes and the later ones move down by one. With
        // found = 3, the 121 entries 4..124 move to 3..123. Leaving a hole instead would hide
        // every later entry from the readers, which stop at the first undefined one.
        std::memmove(&t[found], &t[found + 1], sizeof(TColCodeHiByte) * static_cast<std::size_t>(kCount - 1 - found));
        // After the shift a full list would hold its last entry twice, so the final place is
        // cleared.
        t[kCount - 1] = TColCodeHiByte{};
    }
}

// Combines two stored 16-bit words: low word 5 and high word 3 give 3 * 65536 + 5 = 196613. The
// words are joined as unsigned 32-bit, so a set top bit does not make the result negative.
int64_t tStHersteller::GetColPreisVars(int32_t n) const {
    CheckRange(n, 1, 500, "GetColPreisVars");
    uint32_t lo = Load<uint16_t>(ColAt(*this, kPreisVarsLo, 2, n));
    if (n > 200) return lo;
    uint32_t hi = Load<uint16_t>(ColAt(*this, kPreisVarsHi, 2, n));
    return static_cast<int64_t>(hi << 16 | lo);
}

void tStHersteller::SetColPreisVars(int32_t n, int64_t aValue) {
    CheckRange(n, 1, 500, "SetColPreisVars");
    Store<uint16_t>(ColAt(*this, kPreisVarsLo, 2, n), static_cast<uint16_t>(aValue & 0xFFFF));
    // Bits from 16 upwards are dropped for colours above 200, and bits from 32 upwards for every
    // colour.
    if (n <= 200) Store<uint16_t>(ColAt(*this, kPreisVarsHi, 2, n), static_cast<uint16_t>((aValue >> 16) & 0xFFFF));
}

// Versions 0..15 lie in the first array and 16..30 in the second, which starts again at 0: version
// 20 is entry 4 of fPreisVer16. The price dates use the same split.
int32_t tStHersteller::GetPreisVer(int32_t v) const {
    CheckRange(v, 0, 30, "GetPreisVer");
    return v <= 15 ? Load<int32_t>(reinterpret_cast<const uint8_t*>(&fPreisVer[v]))
                   : Load<int32_t>(reinterpret_cast<const uint8_t*>(&fPreisVer16[v - 16]));
}
void tStHersteller::SetPreisVer(int32_t v, int32_t aValue) {
    CheckRange(v, 0, 30, "SetPreisVer");
    Store(reinterpret_cast<uint8_t*>(v <= 15 ? &fPreisVer[v] : &fPreisVer16[v - 16]), aValue);
}
double tStHersteller::GetPreisstand(int32_t v) const {
    CheckRange(v, 0, 30, "GetPreisstand");
    return v <= 15 ? Load<double>(reinterpret_cast<const uint8_t*>(&fPreisstand[v]))
                   : Load<double>(reinterpret_cast<const uint8_t*>(&fPreisstand16[v - 16]));
}
void tStHersteller::SetPreisstand(int32_t v, double aValue) {
    CheckRange(v, 0, 30, "SetPreisstand");
    Store(reinterpret_cast<uint8_t*>(v <= 15 ? &fPreisstand[v] : &fPreisstand16[v - 16]), aValue);
}
// Resets number and date of version v and all later ones. A negative v clears from 0, and a v
// above 30 changes nothing.
void tStHersteller::ClearPriceVersionsFrom(int32_t v) {
    for (int32_t i = std::max(v, 0); i <= 30; ++i) {
        SetPreisVer(i, 0);
        SetPreisstand(i, 0);
    }
}
bool tStHersteller::GetFreeProfileColorsAvailable(int32_t v) const {
    CheckRange(v, 1, 30, "GetFreeProfileColorsAvailable");
    // The record stores the opposite, "not available", so a zero-filled record means available.
    // Versions count from 1 here, so version 1 is array entry 0.
    return fPreisvarFreieProfilfarbenNichtVerfuegbar[v - 1] == 0;
}
void tStHersteller::SetFreeProfileColorsAvailable(int32_t v, bool aValue) {
    // Callers stay in range; an index outside is refused rather than written past the array.
    CheckRange(v, 1, 30, "SetFreeProfileColorsAvailable");
    fPreisvarFreieProfilfarbenNichtVerfuegbar[v - 1] = aValue ? 0 : 1;
}
// Afterwards free profile colours count as available for all 30 versions.
void tStHersteller::ClearFreeProfileColorsNotAvailable() {
    std::memset(fPreisvarFreieProfilfarbenNichtVerfuegbar, 0, sizeof fPreisvarFreieProfilfarbenNichtVerfuegbar);
}
std::string tStHersteller::GetSupplierKeyText() const { return tFileHersteller::GetSupplierKeyForDisplay(HKey.View()); }
ShortString tStHersteller::GetSupplierKeyUtf8() const { return ShortString(GetSupplierKeyText()); }

void tStHersteller::GetColor(int32_t n, tHerstCol& aCol) const {
    // Cleared first, so that each early return below leaves an all-zero colour. Callers can
    // recognise a missing colour by colnr 0.
    std::memset(static_cast<void*>(&aCol), 0, sizeof aCol);
    // Numbers above 10000 are customer colours, searched under this record's supplier key. Without
    // a registered file or a match, the colour stays zero.
    if (n > 10000) {
        tFileHersteller* f = GetRegistryHerstellerFile();
        if (!f) return;
        if (auto c = f->GetCustomerSuppliercolor(HKey.Str(), n)) aCol = c->GetHerstColRecord();
        return;
    }
    // Colour 1 and the numbers 501..10000 are not delivered. The check also keeps the ColAt
    // results below from being null.
    if (n < 2 || n > 500) return;
    aCol.colnr = n;
    // The surface type of a supplier colour is its number plus 100, so colour 5 has type 105;
    // GetColorByType reverses this.
    aCol.oberfl.art = static_cast<int16_t>(n + 100);
    aCol.codeS = GetCodeS(n);
    aCol.codei = GetCodeI(n);
    aCol.codei2 = GetCodeI2(n);
    aCol.codea = GetCodeA(n);
    aCol.preisvars = GetColPreisVars(n);
    const tHerstColBez& b = GetHerstColBez(n);
    aCol.bez = TShortString<30>(b.bez.View());
    aCol.typ = static_cast<tColNrTyp>(b.typ);
    aCol.preistyp = static_cast<tColNrPreisTyp>(*ColAt(*this, kPreisTyp, 1, n));
    aCol.colrgb = Load<int32_t>(ColAt(*this, kRgb, 4, n));
    aCol.colrgbvalid = *ColAt(*this, kRgbValid, 1, n) != 0;
    aCol.ext = Load<TColShort15>(ColAt(*this, kExt, sizeof(TColShort15), n));
    aCol.bezkurz = TShortString<30>(Load<TColShort15>(ColAt(*this, kBezKurz, sizeof(TColShort15), n)).View());
    // Colours above 60 have no stored prices and keep the zeros from the start.
    if (n <= 60) aCol.preise = FromLegacyPrices(Load<TStHerstColPreis80>(ColAt(*this, kPreise, 64, n)));
}

void tStHersteller::GetColorByType(int32_t aColorType, tHerstCol& aCol) const {
    // Type 105 becomes colour 5, while types from 10000 up are passed on unchanged because
    // customer colours use one number for both. Types that lead outside 2..500 and are not above
    // 10000 give a zero colour.
    GetColor(aColorType < 10000 ? aColorType - 100 : aColorType, aCol);
}

// Writes back what GetColor reads for colours 2..500. The target is n alone: colnr and the surface
// type in aCol are ignored. Other numbers, customer colours included, are skipped silently.
void tStHersteller::SetColor(int32_t n, const tHerstCol& aCol) {
    if (n < 2 || n > 500) return;
    SetCodeS(n, aCol.codeS);
    SetCodeI(n, aCol.codei);
    SetCodeI2(n, aCol.codei2);
    SetCodeA(n, aCol.codea);
    SetColPreisVars(n, aCol.preisvars);
    tHerstColBez& b = GetHerstColBez(n);
    b.bez = TShortString<30>(aCol.bez.View());
    b.typ = static_cast<uint8_t>(aCol.typ);
    *ColAt(*this, kPreisTyp, 1, n) = static_cast<uint8_t>(aCol.preistyp);
    Store(ColAt(*this, kExt, sizeof(TColShort15), n), TColShort15(aCol.ext.View()));
    Store(ColAt(*this, kRgb, 4, n), aCol.colrgb);
    Store(ColAt(*this, kBezKurz, sizeof(TColShort15), n), TColShort15(aCol.bezkurz.View()));
    *ColAt(*this, kRgbValid, 1, n) = aCol.colrgbvalid ? 1 : 0;
    // Prices of colours above 60 have no place in the record and are dropped.
    if (n <= 60) Store(ColAt(*this, kPreise, 64, n), ToLegacyPrices(aCol.preise));
}

// ---- THerstellerSubColList ---------------------------------------------------------------------

std::string THerstellerSubColList::ToString() const {
    std::string s;
    for (const auto& c : *this) {
        if (!s.empty()) s += ", ";
        s += c.o.bez().Str();
    }
    return s;
}

// ---- tFileHersteller ---------------------------------------------------------------------------

tFileHersteller::tFileHersteller(const std::string& aPath) : tStammFile(aPath, FileName, sizeof(tStHersteller)) {
    AddOldFormat("HERST30.DAT", 12330, "tStHersteller42");
    AddOldFormat("HERST50.DAT", 22330, "tStHersteller51");
    AddOldFormat("HERST60.DAT", 31963, "tStHersteller60", 7, 1, -1, -1);
}

tFileHersteller::~tFileHersteller() {
    // Otherwise GetColor would reach a destroyed object. A different file registered in the
    // meantime stays registered.
    if (gRegistryHerstellerFile == this) gRegistryHerstellerFile = nullptr;
}

void tFileHersteller::ReInit(const std::string& _path) {
    // Buffered suppliers and colours belong to the old path, so they are dropped before the base
    // switches; the next buffered search reads the file again.
    ClearBuf();
    tStammFile::ReInit(_path);
}
void tFileHersteller::OpenRW() {
    ClearBuf();
    tStammFile::OpenRW();
}
bool tFileHersteller::TryOpenRW() {
    // The buffers are gone even when opening fails; that costs a reload but loses no data.
    ClearBuf();
    return tStammFile::TryOpenRW();
}

// Only the key decides, not the rest of the record. A result of 0 means a match, which FindEntBuf
// relies on, and wildcards in a key take part in the comparison.
int32_t tFileHersteller::Gleich(const void* v1, const void* v2) {
    return CompareKeyWildcardAnsi(static_cast<const tStHersteller*>(v1)->HKey.Str(),
                                  static_cast<const tStHersteller*>(v2)->HKey.Str());
}

std::string tFileHersteller::GetEntStr(const void* v) {
    auto* r = static_cast<const tStHersteller*>(v);
    return (r->HKey.Str() + " / " + r->Bezeichnung.Str()).substr(0, 32);
}

void tFileHersteller::GetEntInfo(const void* v, TStEntInfo& info) {
    tStammFile::GetEntInfo(v, info);
    info.description = StoredTextToString(static_cast<const tStHersteller*>(v)->HKey.View());
    info.serie = ShortString();
    info.fields = 16448;
}

bool tFileHersteller::GetVCSRec(const void* v, tVCSRec& VCS) {
    // Copied bytewise because the block lies at the odd offset 21947 of the record.
    std::memcpy(static_cast<void*>(&VCS), reinterpret_cast<const uint8_t*>(v) + offsetof(tStHersteller, VCS), sizeof VCS);
    return true;
}
void tFileHersteller::SetVCSRec(void* v, const tVCSRec& VCS) {
    std::memcpy(reinterpret_cast<uint8_t*>(v) + offsetof(tStHersteller, VCS), static_cast<const void*>(&VCS), sizeof VCS);
}

std::string tFileHersteller::GetItemName() { return TranslateTextAlt("Hersteller ", 5, 46167); }
ShortString tFileHersteller::GetPrimary(const void* v) {
    return ShortString(static_cast<const tStHersteller*>(v)->HKey.View());
}

// The companion file follows only when the main file was copied without error, so aCopyErr still
// shows the first failure. A missing companion is no error.
void tFileHersteller::CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo) {
    tStammFile::CopyTo(aDestDir, aCopyErr, aCopyInfo);
    if (aCopyErr != 0) return;
    const std::string companion = AddBackslash(MyPathText()) + "cedatsup.xml";
    if (FilePresent(companion)) CopyFilePlain(companion, AddBackslash(aDestDir) + "cedatsup.xml", aCopyErr, aCopyInfo);
}
void tFileHersteller::CopyToNet(const std::string& aDestDir) {
    tStammFile::CopyToNet(aDestDir);
    const std::string companion = AddBackslash(MyPathText()) + "cedatsup.xml";
    if (FilePresent(companion)) CopyFileNet(companion, AddBackslash(aDestDir) + "cedatsup.xml");
}

std::string tFileHersteller::GetSupplierKeyForDisplay(std::string_view aKey) { return StoredTextToString(aKey); }
ShortString tFileHersteller::GetSupplierKeyForDisplayAsShortString(std::string_view aKey) {
    return ShortString(GetSupplierKeyForDisplay(aKey));
}

tStHersteller* tFileHersteller::FindEnt(const std::string& aKey, bool aNotFoundError) {
    // The search runs on a probe record in which only the key is filled; characters after the
    // third are ignored.
    tStHersteller s{};
    s.HKey = TShortString<3>(SupplierKeyPart(aKey));
    // The base is told not to raise, so that the error below can name the supplier by its readable
    // key.
    auto* r = static_cast<tStHersteller*>(tStammFile::FindEnt(&s, false));
    if (!r && aNotFoundError)
        RaiseFindEntError("Hersteller \"" + GetSupplierKeyForDisplay(SupplierKeyPart(aKey)) + "\"", aKey);
    return r;
}

// Searches a copy of the whole file in memory, loaded on first use. The returned pointer leads
// into that buffer and is invalid after ClearBuf, which also runs on ReInit and both open methods.
const tStHersteller* tFileHersteller::FindEntBuf(const std::string& aKey, bool aNotFoundError) {
    {
        // Keeps two threads from filling the buffer at the same time.
        auto lock = GetSyncBarrier();
        if (!fBufFilled) {
            fBuf.clear();
            const int32_t n = GetSize();
            fBuf.resize(static_cast<std::size_t>(std::max(n, 0)));
            // Records count from 1 and the buffer from 0, so record 1 goes to place 0.
            for (int32_t i = 1; i <= n; ++i) ReadEnt(i, &fBuf[static_cast<std::size_t>(i - 1)]);
            fBufFilled = true;
        }
    }
    tStHersteller s{};
    s.HKey = TShortString<3>(SupplierKeyPart(aKey));
    for (auto& r : fBuf)
        if (Gleich(&r, &s) == 0) return &r;
    if (aNotFoundError) RaiseFindEntError("Hersteller \"" + SupplierKeyPart(aKey) + "\"", aKey);
    return nullptr;
}

// Drops supplier buffer, sub-colour buffer and customer colours together, so that none of them
// outlives a change of the file. Pointers from FindEntBuf and references from
// GetCustomerSupplierColorList must not be used afterwards.
void tFileHersteller::ClearBuf() {
    auto lock = GetSyncBarrier();
    fBuf.clear();
    fBufFilled = false;
    fSubColBuf.clear();
    fSubColKeySet = false;
    ClearCustomerSupplierColorList();
}

// Buffers the records of the last key and filters them by colour type on each call, so asking for
// several types of one supplier reads the file once. The list returned holds copies and belongs to
// the caller.
std::unique_ptr<THerstellerSubColList> tFileHersteller::FindSubColsBuf(const std::string& aKey, int16_t aColorType,
                                                                      tFileHerstellerSubcols* aSubColFile) {
    // The flag tells "nothing loaded yet" from a loaded empty key. An empty result is kept too: a
    // file that appears later is noticed only after ClearBuf or a call with another key.
    if (!fSubColKeySet || fSubColKey != aKey) {
        fSubColBuf.clear();
        if (aSubColFile && aSubColFile->Exist()) {
            for (auto* r = aSubColFile->FindEnt(aKey, false); r;
                 r = static_cast<tStHerstellerSubcols*>(aSubColFile->FindNextEnt()))
                fSubColBuf.push_back(*r);
        }
        fSubColKey = aKey;
        fSubColKeySet = true;
    }
    auto list = std::make_unique<THerstellerSubColList>();
    for (const auto& rec : fSubColBuf)
        for (const auto& slot : rec.subcols)
            if (slot.o.art == aColorType) list->push_back(slot);
    return list;
}

// There is a single list, switched over when the key changes. A reference obtained for one
// supplier therefore shows another supplier's colours after a call with that supplier's key.
TCustomerSupplierColorList& tFileHersteller::GetCustomerSupplierColorList(const std::string& aKey) {
    if (!fCustomerColors)
        fCustomerColors = std::make_unique<TCustomerSupplierColorList>(aKey);
    else if (fCustomerColors->SupplierKey() != aKey)
        fCustomerColors->SetsupplierKey(aKey);
    return *fCustomerColors;
}

ICustomerSupplierColor tFileHersteller::GetCustomerSuppliercolor(const std::string& aKey, int32_t aColorNumber) {
    return GetCustomerSupplierColorList(aKey).findColor(aColorNumber);
}

void tFileHersteller::ClearCustomerSupplierColorList() { fCustomerColors.reset(); }

// ---- tFileHerstellerSubcols --------------------------------------------------------------------

tFileHerstellerSubcols::tFileHerstellerSubcols(const std::string& aPath)
    : tStammFile(aPath, FileName, sizeof(tStHerstellerSubcols)) {
    // One supplier may own several records: searches start at the first of them.
    SearchFirst = true;
}

int32_t tFileHerstellerSubcols::Gleich(const void* v1, const void* v2) {
    return CompareKeyWildcardAnsi(static_cast<const tStHerstellerSubcols*>(v1)->Name.Str(),
                                  static_cast<const tStHerstellerSubcols*>(v2)->Name.Str());
}
std::string tFileHerstellerSubcols::GetEntStr(const void* v) {
    return static_cast<const tStHerstellerSubcols*>(v)->Name.Str();
}
std::string tFileHerstellerSubcols::GetItemName() { return TranslateTextAlt("HerstellerSubcols ", 5, 47341); }
ShortString tFileHerstellerSubcols::GetPrimary(const void* v) {
    return ShortString(static_cast<const tStHerstellerSubcols*>(v)->Name.View());
}

tStHerstellerSubcols* tFileHerstellerSubcols::FindEnt(const std::string& aKey, bool aNotFoundError) {
    // Record names hold 16 characters, so a longer key is cut before the search.
    std::string key = aKey.substr(0, 16);
    // A key of the independent supplier is searched under its display key.
    if (key.size() >= 3 && key.compare(0, 3, "\xFF\xFF\xFF") == 0)
        key = BuildArticleKeyShort(std::string(cFileTextSupplierKey), GetArticleNumberPartAnsiShort(key, false, false));
    tStHerstellerSubcols s{};
    s.Name = TShortString<16>(key);
    auto* r = static_cast<tStHerstellerSubcols*>(tStammFile::FindEnt(&s, false));
    if (!r && aNotFoundError)
        RaiseFindEntError("Hersteller subcol \"" + StoredTextToString(key) + "\"", key);
    return r;
}

// Reads the file from record 1 up and hands f each record of the supplier until f returns false.
// rec is a working copy that the next read overwrites, so a change lasts only if f writes it back
// with WriteEnt.
template <class F>
void tFileHerstellerSubcols::ForEachOfSupplier(const std::string& aSupplierKey, F&& f) {
    // Taken once at the start, so records added while the loop runs are not visited.
    const int32_t n = GetSize();
    tStHerstellerSubcols rec;
    const std::string key = UpperShortStrUtf8Bytes(SupplierKeyPart(aSupplierKey));
    for (int32_t i = 1; i <= n; ++i) {
        ReadEnt(i, &rec);
        // Only the first three characters count, in upper case: a record named "ABC123" belongs to
        // supplier "abc".
        if (UpperShortStrUtf8Bytes(SupplierKeyPart(rec.Name.Str())) != key) continue;
        if (!f(i, rec)) return;
    }
}

// Uses the first slot with an empty name in any record of the supplier and adds a new record when
// all are taken. The name alone marks a slot as used, so a sub-colour stored without one would be
// overwritten by the next call.
TSubColorPositionInFile tFileHerstellerSubcols::AddSubColor(const TStHerstellerSubCol& aSubCol,
                                                            const std::string& aSupplierKey) {
    // Held from the search to the write, so that two threads cannot pick the same free slot.
    auto lock = GetSyncBarrier();
    TSubColorPositionInFile pos;
    ForEachOfSupplier(aSupplierKey, [&](int32_t i, tStHerstellerSubcols& rec) {
        for (int s = 0; s < 100; ++s)
            if (rec.subcols[s].o.bez().Length() == 0) {
                rec.subcols[s] = aSubCol;
                WriteEnt(i, &rec);
                pos = {i, s + 1};
                return false;
            }
        return true;
    });
    // Record numbers start at 1, so 0 means that no free slot was found.
    if (pos.IndexSubColorList != 0) return pos;
    tStHerstellerSubcols rec{};
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.Name = TShortString<16>(aSupplierKey);
    rec.subcols[0] = aSubCol;
    AddEnt(&rec);
    // The new record is taken to be the last one: with three full records before, the result is
    // record 4, slot 1.
    return {GetSize(), 1};
}

// Returns the first sub-colour with this name, ignoring case, or an all-zero one that callers
// recognise by its empty name. Empty slots are skipped, so an empty code finds nothing.
TStHerstellerSubCol tFileHerstellerSubcols::GetSubColor(const std::string& aCode, const std::string& aSupplierKey) {
    TStHerstellerSubCol found{};
    std::memset(static_cast<void*>(&found), 0, sizeof found);
    const std::string code = UpperShortStrUtf8Bytes(aCode);
    ForEachOfSupplier(aSupplierKey, [&](int32_t, tStHerstellerSubcols& rec) {
        for (const auto& slot : rec.subcols)
            if (slot.o.bez().Length() != 0 && UpperShortStrUtf8Bytes(slot.o.bez().Str()) == code) {
                found = slot;
                return false;
            }
        return true;
    });
    return found;
}

// Compares whole slots byte by byte, so the sub-colour must be passed exactly as it was read; a
// single changed field gives record number 0, meaning not found.
TSubColorPositionInFile tFileHerstellerSubcols::GetSubColorPosition(const TStHerstellerSubCol& aSubCol,
                                                                    const std::string& aSupplierKey) {
    TSubColorPositionInFile pos;
    ForEachOfSupplier(aSupplierKey, [&](int32_t i, tStHerstellerSubcols& rec) {
        for (int s = 0; s < 100; ++s)
            if (std::memcmp(&rec.subcols[s], &aSubCol, sizeof aSubCol) == 0) {
                pos = {i, s + 1};
                return false;
            }
        return true;
    });
    return pos;
}

// Sub-colours carry the surface type of their main colour, which is its number plus 100: main
// colour 5 collects the slots of type 105, in file order.
std::unique_ptr<THerstellerSubColList> tFileHerstellerSubcols::GetSubColorListByMainColor(
    const std::string& aSupplierKey, int32_t aMainColorIndex) {
    auto list = std::make_unique<THerstellerSubColList>();
    // An all-zero slot has type 0, so this comparison matters only for main colour index -100,
    // where empty slots would otherwise be listed.
    static const TStHerstellerSubCol zero{};
    ForEachOfSupplier(aSupplierKey, [&](int32_t, tStHerstellerSubcols& rec) {
        for (const auto& slot : rec.subcols)
            if (slot.o.art == aMainColorIndex + 100 && std::memcmp(&slot, &zero, sizeof slot) != 0) list->push_back(slot);
        return true;
    });
    return list;
}

TStHerstellerSubCol tFileHerstellerSubcols::ReadSubColor(const TSubColorPositionInFile& aPos) {
    // Slots count from 1; the check comes before the file is read and before the array is indexed.
    if (aPos.IndexSubColor < 1 || aPos.IndexSubColor > 100)
        throw ERangeError("sub-colour slot " + std::to_string(aPos.IndexSubColor) + " outside 1..100");
    tStHerstellerSubcols rec;
    ReadEnt(aPos.IndexSubColorList, &rec);
    return rec.subcols[aPos.IndexSubColor - 1];
}

TStHerstellerSubCol tFileHerstellerSubcols::ExtractSubColor(const TSubColorPositionInFile& aPos) {
    // Reading and deleting form one step for other threads. DeleteSubColor takes the same lock
    // again, so it has to be re-entrant within a thread.
    auto lock = GetSyncBarrier();
    TStHerstellerSubCol c = ReadSubColor(aPos);
    DeleteSubColor(aPos);
    return c;
}

void tFileHerstellerSubcols::DeleteSubColor(const TSubColorPositionInFile& aPos) {
    if (aPos.IndexSubColor < 1 || aPos.IndexSubColor > 100)
        throw ERangeError("sub-colour slot " + std::to_string(aPos.IndexSubColor) + " outside 1..100");
    auto lock = GetSyncBarrier();
    tStHerstellerSubcols rec;
    ReadEnt(aPos.IndexSubColorList, &rec);
    // The slot is emptied in place and the others do not move up, so their positions stay valid as
    // long as the record exists. AddSubColor can fill the gap later.
    std::memset(static_cast<void*>(&rec.subcols[aPos.IndexSubColor - 1]), 0, sizeof(TStHerstellerSubCol));
    // A record is kept while at least one slot has a name, the same test by which AddSubColor
    // tells used slots from free ones; otherwise the whole record is deleted.
    bool anyUsed = false;
    for (const auto& slot : rec.subcols) anyUsed = anyUsed || slot.o.bez().Length() != 0;
    if (anyUsed)
        WriteEnt(aPos.IndexSubColorList, &rec);
    else
        DeleteEnt(aPos.IndexSubColorList);
}

// Removes the first slot that matches byte for byte, leaving further identical ones in place, and
// does nothing when there is none. The lock spans search and deletion, so the position found
// cannot go stale in between.
void tFileHerstellerSubcols::DeleteSubColor(const TStHerstellerSubCol& aSubCol, const std::string& aSupplierKey) {
    auto lock = GetSyncBarrier();
    TSubColorPositionInFile pos = GetSubColorPosition(aSubCol, aSupplierKey);
    if (pos.IndexSubColorList != 0) DeleteSubColor(pos);
}

}  // namespace quor
