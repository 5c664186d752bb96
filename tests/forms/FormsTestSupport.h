#pragma once
// Fixture of the form tests: the offscreen application, a fixed 1920 x 1080 screen with a
// 40-pixel task bar, the 2016 white colour style and the form layer's start-up.

#include <gtest/gtest.h>

#include "base/Basics.h"
#include "forms/winbasics.h"
#include "support/UiTest.h"

namespace quor::test {

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureUi();
    screen = UseFixedScreen();
    InitializeBasics();
    InitializeColorStyle();
    InitializeWinBasics();
  }
  void TearDown() override {
    SetScreenProvider(nullptr);
    SetScreenMetrics(nullptr);
    SetFocusTestHook(nullptr);
  }
  std::shared_ptr<TStaticScreenProvider> screen;
};

}  // namespace quor::test
