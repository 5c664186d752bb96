/*
 * Holds one supplier in memory and hands out its parts. The colour dictionary keeps the supplier's
 * own colours sorted by number, and the enumerator walks them and then the customer colours, which
 * come from a different file. TSupplier owns its tables through pointers and gives them out by
 * reference, so an edit made through an accessor changes the supplier at once, with no setter
 * involved. XML arrives through ReadElement one element at a time and leaves through WriteElement.
 * Copies are made with clone or assign, because plain copying is switched off.
 */
#pragma once
// One supplier of supplier.xml: its identity, flags and settings and the tables that belong to it
// (colours, price-variant data, connections, variables, dual colours, profile compounds, system
// attributes, order-number rules, diagram areas, MS groups, stock-length extensions), read from and
// written to its "Supplier" element; and the supplier's colour dictionary with its enumerator.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Conversions.h"
#include "base/StammBaseTypes.h"
#include "masterdata/StammXml.NotAssignableNodesHandler.h"
#include "masterdata/StammXml.types.h"
#include "masterdata/st_systemattributes.types.h"
#include "suppliers/Supplier.Types.h"
#include "suppliers/SupplierColor.h"
#include "suppliers/SupplierDiagram.h"
#include "suppliers/SupplierOrderNumberGeneration.h"
#include "suppliers/SupplierStockLength.h"
#include "suppliers/SupplierTables.h"

namespace quor {

class TSupplier;
using ISupplier = std::shared_ptr<TSupplier>;

// A supplier's own colours by colour number.
class TSupplierColorDict {
public:
    // Drops the dictionary's hold on its colours and ends every iterator taken from begin(),
    // including the position an enumerator stands on. A colour object lives on only where somebody
    // else still holds its shared pointer.
    void Clear() { fItems.clear(); }
    ISupplierColor GetColor(int32_t aColorNumber) const;
    // Removes the number's entry; a colour is then renumbered to the number and stored under it.
    void SetColor(int32_t aColorNumber, const ISupplierColor& aSupplierColor);
    // A number without an entry is simply ignored. Erasing from a std::map invalidates only
    // iterators to the erased entry, so a loop over begin() and end() must not remove the entry it
    // is standing on.
    void Remove(int32_t aColorNumber) { fItems.erase(aColorNumber); }
    int32_t GetCount() const { return static_cast<int32_t>(fItems.size()); }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }
    // The numbers come back as a separate vector, so a caller can walk it and add or remove
    // colours meanwhile, which a direct walk over the map does not allow for the current entry.
    std::vector<int32_t> GetSortedKeyList() const;
    // The caller owns the new dictionary. Assign does the same job for a dictionary that already
    // exists, and there the former content is lost.
    std::unique_ptr<TSupplierColorDict> Clone() const;
    // Clears, then stores a clone of each colour of the other.
    void Assign(const TSupplierColorDict& aOther);
    bool Equals(const TSupplierColorDict& aOther) const;

private:
    // The key has to match the number inside the colour, which is why SetColor renumbers what it
    // stores. Calling SetColorNumber on a stored colour does not move it: a colour filed under 7
    // and renumbered to 8 in place is still found under 7. Because the map is ordered, begin() to
    // end() runs by ascending number.
    std::map<int32_t, ISupplierColor> fItems;
};

// The supplier's own colours (dictionary order), then its customer colours.
class TSupplierColorEnumerator {
public:
    explicit TSupplierColorEnumerator(ISupplier aSupplier);
    // Must be called before the first GetCurrent, since fCurrent starts out null. The usual form
    // is a while loop on MoveNext that reads GetCurrent in its body.
    bool MoveNext();
    // Returns a reference to the enumerator's own member, whose content changes as the enumerator
    // moves on. Copy the pointer to keep a colour beyond the next step.
    const ICustomerSupplierColor& GetCurrent() const { return fCurrent; }

private:
    // Keeps the supplier alive for as long as the enumerator exists. Without it, fNext could point
    // into a dictionary that has already been destroyed.
    ISupplier fSupplier;
    // Points into the supplier's own map, not into a copy. Adding colours during the walk leaves
    // it valid, but clearing the dictionary or removing the entry it points to does not.
    std::map<int32_t, ISupplierColor>::const_iterator fNext;
    bool fStarted = false;
    int32_t fCustomerIndex = 0;
    // Uses the customer colour type because that is the common base: a supplier colour is a
    // customer colour with price data added, so one pointer type serves both halves of the walk.
    ICustomerSupplierColor fCurrent;
};

// Plays three parts: an entry of an XML master file, the source of sub-colour order-number rules,
// and an object that can hand out shared pointers to itself. The last part works only if the
// supplier is already owned by a std::shared_ptr; shared_from_this on a supplier created on the
// stack throws std::bad_weak_ptr.
class TSupplier : public IStammXmlEntry, public ISubColorSupplier, public std::enable_shared_from_this<TSupplier> {
public:
    TSupplier();
    ~TSupplier() override;
    TSupplier(const TSupplier&) = delete;
    TSupplier& operator=(const TSupplier&) = delete;

    // True when the key is not empty and none of the reserved device names or the independent
    // supplier's display key (exact bytes).
    static bool IsSupplierKeyValid(const std::string& aKey);

    std::string GetKey() const { return fKey.Str(); }
    // Changes the key field and nothing else. The customer colour list carries a key of its own
    // and is reloaded through its SetsupplierKey, and a file or table that has filed the supplier
    // under the old key is not told.
    void SetKey(const std::string& v) { fKey.Assign(v); }
    const std::string& GetShortName() const { return fShortName; }
    void SetShortName(const std::string& v) { fShortName = v; }
    const std::string& GetDescription() const { return fDescription; }
    void SetDescription(const std::string& v) { fDescription = v; }
    int32_t GetVersion() const { return fVersion; }
    void SetVersion(int32_t v) { fVersion = v; }
    TDateTime GetExpirationDate() const { return fExpirationDate; }
    void SetExpirationDate(TDateTime v) { fExpirationDate = v; }
    std::string GetCurrency() const { return fCurrency.Str(); }
    void SetCurrency(const std::string& v) { fCurrency.Assign(v); }
    // Has more than two states, so that "not found" can be told from a definite answer. A new
    // supplier starts as notFound; do not treat that as a plain no without thinking about it.
    TIsIndependentState GetIsIndependent() const { return fIsIndependent; }
    void SetIsIndependent(TIsIndependentState v) { fIsIndependent = v; }
    bool GetIsCustomSupplier() const { return fIsCustomSupplier; }
    void SetIsCustomSupplier(bool v) { fIsCustomSupplier = v; }
    // Decides whether BuildKnownSupplierSet enters the supplier in the set of known suppliers.
    // That set is built once and kept, so a change made here shows up there only after the set has
    // been marked stale or cleared.
    bool GetIsStandalone() const { return fIsStandalone; }
    void SetIsStandalone(bool v) { fIsStandalone = v; }
    std::string GetCadPath() const { return fCadPath.Str(); }
    void SetCadPath(const std::string& v) { fCadPath.Assign(v); }
    // The reference leads to the supplier's own dictionary and must not outlive the supplier. Like
    // the other table accessors it dereferences its pointer without a check, so these tables have
    // to exist from construction on.
    TSupplierColorDict& Colors() { return *fColors; }
    // The supplier colour, else the customer colour of that number; null when neither.
    ICustomerSupplierColor GetColorByNumber(int32_t aColorNumber) const;

    bool GetHasAlternativeArticles() const { return fHasAlternativeArticles; }
    void SetHasAlternativeArticles(bool v) { fHasAlternativeArticles = v; }
    const std::string& GetNameInBVT() const { return fNameInBVT; }
    void SetNameInBVT(const std::string& v) { fNameInBVT = v; }
    int32_t GetDistributorId() const { return fDistributorId; }
    void SetDistributorId(int32_t v) { fDistributorId = v; }
    int16_t GetMainLanguage() const { return fMainLanguage; }
    void SetMainLanguage(int16_t v) { fMainLanguage = v; }
    bool GetNeedsHigherVersion() const { return fNeedsHigherVersion; }
    void SetNeedsHigherVersion(bool v) { fNeedsHigherVersion = v; }
    bool GetStdClampOrientationsValid() const { return fStdClampOrientationsValid; }
    void SetStdClampOrientationsValid(bool v) { fStdClampOrientationsValid = v; }
    bool GetIsUTF8() const { return fIsUTF8; }
    void SetIsUTF8(bool v) { fIsUTF8 = v; }
    bool GetOnlyUseSupplierColors() const { return fOnlyUseSupplierColors; }
    void SetOnlyUseSupplierColors(bool v) { fOnlyUseSupplierColors = v; }
    bool GetShowDefaultHardwareColors() const { return fShowDefaultHardwareColors; }
    void SetShowDefaultHardwareColors(bool v) { fShowDefaultHardwareColors = v; }
    std::string GetColorKey() const { return fColorKey.Str(); }
    void SetColorKey(const std::string& v) { fColorKey.Assign(v); }
    bool GetDontUseHalfShells() const { return fDontUseHalfShells; }
    void SetDontUseHalfShells(bool v) { fDontUseHalfShells = v; }
    bool GetIsHardwareSupplier() const { return fIsHardwareSupplier; }
    void SetIsHardwareSupplier(bool v) { fIsHardwareSupplier = v; }
    bool GetIsGlassSupplier() const { return fIsGlassSupplier; }
    void SetIsGlassSupplier(bool v) { fIsGlassSupplier = v; }
    bool GetUseFixedHardwareColorList() const { return fUseFixedHardwareColorList; }
    void SetUseFixedHardwareColorList(bool v) { fUseFixedHardwareColorList = v; }
    bool GetEliminateLeadingZero() const { return fEliminateLeadingZero; }
    void SetEliminateLeadingZero(bool v) { fEliminateLeadingZero = v; }
    // Read by IsSupplierVisible, whose result goes into the cached answers of IsSupplierAllowed.
    // Setting the flag later does not alter an answer already cached; ClearSupplierChecks does
    // that.
    bool GetIsHidden() const { return fIsHidden; }
    void SetIsHidden(bool v) { fIsHidden = v; }
    bool GetOnlyUseDoorHardwareAsTechnicalLike() const { return fOnlyUseDoorHardwareAsTechnicalLike; }
    void SetOnlyUseDoorHardwareAsTechnicalLike(bool v) { fOnlyUseDoorHardwareAsTechnicalLike = v; }
    bool GetShowOrderNumberWithColorName() const { return fShowOrderNumberWithColorName; }
    void SetShowOrderNumberWithColorName(bool v) { fShowOrderNumberWithColorName = v; }

    TSupplierVariantDataDict& VariantData() { return *fVariantData; }
    // The pointer is borrowed from the dictionary, so the caller must not delete it. Fetch it
    // again after SetVariantData for the same variant instead of keeping the old one.
    TSupplierVariantData* GetVariantData(int32_t aVariant) const { return fVariantData->Find(aVariant); }
    // Takes over ownership, so the caller passes the data with std::move and its own pointer is
    // empty afterwards.
    void SetVariantData(int32_t aVariant, std::unique_ptr<TSupplierVariantData> aData);
    int32_t GetVariantVersion(int32_t aVariant) const;
    TDateTime GetVariantPriceLevel(int32_t aVariant) const;
    TDateTime GetVariantArticleLevel(int32_t aVariant) const;
    TConnectionDict& Connections() { return *fConnections; }
    TSupplierVariablesDict& Variables() { return *fVariables; }
    TDualColorCombinationList& DualColorCombinations() { return *fDualColorCombinations; }
    void SetDualColorDisplayOrder(uint8_t v) { fDualColorDisplayOrder = v; }
    uint8_t GetDualColorDisplayOrder() const { return fDualColorDisplayOrder; }
    // These colours are kept in custcols.xml, not in the supplier's own element. Edits stay in
    // memory until SaveToStammFile is called on the list, so writing the supplier does not save
    // them.
    TCustomerSupplierColorList& CustomerSupplierColorList() { return *fCustomerColors; }
    int32_t GetCurrentPriceVariant() const { return fCurrentPriceVariant; }
    const std::string& GetCurrentPriceVariantName() const { return fCurrentPriceVariantName; }
    // Sets the number only. The name has its own setter and neither updates the other, so code
    // that switches the variant has to set both to keep them in step.
    void SetCurrentPriceVariant(int32_t v) { fCurrentPriceVariant = v; }
    void SetCurrentPriceVariantName(const std::string& v) { fCurrentPriceVariantName = v; }
    TArticleNumberDisplayOption GetArticleNumberDisplayOption() const { return fArticleNumberDisplayOption; }
    void SetArticleNumberDisplayOption(TArticleNumberDisplayOption v) { fArticleNumberDisplayOption = v; }
    void SetUseOrderNumberReplacement(TUseOrderNumberReplacement v) { fUseOrderNumberReplacement = v; }
    TUseOrderNumberReplacement GetUseOrderNumberReplacement() const { return fUseOrderNumberReplacement; }
    bool GetHerstellerFarbenRollen() const { return fHerstellerFarbenRollen; }
    void SetHerstellerFarbenRollen(bool v) { fHerstellerFarbenRollen = v; }
    bool GetWaterRatingErforderlich() const { return fWaterRatingErforderlich; }
    void SetWaterRatingErforderlich(bool v) { fWaterRatingErforderlich = v; }
    double GetTotalDeduction() const { return fTotalDeduction; }
    // Independent of the anodised deduction below: neither is derived from the other, and both
    // start at 0.
    void SetTotalDeduction(double v) { fTotalDeduction = v; }
    double GetTotalDeductionAnodised() const { return fTotalDeductionAnodised; }
    void SetTotalDeductionAnodised(double v) { fTotalDeductionAnodised = v; }
    TSupplierSystemAttributeList& SupplierSystemAttributes() { return *fSystemAttributes; }
    TNumberOfSelections GetNumberOfSelections(int16_t aSystemId) const;
    void SetNumberOfSelections(int16_t aSystemId, TNumberOfSelections aValue);
    void SetMaterialGroupsDescription(TMaterialGroupsDescription v) { fMaterialGroupsDescription = v; }
    TMaterialGroupsDescription GetMaterialGroupsDescription() const { return fMaterialGroupsDescription; }
    // Gives out the same object that SubColorOrderNumberRules() reaches into, so a change to the
    // sub-colour rules through one is seen through the other.
    ISupplierOrderNumberGeneration OrderNumberGeneration() const { return fOrderNumberGeneration; }
    bool GetColorsPerPriceVariant() const { return fColorsPerPriceVariant; }
    void SetColorsPerPriceVariant(bool v) { fColorsPerPriceVariant = v; }
    TSupplierMSGroupList& MSGroups() { return *fMSGroups; }
    TSupplierDiagramAreaList& DiagramAreas() { return *fDiagramAreas; }
    // EArgumentException for null; the old list stays then.
    void SetMSGroups(std::unique_ptr<TSupplierMSGroupList> aList);
    // Ownership passes to the supplier. A reference taken from DiagramAreas() beforehand belongs
    // to the former list and must not be used after the exchange.
    void SetDiagramAreas(std::unique_ptr<TSupplierDiagramAreaList> aList);
    TSupplierStockLengthExtensionDict& StockLengthExtensions() { return *fStockLengthExtensions; }
    ISupplierStockLengthExtension GetStockLengthExtension(float aLength) const;
    void SetStockLengthExtension(float aLength, const ISupplierStockLengthExtension& aExtension);
    bool Equals(const TSupplier* aOther) const;
    bool HasDualColorCombinations() const { return fDualColorCombinations->Count() > 0; }
    IDualColorCombination FindDualColorCombination(const tOberfl& aColor) const;
    // Callers that need an object in every case use GetSupplierColorOrDefault at the end of this
    // header, which never returns null.
    ICustomerSupplierColor GetSupplierColor(const t1Oberfl& aValue) const;
    void ResetVariantLevelsFrom(int32_t aVariant);
    void ClearFreeProfileColorsAvailable();
    ISupplierColor FindSupplierColor(const std::function<bool(const ISupplierColor&)>& aMatcher) const;
    std::string GetDisplayKey() const;
    ShortString GetDisplayKeyShort() const;
    std::vector<ISupplierColor> GetSortedListOfSupplierColors() const;
    // The element type is the base colour type, so the list can hold supplier and customer colours
    // together. GetSortedListOfSupplierColors returns the narrower type and therefore cannot
    // contain a customer colour.
    std::vector<ICustomerSupplierColor> GetSortedListOfAllColors() const;
    std::unique_ptr<TSupplierColorEnumerator> GetColorEnumerator();
    TProfileCompoundInfoList& ProfileCompoundData() { return *fProfileCompoundData; }
    bool IsProfileCompoundExcludedInVariant(uint8_t aCompound, int32_t aVariant) const;
    const TDefaultGlobalSystems& GetDefaultGlobalSystems();
    const TDefaultGlobalSystemAttributes& GetDefaultGlobalSystemAttributes();
    TSupplierSystemDict& SupplierSystems() { return *fSystems; }
    void SetIsLaminatedSupplier(bool v) { fIsLaminatedSupplier = v; }
    bool GetIsLaminatedSupplier() const { return fIsLaminatedSupplier; }
    void SetIncreaseUValueForPA(bool v) { fIncreaseUValueForPA = v; }
    bool GetIncreaseUValueForPA() const { return fIncreaseUValueForPA; }
    // For a lamination colour on a laminated supplier, a supplier key of the order number that
    // supplier.xml lacks raises the file's not-found error; it passes to the caller unchanged.
    std::string ResolveOrderNumberFully(const t1Oberfl& aColor, const std::string& aOrderNumber,
                                        const TKfmPlaceholderReplacementDict* aReplacements, float aStockLength) const;
    std::string ResolveProfileCompoundName(uint8_t aCompound) const;
    bool IsSystemInCategory(int16_t aSystem, TSystemAttributeCategory aCategory);
    // Null for index 0 one-based and past the end; EArgumentOutOfRangeException for a negative position.
    ISupplierMSGroup GetMSGroup(int32_t aIndex, bool aOneBased) const;

    // IStammXmlEntry
    void ReadElement(const std::string& QName, const std::string& Text, int32_t Ebene,
                     const TXmlAttributeDict& Attributes) override;
    void WriteElement(TQuorEventWriter& writer) override;
    // One text serves as primary key, alias, manufacturer and entry text, so these four answers
    // cannot drift apart. A change to KeyText affects all of them.
    std::string GetPrimary() override { return KeyText(); }
    std::string GetPrimaryAlias() override { return KeyText(); }
    std::string GetHersteller() override { return KeyText(); }
    bool GetVCSRec(tVCSRec& VCS) override;
    void SetVCSRec(const tVCSRec& VCS) override;
    std::string GetEntStr() override { return KeyText(); }
    void GetEntInfo(TStEntInfo& info) override;
    // Ignores what it is given. GetEntInfo reports information about the supplier, but nothing can
    // be set by this way.
    void SetEntInfo(TStEntInfo&) override {}
    TStammXmlEntryPtr clone() override;
    // EInvalidCast for an entry of another kind.
    void assign(const TStammXmlEntryPtr& source) override;

    // ISubColorSupplier
    ISubColorOrderNumberRules& SubColorOrderNumberRules() override { return fOrderNumberGeneration->SubColorRules(); }

private:
    std::string KeyText() const;
    void StartReading();
    void ReadSupplierAttributes(const TXmlAttributeDict& aAttributes);

    tStHerstKey fKey;
    std::string fShortName;
    std::string fDescription;
    int32_t fVersion = 0;
    std::unique_ptr<IVCSStammXmlHandler> fVCS;
    TDateTime fExpirationDate = 0;
    tStWaehrKey fCurrency;
    ShortString fCadPath;
    std::unique_ptr<TSupplierColorDict> fColors;
    // Elements are delivered one per ReadElement call, without their parent object. The colour and
    // sub-colour are therefore held between calls, so that a nested element can be added to the
    // one it belongs to.
    ISupplierColor fLastReadColor;
    ISupplierSubColor fLastReadSubColor;
    std::unique_ptr<TSupplierVariablesDict> fVariables;
    bool fHasAlternativeArticles = false;
    std::string fNameInBVT;
    int32_t fDistributorId = 0;
    int16_t fMainLanguage = 0;
    bool fNeedsHigherVersion = false;
    bool fStdClampOrientationsValid = false;
    bool fIsUTF8 = false;
    bool fOnlyUseSupplierColors = false;
    bool fShowDefaultHardwareColors = false;
    ShortString fColorKey;
    bool fDontUseHalfShells = false;
    bool fIsHardwareSupplier = false;
    bool fIsGlassSupplier = false;
    bool fUseFixedHardwareColorList = false;
    bool fEliminateLeadingZero = false;
    bool fIsHidden = false;
    bool fOnlyUseDoorHardwareAsTechnicalLike = false;
    bool fShowOrderNumberWithColorName = false;
    bool fHerstellerFarbenRollen = false;
    std::unique_ptr<TSupplierVariantDataDict> fVariantData;
    std::unique_ptr<TConnectionDict> fConnections;
    std::unique_ptr<TDualColorCombinationList> fDualColorCombinations;
    uint8_t fDualColorDisplayOrder = 0;
    std::unique_ptr<TCustomerSupplierColorList> fCustomerColors;
    int32_t fCurrentPriceVariant = 0;
    std::string fCurrentPriceVariantName;
    TArticleNumberDisplayOption fArticleNumberDisplayOption = TArticleNumberDisplayOption::AccessoriesWithColorNumber;
    TUseOrderNumberReplacement fUseOrderNumberReplacement = TUseOrderNumberReplacement::em_none;
    double fTotalDeduction = 0;
    double fTotalDeductionAnodised = 0;
    bool fWaterRatingErforderlich = false;
    std::unique_ptr<TProfileCompoundInfoList> fProfileCompoundData;
    std::unique_ptr<TDefaultGlobalSystems> fDefaultGlobalSystems;
    std::unique_ptr<TDefaultGlobalSystemAttributes> fDefaultGlobalSystemAttributes;
    std::unique_ptr<TSupplierSystemAttributeList> fSystemAttributes;
    std::unique_ptr<TSupplierSystemDict> fSystems;
    TMaterialGroupsDescription fMaterialGroupsDescription = TMaterialGroupsDescription::Material;
    // Must not be null at any time, because SubColorOrderNumberRules() dereferences it without a
    // check and returns a reference that has no way to say "none".
    ISupplierOrderNumberGeneration fOrderNumberGeneration;
    bool fIsLaminatedSupplier = false;
    bool fIncreaseUValueForPA = false;
    bool fColorsPerPriceVariant = false;
    std::unique_ptr<tNotAssignableNodes> fNotAssignableNodes;
    std::vector<std::string> fNodeStack;
    std::unique_ptr<TSupplierDiagramAreaList> fDiagramAreas;
    std::unique_ptr<TSupplierMSGroupList> fMSGroups;
    bool fIsCustomSupplier = false;
    bool fIsStandalone = false;
    TIsIndependentState fIsIndependent = TIsIndependentState::notFound;
    std::unique_ptr<TSupplierStockLengthExtensionDict> fStockLengthExtensions;
};

// The supplier's colour for the value, or a new empty supplier colour; never null.
ICustomerSupplierColor GetSupplierColorOrDefault(const ISupplier& aSupplier, const t1Oberfl& aValue);

}  // namespace quor
