#include "forms/mouse.h"

#include <algorithm>

#include "base/Basics.h"
#include "platform/ui/Forms.h"

namespace quor::legacy {

namespace {
TMouseState gMouse;
TPaintBox* gPaintBox = nullptr;
TCanvas* gCanvas[2] = {nullptr, nullptr};
bool gClearWhite = false;
TColor gFillColor = clBlack;
}  // namespace

TMouseState& MouseState() { return gMouse; }

void MouseReset(int32_t Width, int32_t Height) {
  gMouse = TMouseState{};
  gMouse.CursorSettings.fill(0);
  gMouse.Buttons = 0;
  gMouse.Wheel = 0;
  gMouse.MinX = gMouse.MinY = 0;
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

void MouseWheelMessage(int WheelDelta) { gMouse.Wheel += WheelDelta < 0 ? -1 : 1; }

void SetPaintBox(TPaintBox* PaintBox) { gPaintBox = PaintBox; }
void SetCanvas(int Index, TCanvas* Canvas) {
  if (Index == 1 || Index == 2) gCanvas[Index - 1] = Canvas;
}
void SetClearWhite(bool Value) { gClearWhite = Value; }
void SetFillColor(TColor Value) { gFillColor = Value; }

bool CheckCanvas() {
  for (TCanvas* c : gCanvas)
    if (!c) {
      ReportFatalError("VESA8:CheckCanvas", "Kein Canvas zugewiesen.");
      return false;
    }
  return true;
}

void GetScreenSize(int& Width, int& Height) {
  if (gPaintBox) {
    TCustomForm* form = GetParentForm(gPaintBox);
    int fw = form ? form->ClientWidth() : 0, fh = form ? form->ClientHeight() : 0;
    Width = std::max({gPaintBox->ClientWidth(), fw, 50});
    Height = std::max({gPaintBox->ClientHeight(), fh, 50});
  } else {
    Width = std::max(Screen ? Screen->Width() : 0, 800);
    Height = std::max(Screen ? Screen->Height() : 0, 600);
  }
  Width = std::min(Width, 65535);
  Height = std::min(Height, 65535);
}

int GetMaxX() {
  int w, h;
  GetScreenSize(w, h);
  return w - 1;
}

int GetMaxY() {
  int w, h;
  GetScreenSize(w, h);
  return h - 1;
}

void ClearScreen() {
  if (!CheckCanvas()) return;
  TRect r = Rect(0, 0, GetMaxX(), GetMaxY());
  TCanvas& c = *gCanvas[0];
  c.Brush().Style = bsSolid;
  c.Brush().Color = gClearWhite ? clWhite : gFillColor;
  c.FillRect(r);
}

void FillBoth(const TRect& R, TColor Colour) {
  for (TCanvas* c : gCanvas) {
    if (!c) continue;
    c->Pen().Color = Colour;
    c->Brush().Color = Colour;
    c->FillRect(R);
  }
}

}  // namespace quor::legacy
