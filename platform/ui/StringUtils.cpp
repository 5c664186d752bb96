/*
 * Converts between UTF-8 std::string and QString, and compares strings without regard to case by
 * going through QString.
 */
#include "platform/ui/StringUtils.h"

#include <QString>

namespace quor {

bool SameText(const std::string& A, const std::string& B) {
  return QString::compare(ToQ(A), ToQ(B), Qt::CaseInsensitive) == 0;
}

QString ToQ(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

std::string FromQ(const QString& S) { return S.toStdString(); }

}  // namespace quor
