#pragma once
// The user-interface thread and calls marshalled to it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/Types.h"

class QObject;

namespace quor {

class TObject;
class TControl;

// True on the thread that runs the Qt application (before it exists: always true).
bool IsUiThread();

// Runs Fn on the user-interface thread and waits for it; an exception of Fn is raised again in
// the caller. On the user-interface thread Fn runs at once.
void RunOnUiThread(const std::function<void()>& Fn);

// Marks, for its lifetime, that the user-interface thread waits for other threads without
// handling events (a join). Made on another thread it marks nothing.
class TUiThreadWaits {
 public:
  TUiThreadWaits();
  ~TUiThreadWaits();
  TUiThreadWaits(const TUiThreadWaits&) = delete;
  TUiThreadWaits& operator=(const TUiThreadWaits&) = delete;

 private:
  bool fMarked;
};

// How a call handed to the user-interface thread went.
enum class TUiCall {
  Ran,             // Fn has run
  Later,           // that thread waits for others: Fn runs, or goes on, once it handles events again
  WaitsForCaller,  // that thread waits for the caller (TUiThreadWaitWatch): Fn never runs
  Dropped,         // Fn did not start within the bound and never will
};

// Runs Fn on the user-interface thread as RunOnUiThread does, but never waits without bound for a
// thread that may be waiting for the caller: it waits for Fn to start while that thread neither
// marks that it waits for others (TUiThreadWaits: Later) nor is seen waiting for the caller
// (TUiThreadWaitWatch: WaitsForCaller), for at most MaxWait (Dropped); once Fn runs, until it ends
// or that thread comes to wait for others. An exception of Fn is raised again in the caller when
// the answer is Ran; one of Fn run later goes to the application's handling. Fn must own what it
// uses.
TUiCall RunOnUiThreadUnlessItWaits(std::function<void()> Fn, std::chrono::milliseconds MaxWait);

// Records the calling thread as the user-interface thread for TUiThreadWaitWatch (the application
// does so when it starts; IsUiThread answering true does too).
void NoteUiThread();

// Watches, from another thread, whether the user-interface thread is blocked waiting for the
// watching thread, as the system shows it: it joins that thread (a join, the future of a task
// started with std::async), waits for a lock that thread holds, or sits in an untimed wait on a
// future, condition or semaphore while no other thread of the program runs (nothing else could
// end that wait) for StallWindow. A wait that handles events, a sleep, a timed wait or work of its
// own is not a wait for the caller. Made and polled on the watching thread.
class TUiThreadWaitWatch {
 public:
  explicit TUiThreadWaitWatch(std::chrono::milliseconds StallWindow = std::chrono::seconds(3));
  // Looks once; true once the user-interface thread is seen waiting for the caller.
  bool operator()();

 private:
  int fSelf;
  std::chrono::milliseconds fStallWindow;
  uintptr_t fStallWord = 0;  // the futex the user-interface thread sat on at the last look
  std::chrono::steady_clock::time_point fStallSince;
  uint64_t fStallCpu = 0;  // CPU ticks of the other threads then
};

// Queues Fn to run on the user-interface thread once it handles events again; never waits.
void QueueOnUiThread(std::function<void()> Fn);

// Queues a call that is dropped when Receiver has been destroyed meanwhile.
void QueueCall(TObject* Receiver, std::function<void()> Fn);

// A worker thread's post: Fn runs on Context's thread (the user-interface thread) under a hold on
// Receiver, unless Receiver (ReceiverAlive) or Context is gone by then (Receiver nullptr: a hold
// on no object). Safe from any thread while Context lives.
void PostFromWorker(QObject* Context, const TObject* Receiver, std::weak_ptr<void> ReceiverAlive,
                    std::function<void()> Fn);

// PostMessage: queues Perform(Msg, WParam, LParam) for the control; dropped when the control
// is gone by then. Safe from any thread.
void PostMessage(TControl* Receiver, uint32_t Msg, intptr_t WParam = 0, intptr_t LParam = 0);

}  // namespace quor
