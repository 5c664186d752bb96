/*
 * Exercises the list view through its public methods and checks column widths, sorting, saved
 * column state, keyboard search, caption finding and the preview hook. The fixture fixes the
 * screen at 96 pixels per inch and installs a clock that moves only when a test advances it, so
 * widths and typing pauses come out alike on each run. Saved state passes from one view to another
 * through XML nodes found by form name and list name, which is why both are set. The preview tests
 * put a fake behind the view's preview interface and fire the timer by hand.
 */
#include "controls/QuorListView.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/TempDir.h"
#include "support/UiTest.h"
#include "xml/quorxmlneu.h"

namespace quor {
namespace {

struct ListFixture : ::testing::Test {
    void SetUp() override {
        test::EnsureUi();
        test::UseFixedScreen(1920, 1080, 96);
        clock = std::make_shared<TManualClock>();
        // The fixture keeps its own pointer to the installed clock, so that a test can advance the
        // time the view reads.
        SetUiClock(clock);
        // Saved column state lies under an element with this name, and the tests look it up there.
        form.SetName("FormA");
    }
    // Takes the clock out again, so that nothing after the test reads a time that no longer moves.
    void TearDown() override { SetUiClock(nullptr); }

    // The form is passed to the constructor while the unique_ptr destroys the view at the end of
    // the test body, before the fixture's form goes.
    std::unique_ptr<TQUORListView> MakeView() {
        auto v = std::make_unique<TQUORListView>(&form);
        v->SetName("List1");
        v->SetAutoSave(false);
        return v;
    }

    std::shared_ptr<TManualClock> clock;
    TComponent form{nullptr};
};

// Hiding sets Width to 0 but keeps the earlier width and maximum as the real ones. With 120 and
// 300, the hidden column reports Width 0, real width 120 and real maximum 300. The negative pairs
// show that special widths are kept unchanged too, and {0, 0} that a width of zero can be hidden
// and shown again.
TEST_F(ListFixture, HiddenColumnsKeepTheirWidths) {
    struct Case {
        int32_t width, maxWidth;
    };
    for (Case c : {Case{120, 300}, Case{-2, 0}, Case{-1, 50}, Case{0, 0}}) {
        TListColumn col;
        col.Width = c.width;
        col.MaxWidth = c.maxWidth;
        SetColumnVisible(col, false);
        EXPECT_FALSE(IsColumnVisible(col));
        EXPECT_EQ(col.Width, 0);
        EXPECT_EQ(GetColumnRealWidth(col), c.width);
        EXPECT_EQ(GetColumnRealMaxWidth(col), c.maxWidth);
        // Written while the column is hidden, so it replaces only the remembered width; Width
        // takes the 77 when the column is shown.
        SetColumnRealWidth(col, 77);
        SetColumnVisible(col, true);
        EXPECT_EQ(col.Width, 77);
        EXPECT_EQ(col.MaxWidth, c.maxWidth);
    }
}

TEST_F(ListFixture, ColumnSizesFlipAndDragMinimum) {
    auto v = MakeView();
    v->AddColumn("A", 100);
    v->AddColumn("B", 200);
    v->AddColumn("C", -1);
    // The column with width -1 is reported as 50 pixels, not as its negative value.
    EXPECT_EQ(v->ColumnSizes(), (std::vector<int32_t>{100, 200, 50}));
    // Gives C a width of its own, so that the checks after the flip show that each width moved
    // along with its caption.
    v->SetColumnWidth(2, 300);
    v->FlipColumns();
    EXPECT_EQ(v->Column(0).Caption, "C");
    EXPECT_EQ(v->Column(0).Width, 300);
    EXPECT_EQ(v->Column(2).Caption, "A");
    EXPECT_EQ(v->Column(2).Width, 100);
    // Column 1 is still B after flipping three columns. Dragging it to 5 pixels ends at the
    // minimum of 20.
    v->HeaderDragEnd(1, 5);
    EXPECT_EQ(v->Column(1).Width, 20);

    TQuorListColumns design(nullptr);
    TQuorListColumn* c = design.Add();
    c->SetMinWidth(30);
    c->SetWidth(10);
    EXPECT_EQ(c->Width(), 30);
    c->SetMaxWidth(400);
    c->SetWidth(500);
    EXPECT_EQ(c->Width(), 400);
    // Negative widths are not clamped: with a minimum of 30, -2 is still kept as the width type,
    // whereas 10 became 30 above.
    c->SetWidth(-2);
    EXPECT_EQ(c->WidthType(), -2);
}

// Repeated clicks on one header go from ascending (image 0) to descending (image 1) to unsorted
// (sort column -1). A click on another header starts there with ascending and takes the image off
// the header sorted before.
TEST_F(ListFixture, HeaderClicksCycleSort) {
    auto v = MakeView();
    v->AddColumn("Name", 100);
    v->AddColumn("Size", 100);
    v->SetSortColumnClick(true);
    for (const char* t : {"b", "c", "a"}) v->Items()->Add(t);
    v->ColumnClick(0);
    EXPECT_EQ(v->SortColumn(), 0);
    EXPECT_EQ(v->Column(0).ImageIndex, 0);
    EXPECT_EQ(v->Items()->GetItem(0)->Text(), "a");
    v->ColumnClick(0);
    EXPECT_EQ(v->Column(0).ImageIndex, 1);
    EXPECT_EQ(v->Items()->GetItem(0)->Text(), "c");
    v->ColumnClick(0);
    EXPECT_EQ(v->SortColumn(), -1);
    v->ColumnClick(1);
    EXPECT_EQ(v->SortColumn(), 1);
    EXPECT_EQ(v->Column(0).ImageIndex, -1);
    EXPECT_EQ(v->Column(1).ImageIndex, 0);
}

TEST_F(ListFixture, SavedColumnStateRoundTrip) {
    test::TempDir dir;
    auto xml = TQuorXMLNeu::CreateNew((dir / "AUTOSAVE.XML").string(), "AUTOSAVE", "UTF-8", false);
    TQuorXMLNode* root = xml->DocumentNode();
    {
        auto v = MakeView();
        v->SetSortColumnClick(true);
        v->AddColumn("A", 120);
        v->AddColumn("B", 80);
        // B is hidden before its width is set, so the 90 goes into its real width and has to be
        // saved from there.
        SetColumnVisible(v->Column(1), false);
        v->SetColumnWidth(1, 90);
        v->ApplySort(-1, 1, false);
        v->SaveColumnState(root);
    }
    auto w = MakeView();
    w->SetSortColumnClick(true);
    // Both columns start at 50, so the 120 and 90 checked below can come only from the saved
    // state.
    w->AddColumn("A", 50);
    w->AddColumn("B", 50);
    // Loading has to put 90 into a column that is already hidden without making it visible.
    SetColumnVisible(w->Column(1), false);
    w->LoadColumnState(root);
    EXPECT_EQ(GetColumnRealWidth(w->Column(0)), 120);
    EXPECT_EQ(GetColumnRealWidth(w->Column(1)), 90);
    EXPECT_FALSE(IsColumnVisible(w->Column(1)));
    EXPECT_EQ(w->SortColumn(), 1);
    EXPECT_FALSE(w->Items()->SortUp());

    // Saved at 144 pixels per inch, read at 96; -3 reads as -2.
    TQuorXMLNode* cols = root->GetElementByTagName("FormA")->GetElementByTagName("List1")->GetElementByTagName("COLUMNS");
    // Saved widths are scaled by the present over the saved resolution: 150 * 96 / 144 = 100.
    cols->SetIntAttribute("DPI", 144);
    cols->GetElementByTagName("COLUMN0")->SetIntAttribute("WIDTH", 150);
    cols->GetElementByTagName("COLUMN1")->SetIntAttribute("WIDTH", -3);
    w->LoadColumnState(root);
    EXPECT_EQ(GetColumnRealWidth(w->Column(0)), 100);
    EXPECT_EQ(GetColumnRealWidth(w->Column(1)), -2);
}

// Each case damages one attribute of a good saved state. Loading must not throw and must leave the
// column at its own 40; the saved 333 or a value made from the damage would show up at once.
TEST_F(ListFixture, MalformedSavedStateMeansNoSavedState) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(TQuorXMLNode* cols)> spoil;
    };
    // The absurd width is four times the fixed screen width, 7680 pixels: a proper number, but
    // still refused.
    const std::vector<Case> cases = {
        {"no DPI", [](TQuorXMLNode* c) { c->RemoveAttribute("DPI"); }},
        {"no COUNT", [](TQuorXMLNode* c) { c->RemoveAttribute("COUNT"); }},
        {"text width", [](TQuorXMLNode* c) { c->GetElementByTagName("COLUMN0")->SetAttribute("WIDTH", std::string("wide")); }},
        {"text count", [](TQuorXMLNode* c) { c->SetAttribute("COUNT", std::string("x")); }},
        {"no WIDTH", [](TQuorXMLNode* c) { c->GetElementByTagName("COLUMN0")->RemoveAttribute("WIDTH"); }},
        {"absurd width", [](TQuorXMLNode* c) { c->GetElementByTagName("COLUMN0")->SetIntAttribute("WIDTH", 4 * 1920); }},
    };
    for (const Case& c : cases) {
        // Each case gets a new document, so that the damage of one does not carry over to the
        // next.
        auto xml = TQuorXMLNeu::CreateNew((dir / "A.XML").string(), "AUTOSAVE", "UTF-8", false);
        TQuorXMLNode* root = xml->DocumentNode();
        {
            auto v = MakeView();
            v->AddColumn("A", 333);
            v->SaveColumnState(root);
        }
        c.spoil(root->GetElementByTagName("FormA")->GetElementByTagName("List1")->GetElementByTagName("COLUMNS"));
        auto w = MakeView();
        w->AddColumn("A", 40);
        EXPECT_NO_THROW(w->LoadColumnState(root)) << c.name;
        EXPECT_EQ(GetColumnRealWidth(w->Column(0)), 40) << c.name;
    }
}

TEST_F(ListFixture, KeyboardSearchInThousandsOfRows) {
    auto v = MakeView();
    v->AddColumn("Name", 100);
    v->AutoGotoKey = true;
    v->Items()->BeginUpdate();
    for (int i = 0; i < 3000; ++i) {
        char buf[16];
        // Rows read A0000, B0001, C0002, A0003 and so on. B rows have numbers that leave 1 when
        // divided by 3, so B1501 is the first with "B15".
        std::snprintf(buf, sizeof buf, "%c%04d", "ABC"[i % 3], i);
        v->Items()->Add(buf);
    }
    v->Items()->SetTextSort();
    v->Items()->EndUpdate();
    // No time passes between these calls on the manual clock, so the keys join into one search
    // text.
    auto type = [&](char16_t k) { v->KeyPress(k); };
    type(u'b');
    type(u'1');
    type(u'5');
    ASSERT_NE(v->Selected(), nullptr);
    EXPECT_EQ(v->Selected()->Text(), "B1501");  // first "B15.." in sorted order
    EXPECT_EQ(v->AutoGotoText(), "b15");
    clock->Advance(600);
    type(u'c');  // a new search after the pause
    EXPECT_EQ(v->AutoGotoText(), "c");
    EXPECT_EQ(v->Selected()->Text()[0], 'C');

    // Matches although no row contains a blank, and without regard to case. The failed search
    // below clears the selection instead of keeping the old row.
    EXPECT_TRUE(v->LookUp("a2 "));
    EXPECT_EQ(v->Selected()->Text().substr(0, 2), "A2");
    EXPECT_FALSE(v->LookUp("zz"));
    EXPECT_EQ(v->Selected(), nullptr);

    uint16_t down = VK_DOWN;
    // With nothing selected, Down goes to the first row. The key is passed as a variable because
    // the handler takes it by reference.
    v->KeyDown(down, 0);
    EXPECT_EQ(v->ItemIndex(), 0);
    uint16_t end = VK_END;
    v->KeyDown(end, 0);
    EXPECT_EQ(v->ItemIndex(), 2999);
}

TEST_F(ListFixture, FindCaptionWrapsAndSpaceTogglesChecks) {
    auto v = MakeView();
    v->AddColumn("Name", 100);
    for (int i = 0; i < 10; ++i) v->Items()->Add(i == 3 ? "hit" : (i == 7 ? "Hit" : "x"));
    // The search begins after the start row. From 7, "hit" skips row 7 itself and wraps round to
    // 3; the partial "it" without wrapping finds nothing after 7.
    EXPECT_EQ(v->FindCaption(5, "HIT", false, false, true)->Index(), 7);
    EXPECT_EQ(v->FindCaption(7, "hit", false, false, true)->Index(), 3);
    EXPECT_EQ(v->FindCaption(7, "it", true, false, false), nullptr);

    v->SetSelected(v->Items()->GetItem(2));
    uint16_t space = VK_SPACE;
    v->KeyDown(space, 0);
    EXPECT_TRUE(v->Items()->GetItem(2)->Checked());
    // Space leaves an invalid row alone, so the check mark set before stays.
    v->Items()->GetItem(2)->Invalid = true;
    // The first KeyDown may have changed the variable, so the key is set again.
    space = VK_SPACE;
    v->KeyDown(space, 0);
    EXPECT_TRUE(v->Items()->GetItem(2)->Checked());
}

TEST_F(ListFixture, PreviewFollowsSelectionThroughTheHook) {
    struct FakePreview : IListViewPreview {
        void SetNoPreview() override { ++cleared; }
        bool GetUseThread() const override { return false; }
        bool Empty() const override { return shown.empty(); }
        void SetShowAllEnts(bool) override {}
        // Keeps the caption, not the pointer, so the record stays readable after a row is freed.
        void ShowItem(TQUORBaseListItem* it) override { shown.push_back(it->Text()); }
        int cleared = 0;
        std::vector<std::string> shown;
    } preview;
    auto v = MakeView();
    v->AddColumn("Name", 100);
    v->Items()->Add("one");
    v->Items()->Add("two");
    v->SetPreview(&preview);
    v->SetSelected(v->Items()->GetItem(0));
    EXPECT_TRUE(preview.shown.empty());  // waits for the timer
    EXPECT_EQ(v->PendingPreviewItem()->Text(), "one");
    v->PreviewTimerFired();
    EXPECT_EQ(preview.shown, std::vector<std::string>{"one"});
    // Without an interval the preview is asked within SetSelected itself, with no timer in
    // between.
    v->PreviewInterval = 0;
    v->SetSelected(v->Items()->GetItem(1));
    EXPECT_EQ(preview.shown.back(), "two");
    v->SetSelected(nullptr);
    EXPECT_EQ(preview.cleared, 1);
    v->SetPreview(nullptr);
}

// A selection handler that reloads the rows frees the row it was told about: the preview is not
// asked to show it.
TEST_F(ListFixture, ASelectionHandlerThatReloadsTheRowsLeavesNoFreedRowForThePreview) {
    struct FakePreview : IListViewPreview {
        void SetNoPreview() override {}
        bool GetUseThread() const override { return false; }
        bool Empty() const override { return true; }
        void SetShowAllEnts(bool) override {}
        void ShowItem(TQUORBaseListItem* it) override { shown.push_back(it->Text()); }
        std::vector<std::string> shown;
    } preview;
    auto v = MakeView();
    v->AddColumn("Name", 100);
    v->Items()->Add("one");
    v->Items()->Add("two");
    // The preview would be asked right after the selection handler returns, just when the row
    // given to SetSelected has been freed.
    v->PreviewInterval = 0;
    v->SetPreview(&preview);
    int reloads = 0;
    v->OnChangeSelected = [&](TObject*, TQUORBaseListItem* it) {
        // Only the first call with a row reloads. Clearing the selection passes null, and later
        // selections must not replace the rows again.
        if (!it || reloads++ > 0) return;
        v->Items()->Clear();
        v->Items()->Add("new one");
    };
    v->SetSelected(v->Items()->GetItem(1));
    EXPECT_EQ(reloads, 1);
    // Holds whether the preview was asked for nothing or for a new row; only a caption from the
    // freed rows fails.
    for (const std::string& t : preview.shown) EXPECT_EQ(t, "new one");
    v->SetSelected(v->Items()->GetItem(0));
    EXPECT_EQ(preview.shown.back(), "new one");
    v->SetPreview(nullptr);
}

// A preview panel that is a component may be freed while the list still shows through it: the
// list forgets it, and a pending preview is dropped.
TEST_F(ListFixture, AFreedPreviewComponentIsForgotten) {
    // Being a component as well as a preview is what lets the view learn of its destruction; a
    // plain interface object has to be detached by hand.
    struct PanelPreview : TComponent, IListViewPreview {
        using TComponent::TComponent;
        void SetNoPreview() override {}
        bool GetUseThread() const override { return false; }
        bool Empty() const override { return true; }
        void SetShowAllEnts(bool) override {}
        void ShowItem(TQUORBaseListItem*) override { ++shown; }
        int shown = 0;
    };
    auto v = MakeView();
    v->AddColumn("Name", 100);
    v->Items()->Add("one");
    v->Items()->Add("two");
    auto* panel = new PanelPreview(&form);
    v->SetPreview(panel);
    v->SetSelected(v->Items()->GetItem(0));
    ASSERT_NE(v->PendingPreviewItem(), nullptr);
    delete panel;
    EXPECT_EQ(v->Preview(), nullptr);
    EXPECT_EQ(v->PendingPreviewItem(), nullptr);
    // A timer event that arrives late must do nothing, and with interval 0 the selection below
    // must not reach the deleted panel either.
    v->PreviewTimerFired();
    v->PreviewInterval = 0;
    v->SetSelected(v->Items()->GetItem(1));
    EXPECT_EQ(v->Preview(), nullptr);
}

}  // namespace
}  // namespace quor
