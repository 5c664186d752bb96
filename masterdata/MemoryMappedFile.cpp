#include "masterdata/MemoryMappedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "base/winlog.h"
#include "files/FBasics.h"
#include "masterdata/st_base.sortcopy.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

namespace quor {

TMappedFileOpenTiming MappedFileOpenTiming;
std::function<void()> OpenConflictWaitHook;

namespace {
thread_local bool tOpenWithoutWait = false;
}
TOpenWithoutWait::TOpenWithoutWait() : fWas(tOpenWithoutWait) { tOpenWithoutWait = true; }
TOpenWithoutWait::~TOpenWithoutWait() { tOpenWithoutWait = fWas; }
bool TOpenWithoutWait::Active() { return tOpenWithoutWait; }
std::function<void(TMappedFileDiskStamp&)> MappedFileDiskStampHook;
TMappedFileViewPolicy MappedFileDefaultViewPolicy =
    sizeof(void*) >= 8 ? TMappedFileViewPolicy::WholeFile : TMappedFileViewPolicy::MovingViews;

uint32_t CurrentThreadId() {
    thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

namespace {

std::string Num(int64_t v) { return std::to_string(v); }

std::string KbText(int64_t bytes) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(bytes) / 1024.0, std::chars_format::fixed, 4);
    std::string t(buf, r.ptr);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

constexpr uint64_t kWholeFileLockLength = 0x7FFFFFFFFFFFFFFEull;
constexpr uint32_t kLengthMark = 0;

}  // namespace

TMappedFile::TMappedFile(const std::string& FileName, bool IsReadOnly, uint32_t RecordSize)
    : FFilename(FileName), fRecordSize(RecordSize), FIsReadOnly(IsReadOnly) {
    if (RecordSize == 0) throw EMappedFileException("File \"" + FileName + "\" record size is zero.");
}

TMappedFile::~TMappedFile() {
    try {
        Close();
    } catch (...) {
    }
}

void TMappedFile::Raise(const std::string& Text, uint32_t Error) const {
    std::string sys, extra;
    if (Error > 0) {
        sys = os::SysErrorMessage(Error);
        if (Error == os::ERROR_SHARING_VIOLATION) {
            if (sys.empty() || sys.back() != '.') sys += '.';
            sys += ' ';
            if (fFillMMFInstancesEvent) {
                std::vector<tMMFInfoRec> list;
                fFillMMFInstancesEvent(list);
                std::string threads;
                for (const auto& r : list) {
                    if (r.fFileName == FFilename && r.fOpen && r.fThreadId != CurrentThreadId()) {
                        if (!threads.empty()) threads += ", ";
                        threads += "Thread #" + Num(r.fThreadId);
                    }
                }
                if (!threads.empty()) extra = "The following instance(s) may block the file: " + threads + ".";
            }
        }
    }
    throw EMappedFileException(Text + sys + extra);
}

bool TMappedFile::FileExists() const { return FilePresent(FFilename); }

bool TMappedFile::IsOpen() const {
    return FMapping != nullptr || fEmptyAndOpenCalled || fFileHandle != os::INVALID_HANDLE_VALUE;
}

void TMappedFile::ReAssign(const std::string& FileName) {
    if (IsOpen()) throw EMappedFileException("File \"" + FFilename + "\" is not closed.");
    FFilename = FileName;
}

void TMappedFile::CreateFile() {
    if (FIsReadOnly) throw EMappedFileException("Cannot create new file: file is write protected.");
    Close();
    if (fFileLockMode == tEnumFileLockMode::FileLock) {
        // Readers may have the file mapped: it is emptied only under the writer's locks.
        NetOpen(true);
        return;
    }
    os::FileHandle h = os::CreateFile(FFilename, os::GENERIC_READ | os::GENERIC_WRITE, os::FILE_SHARE_READ,
                                      os::CREATE_ALWAYS);
    if (h == os::INVALID_HANDLE_VALUE) {
        const uint32_t e = os::GetLastError();
        const std::string cause = os::OpenRefusedCause(e, FFilename, true);
        Raise("Cannot create file " + FFilename + ": " + (cause.empty() ? std::string() : cause + ". "), e);
    }
    os::CloseHandle(h);
    Open();
}

void TMappedFile::Open() {
    if (!IsOpen()) NetOpen(false);
}

void TMappedFile::NetOpen(bool Overwrite) {
    if (IsOpen()) Close();
    uint32_t access = FIsReadOnly ? os::GENERIC_READ : (os::GENERIC_READ | os::GENERIC_WRITE);
    uint32_t share = os::FILE_SHARE_READ;
    if (fFileLockMode == tEnumFileLockMode::FileLock) share = os::FILE_SHARE_READ | os::FILE_SHARE_WRITE;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto failedAt = start;
    uint32_t lastError = 0;
    bool first = true;
    os::FileHandle h = os::INVALID_HANDLE_VALUE;
    // With the lock mode FileLock other opens share the file: it is emptied after the whole-file
    // lock is granted and under the length mark, not by the open itself.
    const bool lockWhole = !FIsReadOnly && fFileLockMode == tEnumFileLockMode::FileLock;
    const bool cutUnderLock = Overwrite && lockWhole;
    for (;;) {
        if (!first) {
            if (TOpenWithoutWait::Active())
                throw EMappedFileException("File \"" + FFilename + "\" is open elsewhere (" + Num(lastError) + ").");
            if (OpenConflictWaitHook) OpenConflictWaitHook();
            while (clock::now() - failedAt < MappedFileOpenTiming.RetryWait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (clock::now() - start > MappedFileOpenTiming.Timeout)
                throw EMappedFileException("Timeout reached while opening file \"" + FFilename + "\"(" +
                                           Num(lastError) + ").");
        }
        first = false;
        h = os::CreateFile(FFilename, access, share, !Overwrite ? os::OPEN_EXISTING
                                                     : cutUnderLock ? os::OPEN_ALWAYS
                                                                    : os::CREATE_ALWAYS);
        if (h != os::INVALID_HANDLE_VALUE) {
            if (!lockWhole || LockWholeFile(h)) break;
            first = true;  // pointed at another file during the wait: that one is opened at once
            continue;
        }
        lastError = os::GetLastError();
        // A missing folder cannot appear by waiting either.
        if (lastError == os::ERROR_FILE_NOT_FOUND || lastError == os::ERROR_PATH_NOT_FOUND)
            throw EFileTimeOutError("Error opening file " + FFilename + ": The file does not exist.", lastError,
                                    {MakeNetPathDescriptor(FFilename, "file path to be opened"),
                                     MakeNetPathDescriptor(ExtractDirPart(FFilename), "dir of the affected file")});
        // Only another open's share or lock, or a network that may come back, passes by waiting: a
        // refusal that lasts (no right, a read-only medium, no regular file there, a fault of the
        // medium) is told at once with its cause.
        if (!os::ErrorMayPass(lastError)) {
            const std::string cause = os::OpenRefusedCause(lastError, FFilename, (access & os::GENERIC_WRITE) != 0);
            Raise("Cannot open file " + FFilename + ": " + (cause.empty() ? std::string() : cause + ". "), lastError);
        }
        failedAt = clock::now();
    }
    if (fOpenedEvent) {
        try {
            fOpenedEvent();
        } catch (...) {
            os::CloseHandle(h);
            throw;
        }
    }
    fFileHandle = h;
    ResetViewData();
    fRecordNumber = 0;
    FMapping = nullptr;
    fEmptyAndOpenCalled = false;
    fNeedsUpdateOfTime = false;
    FFileSize = 0;
    fCapacity = 0;
    if (fLengthHolds > 0 && LengthLockApplies()) LockLength(fLengthHoldExclusive);
    if (cutUnderLock) WithLength(true, [&] { SetDiskLength(0); });
    WithLength(false, [&] { CreateMapping(0); });
    fCapacity = FFileSize;
    // A cut record behind the last one (an append ended on the way) is no record; a writer's next
    // change or close cuts it.
    FFileSize -= FFileSize % fRecordSize;
    UpdateCount();
}

// A writer's whole-file lock on Handle (lock mode FileLock). While another writer holds it, the
// wait for its close runs in the owner's wait event, outside the owner's lock: that writer may be
// a thread of this process that needs the owner's lock to close. False when the instance was
// pointed at another file meanwhile; Handle is closed then (and the lock with it).
bool TMappedFile::LockWholeFile(os::FileHandle Handle) {
    bool locked = os::LockFileEx(Handle, true, true, 0, kWholeFileLockLength);
    uint32_t e = locked ? 0 : os::GetLastError();
    if (!locked && e == os::ERROR_LOCK_VIOLATION && TOpenWithoutWait::Active()) {
        os::CloseHandle(Handle);
        throw EMappedFileException("File \"" + FFilename + "\" is open for writing elsewhere.");
    }
    if (!locked && e == os::ERROR_LOCK_VIOLATION) {
        if (OpenConflictWaitHook) OpenConflictWaitHook();
        const std::string name = FFilename;
        auto wait = [&] {
            locked = os::LockFileEx(Handle, true, false, 0, kWholeFileLockLength);
            e = locked ? 0 : os::GetLastError();
        };
        if (fOpenWaitEvent)
            fOpenWaitEvent(wait);
        else
            wait();
        if (FFilename != name) {
            os::CloseHandle(Handle);
            return false;
        }
    }
    if (!locked) {
        os::CloseHandle(Handle);
        Raise("Could not aquire file lock for file \"" + FFilename + "\".", e);
    }
    return true;
}

void TMappedFile::CreateMapping(int64_t Size) {
    if (fFileHandle == os::INVALID_HANDLE_VALUE) {
        if (!FileExists()) return;
        uint32_t access = FIsReadOnly ? os::GENERIC_READ : (os::GENERIC_READ | os::GENERIC_WRITE);
        uint32_t share = fFileLockMode == tEnumFileLockMode::FileLock ? (os::FILE_SHARE_READ | os::FILE_SHARE_WRITE)
                                                                       : os::FILE_SHARE_READ;
        fFileHandle = os::CreateFile(FFilename, access, share, os::OPEN_EXISTING);
        if (fFileHandle == os::INVALID_HANDLE_VALUE) {
            uint32_t e = os::GetLastError();
            Raise("Cannot open file " + FFilename + ": ", e);
        }
        // Waits for another writer as an open does (through the owner's wait event).
        if (fFileLockMode == tEnumFileLockMode::FileLock && !FIsReadOnly) {
            const os::FileHandle h = fFileHandle;
            fFileHandle = os::INVALID_HANDLE_VALUE;  // counts as closed during the wait
            if (!LockWholeFile(h)) Raise("File \"" + FFilename + "\" was pointed at another file while waiting.");
            fFileHandle = h;
        }
    }
    int64_t size = Size;
    if (size <= 0) {
        if (!os::GetFileSizeEx(fFileHandle, size)) size = 0;
    }
    if (size == 0) {
        fEmptyAndOpenCalled = true;
        FFileSize = 0;
        return;
    }
    // Room of the mapping behind the file's end stays the mapping's: the file keeps its length.
    FMapping = os::CreateFileMapping(fFileHandle, FIsReadOnly ? os::PAGE_READONLY : os::PAGE_READWRITE, size);
    if (!FMapping) {
        uint32_t e = os::GetLastError();
        if (fFileLockMode == tEnumFileLockMode::FileLock && !FIsReadOnly)
            os::UnlockFileEx(fFileHandle, 0, kWholeFileLockLength);
        os::CloseHandle(fFileHandle);
        fFileHandle = os::INVALID_HANDLE_VALUE;
        fLengthLocked = false;
        FFileSize = 0;
        Raise("Cannot create file mapping for file " + FFilename + ": ", e);
    }
    fEmptyAndOpenCalled = false;
    if (Size <= 0) FFileSize = size;  // else the caller tells the length of the records
}

void TMappedFile::ResetViewData() {
    fLastView.fLastViewStart = -1;
    fLastView.fLastViewNumberOfRecInView = -1;
    fLastView.fLastViewFirstId = -1;
    fLastView.fLastViewFirstAdress = nullptr;
}

void TMappedFile::UnmapView() {
    if (FViewStartPtr) {
        void* v = FViewStartPtr;
        FViewStartPtr = nullptr;
        FCurrentRecord = nullptr;
        ResetViewData();
        if (!os::UnmapViewOfFile(v)) {
            uint32_t e = os::GetLastError();
            Raise("Cannot unmap view for file " + FFilename + ": ", e);
        }
    }
    ResetViewData();
}

void TMappedFile::CloseMapping() {
    UnmapView();
    if (FMapping) {
        os::CloseFileMapping(FMapping);
        FMapping = nullptr;
    }
}

void TMappedFile::UpdateCount() {
    int64_t n = FFileSize / fRecordSize;
    if (n > 0xFFFFFFFFll) throw EMappedFileException("File \"" + FFilename + "\" has too many records.");
    fNumberOfRecords = static_cast<uint32_t>(n);
}

void TMappedFile::SetDiskLength(int64_t Length) {
    if (FIsReadOnly || fFileHandle == os::INVALID_HANDLE_VALUE) return;
    if (!os::SetFilePointerEx(fFileHandle, Length, nullptr, os::FILE_BEGIN) || !os::SetEndOfFile(fFileHandle)) {
        uint32_t e = os::GetLastError();
        Raise("Cannot set the size of file " + FFilename + ": ", e);
    }
}

// The blocks of a growing file are allocated before anything is written through the mapping: a
// write into a hole that the disk cannot fill ends the process (SIGBUS). A full disk is an error
// naming the file, and the file keeps its length.
void TMappedFile::ReserveSpace(int64_t OldSize, int64_t NewSize) {
    if (FIsReadOnly || fFileHandle == os::INVALID_HANDLE_VALUE || NewSize <= OldSize) return;
    int rc;
    do rc = ::posix_fallocate(fFileHandle, static_cast<off_t>(OldSize), static_cast<off_t>(NewSize - OldSize));
    while (rc == EINTR);
    if (rc == 0) return;
    FFileSize = OldSize;
    UpdateCount();
    SetDiskLength(OldSize);
    Raise("Cannot write file " + FFilename + ": ", os::ErrorFromErrno(rc));
}

void TMappedFile::RaiseViewFailure(int64_t Length) const {
    uint32_t e = os::GetLastError();
    std::string text = "Cannot map view for file " + FFilename + ": ";
    if (e == os::ERROR_NOT_ENOUGH_MEMORY || e == 14)
        text += "Cannot reserve " + KbText(Length) + " Kb mem: " + os::SysErrorMessage(e);
    throw EMappedFileException(text);
}

void TMappedFile::MapWholeView() {
    if (!FMapping) CreateMapping(fCapacity);
    if (!FMapping) throw EMappedFileException("Cannot map view for file " + FFilename + ": no mapping.");
    auto* v = static_cast<uint8_t*>(os::MapViewOfFile(
        FMapping, FIsReadOnly ? os::FILE_MAP_READ : (os::FILE_MAP_READ | os::FILE_MAP_WRITE), 0, 0));
    if (!v) RaiseViewFailure(fCapacity);
    ++fViewsMapped;
    FViewStartPtr = v;
}

uint8_t* TMappedFile::MapViewFor(uint32_t No) {
    UnmapView();
    if (!FMapping) CreateMapping(fCapacity);
    if (!FMapping) throw EMappedFileException("Cannot map view for file " + FFilename + ": no mapping.");
    if (fMemGranularity == 0) fMemGranularity = os::AllocationGranularity();
    const int64_t gran = fMemGranularity;
    const int64_t offset = static_cast<int64_t>(No) * fRecordSize;
    int64_t start, length, inView;
    if (fLastView.fViewDirection == evd_Forward) {
        start = offset - offset % gran;
        length = gran * fMemGranularityStretchFactor;
        if (start + length >= FFileSize)
            length = FFileSize - start;
        else if (offset + fRecordSize > start + length)
            length = offset - start + fRecordSize;
        inView = offset - start;
    } else {
        int64_t end = offset + fRecordSize;
        length = std::max<int64_t>(gran * fMemGranularityStretchFactor, fRecordSize);
        if (end < length) length = end;
        start = end - length;
        start -= start % gran;
        length = end - start;
        inView = offset - start;
    }
    auto* v = static_cast<uint8_t*>(os::MapViewOfFile(
        FMapping, FIsReadOnly ? os::FILE_MAP_READ : (os::FILE_MAP_READ | os::FILE_MAP_WRITE), start,
        static_cast<std::size_t>(length)));
    if (!v) RaiseViewFailure(length);
    ++fViewsMapped;
    FViewStartPtr = v;
    fLastView.fLastViewStart = start;
    fLastView.fLastViewFirstAdress = v + inView;
    fLastView.fLastViewFirstId = No;
    if (fLastView.fViewDirection == evd_Forward)
        fLastView.fLastViewNumberOfRecInView = (length - inView) / fRecordSize;
    else
        fLastView.fLastViewNumberOfRecInView = inView / fRecordSize + 1;
    return v + inView;
}

uint8_t* TMappedFile::Position(uint32_t No) {
    if (No >= fNumberOfRecords) FollowDisk();  // another view may have added records
    if (No >= fNumberOfRecords)
        throw EMappedFileException("Cannot access entry no " + Num(No) + " in file " + FFilename + ": File only has " +
                                   Num(fNumberOfRecords) + " entries.");
    uint8_t* p;
    if (WholeView()) {
        if (!FViewStartPtr) MapWholeView();
        p = FViewStartPtr + static_cast<int64_t>(No) * fRecordSize;
    } else {
        const int64_t first = fLastView.fLastViewFirstId, count = fLastView.fLastViewNumberOfRecInView;
        if (first >= 0 && count > 0 && fLastView.fViewDirection == evd_Forward && No >= first && No < first + count)
            p = fLastView.fLastViewFirstAdress + (No - first) * static_cast<int64_t>(fRecordSize);
        else if (first >= 0 && count > 0 && fLastView.fViewDirection == evd_Backward && No <= first &&
                 No > first - count)
            p = fLastView.fLastViewFirstAdress - (first - No) * static_cast<int64_t>(fRecordSize);
        else
            p = MapViewFor(No);
    }
    fRecordNumber = No;
    FCurrentRecord = p;
    return p;
}

void TMappedFile::ReadRecordData(uint32_t No, void* Buffer) { std::memcpy(Buffer, Position(No), fRecordSize); }

void TMappedFile::WriteRecordData(uint32_t No, const void* Buffer) {
    if (FIsReadOnly) throw EMappedFileException("Cannot write: file is write protected.");
    std::memcpy(Position(No), Buffer, fRecordSize);
    fNeedsUpdateOfTime = true;
}

uint8_t* TMappedFile::GetRecordPageData(uint32_t No) { return Position(No); }

void TMappedFile::GrowMapping(int64_t Size) {
    CloseMapping();
    const int64_t cap = Size > fCapacity + GrowStep ? Size : fCapacity + GrowStep;
    CreateMapping(cap);
    fCapacity = cap;
}

// The file itself takes NewSize at once (a growth is zeros until written: only inside a change
// whose record covers it); the mapping's room behind it is never part of its length.
void TMappedFile::ResizeFile(int64_t NewSize) {
    WithLength(true, [&] {
        const int64_t oldSize = FFileSize;
        if (NewSize > fCapacity) GrowMapping(NewSize);
        ReserveSpace(oldSize, NewSize);
        FFileSize = NewSize;
        UpdateCount();
        SetDiskLength(NewSize);
    });
}

// The record's bytes and the file's new length come in one write: a process ended on the way
// leaves the file as it was or with the record, never with zeros behind the last record (at most
// a cut part of the record, which no reader counts and the next change cuts). A full disk fails
// the write, not a later access through the mapping.
void TMappedFile::AppendRecordData(const void* Buffer) {
    if (FIsReadOnly) throw EMappedFileException("Cannot append data to file: file is write protected.");
    WithLength(true, [&] {
        const int64_t at = int64_t{fNumberOfRecords} * fRecordSize, newSize = at + fRecordSize;
        if (fFileHandle == os::INVALID_HANDLE_VALUE) Raise("Cannot append data to file " + FFilename + ": it is not open.");
        if (newSize > fCapacity) GrowMapping(newSize);
        errno = 0;
        if (!os::PWriteAll(fFileHandle, Buffer, fRecordSize, at)) {
            const uint32_t e = os::ErrorFromErrno(errno ? errno : ENOSPC);
            try {
                SetDiskLength(at);
            } catch (...) {
            }
            Raise("Cannot write file " + FFilename + ": ", e);
        }
        FFileSize = newSize;
        UpdateCount();
        fNeedsUpdateOfTime = true;
    });
}

void TMappedFile::InsertRecordData(uint32_t No, const void* Buffer) {
    if (FIsReadOnly) throw EMappedFileException("Cannot insert data into file: file is write protected.");
    if (No > fNumberOfRecords)  // checked before growing, so a bad number leaves the file alone
        throw EMappedFileException("Cannot access entry no " + Num(No) + " in file " + FFilename + ": File only has " +
                                   Num(fNumberOfRecords) + " entries.");
    WithLength(true, [&] {
        if (No == fNumberOfRecords) {
            AppendRecordData(Buffer);  // nothing moves
            return;
        }
        Journaled(No, 0, Buffer, 1);
    });
}

void TMappedFile::DeleteRecordData(uint32_t No) {
    if (FIsReadOnly) throw EMappedFileException("Cannot write: file is write protected.");
    if (No >= fNumberOfRecords)
        throw EMappedFileException("Cannot access entry no " + Num(No) + " in file " + FFilename + ": File only has " +
                                   Num(fNumberOfRecords) + " entries.");
    WithLength(true, [&] {
        if (No + 1 == fNumberOfRecords) {
            fNeedsUpdateOfTime = true;
            ResizeFile(FFileSize - fRecordSize);  // the last record is cut off: nothing moves
            return;
        }
        Journaled(No, 1, nullptr, 0);
    });
}

void TMappedFile::ReplaceRecordData(uint32_t No, uint32_t OldCount, const void* Buffer, uint32_t NewCount) {
    if (FIsReadOnly) throw EMappedFileException("Cannot write: file is write protected.");
    if (No > fNumberOfRecords || OldCount > fNumberOfRecords - No)
        throw EMappedFileException("Cannot access entry no " + Num(No + OldCount) + " in file " + FFilename +
                                   ": File only has " + Num(fNumberOfRecords) + " entries.");
    if (OldCount == 0 && NewCount == 0) return;
    WithLength(true, [&] { Journaled(No, OldCount, Buffer, NewCount); });
}

// Records move in place stretch by stretch, each only once its old bytes are in the file's change
// record and the record names it, so that a process ended at any point leaves a shift the next
// open finishes (sortcopy::Recover); a failure on the way finishes or drops it at once.
void TMappedFile::Journaled(uint32_t No, uint32_t OldCount, const void* New, uint32_t NewCount) {
    int64_t disk = 0;
    // A cut record behind the last one (an ended append) goes first: the record names the length.
    if (os::GetFileSizeEx(fFileHandle, disk) && disk != FFileSize) SetDiskLength(FFileSize);
    const int64_t rs = fRecordSize, oldSize = FFileSize, oldBytes = int64_t{OldCount} * rs,
                  newBytes = int64_t{NewCount} * rs, newSize = oldSize - oldBytes + newBytes;
    const bool grows = newSize > oldSize;
    // Through the whole view where there is one, else through the handle (the same pages).
    sortcopy::TShiftChange::TSource source;
    sortcopy::TShiftChange::TPut put;
    if (WholeView()) {
        source = [this](int64_t at, std::size_t, uint8_t*) -> const uint8_t* {
            if (!FViewStartPtr) MapWholeView();
            return FViewStartPtr + at;
        };
        put = [this](int64_t to, std::size_t n, const uint8_t* src) {
            if (!FViewStartPtr) MapWholeView();
            std::memmove(FViewStartPtr + to, src, n);
            return true;
        };
    } else {
        UnmapView();
        const int fd = fFileHandle;
        source = [fd](int64_t at, std::size_t n, uint8_t* buf) -> const uint8_t* {
            return os::PReadAll(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) ? buf : nullptr;
        };
        put = [fd](int64_t to, std::size_t n, const uint8_t* src) {
            return os::PWriteAll(fd, src, n, static_cast<off_t>(to));
        };
    }
    sortcopy::TShiftChange change(ResolvedName(), fFileHandle);
    if (!change.Begin(fRecordSize, static_cast<int64_t>(No) * rs, oldBytes, New, newBytes, oldSize, source)) {
        uint32_t e = os::GetLastError();
        if (!change.RoomText().empty())
            throw EMappedFileException("Cannot change file " + FFilename + ": " + change.RoomText() + ".");
        Raise("Cannot change file " + FFilename + ": its change record could not be written: ", e);
    }
    try {
        // A growth is allocated first: a full disk stops it before anything moves.
        if (grows) ResizeFile(newSize);
        if (!change.Move(source, put)) Raise("Cannot change file " + FFilename + ": ", os::ErrorFromErrno(errno ? errno : EIO));
        if (!grows && newSize != oldSize) ResizeFile(newSize);
    } catch (...) {
        const auto undone = change.Undo();
        if (undone == sortcopy::TShiftChange::TUndo::Failed) throw;
        UnmapView();
        FFileSize = undone == sortcopy::TShiftChange::TUndo::Finished ? newSize : oldSize;
        UpdateCount();
        if (undone == sortcopy::TShiftChange::TUndo::Dropped) throw;
        // Finished through the handle: the change stands.
    }
    fNeedsUpdateOfTime = true;
    if (!change.End()) {
        uint32_t e = os::GetLastError();
        Raise("Cannot flush file " + FFilename + ": ", e);
    }
}

void TMappedFile::SortContents(const TMappedFileCompare& Compare, void* Info) {
    if (FIsReadOnly) throw EMappedFileException("Cannot sort: file is write protected.");
    if (!Compare) throw EMappedFileException("Cannot sort: no compare function has been defined.");
    std::vector<uint8_t> pivot(fRecordSize), swap(2 * static_cast<std::size_t>(fRecordSize));
    QuickSort(0, static_cast<int64_t>(fNumberOfRecords) - 1, Compare, Info, pivot.data(), swap.data());
}

void TMappedFile::QuickSort(int64_t Low, int64_t High, const TMappedFileCompare& Compare, void* Info,
                            uint8_t* Pivot, uint8_t* Swap) {
    for (;;) {
        int64_t i = Low, j = High;
        ReadRecordData(static_cast<uint32_t>((Low + High) / 2), Pivot);
        while (i <= j) {
            while (Compare(Position(static_cast<uint32_t>(i)), Pivot, Info)) ++i;
            while (Compare(Pivot, Position(static_cast<uint32_t>(j)), Info)) --j;
            if (i <= j) {
                if (i != j) {
                    ReadRecordData(static_cast<uint32_t>(i), Swap);
                    ReadRecordData(static_cast<uint32_t>(j), Swap + fRecordSize);
                    WriteRecordData(static_cast<uint32_t>(i), Swap + fRecordSize);
                    WriteRecordData(static_cast<uint32_t>(j), Swap);
                }
                ++i;
                --j;
            }
        }
        // Recurse into the smaller side, loop on the larger, so the depth stays logarithmic.
        if (j - Low < High - i) {
            if (Low < j) QuickSort(Low, j, Compare, Info, Pivot, Swap);
            if (i >= High) return;
            Low = i;
        } else {
            if (i < High) QuickSort(i, High, Compare, Info, Pivot, Swap);
            if (Low >= j) return;
            High = j;
        }
    }
}

void TMappedFile::Close() {
    std::string timeError, unlockError;
    try {
        CloseMapping();
    } catch (...) {
        FMapping = nullptr;
    }
    if (fFileHandle != os::INVALID_HANDLE_VALUE) {
        if (!FIsReadOnly) {
            WithLength(true, [&] {
                int64_t disk = 0;
                if (os::GetFileSizeEx(fFileHandle, disk) && disk != FFileSize) SetDiskLength(FFileSize);
            });
        }
        if (fNeedsUpdateOfTime && !os::SetFileTime(fFileHandle, std::time(nullptr)))
            timeError = "Cannot update file timestamp of " + FFilename + ": " + os::SysErrorMessage(os::GetLastError());
        if (fFileLockMode == tEnumFileLockMode::FileLock && !FIsReadOnly &&
            !os::UnlockFileEx(fFileHandle, 0, kWholeFileLockLength))
            unlockError = "Cannot unlock file " + FFilename + ": " + os::SysErrorMessage(os::GetLastError());
        os::CloseHandle(fFileHandle);  // releases the length mark with the handle
        fFileHandle = os::INVALID_HANDLE_VALUE;
    }
    fLengthLocked = false;
    fChangeCounter.Detach();
    fResolvedName.clear();
    fNeedsUpdateOfTime = false;
    fEmptyAndOpenCalled = false;
    FFileSize = 0;
    fCapacity = 0;
    fNumberOfRecords = 0;
    if (!timeError.empty()) throw EMappedFileException(timeError);
    if (!unlockError.empty()) throw EMappedFileException(unlockError);
}

namespace {
int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }
}  // namespace

TMappedFileDiskStamp TMappedFile::FollowDisk() {
    TMappedFileDiskStamp s;
    if (fFileHandle == os::INVALID_HANDLE_VALUE) return s;
    WithLength(false, [&] {
        struct stat st;
        if (fstat(fFileHandle, &st) != 0) return;
        s = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
             Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
        if (MappedFileDiskStampHook) MappedFileDiskStampHook(s);
        if (fFileLockMode == tEnumFileLockMode::FileLock) {
            const changecount::TChangeMark m = fChangeCounter.Read(ResolvedName(), fFileHandle);
            s.CounterEpoch = m.Epoch;
            s.Counter = m.Count;
        }
        // A writer cuts the file to whole records after each change; a tail of a partial record
        // is not counted.
        const int64_t size = s.Size - s.Size % fRecordSize;
        if (size != FFileSize) {
            if (size > fCapacity) {
                CloseMapping();
                CreateMapping(size);
                fCapacity = size;
            }
            FFileSize = size;
            UpdateCount();
        }
    });
    return s;
}

bool TMappedFile::LengthLockApplies() const {
    return fFileLockMode == tEnumFileLockMode::FileLock && fFileHandle != os::INVALID_HANDLE_VALUE;
}

void TMappedFile::LockLength(bool Exclusive) {
    if (!os::LockFileMark(fFileHandle, kLengthMark, Exclusive)) {
        uint32_t e = os::GetLastError();
        Raise("Cannot lock the length of file " + FFilename + ": ", e);
    }
    fLengthLocked = true;
    fLengthLockedExclusive = Exclusive;
}

void TMappedFile::UnlockLength() {
    fLengthLocked = false;
    os::UnlockFileMark(fFileHandle, kLengthMark);
}

template <class F>
void TMappedFile::WithLength(bool Exclusive, F&& Body) {
    Exclusive = Exclusive && !FIsReadOnly;  // a reader changes no length and may lock only shared
    if (!LengthLockApplies() || (fLengthLocked && (fLengthLockedExclusive || !Exclusive))) {
        Body();
        return;
    }
    const bool wasLocked = fLengthLocked, wasExclusive = fLengthLockedExclusive;
    LockLength(Exclusive);
    auto restore = [&] {
        if (!fLengthLocked) return;  // the handle was closed meanwhile, and the mark with it
        if (wasLocked)
            LockLength(wasExclusive);
        else
            UnlockLength();
    };
    try {
        Body();
    } catch (...) {
        try {
            restore();
        } catch (...) {
        }
        throw;
    }
    restore();
}

void TMappedFile::HoldLength(bool Exclusive) {
    if (fLengthHolds == 0) {
        fLengthHoldExclusive = Exclusive && !FIsReadOnly;
        if (LengthLockApplies()) {
            LockLength(fLengthHoldExclusive);
            // Before anything changes: readers sharing the file see the change whatever the clock.
            if (fLengthHoldExclusive && !fChangeCounter.Raise(ResolvedName(), fFileHandle))
                DebugLog("No change counter can be kept beside " + FFilename, 45);
        }
    }
    ++fLengthHolds;
}

const std::string& TMappedFile::ResolvedName() {
    if (fResolvedName.empty()) fResolvedName = os::ResolvePath(FFilename);
    return fResolvedName;
}

void TMappedFile::ReleaseLength() {
    if (fLengthHolds == 0) return;
    if (--fLengthHolds == 0 && fLengthLocked) UnlockLength();
}

void TMappedFile::MarkChanged() {
    struct stat st;
    if (FIsReadOnly || fFileHandle == os::INVALID_HANDLE_VALUE || fstat(fFileHandle, &st) != 0) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t t = std::max(Nanoseconds(now), Nanoseconds(st.st_mtim) + 1);
    const timespec explicitTime[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)}};
    // Setting an explicit time needs the file's owner; anyone who may write can set "now".
    if (futimens(fFileHandle, explicitTime) != 0) {
        const timespec nowTime[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        futimens(fFileHandle, nowTime);
    }
}

void TMappedFile::SetIsReadOnly(bool Value) {
    if (Value == FIsReadOnly) return;
    bool wasOpen = IsOpen();
    if (wasOpen) Close();
    FIsReadOnly = Value;
    if (wasOpen) Open();
}

void TMappedFile::SetCacheWholeFile(bool Value) {
    if (Value == fCacheWholeFile) return;
    bool wasOpen = IsOpen();
    if (wasOpen) Close();
    fCacheWholeFile = Value;
    if (wasOpen) Open();
}

void TMappedFile::SetViewPolicy(TMappedFileViewPolicy Value) {
    if (Value == fViewPolicy) return;
    bool wasOpen = IsOpen();
    if (wasOpen) Close();
    fViewPolicy = Value;
    if (wasOpen) Open();
}

void TMappedFile::SetFileLockMode(tEnumFileLockMode Value) {
    if (Value == fFileLockMode) return;
    if (IsOpen()) throw EMappedFileException("Cannot set file lock mode : file is open.");
    fFileLockMode = Value;
}

}  // namespace quor
