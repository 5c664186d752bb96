#pragma once
// The preview panel's background worker: one thread with one pending slot. A new job replaces the
// pending one (which is released unrun), so that a user who moves quickly through a list costs
// one load, for the row selected last. Loading and rendering run on the worker; the finished
// picture reaches the panel through a queued call on the panel's thread, which is dropped when
// the job became outdated or the panel is gone. The panel's thread never waits for the worker,
// not even when the panel closes.
#include <QImage>
#include <QRect>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QEvent;
class QObject;
class QTimer;

namespace quor {

class TObject;

enum class TQUORPreviewThreadToDoType : uint8_t {
    doNone, doSetGraphic, doSetCadImg, doSetCadName, doSetCadArr, doSetCadRC, doSetCadNummer, doSetStream,
    doSetCadNameAndText, doSetCadStream, doSetCadStreamAndText
};

// Kinds that show the memo under the result.
inline bool PreviewKindShowsMemo(TQUORPreviewThreadToDoType k) {
    return k == TQUORPreviewThreadToDoType::doSetCadNameAndText || k == TQUORPreviewThreadToDoType::doSetCadStreamAndText;
}

// Where a picture of aPicture's size is drawn into a target of aTarget's size: a JPEG that is not
// square keeps its aspect ratio and is centred; everything else fills the target.
QRect PreviewDestRect(QSize aPicture, QSize aTarget, bool aKeepAspect);

// Shows a message to the user on the panel's thread (a message box, a log line).
using TPreviewMessageBox = std::function<void(const std::string&)>;

// What the worker hands a job while it runs.
class TPreviewJobContext {
public:
    virtual ~TPreviewJobContext() = default;
    // A later job made this one outdated (or the worker is stopping): stop early when possible.
    virtual bool Outdated() const = 0;
    // A message for the user (a damaged file); shown on the panel's thread if the job is current,
    // through aBox, where the same message goes without a worker. Never waits for it.
    virtual void Warn(const std::string& aText, TPreviewMessageBox aBox = {}) = 0;
    // The job's drawing is cut for want of memory: tells the user so unless a message of this job
    // reached the user already; told later from the panel's thread when even that finds no memory.
    virtual void OutOfMemory() {}
};

// One job. It owns everything it carries and releases it in its destructor, whether it ran or was
// dropped.
class TPreviewJob {
public:
    TPreviewJob(TQUORPreviewThreadToDoType aKind, QSize aTarget) : fKind(aKind), fTarget(aTarget) {}
    virtual ~TPreviewJob() = default;
    TPreviewJob(const TPreviewJob&) = delete;
    TPreviewJob& operator=(const TPreviewJob&) = delete;
    TQUORPreviewThreadToDoType Kind() const { return fKind; }
    // The size of the result, measured on the panel's thread when the job was queued.
    QSize Target() const { return fTarget; }
    // Every kind but a plain picture makes the running job outdated.
    bool AbortsRunning() const { return fKind != TQUORPreviewThreadToDoType::doSetGraphic; }
    // Runs on the worker: the picture to show (Target()-sized), or nothing to paint.
    virtual std::optional<QImage> Load(TPreviewJobContext& aContext) = 0;
    // The drawing or picture the job shows, as the user knows it (for a job that fails).
    virtual std::string Drawing() const { return {}; }

private:
    TQUORPreviewThreadToDoType fKind;
    QSize fTarget;
};

// A finished result on its way to the panel.
struct TPreviewResult {
    TQUORPreviewThreadToDoType Kind = TQUORPreviewThreadToDoType::doNone;
    QImage Picture;
    bool ShowMemo = false;
};

class TPreviewWorker {
public:
    using TDeliver = std::function<void(const TPreviewResult&)>;
    using TWarn = std::function<void(const std::string&, const TPreviewMessageBox&)>;
    // aDeliver and aWarn run on aContext's thread, and never after aContext is destroyed or the
    // worker is stopped. The worker object must not outlive aContext (the panel owns it).
    // aReceiver (the panel) is held while they run.
    TPreviewWorker(QObject* aContext, TDeliver aDeliver, TWarn aWarn, const TObject* aReceiver = nullptr);
    // Stops the worker: pending jobs are released here, the running job's result is dropped. It
    // waits half a second at most for the running job; past that the thread ends by itself once
    // the job has returned (it runs below normal priority, so on a busy machine that can take long).
    ~TPreviewWorker();
    TPreviewWorker(const TPreviewWorker&) = delete;
    TPreviewWorker& operator=(const TPreviewWorker&) = delete;

    // Queues a job; an older pending job is released unrun. Never blocks on a running job. When
    // the worker's thread could not start (too little memory for its stack), the thread is tried
    // again, and the job runs here if it still cannot start: the picture and messages arrive as
    // from the thread.
    void Queue(std::unique_ptr<TPreviewJob> aJob);
    // True while the worker has a thread of its own.
    bool Threaded() const { return fThread.joinable(); }
    // The running job's result will not be shown; pending jobs still run.
    void Abort();

    // Counters for tests and benchmarks.
    uint64_t JobsRun() const { return fShared->run.load(); }
    uint64_t JobsDropped() const { return fShared->dropped.load(); }
    uint64_t JobsFailed() const { return fShared->failed.load(); }
    // True while no job is pending or running.
    bool Idle() const;
    // Tests: runs on the worker right after it took a job, before it logs the take.
    void SetAfterTakeHook(std::function<void()> aHook);
    // Tests: runs where a job ran, right after its Load returned or threw.
    void SetAfterLoadHook(std::function<void()> aHook);
    // Waits until the thread of every stopped worker has ended (the end of the program, tests).
    static void WaitForStoppedWorkers();
    // Tests: the next aCount thread starts fail as the system fails them when memory is short.
    static void FailThreadStartsForTests(int aCount);

private:
    // Everything the thread uses: it outlives the worker object until the thread ends.
    struct TShared {
        std::atomic<uint64_t> generation{0};
        std::atomic<uint64_t> run{0}, dropped{0}, failed{0};
        std::mutex mutex;
        std::condition_variable wake;
        QObject* receiver = nullptr;  // null once stopped: nothing is posted any more
        const TObject* holder = nullptr;
        std::weak_ptr<void> holderAlive;
        TDeliver deliver;
        TWarn warn;
        std::unique_ptr<TPreviewJob> pending;
        std::vector<std::unique_ptr<TPreviewJob>> droppedJobs;  // released by the worker, off the panel's thread
        bool running = false;
        bool stop = false;
        bool ended = false;  // the thread has left its loop, its jobs released
        std::condition_variable endedCv;
        std::function<void()> afterTake;
        std::function<void()> afterLoad;
        // A job cut for memory whose message found no memory either: the panel's thread is woken
        // by an event made ahead on it, and tells the cut of untoldDrawing when untold is set.
        QObject* noticeTarget = nullptr;  // null once stopped
        std::unique_ptr<QEvent> notice;
        std::string pendingDrawing;  // the drawing of the pending job, named on the panel's thread
        std::string untoldDrawing;
        uint64_t untoldGeneration = 0;
        bool untold = false;
    };
    class TContext;
    class TNoticeTarget;
    static void Loop(const std::shared_ptr<TShared>& aShared);
    // Runs one job taken at generation aGen and posts its picture; aDrawing names its drawing.
    static void RunJob(const std::shared_ptr<TShared>& aShared, std::unique_ptr<TPreviewJob> aJob, uint64_t aGen,
                       std::string& aDrawing);
    static void Post(TShared& aShared, std::function<void()> aCall);
    // Records a cut of aDrawing (taken, never copied) that could not be told, and wakes the panel's
    // thread through the event made ahead. Takes no memory.
    static void RecordUntold(TShared& aShared, std::string& aDrawing, uint64_t aGen) noexcept;
    // On the panel's thread: tells a recorded cut; kept for a later try when memory is short.
    void TellUntold();
    // On the panel's thread: the event that wakes it for an untold cut, made when missing.
    void MakeNotice() noexcept;
    // Starts the thread; false (logged once) when the system cannot start one.
    bool StartThread();

    std::shared_ptr<TShared> fShared = std::make_shared<TShared>();
    std::unique_ptr<TNoticeTarget> fNotice;
    std::unique_ptr<QTimer> fRetry;  // a later try to tell an untold cut
    std::thread fThread;
    bool fStartFailed = false;  // a failed start was logged
};

}  // namespace quor
