#pragma once
// Flat files of fixed-size records (no header, record n at (n - 1) × record size) through a file
// control block: a read buffer of up to 1000 records, cut into pages of about 20000 bytes kept in
// most-recently-used order, write-through (or write-back) of records, insertion and deletion by
// shifting the tail of the file, plain and network-tolerant opens, copies and ".$$n" backups.
#include "platform/os/Files.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quor {

enum class tEnumFileLockMode : uint8_t { FileShareFlag = 0, FileLock = 1 };

struct tBuf {
    int32_t bufsize = 0;            // records the buffer holds
    int32_t trysize = 1;            // requested buffer size in records
    std::vector<uint8_t> bufptr;    // bufsize × rsize bytes
    int32_t bp = 0;
};

struct tPageEntry {
    int32_t first = -1;   // first record of the page; -1 empty
    bool dirty = false;
    int32_t offset = 0;   // byte offset of the page's area in the buffer
};

struct page_def {
    int16_t max_pages = 0;
    int16_t PageSize = 0;  // records per page
};

// Error values besides the Windows codes.
inline constexpr int32_t cFcbRecordOutOfRange = -1;
inline constexpr int32_t cFcbBufferFailed = -203;

struct tFCB {
    int32_t lanz = 0;
    os::FileHandle f = os::INVALID_HANDLE_VALUE;
    bool isopen = false;
    int32_t error = 0;
    // UTF-8, kept whole: a name cut to the 255 bytes of the old layout would name another file.
    std::string name;
    int32_t rsize = 0;
    bool ro = false;
    tBuf Buf;
    bool write_back_cache = false;
    std::vector<tPageEntry> Pageptr;  // empty: not paged
    page_def Page;
    tEnumFileLockMode FileLockMode = tEnumFileLockMode::FileShareFlag;
};

// The network open of a record file: a writable block opens exclusively, sharing violations,
// access denials and network errors are retried through the retry runner; never raises.
bool OpenFileNet(tFCB& FCB, bool CreateIt);

// A record file as an object. Failures return false; with show-errors on they are reported to
// the fatal-error hook instead.
class tObjectFCB {
public:
    // Record sizes from 1 to 65535 bytes; others raise ERangeError.
    tObjectFCB(const std::string& Name, bool ReadOnly, int32_t RecordSize) { Init(Name, ReadOnly, RecordSize); }
    virtual ~tObjectFCB() { Done(); }
    tObjectFCB(const tObjectFCB&) = delete;
    tObjectFCB& operator=(const tObjectFCB&) = delete;

    void Init(const std::string& Name, bool ReadOnly, int32_t RecordSize);
    void Done();

    virtual bool CreateNew();
    virtual bool Exists();
    virtual bool Open();
    virtual bool OpenNet(bool CreateIt);
    virtual bool Close();
    virtual bool SetRO(bool ReadOnly);
    virtual bool SetTrySize(int32_t Records);
    virtual bool UseBigBuffer();
    virtual bool UseSmallBuffer();
    virtual bool UseNoBuffer();
    virtual bool IsOpen();
    virtual bool ReadEnt(int32_t RecNo, void* Buffer);
    virtual bool WriteEnt(int32_t RecNo, const void* Buffer);
    virtual bool InsertEnt(int32_t RecNo, const void* Buffer);
    virtual bool AddEnt(const void* Buffer);
    virtual bool DeleteEnt(int32_t RecNo);
    virtual int32_t GetSize();
    virtual bool CopyTo(const std::string& DestName);
    virtual bool DeleteFCB();
    virtual bool Backup();

    void ReAssign(const std::string& Name);
    bool IsRO() const { return fcb.ro; }
    void SetShowErrors(bool Value) { showErrors = Value; }
    bool ShowErrors() const { return showErrors; }

    // The control block, for inspection.
    const tFCB& FCB() const { return fcb; }
    tFCB& FCB() { return fcb; }

protected:
    bool Fail(const std::string& Msg, const std::string& Detail = {});
    bool WriteProtected(const char* op);
    std::string Refused() const;

    bool showErrors = false;
    tFCB fcb;
};

using pObjectFCB = tObjectFCB*;

// The back end of record master-data files, chosen for the process: on (the default) one
// memory-mapped view per thread, off one tObjectFCB per thread. It must keep its value while
// master-data files exist.
extern std::atomic<bool> UseMMF;

}  // namespace quor
