/*
 * Describes one stored remark piece and the classes that carry it between file and memory. The
 * handler makes entries and lists for the shared sub-entry code; an entry holds a full record by
 * value, and the file class interprets raw records of the same layout. Nothing here splits or
 * joins a remark: an entry deals with one piece, and its index gives the place among the others.
 */
#pragma once
// An article's remark in pieces of at most 50 characters: sub-file "KFMREM.DAT", 120-byte records
// ordered by article key, then piece index.
#include <cstddef>
#include <memory>
#include <string>

#include "articles/Kfm.SubEntries.h"

namespace quor {

#pragma pack(push, 1)
// 17 bytes of key, 2 of index, 51 for up to 50 characters and 50 reserved make 120. Packing
// matters because the 16-bit index starts at the odd offset 17, where alignment would otherwise
// insert a byte.
struct TKfmRemarkPartRec {
    tStKey kfmKey;
    int16_t partIndex;
    TShortString<50> partContents;
    uint8_t res[50];
};
#pragma pack(pop)
// A changed size or offset stops the build rather than letting existing files be misread.
static_assert(sizeof(TKfmRemarkPartRec) == 120);
static_assert(offsetof(TKfmRemarkPartRec, partIndex) == 17 && offsetof(TKfmRemarkPartRec, partContents) == 19 &&
              offsetof(TKfmRemarkPartRec, res) == 70);

class IKfmRemarkPart : public virtual IKFmSubEntry {
public:
    virtual int16_t GetPartIndex() = 0;
    virtual void SetPartIndex(int16_t aValue) = 0;
    virtual std::string GetPartContents() = 0;
    virtual void SetPartContents(const std::string& aText) = 0;
};

class TKfmRemarkPart : public TKfmSubEntryBase<TKfmRemarkPartRec>, public IKfmRemarkPart {
public:
    std::shared_ptr<ISubEntry> clone() override { return CloneAs<TKfmRemarkPart>(); }
    // Overwrites the whole record, key and index too; the source must be non-null and hold the
    // same record type.
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override { srcEntry->GetRecord(&fRec); }
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override {
        // Null or an entry of another class fails the cast and so compares as unequal.
        auto* o = dynamic_cast<TKfmRemarkPart*>(otherEntry.get());
        return o && SameBytes(*o);
    }
    tStKey GetKfmKey() override { return fRec.kfmKey; }
    void SetKfmKey(const std::string& aKey) override;
    int16_t GetPartIndex() override { return fRec.partIndex; }
    void SetPartIndex(int16_t aValue) override { fRec.partIndex = aValue; }
    std::string GetPartContents() override { return fRec.partContents.Str(); }
    void SetPartContents(const std::string& aText) override;
};

class TKfmRemarkPartsList : public TKfmSubEntryList<IKfmRemarkPart> {
public:
    void SortEntries() override;
    std::unique_ptr<TKfmSubEntryList<IKfmRemarkPart>> NewEmpty() const override {
        return std::make_unique<TKfmRemarkPartsList>();
    }
};

class tFileKfmRemarkPart : public tFileKfmSubEntry {
public:
    static constexpr const char* DefaultName = "KFMREM.DAT";
    explicit tFileKfmRemarkPart(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "tFileKfmRemarkPart"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
};

class TKfmRemarkPartsHandler : public TKfmSubEntryHandler<IKfmRemarkPart> {
public:
    explicit TKfmRemarkPartsHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmRemarkPartRec), aSubEntryFile) {}
    // The colour-list argument plays no part in the new entry.
    std::shared_ptr<IKfmRemarkPart> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>&) override {
        return std::make_shared<TKfmRemarkPart>();
    }
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmRemarkPartsList>(); }
};

}  // namespace quor
