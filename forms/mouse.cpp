/*
 * Keeps one global mouse state that window messages write and the old program reads. Button and
 * wheel messages change it through the setters or directly, and the wheel counter adds up until a
 * reader resets it. InitializeMouse() sets up the start values.
 */
#include "forms/mouse.h"

namespace quor::legacy {

namespace {
TMouseState gMouse;
}  // namespace

TMouseState& MouseState() { return gMouse; }

void MouseReset(int32_t Width, int32_t Height) {
  gMouse = TMouseState{};
  gMouse.CursorSettings.fill(0);
  gMouse.Buttons = 0;
  gMouse.Wheel = 0;
  gMouse.MinX = gMouse.MinY = 0;
  // Coordinates count from 0, so a width of 800 gives MaxX 799 and X 400.
  gMouse.MaxX = Width - 1;
  gMouse.MaxY = Height - 1;
  gMouse.X = Width / 2;
  gMouse.Y = Height / 2;
  gMouse.Value1 = 10;
  gMouse.Value2 = 19;
}

void InitializeMouse() {
  MouseReset(800, 600);
  gMouse.CursorSettings = {7, -1, 2, 2, 1, 0, 0, 0, 0, 0, 0};
}

uint8_t GetMouseButtons() { return gMouse.Buttons; }
void SetMouseButtons(uint8_t Buttons) { gMouse.Buttons = Buttons & 0x0F; }
void SetMouseButton(uint8_t Bit, bool Down) {
  if (Down)
    gMouse.Buttons = static_cast<uint8_t>((gMouse.Buttons | Bit) & 0x0F);
  else
    gMouse.Buttons = static_cast<uint8_t>(gMouse.Buttons & ~Bit & 0x0F);
}
void SetMouseWheel(int32_t Value) { gMouse.Wheel = Value; }
int32_t GetMouseWheel(bool Reset) {
  int32_t v = gMouse.Wheel;
  if (Reset) gMouse.Wheel = 0;
  return v;
}

void MouseButtonMessage(TMouseButton Button, bool Down, bool DoubleClick) {
  switch (Button) {
    case mbLeft: SetMouseButton(1, Down); break;
    case mbRight: SetMouseButton(2, Down); break;
    case mbMiddle:
      // A press sets 8 and a double click 4; the release does not tell which it was, so it clears
      // both.
      if (Down)
        SetMouseButton(DoubleClick ? 4 : 8, true);
      else
        SetMouseButton(4 | 8, false);
      break;
  }
}

void MouseMoveButtons(TShiftState Shift) {
  SetMouseButton(1, Shift & ssLeft);
  SetMouseButton(2, Shift & ssRight);
  SetMouseButton(4, Shift & ssMiddle);
}

// Counts one step per message whatever the size: -240 gives -1, 120 gives +1.
void MouseWheelMessage(int WheelDelta) { gMouse.Wheel += WheelDelta < 0 ? -1 : 1; }

}  // namespace quor::legacy
