#pragma once
// Colour styles of the user interface and the application font.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quor {

// Windows colour values, 00BBGGRR; FF0000nn stands for system colour nn.
using TColorValue = uint32_t;
inline constexpr TColorValue SystemColor(uint8_t index) { return 0xFF000000u | index; }
inline constexpr TColorValue cInactiveCaptionText = SystemColor(19);

enum TPavilexColorStyle : uint8_t {
    cs_2003_blue, cs_2003_black, cs_2003_silver, cs_black, cs_2010_silver, cs_2013_grey,
    cs_2016_grey, cs_2016_white,
};

// Application and control font names.
extern std::string AppFontName;      // "MS SANS SERIF" until a style sets it
extern std::string ControlFontName;  // "MS SANS SERIF"
inline constexpr std::string_view cSegoeLight = "Segoe UI Light";
inline constexpr std::string_view cSegoeSemilight = "Segoe UI Semilight";

class TPavilexColors {
public:
    using TColorArray = std::array<TColorValue, 4>;

    static inline TPavilexColorStyle Style = cs_2003_blue;
    // Framework panels: frame, disabled frame, title gradient and title font.
    static inline TColorValue FrameColor = 0;
    static inline TColorValue FrameDisabledColor = 0;
    static inline TColorValue TitleStartColor = 0;
    static inline TColorValue TitleEndColor = 0;
    static inline TColorValue TitleFontColor = 0;
    static inline TColorValue LightBackgroundColor = 0;  // vertical labels
    static inline TColorValue FormColor = 0;
    static inline TColorValue BottomBarColor = 0;        // bottom control bar of sized forms
    // Lists and trees.
    static inline TColorValue SelectedFocusedColor = 0;
    static inline TColorValue SelectedUnfocusedColor = 0;
    static inline TColorValue InactiveSelectionTextColor = 0;
    static inline TColorValue SelectedTextColor = 0;
    static inline TColorValue InactiveTextColor = 0;     // disabled text
    // Labels.
    static inline TColorValue InfoTextColor = 0;
    static inline TColorValue LinkColor = 0;
    static inline TColorValue WarningColor = 0;          // red links and warnings
    static inline TColorValue ControlFrameColor = 0;     // frames of combo boxes and flat controls
    static inline TColorArray ButtonColors{};
    static inline TColorArray HoverButtonColors{};
    static inline TColorArray SelectedButtonColors{};
    static inline TColorArray SelectedHoverColors{};

    // Called after every style change when installed.
    static inline std::function<void(TPavilexColorStyle)> OnStyleChanged;

    static void SetOldValues();
    static void SetBlue2003Values();
    static void SetBlack2003Values();
    static void SetSilver2003Values();
    static void SetBlackValues();
    static void SetSilver2010Values();
    static void SetGrey2013Values();
    static void SetGrey2016Values();
    static void SetWhite2016Values();
    static void SetColorStyle(TPavilexColorStyle style);
    static void SetControlFontName(const std::string& name);

    // Index 0 to 3; an index outside is clamped.
    static TColorValue GetButtonCOlor(int index);
    static TColorValue GetHoverButtonColor(int index);
    static TColorValue GetSelectedButtonColor(int index);
    static TColorValue GetSelectedHoverCOlor(int index);
};

void SetControlFontName(const std::string& name);
bool IsFlatColorStyle();
bool IsColorStyle2016();

// Start-up of the unit's colour part: applies the 2016 white style.
void InitializeColorStyle();

// The name and size a font gets from ApplyAppFont; false when the font is left alone.
bool AppFontChange(const std::string& name, int32_t& size);
// Steps 1 to 3 of ApplyAppFont: whether the font takes the application font.
bool AppFontApplies(const std::string& name);
// Whether a control's font is left alone (designing; or scaling on, parent font, older style).
bool AppFontSkipsControl(bool designing, bool parentFont);

// Font: Name(), SetName(std::string), Size(), SetSize(int).
template <class TFont>
void ApplyAppFont(TFont& font) {
    int32_t size = font.Size();
    if (!AppFontChange(font.Name(), size)) return;
    font.SetName(AppFontName);
    if (size != font.Size()) font.SetSize(size);
}

// Control: IsDesigning(), ParentFont(), Font() giving a font as above.
template <class TControl>
void ApplyAppFontToControl(TControl& control) {
    if (AppFontSkipsControl(control.IsDesigning(), control.ParentFont())) return;
    ApplyAppFont(control.Font());
}

template <class TControl>
void ApplyAppFontToWinControl(TControl& control, bool keepSize) {
    if (AppFontSkipsControl(control.IsDesigning(), control.ParentFont())) return;
    auto& font = control.Font();
    if (!AppFontApplies(font.Name())) return;
    font.SetName(AppFontName);
    if (!keepSize) font.SetSize(9);
}

}  // namespace quor
