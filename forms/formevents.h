#pragma once
// Application-wide form events: any object can listen to the mouse-wheel, move and key events
// of one form or of all framework forms. Every TQuorBaseForm reports to the one master, which
// passes the events on to the registered listeners in registration order.

#include <memory>
#include <vector>

#include "platform/ui/Forms.h"

namespace quor {

class TQuorFormEvents : public TObject {
 public:
  explicit TQuorFormEvents(TCustomForm* AForm);
  ~TQuorFormEvents() override;
  std::string ClassName() const override { return "TQuorFormEvents"; }

  bool AllForms() const { return fAllForms; }
  void SetAllForms(bool Value) { fAllForms = Value; }
  // The form listened to; null once it is freed.
  TCustomForm* Form() const { return fFormAlive.expired() ? nullptr : fForm; }
  void SetForm(TCustomForm* Value);

  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnMove;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;

 private:
  bool fAllForms = false;
  TCustomForm* fForm = nullptr;
  std::weak_ptr<void> fFormAlive;
};

class TQuorFormEventsMaster {
 public:
  // Raises Exception "Only one instance of TQuorFormEventsMaster allowed" when one exists.
  TQuorFormEventsMaster();
  ~TQuorFormEventsMaster();
  TQuorFormEventsMaster(const TQuorFormEventsMaster&) = delete;
  TQuorFormEventsMaster& operator=(const TQuorFormEventsMaster&) = delete;

  void Register(TQuorFormEvents* Client);
  void Unregister(TQuorFormEvents* Client);
  int ClientCount() const { return static_cast<int>(fClients.size()); }

  void DoMouseWheel(TCustomForm* aForm, TShiftState Shift, int WheelDelta, TPoint MousePos,
                    bool& Handled);
  void DoKeyDown(TCustomForm* aForm, uint16_t& Key, TShiftState Shift);
  void DoKeyPress(TCustomForm* aForm, char16_t& Key);
  void DoMove(TCustomForm* aForm);

 private:
  // The listeners at the start of a dispatch, each with its token: one freed meanwhile is
  // skipped, as is one unregistered meanwhile.
  std::vector<std::pair<TQuorFormEvents*, std::weak_ptr<void>>> Snapshot() const;
  bool StillListening(const std::pair<TQuorFormEvents*, std::weak_ptr<void>>& Entry) const;
  std::vector<TQuorFormEvents*> fClients;
};

// The master, created on first call.
TQuorFormEventsMaster& FormEventsMaster();
// Frees the master (unit end).
void FinalizeFormEvents();

}  // namespace quor
