/*
 * Builds small trees of controls and checks their layout, ownership, inherited font and colour,
 * monitor choice, messages and timer events. Owner and parent are separate links: the constructor
 * takes the owner, SetParent sets the parent, and the end of either can free a control. The layout
 * tests switch off the panels' outer bevel, so that the expected rectangles follow from the
 * parent's size and border width alone.
 */
#include <gtest/gtest.h>

#include "platform/ui/Controls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "support/UiTest.h"

namespace quor {
namespace {

class ControlTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
  }
  // Also removes a provider that a test installed itself, so the next test does not inherit its
  // monitors.
  void TearDown() override { SetScreenProvider(nullptr); }
};

// expected[i] belongs to children[i], in order of creation, whatever order the engine places them
// in.
struct AlignCase {
  const char* name;
  int parentW, parentH;
  std::vector<std::pair<TAlign, TRect>> children;  // align and initial bounds
  std::vector<TRect> expected;
};

TEST_F(ControlTreeTest, AlignEnginePlacesChildrenByAlignment) {
  // Top and bottom children are placed first, then left and right, and the client last. In the
  // third case 100 - 10 - 20 leaves the sides a height of 70 from y 10, and the right child starts
  // at 200 - 40 = 160. On one side the child nearest the edge goes first: of the Lefts 100 and
  // 150, the second takes 170 to 200 and the first 150 to 170. Tops keep their height when room
  // runs out, 30 + 30 in 40, and the client then gets height 0, not -20.
  const std::vector<AlignCase> cases = {
      {"top stacks by Top", 200, 100,
       {{alTop, Bounds(0, 50, 10, 20)}, {alTop, Bounds(0, 0, 10, 30)}},
       {Bounds(0, 30, 200, 20), Bounds(0, 0, 200, 30)}},
      {"bottom from the bottom edge", 200, 100,
       {{alBottom, Bounds(0, 0, 10, 25)}},
       {Bounds(0, 75, 200, 25)}},
      {"left and right take the height left by top and bottom", 200, 100,
       {{alTop, Bounds(0, 0, 0, 10)}, {alBottom, Bounds(0, 0, 0, 20)},
        {alLeft, Bounds(0, 0, 30, 0)}, {alRight, Bounds(0, 0, 40, 0)}},
       {Bounds(0, 0, 200, 10), Bounds(0, 80, 200, 20), Bounds(0, 10, 30, 70),
        Bounds(160, 10, 40, 70)}},
      {"client fills the rest", 200, 100,
       {{alLeft, Bounds(0, 0, 50, 0)}, {alClient, Bounds(5, 5, 5, 5)}, {alTop, Bounds(0, 0, 0, 15)}},
       {Bounds(0, 15, 50, 85), Bounds(50, 15, 150, 85), Bounds(0, 0, 200, 15)}},
      {"two right-aligned: the rightmost first", 200, 100,
       {{alRight, Bounds(100, 0, 20, 0)}, {alRight, Bounds(150, 0, 30, 0)}},
       {Bounds(150, 0, 20, 100), Bounds(170, 0, 30, 100)}},
      {"no room left gives zero sizes", 50, 40,
       {{alTop, Bounds(0, 0, 0, 30)}, {alTop, Bounds(0, 40, 0, 30)}, {alClient, Bounds(0, 0, 9, 9)}},
       {Bounds(0, 0, 50, 30), Bounds(0, 30, 50, 30), Bounds(0, 60, 50, 0)}},
      {"unaligned stays", 200, 100,
       {{alNone, Bounds(7, 8, 9, 10)}, {alClient, Bounds(0, 0, 1, 1)}},
       {Bounds(7, 8, 9, 10), Bounds(0, 0, 200, 100)}},
  };
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPanel parent(nullptr);
    parent.SetBevelOuter(bvNone);
    parent.SetBounds(0, 0, c.parentW, c.parentH);
    parent.DisableAlign();  // place all children first, as a loaded form does
    std::vector<TControl*> kids;
    for (auto& [align, r] : c.children) {
      auto* k = new TPanel(&parent);
      k->SetBoundsRect(r);
      k->SetAlign(align);
      k->SetParent(&parent);
      kids.push_back(k);
    }
    // Aligning at each SetParent could lose the starting order: in the first case the child at Top
    // 50 would move to 0 while still alone, and no longer sort below the one that starts at 0.
    parent.EnableAlign();
    for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(kids[i]->BoundsRect(), c.expected[i]) << i;
  }
}

TEST_F(ControlTreeTest, AlignFollowsParentResizeAndBorders) {
  TPanel parent(nullptr);
  parent.SetBevelOuter(bvNone);
  parent.SetBorderWidth(5);
  parent.SetBounds(0, 0, 100, 100);
  auto* top = new TPanel(&parent);
  top->SetHeight(20);
  top->SetAlign(alTop);
  top->SetParent(&parent);
  auto* client = new TPanel(&parent);
  client->SetAlign(alClient);
  client->SetParent(&parent);
  EXPECT_EQ(top->BoundsRect(), Bounds(5, 5, 90, 20));
  // The border takes 5 on each side: the width is 100 - 10 = 90 and the height 100 - 10 - 20 = 70.
  EXPECT_EQ(client->BoundsRect(), Bounds(5, 25, 90, 70));
  parent.SetBounds(0, 0, 300, 50);
  EXPECT_EQ(top->BoundsRect(), Bounds(5, 5, 290, 20));
  EXPECT_EQ(client->BoundsRect(), Bounds(5, 25, 290, 20));
  top->SetVisible(false);
  // A hidden child takes no space, so the client gets the whole inner height, 50 - 10 = 40.
  EXPECT_EQ(client->BoundsRect(), Bounds(5, 5, 290, 40));
}

TEST_F(ControlTreeTest, AnchorsKeepDistancesWhenTheParentGrows) {
  TPanel parent(nullptr);
  parent.SetBevelOuter(bvNone);
  parent.SetBounds(0, 0, 200, 100);
  auto make = [&](TAnchors a) {
    auto* c = new TPanel(&parent);
    c->SetParent(&parent);
    c->SetBounds(150, 70, 40, 20);
    // The distances to keep are those in the 200 x 100 parent: 200 - 190 = 10 to the right and 100
    // - 90 = 10 to the bottom. At 300 x 160 the right-bottom child moves to 300 - 10 - 40 = 250
    // and 160 - 10 - 20 = 130, while the one held left and right widens to 290 - 150 = 140.
    c->SetAnchors(a);
    return c;
  };
  TControl* right = make(akRight | akBottom);
  TControl* stretch = make(akLeft | akRight | akTop);
  TControl* fixed = make(akLeft | akTop);
  parent.SetBounds(0, 0, 300, 160);
  EXPECT_EQ(right->BoundsRect(), Bounds(250, 130, 40, 20));
  EXPECT_EQ(stretch->BoundsRect(), Bounds(150, 70, 140, 20));
  EXPECT_EQ(fixed->BoundsRect(), Bounds(150, 70, 40, 20));
  parent.SetBounds(0, 0, 200, 100);
  EXPECT_EQ(right->BoundsRect(), Bounds(150, 70, 40, 20));
}

TEST_F(ControlTreeTest, ConstraintsLimitBounds) {
  TPanel p(nullptr);
  p.Constraints().MinWidth = 50;
  p.Constraints().MaxHeight = 30;
  p.SetBounds(0, 0, 10, 100);
  EXPECT_EQ(p.Width(), 50);
  EXPECT_EQ(p.Height(), 30);
}

TEST_F(ControlTreeTest, OwnerFreesOwnedAndNotifiesListeners) {
  struct Watcher : TComponent {
    using TComponent::TComponent;
    TComponent* gone = nullptr;
    void Notification(TComponent* c, TOperation op) override {
      if (op == opRemove) gone = c;
    }
  };
  Watcher watcher(nullptr);
  auto* owner = new TComponent(nullptr);
  auto* child = new TComponent(owner);
  child->SetName("Child");
  // The watcher is no relative of child, so it has to register to hear of its removal.
  child->FreeNotification(&watcher);
  // Names are found regardless of case.
  EXPECT_EQ(owner->FindComponent("child"), child);
  delete owner;
  // child is already freed here: the pointers may be compared but not followed.
  EXPECT_EQ(watcher.gone, child);
}

TEST_F(ControlTreeTest, ParentDestroysChildControlsButOwnerDecidesTheRest) {
  TComponent owner(nullptr);
  auto* parent = new TPanel(&owner);
  auto* child = new TPanel(&owner);
  child->SetParent(parent);
  EXPECT_EQ(owner.ComponentCount(), 2);
  delete parent;
  // Deleting the parent took the child along, though both belong to owner. Both also left owner's
  // list, so its destructor does not free them a second time.
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST_F(ControlTreeTest, ParentFontAndColourFollowUntilSetOwn) {
  TPanel parent(nullptr);
  auto* a = new TPanel(&parent);
  a->SetParent(&parent);
  a->SetParentColor(true);
  parent.Font().SetSize(14);
  parent.SetColor(clRed);
  EXPECT_EQ(a->Font().Size(), 14);
  EXPECT_EQ(a->Color(), clRed);
  // Setting a size of its own ends ParentFont, so the parent's later change to 20 no longer
  // arrives.
  a->Font().SetSize(9);
  EXPECT_FALSE(a->ParentFont());
  parent.Font().SetSize(20);
  EXPECT_EQ(a->Font().Size(), 9);
}

TEST_F(ControlTreeTest, MonitorFromRectPicksTheLargestOverlapThenTheNearest) {
  auto screen = std::make_shared<TStaticScreenProvider>(
      std::vector<TMonitorInfo>{{Bounds(0, 0, 1000, 800), Bounds(0, 0, 1000, 760), true},
                                {Bounds(1000, 0, 800, 600), Bounds(1000, 0, 800, 600), false}},
      96);
  SetScreenProvider(screen);
  EXPECT_EQ(Screen->MonitorCount(), 2);
  // The rectangle spans x 900 to 1200: 100 pixels lie on the first monitor and 200 on the second,
  // so number 1 wins. The next two rectangles touch no monitor and get the nearest, unless mdNull
  // asks for null instead.
  EXPECT_EQ(Screen->MonitorFromRect(Bounds(900, 10, 300, 100))->MonitorNum(), 1);
  EXPECT_EQ(Screen->MonitorFromRect(Bounds(2000, 10, 100, 100))->MonitorNum(), 1);
  EXPECT_EQ(Screen->MonitorFromRect(Bounds(-500, 700, 100, 100))->MonitorNum(), 0);
  EXPECT_EQ(Screen->MonitorFromRect(Bounds(-500, 700, 100, 100), mdNull), nullptr);
}

TEST_F(ControlTreeTest, PerformReachesOverriddenWndProc) {
  struct Asker : TPanel {
    using TPanel::TPanel;
    void WndProc(TMessage& m) override {
      if (m.Msg == QM_NEEDEDWIDTH) {
        m.Result = 123;
        return;
      }
      TPanel::WndProc(m);
    }
  };
  Asker a(nullptr);
  EXPECT_EQ(a.Perform(QM_NEEDEDWIDTH), 123);
  // A message that nobody answers leaves the result at 0.
  EXPECT_EQ(a.Perform(QM_NEEDEDHEIGHT), 0);
}

TEST_F(ControlTreeTest, TimerFiresOnTheEventLoop) {
  TTimer timer(nullptr);
  int fired = 0;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TObject*) {
    // Stopping inside the second tick keeps fired from going on and lets the test check that the
    // timer obeys its own handler.
    if (++fired == 2) timer.SetEnabled(false);
  });
  EXPECT_TRUE(test::WaitFor([&] { return fired >= 2; }));
  EXPECT_FALSE(timer.Running());
}

TEST_F(ControlTreeTest, ExceptionInAnEventReachesTheApplicationHook) {
  std::string seen;
  Application->OnException = [&](TObject*, const std::exception& e) { seen = e.what(); };
  TTimer timer(nullptr);
  timer.SetInterval(1);
  timer.SetOnTimer([&](TObject*) {
    // Must come before the throw, which skips the rest of the handler; the timer would otherwise
    // throw again at each tick.
    timer.SetEnabled(false);
    throw std::runtime_error("boom");
  });
  EXPECT_TRUE(test::WaitFor([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, "boom");
  // The hook captures the local seen by reference and Application outlives this test, so it must
  // be taken off before returning.
  Application->OnException = nullptr;
}

}  // namespace
}  // namespace quor
