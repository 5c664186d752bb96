#pragma once
// Window and control helpers shared by the framework's forms and controls: bringing windows to
// the front, walking and testing control trees, focusing a control on a hidden tab sheet,
// measuring text, sizing a container to its children, gradients, colour names and bitmap
// resources.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"

namespace quor {

// Direction of the value binding between record fields and edits.
enum tUpdateDir { ud_get, ud_set, ud_clear };

// A page that can be brought to the front ({6EC5E734-C486-446C-B0EB-30686D023C8F}).
class IQuorTabSheet {
 public:
  virtual ~IQuorTabSheet() = default;
  virtual void MakeActive() = 0;
  virtual bool IsTabVisible() = 0;
};

// Start of the unit: installs ShowAndFocusControl as the base library's focus callback and
// hands the screen's density and work area to the base library's scaling.
void InitializeWinBasics();

// Windows.
// Restores a minimised form and brings it to the front; true when it is the active window now.
bool ForceForegroundWindow(TCustomForm* Form);
void BringApplicationToFront();
// First monitor whose bounds contain the rectangle's top-left corner, else the first monitor.
TMonitor* FindMonitorOfRect(const TRect& R);

// Control trees.
using TVisitControlProc = void (*)(TControl* Control, void* Data);
using TVisitControlMethod = std::function<void(TControl* Control, void* Data)>;
using TVisitControlCallback = std::function<void(TControl* Control, void* Data)>;
// Calls each given callback for Control, then for each child in order; windowed children are
// visited recursively. When a level's number of children changes during its visit, that level
// starts again with its control.
void VisitControls(TControl* Control, TVisitControlProc Proc, void* Data,
                   const TVisitControlMethod& Method = {}, const TVisitControlCallback& Callback = {});
bool ControlIsVisible(const TControl* Control, const std::string& ClassNames = {});
bool ControlIsEnabled(const TControl* Control);
bool ControlIsOnForm(const TControl* Control);
bool HasParentControl(const TControl* Control, const TControl* Parent);
// Brings a control into view (activating the tab sheets that hold it), focuses it when asked;
// answers whether it has the focus or lies on the parent form's active-control chain.
bool ShowAndFocusControl(TControl* Control, bool SetFocus);
// The name under which the base library calls ShowAndFocusControl.
inline bool FocusEditControl(TControl* Control, bool DoFocus) { return ShowAndFocusControl(Control, DoFocus); }
bool IsAccelChar(const std::string& Caption, char16_t Key);

// Measuring.
void CalcTextBounds(const std::string& Text, int Width, const TFont* Font, TPoint& Extent,
                    bool SingleLine);
// Space the children of Container need: Extent (client area plus the container's border), the
// total width of right-aligned children and the total height of bottom-aligned children.
void GetControlsExtent(TWinControl* Container, TPoint& Extent, int& RightWidth, int& BottomHeight);

// Colours and pictures.
void ColorToRGBParts(TColor Color, int& R, int& G, int& B);
void ColorToName(TColor Color, bool RgbForOthers, std::string& Name);
// The program's bitmap resource of that name; an empty bitmap when there is none.
std::unique_ptr<TBitmap> LoadBitmapResource(const std::string& Name);
TColor GetInactiveCaptionColor();
// Themes are always known here (as on current systems): true, Scheme untouched.
bool IsKnownThemeColorScheme(uint8_t& Scheme);
void DrawLineGradient(TCanvas& Canvas, const TRect& R, TColor FromColor, TColor ToColor,
                      bool Vertical, float Factor = 1.0f);
void DrawLineGradient(TCanvas& Canvas, int X1, int Y1, int X2, int Y2, TColor FromColor,
                      TColor ToColor, bool Vertical, float Factor = 1.0f);

// The mesh of a gradient fill: vertices with 16-bit channels and either rectangles (pairs of
// vertices, colour running vertically or horizontally) or triangles.
struct TGradientVertex {
  int X = 0, Y = 0;
  uint16_t Red = 0, Green = 0, Blue = 0;
};
struct TGradientMesh {
  enum TMode { gmNone, gmRectV, gmRectH, gmTriangle } Mode = gmNone;
  std::vector<TGradientVertex> Vertices;
  std::vector<std::array<int, 3>> Triangles;   // gmTriangle
  std::vector<std::array<int, 2>> Rectangles;  // gmRectV / gmRectH: upper-left, lower-right
};
// Raises ERangeError for a system colour.
TGradientMesh GradientMesh(const TRect& R, TColor StartColor, TColor EndColor, uint8_t Kind);
void DrawGradient(TCanvas& Canvas, const TRect& R, TColor StartColor, TColor EndColor,
                  uint8_t Kind, bool BitmapOnMetafile = false);
// Fills a mesh the way the system's gradient fill does.
void GradientFill(TCanvas& Canvas, const TGradientMesh& Mesh);

}  // namespace quor
