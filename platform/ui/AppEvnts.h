#pragma once
// Application events: a component that sees the key messages of every window of the application
// before the window does (OnMessage), as the platform's message loop hands them out.

#include <functional>

#include "platform/ui/Classes.h"
#include "platform/ui/Types.h"

namespace quor {

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;

// A key message: WParam the virtual key, Shift the modifiers held. A message with Alt held is a
// system key message.
struct TMsg {
  uint32_t message = 0;
  intptr_t wParam = 0;
  intptr_t lParam = 0;
  TShiftState Shift = 0;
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

}  // namespace quor
