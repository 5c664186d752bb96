// The tree list control's frame, scroll-bar visibility on mouse out, DPI scaling, application
// mouse moves and panning.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include "base/Basics.Screen.h"
#include "controls/TreeListColumns.h"
#include "controls/TreeListHandler.h"
#include "controls/TreeListView.h"
#include "forms/FormsTestSupport.h"
#include "platform/ui/AppEvnts.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ImgList.h"
#include "platform/ui/SystemMetrics.h"

namespace quor::test {
namespace {

// Checks the control from outside, as a form would use it: through its properties, real or
// simulated mouse input, and grabbed pictures. Each test gets a new form with a 300 x 200 control
// on it, sets its options, fills rows and usually shows the form before measuring. Some tests
// replace settings shared by the whole program, such as the screen metrics or the cursor reader,
// and these must be put back before the next test.
QRgb Q(TColor c) {
  TColor r = ColorToRGB(c);
  return qRgb(GetRValue(r), GetGValue(r), GetBValue(r));
}

class TreeListRestTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 520, 420);
    lv = new TTreeListviewBase(form.get());
    lv->SetParent(form.get());
    lv->SetBounds(10, 10, 300, 200);
  }
  // The form goes first and the events still queued are handled after it. The metrics are reset
  // here too, so a test that stops early does not pass its fixed screen on to the next one.
  void TearDown() override {
    form.reset();
    QApplication::processEvents();
    SetScreenMetrics(nullptr);
    FormsTest::TearDown();
  }
  // Handles the pending events as well, so layout and first paint are done when it returns.
  void Show() {
    form->Show();
    QApplication::processEvents();
  }
  // Adds to what is there and does not replace it: Fill(3) followed by Fill(200) leaves 203 rows.
  void Fill(int N) {
    lv->BeginUpdate();
    for (int i = 0; i < N; ++i) lv->Items()->Add("Item " + std::to_string(i));
    lv->EndUpdate();
  }
  // Paints at once and returns the whole window, frame included. Positions in the picture equal
  // client positions only without a border.
  QImage Grab() {
    lv->Handle()->repaint();
    return lv->Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // X and Y are window coordinates with the frame counted in. The event is delivered before the
  // call returns.
  void SendMouse(QEvent::Type T, int X, int Y) {
    // The first button is the one that caused the event, the second the buttons still down after
    // it, which is why a release passes none there.
    QMouseEvent e(T, QPointF(X, Y), QPointF(X, Y), lv->Handle()->mapToGlobal(QPointF(X, Y)), Qt::LeftButton,
                  T == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(lv->Handle(), &e);
  }
  std::unique_ptr<TForm> form;
  TTreeListviewBase* lv = nullptr;
};

// A single border takes one pixel on each side, 300 x 200 to 298 x 198. Without a border the
// client area is the full size again and the outermost pixels show content.
TEST_F(TreeListRestTest, SingleBorderFramesAndShrinksTheClientArea) {
  Fill(3);
  Show();
  ASSERT_EQ(lv->BorderStyle(), TBorderStyle::bsSingle);
  EXPECT_EQ(lv->ClientWidth(), 298);
  EXPECT_EQ(lv->ClientHeight(), 198);
  QImage img = Grab();
  for (QPoint p : {QPoint(0, 0), QPoint(299, 100), QPoint(150, 199), QPoint(0, 150)})
    EXPECT_EQ(img.pixel(p), Q(clWindowFrame)) << p.x() << "," << p.y();
  EXPECT_EQ(img.pixel(150, 190), Q(clWindow)) << "content inside the frame";

  // A real mouse click in window coordinates lands on the row in client coordinates.
  TTreeListItemBase* second = lv->Items()->GetItem(1);
  // This rectangle is in client coordinates, so the click below adds 1 both ways for the frame.
  TRect r = lv->ItemDisplayRect(second, drBounds);
  SendMouse(QEvent::MouseButtonPress, 40 + 1, r.Top + 1);  // first pixel row of the item
  SendMouse(QEvent::MouseButtonRelease, 40 + 1, r.Top + 1);
  EXPECT_TRUE(second->Selected());

  lv->SetBorderStyle(TBorderStyle::bsNone);
  EXPECT_EQ(lv->ClientWidth(), 300);
  EXPECT_EQ(lv->ClientHeight(), 200);
  img = Grab();
  EXPECT_EQ(img.pixel(150, 199), Q(clWindow)) << "no frame";
  EXPECT_EQ(img.pixel(299, 100), Q(clWindow));
}

TEST_F(TreeListRestTest, ScrollbarsHideOnMouseOutWithoutChangingTheRange) {
  // Without a border the client area is exactly 300 x 200, which the edge points and bounds below
  // rely on.
  lv->SetBorderStyle(TBorderStyle::bsNone);
  lv->AddColumn("Name", 600);
  lv->SetLastColumnFull(false);
  Fill(100);
  Show();
  ASSERT_TRUE(lv->HasVerticalScrollbar());
  ASSERT_TRUE(lv->HasHorizontalScrollbar());
  // Taken while both bars are shown; hiding them must not change how far the content can scroll.
  const TPoint range = lv->GetMaxScrollPos();
  const int vw = VerticalScrollBarWidth(), hh = HorizontalScrollBarHeight();

  lv->SetHideScrollbarsOnMouseOut(true);  // no cursor known yet: hidden
  EXPECT_FALSE(lv->HasVerticalScrollbar());
  EXPECT_EQ(lv->GetMaxScrollPos(), range) << "hidden bars keep the scroll range";
  EXPECT_EQ(lv->ClientWidth(), 300);

  // The client area includes 0 to 299 but not 300 or -1. The last case ends inside, so the bars
  // are shown when the leave message below has to hide them.
  struct Case {
    TPoint at;  // client point of an application mouse move
    bool shown;
  } cases[] = {{{5, 5}, true}, {{299, 199}, true}, {{300, 50}, false}, {{-1, 50}, false}, {{50, 50}, true}};
  for (const Case& c : cases) {
    TMsg m;
    m.message = WM_MOUSEMOVE;
    m.pt = lv->ClientToScreen(c.at);
    // The move goes through the application-wide events and not to the control's window, so the
    // control also learns of moves outside itself.
    TApplicationEvents::Dispatch(m);
    EXPECT_EQ(lv->HasVerticalScrollbar(), c.shown) << c.at.X << "," << c.at.Y;
    EXPECT_EQ(lv->HasHorizontalScrollbar(), c.shown);
    EXPECT_EQ(lv->GetMaxScrollPos(), range);
  }
  lv->Perform(CM_MOUSELEAVE);
  EXPECT_FALSE(lv->HasVerticalScrollbar());

  // With the content shown under hidden bars the items area is the whole client; without, the
  // bars' room stays empty.
  lv->UpdateLayout();
  EXPECT_EQ(lv->ItemsHandler()->Bounds().Right, 300);
  lv->SetShowContentIfScrollbarsHidden(false);
  lv->UpdateLayout();
  EXPECT_EQ(lv->ItemsHandler()->Bounds().Right, 300 - vw);
  EXPECT_EQ(lv->ItemsHandler()->Bounds().Bottom, 200 - hh);
  // Far past the end on purpose: the position is cut to the old range although the bars are
  // hidden.
  lv->SetScrollPos({0, 100000});
  EXPECT_EQ(lv->ScrollPos().Y, range.Y);

  lv->Perform(CM_MOUSEENTER);
  EXPECT_TRUE(lv->HasVerticalScrollbar());
  // Switched off while the bars are shown, so the leave message that follows would hide them if
  // the option still counted.
  lv->SetHideScrollbarsOnMouseOut(false);
  lv->Perform(CM_MOUSELEAVE);
  EXPECT_TRUE(lv->HasVerticalScrollbar()) << "without the option the bars stay";
}

// The column is 700 wide in a client of 300, but its header is hidden. Whether it adds to the
// content width depends on one option, and switching that off gives the first width back.
TEST_F(TreeListRestTest, HiddenHeaderCountsForTheWidthOnlyWhenAsked) {
  lv->SetBorderStyle(TBorderStyle::bsNone);
  lv->AddColumn("A", 700);
  lv->SetLastColumnFull(false);
  lv->SetShowColumnHeaders(false);
  lv->SetCalcHScrollOnEmptyColumns(false);
  Fill(2);
  Show();
  const int without = lv->ContentSize().X;
  lv->SetShowScrollbarsForHiddenHeader(true);
  EXPECT_GE(lv->ContentSize().X, 700);
  EXPECT_TRUE(lv->NeedsHorizontalScrollbar());
  EXPECT_EQ(lv->ContentSize().Y, lv->ItemsHandler()->ContentSize().Y) << "no header height";
  lv->SetShowScrollbarsForHiddenHeader(false);
  EXPECT_EQ(lv->ContentSize().X, without);
}

TEST_F(TreeListRestTest, FixedSizesFollowTheScreenAndChangeScaleScalesColumns) {
  // Set before the control is built, since its sizes are taken from the screen. The metrics are
  // put back before the second half, which scales a control made without them.
  SetScreenMetrics(std::make_shared<TFixedScreenMetrics>(192));
  auto* hi = new TTreeListviewBase(form.get());
  EXPECT_EQ(hi->ItemHeightMin(), 34);
  EXPECT_EQ(hi->ItemsBottomSpace(), 10);
  EXPECT_EQ(hi->DragDistance(), 10);
  EXPECT_EQ(hi->ColumnTrackWidthMin(), 10);
  SetScreenMetrics(nullptr);

  TTreeListColumn* fixed = lv->AddColumn("Fixed", 100);
  TTreeListColumn* limited = lv->AddColumn("Limited", 100);
  // Scaling would make this column 150 wide; the limit cuts it to 120.
  limited->SetMaxWidth(120);
  lv->AddColumn("Auto", 80)->SetAutoSize(true);  // recomputed, not scaled
  lv->ColumnsFont().SetHeight(-16);
  ASSERT_TRUE(lv->ScaleColumnsFont());
  lv->ChangeScale(3, 2);
  EXPECT_EQ(fixed->Width(), 150);
  EXPECT_EQ(limited->Width(), 120) << "through the width limits";
  EXPECT_DOUBLE_EQ(lv->ScalingFactor(), 1.5);
  EXPECT_EQ(lv->ColumnsFont().Height(), -24);
  EXPECT_EQ(lv->Width(), 450);
  // 3/2 followed by 2/3 multiplies to 1, so the factor is back where it began and the fixed column
  // goes from 150 to 100.
  lv->ChangeScale(2, 3);
  EXPECT_DOUBLE_EQ(lv->ScalingFactor(), 1.0);
  EXPECT_EQ(fixed->Width(), 100);
}

// Three rows fit, so no bar is needed and a drag does nothing. With the 200 added ones the content
// follows the finger.
TEST_F(TreeListRestTest, PanMovesTheContentOnlyWhenABarIsNeeded) {
  lv->SetBorderStyle(TBorderStyle::bsNone);
  Fill(3);
  Show();
  ASSERT_FALSE(lv->PanGestureEnabled());
  lv->PanBegin({10, 100});
  lv->PanMove({10, 50});
  EXPECT_EQ(lv->ScrollPos(), (TPoint{0, 0}));

  Fill(200);
  ASSERT_TRUE(lv->PanGestureEnabled());
  lv->SetScrollPos({0, 40});
  lv->PanBegin({10, 100});
  lv->PanMove({10, 70});
  EXPECT_EQ(lv->ScrollPos().Y, 70) << "dragging up by 30 scrolls down by 30";
  lv->PanMove({10, 200});
  // From 40, a drag down by 100 would lead to -60, which is cut to 0.
  EXPECT_EQ(lv->ScrollPos().Y, 0) << "clamped at the top";
  lv->PanEnd();
  // Upwards on purpose: a gesture still running would scroll down from 0 and be noticed.
  lv->PanMove({10, 0});
  EXPECT_EQ(lv->ScrollPos().Y, 0) << "no gesture after its end";
}

// A hint appears only for a caption cut off by its column. Each empty result has a different
// reason: stopped, text fits, cursor unknown, cursor outside.
TEST_F(TreeListRestTest, UpdateHintEvaluatesTheHintAtTheCursorAgain) {
  lv->AddColumn("Name", 60);
  lv->AddColumn("Value", 100);
  lv->SetShowItemHints(true);
  lv->Items()->Add("short");
  lv->Items()->Add("a caption far too long for its sixty pixels");
  Show();
  auto rowY = [&](int i) {
    TRect r = lv->ItemDisplayRect(lv->Items()->GetItem(i), drBounds);
    return (r.Top + r.Bottom) / 2;
  };
  TPoint cursor{0, 0};
  bool readable = true;
  // Takes the place of the real mouse. Returning false means that the position could not be read.
  SetCursorPosReader([&](TPoint& P) {
    P = cursor;
    return readable;
  });
  // Client point -> screen point through the frame.
  auto screen = [&](int X, int Y) { return lv->ClientToScreen({X + lv->BorderSize(), Y + lv->BorderSize()}); };
  cursor = screen(20, rowY(1));
  lv->UpdateHint(false);
  EXPECT_EQ(lv->CurrentHint(), "a caption far too long for its sixty pixels");
  lv->UpdateHint(true);
  EXPECT_EQ(lv->CurrentHint(), "") << "stop: cancelled, not evaluated";
  cursor = screen(20, rowY(0));
  lv->UpdateHint(false);
  EXPECT_EQ(lv->CurrentHint(), "") << "the text fits";
  cursor = screen(20, rowY(1));
  // The cursor is back over the long caption, which did give a hint before, so only the failed
  // read can explain the empty one.
  readable = false;
  lv->UpdateHint(false);
  EXPECT_EQ(lv->CurrentHint(), "") << "cursor unknown";
  readable = true;
  cursor = screen(400, rowY(1));
  lv->UpdateHint(false);
  EXPECT_EQ(lv->CurrentHint(), "") << "cursor outside the control";
  // The reader refers to local variables of this test, so it has to be removed before they go
  // away.
  SetCursorPosReader(nullptr);
}

// The control is given a handle and builds a list of its own around it. That list follows changes
// to the named one, lets go when another list is set, and is empty once the named list is freed.
TEST_F(TreeListRestTest, ImageListsByHandleShareThePicturesOfTheNamedList) {
  auto own = std::make_unique<TImageList>(nullptr, 16, 16);
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  own->AddImage(red);
  own->AddImage(red);
  const uintptr_t h = own->Handle();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(own->Handle(), h) << "stable";

  lv->SetImageListHandle(h);
  ASSERT_NE(lv->ImageList(), nullptr);
  EXPECT_NE(lv->ImageList(), own.get()) << "a wrapping list of the control";
  EXPECT_EQ(lv->ImageList()->Count(), 2);
  EXPECT_EQ(lv->ImageListHandle(), h);
  EXPECT_EQ(lv->ImageList()->DrawingStyle(), dsTransparent);
  own->AddImage(red);
  EXPECT_EQ(lv->ImageList()->Count(), 3) << "shared, not copied";
  lv->SetImageListHandle(0);
  EXPECT_EQ(lv->ImageList(), nullptr);

  lv->SetLargeImagesHandle(h);
  TCustomImageList* wrap = lv->LargeImages();
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(wrap->Width(), 16);
  // The wrapping list still exists after this and can be asked for its count; it just has no
  // pictures any more.
  lv->SetLargeImages(own.get());  // the wrapping list lets go of the handle
  EXPECT_EQ(wrap->Count(), 0);
  EXPECT_EQ(lv->LargeImagesHandle(), h);

  lv->SetImageListHandle(h);
  own.reset();  // the list behind the handle goes: nothing is shown, nothing dangles
  EXPECT_EQ(lv->ImageList()->Count(), 0);
  EXPECT_EQ(lv->LargeImages(), nullptr) << "a freed list is dropped from the property";
  Show();
  // The index points at a picture that no longer exists. The grab is not compared: painting the
  // item without failing is the check.
  lv->Items()->Add("x")->SetImageIndex(0);
  Grab();
}

// The control holds only a row count; texts are asked for by index when a row is painted. The list
// of fetched indexes shows which rows were asked for.
TEST_F(TreeListRestTest, OwnerDataRowsAreFetchedForPaintAndDroppedAfterwards) {
  lv->SetOwnerData(true);
  lv->AddColumn("Name", 100);
  lv->AddColumn("Value", 100);
  std::vector<int> fetched;
  lv->OnData = [&](TObject*, TTreeListItemBase* i) {
    fetched.push_back(i->Index());
    i->SetCaption("Row " + std::to_string(i->Index()));
    i->SetColText(1, std::to_string(i->Index() * 2));
  };
  int selectionNotices = 0;
  lv->OnChangeSelection = [&](TObject*) { ++selectionNotices; };
  lv->Items()->SetCount(1000);
  Show();
  ASSERT_FALSE(fetched.empty());
  const int rows = static_cast<int>(fetched.size());
  EXPECT_LT(rows, 30) << "only the painted rows are fetched";
  EXPECT_EQ(fetched.front(), 0);
  EXPECT_EQ(lv->Items()->GetItem(0)->Caption(), "") << "texts are dropped after painting";
  EXPECT_EQ(lv->Items()->GetItem(0)->SubItems()->Count(), 0);

  // Rows beyond the real items are one placeholder with its own selection.
  TTreeListItemBase* p = lv->Items()->GetItem(5000);
  // Read before the next GetItem call, since the same placeholder is handed out for row 6000 too.
  EXPECT_EQ(p->Index(), 5000);
  EXPECT_EQ(lv->Items()->GetItem(6000), p);
  p->SetSelected(true);
  EXPECT_TRUE(static_cast<TTreeListItemOwnerDrawDummy*>(p)->DummySelected());
  EXPECT_TRUE(lv->Items()->SelectedItems().empty());

  // Count changes do not report selection changes; sorting leaves the rows alone.
  lv->Items()->GetItem(999)->SetSelected(true);
  // Cleared after selecting row 999, so only the count change is measured. Cutting the list to 10
  // removes that selected row, and still nothing is reported.
  selectionNotices = 0;
  lv->Items()->SetCount(10);
  QApplication::processEvents();
  EXPECT_EQ(selectionNotices, 0);
  lv->SetSortColumn(0);
  lv->SetSortUp(false);
  QApplication::processEvents();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lv->Items()->GetItem(i)->Index(), i);
  // Emptied so that an index of 9 can only come from the scroll and paint below.
  fetched.clear();
  lv->ScrollToItem(lv->Items()->GetItem(9));
  Grab();
  EXPECT_GE(std::count(fetched.begin(), fetched.end(), 9), 1) << "the row scrolled to is fetched";
}

}  // namespace
}  // namespace quor::test
