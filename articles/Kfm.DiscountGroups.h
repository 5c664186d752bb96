/*
 * Keeps an article's additional discount groups as fixed records and presents them as typed
 * entries. TKfmDiscountGroup wraps one record, tFileKfmDiscountGroup orders and finds such
 * records, and TKfmDiscountGroupHandler joins the two by creating the entries and the lists for
 * the base handler. The byte layout of the record is the file format, so a field cannot move
 * without making existing files unreadable.
 */
#pragma once
// Additional discount groups (price classes) of an article: sub-file "KFMDGRP.DAT", 84-byte
// records ordered by article key, then discount-group key.
#include <cstddef>
#include <memory>
#include <string>

#include "articles/Kfm.SubEntries.h"

namespace quor {

#pragma pack(push, 1)
// Packed without gaps: each key takes 17 bytes, so the second starts at 17 and res at 34, and 34 +
// 50 gives 84. The assertions below stop the build when a change of tStKey shifts a field.
struct TKfmDiscountGroupRec {
    tStKey kfmKey;
    tStKey discountGroupKey;
    uint8_t res[50];
};
#pragma pack(pop)
static_assert(sizeof(TKfmDiscountGroupRec) == 84);
static_assert(offsetof(TKfmDiscountGroupRec, discountGroupKey) == 17);
static_assert(offsetof(TKfmDiscountGroupRec, res) == 34);

class IKfmDiscountGroup : public virtual IKFmSubEntry {
public:
    static constexpr TGUID IID = "{3D1C8B52-9A0E-4F6B-8C41-6E2A7D90B101}"_guid;
    virtual void SetDiscountGroupKey(const std::string& aKey) = 0;
    virtual tStKey GetDiscountGroupKey() = 0;
};

class TKfmDiscountGroup : public TKfmSubEntryBase<TKfmDiscountGroupRec>, public IKfmDiscountGroup {
public:
    std::shared_ptr<ISubEntry> clone() override;
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override;
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override;
    tStKey GetKfmKey() override { return fRec.kfmKey; }
    void SetKfmKey(const std::string& aKey) override;
    void SetDiscountGroupKey(const std::string& aKey) override;
    tStKey GetDiscountGroupKey() override { return fRec.discountGroupKey; }
};

class TKfmDiscountGroupList : public TKfmSubEntryList<IKfmDiscountGroup> {
public:
    void SortEntries() override {}  // keeps the order of adding or loading
    // Lets code that knows just the base list type make another list of this class, so the new
    // list leaves its entries unsorted too.
    std::unique_ptr<TKfmSubEntryList<IKfmDiscountGroup>> NewEmpty() const override {
        return std::make_unique<TKfmDiscountGroupList>();
    }
};

class tFileKfmDiscountGroup : public tTypedKfmSubEntryFile<TKfmDiscountGroupRec> {
public:
    static constexpr const char* DefaultName = "KFMDGRP.DAT";
    tFileKfmDiscountGroup(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "tFileKfmDiscountGroup"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
};

class TKfmDiscountGroupHandler : public TKfmSubEntryHandler<IKfmDiscountGroup> {
public:
    // The base works with the record size given here, so aSubEntryFile has to hold records of this
    // same type.
    explicit TKfmDiscountGroupHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmDiscountGroupRec), aSubEntryFile) {}
    std::shared_ptr<IKfmDiscountGroup> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>&) override {
        return std::make_shared<TKfmDiscountGroup>();
    }
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmDiscountGroupList>(); }
};

}  // namespace quor
