#include "forms/winobj.Panels.h"

#include "FormsTestSupport.h"

namespace quor {
namespace {

using PanelsTest = test::FormsTest;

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
  EXPECT_EQ(panel->ClientRect(), Rect(0, 1 + 29, 200, 100));
  panel->SetSpaceLeft(5);
  panel->SetSpaceBottom(3);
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
  EXPECT_EQ(panel->MinimizedHeight(), 30);
  std::vector<int> diffs;
  int minimizeEvents = 0;
  panel->OnMinimize = [&](TObject*) { ++minimizeEvents; };
  panel->OnChangeMinimized = [&](TObject*, bool, int diff, bool&) { diffs.push_back(diff); };
  panel->MinimizeButton()->Click();
  EXPECT_TRUE(panel->Minimized());
  EXPECT_EQ(panel->Height(), 32);
  panel->SetBounds(0, 0, 200, 250);
  EXPECT_EQ(panel->Height(), 32);
  panel->MinimizeButton()->Click();
  EXPECT_FALSE(panel->Minimized());
  EXPECT_EQ(panel->Height(), 250);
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
  panel->SetDisableOnCheck(true);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(edit->Enabled());
  EXPECT_FALSE(deep->Enabled());
  EXPECT_TRUE(panel->TitleCheckBox()->Enabled());
  EXPECT_TRUE(panel->CheckboxChanged());
  panel->Setchecked(true);
  EXPECT_TRUE(panel->checked());
  EXPECT_TRUE(edit->Enabled());
  EXPECT_TRUE(deep->Enabled());
  panel->SetCheckable(false);
  EXPECT_FALSE(panel->checked());
}

TEST_F(PanelsTest, FitAndArrangeToTheChildren) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 800, 600);
  auto* panel = new TQuorPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 50, 50);
  EXPECT_FALSE(panel->ArrangeControls(true, false, 100, 4));
  EXPECT_EQ(panel->Width(), 50);
  auto* a = new TPanel(&form);
  a->SetParent(panel);
  a->SetBounds(10, 10, 100, 40);
  panel->SetFrame(false);
  panel->SetFitToControls(0, true);
  panel->SetFitToControls(1, true);
  EXPECT_EQ(panel->Width(), 110 + 8);
  EXPECT_EQ(panel->Height(), 50 + 8);
  // Aligned to the top, only the height follows.
  panel->SetAlign(alTop);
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
  panel->SetHighlightControl(deep);
  EXPECT_EQ(panel->HighlightControl(), nullptr);
}

}  // namespace
}  // namespace quor
