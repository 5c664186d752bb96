// The list view against handlers that reload the rows, free the preview or throw, driven by real
// key, mouse and paint events: no row is used after it was freed, and a throwing handler leaves
// the control working.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/ModalRefresh.h"
#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "forms/FormsTestSupport.h"
#include "platform/ui/Forms.h"
#include "support/UiTest.h"

namespace quor::test {
namespace {

// A preview that records what it was asked to show.
struct RecordingPreview : IListViewPreview {
    void SetNoPreview() override {}
    bool GetUseThread() const override { return false; }
    bool Empty() const override { return true; }
    void SetShowAllEnts(bool) override {}
    void ShowItem(TQUORBaseListItem* it) override {
        removedShown += it->Removed() ? 1 : 0;
        shown.push_back(it->Text());
    }
    std::vector<std::string> shown;
    int removedShown = 0;
};

// A preview that is a component, so that a handler can free it.
struct PanelPreview : TComponent, RecordingPreview {
    using TComponent::TComponent;
};

class ListViewHandlerTest : public FormsTest {
public:
    void SetUp() override {
        FormsTest::SetUp();
        reloads = 0;
        errors.clear();
        form = std::make_unique<TForm>(nullptr);
        form->SetName("FormH");
        form->SetBounds(100, 100, 500, 400);
        lv = new TQUORListView(form.get());
        lv->SetName("List1");
        lv->SetAutoSave(false);
        lv->SetParent(form.get());
        lv->SetBounds(10, 30, 400, 300);
        lv->AddColumn("Name", 120);
        lv->AddColumn("Value", 100);
        lv->PreviewInterval = 0;
        Fill("row", 5);
        Application->OnException = [this](TObject*, const std::exception& e) { errors.push_back(e.what()); };
        form->Show();
        QApplication::processEvents();
    }
    void TearDown() override {
        Application->OnException = nullptr;
        form.reset();
        QApplication::processEvents();
        FormsTest::TearDown();
    }
    void Fill(const std::string& Prefix, int N) {
        for (int i = 0; i < N; ++i) {
            std::string text = Prefix, sub = "v";
            text += std::to_string(i);
            sub += std::to_string(i);
            lv->Items()->Add(text)->AddSubItem(sub);
        }
    }
    // What applications do in their handlers: throw the rows away and load them again.
    void Reload(int N = 3) {
        ++reloads;
        lv->Items()->Clear();
        Fill("new", N);
    }
    QWidget* Viewport() const { return static_cast<QAbstractScrollArea*>(lv->Handle())->viewport(); }
    int RowY(int i) const { return lv->HeaderHeight() + i * lv->RowHeight() + lv->RowHeight() / 2; }
    void Key(int QtKey, const QString& Text = {}, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, QtKey, Mods, Text);
        QApplication::sendEvent(lv->Handle(), &press);
        QKeyEvent release(QEvent::KeyRelease, QtKey, Mods, Text);
        QApplication::sendEvent(lv->Handle(), &release);
    }
    void Click(int X, int Y, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
        QPointF at(X, Y);
        QMouseEvent down(QEvent::MouseButtonPress, at, Viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Mods);
        QApplication::sendEvent(Viewport(), &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, Viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Mods);
        QApplication::sendEvent(Viewport(), &up);
    }
    void Paint() { Viewport()->repaint(); }
    // A row handed to a handler must be a row of the list.
    void ExpectListed(TQUORBaseListItem* Item) {
        ASSERT_NE(Item, nullptr);
        EXPECT_FALSE(Item->Removed());
        EXPECT_GE(lv->Items()->IndexOf(Item), 0) << Item->Text();
    }

    std::unique_ptr<TForm> form;
    TQUORListView* lv = nullptr;
    std::vector<std::string> errors;
    int reloads = 0;
};

// Each path holds a row across a handler that reloads the rows; the handler reloads once.
TEST_F(ListViewHandlerTest, HandlersThatReloadTheRowsLeaveNoFreedRowBehind) {
    struct Case {
        const char* name;
        std::function<void(ListViewHandlerTest&)> arm;
        std::function<void(ListViewHandlerTest&)> drive;
    };
    auto reloadOnce = [](ListViewHandlerTest& t) {
        return [&t](TObject*, TQUORBaseListItem* it) {
            t.ExpectListed(it);
            if (t.reloads == 0) t.Reload();
        };
    };
    const Case cases[] = {
        {"Space on a multi-selection, check handler reloads",
         [&](ListViewHandlerTest& t) {
             t.lv->SetMultiSelect(true);
             t.Click(50, t.RowY(0));
             t.Click(50, t.RowY(1), Qt::ControlModifier);
             t.Click(50, t.RowY(2), Qt::ControlModifier);
             t.lv->OnChangeChecked = reloadOnce(t);
         },
         [](ListViewHandlerTest& t) { t.Key(Qt::Key_Space, " "); }},
        {"click on a check box, check handler reloads",
         [&](ListViewHandlerTest& t) {
             t.lv->SetCheckboxes(true);
             t.lv->ColumnHotspot = true;
             t.lv->OnChangeChecked = reloadOnce(t);
             t.lv->OnClickItemColumn = [&t](TObject*, TQUORBaseListItem* it, int) { t.ExpectListed(it); };
         },
         [](ListViewHandlerTest& t) { t.Click(t.lv->CheckBoxHitRect().Left + 2, t.RowY(1)); }},
        {"paint, data handler reloads",
         [&](ListViewHandlerTest& t) { t.lv->OnItemNeedData = reloadOnce(t); },
         [](ListViewHandlerTest& t) { t.Paint(); }},
        {"paint, data handler reloads to fewer rows",
         [&](ListViewHandlerTest& t) {
             t.lv->OnItemNeedData = [&t](TObject*, TQUORBaseListItem* it) {
                 t.ExpectListed(it);
                 if (t.reloads == 0 && it->Text() == "row2") t.Reload(1);
             };
         },
         [](ListViewHandlerTest& t) { t.Paint(); }},
        {"paint, drawing handler reloads",
         [&](ListViewHandlerTest& t) {
             t.lv->OnDrawItem = [&t](TObject*, TQUORBaseListItem* it, const TRect&, bool) {
                 t.ExpectListed(it);
                 if (t.reloads == 0) t.Reload();
             };
         },
         [](ListViewHandlerTest& t) { t.Paint(); }},
        {"type-ahead, data handler reloads",
         [&](ListViewHandlerTest& t) {
             t.lv->AutoGotoKey = true;
             t.lv->OnItemNeedData = reloadOnce(t);
         },
         [](ListViewHandlerTest& t) {
             t.Key(Qt::Key_N, "n");
             EXPECT_EQ(t.lv->Selected() ? t.lv->Selected()->Text() : "", "new0");
         }},
        {"export, data handler reloads",
         [&](ListViewHandlerTest& t) {
             t.lv->SetActions(std::make_unique<TQuorListViewActions>(t.lv));
             t.lv->OnItemNeedData = reloadOnce(t);
         },
         [](ListViewHandlerTest& t) {
             auto lines = ListViewActions(t.lv)->ExportLines();
             ASSERT_EQ(lines.size(), 4u);
             EXPECT_EQ(lines[1].substr(0, 4), "new0");
             EXPECT_EQ(lines[3].substr(0, 4), "new2");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arm(*this);
        c.drive(*this);
        EXPECT_EQ(reloads, 1);
        EXPECT_TRUE(errors.empty());
        // The control goes on: every selected position is a row, and it paints the new rows.
        for (int i = 0; i < lv->Items()->count(); ++i) (void)lv->IsIndexSelected(i);
        EXPECT_LE(lv->SelCount(), lv->Items()->count());
        Paint();
        EXPECT_EQ(lv->PlatformCount(), lv->Items()->count());
    }
}

// A preview handler that reloads the rows and leaves them to draw themselves, and one that frees
// the preview panel: the view neither shows a freed row nor uses the freed panel.
TEST_F(ListViewHandlerTest, PreviewHandlersThatReloadOrFreeThePanel) {
    RecordingPreview preview;
    lv->SetPreview(&preview);
    lv->OnNeedPreview = [&](TObject*, TQUORBaseListItem* it, IListViewPreview*, bool& handled) {
        ExpectListed(it);
        if (reloads == 0) Reload();
        handled = false;
    };
    Click(50, RowY(1));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(preview.removedShown, 0);
    for (const std::string& t : preview.shown) EXPECT_EQ(t.substr(0, 3), "new");
    Click(50, RowY(2));
    EXPECT_EQ(preview.shown.back(), "new2");
    lv->SetPreview(nullptr);

    auto* panel = new PanelPreview(form.get());
    lv->SetPreview(panel);
    int asked = 0;
    lv->OnNeedPreview = [&](TObject*, TQUORBaseListItem*, IListViewPreview* p, bool& handled) {
        ++asked;
        delete dynamic_cast<PanelPreview*>(p);
        handled = false;
    };
    Click(50, RowY(0));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(lv->Preview(), nullptr);
    Click(50, RowY(1));
    EXPECT_EQ(asked, 1) << "no preview, no preview handler";
    EXPECT_TRUE(errors.empty());
}

// A handler throws once: the exception reaches the application's handling, and the next paint,
// click and hint work and fire their events once.
TEST_F(ListViewHandlerTest, AfterAHandlerThrowsTheNextPaintClickAndHintWork) {
    struct Counts {
        int data = 0, draw = 0, selected = 0, checked = 0, hint = 0;
    } n;
    bool throwData = false, throwDraw = false, throwChecked = false, throwHint = false;
    auto arm = [&] {
        n = {};
        errors.clear();
    };
    lv->SetCheckboxes(true);
    lv->SetShowOwnHint(true);
    lv->OnItemNeedData = [&](TObject*, TQUORBaseListItem* it) {
        ++n.data;
        if (throwData && it->Text() == "row0") {
            throwData = false;
            throw std::runtime_error("data");
        }
    };
    lv->OnDrawItem = [&](TObject*, TQUORBaseListItem*, const TRect&, bool) {
        ++n.draw;
        if (throwDraw) {
            throwDraw = false;
            throw std::runtime_error("draw");
        }
    };
    lv->OnChangeSelected = [&](TObject*, TQUORBaseListItem*) { ++n.selected; };
    lv->OnChangeChecked = [&](TObject*, TQUORBaseListItem*) {
        ++n.checked;
        if (throwChecked) {
            throwChecked = false;
            throw std::runtime_error("checked");
        }
    };
    lv->OnShowHint = [&](TQUORBaseListItem*, int, int, std::string& text) {
        ++n.hint;
        text = "hint";
        if (throwHint) {
            throwHint = false;
            throw std::runtime_error("hint");
        }
    };
    const int rows = lv->Items()->count();
    auto hint = [&](int Row) {
        TPoint at = lv->ClientToScreen({60, RowY(Row)});
        SetListCursorPosHook([at] { return at; });
        QPointF p(60, RowY(Row));
        QMouseEvent move(QEvent::MouseMove, p, Viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &move);
        try {
            lv->ShowItemHintTimerFired();
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    };

    // A data handler throws during a paint: the row stops ignoring its changes.
    arm();
    throwData = true;
    Paint();
    EXPECT_EQ(errors, std::vector<std::string>{"data"});
    arm();
    Paint();
    EXPECT_EQ(n.draw, rows) << "every row painted once";
    Click(lv->CheckBoxHitRect().Left + 2, RowY(0));
    EXPECT_EQ(n.selected, 1);
    EXPECT_EQ(n.checked, 1) << "row 0 reports its check again";

    // A drawing handler throws: the canvas lets go of the paint.
    arm();
    throwDraw = true;
    Paint();
    EXPECT_EQ(errors, std::vector<std::string>{"draw"});
    arm();
    Paint();
    EXPECT_EQ(n.draw, rows);
    EXPECT_TRUE(errors.empty());

    // A check handler throws under Space on a multi-selection: the update it ran in ends.
    lv->SetMultiSelect(true);
    Click(50, RowY(1));
    Click(50, RowY(2), Qt::ControlModifier);
    arm();
    throwChecked = true;
    Key(Qt::Key_Space, " ");
    EXPECT_EQ(errors, std::vector<std::string>{"checked"});
    EXPECT_EQ(lv->InUpdate(), 0);
    arm();
    Click(50, RowY(3));
    EXPECT_EQ(n.selected, 1) << "selection events fire again";
    Paint();
    EXPECT_EQ(n.draw, rows);

    // A hint handler throws: the next hint shows.
    arm();
    throwHint = true;
    hint(1);
    EXPECT_EQ(errors, std::vector<std::string>{"hint"});
    arm();
    hint(2);
    EXPECT_EQ(n.hint, 1);
    EXPECT_TRUE(lv->ItemHintShowing());
    SetListCursorPosHook(nullptr);
}

// A check handler that swaps the view's model (Space on a multiple selection, CheckAll): the
// update the view opened is closed on the model it ends up with, and on the old one too, so the
// view follows both models afterwards.
TEST_F(ListViewHandlerTest, ACheckHandlerThatSwapsTheModelLeavesNoModelInUpdate) {
    for (int path = 0; path < 2; ++path) {
        SCOPED_TRACE(path == 0 ? "Space on a multiple selection" : "CheckAll");
        TearDown();
        SetUp();
        TQUORListItems other(nullptr, 0, 0);
        for (int i = 0; i < 2; ++i) other.Add("other " + std::to_string(i));
        lv->SetMultiSelect(true);
        lv->SetCheckboxes(true);
        Click(50, RowY(0));
        Click(50, RowY(1), Qt::ControlModifier);
        int swaps = 0;
        lv->OnChangeChecked = [&](TObject*, TQUORBaseListItem*) {
            if (swaps++ == 0) lv->SetItems(&other);
        };
        if (path == 0)
            Key(Qt::Key_Space, " ");
        else
            lv->CheckAll(true);
        EXPECT_GE(swaps, 1);
        ASSERT_EQ(lv->Items(), &other);
        other.Add("other 2");
        Paint();
        EXPECT_EQ(lv->PlatformCount(), 3);
        lv->SetItems(nullptr);
        lv->Items()->Add("row 5");
        Paint();
        EXPECT_EQ(lv->PlatformCount(), 6) << "the view's own model is out of update";
        lv->SetItems(nullptr);
    }
}

// An image handler that deletes a column while the row is painted: the paint stops at the
// column that is gone instead of throwing, and the next paint shows the columns left.
TEST_F(ListViewHandlerTest, AnImageHandlerThatDeletesAColumnWhilePainting) {
    int deleted = 0;
    lv->OnNeedItemImage = [&](TObject*, TQUORBaseListItem*, int, bool, TBitmap*&) {
        if (deleted++ == 0) lv->DeleteColumn(1);
    };
    Paint();
    QApplication::processEvents();
    EXPECT_GT(deleted, 0);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(lv->ColumnsCount(), 1);
    Paint();
    EXPECT_EQ(lv->PlatformCount(), 5);
}

// A check handler that opens a modal dialog with a refresh timer that reloads the rows: only the
// rows held stay (the click's row, which it still tests with Removed(); the row a paint inside
// the dialog frees, held until that paint ends); everything else goes at once.
TEST_F(ListViewHandlerTest, ReloadsUnderALongModalDialogParkOnlyTheRowsItFound) {
    lv->SetCheckboxes(true);
    lv->ColumnHotspot = true;
    TQUORBaseListItem* held = nullptr;
    size_t most = 0;
    int ticks = 0, paintReloads = 0, seenRemoved = 0;
    bool inPaint = false;
    lv->OnDrawItem = [&](TObject*, TQUORBaseListItem* it, const TRect&, bool) {
        if (!inPaint) return;
        inPaint = false;
        ++paintReloads;
        Reload(300);
        if (it->Removed()) ++seenRemoved;  // the drawn row, made under the dialog, is still readable
    };
    lv->OnChangeChecked = [&](TObject*, TQUORBaseListItem* it) {
        if (held) return;
        held = it;
        RunModalDialogWithRefresh(40, [&](int tick) {
            most = std::max(most, lv->Items()->ParkedCount());
            ticks = tick;
            if (tick % 2) {
                Reload(300);
            } else {
                inPaint = true;
                Paint();
            }
        });
        EXPECT_TRUE(held->Removed()) << "the row the click holds is still there to ask";
    };
    Click(lv->CheckBoxHitRect().Left + 2, RowY(1));
    EXPECT_EQ(ticks, 40);
    EXPECT_GE(paintReloads, 10);
    EXPECT_EQ(seenRemoved, paintReloads);
    EXPECT_LE(most, 2u) << "no more than the rows held";
    EXPECT_EQ(lv->Items()->ParkedCount(), 0u);
    EXPECT_EQ(lv->Items()->count(), 300);
    EXPECT_TRUE(errors.empty());
    Paint();
}

}  // namespace
}  // namespace quor::test
