/*
 * Holds a supplier's tables in memory (variant data, connections, variables, dual-colour
 * combinations, profile compounds, system attributes, selection counts) and moves each to and from
 * XML. On reading, ReadElement gets one element at a time with its attributes and adds to what is
 * already there, without clearing first. The two tables with child elements remember the entry
 * read last in fReading, so children must arrive after their parent. On writing, an empty table
 * produces no element at all. Variant data, connections and profile compounds also carry a keeper
 * that collects unknown attributes on reading and writes them out again.
 */
#include "suppliers/SupplierTables.h"

#include <algorithm>

#include "base/Basics.CodeTables.h"
#include "base/winlog.h"
#include "suppliers/SupplierSubColor.h"
#include "xml/QuorXmlSax.h"

namespace quor {

namespace {

std::string Num(int64_t v) { return std::to_string(v); }

// An attribute without a name is skipped. A return inside f ends only the current attribute, not
// the loop.
template <class F>
void ForEachNamed(const TXmlAttributeDict& aAttributes, F f) {
    for (const auto& [n, v] : aAttributes)
        if (!n.empty()) f(n, v);
}

// The first attribute of that name decides, and a missing one gives 0, so a caller cannot tell an
// absent attribute from a stored 0.
int32_t IntOr0(const TXmlAttributeDict& a, const char* aName) {
    for (const auto& [n, v] : a)
        if (SameName(n, aName)) return ValInt(v);
    return 0;
}

}  // namespace

std::string AnsiBytesToUtf8(std::string_view aBytes) {
    std::string out;
    // unsigned char keeps bytes from 0x80 up in the range 128 to 255; a plain char may be signed
    // and would make them negative.
    for (unsigned char b : aBytes) AppendUtf8(out, AnsiByteToCodePoint(b));
    return out;
}

// Utf8NextCodePoint moves i forward, which is why the loop header has no step. Each code point
// yields exactly one byte, and one without an ANSI byte becomes '?', so converting back with
// AnsiBytesToUtf8 does not restore it.
std::string Utf8ToAnsiBytes(std::string_view aText) {
    std::string out;
    for (std::size_t i = 0; i < aText.size();) {
        uint8_t b = 0;
        out += CodePointToAnsiByte(Utf8NextCodePoint(aText, i), b) ? static_cast<char>(b) : '?';
    }
    return out;
}

// ---- price-variant data -----------------------------------------------------------------------

TSupplierVariantData::TSupplierVariantData() : fNotAssignableNodes(std::make_unique<tNotAssignableNodes>("")) {}

std::unique_ptr<TSupplierVariantData> TSupplierVariantData::Clone() const {
    auto d = std::make_unique<TSupplierVariantData>();
    d->Assign(*this);
    return d;
}

// Copies the values only. The keeper of unknown attributes stays with its owner, so a clone starts
// with the empty keeper from the constructor.
void TSupplierVariantData::Assign(const TSupplierVariantData& o) {
    Version = o.Version;
    PriceLevel = o.PriceLevel;
    ArticleLevel = o.ArticleLevel;
    DiscountGroupCategory = o.DiscountGroupCategory;
    FreeProfileColorsAvailable = o.FreeProfileColorsAvailable;
}

bool TSupplierVariantData::Equals(const TSupplierVariantData& o) const {
    return Version == o.Version && PriceLevel == o.PriceLevel && ArticleLevel == o.ArticleLevel &&
           DiscountGroupCategory == o.DiscountGroupCategory && FreeProfileColorsAvailable == o.FreeProfileColorsAvailable;
}

// FreeProfileColorsAvailable counts as empty when true. An entry with zeros everywhere but false
// here is therefore not empty, and WriteToXML stores it.
bool TSupplierVariantData::IsEmpty() const {
    return Version == 0 && PriceLevel == 0 && ArticleLevel == 0 && DiscountGroupCategory == 0 &&
           FreeProfileColorsAvailable;
}

// The dictionary keeps ownership; the pointer is valid until the entry is replaced or the
// dictionary is cleared or destroyed.
TSupplierVariantData* TSupplierVariantDataDict::Find(int32_t aVariant) const {
    auto it = fItems.find(aVariant);
    return it == fItems.end() ? nullptr : it->second.get();
}

// Replaces and destroys existing data of the variant, which ends pointers got from Find. aData
// must not be null, since Equals, Assign and WriteToXML dereference each entry unchecked.
void TSupplierVariantDataDict::AddOrSetValue(int32_t aVariant, std::unique_ptr<TSupplierVariantData> aData) {
    fItems[aVariant] = std::move(aData);
}

void TSupplierVariantDataDict::Assign(const TSupplierVariantDataDict& o) {
    fItems.clear();
    for (const auto& [n, d] : o.fItems) fItems[n] = d->Clone();
}

bool TSupplierVariantDataDict::Equals(const TSupplierVariantDataDict& o) const {
    // With equal sizes and each of our numbers found in o, the two hold the same numbers, so o
    // needs no second pass.
    if (fItems.size() != o.fItems.size()) return false;
    for (const auto& [n, d] : fItems) {
        const TSupplierVariantData* other = o.Find(n);
        if (!other || !d->Equals(*other)) return false;
    }
    return true;
}

void TSupplierVariantDataDict::WriteToXML(TQuorEventWriter& aWriter) const {
    if (fItems.empty()) return;
    aWriter.WriteStartElement("Variants");
    for (const auto& [n, d] : fItems) {
        // Data without content is left out, so Find returns null for that variant once the file is
        // read into a fresh dictionary.
        if (d->IsEmpty()) continue;
        TAttributeNameValueList a;
        a.Add("Index", Num(n));
        a.Add("Version", Num(d->Version));
        a.Add("PriceLevel", DateTimeToTextISO(d->PriceLevel));
        a.Add("ArticleLevel", DateTimeToTextISO(d->ArticleLevel));
        a.Add("DiscountGroupCategory", Num(d->DiscountGroupCategory));
        a.Add("FreeProfileColorsAvailable", d->FreeProfileColorsAvailable ? "1" : "0");
        d->fNotAssignableNodes->WriteAttributesToList(a);
        aWriter.WriteEmptyElement("SupplierVariantData", a);
    }
    aWriter.WriteEndElement(false);
}

// Adds one entry per call and leaves the others in place. Without an Index attribute the entry
// lands under 0, and a later element with the same Index replaces the earlier one.
void TSupplierVariantDataDict::ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes) {
    auto d = std::make_unique<TSupplierVariantData>();
    // The constructor's keeper has an empty name; this one carries the element's, and the
    // unmatched attributes gathered below go back out through WriteToXML.
    d->fNotAssignableNodes = std::make_unique<tNotAssignableNodes>(aElementName);
    int32_t index = 0;
    ForEachNamed(aAttributes, [&](const std::string& n, const std::string& v) {
        if (SameName(n, "Index")) index = ValInt(v);
        else if (SameName(n, "Version")) d->Version = ValInt(v);
        else if (SameName(n, "PriceLevel")) d->PriceLevel = ISOTextToDate(v);
        else if (SameName(n, "ArticleLevel")) d->ArticleLevel = ISOTextToDate(v);
        else if (SameName(n, "DiscountGroupCategory")) d->DiscountGroupCategory = ValInt(v);
        else if (SameName(n, "FreeProfileColorsAvailable")) d->FreeProfileColorsAvailable = IntToBool(ValInt(v));
        else d->fNotAssignableNodes->AddNotAssignableAttribute({n, v});
    });
    fItems[index] = std::move(d);
}

// ---- connections ------------------------------------------------------------------------------

TConnectionData::TConnectionData() : fNotAssignableNodes(std::make_unique<tNotAssignableNodes>("")) {}

std::shared_ptr<TConnectionData> TConnectionData::Clone() const {
    auto c = std::make_shared<TConnectionData>();
    c->Assign(*this);
    return c;
}

void TConnectionData::Assign(const TConnectionData& o) {
    fCorner = o.fCorner;
    fT = o.fT;
    fCornerType = o.fCornerType;
    fTType = o.fTType;
}

bool TConnectionData::Equals(const TConnectionData& o) const {
    return fCorner == o.fCorner && fT == o.fT && fCornerType == o.fCornerType && fTType == o.fTType;
}

// Returns the stored object itself, so changes made through it change this dictionary. Use Clone
// for an independent copy.
IConnectionData TConnectionDict::GetData(int32_t aIndex) const {
    auto it = fItems.find(aIndex);
    return it == fItems.end() ? nullptr : it->second;
}

// Null removes the entry. That and Ensure keep null out of the map, which the loops in Equals,
// Assign and WriteToXML rely on. The object is shared with the caller, not copied.
void TConnectionDict::SetData(int32_t aIndex, const IConnectionData& aValue) {
    fItems.erase(aIndex);
    if (aValue) fItems[aIndex] = aValue;
}

THerstVarName TConnectionDict::GetTConnection(int32_t i) const {
    auto d = GetData(i);
    return d ? d->fT : THerstVarName();
}
THerstVarName TConnectionDict::GetCornerConnection(int32_t i) const {
    auto d = GetData(i);
    return d ? d->fCorner : THerstVarName();
}
uint8_t TConnectionDict::GetTConnectionType(int32_t i) const {
    auto d = GetData(i);
    return d ? d->fTType : 0;
}
uint8_t TConnectionDict::GetCornerConnectionType(int32_t i) const {
    auto d = GetData(i);
    return d ? d->fCornerType : 0;
}

IConnectionData TConnectionDict::Ensure(int32_t aIndex) {
    // A reference into the map: for a new index operator[] first inserts null, and the next line
    // fills that slot before the function returns.
    auto& d = fItems[aIndex];
    if (!d) d = std::make_shared<TConnectionData>();
    return d;
}

// An entry goes once both names are empty, and its two types go with it. With corner "A" and T
// "B", clearing T keeps the entry for "A"; clearing the corner afterwards erases it. An unknown
// index gets an entry even for an empty name.
void TConnectionDict::SetTConnection(int32_t i, const THerstVarName& v) {
    auto d = GetData(i);
    if (d && v.Length() == 0 && d->fCorner.Length() == 0) {
        fItems.erase(i);
        return;
    }
    Ensure(i)->fT = v;
}

void TConnectionDict::SetCornerConnection(int32_t i, const THerstVarName& v) {
    auto d = GetData(i);
    if (d && v.Length() == 0 && d->fT.Length() == 0) {
        fItems.erase(i);
        return;
    }
    Ensure(i)->fCorner = v;
}

// Setting a type creates the entry if needed, but WriteToXML leaves out entries without a name, so
// a type alone is not saved.
void TConnectionDict::SetTConnectionType(int32_t i, uint8_t v) { Ensure(i)->fTType = v; }
void TConnectionDict::SetCornerConnectionType(int32_t i, uint8_t v) { Ensure(i)->fCornerType = v; }

void TConnectionDict::Assign(const TConnectionDict& o) {
    fItems.clear();
    // Deep copies, so later changes to an entry of either dictionary do not show in the other.
    for (const auto& [i, d] : o.fItems) fItems[i] = d->Clone();
}

bool TConnectionDict::Equals(const TConnectionDict& o) const {
    if (fItems.size() != o.fItems.size()) return false;
    for (const auto& [i, d] : fItems) {
        auto other = o.GetData(i);
        if (!other || !d->Equals(*other)) return false;
    }
    return true;
}

void TConnectionDict::WriteToXML(TQuorEventWriter& aWriter) const {
    if (fItems.empty()) return;
    aWriter.WriteStartElement("Connections");
    for (const auto& [i, d] : fItems) {
        if (d->fCorner.Length() == 0 && d->fT.Length() == 0) continue;
        TAttributeNameValueList a;
        a.Add("Index", Num(i));
        if (d->fCorner.Length() > 0) {
            // ReadElement ignores this text and restores the name from the Mime attribute alone,
            // so changing only the text in a file has no effect.
            a.Add("CornerConnection", AnsiBytesToUtf8(d->fCorner.View()));
            a.Add("CornerConnectionType", Num(d->fCornerType));
            a.Add("CornerConnectionMime", EncodeBase64ShortStr(d->fCorner));
        }
        if (d->fT.Length() > 0) {
            a.Add("TConnection", AnsiBytesToUtf8(d->fT.View()));
            a.Add("TConnectionType", Num(d->fTType));
            a.Add("TConnectionMime", EncodeBase64ShortStr(d->fT));
        }
        d->fNotAssignableNodes->WriteAttributesToList(a);
        aWriter.WriteEmptyElement("ConnectionData", a);
    }
    aWriter.WriteEndElement(false);
}

void TConnectionDict::ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes) {
    auto d = std::make_shared<TConnectionData>();
    d->fNotAssignableNodes = std::make_unique<tNotAssignableNodes>(aElementName);
    int32_t index = 0;
    // The plain names must be matched although they are dropped: falling through to the last
    // branch would put them in the keeper, and WriteToXML would then write them twice. Types are
    // cut to the low byte, so 258 is read as 2.
    ForEachNamed(aAttributes, [&](const std::string& n, const std::string& v) {
        if (SameName(n, "Index")) index = ValInt(v);
        else if (SameName(n, "CornerConnectionMime")) d->fCorner.Assign(DecodeBase64(v));
        else if (SameName(n, "TConnectionMime")) d->fT.Assign(DecodeBase64(v));
        else if (SameName(n, "CornerConnectionType")) d->fCornerType = static_cast<uint8_t>(ValInt(v) & 0xFF);
        else if (SameName(n, "TConnectionType")) d->fTType = static_cast<uint8_t>(ValInt(v) & 0xFF);
        else if (SameName(n, "CornerConnection") || SameName(n, "TConnection")) return;
        else d->fNotAssignableNodes->AddNotAssignableAttribute({n, v});
    });
    SetData(index, d);
}

// ---- variables --------------------------------------------------------------------------------

std::string TSupplierVariablesDict::GetVariable(int32_t aIndex) const {
    auto it = fItems.find(aIndex);
    return it == fItems.end() ? std::string() : it->second;
}

// An empty value removes the variable, so GetVariable gives the same result for unset and empty.
// aIndex should be 1 or more, since ReadElement drops lower ones.
void TSupplierVariablesDict::SetVariable(int32_t aIndex, const std::string& aValue) {
    if (aValue.empty()) fItems.erase(aIndex);
    else fItems[aIndex] = aValue;
}

void TSupplierVariablesDict::WriteToXML(TQuorEventWriter& aWriter) const {
    if (fItems.empty()) return;
    aWriter.WriteStartElement("Variables");
    for (const auto& [i, v] : fItems) {
        TAttributeNameValueList a;
        a.Add("Index", Num(i));
        a.Add("Value", v);
        aWriter.WriteEmptyElement("Variable", a);
    }
    aWriter.WriteEndElement(false);
}

void TSupplierVariablesDict::ReadElement(const std::string&, const TXmlAttributeDict& aAttributes) {
    int32_t index = 0;
    std::string value;
    ForEachNamed(aAttributes, [&](const std::string& n, const std::string& v) {
        if (SameName(n, "Index")) index = ValInt(v);
        else if (SameName(n, "Value")) value = v;
    });
    // Tested after the loop because Index and Value can come in either order.
    if (index > 0 && !value.empty()) fItems[index] = value;
}

// ---- dual-colour combinations -----------------------------------------------------------------

std::shared_ptr<TDualColorCombination> TDualColorCombination::Clone() const {
    return std::make_shared<TDualColorCombination>(*this);
}

// Surface types are the stored colour numbers plus 100: ColorInside 5 and ColorOutside 7 match
// type 105 at [0] and 107 at [1]. The loop does not stop at a hit, so the last matching
// combination wins; null if none matches.
IDualColorCombination TDualColorCombinationList::FindByColor(const tOberfl& aColor) const {
    IDualColorCombination found;
    for (const auto& c : fItems)
        if (c->ColorInside + 100 == aColor[0].art && c->ColorOutside + 100 == aColor[1].art) found = c;
    return found;
}

std::unique_ptr<TDualColorCombinationList> TDualColorCombinationList::Clone() const {
    auto l = std::make_unique<TDualColorCombinationList>();
    l->Assign(*this);
    return l;
}

void TDualColorCombinationList::Assign(const TDualColorCombinationList& o) {
    fItems.clear();
    for (const auto& c : o.fItems) fItems.push_back(c->Clone());
}

// Compares by position: the same combinations in another order count as different.
bool TDualColorCombinationList::Equals(const TDualColorCombinationList& o) const {
    if (fItems.size() != o.fItems.size()) return false;
    for (std::size_t i = 0; i < fItems.size(); ++i)
        if (!fItems[i]->Equals(*o.fItems[i])) return false;
    return true;
}

void TDualColorCombinationList::WriteToXML(TQuorEventWriter& aWriter) const {
    if (fItems.empty()) return;
    aWriter.WriteStartElement("DualColorCombinations");
    for (const auto& c : fItems) {
        TAttributeNameValueList a;
        a.Add("ColorInside", Num(c->ColorInside));
        a.Add("ColorOutside", Num(c->ColorOutside));
        a.Add("TargetColor", Num(c->TargetColor));
        aWriter.WriteEmptyElement("DualColorCombination", a);
    }
    aWriter.WriteEndElement(false);
}

void TDualColorCombinationList::ReadElement(const std::string&, const TXmlAttributeDict& aAttributes) {
    auto c = std::make_shared<TDualColorCombination>();
    ForEachNamed(aAttributes, [&](const std::string& n, const std::string& v) {
        if (SameName(n, "ColorInside")) c->ColorInside = ValInt(v);
        else if (SameName(n, "ColorOutside")) c->ColorOutside = ValInt(v);
        else if (SameName(n, "TargetColor")) c->TargetColor = ValInt(v);
    });
    // Appended without a check for duplicates; of two entries with the same colours FindByColor
    // then returns the later one.
    fItems.push_back(c);
}

// ---- profile-compound data --------------------------------------------------------------------

TProfileCompoundInfo::TProfileCompoundInfo() : fNotAssignableNodes(std::make_unique<tNotAssignableNodes>("")) {}

std::shared_ptr<TProfileCompoundInfo> TProfileCompoundInfo::Clone() const {
    auto c = std::make_shared<TProfileCompoundInfo>();
    c->Assign(*this);
    return c;
}

void TProfileCompoundInfo::Assign(const TProfileCompoundInfo& o) {
    fProfileCompound = o.fProfileCompound;
    DisplayableName = o.DisplayableName;
    fExcludedVariants = o.fExcludedVariants;
    fEModul = o.fEModul;
}

// The list names exceptions, unlike the one in TSupplierSystemAttribute: empty means excluded
// nowhere.
bool TProfileCompoundInfo::IsExcludedInVariant(int32_t aVarNumber) const {
    return std::find(fExcludedVariants.begin(), fExcludedVariants.end(), aVarNumber) != fExcludedVariants.end();
}

// Order counts twice, for the compounds in the list and for the excluded variants in each, so {1,
// 2} and {2, 1} differ.
bool TProfileCompoundInfoList::Equals(const TProfileCompoundInfoList& o) const {
    if (fItems.size() != o.fItems.size()) return false;
    for (std::size_t i = 0; i < fItems.size(); ++i) {
        const auto& a = *fItems[i];
        const auto& b = *o.fItems[i];
        if (a.fProfileCompound != b.fProfileCompound || a.DisplayableName != b.DisplayableName ||
            a.fEModul != b.fEModul || a.fExcludedVariants != b.fExcludedVariants)
            return false;
    }
    return true;
}

void TProfileCompoundInfoList::WriteToXML(TQuorEventWriter& aWriter) const {
    if (fItems.empty()) return;
    aWriter.WriteStartElement("ProfileCompoundData");
    for (const auto& c : fItems) {
        TAttributeNameValueList a;
        a.Add("ProfileCompound", Num(c->fProfileCompound));
        a.Add("ProfileCompoundDisplayableName", c->DisplayableName);
        a.Add("ProfileCompoundEModul", SupplierDecimalToText(c->fEModul, 12));
        c->fNotAssignableNodes->WriteAttributesToList(a);
        aWriter.WriteStartElement("ProfileCompoundInfo", a);
        // One child element per excluded variant, which is why the compound is written as an open
        // element rather than an empty one.
        for (int32_t v : c->fExcludedVariants)
            aWriter.WriteEmptyElement("ProfileCompoundVariant", TAttributeNameValuePair("ExcludedVarIndex", Num(v)));
        aWriter.WriteEndElement(false);
    }
    aWriter.WriteEndElement(false);
}

// Called once per element, parent before children: fReading remembers the compound read last, and
// each ProfileCompoundVariant that follows adds to it. Such a child ahead of the first compound is
// ignored.
void TProfileCompoundInfoList::ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes) {
    if (SameName(aElementName, "ProfileCompoundInfo")) {
        auto c = std::make_shared<TProfileCompoundInfo>();
        c->fNotAssignableNodes = std::make_unique<tNotAssignableNodes>(aElementName);
        ForEachNamed(aAttributes, [&](const std::string& n, const std::string& v) {
            if (SameName(n, "ProfileCompound")) c->fProfileCompound = static_cast<uint8_t>(ValInt(v) & 0xFF);
            else if (SameName(n, "ProfileCompoundDisplayableName")) c->DisplayableName = v;
            else if (SameName(n, "ProfileCompoundEModul")) c->fEModul = SupplierTextToDecimal(v);
            else c->fNotAssignableNodes->AddNotAssignableAttribute({n, v});
        });
        // List and fReading share the object, so variants added later through fReading appear in
        // the list entry.
        fItems.push_back(c);
        fReading = c;
    } else if (SameName(aElementName, "ProfileCompoundVariant") && fReading) {
        for (const auto& [n, v] : aAttributes)
            if (SameName(n, "ExcludedVarIndex")) fReading->fExcludedVariants.push_back(ValInt(v));
    }
}

// ---- system attributes ------------------------------------------------------------------------

void TSupplierSystemAttribute::SetActiveInVariant(int32_t aVariant, bool aActive) {
    SetNumberInList(fVariants, aVariant, aActive);
}

// An empty list stands for all variants. With {2, 5} the attribute is active in 2 and 5 only; when
// the last number is removed it is active everywhere.
bool TSupplierSystemAttribute::IsActiveInVariant(int32_t aVariant) const {
    return fVariants.empty() || std::find(fVariants.begin(), fVariants.end(), aVariant) != fVariants.end();
}

bool TSupplierSystemAttribute::Equals(const TSupplierSystemAttribute& o) const {
    return fSystemID == o.fSystemID && fSystemAttributeID == o.fSystemAttributeID &&
           fDescription.View() == o.fDescription.View() && fPreselectedAt.Equals(&o.fPreselectedAt) &&
           fOnlyAt.Equals(&o.fOnlyAt) && fDrawingGUID == o.fDrawingGUID && fAlwaysSelected == o.fAlwaysSelected;
}

void TSupplierSystemAttributeList::Assign(const TSupplierSystemAttributeList& o) {
    fItems.clear();
    for (const auto& a : o.fItems) fItems.push_back(a->Clone());
}

std::unique_ptr<TSupplierSystemAttributeList> TSupplierSystemAttributeList::Clone() const {
    auto l = std::make_unique<TSupplierSystemAttributeList>();
    l->Assign(*this);
    return l;
}

bool TSupplierSystemAttributeList::Equals(const TSupplierSystemAttributeList& o) const {
    if (fItems.size() != o.fItems.size()) return false;
    for (std::size_t i = 0; i < fItems.size(); ++i)
        if (!o.fItems[i]->Equals(*fItems[i])) return false;
    return true;
}

ISupplierSystemAttribute TSupplierSystemAttributeList::FindByIDs(int16_t aSystemID, int16_t aAttr) const {
    for (const auto& a : fItems)
        if (a->GetSystemID() == aSystemID && a->GetSystemAttributeID() == aAttr) return a;
    return nullptr;
}

bool TSupplierSystemAttributeList::SystemHasEntries(int16_t aSystemID) const {
    return std::any_of(fItems.begin(), fItems.end(), [&](const auto& a) { return a->GetSystemID() == aSystemID; });
}

// Matches by the two IDs alone, so x need not be an element of this list. The first hit counts; -1
// means none.
int32_t TSupplierSystemAttributeList::IndexOfSystemAttribute(const TSupplierSystemAttribute& x) const {
    for (std::size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i]->GetSystemID() == x.GetSystemID() && fItems[i]->GetSystemAttributeID() == x.GetSystemAttributeID())
            return static_cast<int32_t>(i);
    return -1;
}

void TSupplierSystemAttributeList::WriteToXML(TQuorEventWriter& aWriter) const {
    if (fItems.empty()) return;
    aWriter.WriteStartElement("SupplierSystemAttributes");
    for (const auto& s : fItems) {
        TAttributeNameValueList a;
        a.Add("SystemID", Num(s->GetSystemID()));
        a.Add("SystemAttributeID", Num(s->GetSystemAttributeID()));
        a.Add("SystemDescription", AnsiBytesToUtf8(s->GetDescription().View()));
        a.Add("SystemDrawingGUID", s->GetDrawingGUID());
        a.Add("AlwaysSelected", s->GetAlwaysSelected() ? "1" : "0");
        aWriter.WriteStartElement("SupplierSystemAttribute", a);
        // An ID of 0 or less is left out, and ReadElement turns the missing attribute into 0. A
        // pair of system 12 and attribute 0 is written with the system ID only and comes back as
        // 12 and 0.
        auto pairs = [&](const TStSystemAttributeSelectionList& l, const char* element, const char* sysName,
                         const char* attrName) {
            for (const auto& p : l.Items) {
                TAttributeNameValueList pa;
                if (p.SystemId > 0) pa.Add(sysName, Num(p.SystemId));
                if (p.SystemAttributeID > 0) pa.Add(attrName, Num(p.SystemAttributeID));
                aWriter.WriteEmptyElement(element, pa);
            }
        };
        pairs(s->GetPreselectedAt(), "SystemAttributePreselectedAt", "PreselectedAtSystemID",
              "PreselectedAtSystemAttributeID");
        pairs(s->GetOnlyAt(), "SystemAttributeOnlyAt", "OnlyAtSystemID", "OnlyAtSystemAttributeID");
        // Without this group the list stays empty on reading, which means active in every variant.
        // ReadElement has no case for the group element itself and takes the numbers from its
        // children.
        if (!s->GetVariantsList().empty()) {
            aWriter.WriteStartElement("SystemAttributeVariants");
            for (int32_t v : s->GetVariantsList())
                aWriter.WriteEmptyElement("SystemAttributeVariant", TAttributeNameValuePair("VarNumber", Num(v)));
            aWriter.WriteEndElement(false);
        }
        aWriter.WriteEndElement(false);
    }
    aWriter.WriteEndElement(false);
}

// Works across calls: a SupplierSystemAttribute starts an entry and becomes fReading, and the
// child elements after it fill that entry until the next one starts. Children ahead of the first
// entry are ignored, and unknown attributes are dropped.
void TSupplierSystemAttributeList::ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes) {
    if (SameName(aElementName, "SupplierSystemAttribute")) {
        auto s = std::make_shared<TSupplierSystemAttribute>();
        ForEachNamed(aAttributes, [&](const std::string& n, const std::string& v) {
            if (SameName(n, "SystemID")) s->SetSystemID(static_cast<int16_t>(ValInt(v)));
            else if (SameName(n, "SystemAttributeID")) s->SetSystemAttributeID(static_cast<int16_t>(ValInt(v)));
            else if (SameName(n, "SystemDescription")) s->SetDescription(TShortString<255>(Utf8ToAnsiBytes(v)));
            else if (SameName(n, "SystemDrawingGUID")) s->SetDrawingGUID(v);
            else if (SameName(n, "AlwaysSelected")) s->SetAlwaysSelected(IntToBool(ValInt(v)));
        });
        fItems.push_back(s);
        fReading = s;
        return;
    }
    if (!fReading) return;
    if (SameName(aElementName, "SystemAttributePreselectedAt"))
        fReading->GetPreselectedAt().Add({static_cast<int16_t>(IntOr0(aAttributes, "PreselectedAtSystemID")),
                                          static_cast<int16_t>(IntOr0(aAttributes, "PreselectedAtSystemAttributeID"))});
    else if (SameName(aElementName, "SystemAttributeOnlyAt"))
        fReading->GetOnlyAt().Add({static_cast<int16_t>(IntOr0(aAttributes, "OnlyAtSystemID")),
                                   static_cast<int16_t>(IntOr0(aAttributes, "OnlyAtSystemAttributeID"))});
    else if (SameName(aElementName, "SystemAttributeVariant"))
        for (const auto& [n, v] : aAttributes)
            if (SameName(n, "VarNumber") && !v.empty()) fReading->SetActiveInVariant(ValInt(v), true);
}

// ---- selection counts -------------------------------------------------------------------------

const TSupplierSystem* TSupplierSystemDict::Find(int16_t aSystemID) const {
    auto it = fItems.find(aSystemID);
    return it == fItems.end() ? nullptr : &it->second;
}

// emplace leaves an existing entry untouched, so a duplicate throws without changing the
// dictionary.
void TSupplierSystemDict::Add(const TSupplierSystem& s) {
    if (!fItems.emplace(s.SystemID, s).second) throw EListError("Duplicates not allowed");
}

bool TSupplierSystemDict::Equals(const TSupplierSystemDict& o) const {
    if (fItems.size() != o.fItems.size()) return false;
    for (const auto& [id, s] : fItems) {
        const TSupplierSystem* other = o.Find(id);
        if (!other || other->NumberOfSelections != s.NumberOfSelections || other->LevelID != s.LevelID) return false;
    }
    return true;
}

void TSupplierSystemDict::WriteToXML(TQuorEventWriter& aWriter) const {
    if (fItems.empty()) return;
    aWriter.WriteStartElement("NumberOfSelectionsForGroups");
    for (const auto& [id, s] : fItems) {
        TAttributeNameValueList a;
        a.Add("NumberOfSelectionsGroupID", Num(id));
        // The raw numeric value is stored and cast back on reading, so changing the values of
        // TNumberOfSelections changes what existing files mean.
        a.Add("NumberOfSelections", Num(static_cast<int>(s.NumberOfSelections)));
        a.Add("SystemLevel", Num(s.LevelID));
        aWriter.WriteEmptyElement("NumberOfSelectionsForGroup", a);
    }
    aWriter.WriteEndElement(false);
}

void TSupplierSystemDict::ReadElement(const std::string&, const TXmlAttributeDict& aAttributes) {
    TSupplierSystem s;
    s.SystemID = static_cast<int16_t>(IntOr0(aAttributes, "NumberOfSelectionsGroupID"));
    // Only the low byte is used: 257 is read as 1, and a missing attribute gives 0.
    s.NumberOfSelections = static_cast<TNumberOfSelections>(IntOr0(aAttributes, "NumberOfSelections") & 0xFF);
    s.LevelID = static_cast<int16_t>(IntOr0(aAttributes, "SystemLevel"));
    // The first entry of a group is kept and a repeat only logged, so loading goes on; calling Add
    // here would throw.
    if (!fItems.emplace(s.SystemID, s).second)
        DebugLog("NumberOfSelectionsForGroup: group " + Num(s.SystemID) + " skipped (read twice)", 0);
}

}  // namespace quor
