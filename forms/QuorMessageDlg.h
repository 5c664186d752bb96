#pragma once
// The framework's message box: caption, text, icon, a row of buttons with translated captions,
// a default and a cancel button, optional check boxes and a box for not showing the message
// again, whose answer is remembered per message. Ctrl+C copies the dialog's text.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/Basics.Types.h"
#include "base/System.h"
#include "forms/WinLabel.h"
#include "forms/winbase.h"

namespace quor {

class TMemo;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };
using TMsgDlgButtons = uint16_t;  // bit = button ordinal
constexpr TMsgDlgButtons MsgDlgBit(TMsgDlgBtn B) { return static_cast<TMsgDlgButtons>(1u << B); }
inline TMsgDlgButtons MsgDlgButtons(std::initializer_list<TMsgDlgBtn> List) {
  TMsgDlgButtons s = 0;
  for (TMsgDlgBtn b : List) s |= MsgDlgBit(b);
  return s;
}
inline bool HasButton(TMsgDlgButtons S, TMsgDlgBtn B) { return (S & MsgDlgBit(B)) != 0; }

// The caller's button caption: may replace the caption it is given.
using TGetBtnCaptionProc = std::function<void(TMsgDlgBtn Button, std::string& Caption)>;

class TMsgDlgConfigCheckBoxConfig {
 public:
  explicit TMsgDlgConfigCheckBoxConfig(const std::string& aCaption) : Caption(aCaption) {}
  std::string Caption;
  bool Checked = false;
};

class TMsgDlgConfig {
 public:
  TMsgDlgConfig() = default;
  static std::unique_ptr<TMsgDlgConfig> CreateConfirmation(const std::string& aMsg);

  std::string Head;
  std::string Msg;
  TMsgDlgType DlgType = mtWarning;
  TMsgDlgButtons Buttons = 0;
  int32_t HelpCtx = 0;
  int32_t X = -1;
  int32_t Y = -1;
  std::string HelpFileName;
  TMsgDlgBtn DefaultButton = mbYes;
  bool AF9 = false;
  std::string DontShowAgainID;
  bool DontShowAgainDefault = false;
  TGetBtnCaptionProc OnGetBtnCaption;
  std::vector<std::unique_ptr<TMsgDlgConfigCheckBoxConfig>> Checkboxes;
};

// Tables of the buttons.
const char* MsgDlgButtonName(TMsgDlgBtn B);
// The translated standard caption; empty for mbClose.
std::string MsgDlgButtonCaption(TMsgDlgBtn B);
TModalResult MsgDlgButtonResult(TMsgDlgBtn B);
std::string MsgDlgTypeCaption(TMsgDlgType T);
// The button that is the default and the one that Esc presses (none: -1).
TMsgDlgBtn MsgDlgDefaultButton(TMsgDlgButtons Buttons, TMsgDlgBtn Wanted);
int MsgDlgCancelButton(TMsgDlgButtons Buttons);

// Messages of other threads can be taken by a registered handler
// ({DF76585B-C7C3-4046-854B-80B3A23E36A4}); none is registered in the programs.
class IQuorThreadDialogHandling : public virtual IInterface {
 public:
  static constexpr TGUID IID = "{DF76585B-C7C3-4046-854B-80B3A23E36A4}"_guid;
  virtual bool IsActive() = 0;
  virtual void HandleMessage(uint64_t ThreadId, const std::string& Msg) = 0;
  virtual void Op3() {}
  virtual void Op4() {}
  virtual void Op5() {}
  virtual void Op6() {}
  virtual void Op7() {}
  virtual bool IsWorkerThread(uint64_t ThreadId) = 0;
};

// Where remembered answers live: the autosave file's DontShowMessageDlg element.
class IDontShowAgainStore {
 public:
  virtual ~IDontShowAgainStore() = default;
  // False when no entry exists. HasResult false: the entry lacks its ModalResult.
  virtual bool Find(const std::string& Id, bool& DontShowAgain, int& Result, bool& HasResult) = 0;
  // Finds or creates the entry.
  virtual void Store(const std::string& Id, bool DontShowAgain, int Result) = 0;
};
// Installs the store; null: the autosave document again. Returns the previous one.
std::shared_ptr<IDontShowAgainStore> SetDontShowAgainStore(std::shared_ptr<IDontShowAgainStore> Store);

class TQuorMessageForm : public TQuorBaseForm {
 public:
  explicit TQuorMessageForm(TComponent* AOwner);
  ~TQuorMessageForm() override;
  std::string ClassName() const override { return "TQuorMessageForm"; }

  TQuorWinLabel* lblMessage = nullptr;
  // The scrolling text area that takes the place of lblMessage for a text too large for the screen.
  TMemo* memMessage = nullptr;
  bool AltF9 = false;
  TMsgDlgButtons Buttons = 0;
  // What the Help button opens in the application's help.
  int HelpContext = 0;
  std::string HelpFile;

  // Side by side with 4 pixels between, the row centred, 25 pixels above the bottom.
  void ArrangeButtons();
  // The text Ctrl+C copies.
  std::string DialogText();
  void CopyToClipboard();

 protected:
  void DoShow() override;
  void DoClose(TCloseAction& Action) override;
  void HandleKeyDown(uint16_t& Key, TShiftState Shift);
  void HandleKeyPress(char16_t& Key);
  // Right-to-left: the children change sides once, texts read from the right.
  void MirrorForRightToLeft();

 private:
  // Every pause on show gets its resume, also when the form ends without closing.
  void ResumeTrackers();
  bool fTrackersPaused = false;
};

// Builds the form of a configuration (not shown).
std::unique_ptr<TQuorMessageForm> CreateMessageForm(TMsgDlgConfig& Config);

int MessageDlgByConfig(TMsgDlgConfig& Config);
int QuorMessageDlgFull(const std::string& Head, const std::string& Msg, TMsgDlgType DlgType,
                       TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                       const std::string& HelpFileName, TMsgDlgBtn DefaultButton, bool AF9,
                       const std::string& DontShowAgainID, bool DontShowAgainDefault,
                       const TGetBtnCaptionProc& OnGetBtnCaption);
int QuorMessageDlgHead(const std::string& Head, const std::string& Msg, TMsgDlgType DlgType,
                       TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton,
                       const std::string& DontShowAgainID = {}, bool DontShowAgainDefault = false);
int QuorMessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                   TMsgDlgBtn DefaultButton, const std::string& DontShowAgainID = {},
                   bool DontShowAgainDefault = false, const TGetBtnCaptionProc& OnGetBtnCaption = {});
int QuorShowMessage(const std::string& Msg, TMsgDlgType DlgType = mtInformation,
                    const std::string& DontShowAgainID = {}, bool DontShowAgainDefault = false);
// The same message without waiting for its answer: shown, and freed when the user closes it
// or with its owner (the form it tells about), whichever comes first.
void QuorShowNotice(const std::string& Msg, TMsgDlgType DlgType = mtInformation, TComponent* Owner = nullptr);
bool IsCtrlKeyDown();

}  // namespace quor
