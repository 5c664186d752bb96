#include <gtest/gtest.h>

#include "articles/Kfm.ColorEntries.h"
#include "articles/Kfm.Registrations.h"

#include "restore/RestoreProgramStart.h"
#include "support/FrameworkHooks.h"
#include "cadview/GraphicFileFormats.h"

namespace quor {
namespace {

TEST(RestoreProgramStart, InstallsEveryHookOfTheLowerLayers) {
  test::SavedFrameworkHooks saved;
  StartTransferSetup();
  ASSERT_NE(FileFormatList(), nullptr);  // the picture formats are known
  EXPECT_NE(FileFormatList()->GraphicFromExtension("jpg"), nullptr);
  EXPECT_EQ(test::EmptyFrameworkHooks(), std::vector<std::string>{});
  // The colour-entry and set-article factories are registered.
  EXPECT_NE(CreateKfmColorEntry(nullptr), nullptr);
  EXPECT_TRUE(SetArticleFactoryRegistered());
}

}  // namespace
}  // namespace quor
