// The application tree list view: actions with their buttons, keys and context menu, deleting,
// the delayed preview, deferred loading, the tree filter and finds, rows forgotten when they go,
// group rows painted in three styles, the autosave round trip through the control, the record
// dialog and record arrays.
#include "controls/QuorTreeListView.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/Basics.h"
#include "controls/TreeListColumns.h"
#include "forms/FormsAutosave.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/WinEdits.h"
#include "forms/winobj.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "support/TempDir.h"
#include "xml/AutosaveXml.h"

namespace quor::test {
namespace {

// Resolves system colours first, then reorders the bytes: a TColor holds red lowest, so 0xF0CAA6
// is red A6, green CA, blue F0. The result is opaque and compares directly with QImage::pixel.
QRgb Q(TColor c) {
  TColor r = ColorToRGB(c);
  return qRgb(GetRValue(r), GetGValue(r), GetBValue(r));
}

// Separators appear as "-", so comparing the whole list also checks the grouping of the menu.
std::vector<std::string> Captions(TMenuItem* Parent) {
  std::vector<std::string> r;
  for (int i = 0; i < Parent->Count(); ++i) r.push_back(Parent->Items(i)->Caption());
  return r;
}

// Returns the first entry with exactly this caption, or null; several tests use the null to show
// that an entry is absent. Submenus are not searched.
TMenuItem* Entry(TMenuItem* Parent, const std::string& Caption) {
  for (int i = 0; i < Parent->Count(); ++i)
    if (Parent->Items(i)->Caption() == Caption) return Parent->Items(i);
  return nullptr;
}

// Sets up the tree list view unit, a form that owns the views, and a message function that stands
// in for the question boxes. Tests get raw view pointers from MakeView; a view goes with the form
// in TearDown unless the test deletes it earlier.
class QuorTreeTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    InitializeWinObj();
    InitializeQuorTreeListViewUnit();
    // Records each message and answers with the present value of answer, so no question box stops
    // the test. It captures the fixture and therefore has to be taken out in TearDown.
    SetListViewMessageFunc([this](const std::string& Text, int, bool) {
      messages.push_back(Text);
      return answer;
    });
    form = std::make_unique<TForm>(nullptr);
    form->SetName("FormT");
    form->SetBounds(0, 0, 520, 420);
  }
  void TearDown() override {
    // The form goes first because it frees the views while the unit and the message function are
    // still in place. Events still queued are then worked off before the base class takes its part
    // down.
    form.reset();
    SetListViewMessageFunc(nullptr);
    FinalizeQuorTreeListViewUnit();
    QApplication::processEvents();
    FormsTest::TearDown();
  }
  // Columns are named C0, C1 and so on, each 100 pixels wide. Tests that need widths of their own
  // pass 0 and add the columns themselves.
  TQuorTreeListview* MakeView(int Columns = 2) {
    auto* v = new TQuorTreeListview(form.get());
    v->SetParent(form.get());
    v->SetBounds(10, 10, 480, 360);
    for (int i = 0; i < Columns; ++i) v->AddColumn("C" + std::to_string(i), 100);
    return v;
  }
  // Rows "a", "b" (children "b1", "b2"), "c".
  void Fill(TQuorTreeListview* v) {
    // Only a, b and c count as rows of the top list: Count() is 3, and the children of b are
    // reached through Children().
    v->Items()->Add("a");
    TTreeListItemBase* b = v->Items()->Add("b");
    b->Children()->Add("b1");
    b->Children()->Add("b2");
    v->Items()->Add("c");
  }
  TTreeListItemBase* Row(TQuorTreeListview* v, int i) { return v->Items()->GetItem(i); }
  // Sets the view's current row as well as the row's own mark. With multi-select, a test then
  // marks further rows through the row alone.
  void Select(TQuorTreeListview* v, TTreeListItemBase* Item) {
    v->SetSelected(Item);
    Item->SetSelected(true);
  }
  // Asks for the context menu at a point just inside the row, as a right click would, and returns
  // the entries of the view's own popup. Call it again after each change of the view, since the
  // entries are made for the state at that moment.
  TMenuItem* Menu(TQuorTreeListview* v, TTreeListItemBase* At) {
    bool handled = false;
    TRect r = v->ItemDisplayRect(At, drBounds);
    v->DoContextPopup({r.Left + 20, r.Top + 2}, handled);
    return v->AutoPopup()->Items();
  }
  // Runs Fn once the record dialog of V is showing.
  void WhenDialogShows(TQuorTreeListview* V, std::function<void(TQuorSizedDialogForm*)> Fn) {
    // The record dialog is modal: the call that opens it returns only when it closes. The code
    // that works the dialog must therefore be planned beforehand and run from the dialog's own
    // event loop. The timer looks every 5 milliseconds, and the fixture owns it so that it
    // outlives this function.
    timers.push_back(std::make_unique<QTimer>());
    QTimer* timer = timers.back().get();
    QObject::connect(timer, &QTimer::timeout, [timer, V, Fn] {
      TQuorSizedDialogForm* f = V->EditForm();
      if (!f || !f->Visible()) return;
      // Stopped before Fn runs, so that Fn is called once even if it handles events itself or
      // closes the dialog.
      timer->stop();
      Fn(f);
    });
    timer->start(5);
  }
  // Editors are found by component name, which ends in the column's index and not in its place on
  // the screen. Null means that the column has no editor.
  static TQuorEdit* DialogEdit(TQuorSizedDialogForm* F, int Column) {
    return dynamic_cast<TQuorEdit*>(F->FindComponent("TQuorEdit" + std::to_string(Column)));
  }

  std::unique_ptr<TForm> form;
  std::vector<std::string> messages;
  int answer = mrYes;
  std::vector<std::unique_ptr<QTimer>> timers;
};

// ---------------------------------------------------------------- actions

TEST_F(QuorTreeTest, ActionValidityFollowsHandlersSelectionAndDontChange) {
  TQuorTreeListview* v = MakeView();
  v->SetMultiSelect(true);
  Fill(v);
  auto* insert = new TButton(form.get());
  auto* edit = new TButton(form.get());
  auto* del = new TButton(form.get());
  v->SetButtonInsert(insert);
  v->SetButtonEdit(edit);
  v->SetButtonDelete(del);
  EXPECT_FALSE(insert->Enabled()) << "no handler, no automatic editing";
  // Setting this field does not refresh the buttons, so UpdateButtons has to follow; a change of
  // selection refreshes them by itself.
  v->AutoItemEdit = true;
  v->UpdateButtons();
  EXPECT_TRUE(insert->Enabled());
  EXPECT_FALSE(edit->Enabled()) << "edit needs a selected row";
  Select(v, Row(v, 0));
  EXPECT_TRUE(edit->Enabled()) << "selection changes update the buttons";
  EXPECT_TRUE(del->Enabled());
  // Marks a second row beside the current one. Edit and copy need exactly one row, while delete
  // takes several.
  Row(v, 2)->SetSelected(true);
  EXPECT_FALSE(v->ActionIsValid(lva_Edit, true)) << "two rows: no edit";
  EXPECT_FALSE(v->ActionIsValid(lva_Copy, true));
  EXPECT_TRUE(v->ActionIsValid(lva_Delete, true)) << "two rows: delete";
  for (auto a : {lva_CutClipboard, lva_CopyClipboard, lva_PasteClipboard})
    EXPECT_FALSE(v->ActionIsValid(a, false)) << "clipboard actions are never valid here";
  // The handler gets the result worked out so far in Valid and may overturn it: insert was valid
  // here through AutoItemEdit.
  v->OnActionValid = [](TObject*, TTreeListItemBase*, TBaseListviewActions A, bool& Valid) {
    if (A == lva_Insert) Valid = false;
  };
  EXPECT_FALSE(v->ActionIsValid(lva_Insert, false)) << "the caller has the last word";
  v->OnActionValid = nullptr;
  v->DontChange = true;
  v->UpdateButtons();
  EXPECT_FALSE(insert->Enabled());
  EXPECT_FALSE(edit->Enabled());
  EXPECT_FALSE(del->Enabled());
  // Compares each menu entry with the caption of each action, so that no action entry can remain
  // under DontChange, whatever else the menu holds.
  std::vector<std::string> entries = Captions(Menu(v, Row(v, 0)));
  for (const std::string& c : entries)
    for (int a = 0; a < ListViewActionCount; ++a)
      EXPECT_NE(c, v->ActionCaptionGet(static_cast<TBaseListviewActions>(a))) << "no action entries";
  // A freed button is let go.
  delete edit;
  EXPECT_EQ(v->ButtonEdit(), nullptr);
  // The button's click runs its action.
  v->DontChange = false;
  int inserts = 0;
  v->OnActionInsert = [&](TObject*) { ++inserts; };
  insert->Click();
  EXPECT_EQ(inserts, 1);
}

TEST_F(QuorTreeTest, InsertStopsAtMaxItemsWithTheLimitMessage) {
  TQuorTreeListview* v = MakeView();
  Fill(v);
  // The limit counts top-level rows: there are three, although the tree holds five with the
  // children. At the limit the handler is not called and the message appears; with 4 there is room
  // for one more.
  v->MaxItems = 3;
  int inserts = 0;
  v->OnActionInsert = [&](TObject*) { ++inserts; };
  v->ActionRun(lva_Insert);
  EXPECT_EQ(inserts, 0);
  EXPECT_EQ(v->Items()->Count(), 3);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Es können keine weiteren Einträge hinzugefügt werden.");
  v->MaxItems = 4;
  v->ActionRun(lva_Insert);
  EXPECT_EQ(inserts, 1);
}

TEST_F(QuorTreeTest, DeletingAsksAndRespectsTheHandlers) {
  // The first case would answer no, yet the row goes: without DeleteRequest nobody is asked. The
  // expected questions are compared in full, so a question too many fails as well.
  struct Case {
    const char* name;
    bool request;
    int answer;
    bool multi;
    std::vector<std::string> questions;
    std::vector<std::string> left;  // top-level captions afterwards
  } cases[] = {
      {"no question", false, mrNo, false, {}, {"b", "c"}},
      {"answered no", true, mrNo, false, {"Eintrag \"a\" wirklich löschen?"}, {"a", "b", "c"}},
      {"answered yes", true, mrYes, false, {"Eintrag \"a\" wirklich löschen?"}, {"b", "c"}},
      {"several rows", true, mrYes, true, {"Sollen die markierten Einträge wirklich gelöscht werden."}, {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    answer = c.answer;
    TQuorTreeListview* v = MakeView();
    v->SetMultiSelect(true);
    Fill(v);
    // No delete handler is set, so the view removes the rows itself.
    v->AutoItemEdit = true;
    v->DeleteRequest = c.request;
    Select(v, Row(v, 0));
    if (c.multi) Row(v, 2)->SetSelected(true);
    int changes = 0;
    v->OnChangeItems = [&](TObject*) { ++changes; };
    v->ActionRun(lva_Delete);
    EXPECT_EQ(messages, c.questions);
    std::vector<std::string> left;
    for (TTreeListItemBase* i : *v->Items()) left.push_back(i->Caption());
    EXPECT_EQ(left, c.left);
    // Fewer than three rows means that something was deleted. The change is reported once for the
    // whole action: the last case removes a and c and still counts 1.
    if (left.size() < 3) {
      EXPECT_EQ(changes, 1);
      if (!c.multi) {
        EXPECT_NE(v->Selected(), nullptr) << "a row is selected again";
      }
    }
    // The form would otherwise keep the view of each case until the end of the test.
    delete v;
  }
}

TEST_F(QuorTreeTest, DeleteSelectedWalksChildrenFirstAndMarksTheMultiDelete) {
  TQuorTreeListview* v = MakeView();
  v->SetMultiSelect(true);
  Fill(v);
  TTreeListItemBase* b = Row(v, 1);
  // Opens b so that its marked child b2 is among the rows shown.
  b->SetExpanded(true);
  Select(v, b);
  b->Children()->GetItem(1)->SetSelected(true);
  Row(v, 2)->SetSelected(true);
  std::vector<std::string> order;
  std::vector<TQuorListViewMultiDeleteInfo> states;
  v->OnActionDelete = [&](TObject*, TTreeListItemBase* I) {
    // The caption is noted before Delete, because the row must not be used afterwards.
    order.push_back(I->Caption());
    states.push_back(v->MultiDeleteInfo());
    I->Delete();
  };
  v->DeleteRequest = false;
  v->ActionRun(lva_Delete);
  // The walk goes from the bottom up and takes children before their parent. Deleting b first
  // would free b2 while it was still waiting its turn.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b2", "b"}));
  // The first call is told that it is the first and the others that they belong to the same
  // delete; after the action the state is back to none.
  EXPECT_EQ(states, (std::vector<TQuorListViewMultiDeleteInfo>{lmvd_first, lmvd_remaining, lmvd_remaining}));
  EXPECT_EQ(v->MultiDeleteInfo(), lmvd_none);
  EXPECT_EQ(v->Items()->Count(), 1);
}

TEST_F(QuorTreeTest, ContextMenuGroupsExtraActionsExpandEntriesAndViewStyles) {
  TQuorTreeListview* v = MakeView();
  Fill(v);
  v->AutoItemEdit = true;
  v->AllowedViewStyles = {tvsReport, tvsIcon};
  int extraRuns = 0;
  // Given lva_Delete, the entry is placed in the delete group behind "&Löschen". The last
  // argument, 5, comes back as Info on each run, so one run gives 5 and a second 10.
  v->ExtraActionAdd("Extra", lva_Delete, [&](TObject*, uintptr_t Info) { extraRuns += static_cast<int>(Info); },
                    nullptr, ShortCut('E', ssCtrl), 5);
  // Its validity handler refuses it, so it must not appear in the menu at all, not even greyed.
  v->ExtraActionAdd("Hidden", lva_Insert, nullptr,
                    [](TObject*, TTreeListItemBase*, uintptr_t, bool& Valid) { Valid = false; }, 0, 0);
  TTreeListItemBase* b = Row(v, 1);
  Select(v, b);
  TMenuItem* m = Menu(v, b);
  // The entries for expanding follow as a group of their own, and the view styles sit in a submenu
  // because two are allowed.
  EXPECT_EQ(Captions(m), (std::vector<std::string>{"&Neuer Eintrag", "-", "&Bearbeiten", "-", "&Löschen", "Extra",
                                                   "-", "Eintrag aufklappen", "Alle Bereiche zuklappen",
                                                   "Alle Bereiche aufklappen", "Ansicht"}));
  EXPECT_EQ(v->ContextMenuItem(), b);
  TMenuItem* styles = Entry(m, "Ansicht");
  EXPECT_EQ(Captions(styles), (std::vector<std::string>{"Liste", "Kacheln"}));
  EXPECT_TRUE(styles->Items(0)->Checked());
  Entry(m, "Eintrag aufklappen")->Click();
  EXPECT_TRUE(b->Expanded());
  Entry(m, "Extra")->Click();
  EXPECT_EQ(extraRuns, 5);
  styles->Items(1)->Click();
  EXPECT_EQ(v->ViewStyle(), tvsIcon);
  v->SetViewStyle(tvsReport);
  // An empty caption keeps the entry out; its key still works.
  v->ActionCaptionSet(lva_Edit, "");
  v->ShowExpandContextMenuItems = false;
  v->AllowedViewStyles.clear();
  m = Menu(v, b);
  EXPECT_EQ(Captions(m), (std::vector<std::string>{"&Neuer Eintrag", "-", "&Löschen", "Extra"}));
  int edits = 0;
  v->OnActionEdit = [&](TObject*, TTreeListItemBase*) { ++edits; };
  uint16_t enter = VK_RETURN;
  v->KeyDown(enter, 0);
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(enter, 0) << "consumed";
  // The shortcut works straight from the view, without a menu being opened.
  uint16_t e = 'E';
  v->KeyDown(e, ssCtrl);
  EXPECT_EQ(extraRuns, 10) << "the extra action's shortcut";
  // The caller's own items come last.
  v->OnAutoPopupItems = [](TObject*, TTreeListItemBase*, TPopupMenu* M) {
    auto* mine = new TMenuItem(nullptr);
    mine->SetCaption("Mine");
    M->Items()->Add(mine);
  };
  EXPECT_EQ(Captions(Menu(v, b)).back(), "Mine");

  // A menu of the caller's own switches the action entries off until it is freed.
  auto* own = new TPopupMenu(nullptr);
  v->SetPopupMenu(own);
  // The view's action entries are gone, but OnAutoPopupItems is still called, so "Mine" is all
  // that remains.
  EXPECT_EQ(Captions(Menu(v, b)), (std::vector<std::string>{"Mine"}));
  delete own;
  // The view lets go of the freed menu, and the action entries come back with the next popup.
  EXPECT_EQ(v->PopupMenu(), nullptr);
  EXPECT_GT(Captions(Menu(v, b)).size(), 1u);
}

TEST_F(QuorTreeTest, KeysRunTheActionsOnlyWhenValid) {
  TQuorTreeListview* v = MakeView();
  Fill(v);
  std::vector<std::string> runs;
  v->OnActionInsert = [&](TObject*) { runs.push_back("insert"); };
  v->OnActionDelete = [&](TObject*, TTreeListItemBase*) { runs.push_back("delete"); };
  v->DeleteRequest = false;
  struct Case {
    // A handled key is set to 0 by KeyDown. The last field tells whether that is expected, so that
    // keys without a valid action stay available to others.
    uint16_t key;
    TShiftState shift;
    const char* expect;
    bool consumed;
  } cases[] = {
      {VK_INSERT, 0, "insert", true},
      {124, 0, "insert", true},                 // F13
      {VK_DELETE, 0, nullptr, false},           // no selection yet
      {VK_RETURN, 0, nullptr, false},           // no edit handler
      {'X', ssCtrl, nullptr, false},            // clipboard shortcuts are never valid
  };
  for (const Case& c : cases) {
    runs.clear();
    // A copy, because KeyDown writes to its argument and the table is const.
    uint16_t k = c.key;
    v->KeyDown(k, c.shift);
    EXPECT_EQ(runs.empty() ? std::string() : runs[0], std::string(c.expect ? c.expect : "")) << c.key;
    EXPECT_EQ(k == 0, c.consumed) << c.key;
  }
  // The Delete key that did nothing in the table now runs the handler; the selected row is the
  // only difference.
  Select(v, Row(v, 0));
  runs.clear();
  uint16_t del = VK_DELETE;
  v->KeyDown(del, 0);
  EXPECT_EQ(runs, std::vector<std::string>{"delete"});
}

TEST_F(QuorTreeTest, ArticleInformationEntriesComeFromTheInstalledHandler) {
  // Names one article for row a, two for b and none for c. The view makes a single article a
  // direct entry and several a submenu. TEntry holds the key and then the number to display.
  struct FakeArticles : ITreeListArticleInfo {
    bool ArticleEntries(TTreeListItemBase* Item, std::vector<TEntry>& Entries) override {
      if (Item->Caption() == "a") Entries = {{"K1", "100.1"}};
      if (Item->Caption() == "b") Entries = {{"K1", "100.1"}, {"K2", "200.2"}};
      return true;
    }
    void ShowArticleInfo(const std::string& Key) override { shown.push_back(Key); }
    std::vector<std::string> shown;
  } articles;
  TQuorTreeListview* v = MakeView();
  Fill(v);
  const std::string one = "Artikel - Information: 100.1";
  EXPECT_EQ(Entry(Menu(v, Row(v, 0)), one), nullptr) << "no handler installed: no entries";
  // The handler is shared by all views and this one is a local object, so the earlier one is kept
  // and put back at the end of the test.
  ITreeListArticleInfo* old = SetTreeListArticleInfo(&articles);
  TMenuItem* m = Menu(v, Row(v, 0));
  EXPECT_EQ(Captions(m).back(), one) << "after the other entries, without a separator";
  EXPECT_NE(Captions(m)[Captions(m).size() - 2], "-");
  // The entry shows the number and carries the key in its hint; a click passes the key on.
  EXPECT_EQ(Entry(m, one)->Hint(), "K1");
  Entry(m, one)->Click();
  m = Menu(v, Row(v, 1));
  TMenuItem* sub = Entry(m, "Artikel - Information");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(Captions(sub), (std::vector<std::string>{"100.1", "200.2"}));
  sub->Items(1)->Click();
  EXPECT_EQ(articles.shown, (std::vector<std::string>{"K1", "K2"}));
  v->AllowArticleInfo = false;
  EXPECT_EQ(Entry(Menu(v, Row(v, 1)), "Artikel - Information"), nullptr);
  SetTreeListArticleInfo(old);
}

TEST_F(QuorTreeTest, EnteringSelectsTheFirstRowAndRowsGetTheirDataOnDemand) {
  TQuorTreeListview* v = MakeView(3);
  Fill(v);
  std::vector<std::string> asked;
  v->OnItemNeedData = [&](TObject*, TTreeListItemBase* I) {
    asked.push_back(I->Caption());
    I->SetColText(2, "data " + I->Caption());
  };
  // Focus and painting need a form that is really shown, and processing the events lets the view
  // receive its focus.
  form->Show();
  v->SetFocus();
  QApplication::processEvents();
  EXPECT_EQ(v->Selected(), Row(v, 0)) << "entering selects the first row";
  // Repaints at once, so the data requests have been made by the time the next line checks them.
  v->Handle()->repaint();
  EXPECT_FALSE(asked.empty()) << "painted rows ask for their data";
  // Fill gives the rows only captions. With three columns, each row must have two sub-items by
  // now.
  EXPECT_EQ(Row(v, 0)->SubItems()->Count(), 2) << "one sub-item per column beyond the first";
  EXPECT_EQ(Row(v, 0)->GetColText(2), "data a");
}

// ---------------------------------------------------------------- preview, loading

TEST_F(QuorTreeTest, PreviewWaitsForTheIntervalAndForgetsRowsThatGo) {
  // This fake does not record rows: the tree view hands each one to OnNeedPreview together with
  // the preview object.
  struct FakePreview : IListViewPreview {
    void SetNoPreview() override { ++cleared; }
    bool GetUseThread() const override { return false; }
    bool Empty() const override { return true; }
    void SetShowAllEnts(bool) override {}
    int cleared = 0;
  } preview;
  TQuorTreeListview* v = MakeView();
  Fill(v);
  std::vector<std::string> shown;
  int noPreview = 0;
  v->OnNeedPreview = [&](TObject*, TTreeListItemBase* I, IListViewPreview* P, bool&) {
    EXPECT_EQ(P, &preview);
    shown.push_back(I->Caption());
  };
  v->OnSetNoPreview = [&](TObject*) { ++noPreview; };
  v->SetPreview(&preview);
  Select(v, Row(v, 0));
  EXPECT_TRUE(shown.empty()) << "waits for the timer";
  EXPECT_TRUE(v->PreviewTimer()->Enabled());
  EXPECT_EQ(v->PreviewTimer()->Interval(), 200u);
  EXPECT_EQ(v->PendingPreviewItem(), Row(v, 0));
  v->PreviewTimerFired();
  // The first firing used up the pending row, so the second has nothing to show.
  v->PreviewTimerFired();
  EXPECT_EQ(shown, std::vector<std::string>{"a"}) << "once";
  v->ShowPreview(Row(v, 2), true);
  EXPECT_EQ(shown.back(), "c") << "without interval at once";
  // The pending row goes: the timer stops and the row is forgotten.
  Select(v, Row(v, 1));
  TTreeListItemBase* b = Row(v, 1);
  EXPECT_EQ(v->LastPreviewItem(), b);
  // Deleting the row has to stop the timer and clear both row pointers, or the next firing would
  // use a freed row. The count of 2 below stands for "a" and "c".
  b->Delete();
  EXPECT_FALSE(v->PreviewTimer()->Enabled());
  EXPECT_EQ(v->PendingPreviewItem(), nullptr);
  EXPECT_EQ(v->LastPreviewItem(), nullptr);
  v->PreviewTimerFired();
  EXPECT_EQ(shown.size(), 2u);
  // Without a row, both the preview object and the view's own handler are told to show nothing.
  v->ShowPreview(nullptr, false);
  EXPECT_EQ(preview.cleared, 1);
  EXPECT_EQ(noPreview, 1);
  // The view lives until TearDown, but the fake is local to this test, so it has to be detached
  // here.
  v->SetPreview(nullptr);
}

TEST_F(QuorTreeTest, DeferredLoadingFiresOnLoadOnceAndNeverWhileGoingOrSaving) {
  test::TempDir dir;
  TAutosaveXml doc((dir / "pref" / "AUTOSAVE.XML").string());
  // The view saves through this shared document. It is put back only after the view is deleted,
  // since deleting also saves, and before doc goes out of scope.
  TAutosaveXml* old = SetFormsAutosaveXml(&doc);
  TQuorTreeListview* v = MakeView();
  v->SetName("Tree");
  int loads = 0;
  // The handler itself asks for Items(), which is what starts a load. A load already running must
  // therefore not start another.
  v->OnLoad = [&](TObject* Sender) {
    ++loads;
    static_cast<TQuorTreeListview*>(Sender)->Items()->Add("loaded");  // no re-entry
  };
  v->Items()->Add("old");
  // Only marks the rows as out of date. The next access through Items() drops "old" and loads,
  // which leaves one row; later accesses do not load again.
  v->ReloadNeeded();
  EXPECT_TRUE(v->IsReloadNeeded());
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(v->Items()->Count(), 1);
  EXPECT_EQ(Row(v, 0)->Caption(), "loaded");
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(v->IsReloadNeeded());
  v->Items();
  EXPECT_EQ(loads, 1);
  // Leaves a reload pending on purpose, so that saving and destroying would raise the count if
  // either went through Items() in the loading way.
  v->ReloadNeeded();
  v->SetAutoSaveItems(true);
  v->SettingsSaveToXML();
  EXPECT_EQ(loads, 1) << "saving the state does not load the rows";
  delete v;
  EXPECT_EQ(loads, 1) << "nor does destroying the view";
  SetFormsAutosaveXml(old);
}

// ---------------------------------------------------------------- filter and finds

TEST_F(QuorTreeTest, FilterShowsMatchesAndExpandsTheirParents) {
  TQuorTreeListview* v = MakeView();
  auto* root = v->Items();
  TTreeListItemBase* p = root->Add("Fenster");
  TTreeListItemBase* c1 = p->Children()->Add("Profil AB 70");
  // The second column's text is there for the "profil weiss" case: each word occurs in the row,
  // but in different texts.
  c1->SetColText(1, "weiss");
  TTreeListItemBase* c2 = p->Children()->Add("Glas");
  TTreeListItemBase* q = root->Add("Tueren ab Werk");
  q->Children()->Add("Band");
  // The words match without regard to case: "ab" finds "Profil AB 70" and "Tueren ab Werk".
  // "Fenster" does not match itself and is visible only because of its child.
  struct Case {
    TItemsFiltertyp typ;
    std::string text;
    std::vector<bool> visible;  // p, c1, c2, q
  } cases[] = {
      {ift_filter, "ab", {true, true, false, true}},
      {ift_filter, "70 profil", {true, true, false, false}},  // all words, any order, one text
      {ift_filter, "profil weiss", {false, false, false, false}},  // not in one text
      {ift_filter, "", {true, true, true, true}},
      {ift_alle, "zzz", {true, true, true, true}},
      {ift_keine, "", {false, false, false, false}},
  };
  for (const Case& c : cases) {
    // Closed before each case, so that an expanded row below can only be the filter's doing.
    p->SetExpanded(false);
    root->Filtern(c.typ, c.text);
    EXPECT_EQ((std::vector<bool>{p->Visible(), c1->Visible(), c2->Visible(), q->Visible()}), c.visible) << c.text;
    if (c.text == "ab") {
      EXPECT_TRUE(p->Expanded()) << "a parent shown for its child is expanded";
    }
  }
  int extra = 0;
  // The extra filter narrows the result of the ordinary one by joining its own condition to M. The
  // address of extra serves only as the key for removing it again; its value is not read.
  root->ExtraFilterAdd([](TObject*, TTreeListItemBase* I, bool& M) { M = M && I->Caption() != "Glas"; }, &extra);
  root->Filtern(ift_alle, "");
  EXPECT_FALSE(c2->Visible());
  root->ExtraFilterRemove(&extra);
  // Removing the filter does not change the rows by itself; they are shown again when the filter
  // next runs.
  root->Filtern(ift_alle, "");
  EXPECT_TRUE(c2->Visible());
  int seen = 0;
  // Children are visited before their parent: the profile is the first row and the glass the
  // second, where the run is cancelled. The parent is never reached and keeps its visibility.
  root->Filtern(ift_keine, "", [&](TObject*, TTreeListItemBase*, bool& Cancel) { Cancel = ++seen == 2; });
  EXPECT_TRUE(p->Visible()) << "cancelled before the parent";
}

// A row with notes that no column shows; the word filter searches them as further texts.
class NotedRow : public TQuorTreeListItem {
 public:
  using TQuorTreeListItem::TQuorTreeListItem;
  std::vector<std::string> Notes;
  // Index must lie below ExtraTextCount(); it is not checked here.
  std::string GetExtraText(int Index) const override { return Notes[static_cast<size_t>(Index)]; }
  int ExtraTextCount() const override { return static_cast<int>(Notes.size()); }
};

TEST_F(QuorTreeTest, FilterFindsWordsInExtraTextsAndRowsKeepTheirKeyInterface) {
  TQuorTreeListview* v = MakeView();
  auto* root = v->Items();
  auto noted = [&](TTreeListItemsBase* List, const std::string& Caption, std::vector<std::string> Notes) {
    // The function passed to Add creates the row for the list it is given. It creates a NotedRow,
    // so the cast from the base pointer is right.
    auto* r = static_cast<NotedRow*>(List->Add([](TTreeListItemsBase* P) -> TTreeListItemBase* { return new NotedRow(P); }));
    r->SetCaption(Caption);
    r->Notes = std::move(Notes);
    return r;
  };
  NotedRow* a = noted(root, "Fenster", {"Holz Eiche"});
  NotedRow* b = noted(root, "Tuer", {"Holz", "Eiche"});  // the words in two texts
  TTreeListItemBase* g = root->Add("Gruppe");
  // The empty first note must not end the search, and the matching note has the words in the other
  // order with a comma between them.
  NotedRow* c = noted(g->Children(), "Sprosse", {"", "eiche, holz"});
  root->Filtern(ift_filter, "holz eiche");
  EXPECT_TRUE(a->Visible());
  EXPECT_FALSE(b->Visible()) << "every word in one text";
  EXPECT_TRUE(c->Visible()) << "the second extra text";
  EXPECT_TRUE(g->Visible() && g->Expanded());
  // The row's caption is still searched beside its extra texts.
  root->Filtern(ift_filter, "fenster");
  EXPECT_TRUE(a->Visible());
  EXPECT_FALSE(c->Visible());

  // Each row hands out its own interface; storing one reports nothing.
  struct Key : IInterface {
    explicit Key(int V) : Value(V) {}
    int Value;
  };
  int changes = 0;
  // The view's own handler is called from the new one, so that the view goes on hearing of changes
  // while the test counts them.
  auto viewsOwn = root->OnChange;
  root->OnChange = [&](TObject* S, TTreeListParts P) {
    ++changes;
    viewsOwn(S, P);
  };
  a->SetKeyInterface(std::make_shared<Key>(1));
  b->SetKeyInterface(std::make_shared<Key>(2));
  EXPECT_EQ(changes, 0);
  auto ka = std::dynamic_pointer_cast<Key>(a->KeyInterface());
  auto kb = std::dynamic_pointer_cast<Key>(b->KeyInterface());
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(ka->Value, 1);
  EXPECT_EQ(kb->Value, 2);
  EXPECT_EQ(c->KeyInterface(), nullptr);
  std::weak_ptr<IInterface> held = a->KeyInterface();
  // Drops the test's own reference, which leaves the row as the only owner. The weak pointer can
  // then expire only if deleting the row lets the interface go.
  ka.reset();
  a->Delete();
  EXPECT_TRUE(held.expired()) << "the row's reference goes with the row";
}

TEST_F(QuorTreeTest, FindAndSelectByTagAndBlocks) {
  TQuorTreeListview* v = MakeView();
  // Sets the size of the key block before rows are added. Four bytes match the int32_t key and the
  // length compared by cmp.
  v->Items()->SetKeyInfoSize(4);
  Fill(v);
  // A child row, so each find has to go below the top level to reach it.
  TTreeListItemBase* b2 = Row(v, 1)->Children()->GetItem(1);
  b2->SetTag(7);
  int32_t key = 42;
  b2->SetKeyInfo(&key);
  EXPECT_EQ(v->Items()->FindTag(7), b2);
  EXPECT_EQ(v->Items()->FindTag(99), nullptr);
  EXPECT_FALSE(v->Items()->SelectTag(99));
  // The caller supplies the comparison, because the view knows only the size of a block and not
  // its meaning.
  auto cmp = [](TObject*, const void* A, const void* B) { return std::memcmp(A, B, 4); };
  EXPECT_EQ(v->Items()->FindKeyInfo(&key, cmp), b2);
  EXPECT_TRUE(v->Items()->SelectKeyInfo(&key, cmp));
  EXPECT_EQ(v->Selected(), b2);
  EXPECT_EQ(v->SelectedTag(), 7);
  EXPECT_EQ(v->Items()->FindInfo(&key, cmp), nullptr) << "no info blocks";
}

TEST_F(QuorTreeTest, ContextMenuRowIsForgottenWhenItGoes) {
  TQuorTreeListview* v = MakeView();
  Fill(v);
  TTreeListItemBase* b = Row(v, 1);
  TMenuItem* m = Menu(v, b);
  // The entry is fetched before its row is deleted and clicked afterwards, as when rows go while
  // the menu is still open.
  TMenuItem* expand = Entry(m, "Eintrag aufklappen");
  ASSERT_NE(expand, nullptr);
  b->Delete();
  EXPECT_EQ(v->ContextMenuItem(), nullptr);
  expand->Click();  // the freed row is not touched
  EXPECT_EQ(v->Items()->Count(), 2);
}

// ---------------------------------------------------------------- group rows

TEST_F(QuorTreeTest, GroupRowsInTheThreeStyles) {
  TQuorTreeListview* v = MakeView(1);
  v->SetBounds(10, 10, 480, 240);
  // Otherwise showing the form could select the first group, and its selection colours would upset
  // the pixels read below.
  v->SelectFirstOnFocus = false;
  v->Columns()->GetItem(0)->SetWidth(460);
  const TVisualItemStyle styles[] = {TVisualItemStyle::Default, TVisualItemStyle::Windows,
                                     TVisualItemStyle::Office2016};
  const char* names[] = {"Default", "Windows", "Office2016"};
  std::vector<TQuorAreaItem*> groups;
  for (int i = 0; i < 3; ++i) {
    auto* g = static_cast<TQuorAreaItem*>(v->Items()->Add(&TQuorAreaItem::Create));
    g->SetCaption(names[i]);
    g->SetStyle(styles[i]);
    g->Children()->Add(std::string("child ") + names[i]);
    groups.push_back(g);
  }
  EXPECT_TRUE(groups[0]->Expanded()) << "groups start expanded";
  EXPECT_TRUE(groups[0]->FullRow());
  form->Show();
  QApplication::processEvents();
  v->Handle()->repaint();
  const int b = v->BorderSize();
  // The border is cut off so that pixel positions match the coordinates of ItemDisplayRect, and
  // RGB32 gives opaque pixels that can be compared with qRgb values.
  QImage img =
      v->Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(b, b, v->ClientWidth(), v->ClientHeight());
  // Saves the picture for looking at only when the environment variable names a directory; no
  // check depends on it.
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
    std::filesystem::create_directories(dir);
    img.save(QString::fromStdString(std::string(dir) + "/treelist_group_rows.png"));
  }
  TRect r[3];
  for (int i = 0; i < 3; ++i) r[i] = v->ItemDisplayRect(groups[i], drBounds);
  // An ordinary row gives the base height, so the check holds for whatever font is in use.
  const int child = v->ItemDisplayRect(groups[0]->Children()->GetItem(0), drBounds).Height();
  EXPECT_EQ(r[0].Height(), child + 6) << "Default: six pixels higher";
  EXPECT_EQ(r[1].Height(), 27) << "Windows: 27 pixels";
  EXPECT_EQ(r[2].Height(), 27);
  // A position near the right edge, clear of the picture and the caption, where only background or
  // a line can be.
  const int x = v->ClientWidth() - 30;
  const QRgb grey = qRgb(226, 226, 226), white = Q(v->Color());
  // Default: a sky-blue line along the bottom edge.
  EXPECT_EQ(img.pixel(x, r[0].Bottom - 1), Q(0xF0CAA6));
  EXPECT_EQ(img.pixel(x, (r[0].Top + r[0].Bottom) / 2), white);
  // Windows: a light grey line through the middle, none at the bottom.
  EXPECT_EQ(img.pixel(x, (r[1].Top + r[1].Bottom) / 2), grey);
  EXPECT_EQ(img.pixel(x, r[1].Bottom - 1), white);
  // Office2016: the line along the bottom edge, none in the middle.
  EXPECT_EQ(img.pixel(x, r[2].Bottom - 1), grey);
  EXPECT_EQ(img.pixel(x, (r[2].Top + r[2].Bottom) / 2), white);
  // Windows and Office2016: the expand picture at the button left, then the caption.
  for (int i = 1; i < 3; ++i) {
    int dark = 0, text = 0;
    for (int y = r[i].Top; y < r[i].Bottom; ++y) {
      // Each pixel that differs from the background adds 1. The two ranges, 6 to 21 and 28 to 79,
      // keep the expand picture apart from the caption.
      for (int px = 6; px < 22; ++px) dark += img.pixel(px, y) != white;
      for (int px = 28; px < 80; ++px) text += img.pixel(px, y) != white;
    }
    EXPECT_GT(dark, 0) << names[i] << ": expand picture";
    EXPECT_GT(text, 0) << names[i] << ": caption";
  }
}

TEST_F(QuorTreeTest, GroupRowSelectionCheckBoxesAndColumnTexts) {
  TQuorTreeListview* v = MakeView();
  auto* g = static_cast<TQuorAreaItem*>(v->Items()->Add(&TQuorAreaItem::Create));
  g->SetCaption("Gruppe");
  g->SetCanSelect(false);
  g->SetSelected(true);
  EXPECT_FALSE(g->Selected()) << "CanSelect false ignores selecting";
  EXPECT_FALSE(g->IsSelectable());
  g->SetCanSelect(true);
  g->SetSelected(true);
  EXPECT_TRUE(g->Selected());
  g->SetCanSelect(false);
  EXPECT_FALSE(g->Selected()) << "clearing CanSelect deselects";
  // A group has no check box unless it is made checkable.
  EXPECT_FALSE(g->CheckboxAllowed(nullptr));
  g->SetIsCheckable(true);
  EXPECT_TRUE(g->CheckboxAllowed(nullptr));
  EXPECT_FALSE(g->ColTextByColumnIndex()) << "auto without sub-items";
  g->SetColText(1, "x");
  EXPECT_TRUE(g->ColTextByColumnIndex()) << "auto with a sub-item";
  // The sub-item is still there, so the false result comes from the explicit setting overriding
  // the automatic choice.
  g->SetSortColumnTextBySortIndex(TSortColumnTextBySortIndex::No);
  EXPECT_FALSE(g->ColTextByColumnIndex());
}

// ---------------------------------------------------------------- autosave through the control

TEST_F(QuorTreeTest, AutosaveRoundTripThroughTheControlAt96And144Ppi) {
  test::TempDir dir;
  // Builds the same view each time, as a program would at start. Name and autosave are set before
  // loading ends, because the columns are read at that point; the rows are read separately once
  // they exist. The IDs identify the rows, and the child gives each one something to expand.
  auto make = [&] {
    TQuorTreeListview* v = MakeView(0);
    v->SetName("Tree1");
    v->SetShowPopupColumnVisibility(true);
    v->SetAutoSaveItems(true);
    int w[] = {100, 120, 80};
    for (int i = 0; i < 3; ++i) v->AddColumn("C" + std::to_string(i), w[i]);
    for (int i = 0; i < 3; ++i) {
      TTreeListItemBase* r = v->Items()->Add("Row " + std::to_string(i));
      r->Children()->Add("child");
      r->SetID("r" + std::to_string(i));
    }
    v->BeginLoading();
    v->EndLoading();  // reads the columns
    v->SettingsReadItemsFromXML();
    return v;
  };
  // Flattens all that is to be kept into one list: three numbers for each column, two for the
  // sorting and one for each row, 14 here. A single comparison then covers everything.
  auto state = [](TQuorTreeListview* v) {
    std::vector<int> s;
    for (int i = 0; i < v->Columns()->Count(); ++i) {
      TTreeListColumn* c = v->Columns()->GetItem(i);
      s.insert(s.end(), {c->Width(), c->SortIndex(), c->Visible()});
    }
    s.insert(s.end(), {v->SortColumn(), v->SortUp()});
    for (TTreeListItemBase* r : *v->Items()) s.push_back(r->Expanded());
    return s;
  };
  for (int ppi : {96, 144}) {
    SCOPED_TRACE(ppi);
    screen = UseFixedScreen(1920, 1080, ppi);
    // Each resolution has a file of its own, so the second run does not start from the first one's
    // state.
    TAutosaveXml doc((dir / std::to_string(ppi) / "AUTOSAVE.XML").string());
    TAutosaveXml* old = SetFormsAutosaveXml(&doc);
    TQuorTreeListview* v = make();
    // An odd width shows rounding: 151 pixels at 144 per inch would be 100.67 at 96, so a
    // conversion on the way could not return it exactly.
    v->Columns()->GetItem(0)->SetWidth(151);
    v->Columns()->GetItem(2)->SetSortIndex(0);
    v->Columns()->GetItem(1)->SetVisible(false);
    v->SetSortColumn(2);
    v->SetSortUp(false);
    Row(v, 1)->SetExpanded(true);
    const std::vector<int> want = state(v);
    delete v;  // writes the state
    // Each cycle loads the state and saves it again on deletion. An error of one pixel in each
    // pass would add up and be caught, even if a single pass hid it.
    for (int cycle = 0; cycle < 5; ++cycle) {
      TQuorTreeListview* w = make();
      EXPECT_EQ(state(w), want) << "cycle " << cycle;
      delete w;
    }
    SetFormsAutosaveXml(old);
  }
}

// ---------------------------------------------------------------- record dialog

TEST_F(QuorTreeTest, SeparateDialogForThreeColumnsEditsTextsAndTheKeyBlock) {
  TQuorTreeListview* v = MakeView(3);
  v->Items()->SetKeyInfoSize(4);
  v->AutoItemEdit = true;
  v->FromLast = true;
  // Puts column 2 in front on the screen while its index stays 2, so that mixing up display order
  // and column index would write texts into the wrong columns.
  v->Columns()->GetItem(2)->SetSortIndex(0);  // display order: C2, C0, C1
  TTreeListItemBase* r = v->Items()->Add("eins");
  r->SetColText(1, "zwei");
  r->SetColText(2, "drei");
  Select(v, r);
  ASSERT_TRUE(v->EditDialogIsSeparate());
  v->OnItemUpdateValues = [](TObject*, TTreeListItemBase*, tUpdateDir Dir, void* Rec, bool&) {
    // Fills the record when the dialog collects its values; the 42 has to arrive in the row's key
    // block after OK.
    if (Dir == ud_get) *static_cast<int32_t*>(Rec) = 42;
  };
  v->OnItemCreateEdits = [](TObject*, TTreeListItemBase*, int Column, TQuorSizedDialogForm*,
                            TQuorCustomFormWrapper*, const TRect&, bool& DontEdit, TWinControl*&) {
    // Leaves column 1 without an editor, so its text must come through the dialog unchanged.
    DontEdit = Column == 1;
  };
  std::vector<std::string> events;
  v->OnItemBeginEdit = [&](TObject*, TTreeListItemBase*) { events.push_back("begin"); };
  v->OnItemEndEdit = [&](TObject*, TTreeListItemBase*) { events.push_back("end"); };
  std::string caption;
  bool bordered = false;
  // Runs while ActionRun below is still waiting. OK has to be clicked at the end, or ActionRun
  // would not return.
  WhenDialogShows(v, [&](TQuorSizedDialogForm* f) {
    caption = f->Caption();
    bordered = f->BorderStyle() == bsDialog;
    EXPECT_EQ(DialogEdit(f, 1), nullptr) << "DontEdit";
    EXPECT_EQ(DialogEdit(f, 2)->Text(), "drei");
    EXPECT_LT(DialogEdit(f, 2)->Top(), DialogEdit(f, 0)->Top()) << "stacked in display order";
    DialogEdit(f, 0)->SetText("ONE");
    DialogEdit(f, 2)->SetText("THREE");
    f->OkBtn()->Click();
  });
  v->ActionRun(lva_Edit);
  EXPECT_EQ(caption, "Bearbeiten...");
  EXPECT_TRUE(bordered);
  EXPECT_EQ(r->Caption(), "ONE");
  EXPECT_EQ(r->GetColText(1), "zwei") << "a column without editor keeps its text";
  EXPECT_EQ(r->GetColText(2), "THREE") << "each editor writes back into its own column";
  int32_t key = 0;
  r->GetKeyInfo(&key);
  EXPECT_EQ(key, 42);
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
  EXPECT_EQ(v->EditForm(), nullptr);
  EXPECT_EQ(v->EditedItem(), nullptr);
  // The last record is as large as the key block, 4 bytes.
  ASSERT_EQ(v->LastRecord().size(), 4u);
}

TEST_F(QuorTreeTest, InRowFormForTwoNarrowColumnsAndCancelRestoresRowsAndSelection) {
  TQuorTreeListview* v = MakeView(2);
  v->AutoItemEdit = true;
  Fill(v);
  form->Show();
  QApplication::processEvents();
  Select(v, Row(v, 2));
  ASSERT_FALSE(v->EditDialogIsSeparate()) << "two narrow columns";
  TRect formRect, editRect;
  int rowsWhileOpen = 0;
  bool borderless = false;
  // Positions are copied while the form is open, because the form is gone once InsertItemDlg
  // returns.
  WhenDialogShows(v, [&](TQuorSizedDialogForm* f) {
    borderless = f->BorderStyle() == bsNone;
    formRect = f->BoundsRect();
    editRect = DialogEdit(f, 1)->BoundsRect();
    rowsWhileOpen = v->Items()->Count();
    f->AbortBtn()->Click();
  });
  EXPECT_FALSE(v->InsertItemDlg());
  EXPECT_TRUE(borderless);
  EXPECT_EQ(rowsWhileOpen, 4) << "the new row is there while the form is open";
  // The form has a margin of 6 pixels and column 0 is 100 wide, so the editor of column 1 starts
  // at 106.
  EXPECT_EQ(editRect.Left, 6 + 100) << "the editor sits at its column";
  const TPoint rowScreen = v->ClientToScreen({v->BorderSize(), v->BorderSize()});
  // The form starts 6 pixels left of the row, which cancels its margin and puts each editor
  // exactly over its column.
  EXPECT_EQ(formRect.Left, rowScreen.X - 6);
  EXPECT_EQ(v->Items()->Count(), 3) << "Cancel removes the new row";
  EXPECT_EQ(v->Selected(), Row(v, 2)) << "and selects the row selected before";
  // Confirmed inserts with FromLast: the second starts from the first one's values.
  v->Items()->SetKeyInfoSize(0);
  WhenDialogShows(v, [&](TQuorSizedDialogForm* f) {
    DialogEdit(f, 0)->SetText("neu");
    f->OkBtn()->Click();
  });
  EXPECT_TRUE(v->InsertItemDlg());
  EXPECT_EQ(v->Items()->Count(), 4);
  EXPECT_EQ(v->Selected()->Caption(), "neu");
}

TEST_F(QuorTreeTest, RecordDialogForgetsAnEditedRowThatGoes) {
  TQuorTreeListview* v = MakeView(3);
  Fill(v);
  int ended = 0;
  // A value that is neither null nor a row, and is never followed. The null found at the end shows
  // that the handler really received null.
  TTreeListItemBase* endedWith = reinterpret_cast<TTreeListItemBase*>(1);
  v->OnItemEndEdit = [&](TObject*, TTreeListItemBase* I) {
    ++ended;
    endedWith = I;
  };
  // Nobody clicks a button here: deleting the edited row has to close the dialog by itself, or
  // EditItemDlg would not return.
  WhenDialogShows(v, [&](TQuorSizedDialogForm*) { Row(v, 0)->Delete(); });
  EXPECT_FALSE(v->EditItemDlg(Row(v, 0), false)) << "the dialog ends unconfirmed";
  EXPECT_EQ(v->EditedItem(), nullptr);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(endedWith, nullptr) << "the freed row is not handed out";
}

TEST_F(QuorTreeTest, UpdateArrayVarCopiesOnlyWhatTheArrayHolds) {
  TQuorTreeListview* v = MakeView();
  v->Items()->SetKeyInfoSize(4);
  int32_t in[4] = {1, 2, 3, 4};
  // Four records are offered and the one holding 3 is refused. MaxItems takes the size of the
  // array, 4, and not the number of rows added.
  v->UpdateArrayVar(in, 4, 4, ud_set, [](const void* R) { return *static_cast<const int32_t*>(R) != 3; });
  EXPECT_EQ(v->Items()->Count(), 3) << "the valid event refused one record";
  EXPECT_EQ(v->MaxItems, 4);
  int32_t out[3] = {9, 9, 9};
  int32_t guard = 77;
  int32_t two[2];
  v->UpdateArrayVar(out, 4, 3, ud_get);
  EXPECT_EQ((std::vector<int32_t>{out[0], out[1], out[2]}), (std::vector<int32_t>{1, 2, 4}));
  // Three rows but space for two: the copy must stop at the count passed in.
  v->UpdateArrayVar(two, 4, 2, ud_get);
  EXPECT_EQ(two[1], 2) << "only as many as the array holds";
  EXPECT_EQ(guard, 77);
  std::vector<std::string> fatal;
  // Collects the reports instead of letting the normal handler deal with them; the earlier handler
  // is put back right after the two calls.
  TFatalErrorHandler oldHandler =
      SetFatalErrorHandler([&](const std::string& M, const std::string&, const std::exception*) { fatal.push_back(M); });
  int32_t wrong[2] = {5, 5};
  // A record size of 8 does not fit the 4 byte key blocks. Reading and clearing each report this
  // and then leave both the array and the rows alone.
  v->UpdateArrayVar(wrong, 8, 1, ud_get);
  v->UpdateArrayVar(wrong, 8, 1, ud_clear);
  SetFatalErrorHandler(oldHandler);
  ASSERT_EQ(fatal.size(), 2u);
  EXPECT_EQ(fatal[0], "TQUORBaseListview.UpdateArrayVar: entsize(8)<>keyinfosize(4)");
  EXPECT_EQ(wrong[0], 5) << "nothing written after the size report";
  EXPECT_EQ(v->Items()->Count(), 3) << "no rows removed either";
  // With the right size, clearing zeroes the array and removes the rows as well.
  v->UpdateArrayVar(in, 4, 4, ud_clear);
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(v->Items()->Count(), 0);
}

// A refresh while the delete question is open reloads the rows; answered yes, the row asked
// about is gone: nothing freed is deleted again or handed to the handler (button, Delete key).
TEST_F(QuorTreeTest, DeleteActionAfterAReloadBehindItsQuestion) {
  // The button path lets the view delete the row itself, while the key path hands it to a handler.
  // Both take the row before the question and have to find out afterwards that it is gone.
  for (int path = 0; path < 2; ++path) {
    SCOPED_TRACE(path == 0 ? "delete button" : "Delete key");
    TQuorTreeListview* v = MakeView();
    Fill(v);
    auto* del = new TButton(form.get());
    v->SetButtonDelete(del);
    std::vector<std::string> handed;
    if (path == 0)
      v->AutoItemEdit = true;
    else
      v->OnActionDelete = [&](TObject*, TTreeListItemBase* I) {
        // Tells a row already deleted from a live one, so that a failure shows which kind was
        // handed over.
        handed.push_back(I->Deleted() ? "deleted row" : I->Caption());
      };
    v->DeleteRequest = true;
    Select(v, Row(v, 0));
    // Replaces the fixture's message function. The reload happens inside the question, after the
    // row was chosen and before the answer is acted on.
    SetListViewMessageFunc([&](const std::string&, int, bool) {
      v->Items()->Clear();
      for (const char* t : {"x", "y", "z"}) v->Items()->Add(t);
      return mrYes;
    });
    if (path == 0) {
      del->Click();
    } else {
      uint16_t key = VK_DELETE;
      v->KeyDown(key, 0);
    }
    std::vector<std::string> left;
    for (TTreeListItemBase* i : *v->Items()) left.push_back(i->Caption());
    // The yes must not fall on a new row either, so all three have to remain.
    EXPECT_EQ(left, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(handed.empty());
    // No removed row may still be held back once the action is over.
    EXPECT_EQ(v->Items()->ParkedCount(), 0u);
    // Painting goes through the rows again and would bring out a pointer left over from the old
    // ones.
    v->Handle()->repaint();
    delete v;
  }
}

}  // namespace
}  // namespace quor::test
