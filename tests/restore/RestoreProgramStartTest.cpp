#include <gtest/gtest.h>

#include "articles/Kfm.ColorEntries.h"
#include "articles/Kfm.Registrations.h"

#include "restore/RestoreProgramStart.h"
#include "support/FrameworkHooks.h"

namespace quor {
namespace {

TEST(RestoreProgramStart, InstallsEveryHookOfTheLowerLayers) {
  test::SavedFrameworkHooks saved;
  StartTransferSetup();
  EXPECT_EQ(test::EmptyFrameworkHooks(), std::vector<std::string>{});
  // The colour-entry and set-article factories are registered.
  EXPECT_NE(CreateKfmColorEntry(nullptr), nullptr);
  EXPECT_TRUE(SetArticleFactoryRegistered());
}

}  // namespace
}  // namespace quor
