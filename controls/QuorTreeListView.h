#pragma once
// The application tree list view: the tree list control made ready for forms. It adds the
// standard row actions with captions, shortcuts, bound buttons and a validity test, caller-made
// extra actions, the automatic context menu, a delayed preview, deferred loading of the rows, a
// root with a word filter and find operations, group rows drawn in three styles, the saved
// column state in the autosave document and a record dialog built from the columns.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "controls/NamedRecord.h"
#include "controls/QuorListItems.h"
#include "controls/QuorListSource.h"
#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/TreeListView.h"
#include "controls/TreeListViewState.h"
#include "forms/winbasics.h"
#include "platform/ui/Menus.h"

namespace quor {

class TCustomButton;
class TQuorSizedDialogForm;
class TQuorCustomFormWrapper;
class TQuorPanel;
class TQuorTreeListviewBase;

using TTreeListActionValidEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, TBaseListviewActions Action, bool& Valid)>;
using TTreeListExtraActionEvent = std::function<void(TObject* Sender, uintptr_t Info)>;
using TTreeListExtraActionValidEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, uintptr_t Info, bool& Valid)>;
using TTreeListPreviewEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, IListViewPreview* Preview, bool& Handled)>;
using TTreeListItemFetchDeleteMessageEvent = std::function<std::string(TObject* Sender, TTreeListItemBase* Item)>;
// 0 when the row's block (first) matches the value (second).
using TTreeListItemDataCompareEvent = std::function<int(TObject* Sender, const void* ItemData, const void* Value)>;
// Record dialog hooks.
using TTreeListItemCreateComponentEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, int Column, TQuorSizedDialogForm* Dialog,
                       TQuorCustomFormWrapper* Wrapper, const TRect& R, bool& DontCreate, TComponent*& Comp)>;
using TTreeListItemCreateEditsEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, int Column, TQuorSizedDialogForm* Dialog,
                       TQuorCustomFormWrapper* Wrapper, const TRect& R, bool& DontEdit, TWinControl*& Edit)>;
using TTreeListItemCreateDialogEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, TQuorSizedDialogForm* Dialog, TQuorPanel* Panel,
                       int ClientLeft, int ClientTop, int ClientRight, TQuorCustomFormWrapper* Wrapper)>;
using TTreeListItemUpdateValueEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, tUpdateDir Dir, void* Record, bool& Result)>;
// May refuse a record of an array that is copied into the rows.
using TTreeListArrayValidEvent = std::function<bool(const void* Record)>;

// The article-information entries of the context menu. The article layer installs it; without
// it the entries do not appear.
class ITreeListArticleInfo {
 public:
  struct TEntry {
    std::string Key;      // article key
    std::string Caption;  // displayable number
  };
  virtual ~ITreeListArticleInfo() = default;
  // The row's article references that lead to an article; false for rows of other classes.
  virtual bool ArticleEntries(TTreeListItemBase* Item, std::vector<TEntry>& Entries) = 0;
  virtual void ShowArticleInfo(const std::string& Key) = 0;
};
// Returns the previous handler.
ITreeListArticleInfo* SetTreeListArticleInfo(ITreeListArticleInfo* Handler);

class TTreeListExtraAction {
 public:
  std::string Caption;
  uintptr_t Info = 0;
  TBaseListviewActions InsertAfter = lva_Insert;
  TTreeListExtraActionEvent OnActionExecute;
  THanded<TTreeListExtraActionValidEvent> OnActionValid;
  TShortCut ShortCut = 0;
};

class TQuorTreeListItem : public TTreeListItem {
 public:
  using TTreeListItem::TTreeListItem;
};

enum class TSortColumnTextBySortIndex { Auto, Yes, No };
enum class TVisualItemStyle { Default, Windows, Office2016 };

// A group row: a full-row header line, expanded at first, bold blue caption.
class TQuorAreaItem : public TQuorTreeListItem {
 public:
  explicit TQuorAreaItem(TTreeListItemsBase* Parent);
  static TTreeListItemBase* Create(TTreeListItemsBase* Parent) { return new TQuorAreaItem(Parent); }

  bool CanSelect() const { return fCanSelect; }
  void SetCanSelect(bool Value);
  bool IsCheckable() const { return fIsCheckable; }
  void SetIsCheckable(bool Value);
  bool ShowLine() const { return fShowLine; }
  void SetShowLine(bool Value);
  TSortColumnTextBySortIndex SortColumnTextBySortIndex() const { return fSortColumnTextBySortIndex; }
  void SetSortColumnTextBySortIndex(TSortColumnTextBySortIndex Value);
  TColor LineColor() const { return fLineColor; }
  void SetLineColor(TColor Value) { fLineColor = Value; }
  TVisualItemStyle Style() const { return fStyle; }
  void SetStyle(TVisualItemStyle Value);
  bool Disabled() const { return fDisabled; }
  void SetDisabled(bool Value) { fDisabled = Value; }
  int ButtonLeft() const { return fButtonLeft; }

  void SetSelected(bool Value) override;
  bool ColTextByColumnIndex() const override;
  void AdjustHeight(int& Height) override;
  void AdjustExpandBtnLeft(int& Left) override;
  bool CheckboxAllowed(TTreeListColumn*) override { return fIsCheckable; }
  bool AlwaysHasExpandButton() const override { return true; }
  void CustomPaint(TCanvas& Canvas, const TRect& Rect, bool& DefaultDraw) override;
  void CustomPaintCell(TCanvas& Canvas, TTreeListColumn* Column, bool CalcOnly, TRect& Rect,
                       bool& DefaultDraw) override;

 private:
  // A top-level row with a line in the Windows or Office2016 style: the view draws it whole.
  bool IsHeaderLine() const;
  void Repaint();

  TSortColumnTextBySortIndex fSortColumnTextBySortIndex = TSortColumnTextBySortIndex::Auto;
  bool fCanSelect = true;
  bool fIsCheckable = false;
  TColor fLineColor = 0xF0CAA6;  // sky blue
  TColor fDisabledLineColor;
  bool fShowLine = true;
  TVisualItemStyle fStyle = TVisualItemStyle::Default;
  int fButtonLeft = 6;
  bool fDisabled = false;
};

class TQuorTreeListItemsRoot : public TTreeListItemsRootBase {
 public:
  using TCancelProc = std::function<void(TObject* Sender, TTreeListItemBase* Item, bool& Cancel)>;
  using TTreeListItemsRootBase::TTreeListItemsRootBase;

  // Shows the rows that match (see TItemsFiltertyp; the text's blank-separated words must all
  // occur, without regard to case, in one column text of the row) and every row with a
  // visible child; a parent shown only for its children is expanded.
  virtual void Filtern(TItemsFiltertyp Filtertyp, const std::string& FilterText,
                       const TCancelProc& CancelProc = nullptr);
  bool FilteringNow() const { return fFilteringNow; }
  void ExtraFilterAdd(TTreeListItemCheckEvent Handler, const void* Id);
  void ExtraFilterRemove(const void* Id);
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemCheckEvent> OnFilterItemVisible;

  TTreeListItemBase* FindTag(intptr_t Tag);
  TTreeListItemBase* FindInfo(const void* Info, const TTreeListItemDataCompareEvent& Compare);
  TTreeListItemBase* FindKeyInfo(const void* Info, const TTreeListItemDataCompareEvent& Compare);
  bool SelectTag(intptr_t Tag) { return SelectFound(FindTag(Tag)); }
  bool SelectInfo(const void* Info, const TTreeListItemDataCompareEvent& Compare) {
    return SelectFound(FindInfo(Info, Compare));
  }
  bool SelectKeyInfo(const void* Info, const TTreeListItemDataCompareEvent& Compare) {
    return SelectFound(FindKeyInfo(Info, Compare));
  }

  bool IsItemSelectable(TTreeListItemBase* Item) override;
  // not handed: the caller's new row
  TTreeListItemBase* CreateItem(const TTreeListItemFactory& Factory) override;

 private:
  bool SelectFound(TTreeListItemBase* Item);
  TTreeListItemBase* FindFirst(const std::function<bool(TTreeListItemBase*)>& Match);
  bool fFilteringNow = false;
  std::vector<std::pair<const void*, TTreeListItemCheckEvent>> fExtraFilters;
};

class TQuorTreeListviewBase : public TTreeListviewBase {
 public:
  explicit TQuorTreeListviewBase(TComponent* AOwner);
  ~TQuorTreeListviewBase() override;
  std::string ClassName() const override { return "TQuorTreeListviewBase"; }

  // The rows; loads them first when a reload is pending.
  TQuorTreeListItemsRoot* Items();
  intptr_t SelectedTag();
  int InfoSize() { return Items()->InfoSize(); }
  int KeyInfoSize() { return Items()->KeyInfoSize(); }

  // ---- actions
  const std::string& ActionCaptionGet(TBaseListviewActions Action) const { return fCaptions[Action]; }
  void ActionCaptionSet(TBaseListviewActions Action, const std::string& Text) { fCaptions[Action] = Text; }
  TShortCut ActionShortCut(TBaseListviewActions Action) const { return fShortCuts[Action]; }
  void SetActionShortCut(TBaseListviewActions Action, TShortCut Value) { fShortCuts[Action] = Value; }
  virtual bool ActionIsValid(TBaseListviewActions Action, bool WithSelected);
  virtual void ActionRun(TBaseListviewActions Action);
  TTreeListExtraAction* ExtraActionAdd(const std::string& Caption, TBaseListviewActions InsertAfter,
                                       TTreeListExtraActionEvent OnExecute, TTreeListExtraActionValidEvent OnValid,
                                       TShortCut ShortCut, uintptr_t Info);
  TTreeListExtraAction* ExtraActionAdd(TTreeListExtraAction* Action);
  void ExtraActionDelete(TTreeListExtraAction* Action);
  virtual bool ExtraActionIsValid(TTreeListExtraAction* Action);
  int ExtraActionCount() const { return static_cast<int>(fExtraActions.size()); }
  void DeleteSelected();
  void UpdateButtons();
  void AbortInsertLoop() { fAbortInsertLoop = true; }
  TQuorListViewMultiDeleteInfo MultiDeleteInfo() const { return fMultiDeleteInfo; }

  // Buttons bound to the actions (slots 4 to 6 are the clipboard actions').
  TCustomButton* Button(TBaseListviewActions Action) const { return fButtons[Action]; }
  void SetButton(TBaseListviewActions Action, TCustomButton* Value);
  TCustomButton* ButtonInsert() const { return Button(lva_Insert); }
  void SetButtonInsert(TCustomButton* Value) { SetButton(lva_Insert, Value); }
  TCustomButton* ButtonEdit() const { return Button(lva_Edit); }
  void SetButtonEdit(TCustomButton* Value) { SetButton(lva_Edit, Value); }
  TCustomButton* ButtonDelete() const { return Button(lva_Delete); }
  void SetButtonDelete(TCustomButton* Value) { SetButton(lva_Delete, Value); }
  TCustomButton* ButtonCopyItem() const { return Button(lva_Copy); }
  void SetButtonCopyItem(TCustomButton* Value) { SetButton(lva_Copy, Value); }

  // ---- loading and preview
  virtual void ReloadNeeded();
  bool IsReloadNeeded() const { return fIsReloadNeeded; }
  // Switches the pending reload off or on without touching the rows.
  void SetIsReloadNeeded(bool Value) { fIsReloadNeeded = Value; }
  // Loads the rows when a reload is pending (what every access to Items does first).
  void LoadIfNeeded() {
    if (fIsReloadNeeded) DoLoadItems();
  }
  virtual void ShowPreview(TTreeListItemBase* Item, bool WithoutInterval);
  // What the preview timer does when it fires.
  void PreviewTimerFired();
  IListViewPreview* Preview() const { return fPreview; }
  virtual void SetPreview(IListViewPreview* Value);
  unsigned PreviewInterval() const { return fPreviewInterval; }
  void SetPreviewInterval(unsigned Value) { fPreviewInterval = Value; }
  TTimer* PreviewTimer() const { return fPreviewTimer.get(); }
  TTreeListItemBase* PendingPreviewItem() const { return HandOut(fPendingPreview); }
  TTreeListItemBase* LastPreviewItem() const { return HandOut(fLastPreview); }
  TQuorCustomFormWrapper* Wrapper() const { return fWrapper; }
  void SetWrapper(TQuorCustomFormWrapper* Value);

  // ---- settings
  bool AutoSave() const { return fAutoSave; }
  virtual void SetAutoSave(bool Value);
  bool AutoSaveItems() const { return fState.AutoSaveItems(); }
  void SetAutoSaveItems(bool Value) { fState.SetAutoSaveItems(Value); }
  void SettingsReadColumnsFromXML(TQuorXMLNode* Root = nullptr, const std::string& ExtraID = "");
  void SettingsReadColumnsFromXMLNode(TQuorXMLNode* Node);
  void SettingsReadItemsFromXML(TQuorXMLNode* Root = nullptr, const std::string& ExtraID = "");
  void SettingsSaveToXML(TQuorXMLNode* Root = nullptr, const std::string& ExtraID = "");
  void SettingsSaveToXMLNode(TQuorXMLNode* Node);

  // ---- record dialog
  bool EditItemDlg(TTreeListItemBase* Item, bool Insert);
  bool EditSelectedDlg();
  bool InsertItemDlg(TTreeListItemBase*& Item, TTreeListItemBase* Parent);
  bool InsertItemDlg(TTreeListItemBase* Parent = nullptr);
  // Copies EntCount records between Values and the key blocks of the top-level rows.
  void UpdateArrayVar(void* Values, int EntSize, int EntCount, tUpdateDir Dir,
                      const TTreeListArrayValidEvent& ValidEvent = nullptr);
  // Whether the record dialog for the view would be a separate window (else over the row).
  bool EditDialogIsSeparate();
  TQuorSizedDialogForm* EditForm() const { return fEditForm; }
  TTreeListItemBase* EditedItem() const { return HandOut(fEditedItem); }
  bool EditedItemIsNew() const { return fEditedItemIsNew; }
  TTreeListItemBase* ContextMenuItem() const { return HandOut(fContextMenuItem); }
  const std::vector<uint8_t>& LastRecord() const { return fLastRecord; }

  // Empty hook for derived views.
  virtual void ProcessKey(uint16_t& Key, TShiftState Shift, TObject* Sender);

  // ---- settings fields
  bool AllowArticleInfo = true;
  std::vector<TTreelistviewStyle> AllowedViewStyles;
  bool AutoItemEdit = false;
  TQuorAutoEditDlgType AutoItemEditDialogType = TQuorAutoEditDlgType::Auto;
  bool DeleteRequest = true;
  tQuorDialogEditInfo DialogEditInfo = eiKeyinfo;
  bool EditActionOnDblClick = true;
  bool DontChange = false;
  bool FromLast = false;
  bool InsertItemLoop = false;
  int MaxItems = 0;
  bool SelectFirstOnFocus = true;
  bool ShowExpandContextMenuItems = true;
  // When set, the base control's menu (with OnAutoPopupItems) is used instead of the actions.
  // A freed menu is forgotten.
  TPopupMenu* PopupMenu() const { return fPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value) {
    fPopupMenu = Value;
    if (Value) Value->FreeNotification(this);
  }

  // ---- events
  THanded<TTreeListItemEvent> OnActionCopy;
  THanded<TTreeListItemEvent> OnActionDelete;
  THanded<TTreeListItemEvent> OnActionEdit;
  TNotifyEvent OnActionInsert;
  THanded<TTreeListActionValidEvent> OnActionValid;
  TQUORListViewAdjustEditWidth OnAdjustEditWidth;
  TNotifyEvent OnChangeItems;
  TNotifyEvent OnDeleteSelected;
  THanded<TTreeListItemFetchDeleteMessageEvent> OnGetDeleteRequestMessage;
  THanded<TTreeListItemEvent> OnItemBeginEdit;
  THanded<TTreeListItemEvent> OnItemEndEdit;
  THanded<TTreeListItemCreateComponentEvent> OnItemCreateComponent;
  THanded<TTreeListItemCreateDialogEvent> OnItemCreateDialog;
  THanded<TTreeListItemCreateEditsEvent> OnItemCreateEdits;
  THanded<TTreeListItemUpdateValueEvent> OnItemUpdateValues;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemEvent> OnItemNeedData;
  TNotifyEvent OnLoad;
  THanded<TTreeListPreviewEvent> OnNeedPreview;
  TNotifyEvent OnSetNoPreview;
  TNotifyEvent OnUpdateButtons;

  // ---- overrides of the base control
  void DoChangeSelection() override;
  void DoDeletion(TTreeListItemBase* Item) override;
  void DoItemDblClick(TTreeListItemBase* Item) override;
  void DoAutoPopupItems(TTreeListItemBase* Item, TPopupMenu* Menu, bool& Handled) override;
  void AdjustExpandButtonSize(TPoint& Size) override;
  void DoDrawExpandButton(TTreeListItemBase* Item, TCanvas& Canvas, bool& Handled, const TRect& R) override;
  void DoData(TTreeListItemBase* Item) override;
  bool HasDataEvent() const override;
  virtual void DoChangeItems();

 protected:
  void HandleKeyDown(uint16_t& Key, TShiftState Shift) override;
  virtual void DoLoadItems();
  virtual void DoDeleteAction();
  // Deletes the rows of Only (every selected row when nullptr), as DeleteSelected.
  void DeleteRows(const std::unordered_set<TTreeListItemBase*>* Only);
  // A row a question or a dialog named, held while it is open, with what the user saw of its
  // record.
  struct TNamedRow {
    explicit TNamedRow(TTreeListItemBase* R);
    TRowHold<TTreeListItemBase> Row;
    TRecordPrint Print;
  };
  // The named record as the tree has it now: the named row while the tree still has it, else
  // the one row a reload put in its place that provably is that record (the same ID the
  // application gave, else the same texts, ancestors, data and tag); null when none is.
  TTreeListItemBase* FindNamed(const TNamedRow& N);
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void DoEnter() override;

 private:
  void ButtonClick(TObject* Sender);
  void ForgetEditedItem();
  void AddActionEntries(TPopupMenu* Menu, TTreeListItemBase* Item);
  std::string SelectionLogText(TTreeListItemBase* Item);
  TMenuItem* AddEntry(TMenuItem* Parent, const std::string& Caption, TShortCut ShortCut, std::function<void()> Run);
  void BuildEditors(TTreeListItemBase* Item, bool Insert, bool Separate, TQuorSizedDialogForm* Form,
                    TQuorCustomFormWrapper* Wrapper, TQuorPanel* Panel, int RowTop, std::vector<TWinControl*>& Edits,
                    std::vector<int>& EditColumns, int& Bottom, int& Right);

  std::array<std::string, ListViewActionCount> fCaptions;
  std::array<TShortCut, ListViewActionCount> fShortCuts{};
  std::array<TCustomButton*, ListViewActionCount> fButtons{};
  std::vector<std::unique_ptr<TTreeListExtraAction>> fExtraActions;
  TTreeListViewState fState;
  bool fAutoSave = true;
  bool fAbortInsertLoop = false;
  bool fLoading = false;
  bool fIsReloadNeeded = false;
  bool fInSettings = false;
  bool fDestroyingView = false;
  TQuorListViewMultiDeleteInfo fMultiDeleteInfo = lmvd_none;
  TTreeListItemBase* fContextMenuItem = nullptr;
  TQuorSizedDialogForm* fEditForm = nullptr;
  TTreeListItemBase* fEditedItem = nullptr;
  bool fEditedItemIsNew = false;
  std::vector<uint8_t> fLastRecord;
  IListViewPreview* fPreview = nullptr;
  TComponent* fPreviewComponent = nullptr;
  std::unique_ptr<TTimer> fPreviewTimer;
  unsigned fPreviewInterval = 200;
  TTreeListItemBase* fPendingPreview = nullptr;
  TTreeListItemBase* fLastPreview = nullptr;
  TQuorCustomFormWrapper* fWrapper = nullptr;
  TPopupMenu* fPopupMenu = nullptr;
};

class TQuorTreeListview : public TQuorTreeListviewBase {
 public:
  using TQuorTreeListviewBase::TQuorTreeListviewBase;
  std::string ClassName() const override { return "TQuorTreeListview"; }
};

// Unit start: loads the expand-button pictures of the view (normal rows and group rows).
void InitializeQuorTreeListViewUnit();
// Unit end: frees them.
void FinalizeQuorTreeListViewUnit();

}  // namespace quor
