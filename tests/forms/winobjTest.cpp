/*
 * Tests the smaller window objects: the wrapper that gathers change events, tab sheets, the image
 * button, the vertical label, the transparent check box, the placeholder and the shared bitmaps.
 * The wrapper hands out handlers that the test assigns to OnChange itself, so a change runs
 * through the wrapper before it reaches the component's own handler. Painting is checked by
 * grabbing the form and reading single pixels. The shared bitmaps can be had only between
 * InitializeWinObj and FinalizeWinObj.
 */
#include "forms/winobj.h"

#include <QImage>

#include "FormsTestSupport.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

using WinObjTest = test::FormsTest;

TEST_F(WinObjTest, FormWrapperCollectsChangesAndUnregistersOnce) {
  // Declared before the edits and so destroyed after them: their OnChange handlers lead into the
  // wrapper and must not outlive it.
  TQuorCustomFormWrapper wrapper(nullptr);
  TEdit a(nullptr), b(nullptr);
  std::vector<std::string> calls;
  wrapper.OnComponentChange = [&](TObject* s) { calls.push_back(s == &a ? "wrapper:a" : "wrapper:b"); };
  a.OnChange = wrapper.RegisterComp(&a, [&](TObject*) { calls.push_back("own:a"); });
  b.OnChange = wrapper.RegisterComp(&b, nullptr);
  EXPECT_TRUE(wrapper.IsWrapperHandler(a.OnChange));
  a.SetText("x");
  b.SetText("y");  // no own handler: the wrapper's event still fires
  EXPECT_EQ(calls, (std::vector<std::string>{"wrapper:a", "own:a", "wrapper:b"}));

  calls.clear();
  // While this is set, neither the wrapper's event nor the component's own handler runs.
  wrapper.SetIsCheckingMultipleValues(true);
  a.SetText("z");
  EXPECT_TRUE(calls.empty());
  wrapper.SetIsCheckingMultipleValues(false);

  // UpdateComp: a handler that is not the wrapper's becomes the component's own.
  b.OnChange = wrapper.UpdateComp(&b, [&](TObject*) { calls.push_back("own:b"); });
  b.SetText("w");
  EXPECT_EQ(calls, (std::vector<std::string>{"wrapper:b", "own:b"}));
  // The wrapper recognises its own handler and does not take it for one of the component.
  // Otherwise the handler would end up calling itself.
  TNotifyEvent same = wrapper.UpdateComp(&b, b.OnChange);
  EXPECT_TRUE(wrapper.IsWrapperHandler(same));

  EXPECT_TRUE(static_cast<bool>(wrapper.UnregisterComp(&a)));
  EXPECT_FALSE(static_cast<bool>(wrapper.UnregisterComp(&a)));
  // Unregistering empties the slot but keeps it, so the count stays 2 and the index of b does not
  // move. A second call for the same component returns an empty handler.
  EXPECT_EQ(wrapper.RegComponentCount(), 2);
  EXPECT_EQ(wrapper.RegComponents(0).Component, nullptr);
}

TEST_F(WinObjTest, TabSheetComesToTheFrontAndMarkingSwitchesOwnerDrawing) {
  TForm form(nullptr);
  form.Show();
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  auto* first = new TQuorTabSheet(&form);
  first->SetPageControl(pc);
  auto* second = new TQuorTabSheet(&form);
  second->SetPageControl(pc);
  auto* edit = new TEdit(&form);
  edit->SetParent(second);
  EXPECT_EQ(pc->ActivePage(), first);
  second->MakeActive();
  EXPECT_EQ(pc->ActivePage(), second);
  first->MakeActive();
  // A control on a hidden page cannot take the focus, so its page has to come to the front first.
  EXPECT_TRUE(ShowAndFocusControl(edit, true));
  EXPECT_EQ(pc->ActivePage(), second);
  EXPECT_FALSE(pc->OwnerDraw());
  second->SetMarked(false);  // unchanged value still switches owner drawing on
  EXPECT_TRUE(pc->OwnerDraw());
  second->SetMarked(true);
  EXPECT_TRUE(second->Marked());
  // Reaches the controls on the sheet but not the sheet itself, which stays enabled.
  second->SetControlsEnabled(false);
  EXPECT_FALSE(edit->Enabled());
  EXPECT_TRUE(second->Enabled());
  second->SetTabVisible(false);
  EXPECT_FALSE(second->IsTabVisible());
}

TEST_F(WinObjTest, ImageButtonPicksItsPictureAndClicksOnPress) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 100, 60);
  form.SetColor(clWhite);
  TBitmap normal(16, 16), pressed(16, 16);
  normal.Canvas().Brush().Color = clRed;
  normal.Canvas().FillRect(Bounds(0, 0, 16, 16));
  pressed.Canvas().Brush().Color = clBlue;
  pressed.Canvas().FillRect(Bounds(0, 0, 16, 16));
  auto* b = new TQuorImageButton(&form);
  b->SetParent(&form);
  b->SetBounds(10, 10, 20, 20);
  // The button works with the bitmap it is given and not with a copy, as CurrentGlyph() returns
  // this very address.
  b->SetNormalGlyph(&normal);
  b->SetPressedGlyph(&pressed);
  b->SetColor(clWhite);
  int clicks = 0;
  bool pressedAtClick = false;
  b->OnClick = [&](TObject*) {
    ++clicks;
    pressedAtClick = b->Pressed();
  };
  QImage img = form.GrabImage();
  // The form's pixel (20, 20) is (10, 10) in the button, its centre, and so lies within the 16 x
  // 16 picture.
  EXPECT_EQ(FromQColor(QColor(img.pixel(20, 20))), clRed);
  // The click comes with the press, while Pressed() is still true; a handler therefore sees the
  // button down.
  b->MouseDown(mbLeft, 0, 5, 5);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(pressedAtClick);
  EXPECT_EQ(b->CurrentGlyph(), &pressed);
  b->MouseUp(mbLeft, 0, 5, 5);
  EXPECT_EQ(clicks, 1);  // not again on the release
  EXPECT_EQ(b->CurrentGlyph(), &normal);
  // Disabled without a disabled picture: nothing of its own is painted.
  b->SetEnabled(false);
  EXPECT_EQ(b->CurrentGlyph(), nullptr);
  img = form.GrabImage();
  EXPECT_EQ(FromQColor(QColor(img.pixel(20, 20))), clWhite);
}

TEST_F(WinObjTest, VerticalLabelAnglesAndRegisteredSign) {
  TQuorVerticalLabel label(nullptr);
  EXPECT_EQ(label.Angle(), ag45);
  EXPECT_EQ(label.Align(), alBottom);
  EXPECT_EQ(label.Color(), 16645629);
  label.IntToAngle(60);
  EXPECT_EQ(label.Angle(), ag45);
  label.IntToAngle(270);
  EXPECT_EQ(label.Angle(), ag270);
  // The angle in tenths of a degree: 270 * 10.
  EXPECT_EQ(label.AngleMul(), 2700);
  label.IntToAngle(0);
  label.SetLabelCaption("Quor®X");
  auto runs = label.LayoutRuns();
  // The sign splits the caption into "Quor", the small sign and "X". Every run starts where the
  // text before it ends.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].Text, "Quor");
  EXPECT_TRUE(runs[1].Small);
  EXPECT_EQ(runs[1].X, label.Canvas().TextWidth("Quor"));
  EXPECT_GT(runs[1].Y, 0);  // bottom of the small cell on the bottom of the normal one
  EXPECT_GT(runs[2].X, runs[1].X);
  label.SetAngle(ag135);  // diagonal: no advance, no sign
  runs = label.LayoutRuns();
  // The sign's run is dropped, and both remaining runs start at the same X.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].X, runs[0].X);
  label.SetAngle(ag90);
  label.SetAutoSize(true);
  label.SetLabelCaption("Hoch");
  EXPECT_GT(label.Height(), label.Width());
}

TEST_F(WinObjTest, TransparentCheckBoxTogglesAndShowsATick) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 40);
  form.SetColor(clWhite);
  auto* box = new TTransparentCheckbox(&form);
  box->SetParent(&form);
  box->SetBounds(5, 5, 120, 20);
  box->SetCaption("Titel");
  int clicks = 0;
  box->OnClick = [&](TObject*) { ++clicks; };
  box->SetChecked(false);
  // Setting the value it already has raises no event, whereas a real change in code counts as a
  // click.
  EXPECT_EQ(clicks, 0);
  box->SetChecked(true);
  EXPECT_EQ(clicks, 1);
  box->Click();
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(clicks, 2);
  box->DblClick();  // double-click event, then a click
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(clicks, 3);
  // Counts the dark pixels inside the box. The inset of two pixels leaves out the box's own
  // border, which would otherwise count as a tick; Left and Top turn the box's coordinates into
  // those of the form.
  auto darkInBox = [&] {
    QImage img = form.GrabImage();
    TRect r = box->BoxRect();
    int dark = 0;
    for (int y = r.Top + 2; y < r.Bottom - 2; ++y)
      for (int x = r.Left + 2; x < r.Right - 2; ++x)
        if (qGray(img.pixel(box->Left() + x, box->Top() + y)) < 100) ++dark;
    return dark;
  };
  EXPECT_GT(darkInBox(), 3);
  box->SetChecked(false);
  EXPECT_EQ(darkInBox(), 0);
  box->SetAutoSize(true);
  // The 13 pixel box, the text and 5 pixels of spacing.
  EXPECT_EQ(box->Width(), 13 + box->Canvas().TextWidth("Titel") + 5);
}

TEST_F(WinObjTest, PlaceHolderReportsItsDestructionAndSharedBitmapsExist) {
  int destroyed = 0;
  auto* p = new TPlaceHolderControl(nullptr);
  // The event arrives from within the destructor, so the sender is good for comparing its address
  // but should not be used as a working control.
  p->OnDestroy = [&](TObject* s) {
    EXPECT_EQ(s, p);
    ++destroyed;
  };
  delete p;
  EXPECT_EQ(destroyed, 1);

  InitializeWinObj();
  ASSERT_NE(WinObjBitmap("PFEILLINKS"), nullptr);
  EXPECT_FALSE(WinObjBitmap("PFEILLINKS")->Empty());
  EXPECT_TRUE(WinObjBitmap("PFEILLINKS")->Transparent());
  EXPECT_FALSE(WinObjBitmap("BOTTOMPANEL_HELP")->Empty());
  EXPECT_EQ(WinObjBitmap("NICHTDA"), nullptr);
  FinalizeWinObj();
  // After this the lookup gives null, so a pointer fetched earlier must not be kept beyond
  // FinalizeWinObj.
  EXPECT_EQ(WinObjBitmap("PFEILLINKS"), nullptr);
}

}  // namespace
}  // namespace quor
