#pragma once
// Application events: a component that sees the messages of every window of the application
// before the window does (OnMessage), as the platform's message loop hands them out: keys, mouse
// buttons and moves, the wheel, dropped files and messages posted through PostAppMessage.

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Types.h"

namespace quor {

class TControl;
class TWinControl;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_DROPFILES = 0x0233;

// Key flags of a mouse message's first argument.
constexpr intptr_t MK_LBUTTON = 0x0001;
constexpr intptr_t MK_RBUTTON = 0x0002;
constexpr intptr_t MK_SHIFT = 0x0004;
constexpr intptr_t MK_CONTROL = 0x0008;
constexpr intptr_t MK_MBUTTON = 0x0010;

// A message of the application's loop.
// Keys: wParam the virtual key, Shift the modifiers held (a message with Alt held is a system key
// message). Mouse: wParam the key flags (MK_*; for WM_MOUSEWHEEL the turn in the high word as
// a signed 16-bit number, 120 a notch away from the user), lParam the client point of hwnd as
// x | y << 16, pt the screen point. WM_DROPFILES: Files. hwnd: the window the message goes to.
struct TMsg {
  uint32_t message = 0;
  intptr_t wParam = 0;
  intptr_t lParam = 0;
  TShiftState Shift = 0;
  TWinControl* hwnd = nullptr;
  TPoint pt{0, 0};
  std::vector<std::string> Files;
};

class TApplicationEvents : public TComponent {
 public:
  explicit TApplicationEvents(TComponent* AOwner);
  ~TApplicationEvents() override;
  std::string ClassName() const override { return "TApplicationEvents"; }

  // Handled = true consumes the message: the window never sees it.
  std::function<void(TMsg& Msg, bool& Handled)> OnMessage;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;

  // Hands a message to every component's OnMessage in creation order; true when handled.
  static bool Dispatch(TMsg& Msg);
};

// Posts a message through the application's loop: once the user-interface thread handles events,
// OnMessage sees it first; unless handled (or neutralised to WM_NULL) it is then performed on the
// receiver (dropped when the receiver is gone). Receiver may be null (a message to the thread).
void PostAppMessage(TControl* Receiver, uint32_t Msg, intptr_t WParam = 0, intptr_t LParam = 0);

// Lets a window accept files dropped on it (WM_DROPFILES through the application's loop; unless
// handled there, the window gets WM_DROPFILES with LParam pointing to the file list).
void DragAcceptFiles(TWinControl* Control, bool Accept);

}  // namespace quor
