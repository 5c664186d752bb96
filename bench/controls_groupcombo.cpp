// Opening the grouped tree combo with 10,000 rows (100 groups of 100) against a QComboBox whose
// popup is a QTreeView over a QStandardItemModel with the same rows, in the same run, offscreen.
// Prints each step's time for both and the ratio ours / Qt (below 1 is faster than Qt).
#include <QApplication>
#include <QComboBox>
#include <QStandardItemModel>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/Basics.Colors.h"
#include "base/Basics.h"
#include "controls/wingroupcombo.h"
#include "forms/winbasics.h"
#include "platform/ui/Forms.h"

using namespace quor;

namespace {

constexpr int kGroups = 100, kRows = 100;

double Ms(const std::function<void()>& Fn) {
  auto t0 = std::chrono::steady_clock::now();
  Fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Best of five rounds: the machine's other load only ever adds time.
double Best(const std::function<void()>& Fn) {
  double best = 1e300;
  for (int r = 0; r < 5; ++r) best = std::min(best, Ms(Fn));
  return best;
}

void Row(const char* Name, double Ours, double Qt) {
  std::printf("%-40s %10.3f ms %10.3f ms %8.2fx\n", Name, Ours, Qt, Ours / Qt);
}

std::string Caption(int G, int R) { return "RAL " + std::to_string(1000 + G) + "-" + std::to_string(R); }

void FillOurs(TQuorBaseGroupListCombo* C) {
  C->BeginUpdate();
  for (int g = 0; g < kGroups; ++g) {
    TTreeListItemBase* grp = C->Items()->Add([](TTreeListItemsBase* p) -> TTreeListItemBase* {
      auto* a = new TQuorAreaItem(p);
      a->SetCanSelect(false);
      a->SetExpanded(false);  // collapsed like the Qt tree's groups
      return a;
    });
    grp->SetCaption("Gruppe " + std::to_string(g));
    for (int r = 0; r < kRows; ++r) C->Items()->AddChild(grp, Caption(g, r))->SetTag(g * kRows + r);
  }
  C->EndUpdate();
}

void FillQt(QStandardItemModel& M) {
  M.clear();
  for (int g = 0; g < kGroups; ++g) {
    auto* grp = new QStandardItem(QString::fromStdString("Gruppe " + std::to_string(g)));
    grp->setSelectable(false);
    for (int r = 0; r < kRows; ++r) grp->appendRow(new QStandardItem(QString::fromStdString(Caption(g, r))));
    M.appendRow(grp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  (void)argc;
  (void)argv;
  TApplication::Initialize();
  InitializeBasics();
  InitializeColorStyle();
  InitializeWinBasics();

  TForm form(nullptr);
  form.SetBounds(100, 100, 400, 300);
  auto* c = new TQuorBaseGroupListCombo(&form);
  c->SetParent(&form);
  c->SetBounds(10, 10, 200, 21);
  c->OnLoad = [c](TObject*) { FillOurs(c); };
  form.Show();
  QApplication::processEvents();

  QWidget host;
  host.resize(400, 300);
  QComboBox box(&host);
  box.setGeometry(10, 10, 200, 21);
  auto* tree = new QTreeView;
  tree->setHeaderHidden(true);
  box.setView(tree);
  QStandardItemModel model;
  box.setModel(&model);
  host.show();
  QApplication::processEvents();

  std::printf("%-40s %13s %13s %9s\n", "10,000 rows in 100 groups", "ours", "Qt", "ratio");
  // Filling the rows on demand, opening on the row in the middle, painting, closing.
  double oursLoad = Best([&] {
    c->Clear();
    c->ReLoadNeeded();
    c->DropDown();
    c->SetSelectedTag(5050);
    c->GetDropDownWnd()->Repaint();
    QApplication::processEvents();
    c->DropUp(true);
  });
  double qtLoad = Best([&] {
    FillQt(model);
    tree->expand(model.index(50, 0));
    box.setRootModelIndex(model.index(50, 0));
    box.setCurrentIndex(50);
    box.setRootModelIndex(QModelIndex());
    box.showPopup();
    QApplication::processEvents();
    box.hidePopup();
  });
  Row("load + open at row 5,050 + close", oursLoad, qtLoad);
  // Opening and closing with the rows loaded.
  double oursOpen = Best([&] {
    c->DropDown();
    c->GetDropDownWnd()->Repaint();
    QApplication::processEvents();
    c->DropUp(true);
  });
  double qtOpen = Best([&] {
    box.showPopup();
    QApplication::processEvents();
    box.hidePopup();
  });
  Row("open + paint + close (loaded)", oursOpen, qtOpen);
  // Typing a prefix of a row deep in a collapsed group.
  for (TTreeListItemBase* g : *c->Items()) g->SetExpanded(false);
  double oursFind = Best([&] {
    c->Edit()->SetText("");
    c->ApplyKey(u'R');
    c->DropUp(true);
  });
  double qtFind = Best([&] { (void)model.findItems("R", Qt::MatchStartsWith | Qt::MatchRecursive); });
  Row("prefix search (first match)", oursFind, qtFind);
  return 0;
}
