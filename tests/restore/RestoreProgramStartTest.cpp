#include <gtest/gtest.h>

#include "restore/RestoreProgramStart.h"
#include "support/FrameworkHooks.h"

namespace quor {
namespace {

TEST(RestoreProgramStart, InstallsEveryHookOfTheLowerLayers) {
  test::SavedFrameworkHooks saved;
  StartTransferSetup();
  EXPECT_EQ(test::EmptyFrameworkHooks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quor
