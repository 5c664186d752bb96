// The preview panel's worker: how long 10,000 queued selection changes take to settle, how long the
// user-interface thread is busy per shown drawing of 20,000 entities (threaded against painting on
// the user-interface thread), and the resident memory over 10,000 jobs.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <string>

#include "cad/CadArray.h"
#include "cadarchive/ReadCad.h"
#include "cadview/QuorPreview.h"
#include "platform/os/Streams.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Forms.h"

using namespace quor;

namespace {

std::string Drawing(int entities) {
    tCadArray a("B");
    for (int i = 0; i < entities; ++i) {
        tCadRealEnt h;
        InitCadEnt(h, CAD_LINE, 3, static_cast<uint8_t>(i % 8));
        h.p0 = {static_cast<double>(i % 400), static_cast<double>(i / 400)};
        h.p1 = {static_cast<double>(i % 400 + 5), static_cast<double>(i / 400 + 3)};
        a.AddSimpleEnt(h);
    }
    os::TMemoryStream m;
    a.SaveToStream(m, true);
    return std::string(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
}

// The second number in statm counts resident pages. The factor 4 holds for pages of 4 KiB: 2,500
// pages give 10,000 KiB. If the read fails, the result is 0.
long RssKiB() {
    std::ifstream s("/proc/self/statm");
    long pages = 0, rss = 0;
    s >> pages >> rss;
    return rss * 4;
}

// Must run on the user-interface thread. The extra five passes deliver events that were still
// queued when the worker went idle.
void Settle(TQUORPreview& p) {
    while (!p.Worker()->Idle()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform when the application object is built, so this comes before Initialize.
    // A value already set in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication::Initialize();
    (void)argc;
    (void)argv;
    const std::string small = Drawing(200), big = Drawing(20000);
    // The provider holds small and big by reference, so it must be removed before main's locals
    // go. Keys that start with "BIG" get the 20,000 lines, the others get 200.
    SetArticleStreamProvider([&](const std::string& key) -> std::unique_ptr<os::TStream> {
        auto s = std::make_unique<os::TMemoryStream>();
        const std::string& bytes = key.rfind("BIG", 0) == 0 ? big : small;
        s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Writing leaves the position at the end; the reader has to start at the first byte.
        s->SetPosition(0);
        return s;
    });
    TForm form(nullptr);
    form.SetBounds(0, 0, 640, 480);
    auto* p = new TQUORPreview(&form);
    p->SetParent(&form);
    p->SetBounds(0, 0, 600, 440);
    form.Show();
    QCoreApplication::processEvents();
    p->SetUseThread(true);

    // 1. A burst of 10,000 selection changes until the last one is shown.
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= 10000; ++i) p->SetCadNummer("ABC " + std::to_string(i), "");
    // Taken before Settle, so it covers queueing alone; the settled time printed below includes
    // it.
    const double queueMs = t.nsecsElapsed() / 1e6;
    Settle(*p);
    std::printf("10,000 queued jobs: queued in %.1f ms, settled after %.1f ms (%llu run, %llu dropped)\n", queueMs,
                t.nsecsElapsed() / 1e6, static_cast<unsigned long long>(p->Worker()->JobsRun()),
                static_cast<unsigned long long>(p->Worker()->JobsDropped()));

    // 2. UI-thread time per shown drawing of 20,000 entities: threaded (queue + delivering the
    // result) against loading and painting on the UI thread.
    const int rounds = 10;
    double uiThreaded = 0, workerMs = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer q;
        q.start();
        p->SetCadNummer("BIG " + std::to_string(r), "");
        uiThreaded += q.nsecsElapsed() / 1e6;
        // Sleeping instead of processing events keeps the delivery out of this wait, so it falls
        // into the timed processEvents below. The worker time is therefore only as fine as the 200
        // µs sleep.
        QElapsedTimer w;
        w.start();
        while (!p->Worker()->Idle()) QThread::usleep(200);
        workerMs += w.nsecsElapsed() / 1e6;
        QElapsedTimer d;
        d.start();
        QCoreApplication::processEvents();
        uiThreaded += d.nsecsElapsed() / 1e6;
    }
    p->SetUseThread(false);
    double uiDirect = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer d;
        d.start();
        p->SetCadNummer("BIG " + std::to_string(r), "");
        // Both repaints paint within the timed span; a mere update request would leave the
        // painting to a later event pass.
        p->Cad().Repaint();
        p->Handle()->repaint();
        uiDirect += d.nsecsElapsed() / 1e6;
    }
    std::printf("20,000-entity drawing: UI thread busy %.2f ms per drawing threaded (worker %.1f ms), %.1f ms painted on the UI thread\n",
                uiThreaded / rounds, workerMs / rounds, uiDirect / rounds);

    // 3. Resident memory over 10,000 jobs.
    p->SetUseThread(true);
    // Work left over from the switch must be done before the baseline is read.
    Settle(*p);
    const long before = RssKiB();
    // Settling after each block of 1,000 bounds the queue, so the second reading shows what stays
    // behind and not a backlog.
    for (int block = 0; block < 10; ++block) {
        for (int i = 0; i < 1000; ++i) p->SetCadNummer("ABC " + std::to_string(i), "");
        Settle(*p);
    }
    std::printf("resident memory over 10,000 jobs: %ld KiB before, %ld KiB after\n", before, RssKiB());
    p->SetUseThread(false);
    TPreviewWorker::WaitForStoppedWorkers();  // its last job may still use the provider
    SetArticleStreamProvider(nullptr);
    return 0;
}
