/*
 * Lays down the stored form of one article colour and wraps it in an entry object, a sortable
 * list, a file class and a handler that ties them together. The entry keeps the packed record
 * itself as its state, so what the setters change is what is stored; the customer's stock flag
 * lives elsewhere and is reached through a resolver. New entries come from a factory that has to
 * be registered first, and the handler goes through it too. A parent handed to the factory
 * prepares the entry and becomes its resolver, which the entry does not own.
 */
#pragma once
// The colours of an article: one 216-byte record per colour (and from-amount grade) in the sub-file
// "KFMC112.DAT", ordered by article key, colour key, surface value, grade and composite marking.
// The older "KFMCOLS.DAT" (167-byte records, the first 167 bytes of today's) is converted on open.
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.Registrations.h"
#include "articles/Kfm.SubEntries.h"
#include "base/StammBaseTypes.h"

namespace quor {

#pragma pack(push, 1)
// Byte image of a stored record: without padding, fields such as price at offset 87 are not
// aligned, so copy them out instead of taking pointers or references to them. Changing the type,
// length or order of a field moves those behind it, and the struct no longer matches files already
// written.
struct TKfmColorEntryRec {
    tStKey kfmKey;
    TShortString<50> key;
    t1Oberfl color;
    float price;
    uint8_t options;
    float packingUnit;
    float fromAmount;
    tStKey discountGroup;
    uint8_t artikelKennzeichnung;  // tKFMArtikelKennzeichnung
    // Number that identifies the grade. Customer data is looked up by this number, not by the
    // float in fromAmount, so the match is exact.
    int16_t fromAmountId;
    uint8_t verbundKennzeichnung;
    float barLength;
    TShortString<40> OrderNumber;
    uint8_t GasketGUID[16];  // TGUID bytes; all zero: none
    uint8_t BaseBodyGuid[16];
    float Weight;
    // Counts in equals like the named fields, since that compares the whole record; two records
    // that differ only here are different.
    uint8_t reserve[14];
};
#pragma pack(pop)
// 202 bytes up to reserve and its 14 bytes give 216; a new field has to take its room from reserve
// to keep this size.
static_assert(sizeof(TKfmColorEntryRec) == 216);
#define QUOR_CE_AT(field, off) static_assert(offsetof(TKfmColorEntryRec, field) == (off), #field)
// Example: kfmKey fills bytes 0 to 16, so key starts at 17, and its 51 bytes put color at 68. The
// 19 bytes of color then lead to price at 87.
QUOR_CE_AT(key, 17); QUOR_CE_AT(color, 68); QUOR_CE_AT(price, 87); QUOR_CE_AT(options, 91);
QUOR_CE_AT(packingUnit, 92); QUOR_CE_AT(fromAmount, 96); QUOR_CE_AT(discountGroup, 100);
QUOR_CE_AT(artikelKennzeichnung, 117); QUOR_CE_AT(fromAmountId, 118); QUOR_CE_AT(verbundKennzeichnung, 120);
QUOR_CE_AT(barLength, 121); QUOR_CE_AT(OrderNumber, 125); QUOR_CE_AT(GasketGUID, 166); QUOR_CE_AT(BaseBodyGuid, 182);
QUOR_CE_AT(Weight, 198); QUOR_CE_AT(reserve, 202);
#undef QUOR_CE_AT

// The article marking (tKFMArtikelKennzeichnung) "not a stock item".
constexpr uint8_t kMarkingNotStockItem = 5;
// Bits of options.
constexpr uint8_t kColorOptPriceOnRequest = 1;
// The bit says that the colour is not stocked, so a record with options 0 counts as a stock item.
// SetIsStockItem and GetIsStockItem turn the sense round.
constexpr uint8_t kColorOptNotStockItem = 2;

// The customer's own data on one article colour (the customer overrides).
class ICustomerColorEntry : public virtual IInterface {
public:
    virtual bool GetIsInStock() = 0;
    virtual void SetIsInStock(bool aValue) = 0;
};

// Finds the customer's data of a colour of the article (the article entry answers).
class ICustomerKfmColorEntryResolver {
public:
    virtual ~ICustomerKfmColorEntryResolver() = default;
    // The four arguments together name one colour. Price and the from-amount itself play no part,
    // so changing them does not cut the colour off from the customer's data.
    virtual std::shared_ptr<ICustomerColorEntry> FindCustomerColorEntry(const std::string& aColorKey,
                                                                        const t1Oberfl& aColor, uint8_t aVerbund,
                                                                        int16_t aFromAmountId) = 0;
    // Separate from the plain search so that merely reading a colour need not create customer data
    // for it.
    virtual std::shared_ptr<ICustomerColorEntry> FindOrCreateCustomerColorEntry(const std::string& aColorKey,
                                                                                const t1Oberfl& aColor,
                                                                                uint8_t aVerbund,
                                                                                int16_t aFromAmountId) = 0;
};

class IKfmColorEntry;

// An article entry that prepares its new colour entries (it makes itself their resolver).
class IColorEntryParent : public virtual IInterface {
public:
    virtual void PrepareColorEntry(IKfmColorEntry& aEntry) = 0;
};

class IKfmColorEntry : public virtual IKFmSubEntry {
public:
    static constexpr TGUID IID = "{0F302097-8BB8-408D-985E-D1080CA0BB30}"_guid;
    // The entry receives a bare pointer. The resolver has to stay alive for as long as the entry
    // may use it, or null has to be set first; the same goes for each clone, which carries the
    // pointer on.
    virtual void SetResolver(ICustomerKfmColorEntryResolver* aResolver) = 0;
    virtual std::string GetColorKey() = 0;
    virtual void SetColorKey(const std::string& aKey) = 0;
    virtual t1Oberfl GetColor() = 0;
    virtual void SetColor(const t1Oberfl& aValue) = 0;
    virtual float GetPrice() = 0;
    virtual void SetPrice(float aValue) = 0;
    virtual float GetPackingUnit() = 0;
    virtual void SetPackingUnit(float aValue) = 0;
    virtual float GetFromAmount() = 0;
    virtual void SetFromAmount(float aValue) = 0;
    virtual std::string GetDiscountGroup() = 0;
    virtual void SetDiscountGroup(const std::string& aKey) = 0;
    virtual void SetPriceOnRequest(bool aFlag) = 0;
    virtual bool GetPriceOnRequest() = 0;
    virtual void SetIsStockItem(bool aFlag) = 0;
    virtual bool GetIsStockItem() = 0;
    virtual void SetIsCustomerStockItem(bool aFlag) = 0;
    virtual bool GetIsCustomerStockItem() = 0;
    virtual void GetColorEntryRecord(TKfmColorEntryRec& aRec) = 0;
    virtual uint8_t GetArtikelKennzeichnung() = 0;
    virtual void SetArtikelKennzeichnung(uint8_t aValue) = 0;
    virtual int16_t GetFromAmountId() = 0;
    virtual void SetFromAmountId(int16_t aValue) = 0;
    virtual uint8_t GetVerbundKennzeichnung() = 0;
    virtual void SetVerbundKennzeichnung(uint8_t aValue) = 0;
    virtual float GetBarLength() = 0;
    virtual void SetBarLength(float aValue) = 0;
    virtual std::string GetOrderNumber() = 0;
    virtual void SetOrderNumber(const std::string& aText) = 0;
    virtual TGUID GetGasketGUID() = 0;
    virtual void SetGasketGUID(const TGUID& aGuid) = 0;
    virtual TGUID GetBaseBodyGuid() = 0;
    virtual void SetBaseBodyGuid(const TGUID& aGuid) = 0;
    virtual float GetWeight() = 0;
    virtual void SetWeight(float aValue) = 0;
    virtual bool isSamePrimaries(IKfmColorEntry& aOther) = 0;
    virtual bool isSameColorType(IKfmColorEntry& aOther) = 0;
    virtual bool isSameFromAmount(IKfmColorEntry& aOther) = 0;
    virtual bool isSameFromAmountId(IKfmColorEntry& aOther) = 0;
    virtual bool isSameVerbundKennzeichnung(IKfmColorEntry& aOther) = 0;
    virtual bool isSameGasket(IKfmColorEntry& aOther) = 0;
    virtual bool isSameBaseBody(IKfmColorEntry& aOther) = 0;
    virtual bool isSameColorConfig(IKfmColorEntry& aOther) = 0;
    virtual std::string AsString() = 0;
};

// Implements the interface directly on fRec, the record kept by the base class, so nothing has to
// be gathered before storing. The resolver pointer declared here is outside the record and
// therefore not part of the stored data.
class TKfmColorEntry : public TKfmSubEntryBase<TKfmColorEntryRec>, public IKfmColorEntry {
public:
    // All zero; a given parent prepares the entry (and becomes its resolver).
    explicit TKfmColorEntry(const std::shared_ptr<IEntryWithColorList>& aParent = nullptr);

    // A copy of record and resolver.
    std::shared_ptr<ISubEntry> clone() override;
    // src must be a colour entry (EInvalidCast otherwise).
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override;
    // Another colour entry with the same 216 bytes.
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override;
    tStKey GetKfmKey() override { return fRec.kfmKey; }
    void SetKfmKey(const std::string& aKey) override;

    ICustomerKfmColorEntryResolver* Resolver() const { return fResolver; }
    void SetResolver(ICustomerKfmColorEntryResolver* aResolver) override { fResolver = aResolver; }
    std::string GetColorKey() override { return fRec.key.Str(); }
    void SetColorKey(const std::string& aKey) override;
    t1Oberfl GetColor() override { return fRec.color; }
    void SetColor(const t1Oberfl& aValue) override { fRec.color = aValue; }
    float GetPrice() override { return fRec.price; }
    void SetPrice(float aValue) override { fRec.price = aValue; }
    float GetPackingUnit() override { return fRec.packingUnit; }
    void SetPackingUnit(float aValue) override { fRec.packingUnit = aValue; }
    float GetFromAmount() override { return fRec.fromAmount; }
    void SetFromAmount(float aValue) override { fRec.fromAmount = aValue; }
    std::string GetDiscountGroup() override { return fRec.discountGroup.Str(); }
    void SetDiscountGroup(const std::string& aKey) override;
    void SetPriceOnRequest(bool aFlag) override { SetOption(kColorOptPriceOnRequest, aFlag); }
    bool GetPriceOnRequest() override { return (fRec.options & kColorOptPriceOnRequest) != 0; }
    // The flag is negated because the stored bit means the opposite: true clears bit 2, false sets
    // it.
    void SetIsStockItem(bool aFlag) override { SetOption(kColorOptNotStockItem, !aFlag); }
    bool GetIsStockItem() override { return (fRec.options & kColorOptNotStockItem) == 0; }
    // Without a resolver (or customer file) the entry is no customer stock item and setting is ignored.
    void SetIsCustomerStockItem(bool aFlag) override;
    bool GetIsCustomerStockItem() override;
    void GetColorEntryRecord(TKfmColorEntryRec& aRec) override { aRec = fRec; }
    uint8_t GetArtikelKennzeichnung() override;
    void SetArtikelKennzeichnung(uint8_t aValue) override;
    int16_t GetFromAmountId() override { return fRec.fromAmountId; }
    void SetFromAmountId(int16_t aValue) override { fRec.fromAmountId = aValue; }
    uint8_t GetVerbundKennzeichnung() override { return fRec.verbundKennzeichnung; }
    void SetVerbundKennzeichnung(uint8_t aValue) override { fRec.verbundKennzeichnung = aValue; }
    float GetBarLength() override { return fRec.barLength; }
    void SetBarLength(float aValue) override { fRec.barLength = aValue; }
    std::string GetOrderNumber() override;
    void SetOrderNumber(const std::string& aText) override;
    TGUID GetGasketGUID() override { return GuidAt(fRec.GasketGUID); }
    // Copies the 16 bytes as they lie in memory; GuidAt reads them back the same way, so no byte
    // order conversion happens in either direction.
    void SetGasketGUID(const TGUID& aGuid) override { std::memcpy(fRec.GasketGUID, &aGuid, 16); }
    TGUID GetBaseBodyGuid() override { return GuidAt(fRec.BaseBodyGuid); }
    void SetBaseBodyGuid(const TGUID& aGuid) override { std::memcpy(fRec.BaseBodyGuid, &aGuid, 16); }
    float GetWeight() override { return fRec.Weight; }
    void SetWeight(float aValue) override { fRec.Weight = aValue; }
    bool isSamePrimaries(IKfmColorEntry& aOther) override;
    bool isSameColorType(IKfmColorEntry& aOther) override;
    bool isSameFromAmount(IKfmColorEntry& aOther) override;
    bool isSameFromAmountId(IKfmColorEntry& aOther) override { return aOther.GetFromAmountId() == fRec.fromAmountId; }
    bool isSameVerbundKennzeichnung(IKfmColorEntry& aOther) override {
        return aOther.GetVerbundKennzeichnung() == fRec.verbundKennzeichnung;
    }
    // Compares the whole GUID; two colours that both have none also count as having the same
    // gasket.
    bool isSameGasket(IKfmColorEntry& aOther) override { return aOther.GetGasketGUID() == GetGasketGUID(); }
    bool isSameBaseBody(IKfmColorEntry& aOther) override { return aOther.GetBaseBodyGuid() == GetBaseBodyGuid(); }
    bool isSameColorConfig(IKfmColorEntry& aOther) override;
    std::string AsString() override;

private:
    // Copies the bytes instead of casting the pointer, because the arrays in the packed record do
    // not guarantee the alignment a TGUID needs. p must lead to 16 readable bytes.
    static TGUID GuidAt(const uint8_t* p) {
        TGUID g;
        std::memcpy(static_cast<void*>(&g), p, sizeof g);
        return g;
    }
    // Changes the one bit and keeps the rest. With options at 3, SetIsStockItem(true) arrives here
    // as bit 2 off: 3 & ~2 leaves 1, so price on request stays set. The cast is needed because the
    // bit operators work in int.
    void SetOption(uint8_t aBit, bool aOn) {
        fRec.options = static_cast<uint8_t>(aOn ? (fRec.options | aBit) : (fRec.options & ~aBit));
    }
    // Not counted: the article entry owns its colour entries, not the other way round.
    ICustomerKfmColorEntryResolver* fResolver = nullptr;
};

class TKfmColorList : public TKfmSubEntryList<IKfmColorEntry> {
public:
    // Colour key, surface value, then the exact from-amount; equal entries keep their order.
    void SortEntries() override;
    // Lets code that only knows the base list get an empty list of this class, so that sorting it
    // still follows the colour order.
    std::unique_ptr<TKfmSubEntryList<IKfmColorEntry>> NewEmpty() const override {
        return std::make_unique<TKfmColorList>();
    }
    std::vector<std::string> getEntriesAsStringList() const;
};

class tFileKfmColorEntry : public tFileKfmSubEntry {
public:
    static constexpr const char* DefaultName = "KFMC112.DAT";
    static constexpr const char* OldName = "KFMCOLS.DAT";
    // Each old record is 49 bytes shorter than today's, so that file has to be stepped through by
    // this size and not by sizeof(TKfmColorEntryRec).
    static constexpr int32_t OldRecordSize = 167;
    struct TOldFormatRow {
        std::string FileName;
        int32_t RecordSize;
        std::string RecordName;
        int16_t Major, Minor, Release, Build;
    };
    // Without aOldFiles the one older format "KFMCOLS.DAT" is known.
    tFileKfmColorEntry(const std::string& aPath, const std::vector<TOldFormatRow>* aOldFiles = nullptr,
                       const std::string& aFileName = {});
    std::string ClassName() const override { return "tFileKfmColorEntry"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
};

// The order of two surface values: type, then GUID text (types 18, 19) or code text, without case.
int32_t CompareColorEntrySurface(const t1Oberfl& a, const t1Oberfl& b);
// The text of a composite marking ("unbekannt" for values without one), translated.
std::string VerbundKennzeichnungText(uint8_t aValue);

// The colour-entry factory, registered at start-up (InitializeKfmColorEntries).
using TKfmColorEntryFactory =
    std::function<std::shared_ptr<IKfmColorEntry>(const std::shared_ptr<IEntryWithColorList>& aParent)>;
// Has to run before the first CreateKfmColorEntry, and so before a handler's first CreateSubEntry.
void RegisterKfmColorEntryFactory(TKfmColorEntryFactory aFactory);
// A new colour entry from the registered factory; EAssertionFailed when none is registered.
std::shared_ptr<IKfmColorEntry> CreateKfmColorEntry(const std::shared_ptr<IEntryWithColorList>& aParent);

class TKfmColorEntryHandler : public TKfmSubEntryHandler<IKfmColorEntry> {
public:
    explicit TKfmColorEntryHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmColorEntryRec), aSubEntryFile) {}
    // Goes through the registered factory rather than constructing TKfmColorEntry, so whatever
    // class is registered is used here too. The main entry goes along as the parent.
    std::shared_ptr<IKfmColorEntry> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>& aMainEntry) override {
        return CreateKfmColorEntry(aMainEntry);
    }
    // Must return the colour list, not a plain one, because the SortEntries of that class gives
    // the records their order by colour key, surface and from-amount.
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmColorList>(); }
};

}  // namespace quor
