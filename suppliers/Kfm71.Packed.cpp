/*
 * Packs an article's list of up to 100 colours into the 600-byte cols area of its record and
 * unpacks it again. A short, simple list goes into fixed rows; otherwise a byte stream is written
 * that leaves out what the record or the supplier file implies. PackKfm71Colors and
 * UnpackKfm71Colors must therefore agree on order, flags and defaults. tStPackedKfm keeps a record
 * and its list together, and fkfmvalid tells whether the area still matches the list: edits clear
 * it, and handing out the record or its area packs again when needed.
 */
#include "suppliers/Kfm71.Packed.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "base/Basics.CodeTables.h"
#include "base/Basics.h"
#include "masterdata/st_base.keys.h"
#include "suppliers/Supplier.Legacy.h"

namespace quor {

// Records are copied as raw bytes, so a shifted field would silently change the file layout; these
// asserts stop the build instead. The converters rely on cols lying at 21 and the tail starting at
// 621.
#define QUOR_KFM71_AT(field, off) static_assert(offsetof(tStKfm71, field) == (off), #field)
QUOR_KFM71_AT(Waehr, 17); QUOR_KFM71_AT(cols, 21); QUOR_KFM71_AT(_PreisProStkM, 621); QUOR_KFM71_AT(Gewicht, 622);
QUOR_KFM71_AT(KfmKlasse, 626); QUOR_KFM71_AT(NummerAlias, 627); QUOR_KFM71_AT(BezeichnungLang, 654);
QUOR_KFM71_AT(Teilart, 715); QUOR_KFM71_AT(PreisKlasse, 716); QUOR_KFM71_AT(GrundVE, 733); QUOR_KFM71_AT(Schalen, 737);
QUOR_KFM71_AT(Steg, 771); QUOR_KFM71_AT(Abwicklung, 805); QUOR_KFM71_AT(opti, 809); QUOR_KFM71_AT(IxWert, 842);
QUOR_KFM71_AT(ZusProf, 846); QUOR_KFM71_AT(CADNR, 847); QUOR_KFM71_AT(Ober, 853); QUOR_KFM71_AT(Zeit, 862);
QUOR_KFM71_AT(geloescht, 952); QUOR_KFM71_AT(PBZP, 957); QUOR_KFM71_AT(KeineLagerware, 1021);
QUOR_KFM71_AT(ObjektProfilNr, 1023); QUOR_KFM71_AT(kleinB, 1030); QUOR_KFM71_AT(UWert, 1035);
QUOR_KFM71_AT(IyWert, 1045); QUOR_KFM71_AT(ZuschlagDichtungPz, 1050); QUOR_KFM71_AT(ProfilNieTeilen, 1056);
QUOR_KFM71_AT(PBZPManuell, 1069); QUOR_KFM71_AT(ArtAusdruck, 1078); QUOR_KFM71_AT(GruppeKGAufschlag, 1101);
QUOR_KFM71_AT(InternCADTime, 1120); QUOR_KFM71_AT(NichtImAngebot, 1124); QUOR_KFM71_AT(HolzArt, 1131);
QUOR_KFM71_AT(PaintingValue, 1137); QUOR_KFM71_AT(PreisArt, 1142); QUOR_KFM71_AT(ColsPacked, 1143);
QUOR_KFM71_AT(Material, 1149); QUOR_KFM71_AT(IxWert15, 1151); QUOR_KFM71_AT(BezNichtUpdaten, 1167);
QUOR_KFM71_AT(IxWert35, 1173); QUOR_KFM71_AT(isUTF8, 1178); QUOR_KFM71_AT(VCS, 1187); QUOR_KFM71_AT(VCScad, 1203);
QUOR_KFM71_AT(aa_me, 1219); QUOR_KFM71_AT(PBZ_Sawing, 1222); QUOR_KFM71_AT(schaleM, 1226); QUOR_KFM71_AT(steg34, 1243);
QUOR_KFM71_AT(AussenImmerEloxal, 1277); QUOR_KFM71_AT(Produktgruppe, 1278); QUOR_KFM71_AT(SchalenAnzahl, 1285);
QUOR_KFM71_AT(StegAnzahl, 1288); QUOR_KFM71_AT(Flag, 1292); QUOR_KFM71_AT(reserve, 1293);
#undef QUOR_KFM71_AT

namespace {

constexpr float kEps = 1e-5f;
constexpr int kMaxUsedColours = 60;
constexpr int kMaxPlainColours = 10;
constexpr uint8_t kMarkerStocked = 98;       // one type byte, then the stock byte
constexpr uint8_t kMarkerWideStocked = 99;   // two type bytes, then the stock byte
constexpr uint8_t kMarkerWide = 100;         // two type bytes
// Bits of an entry's flag byte. fVe, fMinAmount, fCode, fNumber and fPriceClass each announce a
// value behind the price, in that order; the other bits add no bytes. An unstocked entry with its
// own ve has 0x10 + 0x20 = 0x30, followed by price and ve.
enum : uint8_t {
    fCode = 0x01, fNumber = 0x02, fNumberRest = 0x04, fPriceClass = 0x08, fNoStock = 0x10, fVe = 0x20,
    fMinAmount = 0x40, fSamePriceClass = 0x80
};

// With a GrundVE of 6, a ve of 12 is stored, but 6 or 0 is not; the reader then leaves ve at its
// reset value.
bool HasOwnVe(const TColTyp100& c, float grundVe) {
    return std::fabs(c.ve - grundVe) >= kEps && std::fabs(c.ve) >= kEps;
}
// A price class is stored only when it is longer than four characters and not the article's.
bool StoresPriceClass(const TColTyp100& c, const tStKfm71& kfm) {
    return c.preisklasse.Length() > 4 && !(c.preisklasse == kfm.PreisKlasse);
}
// A type byte alone would read as the terminator (0) or as a marker (98..100); negative and wide
// types take the two-byte form as well.
bool NeedsWideType(int16_t t) { return t < 1 || t > 255 || (t >= 98 && t <= 100); }

// Each write checks the space first and on false changes neither the area nor the position. Patch
// checks nothing and needs the position of a byte already written.
class TWriter {
public:
    explicit TWriter(uint8_t* area) : fArea(area) {}
    int Pos() const { return fPos; }
    bool Byte(uint8_t b) {
        if (fPos + 1 > kKfm71ColsSize) return false;
        fArea[fPos++] = b;
        return true;
    }
    bool Single(float v) {
        if (fPos + 4 > kKfm71ColsSize) return false;
        std::memcpy(fArea + fPos, &v, 4);
        fPos += 4;
        return true;
    }
    bool Short(std::string_view s) {
        const std::size_t n = s.size() > 255 ? 255 : s.size();
        if (fPos + 1 + static_cast<int>(n) > kKfm71ColsSize) return false;
        fArea[fPos++] = static_cast<uint8_t>(n);
        std::memcpy(fArea + fPos, s.data(), n);
        fPos += static_cast<int>(n);
        return true;
    }
    void Patch(int at, uint8_t b) { fArea[at] = b; }

private:
    uint8_t* fArea;
    int fPos = 0;
};

// Counterpart of TWriter with the same limit. When Short rejects a length, the length byte is
// already consumed, so a failed read must end the unpacking.
class TReader {
public:
    explicit TReader(const uint8_t* area) : fArea(area) {}
    int Pos() const { return fPos; }
    bool Byte(uint8_t& b) {
        if (fPos + 1 > kKfm71ColsSize) return false;
        b = fArea[fPos++];
        return true;
    }
    bool Single(float& v) {
        if (fPos + 4 > kKfm71ColsSize) return false;
        std::memcpy(&v, fArea + fPos, 4);
        fPos += 4;
        return true;
    }
    bool Short(std::string& s, std::size_t maxLen = 255) {
        uint8_t n;
        if (!Byte(n) || n > maxLen || fPos + n > kKfm71ColsSize) return false;
        s.assign(reinterpret_cast<const char*>(fArea + fPos), n);
        fPos += n;
        return true;
    }

private:
    const uint8_t* fArea;
    int fPos = 0;
};

// The article's supplier record, looked up once per call.
class TSupplierLookup {
public:
    // A null file falls back on the registered one; if there is none either, Get returns null.
    TSupplierLookup(tFileHersteller* aFile, const tStKfm71& kfm)
        : fFile(aFile ? aFile : GetRegistryHerstellerFile()), fKey(ExtractSupplierKey(kfm.Nummer.View())) {}
    const tStHersteller* Get() {
        if (!fDone) {
            // Set before the search, so a supplier that was not found is not searched again.
            fDone = true;
            fRec = fFile ? fFile->FindEntBuf(fKey, false) : nullptr;
        }
        return fRec;
    }
    // Uses Get() unchecked, so callers must first have seen it return a record.
    std::string Ext(int16_t aType) {
        tHerstCol c;
        Get()->GetColorByType(aType, c);
        return c.ext.Str();
    }
    const std::string& Key() const { return fKey; }

private:
    tFileHersteller* fFile;
    std::string fKey;
    bool fDone = false;
    const tStHersteller* fRec = nullptr;
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// A surface type alone does not count: an entry with neither number nor price is not packed.
bool TColTyp100::Used() const { return nummer.Length() != 0 || std::fabs(preis) >= kEps; }

// Returns false for more than 60 used entries, a stream that does not fit, or a supplier record
// that is needed but missing.
bool PackKfm71Colors(tStKfm71& kfm, const tcoltyparr100& colours, tFileHersteller* aSupplierFile) {
    // First pass: plain or packed.
    int used = 0, estimate = 0;
    bool packed = false;
    for (int i = 1; i <= 100; ++i) {
        const TColTyp100& c = colours[i];
        if (!c.Used()) continue;
        ++used;
        if (used > kMaxUsedColours) return false;
        if (packed) continue;  // only the count matters once the form is chosen
        // Type, flags and a four-byte price make six bytes, the smallest entry. With its own ve,
        // an abmenge and a three-character code it takes 6 + 4 + 4 + 1 + 3 = 18. Numbers are not
        // counted: the estimate only picks the form, and TWriter checks the real space.
        estimate += 6;
        if (HasOwnVe(c, kfm.GrundVE)) estimate += 4;
        if (std::fabs(c.abmenge) >= kEps) estimate += 4;
        const std::size_t codeLen = c.o.bez().Length();
        if (codeLen) estimate += 1 + static_cast<int>(codeLen);
        // Plain rows have no place for lagerKunde or an own price class; the reader gives them the
        // article's.
        if (StoresPriceClass(c, kfm) || estimate > kKfm71ColsSize || used > kMaxPlainColours || c.lagerKunde)
            packed = true;
    }
    // Up to here kfm is unchanged, so too many colours leave it intact. A later failure leaves the
    // area partly written with ColsPacked already 1, so the record must not be used after false.
    std::memset(kfm.cols, 0, sizeof kfm.cols);

    if (!packed) {
        kfm.ColsPacked = 0;
        // Counts rows, not list places, so gaps close: used entries 2 and 5 land in rows 1 and 2.
        int e = 1;
        for (int i = 1; i <= 100; ++i) {
            const TColTyp100& c = colours[i];
            if (!c.Used()) continue;
            tColTyp71& p = kfm.PlainCol(e++);
            p.o = c.o;
            p.nummer = TShortString<25>(c.nummer.View());
            p.preis = c.preis;
            p.KeineLagerware = c.KeineLagerware ? 1 : 0;
            p.ve = c.ve;
            p.abmenge = c.abmenge;
        }
        return true;
    }

    kfm.ColsPacked = 1;
    TWriter w(kfm.cols);
    TSupplierLookup supplier(aSupplierFile, kfm);
    const std::string_view artNr = kfm.Nummer.View();
    const TColTyp100* previousUsed = nullptr;
    for (int i = 1; i <= 100; ++i) {
        const TColTyp100& c = colours[i];
        if (!c.Used()) continue;
        // The reader starts no entry at position 595 or later, so one written there would be lost
        // without notice.
        if (w.Pos() + 5 >= kKfm71ColsSize) return false;
        const bool stocked = c.lagerKunde;
        const int16_t t = c.o.art;
        if (NeedsWideType(t)) {
            // High byte first: 300 becomes 100, 1, 44 and -1 becomes 100, 255, 255.
            const auto u = static_cast<uint16_t>(t);
            if (!w.Byte(stocked ? kMarkerWideStocked : kMarkerWide) || !w.Byte(static_cast<uint8_t>(u >> 8)) ||
                !w.Byte(static_cast<uint8_t>(u & 0xFF)))
                return false;
        } else {
            if (stocked && !w.Byte(kMarkerStocked)) return false;
            if (!w.Byte(static_cast<uint8_t>(t))) return false;
        }
        if (stocked && !w.Byte(1)) return false;
        // The flags depend on the fields written after them, so a zero byte holds their place
        // until Patch.
        const int flagsAt = w.Pos();
        if (!w.Byte(0)) return false;
        uint8_t s = c.KeineLagerware ? fNoStock : 0;
        if (!w.Single(c.preis)) return false;
        if (HasOwnVe(c, kfm.GrundVE)) {
            s |= fVe;
            if (!w.Single(c.ve)) return false;
        }
        if (std::fabs(c.abmenge) >= kEps) {
            s |= fMinAmount;
            if (!w.Single(c.abmenge)) return false;
        }
        const tStKey code = c.o.bez();
        if (code.Length()) {
            s |= fCode;
            if (!w.Short(code.View())) return false;
        }
        const std::string_view nr = c.nummer.View();
        if (!nr.empty() && nr != artNr) {
            if (!StartsWith(nr, artNr)) {
                s |= fNumber;
                if (!w.Short(GetArticleNumberPartAnsiShort(nr, false, false))) return false;
            } else {
                // Article ABC123 with colour number ABC123.7 leaves the rest .7, written with
                // flags 0x02 + 0x04 = 0x06. From type 102 on, the reader appends the supplier's
                // extension itself, so a rest equal to it is not stored; without the supplier
                // record this cannot be decided and packing fails.
                const std::string_view rest = nr.substr(artNr.size());
                bool implied = false;
                if (t >= 102) {
                    if (!supplier.Get()) return false;
                    implied = rest == supplier.Ext(t);
                }
                if (!implied) {
                    s |= fNumber | fNumberRest;
                    if (!w.Short(rest)) return false;
                }
            }
        }
        // A run of equal classes needs the text once: the previous entry passed this same test, so
        // it stored or repeated the class too.
        if (StoresPriceClass(c, kfm)) {
            // Compared with the colour the reader decodes just before this one.
            if (previousUsed && previousUsed->preisklasse == c.preisklasse) {
                s |= fSamePriceClass;
            } else {
                s |= fPriceClass;
                if (!w.Short(GetArticleNumberPartAnsiShort(c.preisklasse.View(), false, false))) return false;
            }
        }
        w.Patch(flagsAt, s);
        previousUsed = &c;
    }
    // Zero ends the stream. One that fills the area completely needs no end mark, as the reader
    // also stops on its position.
    if (w.Pos() < kKfm71ColsSize) w.Byte(0);
    return true;
}

bool UnpackKfm71Colors(const tStKfm71& kfm, tcoltyparr100& colours, tFileHersteller* aSupplierFile) {
    // Stream fields without a flag are not assigned later, so their values come from this reset.
    for (auto& c : colours.items) c = TColTyp100{};
    if (!kfm.ColsPacked) {
        // All ten rows are copied, filled or not; Used tells them apart afterwards.
        for (int i = 1; i <= kMaxPlainColours; ++i) {
            const tColTyp71& p = kfm.PlainCol(i);
            TColTyp100& c = colours[i];
            c.o = p.o;
            c.nummer = TShortString<50>(p.nummer.View());
            c.preisklasse = kfm.PreisKlasse;
            c.ve = p.ve;
            c.abmenge = p.abmenge;
            c.KeineLagerware = p.KeineLagerware != 0;
            c.preis = p.preis;
        }
        return true;
    }
    TReader r(kfm.cols);
    TSupplierLookup supplier(aSupplierFile, kfm);
    int i = 1;
    // Six bytes, the smallest entry, must remain: an entry may start at 594 but not at 595. A zero
    // type byte ends the stream.
    while (i <= 100 && r.Pos() + 5 < kKfm71ColsSize && kfm.cols[r.Pos()] != 0) {
        TColTyp100& c = colours[i];
        uint8_t m, b1, b2, s;
        if (!r.Byte(m)) return false;
        int16_t t;
        if (m == kMarkerWide || m == kMarkerWideStocked) {
            if (!r.Byte(b1) || !r.Byte(b2)) return false;
            // Bytes 1 and 44 give 300; the cast to int16_t turns 255, 255 back into -1.
            t = static_cast<int16_t>(static_cast<uint16_t>(b1 << 8 | b2));
        } else if (m == kMarkerStocked) {
            if (!r.Byte(b1)) return false;
            t = b1;
        } else {
            t = m;
        }
        if (m == kMarkerStocked || m == kMarkerWideStocked) {
            uint8_t d;
            if (!r.Byte(d)) return false;
            c.lagerKunde = (d & 1) != 0;
        }
        c.o.art = t;
        // The article's own number stands when none is stored and the type is below 102.
        std::string nummer(kfm.Nummer.View());
        if (!r.Byte(s)) return false;
        c.KeineLagerware = (s & fNoStock) != 0;
        if (!r.Single(c.preis)) return false;
        if ((s & fVe) && !r.Single(c.ve)) return false;
        if ((s & fMinAmount) && !r.Single(c.abmenge)) return false;
        if (s & fCode) {
            std::string code;
            if (!r.Short(code, 16)) return false;
            c.o.Setbez(tStKey(code));
        }
        if (s & fNumber) {
            std::string x;
            if (!r.Short(x)) return false;
            nummer = (s & fNumberRest) ? std::string(kfm.Nummer.View()) + x : BuildArticleKeyShort(supplier.Key(), x);
        } else if (t >= 102) {
            if (!supplier.Get()) return false;
            nummer = (std::string(kfm.Nummer.View()) + supplier.Ext(t)).substr(0, 31);
        }
        if (s & fPriceClass) {
            std::string x;
            if (!r.Short(x)) return false;
            c.preisklasse = tStKey(BuildArticleKeyShort(supplier.Key(), x));
        } else if ((s & fSamePriceClass) && i > 1) {
            // Entries are decoded without gaps, so i - 1 is the one the writer compared with.
            c.preisklasse = colours[i - 1].preisklasse;
        }
        // Converted only when the number is complete, so that the article number and the stored
        // part change together and once.
        if (!kfm.isUTF8) nummer = OemTextToStr(nummer);
        c.nummer = TShortString<50>(nummer);
        ++i;
    }
    return true;
}

// ---- tStPackedKfm ------------------------------------------------------------------------------

tStPackedKfm::tStPackedKfm(tFileHersteller* aSupplierFile) : ffilehersteller(aSupplierFile) { clear(); }

tStPackedKfm::tStPackedKfm(const tStKfm71& aRecord, tFileHersteller* aSupplierFile) : tStPackedKfm(aSupplierFile) {
    Setrec(aRecord);
}

void tStPackedKfm::Setrec(const tStKfm71& aRecord) {
    fkfm = aRecord;
    fkfmvalid = true;
    if (!UnpackKfm71Colors(fkfm, fc100, ffilehersteller)) {
        ReportFatalError("tStPackedKfm.SetRec: Entpacken der Farben fehlgeschlagen:" +
                         StoredTextToString(fkfm.Nummer.View()));
        // Reached only if ReportFatalError returns. Each call builds a new TSupplierLookup, so the
        // supplier is searched again.
        UnpackKfm71Colors(fkfm, fc100, ffilehersteller);
    }
}

void tStPackedKfm::PackIfNeeded(const std::string& aMessage) {
    if (fkfmvalid) return;
    if (!PackKfm71Colors(fkfm, fc100, ffilehersteller)) ReportFatalError(aMessage);
    fkfmvalid = true;
}

void tStPackedKfm::Getrec(tStKfm71& aRecord) {
    PackIfNeeded(("tStPackedKfm.GetRec: Packen der Farben fehlgeschlagen " + fkfm.Nummer.Str()).substr(0, 70));
    aRecord = fkfm;
}

// Returns the object's own record, not a copy; later edits reach its area only when it is packed
// again.
const tStKfm71& tStPackedKfm::GetrecP() {
    PackIfNeeded("tStPackedKfm.GetRec: Packen der Farben fehlgeschlagen");
    return fkfm;
}

// The reference allows writes that go unseen here, so the area counts as outdated even if the
// caller only reads. Fetch it again after Getrec or GetrecP: a write through an older reference
// leaves fkfmvalid true and is not packed.
TColTyp100& tStPackedKfm::GetCol(int32_t aIndex) {
    fkfmvalid = false;
    if (aIndex < 0 || aIndex > 100) {
        ReportFatalError("tStPackedKfm.GetRec: Index außerhalb des Bereichs");
        return fc100[1];
    }
    return fc100[aIndex];
}

// The highest place with a number or a type, not the number of used entries: with only places 1
// and 4 filled it is 4.
int32_t tStPackedKfm::GetCount() const {
    for (int32_t i = GetColscount(); i >= 1; --i)
        if (fc100[i].nummer.Length() != 0 || fc100[i].o.art != 0) return i;
    return 0;
}

int32_t tStPackedKfm::IndexOfCol(const t1Oberfl& aSurface) const {
    const std::string code = UpperShortStrUtf8Bytes(aSurface.bez().View());
    for (int32_t i = 1; i <= GetColscount(); ++i)
        if (fc100[i].o.art == aSurface.art && UpperShortStrUtf8Bytes(fc100[i].o.bez().View()) == code) return i;
    return -1;
}

// Overwrites the entry with the same surface, else takes the first place of type 0; with neither,
// the colour is dropped. Only surface, number and price are taken over, and the place keeps its
// other fields.
void tStPackedKfm::setCol(const TColTyp100& aColour) {
    int32_t at = IndexOfCol(aColour.o);
    if (at < 0)
        for (int32_t i = 1; i <= GetColscount() && at < 0; ++i)
            if (fc100[i].o.art == 0) at = i;
    if (at < 0) return;
    fkfmvalid = false;
    fc100[at].o = aColour.o;
    fc100[at].nummer = TShortString<50>(aColour.nummer.View());
    fc100[at].preis = aColour.preis;
}

// Later entries move down by one, so a loop that deletes several should run from the end.
void tStPackedKfm::DeleteCol(int32_t aIndex) {
    fkfmvalid = false;
    if (aIndex < 1 || aIndex > 100) return;
    for (int32_t i = aIndex; i < 100; ++i) fc100[i] = fc100[i + 1];
    fc100[100] = TColTyp100{};
}

void tStPackedKfm::clear() {
    std::memset(static_cast<void*>(&fkfm), 0, sizeof fkfm);
    for (auto& c : fc100.items) c = TColTyp100{};
    // A zeroed record and an empty list agree, so nothing needs packing.
    fkfmvalid = true;
}

void tStPackedKfm::GetCols(tStKfm71& aRecord) {
    // The stream stores numbers as suffixes of the article number, so the area fits only a record
    // with the same one; letter case is ignored.
    if (UpperShortStrUtf8Bytes(aRecord.Nummer.View()) != UpperShortStrUtf8Bytes(fkfm.Nummer.View())) {
        ReportFatalError("tStPackedKfm.GetCols: k.nummer<>fkfm.nummer");
        return;
    }
    PackIfNeeded("tStPackedKfm.GetRec: Packen der Farben fehlgeschlagen");
    std::memcpy(aRecord.cols, fkfm.cols, sizeof aRecord.cols);
    // Must go along with the area, as it decides how the bytes are read.
    aRecord.ColsPacked = fkfm.ColsPacked;
}

}  // namespace quor
