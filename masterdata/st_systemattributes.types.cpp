/*
 * Holds the fixed catalogue of systems and their attributes, and turns stored selections (pairs of
 * system and attribute id) into text. The constructors copy the constant tables into lists with
 * translated captions and number the rows, so the order of the tables is the sort order. Look-ups
 * by id answer an empty text, false, 0 or the category none for ids they do not know. The text
 * methods build both catalogues afresh on each call and walk a selection array up to its first
 * empty entry. The selection list at the end is a plain container of values that can be copied,
 * compared and put into such an array.
 */
#include "masterdata/st_systemattributes.types.h"

#include "base/TextRoutines.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

using C = TSystemAttributeCategory;

// Caption is the German text handed to TranslateText together with the two text numbers. Key is
// the id that selections refer to, so it must stay as it is when rows are moved.
struct TSystemRow {
    int16_t Key;
    const char* Caption;
    int32_t TextType;
    int32_t TextId;
    C Category;
};

// The place of a row, not its key, gives the sort index: key 8 gets 1, key 10 gets 2 and key 11,
// the last row, gets 27. Moving or inserting a row shifts the index of the rows behind it. Each
// key stands here once and has its attributes in AttributeTable.
constexpr TSystemRow kSystems[] = {
    {8, "Einbruchhemmung", 99, 207760, C::sicherheit},
    {10, "Brandschutz", 99, 207761, C::sicherheit},
    {24, "SKG Zertifizierung", 99, 210677, C::sicherheit},
    {9, "Durchschusshemmung", 99, 209198, C::sicherheit},
    {18, "Materialart", 99, 208841, C::allgemein},
    {16, "Serientyp", 4, 41684, C::allgemein},
    {19, "Isolierung", 99, 208843, C::profile},
    {20, "Barrierefrei", 99, 209204, C::profile},
    {23, "Rahmenvariante", 99, 209670, C::profile},
    {21, "Alu-Vorsatzschale", 99, 209194, C::profile},
    {13, "Profile", 99, 209195, C::profile},
    {1, "Profile Grundelement", 99, 207913, C::profile},
    {3, "Flügelart Fenstereinsatz", 99, 207915, C::einsaetze},
    {27, "Fensterfüllung", 99, 2112016, C::einsaetze},
    {2, "Profile Fenstereinsatz", 99, 207914, C::einsaetze},
    {26, "Flügelart Türeinsatz", 99, 207918, C::einsaetze},
    {17, "Türfüllung", 99, 209669, C::einsaetze},
    {5, "Profile Türeinsatz", 99, 207917, C::einsaetze},
    {12, "Verbund", 99, 207762, C::einsaetze},
    {6, "Beanspruchung Türeinsatz", 99, 2112017, C::einsaetze},
    {14, "Profile Schiebeeinsatz", 99, 208690, C::einsaetze},
    {22, "Profile Falteinsatz", 99, 209196, C::einsaetze},
    {4, "Fensterbeschlag", 99, 207916, C::beschlaege},
    {7, "Türbeschlag", 99, 207919, C::beschlaege},
    {15, "Schiebebeschlag", 99, 208691, C::beschlaege},
    {25, "Schließtechnik Schiebebeschlag", 99, 210805, C::beschlaege},
    {11, "Schutzklasse", 99, 207921, C::beschlaege},
};

struct TAttrRow {
    int16_t Id;
    const char* Caption;
    int32_t TextType;
    int32_t TextId;
    // An inactive attribute stays in the table, so its caption and sort index are still found for
    // selections that use it; only SystemAttributeInactive tells it apart.
    bool Inactive = false;
};

// Value sets that several systems share.
const std::vector<TAttrRow> kShapes5 = {{1, "Eckig", 99, 207776},
                                        {2, "Schräg", 99, 207777},
                                        {3, "Rund", 99, 207778},
                                        {4, "Stahlkontur", 99, 207812},
                                        {5, "Blocksystem", 99, 207813}};
const std::vector<TAttrRow> kClosing = {{1, "Mechanische Schließtechnik", 99, 207763},
                                        {2, "Elektronische Schließtechnik", 99, 207764}};
const std::vector<TAttrRow> kFillings = {{1, "Einsatzfüllung", 99, 208845},
                                         {2, "Einseitig überdeckende Füllung", 99, 208846},
                                         {3, "Beidseitig überdeckende Füllung", 99, 208847}};

// Takes the first list by value, so the shared value sets stay unchanged when a system adds rows
// of its own.
std::vector<TAttrRow> Join(std::vector<TAttrRow> a, const std::vector<TAttrRow>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TAttrSystem {
    int16_t SystemId;
    std::vector<TAttrRow> Rows;
};

// Built on the first call and then kept. Attribute ids are unique only within their system, and
// the order of a system's rows is their sort order whatever the ids: in system 19 id 4 comes third
// and id 3 fourth. System 22 takes just the first three rows of kShapes5, so a change to the order
// of that set changes what system 22 offers.
const std::vector<TAttrSystem>& AttributeTable() {
    static const std::vector<TAttrSystem> table = {
        {16,
         {{1, "Festfeld", 1, 2042},
          {2, "Fenster", 99, 208268},
          {3, "Tür", 99, 204877},
          {4, "Fassade", 99, 207693},
          {5, "Hebe-Schiebe-Tür", 5, 12531},
          {6, "Schiebe-Tür", 5, 12616},
          {12, "Falt-Fenster", 99, 209210},
          {13, "Falt-Tür", 99, 209211},
          {7, "Fensterfassade", 99, 208856},
          {8, "Wintergarten", 99, 202437},
          {9, "Verbundfenster", 5, 47140},
          {14, "Schiebeanlagen", 99, 211204},
          {15, "Schiebeanlagen Rahmenverglasung", 99, 211205},
          {16, "Schiebeanlagen Pocket", 99, 211206}}},
        {13, Join(kShapes5, {{6, "Freie Auswahl", 99, 209209}})},
        {19,
         {{1, "Keine Isolierung", 99, 208848},
          {2, "Isoliert", 99, 209205},
          {4, "Wärmegedämmt", 99, 209206},
          {3, "Hochwärmegedämmt", 99, 209207}}},
        {1, Join(kShapes5, {{6, "NL-Rahmen", 0, 0}})},
        {2, kShapes5},
        {3, {{1, "Standardflügel", 99, 207925}, {2, "Verdecktliegender Flügel", 99, 207924}}},
        {4, kClosing},
        {5, kShapes5},
        {6, {{1, "Standardflügel", 99, 207925}, {2, "Hohe Beanspruchung", 99, 207926}}},
        {26, {{1, "Flächenbündig", 5, 8838}, {2, "Flächenversetzt", 5, 8839}}},
        {7, Join(kClosing, {{5, "Keine Antipanikfunktion", 99, 208940, true},
                            {3, "Antipanik EN 179", 99, 208369, true},
                            {4, "Antipanik EN 1125", 99, 208370, true}})},
        {8,
         {{1, "Keine Einbruchhemmung", 99, 207922},
          {2, "RC 1", 99, 207770},
          {3, "RC 2", 99, 207771},
          {4, "RC 3", 99, 207772},
          {5, "RC 4", 99, 207773},
          {6, "RC 5", 99, 207774},
          {7, "RC 6", 99, 207775},
          {8, "Erhöhte Sicherheit", 99, 209200}}},
        {9,
         {{7, "Keine Durchschusshemmung", 99, 2112019},
          {1, "FB1", 99, 207928},
          {2, "FB2", 99, 207929},
          {3, "FB3", 99, 207930},
          {4, "FB4", 99, 207931},
          {5, "FB5", 99, 207932},
          {6, "FB6", 99, 207933}}},
        {10,
         {{4, "Kein Brandschutz", 99, 209199},
          {1, "EI30", 99, 207766},
          {2, "EI60", 99, 207767},
          {3, "EI90", 99, 207768}}},
        {11,
         {{5, "Keine Schutzklasse", 99, 208907},
          {1, "SK1", 99, 207814},
          {2, "SK2", 99, 207815},
          {3, "SK3", 99, 207816},
          {4, "SK4", 99, 207817}}},
        {12, {{1, "Fest", 99, 207779}, {2, "Lose", 99, 207780}}},
        {14, kShapes5},
        {15, {{1, "Hebeschiebtür", 99, 208692}, {2, "Schiebetür", 99, 208693}}},
        {17, kFillings},
        {18,
         {{1, "Aluminium", 99, 208851},
          {2, "Stahl", 99, 208852},
          {3, "Kunststoff", 99, 208853},
          {7, "Kunststoff-Aluminium (verstärkte Kammer)", 99, 2112018},
          {4, "Holz", 99, 208854},
          {5, "Holz-Aluminium", 99, 208855},
          {6, "Glasfaserverstärkter Kunststoff", 99, 209208}}},
        {20, {{1, "Nicht Barrierefrei", 99, 209203}, {2, "Barrierefrei", 99, 209204}}},
        {21, {{1, "Ohne Alu-Vorsatzschale", 99, 209201}, {2, "Mit Alu-Vorsatzschale", 99, 209202}}},
        {22, {kShapes5.begin(), kShapes5.begin() + 3}},
        {23, {{1, "Anschlagdichtungssystem", 99, 209671}, {2, "Mitteldichtungssystem", 99, 209672}}},
        {24, {{1, "SKG *", 99, 210678}, {2, "SKG **", 99, 210679}, {3, "SKG ***", 99, 210680}}},
        {25, kClosing},
        {27, kFillings},
    };
    return table;
}

}  // namespace

// ---- systems --------------------------------------------------------------------------------

TDefaultGlobalSystems::TDefaultGlobalSystems() {
    // Counted up before use, so the first system gets 1 and 0 is left to mean an unknown system.
    int32_t order = 0;
    for (const TSystemRow& r : kSystems)
        AddSystem(r.Key, TranslateText(r.Caption, r.TextType, r.TextId), r.Category, ++order, false);
}

// Keys must be unique: for a key added twice, Find would go on returning the first entry while the
// sort index would be that of the second.
void TDefaultGlobalSystems::AddSystem(int16_t aKey, const std::string& aValue, TSystemAttributeCategory aCategory,
                                      int32_t aSortIndex, bool aInactive) {
    fList.push_back(std::make_unique<TDefaultGlobalSystem>(aKey, aValue, aCategory, aInactive));
    fSystemIDToSortIndexDict[aKey] = aSortIndex;
}

// The list owns the entry, so the pointer holds only as long as this object; null for an unknown
// id.
const TDefaultGlobalSystem* TDefaultGlobalSystems::Find(int16_t aSystemID) const {
    for (const auto& s : fList)
        if (s->Key == aSystemID) return s.get();
    return nullptr;
}

std::string TDefaultGlobalSystems::GetSystemValueFromID(int16_t aSystemID) const {
    const auto* s = Find(aSystemID);
    return s ? s->Value : std::string();
}

// An unknown system counts as not inactive, so this answer alone does not show that the system
// exists.
bool TDefaultGlobalSystems::SystemAttributeInactive(int16_t aSystemID) const {
    const auto* s = Find(aSystemID);
    return s && s->Inactive;
}

int32_t TDefaultGlobalSystems::GetSortIndexForSystemID(int16_t aSystemID) const {
    auto it = fSystemIDToSortIndexDict.find(aSystemID);
    return it == fSystemIDToSortIndexDict.end() ? 0 : it->second;
}

TSystemAttributeCategory TDefaultGlobalSystems::GetCategory(int16_t aSystemID) const {
    const auto* s = Find(aSystemID);
    return s ? s->Category : TSystemAttributeCategory::none;
}

// ---- attributes -----------------------------------------------------------------------------

TDefaultGlobalSystemAttributes::TDefaultGlobalSystemAttributes() {
    for (const TAttrSystem& sys : AttributeTable()) {
        // The count starts again for each system, so sort indexes compare only among the
        // attributes of one system.
        int32_t order = 0;
        for (const TAttrRow& r : sys.Rows) {
            fList.push_back(std::make_unique<TDefaultGlobalSystemAttribute>(
                r.Id, sys.SystemId, TranslateText(r.Caption, r.TextType, r.TextId), r.Inactive));
            // The key is the pair of system and attribute id, as id 1 occurs in nearly every
            // system. In system 9, id 7 comes first and gets 1, and id 1 gets 2.
            fSystemAttributeIDToSortIndexDict[{sys.SystemId, r.Id}] = ++order;
        }
    }
}

// Both ids must match; the attribute id alone would find a row of another system.
const TDefaultGlobalSystemAttribute* TDefaultGlobalSystemAttributes::Find(int16_t aSystemID,
                                                                          int16_t aSystemAttributeID) const {
    for (const auto& a : fList)
        if (a->SystemID == aSystemID && a->ID == aSystemAttributeID) return a.get();
    return nullptr;
}

std::string TDefaultGlobalSystemAttributes::GetAttributeValueFromID(int16_t aSystemID,
                                                                    int16_t aSystemAttributeID) const {
    const auto* a = Find(aSystemID, aSystemAttributeID);
    return a ? a->Value : std::string();
}

bool TDefaultGlobalSystemAttributes::SystemAttributeInactive(int16_t aSystemID, int16_t aSystemAttributeID) const {
    const auto* a = Find(aSystemID, aSystemAttributeID);
    return a && a->Inactive;
}

int32_t TDefaultGlobalSystemAttributes::GetSortIndexForSystemAttribute(int16_t aSystemID,
                                                                       int16_t aSystemAttributeID) const {
    auto it = fSystemAttributeIDToSortIndexDict.find({aSystemID, aSystemAttributeID});
    return it == fSystemAttributeIDToSortIndexDict.end() ? 0 : it->second;
}

// Groups neighbouring selections of one system. For (1,1), (1,2), (2,3) the first attribute
// follows its system's caption after ": ", the second is added with ", ", then "; " precedes the
// caption of system 2 and ": " its attribute. A system that comes back after another is named
// again, unlike in GetSelectionTextAsDict.
std::string TDefaultGlobalSystemAttributes::GetSelectionText(const TStSystemAttributeSelectionArr100& aSel) {
    TDefaultGlobalSystems systems;
    TDefaultGlobalSystemAttributes attributes;
    std::string T;
    // No system in the table has the id 0, so the first selection of a known system always starts
    // a group.
    int16_t previous = 0;
    for (const auto& s : aSel) {
        // An empty entry ends the array, so selections behind a gap are not shown.
        if (s.IsEmpty()) break;
        std::string sep;
        if (s.SystemId != previous) {
            T = JoinWithSeparator(T, systems.GetSystemValueFromID(s.SystemId), "; ");
            sep = ": ";
        } else {
            sep = ", ";
        }
        T = JoinWithSeparator(T, attributes.GetAttributeValueFromID(s.SystemId, s.SystemAttributeID), sep);
        previous = s.SystemId;
    }
    return T;
}

// Collects the attributes of each system into one text under the key of caption and system id. The
// map therefore runs by caption, not by sort index. For (8,2), (10,1), (8,3) the entry of system 8
// is made when system 10 begins, and the last flush adds the attribute of (8,3) to it.
std::unique_ptr<std::map<std::pair<std::string, int32_t>, std::string>>
TDefaultGlobalSystemAttributes::GetSelectionTextAsDict(const TStSystemAttributeSelectionArr100& aSel) {
    TDefaultGlobalSystems systems;
    TDefaultGlobalSystemAttributes attributes;
    auto dict = std::make_unique<std::map<std::pair<std::string, int32_t>, std::string>>();
    // C is the caption of the group being gathered and hides the file's alias of that name; A is
    // the text of its attributes so far.
    std::string C, A;
    int16_t previous = 0;
    // A system whose selections come back after another's joins its earlier entry.
    auto flush = [&]() {
        // Nothing is gathered before the first selection. A system without a caption, such as an
        // unknown id, is dropped here together with its attributes.
        if (C.empty()) return;
        auto [it, added] = dict->try_emplace({C, previous}, A);
        if (!added) it->second = JoinWithSeparator(it->second, A, ", ");
    };
    for (const auto& s : aSel) {
        if (s.IsEmpty()) break;
        if (s.SystemId != previous) {
            // Must run before C, A and previous change, because flush files the finished group
            // under their old values.
            flush();
            A.clear();
            C = systems.GetSystemValueFromID(s.SystemId);
        }
        A = JoinWithSeparator(A, attributes.GetAttributeValueFromID(s.SystemId, s.SystemAttributeID), ", ");
        previous = s.SystemId;
    }
    // The loop files a group only when the next one begins, so the last group is filed here.
    flush();
    return dict;
}

// A system without any attribute in aAttributes belongs to no category here, even where aSystems
// gives it the one asked for. The first attribute found settles the answer, as the category
// depends on the system alone.
bool SystemBelongsToCategory(const TDefaultGlobalSystemAttributes& aAttributes, const TDefaultGlobalSystems& aSystems,
                             int16_t aSystemID, TSystemAttributeCategory aCategory) {
    for (const auto& a : aAttributes.List())
        if (a->SystemID == aSystemID) return aSystems.GetCategory(aSystemID) == aCategory;
    return false;
}

// ---- selections -----------------------------------------------------------------------------

std::string TStSystemAttributeSelection::ToString() const {
    TDefaultGlobalSystems systems;
    TDefaultGlobalSystemAttributes attributes;
    // Builds both catalogues for this one text, which is costly in a loop over many selections.
    // Unknown ids leave their side of the "; " empty.
    return systems.GetSystemValueFromID(SystemId) + "; " + attributes.GetAttributeValueFromID(SystemId, SystemAttributeID);
}

std::string TStSystemAttributeSelection::ToKey() const {
    // The underscore keeps pairs apart that would run together without it: (1,12) gives "1_12" and
    // (11,2) gives "11_2".
    return std::to_string(SystemId) + "_" + std::to_string(SystemAttributeID);
}

void TStSystemAttributeSelectionList::Assign(const TStSystemAttributeSelectionList* aOtherList) {
    // Null leaves the present items as they are; it does not clear them.
    if (!aOtherList) return;
    if (aOtherList == this) return;
    Items = aOtherList->Items;
}

// Compares place by place, so the same selections in another order are not equal. Null is never
// equal, not even to an empty list.
bool TStSystemAttributeSelectionList::Equals(const TStSystemAttributeSelectionList* aOtherList) const {
    if (!aOtherList || aOtherList->Items.size() != Items.size()) return false;
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (!Items[i].Equals(aOtherList->Items[i])) return false;
    return true;
}

std::unique_ptr<TStSystemAttributeSelectionList> TStSystemAttributeSelectionList::Clone() const {
    auto r = std::make_unique<TStSystemAttributeSelectionList>();
    r->Assign(this);
    return r;
}

// Items beyond the size of the array are dropped without notice, and places the list does not fill
// keep their initial value. The order is kept, so the grouping in the text methods follows the
// order of the list.
TStSystemAttributeSelectionArr100 TStSystemAttributeSelectionList::ToPosArray() const {
    TStSystemAttributeSelectionArr100 a{};
    for (std::size_t i = 0; i < Items.size() && i < a.size(); ++i) a[i] = Items[i];
    return a;
}

}  // namespace quor
