/*
 * Gives an article one reading interface, one changing interface on top of it, and the class that
 * implements both over a single fixed-size record. Most of the interface is generated: field lists
 * from the included .inc file are expanded once into getters, once into setters and once into
 * bodies, so the three stay in step. Other answers are derived from the record, from a referenced
 * article or from the customer's entry, which is looked up on demand and remembered with a search
 * state. Sub-entry lists travel to and from their sub-files through handler pointers, set when the
 * article is built. Setters change memory alone; storing is a separate call for each list.
 */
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
// Declared ahead because cloneAsKfmEntry of the reading interface returns the changing one, which
// in turn derives from the reading one.
class IKfmEntry;

// A declaration is enough: ArticleFileHandlers takes the file by reference, so users of an article
// don't pull in the file class through this header.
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

// Kept apart from the customer entry pointer because a null pointer alone cannot tell "not
// searched yet" from "searched, nothing found". A new article starts as notResolved.
enum class tCustomerSearchState : uint8_t { notResolved, Resolved };

// The placeholder replacements of an article by the GUID of the placeholder they replace.
struct TGuidLess {
    // std::map needs a strict weak ordering. Two GUIDs of which neither is less than the other
    // count as the same key, so the comparison has to cover the whole GUID, or different
    // placeholders would collide.
    bool operator()(const TGUID& a, const TGUID& b) const;
};
using TPlaceholderReplacementDict = std::map<TGUID, std::shared_ptr<IKfmPlaceholderReplacement>, TGuidLess>;

// The declaration macros take the same arguments as the implementation macros in TKfmEntry,
// although a declaration has no use for the record field. Both sets are applied to the same lists,
// so the argument counts must match. Getters and setters are separate macros because they go into
// different interfaces.
#define QUOR_KFM_DECL_PLAIN_GET(Name, field, Type) virtual Type Get##Name() = 0;
#define QUOR_KFM_DECL_PLAIN_SET(Name, field, Type) virtual void Set##Name(const Type& aValue) = 0;
// A flag is a bool to callers, whatever integer type the record stores it in.
#define QUOR_KFM_DECL_FLAG_GET(Name, field) virtual bool Get##Name() = 0;
#define QUOR_KFM_DECL_FLAG_SET(Name, field) virtual void Set##Name(bool aValue) = 0;
// Max plays no part in a declaration; it is the highest value the getter body in TKfmEntry lets
// through.
#define QUOR_KFM_DECL_ENUM_GET(Name, field, Type, Max) virtual Type Get##Name() = 0;
#define QUOR_KFM_DECL_ENUM_SET(Name, field, Type, Max) virtual void Set##Name(Type aValue) = 0;
#define QUOR_KFM_DECL_TEXT_GET(Name, field) virtual std::string Get##Name() = 0;
#define QUOR_KFM_DECL_TEXT_SET(Name, field) virtual void Set##Name(const std::string& aValue) = 0;
// Lo and Hi bound the index. They are unused here and are checked in the generated bodies, so an
// implementation written by hand has to do its own check.
#define QUOR_KFM_DECL_INDEXED_GET(Name, field, Type, Lo, Hi) virtual Type Get##Name(int32_t aIndex) = 0;
#define QUOR_KFM_DECL_INDEXED_SET(Name, field, Type, Lo, Hi) virtual void Set##Name(int32_t aIndex, const Type& aValue) = 0;
// Several bit accessors can share one record field and differ only in Mask.
#define QUOR_KFM_DECL_BIT_GET(Name, field, Mask) virtual bool Get##Name() = 0;
#define QUOR_KFM_DECL_BIT_SET(Name, field, Mask) virtual void Set##Name(bool aValue) = 0;

// Reading an article.
class IKfmEntryReadonly : public virtual IEntryWithColorListAndSetArticles {
public:
    // IKfmEntry declares an IID of its own that hides this one, so IKfmEntryReadonly::IID and
    // IKfmEntry::IID are two different identifiers. Name the interface explicitly when one of them
    // is asked for.
    static constexpr TGUID IID = "{9A425A9E-79BA-4AB2-A766-D1E93FC53D8D}"_guid;
    // Each list item becomes a pure virtual getter. A field added to a list gets its getter here,
    // its setter in IKfmEntry and both bodies in TKfmEntry, without further edits in this header.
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
    // The copy comes back as the changing interface, so code that holds an article for reading can
    // get one it may alter.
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
    virtual int32_t GetOptiStablaengeCount() = 0;
    virtual int32_t GetSchalenCount() = 0;
    virtual std::string GetSchale(int32_t aIndex) = 0;
    virtual int32_t GetStegeCount() = 0;
    virtual std::string GetSteg(int32_t aIndex) = 0;
    virtual int16_t GetPBZSawing() = 0;
    virtual int16_t GetPBZMachining() = 0;
    virtual float GetIxWertResolved() = 0;
    virtual float GetIyWertResolved() = 0;
    virtual float GetWxWertResolved() = 0;
    virtual float GetWyWertResolved() = 0;
    virtual bool GetIsPaarResolved() = 0;
    virtual float GetSubQuantity() = 0;
    virtual tVerarbeitungsOrt GetProcessingSite() = 0;
    virtual uint8_t GetPriceType() = 0;
    virtual bool GetUseProfileComposite() = 0;
    virtual bool GetKeineOberflResolved() = 0;
    virtual std::string GetProductGroup() = 0;
    virtual bool GetIgnoreFoil() = 0;
    virtual bool GetIgnoreBarLength(int32_t aIndex) = 0;
    virtual tKfmArtAusdruck GetArtAusdruckResolved() = 0;
    virtual float GetKleinBResolved() = 0;
    virtual bool GetKleinBgueltigResolved() = 0;
    virtual bool GetIgnoreInOffer() = 0;
    virtual tStZeiten GetZeiten() = 0;
    virtual int32_t GetPBZPCount() = 0;
    virtual float GetPBZPValueA(int32_t aIndex) = 0;
    virtual float GetPBZPValueB(int32_t aIndex) = 0;
    // The record goes into aRec and the result tells whether it was filled. TKfmEntry fills it on
    // each call and returns true.
    virtual bool GetVCSRecCAD(tVCSRec& aRec) = 0;
    virtual tFileKfmSubEntry* GetKfmReferenceFile() = 0;
    virtual tFileKfmSubEntry* GetKfmSubArticleFile() = 0;
    virtual std::shared_ptr<IKfmPtPaInfo> GetPtPaInfo() = 0;
    virtual bool GetPtPaInfoDeprecated() const = 0;
    virtual bool HasSkins() = 0;
    virtual bool GetSplitDualColoredProfile() = 0;
    virtual bool HasIsolators() = 0;
    virtual std::string GetSkinInsideKey() = 0;
    virtual std::string GetSkinOutsideKey() = 0;
    virtual std::string GetSkinMiddleKey() = 0;
    virtual std::string GetSkinKey(int32_t aSide) = 0;
    virtual int32_t GetSkinInsideCount() = 0;
    virtual int32_t GetSkinOutsideCount() = 0;
    virtual int32_t GetSkinMiddleCount() = 0;
    virtual int32_t GetSkinCount(int32_t aSide) = 0;
    virtual int32_t GetIsolatorCount() = 0;
    virtual std::string GetIsolatorKey(int32_t aIndex, uint8_t aVerbundKennzeichnung) = 0;
    virtual int32_t GetIsolatorAmount(int32_t aIndex) = 0;
    virtual std::shared_ptr<IKfmBaseBodyReplacement> GetBaseBodyReplacement(int32_t aIndex) = 0;
    virtual int32_t GetBaseBodyReplacementCount() = 0;
    virtual std::shared_ptr<IKfmPlaceholderReplacement> GetPlaceholderReplacement(int32_t aIndex) = 0;
    virtual int32_t GetPlaceholderReplacementCount() = 0;
    virtual const TPlaceholderReplacementDict& GetPlaceholderReplacementDict() const = 0;
    virtual std::shared_ptr<IKfmBaseBodyReplacement> GetReplacementForBody(const TGUID& aId) = 0;
    virtual bool isAuxiliaryProfile() = 0;
    virtual bool isInternalArticle() = 0;
    virtual bool isDummyArticle() = 0;
    virtual bool isEconomicArticle() = 0;
    virtual std::string getDisplayableNumberEE() = 0;
    virtual std::string getDisplayableNumberForColorIndex(int32_t aColorIndex) = 0;
    virtual bool hasVerbundKennzeichnung() = 0;
    virtual bool canBeOptimized() = 0;
    // Writes into an array the caller supplies, unlike GetLabourHoursAsTStExtZeitOpenArray of the
    // changing interface, which returns a new array that the caller owns.
    virtual void FillStExtZeitOpenArray(tOpenArray& aZeitArray) = 0;
    virtual int32_t GetColNrForAmount(int16_t aOberflArt, int32_t aStk) = 0;
};

// Changing an article.
class IKfmEntry : public virtual IKfmEntryReadonly {
public:
    // Distinct from the IID of the reading interface, which this declaration hides.
    static constexpr TGUID IID = "{E4F0BADF-63C8-4846-ACB0-FC797776420C}"_guid;
    // The same lists as in the reading interface, so each listed field has its getter there and
    // its setter here. Holding an IKfmEntryReadonly is therefore enough to keep code from changing
    // these fields.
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
    // The supplier key is needed besides the number because an article's key belongs to the pair:
    // the same number from two suppliers means two articles. The number comes first here, while
    // the key lookups of IGlobalArticleFile take the supplier first. Both are strings, so a
    // swapped call still compiles.
    virtual void setDisplayableNumber(const std::string& aValue, const std::string& aSupplierKey) = 0;
    // The Add methods without an argument hand back the element to be filled in; the overloads
    // further down take an element the caller already has.
    virtual std::shared_ptr<IAuxProfileReference> AddKfmReference() = 0;
    virtual std::shared_ptr<IKfmLabourHour> AddLabourHour() = 0;
    virtual std::shared_ptr<IKfmSubArticle> AddKfmSubArticle() = 0;
    virtual void TryToResolveCustomerDataAndCreateIfNotExists() = 0;
    virtual void SetSchale(int32_t aIndex, const std::string& aKey) = 0;
    virtual void SetSteg(int32_t aIndex, const std::string& aKey) = 0;
    virtual void clearSchalen() = 0;
    virtual void clearStege() = 0;
    virtual void SetPBZSawing(int16_t aValue) = 0;
    virtual void SetPBZMachining(int16_t aValue) = 0;
    virtual void SetProcessingSite(tVerarbeitungsOrt aValue) = 0;
    virtual void SetPriceType(uint8_t aValue) = 0;
    virtual void SetUseProfileComposite(bool aValue) = 0;
    virtual void SetProductGroup(const std::string& aText) = 0;
    virtual void SetIgnoreFoil(bool aValue) = 0;
    virtual void SetIgnoreBarLength(int32_t aIndex, bool aValue) = 0;
    virtual void SetIgnoreInOffer(bool aValue) = 0;
    virtual void SetKeineOberfl(bool aValue) = 0;
    virtual void SetIstLeerprofil(bool aValue) = 0;
    virtual void SetKleinB(float aValue) = 0;
    virtual void SetKleinBgueltig(bool aValue) = 0;
    virtual void SetIsHashcodeNumber(bool aValue) = 0;
    virtual void SetVCSRecCAD(const tVCSRec& aRec) = 0;
    virtual void SetZeiten(const tStZeiten& aValue) = 0;
    virtual void SetPBZPValueA(int32_t aIndex, float aValue) = 0;
    virtual void SetPBZPValueB(int32_t aIndex, float aValue) = 0;
    virtual void ClearKfmReferenceList() = 0;
    virtual void ClearSubArticleList() = 0;
    virtual void clearLabourHours() = 0;
    virtual void ClearBaseBodyReplacements() = 0;
    virtual void ClearPlaceholderReplacements() = 0;
    virtual bool colorsAreEmpty() = 0;
// One use declares four operations. LabourHours, for example, gives SaveLabourHoursToFile,
// AddLabourHoursToFile, SortLabourHoursIntoFile and DeleteLabourHoursFromFile.
#define QUOR_KFM_DECL_LIST_FILE_OPS(Name)         \
    virtual void Save##Name##ToFile() = 0;        \
    virtual void Add##Name##ToFile() = 0;         \
    virtual void Sort##Name##IntoFile() = 0;      \
    virtual void Delete##Name##FromFile() = 0;
    // Seven lists, matching the seven handler pointers of TKfmEntry. The overrides in TKfmEntry
    // are written out by hand, so a name added here leaves that class abstract until its four
    // methods are declared there too.
    QUOR_KFM_DECL_LIST_FILE_OPS(KfmReferences)
    QUOR_KFM_DECL_LIST_FILE_OPS(KfmSubArticles)
    QUOR_KFM_DECL_LIST_FILE_OPS(LabourHours)
    QUOR_KFM_DECL_LIST_FILE_OPS(RemarkParts)
    QUOR_KFM_DECL_LIST_FILE_OPS(PtPaInfo)
    QUOR_KFM_DECL_LIST_FILE_OPS(BaseBodyReplacements)
    QUOR_KFM_DECL_LIST_FILE_OPS(PlaceholderReplacements)
#undef QUOR_KFM_DECL_LIST_FILE_OPS
    virtual void AddKfmReference(const std::shared_ptr<IAuxProfileReference>& aKfmReference) = 0;
    // Takes a shared pointer, so the caller can keep a hold on the same element; a later change
    // through that pointer can then show up in the article as well.
    virtual void AddKfmSubArticle(const std::shared_ptr<IKfmSubArticle>& aKfmSubArticle) = 0;
    virtual void AddLabourHour(const std::shared_ptr<IKfmLabourHour>& aLabourHour) = 0;
    virtual void DeleteLabourHour(int32_t aIndex) = 0;
    // The source is not const because the getters of an article are not const: reading its hours
    // may first load them.
    virtual void CloneLabourHours(IKfmEntry& aFromKfmEntry) = 0;
    virtual void SetKfmReference(int32_t aIndex, const std::shared_ptr<IAuxProfileReference>& aReference) = 0;
    virtual void SetKfmSubArticle(int32_t aIndex, const std::shared_ptr<IKfmSubArticle>& aSubArticle) = 0;
    virtual void SetLabourHour(int32_t aIndex, const std::shared_ptr<IKfmLabourHour>& aHour) = 0;
    virtual void SetKfmReferenceFile(tFileKfmSubEntry* aFile) = 0;
    virtual void SetKfmSubArticleFile(tFileKfmSubEntry* aFile) = 0;
    virtual void AddBaseBodyReplacement(const std::shared_ptr<IKfmBaseBodyReplacement>& aReplacement) = 0;
    virtual std::shared_ptr<IKfmBaseBodyReplacement> AddBaseBodyReplacement() = 0;
    virtual void SetBaseBodyReplacement(int32_t aIndex, const std::shared_ptr<IKfmBaseBodyReplacement>& aReplacement) = 0;
    virtual void AddPlaceholderReplacement(const std::shared_ptr<IKfmPlaceholderReplacement>& aReplacement) = 0;
    virtual std::shared_ptr<IKfmPlaceholderReplacement> AddPlaceholderReplacement() = 0;
    virtual void SetPlaceholderReplacement(int32_t aIndex,
                                           const std::shared_ptr<IKfmPlaceholderReplacement>& aReplacement) = 0;
    // Returns the raw bytes of a record, whereas getDiscountgroupKeyForColorIndex returns just the
    // key that leads to it. The flag chooses between an error and a zero-filled result when the
    // key is not found.
    virtual std::vector<uint8_t> getDiscountgroupForColorIndex(int32_t aColorIndex, bool aThrowFatalErrorIfNotFound) = 0;
    virtual std::string getDiscountgroupKeyForColorIndex(int32_t aColorIndex) = 0;
    virtual tKFMArtikelKennzeichnung getArtikelKennzeichnungForColorIndex(int32_t aColorIndex) = 0;
    virtual float getBarLengthForColorIndex(int32_t aBarLengthIndex, int32_t aColorIndex) = 0;
    virtual std::string getDisplayableNumberWithoutSupplierKey() = 0;
    virtual std::string getDisplayableNumberWithSupplierName() = 0;
    virtual std::string getDisplayableNumberAsShortString() = 0;
    virtual std::string getDisplayableNumberForColorIndexAsShortString(int32_t aColorIndex) = 0;
    virtual bool isAuxiliaryArticle() = 0;
    virtual std::vector<float> GetAllBarLengthList() = 0;
    virtual std::unique_ptr<tOpenArray> GetLabourHoursAsTStExtZeitOpenArray() = 0;
    virtual void SetLabourHoursFromTStExtZeitOpenArray(const tOpenArray& aZeitArray) = 0;
    virtual bool MaterialEqualsVerbundKennzeichung(uint8_t aVerbundKennzeichnung) = 0;
    virtual int32_t MaterialCount() = 0;
    virtual bool isCoatableArticle() = 0;
    virtual bool hasColorEntryLike(IKfmColorEntry& aEntry) = 0;
};

// The virtual bases leave one shared IKfmEntryReadonly part in the object, however many paths lead
// to it. The article is also the resolver its own colour entries call back for customer data. Many
// getters are non-const since a read can load a list or look up the customer entry, so even plain
// reading can change the object and needs the same locking as writing when threads share an
// article.
class TKfmEntry : public TEntryWithColorListAndSetArticles,
                  public virtual IKfmEntry,
                  public ICustomerKfmColorEntryResolver {
public:
    // Handlers and customer file of the global article file (EAssertionFailed when there is none).
    TKfmEntry();
    // The one-argument constructors are explicit, so a record, a key or a set of handlers does not
    // silently turn into an article where a function expects one.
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
// Any nonzero value reads as true, but writing stores exactly 1 or 0. A stored 255 reads true, and
// setting the flag to that same answer turns it into 1. This matters for equals, which compares
// records byte by byte: 255 and 1 give the same answer here yet make two articles unequal.
#define QUOR_KFM_IMPL_FLAG(Name, field)                                         \
    bool Get##Name() override { return fKfmRecord.field != 0; }                \
    void Set##Name(bool aValue) override { fKfmRecord.field = aValue ? 1 : 0; }
// The getter limits the value, the setter does not. With Max 3, a stored 7 reads as 3 while the
// record keeps its 7, so copying the record preserves the original byte but copying through the
// accessors does not. The cast to uint8_t comes first, so a stored -1 becomes 255 and also reads
// as Max.
#define QUOR_KFM_IMPL_ENUM(Name, field, Type, Max)                                                    \
    Type Get##Name() override { return ClampEnum<Type>(static_cast<uint8_t>(fKfmRecord.field), Max); } \
    void Set##Name(Type aValue) override { fKfmRecord.field = aValue; }
// Conversion between the record's text field and std::string lies in the field's own Str and
// Assign, so any limit on length is applied there and not in the accessor.
#define QUOR_KFM_IMPL_TEXT(Name, field)                                           \
    std::string Get##Name() override { return fKfmRecord.field.Str(); }          \
    void Set##Name(const std::string& aValue) override { fKfmRecord.field.Assign(aValue); }
// The field argument is pasted behind "fKfmRecord." and can itself use the index, so the parameter
// must keep the name i or the lists stop compiling. The check has to come before the access,
// because the index goes straight into the record. #Name passes the accessor's name on as text for
// the check.
#define QUOR_KFM_IMPL_INDEXED(Name, field, Type, Lo, Hi)                                        \
    Type Get##Name(int32_t i) override {                                                         \
        CheckIndex(#Name, i, Lo, Hi);                                                            \
        return fKfmRecord.field;                                                                 \
    }                                                                                            \
    void Set##Name(int32_t i, const Type& aValue) override {                                     \
        CheckIndex(#Name, i, Lo, Hi);                                                            \
        fKfmRecord.field = aValue;                                                               \
    }
// Setting or clearing touches only the bits in Mask. With a field of 5 and a mask of 2, true gives
// 5 | 2 = 7, and false then gives 7 & ~2 = 5 again. The arithmetic is done in int for small types,
// hence the conversion back to T. If a mask has several bits, the getter is true as soon as one of
// them is set.
#define QUOR_KFM_IMPL_BIT(Name, field, Mask)                                                  \
    bool Get##Name() override { return (fKfmRecord.field & (Mask)) != 0; }                    \
    void Set##Name(bool aValue) override {                                                    \
        using T = decltype(fKfmRecord.field);                                                 \
        fKfmRecord.field = aValue ? T(fKfmRecord.field | (Mask)) : T(fKfmRecord.field & ~(Mask)); \
    }
    // Expands the lists a third time, now with bodies. A member written by hand below must not
    // also be generated with the same signature, or the class declares it twice and does not
    // compile. To give a listed field a special rule, take it out of the list and declare its
    // getter and setter by hand, in the interfaces too.
    QUOR_KFM_PLAIN_FIELDS(QUOR_KFM_IMPL_PLAIN)
    QUOR_KFM_FLAG_FIELDS(QUOR_KFM_IMPL_FLAG)
    QUOR_KFM_ENUM_FIELDS(QUOR_KFM_IMPL_ENUM)
    QUOR_KFM_TEXT_FIELDS(QUOR_KFM_IMPL_TEXT)
    QUOR_KFM_INDEXED_FIELDS(QUOR_KFM_IMPL_INDEXED)
    QUOR_KFM_BIT_FIELDS(QUOR_KFM_IMPL_BIT)

    // ---- record-level fields with a rule ----
    const tStKfm& kfmRecord() const override { return fKfmRecord; }
    int32_t GetOptiStablaengeCount() override;
    // The number of places in the record, not of those filled: it stays 2 even after clearSchalen,
    // so a loop over it has to expect empty keys. GetStegeCount with 4 and GetPBZPCount with 8 are
    // constant in the same way.
    int32_t GetSchalenCount() override { return 2; }
    std::string GetSchale(int32_t aIndex) override;
    void SetSchale(int32_t aIndex, const std::string& aKey) override;
    void clearSchalen() override;
    int32_t GetStegeCount() override { return 4; }
    std::string GetSteg(int32_t aIndex) override;
    void SetSteg(int32_t aIndex, const std::string& aKey) override;
    void clearStege() override;
    tStZeiten GetZeiten() override;
    void SetZeiten(const tStZeiten& aValue) override;
    int32_t GetPBZPCount() override { return 8; }
    float GetPBZPValueA(int32_t aIndex) override;
    float GetPBZPValueB(int32_t aIndex) override;
    void SetPBZPValueA(int32_t aIndex, float aValue) override;
    void SetPBZPValueB(int32_t aIndex, float aValue) override;
    float GetSubQuantity() override { return fKfmRecord.UnterAnzahl; }
    // This setter and the next three write the article's own record. The matching Resolved getters
    // are separate methods that may answer from a referenced article, so they need not return what
    // was just set.
    void SetKeineOberfl(bool v) override { fKfmRecord.keineOberfl = v ? 1 : 0; }
    void SetIstLeerprofil(bool v) override { fKfmRecord.IstLeerprofil = v ? 1 : 0; }
    void SetKleinB(float v) override { fKfmRecord.kleinB = v; }
    void SetKleinBgueltig(bool v) override { fKfmRecord.kleinBgueltig = v ? 1 : 0; }
    void SetIsHashcodeNumber(bool v) override { fKfmRecord.isUTF8 = v ? 1 : 0; }
    // Overwrites aRec as a whole, so nothing the caller put there survives.
    bool GetVCSRecCAD(tVCSRec& aRec) override {
        aRec = fKfmRecord.VCScad;
        return true;
    }
    void SetVCSRecCAD(const tVCSRec& aRec) override { fKfmRecord.VCScad = aRec; }

    // ---- derived values ----
    std::string GetSupplierKey() override;
    tTeilart GetTeilart() override;
    void SetTeilart(tTeilart aValue) override { fKfmRecord.Teilart = aValue; }
    // The record stores the opposite, so both accessors invert it: true is written as 0 and false
    // as 1. A record cleared to zero therefore reads as true.
    bool GetLagerware() override { return fKfmRecord.KeineLagerware == 0; }
    void SetLagerware(bool aValue) override { fKfmRecord.KeineLagerware = aValue ? 0 : 1; }
    tKFMArtikelKennzeichnung GetArtikelKennzeichnung() override;
    void SetArtikelKennzeichnung(tKFMArtikelKennzeichnung aValue) override;
    bool GetGeloescht() override;
    void SetGeloescht(bool aValue) override { fKfmRecord.geloescht = aValue ? 1 : 0; }
    bool GetKeineOberflResolved() override;
    bool GetIsPaarResolved() override;
    tKfmArtAusdruck GetArtAusdruckResolved() override;
    // A pointer to member names a field without naming a record. ResolvedFloat can thus read the
    // same field from this article's record or from another one, and the four getters share one
    // rule.
    float GetIxWertResolved() override { return ResolvedFloat(&tStKfm::IxWert); }
    float GetIyWertResolved() override { return ResolvedFloat(&tStKfm::IyWert); }
    float GetWxWertResolved() override { return ResolvedFloat(&tStKfm::WxWert); }
    float GetWyWertResolved() override { return ResolvedFloat(&tStKfm::WyWert); }
    float GetKleinBResolved() override;
    bool GetKleinBgueltigResolved() override;
    std::string GetDescription() override;
    void SetDescription(const std::string& aText) override;
    void SetDescriptionText(const std::string& aText) override;
    std::string GetDescriptionText() override;
    std::string GetDescriptionTextResolved() override;
    std::string GetDescriptionTextUntranslated() override;
    std::string GetRemark() override;
    void SetRemark(const std::string& aText) override;
    // Needs both the flag and a non-empty NummerAlias. After SetIsHashcodeNumber(true) on a record
    // with an empty alias this still returns false, so the alias has to be filled as well.
    bool GetIsHashcodeNumber() override { return fKfmRecord.isUTF8 != 0 && fKfmRecord.NummerAlias.Length() > 0; }
    // Compares the stored value directly, while isAuxiliaryArticle and isAuxiliaryProfile go
    // through GetTeilart. A rule added to GetTeilart affects those two but not this test.
    bool GetIsSet() override { return fKfmRecord.Teilart == taZubehoerSet || fKfmRecord.Teilart == taBeschlagSet; }
    bool GetIsSetArticle() override;

    // ---- classification ----
    bool isAuxiliaryArticle() override { return GetTeilart() == taHilfsartikel; }
    bool isAuxiliaryProfile() override { return GetTeilart() == taHilfsprofil; }
    bool isCoatableArticle() override;
    bool isDummyArticle() override;
    bool isEconomicArticle() override;
    // Hands its record to the static test, so an article and a bare record are judged by the same
    // rule.
    bool isInternalArticle() override { return IsRecordInternalArticle(fKfmRecord); }
    bool canBeOptimized() override;

    // ---- customer override ----
    bool GetReactivated() override;
    // The properties of this group belong to the customer's override and have no inline access to
    // fKfmRecord, unlike the accessors above. Copying the 708-byte record alone therefore does not
    // carry them over.
    void SetReactivated(bool aValue) override;
    bool GetInactive() override;
    void SetInactive(bool aValue) override;
    float GetUsableResidualLength() override;
    void SetUsableResidualLength(float aValue) override;
    // Clamped to 16-bit signed values.
    int16_t GetPBZSawing() override;
    void SetPBZSawing(int16_t aValue) override;
    int16_t GetPBZMachining() override;
    void SetPBZMachining(int16_t aValue) override;
    tVerarbeitungsOrt GetProcessingSite() override;
    void SetProcessingSite(tVerarbeitungsOrt aValue) override;
    // Clamped to one byte.
    uint8_t GetPriceType() override;
    void SetPriceType(uint8_t aValue) override;
    bool GetUseProfileComposite() override;
    void SetUseProfileComposite(bool aValue) override;
    std::string GetProductGroup() override;
    void SetProductGroup(const std::string& aText) override;
    bool GetIgnoreFoil() override;
    void SetIgnoreFoil(bool aValue) override;
    // aIndex selects the bar length, so the choice to ignore one is made for each length
    // separately.
    bool GetIgnoreBarLength(int32_t aIndex) override;
    void SetIgnoreBarLength(int32_t aIndex, bool aValue) override;
    bool GetIgnoreInOffer() override;
    void SetIgnoreInOffer(bool aValue) override;
    bool GetOverrideDescription() override;
    void SetOverrideDescription(bool aValue) override;
    std::shared_ptr<ICustomerKfmEntry> GetCustomerEntry() override;
    // Not part of the interfaces, so it can be called only on a TKfmEntry. Code holding an
    // IKfmEntry has the variant that also creates a missing customer entry, and should use that
    // one only when it means to write.
    void TryToResolveCustomerData();
    void TryToResolveCustomerDataAndCreateIfNotExists() override;
    TCustomerKfmXMLFile* CustomerKfmFile() const { return fCustomerKfmFile; }
    // Replaces just the pointer. The search state and a customer entry already found stay as they
    // are, so an article resolved earlier goes on using the entry from the previous file. Set the
    // file before the first customer value is asked for. The pointer is not owned here, so the
    // file has to outlive its use by the article.
    void SetCustomerKfmFile(TCustomerKfmXMLFile* aFile) { fCustomerKfmFile = aFile; }
    tCustomerSearchState CustomerSearchState() const { return fCustomerSearchState; }

    // ICustomerKfmColorEntryResolver
    std::shared_ptr<ICustomerColorEntry> FindCustomerColorEntry(const std::string& aColorKey, const t1Oberfl& aColor,
                                                                uint8_t aVerbund, int16_t aFromAmountId) override;
    // Takes the same four values as FindCustomerColorEntry, which together identify the colour
    // entry. Use the Find variant for reading, so that a mere query does not add entries to the
    // customer's data.
    std::shared_ptr<ICustomerColorEntry> FindOrCreateCustomerColorEntry(const std::string& aColorKey,
                                                                        const t1Oberfl& aColor, uint8_t aVerbund,
                                                                        int16_t aFromAmountId) override;

    // ---- entry as a whole ----
    tStKey GetNummer() override { return fKfmRecord.Nummer; }
    // Sub-entries are filed under the article's key, so a new key has to reach them as well as the
    // record. StampNummerIntoSubEntries is the step for that; entries left with the old key would
    // not be found under the new one.
    void SetNummer(const std::string& aKey) override;
    void StampNummerIntoSubEntries(const std::string& aKey) override;
    // The compiler cannot check what a void pointer leads to. The caller must pass a complete
    // tStKfm here, and room for a complete one to GetRecord; a smaller buffer would be read or
    // written past its end.
    void SetRecord(const void* rec) override;
    void GetRecord(void* rec) override;
    // Goes through cloneAsKfmEntry, so there is one place that defines what a copy contains. The
    // cast gives a second view of the same new object with shared ownership, not another copy.
    std::shared_ptr<IStammEntry> clone() override { return std::dynamic_pointer_cast<IStammEntry>(cloneAsKfmEntry()); }
    std::shared_ptr<IKfmEntry> cloneAsKfmEntry() override;
    using TEntryWithColorList::assign;
    // srcEntry must be a TKfmEntry (EInvalidCast otherwise).
    void assign(TEntryWithColorList& srcEntry) override;
    void Clear() override;
    // False unless the other is a TKfmEntry; then the records byte by byte and the colour lists.
    bool equals(IStammEntry& otherEntry) override;
    // Uses the field VCS, while SetVCSRecCAD and GetVCSRecCAD use VCScad. The two are independent:
    // setting one leaves the other unchanged.
    void SetVCSRec(const tVCSRec& aVCSRec) override { fKfmRecord.VCS = aVCSRec; }
    bool GetVCSRec(tVCSRec& aVCSRec) override {
        aVCSRec = fKfmRecord.VCS;
        return true;
    }
    // Gives the colour entry a plain pointer back to this article, through which it calls
    // FindCustomerColorEntry and its creating variant. A colour entry that is kept after the
    // article is gone must not use that resolver any more. An entry that has not passed through
    // here does not get this article as its resolver.
    void PrepareColorEntry(IKfmColorEntry& aEntry) override { aEntry.SetResolver(this); }
    // aSource follows the numbering in the section headings below, for example 5 for labour hours
    // and 7 for the PT/PA information.
    void LoadDeprecatedSubEntries(int32_t aSource) override;
    void ReloadColors() override;

    // ---- numbers ----
    static std::string GetRecordNumber(const std::string& aKey);
    // Static, like its neighbours, so a bare record can be turned into a displayable number
    // without building an article and its lists.
    static std::string GetRecordNumber(const tStKfm& aKfmRecord);
    static std::string GetRecordNumberAsShortString(const tStKfm& aKfmRecord);
    // The global article file's keys; EAssertionFailed without one.
    static void SetRecordNumber(tStKfm& aKfmRecord, const std::string& aNumber, const std::string& aSupplierKey);
    // Works with the file passed in instead of the global one, so it can be used where no global
    // file is set. The file supplies the key: FindEntHash knows one already in use and returns an
    // empty string otherwise, GetHash gives the one for a new pair. Note the order number, file,
    // supplier.
    static void SetRecordNumber(tStKfm& aKfmRecord, const std::string& aNumber, IGlobalArticleFile* aKfmFile,
                                const std::string& aSupplierKey);
    static std::string GetRecordDescription(const std::string& aKey, bool aDoTranslate);
    // Starts from an article in memory, where the other overload has only a key and must find the
    // article first.
    static std::string GetRecordDescription(TKfmEntry* aKfmEntry, bool aDoTranslate);
    // Tests one bit of Flag, so the other bits may have any value.
    static bool IsRecordInternalArticle(const tStKfm& aKfmRecord) { return (aKfmRecord.Flag & KfmFlagInternal) != 0; }
    // Depends on the argument alone, so it can be asked without an article.
    static tKfmMaterial GetMaterialForVerbundKennzeichnung(uint8_t aVerbundKennzeichnung);
    static void SwapKfmEntries(std::shared_ptr<IKfmEntry>& kfm1, std::shared_ptr<IKfmEntry>& kfm2);

    std::string getDisplayableNumber() override { return GetRecordNumber(fKfmRecord); }
    std::string getDisplayableNumberAsShortString() override { return GetRecordNumberAsShortString(fKfmRecord); }
    std::string getDisplayableNumberWithoutSupplierKey() override;
    std::string getDisplayableNumberWithSupplierName() override;
    std::string getDisplayableNumberEE() override;
    std::string getDisplayableNumberForColorIndex(int32_t aColorIndex) override;
    std::string getDisplayableNumberForColorIndexAsShortString(int32_t aColorIndex) override;
    void setDisplayableNumber(const std::string& aValue, const std::string& aSupplierKey) override;

    // ---- colours of the article ----
    bool colorsAreEmpty() override { return GetColsCount() == 0; }
    bool hasVerbundKennzeichnung() override;
    int32_t MaterialCount() override;
    bool MaterialEqualsVerbundKennzeichung(uint8_t aVerbundKennzeichnung) override;
    int32_t GetColNrForAmount(int16_t aOberflArt, int32_t aStk) override;
    tKFMArtikelKennzeichnung getArtikelKennzeichnungForColorIndex(int32_t aColorIndex) override;
    std::string getDiscountgroupKeyForColorIndex(int32_t aColorIndex) override;
    // The 2094-byte price-class record of that key; all zero for an empty key or, without the
    // fatal error, a key the price-class file does not hold.
    std::vector<uint8_t> getDiscountgroupForColorIndex(int32_t aColorIndex, bool aThrowFatalErrorIfNotFound) override;
    // The bar length index comes first and the colour index second. Both are int32_t, so a swapped
    // call compiles and reads a different value.
    float getBarLengthForColorIndex(int32_t aBarLengthIndex, int32_t aColorIndex) override;
    std::vector<float> GetAllBarLengthList() override;
    bool hasColorEntryLike(IKfmColorEntry& aEntry) override;

    // ---- auxiliary-profile references (source 2) ----
    void SaveKfmReferencesToFile() override;
    void AddKfmReferencesToFile() override;
    void SortKfmReferencesIntoFile() override;
    void DeleteKfmReferencesFromFile() override;
    void AddKfmReference(const std::shared_ptr<IAuxProfileReference>& aKfmReference) override;
    std::shared_ptr<IAuxProfileReference> AddKfmReference() override;
    void ClearKfmReferenceList() override;
    std::shared_ptr<IAuxProfileReference> GetKfmReference(int32_t aIndex) override;
    int32_t GetKfmReferenceCount() override;
    void SetKfmReference(int32_t aIndex, const std::shared_ptr<IAuxProfileReference>& aReference) override;
    tFileKfmSubEntry* GetKfmReferenceFile() override;
    // Only this list and the sub-articles let callers exchange the sub-file itself; the other
    // lists reach their files through the handlers alone.
    void SetKfmReferenceFile(tFileKfmSubEntry* aFile) override;

    // ---- sub-articles (source 3) ----
    void SaveKfmSubArticlesToFile() override;
    void AddKfmSubArticlesToFile() override;
    void SortKfmSubArticlesIntoFile() override;
    void DeleteKfmSubArticlesFromFile() override;
    void AddKfmSubArticle(const std::shared_ptr<IKfmSubArticle>& aKfmSubArticle) override;
    std::shared_ptr<IKfmSubArticle> AddKfmSubArticle() override;
    void ClearSubArticleList() override;
    std::shared_ptr<IKfmSubArticle> GetKfmSubArticle(int32_t aIndex) override;
    int32_t GetKfmSubArticleCount() override;
    void SetKfmSubArticle(int32_t aIndex, const std::shared_ptr<IKfmSubArticle>& aSubArticle) override;
    tFileKfmSubEntry* GetKfmSubArticleFile() override;
    void SetKfmSubArticleFile(tFileKfmSubEntry* aFile) override;

    // ---- labour hours (source 5) ----
    void SaveLabourHoursToFile() override;
    void AddLabourHoursToFile() override;
    void SortLabourHoursIntoFile() override;
    void DeleteLabourHoursFromFile() override;
    void AddLabourHour(const std::shared_ptr<IKfmLabourHour>& aLabourHour) override;
    std::shared_ptr<IKfmLabourHour> AddLabourHour() override;
    void DeleteLabourHour(int32_t aIndex) override;
    void CloneLabourHours(IKfmEntry& aFromKfmEntry) override;
    void clearLabourHours() override;
    std::shared_ptr<IKfmLabourHour> GetLabourHour(int32_t aIndex) override;
    int32_t GetLabourHourCount() override;
    void SetLabourHour(int32_t aIndex, const std::shared_ptr<IKfmLabourHour>& aHour) override;
    // Returns a reference, not a copy: changes made through it go straight into the article, and
    // it must not be kept longer than the article. It is missing from the interfaces, so it needs
    // a TKfmEntry.
    TKfmLabourHourList& LabourHourList();
    // The older 99-byte time records (record size 99, name "LABOURHOURS").
    std::unique_ptr<tOpenArray> GetLabourHoursAsTStExtZeitOpenArray() override;
    // Together with SetLabourHoursFromTStExtZeitOpenArray this converts between the labour-hour
    // list and the fixed-size records. The array must be set up for 99-byte records, or the
    // records would not line up.
    void FillStExtZeitOpenArray(tOpenArray& aZeitArray) override;
    void SetLabourHoursFromTStExtZeitOpenArray(const tOpenArray& aZeitArray) override;

    // ---- remark parts (source 6) ----
    void SaveRemarkPartsToFile() override;
    // The parts exist only for storage. In memory the remark is one string, read and changed as a
    // whole with GetRemark and SetRemark, so there are no accessors for single parts.
    void AddRemarkPartsToFile() override;
    void SortRemarkPartsIntoFile() override;
    void DeleteRemarkPartsFromFile() override;

    // ---- PT/PA information (source 7) ----
    void SavePtPaInfoToFile() override;
    void AddPtPaInfoToFile() override;
    void SortPtPaInfoIntoFile() override;
    void DeletePtPaInfoFromFile() override;
    std::shared_ptr<IKfmPtPaInfo> GetPtPaInfo() override;
    // Returns the flag as it stands and loads nothing, so asking does not alter the answer. The
    // value can change once another call has loaded the information.
    bool GetPtPaInfoDeprecated() const override { return fPtPaInfoDeprecated; }
    bool GetSplitDualColoredProfile() override;
    std::string GetSkinInsideKey() override;
    std::string GetSkinOutsideKey() override;
    std::string GetSkinMiddleKey() override;
    // aSide selects one of the sides that GetSkinInsideKey, GetSkinOutsideKey and GetSkinMiddleKey
    // name directly, for callers that loop over sides.
    std::string GetSkinKey(int32_t aSide) override;
    int32_t GetSkinInsideCount() override;
    int32_t GetSkinOutsideCount() override;
    int32_t GetSkinMiddleCount() override;
    int32_t GetSkinCount(int32_t aSide) override;
    int32_t GetIsolatorCount() override;
    // The key depends on the second argument as well, so one index can lead to different keys,
    // whereas GetIsolatorAmount goes by the index alone.
    std::string GetIsolatorKey(int32_t aIndex, uint8_t aVerbundKennzeichnung) override;
    int32_t GetIsolatorAmount(int32_t aIndex) override;
    bool HasSkins() override;
    bool HasIsolators() override;

    // ---- base-body replacements (source 8) ----
    void SaveBaseBodyReplacementsToFile() override;
    void AddBaseBodyReplacementsToFile() override;
    void SortBaseBodyReplacementsIntoFile() override;
    void DeleteBaseBodyReplacementsFromFile() override;
    void AddBaseBodyReplacement(const std::shared_ptr<IKfmBaseBodyReplacement>& aReplacement) override;
    std::shared_ptr<IKfmBaseBodyReplacement> AddBaseBodyReplacement() override;
    void ClearBaseBodyReplacements() override;
    std::shared_ptr<IKfmBaseBodyReplacement> GetBaseBodyReplacement(int32_t aIndex) override;
    int32_t GetBaseBodyReplacementCount() override;
    void SetBaseBodyReplacement(int32_t aIndex, const std::shared_ptr<IKfmBaseBodyReplacement>& aReplacement) override;
    // Finds a replacement by the body's GUID and not by position, so callers need not know the
    // order of the list.
    std::shared_ptr<IKfmBaseBodyReplacement> GetReplacementForBody(const TGUID& aId) override;

    // ---- placeholder replacements (source 9) ----
    void SavePlaceholderReplacementsToFile() override;
    void AddPlaceholderReplacementsToFile() override;
    void SortPlaceholderReplacementsIntoFile() override;
    void DeletePlaceholderReplacementsFromFile() override;
    // A GUID already in the dictionary raises EListError (the replacement stays appended).
    void AddPlaceholderReplacement(const std::shared_ptr<IKfmPlaceholderReplacement>& aReplacement) override;
    std::shared_ptr<IKfmPlaceholderReplacement> AddPlaceholderReplacement() override;
    void ClearPlaceholderReplacements() override;
    std::shared_ptr<IKfmPlaceholderReplacement> GetPlaceholderReplacement(int32_t aIndex) override;
    int32_t GetPlaceholderReplacementCount() override;
    void SetPlaceholderReplacement(int32_t aIndex, const std::shared_ptr<IKfmPlaceholderReplacement>& aReplacement) override;
    // Returns the member itself and, being const, starts no load. Before the replacements are
    // loaded it shows just what has been entered so far. The reference follows later changes and
    // is valid as long as the article exists.
    const TPlaceholderReplacementDict& GetPlaceholderReplacementDict() const override { return fPlaceholderReplacementDict; }

    // The seven handlers are plain pointers that come from the article file, so articles of one
    // file can share them and they must outlive each article that still loads or saves. They are
    // public: putting another handler in place affects later loads and saves, but by itself does
    // not discard a list already in memory.
    TAuxProfileRefHandler* auxProfileRefHandler = nullptr;
    TKfmLabourHoursHandler* labourHoursHandler = nullptr;
    TKfmRemarkPartsHandler* remarkPartsHandler = nullptr;
    TKfmSubArticlesHandler* subArticlesHandler = nullptr;
    TKfmPtPaInfoHandler* PtPaInfoHandler = nullptr;
    TKfmBaseBodyReplacementHandler* BaseBodyReplacementHandler = nullptr;
    TKfmPlaceholderReplacementHandler* PlaceholderReplacementHandler = nullptr;

private:
    // Too large a value falls back to the highest valid one, not to the first. A lower bound is
    // not needed because the stored byte is unsigned. Comparing before the cast means the enum
    // does not receive a number above aMax.
    template <class E>
    static E ClampEnum(uint8_t aStored, uint8_t aMax) {
        return static_cast<E>(aStored > aMax ? aMax : aStored);
    }
    // Returns nothing, and the accessors go on to the record right after it, so it must not return
    // normally for an index outside the bounds. aName is there to say which accessor was called
    // wrongly.
    static void CheckIndex(const char* aName, int32_t aIndex, int32_t aLo, int32_t aHi);
    // Takes the handler set as a whole, so constructors with different sources for the handlers
    // can share the same setup of the lists.
    void InitLists(const TArticleSubEntryHandlers& aHandlers);
    // A value can be taken over only from the record SingleReferencedRecord finds, and that search
    // goes one step: an auxiliary profile that refers to another auxiliary profile gets nothing
    // from it. Chains are thus not followed and two profiles referring to each other cannot cause
    // a loop. With no reference or with two, there is likewise no record to take from.
    float ResolvedFloat(float tStKfm::*aField);
    // The referenced article of an auxiliary profile with exactly one reference, when found and
    // not an auxiliary profile itself.
    bool SingleReferencedRecord(tStKfm& aRecord);
    // Five lists have a loader here, each with its own Deprecated flag below. The
    // auxiliary-profile references and the sub-articles have neither in this class.
    void LoadLabourHours();
    void LoadRemark();
    void LoadPtPaInfo();
    void LoadBaseBodyReplacements();
    void LoadPlaceholderReplacements();
    // Builds a new list from the single remark string for the handler to store. The caller owns it
    // and can drop it after saving without touching the remark.
    std::unique_ptr<TKfmRemarkPartsList> SplitRemarkIntoParts();
    // The article holds one information object, but the handler works with lists; this wraps the
    // object for it.
    std::unique_ptr<TKfmPtPaInfoList> PreparePtPaInfoListForHandler();
    // The entry for reading, while OverrideForWrite is the one for setters, which need an entry to
    // put the value in. Keeping them apart lets a getter run without creating customer data.
    std::shared_ptr<ICustomerKfmEntry> Override();
    std::shared_ptr<ICustomerKfmEntry> OverrideForWrite();
    bool PtPaAnswers();
    // Gives out the article as a shared pointer tied to its existing owners. Wrapping "this" in a
    // new shared_ptr instead would start a second count, and the object would be deleted twice.
    std::shared_ptr<IEntryWithColorList> Self() { return SelfRef(); }

    // Held by value, so the article has its own copy of the data. The inline setters write into it
    // without noting a change, so whoever stores the article must know by other means that it was
    // altered.
    tStKfm fKfmRecord;
    TAuxProfileRefList fAuxProfileRefList;
    TKfmLabourHourList fLabourHourList;
    // A Deprecated flag that is true marks the copy in memory as stale, to be loaded again. This
    // one and the next start false, the three for PT/PA information and replacements start true.
    bool fLabourHoursDeprecated = false;
    bool fRemarkPartsDeprecated = false;
    bool fPtPaInfoDeprecated = true;
    // Null by itself does not say whether the article has no information or whether it has not
    // been read yet; read it together with fPtPaInfoDeprecated.
    std::shared_ptr<IKfmPtPaInfo> fPtPaInfo;
    TKfmBaseBodyReplacementList fBaseBodyReplacementList;
    bool fBaseBodyReplacementDeprecated = true;
    TKfmPlaceholderReplacementList fPlaceholderReplacementList;
    // A second way into fPlaceholderReplacementList, so a change to one has to be made in the
    // other. The two can differ: adding a GUID that is already present takes the list from 1 to 2
    // elements while the dictionary stays at 1. The map keeps its own copy of the GUID, so
    // changing it on an element later leaves the element under the old key.
    TPlaceholderReplacementDict fPlaceholderReplacementDict;
    bool fPlaceholderReplacementDeprecated = true;
    TKfmSubArticleList fSubArticlesList;
    // The whole remark in memory, put together from the stored parts by loading and split again by
    // SplitRemarkIntoParts.
    std::string fRemark;
    // Belongs with the next two members: the file is where the entry is searched, the state tells
    // whether that has happened. Whoever resets one should check the others, since an entry from
    // one file combined with another file gives mixed results.
    std::shared_ptr<ICustomerKfmEntry> fCustomerEntry;
    tCustomerSearchState fCustomerSearchState = tCustomerSearchState::notResolved;
    TCustomerKfmXMLFile* fCustomerKfmFile = nullptr;
};

}  // namespace quor
