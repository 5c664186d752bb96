/*
 * Opens the real modal task dialog and checks how it lays out long and short text. The dialog
 * blocks its caller, so a timer callback queued beforehand inspects it from inside the modal loop
 * and closes it, which lets the result come back.
 */
#include "platform/ui/TaskDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include "support/UiTest.h"

namespace quor {
namespace {

// Shows the real dialog; while it is open, inspect sees it, then it is closed with Esc (cancel).
int ShowAndInspect(const TTaskDialogRequest& r, const std::function<void(QWidget*)>& inspect) {
    bool seen = false;
    std::function<void()> poll = [&] {
        // The first shot may fire before the dialog is up, so the poll re-arms itself every 5 ms
        // until a modal widget exists.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            QTimer::singleShot(5, poll);
            return;
        }
        seen = true;
        inspect(modal);
        modal->close();
    };
    QTimer::singleShot(0, poll);
    const int result = ShowTaskDialog(r);
    EXPECT_TRUE(seen);
    return result;
}

TEST(TaskDialog, LongTextScrollsInABoxThatFitsTheScreen) {
    test::EnsureUi();
    TTaskDialogRequest r;
    r.Caption = "Quorvane Backup 1.19";
    r.Icon = TTaskDialogIcon::Warning;
    r.Buttons = {{"Ja", 0}, {"Nein", 5}};
    r.Text = "The integrity check failed.\n";
    for (int i = 0; i < 3000; ++i) r.Text += "/home/u/Pavi/STAMM/file" + std::to_string(i) + ".dat\n";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // No button is pressed, and 2 is the result expected for such a close.
    EXPECT_EQ(ShowAndInspect(r,
                             [&](QWidget* dialog) {
                                 EXPECT_LE(dialog->sizeHint().height(), screen.height());
                                 EXPECT_LE(dialog->sizeHint().width(), screen.width());
                                 auto* scroll = dialog->findChild<QScrollArea*>("TaskDialogText");
                                 // A failed ASSERT leaves only this lambda, so the helper still
                                 // closes the dialog and the test cannot hang here.
                                 ASSERT_NE(scroll, nullptr);
                                 EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
                             }),
              2);

    r.Text = "Short text.";
    ShowAndInspect(r, [](QWidget* dialog) { EXPECT_EQ(dialog->findChild<QScrollArea*>("TaskDialogText"), nullptr); });
}

}  // namespace
}  // namespace quor
