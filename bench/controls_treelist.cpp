// Tree list engine against Qt's QTreeView over a lazy QAbstractItemModel, in the same run:
// a million items (1,000 roots x 1,000 children), 800 x 600 pixels, offscreen. Prints each
// step's time for both and the ratio ours / Qt (below 1 is faster than Qt).
#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "controls/TreeListReport.h"
#include "controls/TreeListView.h"
#include "platform/ui/Forms.h"

using namespace quor;

namespace {

constexpr int kRoots = 1000, kChildren = 1000, kW = 800, kH = 600;

// Returns the mean time per call. Steps that change the state, such as expanding, keep Repeat at
// 1, since a second call would find the work already done.
double Ms(const std::function<void()>& Fn, int Repeat = 1) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < Repeat; ++i) Fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / Repeat;
}

// Best of five rounds of Repeat calls: the machine's other load only ever adds time.
double Best(const std::function<void()>& Fn, int Repeat) {
  double best = 1e300;
  for (int r = 0; r < 5; ++r) best = std::min(best, Ms(Fn, Repeat));
  return best;
}

// A Qt time of 0 means there is no counterpart: dashes are printed and the division is skipped.
void Row(const char* Name, double Ours, double Qt) {
  if (Qt > 0)
    std::printf("%-34s %10.3f ms %10.3f ms %8.2fx\n", Name, Ours, Qt, Ours / Qt);
  else
    std::printf("%-34s %10.3f ms %10s    %8s\n", Name, Ours, "-", "-");
}

// A lazy two-level model: row texts are computed when asked for.
class LazyModel : public QAbstractItemModel {
 public:
  // The internal id tells the levels apart without storing any node: 0 marks a root, and a child
  // carries its root's row plus 1. Child 98 of root 899 has id 900. Children get no indexes below
  // them, which ends the tree at two levels.
  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    if (row < 0 || column < 0 || column >= 3) return {};
    if (!parent.isValid()) return row < kRoots ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0) return {};
    return row < kChildren ? createIndex(row, column, quintptr(parent.row() + 1)) : QModelIndex();
  }
  // Undoes the encoding from index(): id 900 leads back to root row 899. The parent is given in
  // column 0, the only column for which rowCount reports children.
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
  }
  int rowCount(const QModelIndex& parent) const override {
    if (!parent.isValid()) return kRoots;
    if (parent.internalId() == 0 && parent.column() == 0) return kChildren;
    return 0;
  }
  int columnCount(const QModelIndex&) const override { return 3; }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole) return {};
    if (i.internalId() == 0) return QStringLiteral("Root %1 / %2").arg(i.row()).arg(i.column());
    return QStringLiteral("Item %1.%2 / %3").arg(i.internalId() - 1).arg(i.row()).arg(i.column());
  }
};

// A one-column list without children, used as the source for the sorting proxy. It keeps its own
// copy of the texts, so the proxy's sort reads ready strings.
class FlatModel : public QAbstractItemModel {
 public:
  explicit FlatModel(std::vector<QString> T) : fTexts(std::move(T)) {}
  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    return parent.isValid() || row >= static_cast<int>(fTexts.size()) ? QModelIndex() : createIndex(row, column);
  }
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  int rowCount(const QModelIndex& p) const override { return p.isValid() ? 0 : static_cast<int>(fTexts.size()); }
  int columnCount(const QModelIndex&) const override { return 1; }
  QVariant data(const QModelIndex& i, int role) const override {
    return role == Qt::DisplayRole ? QVariant(fTexts[static_cast<size_t>(i.row())]) : QVariant();
  }

 private:
  std::vector<QString> fTexts;
};

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before QApplication is built, which is when Qt picks its platform.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Without buffering each result appears as soon as its step is done, even if a later step runs
  // long or is broken off.
  setvbuf(stdout, nullptr, _IONBF, 0);
  QApplication app(argc, argv);
  TApplication::Initialize();

  TForm form(nullptr);
  form.SetBounds(0, 0, kW + 20, kH + 20);
  auto* lv = new TTreeListviewBase(&form);
  lv->SetParent(&form);
  lv->SetBounds(0, 0, kW, kH);
  lv->AddColumn("Name", 300);
  lv->AddColumn("Column 1", 200);
  lv->AddColumn("Column 2", 200);
  // Texts come lazily through OnData, as the Qt model computes them.
  lv->OnData = [](TObject*, TTreeListItemBase* i) {
    // A filled caption marks an item as done, so its texts are built only once however often it is
    // asked for.
    if (!i->Caption().empty()) return;
    // A root's parent list has no owner, which picks the "Root" text. Child 99 of root 899 becomes
    // "Item 899.99 / 0" in the first column.
    TTreeListItemBase* owner = i->Parent()->Owner();
    std::string t = owner ? "Item " + std::to_string(owner->Index()) + "." + std::to_string(i->Index())
                          : "Root " + std::to_string(i->Index());
    i->SetCaption(t + " / 0");
    i->SetColText(1, t + " / 1");
    i->SetColText(2, t + " / 2");
  };
  form.Show();

  QTreeView tv;
  tv.resize(kW, kH);
  // Lets QTreeView take one row's height for all rows instead of measuring each.
  tv.setUniformRowHeights(true);
  LazyModel model;
  tv.show();
  QApplication::processEvents();

  // repaint() paints before it returns, so the timing covers the painting itself; update() would
  // only schedule it.
  auto paintOurs = [&] { lv->Handle()->repaint(); };
  auto paintQt = [&] { tv.viewport()->repaint(); };

  std::printf("%-34s %13s %13s %9s\n", "step (1,000 x 1,000 items)", "tree list", "QTreeView", "ratio");
  // Only the counts are set here; the texts follow through OnData when they are needed.
  double ob = Ms([&] {
    lv->Items()->BeginUpdate();
    for (int r = 0; r < kRoots; ++r) lv->Items()->Add()->Children()->SetCount(kChildren);
    lv->Items()->EndUpdate();
  });
  double qb = Ms([&] {
    tv.setModel(&model);
    tv.header()->resizeSection(0, 300);
  });
  Row("build", ob, qb);
  // Pending layout work and the first paint of each side are done here, so they stay out of the
  // timed rounds.
  QApplication::processEvents();
  paintOurs();
  paintQt();
  Row("paint top (collapsed)", Best(paintOurs, 10), Best(paintQt, 10));

  auto* root500 = lv->Items()->GetItem(500);
  QModelIndex q500 = model.index(500, 0, {});
  Row("expand one node of 1,000 children", Ms([&] {
        root500->SetExpanded(true);
        paintOurs();
      }),
      Ms([&] {
        tv.expand(q500);
        paintQt();
      }));
  // Both trees go back to fully collapsed, so that expanding everything starts from the same
  // state.
  root500->SetExpanded(false);
  tv.collapse(q500);

  Row("expand all (1,000,000 rows)", Ms([&] {
        lv->Items()->ExpandAll(false);
        paintOurs();
      }),
      Ms([&] {
        // QTreeView::expandAll() does not come back within minutes at a million rows (its
        // layout pass builds a persistent index per row); each root expanded in turn does.
        for (int r = 0; r < kRoots; ++r) tv.expand(model.index(r, 0, {}));
        paintQt();
      }));
  lv->SetScrollPos({0, 0});
  tv.verticalScrollBar()->setValue(0);
  // Kept in a variable because the last line of output compares it with the paint at the bottom.
  double topOurs = Best(paintOurs, 10);
  Row("paint top", topOurs, Best(paintQt, 10));
  lv->SetScrollPos({0, lv->GetMaxScrollPos().Y / 2});
  tv.verticalScrollBar()->setValue(tv.verticalScrollBar()->maximum() / 2);
  // The jump brings up rows whose texts were not built yet. This untimed paint fills them, so the
  // timed ones measure painting alone.
  paintOurs();
  paintQt();
  Row("paint middle", Best(paintOurs, 10), Best(paintQt, 10));
  lv->SetScrollPos({0, lv->GetMaxScrollPos().Y});
  tv.verticalScrollBar()->setValue(tv.verticalScrollBar()->maximum());
  paintOurs();
  paintQt();
  double bottomOurs = Best(paintOurs, 10);
  Row("paint bottom", bottomOurs, Best(paintQt, 10));

  // Each timed call makes 1,000 lookups, so the printed milliseconds read as microseconds per
  // lookup.
  Row("hit test (bottom, x1000)", Best([&] {
        for (int y = 30; y < 30 + 1000; ++y) (void)lv->GetItemAt(10, 30 + y % 500);
      }, 10),
      Best([&] {
        for (int y = 30; y < 30 + 1000; ++y) (void)tv.indexAt(QPoint(10, y % 500));
      }, 10));

  // Down arrow at display row 900,000 (root 899, child 99 with 900 roots above it... the row of
  // root r is r * 1001, so row 900,000 is a child of root 899).
  TTreeListItemBase* start = lv->Items()->GetItem(899)->Children()->GetItem(98);
  // Root 899 is at row 899 * 1,001 = 899,899 counted from 0, its child 98 at 899,998, so the first
  // Down reaches the 900,000th row. Five rounds of ten presses move 50 rows on to child 148, still
  // inside the same root.
  lv->SetFocusedItem(start);
  QModelIndex qs = model.index(98, 0, model.index(899, 0, {}));
  tv.setCurrentIndex(qs);
  paintOurs();
  paintQt();
  Row("Down arrow at row 900,000", Best([&] {
        uint16_t k = VK_DOWN;
        lv->KeyDown(k, 0);
        paintOurs();
      }, 10),
      Best([&] {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(&tv, &e);
        paintQt();
      }, 10));

  Row("collapse all", Ms([&] {
        lv->Items()->CollapseAll(false);
        paintOurs();
      }),
      Ms([&] {
        tv.collapseAll();
        paintQt();
      }));

  // Loading queue: every item queued and handed out; each load finishes at once.
  double drain = Ms([&] {
    int n = 0;
    // One load at a time, and the handler finishes each item before it returns, so the step
    // measures the queue's own work and no waiting.
    lv->SetLoadItemDataMaxCoexistent(1);
    lv->SetOnLoadItemData([&](TObject*, TTreeListItemBase* i) {
      ++n;
      lv->LoadItemInfoFinished(i, false);
    });
    lv->LoadPendingItemData();
    // Prints only when the count is off: 1,000 roots with 1,000 children each make 1,000 * 1,001 =
    // 1,001,000 items.
    if (n != kRoots * (kChildren + 1)) std::printf("queue drained %d items\n", n);
  });
  // The handler refers to n, which ended with the timed function, so it must be removed before
  // another load can call it.
  lv->SetOnLoadItemData(nullptr);
  Row("queue drain (1,001,000 items)", drain, 0);

  // Sorting 100,000 siblings by text.
  std::mt19937 rng(7);
  std::vector<std::string> texts(100000);
  std::vector<QString> qtexts(100000);
  // Both sides get the same texts in the same order. With 100,000 draws from 1,000,000 numbers
  // some texts occur more than once, so the sort also meets equal keys.
  for (size_t i = 0; i < texts.size(); ++i) {
    texts[i] = "Row " + std::to_string(rng() % 1000000);
    qtexts[i] = QString::fromStdString(texts[i]);
  }
  auto* sortList = new TTreeListviewBase(&form);
  sortList->SetParent(&form);
  sortList->SetBounds(0, 0, kW, kH);
  sortList->AddColumn("Name", 300);
  sortList->Items()->BeginUpdate();
  sortList->Items()->SetCount(100000);
  // The captions are set before there is a sort column, so the filling pays nothing for ordering
  // and the timed SetSortColumn starts from unsorted rows.
  for (size_t i = 0; i < texts.size(); ++i) sortList->Items()->GetItem(static_cast<int>(i))->SetCaption(texts[i]);
  sortList->Items()->EndUpdate();
  FlatModel flat(qtexts);
  // Declared after its source model and so destroyed before it.
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&flat);
  proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
  Row("sort 100,000 siblings", Ms([&] { sortList->SetSortColumn(0); }), Ms([&] { proxy.sort(0); }));

  // A value near 1 means that painting does not get slower with the number of rows above the
  // visible ones. The lower bound keeps the division away from zero.
  std::printf("tree list paint bottom / paint top (expanded): %.2f\n", bottomOurs / std::max(1e-9, topOurs));
  return 0;
}
