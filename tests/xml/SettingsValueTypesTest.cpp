/*
 * Pins the numeric values of the settings enums, the range check that guards stored bytes, and the
 * rule that makes a cost type valid.
 */
#include <gtest/gtest.h>

#include "xml/yqxml.types.h"

namespace quor {
namespace {

// The numbers are fixed here because they are what a stored byte is compared with: inserting or
// reordering an enumerator shifts those after it.
TEST(SettingsValueTypes, OrdinalsFollowTheDeclarationOrder) {
    EXPECT_EQ(static_cast<int>(TInfoWindowPosition::TopLeft), 0);
    EXPECT_EQ(static_cast<int>(TInfoWindowPosition::BottomRight), 3);
    EXPECT_EQ(static_cast<int>(TInfoWindowPosition::ShowInStatusBar), 4);
    EXPECT_EQ(static_cast<int>(uwa_En), 0);
    EXPECT_EQ(static_cast<int>(uwa_US), 3);
    EXPECT_EQ(static_cast<int>(kaz_Element), 0);
    EXPECT_EQ(static_cast<int>(kaz_VK), 6);
    EXPECT_EQ(static_cast<int>(kaz_glasMaterial), 9);
    // A stored byte beyond the last value names none of them.
    EXPECT_TRUE(IsDeclaredValue(TInfoWindowPosition::ShowInStatusBar));
    // 5 is the first value past ShowInStatusBar (4), so an off-by-one in the upper bound shows
    // here.
    EXPECT_FALSE(IsDeclaredValue(static_cast<TInfoWindowPosition>(5)));
    EXPECT_TRUE(IsDeclaredValue(uwa_US));
    EXPECT_FALSE(IsDeclaredValue(static_cast<TUWertausgabeFormat>(4)));
    EXPECT_TRUE(IsDeclaredValue(kaz_glasMaterial));
    EXPECT_FALSE(IsDeclaredValue(static_cast<tStKostenArtZuord>(10)));
    EXPECT_FALSE(IsDeclaredValue(static_cast<tStKostenArtZuord>(255)));
}

TEST(SettingsValueTypes, CostTypeValidity) {
    struct Case {
        int32_t Nummer;
        const char* Text;
        bool Valid;
    };
    // A positive number or a non-empty text is enough: 5 passes without text, -1 passes through
    // "Lohn", while 0 and -3 without text fail.
    const Case cases[] = {{5, "", true}, {0, "Lohn", true}, {-1, "Lohn", true}, {0, "", false}, {-3, "", false}};
    for (const Case& c : cases) {
        TGlbXmlKalkKostenart k;
        k.nummer = c.Nummer;
        k.text = c.Text;
        EXPECT_EQ(k.IsValid(), c.Valid) << c.Nummer << " '" << c.Text << "'";
    }
    EXPECT_EQ(TGlbXmlKalk{}.kostenarten.size() - 1, 30u);  // cost types 1 to 30
}

}  // namespace
}  // namespace quor
