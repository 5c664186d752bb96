/*
 * Brings calls onto the thread of the Qt application and detects when that thread is itself
 * blocked. RunOnUiThread waits until the call is done, RunOnUiThreadUnlessItWaits stops waiting
 * when the user-interface thread waits too, and the queueing functions return at once. A blocked
 * thread shows in two ways: by an open TUiThreadWaits scope, counted under gUiWaitLock, or by
 * TUiThreadWaitWatch, which reads the thread's state from /proc. The watch needs the thread id
 * that NoteUiThread stores, and IsUiThread stores it when first called on that thread.
 */
#include "platform/ui/UiThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/NestedLoop.h"

namespace quor {

namespace {
std::atomic<int> gUiTid{0};  // the kernel id of the user-interface thread; 0: not known
}  // namespace

bool IsUiThread() {
  // Without an application each thread counts as the user-interface thread, so RunOnUiThread calls
  // directly instead of posting to nobody.
  QCoreApplication* app = QCoreApplication::instance();
  const bool ui = !app || QThread::currentThread() == app->thread();
  if (ui && app) {
    // One flag per thread, so the id is fetched and stored on the first call only.
    static thread_local bool noted = false;
    if (!noted) {
      noted = true;
      NoteUiThread();
    }
  }
  return ui;
}

void NoteUiThread() {
  gUiTid = static_cast<int>(::gettid());
  // A program forked by that thread goes on in its one thread, which has an id of its own.
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] {
      // Runs in the child after a fork. If another thread forked, IsUiThread is false there and
      // the stored id is left alone.
      if (gUiTid != 0 && IsUiThread()) gUiTid = static_cast<int>(::gettid());
    });
    return true;
  }();
  (void)registered;
}

namespace {
// Reads bytes of this process without touching them as memory (they may be gone meanwhile).
bool ReadOwn(uintptr_t Address, void* Out, size_t Size) {
  iovec local{Out, Size};
  iovec remote{reinterpret_cast<void*>(Address), Size};
  // An address that is no longer mapped makes this call fail instead of crashing the process. A
  // partial read counts as a failure.
  if (process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(Size)) return true;
  // A second way to the same bytes, for systems that refuse the call above.
  const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::pread(fd, Out, Size, static_cast<off_t>(Address)) == static_cast<ssize_t>(Size);
  ::close(fd);
  return ok;
}

// Makes a single read of at most 511 bytes, enough for the short /proc lines used here. A file
// that cannot be read gives an empty string, just like an empty one.
std::string ReadSmallFile(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The futex wait a thread is blocked in: its word, its command and whether it has a time-out.
struct TFutexWait {
  uintptr_t Word = 0;
  int Command = -1;
  bool Timed = false;
};
std::optional<TFutexWait> FutexWaitOf(int Tid) {
  const std::string text = ReadSmallFile("/proc/self/task/" + std::to_string(Tid) + "/syscall");
  std::istringstream in(text);
  long nr = -1;
  // The file starts with the system call number, or with the word "running" for a thread that is
  // not blocked; the word fails to parse as a number and gives no wait.
  if (!(in >> nr) || nr != SYS_futex) return std::nullopt;
  unsigned long long args[4] = {};
  for (auto& a : args) {
    std::string word;
    if (!(in >> word)) return std::nullopt;
    a = std::strtoull(word.c_str(), nullptr, 16);
  }
  // The flag bits are removed to compare the bare command: a private FUTEX_WAIT arrives as 128 and
  // becomes 0.
  const int command = static_cast<int>(args[1]) & ~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);
  if (command != FUTEX_WAIT && command != FUTEX_WAIT_BITSET && command != FUTEX_LOCK_PI &&
      command != FUTEX_LOCK_PI2)
    return std::nullopt;
  // The fourth futex argument points to the time-out; null means the wait has no limit.
  return TFutexWait{static_cast<uintptr_t>(args[0]), command, args[3] != 0};
}

// A snapshot: a listed thread may end before its files are read, which then come back empty.
std::vector<int> ThreadIds() {
  std::vector<int> ids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ids.push_back(std::atoi(e->d_name));
    ::closedir(d);
  }
  return ids;
}

// The threads a futex word names: a joined thread's id (the word a join waits on holds it) or
// the owner of a lock (a priority-inheriting lock holds it in its word, a plain one beside it).
// Read once per look.
class TWordNames {
 public:
  TWordNames(uintptr_t Word, int Command) {
    fHasValue = ReadOwn(Word, &fValue, sizeof fValue);
    // A plain glibc mutex holds its lock word, a counter and then the owner, so the owner's id
    // lies 8 bytes after the word.
    fHasOwner = Command == FUTEX_WAIT && ReadOwn(Word + 2 * sizeof(int32_t), &fOwner, sizeof fOwner);
  }
  bool operator()(int Tid) const {
    // The mask drops the flag bits that the kernel keeps beside the thread id in a lock word.
    return (fHasValue && (fValue & FUTEX_TID_MASK) == Tid) || (fHasOwner && fOwner == Tid);
  }

 private:
  int32_t fValue = 0, fOwner = 0;
  bool fHasValue = false, fHasOwner = false;
};

// CPU ticks of Threads other than Skip1 and Skip2, and whether one of them runs right now.
std::pair<uint64_t, bool> OthersCpu(const std::vector<int>& Threads, int Skip1, int Skip2) {
  uint64_t ticks = 0;
  bool running = false;
  for (int t : Threads) {
    if (t == Skip1 || t == Skip2) continue;
    const std::string stat = ReadSmallFile("/proc/self/task/" + std::to_string(t) + "/stat");
    // The thread name stands in parentheses and may itself hold spaces or a ')', so the fields are
    // counted from the last one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 1));
    std::string state, skip;
    in >> state;
    for (int i = 0; i < 10; ++i) in >> skip;  // fields 4 to 13
    uint64_t user = 0, system = 0;
    in >> user >> system;
    ticks += user + system;
    // D is an uninterruptible sleep, often disk access; it counts as work because it ends without
    // help from the waiting threads.
    if (state == "R" || state == "D") running = true;
  }
  return {ticks, running};
}
}  // namespace

TUiThreadWaitWatch::TUiThreadWaitWatch(std::chrono::milliseconds StallWindow)
    : fSelf(static_cast<int>(::gettid())), fStallWindow(StallWindow) {}

// Answers true at once when the wait names the watching thread. Otherwise a stall must be seen
// over several calls on the same object, as the first look only starts the window.
bool TUiThreadWaitWatch::operator()() {
  const int ui = gUiTid;
  if (ui == 0 || ui == fSelf) return false;
  const std::optional<TFutexWait> wait = FutexWaitOf(ui);
  if (!wait) {
    fStallWord = 0;
    return false;
  }
  const TWordNames names(wait->Word, wait->Command);
  if (names(fSelf)) return true;
  // A join of another thread or a lock another holds: that thread may yet end the wait.
  const std::vector<int> threads = ThreadIds();
  // Clearing fStallWord makes a later unexplained wait start with a full window again.
  for (int t : threads)
    if (t != fSelf && t != ui && names(t)) {
      fStallWord = 0;
      return false;
    }
  // A wait with a time-out ends by itself, so it is not taken for a deadlock.
  if (wait->Timed) {
    fStallWord = 0;
    return false;
  }
  const auto [cpu, running] = OthersCpu(threads, ui, fSelf);
  const auto now = std::chrono::steady_clock::now();
  // Another thread that works may end the wait; ticks are 10 ms.
  if (wait->Word != fStallWord || running || cpu > fStallCpu + 2) {
    // The window starts again on a new word, a running thread or more than 2 further ticks: from
    // 100, a count of 102 lets it go on and 103 restarts it.
    fStallWord = wait->Word;
    fStallSince = now;
    fStallCpu = cpu;
    return false;
  }
  return now - fStallSince >= fStallWindow;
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
        // The references to Fn and error stay valid because the blocking connection holds the
        // caller here until this is done.
        THold hold(nullptr, TRoad::UiThreadCall);
        try {
          Fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  // An exception must not pass through Qt's event loop, so it is carried over and thrown again in
  // the calling thread.
  if (error) std::rethrow_exception(error);
}

namespace {
std::mutex gUiWaitLock;
std::condition_variable gUiWaitChanged;
int gUiWaits = 0;  // open TUiThreadWaits scopes
}  // namespace

// On other threads the scope does nothing; fMarked keeps the destructor in step with that choice.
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
  // No wake-up is needed, since the waiting callers look for a count above 0 and never for a
  // falling one.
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
  // Shared, because the caller may return while the posted call is still queued or running. The
  // flags are read and written under gUiWaitLock.
  auto state = std::make_shared<TState>();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state, fn = std::move(Fn)] {
        {
          std::lock_guard lock(gUiWaitLock);
          // Checked under the same lock that sets started, so a call reported as dropped can never
          // run afterwards.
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
        // A caller that has left cannot receive the exception, so it goes to SafeCall on this
        // thread.
        if (error && !waited) SafeCall(nullptr, [error] { std::rethrow_exception(error); });
      },
      Qt::QueuedConnection);
  // Until it starts: looked at again every so often, whether that thread waits for this one.
  const auto deadline = std::chrono::steady_clock::now() + MaxWait;
  // Created in the calling thread, as the watch takes the id of its creator as the one waited for.
  TUiThreadWaitWatch waitsForMe;
  std::unique_lock lock(gUiWaitLock);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // With a limit of 120 ms the waits last about 50, 50 and 20 ms; a negative rest is raised to
    // zero below.
    const auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50));
    if (gUiWaitChanged.wait_for(lock, std::max<std::chrono::steady_clock::duration>(step, {}),
                                [&] { return state->started || gUiWaits > 0; }))
      break;
    if (std::chrono::steady_clock::now() >= deadline) {
      state->dropped = true;
      return TUiCall::Dropped;
    }
    // The lock is released during the slow look into /proc, so that the posted call can start;
    // that is why started and gUiWaits are tested again afterwards.
    lock.unlock();
    const bool waits = waitsForMe();
    lock.lock();
    if (waits && !state->started && gUiWaits == 0) {
      state->dropped = true;
      return TUiCall::WaitsForCaller;
    }
  }
  gUiWaitChanged.wait(lock, [&] { return state->done || gUiWaits > 0; });
  if (!state->done) {
    // The user-interface thread has declared a wait, so staying could block both. The call is not
    // dropped: it runs once that thread handles its events again.
    state->leftAlone = true;
    return TUiCall::Later;
  }
  if (state->error) std::rethrow_exception(state->error);
  return TUiCall::Ran;
}

void QueueOnUiThread(std::function<void()> Fn) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application the call is discarded without a sign to the caller.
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
  // Receiver must not be null here. If it is destroyed before its turn comes, the token has
  // expired and the call is skipped.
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
        // The caller brings the token, so Receiver is not touched before this test. A null
        // Receiver means there is no object to outlive, and the call runs.
        if (Receiver && alive.expired()) return;
        THold hold(Receiver, TRoad::WorkerPost);
        SafeCall(const_cast<TObject*>(Receiver), fn);
      },
      Qt::QueuedConnection);
}

void PostMessage(TControl* Receiver, uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  // Returns before the message is handled, and the result of Perform is lost. A pointer passed in
  // WParam or LParam must stay valid until then.
  QueueCall(Receiver, [Receiver, Msg, WParam, LParam] { Receiver->Perform(Msg, WParam, LParam); });
}

}  // namespace quor
