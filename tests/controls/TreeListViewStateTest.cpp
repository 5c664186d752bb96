// The tree list view's state in the autosave document: round trips at 96 and 144 pixels per
// inch, hand-damaged documents, row identifier escapes, stable output.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "controls/TreeListColumns.h"
#include "controls/TreeListView.h"
#include "controls/TreeListViewState.h"
#include "forms/FormsTestSupport.h"
#include "platform/ui/Forms.h"
#include "support/TempDir.h"
#include "xml/quorxmlneu.h"

namespace quor::test {
namespace {

// Saves a tree list view's columns, sort and row expansion to an XML document, reads them back
// into a newly built view and compares the two. The comparison goes through this plain value
// struct, whose defaulted equality covers each field, so a single check catches a change in any of
// them. The fixture builds the designed view, applies a set of user changes and takes the
// snapshots. The tests then vary the screen resolution, the saved attributes or the row
// identifiers between save and read.
struct State {
  std::vector<int> widths, order;
  std::vector<bool> visible;
  int sortColumn;
  bool sortUp;
  std::vector<bool> expanded;  // rows r0..r3
  bool operator==(const State&) const = default;
};

// Binary mode keeps line ends untranslated, so two files compare byte for byte. A file that can't
// be opened gives an empty string, not an error, which is why the callers assert the save first.
std::string ReadAll(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class TreeListViewStateTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = std::make_unique<TForm>(nullptr);
    form->SetName("FormA");
  }
  // The form goes before the base fixture is torn down, the reverse of the order in SetUp.
  void TearDown() override {
    form.reset();
    FormsTest::TearDown();
  }
  // The view as designed: four columns, four rows with identifiers (one awkward), all collapsed.
  TTreeListviewBase* MakeView() {
    // Each call builds a separate view with the same name on the same form. The tests rely on
    // this: state saved from one view is found again by another.
    auto* v = new TTreeListviewBase(form.get());
    v->SetName("Tree1");
    v->SetParent(form.get());
    v->SetShowPopupColumnVisibility(true);
    int w[] = {100, 120, 80, 60};
    for (int i = 0; i < 4; ++i) v->AddColumn("C" + std::to_string(i), w[i]);
    // The second identifier holds an ampersand and a tab, so restoring that row's state depends on
    // the escaping that RowIdentifierEscapes checks.
    const char* ids[] = {"r0", "a&b\t", "r2", "r3"};
    for (int i = 0; i < 4; ++i) {
      TTreeListItemBase* r = v->Items()->Add("Row " + std::to_string(i));
      r->Children()->Add("child");
      r->SetID(ids[i]);
    }
    return v;
  }
  State Get(TTreeListviewBase* v) {
    State s{};
    for (int i = 0; i < v->Columns()->Count(); ++i) {
      TTreeListColumn* c = v->Columns()->GetItem(i);
      s.widths.push_back(c->Width());
      // The position is stored per column, in column index order; this is not a list of columns in
      // display order.
      s.order.push_back(c->SortIndex());
      s.visible.push_back(c->Visible());
    }
    s.sortColumn = v->SortColumn();
    s.sortUp = v->SortUp();
    for (int i = 0; i < v->Items()->Count(); ++i) s.expanded.push_back(v->Items()->GetItem(i)->Expanded());
    return s;
  }
  // Moves the view away from its designed state, so a value that failed to load shows up as a
  // difference. The widths are awkward on purpose at 144 pixels per inch: 203 is 135.33 at 96, and
  // a truncated 135 would come back as 202. Moving column 3 to the front may shift the others, so
  // tests read the result with Get instead of listing it.
  void Apply(TTreeListviewBase* v) {
    v->Columns()->GetItem(0)->SetWidth(150);
    v->Columns()->GetItem(1)->SetWidth(91);
    v->Columns()->GetItem(2)->SetWidth(203);
    v->Columns()->GetItem(3)->SetSortIndex(0);
    v->Columns()->GetItem(1)->SetVisible(false);
    v->SetSortColumn(2);
    v->SetSortUp(false);
    v->Items()->GetItem(1)->SetExpanded(true);
    v->Items()->GetItem(3)->SetExpanded(true);
  }
  std::unique_ptr<TQuorXMLNeu> NewDoc(const std::string& Name) {
    return TQuorXMLNeu::CreateNew((dir / Name).string(), "AUTOSAVE", "UTF-8", false);
  }

  TempDir dir;
  std::unique_ptr<TForm> form;
};

// Each cycle loads the file the previous cycle wrote, so a rounding error of one pixel would add
// up. Both the state and the bytes are compared with the first save, not with the previous cycle,
// so slow drift can't pass.
TEST_F(TreeListViewStateTest, FiveSaveAndLoadCyclesChangeNothingAt96And144Ppi) {
  for (int ppi : {96, 144}) {
    screen = UseFixedScreen(1920, 1080, ppi);
    TTreeListviewBase* v = MakeView();
    Apply(v);
    const State want = Get(v);
    {
      auto doc = NewDoc("first.xml");
      TTreeListViewState st(v);
      st.SetAutoSaveItems(true);
      st.SaveToXML(doc->DocumentNode());
      ASSERT_TRUE(doc->SaveToFile((dir / "first.xml").string(), false, true));
    }
    delete v;
    const std::string first = ReadAll((dir / "first.xml").string());
    std::string prev = "first.xml";
    for (int cycle = 0; cycle < 5; ++cycle) {
      auto in = NewDoc("unused.xml");
      ASSERT_TRUE(in->LoadFromFile((dir / prev).string(), false));
      // The new view starts with the designed values, so a match with the changed state can only
      // come from the document.
      TTreeListviewBase* w = MakeView();
      TTreeListViewState st(w);
      st.ReadColumnsFromXML(in->DocumentNode());
      st.ReadItemsFromXML(in->DocumentNode());
      EXPECT_EQ(Get(w), want) << ppi << " ppi, cycle " << cycle;
      std::string next = "cycle" + std::to_string(cycle) + ".xml";
      auto out = NewDoc(next);
      st.SaveToXML(out->DocumentNode());
      ASSERT_TRUE(out->SaveToFile((dir / next).string(), false, true));
      EXPECT_EQ(ReadAll((dir / next).string()), first) << "the same state gives the same file";
      delete w;
      prev = next;
    }
  }
}

TEST_F(TreeListViewStateTest, OldFilesWithoutPpiKeepTheDividingRule) {
  screen = UseFixedScreen(1920, 1080, 144);
  auto doc = NewDoc("old.xml");
  TTreeListviewBase* v = MakeView();
  TTreeListViewState st(v);
  st.SaveToXML(doc->DocumentNode());
  TQuorXMLNode* cols = st.ViewNode(doc->DocumentNode(), false)->GetElementByTagName("COLUMNS");
  cols->RemoveAttribute("DPI");
  cols->GetElementByTagName("COLUMN0")->SetIntAttribute("WIDTH", 150);
  // With a saved resolution the width is multiplied by screen over saved: 100 * 144 / 96 = 150.
  cols->SetIntAttribute("DPI", 96);
  cols->GetElementByTagName("COLUMN1")->SetIntAttribute("WIDTH", 100);
  TTreeListviewBase* w = MakeView();
  TTreeListViewState(w).ReadColumnsFromXML(doc->DocumentNode());
  EXPECT_EQ(w->Columns()->GetItem(1)->Width(), 150) << "measured at 96, shown at 144";
  // The read above scaled column 0 from 150 to 225, so the 100 expected next comes from the
  // division, 150 / 1.5, and is not just the designed width left in place.
  cols->RemoveAttribute("DPI");
  TTreeListViewState(w).ReadColumnsFromXML(doc->DocumentNode());
  EXPECT_EQ(w->Columns()->GetItem(0)->Width(), 100) << "no pixels per inch: divided by 144/96";
  w->ChangeScale(3, 2, false);
  // 130 tells the cases apart: dividing would give about 87, and a width of 100 scaled by 3/2
  // would already be 150.
  cols->GetElementByTagName("COLUMN0")->SetIntAttribute("WIDTH", 130);
  TTreeListViewState(w).ReadColumnsFromXML(doc->DocumentNode());
  EXPECT_EQ(w->Columns()->GetItem(0)->Width(), 130) << "a view that scales itself takes the pixels";
}

// The width is checked after it is scaled by the saved resolution, and a saved resolution no
// screen has counts as missing: read, save, read gives the same state.
TEST_F(TreeListViewStateTest, SavedResolutionIsBoundedAndWidthsCheckedAfterScaling) {
  screen = UseFixedScreen(1920, 1080, 96);
  auto doc = NewDoc("dpi.xml");
  TTreeListviewBase* designed = MakeView();
  const int designedWidth = designed->Columns()->GetItem(1)->Width();
  TTreeListViewState(designed).SaveToXML(doc->DocumentNode());
  TQuorXMLNode* cols = TTreeListViewState(designed).ViewNode(doc->DocumentNode(), false)->GetElementByTagName("COLUMNS");
  // On a 96 ppi screen 600 saved at 192 gives 600 * 96 / 192 = 300. The two rows at 67 sit on
  // either side of the width limit: 5000 becomes 7164 and is kept, 6060 becomes 8683 and leaves
  // the designed width. Resolutions 1 and 5000 are ignored, and without one the divisor here is 96
  // / 96, so 300 stays 300.
  struct Row {
    int dpi, width, expect;
  } rows[] = {
      {96, 300, 300},   {192, 600, 300},  {67, 6060, designedWidth},  // 8,683 px: too wide
      {1, 300, 300},    // no screen has 1 ppi: read as without resolution (it gave 28,800 px)
      {5000, 300, 300}, {67, 5000, 7164},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.dpi) + " " + std::to_string(r.width));
    // The same document serves all rows; both attributes are overwritten each time, so nothing
    // carries over from the row before.
    cols->SetIntAttribute("DPI", r.dpi);
    cols->GetElementByTagName("COLUMN1")->SetIntAttribute("WIDTH", r.width);
    TTreeListviewBase* v = MakeView();
    TTreeListViewState(v).ReadColumnsFromXML(doc->DocumentNode());
    EXPECT_EQ(v->Columns()->GetItem(1)->Width(), r.expect);
    // Saved and read again: the same.
    auto again = NewDoc("again.xml");
    TTreeListViewState(v).SaveToXML(again->DocumentNode());
    TTreeListviewBase* w = MakeView();
    TTreeListViewState(w).ReadColumnsFromXML(again->DocumentNode());
    EXPECT_EQ(Get(w), Get(v));
  }
}

TEST_F(TreeListViewStateTest, HandDamagedDocumentsLoadWithTheDesignedValues) {
  struct Case {
    const char* name;
    std::function<void(TQuorXMLNode* view)> spoil;
    std::function<void(State&)> expect;  // from the saved state; designed values where damaged
  };
  // Stays alive for the whole test: it supplies the fallback values and later locates the saved
  // node after the view that wrote it is deleted.
  TTreeListviewBase* designedView = MakeView();
  const State designed = Get(designedView);
  auto col = [](TQuorXMLNode* v, int i) { return v->GetElementByTagName("COLUMNS")->GetElementByTagName("COLUMN" + std::to_string(i)); };
  // Damage stays local except in two places. A bad COUNT drops all column data and the sort, and a
  // missing SORTCOLUMN drops the direction too, while a missing SORTDOWN keeps the sort column.
  // With COLUMN0 gone only its width falls back; its saved position and visibility are still
  // expected.
  const std::vector<Case> cases = {
      // A count that cannot be trusted: nothing of the columns, nor the sort.
      {"COUNT missing", [](TQuorXMLNode* v) { v->GetElementByTagName("COLUMNS")->RemoveAttribute("COUNT"); },
       [&](State& s) { s.widths = designed.widths; s.order = designed.order; s.visible = designed.visible; s.sortColumn = designed.sortColumn; s.sortUp = designed.sortUp; }},
      {"COUNT text", [](TQuorXMLNode* v) { v->GetElementByTagName("COLUMNS")->SetAttribute("COUNT", OleVariant(std::string("four"))); },
       [&](State& s) { s.widths = designed.widths; s.order = designed.order; s.visible = designed.visible; s.sortColumn = designed.sortColumn; s.sortUp = designed.sortUp; }},
      {"WIDTH missing", [&](TQuorXMLNode* v) { col(v, 0)->RemoveAttribute("WIDTH"); }, [&](State& s) { s.widths[0] = designed.widths[0]; }},
      {"WIDTH text", [&](TQuorXMLNode* v) { col(v, 2)->SetAttribute("WIDTH", OleVariant(std::string("wide"))); },
       [&](State& s) { s.widths[2] = designed.widths[2]; }},
      {"WIDTH absurd", [&](TQuorXMLNode* v) { col(v, 2)->SetIntAttribute("WIDTH", 4 * 1920); },
       [&](State& s) { s.widths[2] = designed.widths[2]; }},
      {"VISIBLE junk", [&](TQuorXMLNode* v) { col(v, 1)->SetAttribute("VISIBLE", OleVariant(std::string("maybe"))); },
       [&](State& s) { s.visible[1] = designed.visible[1]; }},
      {"COLUMN element missing", [&](TQuorXMLNode* v) { col(v, 0)->Remove(true); }, [&](State& s) { s.widths[0] = designed.widths[0]; }},
      {"SORTCOLUMN missing", [](TQuorXMLNode* v) { v->RemoveAttribute("SORTCOLUMN"); },
       [&](State& s) { s.sortColumn = designed.sortColumn; s.sortUp = designed.sortUp; }},
      {"SORTDOWN missing", [](TQuorXMLNode* v) { v->RemoveAttribute("SORTDOWN"); }, [&](State& s) { s.sortUp = designed.sortUp; }},
      {"EXPANDED junk means expanded", [](TQuorXMLNode* v) {
         // Sets the junk on all items, including rows 1 and 3, which were saved expanded and so
         // had no such attribute.
         for (TQuorXMLNode* it : v->GetElementByTagName("Items")->Children()) it->SetAttribute("EXPANDED", OleVariant(std::string("?")));
       }, [&](State& s) { s.expanded = {true, true, true, true}; }},
  };
  for (const Case& c : cases) {
    auto doc = NewDoc("d.xml");
    TTreeListviewBase* v = MakeView();
    Apply(v);
    // Taken before the document is spoiled; the case's expect function later replaces just the
    // fields that the damage should reset.
    State want = Get(v);
    TTreeListViewState st(v);
    st.SetAutoSaveItems(true);
    st.SaveToXML(doc->DocumentNode());
    delete v;
    c.spoil(TTreeListViewState(designedView).ViewNode(doc->DocumentNode(), false));
    TTreeListviewBase* w = MakeView();
    TTreeListViewState rs(w);
    EXPECT_NO_THROW(rs.ReadColumnsFromXML(doc->DocumentNode())) << c.name;
    EXPECT_NO_THROW(rs.ReadItemsFromXML(doc->DocumentNode())) << c.name;
    c.expect(want);
    EXPECT_EQ(Get(w), want) << c.name;
    delete w;
  }
}

// An escape is a decimal code point between an ampersand and a semicolon, and comes out as UTF-8:
// 233 gives the bytes C3 A9. Anything malformed or out of range stays as literal text; 55296 is
// the first surrogate and 1114112 is one past the last code point. Decoded output is not scanned
// again.
TEST_F(TreeListViewStateTest, RowIdentifierEscapes) {
  struct Case {
    std::string text, expect;
  } unescape[] = {
      {"a&38;b&9;", "a&b\t"}, {"&233;t&233;", "\xC3\xA9t\xC3\xA9"}, {"x&12", "x&12"},  // unterminated: literal
      {"&abc;", "&abc;"},     {"&0;", "&0;"},                        // NUL never comes out
      {"&55296;", "&55296;"}, {"&1114112;", "&1114112;"},           // surrogate, beyond Unicode
      {"&;z", "&;z"},         {"&38;&38;", "&&"},
  };
  for (const Case& c : unescape) EXPECT_EQ(UnescapeTreeListItemID(c.text), c.expect) << c.text;
  // The ampersand must itself be escaped, or an identifier that really contains the text &38;
  // would read back as a bare ampersand.
  EXPECT_EQ(EscapeTreeListItemID(std::string("a&b\t")), "a&38;b&9;");
  // Includes control characters that XML 1.0 does not allow, even as character references. The
  // explicit length 6 counts the bytes before the UTF-8 pair.
  const std::string awkward = std::string("x\x01y&z\x1F", 6) + "\xC3\xA9";
  EXPECT_EQ(UnescapeTreeListItemID(EscapeTreeListItemID(awkward)), awkward);
}

TEST_F(TreeListViewStateTest, SavingTwiceKeepsOneItemPerRowAndNamelessViewsStayOut) {
  auto doc = NewDoc("t.xml");
  TTreeListviewBase* v = MakeView();
  v->Items()->GetItem(0)->SetExpanded(true);
  TTreeListViewState st(v);
  st.SetAutoSaveItems(true);
  st.SaveToXML(doc->DocumentNode());
  st.SaveToXML(doc->DocumentNode());
  TQuorXMLNode* items = st.ViewNode(doc->DocumentNode(), false)->GetElementByTagName("Items");
  ASSERT_NE(items, nullptr);
  // The second save must replace the items of the first; appending would give 8.
  EXPECT_EQ(items->ChildCount(), 4);
  std::string id;
  int expandedWithAttr = 0, collapsed = 0;
  for (TQuorXMLNode* it : items->Children()) {
    std::string e;
    // Only collapsed rows carry the attribute, with the value 0. This counts three of them and one
    // item without it, for row 0.
    if (it->GetAttributeExact("EXPANDED", e)) {
      EXPECT_EQ(e, "0");
      ++collapsed;
    } else {
      ++expandedWithAttr;
    }
  }
  EXPECT_EQ(collapsed, 3);
  EXPECT_EQ(expandedWithAttr, 1) << "an expanded row carries no EXPANDED";
  auto doc2 = NewDoc("n.xml");
  TTreeListviewBase* nameless = MakeView();
  // Without a name there is nothing to find the view's node by on a later read, so the save must
  // add nothing to the document.
  nameless->SetName("");
  TTreeListViewState(nameless).SaveToXML(doc2->DocumentNode());
  EXPECT_EQ(doc2->DocumentNode()->ChildCount(), 0);
}

}  // namespace
}  // namespace quor::test
