#pragma once
// A handle stream over a file opened with a caller-chosen combination of access, sharing and
// creation rules; an open failure carries the Windows error code. Nothing is retried here.
#include "base/Exception.h"
#include "platform/os/Streams.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quor {

enum class tNetShareFileStreamSetting : uint8_t { AllowRead, AllowInvalidHandle, OnlyOpenExisting, EnsureReadWriteAccess };

class tNetShareFileStreamSettings {
public:
    tNetShareFileStreamSettings() = default;
    tNetShareFileStreamSettings(std::initializer_list<tNetShareFileStreamSetting> list) {
        for (auto s : list) bits_ |= Bit(s);
    }
    bool Has(tNetShareFileStreamSetting s) const { return bits_ & Bit(s); }

private:
    static uint8_t Bit(tNetShareFileStreamSetting s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }
    uint8_t bits_ = 0;
};

class ENetShareFileException : public Exception {
public:
    ENetShareFileException(const std::string& aMsg, uint32_t aErrorCode) : Exception(aMsg), ErrorCode(aErrorCode) {}
    uint32_t ErrorCode;
};

class tNetShareFileStream : public os::THandleStream {
public:
    // Without OnlyOpenExisting the file is opened for reading and writing and truncated, or
    // created when missing. Sharing: reading with AllowRead, else none.
    tNetShareFileStream(const std::string& filename, tNetShareFileStreamSettings settings);
    ~tNetShareFileStream() override;

    const std::string& FileName() const { return FFileName; }
    int32_t LastError() const { return fLastError; }

private:
    std::string FFileName;
    int32_t fLastError = 0;
};

}  // namespace quor
