/*
 * Tests the helper routines for windows: colour names, the space that child controls need, walking
 * a control tree, visibility and focus, shortcut letters, monitors, gradients and text measuring.
 * Most tests build a small control tree or bitmap of their own and compare exact numbers. The
 * gradient tests check the computed mesh first and then the painted pixels, which need looser
 * limits at the edges.
 */
#include "forms/winbasics.h"

#include <QImage>

#include "FormsTestSupport.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

using WinBasicsTest = test::FormsTest;

TEST_F(WinBasicsTest, ColorToNameOfStandardAndOtherColours) {
  struct Case {
    TColor color;
    bool rgb;
    const char* name;
  };
  // The flag matters for colours without a name: true gives the RGB text, false an empty one.
  // 1193046 is hexadecimal 123456, and red is the lowest byte, so the parts are 86, 52 and 18.
  const Case cases[] = {
      {8421504, false, "Grau"},   {0, false, "Schwarz"},      {16777215, true, "Weiß"},
      {13882323, false, "Hellgrau"}, {536870911, false, "Ohne"}, {65280, false, "Grasgrün"},
      {1193046, true, "RGB(86, 52, 18)"}, {1193046, false, ""},
  };
  for (const Case& c : cases) {
    // The preset text shows that the name is written even when none is found.
    std::string name = "unchanged";
    ColorToName(c.color, c.rgb, name);
    EXPECT_EQ(name, c.name) << c.color;
  }
}

TEST_F(WinBasicsTest, ControlsExtentCountsFreeAndAlignedChildren) {
  TPanel box(nullptr);
  // Without a bevel the border width of 3 remains, which takes 2 * 3 = 6 from the client size in
  // both directions.
  box.SetBevelOuter(bvNone);
  box.SetBorderWidth(3);
  box.SetBounds(0, 0, 400, 300);
  auto* right = new TPanel(&box);
  right->SetParent(&box);
  right->SetWidth(50);
  right->SetAlign(alRight);
  auto* free = new TPanel(&box);
  free->SetParent(&box);
  free->SetBounds(10, 10, 100, 20);
  TPoint extent;
  // Starting at -1 proves that both values are written, also the 0 for a missing bottom control.
  int rightWidth = -1, bottomHeight = -1;
  GetControlsExtent(&box, extent, rightWidth, bottomHeight);
  // The panel's border counts as the difference between its size and its client size.
  EXPECT_EQ(extent, (TPoint{110 + 6, 30 + 6}));
  // The right-aligned panel is reported here and is not part of the extent, which comes from the
  // free panel at 10 + 100 and 10 + 20.
  EXPECT_EQ(rightWidth, 50);
  EXPECT_EQ(bottomHeight, 0);

  // A bottom-aligned child adds its height; a hidden one does not count.
  auto* bottom = new TPanel(&box);
  bottom->SetParent(&box);
  bottom->SetHeight(25);
  bottom->SetAlign(alBottom);
  auto* hidden = new TPanel(&box);
  hidden->SetParent(&box);
  hidden->SetBounds(0, 0, 900, 900);
  hidden->SetVisible(false);
  GetControlsExtent(&box, extent, rightWidth, bottomHeight);
  EXPECT_EQ(bottomHeight, 25);
  EXPECT_EQ(extent.X, 116);
}

TEST_F(WinBasicsTest, ControlsExtentAsksControlsForTheSizeTheyNeed) {
  // Answers the two size queries itself, 2030 for the width and 2031 for the height, and passes
  // other messages on.
  struct Needy : TPanel {
    using TPanel::TPanel;
    void WndProc(TMessage& m) override {
      if (m.Msg == 2030) { m.Result = 300; return; }
      if (m.Msg == 2031) { m.Result = 5; return; }
      TPanel::WndProc(m);
    }
  };
  TPanel box(nullptr);
  box.SetBevelOuter(bvNone);
  box.SetBounds(0, 0, 100, 100);
  auto* n = new Needy(&box);
  n->SetParent(&box);
  n->SetBounds(5, 5, 20, 20);
  TPoint e;
  int r, b;
  GetControlsExtent(&box, e, r, b);
  // The larger of the needed and the actual size counts: 5 + 300 across, but 5 + 20 down, because
  // the needed height of 5 is below the actual 20.
  EXPECT_EQ(e, (TPoint{305, 25}));
}

TEST_F(WinBasicsTest, VisitControlsRestartsALevelWhoseChildrenChange) {
  TPanel root(nullptr);
  auto* a = new TLabel(&root);
  a->SetParent(&root);
  auto* b = new TLabel(&root);
  b->SetParent(&root);
  std::vector<TControl*> seen;
  TControl* toFree = a;
  VisitControls(&root, nullptr, nullptr, {}, [&](TControl* c, void*) {
    seen.push_back(c);
    if (c == toFree) {
      // Cleared before the delete, so that the restarted walk does not match and free the control
      // a second time.
      toFree = nullptr;
      delete a;
    }
  });
  // root, a (frees itself), restart: root, b
  ASSERT_EQ(seen.size(), 4u);
  // The root is reported twice, so a callback that changes the children must cope with repeated
  // visits. The second entry is the address of the freed label and is left out of the checks.
  EXPECT_EQ(seen[0], &root);
  EXPECT_EQ(seen[2], &root);
  EXPECT_EQ(seen[3], b);
}

TEST_F(WinBasicsTest, VisibilityAcceptsNamedInvisibleClasses) {
  TForm form(nullptr);
  form.SetVisible(true);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  auto* sheet1 = new TTabSheet(&form);
  sheet1->SetPageControl(pc);
  auto* sheet2 = new TTabSheet(&form);
  sheet2->SetPageControl(pc);
  auto* edit = new TEdit(&form);
  edit->SetParent(sheet2);
  EXPECT_FALSE(sheet2->Visible());
  // The sheet is hidden because the other page is active. Naming its class makes the test accept
  // that; an empty name accepts no exception, and a null control is not visible.
  EXPECT_TRUE(ControlIsVisible(sheet2, "TTabSheet"));
  EXPECT_FALSE(ControlIsVisible(sheet2, ""));
  EXPECT_FALSE(ControlIsVisible(nullptr, "TTabSheet"));
  EXPECT_TRUE(ControlIsOnForm(edit));
  EXPECT_TRUE(HasParentControl(edit, pc));
  EXPECT_FALSE(HasParentControl(pc, edit));
  // Focusing the edit brings its sheet to the front first.
  EXPECT_TRUE(ShowAndFocusControl(edit, true));
  EXPECT_EQ(pc->ActivePage(), sheet2);
  EXPECT_EQ(form.ActiveControl(), edit);
  // The base library's focus test reaches the same routine.
  pc->SetActivePage(sheet1);
  EXPECT_TRUE(CanFocusControl(edit, 0));
  EXPECT_EQ(pc->ActivePage(), sheet2);
  edit->SetEnabled(false);
  EXPECT_FALSE(ShowAndFocusControl(edit, true));
}

TEST_F(WinBasicsTest, AccelChar) {
  // The letter after the ampersand counts, in either case. A text without one, or with the
  // ampersand at its end, has no shortcut.
  EXPECT_TRUE(IsAccelChar("&Datei", u'd'));
  EXPECT_TRUE(IsAccelChar("Ab&brechen", u'B'));
  EXPECT_FALSE(IsAccelChar("Datei", u'D'));
  EXPECT_FALSE(IsAccelChar("Datei&", u'D'));
}

TEST_F(WinBasicsTest, MonitorOfRectIsTheOneHoldingItsTopLeftCorner) {
  screen->SetMonitors({{Bounds(0, 0, 1000, 800), Bounds(0, 0, 1000, 760), true},
                       {Bounds(1000, 0, 800, 600), Bounds(1000, 0, 800, 600), false}});
  EXPECT_EQ(FindMonitorOfRect(Bounds(1100, 10, 5, 5))->MonitorNum(), 1);
  // The corner at (-100, -100) lies on neither monitor; the result is still a monitor and not
  // null.
  EXPECT_EQ(FindMonitorOfRect(Bounds(-100, -100, 5000, 5000))->MonitorNum(), 0);
}

TEST_F(WinBasicsTest, GradientMeshByKind) {
  TRect square = Bounds(0, 0, 100, 100), wide = Bounds(0, 0, 200, 100);
  EXPECT_EQ(GradientMesh(square, clRed, clBlue, 0).Mode, TGradientMesh::gmNone);
  EXPECT_EQ(GradientMesh(square, clRed, clBlue, 9).Mode, TGradientMesh::gmNone);
  // The square needs just its corners and two triangles. On the wide rectangle two extra vertices
  // split the area further, so the diagonal bands keep their slope.
  for (uint8_t kind : {6, 8}) {
    TGradientMesh m = GradientMesh(square, clRed, clBlue, kind);
    EXPECT_EQ(m.Vertices.size(), 4u);
    EXPECT_EQ(m.Triangles.size(), 2u);
    TGradientMesh w = GradientMesh(wide, clRed, clBlue, kind);
    EXPECT_EQ(w.Vertices.size(), 6u);
    EXPECT_EQ(w.Triangles.size(), 4u);
  }
  // Kind 6 on a wide rectangle: d = 50; TR moves left to x 150, BL right to x 50; the extra
  // vertices get the colour at 100 / 150 from red to blue.
  TGradientMesh w6 = GradientMesh(wide, clRed, clBlue, 6);
  EXPECT_EQ(w6.Vertices[1].X, 150);
  EXPECT_EQ(w6.Vertices[3].X, 50);
  // Blue is 255 * 100 / 150 = 170 and red the remaining 85; mesh colours have 16 bits per channel,
  // hence the factor 256.
  EXPECT_EQ(w6.Vertices[4].Blue, 170 * 256);
  EXPECT_EQ(w6.Vertices[4].Red, 85 * 256);
  // Kind 5: TL start, BR end, TR at width / diagonal (100 / 141).
  TGradientMesh k5 = GradientMesh(square, clBlack, clWhite, 5);
  EXPECT_EQ(k5.Vertices[0].Red, 0);
  EXPECT_EQ(k5.Vertices[2].Red, 255 * 256);
  // 255 * 100 / 141 = 180.9, rounded to 181.
  EXPECT_EQ(k5.Vertices[1].Red, 181 * 256);
  // A system colour holds an index instead of red, green and blue parts, so no mesh can be
  // computed from it.
  EXPECT_THROW(GradientMesh(square, clBtnFace, clBlue, 1), ERangeError);
}

TEST_F(WinBasicsTest, GradientsPaintFromStartToEnd) {
  TBitmap bmp(40, 40);
  bmp.Canvas().Brush().Color = clWhite;
  bmp.Canvas().FillRect(Bounds(0, 0, 40, 40));
  DrawGradient(bmp.Canvas(), Bounds(0, 0, 40, 40), clBlack, clRed, 1);
  // Rows just inside the edges are read, with some tolerance for the steps between start and end.
  EXPECT_LT(GetRValue(bmp.Pixel(20, 1)), 20);
  EXPECT_GT(GetRValue(bmp.Pixel(20, 38)), 230);
  EXPECT_EQ(GetBValue(bmp.Pixel(20, 38)), 0);
  DrawGradient(bmp.Canvas(), Bounds(0, 0, 40, 40), clBlack, clRed, 3);
  EXPECT_GT(GetRValue(bmp.Pixel(5, 19)), 220);  // end colour at the middle line
  EXPECT_LT(GetRValue(bmp.Pixel(5, 39)), 20);   // start again at the bottom

  // Line gradient with factor 0.5: the end colour after half the lines, clamped beyond.
  TBitmap lines(10, 21);
  DrawLineGradient(lines.Canvas(), Bounds(0, 0, 10, 20), clBlack, clWhite, false, 0.5f);
  // Factor 0.5 spreads the change over 10 of the 20 lines. The first line is already one step on:
  // 255 / 10 = 25.5, cut to 25.
  EXPECT_EQ(lines.Pixel(3, 0), RGB(25, 25, 25));
  EXPECT_EQ(lines.Pixel(3, 10), clWhite);
  EXPECT_EQ(lines.Pixel(3, 20), clWhite);
}

TEST_F(WinBasicsTest, MeasuresTextWithWordWrap) {
  TFont font;
  TPoint one, wrapped;
  CalcTextBounds("eins zwei drei vier", 2000, &font, one, true);
  // Half the measured width forces a break, so the text must grow in height while staying within
  // the limit.
  CalcTextBounds("eins zwei drei vier", one.X / 2, &font, wrapped, false);
  EXPECT_GT(one.X, 20);
  EXPECT_GT(wrapped.Y, one.Y);
  EXPECT_LE(wrapped.X, one.X / 2);
}

}  // namespace
}  // namespace quor
