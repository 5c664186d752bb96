#pragma once
// A file stream with its own 128 KiB read buffer for readers that make many small reads. Writes
// go straight to the file and empty the buffer; reads of at least the buffer's size bypass it;
// the buffer survives seeks inside its range.
#include "platform/os/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

class TBufferedFileStream : public os::TFileStream {
public:
    // Raises the file stream's EFCreateError / EFOpenError when the file cannot be opened.
    TBufferedFileStream(const std::string& AFileName, uint16_t Mode);
    // Takes over an open handle.
    explicit TBufferedFileStream(os::FileHandle AHandle);

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, os::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;

    int32_t BufferSize() const { return fBufferSize; }
    // A negative value counts as 0; a new size empties the buffer.
    void SetBufferSize(int32_t Value);

private:
    void Refill();

    std::vector<uint8_t> fBuffer;
    int64_t fBufferPosition = 0;
    int32_t fBufferContentSize = 0;
    int32_t fBufferSize = 0;
    int64_t fPosition = 0;
};

}  // namespace quor
