#pragma once
// Internal: writes a whole archive from a list of items, compressing and encrypting new entries on
// worker threads while one writer (the calling thread) keeps their order.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/zip/ZipArchive.h"

namespace quor::zip::detail {

// Sequential output that can be cut back to an earlier length (to drop a failed entry).
class Output {
public:
    virtual ~Output() = default;
    virtual void Write(const void* data, std::size_t n) = 0;
    virtual void Truncate(std::uint64_t length) = 0;
    std::uint64_t Position() const { return pos_; }

protected:
    std::uint64_t pos_ = 0;
};

struct WriteSettings {
    std::string password;  // empty: no encryption of new entries
    int level = 6;
    unsigned threads = 0;
    std::function<void(int)> progress;
    // Called on the writer's thread for an item that could not be packed; may throw to abort.
    std::function<void(const ZipItem&, const std::string&)> failure;
};

// Writes items; items already in the archive are copied raw from source.
void WriteZip(const std::vector<ZipItem>& items, const ByteSource* source,
              const WriteSettings& settings, Output& out);

}  // namespace quor::zip::detail
