/*
 * Builds whole-buffer transfers, size queries and copying on the Read, Write and Seek that each
 * concrete stream supplies. Those three report trouble by a short count or -1, and ReadBuffer and
 * WriteBuffer turn that into exceptions. Handle streams pass the calls to the file functions and
 * leave the position to the system, while the memory stream keeps its bytes and position itself.
 * Reads, writes and seeks share one position per stream, so their order matters.
 */
#include "platform/os/Streams.h"

#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"

#include <algorithm>
#include <cstring>

namespace quor::os {

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

// Measures by seeking to the end and back, so the stream must be seekable; the position is
// restored afterwards.
int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
        // Read takes a 32-bit count, so larger requests go in pieces of at most 1 GiB: 3 GiB makes
        // three calls.
        int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 30));
        int32_t n = Read(p, chunk);
        // A short count is final and is not retried; -1 ends up here too. The pieces already read
        // stay consumed.
        if (n != chunk) throw EReadError("Stream read error");
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 30));
        int32_t n = Write(p, chunk);
        if (n != chunk) throw EWriteError("Stream write error");
        p += n;
        count -= n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer holds at most 1 MiB and at least one byte, however large the copy is.
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), 1 << 20)));
    int64_t total = count;
    while (count > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buf.size())));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    uint32_t n = 0;
    // -1 marks an error, whereas 0 with a positive count means the end of the data.
    if (!ReadFile(handle_, buffer, static_cast<uint32_t>(count), n)) return -1;
    return static_cast<int32_t>(n);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    uint32_t n = 0;
    if (!WriteFile(handle_, buffer, static_cast<uint32_t>(count), n)) return -1;
    return static_cast<int32_t>(n);
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t pos = -1;
    // The values 0, 1 and 2 of TSeekOrigin are the move methods this call expects, so they must
    // not be renumbered.
    if (!SetFilePointerEx(handle_, offset, &pos, static_cast<int>(origin))) return -1;
    return pos;
}

void THandleStream::SetSize(int64_t size) {
    // SetEndOfFile cuts or extends the file at the current position, hence the seek first; the
    // position stays at the new end.
    Seek(size, TSeekOrigin::soBeginning);
    if (!SetEndOfFile(handle_)) RaiseLastOSError();
}

namespace {
void ModeToCreate(uint16_t mode, uint32_t& access, uint32_t& share, uint32_t& creation) {
    // Share bits may be or-ed into fmCreate: with fmShareDenyWrite it is 0xFF20, and the high byte
    // still says create.
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        access = GENERIC_READ | GENERIC_WRITE;
        creation = CREATE_ALWAYS;
    } else {
        switch (mode & 3) {
        case fmOpenWrite: access = GENERIC_WRITE; break;
        case fmOpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
        default: access = GENERIC_READ; break;
        }
        creation = OPEN_EXISTING;
    }
    switch (mode & 0xF0) {
    case fmShareExclusive: share = 0; break;
    case fmShareDenyWrite: share = FILE_SHARE_READ; break;
    case fmShareDenyRead: share = FILE_SHARE_WRITE; break;
    case fmShareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    // No share bits given: a plain fmCreate opens exclusively, while the other modes share both
    // reading and writing.
    default: share = (mode & 0xFF00) == fmCreate && (mode & 0xF0) == 0 ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    }
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : THandleStream(INVALID_HANDLE_VALUE) {
    OpenNamed(fileName, mode);
}

TFileStream::TFileStream(FileHandle handle) : THandleStream(handle) {}

void TFileStream::OpenNamed(const std::string& fileName, uint16_t mode) {
    fileName_ = fileName;
    uint32_t access, share, creation;
    ModeToCreate(mode, access, share, creation);
    handle_ = CreateFile(fileName, access, share, creation);
    if (handle_ == INVALID_HANDLE_VALUE) {
        // The error is fetched at once, before another call can replace it. When the constructor
        // throws from here the destructor does not run, and there is no open handle to close.
        std::string text = SysErrorMessage(GetLastError());
        if (creation == CREATE_ALWAYS)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + text);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + text);
    }
}

TFileStream::~TFileStream() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    // Seek may have put the position beyond the end; that reads as the end of the data.
    if (count <= 0 || pos_ >= Size()) return 0;
    int64_t n = std::min<int64_t>(count, Size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    int64_t end = pos_ + count;
    // A gap before the position is filled with zeros: 2 bytes written at 10 into a stream of 4
    // make it 12 long, with bytes 4 to 9 zero.
    if (end > Size()) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : Size();
    int64_t p = base + offset;
    // A target before the start is refused and leaves the position alone; one past the end is
    // accepted.
    if (p < 0) return -1;
    pos_ = p;
    return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
    data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (pos_ > size) pos_ = size;
}

void TMemoryStream::Clear() {
    data_.clear();
    pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    // Loads the source from its start, wherever it stood, and replaces the present content.
    stream.SetPosition(0);
    int64_t n = stream.Size();
    data_.resize(static_cast<size_t>(n));
    if (n > 0) stream.ReadBuffer(data_.data(), n);
    pos_ = 0;
}

void TMemoryStream::SaveToStream(TStream& stream) {
    // Writes the full content regardless of pos_, beginning at the target's current position.
    if (!data_.empty()) stream.WriteBuffer(data_.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // Other openers may read the file meanwhile but not write it, so its size holds between
    // measuring and reading.
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    // Goes past TFileStream so that the file is replaced as a whole rather than truncated and
    // refilled.
    if (!WriteFileAtomically(fileName, std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size())))
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(GetLastError()));
}

}  // namespace quor::os
