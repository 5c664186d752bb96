#include "platform/ui/UiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/ui/Controls.h"
#include "platform/ui/NestedLoop.h"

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
        THold hold(nullptr, TRoad::UiThreadCall);
        try {
          Fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

namespace {
std::mutex gUiWaitLock;
std::condition_variable gUiWaitChanged;
int gUiWaits = 0;  // open TUiThreadWaits scopes
}  // namespace

TUiThreadWaits::TUiThreadWaits() : fMarked(IsUiThread()) {
  if (!fMarked) return;
  {
    std::lock_guard lock(gUiWaitLock);
    ++gUiWaits;
  }
  gUiWaitChanged.notify_all();
}

TUiThreadWaits::~TUiThreadWaits() {
  if (!fMarked) return;
  std::lock_guard lock(gUiWaitLock);
  --gUiWaits;
}

TUiCall RunOnUiThreadUnlessItWaits(std::function<void()> Fn, std::chrono::milliseconds MaxWait) {
  if (IsUiThread()) {
    Fn();
    return TUiCall::Ran;
  }
  struct TState {
    bool started = false, dropped = false, done = false, leftAlone = false;
    std::exception_ptr error;
  };
  auto state = std::make_shared<TState>();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state, fn = std::move(Fn)] {
        {
          std::lock_guard lock(gUiWaitLock);
          if (state->dropped) return;
          state->started = true;
        }
        gUiWaitChanged.notify_all();
        std::exception_ptr error;
        try {
          THold hold(nullptr, TRoad::UiThreadCall);
          fn();
        } catch (...) {
          error = std::current_exception();
        }
        bool waited;
        {
          std::lock_guard lock(gUiWaitLock);
          state->done = true;
          state->error = error;
          waited = !state->leftAlone;
        }
        gUiWaitChanged.notify_all();
        if (error && !waited) SafeCall(nullptr, [error] { std::rethrow_exception(error); });
      },
      Qt::QueuedConnection);
  std::unique_lock lock(gUiWaitLock);
  if (!gUiWaitChanged.wait_for(lock, MaxWait, [&] { return state->started || gUiWaits > 0; })) {
    state->dropped = true;
    return TUiCall::Dropped;
  }
  gUiWaitChanged.wait(lock, [&] { return state->done || gUiWaits > 0; });
  if (!state->done) {
    state->leftAlone = true;
    return TUiCall::Later;
  }
  if (state->error) std::rethrow_exception(state->error);
  return TUiCall::Ran;
}

void QueueOnUiThread(std::function<void()> Fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [fn = std::move(Fn)] {
        THold hold(nullptr, TRoad::QueuedCall);
        SafeCall(nullptr, fn);
      },
      Qt::QueuedConnection);
}

void QueueCall(TObject* Receiver, std::function<void()> Fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  std::weak_ptr<void> token = Receiver->AliveToken();
  QMetaObject::invokeMethod(
      app,
      [token, Receiver, fn = std::move(Fn)] {
        if (token.expired()) return;
        THold hold(Receiver, TRoad::QueuedCall);
        SafeCall(Receiver, fn);
      },
      Qt::QueuedConnection);
}

void PostFromWorker(QObject* Context, const TObject* Receiver, std::weak_ptr<void> ReceiverAlive,
                    std::function<void()> Fn) {
  QMetaObject::invokeMethod(
      Context,
      [Receiver, alive = std::move(ReceiverAlive), fn = std::move(Fn)] {
        if (Receiver && alive.expired()) return;
        THold hold(Receiver, TRoad::WorkerPost);
        SafeCall(const_cast<TObject*>(Receiver), fn);
      },
      Qt::QueuedConnection);
}

void PostMessage(TControl* Receiver, uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  QueueCall(Receiver, [Receiver, Msg, WParam, LParam] { Receiver->Perform(Msg, WParam, LParam); });
}

}  // namespace quor
