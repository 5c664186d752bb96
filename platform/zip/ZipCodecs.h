#pragma once
// Internal pieces of the pack: the traditional PKWARE cipher and the entry decoders.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/zip/ZipArchive.h"

namespace quor::zip::detail {

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t n);

// Traditional PKWARE encryption (APPNOTE 6.1).
class PkCipher {
public:
    explicit PkCipher(const std::string& password);
    void Encrypt(std::uint8_t* data, std::size_t n);
    void Decrypt(std::uint8_t* data, std::size_t n);

private:
    void Update(std::uint8_t c);
    std::uint32_t k0_, k1_, k2_;
};

// Random bytes for encryption headers.
void RandomBytes(std::uint8_t* data, std::size_t n);

// Pulls bytes of one entry: answers the number read into buf, 0 at the end.
using Reader = std::function<std::size_t(std::uint8_t* buf, std::size_t n)>;

// A decoder turning the entry's (decrypted) compressed bytes into its content.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual std::size_t Read(std::uint8_t* out, std::size_t n) = 0;
};

// method: the zip method number; flags: the item's general-purpose flags; expected: declared size.
std::unique_ptr<Decoder> MakeDecoder(std::uint16_t method, std::uint16_t flags, Reader input,
                                     std::uint64_t expected, const std::string& itemName);

}  // namespace quor::zip::detail
