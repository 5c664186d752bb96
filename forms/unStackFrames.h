#pragma once
// A small window that shows a list of stack frames, opened from the fatal-error dialog with
// Alt+F7.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace quor {

class TfmStackFrame : public TForm {
 public:
  explicit TfmStackFrame(TComponent* AOwner);
  std::string ClassName() const override { return "TfmStackFrame"; }

  TMemo* mmLog;
  TButton* Button1;
  // Ctrl+A selects the whole text.
  void mmLogKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
};

// The process-wide stack-frame list; null when none was recorded.
std::shared_ptr<std::vector<std::string>> StackFrameList();
void SetStackFrameList(std::shared_ptr<std::vector<std::string>> List);

inline constexpr const char* cNoStackFrameList = "<< Keine Liste vorhanden >>";

// Shows the stack-frame window modally: the list, or the single line cNoStackFrameList.
void ShowStackFrames();
// The window while it is shown (for tests and the dialog's own keys); null otherwise.
TfmStackFrame* StackFrameWindow();

}  // namespace quor
