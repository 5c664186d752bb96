#include "platform/ui/TaskDialog.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>

#include "platform/ui/Controls.h"
#include "platform/ui/UiThread.h"

namespace quor {
namespace {

std::mutex gLock;
TTaskDialogHandler gHandler;

QMessageBox::Icon QtIcon(TTaskDialogIcon icon) {
    switch (icon) {
        case TTaskDialogIcon::Warning: return QMessageBox::Warning;
        case TTaskDialogIcon::Error: return QMessageBox::Critical;
        case TTaskDialogIcon::Information: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

int RunQtDialog(const TTaskDialogRequest& r) {
    QWidget* parent = nullptr;
    if (auto* control = dynamic_cast<TWinControl*>(r.Owner)) parent = control->Handle();
    QMessageBox box(QtIcon(r.Icon), QString::fromStdString(r.Caption), QString::fromStdString(r.Text),
                    QMessageBox::NoButton, parent);
    std::vector<std::pair<QAbstractButton*, int>> buttons;
    for (const auto& b : r.Buttons)
        buttons.emplace_back(box.addButton(QString::fromStdString(b.Caption), QMessageBox::AcceptRole), b.ModalResult);
    if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front().first));
    // Esc and the close box answer cancel, whatever the buttons are.
    QAbstractButton* escape = box.addButton(QMessageBox::Cancel);
    escape->hide();
    box.setEscapeButton(escape);
    box.exec();
    for (const auto& [button, result] : buttons)
        if (box.clickedButton() == button) return result;
    return 2;
}

}  // namespace

TTaskDialogHandler SetTaskDialogHandler(TTaskDialogHandler Handler) {
    std::lock_guard guard(gLock);
    std::swap(gHandler, Handler);
    return Handler;
}

int ShowTaskDialog(const TTaskDialogRequest& Request) {
    TTaskDialogHandler handler;
    {
        std::lock_guard guard(gLock);
        handler = gHandler;
    }
    if (handler) return handler(Request);
    int result = 2;
    RunOnUiThread([&] { result = RunQtDialog(Request); });
    return result;
}

}  // namespace quor
