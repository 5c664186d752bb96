#include "cadview/PreviewWorker.h"

#include <QMetaObject>
#include <QObject>

#include <exception>

#include "base/Conversions.h"
#include "base/winlog.h"
#include "cadview/barcode.h"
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
// Threads of stopped workers that have not ended yet. Never destroyed: a thread may still be on
// its way out at the end of the program.
struct TStoppedWorkers {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};
TStoppedWorkers& StoppedWorkers() {
    static auto* s = new TStoppedWorkers;
    return *s;
}
// At the end of the program the threads end before the rest of it is torn down.
struct TWaitAtExit {
    ~TWaitAtExit() { TPreviewWorker::WaitForStoppedWorkers(); }
};
}  // namespace

class TPreviewWorker::TContext : public TPreviewJobContext {
public:
    TContext(const std::shared_ptr<TShared>& aShared, uint64_t aGeneration) : fShared(aShared), fGeneration(aGeneration) {}
    bool Outdated() const override { return fShared->generation.load() != fGeneration; }
    void Warn(const std::string& aText, TPreviewMessageBox aBox) override {
        TWarn warn = fShared->warn;
        if (!warn) return;
        auto shared = fShared;
        const uint64_t gen = fGeneration;
        Post(*fShared, [shared, gen, warn, aText, box = std::move(aBox)] {
            if (shared->generation.load() == gen) warn(aText, box);
        });
    }

private:
    const std::shared_ptr<TShared>& fShared;
    uint64_t fGeneration;
};

TPreviewWorker::TPreviewWorker(QObject* aContext, TDeliver aDeliver, TWarn aWarn) {
    static TWaitAtExit waitAtExit;
    fShared->receiver = aContext;
    fShared->deliver = std::move(aDeliver);
    fShared->warn = std::move(aWarn);
    fThread = std::thread([shared = fShared]() mutable {
        Loop(shared);
        // Whatever the thread still holds goes before it counts as ended.
        shared.reset();
        TStoppedWorkers& s = StoppedWorkers();
        std::lock_guard lock(s.mutex);
        --s.count;
        s.ended.notify_all();
    });
}

TPreviewWorker::~TPreviewWorker() {
    std::unique_ptr<TPreviewJob> pending;
    std::vector<std::unique_ptr<TPreviewJob>> dropped;
    {
        std::lock_guard stopped(StoppedWorkers().mutex);
        ++StoppedWorkers().count;
    }
    {
        std::lock_guard lock(fShared->mutex);
        fShared->stop = true;
        // Results already on their way are dropped, and nothing more is posted.
        fShared->generation.fetch_add(1);
        fShared->receiver = nullptr;
        pending = std::move(fShared->pending);
        dropped.swap(fShared->droppedJobs);
    }
    fShared->wake.notify_all();
    if (pending) fShared->dropped.fetch_add(1);
    pending.reset();
    dropped.clear();
    // The thread ends by itself; waiting for it here could hold the panel's thread for long.
    fThread.detach();
}

void TPreviewWorker::WaitForStoppedWorkers() {
    // A stopping worker's fatal report must not wait for this thread meanwhile.
    TUiThreadWaits waiting;
    TStoppedWorkers& s = StoppedWorkers();
    std::unique_lock lock(s.mutex);
    s.ended.wait(lock, [&] { return s.count == 0; });
}

void TPreviewWorker::Queue(std::unique_ptr<TPreviewJob> aJob) {
    if (!aJob) return;
    {
        std::lock_guard lock(fShared->mutex);
        if (fShared->pending) {
            fShared->droppedJobs.push_back(std::move(fShared->pending));
            fShared->dropped.fetch_add(1);
        }
        if (aJob->AbortsRunning()) fShared->generation.fetch_add(1);
        fShared->pending = std::move(aJob);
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

void TPreviewWorker::Post(TShared& aShared, std::function<void()> aCall) {
    // Under the lock, so that the receiver cannot go between the test and the post; a posted call
    // of a receiver destroyed later is dropped with it.
    std::lock_guard lock(aShared.mutex);
    if (aShared.receiver) QMetaObject::invokeMethod(aShared.receiver, std::move(aCall), Qt::QueuedConnection);
}

void TPreviewWorker::Loop(const std::shared_ptr<TShared>& aSharedPtr) {
    TShared& aShared = *aSharedPtr;
    os::NameThreadForDebugging("preview worker");
    os::LowerCurrentThreadToBackgroundPriority();
    DebugLog("TQUORPreviewThread.execute", 9);
    for (;;) {
        std::unique_ptr<TPreviewJob> job;
        std::vector<std::unique_ptr<TPreviewJob>> dropped;
        std::function<void()> afterTake;
        uint64_t gen;
        {
            std::unique_lock lock(aShared.mutex);
            aShared.running = false;
            aShared.wake.wait(lock, [&] { return aShared.stop || aShared.pending || !aShared.droppedJobs.empty(); });
            if (aShared.stop) break;
            dropped.swap(aShared.droppedJobs);
            job = std::move(aShared.pending);
            gen = aShared.generation.load();
            aShared.running = job != nullptr;
            afterTake = aShared.afterTake;
        }
        dropped.clear();  // released here, never on the panel's thread
        if (!job) continue;
        if (afterTake) afterTake();
        TContext context(aSharedPtr, gen);
        // Outdated already when a setter or an abort came between the take and here.
        const bool aborted = context.Outdated();
        DebugLog("TQUORPreviewThread.execute:todo/aborted:" + BoolToJaNein(aborted), 9);
        if (aborted) {
            aShared.dropped.fetch_add(1);
            job.reset();
            continue;
        }
        std::optional<QImage> picture;
        try {
            aShared.run.fetch_add(1);
            // Messages of the drawing code reach the panel's thread through the job; the worker
            // never opens a dialog (the panel's thread may be waiting for it).
            TScopedDrawingMessageSink sink(
                [&context](const std::string& text, const TDrawingMessageSink& box) { context.Warn(text, box); });
            picture = job->Load(context);
        } catch (const std::exception& e) {
            // A damaged picture or stream ends this job only; the worker goes on with the next.
            aShared.failed.fetch_add(1);
            DebugLog(std::string("TQUORPreviewThread: job failed: ") + e.what(), 9);
            picture.reset();
        } catch (...) {
            aShared.failed.fetch_add(1);
            picture.reset();
        }
        const TQUORPreviewThreadToDoType kind = job->Kind();
        job.reset();
        if (!picture || context.Outdated() || !aShared.deliver) continue;
        auto shared = aSharedPtr;
        TDeliver deliver = aShared.deliver;
        TPreviewResult result{kind, std::move(*picture), PreviewKindShowsMemo(kind)};
        Post(aShared, [shared, gen, deliver, result = std::move(result)] {
            if (shared->generation.load() == gen) deliver(result);
        });
    }
}

}  // namespace quor
