/*
 * Defines the stored record that links a set to one member, the entry object around it, and the
 * list, file and handler that work on such entries. The handler creates entries for a main article
 * and the lists that hold them, and passes the record size and file to its base class. An entry
 * works on its own copy of the record, so changing it does not touch the file. The file class
 * finds links by set key and, by reading through all records, by member key.
 */
#pragma once
// Set articles: which articles (members) a set article stands for. Sub-file "KFMSETS.DAT",
// 130-byte records ordered by set key, then member key; it also answers the reverse questions
// (in which sets an article is a member).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.SubEntries.h"
#include "base/st_main.types.h"

namespace quor {

#pragma pack(push, 1)
// Byte image of one file record. Packing is needed because Weight starts at the odd position 95 +
// 1 = 96 only when no padding is put in around the one-byte fields.
struct TKfmSetArticleRec {
    tStKey KfmSetKey;
    tStKey KfmSetArticleKey;
    tStKfmBezeichnung ShortDescription;
    tTeilart PartKind;
    float Weight;
    int32_t Amount;
    tSetArticleOption SetArticleOption;
    uint8_t reserve[25];
};
#pragma pack(pop)
// The fields add up to 17 + 17 + 61 + 1 + 4 + 4 + 1 + 25 = 130 bytes. A new field has to take its
// bytes from the reserve; otherwise existing files no longer match the record. The checks below
// catch a moved field at compile time.
static_assert(sizeof(TKfmSetArticleRec) == 130);
static_assert(offsetof(TKfmSetArticleRec, KfmSetArticleKey) == 17);
static_assert(offsetof(TKfmSetArticleRec, ShortDescription) == 34);
static_assert(offsetof(TKfmSetArticleRec, PartKind) == 95);
static_assert(offsetof(TKfmSetArticleRec, Weight) == 96);
static_assert(offsetof(TKfmSetArticleRec, Amount) == 100);
static_assert(offsetof(TKfmSetArticleRec, SetArticleOption) == 104);
static_assert(offsetof(TKfmSetArticleRec, reserve) == 105);

// What callers see of a set article link, without its storage. The common entry interface is a
// virtual base, so a class that also reaches it by another virtual path still has only one.
class IKfmSetArticle : public virtual IKFmSubEntry {
public:
    static constexpr TGUID IID = "{3D1C8B52-9A0E-4F6B-8C41-6E2A7D90B102}"_guid;
    virtual tStKey GetKfmSetArticleKey() = 0;
    virtual void SetKfmSetArticleKey(const std::string& aKey) = 0;
    virtual std::string GetShortDescription() = 0;
    virtual void SetShortDescription(const std::string& aText) = 0;
    virtual tTeilart GetPartKind() = 0;
    virtual void SetPartKind(tTeilart aValue) = 0;
    virtual float GetWeight() = 0;
    virtual void SetWeight(float aValue) = 0;
    virtual int32_t GetAmount() = 0;
    virtual void SetAmount(int32_t aValue) = 0;
    virtual tSetArticleOption GetSetArticleOption() = 0;
    virtual void SetSetArticleOption(tSetArticleOption aValue) = 0;
    // Returns a copy of the whole record. TKfmSetArticle::assign reads its source through this
    // call, so it accepts any implementation of the interface.
    virtual TKfmSetArticleRec GetKfmSetArticleRec() = 0;
    virtual bool GetIsValid() = 0;
    virtual bool GetIsInSet() = 0;
    virtual bool GetIsInSetWithKfmKey(const std::string& aKfmKey) = 0;
    virtual void Clear() = 0;
};

// The entry as kept in memory. Key and description setters go through StoreFieldText because the
// fields have a fixed size; the numeric and enumeration setters write straight into the record
// without checking the value. GetIsValid has to be asked separately, as no setter calls it.
class TKfmSetArticle : public TKfmSubEntryBase<TKfmSetArticleRec>, public IKfmSetArticle {
public:
    TKfmSetArticle() = default;
    explicit TKfmSetArticle(std::shared_ptr<IEntryWithColorListAndSetArticles> aParent) : fParent(std::move(aParent)) {}
    // Used for records read from the file; such an entry has no parent. The record belongs to the
    // base class, so it is assigned in the body and not in the initialiser list.
    explicit TKfmSetArticle(const TKfmSetArticleRec& aRec) { fRec = aRec; }

    std::shared_ptr<ISubEntry> clone() override;
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override;
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override;
    tStKey GetKfmKey() override { return fRec.KfmSetKey; }
    void SetKfmKey(const std::string& aKey) override;

    tStKey GetKfmSetArticleKey() override { return fRec.KfmSetArticleKey; }
    void SetKfmSetArticleKey(const std::string& aKey) override;
    // The text is returned as stored, not decoded.
    std::string GetShortDescription() override { return fRec.ShortDescription.Str(); }
    void SetShortDescription(const std::string& aText) override;
    tTeilart GetPartKind() override { return fRec.PartKind; }
    void SetPartKind(tTeilart aValue) override { fRec.PartKind = aValue; }
    float GetWeight() override { return fRec.Weight; }
    void SetWeight(float aValue) override { fRec.Weight = aValue; }
    int32_t GetAmount() override { return fRec.Amount; }
    void SetAmount(int32_t aValue) override { fRec.Amount = aValue; }
    tSetArticleOption GetSetArticleOption() override { return fRec.SetArticleOption; }
    void SetSetArticleOption(tSetArticleOption aValue) override { fRec.SetArticleOption = aValue; }
    TKfmSetArticleRec GetKfmSetArticleRec() override { return fRec; }
    bool GetIsValid() override;
    bool GetIsInSet() override;
    bool GetIsInSetWithKfmKey(const std::string& aKfmKey) override;
    void Clear() override { clear(); }
    const std::shared_ptr<IEntryWithColorListAndSetArticles>& Parent() const { return fParent; }

private:
    // Shared ownership: the entry keeps its parent alive. Null when the entry was made from a
    // record or without a main entry.
    std::shared_ptr<IEntryWithColorListAndSetArticles> fParent;
};

class TKfmSetArticleList : public TKfmSubEntryList<IKfmSetArticle> {
public:
    // Sorting does nothing here, so the entries stay in the order in which they were put into the
    // list.
    void SortEntries() override {}
    // Returns the same list class, so a list made from this one also leaves its order alone.
    std::unique_ptr<TKfmSubEntryList<IKfmSetArticle>> NewEmpty() const override {
        return std::make_unique<TKfmSetArticleList>();
    }
};

class TFileKfmSetArticle : public tTypedKfmSubEntryFile<TKfmSetArticleRec> {
public:
    // Used when the constructor is given an empty file name.
    static constexpr const char* DefaultName = "KFMSETS.DAT";
    TFileKfmSetArticle(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "TFileKfmSetArticle"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;

    // Reverse searches over the whole file, in file order.
    std::shared_ptr<IKfmSetArticle> FindFirstSetArticle(const std::string& aKfmSetArticleKey,
                                                        bool aFatalErrorIfNotFound);
    void FillListWithAllSetKeysForSetArticleKey(const std::string& aKfmSetArticleKey,
                                                std::vector<std::string>* aSetKeys);
    void FillListWithAllSetKeysForSetArticle(const std::shared_ptr<IKfmSetArticle>& aKfmSetArticle,
                                             std::vector<std::string>* aSetKeys);
};

// Connects the general sub-entry handling with this record type, by supplying the record size, the
// file, new entries and new lists.
class TKfmSetArticlesHandler : public TKfmSubEntryHandler<IKfmSetArticle> {
public:
    explicit TKfmSetArticlesHandler(TFileKfmSetArticle* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmSetArticleRec), aSubEntryFile), fSetArticleFile(aSubEntryFile) {}
    // A main entry that does not support set articles makes the cast return null; the entry is
    // still created, but without a parent.
    std::shared_ptr<IKfmSetArticle> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>& aMainEntry) override {
        return std::make_shared<TKfmSetArticle>(
            std::dynamic_pointer_cast<IEntryWithColorListAndSetArticles>(aMainEntry));
    }
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmSetArticleList>(); }
    TFileKfmSetArticle* SetArticleFile() const { return fSetArticleFile; }

private:
    // The same pointer the base class gets, kept with its full type so that the reverse searches
    // can be reached without a cast.
    TFileKfmSetArticle* fSetArticleFile;
};

}  // namespace quor
