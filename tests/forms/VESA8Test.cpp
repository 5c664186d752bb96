/*
 * Checks the screen size reported with and without a paint box, and the fatal error raised when
 * clearing without a canvas. Paint box and canvases are global, so each test sets them first.
 */
#include "forms/VESA8.h"

#include "FormsTestSupport.h"
#include "base/Basics.h"
#include "platform/ui/Forms.h"

namespace quor {
namespace {

using LegacyScreenTest = test::FormsTest;

TEST_F(LegacyScreenTest, ScreenSize) {
  legacy::SetPaintBox(nullptr);
  int w = 0, h = 0;
  test::UseFixedScreen(640, 480);
  legacy::GetScreenSize(w, h);
  EXPECT_EQ(w, 800) << "without a paint box at least 800 by 600";
  EXPECT_EQ(h, 600);
  TForm form(nullptr);
  form.SetClientWidth(20);
  form.SetClientHeight(10);
  auto* box = new TPaintBox(&form);
  box->SetParent(&form);
  box->SetBounds(0, 0, 30, 20);
  legacy::SetPaintBox(box);
  legacy::GetScreenSize(w, h);
  // The box is only 30 by 20 on a form of 20 by 10, so both sides are raised to 50.
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 50);
  legacy::SetPaintBox(nullptr);
}

TEST_F(LegacyScreenTest, ClearWithoutCanvasIsAFatalError) {
  legacy::SetCanvas(1, nullptr);
  legacy::SetCanvas(2, nullptr);
  std::string reported;
  // The handler writes to a local, so the old one is put back right after the call.
  auto old = SetFatalErrorHandler([&](const std::string& Msg, const std::string& Detail, const std::exception*) {
    reported = Msg + "|" + Detail;
  });
  legacy::ClearScreen();
  SetFatalErrorHandler(old);
  EXPECT_EQ(reported, "VESA8:CheckCanvas|Kein Canvas zugewiesen.");
}

}  // namespace
}  // namespace quor
