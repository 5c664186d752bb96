/*
 * Builds message dialogs from a TMsgDlgConfig and returns the modal result they end with. The
 * shorter entry points fill a config and end in MessageDlgByConfig, which first tries to do
 * without a window, through the thread handler or a remembered answer, then moves to the
 * user-interface thread, has CreateMessageForm measure and build the form, adds check boxes and
 * shows it modally. Afterwards the answer and the box states are stored. QuorShowNotice uses the
 * same builder but shows the form without waiting for an answer. The store for remembered answers
 * and the cache of caption widths are shared by the whole process.
 */
#include "forms/QuorMessageDlg.h"

#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QWidget>
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <thread>

#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"
#include "base/Quor.Dependency.Container.h"
#include "files/PerformanceTracker.h"
#include "forms/FormText.h"
#include "forms/FormsAutosave.h"
#include "forms/WinEdits.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Clipbrd.h"
#include "platform/ui/ImageCtrl.h"
#include "platform/ui/StringUtils.h"
#include "platform/ui/SystemMetrics.h"
#include "platform/ui/UiThread.h"

namespace quor {

namespace {

// Longer texts are not measured: they always go into the scrolling text area.
constexpr size_t kMeasuredTextLimit = 8192;
// A word longer than this (in bytes) lets the scrolling text area break anywhere.
constexpr size_t kLongWord = 256;

// Counts bytes, not characters, and ends a word at a space, tab, CR or LF. For "ab cde" the runs
// reach 2 and 3, so the result is 3; an empty text gives 0.
size_t LongestWord(const std::string& S) {
  size_t longest = 0, run = 0;
  for (unsigned char c : S) {
    run = (c == ' ' || c == '\t' || c == '\n' || c == '\r') ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// Caption is the default text handed to FormText together with TextId; Result is what the dialog
// returns when the button is pressed.
struct TButtonEntry {
  const char* Name;
  const char* Caption;
  int TextId;
  TModalResult Result;
};

// Indexed directly with a TMsgDlgBtn, so the rows must stay in the order of that enum. Help has
// result 0, so pressing it does not end the dialog.
constexpr std::array<TButtonEntry, 12> cButtons{{
    {"Yes", "&Ja", 38448, 6},
    {"No", "&Nein", 38449, 7},
    {"OK", "&OK", 38450, 1},
    {"Cancel", "&Abbrechen", 38451, 2},
    {"Abort", "&Abbrechen", 38452, 3},
    {"Retry", "&Wiederholen", 38453, 4},
    {"Ignore", "&Ignorieren", 38454, 5},
    {"All", "A&lle", 38455, 12},
    {"NoToAll", "Alle Nein", 38456, 13},
    {"YesToAll", "Alle Ja", 38457, 14},
    {"Help", "&Hilfe", 38458, 0},
    {"", "", 0, 0},
}};

// Remembered answers under DontShowMessageDlg / <id> of the autosave document.
class TAutosaveDontShowStore : public IDontShowAgainStore {
 public:
  // False when there is no entry for Id. An entry without a readable ModalResult counts as found
  // but leaves HasResult false, and MessageDlgByConfig then falls back on the default button.
  bool Find(const std::string& Id, bool& DontShowAgain, int& Result, bool& HasResult) override {
    TQuorXMLNode* root = FormsAutosaveXml()->DocumentNode();
    TQuorXMLNode* list = root ? root->GetElementByTagName("DontShowMessageDlg") : nullptr;
    TQuorXMLNode* entry = list ? list->GetElementByTagName(Id) : nullptr;
    if (!entry) return false;
    DontShowAgain = entry->GetBoolAttributeDef("DontShowAgain", false);
    int32_t value = 0;
    HasResult = entry->HasAttribute("ModalResult") && entry->GetIntAttribute("ModalResult", value);
    Result = value;
    return true;
  }
  // Creates missing nodes on the way and overwrites an earlier answer for the same Id.
  void Store(const std::string& Id, bool DontShowAgain, int Result) override {
    TQuorXMLNode* entry = FormsAutosaveXml()
                              ->DocumentNode()
                              ->GetElementByTagNameorCreate("DontShowMessageDlg")
                              ->GetElementByTagNameorCreate(Id);
    entry->SetBoolAttribute("DontShowAgain", DontShowAgain);
    entry->SetIntAttribute("ModalResult", Result);
  }
};

// Returned by reference so that SetDontShowAgainStore can replace the content. The autosave store
// is created on first use.
std::shared_ptr<IDontShowAgainStore>& StoreSlot() {
  static std::shared_ptr<IDontShowAgainStore> store = std::make_shared<TAutosaveDontShowStore>();
  return store;
}

// Widths of the standard captions + 8, measured once per process and font.
std::mutex gWidthLock;
std::map<std::string, int> gCaptionWidths;

int CachedCaptionWidth(TCanvas& Canvas, TMsgDlgBtn B) {
  std::string caption = MsgDlgButtonCaption(B);
  // The caption is part of the key, so a change of language measures anew instead of returning the
  // width of the old text.
  std::string key = Canvas.Font().Name() + "|" + std::to_string(Canvas.Font().Size()) + "|" + caption;
  std::lock_guard lock(gWidthLock);
  auto it = gCaptionWidths.find(key);
  if (it != gCaptionWidths.end()) return it->second;
  TRect r = Rect(0, 0, 0, 0);
  Canvas.DrawText(caption, r, DT_CALCRECT | DT_LEFT | DT_SINGLELINE);
  int w = r.Right - r.Left + 8;
  gCaptionWidths[key] = w;
  return w;
}

// Drops the accelerator marks: "A&lle" becomes "Alle".
std::string WithoutAmpersands(std::string S) {
  S.erase(std::remove(S.begin(), S.end(), '&'), S.end());
  return S;
}

// The system icons as 32 x 32 pictures of our own.
QImage DialogIcon(TMsgDlgType T, int Size) {
  // The null image tells CreateMessageForm to leave out the icon and its space.
  if (T == mtCustom) return {};
  QImage img(Size, Size, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill;
  QString sign;
  switch (T) {
    case mtWarning: fill = QColor(245, 190, 0); sign = "!"; break;
    case mtError: fill = QColor(210, 40, 40); sign = "X"; break;
    case mtInformation: fill = QColor(30, 110, 210); sign = "i"; break;
    default: fill = QColor(30, 110, 210); sign = "?"; break;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  if (T == mtWarning) {
    QPolygonF tri;
    tri << QPointF(Size / 2.0, 1) << QPointF(Size - 1, Size - 2) << QPointF(1, Size - 2);
    p.drawPolygon(tri);
  } else {
    p.drawEllipse(QRectF(1, 1, Size - 2, Size - 2));
  }
  QFont f;
  f.setBold(true);
  // At size 32 the font is 20 pixels high. On the warning triangle the sign's box starts 4 pixels
  // lower, since that shape is narrow at the top.
  f.setPixelSize(Size * 5 / 8);
  p.setFont(f);
  p.setPen(T == mtWarning ? Qt::black : Qt::white);
  p.drawText(QRect(0, T == mtWarning ? Size / 8 : 0, Size, Size - (T == mtWarning ? Size / 8 : 0)),
             Qt::AlignCenter, sign);
  return img;
}

}  // namespace

std::unique_ptr<TMsgDlgConfig> TMsgDlgConfig::CreateConfirmation(const std::string& aMsg) {
  auto c = std::make_unique<TMsgDlgConfig>();
  c->DlgType = mtConfirmation;
  c->Buttons = MsgDlgButtons({mbYes, mbNo});
  c->Msg = aMsg;
  return c;
}

const char* MsgDlgButtonName(TMsgDlgBtn B) { return cButtons[B].Name; }

std::string MsgDlgButtonCaption(TMsgDlgBtn B) {
  // This button has no text to look up, so it starts without a caption.
  if (B == mbClose) return {};
  return FormText(cButtons[B].Caption, 5, cButtons[B].TextId);
}

TModalResult MsgDlgButtonResult(TMsgDlgBtn B) { return cButtons[B].Result; }

std::string MsgDlgTypeCaption(TMsgDlgType T) {
  switch (T) {
    case mtWarning: return FormText("Warnung", 5, 38444);
    case mtError: return FormText("Fehler", 5, 38445);
    case mtInformation: return FormText("Information", 5, 38446);
    case mtConfirmation: return FormText("Bestätigung", 5, 38447);
    case mtCustom: return Application ? Application->Title() : std::string();
  }
  return {};
}

// Takes the wanted button, then OK, then Yes. mbRetry is returned without a check; if it is absent
// too, CreateMessageForm finds no match and marks no default button.
TMsgDlgBtn MsgDlgDefaultButton(TMsgDlgButtons Buttons, TMsgDlgBtn Wanted) {
  if (HasButton(Buttons, Wanted)) return Wanted;
  if (HasButton(Buttons, mbOK)) return mbOK;
  if (HasButton(Buttons, mbYes)) return mbYes;
  return mbRetry;
}

// The order decides which button Esc presses: with Yes, No and Cancel it is Cancel, with OK alone
// it is OK. The result is an int because -1 stands for none.
int MsgDlgCancelButton(TMsgDlgButtons Buttons) {
  for (TMsgDlgBtn b : {mbAbort, mbCancel, mbNo, mbOK})
    if (HasButton(Buttons, b)) return b;
  return -1;
}

std::shared_ptr<IDontShowAgainStore> SetDontShowAgainStore(std::shared_ptr<IDontShowAgainStore> Store) {
  auto old = StoreSlot();
  // Null brings back the autosave store, so the slot does not become empty.
  StoreSlot() = Store ? std::move(Store) : std::make_shared<TAutosaveDontShowStore>();
  return old;
}

// GetKeyState sets the high bit of its 16-bit result while the key is down, which makes it
// negative.
bool IsCtrlKeyDown() { return GetKeyState(VK_CONTROL) < 0; }

// ---------------------------------------------------------------- TQuorMessageForm

TQuorMessageForm::TQuorMessageForm(TComponent* AOwner) : TQuorBaseForm(AOwner, TCreateNew{}) {
  SetPosition(poMainFormCenter);
  SetBorderStyle(bsDialog);
  // Lets the form see keys before the focused control, so the shortcuts work wherever the focus
  // is.
  SetKeyPreview(true);
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) { HandleKeyDown(Key, Shift); };
  OnKeyPress = [this](TObject*, char16_t& Key) { HandleKeyPress(Key); };
}

// Covers a form that is freed without being closed; after a normal close it changes nothing.
TQuorMessageForm::~TQuorMessageForm() { ResumeTrackers(); }

void TQuorMessageForm::ArrangeButtons() {
  std::vector<TCustomButton*> list;
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TCustomButton*>(Controls(i))) list.push_back(b);
  if (list.empty()) return;
  // Control order need not match the order on screen, so the left edge decides. The stable sort
  // keeps buttons at the same position in control order.
  std::stable_sort(list.begin(), list.end(), [](TControl* a, TControl* b) { return a->Left() < b->Left(); });
  int sum = 0;
  for (auto* b : list) sum += b->Width();
  // Centres the row with gaps of 4: two buttons of 80 in a client width of 400 start at 200 - 164
  // / 2 = 118 and at 202.
  int x = ClientWidth() / 2 - (sum + 4 * (static_cast<int>(list.size()) - 1)) / 2;
  for (auto* b : list) {
    b->SetBounds(x, ClientHeight() - b->Height() - 25, b->Width(), b->Height());
    x += b->Width() + 4;
  }
}

// Sets out title, message and button captions as plain text between dashed rules. The message
// comes from the label or the text area, whichever CreateMessageForm made.
std::string TQuorMessageForm::DialogText() {
  const std::string line = std::string(27, '-') + "\r\n";
  std::string buttons;
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TCustomButton*>(Controls(i))) buttons += WithoutAmpersands(b->Caption()) + "   ";
  std::string msg = lblMessage ? lblMessage->Caption() : memMessage ? memMessage->Text() : std::string();
  return line + Caption() + "\r\n" + line + msg + "\r\n" + line + buttons + "\r\n" + line;
}

void TQuorMessageForm::CopyToClipboard() { Clipboard().SetAsText(DialogText()); }

// Esc is handled here only when no button takes it; otherwise the button marked with SetCancel
// answers. Alt+F9 ends the dialog with 255, and only if the config asked for it.
void TQuorMessageForm::HandleKeyDown(uint16_t& Key, TShiftState Shift) {
  if ((Shift & ssCtrl) && (Key == 'C' || Key == 'c')) {
    QApplication::beep();
    CopyToClipboard();
  } else if (AltF9 && (Shift & ssAlt) && Key == VK_F9) {
    SetModalResult(255);
  } else if (Key == VK_ESCAPE && MsgDlgCancelButton(Buttons) < 0) {
    // No cancel button takes Esc: the dialog ends with abort.
    SetModalResult(mrAbort);
    Key = 0;
  }
}

// 1 and 0 answer Yes and No whatever the language of the captions. Without the matching button the
// key passes on unchanged.
void TQuorMessageForm::HandleKeyPress(char16_t& Key) {
  if (Key == u'1' && HasButton(Buttons, mbYes)) {
    SetModalResult(mrYes);
    Key = 0;
  } else if (Key == u'0' && HasButton(Buttons, mbNo)) {
    SetModalResult(mrNo);
    Key = 0;
  }
}

void TQuorMessageForm::DoShow() {
  TPerformanceTracker::PauseAllTrackers();
  fTrackersPaused = true;
  TQuorBaseForm::DoShow();
  if (IsRightToLeftLanguage()) MirrorForRightToLeft();
  BringToFront();
}

// Calling this twice would undo it: in a width of 400 a control at 16, 100 wide, moves to 284 and
// then back to 16. Running it on show lets the check boxes, added after the form is built, change
// sides too.
void TQuorMessageForm::MirrorForRightToLeft() {
  SetBiDiMode(bdRightToLeft);
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    c->SetLeft(ClientWidth() - c->Left() - c->Width());
    if (auto* l = dynamic_cast<TCustomLabel*>(c)) l->SetAlignment(taRightJustify);
  }
}

void TQuorMessageForm::DoClose(TCloseAction& Action) {
  TQuorBaseForm::DoClose(Action);
  ResumeTrackers();
}

void TQuorMessageForm::ResumeTrackers() {
  if (!fTrackersPaused) return;
  // Cleared first, since both DoClose and the destructor come here and one pause must be matched
  // by one resume.
  fTrackersPaused = false;
  TPerformanceTracker::ResumeAllTrackers();
}

// ---------------------------------------------------------------- building

std::unique_ptr<TQuorMessageForm> CreateMessageForm(TMsgDlgConfig& Config) {
  auto form = std::make_unique<TQuorMessageForm>(Application);
  TQuorMessageForm& f = *form;
  f.AltF9 = Config.AF9;
  f.Buttons = Config.Buttons;
  TCanvas& canvas = f.Canvas();
  // The sizes below are measured on the canvas, so it must carry the font of the form.
  canvas.Font().Assign(f.Font());

  // Mean width of the 52 letters. Distances are then dialog units, quarters of this width and
  // eighths of the height: with 8 and 16 the margins are 16 and a button is at least 100 wide and
  // 28 high.
  int cx = canvas.TextWidth("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
  int cy = canvas.TextHeight("A");
  const int hMargin = MulDiv(8, cx, 4), vMargin = MulDiv(8, cy, 8);
  const int hSpacing = MulDiv(10, cx, 4), vSpacing = MulDiv(10, cy, 8);
  const int btnHeight = MulDiv(14, cy, 8), btnSpacing = MulDiv(4, cx, 4);
  int btnWidth = MulDiv(50, cx, 4);

  int btnCount = 0;
  for (int b = mbYes; b <= mbClose; ++b) {
    auto btn = static_cast<TMsgDlgBtn>(b);
    if (!HasButton(Config.Buttons, btn)) continue;
    ++btnCount;
    std::string custom;
    // Asked here for the width and again below for the caption shown, so the callback must give
    // the same text both times.
    if (Config.OnGetBtnCaption) Config.OnGetBtnCaption(btn, custom);
    int measured = 0;
    if (!custom.empty()) {
      TRect r = Rect(0, 0, 0, 0);
      canvas.DrawText(custom, r, DT_CALCRECT | DT_LEFT | DT_SINGLELINE);
      measured = r.Width() + 8;
    }
    // The buttons share one width, the largest found. A custom caption that does not widen it
    // leaves the standard one to be measured as well.
    if (measured > btnWidth)
      btnWidth = measured;
    else if (int std = CachedCaptionWidth(canvas, btn); std > btnWidth)
      btnWidth = std;
  }

  int screenW = Screen ? Screen->Width() : 1920;
  const TRect work = Screen ? Screen->WorkAreaRect() : Rect(0, 0, 1920, 1040);
  // Half the screen, but 450 at most: 450 on a screen 1920 wide, 400 on one of 800.
  const int wrapWidth = std::min(screenW / 2, 450);
  QImage icon = DialogIcon(Config.DlgType, ScaleByDpi(32));
  const int iconW = icon.isNull() ? 0 : ScaleByDpi(32) + hSpacing;
  // Three buttons of 100 with gaps of 8 need 316. The max keeps the gap count from going negative
  // when there are no buttons.
  int groupW = btnCount * btnWidth + std::max(0, btnCount - 1) * btnSpacing;
  // What the dialog needs besides the text: frame, buttons, margins and the check boxes that
  // MessageDlgByConfig adds below the buttons.
  const int frameW = f.Width() - f.ClientWidth(), frameH = f.Height() - f.ClientHeight();
  int boxesH = 0;
  if (!Config.DontShowAgainID.empty()) boxesH += canvas.TextHeight(FormText("Zukünftig nicht mehr anzeigen", 5, 46054));
  for (auto& c : Config.Checkboxes) boxesH += canvas.TextHeight(c->Caption);
  // What the work area leaves for the text, but at least one line even on a tiny screen.
  const int maxTextH = std::max(cy, work.Height() - frameH - btnHeight - vSpacing - 2 * vMargin - boxesH);
  const int maxTextW = std::max(wrapWidth, work.Width() - frameW - 2 * hMargin - iconW);
  // Ordinary texts are measured and shown in the label; a text too large for the screen (and
  // one too long to measure quickly) goes into a scrolling text area.
  int textW = wrapWidth, textH = maxTextH;
  bool scrolling = Config.Msg.size() > kMeasuredTextLimit;
  if (!scrolling) {
    TRect textRect = Rect(0, 0, wrapWidth, 0);
    // Measuring can widen the rectangle beyond wrapWidth when a single word does not fit, which is
    // why the width is tested too.
    canvas.DrawText(Config.Msg, textRect, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    textW = textRect.Width();
    textH = textRect.Height();
    scrolling = textW > maxTextW || textH > maxTextH;
    // A text that is merely too wide keeps its measured height, so the area does not fill the
    // screen for a few lines.
    if (scrolling) textH = std::min(textH, maxTextH);
  }
  // The scroll bar takes its room from the area, so its width is added to leave the text about
  // wrapWidth.
  if (scrolling) textW = wrapWidth + VerticalScrollBarWidth() + 4;
  int blockW = textW + iconW, blockH = textH;
  if (!icon.isNull()) blockH = std::max(blockH, ScaleByDpi(32));
  f.SetClientWidth(std::max(blockW, groupW) + 2 * hMargin);
  f.SetClientHeight(blockH + btnHeight + vSpacing + 2 * vMargin);
  f.SetCaption(Config.Head.empty() ? MsgDlgTypeCaption(Config.DlgType) : Config.Head);

  if (!icon.isNull()) {
    auto* image = new TImage(&f);
    image->SetName("Image");
    image->SetParent(&f);
    image->SetPicture(icon);
    image->SetBounds(hMargin, vMargin, ScaleByDpi(32), ScaleByDpi(32));
  }
  // Placed left to right; a right-to-left dialog changes sides once, when it is shown.
  if (scrolling) {
    f.memMessage = new TMemo(&f);
    f.memMessage->SetName("Message");
    f.memMessage->SetParent(&f);
    f.memMessage->SetReadOnly(true);
    f.memMessage->SetWordWrap(true);
    f.memMessage->SetScrollBars(TScrollStyle::ssVertical);
    f.memMessage->SetTabStop(false);
    // blockW - textW is the icon with its spacing, or 0 without an icon: with 32 + 20 and a margin
    // of 16 the text starts at 68.
    f.memMessage->SetBounds(blockW - textW + hMargin, vMargin, textW, textH);
    // The text is laid out once, at its final width: the window exists before the text comes.
    f.memMessage->HandleNeeded();
    // Breaking only between words looks for the end of a word on every line: a word far wider
    // than the area may break anywhere, which keeps the layout linear.
    if (LongestWord(Config.Msg) > kLongWord)
      if (auto* edit = qobject_cast<QPlainTextEdit*>(f.memMessage->Handle()))
        edit->setWordWrapMode(QTextOption::WrapAnywhere);
    f.memMessage->SetText(Config.Msg);
  } else {
    f.lblMessage = new TQuorWinLabel(&f);
    f.lblMessage->SetName("Message");
    f.lblMessage->SetParent(&f);
    f.lblMessage->SetWordWrap(true);
    // An & in the message is shown as it is instead of marking an accelerator.
    f.lblMessage->SetShowAccelChar(false);
    f.lblMessage->SetCaption(Config.Msg);
    f.lblMessage->SetBounds(blockW - textW + hMargin, vMargin, textW, textH);
  }

  TMsgDlgBtn def = MsgDlgDefaultButton(Config.Buttons, Config.DefaultButton);
  int cancel = MsgDlgCancelButton(Config.Buttons);
  int x = (f.ClientWidth() - groupW) / 2;
  int y = blockH + vMargin + vSpacing;
  for (int b = mbYes; b <= mbClose; ++b) {
    auto btn = static_cast<TMsgDlgBtn>(b);
    if (!HasButton(Config.Buttons, btn)) continue;
    auto* button = new TBitBtn(&f);
    button->SetName(MsgDlgButtonName(btn));
    button->SetParent(&f);
    // The standard text stays if the callback leaves it alone.
    std::string caption = MsgDlgButtonCaption(btn);
    if (Config.OnGetBtnCaption) Config.OnGetBtnCaption(btn, caption);
    button->SetCaption(caption);
    button->SetModalResult(MsgDlgButtonResult(btn));
    if (btn == def) {
      button->SetDefault(true);
      f.SetActiveControl(button);
    }
    if (b == cancel) button->SetCancel(true);
    if (btn == mbHelp) {
      // The help values are read from the form at click time, because MessageDlgByConfig sets them
      // after this function has returned.
      TQuorMessageForm* owner = &f;
      button->OnClick = [owner](TObject*) {
        if (Application) Application->HelpContext(owner->HelpContext, owner->HelpFile);
      };
    }
    button->SetBounds(x, y, btnWidth, btnHeight);
    x += btnWidth + btnSpacing;
  }
  return form;
}

// Returns the modal result, or 0 when a thread handler took the message and no dialog appeared.
// Remembered answers are tried before the switch of threads, so they need none.
int MessageDlgByConfig(TMsgDlgConfig& Config) {
  std::shared_ptr<IQuorThreadDialogHandling> handler;
  TQuorDIContainer::Instance().Resolve<IQuorThreadDialogHandling>(handler);
  uint64_t threadId = std::hash<std::thread::id>{}(std::this_thread::get_id());
  if (handler && (handler->IsActive() || handler->IsWorkerThread(threadId))) {
    handler->HandleMessage(threadId, Config.Msg);
    return 0;
  }

  std::shared_ptr<IDontShowAgainStore> store = StoreSlot();
  if (!Config.DontShowAgainID.empty() && store) {
    bool dontShow = false, hasResult = false;
    int result = 0;
    // Holding Ctrl shows the dialog in spite of a remembered answer, so that it can be changed.
    // Otherwise a stored 6 is returned at once.
    if (store->Find(Config.DontShowAgainID, dontShow, result, hasResult) && dontShow && !IsCtrlKeyDown())
      return hasResult ? result : MsgDlgButtonResult(Config.DefaultButton);
  }

  // Widgets belong to the user-interface thread: a call from elsewhere waits for it there.
  if (!IsUiThread()) {
    int result = 0;
    // The nested call repeats the checks above on the other thread before it builds the form.
    RunOnUiThread([&] { result = MessageDlgByConfig(Config); });
    return result;
  }

  std::unique_ptr<TQuorMessageForm> form = CreateMessageForm(Config);
  TQuorMessageForm& f = *form;
  f.HelpContext = Config.HelpCtx;
  f.HelpFile = Config.HelpFileName;
  if (Config.X >= 0) f.SetLeft(Config.X);
  if (Config.Y >= 0) f.SetTop(Config.Y);
  // Without this the centring set in the constructor would override the given place. A negative
  // coordinate counts as not given.
  if (Config.X >= 0 || Config.Y >= 0) f.SetPosition(poDesigned);

  // Extends the client area downwards and puts the box near its new bottom edge; the buttons stay
  // where they are. Without scaling, a height of 150 and a text of 16 give 166 and a top of 142;
  // the next such box lands at 158.
  auto addBox = [&](const std::string& Caption, bool Checked) {
    auto* box = new TQuorWinCheckbox(&f);
    box->SetParent(&f);
    box->SetCaption(Caption);
    box->SetChecked(Checked);
    int textH = f.Canvas().TextHeight(Caption);
    int textW = f.Canvas().TextWidth(Caption);
    f.SetClientHeight(f.ClientHeight() + textH);
    box->SetBounds(ScaleByDpi(4), f.ClientHeight() - textH - ScaleByDpi(8), textW + ScaleByDpi(30),
                   std::max(box->Height(), textH));
    if (f.ClientWidth() < textW + 2 * ScaleByDpi(4)) f.SetClientWidth(textW + 2 * ScaleByDpi(4));
    return box;
  };
  TQuorWinCheckbox* dontShowBox = nullptr;
  if (!Config.DontShowAgainID.empty())
    dontShowBox = addBox(FormText("Zukünftig nicht mehr anzeigen", 5, 46054), Config.DontShowAgainDefault);
  std::vector<TQuorWinCheckbox*> extra;
  for (auto& c : Config.Checkboxes) extra.push_back(addBox(c->Caption, c->Checked));

  // Code run by the modal loop may free the form, and f would then dangle. The token shows this
  // without touching the form.
  auto alive = f.AliveToken();
  int result = f.ShowModal();
  if (alive.expired()) {
    // Released while shown: freed already, and no answer to remember.
    (void)form.release();
    return result;
  }
  // Released while shown and not freed yet: no answer either (freed here, with its owner).
  if (f.Released()) return result;

  // Stored with the box cleared as well, so that an earlier wish not to see the dialog is
  // withdrawn.
  if (dontShowBox && store) store->Store(Config.DontShowAgainID, dontShowBox->Checked(), result);
  // extra was filled in the order of Config.Checkboxes, so one index pairs them. The caller reads
  // the states from its own config.
  for (size_t i = 0; i < extra.size(); ++i) Config.Checkboxes[i]->Checked = extra[i]->Checked();
  return result;
}

int QuorMessageDlgFull(const std::string& Head, const std::string& Msg, TMsgDlgType DlgType,
                       TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                       const std::string& HelpFileName, TMsgDlgBtn DefaultButton, bool AF9,
                       const std::string& DontShowAgainID, bool DontShowAgainDefault,
                       const TGetBtnCaptionProc& OnGetBtnCaption) {
  // Extra check boxes have no parameter here; a caller who wants them fills a config and calls
  // MessageDlgByConfig.
  TMsgDlgConfig c;
  c.Head = Head;
  c.Msg = Msg;
  c.DlgType = DlgType;
  c.Buttons = Buttons;
  c.HelpCtx = HelpCtx;
  c.X = X;
  c.Y = Y;
  c.HelpFileName = HelpFileName;
  c.DefaultButton = DefaultButton;
  c.AF9 = AF9;
  c.DontShowAgainID = DontShowAgainID;
  c.DontShowAgainDefault = DontShowAgainDefault;
  c.OnGetBtnCaption = OnGetBtnCaption;
  return MessageDlgByConfig(c);
}

int QuorMessageDlgHead(const std::string& Head, const std::string& Msg, TMsgDlgType DlgType,
                       TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton,
                       const std::string& DontShowAgainID, bool DontShowAgainDefault) {
  // -1 for both coordinates leaves the dialog centred.
  return QuorMessageDlgFull(Head, Msg, DlgType, Buttons, HelpCtx, -1, -1, {}, DefaultButton, false,
                            DontShowAgainID, DontShowAgainDefault, {});
}

int QuorMessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                   TMsgDlgBtn DefaultButton, const std::string& DontShowAgainID,
                   bool DontShowAgainDefault, const TGetBtnCaptionProc& OnGetBtnCaption) {
  // The empty head makes the title follow the dialog type.
  return QuorMessageDlgFull({}, Msg, DlgType, Buttons, HelpCtx, -1, -1, {}, DefaultButton, false,
                            DontShowAgainID, DontShowAgainDefault, OnGetBtnCaption);
}

int QuorShowMessage(const std::string& Msg, TMsgDlgType DlgType, const std::string& DontShowAgainID,
                    bool DontShowAgainDefault) {
  return QuorMessageDlg(Msg, DlgType, MsgDlgButtons({mbOK}), 0, mbOK, DontShowAgainID,
                        DontShowAgainDefault, {});
}

// Goes past the remembered answers and the thread handler, and reports no answer to the caller.
void QuorShowNotice(const std::string& Msg, TMsgDlgType DlgType, TComponent* Owner) {
  if (!IsUiThread()) {
    RunOnUiThread([Msg, DlgType, Owner] { QuorShowNotice(Msg, DlgType, Owner); });
    return;
  }
  TMsgDlgConfig config;
  config.Msg = Msg;
  config.DlgType = DlgType;
  config.Buttons = MsgDlgButtons({mbOK});
  config.DefaultButton = mbOK;
  TQuorMessageForm* form = CreateMessageForm(config).release();  // frees itself when closed
  // Goes with the form it tells about, never outlives it unanswered.
  if (Owner) Owner->InsertComponent(form);
  form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
  // A modal result ends only a modal form, so here the button has to close the form itself;
  // OnClose then has it freed.
  for (int i = 0; i < form->ComponentCount(); ++i)
    if (auto* button = dynamic_cast<TBitBtn*>(form->Components(i)))
      button->OnClick = [form](TObject*) { form->Close(); };
  form->Show();
}

}  // namespace quor
