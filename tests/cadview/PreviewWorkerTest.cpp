#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/winlog.h"
#include "base/Basics.h"
#include "cadview/PreviewWorker.h"
#include "forms/fatalerr.h"
#include "support/LogViewer.h"
#include "support/TempDir.h"
#include "support/UiTest.h"

using namespace quor;

namespace {

// Counts loads per row and live jobs; a job can be told to wait inside Load until released.
struct Probe {
    std::mutex m;
    std::map<int, int> loads;
    std::atomic<int> alive{0};
    std::atomic<int> released{0};
    std::atomic<bool> gate{true};  // false: loads wait for it
    std::atomic<int> inLoad{0};
    std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<int> loadsOnUiThread{0};
};

class FakeJob : public TPreviewJob {
public:
    enum class Mode { Fine, Throws, Warns, Nothing };
    FakeJob(Probe& p, int row, Mode mode = Mode::Fine,
            TQUORPreviewThreadToDoType kind = TQUORPreviewThreadToDoType::doSetCadNummer)
        : TPreviewJob(kind, QSize(8, 4)), fProbe(p), fRow(row), fMode(mode) {
        ++fProbe.alive;
    }
    ~FakeJob() override {
        --fProbe.alive;
        ++fProbe.released;
    }
    std::optional<QImage> Load(TPreviewJobContext& ctx) override {
        ++fProbe.inLoad;
        if (std::this_thread::get_id() == fProbe.uiThread) ++fProbe.loadsOnUiThread;
        while (!fProbe.gate.load()) std::this_thread::yield();
        --fProbe.inLoad;
        {
            std::lock_guard lock(fProbe.m);
            ++fProbe.loads[fRow];
        }
        switch (fMode) {
            case Mode::Throws: throw std::runtime_error("damaged JPEG");
            case Mode::Warns: ctx.Warn("truncated drawing " + std::to_string(fRow)); break;
            case Mode::Nothing: return std::nullopt;
            case Mode::Fine: break;
        }
        QImage img(Target(), QImage::Format_RGB32);
        img.fill(QColor::fromRgb(static_cast<QRgb>(fRow)));
        return img;
    }

private:
    Probe& fProbe;
    int fRow;
    Mode fMode;
};

struct Panel {
    QObject object;
    std::vector<int> shown;
    std::vector<bool> memo;
    std::vector<std::string> warnings;
    std::vector<std::thread::id> threads;
    std::unique_ptr<TPreviewWorker> worker;
    Panel() {
        worker = std::make_unique<TPreviewWorker>(
            &object,
            [this](const TPreviewResult& r) {
                shown.push_back(static_cast<int>(r.Picture.pixel(0, 0) & 0xFFFFFF));
                memo.push_back(r.ShowMemo);
                threads.push_back(std::this_thread::get_id());
            },
            [this](const std::string& w, const TPreviewMessageBox&) {
                warnings.push_back(w);
                threads.push_back(std::this_thread::get_id());
            });
    }
};

bool Settled(Panel& p) { return p.worker->Idle(); }

using test::LogViewer;

}  // namespace

TEST(PreviewDestRect, KeepsTheAspectOfJpegs) {
    struct Case {
        QSize pic, target;
        bool keep;
        QRect want;
    } cases[] = {
        {{200, 100}, {100, 100}, true, QRect(QPoint(0, 25), QPoint(99, 74))},
        {{100, 300}, {90, 120}, true, QRect(QPoint(25, 0), QPoint(64, 119))},
        {{50, 50}, {90, 120}, true, QRect(0, 0, 90, 120)},
        {{200, 100}, {100, 100}, false, QRect(0, 0, 100, 100)},
    };
    for (const auto& c : cases) EXPECT_EQ(PreviewDestRect(c.pic, c.target, c.keep), c.want);
}

// A burst of selection changes: the settled row loads exactly once and is what the panel shows;
// every job is released; loads never run on the panel's thread.
TEST(PreviewWorker, BurstLoadsTheSettledRowOnce) {
    test::EnsureUi();
    Probe probe;
    {
        Panel panel;
        for (int row = 1; row <= 10000; ++row) panel.worker->Queue(std::make_unique<FakeJob>(probe, row));
        ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && !panel.shown.empty(); }));
        test::WaitFor([&] { return false; }, 50);  // let late queued calls arrive
        EXPECT_EQ(probe.loads[10000], 1);
        EXPECT_EQ(panel.shown.back(), 10000);
        // Only the newest result of a burst is shown; outdated ones are dropped.
        EXPECT_LE(panel.shown.size(), static_cast<std::size_t>(panel.worker->JobsRun()));
        EXPECT_EQ(panel.worker->JobsRun() + panel.worker->JobsDropped(), 10000u);
        for (auto id : panel.threads) EXPECT_EQ(id, probe.uiThread);
    }
    EXPECT_EQ(probe.alive.load(), 0);
    EXPECT_EQ(probe.released.load(), 10000);
    EXPECT_EQ(probe.loadsOnUiThread.load(), 0);
}

TEST(PreviewWorker, OutdatedResultsAreNotPaintedButPlainPicturesDoNotAbort) {
    test::EnsureUi();
    Probe probe;
    Panel panel;
    // A drawing is loading; a plain picture queued meanwhile leaves its result alone.
    probe.gate = false;
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 1));
    ASSERT_TRUE(test::WaitFor([&] { return probe.inLoad.load() == 1; }));
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 2, FakeJob::Mode::Fine, TQUORPreviewThreadToDoType::doSetGraphic));
    probe.gate = true;
    ASSERT_TRUE(test::WaitFor([&] { return panel.shown.size() == 2; }));
    EXPECT_EQ(panel.shown, (std::vector<int>{1, 2}));

    // Any other kind while a job loads: the running job's result is dropped.
    probe.gate = false;
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 3));
    ASSERT_TRUE(test::WaitFor([&] { return probe.inLoad.load() == 1; }));
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 4, FakeJob::Mode::Fine,
                                                  TQUORPreviewThreadToDoType::doSetCadNameAndText));
    probe.gate = true;
    ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && panel.shown.size() == 3; }));
    test::WaitFor([&] { return false; }, 30);
    EXPECT_EQ(panel.shown, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(panel.memo, (std::vector<bool>{false, false, true}));

    // Abort drops the running job's result only; the pending one still runs.
    probe.gate = false;
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 5));
    ASSERT_TRUE(test::WaitFor([&] { return probe.inLoad.load() == 1; }));
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 6, FakeJob::Mode::Fine, TQUORPreviewThreadToDoType::doSetGraphic));
    panel.worker->Abort();
    probe.gate = true;
    ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && panel.shown.size() == 4; }));
    test::WaitFor([&] { return false; }, 30);
    EXPECT_EQ(panel.shown.back(), 6);
}

TEST(PreviewWorker, FailingJobsDoNotStopTheWorkerAndWarningsReachTheUiThreadOnce) {
    test::EnsureUi();
    Probe probe;
    Panel panel;
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 1, FakeJob::Mode::Throws));
    ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && panel.worker->JobsFailed() == 1; }));
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 2, FakeJob::Mode::Warns));
    ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && panel.shown.size() == 1; }));
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 3, FakeJob::Mode::Nothing));
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 7));
    ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && panel.shown.size() == 2; }));
    test::WaitFor([&] { return false; }, 30);
    EXPECT_EQ(panel.warnings, (std::vector<std::string>{"truncated drawing 2"}));
    EXPECT_EQ(panel.shown, (std::vector<int>{2, 7}));
    for (auto id : panel.threads) EXPECT_EQ(id, probe.uiThread);
}

// Destroying the panel while a job loads, while a result is queued and with jobs pending: no
// deadlock, no use after free (ASan), every job released.
TEST(PreviewWorker, ShutdownWhileLoadingQueuedOrPending) {
    test::EnsureUi();
    Probe probe;
    for (int rep = 0; rep < 200; ++rep) {
        auto panel = std::make_unique<Panel>();
        switch (rep % 3) {
            case 0:  // a job is loading
                probe.gate = false;
                panel->worker->Queue(std::make_unique<FakeJob>(probe, rep));
                while (probe.inLoad.load() == 0) std::this_thread::yield();
                panel->worker->Queue(std::make_unique<FakeJob>(probe, rep + 1));
                std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    probe.gate = true;
                }).detach();
                break;
            case 1:  // a result is queued to the panel
                panel->worker->Queue(std::make_unique<FakeJob>(probe, rep));
                while (!panel->worker->Idle()) std::this_thread::yield();
                break;
            default:  // jobs pending
                for (int i = 0; i < 5; ++i) panel->worker->Queue(std::make_unique<FakeJob>(probe, i));
                break;
        }
        panel.reset();
        QCoreApplication::processEvents();  // queued calls of the gone panel are dropped
        while (!probe.gate.load()) std::this_thread::yield();
    }
    TPreviewWorker::WaitForStoppedWorkers();
    EXPECT_EQ(probe.alive.load(), 0);
}

// Closing the panel while its worker runs a job that has not returned: the panel's thread goes on
// at once (the worker runs below normal priority: on a busy machine waiting for it takes long).
// The pending job goes with the panel, the running one once it returns; its result is dropped.
TEST(PreviewWorker, ClosingThePanelDoesNotWaitForTheRunningJob) {
    test::EnsureUi();
    Probe probe;
    probe.gate = false;
    auto panel = std::make_unique<Panel>();
    panel->worker->Queue(std::make_unique<FakeJob>(probe, 1));
    while (probe.inLoad.load() == 0) std::this_thread::yield();
    panel->worker->Queue(std::make_unique<FakeJob>(probe, 2, FakeJob::Mode::Fine, TQUORPreviewThreadToDoType::doSetGraphic));
    // A closing that waited for the job would wait for this.
    std::atomic<bool> closed{false};
    std::thread opener([&] {
        for (int i = 0; i < test::kHangMs / 10 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        probe.gate = true;
    });
    panel.reset();
    const bool waited = probe.gate.load();
    closed = true;
    EXPECT_FALSE(waited) << "closing the panel waited for the running job";
    EXPECT_EQ(probe.alive.load(), 1);
    EXPECT_EQ(probe.loads.count(2), 0u);
    opener.join();
    TPreviewWorker::WaitForStoppedWorkers();
    EXPECT_EQ(probe.alive.load(), 0);
}

// A job that makes a fatal report while its panel closes and the program waits for the stopped
// worker (the panel's thread handles no events meanwhile): neither waits for the other, and the
// report is shown once the panel's thread handles events again.
TEST(PreviewWorker, FatalReportOfAJobWhileThePanelCloses) {
    test::EnsureUi();
    InitializeFatalErr();
    std::vector<int32_t> exits;
    SetFatalProcessExit([&](int32_t code) { exits.push_back(code); });
    struct TReportJob : TPreviewJob {
        std::atomic<bool>&running, &closing;
        TReportJob(std::atomic<bool>& r, std::atomic<bool>& c)
            : TPreviewJob(TQUORPreviewThreadToDoType::doSetCadArr, QSize(8, 4)), running(r), closing(c) {}
        std::optional<QImage> Load(TPreviewJobContext&) override {
            running = true;
            while (!closing) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the panel's thread joins by now
            ReportFatalError("CADARRAY::Read:RecSize nicht erkannt", "Zeichnung 7");
            return std::nullopt;
        }
    };
    std::atomic<bool> running{false}, closing{false};
    auto panel = std::make_unique<Panel>();
    panel->worker->Queue(std::make_unique<TReportJob>(running, closing));
    while (!running) std::this_thread::yield();
    closing = true;
    panel.reset();
    // The program's end waits for stopped workers: it must not wait for this one's report.
    TPreviewWorker::WaitForStoppedWorkers();
    std::string shown;
    std::function<void()> whenShown = [&] {
        if (TFatalError* f = CurrentFatalError(); f && f->Dialog()->Visible()) {
            shown = f->Msg();
            f->Dialog()->SetModalResult(mrOk);
        } else {
            QTimer::singleShot(5, whenShown);
        }
    };
    QTimer::singleShot(0, whenShown);
    EXPECT_TRUE(test::WaitFor([&] { return !exits.empty(); }));
    EXPECT_EQ(shown, "CADARRAY::Read:RecSize nicht erkannt\rZeichnung 7\r\rThe program is aborted.");
    EXPECT_EQ(exits.size(), 1u);
    SetFatalProcessExit(nullptr);
    SetFatalErrorHandler(nullptr);
}

// The line after each take says whether the job was outdated by then; an outdated job is not run
// and the next one is.
TEST(PreviewWorker, LogLineAfterATakeSaysWhetherTheJobIsOutdated) {
    test::EnsureUi();
    LogViewer log(9);
    Probe probe;
    Panel panel;
    const std::string take = "TQUORPreviewThread.execute:todo/aborted:";
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 1));
    ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && panel.shown.size() == 1; }));
    // An abort between the take and the log line.
    std::atomic<bool> once{true};
    panel.worker->SetAfterTakeHook([&] {
        if (once.exchange(false)) panel.worker->Abort();
    });
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 2));
    ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && !once; }));
    panel.worker->Queue(std::make_unique<FakeJob>(probe, 3));
    ASSERT_TRUE(test::WaitFor([&] { return Settled(panel) && panel.shown.size() == 2; }));
    test::WaitFor([] { return false; }, 30);
    std::vector<std::string> takes;
    for (const auto& t : log.Texts())
        if (t.rfind(take, 0) == 0) takes.push_back(t.substr(take.size()));
    EXPECT_EQ(takes, (std::vector<std::string>{"NEIN", "JA  ", "NEIN"}));
    EXPECT_EQ(probe.loads.count(2), 0u);
    EXPECT_EQ(panel.shown, (std::vector<int>{1, 3}));
    EXPECT_EQ(probe.alive.load(), 0);
}
