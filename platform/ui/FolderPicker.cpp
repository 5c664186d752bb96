/*
 * Asks the user for a folder, either through an installed handler or through Qt's dialog on the
 * user-interface thread, and switches the translation of Qt's own texts. The handler is guarded by
 * gLock; the translator is touched just inside RunOnUiThread.
 */
#include "platform/ui/FolderPicker.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <mutex>

#include "platform/ui/NestedLoop.h"
#include "platform/ui/UiThread.h"

namespace quor {
namespace {
std::mutex gLock;
TFolderPickerHandler gHandler;
std::unique_ptr<QTranslator> gToolkitTexts;
}  // namespace

bool SetDialogLanguage(const std::string& Code) {
  bool loaded = false;
  RunOnUiThread([&] {
    // The old translator goes first, so a failed load below falls back to English.
    if (gToolkitTexts) QCoreApplication::removeTranslator(gToolkitTexts.get());
    gToolkitTexts.reset();
    if (Code.empty() || Code == "en") return;
    auto texts = std::make_unique<QTranslator>();
    if (!texts->load(QString::fromStdString("qtbase_" + Code), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      return;
    loaded = QCoreApplication::installTranslator(texts.get());
    // Qt does not take ownership of an installed translator, so it must be kept alive here.
    if (loaded) gToolkitTexts = std::move(texts);
  });
  return loaded;
}

TFolderPickerHandler SetFolderPickerHandler(TFolderPickerHandler Handler) {
  std::lock_guard guard(gLock);
  std::swap(gHandler, Handler);
  return Handler;
}

bool SelectFolder(const std::string& Title, const std::string& StartFolder, std::string& Folder) {
  TFolderPickerHandler handler;
  {
    std::lock_guard guard(gLock);
    // Copied and called outside the lock, so a handler may itself replace the handler without
    // deadlock.
    handler = gHandler;
  }
  if (handler) return handler(Title, StartFolder, Folder);
  bool ok = false;
  RunOnUiThread([&] {
    THold hold(nullptr, TRoad::NestedLoop);
    TNestedLoopScope nested;
    const QString dir = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(Title),
                                                          QString::fromStdString(StartFolder));
    // A cancelled dialog gives an empty string; Folder then keeps its old value.
    if (!dir.isEmpty()) {
      Folder = dir.toStdString();
      ok = true;
    }
  });
  return ok;
}

}  // namespace quor
