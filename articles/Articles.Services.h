#pragma once
// What the article layer needs of supplier data, reached through three small services that the
// suppliers' start-up registers in the DI container. Without a registration each service has a
// null default: no supplier file, plain colour texts, the coater colours compared by GUID, and no
// converter for the 1307-byte article records.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/StammBaseTypes.h"
#include "base/System.h"

namespace quor {

class IKfmEntry;
struct TKfmColorEntryRec;
struct TAuxProfileReferenceRec;

// What an article needs to know of one supplier.
struct TArticleSupplierFacts {
    std::string ShortName;
    uint8_t MainLanguage = 0;
    bool Hidden = false;
    bool Standalone = false;
    std::string CurrentPriceVariant;
};

class IArticleSupplierFacts : public virtual IInterface {
public:
    static constexpr TGUID IID = "{A4E1C2D0-5B7F-4C3A-9E21-7D3F0A6B1C01}"_guid;
    // The supplier file exists on disk.
    virtual bool SupplierFileExists() = 0;
    // True and the facts when a supplier has the key.
    virtual bool FindSupplier(const std::string& aSupplierKey, TArticleSupplierFacts& aFacts) = 0;
    virtual int32_t SupplierCount() = 0;
};

class ISurfaceColourServices : public virtual IInterface {
public:
    static constexpr TGUID IID = "{A4E1C2D0-5B7F-4C3A-9E21-7D3F0A6B1C02}"_guid;
    // The display text of a surface value of a supplier.
    virtual std::string ColourText(const t1Oberfl& aValue, const std::string& aSupplierKey) = 0;
    // A description text with its colour placeholders replaced for the value.
    virtual std::string DescriptionText(const std::string& aText, const t1Oberfl& aValue,
                                        const std::string& aSupplierKey) = 0;
    // Orders of two coater colours and of two lamination colours: negative, 0 or positive.
    virtual int32_t CompareCoaterColor(const TGUID& a, const TGUID& b) = 0;
    virtual int32_t CompareLaminationColor(const TGUID& a, const TGUID& b) = 0;
};

// A record conversion step of the article file (ConvertStart, Convert, ConvertEnd).
class IStammfileConverter : public virtual IInterface {
public:
    static constexpr TGUID IID = "{83A050F9-D3F1-4996-ABED-35ED95F8413B}"_guid;
    virtual void ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) = 0;
    virtual void Convert(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu,
                         void*& info, int32_t indexInFile) = 0;
    virtual void ConvertEnd(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) = 0;
};

// Looks an article up by key for a converter: (key, fatal when missing) -> entry or null.
using TFindStammEntryFunc = std::function<std::shared_ptr<IKfmEntry>(const std::string& aKey, bool aFatal)>;

// The step from the 1307-byte records writes the lists those records carried into the article
// file's sub-files: each call replaces what the article had in that sub-file.
struct TKfm1307SubFiles {
    std::function<void(const std::string& aKey, const std::vector<TKfmColorEntryRec>& aRecords)> ReplaceColors;
    std::function<void(const std::string& aKey, const std::vector<TAuxProfileReferenceRec>& aRecords)>
        ReplaceAuxProfileRefs;
};

// Makes the two converters of the 1307-byte article records, which unpack and pack supplier
// colours.
class IKfm1307ConverterFactory : public virtual IInterface {
public:
    static constexpr TGUID IID = "{A4E1C2D0-5B7F-4C3A-9E21-7D3F0A6B1C03}"_guid;
    // From the 1307-byte records up (71 to 80) and down to them (80 to 71); null: plain copy.
    virtual std::shared_ptr<IStammfileConverter> CreateKfm71_80Converter(TFindStammEntryFunc aFind,
                                                                         TKfm1307SubFiles aSubFiles) = 0;
    virtual std::shared_ptr<IStammfileConverter> CreateKfm80_71Converter(TFindStammEntryFunc aFind) = 0;
};

// Where the supplier file lies. The conversion from the 1307-byte article records points it at
// the old article file's folder for the time of the step, so that the step reads the suppliers
// stored beside that file.
class ISupplierFileLocation : public virtual IInterface {
public:
    static constexpr TGUID IID = "{A4E1C2D0-5B7F-4C3A-9E21-7D3F0A6B1C04}"_guid;
    virtual std::string GetDirectory() = 0;
    // Re-points the supplier file to the folder and opens it.
    virtual void ReInit(const std::string& aDirectory) = 0;
};

// The price classes (discount groups) of the global price-class file: 2094-byte records by key.
class IArticlePriceClasses : public virtual IInterface {
public:
    static constexpr TGUID IID = "{A4E1C2D0-5B7F-4C3A-9E21-7D3F0A6B1C04}"_guid;
    static constexpr std::size_t RecordSize = 2094;
    // True and the record when the key is found; with aFatal a missing key raises the file's
    // not-found error.
    virtual bool FindPriceClass(const std::string& aKey, bool aFatal, std::vector<uint8_t>& aRecord) = 0;
};

// The registered service, or the null default (never null).
std::shared_ptr<IArticleSupplierFacts> ArticleSupplierFacts();
std::shared_ptr<ISurfaceColourServices> SurfaceColourServices();
std::shared_ptr<IKfm1307ConverterFactory> Kfm1307ConverterFactory();
// Null default: no price-class file, nothing is found.
std::shared_ptr<IArticlePriceClasses> ArticlePriceClasses();
std::shared_ptr<ISupplierFileLocation> SupplierFileLocation();

}  // namespace quor
