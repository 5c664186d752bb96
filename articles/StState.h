#pragma once
// A set of up to 64 profile positions, one bit each: Lo holds positions 0 to 31 of the first
// table, Hi those of the second. The older form of a set is Lo alone.
#include <cstdint>
#include <string>

namespace quor {

struct tStState {
    int32_t Lo = 0;
    int32_t Hi = 0;

    tStState() = default;
    // A negative aHi is taken as 0.
    tStState(int32_t aLo, int32_t aHi) : Lo(aLo), Hi(aHi >= 0 ? aHi : 0) {}
    static tStState Create(int32_t aLo, int32_t aHi) { return tStState(aLo, aHi); }
    // The older 32-bit form.
    static tStState FromOld(int32_t aValue) { return tStState(aValue, 0); }

    void FillInBytes(int32_t& aLo, int32_t& aHi) const {
        aLo = Lo;
        aHi = Hi;
    }
    uint64_t Value() const { return static_cast<uint32_t>(Lo) | (uint64_t{static_cast<uint32_t>(Hi)} << 32); }
    // Lo when Hi is 0; otherwise a fatal-error report, then 0.
    int32_t AsOldTypeConstantValue() const;
    bool IsStatFasoSet() const { return Lo == -1; }
    // For a one-position set: the first position of aOther at or above it, or the empty set.
    tStState OneStatus(const tStState& aOther) const;

    std::string ToString() const { return std::to_string(Value()); }
    std::string ToBinaryString() const;
    std::string ToNames() const;

    friend bool operator==(const tStState& a, const tStState& b) { return a.Lo == b.Lo && a.Hi == b.Hi; }
    friend tStState operator|(const tStState& a, const tStState& b) { return Raw(a.Lo | b.Lo, a.Hi | b.Hi); }
    friend tStState operator&(const tStState& a, const tStState& b) { return Raw(a.Lo & b.Lo, a.Hi & b.Hi); }
    friend tStState operator~(const tStState& a) { return Raw(~a.Lo, ~a.Hi); }
    // Word by word; a word that overflows raises EIntOverflow, nothing carries into Hi.
    friend tStState operator+(const tStState& a, const tStState& b);
    friend tStState operator-(const tStState& a, const tStState& b);

private:
    static tStState Raw(int32_t lo, int32_t hi) {
        tStState s;
        s.Lo = lo;
        s.Hi = hi;
        return s;
    }
};
static_assert(sizeof(tStState) == 8);

std::string StateToBinaryString(const tStState& aState);
std::string StateToNames(const tStState& aState);

}  // namespace quor
