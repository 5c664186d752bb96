/*
 * Models one colour of a supplier, composed of body, gasket and inside and outside decor, together
 * with the list that holds such colours. The parts are stored as numbers and GUIDs; texts and
 * price variants come from the supplier's order-number rules, asked for through an interface. The
 * available variants are worked out anew whenever they are queried, by intersecting the variant
 * lists of the parts' rules, so even getters change the object and cannot be const. The list adds
 * a cache by colour name for fast lookup. Price variant names come from a replaceable,
 * process-wide provider guarded by a mutex.
 */
#include "suppliers/SupplierSubColor.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "articles/Kfm.Text.h"
#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "xml/QuorXmlSax.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

std::mutex gProviderLock;
TPriceVariantNamesProvider gPriceVariantNames;

const TGUID kEmptyGuid{};

bool InSmallInt(int32_t v) {
    // Range test before a narrowing cast to 16 bits, which would otherwise wrap.
    return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

void SkipAttribute(const std::string& aName, const std::string& aValue) {
    DebugLog("SubColor: attribute " + aName + "=\"" + aValue + "\" skipped (not a valid value)", 0);
}

}  // namespace

TPriceVariantNamesProvider SetPriceVariantNamesProvider(TPriceVariantNamesProvider aProvider) {
    std::lock_guard g(gProviderLock);
    // The swap leaves the previous provider in the parameter, which is returned so that a caller
    // can put it back later.
    std::swap(gPriceVariantNames, aProvider);
    return aProvider;
}

// The names follow the provider's order, not that of aNumbers. A number the provider does not know
// is left out, and without a provider the result is empty.
std::string PriceVariantNamesOf(const std::vector<int32_t>& aNumbers) {
    TPriceVariantNamesProvider provider;
    {
        // The lock covers just the copy. The provider runs after it is released, so it may itself
        // call SetPriceVariantNamesProvider without a deadlock.
        std::lock_guard g(gProviderLock);
        provider = gPriceVariantNames;
    }
    std::string result;
    if (provider)
        for (const auto& [number, name] : provider())
            if (std::find(aNumbers.begin(), aNumbers.end(), number) != aNumbers.end())
                result = JoinWithSeparator(result, name, ", ");
    return result;
}

// Folds A to Z and nothing else, whatever the locale; other bytes, such as those of umlauts, must
// match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lo(a[i]) != lo(b[i])) return false;
    }
    return true;
}

// The empty collector lets WriteElement use the pointer without a null test, even if nothing was
// ever read.
TSupplierSubColor::TSupplierSubColor() : fNotAssignableNodes(std::make_unique<tNotAssignableNodes>("")) {}

std::string TSupplierSubColor::GetColorName() const { return DecodeFileTextOem(fColor.bez().View()); }

void TSupplierSubColor::SetColorName(const std::string& v) { fColor.Setbez(FieldText<16>(v)); }

// Decides whether the description is composed from the parts. A decor counts from number 1;
// RefersToParts also accepts negative numbers, which stand for a decor found by GUID. A colour
// with nothing but fDecorInside = -1 therefore has its variants computed but keeps its free
// description.
bool TSupplierSubColor::HasComponents() const {
    return !fGasket.IsEmpty() || !fBody.IsEmpty() || fDecorInside >= 1 || fDecorOutSide >= 1;
}

bool TSupplierSubColor::RefersToParts() const {
    return !fGasket.IsEmpty() || !fBody.IsEmpty() || fDecorInside != 0 || fDecorOutSide != 0;
}

// Null when there is no supplier or when it does not offer the rules interface; callers must test
// for that.
ISubColorOrderNumberRules* TSupplierSubColor::Rules() const {
    auto* s = dynamic_cast<ISubColorSupplier*>(fSupplier.get());
    return s ? &s->SubColorOrderNumberRules() : nullptr;
}

// Intersects the available variants with those of one rule and returns false once nothing is left.
// Rules for {1,2,3} and {2,4} leave {2}; a further rule for {5} leaves an empty list. The caller
// must stop there, because an empty list is also the starting state and the next rule's list would
// be adopted whole.
bool TSupplierSubColor::Restrict(const TSubColorRule& aRule) {
    const auto& l = aRule.ActiveInVariants;
    if (l.empty()) return true;
    if (fAvailableVariantList.empty()) {
        fAvailableVariantList = l;
        return true;
    }
    // Runs backwards so that erasing an entry does not shift those still to be tested.
    for (std::size_t i = fAvailableVariantList.size(); i-- > 0;)
        if (std::find(l.begin(), l.end(), fAvailableVariantList[i]) == l.end())
            fAvailableVariantList.erase(fAvailableVariantList.begin() + static_cast<std::ptrdiff_t>(i));
    return !fAvailableVariantList.empty();
}

// Rebuilds the variant list from the rules of both decors, the gasket and the body. If there are
// no parts or no rules it returns before clearing, so that variants set by hand or copied by
// assign survive.
void TSupplierSubColor::ComputeVariants() {
    if (!RefersToParts()) return;
    ISubColorOrderNumberRules* rules = Rules();
    if (!rules) return;
    fAvailableVariantList.clear();
    bool ok = true;
    if (auto r = rules->FindSurfaceOrderNumber(fDecorInside, fDecorInsideGUID)) ok = Restrict(*r);
    if (ok)
        if (auto r = rules->FindSurfaceOrderNumber(fDecorOutSide, fDecorOutSideGUID)) ok = Restrict(*r);
    if (ok)
        if (auto r = rules->FindGasketOrderNumber(fGasket)) ok = Restrict(*r);
    if (ok)
        if (auto r = rules->FindBodyOrderNumber(fBody)) ok = Restrict(*r);
    // An empty list alone could mean "all" or "none"; this flag marks the second case.
    fNoValidVariants = !ok;
}

// Treats the vector as a set: a number is appended only if absent, and removing an absent one does
// nothing. Order of insertion is kept.
void SetNumberInList(std::vector<int32_t>& aList, int32_t aNumber, bool aPresent) {
    auto it = std::find(aList.begin(), aList.end(), aNumber);
    if (aPresent) {
        if (it == aList.end()) aList.push_back(aNumber);
    } else if (it != aList.end()) {
        aList.erase(it);
    }
}

// Lasts only for a colour without parts or rules; otherwise the next query rebuilds the list and
// drops the change.
void TSupplierSubColor::SetVariantAvailable(int32_t aVariant, bool aAvailable) {
    SetNumberInList(fAvailableVariantList, aVariant, aAvailable);
}

bool TSupplierSubColor::IsVariantAvailable(int32_t aVariant) {
    ComputeVariants();
    // With a list, or with the flag for "none", membership decides; searching the empty list then
    // yields false for any variant. An empty list without the flag means available everywhere.
    if (!fAvailableVariantList.empty() || fNoValidVariants)
        return std::find(fAvailableVariantList.begin(), fAvailableVariantList.end(), aVariant) !=
               fAvailableVariantList.end();
    return true;
}

const std::vector<int32_t>& TSupplierSubColor::GetAvailableVariantList() {
    ComputeVariants();
    return fAvailableVariantList;
}

std::string TSupplierSubColor::GetAvailableVariants() {
    ComputeVariants();
    // Must come before the test for an empty list, which would otherwise report "Alle" for a
    // colour without a valid variant.
    if (fNoValidVariants) return TranslateText("Keine", 99, 209942);
    if (fAvailableVariantList.empty()) return TranslateText("Alle", 99, 204321);
    return PriceVariantNamesOf(fAvailableVariantList);
}

std::string TSupplierSubColor::ComponentDescription() {
    ISubColorOrderNumberRules* rules = Rules();
    if (!rules) return {};
    std::string inside, outside, gasket;
    if (fDecorInside > 0)
        if (auto r = rules->FindSurfaceOrderNumber(fDecorInside, fDecorInsideGUID))
            inside = TranslateText("Innen: #", 99, 209264, r->DisplayText);
    // The literal is split after \x9F because a hex escape takes in as many hex digits as follow,
    // and the "e" of "en" is one.
    if (fDecorOutSide > 0)
        if (auto r = rules->FindSurfaceOrderNumber(fDecorOutSide, fDecorOutSideGUID))
            outside = TranslateText("Au\xC3\x9F" "en: #", 99, 209265, r->DisplayText);
    if (auto r = rules->FindGasketOrderNumber(fGasket)) gasket = r->DisplayText;
    // The choice depends on the texts found, not on the decor numbers: a decor without a rule
    // gives no text, and the description falls back to body and gasket. As soon as one decor has a
    // text the body is not mentioned.
    if (!inside.empty() || !outside.empty())
        return JoinWithSeparator(JoinWithSeparator(inside, outside, " / "),
                                 TranslateText("Dichtungsfarbe: #", 99, 209266, gasket), " / ");
    std::string body;
    if (auto r = rules->FindBodyOrderNumber(fBody)) body = r->DisplayText;
    return TranslateText("Grundk\xC3\xB6rper: # / Dichtungsfarbe: #", 99, 209267, body, gasket);
}

std::string TSupplierSubColor::GetDescription() { return HasComponents() ? ComponentDescription() : fDescription; }

// Compares the parts alone, so two colours with different names or order numbers still count as
// duplicates.
bool TSupplierSubColor::CheckIsDuplicate(const TSupplierSubColor& o) const {
    return fGasket == o.fGasket && fDecorInside == o.fDecorInside && fDecorOutSide == o.fDecorOutSide &&
           fDecorInsideGUID == o.fDecorInsideGUID && fDecorOutSideGUID == o.fDecorOutSideGUID && fBody == o.fBody;
}

ISupplierSubColor TSupplierSubColor::clone() {
    auto c = std::make_shared<TSupplierSubColor>();
    c->assign(*this);
    return c;
}

void TSupplierSubColor::assign(TSupplierSubColor& s) {
    fColor = s.fColor;
    fRgbValue = s.fRgbValue;
    fIsRGBValueValid = s.fIsRGBValueValid;
    fColorUsage = s.fColorUsage;
    // GetDescription returns the composed text if the source has components, so a fresh clone
    // stores that text as its own description.
    if (!HasComponents()) fDescription = s.GetDescription();
    fBody = s.fBody;
    fDecorInside = s.fDecorInside;
    fDecorOutSide = s.fDecorOutSide;
    fDecorInsideGUID = s.fDecorInsideGUID;
    fDecorOutSideGUID = s.fDecorOutSideGUID;
    fGasket = s.fGasket;
    fOrderNumber = s.fOrderNumber;
    fAvailableVariantList.clear();
    // The getter recomputes the source's variants first, so the copy receives the current result
    // and not a stale list.
    for (int32_t n : s.GetAvailableVariantList()) SetVariantAvailable(n, true);
    fSupplier = s.fSupplier;
    fIsAutoGenerated = s.fIsAutoGenerated;
}

bool TSupplierSubColor::Equals(TSupplierSubColor& o) {
    return GetColorType() == o.GetColorType() && GetColorName() == o.GetColorName() && fRgbValue == o.fRgbValue &&
           fIsRGBValueValid == o.fIsRGBValueValid && fColorUsage == o.fColorUsage &&
           GetDescription() == o.GetDescription() && fBody == o.fBody && fDecorInside == o.fDecorInside &&
           fDecorOutSide == o.fDecorOutSide && fGasket == o.fGasket && fOrderNumber == o.fOrderNumber &&
           fIsAutoGenerated == o.fIsAutoGenerated && VariantsAreEqual(o);
}

bool TSupplierSubColor::VariantsAreEqual(TSupplierSubColor& o) {
    // A copy on purpose: the calls on o rebuild its list, and if o is this same object a reference
    // would change during the loop. Equal sizes plus membership of each number mean equal sets,
    // whatever the order.
    const auto mine = GetAvailableVariantList();
    if (mine.size() != o.GetAvailableVariantList().size()) return false;
    return std::all_of(mine.begin(), mine.end(), [&](int32_t n) { return o.IsVariantAvailable(n); });
}

void TSupplierSubColor::ReadFromElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes) {
    // A new collector for each element, so unknown attributes of an earlier read are not carried
    // over.
    fNotAssignableNodes = std::make_unique<tNotAssignableNodes>(aElementName);
    for (const auto& [name, value] : aAttributes) {
        if (name.empty()) continue;
        // A value that is no GUID is logged and the field keeps what it had.
        auto guid = [&](TGUID& field) {
            if (auto g = TGUID::TryParse(value)) field = *g;
            else SkipAttribute(name, value);
        };
        if (SameName(name, "ColorType")) {
            const int32_t v = ValInt(value);
            // Without the test 70000 would be stored as 4464, the remainder after 65536.
            if (InSmallInt(v)) SetColorType(static_cast<int16_t>(v));
            else SkipAttribute(name, value);
        } else if (SameName(name, "ColorName")) SetColorName(value);
        else if (SameName(name, "RGBColor")) fRgbValue = ValInt(value);
        else if (SameName(name, "RGBColorValid")) fIsRGBValueValid = IntToBool(ValInt(value));
        else if (SameName(name, "ColorUsage")) fColorUsage = static_cast<TSupplierSubColorUsage>(ValInt(value) & 0xFF);
        else if (SameName(name, "Description")) fDescription = value;
        else if (SameName(name, "Body")) guid(fBody);
        else if (SameName(name, "DecorInsideGUID")) guid(fDecorInsideGUID);
        else if (SameName(name, "DecorOutsideGUID")) guid(fDecorOutSideGUID);
        else if (SameName(name, "Gasket")) guid(fGasket);
        else if (SameName(name, "DecorInside")) fDecorInside = ValInt(value);
        else if (SameName(name, "DecorOutside")) fDecorOutSide = ValInt(value);
        else if (SameName(name, "OrderNumber")) fOrderNumber = value;
        else if (SameName(name, "IsAutoGenerated")) fIsAutoGenerated = IntToBool(ValInt(value));
        else fNotAssignableNodes->AddNotAssignableAttribute({name, value});
    }
}

// Leaves out attributes that hold their default, which keeps the element short. Not const, because
// description and variants are computed on the way.
void TSupplierSubColor::WriteElement(TQuorEventWriter& aWriter) {
    TAttributeNameValueList a;
    if (GetColorType() > 0) a.Add("ColorType", std::to_string(GetColorType()));
    if (const std::string n = GetColorName(); !n.empty()) a.Add("ColorName", n);
    // Valid black has the value 0 and so gets no RGBColor; RGBColorValid alone then tells it from
    // a colour without an RGB value.
    if (fRgbValue > 0) a.Add("RGBColor", std::to_string(fRgbValue));
    if (fIsRGBValueValid) a.Add("RGBColorValid", "1");
    if (fColorUsage != TSupplierSubColorUsage::Default)
        a.Add("ColorUsage", std::to_string(static_cast<int>(fColorUsage)));
    // A composed description is not written, as it can be derived again from the parts and the
    // rules.
    if (!HasComponents())
        if (const std::string d = GetDescription(); !d.empty()) a.Add("Description", d);
    if (!fBody.IsEmpty()) a.Add("Body", fBody.ToString());
    if (fDecorInside != 0) a.Add("DecorInside", std::to_string(fDecorInside));
    if (fDecorOutSide != 0) a.Add("DecorOutside", std::to_string(fDecorOutSide));
    if (!fDecorInsideGUID.IsEmpty()) a.Add("DecorInsideGUID", fDecorInsideGUID.ToString());
    if (!fDecorOutSideGUID.IsEmpty()) a.Add("DecorOutsideGUID", fDecorOutSideGUID.ToString());
    if (!fGasket.IsEmpty()) a.Add("Gasket", fGasket.ToString());
    if (!fOrderNumber.empty()) a.Add("OrderNumber", fOrderNumber);
    if (fIsAutoGenerated) a.Add("IsAutoGenerated", "1");
    // Attributes that ReadFromElement did not recognise are written back, so they survive a round
    // trip.
    fNotAssignableNodes->WriteAttributesToList(a);
    aWriter.WriteStartElement("SubColor", a);
    if (const auto& variants = GetAvailableVariantList(); !variants.empty()) {
        aWriter.WriteStartElement("SubColorVariants");
        for (int32_t n : variants) aWriter.WriteEmptyElement("SubColorVariant", TAttributeNameValuePair("VarNumber", std::to_string(n)));
        aWriter.WriteEndElement(false);
    }
    aWriter.WriteEndElement(false);
}

// ---- list -------------------------------------------------------------------------------------

void TSupplierSubColorList::Add(const ISupplierSubColor& aItem) {
    fItems.push_back(aItem);
    // try_emplace keeps the first colour of a name; later ones are in the list but not found by
    // name. The key is the name at this moment, so set it before adding.
    if (aItem) fFindCache.try_emplace(aItem->GetColorName(), aItem);
}

void TSupplierSubColorList::Removed(const ISupplierSubColor& aItem) {
    if (aItem) fFindCache.erase(aItem->GetColorName());
}

void TSupplierSubColorList::Delete(int32_t aIndex) {
    ISupplierSubColor item = Extract(aIndex);
    Removed(item);
}

// Takes the entry out of the vector and hands it over; the cache is not touched here, which is why
// Delete calls Removed afterwards.
ISupplierSubColor TSupplierSubColorList::Extract(int32_t aIndex) {
    // at throws std::out_of_range for a bad index before anything is erased; a negative index
    // becomes a huge unsigned one and is caught as well.
    ISupplierSubColor item = fItems.at(static_cast<std::size_t>(aIndex));
    fItems.erase(fItems.begin() + aIndex);
    return item;
}

void TSupplierSubColorList::Clear() {
    fItems.clear();
    fFindCache.clear();
}

std::unique_ptr<TSupplierSubColorList> TSupplierSubColorList::clone() const {
    auto l = std::make_unique<TSupplierSubColorList>();
    l->assign(this);
    return l;
}

// Deep copy: sub-colours are cloned, so later edits do not reach the source. Null entries are kept
// to preserve positions, and a null source leaves an empty list.
void TSupplierSubColorList::assign(const TSupplierSubColorList* aSource) {
    Clear();
    if (!aSource) return;
    for (const auto& s : aSource->fItems) Add(s ? s->clone() : nullptr);
}

bool TSupplierSubColorList::Equals(const TSupplierSubColorList& o) const {
    if (Count() != o.Count()) return false;
    for (std::size_t i = 0; i < fItems.size(); ++i) {
        // Two null entries at the same position count as equal; a null against a colour does not.
        if (!fItems[i] || !o.fItems[i]) {
            if (fItems[i] != o.fItems[i]) return false;
            continue;
        }
        if (!o.fItems[i]->Equals(*fItems[i])) return false;
    }
    return true;
}

std::string TSupplierSubColorList::toString() const {
    std::string s;
    for (const auto& c : fItems)
        if (c) s = JoinWithSeparator(s, c->GetColorName(), ", ");
    return s;
}

ISupplierSubColor TSupplierSubColorList::FindColor(const t1Oberfl& aSurface) const {
    // Decodes the surface name in the same way as GetColorName, from which the keys were made. The
    // match is exact, including upper and lower case.
    auto it = fFindCache.find(DecodeFileTextOem(aSurface.bez().View()));
    return it == fFindCache.end() ? nullptr : it->second;
}

}  // namespace quor
