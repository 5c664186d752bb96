#include <gtest/gtest.h>

#include <QColor>
#include <cmath>

#include "base/Exception.h"
#include "cadview/quorcad.h"
#include "PaintFixtures.h"
#include "support/UiTest.h"

namespace quor {
namespace {

using namespace painttest;

void PutLE(std::string& s, int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}

// An enhanced metafile of 40 x 20 device pixels: a red rectangle over its top-left quarter.
std::string LeftRedEmf() {
  const int w = 40, h = 20;
  std::string body;
  auto rec = [&](int32_t type, std::initializer_list<int32_t> fields) {
    PutLE(body, type);
    PutLE(body, static_cast<int32_t>(8 + 4 * fields.size()));
    for (int32_t f : fields) PutLE(body, f);
  };
  rec(39, {1, 0, 0x0000FF, 0});
  rec(37, {1});
  rec(43, {0, 0, w / 2, h / 2});
  rec(14, {0, 16, 20});
  std::string head;
  PutLE(head, 1);
  PutLE(head, 88);
  for (int32_t v : {0, 0, w - 1, h - 1}) PutLE(head, v);
  for (int32_t v : {0, 0, w * 2540 / 96, h * 2540 / 96}) PutLE(head, v);
  PutLE(head, 0x464D4520);
  PutLE(head, 0x10000);
  PutLE(head, static_cast<int32_t>(88 + body.size()));
  PutLE(head, 5);
  PutLE(head, 2);
  PutLE(head, 0);
  PutLE(head, 0);
  PutLE(head, 0);
  for (int32_t v : {w, h, w * 254 / 960, h * 254 / 960}) PutLE(head, v);
  return head + body;
}

struct MetafileFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    image::SetImageLog([](const std::string& s) { ADD_FAILURE() << s; });
    SetQuorCadDpi(96);
    img.NoMoveMir = true;
    img.FaktX = img.FaktY = 25.4 / 96;
  }
  // The bounding box of the red pixels.
  QRect RedBox(double angle) {
    RecordingCanvas c(200, 200);
    tCadExtraEnt a = Area(TBereichTyp::bereich_emf, 100, 100, 40, 20, LeftRedEmf(), angle);
    img.DrawEnt(Ext(), a, c, Rect(0, 0, 200, 200), true, false, false, false, -1);
    FreeCadEntData(Ext(), a);
    const QImage out = c.Image();
    QRect box;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) {
        const QColor p(out.pixel(x, y));
        if (p.red() > 200 && p.green() < 80) box |= QRect(x, y, 1, 1);
      }
    return box;
  }
  void TearDown() override { image::SetImageLog({}); }
  TQuorIMG img;
};

TEST_F(MetafileFixture, MetafileAreasTurnByQuarterTurnsAndNotByHalfTurns) {
  // No mirroring here: Y grows downwards, so the frame of a turned area is turned the other way.
  auto near = [](const QRect& got, const QRect& want) {
    return std::abs(got.left() - want.left()) <= 1 && std::abs(got.top() - want.top()) <= 1 &&
           std::abs(got.right() - want.right()) <= 1 && std::abs(got.bottom() - want.bottom()) <= 1;
  };
  const QRect flat = RedBox(0);
  EXPECT_TRUE(near(flat, QRect(100, 100, 20, 10))) << flat.x() << "," << flat.y() << " " << flat.width() << "x" << flat.height();
  // A half turn is not applied: the picture stays upright in the frame (60..100, 80..100).
  const QRect half = RedBox(M_PI);
  EXPECT_TRUE(near(half, QRect(60, 80, 20, 10))) << half.x() << "," << half.y() << " " << half.width() << "x" << half.height();
  // A quarter turn turns it into the frame (100..120, 60..100): the top-left quarter goes right.
  const QRect quarter = RedBox(M_PI / 2);
  EXPECT_TRUE(near(quarter, QRect(110, 60, 10, 20))) << quarter.x() << "," << quarter.y() << " " << quarter.width() << "x" << quarter.height();
  // Other angles are refused with the report text.
  try {
    QImage probe(4, 4, QImage::Format_ARGB32);
    TQuorIMG::RotateMetafile(probe, 45);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "tQuorIMG.RotateMetafile: Invalid rotation angle: '45' Angle has to be a multiple of 90°.");
  }
  QImage wide(4, 2, QImage::Format_ARGB32);
  TQuorIMG::RotateMetafile(wide, 270);
  EXPECT_EQ(wide.size(), QSize(2, 4));
}

}  // namespace
}  // namespace quor
