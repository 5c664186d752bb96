/*
 * Checks how a tool bar arranges its buttons, passes clicks to them and draws their pictures. Each
 * test adds buttons to one bar on a form and reads back positions, handler calls or grabbed
 * pixels. Most position checks follow a change directly, with no event processing between, so the
 * bar must re-arrange itself within the setter or destructor.
 */
#include "platform/ui/ToolBar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "platform/ui/Forms.h"
#include "platform/ui/ImgList.h"
#include "support/UiTest.h"

namespace quor {
namespace {

struct ToolBarTest : ::testing::Test {
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
    form.SetBounds(0, 0, 300, 100);
    bar = new TToolBar(&form);
    bar->SetParent(&form);
  }
  void TearDown() override { SetScreenProvider(nullptr); }

  // The bar is both owner and parent of the button; the parent is set last, when the caption is
  // already in place.
  TToolButton* Add(const std::string& Caption) {
    auto* b = new TToolButton(bar);
    b->SetCaption(Caption);
    b->SetParent(bar);
    return b;
  }

  TForm form{nullptr};
  TToolBar* bar = nullptr;
};

TEST_F(ToolBarTest, ButtonsStandLeftToRightAndHiddenOnesTakeNoRoom) {
  bar->SetIndent(4);
  TToolButton* a = Add("A");
  TToolButton* b = Add("B");
  TToolButton* c = Add("C");
  EXPECT_EQ(bar->ButtonCount(), 3);
  // With indent 4 and the default width 23 the left edges are 4, 4 + 23 = 27 and 27 + 23 = 50.
  EXPECT_EQ(a->BoundsRect(), Bounds(4, 0, 23, 22));
  EXPECT_EQ(b->Left(), 27);
  EXPECT_EQ(c->Left(), 50);

  b->SetVisible(false);
  EXPECT_EQ(c->Left(), 27) << "a hidden button closes its gap";
  b->SetVisible(true);
  EXPECT_EQ(c->Left(), 50);

  delete a;
  EXPECT_EQ(bar->ButtonCount(), 2);
  EXPECT_EQ(b->Left(), 4) << "a freed button leaves the bar";

  // Taking the parent away is enough to leave the row, even though the bar is still the button's
  // owner.
  b->SetParent(nullptr);
  EXPECT_EQ(bar->ButtonCount(), 1);
  EXPECT_EQ(c->Left(), 4);
  delete b;

  bar->SetButtonSize(30, 26);
  EXPECT_EQ(c->BoundsRect(), Bounds(4, 0, 30, 26));
}

TEST_F(ToolBarTest, ShownCaptionsWidenTheButtons) {
  TToolButton* a = Add("Ein sehr langer Text");
  TToolButton* b = Add("X");
  EXPECT_EQ(a->Width(), 23);
  bar->SetShowCaptions(true);
  EXPECT_GT(a->Width(), 60);
  EXPECT_EQ(b->Width(), 23) << "never narrower than the button width";
  EXPECT_EQ(b->Left(), a->Width());
  a->SetCaption("Y");
  EXPECT_EQ(b->Left(), 23) << "a new caption re-arranges the bar";
}

TEST_F(ToolBarTest, AClickOnAnEnabledButtonRunsItsHandler) {
  TToolButton* a = Add("A");
  TToolButton* b = Add("B");
  std::vector<TObject*> clicked;
  a->OnClick = b->OnClick = [&](TObject* Sender) { clicked.push_back(Sender); };
  // X is in bar coordinates and the mouse calls want button coordinates: X = 30 hits B, which
  // starts at 23, at its own 7.
  auto click = [&](int X) {
    // The hit test must also find disabled buttons, or the second click on B would fail the
    // assertion below.
    auto* hit = dynamic_cast<TToolButton*>(bar->ControlAtPos({X, 5}, true));
    ASSERT_NE(hit, nullptr);
    hit->MouseDown(mbLeft, {}, X - hit->Left(), 5);
    EXPECT_EQ(hit->Pressed(), hit->Enabled());
    hit->MouseUp(mbLeft, {}, X - hit->Left(), 5);
    EXPECT_FALSE(hit->Pressed());
  };
  click(30);
  EXPECT_EQ(clicked, (std::vector<TObject*>{b}));
  b->SetEnabled(false);
  click(30);
  EXPECT_EQ(clicked.size(), 1u) << "a disabled button does nothing";
  click(3);
  EXPECT_EQ(clicked.back(), a);
}

TEST_F(ToolBarTest, ButtonsShowTheirPictureFromTheBarsImages) {
  TImageList images(nullptr);
  images.SetSize(16, 16);
  QImage red(16, 16, QImage::Format_RGB32);
  red.fill(Qt::red);
  images.AddImage(red);
  bar->SetImages(&images);
  TToolButton* a = Add("A");
  a->SetImageIndex(0);
  Add("B");  // no picture
  form.Show();
  QImage shot = form.Handle()->grab().toImage();
  // Pixel 11 is the middle of a button 23 wide, so it lies inside the 16-pixel picture; adding 23
  // gives the same spot on B.
  EXPECT_EQ(QColor(shot.pixel(11, 11)), QColor(Qt::red));
  EXPECT_NE(QColor(shot.pixel(23 + 11, 11)), QColor(Qt::red));
  a->SetEnabled(false);
  shot = form.Handle()->grab().toImage();
  EXPECT_NE(QColor(shot.pixel(11, 11)), QColor(Qt::red)) << "disabled pictures are greyed";
  form.Hide();
}

TEST_F(ToolBarTest, AFreedImageListIsForgotten) {
  auto images = std::make_unique<TImageList>(nullptr);
  bar->SetImages(images.get());
  EXPECT_EQ(bar->Images(), images.get());
  // The list dies while the bar still refers to it, and the bar must drop its pointer rather than
  // keep a dangling one.
  images.reset();
  EXPECT_EQ(bar->Images(), nullptr);
}

}  // namespace
}  // namespace quor
