/*
 * Keeps a supplier's rules that map bodies, gaskets, decor sides and surfaces to order number
 * parts, and builds a sub-colour's order number from them by replacing placeholders. ReadElement
 * fills the rule lists from XML, attaching child elements to the rule read last, and WriteToXML
 * writes them back. Rules are looked up by GUID or surface id, with built-in rules under fixed
 * GUIDs answering beside the lists. The colour-group dictionaries follow the surface rules and are
 * brought up to date whenever GetColorGroupToDecorDict is called, so writing and assigning can
 * change them.
 */
#include "suppliers/SupplierOrderNumberGeneration.h"

#include <algorithm>

#include "articles/Kfm.PlaceholderReplacements.h"
#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "masterdata/st_ext.h"
#include "suppliers/QuorResourceFiles.h"
#include "suppliers/SurfaceColorTexts.h"
#include "xml/QuorXmlSax.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

// Fixed identities of the built-in rules set up in the constructor. They must stay as they are,
// because a stored GUID that refers to one of them would otherwise no longer find its rule.
constexpr TGUID kAllBaseBodies = "{77454503-01CB-40D0-B0A3-171E372943F5}"_guid;
constexpr TGUID kAllGaskets = "{E9F7906A-ED58-43FB-B561-A2FCB0B1E659}"_guid;
constexpr TGUID kAllDecors = "{30B0D94D-1D1D-4C5D-BC9C-01C0CF3F4BC7}"_guid;
constexpr TGUID kAllDecorsWithoutColorGroup = "{872FA8E9-4387-4B9B-8E3D-970C3CE3697F}"_guid;
constexpr TGUID kLikeDecorOutside = "{55AC80CF-E8EB-43BD-8B8A-1C0734E2B2B1}"_guid;

std::string Flag(bool v) { return v ? "1" : "0"; }
std::string Num(int64_t v) { return std::to_string(v); }
// Keeps the low eight bits for the enum casts in ReadElement: 258 becomes 2 and -1 becomes 255.
// The result is not checked against the values the enum defines.
uint8_t LowByte(const std::string& v) { return static_cast<uint8_t>(ValInt(v) & 0xFF); }

// Casts to the concrete rule class and throws EInvalidCast on a mismatch. The Assign methods call
// it first, so a source of the wrong class leaves the target unchanged.
template <class T>
const T& As(const TBaseOrderNumber& aSource) {
    auto* s = dynamic_cast<const T*>(&aSource);
    if (!s) throw EInvalidCast();
    return *s;
}

// The order number of a rule, or the article's replacement for it.
std::string RuleOrderNumber(const TBaseOrderNumber& aRule, const TKfmPlaceholderReplacementDict* aReplacements) {
    // Replacements are keyed by the rule's GUID. A missing or null entry falls back to the rule's
    // own number, while an empty replacement text counts and is returned as it is.
    if (aReplacements) {
        auto it = aReplacements->find(aRule.GetGuid());
        if (it != aReplacements->end() && it->second) return it->second->GetReplacement();
    }
    return aRule.GetOrderNumber();
}

bool LaminationColorOf(int32_t aSurfaceId, bool aIsRal, tStLaminationColor& aRecord) {
    return FindLaminationColor(LaminationColorFile(), aSurfaceId, aIsRal, aRecord);
}

std::string AliasText(const std::string& aAlias) { return ReplaceTextPlaceholders(aAlias, false); }

}  // namespace

// Replaces every occurrence in one pass over the source text, so inserted text is not searched
// again: replacing "a" by "aa" in "aa" gives "aaaa" and ends.
std::string ReplaceAllOnce(const std::string& aText, const std::string& aFrom, const std::string& aTo) {
    // An empty search text is found at every position without moving pos forward, so the loop
    // would not end.
    if (aFrom.empty()) return aText;
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = aText.find(aFrom, pos)) != std::string::npos; pos = hit + aFrom.size()) {
        out.append(aText, pos, hit - pos);
        out += aTo;
    }
    // Adds the rest after the last hit, or the whole text when there was none.
    out.append(aText, pos, std::string::npos);
    return out;
}

// The first system with this key decides; null entries are skipped and an unknown key gives none.
TSystemAttributeCategory GetSystemCategory(int16_t aSystem) {
    TDefaultGlobalSystems systems;
    for (const auto& s : systems.List())
        if (s && s->Key == aSystem) return s->Category;
    return TSystemAttributeCategory::none;
}

// ---- rules --------------------------------------------------------------------------------------

bool TBaseOrderNumber::IsActiveInVariant(int32_t aVariant) const {
    // An empty list means active in every variant, not in none.
    return fActiveInVariantList.empty() ||
           std::find(fActiveInVariantList.begin(), fActiveInVariantList.end(), aVariant) != fActiveInVariantList.end();
}

// Compares the lists without regard to order: {1, 3} equals {3, 1}. The size check comes first
// because IsActiveInVariant answers true for an empty list, which would otherwise match any
// variants.
bool TBaseOrderNumber::VariantsAreEqual(const TBaseOrderNumber& o) const {
    if (fActiveInVariantList.size() != o.fActiveInVariantList.size()) return false;
    for (int32_t v : fActiveInVariantList)
        if (!o.IsActiveInVariant(v)) return false;
    return true;
}

std::string TBaseOrderNumber::GetActiveVariants() const {
    if (fActiveInVariantList.empty()) return TranslateText("Alle", 99, 204321);
    return PriceVariantNamesOf(fActiveInVariantList);
}

// Takes over the GUID as well, so a clone is found under the same identity as its source and
// references to the rule stay valid in a copied generation.
void TBaseOrderNumber::Assign(const TBaseOrderNumber& s) {
    fOrderNumber = s.fOrderNumber;
    fAlias = s.fAlias;
    fGuid = s.fGuid;
    fColor = s.fColor;
    fNotSelectableInPosProperties = s.fNotSelectableInPosProperties;
    fActiveInVariantList.clear();
    for (int32_t v : s.fActiveInVariantList) SetActiveInVariant(v, true);
}

// Leaves the GUID out; the body and gasket rules add that comparison themselves.
bool TBaseOrderNumber::Equals(const TBaseOrderNumber& o) const {
    return fOrderNumber == o.fOrderNumber && fColor == o.fColor && VariantsAreEqual(o) && fAlias == o.fAlias;
}

// An alias takes precedence over the standard text of the body, and its text placeholders are
// replaced for display.
std::string TBodyOrderNumber::GetDisplayText() const {
    return fAlias.empty() ? BodyToText(fBody) : AliasText(fAlias);
}
IBaseOrderNumber TBodyOrderNumber::Clone() const {
    auto c = std::make_shared<TBodyOrderNumber>();
    c->Assign(*this);
    return c;
}
void TBodyOrderNumber::Assign(const TBaseOrderNumber& aSource) {
    const auto& s = As<TBodyOrderNumber>(aSource);
    TBaseOrderNumber::Assign(s);
    fBody = s.fBody;
    fBodyDecorPossibilities = s.fBodyDecorPossibilities;
}
bool TBodyOrderNumber::Equals(const TBaseOrderNumber& aOther) const {
    auto* o = dynamic_cast<const TBodyOrderNumber*>(&aOther);
    return o && TBaseOrderNumber::Equals(*o) && fGuid == o->fGuid && fBody == o->fBody &&
           fBodyDecorPossibilities == o->fBodyDecorPossibilities;
}

std::string TGasketOrderNumber::GetDisplayText() const {
    return fAlias.empty() ? GasketToText(fGasket) : AliasText(fAlias);
}
// Names the bodies this gasket is limited to, separated by commas; an empty list means no limit.
// The generation is passed in because the gasket holds only the GUIDs of the bodies.
std::string TGasketOrderNumber::GetOnlyAtBodyString(const TSupplierOrderNumberGeneration& g) const {
    if (fOnlyAtBody.empty()) return TranslateText("Alle", 99, 204321);
    std::string out;
    // A GUID without a body rule is left out of the text, so the result can be empty although a
    // limit is set.
    for (const TGUID& b : fOnlyAtBody)
        if (auto rule = g.FindBodyOrderNumber(b)) out = JoinWithSeparator(out, rule->GetDisplayText(), ", ");
    return out;
}
IBaseOrderNumber TGasketOrderNumber::Clone() const {
    auto c = std::make_shared<TGasketOrderNumber>();
    c->Assign(*this);
    return c;
}
void TGasketOrderNumber::Assign(const TBaseOrderNumber& aSource) {
    const auto& s = As<TGasketOrderNumber>(aSource);
    TBaseOrderNumber::Assign(s);
    fGasket = s.fGasket;
    fOnlyAtBody = s.fOnlyAtBody;
}
bool TGasketOrderNumber::Equals(const TBaseOrderNumber& aOther) const {
    auto* o = dynamic_cast<const TGasketOrderNumber*>(&aOther);
    return o && TBaseOrderNumber::Equals(*o) && fGuid == o->fGuid && fGasket == o->fGasket &&
           fOnlyAtBody == o->fOnlyAtBody;
}

IBaseOrderNumber TDecorOrderNumber::Clone() const {
    auto c = std::make_shared<TDecorOrderNumber>();
    c->Assign(*this);
    return c;
}
void TDecorOrderNumber::Assign(const TBaseOrderNumber& aSource) {
    const auto& s = As<TDecorOrderNumber>(aSource);
    TBaseOrderNumber::Assign(s);
    fDecorSide = s.fDecorSide;
    fSurfaceType = s.fSurfaceType;
}
// Does not use the base comparison: side, surface type and order number are the values ReadElement
// and WriteToXML handle for a decor rule, and two rules alike in these are equal whatever their
// GUIDs.
bool TDecorOrderNumber::Equals(const TBaseOrderNumber& aOther) const {
    auto* o = dynamic_cast<const TDecorOrderNumber*>(&aOther);
    return o && fDecorSide == o->fDecorSide && fSurfaceType == o->fSurfaceType && fOrderNumber == o->fOrderNumber;
}

// The text comes from the alias, then from the lamination colour record, then from the word for no
// surface when the id is 0 or below. A positive id whose record is not found gives an empty text,
// so it can be told from no surface.
std::string TSurfaceOrderNumber::GetDisplayText() const {
    if (!fAlias.empty()) return AliasText(fAlias);
    if (fSurfaceID > 0) {
        tStLaminationColor rec{};
        return LaminationColorOf(fSurfaceID, fIsRALColor, rec) ? DecodeFileText(rec.Name.View(), true, true)
                                                               : std::string();
    }
    return TranslateText("Ohne", 99, 209873);
}
// True only for a positive surface id whose record exists and has a nonzero surface structure.
bool TSurfaceOrderNumber::GetLaminationColorFlag() const {
    if (fSurfaceID <= 0) return false;
    tStLaminationColor rec{};
    return LaminationColorOf(fSurfaceID, fIsRALColor, rec) && rec.SurfaceStructure != 0;
}
IBaseOrderNumber TSurfaceOrderNumber::Clone() const {
    auto c = std::make_shared<TSurfaceOrderNumber>();
    c->Assign(*this);
    return c;
}
void TSurfaceOrderNumber::Assign(const TBaseOrderNumber& aSource) {
    const auto& s = As<TSurfaceOrderNumber>(aSource);
    TBaseOrderNumber::Assign(s);
    fSurfaceID = s.fSurfaceID;
    fRecommendedBody = s.fRecommendedBody;
    fRecommendedGasket = s.fRecommendedGasket;
    fColorGroup = s.fColorGroup;
    fIsRALColor = s.fIsRALColor;
}
bool TSurfaceOrderNumber::Equals(const TBaseOrderNumber& aOther) const {
    auto* o = dynamic_cast<const TSurfaceOrderNumber*>(&aOther);
    return o && fSurfaceID == o->fSurfaceID && fRecommendedBody == o->fRecommendedBody &&
           fRecommendedGasket == o->fRecommendedGasket && fOrderNumber == o->fOrderNumber && fGuid == o->fGuid &&
           fIsRALColor == o->fIsRALColor;
}

// ---- colour-group dictionary ---------------------------------------------------------------------

ISurfaceOrderNumber TColorGroupDict::Find(const std::string& aGroup) const {
    // A linear search over pairs kept in insertion order; that order is also the one in which
    // WriteToXML writes the groups.
    for (const auto& [g, r] : fItems)
        if (g == aGroup) return r;
    return nullptr;
}
// A known group keeps its position and gets the new rule; an unknown one is appended. Each group
// therefore occurs once, which Find relies on when it returns the first match.
void TColorGroupDict::AddOrSetValue(const std::string& aGroup, const ISurfaceOrderNumber& aRule) {
    for (auto& [g, r] : fItems)
        if (g == aGroup) {
            r = aRule;
            return;
        }
    fItems.emplace_back(aGroup, aRule);
}
void TColorGroupDict::Remove(const std::string& aGroup) {
    std::erase_if(fItems, [&](const auto& e) { return e.first == aGroup; });
}

// ---- generation ----------------------------------------------------------------------------------

TSupplierOrderNumberGeneration::TSupplierOrderNumberGeneration()
    : fOrderNumberAll(TranslateText("Alle", 5, 486)),
      fAllBaseBodies(std::make_shared<TBodyOrderNumber>()),
      fAllGaskets(std::make_shared<TGasketOrderNumber>()),
      fAllDecors(std::make_shared<TSurfaceOrderNumber>()),
      fAllDecorsWithoutColorGroup(std::make_shared<TSurfaceOrderNumber>()),
      fLikeDecoroutside(std::make_shared<TSurfaceOrderNumber>()) {
    // The built-in rules are members and not entries of the lists, so WriteToXML does not write
    // them, Assign does not copy them and Clear leaves them in place.
    auto init = [&](TBaseOrderNumber& r, const TGUID& g, const std::string& alias, const std::string& number) {
        r.SetGuid(g);
        r.SetAlias(alias);
        r.SetOrderNumber(number);
    };
    init(*fAllBaseBodies, kAllBaseBodies, TranslateText("Alle Grundk\xC3\xB6rper", 99, 210984), fOrderNumberAll);
    init(*fAllGaskets, kAllGaskets, TranslateText("Alle Dichtungsfarben", 99, 210985), fOrderNumberAll);
    init(*fAllDecors, kAllDecors, TranslateText("Alle Dekore", 99, 210986), fOrderNumberAll);
    init(*fAllDecorsWithoutColorGroup, kAllDecorsWithoutColorGroup,
         TranslateText("Alle Dekore ohne Farbgruppe", 99, 210987), fOrderNumberAll);
    // The literal is split after \x9F because a hex escape takes in all hex digits that follow,
    // and the "e" of "en" would become part of it.
    init(*fLikeDecoroutside, kLikeDecorOutside, TranslateText("Wie Dekor Au\xC3\x9F" "en", 99, 210988),
         TranslateText("Wie Au\xC3\x9F" "en", 99, 211193));
}

// Checks the built-in rule for all bodies first, then the list in order. Null means that no rule
// has this GUID, and callers have to test for it.
IBodyOrderNumber TSupplierOrderNumberGeneration::FindBodyOrderNumber(const TGUID& g) const {
    if (g == fAllBaseBodies->GetGuid()) return fAllBaseBodies;
    for (const auto& r : fBodyOrderNumberList)
        if (r->GetGuid() == g) return r;
    return nullptr;
}
std::string TSupplierOrderNumberGeneration::GetBodyOrderNumberText(const TGUID& g) const {
    auto r = FindBodyOrderNumber(g);
    return r ? r->GetDisplayText() : std::string();
}
IGasketOrderNumber TSupplierOrderNumberGeneration::FindGasketOrderNumber(const TGUID& g) const {
    if (g == fAllGaskets->GetGuid()) return fAllGaskets;
    for (const auto& r : fGasketOrderNumberList)
        if (r->GetGuid() == g) return r;
    return nullptr;
}
std::string TSupplierOrderNumberGeneration::GetGasketOrderNumberText(const TGUID& g) const {
    auto r = FindGasketOrderNumber(g);
    return r ? r->GetDisplayText() : std::string();
}
// Decor sides have no built-in rule, so only the list is searched.
IDecorOrderNumber TSupplierOrderNumberGeneration::FindDecorOrderNumber(const TGUID& g) const {
    for (const auto& r : fDecorOrderNumberList)
        if (r->GetGuid() == g) return r;
    return nullptr;
}
// Checks the built-in rules and the colour-group rules before the surfaces of the list.
// Colour-group rules live only in the dictionaries, so a group is found here only once
// AddColorGroup or AssignColorGroupDicts has entered it.
ISurfaceOrderNumber TSupplierOrderNumberGeneration::FindSurfaceOrderNumberByGuid(const TGUID& g) const {
    if (g == fAllDecors->GetGuid()) return fAllDecors;
    if (g == fAllDecorsWithoutColorGroup->GetGuid()) return fAllDecorsWithoutColorGroup;
    if (auto it = fColorGroupGUIDToDecorDict.find(g); it != fColorGroupGUIDToDecorDict.end()) return it->second;
    if (g == fLikeDecoroutside->GetGuid()) return fLikeDecoroutside;
    for (const auto& r : fSurfaceOrderNumberList)
        if (r->GetGuid() == g) return r;
    return nullptr;
}
// A negative id means that the GUID names the rule, which is how the built-in and colour-group
// rules are reached. From 0 upwards the id alone decides and the GUID is ignored: (-1, GUID of all
// decors) gives the built-in rule, while (0, any GUID) gives the first list rule with surface id
// 0.
ISurfaceOrderNumber TSupplierOrderNumberGeneration::FindSurfaceOrderNumber(int32_t id, const TGUID& g) const {
    if (id < 0) return FindSurfaceOrderNumberByGuid(g);
    for (const auto& r : fSurfaceOrderNumberList)
        if (r->GetSurfaceID() == id) return r;
    return nullptr;
}
std::string TSupplierOrderNumberGeneration::GetSurfaceOrderNumberText(int32_t id, const TGUID& g) const {
    auto r = FindSurfaceOrderNumber(id, g);
    return r ? r->GetDisplayText() : std::string();
}

// Builds the rule that stands for all decors of one group. It is not put into the surface list, so
// it is neither written as a surface rule nor counted as a use of its group.
ISurfaceOrderNumber TSupplierOrderNumberGeneration::MakeColorGroupRule(const std::string& aGroup,
                                                                       const TGUID& aGuid) const {
    auto r = std::make_shared<TSurfaceOrderNumber>();
    r->SetGuid(aGuid);
    r->SetAlias(TranslateText("Alle Dekore aus Farbgruppe #", 99, 210983, aGroup));
    r->SetOrderNumber(fOrderNumberAll);
    r->SetColorGroup(aGroup);
    return r;
}

// Enters a group under its name and its GUID, with both dictionaries sharing one rule object. An
// empty name or a known group is ignored, so the GUID entered first stays.
void TSupplierOrderNumberGeneration::AddColorGroup(const std::string& aGroup, const TGUID& aGuid) {
    if (aGroup.empty() || fColorGroupToDecorDict.Find(aGroup)) return;
    auto r = MakeColorGroupRule(aGroup, aGuid);
    fColorGroupToDecorDict.AddOrSetValue(aGroup, r);
    fColorGroupGUIDToDecorDict[aGuid] = r;
}

// Matches the dictionaries to the surface rules before returning them: groups that no surface uses
// are dropped, and new ones get a fresh GUID. During reading it must not be called between the
// surface rules and their ColorGroupToGUID elements, because AddColorGroup would then ignore the
// stored GUIDs in favour of the fresh ones.
TColorGroupDict& TSupplierOrderNumberGeneration::GetColorGroupToDecorDict() {
    // Collected first and removed afterwards, since removing entries inside the loop would
    // invalidate its iterators.
    std::vector<std::string> stale;
    for (const auto& [group, rule] : fColorGroupToDecorDict) {
        const bool used = std::any_of(fSurfaceOrderNumberList.begin(), fSurfaceOrderNumberList.end(),
                                      [&](const auto& r) { return r->GetColorGroup() == group; });
        if (!used) stale.push_back(group);
    }
    for (const auto& group : stale) {
        // The GUID entry has to go before the group, as the rule found under the group supplies
        // the GUID.
        if (auto r = fColorGroupToDecorDict.Find(group)) fColorGroupGUIDToDecorDict.erase(r->GetGuid());
        fColorGroupToDecorDict.Remove(group);
    }
    // Several surfaces can share a group; once the first has entered it, Find keeps the others
    // from adding it again.
    for (const auto& r : fSurfaceOrderNumberList)
        if (!r->GetColorGroup().empty() && !fColorGroupToDecorDict.Find(r->GetColorGroup()))
            AddColorGroup(r->GetColorGroup(), NewGuid());
    return fColorGroupToDecorDict;
}

// Lists the elements that carry data and have a branch in ReadElement. The enclosing ones, such as
// BodyOrderNumbers, are not among them; a new branch needs its tag here too.
bool TSupplierOrderNumberGeneration::IsValidReadTag(const std::string& n) {
    for (const char* tag : {"BodyOrderNumber", "GasketOrderNumber", "DecorOrderNumber", "SurfaceOrderNumber",
                            "ActiveInVariant", "GasketOnlyAtBody", "ColorGroupToGUID"})
        if (SameName(n, tag)) return true;
    return false;
}

// Handles one element per call and appends to what is already there, so reading into a filled
// object adds to its rules. The nesting is not passed on in a usable form here: a child element
// belongs to the rule held in fLastOrderNumber, which makes the order of the elements matter.
void TSupplierOrderNumberGeneration::ReadElement(const std::string& n, int32_t, const TXmlAttributeDict& attrs) {
    auto guid = [](const std::string& v) { return TGUID::Parse(v); };
    // Attributes shared by the rule kinds. Each branch tests its own names first and passes the
    // rest on; unknown names are ignored.
    auto readBase = [&](TBaseOrderNumber& r, const std::string& a, const std::string& v) {
        if (SameName(a, "GUID")) r.SetGuid(guid(v));
        else if (SameName(a, "Alias")) r.SetAlias(v);
        else if (SameName(a, "Color")) r.SetColor(ValInt(v));
        else if (SameName(a, "OrderNumber")) r.SetOrderNumber(v);
        else if (SameName(a, "NotSelectableInPosProperties")) r.SetNotSelectableInPosProperties(IntToBool(ValInt(v)));
    };
    if (SameName(n, "BodyOrderNumber")) {
        auto r = std::make_shared<TBodyOrderNumber>();
        for (const auto& [a, v] : attrs) {
            if (SameName(a, "Body")) r->SetBody(static_cast<TBody>(LowByte(v)));
            else if (SameName(a, "BodyDecorPossibilities"))
                r->SetBodyDecorPossibilities(static_cast<TBodyDecorPossibilities>(LowByte(v)));
            else readBase(*r, a, v);
        }
        fBodyOrderNumberList.push_back(r);
        // Lets the ActiveInVariant elements that follow find this rule.
        fLastOrderNumber = r;
    } else if (SameName(n, "GasketOrderNumber")) {
        auto r = std::make_shared<TGasketOrderNumber>();
        for (const auto& [a, v] : attrs) {
            if (SameName(a, "Gasket")) r->SetGasket(static_cast<TGasket>(LowByte(v)));
            else readBase(*r, a, v);
        }
        fGasketOrderNumberList.push_back(r);
        fLastOrderNumber = r;
    } else if (SameName(n, "DecorOrderNumber")) {
        // Reads only the three values a decor rule is written with and leaves fLastOrderNumber
        // alone, because WriteToXML gives decor rules no child elements.
        auto r = std::make_shared<TDecorOrderNumber>();
        for (const auto& [a, v] : attrs) {
            if (SameName(a, "DecorSide")) r->SetDecorSide(static_cast<TDecorSide>(LowByte(v)));
            else if (SameName(a, "SurfaceType")) r->SetSurfaceType(static_cast<TSurfaceType>(LowByte(v)));
            else if (SameName(a, "OrderNumber")) r->SetOrderNumber(v);
        }
        fDecorOrderNumberList.push_back(r);
    } else if (SameName(n, "SurfaceOrderNumber")) {
        auto r = std::make_shared<TSurfaceOrderNumber>();
        // NotSelectableInPosProperties is kept away from readBase on purpose in this branch;
        // WriteToXML does not write it for surfaces either.
        for (const auto& [a, v] : attrs) {
            if (SameName(a, "SurfaceID")) r->SetSurfaceID(ValInt(v));
            else if (SameName(a, "RecommendedBody")) r->SetRecommendedBody(guid(v));
            else if (SameName(a, "RecommendedGasket")) r->SetRecommendedGasket(guid(v));
            else if (SameName(a, "ColorGroup")) r->SetColorGroup(v);
            else if (SameName(a, "IsRALColor")) r->SetIsRALColor(IntToBool(ValInt(v)));
            else if (!SameName(a, "NotSelectableInPosProperties")) readBase(*r, a, v);
        }
        // A surface stored without a GUID gets a new one, so that it can be referred to and found
        // by GUID.
        if (r->GetGuid().IsEmpty()) r->SetGuid(NewGuid());
        fSurfaceOrderNumberList.push_back(r);
        fLastOrderNumber = r;
    } else if (SameName(n, "ActiveInVariant")) {
        // A variant that comes before any body, gasket or surface rule has no owner and is
        // skipped.
        if (!fLastOrderNumber) return;
        for (const auto& [a, v] : attrs)
            if (SameName(a, "VarNumber") && !v.empty()) fLastOrderNumber->SetActiveInVariant(ValInt(v), true);
    } else if (SameName(n, "GasketOnlyAtBody")) {
        // The cast gives null both when there is no last rule and when it is not a gasket; the
        // element is ignored in either case.
        auto* gasket = dynamic_cast<TGasketOrderNumber*>(fLastOrderNumber.get());
        if (!gasket) return;
        for (const auto& [a, v] : attrs)
            if (SameName(a, "OnlyAtBodyGUID") && !v.empty()) gasket->GetOnlyAtBody().push_back(guid(v));
    } else if (SameName(n, "ColorGroupToGUID")) {
        // Both values are gathered before the group is entered, as the attributes may come in
        // either order.
        std::string group, g;
        for (const auto& [a, v] : attrs) {
            if (SameName(a, "ColorGroup")) group = v;
            else if (SameName(a, "GUID")) g = v;
        }
        AddColorGroup(group, g.empty() ? TGUID{} : guid(g));
    }
}

namespace {
// Writes nothing for an empty list. Reading then leaves the list empty too, which keeps the
// meaning of active in every variant.
void WriteVariants(TQuorEventWriter& w, const TBaseOrderNumber& r) {
    if (r.GetActiveInVariantList().empty()) return;
    w.WriteStartElement("ActiveInVariants");
    for (int32_t v : r.GetActiveInVariantList()) {
        TAttributeNameValueList a;
        a.Add("VarNumber", Num(v));
        w.WriteEmptyElement("ActiveInVariant", a);
    }
    w.WriteEndElement(false);
}
}  // namespace

// Writes the rules in list order and leaves out the enclosing element of an empty list. It is not
// const because fetching the colour groups at the end can change the dictionaries.
void TSupplierOrderNumberGeneration::WriteToXML(TQuorEventWriter& w) {
    if (!fBodyOrderNumberList.empty()) {
        w.WriteStartElement("BodyOrderNumbers");
        for (const auto& r : fBodyOrderNumberList) {
            TAttributeNameValueList a;
            a.Add("GUID", r->GetGuid().ToString());
            // Enums are written as the number of their low byte, which LowByte turns back when
            // reading.
            a.Add("Body", Num(static_cast<uint8_t>(r->GetBody())));
            a.Add("Alias", r->GetAlias());
            a.Add("Color", Num(r->GetColor()));
            a.Add("BodyDecorPossibilities", Num(static_cast<uint8_t>(r->GetBodyDecorPossibilities())));
            a.Add("OrderNumber", r->GetOrderNumber());
            a.Add("NotSelectableInPosProperties", Flag(r->GetNotSelectableInPosProperties()));
            // Opened as a full element and not as an empty one, since the variants follow as
            // children; ReadElement attaches them to this rule.
            w.WriteStartElement("BodyOrderNumber", a);
            WriteVariants(w, *r);
            w.WriteEndElement(false);
        }
        w.WriteEndElement(false);
    }
    if (!fGasketOrderNumberList.empty()) {
        w.WriteStartElement("GasketOrderNumbers");
        for (const auto& r : fGasketOrderNumberList) {
            TAttributeNameValueList a;
            a.Add("GUID", r->GetGuid().ToString());
            a.Add("Gasket", Num(static_cast<uint8_t>(r->GetGasket())));
            a.Add("Alias", r->GetAlias());
            a.Add("Color", Num(r->GetColor()));
            a.Add("OrderNumber", r->GetOrderNumber());
            a.Add("NotSelectableInPosProperties", Flag(r->GetNotSelectableInPosProperties()));
            w.WriteStartElement("GasketOrderNumber", a);
            WriteVariants(w, *r);
            // Has to stay inside the gasket's element, before the next rule is written, because
            // reading assigns these bodies to the last rule read.
            if (!r->GetOnlyAtBody().empty()) {
                w.WriteStartElement("GasketOnlyAtBodies");
                for (const TGUID& g : r->GetOnlyAtBody()) {
                    TAttributeNameValueList b;
                    b.Add("OnlyAtBodyGUID", g.ToString());
                    w.WriteEmptyElement("GasketOnlyAtBody", b);
                }
                w.WriteEndElement(false);
            }
            w.WriteEndElement(false);
        }
        w.WriteEndElement(false);
    }
    if (!fDecorOrderNumberList.empty()) {
        w.WriteStartElement("DecorOrderNumbers");
        for (const auto& r : fDecorOrderNumberList) {
            TAttributeNameValueList a;
            a.Add("DecorSide", Num(static_cast<uint8_t>(r->GetDecorSide())));
            a.Add("SurfaceType", Num(static_cast<uint8_t>(r->GetSurfaceType())));
            a.Add("OrderNumber", r->GetOrderNumber());
            w.WriteEmptyElement("DecorOrderNumber", a);
        }
        w.WriteEndElement(false);
    }
    if (!fSurfaceOrderNumberList.empty()) {
        w.WriteStartElement("SurfaceOrderNumbers");
        for (const auto& r : fSurfaceOrderNumberList) {
            TAttributeNameValueList a;
            a.Add("SurfaceID", Num(r->GetSurfaceID()));
            a.Add("Alias", r->GetAlias());
            a.Add("Color", Num(r->GetColor()));
            a.Add("RecommendedBody", r->GetRecommendedBody().ToString());
            a.Add("RecommendedGasket", r->GetRecommendedGasket().ToString());
            a.Add("OrderNumber", r->GetOrderNumber());
            a.Add("ColorGroup", r->GetColorGroup());
            a.Add("GUID", r->GetGuid().ToString());
            a.Add("IsRALColor", Flag(r->GetIsRALColor()));
            w.WriteStartElement("SurfaceOrderNumber", a);
            WriteVariants(w, *r);
            w.WriteEndElement(false);
        }
        w.WriteEndElement(false);
    }
    // Written even when there are no groups, and after the surfaces. The stored GUIDs keep
    // references to a colour-group rule valid after reading, where new ones would break them.
    w.WriteStartElement("ColorGroupToGUIDs");
    for (const auto& [group, rule] : GetColorGroupToDecorDict()) {
        TAttributeNameValueList a;
        a.Add("ColorGroup", group);
        a.Add("GUID", rule->GetGuid().ToString());
        w.WriteEmptyElement("ColorGroupToGUID", a);
    }
    w.WriteEndElement(false);
}

// The source is not const because its colour-group dictionaries are brought up to date before they
// are copied.
void TSupplierOrderNumberGeneration::Assign(TSupplierOrderNumberGeneration& o) {
    // Cleared first and filled with clones: appending the other's own rule objects would double
    // every rule on a second assign and let two suppliers change each other's rules.
    Clear();
    // The target's element type names the concrete rule class. The static cast from the base
    // pointer holds because each Clone creates an object of its own class.
    auto cloneAll = [](auto& target, const auto& source) {
        using Item = typename std::decay_t<decltype(target)>::value_type::element_type;
        for (const auto& r : source) target.push_back(std::static_pointer_cast<Item>(r->Clone()));
    };
    cloneAll(fBodyOrderNumberList, o.fBodyOrderNumberList);
    cloneAll(fGasketOrderNumberList, o.fGasketOrderNumberList);
    cloneAll(fDecorOrderNumberList, o.fDecorOrderNumberList);
    cloneAll(fSurfaceOrderNumberList, o.fSurfaceOrderNumberList);
    // Comes after the surfaces: the copied groups last only as long as surface rules of this
    // object use them, since the next GetColorGroupToDecorDict drops the others.
    AssignColorGroupDicts(o);
}

// Copies the groups with their GUIDs, so references made in the source also resolve here. Both
// dictionaries get the same clone, and the source keeps its own rule.
void TSupplierOrderNumberGeneration::AssignColorGroupDicts(TSupplierOrderNumberGeneration& o) {
    for (const auto& [group, rule] : o.GetColorGroupToDecorDict()) {
        auto copy = std::static_pointer_cast<TSurfaceOrderNumber>(rule->Clone());
        // If the group is already known under another GUID, that entry is removed; otherwise the
        // old GUID would still lead to the replaced rule.
        if (auto old = fColorGroupToDecorDict.Find(group)) fColorGroupGUIDToDecorDict.erase(old->GetGuid());
        fColorGroupToDecorDict.AddOrSetValue(group, copy);
        fColorGroupGUIDToDecorDict[rule->GetGuid()] = copy;
    }
}

// Empties the lists and dictionaries together so that no GUID leads to a removed rule. Resetting
// the last rule keeps a following child element from being attached to a rule that is no longer in
// a list.
void TSupplierOrderNumberGeneration::Clear() {
    fBodyOrderNumberList.clear();
    fGasketOrderNumberList.clear();
    fDecorOrderNumberList.clear();
    fSurfaceOrderNumberList.clear();
    fColorGroupToDecorDict.Clear();
    fColorGroupGUIDToDecorDict.clear();
    fLastOrderNumber.reset();
}

// Compares the four lists position by position, so a different order of the same rules counts as a
// difference. The colour-group dictionaries are not compared.
bool TSupplierOrderNumberGeneration::Equals(const TSupplierOrderNumberGeneration& o) const {
    auto same = [](const auto& a, const auto& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!a[i]->Equals(*b[i])) return false;
        return true;
    };
    return same(fBodyOrderNumberList, o.fBodyOrderNumberList) &&
           same(fGasketOrderNumberList, o.fGasketOrderNumberList) &&
           same(fDecorOrderNumberList, o.fDecorOrderNumberList) &&
           same(fSurfaceOrderNumberList, o.fSurfaceOrderNumberList);
}

// Replaces the placeholders of an order number one after another. Each step works on the result of
// the one before, so text inserted early can bring in placeholders for later steps: with "%ON" as
// the number, "A-%BO" as the colour's own number and "7" for the body, the result is "A-7". A
// placeholder whose rule is not found stays in the text, except where a later step covers it.
std::string TSupplierOrderNumberGeneration::ResolveOrderNumber(const ISupplierSubColor& aColor,
                                                               const std::string& aOrderNumber,
                                                               const TKfmPlaceholderReplacementDict* aRepl,
                                                               const std::string& aStocklengthExtension) const {
    std::string result = ReplaceLaminationPlaceholders(aOrderNumber);
    result = ReplaceAllOnce(result, "%SL", aStocklengthExtension);
    // Without a sub-colour only the lamination placeholders and the stock length extension can be
    // replaced; the others stay.
    if (!aColor) return result;
    const int32_t inside = aColor->GetDecorInside();
    const int32_t outside = aColor->GetDecorOutSide();
    // The colour's own number is inserted after the first pass over the lamination placeholders
    // and therefore needs its own.
    result = ReplaceAllOnce(result, "%ON", ReplaceLaminationPlaceholders(aColor->GetOrderNumber()));
    if (auto body = FindBodyOrderNumber(aColor->GetBody()))
        result = ReplaceAllOnce(result, "%BO", RuleOrderNumber(*body, aRepl));
    if (auto in = FindSurfaceOrderNumber(inside, aColor->GetDecorInsideGUID())) {
        result = ReplaceAllOnce(result, "%FI", RuleOrderNumber(*in, aRepl));
        // %FL stands for a single decor: equal ids on both sides, or a decor inside only. With 5
        // and 5 or with 5 and 0, the number of surface 5 is used.
        if (inside == outside || (inside > 0 && outside == 0)) result = ReplaceAllOnce(result, "%FL", in->GetOrderNumber());
    }
    if (auto out = FindSurfaceOrderNumber(outside, aColor->GetDecorOutSideGUID())) {
        result = ReplaceAllOnce(result, "%FO", RuleOrderNumber(*out, aRepl));
        // The counterpart for a decor outside only: 0 and 7 give the number of surface 7.
        if (inside == 0 && outside > 0) result = ReplaceAllOnce(result, "%FL", RuleOrderNumber(*out, aRepl));
    }
    if (auto gasket = FindGasketOrderNumber(aColor->GetGasket()))
        result = ReplaceAllOnce(result, "%GA", RuleOrderNumber(*gasket, aRepl));
    // Catches a %FL that is still there when the sides differ, as with 5 and 7, and puts the text
    // for a special make in its place. It has to follow the two cases above, which have already
    // used up %FL when one side alone has a decor and its rule was found.
    if (inside != outside) result = ReplaceAllOnce(result, "%FL", TranslateText("_Sonderanfertigung", 99, 210418));
    // Comes last and is replaced in any case; when no decor rule fits, %FS is simply removed.
    return ReplaceAllOnce(result, "%FS", GetDecorSideOrderNumber(aColor, aRepl));
}

// Finds the decor rule by two keys, the side or sides that carry a decor and the colour kind of
// the surface. The first rule that matches both supplies the number, and an empty text means there
// is none.
std::string TSupplierOrderNumberGeneration::GetDecorSideOrderNumber(const ISupplierSubColor& aColor,
                                                                    const TKfmPlaceholderReplacementDict* aRepl) const {
    if (!aColor) return {};
    const int32_t inside = aColor->GetDecorInside();
    const int32_t outside = aColor->GetDecorOutSide();
    // Only positive ids count as a decor. A negative id, which stands for a rule named by GUID,
    // fits none of the cases and leaves the side at Without.
    TDecorSide side = TDecorSide::Without;
    if (inside > 0 && outside == 0) side = TDecorSide::Inside;
    else if (inside == 0 && outside > 0) side = TDecorSide::Outside;
    else if (inside > 0 && outside > 0) side = TDecorSide::Both;
    // Writes the type only when both the surface rule and its lamination colour record are found,
    // so a failed lookup keeps the earlier value.
    auto typeOf = [&](int32_t number, const TGUID& g, uint8_t& type) {
        auto rule = FindSurfaceOrderNumber(number, g);
        if (!rule) return false;
        tStLaminationColor rec{};
        if (!LaminationColorOf(rule->GetSurfaceID(), rule->GetIsRALColor(), rec)) return false;
        type = rec.ColorKind;
        return true;
    };
    // Stays 0 when neither side has a decor or the lookup fails; then only a rule whose surface
    // type has the value 0 can match.
    uint8_t type = 0;
    if (side == TDecorSide::Inside) typeOf(inside, aColor->GetDecorInsideGUID(), type);
    else if (side == TDecorSide::Outside) typeOf(outside, aColor->GetDecorOutSideGUID(), type);
    else if (side == TDecorSide::Both) {
        typeOf(inside, aColor->GetDecorInsideGUID(), type);
        // With decor on both sides, paint inside settles the type. Otherwise the outside surface
        // decides, and the inside type remains only if the outside lookup fails.
        if (type != static_cast<uint8_t>(TSurfaceType::Paint)) typeOf(outside, aColor->GetDecorOutSideGUID(), type);
    }
    for (const auto& r : fDecorOrderNumberList)
        if (r->GetDecorSide() == side && static_cast<uint8_t>(r->GetSurfaceType()) == type)
            return RuleOrderNumber(*r, aRepl);
    return {};
}

namespace {
// Turns a found rule into its display text and variant list, and null into an empty optional. An
// empty variant list still means every variant.
template <class R>
std::optional<TSubColorRule> AsSubColorRule(const R& r) {
    if (!r) return std::nullopt;
    return TSubColorRule{r->GetDisplayText(), r->GetActiveInVariantList()};
}
}  // namespace

// Passes the lookup to the generation, so the same rule applies here: a negative surface id
// selects by GUID, any other by the id.
std::optional<TSubColorRule> TSupplierOrderNumberGeneration::TSubColorRules::FindSurfaceOrderNumber(
    int32_t aSurface, const TGUID& aGuid) {
    return AsSubColorRule(fGeneration.FindSurfaceOrderNumber(aSurface, aGuid));
}
std::optional<TSubColorRule> TSupplierOrderNumberGeneration::TSubColorRules::FindGasketOrderNumber(const TGUID& aGuid) {
    return AsSubColorRule(fGeneration.FindGasketOrderNumber(aGuid));
}
std::optional<TSubColorRule> TSupplierOrderNumberGeneration::TSubColorRules::FindBodyOrderNumber(const TGUID& aGuid) {
    return AsSubColorRule(fGeneration.FindBodyOrderNumber(aGuid));
}

}  // namespace quor
