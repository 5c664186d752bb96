#pragma once
// Length-prefixed wide-character strings of the drawing files: element 0 holds the length,
// elements 1..length the UTF-16 code units. The caller chooses the capacity (the span's size).
#include <cstdint>
#include <span>
#include <string>

#include "base/TextRoutines.h"

namespace quor {

// Copies the first min(MaxCount, length of Text) UTF-16 units of Text and sets the length.
// Never writes past Dest: the count is also limited to Dest.size() - 1.
void StrToWideShortString(const std::string& Text, std::span<char16_t> Dest, int MaxCount);

// The same from another wide short string; a stored length beyond Source's size is cut to it.
void CopyWideShortString(std::span<const char16_t> Source, std::span<char16_t> Dest, int MaxCount);

// Dest <- the first min(length, 255) units of Source, each cut to its low 8 bits.
void WideShortStringToShortString(std::span<const char16_t> Source, ShortString& Dest);

// The text of a wide short string as UTF-8.
std::string WideShortStringToStr(std::span<const char16_t> Source);

}  // namespace quor
