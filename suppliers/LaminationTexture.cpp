/*
 * Turns the GUID of a surface order-number rule plus a supplier key into a foil picture, its name
 * and its resolution. The getters rely on ResolveLaminationRecord, which walks from supplier to
 * rule to lamination-colour record, and then hand that record to the foil functions of the picture
 * archive. A supplier once found stays cached in the provider, while rule and record are looked up
 * again on each call. TryToResolveColorCombination is a second way in: it builds a provider from
 * the decor of a colour combination.
 */
#include "suppliers/LaminationTexture.h"

#include <cstring>
#include <limits>

#include "suppliers/SupplierOrderNumberGeneration.h"
#include "suppliers/SupplierSubColor.h"
#include "suppliers/SupplierXMLFile.h"

namespace quor {

namespace {

// The supplier of a key; null for a key that names none (or without a supplier file).
ISupplier SupplierOf(const std::string& aKey) {
    TSupplierXMLFile* file = TSupplierXMLFile::DefaultInstance();
    return file && !aKey.empty() ? file->GetSupplier(aKey, false) : nullptr;
}

// Reads the resolution as a 32-bit integer at byte 271 of the record. That offset is not a
// multiple of four, hence memcpy instead of a cast pointer. It depends on the record layout, so a
// change to the fields before it must be followed here.
int32_t RecordDpi(const tStLaminationColor& aRecord) {
    int32_t dpi = 0;
    std::memcpy(&dpi, reinterpret_cast<const uint8_t*>(&aRecord) + 271, sizeof dpi);
    return dpi;
}

}  // namespace

TLaminationTextureProvider::TLaminationTextureProvider(const TGUID& aSurfaceId, const std::string& aSupplierKey)
    : fSurfaceId(aSurfaceId), fSupplierKey(aSupplierKey) {}

bool TLaminationTextureProvider::ResolveLaminationRecord(tStLaminationColor& aRecord) {
    // Only a supplier that was found is kept; after a miss the next call searches again.
    if (!fSupplier) fSupplier = SupplierOf(fSupplierKey.Str());
    if (!fSupplier || !fSupplier->OrderNumberGeneration()) return false;
    ISurfaceOrderNumber rule = fSupplier->OrderNumberGeneration()->FindSurfaceOrderNumberByGuid(fSurfaceId);
    if (!rule) return false;
    tStLaminationColor r{};
    if (!FindLaminationColor(LaminationColorFile(), rule->GetSurfaceID(), rule->GetIsRALColor(), r)) return false;
    aRecord = r;
    return true;
}

bool TLaminationTextureProvider::TryToResolveColorCombination(const std::string& aSupplierKey, const t1Oberfl& aColour,
                                                              std::unique_ptr<TLaminationTextureProvider>& aProvider,
                                                              int32_t aSide) {
    // Cleared first, so each false return leaves the caller with a null provider.
    aProvider.reset();
    if (aColour.art < 1000 || aColour.art > 9999) return false;
    ISupplier supplier = SupplierOf(aSupplierKey);
    if (!supplier || !supplier->OrderNumberGeneration()) return false;
    ICustomerSupplierColor colour = GetSupplierColorOrDefault(supplier, aColour);
    if (!colour) return false;
    ISupplierSubColor sub = colour->GetSubColorList().FindColor(aColour);
    if (!sub) return false;
    // Any side other than 1 or 2 gives decor 0 and so ends in false.
    int32_t decor = aSide == 1 ? sub->GetDecorInside() : aSide == 2 ? sub->GetDecorOutSide() : 0;
    if (decor == 0) return false;
    ISurfaceOrderNumber rule = supplier->OrderNumberGeneration()->FindSurfaceOrderNumber(decor, TGUID{});
    // The new provider keeps just the GUID and searches the rule again by it, so a rule without
    // one is of no use here.
    if (!rule || rule->GetGuid() == TGUID{}) return false;
    aProvider = std::make_unique<TLaminationTextureProvider>(rule->GetGuid(), aSupplierKey);
    return true;
}

std::unique_ptr<TLaminationTexture> TLaminationTextureProvider::MakeTexture(const tStLaminationColor& aRecord,
                                                                            std::unique_ptr<TGraphic> aGraphic) {
    // No picture means no texture, so textures made here hold a graphic.
    if (!aGraphic) return nullptr;
    ILaminationColorFile* file = LaminationColorFile();
    std::string name = file ? GetFoilImageName(*file, aRecord) : std::string();
    return std::make_unique<TLaminationTexture>(fSurfaceId, name, RecordDpi(aRecord), std::move(aGraphic));
}

std::unique_ptr<TLaminationTexture> TLaminationTextureProvider::GetTexture() {
    tStLaminationColor r;
    ILaminationColorFile* file = LaminationColorFile();
    if (!file || !ResolveLaminationRecord(r)) return nullptr;
    return MakeTexture(r, GetFoilGraphic(*file, r));
}

std::unique_ptr<os::TMemoryStream> TLaminationTextureProvider::GetTextureMemStream() {
    tStLaminationColor r;
    ILaminationColorFile* file = LaminationColorFile();
    if (!file || !ResolveLaminationRecord(r)) return nullptr;
    return GetFoilGraphicMemStream(*file, r);
}

// The caller's stream is read from its beginning, whatever its position, and decoded as the PNG
// the foil name asks for.
std::unique_ptr<TLaminationTexture> TLaminationTextureProvider::GetTextureFromStream(os::TStream* aStream) {
    tStLaminationColor r;
    ILaminationColorFile* file = LaminationColorFile();
    if (!file || !aStream || !ResolveLaminationRecord(r)) return nullptr;
    return MakeTexture(r, GetFoilGraphicFromStream(*file, r, aStream));
}

std::string TLaminationTextureProvider::GetTextureName() {
    tStLaminationColor r;
    ILaminationColorFile* file = LaminationColorFile();
    if (!file || !ResolveLaminationRecord(r)) return {};
    return GetFoilImageName(*file, r);
}

// Needs no colour file check of its own, since a RAL rule resolves without the file. A stored 300
// is returned as 300, a stored 40000 as 0.
int16_t TLaminationTextureProvider::GetTextureDpi() {
    tStLaminationColor r;
    if (!ResolveLaminationRecord(r)) return 0;
    int32_t dpi = RecordDpi(r);
    // A resolution that does not fit 16 bits is not taken.
    if (dpi < std::numeric_limits<int16_t>::min() || dpi > std::numeric_limits<int16_t>::max()) return 0;
    return static_cast<int16_t>(dpi);
}

}  // namespace quor
