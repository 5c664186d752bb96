/*
 * Reads, writes, inserts and deletes fixed-size records in a file and keeps recently used pages of
 * it in memory. The tObjectFCB methods check write protection and report failures, then hand the
 * work to free functions that share one tFCB block with the handle, record count, last error,
 * buffer and page table. Record access opens a closed file on demand, so an explicit open is
 * optional. Single reads and writes go through Locate when the block is paged and straight to the
 * file otherwise. Shifts and copies use the buffer as scratch space, so pending pages are written
 * first.
 */
#include "files/FCB.h"

#include "base/Basics.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quor {
namespace {

constexpr int32_t kMaxBufferRecords = 1000;
constexpr int32_t kMaxBufferBytes = 65500;
constexpr int32_t kFallbackBufferBytes = 32000;
constexpr int32_t kPageBytes = 20000;
constexpr int32_t kMemoryReserve = 12000;

bool Paged(const tFCB& b) { return !b.Pageptr.empty(); }

// Record numbers start at 1, so with 100-byte records number 4 lies at offset 300. The product is
// taken in 64 bits because offsets in a large file exceed the 32-bit range.
int64_t RecOffset(const tFCB& b, int64_t recNo) { return (recNo - 1) * static_cast<int64_t>(b.rsize); }

bool SeekTo(tFCB& b, int64_t offset) {
    if (os::SetFilePointerEx(b.f, offset, nullptr, os::FILE_BEGIN)) return true;
    b.error = static_cast<int32_t>(os::GetLastError());
    return false;
}

// Reads or writes exactly `bytes` at `offset`; a short read counts as an end-of-file error.
bool ReadAt(tFCB& b, int64_t offset, void* dest, int64_t bytes) {
    if (!SeekTo(b, offset)) return false;
    // The cast keeps the value: callers ask for at most one page, one chunk or one record, and
    // none of these exceeds 65535 bytes.
    int32_t n = FileReadFully(b.f, dest, static_cast<int32_t>(bytes));
    if (n < 0) {
        b.error = static_cast<int32_t>(os::GetLastError());
        return false;
    }
    if (n != bytes) {
        b.error = static_cast<int32_t>(os::ERROR_HANDLE_EOF);
        return false;
    }
    return true;
}

bool WriteAt(tFCB& b, int64_t offset, const void* src, int64_t bytes) {
    if (!SeekTo(b, offset)) return false;
    int32_t n = FileWriteFully(b.f, src, static_cast<int32_t>(bytes));
    // A short write without a system error has no code of its own, so it is reported as a full
    // disk.
    if (n != bytes) {
        b.error = static_cast<int32_t>(n < 0 ? os::GetLastError() : os::ERROR_DISK_FULL);
        return false;
    }
    return true;
}

// Records in the page that starts at `first` (fewer at the end of the file).
int32_t PageRecords(const tFCB& b, int32_t first) {
    // With 250 records and 200 per page, the page starting at 201 holds min(200, 250 - 201 + 1) =
    // 50 records. Without this limit a write-back would put buffer bytes behind the last record
    // and lengthen the file.
    return std::max(0, std::min<int32_t>(b.Page.PageSize, b.lanz - first + 1));
}

// Writes the page as one block from its area in the buffer. The dirty flag falls only after
// success, so a page that could not be written stays pending.
bool WritePageBack(tFCB& b, tPageEntry& e) {
    int32_t n = PageRecords(b, e.first);
    if (n > 0 && !WriteAt(b, RecOffset(b, e.first), b.Buf.bufptr.data() + e.offset, int64_t(n) * b.rsize))
        return false;
    e.dirty = false;
    return true;
}

// Goes on after a failed page, so that one bad write does not hold back the others; the result is
// false if at least one failed.
bool WriteBackDirty(tFCB& b) {
    bool ok = true;
    for (auto& e : b.Pageptr)
        if (e.first != -1 && e.dirty && !WritePageBack(b, e)) ok = false;
    return ok;
}

// Needed before records are shifted in the file: cached pages would then hold records under their
// old numbers, and their buffer areas are about to be overwritten as scratch space.
bool ResetPages(tFCB& b) {
    bool ok = WriteBackDirty(b);
    for (auto& e : b.Pageptr) {
        e.first = -1;
        e.dirty = false;
    }
    return ok;
}

// Divides the buffer into equal areas. For 1000 records of 50 bytes a page holds 20000 / 50 = 400
// records, which gives two pages at offsets 0 and 20000; the remaining 200 records of space serve
// only shifts and copies. The table stays empty when the buffer is smaller than one page, and
// access is then unpaged.
void SetUpPages(tFCB& b) {
    b.Pageptr.clear();
    b.Page = page_def{};
    if (b.Buf.bufsize < 2) return;
    // Records above 20000 bytes get pages of one record (a page size of 0 would make the
    // buffer unusable).
    int32_t perPage = std::max(1, kPageBytes / b.rsize);
    int32_t pages = b.Buf.bufsize / perPage;
    if (pages <= 0) return;
    b.Page.max_pages = static_cast<int16_t>(pages);
    b.Page.PageSize = static_cast<int16_t>(perPage);
    b.Pageptr.resize(static_cast<size_t>(pages));
    for (int32_t i = 0; i < pages; ++i)
        b.Pageptr[static_cast<size_t>(i)] = tPageEntry{-1, false, i * perPage * b.rsize};
}

// Replaces the buffer and the page table; 0 frees both. Pending pages go out first because their
// data lives in the old buffer. The result tells whether that write-back worked, not whether the
// requested size was reached, and pointers obtained from Locate are invalid afterwards.
bool SizeBuffer(tFCB& b, int32_t n) {
    bool ok = WriteBackDirty(b);
    // A successful call clears the error, so a caller that still needs an earlier code must save
    // it first.
    if (ok) b.error = 0;
    n = std::min(n, kMaxBufferRecords);
    b.Buf.bufptr.clear();
    b.Buf.bufptr.shrink_to_fit();
    b.Buf.bufsize = 0;
    b.Buf.bp = 0;
    // An oversized request drops to the smaller fallback, not to the limit itself: 1000 records of
    // 100 bytes need 100000 bytes, so the buffer gets 32000 / 100 = 320 records. A record longer
    // than the fallback still gets room for one.
    if (int64_t(n) * b.rsize > kMaxBufferBytes) n = std::max(1, kFallbackBufferBytes / b.rsize);
    if (n > 0) {
        int32_t avail = AvailableMemory();
        // When memory is too short for one record plus the reserve, a single record is still
        // tried; otherwise the count shrinks until the reserve stays free.
        if (avail < b.rsize + kMemoryReserve)
            n = 1;
        else
            while (n > 1 && int64_t(n) * b.rsize > avail - kMemoryReserve) --n;
        if (int64_t(n) * b.rsize > 65535) throw ERangeError("Range check error");
        b.Buf.bufptr.assign(static_cast<size_t>(n) * static_cast<size_t>(b.rsize), 0);
        b.Buf.bufsize = n;
    }
    SetUpPages(b);
    return ok;
}

void CountRecords(tFCB& b) {
    int64_t size = 0;
    os::GetFileSizeEx(b.f, size);
    // The division drops an incomplete record at the end: 1050 bytes with 100-byte records count
    // as 10. The limit keeps the count within its 32-bit field.
    b.lanz = static_cast<int32_t>(std::min<int64_t>(size / b.rsize, std::numeric_limits<int32_t>::max()));
}

// Count, buffer and whole-file lock after the handle is open.
bool FinishOpen(tFCB& b) {
    CountRecords(b);
    // The size comes from trysize at every open, so a size chosen with UseBigBuffer or
    // UseSmallBuffer lasts only until the file is closed or opened again.
    if (!SizeBuffer(b, b.Buf.trysize)) {
        os::CloseHandle(b.f);
        b.f = os::INVALID_HANDLE_VALUE;
        b.error = cFcbBufferFailed;
        b.lanz = -1;
        return false;
    }
    b.isopen = true;
    if (b.FileLockMode == tEnumFileLockMode::FileLock) {
        uint32_t e = LockWholeFile(b.f, b.ro);
        if (e != 0) {
            os::CloseHandle(b.f);
            b.f = os::INVALID_HANDLE_VALUE;
            b.isopen = false;
            b.error = static_cast<int32_t>(e);
            b.lanz = -1;
            SizeBuffer(b, 0);
            return false;
        }
    }
    return true;
}

bool PlainOpen(tFCB& b) {
    b.error = 0;
    // Other opens may read and write the file at the same time. The record count is taken once at
    // the open, so records they append later are not seen until this block reopens.
    b.f = os::CreateFile(b.name, b.ro ? os::GENERIC_READ : os::GENERIC_READ | os::GENERIC_WRITE,
                         os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_EXISTING);
    if (b.f == os::INVALID_HANDLE_VALUE) {
        b.error = static_cast<int32_t>(os::GetLastError());
        b.lanz = -1;
        return false;
    }
    return FinishOpen(b);
}

// A closed file is opened in the plain way here, without the retries of OpenFileNet.
bool EnsureOpen(tFCB& b) { return b.isopen || PlainOpen(b); }

// Ends the use of the handle and frees the buffer; on a closed block it does only the latter. The
// order matters: pending pages need the open handle, and the lock must be released before the
// handle is closed.
bool CloseBlock(tFCB& b) {
    b.error = 0;
    bool ok = true;
    if (b.isopen) {
        if (!WriteBackDirty(b)) ok = false;
        int32_t keep = b.error;
        if (b.FileLockMode == tEnumFileLockMode::FileLock && UnlockWholeFile(b.f, b.ro) != 0) {
            ok = false;
            keep = static_cast<int32_t>(os::GetLastError());
        }
        os::CloseHandle(b.f);
        b.f = os::INVALID_HANDLE_VALUE;
        b.isopen = false;
        b.error = keep;
    }
    // SizeBuffer clears the error when it succeeds, so the code of a failed close is kept aside
    // and put back.
    int32_t keep = b.error;
    SizeBuffer(b, 0);
    if (!ok) b.error = keep;
    return ok;
}

bool InRange(tFCB& b, int32_t recNo, int32_t last) {
    if (recNo < 1 || recNo > last) {
        b.error = cFcbRecordOutOfRange;
        return false;
    }
    return true;
}

// Address of record R in the pages, loading its page when needed.
uint8_t* Locate(tFCB& b, int32_t recNo, tPageEntry** entry) {
    if (!EnsureOpen(b) || !InRange(b, recNo, b.lanz)) return nullptr;
    const int32_t perPage = b.Page.PageSize;
    // With 400 records per page, record 950 has index 949 % 400 = 149 within its page, and the
    // page starts at record 950 - 149 = 801.
    const int32_t c = (recNo - 1) % perPage;
    const int32_t first = recNo - c;
    auto& pages = b.Pageptr;
    for (size_t i = 0; i < pages.size() && pages[i].first != -1; ++i) {
        if (pages[i].first == first) {
            // Moves the hit to the front and the entries before it one place back, so the order of
            // the table is the order of last use. The page data stays in place, since each entry
            // carries its own offset.
            std::rotate(pages.begin(), pages.begin() + static_cast<long>(i), pages.begin() + static_cast<long>(i) + 1);
            *entry = &pages[0];
            return b.Buf.bufptr.data() + pages[0].offset + c * b.rsize;
        }
    }
    // The last entry is the one unused for longest. If its changes cannot be written, the load is
    // given up and the page stays as it was.
    tPageEntry& victim = pages.back();
    if (victim.first != -1 && victim.dirty && !WritePageBack(b, victim)) return nullptr;
    // The offset must be read before the rotation, because victim refers to a position in the
    // table, and another entry stands there afterwards.
    int32_t offset = victim.offset;
    std::rotate(pages.begin(), pages.end() - 1, pages.end());
    pages[0] = tPageEntry{first, false, offset};
    int32_t n = PageRecords(b, first);
    if (!ReadAt(b, RecOffset(b, first), b.Buf.bufptr.data() + offset, int64_t(n) * b.rsize)) {
        pages[0].first = -1;
        return nullptr;
    }
    *entry = &pages[0];
    return b.Buf.bufptr.data() + offset + c * b.rsize;
}

// Unpaged blocks read straight into the caller's memory, which must have room for rsize bytes.
// Paged blocks load the whole page, so neighbouring records come from memory on later calls.
bool ReadRecord(tFCB& b, int32_t recNo, void* buffer) {
    b.Buf.bp = 0;
    if (!EnsureOpen(b)) return false;
    if (Paged(b)) {
        tPageEntry* e = nullptr;
        uint8_t* p = Locate(b, recNo, &e);
        if (!p) return false;
        std::memcpy(buffer, p, static_cast<size_t>(b.rsize));
        return true;
    }
    if (!InRange(b, recNo, b.lanz)) return false;
    return ReadAt(b, RecOffset(b, recNo), buffer, b.rsize);
}

// Overwrites an existing record and cannot lengthen the file; a number behind the last record is
// refused, and appending goes through InsertRecord. In a paged block the page is loaded first,
// since a write-back puts out the whole page, neighbours included.
bool WriteRecord(tFCB& b, int32_t recNo, const void* buffer) {
    b.Buf.bp = 0;
    if (!EnsureOpen(b)) return false;
    if (b.ro) {
        b.error = static_cast<int32_t>(os::ERROR_ACCESS_DENIED);
        return false;
    }
    if (Paged(b)) {
        tPageEntry* e = nullptr;
        uint8_t* p = Locate(b, recNo, &e);
        if (!p) return false;
        std::memcpy(p, buffer, static_cast<size_t>(b.rsize));
        // The page counts as dirty before the direct write starts. If that write fails, the flag
        // stays set and a later write-back tries the record again.
        bool wasDirty = e->dirty;
        e->dirty = true;
        if (b.write_back_cache) return true;
        if (!WriteAt(b, RecOffset(b, recNo), buffer, b.rsize)) return false;
        // Written through: a page that held no other pending change is clean again, so that a
        // later write-back cannot put back stale neighbours.
        if (!wasDirty) e->dirty = false;
        return true;
    }
    if (!InRange(b, recNo, b.lanz)) return false;
    return WriteAt(b, RecOffset(b, recNo), buffer, b.rsize);
}

// Moves records [from, from + count) by `delta` records, through the buffer.
bool MoveRecords(tFCB& b, int32_t from, int32_t count, int32_t delta, uint8_t* area) {
    // The whole block is read before it is written, so source and target may overlap.
    int64_t bytes = int64_t(count) * b.rsize;
    return ReadAt(b, RecOffset(b, from), area, bytes) && WriteAt(b, RecOffset(b, from + delta), area, bytes);
}

bool InsertRecord(tFCB& b, int32_t recNo, const void* buffer) {
    if (!EnsureOpen(b)) return false;
    if (b.ro) {
        b.error = static_cast<int32_t>(os::ERROR_ACCESS_DENIED);
        return false;
    }
    // One past the last record is allowed; the shift loop then does nothing and the record is
    // appended.
    if (!InRange(b, recNo, b.lanz + 1)) return false;
    if (!ResetPages(b)) return false;
    std::vector<uint8_t> single;
    int32_t chunk = b.Buf.bufsize;
    uint8_t* area = b.Buf.bufptr.data();
    if (chunk < 1) {
        single.resize(static_cast<size_t>(b.rsize));
        area = single.data();
        chunk = 1;
    }
    int32_t c = b.lanz;
    // Shifts from the end towards recNo, so that no record is overwritten before it has moved.
    // With 10 records, recNo 4 and a chunk of 3, records 8 to 10 move first, then 5 to 7, then 4
    // alone, which frees place 4.
    while (c >= recNo) {
        if (c - recNo + 1 >= chunk) {
            if (!MoveRecords(b, c - chunk + 1, chunk, 1, area)) return false;
            c -= chunk;
        } else {
            if (!MoveRecords(b, recNo, c - recNo + 1, 1, area)) return false;
            c = recNo - 1;
        }
    }
    b.lanz += 1;
    return WriteAt(b, RecOffset(b, recNo), buffer, b.rsize);
}

bool DeleteRecord(tFCB& b, int32_t recNo) {
    if (!EnsureOpen(b)) return false;
    if (b.ro) {
        b.error = static_cast<int32_t>(os::ERROR_ACCESS_DENIED);
        return false;
    }
    if (!InRange(b, recNo, b.lanz)) return false;
    if (!ResetPages(b)) return false;
    std::vector<uint8_t> single;
    int32_t chunk = b.Buf.bufsize;
    uint8_t* area = b.Buf.bufptr.data();
    if (chunk < 1) {
        single.resize(static_cast<size_t>(b.rsize));
        area = single.data();
        chunk = 1;
    }
    int32_t r = recNo;
    // Closes the gap in ascending order, the reverse of an insert. With 10 records, recNo 4 and a
    // chunk of 3, records 5 to 7 move to 4 to 6, then 8 to 10 move to 7 to 9; place 10 is left
    // over and is cut off below.
    while (r < b.lanz) {
        if (b.lanz - r < chunk) {
            if (!MoveRecords(b, r + 1, b.lanz - r, -1, area)) return false;
            r = b.lanz;
        } else {
            if (!MoveRecords(b, r + 1, chunk, -1, area)) return false;
            r += chunk;
        }
    }
    // Cut the last record off through the open handle; the handle keeps its sharing and lock.
    if (!SeekTo(b, RecOffset(b, b.lanz))) return false;
    if (!os::SetEndOfFile(b.f)) {
        b.error = static_cast<int32_t>(os::GetLastError());
        return false;
    }
    b.lanz -= 1;
    return true;
}

bool CopyBlockTo(tFCB& b, const std::string& dest) {
    if (!EnsureOpen(b)) return false;
    // The largest buffer is taken so the copy needs fewer reads. This also writes pending pages to
    // the file, from which the copy is made, and the block keeps the larger buffer afterwards.
    SizeBuffer(b, kMaxBufferRecords);
    int64_t size = 0;
    os::GetFileSizeEx(b.f, size);
    int64_t block = int64_t(std::max(1, b.Buf.bufsize)) * b.rsize;
    std::vector<uint8_t> single;
    uint8_t* area = b.Buf.bufptr.data();
    if (b.Buf.bufsize < 1) {
        single.resize(static_cast<size_t>(block));
        area = single.data();
    }
    // The copy is written beside dest and renamed over it: a failed copy keeps the old dest.
    os::TAtomicWriteOptions options;
    options.ShareMode = os::FILE_SHARE_READ | os::FILE_SHARE_WRITE;
    bool ok = os::WriteFileAtomically(
        dest,
        [&](os::FileHandle out) {
            if (!SeekTo(b, 0)) return false;
            for (int64_t done = 0; done < size;) {
                int32_t n = static_cast<int32_t>(std::min(block, size - done));
                int32_t got = FileReadFully(b.f, area, n);
                if (got != n) {
                    b.error = static_cast<int32_t>(got < 0 ? os::GetLastError() : os::ERROR_HANDLE_EOF);
                    return false;
                }
                if (FileWriteFully(out, area, n) != n) return false;
                done += n;
            }
            return true;
        },
        options);
    // A failed write to the new file sets no error in the block, so the system's last code is
    // taken here, or a general write fault if there is none.
    if (!ok && b.error == 0) {
        const uint32_t code = os::GetLastError();
        b.error = static_cast<int32_t>(code ? code : os::ERROR_WRITE_FAULT);
    }
    // The pages read through the buffer's area are gone.
    for (auto& e : b.Pageptr) e.first = -1;
    return ok && b.error == 0;
}

}  // namespace

bool OpenFileNet(tFCB& FCB, bool CreateIt) {
    if (FCB.isopen) {
        ReportFatalError("OpenFileNet: The file " + FCB.name + " is already open.",
                         "The handle (" + std::to_string(FCB.f) + ") would be overwritten!");
        return false;
    }
    FCB.error = 0;
    const bool exclusive = FCB.FileLockMode == tEnumFileLockMode::FileLock;
    const uint32_t access = FCB.ro ? os::GENERIC_READ : os::GENERIC_READ | os::GENERIC_WRITE;
    // Sharing is granted only to a read-only open without the whole-file lock mode; otherwise a
    // share of 0 keeps other opens out. The creating branch below does not use this value and
    // shares reading and writing.
    const uint32_t share = (FCB.ro && !exclusive) ? os::FILE_SHARE_READ | os::FILE_SHARE_WRITE : 0;
    tNetDialogTriggeringTask runner;
    runner.SetFileNameToBeShownInDlg(FCB.name);
    runner.SetAccessMode(FCB.ro ? tFcbNetOpenAccessMode::Read : tFcbNetOpenAccessMode::Write);
    runner.SetOnDoTaskEvent([&]() -> uint32_t {
        FCB.f = CreateIt ? os::CreateFile(FCB.name, os::GENERIC_READ | os::GENERIC_WRITE,
                                          os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::CREATE_ALWAYS)
                         : os::CreateFile(FCB.name, access, share, os::OPEN_EXISTING);
        // The code is fetched before the log call, which could replace the system's last error.
        uint32_t code = FCB.f == os::INVALID_HANDLE_VALUE ? os::GetLastError() : 0;
        FCB.error = static_cast<int32_t>(code);
        if (code == 0) return 0;
        DebugLog("OpenFileNetError:" + FCB.name, 43);
        // Only another open's share or lock and a network that may come back pass by waiting; any
        // other refusal (no right, a read-only medium, a name the medium refuses) is answered at once.
        if (!os::ErrorMayPass(code)) runner.SetAbortLoop(true);
        return code;
    });
    try {
        runner.Execute();
    } catch (...) {
        // A time-out ends as a failed open with the last code in error.
    }
    if (FCB.error != 0 || FCB.f == os::INVALID_HANDLE_VALUE) {
        if (FCB.f != os::INVALID_HANDLE_VALUE) os::CloseHandle(FCB.f);
        FCB.f = os::INVALID_HANDLE_VALUE;
        // Covers an end without handle and without code, so that a failed open has a non-zero
        // error.
        if (FCB.error == 0) FCB.error = static_cast<int32_t>(os::ERROR_OPERATION_ABORTED);
        FCB.lanz = -1;
        return false;
    }
    return FinishOpen(FCB);
}

std::atomic<bool> UseMMF{true};

// ---------------------------------------------------------------- tObjectFCB

void tObjectFCB::Init(const std::string& Name, bool ReadOnly, int32_t RecordSize) {
    if (RecordSize < 1 || RecordSize > 65535) throw ERangeError("Range check error");
    fcb = tFCB{};
    fcb.name = Name;
    fcb.rsize = RecordSize;
    fcb.ro = ReadOnly;
    fcb.Buf.trysize = 1;
    showErrors = false;
}

void tObjectFCB::Done() {
    if (fcb.isopen) CloseBlock(fcb);
}

namespace {
// What a failed operation met, for its message: the fault by name where the system answered one.
std::string ErrorText(int32_t e) {
    if (e == cFcbRecordOutOfRange) return "Record number out of range";
    if (e == cFcbBufferFailed) return "No memory for the file's buffer";
    return e > 0 ? os::SysErrorMessage(static_cast<uint32_t>(e)) : std::string();
}
}  // namespace

// The constant false lets callers return the report and the result in one statement.
bool tObjectFCB::Fail(const std::string& Msg, const std::string& Detail) {
    if (showErrors) ReportFatalError(Msg, Detail);
    return false;
}

// True means the operation is refused, with error already set and reported; the caller then has
// only to return false.
bool tObjectFCB::WriteProtected(const char* op) {
    if (!fcb.ro) return false;
    fcb.error = static_cast<int32_t>(os::ERROR_ACCESS_DENIED);
    Fail(std::string(op) + ": \"" + fcb.name + "\" is write-protected.");
    return true;
}

// An existing file of this name loses its content, because CREATE_ALWAYS empties it.
bool tObjectFCB::CreateNew() {
    if (fcb.ro) {
        fcb.error = static_cast<int32_t>(os::ERROR_ACCESS_DENIED);
        return Fail("cannot create, file is write-protected: " + fcb.name);
    }
    if (fcb.isopen) CloseBlock(fcb);
    fcb.error = 0;
    fcb.f = os::CreateFile(fcb.name, os::GENERIC_READ | os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                           os::CREATE_ALWAYS);
    if (fcb.f == os::INVALID_HANDLE_VALUE) {
        fcb.error = static_cast<int32_t>(os::GetLastError());
        return Fail("Cannot create " + fcb.name + Refused(), os::SysErrorMessage(static_cast<uint32_t>(fcb.error)));
    }
    if (!FinishOpen(fcb)) return Fail("Cannot create " + fcb.name, os::SysErrorMessage(static_cast<uint32_t>(fcb.error)));
    return true;
}

bool tObjectFCB::Exists() { return FilePresent(fcb.name); }

bool tObjectFCB::Open() {
    if (fcb.isopen) CloseBlock(fcb);
    if (PlainOpen(fcb)) return true;
    return Fail("Cannot open " + fcb.name + Refused(), os::SysErrorMessage(static_cast<uint32_t>(fcb.error)));
}

// Why an open was refused, where the user may not have the file as asked.
std::string tObjectFCB::Refused() const {
    // Zero and the block's own negative codes are no system errors and have no cause to look up.
    if (fcb.error <= 0) return {};
    const std::string cause = os::OpenRefusedCause(static_cast<uint32_t>(fcb.error), fcb.name, !fcb.ro);
    return cause.empty() ? std::string() : ": " + cause + ".";
}

bool tObjectFCB::OpenNet(bool CreateIt) {
    if (OpenFileNet(fcb, CreateIt)) return true;
    return Fail("Cannot open (net) " + fcb.name + Refused(),
                os::SysErrorMessage(static_cast<uint32_t>(fcb.error)) + " (" + std::to_string(fcb.error) + ")");
}

bool tObjectFCB::Close() {
    if (CloseBlock(fcb)) return true;
    return Fail("Cannot close " + fcb.name, ErrorText(fcb.error));
}

bool tObjectFCB::SetRO(bool ReadOnly) {
    if (fcb.ro == ReadOnly) return true;
    if (!fcb.isopen) {
        fcb.ro = ReadOnly;
        return true;
    }
    DebugLog("SetRO (FCB): " + fcb.name, 43);
    // The old mode must stay in place during the close, since releasing the lock depends on it;
    // only then does the new mode apply to the reopening.
    bool closed = CloseBlock(fcb);
    fcb.ro = ReadOnly;
    bool opened = PlainOpen(fcb);
    return closed && opened;
}

bool tObjectFCB::SetTrySize(int32_t Records) {
    if (Records < 1) return false;
    // Kept for later opens too, and therefore also useful while the file is closed.
    fcb.Buf.trysize = Records;
    return SizeBuffer(fcb, Records);
}

bool tObjectFCB::UseBigBuffer() { return SizeBuffer(fcb, kMaxBufferRecords); }

bool tObjectFCB::UseSmallBuffer() {
    // Only shrinks: 100-byte records give 4096 / 100 = 40, while 5000-byte records give 0, which
    // is raised to 1. A buffer already at or below the computed size is left alone.
    int32_t small = 4096 / fcb.rsize;
    if (small < fcb.Buf.bufsize) return SizeBuffer(fcb, std::max(1, small));
    return true;
}

bool tObjectFCB::UseNoBuffer() {
    if (fcb.Buf.bufsize < 2) return true;
    // A buffer of one record gets no pages, so reads and writes then go directly to the file.
    return SizeBuffer(fcb, 1);
}

bool tObjectFCB::IsOpen() { return fcb.isopen; }

bool tObjectFCB::ReadEnt(int32_t RecNo, void* Buffer) {
    if (ReadRecord(fcb, RecNo, Buffer)) return true;
    return Fail("Error reading from " + fcb.name, ErrorText(fcb.error));
}

bool tObjectFCB::WriteEnt(int32_t RecNo, const void* Buffer) {
    if (WriteProtected("WriteEnt")) return false;
    if (WriteRecord(fcb, RecNo, Buffer)) return true;
    return Fail("Error writing to " + fcb.name + "(" + std::to_string(fcb.error) + ")", ErrorText(fcb.error));
}

bool tObjectFCB::InsertEnt(int32_t RecNo, const void* Buffer) {
    if (WriteProtected("InsertEnt")) return false;
    if (InsertRecord(fcb, RecNo, Buffer)) return true;
    return Fail("Error inserting into " + fcb.name + "(" + std::to_string(fcb.error) + ")", ErrorText(fcb.error));
}

bool tObjectFCB::AddEnt(const void* Buffer) {
    if (WriteProtected("AddEnt")) return false;
    // The open must come first, since lanz is the count of the current file only once it is open.
    if (EnsureOpen(fcb) && InsertRecord(fcb, fcb.lanz + 1, Buffer)) return true;
    return Fail("Error appending to " + fcb.name + "(" + std::to_string(fcb.error) + ")", ErrorText(fcb.error));
}

bool tObjectFCB::DeleteEnt(int32_t RecNo) {
    if (WriteProtected("DeleteEnt")) return false;
    if (DeleteRecord(fcb, RecNo)) return true;
    return Fail("Error deleting in " + fcb.name + "(" + std::to_string(fcb.error) + ")", ErrorText(fcb.error));
}

int32_t tObjectFCB::GetSize() {
    if (!EnsureOpen(fcb)) {
        fcb.lanz = -1;
        Fail("Fehler beim Zugriff auf \"" + fcb.name + "\". (GetSize, Error Code = " + std::to_string(fcb.error) + ")",
             ErrorText(fcb.error));
        return -1;
    }
    return fcb.lanz;
}

bool tObjectFCB::CopyTo(const std::string& DestName) {
    if (CopyBlockTo(fcb, DestName)) return true;
    return Fail("Fehler beim Kopieren von \"" + fcb.name + "\".", ErrorText(fcb.error));
}

bool tObjectFCB::DeleteFCB() {
    if (WriteProtected("DeleteFCB")) return false;
    // The file must be closed before deletion, because the opens in this code do not share delete
    // access.
    if (fcb.isopen && !CloseBlock(fcb)) return Fail("Error deleteing " + fcb.name, ErrorText(fcb.error));
    if (os::DeleteFile(fcb.name)) return true;
    fcb.error = static_cast<int32_t>(os::GetLastError());
    return Fail("Error deleteing " + fcb.name, ErrorText(fcb.error));
}

bool tObjectFCB::Backup() {
    // The backups stay next to the file: the name is cut at the first "." of its last
    // component, not of the whole path.
    std::string base = fcb.name;
    size_t nameStart = base.find_last_of("/\\");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = base.find('.', nameStart);
    if (dot != std::string::npos) base.erase(dot);

    // Both arrays are indexed by the final digit of the backup name; directories and names ending
    // in something else are passed over.
    bool used[10] = {};
    int32_t times[10] = {};
    os::TSearchRec r;
    for (uint32_t rc = os::FindFirst(base + ".$$?", 511, r); rc == 0; rc = os::FindNext(r)) {
        char last = r.Name.empty() ? 0 : r.Name.back();
        if ((r.Attr & os::faDirectory) || last < '0' || last > '9') continue;
        used[last - '0'] = true;
        times[last - '0'] = r.Time;
    }
    int digit = -1;
    for (int d = 0; d < 10 && digit < 0; ++d)
        if (!used[d]) digit = d;
    // With all ten digits taken, the oldest backup is replaced; equal times keep the lower digit.
    // The unsigned comparison makes a time with its top bit set count as later, not as negative.
    if (digit < 0) {
        digit = 0;
        for (int d = 1; d < 10; ++d)
            if (static_cast<uint32_t>(times[d]) < static_cast<uint32_t>(times[digit])) digit = d;
    }
    if (CopyBlockTo(fcb, base + ".$$" + std::to_string(digit))) return true;
    return Fail("Fehler beim Kopieren von \"" + fcb.name + "\". (Backup)", ErrorText(fcb.error));
}

void tObjectFCB::ReAssign(const std::string& Name) {
    if (fcb.isopen) ReportFatalError("ReAssign", "File not closed: " + Name);
    fcb.name = Name;
}

}  // namespace quor
