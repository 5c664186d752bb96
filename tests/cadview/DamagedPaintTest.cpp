// A damaged drawing paints the same picture every time: what is painted comes from the file and
// from nothing else. Each damaged copy is read and painted twice, the second time after the heap
// and the stack were filled with other bytes; two pictures that differ show a read of memory that
// was never written (run the case under valgrind for the place).
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cad/CadText.h"
#include "cad/paldef.h"
#include "cadarchive/ReadCad.h"
#include "cadview/quorcad.h"
#include "platform/os/Streams.h"
#include "platform/ui/Graphics.h"
#include "PaintFixtures.h"
#include "support/Sweep.h"
#include "support/UiTest.h"
#include "tests/cad/CadFixtures.h"

namespace quor {
namespace {

using namespace painttest;

// Every extended kind; texts of 0, 1, 255 and 300 characters, each also as a big text; a polygon;
// a block placed twice.
std::vector<uint8_t> EveryKindDrawing() {
  tCadArray a("DAMAGED");
  cadtest::AddEveryExtendedKind(a);
  double y = 10;
  for (const std::size_t n : {0, 1, 255, 300}) {
    Add(a, Ext(), Text(std::string(n, 'W'), 5, y, 3));
    tCadExtraEnt big;
    big.SetKind(EX_BIGTEXT);
    big.text.txtp = {60, y};
    big.text.txtf_h = big.text.txtf_b = 3;
    big.text.bigpt = 10;
    big.text.bigsizex = 40;
    big.text.bigsizey = 10;
    big.text.bigtext = new tcadtext(0, 40, false);
    big.text.bigtext->SetText(std::string(n, 'B') + "\r\nzweite Zeile");
    Add(a, Ext(), big);
    y += 12;
  }
  Add(a, Ext(), Rectangle(10, 60, 30, 20));
  auto block = std::make_unique<tCadArray>("B");
  block->AddSimpleEnt(Line(0, 0, 8, 8));
  Add(*block, Ext(), Rectangle(0, 0, 4, 4));
  a.AddBlock("B", {0, 0}, std::move(block));
  for (const double x : {70.0, 90.0}) {
    tCadExtraEnt ref;
    ref.SetKind(EX_BLOCKREF);
    ref.blockref.blockbez.Set("B");
    ref.blockref.blockins = {x, 70};
    ref.blockref.blockfakx = ref.blockref.blockfaky = 1;
    Add(a, Ext(), ref);
  }
  return cadtest::Save(a);
}

// Fills what the heap hands out next and the stack below the caller with fill.
__attribute__((noinline)) void Scribble(unsigned char fill) {
  std::vector<void*> blocks;
  for (std::size_t size = 16; size <= (std::size_t{1} << 16); size = size * 3 / 2 + 8) {
    for (int k = 0; k < 8; ++k) {
      void* p = std::malloc(size);
      std::memset(p, fill, size);
      blocks.push_back(p);
    }
  }
  for (void* p : blocks) std::free(p);
  volatile unsigned char stack[64 * 1024];
  for (std::size_t i = 0; i < sizeof stack; ++i) stack[i] = fill;
}

QImage ReadAndPaint(const std::vector<uint8_t>& bytes) {
  os::TMemoryStream s;
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  TQuorIMG img;
  img.LoadFromStream(s);
  TBitmap target(200, 150);
  img.Draw(target.Canvas(), Rect(0, 0, 200, 150));
  return target.ToImage();
}

struct DamagedPaint : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
    InitializePalette();
    SetQuorCadDpi(96);
    SetReadCadMessageSink([](const std::string&) {});
  }
  void TearDown() override { SetReadCadMessageSink({}); }
};

// The damaged copies are painted in eight slices, each a case of its own, so that a case stays short
// on a busy machine; every slice takes every eighth offset.
constexpr std::size_t kSlices = 8;

struct DamagedPaintSlice : DamagedPaint, ::testing::WithParamInterface<std::size_t> {};

// Eight bytes of 0xFF at offsets spread over the whole drawing (head, every record and its
// attachments, text pages, the block list), every offset when QUOR_FULL_SWEEPS is set: each
// damaged copy paints one picture, whatever the memory held before.
TEST_P(DamagedPaintSlice, EveryDamagedCopyPaintsOnePicture) {
  const std::vector<uint8_t> good = EveryKindDrawing();
  ASSERT_GT(good.size(), 7200u);
  std::vector<std::size_t> offsets = test::SweepSteps(good.size() - 8, 200);
  offsets.push_back(7181);  // amid an extended entity's header
  offsets.push_back(7709);  // a film's start point moved beyond 1e300: the slowest copy to paint
  std::vector<std::size_t> differ;
  for (std::size_t i = GetParam(); i < offsets.size(); i += kSlices) {
    const std::size_t at = offsets[i];
    std::vector<uint8_t> bytes = good;
    std::memset(bytes.data() + at, 0xFF, 8);
    Scribble(0x00);
    const QImage first = ReadAndPaint(bytes);
    Scribble(0xA7);
    const QImage second = ReadAndPaint(bytes);
    if (first != second) differ.push_back(at);
  }
  std::string list;
  for (const std::size_t at : differ) list += " " + std::to_string(at);
  EXPECT_TRUE(differ.empty()) << differ.size() << " damaged copies painted two pictures, 0xFF at:" << list;
}

INSTANTIATE_TEST_SUITE_P(Slices, DamagedPaintSlice, ::testing::Range(std::size_t{0}, kSlices));

// An allocation that fails while a drawing is painted stops the painting there: what was painted
// stays, nothing is thrown at the caller, and the image says the picture is cut. The next paint
// with memory enough is whole again.
TEST_F(DamagedPaint, APaintThatRunsOutOfMemoryKeepsWhatItPaintedAndSaysItIsCut) {
  tCadArray a("SHORT");
  for (int i = 0; i < 10; ++i) a.AddSimpleEnt(Line(0, i * 10, 100, i * 10));
  Add(a, Ext(), Text("Mitte", 10, 45, 3));
  for (int i = 0; i < 10; ++i) a.AddSimpleEnt(Line(i * 10, 0, i * 10, 90));
  const std::vector<uint8_t> bytes = cadtest::Save(a);
  os::TMemoryStream s;
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  TQuorIMG img;
  img.LoadFromStream(s);
  auto inked = [](const QImage& pic) {
    int n = 0;
    for (int y = 0; y < pic.height(); ++y)
      for (int x = 0; x < pic.width(); ++x) n += qGray(pic.pixel(x, y)) < 128;
    return n;
  };
  auto paint = [&](bool failAtTheText) {
    img.replacefunc = [failAtTheText](tCadRealEnt&, tCadExtraEnt&) -> bool {
      if (failAtTheText) throw std::bad_alloc();
      return false;
    };
    TBitmap target(200, 200);
    target.Canvas().Brush().Color = clWhite;
    target.Canvas().FillRect(Rect(0, 0, 200, 200));
    img.Draw(target.Canvas(), Rect(0, 0, 200, 200));
    return target.ToImage();
  };
  QImage cut;
  ASSERT_NO_THROW(cut = paint(true));
  EXPECT_TRUE(img.PaintCut());
  const QImage whole = paint(false);
  EXPECT_FALSE(img.PaintCut());
  EXPECT_GT(inked(cut), 0) << "the lines before the failure were painted";
  EXPECT_LT(inked(cut), inked(whole)) << "the lines after the failure were left out";
}

}  // namespace
}  // namespace quor
