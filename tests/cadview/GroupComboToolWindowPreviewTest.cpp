// A grouped combo in a tool window shows the preview layer's panel inside its drop-down window,
// in the window's preview group box, instead of a floating preview form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>
#include <filesystem>

#include "cadarchive/ReadCad.h"
#include "cadview/CAD.LayerCompositeAssignment.h"
#include "cadview/GraphicFileFormats.h"
#include "cadview/PreviewStart.h"
#include "cadview/QuorPreview.h"
#include "controls/wingroupcombo.h"
#include "platform/ui/ExtCtrls.h"
#include "support/UiTest.h"

using namespace quor;

namespace {

// Uses explicit sizes and follows one preview from the handler to the screen: the handler paints a
// colour that depends on the row, and a pixel of the grabbed window then tells whether that row's
// picture arrived in the box.
TEST(PreviewForm, ToolWindowComboShowsThePreviewPanelInItsGroupBox) {
    test::EnsureUi();
    InitializePreview();
    TForm form(nullptr);
    form.SetBounds(0, 0, 320, 200);
    auto* c = new TQuorBaseGroupListCombo(&form);
    c->SetParent(&form);
    c->SetBounds(10, 10, 160, 21);
    // Set before the drop-down opens; this is what puts the preview into the group box, so that
    // PreviewForm() stays null.
    c->SetToolWindow(true);
    c->SetDropDownHeight(300);
    c->SetPreviewHeight(120);
    for (const char* name : {"Gruen", "Blau"}) c->Items()->Add(name);
    TTreeListItemBase* green = c->Items()->GetItem(0);
    c->OnNeedPreview = [](TObject*, TTreeListItemBase* i, IListViewPreview* p, bool& handled) {
        TBitmap b(80, 60);
        // Lime for Gruen and blue for other rows, so the colour on screen names the row that was
        // asked for.
        b.Canvas().Brush().Color = i->Caption() == "Gruen" ? clLime : clBlue;
        b.Canvas().FillRect(Rect(0, 0, b.Width(), b.Height()));
        p->SetPicture(b);
        handled = true;
    };
    c->SetAutoPreview(true);
    form.Show();
    form.Handle()->activateWindow();  // the focus watch closes an inactive application's drop-down
    QApplication::processEvents();
    c->SetSelected(green);
    c->DropDown();
    QApplication::processEvents();
    TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->PreviewForm(), nullptr) << "no floating form in a tool window";
    TGroupBox* box = w->PreviewGroupBox();
    // The height is the one given to SetPreviewHeight.
    EXPECT_EQ(box->Height(), 120);
    ASSERT_EQ(box->ControlCount(), 1);
    auto* panel = dynamic_cast<TQUORPreview*>(box->Controls(0));
    ASSERT_NE(panel, nullptr) << "the preview layer's panel";
    EXPECT_EQ(panel->BoundsRect(), box->ClientRect()) << "filling the box";
    EXPECT_EQ(c->Tree()->Preview(), panel);
    // Runs the timer's work at once instead of waiting for it; this asks OnNeedPreview for the
    // selected row's picture.
    c->Tree()->PreviewTimerFired();
    QApplication::processEvents();
    EXPECT_FALSE(panel->Empty());
    // In RGB32 pixels read back with full alpha, so they can be compared directly with qRgb
    // values.
    const QImage shot = w->GrabImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
        std::filesystem::create_directories(dir);
        shot.save(QString(dir) + "/grouped-combo-toolwindow-preview.png");
    }
    // Panel and window have different client origins, so both points go through screen
    // coordinates. With the panel's middle at (180, 400) and the window's origin at (100, 120),
    // the pixel in the grab is (80, 280).
    const TPoint mid = panel->ClientToScreen({panel->Width() / 2, panel->Height() / 2});
    const TPoint origin = w->ClientToScreen({0, 0});
    EXPECT_EQ(shot.pixel(mid.X - origin.X, mid.Y - origin.Y), qRgb(0, 255, 0)) << "the row's picture in the box";
    // A point four pixels below the tree's upper edge must not be green, or the picture would have
    // spread beyond its box.
    const TPoint treeMid = c->Tree()->ClientToScreen({c->Tree()->Width() / 2, 4});
    EXPECT_NE(shot.pixel(treeMid.X - origin.X, treeMid.Y - origin.Y), qRgb(0, 255, 0)) << "the tree above it";
    c->DropUp(true);
    // Closing has to detach the panel from the tree, which the combo can still reach after the
    // drop-down is gone.
    EXPECT_EQ(c->Tree()->Preview(), nullptr);
    // These hooks are global, so they are cleared for the tests that follow in the same process.
    SetGroupComboPreviewFactory(nullptr);
    SetArticleStreamProvider(nullptr);
    SetArticleDrawingProvider(nullptr);
    FinalizeGraphicFileFormats();
}

// With the default sizes (rows 200, preview 220) the window grows by the preview box: the rows
// keep their room and show, the box shows the row's picture. Switched off, the box goes and the
// rows take its room; switched on in the open window, the box gets what the rows leave.
TEST(PreviewForm, ToolWindowComboWithDefaultSizesShowsRowsAndPreview) {
    test::EnsureUi();
    InitializePreview();
    TForm form(nullptr);
    form.SetBounds(0, 0, 320, 200);
    auto* c = new TQuorBaseGroupListCombo(&form);
    c->SetParent(&form);
    c->SetBounds(10, 10, 160, 21);
    c->SetToolWindow(true);
    // The sums below rest on these defaults; a changed default stops the test here and not at a
    // puzzling height later.
    ASSERT_EQ(c->DropDownHeight(), 200);
    ASSERT_EQ(c->PreviewHeight(), 220);
    for (const char* name : {"Gruen", "Blau", "Rot"}) c->Items()->Add(name);
    c->OnNeedPreview = [](TObject*, TTreeListItemBase* i, IListViewPreview* p, bool& handled) {
        TBitmap b(80, 60);
        b.Canvas().Brush().Color = i->Caption() == "Gruen" ? clLime : clBlue;
        b.Canvas().FillRect(Rect(0, 0, b.Width(), b.Height()));
        p->SetPicture(b);
        handled = true;
    };
    c->SetAutoPreview(true);
    form.Show();
    form.Handle()->activateWindow();  // the focus watch closes an inactive application's drop-down
    QApplication::processEvents();
    c->SetSelected(c->Items()->GetItem(0));
    c->DropDown();
    QApplication::processEvents();
    TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
    ASSERT_NE(w, nullptr);
    TQuorTreeListview* t = c->Tree();
    TGroupBox* box = w->PreviewGroupBox();
    EXPECT_EQ(w->Height(), 200 + 220) << "tall enough for the rows and the box";
    EXPECT_EQ(box->Height(), 220);
    // Up to two pixels of the 200 may be lost to the layout.
    EXPECT_GE(t->Height(), 200 - 2) << "the rows keep the drop-down height";
    EXPECT_GE(t->VisibleRowCount(), 1);
    const TRect first = t->ItemDisplayRect(c->Items()->GetItem(0), drBounds);
    // An empty rectangle would pass the next check without the row being shown at all.
    ASSERT_GT(first.Height(), 0);
    EXPECT_LE(first.Bottom, t->ClientHeight()) << "the first row lies inside the tree";
    auto* panel = dynamic_cast<TQUORPreview*>(box->Controls(0));
    ASSERT_NE(panel, nullptr);
    t->PreviewTimerFired();
    QApplication::processEvents();
    EXPECT_FALSE(panel->Empty());

    const QImage shot = w->GrabImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
        std::filesystem::create_directories(dir);
        shot.save(QString(dir) + "/grouped-combo-toolwindow-defaults.png");
    }
    const TPoint origin = w->ClientToScreen({0, 0});
    // Ten pixels from the right edge the sample falls beside the short caption, on the row's
    // background, which has the highlight colour because row 0 is selected.
    const TPoint rowMid = t->ClientToScreen({t->ClientWidth() - 10, first.Top + first.Height() / 2});
    EXPECT_EQ(QColor(shot.pixel(rowMid.X - origin.X, rowMid.Y - origin.Y)), QColor(ToQColor(clHighlight)))
        << "the selected row shows";
    const TPoint mid = panel->ClientToScreen({panel->Width() / 2, panel->Height() / 2});
    EXPECT_EQ(shot.pixel(mid.X - origin.X, mid.Y - origin.Y), qRgb(0, 255, 0)) << "the row's picture in the box";

    // The window stays open during the switch, so w, t, box and panel are still used below.
    c->SetAutoPreview(false);
    EXPECT_FALSE(box->Visible()) << "hidden as the floating form would be";
    EXPECT_EQ(t->Preview(), nullptr) << "the tree lets go of the panel";
    // The tree's lower edge meets the top of the bottom control, so no gap is left where the box
    // was.
    EXPECT_EQ(t->Top() + t->Height(), w->Bottom()->Top()) << "the rows take the box's room";
    c->SetAutoPreview(true);
    EXPECT_TRUE(box->Visible());
    EXPECT_EQ(box->Height(), 220);
    // The same panel comes back; switching off only hid and detached it.
    EXPECT_EQ(t->Preview(), panel);
    c->DropUp(true);

    // Switched on in an open window of the drop-down height: the rows keep at least one row.
    c->SetAutoPreview(false);
    c->DropDown();
    // The window and its box are fetched again after reopening; the earlier pointers belong to the
    // closed drop-down.
    w = c->GetDropDownWnd();
    ASSERT_NE(w, nullptr);
    // Opened without preview, the window has only the rows' 200.
    EXPECT_EQ(w->Height(), 200);
    c->SetAutoPreview(true);
    box = w->PreviewGroupBox();
    EXPECT_GT(box->Height(), 0);
    // A box of the full 220 cannot fit beside the rows here, so it has to be smaller but still
    // visible.
    EXPECT_LT(box->Height(), 220);
    // The first row must still lie completely inside what is left of the tree.
    EXPECT_GE(t->ClientHeight(), t->ItemDisplayRect(c->Items()->GetItem(0), drBounds).Bottom);
    c->DropUp(true);
    SetGroupComboPreviewFactory(nullptr);
    SetArticleStreamProvider(nullptr);
    SetArticleDrawingProvider(nullptr);
    FinalizeGraphicFileFormats();
}

}  // namespace
