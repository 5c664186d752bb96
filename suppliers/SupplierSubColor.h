#pragma once
// Sub-colours of a supplier colour: variants that differ in base body, gasket and decor inside and
// outside, each with its own surface value, description, order number and price variants, and
// the list of a colour's sub-colours that finds one by its colour name.
//
// A sub-colour reaches its supplier's order-number rules only through ISubColorSupplier, which
// the supplier object implements.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "masterdata/StammXml.NotAssignableNodesHandler.h"
#include "masterdata/StammXml.types.h"

namespace quor {

class TQuorEventWriter;

enum class TSupplierSubColorUsage : uint8_t { Default = 0, Profiles = 1, Hardware = 2 };

// One order-number rule as a sub-colour sees it.
struct TSubColorRule {
    std::string DisplayText;
    // The price variants in which the rule is active; empty: all.
    std::vector<int32_t> ActiveInVariants;
};

// The supplier's order-number rules, as far as sub-colours need them.
class ISubColorOrderNumberRules {
public:
    virtual ~ISubColorOrderNumberRules() = default;
    virtual std::optional<TSubColorRule> FindSurfaceOrderNumber(int32_t aSurface, const TGUID& aGuid) = 0;
    virtual std::optional<TSubColorRule> FindGasketOrderNumber(const TGUID& aGuid) = 0;
    virtual std::optional<TSubColorRule> FindBodyOrderNumber(const TGUID& aGuid) = 0;
};

// Implemented by the supplier object: a sub-colour whose supplier reference does not provide it
// computes no variants and no component description.
class ISubColorSupplier {
public:
    virtual ~ISubColorSupplier() = default;
    virtual ISubColorOrderNumberRules& SubColorOrderNumberRules() = 0;
};

// The price variants of type "prices" in the order of the global variant list: number and name.
using TPriceVariantNamesProvider = std::function<std::vector<std::pair<int32_t, std::string>>()>;
// Installs the provider (empty: none, which names no variant); returns the previous one.
TPriceVariantNamesProvider SetPriceVariantNamesProvider(TPriceVariantNamesProvider aProvider);

// The names of the listed price variants in the order of the global variant list, joined by ", ".
std::string PriceVariantNamesOf(const std::vector<int32_t>& aNumbers);

// Adds a number unless present (available) or removes its first occurrence.
void SetNumberInList(std::vector<int32_t>& aList, int32_t aNumber, bool aPresent);

// ASCII comparison without regard to case (the element and attribute names).
bool SameName(std::string_view a, std::string_view b);

class TSupplierSubColor;
using ISupplierSubColor = std::shared_ptr<TSupplierSubColor>;

class TSupplierSubColor {
public:
    TSupplierSubColor();

    const t1Oberfl& GetColor() const { return fColor; }
    void SetColor(const t1Oberfl& v) { fColor = v; }
    int32_t GetRgbValue() const { return fRgbValue; }
    void SetRgbValue(int32_t v) { fRgbValue = v; }
    bool GetIsRGBValueValid() const { return fIsRGBValueValid; }
    void SetIsRGBValueValid(bool v) { fIsRGBValueValid = v; }
    int16_t GetColorType() const { return fColor.art; }
    void SetColorType(int16_t v) { fColor.art = v; }
    std::string GetColorName() const;
    // Stored as UTF-8 cut to 16 bytes at a character boundary.
    void SetColorName(const std::string& v);
    TSupplierSubColorUsage GetColorUsage() const { return fColorUsage; }
    void SetColorUsage(TSupplierSubColorUsage v) { fColorUsage = v; }
    // The generated component description when the sub-colour has components.
    std::string GetDescription();
    void SetDescription(const std::string& v) { fDescription = v; }
    const TGUID& GetBody() const { return fBody; }
    void SetBody(const TGUID& v) { fBody = v; }
    int32_t GetDecorInside() const { return fDecorInside; }
    void SetDecorInside(int32_t v) { fDecorInside = v; }
    int32_t GetDecorOutSide() const { return fDecorOutSide; }
    void SetDecorOutSide(int32_t v) { fDecorOutSide = v; }
    const TGUID& GetDecorInsideGUID() const { return fDecorInsideGUID; }
    void SetDecorInsideGUID(const TGUID& v) { fDecorInsideGUID = v; }
    const TGUID& GetDecorOutSideGUID() const { return fDecorOutSideGUID; }
    void SetDecorOutSideGUID(const TGUID& v) { fDecorOutSideGUID = v; }
    const TGUID& GetGasket() const { return fGasket; }
    void SetGasket(const TGUID& v) { fGasket = v; }
    const std::string& GetOrderNumber() const { return fOrderNumber; }
    void SetOrderNumber(const std::string& v) { fOrderNumber = v; }
    void SetVariantAvailable(int32_t aVariant, bool aAvailable);
    bool IsVariantAvailable(int32_t aVariant);
    // Recomputed; still owned by the sub-colour.
    const std::vector<int32_t>& GetAvailableVariantList();
    tNotAssignableNodes& GetNotAssignableNodes() { return *fNotAssignableNodes; }
    const TStammXmlEntryPtr& GetSupplier() const { return fSupplier; }
    void SetSupplier(const TStammXmlEntryPtr& v) { fSupplier = v; }
    bool GetIsAutoGenerated() const { return fIsAutoGenerated; }
    void SetIsAutoGenerated(bool v) { fIsAutoGenerated = v; }
    bool HasComponents() const;
    bool CheckIsDuplicate(const TSupplierSubColor& aOther) const;
    ISupplierSubColor clone();
    void assign(TSupplierSubColor& aSource);
    bool Equals(TSupplierSubColor& aOther);
    bool VariantsAreEqual(TSupplierSubColor& aOther);
    // "Keine", the names of the variants, or "Alle".
    std::string GetAvailableVariants();
    bool NoValidVariants() const { return fNoValidVariants; }

    // XML: the element name becomes the keeper's node; an attribute that cannot be taken (a GUID
    // that is not one, a number out of range) is skipped with a debug-log line.
    void ReadFromElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);
    void WriteElement(TQuorEventWriter& aWriter);

private:
    ISubColorOrderNumberRules* Rules() const;
    bool RefersToParts() const;
    void ComputeVariants();
    bool Restrict(const TSubColorRule& aRule);
    std::string ComponentDescription();

    t1Oberfl fColor{};
    int32_t fRgbValue = 0;
    bool fIsRGBValueValid = false;
    TSupplierSubColorUsage fColorUsage = TSupplierSubColorUsage::Default;
    std::string fDescription;
    std::vector<int32_t> fAvailableVariantList;
    TGUID fBody{};
    int32_t fDecorInside = 0;
    int32_t fDecorOutSide = 0;
    TGUID fDecorInsideGUID{};
    TGUID fDecorOutSideGUID{};
    TGUID fGasket{};
    std::string fOrderNumber;
    std::unique_ptr<tNotAssignableNodes> fNotAssignableNodes;
    TStammXmlEntryPtr fSupplier;
    bool fNoValidVariants = false;
    bool fIsAutoGenerated = false;
};

// The sub-colours of one colour; a find cache takes each added sub-colour under its colour name
// (the first of a name wins); removing one removes its name's key.
class TSupplierSubColorList {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    bool Empty() const { return fItems.empty(); }
    const ISupplierSubColor& operator[](int32_t i) const { return fItems.at(static_cast<std::size_t>(i)); }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }
    void Add(const ISupplierSubColor& aItem);
    void Delete(int32_t aIndex);
    // Takes the item out without touching the find cache.
    ISupplierSubColor Extract(int32_t aIndex);
    void Clear();
    std::unique_ptr<TSupplierSubColorList> clone() const;
    void assign(const TSupplierSubColorList* aSource);
    bool Equals(const TSupplierSubColorList& aOther) const;
    std::string toString() const;
    ISupplierSubColor FindColor(const t1Oberfl& aSurface) const;

private:
    void Removed(const ISupplierSubColor& aItem);

    std::vector<ISupplierSubColor> fItems;
    std::unordered_map<std::string, ISupplierSubColor> fFindCache;
};

}  // namespace quor
