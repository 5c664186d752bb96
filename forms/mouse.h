#pragma once
// The legacy mouse state of an old screen program: buttons, wheel counter and position as such a
// program expects them.

#include <array>
#include <cstdint>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Graphics.h"

namespace quor::legacy {

// Mouse.
struct TMouseState {
  uint8_t Buttons = 0;  // bit 1 left, 2 right, 4 and 8 middle
  int32_t Wheel = 0;
  int32_t MaxX = 799, MaxY = 599, MinX = 0, MinY = 0;
  int32_t X = 400, Y = 300;
  int32_t Value1 = 10, Value2 = 19;
  std::array<int8_t, 11> CursorSettings{};
};
TMouseState& MouseState();
// Zeroes the state; extent Width x Height, position at the centre.
void MouseReset(int32_t Width, int32_t Height);
// Start of the unit: Reset(800, 600) and the cursor settings.
void InitializeMouse();
uint8_t GetMouseButtons();
void SetMouseButtons(uint8_t Buttons);
void SetMouseButton(uint8_t Bit, bool Down);
void SetMouseWheel(int32_t Value);
int32_t GetMouseWheel(bool Reset);

// Feeding from the program form's paint box.
void MouseButtonMessage(TMouseButton Button, bool Down, bool DoubleClick);
void MouseMoveButtons(TShiftState Shift);
void MouseWheelMessage(int WheelDelta);

}  // namespace quor::legacy
