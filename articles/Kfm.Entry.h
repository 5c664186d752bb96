#pragma once
// One article in memory: the 708-byte record with every list the article file keeps under the
// article's key in its sub-files, and the customer's override of the article. Lists load from
// their sub-files when first needed; the article file writes them back list by list.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.AuxProfileRefs.h"
#include "articles/Kfm.BaseBodyReplacements.h"
#include "articles/Kfm.CustKfm.h"
#include "articles/Kfm.EntryWithColorList.h"
#include "articles/Kfm.LabourHours.h"
#include "articles/Kfm.PlaceholderReplacements.h"
#include "articles/Kfm.PtPaInfo.h"
#include "articles/Kfm.RemarkParts.h"
#include "articles/Kfm.SubArticles.h"
#include "articles/st_kfm.types.h"
#include "files/OpenArr.h"

#include "articles/Kfm.Entry.Fields.inc"

namespace quor {

class TKfmEntry;
class IKfmEntry;

class tFileKfm;

// What an article entry asks of the global article master file: by default the process-wide
// article file (GetGlobalKfmFile); another may be set in its place (SetGlobalArticleFile).
class IGlobalArticleFile {
public:
    virtual ~IGlobalArticleFile() = default;
    // The record of a key, without a not-found error.
    virtual bool FindKfmRecord(const std::string& aKey, tStKfm& aRecord) = 0;
    // The key already used for (supplier, number); empty when no candidate is stored.
    virtual std::string FindEntHash(const std::string& aSupplierKey, const std::string& aNumber) = 0;
    // The key (supplier, number) gets when it is new.
    virtual std::string GetHash(const std::string& aSupplierKey, const std::string& aNumber) = 0;
    // The handlers and override file of the file's entries.
    virtual TArticleSubEntryHandlers Handlers() = 0;
};
// Null: the process-wide article file again.
void SetGlobalArticleFile(IGlobalArticleFile* aFile);
// The set file, else the process-wide article file, else null.
IGlobalArticleFile* GlobalArticleFile();
// The handlers and override file of an article file's entries.
TArticleSubEntryHandlers ArticleFileHandlers(tFileKfm& aFile);

enum class tCustomerSearchState : uint8_t { notResolved, Resolved };

#define QUOR_KFM_DECL_PLAIN_GET(Name, field, Type) virtual Type Get##Name() = 0;
#define QUOR_KFM_DECL_PLAIN_SET(Name, field, Type) virtual void Set##Name(const Type& aValue) = 0;
#define QUOR_KFM_DECL_FLAG_GET(Name, field) virtual bool Get##Name() = 0;
#define QUOR_KFM_DECL_FLAG_SET(Name, field) virtual void Set##Name(bool aValue) = 0;
#define QUOR_KFM_DECL_ENUM_GET(Name, field, Type, Max) virtual Type Get##Name() = 0;
#define QUOR_KFM_DECL_ENUM_SET(Name, field, Type, Max) virtual void Set##Name(Type aValue) = 0;
#define QUOR_KFM_DECL_TEXT_GET(Name, field) virtual std::string Get##Name() = 0;
#define QUOR_KFM_DECL_TEXT_SET(Name, field) virtual void Set##Name(const std::string& aValue) = 0;
#define QUOR_KFM_DECL_INDEXED_GET(Name, field, Type, Lo, Hi) virtual Type Get##Name(int32_t aIndex) = 0;
#define QUOR_KFM_DECL_INDEXED_SET(Name, field, Type, Lo, Hi) virtual void Set##Name(int32_t aIndex, const Type& aValue) = 0;
#define QUOR_KFM_DECL_BIT_GET(Name, field, Mask) virtual bool Get##Name() = 0;
#define QUOR_KFM_DECL_BIT_SET(Name, field, Mask) virtual void Set##Name(bool aValue) = 0;

// Reading an article.
class IKfmEntryReadonly : public virtual IEntryWithColorListAndSetArticles {
public:
    static constexpr TGUID IID = "{9A425A9E-79BA-4AB2-A766-D1E93FC53D8D}"_guid;
    QUOR_KFM_PLAIN_FIELDS(QUOR_KFM_DECL_PLAIN_GET)
    QUOR_KFM_FLAG_FIELDS(QUOR_KFM_DECL_FLAG_GET)
    QUOR_KFM_ENUM_FIELDS(QUOR_KFM_DECL_ENUM_GET)
    QUOR_KFM_TEXT_FIELDS(QUOR_KFM_DECL_TEXT_GET)
    QUOR_KFM_INDEXED_FIELDS(QUOR_KFM_DECL_INDEXED_GET)
    QUOR_KFM_BIT_FIELDS(QUOR_KFM_DECL_BIT_GET)

    virtual const tStKfm& kfmRecord() const = 0;
    virtual std::string GetSupplierKey() = 0;
    virtual tTeilart GetTeilart() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetDescriptionText() = 0;
    virtual std::string GetDescriptionTextResolved() = 0;
    virtual std::string GetDescriptionTextUntranslated() = 0;
    virtual std::string GetRemark() = 0;
    virtual bool GetGeloescht() = 0;
    virtual bool GetLagerware() = 0;
    virtual tKFMArtikelKennzeichnung GetArtikelKennzeichnung() = 0;
    virtual float GetUsableResidualLength() = 0;
    virtual bool GetInactive() = 0;
    virtual bool GetReactivated() = 0;
    virtual bool GetOverrideDescription() = 0;
    virtual std::shared_ptr<ICustomerKfmEntry> GetCustomerEntry() = 0;
    virtual std::string getDisplayableNumber() = 0;
    virtual std::shared_ptr<IKfmEntry> cloneAsKfmEntry() = 0;
    virtual int32_t GetKfmReferenceCount() = 0;
    virtual std::shared_ptr<IAuxProfileReference> GetKfmReference(int32_t aIndex) = 0;
    virtual int32_t GetLabourHourCount() = 0;
    virtual std::shared_ptr<IKfmLabourHour> GetLabourHour(int32_t aIndex) = 0;
    virtual int32_t GetKfmSubArticleCount() = 0;
    virtual std::shared_ptr<IKfmSubArticle> GetKfmSubArticle(int32_t aIndex) = 0;
    virtual bool GetIsSetArticle() = 0;
    virtual bool GetIsSet() = 0;
    virtual bool GetIsHashcodeNumber() = 0;
};

// Changing an article.
class IKfmEntry : public virtual IKfmEntryReadonly {
public:
    static constexpr TGUID IID = "{E4F0BADF-63C8-4846-ACB0-FC797776420C}"_guid;
    QUOR_KFM_PLAIN_FIELDS(QUOR_KFM_DECL_PLAIN_SET)
    QUOR_KFM_FLAG_FIELDS(QUOR_KFM_DECL_FLAG_SET)
    QUOR_KFM_ENUM_FIELDS(QUOR_KFM_DECL_ENUM_SET)
    QUOR_KFM_TEXT_FIELDS(QUOR_KFM_DECL_TEXT_SET)
    QUOR_KFM_INDEXED_FIELDS(QUOR_KFM_DECL_INDEXED_SET)
    QUOR_KFM_BIT_FIELDS(QUOR_KFM_DECL_BIT_SET)

    virtual void SetDescription(const std::string& aText) = 0;
    virtual void SetDescriptionText(const std::string& aText) = 0;
    virtual void SetRemark(const std::string& aText) = 0;
    virtual void SetTeilart(tTeilart aValue) = 0;
    virtual void SetGeloescht(bool aValue) = 0;
    virtual void SetLagerware(bool aValue) = 0;
    virtual void SetArtikelKennzeichnung(tKFMArtikelKennzeichnung aValue) = 0;
    virtual void SetUsableResidualLength(float aValue) = 0;
    virtual void SetInactive(bool aValue) = 0;
    virtual void SetReactivated(bool aValue) = 0;
    virtual void SetOverrideDescription(bool aValue) = 0;
    virtual void setDisplayableNumber(const std::string& aValue, const std::string& aSupplierKey) = 0;
    virtual std::shared_ptr<IAuxProfileReference> AddKfmReference() = 0;
    virtual std::shared_ptr<IKfmLabourHour> AddLabourHour() = 0;
    virtual std::shared_ptr<IKfmSubArticle> AddKfmSubArticle() = 0;
    virtual void TryToResolveCustomerDataAndCreateIfNotExists() = 0;
};

class TKfmEntry : public TEntryWithColorListAndSetArticles,
                  public virtual IKfmEntry,
                  public ICustomerKfmColorEntryResolver {
public:
    // Handlers and customer file of the global article file (EAssertionFailed when there is none).
    TKfmEntry();
    explicit TKfmEntry(const tStKfm& aKfm);
    // The stored record of the key, when the global article file has one.
    explicit TKfmEntry(const std::string& aNummer);
    // Explicit handlers (any may be null: its list then neither loads nor saves).
    explicit TKfmEntry(const TArticleSubEntryHandlers& aHandlers);
    ~TKfmEntry() override;

    // ---- generated plain accessors ----
#define QUOR_KFM_IMPL_PLAIN(Name, field, Type)                                  \
    Type Get##Name() override { return fKfmRecord.field; }                     \
    void Set##Name(const Type& aValue) override { fKfmRecord.field = aValue; }
#define QUOR_KFM_IMPL_FLAG(Name, field)                                         \
    bool Get##Name() override { return fKfmRecord.field != 0; }                \
    void Set##Name(bool aValue) override { fKfmRecord.field = aValue ? 1 : 0; }
#define QUOR_KFM_IMPL_ENUM(Name, field, Type, Max)                                                    \
    Type Get##Name() override { return ClampEnum<Type>(static_cast<uint8_t>(fKfmRecord.field), Max); } \
    void Set##Name(Type aValue) override { fKfmRecord.field = aValue; }
#define QUOR_KFM_IMPL_TEXT(Name, field)                                           \
    std::string Get##Name() override { return fKfmRecord.field.Str(); }          \
    void Set##Name(const std::string& aValue) override { fKfmRecord.field.Assign(aValue); }
#define QUOR_KFM_IMPL_INDEXED(Name, field, Type, Lo, Hi)                                        \
    Type Get##Name(int32_t i) override {                                                         \
        CheckIndex(#Name, i, Lo, Hi);                                                            \
        return fKfmRecord.field;                                                                 \
    }                                                                                            \
    void Set##Name(int32_t i, const Type& aValue) override {                                     \
        CheckIndex(#Name, i, Lo, Hi);                                                            \
        fKfmRecord.field = aValue;                                                               \
    }
#define QUOR_KFM_IMPL_BIT(Name, field, Mask)                                                  \
    bool Get##Name() override { return (fKfmRecord.field & (Mask)) != 0; }                    \
    void Set##Name(bool aValue) override {                                                    \
        using T = decltype(fKfmRecord.field);                                                 \
        fKfmRecord.field = aValue ? T(fKfmRecord.field | (Mask)) : T(fKfmRecord.field & ~(Mask)); \
    }
    QUOR_KFM_PLAIN_FIELDS(QUOR_KFM_IMPL_PLAIN)
    QUOR_KFM_FLAG_FIELDS(QUOR_KFM_IMPL_FLAG)
    QUOR_KFM_ENUM_FIELDS(QUOR_KFM_IMPL_ENUM)
    QUOR_KFM_TEXT_FIELDS(QUOR_KFM_IMPL_TEXT)
    QUOR_KFM_INDEXED_FIELDS(QUOR_KFM_IMPL_INDEXED)
    QUOR_KFM_BIT_FIELDS(QUOR_KFM_IMPL_BIT)

    // ---- record-level fields with a rule ----
    const tStKfm& kfmRecord() const override { return fKfmRecord; }
    int32_t GetOptiStablaengeCount();
    int32_t GetSchalenCount() { return 2; }
    std::string GetSchale(int32_t aIndex);
    void SetSchale(int32_t aIndex, const std::string& aKey);
    void clearSchalen();
    int32_t GetStegeCount() { return 4; }
    std::string GetSteg(int32_t aIndex);
    void SetSteg(int32_t aIndex, const std::string& aKey);
    void clearStege();
    tStZeiten GetZeiten();
    void SetZeiten(const tStZeiten& aValue);
    int32_t GetPBZPCount() { return 8; }
    float GetPBZPValueA(int32_t aIndex);
    float GetPBZPValueB(int32_t aIndex);
    void SetPBZPValueA(int32_t aIndex, float aValue);
    void SetPBZPValueB(int32_t aIndex, float aValue);
    float GetSubQuantity() { return fKfmRecord.UnterAnzahl; }
    void SetKeineOberfl(bool v) { fKfmRecord.keineOberfl = v ? 1 : 0; }
    void SetIstLeerprofil(bool v) { fKfmRecord.IstLeerprofil = v ? 1 : 0; }
    void SetKleinB(float v) { fKfmRecord.kleinB = v; }
    void SetKleinBgueltig(bool v) { fKfmRecord.kleinBgueltig = v ? 1 : 0; }
    void SetIsHashcodeNumber(bool v) { fKfmRecord.isUTF8 = v ? 1 : 0; }
    bool GetVCSRecCAD(tVCSRec& aRec) {
        aRec = fKfmRecord.VCScad;
        return true;
    }
    void SetVCSRecCAD(const tVCSRec& aRec) { fKfmRecord.VCScad = aRec; }

    // ---- derived values ----
    std::string GetSupplierKey() override;
    tTeilart GetTeilart() override;
    void SetTeilart(tTeilart aValue) override { fKfmRecord.Teilart = aValue; }
    bool GetLagerware() override { return fKfmRecord.KeineLagerware == 0; }
    void SetLagerware(bool aValue) override { fKfmRecord.KeineLagerware = aValue ? 0 : 1; }
    tKFMArtikelKennzeichnung GetArtikelKennzeichnung() override;
    void SetArtikelKennzeichnung(tKFMArtikelKennzeichnung aValue) override;
    bool GetGeloescht() override;
    void SetGeloescht(bool aValue) override { fKfmRecord.geloescht = aValue ? 1 : 0; }
    bool GetKeineOberflResolved();
    bool GetIsPaarResolved();
    tKfmArtAusdruck GetArtAusdruckResolved();
    float GetIxWertResolved() { return ResolvedFloat(&tStKfm::IxWert); }
    float GetIyWertResolved() { return ResolvedFloat(&tStKfm::IyWert); }
    float GetWxWertResolved() { return ResolvedFloat(&tStKfm::WxWert); }
    float GetWyWertResolved() { return ResolvedFloat(&tStKfm::WyWert); }
    float GetKleinBResolved();
    bool GetKleinBgueltigResolved();
    std::string GetDescription() override;
    void SetDescription(const std::string& aText) override;
    void SetDescriptionText(const std::string& aText) override;
    std::string GetDescriptionText() override;
    std::string GetDescriptionTextResolved() override;
    std::string GetDescriptionTextUntranslated() override;
    std::string GetRemark() override;
    void SetRemark(const std::string& aText) override;
    bool GetIsHashcodeNumber() override { return fKfmRecord.isUTF8 != 0 && fKfmRecord.NummerAlias.Length() > 0; }
    bool GetIsSet() override { return fKfmRecord.Teilart == taZubehoerSet || fKfmRecord.Teilart == taBeschlagSet; }
    bool GetIsSetArticle() override;

    // ---- classification ----
    bool isAuxiliaryArticle() { return GetTeilart() == taHilfsartikel; }
    bool isAuxiliaryProfile() { return GetTeilart() == taHilfsprofil; }
    bool isCoatableArticle();
    bool isDummyArticle();
    bool isEconomicArticle();
    bool isInternalArticle() { return IsRecordInternalArticle(fKfmRecord); }
    bool canBeOptimized();

    // ---- customer override ----
    bool GetReactivated() override;
    void SetReactivated(bool aValue) override;
    bool GetInactive() override;
    void SetInactive(bool aValue) override;
    float GetUsableResidualLength() override;
    void SetUsableResidualLength(float aValue) override;
    // Clamped to 16-bit signed values.
    int16_t GetPBZSawing();
    void SetPBZSawing(int16_t aValue);
    int16_t GetPBZMachining();
    void SetPBZMachining(int16_t aValue);
    tVerarbeitungsOrt GetProcessingSite();
    void SetProcessingSite(tVerarbeitungsOrt aValue);
    // Clamped to one byte.
    uint8_t GetPriceType();
    void SetPriceType(uint8_t aValue);
    bool GetUseProfileComposite();
    void SetUseProfileComposite(bool aValue);
    std::string GetProductGroup();
    void SetProductGroup(const std::string& aText);
    bool GetIgnoreFoil();
    void SetIgnoreFoil(bool aValue);
    bool GetIgnoreBarLength(int32_t aIndex);
    void SetIgnoreBarLength(int32_t aIndex, bool aValue);
    bool GetIgnoreInOffer();
    void SetIgnoreInOffer(bool aValue);
    bool GetOverrideDescription() override;
    void SetOverrideDescription(bool aValue) override;
    std::shared_ptr<ICustomerKfmEntry> GetCustomerEntry() override;
    void TryToResolveCustomerData();
    void TryToResolveCustomerDataAndCreateIfNotExists() override;
    TCustomerKfmXMLFile* CustomerKfmFile() const { return fCustomerKfmFile; }
    void SetCustomerKfmFile(TCustomerKfmXMLFile* aFile) { fCustomerKfmFile = aFile; }
    tCustomerSearchState CustomerSearchState() const { return fCustomerSearchState; }

    // ICustomerKfmColorEntryResolver
    std::shared_ptr<ICustomerColorEntry> FindCustomerColorEntry(const std::string& aColorKey, const t1Oberfl& aColor,
                                                                uint8_t aVerbund, int16_t aFromAmountId) override;
    std::shared_ptr<ICustomerColorEntry> FindOrCreateCustomerColorEntry(const std::string& aColorKey,
                                                                        const t1Oberfl& aColor, uint8_t aVerbund,
                                                                        int16_t aFromAmountId) override;

    // ---- entry as a whole ----
    tStKey GetNummer() override { return fKfmRecord.Nummer; }
    void SetNummer(const std::string& aKey) override;
    void StampNummerIntoSubEntries(const std::string& aKey) override;
    void SetRecord(const void* rec) override;
    void GetRecord(void* rec) override;
    std::shared_ptr<IStammEntry> clone() override { return std::dynamic_pointer_cast<IStammEntry>(cloneAsKfmEntry()); }
    std::shared_ptr<IKfmEntry> cloneAsKfmEntry() override;
    using TEntryWithColorList::assign;
    // srcEntry must be a TKfmEntry (EInvalidCast otherwise).
    void assign(TEntryWithColorList& srcEntry) override;
    void Clear() override;
    // False unless the other is a TKfmEntry; then the records byte by byte and the colour lists.
    bool equals(IStammEntry& otherEntry) override;
    void SetVCSRec(const tVCSRec& aVCSRec) override { fKfmRecord.VCS = aVCSRec; }
    bool GetVCSRec(tVCSRec& aVCSRec) override {
        aVCSRec = fKfmRecord.VCS;
        return true;
    }
    void PrepareColorEntry(IKfmColorEntry& aEntry) override { aEntry.SetResolver(this); }
    void LoadDeprecatedSubEntries(int32_t aSource) override;
    void ReloadColors() override;

    // ---- numbers ----
    static std::string GetRecordNumber(const std::string& aKey);
    static std::string GetRecordNumber(const tStKfm& aKfmRecord);
    static std::string GetRecordNumberAsShortString(const tStKfm& aKfmRecord);
    // The global article file's keys; EAssertionFailed without one.
    static void SetRecordNumber(tStKfm& aKfmRecord, const std::string& aNumber, const std::string& aSupplierKey);
    static void SetRecordNumber(tStKfm& aKfmRecord, const std::string& aNumber, IGlobalArticleFile* aKfmFile,
                                const std::string& aSupplierKey);
    static std::string GetRecordDescription(const std::string& aKey, bool aDoTranslate);
    static std::string GetRecordDescription(TKfmEntry* aKfmEntry, bool aDoTranslate);
    static bool IsRecordInternalArticle(const tStKfm& aKfmRecord) { return (aKfmRecord.Flag & KfmFlagInternal) != 0; }
    static tKfmMaterial GetMaterialForVerbundKennzeichnung(uint8_t aVerbundKennzeichnung);
    static void SwapKfmEntries(std::shared_ptr<IKfmEntry>& kfm1, std::shared_ptr<IKfmEntry>& kfm2);

    std::string getDisplayableNumber() override { return GetRecordNumber(fKfmRecord); }
    std::string getDisplayableNumberAsShortString() { return GetRecordNumberAsShortString(fKfmRecord); }
    std::string getDisplayableNumberWithoutSupplierKey();
    std::string getDisplayableNumberWithSupplierName();
    std::string getDisplayableNumberEE();
    std::string getDisplayableNumberForColorIndex(int32_t aColorIndex);
    std::string getDisplayableNumberForColorIndexAsShortString(int32_t aColorIndex);
    void setDisplayableNumber(const std::string& aValue, const std::string& aSupplierKey) override;

    // ---- colours of the article ----
    bool colorsAreEmpty() { return GetColsCount() == 0; }
    bool hasVerbundKennzeichnung();
    int32_t MaterialCount();
    bool MaterialEqualsVerbundKennzeichung(uint8_t aVerbundKennzeichnung);
    int32_t GetColNrForAmount(int16_t aOberflArt, int32_t aStk);
    tKFMArtikelKennzeichnung getArtikelKennzeichnungForColorIndex(int32_t aColorIndex);
    std::string getDiscountgroupKeyForColorIndex(int32_t aColorIndex);
    // The 2094-byte price-class record of that key; all zero for an empty key or, without the
    // fatal error, a key the price-class file does not hold.
    std::vector<uint8_t> getDiscountgroupForColorIndex(int32_t aColorIndex, bool aThrowFatalErrorIfNotFound);
    float getBarLengthForColorIndex(int32_t aBarLengthIndex, int32_t aColorIndex);
    std::vector<float> GetAllBarLengthList();
    bool hasColorEntryLike(IKfmColorEntry& aEntry);

    // ---- auxiliary-profile references (source 2) ----
    void SaveKfmReferencesToFile();
    void AddKfmReferencesToFile();
    void SortKfmReferencesIntoFile();
    void DeleteKfmReferencesFromFile();
    void AddKfmReference(const std::shared_ptr<IAuxProfileReference>& aKfmReference);
    std::shared_ptr<IAuxProfileReference> AddKfmReference() override;
    void ClearKfmReferenceList();
    std::shared_ptr<IAuxProfileReference> GetKfmReference(int32_t aIndex) override;
    int32_t GetKfmReferenceCount() override;
    void SetKfmReference(int32_t aIndex, const std::shared_ptr<IAuxProfileReference>& aReference);
    tFileKfmSubEntry* GetKfmReferenceFile();
    void SetKfmReferenceFile(tFileKfmSubEntry* aFile);

    // ---- sub-articles (source 3) ----
    void SaveKfmSubArticlesToFile();
    void AddKfmSubArticlesToFile();
    void SortKfmSubArticlesIntoFile();
    void DeleteKfmSubArticlesFromFile();
    void AddKfmSubArticle(const std::shared_ptr<IKfmSubArticle>& aKfmSubArticle);
    std::shared_ptr<IKfmSubArticle> AddKfmSubArticle() override;
    void ClearSubArticleList();
    std::shared_ptr<IKfmSubArticle> GetKfmSubArticle(int32_t aIndex) override;
    int32_t GetKfmSubArticleCount() override;
    void SetKfmSubArticle(int32_t aIndex, const std::shared_ptr<IKfmSubArticle>& aSubArticle);
    tFileKfmSubEntry* GetKfmSubArticleFile();
    void SetKfmSubArticleFile(tFileKfmSubEntry* aFile);

    // ---- labour hours (source 5) ----
    void SaveLabourHoursToFile();
    void AddLabourHoursToFile();
    void SortLabourHoursIntoFile();
    void DeleteLabourHoursFromFile();
    void AddLabourHour(const std::shared_ptr<IKfmLabourHour>& aLabourHour);
    std::shared_ptr<IKfmLabourHour> AddLabourHour() override;
    void DeleteLabourHour(int32_t aIndex);
    void CloneLabourHours(TKfmEntry& aFromKfmEntry);
    void clearLabourHours();
    std::shared_ptr<IKfmLabourHour> GetLabourHour(int32_t aIndex) override;
    int32_t GetLabourHourCount() override;
    void SetLabourHour(int32_t aIndex, const std::shared_ptr<IKfmLabourHour>& aHour);
    TKfmLabourHourList& LabourHourList();
    // The older 99-byte time records (record size 99, name "LABOURHOURS").
    std::unique_ptr<tOpenArray> GetLabourHoursAsTStExtZeitOpenArray();
    void FillStExtZeitOpenArray(tOpenArray& aZeitArray);
    void SetLabourHoursFromTStExtZeitOpenArray(const tOpenArray& aZeitArray);

    // ---- remark parts (source 6) ----
    void SaveRemarkPartsToFile();
    void AddRemarkPartsToFile();
    void SortRemarkPartsIntoFile();
    void DeleteRemarkPartsFromFile();

    // ---- PT/PA information (source 7) ----
    void SavePtPaInfoToFile();
    void AddPtPaInfoToFile();
    void SortPtPaInfoIntoFile();
    void DeletePtPaInfoFromFile();
    std::shared_ptr<IKfmPtPaInfo> GetPtPaInfo();
    bool GetPtPaInfoDeprecated() const { return fPtPaInfoDeprecated; }
    bool GetSplitDualColoredProfile();
    std::string GetSkinInsideKey();
    std::string GetSkinOutsideKey();
    std::string GetSkinMiddleKey();
    std::string GetSkinKey(int32_t aSide);
    int32_t GetSkinInsideCount();
    int32_t GetSkinOutsideCount();
    int32_t GetSkinMiddleCount();
    int32_t GetSkinCount(int32_t aSide);
    int32_t GetIsolatorCount();
    std::string GetIsolatorKey(int32_t aIndex, uint8_t aVerbundKennzeichnung);
    int32_t GetIsolatorAmount(int32_t aIndex);
    bool HasSkins();
    bool HasIsolators();

    // ---- base-body replacements (source 8) ----
    void SaveBaseBodyReplacementsToFile();
    void AddBaseBodyReplacementsToFile();
    void SortBaseBodyReplacementsIntoFile();
    void DeleteBaseBodyReplacementsFromFile();
    void AddBaseBodyReplacement(const std::shared_ptr<IKfmBaseBodyReplacement>& aReplacement);
    std::shared_ptr<IKfmBaseBodyReplacement> AddBaseBodyReplacement();
    void ClearBaseBodyReplacements();
    std::shared_ptr<IKfmBaseBodyReplacement> GetBaseBodyReplacement(int32_t aIndex);
    int32_t GetBaseBodyReplacementCount();
    void SetBaseBodyReplacement(int32_t aIndex, const std::shared_ptr<IKfmBaseBodyReplacement>& aReplacement);
    std::shared_ptr<IKfmBaseBodyReplacement> GetReplacementForBody(const TGUID& aId);

    // ---- placeholder replacements (source 9) ----
    struct TGuidLess {
        bool operator()(const TGUID& a, const TGUID& b) const;
    };
    using TPlaceholderReplacementDict = std::map<TGUID, std::shared_ptr<IKfmPlaceholderReplacement>, TGuidLess>;
    void SavePlaceholderReplacementsToFile();
    void AddPlaceholderReplacementsToFile();
    void SortPlaceholderReplacementsIntoFile();
    void DeletePlaceholderReplacementsFromFile();
    // A GUID already in the dictionary raises EListError (the replacement stays appended).
    void AddPlaceholderReplacement(const std::shared_ptr<IKfmPlaceholderReplacement>& aReplacement);
    std::shared_ptr<IKfmPlaceholderReplacement> AddPlaceholderReplacement();
    void ClearPlaceholderReplacements();
    std::shared_ptr<IKfmPlaceholderReplacement> GetPlaceholderReplacement(int32_t aIndex);
    int32_t GetPlaceholderReplacementCount();
    void SetPlaceholderReplacement(int32_t aIndex, const std::shared_ptr<IKfmPlaceholderReplacement>& aReplacement);
    const TPlaceholderReplacementDict& GetPlaceholderReplacementDict() const { return fPlaceholderReplacementDict; }

    TAuxProfileRefHandler* auxProfileRefHandler = nullptr;
    TKfmLabourHoursHandler* labourHoursHandler = nullptr;
    TKfmRemarkPartsHandler* remarkPartsHandler = nullptr;
    TKfmSubArticlesHandler* subArticlesHandler = nullptr;
    TKfmPtPaInfoHandler* PtPaInfoHandler = nullptr;
    TKfmBaseBodyReplacementHandler* BaseBodyReplacementHandler = nullptr;
    TKfmPlaceholderReplacementHandler* PlaceholderReplacementHandler = nullptr;

private:
    template <class E>
    static E ClampEnum(uint8_t aStored, uint8_t aMax) {
        return static_cast<E>(aStored > aMax ? aMax : aStored);
    }
    static void CheckIndex(const char* aName, int32_t aIndex, int32_t aLo, int32_t aHi);
    void InitLists(const TArticleSubEntryHandlers& aHandlers);
    float ResolvedFloat(float tStKfm::*aField);
    // The referenced article of an auxiliary profile with exactly one reference, when found and
    // not an auxiliary profile itself.
    bool SingleReferencedRecord(tStKfm& aRecord);
    void LoadLabourHours();
    void LoadRemark();
    void LoadPtPaInfo();
    void LoadBaseBodyReplacements();
    void LoadPlaceholderReplacements();
    std::unique_ptr<TKfmRemarkPartsList> SplitRemarkIntoParts();
    std::unique_ptr<TKfmPtPaInfoList> PreparePtPaInfoListForHandler();
    std::shared_ptr<ICustomerKfmEntry> Override();
    std::shared_ptr<ICustomerKfmEntry> OverrideForWrite();
    bool PtPaAnswers();
    std::shared_ptr<IEntryWithColorList> Self() { return SelfRef(); }

    tStKfm fKfmRecord;
    TAuxProfileRefList fAuxProfileRefList;
    TKfmLabourHourList fLabourHourList;
    bool fLabourHoursDeprecated = false;
    bool fRemarkPartsDeprecated = false;
    bool fPtPaInfoDeprecated = true;
    std::shared_ptr<IKfmPtPaInfo> fPtPaInfo;
    TKfmBaseBodyReplacementList fBaseBodyReplacementList;
    bool fBaseBodyReplacementDeprecated = true;
    TKfmPlaceholderReplacementList fPlaceholderReplacementList;
    TPlaceholderReplacementDict fPlaceholderReplacementDict;
    bool fPlaceholderReplacementDeprecated = true;
    TKfmSubArticleList fSubArticlesList;
    std::string fRemark;
    std::shared_ptr<ICustomerKfmEntry> fCustomerEntry;
    tCustomerSearchState fCustomerSearchState = tCustomerSearchState::notResolved;
    TCustomerKfmXMLFile* fCustomerKfmFile = nullptr;
};

}  // namespace quor
