/*
 * Exercises the titled panel and the highlighting panel through their public setters and reads the
 * result back as rectangles, events, image indices or grabbed pixels. The tests with child
 * controls pass an owner to the constructor, which later frees the control, and then call
 * SetParent, which places it; layout and enabling follow the parent, not the owner. Events are
 * lambdas that count into locals of the test. Focus and mouse behaviour needs a shown, active
 * form, while the pure geometry tests work on a form that is never shown.
 */
#include "forms/winobj.Panels.h"

#include <QWidget>
#include <cstdlib>

#include "FormsTestSupport.h"
#include "forms/winimages.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

using PanelsTest = test::FormsTest;

// A set flag takes one pixel off its own side, so 255 shrinks 200 x 100 to (1, 1, 199, 99), while
// ffTop with ffBottom gives (0, 1, 200, 99). With the frame switched off the flags count for
// nothing, as the last case shows.
TEST_F(PanelsTest, ClientRectangleFollowsFrameFlags) {
  struct Case {
    bool frame;
    uint8_t flags;
    TRect client;
  };
  const Case cases[] = {
      {true, 255, Rect(1, 1, 199, 99)},         {true, ffTop, Rect(0, 1, 200, 100)},
      {true, ffRight, Rect(0, 0, 199, 100)},    {true, ffLeft, Rect(1, 0, 200, 100)},
      {true, ffBottom, Rect(0, 0, 200, 99)},    {true, ffTop | ffBottom, Rect(0, 1, 200, 99)},
      {true, 0, Rect(0, 0, 200, 100)},          {false, 255, Rect(0, 0, 200, 100)},
  };
  TForm form(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << " flags " << int(c.flags));
    // The panel has no owner and lives for one pass of the loop. It is destroyed before the form
    // it is parented to, which must therefore be declared outside the loop.
    TQuorPanel panel(nullptr);
    panel.SetParent(&form);
    panel.SetBounds(0, 0, 200, 100);
    panel.SetFrame(c.frame);
    panel.SetFrameFlags(c.flags);
    EXPECT_EQ(panel.ClientRect(), c.client);
    EXPECT_EQ(panel.ClientWidth(), c.client.Width());
  }
}

TEST_F(PanelsTest, TitleMinimiseButtonAndSpacesTakeFromTheClientArea) {
  TForm form(nullptr);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 200, 100);
  panel->SetFrameFlags(ffTop);
  panel->SetMinimizeable(true);  // no title: still reserves its height
  // One pixel of top frame plus 29 for the title strip, which the minimise button alone is enough
  // to claim.
  EXPECT_EQ(panel->ClientRect(), Rect(0, 1 + 29, 200, 100));
  panel->SetSpaceLeft(5);
  panel->SetSpaceBottom(3);
  // The spaces are added to what frame and title already take: left 0 + 5, bottom 100 - 3, and the
  // top stays at 30.
  EXPECT_EQ(panel->ClientRect(), Rect(5, 30, 200, 97));
  // A child aligned to the client lies inside that rectangle.
  auto* child = new TPanel(&form);
  child->SetParent(panel);
  child->SetAlign(alClient);
  EXPECT_EQ(child->BoundsRect(), Rect(5, 30, 200, 97));
}

TEST_F(PanelsTest, MinimiseAndRestoreKeepTheRestoreHeight) {
  TForm form(nullptr);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 200, 200);
  panel->SetTitle("Optionen");
  panel->SetMinimizeable(true);
  panel->SetFrameFlags(ffTop);
  // The same sum as for the client area: 1 pixel of top frame and 29 of title.
  EXPECT_EQ(panel->MinimizedHeight(), 30);
  std::vector<int> diffs;
  int minimizeEvents = 0;
  panel->OnMinimize = [&](TObject*) { ++minimizeEvents; };
  panel->OnChangeMinimized = [&](TObject*, bool, int diff, bool&) { diffs.push_back(diff); };
  panel->MinimizeButton()->Click();
  EXPECT_TRUE(panel->Minimized());
  // The minimised panel is two pixels higher than MinimizedHeight: 30 + 2.
  EXPECT_EQ(panel->Height(), 32);
  // A new height given while minimised does not open the panel. It is kept as the height to
  // restore, so the next click goes to 250 and not back to 200.
  panel->SetBounds(0, 0, 200, 250);
  EXPECT_EQ(panel->Height(), 32);
  panel->MinimizeButton()->Click();
  EXPECT_FALSE(panel->Minimized());
  EXPECT_EQ(panel->Height(), 250);
  // The difference is new height minus old height: 32 - 200 = -168 on closing, 250 - 32 = 218 on
  // opening. OnMinimize fires in both directions, hence two events.
  EXPECT_EQ(diffs, (std::vector<int>{-168, 218}));
  EXPECT_EQ(minimizeEvents, 2);
}

TEST_F(PanelsTest, DisableOnCheckDisablesTheChildrenAtOnce) {
  TForm form(nullptr);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetTitle("Export");
  panel->SetCheckable(true);
  auto* edit = new TEdit(&form);
  edit->SetParent(panel);
  auto* inner = new TPanel(&form);
  inner->SetParent(panel);
  auto* deep = new TEdit(&form);
  deep->SetParent(inner);
  int clicks = 0;
  panel->OnCheckboxClick = [&](TObject*) { ++clicks; };
  // Switching the option on applies the state of the check box straight away and raises
  // OnCheckboxClick once, without a click by the user. The children must already be there for this
  // test to see them disabled.
  panel->SetDisableOnCheck(true);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(edit->Enabled());
  // Disabling goes down through nested panels and is not limited to direct children.
  EXPECT_FALSE(deep->Enabled());
  // The title's own check box is left out, otherwise the user could never enable the panel again.
  EXPECT_TRUE(panel->TitleCheckBox()->Enabled());
  EXPECT_TRUE(panel->CheckboxChanged());
  panel->Setchecked(true);
  EXPECT_TRUE(panel->checked());
  EXPECT_TRUE(edit->Enabled());
  EXPECT_TRUE(deep->Enabled());
  // A panel that can no longer be checked also loses its tick, so checked() does not keep the
  // earlier true.
  panel->SetCheckable(false);
  EXPECT_FALSE(panel->checked());
}

TEST_F(PanelsTest, FitAndArrangeToTheChildren) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 800, 600);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 50, 50);
  // Without children there is nothing to arrange: the call returns false and the width of 50 stays
  // as it was.
  EXPECT_FALSE(panel->ArrangeControls(true, false, 100, 4));
  EXPECT_EQ(panel->Width(), 50);
  auto* a = new TPanel(&form);
  a->SetParent(panel);
  a->SetBounds(10, 10, 100, 40);
  // Without the frame the expected sizes consist only of the child's far edge and a margin of 8:
  // 10 + 100 + 8 wide and 10 + 40 + 8 high.
  panel->SetFrame(false);
  panel->SetFitToControls(0, true);
  panel->SetFitToControls(1, true);
  EXPECT_EQ(panel->Width(), 110 + 8);
  EXPECT_EQ(panel->Height(), 50 + 8);
  // Aligned to the top, only the height follows.
  panel->SetAlign(alTop);
  // A width that followed the child would be 10 + 300 + 8 = 318. The alignment owns the width now,
  // so only the height changes, to 10 + 80 + 8 = 98.
  a->SetBounds(10, 10, 300, 80);
  panel->Realign();
  EXPECT_EQ(panel->Width(), form.ClientWidth());
  EXPECT_EQ(panel->Height(), 98);
}

TEST_F(PanelsTest, BackgroundColourAfterPictureDropsThePicture) {
  TQuorPanel panel(nullptr);
  TBitmap pic(10, 10);
  panel.SetBackground(&pic);
  ASSERT_NE(panel.Background(), nullptr);
  // Colour and picture exclude each other, and the later call wins.
  panel.SetBackgroundColor(0, clRed);
  EXPECT_EQ(panel.Background(), nullptr);
}

TEST_F(PanelsTest, HighlightPanelDefaultsAndHighlightedChild) {
  TForm form(nullptr);
  auto* panel = new TQuorHighlightPanel(&form);
  panel->SetParent(&form);
  EXPECT_TRUE(panel->Highlight());
  EXPECT_FALSE(panel->Frame());
  auto* box = new TCheckBox(&form);
  box->SetParent(panel);
  panel->SetHighlightControl(box);
  EXPECT_EQ(panel->HighlightControl(), box);
  // Inside another panel: nothing is highlighted.
  auto* inner = new TPanel(&form);
  inner->SetParent(panel);
  auto* deep = new TCheckBox(&form);
  deep->SetParent(inner);
  // Only a direct child of the panel can be highlighted. A deeper control clears the highlight
  // instead of leaving it on the check box set before.
  panel->SetHighlightControl(deep);
  EXPECT_EQ(panel->HighlightControl(), nullptr);
}

TEST_F(PanelsTest, HighlightFollowsTheActiveControlAndTheMouse) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* panel = new TQuorHighlightPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 300, 200);
  panel->SetColor(clWhite);
  auto* box1 = new TCheckBox(&form);
  box1->SetParent(panel);
  box1->SetBounds(20, 20, 100, 17);
  auto* box2 = new TCheckBox(&form);
  box2->SetParent(panel);
  box2->SetBounds(20, 60, 100, 17);
  auto* edit = new TEdit(&form);
  edit->SetParent(panel);
  edit->SetBounds(20, 100, 100, 21);
  auto* label = new TLabel(&form);
  label->SetParent(panel);
  label->SetBounds(20, 140, 100, 17);
  auto* inner = new TPanel(&form);
  inner->SetParent(panel);
  inner->SetBounds(150, 20, 120, 60);
  auto* deep = new TEdit(&form);
  deep->SetParent(inner);
  deep->SetBounds(5, 5, 100, 21);
  auto* outside = new TEdit(&form);
  outside->SetParent(&form);
  outside->SetBounds(310, 20, 80, 21);
  form.Show();
  form.Handle()->activateWindow();
  // Activation comes from the window system some time after the request. The focus changes below
  // are only reliable once the application is active, so the test stops here if it never is.
  ASSERT_TRUE(test::WaitFor([] { return Application->Active(); }));

  box1->SetFocus();
  EXPECT_EQ(panel->HighlightControl(), box1);
  edit->SetFocus();
  EXPECT_EQ(panel->HighlightControl(), edit);
  deep->SetFocus();  // inside another panel: nothing
  EXPECT_EQ(panel->HighlightControl(), nullptr);
  box2->SetFocus();
  EXPECT_EQ(panel->HighlightControl(), box2);
  outside->SetFocus();
  EXPECT_EQ(panel->HighlightControl(), nullptr);
  // With this on, focus that leaves the panel no longer clears the highlight; box1 stays although
  // outside has the focus.
  panel->SetkeepHighlight(true);
  box1->SetFocus();
  outside->SetFocus();
  EXPECT_EQ(panel->HighlightControl(), box1);
  panel->SetkeepHighlight(false);

  // The frame two pixels around a highlighted check box; none around an edit.
  box1->SetFocus();
  QImage framed = panel->Handle()->grab().toImage();
  // box1 starts at x = 20, so the frame covers columns 19 and 18. Row 30 lies within its height,
  // 20 to 37.
  EXPECT_EQ(framed.pixel(19, 30), QColor(Qt::red).rgb());
  EXPECT_EQ(framed.pixel(18, 30), QColor(Qt::red).rgb());
  edit->SetFocus();
  QImage plain = panel->Handle()->grab().toImage();
  EXPECT_NE(plain.pixel(19, 110), QColor(Qt::red).rgb());
  // The frame of the check box highlighted before must be gone too, not just missing around the
  // edit.
  EXPECT_NE(plain.pixel(19, 30), QColor(Qt::red).rgb());

  // The mouse: the control under it; a label gives the highlight back to the active control.
  panel->SetMouseHighlight(true);
  ASSERT_NE(panel->MouseTimer(), nullptr);
  EXPECT_EQ(panel->MouseTimer()->Interval(), 20u);
  box1->SetFocus();
  // The tick is called directly with a screen position, so neither the real pointer nor a running
  // timer matters. The point (30, 65) lies in box2, which covers rows 60 to 77.
  panel->MouseHighlightTick(panel->ClientToScreen({30, 65}));
  EXPECT_EQ(panel->HighlightControl(), box2);
  // The highlight is moved away by hand so that a tick at an unchanged position can be told from
  // one that picks box2 again.
  panel->SetHighlightControl(edit);
  panel->MouseHighlightTick(panel->ClientToScreen({30, 65}));  // not moved: nothing happens
  EXPECT_EQ(panel->HighlightControl(), edit);
  panel->MouseHighlightTick(panel->ClientToScreen({30, 145}));
  EXPECT_EQ(panel->HighlightControl(), box1);
  box2->SetEnabled(false);  // disabled controls are not found
  // box1 is highlighted already, so this shows only that the disabled box2 is not picked.
  panel->MouseHighlightTick(panel->ClientToScreen({31, 65}));
  EXPECT_EQ(panel->HighlightControl(), box1);
  panel->SetMouseHighlight(false);
  EXPECT_EQ(panel->MouseTimer(), nullptr);
}

TEST_F(PanelsTest, MinimiseGlyphAndConfigurationPictureFromTheImageModule) {
  InitializeWinObj();  // the minimise glyphs of small titles
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 300, 200);
  panel->SetTitle("Einstellungen");
  panel->SetMinimizeable(true);
  TQuorWinSpeedButton* b = panel->MinimizeButton();
  ASSERT_EQ(b->ImageList(), dmImages()->OtherIcons24x24());
  EXPECT_EQ(b->ImageIndex(), 1);  // open: collapse
  bool v = true;
  panel->OverrideMinimizedStateManually(v);
  EXPECT_EQ(b->ImageIndex(), 0);
  panel->SetMarked(true);
  // Marking moves the index by two: the minimised state goes from 0 to 2.
  EXPECT_EQ(b->ImageIndex(), 2);
  panel->DrawGlyph(4);
  EXPECT_EQ(b->ImageIndex(), 3);

  // Small title in a flat style: the bitmap resources, no image list.
  auto* small = new TQuorPanel(&form);
  small->SetParent(&form);
  small->SetBounds(10, 220, 300, 60);
  small->SetSmallTitle(true);
  small->SetMinimizeable(true);
  // Small titles use a 16 pixel wide bitmap held by the button itself, so a change to the image
  // list does not reach them.
  EXPECT_EQ(small->MinimizeButton()->ImageList(), nullptr);
  EXPECT_EQ(small->MinimizeButton()->Glyph().Width(), 16);

  panel->SetShowConfigPanel(true);
  ASSERT_NE(panel->ConfigButton(), nullptr);
  EXPECT_EQ(panel->ConfigButton()->ImageList(), dmImages()->OtherIcons24x24());
  EXPECT_EQ(panel->ConfigButton()->ImageIndex(), 18);
  form.Show();
  QImage shot = form.Handle()->grab().toImage();
  // The picture is written only if the variable is set; no expectation depends on it.
  if (const char* dir = std::getenv("QUOR_SCREENSHOT_DIR")) shot.save(QString(dir) + "/panel-title.png");
  // The button's position is relative to the panel, which sits at (10, 10) in the form, hence the
  // added 10. More than two colours mean that a picture was drawn and not just a flat area.
  EXPECT_GT(test::DistinctColors(shot.copy(b->Left() + 10, b->Top() + 10, b->Width(), b->Height())), 2);
}

// A control owned by the panel is freed while the panel still watches it: the panel forgets it
// without treating the half-destroyed object as a control (the sanitizer catches a downcast).
TEST_F(PanelsTest, OwnedChildFreedWhileWatchedIsForgotten) {
  TForm form(nullptr);
  auto* panel = new TQuorHighlightPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 200, 100);
  // The panel is owner and parent here, unlike in the tests above, so deleting the box must remove
  // it from the panel's component list as well as from the highlight.
  auto* box = new TCheckBox(panel);
  box->SetParent(panel);
  panel->SetHighlightControl(box);
  delete box;
  EXPECT_EQ(panel->ComponentCount(), 0);
  panel->Invalidate();
}

}  // namespace
}  // namespace quor
