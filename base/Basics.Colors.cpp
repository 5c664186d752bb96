/*
 * Holds the looks of the user interface and decides which fonts give way to the application font.
 * A style setter fills one shared set of static colour variables and then calls the installed
 * handler, so the current look is read from those variables. The two 2016 looks first apply the
 * 2013 one and then change part of it. The application font depends on the style as well as on the
 * control font name, so the flat looks work it out again once Style is set.
 */
#include "base/Basics.Colors.h"

#include <algorithm>
#include <cctype>

#include "base/Basics.Screen.h"

namespace quor {

std::string AppFontName = "MS SANS SERIF";
std::string ControlFontName = "MS SANS SERIF";

namespace {

using C = TPavilexColors;

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Passes the Style of that moment, so a setter calls it last. An empty std::function would throw
// when called, hence the test.
void Notify() {
    if (C::OnStyleChanged) C::OnStyleChanged(C::Style);
}

// Common assignment of every colour variable of one look.
struct Look {
    // Filled by position, and the fields share one type: a swapped pair still compiles, and a
    // value left off the end becomes 0, which is black.
    TColorValue frame, frameDisabled, titleStart, titleEnd, titleFont, light, form, bottomBar;
    TColorValue selFocused, selUnfocused, inactiveSelText, selText, inactiveText;
    TColorValue info, link, warning, controlFrame;
    TColorValue button, hover, selected, selectedHover;
};

void Apply(TPavilexColorStyle style, const Look& l) {
    C::Style = style;
    C::FrameColor = l.frame;
    C::FrameDisabledColor = l.frameDisabled;
    C::TitleStartColor = l.titleStart;
    C::TitleEndColor = l.titleEnd;
    C::TitleFontColor = l.titleFont;
    C::LightBackgroundColor = l.light;
    C::FormColor = l.form;
    C::BottomBarColor = l.bottomBar;
    C::SelectedFocusedColor = l.selFocused;
    C::SelectedUnfocusedColor = l.selUnfocused;
    C::InactiveSelectionTextColor = l.inactiveSelText;
    C::SelectedTextColor = l.selText;
    C::InactiveTextColor = l.inactiveText;
    C::InfoTextColor = l.info;
    C::LinkColor = l.link;
    C::WarningColor = l.warning;
    C::ControlFrameColor = l.controlFrame;
    C::ButtonColors.fill(l.button);
    C::HoverButtonColors.fill(l.hover);
    C::SelectedButtonColors.fill(l.selected);
    C::SelectedHoverColors.fill(l.selectedHover);
}

// System colours used by the classic looks.
constexpr TColorValue clBtnFace = SystemColor(15), clBtnShadow = SystemColor(16),
                      clHighlight = SystemColor(13), clHighlightText = SystemColor(14),
                      clWindow = SystemColor(5), clWindowText = SystemColor(8),
                      clActiveCaption = SystemColor(2), clGradientActiveCaption = SystemColor(27);

// The parameters start with the title colours, while Look starts with the frame. Bytes run blue,
// green, red: 0xFCE1CB is red CB, green E1, blue FC.
Look Classic(TColorValue titleStart, TColorValue titleEnd, TColorValue frame, TColorValue hover,
             TColorValue selected) {
    return {frame, clBtnShadow, titleStart, titleEnd, 0x000000, clWindow, clBtnFace, clBtnFace,
            clHighlight, 0xC0C0C0, 0x000000, clHighlightText, cInactiveCaptionText,
            0x595959, 0xFF0000, 0x0000FF, frame, 0xFFFFFF, hover, selected, selected};
}

TColorValue Pick(const TPavilexColors::TColorArray& a, int index) {
    // Clamping as int before the cast turns -1 into 0; cast first, it would become a huge index.
    return a[size_t(std::clamp(index, 0, 3))];
}

}  // namespace

void TPavilexColors::SetOldValues() {
    // Shares cs_2003_blue with SetBlue2003Values, so Style alone cannot tell the two apart; here
    // the title and frame follow the system colours.
    Apply(cs_2003_blue, Classic(clActiveCaption, clGradientActiveCaption, clBtnShadow, 0xC2EEFF, 0x8ED3FF));
    Notify();
}

void TPavilexColors::SetBlue2003Values() {
    Apply(cs_2003_blue, Classic(0xFCE1CB, 0xE0A47B, 0x962D00, 0xC2EEFF, 0x8ED3FF));
    Notify();
}

void TPavilexColors::SetBlack2003Values() {
    Apply(cs_2003_black, Classic(0x808080, 0x404040, 0x000000, 0xC2EEFF, 0x8ED3FF));
    Notify();
}

void TPavilexColors::SetSilver2003Values() {
    Apply(cs_2003_silver, Classic(0xF0E6E6, 0xC8B4B4, 0x947C7C, 0xC2EEFF, 0x8ED3FF));
    Notify();
}

void TPavilexColors::SetBlackValues() {
    Apply(cs_black, Classic(0x5A5A5A, 0x2D2D2D, 0x000000, 0xA0A0A0, 0x707070));
    Notify();
}

void TPavilexColors::SetSilver2010Values() {
    Apply(cs_2010_silver, Classic(0xF7F1EC, 0xE2D8CF, 0xB5A89C, 0xC2EEFF, 0x8ED3FF));
    Notify();
}

void TPavilexColors::SetGrey2013Values() {
    Apply(cs_2013_grey,
          {0xD4D4D4, 0xDBCDBF, 0xF3F3F3, 0xF3F3F3, 0x444444, 0xF3F3F3, 0xF3F3F3, 0xE4E4E4,
           0xF7E6CD, 0xE1E1E1, 0x000000, 0x000000, cInactiveCaptionText,
           0x595959, 0xFF0000, 0x0000FF, 0xA0A0A0, 0xFDFDFD, 0xF7E6CD, 0xE0C092, 0xE0C092});
    // Runs after Apply because it chooses the application font from the new Style.
    SetControlFontName(ControlFontName);
    Notify();
}

void TPavilexColors::SetGrey2016Values() {
    // This call notifies too, so an installed handler runs twice: first with cs_2013_grey, then
    // with the finished look. Bottom bar, frame, selection and hover colours stay as it sets them.
    SetGrey2013Values();
    Style = cs_2016_grey;
    FormColor = 0xEFEFEF;
    LightBackgroundColor = 0xEFEFEF;
    TitleStartColor = TitleEndColor = 0xEFEFEF;
    TitleFontColor = 0x000000;
    ButtonColors.fill(0xFFFFFF);
    SetControlFontName(ControlFontName);
    Notify();
}

void TPavilexColors::SetWhite2016Values() {
    // Of the colours set below, only those of title, background, form and buttons differ from the
    // 2013 look.
    SetGrey2013Values();
    Style = cs_2016_white;
    FrameColor = 0xD4D4D4;
    FrameDisabledColor = 0xDBCDBF;
    TitleStartColor = 0xFDFDFD;
    TitleEndColor = 0xFDFDFD;
    TitleFontColor = 0x000000;
    LightBackgroundColor = 0xFDFDFD;
    FormColor = 0xFDFDFD;
    SelectedFocusedColor = 0xF7E6CD;
    SelectedUnfocusedColor = 0xE1E1E1;
    InactiveSelectionTextColor = 0x000000;
    InfoTextColor = 0x595959;
    LinkColor = 0xFF0000;
    WarningColor = 0x0000FF;
    BottomBarColor = 0xE4E4E4;
    SelectedTextColor = 0x000000;
    InactiveTextColor = cInactiveCaptionText;
    ControlFrameColor = 0xA0A0A0;
    ButtonColors.fill(0xFFFFFF);
    HoverButtonColors.fill(0xF7E6CD);
    SelectedButtonColors.fill(0xE0C092);
    SelectedHoverColors.fill(0xE0C092);
    SetControlFontName(ControlFontName);
    Notify();
}

void TPavilexColors::SetColorStyle(TPavilexColorStyle) { SetGrey2013Values(); }

void TPavilexColors::SetControlFontName(const std::string& name) {
    ControlFontName = name;
    // Relies on the enum order, with the five older styles ahead of cs_2013_grey. From there on
    // the name is still stored, but the application font goes by screen resolution: Semilight at
    // 96 pixels per inch, otherwise Light.
    if (Style < cs_2013_grey)
        AppFontName = name;
    else
        AppFontName = std::string(ScreenPixelsPerInch() == 96 ? cSegoeSemilight : cSegoeLight);
}

TColorValue TPavilexColors::GetButtonCOlor(int index) { return Pick(ButtonColors, index); }
TColorValue TPavilexColors::GetHoverButtonColor(int index) { return Pick(HoverButtonColors, index); }
TColorValue TPavilexColors::GetSelectedButtonColor(int index) { return Pick(SelectedButtonColors, index); }
TColorValue TPavilexColors::GetSelectedHoverCOlor(int index) { return Pick(SelectedHoverColors, index); }

void SetControlFontName(const std::string& name) { TPavilexColors::SetControlFontName(name); }

bool IsFlatColorStyle() {
    const auto s = TPavilexColors::Style;
    return s == cs_2013_grey || s == cs_2016_grey || s == cs_2016_white;
}

bool IsColorStyle2016() {
    const auto s = TPavilexColors::Style;
    return s == cs_2016_grey || s == cs_2016_white;
}

void InitializeColorStyle() { TPavilexColors::SetWhite2016Values(); }

bool AppFontApplies(const std::string& name) {
    const std::string upper = Upper(name);
    if (upper == "SYMBOL" || upper == "WINGDINGS" || upper == "WINGDINGS 2") return false;
    if (name == AppFontName) return false;
    // Arial is left alone while the application font is MS SANS SERIF, but replaced once a Segoe
    // font is in force.
    if (AppFontName != cSegoeLight && AppFontName != cSegoeSemilight && upper == "ARIAL") return false;
    return true;
}

bool AppFontChange(const std::string& name, int32_t& size) {
    if (!AppFontApplies(name)) return false;
    // Light turns size 9 into 8 and leaves 8 alone. A second pass does not shrink the font again,
    // since one already bearing the application name is turned away above.
    if (AppFontName == cSegoeLight && size > 8) --size;
    return true;
}

bool AppFontSkipsControl(bool designing, bool parentFont) {
    // The 2013 grey look counts as older here, although IsFlatColorStyle includes it.
    return designing || (ScreenScalingEnabled && parentFont && !IsColorStyle2016());
}

}  // namespace quor
