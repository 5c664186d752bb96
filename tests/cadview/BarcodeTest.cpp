#include "cadview/barcode.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "base/Basics.h"
#include "base/Exception.h"
#include "support/TempDir.h"

namespace quor {
namespace {

struct BarcodeFixture : ::testing::Test {
  void SetUp() override {
    TBarcode::ErrorBox = [this](const std::string& t) { boxes.push_back(t); };
  }
  void TearDown() override { TBarcode::ErrorBox = nullptr; }
  std::vector<std::string> boxes;
};

struct Bars {
  int count = 0;
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  std::vector<std::pair<double, double>> spans;  // x ranges in order
  std::string text;
  double textX = 0, textH = 0;
};

Bars Inspect(tCadArray& ca) {
  Bars b;
  for (int32_t i = 1; i <= ca.GetSize(); ++i) {
    tCadRealEnt h;
    tCadExtraEnt e;
    ca.GetEntEx(i, h, e);
    if (e.typ == EX_TEXT) {
      b.text = e.text.txtstr.Str();
      b.textX = e.text.txtp.X;
      b.textH = e.text.txtf_h;
    } else if (e.typ == EX_POLYGON) {
      ++b.count;
      double lo = 1e300, hi = -1e300;
      for (const auto& p : *e.polygon.poly) {
        lo = std::min(lo, p.X), hi = std::max(hi, p.X);
        b.minY = std::min(b.minY, p.Y), b.maxY = std::max(b.maxY, p.Y);
      }
      b.spans.push_back({lo, hi});
      b.minX = std::min(b.minX, lo), b.maxX = std::max(b.maxX, hi);
    }
  }
  return b;
}

// Fills the bars black on white, one drawing unit per pixel, with a quiet zone round them.
QImage Render(tCadArray& ca, double w, double h) {
  const int margin = 40;
  QImage img(static_cast<int>(w) + 2 * margin, static_cast<int>(h) + 2 * margin, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  for (int32_t i = 1; i <= ca.GetSize(); ++i) {
    tCadRealEnt hd;
    tCadExtraEnt e;
    ca.GetEntEx(i, hd, e);
    if (e.typ != EX_POLYGON) continue;
    QPolygonF poly;
    for (const auto& pt : *e.polygon.poly) poly << QPointF(pt.X + margin, h - pt.Y + margin);
    p.drawPolygon(poly);
  }
  p.end();
  return img;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int Modules(const std::string& type) {
  TBarcode bc;
  bc.Typ = TBarcode::GetBCTyp(type);
  bc.Text = "1";
  bc.MakeModules();
  return bc.ModuleWidth(0);
}

TEST_F(BarcodeFixture, EverySymbologyZbarReadsDecodesToItsData) {
  if (Shell("command -v zbarimg").empty()) GTEST_SKIP() << "zbarimg is not installed";
  struct Case { const char* text; const char* want; };
  const Case cases[] = {
      {"EAN13:400638133393", "EAN-13:4006381333931"},
      {"C-EAN13:4006381333931", "EAN-13:4006381333931"},
      {"EAN8:9638507", "EAN-8:96385074"},
      {"UPC_A:036000291450", "EAN-13:0036000291452"},  // zbar reports UPC-A as EAN-13
      {"UPC_E0:0425261", "EAN-13:0004252000061"},  // expanded to the number it stands for
      {"Code39:CODE 39-X", "CODE-39:CODE 39-XA"},  // check character of value 10
      {"C-Code39:HELLO 123", "CODE-39:HELLO 123"},
      {"C-Code39 Extended:Ab-c1", "CODE-39:A+B/M+C1"},
      {"Code93:CODE93 TEST", "CODE-93:CODE93 TEST"},
      {"Code93 Extended:Hello1", "CODE-93:Hello1"},
      {"Code128A:HELLO-123", "CODE-128:HELLO-123"},
      {"Code128B:Hello, World 2", "CODE-128:Hello, World 2"},
      {"Code128C:123456789", "CODE-128:123456789"},
      {"EAN128A:AB-12", "CODE-128:AB-123"},
      {"EAN128B:ABC12", "CODE-128:ABC123"},
      {"EAN128C:0123456789", "CODE-128:01234567895"},
      {"Codebar:1234-56", "Codabar:A1234-56B"},
      {"2_5_interleaved:12345670", "I2/5:12345670"},
  };
  test::TempDir dir("quor-barcode");
  for (const auto& c : cases) {
    // Three pixels per narrow module: the width is the pattern's module count times three.
    auto block = TBarcode::GetBarcode(c.text, 0, 0, 1000, 120, 0);
    const Bars b = Inspect(*block);
    ASSERT_GT(b.count, 0) << c.text;
    const double narrow = [&] {
      double m = 1e300;
      for (const auto& s : b.spans) m = std::min(m, s.second - s.first);
      return m;
    }();
    const double width = 1000 * 3.0 / narrow;
    block = TBarcode::GetBarcode(c.text, 0, 0, width, 120, 0);
    const QImage img = Render(*block, width, 120);
    const auto file = dir / "code.png";
    ASSERT_TRUE(img.save(QString::fromStdString(file.string())));
    const std::string got = Shell("zbarimg -q -Sean2.enable=0 '" + file.string() + "' 2>/dev/null");
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST_F(BarcodeFixture, Ean13TextAndModules) {
  auto block = TBarcode::GetBarcode("EAN13:4711", 10, 20, 95, 30, 0);
  Bars b = Inspect(*block);
  EXPECT_EQ(b.text, "000000004711-1");
  EXPECT_NEAR(b.minX, 10, 1e-4);
  EXPECT_NEAR(b.maxX, 105, 1e-4);  // 95 module widths over the whole width, no quiet zone
  // Text centred under the bars.
  const double n = 14, w = 0.834 * b.textH;
  EXPECT_NEAR(b.textX + n * w / 2, 57.5, 1e-3);
  EXPECT_LE(n * w, 0.9 * 95 + 1e-6);
  // Bars above the text start higher; the guard bars at the ends do not meet the text.
  EXPECT_NEAR(b.minY, 20, 1e-4);
  EXPECT_NEAR(b.maxY, 50, 1e-4);

  block = TBarcode::GetBarcode("C-EAN13:4006381333931", 0, 0, 95, 30, 0);
  EXPECT_EQ(Inspect(*block).text, "4006381333931");
}

TEST_F(BarcodeFixture, TypeNamesEmptyDataAndUnknownTypes) {
  for (const char* t : {"Code39 Extended", "CODE39EXTENDED", "code39 extended"})
    EXPECT_EQ(TBarcode::GetBCTyp(t), TBarcodeType::bcCode39Extended) << t;
  EXPECT_EQ(TBarcode::GetBCTyp(TBarcodeType::bcCodeCodabar), "Codebar");
  EXPECT_TRUE(boxes.empty());
  for (const char* t : {"EAN13:0000", "Code39:ABC", "EAN13:", "Code128B"})
    EXPECT_EQ(TBarcode::GetBarcode(t, 0, 0, 50, 20, 0)->GetSize(), 0) << t;
  auto block = TBarcode::GetBarcode("Nonsense:12345678", 0, 0, 80, 20, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Barcodetyp wurde nicht erkannt!");
  TBarcode i25;
  i25.Typ = TBarcodeType::bcCode_2_5_interleaved;
  i25.Text = "12345678";
  const std::string pat = i25.MakeData();
  EXPECT_EQ(Inspect(*block).count, static_cast<int>(std::count_if(pat.begin(), pat.end(), [](char c) { return c >= '5'; })));
}

TEST_F(BarcodeFixture, NegativeSizesMirrorAndAnglesTurn) {
  auto plain = TBarcode::GetBarcode("Code128B:Ab1", 100, 0, 60, 20, 0);
  auto mirrored = TBarcode::GetBarcode("Code128B:Ab1", 100, 0, -60, 20, 0);
  const Bars p = Inspect(*plain), m = Inspect(*mirrored);
  ASSERT_EQ(p.count, m.count);
  EXPECT_NEAR(m.minX, 40, 1e-3);  // left of px
  EXPECT_NEAR(m.maxX, 100, 1e-3);
  // The first bar of the plain code comes out reflected at the right end.
  EXPECT_NEAR(m.spans.front().second, 100, 1e-3);
  EXPECT_NEAR(m.spans.front().first, 100 - (p.spans.front().second - p.spans.front().first), 1e-3);
  auto turned = TBarcode::GetBarcode("Code128B:Ab1", 0, 0, 60, 20, M_PI / 2);
  const Bars t = Inspect(*turned);
  EXPECT_NEAR(t.maxX - t.minX, 20, 1e-3);  // a quarter turn swaps the extent
  EXPECT_NEAR(t.maxY - t.minY, 60, 1e-3);
}

// An angle from a damaged file turns by what is left after whole turns (a huge one once made more
// quarter turns than a chain holds and reached the fatal hook); one that is no number leaves the
// barcode out.
TEST_F(BarcodeFixture, DamagedAnglesTurnByTheirRestOrLeaveTheBarcodeOut) {
  const Bars plain = Inspect(*TBarcode::GetBarcode("Code128B:Ab1", 0, 0, 60, 20, 0));
  double flipped = 0.3;  // the top exponent bit flipped: about 5e307
  uint64_t bits;
  std::memcpy(&bits, &flipped, sizeof bits);
  bits ^= uint64_t{1} << 62;
  std::memcpy(&flipped, &bits, sizeof bits);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double angle; bool drawn; double width; };  // width: of the turned extent, 0 = any
  const Case cases[] = {
      {1e16, true, 0}, {-1e16, true, 0}, {flipped, true, 0}, {-std::numeric_limits<double>::max(), true, 0},
      {2 * M_PI * 1e6 + M_PI / 2, true, 20},  // a quarter turn after a million whole ones
      {4 * M_PI, true, 60}, {std::nan(""), false, 0}, {inf, false, 0}, {-inf, false, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<tCompCad> block;
    ASSERT_NO_THROW(block = TBarcode::GetBarcode("Code128B:Ab1", 0, 0, 60, 20, c.angle)) << c.angle;
    const Bars b = Inspect(*block);
    if (!c.drawn) {
      EXPECT_EQ(block->GetSize(), 0) << c.angle;
      continue;
    }
    EXPECT_EQ(b.count, plain.count) << c.angle;
    EXPECT_TRUE(std::isfinite(b.minX) && std::isfinite(b.maxX) && std::isfinite(b.minY) && std::isfinite(b.maxY))
        << c.angle;
    EXPECT_LE(b.maxX - b.minX, 64 + 1e-6) << c.angle;  // at most the diagonal of 60 x 20
    if (c.width > 0) {
      EXPECT_NEAR(b.maxX - b.minX, c.width, 1e-3) << c.angle;
    }
  }
}

// A size or place from a damaged file (no number, infinite, or so large that the bars' 32-bit
// running X overflows) leaves the barcode out, as a damaged angle does; large sizes within range
// are drawn. Either way every point is finite and the fatal hook hears nothing.
TEST_F(BarcodeFixture, DamagedSizesAndPlacesDrawFiniteBarsOrLeaveTheBarcodeOut) {
  std::vector<std::string> reports;
  const TFatalErrorHandler previous = SetFatalErrorHandler(
      [&](const std::string& m, const std::string& d, const std::exception*) { reports.push_back(m + " " + d); });
  const int plain = Inspect(*TBarcode::GetBarcode("EAN13:4711", 0, 0, 60, 20, 0)).count;
  const double inf = std::numeric_limits<double>::infinity();
  enum Field { kX, kY, kWidth, kHeight };
  struct Case { Field field; double value; bool drawn; };
  std::vector<Case> cases;
  for (Field f : {kX, kY, kWidth, kHeight}) {
    for (double v : {std::nan(""), inf, -inf, 1e308, -1e308, 1e39}) cases.push_back({f, v, false});
    // Large but within range (a tall barcode only so tall: its text search steps through sizes).
    for (double v : {1e30, -1e30}) cases.push_back({f, f == kHeight ? v * 1e-25 : v, true});
  }
  for (const Case& c : cases) {
    for (double angle : {0.0, 0.5}) {
      double v[4] = {10, 5, 60, 20};
      v[c.field] = c.value;
      std::unique_ptr<tCompCad> block;
      ASSERT_NO_THROW(block = TBarcode::GetBarcode("EAN13:4711", v[kX], v[kY], v[kWidth], v[kHeight], angle))
          << c.field << " " << c.value;
      int bars = 0;
      bool finite = true;
      for (int32_t i = 1; i <= block->GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        block->GetEntEx(i, h, e);
        if (e.typ == EX_TEXT) {
          finite = finite && std::isfinite(e.text.txtp.X) && std::isfinite(e.text.txtp.Y) &&
                   std::isfinite(e.text.txtf_h) && std::isfinite(e.text.txtf_b);
          continue;
        }
        ASSERT_EQ(e.typ, EX_POLYGON);
        ++bars;
        finite = finite && std::isfinite(e.polygon.startp.X) && std::isfinite(e.polygon.startp.Y);
        for (const auto& p : *e.polygon.poly) finite = finite && std::isfinite(p.X) && std::isfinite(p.Y);
      }
      EXPECT_TRUE(finite) << c.field << " " << c.value << " " << angle;
      EXPECT_EQ(bars, c.drawn ? plain : 0) << c.field << " " << c.value << " " << angle;
      if (!c.drawn) {
        EXPECT_EQ(block->GetSize(), 0) << c.field << " " << c.value;
      }
    }
  }
  SetFatalErrorHandler(previous);
  EXPECT_TRUE(reports.empty()) << (reports.empty() ? "" : reports.front());
}

TEST_F(BarcodeFixture, ModulesRatiosAndEncoderErrors) {
  struct Case { float ratio; int m1, m2, m3; };
  for (const Case& c : {Case{2.5f, 2, 3, 4}, Case{2.6f, 3, 4, 6}, Case{2.0f, 2, 3, 4}}) {
    TBarcode::BarcodeRatioProvider = [&](float& r) { r = c.ratio; return true; };
    TBarcode bc;
    bc.Typ = TBarcodeType::bcCode39;
    bc.MakeModules();
    EXPECT_EQ(bc.ModuleWidth(0), 1);
    EXPECT_EQ(bc.ModuleWidth(1), c.m1) << c.ratio;
    EXPECT_EQ(bc.ModuleWidth(2), c.m2) << c.ratio;
    EXPECT_EQ(bc.ModuleWidth(3), c.m3) << c.ratio;
  }
  // A ratio of 64 for a type whose ratio is not clamped does not fit the module widths.
  TBarcode::BarcodeRatioProvider = [](float& r) { r = 64; return true; };
  EXPECT_THROW(TBarcode::GetBarcode("Code128B:x1", 0, 0, 50, 20, 0), ERangeError);
  TBarcode::BarcodeRatioProvider = nullptr;
  EXPECT_EQ(Modules("Code128B"), 1);

  struct Err { const char* text; const char* msg; };
  const Err errs[] = {{"EAN13:12a4", "Barcode must be numeric"},
                      {"Code93:ab1", "TBarcode:Code93 bad Data <ab1>"}};
  for (const auto& e : errs) {
    try {
      TBarcode::GetBarcode(e.text, 0, 0, 50, 20, 0);
      ADD_FAILURE() << e.text;
    } catch (const Exception& ex) {
      EXPECT_EQ(ex.Message(), e.msg);
    }
  }
}

TEST_F(BarcodeFixture, TextSizeSearchEndsWithoutWidth) {
  // No width leaves the text no room at any size: the search ends instead of running on. (A width
  // that is no finite number leaves the whole barcode out, see the damaged sizes above.)
  for (double w : {0.0, 1e-300}) {
    auto block = TBarcode::GetBarcode("EAN13:4711", 0, 0, w, 10, 0);
    EXPECT_GE(block->GetSize(), 1) << w;
  }
}

TEST_F(BarcodeFixture, CheckDigitsOfTheNumericSymbologies) {
  struct Case { TBarcodeType type; const char* data; bool check; const char* text; const char* sum; };
  const Case cases[] = {
      {TBarcodeType::bcCodeEAN13, "4711", true, "0000000047111", "1"},
      {TBarcodeType::bcCodeEAN8, "9638507", true, "96385074", "4"},
      {TBarcodeType::bcCodeUPC_A, "036000291450", true, "036000291452", "2"},
      {TBarcodeType::bcCodeUPC_Supp5, "52495", true, "524951", "1"},
      {TBarcodeType::bcCodeUPC_Supp2, "34", false, "34", ""},
      {TBarcodeType::bcCodeMSI, "1234567", true, "1234567", ""},
      {TBarcodeType::bcCodeEAN128C, "12", true, "123", "3"},
  };
  for (const auto& c : cases) {
    TBarcode bc;
    bc.Typ = c.type;
    bc.Text = c.data;
    bc.Checksum = c.check;
    const std::string pat = bc.MakeData();
    EXPECT_EQ(bc.Text, c.text) << c.data;
    EXPECT_EQ(bc.CheckSumStr, c.sum) << c.data;
    EXPECT_FALSE(pat.empty());
  }
  // MSI: start, seven digits and the check digit 4 (0100), stop.
  TBarcode msi;
  msi.Typ = TBarcodeType::bcCodeMSI;
  msi.Text = "1234567";
  const std::string pat = msi.MakeData();
  EXPECT_EQ(pat.substr(pat.size() - 11), "51605151515");
  // PostNet: frame bars, five bars a digit, two of them full.
  TBarcode post;
  post.Typ = TBarcodeType::bcCodePostNet;
  post.Text = "12";
  EXPECT_EQ(post.MakeData(), "51" "A1A1A15151" "A1A151A151" "5");
}

}  // namespace
}  // namespace quor
