/*
 * Puts a bar of small buttons beside a list view, through which its row actions can be started
 * with the mouse. Attaching a view creates a button for each offered action the view reports as
 * present, then places the bar along one side of the view. A click is passed to the view's
 * RunAction, and the enabled states come from its ActionIsValid, so the bar holds no rules about
 * rows of its own. The bar and the view point at each other, and both the destructor and
 * Notification take care that neither pointer outlives its target. A separate helper at the end
 * frees what a preview job owns.
 */
#include "controls/QuorListviewNavigator.h"

#include <QPainter>

#include "controls/QuorListView.h"
#include "forms/WinEdits.h"
#include "forms/winbasics.h"
#include "platform/ui/Resources.h"

namespace quor {

namespace {

// Editing gets no button here. FButtons is indexed by action and not by position in this list, so
// slots without a button stay null and loops over them must check.
constexpr TBaseListviewActions kNavigatorActions[] = {lva_Insert, lva_Delete, lva_Copy, lva_CutClipboard,
                                                      lva_CopyClipboard, lva_PasteClipboard};

// Null means no picture: registration skips such an action, and its button is created without a
// glyph. This is the case for lva_Copy.
const char* GlyphName(TBaseListviewActions Action) {
    switch (Action) {
        case lva_Insert: return "LVNAV_NEW";
        case lva_Delete: return "LVNAV_DEL";
        case lva_CutClipboard: return "LVNAV_CUT";
        case lva_CopyClipboard: return "LVNAV_COPY";
        case lva_PasteClipboard: return "LVNAV_PASTE";
        default: return nullptr;
    }
}

// Our own small glyphs: a plus, a cross, scissors, two sheets and a clipboard.
QImage PaintGlyph(TBaseListviewActions Action) {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));  // the bottom-left pixel's colour is transparent
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x20, 0x50, 0x90));
    pen.setWidth(2);
    p.setPen(pen);
    switch (Action) {
        case lva_Insert:
            p.drawLine(8, 3, 8, 13);
            p.drawLine(3, 8, 13, 8);
            break;
        case lva_Delete:
            pen.setColor(QColor(0xB0, 0x20, 0x20));
            // The painter keeps its own copy of the pen, so a changed colour or width takes effect
            // only after setPen.
            p.setPen(pen);
            p.drawLine(4, 4, 12, 12);
            p.drawLine(12, 4, 4, 12);
            break;
        case lva_CutClipboard:
            p.drawEllipse(2, 10, 4, 4);
            p.drawEllipse(10, 10, 4, 4);
            p.drawLine(5, 10, 11, 2);
            p.drawLine(11, 10, 5, 2);
            break;
        case lva_CopyClipboard:
            pen.setWidth(1);
            p.setPen(pen);
            p.drawRect(2, 2, 8, 9);
            // Blanks the part of the back sheet that the front sheet covers, so its lines don't
            // show through.
            p.fillRect(6, 5, 8, 9, Qt::white);
            p.drawRect(6, 5, 8, 9);
            break;
        default:
            pen.setWidth(1);
            p.setPen(pen);
            p.drawRect(3, 3, 10, 11);
            p.fillRect(6, 1, 4, 4, QColor(0x90, 0x90, 0x90));
            break;
    }
    return img;
}

// Strips the accelerator marks from a menu caption for use as a hint: "&Insert" becomes "Insert".
// Doubled ampersands go too.
std::string WithoutAmpersands(std::string S) {
    S.erase(std::remove(S.begin(), S.end(), '&'), S.end());
    return S;
}

}  // namespace

// Names already registered are left alone, so RebuildButtons can call this each time and a picture
// registered earlier under the same name wins.
void RegisterListviewNavigatorGlyphs() {
    for (TBaseListviewActions a : kNavigatorActions)
        if (const char* name = GlyphName(a); name && !HasBitmapResource(name))
            RegisterBitmapResource(name, [a] { return PaintGlyph(a); });
}

TQuorListviewNavigator::TQuorListviewNavigator(TComponent* AOwner) : TQuorPanel(AOwner) {
    SetFrame(false);
    SetBevelOuter(bvNone);
    SetHeight(20);
    SetShowCaption(false);
}

TQuorListviewNavigator::~TQuorListviewNavigator() {
    if (FListview) {
        TQUORBaseListView* list = FListview;
        // Cleared before the view is told, so a call back into SetListview(nullptr) finds nothing
        // to change and returns at once.
        FListview = nullptr;
        list->SetNavigator(nullptr);
    }
}

void TQuorListviewNavigator::Notification(TComponent* AComponent, TOperation Operation) {
    TQuorPanel::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    // The removed component is already being destroyed, so pointers to it are just forgotten, not
    // deleted.
    for (auto& b : FButtons)
        if (b == AComponent) b = nullptr;
    if (AComponent == FListview) FListview = nullptr;
}

// Sets this side of the link only; the view's own navigator pointer is not touched here.
void TQuorListviewNavigator::SetListview(TQUORBaseListView* Value) {
    if (Value == FListview) return;
    FListview = Value;
    if (!FListview) {
        FreeButtons();
        return;
    }
    RebuildButtons();
    PlaceBar();
}

void TQuorListviewNavigator::SetPosition(TNavigatorPosition Value) {
    FPosition = Value;
    if (FListview) PlaceBar();
}

void TQuorListviewNavigator::FreeButtons() {
    for (auto& b : FButtons) {
        delete b;
        b = nullptr;
    }
}

// Compares each slot with what the view offers now and creates or deletes just the difference.
// Must run again when the set of present actions changes.
void TQuorListviewNavigator::RebuildButtons() {
    if (!FListview) return;
    RegisterListviewNavigatorGlyphs();
    bool changed = false;
    for (TBaseListviewActions a : kNavigatorActions) {
        TQuorWinSpeedButton*& b = FButtons[static_cast<size_t>(a)];
        // At design time all the offered buttons appear, whatever the view has handlers for.
        bool present = IsDesigning() || FListview->ActionIsPresent(a);
        if (present && !b) {
            // Children of the bar, freed with it (not owned: the panel's notification would
            // see a half-destroyed button).
            b = new TQuorWinSpeedButton(nullptr);
            b->SetParent(this);
            b->SetTag(static_cast<intptr_t>(a));
            // Reads FListview at click time, so a button kept across a change of view acts on the
            // current one, and does nothing once the view is gone.
            b->OnClick = [this, a](TObject*) {
                if (FListview) FListview->RunAction(a);
            };
            if (const char* name = GlyphName(a))
                if (auto glyph = LoadBitmapResource(name)) b->SetGlyph(*glyph);
            if (!IsDesigning()) {
                std::string hint = WithoutAmpersands(FListview->Captions[static_cast<size_t>(a)]);
                b->SetHint(hint);
                b->SetShowHint(!hint.empty());
            }
            changed = true;
        } else if (!present && b) {
            delete b;
            b = nullptr;
            changed = true;
        }
    }
    if (changed) ArrangeButtons();
    UpdateButtonStates();
}

void TQuorListviewNavigator::UpdateButtonStates() {
    if (!FListview) return;
    for (TBaseListviewActions a : kNavigatorActions)
        if (TQuorWinSpeedButton* b = FButtons[static_cast<size_t>(a)]) b->SetEnabled(FListview->ActionIsValid(a, true));
}

// Packs the existing buttons without gaps, from paste down to insert. Horizontally they run
// leftwards from the right edge: with a client area of 200 by 20 the side is 19, so the first
// lands at x 181 and the next at 162. Vertically the same order runs downwards from the top.
void TQuorListviewNavigator::ArrangeButtons() {
    bool horizontal = FPosition == npTop || FPosition == npBottom;
    int x = ClientWidth();
    int y = 0;
    for (int i = static_cast<int>(lva_PasteClipboard); i >= static_cast<int>(lva_Insert); --i) {
        TQuorWinSpeedButton* b = FButtons[static_cast<size_t>(i)];
        if (!b) continue;
        if (horizontal) {
            int side = ClientHeight() - 1;
            x -= side;
            b->SetBounds(x, 0, side, side);
        } else {
            int w = ClientWidth() - 1;
            b->SetBounds(1, y, w, w);
            y += w;
        }
    }
}

void TQuorListviewNavigator::Resize() {
    TQuorPanel::Resize();
    // Horizontal positions count from the right edge and button sizes follow the client area, so
    // both go stale when the size changes.
    ArrangeButtons();
}

void TQuorListviewNavigator::PlaceBar() {
    if (!FListview) return;
    TAlign al = FListview->Align();
    if (al == alTop || al == alBottom || al == alLeft || al == alRight || al == alClient) {
        static const TAlign sides[] = {alTop, alBottom, alLeft, alRight};
        // Indexed by FPosition, so the table must keep the order of TNavigatorPosition's values.
        SetAlign(sides[static_cast<int>(FPosition)]);
        return;
    }
    if (al != alNone) return;
    // An unaligned view keeps its bounds and the bar goes outside them, 20 pixels thick: for a
    // view with its top at 50, npTop puts the bar at 30.
    TRect r = FListview->BoundsRect();
    switch (FPosition) {
        case npTop: SetBounds(r.Left, r.Top - 20, r.Width(), 20); break;
        case npBottom: SetBounds(r.Left, r.Bottom, r.Width(), 20); break;
        case npLeft: SetBounds(r.Left - 20, r.Top, 20, r.Height()); break;
        case npRight: SetBounds(r.Right, r.Top, 20, r.Height()); break;
    }
    ArrangeButtons();
}

// The job must be the sole owner of these five objects. Each pointer is nulled, so releasing the
// same job twice does no harm.
void ReleasePreviewJob(TQUORPreviewThreadToDo& Job) {
    delete Job.CadArr;
    Job.CadArr = nullptr;
    delete Job.RC;
    Job.RC = nullptr;
    TObject* graphic = Job.Graphic;
    Job.Graphic = nullptr;
    delete graphic;
    TObject* img = Job.Img;
    Job.Img = nullptr;
    delete img;
    TObject* stream = Job.Stream;
    Job.Stream = nullptr;
    delete stream;
}

}  // namespace quor
