#pragma once
// Reads and writes the working copies of settings files on behalf of a host application, which
// registers the implementation with the dependency-injection container.

#include <cstdint>
#include <memory>
#include <string>

#include "base/System.h"
#include "platform/os/Streams.h"

namespace quor {

// A one-byte set of access modes; bit n stands for member n (member 0: reading).
using TSettingsResourceModes = std::uint8_t;
inline constexpr TSettingsResourceModes srmRead = 0x01;

class ISettingsResourceProvider : public virtual IInterface {
public:
    static constexpr TGUID IID = "{33B8A652-1129-47E7-88CE-20CE469DB065}"_guid;
    // A stream with the file's content, or null; the caller owns the stream.
    virtual std::unique_ptr<os::TStream> OpenStream(const std::string& FileName, TSettingsResourceModes Modes) = 0;
    // As above, with an error code (0 on success).
    virtual std::unique_ptr<os::TStream> OpenStream(const std::string& FileName, TSettingsResourceModes Modes,
                                                std::int32_t& ErrorCode) = 0;
    // Writes the stream's content from its position to the file; the caller keeps the stream.
    virtual void WriteStreamToFile(const std::string& FileName, os::TStream& Stream) = 0;
};

}  // namespace quor
