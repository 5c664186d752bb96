#pragma once
// The seven row actions of the report list view (insert, edit, delete, copy, and cut, copy and
// paste through the process-wide list-entry clipboard), their validity and bound controls, the
// context menu the view builds on each right click, printing, the text export, and the record
// edit dialog built from the columns. One object per list view, owned by the view through its
// actions seam; the settings and action events it reads are the view's own.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/QuorListItems.h"
#include "controls/QuorListSource.h"
#include "controls/QuorListView.h"
#include "forms/winbasics.h"
#include "forms/winobj.Panels.h"
#include "forms/winobj.ScrollBox.h"
#include "platform/ui/Types.h"

namespace quor {

class TQUORBaseListView;
class TQuorWinBitBtn;
class TQuorWinLabel;
class TMenuItem;
class TPopupMenu;
class TQuorSizedDialogForm;
class TQuorCustomFormWrapper;
class TControl;
class TWinControl;
class tOpenArray;
class TToolBar;
class TToolButton;

// Framework switches read by the list views.
// Print and export items in the context menu (off in both programs).
extern bool ListExtrasFlag;
// Hides the check-all items of the context menu.
extern bool ListNoCheckAllFlag;
// Highest separate record dialog at 96 dpi (scaled when used).
extern int32_t MaxDialogHeight;

enum class TQuorAutoEditDlgType { Auto, Extern, InList };
enum tQuorDialogEditInfo { eiKeyinfo, eiInfo };
enum TQuorListViewMultiDeleteInfo { lmvd_none, lmvd_first, lmvd_remaining };
enum TListPrintOrientation { lpoPortrait, lpoLandscape };

constexpr int ListViewActionCount = 7;

using TQUORListViewAdjustEditWidth = std::function<bool(int Column, int& Width)>;
using TItemCreateComponentEvent =
    std::function<void(TQUORBaseListItem* Item, int Column, TQuorSizedDialogForm* Dialog,
                       TQuorCustomFormWrapper* Wrapper, const TRect& Cell, bool& DontCreate, TComponent*& Component)>;
using TItemCreateEditsEvent =
    std::function<void(TQUORBaseListItem* Item, int Column, TQuorSizedDialogForm* Dialog,
                       TQuorCustomFormWrapper* Wrapper, const TRect& Cell, bool& DontEdit, TWinControl*& Edit)>;
using TItemCreateDialogEvent =
    std::function<void(TQUORBaseListItem* Item, TQuorCustomFormWrapper* Wrapper, int& Right, int& Top, int& Left,
                       TWinControl* Panel, TQuorSizedDialogForm* Dialog)>;
using TItemUpdateValuesEvent =
    std::function<void(TQUORBaseListItem* Item, tUpdateDir Dir, void* Record, bool& Ok)>;
using TItemRenameEditsEvent = std::function<void(TQUORBaseListItem* Item, int Column, std::string& Caption)>;
using TListViewArrayValidEvent = std::function<bool(const void* KeyBlock, void* Data)>;

// The key of a row's drawing as the CAD item of the context menu needs it.
struct TListViewCadKey {
    TObject* StammFile = nullptr;  // master-data file holding the row's drawing
    std::string Number;           // number of the search key; empty: none
    int SearchType = 0;           // 0: undefined
};
using TListViewFindCadEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, bool& IsAuxiliaryProfile, TListViewCadKey& Key)>;
// Filled by the CAD subsystem: whether the master-data file finds a drawing for the key, and
// opening that drawing. Empty: no drawing is found, nothing is opened. Each setter returns the
// previous hook.
using TListViewCadDrawingLookup = std::function<bool(const TListViewCadKey& Key)>;
using TListViewCadOpenHook = std::function<void(const TListViewCadKey& Key)>;
TListViewCadDrawingLookup SetListViewCadDrawingLookup(TListViewCadDrawingLookup Hook);
TListViewCadOpenHook SetCadOpenHook(TListViewCadOpenHook Hook);

// One record of the list-entry clipboard: who copied, and the key blocks of the copied rows.
struct TDataClipboardRecord {
    std::string name;  // at most 255 bytes
    std::unique_ptr<tOpenArray> entries;
};
// The process-wide list-entry clipboard (holds at most one record).
std::vector<TDataClipboardRecord>& DataClipboard();
void ClearDataClipboard();

// The messages the actions show (information, error, question). Replaceable (tests); empty
// restores the framework's message dialog. Answers the modal result.
using TListViewMessageFunc = std::function<int(const std::string& Text, int DlgType, bool YesNo)>;
TListViewMessageFunc SetListViewMessageFunc(TListViewMessageFunc Func);
// Shows such a message (through the replacement when one is set).
int ListViewMessage(const std::string& Text, int DlgType, bool YesNo);
// Tells without waiting for the answer (the call that tells goes on), through the replacement too;
// the notice goes with Owner (the list's form).
void ListViewNotice(const std::string& Text, int DlgType, TComponent* Owner);

// The record edit dialog's scroll box (it knows the list view when the dialog is drawn over a
// row) and panel.
class TQuorWinDialogScrollbox : public TQuorWinScrollBox {
public:
    explicit TQuorWinDialogScrollbox(TComponent* AOwner);
    std::string ClassName() const override { return "TQuorWinDialogScrollbox"; }
    TQUORBaseListView* Listview = nullptr;
};

class tQuorWinDialogPanel : public TQuorPanel {
public:
    using TQuorPanel::TQuorPanel;
    std::string ClassName() const override { return "tQuorWinDialogPanel"; }
};

class TQuorBottomPanelV2;

// A record dialog built from a view's columns: its wrapper, scroll box, panel, the OK and abort
// buttons and (separate dialogs) the bottom bar. Shared by the list view and the tree list view.
struct TRecordDialogParts {
    TQuorCustomFormWrapper* Wrapper = nullptr;
    TQuorWinDialogScrollbox* Box = nullptr;
    tQuorWinDialogPanel* Panel = nullptr;
    TQuorWinBitBtn* Ok = nullptr;
    TQuorWinBitBtn* Abort = nullptr;
    TQuorBottomPanelV2* Bar = nullptr;
};
// The form's keys and flags, its caption and border (a separate dialog or borderless over the
// row), and the wrapper, scroll box and highlighted panel.
TRecordDialogParts PrepareRecordDialog(TQuorSizedDialogForm& Form, TWinControl* View, bool Separate, bool Insert);
// Makes the buttons and sizes the form around the panel's controls (up to Right and Bottom):
// centred on the active monitor with a bottom bar, or over the row with glyph buttons.
void LayoutRecordDialog(TRecordDialogParts& Parts, TQuorSizedDialogForm& Form, bool Separate, int Right, int Bottom,
                        int ViewClientWidth, TPoint RowScreen, int LeftOffset, int TopOffset);
// A label on the dialog's panel at (Left, Top).
TQuorWinLabel* AddRecordDialogLabel(TQuorSizedDialogForm& Form, TWinControl* Panel, const std::string& Caption,
                                    int Left, int Top);
// The read-only text of a column without editor where the row shows it (left-aligned texts 6
// pixels in, right-aligned ones 6 pixels wider); answers the label's right edge.
int AddRecordDialogColumnText(TQuorSizedDialogForm& Form, TWinControl* Panel, const std::string& Text,
                              TAlignment Alignment, int X, int Top, int Width, int Height);
// Puts the buttons on the bar or panel and makes them the form's OK and abort buttons.
void AttachRecordDialogButtons(TRecordDialogParts& Parts, TQuorSizedDialogForm& Form, bool Separate);

class TQuorListViewActions : public IListViewActions {
public:
    explicit TQuorListViewActions(TQUORBaseListView* AView);
    ~TQuorListViewActions() override;
    TQuorListViewActions(const TQuorListViewActions&) = delete;
    TQuorListViewActions& operator=(const TQuorListViewActions&) = delete;

    TQUORBaseListView* View() const { return FView; }

    // IListViewActions
    bool ActionIsValid(TBaseListviewActions Action, bool WithSelection) override;
    bool ActionIsPresent(TBaseListviewActions Action) override;
    void RunAction(TBaseListviewActions Action) override;
    void UpdateActionControls() override;
    void ContextPopup(TPoint MousePos, bool& Handled) override;

    bool InAction(TBaseListviewActions Action) const { return FInAction[Action]; }

    // Controls bound to the actions (their clicks run the action).
    TQuorWinBitBtn* Button(TBaseListviewActions Action) const { return FButtons[Action]; }
    void SetButton(TBaseListviewActions Action, TQuorWinBitBtn* Value);
    TMenuItem* Menu(TBaseListviewActions Action) const { return FMenus[Action]; }
    void SetMenu(TBaseListviewActions Action, TMenuItem* Value);
    // Runs the action of whichever bound button, menu item or tool button was clicked.
    void ActionControlClick(TObject* Sender);

    // The tool bar that gets one tool button per action valid without selection; the button's
    // picture is the action's index in the bar's image list.
    TToolBar* Toolbar() const;
    void SetToolbar(TToolBar* Value);
    // Rebuilds the tool buttons (also done when the view's action events or automatic modes
    // changed since the last build).
    void UpdateToolbar();
    TToolButton* ToolButton(TBaseListviewActions Action) const;

    // The CAD item of the context menu: shown for one selected row whose drawing is found.
    THanded<TListViewFindCadEvent> OnItemFindCad;
    bool CanOpenInCad();
    void OpenInCad();

    // Clipboard.
    std::string GetClipboardName() const;
    bool HasClipboardEntries() const;
    // A copy of every key block of the matching records; the caller owns the list.
    std::vector<std::vector<uint8_t>> GetClipboardEntries() const;
    bool DataClipboardHasPasteable();
    void CopyToDataClipboard();
    void PasteFromDataClipboard();

    // Record edit dialog.
    bool EditItemDlg(TQUORBaseListItem* Item, bool Insert) override;
    bool EditSelectedDlg();
    bool InsertItemDlg(TQUORBaseListItem*& Item);
    bool InsertItemDlg();
    void AbortEditDlg();
    void AbortInsertItemLoop() { FAbortInsertItemLoop = true; }
    // Whether the dialog for the view would be a separate one (else drawn over the row).
    bool EditDialogIsSeparate();
    void UpdateEditValues(tUpdateDir Dir, bool& Ok, void* Record);
    void ClearLastStore();
    TQuorSizedDialogForm* Editform() const { return FEditform; }
    TQUORBaseListItem* EditListitem() const { return HandOut(FEditListitem); }
    bool EditListitemIsInsert() const { return FEditListitemIsInsert; }

    // Context menu: the menu a right click shows (the view's own, rebuilt, or PopupMenu with the
    // items of OnAutoPopup); PopupContextMenu shows it at a screen position.
    TPopupMenu* BuildContextMenu();
    void PopupContextMenu(TPoint ScreenPos);
    TPopupMenu* AutoPopup() const { return FAutoPopup.get(); }

    // Printing and export.
    void Print(const std::string& Head, bool Message, TListPrintOrientation Orientation);
    void ExportToFile(const std::string& FileName);
    // The export's lines (without line ends, before the code page), as written.
    std::vector<std::string> ExportLines();

    // Arrays of key blocks <-> the model.
    void UpdateArrayVar(void* Blocks, int32_t EntrySize, const TListViewArrayValidEvent& Valid, void* Data,
                        tUpdateDir Dir, int32_t Count);
    void UpdateArrayVar(void* Blocks1, int32_t N, void* Blocks2, int32_t EntrySize,
                        const TListViewArrayValidEvent& Valid, void* Data, tUpdateDir Dir, int32_t Count);

    // Settings of the record edit dialog and the context menu (the others are the view's).
    bool FromLast = false;
    bool StoreLast = false;
    bool EditDlgVertical = false;
    bool IsAutoeditControlSizeLimited = false;
    TQuorAutoEditDlgType AutoItemEditDialogType = TQuorAutoEditDlgType::Auto;
    tQuorDialogEditInfo DialogEditInfo = eiKeyinfo;
    TQuorListViewMultiDeleteInfo MultideleteInfo = lmvd_none;
    // The control's own popup menu; when set, OnAutoPopup's items are added to it. A freed menu
    // is forgotten (the view asks for its free notification).
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* Value);
    void ComponentFreed(TComponent* AComponent) override;

    // Events of the record edit dialog.
    TQUORListViewAdjustEditWidth OnAdjustEditWidth;
    THanded<TItemCreateComponentEvent> OnItemCreateComponent;
    THanded<TItemCreateEditsEvent> OnItemCreateEdits;
    THanded<TItemCreateDialogEvent> OnItemCreateDialog;
    THanded<TItemUpdateValuesEvent> OnItemUpdateValues;
    TNotifyEvent OnItemBeginEdit;  // sender: the row
    TNotifyEvent OnItemEndEdit;    // sender: the row
    THanded<TItemRenameEditsEvent> OnItemRenameEdits;

private:
    TPopupMenu* FPopupMenu = nullptr;
    bool ActionValidBase(TBaseListviewActions Action);
    void DeleteSelected();
    void DeleteOne();
    // Deletes Row (the handler's or the model's delete), the view's selection on it.
    void DeleteStep(TQUORBaseListItem* Row);
    void InsertLoop();
    void SelectAfterDelete(int OldIndex);
    void FocusView();
    void AddMenuItem(TPopupMenu* Menu, const std::string& Caption, std::function<void()> Run);
    void AddSeparator(TPopupMenu* Menu);
    void RemovePopupMenuItems();
    void SetFavourite(TQUORBaseListItem* Item, bool Favourite);
    void CheckRows(bool Checked, bool SelectedOnly);
    unsigned HandlerMask() const;
    void FreeToolbuttons();
    int KeyInfoSize() const;
    int Message(const std::string& Text, int DlgType, bool YesNo);
    void BuildDialogControls(TQUORBaseListItem* Item, bool Insert, bool Separate, TQuorSizedDialogForm* Form,
                             TQuorCustomFormWrapper* Wrapper, TQuorPanel* Panel, int RowTop,
                             std::vector<TWinControl*>& Edits, std::vector<int>& EditColumns, int& Bottom,
                             int& Right);

    TQUORBaseListView* FView;
    std::array<bool, ListViewActionCount> FInAction{};
    std::array<TQuorWinBitBtn*, ListViewActionCount> FButtons{};
    std::array<TMenuItem*, ListViewActionCount> FMenus{};
    TToolBar* FToolbar = nullptr;
    std::weak_ptr<void> FToolbarAlive;
    std::array<TToolButton*, ListViewActionCount> FToolbuttons{};
    std::array<std::weak_ptr<void>, ListViewActionCount> FToolbuttonsAlive{};
    // Actions with a handler (event or automatic mode) when the tool buttons were built.
    unsigned FToolbarHandlers = 0;
    bool FInUpdateToolbar = false;
    bool FAbortInsertItemLoop = false;
    TQuorSizedDialogForm* FEditform = nullptr;
    TQUORBaseListItem* FEditListitem = nullptr;
    bool FEditListitemIsInsert = false;
    std::vector<uint8_t> FLastRecord;
    std::unique_ptr<TPopupMenu> FAutoPopup;
    // Items moved into PopupMenu, with tokens that expire when that menu frees them.
    std::vector<std::pair<TMenuItem*, std::weak_ptr<void>>> FPopupMenuItems;
};

// The actions object of a list view (null when the unit was not started).
TQuorListViewActions* ListViewActions(TQUORBaseListView* View);
// Starts the unit: every list view made from now on gets its actions object.
void InitializeListViewActionsUnit();

}  // namespace quor
