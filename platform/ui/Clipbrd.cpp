/*
 * Reads and writes the system clipboard as text through Qt, fetching the clipboard on each call.
 */
#include "platform/ui/Clipbrd.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/ui/StringUtils.h"

namespace quor {

namespace {
QClipboard* Board() {
  // A console QCoreApplication, or none at all, fails the cast, so callers get an exception.
  QClipboard* cb = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       ? QGuiApplication::clipboard()
                       : nullptr;
  if (!cb) throw EClipboardException("Cannot open clipboard");
  return cb;
}
}  // namespace

std::string TClipboard::AsText() const { return FromQ(Board()->text()); }

void TClipboard::SetAsText(const std::string& Value) { Board()->setText(ToQ(Value)); }

TClipboard& Clipboard() {
  static TClipboard instance;
  return instance;
}

}  // namespace quor
