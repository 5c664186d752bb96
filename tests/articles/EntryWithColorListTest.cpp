// Master entries with colour, discount-group and set-article lists: lazy loading, the colour
// matching, saving after a record change, and the entries made without an open article file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "articles/Kfm.EntryWithColorList.h"
#include "articles/SurfaceValue.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

// A master entry whose record is just its key.
class TestEntry : public TEntryWithColorListAndSetArticles {
public:
    using TEntryWithColorListAndSetArticles::TEntryWithColorListAndSetArticles;
    // The key serves as the whole record here, so reading, setting and loading a number all end in
    // this one member.
    tStKey GetNummer() override { return key; }
    void SetNummer(const std::string& aKey) override { key = tStKey(aKey); }
    // rec must point at a tStKey. The key is taken over before the base class runs, so whatever
    // the base does on a record change already sees the new key.
    void SetRecord(const void* rec) override {
        key = *static_cast<const tStKey*>(rec);
        TEntryWithColorListAndSetArticles::SetRecord(rec);
    }
    // The target needs room for a tStKey and nothing more, because no other data belongs to this
    // record.
    void GetRecord(void* rec) override { *static_cast<tStKey*>(rec) = key; }
    std::shared_ptr<IStammEntry> clone() override { return nullptr; }
    // Takes the same path as a record read from a file, so the base class notices the change.
    // SetNummer would change the key without telling it. k lives only until this call returns.
    void LoadRecord(const std::string& aKey) {
        const tStKey k(aKey);
        SetRecord(&k);
    }
    tStKey key;
};

// Gives each test its own colour, discount-group and set-article files in a temporary folder, with
// one handler per file. Entries from Entry() share these handlers, so what one entry saves another
// can load.
class ColourEntryFiles : public ::testing::Test {
protected:
    // The two initialisers run first, then the files are made and opened, and the handlers come
    // last because they take pointers to those files.
    void SetUp() override {
        InitializeKfmColorEntries();
        InitializeKfmEntrySetArticles();
        const std::string dir = tmp.Path().string() + "/";
        colours = std::make_unique<tFileKfmColorEntry>(dir);
        groups = std::make_unique<tFileKfmDiscountGroup>(dir);
        sets = std::make_unique<TFileKfmSetArticle>(dir);
        // The list type is spelled out because the three pointers have different classes and the
        // compiler could not deduce a common one. Each file has to exist before it is opened for
        // reading and writing.
        for (tFileKfmSubEntry* f : std::initializer_list<tFileKfmSubEntry*>{colours.get(), groups.get(), sets.get()}) {
            f->CreateIfNotExists();
            f->OpenRW();
        }
        // The handlers get plain pointers; ownership of the files stays with the fixture.
        colourHandler = std::make_unique<TKfmColorEntryHandler>(colours.get());
        groupHandler = std::make_unique<TKfmDiscountGroupHandler>(groups.get());
        setHandler = std::make_unique<TKfmSetArticlesHandler>(sets.get());
    }
    // Sets the key only; stored lists are not read until something asks for them. The entry must
    // not outlive the fixture's handlers.
    std::unique_ptr<TestEntry> Entry(const std::string& key) {
        auto e = std::make_unique<TestEntry>(colourHandler.get(), groupHandler.get(), setHandler.get());
        e->LoadRecord(key);
        return e;
    }
    // Writes exactly these colours for the key. The list is cleared before adding, so the save
    // replaces what the file held for that key instead of extending it. Each text serves both as
    // colour key and as RAL number.
    void Store(const std::string& key, std::initializer_list<const char*> colourKeys) {
        auto e = Entry(key);
        e->ClearColorList();
        for (const char* k : colourKeys) {
            auto c = e->AddColor();
            c->SetColorKey(k);
            c->SetColor(MakeSurfaceColor(oa_RAL, k));
        }
        e->SaveColorsToFile();
    }
    // Returns "master key/colour key" in file order, so a comparison checks content and sorting
    // together. Record numbers run from 1 up to and including GetSize().
    std::vector<std::string> StoredKeys() {
        std::vector<std::string> out;
        TKfmColorEntryRec r;
        for (int32_t i = 1; i <= colours->GetSize(); ++i) {
            colours->ReadEnt(i, &r);
            out.push_back(r.kfmKey.Str() + "/" + r.key.Str());
        }
        return out;
    }
    // Declared first and therefore destroyed last: the handlers go before the files, and the files
    // before the folder they lie in.
    test::TempDir tmp{"articles-entrycolours"};
    std::unique_ptr<tFileKfmColorEntry> colours;
    std::unique_ptr<tFileKfmDiscountGroup> groups;
    std::unique_ptr<TFileKfmSetArticle> sets;
    std::unique_ptr<TKfmColorEntryHandler> colourHandler;
    std::unique_ptr<TKfmDiscountGroupHandler> groupHandler;
    std::unique_ptr<TKfmSetArticlesHandler> setHandler;
};

// Compares the whole file after each change, so a save that damages B or C, leaves a removed
// colour behind or writes one twice shows up as well.
TEST_F(ColourEntryFiles, SaveColorsChangeSets) {
    // Each row: the colours stored for A before, the change, what the file then holds.
    struct Case {
        const char* name;
        std::function<void(TestEntry&)> change;
        std::vector<std::string> expected;
    };
    // Positions count from 1 in the sorted list 1000, 2000. DeleteCol(1) therefore takes away 1000
    // and leaves A/2000, while GetColorEntry(2) is 2000 and becomes 3000.
    const std::vector<Case> cases = {
        {"unchanged", [](TestEntry&) {}, {"A/1000", "A/2000", "B/9", "C/7"}},
        {"one more", [](TestEntry& e) { e.AddColorToExisting()->SetColorKey("1500"); },
         {"A/1000", "A/1500", "A/2000", "B/9", "C/7"}},
        {"one fewer", [](TestEntry& e) { e.DeleteCol(1); }, {"A/2000", "B/9", "C/7"}},
        {"emptied", [](TestEntry& e) { e.ClearColorList(); }, {"B/9", "C/7"}},
        {"replaced in place", [](TestEntry& e) { e.GetColorEntry(2)->SetColorKey("3000"); },
         {"A/1000", "A/3000", "B/9", "C/7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (colours->GetSize() > 0) colours->DeleteEnt(1);
        // The writing order is B, C, A, with 2000 before 1000, yet the expected lists start with
        // A/1000. File order thus comes from the keys and not from the order of the saves.
        Store("B", {"9"});
        Store("C", {"7"});
        Store("A", {"2000", "1000"});
        auto e = Entry("A");
        // This count also loads the list. DeleteCol does not load by itself, so without this line
        // the "one fewer" case would end in a range error.
        ASSERT_EQ(e->GetColsCount(), 2);
        c.change(*e);
        e->SaveColorsToFile();
        EXPECT_EQ(StoredKeys(), c.expected);
    }
}

// One entry object is used for two articles in turn. The danger is a list left over from A being
// saved under the key of B.
TEST_F(ColourEntryFiles, ASaveAfterSetRecordNeverWritesThePreviousArticlesColours) {
    Store("A", {"1", "2", "3"});
    Store("B", {"7", "8"});
    auto e = Entry("A");
    EXPECT_EQ(e->GetColsCount(), 3);
    e->LoadRecord("B");  // reused for another article
    // Items() looks at the list as it stands. GetColsCount() would load the two colours of B here
    // and hide whether the old ones were dropped.
    EXPECT_TRUE(e->ColorList().Items().empty());
    // DeleteCol does not load: B's list is empty, so it is a range error, and the save loads and
    // writes B's own colours back; A's never travel under B's key.
    EXPECT_THROW(e->DeleteCol(1), ERangeError);
    e->SaveColorsToFile();
    EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"A/1", "A/2", "A/3", "B/7", "B/8"}));
    // B's colours are in memory now, so the same DeleteCol(1) that failed above removes 7 and
    // leaves 8.
    EXPECT_EQ(e->GetColsCount(), 2);
    e->DeleteCol(1);
    e->SaveColorsToFile();
    EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"A/1", "A/2", "A/3", "B/8"}));
}

// Starts with the rules for when two colours count as the same, then checks the lookups and
// AddOrSetColor, which build on that matching.
TEST_F(ColourEntryFiles, ColourMatchingAndAddOrSet) {
    auto e = Entry("A");
    struct Row {
        t1Oberfl stored, probe;
        bool match;
    };
    // For RAL colours the text decides, with outer blanks and letter case ignored. The same text
    // under another type, as in the last row, is still a different colour.
    const Row rows[] = {
        {MakeSurfaceColor(102, "X1"), MakeSurfaceColor(102, "X2"), true},    // supplier colours: type only
        {MakeSurfaceColor(oa_RAL, "9016"), MakeSurfaceColor(oa_RAL, " 9016 "), true},
        {MakeSurfaceColor(oa_RAL, "ab"), MakeSurfaceColor(oa_RAL, "AB"), true},
        {MakeSurfaceColor(oa_RAL, "9016"), MakeSurfaceColor(oa_RAL, "9010"), false},
        {MakeSurfaceColor(oa_RAL, "9016"), MakeSurfaceColor(103, "9016"), false},
    };
    for (const Row& r : rows) {
        // With the list emptied first, index 1 can only mean this row's colour.
        e->ClearColorList();
        e->AddColor()->SetColor(r.stored);
        // Indexes count from 1, which leaves 0 free to mean "not found".
        EXPECT_EQ(e->getIndexOfColor(r.probe, 0), r.match ? 1 : 0) << r.probe.bez().Str();
    }
    // Both colours have the same type and an empty text and differ in the last digit of their ids,
    // so the id alone has to tell them apart.
    t1Oberfl g1 = MakeSurfaceColor(oa_Coater, ""), g2 = g1;
    g1.Setid(TGUID::Parse("{11111111-2222-3333-4444-555555555555}"));
    g2.Setid(TGUID::Parse("{11111111-2222-3333-4444-555555555556}"));
    e->ClearColorList();
    e->AddColor()->SetColor(g1);
    EXPECT_EQ(e->getIndexOfColor(g1, 0), 1);
    EXPECT_EQ(e->getIndexOfColor(g2, 0), 0);
    EXPECT_EQ(e->getIndexOfColor(g1, 3), 0);  // another composite marking

    // Absent colour: nothing anywhere.
    const t1Oberfl absent = MakeSurfaceColor(oa_RAL, "1234");
    // Starts as true so that the false checked below must have been written by the call.
    bool exists = true;
    EXPECT_FALSE(e->hasColor(absent));
    EXPECT_EQ(e->getPriceForColor(absent, 0, exists), 0.0f);
    EXPECT_FALSE(exists);
    EXPECT_EQ(e->getColorKey(absent, 0), "");

    // AddOrSetColor appends with the next from-amount id, then replaces in place.
    auto graded = CreateKfmColorEntry(nullptr);
    graded->SetColor(g1);
    graded->SetFromAmount(10);
    e->AddOrSetColor(graded);
    // The from-amount of 10 does not make graded a second entry; the equal colour is enough to
    // replace the old one.
    EXPECT_EQ(e->GetColsCount(), 1);  // same colour: replaced
    // The list keeps the very object passed in, so later changes through graded also change the
    // list.
    EXPECT_EQ(e->GetColorEntry(1), graded);
    auto fresh = CreateKfmColorEntry(nullptr);
    fresh->SetColor(MakeSurfaceColor(oa_RAL, "7016"));
    fresh->SetFromAmount(5);
    e->AddOrSetColor(fresh);
    EXPECT_EQ(e->GetColsCount(), 2);
    // fresh was created without an owner. Both its from-amount id and its master key are filled in
    // when it is appended.
    EXPECT_EQ(fresh->GetFromAmountId(), 1);
    EXPECT_EQ(fresh->GetKfmKey().Str(), "A");

    // An index past the end gives a fresh entry outside the list.
    auto past = e->GetColorEntry(3);
    // Index 3 is past the two entries and the count stays at 2, so changes made to this entry
    // would not reach a save. Index 0 is treated differently and throws.
    EXPECT_NE(past, nullptr);
    EXPECT_EQ(e->GetColsCount(), 2);
    EXPECT_THROW(e->GetColorEntry(0), ERangeError);
}

TEST_F(ColourEntryFiles, ListsLoadLazilyAndSetArticlesIndexFromZero) {
    Store("A", {"1", "2"});
    // The colours were stored under "A"; the lower-case key finds them, so letter case does not
    // matter when loading.
    auto e = Entry("a");
    // True means that the list in memory does not yet reflect the file. The first GetColsCount()
    // loads it and clears the state.
    EXPECT_TRUE(e->ColorsDeprecated());
    EXPECT_EQ(e->GetColsCount(), 2);
    EXPECT_FALSE(e->ColorsDeprecated());
    std::vector<std::string> walked;
    // The enumerator starts before the first entry, so MoveNext() has to succeed before
    // GetCurrent() may be used.
    for (auto it = e->GetEnumerator(); it->MoveNext();) walked.push_back(it->GetCurrent()->GetColorKey());
    EXPECT_EQ(walked, (std::vector<std::string>{"1", "2"}));

    // Set articles count from 0, unlike colours and discount groups. Index 0 is a hit here,
    // whereas for the other two it means "not found".
    auto s = e->AddSetArticle();
    s->SetKfmSetArticleKey("M1");
    EXPECT_EQ(s->GetKfmKey().Str(), "a");
    EXPECT_EQ(e->GetIndexOfSetArticle("m1"), 0);
    // Outside the range the result is null on both sides, and deleting at such an index, as below,
    // changes nothing. The colour list throws in comparable cases.
    EXPECT_EQ(e->GetSetArticleEntry(-1), nullptr);
    EXPECT_EQ(e->GetSetArticleEntry(1), nullptr);
    e->DeleteSetArticleAt(1);
    EXPECT_EQ(e->GetSetArticlesCount(), 1);
    // Both lists must be saved before the record changes, because loading B discards what is only
    // in memory.
    e->SaveSetArticlesToFile();
    e->AddAdditionalDiscountGroup()->SetDiscountGroupKey("G1");
    e->SaveDiscountGroupsToFile();

    e->LoadRecord("B");
    EXPECT_EQ(e->GetSetArticlesCount(), 0);
    EXPECT_EQ(e->getAdditionalDiscountGroupCount(), 0);
    // Going back to the first key reads both lists from their files again, which shows that the
    // saves above took effect.
    e->LoadRecord("a");
    EXPECT_EQ(e->GetSetArticlesCount(), 1);
    EXPECT_EQ(e->GetIndexOfAdditionalDiscountGroup("g1"), 1);
}

// Without automatic loading the stored colours stay unread until asked for; the switch goes
// with a copy.
TEST_F(ColourEntryFiles, AutomaticColourLoadingCanBeSwitchedOff) {
    Store("A", {"1", "2"});
    auto e = Entry("A");
    EXPECT_TRUE(e->GetAutoLoadColorsFromFile());
    e->SetAutoLoadColorsFromFile(false);
    // The count reports what is in memory, which is nothing, and the list still counts as not
    // loaded although two colours are stored.
    EXPECT_EQ(e->GetColsCount(), 0);
    EXPECT_TRUE(e->ColorsDeprecated());
    auto copy = Entry("A");
    // The cast selects the assign for colour-list entries instead of the one for the general
    // master entry interface.
    copy->assign(static_cast<TEntryWithColorList&>(*e));
    EXPECT_FALSE(copy->GetAutoLoadColorsFromFile());
    // An explicit load works whatever the switch says.
    e->LoadColorsFromFile();
    EXPECT_EQ(e->GetColsCount(), 2);
    e->SetAutoLoadColorsFromFile(true);
    // The switch belongs to one entry. This new one starts with automatic loading on,
    // independently of e.
    EXPECT_EQ(Entry("A")->GetColsCount(), 2);
}

TEST_F(ColourEntryFiles, MissingColoursDiscountGroupFileAndSetArticleCopies) {
    Store("A", {"9016"});
    auto e = Entry("A");
    // The old text must be gone after a successful check, so callers need not clear it themselves.
    std::string missing = "old";
    // An empty colour in the request counts as present and is not reported.
    EXPECT_TRUE(e->hasAllcolorsFromArray({MakeSurfaceColor(oa_RAL, "9016"), EmptySurfaceColor()}, missing));
    EXPECT_EQ(missing, "");
    // 9016 is stored, so the text names 1000 and 2000, in the order of the request and separated
    // by a comma and a blank.
    EXPECT_FALSE(e->hasAllcolorsFromArray(
        {MakeSurfaceColor(oa_RAL, "1000"), MakeSurfaceColor(oa_RAL, "9016"), MakeSurfaceColor(oa_RAL, "2000")}, missing));
    EXPECT_NE(missing.find(", "), std::string::npos);
    EXPECT_LT(missing.find("1000"), missing.find("2000"));

    e->AddAdditionalDiscountGroup()->SetDiscountGroupKey("G1");
    EXPECT_TRUE(e->hasAdditionalDiscountGroup("g1"));
    tFileKfmDiscountGroup other(tmp.Path().string() + "/", "OTHER.DAT");
    other.CreateIfNotExists();
    e->setDiscountGroupFile(&other);
    EXPECT_EQ(e->getDiscountGroupFile(), &other);
    EXPECT_EQ(e->getAdditionalDiscountGroupCount(), 0);  // reloaded from the other (empty) file
    // other is destroyed before e at the end of the test, so e has to be pointed back at the
    // fixture's file first.
    e->setDiscountGroupFile(groups.get());

    auto src = Entry("S");
    src->AddSetArticle()->SetKfmSetArticleKey("M1");
    src->AddSetArticle()->SetKfmSetArticleKey("M2");
    // Copies are made, not shared: they get the key of e as their master key, which is why the two
    // lists do not compare as equal although M1 and M2 match.
    e->AssignSetArticlesFrom(*src);
    EXPECT_EQ(e->GetSetArticlesCount(), 2);
    EXPECT_EQ(e->GetSetArticleEntry(1)->GetKfmSetArticleKey().Str(), "M2");
    EXPECT_FALSE(e->AreSetArticlesEqualWith(*src));  // their set keys differ
    EXPECT_EQ(e->GetSetArticleEntry(1)->GetKfmKey().Str(), "A");
    EXPECT_NE(e->GetSetArticleEntry(1), src->GetSetArticleEntry(1));
}

TEST(EntryWithColorListWithoutArticleFile, ParameterlessConstructorsRaiseAClearError) {
    // A null pointer stands for "no article file is open", and the constructor without parameters
    // depends on this global setting.
    SetOpenArticleFileHandlers(nullptr);
    try {
        TestEntry e;
        FAIL() << "no error";
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(std::string(e.what()).find("No article file is open"), std::string::npos);
    }
    // Handlers may be registered but all unset. That counts as an open file, so construction
    // succeeds and there is nothing to load from.
    TArticleSubEntryHandlers none;
    SetOpenArticleFileHandlers(&none);
    TestEntry e;  // an open file without handlers: lists stay empty
    EXPECT_EQ(e.GetColsCount(), 0);
    // The global pointer must not outlive the local none, or a later test would use a dead object.
    SetOpenArticleFileHandlers(nullptr);
}


// A master entry of another kind than the colour-list entries.
class ForeignEntry : public TObject, public IStammEntry {
public:
    void SetRecord(const void*) override {}
    void GetRecord(void*) override {}
    std::shared_ptr<IStammEntry> clone() override { return nullptr; }
    void assign(IStammEntry&) override {}
    void Clear() override {}
    bool equals(IStammEntry&) override { return false; }
    // Returns a real object of another class, so the cast inside equals and assign has something
    // to reject.
    TObject* getSelfAsObject() override { return this; }
    void SetVCSRec(const tVCSRec&) override {}
    bool GetVCSRec(tVCSRec&) override { return false; }
};

// Uses the entries through IStammEntry, where the other side may be any kind of master entry and
// its type has to be checked at run time.
TEST_F(ColourEntryFiles, MasterEntryInterfaceComparesColourListsAndCarriesNoRevision) {
    auto a = Entry("ABC 1");
    auto b = Entry("ABC 1");
    for (auto* e : {a.get(), b.get()}) e->AddColor()->SetColor(MakeSurfaceColor(oa_RAL, "9016"));
    IStammEntry& ia = *a;
    // a and b are separate objects with separate lists, so equality comes from the contents.
    // Changing one colour of b is enough to end it.
    EXPECT_TRUE(ia.equals(*b));
    b->GetColorEntry(1)->SetColor(MakeSurfaceColor(oa_RAL, "9010"));
    EXPECT_FALSE(ia.equals(*b));
    ForeignEntry foreign;
    EXPECT_THROW(ia.equals(foreign), EInvalidCast);
    EXPECT_THROW(ia.assign(foreign), EInvalidCast);
    EXPECT_EQ(ia.getSelfAsObject(), static_cast<TObject*>(a.get()));
    tVCSRec v;
    // The non-zero filling proves that GetVCSRec clears the whole record even though it returns
    // false; untouched memory would fail the comparison.
    std::memset(static_cast<void*>(&v), 0xAB, sizeof v);
    ia.SetVCSRec(v);
    EXPECT_FALSE(ia.GetVCSRec(v));
    const tVCSRec zero{};
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
    // assign through the interface copies key and colours.
    b->SetNummer("ABC 2");
    ia.assign(*b);
    EXPECT_EQ(a->GetNummer().Str(), "ABC 2");
    EXPECT_EQ(a->GetColorEntry(1)->GetColor().bez().Str(), "9010");
}

TEST_F(ColourEntryFiles, AllColoursOfAnOpenArrayAndColoursFoundByGuid) {
    auto e = Entry("ABC 1");
    const TGUID g1 = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"_guid;
    const TGUID g2 = "{F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F}"_guid;
    e->AddColor()->SetColor(MakeSurfaceColor(oa_RAL, "9016"));
    // These become entries 2 and 3 behind the RAL colour, which is why the lookup of g2 below
    // expects index 3.
    for (const TGUID* g : {&g1, &g2}) {
        t1Oberfl c;
        c.art = oa_Coater;
        c.Setid(*g);
        e->AddColor()->SetColor(c);
    }
    t1Oberfl coater2;
    coater2.art = oa_Coater;
    coater2.Setid(g2);
    // Both coater colours share type and text, so a search that ignored the id would stop at g1.
    auto found = e->FindColorEntry(coater2, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->GetColor().id() == g2);
    EXPECT_EQ(e->getIndexOfColor(coater2, 0), 3);
    t1Oberfl unknown = coater2;
    unknown.Setid("{00000000-0000-0000-0000-000000000009}"_guid);
    EXPECT_EQ(e->FindColorEntry(unknown, 0), nullptr);

    // The array stores raw elements through an untyped pointer, so its element size must be that
    // of t1Oberfl.
    tOpenArray list(sizeof(t1Oberfl), "COLORS");
    const t1Oberfl values[] = {MakeSurfaceColor(oa_RAL, "9016"), MakeSurfaceColor(oa_RAL, "9010"), t1Oberfl{},
                               coater2, MakeSurfaceColor(oa_RAL, "7016")};
    for (const auto& v : values) list.AddEnt(&v);
    std::string missing, expected;
    EXPECT_FALSE(e->hasAllcolorsFromList(list, missing));
    // Of the five values, 9016 and the second coater colour are in the entry and the default one
    // is empty, leaving 9010 and 7016. The array variant supplies the expected text, so both
    // variants must word it alike.
    EXPECT_FALSE(e->hasAllcolorsFromArray({values[1], values[4]}, expected));
    EXPECT_EQ(missing, expected);
    EXPECT_NE(missing.find(", "), std::string::npos);
    tOpenArray present(sizeof(t1Oberfl), "COLORS");
    present.AddEnt(&values[0]);
    present.AddEnt(&values[2]);
    // missing still holds the text of the failed check and has to come back empty.
    EXPECT_TRUE(e->hasAllcolorsFromList(present, missing));
    EXPECT_EQ(missing, "");
}

}  // namespace
