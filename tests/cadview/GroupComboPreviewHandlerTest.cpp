// A grouped combo's preview panel freed by one of its own handlers while the drop-down is open:
// neither the panel, the tree nor the combo touches it afterwards, and the combo goes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

#include <functional>

#include "cadview/PreviewStart.h"
#include "cadview/QuorPreview.h"
#include "controls/wingroupcombo.h"
#include "platform/ui/Forms.h"
#include "support/UiTest.h"

using namespace quor;

namespace {

TEST(GroupComboPreviewHandlers, HandlersThatFreeThePreviewPanel) {
    test::EnsureUi();
    InitializePreview();
    struct Case {
        const char* name;
        // Arms the freeing handler and drives the event that runs it.
        std::function<void(TQuorBaseGroupListCombo*, TQUORPreview*&)> run;
    };
    const Case cases[] = {
        {"context menu handler",
         [](TQuorBaseGroupListCombo*, TQUORPreview*& panel) {
             // The handler lives in the panel: everything it needs is read before the panel goes.
             panel->OnAutoPopup = [&panel](TObject*, TPopupMenu*) {
                 TQUORPreview* victim = panel;
                 panel = nullptr;
                 delete victim;
             };
             QWidget* w = panel->Handle();
             QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
             QApplication::sendEvent(w, &e);
         }},
        {"preview handler",
         [](TQuorBaseGroupListCombo* c, TQUORPreview*& panel) {
             c->OnNeedPreview = [&panel](TObject*, TTreeListItemBase*, IListViewPreview*, bool& handled) {
                 delete panel;
                 panel = nullptr;
                 handled = false;
             };
             QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
             QApplication::sendEvent(c->Tree()->Handle(), &down);
             c->Tree()->PreviewTimerFired();
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TForm form(nullptr);
        form.SetBounds(0, 0, 320, 200);
        auto* c = new TQuorBaseGroupListCombo(&form);
        c->SetParent(&form);
        c->SetBounds(10, 10, 160, 21);
        for (const char* name : {"Gruen", "Blau", "Rot"}) c->Items()->Add(name);
        int asked = 0;
        c->OnNeedPreview = [&asked](TObject*, TTreeListItemBase*, IListViewPreview*, bool& handled) {
            ++asked;
            handled = false;
        };
        c->SetAutoPreview(true);
        form.Show();
        // An active form: the combo's focus watch closes a drop-down of an inactive application.
        form.Handle()->activateWindow();
        QApplication::processEvents();
        c->SetSelected(c->Items()->GetItem(0));
        c->DropDown();
        QApplication::processEvents();
        TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
        ASSERT_NE(w, nullptr);
        TQUORPreview* panel = dynamic_cast<TQUORPreview*>(w->PreviewPanel());
        ASSERT_NE(panel, nullptr);
        k.run(c, panel);
        QApplication::processEvents();
        EXPECT_EQ(panel, nullptr) << "the handler ran";
        EXPECT_EQ(c->Tree()->Preview(), nullptr) << "the tree forgot the panel";
        // The combo goes on: another row, closed, opened again with a new panel.
        c->OnNeedPreview = [&asked](TObject*, TTreeListItemBase*, IListViewPreview*, bool& handled) {
            ++asked;
            handled = false;
        };
        c->SetSelected(c->Items()->GetItem(2));
        c->DropUp(true);
        // The offscreen platform leaves no window active once the drop-down closes (a window
        // manager hands it back to the form); the focus watch would close the next drop-down.
        form.Handle()->activateWindow();
        QApplication::processEvents();
        asked = 0;
        c->DropDown();
        QApplication::processEvents();
        ASSERT_NE(c->GetDropDownWnd(), nullptr);
        EXPECT_NE(c->GetDropDownWnd()->PreviewPanel(), nullptr);
        c->Tree()->PreviewTimerFired();
        EXPECT_GE(asked, 1) << "the new panel is asked for the row";
        c->DropUp(true);
        QApplication::processEvents();
    }
    SetGroupComboPreviewFactory(nullptr);
}

}  // namespace
