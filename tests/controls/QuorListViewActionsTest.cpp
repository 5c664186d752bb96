/*
 * Exercises the actions a list view offers on its rows: insert, edit, delete, copy and the
 * clipboard, along with the context menu, tool bar, text export, PDF printing and the record edit
 * dialog. A test builds a view with an attached actions object on a form, sets flags and events,
 * then runs an action or calls the actions object directly. Questions and notices land in a
 * message function that logs them and answers from a queue, so nothing waits for a user. An edit
 * dialog blocks its caller, so a timer armed beforehand must fill it in and close it. The data
 * clipboard, stored control records, handlers, hooks and printer output name are shared by the
 * whole process and have to be reset between tests.
 */
#include "controls/QuorListViewActions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/Basics.Screen.h"
#include "base/Basics.h"
#include "files/OpenArr.h"
#include "xml/translation/LanguageTr.h"
#include "forms/QuorForm.h"
#include "forms/WinEdits.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/Printers.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/ToolBar.h"
#include "forms/QuorMessageDlg.h"
#include "forms/WinLabel.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"
#include "support/UiTest.h"

namespace quor {
namespace {

// A view's clipboard name starts with the class name of its form, as in "TForm:List1". A form that
// reports another class name therefore sets its views apart even when the views themselves share a
// name.
class TOtherForm : public TForm {
public:
    using TForm::TForm;
    std::string ClassName() const override { return "TOtherForm"; }
};

// One call of the list view message function. yesNo tells a question, which uses up an answer,
// from a plain notice.
struct Shown {
    std::string text;
    int type;
    bool yesNo;
};

struct ActionsFixture : ::testing::Test {
    void SetUp() override {
        test::EnsureUi();
        // Fixes screen size and dpi, because the dialog tests compare pixel positions and widths.
        test::UseFixedScreen(1920, 1080, 96);
        form.SetName("FormA");
        ClearDataClipboard();
        ClearControlRecords();
        // The lambda holds the fixture's this pointer in a process-wide function, so TearDown has
        // to take it out again before the fixture dies.
        SetListViewMessageFunc([this](const std::string& Text, int Type, bool YesNo) {
            shown.push_back({Text, Type, YesNo});
            // Notices return at once and leave the queue alone, so answers has to list replies to
            // questions only.
            if (!YesNo) return static_cast<int>(mrOk);
            // An empty queue means yes. With answers = {mrNo} the first question gets No and every
            // later one Yes, which is why many tests can delete rows without queueing anything.
            int a = answers.empty() ? mrYes : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return a;
        });
    }
    void TearDown() override {
        // Goes first: a timer still armed holds pointers and references into the finished test
        // body and would use them if events were processed from here on.
        timers.clear();
        SetListViewMessageFunc(nullptr);
        SetSaveFileHandler(nullptr);
        ClearDataClipboard();
        ClearControlRecords();
        // A process-wide flag that adds print and export to context menus; left on, it would
        // change the menus later tests expect.
        ListExtrasFlag = false;
    }

    // A list view on Form with three columns, KeyInfoSize 4 and the actions object.
    std::unique_ptr<TQUORListView> MakeView(TForm& Form, const std::string& Name = "List1", int KeySize = 4) {
        auto v = std::make_unique<TQUORListView>(&Form);
        v->SetName(Name);
        v->SetAutoSave(false);
        v->SetParent(&Form);
        v->SetBounds(0, 0, 400, 300);
        // Sets the bytes of key data carried by each row. The default of 4 holds one int32_t,
        // which AddRow and Key rely on.
        v->Items()->SetKeyInfoSize(KeySize);
        // The view takes ownership of the actions object, while the actions object only gets a
        // plain pointer back to the view. Tests reach it through ListViewActions and must not use
        // it after the view is gone.
        v->SetActions(std::make_unique<TQuorListViewActions>(v.get()));
        return v;
    }
    static TQUORListItem* AddRow(TQUORListView& V, const std::string& Text, int32_t Key,
                                 std::vector<std::string> Subs = {}) {
        TQUORListItem* r = V.Items()->Add(Text);
        r->SetSubItems(std::move(Subs));
        // Only a pointer is passed, without a length, so the key is written just where the block
        // is exactly as large as an int32_t. In a view with another key size the Key argument is
        // ignored.
        if (V.Items()->KeyInfoSize() == 4) r->SetkeyInfo(&Key);
        return r;
    }
    // Reads a row's key block as a number. No size is passed along, so call it only for views
    // whose KeyInfoSize is 4.
    static int32_t Key(TQUORBaseListItem* R) {
        int32_t k = 0;
        R->GetKeyInfo(&k);
        return k;
    }
    static std::vector<std::string> Texts(TQUORListView& V) {
        std::vector<std::string> t;
        for (int i = 0; i < V.Items()->count(); ++i) t.push_back(V.Items()->GetItem(i)->Text());
        return t;
    }

    // Runs Fn once the record edit dialog of Actions is showing.
    void WhenDialogShows(TQuorListViewActions* Actions, std::function<void(TQuorSizedDialogForm*)> Fn) {
        // Arm this before starting the action, since the action returns only after the dialog has
        // closed and the timer fires inside the dialog's own event loop. The fixture owns the
        // timers through pointers, so a callback may arm another one: a growing vector moves the
        // pointers, not the QTimer objects the lambdas refer to.
        timers.push_back(std::make_unique<QTimer>());
        QTimer* timer = timers.back().get();
        QObject::connect(timer, &QTimer::timeout, [timer, Actions, Fn] {
            TQuorSizedDialogForm* f = Actions->Editform();
            // Polls until the form both exists and is visible; during construction Editform could
            // already be set while the controls are not ready for the callback.
            if (!f || !f->Visible()) return;
            // Stopped before Fn runs, so that events processed inside Fn cannot start it a second
            // time.
            timer->stop();
            Fn(f);
        });
        timer->start(5);
    }

    // Messages in the order they came. Tests that check one step at a time clear it in between,
    // otherwise the indices keep counting from the earlier steps.
    std::vector<Shown> shown;
    // Replies to yes/no questions, taken from the front.
    std::vector<int> answers;
    std::vector<std::unique_ptr<QTimer>> timers;
    // Lives as long as the fixture and so outlasts the views a test body keeps in local variables.
    TForm form{nullptr};
};

// Which of the seven actions are valid with selection, as "1" / "0" from lva_Insert to lva_Paste.
std::string ValidMask(TQUORBaseListView& V) {
    std::string m;
    for (int a = 0; a < 7; ++a) m += V.ActionIsValid(static_cast<TBaseListviewActions>(a), true) ? '1' : '0';
    return m;
}

// Read a mask from left to right as insert, edit, delete, copy, cut, clipboard copy, paste;
// "1010000" means insert and delete. The cases show that insert needs no selected row, edit and
// copy need exactly one, and delete takes one or several.
TEST_F(ActionsFixture, ValidityFollowsSettingsAndSelection) {
    auto noop = [](TObject*, TQUORBaseListItem*) {};
    struct Case {
        const char* name;
        std::function<void(TQUORListView&)> setup;
        int selected;  // rows selected (multi-select for 2)
        const char* mask;
    };
    const Case cases[] = {
        {"nothing assigned", [](TQUORListView&) {}, 1, "0000000"},
        {"auto edit, no selection", [](TQUORListView& v) { v.AutoItemEdit = true; }, 0, "1000000"},
        {"auto edit, one row", [](TQUORListView& v) { v.AutoItemEdit = true; }, 1, "1110000"},
        {"auto edit, two rows", [](TQUORListView& v) { v.AutoItemEdit = true; }, 2, "1010000"},
        {"auto clipboard, empty clipboard", [](TQUORListView& v) { v.AutoItemClipboard = true; }, 1, "0000110"},
        {"copy action needs exactly one", [&](TQUORListView& v) { v.OnCopyAction = noop; }, 2, "0000000"},
        {"copy action with one", [&](TQUORListView& v) { v.OnCopyAction = noop; }, 1, "0001000"},
        {"DontChange keeps only the clipboard copy",
         [](TQUORListView& v) {
             // Both automatic modes are on, which would otherwise allow insert, edit, delete, cut
             // and clipboard copy. SetDontChange takes away whatever alters the list and leaves
             // the one action that only reads it.
             v.AutoItemEdit = v.AutoItemClipboard = true;
             v.SetDontChange(true);
         },
         1, "0000010"},
        {"not Aktiv: no insert, edit, paste",
         [](TQUORListView& v) {
             v.AutoItemEdit = true;
             v.SetAktiv(false);
         },
         1, "0010000"},
        {"read-only: no insert, edit, delete, cut, paste",
         [](TQUORListView& v) {
             v.AutoItemEdit = v.AutoItemClipboard = true;
             v.SetIsReadOnly(true);
         },
         1, "0000010"},
        {"disabled control", [](TQUORListView& v) { v.AutoItemEdit = true; v.SetEnabled(false); }, 1, "0000000"},
        {"OnActionValid has the last word",
         [](TQUORListView& v) {
             v.AutoItemEdit = true;
             // Valid arrives with the result worked out so far, and the handler changes it for
             // delete alone, turning "1110000" into "1100000".
             v.OnActionValid = [](TObject*, TQUORBaseListItem*, TBaseListviewActions A, bool& Valid) {
                 if (A == lva_Delete) Valid = false;
             };
         },
         1, "1100000"},
        {"paste with a pasteable entry",
         [](TQUORListView& v) {
             v.AutoItemClipboard = true;
             // Copies row 1 so the clipboard holds an entry of this view's own name and key size.
             // That entry is the sole difference from the empty clipboard case: "0000110" becomes
             // "0000111".
             v.Items()->GetItem(1)->SetSelected(true);
             ListViewActions(&v)->CopyToDataClipboard();
         },
         1, "0000111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard outlives the view of each case. An entry left over from one case would
        // make paste valid in a later one that uses AutoItemClipboard.
        ClearDataClipboard();
        auto v = MakeView(form);
        for (int i = 0; i < 3; ++i) AddRow(*v, "row" + std::to_string(i), i);
        // Has to come before the rows are selected, since two rows can be selected together only
        // in a multi-select view.
        if (c.selected == 2) v->SetMultiSelect(true);
        c.setup(*v);
        if (c.selected >= 1) v->Items()->GetItem(0)->SetSelected(true);
        if (c.selected >= 2) v->Items()->GetItem(2)->SetSelected(true);
        EXPECT_EQ(ValidMask(*v), c.mask);
    }
}

TEST_F(ActionsFixture, BoundControlsFollowTheValidityAndRunTheirAction) {
    auto v = MakeView(form);
    AddRow(*v, "a", 1);
    TQuorListViewActions* actions = ListViewActions(v.get());
    auto* insert = new TQuorWinBitBtn(&form);
    auto* del = new TQuorWinBitBtn(&form);
    TMenuItem menu(nullptr);
    actions->SetButton(lva_Insert, insert);
    actions->SetButton(lva_Delete, del);
    actions->SetMenu(lva_Delete, &menu);
    int inserts = 0;
    v->OnInsertAction = [&](TObject*) { ++inserts; };
    v->OnDeleteAction = [](TObject*, TQUORBaseListItem*) {};
    // Called by hand because the events have just been assigned. The selection change and
    // SetDontChange further down refresh the bound controls without such a call.
    v->UpdateActionControls();
    EXPECT_TRUE(insert->Enabled());
    EXPECT_FALSE(del->Enabled()) << "delete needs a selected row";
    EXPECT_FALSE(menu.Enabled());
    v->SetSelected(v->Items()->GetItem(0));
    EXPECT_TRUE(del->Enabled()) << "the selection from none to a row updates the controls";
    EXPECT_TRUE(menu.Enabled());
    insert->Click();
    EXPECT_EQ(inserts, 1);
    v->SetDontChange(true);
    EXPECT_FALSE(insert->Enabled());
    EXPECT_FALSE(del->Enabled());
}

TEST_F(ActionsFixture, RunningAnActionIsGuardedAgainstReentry) {
    auto v = MakeView(form);
    AddRow(*v, "a", 1);
    v->SetSelected(v->Items()->GetItem(0));
    int runs = 0;
    // The handler runs the very action it is called from. Without the guard this would recurse
    // without end; with it the inner call is dropped and runs stays at 1. InAction is true only
    // while the outer call is under way.
    v->OnEditAction = [&](TObject*, TQUORBaseListItem*) {
        ++runs;
        EXPECT_TRUE(ListViewActions(v.get())->InAction(lva_Edit));
        v->RunAction(lva_Edit);  // a double click while the edit runs
    };
    v->RunAction(lva_Edit);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(ListViewActions(v.get())->InAction(lva_Edit));
}

TEST_F(ActionsFixture, DeletingOneRowAsksByCaptionAndSelectsTheNewLastRow) {
    auto v = MakeView(form);
    v->AutoItemEdit = true;
    // The third caption has outer and double blanks to show that the question quotes a caption
    // exactly as stored.
    for (const char* t : {"Anton", "Berta", "  Caesar  Dora "}) AddRow(*v, t, 0);
    v->SetSelected(v->Items()->GetItem(2));
    answers = {mrNo};
    v->RunAction(lva_Delete);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Eintrag \"  Caesar  Dora \" wirklich löschen?");
    EXPECT_TRUE(shown[0].yesNo);
    EXPECT_EQ(v->Items()->count(), 3) << "No keeps the row";

    int changes = 0;
    v->OnChangeItems = [&](TObject*) { ++changes; };
    // The queue is empty by now, so this request is answered yes. Row 2 is still selected after
    // the earlier No; once it is gone index 2 lies past the end and the selection moves to index
    // 1, "Berta".
    v->RunAction(lva_Delete);
    EXPECT_EQ(Texts(*v), (std::vector<std::string>{"Anton", "Berta"}));
    ASSERT_NE(v->Selected(), nullptr);
    EXPECT_EQ(v->Selected()->Text(), "Berta") << "the new last row is selected";
    EXPECT_EQ(changes, 1);

    shown.clear();
    // Overwrites the caption of "Berta", the selected row, with blanks only. The question then
    // drops the quoted name entirely instead of showing empty quotes.
    v->Items()->GetItem(1)->SetText("   ");
    v->RunAction(lva_Delete);
    EXPECT_EQ(shown.at(0).text, "Eintrag wirklich löschen?") << "a blank caption is not named";
    v->OnCaptionForDeletion = [](TQUORBaseListItem*) { return std::string("Nr. 7"); };
    v->DeleteRequest = false;
    shown.clear();
    // Deletes the only row left, so this also covers a list that becomes empty and has no row to
    // select.
    v->SetSelected(v->Items()->GetItem(0));
    v->RunAction(lva_Delete);
    EXPECT_TRUE(shown.empty()) << "without DeleteRequest nothing is asked";
    EXPECT_EQ(v->Items()->count(), 0);
}

TEST_F(ActionsFixture, MultipleDeleteAsksOnceAndGoesFromTheHighestRowDown) {
    auto v = MakeView(form);
    v->SetMultiSelect(true);
    v->AutoItemEdit = true;
    for (int i = 0; i < 5; ++i) AddRow(*v, "r" + std::to_string(i), i);
    for (int i : {1, 3, 4}) v->Items()->GetItem(i)->SetSelected(true);
    TQuorListViewActions* actions = ListViewActions(v.get());
    std::vector<std::pair<std::string, TQuorListViewMultiDeleteInfo>> order;
    // Notes the caption and the state of MultideleteInfo at the moment each row goes. The text is
    // copied because the row does not survive the deletion.
    v->OnItemDeletion = [&](TObject*, TQUORBaseListItem* R) { order.push_back({R->Text(), actions->MultideleteInfo}); };
    v->DeleteRequest = false;  // the multiple delete asks anyway
    v->RunAction(lva_Delete);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Sollen die 3 markierten Einträge wirklich gelöscht werden.");
    // Going downwards keeps the remaining indices valid: removing rows 4 and 3 leaves row 1 where
    // it was. The first deletion is marked lmvd_first, the others lmvd_remaining, so a handler can
    // tell where a multiple delete starts.
    const std::vector<std::pair<std::string, TQuorListViewMultiDeleteInfo>> expected = {
        {"r4", lmvd_first}, {"r3", lmvd_remaining}, {"r1", lmvd_remaining}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(actions->MultideleteInfo, lmvd_none);
    EXPECT_EQ(Texts(*v), (std::vector<std::string>{"r0", "r2"}));
    ASSERT_NE(v->Selected(), nullptr);
    EXPECT_EQ(v->Selected()->Text(), "r2") << "the highest index is past the end: the last row";
}

TEST_F(ActionsFixture, ClipboardExchangesKeyBlocksBetweenViewsOfTheSameName) {
    // The forms are declared ahead of the views, so that the views, destroyed in reverse order, go
    // before the forms they sit on.
    TForm formB(nullptr);
    TOtherForm other(nullptr);
    auto a = MakeView(form);
    auto b = MakeView(formB);
    auto c = MakeView(other);
    // Same form class and view name as b, hence the same clipboard name, but with key blocks of 2
    // bytes. Only the size keeps it from pasting.
    auto narrow = MakeView(formB, "List1", 2);
    for (auto* v : {a.get(), b.get(), c.get(), narrow.get()}) v->AutoItemClipboard = true;
    a->SetMultiSelect(true);
    for (int i = 0; i < 4; ++i) AddRow(*a, "r" + std::to_string(i), 100 + i);
    // Row 3 is selected before row 1, so that entries in the order of selection would read 103,
    // 101. The expected 101, 103 prove that list order counts.
    a->Items()->GetItem(3)->SetSelected(true);
    a->Items()->GetItem(1)->SetSelected(true);

    a->RunAction(lva_CopyClipboard);
    ASSERT_EQ(DataClipboard().size(), 1u);
    EXPECT_EQ(DataClipboard()[0].name, "TForm:List1");
    EXPECT_EQ(ListViewActions(a.get())->GetClipboardName(), "TForm:List1");
    ASSERT_EQ(DataClipboard()[0].entries->GetSize(), 2);
    auto entries = ListViewActions(b.get())->GetClipboardEntries();
    ASSERT_EQ(entries.size(), 2u);
    int32_t k0, k1;
    // The entries are raw byte blocks; memcpy reads the number without assuming that they are
    // aligned for an int32_t.
    std::memcpy(&k0, entries[0].data(), 4);
    std::memcpy(&k1, entries[1].data(), 4);
    EXPECT_EQ(k0, 101) << "in list order";
    EXPECT_EQ(k1, 103);

    // The second argument says that no row is selected, which fits the empty target lists: pasting
    // needs a suitable entry, not a selection.
    EXPECT_TRUE(b->ActionIsValid(lva_PasteClipboard, false));
    EXPECT_FALSE(c->ActionIsValid(lva_PasteClipboard, false)) << "another form class, another clipboard name";
    EXPECT_FALSE(narrow->ActionIsValid(lva_PasteClipboard, false)) << "other key size: nothing pasteable";
    EXPECT_FALSE(ListViewActions(narrow.get())->HasClipboardEntries());

    b->RunAction(lva_PasteClipboard);
    ASSERT_EQ(b->Items()->count(), 2);
    EXPECT_EQ(Key(b->Items()->GetItem(0)), 101);
    EXPECT_EQ(Key(b->Items()->GetItem(1)), 103);
    EXPECT_EQ(DataClipboard().size(), 1u) << "pasting leaves the clipboard";

    // Called with the name the entry was stored under and its key block. By setting Valid for 103
    // only, the handler lets in an entry of a foreign name while 101 stays out, so one of the two
    // entries is pasted.
    c->OnAutoPasteValid = [](TObject*, const std::string& Name, const void* Block, bool& Valid) {
        int32_t k;
        std::memcpy(&k, Block, 4);
        Valid = Name == "TForm:List1" && k == 103;
    };
    c->RunAction(lva_PasteClipboard);
    ASSERT_EQ(c->Items()->count(), 1) << "the event accepts the other name, one entry only";
    EXPECT_EQ(Key(c->Items()->GetItem(0)), 103);
}

TEST_F(ActionsFixture, CutAnsweredNoKeepsRowsAndClipboard) {
    auto v = MakeView(form);
    v->AutoItemClipboard = true;
    v->AutoItemEdit = true;
    AddRow(*v, "a", 7);
    v->SetSelected(v->Items()->GetItem(0));
    answers = {mrNo};
    v->RunAction(lva_CutClipboard);
    EXPECT_EQ(v->Items()->count(), 1);
    // The copying half of a cut stands even when the deletion is declined: the row stays in the
    // list and its key is on the clipboard.
    EXPECT_TRUE(ListViewActions(v.get())->HasClipboardEntries());
    answers = {mrYes};
    v->RunAction(lva_CutClipboard);
    EXPECT_EQ(v->Items()->count(), 0);
    EXPECT_TRUE(v->ActionIsValid(lva_PasteClipboard, true));
}

TEST_F(ActionsFixture, PasteStopsAtMaxItemsAndSelectsThePastedRows) {
    auto v = MakeView(form);
    v->AutoItemClipboard = true;
    v->SetMultiSelect(true);
    // AddRow returns the row, so it can be selected at once. All three rows, with keys 1 to 3, go
    // to the clipboard.
    for (int i = 0; i < 3; ++i) AddRow(*v, "r", i + 1)->SetSelected(true);
    v->RunAction(lva_CopyClipboard);
    // Set after the copy: 3 rows are there and 5 allowed, so of the 3 clipboard entries two fit
    // and the third is refused. That gives two messages, the general limit first and then the
    // number that was pasted.
    v->MaxItems = 5;
    v->AutoSelectPastedItems = true;
    v->RunAction(lva_PasteClipboard);
    EXPECT_EQ(v->Items()->count(), 5);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Es können keine weiteren Einträge hinzugefügt werden.");
    EXPECT_EQ(shown[1].text,
              "Nur 2 Einträge wurden aus Zwischenablage eingefügt, da keine weiteren hinzugefügt werden konnten.");
    EXPECT_EQ(v->SelCount(), 2);
    // The pasted rows follow the old ones at indices 3 and 4. With SelCount at 2, rows 0 to 2 must
    // have lost their selection.
    EXPECT_TRUE(v->IsIndexSelected(3));
    EXPECT_TRUE(v->IsIndexSelected(4));
}

// The captions of a menu, "-" for separators.
std::vector<std::string> Captions(TPopupMenu* Menu) {
    std::vector<std::string> c;
    for (int i = 0; i < Menu->Items()->Count(); ++i) c.push_back(Menu->Items()->Items(i)->Caption());
    return c;
}

// Compares the complete caption list of each menu, so order, separators and items that should be
// absent are checked as well. Actions that are not valid are left out rather than shown disabled.
TEST_F(ActionsFixture, ContextMenuContents) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(TQUORListView&)> setup;
        V captions;
    };
    const Case cases[] = {
        {"row actions and clipboard group",
         [](TQUORListView& v) {
             // Paste is missing from the expected captions because the data clipboard is empty
             // here.
             v.AutoItemEdit = v.AutoItemClipboard = true;
             v.SetSelected(v.Items()->GetItem(0));
         },
         {"&Neuer Eintrag", "&Bearbeiten", "&Löschen", "-", "&Ausschneiden", "&Kopieren"}},
        {"a caption emptied leaves its action out",
         [](TQUORListView& v) {
             v.AutoItemEdit = true;
             v.Captions[lva_Edit].clear();
             v.SetSelected(v.Items()->GetItem(0));
         },
         {"&Neuer Eintrag", "&Löschen"}},
        {"check boxes with several selected rows",
         [](TQUORListView& v) {
             v.SetCheckboxes(true);
             v.SetMultiSelect(true);
             v.Items()->GetItem(0)->SetSelected(true);
             v.Items()->GetItem(1)->SetSelected(true);
         },
         {"Alle markieren", "Alle entmarkieren", "Gesamte Auswahl markieren", "Gesamte Auswahl entmarkieren"}},
        {"favourites: add",
         [](TQUORListView& v) {
             v.SetShowFavourites(true);
             v.AutoFavourites = true;
             v.SetSelected(v.Items()->GetItem(0));
         },
         {"Zu den Favoriten hinzufügen"}},
        {"list extras: print and export",
         [](TQUORListView& v) {
             ListExtrasFlag = true;
             // The insert action supplies a first group, which shows the separators set before the
             // print and the export item.
             v.OnInsertAction = [](TObject*) {};
         },
         {"&Neuer Eintrag", "-", "Liste ausdrucken", "-", "Liste als Textdatei exportieren"}},
        {"OnAutoPopup adds its own",
         [](TQUORListView& v) {
             v.OnAutoPopup = [](TObject*, TQUORBaseListItem*, TPopupMenu* M) {
                 auto* i = new TMenuItem(nullptr);
                 i->SetCaption("Extra");
                 M->Items()->Add(i);
             };
         },
         {"Extra"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, as the print and export case turns it on; otherwise the OnAutoPopup
        // case after it would list those items next to "Extra".
        ListExtrasFlag = false;
        auto v = MakeView(form);
        AddRow(*v, "a", 1);
        AddRow(*v, "b", 2);
        c.setup(*v);
        EXPECT_EQ(Captions(ListViewActions(v.get())->BuildContextMenu()), c.captions);
    }
}

TEST_F(ActionsFixture, ContextMenuItemsRunTheirWork) {
    auto v = MakeView(form);
    v->SetCheckboxes(true);
    v->SetShowFavourites(true);
    v->AutoFavourites = true;
    AddRow(*v, "a", 1);
    AddRow(*v, "b", 2);
    TQuorListViewActions* actions = ListViewActions(v.get());
    // Builds a new menu for each click because the offered items depend on the state of the rows:
    // after a row became a favourite the same place reads "Von den Favoriten entfernen". False
    // means that no item has this caption.
    auto click = [&](const std::string& Caption) {
        TPopupMenu* m = actions->BuildContextMenu();
        // Leaves straight after the click and does not go on through a menu whose work may have
        // changed it. The comma operator lets the call to Click and the result true share one
        // return.
        for (int i = 0; i < m->Items()->Count(); ++i)
            if (m->Items()->Items(i)->Caption() == Caption) return m->Items()->Items(i)->Click(), true;
        return false;
    };
    ASSERT_TRUE(click("Alle markieren"));
    EXPECT_EQ(v->CheckCount(), 2);
    ASSERT_TRUE(click("Alle entmarkieren"));
    EXPECT_EQ(v->CheckCount(), 0);
    TQUORBaseListItem* b = v->Items()->GetItem(1);
    v->SetSelected(b);
    ASSERT_TRUE(click("Zu den Favoriten hinzufügen"));
    EXPECT_TRUE(b->Favourite());
    v->SetSelected(b);
    ASSERT_TRUE(click("Von den Favoriten entfernen"));
    EXPECT_FALSE(b->Favourite());
}

TEST_F(ActionsFixture, OwnPopupMenuGetsTheAutoPopupItemsEachTime) {
    auto v = MakeView(form);
    TPopupMenu own(nullptr);
    auto* fixed = new TMenuItem(nullptr);
    fixed->SetCaption("Fest");
    own.Items()->Add(fixed);
    TQuorListViewActions* actions = ListViewActions(v.get());
    actions->SetPopupMenu(&own);
    int calls = 0;
    // The number in the caption grows with each call, so an item left behind from an earlier build
    // would show up as an extra "Dyn1" beside "Dyn2".
    v->OnAutoPopup = [&](TObject*, TQUORBaseListItem*, TPopupMenu* M) {
        auto* i = new TMenuItem(nullptr);
        i->SetCaption("Dyn" + std::to_string(++calls));
        M->Items()->Add(i);
    };
    EXPECT_EQ(actions->BuildContextMenu(), &own);
    EXPECT_EQ(Captions(&own), (std::vector<std::string>{"Fest", "Dyn1"}));
    actions->BuildContextMenu();
    EXPECT_EQ(Captions(&own), (std::vector<std::string>{"Fest", "Dyn2"})) << "last time's items are removed";

    // A menu freed while set is forgotten: the next right click builds the view's own menu.
    auto* gone = new TPopupMenu(nullptr);
    // Setting another menu also ends the link to the first one; the last check finds "Dyn2" gone
    // from it while the fixed item stays.
    actions->SetPopupMenu(gone);
    EXPECT_EQ(actions->BuildContextMenu(), gone);
    delete gone;
    EXPECT_EQ(actions->PopupMenu(), nullptr);
    TPopupMenu* menu = actions->BuildContextMenu();
    EXPECT_NE(menu, gone);
    // With no menu assigned, the view falls back to the one the actions object keeps itself,
    // available through AutoPopup.
    EXPECT_EQ(menu, actions->AutoPopup());
    EXPECT_EQ(Captions(&own), (std::vector<std::string>{"Fest"})) << "the items added to the old menu left it";
}

TEST_F(ActionsFixture, ExportWritesAlignedTabSeparatedAnsiLines) {
    test::TempDir dir("lvexport");
    auto v = MakeView(form);
    v->AddColumn("Name", 100);
    v->AddColumn("", 80);  // an empty caption keeps its field
    v->AddColumn("Preis", 60);
    SetColumnVisible(v->Column(2), false);  // hidden columns are exported too
    AddRow(*v, "Fenster", 1, {"Größe", "12,50 €"});
    AddRow(*v, "Tür", 2, {"kurz"});          // fewer sub-items than columns
    AddRow(*v, "Ω\tX", 3, {"a\r\nb", "3"});  // not in the code page; tab and line break in texts
    const auto file = dir / "liste.txt";
    ListViewActions(v.get())->ExportToFile(file.string());
    // Binary mode keeps the \r\n line ends and the single bytes above 127 as they are in the file.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each line has one field per column: "Tür" has a single sub-item and still ends in a tab for
    // the empty third field. In the Windows code page ö is F6, ß DF, ü FC and € 80; Ω has no place
    // there and becomes "?". The tab inside a text turns into one blank, and \r\n into two. The
    // literal is split after \xDF because the following e would be read as another hex digit.
    const std::string expected =
        "Name\t\tPreis\r\n"
        "Fenster\tGr\xF6\xDF" "e\t12,50 \x80\r\n"
        "T\xFCr\tkurz\t\r\n"
        "? X\ta  b\t3\r\n";
    EXPECT_EQ(bytes, expected);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "\"" + file.string() + "\" erfolgreich angelegt.");
    EXPECT_EQ(shown[0].type, mtInformation);
}

TEST_F(ActionsFixture, ExportAsksForAFileAndReportsWriteErrors) {
    test::TempDir dir("lvexport");
    auto v = MakeView(form);
    v->AddColumn("A", 50);
    AddRow(*v, "x", 1);
    std::string askedTitle, askedFilter;
    // Returning false stands for a cancelled dialog. The title and filter are kept so they can be
    // checked after the export has ended.
    SetSaveFileHandler([&](const std::string& Title, const std::string& Filter, const std::string&, std::string&) {
        askedTitle = Title;
        askedFilter = Filter;
        return false;
    });
    // An empty file name makes the export ask for one; a name that is given is used without
    // asking.
    ListViewActions(v.get())->ExportToFile("");
    EXPECT_EQ(askedTitle, "Als Textdatei exportieren");
    EXPECT_EQ(askedFilter, "Textdatei|*.txt|Alle Dateien|*.*");
    EXPECT_TRUE(shown.empty()) << "cancelling ends the export";

    // The folders do not exist, so creating the file fails, which is reported as an error message.
    const auto blocked = dir / "no" / "such" / "folder" / "x.txt";
    ListViewActions(v.get())->ExportToFile(blocked.string());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Fehler beim Anlegen von \"" + blocked.string() + "\".");
    EXPECT_EQ(shown[0].type, mtError);

    // On a full disk the previous export stays whole.
    const auto previous = dir.Write("old.txt", "previous export");
    {
        // Lives only inside these braces, so that the simulated full disk is over before the old
        // file is read back.
        test::DiskFullAfter full(1);
        ListViewActions(v.get())->ExportToFile(previous.string());
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].type, mtError);
    EXPECT_EQ(dir.Read("old.txt"), "previous export");
}

// Number of pages of a PDF (page objects, not the page tree).
int PdfPages(const std::string& Bytes) {
    // The 11 characters searched for also begin "/Type /Pages", the node of the page tree, so a
    // hit counts only if its 12 characters differ from that. This relies on the writer putting
    // exactly one blank between the two names.
    int n = 0;
    for (size_t p = Bytes.find("/Type /Page"); p != std::string::npos; p = Bytes.find("/Type /Page", p + 1))
        if (Bytes.compare(p, 12, "/Type /Pages") != 0) ++n;
    return n;
}

TEST_F(ActionsFixture, PrintWritesAPdfWithAPageForEveryRow) {
    test::TempDir dir("lvprint");
    auto v = MakeView(form);
    v->AddColumn("Nummer", 80);
    v->AddColumn("Bezeichnung", 200);
    for (int i = 0; i < 150; ++i) AddRow(*v, std::to_string(i), i, {"Zeile " + std::to_string(i)});
    int needData = 0;
    // Counts the requests for row data. The check below is for at least 150 because a row may be
    // asked for more than once.
    v->OnItemNeedData = [&](TObject*, TQUORBaseListItem*) { ++needData; };
    const auto pdf = dir / "liste.pdf";
    // Sends the printout to a file instead of a printer. Printer() is shared, so the name is
    // cleared straight after printing.
    Printer().OutputFileName = pdf.string();
    ListViewActions(v.get())->Print("Listenausdruck", true, lpoPortrait);
    Printer().OutputFileName.clear();
    std::ifstream in(pdf, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 4), "%PDF");
    // An A4 page is about 842 points high, enough for at most 105 rows of 8 points. 150 rows take
    // 1200 points, too many for one page but well within two.
    EXPECT_EQ(PdfPages(bytes), 2) << "150 rows of 8 points do not fit on one A4 page";
    EXPECT_GE(needData, 150);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Meldungen wurden auf \"" + pdf.string() + "\" ausgedruckt.");
    // A second opinion from an outside tool, asked only where pdfinfo is installed; elsewhere the
    // page count above has to do.
    if (std::system("command -v pdfinfo >/dev/null 2>&1") == 0) {
        std::string cmd = "pdfinfo '" + pdf.string() + "' | grep -q '^Pages: *2'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

TEST_F(ActionsFixture, PrintWithoutPrinterShowsTheCommonMessage) {
    test::TempDir dir("lvprint");
    auto v = MakeView(form);
    v->AddColumn("A", 50);
    // The folder "missing" is never created, so the print job has no place to write to and cannot
    // start.
    Printer().OutputFileName = (dir / "missing" / "x.pdf").string();
    ListViewActions(v.get())->Print("Kopf", true, lpoPortrait);
    Printer().OutputFileName.clear();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, mtError);
    // Looks for part of the text only, leaving the rest of the common message free to vary.
    EXPECT_NE(shown[0].text.find("Druckauftrag konnte nicht gestartet werden"), std::string::npos);
}

TEST_F(ActionsFixture, InListDialogOnlyForNarrowLists) {
    struct Case {
        std::vector<int> widths;
        int clientWidth;
        TQuorAutoEditDlgType type;
        bool separate;
    };
    // In Auto mode the dialog stands in the list only for one or two columns with enough room. Two
    // columns of 100 count 200 each, so a width of 400 just suffices and 399 does not; columns of
    // 300 and 50 count 300 + 300 = 600, one more than 599. Three columns are too many even at
    // 1000. InList and Extern override the calculation in either direction.
    const Case cases[] = {
        {{100}, 400, TQuorAutoEditDlgType::Auto, false},
        {{100, 100}, 400, TQuorAutoEditDlgType::Auto, false},  // 200 + 200 fit
        {{100, 100}, 399, TQuorAutoEditDlgType::Auto, true},
        {{300, 50}, 599, TQuorAutoEditDlgType::Auto, true},  // the second counts the largest so far
        {{50, 50, 50}, 1000, TQuorAutoEditDlgType::Auto, true},
        {{50, 50, 50}, 1000, TQuorAutoEditDlgType::InList, false},
        {{100}, 400, TQuorAutoEditDlgType::Extern, true},
    };
    for (const Case& c : cases) {
        auto v = MakeView(form);
        v->SetBounds(0, 0, c.clientWidth, 200);
        for (int w : c.widths) v->AddColumn("c", w);
        TQuorListViewActions* actions = ListViewActions(v.get());
        actions->AutoItemEditDialogType = c.type;
        EXPECT_EQ(actions->EditDialogIsSeparate(), c.separate) << c.widths.size() << " columns, " << c.clientWidth;
    }
}

// The dialog names its default edits "TQuorEdit" plus the column number counted from 0. The result
// is null when the column has no such edit, for instance because an event supplied another
// control.
TQuorEdit* DialogEdit(TQuorSizedDialogForm* F, int Column) {
    return dynamic_cast<TQuorEdit*>(F->FindComponent("TQuorEdit" + std::to_string(Column)));
}

TEST_F(ActionsFixture, SeparateDialogEditsTextsAndTheKeyBlock) {
    auto v = MakeView(form);
    v->AutoItemEdit = true;
    v->AddColumn("Nummer", 80);
    // The leading blank must not reach the dialog: the label expected below is "Name:", trimmed
    // and with a colon added.
    v->AddColumn(" Name", 120);
    v->AddColumn("Ort", 100);
    AddRow(*v, "1", 10, {"Meier", "Bonn"});
    v->SetSelected(v->Items()->GetItem(0));
    TQuorListViewActions* actions = ListViewActions(v.get());
    actions->FromLast = true;
    std::vector<std::string> events;
    actions->OnItemBeginEdit = [&](TObject*) { events.push_back("begin"); };
    actions->OnItemEndEdit = [&](TObject*) { events.push_back("end"); };
    // With ud_get the handler fills the record from the dialog, and the record is the row's key
    // block. The key therefore changes from 10 to 42 when the dialog is confirmed.
    actions->OnItemUpdateValues = [&](TQUORBaseListItem*, tUpdateDir Dir, void* Record, bool&) {
        if (Dir == ud_get) *static_cast<int32_t*>(Record) = 42;
    };
    std::string caption, labels;
    WhenDialogShows(actions, [&](TQuorSizedDialogForm* f) {
        caption = f->Caption();
        ASSERT_NE(DialogEdit(f, 0), nullptr);
        EXPECT_EQ(DialogEdit(f, 1)->Text(), "Meier");
        for (int i = 0; i < f->ComponentCount(); ++i)
            if (auto* l = dynamic_cast<TQuorWinLabel*>(f->Components(i))) labels += l->Caption() + "|";
        // Edit 0 is left alone, so only the two sub-items are expected to change.
        DialogEdit(f, 1)->SetText("Schulz");
        DialogEdit(f, 2)->SetText("Köln");
        f->OkBtn()->Click();
    });
    // Returns only after the dialog has closed, so the values captured by the callback are
    // complete from here on.
    v->RunAction(lva_Edit);
    EXPECT_EQ(caption, "Bearbeiten...");
    EXPECT_EQ(labels, "Nummer:|Name:|Ort:|");
    TQUORBaseListItem* r = v->Items()->GetItem(0);
    EXPECT_EQ(r->SubItems(), (std::vector<std::string>{"Schulz", "Köln"}));
    EXPECT_EQ(Key(r), 42);
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
    // Both go back to null once the dialog has ended. WhenDialogShows depends on this, since it
    // takes a set Editform for a dialog that is open now.
    EXPECT_EQ(actions->Editform(), nullptr);
    EXPECT_EQ(actions->EditListitem(), nullptr);
}

TEST_F(ActionsFixture, RowEditDialogRunsTheRecordDialog) {
    auto v = MakeView(form);
    v->AddColumn("Text", 150);
    AddRow(*v, "eins", 1);
    AddRow(*v, "zwei", 2);
    TQUORBaseListItem* row = v->Items()->GetItem(1);
    TQuorListViewActions* actions = ListViewActions(v.get());
    TQUORBaseListItem* edited = nullptr;
    WhenDialogShows(actions, [&](TQuorSizedDialogForm* f) {
        // EditListitem is set only while the dialog runs, so the callback has to note it for the
        // check afterwards. No row is selected in this test.
        edited = actions->EditListitem();
        EXPECT_FALSE(actions->EditListitemIsInsert());
        DialogEdit(f, 0)->SetText("ZWEI");
        f->OkBtn()->Click();
    });
    EXPECT_TRUE(row->EditDialog());
    EXPECT_EQ(edited, row) << "the row itself, not the selection";
    EXPECT_EQ(row->Text(), "ZWEI");
    // A cancelled dialog gives false, a confirmed one true, which is how the caller learns whether
    // the row was edited.
    WhenDialogShows(actions, [](TQuorSizedDialogForm* f) { f->AbortBtn()->Click(); });
    EXPECT_FALSE(row->EditDialog());

    // Made without MakeView and so without an actions object, as long as no factory for them is
    // installed.
    TQUORListView plain(&form);
    plain.AddColumn("Text", 100);
    EXPECT_FALSE(plain.Items()->Add("x")->EditDialog()) << "no actions object: no dialog";
}

// The record dialog is confirmed after a refresh reloaded the list while the user typed: the
// change goes to the record as the list has it now (the same data) and OnChangeItems runs; when
// the record is gone meanwhile the user is told and nothing is written.
TEST_F(ActionsFixture, EditDialogConfirmedAfterAReloadSavesToTheRecordOrTells) {
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "the record deleted elsewhere" : "the list reloaded");
        shown.clear();
        auto v = MakeView(form);
        v->AddColumn("Text", 150);
        // Only the addresses matter. They stay the same when the rows are made anew, which lets a
        // reloaded row be recognised as the same record through its Data pointer.
        static char records[3];
        // Clears the list and builds it again, so every earlier row object is gone afterwards,
        // including the one being edited. Without the second record the rows keep the Data and Tag
        // of their own records, 1 and 3.
        auto fill = [&](bool WithSecond) {
            v->Items()->BeginUpdate();
            v->Items()->Clear();
            for (int i = 0; i < 3; ++i) {
                if (i == 1 && !WithSecond) continue;
                TQUORListItem* r = AddRow(*v, i == 1 ? "zwei" : "other", i + 1);
                r->Data = &records[i];
                r->Tag = i + 1;
            }
            v->Items()->EndUpdate();
        };
        fill(true);
        int changes = 0;
        v->OnChangeItems = [&](TObject*) { ++changes; };
        TQUORBaseListItem* row = v->Items()->GetItem(1);
        TQuorListViewActions* actions = ListViewActions(v.get());
        WhenDialogShows(actions, [&](TQuorSizedDialogForm* f) {
            DialogEdit(f, 0)->SetText("ZWEI");
            // The order matters: the text is typed first, the list reloaded under the open dialog,
            // and only then confirmed. From here on the pointer row refers to a removed object and
            // must not be used.
            fill(!gone);
            f->OkBtn()->Click();
        });
        EXPECT_EQ(actions->EditItemDlg(row, false), !gone);
        std::vector<std::string> want = gone ? std::vector<std::string>{"other", "other"}
                                             : std::vector<std::string>{"other", "ZWEI", "other"};
        EXPECT_EQ(Texts(*v), want);
        // The one change counted is the saved edit; the reload inside the callback does not add to
        // it.
        EXPECT_EQ(changes, gone ? 0 : 1);
        ASSERT_EQ(shown.size(), gone ? 1u : 0u);
        if (gone) {
            // Names the record by the caption it had, not by the "ZWEI" typed into the dialog.
            EXPECT_EQ(shown[0].text, "Die Liste hat sich inzwischen geändert; die Änderung an \"zwei\" wurde nicht gespeichert.");
        }
    }
}

TEST_F(ActionsFixture, CancelledInsertRemovesTheNewRowAndTheLoopEndsAtMaxItems) {
    auto v = MakeView(form);
    v->AutoItemEdit = true;
    v->AddColumn("Text", 100);
    v->AddColumn("Wert", 100);
    v->AddColumn("Mehr", 100);
    AddRow(*v, "alt", 1, {"", ""});
    v->SetSelected(v->Items()->GetItem(0));
    TQuorListViewActions* actions = ListViewActions(v.get());
    // The insert puts a new row into the list for the dialog to edit, so cancelling has to take it
    // out again and bring back the earlier selection.
    WhenDialogShows(actions, [](TQuorSizedDialogForm* f) { f->AbortBtn()->Click(); });
    v->RunAction(lva_Insert);
    EXPECT_EQ(Texts(*v), (std::vector<std::string>{"alt"}));
    ASSERT_NE(v->Selected(), nullptr);
    EXPECT_EQ(v->Selected()->Text(), "alt") << "the remembered row is selected again";

    v->InsertItemLoop = true;
    // One row exists and three are allowed, so the loop may open two dialogs before it stops.
    v->MaxItems = 3;
    int dialogs = 0;
    // Needs a name and a std::function because it passes itself on to the next timer.
    std::function<void(TQuorSizedDialogForm*)> fill = [&](TQuorSizedDialogForm* f) {
        ++dialogs;
        EXPECT_TRUE(v->IsInInsertItemLoop);
        EXPECT_EQ(f->Caption(), "Hinzufügen...");
        DialogEdit(f, 0)->SetText("neu" + std::to_string(dialogs));
        f->OkBtn()->Click();
        // Arms a timer for the dialog the loop opens next. After the second row no further dialog
        // comes, and the timer stays idle until TearDown removes it.
        WhenDialogShows(actions, fill);
    };
    WhenDialogShows(actions, fill);
    v->RunAction(lva_Insert);
    EXPECT_EQ(dialogs, 2) << "the loop stops once MaxItems rows exist";
    EXPECT_FALSE(v->IsInInsertItemLoop);
    EXPECT_EQ(v->Items()->count(), 3);
    // Confirmed rows must no longer be marked as Temporary, the rows made by the loop included.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(v->Items()->GetItem(i)->Temporary);
    shown.clear();
    // The list is full, so the insert is refused with a message before a row is added or a dialog
    // opened.
    v->RunAction(lva_Insert);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Es können keine weiteren Einträge hinzugefügt werden.");
}

TEST_F(ActionsFixture, InListDialogStandsOverTheRow) {
    auto v = MakeView(form);
    v->AutoItemEdit = true;
    v->AddColumn("Text", 150);
    AddRow(*v, "eins", 1);
    AddRow(*v, "zwei", 2);
    // The form is moved before the row's screen position is worked out, since that position
    // depends on it.
    form.SetBounds(100, 100, 500, 400);
    v->SetSelected(v->Items()->GetItem(1));
    TQuorListViewActions* actions = ListViewActions(v.get());
    TPoint rowScreen = v->ClientToScreen({0, GetListItemTopLeft(v.get(), v->Items()->GetItem(1)).Y});
    TRect bounds;
    bool borderless = false, onTop = false;
    form.SetFormStyle(fsStayOnTop);
    WhenDialogShows(actions, [&](TQuorSizedDialogForm* f) {
        // Read while the dialog is open, because it is gone by the time RunAction returns.
        bounds = f->BoundsRect();
        borderless = f->BorderStyle() == bsNone;
        onTop = f->FormStyle() == fsStayOnTop;
        DialogEdit(f, 0)->SetText("ZWEI");
        f->OkBtn()->Click();
    });
    v->RunAction(lva_Edit);
    EXPECT_TRUE(borderless);
    EXPECT_TRUE(onTop) << "stay-on-top like the list's form";
    // The frameless dialog reaches 6 pixels beyond the list on either side, which gives the extra
    // 12 in the width, and starts 3 pixels above the row.
    EXPECT_EQ(bounds.Left, rowScreen.X - 6);
    EXPECT_EQ(bounds.Top, rowScreen.Y - 3);
    EXPECT_EQ(bounds.Width(), v->ClientWidth() + 12);
    EXPECT_EQ(v->Items()->GetItem(1)->Text(), "ZWEI");
}

TEST_F(ActionsFixture, StoreLastOffersTheLastConfirmedRecordOnInsert) {
    auto v = MakeView(form);
    v->AutoItemEdit = true;
    v->AddColumn("A", 100);
    v->AddColumn("B", 100);
    v->AddColumn("C", 100);
    TQuorListViewActions* actions = ListViewActions(v.get());
    actions->FromLast = actions->StoreLast = true;
    // Starts at -1, a value no handler writes, to show whether a record was handed out at all.
    int32_t seen = -1;
    // ud_get fills the record when a dialog is confirmed, ud_set passes it to the dialog. The
    // first insert stores 77 on OK, and the second must then offer 77 through ud_set, even though
    // it is cancelled afterwards.
    actions->OnItemUpdateValues = [&](TQUORBaseListItem*, tUpdateDir Dir, void* Record, bool&) {
        if (Dir == ud_get) *static_cast<int32_t*>(Record) = 77;
        if (Dir == ud_set) seen = *static_cast<int32_t*>(Record);
    };
    WhenDialogShows(actions, [](TQuorSizedDialogForm* f) { f->OkBtn()->Click(); });
    v->RunAction(lva_Insert);
    // Stored records are looked up by form, control and record size; 4 is the size of this view's
    // key block.
    ASSERT_NE(FindControlRecord(&form, v.get(), 4), nullptr);
    WhenDialogShows(actions, [](TQuorSizedDialogForm* f) { f->AbortBtn()->Click(); });
    v->RunAction(lva_Insert);
    EXPECT_EQ(seen, 77) << "the next insert starts from the stored record";
    actions->ClearLastStore();
    EXPECT_EQ(FindControlRecord(&form, v.get(), 4), nullptr);
}

TEST_F(ActionsFixture, ActionKeysOfTheViewReachTheActions) {
    auto v = MakeView(form);
    v->AutoItemClipboard = true;
    v->AutoItemEdit = true;
    AddRow(*v, "a", 5);
    AddRow(*v, "b", 6);
    v->SetSelected(v->Items()->GetItem(1));
    uint16_t key = 'C';
    v->KeyDown(key, ssCtrl);
    // KeyDown takes the key by reference and sets it to 0 once the key is used up, so that nobody
    // handles it again.
    EXPECT_EQ(key, 0);
    ASSERT_EQ(DataClipboard().size(), 1u);
    ASSERT_EQ(DataClipboard()[0].entries->GetSize(), 1);
    int32_t k = 0;
    // Entries of this container are counted from 1, unlike the rows of the list.
    DataClipboard()[0].entries->GetEnt(1, &k);
    EXPECT_EQ(k, 6);
    // The question is answered yes by the empty queue. The deletion leaves the clipboard alone, so
    // Ctrl+V can bring key 6 back as the last row.
    key = VK_DELETE;
    v->KeyDown(key, 0);
    EXPECT_EQ(Texts(*v), (std::vector<std::string>{"a"}));
    key = 'V';
    v->KeyDown(key, ssCtrl);
    ASSERT_EQ(v->Items()->count(), 2);
    EXPECT_EQ(Key(v->Items()->GetItem(1)), 6);
}

TEST_F(ActionsFixture, RightClickShowsTheMenuAtTheMouse) {
    auto v = MakeView(form);
    v->AutoItemEdit = true;
    AddRow(*v, "a", 1);
    v->SetSelected(v->Items()->GetItem(0));
    form.SetBounds(50, 60, 500, 400);
    form.Show();
    QStringList texts;
    QPoint at;
    // Queued before the menu opens and run by the menu's own event loop, as PopupContextMenu does
    // not return while the menu is up.
    QTimer::singleShot(0, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) return test::DialogMissing("the context menu");
        at = popup->pos();
        for (QAction* a : popup->actions())
            if (!a->isSeparator()) texts << a->text();
        // Ends the blocking call; text and position have to be collected before this.
        popup->close();
    });
    v->PopupContextMenu({10, 30});
    form.Hide();
    EXPECT_EQ(texts, (QStringList{"&Neuer Eintrag", "&Bearbeiten", "&Löschen"}));
    TPoint screen = v->ClientToScreen({10, 30});
    EXPECT_EQ(at, QPoint(screen.X, screen.Y));
}

TEST_F(ActionsFixture, QuestionsGoThroughTheFrameworkMessageDialog) {
    // Takes out the fixture's message function, so the question reaches the real dialog and has to
    // be answered there.
    SetListViewMessageFunc(nullptr);
    auto v = MakeView(form);
    v->AutoItemEdit = true;
    AddRow(*v, "Anton", 1);
    v->SetSelected(v->Items()->GetItem(0));
    std::string text;
    // Runs inside the event loop of the modal dialog and looks for it among the open forms.
    // Setting the modal result to mrNo closes it as the No button would.
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < Screen->FormCount(); ++i)
            if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
                text = f->DialogText();
                f->SetModalResult(mrNo);
            }
    });
    v->RunAction(lva_Delete);
    // Searches for the question within the dialog text, which may hold more than that.
    EXPECT_NE(text.find("Eintrag \"Anton\" wirklich löschen?"), std::string::npos) << text;
    EXPECT_EQ(v->Items()->count(), 1);
}

TEST_F(ActionsFixture, SeparateDialogStacksControlsRightOfTheLabels) {
    auto v = MakeView(form);
    v->AutoItemEdit = true;
    v->AddColumn("Nr", 40);
    v->AddColumn("Bezeichnung", 300);
    v->AddColumn("Aktiv", 60);
    AddRow(*v, "1", 1, {"x", ""});
    v->SetSelected(v->Items()->GetItem(0));
    TQuorListViewActions* actions = ListViewActions(v.get());
    actions->OnItemCreateEdits = [](TQUORBaseListItem*, int Column, TQuorSizedDialogForm* Dialog,
                                    TQuorCustomFormWrapper*, const TRect&, bool&, TWinControl*& Edit) {
        // Only column 2 gets a control of its own. For the others Edit is left untouched and the
        // dialog makes its usual TQuorEdit.
        if (Column == 2) Edit = new TQuorWinCheckbox(Dialog);
    };
    // Gathers the layout while the dialog is open; the checks follow after it has closed and its
    // controls are gone.
    struct Geometry {
        TRect edit0, edit1, box, ok, abort;
        int clientW = 0;
        std::string boxCaption;
        int labels = 0;
    } g;
    WhenDialogShows(actions, [&](TQuorSizedDialogForm* f) {
        g.edit0 = DialogEdit(f, 0)->BoundsRect();
        g.edit1 = DialogEdit(f, 1)->BoundsRect();
        for (int i = 0; i < f->ComponentCount(); ++i) {
            if (auto* b = dynamic_cast<TQuorWinCheckbox*>(f->Components(i))) {
                g.box = b->BoundsRect();
                g.boxCaption = b->Caption();
            }
            if (dynamic_cast<TQuorWinLabel*>(f->Components(i))) ++g.labels;
        }
        g.ok = f->OkBtn()->BoundsRect();
        g.abort = f->AbortBtn()->BoundsRect();
        g.clientW = f->ClientWidth();
        f->AbortBtn()->Click();
    });
    v->RunAction(lva_Edit);
    // Three columns but two labels: the check box shows the column's caption itself.
    EXPECT_EQ(g.labels, 2) << "check boxes get no label";
    EXPECT_EQ(g.boxCaption, "Aktiv");
    EXPECT_EQ(g.edit0.Top, ScaleByDpi(10) + 2);
    // Each control starts 2 pixels below the one before it, whatever kind it is.
    EXPECT_EQ(g.edit1.Top, g.edit0.Bottom + 2);
    EXPECT_EQ(g.box.Top, g.edit1.Bottom + 2);
    EXPECT_EQ(g.edit0.Left, g.edit1.Left);
    EXPECT_EQ(g.edit0.Left, g.box.Left);
    // Column 0 is only 40 wide, yet its edit grows to the 300 of column 1.
    EXPECT_EQ(g.edit0.Width(), 300) << "made as wide as the widest control";
    EXPECT_EQ(g.ok.Width(), 75);
    EXPECT_EQ(g.ok.Height(), 25);
    // The buttons are placed from the right: the abort button ends 10 pixels before the edge and
    // OK 10 pixels to its left.
    EXPECT_EQ(g.abort.Right, g.clientW - 10);
    EXPECT_EQ(g.ok.Right, g.abort.Left - 10);
}

TEST_F(ActionsFixture, KeyBlockArraysRoundTripAndWrongSizesAreFatal) {
    auto v = MakeView(form);
    TQuorListViewActions* actions = ListViewActions(v.get());
    int32_t in[4] = {5, 6, 7, 8};
    // The filter turns down 7, so 5, 6 and 8 become rows while MaxItems is 4.
    actions->UpdateArrayVar(in, 4, [](const void* B, void*) { return *static_cast<const int32_t*>(B) != 7; }, nullptr,
                            ud_set, 4);
    EXPECT_EQ(v->Items()->count(), 3);
    EXPECT_EQ(v->MaxItems, 4);
    // Filled with -1 so that a zeroed entry can be told from one never written.
    int32_t first[1] = {0}, rest[3] = {-1, -1, -1};
    // Spreads the rows over two arrays: the first key goes to first, the next ones to rest. Three
    // rows leave one of the four places free, and it reads 0.
    actions->UpdateArrayVar(first, 1, rest, 4, {}, nullptr, ud_get, 3);
    EXPECT_EQ(first[0], 5);
    EXPECT_EQ(rest[0], 6);
    EXPECT_EQ(rest[1], 8);
    EXPECT_EQ(rest[2], 0) << "the array is zeroed first";

    std::string fatal;
    // The handler only notes the text and returns, so the call goes on after the error and still
    // must not write. The former handler is put back right after.
    auto old = SetFatalErrorHandler([&](const std::string& Msg, const std::string&, const std::exception*) { fatal = Msg; });
    // Blocks of 2 bytes do not match the 4 bytes of the rows' keys, which is a programming error
    // and not something to convert.
    int16_t small[2] = {1, 2};
    actions->UpdateArrayVar(small, 2, {}, nullptr, ud_get, 2);
    SetFatalErrorHandler(old);
    EXPECT_EQ(fatal, "TQUORBaseListview.UpdateArrayVar: entsize(2)<>keyinfosize(4)");
    EXPECT_EQ(small[0], 1) << "nothing is touched";
}

TEST_F(ActionsFixture, UnitStartGivesEveryNewViewItsActions) {
    InitializeListViewActionsUnit();
    TQUORListView v(&form);
    // The first view got its actions from the factory on construction. Removing the factory leaves
    // the next view without any, and also keeps it from reaching later tests that need a plain
    // view.
    SetListViewActionsFactory(nullptr);
    TQUORListView plain(&form);
    EXPECT_NE(ListViewActions(&v), nullptr);
    EXPECT_EQ(ListViewActions(&plain), nullptr);
}

// Which tool buttons the bar holds ("-" for none) and which are enabled ("1"/"0"), per action.
std::string ToolMask(TQuorListViewActions* A) {
    std::string m;
    for (int a = 0; a < 7; ++a) {
        TToolButton* b = A->ToolButton(static_cast<TBaseListviewActions>(a));
        m += !b ? '-' : b->Enabled() ? '1' : '0';
    }
    return m;
}

TEST_F(ActionsFixture, ToolButtonsForPresentActionsFollowTheSelection) {
    struct Case {
        const char* name;
        int selected;  // rows selected (multi-select for 2)
        bool dontChange;
        const char* mask;
    };
    // Auto edit and the copy-to-clipboard event: insert, edit, delete and copy are present.
    const Case cases[] = {
        {"no selection", 0, false, "100--0-"},
        {"one row", 1, false, "111--1-"},
        {"two rows", 2, false, "101--1-"},
        {"DontChange", 1, true, "000--1-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = MakeView(form);
        for (int i = 0; i < 3; ++i) AddRow(*v, "row" + std::to_string(i), i);
        v->AutoItemEdit = true;
        // The event alone makes the clipboard copy present. AutoItemClipboard stays off, so cut
        // and paste get no button and show as "-" in the mask.
        v->OnCopyClipboard = [](TObject*, TQUORBaseListItem*) {};
        if (c.selected == 2) v->SetMultiSelect(true);
        auto* bar = new TToolBar(&form);
        bar->SetParent(&form);
        TQuorListViewActions* actions = ListViewActions(v.get());
        actions->SetToolbar(bar);
        if (c.selected >= 1) v->SetSelected(v->Items()->GetItem(0));
        if (c.selected >= 2) v->Items()->GetItem(2)->SetSelected(true);
        v->SetDontChange(c.dontChange);
        v->UpdateActionControls();
        EXPECT_EQ(ToolMask(actions), c.mask);
        // Four buttons in every case: a button exists because its action is set up, while
        // selection and DontChange merely enable or disable it.
        ASSERT_EQ(bar->ButtonCount(), 4);
        EXPECT_EQ(bar->Buttons(0)->Caption(), "Neuer Eintrag");
        EXPECT_EQ(bar->Buttons(3)->Hint(), "Kopieren");
        // The image follows the value of the action, not the place on the bar: this is button 3,
        // but the action's number is 5.
        EXPECT_EQ(bar->Buttons(3)->ImageIndex(), lva_CopyClipboard);
        // The view goes first while the bar is still there, to see that it removes its buttons
        // from a bar that lives on.
        v.reset();
        EXPECT_EQ(bar->ButtonCount(), 0) << "the view's tool buttons go with it";
        delete bar;
    }
}

TEST_F(ActionsFixture, ToolButtonClickRunsItsActionAndNewEventsRebuildTheBar) {
    auto v = MakeView(form);
    AddRow(*v, "a", 1);
    v->SetSelected(v->Items()->GetItem(0));
    auto* bar = new TToolBar(&form);
    bar->SetParent(&form);
    TQuorListViewActions* actions = ListViewActions(v.get());
    actions->SetToolbar(bar);
    // Neither an event nor an automatic mode is set, so no action is present and the bar stays
    // empty.
    EXPECT_EQ(bar->ButtonCount(), 0);
    std::vector<std::string> runs;
    v->OnInsertAction = [&](TObject*) { runs.push_back("insert"); };
    v->OnCopyAction = [&](TObject*, TQUORBaseListItem* R) { runs.push_back("copy " + R->Text()); };
    v->UpdateActionControls();
    EXPECT_EQ(ToolMask(actions), "1--1---") << "new action events rebuild the tool buttons";
    TToolButton* copy = actions->ToolButton(lva_Copy);
    // Presses and releases the mouse inside the button, taking the way of a real click, while the
    // insert button below is clicked directly. Both have to run their action.
    copy->MouseDown(mbLeft, {}, 2, 2);
    copy->MouseUp(mbLeft, {}, 2, 2);
    actions->ToolButton(lva_Insert)->Click();
    EXPECT_EQ(runs, (std::vector<std::string>{"copy a", "insert"}));

    // The bar may be freed before the actions object, which then has to forget both the bar and
    // the buttons on it.
    delete bar;
    EXPECT_EQ(actions->Toolbar(), nullptr);
    EXPECT_EQ(actions->ToolButton(lva_Insert), nullptr) << "a freed bar takes its buttons along";
    v->OnDeleteAction = [](TObject*, TQUORBaseListItem*) {};
    v->UpdateActionControls();  // nothing left to touch
}

TEST_F(ActionsFixture, CadItemNeedsAFoundDrawingAndOpensThroughTheHook) {
    auto v = MakeView(form);
    AddRow(*v, "Profil", 1);
    AddRow(*v, "Hilfsprofil", 2);
    TQuorListViewActions* actions = ListViewActions(v.get());
    // Serves as an identity only; the lookup below compares its address and does not read the
    // object.
    TObject stammfile;
    // Fills the key of the drawing that belongs to a row and reports whether the row is an
    // auxiliary profile.
    actions->OnItemFindCad = [&](TObject*, TQUORBaseListItem* R, bool& Auxiliary, TListViewCadKey& Key) {
        Key.StammFile = &stammfile;
        Key.Number = R->Text() == "Hilfsprofil" ? "4711" : "100";
        Key.SearchType = 1;
        Auxiliary = R->Text() == "Hilfsprofil";
    };
    const std::vector<std::string> cadItem{"Im CAD bearbeiten/anzeigen"};
    v->SetSelected(v->Items()->GetItem(0));
    EXPECT_EQ(Captions(actions->BuildContextMenu()), std::vector<std::string>{})
        << "without the CAD subsystem no drawing is found";

    std::vector<std::string> looked, opened, infos;
    // Notes each number asked for and says whether the drawing exists. Building a menu once must
    // ask exactly once.
    SetListViewCadDrawingLookup([&](const TListViewCadKey& K) {
        looked.push_back(K.Number);
        return K.StammFile == &stammfile;
    });
    auto oldInfo = SetInfoMessageHook([&](const std::string& Text, uint8_t) { infos.push_back(Text); });
    TPopupMenu* menu = actions->BuildContextMenu();
    EXPECT_EQ(Captions(menu), cadItem);
    EXPECT_EQ(looked, std::vector<std::string>{"100"});
    menu->Items()->Items(0)->Click();
    EXPECT_TRUE(opened.empty()) << "without an open hook nothing happens";

    SetCadOpenHook([&](const TListViewCadKey& K) { opened.push_back(K.Number); });
    actions->BuildContextMenu()->Items()->Items(0)->Click();
    EXPECT_EQ(opened, std::vector<std::string>{"100"});

    // The item is offered for the auxiliary profile too, but the click shows an explanation with
    // its number instead of opening a drawing.
    v->SetSelected(v->Items()->GetItem(1));
    actions->BuildContextMenu()->Items()->Items(0)->Click();
    EXPECT_EQ(opened.size(), 1u) << "an auxiliary profile has no drawing of its own";
    EXPECT_EQ(infos, std::vector<std::string>{"Das Hilfsprofil 4711 hat keine eigene CAD-Zeichnung, sondern besteht "
                                              "aus mehreren Einzelteilen."});

    struct Case {
        const char* name;
        std::function<void(TListViewCadKey&)> change;
    };
    // Each case starts from a complete key and spoils one part. The lookup would still accept the
    // last two, so the menu item must be held back by the check of the key itself.
    const Case hidden[] = {
        {"no master-data file", [](TListViewCadKey& K) { K.StammFile = nullptr; }},
        {"no number", [](TListViewCadKey& K) { K.Number.clear(); }},
        {"undefined search type", [](TListViewCadKey& K) { K.SearchType = 0; }},
    };
    v->SetSelected(v->Items()->GetItem(0));
    for (const Case& c : hidden) {
        SCOPED_TRACE(c.name);
        actions->OnItemFindCad = [&](TObject*, TQUORBaseListItem*, bool&, TListViewCadKey& Key) {
            Key = {&stammfile, "100", 1};
            c.change(Key);
        };
        EXPECT_TRUE(Captions(actions->BuildContextMenu()).empty());
    }
    // The hooks are process-wide and refer to local variables of this test, so they are removed
    // before it ends.
    SetListViewCadDrawingLookup(nullptr);
    SetCadOpenHook(nullptr);
    SetInfoMessageHook(oldInfo);
}

TEST_F(ActionsFixture, InListDialogEditsFollowTheColumnsAlignmentAndCheckBoxes) {
    struct Case {
        bool checkboxes;
        // The second edit starts at 6 + 100 - 2 = 104; check boxes shift it by 2 to 106.
        int secondLeft;  // x of column 1 (6 + 100, with check boxes + 2), right-aligned: - 2
    };
    for (const Case c : {Case{false, 104}, Case{true, 106}}) {
        SCOPED_TRACE(c.checkboxes ? "check boxes" : "no check boxes");
        auto v = MakeView(form);
        v->SetCheckboxes(c.checkboxes);
        v->AddColumn("Text", 100);
        v->AddColumn("Preis", 100).Alignment = taRightJustify;
        AddRow(*v, "a", 1, {"1,50"});
        TQuorListViewActions* actions = ListViewActions(v.get());
        // Two columns of 100 count 200 each and just fit the 400 pixels MakeView gives the view,
        // so the dialog is the one over the row.
        ASSERT_FALSE(actions->EditDialogIsSeparate());
        // Centred is neither of the expected values, so the checks fail if the callback never ran.
        TAlignment first = taCenter, second = taCenter;
        int left = -1;
        WhenDialogShows(actions, [&](TQuorSizedDialogForm* f) {
            first = DialogEdit(f, 0)->Alignment();
            second = DialogEdit(f, 1)->Alignment();
            left = DialogEdit(f, 1)->Left();
            f->AbortBtn()->Click();
        });
        actions->EditItemDlg(v->Items()->GetItem(0), false);
        EXPECT_EQ(first, taLeftJustify);
        EXPECT_EQ(second, taRightJustify);
        EXPECT_EQ(left, c.secondLeft);
    }
}

TEST_F(ActionsFixture, DialogIsTranslatedOnlyForOtherLanguages) {
    test::TempDir dir;
    const std::string log = (dir / "tr.log").string();
    SetTranslationLogFiles({}, log);
    auto v = MakeView(form);
    v->AddColumn("Text", 100);
    v->AddColumn("Ort", 100);
    v->AddColumn("Land", 100);
    AddRow(*v, "a", 1, {"b", "c"});
    TQuorListViewActions* actions = ListViewActions(v.get());
    // Counts the log lines that begin with "Form:"; rfind with position 0 tests the start only. A
    // log that does not exist yet gives 0.
    auto formLines = [&] {
        std::ifstream in(log);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind("Form:", 0) == 0;
        return n;
    };
    const tLanguageEnum old = ProgramLanguage;
    // German has to come first: the log only grows, so its count of 0 can be checked only before
    // the other language has written to it.
    for (tLanguageEnum lang : {lg_Deutsch, lg_Englisch}) {
        ProgramLanguage = lang;
        WhenDialogShows(actions, [](TQuorSizedDialogForm* f) { f->AbortBtn()->Click(); });
        actions->EditItemDlg(v->Items()->GetItem(0), false);
        if (lang == lg_Deutsch) {
            EXPECT_EQ(formLines(), 0) << "German: the form keeps its texts";
        }
    }
    ProgramLanguage = old;
    SetTranslationLogFiles({}, {});
    EXPECT_GT(formLines(), 0) << "another language translates the dialog";
}

// A data handler that swaps the view's model and frees the old one while the rows are exported
// or printed: the loop goes on with the model now shown, and nothing freed is read.
TEST_F(ActionsFixture, ExportAndPrintWithADataHandlerThatSwapsTheModel) {
    test::TempDir dir("lvswap");
    for (int path = 0; path < 2; ++path) {
        SCOPED_TRACE(path == 0 ? "export" : "print");
        auto v = MakeView(form);
        v->AddColumn("A", 80);
        // Both row lists are made without a view and belong to the test. SetItems only lends them,
        // which is why the handler can free the old one itself.
        auto old = std::make_unique<TQUORListItems>(nullptr, 0, 0);
        auto other = std::make_unique<TQUORListItems>(nullptr, 0, 0);
        for (int i = 0; i < 6; ++i) old->Add("old " + std::to_string(i));
        for (int i = 0; i < 3; ++i) other->Add("other " + std::to_string(i));
        v->SetItems(old.get());
        int swaps = 0;
        v->OnItemNeedData = [&](TObject*, TQUORBaseListItem*) {
            // Swaps on the first call only; later calls, for rows of the new list, just return.
            // The new list is set before the old one is freed, so the view never points at a
            // removed list.
            if (swaps++) return;
            v->SetItems(other.get());
            old.reset();
        };
        std::vector<std::string> lines;
        if (path == 0) {
            lines = ListViewActions(v.get())->ExportLines();
        } else {
            Printer().OutputFileName = (dir / "swap.pdf").string();
            ListViewActions(v.get())->Print("Kopf", false, lpoPortrait);
            Printer().OutputFileName.clear();
        }
        EXPECT_EQ(old, nullptr);
        EXPECT_EQ(v->Items(), other.get());
        if (path == 0) {
            // One header line and the three rows of the new list. The swap happens at the first
            // row, and the export still starts with "other 0" instead of skipping it.
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_EQ(lines[1], "other 0");
            EXPECT_EQ(lines[3], "other 2");
        }
        // The row lists are declared after the view and would be destroyed before it at the end of
        // the loop body. Freeing the view here keeps it from outliving the list it shows.
        v.reset();
    }
}

}  // namespace
}  // namespace quor
