// The article records and the settings share their enumerations: both headers build together.
#include <gtest/gtest.h>

#include <type_traits>

#include "articles/Kfm.Entry.h"
#include "xml/yqxml.types.h"

namespace quor {
namespace {

TEST(SharedEnumerations, ArticlesAndSettingsUseOneDefinition) {
    TGlbEE ee;
    static_assert(std::is_same_v<decltype(ee.FestfeldEinfaedelung), tFestfeldEinfaedelungVorgabe>);
    static_assert(std::is_same_v<decltype(ee.GlasdarstellungOhneGlasMitGL), tGlasdarstellungOhneGlasMitGL>);
    EXPECT_EQ(ee.FestfeldEinfaedelung, fev_ohne);
    EXPECT_EQ(KennzeichnungBit(ak_reaktivierterArtikel), 1u << 6);
}

}  // namespace
}  // namespace quor
