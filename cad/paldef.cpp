/*
 * Turns colour indices into 32-bit colours through one process-wide table that starts all zero.
 * InitializePalette fills entries 0 to 79 through SetPaletteEntries, which keeps five slots out of
 * its callers' hands. Until then GetPaletteColor gives 0 for every index it accepts.
 */
#include "cad/paldef.h"

#include <array>

#include "base/Exception.h"

namespace quor {

namespace {

std::array<uint32_t, 256>& Palette() {
    static std::array<uint32_t, 256> p{};
    return p;
}
uint32_t gActiveCaption = 0, gButtonFace = 0;

// {252, 84, 0} becomes 0x0054FC; the top byte stays 0.
uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16); }

constexpr uint8_t cBase[32][3] = {
    {0, 0, 0},       {0, 80, 65},     {0, 168, 0},    {168, 0, 0},     {168, 0, 0},     {168, 0, 168},
    {168, 84, 0},    {168, 168, 168}, {84, 84, 84},   {84, 84, 252},   {0, 0, 0},       {84, 252, 252},
    {252, 84, 84},   {252, 84, 252},  {252, 252, 84}, {252, 252, 252}, {0, 0, 0},       {72, 72, 72},
    {124, 124, 124}, {0, 0, 84},      {252, 84, 0},   {116, 0, 0},     {252, 252, 252}, {252, 252, 252},
    {0, 0, 252},     {252, 0, 252},   {252, 0, 0},    {252, 112, 36},  {0, 252, 0},     {0, 252, 252},
    {252, 252, 0},   {140, 56, 0}};

}  // namespace

uint32_t GetPaletteColor(int16_t index) {
    if (index < 0) throw ERangeError("GetPaletteColor: negative colour index");
    if (index > 255) return 0;
    return Palette()[index];
}

void SetPaletteEntries(int32_t start, int32_t count, const uint8_t* rgb) {
    auto& p = Palette();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t n = start + i;
        if (n < 0 || n > 255) continue;
        // A fixed or skipped entry still uses up its triple, as rgb is indexed by i: with start 6
        // and count 3 only bytes 0 to 2 are read.
        switch (n) {
            case 0: p[n] = 0; break;
            case 1: p[n] = gActiveCaption; break;
            case 7: p[n] = gButtonFace; break;
            case 8: p[n] = 0x808080; break;
            case 15: p[n] = 0xFFFFFF; break;
            default: p[n] = Rgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        }
    }
}

void InitializePalette(uint32_t activeCaption, uint32_t buttonFace) {
    // Stored before the first fill, which copies them into entries 1 and 7.
    gActiveCaption = activeCaption;
    gButtonFace = buttonFace;
    SetPaletteEntries(0, 32, &cBase[0][0]);
    // Base row 17, {72, 72, 72}, halves to 36 and lands in entry 33.
    uint8_t halved[16][3];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) halved[i][c] = cBase[16 + i][c] >> 1;
    SetPaletteEntries(32, 16, &halved[0][0]);
    uint8_t greys[32][3] = {{154, 154, 154}, {138, 138, 138}};
    SetPaletteEntries(48, 32, &greys[0][0]);
}

}  // namespace quor
