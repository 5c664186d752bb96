#pragma once
// Styled painting of control parts: whether the platform's visual style is in use, the styled
// check-box element by state, and the classic check-box frame control that stands in when the
// style cannot draw.

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

namespace quor {

enum class TCheckBoxMouseState { cbmNormal, cbmHot, cbmPressed };
using enum TCheckBoxMouseState;

struct TCheckBoxElementState {
  bool Checked = false;
  bool Grayed = false;
  bool Disabled = false;
  TCheckBoxMouseState Mouse = cbmNormal;
};

// True while the platform's visual style paints controls (and a style exists to paint with).
bool StyleServicesEnabled();
// Switches styled painting off or on for the whole process (the classic look).
void SetStyleServicesEnabled(bool Value);

// Draws the style's check-box element, Size square and centred in R; false when the style
// cannot draw it (nothing is drawn then).
bool DrawThemedCheckBox(TCanvas& Canvas, const TRect& R, TPoint Size, const TCheckBoxElementState& State);
// The classic frame control: a sunken white box (grey when inactive), ticked when checked.
void DrawFrameControlCheckBox(TCanvas& Canvas, const TRect& R, TPoint Size, bool Checked, bool Inactive);

// Header sections drawn by the style: state 1 normal, 2 hot, 3 pressed. False when the style
// cannot draw (nothing is drawn then).
bool DrawThemedHeaderSection(TCanvas& Canvas, const TRect& R, int State);
// Size of the style's sort arrow; (0, 0) without a style.
TPoint ThemedSortArrowSize();
// The style's sort arrow (pointing up when Up) centred in R; false without a style.
bool DrawThemedSortArrow(TCanvas& Canvas, const TRect& R, bool Up);
// The style's radio button, Size square and centred in R; false without a style.
bool DrawThemedRadioButton(TCanvas& Canvas, const TRect& R, TPoint Size, bool Checked, bool Enabled);

}  // namespace quor
