#pragma once
// The system clipboard as Unicode text.

#include <stdexcept>
#include <string>

namespace quor {

// Raised when the clipboard cannot be opened (no platform clipboard).
class EClipboardException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TClipboard {
 public:
  std::string AsText() const;
  void SetAsText(const std::string& Value);
};

TClipboard& Clipboard();

}  // namespace quor
