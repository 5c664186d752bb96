/*
 * Gives the user-interface code its shared constants, small structs and event types. Apart from
 * ColorToRGB, which is only declared here, the functions are inline and work on plain values. Most
 * enumerations are opened with using enum, so their values are written without the type name,
 * while anchors and shift states are integers combined bit by bit. Events are function objects
 * that get the sender first; some hand an answer back through a reference, such as Accept, Key or
 * Handled.
 */
#pragma once
// Basic value types of the control tree: colours, rectangles, alignment, key codes, modal
// results and the message record. Colours are stored as the framework does: 0x00BBGGRR, with
// system colours as 0xFF0000nn (negative as signed values).

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/Classes.h"

namespace quor {

using TColor = int32_t;

// Red is the lowest byte, the reverse of the usual web notation: 0x000080 is a dark red and
// 0x800000 a dark blue.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
// These two are markers outside the 24-bit range, not colours to paint with. Split into
// components, clNone would look white and clDefault black, so compare with them first.
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// System colours: resolved through ColorToRGB with a fixed light palette.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
// The low byte is the Windows system colour index. clWindow, with index 5, is 0xFF000005, or
// -16777211 as a signed value.
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
// Indexes 21, 22 and 25 have no constant here; the numbers must not be closed up, as they select
// the colour.
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;

// Resolves system colours to plain RGB (0x00BBGGRR); plain colours pass unchanged.
TColor ColorToRGB(TColor Color);
// The three getters expect a plain colour. On an unresolved clWindow this one would answer 5, the
// index, so call ColorToRGB first.
inline int GetRValue(TColor c) { return c & 0xFF; }
inline int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
// The mask comes after the shift, which also removes the sign bits of a negative value. 0x804020
// splits into red 0x20, green 0x40 and blue 0x80.
inline int GetBValue(TColor c) { return (c >> 16) & 0xFF; }
// Components are cut to eight bits, not limited: 256 becomes 0. RGB(255, 128, 0) gives 0x0080FF.
inline TColor RGB(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A half-open rectangle: Left and Top belong to it, Right and Bottom do not, so Width is a plain
// difference. Nothing sorts the edges, and swapped ones give negative sizes.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  // Covers swapped edges as well as zero sizes, so a non-empty rectangle has a positive width and
  // height.
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  // A rectangle from (0, 0) to (10, 10) contains (9, 9) but not (10, 10). An empty one contains no
  // point.
  bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }
// Takes a size where Rect takes the far corner: Rect(10, 10, 30, 20) is 20 by 10, while Bounds(10,
// 10, 30, 20) ends at (40, 30).
inline TRect Bounds(int l, int t, int w, int h) { return TRect{l, t, l + w, t + h}; }

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
using enum TAlign;

// Anchors as a bit set.
enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
using enum TAlignment;
enum class TTextLayout { tlTop, tlCenter, tlBottom };
using enum TTextLayout;

// Shift state as a bit set (also declared, identically, by base/Basics.Types.h).
#ifndef QUOR_SHIFT_STATE_DECLARED
#define QUOR_SHIFT_STATE_DECLARED
// Modifier keys and mouse buttons share one set: Shift with Ctrl is 1 | 4 = 5, and the left button
// adds 8. The guard lets only one of the two declarations through, so both must keep the same
// values.
enum TShiftFlag : uint16_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
using TShiftState = uint16_t;
#endif

// Plain numbers, not bits: mbLeft is 0 and cannot be tested against a shift state, which uses
// ssLeft.
enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using enum TMouseButton;

// Modal results of the dialogs.
using TModalResult = int;
// The values from 1 to 8 equal the Windows dialog button ids. Task dialogs answer with these
// numbers too, 2 (mrCancel) standing for Esc or the close box.
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrClose = 8;
// The numbering jumps from 8 to 12, so results cannot be treated as a continuous range.
constexpr TModalResult mrAll = 12;
constexpr TModalResult mrNoToAll = 13;
constexpr TModalResult mrYesToAll = 14;

// Virtual key codes (the values the framework compares with).
constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                   VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                   VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
                   VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D,
                   VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73,
                   VK_F5 = 0x74, VK_F6 = 0x75, VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78,
                   VK_F10 = 0x79, VK_F11 = 0x7A, VK_F12 = 0x7B, VK_LBUTTON = 0x01,
                   VK_RBUTTON = 0x02, VK_MBUTTON = 0x04;

// A window message: number, two arguments and the answer.
struct TMessage {
  uint32_t Msg = 0;
  // Wide enough to carry a pointer. The message holds only the number, so whatever it points to
  // must live until the message is handled.
  intptr_t WParam = 0;
  intptr_t LParam = 0;
  // Stays 0 unless something that handles the message sets it.
  intptr_t Result = 0;
};

// Message numbers handled by the control tree. Framework messages (WM_USER and above) are
// dispatched to TControl::WndProc like any other.
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_SETREDRAW = 0x000B;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_DISPLAYCHANGE = 0x007E;
constexpr uint32_t WM_USER = 0x0400;
// The CM_ numbers are offsets from this base, far above WM_USER: CM_TEXTCHANGED is 0xB000 + 18 =
// 0xB012. A new one needs an offset not yet used below.
constexpr uint32_t CM_BASE = 0xB000;
constexpr uint32_t CM_ENABLEDCHANGED = CM_BASE + 3;
constexpr uint32_t CM_FONTCHANGED = CM_BASE + 5;
constexpr uint32_t CM_COLORCHANGED = CM_BASE + 6;
constexpr uint32_t CM_DIALOGCHAR = CM_BASE + 7;
constexpr uint32_t CM_DIALOGKEY = CM_BASE + 8;
constexpr uint32_t CM_VISIBLECHANGED = CM_BASE + 9;
constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;
constexpr uint32_t CM_TEXTCHANGED = CM_BASE + 18;
// Sent to every visible control of a form after its focused control changed.
constexpr uint32_t CM_FOCUSCHANGED = CM_BASE + 35;

// Mouse cursors (0 is the default arrow).
using TCursor = int32_t;
// The shapes named here are negative, which keeps them apart from the default 0.
constexpr TCursor crArrow = -2;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;

// Dragging of controls within the process.
enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };
using enum TDragState;
enum class TDragMode { dmManual, dmAutomatic };
using enum TDragMode;

using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y,
                                          TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char16_t& Key)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta,
                                            TPoint MousePos, bool& Handled)>;

}  // namespace quor
