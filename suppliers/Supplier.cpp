/*
 * Keeps the master data of a supplier, answers lookups on it and moves it between memory and XML.
 * Reading is event-driven: ReadElement resets the lists at the Supplier element, hands child
 * elements to the list that owns them, and remembers the last colour and sub-colour so that nested
 * elements find their parent. WriteElement builds the element again and puts back the attributes
 * and nodes that the reader kept as unassignable. Colour lookups by number try the supplier's own
 * dictionary before the customer's list.
 */
#include "suppliers/Supplier.h"

#include <algorithm>
#include <cmath>

#include "articles/SurfaceValue.h"
#include "base/Basics.CodeTables.h"
#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "masterdata/st_base.keys.h"
#include "suppliers/Supplier.Constants.h"
#include "suppliers/SupplierSubColorResolution.h"
#include "xml/QuorXmlSax.h"

namespace quor {

namespace {

// Together with ReadFlag this fixes the written form of a boolean as "1" or "0"; reading goes
// through an integer, not through words.
std::string Flag(bool v) { return v ? "1" : "0"; }
bool ReadFlag(const std::string& v) { return IntToBool(ValInt(v)); }
template <class E>
std::string Ord(E v) {
    // The cast is needed because std::to_string has no overload for a scoped enum.
    // TMaterialGroupsDescription::Ohne becomes "2", which is the form ReadEnum takes back.
    return std::to_string(static_cast<int64_t>(v));
}
template <class E>
E ReadEnum(const std::string& v) {
    // Only the low byte survives, as these enums are stored in one byte: 257 gives 1 and -1 gives
    // 255. Nothing checks that the byte belongs to a named enumerator, so code that switches on
    // the result has to cope with other values.
    return static_cast<E>(static_cast<uint8_t>(ValInt(v) & 0xFF));
}

// The elements whose content the writer builds anew; without a reader of their own they are
// neither read nor kept.
constexpr const char* kContainerElements[] = {
    "Colors", "Variables", "Variants", "Connections", "DualColorCombinations", "ProfileCompoundData",
    "SupplierSystemAttributes", "NumberOfSelectionsForGroups", "SystemAttributeVariants", "MSGroups",
    "DiagramAreas", "StockLengthExtensions"};

bool IsOneOf(const std::string& n, std::initializer_list<const char*> names) {
    for (const char* x : names)
        if (SameName(n, x)) return true;
    return false;
}

}  // namespace

// ---- colour dictionary ---------------------------------------------------------------------------

ISupplierColor TSupplierColorDict::GetColor(int32_t aColorNumber) const {
    // Uses find instead of operator[], which would insert an empty entry for each number asked for
    // and could not be called on a const dictionary.
    auto it = fItems.find(aColorNumber);
    return it == fItems.end() ? nullptr : it->second;
}

// The key and the number inside the colour are kept the same: whatever number the colour had
// before, it takes aColorNumber. The old entry goes first, so passing null is the way to delete a
// colour. The object itself is stored and not a copy, so later changes by the caller show up here.
void TSupplierColorDict::SetColor(int32_t aColorNumber, const ISupplierColor& aSupplierColor) {
    fItems.erase(aColorNumber);
    if (!aSupplierColor) return;
    aSupplierColor->SetColorNumber(aColorNumber);
    fItems[aColorNumber] = aSupplierColor;
}

// Gives callers an ascending order that does not depend on how the container arranges its entries.
std::vector<int32_t> TSupplierColorDict::GetSortedKeyList() const {
    std::vector<int32_t> keys;
    keys.reserve(fItems.size());
    for (const auto& [n, c] : fItems) keys.push_back(n);
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::unique_ptr<TSupplierColorDict> TSupplierColorDict::Clone() const {
    auto d = std::make_unique<TSupplierColorDict>();
    d->Assign(*this);
    return d;
}

// Makes a deep copy, so that changing a colour in one dictionary leaves the other alone. The check
// for self-assignment must come before Clear, which would otherwise empty the source as well. Null
// entries are not carried over.
void TSupplierColorDict::Assign(const TSupplierColorDict& o) {
    if (&o == this) return;
    Clear();
    for (const auto& [n, c] : o.fItems)
        if (c) fItems[n] = std::dynamic_pointer_cast<TSupplierColor>(c->clone());
}

// With equal sizes it is enough to look up each of this dictionary's numbers in the other one: the
// keys are unique, so no extra entry can remain unseen there. Colours are compared by content, not
// by pointer.
bool TSupplierColorDict::Equals(const TSupplierColorDict& o) const {
    if (fItems.size() != o.fItems.size()) return false;
    for (const auto& [n, c] : fItems) {
        auto other = o.GetColor(n);
        if (!other || !c || !c->Equals(*other)) return false;
    }
    return true;
}

// Holds the supplier through its shared pointer, so the lists being walked stay alive as long as
// the enumerator does. A null supplier is accepted and gives an enumeration without entries.
TSupplierColorEnumerator::TSupplierColorEnumerator(ISupplier aSupplier) : fSupplier(std::move(aSupplier)) {}

// Runs through the supplier's own colours first and then through the customer's colours. It must
// be called once before the first current colour is available, and after it returns false the
// current colour is still the last one delivered.
bool TSupplierColorEnumerator::MoveNext() {
    if (!fSupplier) return false;
    auto& colors = fSupplier->Colors();
    // The start position is taken at the first call and not in the constructor, so colours added
    // between the two are still seen. From then on an iterator into the dictionary is held, so the
    // dictionary must not be cleared or lose the next entry during the walk.
    if (!fStarted) {
        fNext = colors.begin();
        fStarted = true;
    }
    if (fNext != colors.end()) {
        fCurrent = fNext->second;
        ++fNext;
        return true;
    }
    auto& customer = fSupplier->CustomerSupplierColorList();
    // An index is used here instead of an iterator, and Count is asked anew at each call, so
    // customer colours appended during the walk are reached too.
    if (fCustomerIndex < customer.Count()) {
        fCurrent = customer[fCustomerIndex++];
        return true;
    }
    return false;
}

// ---- supplier ------------------------------------------------------------------------------------

TSupplier::TSupplier()
    : fVCS(CreateVCSStammXmlHandler()),
      fColors(std::make_unique<TSupplierColorDict>()),
      fVariables(std::make_unique<TSupplierVariablesDict>()),
      fVariantData(std::make_unique<TSupplierVariantDataDict>()),
      fConnections(std::make_unique<TConnectionDict>()),
      fDualColorCombinations(std::make_unique<TDualColorCombinationList>()),
      fCustomerColors(std::make_unique<TCustomerSupplierColorList>("")),
      fProfileCompoundData(std::make_unique<TProfileCompoundInfoList>()),
      fSystemAttributes(std::make_unique<TSupplierSystemAttributeList>()),
      fSystems(std::make_unique<TSupplierSystemDict>()),
      fOrderNumberGeneration(std::make_shared<TSupplierOrderNumberGeneration>()),
      fNotAssignableNodes(std::make_unique<tNotAssignableNodes>("Supplier")),
      fDiagramAreas(std::make_unique<TSupplierDiagramAreaList>()),
      fMSGroups(std::make_unique<TSupplierMSGroupList>()),
      fStockLengthExtensions(std::make_unique<TSupplierStockLengthExtensionDict>()) {}

TSupplier::~TSupplier() = default;

// The text goes through tStHerstKey first, so the test applies to the key as it would be stored
// and not to the raw input. An input that leaves nothing after this conversion is refused.
bool TSupplier::IsSupplierKeyValid(const std::string& aKey) {
    const std::string key = tStHerstKey(aKey).Str();
    if (key.empty()) return false;
    // CON, PRN, AUX and NUL are device names on Windows and cannot serve as ordinary file names
    // there. The display key of the independent supplier is refused as well, because GetDisplayKey
    // shows it in place of the internal key and a real supplier of that name could not be told
    // apart.
    for (std::string_view reserved : {std::string_view("CON"), std::string_view("PRN"), std::string_view("AUX"),
                                      std::string_view("NUL"), cIndependentSupplierDisplayKey})
        if (key == reserved) return false;
    return true;
}

std::string TSupplier::KeyText() const { return DecodeFileText(fKey.View(), true, true); }

// If a number exists in both lists, the supplier's own colour wins and the customer's colour is
// hidden. The result is null only if neither list knows the number.
ICustomerSupplierColor TSupplier::GetColorByNumber(int32_t aColorNumber) const {
    if (auto c = fColors->GetColor(aColorNumber)) return c;
    return fCustomerColors->findColor(aColorNumber);
}

// Takes ownership of the data. The old entry is removed in either case, so a null pointer deletes
// the variant.
void TSupplier::SetVariantData(int32_t aVariant, std::unique_ptr<TSupplierVariantData> aData) {
    fVariantData->Remove(aVariant);
    if (aData) fVariantData->AddOrSetValue(aVariant, std::move(aData));
}

// A variant without data reports 0, as do the two level getters below; callers cannot tell this
// from an entry that really holds 0.
int32_t TSupplier::GetVariantVersion(int32_t v) const {
    auto* d = fVariantData->Find(v);
    return d ? d->Version : 0;
}
TDateTime TSupplier::GetVariantPriceLevel(int32_t v) const {
    auto* d = fVariantData->Find(v);
    return d ? d->PriceLevel : 0;
}
TDateTime TSupplier::GetVariantArticleLevel(int32_t v) const {
    auto* d = fVariantData->Find(v);
    return d ? d->ArticleLevel : 0;
}

// A system that is not listed counts as single selection, so callers need no check of their own
// for unknown systems.
TNumberOfSelections TSupplier::GetNumberOfSelections(int16_t aSystemId) const {
    const TSupplierSystem* s = fSystems->Find(aSystemId);
    return s ? s->NumberOfSelections : TNumberOfSelections::ns_SingleSelection;
}

// Changes listed systems only; for an unknown id the call has no effect and adds no entry. Find
// gives read access, so the entry is copied, changed and put back, which keeps its other fields.
void TSupplier::SetNumberOfSelections(int16_t aSystemId, TNumberOfSelections aValue) {
    const TSupplierSystem* s = fSystems->Find(aSystemId);
    if (!s) return;
    TSupplierSystem changed = *s;
    changed.NumberOfSelections = aValue;
    fSystems->AddOrSetValue(changed);
}

// Null is refused because GetMSGroup, assign, Equals and WriteElement use the list without testing
// it. The check stands before the move, so the old list is still in place when the exception is
// thrown. SetDiagramAreas keeps the same rule for its list.
void TSupplier::SetMSGroups(std::unique_ptr<TSupplierMSGroupList> aList) {
    if (!aList) throw EArgumentException("MSGroupList cannot be nil");
    fMSGroups = std::move(aList);
}

void TSupplier::SetDiagramAreas(std::unique_ptr<TSupplierDiagramAreaList> aList) {
    if (!aList) throw EArgumentException("DiagramAreaList cannot be nil.");
    fDiagramAreas = std::move(aList);
}

ISupplierStockLengthExtension TSupplier::GetStockLengthExtension(float aLength) const {
    return fStockLengthExtensions->Find(aLength);
}

void TSupplier::SetStockLengthExtension(float aLength, const ISupplierStockLengthExtension& aExtension) {
    fStockLengthExtensions->AddOrSetValue(aLength, aExtension);
}

// Index 0 of the colour is the inside and index 1 the outside, so a swapped pair is a different
// combination. Only the art of each side is compared, and the first match in list order is
// returned.
IDualColorCombination TSupplier::FindDualColorCombination(const tOberfl& aColor) const {
    for (int32_t i = 0; i < fDualColorCombinations->Count(); ++i) {
        const auto& c = (*fDualColorCombinations)[i];
        if (c && c->ColorInside == aColor[0].art && c->ColorOutside == aColor[1].art) return c;
    }
    return nullptr;
}

// For ordinary surfaces the art is itself the colour number. A lamination has one art for all its
// colours, so its number is looked up from its id and the supplier key.
ICustomerSupplierColor TSupplier::GetSupplierColor(const t1Oberfl& aValue) const {
    int32_t number = aValue.art;
    if (aValue.art == oa_Lamination) {
        // Starts at 0, so a lookup that leaves it untouched ends in a search for colour number 0
        // and not for a random number.
        int16_t sub = 0;
        GetLaminationSubColorNumber(aValue.id(), fKey.Str(), sub);
        number = sub;
    }
    return GetColorByNumber(number);
}

// Resets the given variant and those with higher numbers: with 3, variants 3 and 4 lose their
// version and levels while 1 and 2 keep them. The entries themselves and their other data stay.
void TSupplier::ResetVariantLevelsFrom(int32_t aVariant) {
    for (const auto& [n, d] : *fVariantData)
        if (n >= aVariant && d) {
            d->Version = 0;
            d->PriceLevel = 0;
            d->ArticleLevel = 0;
        }
}

void TSupplier::ClearFreeProfileColorsAvailable() {
    for (const auto& [n, d] : *fVariantData)
        if (d) d->FreeProfileColorsAvailable = false;
}

// Returns the first hit in the dictionary's own order, so a matcher that fits several colours
// should not rely on getting the lowest number. An empty std::function throws as soon as there is
// a colour to test.
ISupplierColor TSupplier::FindSupplierColor(const std::function<bool(const ISupplierColor&)>& aMatcher) const {
    for (const auto& [n, c] : *fColors)
        if (aMatcher(c)) return c;
    return nullptr;
}

// The independent supplier has an internal key that is replaced by its display key. Other keys are
// converted byte by byte from the ANSI code page to UTF-8, so the result can have more bytes than
// the key.
std::string TSupplier::GetDisplayKey() const {
    if (fKey.View() == cIndependentSupplierKey) return std::string(cIndependentSupplierDisplayKey);
    std::string out;
    for (char c : fKey.View()) AppendUtf8(out, AnsiByteToCodePoint(static_cast<uint8_t>(c)));
    return out;
}

ShortString TSupplier::GetDisplayKeyShort() const { return ShortString(GetDisplayKey()); }

std::vector<ISupplierColor> TSupplier::GetSortedListOfSupplierColors() const {
    std::vector<ISupplierColor> out;
    for (int32_t n : fColors->GetSortedKeyList()) out.push_back(fColors->GetColor(n));
    return out;
}

// Only the first part is sorted by number; the customer's colours follow in the order of their
// list. A number present in both parts appears twice, unlike in GetColorByNumber, where the
// customer's colour is hidden.
std::vector<ICustomerSupplierColor> TSupplier::GetSortedListOfAllColors() const {
    std::vector<ICustomerSupplierColor> out;
    for (const auto& c : GetSortedListOfSupplierColors()) out.push_back(c);
    for (const auto& c : fCustomerColors->Items()) out.push_back(c);
    return out;
}

// Needs a supplier that is owned by a shared_ptr. On an object made on the stack shared_from_this
// throws std::bad_weak_ptr.
std::unique_ptr<TSupplierColorEnumerator> TSupplier::GetColorEnumerator() {
    return std::make_unique<TSupplierColorEnumerator>(shared_from_this());
}

// If a compound is listed more than once, the last entry alone decides, which is why the loop does
// not stop at the first match. A compound that is not listed is not excluded.
bool TSupplier::IsProfileCompoundExcludedInVariant(uint8_t aCompound, int32_t aVariant) const {
    IProfileCompoundInfo last;
    for (const auto& c : *fProfileCompoundData)
        if (c && c->GetProfileCompound() == aCompound) last = c;
    return last && last->IsExcludedInVariant(aVariant);
}

// Created at the first call and then kept, so the returned reference holds for the life of the
// supplier. This is why the method, like GetDefaultGlobalSystemAttributes, is not const.
const TDefaultGlobalSystems& TSupplier::GetDefaultGlobalSystems() {
    if (!fDefaultGlobalSystems) fDefaultGlobalSystems = std::make_unique<TDefaultGlobalSystems>();
    return *fDefaultGlobalSystems;
}

const TDefaultGlobalSystemAttributes& TSupplier::GetDefaultGlobalSystemAttributes() {
    if (!fDefaultGlobalSystemAttributes) fDefaultGlobalSystemAttributes = std::make_unique<TDefaultGlobalSystemAttributes>();
    return *fDefaultGlobalSystemAttributes;
}

// Gathers what the order number generator needs, namely the extension for the stock length and the
// matching sub-colour, and leaves the replacement of placeholders to it. Both are optional:
// without a match the extension is empty and the sub-colour null, and the order number is still
// resolved.
std::string TSupplier::ResolveOrderNumberFully(const t1Oberfl& aColor, const std::string& aOrderNumber,
                                               const TKfmPlaceholderReplacementDict* aReplacements,
                                               float aStockLength) const {
    std::string extension;
    if (auto e = fStockLengthExtensions->Find(aStockLength)) extension = e->GetExtension();
    ISupplierSubColor sub;
    // Sub-colours matter only for laminated suppliers. A lamination is found through its id and
    // the supplier key contained in the order number, which need not be this supplier's key; any
    // other art is looked up among this supplier's own colours.
    if (fIsLaminatedSupplier) {
        if (aColor.art == oa_Lamination) {
            FindLaminationSubColor(aColor.id(), ExtractSupplierKey(aOrderNumber), sub);
        } else if (auto c = fColors->GetColor(aColor.art); c && c->HasSubColors()) {
            sub = c->GetSubColorList().FindColor(aColor);
        }
    }
    return TrimSpaces(fOrderNumberGeneration->ResolveOrderNumber(sub, aOrderNumber, aReplacements, extension));
}

// The last entry with a usable name wins. Names of blanks only are passed over, so they cannot
// replace a name found earlier, but the name returned is not trimmed. Without a match the result
// is empty.
std::string TSupplier::ResolveProfileCompoundName(uint8_t aCompound) const {
    std::string result;
    for (const auto& c : *fProfileCompoundData)
        if (c && c->GetProfileCompound() == aCompound && !TrimSpaces(c->DisplayableName).empty())
            result = c->DisplayableName;
    return result;
}

// Both conditions must hold: the system appears in the default attribute list and its category is
// the one asked for. A system missing from that list gives false even when its category fits.
bool TSupplier::IsSystemInCategory(int16_t aSystem, TSystemAttributeCategory aCategory) {
    for (const auto& a : GetDefaultGlobalSystemAttributes().List())
        if (a && a->SystemID == aSystem && GetSystemCategory(aSystem) == aCategory) return true;
    return false;
}

// Takes both ways of counting. With aOneBased, 1 means the first group and 0 means no group;
// otherwise 0 is the first group. An index past the end gives null, whereas a negative position
// throws: one-based -1 becomes -2 and is refused.
ISupplierMSGroup TSupplier::GetMSGroup(int32_t aIndex, bool aOneBased) const {
    if (aOneBased && aIndex == 0) return nullptr;
    const int32_t pos = aOneBased ? aIndex - 1 : aIndex;
    if (pos < 0) throw EArgumentOutOfRangeException("Argument out of range");
    if (pos >= fMSGroups->Count()) return nullptr;
    return (*fMSGroups)[pos];
}

bool TSupplier::GetVCSRec(tVCSRec& VCS) {
    VCS = fVCS->Data();
    return true;
}

void TSupplier::SetVCSRec(const tVCSRec& VCS) { fVCS->SetData(VCS); }

void TSupplier::GetEntInfo(TStEntInfo& info) {
    info.nummer.Assign(fKey.View());
    info.fields = 256;
}

// The copy is filled through assign, so a field that clones should carry has to be added there.
// shared_from_this requires that this supplier is already owned by a shared_ptr.
TStammXmlEntryPtr TSupplier::clone() {
    auto s = std::make_shared<TSupplier>();
    s->assign(shared_from_this());
    return s;
}

void TSupplier::assign(const TStammXmlEntryPtr& source) {
    auto* s = dynamic_cast<TSupplier*>(source.get());
    // Reached for a null source as well as for an entry of another type, since the cast gives null
    // in both cases. It throws before any field has been changed.
    if (!s) throw EInvalidCast();
    if (s == this) return;
    fKey = s->fKey;
    fShortName = s->fShortName;
    fDescription = s->fDescription;
    fVersion = s->fVersion;
    fExpirationDate = s->fExpirationDate;
    fCurrency = s->fCurrency;
    fIsCustomSupplier = s->fIsCustomSupplier;
    fIsStandalone = s->fIsStandalone;
    fCadPath = s->fCadPath;
    // The lists are filled through their own Assign and the pointers are not exchanged, so each
    // supplier keeps its own list objects and a list reference obtained earlier from the target
    // remains usable.
    fColors->Assign(*s->fColors);
    fVCS->Assign(*s->fVCS);
    fVariantData->Assign(*s->fVariantData);
    fConnections->Assign(*s->fConnections);
    fVariables->Assign(*s->fVariables);
    fHasAlternativeArticles = s->fHasAlternativeArticles;
    fNameInBVT = s->fNameInBVT;
    fDistributorId = s->fDistributorId;
    fMainLanguage = s->fMainLanguage;
    fNeedsHigherVersion = s->fNeedsHigherVersion;
    fStdClampOrientationsValid = s->fStdClampOrientationsValid;
    fIsUTF8 = s->fIsUTF8;
    fOnlyUseSupplierColors = s->fOnlyUseSupplierColors;
    fShowDefaultHardwareColors = s->fShowDefaultHardwareColors;
    fColorKey = s->fColorKey;
    fDontUseHalfShells = s->fDontUseHalfShells;
    fIsHardwareSupplier = s->fIsHardwareSupplier;
    fIsGlassSupplier = s->fIsGlassSupplier;
    fUseFixedHardwareColorList = s->fUseFixedHardwareColorList;
    fEliminateLeadingZero = s->fEliminateLeadingZero;
    fIsHidden = s->fIsHidden;
    fCurrentPriceVariant = s->fCurrentPriceVariant;
    fCurrentPriceVariantName = s->fCurrentPriceVariantName;
    fOnlyUseDoorHardwareAsTechnicalLike = s->fOnlyUseDoorHardwareAsTechnicalLike;
    fShowOrderNumberWithColorName = s->fShowOrderNumberWithColorName;
    fHerstellerFarbenRollen = s->fHerstellerFarbenRollen;
    fDualColorCombinations->Assign(*s->fDualColorCombinations);
    fDualColorDisplayOrder = s->fDualColorDisplayOrder;
    fArticleNumberDisplayOption = s->fArticleNumberDisplayOption;
    fWaterRatingErforderlich = s->fWaterRatingErforderlich;
    fTotalDeduction = s->fTotalDeduction;
    fTotalDeductionAnodised = s->fTotalDeductionAnodised;
    fUseOrderNumberReplacement = s->fUseOrderNumberReplacement;
    // Clones: a shared entry would let a change of the copy reach the original.
    fProfileCompoundData->Assign(*s->fProfileCompoundData);
    fSystemAttributes->Assign(*s->fSystemAttributes);
    fSystems->Assign(*s->fSystems);
    fMaterialGroupsDescription = s->fMaterialGroupsDescription;
    fOrderNumberGeneration->Assign(*s->fOrderNumberGeneration);
    fIsLaminatedSupplier = s->fIsLaminatedSupplier;
    fIncreaseUValueForPA = s->fIncreaseUValueForPA;
    fColorsPerPriceVariant = s->fColorsPerPriceVariant;
    fMSGroups->Assign(*s->fMSGroups);
    fDiagramAreas->Assign(*s->fDiagramAreas);
    fStockLengthExtensions->Assign(*s->fStockLengthExtensions);
}

// Null is never equal. The expiration date may differ by less than 0.00001, because it is written
// as decimal text with limited digits; the two deductions must match exactly. Lists are compared
// by content through their own Equals.
bool TSupplier::Equals(const TSupplier* o) const {
    if (!o) return false;
    return fKey.View() == o->fKey.View() && fShortName == o->fShortName && fDescription == o->fDescription &&
           fVersion == o->fVersion && std::fabs(fExpirationDate - o->fExpirationDate) < 1e-5 &&
           fCurrency.View() == o->fCurrency.View() && fIsCustomSupplier == o->fIsCustomSupplier &&
           fIsStandalone == o->fIsStandalone && fCadPath.View() == o->fCadPath.View() &&
           fColors->Equals(*o->fColors) && fVariantData->Equals(*o->fVariantData) &&
           fConnections->Equals(*o->fConnections) && fVariables->Equals(*o->fVariables) &&
           fDualColorDisplayOrder == o->fDualColorDisplayOrder &&
           fDualColorCombinations->Equals(*o->fDualColorCombinations) &&
           fHasAlternativeArticles == o->fHasAlternativeArticles && fNameInBVT == o->fNameInBVT &&
           fDistributorId == o->fDistributorId && fMainLanguage == o->fMainLanguage &&
           fNeedsHigherVersion == o->fNeedsHigherVersion && fStdClampOrientationsValid == o->fStdClampOrientationsValid &&
           fIsUTF8 == o->fIsUTF8 && fOnlyUseSupplierColors == o->fOnlyUseSupplierColors &&
           fShowDefaultHardwareColors == o->fShowDefaultHardwareColors && fColorKey.View() == o->fColorKey.View() &&
           fDontUseHalfShells == o->fDontUseHalfShells && fIsHardwareSupplier == o->fIsHardwareSupplier &&
           fIsGlassSupplier == o->fIsGlassSupplier && fUseFixedHardwareColorList == o->fUseFixedHardwareColorList &&
           fEliminateLeadingZero == o->fEliminateLeadingZero && fIsHidden == o->fIsHidden &&
           fCurrentPriceVariant == o->fCurrentPriceVariant && fCurrentPriceVariantName == o->fCurrentPriceVariantName &&
           fOnlyUseDoorHardwareAsTechnicalLike == o->fOnlyUseDoorHardwareAsTechnicalLike &&
           fShowOrderNumberWithColorName == o->fShowOrderNumberWithColorName &&
           fHerstellerFarbenRollen == o->fHerstellerFarbenRollen &&
           fArticleNumberDisplayOption == o->fArticleNumberDisplayOption &&
           fWaterRatingErforderlich == o->fWaterRatingErforderlich && fTotalDeduction == o->fTotalDeduction &&
           fUseOrderNumberReplacement == o->fUseOrderNumberReplacement &&
           fTotalDeductionAnodised == o->fTotalDeductionAnodised && fSystemAttributes->Equals(*o->fSystemAttributes) &&
           fSystems->Equals(*o->fSystems) && fMaterialGroupsDescription == o->fMaterialGroupsDescription &&
           fOrderNumberGeneration->Equals(*o->fOrderNumberGeneration) &&
           fIsLaminatedSupplier == o->fIsLaminatedSupplier && fIncreaseUValueForPA == o->fIncreaseUValueForPA &&
           fMSGroups->Equals(*o->fMSGroups) && fDiagramAreas->Equals(*o->fDiagramAreas) &&
           fColorsPerPriceVariant == o->fColorsPerPriceVariant &&
           fStockLengthExtensions->Equals(*o->fStockLengthExtensions);
}

// ---- XML -------------------------------------------------------------------------------------------

void TSupplier::StartReading() {
    // Every list starts empty, so that reading into the same object again gives the element's
    // content and nothing of the previous reading.
    fColors->Clear();
    fDualColorCombinations->Clear();
    fConnections->Clear();
    fVariantData->Clear();
    fVariables->Clear();
    // Without this, a SubColor or Prices element arriving before the first Color would be attached
    // to a colour of the previous reading.
    fLastReadColor.reset();
    fLastReadSubColor.reset();
    fProfileCompoundData->Clear();
    fSystemAttributes->Clear();
    fSystems->Clear();
    fOrderNumberGeneration->Clear();
    // These lists are replaced and not cleared, so references to the old ones must not be held
    // across a reading.
    fMSGroups = std::make_unique<TSupplierMSGroupList>();
    fDiagramAreas = std::make_unique<TSupplierDiagramAreaList>();
    fStockLengthExtensions = std::make_unique<TSupplierStockLengthExtensionDict>();
    // Leftovers of an earlier reading would otherwise be written into the new supplier's element.
    fNotAssignableNodes = std::make_unique<tNotAssignableNodes>("Supplier");
    // Returns to the state that makes WriteElement leave the attribute out, unless the element
    // being read brings it.
    fIsIndependent = TIsIndependentState::notFound;
}

// Attributes may come in any order, as each one is matched by name. Values whose name ends in Mime
// are Base64 of the stored bytes, and ExpirationDate is Base64 of a decimal text. Names that fit
// neither the chain nor the flag table are kept for writing.
void TSupplier::ReadSupplierAttributes(const TXmlAttributeDict& attrs) {
    // Pairs an attribute name with a pointer to the bool member it fills. A new flag needs a row
    // in this table and a matching line in WriteElement; without the row its attribute would be
    // treated as unknown.
    struct FlagField {
        const char* name;
        bool TSupplier::*field;
    };
    static const FlagField flags[] = {
        {"IsCustomSupplier", &TSupplier::fIsCustomSupplier},
        {"IsStandalone", &TSupplier::fIsStandalone},
        {"HasAlternativeArticles", &TSupplier::fHasAlternativeArticles},
        {"NeedsHigherVersion", &TSupplier::fNeedsHigherVersion},
        {"StdClampOrientationsValid", &TSupplier::fStdClampOrientationsValid},
        {"IsUTF8", &TSupplier::fIsUTF8},
        {"OnlyUseSupplierColors", &TSupplier::fOnlyUseSupplierColors},
        {"ShowDefaultHardwareColors", &TSupplier::fShowDefaultHardwareColors},
        {"DontUseHalfShells", &TSupplier::fDontUseHalfShells},
        {"IsHardwareSupplier", &TSupplier::fIsHardwareSupplier},
        {"IsGlassSupplier", &TSupplier::fIsGlassSupplier},
        {"UseFixedHardwareColorList", &TSupplier::fUseFixedHardwareColorList},
        {"EliminateLeadingZero", &TSupplier::fEliminateLeadingZero},
        {"IsHidden", &TSupplier::fIsHidden},
        {"OnlyUseDoorHardwareAsTechnicalLike", &TSupplier::fOnlyUseDoorHardwareAsTechnicalLike},
        {"ShowOrderNumberWithColorName", &TSupplier::fShowOrderNumberWithColorName},
        {"HerstellerFarbenRollen", &TSupplier::fHerstellerFarbenRollen},
        {"WaterRatingErforderlich", &TSupplier::fWaterRatingErforderlich},
        {"IsLaminatedSupplier", &TSupplier::fIsLaminatedSupplier},
        {"IncreaseUValueForPA", &TSupplier::fIncreaseUValueForPA},
        {"ColorsPerPriceVariant", &TSupplier::fColorsPerPriceVariant},
    };
    // Key, CadPath, ColorKey and Currency are passed over on purpose: they are readable copies
    // that the writer makes from the same fields, and the Mime attributes carry the exact bytes.
    // Were they not named, they would be kept as unknown and written a second time.
    for (const auto& [n, v] : attrs) {
        if (SameName(n, "KeyMime")) fKey.Assign(TrimSpaces(DecodeBase64(v)));
        else if (SameName(n, "Description")) fDescription = v;
        else if (SameName(n, "ShortName")) fShortName = v;
        else if (SameName(n, "NameInBVT")) fNameInBVT = v;
        else if (SameName(n, "CurrentPriceVariantName")) fCurrentPriceVariantName = v;
        else if (SameName(n, "Version")) fVersion = ValInt(v);
        else if (SameName(n, "DistributorId")) fDistributorId = ValInt(v);
        else if (SameName(n, "CurrentPriceVariant")) fCurrentPriceVariant = ValInt(v);
        else if (SameName(n, "MainLanguage")) fMainLanguage = static_cast<int16_t>(ValInt(v));
        else if (SameName(n, "DualColorDisplayOrder")) fDualColorDisplayOrder = ReadEnum<uint8_t>(v);
        else if (SameName(n, "ArticleNumberDisplayOption"))
            fArticleNumberDisplayOption = ReadEnum<TArticleNumberDisplayOption>(v);
        else if (SameName(n, "MaterialGroupsDescription"))
            fMaterialGroupsDescription = ReadEnum<TMaterialGroupsDescription>(v);
        else if (SameName(n, "UseOrderNumberReplacement"))
            fUseOrderNumberReplacement = ReadEnum<TUseOrderNumberReplacement>(v);
        else if (SameName(n, "ExpirationDate")) fExpirationDate = ValDouble(DecodeBase64(v));
        else if (SameName(n, "CurrencyMime")) fCurrency.Assign(DecodeBase64(v));
        else if (SameName(n, "CadPathMime")) fCadPath.Assign(DecodeBase64(v));
        else if (SameName(n, "ColorKeyMime")) fColorKey.Assign(DecodeBase64(v));
        else if (SameName(n, "IsIndependent"))
            fIsIndependent = ReadFlag(v) ? TIsIndependentState::isTrue : TIsIndependentState::isFalse;
        else if (SameName(n, "TotalDeduction")) fTotalDeduction = SupplierTextToDecimal(v);
        else if (SameName(n, "TotalDeductionAnodised")) fTotalDeductionAnodised = SupplierTextToDecimal(v);
        else if (IsOneOf(n, {"Key", "CadPath", "ColorKey", "Currency"})) continue;
        else {
            bool known = false;
            for (const auto& f : flags)
                if (SameName(n, f.name)) {
                    this->*f.field = ReadFlag(v);
                    known = true;
                    break;
                }
            // Attributes() is tested for null before it is searched. A name already kept is not
            // added again, so the first value stays.
            if (!known && !(fNotAssignableNodes->Attributes() && fNotAssignableNodes->Attributes()->ContainsKey(n)))
                fNotAssignableNodes->AddNotAssignableAttribute({n, v});
        }
    }
    // Has to wait until the loop is done, because KeyMime can stand anywhere among the attributes
    // and the customer's colours need the final key.
    fCustomerColors->SetsupplierKey(fKey.Str());
}

// An empty name reports the end of the current element. Each start pushes its name, even for
// elements that are then dropped, so that every end removes its own entry and fNodeStack holds the
// path from the outermost element to the current one.
void TSupplier::ReadElement(const std::string& n, const std::string& Text, int32_t Ebene,
                            const TXmlAttributeDict& attrs) {
    if (n.empty()) {
        if (!fNodeStack.empty()) fNodeStack.pop_back();
        return;
    }
    fNodeStack.push_back(n);
    if (SameName(n, "Supplier")) {
        StartReading();
        ReadSupplierAttributes(attrs);
    } else if (SameName(n, "Color")) {
        auto c = std::make_shared<TSupplierColor>();
        c->ReadElement(n, Text, Ebene + 1, attrs);
        // Done before the test for a usable number. Otherwise the SubColorVariant elements of a
        // dropped colour would change the last sub-colour of the colour before it.
        fLastReadSubColor.reset();
        // A colour without a usable number is dropped whole, with its sub-colours and prices;
        // under number 0 it would replace another such colour.
        if (c->ColorNumberSkipped()) {
            fLastReadColor.reset();
            return;
        }
        // A second Color element with the same number replaces the first one. The sub-colours and
        // prices that follow go to the new object, since fLastReadColor points to the same
        // instance as the dictionary.
        fColors->SetColor(c->GetColorNumber(), c);
        fLastReadColor = c;
    } else if (SameName(n, "Variable")) {
        fVariables->ReadElement(n, attrs);
    } else if (SameName(n, "SubColor")) {
        // Sub-colours are child elements reported after their colour, so the parent is the last
        // colour read. If that one was dropped, the pointer is null and the sub-colour is dropped
        // too.
        if (fLastReadColor) fLastReadSubColor = fLastReadColor->AddSubColorFromElement(n, attrs);
    } else if (SameName(n, "SubColorVariant")) {
        if (!fLastReadSubColor) return;
        // An empty VarNumber is passed over, as it names no variant that could be marked
        // available.
        for (const auto& [a, v] : attrs)
            if (SameName(a, "VarNumber") && !v.empty()) fLastReadSubColor->SetVariantAvailable(ValInt(v), true);
    } else if (IsOneOf(n, {"Prices", "SetupCosts"})) {
        if (fLastReadColor) fLastReadColor->ReadPriceElement(n, attrs);
    } else if (SameName(n, "SupplierVariantData")) {
        fVariantData->ReadElement(n, attrs);
    } else if (SameName(n, "ConnectionData")) {
        fConnections->ReadElement(n, attrs);
    } else if (SameName(n, "DualColorCombination")) {
        fDualColorCombinations->ReadElement(n, attrs);
    } else if (IsOneOf(n, {"SupplierSystemAttribute", "SystemAttributePreselectedAt", "SystemAttributeOnlyAt",
                           "SystemAttributeVariant"})) {
        fSystemAttributes->ReadElement(n, attrs);
    } else if (SameName(n, "NumberOfSelectionsForGroup")) {
        fSystems->ReadElement(n, attrs);
    } else if (TSupplierOrderNumberGeneration::IsValidReadTag(n) || SameName(n, "OrderNumberGeneration")) {
        fOrderNumberGeneration->ReadElement(n, Ebene + 1, attrs);
    } else if (IsOneOf(n, {"ProfileCompoundInfo", "ProfileCompoundVariant"})) {
        fProfileCompoundData->ReadElement(n, attrs);
    } else if (SameName(n, "VCS")) {
        fVCS->Read(n, attrs);
    } else if (SameName(n, "DiagramArea")) {
        fDiagramAreas->AddFromElement(attrs);
    } else if (SameName(n, "MSGroup")) {
        fMSGroups->AddFromElement(attrs);
    } else if (SameName(n, "StockLengthExtension")) {
        fStockLengthExtensions->AddFromElement(attrs);
    } else if (!attrs.Empty()) {
        // Reached by elements without a reader that carry attributes. Containers the writer
        // creates itself are left out, since keeping them would produce them twice; the others are
        // stored together with their path, so they can be written back in place. An unknown
        // element without attributes is not kept.
        for (const char* c : kContainerElements)
            if (SameName(n, c)) return;
        fNotAssignableNodes->AddNotAssignableNodeWithAttributes(fNodeStack, attrs);
    }
}

// The attribute list must be complete before WriteStartElement, which takes it as a whole; child
// elements follow after that. Key, Currency, CadPath and ColorKey are written twice, once readable
// and once as Base64, and only the Base64 form is read back.
void TSupplier::WriteElement(TQuorEventWriter& w) {
    TAttributeNameValueList a;
    a.Add("Key", DecodeFileText(fKey.View(), true, false));
    a.Add("KeyMime", EncodeBase64(fKey.View()));
    a.Add("ShortName", fShortName);
    a.Add("Description", fDescription);
    a.Add("Version", Ord(fVersion));
    // The number is turned into text with up to 10 decimals and then encoded; the reader undoes
    // this in the reverse order, DecodeBase64 first and ValDouble second.
    a.Add("ExpirationDate", EncodeBase64(SupplierDecimalToText(fExpirationDate, 10)));
    a.Add("Currency", DecodeFileText(fCurrency.View(), true, false));
    a.Add("CurrencyMime", EncodeBase64(fCurrency.View()));
    a.Add("IsCustomSupplier", Flag(fIsCustomSupplier));
    a.Add("IsStandalone", Flag(fIsStandalone));
    // The third state is preserved: a supplier read without this attribute is written without it,
    // and not with "0".
    if (fIsIndependent != TIsIndependentState::notFound)
        a.Add("IsIndependent", Flag(fIsIndependent == TIsIndependentState::isTrue));
    a.Add("CadPath", DecodeFileText(fCadPath.View(), true, true));
    a.Add("CadPathMime", EncodeBase64(fCadPath.View()));
    a.Add("HasAlternativeArticles", Flag(fHasAlternativeArticles));
    a.Add("NameInBVT", fNameInBVT);
    a.Add("DistributorId", Ord(fDistributorId));
    a.Add("MainLanguage", Ord(fMainLanguage));
    a.Add("NeedsHigherVersion", Flag(fNeedsHigherVersion));
    a.Add("StdClampOrientationsValid", Flag(fStdClampOrientationsValid));
    a.Add("IsUTF8", Flag(fIsUTF8));
    a.Add("OnlyUseSupplierColors", Flag(fOnlyUseSupplierColors));
    a.Add("ShowDefaultHardwareColors", Flag(fShowDefaultHardwareColors));
    // Converted byte by byte as in GetDisplayKey, because the XML text is UTF-8 while the key
    // holds single ANSI bytes.
    std::string colorKey;
    for (char c : fColorKey.View()) AppendUtf8(colorKey, AnsiByteToCodePoint(static_cast<uint8_t>(c)));
    a.Add("ColorKey", colorKey);
    a.Add("ColorKeyMime", EncodeBase64(fColorKey.View()));
    a.Add("DontUseHalfShells", Flag(fDontUseHalfShells));
    a.Add("IsHardwareSupplier", Flag(fIsHardwareSupplier));
    a.Add("IsGlassSupplier", Flag(fIsGlassSupplier));
    a.Add("UseFixedHardwareColorList", Flag(fUseFixedHardwareColorList));
    a.Add("EliminateLeadingZero", Flag(fEliminateLeadingZero));
    a.Add("IsHidden", Flag(fIsHidden));
    a.Add("OnlyUseDoorHardwareAsTechnicalLike", Flag(fOnlyUseDoorHardwareAsTechnicalLike));
    a.Add("ShowOrderNumberWithColorName", Flag(fShowOrderNumberWithColorName));
    a.Add("HerstellerFarbenRollen", Flag(fHerstellerFarbenRollen));
    a.Add("CurrentPriceVariant", Ord(fCurrentPriceVariant));
    a.Add("CurrentPriceVariantName", fCurrentPriceVariantName);
    a.Add("DualColorDisplayOrder", Ord(fDualColorDisplayOrder));
    a.Add("ArticleNumberDisplayOption", Ord(fArticleNumberDisplayOption));
    a.Add("WaterRatingErforderlich", Flag(fWaterRatingErforderlich));
    a.Add("TotalDeduction", SupplierDecimalToText(fTotalDeduction, 12));
    a.Add("TotalDeductionAnodised", SupplierDecimalToText(fTotalDeductionAnodised, 12));
    a.Add("IsLaminatedSupplier", Flag(fIsLaminatedSupplier));
    a.Add("IncreaseUValueForPA", Flag(fIncreaseUValueForPA));
    a.Add("ColorsPerPriceVariant", Flag(fColorsPerPriceVariant));
    a.Add("MaterialGroupsDescription", Ord(fMaterialGroupsDescription));
    a.Add("UseOrderNumberReplacement", Ord(fUseOrderNumberReplacement));
    // Unknown attributes come last in the list but still before the start element is written, as
    // they belong to the Supplier element itself.
    fNotAssignableNodes->WriteAttributesToList(a);
    w.WriteStartElement("Supplier", a);
    // The enclosing element is written only if there are colours, so an empty dictionary leaves no
    // empty Colors element behind.
    if (fColors->GetCount() > 0) {
        w.WriteStartElement("Colors");
        for (const auto& [n, c] : *fColors)
            if (c) c->WriteElement(w);
        w.WriteEndElement(false);
    }
    fVariables->WriteToXML(w);
    fVariantData->WriteToXML(w);
    fConnections->WriteToXML(w);
    fDualColorCombinations->WriteToXML(w);
    fProfileCompoundData->WriteToXML(w);
    fSystemAttributes->WriteToXML(w);
    fSystems->WriteToXML(w);
    // The enclosing element depends on the body order numbers: if that list is empty, the
    // OrderNumberGeneration element is not written.
    if (!fOrderNumberGeneration->GetBodyOrderNumberList().empty()) {
        w.WriteStartElement("OrderNumberGeneration");
        fOrderNumberGeneration->WriteToXML(w);
        w.WriteEndElement(false);
    }
    fMSGroups->WriteToXML(w);
    fDiagramAreas->WriteToXML(w);
    fStockLengthExtensions->WriteToXML(w);
    fNotAssignableNodes->WriteNotAssignableNodes(w);
    fVCS->Write(w);
    w.WriteEndElement(false);
}

// Spares callers the null test: a missing supplier or an unknown colour gives a fresh default
// colour. This object belongs to no supplier and is new at each call, so changes made to it are
// not stored anywhere.
ICustomerSupplierColor GetSupplierColorOrDefault(const ISupplier& aSupplier, const t1Oberfl& aValue) {
    ICustomerSupplierColor c = aSupplier ? aSupplier->GetSupplierColor(aValue) : nullptr;
    return c ? c : std::make_shared<TSupplierColor>();
}

}  // namespace quor
