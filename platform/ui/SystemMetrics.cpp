/*
 * Answers metric queries from the running Qt application and falls back to fixed values when there
 * is none, so callers get a usable number either way. The cursor position is asked of an installed
 * reader first and of Qt otherwise.
 */
#include "platform/ui/SystemMetrics.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleHints>

#include "platform/ui/Environment.h"

namespace quor {

namespace {
// Null without a QGuiApplication, which sends the callers to their fallback values.
QStyleHints* Hints() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::styleHints()
                                                                      : nullptr;
}
int ScrollExtent() {
  // Needs a full QApplication, because a plain QGuiApplication has no widget style.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::style())
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return 16;
}
}  // namespace

int DoubleClickTime() {
  QStyleHints* h = Hints();
  return h ? h->mouseDoubleClickInterval() : 500;
}

int DoubleClickWidth() {
  QStyleHints* h = Hints();
  return h ? h->mouseDoubleClickDistance() : 4;
}

int DoubleClickHeight() { return DoubleClickWidth(); }

int DragThreshold() {
  QStyleHints* h = Hints();
  return h ? h->startDragDistance() : 5;
}

int VerticalScrollBarWidth() { return ScrollExtent(); }
int HorizontalScrollBarHeight() { return ScrollExtent(); }

uint64_t GetTickCount() { return UiClock().TickCount(); }

namespace {
std::function<bool(TPoint&)>& CursorPosReader() {
  // Built on first use, so it does not depend on the order in which source files initialize their
  // globals.
  static std::function<bool(TPoint&)> reader;
  return reader;
}
}  // namespace

bool GetCursorPos(TPoint& P) {
  if (CursorPosReader()) return CursorPosReader()(P);
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  QPoint q = QCursor::pos();
  P = {q.x(), q.y()};
  return true;
}

void SetCursorPosReader(std::function<bool(TPoint&)> Reader) { CursorPosReader() = std::move(Reader); }

}  // namespace quor
