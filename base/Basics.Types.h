#pragma once
// Small declarations of the base unit shared by dialogs, progress reporting and record files.
#include <cstdint>
#include <functional>
#include <string>

namespace quor {

enum TDialogState : uint8_t { dsNone, dsEdit, dsInsert, dsCopy, dsCheck, dsHasDeleted };
using TDialogStates = uint8_t;  // bit (1 << state) per member
inline constexpr TDialogStates DialogStateBit(TDialogState s) { return TDialogStates(1u << s); }

// Access mode that the network-problem dialog is told.
enum class tFcbNetOpenAccessMode : uint8_t { Unspecified, Read, Write };

// Shift state bits of key events (also declared, identically, by platform/ui/Types.h).
#ifndef QUOR_SHIFT_STATE_DECLARED
#define QUOR_SHIFT_STATE_DECLARED
enum TShiftFlag : uint16_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
using TShiftState = uint16_t;
#endif

using TGlobalKeyEvent = std::function<void(void* sender, uint16_t& key, TShiftState shift, bool up)>;
using TProgressStartEvent = std::function<void(void* sender, const std::string& text, int32_t max)>;
using TProgressStepEvent =
    std::function<void(void* sender, const std::string& text, int32_t current, int32_t max)>;
using TProgressStopEvent = std::function<void(void* sender)>;

}  // namespace quor
