/*
 * Asks the user a question with custom buttons and returns the ModalResult of the one chosen, or 2
 * when the dialog is dismissed. ShowTaskDialog gives the request to an installed handler if there
 * is one and otherwise runs a Qt dialog through RunOnUiThread while holding the owner. RunQtDialog
 * measures the text first and uses a message box or, for long texts, a scrolling dialog.
 */
#include "platform/ui/TaskDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "platform/ui/Controls.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/UiThread.h"

namespace quor {
namespace {

std::mutex gLock;
// Shared by all threads and read or replaced only under gLock.
TTaskDialogHandler gHandler;

QMessageBox::Icon QtIcon(TTaskDialogIcon icon) {
    switch (icon) {
        case TTaskDialogIcon::Warning: return QMessageBox::Warning;
        case TTaskDialogIcon::Error: return QMessageBox::Critical;
        case TTaskDialogIcon::Information: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

// Room the text may take before it scrolls: half the height of the screen the dialog opens on.
QSize TextRoom(QWidget* parent) {
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // On an area of 1920 x 1080 this gives 640 x 540; on one 900 wide, the width is 600.
    return {std::min(640, area.width() * 2 / 3), area.height() / 2};
}

// A text too long for a message box (a list of thousands of files): the same icon, text and
// buttons, with the text in a box that fits the screen and scrolls.
int RunScrollingDialog(const TTaskDialogRequest& r, QWidget* parent, QSize room) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QString::fromStdString(r.Caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* top = new QHBoxLayout;
    if (r.Icon != TTaskDialogIcon::None) {
        auto* icon = new QLabel(&dialog);
        const QStyle::StandardPixmap pixmap = r.Icon == TTaskDialogIcon::Warning ? QStyle::SP_MessageBoxWarning
                                              : r.Icon == TTaskDialogIcon::Error ? QStyle::SP_MessageBoxCritical
                                                                                 : QStyle::SP_MessageBoxInformation;
        icon->setPixmap(dialog.style()->standardIcon(pixmap).pixmap(32, 32));
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon);
    }
    auto* text = new QLabel(QString::fromStdString(r.Text));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* scroll = new QScrollArea(&dialog);
    scroll->setObjectName("TaskDialogText");
    // The scroll area takes ownership of the label, which was created without a parent.
    scroll->setWidget(text);
    // Lets the label follow the viewport's width, so the text wraps and scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setFixedSize(room);
    top->addWidget(scroll);
    layout->addLayout(top);
    auto* box = new QDialogButtonBox(&dialog);
    int result = 2;
    bool first = true;
    for (const auto& b : r.Buttons) {
        QPushButton* button = box->addButton(QString::fromStdString(b.Caption), QDialogButtonBox::AcceptRole);
        if (first) button->setDefault(true);
        first = false;
        // Copied into each button's lambda, while result and dialog are captured by reference;
        // both outlive the clicks because exec returns before they go out of scope.
        const int value = b.ModalResult;
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &result, value] {
            result = value;
            dialog.accept();
        });
    }
    layout->addWidget(box);
    // Esc and the close box answer cancel.
    TNestedLoopScope nested;
    if (dialog.exec() != QDialog::Accepted) return 2;
    return result;
}

int RunQtDialog(const TTaskDialogRequest& r) {
    QWidget* parent = nullptr;
    // An owner that is not a windowed control, or none at all, leaves the dialog without a parent.
    if (auto* control = dynamic_cast<TWinControl*>(r.Owner)) parent = control->Handle();
    const QSize room = TextRoom(parent);
    // The height of 1 << 20 is practically unlimited, so the result is the full wrapped height.
    // With room for 540 pixels, 50 lines of 16 need 800 and go to the scrolling dialog.
    const QRect needed = QFontMetrics(QApplication::font())
                             .boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap,
                                           QString::fromStdString(r.Text));
    if (needed.height() > room.height()) return RunScrollingDialog(r, parent, room);
    QMessageBox box(QtIcon(r.Icon), QString::fromStdString(r.Caption), QString::fromStdString(r.Text),
                    QMessageBox::NoButton, parent);
    // Pairs each button with its value, since QMessageBox reports a custom button by pointer.
    std::vector<std::pair<QAbstractButton*, int>> buttons;
    for (const auto& b : r.Buttons)
        buttons.emplace_back(box.addButton(QString::fromStdString(b.Caption), QMessageBox::AcceptRole), b.ModalResult);
    if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front().first));
    // Esc and the close box answer cancel, whatever the buttons are.
    QAbstractButton* escape = box.addButton(QMessageBox::Cancel);
    // Hidden from the user but still known to the box as its escape button.
    escape->hide();
    box.setEscapeButton(escape);
    {
        TNestedLoopScope nested;
        box.exec();
    }
    // The escape button is not in this list, so it falls through to 2.
    for (const auto& [button, result] : buttons)
        if (box.clickedButton() == button) return result;
    return 2;
}

}  // namespace

TTaskDialogHandler SetTaskDialogHandler(TTaskDialogHandler Handler) {
    std::lock_guard guard(gLock);
    // After the swap the parameter holds the previous handler, which the caller can keep and
    // install again.
    std::swap(gHandler, Handler);
    return Handler;
}

int ShowTaskDialog(const TTaskDialogRequest& Request) {
    TTaskDialogHandler handler;
    {
        std::lock_guard guard(gLock);
        // Copied so that the call happens outside the lock; a handler that itself shows a dialog
        // or replaces the handler would otherwise deadlock on the mutex.
        handler = gHandler;
    }
    if (handler) return handler(Request);
    int result = 2;
    // The lambda writes to a local by reference, which relies on RunOnUiThread returning only
    // after it has run.
    RunOnUiThread([&] {
        // A wait of its owner: the owner's window, the dialog's parent, is not deleted under it.
        THold hold(Request.Owner, TRoad::NestedLoop);
        result = RunQtDialog(Request);
    });
    return result;
}

}  // namespace quor
