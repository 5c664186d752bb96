#pragma once
// Small UTF-8 helpers of the control tree (case-insensitive compare, Qt conversion).

#include <string>

class QString;

namespace quor {

bool SameText(const std::string& A, const std::string& B);
QString ToQ(const std::string& S);
std::string FromQ(const QString& S);

}  // namespace quor
