#pragma once
// Auxiliary articles (sub-articles) an article brings with it: sub-file "KFMSUBAR.DAT", 88-byte
// records ordered by article key, then sub-article key. A sub-article can be limited to certain
// systems, read on demand from the auxiliary-systems file and cached in the entry.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.SubEntries.h"

namespace quor {

class tStammFile;

#pragma pack(push, 1)
struct TKfmSubArticleRec {
    tStKey kfmKey;
    tStKey kfmSubArticleKey;
    int32_t amount;
    uint8_t reserve[50];
};
struct tStAuxiliarySystem {
    tStKey kfmKey;
    tStKey kfmArticleKey;
    tStKey system;  // a system key, or a supplier key (three characters) allowing all its systems
    uint8_t res[20];
};
#pragma pack(pop)
static_assert(sizeof(TKfmSubArticleRec) == 88);
static_assert(offsetof(TKfmSubArticleRec, kfmSubArticleKey) == 17 && offsetof(TKfmSubArticleRec, amount) == 34 &&
              offsetof(TKfmSubArticleRec, reserve) == 38);
static_assert(sizeof(tStAuxiliarySystem) == 71);
static_assert(offsetof(tStAuxiliarySystem, kfmArticleKey) == 17 && offsetof(tStAuxiliarySystem, system) == 34 &&
              offsetof(tStAuxiliarySystem, res) == 51);

class TStAuxiliarySystemList {
public:
    TStAuxiliarySystemList(const std::string& aKfmKey, const std::string& aKfmArticleKey);
    // New keys for the list and every item (system kept, reserve zero).
    void ChangeArticleKey(const std::string& aNewKfmKey, const std::string& aNewKfmArticleKey);
    std::vector<tStAuxiliarySystem> Items;
    tStKey fkfmKey;
    tStKey fkfmArticleKey;
};

// The auxiliary-systems file of the master-data registry; null (the default): none.
void SetAuxiliarySystemFile(tStammFile* aFile);
tStammFile* AuxiliarySystemFile();
void* FindFirstAuxiliarySystem(tStammFile& aFile, const std::string& aKfmKey, const std::string& aKfmArticleKey,
                               bool aFatal);
void* FindNextAuxiliarySystem(tStammFile& aFile);

class IKfmSubArticle : public virtual IKFmSubEntry {
public:
    virtual int32_t GetAmount() = 0;
    virtual void SetAmount(int32_t aValue) = 0;
    virtual tStKey GetKfmSubArticleKey() = 0;
    virtual void SetKfmSubArticleKey(const std::string& aKey) = 0;
    virtual TKfmSubArticleRec GetKfmSubArticleRec() = 0;
    // An empty list allows every system; else a listed system or the system's supplier key.
    virtual bool IsAllowedForSystem(const std::string& aSystem) = 0;
    // The cached list, read again when marked; the entry keeps it.
    virtual TStAuxiliarySystemList& GetAuxiliarySystemList() = 0;
    virtual void InvalidateAuxiliarySystemList() = 0;
};

class TKfmSubArticle : public TKfmSubEntryBase<TKfmSubArticleRec>, public IKfmSubArticle {
public:
    void SetRecord(const void* rec) override;
    void clear() override;
    std::shared_ptr<ISubEntry> clone() override;
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override;
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override {
        auto* o = dynamic_cast<TKfmSubArticle*>(otherEntry.get());
        return o && SameBytes(*o);
    }
    tStKey GetKfmKey() override { return fRec.kfmKey; }
    void SetKfmKey(const std::string& aKey) override;
    int32_t GetAmount() override { return fRec.amount; }
    void SetAmount(int32_t aValue) override { fRec.amount = aValue; }
    tStKey GetKfmSubArticleKey() override { return fRec.kfmSubArticleKey; }
    void SetKfmSubArticleKey(const std::string& aKey) override;
    TKfmSubArticleRec GetKfmSubArticleRec() override { return fRec; }
    bool IsAllowedForSystem(const std::string& aSystem) override;
    TStAuxiliarySystemList& GetAuxiliarySystemList() override;
    void InvalidateAuxiliarySystemList() override { fReloadNeeded = true; }

private:
    std::unique_ptr<TStAuxiliarySystemList> fCache;
    bool fReloadNeeded = true;
};

class TKfmSubArticleList : public TKfmSubEntryList<IKfmSubArticle> {
public:
    void SortEntries() override {}
    std::unique_ptr<TKfmSubEntryList<IKfmSubArticle>> NewEmpty() const override {
        return std::make_unique<TKfmSubArticleList>();
    }
};

class tFileSubArticle : public tTypedKfmSubEntryFile<TKfmSubArticleRec> {
public:
    static constexpr const char* DefaultName = "KFMSUBAR.DAT";
    explicit tFileSubArticle(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "tFileSubArticle"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
};

class TKfmSubArticlesHandler : public TKfmSubEntryHandler<IKfmSubArticle> {
public:
    explicit TKfmSubArticlesHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmSubArticleRec), aSubEntryFile) {}
    std::shared_ptr<IKfmSubArticle> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>&) override {
        return std::make_shared<TKfmSubArticle>();
    }
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmSubArticleList>(); }
};

}  // namespace quor
