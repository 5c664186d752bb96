#pragma once
// Hint information of labels, edits and buttons: a title and notes shown in a rich hint.

#include <string>

namespace quor {

struct TOfficeHintInfo {
  std::string Title;
  std::string Notes;
  bool ShowHelp = false;
  bool operator==(const TOfficeHintInfo&) const = default;
};

}  // namespace quor
