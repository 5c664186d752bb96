/*
 * Extends the generic tree list view with group rows that can paint themselves as header lines, a
 * filtering and searching root, and the view's actions, buttons, preview, settings and context
 * menu. Keys, double clicks, linked buttons and menu entries send the standard actions through
 * ActionRun, which asks ActionIsValid and then calls a handler or the built-in editing. Handlers
 * and modal questions may reload the rows, so code around them holds rows, watches them or finds
 * them again by recorded contents. DoDeletion clears the view's own pointers to a row that goes.
 */
#include "controls/QuorTreeListView.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "base/Basics.Colors.h"
#include "base/Basics.Screen.h"
#include "controls/TreeListPaint.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/SRProtectedControls.h"
#include "forms/winobj.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Resources.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/SystemMetrics.h"
#include "xml/translation/LanguageTr.h"
#include "xml/yqtypes.h"

namespace quor {

namespace {

// Expand buttons: normal rows (collapsed, expanded) and group rows in the Windows and Office2016
// styles (collapsed, expanded). An empty slot means the picture was not found.
struct TExpandPictures {
  std::unique_ptr<TBitmap> Plus, Minus, ExpandWin, CollapseWin;
};
// A local static is constructed at first use, so it does not depend on the start-up order of other
// files. The bitmaps stay here until FinalizeQuorTreeListViewUnit drops them.
TExpandPictures& Pictures() {
  static TExpandPictures p;
  return p;
}

// Covers both a picture that was not found and one without any area; callers then leave size and
// drawing as they were.
bool Present(const std::unique_ptr<TBitmap>& B) { return B && B->Width() > 0 && B->Height() > 0; }

// The normal rows' buttons: a grey box with a plus or a minus.
QImage PaintPlusMinus(bool Plus) {
  QImage img(9, 9, QImage::Format_RGB32);
  img.fill(QColor(255, 255, 255));
  QPainter p(&img);
  p.setPen(QColor(145, 145, 145));
  // With a pen one pixel wide this outlines pixels 0 to 8, exactly the nine of the image. The
  // strokes run from 2 to 6 and so cross at the centre, 4.
  p.drawRect(0, 0, 8, 8);
  p.setPen(QColor(60, 60, 60));
  p.drawLine(2, 4, 6, 4);
  if (Plus) p.drawLine(4, 2, 4, 6);
  return img;
}

// The handler is not owned: whoever sets it must keep it alive until it is replaced. It is null
// until then, and the menu offers no article entries.
ITreeListArticleInfo*& ArticleInfo() {
  static ITreeListArticleInfo* h = nullptr;
  return h;
}

constexpr TColor kGroupLineGrey = 0xE2E2E2;  // red, green and blue 226

}  // namespace

// The swap hands back the previous handler, so a caller can put it in place again later.
ITreeListArticleInfo* SetTreeListArticleInfo(ITreeListArticleInfo* Handler) {
  std::swap(ArticleInfo(), Handler);
  return Handler;
}

// The plus and minus painters must be registered before they are loaded by name below. The two
// pictures for group rows are only looked up here, so they have to be registered by then or their
// slots stay empty.
void InitializeQuorTreeListViewUnit() {
  RegisterBitmapResource("QUORLISTBOX_PLUS", [] { return PaintPlusMinus(true); });
  RegisterBitmapResource("QUORLISTBOX_MINUS", [] { return PaintPlusMinus(false); });
  TExpandPictures& p = Pictures();
  p.Plus = LoadBitmapResource("QUORLISTBOX_PLUS");
  p.Minus = LoadBitmapResource("QUORLISTBOX_MINUS");
  p.ExpandWin = LoadBitmapResource("QUORLISTBOX_EXPAND_WIN");
  p.CollapseWin = LoadBitmapResource("QUORLISTBOX_COLLAPSE_WIN");
  for (TBitmap* b : {p.ExpandWin.get(), p.CollapseWin.get()})
    if (b) b->SetTransparent(true);
}

// Assigning an empty set frees the bitmaps at a chosen moment instead of at static destruction.
// The drawing code copes with empty slots.
void FinalizeQuorTreeListViewUnit() { Pictures() = TExpandPictures{}; }

// ---------------------------------------------------------------- group rows

TQuorAreaItem::TQuorAreaItem(TTreeListItemsBase* Parent)
    : TQuorTreeListItem(Parent), fDisabledLineColor(static_cast<TColor>(TPavilexColors::InactiveTextColor)) {
  // The settings up to IgnoreChangesEnd are bracketed so that a row still under construction does
  // not report a change for each of them.
  IgnoreChangesBegin();
  SetExpanded(true);
  SetFullRow(true);
  SetImageIndex(-1);
  Font().SetCustomFont(true);
  Font().SetStyles(flsBold);
  Font().SetColor(RGB(55, 105, 185));
  IgnoreChangesEnd();
}

void TQuorAreaItem::Repaint() { Changed(tlp::Repaint); }

void TQuorAreaItem::SetCanSelect(bool Value) {
  if (fCanSelect == Value) return;
  // Deselected first: once unselectable, the root refuses any change of its selection state.
  if (!Value && Selected()) TQuorTreeListItem::SetSelected(false);
  fCanSelect = Value;
  Repaint();
}

void TQuorAreaItem::SetIsCheckable(bool Value) {
  fIsCheckable = Value;
  Repaint();
}

void TQuorAreaItem::SetShowLine(bool Value) {
  fShowLine = Value;
  // The line changes the row's height in AdjustHeight, so a repaint alone would leave the rows
  // below at their old places.
  Changed(tlp::ItemsSize | tlp::Repaint);
}

void TQuorAreaItem::SetSortColumnTextBySortIndex(TSortColumnTextBySortIndex Value) {
  fSortColumnTextBySortIndex = Value;
  Repaint();
}

void TQuorAreaItem::SetStyle(TVisualItemStyle Value) {
  if (fStyle == Value) return;
  fStyle = Value;
  // Header styles have a fixed height and their own painting, so a change of style invalidates the
  // layout as well as this row.
  if (TTreeListItemsRootBase* r = Root()) r->LayoutChanged();
  Changed(tlp::ItemsSize | tlp::Repaint);
}

// Only selecting is refused; a call with false goes on to the base class, so a row can still be
// deselected.
void TQuorAreaItem::SetSelected(bool Value) {
  if (Value && !fCanSelect) return;
  TQuorTreeListItem::SetSelected(Value);
}

// Tells whether column texts go by column index. Unless Yes or No was set, a row with sub items
// counts as having texts of its own for the columns.
bool TQuorAreaItem::ColTextByColumnIndex() const {
  switch (fSortColumnTextBySortIndex) {
    case TSortColumnTextBySortIndex::Yes: return true;
    case TSortColumnTextBySortIndex::No: return false;
    case TSortColumnTextBySortIndex::Auto: break;
  }
  return HasSubItems();
}

// A header line is a top-level group row with its line shown and a style other than Default. A
// nested group row does not qualify, whatever its style.
bool TQuorAreaItem::IsHeaderLine() const {
  return fShowLine && fStyle != TVisualItemStyle::Default && Root() && Parent() == Root();
}

// A header line replaces the height and other group rows with a line add to it. Unscaled, a row of
// 20 becomes 27 as a header line and 26 otherwise.
void TQuorAreaItem::AdjustHeight(int& Height) {
  if (!fShowLine) return;
  if (IsHeaderLine())
    Height = ScaleByDpi(27);
  else
    Height += ScaleByDpi(6);
}

// Uses the same offset as CustomPaint does for its picture, so the button position and the drawn
// picture agree.
void TQuorAreaItem::AdjustExpandBtnLeft(int& Left) {
  if (IsHeaderLine()) Left += fButtonLeft;
}

// In the Default style this adds a line along the bottom edge and leaves the rest to the normal
// drawing. In the other styles it paints button, caption and line itself and turns the normal
// drawing off. Nested rows get neither.
void TQuorAreaItem::CustomPaint(TCanvas& C, const TRect& R, bool& DefaultDraw) {
  if (!fShowLine || !Root() || Parent() != Root()) return;
  const TColor line = fDisabled ? fDisabledLineColor : fLineColor;
  if (fStyle == TVisualItemStyle::Default) {
    C.Pen() = TPen{line, 1, psSolid};
    C.MoveTo(R.Left, R.Bottom - 1);
    C.LineTo(R.Right, R.Bottom - 1);
    return;
  }
  DefaultDraw = false;
  int x = R.Left + fButtonLeft;
  const TBitmap* pic = Expanded() ? Pictures().CollapseWin.get() : Pictures().ExpandWin.get();
  if (pic && pic->Width() > 0) {
    bool handled = false;
    // Centres the picture vertically: a picture 11 high in a row of 27 starts (27 - 11) / 2 = 8
    // below the top.
    TRect btn = Rect(x, R.Top + (R.Height() - pic->Height()) / 2, x + pic->Width(),
                     R.Top + (R.Height() - pic->Height()) / 2 + pic->Height());
    // The view gets the first chance to draw the button; the picture is drawn here only if the
    // view did not report it as handled.
    if (TTreeListviewBase* v = ListView()) v->DoDrawExpandButton(this, C, handled, btn);
    if (!handled) C.Draw(btn.Left, btn.Top, *pic);
    x = btn.Right;
  }
  x += 6;
  TFont& f = C.Font();
  if (fStyle == TVisualItemStyle::Office2016) {
    f.SetName("Segoe UI");
    f.SetSize(8);
    f.SetStyle(fsBold);
  } else {
    f.SetName("Calibri");
    f.SetSize(12);
    f.SetStyle(0);
  }
  f.SetColor(fDisabled ? fDisabledLineColor : Selected() ? clBlack : clWindowText);
  // Keeps caption and line clear of the vertical scroll bar.
  int right = R.Right - 6;
  if (TTreeListviewBase* v = ListView(); v && v->NeedsVerticalScrollbar() && v->ShowScrollbarsIfNeeded())
    right -= VerticalScrollBarWidth();
  TRect text = Rect(x, R.Top, right, R.Bottom);
  const std::string caption = TGeneralPaint::GetPunktPunktText(Caption(), C, std::max(0, text.Width()));
  C.Brush().Style = bsClear;
  C.DrawText(caption, text, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_LEFT);
  // Measured from the fitted caption, not the full one, so the line follows what is really shown:
  // text at 30 that is 100 wide lets it start at 136. If nothing is left before the right limit,
  // no line is drawn.
  const int lineLeft = x + C.TextWidth(caption) + 6;
  if (lineLeft < right) {
    const int y = fStyle == TVisualItemStyle::Office2016 ? R.Bottom - 1 : (R.Top + R.Bottom) / 2;
    C.Pen() = TPen{kGroupLineGrey, 1, psSolid};
    C.MoveTo(lineLeft, y);
    C.LineTo(right, y);
  }
  if (fDisabled)
    f.SetColor(fDisabledLineColor);
  else if (Selected())
    f.SetColor(clBlack);
}

void TQuorAreaItem::CustomPaintCell(TCanvas& C, TTreeListColumn*, bool CalcOnly, TRect& R, bool& DefaultDraw) {
  DefaultDraw = false;
  // A measuring call wants just the width, returned through R.Right, and must not draw: from a
  // left edge of 40, a caption 90 wide gives 130. The full caption is measured, since fitting it
  // to the present cell would hide the width it needs.
  if (CalcOnly) {
    R.Right = R.Left + C.TextWidth(Caption());
    return;
  }
  std::string text = TGeneralPaint::GetPunktPunktText(Caption(), C, std::max(0, R.Width()));
  TRect r = R;
  C.Brush().Style = bsClear;
  C.DrawText(text, r, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_LEFT);
}

// ---------------------------------------------------------------- root

TTreeListItemBase* TQuorTreeListItemsRoot::CreateItem(const TTreeListItemFactory& Factory) {
  // A factory given by the caller decides the row class; without one the rows are
  // TQuorTreeListItem.
  if (Factory) return TTreeListItemsRootBase::CreateItem(Factory);
  return TTreeListItemsRootBase::CreateItem([](TTreeListItemsBase* P) { return new TQuorTreeListItem(P); });
}

// The root applies the same rule as TQuorAreaItem::SetSelected, so selection paths that ask the
// root also pass over group rows that cannot be selected.
bool TQuorTreeListItemsRoot::IsItemSelectable(TTreeListItemBase* Item) {
  if (auto* area = dynamic_cast<TQuorAreaItem*>(Item); area && !area->CanSelect()) return false;
  return TTreeListItemsRootBase::IsItemSelectable(Item);
}

// Id serves only to find the filter again for removal. Adding does not filter by itself; the new
// condition counts from the next Filtern call.
void TQuorTreeListItemsRoot::ExtraFilterAdd(TTreeListItemCheckEvent Handler, const void* Id) {
  fExtraFilters.emplace_back(Id, std::move(Handler));
}

void TQuorTreeListItemsRoot::ExtraFilterRemove(const void* Id) {
  // Removes the first filter with this Id, so a caller that added two under the same Id must
  // remove twice. An unknown Id is ignored.
  auto it = std::find_if(fExtraFilters.begin(), fExtraFilters.end(), [&](auto& p) { return p.first == Id; });
  if (it != fExtraFilters.end()) fExtraFilters.erase(it);
}

// Sets the visibility of the rows in one pass. A row shows if it matches itself or if one of its
// children shows, which is why the children are decided first. Cancelling ends the walk, and rows
// not reached keep the visibility they had. A nested call from a handler returns at once.
void TQuorTreeListItemsRoot::Filtern(TItemsFiltertyp Filtertyp, const std::string& FilterText,
                                     const TCancelProc& CancelProc) {
  if (fFilteringNow) return;
  fFilteringNow = true;
  BeginUpdate();
  // Ends the update and frees the flag even if a handler throws; otherwise later filter calls
  // would return without doing anything.
  struct TEnd {
    TQuorTreeListItemsRoot* Self;
    ~TEnd() {
      Self->fFilteringNow = false;
      Self->EndUpdate();
    }
  } end{this};
  // The filter text is split once for all rows, and not at all when OnFilterItemVisible decides in
  // place of the text search.
  const std::vector<std::string> words = OnFilterItemVisible ? std::vector<std::string>{} : ListFilterWords(FilterText);
  const bool byText = Filtertyp == ift_filter && !FilterText.empty();
  bool cancel = false;
  // Depth first, children before their row; answers whether the list shows a row.
  std::function<bool(TTreeListItemsBase*)> walk = [&](TTreeListItemsBase* List) {
    bool anyVisible = false;
    // Held while the walk runs: a handler may reload the rows; rows taken out are skipped.
    const TRowSnapshot<TTreeListItemBase> rows(List->begin(), List->end());
    for (TTreeListItemBase* item : rows) {
      if (cancel) break;
      if (item->Deleted()) continue;
      bool childVisible = false;
      if (TTreeListItemsBase* c = item->ChildrenIfAny()) childVisible = walk(c);
      // Leaves before SetVisible, because a cancelled child walk gives an incomplete answer that
      // must not hide this row.
      if (cancel) break;
      if (item->Deleted()) continue;
      if (CancelProc) {
        CancelProc(this, item, cancel);
        if (cancel) break;
      }
      bool match = Filtertyp != ift_keine;
      if (byText) {
        if (OnFilterItemVisible) {
          OnFilterItemVisible(this, item, match);
        } else {
          match = false;
          // Index 0 is the caption and the sub items follow, so the loop includes last. Each text
          // is tested by itself: the words steel and bolt do not match a row that has steel in one
          // column and bolt in another.
          const int last = item->SubItemsIfAny() ? item->SubItemsIfAny()->Count() : 0;
          for (int col = 0; col <= last && !match; ++col) match = TextHasAllWords(ListLowerCase(item->GetColText(col)), words);
          for (int x = 0; x < item->ExtraTextCount() && !match; ++x)
            match = TextHasAllWords(ListLowerCase(item->GetExtraText(x)), words);
        }
      }
      // Extra filters run after the text test, also for rows that failed it, and each gets the
      // result so far and may change it either way. The order of adding therefore matters.
      for (auto& f : fExtraFilters) f.second(this, item, match);
      if (item->Deleted()) continue;
      const bool visible = match || childVisible;
      item->SetVisible(visible);
      // A row shown only for the sake of a child is expanded, or the match would stay hidden
      // beneath it.
      if (!match && childVisible) item->SetExpanded(true);
      anyVisible = anyVisible || visible;
    }
    return anyVisible;
  };
  walk(this);
}

// Checks a row before its children and stops at the first match, so with duplicates the one
// nearest the top wins. The result is null if nothing matches.
TTreeListItemBase* TQuorTreeListItemsRoot::FindFirst(const std::function<bool(TTreeListItemBase*)>& Match) {
  TTreeListItemBase* found = nullptr;
  WalkPreOrder([&](TTreeListItemBase* Item) {
    if (!Match(Item)) return TWalk::Continue;
    found = Item;
    return TWalk::Stop;
  });
  return HandOut(found);
}

TTreeListItemBase* TQuorTreeListItemsRoot::FindTag(intptr_t Tag) {
  return FindFirst([Tag](TTreeListItemBase* I) { return I->Tag() == Tag; });
}

TTreeListItemBase* TQuorTreeListItemsRoot::FindInfo(const void* Info, const TTreeListItemDataCompareEvent& Compare) {
  // Without a comparison or without data blocks nothing can be found, so the tree is not walked.
  // Compare must return 0 for equal records.
  if (!Compare || InfoSize() <= 0) return nullptr;
  return FindFirst([&](TTreeListItemBase* I) { return Compare(this, I->Info(), Info) == 0; });
}

TTreeListItemBase* TQuorTreeListItemsRoot::FindKeyInfo(const void* Info,
                                                      const TTreeListItemDataCompareEvent& Compare) {
  if (!Compare || KeyInfoSize() <= 0) return nullptr;
  return FindFirst([&](TTreeListItemBase* I) { return Compare(this, I->KeyInfo(), Info) == 0; });
}

bool TQuorTreeListItemsRoot::SelectFound(TTreeListItemBase* Item) {
  // Accepts null, so the result of a Find method can be passed straight in.
  if (!Item) return false;
  SetSelected(Item);
  Item->SetSelected(true);
  return true;
}

// ---------------------------------------------------------------- the view

TQuorTreeListviewBase::TQuorTreeListviewBase(TComponent* AOwner)
    : TTreeListviewBase(AOwner,
                        [](TTreeListviewBase* V) { return std::make_unique<TQuorTreeListItemsRoot>(V); }),
      fState(this) {
  // The captions stand in the order of the action values, because AddActionEntries reads them by
  // action index. An empty caption keeps its action out of the menu.
  fCaptions = {TranslateText("&Neuer Eintrag", 99, 8585),   TranslateText("&Bearbeiten", 99, 8586),
               TranslateText("&Löschen", 99, 8587),         TranslateText("Eintrag &kopieren", 99, 18907),
               TranslateText("&Ausschneiden", 99, 18932),   TranslateText("&Kopieren", 99, 18931),
               TranslateText("&Einfügen", 99, 18933)};
  // Return, Insert and Delete are not entered here: HandleKeyDown treats them as fallback keys
  // after the configured shortcuts.
  fShortCuts[lva_CutClipboard] = ShortCut('X', ssCtrl);
  fShortCuts[lva_CopyClipboard] = ShortCut('C', ssCtrl);
  fShortCuts[lva_PasteClipboard] = ShortCut('V', ssCtrl);
  fPreviewTimer = std::make_unique<TTimer>(nullptr);
  SetBelongsTo(fPreviewTimer.get(), this);
  fPreviewTimer->SetEnabled(false);
  fPreviewTimer->SetInterval(fPreviewInterval);
  fPreviewTimer->SetOnTimer([this](TObject*) { PreviewTimerFired(); });
  SetColorBGSelectedFocused(static_cast<TColor>(TPavilexColors::SelectedFocusedColor));
  SetColorBGSelected(static_cast<TColor>(TPavilexColors::SelectedUnfocusedColor));
  SetColorTextSelected(static_cast<TColor>(TPavilexColors::SelectedTextColor));
  SetColorTextSelectedFocused(static_cast<TColor>(TPavilexColors::SelectedTextColor));
  SetColorDisabled(clBtnFace);
  SetTouchOptimized(GetTechVorDat()[TechVorTouchOptimizedOffset] != 0);
}

TQuorTreeListviewBase::~TQuorTreeListviewBase() {
  // Set before anything is released: it stops DoLoadItems from filling a dying view and keeps
  // SetButton from updating the buttons each time one is detached below.
  fDestroyingView = true;
  SetWrapper(nullptr);
  fPreviewTimer->SetEnabled(false);
  SetPreview(nullptr);
  for (int a = 0; a < ListViewActionCount; ++a) SetButton(static_cast<TBaseListviewActions>(a), nullptr);
  // Saved here because the columns and rows are still intact at this point; they belong to the
  // base class, which is destroyed after this body.
  if (fAutoSave && !IsDesigning()) SettingsSaveToXML();
  if (fEditForm) fEditForm->SetModalResult(mrAbort);
  fContextMenuItem = nullptr;
  fPendingPreview = fLastPreview = nullptr;
  ForgetEditedItem();
}

// Loads the rows if that is due. Code in this class that must not start a load takes the root from
// the base class instead. The cast holds because the constructor's factory creates this root type.
TQuorTreeListItemsRoot* TQuorTreeListviewBase::Items() {
  LoadIfNeeded();
  return static_cast<TQuorTreeListItemsRoot*>(TTreeListviewBase::Items());
}

intptr_t TQuorTreeListviewBase::SelectedTag() {
  TTreeListItemBase* s = Items()->Selected();
  // A result of -1 means no selection, so it cannot be told apart from a selected row whose own
  // tag is -1.
  return s ? s->Tag() : -1;
}

// ---- loading

void TQuorTreeListviewBase::ReloadNeeded() {
  // Goes through the base class, since Items() of this class could start a load of the very rows
  // being discarded. The new load waits until the rows are needed.
  TTreeListviewBase::Items()->Clear();
  fIsReloadNeeded = true;
}

void TQuorTreeListviewBase::DoLoadItems() {
  // Never while the view goes or its settings are read or written.
  if (fLoading || fDestroyingView || fInSettings || IsDestroying()) return;
  // OnLoad fills the list and may call Items(), which can ask for a load again; the flag makes
  // such a nested call return at once.
  fLoading = true;
  BeginUpdate();
  struct TEnd {
    TQuorTreeListviewBase* Self;
    ~TEnd() {
      Self->EndUpdate();
      Self->fLoading = false;
    }
  } end{this};
  if (OnLoad) OnLoad(this);
  // Reached only if OnLoad did not throw, so after a failed load the request stays open.
  fIsReloadNeeded = false;
}

void TQuorTreeListviewBase::DoChangeItems() {
  if (OnChangeItems) OnChangeItems(this);
}

// ---- settings

void TQuorTreeListviewBase::SetAutoSave(bool Value) {
  if (fAutoSave == Value) return;
  fAutoSave = Value;
  if (Value && !IsDesigning()) SettingsReadColumnsFromXML();
}

void TQuorTreeListviewBase::Loaded() {
  TTreeListviewBase::Loaded();
  // Once streaming is complete the columns exist, so their saved settings can be applied to them.
  if (fAutoSave && !IsDesigning()) SettingsReadColumnsFromXML();
}

namespace {
// Restores the former value instead of false, so an inner scope does not end the protection of an
// outer one. DoLoadItems refuses to run while the flag is set.
struct TSettingsScope {
  bool& Flag;
  bool Was;
  explicit TSettingsScope(bool& F) : Flag(F), Was(F) { Flag = true; }
  ~TSettingsScope() { Flag = Was; }
};
}  // namespace

void TQuorTreeListviewBase::SettingsReadColumnsFromXML(TQuorXMLNode* Root, const std::string& ExtraID) {
  TSettingsScope s(fInSettings);
  fState.ReadColumnsFromXML(Root, ExtraID);
}

void TQuorTreeListviewBase::SettingsReadColumnsFromXMLNode(TQuorXMLNode* Node) {
  TSettingsScope s(fInSettings);
  fState.ReadColumnsFromXMLNode(Node);
}

void TQuorTreeListviewBase::SettingsReadItemsFromXML(TQuorXMLNode* Root, const std::string& ExtraID) {
  TSettingsScope s(fInSettings);
  fState.ReadItemsFromXML(Root, ExtraID);
}

void TQuorTreeListviewBase::SettingsSaveToXML(TQuorXMLNode* Root, const std::string& ExtraID) {
  TSettingsScope s(fInSettings);
  fState.SaveToXML(Root, ExtraID);
}

void TQuorTreeListviewBase::SettingsSaveToXMLNode(TQuorXMLNode* Node) {
  TSettingsScope s(fInSettings);
  fState.SaveToXMLNode(Node);
}

// ---- actions

bool TQuorTreeListviewBase::ActionIsValid(TBaseListviewActions Action, bool WithSelected) {
  bool valid = false;
  // DontChange blocks these four actions alike. Insert, edit and delete are possible through the
  // built-in editing or a handler, while copy has no built-in form and needs its handler.
  switch (Action) {
    case lva_Insert: valid = !DontChange && (AutoItemEdit || OnActionInsert); break;
    case lva_Edit: valid = !DontChange && (AutoItemEdit || OnActionEdit); break;
    case lva_Delete: valid = !DontChange && (AutoItemEdit || OnActionDelete); break;
    case lva_Copy: valid = !DontChange && static_cast<bool>(OnActionCopy); break;
    default: return false;
  }
  // With three rows selected, delete stays valid while edit and copy do not, as they work on
  // exactly one row. Insert does not depend on the selection.
  if (valid && WithSelected) {
    const int n = TTreeListviewBase::Items()->SelCount();
    if (Action == lva_Edit || Action == lva_Copy) valid = n == 1;
    if (Action == lva_Delete) valid = n >= 1;
  }
  // The handler is asked last and only about an action that is still valid, so it can forbid one
  // but cannot allow what the rules above refused.
  if (valid && OnActionValid) OnActionValid(this, Selected(), Action, valid);
  return valid;
}

void TQuorTreeListviewBase::ActionRun(TBaseListviewActions Action) {
  // Checked again here because callers such as ButtonClick pass their request on without asking
  // first.
  if (!ActionIsValid(Action, true)) return;
  LogControlEvent(this, BaseListviewActionName(Action));
  switch (Action) {
    case lva_Insert:
      if (MaxItems > 0 && Items()->Count() >= MaxItems) {
        ListViewMessage(TranslateText("Es können keine weiteren Einträge hinzugefügt werden.", 99, 8595),
                        mtInformation, false);
        return;
      }
      if (OnActionInsert) {
        OnActionInsert(this);
      } else if (AutoItemEdit) {
        // Cleared before the loop so that an abort during an earlier insert does not end this one.
        fAbortInsertLoop = false;
        // With InsertItemLoop the dialog comes back after each confirmed row until it is
        // cancelled, aborted or the list is full: with MaxItems 5 and 3 rows present, two more can
        // be entered.
        while (InsertItemDlg(nullptr) && InsertItemLoop && !fAbortInsertLoop &&
               (MaxItems < 1 || Items()->Count() < MaxItems)) {
        }
      }
      break;
    case lva_Edit:
      if (OnActionEdit)
        OnActionEdit(this, Selected());
      else if (AutoItemEdit)
        EditSelectedDlg();
      break;
    case lva_Delete: DoDeleteAction(); break;
    case lva_Copy:
      if (OnActionCopy) OnActionCopy(this, Selected());
      break;
    default: break;
  }
}

namespace {
// The texts a tree row shows (its caption, its columns) and its ancestors' captions, its data
// and tag.
bool SameSeen(const TRecordPrint& P, const TTreeListItemBase& R, bool Build, TRecordPrint* Out) {
  // Serves two purposes: with Build it stores the collected texts in Out, otherwise it compares
  // them with P. The separator entry keeps columns and ancestors apart, so a row A with a column B
  // differs from a row A beneath a parent B.
  std::vector<std::string> seen{R.Caption()};
  if (TTreeListSubItems* s = R.SubItemsIfAny())
    for (int i = 0; i < s->Count(); ++i) seen.push_back(s->Peek(i) ? s->Peek(i)->Text() : std::string());
  seen.push_back(std::string("\x1f"));
  for (TTreeListItemsBase* up = R.Parent(); up && up->Owner(); up = up->Owner()->Parent())
    seen.push_back(up->Owner()->Caption());
  if (Build) {
    Out->Seen = std::move(seen);
    return true;
  }
  return seen == P.Seen;
}
}  // namespace

// Copies what identifies the record while the row is still intact. FindNamed reads the row object
// again after a possible reload, so Row has to keep it readable until then.
TQuorTreeListviewBase::TNamedRow::TNamedRow(TTreeListItemBase* R) : Row(R) {
  Print.Key = R->ID();
  Print.Data = R->Data();
  Print.Tag = R->Tag();
  Print.Name = R->Caption();
  SameSeen(Print, *R, true, &Print);
}

// Finds the row that now stands for the recorded one, or null. If either side has an ID, the IDs
// alone decide: a record with ID 17 is recognised even under a new caption. Without IDs, the data,
// the tag and all recorded texts must agree.
TTreeListItemBase* TQuorTreeListviewBase::FindNamed(const TNamedRow& N) {
  TTreeListItemsRootBase* root = TTreeListviewBase::Items();
  const bool inTree = !N.Row->Deleted() && N.Row->Root() == root;
  const TRecordPrint& P = N.Print;
  return HandOut(FindRecord<TTreeListItemBase>(
      P, inTree ? N.Row->ID() : std::string(), N.Row.get(), inTree,
      [&](auto&& Visit) {
        root->WalkPreOrder([&](TTreeListItemBase* I) {
          if (I->Deleted()) return TTreeListItemsBase::TWalk::Continue;
          return Visit(I) ? TTreeListItemsBase::TWalk::Continue : TTreeListItemsBase::TWalk::Stop;
        });
      },
      [&](const TTreeListItemBase* I) {
        const std::string key = I->ID();
        if (!P.Key.empty() || !key.empty()) return P.Key == key;
        return I->Data() == P.Data && I->Tag() == P.Tag && SameSeen(P, *I, false, nullptr);
      }));
}

void TQuorTreeListviewBase::DoDeleteAction() {
  // The question is modal: a refresh meanwhile may reload the rows. The rows it names are held
  // and found again as the tree has them when their turn comes; a record that is gone is told.
  TCallScope call(this);
  TTreeListItemsRootBase* root = TTreeListviewBase::Items();
  if (MultiSelect() && root->SelCount() > 1) {
    // Last row first, each row's children before the row.
    std::vector<TNamedRow> named;
    // Children come before their parent because deleting the parent takes them along. For a
    // selected row A with child a1, followed by B, the order is B, a1, A.
    std::function<void(TTreeListItemsBase*)> collect = [&](TTreeListItemsBase* List) {
      for (int i = List->Count() - 1; i >= 0; --i) {
        TTreeListItemBase* item = List->GetItem(i);
        if (TTreeListItemsBase* c = item->ChildrenIfAny()) collect(c);
        if (item->Selected()) named.emplace_back(item);
      }
    };
    collect(root);
    if (DeleteRequest &&
        ListViewMessage(TranslateText("Sollen die markierten Einträge wirklich gelöscht werden.", 99, 17149),
                        mtConfirmation, true) != mrYes)
      return;
    std::vector<std::string> gone;
    BeginUpdate();
    try {
      if (OnDeleteSelected) {
        // The handler deletes the selection: it is the named records as the tree has them now.
        std::unordered_set<TTreeListItemBase*> rows;
        for (const TNamedRow& n : named) {
          TTreeListItemBase* r = FindNamed(n);
          // Two recorded rows may lead to the same present row; the second then counts as gone, so
          // one row does not stand for two records.
          if (!r || !rows.insert(r).second) gone.push_back(n.Print.Name);
        }
        if (!rows.empty()) {
          TRowSnapshot<TTreeListItemBase> held(rows);
          // The selection is rebuilt only if it no longer equals the rows found. Changing it can
          // run handlers that free rows, hence the held snapshot and the test for deleted ones.
          if (root->SelectedItems() != rows) {
            root->DeSelectAll();
            for (TTreeListItemBase* r : held)
              if (!r->Deleted()) r->SetSelected(true);
          }
          OnDeleteSelected(this);
        }
      } else {
        // Lets OnActionDelete tell the first call of a series from the following ones, for
        // instance to ask a question once. It returns to lmvd_none when the series ends.
        fMultiDeleteInfo = lmvd_first;
        std::vector<TTreeListItemBase*> acted;
        for (const TNamedRow& n : named) {
          TTreeListItemBase* item = FindNamed(n);
          if (!item || std::find(acted.begin(), acted.end(), item) != acted.end()) {
            gone.push_back(n.Print.Name);
            continue;
          }
          // Keeps the object readable after its deletion, because Deleted() is asked on it below.
          const TRowHold<TTreeListItemBase> held(item);
          if (OnActionDelete)
            OnActionDelete(this, item);
          else if (AutoItemEdit)
            item->Delete();
          // A row the step left in the tree is not deleted twice.
          if (!item->Deleted()) acted.push_back(item);
          fMultiDeleteInfo = lmvd_remaining;
        }
        UpdateButtons();
        fMultiDeleteInfo = lmvd_none;
      }
    } catch (...) {
      // Both states must be undone before the exception goes on: an open BeginUpdate would leave
      // the update bracket unbalanced, and a later single delete would look like part of a series.
      fMultiDeleteInfo = lmvd_none;
      EndUpdate();
      throw;
    }
    EndUpdate();
    if (root->SelCount() == 0 && CanFocus()) SetFocus();
    DoChangeItems();
    // Named last first: told in the tree's order.
    std::reverse(gone.begin(), gone.end());
    ListChangedNotDeleted(gone, named.size());
    return;
  }
  TTreeListItemBase* sel = Selected();
  if (!sel) return;
  // Recorded before the question is shown, since afterwards the row may already have been
  // replaced.
  const TNamedRow named(sel);
  std::string question;
  if (OnGetDeleteRequestMessage)
    question = OnGetDeleteRequestMessage(this, sel);
  else if (!sel->Caption().empty())
    question = TranslateText("Eintrag \"#\" wirklich löschen?", 99, 16261, sel->Caption());
  else
    question = TranslateText("Eintrag wirklich löschen?", 99, 18296);
  if (DeleteRequest && ListViewMessage(question, mtConfirmation, true) != mrYes) return;
  // A reload during the question may have replaced the named row: only the record it named is
  // deleted, where the tree provably still has it; otherwise the user is told.
  sel = FindNamed(named);
  if (!sel) {
    ListChangedNotDeleted({named.Print.Name}, 1);
    return;
  }
  const TRowHold<TTreeListItemBase> held(sel);
  // OnDeleteSelected receives no row and works on the selection, which may have moved during the
  // question. Selecting the named row can run handlers that free it, so it is tested again before
  // the call.
  if (OnDeleteSelected && Selected() != sel) {
    // The handler deletes the selection: it is the named row.
    root->DeSelectAll();
    sel->SetSelected(true);
    if (sel->Deleted()) {
      ListChangedNotDeleted({named.Print.Name}, 1);
      return;
    }
  }
  // One path is taken, in this order: the handler for the selection, the handler for a single row,
  // the built-in delete.
  if (OnDeleteSelected)
    OnDeleteSelected(this);
  else if (OnActionDelete)
    OnActionDelete(this, sel);
  else if (AutoItemEdit)
    sel->Delete();
  UpdateButtons();
  if (root->SelCount() == 0)
    if (TTreeListItemBase* first = root->GetFirst(true, true, true)) {
      root->SetSelected(first);
      first->SetSelected(true);
    }
  DoChangeItems();
}

void TQuorTreeListviewBase::DeleteSelected() { DeleteRows(nullptr); }

// Deletes the rows in Only, or the selected ones if it is null, without asking or reporting. The
// rows are collected first because deleting during the walk would shift the indices it runs on.
void TQuorTreeListviewBase::DeleteRows(const std::unordered_set<TTreeListItemBase*>* Only) {
  // Last row first, each row's children before the row; rows a handler frees are skipped.
  std::vector<std::unique_ptr<TTreeListItemDestroyCheck>> order;
  TTreeListItemsRootBase* root = TTreeListviewBase::Items();
  std::function<void(TTreeListItemsBase*)> collect = [&](TTreeListItemsBase* List) {
    for (int i = List->Count() - 1; i >= 0; --i) {
      TTreeListItemBase* item = List->GetItem(i);
      if (TTreeListItemsBase* c = item->ChildrenIfAny()) collect(c);
      if (Only ? Only->count(item) > 0 : item->Selected())
        order.push_back(std::make_unique<TTreeListItemDestroyCheck>(item));
    }
  };
  collect(root);
  bool first = true;
  for (auto& check : order) {
    TTreeListItemBase* item = check->Item();
    if (!item) continue;
    if (OnActionDelete)
      OnActionDelete(this, item);
    else if (AutoItemEdit)
      item->Delete();
    // Moves a series on to its next stage only if a caller has started one; with lmvd_none the
    // state stays as it is.
    if (first && fMultiDeleteInfo != lmvd_none) fMultiDeleteInfo = lmvd_remaining;
    first = false;
  }
}

TTreeListExtraAction* TQuorTreeListviewBase::ExtraActionAdd(const std::string& Caption,
                                                            TBaseListviewActions InsertAfter,
                                                            TTreeListExtraActionEvent OnExecute,
                                                            TTreeListExtraActionValidEvent OnValid, TShortCut Key,
                                                            uintptr_t Info) {
  auto* a = new TTreeListExtraAction;
  a->Caption = Caption;
  a->InsertAfter = InsertAfter;
  a->OnActionExecute = std::move(OnExecute);
  a->OnActionValid = std::move(OnValid);
  a->ShortCut = Key;
  a->Info = Info;
  return ExtraActionAdd(a);
}

// The view takes ownership. The returned pointer is the handle for ExtraActionDelete and is valid
// until that call or the end of the view.
TTreeListExtraAction* TQuorTreeListviewBase::ExtraActionAdd(TTreeListExtraAction* Action) {
  fExtraActions.emplace_back(Action);
  return Action;
}

void TQuorTreeListviewBase::ExtraActionDelete(TTreeListExtraAction* Action) {
  // Searched by address, so an action that is not in the list is ignored; one that is found is
  // freed along with its entry.
  auto it = std::find_if(fExtraActions.begin(), fExtraActions.end(), [&](auto& p) { return p.get() == Action; });
  if (it != fExtraActions.end()) fExtraActions.erase(it);
}

bool TQuorTreeListviewBase::ExtraActionIsValid(TTreeListExtraAction* Action) {
  bool valid = true;
  if (Action->OnActionValid) Action->OnActionValid(this, Selected(), Action->Info, valid);
  return valid;
}

// ---- buttons

void TQuorTreeListviewBase::SetButton(TBaseListviewActions Action, TCustomButton* Value) {
  TCustomButton*& slot = fButtons[Action];
  if (slot == Value) return;
  // The old button may live on, so its click handler is removed; otherwise it would still call
  // into this view.
  if (slot) {
    slot->OnClick = nullptr;
    slot->RemoveFreeNotification(this);
  }
  slot = Value;
  if (Value) {
    // Asks to be told when the button is freed, so that Notification can empty the slot. The
    // assignment below replaces any OnClick the button had.
    Value->FreeNotification(this);
    Value->OnClick = [this](TObject* Sender) { ButtonClick(Sender); };
  }
  if (!fDestroyingView) UpdateButtons();
}

void TQuorTreeListviewBase::ButtonClick(TObject* Sender) {
  for (int a = 0; a < ListViewActionCount; ++a)
    if (fButtons[a] && fButtons[a] == Sender) {
      ActionRun(static_cast<TBaseListviewActions>(a));
      return;
    }
}

void TQuorTreeListviewBase::UpdateButtons() {
  for (int a = 0; a < ListViewActionCount; ++a) {
    if (!fButtons[a]) continue;
    const bool v = ActionIsValid(static_cast<TBaseListviewActions>(a), true);
    if (fButtons[a]->Enabled() != v) fButtons[a]->SetEnabled(v);
  }
  if (OnUpdateButtons) OnUpdateButtons(this);
}

void TQuorTreeListviewBase::Notification(TComponent* AComponent, TOperation Operation) {
  TTreeListviewBase::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent) return;
  if (AComponent == fWrapper) fWrapper = nullptr;
  if (AComponent == fPopupMenu) fPopupMenu = nullptr;
  // The component pointer is compared, not the interface pointer, because the two may differ in
  // address for the same object. A preview still waiting is dropped with it.
  if (fPreviewComponent && AComponent == fPreviewComponent) {
    fPreview = nullptr;
    fPreviewComponent = nullptr;
    fPreviewTimer->SetEnabled(false);
    fPendingPreview = nullptr;
  }
  for (TCustomButton*& b : fButtons)
    if (b && AComponent == b) b = nullptr;
}

void TQuorTreeListviewBase::SetWrapper(TQuorCustomFormWrapper* Value) {
  TQuorCustomFormWrapper::Change(this, fWrapper, Value, OnChangeItems);
}

// ---- preview

void TQuorTreeListviewBase::SetPreview(IListViewPreview* Value) {
  if (Value == fPreview) return;
  if (fPreviewComponent) fPreviewComponent->RemoveFreeNotification(this);
  fPreview = Value;
  // A preview that is not a component gives null here and cannot announce its end, so its owner
  // has to call SetPreview(nullptr) before freeing it.
  fPreviewComponent = dynamic_cast<TComponent*>(Value);
  if (fPreviewComponent) fPreviewComponent->FreeNotification(this);
  if (!fPreview) {
    fPreviewTimer->SetEnabled(false);
    fPendingPreview = nullptr;
  }
}

void TQuorTreeListviewBase::ShowPreview(TTreeListItemBase* Item, bool WithoutInterval) {
  // A row a handler freed earlier in the running call (still held by it) has no preview.
  if (Item && Item->Deleted()) Item = nullptr;
  // Remembered even if no preview is attached, so the field reflects the last request.
  fLastPreview = Item;
  if (!fPreview) return;
  if (!Item) {
    fPreview->SetNoPreview();
    fPreviewTimer->SetEnabled(false);
    fPendingPreview = nullptr;
    if (OnSetNoPreview) OnSetNoPreview(this);
    return;
  }
  // A preview with its own thread does not hold up the user, so it is asked for at once, as it is
  // with an interval of 0.
  if (WithoutInterval || fPreviewInterval == 0 || fPreview->GetUseThread()) {
    bool handled = false;
    if (OnNeedPreview) OnNeedPreview(this, Item, fPreview, handled);
    return;
  }
  // Stopping and starting again restarts the waiting time: with an interval of 300 and a new row
  // every 100 milliseconds, nothing is loaded until the user rests on one.
  fPreviewTimer->SetEnabled(false);
  fPreviewTimer->SetInterval(fPreviewInterval);
  fPendingPreview = Selected();
  fPreviewTimer->SetEnabled(true);
}

void TQuorTreeListviewBase::PreviewTimerFired() {
  TCallScope call(this);
  fPreviewTimer->SetEnabled(false);
  TTreeListItemBase* item = fPendingPreview;
  // Cleared before the handler runs, so a new request made inside the handler is not wiped out
  // afterwards.
  fPendingPreview = nullptr;
  if (!fPreview || !item) return;
  bool handled = false;
  if (OnNeedPreview) OnNeedPreview(this, item, fPreview, handled);
}

// ---- rows going

void TQuorTreeListviewBase::ForgetEditedItem() {
  fEditedItem = nullptr;
  fEditedItemIsNew = false;
}

// Drops the view's pointers to a row that is going before the base class continues; a timer, menu
// or dialog could otherwise use it later.
void TQuorTreeListviewBase::DoDeletion(TTreeListItemBase* Item) {
  if (Item == fContextMenuItem) fContextMenuItem = nullptr;
  if (Item == fLastPreview) fLastPreview = nullptr;
  if (Item == fPendingPreview) {
    fPreviewTimer->SetEnabled(false);
    fPendingPreview = nullptr;
  }
  if (Item == fEditedItem) {
    // The dialog edits a row that no longer exists: it ends unconfirmed.
    if (fEditForm) fEditForm->SetModalResult(mrAbort);
    ForgetEditedItem();
  }
  TTreeListviewBase::DoDeletion(Item);
}

// ---- selection, focus, mouse and keys

std::string TQuorTreeListviewBase::SelectionLogText(TTreeListItemBase* Item) {
  std::string text;
  const int subs = Item->SubItemsIfAny() ? Item->SubItemsIfAny()->Count() : 0;
  // Covers whichever is greater, the row's sub items or the columns. Empty texts are left out, so
  // Bolt, an empty column and 12 are logged as "Bolt"+"12".
  const int last = std::max(subs, Columns()->Count() - 1);
  for (int c = 0; c <= last; ++c) {
    std::string t = Item->GetColText(c);
    if (t.empty()) continue;
    if (!text.empty()) text += "+";
    text += "\"" + t + "\"";
  }
  return text;
}

void TQuorTreeListviewBase::DoChangeSelection() {
  TTreeListviewBase::DoChangeSelection();
  // Comes before the test for a selection, because losing the selection must also disable the
  // buttons that need one.
  UpdateButtons();
  TTreeListItemBase* sel = Selected();
  if (!sel) return;
  LogControlEventText(this, "Select", SelectionLogText(sel));
  if (fPreview && OnNeedPreview) ShowPreview(sel, false);
}

void TQuorTreeListviewBase::DoEnter() {
  TTreeListviewBase::DoEnter();
  TTreeListItemsRootBase* root = TTreeListviewBase::Items();
  if (!SelectFirstOnFocus || root->Count() == 0 || root->SelCount() > 0) return;
  TTreeListItemBase* first = root->GetFirst(false, true, true);
  if (!first) return;
  // The focus goes to the first row even if it cannot be selected, such as a group row; the
  // selection follows only where it is allowed.
  SetFocusedItem(first);
  if (first->IsSelectable()) {
    root->SetSelected(first);
    first->SetSelected(true);
  }
}

void TQuorTreeListviewBase::DoItemDblClick(TTreeListItemBase* Item) {
  // The edit action replaces the inherited double click only if it can really run; otherwise the
  // base class handles the click as usual.
  if (EditActionOnDblClick && Item && Item->IsSelectable() && ActionIsValid(lva_Edit, true)) {
    ActionRun(lva_Edit);
    return;
  }
  TTreeListviewBase::DoItemDblClick(Item);
}

void TQuorTreeListviewBase::ProcessKey(uint16_t&, TShiftState, TObject*) {}

// The base class goes first and may use up the key by setting it to 0. After it come the
// configured shortcuts, the extra actions and the fixed keys, so a shortcut on Delete overrides
// the fixed meaning.
void TQuorTreeListviewBase::HandleKeyDown(uint16_t& Key, TShiftState Shift) {
  TTreeListviewBase::HandleKeyDown(Key, Shift);
  if (Key == 0) return;
  const TShortCut pressed = ShortCut(Key, Shift);
  for (int a = 0; a < ListViewActionCount; ++a) {
    if (fShortCuts[a] == 0 || fShortCuts[a] != pressed) continue;
    auto action = static_cast<TBaseListviewActions>(a);
    // A shortcut whose action is not valid leaves only this loop, so an extra action with the same
    // key still gets its chance.
    if (!ActionIsValid(action, true)) break;
    Key = 0;
    ActionRun(action);
    return;
  }
  for (auto& extra : fExtraActions) {
    if (extra->ShortCut == 0 || extra->ShortCut != pressed || !ExtraActionIsValid(extra.get())) continue;
    Key = 0;
    if (extra->OnActionExecute) extra->OnActionExecute(this, extra->Info);
    return;
  }
  TBaseListviewActions action;
  if (Key == VK_RETURN)
    action = lva_Edit;
  else if (Key == VK_INSERT || Key == 124)
    action = lva_Insert;
  else if (Key == VK_DELETE)
    action = lva_Delete;
  else
    return;
  // If the action is not possible, Key keeps its value and the key press remains available to
  // others.
  if (!ActionIsValid(action, true)) return;
  Key = 0;
  ActionRun(action);
}

// ---- expand buttons and rows on demand

void TQuorTreeListviewBase::AdjustExpandButtonSize(TPoint& Size) {
  const auto& plus = Pictures().Plus;
  // The size follows the plus picture, scaled: 9 pixels become 18 at double scaling. Without a
  // picture the size passed in stays.
  if (Present(plus)) Size = {ScaleByDpi(plus->Width()), ScaleByDpi(plus->Height())};
}

void TQuorTreeListviewBase::DoDrawExpandButton(TTreeListItemBase* Item, TCanvas& Canvas, bool& Handled,
                                               const TRect& R) {
  TExpandPictures& p = Pictures();
  const auto* area = dynamic_cast<TQuorAreaItem*>(Item);
  // The same conditions as in TQuorAreaItem::IsHeaderLine, so the button matches the way the row
  // paints itself.
  const bool groupLine = area && area->ShowLine() && area->Style() != TVisualItemStyle::Default &&
                         Item->Parent() == TTreeListviewBase::Items();
  const std::unique_ptr<TBitmap>& closed = groupLine ? p.ExpandWin : p.Plus;
  const std::unique_ptr<TBitmap>& open = groupLine ? p.CollapseWin : p.Minus;
  // Both states must have a picture, or a row would change its look when opened. Handled then
  // stays as it was and the caller does the drawing.
  if (!Present(closed) || !Present(open)) return;
  const TBitmap& pic = Item->Expanded() ? *open : *closed;
  // Group pictures keep their own size, as CustomPaint has already fitted the rectangle to them,
  // while the normal ones are stretched to the scaled button size.
  if (groupLine)
    Canvas.Draw(R.Left, R.Top, pic);
  else
    Canvas.StretchDraw(R, pic);
  Handled = true;
}

bool TQuorTreeListviewBase::HasDataEvent() const {
  // Includes this class's own handler, so rows count as filled on demand even if only
  // OnItemNeedData is set.
  return TTreeListviewBase::HasDataEvent() || static_cast<bool>(OnItemNeedData);
}

void TQuorTreeListviewBase::DoData(TTreeListItemBase* Item) {
  TTreeListviewBase::DoData(Item);
  if (!OnItemNeedData) return;
  // The sub items exist before the handler runs, so it can set the text of each column directly;
  // four columns give three.
  Item->SubItems()->SetCount(std::max(0, Columns()->Count() - 1));
  OnItemNeedData(this, Item);
}

// ---- context menu

TMenuItem* TQuorTreeListviewBase::AddEntry(TMenuItem* Parent, const std::string& Caption, TShortCut Key,
                                           std::function<void()> Run) {
  auto* item = new TMenuItem(nullptr);
  item->SetCaption(Caption);
  item->SetShortCut(Key);
  // Separators and submenu heads pass no function and so get no click handler.
  if (Run) item->OnClick = [Run = std::move(Run)](TObject*) { Run(); };
  Parent->Add(item);
  return item;
}

void TQuorTreeListviewBase::DoAutoPopupItems(TTreeListItemBase* Item, TPopupMenu* Menu, bool& Handled) {
  // A menu assigned by the program takes precedence, and the automatic entries are not added.
  if (fPopupMenu) {
    TTreeListviewBase::DoAutoPopupItems(Item, Menu, Handled);
    return;
  }
  // Stored for the expand and collapse entries, which run later, when the row may already be gone.
  fContextMenuItem = Item;
  AddActionEntries(Menu, Item);
  if (OnAutoPopupItems) OnAutoPopupItems(this, Item, Menu);
  if (Menu->Items()->Count() > 0) Handled = true;
}

void TQuorTreeListviewBase::AddActionEntries(TPopupMenu* Menu, TTreeListItemBase* Item) {
  TMenuItem* root = Menu->Items();
  int groups = 0;
  // A separator before the first entry of every group after the first one.
  auto group = [&](const std::function<void(const std::function<TMenuItem*()>&)>& Fill) {
    // The separator is added only when Fill asks for the target the first time, so a group without
    // entries leaves no separator behind.
    bool started = false;
    const bool needsSeparator = groups++ > 0;
    Fill([&]() -> TMenuItem* {
      if (!started && needsSeparator) AddEntry(root, "-", 0, nullptr);
      started = true;
      return root;
    });
  };
  for (int a = 0; a < ListViewActionCount; ++a) {
    auto action = static_cast<TBaseListviewActions>(a);
    group([&](const std::function<TMenuItem*()>& Target) {
      if (!fCaptions[a].empty() && ActionIsValid(action, true))
        AddEntry(Target(), fCaptions[a], fShortCuts[a], [this, action] { ActionRun(action); });
      // Extra actions follow the standard action they were registered after and share its group,
      // even if that action itself is not shown.
      for (auto& extra : fExtraActions) {
        if (extra->InsertAfter != action || !ExtraActionIsValid(extra.get())) continue;
        // The entry keeps this raw pointer, so the extra action must not be deleted while the menu
        // can still be clicked.
        TTreeListExtraAction* x = extra.get();
        AddEntry(Target(), x->Caption, x->ShortCut, [this, x] {
          if (x->OnActionExecute) x->OnActionExecute(this, x->Info);
        });
      }
    });
  }
  TTreeListItemsRootBase* items = TTreeListviewBase::Items();
  group([&](const std::function<TMenuItem*()>& Target) {
    if (ShowExpandContextMenuItems) {
      if (Item && Item->HasChildren() && items->CanChangeExpanded(Item)) {
        if (Item->Expanded())
          AddEntry(Target(), TranslateText("Eintrag zuklappen", 99, 16454), 0, [this] {
            // Reads the field at the time of the click: DoDeletion sets it to null if the row
            // disappears while the menu is open.
            if (fContextMenuItem) fContextMenuItem->Collapse(false);
          });
        else
          AddEntry(Target(), TranslateText("Eintrag aufklappen", 99, 16455), 0, [this] {
            if (fContextMenuItem) fContextMenuItem->Expand(false);
          });
      }
      // Offered only if some rows lie below the top level, which shows in a total count that
      // differs from the root's own count.
      if (items->VisibleCount() > 0 && items->TotalItemCount() != items->Count()) {
        AddEntry(Target(), TranslateText("Alle Bereiche zuklappen", 99, 8596), 0,
                 [this] { TTreeListviewBase::Items()->CollapseAll(true); });
        AddEntry(Target(), TranslateText("Alle Bereiche aufklappen", 99, 8597), 0,
                 [this] { TTreeListviewBase::Items()->ExpandAll(true); });
      }
    }
    if (!AllowedViewStyles.empty()) {
      TMenuItem* sub = AddEntry(Target(), TranslateText("Ansicht", 99, 20419), 0, nullptr);
      auto style = [&](TTreelistviewStyle S, const std::string& Caption) {
        if (std::find(AllowedViewStyles.begin(), AllowedViewStyles.end(), S) == AllowedViewStyles.end()) return;
        AddEntry(sub, Caption, 0, [this, S] { SetViewStyle(S); })->SetChecked(ViewStyle() == S);
      };
      style(tvsReport, TranslateText("Liste", 99, 20420));
      style(tvsIcon, TranslateText("Kacheln", 99, 200735));
    }
  });
  ITreeListArticleInfo* info = ArticleInfo();
  std::vector<ITreeListArticleInfo::TEntry> entries;
  if (!AllowArticleInfo || !info || !Item || !info->ArticleEntries(Item, entries) || entries.empty()) return;
  // The key is captured by value because the entries list ends with this method, before any click.
  // The handler itself is captured as a pointer and must outlive the menu.
  auto show = [info](const std::string& Key) { return [info, Key] { info->ShowArticleInfo(Key); }; };
  // A single article gets a direct entry with its caption; two or more go into a submenu.
  if (entries.size() == 1) {
    TMenuItem* one = AddEntry(root, TranslateText("Artikel - Information: ", 99, 16356) + entries[0].Caption, 0,
                              show(entries[0].Key));
    one->SetHint(entries[0].Key);
    return;
  }
  TMenuItem* sub = AddEntry(root, TranslateText("Artikel - Information", 99, 17822), 0, nullptr);
  for (const auto& e : entries) AddEntry(sub, e.Caption, 0, show(e.Key))->SetHint(e.Key);
}

}  // namespace quor
