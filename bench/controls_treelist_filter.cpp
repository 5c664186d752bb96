// Word filter of the application tree list view against Qt's QSortFilterProxyModel over a
// QStandardItemModel shown in a QTreeView, in the same run: 100,000 rows (1,000 groups of 99
// rows, three text columns), offscreen. Both sides match the same way (every word, lower-cased,
// in one column text; parents of matches stay visible) and both lay the view out afterwards.
// Prints each filter's time for both and the ratio ours / Qt (below 1 is faster than Qt).
#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListHandler.h"
#include "platform/ui/Forms.h"

using namespace quor;
using quor::bench::Best;
using quor::bench::Ms;

namespace {

constexpr int kGroups = 1000, kPerGroup = 99;

const char* kWords[] = {"Fenster", "Tuer", "Profil", "Glas", "Beschlag", "Dichtung", "Rahmen", "Fluegel"};

std::string Text(int Row, int Column) {
  return std::string(kWords[(Row * 7 + Column * 3) % 8]) + " " + std::to_string(Row % 997) + " " +
         kWords[(Row / 8 + Column) % 8] + " " + std::to_string(Row);
}

// The same rule as the view's: every word in one column text, without regard to case.
class WordFilterProxy : public QSortFilterProxyModel {
 public:
  void SetWords(const QString& Text) {
    fWords = Text.toLower().split(' ', Qt::SkipEmptyParts);
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override {
    if (fWords.isEmpty()) return true;
    const QAbstractItemModel* m = sourceModel();
    for (int c = 0; c < m->columnCount(Parent); ++c) {
      const QString t = m->index(Row, c, Parent).data().toString().toLower();
      if (std::all_of(fWords.begin(), fWords.end(), [&](const QString& w) { return t.contains(w); })) return true;
    }
    return false;
  }

 private:
  QStringList fWords;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  TForm form(nullptr);
  form.SetBounds(0, 0, 820, 620);
  auto* lv = new TQuorTreeListview(&form);
  lv->SetParent(&form);
  lv->SetBounds(0, 0, 800, 600);
  for (int c = 0; c < 3; ++c) lv->AddColumn("C" + std::to_string(c), 200);
  auto* root = lv->Items();
  root->BeginUpdate();
  int row = 0;
  for (int g = 0; g < kGroups; ++g) {
    TTreeListItemBase* group = root->Add("Gruppe " + std::to_string(g));
    for (int i = 0; i < kPerGroup; ++i, ++row) {
      TTreeListItemBase* item = group->Children()->Add(Text(row, 0));
      item->SetColText(1, Text(row, 1));
      item->SetColText(2, Text(row, 2));
    }
  }
  root->EndUpdate();
  form.Show();
  app.processEvents();

  QStandardItemModel model;
  model.setColumnCount(3);
  row = 0;
  for (int g = 0; g < kGroups; ++g) {
    auto* group = new QStandardItem(QString("Gruppe %1").arg(g));
    for (int i = 0; i < kPerGroup; ++i, ++row)
      group->appendRow({new QStandardItem(QString::fromStdString(Text(row, 0))),
                        new QStandardItem(QString::fromStdString(Text(row, 1))),
                        new QStandardItem(QString::fromStdString(Text(row, 2)))});
    model.appendRow(group);
  }
  WordFilterProxy proxy;
  proxy.setRecursiveFilteringEnabled(true);
  proxy.setSourceModel(&model);
  QTreeView view;
  view.setUniformRowHeights(true);
  view.setModel(&proxy);
  view.resize(800, 600);
  view.show();
  app.processEvents();

  std::printf("word filter over %d rows (%d groups), best of 5, ours vs QSortFilterProxyModel + QTreeView\n",
              root->TotalItemCount(), kGroups);
  std::printf("%-34s %12s %12s %8s %10s\n", "filter", "ours", "Qt", "ratio", "shown");
  const char* filters[] = {"profil 4711", "fenster", "glas rahmen", "zzz", ""};
  for (const char* f : filters) {
    int shown = 0;
    double ours = Best([&] {
      root->Filtern(ift_filter, f);
      lv->ItemsHandler()->ContentSize();
    });
    root->EnumItems([&](TTreeListItemBase* I, bool&) { shown += I->Visible() && I->Parent() != root; });
    double qt = Best([&] {
      proxy.SetWords(QString::fromUtf8(f));
      view.doItemsLayout();
    });
    std::string name = std::string("\"") + f + "\"";
    std::printf("%-34s %9.2f ms %9.2f ms %7.2fx %10d\n", name.c_str(), ours, qt, ours / qt, shown);
  }
  return 0;
}
