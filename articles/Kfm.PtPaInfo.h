/*
 * Lays out the parts record and supplies the entry, list, file and handler types built around it.
 * The handler creates entries and lists for the shared sub-entry code and reads a raw record's key
 * through the record type. An entry owns one record by value; the isolator and skin getters return
 * references into it, so a caller edits parts without a setter. The flag and the key go through
 * setters instead.
 */
#pragma once
// The parts of a composite (insulated) profile article: up to five insulating bars and the inside,
// outside and middle shells. Sub-file "KFMPTPA.DAT", 297-byte records; the article key follows a
// flag byte, so it sits at offset 1.
#include <cstddef>
#include <memory>
#include <string>

#include "articles/Kfm.SubEntries.h"

namespace quor {

#pragma pack(push, 1)
// 18 bytes: a count, then one article key of 17.
struct TSkinInfo {
    uint8_t Count;
    tStKey KfmKey;
};
// 35 bytes: one count, then two article keys of 17 at offsets 1 and 18.
struct TIsolatorInfo {
    uint8_t Count;
    tStKey KfmKeyPA;
    tStKey KfmKeyPT;
};
// Packing keeps the sum exact: 1 + 17 + 5 * 35 puts SkinInside at 193, three shells of 18 lead to
// 247, and 50 reserved bytes end at 297.
struct TKfmPtPaRec {
    uint8_t SplitDualColoredProfile;
    tStKey KfmKey;
    TIsolatorInfo Isolators[5];  // bars 1 to 5
    TSkinInfo SkinInside;
    TSkinInfo SkinOutside;
    TSkinInfo SkinMiddle;
    uint8_t res[50];
};
#pragma pack(pop)
static_assert(sizeof(TSkinInfo) == 18 && sizeof(TIsolatorInfo) == 35);
static_assert(offsetof(TIsolatorInfo, KfmKeyPA) == 1 && offsetof(TIsolatorInfo, KfmKeyPT) == 18);
static_assert(sizeof(TKfmPtPaRec) == 297);
// These offsets are the file's format: a field that moved would make existing records read
// wrongly, so the build stops instead.
static_assert(offsetof(TKfmPtPaRec, KfmKey) == 1 && offsetof(TKfmPtPaRec, Isolators) == 18 &&
              offsetof(TKfmPtPaRec, SkinInside) == 193 && offsetof(TKfmPtPaRec, SkinOutside) == 211 &&
              offsetof(TKfmPtPaRec, SkinMiddle) == 229 && offsetof(TKfmPtPaRec, res) == 247);

class IKfmPtPaInfo : public virtual IKFmSubEntry {
public:
    virtual bool GetSplitDualColoredProfile() = 0;
    virtual void SetSplitDualColoredProfile(bool aValue) = 0;
    // Slot 1 to 5 inside the entry's record (ERangeError otherwise); read and written in place.
    virtual TIsolatorInfo& GetIsolator(int32_t aIndex) = 0;
    virtual TSkinInfo& GetSkinInside() = 0;
    virtual TSkinInfo& GetSkinOutside() = 0;
    virtual TSkinInfo& GetSkinMiddle() = 0;
    // Every byte but the key is zero.
    virtual bool IsEmpty() = 0;
};

class TKfmPtPaInfo : public TKfmSubEntryBase<TKfmPtPaRec>, public IKfmPtPaInfo {
public:
    std::shared_ptr<ISubEntry> clone() override { return CloneAs<TKfmPtPaInfo>(); }
    // The source fills this record directly, key included, so it must be a non-null entry of the
    // same record type.
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override { srcEntry->GetRecord(&fRec); }
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override {
        auto* o = dynamic_cast<TKfmPtPaInfo*>(otherEntry.get());
        return o && SameBytes(*o);
    }
    tStKey GetKfmKey() override { return fRec.KfmKey; }
    void SetKfmKey(const std::string& aKey) override;
    // Any non-zero byte reads as true, while the setter writes 1 or 0. Setting a stored 2 to true
    // therefore changes the byte, and with it the result of equals.
    bool GetSplitDualColoredProfile() override { return fRec.SplitDualColoredProfile != 0; }
    void SetSplitDualColoredProfile(bool aValue) override { fRec.SplitDualColoredProfile = aValue ? 1 : 0; }
    TIsolatorInfo& GetIsolator(int32_t aIndex) override;
    TSkinInfo& GetSkinInside() override { return fRec.SkinInside; }
    TSkinInfo& GetSkinOutside() override { return fRec.SkinOutside; }
    TSkinInfo& GetSkinMiddle() override { return fRec.SkinMiddle; }
    bool IsEmpty() override;
};

class TKfmPtPaInfoList : public TKfmSubEntryList<IKfmPtPaInfo> {
public:
    // By article key; equal keys keep their order.
    void SortEntries() override;
    std::unique_ptr<TKfmSubEntryList<IKfmPtPaInfo>> NewEmpty() const override {
        return std::make_unique<TKfmPtPaInfoList>();
    }
};

class TFileKfmPtPaInfo : public tTypedKfmSubEntryFile<TKfmPtPaRec> {
public:
    static constexpr const char* DefaultName = "KFMPTPA.DAT";
    explicit TFileKfmPtPaInfo(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "TFileKfmPtPaInfo"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
};

class TKfmPtPaInfoHandler : public TKfmSubEntryHandler<IKfmPtPaInfo> {
public:
    explicit TKfmPtPaInfoHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmPtPaRec), aSubEntryFile) {}
    std::shared_ptr<IKfmPtPaInfo> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>&) override {
        return std::make_shared<TKfmPtPaInfo>();
    }
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmPtPaInfoList>(); }
    // Byte 0 is the flag here, so the key has to come from the field, not from the start of the
    // record.
    tStKey GetRecordKfmKey(const void* rec) override { return static_cast<const TKfmPtPaRec*>(rec)->KfmKey; }
};

}  // namespace quor
