/*
 * Checks the global colour style, the application font derived from it and the helpers that put
 * this font on controls. Style, colours, font names and screen metrics are process-wide, so a test
 * that depends on the density injects its metrics first and then calls InitializeColorStyle. The
 * font helpers run against small fakes, which need no window system. The fixture puts the shared
 * state back after each test.
 */
#include <gtest/gtest.h>

#include "base/Basics.Colors.h"
#include "base/Basics.Screen.h"

namespace quor {
namespace {

// Offers the accessors through which the font helpers read and change a font, while the tests look
// at the plain fields.
struct FakeFont {
    std::string name;
    int size;
    std::string Name() const { return name; }
    void SetName(const std::string& n) { name = n; }
    int Size() const { return size; }
    void SetSize(int s) { size = s; }
};

struct FakeControl {
    bool designing = false, parentFont = false;
    FakeFont font;
    bool IsDesigning() const { return designing; }
    bool ParentFont() const { return parentFont; }
    // Returns a reference so that a change made by a helper lands in this control and not in a
    // copy.
    FakeFont& Font() { return font; }
};

class ColorStyles : public ::testing::Test {
protected:
    // The callback goes first because it may hold references to locals of a finished test, which a
    // later style change must not reach. The style is set up last, once the default metrics and
    // control font are back.
    void TearDown() override {
        TPavilexColors::OnStyleChanged = nullptr;
        SetScreenMetrics(nullptr);
        ControlFontName = "MS SANS SERIF";
        InitializeColorStyle();
    }
};

TEST_F(ColorStyles, White2016AfterStartUp) {
    // The metrics have to be in place before the style is initialised: 96 dpi selects "Segoe UI
    // Semilight", while 120 dpi selects "Segoe UI Light".
    SetScreenMetrics(std::make_shared<TFixedScreenMetrics>(96));
    InitializeColorStyle();
    using C = TPavilexColors;
    EXPECT_EQ(C::Style, cs_2016_white);
    EXPECT_EQ(AppFontName, "Segoe UI Semilight");
    EXPECT_EQ(ControlFontName, "MS SANS SERIF");
    EXPECT_EQ(C::FrameColor, 13948116u);
    EXPECT_EQ(C::FrameDisabledColor, 14405055u);
    // 16645629 is 0xFDFDFD, the same value as the end colour, so the title has no gradient in this
    // style.
    EXPECT_EQ(C::TitleStartColor, 16645629u);
    EXPECT_EQ(C::TitleEndColor, 0xFDFDFDu);
    EXPECT_EQ(C::TitleFontColor, 0u);
    EXPECT_EQ(C::LightBackgroundColor, 0xFDFDFDu);
    EXPECT_EQ(C::FormColor, 0xFDFDFDu);
    // 16246477 is 0xF7E6CD, equal to the hover colour of the buttons checked below.
    EXPECT_EQ(C::SelectedFocusedColor, 16246477u);
    EXPECT_EQ(C::SelectedUnfocusedColor, 14803425u);
    EXPECT_EQ(C::InactiveSelectionTextColor, 0u);
    EXPECT_EQ(C::InfoTextColor, 0x595959u);
    EXPECT_EQ(C::LinkColor, 0xFF0000u);
    EXPECT_EQ(C::WarningColor, 0x0000FFu);
    EXPECT_EQ(C::BottomBarColor, 0xE4E4E4u);
    EXPECT_EQ(C::SelectedTextColor, 0u);
    EXPECT_EQ(C::InactiveTextColor, 0xFF000013u);
    EXPECT_EQ(C::ControlFrameColor, 0xA0A0A0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(C::GetButtonCOlor(i), 0xFFFFFFu);
        EXPECT_EQ(C::GetHoverButtonColor(i), 0xF7E6CDu);
        EXPECT_EQ(C::GetSelectedButtonColor(i), 0xE0C092u);
        EXPECT_EQ(C::GetSelectedHoverCOlor(i), 0xE0C092u);
    }
    EXPECT_TRUE(IsFlatColorStyle());
    EXPECT_TRUE(IsColorStyle2016());
    // An index outside 0..3 is clamped rather than read past the array.
    EXPECT_EQ(C::GetSelectedButtonColor(7), 0xE0C092u);
    EXPECT_EQ(C::GetButtonCOlor(-1), 0xFFFFFFu);
}

TEST_F(ColorStyles, AppFontFollowsStyleAndDensity) {
    SetScreenMetrics(std::make_shared<TFixedScreenMetrics>(120));
    InitializeColorStyle();
    EXPECT_EQ(AppFontName, "Segoe UI Light");
    TPavilexColors::SetBlue2003Values();
    // Under the 2003 style the application font follows the control font, so one call changes both
    // names; under the 2016 style above they differed.
    SetControlFontName("Tahoma");
    EXPECT_EQ(AppFontName, "Tahoma");
    EXPECT_EQ(ControlFontName, "Tahoma");
    EXPECT_FALSE(IsFlatColorStyle());
}

TEST_F(ColorStyles, SetColorStyleAppliesGrey2013AndNotifies) {
    std::vector<TPavilexColorStyle> seen;
    TPavilexColors::OnStyleChanged = [&](TPavilexColorStyle s) { seen.push_back(s); };
    // The request for cs_2016_grey ends as cs_2013_grey, both in Style and in the notification, so
    // a listener must use the value it receives and not the one requested.
    TPavilexColors::SetColorStyle(cs_2016_grey);
    EXPECT_EQ(TPavilexColors::Style, cs_2013_grey);
    EXPECT_TRUE(IsFlatColorStyle());
    EXPECT_FALSE(IsColorStyle2016());
    // Must stop the test on failure, as back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), cs_2013_grey);
}

TEST_F(ColorStyles, ApplyAppFont) {
    // Symbol fonts keep their name whatever its case, since their characters would turn into
    // letters. With "Segoe UI Light" a size of 10 drops to 9 but 8 stays 8, and a font that
    // already has the right name keeps its 10. "MS SANS SERIF" replaces Tahoma but leaves Arial
    // alone.
    struct Case { std::string appFont, font; int size; std::string name; int newSize; } cases[] = {
        {"Segoe UI Light", "Wingdings", 10, "Wingdings", 10},
        {"Segoe UI Light", "symbol", 10, "symbol", 10},
        {"Segoe UI Light", "Arial", 10, "Segoe UI Light", 9},
        {"Segoe UI Light", "Tahoma", 8, "Segoe UI Light", 8},
        {"Segoe UI Semilight", "Tahoma", 10, "Segoe UI Semilight", 10},
        {"Segoe UI Light", "Segoe UI Light", 10, "Segoe UI Light", 10},
        {"MS SANS SERIF", "ARIAL", 10, "ARIAL", 10},
        {"MS SANS SERIF", "Tahoma", 10, "MS SANS SERIF", 10},
    };
    for (const auto& c : cases) {
        AppFontName = c.appFont;
        FakeFont f{c.font, c.size};
        ApplyAppFont(f);
        EXPECT_EQ(f.name, c.name) << c.appFont << " / " << c.font;
        EXPECT_EQ(f.size, c.newSize) << c.appFont << " / " << c.font;
    }
}

TEST_F(ColorStyles, ApplyAppFontToControls) {
    AppFontName = "Segoe UI Light";
    FakeControl designing{true, false, {"Tahoma", 10}};
    ApplyAppFontToControl(designing);
    EXPECT_EQ(designing.font.name, "Tahoma");

    TPavilexColors::SetGrey2013Values();
    // Set again after the style call, so the case starts from a known font whatever that call did
    // to the name.
    AppFontName = "Segoe UI Light";
    FakeControl parent{false, true, {"Tahoma", 10}};
    ApplyAppFontToControl(parent);  // parent font under a pre-2016 style: left alone
    EXPECT_EQ(parent.font.name, "Tahoma");

    // Writes the field directly so that colours and font name stay as they were; the style alone
    // now makes the helper treat a control with a parent font.
    TPavilexColors::Style = cs_2016_white;
    ApplyAppFontToControl(parent);
    EXPECT_EQ(parent.font.name, "Segoe UI Light");
    EXPECT_EQ(parent.font.size, 9);

    FakeControl win{false, false, {"Arial", 12}};
    ApplyAppFontToWinControl(win, false);
    EXPECT_EQ(win.font.name, "Segoe UI Light");
    EXPECT_EQ(win.font.size, 9);
    FakeControl keep{false, false, {"Arial", 12}};
    // The second argument keeps the size: with false 12 became 9, with true it remains 12 while
    // the size is checked here.
    ApplyAppFontToWinControl(keep, true);
    EXPECT_EQ(keep.font.size, 12);
}

}  // namespace
}  // namespace quor
