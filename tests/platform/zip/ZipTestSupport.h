#pragma once
// Helpers for the zip tests: a builder for hand-made (also hostile) archives and small tool runners.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quor::test::zip {

struct RawEntry {
    std::string name;
    std::string data;            // bytes stored after the local header (already compressed)
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;       // of the uncompressed content
    std::uint64_t size = 0;      // uncompressed size
    std::uint16_t madeBy = 20;
    std::uint32_t external = 0;
    std::string localName;       // when not empty, the local header spells the name so
    std::int64_t offsetOverride = -1;  // central directory points here instead
    std::int64_t compressedOverride = -1;
};

inline std::uint32_t Crc(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A stored entry with correct CRC and size.
inline RawEntry Stored(const std::string& name, const std::string& content) {
    RawEntry e;
    e.name = name;
    e.data = content;
    e.crc = Crc(content);
    e.size = content.size();
    return e;
}

inline std::string BuildZip(const std::vector<RawEntry>& entries) {
    std::string out, cd;
    auto u16 = [](std::string& s, std::uint32_t v) { s.push_back(char(v & 0xFF)); s.push_back(char((v >> 8) & 0xFF)); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xFFFF); u16(s, v >> 16); };
    for (const auto& e : entries) {
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::string& lname = e.localName.empty() ? e.name : e.localName;
        u32(out, 0x04034b50); u16(out, 20); u16(out, e.flags); u16(out, e.method); u16(out, 0); u16(out, 0x5821);
        u32(out, e.crc); u32(out, static_cast<std::uint32_t>(e.data.size())); u32(out, static_cast<std::uint32_t>(e.size));
        u16(out, static_cast<std::uint32_t>(lname.size())); u16(out, 0); out += lname; out += e.data;
        std::uint32_t comp = e.compressedOverride >= 0 ? std::uint32_t(e.compressedOverride) : std::uint32_t(e.data.size());
        u32(cd, 0x02014b50); u16(cd, e.madeBy); u16(cd, 20); u16(cd, e.flags); u16(cd, e.method); u16(cd, 0); u16(cd, 0x5821);
        u32(cd, e.crc); u32(cd, comp); u32(cd, static_cast<std::uint32_t>(e.size));
        u16(cd, static_cast<std::uint32_t>(e.name.size())); u16(cd, 0); u16(cd, 0); u16(cd, 0); u16(cd, 0);
        u32(cd, e.external); u32(cd, e.offsetOverride >= 0 ? std::uint32_t(e.offsetOverride) : offset); cd += e.name;
    }
    std::uint32_t cdStart = static_cast<std::uint32_t>(out.size());
    out += cd;
    u32(out, 0x06054b50); u16(out, 0); u16(out, 0); u16(out, static_cast<std::uint32_t>(entries.size()));
    u16(out, static_cast<std::uint32_t>(entries.size())); u32(out, static_cast<std::uint32_t>(cd.size())); u32(out, cdStart); u16(out, 0);
    return out;
}

inline std::string RawDeflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Traditional PKWARE encryption of already compressed bytes, with a fixed header whose check byte
// is the CRC's top byte.
inline std::string Encrypted(const std::string& plain, const std::string& password, std::uint32_t crc) {
    // Traditional encryption by hand (keys per APPNOTE) so the fixture does not use the code under test.
    auto crcByte = [](std::uint32_t crc, unsigned char b) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        return crc;
    };
    std::uint32_t k0 = 305419896u, k1 = 591751049u, k2 = 878082192u;
    auto update = [&](unsigned char c) {
        k0 = crcByte(k0, c);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crcByte(k2, static_cast<unsigned char>(k1 >> 24));
    };
    for (unsigned char c : password) update(c);
    std::string head = "0123456789A";
    head.push_back(static_cast<char>(crc >> 24));
    std::string all = head + plain, out;
    for (unsigned char c : all) {
        std::uint32_t t = (k2 | 2) & 0xFFFF;
        out.push_back(static_cast<char>(c ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8)));
        update(c);
    }
    return out;
}

// Runs a shell command; answers its exit code and fills output with stdout and stderr.
inline int RunTool(const std::string& cmd, std::string* output = nullptr) {
    std::string full = cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string out;
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (output) *output = out;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string Quote(const std::filesystem::path& p) {
    std::string s = "'";
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

// Deterministic content: text-like (compressible) or noise (incompressible).
inline std::string Content(std::size_t n, unsigned seed, bool compressible = true) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = compressible ? "abcdefgh ijklm\n"[(x >> 16) % 15] : static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace quor::test::zip
