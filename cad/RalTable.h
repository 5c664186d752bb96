#pragma once
// The RAL colour table (numbers, names in four languages, display colours) and the surface
// finishes that the colour code uses by themselves.
#include <array>
#include <cstdint>
#include <string>

namespace quor {

struct tRalEnt {
    int32_t nr = 0;
    std::string name;                    // German
    std::array<std::string, 3> language;  // [0] Dutch, [1] French, [2] English
    uint8_t r1 = 0, g1 = 0, b1 = 0;
    uint8_t r2 = 0, g2 = 0, b2 = 0;  // the colour shown
    uint8_t c = 0, m = 0, y = 0, k = 0;
};

inline constexpr int cRalTableSize = 210;
// Ordered by number.
const std::array<tRalEnt, cRalTableSize>& RalTable();

// Finishes outside the table (FindRalEnt does not find them).
const tRalEnt& RalAnodisedFinish();      // "EV1"
const tRalEnt& RalBronzeFinish();        // "C34"
const std::array<tRalEnt, 4>& RalFinishList();

// The row of the number that text starts with (blanks around it and anything after the first
// inner blank ignored). entry is cleared first.
bool FindRalEnt(const std::string& text, tRalEnt& entry);
// The row's name in the program language (German, English, French or Dutch); empty otherwise.
std::string GetRalEntName(const std::string& text);
uint32_t RalEntToColor(const tRalEnt& entry);
int32_t RalEntBrightness(const tRalEnt& entry);

}  // namespace quor
