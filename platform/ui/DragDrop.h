#pragma once
// Dragging of controls within the process: a control starts a drag (BeginDrag), the controls
// under the mouse are asked whether they accept it (DragOver with enter, move and leave), the
// release drops it (DragDrop) and Esc cancels it. The mouse and keys reach the drag through an
// event filter on the application; the entry points below do the same for tests and for code
// that moves a drag itself. No platform drag (QDrag) is involved, so it runs offscreen.

#include <functional>

#include "platform/ui/Types.h"

namespace quor {

class TControl;

// The control being dragged, nullptr when no drag runs.
TControl* DragSource();
// The control the drag is over (accepting or not), nullptr when none.
TControl* DragTarget();
// True when the current target accepted the drag at the last move.
bool DragAccepted();

// Starts a drag of Source: at once, or once the mouse moved Threshold pixels (negative: the
// system drag threshold) from where it was when the drag was asked for.
void StartDrag(TControl* Source, bool Immediate, int Threshold);
// The mouse moved to a screen position / was released there; Esc. Entry points of the event
// filter and of tests.
void DragMouseMove(TPoint ScreenPos);
void DragMouseUp(TPoint ScreenPos);
void DragCancel();
// Ends the drag: drops on the current target when Drop and the target accepts, else cancels.
void FinishDrag(bool Drop);

// Finds the control at a screen position; the default looks through the visible top-level
// windows. Tests may replace it (nullptr restores the default).
using TDragTargetFinder = std::function<TControl*(TPoint ScreenPos)>;
void SetDragTargetFinder(TDragTargetFinder Finder);

// Called by a control's destructor: a drag from or over it ends without touching it again.
void DragControlGone(TControl* Control);

}  // namespace quor
