#pragma once
// A master entry with colour entries, additional discount groups and (one level down) set articles:
// the lists live in sub-files under the entry's key, are loaded on first need while marked out of
// date, and are written back list by list through the sub-entry handlers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.ColorEntries.h"
#include "articles/Kfm.DiscountGroups.h"
#include "articles/Kfm.Registrations.h"
#include "articles/Kfm.SetArticles.h"
#include "files/OpenArr.h"
#include "masterdata/st_baseIF.h"

namespace quor {

// Which lists a load request concerns; 0: all.
enum TSubEntrySource : int32_t {
    ses_All = 0, ses_Colors = 1, ses_AuxProfileRefs = 2, ses_SubArticles = 3, ses_DiscountGroups = 4,
    ses_LabourHours = 5, ses_RemarkParts = 6, ses_PtPaInfo = 7, ses_BaseBodyReplacements = 8,
    ses_PlaceholderReplacements = 9, ses_SetArticles = 10,
};
inline bool SourceMatches(int32_t aSource, int32_t aCode) { return aSource == 0 || aSource == aCode; }

class TAuxProfileRefHandler;
class TKfmLabourHoursHandler;
class TKfmRemarkPartsHandler;
class TKfmSubArticlesHandler;
class TKfmPtPaInfoHandler;
class TKfmBaseBodyReplacementHandler;
class TKfmPlaceholderReplacementHandler;
class TCustomerKfmXMLFile;

// The handlers of the open article file, which entries made without explicit handlers use.
struct TArticleSubEntryHandlers {
    TKfmColorEntryHandler* Colors = nullptr;
    TKfmDiscountGroupHandler* DiscountGroups = nullptr;
    TKfmSetArticlesHandler* SetArticles = nullptr;
    TAuxProfileRefHandler* AuxProfileRefs = nullptr;
    TKfmLabourHoursHandler* LabourHours = nullptr;
    TKfmRemarkPartsHandler* RemarkParts = nullptr;
    TKfmSubArticlesHandler* SubArticles = nullptr;
    TKfmPtPaInfoHandler* PtPaInfo = nullptr;
    TKfmBaseBodyReplacementHandler* BaseBodyReplacements = nullptr;
    TKfmPlaceholderReplacementHandler* PlaceholderReplacements = nullptr;
    // The customer overrides; null: none.
    TCustomerKfmXMLFile* CustomerKfmFile = nullptr;
};
// Set by the article file when it opens, cleared (null) when it closes.
void SetOpenArticleFileHandlers(const TArticleSubEntryHandlers* aHandlers);
// The open article file's handlers; EAssertionFailed when no article file is open.
TArticleSubEntryHandlers OpenArticleFileHandlers();

class TEntryWithColorList;

// Walks an entry's colour entries by index (loading them first); MoveNext, then GetCurrent.
class TColorEntryEnumerator {
public:
    explicit TColorEntryEnumerator(TEntryWithColorList& aEntry) : fEntry(aEntry) {}
    bool MoveNext();
    std::shared_ptr<IKfmColorEntry> GetCurrent();

private:
    TEntryWithColorList& fEntry;
    int32_t fIndex = 0;
};

class TEntryWithColorList : public TObject,
                            public virtual IStammEntry,
                            public virtual IEntryWithColorList,
                            public IColorEntryParent {
public:
    // The open article file's handlers (EAssertionFailed when none is open).
    TEntryWithColorList();
    TEntryWithColorList(TKfmColorEntryHandler* aColorEntryHandler, TKfmDiscountGroupHandler* aDiscountGroupHandler);
    ~TEntryWithColorList() override;
    TEntryWithColorList(const TEntryWithColorList&) = delete;
    TEntryWithColorList& operator=(const TEntryWithColorList&) = delete;

    // ---- kept by the derived class ----
    tStKey GetNummer() override = 0;
    virtual void SetNummer(const std::string& aKey) = 0;
    // Marks the lists out of date and empties them: the next save never writes the entries of the
    // record held before.
    void SetRecord(const void* rec) override;
    virtual void assign(TEntryWithColorList& aSrc);
    void Clear() override;

    // ---- IStammEntry ----
    // Another kind of entry raises EInvalidCast.
    void assign(IStammEntry& srcEntry) override;
    // The colour lists in memory; an entry that is no TEntryWithColorList raises EInvalidCast.
    bool equals(IStammEntry& otherEntry) override;
    TObject* getSelfAsObject() override { return this; }
    void SetVCSRec(const tVCSRec&) override {}
    bool GetVCSRec(tVCSRec& aVCSRec) override;

    void PrepareColorEntry(IKfmColorEntry& aEntry) override;
    virtual void LoadDeprecatedSubEntries(int32_t aSource);
    virtual void ReloadColors();
    virtual void ReloadDiscountGroups();
    virtual void StampNummerIntoSubEntries(const std::string& aKey);
    virtual void EnsureSubEntriesAreLoaded();

    // ---- colours (1-based indexes, 0: none) ----
    void SaveColorsToFile();
    void AddColorsToFile();
    void SortColorsInToFile();
    void DeleteColorsFromFile();
    void AddColor(const std::shared_ptr<IKfmColorEntry>& aColor, bool aDetermineNewFromAmountId);
    std::shared_ptr<IKfmColorEntry> AddColor();
    void AddColorToExisting(const std::shared_ptr<IKfmColorEntry>& aColor, bool aDetermineNewFromAmountId);
    std::shared_ptr<IKfmColorEntry> AddColorToExisting();
    void AssignColors(TEntryWithColorList& aSource);
    std::shared_ptr<IKfmColorEntry> AddStandardColorEntry();
    void AddOrSetColor(const std::shared_ptr<IKfmColorEntry>& aColorEntry);
    void DeleteCol(int32_t aIndex);
    void ClearColorList();
    std::vector<std::string> getColorListAsStringList();
    bool isColorListEmpty() { return GetColsCount() == 0; }
    bool hasColor(const t1Oberfl& aColor) { return getIndexOfColor(aColor, 0) > 0; }
    int32_t getIndexOfColor(const t1Oberfl& aColor, uint8_t aVerbund, const TGUID& aBaseBody,
                            const TGUID& aGasketGuid);
    int32_t getIndexOfColor(const t1Oberfl& aColor, uint8_t aVerbund) {
        return getIndexOfColor(aColor, aVerbund, TGUID{}, TGUID{});
    }
    std::shared_ptr<IKfmColorEntry> FindColorEntry(const t1Oberfl& aColor, uint8_t aVerbund);
    std::shared_ptr<IKfmColorEntry> FindColorEntry(IKfmColorEntry& aColorEntry);
    std::shared_ptr<IKfmColorEntry> FindColorEntryByColorConfig(IKfmColorEntry& aColorEntry);
    void SortColorEntries() { fColorList.SortEntries(); }
    std::string getColorKey(const t1Oberfl& aColor, uint8_t aVerbund) {
        return getColorKey(getIndexOfColor(aColor, aVerbund));
    }
    std::string getColorKey(int32_t aColorIndex);
    std::string getColorKey(const t1Oberfl& aColor, uint8_t aVerbund, const TGUID& aBaseBody,
                            const TGUID& aGasketGuid) {
        return getColorKey(getIndexOfColor(aColor, aVerbund, aBaseBody, aGasketGuid));
    }
    float getPriceForColor(const t1Oberfl& aColor, uint8_t aVerbund, bool& aColorExists);
    uint8_t getVerbundKennzeichnungForColorIndex(int32_t aIndex) {
        return GetColorEntry(aIndex)->GetVerbundKennzeichnung();
    }
    TGUID getGasketGuidForColorIndex(int32_t aIndex) { return GetColorEntry(aIndex)->GetGasketGUID(); }
    TGUID getBaseBodyGuidForColorIndex(int32_t aIndex) { return GetColorEntry(aIndex)->GetBaseBodyGuid(); }
    // Every value of type 1 or above must be among the colours; the missing ones' texts for the
    // key's supplier, joined by ", ".
    bool hasAllcolorsFromArray(const std::vector<t1Oberfl>& aColors, std::string& aMissingColors);
    // The same for an open array of surface values (records 1 .. size).
    bool hasAllcolorsFromList(const tOpenArray& aColorList, std::string& aMissingColors);
    bool areAllPricesZero();
    void LoadColorsFromFile() { ReloadColors(); }
    // 1..count: the entry; above: a fresh prepared entry not in the list; below 1: ERangeError.
    std::shared_ptr<IKfmColorEntry> GetColorEntry(int32_t aIndex);
    int32_t GetColsCount();
    std::unique_ptr<TColorEntryEnumerator> GetEnumerator() { return std::make_unique<TColorEntryEnumerator>(*this); }
    bool isSingleCol();
    bool colorsEqual(TEntryWithColorList& aOther) { return fColorList.equals(&aOther.fColorList); }
    const TKfmColorList& ColorList() const { return fColorList; }
    bool ColorsDeprecated() const { return fColorsDeprecated; }
    // Off: colours out of date are not read from the file when needed.
    bool GetAutoLoadColorsFromFile() const { return fAutoLoadColorsFromFile; }
    void SetAutoLoadColorsFromFile(bool aValue) { fAutoLoadColorsFromFile = aValue; }

    // ---- additional discount groups (1-based) ----
    void SaveDiscountGroupsToFile();
    void AddDiscountGroupsToFile();
    void SortDiscountGroupsIntoFile();
    void DeleteDiscountGroupsFromFile();
    void AddAdditionalDiscountGroup(const std::shared_ptr<IKfmDiscountGroup>& aGroup);
    std::shared_ptr<IKfmDiscountGroup> AddAdditionalDiscountGroup();
    void DeleteAdditionalDiscountGroup(int32_t aIndex);
    void ClearDiscountGroupList();
    int32_t GetIndexOfAdditionalDiscountGroup(const std::string& aKey);
    std::shared_ptr<IKfmDiscountGroup> getAdditionalDiscountGroup(int32_t aIndex);
    int32_t getAdditionalDiscountGroupCount();
    void setAdditionalDiscountGroup(int32_t aIndex, const std::shared_ptr<IKfmDiscountGroup>& aGroup);
    // Only the groups in memory; nothing is loaded.
    std::shared_ptr<IKfmDiscountGroup> getAdditionalDiscountGroupByKey(const std::string& aKey);
    bool hasAdditionalDiscountGroup(const std::string& aKey) { return getAdditionalDiscountGroupByKey(aKey) != nullptr; }
    tFileKfmSubEntry* getDiscountGroupFile();
    // Loaded groups become out of date when the file changes.
    void setDiscountGroupFile(tFileKfmSubEntry* aFile);

    TKfmColorEntryHandler* colorEntryHandler;
    TKfmDiscountGroupHandler* additionalDiscountGroupHandler;

protected:
    // This entry as the handlers' parent, without owning it.
    std::shared_ptr<IEntryWithColorList> SelfRef();
    int16_t GetNextFromAmountId(IKfmColorEntry& aEntry);

    TKfmColorList fColorList;
    bool fColorsDeprecated = true;
    bool fAutoLoadColorsFromFile = true;
    TKfmDiscountGroupList fDiscountGroupList;
    bool fDiscountGroupsDeprecated = true;
};

// The factory of new set articles of an entry, registered at start-up (InitializeKfmEntrySetArticles).
using TSetArticleFactory =
    std::function<std::shared_ptr<IKfmSetArticle>(const std::shared_ptr<IEntryWithColorListAndSetArticles>&)>;
void RegisterSetArticleFactory(TSetArticleFactory aFactory);
// A new set article from the registered factory; EAssertionFailed when none is registered.
std::shared_ptr<IKfmSetArticle> CreateSetArticle(const std::shared_ptr<IEntryWithColorListAndSetArticles>& aParent);

class TEntryWithColorListAndSetArticles : public TEntryWithColorList, public virtual IEntryWithColorListAndSetArticles {
public:
    TEntryWithColorListAndSetArticles();
    TEntryWithColorListAndSetArticles(TKfmColorEntryHandler* aColorEntryHandler,
                                      TKfmDiscountGroupHandler* aDiscountGroupHandler,
                                      TKfmSetArticlesHandler* aSetArticleHandler);

    void SetRecord(const void* rec) override;
    void Clear() override;
    void LoadDeprecatedSubEntries(int32_t aSource) override;
    void EnsureSubEntriesAreLoaded() override;
    virtual void ReloadSetArticles();

    // ---- set articles (0-based, -1: none) ----
    void SaveSetArticlesToFile();
    void AddSetArticlesToFile();
    void SortSetArticlesIntoFile();
    void DeleteSetArticlesFromFile();
    void AddSetArticle(const std::shared_ptr<IKfmSetArticle>& aSetArticle);
    // From the registered factory; EAssertionFailed when none is registered.
    std::shared_ptr<IKfmSetArticle> AddSetArticle();
    void AddOrSetSetArticle(const std::shared_ptr<IKfmSetArticle>& aSetArticle);
    void DeleteSetArticleAt(int32_t aIndex);
    void ClearSetArticles();
    // Clones of the source's set articles; colours and set articles count as loaded.
    void AssignSetArticlesFrom(TEntryWithColorListAndSetArticles& aSourceEntry);
    void SortSetArticles() { fSetArticleList.SortEntries(); }
    // Empties the list and fills it from the file; the out-of-date mark stays as it is.
    void LoadSetArticlesFromFile();
    bool HasSetArticle(const std::shared_ptr<IKfmSetArticle>& aSetArticle) {
        return aSetArticle && HasSetArticle(aSetArticle->GetKfmSetArticleKey().Str());
    }
    bool AreSetArticlesEqualWith(TEntryWithColorListAndSetArticles& aOther) {
        return fSetArticleList.equals(&aOther.fSetArticleList);
    }
    std::shared_ptr<IKfmSetArticle> GetSetArticleEntry(int32_t aIndex);
    int32_t GetIndexOfSetArticle(const std::string& aSetArticleKey);
    bool HasSetArticle(const std::string& aSetArticleKey) { return GetIndexOfSetArticle(aSetArticleKey) >= 0; }
    int32_t GetSetArticlesCount();
    bool GetHasSetArticles() const { return fSetArticleList.Count() > 0; }
    TKfmSetArticleList& SetArticles() { return fSetArticleList; }
    bool SetArticlesDeprecated() const { return fSetArticlesDeprecated; }

    TKfmSetArticlesHandler* SetArticleEntryHandler;

protected:
    TKfmSetArticleList fSetArticleList;
    bool fSetArticlesDeprecated = true;
};

}  // namespace quor
