// The tree list engine: model, loading queue, paint primitives, the control painted offscreen
// (a screenshot with pixel facts), the interaction table, on-demand loading with worker
// threads, and the mended faults.
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "controls/TreeListColumns.h"
#include "controls/TreeListIcon.h"
#include "controls/TreeListPaint.h"
#include "controls/TreeListReport.h"
#include "controls/TreeListView.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "platform/ui/DragDrop.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/SystemMetrics.h"
#include "platform/ui/UiThread.h"

namespace quor::test {
namespace {

// ColorToRGB comes first because system colours such as clWindow are not plain RGB values. qRgb
// then packs the channels in Qt's order with full alpha, which is the form QImage::pixel returns,
// so the two can be compared directly.
QRgb Q(TColor c) {
  TColor r = ColorToRGB(c);
  return qRgb(GetRValue(r), GetGValue(r), GetBValue(r));
}

// ---------------------------------------------------------------- model

TEST(TreeListModel, ColumnTextsSelectionIdsAndInfoBlocks) {
  TTreeListItemsRoot root(nullptr);
  TTreeListItemBase* a = root.Add("a");
  a->SubItems()->Add("one");
  // Column 0 is the caption, so column 3 maps to sub-item 2. Reading past the stored sub-items
  // gives an empty text and must not grow the list, which still holds just "one" afterwards.
  EXPECT_EQ(a->GetColText(3), "");
  EXPECT_EQ(a->SubItems()->Count(), 1);
  // Writing does grow the list. Sub-item 2 has to exist, so the gap at index 1 is filled as well
  // and the count goes from 1 to 3.
  a->SetColText(3, "x");
  EXPECT_EQ(a->SubItems()->Count(), 3);
  TTreeListItemBase* b = root.Add("b");
  // An empty text for a missing sub-item equals what reading would return anyway, so not even the
  // sub-item list is allocated. SubItemsIfAny looks without creating, which makes it the right
  // probe here.
  b->SetColText(3, "");
  EXPECT_EQ(b->SubItemsIfAny(), nullptr);

  // Multi-select has not been turned on for this root, so selecting b has to take the selection
  // away from a.
  a->SetSelected(true);
  b->SetSelected(true);
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(root.SelCount(), 1);

  // Giving an item the ID it already has is accepted. The same ID on a second item is refused, and
  // the lookup must still lead to a after the failed call.
  a->SetID("k");
  a->SetID("k");
  EXPECT_THROW(b->SetID("k"), ETreeListError);
  EXPECT_EQ(root.GetItemByID("k"), a);

  // The info block size can be set while the root is empty. This root already holds a and b, so
  // the call is refused; the fresh root below accepts it.
  EXPECT_THROW(root.SetInfoSize(8), ETreeListError);
  TTreeListItemsRoot empty(nullptr);
  empty.SetInfoSize(8);
  TTreeListItemBase* c = empty.Add("c");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c->Info()[i], 0) << "info starts zeroed";
  c->Info()[0] = 7;
  EXPECT_EQ(c->Info()[0], 7);
}

TEST(TreeListModel, MovesNavigationAndStableSort) {
  TTreeListItemsRoot root(nullptr);
  TTreeListItemBase* p = root.Add("p");
  TTreeListItemBase* c = p->Children()->Add("c");
  TTreeListItemBase* g = c->Children()->Add("g");
  // The tree is p > c > g. Adding p below its own grandchild would close a cycle cut off from the
  // root, so it must throw before p is unhooked from its old parent.
  EXPECT_THROW(g->Children()->Add(p), ETreeListError);
  EXPECT_EQ(p->Parent(), &root);
  EXPECT_EQ(root.GetFirst(true, false, false), p);
  // p is collapsed here. With the first argument false the walk still enters its children; with it
  // true the walk passes over them, and nothing follows p.
  EXPECT_EQ(p->GetNextItem(false, false, false, false), c);
  EXPECT_EQ(p->GetNextItem(true, false, false, false), nullptr) << "collapsed branch skipped";
  // Hiding c also takes g out of the walk, because g can be reached only through c. That leaves p
  // as the last item.
  c->SetVisible(false);
  EXPECT_EQ(root.GetLast(false, false, false), p) << "never a hidden item";
  EXPECT_EQ(p->Children()->VisibleCount(), 0);
  // c was already taken off the visible count when it was hidden. Deleting it must not subtract it
  // again, or the count would drop to -1. The delete takes g along, so the total falls from 3 to
  // 1.
  c->Delete();
  EXPECT_EQ(p->Children()->VisibleCount(), 0);
  EXPECT_EQ(root.TotalItemCount(), 1);

  TTreeListItemsRoot r2(nullptr);
  for (int i = 0; i < 6; ++i) r2.Add(std::to_string(i));
  // The comparer calls every pair equal, so a stable sort must leave 0 to 5 as they are in both
  // directions. A descending sort made by reversing an ascending one would give 5 to 0 and fail.
  r2.OnCompare().push_back([](TObject*, TTreeListItemBase*, TTreeListItemBase*, int& r) { r = 0; });
  for (bool up : {true, false}) {
    r2.Sort(up);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r2[i]->Caption(), std::to_string(i)) << "equal items keep their order";
  }
}

// ---------------------------------------------------------------- loading queue and fonts

TEST(TreeListLoading, QueueLimitsDoubleHandOutsAndPriority) {
  TTreeListItemsRoot root(nullptr);
  TTreeListItemBase* a = root.Add("a");
  TTreeListItemBase* b = root.Add("b");
  TTreeListItemBase* c = root.Add("c");
  TItemPrioList q;
  EXPECT_GE(q.MaxProgressItems(), 1);
  // With a limit of two, the steps below follow both the waiting order and the hand-outs still
  // open. All three items start out waiting, in the order a, b, c.
  q.SetMaxProgressItems(2);
  for (auto* i : {a, b, c}) q.AddItem(i);
  // The argument true asks for painted items only. No control paints these items, so nothing
  // qualifies although three are waiting.
  EXPECT_EQ(q.GetNextItem(true), nullptr) << "nothing painted yet";
  // Priority moves c to the front, so the order becomes c, a, b. The next two hand-outs fill the
  // limit, and b has to wait until one of them is reported finished.
  q.SetToPrio(c);
  EXPECT_EQ(q.GetNextItem(false), c);
  EXPECT_EQ(q.GetNextItem(false), a);
  EXPECT_EQ(q.GetNextItem(false), nullptr) << "limit of two reached";
  q.AddItem(a);  // queued again while in progress
  EXPECT_TRUE(q.ItemLoadFinished(c));
  // Finishing c freed one slot. The waiting order is now b and then the re-queued a, so b goes out
  // first, while the first hand-out of a is still open.
  EXPECT_EQ(q.GetNextItem(false), b);
  EXPECT_TRUE(q.ItemLoadFinished(b)) << "handed out once: finished at once";
  // This is the second hand-out of a while the first is unreported. The queue counts both, so the
  // first report returns false and only the second one really finishes the item.
  EXPECT_EQ(q.GetNextItem(false), a);
  EXPECT_FALSE(q.ItemLoadFinished(a)) << "two outstanding hand-outs";
  EXPECT_TRUE(q.ItemLoadFinished(a));
  EXPECT_FALSE(q.ItemLoadFinished(a)) << "a report for an item not in progress is ignored";

  TFontList fl;
  int changes = 0;
  fl.OnChange = [&](TObject*) { ++changes; };
  TFontAccess x, y;
  x.Init(&fl);
  y.Init(&fl);
  // Both accessors start with equal fonts and share one list entry. After both switch to a custom
  // font they still have equal values, so they again meet in one entry, now with a reference count
  // of 2.
  EXPECT_EQ(fl.Count(), 1);
  x.SetCustomFont(true);
  y.SetCustomFont(true);
  EXPECT_EQ(fl.Count(), 1);
  EXPECT_EQ(x.Entry(), y.Entry());
  EXPECT_EQ(x.Entry()->RefCount, 2);
  // Writing the value a font already has must not raise OnChange. The counter is read just before,
  // because the earlier steps may have raised it.
  int before = changes;
  x.SetColor(x.Color());
  EXPECT_EQ(changes, before);
  // Done gives back the accessor's reference. The entry must go with the last user, so the list is
  // empty once both are done.
  x.Done();
  y.Done();
  EXPECT_EQ(fl.Count(), 0);
}

// ---------------------------------------------------------------- paint primitives

TEST(TreeListPaint, EllipsisTreeLinesExpandButtonAndAlignment) {
  EnsureUi();
  TBitmap bmp(40, 40);
  TCanvas& c = bmp.Canvas();
  EXPECT_EQ(TGeneralPaint::GetPunktPunktText("abc", c, 1000), "abc");
  // Widths are measured rather than fixed, since they depend on the font in use. At exactly the
  // dots plus one W the result is the dots alone, with no W kept; one pixel less leaves an empty
  // text.
  int dots = c.TextWidth("..."), w = c.TextWidth("W");
  EXPECT_EQ(TGeneralPaint::GetPunktPunktText("WWWW", c, dots + w), "...");
  EXPECT_EQ(TGeneralPaint::GetPunktPunktText("WWWW", c, dots + w - 1), "");

  c.Brush() = TBrush{clWhite, bsSolid};
  c.FillRect(Rect(0, 0, 40, 40));
  c.Pen() = TPen{clBlack, 1, psSolid};
  // The rectangle runs from y 10 to 21, so its middle is (10 + 21) / 2 = 15. The dotted line is
  // moved to the even row 16, where x 0 is painted and x 1 is left white.
  TGeneralPaint::DrawTreeLine(c, Rect(0, 10, 5, 21), false, false, true, tlCenter);
  // False draws the collapsed state, a plus. The 9-pixel box starts at x 20, so its centre is (24,
  // 4) and the strokes run from x 22 to 26 and from y 2 to 6. x 27 must still be white.
  TGeneralPaint::DrawExpandBtn(c, Rect(20, 0, 29, 9), false);
  QImage img = bmp.ToImage();
  EXPECT_EQ(img.pixel(0, 16), qRgb(0, 0, 0)) << "15 is odd and becomes 16";
  EXPECT_EQ(img.pixel(1, 16), qRgb(255, 255, 255)) << "every other pixel";
  for (int x = 22; x <= 26; ++x) EXPECT_EQ(img.pixel(x, 4), qRgb(0, 0, 0)) << x;
  EXPECT_EQ(img.pixel(27, 4), qRgb(255, 255, 255));
  for (int y = 2; y <= 6; ++y) EXPECT_EQ(img.pixel(24, y), qRgb(0, 0, 0)) << y;

  // The content rectangle is passed by reference and moved in place. Centring 5 pixels in 10
  // leaves (10 - 5) / 2 = 2 on the left, the half pixel being dropped.
  TRect content = Rect(0, 0, 5, 5);
  TGeneralPaint::AlignRect(Rect(0, 0, 10, 10), content, taCenter, tlTop);
  EXPECT_EQ(content.Left, 2);
}

TEST(TreeListPaint, CanvasClipSaveRestoreAndTranslucentFill) {
  EnsureUi();
  TBitmap bmp(20, 20);
  TCanvas& c = bmp.Canvas();
  c.Brush() = TBrush{clWhite, bsSolid};
  c.FillRect(Rect(0, 0, 20, 20));
  c.SetClipRect(Rect(5, 5, 10, 10));
  // The saved state is the 5 to 10 square. Intersecting with x 0 to 7 narrows it to 5 to 7, and
  // the restore has to undo that: pixel (9, 9), checked below, lies outside the narrowed clip.
  TCanvas::TClipState saved = c.SaveClip();
  EXPECT_EQ(c.ClipRect(), Rect(5, 5, 10, 10));
  c.IntersectClipRect(Rect(0, 0, 7, 20));
  EXPECT_EQ(c.ClipRect(), Rect(5, 5, 7, 10));
  c.RestoreClip(saved);
  c.Brush().Color = clBlack;
  // The fill asks for the whole bitmap, so every pixel it leaves white was held back by the clip.
  // Right and bottom edges are exclusive: x 9 turns black and x 10 stays white.
  c.FillRect(Rect(0, 0, 20, 20));
  c.RemoveClip();
  // The clip must be gone by now, since this rectangle lies outside it. Black at 90 of 255 over
  // white leaves 255 - 90 = 165, and the bounds of 150 and 180 allow for rounding in the blend.
  c.FillRectAlpha(Rect(15, 15, 20, 20), clBlack, 90);
  QImage img = bmp.ToImage();
  EXPECT_EQ(img.pixel(5, 5), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(9, 9), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(10, 9), qRgb(255, 255, 255)) << "nothing outside the clip";
  EXPECT_EQ(img.pixel(4, 5), qRgb(255, 255, 255));
  int g = qRed(img.pixel(16, 16));
  EXPECT_GT(g, 150);
  EXPECT_LT(g, 180) << "90 of 255 over white";
}

// ---------------------------------------------------------------- the control

class TreeListTest : public FormsTest {
 protected:
  // The hand-driven clock is installed before the form and the list exist, so no time is read from
  // another clock first. The form owns the list, and lv is a plain pointer that is valid until
  // TearDown resets the form.
  void SetUp() override {
    FormsTest::SetUp();
    clock = std::make_shared<TManualClock>();
    clock->Advance(100000);
    SetUiClock(clock);
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 520, 420);
    lv = new TTreeListviewBase(form.get());
    lv->SetParent(form.get());
    lv->SetBounds(10, 10, 480, 360);
  }
  // The form goes first, while the clock and the hooks are still in place, and pending events are
  // then run. The hooks are global and may hold lambdas that capture a test's locals, so they must
  // be cleared before the next test.
  void TearDown() override {
    form.reset();
    QApplication::processEvents();
    SetUiClock(nullptr);
    SetKeyStateProvider(nullptr);
    SetDragTargetFinder(nullptr);
    FormsTest::TearDown();
  }
  void Show() {
    form->Show();
    QApplication::processEvents();
  }
  // The repaint is synchronous, so after this call the row index, the painted items and the load
  // requests reflect the current state. Several tests call it for that effect alone and ignore the
  // image.
  QImage Grab() {
    lv->Handle()->repaint();
    // Client coordinates: the window image without the frame.
    const int b = lv->BorderSize();
    return lv->Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(b, b, lv->ClientWidth(), lv->ClientHeight());
  }
  // The cast is unchecked and is valid only while the list is in report style. Tests that switch
  // to icons check the handler with dynamic_cast instead.
  TListItemsHandlerVSReport* Report() { return static_cast<TListItemsHandlerVSReport*>(lv->ItemsHandler()); }
  // Client y of the middle of an item's row.
  int RowY(TTreeListItemBase* i) {
    TRect r = lv->ItemDisplayRect(i, drBounds);
    return (r.Top + r.Bottom) / 2;
  }
  static int RowYIn(TTreeListviewBase* V, TTreeListItemBase* I) {
    TRect r = V->ItemDisplayRect(I, drBounds);
    return (r.Top + r.Bottom) / 2;
  }
  // Sends the move a real mouse would make before the button goes down. The clock then jumps 2000
  // ahead, so that two calls at the same spot count as two clicks and not as a double click.
  void Click(int X, int Y, TShiftState Shift = 0, TMouseButton B = mbLeft) {
    lv->MouseMove(Shift, X, Y);
    lv->MouseDown(B, Shift, X, Y);
    lv->MouseUp(B, Shift, X, Y);
    clock->Advance(2000);
  }
  // Builds Roots * (1 + Children * (1 + Grand)) items, all collapsed. Roots get texts in columns 1
  // and 2, children in column 1 and leaves in none. The root numbers r * 7 % 13 run 0, 7, 1, 8, 2,
  // so a sort by them would reorder the rows.
  void Fill3(int Roots, int Children, int Grand) {
    lv->BeginUpdate();
    for (int r = 0; r < Roots; ++r) {
      TTreeListItemBase* a = lv->Items()->Add("Root " + std::to_string(r));
      a->SetColText(1, std::to_string(r * 7 % 13));
      a->SetColText(2, "r" + std::to_string(r));
      for (int c = 0; c < Children; ++c) {
        TTreeListItemBase* b = a->Children()->Add("Child " + std::to_string(r) + "." + std::to_string(c));
        b->SetColText(1, std::to_string(c));
        for (int g = 0; g < Grand; ++g) b->Children()->Add("Leaf " + std::to_string(g));
      }
    }
    lv->EndUpdate();
  }

  std::shared_ptr<TManualClock> clock;
  std::unique_ptr<TForm> form;
  TTreeListviewBase* lv = nullptr;
};

TEST_F(TreeListTest, ScreenshotOfTenThousandItemsWithPixelFacts) {
  lv->AddColumn("Name", 200);
  lv->AddColumn("Number", 120)->SetContentType(TTreeListColumnContentType::Number);
  lv->AddColumn("Text", 400)->SetShowCheckboxes(true);
  lv->SetColumnsFixed(1);
  lv->SetShowGridLines(true);
  lv->SetShowLines(true);
  lv->SetMultiSelect(true);
  Fill3(100, 9, 10);  // 100 + 900 + 9000 = 10,000 items
  ASSERT_EQ(lv->Items()->TotalItemCount(), 10000);
  lv->Items()->GetItem(0)->SetExpanded(true);
  lv->Items()->GetItem(0)->Children()->GetItem(0)->SetExpanded(true);
  // The check box belongs to column 2, and with the caption as column 0 its state is kept in
  // sub-item 1.
  lv->Items()->GetItem(0)->Children()->GetItem(0)->Children()->GetItem(1)->SubItems()->GetItem(1)->SetChecked(true);
  lv->SetSortColumn(2);
  Show();
  TTreeListItemBase* sel = lv->Items()->GetItem(0)->Children()->GetItem(0)->Children()->GetItem(2);
  TTreeListItemBase* foc = lv->Items()->GetItem(0)->Children()->GetItem(0)->Children()->GetItem(4);
  sel->SetSelected(true);
  lv->SetFocusedItem(foc);
  lv->SetFocus();
  QApplication::processEvents();
  // The columns are 200 + 120 + 400 = 720 wide, more than the control, so there is room to scroll
  // by 40. The fixed first column stays at x 0 to 199 while the others move left beneath it.
  lv->SetScrollPos({40, 0});
  QImage img = Grab();
  // The picture is written only when the variable names a directory. The pixel checks below use
  // the image in memory and do not depend on it.
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
    std::filesystem::create_directories(dir);
    img.save(QString::fromStdString(std::string(dir) + "/treelist_10000.png"));
  }
  const int header = lv->HeaderHandler()->Bounds().Height();
  // Later checks read a strip of height header - 4 out of the image, so a missing or flat header
  // has to stop the test here.
  ASSERT_GT(header, 10);
  // Expand button of the expanded first root: a minus, no vertical stroke.
  TTreeListItemBase* root0 = lv->Items()->GetItem(0);
  int bl = 0;
  ASSERT_TRUE(Report()->GetExpandBtnPos(root0, 0, bl));
  TRect r0 = lv->ItemDisplayRect(root0, drBounds);
  // The button is 9 pixels high and centred in the row, so its middle line is 4 below its top. bl
  // + 4 is the middle column in the same way, and two pixels above that point lies the vertical
  // stroke a plus would have.
  int cy = r0.Top + (r0.Height() - 9) / 2 + 4;
  EXPECT_EQ(img.pixel(bl + 4, cy), Q(clSilver)) << "minus";
  EXPECT_NE(img.pixel(bl + 4, cy - 2), Q(clSilver)) << "no vertical stroke when expanded";
  // Fixed-column separator: black at x 199 in the items area, right of it scrolled content.
  EXPECT_EQ(img.pixel(199, header + 5), qRgb(0, 0, 0));
  // The selected row (not focused item) carries the focused-selection colour.
  TRect rs = lv->ItemDisplayRect(sel, drBounds);
  EXPECT_EQ(img.pixel(300, rs.Top + 2), Q(clHighlight));
  // The focused row has its grey outline on the right edge.
  TRect rf = lv->ItemDisplayRect(foc, drBounds);
  EXPECT_EQ(img.pixel(lv->ItemsHandler()->Bounds().Right - 1, rf.Top + 3), Q(clGray));
  // Nothing of the scrolled columns is drawn left of the separator: the fixed column's cell of
  // an unselected row keeps the window colour past its text.
  EXPECT_EQ(img.pixel(190, r0.Top + 2), Q(clWindow));
  // The sort arrow sits at the left of the sorted column's header (200 + 120 - 40 = 280).
  EXPECT_GT(DistinctColors(img.copy(280 + 6, 2, 10, header - 4)), 1);
}

TEST_F(TreeListTest, InteractionTable) {
  // The widths fix the x positions used below: "Name" covers 0 to 150, "Value" 150 to 250 and
  // "Check" 250 to 350. The last column is kept from stretching so that these numbers hold.
  lv->AddColumn("Name", 150);
  lv->AddColumn("Value", 100);
  lv->AddColumn("Check", 100)->SetShowCheckboxes(true);
  lv->SetMultiSelect(true);
  lv->SetFullDrag(true);
  lv->SetLastColumnFull(false);
  Fill3(5, 3, 2);
  // Only the first three roots are opened. Their children stay collapsed, so the leaves have no
  // rows on screen, yet the range selection and the text search below still have to reach them.
  for (int i = 0; i < 3; ++i) lv->Items()->GetItem(i)->SetExpanded(true);
  lv->SetAutoComplete(true);
  Show();
  auto items = lv->Items();
  TTreeListItemBase* a = items->GetItem(0);
  TTreeListItemBase* a1 = a->Children()->GetItem(1);
  TTreeListItemBase* b = items->GetItem(1);
  TTreeListItemBase* b2 = b->Children()->GetItem(2);
  const int header = lv->HeaderHandler()->Bounds().Height();
  // Collects captions and not items, so leaves with the same name under different children merge
  // into one entry. The range below covers "Leaf 0" under both Child 1.0 and Child 1.1, but the
  // set shows it once.
  auto selected = [&] {
    std::set<std::string> s;
    for (auto* i : items->SelectedItems()) s.insert(i->Caption());
    return s;
  };

  Click(60, RowY(a1));
  EXPECT_EQ(selected(), std::set<std::string>({"Child 0.1"}));
  Click(60, RowY(b), ssCtrl);
  EXPECT_EQ(selected(), std::set<std::string>({"Child 0.1", "Root 1"}));
  Click(60, RowY(b2), ssShift);
  // The Ctrl-click made Root 1 the anchor; the range walks through collapsed branches.
  EXPECT_EQ(selected(), std::set<std::string>({"Root 1", "Child 1.0", "Leaf 0", "Leaf 1", "Child 1.1", "Child 1.2"}))
      << "Shift-click across levels from the anchor";
  // A Shift-click without Ctrl replaces the earlier selection, so the first item clicked is no
  // longer part of it.
  EXPECT_FALSE(a1->Selected());

  // Rectangle drag from an empty spot of an unselected row to two rows below.
  Click(60, RowY(a));
  // The plain click before left only the root selected. The button therefore goes down on an
  // unselected row, and the moves that follow open a selection rectangle.
  TTreeListItemBase* a0 = a->Children()->GetItem(0);
  lv->MouseMove(0, 60, RowY(a0));
  lv->MouseDown(mbLeft, 0, 60, RowY(a0));
  lv->MouseMove(ssLeft, 70, RowY(a1) + 2);
  lv->MouseMove(ssLeft, 70, RowY(a->Children()->GetItem(2)));
  lv->MouseUp(mbLeft, 0, 70, RowY(a->Children()->GetItem(2)));
  clock->Advance(2000);
  EXPECT_TRUE(a0->Selected());
  EXPECT_TRUE(a1->Selected());

  // Header sort cycle on "Value": ascending, descending, none.
  int hy = header / 2;
  // x 200 lies in the middle of "Value", well away from its borders at 150 and 250, so this is a
  // sort click and not the start of a resize.
  Click(200, hy);
  EXPECT_EQ(lv->SortColumn(), 1);
  EXPECT_TRUE(lv->SortUp());
  Click(200, hy);
  EXPECT_EQ(lv->SortColumn(), 1);
  EXPECT_FALSE(lv->SortUp());
  Click(200, hy);
  EXPECT_EQ(lv->SortColumn(), -1);

  // Double click on the border of "Value" (x 250) sizes it to its content.
  TTreeListColumn* value = lv->Columns()->GetItem(1);
  // Widening the column from 100 to 300 moves its right border from x 250 to 150 + 300 = 450,
  // which is where the clicks below go. It also leaves room for the auto-size to shrink the
  // column.
  value->SetWidth(300);
  lv->MouseMove(0, 450, hy);
  lv->MouseDown(mbLeft, 0, 450, hy);
  lv->MouseUp(mbLeft, 0, 450, hy);
  // A step of 50 keeps the second press close enough to the first to make a double click. The step
  // of 2000 after it ends the sequence.
  clock->Advance(50);
  lv->MouseDown(mbLeft, 0, 450, hy);
  lv->MouseUp(mbLeft, 0, 450, hy);
  clock->Advance(2000);
  EXPECT_LT(value->Width(), 300);
  EXPECT_GE(value->Width(), 6);
  EXPECT_EQ(lv->SortColumn(), -1) << "no column click from a border double click";
  int vw = value->Width();

  // Dragging column "Check" onto "Name" moves it to display position 0.
  TTreeListColumn* check = lv->Columns()->GetItem(2);
  // "Check" now starts at 150 plus the fitted width of "Value", and 30 more pixels land inside it.
  // That width depends on the font, so it is read back and not assumed.
  int cx = 150 + vw + 30;
  lv->MouseMove(0, cx, hy);
  lv->MouseDown(mbLeft, 0, cx, hy);
  // The first move covers 20 pixels to start the drag, and the second carries the column to x 20,
  // inside "Name".
  lv->MouseMove(ssLeft, cx - 20, hy);
  lv->MouseMove(ssLeft, 20, hy);
  lv->MouseUp(mbLeft, 0, 20, hy);
  clock->Advance(2000);
  // SortIndex is the position on screen, while GetItem counts in the order the columns were added.
  // After the move "Check" is shown first and "Name" second, but their places in the collection
  // are unchanged.
  EXPECT_EQ(check->SortIndex(), 0);
  EXPECT_EQ(lv->Columns()->GetItem(0)->SortIndex(), 1);

  // Space toggles the check column of the focused item.
  items->DeSelectAll();
  // "Check" is now displayed first, so the click adds its width to land in "Name". A click in
  // "Check" itself could hit the box and toggle it before the space key does.
  Click(check->Width() + 60, RowY(b));
  uint16_t space = VK_SPACE;
  // KeyDown takes the key by reference and may set it to 0 once it is handled, so it needs a
  // variable and not a constant.
  lv->KeyDown(space, 0);
  ASSERT_TRUE(b->HasSubItems());
  EXPECT_TRUE(b->SubItems()->GetItem(1)->Checked());

  // Typing "leaf 1" finds a leaf inside a collapsed branch, on the test clock.
  for (char ch : std::string("leaf 1")) {
    // The clock advances 100 after each letter, short enough for the six characters to collect
    // into one search text. The step of 600 after the loop then passes the delay.
    char16_t k = static_cast<char16_t>(ch);
    lv->KeyPress(k);
    clock->Advance(100);
  }
  clock->Advance(600);
  char16_t next = u'x';
  lv->KeyPress(next);  // after the delay: the typed text is looked up first
  TTreeListItemBase* found = items->Selected();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Caption(), "Leaf 1");
  // The second half reduces to "the owning item is expanded". The leaf was inside a collapsed
  // child, so the search has to open that branch as well as select the leaf.
  EXPECT_TRUE(found->Parent()->Owner() && !found->Parent()->Owner()->Expanded() == false);
}

TEST_F(TreeListTest, LookUpTimerFiresAfterTheDelay) {
  Fill3(3, 2, 0);
  lv->SetAutoComplete(true);
  // Nothing advances the hand-driven clock in this test, so the lookup has to come from the timer
  // while WaitFor waits. The short delay keeps that wait small.
  lv->SetAutoCompleteDelay(20);
  Show();
  for (char ch : std::string("child 2.1")) {
    char16_t k = static_cast<char16_t>(ch);
    lv->KeyPress(k);
  }
  ASSERT_TRUE(WaitFor([&] { return lv->Items()->Selected() != nullptr; }));
  // The typed text is lower case and the caption is not, so the match ignores case. After the
  // lookup the collected text is empty again and the next key starts a new search.
  EXPECT_EQ(lv->Items()->Selected()->Caption(), "Child 2.1");
  EXPECT_EQ(lv->AutoCompleteText(), "");
}

TEST_F(TreeListTest, PageAndArrowKeysUseTheIndex) {
  lv->AddColumn("Name", 200);
  Fill3(200, 0, 0);
  Show();
  uint16_t down = VK_DOWN;
  // Nothing has the focus yet, so the first Down lands on row 0 instead of moving past it. The 150
  // presses that follow then end on row 150.
  lv->KeyDown(down, 0);
  EXPECT_EQ(lv->FocusedItem(), lv->Items()->GetItem(0));
  for (int i = 0; i < 150; ++i) {
    // A fresh variable for every press, because a handled key may come back as 0.
    uint16_t k = VK_DOWN;
    lv->KeyDown(k, 0);
  }
  EXPECT_EQ(lv->FocusedItem(), lv->Items()->GetItem(150));
  TRect r = lv->ItemDisplayRect(lv->FocusedItem(), drBounds);
  EXPECT_LE(r.Bottom, lv->ItemsHandler()->Bounds().Bottom) << "scrolled into view";
  // The count is taken after the arrow keys have scrolled the list. Page Down and End must find
  // their target rows in the existing index.
  int rebuilds = Report()->IndexRebuilds();
  uint16_t pgdn = VK_NEXT;
  lv->KeyDown(pgdn, 0);
  uint16_t end = VK_END;
  lv->KeyDown(end, 0);
  EXPECT_EQ(lv->FocusedItem(), lv->Items()->GetItem(199));
  EXPECT_EQ(lv->ScrollPos().Y, lv->GetMaxScrollPos().Y);
  EXPECT_EQ(Report()->IndexRebuilds(), rebuilds) << "no size change, no rebuild";
}

// Rows added one Add call at a time extend the row index instead of rebuilding it; every
// other change between them still rebuilds, and what is shown is what a fresh index shows.
TEST_F(TreeListTest, RowsAppendedOneAtATimeExtendTheIndex) {
  struct Case {
    const char* name;
    // Runs between two batches of appended rows. The flag after it says whether this change must
    // force a rebuild or whether the index may go on being extended.
    std::function<void(TTreeListviewBase*)> between;  // after the first appends
    bool rebuilds;
  } cases[] = {
      {"appends only", [](TTreeListviewBase*) {}, false},
      {"a multi-line caption appended",
       [](TTreeListviewBase* v) {
         TTreeListItemBase* i = v->Items()->Add("");
         i->SetSingleLine(false);
         i->SetCaption("two\nlines");
       },
       true},
      {"a middle row gets a multi-line caption",
       [](TTreeListviewBase* v) {
         v->Items()->GetItem(1)->SetSingleLine(false);
         v->Items()->GetItem(1)->SetCaption("a\nb\nc");
       },
       true},
      {"a row inserted in the middle", [](TTreeListviewBase* v) { v->Items()->Insert(2, TTreeListItemFactory()); }, true},
      {"a row deleted", [](TTreeListviewBase* v) { v->Items()->Delete(0); }, true},
      {"a level collapsed", [](TTreeListviewBase* v) { v->Items()->GetItem(0)->SetExpanded(false); }, true},
      {"children added to the last row",
       [](TTreeListviewBase* v) {
         TTreeListItemBase* last = v->Items()->GetItem(v->Items()->Count() - 1);
         last->Children()->Add("late child");
         last->SetExpanded(true);
       },
       true},
      {"the item height changed", [](TTreeListviewBase* v) { v->SetItemHeight(31); }, true},
  };
  Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one control, so the rows are cleared and the item height is set back.
    // Otherwise a height left by one case would change the layout of the next.
    lv->Items()->Clear();
    lv->SetItemHeight(0);
    if (lv->Columns()->Count() == 0) lv->AddColumn("Name", 200);
    lv->Items()->Add("root 0")->Children()->Add("child");
    lv->Items()->GetItem(0)->SetExpanded(true);
    // Enough rows for the scroll bar from the start (showing it changes the row width).
    for (int i = 1; i < 30; ++i) lv->Items()->Add("root " + std::to_string(i));
    // Painting brings the index up to date, so the counter read next is a true starting point for
    // the appends.
    Grab();
    const int before = Report()->IndexRebuilds();
    for (int i = 0; i < 5; ++i) lv->Items()->Add("early " + std::to_string(i));
    Grab();
    EXPECT_EQ(Report()->IndexRebuilds(), before) << "appends extend the index";
    c.between(lv);
    // These appends follow the change under test. If they extended an index that was already
    // stale, the row-by-row comparison with a fresh index would show it.
    for (int i = 0; i < 40; ++i) lv->Items()->Add("late " + std::to_string(i));
    QImage shown = Grab();
    if (c.rebuilds) {
      EXPECT_GT(Report()->IndexRebuilds(), before);
    } else {
      EXPECT_EQ(Report()->IndexRebuilds(), before);
    }
    // A copy is needed here. Rows returns a reference to the live index, which the forced rebuild
    // below replaces.
    std::vector<TListItemsHandlerVSReport::TRow> extended = Report()->Rows();
    // A fresh index of the same rows.
    const int forced = Report()->IndexRebuilds();
    lv->ChangeParts(tlp::ItemsSize);
    const auto& fresh = Report()->Rows();
    // Shows that the index really was rebuilt. Without this check the comparison could set the
    // extended index against itself and pass for nothing.
    ASSERT_GT(Report()->IndexRebuilds(), forced);
    ASSERT_EQ(extended.size(), fresh.size());
    for (size_t r = 0; r < fresh.size(); ++r) {
      EXPECT_EQ(extended[r].Item, fresh[r].Item) << r;
      EXPECT_EQ(extended[r].Top, fresh[r].Top) << r;
      EXPECT_EQ(extended[r].Height, fresh[r].Height) << r;
      EXPECT_EQ(extended[r].Indent, fresh[r].Indent) << r;
      // Checks the lookup in the other direction as well: from the item back to its row number.
      EXPECT_EQ(Report()->RowOf(fresh[r].Item), static_cast<int>(r));
    }
    // The position is far past the end, so it is clamped to the last page. That is where the late
    // rows are, and where an error in the added-up tops would be largest.
    lv->SetScrollPos({0, 1 << 20});
    QImage bottom = Grab();
    lv->ChangeParts(tlp::ItemsSize);
    EXPECT_TRUE(Grab() == bottom) << "the extended index paints as a fresh one";
    // The earlier picture was taken at the top, so the list has to scroll back before the two can
    // be compared.
    lv->SetScrollPos({0, 0});
    EXPECT_TRUE(Grab() == shown);
  }
}

// A measure handler that changes the rows while an appended row is measured: the index is
// built again from what the handler left.
TEST_F(TreeListTest, AMeasureHandlerThatChangesRowsWhileAppendedRowsAreMeasured) {
  lv->AddColumn("Name", 200);
  for (int i = 0; i < 3; ++i) lv->Items()->Add("row " + std::to_string(i));
  Show();
  Grab();
  bool fired = false;
  // Measuring "new" for the first time deletes row 0 and adds "grow". The flag is set before the
  // changes, because they can lead to another measurement of "new".
  lv->OnMeasureItem = [&](TObject*, TTreeListItemBase* i, int& h) {
    if (i->Caption() == "grow") h = 40;
    if (fired || i->Caption() != "new") return;
    fired = true;
    lv->Items()->Delete(0);
    lv->Items()->Add("grow");
  };
  lv->Items()->Add("new");
  Grab();
  EXPECT_TRUE(fired);
  const auto& rows = Report()->Rows();
  // Three rows plus "new" make four, one is deleted and "grow" is added, so four remain: row 1,
  // row 2, new, grow. The last top must follow on directly from the row before it.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Item->Caption(), "row 1");
  EXPECT_EQ(rows[2].Item->Caption(), "new");
  EXPECT_EQ(rows[3].Item->Caption(), "grow");
  EXPECT_EQ(rows[3].Height, 40);
  EXPECT_EQ(rows[3].Top, rows[2].Top + rows[2].Height);
}

// ---------------------------------------------------------------- mended faults

TEST_F(TreeListTest, FreedItemsAndColumnsLeaveNoDanglingPointers) {
  lv->AddColumn("Name", 150);
  lv->AddColumn("Value", 150);
  Fill3(3, 0, 0);
  Show();
  TTreeListItemBase* b = lv->Items()->GetItem(1);
  lv->MouseMove(0, 40, RowY(b));
  lv->MouseDown(mbRight, 0, 40, RowY(b));
  b->Delete();  // freed while its button is down
  EXPECT_EQ(Report()->MouseDownItem(mbRight), nullptr);
  // Root 2 has moved up to index 1 and now lies where the freed row was. The move and the release
  // must cope with the pressed item being gone.
  lv->MouseMove(0, 42, RowY(lv->Items()->GetItem(1)));
  lv->MouseUp(mbRight, 0, 42, RowY(lv->Items()->GetItem(1)));

  int hy = lv->HeaderHandler()->Bounds().Height() / 2;
  lv->MouseMove(0, 200, hy);
  lv->MouseDown(mbLeft, 0, 200, hy);
  EXPECT_EQ(lv->HeaderHandler()->ColumnUnderMouse(), lv->Columns()->GetItem(1));
  // The column is deleted while the mouse is over it with the button down. The header has to drop
  // its pointer at once, since the move and the release that follow would otherwise use it.
  lv->Columns()->Delete(1);
  EXPECT_EQ(lv->HeaderHandler()->ColumnUnderMouse(), nullptr);
  lv->MouseMove(ssLeft, 210, hy);
  lv->MouseUp(mbLeft, 0, 210, hy);
  std::string text;
  TRect hr;
  lv->GetHintAt({60, hy}, text, hr);
  // The steps after each deletion have no result to compare. They pass if nothing touches freed
  // memory.
  SUCCEED();
}

TEST_F(TreeListTest, OneItemClickPerCheckboxClick) {
  lv->SetShowItemCheckbox(true);
  Fill3(3, 0, 0);
  int clicks = 0, checks = 0;
  lv->OnItemClick = [&](TObject*, TTreeListItemBase*) { ++clicks; };
  lv->OnCheckboxClick = [&](TObject*, TTreeListItemBase*, TTreeListColumn*) { ++checks; };
  Show();
  TTreeListItemBase* a = lv->Items()->GetItem(0);
  TRect cb;
  TRect row = lv->ItemDisplayRect(a, drBounds);
  // A null column asks for the item's own check box; this control has no columns at all.
  ASSERT_TRUE(Report()->GetCheckboxRect(a, row, nullptr, 0, cb));
  Click((cb.Left + cb.Right) / 2, (cb.Top + cb.Bottom) / 2);
  EXPECT_TRUE(a->Checked());
  EXPECT_EQ(checks, 1);
  // The press and the release both land on the box. Together they must report one item click, and
  // not one from the box and another from the row.
  EXPECT_EQ(clicks, 1);
}

TEST_F(TreeListTest, HeaderMenuLineBreaksSpaceWithoutColumnsAndPaintCreatesNothing) {
  // An empty line-break text cannot loop and counts one line.
  lv->AddColumn("A|B", 100);
  lv->AddColumn("C", 100);
  lv->SetColumnsLineBreak("");
  EXPECT_EQ(lv->HeaderHandler()->CaptionLineCount(), 1);
  lv->SetColumnsLineBreak("|");
  EXPECT_EQ(lv->HeaderHandler()->CaptionLineCount(), 2);

  // Column-visibility menu: all listed and all active disables the first active entry; an
  // inactive entry or a visible column kept out of the menu leaves every active one enabled.
  lv->Columns()->GetItem(0)->SetVisible(false);
  TPopupMenu menu(nullptr);
  lv->FillColumnVisibilityMenu(&menu);
  ASSERT_EQ(menu.Items()->Count(), 2);
  EXPECT_FALSE(menu.Items()->Items(0)->Enabled());
  EXPECT_TRUE(menu.Items()->Items(1)->Enabled());
  // The new column is listed but greyed, so entry 2 is disabled and entry 0 is enabled again. The
  // count goes from 2 to 3 and not to 5, because filling the menu replaces its old entries.
  lv->AddColumn("D", 50)->SetShowInMenuActive(false);
  lv->FillColumnVisibilityMenu(&menu);
  ASSERT_EQ(menu.Items()->Count(), 3);
  EXPECT_TRUE(menu.Items()->Items(0)->Enabled());
  EXPECT_FALSE(menu.Items()->Items(2)->Enabled());
  lv->Columns()->GetItem(2)->SetShowInMenuActive(true);
  lv->Columns()->GetItem(2)->SetShowInMenu(false);
  lv->FillColumnVisibilityMenu(&menu);
  ASSERT_EQ(menu.Items()->Count(), 2);
  EXPECT_TRUE(menu.Items()->Items(0)->Enabled()) << "a visible column outside the menu sets the flag";
  // Takes the extra column out again, so the paint check below runs with the two original columns.
  lv->Columns()->Delete(2);

  // Painting asks cells of a column that shows check boxes and runs on into empty cells
  // without creating sub-items.
  lv->Columns()->GetItem(0)->SetVisible(true);
  // Lets the caption "x" run on into the empty cell of the next column. To do so the paint has to
  // ask whether that cell has a text, and asking must not create it.
  lv->SetUseFollowingColumnsIfEmpty(true);
  lv->SetLastColumnFull(false);
  TTreeListItemBase* x = lv->Items()->Add("x");
  Show();
  Grab();
  EXPECT_EQ(x->SubItemsIfAny(), nullptr);

  // ScrollToItem of a hidden item does nothing.
  lv->BeginUpdate();
  for (int i = 0; i < 100; ++i) lv->Items()->Add("row");
  lv->EndUpdate();
  TTreeListItemBase* last = lv->Items()->Last();
  // A hidden item has no row to scroll to. Position 30 is neither the top nor the end, so any
  // scrolling by ScrollToItem would show in the check.
  last->SetVisible(false);
  lv->SetScrollPos({0, 30});
  lv->ScrollToItem(last);
  EXPECT_EQ(lv->ScrollPos().Y, 30);
}

TEST_F(TreeListTest, ContextMenusForItemsAndHeader) {
  lv->AddColumn("A&B", 100);
  lv->AddColumn("C", 100);
  lv->SetShowPopupColumnVisibility(true);
  Fill3(3, 0, 0);
  TTreeListItemBase* asked = nullptr;
  lv->OnAutoPopupItems = [&](TObject*, TTreeListItemBase* Item, TPopupMenu* Menu) {
    asked = Item;
    // The new entry is given the menu as its owner, so the handler does not have to free it. With
    // an entry in the menu the request counts as handled.
    Menu->Items()->Add(new TMenuItem(Menu));
  };
  Show();
  bool handled = false;
  lv->DoContextPopup({40, RowY(lv->Items()->GetItem(2))}, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(asked, lv->Items()->GetItem(2));
  handled = false;
  lv->DoContextPopup({40, lv->HeaderHandler()->Bounds().Height() / 2}, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(lv->AutoPopupColumns()->Items()->Count(), 2);
  // A single ampersand in a menu caption marks the shortcut letter and is not shown. It is doubled
  // so that the menu displays "A&B".
  EXPECT_EQ(lv->AutoPopupColumns()->Items()->Items(0)->Caption(), "A&&B");
  // Choosing the entry of a visible column hides that column.
  lv->AutoPopupColumns()->Items()->Items(1)->Click();
  EXPECT_FALSE(lv->Columns()->GetItem(1)->Visible());
  // A keyboard request with a selected item pops up below its label.
  lv->Items()->GetItem(1)->SetSelected(true);
  TRect label = lv->ItemDisplayRect(lv->Items()->GetItem(1), drLabel);
  // The point (-1, -1) stands for a request without a mouse position, so the place is taken from
  // the selected item's label.
  EXPECT_EQ(lv->ContextPopupPosition({-1, -1}), lv->ClientToScreen({label.Left, label.Bottom}));
}

TEST_F(TreeListTest, SpaceTogglesNothingWhenNoColumnQualifies) {
  Fill3(2, 0, 0);
  Show();
  // The click selects and focuses the row, so the space key has a target. If the box stays
  // unchecked, it is because no column allows it.
  Click(40, RowY(lv->Items()->GetItem(1)));
  uint16_t space = VK_SPACE;
  lv->KeyDown(space, 0);
  EXPECT_FALSE(lv->Items()->GetItem(1)->Checked()) << "no columns";
  lv->AddColumn("A", 100);
  lv->ToggleCheckedForSelected();
  EXPECT_FALSE(lv->Items()->GetItem(1)->Checked()) << "no column shows check boxes";
  lv->SetShowItemCheckbox(true);
  lv->ToggleCheckedForSelected();
  EXPECT_TRUE(lv->Items()->GetItem(1)->Checked()) << "the item's own box";
}

TEST_F(TreeListTest, LoadItemInfoFinishedRefusesOtherThreads) {
  Fill3(2, 0, 0);
  // The handler just notes the items and never reports them finished, so they stay in progress for
  // the checks below.
  std::vector<TTreeListItemBase*> handed;
  lv->SetOnLoadItemData([&](TObject*, TTreeListItemBase* i) { handed.push_back(i); });
  Show();
  ASSERT_FALSE(handed.empty());
  bool threw = false;
  std::thread t([&] {
    // The exception has to be caught inside the thread, since one that leaves a thread function
    // ends the program. The join before the flag is read is what makes a plain bool enough.
    try {
      lv->LoadItemInfoFinished(handed[0], true);
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "LoadItemInfoFinished called outside creation thread";
    }
  });
  t.join();
  EXPECT_TRUE(threw);
  // The refused call must have changed nothing: the item is still waiting for a valid report from
  // the user-interface thread.
  EXPECT_TRUE(lv->ItemPrioList()->InProgress(handed[0]));
}

// Loads item texts on worker threads; completions go back to the user-interface thread.
class WorkerLoader {
 public:
  explicit WorkerLoader(TTreeListviewBase* lv, int Threads) : fLv(lv) {
    for (int i = 0; i < Threads; ++i) fThreads.emplace_back([this] { Run(); });
  }
  // The flag is set under the mutex so that a worker about to wait cannot miss it. Run empties the
  // queue before it returns, so jobs already requested still run before the joins finish.
  ~WorkerLoader() {
    {
      std::lock_guard<std::mutex> g(fMutex);
      fStop = true;
    }
    fCv.notify_all();
    for (auto& t : fThreads) t.join();
  }
  // Called on the user-interface thread when the list hands out an item. The caption is copied
  // here and the destroy check is made here, so the worker handles just a string and a shared
  // pointer and never reads the item.
  void Request(TTreeListItemBase* Item) {
    ++handedOut;
    auto check = std::make_shared<TTreeListItemDestroyCheck>(Item);
    std::string caption = Item->Caption();
    {
      std::lock_guard<std::mutex> g(fMutex);
      fJobs.push_back([this, check, caption] {
        std::string loaded = caption + " (loaded)";
        // The result goes back through the queue of the user-interface thread, because
        // LoadItemInfoFinished refuses calls from any other.
        QueueCall(fLv, [this, check, loaded] {
          // The item may have been deleted between the request and this call. The result is then
          // dropped, and finished is not raised for it.
          if (check->Destroyed()) return;
          check->Item()->SetColText(1, loaded);
          fLv->LoadItemInfoFinished(check->Item(), true);
          ++finished;
        });
      });
    }
    fCv.notify_one();
  }
  std::atomic<int> handedOut{0};
  std::atomic<int> finished{0};

 private:
  // Each worker sleeps until there is a job or the stop flag is set. The lock is released before
  // the job runs, so the workers do not hold each other up and Request can go on adding jobs.
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> l(fMutex);
        fCv.wait(l, [this] { return fStop || !fJobs.empty(); });
        // Stopping is not enough to leave; the queue must be empty too. The predicate above
        // guarantees that a job is there whenever this line does not return.
        if (fStop && fJobs.empty()) return;
        job = std::move(fJobs.front());
        fJobs.pop_front();
      }
      job();
    }
  }
  TTreeListviewBase* fLv;
  std::mutex fMutex;
  std::condition_variable fCv;
  std::deque<std::function<void()>> fJobs;
  // Shared with the workers and guarded by fMutex, like the job queue.
  bool fStop = false;
  std::vector<std::thread> fThreads;
};

// Far more items than rows on screen (the million rows are the list's benchmark): only the painted
// rows are handed to the workers.
TEST_F(TreeListTest, ManyItemsLoadOnlyPaintedRowsOnWorkers) {
  // 100 roots with 99 children each give 100 * (99 + 1) = 10,000 items. The roots stay collapsed,
  // so the 9,900 children have no rows at first.
  constexpr int kRoots = 100, kChildren = 99;
  lv->AddColumn("Name", 200);
  lv->AddColumn("Loaded", 200);
  lv->SetLoadItemDataOnlyForVisible(true);
  lv->SetLoadItemDataMaxCoexistent(64);
  WorkerLoader loader(lv, 4);
  lv->SetOnLoadItemData([&](TObject*, TTreeListItemBase* i) { loader.Request(i); });
  lv->Items()->BeginUpdate();
  for (int r = 0; r < kRoots; ++r) {
    TTreeListItemBase* a = lv->Items()->Add("R" + std::to_string(r));
    // SetCount creates the children without captions or texts, so their contents have to come from
    // the loader.
    a->Children()->SetCount(kChildren);
  }
  lv->Items()->EndUpdate();
  ASSERT_EQ(lv->Items()->TotalItemCount(), kRoots * (kChildren + 1));
  // Every item is queued as it is created, including those below collapsed roots. The limit to
  // visible items takes effect at the hand-out, not here.
  EXPECT_EQ(lv->ItemPrioList()->WaitingCount(), kRoots * (kChildren + 1));
  EXPECT_EQ(loader.handedOut.load(), 0) << "nothing painted, nothing handed out";
  Show();
  Grab();
  // finished is raised on the user-interface thread, so the wait has to let queued calls run. The
  // equality below then shows that each painted row was asked for once and no other row at all.
  ASSERT_TRUE(WaitFor([&] { return loader.finished.load() >= static_cast<int>(lv->PaintedItems().size()); }));
  QApplication::processEvents();
  EXPECT_EQ(loader.handedOut.load(), static_cast<int>(lv->PaintedItems().size()));
  for (TTreeListItemBase* p : lv->PaintedItems()) EXPECT_NE(p->GetColText(1).find("(loaded)"), std::string::npos);

  // Clearing during loading: expand, paint, clear at once while jobs run.
  lv->Items()->GetItem(0)->SetExpanded(true);
  Grab();
  lv->Items()->Clear();
  // The counts must be zero at once, although workers may still hold jobs for the deleted items.
  // Entries left in progress would use up the limit and block later loads.
  EXPECT_EQ(lv->ItemPrioList()->ProgressCount(), 0);
  EXPECT_EQ(lv->ItemPrioList()->WaitingCount(), 0);
  // Runs completions that are already queued for the deleted items. Their destroy checks stop them
  // before they reach a freed pointer.
  QApplication::processEvents();
  // The queue does not stall: new items are loaded after the clear.
  int before = loader.finished.load();
  for (int i = 0; i < 3; ++i) lv->Items()->Add("new " + std::to_string(i));
  Grab();
  ASSERT_TRUE(WaitFor([&] { return loader.finished.load() >= before + 3; }));
  EXPECT_NE(lv->Items()->GetItem(2)->GetColText(1).find("(loaded)"), std::string::npos);
}

TEST_F(TreeListTest, DragDropBetweenControlsAndEscCancels) {
  Fill3(3, 0, 0);
  lv->SetDragMode(dmAutomatic);
  auto* target = new TTreeListviewBase(form.get());
  target->SetParent(form.get());
  target->SetBounds(10, 380, 480, 30);
  std::vector<std::string> drops;
  target->OnDragOver = [](TObject*, TObject*, int, int, TDragState, bool& Accept) { Accept = true; };
  target->OnDragDrop = [&](TObject*, TObject* Source, int, int) {
    drops.push_back(static_cast<TTreeListviewBase*>(Source)->Selected()->Caption());
  };
  // Screen points are turned into the target's client coordinates and only y is compared. Any x at
  // the right height therefore counts as a hit, and elsewhere there is no target.
  SetDragTargetFinder([&](TPoint P) -> TControl* {
    TPoint l = target->ScreenToClient(P);
    return l.Y >= 0 && l.Y < target->Height() ? target : nullptr;
  });
  Show();
  TTreeListItemBase* b = lv->Items()->GetItem(1);
  // The cancelled drag comes first. If Esc failed to end it, the list of drops would hold two
  // entries instead of the single "Root 1" expected at the end.
  for (bool cancel : {true, false}) {
    lv->MouseMove(0, 40, RowY(b));
    lv->MouseDown(mbLeft, 0, 40, RowY(b));
    lv->MouseMove(ssLeft, 40, RowY(b) + DragThreshold() + 2);
    ASSERT_EQ(DragSource(), lv);
    // From here on the drag is driven by global functions that take screen coordinates, and no
    // longer by the list's own mouse events.
    DragMouseMove(target->ClientToScreen({20, 10}));
    EXPECT_TRUE(DragAccepted());
    if (cancel) {
      // Esc reaches the drag through the application's event filter.
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(lv->Handle(), &esc);
    }
    else
      DragMouseUp(target->ClientToScreen({20, 10}));
    lv->MouseUp(mbLeft, 0, 40, RowY(b));
    EXPECT_EQ(DragSource(), nullptr);
    clock->Advance(2000);
  }
  EXPECT_EQ(drops, std::vector<std::string>({"Root 1"}));
}

TEST_F(TreeListTest, ItemHintsOnlyForCutTextsAndSplitterCursorOnBorders) {
  lv->AddColumn("Name", 60);
  lv->AddColumn("Value", 100);
  lv->SetShowItemHints(true);
  lv->Items()->Add("short");
  lv->Items()->Add("a caption far too long for its sixty pixels");
  Show();
  std::string text;
  TRect rect;
  // The call succeeds for a text that fits, too, but returns an empty hint, so callers have to
  // look at the text as well as the result.
  ASSERT_TRUE(lv->GetHintAt({20, RowY(lv->Items()->GetItem(0))}, text, rect));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(lv->GetHintAt({20, RowY(lv->Items()->GetItem(1))}, text, rect));
  EXPECT_EQ(text, "a caption far too long for its sixty pixels");
  EXPECT_TRUE(rect.Contains({20, RowY(lv->Items()->GetItem(1))}));
  EXPECT_EQ(rect.Right, 60) << "the hint stays within the cell";
  lv->OnGetItemHint = [](TObject*, TTreeListItemBase*, TTreeListColumn*, std::string& t) { t = "own"; };
  lv->GetHintAt({20, RowY(lv->Items()->GetItem(0))}, text, rect);
  EXPECT_EQ(text, "own") << "a changed text is shown even when it fits";

  int hy = lv->HeaderHandler()->Bounds().Height() / 2;
  // The border of "Name" is at x 60. One pixel to its right still counts as the border, while x 30
  // in the middle of the column brings back the default cursor, 0.
  lv->MouseMove(0, 61, hy);
  EXPECT_EQ(lv->Cursor(), crHSplit);
  EXPECT_EQ(lv->Handle()->cursor().shape(), Qt::SplitHCursor);
  lv->MouseMove(0, 30, hy);
  EXPECT_EQ(lv->Cursor(), 0);
}

// A scrolling control with a fixed content size.
class FixedContent : public TScrollingCustomControl {
 public:
  using TScrollingCustomControl::TScrollingCustomControl;
  TPoint Content;
  // Writing Content alone tells the control nothing. This announces the change, upon which the
  // size is asked for again through CalcContentSize.
  void Changed() { ContentSizeChanged(); }

 protected:
  void CalcContentSize(TPoint& Size) override { Size = Content; }
};

TEST_F(TreeListTest, ScrollingControlBarsWheelAndClamping) {
  auto* sc = new FixedContent(form.get());
  sc->SetParent(form.get());
  sc->SetBounds(0, 0, 200, 200);
  // 100 pixels fit into the width of 200, but 500 do not fit into the height, so only the vertical
  // bar is needed.
  sc->Content = {100, 500};
  Show();
  sc->Changed();
  EXPECT_TRUE(sc->NeedsVerticalScrollbar());
  EXPECT_FALSE(sc->NeedsHorizontalScrollbar());
  // -120 is one notch towards the user and scrolls down by 10. The result 1 means handled; at the
  // end of the content it becomes 0, so the turn can be passed on.
  EXPECT_EQ(sc->Perform(WM_MOUSEWHEEL, -120, 0), 1);
  EXPECT_EQ(sc->ScrollPos().Y, 10);
  EXPECT_EQ(sc->Perform(WM_MOUSEWHEEL, -120, 1), 1) << "Shift alone still scrolls vertically";
  EXPECT_EQ(sc->ScrollPos().Y, 20);
  sc->SetScrollPos({0, 100000});
  EXPECT_EQ(sc->ScrollPos().Y, 500 - sc->ClientHeight());
  EXPECT_EQ(sc->Perform(WM_MOUSEWHEEL, -120, 0), 0) << "at the end: not handled";
  sc->Perform(WM_HSCROLL, SB_PAGEUP, 0);
  EXPECT_EQ(sc->ScrollPos().Y, 500 - sc->ClientHeight()) << "the horizontal bar pages its own axis only";

  // 190 pixels would fit into the full width of 200. The height still needs a vertical bar, and
  // what that bar takes away makes the horizontal one necessary.
  sc->Content = {190, 500};
  sc->SetScrollPos({0, 0});
  sc->Changed();
  EXPECT_TRUE(sc->NeedsHorizontalScrollbar()) << "the vertical bar leaves less than 190 pixels";
  // Hides the bars without changing the need for them. The content is as large as before, so
  // scrolling by code must go on working.
  sc->SetShowScrollbarsIfNeeded(false);
  EXPECT_FALSE(sc->HasVerticalScrollbar());
  EXPECT_TRUE(sc->NeedsVerticalScrollbar());
  sc->SetScrollPos({0, 50});
  EXPECT_EQ(sc->ScrollPos().Y, 50);
}

// The platform routes only the vertical wheel; the window hands a horizontal turn on.
TEST_F(TreeListTest, AHorizontalWheelTurnScrollsSideways) {
  auto* sc = new FixedContent(form.get());
  sc->SetParent(form.get());
  sc->SetBounds(0, 0, 200, 200);
  sc->Content = {1000, 100};
  lv->AddColumn("wide", 2000);
  Fill3(1, 0, 0);
  Show();
  sc->Changed();
  for (TScrollingCustomControl* c : {static_cast<TScrollingCustomControl*>(sc), static_cast<TScrollingCustomControl*>(lv)}) {
    SCOPED_TRACE(c->ClassName());
    // Builds a real Qt wheel event and sends it to the window, so the path from Qt to the control
    // is covered too. Only the x part of the angle is set.
    auto wheel = [&](QPoint Angle) {
      QWheelEvent e(QPointF(20, 20), QPointF(20, 20), QPoint(), Angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
      QApplication::sendEvent(c->Handle(), &e);
    };
    ASSERT_TRUE(c->NeedsHorizontalScrollbar());
    wheel({-120, 0});  // Qt counts a turn to the right as negative
    // One notch sideways moves 2 pixels, two notches make 4, and a turn the other way takes one
    // step back.
    EXPECT_EQ(c->ScrollPos().X, 2);
    wheel({-120, 0});
    EXPECT_EQ(c->ScrollPos().X, 4);
    wheel({120, 0});
    EXPECT_EQ(c->ScrollPos().X, 2);
  }
}

// Rows beyond the items of an owner-data control are served by the placeholder, but changing
// the list at such a row raises the list's range error and leaves the placeholder alone.
TEST_F(TreeListTest, OwnerDataRowsBeyondTheItemsCannotBeDeletedMovedOrExchanged) {
  lv->SetOwnerData(true);
  lv->Items()->Add("a");
  lv->Items()->Add("b");
  // Two rows exist, so index 5 lies beyond them and GetItem answers with the placeholder instead
  // of failing.
  TTreeListItemBase* dummy = lv->Items()->GetItem(5);
  ASSERT_NE(dynamic_cast<TTreeListItemOwnerDrawDummy*>(dummy), nullptr);
  EXPECT_THROW(lv->Items()->Delete(5), ETreeListError);
  // Index 2 equals the count and is the first one out of range, the edge that an off-by-one
  // comparison would let through.
  EXPECT_THROW(lv->Items()->Delete(2), ETreeListError);
  EXPECT_THROW(lv->Items()->Move(0, 5), ETreeListError);
  EXPECT_THROW(lv->Items()->Move(5, 0), ETreeListError);
  EXPECT_THROW(lv->Items()->Exchange(1, 2), ETreeListError);
  ASSERT_EQ(lv->Items()->Count(), 2);
  // Items()->Items() reads the stored rows directly. GetItem would serve the placeholder for a
  // missing row and could hide a loss.
  EXPECT_EQ(lv->Items()->Items()[0]->Caption(), "a");
  EXPECT_EQ(lv->Items()->Items()[1]->Caption(), "b");
  EXPECT_EQ(lv->Items()->GetItem(7), dummy) << "the placeholder is still the root's";
  // One placeholder serves all the missing rows and takes on the index asked for last, so it now
  // reports 7 and no longer 5.
  EXPECT_EQ(dummy->Index(), 7);
}

// The placeholder belongs to the root alone: adding or moving it in anywhere is refused, so the
// list keeps its rows and the placeholder is freed once, with the root.
TEST_F(TreeListTest, OwnerDataPlaceholderCannotJoinAList) {
  lv->SetOwnerData(true);
  TTreeListItemBase* a = lv->Items()->Add("a");
  a->Children()->Add("a1");
  lv->Items()->Add("b");
  TTreeListItemBase* dummy = lv->Items()->GetItem(4);
  ASSERT_NE(dynamic_cast<TTreeListItemOwnerDrawDummy*>(dummy), nullptr);
  const int total = lv->Items()->TotalItemCount();
  // Every way into a list is tried: append, insert at the root, insert under a row, and both
  // parent changes. The loop checks the whole tree after each one, so a join that was half done
  // before it threw would show.
  const std::vector<std::function<void()>> joins = {
      [&] { lv->Items()->Add(dummy); },
      [&] { lv->Items()->Insert(0, dummy); },
      [&] { a->Children()->Insert(1, dummy); },
      [&] { dummy->SetParent(lv->Items()); },
      [&] { dummy->SetParent(a->Children()); },
  };
  for (size_t i = 0; i < joins.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(joins[i](), ETreeListError);
    ASSERT_EQ(lv->Items()->Count(), 2);
    EXPECT_EQ(lv->Items()->Items()[0], a);
    EXPECT_EQ(lv->Items()->Items()[1]->Caption(), "b");
    ASSERT_EQ(a->Children()->Count(), 1);
    EXPECT_EQ(a->Children()->Items()[0]->Caption(), "a1");
    EXPECT_EQ(lv->Items()->TotalItemCount(), total);
    // The placeholder has an index of its own, but it must not be found among the stored rows.
    EXPECT_EQ(lv->Items()->IndexOf(dummy), -1);
  }
  EXPECT_EQ(lv->Items()->GetItem(6), dummy) << "still the root's placeholder";
  lv->Items()->Clear();
  EXPECT_EQ(lv->Items()->TotalItemCount(), 0);
}

// The placeholder stands for rows; it holds none. Rows moved or added under it would leave the
// list unseen, and a placeholder kept from before SetCount would delete the real row that has
// its index by now.
TEST_F(TreeListTest, OwnerDataPlaceholderTakesNoRowsAndAKeptOneIsNotDeleted) {
  lv->SetOwnerData(true);
  TTreeListItemBase* a = lv->Items()->Add("a");
  lv->Items()->Add("b");
  TTreeListItemBase* dummy = lv->Items()->GetItem(7);
  ASSERT_NE(dynamic_cast<TTreeListItemOwnerDrawDummy*>(dummy), nullptr);
  TTreeListItemsBase* under = dummy->Children();
  const std::vector<std::function<void()>> takes = {
      [&] { a->SetParent(under); },
      [&] { under->Add(a); },
      [&] { under->Insert(0, a); },
      [&] { under->Add("new"); },
      [&] { under->Add([](TTreeListItemsBase* p) { return new TTreeListItem(p); }); },
      [&] { under->SetCount(2); },
  };
  for (size_t i = 0; i < takes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(takes[i](), ETreeListError);
    ASSERT_EQ(lv->Items()->Count(), 2);
    EXPECT_EQ(lv->Items()->Items()[0], a);
    // The first three attempts would have moved a. It must still belong to the root, so the
    // refusal has to come before it is taken out of its old list.
    EXPECT_EQ(a->Parent(), lv->Items());
    EXPECT_EQ(lv->Items()->TotalItemCount(), 2);
    EXPECT_EQ(under->Count(), 0);
  }

  // Row 7 now really exists, while the kept placeholder still carries index 7 from the call above.
  // A delete that went by the index alone would remove this row.
  lv->Items()->SetCount(8);
  TTreeListItemBase* last = lv->Items()->Items()[7];
  EXPECT_THROW(dummy->Delete(), ETreeListError);
  ASSERT_EQ(lv->Items()->Count(), 8);
  EXPECT_EQ(lv->Items()->Items()[7], last);
  EXPECT_EQ(lv->Items()->TotalItemCount(), 8);
}

// A selection handler that reloads the rows frees the row being selected, by click, key or code.
TEST_F(TreeListTest, SelectionHandlerThatReloadsTheRowsEndsTheSelectionSafely) {
  Show();
  const std::vector<std::pair<const char*, std::function<void(TTreeListItemBase*)>>> ways = {
      {"code", [&](TTreeListItemBase* i) { i->SetSelected(true); }},
      {"click", [&](TTreeListItemBase* i) { Click(40, RowY(i)); }},
      {"property", [&](TTreeListItemBase* i) { lv->Items()->SetSelected(i); }},
  };
  for (const auto& [what, select] : ways) {
    SCOPED_TRACE(what);
    // The old handler refers to a counter that ended with the last round of the loop, so it is
    // removed before Clear and Add can raise it again.
    lv->OnSetSelected = nullptr;
    lv->Items()->Clear();
    for (const char* c : {"a", "b", "c"}) lv->Items()->Add(c);
    Show();
    int reloads = 0;
    lv->OnSetSelected = [&](TObject*, TTreeListItemBase* item) {
      // The event also comes when an item loses its selection, which is passed over here. The
      // counter goes up on every selecting event, so the final value of 1 also shows that there
      // was just one.
      if (!item->Selected() || reloads++) return;
      lv->Items()->Clear();
      for (const char* c : {"x", "y"}) lv->Items()->Add(c);
    };
    // The handler frees this very row while the selecting call is still running, so that call must
    // not touch the item once the event returns.
    select(lv->Items()->GetItem(1));
    EXPECT_EQ(reloads, 1);
    ASSERT_EQ(lv->Items()->Count(), 2);
    EXPECT_EQ(lv->Items()->GetItem(0)->Caption(), "x");
    lv->Repaint();
  }
  lv->OnSetSelected = nullptr;
}

// A key that arrives while one is handled is dropped on every path, and a view-style change
// asked for meanwhile (it frees the running items handler) waits until the key is done.
TEST_F(TreeListTest, KeysAreNotReenteredAndViewStyleChangesWaitForTheKey) {
  Fill3(4, 0, 0);
  Show();
  TTreeListItemBase* first = lv->Items()->GetItem(0);
  Click(40, RowY(first));
  ASSERT_EQ(lv->Selected(), first);
  int nestedDropped = 0;
  bool once = true;
  lv->OnSetSelected = [&](TObject*, TTreeListItemBase* i) {
    // The flag lets the nested steps run once, for the first newly selected row. Later selections
    // pass through without them.
    if (!i->Selected() || !once) return;
    once = false;
    lv->SetViewStyle(tvsIcon);
    EXPECT_EQ(lv->ViewStyle(), tvsReport) << "held while the key is handled";
    uint16_t k = VK_DOWN;
    // Three ways in are tried while the outer key is still being handled: the direct call, the
    // message, and a Qt key event. A dropped key comes back as 0, which is what the next line
    // counts.
    lv->KeyDown(k, 0);
    nestedDropped += k == 0;
    EXPECT_EQ(lv->Perform(WM_KEYDOWN_TREELIST, VK_DOWN, 0), 0);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(lv->Handle(), &down);
  };
  uint16_t down = VK_DOWN;
  lv->KeyDown(down, 0);
  EXPECT_EQ(nestedDropped, 1);
  EXPECT_EQ(lv->Selected(), lv->Items()->GetItem(1)) << "one step: the nested keys were dropped";
  EXPECT_EQ(lv->ViewStyle(), tvsIcon) << "applied once the key was handled";
  // The variable may have been set to 0 by the first call, so it is filled again.
  down = VK_DOWN;
  lv->KeyDown(down, 0);
  EXPECT_NE(lv->Selected(), lv->Items()->GetItem(1)) << "the next key is handled again";
}

TEST_F(TreeListTest, NoDragWhileTheMouseStaysWithinTheThreshold) {
  Fill3(3, 0, 0);
  lv->SetDragMode(dmAutomatic);
  Show();
  TTreeListItemBase* b = lv->Items()->GetItem(1);
  const int th = DragThreshold();
  lv->MouseMove(0, 40, RowY(b));
  lv->MouseDown(mbLeft, 0, 40, RowY(b));
  // A move of exactly the threshold on both axes is not yet a drag; it takes one pixel more on a
  // single axis. The distance counts from where the button went down, not from the last move.
  lv->MouseMove(ssLeft, 40 + th, RowY(b) - th);
  EXPECT_EQ(DragSource(), nullptr) << "exactly the threshold on both axes";
  lv->MouseMove(ssLeft, 40, RowY(b) + th + 1);
  EXPECT_EQ(DragSource(), lv);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(lv->Handle(), &esc);
  lv->MouseUp(mbLeft, 0, 40, RowY(b));
  EXPECT_EQ(DragSource(), nullptr);
}

// A drag start asks OnIsDragAllowed inside the items handler's mouse move; a view-style change
// made there would free that handler. The button is down, so it waits for the mouse-up.
TEST_F(TreeListTest, ViewStyleChangedWhileAskingForADragWaitsForTheMouseMove) {
  auto keys = std::make_shared<TFixedKeyStates>();
  keys->SetDown(VK_LBUTTON, true);  // the platform sees the button down meanwhile
  SetKeyStateProvider(keys);
  Fill3(3, 0, 0);
  lv->SetDragMode(dmAutomatic);
  Show();
  TTreeListItemBase* b = lv->Items()->GetItem(1);
  int changes = 0;
  lv->OnChangeViewStyle = [&](TObject*) { ++changes; };
  lv->OnIsDragAllowed = [&](TObject*, TTreeListItemBase*, bool& Allow) {
    // The event comes from inside the items handler's own mouse move, so applying the change here
    // would free the object whose method is still running.
    lv->SetViewStyle(tvsIcon);
    EXPECT_EQ(lv->ViewStyle(), tvsReport) << "held while the move is handled";
    Allow = false;
  };
  lv->MouseMove(0, 40, RowY(b));
  lv->MouseDown(mbLeft, 0, 40, RowY(b));
  lv->MouseMove(ssLeft, 40, RowY(b) + DragThreshold() + 1);
  EXPECT_EQ(lv->ViewStyle(), tvsReport) << "held while the button is down";
  EXPECT_EQ(DragSource(), nullptr);
  lv->MouseUp(mbLeft, 0, 40, RowY(b));
  EXPECT_EQ(lv->ViewStyle(), tvsIcon) << "applied at mouse up";
  EXPECT_EQ(changes, 1);
  EXPECT_NE(dynamic_cast<TListItemsHandlerVSIcon*>(lv->ItemsHandler()), nullptr);
  lv->MouseMove(0, 41, RowY(b));
  EXPECT_EQ(lv->ViewStyle(), tvsIcon);
}

// Event handlers that run while the items handler paints, measures or answers a hint may
// change the view style: the change replaces that handler, which must live on until it returns
// (ASan reports the use after free otherwise). The new style is in force afterwards.
TEST_F(TreeListTest, ViewStyleChangedFromPaintMeasureDataAndHintHandlersAppliesAfterwards) {
  enum class Ev { CustomDraw, Measure, Data, Hint };
  struct Case {
    const char* name;
    Ev ev;
    TTreelistviewStyle from;
  } cases[] = {
      {"custom draw", Ev::CustomDraw, tvsReport}, {"measure in report", Ev::Measure, tvsReport},
      {"measure in icons", Ev::Measure, tvsIcon}, {"data in report", Ev::Data, tvsReport},
      {"data in icons", Ev::Data, tvsIcon},       {"hint in report", Ev::Hint, tvsReport},
      {"hint in icons", Ev::Hint, tvsIcon},
  };
  Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own control, because the change under test leaves it in the other style.
    auto* v = new TTreeListviewBase(form.get());
    v->SetParent(form.get());
    v->SetBounds(10, 10, 480, 360);
    v->AddColumn("Name", 60);
    v->SetShowItemHints(true);
    for (int i = 0; i < 5; ++i) v->Items()->Add("a caption far too long for sixty pixels " + std::to_string(i));
    v->SetViewStyle(c.from);
    const TTreelistviewStyle to = c.from == tvsReport ? tvsIcon : tvsReport;
    // The point is worked out before any handler is installed. Finding the row may measure the
    // items, which would otherwise trigger the change too early.
    const TPoint at{30, RowYIn(v, v->Items()->GetItem(0))};
    int changes = 0, calls = 0;
    v->OnChangeViewStyle = [&](TObject*) { ++changes; };
    auto change = [&] {
      // Only the first call changes the style. The new handler raises the same events, and these
      // must find nothing more to change.
      if (calls++ == 0) v->SetViewStyle(to);
    };
    switch (c.ev) {
      case Ev::CustomDraw:
        v->OnCustomDrawItem = [&](TObject*, TTreeListItemBase*, TCanvas&, const TRect&, bool&) { change(); };
        break;
      case Ev::Measure:
        v->OnMeasureItem = [&](TObject*, TTreeListItemBase*, int&) { change(); };
        break;
      case Ev::Data:
        v->OnData = [&](TObject*, TTreeListItemBase*) { change(); };
        break;
      case Ev::Hint:
        v->OnGetItemHint = [&](TObject*, TTreeListItemBase*, TTreeListColumn*, std::string& t) {
          change();
          t = "own";
        };
        break;
    }
    if (c.ev == Ev::Measure) v->SetItemHeightMin(v->ItemHeightMin() + 1);  // measured again
    if (c.ev == Ev::Hint) {
      std::string text;
      TRect r;
      v->GetHintAt(at, text, r);
      EXPECT_EQ(text, "own");
    } else {
      v->Handle()->repaint();
    }
    EXPECT_GE(calls, 1);
    EXPECT_EQ(v->ViewStyle(), to);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(v->RetiredHandlerCount(), 0u) << "the old handler is freed once the call returned";
    const bool isIcon = dynamic_cast<TListItemsHandlerVSIcon*>(v->ItemsHandler()) != nullptr;
    EXPECT_EQ(isIcon, to == tvsIcon);
    v->Handle()->repaint();
    // The rectangle and the hit test must agree: the middle of an item's rectangle has to lead
    // back to that item in the new layout.
    const TRect r1 = v->ItemDisplayRect(v->Items()->GetItem(1), drBounds);
    EXPECT_EQ(v->GetItemAt((r1.Left + r1.Right) / 2, (r1.Top + r1.Bottom) / 2), v->Items()->GetItem(1))
        << "the new layout answers";
    // Deleted inside the loop, while the counters its event handlers refer to still exist.
    delete v;
  }
}

// Data and drawing handlers that free rows while they are painted: the paint stops at the
// change instead of painting freed rows, and the next paint shows what is left.
TEST_F(TreeListTest, PaintHandlersThatFreeRowsEndThePaintSafely) {
  enum class Ev { CustomDraw, Data };
  struct Case {
    const char* name;
    TTreelistviewStyle style;
    Ev ev;
    bool self;  // the painted row frees itself, else the row after it
  } cases[] = {
      {"report, custom draw, itself", tvsReport, Ev::CustomDraw, true},
      {"report, custom draw, the next row", tvsReport, Ev::CustomDraw, false},
      {"report, data, itself", tvsReport, Ev::Data, true},
      {"icons, data, itself", tvsIcon, Ev::Data, true},
      {"icons, data, the next tile", tvsIcon, Ev::Data, false},
  };
  Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* v = new TTreeListviewBase(form.get());
    v->SetParent(form.get());
    v->SetBounds(10, 10, 480, 360);
    v->AddColumn("Name", 100);
    v->SetViewStyle(c.style);
    for (int i = 0; i < 4; ++i) v->Items()->Add("row " + std::to_string(i));
    TTreeListItemBase* target = v->Items()->GetItem(1);
    bool done = false;
    auto freeRow = [&](TTreeListItemBase* i) {
      // Acts once, when row 1 is reached. It then deletes either that row or the one after it,
      // which the running paint would come to next.
      if (done || i != target) return;
      done = true;
      (c.self ? i : v->Items()->GetItem(2))->Delete();
    };
    if (c.ev == Ev::CustomDraw)
      v->OnCustomDrawItem = [&](TObject*, TTreeListItemBase* i, TCanvas&, const TRect&, bool&) { freeRow(i); };
    else
      v->OnData = [&](TObject*, TTreeListItemBase* i) { freeRow(i); };
    v->Handle()->repaint();
    EXPECT_TRUE(done);
    ASSERT_EQ(v->Items()->Count(), 3);
    // The first paint may have stopped at the change. This one has to run through, so that all
    // three rows left are counted as painted.
    v->Handle()->repaint();
    for (TTreeListItemBase* i : *v->Items()) EXPECT_TRUE(v->PaintedItems().count(i)) << i->Caption();
    delete v;
  }
}

// Mouse down to mouse up holds a written view style; the click between them is handled by the
// handler that saw the button go down, and the change applies at mouse up, where exceptions
// from its events reach the caller.
TEST_F(TreeListTest, ViewStyleWrittenWhileTheButtonIsDownAppliesAtMouseUp) {
  auto keys = std::make_shared<TFixedKeyStates>();
  keys->SetDown(VK_LBUTTON, true);  // the platform sees the button down meanwhile
  SetKeyStateProvider(keys);
  Fill3(3, 0, 0);
  Show();
  TTreeListItemBase* b = lv->Items()->GetItem(1);
  // Computed in the report layout, so it can be used again only after the list has gone back to
  // that style.
  const int y = RowY(b);
  int clicks = 0, changes = 0;
  lv->OnItemClick = [&](TObject*, TTreeListItemBase* i) { clicks += i == b; };
  lv->OnChangeViewStyle = [&](TObject*) { ++changes; };
  lv->MouseMove(0, 40, y);
  lv->MouseDown(mbLeft, 0, 40, y);
  lv->SetViewStyle(tvsIcon);
  EXPECT_EQ(lv->ViewStyle(), tvsReport) << "held while the button is down";
  lv->MouseMove(ssLeft, 41, y);
  EXPECT_EQ(lv->ViewStyle(), tvsReport) << "still held while the button is down";
  lv->MouseUp(mbLeft, 0, 41, y);
  EXPECT_EQ(clicks, 1) << "the click is not lost";
  EXPECT_EQ(lv->ViewStyle(), tvsIcon);
  EXPECT_EQ(changes, 1);

  // A throwing OnChangeViewStyle: the exception leaves MouseUp, the style is set and the hold
  // is gone (the next write applies at once).
  lv->OnChangeViewStyle = [&](TObject*) { throw std::runtime_error("view style"); };
  TTreeListItemBase* first = lv->Items()->GetItem(0);
  // The list shows icons at this point, so the position is taken from the item's current rectangle
  // and not from the earlier y.
  TRect r = lv->ItemDisplayRect(first, drBounds);
  lv->MouseMove(0, r.Left + 5, r.Top + 5);
  lv->MouseDown(mbLeft, 0, r.Left + 5, r.Top + 5);
  lv->SetViewStyle(tvsReport);
  EXPECT_THROW(lv->MouseUp(mbLeft, 0, r.Left + 5, r.Top + 5), std::runtime_error);
  EXPECT_EQ(lv->ViewStyle(), tvsReport);
  lv->OnChangeViewStyle = nullptr;
  lv->SetViewStyle(tvsIcon);
  EXPECT_EQ(lv->ViewStyle(), tvsIcon) << "no hold left behind";
  // Back to the report layout, which the stored y needs for the next click.
  lv->SetViewStyle(tvsReport);

  // A throwing click handler: the waiting change still applies, the exception reaches the caller.
  lv->OnItemClick = [&](TObject*, TTreeListItemBase*) { throw std::runtime_error("click"); };
  lv->MouseMove(0, 40, y);
  lv->MouseDown(mbLeft, 0, 40, y);
  lv->SetViewStyle(tvsIcon);
  EXPECT_THROW(lv->MouseUp(mbLeft, 0, 40, y), std::runtime_error);
  EXPECT_EQ(lv->ViewStyle(), tvsIcon);

  // A mouse-up the control never saw: the next move without a button ends the hold.
  lv->OnItemClick = nullptr;
  lv->MouseDown(mbLeft, 0, 40, 20);
  lv->SetViewStyle(tvsReport);
  EXPECT_EQ(lv->ViewStyle(), tvsIcon);
  // The key state provider still reports the left button as down. It is the empty shift state of
  // this move that ends the hold and lets the change through.
  lv->MouseMove(0, 42, 22);
  EXPECT_EQ(lv->ViewStyle(), tvsReport);
}

TEST_F(TreeListTest, ListViewCompatibilityCreatesTheWindowBeforeTheCountChanges) {
  auto* v = new TTreeListviewBase(form.get());
  v->SetParent(form.get());
  // Without the compatibility switch a new count needs no window. With it, the next change of the
  // count must create one, even though the form was never shown.
  v->Items()->SetCount(3);
  EXPECT_FALSE(v->HandleAllocated());
  v->SetCompatibilityToListView(true);
  v->Items()->SetCount(4);
  EXPECT_TRUE(v->HandleAllocated());
  EXPECT_EQ(v->Items()->Count(), 4);
}

// Shortening counts characters: a character outside the basic plane is kept or cut whole.
TEST_F(TreeListTest, ShorteningNeverSplitsACharacter) {
  TBitmap b(200, 20);
  // One byte for the letter and four for each of the six emoji, which lie outside the basic plane.
  // A cut that counted bytes or UTF-16 units could fall inside one of them.
  const std::string text = "a\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600";
  const int full = b.Canvas().TextWidth(text);
  // Every width from 0 to the full text is tried, so every possible cut comes up. Empty and uncut
  // results are skipped because they contain no cut to check.
  for (int w = 0; w <= full; ++w) {
    std::string r = TGeneralPaint::GetPunktPunktText(text, b.Canvas(), w);
    if (r.empty() || r == text) continue;
    ASSERT_GE(r.size(), 3u);
    ASSERT_EQ(r.substr(r.size() - 3), "...") << w;
    const std::string kept = r.substr(0, r.size() - 3);
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << "a prefix of whole characters at width " << w;
    // Whole characters leave 1 + 4n bytes: "a" with two emoji is 9, and (9 - 1) % 4 is 0. A cut in
    // the middle of an emoji would leave a remainder.
    EXPECT_TRUE(kept.empty() || (kept.size() - 1) % 4 == 0) << w;
  }
}

TEST_F(TreeListTest, FormTranslatorTranslatesColumnCaptions) {
  InitializeTreeListViewUnit();
  lv->SetName("Tree1");
  lv->AddColumn("Eins", 100);
  lv->AddColumn("Zwei", 100);
  TFormTranslationItemList list;
  // The key names the control, the collection with the column's index, and the property. Index 1
  // is the second column, so the first has no entry and must keep its caption.
  auto item = std::make_unique<TFormTranslationItem>(0, "Tree1.COLUMNS1.CAPTION");
  item->fTranslation = "Two";
  list.push_back(std::move(item));
  TQuorTranslator tr(form.get());
  // The translator gets a pointer to the list, and the list owns its entries. The list is declared
  // before the translator, so it is destroyed after it.
  tr.SetTranslationItemList(&list);
  tr.SetTransForm(form.get());
  tr.Translate();
  EXPECT_EQ(lv->Columns()->GetItem(0)->Caption(), "Eins");
  EXPECT_EQ(lv->Columns()->GetItem(1)->Caption(), "Two");
}

}  // namespace
}  // namespace quor::test
