// The record dialog of the application tree list view, built from its columns, and the copy of
// record arrays into and out of the rows' key blocks.
#include <algorithm>
#include <cstring>

#include "base/Basics.Screen.h"
#include "base/Basics.h"
#include "base/TextRoutines.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListColumns.h"
#include "forms/QuorForm.h"
#include "forms/WinEdits.h"
#include "forms/WinLabel.h"
#include "forms/winobj.Panels.h"
#include "forms/winobj.h"
#include "platform/ui/Forms.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

// Decides between a dialog window of its own and editors laid over the row. In automatic mode an
// OnItemCreateDialog handler forces the row form. Otherwise more than two columns, hidden ones
// included, or visible widths beyond the client area ask for a window: columns of 120 and 100 make
// 220, which is separate in a client width of 200 and in the list at 300.
bool TQuorTreeListviewBase::EditDialogIsSeparate() {
  switch (AutoItemEditDialogType) {
    case TQuorAutoEditDlgType::Extern: return true;
    case TQuorAutoEditDlgType::InList: return false;
    case TQuorAutoEditDlgType::Auto: break;
  }
  if (OnItemCreateDialog) return false;
  int sum = 0;
  for (TTreeListColumn* c : Columns()->InDisplayOrder())
    if (c->Visible()) sum += c->Width();
  return Columns()->Count() > 2 || ClientWidth() < sum;
}

bool TQuorTreeListviewBase::EditSelectedDlg() {
  TTreeListItemBase* sel = Selected();
  return sel ? EditItemDlg(sel, false) : false;
}

bool TQuorTreeListviewBase::InsertItemDlg(TTreeListItemBase* Parent) {
  TTreeListItemBase* row = nullptr;
  return InsertItemDlg(row, Parent);
}

// The row is added and selected before the dialog opens, because EditItemDlg needs a real row to
// place itself at and to write to. On cancel the row is deleted again and Item comes back null, so
// a caller may use Item only after a true result.
bool TQuorTreeListviewBase::InsertItemDlg(TTreeListItemBase*& Item, TTreeListItemBase* Parent) {
  TTreeListItemsRootBase* root = TTreeListviewBase::Items();
  // Watches the old selection while the dialog runs; should that row be freed meanwhile, Item()
  // yields null and there is nothing to select again.
  TTreeListItemDestroyCheck remembered(Selected());
  TTreeListItemsBase* list = Parent ? Parent->Children() : static_cast<TTreeListItemsBase*>(Items());
  Item = list->Add();
  // Column 0 is the caption, so the sub items number one less than the columns: four columns need
  // three. The lower bound keeps a list without columns from asking for -1.
  Item->SubItems()->SetCount(std::max(0, Columns()->Count() - 1));
  root->DeSelectAll();
  root->SetSelected(Item);
  Item->SetSelected(true);
  Item->MakeVisible(false);
  SetFocusedItem(Item);
  TTreeListItemDestroyCheck added(Item);
  if (EditItemDlg(Item, true)) {
    HandOut(Item);
    return true;
  }
  // A reload during the dialog may already have removed the new row, so it is deleted only if the
  // watch still has it.
  if (TTreeListItemBase* gone = added.Item()) gone->Delete();
  Item = nullptr;
  if (TTreeListItemBase* before = remembered.Item(); before && before->IsSelectable()) {
    root->SetSelected(before);
    before->SetSelected(true);
  }
  // If the earlier row could not be selected again, another one is taken so that a filled list is
  // not left without a selection.
  if (root->SelCount() == 0 && root->Count() > 0)
    if (TTreeListItemBase* first = root->GetFirst(true, false, true)) {
      root->SetSelected(first);
      first->SetSelected(true);
    }
  return false;
}

// Walks the visible columns in display order, with x adding up their widths, and either puts each
// control over its cell or stacks it with a label. Edits and EditColumns grow in parallel and take
// just the default edits made here. EditItemDlg writes back by these two lists, so the text of a
// control supplied by a handler is not copied to the row by them.
void TQuorTreeListviewBase::BuildEditors(TTreeListItemBase* Item, bool Insert, bool Separate,
                                         TQuorSizedDialogForm* Form, TQuorCustomFormWrapper* Wrapper,
                                         TQuorPanel* Panel, int RowTop, std::vector<TWinControl*>& Edits,
                                         std::vector<int>& EditColumns, int& Bottom, int& Right) {
  const int viewW = ClientWidth();
  const int rowH = std::max(ItemDisplayRect(Item, drBounds).Height(), ScaleByDpi(17));
  struct TStacked {
    TWinControl* Control;
    TQuorWinLabel* Label;
  };
  std::vector<TStacked> stacked;
  TCanvas measure;
  measure.Font().Assign(Form->Font());
  // Over the row, the editors follow the horizontal scroll position to line up with the columns
  // shown: scrolled by 50, the first cell begins at 6 - 50 = -44.
  int x = Separate ? 0 : 6 - ScrollPos().X;
  int lowest = Separate ? ScaleByDpi(10) : 0;
  Right = 0;
  bool first = true;
  for (TTreeListColumn* col : Columns()->InDisplayOrder()) {
    if (!col->Visible()) continue;
    const int i = col->Index();
    const int w = std::max(col->Width(), 0);
    const TRect cell = Rect(x, RowTop, x + w, RowTop + rowH);
    bool dontCreate = false;
    TComponent* component = nullptr;
    // This handler is asked first. If it returns a component or sets dontCreate, neither
    // OnItemCreateEdits nor the default edit follows. A component that is not a window control
    // gets its parent but takes no part in the layout below.
    if (OnItemCreateComponent) OnItemCreateComponent(this, Item, i, Form, Wrapper, cell, dontCreate, component);
    TWinControl* control = dynamic_cast<TWinControl*>(component);
    if (auto* c = dynamic_cast<TControl*>(component)) c->SetParent(Panel);
    bool dontEdit = false;
    if (!component && !dontCreate) {
      if (OnItemCreateEdits) OnItemCreateEdits(this, Item, i, Form, Wrapper, cell, dontEdit, control);
      if (!control && !dontEdit) {
        auto* edit = new TQuorEdit(Form);
        edit->SetName("TQuorEdit" + std::to_string(i));
        edit->SetParent(Panel);
        edit->SetWidth(w);
        edit->SetText(Item->GetColText(i));
        edit->OnChange = Wrapper->RegisterComp(edit, edit->OnChange);
        control = edit;
        Edits.push_back(edit);
        EditColumns.push_back(i);
      }
    }
    const TAlignment al = i == 0 ? taLeftJustify : col->Alignment();
    if (!control) {
      if (dontEdit && !Separate && x + w <= viewW) {
        // The column's text, read-only, where the row shows it.
        Right = std::max(Right, AddRecordDialogColumnText(*Form, Panel, Insert ? std::string() : Item->GetColText(i),
                                                          al, x, RowTop, w, rowH));
        lowest = std::max(lowest, RowTop + rowH);
      }
      // A column without an editor still takes up its width; without this step the later cells
      // would slide to the left.
      x += w;
      continue;
    }
    if (first) Form->SetDialogControl(control);
    first = false;
    control->SetParent(Panel);
    int cw = control->Width();
    // Widths that make no sense for the column fall back to the column's own: at 80 wide, a
    // control of 4 or 120 becomes 80, while one of 50 keeps 50. OnAdjustEditWidth may still
    // override the result.
    if (cw < 6 || cw > w) cw = w;
    const bool isCheck = dynamic_cast<TCheckBox*>(control) != nullptr;
    if (isCheck) cw = ScaleByDpi(20);
    if (OnAdjustEditWidth) {
      int adjusted = cw;
      if (OnAdjustEditWidth(i, adjusted)) cw = adjusted;
    }
    control->SetWidth(cw);
    // Read back because a control may not accept the width it was given, and the alignment below
    // needs the real one.
    cw = control->Width();
    if (auto* edit = dynamic_cast<TQuorEdit*>(control); edit && al == taRightJustify)
      edit->SetAlignment(taRightJustify);
    // For a cell at x = 100 that is 80 wide and a control of 50, right alignment gives 130,
    // centring 115 and left alignment 100.
    const int left = al == taRightJustify ? x + w - cw : al == taCenter ? x + (w - cw) / 2 : x;
    const int h = control->Height();
    if (Separate || left + cw > viewW || left < 0) {
      const int top = lowest + 2;
      control->SetTop(top);
      TQuorWinLabel* label = nullptr;
      if (!isCheck) {
        std::string caption = TrimSpaces(col->Caption());
        if (caption.empty() || caption.back() != ':') caption += ":";
        label = AddRecordDialogLabel(*Form, Panel, caption, Separate ? ScaleByDpi(10) : 4, top);
      }
      stacked.push_back({control, label});
      lowest = top + h;
    } else {
      control->SetBounds(left, RowTop, cw, h);
      Right = std::max(Right, left + cw);
      lowest = std::max(lowest, RowTop + h);
    }
    x += w;
  }
  // The left edge of the stacked controls is known only after every label has been measured. All
  // of them then start at the same place, a scaled 15 beyond the end of the widest label.
  if (!stacked.empty()) {
    int labelRight = 0;
    for (const TStacked& s : stacked)
      if (s.Label) labelRight = std::max(labelRight, s.Label->Left() + measure.TextWidth(s.Label->Caption()));
    for (const TStacked& s : stacked) {
      s.Control->SetLeft(labelRight + ScaleByDpi(15));
      Right = std::max(Right, s.Control->Left() + s.Control->Width());
    }
  }
  Bottom = lowest;
}

// Runs the dialog on a copy of the row's record and returns true only after the values are in the
// row. While it is open, fEditedItem and fEditForm let DoDeletion close the form if the row
// disappears. The contents recorded in named let FindNamed locate the record again after a reload.
bool TQuorTreeListviewBase::EditItemDlg(TTreeListItemBase* Item, bool Insert) {
  if (!Item) return false;
  fEditedItem = Item;
  fEditedItemIsNew = Insert;
  if (OnItemBeginEdit) OnItemBeginEdit(this, Item);
  const bool separate = EditDialogIsSeparate();
  const int topOffset = separate ? 0 : 3;
  const TRect row = ItemDisplayRect(Item, drBounds);
  const TPoint rowScreen = ClientToScreen({BorderSize(), row.Top + BorderSize()});

  auto form = std::make_unique<TQuorSizedDialogForm>(nullptr, TQuorBaseForm::TCreateNew{});
  fEditForm = form.get();
  TTreeListItemDestroyCheck alive(Item);
  const TNamedRow named(Item);
  // Cleans up on each way out, exceptions included. It is declared after alive and form, so it is
  // destroyed before them and its references stay valid. OnItemEndEdit runs before the edited row
  // is forgotten and gets null if the row was freed.
  struct TEnd {
    TQuorTreeListviewBase* Self;
    TTreeListItemDestroyCheck& Alive;
    std::unique_ptr<TQuorSizedDialogForm>& Form;
    ~TEnd() {
      Form.reset();
      Self->fEditForm = nullptr;
      if (Self->OnItemEndEdit) Self->OnItemEndEdit(Self, Alive.Item());
      Self->ForgetEditedItem();
    }
  } end{this, alive, form};

  TRecordDialogParts parts = PrepareRecordDialog(*form, this, separate, Insert);
  std::vector<TWinControl*> edits;
  std::vector<int> editColumns;
  int bottom = 0, right = 0;
  BuildEditors(Item, Insert, separate, form.get(), parts.Wrapper, parts.Panel, topOffset, edits, editColumns, bottom,
               right);
  // DialogEditInfo chooses which of the row's two data blocks the dialog edits. With a size of 0
  // there is no record, and just the column texts are transferred.
  const int recSize = DialogEditInfo == eiKeyinfo ? TTreeListviewBase::Items()->KeyInfoSize()
                                                   : TTreeListviewBase::Items()->InfoSize();
  form->SetRecSize(recSize);
  LayoutRecordDialog(parts, *form, separate, right, bottom, ClientWidth(), rowScreen, separate ? 0 : 6, topOffset);
  // Passes fEditedItem instead of capturing Item: DoDeletion sets the field to null when the row
  // goes, whereas a captured pointer would dangle.
  form->OnUpdateValues = [this](TObject*, tUpdateDir Dir, void* Record, bool& Result) {
    if (OnItemUpdateValues) OnItemUpdateValues(this, fEditedItem, Dir, Record, Result);
  };
  if (OnItemCreateDialog)
    OnItemCreateDialog(this, Item, form.get(), parts.Panel, separate ? 0 : 6, topOffset, right, parts.Wrapper);
  // The handler above may have closed the form or lost the row already, in which case the dialog
  // is not shown.
  if (form->ModalResult() != mrNone || !alive.Item()) return false;

  AttachRecordDialogButtons(parts, *form, separate);
  std::vector<uint8_t> block(static_cast<size_t>(std::max(recSize, 0)));
  if (recSize > 0) {
    if (DialogEditInfo == eiKeyinfo)
      Item->GetKeyInfo(block.data());
    else
      Item->GetInfo(block.data());
    form->SetValues(block.data());
  }
  if (ProgramLanguage != lg_Deutsch) form->Translate();
  if (FromLast) {
    // The stored record is offered only if it has the present block size, since SetLastValues
    // receives a bare pointer without a length.
    if (recSize > 0 && static_cast<int>(fLastRecord.size()) == recSize) form->SetLastValues(fLastRecord.data());
    form->SetFromlast(true);
  }
  const bool executed = form->execute(Insert ? dsInsert : dsEdit);
  if (!executed) return false;
  // A new row that is still in the tree is used as it stands. An edited row is looked up again
  // even if its object survived, because the object may no longer stand for the same record.
  if (!Insert || !alive.Item() || Item->Deleted()) {
    // A reload meanwhile replaced the row: the change goes to the record only where the tree
    // provably still has it; otherwise (a new row too) the user is told.
    Item = Insert ? nullptr : FindNamed(named);
    if (!Item) {
      ListChangedNotSaved(named.Print.Name, GetParentForm(this));
      return false;
    }
  }
  BeginUpdate();
  for (size_t k = 0; k < edits.size(); ++k) {
    const int col = editColumns[k];
    const std::string text = edits[k]->Text();
    if (col == 0)
      Item->SetCaption(text);
    else if (TTreeListSubItems* s = Item->SubItemsIfAny(); s && col - 1 < s->Count())
      s->SetItemText(col - 1, text);
  }
  if (recSize > 0) {
    form->GetValues(block.data());
    if (DialogEditInfo == eiKeyinfo)
      Item->SetKeyInfo(block.data());
    else
      Item->SetInfo(block.data());
    if (FromLast) fLastRecord = block;
  }
  EndUpdate();
  RepaintControl();
  // Sorting has to wait for the new values, and the row is scrolled into view afterwards because
  // sorting may have moved it.
  Sort();
  Item->MakeVisible(false);
  DoChangeItems();
  return true;
}

// Copies between a packed array of records and the key blocks of the top-level rows; child rows
// are not transferred. Record i starts at byte EntSize * i, so with 12 bytes a record the third
// one is at 24.
void TQuorTreeListviewBase::UpdateArrayVar(void* Values, int EntSize, int EntCount, tUpdateDir Dir,
                                           const TTreeListArrayValidEvent& ValidEvent) {
  TQuorTreeListItemsRoot* root = Items();
  if (EntSize != root->KeyInfoSize() || EntSize < 0) {
    // Copying with the wrong record size would read or write past the array.
    ReportFatalError("TQUORBaseListview.UpdateArrayVar: entsize(" + std::to_string(EntSize) + ")<>keyinfosize(" +
                     std::to_string(root->KeyInfoSize()) + ")");
    return;
  }
  auto* bytes = static_cast<uint8_t*>(Values);
  const size_t size = static_cast<size_t>(EntSize);
  const size_t count = static_cast<size_t>(std::max(EntCount, 0));
  switch (Dir) {
    case ud_get: {
      // The whole array is cleared first, so records beyond the last row read as zero: with 10
      // records and 3 rows the last 7 stay empty.
      if (size && count) std::memset(bytes, 0, size * count);
      const size_t n = std::min(count, static_cast<size_t>(root->Count()));
      for (size_t i = 0; i < n && size; ++i) root->GetItem(static_cast<int>(i))->GetKeyInfo(bytes + size * i);
      break;
    }
    case ud_set:
      root->BeginUpdate();
      root->Clear();
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* rec = bytes + size * i;
        // A refused record gets no row, so after this a row's index can be lower than its record's
        // index in the array.
        if (ValidEvent && !ValidEvent(rec)) continue;
        TTreeListItemBase* item = root->Add();
        if (size) item->SetKeyInfo(rec);
      }
      root->EndUpdate();
      // Zero means no limit. The first transfer turns the array's capacity into the limit that
      // ActionRun checks before an insert.
      if (MaxItems == 0) MaxItems = EntCount;
      break;
    case ud_clear:
      if (size && count) std::memset(bytes, 0, size * count);
      root->Clear();
      if (MaxItems == 0) MaxItems = EntCount;
      break;
  }
}

}  // namespace quor
