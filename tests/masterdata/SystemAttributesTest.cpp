/*
 * Pins the built-in catalogue of window and door systems with their attributes, and the selection
 * values that refer to it by a pair of system and attribute id. The catalogue is checked first for
 * its shape, then through lookups of captions, sort positions, categories and inactive flags.
 * Selections are then turned into texts and dictionaries by way of the position array that a
 * selection list produces. The expected values are literals, so a change to the catalogue's
 * captions, order or counts has to be matched here. Each test builds its own objects and shares no
 * state with the others.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "masterdata/st_systemattributes.types.h"

using namespace quor;

namespace {

using Sel = TStSystemAttributeSelection;

// Adds the selections in the order given and lets ToPosArray place them, so an empty selection put
// first stays in front of the others.
TStSystemAttributeSelectionArr100 Arr(std::initializer_list<Sel> s) {
    TStSystemAttributeSelectionList l;
    for (const Sel& x : s) l.Add(x);
    return l.ToPosArray();
}

TEST(SystemAttributes, CatalogueShape) {
    TDefaultGlobalSystems systems;
    TDefaultGlobalSystemAttributes attributes;
    ASSERT_EQ(systems.List().size(), 27u);
    ASSERT_EQ(attributes.List().size(), 113u);
    std::set<int16_t> ids;
    // Indexing the map with a system that has no attributes yields 0, so such a system fails the
    // minimum of two below.
    std::map<int16_t, int> perSystem;
    for (const auto& a : attributes.List()) ++perSystem[a->SystemID];
    for (const auto& s : systems.List()) {
        ids.insert(s->Key);
        EXPECT_FALSE(s->Inactive);
        EXPECT_FALSE(systems.SystemAttributeInactive(s->Key));
        EXPECT_GE(perSystem[s->Key], 2) << s->Key;
    }
    // 27 distinct whole numbers with smallest 1 and largest 27 leave no gap in the ids.
    EXPECT_EQ(ids.size(), 27u);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 27);
    // Attribute ids: unique within a system, and a system's attributes stand together.
    std::set<std::pair<int16_t, int16_t>> pairs;
    // A system's id goes in when its run of attributes starts. With the order 8, 8, 9, 8 the last
    // 8 starts a second run, its insert fails, and the test reports system 8.
    std::set<int16_t> closed;
    int16_t current = 0;
    for (const auto& a : attributes.List()) {
        EXPECT_TRUE(pairs.insert({a->SystemID, a->ID}).second);
        if (a->SystemID != current) {
            EXPECT_TRUE(closed.insert(a->SystemID).second) << a->SystemID;
            current = a->SystemID;
        }
    }
    int inactive = 0;
    for (const auto& a : attributes.List()) inactive += a->Inactive;
    EXPECT_EQ(inactive, 3);
}

TEST(SystemAttributes, LookupsAndSortPositions) {
    TDefaultGlobalSystems systems;
    TDefaultGlobalSystemAttributes attributes;
    struct SysCase {
        int16_t Id;
        const char* Caption;
        int32_t Order;
        TSystemAttributeCategory Category;
    };
    // Id 99 is not in the catalogue: lookups answer with an empty caption, position 0 and category
    // none instead of failing.
    const SysCase sys[] = {{8, "Einbruchhemmung", 1, TSystemAttributeCategory::sicherheit},
                           {11, "Schutzklasse", 27, TSystemAttributeCategory::beschlaege},
                           {16, "Serientyp", 6, TSystemAttributeCategory::allgemein},
                           {27, "Fensterfüllung", 14, TSystemAttributeCategory::einsaetze},
                           {99, "", 0, TSystemAttributeCategory::none}};
    for (const auto& c : sys) {
        EXPECT_EQ(systems.GetSystemValueFromID(c.Id), c.Caption) << c.Id;
        EXPECT_EQ(systems.GetSortIndexForSystemID(c.Id), c.Order) << c.Id;
        EXPECT_EQ(systems.GetCategory(c.Id), c.Category) << c.Id;
    }
    struct AttrCase {
        int16_t System, Id;
        const char* Caption;
        int32_t Order;
        bool Inactive;
    };
    // An attribute id means something only together with its system: 6 is a different attribute
    // under 1, 13 and 9. Sort positions are independent of ids, as 9/7 comes first and 9/1 second.
    // 22/4 is an unknown attribute of a known system, 0/0 an unknown pair.
    const AttrCase attrs[] = {
        {1, 6, "NL-Rahmen", 6, false},  {13, 6, "Freie Auswahl", 6, false}, {9, 6, "FB6", 7, false},
        {9, 7, "Keine Durchschusshemmung", 1, false}, {9, 1, "FB1", 2, false},
        {7, 3, "Antipanik EN 179", 4, true},          {7, 1, "Mechanische Schließtechnik", 1, false},
        {16, 12, "Falt-Fenster", 7, false},           {16, 16, "Schiebeanlagen Pocket", 14, false},
        {18, 7, "Kunststoff-Aluminium (verstärkte Kammer)", 4, false},
        {19, 3, "Hochwärmegedämmt", 4, false},        {22, 4, "", 0, false},
        {22, 3, "Rund", 3, false},                    {0, 0, "", 0, false}};
    for (const auto& c : attrs) {
        EXPECT_EQ(attributes.GetAttributeValueFromID(c.System, c.Id), c.Caption) << c.System << "/" << c.Id;
        EXPECT_EQ(attributes.GetSortIndexForSystemAttribute(c.System, c.Id), c.Order) << c.System << "/" << c.Id;
        EXPECT_EQ(attributes.SystemAttributeInactive(c.System, c.Id), c.Inactive) << c.System << "/" << c.Id;
    }
    EXPECT_TRUE(SystemBelongsToCategory(attributes, systems, 8, TSystemAttributeCategory::sicherheit));
    EXPECT_FALSE(SystemBelongsToCategory(attributes, systems, 8, TSystemAttributeCategory::profile));
    // An unknown system belongs to no category, not even to none, although GetCategory answers
    // none for it.
    EXPECT_FALSE(SystemBelongsToCategory(attributes, systems, 99, TSystemAttributeCategory::none));
}

TEST(SystemAttributes, SelectionTexts) {
    struct Case {
        const char* What;
        TStSystemAttributeSelectionArr100 Sel;
        const char* Text;
        // Keyed by the system's caption and its id.
        std::map<std::pair<std::string, int32_t>, std::string> Dict;
    };
    // An empty selection ends the evaluation, so 8/3 behind it yields nothing. The text groups
    // only neighbours of one system, while the dictionary groups by system: 8/3, 18/1, 8/4 give
    // three text parts but two entries.
    const Case cases[] = {
        {"two systems",
         Arr({{8, 3}, {18, 1}, {18, 4}}),
         "Einbruchhemmung: RC 2; Materialart: Aluminium, Holz",
         {{{"Einbruchhemmung", 8}, "RC 2"}, {{"Materialart", 18}, "Aluminium, Holz"}}},
        {"empty first selection", Arr({{0, 0}, {8, 3}}), "", {}},
        {"unknown system gives no entry",
         Arr({{99, 1}, {8, 2}}),
         "Einbruchhemmung: RC 1",
         {{{"Einbruchhemmung", 8}, "RC 1"}}},
        {"a system that comes back joins its entry",
         Arr({{8, 3}, {18, 1}, {8, 4}}),
         "Einbruchhemmung: RC 2; Materialart: Aluminium; Einbruchhemmung: RC 3",
         {{{"Einbruchhemmung", 8}, "RC 2, RC 3"}, {{"Materialart", 18}, "Aluminium"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TDefaultGlobalSystemAttributes::GetSelectionText(c.Sel), c.Text) << c.What;
        auto d = TDefaultGlobalSystemAttributes::GetSelectionTextAsDict(c.Sel);
        EXPECT_EQ(*d, c.Dict) << c.What;
    }
}

TEST(SystemAttributes, SelectionsAndLists) {
    EXPECT_EQ(Sel::Create(8, 3).ToKey(), "8_3");
    EXPECT_EQ(Sel::Create(8, 3).ToString(), "Einbruchhemmung; RC 2");
    EXPECT_EQ(Sel::Create(99, 3).ToString(), "; ");
    // One id other than 0 is enough to make a selection count as filled.
    EXPECT_FALSE(Sel::Create(0, 5).IsEmpty());
    EXPECT_TRUE(Sel::Create(0, 0).IsEmpty());

    TStSystemAttributeSelectionList a, b, empty1, empty2;
    a.Add({8, 3});
    a.Add({18, 1});
    b.Add({18, 1});
    b.Add({8, 3});
    // Same selections, different order: the comparison goes by position.
    EXPECT_FALSE(a.Equals(&b));
    EXPECT_TRUE(empty1.Equals(&empty2));
    EXPECT_FALSE(a.Equals(nullptr));
    auto c = a.Clone();
    EXPECT_TRUE(c->Equals(&a));
    // Assigning null leaves the two entries in place, whereas assigning an empty list clears them.
    c->Assign(nullptr);
    EXPECT_EQ(c->Count(), 2);
    c->Assign(&empty1);
    EXPECT_EQ(c->Count(), 0);

    TStSystemAttributeSelectionList many;
    // Entry i lands at index i - 1, so index 99 holds system 100 and the 101st entry displaces
    // nothing before it.
    for (int16_t i = 1; i <= 101; ++i) many.Add({i, i});
    auto arr = many.ToPosArray();
    EXPECT_EQ(arr[99].SystemId, 100);
    auto none = empty1.ToPosArray();
    for (const auto& s : none) EXPECT_TRUE(s.IsEmpty());
}

}  // namespace
