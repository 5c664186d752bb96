#pragma once
// Helpers of the progress window: the marquee bar with its thread, a millisecond stopwatch and
// the progress window's status bar.
//
// The marquee keeps the contract of a bar that runs on a thread of its own (ready at once, stop
// by flag without waiting, size kept under the thread's lock), but its animation is drawn on the
// user-interface thread: the platform's widgets live there only. The bar therefore moves
// whenever the user-interface thread handles events, which the progress window does while it
// waits for a worker.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/ProgressBar.h"

namespace quor {

// Taskbar progress of the program's button. No platform here offers one: the interface exists
// for a factory that a desktop integration (or a test) installs; without it the progress window
// works without taskbar progress.
enum TTaskbarProgressState { TBPF_NOPROGRESS = 0, TBPF_INDETERMINATE = 1, TBPF_NORMAL = 2, TBPF_ERROR = 4, TBPF_PAUSED = 8 };
class ITaskbarList3 {
 public:
  virtual ~ITaskbarList3() = default;
  // False: the interface cannot be used and is dropped.
  virtual bool HrInit() = 0;
  virtual void SetProgressValue(uint64_t Completed, uint64_t Total) = 0;
  virtual void SetProgressState(TTaskbarProgressState State) = 0;
};
using TTaskbarListFactory = std::function<std::shared_ptr<ITaskbarList3>()>;
// Installs the factory; returns the previous one. None by default.
TTaskbarListFactory SetTaskbarListFactory(TTaskbarListFactory Factory);
// A new taskbar interface, or null when none is available or its HrInit fails.
std::shared_ptr<ITaskbarList3> CreateTaskbarList();

class TQuorMarqueeBar;

class TQuorMarqueeThread {
 public:
  // Starts the thread at once; it frees itself once stopped.
  static std::shared_ptr<TQuorMarqueeThread> Start(TQuorMarqueeBar* aParent,
                                                   std::shared_ptr<ITaskbarList3> aTaskbarList);
  ~TQuorMarqueeThread();
  TQuorMarqueeThread(const TQuorMarqueeThread&) = delete;
  TQuorMarqueeThread& operator=(const TQuorMarqueeThread&) = delete;

  void CriticalEnter() { fCritical.lock(); }
  void CriticalLeave() { fCritical.unlock(); }
  // Under the lock; the thread's window keeps the size it was created with.
  void SetSize(int aWidth, int aHeight);
  TPoint Size();  // X width, Y height
  bool NeedResize();
  // The thread has passed its window creation.
  bool Ready();
  // The thread's window exists (created and not yet torn down).
  bool MainWnd();
  bool Terminated();
  // The thread has left its loop and torn its window down.
  bool Finished();
  // Hides and detaches the window, posts the quit and marks the thread terminated; never waits.
  void Stop();

 private:
  TQuorMarqueeThread(TQuorMarqueeBar* aParent, std::shared_ptr<ITaskbarList3> aTaskbarList);
  void Execute();

  std::mutex fCritical;
  std::condition_variable fWake;
  bool fNeedResize = false;
  TPoint fSize{0, 0};
  std::shared_ptr<ITaskbarList3> fTaskBarList;
  bool fMainWnd = false;
  bool fReady = false;
  bool fTerminated = false;
  bool fQuit = false;
  bool fFinished = false;
};

class TQuorMarqueeBar : public TCustomControl {
 public:
  explicit TQuorMarqueeBar(TComponent* aOwner);
  ~TQuorMarqueeBar() override;
  std::string ClassName() const override { return "TQuorMarqueeBar"; }

  std::shared_ptr<ITaskbarList3> TaskbarList() const { return fTaskbarList; }
  void SetTaskbarList(std::shared_ptr<ITaskbarList3> Value) { fTaskbarList = std::move(Value); }
  void SetParent(TWinControl* Value) override;
  void SetBounds(int aLeft, int aTop, int aWidth, int aHeight) override;
  bool Ready() const;
  // The current thread (null when none); for inspection.
  std::shared_ptr<TQuorMarqueeThread> Thread() const { return fThread; }
  // The animated bar inside the frame.
  TProgressBar* Bar() const { return fBar; }

 protected:
  void CreateWnd() override;
  void DestroyWnd() override;

 private:
  void StopMarqueeThread();
  std::shared_ptr<ITaskbarList3> fTaskbarList;
  std::shared_ptr<TQuorMarqueeThread> fThread;
  TProgressBar* fBar = nullptr;
};

// Millisecond stopwatch on the steady clock.
class TStopwatchTimer {
 public:
  // The clock as the stopwatch reads it; a source that answers false has no counter.
  struct TCounterSource {
    std::function<bool(int64_t& Frequency)> QueryFrequency;
    std::function<bool(int64_t& Counter)> QueryCounter;
    // True when the process writes to a console.
    std::function<bool()> HasConsole;
  };
  // Installs a source (tests); empty members fall back to the steady clock and a terminal check.
  static void SetCounterSource(TCounterSource Source);

  TStopwatchTimer();
  ~TStopwatchTimer();
  TStopwatchTimer(const TStopwatchTimer&) = delete;
  TStopwatchTimer& operator=(const TStopwatchTimer&) = delete;

  void Reset();
  void Stop();
  double GetTimeMs();
  std::string GetMsString();
  // Stop; with a console the elapsed time line is printed and returned; then Reset.
  std::string ResetAndPrint(const std::string& prefix);
  bool Ok() const { return ok; }

 private:
  bool ReadCounter(int64_t& Value);
  int64_t TimeofCreation = 0;
  int64_t startTime = 0;
  int64_t stopTime = 0;
  int64_t frequency = 0;
  bool ok = false;
};

// The status bar of the progress window: on a scale change it keeps a height that fits its font.
class TQuorStatusBar : public TStatusBar {
 public:
  explicit TQuorStatusBar(TComponent* AOwner) : TStatusBar(AOwner) {}
  std::string ClassName() const override { return "TQuorStatusBar"; }
  void ScaleBy(int M, int D) override;
};

}  // namespace quor
