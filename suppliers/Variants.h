#pragma once
// The price variants of a master-data folder: VARIANTS.INI lists them; each has its article
// file of its own (P80*.DAT), kept record for record parallel to the article file. TVariants reads
// the list, merges the current variants into article entries, and adds, writes and deletes
// articles in the article file and every variant file together, undoing a half-done insertion or
// deletion.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.Entry.h"
#include "articles/st_main.kfmImpl.h"
#include "suppliers/KfmPS.h"
#include "suppliers/Supplier.h"

namespace quor {

class TSupplierXMLFile;
class TVariants;
class TVariantsChangeLock;

enum TVariantTyp : uint8_t { vtUndefined, vtMain, vtPreise };

class TKfmVariant {
public:
    TKfmVariant(TVariants* aOwner, TVariantTyp aTyp);
    virtual ~TKfmVariant();
    TKfmVariant(const TKfmVariant&) = delete;
    TKfmVariant& operator=(const TKfmVariant&) = delete;

    virtual std::string GetExt() = 0;
    // Re-points the file to the owner's folder and creates it empty.
    virtual void CreateFiles();
    virtual void initFiles(const std::string& aPath) = 0;
    virtual IKfmVariantEntry readPSEntry(int32_t aIndex);
    virtual void addPSEntry(tKfmVariantEntry& aEntry);
    virtual void sortInPSEntry(tKfmVariantEntry& aEntry);
    void updatePSEntry(tKfmVariantEntry& aEntry) { updatePSEntry(aEntry, KFMDataChangeBit(KfmWriteAll)); }
    virtual void updatePSEntry(tKfmVariantEntry& aEntry, TKFMDatachangeStates aStates);
    virtual void MergeVariantToKfmRec(TKfmEntry& aKfm, tKfmVariantEntry& aPs, bool aTakeInactiveFlagFromPriceVariant) = 0;
    // Fills aPs (a new entry when null) from the article and returns it.
    virtual IKfmVariantEntry FillVariantFromKfmRec(TKfmEntry& aKfm, IKfmVariantEntry aPs) = 0;
    virtual std::string toString() = 0;

    void close();
    bool Exist();
    void MakeLocal(bool aLocal);
    void ReAssign(const std::string& aPath);

    const std::string& varName() const { return fVarName; }
    TVariantTyp varType() const { return fVarType; }
    int32_t varNumber() const { return fVarNumber; }
    tFileKfmPS* psFile() const { return fFile.get(); }
    std::string fileName() const { return fFile ? fFile->GetFileName() : std::string(); }

protected:
    friend class TVariants;
    std::unique_ptr<tFileKfmPS> fFile;
    std::string fVarName;
    TVariantTyp fVarType;
    int32_t fVarNumber = 0;
    bool fLocal = false;
    TVariants* fOwner;
};

class TKFmMainVariant : public TKfmVariant {
public:
    explicit TKFmMainVariant(TVariants* aOwner) : TKfmVariant(aOwner, vtMain) {}
    std::string GetExt() override { return {}; }
    void initFiles(const std::string& aPath) override;
    void MergeVariantToKfmRec(TKfmEntry& aKfm, tKfmVariantEntry& aPs, bool aTakeInactiveFlagFromPriceVariant) override;
    IKfmVariantEntry FillVariantFromKfmRec(TKfmEntry& aKfm, IKfmVariantEntry aPs) override;
    std::string toString() override { return {}; }
};

class TKfmPriceVariant : public TKfmVariant {
public:
    TKfmPriceVariant(TVariants* aOwner, int32_t aNumber, const std::string& aName);
    std::string GetExt() override { return "_P" + std::to_string(fVarNumber); }
    void initFiles(const std::string& aPath) override;
    IKfmVariantEntry readPSEntry(int32_t aIndex) override;
    void MergeVariantToKfmRec(TKfmEntry& aKfm, tKfmVariantEntry& aPs, bool aTakeInactiveFlagFromPriceVariant) override;
    IKfmVariantEntry FillVariantFromKfmRec(TKfmEntry& aKfm, IKfmVariantEntry aPs) override;
    std::string toString() override { return "P" + std::to_string(fVarNumber); }
    IKfmVariantEntry findPsEntry(const std::string& aNummer, bool aFatalErrorIfNotFound);
    TKfmColorEntryHandler* colorEntryHandler() const { return fFile ? fFile->ColorEntryHandler.get() : nullptr; }
    TKfmDiscountGroupHandler* discountGroupHandler() const {
        return fFile ? fFile->DiscountGroupHandler.get() : nullptr;
    }
};

// ---- transactions -------------------------------------------------------------------------

enum tVariantTransactionType : uint8_t { vtInsertion, vtDeletion };

class tVariantTransactionEntry {
public:
    explicit tVariantTransactionEntry(tStammFile* aFile) : fStammFile(aFile) {}
    virtual ~tVariantTransactionEntry() = default;
    virtual void rollbackInsertion() = 0;
    virtual void rollbackDeletion() = 0;

protected:
    tStammFile* fStammFile;
};

class tVariantTransactionEntryKfm : public tVariantTransactionEntry {
public:
    tVariantTransactionEntryKfm(std::shared_ptr<TKfmEntry> aEntry, tFileKfm* aFile)
        : tVariantTransactionEntry(aFile), fKfmEntry(std::move(aEntry)) {}
    void rollbackInsertion() override;
    void rollbackDeletion() override;

private:
    std::shared_ptr<TKfmEntry> fKfmEntry;
};

class tVariantTransactionEntryKfmPs : public tVariantTransactionEntry {
public:
    tVariantTransactionEntryKfmPs(IKfmVariantEntry aEntry, tFileKfmPS* aFile)
        : tVariantTransactionEntry(aFile), fPsEntry(std::move(aEntry)) {}
    void rollbackInsertion() override;
    void rollbackDeletion() override;

private:
    IKfmVariantEntry fPsEntry;
};

class tVariantTransaction {
public:
    explicit tVariantTransaction(tVariantTransactionType aType) : fRollbackType(aType) {}
    void addKfmEntry(std::shared_ptr<TKfmEntry> aEntry, tFileKfm* aFile);
    void addPsEntry(IKfmVariantEntry aEntry, tFileKfmPS* aFile);
    void rollback();

private:
    tVariantTransactionType fRollbackType;
    std::vector<std::unique_ptr<tVariantTransactionEntry>> fEntries;
};

// ---- the article file's entry operations ---------------------------------------------------

// An article entry of record snr (1-based) with every list wired to the file's sub-files.
std::shared_ptr<TKfmEntry> ReadKfmEntry(tFileKfm& aFile, int32_t aSnr);
// The record and every list: appended, sorted in, or written over record aIndex.
void AddKfmEntry(tFileKfm& aFile, TKfmEntry& aEntry);
void SortInKfmEntry(tFileKfm& aFile, TKfmEntry& aEntry);
void WriteKfmEntry(tFileKfm& aFile, int32_t aIndex, TKfmEntry& aEntry,
                   TKFMDatachangeStates aStates = KFMDataChangeBit(KfmWriteAll));

// ---- the variant manager -------------------------------------------------------------------

class TVariants {
public:
    static constexpr const char* IniName = "VARIANTS.INI";
    // Null files: the global article file and the shared supplier file.
    TVariants(const std::string& aPath, tFileKfm* aFileKfm = nullptr, TSupplierXMLFile* aFileSupplier = nullptr);
    ~TVariants();
    TVariants(const TVariants&) = delete;
    TVariants& operator=(const TVariants&) = delete;

    // 1-based; ERangeError outside 1..Count.
    TKfmVariant* Items(int32_t aIndex) const;
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    int32_t PriceVariantCount() const;
    const std::string& Path() const { return FPath; }
    tFileKfm* FileKfm() const { return FFilekfm; }
    int32_t PreisVar() const { return FPreisVar; }
    void SetPreisVar(int32_t aValue) { FPreisVar = aValue; }
    std::string GetPreisVarStr();
    void SetPreisVarStr(const std::string& aValue);
    bool local() const { return fLocal; }

    void WriteIni();
    void Setvars(int32_t aPreisVar);
    int32_t GetVarIndex(int32_t aVarNr, TVariantTyp aTyp) const;
    int32_t GetVarIndex(const std::string& aVarName, TVariantTyp aTyp) const;
    std::string GetBezeichnung(TVariantTyp aTyp, int32_t aNr) const;
    bool hasVariants() const { return Count() > 1; }
    int32_t GetCurrentPriceVariant(const TSupplier* aSupplier);
    bool GetColorsPerPriceVariant(TKfmEntry& aKfmEntry);

    std::shared_ptr<TKfmEntry> KfmReadEnt(int32_t aSnr, std::shared_ptr<TKfmEntry> aKfmEntry,
                                          bool aTakeInactiveFlagFromPriceVariant);
    void MergeCurrentVariantsToKfm(TKfmEntry& aKfmEntry, bool aTakeInactiveFlagFromPriceVariant);
    void MergeVariantToKfm(TKfmEntry& aKfmEntry, int32_t aVarIndex, bool aTakeInactiveFlagFromPriceVariant);
    void MakeLocal(bool aLocal);
    void ReAssign(const std::string& aPath);

    // ---- keeping the variant files parallel to the article file ----
    void KfmOpenRW();
    void KfmOpen();
    void KfmClose();
    void KfmSort();
    void KfmCacheWholeFile(bool aEnabled);
    void KfmSortInEntToAllVariants(TKfmEntry& aKfmEntry, bool aUpdateMode);
    void KfmAddNewEntryToAllVariants(TKfmEntry& aKfmEntry, bool aUpdateMode);
    void AddEntryToCurrentVariants(TKfmEntry& aKfmEntry, bool aAddToKfmFile, bool aAddToPriceVariant,
                                   bool aAddToMainVariant);
    void WriteEntryToCurrentVariants(int32_t aIndex, TKfmEntry& aKfmEntry, bool aAddToKfmFile = true,
                                     bool aAddToPriceVariant = true, bool aAddToMainVariant = true,
                                     bool aDoOpenRW = true,
                                     TKFMDatachangeStates aStates = KFMDataChangeBit(KfmWriteAll));
    void WriteEntryToAllVariants(int32_t aIndex, TKfmEntry& aKfmEntry, bool aDoOpenRW);
    void WriteEntryToCurrentVariantsWithoutOpenRW(int32_t aIndex, TKfmEntry& aKfmEntry,
                                                  bool aSetInactiveinAllOtherPriceVariants);
    void KfmDeleteEnt(int32_t aSnr);
    void KfmDeleteEntWithoutOpenRW(int32_t aSnr);
    void KfmCheck();
    // Progress of KfmCompleteKfmDat: (position, maximum); empty: none shown.
    std::function<void(int32_t aPosition, int32_t aMax)> OnCompleteProgress;
    void KfmCompleteKfmDat();
    bool KfmKomplettGeloescht(const tStKfm& aRecord);

    // Called before each variant file takes or loses an article (index 1..Count), before the
    // article file (0) and after the last variant file, before the change is closed (Count + 1);
    // tests fail or end the program there.
    std::function<void(int32_t aItem)> BeforeVariantChange;

    // The record of an insertion or deletion under way, beside the main variant's file; empty
    // without variants. A change an ended program left is completed (a deletion) or undone (an
    // insertion) by the next KfmOpen, KfmOpenRW, KfmSort, KfmCheck, insertion or deletion.
    std::string ChangeRecordName() const;
    // What this program was told of a change an ended program left that it may not settle (it may
    // only read the folder, or the medium is read-only); empty when none stands.
    const std::string& PendingChange() const { return fPendingChange; }

private:
    // NeedsWriter: a change an ended program left, which only a program that may write settles.
    // LeftElsewhere: the change's writer lock another workstation left, not yet to be cleared.
    enum class TChangeSettled : uint8_t { None, Held, Stays, NeedsWriter, LeftElsewhere };
    struct TChangeRecord;
    // Settles a change another program left; with aWait a change under way elsewhere (its record
    // held) is waited for as an open waits for a writer; one this program may not settle is not
    // waited for, and the user is told of it once (with aTell). False while one still stands.
    bool SettleLeftChange(bool aWait, bool aTell = true);
    // The change the record tells of stays for a program that may write: PendingChange says so.
    TChangeSettled WaitsForAWriter(const std::string& aRecord);
    TChangeSettled SettleLeftChangeOnce();
    bool ApplyLeftChange(const TChangeRecord& aRecord);
    // Writes the record of the change about to begin and holds it; ends with EndChange.
    void BeginChange(bool aDeletion, const std::function<std::string()>& aKey);
    // The change is whole (or rolled back): the record goes.
    void EndChange();
    // The change stays for the next program to settle: the record is let go of.
    void LeaveChange();
    // The writer lock of the folder's change (one lock from files/, which holds where a share hides
    // other workstations' locks): true when this manager holds it now; aWait waits for a live
    // holder as an open waits for a writer. False with fPendingChange set when another workstation
    // left it (told at once), else while another holds it.
    bool TakeChangeLock(bool aWait);
    void ReleaseChangeLock();
    void RunChange(bool aDeletion, const std::function<std::string()>& aKey,
                   const std::function<void(tVariantTransaction&)>& aBody);
    void Step(int32_t aItem) {
        if (BeforeVariantChange) BeforeVariantChange(aItem);
    }

    void UnpackVariants();
    void ReadVariants();
    void InsertToAllVariants(TKfmEntry& aKfmEntry, bool aUpdateMode, bool aSortIn);
    void UpdateVariant(int32_t aItem, TKfmEntry& aKfmEntry, bool aDoOpenRW, TKFMDatachangeStates aStates);

    int32_t FPreisVar = 0;
    std::vector<std::unique_ptr<TKfmVariant>> FItems;
    std::string FPath;
    tFileKfm* FFilekfm = nullptr;
    TSupplierXMLFile* fSupplierFile = nullptr;
    ISupplier fSupplier;
    bool fLocal = false;
    int fChangeFd = -1;  // the held record of this manager's change under way
    std::unique_ptr<TVariantsChangeLock> fChangeLock;  // held from a change's record to its end
    std::string fPendingChange, fToldPendingChange;
};

// The process-wide variant manager of the system master-data folder, created on first use (it
// unpacks and writes files, so nothing creates it at start-up); FreeVariants ends it.
TVariants* GetVariants();
void FreeVariants();

}  // namespace quor
