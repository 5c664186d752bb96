/*
 * Shows drawings, pictures and texts in one panel built from stacked parts: a picture part, a
 * paint box inside a scroll box, a memo, a label and an optional back end. Loading methods either
 * work at once, with CheckVisible choosing the parts to show, or pack their input into a job for
 * the worker when FThread exists. A job renders a QImage at a size fixed when it was queued, and
 * ShowWorkerResult puts that image into the picture part. Both ways share the reader settings,
 * RenderDrawing and the panel's display flags. A borderless form at the end wraps the panel for
 * use as a combo preview.
 */
#include "cadview/QuorPreview.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <span>

#include "base/Basics.Languages.h"
#include "base/winlog.h"
#include "cad/CadArray.h"
#include "cad/CompCad.h"
#include "cadarchive/ReadCad.h"
#include "cadview/GraphicFileFormats.h"
#include "cadview/PreviewStart.h"
#include "files/ZipUnit.h"
#include "forms/WinLabel.h"
#include "forms/winobj.ScrollBox.h"
#include "platform/image/Pictures.h"
#include "platform/os/Streams.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/SystemMetrics.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

// A text as the text block's lines: none for an empty text.
std::vector<std::string> OneLine(const std::string& aText) {
    return aText.empty() ? std::vector<std::string>{} : std::vector<std::string>{aText};
}

// Reads from the current position to the end, so a caller that wants the whole stream rewinds
// first. With Size 100 and Position 40 it returns 60 bytes; a position at or past the end gives an
// empty string.
std::string ReadAll(os::TStream& s) {
    std::string bytes(static_cast<std::size_t>(std::max<int64_t>(s.Size() - s.Position(), 0)), '\0');
    if (!bytes.empty()) s.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

// Passes a view of the bytes, not a copy; the string has to stay alive until the decoder returns.
QImage DecodeBytes(const std::string& bytes, const char* hint) {
    return image::DecodePicture(std::as_bytes(std::span(bytes.data(), bytes.size())), hint);
}

// A drawing image rendered into an image of the given size (the image fits and centres itself).
// The picture as far as it could be painted; cut set when memory ran out before all was painted
// (a picture that could not be made at all stays empty).
QImage RenderDrawing(TQuorIMG& img, QSize size, bool* cut = nullptr) {
    // Reset first, so the caller reads a valid answer on the normal path too.
    if (cut) *cut = false;
    // Declared outside the try block so that whatever was painted before memory ran out survives
    // the catch and can still be returned.
    std::optional<TBitmap> bmp;
    try {
        // A panel that has no extent yet would ask for a 0 x 0 bitmap; one pixel is the least that
        // is made.
        bmp.emplace(std::max(size.width(), 1), std::max(size.height(), 1));
        // A null image is how a failed pixel allocation shows itself without throwing. Turning it
        // into bad_alloc sends both kinds of failure through the same catch, and the null image is
        // then returned as the empty picture.
        if (bmp->Image().isNull()) throw std::bad_alloc();
        bmp->Canvas().Brush().Color = clWhite;
        bmp->Canvas().FillRect(Rect(0, 0, bmp->Width(), bmp->Height()));
        img.Draw(bmp->Canvas(), Rect(0, 0, bmp->Width(), bmp->Height()));
        // Draw can also come back normally after stopping early, so the image is asked as well;
        // the catch below covers the allocations that throw.
        if (cut) *cut = img.PaintCut();
    } catch (const std::bad_alloc&) {
        if (cut) *cut = true;
    }
    // The optional is empty when the bitmap itself could not be constructed.
    return bmp ? bmp->ToImage() : QImage();
}

// Tells once that a drawing could not be painted whole for want of memory; untold runs when
// even the message finds no memory.
void TellPaintCut(const std::string& drawing, const std::function<void(const std::string&)>& tell,
                  const std::function<void()>& untold = {}) {
    // Joining the message needs memory of its own, so building the text and delivering it are both
    // inside the try block.
    try {
        tell("Die Zeichnung \"" + drawing + "\" wird nicht ganz gezeigt. Zeichnen abgebrochen: die Zeichnung braucht " +
             "mehr Speicher, als der Rechner dafür hat");
    } catch (const std::bad_alloc&) {
        // Runs before the log line, so the caller's fallback does not depend on logging.
        if (untold) untold();
        DebugLog("TQUORPreview: a drawing not painted whole (out of memory)", 2);
    }
}

// A drawing's bytes read in place: a job's stream costs no second copy of them.
class TBytesReadStream : public os::TStream {
public:
    explicit TBytesReadStream(const std::string& bytes) : fBytes(bytes) {}
    int32_t Read(void* buffer, int32_t count) override {
        // Limits the count to what is left and treats a negative count as zero. With 10 bytes,
        // fPos 8 and count 5, two bytes are copied and fPos becomes 10; the next read returns 0.
        const int64_t n = std::clamp<int64_t>(Size() - fPos, 0, std::max(count, 0));
        if (n > 0) std::memcpy(buffer, fBytes.data() + fPos, static_cast<std::size_t>(n));
        fPos += n;
        return static_cast<int32_t>(n);
    }
    // A read-only stream: it takes nothing and reports zero bytes written.
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, os::TSeekOrigin origin) override {
        // An offset from the end is added to Size(), so stepping back takes a negative one: with
        // 10 bytes, -3 from the end lands on 7. The clamp below keeps fPos within 0 and Size(),
        // which Read relies on.
        const int64_t base = origin == os::TSeekOrigin::soBeginning ? 0 : origin == os::TSeekOrigin::soCurrent ? fPos : Size();
        fPos = std::clamp<int64_t>(base + offset, 0, Size());
        return fPos;
    }
    int64_t Size() override { return static_cast<int64_t>(fBytes.size()); }

private:
    // A reference, not a copy: the string must outlive the stream and must not change while it is
    // being read.
    const std::string& fBytes;
    int64_t fPos = 0;
};

// Paints onto a white canvas of exactly the target size. The format carries no alpha, so
// transparent pixels of the picture end up over white.
QImage RenderPicture(const QImage& pic, QSize size, bool keepAspect) {
    QImage out(std::max(size.width(), 1), std::max(size.height(), 1), QImage::Format_RGB32);
    out.fill(Qt::white);
    // Computed from out.size() rather than from size, because the canvas may have been raised to
    // one pixel.
    const QRect dest = PreviewDestRect(pic.size(), out.size(), keepAspect);
    QPainter p(&out);
    p.drawImage(dest, pic);
    return out;
}

// Reader settings of every reader the panel or its worker opens.
void PrepareReader(tReadCAD& r, TReadCadMessageSink sink) {
    // Messages are on but open failures are silent, so callers have to look at the result of the
    // open call or at IsOpen. An empty sink leaves the reader's own MessageSink untouched.
    r.ShowMessages = true;
    r.SetReportOpenErrors(false);
    if (sink) r.MessageSink = std::move(sink);
}

// ---- worker jobs: each owns what it carries ------------------------------------------------

class TPictureJob : public TPreviewJob {
public:
    // For pictures that exist already: what remains for Load is fitting them into the target size.
    TPictureJob(TQUORPreviewThreadToDoType k, QSize t, QImage pic, bool keepAspect)
        : TPreviewJob(k, t), fPic(std::move(pic)), fKeep(keepAspect) {}
    std::optional<QImage> Load(TPreviewJobContext&) override { return RenderPicture(fPic, Target(), fKeep); }

private:
    // QImage shares its pixels with an atomic reference count, so holding the picture here copies
    // no pixels and works across threads.
    QImage fPic;
    bool fKeep;
};

// Keeps the undecoded bytes, so the decoding is done in Load and not by the caller that queues the
// job.
class TStreamPictureJob : public TPreviewJob {
public:
    TStreamPictureJob(QSize t, std::string bytes, TQuorPreviewStreamTyp typ)
        : TPreviewJob(TQUORPreviewThreadToDoType::doSetStream, t), fBytes(std::move(bytes)), fTyp(typ) {}
    std::optional<QImage> Load(TPreviewJobContext&) override {
        // Kinds other than JPG and BMP give no result at all, which differs from giving an empty
        // picture.
        if (fTyp != TQuorPreviewStreamTyp::pstJPG && fTyp != TQuorPreviewStreamTyp::pstBMP) return std::nullopt;
        QImage pic = DecodeBytes(fBytes, fTyp == TQuorPreviewStreamTyp::pstJPG ? "jpg" : "bmp");
        // JPG is fitted with its proportions kept, BMP without, the same split SetGraphic makes
        // through its aIsJpeg argument.
        return RenderPicture(pic, Target(), fTyp == TQuorPreviewStreamTyp::pstJPG);
    }

private:
    std::string fBytes;
    TQuorPreviewStreamTyp fTyp;
};

// Renders a finished drawing image that the job owns. The panel gives the image away when
// queueing, so nothing on the panel's side refers to it while it is painted.
class TImageJob : public TPreviewJob {
public:
    TImageJob(QSize t, std::unique_ptr<TQuorIMG> img) : TPreviewJob(TQUORPreviewThreadToDoType::doSetCadImg, t), fImg(std::move(img)) {}
    std::optional<QImage> Load(TPreviewJobContext& ctx) override {
        // Fetched before rendering, because the image may be released below before the message
        // that needs the name is built.
        const std::string drawing = fImg->Image() ? fImg->Image()->ca.GetName() : std::string();
        bool cut = false;
        QImage picture = RenderDrawing(*fImg, Target(), &cut);
        if (cut) {
            fImg.reset();  // what it holds is room for telling the cut
            TellPaintCut(drawing, [&ctx](const std::string& text) { ctx.Warn(text, ReportReadCadMessage); },
                         [&ctx] { ctx.OutOfMemory(); });
        }
        // After a cut this is the part that could be painted, so the user sees an incomplete
        // drawing together with the message.
        return picture;
    }

private:
    std::unique_ptr<TQuorIMG> fImg;
};

}  // namespace

// A snapshot of the panel's display settings, taken when the job is made. The job reads this copy
// and not the panel, so later changes on the panel affect the next job.
struct TDrawingFlags {
    bool ShowAllEnts = false, ShowAnonymousBlocks = false, DontBanEntLayer = false;
    void Apply(TQuorIMG& img) const {
        // The two flags have opposite senses: showing anonymous blocks means not ignoring them.
        img.IgnoreAnonymousUserBlocks = !ShowAnonymousBlocks;
        img.fDontBanEntLayer = DontBanEntLayer;
        img.FShowAllEnts = ShowAllEnts;
        InitPreviewImage(&img, true);
    }
};

// Drawings through a reader: by name, article number or stream (kinds 3, 6, 8, 9, 10), or a copy
// of a drawing array (kind 4).
class TPreviewReaderJob : public TPreviewJob {
public:
    using Source = TPreviewReaderSource;
    TPreviewReaderJob(TQUORPreviewThreadToDoType k, QSize t, Source src, TDrawingFlags flags)
        : TPreviewJob(k, t), fSource(src), fFlags(flags) {}
    // The file name for Source::Name, the article key for Source::Nummer; left empty for the other
    // sources.
    std::string Name;
    // The whole drawing for Source::Stream. Load reads it in place through TBytesReadStream, so it
    // must stay unchanged until Load ends.
    std::string Bytes;
    // Set for Source::Array, and the job's own copy: the caller may change or free its array while
    // the job waits.
    std::unique_ptr<tCadArray> Array;
    std::unique_ptr<tReadCAD> Reader;  // opened by the caller
    bool DrawPolys = false;
    // Fills a local image from the one source that fSource names, then renders it. It returns
    // nullopt when a newer request has made the job outdated, an empty picture when memory ran out
    // before anything could be read, and otherwise the picture as far as it was painted.
    std::optional<QImage> Load(TPreviewJobContext& ctx) override {
        TQuorProfImg img;
        fFlags.Apply(img);
        // Set after Apply, so that the job's own choice is the one that stands.
        img.DrawPolys = DrawPolys;
        std::string drawing;   // the name the reader read the drawing under
        bool cutTold = false;  // the reader told a cut of its own
        auto readAll = [&](tReadCAD& r) {
            // Checks for a newer request before fetching the next entity, so an outdated job stops
            // between two entities instead of reading a large drawing to its end. The second
            // callback tells the reader that an allocation failed while entities were being
            // stored.
            img.LoadEntities([&](tCadRealEnt& h, tCadExtraEnt& e) { return !ctx.Outdated() && r.GetNext(h, e); },
                             [&] { return r.CutAtFailedAllocation(); });
            // Copied out here because the reader is gone by the time painting may have to name the
            // drawing.
            drawing = r.SourceName();
            cutTold = r.CutReported();
        };
        if (fSource == Source::Array) {
            img.LoadFromVram(Array.get());
        } else if (fSource == Source::Reader) {
            Reader->ShowMessages = true;
            // Replaces whatever sink the caller had installed, so messages travel through the
            // job's context while the job runs.
            Reader->MessageSink = [&ctx](const std::string& text) { ctx.Warn(text, ReportReadCadMessage); };
            // A reader that did not open leaves the image without entities; the job goes on and
            // renders it like that.
            if (Reader->IsOpen()) readAll(*Reader);
            if (Reader->CutReported()) ctx.OutOfMemory();
            Reader.reset();  // finished while its message sink (this job's context) is valid
        } else {
            tReadCAD r;
            // Sets the sink before opening, so that messages raised during the open call reach the
            // context too.
            PrepareReader(r, [&ctx](const std::string& text) { ctx.Warn(text, ReportReadCadMessage); });
            TBytesReadStream stream(Bytes);
            bool open = false;
            try {
                switch (fSource) {
                    case Source::Name: open = r.OpenFile(Name); break;
                    case Source::Nummer: open = r.OpenByKey(Name); break;
                    case Source::Stream: open = r.OpenStream(&stream, false); break;
                    default: break;
                }
            } catch (const std::bad_alloc&) {
                // Out of memory before the first entity: nothing of the drawing is shown, and the
                // user is told so once.
                if (!r.CutReported()) r.CutAtFailedAllocation();
                ctx.OutOfMemory();  // no-op when the cut's message reached the user
                // An empty picture is still a result, unlike nullopt, so the earlier content does
                // not stay as if it were this drawing.
                return QImage();
            }
            if (open) readAll(r);
            if (r.CutReported()) ctx.OutOfMemory();
            // Separates the two ways of not opening: for want of memory the picture stays empty,
            // while any other failure goes on and renders an image without entities.
            if (!open && r.CutReported()) return QImage();
        }
        // Reading may have stopped early because of a newer request, so this test keeps a
        // half-read drawing from being painted and shown.
        if (ctx.Outdated()) return std::nullopt;
        // Painting that runs out of memory shows what it painted, told as a cut once per job.
        bool cut = false;
        QImage picture = RenderDrawing(img, Target(), &cut);
        // cutTold is true when the reader has reported a cut already; without this test the user
        // would get two messages about one drawing.
        if (cut && !cutTold) {
            if (img.Image()) img.Image()->ca.Clear();  // what it holds is room for telling the cut
            TellPaintCut(drawing, [&ctx](const std::string& text) { ctx.Warn(text, ReportReadCadMessage); },
                         [&ctx] { ctx.OutOfMemory(); });
        }
        return picture;
    }

    // Names the job's drawing for messages. For Source::Reader the name is available until Load
    // has released the reader; after that the result is empty.
    std::string Drawing() const override {
        switch (fSource) {
            case Source::Name:
            case Source::Nummer: return Name;
            case Source::Array: return Array ? Array->GetName() : std::string();
            case Source::Reader: return Reader ? Reader->SourceName() : std::string();
            default: return "STREAM";
        }
    }

private:
    Source fSource;
    TDrawingFlags fFlags;
};


// Empty until a host sets it, and ExportCad then does nothing. The hook gets the array being shown
// by non-const reference, so changes it makes are made to the displayed drawing.
std::function<void(tCadArray& aDrawing)> CadExportHook;

// Context-menu requests of the panel and of the parts that leave them to it (the image part,
// the paint box), and of the memo: the popup menu when one is set; otherwise the automatic menu
// for the panel, the memo's own menu for the memo.
class TQUORPreview::TContextMenuFilter : public QObject {
public:
    explicit TContextMenuFilter(TQUORPreview& aPanel) : fPanel(aPanel) {}
    // Returning true ends the event here; returning false lets Qt carry on with the widget's own
    // handling, which is how the memo gets its standard menu.
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
        if (aEvent->type() != QEvent::ContextMenu) return false;
        // HandleAllocated is asked first, so the comparison is made with a window that exists.
        const bool panel = fPanel.HandleAllocated() && aWatched == fPanel.Handle();
        if (!panel && !IsMemo(aWatched)) return false;
        auto* e = static_cast<QContextMenuEvent*>(aEvent);
        // A menu that was set takes precedence for the panel and the memo alike. globalPos is
        // already in screen coordinates, which Popup expects here; the automatic menu below starts
        // from panel coordinates instead.
        if (TPopupMenu* menu = fPanel.FPopupMenu) {
            const QPoint at = e->globalPos();
            menu->Popup(at.x(), at.y());
            return true;
        }
        // The memo has no automatic menu, so without a set menu its event goes on to its own
        // handling.
        if (!panel) return false;
        const QPoint at = e->pos();
        bool handled = false;
        // Inside the platform's event: a panel freed by the handler lets its window go later,
        // and an exception goes to the application's handling.
        THold hold(&fPanel, TRoad::WindowEvent);
        SafeCall(&fPanel, [&] { fPanel.DoContextPopup(TPoint{at.x(), at.y()}, handled); });
        // A local variable, so it can be read even when the handler has freed the panel. If the
        // handler threw before setting it, it is still false and the event goes on.
        return handled;
    }
    // Accepts the memo widget and its viewport, the same two objects HookContextMenus puts the
    // filter on.
    bool IsMemo(QObject* o) const {
        if (!fPanel.FMemo->HandleAllocated()) return false;
        QWidget* memo = fPanel.FMemo->Handle();
        if (o == memo) return true;
        auto* area = qobject_cast<QAbstractScrollArea*>(memo);
        return area && o == area->viewport();
    }

private:
    TQUORPreview& fPanel;
};

// ---- construction ------------------------------------------------------------------------------

TQUORPreview::TQUORPreview(TComponent* AOwner) : TCustomPanel(AOwner), fWorkerContext(std::make_unique<QObject>()) {
    // The back end is optional: without a factory FOGLStub stays null, which is why its uses
    // elsewhere are guarded by a test.
    if (std::shared_ptr<IOGLStubFactory> factory = ResolveOGLStubFactory()) FOGLStub = factory->CreateStub();
    if (FOGLStub) FOGLStub->SetOnStateChange([this] { ShowOGLOnly(); });
    // Created without an owner because the unique_ptr frees it; an owner would free it a second
    // time.
    FAutoPopup = std::make_unique<TPopupMenu>(nullptr);
    SetBelongsTo(FAutoPopup.get(), this);
    // Made before the window exists; CreateWnd installs it later.
    fContextMenuFilter = std::make_unique<TContextMenuFilter>(*this);
    SetBevelOuter(bvNone);
    SetShowCaption(false);
    // The parts are created with the panel as their owner, which frees them, so they are held as
    // plain pointers. The destructor can still use FMemo because the owner's clean-up comes after
    // its body.
    FMemo = new TMemo(this);
    FMemo->SetParent(this);
    FMemo->SetReadOnly(true);
    FMemo->SetWordWrap(true);
    FMemo->SetScrollBars(TScrollStyle::ssVertical);
    FMemo->SetVisible(false);
    FImage = new TImage(this);
    FImage->SetParent(this);
    FImage->SetAlign(alClient);
    FImage->SetStretch(true);
    FImage->SetCenter(true);
    FImage->SetProportional(FProportional);
    fCadScrollBox = new TQuorWinScrollBox(this);
    fCadScrollBox->SetParent(this);
    fCadScrollBox->SetAlign(alClient);
    fCadScrollBox->SetMouseWheelScrolling(true);
    FCad = new TPaintBox(this);
    // The paint box sits in the scroll box and not directly on the panel, so a table larger than
    // the panel can be scrolled.
    FCad->SetParent(fCadScrollBox);
    FCad->OnPaint = [this](TObject*) { PaintCad(); };
    FLabel = new TQuorWinLabel(this);
    FLabel->SetParent(this);
    FLabel->SetCaption(TranslateText("Keine Vorschau", 99, 10358));
    FLabel->SetVisible(false);
    // Clicks on the parts are passed on as clicks on the panel, with the panel as sender. The
    // handler is looked up at click time, so one assigned after construction works as well.
    for (TControl* c : std::initializer_list<TControl*>{FMemo, FImage, FCad, FLabel}) {
        c->OnClick = [this](TObject*) { if (OnClick) OnClick(this); };
        c->OnDblClick = [this](TObject*) { if (OnDblClick) OnDblClick(this); };
    }
    // The text lines are drawn by PaintCad and are no control of their own, so a change has to
    // repaint the paint box.
    FTextlines.OnChange = [this] {
        Invalidate();
        FCad->Invalidate();
    };
    SetPreviewColor(clWhite);
    // Comes last because it runs CheckVisible, which touches the parts created above.
    SetNoPreview();
}

TQUORPreview::~TQUORPreview() {
    // The worker stops first (without waiting for its thread): nothing it queued reaches a panel
    // that is going.
    FThread.reset();
    if (FOGLStub) {
        // The callback captures this panel, so it is removed before the members it would reach are
        // destroyed.
        FOGLStub->SetOnStateChange(nullptr);
        // When the back end owns the image, the unique_ptr has to let go of it; otherwise the
        // drawing would be freed twice.
        if (FQuorImg && FOGLStub->OwnsImage()) {
            FOGLStub->ReleaseImage(true);
            (void)FQuorImg.release();  // the back end frees it
        }
    }
    // The handler reaches FCad and the panel, so it is dropped before either of them goes.
    FTextlines.OnChange = nullptr;
    // The window can outlive the panel when the panel is freed inside an event. Removing the
    // filter keeps later events from reaching a filter whose panel is gone.
    if (QWidget* w = HandleAllocated() ? Handle() : nullptr) w->removeEventFilter(fContextMenuFilter.get());
    if (FMemo->HandleAllocated()) {
        QWidget* memo = FMemo->Handle();
        memo->removeEventFilter(fContextMenuFilter.get());
        if (auto* area = qobject_cast<QAbstractScrollArea*>(memo)) area->viewport()->removeEventFilter(fContextMenuFilter.get());
    }
    // Freed from its own context-menu handler: the filter is still running and goes later.
    if (gQtDispatchDepth > 0) fContextMenuFilter.release()->deleteLater();
}

// Runs again when the window is made anew, and a new widget has no filters, so hooking belongs
// here and not in the constructor.
void TQUORPreview::CreateWnd() {
    TCustomPanel::CreateWnd();
    HookContextMenus();
}

// Can be called repeatedly: installing a filter Qt already has on the object moves it to the front
// and does not add it twice.
void TQUORPreview::HookContextMenus() {
    Handle()->installEventFilter(fContextMenuFilter.get());
    // The memo takes its own right clicks (on its viewport, or from the keyboard on itself).
    QWidget* memo = FMemo->Handle();
    memo->installEventFilter(fContextMenuFilter.get());
    if (auto* area = qobject_cast<QAbstractScrollArea*>(memo)) area->viewport()->installEventFilter(fContextMenuFilter.get());
}

// The menu stays the caller's. The free notification moves from the old menu to the new one, so
// Notification can clear FPopupMenu when the menu in use is freed.
void TQUORPreview::SetPopupmenu(TPopupMenu* aMenu) {
    if (aMenu != FPopupMenu) {
        if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
        FPopupMenu = aMenu;
        if (aMenu) aMenu->FreeNotification(this);
    }
    // Again, for a memo whose window was made anew; without a window CreateWnd hooks them.
    if (HandleAllocated()) HookContextMenus();
}

void TQUORPreview::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomPanel::Notification(AComponent, Operation);
    // A menu freed while set: right clicks fall back to the automatic menu.
    if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

// Also steers SetGraphic: with this on, the next picture is shown through the paint box and not
// through the picture part.
void TQUORPreview::SetProportional(bool aValue) {
    if (aValue == FProportional) return;
    FProportional = aValue;
    FImage->SetProportional(aValue);
}

// With resampling, ResampledCopy has already reduced the picture to fit, so the picture part must
// not scale it again, and PaintCad draws it at its own size because FStretch is false. Switching
// it off gives the picture part back the remembered FProportional.
void TQUORPreview::SetUseResamplingForBitmapScaling(bool aValue) {
    fUseResamplingForBitmapScaling = aValue;
    if (aValue) {
        FImage->SetProportional(false);
        FImage->SetStretch(false);
        FStretch = false;
    } else {
        FImage->SetProportional(FProportional);
        FImage->SetStretch(true);
    }
}

// ---- parts -------------------------------------------------------------------------------------

void TQUORPreview::CheckVisible(bool aCad, bool aImage, bool aMemo, bool aLbl, bool aOgl, bool /*aWp*/) {
    // While FInUpdate is set the parts stay as they are, and the requested combination is not kept
    // for later.
    if (FInUpdate) return;
    if (aLbl) {
        // Centred when the label is shown: with a client width of 300 and a label 100 wide, Left
        // is 150 - 50 = 100.
        FLabel->SetLeft(ClientWidth() / 2 - FLabel->Width() / 2);
        FLabel->SetTop(ClientHeight() / 2 - FLabel->Height() / 2);
    }
    FLabel->SetVisible(aLbl);
    if (FOGLStub) FOGLStub->SetPanelVisible(aOgl);
    FImage->SetVisible(aImage);
    if (aMemo) {
        // Next to another part the memo takes the lower half; alone it fills the panel. nearbyint
        // rounds halves to the even number by default, so a height of 301 gives 150 and 303 gives
        // 152.
        if (aCad || aImage || aOgl) {
            FMemo->SetAlign(alBottom);
            FMemo->SetHeight(static_cast<int>(std::nearbyint(Height() / 2.0)));
        } else {
            FMemo->SetAlign(alClient);
        }
        // Right-justified text for languages written right to left.
        FMemo->Handle()->setLayoutDirection(CurrentLanguageIsRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    }
    FMemo->SetVisible(aMemo);
    fCadScrollBox->SetVisible(aCad);
    FCad->SetVisible(aCad);
    // Done after the parts have been aligned and shown, because the paint box takes its size from
    // the space left to the scroll box.
    if (aCad) LayoutCad();
}

// Drops what PaintCad draws, the drawing and the picture copy. The picture part keeps its picture;
// callers that want it gone clear it themselves.
void TQUORPreview::FreeShown() {
    FQuorImg.reset();
    FGraph.reset();
}

void TQUORPreview::ShowEmpty() {
    if (FPreviewMsg)
        CheckVisible(false, false, false, true, false, false);
    else
        CheckVisible(false, true, false, false, false, false);
}

// The way back to the empty state, used for empty names and for failed loads. The worker is
// aborted first, since its pending work belongs to the content being removed.
void TQUORPreview::SetNoPreview() {
    if (FThread) FThread->Abort();
    FreeShown();
    FEmpty = true;
    // ShowEmpty shows the picture part when no label is wanted, so an old picture would reappear
    // if it were not cleared.
    FImage->SetPicture(QImage());
    ShowEmpty();
}

void TQUORPreview::SetPreviewMsg(bool aValue) {
    if (aValue == FPreviewMsg) return;
    FreeShown();
    FPreviewMsg = aValue;
    Invalidate();
    // The label appears at once if the panel is marked empty; otherwise the new setting takes
    // effect with the next ShowEmpty.
    if (FEmpty && aValue) CheckVisible(false, false, false, true, false, false);
}

// Unlike the other overloads this one keeps FQuorImg: with aHasImage the drawing stays visible
// above the memo, and just the picture copy is dropped.
void TQUORPreview::SetText(const std::string& aText, bool aHasImage) {
    if (FThread) FThread->Abort();
    FGraph.reset();
    CheckVisible(aHasImage, false, true, false, false, false);
    FEmpty = false;
    FMemo->SetText(aText);
}

void TQUORPreview::SetText(const std::string& aText) {
    if (FThread) FThread->Abort();
    FreeShown();
    FEmpty = false;
    FMemo->SetText(aText);
    CheckVisible(false, false, true, false, false, false);
}

void TQUORPreview::SetText(const std::vector<std::string>& aLines) {
    if (FThread) FThread->Abort();
    FreeShown();
    FEmpty = false;
    FMemo->SetLines(aLines);
    CheckVisible(false, false, true, false, false, false);
}

void TQUORPreview::SetRichText(os::TStream* /*aRtfStream*/) {
    if (FThread) FThread->Abort();
    FreeShown();
    FEmpty = false;
    CheckVisible(false, false, true, false, false, false);
}

// These lines are not memo text: PaintCad draws them at the bottom of the drawing part, and the
// OnChange handler from the constructor asks for the repaint.
void TQUORPreview::SetTextBlock(const std::vector<std::string>& aLines) { FTextlines.Assign(aLines); }

// ---- worker ------------------------------------------------------------------------------------

void TQUORPreview::SetUseThread(bool aValue) {
    if (aValue == FUseThread) return;
    // Records the wish, not the state: if no worker could be created, this is true while FThread
    // is null. The loading methods therefore test FThread.
    FUseThread = aValue;
    if (!aValue) {
        // From here on the loading methods take their direct way. What the panel shows at this
        // moment is left as it is.
        FThread.reset();
        return;
    }
    try {
        // A worker whose thread cannot start runs its jobs here until one can.
        FThread = std::make_unique<TPreviewWorker>(
            fWorkerContext.get(), [this](const TPreviewResult& r) { ShowWorkerResult(r); },
            [this](const std::string& text, const TPreviewMessageBox& box) { ShowWorkerMessage(text, box); }, this);
    } catch (const std::bad_alloc&) {
        // No memory for a worker at all: the panel loads as without one.
        DebugLog("TQUORPreview: no preview worker (out of memory)", 2);
    }
}

// The size is fixed when the job is queued. Kinds shown together with the memo lose its height: a
// client area of 400 x 300 with a memo of 120 gives 400 x 180. Neither side falls below 1.
QSize TQUORPreview::WorkerTarget(TQUORPreviewThreadToDoType aKind) const {
    int h = ClientHeight();
    if (PreviewKindShowsMemo(aKind)) h -= FMemo->Height();
    return QSize(std::max(ClientWidth(), 1), std::max(h, 1));
}

// Copies the display flags into the job; the caller then fills in the field that belongs to
// aSource before queueing.
std::unique_ptr<TPreviewReaderJob> TQUORPreview::MakeReaderJob(TQUORPreviewThreadToDoType aKind, TPreviewReaderSource aSource) const {
    return std::make_unique<TPreviewReaderJob>(aKind, WorkerTarget(aKind), aSource,
                                        TDrawingFlags{FShowAllEnts, FShowAnonymousBlocks, fDontBanEntLayer});
}

// Needs a worker, so callers test FThread first. The panel counts as filled from this moment,
// although the old content stays until the result arrives.
void TQUORPreview::Queue(std::unique_ptr<TPreviewJob> aJob) {
    FEmpty = false;
    FThread->Queue(std::move(aJob));
}

// One receiver per message, in this order: the host's handler, the box the message came with, and
// the log as the last resort.
void TQUORPreview::ShowWorkerMessage(const std::string& aText, const TPreviewMessageBox& aBox) {
    if (OnWorkerMessage)
        OnWorkerMessage(aText);
    else if (aBox)
        aBox(aText);
    else
        DebugLog("Vorschau: " + aText, 9);
}

// A worker's result is a plain picture, so the earlier drawing is freed. Methods that need
// FQuorImg, such as ExportCad, find nothing to work on afterwards.
void TQUORPreview::ShowWorkerResult(const TPreviewResult& aResult) {
    FreeShown();
    FImage->SetPicture(aResult.Picture);
    CheckVisible(false, true, aResult.ShowMemo, false, false, false);
}

// ---- pictures ----------------------------------------------------------------------------------

void TQUORPreview::SetGraphic(const TGraphic& aGraphic, bool aIsJpeg) {
    FEmpty = false;
    fCorrectedColors = false;
    // Frees FQuorImg and FGraph before aGraphic is read, so the argument must not be one of these
    // two.
    FreeShown();
    // Drawings are separated from pixel pictures because they can be rendered sharply at the size
    // needed; the others have to be scaled.
    if (const auto* drawing = dynamic_cast<const TQuorIMG*>(&aGraphic)) {
        if (FBackColFromGraph) SetPreviewColor(drawing->BackColor);
        // Drawings are rendered on this thread, at the size they are shown in; the worker only
        // places the result.
        auto& img = const_cast<TQuorIMG&>(*drawing);
        // Rendering needs a non-const image, which the parameter does not offer; the caller's
        // object is the one being painted from.
        if (FThread) {
            const QSize target = WorkerTarget(TQUORPreviewThreadToDoType::doSetGraphic);
            bool cut = false;
            QImage picture = RenderDrawing(img, target, &cut);
            // Told at once, since this rendering runs in the caller's thread and no job context
            // exists for it.
            if (cut) TellPaintCut(img.Image() ? img.Image()->ca.GetName() : std::string(), ReportReadCadMessage);
            Queue(std::make_unique<TPictureJob>(TQUORPreviewThreadToDoType::doSetGraphic, target, std::move(picture),
                                                false));
            return;
        }
        bool cut = false;
        FImage->SetPicture(RenderDrawing(img, QSize(ClientWidth(), ClientHeight()), &cut));
        if (cut) TellPaintCut(img.Image() ? img.Image()->ca.GetName() : std::string(), ReportReadCadMessage);
        CheckVisible(false, true, false, false, false, false);
        return;
    }
    const QImage pic = aGraphic.ToImage();
    // The bottom left pixel is taken as the picture's background colour. The null test matters
    // because a null image has no pixel to read.
    if (FBackColFromGraph && !pic.isNull()) SetPreviewColor(FromQColor(QColor(pic.pixel(0, pic.height() - 1))));
    // Plain stretching goes to the picture part, by way of the worker if there is one.
    // Proportional or resampled pictures go on below and become a copy in FGraph, which PaintCad
    // draws.
    if (!FProportional && !fUseResamplingForBitmapScaling) {
        if (FThread) {
            Queue(std::make_unique<TPictureJob>(TQUORPreviewThreadToDoType::doSetGraphic,
                                                WorkerTarget(TQUORPreviewThreadToDoType::doSetGraphic), pic, aIsJpeg));
            return;
        }
        FImage->SetPicture(pic);
        CheckVisible(false, true, false, false, false, false);
        return;
    }
    if (fUseResamplingForBitmapScaling) {
        FGraph = ResampledCopy(aGraphic);
    } else {
        FGraph = std::make_unique<TBitmap>();
        FGraph->Assign(pic);
    }
    // The picture part is hidden in this mode but gets the picture too, because DrawTo falls back
    // to it when there is no drawing.
    FImage->SetPicture(FGraph->ToImage());
    CheckVisible(true, false, false, false, false, false);
    FCad->Invalidate();
}

// An empty name clears the panel, but an extension without a registered graphic class returns
// early and leaves the shown content alone. A file that cannot be opened or read is logged and
// clears the panel.
void TQUORPreview::SetFilename(const std::string& aFilename) {
    if (aFilename.empty()) {
        SetNoPreview();
        return;
    }
    TFileFormatList* list = FileFormatList();
    TGraphicClass cls = list ? list->GraphicFromExtension(aFilename) : nullptr;
    if (!cls) return;
    try {
        os::TFileStream f(aFilename, os::fmOpenRead);
        const std::string bytes = ReadAll(f);
        TBitmap bmp;
        bmp.Assign(DecodeBytes(bytes, ""));
        // The class found by extension decides one thing here: whether the picture is handled as a
        // JPEG, and so keeps its proportions in a job.
        SetGraphic(bmp, cls == &GraphicClassJPEGImage);
    } catch (const std::exception& e) {
        DebugLog("Vorschau: " + aFilename + ": " + e.what(), 9);
        SetNoPreview();
    }
}

void TQUORPreview::SetStream(os::TStream* aStream, TQuorPreviewStreamTyp aTyp) {
    // A null stream switches to the empty view without touching the worker or the stored drawing.
    if (!aStream) {
        FEmpty = true;
        ShowEmpty();
        return;
    }
    // Read completely before anything is queued, because the stream belongs to the caller and may
    // be gone when the job runs.
    const std::string bytes = ReadAll(*aStream);
    if (FThread) {
        if (aTyp == TQuorPreviewStreamTyp::pstCAD) {
            auto job = MakeReaderJob(TQUORPreviewThreadToDoType::doSetCadStream, TPreviewReaderSource::Stream);
            job->Bytes = bytes;
            Queue(std::move(job));
        } else {
            Queue(std::make_unique<TStreamPictureJob>(WorkerTarget(TQUORPreviewThreadToDoType::doSetStream), bytes, aTyp));
        }
        return;
    }
    FreeShown();
    FImage->SetStretch(false);
    switch (aTyp) {
        case TQuorPreviewStreamTyp::pstJPG:
        case TQuorPreviewStreamTyp::pstBMP: {
            TBitmap bmp;
            bmp.Assign(DecodeBytes(bytes, aTyp == TQuorPreviewStreamTyp::pstJPG ? "jpg" : "bmp"));
            SetGraphic(bmp, aTyp == TQuorPreviewStreamTyp::pstJPG);
            break;
        }
        case TQuorPreviewStreamTyp::pstCAD: {
            os::TMemoryStream m;
            m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
            // Writing leaves the position at the end, so without this step the reader would find
            // nothing to read.
            m.SetPosition(0);
            LoadFromCadStream(m, "", -1);
            break;
        }
        case TQuorPreviewStreamTyp::pstNone: break;
    }
}

// Accepts a plain path or "archive;entry", where a further semicolon ends the entry:
// "a.zip;b.jpg;x" gives the archive "a.zip" and the entry "b.jpg". With nothing before the first
// semicolon the text is treated as a plain path.
void TQUORPreview::LoadFromFileOrZip(const std::string& aFilePath) {
    std::string zip, entry;
    const auto semi = aFilePath.find(';');
    if (semi != std::string::npos) {
        zip = aFilePath.substr(0, semi);
        entry = aFilePath.substr(semi + 1);
        const auto more = entry.find(';');
        if (more != std::string::npos) entry.erase(more);
    }
    // For an archive the entry's name decides the kind, since the archive's own extension says
    // nothing about the content.
    const TQuorPreviewStreamTyp kind = GetPreviewFileKind(zip.empty() ? aFilePath : entry);
    if (kind == TQuorPreviewStreamTyp::pstNone) {
        SetNoPreview();
        return;
    }
    try {
        if (!zip.empty()) {
            std::unique_ptr<os::TMemoryStream> m = UnzipEntryToMemStream(zip, entry);
            // Thrown so that a missing entry is logged and clears the panel in the same catch as a
            // file that cannot be opened.
            if (!m) throw std::runtime_error("entry not found");
            m->SetPosition(0);
            SetStream(m.get(), kind);
        } else {
            os::TFileStream f(aFilePath, os::fmOpenRead);
            SetStream(&f, kind);
        }
    } catch (const std::exception& e) {
        DebugLog("Vorschau: " + aFilePath + ": " + e.what(), 9);
        SetNoPreview();
    }
}

// The drawing comes first and the picture part second; with neither, nothing is painted. The back
// colour is stored in the shown drawing and stays there after the call.
void TQUORPreview::DrawTo(TCanvas& aCanvas, const TRect& aRect, TColor aBackCol) {
    if (FQuorImg) {
        FQuorImg->BackColor = aBackCol;
        FQuorImg->Draw(aCanvas, aRect);
    } else if (!FImage->Picture().Empty()) {
        aCanvas.StretchDraw(aRect, FImage->Picture());
    }
}

// A known extension writes the visible content as a picture. With an empty or unknown one the
// content is written in its own form: the picture copy as BMP, the drawing through its own
// SaveToStream. If there is nothing to write, the stream is not touched.
void TQUORPreview::SaveToStream(os::TStream& aStream, const std::string& aFileExt) {
    TFileFormatList* list = FileFormatList();
    TGraphicClass cls = aFileExt.empty() || !list ? nullptr : list->GraphicFromExtension(aFileExt);
    const char* format = cls == &GraphicClassJPEGImage ? "JPEG"
                         : cls == &GraphicClassPngImage ? "PNG"
                         : cls == &GraphicClassBitmap || cls == &GraphicClassIcon ? "BMP"
                                                                                  : nullptr;
    std::string bytes;
    if (format) {
        // The image part's picture when it is what the panel shows; a drawing or picture copy
        // shown in the drawing part is rendered at the panel's size instead (the image part may
        // hold an older picture then, or none).
        QImage pic = FImage->Visible() ? FImage->Picture().ToImage() : QImage();
        if (pic.isNull() && (FQuorImg || FGraph)) {
            TBitmap bmp(std::max(ClientWidth(), 1), std::max(ClientHeight(), 1));
            bmp.Canvas().Brush().Color = FColor;
            // Filled with the panel's colour first, since a fitted picture leaves margins
            // uncovered.
            bmp.Canvas().FillRect(Rect(0, 0, bmp.Width(), bmp.Height()));
            if (FQuorImg)
                DrawTo(bmp.Canvas(), Rect(0, 0, bmp.Width(), bmp.Height()), FColor);
            else
                bmp.Canvas().StretchDraw(GraphBox(), *FGraph);
            pic = bmp.ToImage();
        }
        if (!pic.isNull()) bytes = image::EncodePicture(pic, format);
    } else if (FGraph) {
        bytes = image::EncodePicture(FGraph->ToImage(), "BMP");
    } else if (FQuorImg) {
        // Writes to the stream itself, so the shared write at the end must not follow.
        FQuorImg->SaveToStream(aStream);
        return;
    }
    if (!bytes.empty()) aStream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TImage& TQUORPreview::GetImage() {
    if (GetParentForm(this)) FImage->SetBounds(0, 0, ClientWidth(), ClientHeight());
    return *FImage;
}

// ---- drawings ----------------------------------------------------------------------------------

void TQUORPreview::PrepareImage(TQuorIMG& aImg, int32_t aLayer) const {
    aImg.IgnoreAnonymousUserBlocks = !FShowAnonymousBlocks;
    aImg.fDontBanEntLayer = fDontBanEntLayer;
    // A layer of 0 or more narrows the image to that single layer: 3 gives a set holding bit 3
    // alone. A negative layer leaves the image's set as it was, which is what callers passing -1
    // rely on.
    if (aLayer >= 0) aImg.layers = sob().set(static_cast<std::size_t>(aLayer));
}

// Takes ownership of the image, and the other direct drawing loads end here. A null image leaves
// the shown drawing in place.
void TQUORPreview::SetCad(std::unique_ptr<TQuorIMG> aImg, int32_t aLayer, bool aShowColors) {
    FEmpty = false;
    fCorrectedColors = false;
    if (!aImg) return;
    if (FBackColFromGraph) SetPreviewColor(aImg->BackColor);
    // In this branch the image moves into the job, so pointers a caller kept to it must not be
    // used any more; the methods that return a pointer give back null for this reason.
    if (FThread) {
        PrepareImage(*aImg, aLayer);
        // The caller's image settings stay; the panel's choice of entities applies as without a
        // worker.
        aImg->FShowAllEnts = FShowAllEnts;
        Queue(std::make_unique<TImageJob>(WorkerTarget(TQUORPreviewThreadToDoType::doSetCadImg), std::move(aImg)));
        return;
    }
    // Catches a caller that wrapped the panel's own pointer in a second unique_ptr. Without the
    // release, FreeShown and aImg would both free the same image.
    if (aImg.get() == FQuorImg.get()) {
        aImg.release();  // already the panel's
        return;
    }
    FreeShown();
    FQuorImg = std::move(aImg);
    PrepareImage(*FQuorImg, aLayer);
    if (FOGLStub) {
        // The back end takes a map of its own, so it is given a copy and the panel keeps the
        // original.
        if (fMaterialColorMap) FOGLStub->SetMaterialColorMap(CopyOfMaterialColorMap());
        FOGLStub->ShowDrawing(this, Parent(), fCorrectedColors, aShowColors, FQuorImg.get());
        if (FOGLStub->IsShowingDrawing()) return;
    }
    // Tested again because the back end has just had the image and can call back into the panel.
    if (!FQuorImg) return;
    FQuorImg->FShowAllEnts = FShowAllEnts;
    CheckVisible(true, false, false, false, false, false);
    FCad->Invalidate();
}

// The returned pointer is borrowed: the panel owns the image, and the next content frees it. With
// a worker there is no image yet, and the result is null.
TQuorIMG* TQUORPreview::SetCadName(const std::string& aName, int32_t aLayer) {
    FEmpty = false;
    if (FThread) {
        auto job = MakeReaderJob(TQUORPreviewThreadToDoType::doSetCadName, TPreviewReaderSource::Name);
        job->Name = aName;
        Queue(std::move(job));
        return nullptr;
    }
    auto img = std::make_unique<TQuorProfImg>();
    PrepareImage(*img, aLayer);
    img->LoadFromNames("", aName);
    TQuorIMG* raw = img.get();
    SetCad(std::move(img), aLayer, false);
    FTextlines.Clear();
    return raw;
}

void TQUORPreview::SetCadAndTextlines(const std::string& aName, const std::string& aText, int32_t aLayer) {
    // Comes before the text block, because the direct way of SetCadName clears the text lines.
    SetCadName(aName, aLayer);
    SetTextBlock({aText});
}

// Gives the memo its text and, for a positive aHeight, a fixed height at the panel's full width;
// zero or less keeps its size and alignment. It has to run before MakeReaderJob, since
// WorkerTarget subtracts the memo's height.
void TQUORPreview::PrepareTextMemo(const std::string& aText, int32_t aHeight) {
    FMemo->SetText(aText);
    if (aHeight > 0) {
        FMemo->SetAlign(alNone);
        FMemo->SetBounds(FMemo->Left(), FMemo->Top(), ClientWidth(), aHeight);
    }
}

void TQUORPreview::SetCadNameAndText(const std::string& aName, const std::string& aText, int32_t aHeight) {
    FEmpty = false;
    PrepareTextMemo(aText, aHeight);
    if (FThread) {
        auto job = MakeReaderJob(TQUORPreviewThreadToDoType::doSetCadNameAndText, TPreviewReaderSource::Name);
        job->Name = aName;
        Queue(std::move(job));
        return;
    }
    // The drawing is loaded here too, so that the direct mode shows what the name names.
    SetCadName(aName, -1);
    // SetCadName has just shown the drawing part by itself and hidden the memo; this call brings
    // the memo back unless the text is empty.
    CheckVisible(true, false, !aText.empty(), false, false, false);
}

void TQUORPreview::LoadFromCadStreamWithText(os::TStream& aStream, const std::string& aText, int32_t aHeight) {
    FEmpty = false;
    PrepareTextMemo(aText, aHeight);
    if (FThread) {
        auto job = MakeReaderJob(TQUORPreviewThreadToDoType::doSetCadStreamAndText, TPreviewReaderSource::Stream);
        job->Bytes = ReadAll(aStream);
        Queue(std::move(job));
        return;
    }
    auto img = std::make_unique<TQuorProfImg>();
    PrepareImage(*img, -1);
    tReadCAD r;
    PrepareReader(r, nullptr);
    // If the stream does not open, the image stays without entities and is shown like that, so the
    // earlier drawing disappears either way.
    if (r.OpenStream(&aStream, false)) img->LoadReadCAD(r);
    SetCad(std::move(img), -1, false);
    FMemo->SetText(aText);
    CheckVisible(true, false, !aText.empty(), false, false, false);
}

TQuorIMG* TQUORPreview::LoadFromCadStream(os::TStream& aStream, const std::string& aAdditionalText, int32_t aLayer) {
    FEmpty = false;
    if (FThread) {
        auto job = MakeReaderJob(TQUORPreviewThreadToDoType::doSetCadStream, TPreviewReaderSource::Stream);
        job->Bytes = ReadAll(aStream);
        Queue(std::move(job));
        return nullptr;
    }
    auto img = std::make_unique<TQuorProfImg>();
    PrepareImage(*img, aLayer);
    tReadCAD r;
    PrepareReader(r, nullptr);
    // The result of the open call decides about loading, not about showing: a pointer to the
    // image, perhaps without entities, is returned in both cases.
    if (r.OpenStream(&aStream, false))
        img->LoadEntities([&](tCadRealEnt& h, tCadExtraEnt& e) { return r.GetNext(h, e); },
                          [&] { return r.CutAtFailedAllocation(); });
    TQuorIMG* raw = img.get();
    SetCad(std::move(img), aLayer, false);
    // An empty text becomes an empty list, so lines left from an earlier drawing are removed.
    SetTextBlock(OneLine(aAdditionalText));
    return raw;
}

void TQUORPreview::SetCad(tCadArray* aCadArr, bool aColoured, const std::string& aText) {
    if (!aCadArr) return;
    FEmpty = false;
    if (FThread) {
        auto job = MakeReaderJob(TQUORPreviewThreadToDoType::doSetCadArr, TPreviewReaderSource::Array);
        // The caller keeps its array: the worker gets a copy of its own.
        job->Array = std::make_unique<tCompCad>(tCadArray::CloneTag{}, *aCadArr);
        Queue(std::move(job));
        return;
    }
    auto img = std::make_unique<TQuorProfImg>();
    PrepareImage(*img, -1);
    img->LoadFromVram(aCadArr);
    img->Coloured = aColoured;
    // The material colours are an alternative to the drawing's own colours, so they are passed on
    // when aColoured is false.
    if (!aColoured && fMaterialColorMap) img->SetMaterialColorMap(CopyOfMaterialColorMap());
    SetCad(std::move(img), -1, false);
    SetTextBlock(OneLine(aText));
}

TQuorIMG* TQUORPreview::SetStdCad(tCadArray* aCadArr) {
    auto img = std::make_unique<TQuorStdImg>();
    PrepareImage(*img, -1);
    img->LoadFromVram(aCadArr);
    // With a worker the image is about to move into a job, possibly on another thread, so no
    // pointer to it is handed out.
    TQuorIMG* raw = FThread ? nullptr : img.get();
    SetCad(std::move(img), -1, false);
    return raw;
}

// Receivers take ownership of the map they get, so each call makes a new copy; without a map the
// result is null.
std::unique_ptr<TMaterialColorMap> TQUORPreview::CopyOfMaterialColorMap() const {
    return fMaterialColorMap ? std::make_unique<TMaterialColorMap>(*fMaterialColorMap) : nullptr;
}

namespace {
tStPrnVor ColourPreset() {
    tStPrnVor pv;
    InitStPrnVor(true, pv);
    return pv;
}
}  // namespace

// A standard image with the panel's flags, margin 5 and Arial lettering, centred.
std::unique_ptr<TQuorIMG> TQUORPreview::NewStdImage(bool aOriginAtBottom) {
    auto img = std::make_unique<TQuorStdImg>();
    PrepareImage(*img, -1);
    img->SetRand(5);
    img->SetArialText();
    if (aOriginAtBottom) img->SetNullPunktOben(false);
    img->CenterCad = true;
    return img;
}

TQuorIMG* TQUORPreview::SetLayerCad(tCadArray* aCadArr, const sob& aLayers, bool aShowColors, TColor aBackColor) {
    std::unique_ptr<TQuorIMG> img = NewStdImage(false);
    img->BackColor = aBackColor;
    img->layers = aLayers;
    img->ShowColors = aShowColors;
    if (aShowColors) img->SetPrnVor(ColourPreset());
    img->LoadFromVram(aCadArr);
    TQuorIMG* raw = FThread ? nullptr : img.get();
    // Passes -1 so that PrepareImage leaves the layer set chosen above alone; a layer number would
    // replace it.
    SetCad(std::move(img), -1, false);
    if (raw) raw->layers = aLayers;
    return raw;
}

// Shows the array either with the colour preset or, if colours are off and a map is set, with the
// material colours.
TQuorIMG* TQUORPreview::SetEECad(tCadArray* aCadArr, bool aShowColors, const std::string& aText) {
    std::unique_ptr<TQuorIMG> img = NewStdImage(true);
    img->ShowColors = aShowColors;
    if (aShowColors)
        img->SetPrnVor(ColourPreset());
    else if (fMaterialColorMap)
        img->SetMaterialColorMap(CopyOfMaterialColorMap());
    img->LoadFromVram(aCadArr);
    TQuorIMG* raw = FThread ? nullptr : img.get();
    // Layer 0 is a real choice here, unlike -1: PrepareImage replaces the image's layer set by
    // layer 0 alone.
    SetCad(std::move(img), 0, aShowColors);
    SetTextBlock(OneLine(aText));
    return raw;
}

// Like SetEECad with colours on, but with the caller's print settings in place of the preset, and
// with a back colour, a frame flag and DrawPolys set on the image.
TQuorIMG* TQUORPreview::SetEluCad(tCadArray* aCadArr, const tStPrnVor& aPrnVor, bool aFrame, TColor aBackCol) {
    std::unique_ptr<TQuorIMG> img = NewStdImage(true);
    img->ShowColors = true;
    img->BackColor = aBackCol;
    img->SetPrnVor(aPrnVor);
    img->LoadFromVram(aCadArr);
    img->frame = aFrame;
    img->DrawPolys = true;
    TQuorIMG* raw = FThread ? nullptr : img.get();
    SetCad(std::move(img), 0, true);
    return raw;
}

void TQUORPreview::SetCadArrayExt(tCadArray* p) {
    // Set before the drawing is shown, so the back end has it when SetEECad hands over the image.
    // It stays on afterwards.
    SetBlocksAsHints(true);
    SetEECad(p, true, "");
}

// Takes over a reader the caller has opened. The direct way reads it here and frees it on return;
// with a worker the job owns it and releases it inside Load.
void TQUORPreview::SetCad(std::unique_ptr<tReadCAD> aRc, bool aDrawPolys) {
    FEmpty = false;
    if (!aRc) return;
    if (FThread) {
        auto job = MakeReaderJob(TQUORPreviewThreadToDoType::doSetCadRC, TPreviewReaderSource::Reader);
        job->Reader = std::move(aRc);
        job->DrawPolys = aDrawPolys;
        Queue(std::move(job));
        return;
    }
    auto img = std::make_unique<TQuorProfImg>();
    PrepareImage(*img, -1);
    img->DrawPolys = aDrawPolys;
    if (aRc->IsOpen()) img->LoadReadCAD(*aRc);
    SetCad(std::move(img), -1, false);
}

void TQUORPreview::SetCadNummer(const std::string& aNummer, const std::string& aText) {
    FEmpty = false;
    // Keys are cut to their first 16 bytes in both modes; a 20-byte number loses its last four.
    const std::string key = aNummer.substr(0, 16);
    if (FThread) {
        auto job = MakeReaderJob(TQUORPreviewThreadToDoType::doSetCadNummer, TPreviewReaderSource::Nummer);
        job->Name = key;
        Queue(std::move(job));
        return;
    }
    auto r = std::make_unique<tReadCAD>();
    PrepareReader(*r, nullptr);
    // The result is not looked at here because SetCad asks the reader whether it is open.
    r->OpenByKey(key);
    SetCad(std::move(r), false);
    SetTextBlock(OneLine(aText));
}

void TQUORPreview::LoadByProfileNumberDistilled(const std::string& aProfileNumber,
                                                TVerbundKennzeichnung aElevationComposite,
                                                TVerbundKennzeichnung aProfileComposite, TSimplificationLevel aLevel) {
    std::unique_ptr<os::TStream> stream = ArticleDrawingStream(aProfileNumber);
    if (!stream) {
        SetNoPreview();
        return;
    }
    // Lives until the end of this call, which is enough for a worker too, since SetCad clones the
    // array for the job.
    tCompCad block("PREVIEW");
    stream->SetPosition(0);
    block.LoadFromStream(*stream);
    // The array holds the drawing by now, so the stream's memory is given back before the array is
    // worked on.
    stream.reset();
    // Works on the array in place, so it has to come between loading and showing.
    TLayerCompositeAssignment::DistillArray(&block, aElevationComposite, aProfileComposite, aLevel, true);
    SetCad(&block, false, "");
}

void TQUORPreview::resized() {
    // A drawing is fitted to the available area when painted, so a new size needs a repaint.
    if (FQuorImg) FCad->Invalidate();
}

void TQUORPreview::ExportCad() {
    // Needs a hook, a drawing held by the panel and an image inside it; if one is missing, nothing
    // happens.
    if (CadExportHook && FQuorImg && FQuorImg->Image()) CadExportHook(FQuorImg->Image()->ca);
}

// ---- back end ----------------------------------------------------------------------------------

void TQUORPreview::initOGL() {
    // Like the other forwarding methods of this section, it does nothing when the panel has no
    // back end.
    if (FOGLStub) FOGLStub->InitOGL();
}

void TQUORPreview::RunCad() {
    if (FOGLStub) FOGLStub->RunCad(this, FQuorImg.get(), fCorrectedColors);
}

void TQUORPreview::RunOGLFullscreenClick(TObject* /*aSender*/) {
    if (FOGLStub) FOGLStub->RunFullscreen(FFullscreenCaption);
}

void TQUORPreview::ShowRulersClick(TObject* aSender) {
    // The sender's tag carries the choice: 1 turns the rulers on, another tag turns them off, and
    // so does a sender that is null or no component.
    const auto* c = dynamic_cast<const TComponent*>(aSender);
    if (FOGLStub) FOGLStub->SetShowRulers(c && c->Tag() == 1);
}

void TQUORPreview::RunCADAutocad(TObject* /*aSender*/) {
    if (FOGLStub) FOGLStub->RunAutocad(FQuorImg.get());
}

void TQUORPreview::RunCADMegacad(TObject* /*aSender*/) {
    if (FOGLStub) FOGLStub->RunMegacad(FQuorImg.get());
}

void TQUORPreview::RegisterObserver(std::shared_ptr<IQuorPreviewObserver> aObserver) {
    if (FOGLStub) FOGLStub->RegisterObserver(std::move(aObserver));
}

void TQUORPreview::UnregisterAllObservers() {
    if (FOGLStub) FOGLStub->UnregisterAllObservers();
}

bool TQUORPreview::BlocksAsHints() const { return FOGLStub && FOGLStub->GetBlocksAsHints(); }

void TQUORPreview::SetBlocksAsHints(bool aValue) {
    if (FOGLStub) FOGLStub->SetBlocksAsHints(aValue);
}

void TQUORPreview::SetOGLPanel(bool aValue) {
    if (aValue == FOGLPanel) return;
    // Stored even without a back end. With one, the old panel is freed first in both directions,
    // and a new one is made when the value is true.
    FOGLPanel = aValue;
    if (!FOGLStub) return;
    FOGLStub->FreePanel();
    if (aValue) FOGLStub->CreatePanel(this, OnDblClick);
}

// ---- context menu ------------------------------------------------------------------------------

void TQUORPreview::DoContextPopup(TPoint MousePos, bool& Handled) {
    // A set menu is opened by the event filter, so there is nothing to do here and Handled stays
    // as the caller passed it.
    if (FPopupMenu) return;
    // The menu is rebuilt on each request; without clearing it, the entries from the previous
    // request would still be there.
    FAutoPopup->Items()->Clear();
    if (OnAutoPopup) {
        // The handler may free the panel (a combo that switches its preview off): nothing of it
        // is touched afterwards.
        auto alive = AliveToken();
        OnAutoPopup(this, FAutoPopup.get());
        if (alive.expired()) return;
    }
    // With no entries nothing pops up, and Handled stays untouched so that the event can go on.
    if (FAutoPopup->Items()->Count() == 0) return;
    const TPoint at = ClientToScreen(MousePos);
    FAutoPopup->Popup(at.X, at.Y);
    Handled = true;
}

// Reaches the drawing on display as well as later ones, but asks for no repaint.
void TQUORPreview::SetDontBanEntLayer(bool aValue) {
    fDontBanEntLayer = aValue;
    if (FQuorImg) FQuorImg->fDontBanEntLayer = aValue;
}

void TQUORPreview::SetPreviewColor(TColor aColor) {
    // Kept separately because PaintCad and SaveToStream fill their background with it, while
    // SetColor serves the panel itself.
    FColor = aColor;
    SetColor(aColor);
}

// The table is shared, not copied. Its size is measured in LayoutCad, so after changing rows in
// place the layout has to run again.
void TQUORPreview::SetCadTable(std::shared_ptr<TCadTableRows> aTable) {
    fCadTable = std::move(aTable);
    LayoutCad();
}

void TQUORPreview::Resize() {
    TCustomPanel::Resize();
    LayoutCad();
}

// ---- drawing part ------------------------------------------------------------------------------

std::unique_ptr<TBitmap> TQUORPreview::ResampledCopy(const TGraphic& aGraphic) const {
    auto bmp = std::make_unique<TBitmap>();
    QImage pic = aGraphic.ToImage();
    // Guards the divisions below; an empty picture is returned as an empty bitmap.
    if (pic.isNull() || pic.width() == 0 || pic.height() == 0) {
        bmp->Assign(pic);
        return bmp;
    }
    int tw, th;
    // The longer side is fitted to the panel less 8 pixels and the other follows in proportion. In
    // a panel of 208 x 108, a 400 x 200 picture becomes 200 x 100 and a 100 x 400 picture becomes
    // 25 x 100.
    if (pic.width() > pic.height()) {
        tw = Width() - 8;
        th = tw * pic.height() / pic.width();
    } else {
        th = Height() - 8;
        tw = th * pic.width() / pic.height();
    }
    // Only ever reduced, never enlarged.
    if (tw > 0 && th > 0 && (tw < pic.width() || th < pic.height()))
        pic = pic.scaled(std::min(tw, pic.width()), std::min(th, pic.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    bmp->Assign(pic);
    return bmp;
}

TRect TQUORPreview::GraphBox() const {
    // Avoids dividing by zero; the empty rectangle means there is nothing to place.
    if (!FGraph || FGraph->Width() == 0 || FGraph->Height() == 0) return {};
    // The smaller ratio makes the picture fit both ways, and it may enlarge. A 100 x 50 picture in
    // a panel of 208 x 108 gets the factor 2, so w is 200, h is 100, x and y are 4, and the result
    // runs from (8, 8) to (204, 104).
    const float s = std::min(static_cast<float>(Width() - 8) / static_cast<float>(FGraph->Width()),
                             static_cast<float>(Height() - 8) / static_cast<float>(FGraph->Height()));
    const int w = static_cast<int>(std::nearbyint(FGraph->Width() * s));
    const int h = static_cast<int>(std::nearbyint(FGraph->Height() * s));
    const int x = Width() / 2 - w / 2;
    const int y = Height() / 2 - h / 2;
    return Rect(x + 4, y + 4, x + w, y + h);
}

// Paints from the back to the front: background, table, text lines, drawing, picture copy. The
// table and the text shorten R from below, so the order decides how much room is left for the
// drawing.
void TQUORPreview::PaintCad() {
    TCanvas& c = FCad->Canvas();
    TRect R = Rect(0, 0, fCadScrollBox->ClientWidth(), fCadScrollBox->ClientHeight());
    c.Brush().Color = FColor;
    c.FillRect(R);
    int tableTop = 0;
    if (fCadTable && !fCadTable->empty()) DrawCadTable(R, tableTop);
    std::string text;
    for (int i = 0; i < FTextlines.Count(); ++i) text += (i ? "\n" : "") + FTextlines[i];
    if (!text.empty()) {
        TRect X = Rect(2, 0, Width() - 2, Height() - 2);
        TRect M = Rect(0, 0, X.Width() - 2, 0);
        // With DT_CALCRECT nothing is painted; the call just sets M to the height the wrapped text
        // needs.
        c.DrawText(text, M, DT_WORDBREAK | DT_CALCRECT);
        const int th = M.Height();
        // Places the text at the bottom edge. With Height 200, a text height of 30 and no table,
        // Top is 166, then 167 after the inset, and the drawing's area ends at 165.
        X.Top = Height() - th - tableTop - 4;
        X = Rect(X.Left + 1, X.Top + 1, X.Right - 1, X.Bottom - 1);
        c.DrawText(text, X, DT_WORDBREAK);
        R.Bottom = X.Top - 2;
    }
    // When table and text have used up the room, the drawing is left out and not drawn into an
    // inverted rectangle.
    if (FQuorImg && R.Height() > 0) FQuorImg->Draw(c, R);
    if (FGraph) {
        const TRect box = GraphBox();
        if (FStretch) {
            c.StretchDraw(box, *FGraph);
        } else {
            // Without stretching the copy keeps its own size and is centred on the box: between 8
            // and 204 a picture 100 wide starts at 106 - 50 = 56.
            const int left = static_cast<int>(std::nearbyint((box.Left + box.Right) / 2.0 - FGraph->Width() / 2.0));
            const int top = static_cast<int>(std::nearbyint((box.Top + box.Bottom) / 2.0 - FGraph->Height() / 2.0));
            c.StretchDraw(Rect(left, top, left + FGraph->Width(), top + FGraph->Height()), *FGraph);
        }
    }
}

// Paints the table and reports its top edge, shortening R so that the drawing ends above it.
void TQUORPreview::DrawCadTable(TRect& R, int& aTableTop) {
    if (!fCadTable || fCadTable->empty()) return;
    TCanvas& c = FCad->Canvas();
    TRect T = Rect(2, 0, fCadTableWidth, fCadTableHeight);
    TRect M = Rect(0, 0, T.Width() - 2, 0);
    // Measures the height of a line with a sample that has both a tall letter and one reaching
    // below the baseline.
    c.DrawText("Ag", M, DT_WORDBREAK | DT_CALCRECT);
    const int rh = M.Height();
    // Three places for the table: a set offset, the middle of the scroll box below a drawing, or
    // the top. LayoutCad sizes the paint box by the same three cases, so the two must be changed
    // together.
    if (fCadTableYOffset > 0)
        T.Top = Top() + fCadTableYOffset;
    else if (FQuorImg)
        T.Top = Top() + fCadScrollBox->Height() / 2;
    else
        T.Top = 0;
    T = Rect(T.Left + 1, T.Top + 1, T.Right - 1, T.Bottom - 1);
    // Columns: the first row defines them, later rows widen them; a row with more cells adds
    // columns instead of reading past the list.
    std::vector<int> widths;
    for (const auto& row : *fCadTable)
        for (std::size_t j = 0; j < row.size(); ++j) {
            const int w = c.TextWidth(row[j]);
            // Since j rises one at a time, a new column is exactly the next index, and push_back
            // puts its width in the right place. Widths of 30 and then 45 in one column leave 45.
            if (j >= widths.size())
                widths.push_back(w);
            else
                widths[j] = std::max(widths[j], w);
        }
    int y = T.Top;
    for (const auto& row : *fCadTable) {
        int x = 2;
        for (std::size_t j = 0; j < row.size(); ++j) {
            TRect cell = Rect(x, y, x + widths[j], y + rh);
            c.DrawText(row[j], cell, DT_WORDBREAK);
            x += widths[j];
        }
        // An empty row takes up no height when painted.
        if (!row.empty()) y += rh;
    }
    // The minimum means that the table can shorten the drawing's area but not extend it.
    R.Bottom = std::min(R.Bottom, T.Top - 2);
    aTableTop = T.Top;
}

void TQUORPreview::LayoutCad() {
    // The client sizes read below need a window, and this method already runs during construction.
    fCadScrollBox->HandleNeeded();
    if (!fCadTable || fCadTable->empty()) {
        // Measured without the paint box, so that scroll bars a larger paint box raised go away.
        FCad->SetBounds(0, 0, 0, 0);
        fCadScrollBox->Realign();
        FCad->SetBounds(0, 0, fCadScrollBox->ClientWidth(), fCadScrollBox->ClientHeight());
        return;
    }
    TCanvas& c = FCad->Canvas();
    int widest = 0;
    for (const auto& row : *fCadTable) {
        std::string joined;
        for (const auto& cell : row) joined += cell;
        // The width of a row is taken from its cells joined into one text, and the widest row
        // counts.
        widest = std::max(widest, c.TextWidth(joined));
    }
    fCadTableWidth = widest;
    // Line height times number of rows: five rows at 16 pixels need 80.
    fCadTableHeight = static_cast<int32_t>(fCadTable->size()) * c.TextHeight("Ag");
    int h;
    if (fCadTableYOffset > 0)
        h = fCadTableYOffset + fCadTableHeight;
    else if (FQuorImg)
        h = fCadScrollBox->Height() / 2 + fCadTableHeight;
    else
        h = fCadTableHeight;
    // At least as wide as the visible area, so the paint box covers it; a wider table makes the
    // scroll box scroll sideways.
    const int w = std::max(fCadScrollBox->ClientWidth(), VerticalScrollBarWidth() + fCadTableWidth);
    FCad->SetBounds(0, 0, w, h);
}

void InitializePreview() {
    // SetFilename and SaveToStream look up extensions in this list, so it has to exist before
    // them. A second call leaves an existing list alone.
    if (!FileFormatList()) InitializeGraphicFileFormats();
    SetArticleStreamProvider(GlobalArticleDrawing);
    SetArticleDrawingProvider(GlobalArticleDrawing);
    SetGroupComboPreviewFactory(CreateComboPreviewWindow);
}

// ---- the preview form --------------------------------------------------------------------------

TQuorPreviewForm::TQuorPreviewForm(TComponent* AOwner, TForm* AForm) : TForm(AOwner) {
    if (AForm) SetParent(AForm);
    SetColor(clWhite);
    SetBorderStyle(TFormBorderStyle::bsNone);
    // Without an owner given, the form itself owns the panel.
    FPreview = new TQUORPreview(AOwner ? AOwner : this);
    // Owned by AOwner, which may free it before this form.
    FPreview->FreeNotification(this);
    FPreview->SetParent(this);
    // Starts at (1, 1) to leave the outermost pixels free for the frame that PaintWindow draws.
    FPreview->SetBounds(1, 1, FPreview->Width(), FPreview->Height());
    Resize();
}

void TQuorPreviewForm::Resize() {
    TForm::Resize();
    // FPreview is null once its owner has freed it. A client width of 200 with Left 1 gives 200 -
    // 1 - 2 = 197, which keeps the panel clear of the right edge of the frame.
    if (FPreview) FPreview->SetBounds(FPreview->Left(), FPreview->Top(), ClientWidth() - FPreview->Left() - 2,
                                      ClientHeight() - FPreview->Top() - 2);
}

void TQuorPreviewForm::Notification(TComponent* AComponent, TOperation Operation) {
    TForm::Notification(AComponent, Operation);
    // Keeps Resize from reaching a panel that its owner has already freed.
    if (Operation == opRemove && AComponent == FPreview) FPreview = nullptr;
}

void TQuorPreviewForm::PaintWindow(TCanvas& aCanvas) {
    TForm::PaintWindow(aCanvas);
    // Drawn after the inherited painting, which would otherwise cover the frame.
    aCanvas.Brush().Color = clBlack;
    aCanvas.FrameRect(Rect(0, 0, ClientWidth(), ClientHeight()));
}

namespace {

// Adapts the preview form to the interface the group combo uses. It owns the form, so the pointers
// from Form and Panel are valid as long as this object lives.
class TComboPreviewWindow : public IGroupComboPreviewWindow {
public:
    TComboPreviewWindow() : fForm(std::make_unique<TQuorPreviewForm>(nullptr, nullptr)) {
        fForm->SetFormStyle(fsStayOnTop);
        // With proportional fitting off, SetGraphic shows pictures in the picture part, stretched,
        // and not as a copy in the paint box.
        fForm->Preview().SetProportional(false);
    }
    TForm* Form() override { return fForm.get(); }
    IListViewPreview* Panel() override { return fForm->PreviewPanel(); }
    void ShowNoActivate() override { fForm->ShowNoActivate(); }

private:
    std::unique_ptr<TQuorPreviewForm> fForm;
};

}  // namespace

// InitializePreview registers this function as the factory; the caller owns the window it returns.
std::unique_ptr<IGroupComboPreviewWindow> CreateComboPreviewWindow() { return std::make_unique<TComboPreviewWindow>(); }

void TQuorPreviewForm::ShowNoActivate() {
    QWidget* w = Handle();
    // Has to be set before the window becomes visible, because Qt looks at it when showing. The
    // window then appears without taking the focus from the control in use, and raise puts it on
    // top.
    w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    SetVisible(true);
    w->raise();
}

}  // namespace quor
