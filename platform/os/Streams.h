#pragma once
// The class library's stream hierarchy: an abstract stream, a stream over a file handle, a file
// stream that opens by name and mode, and a memory stream.
#include "platform/os/Files.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor::os {

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class TStream {
public:
    virtual ~TStream() = default;
    // Short counts at the end of the data or on an error.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t size);

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual int64_t Size();

    // Raise EReadError / EWriteError on a short count.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position; count 0 copies the whole source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a file handle; does not close the handle.
class THandleStream : public TStream {
public:
    explicit THandleStream(FileHandle handle) : handle_(handle) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    FileHandle Handle() const { return handle_; }

protected:
    FileHandle handle_;
};

// Open modes of TFileStream: one access mode, or-ed with one share mode; fmCreate creates or
// truncates (with read-write access).
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

// A stream that owns its handle and closes it when destroyed.
class TFileStream : public THandleStream {
public:
    // Raises EFCreateError or EFOpenError with the system's message text.
    TFileStream(const std::string& fileName, uint16_t mode);
    // Takes over an open handle.
    explicit TFileStream(FileHandle handle);
    ~TFileStream() override;
    const std::string& FileName() const { return fileName_; }

protected:
    TFileStream() : THandleStream(INVALID_HANDLE_VALUE) {}
    // Opens fileName as the name constructor does; for derived classes.
    void OpenNamed(const std::string& fileName, uint16_t mode);
    std::string fileName_;
};

class TMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream);

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

}  // namespace quor::os
