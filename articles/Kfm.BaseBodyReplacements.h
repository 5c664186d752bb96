/*
 * Holds the record that pairs an unsuitable base body with its substitute, and the entry, list,
 * file and handler classes around it. GUIDs lie in the record as plain bytes and are turned into
 * TGUID values only in the accessors, through the small helpers below. The handler creates entries
 * and lists for the sub-entry framework, and the file class orders and finds the records.
 */
#pragma once
// Base bodies that do not fit an article and their replacements: sub-file "KFMBBREP.DAT", 74-byte
// records ordered by article key, then the ignored base body's GUID text.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "articles/Kfm.SubEntries.h"

namespace quor {

#pragma pack(push, 1)
// The image of a record in the file; the order and size of the fields are fixed.
struct TKfmBaseBodyReplacementRec {
    tStKey KfmKey;
    uint8_t IgnoredBaseBody[16];  // TGUID bytes; all zero: none
    uint8_t BaseBodyReplacement[16];
    uint8_t reserve[25];
};

#pragma pack(pop)
// 17 bytes of key, two GUIDs of 16 and 25 reserve bytes make 74. The offsets are checked too,
// because two swapped fields could leave the total unchanged.
static_assert(sizeof(TKfmBaseBodyReplacementRec) == 74);
static_assert(offsetof(TKfmBaseBodyReplacementRec, IgnoredBaseBody) == 17 &&
              offsetof(TKfmBaseBodyReplacementRec, BaseBodyReplacement) == 33 &&
              offsetof(TKfmBaseBodyReplacementRec, reserve) == 49);

inline TGUID GuidFromBytes(const uint8_t* p) {
    TGUID g;
    // Copies instead of casting the pointer: the GUID starts at offset 17 of the record, where a
    // TGUID may not be correctly aligned. The source must have 16 readable bytes.
    std::memcpy(static_cast<void*>(&g), p, sizeof g);
    return g;
}
// True only when all 16 bytes are 0, the mark for "no base body" that Gleich tests.
inline bool GuidBytesEmpty(const uint8_t* p) {
    for (int i = 0; i < 16; ++i)
        if (p[i]) return false;
    return true;
}
// The counterpart of GuidFromBytes; the target needs room for a whole TGUID.
inline void GuidToBytes(const TGUID& g, uint8_t* p) { std::memcpy(p, static_cast<const void*>(&g), sizeof g); }

class IKfmBaseBodyReplacement : public virtual IKFmSubEntry {
public:
    virtual TGUID GetIgnoredBaseBody() = 0;
    virtual void SetIgnoredBaseBody(const TGUID& aValue) = 0;
    virtual TGUID GetBaseBodyReplacement() = 0;
    virtual void SetBaseBodyReplacement(const TGUID& aValue) = 0;
    virtual TKfmBaseBodyReplacementRec GetKfmBaseBodyReplacementRec() = 0;
};

class TKfmBaseBodyReplacement : public TKfmSubEntryBase<TKfmBaseBodyReplacementRec>, public IKfmBaseBodyReplacement {
public:
    std::shared_ptr<ISubEntry> clone() override { return CloneAs<TKfmBaseBodyReplacement>(); }
    // The source's record through its interface (EInvalidCast for another kind).
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override;
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override {
        // Null or another class gives false rather than an exception, unlike assign.
        auto* o = dynamic_cast<TKfmBaseBodyReplacement*>(otherEntry.get());
        return o && SameBytes(*o);
    }
    tStKey GetKfmKey() override { return fRec.KfmKey; }
    void SetKfmKey(const std::string& aKey) override;
    TGUID GetIgnoredBaseBody() override { return GuidFromBytes(fRec.IgnoredBaseBody); }
    // Setting an empty GUID writes zeros and so marks the record as having no ignored base body.
    void SetIgnoredBaseBody(const TGUID& aValue) override { GuidToBytes(aValue, fRec.IgnoredBaseBody); }
    TGUID GetBaseBodyReplacement() override { return GuidFromBytes(fRec.BaseBodyReplacement); }
    void SetBaseBodyReplacement(const TGUID& aValue) override { GuidToBytes(aValue, fRec.BaseBodyReplacement); }
    TKfmBaseBodyReplacementRec GetKfmBaseBodyReplacementRec() override { return fRec; }
};

class TKfmBaseBodyReplacementList : public TKfmSubEntryList<IKfmBaseBodyReplacement> {
public:
    // Deliberately empty in effect: entries in memory stay in the order they were added, and only
    // the file orders by GUID text.
    void SortEntries() override {}
    std::unique_ptr<TKfmSubEntryList<IKfmBaseBodyReplacement>> NewEmpty() const override {
        return std::make_unique<TKfmBaseBodyReplacementList>();
    }
};

class TFileKfmBaseBodyReplacement : public tFileKfmSubEntry {
public:
    static constexpr const char* DefaultName = "KFMBBREP.DAT";
    // An empty file name selects DefaultName.
    explicit TFileKfmBaseBodyReplacement(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "TFileKfmBaseBodyReplacement"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
};

class TKfmBaseBodyReplacementHandler : public TKfmSubEntryHandler<IKfmBaseBodyReplacement> {
public:
    explicit TKfmBaseBodyReplacementHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmBaseBodyReplacementRec), aSubEntryFile) {}
    // The parent is not used; the new entry gets its article key through SetKfmKey.
    std::shared_ptr<IKfmBaseBodyReplacement> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>&) override {
        return std::make_shared<TKfmBaseBodyReplacement>();
    }
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmBaseBodyReplacementList>(); }
};

}  // namespace quor
