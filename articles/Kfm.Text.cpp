#include "articles/Kfm.Text.h"

namespace quor {

std::size_t Utf8CutLength(std::string_view s, std::size_t Max) {
    if (s.size() <= Max) return s.size();
    std::size_t n = Max;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    // Single-byte (OEM/ANSI) text may carry bytes >= 0x80 that start no sequence; only step back
    // when the byte at n-? really leads a sequence that would be cut.
    if (n == 0) return Max;
    const unsigned char lead = static_cast<unsigned char>(s[n]);
    if (n == Max) return Max;  // s[Max] starts a character: cut cleanly
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead < 0xC0 || need <= Max - n) return Max;  // not a well-formed sequence start or it fits
    return n;
}

}  // namespace quor
