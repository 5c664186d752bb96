/*
 * Runs the backup program's start-up once and expects no framework hook to be left empty and the
 * colour-entry factory to deliver an object.
 */
#include <gtest/gtest.h>

#include "articles/Kfm.ColorEntries.h"

#include "migration/BackupProgramStart.h"
#include "support/FrameworkHooks.h"

namespace quor {
namespace {

TEST(BackupProgramStart, InstallsEveryHookOfTheLowerLayers) {
  test::SavedFrameworkHooks saved;
  StartQuorvaneBackup();
  EXPECT_EQ(test::EmptyFrameworkHooks(), std::vector<std::string>{});
  EXPECT_NE(CreateKfmColorEntry(nullptr), nullptr);  // the colour-entry factory is registered
}

}  // namespace
}  // namespace quor
