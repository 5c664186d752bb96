#pragma once
// The customer's own data on the supplier's articles ("CustKfm.xml"): one override per article
// key, kept apart from the supplier's article file so that the next delivery does not replace it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.ColorEntries.h"
#include "base/StammBaseTypes.h"
#include "base/st_main.types.h"
#include "masterdata/StammXml.h"

namespace quor {

// The residual length as the file writes it: rounded to hundredths (the precision the record
// conversions keep, so 4.35 stays 4.35 although the single-precision value lies just below it),
// no trailing zeros.
std::string ResidualLengthText(float aLength);

// One colour of an article as the customer sees it.
class TCustomerKfmColorEntry : public TObject, public ICustomerColorEntry {
public:
    std::string ColorKey;  // single-byte bytes of the article colour entry's key
    t1Oberfl Color;
    int32_t FromAmountId = 0;
    uint8_t ProfileComposite = 0;
    bool IsInStock = false;

    bool IsEmpty() const { return !IsInStock; }
    std::shared_ptr<TCustomerKfmColorEntry> Clone() const {
        auto c = std::make_shared<TCustomerKfmColorEntry>();
        c->assign(*this);
        return c;
    }
    void assign(const TCustomerKfmColorEntry& a) {
        ColorKey = a.ColorKey;
        Color = a.Color;
        FromAmountId = a.FromAmountId;
        ProfileComposite = a.ProfileComposite;
        IsInStock = a.IsInStock;
    }
    bool GetIsInStock() override { return IsInStock; }
    void SetIsInStock(bool aValue) override { IsInStock = aValue; }
};

class TCustomerKfmColorEntryList {
public:
    using TItem = std::shared_ptr<TCustomerKfmColorEntry>;
    // Empties the list, then appends a clone of every entry of aList.
    void assign(const TCustomerKfmColorEntryList& aList);
    bool AreAllEntriesEmpty() const;
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    const TItem& operator[](int32_t i) const { return fItems.at(static_cast<std::size_t>(i)); }
    void Add(TItem e) { fItems.push_back(std::move(e)); }
    void Clear() { fItems.clear(); }
    const std::vector<TItem>& Items() const { return fItems; }

private:
    std::vector<TItem> fItems;
};

class ICustomerKfmEntry : public virtual IStammXmlEntry {
public:
    static constexpr TGUID IID = "{D5968DEE-5C91-4784-A86E-BD2F73FACC4A}"_guid;
    virtual tStKey GetKey() = 0;
    virtual void SetKey(const tStKey& aKey) = 0;
    virtual bool GetInactive() = 0;
    virtual void SetInactive(bool v) = 0;
    virtual bool GetOverrideDescription() = 0;
    virtual void SetOverrideDescription(bool v) = 0;
    virtual std::string GetDescription() = 0;
    virtual void SetDescription(const std::string& v) = 0;
    virtual bool GetUseProfileComposite() = 0;
    virtual void SetUseProfileComposite(bool v) = 0;
    virtual uint8_t GetProfileComposite() = 0;
    virtual void SetProfileComposite(uint8_t v) = 0;
    virtual bool GetOverrideUsableResidualLength() = 0;
    virtual void SetOverrideUsableResidualLength(bool v) = 0;
    virtual float GetUsableResidualLength() = 0;
    virtual void SetUsableResidualLength(float v) = 0;
    // Index 1..3; ERangeError outside.
    virtual bool GetIgnoreBarLength(int32_t aIndex) = 0;
    virtual void SetIgnoreBarLength(int32_t aIndex, bool v) = 0;
    virtual bool GetIgnoreFoil() = 0;
    virtual void SetIgnoreFoil(bool v) = 0;
    virtual bool GetIgnoreInOffer() = 0;
    virtual void SetIgnoreInOffer(bool v) = 0;
    virtual int32_t GetPBZSawing() = 0;
    virtual void SetPBZSawing(int32_t v) = 0;
    virtual int32_t GetPBZMachining() = 0;
    virtual void SetPBZMachining(int32_t v) = 0;
    virtual tVerarbeitungsOrt GetProcessingSite() = 0;
    virtual void SetProcessingSite(tVerarbeitungsOrt v) = 0;
    // Text; held in the system code page.
    virtual std::string GetProductGroup() = 0;
    virtual void SetProductGroup(const std::string& aText) = 0;
    virtual int32_t GetPriceType() = 0;
    virtual void SetPriceType(int32_t v) = 0;
    virtual bool GetReactivated() = 0;
    virtual void SetReactivated(bool v) = 0;
    virtual bool IsEmpty() = 0;
    virtual std::shared_ptr<TCustomerKfmColorEntry> FindColorEntry(const std::string& aColorKey, const t1Oberfl& aColor,
                                                                   uint8_t aMarking, int32_t aFromAmountId) = 0;
    virtual TCustomerKfmColorEntryList& GetColorEntries() = 0;
};

class TCustomerKfmEntry : public TObject, public ICustomerKfmEntry {
public:
    // ---- IStammXmlEntry ----
    void ReadElement(const std::string& QName, const std::string& Text, int32_t Ebene,
                     const TXmlAttributeDict& Attributes) override;
    void WriteElement(TQuorEventWriter& writer) override;
    std::string GetPrimary() override { return fKey.Str(); }
    std::string GetPrimaryAlias() override;
    std::string GetHersteller() override;
    bool GetVCSRec(tVCSRec& VCS) override;
    void SetVCSRec(const tVCSRec&) override {}
    std::string GetEntStr() override { return GetPrimary(); }
    void GetEntInfo(TStEntInfo& info) override;
    void SetEntInfo(TStEntInfo&) override {}
    std::shared_ptr<IStammXmlEntry> clone() override;
    // From any ICustomerKfmEntry through its getters; EInvalidCast for another kind.
    void assign(const std::shared_ptr<IStammXmlEntry>& source) override;

    // ---- ICustomerKfmEntry ----
    tStKey GetKey() override { return fKey; }
    void SetKey(const tStKey& aKey) override { fKey = aKey; }
    bool GetInactive() override { return fInactive; }
    void SetInactive(bool v) override { fInactive = v; }
    bool GetOverrideDescription() override { return fOverrideDescription; }
    void SetOverrideDescription(bool v) override { fOverrideDescription = v; }
    std::string GetDescription() override { return fDescription; }
    void SetDescription(const std::string& v) override { fDescription = v; }
    bool GetUseProfileComposite() override { return fUseProfileComposite; }
    void SetUseProfileComposite(bool v) override { fUseProfileComposite = v; }
    uint8_t GetProfileComposite() override { return fProfileComposite; }
    void SetProfileComposite(uint8_t v) override { fProfileComposite = v; }
    bool GetOverrideUsableResidualLength() override { return fOverrideUsableResidualLength; }
    void SetOverrideUsableResidualLength(bool v) override { fOverrideUsableResidualLength = v; }
    // The own length while overridden, else the global default.
    float GetUsableResidualLength() override;
    // Stored only while overridden (set the flag first), else 0.
    void SetUsableResidualLength(float v) override { fUsableResidualLength = fOverrideUsableResidualLength ? v : 0; }
    bool GetIgnoreBarLength(int32_t aIndex) override;
    void SetIgnoreBarLength(int32_t aIndex, bool v) override;
    bool GetIgnoreFoil() override { return fIgnoreFoil; }
    void SetIgnoreFoil(bool v) override { fIgnoreFoil = v; }
    bool GetIgnoreInOffer() override { return fIgnoreInOffer; }
    void SetIgnoreInOffer(bool v) override { fIgnoreInOffer = v; }
    int32_t GetPBZSawing() override { return fPBZSawing; }
    void SetPBZSawing(int32_t v) override { fPBZSawing = v; }
    int32_t GetPBZMachining() override { return fPBZMachining; }
    void SetPBZMachining(int32_t v) override { fPBZMachining = v; }
    tVerarbeitungsOrt GetProcessingSite() override { return fProcessingSite; }
    void SetProcessingSite(tVerarbeitungsOrt v) override { fProcessingSite = v; }
    std::string GetProductGroup() override;
    void SetProductGroup(const std::string& aText) override;
    int32_t GetPriceType() override { return fPriceType; }
    void SetPriceType(int32_t v) override { fPriceType = v; }
    bool GetReactivated() override { return fReactivated; }
    void SetReactivated(bool v) override { fReactivated = v; }
    bool IsEmpty() override;
    std::shared_ptr<TCustomerKfmColorEntry> FindColorEntry(const std::string& aColorKey, const t1Oberfl& aColor,
                                                           uint8_t aMarking, int32_t aFromAmountId) override;
    TCustomerKfmColorEntryList& GetColorEntries() override { return fColorEntries; }

    // The product group's bytes as stored.
    const std::string& ProductGroupBytes() const { return fProductGroup; }

private:
    void ReadEntryAttribute(const std::string& aName, const std::string& aValue);
    void ReadColorEntry(const TXmlAttributeDict& aAttributes);

    tStKey fKey;
    bool fInactive = false;
    bool fOverrideDescription = false;
    std::string fDescription;
    bool fUseProfileComposite = false;
    uint8_t fProfileComposite = 0;
    bool fOverrideUsableResidualLength = false;
    float fUsableResidualLength = 0;
    std::array<bool, 3> fIgnoreBarLength{};
    bool fIgnoreFoil = false;
    bool fIgnoreInOffer = false;
    int32_t fPBZSawing = 0;
    int32_t fPBZMachining = 0;
    tVerarbeitungsOrt fProcessingSite = vo_undefiniert;
    std::string fProductGroup;  // system code page bytes
    int32_t fPriceType = 0;
    bool fReactivated = false;
    TCustomerKfmColorEntryList fColorEntries;
};

// "CustKfm.xml" in the article file's folder, grouped by supplier; every operation runs under the
// file's own lock. Make it with TStammXmlBaseFile::Make<TCustomerKfmXMLFile>(folder).
class TCustomerKfmXMLFile : public TStammXmlBaseFile {
public:
    static constexpr const char* FileName = "CustKfm.xml";
    explicit TCustomerKfmXMLFile(const std::string& aPath);
    // Writes pending changes while this class is still whole (the article file deletes it plainly).
    ~TCustomerKfmXMLFile() override;
    std::string ClassName() const override { return "TCustomerKfmXMLFile"; }

    std::string GetRootElementName() override { return "CustomerKfm"; }
    std::string GetPrimaryElementName() override { return "Entry"; }
    std::string GetPrimaryElementAttributeName() override { return "Key"; }
    TStammXmlEntryPtr CreateEntry() override { return std::make_shared<TCustomerKfmEntry>(); }
    int32_t GetFilterCount() override { return 1; }
    void PrepareFiltersForEntry(IStammXmlEntry* entry) override;
    std::string GetVCSName() override { return FileName; }
    std::string GetItemName() override;

    // Shows the entries of all suppliers.
    void FilterAllEntries() { ConfigureFilters(""); }
    // Selects the supplier's "Supplier" element; nothing when the filter already has that value.
    void ConfigureFilters(const std::string& aSupplier);
    // The override of an article key, null when none.
    std::shared_ptr<ICustomerKfmEntry> FindOverride(const tStKey& aKey);
};

struct TKfmOverride;
class IKfmOverrideStore;
struct TKfmCustomerFileKind;
// An override as the record conversions carry it, and back.
TKfmOverride ToKfmOverride(ICustomerKfmEntry& aEntry);
std::shared_ptr<TCustomerKfmEntry> FromKfmOverride(const TKfmOverride& aOverride);
// The conversions' store over the override file (not owned).
std::unique_ptr<IKfmOverrideStore> NewCustomerKfmOverrideStore(TCustomerKfmXMLFile& aFile);
// How the article file makes its "CustKfm.xml" and the conversions' view of it.
TKfmCustomerFileKind CustomerKfmFileKind();

// System code page bytes of a text and back (unmappable characters become "?").
std::string TextToAnsiBytes(std::string_view aText);
std::string AnsiBytesToText(std::string_view aBytes);

}  // namespace quor
