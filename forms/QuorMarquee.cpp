/*
 * Animates a marquee bar, measures elapsed time and rescales a status bar. The bar starts a helper
 * thread when its window handle is created and stops it when the handle goes or the bar is
 * destroyed; the thread draws nothing, it keeps state behind one lock and sleeps until told to
 * quit. Both hold the helper object through shared pointers, so neither waits for the other to
 * end. The stopwatch reads a replaceable clock source, which like the taskbar factory is a global
 * with its own mutex.
 */
#include "forms/QuorMarquee.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/Basics.Screen.h"
#include "base/Conversions.h"
#include "base/Quor.Math.h"
#include "platform/ui/Forms.h"

namespace quor {

namespace {
std::mutex gTaskbarMutex;
TTaskbarListFactory gTaskbarFactory;

// Colour of the marquee's moving block (red 232, green 134, blue 7).
constexpr TColor MarqueeBarColor = 493288;
}  // namespace

TTaskbarListFactory SetTaskbarListFactory(TTaskbarListFactory Factory) {
  std::lock_guard lock(gTaskbarMutex);
  std::swap(gTaskbarFactory, Factory);
  return Factory;
}

std::shared_ptr<ITaskbarList3> CreateTaskbarList() {
  TTaskbarListFactory f;
  {
    // Only the copy is made under the lock. The factory runs after its release and may thus call
    // SetTaskbarListFactory itself without a deadlock.
    std::lock_guard lock(gTaskbarMutex);
    f = gTaskbarFactory;
  }
  if (!f) return nullptr;
  std::shared_ptr<ITaskbarList3> list = f();
  if (list && !list->HrInit()) list.reset();
  return list;
}

// ---- marquee thread ----

TQuorMarqueeThread::TQuorMarqueeThread(TQuorMarqueeBar* aParent,
                                       std::shared_ptr<ITaskbarList3> aTaskbarList)
    : fSize{aParent ? aParent->Width() : 0, aParent ? aParent->Height() : 0},
      fTaskBarList(std::move(aTaskbarList)) {}

TQuorMarqueeThread::~TQuorMarqueeThread() = default;

std::shared_ptr<TQuorMarqueeThread> TQuorMarqueeThread::Start(
    TQuorMarqueeBar* aParent, std::shared_ptr<ITaskbarList3> aTaskbarList) {
  // The constructor reads the bar's size on the caller's thread and keeps no pointer to the bar,
  // so the bar may be destroyed while the thread is still ending.
  std::shared_ptr<TQuorMarqueeThread> t(new TQuorMarqueeThread(aParent, std::move(aTaskbarList)));
  // The thread holds its own reference: it frees itself when it ends.
  std::thread([t] { t->Execute(); }).detach();
  return t;
}

void TQuorMarqueeThread::Execute() {
  std::unique_lock lock(fCritical);
  // Stop may have run before this thread got the lock. The window then counts as not created and
  // the wait is skipped, yet ready and finished are still reported.
  if (!fTerminated) fMainWnd = true;
  fReady = true;
  if (fMainWnd) fWake.wait(lock, [this] { return fQuit; });
  fMainWnd = false;
  fTaskBarList.reset();
  fFinished = true;
}

void TQuorMarqueeThread::SetSize(int aWidth, int aHeight) {
  std::lock_guard lock(fCritical);
  fSize = {aWidth, aHeight};
  fNeedResize = true;
}

TPoint TQuorMarqueeThread::Size() {
  std::lock_guard lock(fCritical);
  return fSize;
}

bool TQuorMarqueeThread::NeedResize() {
  std::lock_guard lock(fCritical);
  return fNeedResize;
}

bool TQuorMarqueeThread::Ready() {
  std::lock_guard lock(fCritical);
  return fReady;
}

bool TQuorMarqueeThread::MainWnd() {
  std::lock_guard lock(fCritical);
  return fMainWnd;
}

bool TQuorMarqueeThread::Terminated() {
  std::lock_guard lock(fCritical);
  return fTerminated;
}

bool TQuorMarqueeThread::Finished() {
  std::lock_guard lock(fCritical);
  return fFinished;
}

void TQuorMarqueeThread::Stop() {
  {
    // Set under the lock, so the change cannot fall between the waiting thread's test of fQuit and
    // its sleep, where the wake-up would be lost.
    std::lock_guard lock(fCritical);
    fQuit = true;
    fTerminated = true;
  }
  fWake.notify_all();
}

// ---- marquee bar ----

TQuorMarqueeBar::TQuorMarqueeBar(TComponent* aOwner) : TCustomControl(aOwner) {
  SetBounds(Left(), Top(), 150, 17);
  // The animated part: owned by the frame, no owner of its own.
  fBar = new TProgressBar(nullptr);
  fBar->SetStyle(pbstMarquee);
  fBar->SetBarColor(MarqueeBarColor);
  fBar->SetAlign(alClient);
  fBar->SetParent(this);
}

TQuorMarqueeBar::~TQuorMarqueeBar() {
  StopMarqueeThread();
  fBar = nullptr;  // a child: freed by the frame
}

void TQuorMarqueeBar::SetParent(TWinControl* Value) {
  TCustomControl::SetParent(Value);
  if (Value && GetParentForm(this)) HandleNeeded();
}

void TQuorMarqueeBar::CreateWnd() {
  TCustomControl::CreateWnd();
  // The thread gets the taskbar interface set at this moment; one set later reaches the thread of
  // the next handle.
  fThread = TQuorMarqueeThread::Start(this, fTaskbarList);
}

void TQuorMarqueeBar::DestroyWnd() {
  StopMarqueeThread();
  TCustomControl::DestroyWnd();
}

void TQuorMarqueeBar::SetBounds(int aLeft, int aTop, int aWidth, int aHeight) {
  int w = Width(), h = Height();
  TCustomControl::SetBounds(aLeft, aTop, aWidth, aHeight);
  // Compared after the inherited call, so the size actually taken counts. A mere move does not
  // touch the thread.
  if (fThread && (w != Width() || h != Height())) fThread->SetSize(Width(), Height());
}

bool TQuorMarqueeBar::Ready() const { return fThread && fThread->Ready(); }

void TQuorMarqueeBar::StopMarqueeThread() {
  if (!fThread) return;
  fThread->Stop();
  // Drops the bar's reference; the thread's own keeps the object alive until Execute returns. A
  // second call finds null and does nothing.
  fThread.reset();
}

// ---- stopwatch ----

namespace {
std::mutex gCounterMutex;
TStopwatchTimer::TCounterSource gCounterSource;

TStopwatchTimer::TCounterSource CounterSource() {
  std::lock_guard lock(gCounterMutex);
  return gCounterSource;
}
}  // namespace

void TStopwatchTimer::SetCounterSource(TCounterSource Source) {
  std::lock_guard lock(gCounterMutex);
  gCounterSource = std::move(Source);
}

bool TStopwatchTimer::ReadCounter(int64_t& Value) {
  TCounterSource s = CounterSource();
  if (s.QueryCounter) return s.QueryCounter(Value);
  Value = std::chrono::duration_cast<std::chrono::nanoseconds>(
              std::chrono::steady_clock::now().time_since_epoch())
              .count();
  return true;
}

TStopwatchTimer::TStopwatchTimer() {
  TCounterSource s = CounterSource();
  bool freqOk = true;
  // The fallback clock counts nanoseconds, hence 1000000000 ticks per second. A failed query or a
  // frequency of zero or less leaves ok false.
  if (s.QueryFrequency)
    freqOk = s.QueryFrequency(frequency);
  else
    frequency = 1000000000;
  int64_t c = 0;
  bool counterOk = ReadCounter(c);
  ok = freqOk && counterOk && frequency > 0;
  TimeofCreation = c;
  if (ok) startTime = c;
}

TStopwatchTimer::~TStopwatchTimer() {
  // Back to the creation time, so the last line gives the whole lifetime despite resets in
  // between.
  startTime = TimeofCreation;
  ResetAndPrint("Destroy");
}

void TStopwatchTimer::Reset() { ok = ReadCounter(startTime) && frequency > 0; }

void TStopwatchTimer::Stop() { ok = ReadCounter(stopTime) && frequency > 0; }

double TStopwatchTimer::GetTimeMs() {
  int64_t c = 0;
  ok = ReadCounter(c) && frequency > 0;
  double result = 0;
  // Integer division drops the fraction: 2500000 ticks at 1000000000 per second give 2, where
  // ResetAndPrint computes 2.5.
  if (ok) result = static_cast<double>((c - startTime) * 1000 / frequency);
  ClearFPUErrors();
  return result;
}

std::string TStopwatchTimer::GetMsString() {
  return FloatToFixedStr(GetTimeMs(), 0, 2) + "ms";
}

std::string TStopwatchTimer::ResetAndPrint(const std::string& prefix) {
  Stop();
  std::string result;
  TCounterSource s = CounterSource();
  bool console = s.HasConsole ? s.HasConsole() : isatty(STDOUT_FILENO) != 0;
  if (ok && console) {
    double ms = static_cast<double>(stopTime - startTime) * 1000.0 / static_cast<double>(frequency);
    result = prefix + " " + FloatToDisplayStr(ms, 8, 2) + " ms";
    std::fputs((result + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  // Read after the output, so the time spent printing is not part of the next interval.
  Reset();
  return result;
}

// ---- status bar ----

void TQuorStatusBar::ScaleBy(int M, int D) {
  TStatusBar::ScaleBy(M, D);
  if (!UseSystemFont()) return;
  if (IsLoading()) {
    SetHeight(MulDiv(Height(), M, D));
  } else {
    // The property is already true here; switching it off first makes the second call a real
    // change.
    SetUseSystemFont(false);
    SetUseSystemFont(true);
  }
}

}  // namespace quor
