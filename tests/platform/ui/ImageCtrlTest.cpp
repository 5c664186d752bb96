#include <gtest/gtest.h>

#include <QImage>

#include "platform/ui/ImageCtrl.h"
#include "support/UiTest.h"

namespace quor {
namespace {

// Where the image part puts a picture: stretched fills, proportional keeps the aspect ratio
// (a smaller picture only when stretched), centred or at the top left.
TEST(ImageCtrl, DestRectByStretchProportionalAndCenter) {
  test::EnsureUi();
  struct Case {
    const char* name;
    int pw, ph;
    bool stretch, proportional, center;
    TRect want;
  };
  const Case cases[] = {
      {"stretched", 50, 20, true, false, false, Rect(0, 0, 200, 100)},
      {"natural size", 50, 20, false, false, false, Rect(0, 0, 50, 20)},
      {"natural size centred", 50, 20, false, false, true, Rect(75, 40, 125, 60)},
      {"proportional smaller picture stays", 50, 20, false, true, true, Rect(75, 40, 125, 60)},
      {"proportional stretched wide", 50, 20, true, true, false, Rect(0, 0, 200, 80)},
      {"proportional stretched tall", 20, 50, true, true, true, Rect(80, 0, 120, 100)},
      {"proportional larger picture shrinks", 400, 100, false, true, true, Rect(0, 25, 200, 75)},
      {"proportional wide but too high", 300, 250, false, true, false, Rect(0, 0, 120, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImage img(nullptr);
    img.SetBounds(0, 0, 200, 100);
    QImage pic(c.pw, c.ph, QImage::Format_RGB32);
    pic.fill(Qt::blue);
    img.SetPicture(pic);
    img.SetStretch(c.stretch);
    img.SetProportional(c.proportional);
    img.SetCenter(c.center);
    EXPECT_EQ(img.DestRect(), c.want);
  }
}

}  // namespace
}  // namespace quor
