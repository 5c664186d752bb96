#include <gtest/gtest.h>

#include "migration/BackupProgramStart.h"
#include "support/FrameworkHooks.h"

namespace quor {
namespace {

TEST(BackupProgramStart, InstallsEveryHookOfTheLowerLayers) {
  test::SavedFrameworkHooks saved;
  StartQuorvaneBackup();
  EXPECT_EQ(test::EmptyFrameworkHooks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quor
