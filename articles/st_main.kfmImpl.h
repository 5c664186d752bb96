#pragma once
// The article master file "KFM114.DAT": 708-byte article records sorted by key, ten sub-files
// with the per-article lists, the customer overrides "CustKfm.xml", the seven older record
// formats and their conversion, hash keys for numbers that do not fit a key, and the drawing
// references. TFileKfmCad is the same record file as "KFMCAD.DAT", without sub-files and formats.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.AuxProfileRefs.h"
#include "articles/Kfm.BaseBodyReplacements.h"
#include "articles/Kfm.LabourHours.h"
#include "articles/Kfm.PlaceholderReplacements.h"
#include "articles/Kfm.PtPaInfo.h"
#include "articles/Kfm.RemarkParts.h"
#include "articles/Kfm.SubArticles.h"
#include "articles/st_kfm.types.h"
#include "articles/st_main.kfmConverter.h"
#include "articles/st_stammfilewithcolorfile.h"
#include "cad/QuorCadZip.Types.h"
#include "platform/os/Streams.h"

namespace quor {

class IKfmEntry;
class TKfmEntry;
struct TArticleSubEntryHandlers;
class tFileKfm;

// The customer override file as the article file needs it; the overrides unit registers it.
struct TKfmCustomerFileKind {
    // A new file object for "CustKfm.xml" in the folder; the article file owns it.
    std::function<IStammXmlFile*(const std::string& aFolder)> Create;
    // The conversions' view of that file.
    std::function<std::unique_ptr<IKfmOverrideStore>(IStammXmlFile* aFile)> Store;
};
void RegisterKfmCustomerFileKind(TKfmCustomerFileKind aKind);

// Makes the entry of a record with the file's handlers; the article entry unit registers it.
using TKfmEntryFromRecordFunc = std::function<std::shared_ptr<IKfmEntry>(tFileKfm& aFile, const tStKfm& aRecord)>;
void RegisterKfmEntryFromRecord(TKfmEntryFromRecordFunc aFunc);
// The displayable number of a record; the article entry unit registers it. Without it, the
// stored key text.
using TKfmRecordNumberFunc = std::function<std::string(const tStKfm& aRecord)>;
void RegisterKfmRecordNumber(TKfmRecordNumberFunc aFunc);
std::string KfmRecordNumber(const tStKfm& aRecord);
std::string KfmRecordNumber(const std::string& aKey);

// The process-wide article master file (not owned).
tFileKfm* GetGlobalKfmFile();
void SetGlobalKfmFile(tFileKfm* aFile);

// The 12-character hash text of an article number (UTF-8).
std::string KfmHashText(std::string_view aNumber);
// Whether every character of the number may stand in a key as it is.
bool IsKfmKeyText(std::string_view aNumber);

// Which converter or extra step a format step takes.
enum class TKfmConversionStep {
    PlainCopy,
    Kfm71_80,           // from the 1307-byte records
    Kfm80_71,           // to the 1307-byte records
    Upgrade90_110,      // 732 -> 708
    Downgrade110_90,    // 708 -> 732
    AddBaseBodyFile,    // KFM110 -> KFM113
    DropBaseBodyFile,   // KFM113 -> KFM110
    AddPlaceholderFile, // KFM113 -> KFM114
    DropPlaceholderFile // KFM114 -> KFM113
};
TKfmConversionStep ChooseKfmConversionStep(const tStOldFormat& AltF, const tStOldFormat& NeuF);

class tFileKfm : public TStammFileWithColorAndSetFile {
public:
    static constexpr const char* FileName = "KFM114.DAT";
    explicit tFileKfm(const std::string& aPath);
    ~tFileKfm() override;
    std::string ClassName() const override { return "tFileKfm"; }
    static std::unique_ptr<tFileKfm> CreateWithoutCostumerKfm(const std::string& aPath);

    // Sub-file names; empty: the sub-file's default.
    virtual std::string GetAuxProfileReferenceFileName() { return {}; }
    virtual std::string GetLabourHourFileName() { return {}; }
    virtual std::string GetRemarkPartFileName() { return {}; }
    virtual std::string GetSubArticleFileName() { return {}; }
    virtual std::string GetPtPaInfoFileName() { return {}; }
    virtual std::string GetBaseBodyReplacementFileName() { return {}; }
    virtual std::string GetPlaceholderReplacementFileName() { return {}; }

    // ---- record file operations ----------------------------------------------------------
    // A reader that must not write converts the article records into a private copy; the
    // sub-files and the overrides stay read-only where they are.
    void CheckOldFormats() override;
    void ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    void ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& Info,
                       int32_t indexInFile) override;
    void ConvertEnd(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    void ConvertBeforeSwitch(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    // The article with every list and its override, as one change (DeleteEntryWhole).
    void DeleteStammEntry(int32_t index) override;
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    std::string GetPrimaryAlias(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    bool GetVCSRec(const void* v, tVCSRec& VCS) override;
    void SetVCSRec(void* v, const tVCSRec& VCS) override;
    std::string GetVCSName() override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    tStammFileTypeEnum GetStammFileType() override { return sft_Kfm; }
    std::string GetAggregatedXmlFilePath(const std::string& aPath, IStammXmlFile* aXmlFile) override;

    // ---- reading -------------------------------------------------------------------------
    using tStammFile::ReadEnt;
    void ReadEnt(int32_t n, tStKfm& aRecord) { tStammFile::ReadEnt(n, &aRecord); }
    // The found record (the search's copy) or null; with aNotFoundError a missing key raises.
    tStKfm* FindEnt(const std::string& aKey, bool aNotFoundError);
    tStKfm* FindNextKfmEnt() { return static_cast<tStKfm*>(tStammFile::FindNextEnt()); }
    // ---- entries: every entry handed out has the file's handlers and override file -------
    std::shared_ptr<IStammEntry> ReadStammEntry(int32_t index) override;
    void WriteStammEntry(int32_t index, const std::shared_ptr<IStammEntry>& value) override;
    void AddStammEntry(const std::shared_ptr<IStammEntry>& value) override;
    void SortInStammEntry(const std::shared_ptr<IStammEntry>& value) override;
    std::shared_ptr<IKfmEntry> ReadKfmEntry(int32_t n);
    void ReadAndFillKfmEntry(int32_t n, TKfmEntry& aEntry);
    std::shared_ptr<IKfmEntry> findStammEntry(const std::string& aKey, bool aFatalErrorIfNotFound);
    bool findAndFillStammEntry(const std::string& aKey, TKfmEntry& aEntry, bool aFatalErrorIfNotFound);
    std::shared_ptr<IKfmEntry> FindNextEntry();
    // Empties the reference when the search has no further record.
    void FindAndFillNextEntry(std::shared_ptr<TKfmEntry>& aEntry);
    TArticleSubEntryHandlers SubEntryHandlers();
    void AssignSubEntryHandlers(TKfmEntry& aEntry);
    // Record first, then list by list, then the customer override.
    void WriteKfmEntry(int32_t index, TKfmEntry& aEntry);
    void WriteKfmEntry(int32_t index, TKfmEntry& aEntry, TKFMDatachangeStates aChangeStates);
    int32_t SortInKfmEntry(TKfmEntry& aEntry);
    void AddKfmEntry(TKfmEntry& aEntry);

    // ---- keys ----------------------------------------------------------------------------
    // The key an article number is stored under (number in UTF-8).
    std::string GetHash(const std::string& aSupplierKey, const std::string& aNumber);
    // The keys FindEntHash tries, in order.
    std::vector<std::string> FindEntHashCandidates(const std::string& aSupplierKey, const std::string& aNumber);
    // The first candidate that is stored; empty when none is.
    std::string FindEntHash(const std::string& aSupplierKey, const std::string& aNumber);

    // ---- drawings ------------------------------------------------------------------------
    // The drawing reference: empty, "#H" for an auxiliary profile, the drawing file, or the
    // archive name, ";" and the archive entry's file GUID.
    std::string FindCAD(const tStKfm& aRecord);
    std::string FindCAD(const std::string& aNumberText);
    // The drawing's bytes, or null.
    std::unique_ptr<os::TMemoryStream> FindCadStream(const tStKfm* aRecord);
    std::unique_ptr<os::TMemoryStream> FindCadStream(const std::string& aKey);
    // The drawing's file age (archive: its timestamp); -1 without one.
    int32_t GetCadFileAge(const tStKfm* aRecord);
    // Replaces the drawing when version control allows it.
    void ReplaceCadStream(const tStKfm& aRecord, os::TStream& aStream);
    // True when the drawing may be saved: version control off, or the drawing not locked (its
    // revision is then brought forward).
    bool UpdateCADREvision(tStKfm& aRecord, bool aNewRecord);
    bool UpdateCADREvision(const std::string& aKey, bool aNewRecord);
    // The archive's file name beside the record file.
    std::string CadArchiveName();
    // Drawing-search records that name an article by key (kinds 1 and 2); others give nothing.
    std::unique_ptr<os::TMemoryStream> SearchCadStream(const ICadSearchInfo& aInfo);
    void UpdateCadStream(const ICadSearchInfo& aInfo, os::TStream& aStream);
    void SetVCSCadMode(bool aValue) { fIsVCSCad = aValue; }
    bool VCSCadMode() const { return fIsVCSCad; }

    // ---- customer overrides --------------------------------------------------------------
    bool GetCustomerKfmEnabled() const { return fCustomerKfmEnabled; }
    void SetCustomerKfmEnabled(bool aValue);
    IStammXmlFile* CustomerKfmXMLFile() const { return fCustomerKfmXMLFile; }
    // Where the conversions keep overrides: the override file, or while no override file kind is
    // registered, an in-memory store of this object; null while overrides are off.
    IKfmOverrideStore* OverrideStore();

    // ---- shells and webs -----------------------------------------------------------------
    // A count becomes 0 when its key is empty and at least 1 when it is set: the record's shells
    // and webs (unless the PT/PA information splits dual-coloured profiles), the three skins and
    // the isolator rows 1 to 4 of the PT/PA information (null: none).
    static void CheckHalbschalenAnzahl(tStKfm& aRecord, TKfmPtPaRec* aPtPa);
    // The same on an entry: its record's counts and its PT/PA information.
    static void CheckHalbschalenAnzahl(TKfmEntry& aEntry);

    // The colour records of an article, in file order.
    std::vector<TKfmColorEntryRec> ReadColorRecords(const std::string& aKey);
    // Sets the customer-stock option of the article's colour records that the colours name.
    void MarkStockColors(const std::string& aKey, const std::vector<TKfmOverrideColor>& aColors);

    std::unique_ptr<TAuxProfileRefHandler> AuxProfileRefHandler;
    std::unique_ptr<TKfmLabourHoursHandler> LabourHoursHandler;
    std::unique_ptr<TKfmRemarkPartsHandler> RemarkPartsHandler;
    std::unique_ptr<TKfmSubArticlesHandler> SubArticlesHandler;
    std::unique_ptr<TKfmPtPaInfoHandler> PtPaInfoHandler;
    std::unique_ptr<TKfmBaseBodyReplacementHandler> fBaseBodyReplacementHandler;
    std::unique_ptr<TKfmPlaceholderReplacementHandler> fPlaceholderReplacementHandler;

protected:
    // The drawings file: no sub-files, no older formats, no overrides.
    tFileKfm(const std::string& aPath, const std::string& aFileName, bool aAsDrawingsFile);
    bool IsDrawingsFile() const { return fAsDrawingsFile; }
    // Every list of the article, then its override in the customer file.
    std::vector<TDeletionPart> DeletionParts(const tStKey& aKey) override;
    bool FindEntryOfKey(const tStKey& aKey) override { return FindEnt(aKey.Str(), false) != nullptr; }

private:
    void InitKfmFile(const std::string& aPath);
    void DropSubFile(tFileKfmSubEntry* aFile);
    std::string CustomerFileFolder(const std::string& aPath);

    bool fAsDrawingsFile = false;
    bool fIsVCSCad = false;
    bool fCustomerKfmEnabled = false;
    void PrepareEntryForWrite(TKfmEntry& aEntry);
    void WriteListsAndOverride(TKfmEntry& aEntry, int aHow);
    std::shared_ptr<TKfmEntry> NewEntry(const tStKfm& aRecord);

    IStammXmlFile* fCustomerKfmXMLFile = nullptr;  // owned through the aggregated XML list
    std::unique_ptr<IKfmOverrideStore> fOverrideStore;
    std::unique_ptr<TMemoryKfmOverrideStore> fReadOnlyOverrides;  // the overrides a read-only upgrade made
    std::shared_ptr<IStammfileConverter> fKfmConverter;
    // The supplier file's folder while a step from the 1307-byte records runs.
    std::string globPath;
    // While a step down to the 1307-byte records runs, the articles of the file converted from
    // (in today's layout, by key): the current file no longer exists then.
    std::unique_ptr<std::map<std::string, tStKfm>> fConvertSource;
    void LoadConvertSource(const std::string& aFileName, int32_t aRecordSize);
    void ReplaceColorRecords(const std::string& aKey, const std::vector<TKfmColorEntryRec>& aRecords);
    void ReplaceAuxProfileRefRecords(const std::string& aKey, const std::vector<TAuxProfileReferenceRec>& aRecords);
    // The lists a step from the 1307-byte records gives each article, written into the sub-files
    // in one pass when the step ends (replacing what the articles had there); kept until written.
    std::map<std::string, std::vector<TKfmColorEntryRec>> fReplacedColors;
    std::map<std::string, std::vector<TAuxProfileReferenceRec>> fReplacedAuxProfileRefs;
    void WriteReplacedSubRecords();
    // Writes those lists and brings the colour and auxiliary-profile files into order.
    void FinishSubFileRewrite();
    // Those lists are kept in a file beside the article file from before the step's file takes
    // its name until the sub-files hold them, so that the next program start finishes the step.
    std::string PendingSubFileRewriteName();
    void SavePendingSubFileRewrite(const std::string& aStepTarget);
    void LoadPendingSubFileRewrite();
};

class TFileKfmCad : public tFileKfm {
public:
    static constexpr const char* FileName = "KFMCAD.DAT";
    static std::unique_ptr<TFileKfmCad> CreateAsKFMCAD(const std::string& aPath);
    std::string ClassName() const override { return "TFileKfmCad"; }
    void ReInitAsKfmCAD();

    bool DoConvertFormat(const tStOldFormat&, const tStOldFormat&, IStammConvertStatus*, bool) override { return true; }
    void CheckOldFormats() override {}
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    bool GetVCSRec(const void* v, tVCSRec& VCS) override;
    void SetVCSRec(void* v, const tVCSRec& VCS) override;
    std::string GetVCSName() override { return FileName; }
    std::string GetItemName() override;
    tStammFileTypeEnum GetStammFileType() override { return sft_KfmCad; }

protected:
    explicit TFileKfmCad(const std::string& aPath) : tFileKfm(aPath, FileName, true) {}
};

// The supplier whose article numbers follow the leading-zero and "-000" display rules (by its
// price variant 4 or 3); empty: no supplier does.
extern std::string KfmNumberRuleSupplierKey;

// The in-memory backup of 1307-byte article records, read in ascending key order.
void SetOldKfmRecordBackup(std::vector<std::vector<uint8_t>> aRecords);
void ResetOldKfmRecordBackup();
bool FindOldKfmRecordBackup(const std::string& aKey, std::vector<uint8_t>& aRecord);
// Whether the backup holds no records (a program that did not convert the article file itself).
bool OldKfmRecordBackupEmpty();

}  // namespace quor
