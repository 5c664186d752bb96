/*
 * Keeps the article file and its variant files parallel: the main variant at index 1 and the price
 * variants after it, as the folder's ini file lists them. Reading an article merges the main
 * variant and then the current price variant into it; writing fills the variant entries from the
 * article. An insertion or deletion across all the files takes the folder's writer lock and writes
 * a change record first, and removes the record when the files match again. A record left by an
 * ended program is settled by a later open, sort, check or change. GetVariants holds the
 * process-wide instance.
 */
#include "suppliers/Variants.h"

#include <QCoreApplication>

#include "forms/WinStatus.h"
#include "platform/ui/Forms.h"
#include "xml/translation/LanguageTr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "articles/Kfm.ColorEntries.h"
#include "articles/Kfm.DiscountGroups.h"
#include "articles/SummedRecord.h"
#include "base/Basics.h"
#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/WriterLock.h"
#include "files/ZipUnit.h"
#include "masterdata/MemoryMappedFile.h"
#include "masterdata/st_base.keys.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/IniFile.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"
#include "suppliers/SupplierXMLFile.h"

namespace quor {

namespace fs = std::filesystem;

namespace {

std::string Trimmed(const std::string& s) { return TrimSpaces(s); }

// The bytes go through unsigned char because toupper is undefined for negative values, which the
// bytes of umlauts have where char is signed.
bool StartsWithNoCase(const std::string& aName, const std::string& aPrefix) {
    if (aName.size() < aPrefix.size()) return false;
    for (std::size_t i = 0; i < aPrefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(aName[i])) != std::toupper(static_cast<unsigned char>(aPrefix[i])))
            return false;
    return true;
}
bool EndsWithNoCase(const std::string& aName, const std::string& aSuffix) {
    if (aName.size() < aSuffix.size()) return false;
    return StartsWithNoCase(aName.substr(aName.size() - aSuffix.size()), aSuffix);
}
// Files of the folder whose names match prefix + "*" + suffix, without regard to case.
std::vector<fs::path> FilesMatching(const std::string& aDir, const std::string& aPrefix, const std::string& aSuffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty list and no
    // exception.
    for (const auto& e : fs::directory_iterator(aDir, ec)) {
        if (!e.is_regular_file(ec)) continue;
        const std::string name = e.path().filename().string();
        // The length test keeps prefix and suffix from sharing characters: prefix "ab" and suffix
        // "bc" both fit the name "abc", but its 3 characters are fewer than 4.
        if (StartsWithNoCase(name, aPrefix) && EndsWithNoCase(name, aSuffix) && name.size() >= aPrefix.size() + aSuffix.size())
            out.push_back(e.path());
    }
    return out;
}
// Only a to z change, whatever the locale, so the bytes of UTF-8 umlauts stay as they are.
std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace

// ---- the article file's entry operations ---------------------------------------------------

std::shared_ptr<TKfmEntry> ReadKfmEntry(tFileKfm& aFile, int32_t aSnr) {
    tStKfm rec = NewKfmRecord();
    aFile.ReadEnt(aSnr, rec);
    // The entry gets the file's handlers and the record but no lists yet; whoever needs the lists
    // after the record is gone must load them first, as KfmDeleteEnt does.
    auto e = std::make_shared<TKfmEntry>(ArticleFileHandlers(aFile));
    e->SetRecord(&rec);
    return e;
}

// Appends the record and then its lists, without regard to sort order. AddKfmEntry, SortInKfmEntry
// and WriteKfmEntry name the lists one by one, so a new kind of list has to be entered in all
// three.
void AddKfmEntry(tFileKfm& aFile, TKfmEntry& aEntry) {
    tStKfm rec;
    aEntry.GetRecord(&rec);
    aFile.AddEnt(&rec);
    aEntry.AddColorsToFile();
    aEntry.AddDiscountGroupsToFile();
    aEntry.AddSetArticlesToFile();
    aEntry.AddKfmReferencesToFile();
    aEntry.AddKfmSubArticlesToFile();
    aEntry.AddLabourHoursToFile();
    aEntry.AddRemarkPartsToFile();
    aEntry.AddPtPaInfoToFile();
    aEntry.AddBaseBodyReplacementsToFile();
    aEntry.AddPlaceholderReplacementsToFile();
}

void SortInKfmEntry(tFileKfm& aFile, TKfmEntry& aEntry) {
    tStKfm rec;
    aEntry.GetRecord(&rec);
    aFile.SortinEnt(&rec);
    // The lists are loaded before they are sorted in. The rollback of a deletion also comes
    // through here to bring an article back.
    aEntry.LoadDeprecatedSubEntries(ses_All);
    SortListsInto(aEntry, aFile.ColorEntryHandler.get(), aFile.DiscountGroupHandler.get());
    aEntry.SortSetArticlesIntoFile();
    aEntry.SortKfmReferencesIntoFile();
    aEntry.SortKfmSubArticlesIntoFile();
    aEntry.SortLabourHoursIntoFile();
    aEntry.SortRemarkPartsIntoFile();
    aEntry.SortPtPaInfoIntoFile();
    aEntry.SortBaseBodyReplacementsIntoFile();
    aEntry.SortPlaceholderReplacementsIntoFile();
}

void WriteKfmEntry(tFileKfm& aFile, int32_t aIndex, TKfmEntry& aEntry, TKFMDatachangeStates aStates) {
    tStKfm rec;
    aEntry.GetRecord(&rec);
    aFile.WriteEnt(aIndex, &rec);
    // The change states reach the colours alone; the other lists are saved on every call.
    aFile.SaveColors(aEntry, aStates);
    aEntry.SaveDiscountGroupsToFile();
    aEntry.SaveSetArticlesToFile();
    aEntry.SaveKfmReferencesToFile();
    aEntry.SaveKfmSubArticlesToFile();
    aEntry.SaveLabourHoursToFile();
    aEntry.SaveRemarkPartsToFile();
    aEntry.SavePtPaInfoToFile();
    aEntry.SaveBaseBodyReplacementsToFile();
    aEntry.SavePlaceholderReplacementsToFile();
}

// ---- one variant --------------------------------------------------------------------------

TKfmVariant::TKfmVariant(TVariants* aOwner, TVariantTyp aTyp) : fVarType(aTyp), fOwner(aOwner) {}
TKfmVariant::~TKfmVariant() = default;

// Leaves the variant with its files on disk and closed. The handlers for colours and discount
// groups may be null, and such a file then gets no side files.
void TKfmVariant::CreateFiles() {
    fFile->ReInit(fOwner->Path());
    fFile->CreateFile();
    fFile->SetChanged(true);
    fFile->CreateRelatedFilesIfNotExist();
    if (fFile->ColorEntryHandler) fFile->ColorEntryHandler->SubEntryFile()->CreateIfNotExists();
    if (fFile->DiscountGroupHandler) fFile->DiscountGroupHandler->SubEntryFile()->CreateIfNotExists();
    fFile->Close();
}

IKfmVariantEntry TKfmVariant::readPSEntry(int32_t aIndex) { return fFile->ReadPSEntry(aIndex); }
void TKfmVariant::addPSEntry(tKfmVariantEntry& aEntry) { fFile->AddPSEntry(aEntry); }
void TKfmVariant::sortInPSEntry(tKfmVariantEntry& aEntry) { fFile->SortInPSEntry(aEntry); }
void TKfmVariant::updatePSEntry(tKfmVariantEntry& aEntry, TKFMDatachangeStates aStates) {
    fFile->UpdatePsEntry(aEntry, aStates);
}

void TKfmVariant::close() {
    if (fFile) fFile->Close();
}

bool TKfmVariant::Exist() { return fFile && FilePresent(fFile->GetFileName()); }

// Moves the variant between the system master data folder and the local "stm" folder, in the
// direction aLocal says, and points its files at the target. The colour and discount-group files
// go along, because the variant's record and its lists belong together.
void TKfmVariant::MakeLocal(bool aLocal) {
    if (!fFile) return;
    const std::string localDir = AddBackslash(GetPathLocTmp() + "stm");
    const std::string systemDir = AddBackslash(GetPathSystemStamm());
    const std::string from = aLocal ? systemDir : localDir;
    const std::string to = aLocal ? localDir : systemDir;
    if (aLocal && os::MakeFolders(os::ResolvePath(localDir)) != 0)
        throw fs::filesystem_error("Cannot create the folder", localDir, std::error_code(errno, std::generic_category()));
    auto move = [&](tStammFile* f) {
        const std::string name = fs::path(f->GetFileName()).filename().string();
        int32_t t1 = 0, s1 = 0, t2 = 0, s2 = 0;
        const bool a = GetFileTimeSizePlain(from + name, t1, s1, false);
        const bool b = GetFileTimeSizePlain(to + name, t2, s2, false);
        f->Close();
        // Copied when the source exists and the target is missing or differs in time or size.
        // Equal times with 4096 and 4200 bytes lead to a copy; the same time and size do not.
        if (a && (!b || t1 != t2 || s1 != s2)) {
            if (aLocal)
                SyncFileCopy(from + name, to + name);
            else
                CopyFileViaTmp(from + name, to + name);
        }
        // The file is pointed at the target folder even when nothing had to be copied.
        f->ReInit(to);
    };
    move(fFile.get());
    if (fFile->ColorEntryHandler) move(fFile->ColorEntryHandler->SubEntryFile());
    if (fFile->DiscountGroupHandler) move(fFile->DiscountGroupHandler->SubEntryFile());
    fLocal = aLocal;
}

void TKfmVariant::ReAssign(const std::string& aPath) {
    // The folder changes and the file name stays, so the path must lead to a folder that holds the
    // same variant under the same name.
    if (fFile) fFile->ReAssign(AddBackslash(aPath) + fs::path(fFile->GetFileName()).filename().string());
}

void TKFmMainVariant::initFiles(const std::string& aPath) { fFile = std::make_unique<tFileKfmPS>(aPath, false, ""); }

void TKFmMainVariant::MergeVariantToKfmRec(TKfmEntry& aKfm, tKfmVariantEntry& aPs, bool) {
    // The main variant holds nothing but the article's own deleted flag, which overwrites the one
    // read from the article file.
    aKfm.SetGeloescht(aPs.GetGeloescht());
}

IKfmVariantEntry TKFmMainVariant::FillVariantFromKfmRec(TKfmEntry& aKfm, IKfmVariantEntry aPs) {
    // A given entry is filled again; null makes a new one. The price variant does the same.
    if (!aPs) aPs = std::make_shared<tKfmVariantEntry>();
    aPs->SetVersion(1);
    aPs->SetNummer(aKfm.GetNummer().Str());
    aPs->SetGeloescht(aKfm.GetGeloescht());
    return aPs;
}

TKfmPriceVariant::TKfmPriceVariant(TVariants* aOwner, int32_t aNumber, const std::string& aName)
    : TKfmVariant(aOwner, vtPreise) {
    fVarNumber = aNumber;
    fVarName = aName;
}

void TKfmPriceVariant::initFiles(const std::string& aPath) {
    fFile = std::make_unique<tFileKfmPS>(aPath, true, GetExt());
    tFileKfmSubEntry* groups = fFile->DiscountGroupHandler->SubEntryFile();
    // Exist() looks at the variant's own file alone, so a missing discount-group file would go
    // unnoticed in ReadVariants; it is made here.
    if (!FilePresent(groups->GetFileName())) {
        groups->CreateIfNotExists();
        groups->Close();
    }
}

IKfmVariantEntry TKfmPriceVariant::readPSEntry(int32_t aIndex) {
    auto e = TKfmVariant::readPSEntry(aIndex);
    // The entry is wired to this variant's handlers, so its colours and discount groups come from
    // the variant's side files and not from the article's.
    e->WireTo(colorEntryHandler(), discountGroupHandler());
    return e;
}

IKfmVariantEntry TKfmPriceVariant::findPsEntry(const std::string& aNummer, bool aFatalErrorIfNotFound) {
    return fFile->FindStammEntry(aNummer, aFatalErrorIfNotFound);
}

IKfmVariantEntry TKfmPriceVariant::FillVariantFromKfmRec(TKfmEntry& aKfm, IKfmVariantEntry aPs) {
    if (!aPs) aPs = std::make_shared<tKfmVariantEntry>();
    aPs->SetVersion(1);
    aPs->WireTo(colorEntryHandler(), discountGroupHandler());
    aPs->SetNummer(aKfm.GetNummer().Str());
    // The list is emptied and filled with clones, so a reused entry keeps no old colours and later
    // changes to the article do not reach the variant entry. The discount groups are treated the
    // same way.
    aPs->ClearColorList();
    for (int32_t i = 1; i <= aKfm.GetColsCount(); ++i)
        aPs->AddColor(std::dynamic_pointer_cast<IKfmColorEntry>(aKfm.GetColorEntry(i)->clone()), true);
    aPs->ClearDiscountGroupList();
    for (int32_t i = 1; i <= aKfm.getAdditionalDiscountGroupCount(); ++i)
        aPs->AddAdditionalDiscountGroup(
            std::dynamic_pointer_cast<IKfmDiscountGroup>(aKfm.getAdditionalDiscountGroup(i)->clone()));
    // The flag comes from the article's state in the variant. Its own deleted flag belongs to the
    // main variant, so one article can be active as a whole and inactive in this price list.
    aPs->SetGeloescht(aKfm.GetGeloeschtInVar());
    aPs->SetWaehr(aKfm.GetWaehr());
    aPs->SetPreisklasse(aKfm.GetPreisKlasse());
    aPs->SetLagerware(aKfm.GetLagerware());
    aPs->SetGrundVE(aKfm.GetGrundVE());
    aPs->SetArtikelKennzeichnung(static_cast<uint8_t>(aKfm.GetArtikelKennzeichnung()));
    aPs->SetUnitOfMeasure(static_cast<uint8_t>(aKfm.GetUnitOfMeasure()));
    aPs->SetTotalDeduction(aKfm.GetEndAbzugGes());
    aPs->SetTotalDeductionAnodised(aKfm.GetOptiEndAbzugGesEloxal());
    aPs->SetTotalDeductionAllowNull(aKfm.GetTotalDeductionAllowNull());
    for (int32_t i = 1; i <= 3; ++i) aPs->SetStablaenge(i, aKfm.GetOptiStablaenge(i));
    return aPs;
}

void TKfmPriceVariant::MergeVariantToKfmRec(TKfmEntry& aKfm, tKfmVariantEntry& aPs,
                                            bool aTakeInactiveFlagFromPriceVariant) {
    // Take a price variant marked inactive. Without the parameter the article is marked inactive
    // in the variant only; with it the article itself becomes inactive. An active price variant
    // never clears a flag that the main variant has set.
    if (!aTakeInactiveFlagFromPriceVariant)
        aKfm.SetGeloeschtInVar(aPs.GetGeloescht());
    else if (aPs.GetGeloescht())
        aKfm.SetGeloescht(true);
    aKfm.SetWaehr(Trimmed(aPs.GetWaehr()));
    // A record of version 0 does not supply these fields, so the article keeps its own price
    // class, bar lengths, units and deductions. Currency, colours and discount groups are merged
    // for any version.
    if (aPs.GetVersion() != 0) {
        aKfm.SetPreisKlasse(aPs.GetPreisklasse());
        aKfm.SetLagerware(aPs.GetLagerware());
        aKfm.SetGrundVE(aPs.GetGrundVE());
        for (int32_t i = 1; i <= 3; ++i) aKfm.SetOptiStablaenge(i, aPs.GetStablaenge(i));
        aKfm.SetArtikelKennzeichnung(static_cast<tKFMArtikelKennzeichnung>(aPs.GetArtikelKennzeichnung()));
        aKfm.SetWaehr(aPs.GetWaehr());
        aKfm.SetUnitOfMeasure(static_cast<tKfm_ME>(aPs.GetUnitOfMeasure()));
        aKfm.SetEndAbzugGes(aPs.GetTotalDeduction());
        aKfm.SetOptiEndAbzugGesEloxal(aPs.GetTotalDeductionAnodised());
        aKfm.SetTotalDeductionAllowNull(aPs.GetTotalDeductionAllowNull());
    }
    if (aKfm.GetTeilart() != taHilfsprofil) {
        // With colours per price variant the article's colour list is replaced by the variant's.
        // Otherwise the article decides which colours exist and the variant supplies prices and
        // packing for them. Articles of kind taHilfsprofil skip both and keep their own colours.
        if (fOwner->GetColorsPerPriceVariant(aKfm)) {
            aKfm.ClearColorList();
            for (int32_t i = 1; i <= aPs.GetColsCount(); ++i)
                aKfm.AddColor(std::dynamic_pointer_cast<IKfmColorEntry>(aPs.GetColorEntry(i)->clone()), false);
        } else {
            for (int32_t i = 1; i <= aKfm.GetColsCount(); ++i) {
                auto c = aKfm.GetColorEntry(i);
                auto v = aPs.FindColorEntry(*c);
                // A colour the variant does not hold gets a new entry with the same identifying
                // fields. The price and the other values copied below are then those of an
                // unfilled entry, and the article file's own price does not pass for the
                // variant's.
                if (!v) {
                    v = CreateKfmColorEntry(nullptr);
                    v->SetKfmKey(c->GetKfmKey().Str());
                    v->SetColorKey(c->GetColorKey());
                    v->SetColor(c->GetColor());
                    v->SetFromAmountId(c->GetFromAmountId());
                    v->SetVerbundKennzeichnung(c->GetVerbundKennzeichnung());
                }
                c->SetPrice(v->GetPrice());
                c->SetPackingUnit(v->GetPackingUnit());
                c->SetDiscountGroup(v->GetDiscountGroup());
                c->SetIsStockItem(v->GetIsStockItem());
                c->SetArtikelKennzeichnung(v->GetArtikelKennzeichnung());
                c->SetFromAmount(v->GetFromAmount());
                c->SetBarLength(v->GetBarLength());
                c->SetGasketGUID(v->GetGasketGUID());
                c->SetWeight(v->GetWeight());
            }
        }
    }
    // The discount groups are replaced in every case, so a variant without any leaves the article
    // without any.
    aKfm.ClearDiscountGroupList();
    for (int32_t i = 1; i <= aPs.getAdditionalDiscountGroupCount(); ++i)
        aKfm.AddAdditionalDiscountGroup(
            std::dynamic_pointer_cast<IKfmDiscountGroup>(aPs.getAdditionalDiscountGroup(i)->clone()));
}

// ---- transactions -------------------------------------------------------------------------

void tVariantTransactionEntryKfm::rollbackInsertion() {
    auto* f = static_cast<tFileKfm*>(fStammFile);
    // The find also sets LastEnt, which the deletion needs. When the key is not there the
    // insertion never reached this file and nothing has to be undone.
    if (!f->FindEnt(fKfmEntry->GetNummer().Str(), false)) return;
    const int32_t n = f->LastEnt();
    f->OpenRW();
    f->DeleteStammEntry(n);
    f->Close();
    f->Open();
}

void tVariantTransactionEntryKfm::rollbackDeletion() {
    auto* f = static_cast<tFileKfm*>(fStammFile);
    // An article that is still there was not deleted, and sorting it in again would make a
    // duplicate. Otherwise it comes back with its lists, which were loaded before the deletion.
    if (f->FindEnt(fKfmEntry->GetNummer().Str(), false)) return;
    f->OpenRW();
    SortInKfmEntry(*f, *fKfmEntry);
    f->Close();
    f->Open();
}

void tVariantTransactionEntryKfmPs::rollbackInsertion() {
    auto* f = static_cast<tFileKfmPS*>(fStammFile);
    if (!f->FindEnt(fPsEntry->GetNummer().Str(), false)) return;
    const int32_t n = f->LastEnt();
    f->OpenRW();
    const tStKey key = fPsEntry->GetNummer();
    // The colours and discount groups of the key go before the record itself, so no lists without
    // a record remain.
    if (f->ColorEntryHandler) f->ColorEntryHandler->DeleteSubEntries(key);
    if (f->DiscountGroupHandler) f->DiscountGroupHandler->DeleteSubEntries(key);
    f->DeleteEnt(n);
    f->Close();
    f->Open();
}

void tVariantTransactionEntryKfmPs::rollbackDeletion() {
    auto* f = static_cast<tFileKfmPS*>(fStammFile);
    if (f->FindEnt(fPsEntry->GetNummer().Str(), false)) return;
    f->OpenRW();
    // The entry brings its colours and discount groups along, as KfmDeleteEnt stored it with its
    // lists loaded.
    f->SortInPSEntry(*fPsEntry);
    f->Close();
    f->Open();
}

void tVariantTransaction::addKfmEntry(std::shared_ptr<TKfmEntry> aEntry, tFileKfm* aFile) {
    fEntries.push_back(std::make_unique<tVariantTransactionEntryKfm>(std::move(aEntry), aFile));
}

void tVariantTransaction::addPsEntry(IKfmVariantEntry aEntry, tFileKfmPS* aFile) {
    fEntries.push_back(std::make_unique<tVariantTransactionEntryKfmPs>(std::move(aEntry), aFile));
}

// Goes through the files in the order in which the change recorded them. The entries look for the
// key first, so one whose work is already undone does nothing. An exception ends the run and
// leaves the rest to the change record.
void tVariantTransaction::rollback() {
    for (auto& e : fEntries) {
        if (fRollbackType == vtInsertion)
            e->rollbackInsertion();
        else
            e->rollbackDeletion();
    }
}

// ---- the writer lock of a change across the files --------------------------------------------

// The one writer lock of the folder's price-variant change, taken on the main variant's file
// beside which the change record stands.
class TVariantsChangeLock {
public:
    // True when held now (or taken where it cannot be made: then the change's writes answer for
    // the medium). False while another holds it; with aLeftBy naming the workstation that left it
    // when that is to be told at once.
    bool TryTake(const std::string& aFile, std::string& aLeftBy) {
        aLeftBy.clear();
        // The lock object is kept for the same file across tries and replaced when the file
        // changes, for instance after the variants were moved to another folder.
        if (!fLock || fFile != aFile) {
            fLock = std::make_unique<TWriterLock>(aFile);
            fFile = aFile;
        }
        const uint32_t e = fLock->TryTake();
        if (e == 0) return true;
        // Only this code brings a holder's name with it, which tells the caller to stop waiting.
        // Any other failure leaves aLeftBy empty and may pass with time.
        if (e == os::ERROR_LOCKED) aLeftBy = fLock->HolderText();
        return false;
    }
    bool Held() const { return fLock && fLock->Taken(); }
    void Release() {
        if (fLock) fLock->Release();
    }

private:
    std::string fFile;
    std::unique_ptr<TWriterLock> fLock;  // kept between tries: it times a lock it found
};

// ---- the manager --------------------------------------------------------------------------

TVariants::TVariants(const std::string& aPath, tFileKfm* aFileKfm, TSupplierXMLFile* aFileSupplier)
    : FPath(AddBackslash(aPath)),
      FFilekfm(aFileKfm ? aFileKfm : GetGlobalKfmFile()),
      fSupplierFile(aFileSupplier ? aFileSupplier : TSupplierXMLFile::DefaultInstance()) {
    // A folder without the ini file has no variants: the list stays empty, and changes then go to
    // the article file alone. Unpacking comes first, because reading the ini creates variant files
    // that are missing.
    if (FilePresent(FPath + IniName)) {
        UnpackVariants();
        ReadVariants();
    }
}

TVariants::~TVariants() {
    // A change still open here is not taken as finished: its record stays on disk and the lock is
    // let go.
    LeaveChange();
    ReleaseChangeLock();
    for (auto& v : FItems) v->close();
}

TKfmVariant* TVariants::Items(int32_t aIndex) const {
    // Indexes start at 1: with 3 variants 1 to 3 are valid, and 0 and 4 raise an error. FPreisVar
    // uses the same numbering with 0 for none, so callers test it before they come here.
    if (aIndex < 1 || aIndex > Count())
        throw ERangeError("List index out of bounds (" + std::to_string(aIndex) + ")");
    return FItems[static_cast<std::size_t>(aIndex - 1)].get();
}

int32_t TVariants::PriceVariantCount() const {
    int32_t n = 0;
    for (const auto& v : FItems) n += v->varType() == vtPreise ? 1 : 0;
    return n;
}

void TVariants::UnpackVariants() {
    const std::string dat = FPath + "variants.dat";
    if (!FilePresent(dat)) return;
    // Files of the new name show that the archive was unpacked before; unpacking it again would
    // put old prices beside them.
    if (!FilesMatching(FPath, "ps72", ".dat").empty()) return;
    if (!UnzipWithPassword(dat, FPath)) {
        ReportFatalError("Variants could not be unpacked.");
        return;
    }
    // The whole file name becomes upper case before the number is changed, so "ps7001.dat" turns
    // into "PS7201.DAT".
    for (const fs::path& p : FilesMatching(FPath, "ps70", ".dat")) {
        // Only the file name changes: the folder part keeps its case.
        const std::string name = ReplaceAll(AsciiUpper(p.filename().string()), "PS70", "PS72");
        std::error_code ec;
        fs::rename(p, p.parent_path() / name, ec);
        if (ec) ReportFatalError("File could not be renamed.", p.string());
    }
    std::error_code ec;
    // The archive is renamed after its contents, so it keeps its name until the unpacked files
    // have been dealt with.
    fs::rename(dat, fs::path(dat).replace_extension(".ps70"), ec);
    if (ec) ReportFatalError("variants.dat could not be renamed.");
}

void TVariants::ReadVariants() {
    FItems.clear();
    os::TIniFile ini(FPath + IniName);
    // PREISVAR is a position in the variant list, not a variant number. 0 means not chosen, and
    // the first price variant read below then becomes the current one.
    FPreisVar = ini.ReadInteger("VARS", "PREISVAR", 0);
    const std::vector<std::string> lines = ini.ReadSectionLines("COMMON");
    if (lines.empty()) return;
    auto main = std::make_unique<TKFmMainVariant>(this);
    main->initFiles(FPath);
    // A file of an older format is opened and closed once before Exist() is asked, so that
    // CreateFiles does not put an empty file in its place.
    if (main->fFile->mustBeupgraded()) {
        main->fFile->Open();
        main->fFile->Close();
    }
    // The main variant's file is made like the price variants' when it is missing, so that the
    // files stay parallel from the first article on.
    if (!main->Exist()) main->CreateFiles();
    FItems.push_back(std::move(main));
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const std::size_t eq = line.find('=');
        const std::string key = Trimmed(line.substr(0, eq));
        const char kind = key.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
        // Lines beginning with S are passed over in silence. Other letters and lines without a key
        // are reported and skipped, so one bad line does not cost the remaining variants.
        if (kind == 'S') continue;
        if (kind != 'P') {
            ReportFatalError("var_ReadVariants", "Unbekannter Varianten-Typ: Zeile: " + std::to_string(n));
            continue;
        }
        std::string name;
        if (eq != std::string::npos) {
            const std::string rest = line.substr(eq + 1);
            // The name ends at a second equals sign: "P2=Netto=x" gives kind P, number 2 and the
            // name "Netto". A line without an equals sign gives an empty name.
            name = rest.substr(0, rest.find('='));
        }
        int32_t number = 0;
        try {
            std::size_t used = 0;
            const std::string digits = Trimmed(key.substr(1));
            number = std::stoi(digits, &used);
            // stoi stops at the first character that is not a digit: "2x" yields 2 with one
            // character used of two, and is refused here.
            if (used != digits.size()) throw std::invalid_argument(digits);
        } catch (const std::exception&) {
            ReportFatalError("var_ReadVariants", "Ungültige Varianten-Nummer: Zeile: " + std::to_string(n));
            continue;
        }
        // Only a line that makes a variant may make it the current one.
        if (FPreisVar == 0) FPreisVar = Count() + 1;
        auto v = std::make_unique<TKfmPriceVariant>(this, number, name);
        v->initFiles(FPath);
        if (!v->Exist()) {
            // A file missing under its present name may still exist in an older format. It is
            // opened for the upgrade then, and a new empty one is made only when there is none.
            if (v->fFile->mustBeupgraded()) {
                v->fFile->Open();
                v->fFile->Close();
            } else {
                v->CreateFiles();
            }
        }
        FItems.push_back(std::move(v));
    }
    // An index beyond the list falls back to the last variant: PREISVAR 5 with a main variant and
    // two price variants becomes 3.
    if (FPreisVar > Count()) FPreisVar = Count();
}

void TVariants::WriteIni() {
    const std::string ini = FPath + IniName;
    // No ini file is created where none stands, since its presence alone marks a folder as having
    // variants.
    if (!FilePresent(ini)) return;
    if (!os::TIniFile::WriteString(ini, "VARS", "PREISVAR", std::to_string(FPreisVar)))
        throw Exception("Cannot write " + ini);
}

void TVariants::Setvars(int32_t aPreisVar) {
    // The ini file is written only when the choice changes, so choosing the current variant again
    // needs no write access.
    if (aPreisVar == FPreisVar) return;
    FPreisVar = aPreisVar;
    WriteIni();
}

// The result fits Items; 0 means that no variant of the kind has this number.
int32_t TVariants::GetVarIndex(int32_t aVarNr, TVariantTyp aTyp) const {
    for (int32_t i = 1; i <= Count(); ++i)
        if (Items(i)->varType() == aTyp && Items(i)->varNumber() == aVarNr) return i;
    return 0;
}

int32_t TVariants::GetVarIndex(const std::string& aVarName, TVariantTyp aTyp) const {
    for (int32_t i = 1; i <= Count(); ++i)
        if (Items(i)->varType() == aTyp && Items(i)->varName() == aVarName) return i;
    return 0;
}

std::string TVariants::GetBezeichnung(TVariantTyp aTyp, int32_t aNr) const {
    const int32_t i = GetVarIndex(aNr, aTyp);
    return i > 0 ? Items(i)->varName() : std::string();
}

std::string TVariants::GetPreisVarStr() { return FPreisVar == 0 ? std::string() : Items(FPreisVar)->toString(); }

void TVariants::SetPreisVarStr(const std::string& aValue) {
    for (int32_t i = 1; i <= Count(); ++i)
        if (AsciiUpper(Items(i)->toString()) == AsciiUpper(aValue)) {
            // The choice holds for this instance and is not written to the ini file, unlike in
            // Setvars. Names are compared without regard to the case of ASCII letters.
            FPreisVar = i;
            return;
        }
    ReportFatalError("TVariants.SetPreisVarStr: Variante \"" + aValue + "\" existiert nicht.");
}

int32_t TVariants::GetCurrentPriceVariant(const TSupplier* aSupplier) {
    // Without a current price variant the supplier's own setting counts, and 0 without a supplier.
    // The result is the variant's number, not its position in the list.
    if (FItems.empty() || FPreisVar <= 0) return aSupplier ? aSupplier->GetCurrentPriceVariant() : 0;
    return Items(FPreisVar)->varNumber();
}

bool TVariants::GetColorsPerPriceVariant(TKfmEntry& aKfmEntry) {
    const std::string key = ExtractSupplierKey(aKfmEntry.GetNummer().View());
    // The supplier of the last article is kept, so a run over articles with the same key does one
    // look-up. A supplier that was not found is looked up again each time.
    if (!fSupplier || fSupplier->GetKey() != key) {
        fSupplier = fSupplierFile ? fSupplierFile->GetSupplier(key, false) : nullptr;
    }
    // An article of a supplier the file does not hold keeps its own colours.
    return fSupplier && fSupplier->GetColorsPerPriceVariant();
}

void TVariants::MergeVariantToKfm(TKfmEntry& aKfmEntry, int32_t aVarIndex, bool aTakeInactiveFlagFromPriceVariant) {
    TKfmVariant* v = Items(aVarIndex);
    IKfmVariantEntry ps = v->psFile()->FindStammEntry(aKfmEntry.GetNummer().Str(), false);
    // Without a record in the variant the article stays as it was read.
    if (!ps) return;
    v->MergeVariantToKfmRec(aKfmEntry, *ps, aTakeInactiveFlagFromPriceVariant);
}

void TVariants::MergeCurrentVariantsToKfm(TKfmEntry& aKfmEntry, bool aTakeInactiveFlagFromPriceVariant) {
    if (FItems.empty()) return;
    // The main variant must come first: it sets the article's deleted flag outright, and after the
    // price variant it would wipe out an inactive flag taken from there.
    MergeVariantToKfm(aKfmEntry, 1, aTakeInactiveFlagFromPriceVariant);
    // For an article of kind taHinweis the price variant's inactive flag goes no further than the
    // article's state in the variant, whatever the caller asked for.
    if (FPreisVar > 0)
        MergeVariantToKfm(aKfmEntry, FPreisVar,
                          aKfmEntry.GetTeilart() == taHinweis ? false : aTakeInactiveFlagFromPriceVariant);
}

std::shared_ptr<TKfmEntry> TVariants::KfmReadEnt(int32_t aSnr, std::shared_ptr<TKfmEntry> aKfmEntry,
                                                 bool aTakeInactiveFlagFromPriceVariant) {
    std::shared_ptr<TKfmEntry> read = ReadKfmEntry(*FFilekfm, aSnr);
    if (aKfmEntry) {
        // A given entry is filled in place, so pointers the caller holds to it stay valid; without
        // one the caller gets the entry just read.
        aKfmEntry->assign(*read);
    } else {
        aKfmEntry = read;
    }
    MergeCurrentVariantsToKfm(*aKfmEntry, aTakeInactiveFlagFromPriceVariant);
    return aKfmEntry;
}

void TVariants::MakeLocal(bool aLocal) {
    for (auto& v : FItems) v->MakeLocal(aLocal);
    fLocal = aLocal;
}

void TVariants::ReAssign(const std::string& aPath) {
    for (auto& v : FItems) v->ReAssign(aPath);
}

// ---- synchronisation ----------------------------------------------------------------------

void TVariants::KfmOpenRW() {
    // A left change is settled before the files are opened, because settling opens the same files
    // for writing itself. It does not wait, so opening goes on at once when another program's
    // change is running.
    SettleLeftChange(false);
    FFilekfm->OpenRW();
    for (auto& v : FItems) v->psFile()->OpenRW();
}

void TVariants::KfmOpen() {
    SettleLeftChange(false);
    FFilekfm->Open();
    for (auto& v : FItems) {
        // The variant files are closed first, so a file that was open for writing goes back to the
        // normal open.
        v->psFile()->Close();
        v->psFile()->Open();
    }
}

void TVariants::KfmClose() {
    FFilekfm->Close();
    for (auto& v : FItems) v->psFile()->Close();
}

void TVariants::KfmSort() {
    // Waits for a running change, within the time limit, as sorting touches every file that the
    // change is writing.
    SettleLeftChange(true);
    FFilekfm->Sort();
    for (auto& v : FItems) {
        v->psFile()->Sort();
        v->psFile()->Close();
    }
}

void TVariants::KfmCacheWholeFile(bool aEnabled) {
    // Covers the article file and its side files; the variant files keep their setting.
    FFilekfm->SetCacheWholeFile(aEnabled);
    if (FFilekfm->ColorEntryHandler) FFilekfm->ColorEntryHandler->SubEntryFile()->SetCacheWholeFile(aEnabled);
    if (FFilekfm->DiscountGroupHandler) FFilekfm->DiscountGroupHandler->SubEntryFile()->SetCacheWholeFile(aEnabled);
    if (FFilekfm->AuxProfileRefHandler) FFilekfm->AuxProfileRefHandler->SubEntryFile()->SetCacheWholeFile(aEnabled);
}

namespace {
// The fatal-error hook raises for the time of one operation.
class TRaisingMode {
public:
    // Switches the mode on and remembers the earlier one. The destructor puts that back even after
    // an exception, and Off does so early, for code that must run in the earlier mode within the
    // block.
    TRaisingMode() : fOld(EnableFatalExceptionMode()) {}
    ~TRaisingMode() { SetFatalExceptionMode(fOld); }
    void Off() { SetFatalExceptionMode(fOld); }

private:
    bool fOld;
};
}  // namespace

// ---- the record of a change across the files ------------------------------------------------
// ".P80.DAT.variants" beside the main variant's file, written whole before the change's first
// write and held (an OFD write lock) while it runs: "QVARCHG1", the kind (0 insertion, 1
// deletion), the article's key, the article file's name, whether it held the key and its record
// count before, then each variant file's name and whether it held the key before; a checksum of
// all that. Numbers are 4-byte little-endian, the checksum 8 bytes. Files are named by their names
// alone, as every workstation and a copy of the folder see them. A deletion an ended program left
// is completed, an insertion undone: either way the files are parallel again.

struct TVariants::TChangeRecord {
    bool Deletion = false;
    std::string Key;
    std::string KfmName;
    bool KfmHadKey = false;
    // Tells an added record from one that stood before when the key was already in the file; see
    // the count test in ApplyLeftChange.
    uint32_t KfmCount = 0;
    std::vector<std::pair<std::string, bool>> Variants;  // file name, held the key before
};

namespace varchange {
namespace {

constexpr char kKind[] = "QVARCHG1";

template <class TRecord>
std::string Encode(const TRecord& r) {
    // The order of the fields is the format: Decode reads them in this same order, and a record
    // may be read by another workstation's program.
    summedrecord::TWriter out(kKind);
    out.Number(r.Deletion ? 1 : 0);
    out.Text(r.Key);
    out.Text(r.KfmName);
    out.Number(r.KfmHadKey ? 1 : 0);
    out.Number(r.KfmCount);
    out.Number(static_cast<uint32_t>(r.Variants.size()));
    for (const auto& [name, had] : r.Variants) {
        out.Text(name);
        out.Number(had ? 1 : 0);
    }
    return out.Finish();
}

// False for anything but a whole record of this kind (empty, cut short, damaged).
template <class TRecord>
bool Decode(const std::string& in, TRecord& r) {
    summedrecord::TReader at;
    uint32_t kind = 0, had = 0, count = 0;
    // A kind other than 0 or 1 is refused. The reads are joined by "or", so the first one that
    // fails ends the decoding.
    if (!at.Open(in, kKind) || !at.Number(kind) || kind > 1 || !at.Text(r.Key) || !at.Text(r.KfmName) ||
        !at.Number(had) || !at.Number(r.KfmCount) || !at.Number(count))
        return false;
    r.Deletion = kind == 1;
    r.KfmHadKey = had != 0;
    r.Variants.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!at.Text(name) || !at.Number(had)) return false;
        r.Variants.emplace_back(std::move(name), had != 0);
    }
    // Bytes after the last variant make the record invalid, as does an empty key or article file
    // name, with which nothing could be settled.
    return at.AtEnd() && !r.Key.empty() && !r.KfmName.empty();
}

using summedrecord::LockRecord;
using summedrecord::NameLeadsTo;
using summedrecord::NameOf;
using summedrecord::SyncFolderOf;
using summedrecord::TFd;

std::string FolderOf(const std::string& path) {
    // "stm/a.dat" gives "stm", "/a.dat" gives "/" and "a.dat" gives ".", so the result can be
    // joined with a file name or opened as a folder.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
// The name a file has on disk (a copy of the folder may spell it in another case).
std::string DiskName(const std::string& path) { return NameOf(os::ResolvePath(path)); }

}  // namespace
}  // namespace varchange

std::string TVariants::ChangeRecordName() const {
    // An empty name means that there is no main variant or that its path does not resolve;
    // SettleLeftChangeOnce then takes it that nothing is left.
    if (FItems.empty()) return {};
    const std::string file = os::ResolvePath(FItems.front()->fileName());
    if (file.empty()) return {};
    return varchange::FolderOf(file) + "/" + os::HiddenSideName(varchange::NameOf(file), ".variants");
}

void TVariants::BeginChange(bool aDeletion, const std::function<std::string()>& aKey) {
    // Without variants there is nothing to keep parallel and no record is needed. An open
    // descriptor means that this instance already runs a change, and that one's record stays in
    // force.
    if (FItems.empty() || fChangeFd >= 0) return;
    const std::string name = ChangeRecordName();
    const std::string guardedFile = os::ResolvePath(Items(1)->fileName());
    // What the files hold now: the record of an insertion tells what it added.
    auto scan = [&](const std::string& key) {
        TChangeRecord r;
        r.Deletion = aDeletion;
        r.Key = key;
        r.KfmName = varchange::DiskName(FFilekfm->GetFileName());
        // A deletion is completed and not undone, so the earlier state does not matter to it and
        // the fields keep false and 0.
        if (!aDeletion) {
            r.KfmHadKey = FFilekfm->FindEnt(key, false) != nullptr;
            r.KfmCount = static_cast<uint32_t>(FFilekfm->GetSize());
        }
        for (auto& v : FItems)
            r.Variants.emplace_back(varchange::DiskName(v->fileName()),
                                    !aDeletion && v->psFile()->FindEnt(key, false) != nullptr);
        return varchange::Encode(r);
    };
    auto refuse = [&](const std::string& why) {
        // The lock goes before the exception, so a refused change does not block other
        // workstations.
        ReleaseChangeLock();
        throw Exception("The article cannot be " + std::string(aDeletion ? "deleted" : "added") +
                        " in the price variants of \"" + varchange::FolderOf(name) + "\": " + why + ".");
    };
    // The change runs under the folder's writer lock: only its holder writes the record and the
    // files, and only it settles a record another program left.
    if (!TakeChangeLock(true))
        refuse(!fPendingChange.empty()
                   ? fPendingChange
                   : "another program's change of the price variants (\"" + name + "\") stays under way");
    // Each round settles what is left, notes the state of the files, writes the record and
    // compares the state once more. It ends when both looks agree, or with an exception when the
    // way is not free.
    for (;;) {
        if (!SettleLeftChange(true, false))
            refuse(!fPendingChange.empty()
                       ? fPendingChange
                       : "another program's change of the price variants (\"" + name + "\") stays under way");
        const std::string bytes = scan(aKey());
        varchange::TFd guarded{::open(guardedFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
        if (guarded.fd < 0) refuse("\"" + guardedFile + "\" cannot be opened: " + std::strerror(errno));
        int held = -1;
        if (!summedrecord::WriteHeldRecord(name, guarded.fd, bytes, held)) {
            const uint32_t error = os::GetLastError();
            // A record of that name has appeared since the settling above, so the next round deals
            // with it first.
            if (error == os::ERROR_FILE_EXISTS) continue;  // another program's change: settled or waited for
            refuse("its change record \"" + name + "\" cannot be written: " + os::SysErrorMessage(error));
        }
        // The descriptor stays open for the whole change: closing it drops the lock by which other
        // programs tell a running change from a left one.
        fChangeFd = held;
        // Another program's change may have run between the look and the record: looked at again.
        if (scan(aKey()) == bytes) return;
        // The files no longer match what was written, so the record is withdrawn, and the next
        // round notes their new state and asks for the key again.
        EndChange();
    }
}

void TVariants::EndChange() {
    if (fChangeFd < 0) return;
    // The record is removed while its descriptor is still open. Closed first, it would stand there
    // unlocked for a moment and look like the record of an ended program.
    const std::string name = ChangeRecordName();
    // Only the record this change made: one set aside or made anew by someone else stays.
    if (varchange::NameLeadsTo(name, fChangeFd)) {
        ::unlink(name.c_str());
        varchange::SyncFolderOf(name);
    }
    ::close(fChangeFd);
    // Must be reset before ReleaseChangeLock, which keeps the lock as long as a change is open.
    fChangeFd = -1;
    os::RemoveLeftoverTemporaries(name);
    ReleaseChangeLock();
}

void TVariants::LeaveChange() {
    // Closing the descriptor ends the lock on the record, so other programs now see it as left.
    if (fChangeFd >= 0) {
        ::close(fChangeFd);
        fChangeFd = -1;
    }
    // The record stays for the next holder of the lock to settle.
    ReleaseChangeLock();
}

bool TVariants::TakeChangeLock(bool aWait) {
    // A lock already held counts as taken, so SettleLeftChange can run inside BeginChange without
    // locking itself out. Without variants there is no file to lock and the answer is true as
    // well.
    if (fChangeLock && fChangeLock->Held()) return true;
    if (FItems.empty()) return true;
    if (!fChangeLock) fChangeLock = std::make_unique<TVariantsChangeLock>();
    const std::string file = os::ResolvePath(Items(1)->fileName());
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::string leftBy;
        if (fChangeLock->TryTake(file, leftBy)) return true;
        if (!leftBy.empty()) {
            // The holder's name means that the lock was left behind, and waiting would not free
            // it. The text is kept for the caller, which shows it as the reason.
            fPendingChange = leftBy;
            return false;
        }
        // Without aWait there is one try. With it the lock is tried again after pauses of at most
        // 50 ms until the time limit for opening files has passed.
        if (!aWait || std::chrono::steady_clock::now() - start > MappedFileOpenTiming.Timeout) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(MappedFileOpenTiming.RetryWait, std::chrono::milliseconds(50)));
    }
}

void TVariants::ReleaseChangeLock() {
    // The lock outlives this call while a change is open, so settling inside a change cannot give
    // it away.
    if (fChangeLock && fChangeFd < 0) fChangeLock->Release();
}

// True means that nothing is left and the files may be used as parallel. False means that a change
// is still running, or that its record cannot be settled from here; fPendingChange then holds the
// reason if there is one to tell.
bool TVariants::SettleLeftChange(bool aWait, bool aTell) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const TChangeSettled settled = SettleLeftChangeOnce();
        if (settled == TChangeSettled::None) {
            fPendingChange.clear();
            return true;
        }
        if (settled == TChangeSettled::NeedsWriter || settled == TChangeSettled::LeftElsewhere) {
            // Waiting would not help: no program that may only read settles it.
            if (aTell && fPendingChange != fToldPendingChange) {
                // The same text is told once, so a program that opens the files often does not
                // repeat the message; a different text is shown again.
                DebugLog(fPendingChange, 45);
                ReportErrorMessage(fPendingChange);
                fToldPendingChange = fPendingChange;
            }
            return false;
        }
        // Held and Stays come here: the state may pass, so it is tried again within the time
        // limit. The text is cleared because no left change has been established.
        fPendingChange.clear();
        if (!aWait || std::chrono::steady_clock::now() - start > MappedFileOpenTiming.Timeout) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(MappedFileOpenTiming.RetryWait, std::chrono::milliseconds(50)));
    }
}

namespace varchange {
namespace {
// Whether this program may not write the path (its rights, a read-only medium).
bool MayNotWrite(const std::string& path, int mode = W_OK) {
    // AT_EACCESS asks with the effective user, with whose rights the files would be opened. Other
    // errors, such as a missing file, do not count as a lack of rights.
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EROFS || errno == EPERM);
}
// Whether another open holds a lock on the record (a change running in another program); asked
// without taking one, which a read-only open cannot.
bool RecordHeld(int fd) {
    // Zeroed because the query needs a process id of 0, and a length of 0 covers the whole file.
    // The kernel sets the type to F_UNLCK when a write lock would have been possible.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return fl.l_type != F_UNLCK;
}
}  // namespace
}  // namespace varchange

TVariants::TChangeSettled TVariants::WaitsForAWriter(const std::string& aRecord) {
    varchange::TFd look{::open(aRecord.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (look.fd >= 0 && varchange::RecordHeld(look.fd)) return TChangeSettled::Held;  // under way elsewhere
    // The errno is still that of the open, as the lock query runs only on an open descriptor. A
    // record that has gone in the meantime was settled or finished by its owner.
    if (look.fd < 0 && errno == ENOENT) return TChangeSettled::None;
    fPendingChange = "A change of the price variants in \"" + varchange::FolderOf(aRecord) +
                     "\" by a program that ended (its record \"" + aRecord +
                     "\") waits for a program that may write that folder; until one opens the price variants, "
                     "the article file and the variant files do not match.";
    // The text names the folder and the record, and SettleLeftChange stops waiting on this result.
    return TChangeSettled::NeedsWriter;
}

TVariants::TChangeSettled TVariants::SettleLeftChangeOnce() {
    // An open descriptor means that the record on disk is this instance's own running change,
    // which must not be settled as a left one.
    if (FItems.empty() || fChangeFd >= 0) return TChangeSettled::None;
    const std::string name = ChangeRecordName();
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0)  // nothing left: one look-up
        return name.empty() || errno == ENOENT ? TChangeSettled::None : TChangeSettled::Stays;
    // A record stands: only the holder of the change's writer lock may take it for a left one. A
    // change under way on another workstation holds it however that share shows its locks.
    const bool ownLock = fChangeLock && fChangeLock->Held();
    // A program that may not write the folder takes no lock there and settles nothing: it is told.
    if (!ownLock && varchange::MayNotWrite(varchange::FolderOf(name), W_OK | X_OK)) return WaitsForAWriter(name);
    // One try without waiting, since the caller has its own loop. An empty text means that the
    // lock is in use; a text means that it was left by a workstation.
    if (!ownLock && !TakeChangeLock(false))
        return fPendingChange.empty() ? TChangeSettled::Held : TChangeSettled::LeftElsewhere;
    // Gives back the lock on every way out, but only when it was taken here: BeginChange calls
    // with the lock held and still needs it afterwards.
    struct TLetGo {
        TVariants* v;
        bool own;
        ~TLetGo() {
            if (!own) v->ReleaseChangeLock();
        }
    } letGo{this, ownLock};
    // Opened for writing because a write lock needs it. O_NOFOLLOW refuses a symbolic link with
    // ELOOP, and O_NONBLOCK keeps a pipe of that name from halting the program.
    varchange::TFd rec{::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    auto setAside = [&](const std::string& why) {
        // Once the record is out of the way nothing remains to settle, so the caller may go on. A
        // record that cannot be moved stays and blocks new changes.
        if (os::SetChangeRecordAside(name)) {
            DebugLog("Price-variant change record set aside (" + why + "): " + name, 45);
            return TChangeSettled::None;
        }
        if (os::GetLastError() == os::ERROR_BUSY) return TChangeSettled::Held;  // still being written
        DebugLog("Price-variant change record could not be set aside (" + why + "): " + name, 45);
        return TChangeSettled::Stays;
    };
    if (rec.fd < 0) {
        if (errno == ENOENT) return TChangeSettled::None;
        if (errno == EACCES || errno == EROFS || errno == EPERM) return WaitsForAWriter(name);
        return errno == ELOOP ? setAside("not a file") : TChangeSettled::Stays;
    }
    if (::fstat(rec.fd, &st) != 0) return TChangeSettled::Stays;
    if (!S_ISREG(st.st_mode)) return setAside("not a file");
    // Held: a change running in another program. The name must still lead to the locked record.
    if (!varchange::LockRecord(rec.fd)) return TChangeSettled::Held;
    if (!varchange::NameLeadsTo(name, rec.fd)) return TChangeSettled::Held;  // gone or made anew: looked at again
    const std::string bytes = summedrecord::ReadRecord(rec.fd, static_cast<std::size_t>(st.st_size));
    TChangeRecord record;
    // Written whole before anything changed: a record that is not whole began nothing.
    if (!varchange::Decode(bytes, record)) return setAside("empty or damaged");
    auto same = [](const std::string& a, const std::string& b) { return AsciiUpper(a) == AsciiUpper(b); };
    // The files must agree in number, order and name, with the case ignored. A record that lists
    // three variants in a folder with two fits nothing here, and applying it could change the
    // wrong files.
    bool known = same(record.KfmName, varchange::DiskName(FFilekfm->GetFileName())) &&
                 record.Variants.size() == FItems.size();
    for (std::size_t i = 0; known && i < FItems.size(); ++i)
        known = same(record.Variants[i].first, varchange::DiskName(FItems[i]->fileName()));
    if (!known) return setAside("it names other files than this folder's article and variant files");
    // Settling writes every file and removes the record: a program that may not is told so at once.
    bool mayWrite = !varchange::MayNotWrite(varchange::FolderOf(name), W_OK | X_OK) &&
                    !varchange::MayNotWrite(os::ResolvePath(FFilekfm->GetFileName()));
    for (std::size_t i = 0; mayWrite && i < FItems.size(); ++i)
        mayWrite = !varchange::MayNotWrite(os::ResolvePath(FItems[i]->fileName()));
    if (!mayWrite) {
        ::close(rec.fd);  // its lock goes: the look finds it not held
        // The descriptor is closed already; -1 marks it so and keeps the wrapper from closing that
        // number again.
        rec.fd = -1;
        return WaitsForAWriter(name);
    }
    // The record is removed only after the files are done. A program that ends in between leaves
    // it standing, and the next settling finds the finished steps by their keys and skips them.
    if (!ApplyLeftChange(record)) return TChangeSettled::Stays;
    ::unlink(name.c_str());
    varchange::SyncFolderOf(name);
    os::RemoveLeftoverTemporaries(name);
    DebugLog(std::string("Price-variant ") + (record.Deletion ? "deletion" : "insertion") + " of \"" + record.Key +
                 "\" left by an ended program " + (record.Deletion ? "completed" : "undone") + ": " + name,
             45);
    return TChangeSettled::None;
}

bool TVariants::ApplyLeftChange(const TChangeRecord& aRecord) {
    struct TState {
        tStammFile* File;
        bool WasOpen = false, Opened = false;
    };
    // The article file comes first and the variant files follow in list order; all of them must be
    // open for writing before the first one is changed.
    std::vector<TState> files{{FFilekfm}};
    for (auto& v : FItems) files.push_back({v->psFile()});
    // The files go back to how this program had them.
    auto restore = [&] {
        for (TState& s : files) {
            if (!s.Opened) continue;
            // An error with one file is swallowed here, so the remaining files still go back to
            // their earlier state.
            try {
                s.File->Close();
                if (s.WasOpen) s.File->Open();
            } catch (const std::exception&) {
            }
        }
    };
    TRaisingMode raising;
    try {
        {
            // Only where nobody holds the files: an open never waits for a change it cannot
            // settle now; the first program that can, does.
            TOpenWithoutWait now;
            for (TState& s : files) {
                s.WasOpen = s.File->IsOpen();
                // A file already open for writing is used as it is and left alone by restore. A
                // file open for reading is switched and reopened afterwards; a closed one is
                // closed again.
                if (s.WasOpen && !s.File->IsRO()) continue;
                // Set before the try, so that restore also closes or reopens a file whose switch
                // to writing failed.
                s.Opened = true;
                if (!s.File->TryOpenRW()) {
                    restore();
                    return false;
                }
            }
        }
        const std::string& key = aRecord.Key;
        if (aRecord.Deletion) {
            // A file that no longer holds the key is passed over, so the deletion goes on where
            // the ended program stopped.
            if (FFilekfm->FindEnt(key, false)) FFilekfm->DeleteStammEntry(FFilekfm->LastEnt());
            for (auto& v : FItems)
                if (v->psFile()->FindEnt(key, false)) v->psFile()->DeletePS(key);
        } else {
            // What the insertion added goes: a variant record of the key that stood before stays.
            for (std::size_t i = FItems.size(); i-- > 0;)
                if (!aRecord.Variants[i].second && FItems[i]->psFile()->FindEnt(key, false))
                    FItems[i]->psFile()->DeletePS(key);
            // If the key was not in the article file before, a record found now was added. If it
            // was, the count decides: 120 before and 121 now means one was added and goes; 120 now
            // means the insertion had not reached the file.
            if (FFilekfm->FindEnt(key, false) &&
                (!aRecord.KfmHadKey || FFilekfm->GetSize() > static_cast<int32_t>(aRecord.KfmCount)))
                FFilekfm->DeleteStammEntry(FFilekfm->LastEnt());
        }
    } catch (const std::exception& e) {
        // The error is logged and the record stays, so a later open tries again.
        DebugLog("Price-variant change left by an ended program could not be settled (" + std::string(e.what()) +
                     "): " + ChangeRecordName(),
                 45);
        restore();
        return false;
    }
    restore();
    return true;
}

// Frames one insertion or deletion: aKey names the article for the record and aBody does the work
// and notes each step in the transaction. There are three ways out: done, rolled back and
// reported, or left for settling.
void TVariants::RunChange(bool aDeletion, const std::function<std::string()>& aKey,
                          const std::function<void(tVariantTransaction&)>& aBody) {
    // Runs aBody with the fatal-error hook raising; a failure of the framework's kind rolls the
    // transaction back and is then reported in normal mode. Other exceptions pass on, and the
    // change's record stays for the next open to settle.
    tVariantTransaction transaction(aDeletion ? vtDeletion : vtInsertion);
    // The message is carried out of the block, so that ReportFatalError runs after the raising
    // mode has ended and does not raise into the handlers below.
    std::string failure;
    {
        TRaisingMode raising;
        try {
            BeginChange(aDeletion, aKey);
            aBody(transaction);
            // Step 0 is the article file, 1 to Count() are the variants and Count() + 1 is the
            // end, reached before the record is removed.
            Step(Count() + 1);
            EndChange();
        } catch (const Exception& e) {
            // The rollback already runs in the earlier mode. If BeginChange itself refused, the
            // transaction is empty, and neither the rollback nor EndChange has anything to do.
            raising.Off();
            failure = e.Message();
            try {
                transaction.rollback();
            } catch (...) {
                // A rollback that failed half-way leaves the files uneven, so the record must stay
                // for the settling.
                LeaveChange();
                throw;
            }
            // After a complete rollback the files have their earlier keys again and the record is
            // no longer needed.
            EndChange();
        } catch (...) {
            LeaveChange();
            throw;
        }
    }
    if (!failure.empty()) ReportFatalError(failure);
}

void TVariants::InsertToAllVariants(TKfmEntry& aKfmEntry, bool aUpdateMode, bool aSortIn) {
    const std::string key = aKfmEntry.GetNummer().Str();
    RunChange(false, [&] { return key; }, [&](tVariantTransaction& transaction) {
        Step(0);
        // In update mode the caller has the files open for writing already and keeps them so;
        // otherwise each file is opened for its own step and reopened normally after it.
        if (!aUpdateMode) FFilekfm->OpenRW();
        if (aSortIn)
            SortInKfmEntry(*FFilekfm, aKfmEntry);
        else
            AddKfmEntry(*FFilekfm, aKfmEntry);
        // The transaction gets a clone, so later changes to the caller's entry do not alter what a
        // rollback looks for.
        transaction.addKfmEntry(std::dynamic_pointer_cast<TKfmEntry>(aKfmEntry.cloneAsKfmEntry()), FFilekfm);
        if (!aUpdateMode) {
            FFilekfm->Close();
            FFilekfm->Open();
        }
        for (int32_t i = 1; i <= Count(); ++i) {
            TKfmVariant* v = Items(i);
            Step(i);
            auto clone = std::dynamic_pointer_cast<TKfmEntry>(aKfmEntry.cloneAsKfmEntry());
            // A new article enters the other price variants as inactive, without currency and with
            // prices of 0. With FPreisVar 2 and three variants this meets variant 3. Kind
            // taHinweis is not marked inactive, and kind taHilfsprofil keeps its colour prices.
            if (aUpdateMode && v->varType() == vtPreise && i != FPreisVar) {
                if (clone->GetTeilart() != taHinweis) clone->SetGeloeschtInVar(true);
                clone->SetWaehr("");
                if (clone->GetTeilart() != taHilfsprofil)
                    for (int32_t c = 1; c <= clone->GetColsCount(); ++c) clone->GetColorEntry(c)->SetPrice(0);
            }
            IKfmVariantEntry ps = v->FillVariantFromKfmRec(*clone, nullptr);
            tFileKfmPS* f = v->psFile();
            if (!aUpdateMode) f->OpenRW();
            if (f->FindEnt(ps->GetNummer().Str(), false)) {
                // A record that stood before is updated and not noted in the transaction, because
                // a rollback deletes what is noted and would take away a record this insertion did
                // not make.
                v->updatePSEntry(*ps);
            } else {
                if (aSortIn)
                    v->sortInPSEntry(*ps);
                else
                    v->addPSEntry(*ps);
                transaction.addPsEntry(ps, f);
            }
            if (!aUpdateMode) {
                f->Close();
                f->Open();
            }
        }
    });
}

void TVariants::KfmSortInEntToAllVariants(TKfmEntry& aKfmEntry, bool aUpdateMode) {
    InsertToAllVariants(aKfmEntry, aUpdateMode, true);
}

void TVariants::KfmAddNewEntryToAllVariants(TKfmEntry& aKfmEntry, bool aUpdateMode) {
    InsertToAllVariants(aKfmEntry, aUpdateMode, false);
}

void TVariants::AddEntryToCurrentVariants(TKfmEntry& aKfmEntry, bool aAddToKfmFile, bool aAddToPriceVariant,
                                          bool aAddToMainVariant) {
    // Appends to the chosen files without opening them, without a change record and without a
    // rollback. All three are left to the caller, which must also keep the remaining variants
    // parallel.
    if (aAddToKfmFile) AddKfmEntry(*FFilekfm, aKfmEntry);
    if (FItems.empty()) return;
    if (aAddToMainVariant) Items(1)->addPSEntry(*Items(1)->FillVariantFromKfmRec(aKfmEntry, nullptr));
    if (aAddToPriceVariant && FPreisVar > 0)
        Items(FPreisVar)->addPSEntry(*Items(FPreisVar)->FillVariantFromKfmRec(aKfmEntry, nullptr));
}

void TVariants::UpdateVariant(int32_t aItem, TKfmEntry& aKfmEntry, bool aDoOpenRW, TKFMDatachangeStates aStates) {
    TKfmVariant* v = Items(aItem);
    // The variant entry is built anew from the article, so values that the variant alone held are
    // replaced by the article's.
    IKfmVariantEntry ps = v->FillVariantFromKfmRec(aKfmEntry, nullptr);
    if (aDoOpenRW) v->psFile()->OpenRW();
    v->updatePSEntry(*ps, aStates);
    if (aDoOpenRW) {
        v->psFile()->Close();
        v->psFile()->Open();
    }
}

void TVariants::WriteEntryToCurrentVariants(int32_t aIndex, TKfmEntry& aKfmEntry, bool aAddToKfmFile,
                                            bool aAddToPriceVariant, bool aAddToMainVariant, bool aDoOpenRW,
                                            TKFMDatachangeStates aStates) {
    if (aAddToKfmFile) {
        if (aDoOpenRW) FFilekfm->OpenRW();
        WriteKfmEntry(*FFilekfm, aIndex, aKfmEntry, aStates);
        if (aDoOpenRW) {
            FFilekfm->Close();
            FFilekfm->Open();
        }
    }
    // With fewer than two variants there is no price variant to serve, and the article file alone
    // is written.
    if (Count() < 2) return;
    if (aAddToMainVariant) UpdateVariant(1, aKfmEntry, aDoOpenRW, aStates);
    if (aAddToPriceVariant && FPreisVar > 0) UpdateVariant(FPreisVar, aKfmEntry, aDoOpenRW, aStates);
}

void TVariants::WriteEntryToAllVariants(int32_t aIndex, TKfmEntry& aKfmEntry, bool aDoOpenRW) {
    // The article file is written once with the variants switched off, then all variants get the
    // same values. The prices of the variants that are not current are overwritten as well.
    WriteEntryToCurrentVariants(aIndex, aKfmEntry, true, false, false, aDoOpenRW);
    for (int32_t i = 1; i <= Count(); ++i) UpdateVariant(i, aKfmEntry, aDoOpenRW, KFMDataChangeBit(KfmWriteAll));
}

void TVariants::WriteEntryToCurrentVariantsWithoutOpenRW(int32_t aIndex, TKfmEntry& aKfmEntry,
                                                         bool aSetInactiveinAllOtherPriceVariants) {
    WriteEntryToCurrentVariants(aIndex, aKfmEntry, true, true, true, false);
    // An article that is itself deleted is inactive everywhere already, so the other price
    // variants are left alone.
    if (!aSetInactiveinAllOtherPriceVariants || aKfmEntry.GetGeloescht()) return;
    for (int32_t i = 1; i <= Count(); ++i) {
        TKfmVariant* v = Items(i);
        if (v->varType() != vtPreise || i == FPreisVar) continue;
        tStKfmPS rec;
        // Relies on the files being parallel: the same index must lead to the same article in
        // each. The number is compared before anything is written, and a variant that differs is
        // reported and skipped.
        v->psFile()->ReadEnt(aIndex, rec);
        if (AsciiUpper(rec.Nummer.Str()) != AsciiUpper(aKfmEntry.GetNummer().Str())) {
            ReportFatalError("Variant " + std::to_string(i) + " invalid: " + aKfmEntry.getDisplayableNumber());
            continue;
        }
        if (!rec.geloescht) {
            rec.geloescht = 1;
            // The record alone is written; the colours and their prices in this variant stay for
            // the day the article is made active again.
            v->psFile()->WriteEntWithoutColors(aIndex, rec);
        }
    }
}

namespace {
std::string KeyAt(tFileKfm& aFile, int32_t aSnr) {
    tStKfm rec = NewKfmRecord();
    aFile.ReadEnt(aSnr, rec);
    return rec.Nummer.Str();
}
}  // namespace

void TVariants::KfmDeleteEnt(int32_t aSnr) {
    // The key is read through the index when the change begins, as the record on disk must name
    // the article itself: an index means nothing once records have moved.
    RunChange(true, [&] { return KeyAt(*FFilekfm, aSnr); }, [&](tVariantTransaction& transaction) {
        Step(0);
        FFilekfm->OpenRW();
        std::shared_ptr<TKfmEntry> entry = ReadKfmEntry(*FFilekfm, aSnr);
        // Every list is read now, so that a rollback restores the article whole.
        entry->EnsureSubEntriesAreLoaded();
        transaction.addKfmEntry(entry, FFilekfm);
        FFilekfm->DeleteStammEntry(aSnr);
        FFilekfm->Close();
        FFilekfm->Open();
        // Taken from the entry in memory, since after the deletion the index may lead to another
        // article.
        const std::string key = entry->GetNummer().Str();
        for (int32_t i = 1; i <= Count(); ++i) {
            Step(i);
            tFileKfmPS* f = Items(i)->psFile();
            f->OpenRW();
            // The variant entry with its lists, so that a rollback brings it back whole.
            IKfmVariantEntry ps = f->FindStammEntry(key, false);
            if (ps) {
                // The lists are loaded before DeletePS removes them from the side files.
                ps->LoadDeprecatedSubEntries(ses_All);
                ps = ps->cloneVariant();
            } else {
                // A variant without the article gets a bare record with the number in the
                // transaction. A rollback then adds it there, and the files hold the same keys.
                tStKfmPS rec{};
                rec.Nummer = tStKey(key);
                ps = std::make_shared<tKfmVariantEntry>(rec);
            }
            f->DeletePS(key);
            transaction.addPsEntry(ps, f);
            f->Close();
            f->Open();
        }
    });
}

void TVariants::KfmDeleteEntWithoutOpenRW(int32_t aSnr) {
    // The caller has the files open for writing and keeps them so. There is no rollback here: the
    // change record is the only safeguard.
    BeginChange(true, [&] { return KeyAt(*FFilekfm, aSnr); });
    try {
        Step(0);
        // The number is read before the deletion, as the variants are searched by it and not by
        // the index.
        tStKfm rec = NewKfmRecord();
        FFilekfm->ReadEnt(aSnr, rec);
        FFilekfm->DeleteStammEntry(aSnr);
        for (int32_t i = 1; i <= Count(); ++i) {
            Step(i);
            Items(i)->psFile()->DeletePS(rec.Nummer.Str());
        }
        Step(Count() + 1);
    } catch (...) {
        // The record stays, and the next settling completes the deletion in the files not yet
        // reached.
        LeaveChange();
        throw;
    }
    EndChange();
}

void TVariants::KfmCheck() {
    if (FItems.empty()) return;
    // A change an ended program left is settled first; one under way elsewhere is waited for. One
    // that this program may not settle is what the check reports: the files differ only by it.
    if (!SettleLeftChange(true, false) && !fPendingChange.empty()) {
        DebugLog(fPendingChange, 45);
        ReportErrorMessage(fPendingChange);
        fToldPendingChange = fPendingChange;
        return;
    }
    // Both tests are needed: the sizes show surplus or missing records, and the search for each
    // article number shows variants that hold as many records but other keys.
    const int32_t n = FFilekfm->GetSize();
    for (int32_t i = 1; i <= Count(); ++i) {
        tFileKfmPS* f = Items(i)->psFile();
        const int32_t m = f->GetSize();
        if (m != n)
            ReportFatalError("Variante \"" + Items(i)->varName() + "\"",
                             "Grösse unterschiedlich zur Kfm.dat: Variante:" + std::to_string(m) +
                                 " Kfm:" + std::to_string(n));
        for (int32_t r = 1; r <= n; ++r) {
            tStKfm rec = NewKfmRecord();
            FFilekfm->ReadEnt(r, rec);
            // With true, a missing number is reported by the variant file itself.
            f->FindEnt(rec.Nummer.Str(), true);
        }
    }
}

void TVariants::KfmCompleteKfmDat() {
    if (FItems.empty() || FPreisVar == 0) return;
    const int32_t n = FFilekfm->GetSize();
    // The progress window, where there is a user interface to show it in.
    std::unique_ptr<TWinStatus> status;
    // Both the application object and the Qt instance must exist, so a run without a user
    // interface does the work without the window.
    if (Application && QCoreApplication::instance()) {
        status = std::make_unique<TWinStatus>(TranslateText("Erstelle...", 5, 20825),
                                              TranslateText("Erstelle Kfm.dat", 5, 20826), true, nullptr);
        status->SetMax(n);
    }
    // Only the article file is opened for writing; the variant files are read. Afterwards the
    // article file holds the merged values of the current price variant itself.
    FFilekfm->OpenRW();
    std::shared_ptr<TKfmEntry> entry;
    for (int32_t i = 1; i <= n; ++i) {
        entry = ReadKfmEntry(*FFilekfm, i);
        if (status) status->SetPosition(i);
        if (OnCompleteProgress) OnCompleteProgress(i, n);
        // With true, an article that is inactive in the current price variant becomes inactive in
        // the article file, since that file is to be complete without its variants.
        MergeCurrentVariantsToKfm(*entry, true);
        // The merge changes the record, the colours and the discount groups only: the other lists
        // stay as stored and are not rewritten.
        tStKfm rec;
        entry->GetRecord(&rec);
        FFilekfm->WriteEnt(i, &rec);
        FFilekfm->SaveColors(*entry, KFMDataChangeBit(KfmWriteAll));
        entry->SaveDiscountGroupsToFile();
    }
    FFilekfm->Close();
}

bool TVariants::KfmKomplettGeloescht(const tStKfm& aRecord) {
    for (auto& v : FItems) {
        // A variant that lacks the article is reported by the search and then does not count as
        // active. One active variant is enough for false; without variants the answer is true.
        tStKfmPS* rec = v->psFile()->FindEnt(aRecord.Nummer.Str(), true);
        if (rec && !rec->geloescht) return false;
    }
    return true;
}

// ---- the process-wide instance --------------------------------------------------------------

namespace {
std::mutex gVariantsLock;
std::unique_ptr<TVariants> gVariants;
}  // namespace

// Made on the first call from the system master data folder. The mutex covers making and freeing,
// not the use of the returned pointer, which belongs to the global and is invalid after
// FreeVariants.
TVariants* GetVariants() {
    std::lock_guard g(gVariantsLock);
    if (!gVariants) gVariants = std::make_unique<TVariants>(GetPathSystemStamm());
    return gVariants.get();
}

void FreeVariants() {
    std::lock_guard g(gVariantsLock);
    // The destructor closes the variant files and leaves an unfinished change's record on disk.
    // The next GetVariants reads the ini file afresh.
    gVariants.reset();
}

}  // namespace quor
