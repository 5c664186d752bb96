#pragma once
// Lamination placeholders ("%BO", "%FI" …) in order-number patterns of lamination colours: the
// replacement keeps every token and only drops the end marker behind it, so that the order-number
// generation sees each placeholder in its plain form.
#include <cstdint>
#include <string>

#include "masterdata/placeholders.h"

namespace quor {

enum class TLaminationPlaceholder : uint8_t { BaseBody, DecorInside, DecorOutside, DecorSide, Gasket, Ordernumber, Surface };

class TLaminationPlaceholderTools : public TAbstractPlaceholderTools {
public:
    TLaminationPlaceholderTools();

    static std::string PlaceholderToA(TLaminationPlaceholder aPlaceholder);
    // The translated caption.
    static std::string GetPlaceholderValueByEnum(TLaminationPlaceholder aPlaceholder);

    // Built on the first call with the captions of that moment; the order-number and surface
    // placeholders only when ShowItemDataPlaceholder was set then.
    TPlaceholderDictionary& getPlaceholders() override;
    std::string GetPlaceHolderValue(const std::string& aPlaceholder) override { return aPlaceholder; }

    bool ShowItemDataPlaceholder() const { return fShowItemDataPlaceholder; }
    void SetShowItemDataPlaceholder(bool v) { fShowItemDataPlaceholder = v; }

private:
    std::unique_ptr<TPlaceholderDictionary> fPlaceholderDictionary;
    bool fShowItemDataPlaceholder = false;
};

}  // namespace quor
