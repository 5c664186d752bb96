// Every road by which a list, a tree or a combo hands a row to application code (controls/
// RowRoads.h): a handler that asks two questions about its row while a 1-ms refresh timer
// reloads the list or tree reads that row to the end, and nothing stays parked afterwards.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorListviewNavigator.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListView.h"
#include "controls/wingroupcombo.h"
#include "controls/winlistcombo.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/WinStatus.h"
#include "forms/WinEdits.h"
#include "forms/winbase.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/StdCtrls.h"
#include "controls/ModalRefresh.h"
#include "controls/WatchedRows.h"
#include "support/UiTest.h"

namespace quor::test::roads {
namespace {

// The parked and live-row limits in the tests are built from this number: kRows + 2 = 52 where a
// handler holds one row, and 2 * kRows + 2 = 102 where a walk's snapshot or the list's own rows
// count as well. The multi-selection walk selects positions 1 to 11, so the value must be at least
// 12, and DataOf has one slot per position.
constexpr int kRows = 50;

using namespace watched;
using TAsks = std::function<void(TRowRef)>;

// The data pointer of the record at position i of every load.
void* DataOf(int i) {
  // One static byte per position gives a distinct address that is the same in each load, so a
  // reloaded record carries the data pointer of the one it replaces. Just the address counts. The
  // argument must lie in 0 to kRows - 1; the record tests pass their ids, 1 to 5, which fits.
  static char keys[kRows];
  return &keys[i];
}

// On a reload the callers bracket this with BeginUpdate and EndUpdate of the control. The
// confirmed-action tests look rows up by captions of the form "load 0 row 2", so the watched fill
// and FillList have to keep the same wording.
void FillTree(TTreeListItemsBase* Items, int Load) { FillWatchedTree(Items, Load, kRows); }
void FillList(TQUORBaseListItems* Items, int Load) {
  Items->BeginUpdate();
  // This is the moment the tests are about: the old rows leave the list here, although a handler
  // further down the stack may still hold one of them and read it afterwards.
  Items->Clear();
  for (int i = 0; i < kRows; ++i) {
    // The load number in the caption tells an old row from its replacement at the same position,
    // for example "load 0 row 1" from "load 3 row 1". The cast is unchecked, so Items must really
    // be a TQUORListItems.
    auto* r = static_cast<TQUORListItems*>(Items)->Add("load " + std::to_string(Load) + " row " + std::to_string(i));
    // The tag is the position and does not depend on the load, so FindTag(1) finds the second row
    // again after a reload. The 300-reload test puts its selection back this way.
    r->Tag = i;
    r->Data = DataOf(i);
    r->AddSubItem("x");
  }
  Items->EndUpdate();
}

void SendMouse(QWidget* W, QEvent::Type Type, QPoint At, Qt::MouseButton Button = Qt::LeftButton) {
  // The global position is computed from the widget, so local and global coordinates agree. A move
  // reports no held button, which makes it a hover and not a drag.
  QMouseEvent e(Type, QPointF(At), W->mapToGlobal(QPointF(At)), Button, Type == QEvent::MouseMove ? Qt::NoButton : Button,
                Qt::NoModifier);
  // sendEvent delivers at once and returns when the handlers have returned, including those that
  // wait in a nested message loop. A posted event would let fire come back before its handler had
  // run.
  QApplication::sendEvent(W, &e);
}
void SendClick(QWidget* W, QPoint At, Qt::MouseButton Button = Qt::LeftButton) {
  SendMouse(W, QEvent::MouseMove, At);
  SendMouse(W, QEvent::MouseButtonPress, At, Button);
  SendMouse(W, QEvent::MouseButtonRelease, At, Button);
}
void SendDoubleClick(QWidget* W, QPoint At) {
  // A double click reaches a widget as press, release, double click, release. The row therefore
  // gets a complete single click first, and click or selection handlers on it run before the
  // double-click handler does.
  SendClick(W, At);
  SendMouse(W, QEvent::MouseButtonDblClick, At);
  SendMouse(W, QEvent::MouseButtonRelease, At);
}
// A scroll area takes its mouse input and its paints on the viewport, so list views are driven
// through this widget, while the tree is driven on its own handle. The cast is unchecked and needs
// a control whose handle is a QAbstractScrollArea.
QWidget* Viewport(TWinControl* C) { return static_cast<QAbstractScrollArea*>(C->Handle())->viewport(); }

// The protected dispatchers of the tree list view, as its input reaches them.
struct TTestTree : TQuorTreeListviewBase {
  using TQuorTreeListviewBase::TQuorTreeListviewBase;
  using TQuorTreeListviewBase::DoAutoPopupItems;
  using TTreeListviewBase::DoCheckboxClick;
  using TTreeListviewBase::DoImageClick;
  using TTreeListviewBase::DoIsDragAllowed;
  using TTreeListviewBase::DoColumnClick;
  using TTreeListviewBase::DoGetDropPosition;
};

// What a road's control is on its form: how the refresh timer reloads it, what is parked, and
// how the road is taken (returns once the handler has returned).
struct TRig {
  // Called from the refresh timer, so it normally runs inside fire, beneath a handler that is
  // waiting for an answer. Load is put into the captions; the row-removing rigs ignore it.
  std::function<void(int Load)> reload;
  // Asks the row container and not a row. The container stays the same object through reloads,
  // because these clear and refill it.
  std::function<size_t()> parked;
  std::function<void()> fire;
};
struct TRoadCase {
  const char* name;
  // The builder creates its control with F as owner and captures Asks by value, so the handler has
  // its own copy. The returned rig keeps raw pointers to the control and must not be called once F
  // is gone.
  std::function<TRig(TForm* F, const TAsks& Asks)> build;
};

// A call of the control's own dispatcher as the platform's input delivers it.
void AsInput(TObject* Control, const std::function<void()>& Fn) {
  // The hold is taken before Fn runs and ends with this scope, so it covers the dispatcher until
  // it has come back. A direct call from the test has no window event around it, and this stands
  // in for one. Roads driven by SendMouse go without it, since their events pass through the
  // control's own event handling.
  THold hold(Control, TRoad::WindowEvent);
  Fn();
}

TTestTree* NewTree(TForm* F) {
  auto* t = new TTestTree(F);
  t->SetAutoSave(false);
  t->SetParent(F);
  t->SetBounds(10, 10, 300, 200);
  t->AddColumn("Name", 200);
  // The first fill is load 0, and the refresh counters start at 1. A row that still reads "load 0
  // ..." after a reload is therefore the original row and not a refilled one.
  FillTree(t->Items(), 0);
  return t;
}
TRig TreeRig(TTestTree* T, std::function<void()> Fire) {
  return {[T](int Load) {
            // The bracket makes the clear and the fifty adds one change for the control. FillList
            // does this for itself, which is why ListRig has no such lines.
            T->BeginUpdate();
            FillTree(T->Items(), Load);
            T->EndUpdate();
          },
          [T] { return T->Items()->ParkedCount(); }, std::move(Fire)};
}
QPoint TreeRowPoint(TTreeListviewBase* T, int Row) {
  // The row's rectangle depends on the layout at this moment, so callers ask for the point when
  // they fire and not when they build. The y value is the middle of the row: a row from 21 to 41
  // gives (21 + 41) / 2 = 31. The x value of 60 falls inside the 200-pixel Name column.
  TRect r = T->ItemDisplayRect(T->Items()->GetItem(Row), drBounds);
  return {60, (r.Top + r.Bottom) / 2};
}
TTreeListItemBase* SelectTreeRow(TTreeListviewBase* T, int Row) {
  TTreeListItemBase* r = T->Items()->GetItem(Row);
  // Selecting goes through the control and not through the row's own flag. The FocusedItem road
  // relies on this call giving the row the focus too.
  T->SetSelected(r);
  return r;
}

TQUORListView* NewList(TForm* F) {
  auto* lv = new TQUORListView(F);
  lv->SetAutoSave(false);
  lv->SetParent(F);
  lv->SetBounds(10, 10, 300, 200);
  lv->AddColumn("Name", 120);
  lv->AddColumn("More", 80);
  // The list takes ownership of the actions object. The context menu, favourites and record dialog
  // roads cast Actions() back to this type, so a list built without it would not get through them.
  lv->SetActions(std::make_unique<TQuorListViewActions>(lv));
  FillList(lv->Items(), 0);
  return lv;
}
TRig ListRig(TQUORBaseListItems* Items, std::function<void()> Fire) {
  // The rig needs just the row container, so one function serves list views and list combos alike.
  return {[Items](int Load) { FillList(Items, Load); }, [Items] { return Items->ParkedCount(); }, std::move(Fire)};
}
QPoint ListRowPoint(TQUORListView* L, int Row) {
  // Viewport coordinates of the middle of a row, counted from the first visible one. With a header
  // of 20, rows of 18 and TopIndex 0, row 1 gives 20 + 18 + 9 = 47. The row has to be scrolled
  // into view, otherwise the point falls on the header or below the viewport.
  return {40, L->HeaderHeight() + (Row - L->TopIndex()) * L->RowHeight() + L->RowHeight() / 2};
}
TQUORBaseListItem* SelectListRow(TQUORListView* L, int Row) {
  TQUORBaseListItem* r = L->Items()->GetItem(Row);
  L->SetSelected(r);
  return r;
}

// A button beside Control whose click hands Take() to the asks.
TButton* ButtonBeside(TForm* F, std::function<void()> Click) {
  auto* b = new TButton(F);
  b->SetParent(F);
  // The controls end at x = 310 at most and the test forms are 420 wide, so a button from 320 to
  // 390 lies beside the control and covers none of it.
  b->SetBounds(320, 10, 70, 25);
  b->OnClick = [Click](TObject*) { Click(); };
  return b;
}
// click() emits its signal directly, so this returns after OnClick has returned, questions
// included. That gives the button roads the same promise as the others: when fire is back, the
// handler is done.
void ClickButton(TButton* B) { static_cast<QPushButton*>(B->Handle())->click(); }

// A preview that shows nothing and reports itself empty. The preview roads attach it so that the
// control has a preview to ask about, while their own handler marks the request as handled.
struct TQuietPreview : IListViewPreview {
  void SetNoPreview() override {}
  bool GetUseThread() const override { return false; }
  bool Empty() const override { return true; }
  void SetShowAllEnts(bool) override {}
  void ShowItem(TQUORBaseListItem*) override {}
};

TQuorBaseGroupListCombo* NewGroupCombo(TForm* F) {
  auto* c = new TQuorBaseGroupListCombo(F);
  c->SetParent(F);
  c->SetBounds(10, 10, 200, 21);
  c->Columns()->Add()->SetWidth(150);
  FillTree(c->Items(), 0);
  return c;
}
TRig GroupRig(TQuorBaseGroupListCombo* C, std::function<void()> Fire) {
  // The update bracket is the combo's own, because the rows belong to the combo and are there
  // before its drop-down tree is opened.
  return {[C](int Load) {
            C->BeginUpdate();
            FillTree(C->Items(), Load);
            C->EndUpdate();
          },
          [C] { return C->Items()->ParkedCount(); }, std::move(Fire)};
}

TQuorWinListCombo* NewListCombo(TForm* F) {
  auto* c = new TQuorWinListCombo(F);
  c->SetParent(F);
  c->SetBounds(10, 10, 150, 21);
  FillList(c->Items(), 0);
  return c;
}

// Each entry attaches a handler that passes its row, or its container of rows, to A and returns a
// rig whose fire takes that road. The test runs each entry on a fresh form, so entries share no
// control. A new road is covered by adding an entry; the test loops over the whole table.
const TRoadCase kRoads[] = {
    // ---- tree list ----
    {"tree: row click (OnItemClick)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnItemClick = [A](TObject*, TTreeListItemBase* R) { A(Ref(R)); };
       return TreeRig(t, [t] { SendClick(t->Handle(), TreeRowPoint(t, 1)); });
     }},
    {"tree: double click (OnItemDblClick)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       // Turned off so that the double click ends in OnItemDblClick. The edit action road further
       // down leaves the setting alone and gets its row through the same double click.
       t->EditActionOnDblClick = false;
       t->OnItemDblClick = [A](TObject*, TTreeListItemBase* R) { A(Ref(R)); };
       return TreeRig(t, [t] { SendDoubleClick(t->Handle(), TreeRowPoint(t, 1)); });
     }},
    {"tree: right click (OnItemRightClick)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnItemRightClick = [A](TObject*, TTreeListItemBase* R) { A(Ref(R)); };
       return TreeRig(t, [t] { SendClick(t->Handle(), TreeRowPoint(t, 1), Qt::RightButton); });
     }},
    {"tree: check-box click (OnCheckboxClick)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnCheckboxClick = [A](TObject*, TTreeListItemBase* R, TTreeListColumn*) { A(Ref(R)); };
       return TreeRig(t, [t] { AsInput(t, [t] { t->DoCheckboxClick(t->Items()->GetItem(1), nullptr); }); });
     }},
    {"tree: picture click (OnImageClick)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnImageClick = [A](TObject*, TTreeListItemBase* R, TTreeListColumn*) { A(Ref(R)); };
       return TreeRig(t, [t] {
         AsInput(t, [t] { t->DoImageClick(t->Items()->GetItem(1), t->Columns()->GetItem(0)); });
       });
     }},
    {"tree: selection (OnSetSelected)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnSetSelected = [A](TObject*, TTreeListItemBase* R) {
         // A selection event may also concern a row that is being deselected. The filter passes on
         // just a row that is selected at this moment, so the row under test is the one that fire
         // selects.
         if (R->Selected()) A(Ref(R));
       };
       return TreeRig(t, [t] { AsInput(t, [t] { t->Items()->GetItem(1)->SetSelected(true); }); });
     }},
    {"tree: context menu (OnAutoPopupItems)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnAutoPopupItems = [A](TObject*, TTreeListItemBase* R, TPopupMenu*) { A(Ref(R)); };
       return TreeRig(t, [t] {
         // The menu has no owner and lives on this stack frame. That is enough, because
         // DoAutoPopupItems returns after the handler has asked its questions.
         TPopupMenu menu(nullptr);
         bool handled = false;
         AsInput(t, [&] { t->DoAutoPopupItems(t->Items()->GetItem(1), &menu, handled); });
       });
     }},
    {"tree: drag start (OnIsDragAllowed)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnIsDragAllowed = [A](TObject*, TTreeListItemBase* R, bool& Allow) {
         // Refused before the questions are asked, so the answer is already in place while the
         // handler waits and no drag follows when the dispatcher gets it back.
         Allow = false;
         A(Ref(R));
       };
       return TreeRig(t, [t] {
         bool allow = true;
         AsInput(t, [&] { t->DoIsDragAllowed(t->Items()->GetItem(1), allow); });
       });
     }},
    {"tree: the selection beside it (Selected)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       SelectTreeRow(t, 1);
       TButton* b = ButtonBeside(F, [t, A] { A(Ref(t->Selected())); });
       return TreeRig(t, [b] { ClickButton(b); });
     }},
    {"tree: the focus beside it (FocusedItem)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       SelectTreeRow(t, 1);
       TButton* b = ButtonBeside(F, [t, A] { A(Ref(t->FocusedItem())); });
       return TreeRig(t, [b] { ClickButton(b); });
     }},
    {"tree: the row at a point, as a drop handler finds its target (GetItemAt)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       TButton* b = ButtonBeside(F, [t, A] {
         // The point is computed inside the click and the row is looked up straight away, while
         // load 0 is still in the tree. The refresh starts later, within the asks.
         QPoint at = TreeRowPoint(t, 1);
         A(Ref(t->GetItemAt(at.x(), at.y())));
       });
       return TreeRig(t, [b] { ClickButton(b); });
     }},
    {"tree: the children a drop goes into (OnGetDropPosition)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       // What is held here is a container, the children of row 1, and not a row. It belongs to a
       // row that leaves the tree on the first reload, so the reference has to carry it through in
       // the same way.
       t->OnGetDropPosition = [A](TObject*, TObject*, TTreeListItemsBase*& Items, int&) { A(Ref(Items)); };
       return TreeRig(t, [t] {
         AsInput(t, [t] {
           // Fetched inside the input scope, so the hold is already in place when the pointer to
           // the children is handed out.
           TTreeListItemsBase* items = t->Items()->GetItem(1)->Children();
           int index = 0;
           t->DoGetDropPosition(nullptr, items, index);
         });
       });
     }},
    {"tree: the drop place beside it (GetDropInsertPosition)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       // The application's drop handler chooses the children of row 1.
       t->OnGetDropPosition = [t](TObject*, TObject*, TTreeListItemsBase*& Items, int& Index) {
         Items = t->Items()->GetItem(1)->Children();
         Index = 0;
       };
       TButton* b = ButtonBeside(F, [t, A, F] {
         // Null and -1 mean that no place has been found yet. If GetDropInsertPosition leaves
         // items null, the asks are not called and the test reports that the road was not taken,
         // instead of reading through a null pointer.
         TTreeListItemsBase* items = nullptr;
         int index = -1;
         t->GetDropInsertPosition(F, items, index);
         if (items) A(Ref(items));
       });
       return TreeRig(t, [b] { ClickButton(b); });
     }},
    // ---- application tree list view ----
    {"tree view: edit action (OnActionEdit)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnActionEdit = [A](TObject*, TTreeListItemBase* R) { A(Ref(R)); };
       SelectTreeRow(t, 1);
       return TreeRig(t, [t] { SendDoubleClick(t->Handle(), TreeRowPoint(t, 1)); });
     }},
    {"tree view: delete action (OnActionDelete)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       // Without the confirmation, the two boxes put up by the asks are the dialogs of this road.
       // The delete question road leaves the setting on, because there the confirmation is what is
       // being tested.
       t->DeleteRequest = false;
       t->OnActionDelete = [A](TObject*, TTreeListItemBase* R) { A(Ref(R)); };
       SelectTreeRow(t, 1);
       return TreeRig(t, [t] { AsInput(t, [t] { t->ActionRun(lva_Delete); }); });
     }},
    {"tree view: copy action from its menu (OnActionCopy)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnActionCopy = [A](TObject*, TTreeListItemBase* R) { A(Ref(R)); };
       SelectTreeRow(t, 1);
       return TreeRig(t, [t] {
         TPopupMenu menu(nullptr);
         bool handled = false;
         AsInput(t, [&] {
           // Building the menu and clicking its entry share one input scope, because the entry
           // acts on the row the menu was built for. The entry is found by a part of its caption,
           // so a changed wording ends in the failure below.
           t->DoAutoPopupItems(t->Selected(), &menu, handled);
           for (int i = 0; i < menu.Items()->Count(); ++i)
             if (menu.Items()->Items(i)->Caption().find("kopieren") != std::string::npos) {
               menu.Items()->Items(i)->Click();
               return;
             }
           ADD_FAILURE() << "no copy entry among " << menu.Items()->Count();
         });
       });
     }},
    {"tree view: delete question (OnGetDeleteRequestMessage)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnActionDelete = [](TObject*, TTreeListItemBase*) {};
       t->OnGetDeleteRequestMessage = [A](TObject*, TTreeListItemBase* R) {
         A(Ref(R));
         // Queued after A has returned, so it answers the tree's own delete question. Placed
         // before A, it could be taken by the first box of the asks. The answer is No, so the
         // empty delete handler above has nothing to do.
         AnswerWhen([] { return true; }, mrNo);
         return std::string("Weg?");
       };
       SelectTreeRow(t, 1);
       return TreeRig(t, [t] { AsInput(t, [t] { t->ActionRun(lva_Delete); }); });
     }},
    {"tree view: action validity (OnActionValid)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnActionEdit = [](TObject*, TTreeListItemBase*) {};
       // Selected before OnActionValid is attached. The asks work on the first call they get, so a
       // validity check made by the selection itself would otherwise use up the road too early.
       SelectTreeRow(t, 1);
       t->OnActionValid = [A](TObject*, TTreeListItemBase* R, TBaseListviewActions, bool&) {
         if (R) A(Ref(R));
       };
       return TreeRig(t, [t] { AsInput(t, [t] { t->ActionIsValid(lva_Edit, true); }); });
     }},
    {"tree view: extra action validity (extra OnActionValid)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       SelectTreeRow(t, 1);
       TTreeListExtraAction* x = t->ExtraActionAdd(
           "Mehr", lva_Edit, [](TObject*, uintptr_t) {},
           [A](TObject*, TTreeListItemBase* R, uintptr_t, bool&) {
             if (R) A(Ref(R));
           },
           0, 0);
       return TreeRig(t, [t, x] { AsInput(t, [t, x] { t->ExtraActionIsValid(x); }); });
     }},
    {"tree view: preview (OnNeedPreview)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       // Static because the tree keeps the pointer after this builder has returned; a local object
       // would be gone by the time fire runs.
       static TQuietPreview preview;
       t->SetPreview(&preview);
       t->OnNeedPreview = [A](TObject*, TTreeListItemBase* R, IListViewPreview*, bool& Handled) {
         Handled = true;
         A(Ref(R));
       };
       return TreeRig(t, [t] { AsInput(t, [t] { t->ShowPreview(t->Items()->GetItem(1), true); }); });
     }},
    {"tree view: record dialog opens (OnItemBeginEdit)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       t->OnItemBeginEdit = [A](TObject*, TTreeListItemBase* R) {
         A(Ref(R));
         // The handler runs before the dialog is up, so closing it is left to a zero timer that
         // fires in the dialog's own loop. It is started after A, since the nested loops of the
         // two questions would otherwise run it before there was a dialog to close. Without it
         // EditItemDlg would wait for a user and fire would not return.
         QTimer::singleShot(0, [] {
           for (int i = 0; i < Screen->FormCount(); ++i)
             if (auto* d = dynamic_cast<TQuorSizedDialogForm*>(Screen->Forms(i)); d && d->Visible()) d->SetModalResult(mrCancel);
         });
       };
       return TreeRig(t, [t] { AsInput(t, [t] { t->EditItemDlg(t->Items()->GetItem(1), false); }); });
     }},
    {"tree view: an extra action reads the row its menu was opened on (ContextMenuItem)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       // The action's handler gets no row, just a number, so it has to ask the tree which row the
       // menu was opened on. That row must still be known when the entry is clicked, after the
       // menu has been built.
       t->ExtraActionAdd(
           "Mehr", lva_Edit, [t, A](TObject*, uintptr_t) { A(Ref(t->ContextMenuItem())); }, nullptr, 0, 0);
       return TreeRig(t, [t] {
         TPopupMenu menu(nullptr);
         bool handled = false;
         AsInput(t, [&] {
           t->DoAutoPopupItems(t->Items()->GetItem(1), &menu, handled);
           for (int i = 0; i < menu.Items()->Count(); ++i)
             if (menu.Items()->Items(i)->Caption() == "Mehr") {
               menu.Items()->Items(i)->Click();
               return;
             }
           ADD_FAILURE() << "no extra entry among " << menu.Items()->Count();
         });
       });
     }},
    {"tree view: found by tag (FindTag)",
     [](TForm* F, const TAsks& A) {
       TTestTree* t = NewTree(F);
       // 77 lies beyond the last position, 49, so it cannot be confused with a tag taken from a
       // position. It is set on the row of load 0, so the lookup has to happen before the first
       // reload, as it does here.
       t->Items()->GetItem(1)->SetTag(77);
       TButton* b = ButtonBeside(F, [t, A] {
         auto* root = static_cast<TQuorTreeListItemsRoot*>(t->Items());
         A(Ref(root->FindTag(77)));
       });
       return TreeRig(t, [b] { ClickButton(b); });
     }},
    // ---- list view, its actions, navigator and edit dialog ----
    {"list: edit action by double click (OnEditAction)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnEditAction = [A](TObject*, TQUORBaseListItem* R) { A(Ref(R)); };
       return ListRig(lv->Items(), [lv] { SendDoubleClick(Viewport(lv), ListRowPoint(lv, 1)); });
     }},
    {"list: delete action (OnDeleteAction)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->DeleteRequest = false;
       lv->OnDeleteAction = [A](TObject*, TQUORBaseListItem* R) { A(Ref(R)); };
       return ListRig(lv->Items(), [lv] {
         // Selected when the road is fired, directly before the action that works on the
         // selection, so nothing that happens while the form is being shown can change it.
         SelectListRow(lv, 1);
         AsInput(lv, [lv] { lv->RunAction(lva_Delete); });
       });
     }},
    {"list: copy action (OnCopyAction)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnCopyAction = [A](TObject*, TQUORBaseListItem* R) { A(Ref(R)); };
       return ListRig(lv->Items(), [lv] {
         SelectListRow(lv, 1);
         AsInput(lv, [lv] { lv->RunAction(lva_Copy); });
       });
     }},
    {"list: cut (OnCutClipboard)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnCutClipboard = [A](TObject*, TQUORBaseListItem* R) { A(Ref(R)); };
       return ListRig(lv->Items(), [lv] {
         SelectListRow(lv, 1);
         AsInput(lv, [lv] { lv->RunAction(lva_CutClipboard); });
       });
     }},
    {"list: copy to the clipboard (OnCopyClipboard)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnCopyClipboard = [A](TObject*, TQUORBaseListItem* R) { A(Ref(R)); };
       return ListRig(lv->Items(), [lv] {
         SelectListRow(lv, 1);
         AsInput(lv, [lv] { lv->RunAction(lva_CopyClipboard); });
       });
     }},
    {"list: action validity (OnActionValid)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnEditAction = [](TObject*, TQUORBaseListItem*) {};
       SelectListRow(lv, 1);
       lv->OnActionValid = [A](TObject*, TQUORBaseListItem* R, TBaseListviewActions, bool&) {
         if (R) A(Ref(R));
       };
       return ListRig(lv->Items(), [lv] { AsInput(lv, [lv] { lv->ActionIsValid(lva_Edit, true); }); });
     }},
    {"list: selection by click (OnChangeSelected)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnChangeSelected = [A](TObject*, TQUORBaseListItem* R) {
         if (R) A(Ref(R));
       };
       return ListRig(lv->Items(), [lv] { SendClick(Viewport(lv), ListRowPoint(lv, 1)); });
     }},
    {"list: column click (OnClickItemColumn)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnClickItemColumn = [A](TObject*, TQUORBaseListItem* R, int) { A(Ref(R)); };
       return ListRig(lv->Items(), [lv] { AsInput(lv, [lv] { lv->ClickItemColumn(lv->Items()->GetItem(1), 1); }); });
     }},
    {"list: column double click (OnDblClickItemColumn)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnEditAction = [](TObject*, TQUORBaseListItem*) {};
       lv->OnDblClickItemColumn = [A](TObject*, TQUORBaseListItem* R, int, bool& Done) {
         // Done is set before the questions, so it already holds while the handler waits and the
         // list finds it set when the handler returns.
         Done = true;
         A(Ref(R));
       };
       return ListRig(lv->Items(), [lv] { SendDoubleClick(Viewport(lv), ListRowPoint(lv, 1)); });
     }},
    {"list: context menu (OnAutoPopup)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnAutoPopup = [A](TObject*, TQUORBaseListItem* R, TPopupMenu*) {
         if (R) A(Ref(R));
       };
       return ListRig(lv->Items(), [lv] {
         SelectListRow(lv, 1);
         auto* actions = dynamic_cast<TQuorListViewActions*>(lv->Actions());
         // An ASSERT in a lambda leaves just that lambda. The test goes on after fire and also
         // reports that the road was not taken.
         ASSERT_NE(actions, nullptr);
         AsInput(lv, [actions] { actions->BuildContextMenu(); });
       });
     }},
    {"list: preview (OnNeedPreview)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       static TQuietPreview preview;
       lv->SetPreview(&preview);
       lv->OnNeedPreview = [A](TObject*, TQUORBaseListItem* R, IListViewPreview*, bool& Handled) {
         Handled = true;
         if (R) A(Ref(R));
       };
       return ListRig(lv->Items(), [lv] { AsInput(lv, [lv] { lv->ShowPreview(lv->Items()->GetItem(1)); }); });
     }},
    {"list: delete question (OnCaptionForDeletion)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->OnDeleteAction = [](TObject*, TQUORBaseListItem*) {};
       lv->OnCaptionForDeletion = [A](TQUORBaseListItem* R) {
         A(Ref(R));
         // Queued after the asks for the same reason as in the tree's delete question: this answer
         // is meant for the list's confirmation and not for one of the two boxes before it.
         AnswerWhen([] { return true; }, mrNo);
         return std::string("diese Zeile");
       };
       return ListRig(lv->Items(), [lv] {
         SelectListRow(lv, 1);
         AsInput(lv, [lv] { lv->RunAction(lva_Delete); });
       });
     }},
    {"list: favourite (OnSetFavourite)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->SetShowFavourites(true);
       lv->AutoFavourites = true;
       lv->OnSetFavourite = [A](TObject*, TQUORBaseListItem* R, bool&) { A(Ref(R)); };
       return ListRig(lv->Items(), [lv] {
         SelectListRow(lv, 1);
         auto* actions = dynamic_cast<TQuorListViewActions*>(lv->Actions());
         ASSERT_NE(actions, nullptr);
         AsInput(lv, [actions] {
           TPopupMenu* menu = actions->BuildContextMenu();
           for (int i = 0; i < menu->Items()->Count(); ++i)
             if (menu->Items()->Items(i)->Caption().find("Favoriten") != std::string::npos) {
               menu->Items()->Items(i)->Click();
               return;
             }
           ADD_FAILURE() << "no favourites entry";
         });
       });
     }},
    {"list: record dialog opens (OnItemBeginEdit)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       auto* actions = dynamic_cast<TQuorListViewActions*>(lv->Actions());
       actions->OnItemBeginEdit = [A](TObject* R) {
         // The event passes a plain TObject. The unchecked cast holds because fire opens the
         // dialog on a row of this list.
         A(Ref(static_cast<TQUORBaseListItem*>(R)));
         QTimer::singleShot(0, [] {
           for (int i = 0; i < Screen->FormCount(); ++i)
             if (auto* d = dynamic_cast<TQuorSizedDialogForm*>(Screen->Forms(i)); d && d->Visible()) d->SetModalResult(mrCancel);
         });
       };
       return ListRig(lv->Items(), [lv, actions] {
         AsInput(lv, [lv, actions] { actions->EditItemDlg(lv->Items()->GetItem(1), false); });
       });
     }},
    {"list: in-place edit ends (row OnEditEnd)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       // The row is fetched before the form is shown and its pointer is kept for fire. That works
       // because reloads begin inside OnEditEnd, at the end of EndEdit, and the lambda does not
       // touch the row after that call.
       TQUORBaseListItem* row = lv->Items()->GetItem(1);
       row->OnEditBegin = [](TObject*, TWinControl*& Editor, TRect, TQUORBaseListItem*, int) {
         Editor = new TEdit(nullptr);
       };
       row->OnEditEnd = [A](TObject*, TWinControl*&, TQUORBaseListItem* R, bool, int, bool&) { A(Ref(R)); };
       return ListRig(lv->Items(), [lv, row] {
         AsInput(lv, [row] {
           row->BeginEdit();
           row->EndEdit(true);
         });
       });
     }},
    {"list: the selection beside it (Selected)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       SelectListRow(lv, 1);
       TButton* b = ButtonBeside(F, [lv, A] { A(Ref(lv->Selected())); });
       return ListRig(lv->Items(), [b] { ClickButton(b); });
     }},
    {"list: found by caption beside it (FindCaption)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       // The caption names load 0, so the lookup has to run before the refresh starts; after a
       // reload the list holds no such caption. It is also the beginning of rows 10 to 19, but row
       // 1 comes before them in the list.
       TButton* b = ButtonBeside(F, [lv, A] { A(Ref(lv->FindCaption(0, "load 0 row 1", false, true, false))); });
       return ListRig(lv->Items(), [b] { ClickButton(b); });
     }},
    {"list: found by data beside it (FindData)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       TButton* b = ButtonBeside(F, [lv, A] { A(Ref(lv->FindData(0, DataOf(1), true, false))); });
       return ListRig(lv->Items(), [b] { ClickButton(b); });
     }},
    {"list: the top row beside it (TopItem)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       TButton* b = ButtonBeside(F, [lv, A] { A(Ref(lv->TopItem())); });
       return ListRig(lv->Items(), [b] { ClickButton(b); });
     }},
    {"list: the model's find by caption beside it (model FindCaption)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       TButton* b = ButtonBeside(F, [lv, A] { A(Ref(lv->Items()->FindCaption("load 0 row 1"))); });
       return ListRig(lv->Items(), [b] { ClickButton(b); });
     }},
    {"list: found by tag (FindTag)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       TButton* b = ButtonBeside(F, [lv, A] { A(Ref(lv->Items()->FindTag(1))); });
       return ListRig(lv->Items(), [b] { ClickButton(b); });
     }},
    {"navigator: delete button (OnDeleteAction)",
     [](TForm* F, const TAsks& A) {
       TQUORListView* lv = NewList(F);
       lv->DeleteRequest = false;
       lv->OnDeleteAction = [A](TObject*, TQUORBaseListItem* R) { A(Ref(R)); };
       auto* nav = new TQuorListviewNavigator(F);
       nav->SetParent(F);
       lv->SetNavigator(nav);
       return ListRig(lv->Items(), [lv, nav] {
         SelectListRow(lv, 1);
         TQuorWinSpeedButton* del = nav->Button(lva_Delete);
         ASSERT_NE(del, nullptr);
         // The hold is on the navigator's button and not on the list, because the button is the
         // control the click would arrive at. The list's delete handler is reached from there.
         AsInput(del, [del] { del->Click(); });
       });
     }},
    // ---- list combo ----
    {"list combo: choice in its drop-down (OnSelect)",
     [](TForm* F, const TAsks& A) {
       TQuorWinListCombo* c = NewListCombo(F);
       c->OnSelect = [A](TObject*, TQUORBaseListItem* R) {
         if (R) A(Ref(R));
       };
       return ListRig(c->Items(), [c] {
         // The drop-down has to be open before its list view is asked for and clicked. The choice
         // made in that view then comes back to the combo as OnSelect.
         c->DropDown();
         TQUORListView* lv = c->DropDownListview();
         ASSERT_NE(lv, nullptr);
         SendDoubleClick(Viewport(lv), ListRowPoint(lv, 1));
       });
     }},
    {"list combo: the selection beside it (Selected)",
     [](TForm* F, const TAsks& A) {
       TQuorWinListCombo* c = NewListCombo(F);
       c->SetSelectedTag(1);
       TButton* b = ButtonBeside(F, [c, A] { A(Ref(c->Selected())); });
       return ListRig(c->Items(), [b] { ClickButton(b); });
     }},
    {"list combo: context menu (OnAutoPopup)",
     [](TForm* F, const TAsks& A) {
       TQuorWinListCombo* c = NewListCombo(F);
       c->SetSelectedTag(1);
       c->OnAutoPopup = [A](TObject*, TQUORBaseListItem* R, TPopupMenu*) {
         if (R) A(Ref(R));
       };
       return ListRig(c->Items(), [c] {
         bool handled = false;
         AsInput(c, [&] { c->ContextPopup({0, 0}, handled); });
       });
     }},
    // ---- grouped combo and its drop-down ----
    {"grouped combo: context menu (OnAutoPopup)",
     [](TForm* F, const TAsks& A) {
       TQuorBaseGroupListCombo* c = NewGroupCombo(F);
       c->OnAutoPopup = [A](TObject*, TTreeListItemBase* R, TPopupMenu*) { A(Ref(R)); };
       return GroupRig(c, [c] {
         TPopupMenu menu(nullptr);
         AsInput(c, [&] { c->TreeAutoPopup(c->Items()->GetItem(1), &menu); });
       });
     }},
    {"grouped combo: check-box click (OnCheckboxClick)",
     [](TForm* F, const TAsks& A) {
       TQuorBaseGroupListCombo* c = NewGroupCombo(F);
       c->OnCheckboxClick = [A](TObject*, TTreeListItemBase* R, TTreeListColumn*) { A(Ref(R)); };
       return GroupRig(c, [c] { AsInput(c, [c] { c->DoCheckboxClick(c->Items()->GetItem(1), nullptr); }); });
     }},
    {"grouped combo: preview (OnNeedPreview)",
     [](TForm* F, const TAsks& A) {
       TQuorBaseGroupListCombo* c = NewGroupCombo(F);
       c->OnNeedPreview = [A](TObject*, TTreeListItemBase* R, IListViewPreview*, bool& Handled) {
         Handled = true;
         A(Ref(R));
       };
       return GroupRig(c, [c] {
         bool handled = false;
         // The handler does not look at the preview it is given, so null will do, and it reports
         // the request as handled.
         AsInput(c, [&] { c->DoNeedPreview(c->Items()->GetItem(1), nullptr, handled); });
       });
     }},
    {"grouped combo: click in its drop-down, then its selection (Selected)",
     [](TForm* F, const TAsks& A) {
       TQuorBaseGroupListCombo* c = NewGroupCombo(F);
       c->OnChange = [c, A](TObject*) {
         // OnChange names no row, so the handler asks the combo for its selection, as application
         // code would. The check leaves out a change that ends with nothing selected.
         if (c->Selected()) A(Ref(c->Selected()));
       };
       return GroupRig(c, [c] {
         c->DropDown();
         TQuorTreeListviewBase* t = c->Tree();
         ASSERT_TRUE(t->Visible());
         SendClick(t->Handle(), TreeRowPoint(t, 1));
       });
     }},
};

class RowRoadsTest : public FormsTest {
 protected:
  void TearDown() override {
    // Lets work that the last form left in the event queue run while the fixture is still set up.
    // Without it such events would be handled during or after the base class's teardown.
    QApplication::processEvents();
    FormsTest::TearDown();
  }
};

// A handler on each road asks two questions about its row while a 1-ms refresh timer reloads
// the list or tree under each: the row is readable to the end, and once the handler has
// returned nothing stays parked.
TEST_F(RowRoadsTest, EveryRoadKeepsItsRowReadableWhileItsHandlerAsksTwice) {
  for (const TRoadCase& road : kRoads) {
    SCOPED_TRACE(road.name);
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 420, 300);
    int reloads = 0, handled = 0;
    // The rig is empty until build fills it, yet the timer's handler already refers to it. The
    // timer stays off until the asks switch it on, so reload is not called on an empty function.
    TRig rig;
    auto* timer = new TTimer(form.get());
    timer->SetEnabled(false);
    timer->SetInterval(1);
    timer->SetOnTimer([&](TObject*) { rig.reload(++reloads); });
    bool freed = false;
    std::string first;
    std::vector<std::string> read;
    TAsks asks = [&](TRowRef Row) {
      // The first call asks the questions. Later ones, such as a second event of the same click or
      // one caused by a reload, are counted and return at once, so the questions cannot nest.
      if (handled++) return;
      // Read before the refresh starts, so this is the text of load 0 that the later reads are
      // compared with.
      first = Row.caption();
      timer->SetEnabled(true);
      for (const char* question : {"Löschen?", "Wirklich?"}) {
        const int before = reloads;
        // Queued before the message box because QuorShowMessage blocks in its own loop until it is
        // answered. The answer waits for one more reload than there were when the question was
        // put: the first needs reload 1, the second a later one, which is why at least 2 are
        // expected below.
        AnswerWhen([&reloads, before] { return reloads > before; });
        QuorShowMessage(question);
        // Asked before the caption is read. If the row is gone, the loop ends here and the test
        // fails on freed instead of reading released memory.
        if (!Row.alive()) {
          freed = true;
          break;
        }
        read.push_back(Row.caption());
      }
      timer->SetEnabled(false);
    };
    rig = road.build(form.get(), asks);
    form->Show();
    QApplication::processEvents();
    rig.fire();
    timer->SetEnabled(false);
    EXPECT_GE(handled, 1) << "the road was not taken";
    EXPECT_FALSE(freed) << "the row was freed under its handler";
    EXPECT_GE(reloads, 2);
    // rfind with position 0 matches at the very start or not at all, so this is a test for the
    // prefix.
    EXPECT_EQ(first.rfind("load 0 ", 0), 0u) << first;
    // Both reads must give the text from before the first reload. This shows that the handler kept
    // its own row and was not given the new one at the same position, which would read "load 2
    // ..." by then.
    EXPECT_EQ(read, (std::vector<std::string>{first, first}));
    // Rows may be let go by events queued when the handler returned, so a few rounds of the loop
    // run before the parked rows are counted.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(rig.parked(), 0u);
  }
}

// A handler holds its row through 300 reloads of a 1-ms refresh timer, one question each, while
// every reload puts the selection back (and its selection handler reads it): what stays out of
// the list but held is what the handler holds plus at most one reload, and nothing once the
// handler returned.
TEST_F(RowRoadsTest, HeldRowsOver300ReloadsStayWithinOneReload) {
  struct TCase {
    const char* name;
    bool tree;
  };
  for (const TCase& k : {TCase{"list view, edit action", false}, TCase{"tree list, right click", true}}) {
    SCOPED_TRACE(k.name);
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 420, 300);
    TQUORListView* lv = k.tree ? nullptr : NewList(form.get());
    TTestTree* tree = k.tree ? NewTree(form.get()) : nullptr;
    auto parked = [&] { return k.tree ? tree->Items()->ParkedCount() : lv->Items()->ParkedCount(); };
    int reloads = 0, selections = 0;
    size_t most = 0;
    std::vector<size_t> perReload;
    auto* timer = new TTimer(form.get());
    timer->SetEnabled(false);
    timer->SetInterval(1);
    timer->SetOnTimer([&](TObject*) {
      ++reloads;
      if (k.tree) {
        tree->BeginUpdate();
        FillTree(tree->Items(), reloads);
        tree->EndUpdate();
        // Selecting a row after each reload makes the selection handler run once more and read the
        // fresh row. That is a second source of handed-out rows while the first handler waits, and
        // it is what brings selections to 300.
        tree->SetSelected(tree->Items()->GetItem(1));
      } else {
        FillList(lv->Items(), reloads);
        lv->SetSelected(lv->Items()->FindTag(1));
      }
      // Counted straight after the refill, when the rows of the previous load have just left the
      // list, which is where a build-up would show.
      perReload.push_back(parked());
      most = std::max(most, perReload.back());
    });
    // Reading the caption touches the row's memory, so a row that was already released would be
    // noticed here. The comparison counts as 0 or 1.
    if (k.tree)
      tree->OnSetSelected = [&](TObject*, TTreeListItemBase* R) { selections += !R->Caption().empty(); };
    else
      lv->OnChangeSelected = [&](TObject*, TQUORBaseListItem* R) { selections += R && !R->Caption().empty(); };
    std::string first, last;
    bool freed = false;
    auto handler = [&](TRowRef Row) {
      first = Row.caption();
      timer->SetEnabled(true);
      // Each question waits for at least one further reload, so the loop needs at most 300
      // questions and ends with reloads at 300 or more.
      while (reloads < 300) {
        const int before = reloads;
        AnswerWhen([&reloads, before] { return reloads > before; });
        QuorShowMessage("Weiter?");
        if (!Row.alive()) {
          freed = true;
          break;
        }
      }
      timer->SetEnabled(false);
      last = Row.caption();
    };
    form->Show();
    QApplication::processEvents();
    if (k.tree) {
      // Attached after the form has been shown and its events have run, so the handler is first
      // called by the click that follows.
      tree->OnItemRightClick = [&](TObject*, TTreeListItemBase* R) { handler(Ref(R)); };
      SendClick(tree->Handle(), TreeRowPoint(tree, 1), Qt::RightButton);
    } else {
      lv->OnEditAction = [&](TObject*, TQUORBaseListItem* R) { handler(Ref(R)); };
      SendDoubleClick(Viewport(lv), ListRowPoint(lv, 1));
    }
    EXPECT_FALSE(freed);
    EXPECT_EQ(last, first);
    EXPECT_GE(reloads, 300);
    EXPECT_GE(selections, 300);
    RecordProperty(k.tree ? "most_parked_tree" : "most_parked_list", static_cast<int>(most));
    // The handler's row and the selection the last reload put back, plus at most one reload.
    EXPECT_LE(most, static_cast<size_t>(kRows + 2)) << "held rows grow with the reloads";
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(parked(), 0u);
  }
}

// The memory a tree's rows take while one handler waits, counted by the rows alive (parked, held
// by a walk or handed out alike): over 300 reloads under one question each, and over a long
// job's 60,000 progress steps with the refresh reloading meanwhile, at most what the waiting
// code holds (its click's rows) plus one reload besides the list's own rows; all but the list's
// own go once the handler returns.
TEST_F(RowRoadsTest, RowsAliveUnderOneWaitingHandlerStayWithinOneReload) {
  for (bool progress : {false, true}) {
    SCOPED_TRACE(progress ? "60,000 progress steps" : "300 reloads, a question each");
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 420, 300);
    TTestTree* tree = NewTree(form.get());
    int reloads = 0;
    size_t most = 0;
    auto* timer = new TTimer(form.get());
    timer->SetEnabled(false);
    timer->SetInterval(1);
    timer->SetOnTimer([&](TObject*) {
      ++reloads;
      tree->BeginUpdate();
      FillTree(tree->Items(), reloads);
      tree->EndUpdate();
      // Measured after the refill, when the new rows exist beside whatever is kept of the old
      // ones. The set counts living rows wherever they are held, so it also sees rows that
      // ParkedCount would not include.
      most = std::max(most, gLiveRows.size());
    });
    int steps = 0;
    tree->OnItemClick = [&](TObject*, TTreeListItemBase* Row) {
      // The reference is made before the refresh starts and lives to the end of the handler, so
      // the checks after the wait concern the row that was clicked.
      TRowRef held = Ref(Row);
      timer->SetEnabled(true);
      if (progress) {
        TWinStatus status("Laden", "", false, form.get());
        status.SetMax(60000);
        for (; steps < 60000; ++steps) {
          status.idle();
          // Sixty samples over the 60,000 steps, besides the one after each reload. They catch
          // rows that pile up between two reloads through the progress steps themselves.
          if (steps % 1000 == 0) most = std::max(most, gLiveRows.size());
        }
      } else {
        while (reloads < 300) {
          const int before = reloads;
          AnswerWhen([&reloads, before] { return reloads > before; });
          QuorShowMessage("Weiter?");
        }
      }
      timer->SetEnabled(false);
      EXPECT_TRUE(held.alive());
      EXPECT_EQ(held.caption().rfind("load 0 ", 0), 0u);
    };
    form->Show();
    QApplication::processEvents();
    SendClick(tree->Handle(), TreeRowPoint(tree, 1));
    std::printf("%s: %d reloads, at most %zu rows alive (%d a load)\n", progress ? "progress" : "questions", reloads,
                most, kRows);
    RecordProperty(progress ? "most_alive_progress" : "most_alive_questions", static_cast<int>(most));
    // With questions the loop forces 300 reloads. With progress steps the number depends on how
    // fast the machine gets through them, so just enough is asked for to show that the refresh ran
    // meanwhile.
    EXPECT_GE(reloads, progress ? 2 : 300);
    // The list's rows and the row the waiting click holds, plus at most one reload.
    EXPECT_LE(most, static_cast<size_t>(2 * kRows + 2)) << "rows alive grow with the reloads";
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // The tree still exists here, so exactly one load must be alive: its own 50 rows. One more
    // would mean that something still holds a row of an earlier load.
    EXPECT_EQ(gLiveRows.size(), static_cast<size_t>(kRows));
    // The set of living rows is shared by both passes. The tree has to go now, with its pending
    // events, so that the second pass does not count rows of the first.
    form.reset();
    QApplication::processEvents();
  }
}

// ---- the control's own walks -----------------------------------------------------------------

// A control's own code that walks its rows and calls a per-row handler (data on demand, a
// select check) keeps the rows it walks while that handler waits; Fire returns once the walk
// has ended.
struct TWalkCase {
  const char* name;
  // Builds the control with Handler as its per-row handler; the rig fires the walk.
  std::function<TRig(TForm* F, const std::function<void()>& Handler)> build;
};

// The handler here gets no row of its own to keep: what must survive is the set of rows the
// control is walking over. Each entry attaches H to an event that the walk raises for its rows,
// then starts that walk.
const TWalkCase kWalks[] = {
    {"tree: sort by a column click, data on demand (FillSortLevelData)",
     [](TForm* F, const std::function<void()>& H) {
       TTestTree* t = NewTree(F);
       t->OnData = [H](TObject*, TTreeListItemBase*) { H(); };
       return TreeRig(t, [t] { AsInput(t, [t] { t->DoColumnClick(t->Columns()->GetItem(0)); }); });
     }},
    {"tree: click on a row, select check (OnIsSelectAllowed in DoMouseDown)",
     [](TForm* F, const std::function<void()>& H) {
       TTestTree* t = NewTree(F);
       t->OnIsSelectAllowed = [H](TObject*, TTreeListItemBase*, bool&) { H(); };
       return TreeRig(t, [t] { SendClick(t->Handle(), TreeRowPoint(t, 1)); });
     }},
    {"tree: paint, data on demand (PaintStale)",
     [](TForm* F, const std::function<void()>& H) {
       TTestTree* t = NewTree(F);
       t->OnData = [H](TObject*, TTreeListItemBase*) { H(); };
       // repaint paints before it returns, so fire ends with the walk. update would just schedule
       // a paint, which would then happen after the handler had been disarmed.
       return TreeRig(t, [t] { t->Handle()->repaint(); });
     }},
    {"list: paint, data on demand (OnItemNeedData)",
     [](TForm* F, const std::function<void()>& H) {
       TQUORListView* lv = NewList(F);
       lv->OnItemNeedData = [H](TObject*, TQUORBaseListItem*) { H(); };
       return ListRig(lv->Items(), [lv] { Viewport(lv)->repaint(); });
     }},
    {"list: type-ahead lookup, data on demand (ItemNeedData)",
     [](TForm* F, const std::function<void()>& H) {
       TQUORListView* lv = NewList(F);
       lv->OnItemNeedData = [H](TObject*, TQUORBaseListItem*) { H(); };
       // The captions begin with "load", so "row 7" is not the start of one. A lookup by the start
       // of the text therefore passes over row after row without a hit, asking for data on the
       // way.
       return ListRig(lv->Items(), [lv] { AsInput(lv, [lv] { lv->LookUp("row 7"); }); });
     }},
};

// Runs Walk with its per-row handler asking Questions questions on its first call of the walk
// while a 1-ms refresh timer reloads the rows; what stays parked after each reload is noted.
struct TWalkRun {
  int handled = 0, reloads = 0;
  // The highest number of parked rows seen directly after a reload.
  size_t most = 0;
  size_t after = 0;  // parked once the walk returned and events ran
};
TWalkRun RunWalk(const TWalkCase& Walk, int Questions) {
  TWalkRun run;
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(100, 100, 420, 300);
  TRig rig;
  // Building and showing the form also paint and call the handler. Just calls made while this is
  // set, that is during fire, count as the walk and may ask.
  bool armed = false;
  auto* timer = new TTimer(form.get());
  timer->SetEnabled(false);
  timer->SetInterval(1);
  timer->SetOnTimer([&](TObject*) {
    rig.reload(++run.reloads);
    run.most = std::max(run.most, rig.parked());
  });
  auto handler = [&] {
    // While unarmed the counter is left alone, because the test stops at the first condition. Once
    // armed, the first call asks and the later ones return, so the walk waits at one row and then
    // goes on with the rest.
    if (!armed || run.handled++) return;
    timer->SetEnabled(true);
    for (int q = 0; q < Questions; ++q) {
      const int before = run.reloads;
      // One more reload is needed for each answer, so Questions is also the least number of
      // reloads the run makes: 2 gives at least 2, and 300 gives at least 300.
      AnswerWhen([&run, before] { return run.reloads > before; });
      QuorShowMessage(q % 2 ? "Nochmals versuchen?" : "Keine Antwort. Nochmals versuchen?");
    }
    timer->SetEnabled(false);
  };
  rig = Walk.build(form.get(), handler);
  form->Show();
  QApplication::processEvents();
  armed = true;
  rig.fire();
  // Cleared before the event rounds below, because a pending paint would call the handler again
  // and could start a new set of questions.
  armed = false;
  timer->SetEnabled(false);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  // Read while the form and its control still exist, since parked goes through a pointer to the
  // control's rows.
  run.after = rig.parked();
  return run;
}

// Each walk, its per-row handler asking two questions while the rows are reloaded: the walk
// reads the rows it holds to its end (ASan finds no freed row), and nothing stays parked.
TEST_F(RowRoadsTest, TheControlsOwnWalksKeepTheirRowsWhileAPerRowHandlerAsksTwice) {
  for (const TWalkCase& walk : kWalks) {
    SCOPED_TRACE(walk.name);
    TWalkRun run = RunWalk(walk, 2);
    EXPECT_EQ(run.handled >= 1, true) << "the walk did not call its handler";
    EXPECT_GE(run.reloads, 2);
    EXPECT_EQ(run.after, 0u);
  }
}

// One per-row handler waits through 300 reloads: what stays out of the list but held is at most
// the rows the walk holds (its own snapshot, a row or two handed out) plus one reload, not every
// reload.
TEST_F(RowRoadsTest, AWalkHeldOver300ReloadsKeepsOnlyWhatItHolds) {
  // Picked by position: 0 is the sort and 4 the type-ahead lookup. Inserting or moving an entry in
  // kWalks changes what runs here.
  for (const TWalkCase& walk : {kWalks[0], kWalks[4]}) {
    SCOPED_TRACE(walk.name);
    TWalkRun run = RunWalk(walk, 300);
    EXPECT_EQ(run.handled >= 1, true);
    EXPECT_GE(run.reloads, 300);
    RecordProperty("most_parked", static_cast<int>(run.most));
    EXPECT_LE(run.most, static_cast<size_t>(2 * kRows + 2)) << "held rows grow with the reloads";
    EXPECT_EQ(run.after, 0u);
  }
}

// ---- walks that reach application code between two rows ----------------------------------------

// What the refresh does on each tick while a walk waits: the rows reloaded, or rows another
// workstation deleted taken out of the list.
enum class TTick { Reload, RemoveRows };

// A walk of the control's own whose handler (or whose own messages) wait for a question on two
// rows; the rig fires the walk and returns once it has ended.
struct TAskWalk {
  const char* name;
  TTick tick;
  std::function<TRig(TForm* F, const std::function<void()>& Ask)> build;
};

void RemoveSomeListRows(TQUORBaseListItems* Items) {
  // The positions shift with each removal. Starting from rows 0 to 6, the passes take position 1
  // (row 1), then 2 (row 3), then 3 (row 5), leaving 0, 2, 4 and 6. Repeated ticks stop at four
  // rows, so position 3 exists whenever it is asked for and the list does not run empty.
  for (int k = 0; k < 3 && Items->count() > 4; ++k) Items->Delete(Items->GetItem(k + 1));
}
void RemoveSomeTreeRows(TTreeListviewBase* T) {
  T->BeginUpdate();
  for (int k = 0; k < 3 && T->Items()->Count() > 4; ++k) T->Items()->GetItem(k + 1)->Delete();
  T->EndUpdate();
}
TRig RemovingTreeRig(TTestTree* T, TTick Tick, std::function<void()> Fire) {
  TRig rig = TreeRig(T, std::move(Fire));
  // Replaces just the reload step; counting the parked rows and firing stay as TreeRig made them.
  // The load number is ignored, since nothing is filled in again.
  if (Tick == TTick::RemoveRows) rig.reload = [T](int) { RemoveSomeTreeRows(T); };
  return rig;
}
TRig RemovingListRig(TQUORBaseListItems* Items, TTick Tick, std::function<void()> Fire) {
  TRig rig = ListRig(Items, std::move(Fire));
  if (Tick == TTick::RemoveRows) rig.reload = [Items](int) { RemoveSomeListRows(Items); };
  return rig;
}

// Ask may be called for each row of a walk; how often it really asks is decided in
// AskWhileTheRefreshChanges. The first two entries are also used by position for the data walks
// below, so they have to stay in front.
const TAskWalk kAskWalks[] = {
    {"tree: sort by a column click, data on demand asks (FillSortLevelData)", TTick::Reload,
     [](TForm* F, const std::function<void()>& Ask) {
       TTestTree* t = NewTree(F);
       t->OnData = [Ask](TObject*, TTreeListItemBase*) { Ask(); };
       return TreeRig(t, [t] { AsInput(t, [t] { t->DoColumnClick(t->Columns()->GetItem(0)); }); });
     }},
    {"tree: paint, data on demand asks (PaintStale)", TTick::Reload,
     [](TForm* F, const std::function<void()>& Ask) {
       TTestTree* t = NewTree(F);
       t->OnData = [Ask](TObject*, TTreeListItemBase*) { Ask(); };
       return TreeRig(t, [t] { t->Handle()->repaint(); });
     }},
    {"list: Space over a multi-selection, the check handler asks (OnChangeChecked)", TTick::RemoveRows,
     [](TForm* F, const std::function<void()>& Ask) {
       TQUORListView* lv = NewList(F);
       lv->SetMultiSelect(true);
       lv->OnChangeChecked = [Ask](TObject*, TQUORBaseListItem*) { Ask(); };
       return RemovingListRig(lv->Items(), TTick::RemoveRows, [lv] {
         // Eleven rows are selected, 1 to 11. The first tick removes rows 1, 3 and 5, which belong
         // to this selection, so the walk has to cope with selected rows that leave the list while
         // it waits.
         for (int i = 1; i < 12; ++i) lv->SetIndexSelected(i, true);
         AsInput(lv, [lv] {
           // KeyDown takes the key by reference so that a handler can change it, which is why it
           // needs a variable.
           uint16_t key = VK_SPACE;
           lv->KeyDown(key, 0);
         });
       });
     }},
    {"tree: Ctrl+A, the selection handler asks (OnSetSelected)", TTick::RemoveRows,
     [](TForm* F, const std::function<void()>& Ask) {
       TTestTree* t = NewTree(F);
       t->SetMultiSelect(true);
       t->OnSetSelected = [Ask](TObject*, TTreeListItemBase*) { Ask(); };
       return RemovingTreeRig(t, TTick::RemoveRows, [t] {
         AsInput(t, [t] {
           // With multi-selection on, this one key press reaches many rows, and the handler can
           // wait on one of them while others further on are being removed.
           uint16_t key = 'A';
           t->KeyDown(key, ssCtrl);
         });
       });
     }},
    {"list: paint, the image handler asks (OnNeedItemImage)", TTick::RemoveRows,
     [](TForm* F, const std::function<void()>& Ask) {
       TQUORListView* lv = NewList(F);
       lv->OnNeedItemImage = [Ask](TObject*, TQUORBaseListItem*, int, bool, TBitmap*&) { Ask(); };
       return RemovingListRig(lv->Items(), TTick::RemoveRows, [lv] { Viewport(lv)->repaint(); });
     }},
    {"list: paint with check boxes, the check box handler asks (OnCheckboxAllowedForItem)", TTick::Reload,
     [](TForm* F, const std::function<void()>& Ask) {
       TQUORListView* lv = NewList(F);
       lv->SetCheckboxes(true);
       lv->OnCheckboxAllowedForItem = [Ask](TObject*, TQUORBaseListItem*, bool&) { Ask(); };
       return ListRig(lv->Items(), [lv] { Viewport(lv)->repaint(); });
     }},
    {"list: sort, the compare handler asks (OnUserSort)", TTick::RemoveRows,
     [](TForm* F, const std::function<void()>& Ask) {
       TQUORListView* lv = NewList(F);
       lv->Items()->OnUserSort = [Ask](TQUORBaseListItem* A, TQUORBaseListItem* B) {
         // The question comes before the captions are read. Both rows may leave the list while it
         // is open, and the comparison below still needs them, so the sort has to hold the rows it
         // is ordering.
         Ask();
         return A->Caption().compare(B->Caption());
       };
       return RemovingListRig(lv->Items(), TTick::RemoveRows,
                              [lv] { AsInput(lv, [lv] { lv->Items()->SortOnce(lv->Items()->OnUserSort); }); });
     }},
};

// Runs a walk whose handler asks "No answer. Try again?" while a 1-ms refresh reloads the rows or
// removes some: once on each of two rows, or twice in its first call. The walk reads no freed
// row (ASan), ends, and leaves nothing parked or held.
void AskWhileTheRefreshChanges(const TAskWalk& walk, bool twiceInOneCall) {
  SCOPED_TRACE(walk.name);
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(100, 100, 420, 300);
  TRig rig;
  bool armed = false;
  int calls = 0, asked = 0, ticks = 0;
  auto* timer = new TTimer(form.get());
  timer->SetEnabled(false);
  timer->SetInterval(1);
  timer->SetOnTimer([&](TObject*) { rig.reload(++ticks); });
  auto ask = [&] {
    // Two ways of asking. With twiceInOneCall, the first call gets through and puts both
    // questions; later calls stop at calls++ > 0. Otherwise each call puts one question until two
    // have been asked, so the walk is interrupted at two separate calls with some of its own work
    // between them.
    if (!armed || (twiceInOneCall ? calls++ > 0 : asked >= 2)) return;
    timer->SetEnabled(true);
    for (int q = 0; q < (twiceInOneCall ? 2 : 1); ++q) {
      ++asked;
      // Taken anew for each question, so a tick that came before it does not count as its answer.
      const int before = ticks;
      AnswerWhen([&ticks, before] { return ticks > before; });
      QuorShowMessage("Keine Antwort. Nochmals versuchen?");
    }
    // In the other way of asking, the timer keeps running between the two calls, so rows can also
    // change while the handler is not waiting. It is then stopped after fire.
    if (twiceInOneCall) timer->SetEnabled(false);
  };
  rig = walk.build(form.get(), ask);
  form->Show();
  QApplication::processEvents();
  armed = true;
  rig.fire();
  armed = false;
  timer->SetEnabled(false);
  // In one call both questions are certain once the handler is reached, so exactly 2 is expected.
  // Spread over two calls the second may not come, since rows are being taken away under the walk,
  // and one is enough.
  if (twiceInOneCall)
    EXPECT_EQ(asked, 2) << "the walk did not reach its handler";
  else
    EXPECT_GE(asked, 1) << "the walk did not reach its handler";
  EXPECT_GE(ticks, twiceInOneCall ? 2 : 1);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_EQ(rig.parked(), 0u);
}

// The parameter is an index into a table of walks, so each walk runs and is reported as a test of
// its own. The fixture's TearDown is inherited.
class RowRoadsWalkTest : public RowRoadsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RowRoadsWalkTest, WalksThatReachApplicationCodeBetweenRowsHoldWhatTheyWalk) {
  AskWhileTheRefreshChanges(kAskWalks[GetParam()], false);
}

// The end of the range is exclusive and comes from the table's size, so a new entry in kAskWalks
// gets its own test without a change here.
INSTANTIATE_TEST_SUITE_P(EachWalk, RowRoadsWalkTest, ::testing::Range<size_t>(0, std::size(kAskWalks)));

// The tree's own walks with data on demand (the sort by a column click, the paint), whose handler
// asks twice in one call: the walk reads the row it handed to the handler once it returns, and
// the rows after it.
const TAskWalk kDataAskWalks[] = {kAskWalks[0], kAskWalks[1]};

class RowRoadsDataAskTest : public RowRoadsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RowRoadsDataAskTest, ADataHandlerAskingTwiceWhileTheRefreshReloadsLeavesTheWalkItsRows) {
  AskWhileTheRefreshChanges(kDataAskWalks[GetParam()], true);
}

INSTANTIATE_TEST_SUITE_P(EachDataWalk, RowRoadsDataAskTest, ::testing::Range<size_t>(0, std::size(kDataAskWalks)));

// ---- confirmed actions --------------------------------------------------------------------------

// What the list or tree looks like to a confirmed action: its rows by caption, how the user
// names rows (selects them) and what the refresh does while the question is open.
enum class TChange { AddAtTop, RemoveNamed, Move, Reload };
// The tests turn these values into indexes for their arrays of names, so the order here and the
// order of those texts must match.
enum class TAct { Delete, MultiDelete, Cut, Edit };

struct TConfirmRig {
  std::function<void(const std::vector<int>& Rows)> select;
  // Named holds the row numbers of load 0 and not current positions, because the change may come
  // after rows have moved.
  std::function<void(TChange, const std::vector<int>& Named)> change;
  std::function<void()> act;
  std::vector<std::string> acted;  // captions the delete handler was given
};

std::unique_ptr<TConfirmRig> ListConfirmRig(TForm* F, TAct Act) {
  auto rig = std::make_unique<TConfirmRig>();
  TQUORListView* lv = NewList(F);
  // The handlers keep this raw pointer to the rig, which is why the rig lives on the heap and is
  // handed back in a unique_ptr: its address stays the same when the pointer is moved out.
  TConfirmRig* r = rig.get();
  if (Act == TAct::MultiDelete) lv->SetMultiSelect(true);
  // A cut also goes through OnDeleteAction, so the handler below records its rows in the same way
  // as those of a delete.
  if (Act == TAct::Cut) lv->AutoItemClipboard = true;
  lv->OnDeleteAction = [r, lv](TObject*, TQUORBaseListItem* Row) {
    // Noted before the deletion, since the row leaves the list on the next line.
    r->acted.push_back(Row->Caption());
    lv->Items()->Delete(Row);
  };
  r->select = [lv](const std::vector<int>& Rows) {
    lv->DeselectAll();
    for (int i : Rows) lv->SetIndexSelected(i, true);
    // A single row is also made the list's selected row, in addition to its mark, while several
    // rows are just marked.
    if (Rows.size() == 1) lv->SetSelected(lv->Items()->GetItem(Rows[0]));
  };
  r->change = [lv](TChange C, const std::vector<int>& Named) {
    TQUORBaseListItems* items = lv->Items();
    std::vector<TQUORBaseListItem*> rows;
    // The rows are found by caption and kept as pointers before anything changes, so a removal or
    // swap of the first does not disturb finding the second.
    for (int i : Named) rows.push_back(items->FindCaption("load 0 row " + std::to_string(i)));
    switch (C) {
      case TChange::AddAtTop: items->Insert(0)->SetText("added"); break;
      case TChange::RemoveNamed:
        for (TQUORBaseListItem* row : rows) items->Delete(row);
        break;
      case TChange::Move:
        // Swaps each row with its mirror position. Of 50 rows, row 2 changes places with 50 - 1 -
        // 2 = 47 and row 3 with 46, so neither a remembered index nor the neighbours lead to the
        // right row afterwards.
        for (TQUORBaseListItem* row : rows) items->Swap(row, items->GetItem(items->count() - 1 - items->IndexOf(row)));
        break;
      // Load number 0 again, so the new rows have the same captions, tags and data as the old ones
      // and count as the same records. Another number would turn this into a removal.
      case TChange::Reload: FillList(items, 0); break;
    }
  };
  r->act = [lv, Act] {
    AsInput(lv, [lv, Act] { lv->RunAction(Act == TAct::Cut ? lva_CutClipboard : lva_Delete); });
  };
  return rig;
}

std::unique_ptr<TConfirmRig> TreeConfirmRig(TForm* F, TAct Act) {
  auto rig = std::make_unique<TConfirmRig>();
  TTestTree* t = NewTree(F);
  TConfirmRig* r = rig.get();
  if (Act == TAct::MultiDelete) t->SetMultiSelect(true);
  t->OnActionDelete = [r](TObject*, TTreeListItemBase* Row) {
    r->acted.push_back(Row->Caption());
    Row->Delete();
  };
  r->select = [t](const std::vector<int>& Rows) {
    t->Items()->DeSelectAll();
    // One row is selected through the tree itself, as a user's click would do. Several are marked
    // row by row, after the old selection has been cleared.
    if (Rows.size() == 1) {
      SelectTreeRow(t, Rows[0]);
      return;
    }
    for (int i : Rows) t->Items()->GetItem(i)->SetSelected(true);
  };
  r->change = [t](TChange C, const std::vector<int>& Named) {
    TTreeListItemsRootBase* items = t->Items();
    // Searched afresh for each named row, since an earlier step may have shifted it. It gives -1
    // for a row that is not there, so it is used for rows still in the tree.
    auto indexOf = [items](int Row) {
      for (int i = 0; i < items->Count(); ++i)
        if (items->GetItem(i)->Caption() == "load 0 row " + std::to_string(Row)) return i;
      return -1;
    };
    t->BeginUpdate();
    switch (C) {
      case TChange::AddAtTop:
        items->Insert(0, [](TTreeListItemsBase* P) { return new TWatchedRow(P); })->SetCaption("added");
        break;
      case TChange::RemoveNamed:
        for (int row : Named) items->GetItem(indexOf(row))->Delete();
        break;
      case TChange::Move:
        // The position is looked up again for each row. Row 2 goes from 2 to 47; this moves row 3
        // up to position 2, so it is sent to 47 as well.
        for (int row : Named) items->Move(indexOf(row), items->Count() - 1 - indexOf(row));
        break;
      case TChange::Reload: FillTree(items, 0); break;
    }
    t->EndUpdate();
  };
  r->act = [t] { AsInput(t, [t] { t->ActionRun(lva_Delete); }); };
  return rig;
}

// A confirmed action acts on the rows its question named while they are in the list, whatever
// the refresh did during the question (a record added at the top, the rows moved), and on none
// of them once they are gone, telling the user.
TEST_F(RowRoadsTest, AConfirmedActionActsOnTheRowsItsQuestionNamed) {
  struct TCase {
    bool tree;
    TAct act;
    TChange change;
  };
  // Three kinds of action on the list and two on the tree, which is left out of cut, with four
  // changes each: 12 + 8 = 20 cases.
  std::vector<TCase> cases;
  for (bool tree : {false, true})
    for (TAct act : {TAct::Delete, TAct::MultiDelete, TAct::Cut})
      for (TChange change : {TChange::AddAtTop, TChange::RemoveNamed, TChange::Move, TChange::Reload})
        if (!(tree && act == TAct::Cut)) cases.push_back({tree, act, change});
  const char* acts[] = {"delete", "multi-row delete", "cut"};
  const char* changes[] = {"a record added at the top", "the named rows removed", "the rows moved",
                           "the list reloaded"};
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.tree ? "tree" : "list view") + ", " + acts[static_cast<int>(k.act)] + ", " +
                 changes[static_cast<int>(k.change)]);
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 420, 300);
    std::unique_ptr<TConfirmRig> rig = k.tree ? TreeConfirmRig(form.get(), k.act) : ListConfirmRig(form.get(), k.act);
    form->Show();
    QApplication::processEvents();
    const std::vector<int> named = k.act == TAct::MultiDelete ? std::vector<int>{2, 3} : std::vector<int>{2};
    // Done after the form has been shown, so the rows are selected directly before the action and
    // while load 0 is in place.
    rig->select(named);
    int questions = 0;
    std::vector<std::string> told;
    // The question stays open while the refresh changes the rows once; then the user says Yes.
    TListViewMessageFunc previous = SetListViewMessageFunc([&](const std::string& Text, int, bool YesNo) {
      // The same function receives notices and questions. A notice is recorded and confirmed with
      // OK; just a yes-no question lets the refresh in, so the rows change between the asking and
      // the acting.
      if (!YesNo) {
        told.push_back(Text);
        return static_cast<int>(mrOk);
      }
      ++questions;
      // The change runs inside a modal loop while the action is still waiting for its answer. When
      // Yes is returned, the action resumes with a list that differs from the one it asked about.
      RunModalDialogWithRefresh(1, [&](int) { rig->change(k.change, named); });
      return static_cast<int>(mrYes);
    });
    rig->act();
    // The replacement refers to locals of this pass, so the previous function has to be put back
    // before they go out of scope.
    SetListViewMessageFunc(previous);
    EXPECT_EQ(questions, 1);
    std::vector<std::string> want;
    // A reload puts the same records back, alike in everything shown and kept (texts, data,
    // tags, the tree's parents): they are found again.
    const bool gone = k.change == TChange::RemoveNamed;
    if (!gone)
      for (int i : named) want.push_back("load 0 row " + std::to_string(i));
    std::vector<std::string> acted = rig->acted;
    // The order in which the rows are acted on is not part of the promise, and a move may change
    // it. The wanted captions, rows 2 and 3, are already in sorted order.
    std::sort(acted.begin(), acted.end());
    EXPECT_EQ(acted, want);
    // One message is expected even when both rows of a multi-row delete are gone, and none when
    // the rows were found.
    EXPECT_EQ(told.size(), gone ? 1u : 0u);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
}

// ---- confirmed actions on records ----------------------------------------------------------------

// The records behind a list: what a reload reads. Each row carries its record's id as its tag
// and a pointer of its record as its data, as application code fills a list.
struct TRecordStore {
  std::vector<int> ids{1, 2, 3, 4, 5};
  // Erasing an id that is not there changes nothing, so it does no harm if a record has already
  // been deleted.
  void Erase(int Id) { std::erase(ids, Id); }
};
void FillListFrom(TQUORBaseListItems* Items, const TRecordStore& Db) {
  Items->BeginUpdate();
  Items->Clear();
  for (int id : Db.ids) {
    auto* r = static_cast<TQUORListItems*>(Items)->Add("record " + std::to_string(id));
    // Tag, data and caption all come from the id and not from the position. A row is therefore
    // recognisable after a reload even when a record before it has gone and the others have moved
    // up.
    r->Tag = id;
    r->Data = DataOf(id);
  }
  Items->EndUpdate();
}
void FillTreeFrom(TTreeListviewBase* T, const TRecordStore& Db) {
  T->BeginUpdate();
  T->Items()->Clear();
  for (int id : Db.ids) {
    TTreeListItemBase* r = T->Items()->Add([](TTreeListItemsBase* P) { return new TWatchedRow(P); });
    r->SetCaption("record " + std::to_string(id));
    r->SetTag(id);
    r->SetData(DataOf(id));
  }
  T->EndUpdate();
}

// Says who reloads: nobody, the refresh while the question is open, the action's own handler, or
// the refresh after a named record was deleted from the store. The values index the array of names
// in the test.
enum class TWhile { Nothing, RefreshReloads, HandlerReloads, DeletedElsewhere };

// Every confirmed delete (single, multi-row, cut) of the list view and the tree, whatever
// happened while its question was open or what its handler does: each record the question
// named is acted on once, or the user is told it is gone; no other record is touched.
TEST_F(RowRoadsTest, AConfirmedActionActsOnceOnEveryRecordItsQuestionNamed) {
  struct TCase {
    bool tree;
    TAct act;
    TWhile meanwhile;
  };
  // Four actions on the list and three on the tree, times four situations: 16 + 12 = 28 cases.
  std::vector<TCase> cases;
  for (bool tree : {false, true})
    for (TAct act : {TAct::Delete, TAct::MultiDelete, TAct::Cut, TAct::Edit})
      for (TWhile w : {TWhile::Nothing, TWhile::RefreshReloads, TWhile::HandlerReloads, TWhile::DeletedElsewhere})
        if (!(tree && act == TAct::Cut)) cases.push_back({tree, act, w});
  const char* acts[] = {"delete", "multi-row delete", "cut", "record dialog"};
  const char* whiles[] = {"no reload", "a refresh reloads during the question", "the handler reloads its list",
                          "a named record deleted elsewhere"};
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.tree ? "tree" : "list view") + ", " + acts[static_cast<int>(k.act)] + ", " +
                 whiles[static_cast<int>(k.meanwhile)]);
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(100, 100, 420, 300);
    TRecordStore db;
    std::vector<int> acted;
    // These are filled by the list or tree branch below, so everything after it is the same for
    // both. They are declared first because the handlers refer to them.
    std::function<void()> reload;
    std::function<void()> act;
    // The three rows of the multi-row case are not all neighbours, and records 2 and 5 stay
    // unnamed, so acting on a wrong row shows up. In the single case the named record has others
    // on both sides.
    const std::vector<int> named = k.act == TAct::MultiDelete ? std::vector<int>{1, 3, 4} : std::vector<int>{3};
    // The record dialog: the change is saved by OnChangeItems (rows captioned "edited"), whose
    // handler may reload the list as application code does.
    std::function<TQuorSizedDialogForm*()> editForm;
    auto saved = [&](int Count, const std::function<std::pair<int, std::string>(int)>& Row) {
      // The change event is of interest for the record dialog alone; the delete cases record their
      // ids in the delete handler.
      if (k.act != TAct::Edit) return;
      // The edited rows are collected before the reload, because that fills the list from the
      // store again and the captions read "record 3" once more.
      for (int i = 0; i < Count; ++i)
        if (auto [id, caption] = Row(i); caption == "edited") acted.push_back(id);
      if (k.meanwhile == TWhile::HandlerReloads) reload();
    };
    if (k.tree) {
      TTestTree* t = NewTree(form.get());
      t->SetMultiSelect(k.act == TAct::MultiDelete);
      reload = [t, &db] { FillTreeFrom(t, db); };
      editForm = [t] { return t->EditForm(); };
      t->OnChangeItems = [&, t](TObject*) { saved(t->Items()->Count(), [t](int i) {
        TTreeListItemBase* r = t->Items()->GetItem(i);
        return std::make_pair(static_cast<int>(r->Tag()), r->Caption());
      }); };
      t->OnActionDelete = [&, t](TObject*, TTreeListItemBase* Row) {
        // The id is copied first, since the reload or the deletion below takes this row out of the
        // tree.
        const int id = static_cast<int>(Row->Tag());
        acted.push_back(id);
        // The record leaves the store before the list is reloaded; the other way round, the reload
        // would bring it back as a new row.
        db.Erase(id);
        if (k.meanwhile == TWhile::HandlerReloads)
          reload();
        else
          Row->Delete();
      };
      // NewTree filled the tree with its usual 50 rows. This replaces them with the five records
      // before anything is selected.
      reload();
      for (int i = 0; i < t->Items()->Count(); ++i) {
        TTreeListItemBase* r = t->Items()->GetItem(i);
        // Rows are picked by record id and not by position: record 3 stands at position 2.
        if (std::count(named.begin(), named.end(), static_cast<int>(r->Tag()))) {
          if (named.size() == 1)
            t->SetSelected(r);
          else
            r->SetSelected(true);
        }
      }
      act = [t, &k] {
        AsInput(t, [t, &k] {
          if (k.act == TAct::Edit)
            t->EditSelectedDlg();
          else
            t->ActionRun(lva_Delete);
        });
      };
    } else {
      TQUORListView* lv = NewList(form.get());
      lv->SetMultiSelect(k.act == TAct::MultiDelete);
      if (k.act == TAct::Cut) lv->AutoItemClipboard = true;
      lv->AutoItemEdit = k.act == TAct::Edit;
      reload = [lv, &db] { FillListFrom(lv->Items(), db); };
      // NewList installs this type of actions object, which is what the unchecked cast relies on.
      editForm = [lv] { return static_cast<TQuorListViewActions*>(lv->Actions())->Editform(); };
      lv->OnChangeItems = [&, lv](TObject*) { saved(lv->Items()->count(), [lv](int i) {
        TQUORBaseListItem* r = lv->Items()->GetItem(i);
        return std::make_pair(static_cast<int>(r->Tag), r->Caption());
      }); };
      lv->OnDeleteAction = [&, lv](TObject*, TQUORBaseListItem* Row) {
        acted.push_back(Row->Tag);
        // As in the tree's handler, the store is changed before a reload can read it. On a reload
        // the row goes with the old load, so it is deleted separately just in the other branch.
        db.Erase(Row->Tag);
        if (k.meanwhile == TWhile::HandlerReloads)
          reload();
        else
          lv->Items()->Delete(Row);
      };
      reload();
      for (int i = 0; i < lv->Items()->count(); ++i)
        if (std::count(named.begin(), named.end(), lv->Items()->GetItem(i)->Tag)) {
          lv->SetIndexSelected(i, true);
          if (named.size() == 1) lv->SetSelected(lv->Items()->GetItem(i));
        }
      act = [lv, &k] {
        AsInput(lv, [lv, &k] {
          // Single and multi-row deletes use the same action; the selection made above decides how
          // many rows it concerns.
          lv->RunAction(k.act == TAct::Cut ? lva_CutClipboard : k.act == TAct::Edit ? lva_Edit : lva_Delete);
        });
      };
    }
    form->Show();
    QApplication::processEvents();
    int questions = 0;
    std::vector<std::string> told;
    TListViewMessageFunc previous = SetListViewMessageFunc([&](const std::string& Text, int, bool YesNo) {
      if (!YesNo) {
        told.push_back(Text);
        return static_cast<int>(mrOk);
      }
      ++questions;
      if (k.meanwhile == TWhile::RefreshReloads) RunModalDialogWithRefresh(1, [&](int) { reload(); });
      if (k.meanwhile == TWhile::DeletedElsewhere)
        RunModalDialogWithRefresh(1, [&](int) {
          // The record is removed from the store first, so the reload that follows has no row for
          // it. The action must then report it as gone and still deal with the other records it
          // named.
          db.Erase(named.front());
          reload();
        });
      return static_cast<int>(mrYes);
    });
    if (k.act == TAct::Edit) {
      // The user types into the open dialog while the refresh does its part, then confirms.
      std::function<void()> poll = [&] {
        QTimer::singleShot(2, [&] {
          TQuorSizedDialogForm* f = editForm();
          if (!f || !f->Visible()) return poll();
          // The record dialog has no yes-no question of its own in this test, so its appearance is
          // counted as one. This keeps the check for exactly one question valid for all actions.
          ++questions;
          for (int i = 0; i < f->ComponentCount(); ++i)
            if (auto* e = dynamic_cast<TQuorEdit*>(f->Components(i))) {
              e->SetText("edited");
              break;
            }
          // The refresh comes after the typing and before OK, so the dialog is confirmed when the
          // row it was opened on has already been replaced in the list.
          if (k.meanwhile == TWhile::RefreshReloads) reload();
          if (k.meanwhile == TWhile::DeletedElsewhere) {
            db.Erase(named.front());
            reload();
          }
          f->OkBtn()->Click();
        });
      };
      poll();
    }
    act();
    SetListViewMessageFunc(previous);
    EXPECT_EQ(questions, 1);
    std::vector<int> want = named;
    // The record deleted elsewhere is the first one named: a multi-row delete then still has to
    // act on 3 and 4, and a single action on nothing.
    if (k.meanwhile == TWhile::DeletedElsewhere) want.erase(want.begin());
    // Sorting makes the comparison independent of the order of acting, but it keeps duplicates, so
    // a record acted on twice still fails the test.
    std::sort(acted.begin(), acted.end());
    EXPECT_EQ(acted, want) << "each named record once, no other";
    EXPECT_EQ(told.size(), k.meanwhile == TWhile::DeletedElsewhere ? 1u : 0u);
    std::vector<int> left{1, 2, 3, 4, 5};
    // An edit takes no record out of the store, so all five remain unless the named one was
    // deleted elsewhere. In the multi-row case record 1 goes elsewhere and 3 and 4 through the
    // action, which leaves 2 and 5 either way.
    if (k.act != TAct::Edit || k.meanwhile == TWhile::DeletedElsewhere)
      for (int id : named) std::erase(left, id);
    EXPECT_EQ(db.ids, left);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
}

}  // namespace
}  // namespace quor::test::roads
