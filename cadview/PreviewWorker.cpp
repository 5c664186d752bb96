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

class TPreviewWorker::TContext : public TPreviewJobContext {
public:
    TContext(TPreviewWorker& aWorker, uint64_t aGeneration) : fWorker(aWorker), fGeneration(aGeneration) {}
    bool Outdated() const override { return fWorker.fShared->generation.load() != fGeneration; }
    void Warn(const std::string& aText, TPreviewMessageBox aBox) override {
        auto shared = fWorker.fShared;
        const uint64_t gen = fGeneration;
        TWarn warn = fWorker.fWarn;
        if (!warn) return;
        fWorker.Post([shared, gen, warn, aText, box = std::move(aBox)] {
            if (shared->generation.load() == gen) warn(aText, box);
        });
    }

private:
    TPreviewWorker& fWorker;
    uint64_t fGeneration;
};

TPreviewWorker::TPreviewWorker(QObject* aContext, TDeliver aDeliver, TWarn aWarn)
    : fReceiver(aContext), fDeliver(std::move(aDeliver)), fWarn(std::move(aWarn)) {
    fThread = std::thread([this] { Loop(); });
}

TPreviewWorker::~TPreviewWorker() {
    {
        std::lock_guard lock(fMutex);
        fStop = true;
        // Results already on their way are dropped.
        fShared->generation.fetch_add(1);
    }
    fWake.notify_all();
    {
        // The running job ends soon (it is outdated now); a fatal report it makes meanwhile must
        // not wait for this thread.
        TUiThreadWaits joining;
        fThread.join();
    }
    // Whatever was queued after the worker's last pass is released here.
    if (fPending) fShared->dropped.fetch_add(1);
    fPending.reset();
    fDropped.clear();
}

void TPreviewWorker::Queue(std::unique_ptr<TPreviewJob> aJob) {
    if (!aJob) return;
    {
        std::lock_guard lock(fMutex);
        if (fPending) {
            fDropped.push_back(std::move(fPending));
            fShared->dropped.fetch_add(1);
        }
        if (aJob->AbortsRunning()) fShared->generation.fetch_add(1);
        fPending = std::move(aJob);
    }
    fWake.notify_one();
}

void TPreviewWorker::Abort() {
    std::lock_guard lock(fMutex);
    fShared->generation.fetch_add(1);
}

bool TPreviewWorker::Idle() const {
    std::lock_guard lock(fMutex);
    return !fPending && !fRunning;
}

void TPreviewWorker::Post(std::function<void()> aCall) {
    QMetaObject::invokeMethod(fReceiver, std::move(aCall), Qt::QueuedConnection);
}

void TPreviewWorker::Loop() {
    os::NameThreadForDebugging("preview worker");
    os::LowerCurrentThreadToBackgroundPriority();
    DebugLog("TQUORPreviewThread.execute", 9);
    for (;;) {
        std::unique_ptr<TPreviewJob> job;
        std::vector<std::unique_ptr<TPreviewJob>> dropped;
        std::function<void()> afterTake;
        uint64_t gen;
        {
            std::unique_lock lock(fMutex);
            fRunning = false;
            fWake.wait(lock, [this] { return fStop || fPending || !fDropped.empty(); });
            if (fStop) break;
            dropped.swap(fDropped);
            job = std::move(fPending);
            gen = fShared->generation.load();
            fRunning = job != nullptr;
            afterTake = fAfterTake;
        }
        dropped.clear();  // released here, never on the panel's thread
        if (!job) continue;
        if (afterTake) afterTake();
        TContext context(*this, gen);
        // Outdated already when a setter or an abort came between the take and here.
        const bool aborted = context.Outdated();
        DebugLog("TQUORPreviewThread.execute:todo/aborted:" + BoolToJaNein(aborted), 9);
        if (aborted) {
            fShared->dropped.fetch_add(1);
            job.reset();
            continue;
        }
        std::optional<QImage> picture;
        try {
            fShared->run.fetch_add(1);
            // Messages of the drawing code reach the panel's thread through the job; the worker
            // never opens a dialog (the panel's thread may be waiting for it).
            TScopedDrawingMessageSink sink(
                [&context](const std::string& text, const TDrawingMessageSink& box) { context.Warn(text, box); });
            picture = job->Load(context);
        } catch (const std::exception& e) {
            // A damaged picture or stream ends this job only; the worker goes on with the next.
            fShared->failed.fetch_add(1);
            DebugLog(std::string("TQUORPreviewThread: job failed: ") + e.what(), 9);
            picture.reset();
        } catch (...) {
            fShared->failed.fetch_add(1);
            picture.reset();
        }
        const TQUORPreviewThreadToDoType kind = job->Kind();
        job.reset();
        if (!picture || context.Outdated() || !fDeliver) continue;
        auto shared = fShared;
        TDeliver deliver = fDeliver;
        TPreviewResult result{kind, std::move(*picture), PreviewKindShowsMemo(kind)};
        Post([shared, gen, deliver, result = std::move(result)] {
            if (shared->generation.load() == gen) deliver(result);
        });
    }
}

}  // namespace quor
