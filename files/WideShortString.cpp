/*
 * Wide short strings are read through one clamp on their stored length, and both routines that
 * fill one end in the same bounded store, so an oversized length or a small buffer shortens the
 * text.
 */
#include "files/WideShortString.h"

#include <algorithm>

#include "base/TextRoutines.h"

namespace quor {

namespace {

// Length of a wide short string, limited to the elements that exist.
size_t StoredLength(std::span<const char16_t> s) {
    // Without this, size() - 1 would wrap round for an empty span.
    if (s.empty()) return 0;
    return std::min<size_t>(s[0], s.size() - 1);
}

void Store(const char16_t* units, size_t available, std::span<char16_t> Dest, int MaxCount) {
    if (Dest.empty()) return;
    // A negative MaxCount becomes 0 before the cast, which would otherwise make it huge.
    size_t count = std::min<size_t>(available, static_cast<size_t>(std::max(MaxCount, 0)));
    // One element is kept for the length, which must itself fit 16 bits: 20 units with MaxCount 15
    // into 11 elements store 10.
    count = std::min<size_t>({count, Dest.size() - 1, 0xFFFF});
    std::copy_n(units, count, Dest.begin() + 1);
    Dest[0] = static_cast<char16_t>(count);
}

}  // namespace

void StrToWideShortString(const std::string& Text, std::span<char16_t> Dest, int MaxCount) {
    const std::u16string wide = Utf8ToUtf16(Text);
    Store(wide.data(), wide.size(), Dest, MaxCount);
}

void CopyWideShortString(std::span<const char16_t> Source, std::span<char16_t> Dest, int MaxCount) {
    // The temporary copy lets Source and Dest overlap.
    const std::u16string copy(Source.begin() + (Source.empty() ? 0 : 1),
                              Source.begin() + (Source.empty() ? 0 : 1 + StoredLength(Source)));
    Store(copy.data(), copy.size(), Dest, MaxCount);
}

void WideShortStringToShortString(std::span<const char16_t> Source, ShortString& Dest) {
    const size_t count = std::min<size_t>(StoredLength(Source), 255);
    std::string bytes(count, '\0');
    // 0x0141 becomes 0x41.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(Source[i + 1] & 0xFF);
    Dest.Assign(bytes);
}

std::string WideShortStringToStr(std::span<const char16_t> Source) {
    const size_t n = StoredLength(Source);
    return Utf16ToUtf8(std::u16string_view(Source.data() + (n ? 1 : 0), n));
}

}  // namespace quor
