#pragma once
// The catalogue of classification criteria ("systems") of profile systems and the values
// ("attributes") each can take. Both lists are fixed in code; captions are German source texts,
// translated when a catalogue object is built. Master data refers to entries by the pair
// (system id, attribute id) only.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quor {

enum class TSystemAttributeCategory : uint8_t { none, sicherheit, allgemein, profile, einsaetze, beschlaege };

class TDefaultGlobalSystem {
public:
    TDefaultGlobalSystem(int16_t aKey, std::string aValue, TSystemAttributeCategory aCategory, bool aInactive)
        : Key(aKey), Value(std::move(aValue)), Inactive(aInactive), Category(aCategory) {}
    int16_t Key;
    std::string Value;
    bool Inactive;
    TSystemAttributeCategory Category;
};

class TDefaultGlobalSystems {
public:
    // The 27 systems in catalogue order, captions in the program language of this moment.
    TDefaultGlobalSystems();
    const std::vector<std::unique_ptr<TDefaultGlobalSystem>>& List() const { return fList; }
    void AddSystem(int16_t aKey, const std::string& aValue, TSystemAttributeCategory aCategory, int32_t aSortIndex,
                   bool aInactive);
    std::string GetSystemValueFromID(int16_t aSystemID) const;
    bool SystemAttributeInactive(int16_t aSystemID) const;
    int32_t GetSortIndexForSystemID(int16_t aSystemID) const;
    TSystemAttributeCategory GetCategory(int16_t aSystemID) const;

private:
    const TDefaultGlobalSystem* Find(int16_t aSystemID) const;
    std::vector<std::unique_ptr<TDefaultGlobalSystem>> fList;
    std::map<int16_t, int32_t> fSystemIDToSortIndexDict;
};

class TDefaultGlobalSystemAttribute {
public:
    TDefaultGlobalSystemAttribute(int16_t aID, int16_t aSystemID, std::string aValue, bool aInactive)
        : ID(aID), SystemID(aSystemID), Value(std::move(aValue)), Inactive(aInactive) {}
    int16_t ID;
    int16_t SystemID;
    std::string Value;
    bool Inactive;
};

struct TStSystemAttributeSelection {
    int16_t SystemId = 0;
    int16_t SystemAttributeID = 0;

    static TStSystemAttributeSelection Create(int16_t aSystemID, int16_t aSystemAttributeID) {
        return {aSystemID, aSystemAttributeID};
    }
    bool IsEmpty() const { return SystemId == 0 && SystemAttributeID == 0; }
    bool Equals(const TStSystemAttributeSelection& o) const {
        return SystemId == o.SystemId && SystemAttributeID == o.SystemAttributeID;
    }
    // "<system caption>; <attribute caption>"; unknown ids give empty captions.
    std::string ToString() const;
    // "<system id>_<attribute id>".
    std::string ToKey() const;
};
static_assert(sizeof(TStSystemAttributeSelection) == 4);

// Positions 1 to 100 are indexes 0 to 99; the selections stand at the front, ended by the first
// empty one.
using TStSystemAttributeSelectionArr100 = std::array<TStSystemAttributeSelection, 100>;

class TStSystemAttributeSelectionList {
public:
    std::vector<TStSystemAttributeSelection> Items;

    void Add(const TStSystemAttributeSelection& s) { Items.push_back(s); }
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    // Null keeps the list; otherwise the list becomes a copy of the other.
    void Assign(const TStSystemAttributeSelectionList* aOtherList);
    // Same length and the same selections in the same order; null is never equal.
    bool Equals(const TStSystemAttributeSelectionList* aOtherList) const;
    std::unique_ptr<TStSystemAttributeSelectionList> Clone() const;
    // The first 100 selections; the rest of the array empty.
    TStSystemAttributeSelectionArr100 ToPosArray() const;
};

class TDefaultGlobalSystemAttributes {
public:
    // The 113 attributes, system after system, captions in the program language of this moment.
    TDefaultGlobalSystemAttributes();
    const std::vector<std::unique_ptr<TDefaultGlobalSystemAttribute>>& List() const { return fList; }
    std::string GetAttributeValueFromID(int16_t aSystemID, int16_t aSystemAttributeID) const;
    bool SystemAttributeInactive(int16_t aSystemID, int16_t aSystemAttributeID) const;
    int32_t GetSortIndexForSystemAttribute(int16_t aSystemID, int16_t aSystemAttributeID) const;

    // "Einbruchhemmung: RC 2; Materialart: Aluminium, Holz".
    static std::string GetSelectionText(const TStSystemAttributeSelectionArr100& aSystemAttributes);
    // (system caption, system id) → the system's attribute captions joined by ", ". Selections of
    // one system that come back after another system's are added to the same entry.
    static std::unique_ptr<std::map<std::pair<std::string, int32_t>, std::string>> GetSelectionTextAsDict(
        const TStSystemAttributeSelectionArr100& aSystemAttributes);

private:
    const TDefaultGlobalSystemAttribute* Find(int16_t aSystemID, int16_t aSystemAttributeID) const;
    std::vector<std::unique_ptr<TDefaultGlobalSystemAttribute>> fList;
    std::map<std::pair<int16_t, int16_t>, int32_t> fSystemAttributeIDToSortIndexDict;
};

// Whether system aSystemID belongs to category aCategory: the attribute list must hold an entry of
// the system, and the systems catalogue gives its category.
bool SystemBelongsToCategory(const TDefaultGlobalSystemAttributes& aAttributes, const TDefaultGlobalSystems& aSystems,
                             int16_t aSystemID, TSystemAttributeCategory aCategory);

}  // namespace quor
