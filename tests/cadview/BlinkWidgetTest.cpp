#include <gtest/gtest.h>

#include <QColor>
#include <QWidget>

#include "cad/paldef.h"
#include "cadview/quorcad.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "PaintFixtures.h"
#include "support/UiTest.h"

namespace quor {
namespace {

using namespace painttest;

// The drawing painted by a paint box on a form, as the screen shows it.
struct BlinkWidgetFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
    InitializePalette();
    SetQuorCadDpi(96);
    Add(drawing, Line(0, 0, 100, 60));
    img.LoadFromVram(&drawing);
    img.NoMoveMir = true;  // one drawing unit is one pixel
    img.FaktX = img.FaktY = 25.4 / 96;
    form.SetBounds(0, 0, 160, 120);
    box = new TPaintBox(&form);
    box->SetParent(&form);
    box->SetBounds(10, 20, 120, 80);
    box->OnPaint = [this](TObject*) { img.Draw(box->Canvas(), Rect(0, 0, 120, 80)); };
    form.Show();
  }
  QImage Screen() { return form.Handle()->grab().toImage(); }
  // Red pixels on the row of the blink line (form coordinates of the box's y = 30).
  int RedOnBlinkRow() {
    const QImage s = Screen();
    int n = 0;
    for (int x = 10; x < 130; ++x) n += QColor(s.pixel(x, 50)) == QColor(Qt::red);
    return n;
  }

  tCadArray drawing{"T"};
  TQuorIMG img;
  TForm form{nullptr};
  TPaintBox* box = nullptr;
};

TEST_F(BlinkWidgetFixture, LinesAppearAndDisappearOnTheWidget) {
  const QImage before = Screen();
  EXPECT_EQ(RedOnBlinkRow(), 0);
  img.BlinkLine(0, 30, 100, 30);  // shown at once
  ASSERT_NE(img.BlinkTimerObject(), nullptr);
  EXPECT_TRUE(img.BlinkTimerObject()->Enabled());
  EXPECT_GT(RedOnBlinkRow(), 90);
  img.BlinkTimer();  // taken away again: the widget looks as before
  EXPECT_EQ(Screen(), before);
  img.BlinkTimer();
  EXPECT_GT(RedOnBlinkRow(), 90);
  // A second line restarts the blink: both are shown.
  img.BlinkLine(50, 0, 50, 70);
  const QImage both = Screen();
  EXPECT_EQ(QColor(both.pixel(60, 30)), QColor(Qt::red));
  EXPECT_EQ(QColor(both.pixel(20, 50)), QColor(Qt::red));
  // Emptied: the next step hides the lines, the one after stops the timer.
  img.BlinkClearAll();
  img.BlinkTimer();
  EXPECT_EQ(Screen(), before);
  img.BlinkTimer();
  EXPECT_FALSE(img.BlinkTimerObject()->Enabled());
  EXPECT_EQ(Screen(), before);
}

TEST(BlinkWidget, StepsAfterTheWidgetIsGoneDoNothing) {
  test::EnsureUi();
  tCadArray drawing{"T"};
  Add(drawing, Line(0, 0, 100, 60));
  TQuorIMG img;
  img.LoadFromVram(&drawing);
  {
    TForm form(nullptr);
    form.SetBounds(0, 0, 100, 100);
    auto* box = new TPaintBox(&form);
    box->SetParent(&form);
    box->SetBounds(0, 0, 90, 90);
    box->OnPaint = [&](TObject*) { img.Draw(box->Canvas(), Rect(0, 0, 90, 90)); };
    form.Show();
    img.BlinkLine(0, 30, 100, 30);
    (void)form.Handle()->grab();
  }
  // The form and its canvas are gone: the steps neither paint nor keep the timer running.
  img.BlinkTimer();
  img.BlinkTimer();
  EXPECT_FALSE(img.BlinkTimerObject()->Enabled());
}

}  // namespace
}  // namespace quor
