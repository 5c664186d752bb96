/*
 * Turns surface values and lamination selections into sub-colours of a supplier. The first path
 * compares names and overwrites the caller's surface value; the second translates the selection's
 * extras into the numbers and GUIDs a sub-colour carries and searches the supplier's colour
 * combinations for them. Both look the supplier up through the shared supplier file, but the name
 * path treats a missing supplier as no match while the lamination path throws. Sub-colours found
 * by their parts are handed out as clones.
 */
#include "suppliers/SupplierSubColorResolution.h"

#include "articles/SurfaceValue.h"
#include "base/Exception.h"
#include "suppliers/CoaterColors.h"
#include "suppliers/Supplier.Constants.h"
#include "suppliers/SupplierXMLFile.h"

namespace quor {

namespace {

ISupplier SupplierOf(const std::string& aKey) {
    TSupplierXMLFile* f = TSupplierXMLFile::DefaultInstance();
    return f ? f->GetSupplier(tStHerstKey(aKey).Str(), false) : nullptr;
}

// The supplier of a key, or the supplier file's not-found error. The lamination sub-colour is part
// of the order number: without the supplier there is no right answer, and false would hand out the
// order number without it. No shared supplier file holds no supplier either.
ISupplier SupplierOrNotFound(const std::string& aKey) {
    const std::string key = tStHerstKey(aKey).Str();
    if (TSupplierXMLFile* f = TSupplierXMLFile::DefaultInstance())
        if (ISupplier supplier = f->GetSupplier(key, true)) return supplier;
    throw Exception("File \"supplier.xml\": Entry \"" + TSupplierXMLFile::GetSupplierKeyForDisplay(key) +
                    "\" not found.");
}

}  // namespace

// Writes aValue only on a match; wherever it returns false the caller's surface value is left as
// passed in.
bool ResolveSupplierSubColor(const std::string& aSupplierKey, t1Oberfl& aValue) {
    if (!IsSupplierColorType(aValue.art)) return false;
    ISupplier supplier = SupplierOf(aSupplierKey);
    if (!supplier) return false;
    ICustomerSupplierColor c = GetSupplierColorOrDefault(supplier, aValue);
    if (!c->GetSubColsWithoutClass()) return false;
    const std::string code = aValue.bez().Str();
    const std::string shortDescription = c->GetShortDescription();
    for (const auto& sub : c->GetSubColorList()) {
        const std::string name = sub->GetColorName();
        // With short description "AB" and code "12", both "AB 12" and "AB12" match. The comparison
        // is case-sensitive, and the first match in list order wins.
        if (name == shortDescription + " " + code || name == shortDescription + code) {
            aValue = sub->GetColor();
            return true;
        }
    }
    return false;
}

bool FindLaminationSubColor(const TGUID& aLaminationColor, const std::string& aSupplierKey, ISupplierSubColor& aSub) {
    aSub.reset();
    // A copy: the selection may go with its set while the supplier is asked.
    auto selection = TCoaterColorAccess::LaminationColorCopyFromID(aLaminationColor);
    // Checked before the supplier is looked up, so an unknown selection returns false even where
    // the supplier is missing too.
    if (!selection) return false;
    ISupplier supplier = SupplierOrNotFound(aSupplierKey);
    auto generation = supplier->OrderNumberGeneration();
    // A decor the supplier has no rule for gives 0, the same as no decor extra, so it matches
    // sub-colours whose decor number is 0.
    auto decorNumber = [&](const TGUID& kind) -> int32_t {
        auto* extra = selection->Extras().GetById(kind);
        if (!extra) return 0;
        auto rule = generation->FindSurfaceOrderNumberByGuid(extra->AsGuidValue());
        return rule ? rule->GetSurfaceID() : 0;
    };
    auto guidOf = [&](const TGUID& kind) {
        auto* extra = selection->Extras().GetById(kind);
        return extra ? extra->AsGuidValue() : TGUID{};
    };
    return FindSupplierSubColorByNumbers(guidOf(cExtraKindBody), decorNumber(cExtraKindDecorInside),
                                         decorNumber(cExtraKindDecorOutside), true, aSub, aSupplierKey,
                                         guidOf(cExtraKindGasket));
}

bool FindSupplierSubColorByNumbers(const TGUID& aBody, int32_t aDecorInside, int32_t aDecorOutside, bool aCheckBody,
                                   ISupplierSubColor& aSub, const std::string& aSupplierKey, const TGUID& aGasket) {
    aSub.reset();
    ISupplier supplier = SupplierOrNotFound(aSupplierKey);
    for (const auto& [number, color] : supplier->Colors()) {
        if (!color || !color->IsColorCombination()) continue;
        for (const auto& sub : color->GetSubColorList())
            if (sub->GetDecorInside() == aDecorInside && sub->GetDecorOutSide() == aDecorOutside &&
                sub->GetGasket() == aGasket && (!aCheckBody || sub->GetBody() == aBody)) {
                // A clone, so changes by the caller do not reach the sub-colour held by the
                // supplier.
                aSub = sub->clone();
                return true;
            }
    }
    // The fallback: the first sub-colour of colour 1001, when it is a supplier colour that has one.
    auto fallback = std::dynamic_pointer_cast<TSupplierColor>(supplier->GetColorByNumber(1001));
    if (!fallback || fallback->GetSubColorList().Empty()) return false;
    // A true result can therefore mean a sub-colour whose body, gasket and decor differ from those
    // asked for.
    aSub = fallback->GetSubColorList()[0]->clone();
    return true;
}

bool GetLaminationSubColorNumber(const TGUID& aLaminationColor, const std::string& aSupplierKey, int16_t& aNumber) {
    aNumber = 0;
    ISupplierSubColor sub;
    const bool found = FindLaminationSubColor(aLaminationColor, aSupplierKey, sub);
    // The number is the surface type of the sub-colour, fallback included; 0 stays when nothing is
    // found.
    if (found && sub) aNumber = sub->GetColorType();
    return found;
}

}  // namespace quor
