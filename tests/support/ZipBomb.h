#pragma once
// A small zip whose one deflated entry unpacks to a huge run of zero bytes, built in
// milliseconds: after a full flush, each megabyte of zeros deflates to the same bytes, so one
// compressed megabyte is written again and again. Sizes stay below 4 GiB (no zip64).
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quor::test {

inline std::string ZeroBombZip(const std::string& name, uint32_t megabytes, uint32_t declaredSize = 0) {
    const uint32_t chunk = 1u << 20;
    const std::string zeros(chunk, '\0');
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    auto pump = [&](const std::string& in, int flush) {
        std::string out(chunk, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const std::string first = pump(zeros, Z_FULL_FLUSH);
    const std::string again = pump(zeros, Z_FULL_FLUSH);
    const std::string tail = pump(std::string(), Z_FINISH);
    deflateEnd(&z);
    std::string data = first;
    for (uint32_t i = 2; i <= megabytes; ++i) data += again;
    data += tail;

    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), chunk);
    uLong crc = 0;
    for (uint32_t i = 0; i < megabytes; ++i) crc = crc32_combine(crc, chunkCrc, chunk);
    const uint32_t size = declaredSize ? declaredSize : static_cast<uint32_t>(uint64_t(megabytes) * chunk);

    std::string out;
    auto u16 = [](std::string& s, uint32_t v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); };
    auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF); u16(s, v >> 16); };
    auto common = [&](std::string& s) {
        u16(s, 20);  // version needed
        u16(s, 0);   // flags
        u16(s, 8);   // deflate
        u16(s, 0);   // time
        u16(s, 0x21);  // date 1980-01-01
        u32(s, static_cast<uint32_t>(crc));
        u32(s, static_cast<uint32_t>(data.size()));
        u32(s, size);
        u16(s, static_cast<uint32_t>(name.size()));
        u16(s, 0);  // extra
    };
    u32(out, 0x04034b50);
    common(out);
    out += name;
    out += data;
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    std::string cd;
    u32(cd, 0x02014b50);
    u16(cd, 20);  // made by
    common(cd);
    u16(cd, 0);  // comment
    u16(cd, 0);  // disk
    u16(cd, 0);  // internal attributes
    u32(cd, 0);  // external attributes
    u32(cd, 0);  // local header offset
    cd += name;
    out += cd;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, 1);
    u16(out, 1);
    u32(out, static_cast<uint32_t>(cd.size()));
    u32(out, cdOffset);
    u16(out, 0);
    return out;
}

}  // namespace quor::test
