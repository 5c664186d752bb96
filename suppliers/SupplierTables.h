/*
 * Keeps a supplier's small tables in memory as containers that can be filled, compared, copied and
 * passed through XML. Reading is incremental: ReadElement gets one element name and its attributes
 * per call, so the two lists that build an entry over several elements remember it in a member
 * between calls, and element order matters there. Tables kept in a map iterate in ascending key
 * order, while those kept in a vector keep the order of insertion. Entries are held by value, by
 * unique_ptr or by shared_ptr, and this decides whether copying a container duplicates its
 * entries, is impossible, or leaves two tables on the same objects.
 */
#pragma once
// The small tables of a supplier's element in supplier.xml: price-variant data, connections,
// variables, dual-colour combinations, profile-compound data, system attributes and selection
// counts. Each table writes its own list element and reads its item elements; the supplier's
// reader hands each item element to its table's ReadElement.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Conversions.h"
#include "base/StammBaseTypes.h"
#include "base/TextRoutines.h"
#include "masterdata/StammXml.NotAssignableNodesHandler.h"
#include "masterdata/StammXml.types.h"
#include "masterdata/st_systemattributes.types.h"
#include "suppliers/Supplier.Types.h"

namespace quor {

// A forward declaration is enough because this header only passes the writer by reference.
class TQuorEventWriter;

// ---- price-variant data -----------------------------------------------------------------------

class TSupplierVariantData {
public:
    TSupplierVariantData();
    int32_t Version = 0;
    TDateTime PriceLevel = 0;
    TDateTime ArticleLevel = 0;
    int32_t DiscountGroupCategory = 0;
    // The one default here that is not zero: a record nobody has filled in still counts as having
    // free profile colours.
    bool FreeProfileColorsAvailable = true;
    // Dereferences the pointer unchecked, so each constructed record must own a nodes object. A
    // moved-from record has lost it and must not be asked for it again.
    tNotAssignableNodes& NotAssignableNodes() { return *fNotAssignableNodes; }

    // The unique_ptr member removes the implicit copy, so duplicating a record has to go through
    // Clone or Assign. A new field must therefore be considered in both, and in Equals, as nothing
    // picks it up automatically.
    std::unique_ptr<TSupplierVariantData> Clone() const;
    void Assign(const TSupplierVariantData& o);
    bool Equals(const TSupplierVariantData& o) const;
    bool IsEmpty() const;

private:
    friend class TSupplierVariantDataDict;
    std::unique_ptr<tNotAssignableNodes> fNotAssignableNodes;
};

class TSupplierVariantDataDict {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    // The result is borrowed: the dictionary stays the owner, and the record dies when its number
    // is removed or replaced, or on Clear. Do not keep the pointer across those calls.
    TSupplierVariantData* Find(int32_t aVariant) const;
    // Takes over ownership, so the caller's unique_ptr is given up with the call.
    void AddOrSetValue(int32_t aVariant, std::unique_ptr<TSupplierVariantData> aData);
    // Erasing a number that is not present does nothing, so callers need not look first.
    void Remove(int32_t aVariant) { fItems.erase(aVariant); }
    void Clear() { fItems.clear(); }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }
    // A map of unique_ptrs cannot be copied as a whole, so the records have to be duplicated one
    // by one.
    void Assign(const TSupplierVariantDataDict& o);
    bool Equals(const TSupplierVariantDataDict& o) const;
    // "Variants" when the dictionary has entries; empty records are skipped.
    void WriteToXML(TQuorEventWriter& aWriter) const;
    // A "SupplierVariantData" element; replaces the record of its number.
    void ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);

private:
    std::map<int32_t, std::unique_ptr<TSupplierVariantData>> fItems;
};

// ---- connections and variables ----------------------------------------------------------------

class TConnectionData {
public:
    TConnectionData();
    const THerstVarName& GetCornerConnection() const { return fCorner; }
    void SetCornerConnection(const THerstVarName& v) { fCorner = v; }
    const THerstVarName& GetTConnection() const { return fT; }
    void SetTConnection(const THerstVarName& v) { fT = v; }
    uint8_t GetCornerConnectionType() const { return fCornerType; }
    void SetCornerConnectionType(uint8_t v) { fCornerType = v; }
    uint8_t GetTConnectionType() const { return fTType; }
    void SetTConnectionType(uint8_t v) { fTType = v; }
    tNotAssignableNodes& GetNotAssignableNodes() { return *fNotAssignableNodes; }
    std::shared_ptr<TConnectionData> Clone() const;
    void Assign(const TConnectionData& o);
    bool Equals(const TConnectionData& o) const;

private:
    friend class TConnectionDict;
    THerstVarName fCorner;
    THerstVarName fT;
    uint8_t fCornerType = 0;
    uint8_t fTType = 0;
    std::unique_ptr<tNotAssignableNodes> fNotAssignableNodes;
};
using IConnectionData = std::shared_ptr<TConnectionData>;

class TConnectionDict {
public:
    void Clear() { fItems.clear(); }
    // Counts stored entries and says nothing about the highest index: with entries at 2 and 7 it
    // gives 2. Walk the table with begin and end, not by counting up to this number.
    int32_t GetCount() const { return static_cast<int32_t>(fItems.size()); }
    IConnectionData GetData(int32_t aIndex) const;
    void SetData(int32_t aIndex, const IConnectionData& aValue);
    THerstVarName GetTConnection(int32_t aIndex) const;
    THerstVarName GetCornerConnection(int32_t aIndex) const;
    uint8_t GetTConnectionType(int32_t aIndex) const;
    uint8_t GetCornerConnectionType(int32_t aIndex) const;
    void SetTConnection(int32_t aIndex, const THerstVarName& aValue);
    void SetCornerConnection(int32_t aIndex, const THerstVarName& aValue);
    void SetTConnectionType(int32_t aIndex, uint8_t aValue);
    void SetCornerConnectionType(int32_t aIndex, uint8_t aValue);
    void Assign(const TConnectionDict& o);
    bool Equals(const TConnectionDict& o) const;
    // The iterators are const but the entries behind the shared_ptrs are not, so a loop can still
    // change an entry in place.
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }
    // "Connections" when not empty; entries without names are skipped.
    void WriteToXML(TQuorEventWriter& aWriter) const;
    // A "ConnectionData" element; names only from their Base64 forms.
    void ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);

private:
    IConnectionData Ensure(int32_t aIndex);
    // Copying this map would copy pointers only, and a change through one table would then show in
    // the other.
    std::map<int32_t, IConnectionData> fItems;
};

class TSupplierVariablesDict {
public:
    void Clear() { fItems.clear(); }
    int32_t GetCount() const { return static_cast<int32_t>(fItems.size()); }
    // Being const, a lookup cannot create an entry for an unused index, which the map's operator[]
    // would do.
    std::string GetVariable(int32_t aIndex) const;
    // An empty text removes the index.
    void SetVariable(int32_t aIndex, const std::string& aValue);
    // The values are plain strings, so copying the map gives an independent table, unlike the
    // pointer-based tables here.
    void Assign(const TSupplierVariablesDict& o) { fItems = o.fItems; }
    // Compares index and text together. Since setting an empty text removes its index, a table
    // where index 3 was set to "a" and then to "" equals one where it was never set.
    bool Equals(const TSupplierVariablesDict& o) const { return fItems == o.fItems; }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }
    void WriteToXML(TQuorEventWriter& aWriter) const;
    // A "Variable" element: stored when the index is above 0 and the value not empty.
    void ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);

private:
    std::map<int32_t, std::string> fItems;
};

// ---- dual-colour combinations -----------------------------------------------------------------

class TDualColorCombination {
public:
    // Both source colours are stored without the offset of 100 that the type codes carry in
    // FindByColor: a 5 here answers to type code 105.
    int32_t ColorInside = 0;
    int32_t ColorOutside = 0;
    int32_t TargetColor = 0;
    bool Equals(const TDualColorCombination& o) const {
        return ColorInside == o.ColorInside && ColorOutside == o.ColorOutside && TargetColor == o.TargetColor;
    }
    std::shared_ptr<TDualColorCombination> Clone() const;
};
using IDualColorCombination = std::shared_ptr<TDualColorCombination>;

class TDualColorCombinationList {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    // Zero-based and range-checked: at() throws std::out_of_range, also for a negative index,
    // since -1 becomes a huge unsigned value in the cast.
    const IDualColorCombination& operator[](int32_t i) const { return fItems.at(static_cast<std::size_t>(i)); }
    // Stores the caller's pointer, not a copy, and does not look for duplicates. If two entries
    // have the same colour pair, the one added later wins in FindByColor.
    void Add(const IDualColorCombination& c) { fItems.push_back(c); }
    void Clear() { fItems.clear(); }
    // Inside colour + 100 and outside colour + 100 equal the two type codes; the last match.
    IDualColorCombination FindByColor(const tOberfl& aColor) const;
    std::unique_ptr<TDualColorCombinationList> Clone() const;
    void Assign(const TDualColorCombinationList& o);
    bool Equals(const TDualColorCombinationList& o) const;
    void WriteToXML(TQuorEventWriter& aWriter) const;
    void ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);

private:
    // The implicit copy of this class would duplicate only the pointers, leaving both lists with
    // the same combinations.
    std::vector<IDualColorCombination> fItems;
};

// ---- profile-compound data --------------------------------------------------------------------

class TProfileCompoundInfo {
public:
    TProfileCompoundInfo();
    uint8_t GetProfileCompound() const { return fProfileCompound; }
    void SetProfileCompound(uint8_t v) { fProfileCompound = v; }
    // Hands out the list itself, so callers edit it directly and nothing here sorts it or drops
    // duplicates.
    std::vector<int32_t>& GetExcludedVariants() { return fExcludedVariants; }
    std::string DisplayableName;
    double GetEModul() const { return fEModul; }
    void SetEModul(double v) { fEModul = v; }
    tNotAssignableNodes& GetNotAssignableNodes() { return *fNotAssignableNodes; }
    std::shared_ptr<TProfileCompoundInfo> Clone() const;
    void Assign(const TProfileCompoundInfo& o);
    bool IsExcludedInVariant(int32_t aVarNumber) const;

private:
    friend class TProfileCompoundInfoList;
    uint8_t fProfileCompound = 0;
    std::vector<int32_t> fExcludedVariants;
    double fEModul = 0;
    std::unique_ptr<tNotAssignableNodes> fNotAssignableNodes;
};
using IProfileCompoundInfo = std::shared_ptr<TProfileCompoundInfo>;

class TProfileCompoundInfoList {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    const IProfileCompoundInfo& operator[](int32_t i) const { return fItems.at(static_cast<std::size_t>(i)); }
    void Add(const IProfileCompoundInfo& c) { fItems.push_back(c); }
    void Clear() {
        fItems.clear();
        // The shared_ptr would otherwise keep the last read entry alive, and a later
        // "ProfileCompoundVariant" would go to an entry that is no longer in the list.
        fReading.reset();
    }
    // Clones of the other's entries, so that the two lists never share an entry.
    void Assign(const TProfileCompoundInfoList& o) {
        Clear();
        // Clone is called on each entry unchecked, so a null must not be put in through Add.
        for (const auto& c : o.fItems) fItems.push_back(c->Clone());
    }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }
    // Position by position: marking, name, modulus and excluded variants.
    bool Equals(const TProfileCompoundInfoList& o) const;
    void WriteToXML(TQuorEventWriter& aWriter) const;
    // "ProfileCompoundInfo" starts an entry; "ProfileCompoundVariant" adds to the entry read last.
    void ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);

private:
    std::vector<IProfileCompoundInfo> fItems;
    // Must be the same object as the one in fItems, or the variants would be lost. For the
    // sequence info A, variant 3, variant 5, info B, variant 3, entry A ends up with 3 and 5, and
    // B with 3.
    IProfileCompoundInfo fReading;
};

// ---- system attributes and selection counts ---------------------------------------------------

class TSupplierSystemAttribute {
public:
    int16_t GetSystemID() const { return fSystemID; }
    void SetSystemID(int16_t v) { fSystemID = v; }
    int16_t GetSystemAttributeID() const { return fSystemAttributeID; }
    void SetSystemAttributeID(int16_t v) { fSystemAttributeID = v; }
    // Single-byte (ANSI) text.
    const TShortString<255>& GetDescription() const { return fDescription; }
    void SetDescription(const TShortString<255>& v) { fDescription = v; }
    TStSystemAttributeSelectionList& GetPreselectedAt() { return fPreselectedAt; }
    TStSystemAttributeSelectionList& GetOnlyAt() { return fOnlyAt; }
    const std::string& GetDrawingGUID() const { return fDrawingGUID; }
    void SetDrawingGUID(const std::string& v) { fDrawingGUID = v; }
    void SetActiveInVariant(int32_t aVariant, bool aActive);
    bool IsActiveInVariant(int32_t aVariant) const;
    std::vector<int32_t>& GetVariantsList() { return fVariants; }
    bool GetAlwaysSelected() const { return fAlwaysSelected; }
    void SetAlwaysSelected(bool v) { fAlwaysSelected = v; }
    // The variant lists take no part.
    bool Equals(const TSupplierSystemAttribute& o) const;
    // Uses the copy constructor, so new fields are carried along without a change here, but a
    // field holding a pointer would end up shared. The variant list is copied too, although Equals
    // ignores it.
    std::shared_ptr<TSupplierSystemAttribute> Clone() const { return std::make_shared<TSupplierSystemAttribute>(*this); }

private:
    int16_t fSystemID = 0;
    int16_t fSystemAttributeID = 0;
    TShortString<255> fDescription;
    TStSystemAttributeSelectionList fPreselectedAt;
    TStSystemAttributeSelectionList fOnlyAt;
    std::string fDrawingGUID;
    // A change made only here goes unnoticed by Equals, so code that detects edits must compare
    // this list itself.
    std::vector<int32_t> fVariants;
    bool fAlwaysSelected = false;
};
using ISupplierSystemAttribute = std::shared_ptr<TSupplierSystemAttribute>;

class TSupplierSystemAttributeList {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    const ISupplierSystemAttribute& operator[](int32_t i) const { return fItems.at(static_cast<std::size_t>(i)); }
    void Add(const ISupplierSystemAttribute& a) { fItems.push_back(a); }
    void Clear() {
        fItems.clear();
        // Dropped together with the items, so that reading after a Clear does not continue on an
        // attribute from the old contents.
        fReading.reset();
    }
    void Assign(const TSupplierSystemAttributeList& o);
    std::unique_ptr<TSupplierSystemAttributeList> Clone() const;
    bool Equals(const TSupplierSystemAttributeList& o) const;
    ISupplierSystemAttribute FindByIDs(int16_t aSystemID, int16_t aSystemAttributeId) const;
    bool SystemHasEntries(int16_t aSystemID) const;
    int32_t IndexOfSystemAttribute(const TSupplierSystemAttribute& a) const;
    void WriteToXML(TQuorEventWriter& aWriter) const;
    void ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);

private:
    std::vector<ISupplierSystemAttribute> fItems;
    ISupplierSystemAttribute fReading;
};

#pragma pack(push, 1)
// Packed to 2 + 1 + 2 = 5 bytes; with normal alignment a padding byte before LevelID would make it
// 6. LevelID therefore sits at the odd offset 3, so copy its value instead of taking a pointer or
// reference to it.
struct TSupplierSystem {
    int16_t SystemID = 0;
    TNumberOfSelections NumberOfSelections = TNumberOfSelections::ns_SingleSelection;
    int16_t LevelID = 0;
};
#pragma pack(pop)
// Stops the build if the packing is lost, a field is added or the enumeration no longer takes one
// byte.
static_assert(sizeof(TSupplierSystem) == 5);

class TSupplierSystemDict {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    const TSupplierSystem* Find(int16_t aSystemID) const;
    // EListError when the id is a key already.
    void Add(const TSupplierSystem& aSystem);
    // Overwrites silently where Add refuses. The key is taken from the record itself, so key and
    // SystemID agree.
    void AddOrSetValue(const TSupplierSystem& aSystem) { fItems[aSystem.SystemID] = aSystem; }
    void Clear() { fItems.clear(); }
    // Records are held by value, so copying the map shares nothing with the other dictionary.
    void Assign(const TSupplierSystemDict& o) { fItems = o.fItems; }
    bool Equals(const TSupplierSystemDict& o) const;
    void WriteToXML(TQuorEventWriter& aWriter) const;
    // A second record of an id is skipped with a debug-log line.
    void ReadElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);

private:
    std::map<int16_t, TSupplierSystem> fItems;
};

// Single-byte (ANSI) text to UTF-8 and back (characters outside the code page become "?").
std::string AnsiBytesToUtf8(std::string_view aBytes);
// The way back is lossy: a character replaced by "?" stays "?" when converted to UTF-8 again.
// Lengths differ as well, as "ä" takes two bytes in UTF-8 and one in a Western code page, so
// measure a limit such as the description's 255 on the converted bytes.
std::string Utf8ToAnsiBytes(std::string_view aText);

}  // namespace quor
