/*
 * Get16, Get32 and Get64 assemble values by shifts, so neither alignment nor host byte order
 * matters, and Out appends the same layout through chained calls.
 */
#pragma once
// Internal: record layouts of the zip format and little-endian helpers.

#include <cstdint>
#include <cstring>
#include <string>

namespace quor::zip::detail {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
// These sizes cover the fixed part of each record, without names or extra fields.
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
// The record's own size field leaves out its first 12 bytes, so the writer stores 44.
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::uint16_t kFlagEncrypted = 1;
constexpr std::uint16_t kFlagDescriptor = 8;
constexpr std::uint16_t kFlagUtf8 = 0x800;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFF;
// Eleven random bytes and one check byte, encrypted with the data and counted in the compressed
// size.
constexpr std::size_t kCryptHeader = 12;

inline std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t Get64(const unsigned char* p) { return Get32(p) | (std::uint64_t(Get32(p + 4)) << 32); }

// Appends little-endian fields to a byte string.
struct Out {
    std::string& s;
    // Keeps only the low 16 bits; callers must handle larger values beforehand.
    Out& u16(std::uint32_t v) { s.push_back(char(v & 0xFF)); s.push_back(char((v >> 8) & 0xFF)); return *this; }
    Out& u32(std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); return *this; }
    Out& u64(std::uint64_t v) { u32(std::uint32_t(v)); u32(std::uint32_t(v >> 32)); return *this; }
    Out& bytes(const std::string& b) { s += b; return *this; }
};

}  // namespace quor::zip::detail
