/*
 * Gives the set its text forms, its checked arithmetic and the search for a next position. The
 * text functions treat Lo and Hi separately through the same helpers, walking each word from bit
 * 31 down to bit 0. Sums and differences pass through Checked, so a word that leaves the 32-bit
 * range throws instead of wrapping.
 */
#include "articles/StState.h"

#include "base/Basics.h"
#include "base/System.h"

namespace quor {
namespace {

const char* const kLoNames[32] = {
    "Tfli", "Tfla", "Wsti", "Wsta", "Sprosse", "Esprosse", "HSTFlUeberUeber|Boden", "Pendel",
    "FingerI", "Speziell", "Ffli", "Ffla", "Schwfli", "Schwfla", "FlStulp", "HSTSeitl",
    "HSTOben", "HSTUnten", "HSTFlUeber|Sonder1", "HSTFlAus|GanzGlasI", "HSTFlStulp|GanzGlasA",
    "HSTSeitlFest|Automatik", "HSTObenFest|PendelFS", "HSTUntenFest|Sonder2",
    "HSTFlWall|TuerAusGleich", "Einspann", "flPSKStulp", "SprosseTZ", "FingerA", "TuerstulpI", "TuerstulpA",
    "SprosseA",
};
const char* const kHiNames[9] = {
    "ShutterWings", "ThresholdI", "ThresholdA", "ShutterFixed", "HSTInneneckeMaster", "HSTInneneckeSlave",
    "HSTAußeneckeMaster", "HSTAußeneckeSlave", "HSTAutomatic",
};

std::string WordNames(int32_t w, bool hi) {
    if (w == 0) return {};
    // All 32 bits set reads as one name, and without the comma that follows single names.
    if (w == -1) return "FasoStat";
    std::string s;
    for (int bit = 31; bit >= 0; --bit) {
        if (!(static_cast<uint32_t>(w) & (1u << bit))) continue;
        if (!hi) s += kLoNames[bit];
        else if (bit < 9) s += kHiNames[bit];
        s += ',';
    }
    return s;
}

std::string WordPicture(int32_t w) {
    std::string s;
    for (int bit = 31; bit >= 0; --bit) {
        s += (static_cast<uint32_t>(w) >> bit) & 1u ? '1' : '0';
        // A blank follows bits 28, 24 and so on down to 4, but not bit 0: eight groups of four
        // digits.
        if (bit % 4 == 0 && bit) s += ' ';
    }
    return s;
}

int32_t Checked(int64_t v) {
    // The caller adds in 64 bits, so 2147483647 + 1 arrives here as 2147483648 and is caught.
    if (v < INT32_MIN || v > INT32_MAX) throw EIntOverflow();
    return static_cast<int32_t>(v);
}

}  // namespace

int32_t tStState::AsOldTypeConstantValue() const {
    if (Hi == 0) return Lo;
    ReportFatalError("Konstant für den Status: " + StateToNames(*this) + " Ist nicht alter Typ.");
    return 0;
}

tStState tStState::OneStatus(const tStState& aOther) const {
    uint64_t u = Value();
    const uint64_t v = aOther.Value();
    while (u != 0 && (u & v) == 0) u <<= 1;
    return Raw(static_cast<int32_t>(static_cast<uint32_t>(u)), static_cast<int32_t>(static_cast<uint32_t>(u >> 32)));
}

std::string tStState::ToBinaryString() const { return StateToBinaryString(*this); }
std::string tStState::ToNames() const { return StateToNames(*this); }

tStState operator+(const tStState& a, const tStState& b) {
    return tStState::Raw(Checked(int64_t{a.Lo} + b.Lo), Checked(int64_t{a.Hi} + b.Hi));
}
tStState operator-(const tStState& a, const tStState& b) {
    return tStState::Raw(Checked(int64_t{a.Lo} - b.Lo), Checked(int64_t{a.Hi} - b.Hi));
}

std::string StateToBinaryString(const tStState& aState) {
    return "Lo: " + WordPicture(aState.Lo) + " Hi: " + WordPicture(aState.Hi);
}

std::string StateToNames(const tStState& aState) { return WordNames(aState.Lo, false) + WordNames(aState.Hi, true); }

}  // namespace quor
