/*
 * Reads and writes a file through one logical position, fPosition, kept apart from the handle's
 * own pointer, so transfers first move that pointer into place. Small reads come from a single
 * read-ahead block; large reads and writes go straight to the file. Writes and size changes empty
 * the block, so that later reads fetch the new content.
 */
#include "files/BufferedFileStream.h"

#include "files/FBasics.h"

#include <algorithm>
#include <cstring>

namespace quor {

namespace {
constexpr int32_t kDefaultBufferSize = 131072;
}

TBufferedFileStream::TBufferedFileStream(const std::string& AFileName, uint16_t Mode) {
    SetBufferSize(kDefaultBufferSize);
    handle_ = os::INVALID_HANDLE_VALUE;
    OpenNamed(AFileName, Mode);
}

TBufferedFileStream::TBufferedFileStream(os::FileHandle AHandle) : os::TFileStream(AHandle) {
    SetBufferSize(kDefaultBufferSize);
    int64_t pos = 0;
    // The handle may arrive mid-file; reading goes on from where its pointer stands.
    if (os::SetFilePointerEx(handle_, 0, &pos, os::FILE_CURRENT)) fPosition = pos;
}

void TBufferedFileStream::SetBufferSize(int32_t Value) {
    if (Value < 0) Value = 0;
    if (Value == fBufferSize) return;
    fBufferSize = Value;
    fBuffer.assign(static_cast<size_t>(Value), 0);
    fBufferContentSize = 0;
}

// Loops because one read may return less than asked. A failed seek leaves the block empty, which
// Read takes as the end of the data.
void TBufferedFileStream::Refill() {
    fBufferPosition = fPosition;
    fBufferContentSize = 0;
    if (!os::SetFilePointerEx(handle_, fPosition, nullptr, os::FILE_BEGIN)) return;
    while (fBufferContentSize < fBufferSize) {
        uint32_t n = 0;
        if (!os::ReadFile(handle_, fBuffer.data() + fBufferContentSize,
                          static_cast<uint32_t>(fBufferSize - fBufferContentSize), n) ||
            n == 0)
            break;
        fBufferContentSize += static_cast<int32_t>(n);
    }
}

int32_t TBufferedFileStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    // Requests at least as large as the block gain nothing from it. With a buffer size of 0, every
    // read takes this path.
    if (Count >= fBufferSize) {
        if (!os::SetFilePointerEx(handle_, fPosition, nullptr, os::FILE_BEGIN)) return 0;
        int32_t n = FileReadFully(handle_, Buffer, Count);
        if (n < 0) return 0;
        fPosition += n;
        return n;
    }
    uint8_t* dest = static_cast<uint8_t*>(Buffer);
    int32_t copied = 0;
    if (fPosition < fBufferPosition) Refill();
    while (Count > 0) {
        // A read can span blocks: with 131072 bytes buffered from 0, 100 bytes at 131000 copy 72,
        // refill at 131072, then copy 28.
        if (fPosition >= fBufferPosition + fBufferContentSize) Refill();
        int64_t available = fBufferPosition + fBufferContentSize - fPosition;
        int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, std::max<int64_t>(available, 0)));
        if (n == 0) break;
        std::memcpy(dest, fBuffer.data() + (fPosition - fBufferPosition), static_cast<size_t>(n));
        fPosition += n;
        dest += n;
        copied += n;
        Count -= n;
    }
    return copied;
}

int32_t TBufferedFileStream::Write(const void* Buffer, int32_t Count) {
    fBufferContentSize = 0;
    if (Count <= 0) return 0;
    if (!os::SetFilePointerEx(handle_, fPosition, nullptr, os::FILE_BEGIN)) return 0;
    int32_t n = FileWriteFully(handle_, Buffer, Count);
    int64_t pos = fPosition;
    // Taking the position from the handle keeps it in step with what reached the file, even after
    // a partial write.
    if (os::SetFilePointerEx(handle_, 0, &pos, os::FILE_CURRENT)) fPosition = pos;
    return n < 0 ? 0 : n;
}

int64_t TBufferedFileStream::Seek(int64_t Offset, os::TSeekOrigin Origin) {
    int64_t end = 0;
    // This moves the handle's pointer to the end, which is why Read and Write set it again from
    // fPosition.
    os::SetFilePointerEx(handle_, 0, &end, os::FILE_END);
    int64_t pos = Origin == os::TSeekOrigin::soBeginning ? Offset
                  : Origin == os::TSeekOrigin::soCurrent ? fPosition + Offset
                                                         : end + Offset;
    if (pos < 0) pos = 0;
    fPosition = pos;
    if (fPosition > end) os::SetFilePointerEx(handle_, fPosition, nullptr, os::FILE_BEGIN);
    return fPosition;
}

void TBufferedFileStream::SetSize(int64_t NewSize) {
    fBufferContentSize = 0;
    if (os::SetFilePointerEx(handle_, NewSize, nullptr, os::FILE_BEGIN)) os::SetEndOfFile(handle_);
    if (fPosition > NewSize) fPosition = NewSize;
}

}  // namespace quor
