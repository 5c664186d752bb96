/*
 * Covers the scroll box and the control panel built on top of one: content range and position,
 * wheel handling, the arrangement of controls, and the link between a control panel and its form.
 * Adding controls only marks the layout as outdated; arrange() then places them, so positions are
 * read after it. Scrolling moves the children themselves, which is why their Top values are
 * compared with the scroll position.
 */
#include "forms/winobj.ScrollBox.h"

#include "FormsTestSupport.h"
#include "forms/QuorForm.h"

namespace quor {
namespace {

using ScrollBoxTest = test::FormsTest;

// Gives a 200 x 150 scroll box without a border, so that no border pixels enter the expected
// sizes. The form owns the box and frees it.
struct BoxForm {
  TForm form{nullptr};
  TQuorWinScrollBox* box;
  BoxForm() {
    form.SetBounds(0, 0, 400, 300);
    box = new TQuorWinScrollBox(&form);
    box->SetParent(&form);
    box->SetBorderSingle(false);
    box->SetBounds(0, 0, 200, 150);
  }
};

TEST_F(ScrollBoxTest, MinimumContentPlacesTheRangeControl) {
  BoxForm f;
  auto* bottom = new TPanel(&f.form);
  bottom->SetParent(f.box);
  bottom->SetAlign(alBottom);
  bottom->SetHeight(40);
  f.box->SetMinContentHeight(500);
  // The minimum height of 500 less the 40 of the bottom-aligned panel. After scrolling by 100 the
  // same place is found at 360.
  EXPECT_EQ(f.box->RangeControl()->Top(), 460);
  EXPECT_EQ(f.box->VertScrollBar().Range(), 500);
  int scrolls = 0;
  f.box->OnScroll = [&](TObject*) { ++scrolls; };
  f.box->VertScrollBar().SetPosition(100);
  f.box->Realign();
  EXPECT_EQ(f.box->RangeControl()->Top(), 360);
  f.box->Perform(WM_VSCROLL, SB_LINEDOWN);
  EXPECT_EQ(f.box->VertScrollBar().Position(), 108);
  // The handler was in place before the position was set to 100, so setting it in code and the
  // line step of 8 together raise just one event.
  EXPECT_EQ(scrolls, 1);
  f.box->SetMinContentWidth(-5);
  EXPECT_EQ(f.box->MinContentWidth(), 0);
  // Position never passes the range.
  f.box->VertScrollBar().SetPosition(10000);
  // The largest position is the range less the visible height, where the end of the content meets
  // the lower edge.
  EXPECT_EQ(f.box->VertScrollBar().Position(), 500 - f.box->ClientHeight());
}

TEST_F(ScrollBoxTest, ScrollToTopAndWheel) {
  BoxForm f;
  auto* child = new TPanel(&f.form);
  child->SetParent(f.box);
  child->SetBounds(0, 50, 100, 400);
  f.box->VertScrollBar().SetPosition(120);
  EXPECT_EQ(child->Top(), 50 - 120);
  f.box->ScrollToTop();
  EXPECT_EQ(f.box->VertScrollBar().Position(), 0);
  EXPECT_EQ(child->Top(), 50);
  f.box->SetMouseWheelScrolling(true);
  // One wheel notch of -120 scrolls down by 120, yet the call returns false. The child ends at
  // 450, so the position is not cut off by the range.
  EXPECT_FALSE(f.box->DoMouseWheel(0, -120, {}));
  EXPECT_EQ(f.box->VertScrollBar().Position(), 120);
}

TEST_F(ScrollBoxTest, ControlPanelArrangesPairsAndGroups) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 400);
  auto* cp = new TquorControlPanel(&form);
  cp->SetParent(&form);
  cp->SetFrame(false);
  cp->SetBounds(0, 0, 300, 300);
  auto* a = new TEdit(&form);
  auto* b = new TEdit(&form);
  // The two edits share one row, and 3 is the priority that GetPriority(0) returns below.
  cp->AddControl(a, 3, b, nullptr);
  auto* c = new TEdit(&form);
  c->SetTag(77);
  cp->AddControl(c);
  EXPECT_TRUE(cp->ArrangeNeeded());
  cp->arrange();
  EXPECT_FALSE(cp->ArrangeNeeded());
  EXPECT_EQ(cp->ScrollBox()->ClientWidth(), 300);
  // Three gaps of 4 leave 288 of the 300 pixels, 144 for either edit. The second starts at 4 + 144
  // + 4 = 152, and a single control gets 300 - 8 = 292.
  EXPECT_EQ(a->Width(), 144);
  EXPECT_EQ(b->Width(), 144);
  EXPECT_EQ(a->Left(), 4);
  EXPECT_EQ(b->Left(), 152);
  EXPECT_EQ(a->Top(), 4);
  EXPECT_EQ(b->Top(), 4);
  EXPECT_EQ(c->Top(), 4 + a->Height());
  EXPECT_EQ(c->Width(), 292);
  EXPECT_EQ(cp->GetPriority(0), 3);
  // The search goes by Tag and also finds controls inside an area, as 91 shows below; an unknown
  // tag gives null.
  EXPECT_EQ(cp->GetComponent(77), c);
  EXPECT_EQ(cp->GetComponent(5), nullptr);

  TQuorControlPanelArea* area = cp->AddAreaPnl("Anzeige");
  auto* inArea = new TEdit(&form);
  inArea->SetTag(91);
  cp->AddControl(inArea, 0, nullptr, area);
  EXPECT_EQ(cp->GetComponent(91), inArea);
  cp->arrange();
  EXPECT_EQ(area->Width(), cp->InnerPanel()->ClientWidth());
  EXPECT_EQ(area->VisibleControlCount(), 1);
  EXPECT_EQ(area->Height(), area->MinimizedHeight() + 2 + inArea->Height());
  EXPECT_EQ(inArea->Top(), area->ClientRect().Top);

  cp->BeginUpdate();
  cp->EndUpdate();
  // One EndUpdate too many must not push the counter below zero, or a later BeginUpdate would not
  // bring it above zero.
  cp->EndUpdate();
  EXPECT_EQ(cp->UpdateCounter(), 0);
}

TEST_F(ScrollBoxTest, WheelAwayFromTheControlPanelIsNotHandled) {
  TForm form(nullptr);
  form.SetBounds(100, 100, 400, 400);
  auto* cp = new TquorControlPanel(&form);
  cp->SetParent(&form);
  cp->SetBounds(0, 0, 200, 200);
  cp->arrange();
  form.Show();
  // The wheel delta sits in the high word of WParam. The cast to 16 bits keeps the sign of -120
  // from spilling beyond that word.
  TMessage msg{WM_MOUSEWHEEL, static_cast<intptr_t>(static_cast<uint16_t>(-120)) << 16, 0, 0};
  TPoint far = form.ClientToScreen({390, 390});
  // The screen position is packed with X in the low and Y in the high word; the masks keep a
  // negative coordinate from overwriting its neighbour.
  msg.LParam = (far.X & 0xFFFF) | ((far.Y & 0xFFFF) << 16);
  bool handled = false;
  cp->ScrollBox()->SetVisible(true);
  cp->ScrollBox()->DoHandleMessageEvent(msg, handled);
  EXPECT_FALSE(handled);
}

TEST_F(ScrollBoxTest, ControlPanelRegistersWithItsSizedForm) {
  auto form = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
  auto* side = new TPanel(form.get());
  side->SetParent(form.get());
  auto* cp = new TquorControlPanel(form.get());
  cp->SetCaption("cp");
  cp->SetParent(side);
  // The form is found through the chain of parents, since the panel sits in side and not directly
  // in the form.
  EXPECT_EQ(form->ControlPanel(), cp);
  EXPECT_EQ(cp->Caption(), "");
  // Moved to a plain form: the sized form lets it go.
  TForm plain(nullptr);
  cp->SetParent(&plain);
  EXPECT_EQ(form->ControlPanel(), nullptr);
  cp->SetParent(form.get());
  EXPECT_EQ(form->ControlPanel(), cp);
  delete cp;
  EXPECT_EQ(form->ControlPanel(), nullptr);
  // Freed together with its form.
  auto* last = new TquorControlPanel(form.get());
  last->SetParent(form.get());
  EXPECT_EQ(form->ControlPanel(), last);
  // The form owns the panel and deletes it during its own destruction, so the panel has to sign
  // off from a form that is already being taken down.
  form.reset();
}

}  // namespace
}  // namespace quor
