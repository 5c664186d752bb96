#include <gtest/gtest.h>

#include "suppliers/Supplier.Types.h"

using namespace quor;

// Without a program translator the texts are the source texts.
TEST(SupplierTypes, EnumerationOrdinals) {
    EXPECT_EQ(static_cast<int>(TArticleNumberDisplayOption::EverythingWithColorNumber), 2);
    EXPECT_EQ(static_cast<int>(TMaterialGroupsDescription::Ohne), 2);
    EXPECT_EQ(static_cast<int>(TUseOrderNumberReplacement::em_OnlyZarq), 2);
    EXPECT_EQ(static_cast<int>(TIsIndependentState::isFalse), 2);
    EXPECT_EQ(static_cast<int>(TNumberOfSelections::ns_MultiSelection), 1);
}

TEST(SupplierTypes, TextsAndValuesOutsideTheTables) {
    EXPECT_EQ(BodyToText(TBody::Without), "Ohne");
    EXPECT_EQ(BodyToText(TBody::OchreClay), "Ocker/Lehm");
    EXPECT_EQ(BodyToText(TBody::SpecialRecipe), "Sonderrezeptur");
    EXPECT_EQ(BodyToText(static_cast<TBody>(12)), "");
    EXPECT_EQ(GasketToText(TGasket::Brown), "Braun");
    EXPECT_EQ(GasketToText(TGasket::Ocker), "Ocker");
    EXPECT_EQ(GasketToText(static_cast<TGasket>(8)), "");
    EXPECT_EQ(SurfaceTypeToText(0), "");
    EXPECT_EQ(SurfaceTypeToText(1), "B\xC3\xBCrstenstruktur");
    EXPECT_EQ(SurfaceTypeToText(5), "Uni");
    EXPECT_EQ(SurfaceTypeToText(6), "");
}
