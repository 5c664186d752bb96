/*
 * Shows a recorded list of stack frames in a modal window. The list is a shared pointer set
 * beforehand by SetStackFrameList(); ShowStackFrames() builds the form, fills the memo, runs it
 * and frees it, publishing the window pointer only meanwhile.
 */
#include "forms/unStackFrames.h"

#include "base/Basics.h"

namespace quor {

namespace {
std::shared_ptr<std::vector<std::string>> gList;
TfmStackFrame* gWindow = nullptr;
}  // namespace

std::shared_ptr<std::vector<std::string>> StackFrameList() { return gList; }
// Shares the vector with the caller, so later changes to it show up the next time the window
// opens.
void SetStackFrameList(std::shared_ptr<std::vector<std::string>> List) { gList = std::move(List); }
TfmStackFrame* StackFrameWindow() { return gWindow; }

TfmStackFrame::TfmStackFrame(TComponent* AOwner) : TForm(AOwner) {
  SetName("fmStackFrame");
  SetCaption("Stack Frames");
  Font().SetName("Tahoma");
  Font().SetSize(8);
  SetClientWidth(ScaleByDpiIfEnabled(426));
  SetClientHeight(ScaleByDpiIfEnabled(374));
  SetPosition(poScreenCenter);
  mmLog = new TMemo(this);
  mmLog->SetName("mmLog");
  mmLog->SetParent(this);
  mmLog->SetBounds(8, 8, 410, 358);
  mmLog->SetAnchors(akLeft | akTop | akRight | akBottom);
  mmLog->SetScrollBars(TScrollStyle::ssVertical);
  mmLog->SetReadOnly(true);
  mmLog->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
    mmLogKeyDown(Sender, Key, Shift);
  };
  Button1 = new TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("Email");
  Button1->SetBounds(343, 344, 75, 25);
  Button1->SetAnchors(akRight | akBottom);
  Button1->SetVisible(false);
}

void TfmStackFrame::mmLogKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
  if (Key == 'A' && (Shift & ssCtrl)) {
    mmLog->SelectAll();
    // Zeroing the key marks it as used, so later handlers do not act on it.
    Key = 0;
  }
}

void ShowStackFrames() {
  auto* form = new TfmStackFrame(Application);
  gWindow = form;
  try {
    if (!gList || gList->empty()) form->mmLog->SetLines({cNoStackFrameList});
    else form->mmLog->SetLines(*gList);
    form->ShowModal();
  } catch (...) {
    // The pointer is cleared before the delete on both ways out, so StackFrameWindow() does not
    // hand out a freed form.
    gWindow = nullptr;
    delete form;
    throw;
  }
  gWindow = nullptr;
  delete form;
}

}  // namespace quor
