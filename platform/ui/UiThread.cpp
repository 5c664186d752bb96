#include "platform/ui/UiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <exception>

#include "platform/ui/Controls.h"

namespace quor {

bool IsUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()>& Fn) {
  if (IsUiThread()) {
    Fn();
    return;
  }
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        try {
          Fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

void QueueOnUiThread(std::function<void()> Fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app, [fn = std::move(Fn)] { SafeCall(nullptr, fn); }, Qt::QueuedConnection);
}

void QueueCall(TObject* Receiver, std::function<void()> Fn) {
  std::weak_ptr<void> token = Receiver->AliveToken();
  QueueOnUiThread([token, Receiver, fn = std::move(Fn)] {
    if (!token.expired()) SafeCall(Receiver, fn);
  });
}

void PostMessage(TControl* Receiver, uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  QueueCall(Receiver, [Receiver, Msg, WParam, LParam] { Receiver->Perform(Msg, WParam, LParam); });
}

}  // namespace quor
