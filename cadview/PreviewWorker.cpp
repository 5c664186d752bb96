#include "cadview/PreviewWorker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "base/Conversions.h"
#include "base/winlog.h"
#include "cad/CompCad.h"
#include "cadarchive/ReadCad.h"
#include "cadview/barcode.h"
#include "platform/core/Classes.h"
#include "platform/os/ThreadNames.h"
#include "platform/ui/UiThread.h"

namespace quor {

QRect PreviewDestRect(QSize aPicture, QSize aTarget, bool aKeepAspect) {
    const int tw = aTarget.width(), th = aTarget.height();
    const int pw = aPicture.width(), ph = aPicture.height();
    if (!aKeepAspect || pw <= 0 || ph <= 0 || pw == ph) return QRect(0, 0, tw, th);
    if (pw < ph) {
        const int w = static_cast<int>(static_cast<double>(pw) / ph * th);
        const int x = (tw - w) / 2;
        return QRect(x, 0, w, th);
    }
    const int h = static_cast<int>(static_cast<double>(ph) / pw * tw);
    const int y = (th - h) / 2;
    return QRect(0, y, tw, h);
}

namespace {
// Joins the threads of stopped workers on a thread of its own, so that the panel's thread never
// waits for one, and each ends whole (its thread-local data too) before the program does.
class TReaper {
public:
    TReaper() : fThread([this] { Run(); }) {}
    ~TReaper() {
        {
            // A stopping worker's fatal report must not wait for the end of the program.
            TUiThreadWaits waiting;
            Wait();
        }
        {
            std::lock_guard lock(fMutex);
            fQuit = true;
        }
        fWake.notify_all();
        fThread.join();
    }
    // aThread stays the caller's when it cannot be taken (no memory).
    void Add(std::thread& aThread) {
        {
            std::lock_guard lock(fMutex);
            fToJoin.push_back(std::move(aThread));
            ++fOutstanding;
        }
        fWake.notify_all();
    }
    void Wait() {
        std::unique_lock lock(fMutex);
        fJoined.wait(lock, [this] { return fOutstanding == 0; });
    }

private:
    void Run() {
        std::unique_lock lock(fMutex);
        for (;;) {
            fWake.wait(lock, [this] { return fQuit || !fToJoin.empty(); });
            if (fToJoin.empty()) return;
            std::thread t = std::move(fToJoin.front());
            fToJoin.pop_front();
            lock.unlock();
            t.join();
            lock.lock();
            --fOutstanding;
            fJoined.notify_all();
        }
    }
    std::mutex fMutex;
    std::condition_variable fWake, fJoined;
    std::deque<std::thread> fToJoin;
    int fOutstanding = 0;
    bool fQuit = false;
    std::thread fThread;
};

TReaper& Reaper() {
    static TReaper reaper;  // made with the first worker, so it ends before what that one used
    return reaper;
}
}  // namespace

namespace {
std::atomic<int> gFailThreadStarts{0};

// What the user is told of a job that ran out of memory before it could show anything.
std::string OutOfMemoryText(const std::string& aDrawing) {
    const std::string what = aDrawing.empty() ? "Die Vorschau" : "Die Zeichnung \"" + aDrawing + "\"";
    return what + " wird nicht ganz gezeigt. Lesen abgebrochen: die Zeichnung braucht mehr Speicher, als der Rechner hat";
}

QEvent::Type NoticeType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// How long a cut that found no memory to be told waits for the next try.
constexpr std::chrono::milliseconds kRetryTell{100};
}  // namespace

class TPreviewWorker::TContext : public TPreviewJobContext {
public:
    TContext(const std::shared_ptr<TShared>& aShared, uint64_t aGeneration, std::string& aDrawing)
        : fShared(aShared), fGeneration(aGeneration), fDrawing(aDrawing) {}
    bool Outdated() const override { return fShared->generation.load() != fGeneration; }
    void Warn(const std::string& aText, TPreviewMessageBox aBox) override {
        TWarn warn = fShared->warn;
        if (!warn) return;
        try {
            auto shared = fShared;
            const uint64_t gen = fGeneration;
            Post(*fShared, [shared, gen, warn, aText, box = std::move(aBox)] {
                if (shared->generation.load() == gen) warn(aText, box);
            });
            fTold = true;
        } catch (const std::bad_alloc&) {
            // No memory to hand the message over: the cut is told from the panel's thread.
            OutOfMemory();
        }
    }
    void OutOfMemory() override {
        if (fTold) return;
        fTold = true;
        RecordUntold(*fShared, fDrawing, fGeneration);
    }
    // Tells the cut of a job that failed for memory, unless it told a message of its own.
    void TellFailure() {
        if (fTold) return;
        try {
            Warn(OutOfMemoryText(fDrawing), ReportReadCadMessage);
        } catch (const std::bad_alloc&) {
            OutOfMemory();
        }
    }

private:
    const std::shared_ptr<TShared>& fShared;
    uint64_t fGeneration;
    std::string& fDrawing;
    bool fTold = false;  // a message of this job is on its way to the user
};

// Receives the event that tells an untold cut, on the panel's thread.
class TPreviewWorker::TNoticeTarget : public QObject {
public:
    explicit TNoticeTarget(TPreviewWorker& aWorker) : fWorker(aWorker) {}
    bool event(QEvent* aEvent) override {
        if (aEvent->type() != NoticeType()) return QObject::event(aEvent);
        fWorker.TellUntold();
        return true;
    }

private:
    TPreviewWorker& fWorker;
};

void TPreviewWorker::RecordUntold(TShared& aShared, std::string& aDrawing, uint64_t aGen) noexcept {
    std::lock_guard lock(aShared.mutex);
    if (!aShared.untold) {
        aShared.untoldDrawing.swap(aDrawing);
        aShared.untoldGeneration = aGen;
        aShared.untold = true;
    }
    if (aShared.noticeTarget && aShared.notice) QCoreApplication::postEvent(aShared.noticeTarget, aShared.notice.release());
}

void TPreviewWorker::MakeNotice() noexcept {
    try {
        auto notice = std::make_unique<QEvent>(NoticeType());
        std::lock_guard lock(fShared->mutex);
        if (!fShared->notice) fShared->notice = std::move(notice);
    } catch (const std::bad_alloc&) {
        // Made at the next job or the next try.
    }
}

void TPreviewWorker::TellUntold() {
    MakeNotice();
    std::string drawing;
    uint64_t gen = 0;
    {
        std::lock_guard lock(fShared->mutex);
        if (!fShared->untold) return;
        drawing.swap(fShared->untoldDrawing);
        gen = fShared->untoldGeneration;
        fShared->untold = false;
    }
    try {
        // Only while the panel still shows that job's drawing.
        if (fShared->generation.load() == gen && fShared->warn) fShared->warn(OutOfMemoryText(drawing), ReportReadCadMessage);
    } catch (const std::bad_alloc&) {
        {
            std::lock_guard lock(fShared->mutex);
            if (!fShared->untold) {
                fShared->untoldDrawing.swap(drawing);
                fShared->untoldGeneration = gen;
                fShared->untold = true;
            }
        }
        try {
            fRetry->start(kRetryTell);
        } catch (const std::bad_alloc&) {
            // No timer either: woken again by the event made ahead, else told at the next job.
            std::lock_guard lock(fShared->mutex);
            if (fShared->noticeTarget && fShared->notice)
                QCoreApplication::postEvent(fShared->noticeTarget, fShared->notice.release(), Qt::LowEventPriority);
        }
    }
}

void TPreviewWorker::FailThreadStartsForTests(int aCount) { gFailThreadStarts.store(aCount); }

TPreviewWorker::TPreviewWorker(QObject* aContext, TDeliver aDeliver, TWarn aWarn, const TObject* aReceiver)
    : fNotice(std::make_unique<TNoticeTarget>(*this)), fRetry(std::make_unique<QTimer>()) {
    fRetry->setSingleShot(true);
    QObject::connect(fRetry.get(), &QTimer::timeout, fNotice.get(), [this] { TellUntold(); });
    fShared->notice = std::make_unique<QEvent>(NoticeType());
    fShared->noticeTarget = fNotice.get();
    fShared->receiver = aContext;
    fShared->holder = aReceiver;
    if (aReceiver) fShared->holderAlive = aReceiver->AliveToken();
    fShared->deliver = std::move(aDeliver);
    fShared->warn = std::move(aWarn);
    StartThread();
}

bool TPreviewWorker::StartThread() {
    try {
        if (gFailThreadStarts.load() > 0 && gFailThreadStarts.fetch_sub(1) > 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        Reaper();
        fThread = std::thread([shared = fShared] { Loop(shared); });
        return true;
    } catch (const std::exception& e) {
        // Too little address space for a thread's stack: jobs run on the caller's thread meanwhile.
        if (!std::exchange(fStartFailed, true))
            DebugLog(std::string("TQUORPreviewThread: no thread (") + e.what() + "), jobs run on the calling thread", 2);
        return false;
    }
}

// How long closing a panel waits for its worker's running job to end.
constexpr std::chrono::milliseconds kStopWait{500};

TPreviewWorker::~TPreviewWorker() {
    std::unique_ptr<TPreviewJob> pending;
    std::vector<std::unique_ptr<TPreviewJob>> dropped;
    {
        std::lock_guard lock(fShared->mutex);
        fShared->stop = true;
        // Results already on their way are dropped, and nothing more is posted.
        fShared->generation.fetch_add(1);
        fShared->receiver = nullptr;
        fShared->noticeTarget = nullptr;
        pending = std::move(fShared->pending);
        dropped.swap(fShared->droppedJobs);
    }
    fShared->wake.notify_all();
    if (pending) fShared->dropped.fetch_add(1);
    pending.reset();
    dropped.clear();
    if (!fThread.joinable()) return;  // it never started
    {
        // A short job ends with its panel, so nothing of it outlives the panel; a long one (or a
        // starved thread) is not waited for. A report of the worker meanwhile never waits for us.
        TUiThreadWaits waiting;
        std::unique_lock lock(fShared->mutex);
        fShared->endedCv.wait_for(lock, kStopWait, [this] { return fShared->ended; });
    }
    try {
        // The thread ends by itself; waiting longer here could hold the panel's thread for long.
        Reaper().Add(fThread);
    } catch (const std::exception&) {
        // No reaper (its thread could not start): this thread waits for the worker's end.
        if (fThread.joinable()) fThread.join();
    }
}

void TPreviewWorker::WaitForStoppedWorkers() {
    // A stopping worker's fatal report must not wait for this thread meanwhile.
    TUiThreadWaits waiting;
    try {
        Reaper().Wait();
    } catch (const std::exception&) {
        // No reaper could start: no worker was handed to one.
    }
}

void TPreviewWorker::Queue(std::unique_ptr<TPreviewJob> aJob) {
    if (!aJob) return;
    // A cut left untold by an earlier job is told first; the event for the next one is made ahead.
    TellUntold();
    std::string drawing;
    try {
        drawing = aJob->Drawing();
    } catch (const std::bad_alloc&) {
        // Told as a cut of the preview.
    }
    if (!fThread.joinable() && !StartThread()) {
        uint64_t gen;
        {
            std::lock_guard lock(fShared->mutex);
            if (aJob->AbortsRunning()) fShared->generation.fetch_add(1);
            gen = fShared->generation.load();
        }
        try {
            RunJob(fShared, std::move(aJob), gen, drawing);
        } catch (...) {
            fShared->failed.fetch_add(1);  // out of memory even for the job's bookkeeping
            RecordUntold(*fShared, drawing, gen);
        }
        return;
    }
    {
        std::lock_guard lock(fShared->mutex);
        if (fShared->pending) {
            fShared->droppedJobs.push_back(std::move(fShared->pending));
            fShared->dropped.fetch_add(1);
        }
        if (aJob->AbortsRunning()) fShared->generation.fetch_add(1);
        fShared->pending = std::move(aJob);
        fShared->pendingDrawing.swap(drawing);
    }
    fShared->wake.notify_one();
}

void TPreviewWorker::Abort() {
    std::lock_guard lock(fShared->mutex);
    fShared->generation.fetch_add(1);
}

bool TPreviewWorker::Idle() const {
    std::lock_guard lock(fShared->mutex);
    return !fShared->pending && !fShared->running;
}

void TPreviewWorker::SetAfterTakeHook(std::function<void()> aHook) {
    std::lock_guard lock(fShared->mutex);
    fShared->afterTake = std::move(aHook);
}

void TPreviewWorker::SetAfterLoadHook(std::function<void()> aHook) {
    std::lock_guard lock(fShared->mutex);
    fShared->afterLoad = std::move(aHook);
}

void TPreviewWorker::Post(TShared& aShared, std::function<void()> aCall) {
    // Under the lock, so that the receiver cannot go between the test and the post; a posted call
    // of a receiver destroyed later is dropped with it.
    std::lock_guard lock(aShared.mutex);
    if (aShared.receiver) PostFromWorker(aShared.receiver, aShared.holder, aShared.holderAlive, std::move(aCall));
}

void TPreviewWorker::RunJob(const std::shared_ptr<TShared>& aSharedPtr, std::unique_ptr<TPreviewJob> job, uint64_t gen,
                            std::string& aDrawing) {
    TShared& aShared = *aSharedPtr;
    TContext context(aSharedPtr, gen, aDrawing);
    // Outdated already when a setter or an abort came between the take and here.
    const bool aborted = context.Outdated();
    try {
        DebugLog("TQUORPreviewThread.execute:todo/aborted:" + BoolToJaNein(aborted), 9);
    } catch (const std::bad_alloc&) {
    }
    if (aborted) {
        aShared.dropped.fetch_add(1);
        job.reset();
        return;
    }
    std::function<void()> afterLoad;
    std::optional<QImage> picture;
    try {
        {
            std::lock_guard lock(aShared.mutex);
            afterLoad = aShared.afterLoad;
        }
        aShared.run.fetch_add(1);
        // Messages of the drawing code reach the panel's thread through the job; the worker
        // never opens a dialog (the panel's thread may be waiting for it).
        TScopedDrawingMessageSink sink(
            [&context](const std::string& text, const TDrawingMessageSink& box) { context.Warn(text, box); });
        picture = job->Load(context);
        if (afterLoad) afterLoad();
    } catch (const std::bad_alloc&) {
        if (afterLoad) afterLoad();
        // Out of memory where the job did not catch it: told as a cut of what it shows.
        aShared.failed.fetch_add(1);
        picture.reset();
        job.reset();  // what it holds is room for telling the cut
        context.TellFailure();
    } catch (const std::exception& e) {
        if (afterLoad) afterLoad();
        // A damaged picture or stream ends this job only; the worker goes on with the next.
        aShared.failed.fetch_add(1);
        DebugLog(std::string("TQUORPreviewThread: job failed: ") + e.what(), 9);
        picture.reset();
    } catch (...) {
        if (afterLoad) afterLoad();
        aShared.failed.fetch_add(1);
        picture.reset();
    }
    if (!job) return;
    const TQUORPreviewThreadToDoType kind = job->Kind();
    job.reset();
    if (!picture || context.Outdated() || !aShared.deliver) return;
    try {
        auto shared = aSharedPtr;
        TDeliver deliver = aShared.deliver;
        TPreviewResult result{kind, std::move(*picture), PreviewKindShowsMemo(kind)};
        Post(aShared, [shared, gen, deliver, result = std::move(result)] {
            if (shared->generation.load() == gen) deliver(result);
        });
    } catch (const std::exception&) {
        // Too little memory to hand the picture over: told as a cut; the worker goes on with the next job.
        aShared.failed.fetch_add(1);
        picture.reset();
        context.TellFailure();
    }
}

void TPreviewWorker::Loop(const std::shared_ptr<TShared>& aSharedPtr) {
    TShared& aShared = *aSharedPtr;
    os::NameThreadForDebugging("preview worker");
    os::LowerCurrentThreadToBackgroundPriority();
    PrepareThreadForDrawings();  // while memory is there: a job at the end of memory must not end the program
    DebugLog("TQUORPreviewThread.execute", 9);
    for (;;) {
        std::unique_ptr<TPreviewJob> job;
        std::vector<std::unique_ptr<TPreviewJob>> dropped;
        std::function<void()> afterTake;
        std::string drawing;
        uint64_t gen;
        {
            std::unique_lock lock(aShared.mutex);
            aShared.running = false;
            aShared.wake.wait(lock, [&] { return aShared.stop || aShared.pending || !aShared.droppedJobs.empty(); });
            if (aShared.stop) break;
            dropped.swap(aShared.droppedJobs);
            job = std::move(aShared.pending);
            drawing.swap(aShared.pendingDrawing);
            gen = aShared.generation.load();
            aShared.running = job != nullptr;
            afterTake = aShared.afterTake;
        }
        dropped.clear();  // released here, never on the panel's thread
        if (!job) continue;
        if (afterTake) afterTake();
        try {
            RunJob(aSharedPtr, std::move(job), gen, drawing);
        } catch (...) {
            // Out of memory even for the job's bookkeeping: told as a cut; the worker lives on.
            aShared.failed.fetch_add(1);
            RecordUntold(aShared, drawing, gen);
        }
    }
    {
        std::lock_guard lock(aShared.mutex);
        aShared.ended = true;
    }
    aShared.endedCv.notify_all();
}

}  // namespace quor
