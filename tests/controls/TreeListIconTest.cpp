// The icon layout of the tree list control: tile sizes, the flow layout with area items, the
// layout cache, hit tests and key moves by geometry, rectangle selection, and an offscreen
// picture of 10,000 tiles.
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "controls/TreeListIcon.h"
#include "controls/TreeListReport.h"
#include "controls/TreeListView.h"
#include "forms/FormsTestSupport.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"

namespace quor::test {
namespace {

// Works out expected tile and header rectangles by hand and compares them with what the icon
// layout reports. Most tests drive a handler of their own, built over a plain control and given
// bounds of 800 x 600, so no window is needed. A few switch the control itself to the icon style
// and use the handler it creates. The figures behind nearly all expectations are a left margin of
// 10, a top of 2, tiles of 150 and a gap of 10, which makes a step of 160 both ways.
QRgb Q(TColor c) {
  // ColorToRGB resolves system colours first; their constants hold an index, not channel values,
  // so reading the channels directly would give wrong numbers.
  TColor r = ColorToRGB(c);
  return qRgb(GetRValue(r), GetGValue(r), GetBValue(r));
}

class TreeListIconTest : public FormsTest {
 protected:
  // The handler is attached by hand and is not the one the control uses itself. The control stays
  // in its default report style until a test calls SetViewStyle.
  void SetUp() override {
    FormsTest::SetUp();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 820, 620);
    lv = new TTreeListviewBase(form.get());
    lv->SetParent(form.get());
    lv->SetBounds(0, 0, 800, 600);
    icon = std::make_unique<TListItemsHandlerVSIcon>(lv);
    icon->SetBounds(Rect(0, 0, 800, 600));
  }
  // The handler goes before the form because it was built on lv, and the form is the owner of lv.
  void TearDown() override {
    icon.reset();
    form.reset();
    FormsTest::TearDown();
  }
  // Captions are the prefix and a running number from 0, so on an empty list the caption number
  // equals the index.
  void AddTiles(TTreeListItemsBase* Items, int N, const std::string& Prefix) {
    for (int i = 0; i < N; ++i) Items->Add(Prefix + std::to_string(i));
  }
  // Gives the rectangle in the handler's own layout, not the control's. It is empty for an item
  // that is not laid out, such as a hidden one or a child of a collapsed group.
  TRect R(TTreeListItemBase* I) { return icon->GetItemRect(I, drBounds); }
  // Returns the focus after the key was handled, so a key that moves nothing shows up as the item
  // that had the focus before.
  TTreeListItemBase* Key(uint16_t K, TShiftState Shift = 0) {
    icon->DoKeyDown(K, Shift);
    return lv->FocusedItem();
  }

  std::unique_ptr<TForm> form;
  // Not owned here: the form passed to the constructor owns it, so it must not be used after
  // form.reset().
  TTreeListviewBase* lv = nullptr;
  std::unique_ptr<TListItemsHandlerVSIcon> icon;
};

// Each dimension is chosen by itself: the icon-only size if set, else the general item size, else
// 150 scaled by m/d. A zero means not set. With 3/2 and an icon-only width of 100 the tile is 100
// wide but 225 high, because only the default is scaled.
TEST_F(TreeListIconTest, TileSizeScalesAndOverridesDoNot) {
  struct Case {
    int m, d;  // the control's scale m/d
    int widthIconOnly, heightIconOnly, itemWidth, itemHeight;
    TPoint size;
  } cases[] = {
      {1, 1, 0, 0, 0, 0, {150, 150}},    {3, 2, 0, 0, 0, 0, {225, 225}},
      {5, 4, 0, 0, 0, 0, {188, 188}},    // 187.5: to even
      {7, 4, 0, 0, 0, 0, {262, 262}},    // 262.5: to even
      {3, 2, 100, 0, 0, 0, {100, 225}},  {2, 1, 0, 80, 0, 0, {300, 80}},
      {3, 2, 0, 0, 120, 0, {120, 225}},  // the width falls back to ItemWidth, unscaled
      {1, 1, 90, 0, 120, 0, {90, 150}},  // the icon-only width wins
      {1, 1, 0, 0, 0, 40, {150, 40}},    // the height falls back to ItemHeight
      {1, 1, 0, 70, 120, 40, {120, 70}},
  };
  for (const Case& c : cases) {
    TTreeListviewBase* v = new TTreeListviewBase(form.get());
    // Scaling comes before the sizes are set, so an override of 100 at 3/2 has to come back as 100
    // and not as 150.
    v->ChangeScale(c.m, c.d, false);
    v->SetItemWidthIconOnly(c.widthIconOnly);
    v->SetItemHeightIconOnly(c.heightIconOnly);
    v->SetItemWidth(c.itemWidth);
    v->SetItemHeight(c.itemHeight);
    TListItemsHandlerVSIcon h(v);
    // Without an item, TileSize answers with the size that holds for the whole handler.
    EXPECT_EQ(h.TileSize(nullptr), c.size) << c.m << "/" << c.d << " " << c.widthIconOnly << " " << c.heightIconOnly
                                           << " " << c.itemWidth << " " << c.itemHeight;
    // A visible row is a tile plus the gap below it.
    EXPECT_EQ(h.DefaultItemHeight(), c.size.Y + 10);
    // The gap stays 10 at every scale in the table: a tile of 225 at 3/2 scrolls by 235, not by
    // 240.
    EXPECT_EQ(h.GetVerticalScrollIncrement(), c.size.Y + 10);
    delete v;
  }
}

// Rows the control declares whole rows (its group rows); the item's own hook is asked after it.
class AreaByTagView : public TTreeListviewBase {
 public:
  using TTreeListviewBase::TTreeListviewBase;
  // Only ever raises the flag, so a row with another tag keeps the answer that came in.
  void DoAdjustIsArea(TTreeListItemBase* Item, bool& Result) override {
    if (Item->Tag() == 1) Result = true;
  }
};
class NeverArea : public TTreeListItem {
 public:
  using TTreeListItem::TTreeListItem;
  // Clears the flag whatever the control decided, which shows that this hook runs last.
  void AdjustIsArea(bool& IsArea) override { IsArea = false; }
};

// Sizes belong to the control and not to the handler, so they have to survive the handler being
// replaced twice. The second half checks the order in which the control and the item decide about
// area rows.
TEST_F(TreeListIconTest, IconSizesStayThroughAStyleChangeAndTheControlMakesAreaRows) {
  auto* v = new AreaByTagView(form.get());
  v->SetParent(form.get());
  v->SetBounds(0, 0, 800, 600);
  v->SetViewStyle(tvsIcon);
  v->SetItemWidthIconOnly(100);
  v->SetItemHeightIconOnly(60);
  // Looked up anew on each call, since a style change replaces the handler and a kept pointer
  // would go stale. The static_cast holds only while the icon style is set.
  auto handler = [&] { return static_cast<TListItemsHandlerVSIcon*>(v->ItemsHandler()); };
  EXPECT_EQ(handler()->TileSize(nullptr), (TPoint{100, 60}));
  v->SetViewStyle(tvsReport);
  EXPECT_EQ(dynamic_cast<TListItemsHandlerVSIcon*>(v->ItemsHandler()), nullptr);
  v->SetViewStyle(tvsIcon);
  EXPECT_EQ(handler()->TileSize(nullptr), (TPoint{100, 60})) << "the new handler reads the control's sizes";

  TTreeListItemBase* tile = v->Items()->Add("tile");
  TTreeListItemBase* row = v->Items()->Add("row");
  row->SetTag(1);
  // The list calls the function with itself as the parent, which is how an item of a derived class
  // gets into it.
  TTreeListItemBase* vetoed = v->Items()->Add([](TTreeListItemsBase* P) -> TTreeListItemBase* { return new NeverArea(P); });
  // Tagged like the row above, so the control says yes and only the item's own hook can turn it
  // back into a tile.
  vetoed->SetTag(1);
  EXPECT_FALSE(handler()->IsAreaItem(tile));
  EXPECT_TRUE(handler()->IsAreaItem(row));
  EXPECT_FALSE(handler()->IsAreaItem(vetoed)) << "the item has the last word";
  // The row is compared with the handler's bounds and not with 800, because here the control
  // decides how much room the items get.
  const TRect b = handler()->Bounds();
  const TRect r = v->ItemDisplayRect(row, drBounds);
  EXPECT_EQ(r.Left, b.Left);
  EXPECT_EQ(r.Width(), b.Width()) << "a whole row";
  EXPECT_EQ(v->ItemDisplayRect(tile, drBounds).Width(), 100);
}

// Twelve tiles at five per row make rows of 5, 5 and 2. A tile wraps when its right edge would
// pass the bounds; touching them is allowed.
TEST_F(TreeListIconTest, FlowWrapsAtTheRightEdgeAndNarrowViewsKeepOneTilePerRow) {
  AddTiles(lv->Items(), 12, "T");
  // x = 10, 170, 330, 490, 650: the fifth ends exactly at 800 and still fits.
  EXPECT_EQ(R(lv->Items()->GetItem(4)), Rect(650, 2, 800, 152));
  // The sixth tile would run from 810 to 960, so it starts the second row at 2 + 160.
  EXPECT_EQ(R(lv->Items()->GetItem(5)), Rect(10, 162, 160, 312));
  EXPECT_EQ(R(lv->Items()->GetItem(10)), Rect(10, 322, 160, 472));
  EXPECT_EQ(R(lv->Items()->GetItem(11)).Left, 170);
  EXPECT_EQ(icon->ContentSize().Y, 2 + 3 * 160) << "every list ends with a gap";
  // A width of 100 cannot hold even 10 + 150. The layout still puts one tile in each row and lets
  // it stick out on the right.
  icon->SetBounds(Rect(0, 0, 100, 600));
  EXPECT_EQ(R(lv->Items()->GetItem(1)), Rect(10, 162, 160, 312)) << "one tile per row when narrower than a tile";
  // Tile 2 moves up into the place of the hidden tile 1, so hiding leaves no hole in the flow.
  lv->Items()->GetItem(1)->SetVisible(false);
  EXPECT_TRUE(R(lv->Items()->GetItem(1)).IsEmpty()) << "hidden items are not laid out";
  EXPECT_EQ(R(lv->Items()->GetItem(2)), Rect(10, 162, 160, 312));
}

// Group A (expanded, 7 tiles), Group B (collapsed, 3 tiles), then 2 loose tiles.
struct Groups {
  // Borrowed pointers into the control's list; they hold as long as the items do.
  TTreeListItemBase *a, *b, *x0, *x1;
};

// B is never expanded here, and its children count as not laid out until a test expands it. At 800
// px the children of A flow four to a row: A0 to A3, then A4 to A6.
Groups MakeGroups(TTreeListviewBase* lv) {
  Groups g{};
  g.a = lv->Items()->Add("Group A");
  for (int i = 0; i < 7; ++i) g.a->Children()->Add("A" + std::to_string(i));
  g.a->SetExpanded(true);
  g.b = lv->Items()->Add("Group B");
  for (int i = 0; i < 3; ++i) g.b->Children()->Add("B" + std::to_string(i));
  g.x0 = lv->Items()->Add("X0");
  g.x1 = lv->Items()->Add("X1");
  return g;
}

TEST_F(TreeListIconTest, AreaItemsTakeAHeaderRowAndTheirChildrenFlowIndented) {
  Groups g = MakeGroups(lv);
  TRect ha = R(g.a);
  // The header height is read from the layout instead of being fixed, and every later position is
  // built from it.
  const int h = ha.Height();
  ASSERT_GT(h, 8);
  EXPECT_EQ(ha, Rect(0, 2, 800, 2 + h)) << "header rows span the bounds and ignore the indent";
  TTreeListItemBase* a0 = g.a->Children()->GetItem(0);
  TTreeListItemBase* a4 = g.a->Children()->GetItem(4);
  // Children start a gap below the header, indented by 20: x = 30, 190, 350, 510 (670 + 150 > 800).
  EXPECT_EQ(R(a0), Rect(30, 2 + h + 10, 180, 2 + h + 160));
  EXPECT_EQ(R(g.a->Children()->GetItem(3)).Left, 510);
  // The fifth child wraps back to the indent, one step of 160 below the first row of children.
  EXPECT_EQ(R(a4), Rect(30, 2 + h + 170, 180, 2 + h + 320));
  // The child list ends with a gap; the collapsed group follows, its children not laid out.
  const int bTop = 2 + h + 330;
  // The 330 in bTop is the gap of 10 under the header plus two rows of 160 for the seven children.
  EXPECT_EQ(R(g.b), Rect(0, bTop, 800, bTop + h));
  EXPECT_TRUE(R(g.b->Children()->GetItem(0)).IsEmpty());
  EXPECT_EQ(R(g.x0), Rect(10, bTop + h, 160, bTop + h + 150)) << "no gap after a header line";
  EXPECT_EQ(R(g.x1).Left, 170);
  // Expanding B inserts its children's rows below it.
  g.b->SetExpanded(true);
  EXPECT_EQ(R(g.b->Children()->GetItem(0)), Rect(30, bTop + h + 10, 180, bTop + h + 160));
  // The three children need a gap of 10 and one row of 160, so the loose tiles move down by 170.
  EXPECT_EQ(R(g.x0).Top, bTop + h + 170);
}

// LayoutRuns counts full layouts. The test takes a baseline, then checks which calls leave the
// count alone and which add exactly one.
TEST_F(TreeListIconTest, LayoutIsCachedPerWidthAndItemVersion) {
  AddTiles(lv->Items(), 10000, "T");
  // Forces the first layout, so that it is part of the baseline and not of the counts that follow.
  icon->GetItemAt(20, 20);
  const int runs = icon->LayoutRuns();
  for (int y = 0; y < 600; y += 7) icon->GetItemAt(300, y);
  for (int i = 0; i < 10000; i += 97) R(lv->Items()->GetItem(i));
  uint16_t k = VK_DOWN;
  lv->SetFocusedItem(lv->Items()->GetItem(7));
  for (int i = 0; i < 20; ++i) icon->DoKeyDown(k, 0);
  EXPECT_EQ(icon->LayoutRuns(), runs) << "hit tests, rectangles and key steps reuse the layout";
  icon->SetBounds(Rect(0, 0, 500, 600));
  // At 500 px the third tile ends at 480 and a fourth would end at 640, so tile 3 opens the second
  // row. Asking for its rectangle is what brings the new layout about.
  EXPECT_EQ(R(lv->Items()->GetItem(3)), Rect(10, 162, 160, 312)) << "three per row at 500 px";
  EXPECT_EQ(icon->LayoutRuns(), runs + 1);
  R(lv->Items()->GetItem(5));
  EXPECT_EQ(icon->LayoutRuns(), runs + 1);
  lv->Items()->Add("late");
  // Index 10000 at three per row falls in row 3333, counted from 0, with one tile before it.
  EXPECT_EQ(R(lv->Items()->GetItem(10000)).Top, 2 + 3333 * 160) << "a new item is laid out";
  EXPECT_EQ(icon->LayoutRuns(), runs + 2);
  lv->Items()->GetItem(0)->SetVisible(false);
  EXPECT_EQ(R(lv->Items()->GetItem(1)).Left, 10) << "visibility changes the layout";
}

// One item changes between tile and area row without being added, removed or hidden, and that
// alone must make the cached layout invalid.
TEST_F(TreeListIconTest, MakingARowFullRowTurnsTheTileIntoAnAreaRowAtTheNextLayout) {
  AddTiles(lv->Items(), 3, "T");
  TTreeListItemBase* t1 = lv->Items()->GetItem(1);
  ASSERT_EQ(R(t1), Rect(170, 2, 320, 152));
  // Read after the check above has already caused a layout, so the next one counts as exactly one
  // more.
  const int runs = icon->LayoutRuns();
  t1->SetFullRow(true);
  const TRect row = R(t1);
  EXPECT_EQ(icon->LayoutRuns(), runs + 1) << "the cached layout was dropped";
  EXPECT_EQ(row.Left, 0);
  EXPECT_EQ(row.Width(), 800) << "an area row spans the bounds";
  // T0 is left alone in the first row, which ends at 152; the area row follows after the gap, at
  // 162.
  EXPECT_EQ(row.Top, 2 + 150 + 10) << "it starts a new row below the tiles";
  EXPECT_EQ(R(lv->Items()->GetItem(2)), Rect(10, row.Bottom, 160, row.Bottom + 150)) << "no gap after a header line";
  t1->SetFullRow(false);
  EXPECT_EQ(R(t1), Rect(170, 2, 320, 152)) << "and back to a tile";
}

// The scroll range follows the icon layout: area rows made from tiles (and back) change the
// content height at once, and a changed measure answer is followed at the next paint.
TEST_F(TreeListIconTest, ContentSizeFollowsFullRowsAndMeasureAnswers) {
  lv->SetViewStyle(tvsIcon);
  AddTiles(lv->Items(), 6, "T");
  form->Show();
  QApplication::processEvents();
  // ItemDisplayRect is relative to the scrolled view; adding the scroll position gives a bottom
  // edge in content coordinates, which can be compared with ContentSize.
  auto lastBottom = [&] { return lv->ItemDisplayRect(lv->Items()->GetItem(5), drBounds).Bottom + lv->ScrollPos().Y; };
  const int tiles = lv->ContentSize().Y;
  ASSERT_EQ(tiles, lastBottom() + 10) << "the last row and its gap";
  for (TTreeListItemBase* i : *lv->Items()) i->SetFullRow(true);
  EXPECT_EQ(lv->ContentSize().Y, lastBottom() + 10) << "six area rows";
  EXPECT_LT(lv->ContentSize().Y, tiles);
  for (TTreeListItemBase* i : *lv->Items()) i->SetFullRow(false);
  EXPECT_EQ(lv->ContentSize().Y, tiles) << "tiles again, every one within reach";

  int height = 150;
  // The answer is read from the captured variable at each call, so the test can change it without
  // touching any item.
  lv->OnMeasureItem = [&](TObject*, TTreeListItemBase*, int& H) { H = height; };
  // The first paint with the measure event in place. Its answer equals the default of 150, so the
  // content height is still the one in tiles.
  lv->Handle()->repaint();
  ASSERT_EQ(lv->ItemDisplayRect(lv->Items()->GetItem(0), drBounds).Height(), 150);
  // Nothing tells the control about the new answer; the paint that follows has to find out by
  // asking again.
  height = 60;
  lv->Handle()->repaint();
  EXPECT_EQ(lv->ItemDisplayRect(lv->Items()->GetItem(0), drBounds).Height(), 60) << "the next paint measures again";
  EXPECT_EQ(lv->ContentSize().Y, lastBottom() + 10);
  // Two rows of 160 become two rows of 70, so the content goes from 322 to 142.
  EXPECT_EQ(lv->ContentSize().Y, tiles - 2 * 90) << "two rows of tiles, each 90 px lower";
}

// An item that divides itself into hint areas and records what it was given.
class HintAreasItem : public TTreeListItem {
 public:
  using TTreeListItem::TTreeListItem;
  // HintRect works both ways: it comes in as the item's whole rectangle and goes out as the part
  // the hint applies to.
  void GetHintAt(TTreeListColumn* Column, TPoint Pos, TRect& HintRect, std::string& Text, bool& Contains) override {
    gotColumn = Column;
    gotPos = Pos;
    // Copied before the assignment below replaces the rectangle that was passed in.
    gotRect = HintRect;
    // The top half of the tile is one hint area.
    HintRect = Rect(0, 0, HintRect.Width(), HintRect.Height() / 2);
    Text = "upper";
    Contains = true;
  }
  // Starts as a pointer that is not null, so finding null later proves that the call set it. It is
  // only compared, never followed.
  TTreeListColumn* gotColumn = reinterpret_cast<TTreeListColumn*>(1);
  TPoint gotPos{-1, -1};
  TRect gotRect;
};

// A plain tile comes first so that the item under test does not sit in the first place, and an
// offset left out in either direction would show.
TEST_F(TreeListIconTest, HintsGiveTheItemItsOwnRectangleAndAnswerInClientCoordinates) {
  lv->SetShowItemHints(true);
  AddTiles(lv->Items(), 1, "T");
  auto* item = static_cast<HintAreasItem*>(
      lv->Items()->Add([](TTreeListItemsBase* P) -> TTreeListItemBase* { return new HintAreasItem(P); }));
  ASSERT_EQ(R(item), Rect(170, 2, 320, 152));
  std::string text;
  TRect hint;
  EXPECT_TRUE(icon->DoHintShow({200, 40}, text, hint));
  EXPECT_EQ(text, "upper");
  EXPECT_EQ(item->gotColumn, nullptr) << "no columns in the icon style";
  // The point (200, 40) less the tile's origin (170, 2) is (30, 38).
  EXPECT_EQ(item->gotPos, (TPoint{30, 38}));
  EXPECT_EQ(item->gotRect, Rect(0, 0, 150, 150)) << "relative to the tile";
  // The item answered (0, 0, 150, 75); adding the origin (170, 2) gives this rectangle.
  EXPECT_EQ(hint, Rect(170, 2, 320, 77)) << "moved back to client coordinates";
}

// Uses the layout of MakeGroups with B collapsed. Left and right follow the item order, while up
// and down look for the nearest tile or header in the next row by position.
TEST_F(TreeListIconTest, HitTestsAndKeyMovesByGeometry) {
  Groups g = MakeGroups(lv);
  auto A = [&](int i) { return g.a->Children()->GetItem(i); };
  const int h = R(g.a).Height();
  // Right and bottom edges are exclusive: a tile from 30 to 180 is hit at 179 but not at 180. The
  // loose tile starts at 2 + h + 330 + h, so its probe lands 10 px below its top.
  struct Hit {
    TPoint p;
    TTreeListItemBase* expect;
  } hits[] = {
      {{5, 4}, g.a},                     // header row, left of the indent
      {{790, 4}, g.a},                   // header row spans the width
      {{30, 2 + h + 10}, A(0)},          // top-left pixel of a tile
      {{179, 2 + h + 159}, A(0)},        // bottom-right pixel
      {{180, 2 + h + 20}, nullptr},      // the gap right of a tile
      {{40, 2 + h + 165}, nullptr},      // the gap below a row
      {{700, 2 + h + 20}, nullptr},      // right of the last tile of a row
      {{15, 2 + h + 340 + h}, g.x0},     // loose tile after the collapsed group
      {{400, 590}, nullptr},             // below everything
  };
  for (const Hit& c : hits) EXPECT_EQ(icon->GetItemAt(c.p.X, c.p.Y), c.expect) << c.p.X << "," << c.p.Y;

  // A3 sits at x = 510 and the row below ends with A6 at 350, so A6 is the closest tile when
  // moving down.
  struct Move {
    TTreeListItemBase* from;
    uint16_t key;
    TTreeListItemBase* expect;
    const char* why;
  } moves[] = {
      {A(5), VK_UP, A(1), "straight up: same column"},
      {A(1), VK_DOWN, A(5), "straight down"},
      {A(3), VK_DOWN, A(6), "the last tile of a shorter row is nearest"},
      {A(2), VK_UP, g.a, "a header line above the row"},
      {A(6), VK_DOWN, g.b, "the header below"},
      {g.x1, VK_DOWN, g.x1, "nothing below the last row: no move"},
      {g.x1, VK_UP, g.b, "up from a loose tile reaches the collapsed header"},
      {g.b, VK_DOWN, g.x0, "an item with children steps to the next item"},
      {g.b, VK_UP, A(6), "and back to the previous one"},
      {A(3), VK_RIGHT, A(4), "right is the next item"},
      {A(4), VK_LEFT, A(3), "left is the previous item"},
  };
  for (const Move& m : moves) {
    // Every move sets its own starting focus, so the rows of the table do not depend on each
    // other.
    lv->SetFocusedItem(m.from);
    EXPECT_EQ(Key(m.key), m.expect) << m.why;
  }
  lv->SetFocusedItem(nullptr);
  EXPECT_EQ(Key(VK_DOWN), g.a) << "without focus the first item";
  lv->SetFocusedItem(g.b);
  // On a collapsed item with children the right key opens it; on a tile without children, as A(3)
  // above, it moves on.
  Key(VK_RIGHT);
  EXPECT_TRUE(g.b->Expanded()) << "right expands an item with children";
  Key(0x6D);
  EXPECT_FALSE(g.b->Expanded()) << "keypad minus collapses";
  // Home and End only scroll.
  lv->SetFocusedItem(A(2));
  Key(VK_END);
  Key(VK_HOME);
  EXPECT_EQ(lv->FocusedItem(), A(2));
}

// Touching a tile is enough to select it; the rectangle does not have to enclose it. The selection
// is replaced and not added to.
TEST_F(TreeListIconTest, RectangleSelectionByCornersDeselectsEverythingElse) {
  lv->SetMultiSelect(true);
  AddTiles(lv->Items(), 8, "T");
  TTreeListItemBase* hidden = lv->Items()->Add("hidden");
  // Selected while still visible and hidden afterwards, which leaves a selected item that has no
  // rectangle to test against.
  hidden->SetSelected(true);
  hidden->SetVisible(false);
  lv->Items()->GetItem(7)->SetSelected(true);
  // Covers the bottom-right corner of tile 0 and the bottom-left corner of tile 1 only.
  icon->SelectInRect({155, 140}, {175, 155});
  EXPECT_TRUE(lv->Items()->GetItem(0)->Selected());
  EXPECT_TRUE(lv->Items()->GetItem(1)->Selected());
  EXPECT_FALSE(lv->Items()->GetItem(2)->Selected());
  EXPECT_FALSE(lv->Items()->GetItem(7)->Selected()) << "untouched tiles lose the selection";
  EXPECT_FALSE(hidden->Selected()) << "hidden items too";
  TTreeListItemsBase* ins = nullptr;
  // Starts at 0, a valid index, so the -1 checked below can only come from the call.
  int idx = 0;
  bool before = true;
  icon->DropDataGetBestMove(ins, idx, before);
  EXPECT_EQ(ins, nullptr) << "no drop positions in the icon view";
  EXPECT_EQ(idx, -1);
}

TEST_F(TreeListIconTest, PictureOfTenThousandTilesWrappingAt800) {
  AddTiles(lv->Items(), 10000, "Tile ");
  TTreeListItemBase* sel = lv->Items()->GetItem(6);
  sel->SetSelected(true);
  TBitmap bmp;
  bmp.SetSize(800, 600);
  // The bitmap is filled with white first, so the gaps have a known colour and a pixel in them
  // shows whether the handler painted there.
  bmp.Canvas().Brush() = TBrush{clWhite, bsSolid};
  bmp.Canvas().FillRect(Rect(0, 0, 800, 600));
  icon->PaintTo(bmp.Canvas());
  QImage img = bmp.ToImage().convertToFormat(QImage::Format_RGB32);
  // The picture is written only when the variable names a directory; the checks below run either
  // way.
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
    std::filesystem::create_directories(dir);
    img.save(QString::fromStdString(std::string(dir) + "/treelist_icons_10000.png"));
  }
  // Frames: the first tile's outline at (10, 2) and its right edge at 159; the fifth ends at 799.
  EXPECT_EQ(img.pixel(10, 2), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(159, 80), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(799, 80), qRgb(0, 0, 0)) << "five tiles in a row at 800 px";
  EXPECT_EQ(img.pixel(165, 80), qRgb(255, 255, 255)) << "the gap stays background";
  // Tile 6 (second row, second column) is selected in an unfocused control.
  EXPECT_EQ(img.pixel(250, 240), Q(lv->ColorBGSelected()));
  // Same column, first row: tile 1 is not selected and keeps the white inside its frame.
  EXPECT_EQ(img.pixel(250, 80), qRgb(255, 255, 255));
  // Painting stops at the first row below the bounds: four rows of five.
  EXPECT_EQ(lv->PaintedItems().count(lv->Items()->GetItem(19)), 1u);
  EXPECT_EQ(lv->PaintedItems().count(lv->Items()->GetItem(20)), 0u);
  EXPECT_EQ(icon->ContentSize().Y, 2 + 2000 * 160);
  EXPECT_EQ(icon->TileRows().size(), 2000u);
}

// Takes the control through report, icon and back to report, and checks that layout, hits, keys
// and painting all go through the handler of the current style.
TEST_F(TreeListIconTest, TheControlLaysOutAndPaintsTilesInTheIconStyle) {
  lv->AddColumn("Name", 200);
  lv->AddColumn("Value", 100);
  AddTiles(lv->Items(), 12, "T");
  ASSERT_NE(dynamic_cast<TListItemsHandlerVSReport*>(lv->ItemsHandler()), nullptr);
  // Kept from the report layout, to be compared after the way back at the end.
  const int reportRow = lv->ItemDisplayRect(lv->Items()->GetItem(1), drBounds).Top;
  lv->SetViewStyle(tvsIcon);
  auto* h = dynamic_cast<TListItemsHandlerVSIcon*>(lv->ItemsHandler());
  ASSERT_NE(h, nullptr) << "the icon style lays out tiles";
  EXPECT_FALSE(lv->HeaderVisible()) << "no column header over tiles";
  form->Show();
  QApplication::processEvents();
  // The left margin is taken off and one gap added, because the last tile of a row needs no gap
  // after it. A client width of 798 gives 4, as the fifth tile needs 800.
  const int perRow = (lv->ClientWidth() - 10 + 10) / 160;
  ASSERT_GE(perRow, 2);
  TTreeListItemBase* second = lv->Items()->GetItem(1);
  TTreeListItemBase* nextRow = lv->Items()->GetItem(perRow);
  EXPECT_EQ(lv->ItemDisplayRect(second, drBounds), Rect(170, 2, 320, 152));
  EXPECT_EQ(lv->ItemDisplayRect(nextRow, drBounds), Rect(10, 162, 160, 312));
  EXPECT_EQ(lv->GetItemAt(175, 10), second);
  EXPECT_EQ(lv->GetItemAt(165, 10), nullptr) << "the gap between tiles";
  EXPECT_EQ(lv->VisibleRowCount(), lv->ItemsHandler()->Bounds().Height() / 160) << "a row is a tile and its gap";
  lv->SetFocusedItem(second);
  uint16_t down = VK_DOWN;
  lv->KeyDown(down, 0);
  EXPECT_EQ(lv->FocusedItem(), lv->Items()->GetItem(perRow + 1)) << "keys move by geometry";
  second->SetSelected(true);
  lv->Handle()->repaint();
  // The grab shows the whole window with its frame. Cutting the border off makes pixel positions
  // equal to client positions.
  const int b = lv->BorderSize();
  QImage img = lv->Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(b, b, lv->ClientWidth(),
                                                                                          lv->ClientHeight());
  EXPECT_EQ(img.pixel(170, 2), qRgb(0, 0, 0)) << "tile frame";
  EXPECT_EQ(img.pixel(165, 80), Q(lv->Color())) << "gap";
  EXPECT_NE(img.pixel(250, 80), Q(lv->Color())) << "the selected tile is filled";
  lv->SetViewStyle(tvsReport);
  EXPECT_NE(dynamic_cast<TListItemsHandlerVSReport*>(lv->ItemsHandler()), nullptr);
  EXPECT_EQ(lv->ItemDisplayRect(second, drBounds).Top, reportRow) << "back to rows";
}

}  // namespace
}  // namespace quor::test
