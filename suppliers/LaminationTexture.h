#pragma once
// Texture pictures of lamination (foil) colours: from a surface order-number rule of a supplier
// (its GUID) to the lamination-colour record, the foil picture in the picture archive and its
// resolution; and from a colour combination's decor inside or outside to such a rule. A supplier,
// rule or record that cannot be found leaves the provider unresolved (no texture, empty name,
// resolution 0); a stale supplier key is no error.
#include <cstdint>
#include <memory>
#include <string>

#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "platform/os/Streams.h"
#include "platform/ui/Graphics.h"
#include "suppliers/QuorResourceFiles.h"
#include "suppliers/Supplier.h"

namespace quor {

class TLaminationTexture : public TObject {
public:
    TLaminationTexture(const TGUID& aId, std::string aName, int32_t aDpi, std::unique_ptr<TGraphic> aGraphic)
        : fDpi(aDpi), fGraphic(std::move(aGraphic)), fName(std::move(aName)), fId(aId) {}
    std::string ClassName() const override { return "TLaminationTexture"; }
    int32_t Dpi() const { return fDpi; }
    TGraphic* Graphic() const { return fGraphic.get(); }
    const std::string& Name() const { return fName; }
    const TGUID& Id() const { return fId; }

private:
    int32_t fDpi;
    std::unique_ptr<TGraphic> fGraphic;
    std::string fName;
    TGUID fId;
};

class TLaminationTextureProvider : public TObject {
public:
    TLaminationTextureProvider(const TGUID& aSurfaceId, const std::string& aSupplierKey);
    std::string ClassName() const override { return "TLaminationTextureProvider"; }
    const TGUID& SurfaceId() const { return fSurfaceId; }

    // A supplier colour combination (types 1000..9999): the surface rule of the decor inside
    // (aSide 1) or outside (2) of the sub-colour named by the value's code.
    static bool TryToResolveColorCombination(const std::string& aSupplierKey, const t1Oberfl& aColour,
                                             std::unique_ptr<TLaminationTextureProvider>& aProvider, int32_t aSide);

    std::unique_ptr<TLaminationTexture> GetTexture();
    std::unique_ptr<os::TMemoryStream> GetTextureMemStream();
    std::unique_ptr<TLaminationTexture> GetTextureFromStream(os::TStream* aStream);
    std::string GetTextureName();
    int16_t GetTextureDpi();

private:
    // The lamination-colour record of the rule; false when any link is missing.
    bool ResolveLaminationRecord(tStLaminationColor& aRecord);
    std::unique_ptr<TLaminationTexture> MakeTexture(const tStLaminationColor& aRecord, std::unique_ptr<TGraphic> aGraphic);

    TGUID fSurfaceId;
    tStHerstKey fSupplierKey;
    ISupplier fSupplier;
};

}  // namespace quor
