#pragma once
// The drawing palette: 256 colours (red in the low byte) for the colour indices of the records.
#include <cstdint>

namespace quor {

// 0 for 256 and above; ERangeError for a negative index.
uint32_t GetPaletteColor(int16_t index);
// Entries start .. start + count - 1 from RGB triples; entries 0, 1, 7, 8 and 15 always get their
// fixed colours.
void SetPaletteEntries(int32_t start, int32_t count, const uint8_t* rgb);
// Start-up: the base colours, their halves and the greys. The two system colours (active window
// captions, button faces) come from the caller; the defaults are the usual desktop ones.
void InitializePalette(uint32_t activeCaption = 0xD1B499, uint32_t buttonFace = 0xF0F0F0);

}  // namespace quor
