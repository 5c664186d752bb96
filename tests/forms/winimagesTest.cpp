/*
 * Tests the shared image lists and the caches built on them: which list is chosen for a screen
 * density, colour style or background, and when a cached picture is handed out again. Density and
 * style are global settings that the tests switch between calls, so the order of the statements
 * matters. Scaling a control by the font height is checked as well.
 */
#include "forms/winimages.h"

#include "FormsTestSupport.h"
#include "forms/winbase.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Resources.h"

namespace quor {
namespace {

class ImagesTest : public test::FormsTest {
 protected:
  // The shared images are released first, while the environment of the base fixture still exists.
  void TearDown() override {
    FinalizeWinImages();
    test::FormsTest::TearDown();
  }
};

TEST_F(ImagesTest, ColorBrightness) {
  // White reaches 254, not 255, so a threshold must not expect the full byte range.
  EXPECT_EQ(TGraphicTools::GetColorBrightness(clWhite), 254);
  EXPECT_EQ(TGraphicTools::GetColorBrightness(clLime), 149);
  EXPECT_EQ(TGraphicTools::GetColorBrightness(clBlack), 0);
  EXPECT_EQ(TGraphicTools::GetColorBrightness(RGB(100, 100, 100)), 100);  // 99.8
}

TEST_F(ImagesTest, ListsByDensityStyleAndBackground) {
  TdmImages* dm = dmImages();
  // Repeated calls return the same module.
  EXPECT_EQ(dm, dmImages());
  EXPECT_EQ(dm->Tag(), 9382);
  EXPECT_EQ(dm->ComponentCount(), 32);
  EXPECT_EQ(dm->OtherIcons96dpi24x24->Count(), 25);
  EXPECT_EQ(dm->ComboButtons144dpiNormal->Width(), 24);
  EXPECT_EQ(dm->ComboButtons144dpiNormal->Height(), 28);
  EXPECT_EQ(dm->ComboButtons96dpiSmall->DrawingStyle(), dsNormal);
  struct Case {
    int ppi;
    bool small;
    TImageList* expected;
  };
  // A density between two steps takes the lower list, 110 the one for 96, and 192 stays with the
  // largest, the one for 144.
  const Case cases[] = {
      {96, false, dm->ComboButtons96DpiNormalOffice2016}, {96, true, dm->ComboButtons96DpiSmallOffice2016},
      {120, false, dm->ComboButtons120DpiNormalOffice2016}, {144, true, dm->ComboButtons144DpiSmallOffice2016},
      {192, false, dm->ComboButtons144DpiNormalOffice2016}, {110, false, dm->ComboButtons96DpiNormalOffice2016},
  };
  for (const Case& c : cases) {
    screen->SetPixelsPerInch(c.ppi);
    EXPECT_EQ(dm->ComboButtons(c.small), c.expected) << c.ppi;
  }
  screen->SetPixelsPerInch(192);
  // Unlike the combo buttons, these icons go back to the 96 dpi list at 192.
  EXPECT_EQ(dm->OtherIcons24x24(), dm->OtherIcons96dpi24x24);
  screen->SetPixelsPerInch(144);
  EXPECT_EQ(dm->OtherIcons24x24(), dm->OtherIcons144dpi24x24);
  TPavilexColors::SetColorStyle(cs_2010_silver);
  EXPECT_EQ(dm->ComboButtons(false), dm->ComboButtons144dpiNormal);
  // The style is a static setting, so it applies to later calls until it is set again.
  TPavilexColors::SetColorStyle(cs_2016_white);
  screen->SetPixelsPerInch(96);
  // Brightness exactly 126 takes the dark-background list.
  TColor c126 = RGB(126, 126, 126);
  EXPECT_EQ(TGraphicTools::GetColorBrightness(c126), 126);
  EXPECT_EQ(dm->GetArticleWarnings(c126), dm->ArticleWarningsDarkBackground);
  EXPECT_EQ(dm->GetArticleWarnings(clWhite), dm->ArticleWarnings);
}

TEST_F(ImagesTest, ComboButtonBitmapsAreCachedByKeyOnly) {
  TBitmap* a = GetComboButtonBitmap(true, 3);
  // The same pointer comes back, so a caller must not free the bitmap.
  EXPECT_EQ(GetComboButtonBitmap(true, 3), a);
  EXPECT_EQ(a->Width(), 12);
  screen->SetPixelsPerInch(144);  // the key holds no density: the first bitmap stays
  EXPECT_EQ(GetComboButtonBitmap(true, 3), a);
  EXPECT_NE(GetComboButtonBitmap(false, 3), a);
}

TEST_F(ImagesTest, ResourceGraphicsAreCachedAndMissingOnesTriedAgain) {
  TResourceGraphicList list(nullptr);
  // This miss must not be remembered, or the picture registered next would never be found.
  EXPECT_EQ(list.GetGraphic("TESTBILD"), nullptr);
  RegisterBitmapResource("TESTBILD", [] {
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    return img;
  });
  TGraphic* g = list.GetGraphic("TESTBILD");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Width(), 4);
  EXPECT_EQ(list.GetGraphic("TESTBILD"), g);
  // The registration is global and would otherwise remain for other tests.
  UnregisterBitmapResource("TESTBILD");
}

TEST_F(ImagesTest, ScalingByFontHeightOnlyAwayFrom96Dpi) {
  TQuorBaseForm form(nullptr);
  auto* p = new TPanel(&form);
  p->SetParent(&form);
  p->SetBounds(0, 0, 130, 26);
  ScaleControlByFontHeight(&form, p);
  EXPECT_EQ(p->Width(), 130);
  screen->SetPixelsPerInch(144);
  TCanvas& c = form.Canvas();
  c.Font().Assign(form.Font());
  // Measured with the form's font, as the expected factor is this height over 13: a height of 26
  // would double the width to 260.
  int h = c.TextHeight("0");
  ScaleControlByFontHeight(&form, p);
  EXPECT_EQ(p->Width(), 130 * h / 13);
}

}  // namespace
}  // namespace quor
