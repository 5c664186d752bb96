// Every operation of the preview panel, with and without its worker: the parts it shows, the
// pixels it paints, what reaches the back end, and what the automatic context menu holds.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <span>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Quor.Dependency.Container.h"
#include "cad/CompCad.h"
#include "cad/paldef.h"
#include "cadarchive/ReadCad.h"
#include "cadview/GraphicFileFormats.h"
#include "cadview/PreviewStart.h"
#include "cadview/PreviewWorker.h"
#include "cadview/QuorPreview.h"
#include "cadview/barcode.h"
#include "forms/WinLabel.h"
#include "forms/winobj.ScrollBox.h"
#include "platform/image/PictureFormats.h"
#include "platform/image/Pictures.h"
#include "platform/os/Streams.h"
#include "platform/ui/NestedLoop.h"
#include "platform/zip/ZipArchive.h"
#include "support/TempDir.h"
#include "support/UiTest.h"
#include "tests/cadview/PaintFixtures.h"

using namespace quor;

namespace {

// A job that holds the preview worker until it is opened (nothing when there is no worker).
class TGateJob : public TPreviewJob {
public:
    // Shared by the test's thread and the worker through a shared_ptr, so it lasts until the later
    // of the two lets go of it. The job sets running and the test sets open, both under m, and the
    // one condition variable serves both directions.
    struct TState {
        std::mutex m;
        std::condition_variable cv;
        bool running = false, open = false;
    };
    // The base gets doNone and a size of one pixel as fillers, since Load delivers no picture and
    // leaves its context unread.
    explicit TGateJob(std::shared_ptr<TState> aState)
        : TPreviewJob(TQUORPreviewThreadToDoType::doNone, QSize(1, 1)), fState(std::move(aState)) {}
    std::optional<QImage> Load(TPreviewJobContext&) override {
        std::unique_lock lock(fState->m);
        fState->running = true;
        fState->cv.notify_all();
        // Waiting releases the mutex, without which Open could not set the flag. The condition is
        // tested before the first wait as well, so a gate opened early does not block.
        fState->cv.wait(lock, [&] { return fState->open; });
        return std::nullopt;
    }
    // Queues a gate and returns once the worker runs it.
    static std::shared_ptr<TState> Start(TPreviewWorker* aWorker) {
        // Without a worker there is nothing to hold. The null state goes back to the caller and
        // Open ignores it, so one and the same case can run directly and threaded.
        if (!aWorker) return nullptr;
        auto state = std::make_shared<TState>();
        aWorker->Queue(std::make_unique<TGateJob>(state));
        std::unique_lock lock(state->m);
        // If the worker reaches Load before this thread gets the lock, running is already true and
        // the wait ends at once. From here on, jobs queued later stay pending behind the gate
        // until Open is called.
        state->cv.wait(lock, [&] { return state->running; });
        return state;
    }
    // Each successful Start needs an Open, or the worker stays blocked in Load and does not become
    // idle. The flag is not reset, so a gate serves one job.
    static void Open(const std::shared_ptr<TState>& aState) {
        if (!aState) return;
        std::lock_guard lock(aState->m);
        aState->open = true;
        aState->cv.notify_all();
    }

private:
    std::shared_ptr<TState> fState;
};

// What the panels ask of their back ends, in order (the visibility switch only when it shows).
std::vector<std::string> gCalls;

// Commands are written to gCalls as text in the order they arrive, with just the arguments the
// tests compare. Queries and the Reserved methods write nothing, so an expected list holds what
// the panel asked for and not how often it looked something up.
class RecordingStub : public TObject, public IOGLStub {
public:
    static std::string Img(TOGLImageRef i) { return i ? "image" : "none"; }
    void RunCad(TOGLPreviewRef, TOGLImageRef i, bool) override { gCalls.push_back("RunCad(" + Img(i) + ")"); }
    void RunFullscreen(const std::string& c) override { gCalls.push_back("RunFullscreen(" + c + ")"); }
    void Reserved3(TOGLValue, TOGLValue) override {}
    void RunAutocad(TOGLImageRef i) override { gCalls.push_back("RunAutocad(" + Img(i) + ")"); }
    void RunMegacad(TOGLImageRef i) override { gCalls.push_back("RunMegacad(" + Img(i) + ")"); }
    void InitOGL() override { gCalls.push_back("InitOGL"); }
    // Answers with a field the test sets through StubOf. It starts as false, and the panel is then
    // expected to show the drawing in its own part.
    bool IsShowingDrawing() override { return ShowsDrawing; }
    void Reserved8() override {}
    void Reserved9() override {}
    void CreatePanel(TOGLPreviewRef p, TOGLNotifyEvent dbl) override {
        // A panel without a double-click handler gives "CreatePanel(panel)", with one
        // "CreatePanel(panel,dblclick)". The OGLPanel case expects the first form.
        gCalls.push_back(std::string("CreatePanel(") + (p ? "panel" : "none") + (dbl ? ",dblclick)" : ")"));
    }
    void FreePanel() override { gCalls.push_back("FreePanel"); }
    void RegisterObserver(std::shared_ptr<IQuorPreviewObserver>) override { gCalls.push_back("RegisterObserver"); }
    void UnregisterAllObservers() override { gCalls.push_back("UnregisterAllObservers"); }
    void Reserved14(TOGLValue) override {}
    bool Reserved15() override { return false; }
    void SetPanelVisible(bool v) override {
        if (v) gCalls.push_back("SetPanelVisible(1)");
    }
    void ShowDrawing(TOGLPreviewRef, TControl* parent, bool&, bool colours, TOGLImageRef i) override {
        // A drawing with a parent but without colours reads "ShowDrawing(parent,image)", with
        // colours "ShowDrawing(parent,colours,image)". Flags that are off leave no trace, so a
        // wrong flag shows up as a different string.
        gCalls.push_back(std::string("ShowDrawing(") + (parent ? "parent," : "") + (colours ? "colours," : "") + Img(i) + ")");
    }
    bool Reserved18() override { return false; }
    void SetShowRulers(bool v) override { gCalls.push_back(std::string("SetShowRulers(") + (v ? "1" : "0") + ")"); }
    bool OwnsImage() override { return false; }
    void ReleaseImage(bool) override { gCalls.push_back("ReleaseImage"); }
    bool Reserved22() override { return false; }
    void Reserved23(bool) override {}
    bool GetBlocksAsHints() override { return fHints; }
    void SetBlocksAsHints(bool v) override {
        // Kept as well as recorded, so that GetBlocksAsHints answers with the value set last.
        fHints = v;
        gCalls.push_back(std::string("SetBlocksAsHints(") + (v ? "1" : "0") + ")");
    }
    void Reserved26(TOGLValue) override {}
    // Stored without an entry in gCalls. The test fires it by hand to play a back end whose state
    // has changed.
    void SetOnStateChange(TOGLStateChangeEvent e) override { StateChange = std::move(e); }
    void SetMaterialColorMap(std::unique_ptr<std::map<int32_t, TColor>> m) override {
        // Just the number of entries is recorded, and a null map counts as 0. NewPanel gives its
        // panel a map with one entry, which is why drawing cases expect "SetMaterialColorMap(1)".
        gCalls.push_back("SetMaterialColorMap(" + std::to_string(m ? m->size() : 0) + ")");
    }
    bool Reserved29() override { return false; }

    TOGLStateChangeEvent StateChange;
    bool ShowsDrawing = false;

private:
    bool fHints = false;
};

class RecordingFactory : public TObject, public IOGLStubFactory {
public:
    // A new stub for each request, so a flag set on one does not carry over to the next.
    std::shared_ptr<IOGLStub> CreateStub() override { return std::make_shared<RecordingStub>(); }
};

// The cast to a reference throws if the panel holds another kind of stub, so RecordingFactory must
// be registered before the panel asks for its back end. SetUp sees to that.
RecordingStub& StubOf(TQUORPreview& p) { return dynamic_cast<RecordingStub&>(*p.OGL()); }

// A drawing of a box with a diagonal, s units wide.
std::unique_ptr<tCompCad> Box(double s = 40) {
    auto a = std::make_unique<tCompCad>("BOX");
    for (auto l : {painttest::Line(0, 0, s, 0), painttest::Line(s, 0, s, s), painttest::Line(s, s, 0, s),
                   painttest::Line(0, s, 0, 0), painttest::Line(0, 0, s, s)})
        a->AddSimpleEnt(l);
    return a;
}

std::string BoxBytes() {
    os::TMemoryStream m;
    Box()->SaveToStream(m, true);
    // Built with an explicit length, because the stream is binary and a zero byte would otherwise
    // end the string early.
    return std::string(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
}

std::string Jpeg(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    // JPEG is lossy, so tests that read such a picture back should compare colours by thresholds
    // and not for equality.
    return image::EncodePicture(img, "JPEG");
}

std::unique_ptr<os::TMemoryStream> StreamOf(const std::string& bytes) { return painttest::Blob(bytes); }

// Pixels darker than light grey in the rows [y0, y1) of an image, left of a memo's scroll bar and
// inside the frames.
int Ink(const QImage& img, int y0, int y1) {
    int n = 0;
    // The rows are clamped to the image, so a range that reaches past it or is empty simply counts
    // less or 0. At a width of 200 the columns run from 3 to 175.
    for (int y = std::max(y0, 0); y < std::min(y1, img.height()); ++y)
        for (int x = 3; x < img.width() - 24; ++x) n += qGray(img.pixel(x, y)) < 200;
    // qGray weighs red, green and blue 11:16:5 out of 32. Pure blue gives 39 and counts as ink,
    // while pure yellow gives 215 and does not, so a yellow background stays blank.
    return n;
}

// Which of the panel's four parts are visible, compared as one value so that a part left on by
// mistake fails the case just like one that is missing.
struct State {
    bool cad, image, memo, lbl;
    bool operator==(const State&) const = default;
};
std::ostream& operator<<(std::ostream& o, const State& s) {
    // gtest finds this operator through the argument's namespace and prints the flags by name when
    // a comparison fails.
    return o << "{cad " << s.cad << ", image " << s.image << ", memo " << s.memo << ", label " << s.lbl << "}";
}
// None of these sets lbl, so each case that uses them also requires the label to stay hidden.
constexpr State kNone{false, false, false, false}, kCad{true, false, false, false}, kImage{false, true, false, false},
    kMemo{false, false, true, false}, kCadMemo{true, false, true, false}, kImageMemo{false, true, true, false};

// Gives each test its own form, sample files and recording back end. NewPanel puts one panel at a
// time on the form, Settle waits for its worker, and Shown, Shot and PopupCaptions look at the
// result. What SetUp registers globally is taken back in TearDown.
class PreviewOperations : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureUi();
        InitializePalette();
        InitializeGraphicFileFormats();
        // Whatever factory is registered makes way first, so that panels get the recording one.
        TQuorDIContainer::Instance().UnregisterInterface<IOGLStubFactory>();
        TQuorDIContainer::Instance().RegisterComponent<RecordingFactory>().Implements<IOGLStubFactory>();
        // One known number, "ABC 1", yields the box, and other keys yield null. The lambda
        // captures nothing, so it does not matter which thread calls it or which test object is
        // alive.
        auto provider = [](const std::string& key) -> std::unique_ptr<os::TStream> {
            return key == "ABC 1" ? StreamOf(BoxBytes()) : nullptr;
        };
        SetArticleStreamProvider(provider);
        SetArticleDrawingProvider(provider);
        tmp.Write("box.qcd", BoxBytes());
        tmp.Write("blue.jpg", Jpeg(60, 40, Qt::blue));
        zip::ZipArchive z;
        z.OpenFile(tmp / "pics.zip");
        // The LoadFromFileOrZip case reaches this entry with the archive's path, a semicolon and
        // the name "a.jpg".
        z.AddFromStream("a.jpg", std::make_shared<const std::string>(Jpeg(60, 40, Qt::blue)));
        z.Save();
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 260, 260);
        form->Show();
    }
    void TearDown() override {
        // The form goes before the registrations below are undone, because a panel still on it may
        // use them until its end. That end can also stop a worker, which is waited for next.
        form.reset();
        // Stopped workers may still run a job that uses what is torn down below.
        TPreviewWorker::WaitForStoppedWorkers();
        TQuorDIContainer::Instance().UnregisterInterface<IOGLStubFactory>();
        FinalizeGraphicFileFormats();
        SetArticleStreamProvider(nullptr);
        SetArticleDrawingProvider(nullptr);
        // The ExportCad case leaves a hook that refers to local variables of its test. It must not
        // be called once that test has returned.
        CadExportHook = nullptr;
    }
    TQUORPreview* NewPanel(bool threaded) {
        // Deleting null is fine for the first panel. A test that deletes the panel itself has to
        // set p to nullptr, or this line would delete it a second time.
        delete p;
        p = new TQUORPreview(form.get());
        p->SetParent(form.get());
        p->SetBounds(0, 0, 200, 200);
        p->SetMaterialColorMap(std::make_unique<TMaterialColorMap>(TMaterialColorMap{{7, clRed}}));
        p->SetUseThread(threaded);
        // The handler looks at p when the menu is requested and not when it is installed. An empty
        // panel adds no item, a panel with content adds "Vollbild", and one that also keeps a
        // drawing image adds "Exportieren".
        p->OnAutoPopup = [this](TObject* sender, TPopupMenu* menu) {
            EXPECT_EQ(sender, p);
            auto add = [menu](const std::string& caption, TNotifyEvent click) {
                auto* item = new TMenuItem(nullptr);
                item->SetCaption(caption);
                item->OnClick = std::move(click);
                menu->Items()->Add(item);
            };
            if (p->Empty()) return;
            add("Vollbild", [this](TObject* s) { p->RunOGLFullscreenClick(s); });
            if (p->QuorImg()) add("Exportieren", [this](TObject*) { p->ExportCad(); });
        };
        // Pending start-up events run before the log is cleared, so gCalls begins with the first
        // thing the test itself does.
        QApplication::processEvents();
        gCalls.clear();
        return p;
    }
    void Settle() {
        // In direct mode there is no worker and just the short wait below applies. A failed ASSERT
        // leaves Settle alone, so the calling test goes on and reports its own checks too.
        if (p->Worker()) {
            ASSERT_TRUE(test::WaitFor([&] { return p->Worker()->Idle(); }));
        }
        // The condition is never true, so the wait runs to its limit. An idle worker has finished
        // its job, but its result still has to arrive on the panel's thread.
        test::WaitFor([] { return false; }, 20);
    }
    State Shown() {
        // The values must stand in the order of State's fields, since all four are plain bools and
        // a swap would still compile.
        return {p->ScrollBox().Visible(), p->GetImage().Visible(), p->Memo().Visible(), p->Label().Visible()};
    }
    QImage Shot() {
        // repaint paints at once, whereas an update would merely queue the painting. The fixed
        // pixel format below keeps colour comparisons independent of what grab delivers.
        p->Handle()->repaint();
        return p->Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The automatic menu's captions as it pops up (closed at once); empty when it does not.
    std::vector<std::string> PopupCaptions(const std::function<void()>& request, const char* click = nullptr) {
        std::vector<std::string> captions;
        // Set up before the request because a popup runs its own event loop and request returns
        // only after the menu has closed. The timer fires inside that loop, reads the menu and
        // closes it, and so lets the test go on.
        QTimer::singleShot(0, [&] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup) return;
            for (QAction* a : popup->actions())
                if (!a->isSeparator()) {
                    captions.push_back(a->text().toStdString());
                    // Triggered while the menu is still open, so the item's handler has run by the
                    // time the captions are returned.
                    if (click && a->text() == click) a->trigger();
                }
            popup->close();
        });
        request();
        // When no menu came up, the timer is still waiting. It has to fire here, while captions
        // and click, which it holds by reference, still exist.
        QApplication::processEvents();
        return captions;
    }

    test::TempDir tmp{"cadview-preview-ops"};
    std::unique_ptr<TForm> form;
    // A plain pointer to a panel whose owner is the form. It is null before the first NewPanel.
    TQUORPreview* p = nullptr;
};

using Calls = std::vector<std::string>;
// Whether ink is expected in the upper half, given separately for the two modes because
// SetRichText ends with different parts showing.
struct Drawn {
    bool direct, threaded;
};
constexpr Drawn kInk{true, true}, kBlank{false, false};
const Calls kDrawn{"SetMaterialColorMap(1)", "ShowDrawing(parent,image)"};
// Takes its first list by value, so appending changes a copy and kDrawn stays as it is for the
// other cases.
Calls Then(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Runs a table of operations twice, each on a fresh panel. Where a drawing goes to the worker, the
// result arrives as a finished picture: the image part shows in place of the drawing part,
// ShowDrawing is not called and no drawing image is kept. The table therefore lists the expected
// parts, ink and calls for each mode.
TEST_F(PreviewOperations, EveryOperationDirectAndThreaded) {
    auto box = Box();
    TBitmap blue;
    {
        // 80 by 40 pixels is smaller than the 200 by 200 panel, so a case can tell whether the
        // picture was enlarged.
        QImage q(80, 40, QImage::Format_RGB32);
        q.fill(Qt::blue);
        blue.Assign(q);
    }
    tStPrnVor colours;
    InitStPrnVor(true, colours);
    const std::string boxFile = (tmp / "box.qcd").string(), jpgFile = (tmp / "blue.jpg").string();
    auto reader = [&] {
        auto r = std::make_unique<tReadCAD>();
        r->OpenFile(boxFile);
        return r;
    };
    std::vector<int32_t> exported;
    // ShowRulersClick is expected to take the new state from the sender's tag. The first item gets
    // tag 1 for on, and the second keeps its start value for off.
    TMenuItem rulersOn(nullptr), rulersOff(nullptr);
    rulersOn.SetTag(1);
    struct Case {
        const char* name;
        std::function<void(TQUORPreview&)> run;
        State direct, threaded;
        Drawn drawnAbove;  // ink in the upper half (the drawing, picture or text)
        bool imageKept;    // direct mode keeps a drawing image
        Calls directCalls, threadedCalls;
        bool ownMenu = false;  // a popup menu of the panel's own: no automatic menu
    };
    // A drawing on layer 10 alone, which only ShowAllEnts shows.
    tCompCad hidden("HIDDEN");
    for (auto l : {painttest::Line(0, 0, 40, 40), painttest::Line(0, 40, 40, 0)}) {
        // l is a copy of the list's element, so the layer can be changed before the line is added.
        l.layer = 10;
        hidden.AddSimpleEnt(l);
    }
    TQuorProfImg drawing;
    drawing.LoadFromVram(box.get());
    // The SetGraphic case expects this colour back as the panel's background. It is light enough
    // for Ink to skip, so what is counted there is the drawing's lines.
    drawing.BackColor = clYellow;
    TPopupMenu own(nullptr);
    {
        auto* item = new TMenuItem(nullptr);
        item->SetCaption("Eigenes");
        own.Items()->Add(item);
    }
    // A right click on the panel (and the image part on it), the paint box and the memo.
    auto rightClicks = [&](TQUORPreview& q) {
        QWidget* memo = q.Memo().Handle();
        // A scroll area receives its mouse events through its viewport, so both the memo and its
        // viewport are tried. The cast requires the memo's handle to be a QAbstractScrollArea.
        QWidget* memoArea = static_cast<QAbstractScrollArea*>(memo)->viewport();
        for (QWidget* w : {q.Handle(), q.ScrollBox().Handle(), memo, memoArea}) {
            auto click = [w] {
                // Carries the position both within the widget and on the screen. sendEvent
                // delivers it directly, so the menu opens and closes inside the call.
                QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), w->mapToGlobal(QPoint(10, 10)));
                QApplication::sendEvent(w, &e);
            };
            EXPECT_EQ(PopupCaptions(click), std::vector<std::string>{"Eigenes"}) << w->metaObject()->className();
        }
    };
    const std::string memoText = "Beschreibung";
    const std::vector<Case> cases = {
        {"SetNoPreview", [](TQUORPreview& q) { q.SetNoPreview(); }, kImage, kImage, kBlank, false, {}, {}},
        {"SetText with image", [&](TQUORPreview& q) { q.SetText(memoText, true); }, kCadMemo, kCadMemo, kBlank, false, {}, {}},
        {"SetText", [&](TQUORPreview& q) { q.SetText(memoText); }, kMemo, kMemo, kInk, false, {}, {}},
        {"SetText lines", [&](TQUORPreview& q) { q.SetText(std::vector<std::string>{"a", "b"}); }, kMemo, kMemo, kInk, false, {}, {}},
        // With the worker the text abandons only a running job: the pending drawing still shows.
        {"SetRichText", [&](TQUORPreview& q) {
             // The worker is kept busy, so that the drawing's job is still pending when the text
             // comes, however the threads are scheduled.
             auto gate = TGateJob::Start(q.Worker());
             q.SetCad(box.get(), false, "");
             auto rtf = StreamOf("{\\rtf1 x}");
             // In direct mode the drawing has been shown by now, which is why kDrawn is expected,
             // and the text then replaces it, so no image is kept.
             q.SetRichText(rtf.get());
             // Opened after the text is set, which is what makes the order certain. If the gate
             // stayed shut, the worker would not become idle and Settle would time out.
             TGateJob::Open(gate);
         }, kMemo, kImage, Drawn{false, true}, false, kDrawn, {}},
        {"SetGraphic", [&](TQUORPreview& q) { q.SetGraphic(blue); }, kCad, kCad, kInk, false, {}, {}},
        {"SetFilename", [&](TQUORPreview& q) { q.SetFilename(jpgFile); }, kCad, kCad, kInk, false, {}, {}},
        {"SetStream", [&](TQUORPreview& q) {
             // The stream ends with this lambda, possibly before the worker gets to the picture.
             // The threaded case thus also checks that the panel can do without the caller's
             // stream after SetStream.
             auto s = StreamOf(Jpeg(60, 40, Qt::blue));
             q.SetStream(s.get(), TQuorPreviewStreamTyp::pstJPG);
         }, kCad, kImage, kInk, false, {}, {}},
        {"LoadFromFileOrZip", [&](TQUORPreview& q) { q.LoadFromFileOrZip((tmp / "pics.zip").string() + ";a.jpg"); },
         kCad, kImage, kInk, false, {}, {}},
        {"SetCad image", [&](TQUORPreview& q) {
             auto img = std::make_unique<TQuorProfImg>();
             img->LoadFromVram(box.get());
             q.SetCad(std::move(img), -1, false);
         }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetCadName", [&](TQUORPreview& q) { q.SetCadName(boxFile, -1); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetCad name and layer", [&](TQUORPreview& q) { q.SetCad(boxFile, 0); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetCadAndTextlines", [&](TQUORPreview& q) { q.SetCadAndTextlines(boxFile, memoText, -1); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetCadNameAndText", [&](TQUORPreview& q) { q.SetCadNameAndText(boxFile, memoText, 40); }, kCadMemo, kImageMemo, kInk, true, kDrawn, {}},
        {"LoadFromCadStream", [&](TQUORPreview& q) {
             // As with SetStream, the stream is gone when the lambda returns, and the threaded run
             // must still paint the drawing.
             auto s = StreamOf(BoxBytes());
             q.LoadFromCadStream(*s, "", -1);
         }, kCad, kImage, kInk, true, kDrawn, {}},
        {"LoadFromCadStreamWithText", [&](TQUORPreview& q) {
             auto s = StreamOf(BoxBytes());
             q.LoadFromCadStreamWithText(*s, memoText, 40);
         }, kCadMemo, kImageMemo, kInk, true, kDrawn, {}},
        {"SetCad array", [&](TQUORPreview& q) { q.SetCad(box.get(), false, ""); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetStdCad", [&](TQUORPreview& q) { q.SetStdCad(box.get()); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetLayerCad", [&](TQUORPreview& q) { q.SetLayerCad(box.get(), sob().set(0), true, clWhite); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetEECad", [&](TQUORPreview& q) { q.SetEECad(box.get(), true, ""); }, kCad, kImage, kInk, true,
         {"SetMaterialColorMap(1)", "ShowDrawing(parent,colours,image)"}, {}},
        {"SetEluCad", [&](TQUORPreview& q) { q.SetEluCad(box.get(), colours, true, clWhite); }, kCad, kImage, kInk, true,
         {"SetMaterialColorMap(1)", "ShowDrawing(parent,colours,image)"}, {}},
        {"SetCadArrayExt", [&](TQUORPreview& q) { q.SetCadArrayExt(box.get()); }, kCad, kImage, kInk, true,
         {"SetBlocksAsHints(1)", "SetMaterialColorMap(1)", "ShowDrawing(parent,colours,image)"}, {"SetBlocksAsHints(1)"}},
        {"SetCad reader", [&](TQUORPreview& q) { q.SetCad(reader(), true); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetCadNummer", [&](TQUORPreview& q) { q.SetCadNummer("ABC 1", "Profil"); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"SetCad nummer", [&](TQUORPreview& q) { q.SetCad(std::string("ABC 1")); }, kCad, kImage, kInk, true, kDrawn, {}},
        {"LoadByProfileNumberDistilled", [&](TQUORPreview& q) {
             q.LoadByProfileNumberDistilled("ABC 1", vk::ohne, vk::ohne, TSimplificationLevel::Original);
         }, kCad, kImage, kInk, true, kDrawn, {}},
        {"ExportCad", [&](TQUORPreview& q) {
             CadExportHook = [&](tCadArray& a) { exported.push_back(a.GetSize()); };
             q.SetCad(box.get(), false, "");
             q.ExportCad();
             // Taken together, ExportCad and DoEnterProc must reach the hook once in direct mode
             // and not at all with the worker, where no drawing image is there to export.
             q.DoEnterProc(&q);
         }, kCad, kImage, kInk, true, kDrawn, {}},
        {"initOGL", [](TQUORPreview& q) { q.initOGL(); }, kImage, kImage, kBlank, false, {"InitOGL"}, {"InitOGL"}},
        {"RunCad", [&](TQUORPreview& q) {
             q.SetCad(box.get(), false, "");
             // With the worker the panel holds no drawing image, so the back end is handed none.
             // Directly it gets the image just shown.
             q.RunCad();
         }, kCad, kImage, kInk, true, Then(kDrawn, {"RunCad(image)"}), {"RunCad(none)"}},
        {"RunOGLFullscreenClick", [](TQUORPreview& q) {
             // The caption must arrive at the back end unchanged. Panels that keep the empty start
             // value give "RunFullscreen()", which the menu check further down expects.
             q.SetFullscreenCaption("Ansicht");
             q.RunOGLFullscreenClick(&q);
         }, kImage, kImage, kBlank, false, {"RunFullscreen(Ansicht)"}, {"RunFullscreen(Ansicht)"}},
        {"ShowRulersClick", [&](TQUORPreview& q) {
             q.ShowRulersClick(&rulersOn);
             q.ShowRulersClick(&rulersOff);
         }, kImage, kImage, kBlank, false, {"SetShowRulers(1)", "SetShowRulers(0)"}, {"SetShowRulers(1)", "SetShowRulers(0)"}},
        {"RunCADAutocad and Megacad", [&](TQUORPreview& q) {
             q.SetCad(box.get(), false, "");
             q.RunCADAutocad(&q);
             q.RunCADMegacad(&q);
         }, kCad, kImage, kInk, true, Then(kDrawn, {"RunAutocad(image)", "RunMegacad(image)"}),
         {"RunAutocad(none)", "RunMegacad(none)"}},
        {"observers", [](TQUORPreview& q) {
             q.RegisterObserver(nullptr);
             q.UnregisterAllObservers();
         }, kImage, kImage, kBlank, false, {"RegisterObserver", "UnregisterAllObservers"}, {"RegisterObserver", "UnregisterAllObservers"}},
        {"BlocksAsHints", [](TQUORPreview& q) {
             q.SetBlocksAsHints(true);
             EXPECT_TRUE(q.BlocksAsHints());
         }, kImage, kImage, kBlank, false, {"SetBlocksAsHints(1)"}, {"SetBlocksAsHints(1)"}},
        {"OGLPanel", [](TQUORPreview& q) {
             // Switching on is expected to free an existing panel before it creates the new one,
             // and switching off to free it. Three entries for three calls show that the repeated
             // one had no effect.
             q.SetOGLPanel(true);
             q.SetOGLPanel(true);  // unchanged: nothing
             q.SetOGLPanel(false);
         }, kImage, kImage, kBlank, false, {"FreePanel", "CreatePanel(panel)", "FreePanel"}, {"FreePanel", "CreatePanel(panel)", "FreePanel"}},
        {"back end shows alone", [](TQUORPreview& q) { StubOf(q).StateChange(); }, kNone, kNone, kBlank, false,
         {"SetPanelVisible(1)"}, {"SetPanelVisible(1)"}},
        // The memo beside the back end gets the lower half, as beside a drawing.
        {"memo beside the back end", [&](TQUORPreview& q) {
             q.SetText(memoText);
             q.CheckVisible(false, false, true, false, true, false);
             EXPECT_EQ(q.Memo().Align(), alBottom);
             // Half of the panel's height of 200.
             EXPECT_EQ(q.Memo().Height(), 100);
         }, kMemo, kMemo, kBlank, false, {"SetPanelVisible(1)"}, {"SetPanelVisible(1)"}},
        {"Popupmenu", [&](TQUORPreview& q) {
             // With the image flag both the drawing part and the memo are visible, so each widget
             // that rightClicks addresses is on screen.
             q.SetText(memoText, true);
             q.SetPopupmenu(&own);
             EXPECT_EQ(q.Popupmenu(), &own);
             rightClicks(q);
         }, kCadMemo, kCadMemo, kBlank, false, {}, {}, true},
        {"UseResamplingForBitmapScaling on", [&](TQUORPreview& q) {
             q.SetUseResamplingForBitmapScaling(true);
             EXPECT_TRUE(q.UseResamplingForBitmapScaling());
             EXPECT_FALSE(q.Stretch());
             EXPECT_FALSE(q.GetImage().Stretch());
             EXPECT_FALSE(q.GetImage().Proportional());
             q.SetGraphic(blue);
             // ASSERT inside this lambda leaves just the lambda. The loop still carries out its
             // own checks for the case.
             ASSERT_NE(q.Graph(), nullptr);
             // The bitmap is 80 wide and the panel 200, so a width of 80 means it was left at its
             // own size.
             EXPECT_EQ(q.Graph()->Width(), 80);  // never enlarged
         }, kCad, kCad, kInk, false, {}, {}},
        // Off again: proportional as Proportional says, stretched; Stretch keeps its value. A
        // picture then goes to the image part (or the worker).
        {"UseResamplingForBitmapScaling off", [&](TQUORPreview& q) {
             q.SetProportional(false);
             q.SetUseResamplingForBitmapScaling(true);
             q.SetUseResamplingForBitmapScaling(false);
             EXPECT_FALSE(q.Stretch());
             EXPECT_TRUE(q.GetImage().Stretch());
             EXPECT_FALSE(q.GetImage().Proportional());
             q.SetProportional(true);
             EXPECT_TRUE(q.GetImage().Proportional());
             q.SetProportional(false);
             q.SetGraphic(blue);
         }, kImage, kImage, kInk, false, {}, {}},
        {"SetGraphic drawing image", [&](TQUORPreview& q) {
             // Switched on before the graphic is set, so that the yellow of the drawing image is
             // taken over when it arrives.
             q.SetBackColFromGraph(true);
             q.SetGraphic(drawing);
             EXPECT_EQ(q.PreviewColor(), clYellow);
             EXPECT_EQ(q.Graph(), nullptr);
         }, kImage, kImage, kInk, false, {}, {}},
        // Only ShowAllEnts shows layer 10 of a drawing image the caller built, with and without
        // the worker.
        {"SetCad image hidden layer", [&](TQUORPreview& q) {
             auto img = std::make_unique<TQuorProfImg>();
             img->LoadFromVram(&hidden);
             q.SetCad(std::move(img), -1, false);
         }, kCad, kImage, kBlank, true, kDrawn, {}},
        {"SetCad image hidden layer with ShowAllEnts", [&](TQUORPreview& q) {
             q.SetShowAllEnts(true);
             auto img = std::make_unique<TQuorProfImg>();
             img->LoadFromVram(&hidden);
             q.SetCad(std::move(img), -1, false);
         }, kCad, kImage, kInk, true, kDrawn, {}},
    };
    for (bool threaded : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (threaded ? " (threaded)" : " (direct)"));
            // Each case starts from a fresh panel with an empty call log, so neither the order of
            // the cases nor a setting made by one of them affects the next.
            NewPanel(threaded);
            // The hook set by the ExportCad case stays in place for the later cases and the
            // threaded round, so the list is emptied each time.
            exported.clear();
            c.run(*p);
            Settle();
            EXPECT_EQ(Shown(), threaded ? c.threaded : c.direct);
            // Without a table the paint box fits the drawing part: no scroll bars.
            EXPECT_FALSE(p->ScrollBox().VertScrollBar().IsScrollBarVisible() ||
                         p->ScrollBox().HorzScrollBar().IsScrollBarVisible());
            EXPECT_EQ(gCalls, threaded ? c.threadedCalls : c.directCalls);
            const QImage shot = Shot();
            // When the variable names a directory, a picture of each case is saved there for
            // inspection. It has no influence on the result, and save does not create the
            // directory.
            if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"))
                shot.save(QString(dir) + "/preview-op-" + QString::number(threaded) + "-" + QString(c.name).replace(' ', '_') + ".png");
            // With a height of 200 these are rows 3 to 96. A memo below a drawing begins in the
            // lower half, so its text cannot pass for ink of the drawing.
            const int above = Ink(shot, 3, shot.height() / 2 - 3);
            if (threaded ? c.drawnAbove.threaded : c.drawnAbove.direct) {
                EXPECT_GT(above, 20);
            } else {
                EXPECT_EQ(above, 0);
            }
            const bool kept = !threaded && c.imageKept;
            EXPECT_EQ(p->QuorImg() != nullptr, kept);
            if (std::string(c.name) == "ExportCad") {
                EXPECT_EQ(exported, kept ? std::vector<int32_t>{box->GetSize()} : std::vector<int32_t>{});
            }
            // The automatic menu: filled for what is shown; its full-screen item reaches the back end.
            gCalls.clear();
            bool handled = false;
            // The request opens the menu in a nested loop, and "Vollbild" is clicked before it
            // closes. A caption that is not in the menu is not clicked, so an empty panel leaves
            // the log empty.
            const auto captions = PopupCaptions([&] { p->DoContextPopup({20, 20}, handled); }, "Vollbild");
            std::vector<std::string> want;
            if (!p->Empty() && !c.ownMenu) want.push_back("Vollbild");
            if (kept && !c.ownMenu) want.push_back("Exportieren");
            EXPECT_EQ(captions, want);
            // The request counts as handled exactly when a menu came up. Otherwise it is left for
            // others to deal with.
            EXPECT_EQ(handled, !want.empty());
            EXPECT_EQ(gCalls, want.empty() ? Calls{} : Calls{"RunFullscreen()"});
        }
    }
    // The last panel goes before the local menu, drawing and colours that the cases handed out by
    // pointer or captured by reference.
    delete p;
    p = nullptr;
}

// The paint box's context-menu request reaches the panel's automatic menu; with a popup menu of
// its own the panel leaves the request alone.
TEST_F(PreviewOperations, PaintBoxRequestsTheAutomaticMenu) {
    NewPanel(false);
    auto box = Box();
    p->SetCad(box.get(), false, "");
    QWidget* area = p->ScrollBox().Handle();
    auto request = [&] {
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(30, 30), area->mapToGlobal(QPoint(30, 30)));
        QApplication::sendEvent(area, &e);
    };
    // In direct mode the panel keeps the drawing image, so the export item is there beside the
    // full-screen one.
    EXPECT_EQ(PopupCaptions(request), (std::vector<std::string>{"Vollbild", "Exportieren"}));
    TPopupMenu own(nullptr);
    p->SetPopupmenu(&own);
    bool handled = false;
    EXPECT_TRUE(PopupCaptions([&] { p->DoContextPopup({20, 20}, handled); }).empty());
    // handled went in as false, so this shows that the panel did not claim the request.
    EXPECT_FALSE(handled);
    // Back to the automatic menu, so that the next check meets an automatic menu without items and
    // not the panel's own.
    p->SetPopupmenu(nullptr);
    p->OnAutoPopup = nullptr;  // nothing fills the menu: no menu, not handled
    EXPECT_TRUE(PopupCaptions([&] { p->DoContextPopup({20, 20}, handled); }).empty());
    EXPECT_FALSE(handled);
}

// A popup menu freed while it is set: the panel forgets it, and a right click on the panel or
// its drawing part shows no menu (nothing fills the automatic one) instead of the freed menu.
TEST_F(PreviewOperations, PopupMenuFreedWhileSet) {
    NewPanel(false);
    // With no handler to fill the automatic menu, a popup that appears here could come from
    // nowhere but the deleted one.
    p->OnAutoPopup = nullptr;
    // The image flag makes the drawing part visible, since that part is clicked below as well as
    // the panel.
    p->SetText("Beschreibung", true);
    auto* own = new TPopupMenu(nullptr);
    auto* item = new TMenuItem(nullptr);
    item->SetCaption("Eigenes");
    own->Items()->Add(item);
    p->SetPopupmenu(own);
    delete own;
    EXPECT_EQ(p->Popupmenu(), nullptr);
    for (QWidget* w : {p->Handle(), p->ScrollBox().Handle()}) {
        auto click = [w] {
            QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), w->mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(w, &e);
        };
        EXPECT_TRUE(PopupCaptions(click).empty()) << w->metaObject()->className();
    }
    // A menu set anew after one was freed is shown.
    TPopupMenu next(nullptr);
    auto* nextItem = new TMenuItem(nullptr);
    nextItem->SetCaption("Neu");
    next.Items()->Add(nextItem);
    p->SetPopupmenu(&next);
    QWidget* panel = p->Handle();
    auto click = [panel] {
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), panel->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(panel, &e);
    };
    EXPECT_EQ(PopupCaptions(click), std::vector<std::string>{"Neu"});
    delete p;  // the panel goes first: the menu's later end must not reach it
    p = nullptr;
}

// A back end that shows the drawing itself: the panel leaves its own drawing part hidden.
TEST_F(PreviewOperations, BackEndThatShowsTheDrawingItself) {
    NewPanel(false);
    // Set before SetCad, as the panel decides during that call which parts to show.
    StubOf(*p).ShowsDrawing = true;
    auto box = Box();
    p->SetCad(box.get(), false, "");
    EXPECT_FALSE(p->ScrollBox().Visible());
    // The back end is still asked to show the drawing. What differs is that the panel keeps its
    // own part hidden.
    EXPECT_EQ(gCalls, kDrawn);
}

// With an extension the shown picture is written in that format; without one the picture copy
// as a bitmap, or the drawing as a drawing stream. Both read back through the picture registry.
TEST_F(PreviewOperations, SaveToStreamWithAndWithoutExtension) {
    NewPanel(false);
    TBitmap blue;
    QImage q(80, 40, QImage::Format_RGB32);
    q.fill(Qt::blue);
    blue.Assign(q);
    p->SetGraphic(blue);
    auto decoded = [](os::TMemoryStream& m, const char* hint) {
        // An empty hint leaves it to the decoder to recognise the format from the bytes.
        return image::DecodePicture(std::as_bytes(std::span(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size())), hint);
    };
    // The extension may be bare, carry a dot or come as a whole file name. magic holds the first
    // bytes that identify each format, and the empty extension is expected to yield a bitmap.
    struct Case {
        const char* ext;
        const char* magic;
    } cases[] = {{"png", "\x89PNG"}, {".jpg", "\xFF\xD8"}, {"x.bmp", "BM"}, {"", "BM"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        os::TMemoryStream m;
        p->SaveToStream(m, c.ext);
        ASSERT_GT(m.Size(), 2);
        // strlen gives the length to compare, which works because none of the signatures contains
        // a zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Bytes().data()), std::strlen(c.magic)), c.magic);
        const QImage back = decoded(m, "");
        ASSERT_FALSE(back.isNull());
        const QColor mid(back.pixel(back.width() / 2, back.height() / 2));
        // Thresholds and not equality, because the JPEG round changes the blue slightly.
        EXPECT_GT(mid.blue(), 200);
        EXPECT_LT(mid.red(), 60);
    }
    // A drawing: with an extension its rendering, without one the drawing itself.
    auto box = Box();
    p->SetCad(box.get(), false, "");
    os::TMemoryStream png;
    p->SaveToStream(png, "png");
    const QImage rendered = decoded(png, "png");
    // A drawing has no pixel size of its own, so its rendering takes the size of the panel's
    // client area.
    ASSERT_EQ(rendered.size(), QSize(p->ClientWidth(), p->ClientHeight()));
    EXPECT_GT(Ink(rendered.convertToFormat(QImage::Format_RGB32), 0, rendered.height()), 20);
    os::TMemoryStream drawing;
    p->SaveToStream(drawing, "");
    // Writing has left the position at the end, and loading has to begin at the start.
    drawing.SetPosition(0);
    InitQuorCad();  // registers the drawing graphic
    std::unique_ptr<TGraphic> g = image::TPictureFormats::Instance().CreateFor("saved.qcd");
    auto* img = dynamic_cast<TQuorIMG*>(g.get());
    ASSERT_NE(img, nullptr);
    img->LoadFromStream(drawing);
    ASSERT_NE(img->Image(), nullptr);
    // The same number of entries as in the box shows that the drawing itself was written and not a
    // picture of it.
    EXPECT_EQ(img->Image()->ca.GetSize(), box->GetSize());
    // An extension without a picture format is the same as none.
    os::TMemoryStream unknown;
    p->SaveToStream(unknown, "xyz");
    EXPECT_EQ(unknown.Bytes(), drawing.Bytes());
}

// Colour previews paint with the pen colours of a print preset: SetEluCad with the caller's,
// SetLayerCad and SetEECad with the default colour preset; without colours no preset applies.
TEST_F(PreviewOperations, ColourPreviewsPaintWithThePresetsPens) {
    tCadArray a("PENS");
    a.AddSimpleEnt(painttest::Line(0, 0, 100, 100));
    a.AddSimpleEnt(painttest::Line(0, 100, 100, 0));
    tStPrnVor pv;
    InitStPrnVor(true, pv);
    // These colours keep red in the lowest byte, so 0x0000FF is pure red and not blue.
    pv.Farbe[1] = 0x0000FF;  // pen class 1 red
    pv.Lnthick[1] = 1.0f;
    auto reds = [&] {
        const QImage shot = Shot();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c(shot.pixel(x, y));
                // Limits instead of an exact red, so that slightly blended pixels of a line count
                // too. Adding the condition counts 1 for each match.
                n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        return n;
    };
    NewPanel(false);
    TQuorIMG* elu = p->SetEluCad(&a, pv, false, clWhite);
    ASSERT_NE(elu, nullptr);
    EXPECT_TRUE(elu->DrawPolys);
    EXPECT_EQ(elu->layers, sob().set(0));
    EXPECT_GT(reds(), 100);
    tStPrnVor colourDefault;
    InitStPrnVor(true, colourDefault);
    const QColor classOne = ToQColor(static_cast<TColor>(colourDefault.Farbe[1]));
    // If the default colour of this class were black, a preview without colours could match it and
    // the comparison would prove nothing.
    ASSERT_NE(classOne, QColor(Qt::black));
    auto penPixels = [&] {
        const QImage shot = Shot();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) n += QColor(shot.pixel(x, y)) == classOne;
        return n;
    };
    // Both rounds use the same panel, with colours first. The second round therefore also shows
    // that a preset set earlier is gone when a preview without colours follows.
    for (bool colours : {true, false}) {
        SCOPED_TRACE(colours);
        TQuorIMG* layered = p->SetLayerCad(&a, sob().set(0), colours, clWhite);
        ASSERT_NE(layered, nullptr);
        ASSERT_EQ(layered->PrnVorg() != nullptr, colours);
        if (colours) {
            // The preset of the image must equal a freshly initialised default in each byte, which
            // also rules out the red pen given to SetEluCad.
            EXPECT_EQ(std::memcmp(layered->PrnVorg(), &colourDefault, sizeof colourDefault), 0);
        }
        EXPECT_EQ(penPixels() > 20, colours);
        TQuorIMG* ee = p->SetEECad(&a, colours, "");
        ASSERT_EQ(ee->PrnVorg() != nullptr, colours);
        EXPECT_EQ(penPixels() > 20, colours);
        // The caller's red belonged to the SetEluCad preview and must not show in a later one.
        EXPECT_EQ(reds(), 0);
    }
    // The panel's material colour map (material 7 red): a drawing shown uncoloured gets a copy.
    tCadArray m("MAT");
    tCadExtraEnt poly = painttest::Rectangle(20, 20, 100, 60, 0);
    // The fill type is the key under which NewPanel's colour map holds red, so the rectangle turns
    // red when the map is applied.
    poly.polygon.filltype = 7;
    painttest::Add(m, painttest::Ext(), poly);
    p->SetCad(&m, false, "");
    EXPECT_GT(reds(), 20);
    p->SetCad(&m, true, "");
    // The coloured form of the same drawing must ignore the map, so no red pixel is left.
    EXPECT_EQ(reds(), 0);
}

TEST_F(PreviewOperations, StartValues) {
    // NewPanel sets the bounds, the material colours, the worker switch and the popup handler. The
    // values read below are none of these, so they are the panel's own start values.
    NewPanel(false);
    EXPECT_EQ(p->AnzTextlines(), 0);
    EXPECT_TRUE(p->PreviewShow());
    EXPECT_TRUE(p->AllowFullScreen());
    EXPECT_TRUE(p->FullscreenCaption().empty());
    EXPECT_FALSE(p->OGLPanel());
    EXPECT_FALSE(p->BlocksAsHints());
    EXPECT_EQ(p->Popupmenu(), nullptr);
}

// The published switches start as documented and read back what was set.
TEST_F(PreviewOperations, PropertiesReadBack) {
    NewPanel(false);
    struct Flag {
        const char* name;
        std::function<bool()> get;
        std::function<void(bool)> set;
        bool start;
    };
    // The order matters: switching UseResamplingForBitmapScaling on turns Stretch off, and
    // switching it off does not bring Stretch back. Stretch is therefore tested before it, while
    // its start value still holds.
    const std::vector<Flag> flags = {
        {"Stretch", [&] { return p->Stretch(); }, [&](bool v) { p->SetStretch(v); }, true},
        {"ShowAllEnts", [&] { return p->ShowAllEnts(); }, [&](bool v) { p->SetShowAllEnts(v); }, false},
        {"BackColFromGraph", [&] { return p->BackColFromGraph(); }, [&](bool v) { p->SetBackColFromGraph(v); }, false},
        {"ShowAnonymousBlocks", [&] { return p->ShowAnonymousBlocks(); }, [&](bool v) { p->SetShowAnonymousBlocks(v); }, false},
        {"DontBanEntLayer", [&] { return p->DontBanEntLayer(); }, [&](bool v) { p->SetDontBanEntLayer(v); }, false},
        {"UseResamplingForBitmapScaling", [&] { return p->UseResamplingForBitmapScaling(); },
         [&](bool v) { p->SetUseResamplingForBitmapScaling(v); }, false},
        {"Proportional", [&] { return p->Proportional(); }, [&](bool v) { p->SetProportional(v); }, true},
    };
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.get(), f.start);
        // Each flag is turned over and put back, so both directions are tested whichever value it
        // starts with.
        f.set(!f.start);
        EXPECT_EQ(f.get(), !f.start);
        f.set(f.start);
        EXPECT_EQ(f.get(), f.start);
    }
    EXPECT_EQ(p->CadTableOffset(), 0);
    p->SetCadTableOffset(35);
    EXPECT_EQ(p->CadTableOffset(), 35);
}

// Any change of the text block repaints the panel with it.
TEST_F(PreviewOperations, TextLinesChangeRepaints) {
    NewPanel(false);
    p->CheckVisible(true, false, false, false, false, false);  // the empty drawing part
    int paints = 0;
    // The panel's own handler is kept and called from the counting one, so the drawing part still
    // paints itself and its text lines.
    TNotifyEvent paint = p->Cad().OnPaint;
    p->Cad().OnPaint = [&](TObject* s) {
        ++paints;
        paint(s);
    };
    // Paints already pending are let through first, so they are not mistaken for the effect of a
    // change.
    QApplication::processEvents();
    const auto bottomInk = [&] {
        const QImage shot = p->Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // On a panel 200 high these are rows 170 to 196, the bottom strip in which the text lines
        // appear.
        return Ink(shot, shot.height() - 30, shot.height() - 3);
    };
    ASSERT_EQ(bottomInk(), 0);
    // The changes build on each other: one line, then two in its place, then one, then none. The
    // count checked at the end is therefore 0.
    const std::vector<std::function<void()>> changes = {
        [&] { p->TextLines().Add("Zeile unter der Zeichnung"); },
        [&] { p->TextLines().Assign({"eins", "zwei"}); },
        [&] { p->TextLines().Delete(0); },
        [&] { p->TextLines().Clear(); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // bottomInk makes the panel paint as well, so the counter is reset right before each
        // change.
        paints = 0;
        changes[i]();
        test::WaitFor([&] { return paints > 0; });
        EXPECT_GT(paints, 0);
        if (i == 0) {
            EXPECT_GT(bottomInk(), 20);
        }
    }
    EXPECT_EQ(p->TextLines().Count(), 0);
}

// A drawing message (an unknown barcode type, a cut drawing file) reaches the user once, on the
// panel's thread, where it goes without a worker: the message box, the reader's message route.
// The worker has finished by then (it never waits for the box); a handler of the panel's own
// takes the message instead.
TEST_F(PreviewOperations, DrawingMessagesReachTheUserOnceOnThePanelsThread) {
    // Collects what one route received. The two flags keep a failure once seen, so a later message
    // that behaves well cannot hide it.
    struct Shown {
        std::vector<std::string> texts;
        bool onPanelThread = true, workerWaited = false;
    };
    Shown boxes, readerMessages, handler;
    auto record = [this](Shown& s, const std::string& text) {
        s.texts.push_back(text);
        s.onPanelThread = s.onPanelThread && QThread::currentThread() == qApp->thread();
        // The box holds the panel's thread until the worker is done: a worker that waited for
        // the box would never be.
        // However long a busy machine starves the idle-priority worker: only a hang reaches it.
        if (TPreviewWorker* w = p->Worker()) {
            // Sleeps without running events, so this thread is truly blocked, as it would be
            // behind a message box. If the worker needed this thread to finish, it would still be
            // busy when the time is up.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kHangMs);
            while (!w->Idle() && std::chrono::steady_clock::now() < until) QThread::msleep(1);
            s.workerWaited = s.workerWaited || !w->Idle();
        }
    };
    // The hook is global, so it is saved here and put back at the end. The replacement refers to
    // local variables and must not outlive the test.
    auto savedBox = TBarcode::ErrorBox;
    TBarcode::ErrorBox = [&](const std::string& text) { record(boxes, text); };
    SetReadCadMessageSink([&](const std::string& text) { record(readerMessages, text); });
    tCadArray a("BC");
    // An ordinary line beside the barcode gives the final ink check something to find although the
    // barcode's type is unknown.
    a.AddSimpleEnt(painttest::Line(0, 0, 50, 20));
    painttest::Add(a, painttest::Ext(), painttest::Barcode("Nonsense:123", 0, 0, 50, 20));
    const std::string bytes = BoxBytes();
    // Leaving off the last 20 bytes makes the reader run out of data, and it reports this through
    // the message sink.
    tmp.Write("cut.qcd", bytes.substr(0, bytes.size() - 20));
    const std::string cut = (tmp / "cut.qcd").string();
    const std::string unknownType = "Barcodetyp wurde nicht erkannt!";
    struct Case {
        const char* name;
        bool threaded, ownHandler;
        std::function<void()> run;
        // Points to the collector that should receive the message. The loop assigns new values to
        // the collectors without replacing them, so the pointer stays valid for each case.
        Shown* where;
        std::string textStart;
    };
    const std::vector<Case> cases = {
        {"barcode direct", false, false, [&] { p->SetCad(&a, false, ""); }, &boxes, unknownType},
        {"barcode threaded", true, false, [&] { p->SetCad(&a, false, ""); }, &boxes, unknownType},
        {"barcode threaded, own handler", true, true, [&] { p->SetCad(&a, false, ""); }, &handler, unknownType},
        {"cut drawing direct", false, false, [&] { p->SetCadName(cut, -1); }, &readerMessages, "TReadCad::GetBuf"},
        {"cut drawing threaded", true, false, [&] { p->SetCadName(cut, -1); }, &readerMessages, "TReadCad::GetBuf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes = readerMessages = handler = Shown{};
        NewPanel(c.threaded);
        // Installed per case, as NewPanel has just made a panel without a handler.
        if (c.ownHandler) p->OnWorkerMessage = [&](const std::string& text) { record(handler, text); };
        c.run();
        Settle();
        test::WaitFor([&] { return !c.where->texts.empty(); });
        // The message has arrived by now. This extra time gives a second one the chance to appear,
        // which the size check below would then catch.
        test::WaitFor([] { return false; }, 30);
        ASSERT_EQ(c.where->texts.size(), 1u);
        // rfind with position 0 looks at the start of the text alone, so this tests for a prefix.
        EXPECT_EQ(c.where->texts[0].rfind(c.textStart, 0), 0u) << c.where->texts[0];
        EXPECT_TRUE(c.where->onPanelThread);
        EXPECT_FALSE(c.where->workerWaited);
        // Counted over the three routes together, so a message that also turned up in the wrong
        // place fails the case.
        EXPECT_EQ(boxes.texts.size() + readerMessages.texts.size() + handler.texts.size(), 1u);
        // The drawing is shown all the same.
        EXPECT_GT(Ink(Shot(), 3, p->Height() - 3), 20);
    }
    TBarcode::ErrorBox = savedBox;
    SetReadCadMessageSink(nullptr);
}

// The same while the panel is being destroyed: the panel's thread joins the worker, which never
// waits for it, so nothing hangs; a message of a panel that is gone is dropped.
TEST_F(PreviewOperations, WorkerBarcodeErrorWhileThePanelIsDestroyed) {
    // Atomic because the hook could be called on a worker's thread. delivered needs no such care,
    // since a panel's handler runs on the panel's thread.
    std::atomic<int> boxes{0};
    auto savedBox = TBarcode::ErrorBox;
    TBarcode::ErrorBox = [&](const std::string&) { ++boxes; };
    tCadArray a("BC");
    for (int i = 0; i < 20; ++i) painttest::Add(a, painttest::Ext(), painttest::Barcode("Nonsense:123", i * 5, 0, 50, 20));
    int delivered = 0;
    // Many rounds, because the moment at which the panel goes relative to the job varies from one
    // to the next. The sleep in odd rounds shifts it further.
    for (int round = 0; round < 200; ++round) {
        NewPanel(true);
        p->OnWorkerMessage = [&](const std::string&) { ++delivered; };
        p->SetCad(&a, false, "");
        if (round % 2) QThread::usleep(200);  // sometimes the job is well under way
        // No events have run since SetCad, so a message the worker sent is still on its way at
        // this point. It must be dropped and not be delivered in the next round.
        delete p;
        p = nullptr;
    }
    // Lets events run once more for messages of the last panel, which no later NewPanel would
    // flush.
    test::WaitFor([] { return false; }, 50);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(boxes.load(), 0);
    TBarcode::ErrorBox = savedBox;
}


// A worker's message reaches the panel's own handler, or the barcode hook for a drawing with an
// unknown barcode, which lets the window repaint while the user closes the panel's form with
// caFree: form and panel stay while the handler runs, and go once it has returned.
TEST_F(PreviewOperations, WorkerMessageHandlerOutlivesTheFormClosedMeanwhile) {
    auto savedBox = TBarcode::ErrorBox;
    tCadArray a("BC");
    painttest::Add(a, painttest::Ext(), painttest::Barcode("Nonsense:123", 0, 0, 50, 20));
    for (bool viaHook : {false, true}) {
        SCOPED_TRACE(viaHook ? "barcode hook" : "panel's handler");
        // Not the fixture's form, because this one frees itself when closed. The test therefore
        // does not delete it, nor the panel it owns.
        auto* host = new TForm(nullptr);
        host->SetBounds(0, 0, 260, 260);
        host->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
        host->Show();
        // Expires when the form is destroyed, which lets the test ask whether it still exists
        // without touching it.
        auto hostAlive = host->AliveToken();
        auto* panel = new TQUORPreview(host);
        panel->SetParent(host);
        panel->SetBounds(0, 0, 200, 200);
        panel->SetUseThread(true);
        std::string after;
        int calls = 0;
        // The note is stored inside the handler itself. Reading it after the form was closed shows
        // that the handler object, and not just form and panel, has survived its own call.
        std::function<void(const std::string&)> handler = [&, panel, host, note = std::string("still running")](
                                                              const std::string&) {
            ++calls;
            // Posted and not sent, so the close happens while ProcessMessages runs below, as it
            // would if the user closed the window during a message box. The queue takes ownership
            // of the event.
            QCoreApplication::postEvent(host->Handle(), new QCloseEvent);
            Application->ProcessMessages();
            EXPECT_FALSE(hostAlive.expired()) << "freed under the running handler";
            // Uses both the handler's own data and the panel after the close, so that either one
            // being freed too early would show here.
            after = note + " " + panel->ClassName();
        };
        if (viaHook)
            TBarcode::ErrorBox = handler;
        else
            panel->OnWorkerMessage = handler;
        panel->SetCad(&a, false, "");
        // Passes only once the form is really gone, so a form that was kept alive for the handler
        // and then forgotten would fail here.
        EXPECT_TRUE(test::WaitFor([&] { return hostAlive.expired(); })) << "gone once the handler returned";
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(after, "still running TQUORPreview");
        // Restored in each round, because the handler refers to variables that end with it.
        TBarcode::ErrorBox = savedBox;
    }
    QApplication::processEvents();
    // No object may be left waiting for its deferred deletion once the remaining events have run.
    EXPECT_EQ(FreeLaterPending(), 0u);
}
