#pragma once
// System metrics the controls measure input and layout with, taken from Qt (style hints and
// the style's pixel metrics), and the tick count from the injectable clock (Environment.h).

#include <cstdint>
#include <functional>

#include "platform/ui/Types.h"

namespace quor {

// Milliseconds between the two clicks of a double click.
int DoubleClickTime();
// Largest distance in pixels between the two clicks of a double click, per axis.
int DoubleClickWidth();
int DoubleClickHeight();
// Pixels the mouse must move with a button down before a drag starts.
int DragThreshold();
// Width of a vertical scroll bar and height of a horizontal one.
int VerticalScrollBarWidth();
int HorizontalScrollBarHeight();
// Milliseconds of the user-interface clock (GetTickCount).
uint64_t GetTickCount();

// The mouse cursor's screen position; false when it cannot be read. Tests install a reader
// (null restores the display's).
bool GetCursorPos(TPoint& P);
void SetCursorPosReader(std::function<bool(TPoint&)> Reader);

}  // namespace quor
