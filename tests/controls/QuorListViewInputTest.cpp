// Input of the list view beyond the keyboard search: actions reached by keys, double click and
// the navigator, hotspots, in-place editing, own hints, the external header, column edit
// handlers and the check-mark pictures.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "base/Basics.Colors.h"
#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorListviewNavigator.h"
#include "forms/FormsTestSupport.h"
#include "forms/WinEdits.h"
#include "forms/winobj.h"
#include "platform/ui/Forms.h"
#include "platform/ui/HeaderCtrl.h"
#include "platform/ui/StdCtrls.h"
#include "support/UiTest.h"

namespace quor::test {
namespace {

// Actions object of the tests: a set of valid actions, and a log of what ran.
struct FakeActions : IListViewActions {
    // One set answers both ActionIsValid and ActionIsPresent. Erasing an action therefore disables
    // its navigator button at the next UpdateActionControls and removes the button at the next
    // RebuildButtons.
    std::set<TBaseListviewActions> valid;
    std::vector<TBaseListviewActions> ran;
    int updates = 0;
    bool ActionIsValid(TBaseListviewActions a, bool) override { return valid.count(a) > 0; }
    bool ActionIsPresent(TBaseListviewActions a) override { return valid.count(a) > 0; }
    // Called from inside RunAction, so a test can rebuild or free controls while the click that
    // started the action is still on the call stack.
    std::function<void(TBaseListviewActions)> onRun;
    // The action is logged before the hook runs, so the entry exists whatever the hook destroys.
    void RunAction(TBaseListviewActions a) override {
        ran.push_back(a);
        if (onRun) onRun(a);
    }
    void UpdateActionControls() override { ++updates; }
    void ContextPopup(TPoint, bool& Handled) override { Handled = true; }
};

// The form owns the list, and the list takes over the actions object. lv and actions are plain
// pointers into that chain: lv ends with form, and actions must not be used once a test has called
// SetActions again.
class ListViewInputTest : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        form = std::make_unique<TForm>(nullptr);
        form->SetName("FormA");
        form->SetBounds(100, 100, 500, 400);
        lv = new TQUORListView(form.get());
        lv->SetName("List1");
        lv->SetAutoSave(false);
        lv->SetParent(form.get());
        lv->SetBounds(10, 30, 400, 300);
        // The widths fix the x values used throughout the tests. Column 0 covers 0 to 119 and
        // column 1 covers 120 to 219, so x = 50 hits the first and x = 150 the second.
        lv->AddColumn("Name", 120);
        lv->AddColumn("Value", 100);
        for (const char* t : {"alpha", "beta", "gamma"}) {
            TQUORListItem* r = lv->Items()->Add(t);
            // The sub item lands in column 1: sub item n belongs to column n + 1, because column 0
            // is the row's own text.
            r->AddSubItem(std::string("v-") + t);
        }
        auto a = std::make_unique<FakeActions>();
        // The pointer has to be taken before the move, since the unique_ptr is empty afterwards.
        actions = a.get();
        lv->SetActions(std::move(a));
        form->Show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The hint test installs a hook that captures a local of its body. That local is gone by
        // now, so the hook has to go before the form is torn down and events are processed.
        SetListCursorPosHook(nullptr);
        // Frees the controls the form owns while the base fixture is still set up. The event round
        // after it delivers what the destruction has posted.
        form.reset();
        QApplication::processEvents();
        FormsTest::TearDown();
    }
    // Vertical middle of row i in the list's client coordinates, below the header. It leaves
    // scrolling out of account, so it fits as long as the list shows row 0 at the top.
    int RowY(int i) const { return lv->HeaderHeight() + i * lv->RowHeight() + lv->RowHeight() / 2; }

    std::unique_ptr<TForm> form;
    TQUORListView* lv = nullptr;
    FakeActions* actions = nullptr;
};

// Each key is sent twice, first with its action not valid and then valid. Enter takes another
// road: it starts a timer, and the action runs when that timer fires.
TEST_F(ListViewInputTest, KeysRunValidActionsAndEnterWaitsForTheEditTimer) {
    lv->SetSelected(lv->Items()->GetItem(1));
    struct Case {
        uint16_t key;
        TShiftState shift;
        TBaseListviewActions action;
    };
    const Case cases[] = {{VK_INSERT, 0, lva_Insert},          {0x7C, 0, lva_Insert},
                          {VK_DELETE, 0, lva_Delete},          {'C', ssCtrl, lva_CopyClipboard},
                          {'V', ssCtrl, lva_PasteClipboard},   {'X', ssCtrl, lva_CutClipboard}};
    for (const Case& c : cases) {
        actions->valid = {};
        actions->ran.clear();
        // KeyDown takes the key by reference and sets it to 0 when it used it. The copy keeps the
        // table intact, and after the first call it must still hold the key for the second.
        uint16_t k = c.key;
        lv->KeyDown(k, c.shift);
        EXPECT_TRUE(actions->ran.empty()) << c.key;  // not valid: nothing runs, key passes
        EXPECT_EQ(k, c.key);
        actions->valid = {c.action};
        lv->KeyDown(k, c.shift);
        EXPECT_EQ(actions->ran, std::vector<TBaseListviewActions>{c.action}) << c.key;
        EXPECT_EQ(k, 0);
    }
    // Ctrl+Shift+C is not the copy shortcut.
    actions->valid = {lva_CopyClipboard};
    actions->ran.clear();
    uint16_t k = 'C';
    lv->KeyDown(k, ssCtrl | ssShift);
    EXPECT_TRUE(actions->ran.empty());

    actions->valid = {lva_Edit};
    k = VK_RETURN;
    lv->KeyDown(k, 0);
    EXPECT_TRUE(actions->ran.empty());
    EXPECT_TRUE(lv->EditTimerRunning());
    EXPECT_EQ(lv->Perform(QM_KEEPSENTER), 1);
    // Fires the timer by hand, so the test does not depend on the real delay. The timer has to be
    // stopped afterwards, or the edit would start again.
    lv->EditTimerFired();
    EXPECT_FALSE(lv->EditTimerRunning());
    EXPECT_EQ(actions->ran, std::vector<TBaseListviewActions>{lva_Edit});

    // Inside the insert loop Enter starts no further edit.
    lv->IsInInsertItemLoop = true;
    k = VK_RETURN;
    lv->KeyDown(k, 0);
    // lva_Edit is still in the valid set, so the flag alone keeps the timer from starting.
    EXPECT_FALSE(lv->EditTimerRunning());
}

// With no actions object the list falls back on OnEditAction for lva_Edit. Insert has no such
// fallback and stays invalid even when no selection is asked for.
TEST_F(ListViewInputTest, WithoutActionsObjectEnterRunsOnEditAction) {
    // This gives up the fixture's FakeActions, so the member actions must not be used in the rest
    // of this test.
    lv->SetActions(nullptr);
    std::vector<std::string> edited;
    EXPECT_FALSE(lv->ActionIsValid(lva_Edit, true));
    lv->OnEditAction = [&](TObject*, TQUORBaseListItem* r) { edited.push_back(r->Text()); };
    EXPECT_FALSE(lv->ActionIsValid(lva_Edit, true));  // nothing selected
    // The second argument says whether a selected row is required. With false the handler alone is
    // enough; with true the same call fails until a row is selected.
    EXPECT_TRUE(lv->ActionIsValid(lva_Edit, false));
    lv->SetSelected(lv->Items()->GetItem(2));
    uint16_t k = VK_RETURN;
    lv->KeyDown(k, 0);
    // Here the edit timer runs for real, so the test has to pump events until the handler has been
    // called.
    ASSERT_TRUE(test::WaitFor([&] { return !edited.empty(); }));
    EXPECT_EQ(edited, std::vector<std::string>{"gamma"});
    EXPECT_FALSE(lv->ActionIsValid(lva_Insert, false));
    lv->SetIsReadOnly(true);
    // Row 2 is still selected and the handler still set, so read-only is what makes the edit
    // invalid.
    EXPECT_FALSE(lv->ActionIsValid(lva_Edit, true));
}

TEST_F(ListViewInputTest, DoubleClickEditsUnlessTheColumnOrTheCheckBoxSaysNo) {
    actions->valid = {lva_Edit};
    lv->SetSelected(lv->Items()->GetItem(0));
    // DblClick has no coordinates, so the list must take the position from the MouseDown before
    // it. The order of the two calls matters, and the log is cleared first so that the result
    // speaks for this click alone.
    auto dbl = [&](int x) {
        actions->ran.clear();
        lv->MouseDown(mbLeft, ssDouble, x, RowY(0));
        lv->DblClick();
        return !actions->ran.empty();
    };
    EXPECT_TRUE(dbl(150));
    lv->SetColumnNoDblClick(1, true);
    EXPECT_FALSE(dbl(150));
    EXPECT_TRUE(dbl(50));
    int seen = -1;
    lv->OnDblClickItemColumn = [&](TObject*, TQUORBaseListItem*, int col, bool& done) {
        seen = col;
        // Setting done tells the list that the double click is dealt with, so the edit action does
        // not run although column 0 allows it.
        done = true;
    };
    EXPECT_FALSE(dbl(50));
    EXPECT_EQ(seen, 0);
    lv->OnDblClickItemColumn = nullptr;
    lv->SetCheckboxes(true);
    // The check box starts at x = 6, as the painting test checks, so 8 lies on it while 60 is on
    // the row's text.
    EXPECT_FALSE(dbl(8));   // on the check box
    EXPECT_TRUE(dbl(60));
}

// A hotspot needs two things: the list's ColumnHotspot flag and a handler on that very cell. The
// test takes away one at a time, first the handler by clicking row 0, then the flag.
TEST_F(ListViewInputTest, ColumnHotspotsUnderlineCallAndShowTheHand) {
    lv->ColumnHotspot = true;
    std::vector<int> calls;
    // The column index counts the main column as 0, so 1 is the second column, at x = 120 to 219.
    lv->Items()->GetItem(1)->SetOnColumnHotspot(1, [&](TObject* sender, int col) {
        EXPECT_EQ(sender, lv);
        calls.push_back(col);
    });
    lv->MouseMove(0, 150, RowY(1));
    EXPECT_TRUE(lv->MouseOver());
    EXPECT_EQ(lv->MouseItem(), 1);
    EXPECT_EQ(lv->MouseColumn(), 1);
    EXPECT_TRUE(lv->HotspotCursor());
    lv->MouseMove(0, 50, RowY(1));
    EXPECT_FALSE(lv->HotspotCursor());
    lv->MouseDown(mbLeft, 0, 150, RowY(1));
    EXPECT_EQ(calls, std::vector<int>{1});
    lv->MouseDown(mbLeft, 0, 150, RowY(0));  // a row without a handler
    EXPECT_EQ(calls.size(), 1u);
    lv->MouseLeave();
    EXPECT_FALSE(lv->MouseOver());
    // Leaving resets the row to -1; a stale index would keep the row marked as under the mouse.
    EXPECT_EQ(lv->MouseItem(), -1);
    lv->ColumnHotspot = false;
    // The handler on row 1 is still set; with the flag off the click no longer reaches it.
    lv->MouseDown(mbLeft, 0, 150, RowY(1));
    EXPECT_EQ(calls.size(), 1u);
}

// The list drives an edit through two handlers of the row: OnEditBegin creates the editor, and
// OnEditEnd takes the text over or drops it. The test ends edits in four ways: Enter, Esc, closing
// the form, and a direct EndEdit that also deletes the row.
TEST_F(ListViewInputTest, InPlaceEditCommitsOnEnterCancelsOnEscAndOnFormClose) {
    TQUORBaseListItem* row = lv->Items()->GetItem(1);
    std::vector<std::string> ends;
    // edit is a reference to the list's own pointer. The handler makes the control without owner
    // or parent, and the list then makes itself the parent.
    row->OnEditBegin = [&](TObject* sender, TWinControl*& edit, TRect r, TQUORBaseListItem* item, int col) {
        EXPECT_EQ(sender, lv);
        EXPECT_EQ(col, 0);
        // The rectangle is the cell in client coordinates: 120 is the width of column 0, and the
        // top is the header plus one row, because row 1 is edited.
        EXPECT_EQ(r.Width(), 120);
        EXPECT_EQ(r.Top, lv->HeaderHeight() + lv->RowHeight());
        auto* e = new TEdit(nullptr);
        e->SetBoundsRect(r);
        e->SetText(item->Text());
        edit = e;
    };
    bool deleteIt = false;
    row->OnEditEnd = [&](TObject*, TWinControl*& edit, TQUORBaseListItem* item, bool abort, int, bool& del) {
        ends.push_back(abort ? "abort" : "ok:" + edit->Text());
        if (!abort) item->SetText(edit->Text());
        // del is an output: true asks the list to remove the row once the edit has ended.
        del = deleteIt;
    };
    row->BeginEdit();
    ASSERT_TRUE(row->Editing());
    TWinControl* ed = row->Editor();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->Parent(), lv);
    EXPECT_EQ(lv->Selected(), row);
    ed->SetText("BETA");
    uint16_t k = VK_RETURN;
    // Calls the key handler the list has put on the editor. It uses up the Enter, but the end of
    // the edit is waited for below, because it need not be over when the handler returns: the
    // editor is still inside its own event here.
    ed->OnKeyDown(ed, k, 0);
    EXPECT_EQ(k, 0);
    ASSERT_TRUE(test::WaitFor([&] { return !row->Editing(); }));
    EXPECT_EQ(ends, std::vector<std::string>{"ok:BETA"});
    EXPECT_EQ(row->Text(), "BETA");
    EXPECT_EQ(row->Editor(), nullptr);

    row->BeginEdit();
    k = VK_ESCAPE;
    row->Editor()->OnKeyDown(row->Editor(), k, 0);
    ASSERT_TRUE(test::WaitFor([&] { return !row->Editing(); }));
    EXPECT_EQ(ends.back(), "abort");

    // Closing the form ends the edit first, taking its text over; the form's own handler runs
    // after it, and stays the form's.
    bool closed = false;
    form->OnClose = [&](TObject*, TCloseAction&) {
        closed = true;
        // This runs inside Close, so it proves the order: the edit has ended before the form's own
        // handler is called.
        EXPECT_FALSE(row->Editing());
    };
    row->BeginEdit();
    row->Editor()->SetText("NEU");
    form->Show();
    form->Close();
    // No waiting here, unlike after Enter and Esc: Close has to end the edit before it returns.
    EXPECT_FALSE(row->Editing());
    EXPECT_TRUE(closed);
    EXPECT_EQ(ends.back(), "ok:NEU");
    closed = false;
    form->Show();
    form->Close();
    EXPECT_TRUE(closed);
    // The three ends are ok:BETA, abort and ok:NEU. The second Close found no edit open and added
    // nothing, yet still called the form's handler.
    EXPECT_EQ(ends.size(), 3u);

    // The end handler may ask for the row to go.
    deleteIt = true;
    row->BeginEdit();
    // The end handler asks for deletion, so row points to a removed item after this call. The
    // checks below go through the model and leave row alone.
    row->EndEdit(false);
    EXPECT_EQ(lv->Items()->count(), 2);
    EXPECT_EQ(lv->Items()->FindCaption("NEU"), nullptr);
}

// OnEditBegin leaves the editor null. BeginEdit then has to call the end handler exactly once, as
// an abort, before it returns, so that code relying on paired begin and end calls still works.
TEST_F(ListViewInputTest, EditWithoutEditorEndsAtOnce) {
    TQUORBaseListItem* row = lv->Items()->GetItem(0);
    int ends = 0;
    row->OnEditBegin = [](TObject*, TWinControl*&, TRect, TQUORBaseListItem*, int) {};
    row->OnEditEnd = [&](TObject*, TWinControl*&, TQUORBaseListItem*, bool abort, int, bool&) {
        EXPECT_TRUE(abort);
        ++ends;
    };
    row->BeginEdit();
    EXPECT_FALSE(row->Editing());
    EXPECT_EQ(ends, 1);
}

TEST_F(ListViewInputTest, OwnHintShowsAfterRestingAndIgnoresSingleAxisMoves) {
    TPoint mouse;
    // The list reads the cursor through this hook, so the test decides where the mouse is without
    // moving the real one. The lambda refers to the local mouse, which is why TearDown removes the
    // hook.
    SetListCursorPosHook([&] { return mouse; });
    lv->SetShowOwnHint(true);
    EXPECT_FALSE(lv->ShowHint());
    lv->Items()->GetItem(0)->Hint = "first row";
    // Keeps both views of the mouse in step: the screen position the hook reports and the client
    // position of the event. If they differed, the timer would take it for a mouse that has moved
    // on.
    auto move = [&](int x, int y) {
        mouse = lv->ClientToScreen({x, y});
        lv->MouseMove(0, x, y);
    };
    move(50, RowY(0));
    EXPECT_TRUE(lv->ItemHintTimerRunning());
    lv->ShowItemHintTimerFired();
    ASSERT_TRUE(lv->ItemHintShowing());
    EXPECT_EQ(lv->ItemHintText(), "first row");
    // The hint opens 15 pixels right of and below the cursor, which keeps it out from under the
    // mouse.
    EXPECT_EQ(lv->ItemHintBounds().Left, mouse.X + 15);
    EXPECT_EQ(lv->ItemHintBounds().Top, mouse.Y + 15);
    EXPECT_LE(lv->ItemHintBounds().Width(), 156);
    EXPECT_TRUE(lv->ItemHintHideTimerRunning());
    // Along one axis only: the hint stays.
    move(60, RowY(0));
    // Only x changed, from 50 to 60, with y the same. The hint survives such a move along a row.
    EXPECT_TRUE(lv->ItemHintShowing());
    // Both axes: hidden, the delay starts again.
    move(70, RowY(0) + 2);
    EXPECT_FALSE(lv->ItemHintShowing());
    // OnShowHint may change the text; an empty text shows nothing.
    lv->OnShowHint = [](TQUORBaseListItem*, int, int, std::string& text) { text.clear(); };
    // The handler gets the row's hint text by reference and empties it. Although the mouse is
    // resting in the right place, no window may open.
    lv->ShowItemHintTimerFired();
    EXPECT_FALSE(lv->ItemHintShowing());
    lv->OnShowHint = nullptr;
    lv->ShowItemHintTimerFired();
    // The mouse has not moved since the last event, so firing the timer again is enough to show
    // the hint once the handler is gone.
    EXPECT_TRUE(lv->ItemHintShowing());
    lv->HideItemHintTimerFired();
    EXPECT_FALSE(lv->ItemHintShowing());
    // The mouse moved on before the delay ran out: no hint.
    move(80, RowY(0) + 4);
    // One pixel without a MouseMove event: the timer compares the cursor at that moment with the
    // position of the last event and gives up when they differ.
    mouse.X += 1;
    lv->ShowItemHintTimerFired();
    EXPECT_FALSE(lv->ItemHintShowing());
}

// Buttons are built from the present actions and enabled from the valid ones. Edit is present here
// and still gets no button, while Copy gets none until it is added to the set.
TEST_F(ListViewInputTest, NavigatorOffersThePresentActionsWithoutEdit) {
    actions->valid = {lva_Insert, lva_Edit, lva_Delete, lva_CutClipboard, lva_CopyClipboard, lva_PasteClipboard};
    auto* nav = new TQuorListviewNavigator(form.get());
    nav->SetName("Nav1");
    nav->SetParent(form.get());
    nav->SetPosition(npLeft);
    lv->SetNavigator(nav);
    EXPECT_EQ(nav->Listview(), lv);
    for (TBaseListviewActions a : {lva_Insert, lva_Delete, lva_CutClipboard, lva_CopyClipboard, lva_PasteClipboard})
        EXPECT_NE(nav->Button(a), nullptr) << a;
    EXPECT_EQ(nav->Button(lva_Edit), nullptr);
    EXPECT_EQ(nav->Button(lva_Copy), nullptr);
    EXPECT_EQ(nav->Button(lva_Insert)->Hint(), "Neuer Eintrag");
    // A bar on the left or right is 20 wide and as high as the list. It sits directly beside it,
    // here at 10 - 20 = -10.
    EXPECT_EQ(nav->Width(), 20);
    EXPECT_EQ(nav->Height(), lv->Height());
    EXPECT_EQ(nav->Left(), lv->Left() - 20);
    // On the left side the buttons run from bottom to top, so paste, the last one, is at 0 and
    // insert lies below delete.
    EXPECT_EQ(nav->Button(lva_PasteClipboard)->Top(), 0);
    EXPECT_GT(nav->Button(lva_Insert)->Top(), nav->Button(lva_Delete)->Top());

    // Clicks run the action; enabled states follow validity.
    nav->Button(lva_Delete)->OnClick(nav->Button(lva_Delete));
    EXPECT_EQ(actions->ran, std::vector<TBaseListviewActions>{lva_Delete});
    actions->valid.erase(lva_Delete);
    lv->UpdateActionControls();
    // The action is gone from the set, but the button still exists and is merely disabled. It
    // takes the RebuildButtons below to remove it, after which the old pointer must not be used.
    EXPECT_FALSE(nav->Button(lva_Delete)->Enabled());
    nav->RebuildButtons();
    EXPECT_EQ(nav->Button(lva_Delete), nullptr);
    actions->valid.insert(lva_Copy);
    nav->RebuildButtons();
    ASSERT_NE(nav->Button(lva_Copy), nullptr);

    // A navigator serves one list view.
    auto* other = new TQUORListView(form.get());
    try {
        other->SetNavigator(nav);
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Navigator bereits anderer Klasse zugeordnet: Nav1");
    }
    // The failed call must leave the first binding in place.
    EXPECT_EQ(nav->Listview(), lv);

    // A client-aligned list: the bar aligns to its side.
    lv->SetAlign(alClient);
    nav->SetPosition(npBottom);
    EXPECT_EQ(nav->Align(), alBottom);
    delete nav;
    // Deleting the bar has to clear the list's reference, or the next update of the action
    // controls would go to freed memory.
    EXPECT_EQ(lv->Navigator(), nullptr);
}

// A navigator button clicked with the mouse whose action takes the button away (the action
// is no longer present) or frees the whole bar.
TEST_F(ListViewInputTest, NavigatorClickWhoseActionFreesTheButtonOrTheBar) {
    for (int freeBar = 0; freeBar < 2; ++freeBar) {
        SCOPED_TRACE(freeBar ? "the bar freed" : "the button taken away");
        actions->valid = {lva_Insert, lva_Delete};
        actions->ran.clear();
        // The action hook captures this local by reference and sets it to null when it frees the
        // bar. That is how the code after the click knows whether the bar still exists.
        auto* nav = new TQuorListviewNavigator(form.get());
        nav->SetParent(form.get());
        nav->SetPosition(npTop);
        lv->SetNavigator(nav);
        TQuorWinSpeedButton* del = nav->Button(lva_Delete);
        ASSERT_NE(del, nullptr);
        actions->onRun = [&](TBaseListviewActions) {
            if (freeBar) {
                delete nav;
                nav = nullptr;
            } else {
                actions->valid.erase(lva_Delete);
                nav->RebuildButtons();
            }
        };
        QApplication::processEvents();
        QWidget* w = nav->Handle();
        // The events go to the bar's own widget, so the button's centre is given in bar
        // coordinates.
        QPointF at(del->Left() + del->Width() / 2, del->Top() + del->Height() / 2);
        QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &down);
        // The release event is built while the bar is still alive. Once it has been sent, the
        // action may have freed the button or the whole bar, so w and del are not touched any
        // more.
        QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &up);
        QApplication::processEvents();
        // The hook refers to locals of this loop round and must be dropped before they go out of
        // scope.
        actions->onRun = nullptr;
        EXPECT_EQ(actions->ran, std::vector<TBaseListviewActions>{lva_Delete});
        if (nav) {
            EXPECT_EQ(nav->Button(lva_Delete), nullptr);
            EXPECT_NE(nav->Button(lva_Insert), nullptr);
            delete nav;
        }
        // Holds in both rounds: the bar was deleted either by the action or just above, and either
        // way the list must have let go of it.
        EXPECT_EQ(lv->Navigator(), nullptr);
    }
}

// Releasing a job sets its pointers to null, so a job can be released when empty as well as after
// use. The objects put into Stream and Img belong to the job from then on.
TEST_F(ListViewInputTest, ReleasingAnEmptyPreviewJobLeavesItEmpty) {
    TQUORPreviewThreadToDo job;
    ReleasePreviewJob(job);
    EXPECT_EQ(job.Graphic, nullptr);
    EXPECT_EQ(job.CadArr, nullptr);
    job.Stream = new TObject;
    job.Img = new TObject;
    ReleasePreviewJob(job);  // sanitizers catch a leak or double free
    EXPECT_EQ(job.Stream, nullptr);
    EXPECT_EQ(job.Img, nullptr);
}

TEST_F(ListViewInputTest, ExternalHeaderReplacesTheOwnHeader) {
    auto* hc = new THeaderControl(form.get());
    hc->SetParent(form.get());
    int before = lv->HeaderHeight();
    EXPECT_GT(before, 0);
    lv->SetSortColumnClick(true);
    lv->SetHeaderControl(hc);
    EXPECT_EQ(lv->HeaderHeight(), 0);
    ASSERT_EQ(hc->SectionCount(), 2);
    // Section 0 is 3 pixels wider than its column: 120 becomes 123, and on the way back a section
    // of 83 gives a column of 80. The other section has the width of its column, so 150 stays 150.
    EXPECT_EQ(hc->Sections(0).Width, 123);
    EXPECT_EQ(hc->Sections(1).Width, 100);
    hc->Sections(1).Width = 150;
    // Setting the width in code does not stand in for a user's drag, so the test calls the handler
    // the list has put on the header itself.
    hc->OnSectionResize(hc, hc->Sections(1));
    EXPECT_EQ(lv->Column(1).Width, 150);
    hc->Sections(0).Width = 83;
    hc->OnSectionResize(hc, hc->Sections(0));
    EXPECT_EQ(lv->Column(0).Width, 80);
    hc->OnSectionClick(hc, hc->Sections(1));
    EXPECT_EQ(lv->SortColumn(), 1);
    // Sorting by the second column compares v-alpha, v-beta and v-gamma, so the order stays as it
    // was and alpha is still first.
    EXPECT_EQ(lv->Items()->GetItem(0)->Text(), "alpha");
    lv->SetHeaderControl(nullptr);
    // Letting the header go must take the list's handlers off it, as the header can outlive the
    // list's interest in it.
    EXPECT_FALSE(hc->OnSectionClick);
    EXPECT_EQ(lv->HeaderHeight(), before);
}

TEST_F(ListViewInputTest, HeaderDividerDragStopsAt20AndHiddenColumnsStayShut) {
    int divider = lv->Column(0).Width;  // right edge of column 0
    EXPECT_EQ(lv->HeaderDividerAt(divider), 0);
    // y = 5 lies in the header, where a press on a column's right edge starts a resize instead of
    // selecting a row.
    lv->MouseDown(mbLeft, 0, divider, 5);
    lv->MouseMove(ssLeft, divider - 300, 5);
    lv->MouseUp(mbLeft, 0, divider - 300, 5);
    // The drag goes 300 to the left of 120, which would give -180; the width stops at 20.
    // ColumnSizes has to follow, so both places agree.
    EXPECT_EQ(lv->Column(0).Width, 20);
    EXPECT_EQ(lv->ColumnSizes()[0], 20);
    // Hide column 1: its position is 20; x from 20 to 39 grabs nothing.
    lv->AddColumn("Third", 60);
    SetColumnVisible(lv->Column(1), false);
    for (int x : {20, 22, 39}) EXPECT_EQ(lv->HeaderDividerAt(x), -1) << x;
    // With column 1 hidden the widths are 20, 0 and 60, so the right edge of column 2 is at 80.
    EXPECT_EQ(lv->HeaderDividerAt(80), 2);
    // Calls the end of a drag for the hidden column directly, as if one had been started; it must
    // not open the column.
    lv->HeaderDragEnd(1, 90);
    EXPECT_FALSE(IsColumnVisible(lv->Column(1)));
}

// One object plays three roles. It is handed over once, with the column, and the list must find
// the initializer and the comparer in it as well as the edit handler.
struct UpperHandler : IColumnEditHandler, IColumnInitializer, IColumnComparer {
    std::vector<int> initialized;
    void GetDisplayText(TQUORBaseListItem*, std::string& Text) override {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which bytes above 127 have where char is signed.
        for (char& c : Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    TWinControl* CreateEditControl(TWinControl*) override { return nullptr; }
    void UpdateValues(int, TQUORBaseListItem*, bool&, void*) override {}
    void EditFinished() override {}
    void InitializeColumn(int Column) override { initialized.push_back(Column); }
    // Longer texts first.
    int Compare(TQUORBaseListItem* A, TQUORBaseListItem* B) override {
        // The sizes are turned into int before subtracting, because an unsigned difference would
        // wrap. For A = "longest" and B = "X" the result is 1 - 7 = -6, which puts the longer text
        // first.
        return static_cast<int>(B->SubItems()[0].size()) - static_cast<int>(A->SubItems()[0].size());
    }
};

TEST_F(ListViewInputTest, ColumnEditHandlersFormatSortAndInitialize) {
    auto h = std::make_shared<UpperHandler>();
    // The second column is taken out and added again with the handler, so the handler belongs to
    // column 1, which is sub item 0 of each row.
    lv->DeleteColumn(1);
    lv->AddColumn("Value", 100, h);
    // A column takes one edit handler. A second one for the same index raises, even if it is the
    // same object.
    EXPECT_THROW(lv->ColumnEditHandlers().Add(1, h), Exception);
    lv->Items()->GetItem(0)->SetSubItem(0, "x");
    lv->Items()->GetItem(2)->SetSubItem(0, "longest");
    lv->ColumnEditHandlers().InitializeColumns();
    EXPECT_EQ(h->initialized, std::vector<int>{1});
    TQUORBaseListItem* r = lv->Items()->GetItem(0);
    // Asks the handler for the display text and writes the result into the row, which is why the
    // sub item itself changes from "x" to "X".
    lv->ItemNeedData(r);
    EXPECT_EQ(r->SubItems()[0], "X");
    lv->SetSortColumn(1);
    // The lengths are 7, 6 and 1, so the comparer gives "longest", "v-beta", "X". The row that was
    // first ends up last.
    EXPECT_EQ(lv->Items()->GetItem(0)->SubItems()[0], "longest");
    EXPECT_EQ(lv->Items()->GetItem(2)->SubItems()[0], "X");
}

TEST_F(ListViewInputTest, DroppedFilesReachTheHandler) {
    std::vector<std::string> got;
    lv->DropFiles({"/tmp/a.txt"});  // no handler: nothing
    lv->SetOnDropFiles([&](TObject*, const std::vector<std::string>& files) { got = files; });
    // The window is a scroll area whose viewport receives the drops, so the flag has to be read
    // there and not on the outer widget.
    auto* area = static_cast<QAbstractScrollArea*>(lv->Handle());
    // Setting a handler is what switches drops on, and removing it below switches them off again.
    EXPECT_TRUE(area->viewport()->acceptDrops());
    lv->DropFiles({});
    EXPECT_TRUE(got.empty());
    std::string longName(600, 'n');
    lv->DropFiles({"/tmp/a.txt", "/tmp/" + longName});
    ASSERT_EQ(got.size(), 2u);
    // "/tmp/" has 5 characters and the name 600: a long path must arrive whole, not cut to a fixed
    // buffer.
    EXPECT_EQ(got[1].size(), 605u);
    lv->SetOnDropFiles(nullptr);
    EXPECT_FALSE(area->viewport()->acceptDrops());
}

// The function's second argument is its direction: 1 sets the check marks from the mask, 0
// collects the mask from the marks, and 2 clears both. The mask goes in by reference, so m has to
// be a variable.
TEST_F(ListViewInputTest, VarTagCheckboxesMapToBitMasks) {
    lv->Items()->Clear();
    for (int tag : {1, 2, 4, -1}) lv->Items()->Add("t" + std::to_string(tag))->Tag = tag;
    lv->SetCheckboxes(true);
    auto checks = [&] {
        std::string s;
        for (int i = 0; i < lv->Items()->count(); ++i) s += lv->Items()->GetItem(i)->Checked() ? '1' : '0';
        return s;
    };
    struct Case {
        int32_t mask;
        bool invers;
        std::string expected;
    };
    // Mask 5 is 1 + 4, so the rows with tags 1 and 4 are checked and give 1010. The row with tag
    // -1 is left out there, although it has all bits set; it is checked by the mask -1 alone. The
    // inverse of 1010 is 0101.
    for (const Case& c : {Case{5, false, "1010"}, Case{-1, false, "0001"}, Case{5, true, "0101"}}) {
        int32_t m = c.mask;
        lv->UpdateVarTagCheckboxes(m, 1, c.invers);
        EXPECT_EQ(checks(), c.expected) << c.mask;
    }
    int32_t m = 5;
    lv->UpdateVarTagCheckboxes(m, 1, false);
    m = 0;
    lv->UpdateVarTagCheckboxes(m, 0, false);
    // Read back from the check marks: tags 1 and 4 are checked, 1 + 4 = 5.
    EXPECT_EQ(m, 5);
    lv->UpdateVarTagCheckboxes(m, 2, false);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(checks(), "0000");
    // 64-bit sets: Lo = Tag, Hi = Tag2.
    lv->Items()->GetItem(1)->Tag2 = 8;
    // Row 1 has tag 2 and Tag2 8, so it matches both halves; row 0 has tag 1 and does not.
    int32_t lo = 2, hi = 8;
    lv->UpdateVarTagCheckboxes(lo, hi, 1, false);
    EXPECT_EQ(checks().substr(0, 2), "01");
    lo = hi = 0;
    lv->UpdateVarTagCheckboxes(lo, hi, 0, false);
    EXPECT_EQ(hi, 8);
}

// True asks about moving up, false about moving down. Selected rows can move if there is an
// unselected row somewhere ahead of one of them in that direction.
TEST_F(ListViewInputTest, SelectedMoveableLooksForGaps) {
    lv->SetMultiSelect(true);
    EXPECT_FALSE(lv->SelectedMoveable(true));
    lv->SetIndexSelected(0, true);
    // Row 0 is already at the top, so up is refused, while down has two free rows.
    EXPECT_FALSE(lv->SelectedMoveable(true));
    EXPECT_TRUE(lv->SelectedMoveable(false));
    lv->SetIndexSelected(2, true);
    // Rows 0 and 2 are selected. Row 0 cannot go up, but row 2 can move into the gap at row 1.
    EXPECT_TRUE(lv->SelectedMoveable(true));
    lv->SetIndexSelected(1, true);
    EXPECT_FALSE(lv->SelectedMoveable(true));
    // With all three rows selected there is no gap either way.
    EXPECT_FALSE(lv->SelectedMoveable(false));
}

TEST_F(ListViewInputTest, WrapperWatchesChangeItemsAndStateSwitchesColour) {
    auto* wrapper = new TQuorCustomFormWrapper(form.get());
    int changes = 0, own = 0;
    wrapper->OnComponentChange = [&](TObject*) { ++changes; };
    lv->OnChangeItems = [&](TObject*) { ++own; };
    // From here on the wrapper is told of changes through the list's change event. It has to pass
    // the call on to the handler that was there before and put that one back when it is detached.
    lv->SetWrapper(wrapper);
    lv->DoChangeItems();
    EXPECT_EQ(changes, 1);
    lv->SetWrapper(nullptr);
    lv->DoChangeItems();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(own, 2);  // the wrapper called the own handler too, and gave it back

    TColor on = lv->Color();
    // Earlier calls have already counted up, so the counter starts again to show that this very
    // switch refreshes the action controls.
    actions->updates = 0;
    lv->SetAktiv(false);
    EXPECT_EQ(lv->Color(), clBtnFace);
    EXPECT_GT(actions->updates, 0);
    lv->SetAktiv(true);
    EXPECT_EQ(lv->Color(), on);
    // Inactive, read-only and disabled each lead to the same grey. Each state is undone before the
    // next one is tried, so each is tested by itself.
    lv->SetIsReadOnly(true);
    EXPECT_EQ(lv->Color(), clBtnFace);
    lv->SetIsReadOnly(false);
    lv->SetEnabled(false);
    EXPECT_EQ(lv->Color(), clBtnFace);
    lv->SetEnabled(true);
    lv->SetColor(clYellow);  // a colour from outside becomes the active colour
    lv->SetAktiv(false);
    lv->SetAktiv(true);
    EXPECT_EQ(lv->Color(), clYellow);
}

TEST_F(ListViewInputTest, CheckPicturesHaveSelectedVariants) {
    QImage img(3, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgb(255, 255, 255));
    // One step away from white in the blue channel: the replacement must take exact white and
    // nothing near it.
    img.setPixel(1, 0, qRgb(255, 255, 254));
    img.setPixel(2, 0, qRgb(0, 0, 0));
    QImage sel = MakeSelectedCheckBitmap(img, RGB(10, 20, 30));
    // White becomes the given colour, and the other two pixels become black. The mask leaves the
    // alpha byte out of the comparison.
    EXPECT_EQ(sel.pixel(0, 0) & 0xFFFFFF, qRgb(10, 20, 30) & 0xFFFFFF);
    EXPECT_EQ(sel.pixel(1, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(sel.pixel(2, 0) & 0xFFFFFF, 0u);
    EXPECT_NE(ListCheckImage(true, false), ListCheckImage(false, false));
    EXPECT_NE(ListCheckImage(true, false), ListCheckImage(true, true));
    ASSERT_EQ(ListViewSmallImages()->Count(), 2);
    EXPECT_EQ(ListViewSmallImages()->Width(), 9);
    EXPECT_EQ(ListViewSmallImages()->Height(), 10);
}

TEST_F(ListViewInputTest, PaintingDrawsCheckMarksImagesAndTheSingleColumnFills) {
    lv->SetCheckboxes(true);
    lv->Items()->GetItem(0)->SetChecked(true);
    // A local that the list merely points to. It is taken off again below, before it goes out of
    // scope.
    TImageList images(nullptr, 8, 8);
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    images.AddImage(red);
    lv->SetImagelist(&images);
    lv->Items()->GetItem(1)->SetImageindex(1, 0);
    QImage canvas(400, 200, QImage::Format_ARGB32);
    {
        // The inner block ends the painter before the pixels are read; a QImage should not be read
        // while a painter is still active on it.
        QPainter p(&canvas);
        lv->PaintList(p, 400, 200);
    }
    // The check box of row 0 sits in column 0 where the click finds it.
    TRect box = lv->CheckBoxRect();
    EXPECT_GT(box.Right, box.Left);
    EXPECT_EQ(box.Left, 6);
    // The red image of row 1 in column 1.
    int y = RowY(1);
    bool redFound = false;
    // Scans the whole of column 1, x = 120 to 219, at the middle of the row, so the test does not
    // depend on where in the cell the image is put.
    for (int x = 120; x < 220; ++x) redFound = redFound || canvas.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_TRUE(redFound);
    lv->SetImagelist(nullptr);

    // One column: the window width follows the client width.
    lv->DeleteColumn(1);
    {
        QPainter p(&canvas);
        lv->PaintList(p, 400, 200);
    }
    // The width is not expected right after painting: the list may adjust it later, from the event
    // loop, so the test waits for it.
    ASSERT_TRUE(test::WaitFor([&] { return lv->Column(0).Width == lv->ClientWidth(); }));
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

TEST_F(ListViewInputTest, LookUpEditSearchesAndSteersTheList) {
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    edit->SetText("old");
    lv->SetLookUpEdit(edit);
    // Binding the edit empties it, so an old text does not start a search.
    EXPECT_EQ(edit->Text(), "");
    lv->LookUpColumn = -1;
    edit->SetText("v-gam");
    // With -1 every column is searched; "v-gam" occurs in the second column of row 2 and not in
    // its main text.
    EXPECT_EQ(lv->Selected(), lv->Items()->GetItem(2));
    lv->LookUpColumn = 0;
    edit->SetText("ETA");
    // The search finds a text in the middle and ignores case: "ETA" is part of "beta".
    EXPECT_EQ(lv->Selected(), lv->Items()->GetItem(1));
    edit->SetText("nothing");
    // A search without a hit clears the selection instead of leaving the previous hit selected.
    EXPECT_EQ(lv->Selected(), nullptr);
    lv->LookUpColumn = -1;
    // Cursor keys of the edit go to the list only with LookUpKeyProcess.
    lv->SetSelected(lv->Items()->GetItem(0));
    uint16_t k = VK_DOWN;
    // Calls the handler the list has put on the edit. Without LookUpKeyProcess the key comes back
    // unchanged, so the edit can use it itself.
    edit->OnKeyDown(edit, k, 0);
    EXPECT_EQ(k, VK_DOWN);
    EXPECT_EQ(lv->ItemIndex(), 0);
    lv->LookUpKeyProcess = true;
    edit->OnKeyDown(edit, k, 0);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(lv->ItemIndex(), 1);
    k = 'A';
    edit->OnKeyDown(edit, k, 0);
    // Keys that do not move the selection stay with the edit even when LookUpKeyProcess is on;
    // otherwise no text could be typed.
    EXPECT_EQ(k, 'A');
    delete edit;
    // The edit may be freed before the list, so the list has to forget it.
    EXPECT_EQ(lv->LookUpEdit(), nullptr);
}

TEST_F(ListViewInputTest, TopItemScrollsTheRowToTheTop) {
    for (int i = 0; i < 60; ++i) lv->Items()->Add("row" + std::to_string(i));
    lv->Handle();
    TQUORBaseListItem* r = lv->Items()->GetItem(20);
    lv->SetTopItem(r);
    EXPECT_EQ(lv->TopItem(), r);
    lv->SetTopItem(lv->Items()->GetItem(lv->Items()->count() - 1));
    // The last row cannot stand at the top without leaving empty space below it. With 63 rows the
    // top index stops at 63 minus the number of visible rows.
    EXPECT_EQ(lv->TopIndex(), lv->Items()->count() - lv->VisibleRowCount());
}

// Handlers are kept by column index, and adding a second one for an index raises. Any left behind
// by ClearColumns would get in the way of new columns with the same index.
TEST_F(ListViewInputTest, ClearColumnsDropsTheEditHandlers) {
    lv->AddColumn("Third", 50, std::make_shared<UpperHandler>());
    EXPECT_EQ(lv->ColumnEditHandlers().Count(), 1);
    lv->ClearColumns();
    EXPECT_EQ(lv->ColumnEditHandlers().Count(), 0);
    EXPECT_NO_THROW(lv->AddColumn("New", 50, std::make_shared<UpperHandler>()));
}

// A small source with one column and two rows. It fills its model in OnLoad, so the rows appear
// when the source is loaded and not when it is constructed.
class NamesSource : public TQuorBaseListSource {
public:
    explicit NamesSource(TComponent* AOwner) : TQuorBaseListSource(AOwner) {
        // Called here and not left to the base constructor, because a virtual call from there
        // could not reach the CreateItems override of this class.
        Initialize();
        Columns().Add()->SetCaption("Name");
        OnLoad = [this](TObject*) {
            for (const char* n : {"x", "y"}) {
                // The row is created outside the list, given its text, and then entered with
                // AddItem, so it is complete when the model learns of it.
                TQUORBaseListItem* r = Items()->AddNotInList();
                r->SetText(n);
                AddItem(r);
            }
        };
    }

protected:
    std::unique_ptr<TQUORBaseListItems> CreateItems() override {
        return std::make_unique<TQUORListItems>(nullptr, 0, 0);
    }
};

TEST_F(ListViewInputTest, SourceSetWhileLoadingIsBoundInLoaded) {
    auto* src = new NamesSource(form.get());
    lv->BeginLoading();
    lv->SetSource(src);
    // While loading, the source is merely remembered; EndLoading binds it, and then its one column
    // and two rows replace the list's own.
    EXPECT_EQ(lv->Source(), nullptr);
    lv->EndLoading();
    EXPECT_EQ(lv->Source(), src);
    EXPECT_EQ(lv->ColumnsCount(), 1);
    EXPECT_EQ(lv->Items()->count(), 2);
    lv->SetSource(nullptr);
    EXPECT_EQ(lv->Items()->count(), 3);  // the own rows again
}

// A source serves one control: a second list view that asks for it gets the error before
// anything changed, and letting it go later leaves the first one's reference and model alone.
TEST_F(ListViewInputTest, ASourceThatServesAnotherViewRaisesBeforeAnythingChanged) {
    auto* src = new NamesSource(form.get());
    src->SetName("Names");
    lv->SetSource(src);
    ASSERT_EQ(lv->Items()->count(), 2);
    auto* second = new TQUORListView(form.get());
    second->SetName("List2");
    second->SetParent(form.get());
    // Kept to compare the pointer afterwards: the refused call must not have swapped the model.
    TQUORBaseListItems* own = second->Items();
    EXPECT_THROW(second->SetSource(src), Exception);
    EXPECT_EQ(second->Source(), nullptr);
    EXPECT_EQ(second->Items(), own);
    // The second view never got the source, so neither this call nor its destruction may release
    // the hold that lv has on it.
    second->SetSource(nullptr);
    delete second;
    auto* third = new TQUORListView(form.get());
    EXPECT_THROW(third->SetSource(src), Exception) << "the first reference stays";
    delete third;
    EXPECT_EQ(lv->Source(), src);
    src->Items()->Add()->SetText("z");
    // x, y and the new z: the row added through the source shows up in lv, so both still share one
    // model.
    EXPECT_EQ(lv->Items()->count(), 3);
    // Paints at once through the shared model, which would touch freed memory if deleting the
    // other views had damaged it.
    lv->Handle()->repaint();
    lv->SetSource(nullptr);
}

TEST_F(ListViewInputTest, InfoSizeChangesOnlyOnAnEmptyModel) {
    lv->Items()->Clear();
    lv->SetInfoSize(20);
    EXPECT_EQ(lv->Items()->InfoSize(), 20);
    lv->Items()->Add("a");
    // The blocks of existing rows were made for 20 bytes, so the size may not change while a row
    // exists.
    EXPECT_THROW(lv->SetInfoSize(8), Exception);
    // A view reloading its form sets 0 first: the model keeps its size.
    lv->BeginLoading();
    // The same kind of change on a model that has a row, but during loading: it is ignored instead
    // of raising, and the size of 20 stays.
    EXPECT_NO_THROW(lv->Items()->SetInfoSize(0));
    lv->EndLoading();
    EXPECT_EQ(lv->Items()->InfoSize(), 20);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// The search text is trimmed at both ends and compared without case, umlauts included. Blanks
// inside it count: "UND B" has to match across the two words.
TEST_F(ListViewInputTest, LookUpIgnoresCaseAndOuterBlanksInAnyScript) {
    lv->Items()->Add("Äpfel und Birnen");
    lv->Items()->Add("  plain ascii  ");
    lv->LookUpColumn = 0;
    struct Case {
        const char* text;
        int row;
    };
    for (Case c : {Case{" äPFEL ", 3}, Case{"UND B", 3}, Case{"ASCII", 4}, Case{"\tbeta\n", 1}, Case{"zzz", -1}}) {
        // Clears the previous hit, so a search that finds nothing cannot pass with an old
        // selection.
        lv->SetSelected(nullptr);
        EXPECT_EQ(lv->LookUp(c.text), c.row >= 0) << c.text;
        EXPECT_EQ(lv->ItemIndex(), c.row) << c.text;
    }
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

TEST_F(ListViewInputTest, OwnerDrawnRowBackgroundAndModelBlockSizes) {
    std::vector<std::pair<std::string, bool>> drawn;
    lv->SetSelected(lv->Items()->GetItem(1));
    lv->OnDrawItem = [&](TObject*, TQUORBaseListItem* item, const TRect& r, bool selected) {
        drawn.emplace_back(item->Text(), selected);
        // The canvas belongs to the painter that PaintList was given, so drawing from the handler
        // ends up in the test image.
        lv->Canvas().Brush().Color = clLime;
        lv->Canvas().FillRect(r);
    };
    QImage canvas(400, 200, QImage::Format_ARGB32);
    {
        QPainter p(&canvas);
        lv->PaintList(p, 400, 200);
    }
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1], std::make_pair(std::string("beta"), true));
    // x = 395 is beyond the last column, which ends at 220, so the rectangle given to the handler
    // spans the whole row.
    EXPECT_EQ(canvas.pixel(395, RowY(0)), qRgb(0, 255, 0));

    TQUORListItems other(nullptr, 12, 4);
    lv->SetItems(&other);
    // The list takes both block sizes over from the model it is given, and falls back to those of
    // its own model when that one is detached.
    EXPECT_EQ(lv->InfoSize, 12);
    EXPECT_EQ(lv->KeyInfoSize, 4);
    // other is a local, so the list has to let it go before the test ends.
    lv->SetItems(nullptr);
    EXPECT_EQ(lv->InfoSize, 0);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// The window's own events reach the control's handlers.
TEST_F(ListViewInputTest, ViewportEventsReachTheControl) {
    struct PopupActions : FakeActions {
        std::vector<TPoint> popups;
        void ContextPopup(TPoint p, bool& Handled) override {
            popups.push_back(p);
            Handled = true;
        }
    };
    auto a = std::make_unique<PopupActions>();
    PopupActions* pa = a.get();
    pa->valid = {lva_Edit};
    // Replaces the fixture's actions object, so the member actions must not be used from here on;
    // pa stands in for it.
    lv->SetActions(std::move(a));
    lv->ColumnHotspot = true;
    lv->Items()->GetItem(2)->SetOnColumnHotspot(1, [](TObject*, int) {});
    // Mouse events of a scroll area arrive at its viewport, so that is where the test sends them.
    QWidget* vp = static_cast<QAbstractScrollArea*>(lv->Handle())->viewport();
    auto send = [&](QEvent::Type type, int x, int y, Qt::MouseButton b = Qt::LeftButton) {
        QPointF at(x, y);
        QMouseEvent e(type, at, vp->mapToGlobal(at), b, type == QEvent::MouseMove ? Qt::NoButton : b, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    send(QEvent::MouseMove, 150, RowY(2));
    EXPECT_EQ(lv->MouseItem(), 2);
    EXPECT_TRUE(lv->HotspotCursor());
    // Checks the real cursor of the widget, not just the list's own idea of it.
    EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
    send(QEvent::MouseButtonPress, 50, RowY(1));
    send(QEvent::MouseButtonRelease, 50, RowY(1));
    EXPECT_EQ(lv->Selected(), lv->Items()->GetItem(1));
    send(QEvent::MouseButtonDblClick, 50, RowY(1));
    EXPECT_EQ(pa->ran, std::vector<TBaseListviewActions>{lva_Edit});
    // A right click selects the row under it; the context menu request goes to the actions.
    send(QEvent::MouseButtonPress, 50, RowY(0), Qt::RightButton);
    EXPECT_EQ(lv->Selected(), lv->Items()->GetItem(0));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(50, RowY(0)), vp->mapToGlobal(QPoint(50, RowY(0))));
    QApplication::sendEvent(vp, &menu);
    ASSERT_EQ(pa->popups.size(), 1u);
    EXPECT_EQ(pa->popups[0].Y, RowY(0));
    // Header divider drag by events.
    int divider = lv->Column(0).Width;
    send(QEvent::MouseButtonPress, divider, 5);
    // Built by hand because send gives a move no pressed buttons, and a drag needs the left one
    // held. The column grows by the 40 pixels moved, from 120 to 160.
    QMouseEvent drag(QEvent::MouseMove, QPointF(divider + 40, 5), vp->mapToGlobal(QPointF(divider + 40, 5)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &drag);
    send(QEvent::MouseButtonRelease, divider + 40, 5);
    EXPECT_EQ(lv->Column(0).Width, divider + 40);
    EXPECT_EQ(lv->ColumnSizes()[0], divider + 40);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

TEST_F(ListViewInputTest, SelectionColourUnlessDisabledWithHideEnabled) {
    lv->SetSelected(lv->Items()->GetItem(0));
    // Whether the list has the focus depends on the environment, so the focused and the unfocused
    // colour both count as selected.
    QRgb unfocused = ToQColor(lv->InactiveColor).rgb();
    QRgb focused = ToQColor(static_cast<TColor>(TPavilexColors::SelectedFocusedColor)).rgb();
    struct Case {
        bool enabled, hideEnabled, selectedLook;
    };
    // The selection disappears in just one of the four combinations: disabled together with
    // HideEnabled.
    for (Case c : {Case{true, false, true}, Case{false, false, true}, Case{true, true, true}, Case{false, true, false}}) {
        lv->SetEnabled(c.enabled);
        lv->HideEnabled = c.hideEnabled;
        QImage canvas(400, 100, QImage::Format_ARGB32);
        {
            QPainter p(&canvas);
            lv->PaintList(p, 400, 100);
        }
        // x = 390 is right of the columns, so no text can cover the row's background there.
        QRgb px = canvas.pixel(390, RowY(0));
        EXPECT_EQ(px == unfocused || px == focused, c.selectedLook)
            << c.enabled << c.hideEnabled;
    }
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// The navigator over the real actions unit: AutoItemEdit and AutoItemClipboard give new,
// delete, cut, copy and paste buttons, never edit; item copy only with OnCopyAction.
TEST_F(ListViewInputTest, NavigatorOverTheActionsUnit) {
    InitializeListViewActionsUnit();
    auto* v = new TQUORListView(form.get());
    SetListViewActionsFactory(nullptr);
    // The view keeps its actions object after the factory has been set to null.
    ASSERT_NE(ListViewActions(v), nullptr);
    v->SetName("List2");
    v->SetAutoSave(false);
    v->SetParent(form.get());
    v->SetBounds(10, 40, 300, 200);
    // Four bytes, the size of the int32_t key whose address is handed to SetkeyInfo below. It is
    // set before the first row is added.
    v->SetKeyInfoSize(4);
    v->AddColumn("Name", 100);
    int32_t key = 7;
    v->Items()->Add("row")->SetkeyInfo(&key);
    v->AutoItemEdit = true;
    v->AutoItemClipboard = true;
    v->SetMultiSelect(true);
    v->SetSelected(v->Items()->GetItem(0));
    // Copies the selected row, so the clipboard has content and the paste button is there when the
    // bar is built.
    v->RunAction(lva_CopyClipboard);  // something to paste
    auto* nav = new TQuorListviewNavigator(form.get());
    nav->SetParent(form.get());
    v->SetNavigator(nav);
    for (TBaseListviewActions a : {lva_Insert, lva_Delete, lva_CutClipboard, lva_CopyClipboard, lva_PasteClipboard})
        EXPECT_NE(nav->Button(a), nullptr) << a;
    EXPECT_EQ(nav->Button(lva_Edit), nullptr);
    EXPECT_EQ(nav->Button(lva_Copy), nullptr);
    v->OnCopyAction = [](TObject*, TQUORBaseListItem*) {};
    // Setting OnCopyAction does not add a button by itself; the bar asks for the present actions
    // again when it is rebuilt.
    nav->RebuildButtons();
    ASSERT_NE(nav->Button(lva_Copy), nullptr);
    EXPECT_TRUE(nav->Button(lva_Copy)->Glyph().Empty());
    EXPECT_FALSE(nav->Button(lva_Insert)->Glyph().Empty());
    // Without a selection the row actions are disabled, insert stays enabled.
    v->SetSelected(nullptr);
    v->UpdateActionControls();
    EXPECT_FALSE(nav->Button(lva_Delete)->Enabled());
    EXPECT_TRUE(nav->Button(lva_Insert)->Enabled());
    // The clipboard does not belong to the form, so tearing the form down would leave the copied
    // row for later tests.
    ClearDataClipboard();
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// Puts a new window under the same control object. Columns and rows live in the object, so they
// have to be carried over.
struct RecreatableList : TQUORListView {
    using TQUORListView::TQUORListView;
    void Recreate() {
        DestroyWnd();
        CreateWnd();
    }
};

TEST_F(ListViewInputTest, HiddenColumnSurvivesANewWindow) {
    auto* v = new RecreatableList(form.get());
    v->SetAutoSave(false);
    v->SetParent(form.get());
    v->SetBounds(0, 0, 300, 200);
    v->AddColumn("A", 80);
    v->AddColumn("B", 120);
    v->Column(1).MaxWidth = 300;
    SetColumnVisible(v->Column(1), false);
    v->Items()->Add("x")->AddSubItem("y");
    // Makes the first window, so that Recreate has one to destroy.
    v->Handle();
    v->Recreate();
    ASSERT_TRUE(v->HandleAllocated());
    EXPECT_FALSE(IsColumnVisible(v->Column(1)));
    // Hiding sets the width to 0 and keeps the real width of 120 and the real maximum of 300
    // aside. Both must survive the new window, or showing the column later would bring it back
    // with the wrong size.
    EXPECT_EQ(v->Column(1).Width, 0);
    EXPECT_EQ(GetColumnRealWidth(v->Column(1)), 120);
    EXPECT_EQ(GetColumnRealMaxWidth(v->Column(1)), 300);
    // The hidden column sits at x = 80, right after the first one; 85 is close to it and must not
    // grab its divider.
    EXPECT_EQ(v->HeaderDividerAt(85), -1);
    // The one row is in the new window once, neither lost nor entered twice.
    EXPECT_EQ(v->PlatformCount(), 1);
}

}  // namespace
}  // namespace quor::test
