/*
 * Holds the paint box, two canvases and clearing colours of a text screen and does its basic
 * drawing. The setters fill shared state that the other functions read, so both canvases must be
 * set before ClearScreen draws. Sizes come from GetScreenSize, which GetMaxX and GetMaxY turn into
 * last coordinates.
 */
#include "forms/VESA8.h"

#include <algorithm>

#include "base/Basics.h"
#include "platform/ui/Forms.h"

namespace quor::legacy {

namespace {
TPaintBox* gPaintBox = nullptr;
TCanvas* gCanvas[2] = {nullptr, nullptr};
bool gClearWhite = false;
TColor gFillColor = clBlack;
}  // namespace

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
    // The larger of paint box and form counts, but at least 50: widths 640 and 800 give 800.
    // Without a parent form its share is 0.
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
    // A missing canvas is skipped without an error here, unlike in ClearScreen.
    if (!c) continue;
    c->Pen().Color = Colour;
    c->Brush().Color = Colour;
    c->FillRect(R);
  }
}

}  // namespace quor::legacy
