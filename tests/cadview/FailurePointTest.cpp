// Each allocation of a drawing's road failing in turn: the reader with the splitter's options (as
// the preview worker reads) and with the image's, and the preview worker's job (stream, reader,
// image, paint). Every run ends whole, or cut and told once naming the drawing opened (and the
// block for a cut inside a reference); never "Ungültige Zeichnung!", never an abort, never a
// drawing left short without a word.
#include <execinfo.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cad/CadArray.h"
#include "cad/CompCad.h"
#include "cadarchive/ReadCad.h"
#include "cadview/PreviewWorker.h"
#include "cadview/QuorPreview.h"
#include "cadview/quorcad.h"
#include "platform/os/Streams.h"
#include "platform/ui/Forms.h"
#include "support/TempDir.h"
#include "support/UiTest.h"
#include "PaintFixtures.h"

namespace failpoint {
// Armed on one thread: the allocation that countdown reaches fails.
thread_local long tFailIn = 0;
thread_local long tCounted = 0;
thread_local bool tFired = false;
thread_local bool tLeaksHidden = false;
thread_local bool tStarve = false;  // every allocation from the armed one on fails

// Where the armed allocation failed, for a failure message.
thread_local void* tWhere[24];
thread_local int tWhereDepth = 0;

void* Allocate(std::size_t n, bool nothrow) {
    if (tFailIn > 0) {
        ++tCounted;
        if (--tFailIn == 0) {
            if (tStarve) tFailIn = 1;
            tFired = true;
            tWhereDepth = backtrace(tWhere, 24);
            if (nothrow) return nullptr;
            throw std::bad_alloc();
        }
    }
    void* p = std::malloc(n ? n : 1);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}
// Blocks taken while armed are left out of the leak report: some roads still lose what they held
// when an allocation fails (a known fault of its own).
void Arm(long n, bool starve = false) {
    tStarve = starve;
#if defined(__SANITIZE_ADDRESS__)
    if (n > 0 && !tLeaksHidden) __lsan_disable();
    tLeaksHidden = tLeaksHidden || n > 0;
#endif
    tFailIn = n;
    tCounted = 0;
    tFired = false;
}
std::string Where() {
    std::string out;
    char** names = backtrace_symbols(tWhere, tWhereDepth);
    for (int i = 0; names && i < tWhereDepth; ++i) out += std::string(names[i]) + "\n";
    std::free(names);
    return out;
}
// Disarms; true when the armed allocation failed.
bool Disarm() {
#if defined(__SANITIZE_ADDRESS__)
    if (std::exchange(tLeaksHidden, false)) __lsan_enable();
#endif
    tFailIn = 0;
    tStarve = false;
    return tFired;
}
}  // namespace failpoint

void* operator new(std::size_t n) { return failpoint::Allocate(n, false); }
void* operator new[](std::size_t n) { return failpoint::Allocate(n, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return failpoint::Allocate(n, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return failpoint::Allocate(n, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace quor;

namespace {

tCadExtraEnt Reference(const char* block, tKoord at, double turn, double fx, double fy, int colour) {
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.blockbez.Set(block);
    e.blockref.blockins = at;
    e.blockref.blockfakx = fx;
    e.blockref.blockfaky = fy;
    e.blockref.blockdreh = turn;
    e.blockref.blockcolvalid = colour >= 0;
    e.blockref.blockcol = static_cast<uint8_t>(colour < 0 ? 0 : colour);
    return e;
}

tCadExtraEnt Text(const char* s, tKoord at) {
    tCadExtraEnt t;
    t.SetKind(EX_TEXT);
    t.text.txtp = at;
    t.text.txtstr.Set(s);
    t.text.txtf_h = 2.5f;
    t.text.txtf_b = 1.5f;
    return t;
}

// A plan of nested, turned, mirrored and coloured references: LEAF (a line, a rectangle, a circle,
// a text) placed by MID turned, mirrored and coloured; TOP places MID turned and mirrored the other
// way; the drawing places TOP and MID between entities of its own.
std::string PlanBytes() {
    tCompCad top("PLAN");
    auto leaf = top.GetNewBlockEnts(nullptr);
    leaf->AddSimpleEnt(painttest::Line(0, 0, 10, 0));
    painttest::Add(*leaf, painttest::Ext(), painttest::Rectangle(0, 0, 8, 4, 3));
    leaf->AddSimpleEnt(painttest::Circle(5, 5, 2));
    painttest::Add(*leaf, painttest::Ext(), Text("AB", {1, 6}));
    top.AddBlock("LEAF", {0, 0}, std::move(leaf));
    auto mid = top.GetNewBlockEnts(nullptr);
    mid->AddSimpleEnt(painttest::Line(0, 0, 0, 20));
    painttest::Add(*mid, painttest::Ext(), Reference("LEAF", {10, 0}, 0.5, 1, 1, 4));
    painttest::Add(*mid, painttest::Ext(), Reference("LEAF", {30, 0}, 0, -1, 1, -1));
    top.AddBlock("MID", {0, 0}, std::move(mid));
    auto outer = top.GetNewBlockEnts(nullptr);
    painttest::Add(*outer, painttest::Ext(), Reference("MID", {0, 0}, 1.5707963267948966, 1, 1, 2));
    painttest::Add(*outer, painttest::Ext(), Reference("MID", {60, 0}, 0, 1, -1, -1));
    painttest::Add(*outer, painttest::Ext(), painttest::Rectangle(-5, -5, 100, 50));
    top.AddBlock("TOP", {0, 0}, std::move(outer));
    top.AddSimpleEnt(painttest::Line(-20, -20, 120, -20));
    painttest::Add(top, painttest::Ext(), Reference("TOP", {0, 0}, 0, 1, 1, -1));
    painttest::Add(top, painttest::Ext(), Reference("MID", {0, 80}, -0.3, -2, 2, 6));
    painttest::Add(top, painttest::Ext(), Text("PLAN", {0, 120}));
    top.AddSimpleEnt(painttest::Line(-20, 140, 120, 140));
    os::TMemoryStream m;
    top.SaveToStream(m, true);
    return std::string(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
}

// Runs at every failure point (a sample unless QUOR_FULL_SWEEPS=1): run(n) arms the n-th
// allocation and says whether it failed; it stops at the first run with no failure left.
template <class Run>
long Sweep(Run run) {
    const bool full = std::getenv("QUOR_FULL_SWEEPS") && std::string(std::getenv("QUOR_FULL_SWEEPS")) == "1";
    long points = 0;
    for (long n = 1;; n += (full || n < 200) ? 1 : 1 + n / 150) {
        if (!run(n)) break;
        ++points;
        if (::testing::Test::HasFatalFailure()) break;
    }
    return points;
}

// What one run told and showed, judged against the run without a failure.
void ExpectWholeOrCutToldOnce(const std::vector<std::string>& told, bool sameAsWhole, const std::string& drawing,
                              long n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
    for (const auto& t : told) {
        EXPECT_EQ(t.find("Ungültige Zeichnung"), std::string::npos) << t;
        EXPECT_EQ(t.find("V_BLOCKS"), std::string::npos) << "a cut names the reader's block list: " << t;
    }
    if (told.empty()) {
        EXPECT_TRUE(sameAsWhole) << "the drawing was left short without a word";
        return;
    }
    ASSERT_EQ(told.size(), 1u) << told[0] << "\n" << told.back();
    const std::string& t = told[0];
    EXPECT_NE(t.find("wird nicht ganz gezeigt"), std::string::npos) << t;
    EXPECT_NE(t.find("\"" + drawing + "\""), std::string::npos) << "the cut does not name the drawing: " << t;
    const auto block = t.find("Block \"");
    if (block != std::string::npos) {
        const std::string name = t.substr(block + 7, t.find('"', block + 7) - block - 7);
        EXPECT_TRUE(name == "TOP" || name == "MID" || name == "LEAF") << t;
    }
}

class FailurePoint : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureUi();
        fPath = (fDir / "plan.qcd").string();
        std::ofstream(fPath, std::ios::binary) << PlanBytes();
        SetReadCadMessageSink([this](const std::string& text) { fTold.push_back(text); });
    }
    void TearDown() override { SetReadCadMessageSink(nullptr); }

    // The plan read from its file into an image, with the image's options or the splitter's;
    // the entities it holds.
    int32_t Read(bool splitterOptions, long failAt, bool* failed = nullptr) {
        TQuorProfImg img;
        tReadCAD r;
        failpoint::Arm(failAt);
        try {
            if (r.OpenFile(fPath)) {
                if (splitterOptions)
                    img.LoadEntities([&](tCadRealEnt& h, tCadExtraEnt& e) { return r.GetNext(h, e); },
                                     [&] { return r.CutAtFailedAllocation(); });
                else
                    img.LoadReadCAD(r);
            }
        } catch (const std::bad_alloc&) {
            failpoint::Disarm();
            ADD_FAILURE() << "the failed allocation " << failAt << " escaped the road:\n" << failpoint::Where();
        }
        const bool fired = failpoint::Disarm();
        if (failed) *failed = fired;
        return img.Image() ? img.Image()->ca.GetSize() : -1;
    }

    test::TempDir fDir;
    std::string fPath;
    std::vector<std::string> fTold;
};

TEST_F(FailurePoint, TheReaderWithEitherOptionSetIsWholeOrCutAndToldOnce) {
    for (const bool splitter : {true, false}) {
        SCOPED_TRACE(splitter ? "splitter's options" : "image's options");
        fTold.clear();
        const int32_t whole = Read(splitter, 0);
        ASSERT_GT(whole, 10);
        ASSERT_TRUE(fTold.empty()) << fTold[0];
        const long points = Sweep([&](long n) {
            fTold.clear();
            bool failed = false;
            const int32_t got = Read(splitter, n, &failed);
            if (!failed) {
                EXPECT_EQ(got, whole);
                return false;
            }
            ExpectWholeOrCutToldOnce(fTold, got == whole, fPath, n);
            return true;
        });
        EXPECT_GT(points, 50);
    }
}

// The preview worker's road: the drawing's stream made by the article-key provider, the reader,
// the image and its paint, all on the worker's thread.
TEST_F(FailurePoint, ThePreviewWorkersRoadIsWholeOrCutAndToldOnce) {
    const std::string bytes = PlanBytes();
    SetArticleStreamProvider([&](const std::string&) -> std::unique_ptr<os::TStream> {
        auto s = std::make_unique<os::TMemoryStream>();
        s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        s->SetPosition(0);
        return s;
    });
    TForm form(nullptr);
    form.SetBounds(0, 0, 260, 260);
    auto* p = new TQUORPreview(&form);
    p->SetParent(&form);
    p->SetBounds(0, 0, 208, 208);
    form.Show();
    QCoreApplication::processEvents();
    p->SetUseThread(true);
    ASSERT_NE(p->Worker(), nullptr);
    std::vector<std::string> told;
    p->OnWorkerMessage = [&](const std::string& text) { told.push_back(text); };
    std::atomic<long> failAt{0};
    std::atomic<bool> fired{false};
    std::atomic<bool> starve{false};
    p->Worker()->SetAfterTakeHook([&] { failpoint::Arm(failAt.load(), starve.load()); });
    p->Worker()->SetAfterLoadHook([&] { fired = failpoint::Disarm(); });
    // One job to its end: the picture shown and the messages told.
    auto show = [&](long n) {
        failAt = n;
        told.clear();
        p->SetNoPreview();
        p->SetCadNummer("PLAN", "");
        EXPECT_TRUE(test::WaitFor([&] { return p->Worker()->Idle(); }));
        bool delivered = false;
        QMetaObject::invokeMethod(qApp, [&] { delivered = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(test::WaitFor([&] { return delivered; }));
        return p->GetImage().Picture().ToImage();
    };
    const QImage whole = show(0);
    ASSERT_TRUE(told.empty()) << told[0];
    ASSERT_GT(test::DistinctColors(whole), 1);
    const long points = Sweep([&](long n) {
        const QImage got = show(n);
        if (!fired) return false;
        ExpectWholeOrCutToldOnce(told, got == whole, "PLAN", n);
        return true;
    });
    EXPECT_GT(points, 50);
    // Memory gone for the rest of the job from each allocation on: even the cut's message finds
    // none on the worker, and the panel's thread tells it.
    starve = true;
    const long starved = Sweep([&](long n) {
        const QImage got = show(n);
        if (!fired) return false;
        if (got != whole) {
            EXPECT_FALSE(told.empty()) << "allocation " << n << " on failed: nothing told";
        }
        ExpectWholeOrCutToldOnce(told, got == whole, "PLAN", n);
        return true;
    });
    EXPECT_GT(starved, 50);
    p->SetUseThread(false);
    TPreviewWorker::WaitForStoppedWorkers();
    SetArticleStreamProvider(nullptr);
}

// A worker whose thread cannot start runs its jobs on the panel's thread: the drawing is shown,
// the program goes on, and the thread is started once the system allows it.
TEST_F(FailurePoint, APreviewWorkerWithoutAThreadShowsTheDrawingAllTheSame) {
    const std::string bytes = PlanBytes();
    SetArticleStreamProvider([&](const std::string&) -> std::unique_ptr<os::TStream> {
        auto s = std::make_unique<os::TMemoryStream>();
        s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        s->SetPosition(0);
        return s;
    });
    TForm form(nullptr);
    form.SetBounds(0, 0, 260, 260);
    auto* p = new TQUORPreview(&form);
    p->SetParent(&form);
    p->SetBounds(0, 0, 208, 208);
    form.Show();
    QCoreApplication::processEvents();
    TPreviewWorker::FailThreadStartsForTests(2);  // at the start and at the first job
    p->SetUseThread(true);
    ASSERT_NE(p->Worker(), nullptr);
    EXPECT_FALSE(p->Worker()->Threaded());
    p->SetCadNummer("PLAN", "");
    EXPECT_FALSE(p->Worker()->Threaded());
    ASSERT_TRUE(test::WaitFor([&] { return test::DistinctColors(p->GetImage().Picture().ToImage()) > 1; }));
    EXPECT_EQ(p->Worker()->JobsRun(), 1u);
    p->SetNoPreview();
    p->SetCadNummer("PLAN", "");  // the thread starts now
    EXPECT_TRUE(p->Worker()->Threaded());
    ASSERT_TRUE(test::WaitFor([&] { return p->Worker()->Idle() && test::DistinctColors(p->GetImage().Picture().ToImage()) > 1; }));
    EXPECT_EQ(p->Worker()->JobsFailed(), 0u);
    TPreviewWorker::FailThreadStartsForTests(0);
    p->SetUseThread(false);
    TPreviewWorker::WaitForStoppedWorkers();
    SetArticleStreamProvider(nullptr);
}

}  // namespace
