#pragma once
// Record conversions of the article master file between its 732-byte layout (program versions up
// to 11.0) and today's 708-byte layout. The upgrade moves the customer's settings that left the
// record into customer overrides and one global default residual length; the downgrade puts them
// back, so that an older program sees the same article as the newer one.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "articles/Articles.Services.h"
#include "articles/Kfm.ColorEntries.h"
#include "articles/st_kfm.types.h"
#include "base/Exception.h"

namespace quor {

constexpr int32_t KfmRecordSize90 = 732;

// Offsets, in the 732-byte record, of the fields that have no place in the 708-byte record.
namespace kfm90 {
constexpr int32_t PreisProStkM = 21;
constexpr int32_t OptimierenOk = 209;
constexpr int32_t PreisVar = 210;
constexpr int32_t OptiRes = 216;
constexpr int32_t SaegeschnittAbzug = 222;
constexpr int32_t Restlaenge = 226;
constexpr int32_t ZusProf = 246;
constexpr int32_t ProfilNieTeilen = 456;
constexpr int32_t NichtImAngebot = 524;
constexpr int32_t KundenGeloescht = 525;
constexpr int32_t ImmerImAngebot = 532;
constexpr int32_t PaintingValue = 537;
constexpr int32_t VerarbeitungsOrt = 541;
constexpr int32_t PreisArt = 542;
constexpr int32_t ColsPacked = 543;
constexpr int32_t IgnoreFolierung = 546;
constexpr int32_t StablaengeNichtVerw = 550;
constexpr int32_t BezNichtUpdaten = 567;
constexpr int32_t PBZSawing = 622;
constexpr int32_t PBZMachining = 624;
constexpr int32_t Produktgruppe = 678;  // short string of up to 6 characters
constexpr int32_t Reactivated = 708;
constexpr int32_t Reserved = 728;
}  // namespace kfm90

// A run of bytes that both layouts hold, in the same order.
struct TKfm90Block {
    int32_t Offset90;
    int32_t Width;
    int32_t Offset708;
};
extern const std::array<TKfm90Block, 15> Kfm90Blocks;

// The shared bytes only: the target is zero-filled first, keys keep at most 16 characters.
void CopyKfm90To708(const uint8_t* aOld, uint8_t* aNew);
void CopyKfm708To90(const uint8_t* aNew, uint8_t* aOld);

// Residual lengths are kept in hundredths, rounded to the nearest.
uint32_t ResidualLengthHundredths(float aLength);
// Part types whose records carry a usable residual length.
bool HasResidualLength(uint8_t aTeilart);

class ECheckConvertedRecs : public Exception {
public:
    using Exception::Exception;
};
// Compares a 732-byte record with a 708-byte record field by field; raises at the first
// difference.
void CheckConvertedRecs(const uint8_t* aOld, const tStKfm& aNew);

// ---- the customer's settings of one article, as the conversions move them ------------------

struct TKfmOverrideColor {
    std::string ColorKey;  // single-byte, as stored
    t1Oberfl Color{};
    int32_t FromAmountId = 0;
    uint8_t ProfileComposite = 0;
    bool IsInStock = false;
};

struct TKfmOverride {
    std::string Key;  // single-byte article key, at most 16 bytes
    bool Inactive = false;
    bool OverrideDescription = false;
    std::string Description;  // UTF-8
    bool UseProfileComposite = false;
    uint8_t ProfileComposite = 0;
    bool OverrideUsableResidualLength = false;
    float UsableResidualLength = 0;
    std::array<bool, 3> IgnoreBarLength{};
    bool IgnoreFoil = false;
    bool IgnoreInOffer = false;
    int32_t PBZSawing = 0;
    int32_t PBZMachining = 0;
    uint8_t ProcessingSite = 0;
    std::string ProductGroup;  // single-byte
    int32_t PriceType = 0;
    bool Reactivated = false;
    std::vector<TKfmOverrideColor> Colors;

    // Nothing worth storing: the key and the stored residual length are not looked at.
    bool IsEmpty() const;
    bool operator==(const TKfmOverride&) const;
};

// Where the conversions keep overrides: the customer override file of the article file, or an
// in-memory store.
class IKfmOverrideStore {
public:
    virtual ~IKfmOverrideStore() = default;
    // Empties the store (a new, empty file).
    virtual void Recreate() = 0;
    virtual bool Find(const std::string& aKey, TKfmOverride& aOverride) = 0;
    // Appends without looking for the key.
    virtual void Add(const TKfmOverride& aOverride) = 0;
    // Replaces the stored override of the same key.
    virtual void Write(const TKfmOverride& aOverride) = 0;
    virtual void Delete(const std::string& aKey) = 0;
    // The stored keys in store order.
    virtual std::vector<std::string> Keys() = 0;
    // Sorts by key and writes the store out.
    virtual void SortAndClose() = 0;
};

class TMemoryKfmOverrideStore : public IKfmOverrideStore {
public:
    void Recreate() override;
    bool Find(const std::string& aKey, TKfmOverride& aOverride) override;
    void Add(const TKfmOverride& aOverride) override;
    void Write(const TKfmOverride& aOverride) override;
    void Delete(const std::string& aKey) override;
    std::vector<std::string> Keys() override;
    void SortAndClose() override;
    // The stored overrides in store order.
    std::vector<TKfmOverride> Items() const;

private:
    // Deleted overrides leave a hole until the next sort, so that deleting stays cheap.
    std::vector<std::optional<TKfmOverride>> fItems;
    std::unordered_map<std::string, std::size_t> fIndex;  // first stored override of a key
};

// The global default residual length: read by the downgrade, written when an upgrade ends. The
// writer raises when the settings cannot be saved. Both default to the global settings file.
using TKfmDefaultResidualLengthReader = std::function<float()>;
using TKfmDefaultResidualLengthWriter = std::function<void(float aLength)>;
extern TKfmDefaultResidualLengthReader KfmDefaultResidualLengthReader;
extern TKfmDefaultResidualLengthWriter KfmDefaultResidualLengthWriter;
float KfmDefaultResidualLength();
void SaveKfmDefaultResidualLength(float aLength);

// The colour records of one article in the colour sub-file.
using TKfmColorRecordsFunc = std::function<std::vector<TKfmColorEntryRec>(const std::string& aKfmKey)>;

// Marks the article's colour records that the customer keeps in stock (options bit value 4).
using TKfmMarkStockColorsFunc =
    std::function<void(const std::string& aKfmKey, const std::vector<TKfmOverrideColor>& aColors)>;
constexpr uint8_t kColorOptCustomerStock = 4;

// ---- converters ---------------------------------------------------------------------------

class TKfmBaseConverter : public TObject, public IStammfileConverter {
public:
    explicit TKfmBaseConverter(TFindStammEntryFunc aFindStammEntryFunc)
        : fFindStammEntryFunc(std::move(aFindStammEntryFunc)) {}
    void ConvertStart(const tStOldFormat&, const tStOldFormat&, void*&) override {}
    void ConvertEnd(const tStOldFormat&, const tStOldFormat&, void*&) override {}

protected:
    TFindStammEntryFunc fFindStammEntryFunc;
};

class TKfm90_110BaseConverter : public TKfmBaseConverter {
public:
    using TKfmBaseConverter::TKfmBaseConverter;
};

// 732 -> 708 bytes.
class TKfm90_110ConverterUpgrade : public TKfm90_110BaseConverter {
public:
    // aStore: the article file's customer overrides (must outlive the converter); aColors: the
    // article's colour records, for the colours the customer keeps in stock. Without
    // aSaveDefault the default residual length is worked out but not saved (a reader that must
    // not write into the installation), and every length stays an override.
    TKfm90_110ConverterUpgrade(TFindStammEntryFunc aFind, IKfmOverrideStore* aStore, TKfmColorRecordsFunc aColors,
                               bool aSaveDefault = true);
    void ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    void Convert(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& info,
                 int32_t indexInFile) override;
    void ConvertEnd(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;

    // The override an old record stands for (without residual length and colours).
    static TKfmOverride OverrideFromOldRecord(const uint8_t* aOld);

private:
    IKfmOverrideStore* fStore;
    TKfmColorRecordsFunc fColors;
    bool fSaveDefault;
    // Residual length in hundredths -> number of articles, in the order first met.
    std::vector<std::pair<uint32_t, uint32_t>> fDefaultRestlaengeInMMDict;
    std::map<std::string, uint32_t> fNumberToLengthDict;
};

// 708 -> 732 bytes; the fields that left the record come back from the overrides and the global
// default.
class TKfm110_90ConverterDownGrade : public TKfm90_110BaseConverter {
public:
    // aStore may be null: no customer overrides. aMarkStockColors puts the colours kept in stock
    // back into the colour records, where the older program reads them.
    TKfm110_90ConverterDownGrade(TFindStammEntryFunc aFind, IKfmOverrideStore* aStore,
                                 TKfmMarkStockColorsFunc aMarkStockColors = {});
    void ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    void Convert(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& info,
                 int32_t indexInFile) override;

    // Writes an override's settings into an old record (the inverse of OverrideFromOldRecord).
    static void ApplyOverrideToOldRecord(const TKfmOverride& aOverride, uint8_t* aOld);

private:
    IKfmOverrideStore* fStore;
    TKfmMarkStockColorsFunc fMarkStockColors;
    float fDefaultResidualLength = 0;
};

}  // namespace quor
