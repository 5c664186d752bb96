// Icon layout of the tree list against Qt's QListView in icon mode, in the same run: 10,000
// tiles of 150 x 150 at 800 x 600 pixels, offscreen. Prints each step's time for both and the
// ratio ours / Qt (below 1 is faster than Qt). Then one repaint of the control in the icon
// view at 10,000 and 100,000 tiles, still and while scrolling, with the measure handler's
// calls per repaint.
#include <QApplication>
#include <QListView>
#include <QStandardItemModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "bench/BenchClock.h"
#include "controls/TreeListIcon.h"
#include "controls/TreeListView.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"

using namespace quor;
using quor::bench::Best;
using quor::bench::Ms;

namespace {

constexpr int kTiles = 10000, kW = 800, kH = 600, kHits = 100000;

void Row(const char* Name, double Ours, double Qt) {
  std::printf("%-40s %10.3f us %10.3f us %8.2fx\n", Name, Ours * 1000, Qt * 1000, Ours / Qt);
}

}  // namespace

// The control itself in the icon view, repainted as the window system asks for it.
void ControlRepaint(int Tiles) {
  TForm form(nullptr);
  form.SetBounds(0, 0, kW + 20, kH + 20);
  auto* lv = new TTreeListviewBase(&form);
  lv->SetParent(&form);
  lv->SetBounds(0, 0, kW, kH);
  lv->Items()->BeginUpdate();
  for (int i = 0; i < Tiles; ++i) lv->Items()->Add("Tile " + std::to_string(i));
  lv->Items()->EndUpdate();
  long measured = 0;
  lv->OnMeasureItem = [&](TObject*, TTreeListItemBase*, int&) { ++measured; };
  lv->SetViewStyle(tvsIcon);
  form.Show();
  QApplication::processEvents();
  auto repaint = [&] { lv->Handle()->repaint(); };
  repaint();
  measured = 0;
  double still = Best(repaint, 20);
  const double perStill = static_cast<double>(measured) / 100;
  int y = 0;
  const int maxY = lv->GetMaxScrollPos().Y;
  auto scrolled = [&] {
    y = (y + 37) % std::max(1, maxY);
    lv->SetScrollPos({0, y});
    repaint();
  };
  measured = 0;
  double moving = Best(scrolled, 20);
  const double perMoving = static_cast<double>(measured) / 100;
  char name[64];
  std::snprintf(name, sizeof name, "repaint, %d tiles", Tiles);
  std::printf("%-40s %10.3f ms   measure calls per repaint %8.1f\n", name, still, perStill);
  std::snprintf(name, sizeof name, "repaint while scrolling, %d tiles", Tiles);
  std::printf("%-40s %10.3f ms   measure calls per repaint %8.1f\n", name, moving, perMoving);
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TApplication::Initialize();
  ControlRepaint(10000);
  ControlRepaint(100000);

  TForm form(nullptr);
  auto* lv = new TTreeListviewBase(&form);
  lv->SetBounds(0, 0, kW, kH);
  for (int i = 0; i < kTiles; ++i) lv->Items()->Add("Tile " + std::to_string(i));
  TListItemsHandlerVSIcon icon(lv);
  icon.SetBounds(Rect(0, 0, kW, kH));

  QStandardItemModel model;
  for (int i = 0; i < kTiles; ++i) model.appendRow(new QStandardItem(QString("Tile %1").arg(i)));
  QListView view;
  view.setViewMode(QListView::IconMode);
  view.setResizeMode(QListView::Adjust);
  view.setUniformItemSizes(true);
  view.setGridSize(QSize(160, 160));
  view.setModel(&model);
  view.resize(kW, kH);
  view.show();
  QApplication::processEvents();

  std::printf("%-40s %13s %13s %9s\n", "step (10,000 tiles)", "ours", "QListView", "ratio");
  // Layout after a width change (ours: one flow layout; Qt: its own relayout).
  int w = kW;
  double oursLayout = Best([&] {
    w = w == kW ? kW - 40 : kW;
    icon.SetBounds(Rect(0, 0, w, kH));
    icon.Tiles();
  });
  double qtLayout = Best([&] {
    w = w == kW ? kW - 40 : kW;
    view.resize(w, kH);
    view.doItemsLayout();
  });
  Row("layout after a width change", oursLayout, qtLayout);
  icon.SetBounds(Rect(0, 0, kW, kH));
  view.resize(kW, kH);
  view.doItemsLayout();
  QApplication::processEvents();

  unsigned seed = 1;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  volatile intptr_t sink = 0;
  double oursHit = Best([&] { sink = sink + reinterpret_cast<intptr_t>(icon.GetItemAt(next() % kW, next() % kH)); }, kHits);
  double qtHit = Best([&] { sink = sink + view.indexAt(QPoint(next() % kW, next() % kH)).row(); }, kHits);
  Row("hit test (per call)", oursHit, qtHit);

  double oursRect = Best([&] { sink = sink + icon.GetItemRect(lv->Items()->GetItem(next() % kTiles), drBounds).Top; }, kHits);
  double qtRect = Best([&] { sink = sink + view.visualRect(model.index(next() % kTiles, 0)).top(); }, kHits);
  Row("item rectangle (per call)", oursRect, qtRect);
  // A paint of the first screen: ours lays out afresh on every paint (measure answers may change).
  TBitmap picture(kW, kH);
  double oursPaint = Best([&] { icon.PaintTo(picture.Canvas()); }, 20);
  double qtPaint = Best([&] { view.viewport()->repaint(); }, 20);
  Row("paint of one screen", oursPaint, qtPaint);
  std::printf("layout runs of ours: %d\n", icon.LayoutRuns());
  return 0;
}
