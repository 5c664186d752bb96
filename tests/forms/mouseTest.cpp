/*
 * Drives the mouse emulation through its start position, its button bit mask and its wheel counter
 * in one test; the state is shared, so the order of the calls matters.
 */
#include "forms/mouse.h"

#include "FormsTestSupport.h"

namespace quor {
namespace {

using LegacyTest = test::FormsTest;

TEST_F(LegacyTest, MouseStateAfterInitialisationAndButtons) {
  legacy::InitializeMouse();
  auto& m = legacy::MouseState();
  EXPECT_EQ(m.MaxX, 799);
  EXPECT_EQ(m.MaxY, 599);
  EXPECT_EQ(m.X, 400);
  EXPECT_EQ(m.Y, 300);
  EXPECT_EQ(m.Value1, 10);
  EXPECT_EQ(m.Value2, 19);
  legacy::MouseButtonMessage(mbLeft, true, false);
  legacy::MouseButtonMessage(mbMiddle, true, false);
  EXPECT_EQ(legacy::GetMouseButtons(), 1 | 8);
  legacy::MouseButtonMessage(mbMiddle, false, false);
  EXPECT_EQ(legacy::GetMouseButtons(), 1);
  // The last argument turns the middle button's bit 8 into 4; the left button's 1 stays set.
  legacy::MouseButtonMessage(mbMiddle, true, true);
  EXPECT_EQ(legacy::GetMouseButtons(), 1 | 4);
  legacy::MouseMoveButtons(ssRight);
  EXPECT_EQ(legacy::GetMouseButtons(), 2);
  legacy::SetMouseButtons(0xFF);
  EXPECT_EQ(legacy::GetMouseButtons(), 0x0F);
  legacy::MouseWheelMessage(-120);
  legacy::MouseWheelMessage(-120);
  legacy::MouseWheelMessage(120);
  // The three messages add up to -120, one notch down; reading with true clears the counter.
  EXPECT_EQ(legacy::GetMouseWheel(true), -1);
  EXPECT_EQ(legacy::GetMouseWheel(false), 0);
}

}  // namespace
}  // namespace quor
