#pragma once
// Typed-file objects of the drawing code: an abstract block file, a file over a handle and a
// file over a stream.
#include <cstdint>
#include <string>

#include "platform/os/Files.h"
#include "platform/os/Streams.h"

namespace quor {

class tFileInterface {
public:
    virtual ~tFileInterface() = default;
    virtual bool BlockRead(void* Buffer, uint16_t Count, int32_t& Read) = 0;
    virtual bool BlockReadFull(void* Buffer, uint16_t Count) = 0;
    virtual bool Eof() = 0;
    virtual bool BlockWrite(const void* Buffer, uint16_t Count) = 0;

    // Writes the stream's contents in blocks of at most 65535 bytes; false when any block failed
    // (the remaining blocks are still written).
    bool WriteStream(os::TMemoryStream& Stream);
    // Sets the stream's size to Count and fills it in blocks; false when any block failed.
    bool ReadStream(os::TMemoryStream& Stream, int64_t Count);
};

class tFile : public tFileInterface {
public:
    // Init: stores the name and the caller text (cut to 30 characters); not open, reports on.
    tFile(const std::string& aFileName, const std::string& aCaller);
    // Done: closes when open.
    ~tFile() override;
    tFile(const tFile&) = delete;
    tFile& operator=(const tFile&) = delete;

    void SetReportErrors(bool Value) { fReportErrors = Value; }
    // Opens the existing file read-only, or read-write with Write, sharing with everyone.
    bool Reset(bool Write);
    // Creates or empties the file.
    bool Rewrite();
    // Creates the file only when it does not exist yet (LastError ERROR_FILE_EXISTS when it does),
    // so that two programs never both take the same new file.
    bool RewriteNew();
    bool BlockRead(void* Buffer, uint16_t Count, int32_t& Read) override;
    // Fails also when the file ends before Count bytes.
    bool BlockReadFull(void* Buffer, uint16_t Count) override;
    bool Eof() override;
    bool BlockWrite(const void* Buffer, uint16_t Count) override;
    void Close();
    bool IsOpen() const { return fIsOpen; }

    const std::string& FileName() const { return fFileName; }
    int16_t LastError() const { return fLastError; }

private:
    bool Usable() const { return fIsOpen && fLastError == 0; }
    bool Create(uint32_t Creation);
    void Fail(uint32_t Code, const std::string& Template);

    int16_t fLastError = 0;
    std::string fFileName;
    os::FileHandle fHandle = os::INVALID_HANDLE_VALUE;
    bool fReportErrors = true;
    bool fWriteAccess = false;
    bool fIsOpen = false;
    std::string fCaller;
};

class tStreamFile : public tFileInterface {
public:
    // Keeps the stream (not owned) and rewinds it.
    explicit tStreamFile(os::TStream& Stream);
    bool BlockRead(void* Buffer, uint16_t Count, int32_t& Read) override;  // true when > 0 bytes came
    // Fails also when the stream ends before Count bytes.
    bool BlockReadFull(void* Buffer, uint16_t Count) override;
    bool Eof() override;
    bool BlockWrite(const void* Buffer, uint16_t Count) override;

private:
    os::TStream& fStream;
};

}  // namespace quor
