#pragma once
// Helpers of the supplier tests: the XML of one entry as the event writer produces it, and a
// small reader that hands the elements of such a fragment back the way the master-file layer and
// the supplier's reader do.
#include <cstdint>
#include <string>
#include <vector>

#include "base/Conversions.h"
#include "masterdata/StammXml.types.h"
#include "suppliers/SupplierColor.h"
#include "xml/QuorXmlSax.h"

namespace quor::test {

// Sets the decimal separator for a test and restores the previous one.
struct SeparatorScope {
    explicit SeparatorScope(const std::string& sep) : old(LocaleDecimalSeparator()) { SetLocaleDecimalSeparator(sep); }
    ~SeparatorScope() { SetLocaleDecimalSeparator(old); }
    std::string old;
};

struct tFragmentElement {
    std::string Name;
    TXmlAttributeDict Attributes;
    int32_t Level = 0;
};

inline std::string Utf8Of(uint32_t c) {
    std::string o;
    if (c < 0x80) o += static_cast<char>(c);
    else if (c < 0x800) { o += static_cast<char>(0xC0 | (c >> 6)); o += static_cast<char>(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) {
        o += static_cast<char>(0xE0 | (c >> 12)); o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        o += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        o += static_cast<char>(0xF0 | (c >> 18)); o += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        o += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); o += static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
}

inline std::string Unescape(std::string s) {
    for (std::size_t p; (p = s.find("&#")) != std::string::npos;) {
        const std::size_t semi = s.find(';', p);
        const bool hex = s[p + 2] == 'x';
        const uint32_t c = static_cast<uint32_t>(std::stoul(s.substr(p + (hex ? 3 : 2)), nullptr, hex ? 16 : 10));
        s.replace(p, semi - p + 1, Utf8Of(c));
    }
    const std::pair<const char*, const char*> map[] = {
        {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : map)
        for (std::size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::string(from).size(), to);
    return s;
}

// Start tags with their attributes and nesting level (1 = outermost); text is ignored.
inline std::vector<tFragmentElement> ParseFragment(const std::string& xml) {
    std::vector<tFragmentElement> out;
    int32_t level = 0;
    for (std::size_t p = 0; (p = xml.find('<', p)) != std::string::npos;) {
        const std::size_t end = xml.find('>', p);
        std::string tag = xml.substr(p + 1, end - p - 1);
        p = end + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        if (tag[0] == '/') {
            --level;
            continue;
        }
        const bool selfClosing = tag.back() == '/';
        if (selfClosing) tag.pop_back();
        tFragmentElement e;
        std::size_t i = tag.find_first_of(" \t\r\n");
        e.Name = tag.substr(0, i);
        while (i != std::string::npos && (i = tag.find_first_not_of(" \t\r\n", i)) != std::string::npos) {
            const std::size_t eq = tag.find('=', i);
            const char q = tag[eq + 1];
            const std::size_t close = tag.find(q, eq + 2);
            e.Attributes.AddOrSetValue(tag.substr(i, eq - i), Unescape(tag.substr(eq + 2, close - eq - 2)));
            i = close + 1;
        }
        e.Level = ++level;
        out.push_back(std::move(e));
        if (selfClosing) --level;
    }
    return out;
}

inline std::string WriteEntry(IStammXmlEntry& aEntry) {
    TQuorEventWriter w;
    aEntry.WriteElement(w);
    return w.Buffer();
}

// Reads a "Color" fragment as the supplier's reader does: prices go to the supplier colour.
inline void ReadColor(TCustomerSuppliercolor& aColor, const std::string& xml) {
    for (const auto& e : ParseFragment(xml)) {
        auto* sc = dynamic_cast<TSupplierColor*>(&aColor);
        if (sc && (e.Name == "Prices" || e.Name == "SetupCosts")) sc->ReadPriceElement(e.Name, e.Attributes);
        else aColor.ReadElement(e.Name, "", e.Level, e.Attributes);
    }
}

}  // namespace quor::test

namespace quor::test {

inline std::string WriteEntryOf(TSupplierSubColor& aSub) {
    TQuorEventWriter w;
    aSub.WriteElement(w);
    return w.Buffer();
}

inline t1Oberfl MakeSurfaceColorFor(const std::string& aCode) {
    t1Oberfl v{};
    v.Setbez(tStKey(aCode));
    return v;
}

}  // namespace quor::test

namespace quor::test {

// Attributes in the order given.
struct XmlAttrs {
    XmlAttrs(std::initializer_list<std::pair<std::string, std::string>> items) {
        for (const auto& [n, v] : items) d.AddOrSetValue(n, v);
    }
    XmlAttrs() = default;
    const TXmlAttributeDict& Dict() const { return d; }
    TXmlAttributeDict d;
};

}  // namespace quor::test
