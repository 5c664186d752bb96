// libFuzzer target for the zip reader: opens any bytes as an archive and extracts every entry.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/zip/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
    try {
        quor::zip::ZipArchive zip;
        zip.OpenSource(quor::zip::MemorySource(bytes), "fuzz.zip");
        zip.SetPassword("merlkov");
        for (const auto& item : zip.Items()) {
            (void)item.DiskFileName();
            (void)quor::zip::MatchesMask(item.StoredName, "*.txt");
            if (item.UncompressedSize > (16u << 20)) continue;  // keeps each run short
            try {
                zip.ExtractItem(item, [](const void*, std::size_t) {});
            } catch (const quor::zip::ZipError&) {
            }
        }
    } catch (const quor::zip::ZipError&) {
    }
    return 0;
}
