/*
 * Exercises the list model with no owning control: rows go into a TQUORListItems built with a null
 * first argument, an order, filter or load is set, and the outcome is read back as captions, tags
 * or recorded events. Sorting and loading wait until rows are read, so reading through count() and
 * GetItem() is part of what is tested. A filter narrows what count() reports, while GetAllCount()
 * still includes the hidden rows. The later tests turn to raw info blocks, searched with
 * comparison functions, and to the order in which a row chooses its preview source.
 */
#include "controls/QuorListItems.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Basics.h"

namespace quor {
namespace {

// Reads the visible rows in display order. Going through count() and GetItem() also brings a
// pending sort up to date, so callers need no separate sort call. Rows hidden by a filter are
// missing, and a favourite can appear twice, once as its copy.
std::vector<std::string> Captions(TQUORListItems& m) {
    std::vector<std::string> r;
    for (int i = 0; i < m.count(); ++i) r.push_back(m.GetItem(i)->Text());
    return r;
}

TEST(QuorListItems, ColumnSortNumbersAndDirection) {
    TQUORListItems m(nullptr, 0, 0);
    for (const char* t : {"abc", "10", "2"}) m.Add(t);
    // By value "0" would come first; Temporary has to hold the row at the end in both directions.
    auto* tmp = m.Add("0");
    tmp->Temporary = true;
    // FullRow keeps "zzz" at the top whichever way the other rows are sorted.
    auto* full = m.Add("zzz");
    full->FullRow = true;
    // Compared as text, "10" would precede "2"; the number type gives 2, 10. "abc" is no number
    // and ranks after the numbers, so reversing the direction puts it ahead of them.
    m.SetColumnType(0, ct_Number);
    m.SetColumnSort(0);
    EXPECT_EQ(Captions(m), (std::vector<std::string>{"zzz", "2", "10", "abc", "0"}));
    m.SetSortUp(false);
    EXPECT_EQ(Captions(m), (std::vector<std::string>{"zzz", "abc", "10", "2", "0"}));
}

TEST(QuorListItems, CompareTextIgnoresCase) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // A text that is the start of the other is the smaller one. Case folding covers umlauts, but
    // their place is not that of a dictionary: "Zebra" comes before "äpfel".
    for (Case c : {Case{"abc", "ABC", 0}, Case{"abc", "ABD", -1}, Case{"ab", "abc", -1}, Case{"b", "A", 1},
                   Case{"Äpfel", "äPFEL", 0}, Case{"xÄ", "xä", 0}, Case{"Zebra", "äpfel", -1}, Case{"", "", 0}})
        EXPECT_EQ(ListCompareText(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(QuorListItems, SortKeepsOrderOfTiesAndIsLazy) {
    TQUORListItems m(nullptr, 0, 0);
    // Even tags get "a" and odd ones "b", so the tags reveal the order in which equal rows were
    // added.
    for (int i = 0; i < 6; ++i) {
        auto* it = m.Add(i % 2 ? "b" : "a");
        it->Tag = i;
    }
    m.SetTextSort();
    // Setting the sort only marks the order as stale; the reads in the loop below bring it up to
    // date. Equal rows keep the order they were added in: 0, 2, 4 for "a", then 1, 3, 5 for "b".
    EXPECT_FALSE(m.SortValid());
    std::vector<int> tags;
    for (int i = 0; i < m.count(); ++i) tags.push_back(m.GetItem(i)->Tag);
    EXPECT_EQ(tags, (std::vector<int>{0, 2, 4, 1, 3, 5}));
    EXPECT_TRUE(m.SortValid());
    // Sorting again by a column where all rows tie keeps the current order.
    m.SetColumnSort(3);
    tags.clear();
    for (int i = 0; i < m.count(); ++i) tags.push_back(m.GetItem(i)->Tag);
    EXPECT_EQ(tags, (std::vector<int>{0, 2, 4, 1, 3, 5}));
}

TEST(QuorListItems, UpdateBracketDefersSortAndChangeEvents) {
    TQUORListItems m(nullptr, 0, 0);
    int changes = 0, ends = 0;
    m.OnChanged = [&](TObject*) { ++changes; };
    m.OnEndUpdate = [&](TObject*) { ++ends; };
    m.SetTextSort();
    // Drops whatever was reported while the sort was being set, so the counter covers the update
    // bracket alone.
    changes = 0;
    m.BeginUpdate();
    m.Add("b");
    m.Add("a");
    EXPECT_EQ(changes, 0);
    m.EndUpdate();
    // Two rows were added inside the bracket, yet closing it reports one change and one end of
    // update.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(Captions(m), (std::vector<std::string>{"a", "b"}));
}

// A row passes ift_filter when one of its columns holds all the words, in any case and with outer
// blanks ignored. "ab cd" therefore finds "abXcd" but not "split", while "CD" alone does find
// "split" through its second subitem. An empty filter text lets all rows pass; ift_alle ignores
// the text, and ift_keine hides everything.
TEST(QuorListItems, WordFilter) {
    struct Case {
        TItemsFiltertyp typ;
        std::string text;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {ift_filter, "ab cd", {"abXcd"}},
        {ift_filter, "  CD  ", {"abXcd", "cd only", "split"}},
        {ift_filter, "", {"abXcd", "ab", "cd only", "split"}},
        {ift_alle, "nothing", {"abXcd", "ab", "cd only", "split"}},
        {ift_keine, "", {}},
    };
    for (const Case& c : cases) {
        TQUORListItems m(nullptr, 0, 0);
        m.Add("abXcd");
        m.Add("ab");
        m.Add("cd only");
        auto* split = m.Add("split");
        split->SetSubItems({"ab", "cd"});  // the words lie in two different columns
        m.Filtern(c.typ, c.text, {});
        EXPECT_EQ(Captions(m), c.shown) << c.text;
        // Filtering hides rows but does not remove them from the model.
        EXPECT_EQ(m.GetAllCount(), 4);
    }
}

TEST(QuorListItems, FilterCancelAndExtraFilter) {
    TQUORListItems m(nullptr, 0, 0);
    for (const char* t : {"a1", "a2", "a3", "a4", "a5"}) m.Add(t);
    int seen = 0;
    // The callback runs for one row after another. It sets cancel on the third, so "a3" and the
    // rows behind it stay out and only the two rows accepted before remain.
    m.Filtern(ift_alle, "", [&](TObject*, TQUORBaseListItem*, bool& cancel) { cancel = ++seen == 3; });
    EXPECT_EQ(Captions(m), (std::vector<std::string>{"a1", "a2"}));

    // The address of key identifies the extra filter, and the same address is needed to remove it
    // again.
    int key = 0;
    // Combining with the incoming v lets this filter only narrow the result, never bring back a
    // row that was already refused. All five captions contain "a", so the missing "a3" is due to
    // this filter alone.
    m.ExtraFilterAdd([](TObject*, TQUORBaseListItem* it, bool& v) { v = v && it->Text() != "a3"; }, &key);
    m.Filtern(ift_filter, "A", {});
    EXPECT_EQ(Captions(m), (std::vector<std::string>{"a1", "a2", "a4", "a5"}));
    m.ExtraFilterRemove(&key);
    m.Filtern(ift_filter, "a", {});
    EXPECT_EQ(m.count(), 5);
}

TEST(QuorListItems, FavouritesComeFirstAndFollowDelete) {
    TQUORListItems m(nullptr, 0, 0);
    m.Add("one");
    auto* two = m.Add("two");
    m.Add("three");
    two->SetFavourite(true);
    EXPECT_EQ(m.FavouritesCount(), 1);
    // Marking a favourite does not change the row count by itself; the copy is counted once the
    // favourites area is shown, which makes 1 + 3 = 4 rows.
    EXPECT_EQ(m.count(), 3);  // area not shown
    m.SetShowFavourites(true);
    EXPECT_EQ(Captions(m), (std::vector<std::string>{"two", "one", "two", "three"}));
    // The top row is a separate object whose Parent leads back to the original, so a caller can
    // get from the copy to the real row.
    EXPECT_EQ(m.GetItem(0)->Parent, two);
    // The copy follows changes of its row.
    two->SetText("TWO");
    EXPECT_EQ(m.GetItem(0)->Text(), "TWO");
    // Deleting the original must take its copy along, or the favourites area would keep a row
    // whose Parent is gone.
    m.Delete(two);
    EXPECT_EQ(m.FavouritesCount(), 0);
    EXPECT_EQ(Captions(m), (std::vector<std::string>{"one", "three"}));
}

TEST(QuorListItems, DeleteOfFilteredRowChangesNothing) {
    TQUORListItems m(nullptr, 0, 0);
    m.Add("keep");
    auto* hidden = m.Add("hidden");
    m.Filtern(ift_filter, "keep", {});
    ASSERT_EQ(m.count(), 1);
    // The row is hidden by the filter, so Delete leaves it alone: both rows remain, and the
    // pointer is still valid for the check below.
    m.Delete(hidden);
    EXPECT_EQ(m.GetAllCount(), 2);
    EXPECT_EQ(m.GetAllItem(1), hidden);
}

TEST(QuorListItems, FindOperations) {
    // Both block sizes are 4 because the info and the key info of each row are a single int32_t.
    TQUORListItems m(nullptr, 4, 4);
    int32_t infos[] = {7, 8, 9};
    const char* texts[] = {"Beta", "alpha", "ALPHABET"};
    for (int i = 0; i < 3; ++i) {
        auto* it = m.Add(texts[i], &infos[i]);
        it->Tag = i == 2 ? 1 : i;  // two rows with tag 1
        it->Tag2 = 10 + i;
        it->Infotext = "Info" + std::to_string(i);
        it->SetSubItems({"s" + std::to_string(i)});
        it->SetkeyInfo(&infos[i]);
    }
    // The sort changes the indexes but not the data: row 0 is "alpha" (tags 1 and 11, info 8), row
    // 1 "ALPHABET" (1 and 12, info 9), row 2 "Beta" (0 and 10, info 7).
    m.SetTextSort();  // alpha, ALPHABET, Beta
    // With a duplicate tag the first match wins; FindTag12 needs the second tag to reach the other
    // row.
    EXPECT_EQ(m.FindTag(1)->Text(), "alpha");
    EXPECT_EQ(m.FindTag(5), nullptr);
    EXPECT_EQ(m.FindTagInAllItems(1)->Text(), "alpha");
    EXPECT_EQ(m.FindTag12(1, 12)->Text(), "ALPHABET");
    // Captions must match in full, ignoring case, unless the second argument allows a match on the
    // beginning. An empty text finds nothing.
    EXPECT_EQ(m.FindCaption("ALPHA")->Text(), "alpha");
    EXPECT_EQ(m.FindCaption("alphab"), nullptr);
    EXPECT_EQ(m.FindCaption("alphab", true)->Text(), "ALPHABET");
    EXPECT_EQ(m.FindCaption(""), nullptr);
    EXPECT_EQ(m.FindSubitem(0, "S0")->Text(), "Beta");
    EXPECT_EQ(m.FindInfoText("INFO2")->Text(), "ALPHABET");
    // The finders take a result of 0 as a match. Plain subtraction is enough here because the
    // values are too small to overflow.
    auto cmp = [](const void* a, const void* b) { return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b); };
    int32_t nine = 9;
    int idles = 0;
    EXPECT_EQ(m.FindInfo(&nine, cmp)->Text(), "ALPHABET");
    EXPECT_EQ(m.FindKeyInfo(&nine, cmp, [&] { ++idles; })->Text(), "ALPHABET");
    EXPECT_EQ(idles, 1);
    std::string nearest;
    // The full caption of the match is handed back through nearest, which is emptied when nothing
    // matches.
    EXPECT_EQ(m.FindNearest("be", nearest, 0)->Text(), "Beta");
    EXPECT_EQ(nearest, "Beta");
    EXPECT_EQ(m.FindNearest("x", nearest, 0), nullptr);
    EXPECT_EQ(nearest, "");
    // Row 2, "Beta", does not match, so its neighbour in row 1 is found before "alpha" in row 0.
    EXPECT_EQ(m.FindNearestFast("alph", nearest, 0, 2)->Text(), "ALPHABET");  // searches outward from 2
}

TEST(QuorListItems, LoadEventsInOrder) {
    TQUORListItems m(nullptr, 0, 0);
    std::vector<std::string> events;
    m.OnLoadNeeded = [&](TObject*) { events.push_back("needed"); };
    m.OnLoadStarted = [&](TObject*) { events.push_back("started"); };
    m.OnLoad = [&](TObject*) {
        events.push_back("load");
        m.Add("x");
        m.Add("y");
    };
    m.OnLoadFinished = [&](TObject*) { events.push_back("finished"); };
    m.Add("old");
    m.ReLoadNeeded();
    // Asking for a reload drops the old row at once. GetAllCount() does not start the load, which
    // is why LoadNeeded() is still true afterwards; count() does start it.
    EXPECT_EQ(m.GetAllCount(), 0);
    EXPECT_TRUE(m.LoadNeeded());
    EXPECT_EQ(m.count(), 2);
    EXPECT_EQ(events, (std::vector<std::string>{"needed", "started", "load", "finished"}));
    EXPECT_EQ(m.count(), 2);  // loads once
    EXPECT_EQ(events.size(), 4u);
}

TEST(QuorListItems, RowDetails) {
    TQUORListItems m(nullptr, 0, 0);
    auto* it = m.Add("x");
    it->SetColorStyle(ics_Deleted);
    EXPECT_EQ(it->Color, clSilver);
    EXPECT_FALSE(it->ParentStyles);
    it->SetColorStyle(ics_Default);
    EXPECT_EQ(it->Color, clBlack);
    EXPECT_TRUE(it->ParentStyles);
    // Columns that were never set answer with a default instead of failing.
    EXPECT_EQ(it->GetImageIndex(5), -1);
    EXPECT_FALSE(it->GetColumnChecked(5));
    it->SetColumnChecked(2, false);
    // The byte tells an unchecked column (2) from one that was never set (0), which the boolean
    // getter cannot do.
    EXPECT_EQ(it->GetColumnCheckedByte(2), 2);
    EXPECT_EQ(it->GetColumnCheckedByte(0), 0);
    // Column 0 falls back to the DOS text while the normal text is empty. Subitem n is column n +
    // 1, and the fallback works per column: "s1" replaces "d1", while column 2 still reads "d2".
    it->SetTextDos("dos");
    it->SetText("");
    EXPECT_EQ(it->GetCol(0), "dos");
    it->SetSubItemsDos({"d1", "d2"});
    it->SetSubItem(0, "s1");
    EXPECT_EQ(it->GetCol(1), "s1");
    EXPECT_EQ(it->GetCol(2), "d2");
    EXPECT_EQ(it->GetCol(3), "");
    it->AddKfmRef("123");
    // Adding the same reference again is ignored, so one entry remains.
    it->AddKfmRef("123");
    ASSERT_EQ(it->Refs.size(), 1u);
    EXPECT_TRUE(it->IsKfmRef(0));
    EXPECT_EQ(it->GetKfmRef(0), "123");
}

TEST(QuorListItems, BlockSizes) {
    TQUORListItems m(nullptr, 0, 0);
    m.SetInfoSize(20);
    EXPECT_EQ(m.InfoSize(), 20);
    m.Add("x");
    try {
        // The block size is fixed once the list holds a row; changing it then raises an exception.
        m.SetInfoSize(4);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "TQUORBaseListItems.SetInfoSize: Änderung der Info-Grösse bei gefüllter Liste nicht möglich.");
    }
    EXPECT_THROW(m.ColumnType(100), std::out_of_range);

    TQUORListItems none(nullptr, 0, 0);
    std::string msg;
    // SetInfo without a block size reports to the fatal error handler. The handler is process-wide
    // and captures the local msg, so the old one must be put back before the test ends.
    auto old = SetFatalErrorHandler([&](const std::string& M, const std::string&, const std::exception*) { msg = M; });
    int32_t v = 1;
    none.Add("y")->SetInfo(&v);
    SetFatalErrorHandler(old);
    EXPECT_EQ(msg, "TQUORBaseListItem.SetInfo: Keine Info-Size definiert");
    std::vector<TQUORBaseListItem*>* nolist = nullptr;
    EXPECT_THROW(none.FillListWithSelectedItems(nolist), EArgumentNilException);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// A single-byte short string block: length byte, then the characters.
std::vector<unsigned char> Short(const std::string& s, size_t size = 64) {
    // The text needs size() + 1 bytes, which must fit into size; there is no check. Unused bytes
    // stay zero.
    std::vector<unsigned char> b(size, 0);
    b[0] = static_cast<unsigned char>(s.size());
    std::copy(s.begin(), s.end(), b.begin() + 1);
    return b;
}

TEST(QuorListItems, InfoBlockComparisons) {
    struct Case {
        int (*fn)(const void*, const void*);
        const char* a;
        const char* b;
        int expected;
    };
    // The functions differ in strictness: the Stkey, Herstkey and ProflistKey comparisons ignore
    // case, the last also outer blanks, while Bezeich and the partial one respect case. The
    // partial comparison accepts "PROF" as the beginning of "PROFIL".
    const Case cases[] = {
        {CompareByStkey, "abc", "ABC", 0},
        {CompareByStkey, "ABC", "ABD", -1},
        // Only 16 characters of a key count.
        {CompareByStkey, "0123456789ABCDEFx", "0123456789abcdefy", 0},
        {CompareByStHerstkey, "b", "A", 1},
        {CompareByStBezeich, "abc", "ABC", 1},
        {CompareByStBezeich, "Abc", "Abc", 0},
        {CompareByProflistKey, "  profil 1 ", "PROFIL 1", 0},
        {CompareByProflistKey, "a", "b", -1},
        {CompareByProflistKeyPartial, "PROF", "PROFIL", 0},
        {CompareByProflistKeyPartial, "PROF", "prof", -1},
    };
    for (const Case& c : cases) {
        auto a = Short(c.a), b = Short(c.b);
        EXPECT_EQ(c.fn(a.data(), b.data()), c.expected) << c.a << " / " << c.b;
    }
    // The model finds a row by such a block.
    TQUORListItems m(nullptr, 17, 0);
    // 17 bytes are one length byte and 16 characters, the same as the model's info size.
    auto k1 = Short("KEY1", 17), k2 = Short("key2", 17);
    m.Add("one", k1.data());
    m.Add("two", k2.data());
    // A separate block in different case shows that the contents are compared, not the addresses.
    auto find = Short("KEY2", 17);
    ASSERT_NE(m.FindInfo(find.data(), CompareByStkey), nullptr);
    EXPECT_EQ(m.FindInfo(find.data(), CompareByStkey)->Text(), "two");
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST(QuorListItems, RowDrawsItselfIntoThePreview) {
    struct Preview : IListItemPreview {
        std::vector<std::string> calls;
        bool table = false;
        // Remembers just whether a table is present and logs nothing, so setting a table does not
        // show up in calls.
        void SetCadTable(TCadTable t) override { table = static_cast<bool>(t); }
        bool HasCadTable() const override { return table; }
        void SetCadAndTextlines(const std::string& p, const std::string& t, int32_t l) override {
            calls.push_back("cad " + p + " " + t + " " + std::to_string(l));
        }
        void SetTextLines(const std::vector<std::string>& lines) override {
            calls.push_back("text " + std::to_string(lines.size()));
        }
        void CheckVisible() override { calls.push_back("check"); }
        void LoadFromFileOrZip(const std::string& f) override { calls.push_back("file " + f); }
        void SetNoPreview() override { calls.push_back("none"); }
    };
    TQUORListItems m(nullptr, 0, 0);
    TQUORListItem* r = m.Add("row");
    struct Case {
        std::function<void()> setup;
        std::vector<std::string> expected;
    };
    // The setups add to the same row one after another, so their order matters: text lines win
    // over the preview file, and a CAD path wins over both. A table, even an empty one, adds the
    // visibility check after the text.
    const Case cases[] = {
        {[] {}, {"none"}},
        {[&] { r->Preview = "pic.jpg"; }, {"file pic.jpg"}},
        {[&] { r->TextPreview = {"a", "b"}; }, {"text 2"}},
        {[&] { r->CadTable = std::make_shared<std::vector<std::vector<std::string>>>(); }, {"text 2", "check"}},
        {[&] {
             r->CadPath = "x.cad";
             r->CadText = "T";
             r->CadLayer = 3;
         },
         {"cad x.cad T 3"}},
    };
    for (const Case& c : cases) {
        c.setup();
        // A new recorder for each case keeps out calls and a table left from the case before.
        Preview p;
        r->DrawToPreview(p);
        EXPECT_EQ(p.calls, c.expected);
    }
}

}  // namespace
}  // namespace quor
