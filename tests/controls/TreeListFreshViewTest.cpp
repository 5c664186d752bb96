// The tree list after changes shows what a view built fresh from the same rows shows: row
// heights that depend on what was set after a row was added (data for a measure handler,
// column texts of multi-line rows, captions, images, fonts), in both layouts, with rows added
// one at a time and in one update; measure handlers that change the rows while listed rows are
// measured again; a view style written from a timer while the button is down.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/TreeListReport.h"
#include "controls/TreeListView.h"
#include "forms/FormsTestSupport.h"
#include "platform/ui/Forms.h"

namespace quor::test {
namespace {

int gRowData = 0;  // its address marks rows as data rows

class TreeListFreshViewTest : public FormsTest {
 protected:
  void TearDown() override {
    forms.clear();
    QApplication::processEvents();
    FormsTest::TearDown();
  }
  // A view with two columns and a measure handler that reads data and image of a row.
  TTreeListviewBase* MakeView(TTreelistviewStyle Style) {
    auto f = std::make_unique<TForm>(nullptr);
    f->SetBounds(0, 0, 440, 340);
    auto* v = new TTreeListviewBase(f.get());
    v->SetParent(f.get());
    v->SetBounds(0, 0, 420, 320);
    v->AddColumn("Name", 200);
    v->AddColumn("Value", 180);
    v->SetItemHeightIconOnly(60);
    v->SetItemWidthIconOnly(90);
    v->SetViewStyle(Style);
    v->OnMeasureItem = [](TObject*, TTreeListItemBase* i, int& h) {
      if (i->Data()) h = 40;
      if (i->ImageIndex() == 5) h = std::max(h, 28);
    };
    forms.push_back(std::move(f));
    return v;
  }
  static void ShowView(TTreeListviewBase* V) {
    static_cast<TForm*>(V->Parent())->Show();
    QApplication::processEvents();
  }
  // The client area as painted, into Into (kept between calls: a grab per step would map and
  // unmap half a megabyte under the address sanitizer each time).
  static void PaintView(TTreeListviewBase* V, QImage& Into) {
    V->Handle()->repaint();
    const int b = V->BorderSize();
    const QSize size(V->ClientWidth(), V->ClientHeight());
    if (Into.size() != size) Into = QImage(size, QImage::Format_RGB32);
    V->Handle()->render(&Into, QPoint(), QRegion(b, b, size.width(), size.height()));
  }
  static QImage GrabView(TTreeListviewBase* V) {
    QImage img;
    PaintView(V, img);
    return img;
  }
  // Paints the view as a user would see it; what it shows is not looked at.
  static void Paint(TTreeListviewBase* V) {
    static QImage scratch;
    PaintView(V, scratch);
  }
  struct TShown {
    QImage Top, Bottom;
    int Range;
  };
  // The view at the top and scrolled to the end, and its scroll range.
  static TShown Shown(TTreeListviewBase* V) {
    TShown s;
    V->SetScrollPos({0, 0});
    s.Top = GrabView(V);
    s.Range = V->GetMaxScrollPos().Y;
    V->SetScrollPos({0, 1 << 20});
    s.Bottom = GrabView(V);
    V->SetScrollPos({0, 0});
    return s;
  }
  static TListItemsHandlerVSReport* ReportOf(TTreeListviewBase* V) {
    return static_cast<TListItemsHandlerVSReport*>(V->ItemsHandler());
  }

  std::vector<std::unique_ptr<TForm>> forms;
};

// Every kind of change that can change a row's height, made after the rows were shown (or,
// for "right after each add", on each row as it comes), against a view that gets the final
// rows before it is first shown.
TEST_F(TreeListFreshViewTest, AChangedViewShowsWhatAFreshViewShows) {
  constexpr int kRows = 60;
  using TRowStep = std::function<void(TTreeListItemBase*, int)>;
  using TChange = std::function<void(TTreeListviewBase*)>;
  struct Case {
    const char* name;
    TRowStep row;     // on each row right after its Add
    TChange change;   // after all rows were added (and shown)
  };
  auto item = [](TTreeListviewBase* v, int i) { return v->Items()->GetItem(i); };
  const std::vector<Case> cases = {
      {"data set right after each add", [](TTreeListItemBase* r, int i) { if (i % 2) r->SetData(&gRowData); }, nullptr},
      {"data set on a middle row", nullptr, [&](TTreeListviewBase* v) { item(v, 7)->SetData(&gRowData); }},
      {"data cleared on a row", [](TTreeListItemBase* r, int) { r->SetData(&gRowData); },
       [&](TTreeListviewBase* v) { item(v, 3)->SetData(nullptr); }},
      {"a multi-line row's column text grows to three lines",
       [](TTreeListItemBase* r, int) {
         r->SetSingleLine(false);
         r->SetColText(1, "v");
       },
       [&](TTreeListviewBase* v) { item(v, 5)->SetColText(1, "a\nb\nc"); }},
      {"the last row's multi-line caption grows", [](TTreeListItemBase* r, int) { r->SetSingleLine(false); },
       [&](TTreeListviewBase* v) { item(v, kRows - 1)->SetCaption("a\nb\nc"); }},
      {"a row made multi-line", [](TTreeListItemBase* r, int i) { r->SetCaption("x\ny " + std::to_string(i)); },
       [&](TTreeListviewBase* v) { item(v, 9)->SetSingleLine(false); }},
      {"an image set", nullptr, [&](TTreeListviewBase* v) { item(v, 2)->SetImageIndex(5); }},
      {"a row's font grows", nullptr,
       [&](TTreeListviewBase* v) {
         item(v, 4)->Font().SetCustomFont(true);
         item(v, 4)->Font().SetSize(22);
       }},
  };
  for (TTreelistviewStyle style : {tvsReport, tvsIcon})
    for (bool bulk : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (bulk ? ", added in one update" : ", added one at a time") +
                     (style == tvsReport ? ", report" : ", icons"));
        auto addRows = [&](TTreeListviewBase* v, bool paintBetween) {
          for (int i = 0; i < kRows; ++i) {
            TTreeListItemBase* r = v->Items()->Add("row " + std::to_string(i));
            if (c.row) c.row(r, i);
            if (paintBetween && i % 20 == 19) Paint(v);
          }
        };
        TTreeListviewBase* changed = MakeView(style);
        ShowView(changed);
        if (bulk) {
          changed->Items()->BeginUpdate();
          addRows(changed, false);
          changed->Items()->EndUpdate();
        } else {
          addRows(changed, true);
        }
        Paint(changed);
        if (c.change) c.change(changed);
        const TShown got = Shown(changed);

        TTreeListviewBase* fresh = MakeView(style);
        fresh->Items()->BeginUpdate();
        addRows(fresh, false);
        fresh->Items()->EndUpdate();
        if (c.change) c.change(fresh);
        ShowView(fresh);
        const TShown want = Shown(fresh);

        EXPECT_EQ(got.Range, want.Range);
        EXPECT_TRUE(got.Top == want.Top) << "the top of the view";
        EXPECT_TRUE(got.Bottom == want.Bottom) << "the end of the view";
        forms.clear();
      }
}

// Multi-line rows are as high as their highest column text: a column added or removed after
// the rows were shown measures them again, as a view built with the final columns does.
TEST_F(TreeListFreshViewTest, AColumnAddedOrRemovedMeasuresMultiLineRowsAgain) {
  constexpr int kRows = 40;
  auto build = [&](int Columns) {
    TTreeListviewBase* v = MakeView(tvsReport);
    while (v->Columns()->Count() < Columns) v->AddColumn("Extra", 80);
    v->Items()->BeginUpdate();
    for (int i = 0; i < kRows; ++i) {
      TTreeListItemBase* r = v->Items()->Add("row " + std::to_string(i));
      r->SetSingleLine(false);
      r->SetColText(1, "v");
      r->SetColText(2, "a\nb\nc");
    }
    v->Items()->EndUpdate();
    ShowView(v);
    return v;
  };
  for (bool add : {true, false}) {
    SCOPED_TRACE(add ? "a third column added" : "the third column removed");
    TTreeListviewBase* changed = build(add ? 2 : 3);
    Paint(changed);
    if (add)
      changed->AddColumn("Extra", 80);
    else
      changed->Columns()->Delete(2);
    const TShown got = Shown(changed);
    TTreeListviewBase* fresh = build(add ? 3 : 2);
    const TShown want = Shown(fresh);
    EXPECT_EQ(got.Range, want.Range);
    EXPECT_TRUE(got.Top == want.Top) << "the top of the view";
    EXPECT_TRUE(got.Bottom == want.Bottom) << "the end of the view";
    for (int pos : {0, want.Range / 2, want.Range}) {
      changed->SetScrollPos({0, pos});
      fresh->SetScrollPos({0, pos});
      for (int y = 0; y < fresh->ClientHeight(); y += 7) {
        TTreeListItemBase* a = changed->GetItemAt(40, y);
        TTreeListItemBase* b = fresh->GetItemAt(40, y);
        ASSERT_EQ(a ? a->Index() : -1, b ? b->Index() : -1) << "hit test at " << y << ", scrolled to " << pos;
      }
    }
    forms.clear();
  }
}

// Measure handlers that change the rows while a listed row is measured again: the view ends up
// as a fresh index of what they left, and a throwing one leaves the control usable.
TEST_F(TreeListFreshViewTest, MeasureHandlersThatChangeTheRowsWhileAListedRowIsMeasured) {
  struct Case {
    const char* name;
    std::function<void(TTreeListviewBase*, TTreeListItemBase*)> step;  // once, at the changed row
    bool throws;
  };
  const std::vector<Case> cases = {
      {"sets a tag on the measured row", [](TTreeListviewBase*, TTreeListItemBase* i) { i->SetTag(7); }, false},
      {"clears the measured row's data", [](TTreeListviewBase*, TTreeListItemBase* i) { i->SetData(nullptr); }, false},
      {"appends a row", [](TTreeListviewBase* v, TTreeListItemBase*) { v->Items()->Add("late")->SetData(&gRowData); },
       false},
      {"deletes the measured row", [](TTreeListviewBase*, TTreeListItemBase* i) { i->Delete(); }, false},
      {"deletes a row above", [](TTreeListviewBase* v, TTreeListItemBase*) { v->Items()->Delete(0); }, false},
      {"asks for the row's rectangle", [](TTreeListviewBase* v, TTreeListItemBase* i) { v->ItemDisplayRect(i, drBounds); },
       false},
      {"throws", [](TTreeListviewBase*, TTreeListItemBase*) { throw std::runtime_error("measure"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTreeListviewBase* v = MakeView(tvsReport);
    for (int i = 0; i < 30; ++i) v->Items()->Add("row " + std::to_string(i));
    ShowView(v);
    Paint(v);
    TTreeListItemBase* target = v->Items()->GetItem(5);
    bool fired = false;
    v->OnMeasureItem = [&](TObject*, TTreeListItemBase* i, int& h) {
      if (i->Data()) h = 40;
      if (fired || i != target || !i->Data()) return;
      fired = true;
      c.step(v, i);
    };
    if (c.throws)
      EXPECT_THROW(target->SetData(&gRowData), std::runtime_error);
    else
      target->SetData(&gRowData);
    EXPECT_TRUE(fired);
    const QImage shown = GrabView(v);
    const int range = v->GetMaxScrollPos().Y;
    const std::vector<TListItemsHandlerVSReport::TRow> kept = ReportOf(v)->Rows();
    v->ChangeParts(tlp::ItemsSize);
    const auto& fresh = ReportOf(v)->Rows();
    ASSERT_EQ(kept.size(), fresh.size());
    for (size_t r = 0; r < fresh.size(); ++r) {
      EXPECT_EQ(kept[r].Item, fresh[r].Item) << r;
      EXPECT_EQ(kept[r].Top, fresh[r].Top) << r;
      EXPECT_EQ(kept[r].Height, fresh[r].Height) << r;
    }
    EXPECT_EQ(range, v->GetMaxScrollPos().Y);
    EXPECT_TRUE(GrabView(v) == shown);
    forms.clear();
  }
}

// A view style written from a timer while the button is down in the report: it applies at the
// mouse-up, and the click the button began reaches OnItemClick once. The events go through the
// application (the platform's own button state does not see them); a mouse-up another window
// takes (a modal dialog) ends the hold.
TEST_F(TreeListFreshViewTest, ViewStyleWrittenFromATimerUnderAPressedButtonAppliesAtMouseUp) {
  TTreeListviewBase* v = MakeView(tvsReport);
  for (int i = 0; i < 5; ++i) v->Items()->Add("row " + std::to_string(i));
  ShowView(v);
  TTreeListItemBase* b = v->Items()->GetItem(1);
  const TRect r = v->ItemDisplayRect(b, drBounds);
  const int border = v->BorderSize();
  const QPointF at(40 + border, (r.Top + r.Bottom) / 2 + border);
  QWidget* w = v->Handle();
  int clicks = 0, changes = 0;
  v->OnItemClick = [&](TObject*, TTreeListItemBase* i) { clicks += i == b ? 1 : 100; };
  v->OnChangeViewStyle = [&](TObject*) { ++changes; };
  auto send = [](QWidget* To, QEvent::Type Type, QPointF At, Qt::MouseButtons Buttons) {
    QMouseEvent e(Type, At, To->mapToGlobal(At), Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(To, &e);
  };
  auto writeStyleFromATimer = [&](TTreelistviewStyle Style) {
    QTimer::singleShot(0, w, [&, Style] { v->SetViewStyle(Style); });
    QApplication::processEvents();
  };

  send(w, QEvent::MouseMove, at, Qt::NoButton);
  send(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
  writeStyleFromATimer(tvsIcon);
  EXPECT_EQ(v->ViewStyle(), tvsReport) << "held while the button is down";
  send(w, QEvent::MouseMove, at + QPointF(1, 0), Qt::LeftButton);
  EXPECT_EQ(v->ViewStyle(), tvsReport);
  send(w, QEvent::MouseButtonRelease, at + QPointF(1, 0), Qt::NoButton);
  EXPECT_EQ(clicks, 1) << "the click completes once";
  EXPECT_EQ(v->ViewStyle(), tvsIcon) << "applied at mouse up";
  EXPECT_EQ(changes, 1);

  // Another window takes the mouse-up: the next write applies at once.
  v->SetViewStyle(tvsReport);
  const TRect r2 = v->ItemDisplayRect(b, drBounds);
  const QPointF at2(40 + border, (r2.Top + r2.Bottom) / 2 + border);
  send(w, QEvent::MouseMove, at2, Qt::NoButton);
  send(w, QEvent::MouseButtonPress, at2, Qt::LeftButton);
  TForm other(nullptr);
  other.SetBounds(500, 0, 100, 100);
  other.Show();
  send(other.Handle(), QEvent::MouseButtonRelease, QPointF(5, 5), Qt::NoButton);
  writeStyleFromATimer(tvsIcon);
  EXPECT_EQ(v->ViewStyle(), tvsIcon) << "the button is up";
}

}  // namespace
}  // namespace quor::test
