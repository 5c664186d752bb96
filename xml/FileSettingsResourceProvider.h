#pragma once
// A settings resource provider that reads and writes the named files directly. No program
// registers it by default; a host (or a test) may.

#include <memory>
#include <string>

#include "base/SettingsResourceProvider.intf.h"

namespace quor {

class TFileSettingsResourceProvider : public TObject, public ISettingsResourceProvider {
public:
    std::unique_ptr<os::TStream> OpenStream(const std::string& FileName, TSettingsResourceModes Modes) override;
    std::unique_ptr<os::TStream> OpenStream(const std::string& FileName, TSettingsResourceModes Modes,
                                            std::int32_t& ErrorCode) override;
    void WriteStreamToFile(const std::string& FileName, os::TStream& Stream) override;
};

// The registered provider, or null when no host registered one.
std::shared_ptr<ISettingsResourceProvider> ResolveSettingsResourceProvider();

}  // namespace quor
