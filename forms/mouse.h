#pragma once
// The legacy mouse state and text screen of an old screen program: buttons, wheel counter and
// position as such a program expects them, and a screen drawn on a paint box's canvases.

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

// Screen.
void SetPaintBox(TPaintBox* PaintBox);
void SetCanvas(int Index, TCanvas* Canvas);  // index 1 or 2
void SetClearWhite(bool Value);
void SetFillColor(TColor Value);
// False (after the fatal error "VESA8:CheckCanvas" / "Kein Canvas zugewiesen.") when a canvas is
// missing.
bool CheckCanvas();
void GetScreenSize(int& Width, int& Height);
int GetMaxX();
int GetMaxY();
void ClearScreen();
void FillBoth(const TRect& R, TColor Colour);

}  // namespace quor::legacy
