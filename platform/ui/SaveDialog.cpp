/*
 * Asks for a save path with Qt's dialog, unless a handler is set, which then answers the whole
 * call, default extension included.
 */
#include "platform/ui/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "platform/ui/NestedLoop.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {

TSaveFileHandler& Handler() {
  static TSaveFileHandler h;
  return h;
}

// "Name|*.a|Other|*.*" -> "Name (*.a);;Other (*.*)"
QString QtFilter(const std::string& Filter) {
  QStringList parts = ToQ(Filter).split('|');
  QStringList out;
  // "*.a;*.b" becomes "(*.a *.b)"; a last part without a partner is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return out.join(";;");
}

}  // namespace

bool PromptForSaveFile(const std::string& Title, const std::string& Filter, const std::string& DefaultExt,
                       std::string& FileName) {
  if (Handler()) return Handler()(Title, Filter, DefaultExt, FileName);
  QString name;
  {
    // On no object, so every release waits while the dialog is open. Declared first, it outlasts
    // the nested loop.
    THold hold(nullptr, TRoad::NestedLoop);
    TNestedLoopScope nested;
    name = QFileDialog::getSaveFileName(nullptr, ToQ(Title), ToQ(FileName), QtFilter(Filter));
  }
  if (name.isEmpty()) return false;
  // With "TXT", "list" becomes "list.txt" while "list.md" stays.
  if (!DefaultExt.empty() && QFileInfo(name).suffix().isEmpty()) name += "." + ToQ(DefaultExt).toLower();
  FileName = FromQ(name);
  return true;
}

TSaveFileHandler SetSaveFileHandler(TSaveFileHandler H) {
  std::swap(Handler(), H);
  return H;
}

}  // namespace quor
