#include <gtest/gtest.h>

#include "articles/Kfm.ColorEntries.h"

#include "restore/RestoreProgramStart.h"
#include "support/FrameworkHooks.h"

namespace quor {
namespace {

TEST(RestoreProgramStart, InstallsEveryHookOfTheLowerLayers) {
  test::SavedFrameworkHooks saved;
  StartTransferSetup();
  EXPECT_EQ(test::EmptyFrameworkHooks(), std::vector<std::string>{});
  EXPECT_NE(CreateKfmColorEntry(nullptr), nullptr);  // the colour-entry factory is registered
}

}  // namespace
}  // namespace quor
