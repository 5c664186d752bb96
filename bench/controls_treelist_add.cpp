// Rows added one at a time (one Add call each, no update around them) to a shown tree list:
// 10,000 against 100,000. The time must grow about linearly (the ratio near 10, not 100).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/TreeListView.h"
#include "platform/ui/Forms.h"

using namespace quor;

namespace {

double AddRows(TForm& Form, int N) {
  auto* lv = new TTreeListviewBase(&Form);
  lv->SetParent(&Form);
  lv->SetBounds(0, 0, 800, 600);
  lv->AddColumn("Name", 300);
  QApplication::processEvents();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < N; ++i) lv->Items()->Add("Row " + std::to_string(i));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  QApplication::processEvents();
  delete lv;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setvbuf(stdout, nullptr, _IONBF, 0);
  QApplication app(argc, argv);
  TApplication::Initialize();
  TForm form(nullptr);
  form.SetBounds(0, 0, 820, 620);
  form.Show();
  // Best of three: the machine's other load only ever adds time.
  double small = 1e300, large = 1e300;
  for (int r = 0; r < 3; ++r) small = std::min(small, AddRows(form, 10000));
  for (int r = 0; r < 3; ++r) large = std::min(large, AddRows(form, 100000));
  std::printf("%-28s %10.3f ms\n", "10,000 single Add calls", small);
  std::printf("%-28s %10.3f ms\n", "100,000 single Add calls", large);
  std::printf("%-28s %10.2fx\n", "ratio", large / small);
  return 0;
}
