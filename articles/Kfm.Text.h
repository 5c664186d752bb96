#pragma once
// Text in the fixed fields of article records: UTF-8 stored in a short string, cut to the field's
// room without splitting a character.
#include <cstddef>
#include <string_view>

#include "base/TextRoutines.h"

namespace quor {

// The byte length of the longest prefix of s that fits in Max bytes and ends on a character
// boundary (a continuation byte never starts the cut-off part).
std::size_t Utf8CutLength(std::string_view s, std::size_t Max);

template <std::size_t N>
void StoreFieldText(TShortString<N>& Field, std::string_view Utf8) {
    const std::size_t n = Utf8CutLength(Utf8, N);
    Field.Assign(n ? Utf8.substr(0, n) : std::string_view(""));
}

template <std::size_t N>
TShortString<N> FieldText(std::string_view Utf8) {
    TShortString<N> s;
    StoreFieldText(s, Utf8);
    return s;
}

}  // namespace quor
