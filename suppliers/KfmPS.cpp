/*
 * Stores article variants as fixed-size records in a main file, with their colours and discount
 * groups in two sub-files. An entry holds one raw record and bare pointers to the file's handlers
 * for its lists. Adding stores the main record first, then the lists; update and delete act on the
 * position left by a key lookup. Older layouts are converted record by record, partly with values
 * from the article file; colours taken out of old price records gather in memory and are written
 * as a new sub-file before the converted file replaces the old one.
 */
#include "suppliers/KfmPS.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "articles/Kfm.ColorEntries.h"
#include "articles/Kfm.DiscountGroups.h"
#include "articles/Kfm.Entry.h"
#include "base/Basics.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/quorsystem.h"
#include "masterdata/st_base.keys.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/PathResolve.h"
#include "suppliers/Kfm71.Converters.h"
#include "suppliers/Kfm71.Packed.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

// Records are copied as raw bytes between memory and file, so the position of each field is part
// of the file format. A moved or resized field stops the build here instead of shifting the values
// of stored records.
#define QUOR_PS_AT(field, off) static_assert(offsetof(tStKfmPS, field) == (off), #field)
QUOR_PS_AT(Waehr, 17); QUOR_PS_AT(geloescht, 21); QUOR_PS_AT(Version, 22); QUOR_PS_AT(KeineLagerware, 23);
QUOR_PS_AT(Preisklasse, 24); QUOR_PS_AT(GrundVE, 41); QUOR_PS_AT(Stablaenge, 45); QUOR_PS_AT(ArtikelKennzeichnung, 57);
QUOR_PS_AT(UnitOfMeasure, 58); QUOR_PS_AT(TotalDeduction, 59); QUOR_PS_AT(TotalDeductionAnodised, 63);
QUOR_PS_AT(TotalDeductionAllowNull, 67); QUOR_PS_AT(reserve, 68);
#undef QUOR_PS_AT

// ---- the variant entry --------------------------------------------------------------------

tKfmVariantEntry::tKfmVariantEntry() : TEntryWithColorList(nullptr, nullptr) {}

tKfmVariantEntry::tKfmVariantEntry(const tStKfmPS& aRecord) : tKfmVariantEntry(aRecord, nullptr, nullptr) {}

// The handlers are kept as bare pointers and not owned: whoever passes them must keep them alive
// for as long as the entry uses its lists.
tKfmVariantEntry::tKfmVariantEntry(const tStKfmPS& aRecord, TKfmColorEntryHandler* aColors,
                                   TKfmDiscountGroupHandler* aGroups)
    : TEntryWithColorList(aColors, aGroups), fPSRecord(aRecord) {}

// Copies a full tStKfmPS from an untyped pointer, so rec must point to a whole record of the
// current layout, not to one of the older formats.
void tKfmVariantEntry::SetRecord(const void* rec) {
    TEntryWithColorList::SetRecord(rec);
    std::memcpy(static_cast<void*>(&fPSRecord), rec, sizeof fPSRecord);
}

void tKfmVariantEntry::GetRecord(void* rec) { std::memcpy(rec, static_cast<const void*>(&fPSRecord), sizeof fPSRecord); }

// The constructor already takes over record and handlers; assign is still needed for what the base
// class holds. The copy shares the handlers with its source.
std::shared_ptr<tKfmVariantEntry> tKfmVariantEntry::cloneVariant() {
    auto c = std::make_shared<tKfmVariantEntry>(fPSRecord, colorEntryHandler, additionalDiscountGroupHandler);
    c->assign(*this);
    return c;
}

std::shared_ptr<IStammEntry> tKfmVariantEntry::clone() { return cloneVariant(); }

// Accepts only another variant entry; a different kind of entry throws EInvalidCast before
// anything is changed. Assigning an entry to itself returns early. The handler pointers are taken
// over before the base assign runs, so that step already sees the source's handlers.
void tKfmVariantEntry::assign(TEntryWithColorList& aSrc) {
    auto* src = dynamic_cast<tKfmVariantEntry*>(&aSrc);
    if (!src) throw EInvalidCast();
    if (src == this) return;
    fPSRecord = src->fPSRecord;
    colorEntryHandler = src->colorEntryHandler;
    additionalDiscountGroupHandler = src->additionalDiscountGroupHandler;
    TEntryWithColorList::assign(*src);
}

// Empties record and colour list but keeps the handlers, so the entry stays wired to its file.
void tKfmVariantEntry::Clear() {
    std::memset(static_cast<void*>(&fPSRecord), 0, sizeof fPSRecord);
    ClearColorList();
}

// The comparison is made on the key as stored, after conversion to tStKey, and before the old
// number is overwritten. On a real change the sub-entries get the new number too, since they would
// otherwise still carry the old one and no longer match their record.
void tKfmVariantEntry::SetNummer(const std::string& aKey) {
    const tStKey key(aKey);
    const bool changed = !(key == fPSRecord.Nummer);
    fPSRecord.Nummer = key;
    if (changed) StampNummerIntoSubEntries(key.Str());
}

void tKfmVariantEntry::WireTo(TKfmColorEntryHandler* aColors, TKfmDiscountGroupHandler* aGroups) {
    colorEntryHandler = aColors;
    additionalDiscountGroupHandler = aGroups;
}

// Callers count lengths from 1, the array from 0: index 3 reads element 2, while 0 and 4 throw
// ERangeError.
float tKfmVariantEntry::GetStablaenge(int32_t i) const {
    if (i < 1 || i > 3) throw ERangeError("Stablaenge index " + std::to_string(i) + " out of range 1..3");
    return fPSRecord.Stablaenge[i - 1];
}

void tKfmVariantEntry::SetStablaenge(int32_t i, float aValue) {
    if (i < 1 || i > 3) throw ERangeError("Stablaenge index " + std::to_string(i) + " out of range 1..3");
    fPSRecord.Stablaenge[i - 1] = aValue;
}

// Replaces the colour list by clones of the source's colours, so later changes to a variant's
// colour do not reach the source entry. Colours are counted from 1.
void tKfmVariantEntry::assignColorsFromKfmEntry(TEntryWithColorList& aSource) {
    ClearColorList();
    const int32_t n = aSource.GetColsCount();
    for (int32_t i = 1; i <= n; ++i)
        AddColor(std::dynamic_pointer_cast<IKfmColorEntry>(aSource.GetColorEntry(i)->clone()), false);
}

// ---- the variant file ---------------------------------------------------------------------

namespace {
// Changes only the bytes a to z, independent of the locale; bytes of umlauts pass through as they
// are.
std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}
}  // namespace

// Drops the first character of the extension, unlike the discount group name, which keeps it: "_P"
// gives P112PC.DAT here and P80_PD.DAT there. An empty extension gives P112C.DAT, and the check
// keeps substr(1) from throwing on it.
std::string tFileKfmPS::ColorFileNameFor(const std::string& aExt) {
    return "P112" + (aExt.empty() ? std::string() : aExt.substr(1)) + "C.DAT";
}

std::string tFileKfmPS::DiscountGroupFileNameFor(const std::string& aExt) { return "P80" + aExt + "D.DAT"; }

// The extension decides whether this is a price file: "_P" anywhere in it, in either case, sets
// fIsPreis, which later controls the conversion of colours and article values.
tFileKfmPS::tFileKfmPS(const std::string& aPath, bool aWithColorFile, const std::string& aExt)
    : tStammFileWithColorFile(aPath, FileNameFor(aExt), sizeof(tStKfmPS), false),
      fExt(aExt),
      fIsPreis(AsciiUpper(aExt).find("_P") != std::string::npos) {
    // Done in this constructor's body because fExt is set by now and virtual calls reach this
    // class's file name methods; from the base constructor they would not.
    if (aWithColorFile) CreateColorSubFiles();
    // The conversion steps tell the old formats apart by record size. The 71 in KfmPSRecordSize71
    // is no byte count: CopyFromRecord71 reads as far as offset 1045.
    AddOldFormat("KFMPS" + aExt + ".DAT", KfmPSRecordSize150, "tStKFMPS42");
    AddOldFormat("PS42" + aExt + ".DAT", KfmPSRecordSize469, "tStKFMPS60");
    AddOldFormat("PS72" + aExt + ".DAT", KfmPSRecordSize71, "tStKFMPS71");
}

tFileKfmPS::~tFileKfmPS() = default;

std::string tFileKfmPS::GetcolorFileName() { return ColorFileNameFor(fExt); }

std::string tFileKfmPS::GetdiscountGroupFileName() { return DiscountGroupFileNameFor(fExt); }

std::unique_ptr<std::vector<tFileKfmColorEntry::TOldFormatRow>> tFileKfmPS::GetColorFileOldFormats() {
    // The 167-byte colour records, valid up to program version 11.2.1.23.
    return std::make_unique<std::vector<tFileKfmColorEntry::TOldFormatRow>>(
        std::vector<tFileKfmColorEntry::TOldFormatRow>{
            {"P80" + fExt + "C.DAT", tFileKfmColorEntry::OldRecordSize, "TKfmColorEntryRec90", 11, 2, 1, 23}});
}

int32_t tFileKfmPS::Gleich(const void* v1, const void* v2) {
    return CompareKeyWildcardAnsi(static_cast<const tStKfmPS*>(v1)->Nummer.Str(),
                                  static_cast<const tStKfmPS*>(v2)->Nummer.Str());
}

ShortString tFileKfmPS::GetPrimary(const void* v) { return ShortString(static_cast<const tStKfmPS*>(v)->Nummer.View()); }

std::string tFileKfmPS::GetItemName() { return TranslateText("Artikel Varianten ", 5, 47343); }

void tFileKfmPS::GetEntInfo(const void* v, TStEntInfo& info) {
    tStammFile::GetEntInfo(v, info);
    info.description = StoredTextToString(static_cast<const tStKfmPS*>(v)->Nummer.View());
    info.fields = static_cast<uint16_t>((1u << 6) | (1u << 14));
}

std::string tFileKfmPS::GetEntStr(const void* v) { return StoredTextToString(static_cast<const tStKfmPS*>(v)->Nummer.View()); }

// The entry gets its own copy of the record but only borrows this file's handlers, so its lists
// must not be used after the handlers are gone.
IKfmVariantEntry tFileKfmPS::ReadPSEntry(int32_t index) {
    tStKfmPS rec;
    ReadEnt(index, rec);
    return std::make_shared<tKfmVariantEntry>(rec, ColorEntryHandler.get(), DiscountGroupHandler.get());
}

// Refills an existing entry instead of creating one; an empty pointer gets a new entry. The
// handlers are set again because the entry passed in may have been wired to another file.
void tFileKfmPS::ReadAndFillPSEntry(int32_t index, IKfmVariantEntry& aEntry) {
    if (!aEntry) {
        aEntry = ReadPSEntry(index);
        return;
    }
    tStKfmPS rec;
    ReadEnt(index, rec);
    aEntry->SetRecord(&rec);
    aEntry->WireTo(ColorEntryHandler.get(), DiscountGroupHandler.get());
}

// The key is cut to 16 characters before the search. The base search is told not to raise an error
// itself, so that a missing key is reported here with the readable article number. Callers such as
// UpdatePsEntry rely on the position it leaves in LastEnt().
tStKfmPS* tFileKfmPS::FindEnt(const std::string& aKey, bool aNotFoundError) {
    tStKfmPS search{};
    search.Nummer = tStKey(aKey.substr(0, 16));
    auto* found = static_cast<tStKfmPS*>(tStammFile::FindEnt(&search, false));
    if (!found && aNotFoundError)
        RaiseFindEntError("Profil \"" + TKfmEntry::GetRecordNumber(aKey) + "\"", search.Nummer.Str());
    return found;
}

// Returns a null entry for a missing key when no error is wanted, so callers must test the result.
IKfmVariantEntry tFileKfmPS::FindStammEntry(const std::string& aKey, bool aFatalErrorIfNotFound) {
    tStKfmPS* rec = FindEnt(aKey, aFatalErrorIfNotFound);
    if (!rec) return nullptr;
    return std::make_shared<tKfmVariantEntry>(*rec, ColorEntryHandler.get(), DiscountGroupHandler.get());
}

// Sub-entries are loaded while the entry still has its former handlers; only then is it wired to
// this file. Swapping the two steps would make the loading run against this file's handlers.
// Without both sub-files the entry is left as it is.
void tFileKfmPS::PrepareForWriting(tKfmVariantEntry& aEntry) {
    if (!hasColorFile() || !hasDiscountGroupFile()) return;
    aEntry.LoadDeprecatedSubEntries(ses_All);
    aEntry.WireTo(ColorEntryHandler.get(), DiscountGroupHandler.get());
}

// The record is copied after the preparation, so anything that step changes in it is stored as
// well.
void tFileKfmPS::AddPSEntry(tKfmVariantEntry& aEntry) {
    PrepareForWriting(aEntry);
    tStKfmPS rec = aEntry.Record();
    AddEnt(&rec);
    AddColors(aEntry);
    AddDiscountGroups(aEntry);
}

namespace {
// Packs the records into one byte block, so three records are passed on as 3 * sizeof(TRec) bytes
// in a single call. A missing sub-file or an empty list does nothing.
template <class TRec>
void InsertSorted(tFileKfmSubEntry* aFile, std::vector<TRec> aRecords) {
    if (!aFile || aRecords.empty()) return;
    // One change: a program ended on the way leaves all of the entry's records or none.
    const auto* p = reinterpret_cast<const uint8_t*>(aRecords.data());
    aFile->InsertSorted(std::vector<uint8_t>(p, p + aRecords.size() * sizeof(TRec)));
}
}  // namespace

// A null handler skips its list. Each list is collected completely before its sub-file is touched;
// colours and groups are still two separate insertions.
void SortListsInto(TEntryWithColorList& aEntry, TKfmColorEntryHandler* aColors, TKfmDiscountGroupHandler* aGroups) {
    if (aColors) {
        std::vector<TKfmColorEntryRec> recs;
        for (int32_t i = 1; i <= aEntry.GetColsCount(); ++i) {
            TKfmColorEntryRec r;
            aEntry.GetColorEntry(i)->GetColorEntryRecord(r);
            recs.push_back(r);
        }
        InsertSorted(aColors->SubEntryFile(), std::move(recs));
    }
    if (aGroups) {
        std::vector<TKfmDiscountGroupRec> recs;
        for (int32_t i = 1; i <= aEntry.getAdditionalDiscountGroupCount(); ++i) {
            TKfmDiscountGroupRec r;
            aEntry.getAdditionalDiscountGroup(i)->GetRecord(&r);
            recs.push_back(r);
        }
        InsertSorted(aGroups->SubEntryFile(), std::move(recs));
    }
}

// Differs from AddPSEntry in that both the main record and the list records are placed by sort
// order.
void tFileKfmPS::SortInPSEntry(tKfmVariantEntry& aEntry) {
    PrepareForWriting(aEntry);
    tStKfmPS rec = aEntry.Record();
    SortinEnt(rec);
    SortListsInto(aEntry, ColorEntryHandler.get(), DiscountGroupHandler.get());
}

void tFileKfmPS::SaveLists(tKfmVariantEntry& aEntry, TKFMDatachangeStates aStates) {
    SaveColors(aEntry, aStates);
    SaveDiscountGroups(aEntry);
}

// Overwrites the record at the given index without checking its key; the caller must supply the
// right position, as UpdatePsEntry does through its lookup.
void tFileKfmPS::WritePsEntry(int32_t index, tKfmVariantEntry& aEntry, TKFMDatachangeStates aStates) {
    tStKfmPS rec = aEntry.Record();
    WriteEnt(index, &rec);
    SaveLists(aEntry, aStates);
}

namespace {
std::string MissingText(const char* aWhat, const std::string& aKey) {
    return std::string(aWhat) + " für \"" + TKfmEntry::GetRecordNumber(aKey) +
           "\" konnte nicht ausgeführt werden. Teil nicht vorhanden.";
}
}  // namespace

// The lookup uses the number the entry has now, and its purpose is the position in LastEnt(), not
// the returned record. No other search on this file may come between the two. A missing key is
// reported and nothing is added.
void tFileKfmPS::UpdatePsEntry(tKfmVariantEntry& aEntry, TKFMDatachangeStates aStates) {
    const std::string key = aEntry.GetNummer().Str();
    if (!FindEnt(key, false)) {
        ReportFatalError("Datei: " + GetFileName(), MissingText("Updateent", key));
        return;
    }
    WritePsEntry(LastEnt(), aEntry, aStates);
}

void tFileKfmPS::DeletePS(const std::string& aNummer) {
    if (!FindEnt(aNummer, false)) {
        ReportFatalError("Datei: " + GetFileName(), MissingText("Deleteent", aNummer));
        return;
    }
    // The entry with its colours and discount groups as one change.
    DeleteEntryWhole(LastEnt());
}

// ---- conversion from the older formats ----------------------------------------------------

namespace {
// Copies the bytes instead of casting the pointer, because values in the packed old record can
// start at odd offsets, such as the float at 169.
template <class T>
T At(const uint8_t* p, std::size_t off) {
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}
// The old record holds its 100 prices in three runs, as the colour count grew from 10 to 80 to
// 100. Colours 1 to 10 lie at 110 to 146, 11 to 80 at 173 to 449, and 81 to 100 at 865 to 941,
// four bytes each.
std::size_t PriceOffset71(int i) { return i <= 10 ? 106 + 4 * i : i <= 80 ? 129 + 4 * i : 541 + 4 * i; }
// Two runs: colours 1 to 80 start at 453 and end at 769, directly after the prices; colours 81 to
// 100 lie at 945 to 1021.
std::size_t VeOffset71(int i) { return i <= 80 ? 449 + 4 * i : 621 + 4 * i; }
// One byte per colour: 773 to 852 for colours 1 to 80, 1025 to 1044 for the rest.
std::size_t NoStockOffset71(int i) { return i <= 80 ? 772 + i : 944 + i; }
}  // namespace

void tFileKfmPS::CopyFromRecord71(const uint8_t* aOld, tStKfmPS& aNew) {
    // Clearing first matters because the old record supplies no value here for UnitOfMeasure, the
    // total deductions or reserve; they stay zero.
    std::memset(static_cast<void*>(&aNew), 0, sizeof aNew);
    std::memcpy(&aNew.Nummer, aOld + 0, sizeof aNew.Nummer);
    std::memcpy(&aNew.Waehr, aOld + 17, sizeof aNew.Waehr);
    aNew.geloescht = aOld[109];
    aNew.Version = aOld[150];
    aNew.KeineLagerware = aOld[151];
    std::memcpy(&aNew.Preisklasse, aOld + 152, sizeof aNew.Preisklasse);
    aNew.GrundVE = At<float>(aOld, 169);
    aNew.Stablaenge[0] = At<float>(aOld, 853);
    aNew.Stablaenge[1] = At<float>(aOld, 857);
    aNew.Stablaenge[2] = At<float>(aOld, 861);
    aNew.ArtikelKennzeichnung = aOld[1045];
}

// Drops what an earlier conversion may have left, then prepares this one. fConvColoursMade becomes
// true only for a writable price file in the 71 layout with a colour handler, and it switches both
// the collecting and the writing of colours.
void tFileKfmPS::ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) {
    tStammFile::ConvertStart(AltF, NeuF, info);
    fConvKfm.reset();
    fConvColours.clear();
    fConvColoursMade = false;
    if (fIsPreis && AltF.rsize == KfmPSRecordSize71) {
        // Without the records of this program's article conversion (it ran in an earlier one),
        // the old article file it set aside gives the colours' prices.
        if (OldKfmRecordBackupEmpty()) LoadOldKfmRecordBackup(MyPathText());
        ResetOldKfmRecordBackup();
        // The colour sub-file is made new as a whole (ConvertBeforeSwitch): a conversion begun
        // again never adds to what an ended one wrote.
        if (ColorEntryHandler && !ReadOnlyAccess()) {
            ColorEntryHandler->SubEntryFile()->Close();
            fConvColoursMade = true;
        }
    }
    // The article file serves the 71 layout for the key check and the colours, and the 150 layout
    // for values its records lack. The 469 layout needs no article.
    if (AltF.rsize == KfmPSRecordSize150 || AltF.rsize == KfmPSRecordSize71) {
        fConvKfm = tFileKfm::CreateWithoutCostumerKfm(MyPathText());
        fConvKfm->Open();
    }
}

// Builds the variant's colours from the article's and overlays price, packing unit and stock flag
// from the old record. The article is found by position, so both files must hold their records in
// the same order; ConvertAltNeu compares the keys first.
void tFileKfmPS::ConvertColours71(const uint8_t* aOld, const tStKfmPS& aNew, int32_t aIndexInFile) {
    if (!fConvColoursMade || !ColorEntryHandler || !fConvKfm || aIndexInFile < 1 || aIndexInFile > fConvKfm->GetSize()) return;
    tStKfm kfmRec;
    fConvKfm->ReadEnt(aIndexInFile, kfmRec);
    if (kfmRec.Teilart == taHilfsprofil) return;
    const std::string key = aNew.Nummer.Str();
    std::vector<uint8_t> oldRec;
    std::unique_ptr<tStPackedKfm> packed;
    if (FindOldKfmRecordBackup(key, oldRec) && oldRec.size() >= sizeof(tStKfm71)) {
        tStKfm71 r;
        std::memcpy(static_cast<void*>(&r), oldRec.data(), sizeof r);
        packed = std::make_unique<tStPackedKfm>(r);
    } else {
        // Without the old record the colours keep the article's own values.
        DebugLog("Backup of old record " + key + " not found; the colours keep the article's values.", 45);
    }
    auto article = std::make_shared<TKfmEntry>(ArticleFileHandlers(*fConvKfm));
    article->SetRecord(&kfmRec);
    const int32_t n = article->GetColsCount();
    for (int32_t i = 1; i <= n; ++i) {
        auto c = std::dynamic_pointer_cast<IKfmColorEntry>(article->GetColorEntry(i)->clone());
        // A group equal to the article's own is blanked, so a colour names one only where it
        // differs: with article group "A", a colour's "A" becomes empty and "B" stays.
        if (!c->GetDiscountGroup().empty() && c->GetDiscountGroup() == kfmRec.PreisKlasse.Str()) c->SetDiscountGroup("");
        // The old variant record holds values by colour number only; which colour a number means
        // is found in the old article record. Colour 12, for example, has its price at 177,
        // packing unit at 497 and stock flag at 784. Slot 0 and colours not found keep the
        // article's values.
        const int32_t idx = packed ? packed->IndexOfCol(c->GetColor()) : -1;
        if (idx >= 1) {
            c->SetPrice(At<float>(aOld, PriceOffset71(idx)));
            c->SetPackingUnit(At<float>(aOld, VeOffset71(idx)));
            // The old byte means "not in stock", so its sense is turned round: 0 makes a stock
            // item.
            c->SetIsStockItem(aOld[NoStockOffset71(idx)] == 0);
        }
        TKfmColorEntryRec rec;
        c->GetColorEntryRecord(rec);
        fConvColours.push_back(rec);
    }
}

// The 71 layout is converted entirely here and bypasses the base conversion. The other layouts go
// through the base first; a 150 price record then takes four fields from its article, found by key
// rather than by position. Without a matching article it keeps what the base step gave.
void tFileKfmPS::ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu,
                               void*& Info, int32_t indexInFile) {
    const auto* old = static_cast<const uint8_t*>(Alt);
    auto& rec = *static_cast<tStKfmPS*>(Neu);
    if (AltF.rsize == KfmPSRecordSize71) {
        CopyFromRecord71(old, rec);
        if (fConvKfm && indexInFile >= 1 && indexInFile <= fConvKfm->GetSize()) {
            tStKfm kfmRec;
            fConvKfm->ReadEnt(indexInFile, kfmRec);
            if (!(kfmRec.Nummer == rec.Nummer))
                ReportFatalError("Keys of kfm record and ps record do not match",
                                 StoredTextToString(kfmRec.Nummer.View()) + "<>" + StoredTextToString(rec.Nummer.View()));
        }
        if (fIsPreis) ConvertColours71(old, rec, indexInFile);
        return;
    }
    tStammFile::ConvertAltNeu(AltF, NeuF, Alt, Neu, Info, indexInFile);
    if (AltF.rsize == KfmPSRecordSize150 && fIsPreis && fConvKfm) {
        if (tStKfm* k = fConvKfm->FindEnt(rec.Nummer.Str(), false)) {
            rec.Version = 1;
            rec.Preisklasse = k->PreisKlasse;
            rec.KeineLagerware = k->KeineLagerware;
            rec.GrundVE = k->GrundVE;
        }
    }
}

void tFileKfmPS::ConvertEnd(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) {
    if (fConvKfm) {
        fConvKfm->Close();
        fConvKfm.reset();
    }
    fConvColours.clear();
    fConvColoursMade = false;
    tStammFile::ConvertEnd(AltF, NeuF, info);
}

// Names the sub-files that ConvertBeforeSwitch will write, so its conditions must agree with those
// in ConvertStart. It also sets fConvNewGroupFile, and therefore has to run before that step.
std::vector<std::string> tFileKfmPS::ConversionNewFiles(const tStOldFormat& AltF, const tStOldFormat&) {
    fConvNewGroupFile = false;
    if (!fIsPreis || AltF.rsize != KfmPSRecordSize71 || !ColorEntryHandler || ReadOnlyAccess()) return {};
    std::vector<std::string> made{GetcolorFileName()};
    // The discount-group sub-file the converted file opens with is there before it takes its name.
    if (DiscountGroupHandler && !FilePresent(MyPathText() + GetdiscountGroupFileName())) {
        made.push_back(GetdiscountGroupFileName());
        fConvNewGroupFile = true;
    }
    return made;
}

void tFileKfmPS::ConvertBeforeSwitch(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) {
    tStammFile::ConvertBeforeSwitch(AltF, NeuF, info);
    if (!fConvColoursMade) return;
    tFileKfmSubEntry* colours = ColorEntryHandler->SubEntryFile();
    // Sorted as the sub-file sorts (stably), and written whole under the temporary name with the
    // old file's group and mode; the conversion gives it its name just before the switch.
    std::stable_sort(fConvColours.begin(), fConvColours.end(),
                     [&](const TKfmColorEntryRec& a, const TKfmColorEntryRec& b) { return colours->Gleich(&a, &b) < 0; });
    const std::string name = ConversionTempName(MyPathText() + GetcolorFileName());
    struct stat like {};
    // The old main file serves as the model for group and mode; if it cannot be read, the new
    // files are created without one.
    const bool haveLike = ::stat(os::ResolvePath(MyPathText() + AltF.filename.Str()).c_str(), &like) == 0;
    // Only an empty group file is created; an existing one is left alone.
    if (fConvNewGroupFile) {
        const std::string groups = ConversionTempName(MyPathText() + GetdiscountGroupFileName());
        const int g = os::CreateSideFile(os::ResolvePath(groups), haveLike ? &like : nullptr, O_WRONLY);
        if (g < 0) throw Exception("Cannot create " + groups + ": " + std::strerror(errno));
        ::close(g);
    }
    const int fd = os::CreateSideFile(os::ResolvePath(name), haveLike ? &like : nullptr, O_WRONLY);
    if (fd < 0) throw Exception("Cannot create " + name + ": " + std::strerror(errno));
    const auto* p = reinterpret_cast<const char*>(fConvColours.data());
    std::size_t left = fConvColours.size() * sizeof(TKfmColorEntryRec);
    int error = 0;
    // A write may take only part of the data: with 1000 bytes left and 600 accepted, the loop goes
    // on with 400. An interrupted call is repeated. A result of 0 counts as a full disk, since the
    // loop would otherwise never end. With no colours the file stays empty.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n == 0 ? ENOSPC : errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // EINVAL is let pass because some file systems cannot sync a descriptor. The error code is
    // kept in a variable, as close could overwrite errno, and the exception follows only after the
    // descriptor is closed.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
    ::close(fd);
    if (error != 0) throw Exception("Cannot write " + name + ": " + std::strerror(error));
    fConvColours.clear();
    fConvColours.shrink_to_fit();
}

// Releases the article file and the collected colours just as ConvertEnd does, so a later attempt
// starts without leftovers.
void tFileKfmPS::ConvertFailed(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) {
    tStammFile::ConvertFailed(AltF, NeuF, info);
    if (fConvKfm) {
        fConvKfm->Close();
        fConvKfm.reset();
    }
    fConvColours.clear();
    fConvColoursMade = false;
}

}  // namespace quor
