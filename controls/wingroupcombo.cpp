/*
 * Runs a combo box whose drop-down is a tree list, with an optional picture preview beside or
 * inside the drop-down window. The combo owns one tree for its whole life and lends it to a
 * window: CreateDropDownWnd parents it there, DropUp takes it back before the window goes. A
 * selection in the tree comes back through TreeSetSelected, which writes the edit text and calls
 * TextChanged. Typing goes the other way: KeyPress and KeyDown set fJetztFiltern, and the next
 * TextChanged filters the rows once. Rows may be loaded late, so SelectOrAddTemporary can stand in
 * a single row until ReloadKeepSelection fetches the real ones.
 */
#include "controls/wingroupcombo.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "base/Basics.Screen.h"
#include "base/TextRoutines.h"
#include "controls/TreeListColumns.h"
#include "controls/TreeListHandler.h"
#include "controls/TreeListLoading.h"
#include "forms/winbasics.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ImageCtrl.h"
#include "platform/ui/UiThread.h"

namespace quor {

namespace {
QLineEdit* LineEdit(TQuorBaseEdit* Edit) { return qobject_cast<QLineEdit*>(Edit->Handle()); }

// The fixed 17 serves only while no application object exists to ask for its style.
int ScrollBarWidth() { return qApp ? qApp->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 17; }

constexpr uint16_t kPrior = 0x21, kNext = 0x22, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28,
                   kDelete = 0x2E;

// An empty prefix matches every text, so callers must rule it out themselves, as the type-ahead
// lambda in KeyPress does before calling FindPrefix.
bool StartsWithNoCase(const std::string& Text, const std::string& Prefix) {
  QString t = QString::fromStdString(Text), p = QString::fromStdString(Prefix);
  return t.startsWith(p, Qt::CaseInsensitive);
}

}  // namespace

// --- drop-down window ---------------------------------------------------------------------------

namespace {

// Without an installed preview window: a borderless form whose panel shows the pictures rows give.
class TPlainPreviewWindow : public IGroupComboPreviewWindow, public IListViewPreview {
 public:
  // The picture control is created with the form as its owner, so only the form is held by a smart
  // pointer and fImage stays a plain pointer.
  TPlainPreviewWindow() : fForm(std::make_unique<TForm>(nullptr)) {
    fForm->SetBorderStyle(bsNone);
    fImage = new TImage(fForm.get());
    fImage->SetParent(fForm.get());
    fImage->SetAlign(alClient);
  }
  TForm* Form() override { return fForm.get(); }
  IListViewPreview* Panel() override { return this; }
  void ShowNoActivate() override {
    // Must be set before Show(), or the preview would take the activation from the window the user
    // is typing in.
    fForm->Handle()->setAttribute(Qt::WA_ShowWithoutActivating, true);
    fForm->Show();
  }
  // Overridden because the panel here is this object, which is no TControl: the inherited version
  // would fail its cast and return null. The image is moved instead.
  IListViewPreview* PlacePanelIn(TWinControl* Parent) override {
    fImage->SetParent(Parent);
    return this;
  }
  bool GetUseThread() const override { return false; }
  bool Empty() const override { return fEmpty; }
  void SetShowAllEnts(bool) override {}
  void SetNoPreview() override {
    fImage->SetPicture(QImage());
    fEmpty = true;
  }
  void SetPicture(const TBitmap& aPicture) override {
    // Any bitmap counts as a picture, even a blank one; only SetNoPreview makes the panel empty
    // again.
    fImage->SetPicture(aPicture.ToImage());
    fEmpty = false;
  }

 private:
  std::unique_ptr<TForm> fForm;
  TImage* fImage;
  // SyncPreviewForm reads this through Empty() to decide whether the form may be on screen.
  bool fEmpty = true;
};

// A function-local static is built on first use, so a factory can be installed from another static
// initialiser whatever the order of initialisation.
TGroupComboPreviewFactory& PreviewFactory() {
  static TGroupComboPreviewFactory factory;
  return factory;
}

}  // namespace

// Returns null when the panel is not a control. MakePreviewWindow then leaves fPreviewEmbedded
// false and the preview stays a window of its own.
IListViewPreview* IGroupComboPreviewWindow::PlacePanelIn(TWinControl* Parent) {
  IListViewPreview* panel = Panel();
  auto* control = dynamic_cast<TControl*>(panel);
  if (!control) return nullptr;
  // The panel's window already exists (under the form): the new parent's must too, or the panel
  // would stay a child of the hidden form on screen.
  Parent->HandleNeeded();
  control->SetParent(Parent);
  control->SetAlign(alClient);
  return panel;
}

// Hands back the factory that was installed before, so a caller can put it back later. An empty
// factory restores the plain preview window.
TGroupComboPreviewFactory SetGroupComboPreviewFactory(TGroupComboPreviewFactory aFactory) {
  std::swap(PreviewFactory(), aFactory);
  return aFactory;
}

TQuorBaseTreeListComboDropdownWnd::TQuorBaseTreeListComboDropdownWnd(TQuorBaseGroupListCombo* ACombo,
                                                                     TQuorTreeListview* AListview)
    : TQuorComboDropdownWnd(ACombo), fListview(AListview) {}

// The cast holds because the constructor accepts no other kind of combo.
TQuorBaseGroupListCombo* TQuorBaseTreeListComboDropdownWnd::GroupCombo() const {
  return static_cast<TQuorBaseGroupListCombo*>(Combo());
}

// Stays false while WndDropDownAtPos is still sizing and placing the window, even though the base
// class already counts it as dropped down.
bool TQuorBaseTreeListComboDropdownWnd::GetDroppedDown() const {
  return TQuorComboDropdownWnd::GetDroppedDown() && fDropDownFinished;
}

bool TQuorBaseTreeListComboDropdownWnd::WndFocused() {
  // The preview beside the window belongs to the drop-down too.
  if (TForm* f = PreviewForm(); f && f->HandleAllocated() && qApp && QApplication::activeWindow() == f->Handle())
    return true;
  // The tree may hold the focus itself, for instance after DropDown focused it for check boxes;
  // that must not look like leaving the drop-down.
  return TQuorComboDropdownWnd::WndFocused() || (fListview && fListview->Focused());
}

// Escape is consumed before Close(), and the inherited handler does not get to see it.
void TQuorBaseTreeListComboDropdownWnd::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_ESCAPE) {
    Key = 0;
    Close();
    return;
  }
  TQuorComboDropdownWnd::KeyDown(Key, Shift);
}

void TQuorBaseTreeListComboDropdownWnd::WndDropDownAtPos(TPoint Pos, int AWidth, int AHeight, bool DoShow) {
  // Asks the base class, not the override: during the first call the override still says false,
  // and a nested call would start over.
  if (TQuorComboDropdownWnd::GetDroppedDown()) return;
  fDropDownFinished = false;
  // The base is told not to show yet. The height, the monitor fit and the preview are settled
  // first, so the window appears once in its final place.
  TQuorComboDropdownWnd::WndDropDownAtPos(Pos, AWidth, AHeight, false);
  TQuorBaseGroupListCombo* c = GroupCombo();
  if (!c->ToolWindow()) {
    // Shrinks to the rows; or, when they do not fit, makes room for the scroll bar once.
    int d = fListview->ClientHeight() - fListview->GetAllItemsHeight(true, true);
    // With a client height of 200 and rows of 120, d is 80 and the window gets 80 lower.
    if (d > 0) {
      SetHeight(Height() - d);
    } else if (fAddVScrollSpaceIfNeeded) {
      SetWidth(Width() + ScrollBarWidth());
      fAddVScrollSpaceIfNeeded = false;
    }
  } else if (!c->Preview() && c->AutoPreview()) {
    // The preview box comes under the rows: the window grows by it, so the rows keep their height.
    MakePreviewWindow();
    // Known only after MakePreviewWindow, which is why the preview is made here already and not
    // left to CreatePreview below.
    if (fPreviewEmbedded) SetHeight(Height() + c->PreviewHeight());
  }
  if (DoShow) {
    TCustomForm* form = GetParentForm(c);
    // The monitor is chosen by the parent form and not by the new window, whose rectangle may
    // reach over a screen edge before it is fitted.
    TRect ref = form ? form->BoundsRect() : BoundsRect();
    if (TMonitor* m = FindMonitorOfRect(ref)) {
      TRect r = FitDropDownOnMonitor(BoundsRect(), Pos, c->Width(), c->Height(), m->BoundsRect());
      SetBounds(r.Left, r.Top, r.Width(), r.Height());
    }
    if (TrimAndCollapseSpaces(Caption()).empty() && fListview->Columns()->Count() > 0)
      SetCaption(fListview->Columns()->GetItem(0)->Caption());
  }
  // A preview set on the combo from outside wins over the automatic one.
  if (c->Preview()) {
    fListview->SetPreview(c->Preview());
  } else if (c->AutoPreview()) {
    CreatePreview();
  }
  if (DoShow) ShowWindow();
  fDropDownFinished = true;
}

// Can be called repeatedly: the first call builds the preview, later ones return at once. A
// factory that is missing or yields null leads to the plain window.
void TQuorBaseTreeListComboDropdownWnd::MakePreviewWindow() {
  if (fPreview) return;
  if (PreviewFactory()) fPreview = PreviewFactory()();
  if (!fPreview) fPreview = std::make_unique<TPlainPreviewWindow>();
  if (TForm* f = fPreview->Form()) SetBelongsTo(f, this);
  // A tool window has a caption and room of its own: the panel goes into its preview group box.
  if (GroupCombo()->ToolWindow()) fPreviewEmbedded = fPreview->PlacePanelIn(PreviewGroupBox()) != nullptr;
  if (IListViewPreview* panel = fPreview->Panel()) panel->SetShowAllEnts(true);
}

int TQuorBaseTreeListComboDropdownWnd::PreviewBoxHeight() {
  // The rows keep the header, one row and the tree's frame; the box gets what they leave.
  int room = ClientHeight() - Bottom()->Height();
  int frame = std::max(0, fListview->Height() - fListview->ClientHeight());
  int rows = fListview->GetAllItemsHeight(true, false) + std::max(1, fListview->ItemsHandler()->DefaultItemHeight());
  // Client height 400, bottom bar 20, header plus one row 38 and frame 2 leave 340; with a
  // PreviewHeight() of 200 the box gets 200. If nothing is left it gets 0. PreviewHeight() must
  // not be negative, since std::clamp needs its lower bound not above the upper.
  return std::clamp(room - rows - frame, 0, GroupCombo()->PreviewHeight());
}

// Also used by SetAutoPreview while the window is open, so it must cope with a preview that
// already exists: the free-standing form is placed only once, the embedded box is shown and
// measured anew.
void TQuorBaseTreeListComboDropdownWnd::CreatePreview() {
  TQuorBaseGroupListCombo* c = GroupCombo();
  MakePreviewWindow();
  if (fPreviewEmbedded) {
    TGroupBox* box = PreviewGroupBox();
    box->SetVisible(true);
    box->SetHeight(PreviewBoxHeight());
  } else if (!fPreviewPlaced) {
    int w = c->PreviewWidth(), h = c->PreviewHeight();
    // Right of the window, or left when it would leave the monitor; below (above) with ppBottomTop.
    TRect b = BoundsRect();
    // Without a monitor the window's own rectangle is the limit, so a preview of positive size
    // goes to the left or above.
    TRect mon = b;
    if (TMonitor* m = FindMonitorOfRect(b)) mon = m->BoundsRect();
    int x, y;
    if (c->PreviewPosition() == ppRightLeft) {
      // With the right edge at 900, a width of 300 and a monitor ending at 1920, the preview
      // starts at 900. With the edge at 1700 it would end at 2000, so it goes to the left side.
      x = b.Right + w <= mon.Right ? b.Right : b.Left - w;
      y = b.Top;
    } else {
      x = b.Left;
      y = b.Bottom + h <= mon.Bottom ? b.Bottom : b.Top - h;
    }
    TForm* f = fPreview->Form();
    f->SetFormStyle(fsStayOnTop);
    f->SetBounds(x, y, w, h);
    // Shown once without activation so that the window exists, hidden again until a row has a picture.
    fPreview->ShowNoActivate();
    f->Hide();
    fPreviewPlaced = true;
  }
  fListview->SetPreview(PreviewPanel());
  // The row selected before the preview existed has to be drawn explicitly, as no selection change
  // will follow for it.
  fListview->ShowPreview(fListview->Selected(), false);
}

void TQuorBaseTreeListComboDropdownWnd::HidePreview() {
  if (TForm* f = PreviewForm(); f && f->Visible()) f->Hide();
}

// The preview object is kept, so switching on again reuses it. A preview in the tree that is not
// this window's own is left alone.
void TQuorBaseTreeListComboDropdownWnd::SwitchPreviewOff() {
  if (!fPreview) return;
  // The tree stops drawing rows into it; the box gives its room back to the rows.
  if (fListview->Preview() == PreviewPanel()) fListview->SetPreview(nullptr);
  if (fPreviewEmbedded)
    PreviewGroupBox()->SetVisible(false);
  else
    HidePreview();
}

void TQuorBaseTreeListComboDropdownWnd::SyncPreviewForm() {
  TForm* f = PreviewForm();
  if (!f) return;
  IListViewPreview* panel = fPreview->Panel();
  // Switching AutoPreview off counts as empty, so a late picture cannot bring the form back.
  const bool empty = !panel || panel->Empty() || !GroupCombo()->AutoPreview();
  if (f->Visible() && empty)
    f->Hide();
  else if (!f->Visible() && !empty)
    fPreview->ShowNoActivate();
}

// --- combo --------------------------------------------------------------------------------------

TQuorBaseGroupListCombo::TQuorBaseGroupListCombo(TComponent* AOwner) : TQuorCombo(AOwner) {
  // Created without an owner: the unique_ptr alone decides when the tree dies, and no drop-down
  // window may take it along.
  fTree = std::make_unique<TQuorTreeListview>(nullptr);
  // Parented to the drop-down only while it shows: it belongs to this combo.
  SetBelongsTo(fTree.get(), this);
  TQuorTreeListview* t = fTree.get();
  t->SetHideFocused(false);
  t->SetColumnClick(false);
  t->SetShowColumnHeaders(false);
  t->SelectFirstOnFocus = false;
  // Focused and unfocused rows share the same colours, because the focus normally stays in the
  // edit while the selection moves in the tree.
  t->SetColorBGSelected(clHighlight);
  t->SetColorBGSelectedFocused(clHighlight);
  t->SetColorTextSelected(clHighlightText);
  t->SetColorTextSelectedFocused(clHighlightText);
  // The handlers capture this combo, so the tree must not outlive it. Those needed only while
  // dropped down are set in CreateDropDownWnd and removed in DropUp.
  t->OnSetSelected = [this](TObject*, TTreeListItemBase* i) { TreeSetSelected(i); };
  t->OnAutoPopupItems = [this](TObject*, TTreeListItemBase* i, TPopupMenu* m) { TreeAutoPopup(i, m); };
  t->OnDeletion = [this](TObject*, TTreeListItemBase* i) { TreeItemDeletion(i); };
  // This is the tree's load request, not the combo's own OnLoad, which ReloadKeepSelection calls
  // when no temporary row is pending.
  t->OnLoad = [this](TObject*) { ReloadKeepSelection(); };
  t->OnIsSelectAllowed = [this](TObject*, TTreeListItemBase* i, bool& a) { TreeIsSelectAllowed(i, a); };
  t->OnCheckboxClick = [this](TObject*, TTreeListItemBase* i, TTreeListColumn* col) { DoCheckboxClick(i, col); };
  t->OnIsCheckboxEnabled = [this](TObject*, TTreeListItemBase* i, TTreeListColumn* col, bool& r) {
    DoIsCheckboxEnabled(i, col, r);
  };
}

TQuorBaseGroupListCombo::~TQuorBaseGroupListCombo() {
  Destroying();
  if (DropDownWnd()) {
    // Cleared before DropUp so that closing during destruction does not call back into the user's
    // handlers.
    OnDropUp = nullptr;
    OnDropUpEx = nullptr;
    DropUp(true);
  }
  // Tearing down the tree can still raise events, which would reach a combo that is already half
  // destroyed; so they are cut off before the reset.
  fTree->OnSetSelected = nullptr;
  fTree->OnDeletion = nullptr;
  fTree->OnLoad = nullptr;
  fTree->OnIsSelectAllowed = nullptr;
  fTree.reset();
}

void TQuorBaseGroupListCombo::TreeAutoPopup(TTreeListItemBase* aItem, TPopupMenu* aPopupmenu) {
  if (OnAutoPopup) OnAutoPopup(this, aItem, aPopupmenu);
}

void TQuorBaseGroupListCombo::TreeActionEdit(TTreeListItemBase* aItem) {
  // Posted instead of closing directly, so the tree finishes its own event before the drop-up
  // takes it out of the window. Group rows do not close the list.
  if (!IsGroupRow(aItem)) PostMessage(this, QM_COMBO_DROPUP, 0, 0);
}

void TQuorBaseGroupListCombo::TreeSetSelected(TTreeListItemBase* aItem) {
  std::string text;
  // A null or just deselected row gives an empty text.
  if (aItem && aItem->Selected()) GetItemText(aItem, text);
  // Suspended so that writing the text does not itself count as a change; TextChanged is then
  // called once, on purpose.
  FSuspendChange = true;
  FEdit->SetText(text);
  FSuspendChange = false;
  if (!IsDestroying()) TextChanged();
  Invalidate();
}

void TQuorBaseGroupListCombo::TreeIsSelectAllowed(TTreeListItemBase*, bool& aAllow) {
  // With check boxes on the rows, they can be ticked and focused but not selected. Otherwise the
  // caller's value is left untouched.
  if (ShowItemCheckbox()) aAllow = false;
}

void TQuorBaseGroupListCombo::DoCheckboxClick(TTreeListItemBase* aItem, TTreeListColumn* aColumn) {
  if (OnCheckboxClick) OnCheckboxClick(this, aItem, aColumn);
}

void TQuorBaseGroupListCombo::DoIsCheckboxEnabled(TTreeListItemBase* aItem, TTreeListColumn* aColumn,
                                                  bool& aResult) {
  if (OnIsCheckboxEnabled) OnIsCheckboxEnabled(this, aItem, aColumn, aResult);
}

void TQuorBaseGroupListCombo::DoNeedPreview(TTreeListItemBase* aItem, IListViewPreview* aPreview, bool& aHandled) {
  if (OnNeedPreview) OnNeedPreview(this, aItem, aPreview, aHandled);
}

void TQuorBaseGroupListCombo::TreeNeedPreview(TTreeListItemBase* aItem, IListViewPreview* aPreview, bool& aHandled) {
  DoNeedPreview(aItem, aPreview, aHandled);
  // A row that shows nothing leaves no earlier row's picture behind; a panel the handler freed
  // is no longer the tree's.
  if (!aHandled && aPreview && fTree->Preview() == aPreview) aPreview->SetNoPreview();
  // Done after the handler, because only then is it known whether the panel holds a picture.
  if (TQuorBaseTreeListComboDropdownWnd* w = GetDropDownWnd()) w->SyncPreviewForm();
}

// Both TreeSetSelected and the type-ahead take the row's text from here, so the edit shows the
// same text either way.
void TQuorBaseGroupListCombo::GetItemText(TTreeListItemBase* Item, std::string& Text) {
  Text = Item ? Item->Caption() : std::string();
}

void TQuorBaseGroupListCombo::Clear() {
  // A pending load is put aside while the contents are emptied and requested again at the end, so
  // that clearing neither starts it nor loses it.
  bool reload = fTree->IsReloadNeeded();
  fTree->SetIsReloadNeeded(false);
  FSuspendChange = true;
  FEdit->SetText({});
  FSuspendChange = false;
  Items()->Clear();
  // Muted so that dropping the selection does not run TreeSetSelected.
  fTree->IgnoreSelectionNotifyBegin();
  fTree->SetSelected(nullptr);
  fTree->IgnoreSelectionNotifyEnd();
  if (reload) fTree->ReloadNeeded();
}

void TQuorBaseGroupListCombo::SelectFirst() {
  if (!Selected()) Items()->SelectFirst();
}

// A null item deselects everything, and the focus follows the selection. UpdateText is false while
// filtering, where the user's typed text has to survive.
void TQuorBaseGroupListCombo::SelectItem(TTreeListItemBase* Item, bool UpdateText) {
  if (Item != fTree->Selected()) {
    if (Item)
      fTree->SetSelected(Item);
    else
      Items()->DeSelectAll();
  }
  if (fTree->Selected() != fTree->FocusedItem()) fTree->SetFocusedItem(fTree->Selected());
  if (UpdateText) DoUpdateText();
}

// The first selectable row in tree order wins when several share the tag; if none has it, the
// present selection stays.
void TQuorBaseGroupListCombo::SetSelectedTag(intptr_t Value) {
  TTreeListItemBase* found = nullptr;
  Items()->WalkPreOrder([&](TTreeListItemBase* i) {
    if (i->Tag() == Value && IsItemSelectable(i) && i->IsSelectable()) {
      found = i;
      return TTreeListItemsBase::TWalk::Stop;
    }
    return TTreeListItemsBase::TWalk::Continue;
  });
  if (found) SetSelected(found);
}

void TQuorBaseGroupListCombo::SetShowColumnHeaders(bool Value) {
  if (Value == fShowColumnHeaders) return;
  fShowColumnHeaders = Value;
  fTree->SetShowColumnHeaders(Value);
}

void TQuorBaseGroupListCombo::SetInfoSize(int Value) {
  // The flag is lowered while the size is set and then put back as it was, so a pending load stays
  // pending. SetKeyInfoSize does the same.
  bool reload = fTree->IsReloadNeeded();
  fTree->SetIsReloadNeeded(false);
  Items()->SetInfoSize(Value);
  fTree->SetIsReloadNeeded(reload);
}

void TQuorBaseGroupListCombo::SetKeyInfoSize(int Value) {
  bool reload = fTree->IsReloadNeeded();
  fTree->SetIsReloadNeeded(false);
  Items()->SetKeyInfoSize(Value);
  fTree->SetIsReloadNeeded(reload);
}

// The combo does not own the preview. One that is no TComponent cannot announce its end, so the
// caller must set null here before freeing it.
void TQuorBaseGroupListCombo::SetPreview(IListViewPreview* Value) {
  if (Value == fPreview) return;
  if (fPreviewComponent) fPreviewComponent->RemoveFreeNotification(this);
  fPreview = Value;
  // Kept as the component it is: when it goes, only this pointer is safe to compare.
  fPreviewComponent = dynamic_cast<TComponent*>(Value);
  if (fPreviewComponent) fPreviewComponent->FreeNotification(this);
}

void TQuorBaseGroupListCombo::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorCombo::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent && AComponent == fPreviewComponent) {
    // With the pointer gone, the next drop-down can fall back to the automatic preview.
    fPreview = nullptr;
    fPreviewComponent = nullptr;
  }
}

// Takes effect at once when the list is open; otherwise the value is read at the next drop-down.
void TQuorBaseGroupListCombo::SetAutoPreview(bool Value) {
  if (Value == fAutoPreview) return;
  fAutoPreview = Value;
  // An outside preview of the combo stays the tree's.
  if (TQuorBaseTreeListComboDropdownWnd* w = GetDropDownWnd(); w && !fPreview) {
    if (Value)
      w->CreatePreview();
    else
      w->SwitchPreviewOff();
  }
}

// Shows a value without loading the whole list. If the load is still pending, one temporary row is
// added and selected; if the rows are there, the row is looked up by its key, and no match clears
// the selection.
TTreeListItemBase* TQuorBaseGroupListCombo::SelectOrAddTemporary(
    const std::string& aCaption, const void* aKeyInfo, const TTreeDataCompareEvent& aKeyInfoCompare,
    const TNotifyEvent& aOnLoad, const TTreeListItemFactory& aItemClass,
    const std::function<bool(TTreeListItemBase*)>& aIsItemClass) {
  if (fTree->IsReloadNeeded()) {
    fTempItemInfo = aOnLoad;
    fTempKeyInfoCompare = aKeyInfoCompare;
    // Lowered so that adding and selecting the temporary row does not set off the load it is meant
    // to avoid.
    fTree->SetIsReloadNeeded(false);
    TTreeListItemBase* row = aItemClass ? Items()->Add(aItemClass) : Items()->Add(aCaption);
    row->SetCaption(aCaption);
    row->SetKeyInfo(aKeyInfo);
    // Selecting runs the change handler, which may delete the row, so the result is taken from the
    // check and not from row.
    TTreeListItemDestroyCheck check(row);
    SetSelected(row);
    // Raised again so that the next LoadIfNeeded in DropDown replaces the temporary row through
    // ReloadKeepSelection.
    fTree->SetIsReloadNeeded(true);
    // Stays set after the temporary handlers are cleared, so later reloads use the same routine.
    OnLoad = aOnLoad;
    return HandOut(check.Item());
  }
  fTempItemInfo = nullptr;
  fTempKeyInfoCompare = nullptr;
  TTreeListItemBase* row = Items()->GetItemByKeyInfo(aKeyInfo, aKeyInfoCompare);
  // A row with the right key but of another kind counts as not found.
  if (row && aIsItemClass && !aIsItemClass(row)) row = nullptr;
  // The change handler may drop the rows meanwhile.
  TTreeListItemDestroyCheck check(row);
  SetSelected(row);
  return HandOut(check.Item());
}

void TQuorBaseGroupListCombo::ReloadKeepSelection() {
  if (!fTempItemInfo) {
    if (OnLoad) OnLoad(this);
    return;
  }
  std::vector<uint8_t> key;
  bool kept = false;
  if (TTreeListItemBase* s = Selected(); s && fTempKeyInfoCompare) {
    // The key bytes are copied because the row that holds them is destroyed by Clear() below.
    key.assign(s->KeyInfo(), s->KeyInfo() + KeyInfoSize());
    kept = true;
  }
  // Local copies, since the load routine may call back into the combo and replace these members
  // while it is running.
  TNotifyEvent load = fTempItemInfo;
  TTreeDataCompareEvent compare = fTempKeyInfoCompare;
  // The temporary row goes; the routine fills the tree with the real rows.
  fTree->IgnoreSelectionNotifyBegin();
  Items()->Clear();
  fTree->IgnoreSelectionNotifyEnd();
  load(this);
  // A selection made by the load routine itself takes precedence over the remembered key.
  if (kept && !Selected()) SetSelected(Items()->GetItemByKeyInfo(key.data(), compare));
  fTempItemInfo = nullptr;
  fTempKeyInfoCompare = nullptr;
}

// Returns the width the captions need, or 0 when no fitting applies: several columns, images,
// headers, column check boxes, or more rows than fDropDownWidthMaxItems. A negative limit means no
// limit, while 100 with 250 rows gives 0.
int TQuorBaseGroupListCombo::FitDropDownWidth() {
  TQuorTreeListview* t = fTree.get();
  int cols = t->Columns()->Count();
  // Check boxes of column 0 are cells of their own: no fitting to the captions then.
  bool colChecks = cols > 0 && t->Columns()->GetItem(0)->ShowCheckboxes();
  if (!((fDropDownWidthMaxItems < 0 || fDropDownWidthMaxItems >= Items()->TotalItemCount()) && cols < 2 &&
        !colChecks && !t->ImageList() && !fShowColumnHeaders))
    return 0;
  // The tree's own font, whether or not its window exists yet.
  QFont font = t->Font().ToQFont();
  QFontMetrics fm(font);
  QFont bold = font;
  bold.setBold(true);
  QFontMetrics fmBold(bold);
  int margin = t->UsedSubItemMargin();
  int fit = 0;
  std::function<void(TTreeListItemsBase*, int)> walk = [&](TTreeListItemsBase* List, int Indent) {
    for (TTreeListItemBase* i : *List) {
      // Bold rows are measured in bold, as they run wider than the same text in the plain font.
      const QFontMetrics& m = (i->Font().Styles() & fsBold) ? fmBold : fm;
      // A caption of 120 pixels one level down with a margin of 16 needs 120 + 16 + 6 = 142. A
      // border makes it 144, and a check box 13 wide adds 24, giving 168.
      fit = std::max(fit, m.horizontalAdvance(QString::fromStdString(i->Caption())) + Indent + 6);
      if (TTreeListItemsBase* ch = i->ChildrenIfAny()) walk(ch, Indent + margin);
    }
  };
  walk(Items(), 0);
  if (t->BorderStyle() != TBorderStyle::bsNone) fit += 2;
  if (t->ShowItemCheckbox()) fit += t->CheckboxSize().X + 11;
  // One very long caption cannot widen the list beyond three times the combo.
  return std::min(fit, 3 * Width());
}

void TQuorBaseGroupListCombo::CreateDropDownWnd() {
  auto* w = new TQuorBaseTreeListComboDropdownWnd(this, fTree.get());
  FDropDownWnd.reset(w);
  // The tree shows the combo's font; the width is fitted in it.
  fTree->Font().Assign(Font());
  if (ToolWindow()) w->SetBorderStyle(bsToolWindow);
  int width;
  // A set width is used as it is, even if narrower than the combo, and is limited only by the
  // maximum.
  if (DropdownWidth() != 0) {
    width = DropdownWidth();
    if (DropdownWidthMax() >= 1) width = std::min(width, DropdownWidthMax());
  } else {
    int fit = FitDropDownWidth();
    // Fitted rows leave no spare room, so WndDropDownAtPos may widen the window once for a scroll
    // bar.
    if (fit > 0) w->SetAddVScrollSpaceIfNeeded(true);
    int s = 0;
    for (int i = 0; i < fTree->Columns()->Count(); ++i) s += fTree->Columns()->GetItem(i)->Width();
    int ww = std::max({s, Width(), fit});
    if (DropdownWidthMax() > 0) ww = std::min(DropdownWidthMax(), ww);
    // Combo 150, columns 200, fit 180 and a maximum of 170 give 170. A maximum of 100 still gives
    // 150: here the list does not get narrower than the combo.
    width = std::max(Width(), ww);
  }
  w->SetBounds(w->Left(), w->Top(), width, DropDownHeight());
  fTree->SetParent(w);
  fTree->SetAlign(alClient);
  fTree->OnActionEdit = [this](TObject*, TTreeListItemBase* i) { TreeActionEdit(i); };
  fTree->OnNeedPreview = [this](TObject*, TTreeListItemBase* i, IListViewPreview* p, bool& h) {
    TreeNeedPreview(i, p, h);
  };
  fTree->OnSetNoPreview = [this](TObject*) {
    if (TQuorBaseTreeListComboDropdownWnd* dw = GetDropDownWnd()) dw->HidePreview();
  };
  if (TTreeListItemBase* s = fTree->Selected()) {
    fTree->ScrollToItem(s);
    fTree->ShowPreview(s, false);
  }
}

void TQuorBaseGroupListCombo::DropDown() {
  if (DropDownWnd()) return;
  // Loading comes first, since selecting the first row and sizing the window both need the real
  // rows.
  fTree->LoadIfNeeded();
  if (fAutoSelectFirst) {
    SelectFirst();
    // Marked so that the first key typed replaces the preselected text and starts a new filter.
    if (fFilterList) FEdit->SelectAll();
  }
  TQuorCombo::DropDown();
  // The base class may not have opened a window.
  if (!DropDownWnd()) return;
  if (TTreeListItemBase* s = fTree->Selected()) {
    if (fTree->FocusedItem() != s) fTree->SetFocusedItem(s);
    fTree->ScrollToItem(s);
  }
  if (ShowItemCheckbox() && fTree->CanFocus()) {
    if (QWidget* wd = DropDownWnd()->Handle()) wd->activateWindow();
    // Rows with check boxes are worked in the tree itself, so the focus goes there and not to the
    // edit.
    fTree->SetFocus();
  }
}

// The tree is taken out before the inherited DropUp disposes of the window, or it would go down
// with its parent.
void TQuorBaseGroupListCombo::DropUp(bool Abort) {
  if (TQuorBaseTreeListComboDropdownWnd* w = GetDropDownWnd(); w && fTree->Parent()) {
    // The window must not keep the tree as its active control once the tree has left it.
    if (w->ActiveControl() == fTree.get()) w->SetActiveControl(w->Bottom());
    fTree->SetParent(nullptr);
    fTree->OnItemDblClick = nullptr;
    fTree->OnActionEdit = nullptr;
    fTree->OnNeedPreview = nullptr;
    fTree->OnSetNoPreview = nullptr;
    // The window's panel goes with the window.
    fTree->SetPreview(nullptr);
  }
  TQuorCombo::DropUp(Abort);
  // Filtering lasts for one drop-down; the next one starts without the typed text.
  if (fFilterList) Items()->Filtern(ift_alle, {});
}

void TQuorBaseGroupListCombo::ComboExit() {
  if (fFilterList && Style() == csDropDownList && Items()->Count() > 0) {
    // Filtering may leave a half-typed text in the edit, which is brought into line with the
    // selection before the value is checked.
    DoUpdateText();
    if (!CheckValueOnExit() && FEdit->CanFocus()) FEdit->SetFocus();
  }
  TQuorCombo::ComboExit();
  // Shows the start of a text that is longer than the edit.
  if (QLineEdit* le = LineEdit(FEdit)) le->setCursorPosition(0);
}

void TQuorBaseGroupListCombo::DoMouseWheel(int WheelDelta) {
  // The wheel acts as an arrow key, so it also opens a closed list that has rows. A delta of 0
  // counts as down.
  uint16_t key = WheelDelta < 1 ? kDown : kUp;
  KeyDown(key, 0);
}

void TQuorBaseGroupListCombo::TextChanged() {
  TQuorCombo::TextChanged();
  if (!fFilterList || !fJetztFiltern) return;
  // Cleared before any row is selected: SelectItem leads through TreeSetSelected back into this
  // method, and the nested call must return here instead of filtering again.
  fJetztFiltern = false;
  if (!CanFilter()) return;
  QLineEdit* le = LineEdit(FEdit);
  QString t = le->text();
  // Taken before the selection changes, to be compared with the value afterwards.
  std::string p = PrevText();
  int selStart = le->hasSelectedText() ? le->selectionStart() : le->cursorPosition();
  int selLen = static_cast<int>(le->selectedText().size());
  Items()->Filtern(ift_filter, t.toStdString());
  bool anyVisible = Items()->GetFirst(false, false, true) != nullptr;
  if (anyVisible && fSelectFirstOnFilter) {
    TTreeListItemBase* r = Items()->GetFirst(true, true, true);
    // A first row that can be selected is taken whatever its caption. If it cannot, only a later
    // selectable row whose caption equals the typed text will do; without one, r ends as null and
    // the selection is cleared.
    if (r && !IsItemSelectable(r)) {
      do {
        r = r->GetNextItem(false, true, true, true);
      } while (r && !(IsItemSelectable(r) &&
                      QString::fromStdString(r->Caption()).compare(t, Qt::CaseInsensitive) == 0));
    }
    SelectItem(r, false);
  } else {
    SelectItem(nullptr, false);
  }
  QString q = QString::fromStdString(PrevText());
  // When PrevText() has become filled meanwhile, the typed text it already covers is removed: with
  // "AB" there, a typed "A" becomes empty and "ABC" becomes "C".
  if (p.empty() && !q.isEmpty()) {
    if (t.size() < q.size() && q.startsWith(t, Qt::CaseInsensitive)) {
      t.clear();
      selStart = 1;
      selLen = 0;
    } else if (t.size() >= q.size() && t.startsWith(q, Qt::CaseInsensitive)) {
      t = t.mid(q.size());
      selStart += static_cast<int>(q.size());
      selLen = std::max(0, selLen - static_cast<int>(q.size()));
    }
  }
  // Selecting a row may have put its caption into the edit, so the typed text and the caret are
  // restored, without reporting another change.
  FSuspendChange = true;
  if (le->text() != t) le->setText(t);
  if (selLen > 0)
    le->setSelection(selStart, selLen);
  else
    le->setCursorPosition(std::min(selStart, static_cast<int>(t.size())));
  FSuspendChange = false;
}

TTreeListItemBase* TQuorBaseGroupListCombo::FindPrefix(const std::string& Text) {
  TTreeListItemBase* found = nullptr;
  // Hidden rows are not searched; rows of collapsed groups are.
  Items()->WalkPreOrder([&](TTreeListItemBase* i) {
    if (!i->Visible()) return TTreeListItemsBase::TWalk::SkipChildren;
    if (!IsGroupRow(i) && IsItemSelectable(i) && StartsWithNoCase(i->Caption(), Text)) {
      found = i;
      return TTreeListItemsBase::TWalk::Stop;
    }
    return TTreeListItemsBase::TWalk::Continue;
  });
  return found;
}

void TQuorBaseGroupListCombo::KeyPress(char16_t& Key) {
  TQuorCombo::KeyPress(Key);
  if (Key == 0 || Readonly() || Key == 3 || Key == 24) return;
  bool hasRows = Items()->Count() > 0;
  if (fFilterList && Key != 1 && Key != u'\t' && Key != u'\r' && Key != 27) {
    // Must come before the flag is set: opening may select the first row and so call TextChanged,
    // which would use up the flag before the typed character arrives.
    if (!DroppedDown() && hasRows) DropDown();
    fJetztFiltern = true;
    return;
  }
  bool back = Key == 8;
  // Backspace takes part in the type-ahead only where the text cannot be edited freely; elsewhere
  // the edit handles it.
  if (Key == 1 || Key == u'\t' || Key == u'\r' || Key == 27 || (back && Style() != csDropDownList)) return;
  // Without this option a typed character only drops the selection, because the text no longer
  // stands for a row.
  if (!fDropDownOnKeyPressed) {
    SetSelected(nullptr);
    return;
  }
  TypeAhead(
      Key, hasRows,
      [this](const std::string& Typed, std::string& RowText) {
        TTreeListItemBase* row = Typed.empty() ? nullptr : FindPrefix(Typed);
        if (!row) return false;
        // The change handler may reload the rows: a row gone meanwhile is no match any more.
        TTreeListItemDestroyCheck check(row);
        SetSelected(row);
        if (check.Destroyed()) return false;
        // Rows with check boxes refuse selection, so the focus marks the match instead.
        if (ShowItemCheckbox()) fTree->SetFocusedItem(row);
        GetItemText(row, RowText);
        return true;
      },
      [this] { SetSelected(nullptr); });
}

void TQuorBaseGroupListCombo::KeyDown(uint16_t& Key, TShiftState Shift) {
  // If the base class consumes the key it becomes 0, and none of the branches below applies.
  TQuorCombo::KeyDown(Key, Shift);
  TQuorTreeListview* t = fTree.get();
  if (Key == VK_SPACE) {
    if (ShowItemCheckbox() && DroppedDown())
      if (TTreeListItemBase* f = t->FocusedItem(); f && f->CheckboxAllowed(nullptr)) {
        f->SetChecked(!f->Checked());
        DoCheckboxClick(f, t->Columns()->Count() > 0 ? t->Columns()->GetItem(0) : nullptr);
        // Consumed: the edit would take the blank as typed text.
        Key = 0;
      }
  } else if (Key == kPrior || Key == kNext) {
    if (DroppedDown()) {
      // The tree gets a copy, as it may change the key. The original is consumed either way, even
      // with the list closed.
      uint16_t k = Key;
      t->KeyDown(k, Shift);
    }
    Key = 0;
  } else if (Key == kLeft || Key == kRight) {
    TTreeListItemBase* f = t->FocusedItem();
    // Only group-like rows fold and unfold; on others the key stays untouched and moves the caret
    // in the edit.
    if (f && !f->IsSelectable() && f->HasChildren()) {
      f->SetExpanded(Key == kRight);
      Key = 0;
    }
  } else if (Key == kUp || Key == kDown) {
    if (Items()->Count() == 0) return;
    if (!DroppedDown()) DropDown();
    // The focus comes first because it can rest on a row that cannot be selected, and the next
    // step has to continue from there.
    TTreeListItemBase* r = t->FocusedItem() ? t->FocusedItem() : t->Selected();
    if (r) {
      TTreeListItemBase* n = Key == kUp ? r->GetPreviousItem(true, false, true, true)
                                        : r->GetNextItem(true, false, true, true);
      // At either end there is no neighbour, so the current row is kept.
      if (n) r = n;
    } else {
      r = Items()->GetFirst(true, true, true);
      if (!r) r = Items()->GetFirst(false, true, true);
    }
    Key = 0;
    if (r) {
      // The change handler may reload the rows while the row is being selected.
      TTreeListItemDestroyCheck check(r);
      // A row that cannot be selected only gets the focus, which lets the arrows pass over groups
      // and Left or Right fold them.
      if (r->IsSelectable()) {
        SelectItem(r, true);
        if (check.Destroyed()) return;
        FEdit->SelectAll();
      }
      t->SetFocusedItem(r);
    }
  } else if (Key == kDelete) {
    if (fFilterList) {
      // As in KeyPress, the list opens before the flag is set; the filter runs once the edit has
      // deleted its text.
      if (!DroppedDown() && Items()->Count() > 0) DropDown();
      fJetztFiltern = true;
    } else if (Style() == csDropDown) {
      if (!EditMode()) {
        // Muted so that deselecting does not empty the edit, whose text the key is about to
        // change.
        t->IgnoreSelectionNotifyBegin();
        Items()->DeSelectAll();
        t->IgnoreSelectionNotifyEnd();
      }
    } else {
      // In a pure list the text is not editable, so the key is swallowed.
      Key = 0;
    }
  }
}

}  // namespace quor
