#include "files/WideShortString.h"

#include <algorithm>

namespace quor {

namespace {

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            const size_t need = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
            if (need && i + need <= text.size()) {
                uint32_t v = b & (0xFF >> (need + 1));
                bool ok = true;
                for (size_t k = 1; k < need && ok; ++k) {
                    const auto c = static_cast<uint8_t>(text[i + k]);
                    ok = (c & 0xC0) == 0x80;
                    v = (v << 6) | (c & 0x3F);
                }
                const bool overlong = (need == 3 && v < 0x800) || (need == 4 && v < 0x10000);
                if (ok && !overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of a wide short string, limited to the elements that exist.
size_t StoredLength(std::span<const char16_t> s) {
    if (s.empty()) return 0;
    return std::min<size_t>(s[0], s.size() - 1);
}

void Store(const char16_t* units, size_t available, std::span<char16_t> Dest, int MaxCount) {
    if (Dest.empty()) return;
    size_t count = std::min<size_t>(available, static_cast<size_t>(std::max(MaxCount, 0)));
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
    const std::u16string copy(Source.begin() + (Source.empty() ? 0 : 1),
                              Source.begin() + (Source.empty() ? 0 : 1 + StoredLength(Source)));
    Store(copy.data(), copy.size(), Dest, MaxCount);
}

void WideShortStringToShortString(std::span<const char16_t> Source, std::string& Dest) {
    const size_t count = std::min<size_t>(StoredLength(Source), 255);
    Dest.assign(count, '\0');
    for (size_t i = 0; i < count; ++i) Dest[i] = static_cast<char>(Source[i + 1] & 0xFF);
}

std::string WideShortStringToStr(std::span<const char16_t> Source) {
    std::string out;
    const size_t n = StoredLength(Source);
    for (size_t i = 1; i <= n; ++i) {
        uint32_t cp = Source[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i < n && Source[i + 1] >= 0xDC00 && Source[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Source[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace quor
