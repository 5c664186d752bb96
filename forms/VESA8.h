#pragma once
// The legacy text screen of an old screen program, drawn on a program form's paint box and its
// double buffer.

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Graphics.h"

namespace quor::legacy {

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
