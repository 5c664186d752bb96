#pragma once
// TQuorSizedForm: the working base of the framework's forms and wizard pages. Placement kept per
// user in the autosave file, the keyboard conventions (Enter moves on, Ctrl+Enter always, Esc
// aborts, F1 asks for context help, Alt+F7/F8/F9), translation of the form's texts, the modal
// display variants (modal child inside a parent, modal helper, shown-but-not-modal), scroll bars
// on small screens, a bottom control bar and a status bar on request.
// TQuorForm: every ordinary framework form and wizard page. TQuorSizedDialogForm: the record
// dialog. TQuorTranslator: walks a form and translates its texts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/ContextHelpIF.h"
#include "forms/winbase.h"
#include "forms/winbasics.h"
#include "base/Basics.Languages.h"
#include "base/Basics.Types.h"
#include "platform/ui/AppEvnts.h"
#include "platform/ui/Menus.h"

namespace quor {

class TQuorPanel;
class TQuorXMLNode;
class TquorControlPanel;
class TBitmap;
class TQuorSizedForm;
class TBitBtn;

// Framework messages of the sized form.
constexpr uint32_t QM_RUN = 1279;             // runs Run
constexpr uint32_t QM_MODALOK = 1280;         // modal result := OK
constexpr uint32_t QM_RUNMETHOD = 1281;       // runs a posted method
constexpr uint32_t QM_FOCUSNEXTFIELD = 2027;  // moves to the next field
constexpr uint32_t QM_MODALPROC = 2029;       // runs the form's modal procedure
constexpr uint32_t QM_COLORSTYLECHANGED = 12271;

// Window messages the sized form answers.
constexpr uint32_t WM_NCHITTEST = 0x0084;
constexpr uint32_t WM_CHANGEUISTATE = 0x0127;
constexpr uint32_t WM_DRAWCLIPBOARD = 0x0308;
constexpr uint32_t WM_CHANGECBCHAIN = 0x030D;
// Hit codes of WM_NCHITTEST.
constexpr intptr_t HTCLIENT = 1, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14,
                   HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17, HTBORDER = 18;

using TFocusInNextFieldEvent = std::function<void(TObject* Sender, bool& Handled)>;
using TLoopProc = std::function<void(void* Info)>;

// Classes whose controls keep the Enter key (a string grid, for instance).
template <class T>
void RegisterEnterKeyControlClass();
void RegisterEnterKeyControlPredicate(std::function<bool(const TControl*)> IsOfClass);
bool IsEnterKeyControl(const TControl* Control);
void ClearEnterKeyControlClasses();

// The autosave document's root element that AutoLoad and AutoSave use; null when none (nothing
// is then read or written). Installed by the program's start-up.
using TAutosaveRootFunc = std::function<TQuorXMLNode*()>;
TAutosaveRootFunc SetAutosaveRoot(TAutosaveRootFunc Func);
TQuorXMLNode* AutosaveRoot();

// The framework's status-bar class: makes the status bar of a form (null: no status bar).
using TStatusBarClassFunc = std::function<TCustomControl*(TQuorSizedForm* Owner)>;
TStatusBarClassFunc SetStatusBarClass(TStatusBarClassFunc Func);

// The framework's screen-print routine: prints a copy of a window (null: not installed).
using TScreenPrintRoutine = std::function<void(TBitmap& Bitmap, bool OnlyClient)>;
TScreenPrintRoutine SetScreenPrintRoutine(TScreenPrintRoutine Routine);

// The program form: the reference for placements stored relative to a monitor.
void SetProgramForm(TCustomForm* Form);
TCustomForm* ProgramForm();

// The modal helper: lets a form run its modal loop while it is shown inside another form's
// help panel or as a tool window beside it.
class TQuorHelperModal {
 public:
  explicit TQuorHelperModal(TQuorSizedForm* AForm, bool AsToolWindow = false);
  TModalResult ShowModal(TQuorSizedForm* AModalForm);
  // The host form; null once it is freed.
  TQuorSizedForm* Form() const { return fFormAlive.expired() ? nullptr : FForm; }
  bool AsToolWindow() const { return fAsToolWindow; }
  TModalResult ModalResult() const { return FModalResult; }

 private:
  TModalResult FModalResult = mrNone;
  TQuorSizedForm* FForm = nullptr;
  std::weak_ptr<void> fFormAlive;
  bool fAsToolWindow = false;
};

class TQuorSizedForm : public TQuorBaseForm {
 public:
  explicit TQuorSizedForm(TComponent* AOwner);
  TQuorSizedForm(TComponent* AOwner, TCreateNew, int Dummy = 0);
  // CreateWithName: Create, then the name.
  TQuorSizedForm(TComponent* AOwner, const std::string& AName) : TQuorSizedForm(AOwner) { SetName(AName); }
  ~TQuorSizedForm() override;
  std::string ClassName() const override { return "TQuorSizedForm"; }

  // Ends the construction of a form whose controls were built in code (what loading a form
  // resource ends with): translation, the bottom bars' active button, scroll bars, DoCreate.
  void FinishCreate();

  // Properties.
  bool AllowLabelHotkeys() const { return fAllowLabelHotkeys; }
  void SetAllowLabelHotkeys(bool V) { fAllowLabelHotkeys = V; }
  int DefaultHeight() const { return fDefaultHeight; }
  void SetDefaultHeight(int V) { fDefaultHeight = V; }
  TGlobalKeyEvent GlobalKeyEvent;
  bool ShowBottomControlBar() const { return fShowBottomControlBar; }
  void SetShowBottomControlBar(bool Value);
  TQuorPanel* BottomControlBar() const { return fBottomControlBar; }
  bool ShowStatusBar() const { return fShowStatusBar; }
  void SetShowStatusBar(bool Value);
  TCustomControl* StatusBar() const { return FStatusBar; }
  TQuorSizedForm* ContextHelpFowardedForm() const { return fContextHelpFowardedForm; }
  void SetContextHelpFowardedForm(TQuorSizedForm* V);
  std::shared_ptr<IContextHelpProcessor> ContextHelpProcessor() const { return fContextHelpProcessor; }
  TFocusInNextFieldEvent OnFocusInNextField;
  bool ESCAbort() const { return FESCAbort; }
  void SetESCAbort(bool V) { FESCAbort = V; }
  bool EnterInNextField() const { return FEnterInNextField; }
  void SetEnterInNextField(bool V) { FEnterInNextField = V; }
  bool ButtonClickDirekt() const { return FButtonClickDirekt; }
  void SetButtonClickDirekt(bool V) { FButtonClickDirekt = V; }
  bool NoHotkeys() const { return FNoHotkeys; }
  void SetNoHotkeys(bool V) { FNoHotkeys = V; }
  bool AutoTabOrder() const { return FAutoTabOrder; }
  void SetAutoTabOrder(bool V) { FAutoTabOrder = V; if (V) FAutoTabOrderVert = false; }
  bool AutoTabOrderVert() const { return FAutoTabOrderVert; }
  void SetAutoTabOrderVert(bool V) { FAutoTabOrderVert = V; if (V) FAutoTabOrder = false; }
  TNotifyEvent OnRun;
  TNotifyEvent OnAltF8;
  TNotifyEvent OnAltF9;
  TNotifyEvent OnModalChild;
  TMouseEvent OnCaptureMouseDown;
  TMouseMoveEvent OnCaptureMouseMove;
  TMouseEvent OnCaptureMouseUp;
  TQuorSizedForm* CaptureForm() const { return FCaptureForm; }
  // While set, mouse messages over the capture form that lie outside this form reach this
  // form's OnCaptureMouse events.
  void SetCaptureForm(TQuorSizedForm* V);
  TquorControlPanel* ControlPanel() const { return fControlPanel; }
  void SetControlPanel(TquorControlPanel* Value);
  int AutoSaveVersion() const { return fAutoSaveVersion; }
  void SetAutoSaveVersion(int V) { fAutoSaveVersion = V; }
  bool FixedFormWidth() const { return fFixedWidth; }
  void SetFixedFormWidth(bool V);
  bool FixedFormHeight() const { return fFixedHeight; }
  void SetFixedFormHeight(bool V);
  bool IgnoreLoadConfig() const { return fIgnoreLoadConfig; }
  void SetIgnoreLoadConfig(bool V) { fIgnoreLoadConfig = V; }
  bool GotPosFromXML() const { return fGotPosFromXML; }
  const std::string& LeftTitle() const { return fleftTitle; }
  void SetLeftTitle(const std::string& V);
  TQuorSizedForm* ModalParent() const { return fModalParent; }
  const std::vector<TQuorSizedForm*>& ChildForms() const { return fChildforms; }
  TQuorSizedForm* ModalChild = nullptr;
  TQuorSizedForm* helperparent = nullptr;
  bool Modalhidden = false;
  TQuorHelperModal* Helper() const { return FHelper; }
  TQuorSizedForm* HelpForm() const { return fHelpForm; }
  void SetHelpForm(TQuorSizedForm* Value);
  TQuorPanel* HelpPanel() const { return FHelpPanel; }
  void SetHelpPanel(TQuorPanel* Value);
  TCustomForm* RightParent() const { return FRightParent; }
  void SetRightParent(TCustomForm* Value);
  int RightLeft() const { return FRightLeft; }
  void SetRightLeft(int V);
  int RightTop() const { return FRightTop; }
  void SetRightTop(int V);
  TQuorSizedForm* ParentForm() const { return fParentForm; }
  void SetParentForm(TQuorSizedForm* V);
  bool InModalProc() const { return FInModalProc; }

  // Virtual operations.
  virtual bool IsToolWindow() { return fIsToolWindow; }
  virtual void Run();
  virtual void DoAltF9();
  virtual void DoAltF8();
  virtual void BeforeModalChildShow() {}
  virtual void AfterModalChildShow() {}
  virtual bool LoadPlacement(TQuorXMLNode* Xml, bool ReadWidth, bool ReadHeight, bool HandleWindowState);
  virtual void SavePlacement(TQuorXMLNode* Xml);
  virtual void GetConfigName(std::string& Name) { Name = this->Name(); }
  virtual void ModalChildCancelled() {}
  virtual void ApplicationActivated(TObject* Sender);
  virtual void ApplicationDeactivated(TObject*) {}
  // The form's element in Xml (the autosave root); created when Create. Null without a name.
  virtual TQuorXMLNode* GetFormConfigNode(bool Create, TQuorXMLNode* Xml);
  virtual TQuorXMLNode* GetParentConfigNode(bool Create, TQuorXMLNode* Xml);
  virtual TModalResult ShowModalChild(TQuorSizedForm* ChildForm, bool DontHide, bool aFinalRedraw);
  virtual TModalResult ShowModalChildProc(TQuorSizedForm* ChildForm, TLoopProc Proc, void* Info,
                                          bool DontHide, bool aFinalRedraw);
  virtual TModalResult ShowModalParent(TQuorSizedForm* ParentForm);
  virtual TModalResult ShowModalParent(TQuorSizedForm* ParentForm, bool& aFinalRedraw);
  virtual TModalResult ShowModalParentProc(TQuorSizedForm* ParentForm, TLoopProc Proc, void* Info);
  virtual void ClipboardDataChanged() {}
  // A copy of the whole window (the caller frees it).
  virtual TBitmap* MakeScreenshot();

  // Showing.
  TModalResult ShowModal() override;
  TModalResult ShowModalProc(TLoopProc AModalProc, void* AModalInfo);
  void Show();
  void Show(TWinControl* AParent, TAlign AAlign);
  void ShowAsToolWindow(TCustomForm* f);
  TModalResult ShowButNotModal();
  void ReRun();
  void RunMethod(TObject* Sender, TNotifyEvent AMethod);
  TRect GetBoundsRectScreen() const;
  // Hands a copy of the window (its client area when OnlyClient) to the screen-print routine.
  void ScreenPrint(bool OnlyClient);
  // Font of every control below Parent (the form when null), for diagnosis.
  std::vector<std::string> CreateFontLog(TWinControl* Parent = nullptr);
  // The form's answer to WM_NCHITTEST for a hit the platform found: edges that would change a
  // fixed dimension become the border.
  intptr_t FixedSizeHitTest(intptr_t Hit) const;
  void SetFocus() override;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  // Focus and keys.
  TWinControl* ActiveControl() const;
  // Ignored (silently) for a control that is hidden or disabled along its parents.
  void SetActiveControl(TWinControl* Value);
  void FocusInNextField();
  void RegisterKeyControl(TWinControl* AControl);
  void UnregisterKeyControl(TWinControl* Item);
  void BeginLoading() { ++FInLoading; }
  void EndLoading() { --FInLoading; }
  bool InLoading() const { return FInLoading > 0; }
  void RunContextHelp();
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char16_t& Key) override;

  // Placement.
  bool AutoLoad(bool ReadWidth, bool ReadHeight, bool HandleWindowState);
  void AutoSave();
  void TrySetStdPos();
  void CheckForScrollBars(bool aForceCheck);

  // Form translation (Translate runs a translator over the form).
  void Translate();

  bool CloseQuery() override;

 protected:
  virtual void DoCreate();
  void DoShow() override;
  void DoHide() override;
  void DoClose(TCloseAction& Action) override;
  void WndProc(TMessage& Message) override;
  // Its close or its release ends every modal child under it, down the whole chain, with mrCancel
  // (a child that set a result when asked keeps it).
  void EndModalChildren(bool Closing) override;
  // Asks every modal child under it, down the chain and innermost first, whether it may close
  // (CloseQuery, once per request); the first refusal ends the asking.
  bool ModalChildrenMayClose() override;
  // A result set in a loop of its own is a close request for its modal children: they are asked
  // (once) and end when all agree; a refusal keeps them and clears the result.
  bool ResultEndsModalChildren() override;
  // In a loop of its own (a helper's, ShowButNotModal, a modal child's): Close sets the result
  // and the loop asks, once.
  bool EndsInItsOwnLoop() const override { return fOwnLoops > 0; }
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Resize() override;
  void Activate() override;
  void ActiveChanged() override;
  void CreateWnd() override;
  void ApplyRightDocking();
  void ApplyRightToLeft();
  // The next control in tab order after Current (wrapping); null when none can take the focus.
  TWinControl* FindNextFieldControl(TWinControl* Current);

 private:
  void Init();
  void SelectNextField();
  void CaptureMessage(TMsg& Msg, bool& Handled);
  void ApplyFixedSize();
  void ApplyBiDiModeToControls();
  bool AskKeepsKey(uint32_t Msg);
  // Esc's close attempt: the result Abort; a loop of its own asks its close, else Close asks.
  void CloseByEscape();
  // The form that shows through its helper in this form (a help panel, a tool window beside it)
  // while its helper's loop runs; null when none. A close of this form asks it and ends it.
  TQuorSizedForm* HelperGuest() const;
  // One look of a loop of the form's own (as a modal child, ShowButNotModal) after an event: a
  // new attempt to end the program sets mrCancel; a result asks its close once (CloseQuery, then
  // DoClose; "free" releases it; a refusal, caNone or an exception clears the result). True when
  // the loop ends (result kept, hidden, released or freed).
  bool LoopEnds(uint64_t& TerminateSeen);

  bool fAllowLabelHotkeys = false;
  TQuorSizedForm* fHelpForm = nullptr;
  bool fIsToolWindow = false;
  int fDefaultHeight = 0;
  bool fShowBottomControlBar = false;
  std::shared_ptr<IContextHelpProcessor> fContextHelpProcessor;
  TQuorSizedForm* fContextHelpFowardedForm = nullptr;
  TQuorPanel* fBottomControlBar = nullptr;
  TQuorSizedForm* fModalParent = nullptr;
  bool FESCAbort = true;
  bool FEnterInNextField = true;
  bool FButtonClickDirekt = false;
  bool FNoHotkeys = false;
  bool FAutoTabOrderVert = false;
  bool FAutoTabOrder = false;
  TCustomForm* FRightParent = nullptr;
  int FRightTop = 0;
  int FRightLeft = 0;
  TQuorSizedForm* FCaptureForm = nullptr;
  void* FModalInfo = nullptr;
  TLoopProc FModalProc;
  bool FInModalProc = false;
  bool FIgnoreFocusInNextField = false;
  int FInLoading = 0;
  std::vector<TQuorSizedForm*> fChildforms;
  // Ended because the form it shows in closes: its loop ends with mrCancel (or the result it set
  // when asked) whatever its close says.
  bool fEndedByParent = false;
  // Its modal children are being asked whether they may close.
  bool fAskingChildren = false;
  friend struct TOwnLoop;
  // Loops of its own that end on its result (a helper's, ShowButNotModal).
  int fOwnLoops = 0;
  std::vector<TWinControl*> FKeyControls;
  std::unique_ptr<TQuorHelperModal> FMyHelper;
  TQuorHelperModal* FHelper = nullptr;
  TQuorPanel* FHelpPanel = nullptr;
  std::string fleftTitle;
  bool fShowStatusBar = false;
  TCustomControl* FStatusBar = nullptr;
  int fAutoSaveVersion = 0;
  bool fGotPosFromXML = false;
  bool fFixedWidth = false;
  bool fIgnoreLoadConfig = false;
  bool fFixedHeight = false;
  TPoint fSizeForScrollbar{0, 0};
  TQuorSizedForm* fParentForm = nullptr;
  std::vector<std::pair<TObject*, TNotifyEvent>> fPostedMethods;
  TquorControlPanel* fControlPanel = nullptr;
  std::unique_ptr<TApplicationEvents> fAppEvnts;
  bool fApplyingFixedSize = false;
  friend class TQuorHelperModal;
};

class TQuorForm : public TQuorSizedForm {
 public:
  explicit TQuorForm(TComponent* AOwner);
  TQuorForm(TComponent* AOwner, TCreateNew, int Dummy = 0);
  TQuorForm(TComponent* AOwner, const std::string& AName) : TQuorForm(AOwner) { SetName(AName); }
  std::string ClassName() const override { return "TQuorForm"; }
  TMainMenu* MainMenu() const { return fMainMenu; }
  void SetMainMenu(TMainMenu* Value) { fMainMenu = Value; }
  // The main menu's shortcut route: true when the menu takes the key.
  bool IsShortCut(uint16_t Key, TShiftState Shift) override;

 private:
  TMainMenu* fMainMenu = nullptr;
};

template <class T>
void RegisterEnterKeyControlClass() {
  RegisterEnterKeyControlPredicate([](const TControl* c) { return dynamic_cast<const T*>(c) != nullptr; });
}

// ---- form translation ----

// A ready translation, consulted instead of the language files when a list is given.
class TFormTranslationItem {
 public:
  TFormTranslationItem(int aFormTag, const std::string& aComponentFieldName)
      : fComponentFieldName(aComponentFieldName), fFormTag(aFormTag) {}
  std::string fComponentFieldName;
  int fFormTag = 0;
  std::string fTranslation;
};

class TFormTranslationItemList : public std::vector<std::unique_ptr<TFormTranslationItem>> {
 public:
  // The first item of that form whose key equals the given one without regard to case.
  TFormTranslationItem* GetTranslationItem(int aFormTag, const std::string& aComponentFieldName) const;
};

// The translatable properties of a class: the platform has no run-time list of published
// properties, so each property that the walk may translate is declared here with its access.
// Names are the property names as keys spell them ("Caption", "Hint", "Text", "Lines" ...).
struct TTranslatableProperty {
  std::string Name;
  std::function<bool(TComponent*)> Applies;
  // A string property.
  std::function<std::string(TComponent*)> Get;
  std::function<void(TComponent*, const std::string&)> Set;
  // A list-of-lines property (used instead of Get/Set when set).
  std::function<std::vector<std::string>(TComponent*)> GetLines;
  std::function<void(TComponent*, const std::vector<std::string>&)> SetLines;
};
// Adds a property to the table (the framework's own entries are there from the start).
void RegisterTranslatableProperty(TTranslatableProperty Property);
// True for the names the walk translates (compared without regard to case).
bool IsTranslatablePropertyName(const std::string& Name);

// Texts of component kinds that live above the forms layer (the tree list's column captions):
// each registered hook gets every walked component, its key prefix and the translator's
// look-up (key, current text -> translation; empty keeps the text).
using TTranslatorLookup = std::function<std::string(const std::string& Key, const std::string& Text)>;
using TTranslatorComponentHook = std::function<void(TComponent* C, const TTranslatorLookup& Lookup)>;
void RegisterTranslatorComponentHook(TTranslatorComponentHook Hook);

class TQuorTranslator {
 public:
  explicit TQuorTranslator(TCustomForm* AForm);
  ~TQuorTranslator();
  TQuorTranslator(const TQuorTranslator&) = delete;
  TQuorTranslator& operator=(const TQuorTranslator&) = delete;

  void SetTransForm(TCustomForm* Value);
  // A frame: a container with its own form number (Tag) whose keys start afresh.
  void SetTransFrame(TWinControl* Value);
  void SetTranslationItemList(TFormTranslationItemList* Value) { fFormTranslationItemList = Value; }
  void Translate();
  int Tag() const { return FTag; }
  static tLanguageEnum Getlang();

 private:
  void Walk(TComponent* C, bool Root);
  std::string Lookup(const std::string& Key, const std::string& Text);

  TCustomForm* FForm = nullptr;
  TWinControl* FTransFrame = nullptr;
  TCustomForm* FTransForm = nullptr;
  int FTag = 0;
  TFormTranslationItemList* fFormTranslationItemList = nullptr;
};

// ---- record dialog ----


using TQuorDialogEvent = std::function<void(TObject* Sender, void* e)>;
using TQuorDialogFunctionEvent = std::function<void(TObject* Sender, void* e, bool& Result)>;
using TQuorDialogUpdateValueEvent = std::function<void(TObject* Sender, tUpdateDir Dir, void* e, bool& Result)>;
using TQuorDialogCloneEvent = std::function<void(TObject* Sender, const void* Source, void* Dest)>;

class TQuorSizedDialogForm : public TQuorSizedForm {
 public:
  explicit TQuorSizedDialogForm(TComponent* AOwner);
  TQuorSizedDialogForm(TComponent* AOwner, TCreateNew, int Dummy = 0);
  ~TQuorSizedDialogForm() override;
  std::string ClassName() const override { return "TQuorSizedDialogForm"; }

  int RecSize() const { return FRecSize; }
  bool OKButtonClosesDialog() const { return fOKButtonClosesDialog; }
  void SetOKButtonClosesDialog(bool V) { fOKButtonClosesDialog = V; }
  TDialogState State() const { return fState; }
  TDialogStates States() const { return fStates; }
  TBitBtn* CloseBtn() const { return FCloseBtn; }
  TBitBtn* OkBtn() const { return FOkBtn; }
  TBitBtn* AbortBtn() const { return FAbortBtn; }
  bool AltOEnter() const { return fAltOEnter; }
  void SetAltOEnter(bool V) { fAltOEnter = V; }
  bool Changed() const { return FChanged; }
  void* Ptr() { return FPtr.empty() ? nullptr : FPtr.data(); }
  void* LastPtr() { return FLastPtr.empty() ? nullptr : FLastPtr.data(); }
  bool LastValid() const { return FLastValid; }
  std::shared_ptr<IInterface> entryToEdit;
  bool Loading() const { return FLoading; }
  TWinControl* DialogControl() const { return FDialogControl; }
  void SetDialogControl(TWinControl* V) { FDialogControl = V; }
  TWinControl* Primary(int Index) const { return GetPrimary(Index); }
  bool PrimaryEnabled() const { return FPrimaryEnabled; }
  void SetPrimaryEnabled(bool V);
  bool PrimaryEnabledIsOK() const { return FPrimaryEnabledIsOK; }
  void SetPrimaryEnabledIsOK(bool V);
  bool ChangeRequest() const { return FChangeRequest; }
  void SetChangeRequest(bool V) { FChangeRequest = V; }
  bool Fromlast() const { return FFromLast; }
  void SetFromlast(bool V) { FFromLast = V; }

  TQuorDialogEvent OnLoadValues;
  TQuorDialogEvent OnNewValues;
  TQuorDialogFunctionEvent OnWriteValues;
  TQuorDialogUpdateValueEvent OnUpdateValues;
  TQuorDialogCloneEvent OnCloneValues;
  TNotifyEvent OnCheckEnabled;
  TNotifyEvent OnChange;

  virtual void UpdatePrimaryControls();
  virtual void SetRecSize(int Value);
  virtual void SetDialogState(TDialogState AState, bool NoFocus);
  virtual TWinControl* GetFirstEditControl(TDialogState) { return nullptr; }
  virtual bool CanExecute() { return true; }
  virtual void SetOkBtn(TBitBtn* Value);
  virtual void SetAbortBtn(TBitBtn* Value);
  virtual void SetChanged(bool Value);
  virtual void SetCadChanged(bool Value) { SetChanged(Value); }
  virtual void SetCloseBtn(TBitBtn* Value);
  virtual TWinControl* GetPrimary(int Index) const;
  virtual void SetPrimary(int Index, TWinControl* Value);
  virtual bool Editing();
  virtual bool execute(bool ANewrec);
  virtual bool execute(TDialogState AState);
  virtual bool execute(TDialogState AState, TQuorSizedForm* AParent);
  virtual bool DoOk();
  virtual void OkBtnClicked(TObject* Sender);
  virtual void AbortBtnClicked(TObject* Sender);
  virtual void CloseBtnClicked(TObject* Sender);
  virtual void ReLoadValues();
  virtual bool ReWriteValues();
  virtual void GetValues(void* e);
  virtual void SetValues(void* e);
  virtual void SetLastValues(void* e);
  virtual void GetLastValues(void* e);
  virtual void LoadValues(void* e);
  virtual bool WriteValues(void* e);
  virtual void NewValues(void* e);
  virtual bool UpdateValues(tUpdateDir dir, void* e);
  virtual void CloneValues(const void* src, void* dest);
  bool CanUpdatePrimaries(tUpdateDir dir, TDialogState dlgstate) const;
  void UpdateEnabled() { UpdatePrimaryControls(); }

  bool CloseQuery() override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 private:
  void InitDialog();
  int FRecSize = 0;
  bool fOKButtonClosesDialog = true;
  TDialogState fState = dsNone;
  TDialogStates fStates = 0;
  TBitBtn* FCloseBtn = nullptr;
  TBitBtn* FOkBtn = nullptr;
  TBitBtn* FAbortBtn = nullptr;
  bool fAltOEnter = false;
  bool FChanged = false;
  bool FLastValid = false;
  std::vector<uint8_t> FLastPtr;
  std::vector<uint8_t> FPtr;
  bool FLoading = false;
  TWinControl* FDialogControl = nullptr;
  TWinControl* fPrimarys[5] = {};
  TWinControl* fDialogControls[5] = {};
  bool FPrimaryEnabled = false;
  bool FPrimaryEnabledIsOK = false;
  bool FChangeRequest = true;
  bool FFromLast = false;
  bool FSaving = false;
};

// The question the record dialog asks before it discards changes: Yes, No or Abort as the
// platform's modal results. Replaceable (tests); by default the framework's message dialog.
using TSaveChangesQuestion = std::function<int()>;
TSaveChangesQuestion SetSaveChangesQuestion(TSaveChangesQuestion Question);

}  // namespace quor
