/*
 * Defines the stored record, the entry that wraps one record in memory, and the list, file and
 * handler classes that plug it into the shared sub-entry code. The handler creates fresh entries
 * and lists for its base class and passes on the record size and the file object. Callers reach an
 * entry through the interface, whose setters change the entry's own record copy. Record size and
 * field positions are a file format and must survive changes to the code.
 */
#pragma once
// Lamination placeholders of an article replaced by a fixed text: sub-file "KFMPHREP.DAT", 80-byte
// records ordered by article key, then placeholder kind and GUID text.
#include <cstddef>
#include <memory>
#include <string>

#include "articles/Kfm.BaseBodyReplacements.h"

namespace quor {

// Stored as one byte in the file, from 0 for lp_BaseBody to 6 for lp_Surface. Inserting or
// reordering names would give existing records another meaning, so a new one belongs at the end.
enum TLaminationPlaceholder : uint8_t {
    lp_BaseBody, lp_DecorInside, lp_DecorOutside, lp_DecorSide, lp_Gasket, lp_Ordernumber, lp_Surface,
};

#pragma pack(push, 1)
// Packed without padding: 17 bytes of key, 1 of kind, 16 of GUID, 21 for a text of up to 20
// characters and 25 reserved make 80.
struct TKfmPlaceholderReplacementRec {
    tStKey KfmKey;
    uint8_t IgnoredPlaceholder;  // TLaminationPlaceholder
    uint8_t IgnoredPlaceholderGUID[16];
    TShortString<20> Replacement;
    uint8_t reserve[25];
};
#pragma pack(pop)
static_assert(sizeof(TKfmPlaceholderReplacementRec) == 80);
static_assert(offsetof(TKfmPlaceholderReplacementRec, IgnoredPlaceholder) == 17 &&
              offsetof(TKfmPlaceholderReplacementRec, IgnoredPlaceholderGUID) == 18 &&
              offsetof(TKfmPlaceholderReplacementRec, Replacement) == 34 &&
              offsetof(TKfmPlaceholderReplacementRec, reserve) == 55);

class IKfmPlaceholderReplacement : public virtual IKFmSubEntry {
public:
    virtual TLaminationPlaceholder GetIgnoredPlaceholder() = 0;
    virtual void SetIgnoredPlaceholder(TLaminationPlaceholder aValue) = 0;
    virtual TGUID GetIgnoredPlaceholderGUID() = 0;
    virtual void SetIgnoredPlaceholderGUID(const TGUID& aValue) = 0;
    virtual std::string GetReplacement() = 0;
    virtual void SetReplacement(const std::string& aText) = 0;
    // Returns a copy of the whole record, through which assign takes over the fields in one step.
    virtual TKfmPlaceholderReplacementRec GetKfmPlaceholderReplacementRec() = 0;
};

class TKfmPlaceholderReplacement : public TKfmSubEntryBase<TKfmPlaceholderReplacementRec>,
                                   public IKfmPlaceholderReplacement {
public:
    std::shared_ptr<ISubEntry> clone() override { return CloneAs<TKfmPlaceholderReplacement>(); }
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override;
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override {
        // A null pointer or another entry class makes the cast yield null and so counts as
        // unequal.
        auto* o = dynamic_cast<TKfmPlaceholderReplacement*>(otherEntry.get());
        return o && SameBytes(*o);
    }
    tStKey GetKfmKey() override { return fRec.KfmKey; }
    void SetKfmKey(const std::string& aKey) override;
    TLaminationPlaceholder GetIgnoredPlaceholder() override {
        // The cast checks nothing: a stored byte above 6 comes back as a value without a name.
        return static_cast<TLaminationPlaceholder>(fRec.IgnoredPlaceholder);
    }
    void SetIgnoredPlaceholder(TLaminationPlaceholder aValue) override { fRec.IgnoredPlaceholder = aValue; }
    TGUID GetIgnoredPlaceholderGUID() override { return GuidFromBytes(fRec.IgnoredPlaceholderGUID); }
    void SetIgnoredPlaceholderGUID(const TGUID& aValue) override { GuidToBytes(aValue, fRec.IgnoredPlaceholderGUID); }
    std::string GetReplacement() override { return fRec.Replacement.Str(); }
    void SetReplacement(const std::string& aText) override;
    TKfmPlaceholderReplacementRec GetKfmPlaceholderReplacementRec() override { return fRec; }
};

class TKfmPlaceholderReplacementList : public TKfmSubEntryList<IKfmPlaceholderReplacement> {
public:
    // Does nothing, so entries stay in the order the list holds them; the comparison in Gleich
    // applies to the file.
    void SortEntries() override {}
    // Gives code that knows just the list template a new list of this same class.
    std::unique_ptr<TKfmSubEntryList<IKfmPlaceholderReplacement>> NewEmpty() const override {
        return std::make_unique<TKfmPlaceholderReplacementList>();
    }
};

class TFileKfmPlaceholderReplacement : public tFileKfmSubEntry {
public:
    static constexpr const char* DefaultName = "KFMPHREP.DAT";
    explicit TFileKfmPlaceholderReplacement(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "TFileKfmPlaceholderReplacement"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
};

class TKfmPlaceholderReplacementHandler : public TKfmSubEntryHandler<IKfmPlaceholderReplacement> {
public:
    explicit TKfmPlaceholderReplacementHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmPlaceholderReplacementRec), aSubEntryFile) {}
    // The colour-list argument is unused, so a new entry does not depend on the article it is made
    // for.
    std::shared_ptr<IKfmPlaceholderReplacement> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>&) override {
        return std::make_shared<TKfmPlaceholderReplacement>();
    }
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmPlaceholderReplacementList>(); }
};

}  // namespace quor
