/*
 * A row list control on Qt that paints rows from an items model and turns mouse and key input into
 * selection, sorting, checking, edit actions and previews. Qt events enter through QuorListArea,
 * which forwards them to the view; its handlers change FSelection and FItemIndex, which hold row
 * positions, and report through SelectionChanged. The model is the view's own or that of a source,
 * and HookModel and UnhookModel pair around a change. User handlers may reload rows or free them
 * in the middle of a call, so code that goes on afterwards checks Removed or fetches the row
 * again.
 */
#include "controls/QuorListView.h"

#include <QAbstractScrollArea>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "base/Basics.Colors.h"
#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"
#include "controls/QuorListSource.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorListviewNavigator.h"
#include "controls/WinList.OGLStub.h"
#include "files/objlist.h"
#include "forms/QuorMessageDlg.h"
#include "forms/SRProtectedControls.h"
#include "forms/winbasics.h"
#include "forms/winobj.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/Environment.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/HeaderCtrl.h"
#include "platform/ui/ImgList.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/Resources.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/StringUtils.h"
#include "platform/ui/UiThread.h"
#include "xml/AutosaveXml.h"
#include "xml/quorxmlneu.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

// Lets SetFocus show a message when the control is not enabled; otherwise it returns silently.
bool FocusDiagnostics = false;

namespace {
std::function<TPoint()>& CursorHook() {
    static std::function<TPoint()> hook;
    return hook;
}
}  // namespace

// With a hook set, the hint code gets the hook's position in place of the real cursor. Setting an
// empty function brings the real one back.
TPoint ListCursorPos() {
    if (CursorHook()) return CursorHook()();
    QPoint p = QCursor::pos();
    return {p.x(), p.y()};
}

void SetListCursorPosHook(std::function<TPoint()> Hook) { CursorHook() = std::move(Hook); }

namespace {

// Posted by PaintList and handled in WndProc, so that the column width does not change in the
// middle of a paint.
constexpr uint32_t WM_FITSINGLECOLUMN = WM_USER + 1;

TListViewActionsFactory& ActionsFactory() {
    static TListViewActionsFactory factory;
    return factory;
}

// The list's window: a scroll area whose viewport the control paints; the vertical bar scrolls
// by rows. Mouse input of the viewport goes to the control's mouse handlers.
class QuorListArea : public TBridged<QAbstractScrollArea> {
public:
    using TBridged<QAbstractScrollArea>::TBridged;
    // The cast holds because CreateWidget stores the list view itself in Control. Control is null
    // once the view is gone, so the event handlers test it first.
    TQUORBaseListView* View() const { return static_cast<TQUORBaseListView*>(Control); }

private:
    // Kept from paint to paint and made anew just when the size in device pixels changes.
    QImage Buffer;
    // Paints in a row that a nested loop cut short. The first and the second ask for a repaint,
    // the third does not; a paint that runs through sets the count back to 0.
    int StoppedPaints = 0;
    bool Painting = false;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!Control) return;
        THold hold(Control, TRoad::Paint);
        // Rows are painted into a buffer first: a data or drawing handler may wait in a nested
        // loop, which ends the window's paint under a painter held on it.
        // A paint inside that nested loop is left to the repaint the outer one asks for.
        if (Painting) return;
        const int w = viewport()->width(), h = viewport()->height();
        if (w <= 0 || h <= 0) return;
        // The buffer is measured in device pixels, so text stays sharp on scaled screens. A width
        // of 101 at a ratio of 1.5 gives 151.5, rounded up to 152 so that the last column of
        // pixels is covered.
        const qreal ratio = viewport()->devicePixelRatioF();
        QSize size(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)));
        if (Buffer.size() != size) Buffer = QImage(size, QImage::Format_ARGB32_Premultiplied);
        Buffer.setDevicePixelRatio(ratio);
        const uint64_t loops = NestedLoopTicket();
        // Set after PaintList has come back, so a buffer left half drawn by an exception is not
        // copied to the window.
        bool painted = false;
        {
            // Resets Painting on each way out of the block; without it one exception would stop
            // later paints at the check above. The block also ends the painter on Buffer before
            // the buffer is drawn to the viewport.
            struct TPainting {
                bool& b;
                ~TPainting() { b = false; }
            } painting{Painting = true};
            QPainter p(&Buffer);
            SafeCall(Control, [&] {
                View()->PaintList(p, w, h);
                painted = true;
            });
        }
        // The handlers that ran during the paint may have freed the control.
        if (!Control) return;
        if (NestedLoopTicket() != loops) {
            // The window's paint ended in the nested loop: paint again from the event loop (a
            // handler that waits on every paint is not repainted for ever).
            if (++StoppedPaints <= 2) viewport()->update();
            return;
        }
        StoppedPaints = 0;
        if (!painted) return;
        QPainter p(viewport());
        p.drawImage(0, 0, Buffer);
    }
    // buttons() is the state after the event, so a release no longer carries the flag of the
    // button that was let go.
    TShiftState Shift(QMouseEvent* e) const {
        TShiftState shift = ShiftFromQt(static_cast<int>(e->modifiers()));
        if (e->buttons() & Qt::LeftButton) shift |= ssLeft;
        if (e->buttons() & Qt::RightButton) shift |= ssRight;
        return shift;
    }
    static TMouseButton Button(QMouseEvent* e) {
        return e->button() == Qt::RightButton ? mbRight : e->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!Control) return;
        THold hold(Control, TRoad::WindowEvent);
        QPoint p = e->position().toPoint();
        SafeCall(Control, [&] { View()->MouseDown(Button(e), Shift(e), p.x(), p.y()); });
    }
    // Qt sends this in place of the second press. ssDouble keeps MouseDown from handling it as
    // another row click, which would toggle a check box a second time; DblClick then uses the
    // position MouseDown has stored.
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!Control) return;
        THold hold(Control, TRoad::WindowEvent);
        QPoint p = e->position().toPoint();
        SafeCall(Control, [&] {
            View()->MouseDown(Button(e), Shift(e) | ssDouble, p.x(), p.y());
            if (e->button() == Qt::LeftButton) View()->DblClick();
        });
    }
    // MouseUp goes first, so a divider drag is over before Click runs.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!Control) return;
        THold hold(Control, TRoad::WindowEvent);
        QPoint p = e->position().toPoint();
        SafeCall(Control, [&] {
            View()->MouseUp(Button(e), Shift(e), p.x(), p.y());
            if (e->button() == Qt::LeftButton) View()->Click();
        });
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!Control) return;
        THold hold(Control, TRoad::WindowEvent);
        QPoint p = e->position().toPoint();
        SafeCall(Control, [&] { View()->MouseMove(Shift(e), p.x(), p.y()); });
    }
    void leaveEvent(QEvent* e) override {
        if (Control) {
            THold hold(Control, TRoad::WindowEvent);
            SafeCall(Control, [&] { View()->MouseLeave(); });
        }
        TBridged<QAbstractScrollArea>::leaveEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (!Control) return;
        THold hold(Control, TRoad::WindowEvent);
        SafeCall(Control, [&] { View()->PopupContextMenu({e->pos().x(), e->pos().y()}); });
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (Control && View()->OnDropFiles() && e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (Control && View()->OnDropFiles() && e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    // URLs that are not local files are left out. If none remain, DropFiles gets an empty list and
    // calls no handler.
    void dropEvent(QDropEvent* e) override {
        if (!Control) return;
        THold hold(Control, TRoad::WindowEvent);
        std::vector<std::string> files;
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) files.push_back(FromQ(u.toLocalFile()));
        e->acceptProposedAction();
        SafeCall(Control, [&] { View()->DropFiles(files); });
    }
    void scrollContentsBy(int, int) override { viewport()->update(); }
};

// Brings search text and cell text to one form, trimmed and in upper case: "  abc " becomes "ABC".
// The characters stripped here are the ASCII ones that trimmed() strips, so both branches agree. A
// blank text becomes empty, and an empty search text is found in the first cell looked at.
std::string LookUpNormal(const std::string& S) {
    // Plain ASCII texts (the common case) without a round trip through UTF-16.
    if (std::all_of(S.begin(), S.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        size_t b = S.find_first_not_of(" \t\r\n\v\f");
        if (b == std::string::npos) return {};
        size_t e = S.find_last_not_of(" \t\r\n\v\f");
        std::string r = S.substr(b, e - b + 1);
        for (char& c : r)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return r;
    }
    return FromQ(ToQ(S).trimmed().toUpper());
}

QColor Q(TColor c) { return ToQColor(c); }

// Pictures of the unit: check marks and the sort arrows, drawn once.
struct TUnitPictures {
    QImage checked, notChecked, checkedSel, notCheckedSel;
    std::unique_ptr<TCustomImageList> smallImages;
};

// Null until EnsureUnitPictures has run and again after FinalizeListViewUnit. Returning the
// pointer by reference lets both of them set it.
TUnitPictures*& UnitPictures() {
    static TUnitPictures* pictures = nullptr;
    return pictures;
}

// The ground has to be pure white, because MakeSelectedCheckBitmap replaces exactly that colour
// with the selection colour.
QImage PaintCheckBox(bool Checked) {
    QImage img(13, 13, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QColor(0x33, 0x33, 0x33));
    // With a pen one pixel wide, a width of 12 covers the pixels 0 to 12, so the frame lies on the
    // edge of the 13 pixel image.
    p.drawRect(0, 0, 12, 12);
    if (Checked) {
        QPen pen(QColor(0x10, 0x10, 0x10));
        pen.setWidth(2);
        p.setPen(pen);
        p.drawLine(3, 6, 5, 9);
        p.drawLine(5, 9, 10, 3);
    }
    return img;
}

QImage PaintSortArrow(bool Up) {
    QImage img(9, 10, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x60, 0x60, 0x60));
    QPolygon tri;
    if (Up)
        tri << QPoint(0, 7) << QPoint(8, 7) << QPoint(4, 2);
    else
        tri << QPoint(0, 2) << QPoint(8, 2) << QPoint(4, 7);
    p.drawPolygon(tri);
    return img;
}

void EnsureUnitPictures() {
    // Called from the constructor as well as from the picture getters, so the pictures exist
    // whichever comes first. Bitmaps from the resources go before the drawn ones.
    if (UnitPictures()) return;
    auto* u = new TUnitPictures;
    if (!FindBitmapResource("CHECKED", u->checked)) u->checked = PaintCheckBox(true);
    if (!FindBitmapResource("NOTCHECKED", u->notChecked)) u->notChecked = PaintCheckBox(false);
    TColor sel = static_cast<TColor>(TPavilexColors::SelectedFocusedColor);
    u->checkedSel = MakeSelectedCheckBitmap(u->checked, sel);
    u->notCheckedSel = MakeSelectedCheckBitmap(u->notChecked, sel);
    u->smallImages = std::make_unique<TCustomImageList>(nullptr, 9, 10);
    // The order is the image index: 0 is the up arrow and 1 the down arrow, as ApplySort sets them
    // in the column and PaintList reads them.
    u->smallImages->AddImage(PaintSortArrow(true));
    u->smallImages->AddImage(PaintSortArrow(false));
    UnitPictures() = u;
}

}  // namespace

// The row hint: a borderless tip window.
class TQuorListHintWindow {
public:
    // The label is made at the first hint and kept for later ones. It has no parent, so R is in
    // screen coordinates.
    void ActivateHint(const TRect& R, const std::string& Text) {
        if (!FLabel) {
            FLabel = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
            FLabel->setWordWrap(true);
            FLabel->setMargin(2);
            FLabel->setStyleSheet(QStringLiteral("background:#ffffe1;border:1px solid #767676;"));
        }
        FText = Text;
        FBounds = R;
        FLabel->setText(ToQ(Text));
        FLabel->setGeometry(R.Left, R.Top, R.Width(), R.Height());
        FLabel->show();
        FShowing = true;
    }
    // Size of the hint for a text at most MaxWidth wide.
    TRect CalcHintRect(int MaxWidth, const std::string& Text) const {
        // Word wrap makes a long text grow in height. The 6 extra pixels are the label's margin of
        // 2 and its border of 1, on both sides: 2 * (2 + 1).
        QFontMetrics fm(QFont{});
        QRect r = fm.boundingRect(QRect(0, 0, MaxWidth, 10000), Qt::TextWordWrap, ToQ(Text));
        return Rect(0, 0, r.width() + 6, r.height() + 6);
    }
    void Hide() {
        if (FLabel) FLabel->hide();
        FShowing = false;
    }
    bool Showing() const { return FShowing; }
    const std::string& Text() const { return FText; }
    TRect Bounds() const { return FBounds; }

private:
    std::unique_ptr<QLabel> FLabel;
    std::string FText;
    TRect FBounds;
    bool FShowing = false;
};

// Read in the constructor of a list, so it affects lists made afterwards. Without a factory a list
// has no actions object and knows just lva_Edit, through OnEditAction.
void SetListViewActionsFactory(TListViewActionsFactory Factory) { ActionsFactory() = std::move(Factory); }

namespace {
// BeginUpdate / EndUpdate of a view, ended also when a handler throws.
class TViewUpdate {
public:
    explicit TViewUpdate(TQUORBaseListView* View) : FView(View) { FView->BeginUpdate(); }
    // Reached without End() only when a handler threw: the update ends, and the handler's
    // exception is the one that goes on.
    ~TViewUpdate() {
        if (!FView) return;
        try {
            FView->EndUpdate();
        } catch (...) {
        }
    }
    TViewUpdate(const TViewUpdate&) = delete;
    TViewUpdate& operator=(const TViewUpdate&) = delete;
    // Ends the update now; exceptions of the handlers it runs reach the caller.
    void End() {
        // FView is cleared before the call: if EndUpdate throws, the destructor does not end the
        // update a second time.
        TQUORBaseListView* v = FView;
        FView = nullptr;
        v->EndUpdate();
    }

private:
    TQUORBaseListView* FView;
};

// A row's ignore-changes mark, set while its data handler fills it.
class TRowQuiet {
public:
    // The mark is cleared also when the handler throws. The row has to outlive this object, since
    // the destructor writes to it.
    explicit TRowQuiet(TQUORBaseListItem* Row) : FRow(Row) { FRow->InUpdate = true; }
    ~TRowQuiet() { FRow->InUpdate = false; }
    TRowQuiet(const TRowQuiet&) = delete;
    TRowQuiet& operator=(const TRowQuiet&) = delete;

private:
    TQUORBaseListItem* FRow;
};
}  // namespace

// --- column edit handlers ----------------------------------------------------------------------

void TColumnEditHandlers::Add(int Column, std::shared_ptr<IColumnEditHandler> Handler) {
    // Handlers are kept by column position, one for each. ClearColumns empties this map together
    // with the columns, so the positions can be given again.
    if (FHandlers.count(Column)) throw EListError("Duplicates not allowed");
    FHandlers[Column] = std::move(Handler);
}

std::shared_ptr<IColumnEditHandler> TColumnEditHandlers::Get(int Column) const {
    auto it = FHandlers.find(Column);
    return it == FHandlers.end() ? nullptr : it->second;
}

// Get returns null for a column without a handler, and dynamic_cast passes null on, so such
// columns are skipped like handlers that are no IColumnInitializer.
void TColumnEditHandlers::InitializeColumns() {
    if (!ParentListView) return;
    for (int i = 0; i < ParentListView->ColumnsCount(); ++i)
        if (auto* init = dynamic_cast<IColumnInitializer*>(Get(i).get())) init->InitializeColumn(i);
}

// --- construction ------------------------------------------------------------------------------

TQUORBaseListView::TQUORBaseListView(TComponent* AOwner) : TCustomControl(AOwner) {
    EnsureUnitPictures();
    // The timers belong to this control: what they run holds it and its form.
    auto timer = [this](unsigned interval, std::function<void()> fn) {
        // Made without an owner because the unique_ptr frees it; an owner would free it too.
        auto t = std::make_unique<TTimer>(nullptr);
        SetBelongsTo(t.get(), this);
        t->SetEnabled(false);
        t->SetInterval(interval);
        t->SetOnTimer([fn = std::move(fn)](TObject*) { fn(); });
        return t;
    };
    // The edit timer lets the Return key event finish before the action starts. A row hint appears
    // after the mouse has rested for 1000 ms and goes after another 5000 ms.
    FPreviewTimer = timer(static_cast<unsigned>(PreviewInterval), [this] { PreviewTimerFired(); });
    FRunActionEditTimer = timer(50, [this] { EditTimerFired(); });
    FShowItemHintTimer = timer(1000, [this] { ShowItemHintTimerFired(); });
    FShowItemHintHideTimer = timer(5000, [this] { HideItemHintTimerFired(); });
    FShowItemHintWindow = std::make_unique<TQuorListHintWindow>();
    FColumnEditHandlers = std::make_unique<TColumnEditHandlers>(this);
    InactiveColor = static_cast<TColor>(TPavilexColors::SelectedUnfocusedColor);
    InactiveColorText = static_cast<TColor>(TPavilexColors::InactiveSelectionTextColor);
    SetColor(clWindow);
    // From here on a colour set from outside reaches FEnabledColor through CM_COLORCHANGED in
    // WndProc.
    FEnabledColor = Color();
    FDisabledColor = clBtnFace;
    SetTabStop(true);
    // In the order of TBaseListviewActions, from lva_Insert to lva_PasteClipboard. The loop runs
    // to Captions.size(), so the table needs at least that many entries.
    static const std::pair<const char*, int> captions[] = {
        {"&Neuer Eintrag", 8585}, {"&Bearbeiten", 8586},   {"&L\u00f6schen", 8587}, {"Eintrag &kopieren", 18907},
        {"&Ausschneiden", 18932}, {"&Kopieren", 18931}, {"&Einf\u00fcgen", 18933}};
    for (size_t i = 0; i < Captions.size(); ++i) Captions[i] = TranslateText(captions[i].first, 99, captions[i].second);
    if (ActionsFactory()) FActions = ActionsFactory()(this);
}

// Called from the constructor of the descendant, as TQUORListView does: CreateItems is virtual and
// would not reach the descendant's version from the base constructor.
void TQUORBaseListView::InitItems() {
    FMyListItems = CreateItems();
    FItems = FMyListItems.get();
    HookModel(FItems);
    StoreColumnSizes();
    ItemsChanged();
}

TQUORBaseListView::~TQUORBaseListView() {
    // True aborts the edit, so the text in an open editor is not taken over.
    if (FEditItem) FEditItem->EndEdit(true);
    if (FWrapper) {
        OnChangeItems = FWrapper->UnregisterComp(this);
        FWrapper->RemoveFreeNotification(this);
        FWrapper = nullptr;
    }
    // The layout has to be saved before SetSource(nullptr) below, which clears the columns;
    // afterwards there would be no widths left to write.
    if (FAutoSave && !IsDesigning()) {
        try {
            DoAutoSave();
        } catch (const std::exception&) {
            // Saving the layout must never stop a form from closing.
        }
    }
    // Passing null makes each setter take back its handlers and notifications on the other side,
    // so nothing calls into the freed view later.
    if (FSource) SetSource(nullptr);
    if (FNavigator) SetNavigator(nullptr);
    if (FHeaderControl) SetHeaderControl(nullptr);
    if (FLookUpEdit) SetLookUpEdit(nullptr);
    // By now FItems is the view's own model. It is unhooked before it is freed, so its last
    // changes do not call into a view that is half gone.
    if (FItems) UnhookModel(FItems);
    FActions.reset();
    FPreviewTimer.reset();
    FRunActionEditTimer.reset();
    FShowItemHintTimer.reset();
    FShowItemHintHideTimer.reset();
    FShowItemHintWindow.reset();
    FMyListItems.reset();
}

// The handlers look rows up through FItems, so FItems must already be Model when this runs. The
// model has one slot for each event, which means one view at a time.
void TQUORBaseListView::HookModel(TQUORBaseListItems* Model) {
    Model->SetOwner(this);
    Model->OnChanged = [this](TObject*) { ItemsChanged(); };
    Model->OnSelectItem = [this](TObject*, TQUORBaseListItem* Item) {
        int i = FItems->IndexOf(Item);
        if (i >= 0) SelectIndex(i, !FMultiSelect);
    };
    Model->OnUnSelectItem = [this](TObject*, TQUORBaseListItem* Item) {
        int i = FItems->IndexOf(Item);
        if (i >= 0 && FSelection.erase(i)) {
            // When the current row is taken out, the lowest selected position takes over, since
            // the set is ordered: from {2, 5, 7} with 5 current, taking out 5 makes 2 current.
            if (FItemIndex == i) FItemIndex = FSelection.empty() ? -1 : *FSelection.begin();
            SelectionChanged();
        }
    };
    Model->OnSelectedItem = [this](TObject*, TQUORBaseListItem*& Item) { Item = Selected(); };
    Model->OnIsItemSelected = [this](TObject*, TQUORBaseListItem* Item, bool& IsSelected) {
        // Answers the single selection without a search. IndexOf is needed just for the further
        // rows of a multi-selection.
        if (Item == Selected()) {
            IsSelected = true;
            return;
        }
        int i = FMultiSelect ? FItems->IndexOf(Item) : -1;
        IsSelected = i >= 0 && FSelection.count(i) > 0;
    };
}

void TQUORBaseListView::UnhookModel(TQUORBaseListItems* Model) {
    Model->OnChanged = nullptr;
    Model->OnSelectItem = nullptr;
    Model->OnUnSelectItem = nullptr;
    Model->OnSelectedItem = nullptr;
    Model->OnIsItemSelected = nullptr;
    Model->SetOwner(nullptr);
}

// Null stands for the view's own model, which is kept while a source's model is shown.
void TQUORBaseListView::SetItems(TQUORBaseListItems* Value) {
    if (!Value) Value = FMyListItems.get();
    if (Value == FItems) return;
    TQUORBaseListItems* old = FItems;
    if (FItems) UnhookModel(FItems);
    // The positions belong to rows of the old model and would point at unrelated rows in the new
    // one.
    FSelection.clear();
    FItemIndex = -1;
    FItems = Value;
    HookModel(FItems);
    // Updates the view has open (a handler swaps the model inside one) move to the new model:
    // the old one would otherwise stay in update for good, and the view's EndUpdate ends them.
    for (int i = 0; i < FInUpdate; ++i) FItems->BeginUpdate();
    ModelChanged();
    try {
        ItemsChanged();
    } catch (const std::exception&) {
        // A model that fails while it loads leaves the list empty, not the form broken.
    }
    // With two updates open, the new model got two BeginUpdate calls above and the old one gets
    // its two EndUpdate calls here. It is unhooked by now, so they do not reach the view. old is
    // null when Notification has dropped the model of a source that is being freed.
    if (old)
        for (int i = 0; i < FInUpdate; ++i) old->EndUpdate();
}

// Takes over a new row count and drops positions past the end. Going from 10 rows to 4 with {1, 6}
// selected and 6 current leaves {1} with 1 current. With an unchanged count it just sets the
// scroll range and repaints.
void TQUORBaseListView::ItemsChanged() {
    if (!FItems) return;
    int n = FItems->count();
    if (n != FCount) {
        FCount = n;
        for (auto it = FSelection.begin(); it != FSelection.end();)
            it = *it >= n ? FSelection.erase(it) : std::next(it);
        if (FItemIndex >= n) FItemIndex = FSelection.empty() ? -1 : *FSelection.begin();
        if (n == 0) SelectionChanged();
        if (FInUpdate == 0) UpdateColumnSizes();
    }
    UpdateScrollRange();
    Invalidate();
}

// The model's update count and FInUpdate rise together. SetItems relies on this when it moves open
// updates to another model.
void TQUORBaseListView::BeginUpdate() {
    FItems->BeginUpdate();
    ++FInUpdate;
}

// A multi-selection is dropped because the rows may stand at other positions now. Code that needs
// it afterwards keeps a copy, as the space key does in KeyDown. FInUpdate falls after the model's
// EndUpdate, so changes reported by that call still count as part of the update.
void TQUORBaseListView::EndUpdate() {
    if (FMultiSelect) FSelection.clear();
    FItems->EndUpdate();
    FInUpdate = std::max(FInUpdate - 1, 0);
    UpdateColumnSizes();
    if (FInUpdate == 0) ItemsChanged();
}

void TQUORBaseListView::SetShowFavourites(bool Value) {
    if (FItems) FItems->SetShowFavourites(Value);
}

void TQUORBaseListView::DeleteSelected() {
    auto guard = CallGuard();
    // Removal handlers may reload the list: the walk holds its rows and skips those taken out.
    TRowSnapshot<TQUORBaseListItem> rows;
    for (int i = 0; i < FItems->count(); ++i)
        if (FItems->GetItem(i)->Selected()) rows.Add(FItems->GetItem(i));
    bool any = false;
    // The rows were collected before the first Delete, since each one shifts positions. The
    // preview timer is stopped for each row, so it cannot fire for a row that is going away.
    // OnChangeItems comes once, after the last row.
    for (size_t k = rows.size(); k-- > 0;) {
        if (rows[k]->Removed()) continue;
        FPreviewTimer->SetEnabled(false);
        FPreviewPending = nullptr;
        FItems->Delete(rows[k]);
        any = true;
    }
    if (any) DoChangeItems();
}

void TQUORBaseListView::DoChangeItems() {
    if (OnChangeItems) OnChangeItems(this);
}

// --- selection ---------------------------------------------------------------------------------

TQUORBaseListItem* TQUORBaseListView::Selected() {
    // FItemIndex may lie past the end until ItemsChanged has run, hence the range check. Head
    // lines and empty rows can be current, yet they do not count as a selected row.
    if (FItemIndex < 0 || FItemIndex >= FItems->count()) return nullptr;
    TQUORBaseListItem* it = FItems->GetItem(FItemIndex);
    if (!it || it->IsHeadLine || it->IsEmpty) return nullptr;
    return HandOut(it);
}

// A position outside the list clears the selection when Exclusive is set, so SelectIndex(-1, true)
// deselects; without Exclusive it leaves the positions as they are. The action controls are
// refreshed here just for the step from no selected row to one.
void TQUORBaseListView::SelectIndex(int i, bool Exclusive) {
    bool hadSelection = Selected() != nullptr;
    if (Exclusive) FSelection.clear();
    if (i >= 0 && i < FCount) {
        FSelection.insert(i);
        FItemIndex = i;
        MakeIndexVisible(i);
    } else if (Exclusive) {
        FItemIndex = -1;
    }
    SelectionChanged();
    if (!hadSelection && Selected() && FInUpdate == 0) UpdateActionControls();
    Invalidate();
}

// Null and a row that is not in the list both clear the selection.
void TQUORBaseListView::SetSelected(TQUORBaseListItem* Item) {
    SelectIndex(Item ? FItems->IndexOf(Item) : -1, true);
    LogControlEvent(this, "SetSelected");
}

void TQUORBaseListView::SetIndexSelected(int i, bool Value) {
    if (i < 0 || i >= FCount) return;
    if (!Value) {
        // Taking out the current row hands its place to the lowest position still selected, or to
        // -1. FItemIndex thus stays on a selected row.
        FSelection.erase(i);
        if (FItemIndex == i) FItemIndex = FSelection.empty() ? -1 : *FSelection.begin();
        SelectionChanged();
        Invalidate();
        return;
    }
    SelectIndex(i, !FMultiSelect);
}

void TQUORBaseListView::SetMultiSelect(bool Value) {
    // Rows cut and pasted through the list clipboard need a multi-selection.
    if (AutoItemClipboard && !Value) return;
    FMultiSelect = Value;
}

// -1 means that no row is selected, so a row whose Tag is -1 looks the same to the caller.
int32_t TQUORBaseListView::SelectedTag() {
    TQUORBaseListItem* s = Selected();
    return s ? s->Tag : -1;
}

// The tag of the row already selected returns at once, without scrolling to it.
void TQUORBaseListView::SetSelectedTag(int32_t Value) {
    if (Value != SelectedTag()) SetSelected(FItems->FindTag(Value));
}

int32_t TQUORBaseListView::SelectedTag2() {
    TQUORBaseListItem* s = Selected();
    return s ? s->Tag2 : -1;
}

void TQUORBaseListView::SetSelectedTag2(int32_t Value) {
    if (Value != SelectedTag2()) SetSelected(FItems->FindTag2(Value));
}

// The positions are cleared again after End, because SetSelected and the handlers that run in the
// update may set some. SelectionChanged returns while FInUpdate is above 0, so it has to be called
// after End.
void TQUORBaseListView::DeselectAll() {
    auto guard = CallGuard();
    TViewUpdate update(this);
    FSelection.clear();
    FItemIndex = -1;
    for (int i = 0; i < FItems->Realcount(); ++i) FItems->GetRealItem(i)->SetSelected(false);
    update.End();
    FSelection.clear();
    FItemIndex = -1;
    SelectionChanged();
    Invalidate();
}

// Clears the positions in the view without calling SetSelected on the rows, which DeselectAll
// does.
void TQUORBaseListView::ClearSelection() {
    FSelection.clear();
    FItemIndex = -1;
    SelectionChanged();
    Invalidate();
}

void TQUORBaseListView::SaveSelection(std::vector<TQUORBaseListItem*>& List) {
    for (int i : FSelection)
        if (i < FItems->Realcount()) List.push_back(HandOut(FItems->GetRealItem(i)));
}

// Sets the positions and nothing more: FItemIndex, the event and the repaint are left to the
// caller. SelectedRestore covers these too.
void TQUORBaseListView::RestoreSelection(const std::vector<TQUORBaseListItem*>& List) {
    FSelection.clear();
    for (TQUORBaseListItem* it : List) {
        int i = FItems->IndexOf(it);
        if (i >= 0) FSelection.insert(i);
    }
}

void TQUORBaseListView::SelectedSave(std::vector<TQUORBaseListItem*>& List) {
    for (int i = 0; i < FItems->Realcount(); ++i)
        if (FItems->GetRealItem(i)->Selected()) List.push_back(HandOut(FItems->GetRealItem(i)));
}

// The first row of List that is still found becomes the current one. Rows no longer in the list
// are skipped.
void TQUORBaseListView::SelectedRestore(const std::vector<TQUORBaseListItem*>& List) {
    if (!Owner()) return;
    FSelection.clear();
    FItemIndex = -1;
    for (TQUORBaseListItem* it : List) {
        int i = FItems->IndexOf(it);
        if (i < 0) continue;
        FSelection.insert(i);
        if (FItemIndex < 0) FItemIndex = i;
    }
    SelectionChanged();
    Invalidate();
}

bool TQUORBaseListView::SetKeyInfo(const void* Record, const TBlockCompare& Compare) {
    return FItems->GotoKeyInfo(Record, Compare) != nullptr;
}

bool TQUORBaseListView::GetKeyInfo(void* Record) {
    TQUORBaseListItem* s = Selected();
    // Without a selected row, Record is left as it was.
    if (!s) return false;
    s->GetKeyInfo(Record);
    return true;
}

std::shared_ptr<IInterface> TQUORBaseListView::GetSelectedKeyInterface() {
    TQUORBaseListItem* s = Selected();
    return s ? s->GetKeyInterface() : nullptr;
}

// The point where a changed selection reaches the user's handler and the preview. FPreviewSelected
// holds the row reported last, so a call that finds the same row ends here. During an update
// nothing is reported.
void TQUORBaseListView::SelectionChanged() {
    if (FInUpdate > 0) return;
    if (FShowOwnHint) {
        HideItemHint();
        FShowItemHintMousePos = ListCursorPos();
    }
    auto guard = CallGuard();
    TQUORBaseListItem* sel = Selected();
    if (sel == FPreviewSelected) return;
    // Set before the handler runs, so a selection change made inside it is compared with this row.
    FPreviewSelected = sel;
    if (OnChangeSelected) {
        OnChangeSelected(this, sel);
        // The handler may have freed the row (a reload) or selected another one, which the
        // nested call has handled.
        if (FPreviewSelected != sel || Selected() != sel) return;
    }
    if (!FPreview) return;
    if (!sel) {
        FPreview->SetNoPreview();
        FPreviewTimer->SetEnabled(false);
        FPreviewPending = nullptr;
    } else if (PreviewInterval == 0 || FPreview->GetUseThread()) {
        ShowPreview(sel);
    } else {
        // Switching the timer off and on starts its time anew. Moving through rows faster than
        // PreviewInterval therefore shows just the row where the movement ends.
        FPreviewTimer->SetEnabled(false);
        FPreviewTimer->SetInterval(static_cast<unsigned>(PreviewInterval));
        FPreviewPending = sel;
        FPreviewTimer->SetEnabled(true);
    }
}

int TQUORBaseListView::CheckCount() {
    int n = 0;
    for (int i = 0; i < FItems->count(); ++i)
        if (FItems->GetItem(i)->Checked()) ++n;
    return n;
}

// The update makes the model collect the changes. It is ended by End, so that an exception from a
// handler reaches the caller.
void TQUORBaseListView::CheckAll(bool Checked) {
    auto guard = CallGuard();
    TViewUpdate update(this);
    for (int i = 0; i < FItems->count(); ++i)
        if (TQUORBaseListItem* it = FItems->GetItem(i)) it->SetChecked(Checked);
    update.End();
}

// An empty list gives true.
bool TQUORBaseListView::IsAllChecked() {
    for (int i = 0; i < FItems->count(); ++i)
        if (!FItems->GetItem(i)->Checked()) return false;
    return true;
}

void TQUORBaseListView::SetCheckboxes(bool Value) {
    FCheckboxes = Value;
    Invalidate();
}

// Without a handler a box is allowed. The handler may reload the rows, which is why ClickAt and
// DrawItem check Removed after this call.
bool TQUORBaseListView::CheckboxAllowedForItem(TQUORBaseListItem* Item) {
    bool allowed = true;
    if (OnCheckboxAllowedForItem) OnCheckboxAllowedForItem(this, Item, allowed);
    return allowed;
}

void TQUORBaseListView::ItemChecked(TQUORBaseListItem* Item) {
    Invalidate();
    // While check boxes are shown, the event also needs PerformCheckedItem. With them off, it is
    // enough that the row may have a box.
    if (OnChangeChecked && CheckboxAllowedForItem(Item) && (!FCheckboxes || PerformCheckedItem))
        OnChangeChecked(this, Item);
}

// Clears the fields that point at the row, so that no timer or queued call uses it afterwards. A
// new field that keeps a row pointer has to be cleared here as well. The preview is emptied for
// whichever row goes, and the user's handler runs first, while the row is still linked.
void TQUORBaseListView::ItemDestroying(TQUORBaseListItem* Item) {
    if (OnItemDeletion) OnItemDeletion(this, Item);
    if (FPreview && !FPreview->Empty()) FPreview->SetNoPreview();
    if (FPreviewSelected == Item) FPreviewSelected = nullptr;
    if (FPreviewPending == Item) {
        FPreviewTimer->SetEnabled(false);
        FPreviewPending = nullptr;
    }
    if (FEditItem == Item) FEditItem = nullptr;
}

void TQUORBaseListView::ItemMakeVisible(TQUORBaseListItem* Item, bool) {
    int i = FItems->IndexOf(Item);
    if (i >= 0) MakeIndexVisible(i);
}

// Lets OnItemNeedData fill the row first; the column handlers then get that text and may replace
// it with the one to display.
void TQUORBaseListView::ItemNeedData(TQUORBaseListItem* Item) {
    if (!Item || Item->Removed()) return;
    auto guard = CallGuard();
    // Per-row handlers may wait: the rows this call walks stay once one of them runs.
    if (OnItemNeedData) {
        // One less than the number of columns, because column 0 is the row's own text: column 3 is
        // sub item 2.
        Item->SetColCount(ColumnsCount() - 1);
        OnItemNeedData(this, Item);
        if (Item->Removed()) return;
    }
    bool sized = false;
    for (const auto& [col, handler] : FColumnEditHandlers->Handlers()) {
        // Handlers stay registered by position, so one may stand for a column that is not there at
        // the moment.
        if (!handler || col >= ColumnsCount()) continue;
        if (!sized) {
            Item->SetColCount(ColumnsCount() - 1);
            sized = true;
        }
        std::string text = Item->GetCol(col);
        handler->GetDisplayText(Item, text);
        if (Item->Removed()) return;
        if (col == 0)
            Item->SetText(text);
        else
            Item->SetSubItem(col - 1, text);
    }
}

TQUORBaseListItem* TQUORBaseListView::RowWithData(int Index, bool Quiet) {
    auto guard = CallGuard();
    return HandOut(RowFilled(Index, Quiet));
}

// Fills the row at Index and returns it, or null when there is none. It tries twice at most, so a
// handler that reloads the rows at each call cannot keep it going. Quiet marks the row while it is
// filled, so that its new texts do not count as changes.
TQUORBaseListItem* TQUORBaseListView::RowFilled(int Index, bool Quiet) {
    auto guard = CallGuard();
    auto fill = [&](TQUORBaseListItem* it) {
        if (!Quiet) return ItemNeedData(it);
        TRowQuiet quiet(it);
        ItemNeedData(it);
    };
    TQUORBaseListItem* it = FItems->GetItem(Index);
    if (!it) return nullptr;
    fill(it);
    if (!it->Removed()) return it;
    // The handler reloaded the rows (or swapped the model): once more for the row now at this
    // position, with the model now shown held too.
    auto now = CallGuard();
    it = FItems->GetItem(Index);
    if (!it) return nullptr;
    fill(it);
    return it->Removed() ? nullptr : it;
}

// False means that the column has no comparer of its own, and Result is left alone. The raw
// pointer stays valid because the handler map still holds the object.
bool TQUORBaseListView::ColumnCompare(int Column, TQUORBaseListItem* A, TQUORBaseListItem* B, int& Result) {
    auto* comparer = dynamic_cast<IColumnComparer*>(FColumnEditHandlers->Get(Column).get());
    if (!comparer) return false;
    Result = comparer->Compare(A, B);
    return true;
}

TQUORBaseListItem* TQUORBaseListView::TopItem() {
    return FTopIndex < FItems->count() ? HandOut(FItems->GetItem(FTopIndex)) : nullptr;
}

void TQUORBaseListView::SetTopItem(TQUORBaseListItem* Item) {
    int i = Item ? FItems->IndexOf(Item) : -1;
    if (i < 0) return;
    // Scrolling the row a page further into view makes it the top row.
    MakeIndexVisible(std::min(i + VisibleRowCount(), FCount - 1));
    MakeIndexVisible(i);
    // The clamp keeps the last page full. With 100 rows, 10 of them visible, row 95 gives a top
    // index of 90: the row is in view, but not at the top.
    FTopIndex = std::clamp(i, 0, std::max(FCount - VisibleRowCount(), 0));
    if (auto* area = dynamic_cast<QAbstractScrollArea*>(Widget())) area->verticalScrollBar()->setValue(FTopIndex);
    Invalidate();
}

// --- columns -----------------------------------------------------------------------------------

TListColumn& TQUORBaseListView::AddColumn(const std::string& Caption, int32_t Width) {
    FColumns.emplace_back();
    TListColumn& c = FColumns.back();
    SetColumnRealWidth(c, Width);
    c.Caption = Caption;
    StoreColumnSizes();
    UpdateHeaderSections();
    Invalidate();
    return FColumns.back();
}

TListColumn& TQUORBaseListView::AddColumn(const std::string& Caption, int32_t Width,
                                          std::shared_ptr<IColumnEditHandler> Handler) {
    TListColumn& c = AddColumn(Caption, Width);
    FColumnEditHandlers->Add(ColumnsCount() - 1, std::move(Handler));
    return c;
}

void TQUORBaseListView::SetColumnNoDblClick(int i, bool Value) {
    // Positions outside 0 to 100 are ignored, as the flags cover just this range.
    if (i >= 0 && i <= 100) FColumnNoDblClick[static_cast<size_t>(i)] = Value;
}

// Negative widths count as 0: with widths of 80, -1 and 50, ColumnLeft(3) is 130. Col may be the
// number of columns, which gives the right edge of the last one.
int TQUORBaseListView::ColumnLeft(int Col) const {
    int x = 0;
    for (int c = 0; c < Col && c < static_cast<int>(FColumns.size()); ++c) x += std::max(FColumns[c].Width, 0);
    return x;
}

int TQUORBaseListView::HeaderDividerAt(int X) const {
    // A hidden column's divider cannot be grabbed: 20 pixels from its position are dead.
    for (int c = 0; c < static_cast<int>(FColumns.size()); ++c) {
        int pos = ColumnLeft(c);
        if (!IsColumnVisible(FColumns[c]) && X > pos - 1 && X < pos + 20) return -1;
    }
    // Three pixels on either side still hit. With widths of 100 and 60, X from 97 to 103 gives
    // column 0 and X from 157 to 163 column 1; where two ranges overlap, the lower column wins.
    for (int c = 0; c < static_cast<int>(FColumns.size()); ++c) {
        if (!IsColumnVisible(FColumns[c])) continue;
        int right = ColumnLeft(c) + std::max(FColumns[c].Width, 0);
        if (X >= right - 3 && X <= right + 3) return c;
    }
    return -1;
}

void TQUORBaseListView::SetShowColumnHeaders(bool Value) {
    FShowColumnHeaders = Value;
    UpdateScrollRange();
    Invalidate();
}

void TQUORBaseListView::UpdateColumn(int Index, const std::string& Caption, int32_t Width) {
    TListColumn& c = Column(Index);
    c.Caption = Caption;
    SetColumnRealWidth(c, Width);
    StoreColumnSizes();
}

void TQUORBaseListView::SetColumnWidth(int Index, int32_t Width) {
    SetColumnRealWidth(Column(Index), Width);
    StoreColumnSizes();
}

void TQUORBaseListView::DeleteColumn(int Index) {
    FColumns.erase(FColumns.begin() + Index);
    StoreColumnSizes();
}

void TQUORBaseListView::ClearColumns() {
    FColumns.clear();
    FColumnEditHandlers->Clear();
    StoreColumnSizes();
}

// Keeps the widths that UpdateColumnSizes puts back at each EndUpdate. A width changed without a
// call of this is undone by the next update. Negative widths are stored as 50.
void TQUORBaseListView::StoreColumnSizes() {
    FColumnSizes.clear();
    for (const TListColumn& c : FColumns) {
        int32_t w = GetColumnRealWidth(c);
        FColumnSizes.push_back(w < 0 ? 50 : w);
    }
}

void TQUORBaseListView::UpdateColumnSizes() {
    for (size_t i = 0; i < FColumnSizes.size() && i < FColumns.size(); ++i)
        SetColumnRealWidth(FColumns[i], FColumnSizes[i]);
}

// Mirrors captions and widths and leaves the other column properties in place: A 50, B 80, C 30
// becomes C 30, B 80, A 50. The first call stores the present widths, which the loop then reads in
// reverse.
void TQUORBaseListView::FlipColumns() {
    StoreColumnSizes();
    std::vector<std::string> captions;
    for (const TListColumn& c : FColumns) captions.push_back(c.Caption);
    size_t n = FColumns.size();
    std::vector<int32_t> sizes = FColumnSizes;
    for (size_t i = 0; i < n; ++i) {
        SetColumnRealWidth(FColumns[i], sizes[n - 1 - i]);
        FColumns[i].Caption = captions[n - 1 - i];
    }
    StoreColumnSizes();
}

// Replaces the columns already there. The header sections are not touched, so SetSource calls
// UpdateHeaderSections afterwards.
void TQUORBaseListView::AssignColumnsFrom(const TQuorListColumns& Columns) {
    FColumns.clear();
    for (int i = 0; i < Columns.Count(); ++i) {
        const TQuorListColumn* src = Columns.Items(i);
        FColumns.emplace_back();
        TListColumn& c = FColumns.back();
        c.Alignment = src->Alignment();
        c.AutoSize = src->AutoSize();
        c.Caption = src->Caption();
        c.ImageIndex = src->ImageIndex();
        SetColumnRealMaxWidth(c, src->MaxWidth());
        c.MinWidth = src->MinWidth();
        SetColumnRealWidth(c, src->Width());
    }
    StoreColumnSizes();
}

// Widens the last column and does not shrink it. At 96 DPI with a client width of 500, free is
// 480; columns of 200 and 100 give 200 + 100 below 480, so the last one becomes 280.
void TQUORBaseListView::FitLastColumn() {
    if (!LastColumnFull || FColumns.empty()) return;
    int32_t a = 0;
    for (size_t i = 0; i + 1 < FColumns.size(); ++i) a += GetColumnRealWidth(FColumns[i]);
    int32_t free = ClientWidth() - ScaleByDpi(20);
    TListColumn& last = FColumns.back();
    if (a < free && GetColumnRealWidth(last) < free - a) SetColumnRealWidth(last, free - a);
}

void TQUORBaseListView::BoundsChanged() {
    // The base call comes first, so ClientWidth and the visible row count below are those of the
    // new size.
    TCustomControl::BoundsChanged();
    FitLastColumn();
    UpdateScrollRange();
}

void TQUORBaseListView::HeaderDragEnd(int Index, int32_t Width) {
    if (Index < 0 || Index >= ColumnsCount() || !IsColumnVisible(Column(Index))) return;
    // While the mouse drags, MouseMove lets the width go down to 0; on release it returns to at
    // least 20. A column of 60 dragged 50 to the left is 10 wide on the way and 20 at the end.
    Column(Index).Width = std::max(Width, 20);
    StoreColumnSizes();
    UpdateHeaderSections();
    Invalidate();
}

// --- external header control -------------------------------------------------------------------

void TQUORBaseListView::SetHeaderControl(THeaderControl* Value) {
    if (Value == FHeaderControl) return;
    if (FHeaderControl) {
        FHeaderControl->OnSectionClick = nullptr;
        FHeaderControl->OnSectionResize = nullptr;
        FHeaderControl->OnDrawSection = nullptr;
        FHeaderControl->RemoveFreeNotification(this);
    }
    FHeaderControl = Value;
    if (FHeaderControl) {
        FHeaderControl->FreeNotification(this);
        FHeaderControl->OnSectionClick = [this](THeaderControl*, THeaderSection& s) {
            // A click on the external header sorts even if FSortColumnClick is off: the flag is
            // raised for this call, because ColumnClick tests it, and then put back.
            bool click = FSortColumnClick;
            FSortColumnClick = true;
            ColumnClick(s.Index);
            FSortColumnClick = click;
        };
        FHeaderControl->OnSectionResize = [this](THeaderControl*, THeaderSection& s) {
            if (s.Index >= ColumnsCount()) return;
            // The first section is 3 pixels wider than its column, as UpdateHeaderSections makes
            // it, so the 3 come off here: a section of 103 gives a column of 100.
            SetColumnRealWidth(Column(s.Index), s.Index == 0 ? s.Width - 3 : s.Width);
            StoreColumnSizes();
            Invalidate();
        };
        FHeaderControl->OnDrawSection = [this](THeaderControl* hc, THeaderSection& s, const TRect& r, bool pressed) {
            TCanvas& c = hc->Canvas();
            // Light left and top edges with dark right and bottom ones look raised; swapping the
            // two colours while pressed makes the section look sunken.
            c.Pen().Color = pressed ? clBtnShadow : clBtnHighlight;
            c.MoveTo(r.Left, r.Bottom - 1);
            c.LineTo(r.Left, r.Top);
            c.LineTo(r.Right - 1, r.Top);
            c.Pen().Color = pressed ? clBtnHighlight : clBtnShadow;
            c.LineTo(r.Right - 1, r.Bottom - 1);
            c.LineTo(r.Left, r.Bottom - 1);
            if (s.Index >= ColumnsCount()) return;
            TRect t = Rect(r.Left + 1, r.Top, r.Right - 4, r.Bottom);
            // A title that is set replaces the caption in each of the sections.
            std::string text = HederColumonESPTitle.empty() ? Column(s.Index).Caption : HederColumonESPTitle;
            TAlignment al = Column(s.Index).Alignment;
            uint32_t flags = (al == taRightJustify ? DT_RIGHT : al == taCenter ? DT_CENTER : DT_LEFT) | DT_VCENTER |
                             DT_SINGLELINE;
            // Keeps the text from painting a ground of its own. The style is set back because the
            // header's canvas serves the next section too.
            c.Brush().Style = bsClear;
            c.DrawText(text, t, flags);
            c.Brush().Style = bsSolid;
        };
    }
    UpdateHeaderSections();
    UpdateScrollRange();
    Invalidate();
}

void TQUORBaseListView::UpdateHeaderSections() {
    if (!FHeaderControl) return;
    // The sections are rebuilt from the columns, not patched, so this has to run after a change of
    // their number, width or caption that the header should show.
    FHeaderControl->ClearSections();
    for (int i = 0; i < ColumnsCount(); ++i) {
        THeaderSection& s = FHeaderControl->AddSection();
        s.Style = hsOwnerDraw;
        s.Width = std::max(GetColumnRealWidth(Column(i)), 0) + (i == 0 ? 3 : 0);
        s.Alignment = Column(i).Alignment;
        s.Text = Column(i).Caption;
    }
}

// --- sorting -----------------------------------------------------------------------------------

int TQUORBaseListView::SortColumn() const {
    // The model may still name a column while it is not sorted by one, so the sort type is checked
    // first.
    return FItems->SortType != TSortType::stColumn ? -1 : FItems->SortColumn;
}

void TQUORBaseListView::SetSortColumn(int Value) {
    // A column set from code sorts upwards. Positions outside the columns are ignored.
    if (Value >= 0 && Value < ColumnsCount()) ApplySort(FItems->LastSortColumn, Value, true);
}

// Keeps the arrows and the model in step: ImageIndex is 0 for up, 1 for down and -1 for none. A
// negative NewColumn switches the sort off, and the arrow of OldColumn goes because the two
// differ.
void TQUORBaseListView::ApplySort(int OldColumn, int NewColumn, bool Up) {
    if (OldColumn != NewColumn && OldColumn >= 0 && OldColumn < ColumnsCount()) Column(OldColumn).ImageIndex = -1;
    if (NewColumn < 0)
        FItems->SetNoSort();
    else
        FItems->SetColumnSort(NewColumn);
    FItems->SetSortUp(Up);
    if (NewColumn >= 0 && NewColumn < ColumnsCount()) Column(NewColumn).ImageIndex = Up ? 0 : 1;
    Invalidate();
}

void TQUORBaseListView::ColumnClick(int i) {
    if (!FSortColumnClick || i < 0 || i >= ColumnsCount()) return;
    int last = FItems->LastSortColumn;
    // The model remembers the last sorted column only when it sorts; make it current first.
    if (!FItems->SortValid()) FItems->count(), FItems->GetItem(0), last = FItems->LastSortColumn;
    // Clicks on the column sorted last go round: unsorted to up, up to down, down to unsorted.
    if (i == last) {
        if (FItems->SortType != TSortType::stColumn)
            ApplySort(last, i, true);
        else if (FItems->SortUp())
            ApplySort(last, i, false);
        else
            ApplySort(last, -1, false);
    } else {
        // The model keeps first directions for MaxColumns columns. Columns beyond that and those
        // without a direction start upwards.
        TQUORColumnFirstSortDir dir = i < TQUORBaseListItems::MaxColumns ? FItems->ColumnFirstSortDir(i) : cs_Unspecified;
        if (dir == cs_Unspecified) dir = cs_Up;
        ApplySort(last, i, dir == cs_Up);
    }
    // Sort now, so that the next click compares with this one.
    if (FItems->count() > 0) FItems->GetItem(0);
    FItems->LastSortColumn = FItems->SortType == TSortType::stColumn ? i : FItems->LastSortColumn;
    Invalidate();
}

// --- saved state -------------------------------------------------------------------------------

bool TQUORBaseListView::OwnerNames(std::string& OwnerName) const {
    // The saved state is filed under the owner's name and then the control's, so without both
    // nothing is loaded or saved. The parent form stands in for a missing owner.
    if (Name().empty()) return false;
    const TComponent* owner = Owner();
    if (!owner) owner = GetParentForm(this);
    if (!owner || owner->Name().empty()) return false;
    OwnerName = owner->Name();
    return true;
}

void TQUORBaseListView::LoadColumnState(TQuorXMLNode* Root) {
    std::string ownerName;
    if (!Root || !OwnerNames(ownerName)) return;
    // Anything missing or malformed in the saved state counts as no saved state.
    try {
        TQuorXMLNode* ownerNode = Root->GetElementByTagName(ownerName);
        TQuorXMLNode* ctrlNode = ownerNode ? ownerNode->GetElementByTagName(Name()) : nullptr;
        TQuorXMLNode* cols = ctrlNode ? ctrlNode->GetElementByTagName("COLUMNS") : nullptr;
        if (!cols) return;
        int32_t dpi = 0, count = 0;
        if (!cols->GetIntAttribute("DPI", dpi) || !cols->GetIntAttribute("COUNT", count)) return;
        // Widths are stored by position, so they fit just when the number of columns is still the
        // same. The sort below is restored regardless of that.
        if (count == ColumnsCount()) {
            int32_t desktop = 0;
            for (const TMonitorInfo& m : ScreenProvider().Monitors()) desktop += m.Bounds.Width();
            if (desktop <= 0) desktop = 1920;
            for (int i = 0; i < count; ++i) {
                TQuorXMLNode* col = cols->GetElementByTagName("COLUMN" + std::to_string(i));
                int32_t w = 0;
                if (!col || !col->GetIntAttribute("WIDTH", w)) continue;
                // A width of four desktops or more counts as damaged: with one monitor of 1920 the
                // limit is 7680. The 64-bit product cannot overflow.
                if (static_cast<int64_t>(w) >= 4LL * desktop) continue;
                // Widths are brought from the saved resolution to 96 DPI and then to the present
                // one: 150 saved at 144 DPI is 100 at 96.
                if (dpi > 0) w = ScaleByDpi(MulDiv(w, 96, dpi));
                if (w < -2) w = -2;
                SetColumnRealWidth(Column(i), w);
            }
        }
        // The sort is restored just where a click on a header can sort. A missing SORTUP counts as
        // upwards, and a SORTCOLUMN of -1 makes ApplySort switch the sort off.
        if (TQuorXMLNode* items = ctrlNode->GetElementByTagName("ITEMS"); items && FSortColumnClick) {
            int32_t sortColumn = items->GetIntAttributeDef("SORTCOLUMN", -1);
            bool up = true;
            if (!items->GetAttribute("SORTUP", up)) up = true;
            ApplySort(FItems->SortColumn, sortColumn, up);
        }
    } catch (const std::exception&) {
        // Keep what was applied; the rest stays as designed.
    }
    // Runs after an error too, so that widths applied before it survive the next EndUpdate.
    StoreColumnSizes();
}

void TQUORBaseListView::SaveColumnState(TQuorXMLNode* Root) {
    std::string ownerName;
    if (!Root || !OwnerNames(ownerName)) return;
    TQuorXMLNode* ownerNode = Root->GetElementByTagNameorCreate(ownerName);
    TQuorXMLNode* ctrlNode = ownerNode->GetElementByTagNameorCreate(Name());
    TQuorXMLNode* cols = ctrlNode->GetElementByTagNameorCreate("COLUMNS");
    cols->SetIntAttribute("COUNT", ColumnsCount());
    // The resolution is saved with the widths, because LoadColumnState needs it to scale them.
    cols->SetIntAttribute("DPI", ScreenProvider().PixelsPerInch());
    for (int i = 0; i < ColumnsCount(); ++i)
        cols->GetElementByTagNameorCreate("COLUMN" + std::to_string(i))
            ->SetIntAttribute("WIDTH", GetColumnRealWidth(Column(i)));
    TQuorXMLNode* items = ctrlNode->GetElementByTagNameorCreate("ITEMS");
    items->SetIntAttribute("SORTCOLUMN", SortColumn());
    items->SetAttribute("SORTUP", std::string(FItems->SortUp() ? "1" : "0"));
}

void TQUORBaseListView::DoAutoLoad() {
    if (TAutosaveXml* xml = GetAutosaveXml()) LoadColumnState(xml->DocumentNode());
}

void TQUORBaseListView::DoAutoSave() {
    if (TAutosaveXml* xml = GetAutosaveXml()) SaveColumnState(xml->DocumentNode());
}

// Switching it on loads the saved state at once. The columns have to be there by then, or their
// number does not match and the widths are skipped.
void TQUORBaseListView::SetAutoSave(bool Value) {
    FAutoSave = Value;
    if (Value && !IsDesigning()) DoAutoLoad();
}

void TQUORBaseListView::Loaded() {
    TCustomControl::Loaded();
    // The source comes before the saved state, because it may bring its own columns; DoAutoLoad
    // then sets the user's widths on those. The state is loaded on the first call, so a reload of
    // the form does not undo later changes.
    if (FLoadedSource && !IsDesigning()) {
        TQuorBaseListSource* src = FLoadedSource;
        FLoadedSource = nullptr;
        SetSource(src);
    }
    FLoadedSource = nullptr;
    StoreColumnSizes();
    ItemsChanged();
    if (!FLoadedCalled && !IsDesigning()) DoAutoLoad();
    FLoadedCalled = true;
}

// --- source and preview ------------------------------------------------------------------------

void TQUORBaseListView::SetSource(TQuorBaseListSource* Value) {
    // While the form loads the source is only remembered; Loaded sets it.
    if (IsLoading() && !IsDestroying() && !IsDesigning()) {
        FLoadedSource = Value;
        return;
    }
    if (Value == FSource) return;
    // A source that serves another control already raises here, before anything changed.
    if (Value) Value->InitReference(this);
    // The old source is released after the new one has accepted this view, so a refusal above
    // leaves the list as it was.
    if (FSource) {
        FSource->DoneReference();
        FSource->RemoveFreeNotification(this);
        if (FSource->Items()) UnhookModel(FSource->Items());
        FSource->DoneForComponent(this);
    }
    FSource = Value;
    if (FSource) {
        FSource->FreeNotification(this);
        // A source without a model gives null, and SetItems then shows the view's own rows.
        SetItems(FSource->Items());
        if (FSource->ImageList) SetImagelist(FSource->ImageList);
        FSortColumnClick = FSource->SortColumnClick;
        if (ColumnsFromSource && FSource->Columns().Count() > 0) {
            AssignColumnsFrom(FSource->Columns());
            UpdateHeaderSections();
            FitLastColumn();
        }
        FSource->InitForComponent(this);
    } else {
        // Without a source the view returns to its own model and the caller's images. The columns
        // go too, wherever they came from.
        SetItems(nullptr);
        FImagelist = FMyImagelist;
        FColumns.clear();
        StoreColumnSizes();
        UpdateHeaderSections();
        FSortColumnClick = false;
    }
    ClearSelection();
    if (FPreview) {
        FPreview->SetNoPreview();
        if (FSource) FPreview->SetShowAllEnts(FSource->PreviewShowAllEnts);
    }
}

// Drops pointers to a component that is being freed. A new field that points at another component
// needs its line here and a FreeNotification where it is set.
void TQUORBaseListView::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomControl::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (FActions) FActions->ComponentFreed(AComponent);
    if (AComponent == FSource) {
        // The source tells the view while its model still exists. FItems is set to null first, so
        // SetItems neither unhooks the model again nor ends updates on it.
        if (FItems == FSource->Items()) {
            UnhookModel(FItems);
            FItems = nullptr;
        }
        FSource = nullptr;
        SetItems(nullptr);
    }
    if (FWrapper && AComponent == FWrapper) FWrapper = nullptr;
    if (FNavigator && AComponent == FNavigator) FNavigator = nullptr;
    if (FHeaderControl && AComponent == FHeaderControl) FHeaderControl = nullptr;
    if (FLookUpEdit && AComponent == FLookUpEdit) FLookUpEdit = nullptr;
    if (AComponent == FLoadedSource) FLoadedSource = nullptr;
    if (FImagelist && AComponent == FImagelist) FImagelist = nullptr;
    if (FMyImagelist && AComponent == FMyImagelist) FMyImagelist = nullptr;
    if (FPreviewComponent && AComponent == FPreviewComponent) SetPreview(nullptr);
}

// A preview that is not a component cannot give notice, so its owner has to call
// SetPreview(nullptr) before freeing it. The timer is stopped on null, as a pending row would have
// nothing to show it.
void TQUORBaseListView::SetPreview(IListViewPreview* Value) {
    // A preview that is a component tells the list when it is freed.
    if (Value != FPreview) {
        if (FPreviewComponent) FPreviewComponent->RemoveFreeNotification(this);
        FPreviewComponent = dynamic_cast<TComponent*>(Value);
        if (FPreviewComponent) FPreviewComponent->FreeNotification(this);
        if (!Value) {
            FPreviewTimer->SetEnabled(false);
            FPreviewPending = nullptr;
        }
    }
    FPreview = Value;
    if (FPreview && Selected()) ShowPreview(Selected());
}

void TQUORBaseListView::ShowPreview(TQUORBaseListItem* Item) {
    if (!FPreview || !Item || Item->Removed()) return;
    auto guard = CallGuard();
    bool handled = false;
    // A handler that sets handled to true has shown the row itself, and the normal display is
    // skipped.
    if (OnNeedPreview) OnNeedPreview(this, Item, FPreview, handled);
    // The handler may have freed the preview or reloaded the rows.
    if (handled || !FPreview || Item->Removed()) return;
    FPreview->ShowItem(Item);
}

void TQUORBaseListView::UpdatePreview() {
    if (TQUORBaseListItem* s = Selected()) ShowPreview(s);
}

void TQUORBaseListView::PreviewTimerFired() {
    auto guard = CallGuard();
    FPreviewTimer->SetEnabled(false);
    TQUORBaseListItem* item = FPreviewPending;
    // Cleared before the preview runs, so a row that a handler selects meanwhile can wait in this
    // field.
    FPreviewPending = nullptr;
    if (item) ShowPreview(item);
}

// --- images ------------------------------------------------------------------------------------

void TQUORBaseListView::SetImagelist(TCustomImageList* Value) {
    // The caller's list; the shown list follows it while it is the caller's.
    bool follows = FImagelist == FMyImagelist;
    FMyImagelist = Value;
    if (follows || !FImagelist) FImagelist = Value;
    if (Value) Value->FreeNotification(this);
    Invalidate();
}

// --- actions -----------------------------------------------------------------------------------

void TQUORBaseListView::SetActions(std::unique_ptr<IListViewActions> Value) {
    FActions = std::move(Value);
    UpdateActionControls();
}

// With multi-selection the count may be above 1, which rules out an edit in ActionIsValid.
int TQUORBaseListView::ActionSelectionCount() {
    if (FMultiSelect) return SelCount();
    return Selected() ? 1 : 0;
}

bool TQUORBaseListView::ActionIsValid(TBaseListviewActions Action, bool WithSelection) {
    if (FActions) return FActions->ActionIsValid(Action, WithSelection);
    // Without an actions object only the edit action exists, handled by OnEditAction.
    if (!Enabled() || Action != lva_Edit || FDontChange || !OnEditAction || !FAktiv || IsReadOnly()) return false;
    // WithSelection false asks whether the list offers the action at all, true whether it can run
    // now, for which exactly one row must be selected. OnActionValid is asked just when the answer
    // is yes so far, so it can refuse but not allow.
    bool valid = !WithSelection || ActionSelectionCount() == 1;
    if (valid && OnActionValid) OnActionValid(this, Selected(), Action, valid);
    return valid;
}

bool TQUORBaseListView::ActionIsPresent(TBaseListviewActions Action) {
    if (FActions) return FActions->ActionIsPresent(Action);
    return IsDesigning() || ActionIsValid(Action, false);
}

void TQUORBaseListView::RunAction(TBaseListviewActions Action) {
    auto guard = CallGuard();
    if (FActions) {
        FActions->RunAction(Action);
        return;
    }
    // ActionIsValid has checked that OnEditAction is set, so it can be called here without another
    // test.
    if (ActionIsValid(Action, true) && Action == lva_Edit) {
        LogControlEvent(this, BaseListviewActionName(Action));
        OnEditAction(this, Selected());
    }
    UpdateActionControls();
}

void TQUORBaseListView::UpdateActionControls() {
    if (FActions) FActions->UpdateActionControls();
    if (FNavigator) FNavigator->UpdateButtonStates();
    if (OnUpdateButtons) OnUpdateButtons(this);
}

void TQUORBaseListView::PopupContextMenu(TPoint MousePos) {
    auto guard = CallGuard();
    bool handled = false;
    if (FActions) FActions->ContextPopup(MousePos, handled);
}

void TQUORBaseListView::SetAktiv(bool Value) {
    FAktiv = Value;
    // Raised while UpdateColor sets the colour, so CM_COLORCHANGED does not take it for one chosen
    // from outside. Otherwise the grey of an inactive list would become its FEnabledColor and stay
    // after switching back.
    FAktivAmUmschalten = true;
    UpdateColor();
    FAktivAmUmschalten = false;
    UpdateActionControls();
}

bool TQUORBaseListView::IsReadOnly() const { return FReadOnly || (FSource && FSource->GetIsReadonly()); }

void TQUORBaseListView::SetIsReadOnly(bool Value) {
    FReadOnly = Value;
    FAktivAmUmschalten = true;
    UpdateColor();
    FAktivAmUmschalten = false;
    UpdateActionControls();
}

void TQUORBaseListView::SetDontChange(bool Value) {
    FDontChange = Value;
    UpdateActionControls();
}

void TQUORBaseListView::UpdateColor() {
    SetColor(FAktiv && Enabled() && !FReadOnly ? FEnabledColor : FDisabledColor);
}

bool TQUORBaseListView::EditTimerRunning() const { return FRunActionEditTimer && FRunActionEditTimer->Enabled(); }

void TQUORBaseListView::EditTimerFired() {
    // Stopped before the action runs: an action that waits in a dialog would otherwise be started
    // again by the next tick.
    FRunActionEditTimer->SetEnabled(false);
    RunAction(lva_Edit);
}

void TQUORBaseListView::WndProc(TMessage& Message) {
    switch (Message.Msg) {
        case CM_ENABLEDCHANGED:
            // The base runs first, so that Enabled() has the new value when UpdateColor reads it.
            TCustomControl::WndProc(Message);
            FAktivAmUmschalten = true;
            UpdateColor();
            FAktivAmUmschalten = false;
            UpdateActionControls();
            return;
        case CM_COLORCHANGED:
            TCustomControl::WndProc(Message);
            if (!FAktivAmUmschalten) {
                FEnabledColor = Color();
                FDisabledColor = clBtnFace;
            }
            return;
        case QM_KEEPSENTER:
            TCustomControl::WndProc(Message);
            // Tells the sender whether Return would start an edit here, by the ActionIsValid test
            // that KeyDown makes for that key.
            Message.Result = ActionIsValid(lva_Edit, true) ? 1 : 0;
            return;
        case WM_FITSINGLECOLUMN:
            // Lowered first, so a later paint can post again. The number of columns and the window
            // are checked once more, because both may have changed since the message was posted.
            FSingleColumnFitPosted = false;
            if (Message.WParam == 1 && ColumnsCount() == 1 && HandleAllocated())
                Column(0).Width = ClientWidth();
            return;
        default: TCustomControl::WndProc(Message);
    }
}

// --- wrapper and navigator ---------------------------------------------------------------------

void TQUORBaseListView::SetWrapper(TQuorCustomFormWrapper* Value) {
    TQuorCustomFormWrapper::Change(this, FWrapper, Value, OnChangeItems);
}

// View and navigator point at each other. The check for another list comes before the first
// change, so an exception leaves the present link intact.
void TQUORBaseListView::SetNavigator(TQuorListviewNavigator* Value) {
    if (Value == FNavigator) return;
    if (Value && Value->Listview() && Value->Listview() != this)
        throw Exception("Navigator bereits anderer Klasse zugeordnet: " + Value->Name());
    if (FNavigator) {
        TQuorListviewNavigator* old = FNavigator;
        // Cleared before SetListview(nullptr), so a call back into SetNavigator(nullptr) ends at
        // the first comparison.
        FNavigator = nullptr;
        old->RemoveFreeNotification(this);
        old->SetListview(nullptr);
    }
    FNavigator = Value;
    if (FNavigator) {
        FNavigator->FreeNotification(this);
        FNavigator->SetListview(this);
        if (IsDesigning()) FNavigator->PlaceBar();
    }
}

// --- input and search --------------------------------------------------------------------------

void TQUORBaseListView::MoveCursor(bool Up) {
    // Without a current row, either key selects row 0. At both ends the row stays. A
    // multi-selection shrinks to the one row.
    if (FCount == 0) return;
    int i = FItemIndex < 0 ? 0 : (Up ? std::max(FItemIndex - 1, 0) : std::min(FItemIndex + 1, FCount - 1));
    SelectIndex(i, true);
}

// Searches for Text anywhere in a cell, starting with the current row, so the selection stays put
// while the user types on and the row still matches. With nothing found the selection is cleared.
bool TQUORBaseListView::LookUp(const std::string& Text) {
    auto guard = CallGuard();
    std::string search = LookUpNormal(Text);
    int n = FItems->count();
    int start = FItemIndex < 0 ? 0 : FItemIndex;
    // At most one pass, though a data handler may reload the rows meanwhile.
    for (int k = 0; k < n; ++k) {
        int count = FItems->count();
        if (count == 0) break;
        // Wraps at the end: starting at 3 with 5 rows, the order is 3, 4, 0, 1, 2. count is read
        // at each step, as the rows may have been reloaded.
        int i = (start + k) % count;
        TQUORBaseListItem* it = RowFilled(i);
        if (!it) continue;
        int from = LookUpColumn < 0 ? 0 : LookUpColumn;
        // ColCount is the number of columns after the first, as ItemNeedData sets it, and so also
        // the index of the last one; hence the <= in the loop.
        int to = LookUpColumn < 0 ? it->ColCount() : LookUpColumn;
        for (int c = from; c <= to; ++c)
            if (LookUpNormal(it->GetCol(c)).find(search) != std::string::npos) {
                SelectIndex(i, true);
                return true;
            }
    }
    SelectIndex(-1, true);
    return false;
}

// Partial looks for Value anywhere in the first 255 characters; otherwise the whole text is
// compared. Start itself is tested just with Inclusive: from 3 with 5 rows, not inclusive but with
// Wrap, the order is 4, 0, 1, 2. Unlike LookUp, this does not ask the data handler for the text
// first.
TQUORBaseListItem* TQUORBaseListView::FindCaption(int Start, const std::string& Value, bool Partial, bool Inclusive,
                                                  bool Wrap) {
    auto cut = [](const std::string& s) { return FromQ(ToQ(s).left(255).toUpper()); };
    std::string v = cut(Value);
    int n = FItems->count();
    int first = Inclusive ? Start : Start + 1;
    auto match = [&](int i) {
        TQUORBaseListItem* it = FItems->GetItem(i);
        return Partial ? cut(it->Text()).find(v) != std::string::npos : ListCompareText(it->Text(), Value) == 0;
    };
    for (int i = std::max(first, 0); i < n; ++i)
        if (match(i)) return HandOut(FItems->GetItem(i));
    if (Wrap)
        for (int i = 0; i < std::min(Start, n); ++i)
            if (match(i)) return HandOut(FItems->GetItem(i));
    return nullptr;
}

// Goes through the rows in the order of FindCaption. Data is compared as a pointer, not by what it
// points at.
TQUORBaseListItem* TQUORBaseListView::FindData(int Start, const void* Value, bool Inclusive, bool Wrap) {
    int n = FItems->count();
    for (int i = std::max(Inclusive ? Start : Start + 1, 0); i < n; ++i)
        if (FItems->GetItem(i)->Data == Value) return HandOut(FItems->GetItem(i));
    if (Wrap)
        for (int i = 0; i < std::min(Start, n); ++i)
            if (FItems->GetItem(i)->Data == Value) return HandOut(FItems->GetItem(i));
    return nullptr;
}

// Runs the inherited handling first, which gets Key by reference and may change it. Setting Key to
// 0 marks the key as used.
void TQUORBaseListView::KeyDown(uint16_t& Key, TShiftState Shift) {
    auto guard = CallGuard();
    TCustomControl::KeyDown(Key, Shift);
    bool ctrlOnly = (Shift & (ssShift | ssAlt | ssCtrl)) == ssCtrl;
    // A key whose action is not valid keeps its value, so others can still use it. Key is set
    // before the action, which may wait in a dialog.
    auto run = [&](TBaseListviewActions a) {
        if (!ActionIsValid(a, true)) return;
        Key = 0;
        RunAction(a);
    };
    switch (Key) {
        case VK_UP:
        case VK_DOWN:
            MoveCursor(Key == VK_UP);
            Key = 0;
            break;
        case VK_PRIOR:
        case VK_NEXT: {
            if (FCount == 0) break;
            // One row less than a page, so that one row stays in sight: with 10 visible rows, Page
            // Down goes from row 4 to row 13. The clamp below stops at the ends.
            int page = std::max(VisibleRowCount() - 1, 1);
            int i = FItemIndex < 0 ? 0 : FItemIndex + (Key == VK_PRIOR ? -page : page);
            SelectIndex(std::clamp(i, 0, FCount - 1), true);
            Key = 0;
            break;
        }
        case VK_HOME:
        case VK_END:
            if (FCount > 0) SelectIndex(Key == VK_HOME ? 0 : FCount - 1, true);
            Key = 0;
            break;
        case VK_SPACE:
            if (FMultiSelect) {
                // Ending the update clears a multi-selection, so the positions are kept here and
                // put back after End.
                std::set<int> keep = FSelection;
                TViewUpdate update(this);
                // Held while the walk runs: a check handler may reload the list.
                TRowSnapshot<TQUORBaseListItem> rows;
                for (int i : FSelection)
                    if (TQUORBaseListItem* it = FItems->GetItem(i)) rows.Add(it);
                bool reloaded = false;
                for (TQUORBaseListItem* it : rows) {
                    // A check handler that reloads takes the rest of the rows with it.
                    if (it->Removed()) {
                        reloaded = true;
                        continue;
                    }
                    it->SetChecked(!it->Checked());
                }
                reloaded = reloaded || std::any_of(rows.begin(), rows.end(), [](auto* r) { return r->Removed(); });
                update.End();
                // The positions stand for other rows after a reload.
                if (!reloaded) FSelection = keep;
                Invalidate();
            } else if (TQUORBaseListItem* s = Selected(); s && !s->Invalid) {
                s->SetChecked(!s->Checked());
            }
            break;
        case VK_RETURN:
            if (!IsInInsertItemLoop && ActionIsValid(lva_Edit, true)) {
                Key = 0;
                // Off and on starts the 50 ms anew, so repeated Return keys lead to one edit, run
                // by EditTimerFired.
                FRunActionEditTimer->SetEnabled(false);
                FRunActionEditTimer->SetEnabled(true);
            }
            break;
        case VK_INSERT:
        case 0x7C:
            run(lva_Insert);
            break;
        case VK_DELETE: run(lva_Delete); break;
        case 'C':
            if (ctrlOnly) run(lva_CopyClipboard);
            break;
        case 'V':
            if (ctrlOnly) run(lva_PasteClipboard);
            break;
        case 'X':
            if (ctrlOnly) run(lva_CutClipboard);
            break;
        default: break;
    }
}

void TQUORBaseListView::KeyPress(char16_t& Key) {
    auto guard = CallGuard();
    TCustomControl::KeyPress(Key);
    if (!AutoGotoKey) return;
    uint64_t now = UiClock().TickCount();
    // Keys at most 500 ms apart form one text: "m" and then "u" look for a row that starts with
    // "mu". After a longer pause the next key starts a new text.
    if (FHasAutoGoto && now - FLastAutoGoto > 500) FAutoGotoStr.clear();
    FLastAutoGoto = now;
    FHasAutoGoto = true;
    bool typed = false;
    if (Key == 27) {
        FAutoGotoStr.clear();
    } else if (Key == u' ' || (Key >= u'0' && Key <= u'9') || (Key >= u'a' && Key <= u'z') ||
               (Key >= u'A' && Key <= u'Z')) {
        // The test above lets just ASCII characters through, so the cast to char loses nothing.
        FAutoGotoStr.push_back(static_cast<char>(Key));
        typed = true;
    }
    if (!typed || FAutoGotoStr.empty()) return;
    // The character is used up even if no row matches.
    Key = 0;
    int n = FItems->count();
    int start = FItemIndex < 0 ? 0 : FItemIndex;
    // A data handler may wait, and keys pressed meanwhile change FAutoGotoStr. The copy keeps this
    // search on one text, which is put back when a row is found.
    std::string typedText = FAutoGotoStr;
    for (int k = 0; k < n; ++k) {
        int count = FItems->count();
        if (count == 0) break;
        int i = (start + k) % count;
        TQUORBaseListItem* it = RowFilled(i);
        if (!it) continue;
        std::string col = it->GetCol(AutoGotoColumn);
        if (ListCompareText(col.substr(0, typedText.size()), typedText) == 0) {
            // In a multi-selection the former row is taken out first, because SetSelected adds to
            // the set there. Its handlers may reload the rows, hence the check of Removed after
            // it.
            if (FMultiSelect)
                if (TQUORBaseListItem* s = Selected()) s->SetSelected(false);
            if (!it->Removed()) it->SetSelected(true);
            FAutoGotoStr = typedText;
            return;
        }
    }
}

// Lets another control, such as the look-up edit, move through the list with the four movement
// keys. KeyDown sets its key to 0, so it gets a copy and KeyUp still sees the real key. Key is
// cleared at the end, so the other control does not use it too.
void TQUORBaseListView::ProcessKey(uint16_t& Key, TShiftState Shift) {
    if (Key != VK_PRIOR && Key != VK_NEXT && Key != VK_UP && Key != VK_DOWN) return;
    uint16_t k = Key;
    KeyDown(k, Shift);
    uint16_t up = Key;
    KeyUp(up, Shift);
    Key = 0;
}

// The first half of ProcessKey, for callers that pass on press and release separately;
// ProcessKeyUP is the second.
void TQUORBaseListView::ProcessKeyDown(uint16_t& Key, TShiftState Shift) {
    if (Key != VK_PRIOR && Key != VK_NEXT && Key != VK_UP && Key != VK_DOWN) return;
    uint16_t k = Key;
    KeyDown(k, Shift);
    Key = 0;
}

void TQUORBaseListView::ProcessKeyUP(uint16_t& Key, TShiftState Shift) {
    if (Key != VK_PRIOR && Key != VK_NEXT && Key != VK_UP && Key != VK_DOWN) return;
    uint16_t k = Key;
    KeyUp(k, Shift);
    Key = 0;
}

void TQUORBaseListView::SetLookUpEdit(TCustomEdit* Value) {
    if (Value == FLookUpEdit) return;
    if (FLookUpEdit) {
        // The view takes over OnChange and OnKeyDown of the edit as long as the two are linked and
        // leaves them empty afterwards.
        FLookUpEdit->OnChange = nullptr;
        FLookUpEdit->OnKeyDown = nullptr;
        FLookUpEdit->RemoveFreeNotification(this);
    }
    FLookUpEdit = Value;
    if (!FLookUpEdit) return;
    FLookUpEdit->FreeNotification(this);
    // Emptied before OnChange is set, so that this does not start a search.
    FLookUpEdit->SetText("");
    FLookUpEdit->OnChange = [this](TObject*) { LookUp(FLookUpEdit->Text()); };
    FLookUpEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) {
        if (LookUpKeyProcess) ProcessKey(Key, Shift);
    };
}

void TQUORBaseListView::SetFocus() {
    if (ControlIsEnabled(this)) {
        if (ControlIsVisible(this)) {
            if (CanFocus()) TCustomControl::SetFocus();
        } else {
            // An enabled list that is hidden is brought into view first and then gets the focus.
            ShowAndFocusControl(this, true);
        }
        return;
    }
    if (FocusDiagnostics)
        QuorShowMessage(Name() + " kann nicht fokussiert werden, da nicht visible/enabled.", mtError);
}

// True means that a row was hit; Col is still -1 to the right of the last column. Above and below
// the rows both are -1.
bool TQUORBaseListView::ItemColumnAt(int X, int Y, int& Row, int& Col) {
    Row = Col = -1;
    if (Y < HeaderHeight()) return false;
    // With a header of 18, a top index of 5 and rows of 18, Y = 60 gives 5 + 42 / 18 = 7. The
    // header is ruled out above, so the difference is not negative.
    int row = FTopIndex + (Y - HeaderHeight()) / RowHeight();
    if (row < 0 || row >= FCount) return false;
    Row = row;
    TQUORBaseListItem* it = FItems->GetItem(row);
    TPoint tl = GetListItemTopLeft(this, it);
    int x = tl.X;
    for (int c = 0; c < ColumnsCount(); ++c) {
        int w = std::max(Column(c).Width, 0);
        // Both edges count, so on a shared edge the column on the left wins.
        if (X >= x && X <= x + w) {
            Col = c;
            return true;
        }
        x += w;
    }
    return true;
}

void TQUORBaseListView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto guard = CallGuard();
    TCustomControl::MouseDown(Button, Shift, X, Y);
    // Kept for DblClick, which gets no position.
    FLastMouse = {X, Y};
    if (Button == mbLeft && !(Shift & ssDouble)) {
        if (Y < HeaderHeight()) {
            // The divider is tested before ClickAt, so that grabbing it does not sort the column.
            // The start values let MouseMove and MouseUp work out the width from the distance
            // moved.
            int d = HeaderDividerAt(X);
            if (d >= 0) {
                FDragColumn = d;
                FDragStartX = X;
                FDragStartWidth = Column(d).Width;
                return;
            }
        }
        ClickAt(X, Y, Shift);
    } else if (Button == mbRight && Y >= HeaderHeight()) {
        int row, col;
        // A right click outside the selection selects the row under it; one inside leaves the
        // selection whole, so the context menu can act on the selected rows together.
        if (ItemColumnAt(X, Y, row, col) && !IsIndexSelected(row)) SelectIndex(row, true);
    }
}

void TQUORBaseListView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto guard = CallGuard();
    TCustomControl::MouseUp(Button, Shift, X, Y);
    if (FDragColumn >= 0 && Button == mbLeft) {
        // The drag is ended before the width is set. A column of 100 grabbed at X = 203 and
        // released at 180 becomes 77.
        int c = FDragColumn;
        FDragColumn = -1;
        HeaderDragEnd(c, FDragStartWidth + X - FDragStartX);
    }
}

void TQUORBaseListView::Click() {
    auto guard = CallGuard();
    TCustomControl::Click();
    if (FItemIndex < 0) UpdateActionControls();
}

void TQUORBaseListView::ClickAt(int X, int Y, TShiftState Shift) {
    auto guard = CallGuard();
    if (Y < HeaderHeight()) {
        int x = 0;
        for (int c = 0; c < ColumnsCount(); ++c) {
            // Walks the widths as ItemColumnAt does, so a click sorts the column whose caption is
            // drawn there.
            int w = std::max(Column(c).Width, 0);
            if (X >= x && X <= x + w) {
                ColumnClick(c);
                return;
            }
            x += w;
        }
        return;
    }
    int row, col;
    if (!ItemColumnAt(X, Y, row, col)) return;
    if (FMultiSelect && (Shift & ssCtrl)) {
        // erase returns 0 when the row was not selected, and then it is added: Ctrl toggles one
        // row and leaves the others.
        if (!FSelection.erase(row)) FSelection.insert(row);
        FItemIndex = row;
        SelectionChanged();
        Invalidate();
    } else {
        SelectIndex(row, true);
    }
    // The selection handler may have reloaded the rows: the row now under the mouse, if any.
    TQUORBaseListItem* it = FItems->GetItem(row);
    // col is -1 right of the last column; the row is selected there, but no cell is clicked.
    if (!it || col < 0) return;
    TRect box = CheckBoxHitRect();
    // The row is known from Y, so just X is compared with the box. Removed is tested after
    // CheckboxAllowedForItem, whose handler may have reloaded the rows, and before the row's
    // fields are read.
    if (col == 0 && FCheckboxes && CheckboxAllowedForItem(it) && !it->Removed() && X >= box.Left && X < box.Right &&
        it->AllowUnCheck && !it->Invalid)
        it->SetChecked(!it->Checked());
    if (!it->Removed()) ClickItemColumn(it, col);
}

TRect TQUORBaseListView::CheckBoxHitRect() const {
    // Where the check box was drawn; before the first paint where it will be drawn.
    if (FCheckBoxRect.Right > FCheckBoxRect.Left) return FCheckBoxRect;
    // The same margin as in DrawItem, 6 with column headers and 2 without. Top and bottom stay 0,
    // because ClickAt and DblClick use just the horizontal range.
    int left = ColumnLeft(0) + (FShowColumnHeaders ? 6 : 2);
    return Rect(left, 0, left + ListCheckImage(false, false).width(), 0);
}

void TQUORBaseListView::ClickItemColumn(TQUORBaseListItem* Item, int Col) {
    auto guard = CallGuard();
    if (OnClickItemColumn) OnClickItemColumn(this, Item, Col);
    // The click handler may have taken the row out, and then its hot spot must not be asked for.
    if (Item->Removed()) return;
    if (ColumnHotspot)
        if (auto h = Item->GetOnColumnHotspot(Col)) h(this, Col);
}

void TQUORBaseListView::DblClick() {
    auto guard = CallGuard();
    TCustomControl::DblClick();
    // With an OnDblClick handler set, the list does not start an edit itself.
    if (!ActionIsValid(lva_Edit, true) || OnDblClick) return;
    TQUORBaseListItem* sel = Selected();
    if (!sel) return;
    // A double click on the check box column only toggles.
    if (FCheckboxes && FLastMouse.X <= GetListItemTopLeft(this, sel).X + CheckBoxHitRect().Right) return;
    int row, col;
    ItemColumnAt(FLastMouse.X, FLastMouse.Y, row, col);
    if (ColumnNoDblClick(col)) return;
    bool done = false;
    // Setting done keeps the edit from starting. The handler may also take the row out, which has
    // the same effect.
    if (OnDblClickItemColumn) OnDblClickItemColumn(this, sel, col, done);
    if (!done && !sel->Removed()) RunAction(lva_Edit);
}

// Remembers the cell under the mouse, which DrawItem underlines if it is a hot spot, and shows the
// hand over it. Moves within one cell return early, so they cost no repaint.
void TQUORBaseListView::SetMouseItem(bool Over, int Row, int Col) {
    if (!Over) {
        if (FMouse.over) Invalidate();
        FMouse = {};
        FHandCursor = false;
        if (QWidget* w = Widget()) static_cast<QAbstractScrollArea*>(w)->viewport()->unsetCursor();
        return;
    }
    if (FMouse.over && FMouse.item == Row && FMouse.column == Col) return;
    FMouse.over = true;
    FMouse.item = Row;
    FMouse.column = Col;
    Invalidate();
    TQUORBaseListItem* it = Row >= 0 && Row < FCount ? FItems->GetItem(Row) : nullptr;
    FHandCursor = it && Col >= 0 && it->HasColumnHotspot(Col);
    if (auto* area = dynamic_cast<QAbstractScrollArea*>(Widget())) {
        if (FHandCursor)
            area->viewport()->setCursor(Qt::PointingHandCursor);
        else
            area->viewport()->unsetCursor();
    }
}

void TQUORBaseListView::MouseMove(TShiftState Shift, int X, int Y) {
    auto guard = CallGuard();
    TCustomControl::MouseMove(Shift, X, Y);
    FLastMouse = {X, Y};
    if (FDragColumn >= 0) {
        // The width follows the mouse but is not stored yet; HeaderDragEnd does that on release.
        Column(FDragColumn).Width = std::max(FDragStartWidth + X - FDragStartX, 0);
        Invalidate();
        return;
    }
    int row, col;
    bool over = ItemColumnAt(X, Y, row, col);
    if (ColumnHotspot) SetMouseItem(over, row, col);
    if (!FShowOwnHint) return;
    if (!over) {
        FShowItemHintHideTimer->SetEnabled(false);
        HideItemHint();
        return;
    }
    TPoint screen = ClientToScreen({X, Y});
    // A move along just one axis takes over the new position and leaves the hint and its timer
    // alone. Other moves hide the hint and start the waiting time again.
    if (screen.X == FShowItemHintMousePos.X || screen.Y == FShowItemHintMousePos.Y) {
        FShowItemHintMousePos = screen;
        return;
    }
    HideItemHint();
    FShowItemHintMousePos = screen;
    FShowItemHintTimer->SetEnabled(false);
    FShowItemHintTimer->SetEnabled(true);
}

void TQUORBaseListView::MouseLeave() {
    if (ColumnHotspot) SetMouseItem(false, -1, -1);
    if (FShowOwnHint) {
        FShowItemHintHideTimer->SetEnabled(false);
        HideItemHint();
    }
}

void TQUORBaseListView::SetOnDropFiles(TFilesDropEvent Value) {
    FOnDropFiles = std::move(Value);
    if (IsDesigning()) return;
    // Without a window there is nothing to set yet; CreateWidget does the same from FOnDropFiles.
    if (auto* area = dynamic_cast<QAbstractScrollArea*>(Widget())) area->viewport()->setAcceptDrops(static_cast<bool>(FOnDropFiles));
}

void TQUORBaseListView::DropFiles(const std::vector<std::string>& Files) {
    auto guard = CallGuard();
    if (!Files.empty() && FOnDropFiles) FOnDropFiles(this, Files);
}

// --- own hints ---------------------------------------------------------------------------------

void TQUORBaseListView::SetShowOwnHint(bool Value) {
    // A reload of the form keeps the present setting. The list's row hints and the control's
    // normal hint exclude each other, so one is switched off with the other on.
    if (FLoadedCalled && IsLoading()) return;
    FShowOwnHint = Value;
    SetShowHint(!Value);
}

void TQUORBaseListView::HideItemHint() {
    if (FShowItemHintWindow) FShowItemHintWindow->Hide();
}

bool TQUORBaseListView::ItemHintShowing() const { return FShowItemHintWindow && FShowItemHintWindow->Showing(); }
std::string TQUORBaseListView::ItemHintText() const { return FShowItemHintWindow ? FShowItemHintWindow->Text() : ""; }
TRect TQUORBaseListView::ItemHintBounds() const { return FShowItemHintWindow ? FShowItemHintWindow->Bounds() : TRect{}; }
bool TQUORBaseListView::ItemHintTimerRunning() const { return FShowItemHintTimer->Enabled(); }
bool TQUORBaseListView::ItemHintHideTimerRunning() const { return FShowItemHintHideTimer->Enabled(); }

void TQUORBaseListView::ShowItemHintTimerFired() {
    // During an update the timer is left running, so the hint gets another chance at the next
    // tick.
    if (!FShowOwnHint || FItems->InUpdate() > 0) return;
    auto guard = CallGuard();
    FShowItemHintTimer->SetEnabled(false);
    FShowItemHintHideTimer->SetEnabled(false);
    TPoint mouse = ListCursorPos();
    // The cursor has moved since the last mouse event that reached the list, so it does not rest
    // on the row.
    if (mouse.X != FShowItemHintMousePos.X || mouse.Y != FShowItemHintMousePos.Y) return;
    TPoint p = ScreenToClient(mouse);
    int row, col;
    if (!ItemColumnAt(p.X, p.Y, row, col)) return;
    TQUORBaseListItem* it = FItems->GetItem(row);
    if (!it) return;
    // The handler starts with the row's own hint and may change it. An empty text shows nothing.
    std::string text = it->Hint;
    if (OnShowHint) OnShowHint(it, p.X, p.Y, text);
    if (text.empty()) return;
    TRect r = FShowItemHintWindow->CalcHintRect(150, text);
    // Placed 15 pixels right of and below the cursor, so that the tip does not lie under it.
    r = Bounds(mouse.X + 15, mouse.Y + 15, r.Width(), r.Height());
    FShowItemHintWindow->ActivateHint(r, text);
    FShowItemHintHideTimer->SetEnabled(true);
}

void TQUORBaseListView::HideItemHintTimerFired() {
    FShowItemHintHideTimer->SetEnabled(false);
    HideItemHint();
}

// --- in-place editing --------------------------------------------------------------------------

TRect TQUORBaseListView::ItemRect(TQUORBaseListItem* Item) {
    int i = FItems ? FItems->IndexOf(Item) : -1;
    if (i < 0) return {};
    TPoint tl = GetListItemTopLeft(this, Item);
    // The editor covers the first column, or the full width when there are no columns.
    int w = ColumnsCount() > 0 ? std::max(Column(0).Width, 0) : ClientWidth();
    return Bounds(tl.X, tl.Y, w, RowHeight());
}

void TQUORBaseListView::ItemEditStarted(TQUORBaseListItem* Item, TWinControl* Editor) {
    FEditItem = Item;
    // Enter takes the value over, Esc drops it; the edit ends once the key is handled.
    TKeyEvent previous = Editor->OnKeyDown;
    // The editor's former handler goes first and may set Key to 0, which keeps the edit open.
    Editor->OnKeyDown = [this, Item, previous](TObject* Sender, uint16_t& Key, TShiftState Shift) {
        if (previous) previous(Sender, Key, Shift);
        if (Key == VK_RETURN || Key == VK_ESCAPE) {
            EditorKey(Item, Key);
            Key = 0;
        }
    };
}

// The call is queued so that the editor is not closed inside its own key handler. By the time it
// runs the row may be gone: FEditItem is compared first, and ItemDestroying has cleared it then,
// so Item is not touched.
void TQUORBaseListView::EditorKey(TQUORBaseListItem* Item, uint16_t Key) {
    bool abort = Key == VK_ESCAPE;
    QueueCall(this, [this, Item, abort] {
        if (FEditItem == Item && Item->Editing()) Item->EndEdit(abort);
    });
}

void TQUORBaseListView::ItemEditEnded(TQUORBaseListItem* Item) {
    if (FEditItem == Item) FEditItem = nullptr;
    Invalidate();
}

// --- geometry and painting ---------------------------------------------------------------------

int TQUORBaseListView::RowHeight() const { return 18; }

// Counts whole rows: a client height of 200 with a header of 20 gives 180 / 18 = 10. At least 1 is
// returned, so that paging moves even in a very low window.
int TQUORBaseListView::VisibleRowCount() const {
    int h = ClientHeight() - HeaderHeight();
    return std::max(h / RowHeight(), 1);
}

int TQUORBaseListView::GetAllItemsHeight(bool WithHeader, bool WithItems) const {
    int h = WithHeader ? HeaderHeight() : 0;
    if (WithItems && FCount > 0) h += RowHeight() * FCount;
    return h;
}

// Scrolls as little as needed. With 10 visible rows from 0 on, row 12 makes the top index 3; going
// back to row 1 then makes it 1. The scroll bar is set as well and reports its value back into
// FTopIndex.
void TQUORBaseListView::MakeIndexVisible(int i) {
    int rows = VisibleRowCount();
    if (i < FTopIndex)
        FTopIndex = i;
    else if (i >= FTopIndex + rows)
        FTopIndex = i - rows + 1;
    FTopIndex = std::clamp(FTopIndex, 0, std::max(FCount - 1, 0));
    if (auto* area = dynamic_cast<QAbstractScrollArea*>(Widget())) area->verticalScrollBar()->setValue(FTopIndex);
}

// The highest value leaves a full last page: 100 rows with 10 visible give 0 to 90. If the value
// falls outside the new range, Qt moves it, and FTopIndex follows through valueChanged.
void TQUORBaseListView::UpdateScrollRange() {
    auto* area = dynamic_cast<QAbstractScrollArea*>(Widget());
    if (!area) return;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setRange(0, std::max(FCount - VisibleRowCount(), 0));
    bar->setPageStep(VisibleRowCount());
}

QWidget* TQUORBaseListView::CreateWidget(QWidget* ParentWidget) {
    auto* area = new QuorListArea(ParentWidget);
    area->Control = this;
    // Without tracking, Qt reports moves just while a button is down, and row hints and hot spots
    // would not work.
    area->viewport()->setMouseTracking(true);
    area->viewport()->setAcceptDrops(static_cast<bool>(FOnDropFiles));
    area->setVerticalScrollBar(new QuorScrollBar(Qt::Vertical, area));
    QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, area, [this, area](int v) {
        if (!area->Control) return;  // the window outlived its control
        FTopIndex = v;
        area->viewport()->update();
    });
    return area;
}

void TQUORBaseListView::PaintList(QPainter& P, int W, int H) {
    P.fillRect(0, 0, W, H, Q(Color()));
    int rh = RowHeight();
    int hh = HeaderHeight();
    if (hh > 0) {
        int x = 0;
        for (const TListColumn& c : FColumns) {
            // A width below 0 takes no room here, as in ColumnLeft, so the header, the dividers
            // and the cells agree.
            int w = std::max(c.Width, 0);
            if (w > 0) {
                QRect r(x, 0, w, hh);
                P.fillRect(r, QColor(240, 240, 240));
                P.setPen(QColor(160, 160, 160));
                P.drawLine(r.right(), r.top(), r.right(), r.bottom());
                P.setPen(Qt::black);
                int textRight = r.right() - 4;
                // 0 and 1 are the sort arrows that ApplySort sets. The caption gives up the
                // arrow's width and 2 pixels, so that the two do not overlap.
                if (c.ImageIndex == 0 || c.ImageIndex == 1) {
                    QImage arrow = ListViewSmallImages()->Image(c.ImageIndex);
                    P.drawImage(r.right() - 4 - arrow.width(), (hh - arrow.height()) / 2, arrow);
                    textRight -= arrow.width() + 2;
                }
                P.drawText(QRect(r.left() + 4, 0, std::max(textRight - r.left() - 4, 0), hh),
                           Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, ToQ(c.Caption));
            }
            x += w;
        }
    }
    // A single column always fills the client width.
    if (ColumnsCount() == 1 && Column(0).Width != W && !FSingleColumnFitPosted) {
        // Keeps further paints from posting the message again until WndProc has handled this one.
        FSingleColumnFitPosted = true;
        PostMessage(this, WM_FITSINGLECOLUMN, 1);
    }
    if (!FItems) return;
    auto guard = CallGuard();
    // The count is read at every row: a data or drawing handler may reload the rows.
    for (int i = FTopIndex, y = hh; i < FItems->count() && y < H; ++i, y += rh) DrawItem(P, i, QRect(0, y, W, rh), W);
}

void TQUORBaseListView::DrawItem(QPainter& P, int Index, const QRect& R, int ClientW) {
    // Painting does not count as a change of the row.
    TQUORBaseListItem* it = RowFilled(Index, true);
    if (!it) return;
    int margin = FShowColumnHeaders ? 6 : 2;
    // The favourites area: underline its last visible row.
    int areaEnd = -1;
    if (FItems->ShowFavourites() && !FItems->Favourites().VisibleItems.empty())
        areaEnd = static_cast<int>(FItems->Favourites().VisibleItems.size());

    QColor bg = Q(Color());
    QFont font = Font().ToQFont();
    if (!it->ParentStyles) {
        font.setBold(it->FontStyle & fsBold);
        font.setItalic(it->FontStyle & fsItalic);
        font.setUnderline(it->FontStyle & fsUnderline);
        font.setStrikeOut(it->FontStyle & fsStrikeOut);
    }
    if (!it->ParentBkgColor && it->BkgColor != clNone) bg = Q(it->BkgColor);
    if (it->Highlighted) font.setBold(true);
    QColor fg = Q(Font().Color());
    bool platformSelected = FSelection.count(Index) > 0;
    bool selectedLook = false;
    // The text colour goes by rank: a head line in the list's own style, then the selection, then
    // the row's own colour, then grey for invalid or unchecked rows. A disabled list with
    // HideEnabled shows the other rows in grey.
    if (it->IsHeadLine && it->ParentStyles) {
        if (it->ParentBkgColor) bg = Q(clSilver);
        fg = Qt::black;
    } else if (Enabled() || !HideEnabled) {
        if (it->HardSelected() || (platformSelected && !it->Editing())) {
            selectedLook = true;
            // A hard-selected row keeps the focused colours even while another control has the
            // focus.
            if (it->HardSelected() || Focused()) {
                bg = Q(static_cast<TColor>(TPavilexColors::SelectedFocusedColor));
                fg = Qt::black;
            } else {
                bg = Q(InactiveColor);
                fg = Q(InactiveColorText);
            }
        } else if (!it->ParentStyles) {
            fg = Q(it->Color);
        } else if (it->Invalid || (FCheckboxes && CheckboxAllowedForItem(it) && InvalidIfNotChecked && !it->Checked())) {
            fg = Q(clSilver);
        }
    } else {
        fg = Q(clSilver);
    }
    if (OnDrawItem) {
        TCanvas& c = Canvas();
        c.BeginPaint(&P);
        // The handler gets the row's ground colour in the brush and has to fill the row itself, as
        // the fill below belongs to the other branch.
        c.Brush().Color = FromQColor(bg);
        // The canvas lets go of this paint's painter also when the handler throws.
        struct EndPaint {
            TCanvas& c;
            ~EndPaint() { c.EndPaint(); }
        } end{c};
        // The right and bottom of a QRect are the last pixels inside, those of Rect lie one
        // beyond: QRect(0, 18, 200, 18) ends at 199 and 35 and becomes Rect(0, 18, 200, 36).
        OnDrawItem(this, it, Rect(R.left(), R.top(), R.right() + 1, R.bottom() + 1), platformSelected);
        if (it->Removed()) return;
    } else {
        P.fillRect(R, bg);
    }
    // The ground and OnDrawItem still run with HideItems; just the contents are left out.
    if (HideItems) return;
    P.setFont(font);
    QFontMetrics fm(font);
    // Such rows draw column 0 across the whole width and leave out the other columns.
    bool whole = it->IsHeadLine || it->IsEmpty || it->FullRow;
    int cols = whole ? std::min(ColumnsCount(), 1) : ColumnsCount();
    if (ColumnsCount() == 0) cols = 0;
    int rowRight = R.left();
    for (const TListColumn& c : FColumns) rowRight += std::max(c.Width, 0);
    bool rtl = IsRightToLeftLanguage();
    int x = R.left();
    for (int c = 0; c < cols && c < ColumnsCount() && x < ClientW; ++c) {
        int w = std::max(Column(c).Width, 0);
        if (x + w < 0) {
            x += w;
            continue;
        }
        QString text = ToQ(it->GetCol(c));
        QImage image;
        bool listImage = false;
        if (FImagelist && it->GetImageIndex(c) >= 0) {
            image = FImagelist->Image(it->GetImageIndex(c));
            listImage = true;
        }
        bool allowed = CheckboxAllowedForItem(it);
        // Handlers may free the row or delete columns: the row is painted again after that.
        if (it->Removed() || c >= ColumnsCount()) return;
        bool checkImage = false;
        if (allowed) {
            uint8_t state = it->GetColumnCheckedByte(c);
            // A state other than 0 draws a mark in its column, checked for 1, unless the row has
            // an image there. In column 0 with check boxes on, the box is drawn even in place of a
            // row image.
            if (image.isNull() && state != 0) {
                image = ListCheckImage(state == 1, selectedLook);
                checkImage = true;
            } else if (c == 0 && FCheckboxes) {
                image = ListCheckImage(it->Checked(), false);
                checkImage = true;
            }
        }
        int e = x;
        // Asked just while no image was found. Without a bitmap, column 0 keeps the room of one,
        // so that the texts of the rows line up.
        if (OnNeedItemImage && image.isNull()) {
            TBitmap* bmp = nullptr;
            OnNeedItemImage(this, it, c, selectedLook, bmp);
            if (it->Removed() || c >= ColumnsCount()) return;
            if (bmp)
                image = bmp->ToImage();
            else if (c == 0)
                e += ItemImageWidth + 2;
        }
        // Asked even if there is an image: a list with an index of 0 or more replaces it, while a
        // negative index leaves it.
        if (OnNeedItemImageList) {
            TCustomImageList* list = nullptr;
            int index = -1;
            OnNeedItemImageList(this, it, c, selectedLook, list, index);
            if (it->Removed() || c >= ColumnsCount()) return;
            if (!list) {
                if (c == 0) e += ItemImageWidth + 2;
            } else if (index >= 0) {
                image = list->Image(index);
                listImage = true;
            }
        }
        QRect cell = whole ? R : QRect(QPoint(e + (c == 0 && FCheckboxes && allowed && !checkImage ? 18 : 0), R.top()),
                                        QPoint(std::min(x + w, rowRight) - 1, R.bottom()));
        QColor cellFg = fg;
        QFont cellFont = font;
        if (ColumnHotspot && it->HasColumnHotspot(c) && FMouse.over && FMouse.item == Index && FMouse.column == c) {
            cellFont.setUnderline(true);
            cellFg = Q(clHighlight);
        }
        P.setFont(cellFont);
        P.setPen(cellFg);
        // Column 0 has its own alignment property. In right-to-left languages left becomes right,
        // but not the other way round.
        TAlignment al = c == 0 ? FirstColumnAlignment : Column(c).Alignment;
        if (rtl && al == taLeftJustify) al = taRightJustify;
        int tw = text.isEmpty() ? 0 : fm.horizontalAdvance(text);
        int iw = image.isNull() ? 0 : image.width();
        // Centres the image in the row. For a row from 18 to 35 and a box 13 high, this is 53 / 2
        // - 6 + 1 = 21, so the box covers 21 to 33.
        int imageTop = (R.top() + R.bottom()) / 2 - image.height() / 2 + 1;
        int imageX = 0;
        QRect textRect;
        int ce = cell.left();
        int cw = cell.right() - ce + 1;
        if (al == taLeftJustify) {
            imageX = ce + margin;
            textRect = QRect(QPoint(image.isNull() ? ce + margin : ce + iw + margin + 2, cell.top()), cell.bottomRight());
        } else if (al == taRightJustify) {
            // The text is drawn left-aligned in each case, so its place comes from the left edge
            // of textRect. A cell of 100 with text 30 wide and a margin of 6 starts it at 64.
            // Images from a list and check marks stay at the left edge; other images go to the
            // right of the text.
            if (!image.isNull()) {
                textRect = QRect(QPoint(ce + cw - tw - iw - margin - 2, cell.top()), cell.bottomRight());
                imageX = listImage || checkImage ? ce + margin : ce + cw - iw - margin;
            } else {
                textRect = QRect(QPoint(ce + cw - tw - margin, cell.top()), cell.bottomRight());
            }
        } else {
            // Centres image and text as one block. With a cell of 100, an image of 16 and text of
            // 30, the block is 50 and start is 23, so the text begins at 43.
            int block = image.isNull() ? tw : iw + (text.isEmpty() ? 0 : tw + 4);
            int start = ce + cw / 2 - block / 2 - 2;
            imageX = start;
            textRect = QRect(QPoint(image.isNull() ? start : start + iw + 4, cell.top()), cell.bottomRight());
        }
        if (!image.isNull()) {
            P.drawImage(imageX, imageTop, image);
            // Remembered for CheckBoxHitRect. The row painted last counts, which is enough for the
            // horizontal range it is used for.
            if (c == 0 && FCheckboxes && checkImage)
                FCheckBoxRect = Rect(imageX, imageTop, imageX + image.width(), imageTop + image.height());
        }
        if (!text.isEmpty()) {
            // The clip keeps long text out of the next column; restore lifts it again for the
            // following cell.
            P.save();
            P.setClipRect(cell);
            P.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
            P.restore();
        }
        x += w;
        if (whole) break;
    }
    // The last cell may have left a hot spot's underline and colour on the painter.
    P.setFont(font);
    P.setPen(fg);
    if (!it->RightText().empty())
        P.drawText(QRect(R.left(), R.top(), rowRight - R.left(), R.height()), Qt::AlignRight | Qt::AlignTop,
                   ToQ(it->RightText()));
    // With 3 visible favourites, the row at index 2 gets the double line at its lower edge.
    if (areaEnd > 0 && Index + 1 == areaEnd) {
        P.setPen(Qt::black);
        P.drawLine(0, R.bottom() - 1, ClientW, R.bottom() - 1);
        P.drawLine(0, R.bottom() - 2, ClientW, R.bottom() - 2);
    }
}

// --- TQUORListView -----------------------------------------------------------------------------

TQUORListView::TQUORListView(TComponent* AOwner) : TQUORBaseListView(AOwner) { InitItems(); }

std::unique_ptr<TQUORBaseListItems> TQUORListView::CreateItems() {
    return std::make_unique<TQUORListItems>(this, InfoSize, KeyInfoSize);
}

void TQUORListView::SetInfoSize(int32_t Value) {
    // A reload of the form keeps the size it has.
    if (LoadedCalled() && IsLoading()) return;
    Items()->SetInfoSize(Value);
    InfoSize = Value;
}

void TQUORListView::SetKeyInfoSize(int32_t Value) {
    Items()->SetKeyInfoSize(Value);
    KeyInfoSize = Value;
}

// Called by SetItems once the new model is hooked. The two sizes are read from it, so that the
// properties match the rows now shown.
void TQUORListView::ModelChanged() {
    InfoSize = Items()->InfoSize();
    KeyInfoSize = Items()->KeyInfoSize();
}

bool TQUORListView::SetInfo(const void* Record, const TBlockCompare& Compare) {
    return Items()->GotoKeyInfo(Record, Compare) != nullptr;
}

bool TQUORListView::GetInfo(void* Record) {
    TQUORBaseListItem* s = Selected();
    if (!s) return false;
    s->GetInfo(Record);
    return true;
}

// Dir 0 reads the boxes into Mask, 1 sets the boxes from Mask, another value clears Mask. With
// rows of tags 1, 2 and 4, of which the first and last are checked, Mask becomes 5; Invers
// collects the unchecked ones instead and gives 2. Without check boxes nothing happens and Mask
// keeps its value.
void TQUORListView::UpdateVarTagCheckboxes(int32_t& Mask, int Dir, bool Invers) {
    if (!Checkboxes()) return;
    TQUORListItems* items = Items();
    int n = items->count();
    if (Dir == 0) {
        Mask = 0;
        for (int i = 0; i < n; ++i)
            if (items->GetItem(i)->Checked() != Invers) Mask |= items->GetItem(i)->Tag;
    } else if (Dir == 1) {
        // A mask of -1 has all bits set. If a row has the tag -1, that row alone stands for it and
        // the others get the opposite state. Without such a row the loop below matches each tag.
        if (Mask == -1) {
            bool allRow = false;
            for (int i = 0; i < n; ++i) {
                TQUORBaseListItem* it = items->GetItem(i);
                it->SetChecked(Invers != (it->Tag == -1));
                allRow = allRow || it->Tag == -1;
            }
            if (allRow) return;
        }
        for (int i = 0; i < n; ++i) {
            // A row matches when all bits of its tag are in Mask: with Mask 5, tag 4 matches and
            // tag 6 does not. A tag of 0 matches each mask.
            TQUORBaseListItem* it = items->GetItem(i);
            it->SetChecked(Invers != ((it->Tag & Mask) == it->Tag));
        }
    } else {
        Mask = 0;
        for (int i = 0; i < n; ++i) items->GetItem(i)->SetChecked(Invers);
    }
}

// Works like the version with one mask, with Value in the part of Invers and Tag2 as the second
// half. Two checked rows with tags 1/0 and 0/2 give MaskLo 1 and MaskHi 2 when Value is false.
void TQUORListView::UpdateVarTagCheckboxes(int32_t& MaskLo, int32_t& MaskHi, int Dir, bool Value) {
    if (!Checkboxes()) return;
    TQUORListItems* items = Items();
    int n = items->count();
    if (Dir == 0) {
        MaskLo = MaskHi = 0;
        for (int i = 0; i < n; ++i) {
            TQUORBaseListItem* it = items->GetItem(i);
            if (it->Checked() != Value) {
                MaskLo |= it->Tag;
                MaskHi |= it->Tag2;
            }
        }
    } else if (Dir == 1) {
        // MaskLo alone decides whether the row with the tag -1 is meant.
        if (MaskLo == -1) {
            bool allRow = false;
            for (int i = 0; i < n; ++i) {
                TQUORBaseListItem* it = items->GetItem(i);
                it->SetChecked(it->Tag == -1 ? !Value : Value);
                allRow = allRow || it->Tag == -1;
            }
            if (allRow) return;
        }
        for (int i = 0; i < n; ++i) {
            TQUORBaseListItem* it = items->GetItem(i);
            // Both halves have to fit. A half of 0 in the row fits each mask, so a row can use
            // just one of the two.
            bool inMask = (MaskLo & it->Tag) == it->Tag && (MaskHi & it->Tag2) == it->Tag2;
            it->SetChecked(Value != inMask);
        }
    } else {
        MaskLo = MaskHi = 0;
        for (int i = 0; i < n; ++i) items->GetItem(i)->SetChecked(Value);
    }
}

bool TQUORListView::SelectedMoveable(bool Up) {
    int n = Items()->count();
    if (n == 0) return false;
    // A selected row with an unselected row between it and the previous selected row (or the edge).
    bool gap = false;
    // Walks from the edge towards which the rows should move. With 4 rows and Up, {0, 1} gives
    // false, as both already stand at the top, while {0, 2} gives true because row 1 lies between.
    for (int k = 0; k < n; ++k) {
        int i = Up ? k : n - 1 - k;
        if (IsIndexSelected(i)) {
            if (gap) return true;
        } else {
            gap = true;
        }
    }
    return false;
}

// --- unit --------------------------------------------------------------------------------------

QImage MakeSelectedCheckBitmap(const QImage& Bitmap, TColor Color) {
    // ARGB32 stores a pixel as one QRgb, which the cast of the scan line relies on. Pure white
    // becomes the selection colour and each other colour black, light greys included.
    QImage out = Bitmap.convertToFormat(QImage::Format_ARGB32);
    QRgb sel = ToQColor(Color).rgb();
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            QRgb p = line[x];
            line[x] = (qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255) ? (sel | 0xFF000000u) : qRgb(0, 0, 0);
        }
    }
    return out;
}

// The reference points into the shared pictures and ends with FinalizeListViewUnit.
const QImage& ListCheckImage(bool Checked, bool SelectedVariant) {
    EnsureUnitPictures();
    TUnitPictures* u = UnitPictures();
    if (SelectedVariant) return Checked ? u->checkedSel : u->notCheckedSel;
    return Checked ? u->checked : u->notChecked;
}

TCustomImageList* ListViewSmallImages() {
    EnsureUnitPictures();
    return UnitPictures()->smallImages.get();
}

void InitializeListViewUnit() {
    TOGLDummyStubFactory::InitializeDIContainer();
    RegisterListviewNavigatorGlyphs();
    EnsureUnitPictures();
}

void FinalizeListViewUnit() {
    // The lists should be gone by now, as references to the pictures and pointers to control
    // records end here. A later request for a picture makes them anew.
    ClearDataClipboard();
    delete UnitPictures();
    UnitPictures() = nullptr;
    ClearControlRecords();
}

TPoint GetListItemTopLeft(TQUORBaseListView* View, TQUORBaseListItem* Item) {
    if (!View || !Item || !View->Items()) return {};
    // A row scrolled out at the top gets a position above the header: with a header of 18 and a
    // top index of 5, row 3 lies at 18 - 2 * 18 = -18. X is 0, since the list does not scroll
    // sideways.
    int i = View->Items()->IndexOf(Item);
    if (i < 0) return {};
    return {0, View->HeaderHeight() + (i - View->TopIndex()) * View->RowHeight()};
}

}  // namespace quor
