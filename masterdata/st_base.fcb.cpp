/*
 * Serves one master-data file through a separate record-file object per thread, and coordinates
 * those objects with other threads and processes by marks locked on file handles. Both maps are
 * keyed by thread id: one holds the objects, the other the marks, hold depth and disk stamps. A
 * writable open goes with a writer mark; reads and changes run between TakeHold and ReleaseHold,
 * and ChangedOnDisk compares stamps in between. Inserting, deleting and replacing records all end
 * in Shift, which works on the object's own handle and then resets its pages and record count. The
 * maps have no lock here, so callers must serialise the calls.
 */
#include "masterdata/st_base.fcb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/Basics.CodeTables.h"
#include "base/Exception.h"
#include "masterdata/MemoryMappedFile.h"
#include "masterdata/st_base.sortcopy.h"
#include "platform/os/Files.h"
#include "platform/os/WinError.h"

namespace quor {

namespace {
// Switches the object's reports for the lifetime of the scope and restores them after.
class TReportsScope {
public:
    // The old setting is read in the initialiser list, before the body changes it; scopes can
    // therefore nest, each restoring what it found.
    TReportsScope(tObjectFCB& o, bool on) : fObject(o), fSaved(o.ShowErrors()) { o.SetShowErrors(on); }
    ~TReportsScope() { fObject.SetShowErrors(fSaved); }

private:
    tObjectFCB& fObject;
    bool fSaved;
};
}  // namespace

TStammFileFcbBackEnd::TStammFileFcbBackEnd(std::string FileName, int32_t RecordSize)
    : fFileName(std::move(FileName)), fRecordSize(RecordSize) {
    // Gives the constructing thread its object now; other threads get theirs on first access.
    ThreadObject();
}

TStammFileFcbBackEnd::~TStammFileFcbBackEnd() {
    // Objects finish before the mark handles are closed, so the writer mark outlasts the object
    // that wrote under it.
    for (auto& [tid, o] : Objectfcbs) o->Done();
    for (auto& [tid, h] : fHolds) {
        if (h.Fd >= 0) ::close(h.Fd);
        DropMarks(h);
    }
}

namespace {
// The marks that the mapped views share for the file's length (lock mode FileLock) and a sort
// takes, and the FCB writers' own.
constexpr uint32_t kLengthMark = 0;
constexpr uint32_t kWriterMark = 2;

int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Both conditions are needed, since the callers pass the handle straight to system calls.
bool OpenHandle(const tObjectFCB& o) { return o.FCB().isopen && o.FCB().f != os::INVALID_HANDLE_VALUE; }
}  // namespace

// Creates an empty entry for a thread without one. SoleWriter and HoldDepth search the map
// instead, so that merely asking adds nothing.
TStammFileFcbBackEnd::THold& TStammFileFcbBackEnd::ThreadHold() { return fHolds[CurrentThreadId()]; }

void TStammFileFcbBackEnd::DropMarks(THold& h) {
    if (h.WriterFd >= 0) {
        // Closing the handle lets go of its marks.
        ::close(h.WriterFd);
        h.WriterFd = -1;
    }
    h.Counter.Detach();
}

TStammFileFcbBackEnd::TWriterMark TStammFileFcbBackEnd::TryWriterMark() {
    THold& h = ThreadHold();
    if (h.WriterFd >= 0) return TWriterMark::Held;
    // O_NONBLOCK keeps the open from hanging if the name belongs to a pipe; the file-type test
    // below then turns away whatever is not a regular file.
    const int fd = ::open(ThreadObject().FCB().name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return TWriterMark::None;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return TWriterMark::None;
    }
    if (os::TryLockFileMark(fd, kWriterMark, true)) {
        h.WriterFd = fd;
        return TWriterMark::Held;
    }
    // Fetched before the close, so that the close cannot disturb the error that decides between
    // Busy and None.
    const uint32_t e = os::GetLastError();
    ::close(fd);
    return e == os::ERROR_LOCK_VIOLATION ? TWriterMark::Busy : TWriterMark::None;
}

void TStammFileFcbBackEnd::ReleaseWriterMark() {
    THold& h = ThreadHold();
    // While a change holds its length mark on the writer handle, closing that handle would end the
    // mark in mid-change. ReleaseHold drops both afterwards, once it finds the thread is no longer
    // the sole writer.
    if (h.Held && h.LockedFd == h.WriterFd) return;  // let go by the hold's end
    DropMarks(h);
}

bool TStammFileFcbBackEnd::OtherThreadWrites() {
    const uint32_t me = CurrentThreadId();
    for (auto& [tid, o] : Objectfcbs)
        if (tid != me && o->IsOpen() && !o->IsRO()) return true;
    return false;
}

// Needs both the mark and a writable open object: the mark is taken before the object opens and
// may briefly outlast its close, and in either gap the thread does not count as writer.
bool TStammFileFcbBackEnd::SoleWriter() {
    auto it = fHolds.find(CurrentThreadId());
    if (it == fHolds.end() || it->second.WriterFd < 0) return false;
    tObjectFCB& o = ThreadObject();
    return OpenHandle(o) && !o.IsRO();
}

void TStammFileFcbBackEnd::Reopen() {
    tObjectFCB& o = ThreadObject();
    THold& h = ThreadHold();
    const bool ro = o.IsRO();
    // A read's shared mark on the object's handle lasts through a copy of that handle.
    const bool onObject = h.Held && h.LockedFd >= 0 && h.LockedFd == o.FCB().f;
    // The copy keeps the shared mark alive while the object's own handle is closed, so no change
    // can slip in between the two opens.
    const int keep = onObject ? ::dup(h.LockedFd) : -1;
    o.Close();
    o.SetRO(ro);
    o.Open();
    if (!onObject) return;
    // The new handle gets its mark before the copy is closed. If the open or the mark fails,
    // LockedFd becomes -1 and ReleaseHold has nothing to unlock.
    if (OpenHandle(o) && os::LockFileMark(o.FCB().f, kLengthMark, false))
        h.LockedFd = o.FCB().f;
    else
        h.LockedFd = -1;
    if (keep >= 0) ::close(keep);
}

uint32_t TStammFileFcbBackEnd::HoldDepth() {
    auto it = fHolds.find(CurrentThreadId());
    return it == fHolds.end() ? 0 : it->second.Depth;
}

// Touches no mark, so it is meant for use inside an outer TakeHold; each call needs its own
// ReleaseHold.
void TStammFileFcbBackEnd::NestHold() { ++ThreadHold().Depth; }

// Depth goes up before anything can fail, so a false result still needs a ReleaseHold. Three
// routes follow: the sole writer uses its writer handle, a read uses the object's handle, or just
// the path when that is closed, and a change without the writer mark opens a handle of its own.
bool TStammFileFcbBackEnd::TakeHold(const std::string& ResolvedFile, bool Exclusive) {
    THold& h = ThreadHold();
    ++h.Depth;
    h.Raised = false;
    struct stat st {};
    auto stamp = [](const struct stat& s) {
        return TDiskStamp{static_cast<uint64_t>(s.st_ino), static_cast<int64_t>(s.st_size), Ns(s.st_mtim),
                          Ns(s.st_ctim)};
    };
    if (SoleWriter()) {
        // No other open writes: a read takes nothing, a change only shuts readers out.
        if (!Exclusive) return true;
        if (!os::LockFileMark(h.WriterFd, kLengthMark, true)) return false;
        h.LockedFd = h.WriterFd;
        h.Held = true;
        h.Exclusive = true;
        h.Seen = false;  // read as a reader again after this open, the file is taken afresh
        h.Raised = h.Counter.Raise(ResolvedFile, h.WriterFd);
        // Without a raised counter, ReleaseHold must compare times and size to tell whether the
        // file changed, so the starting state is kept here.
        if (!h.Raised && ::fstat(h.WriterFd, &st) == 0) h.Taken = stamp(st);
        return true;
    }
    if (!Exclusive) {
        tObjectFCB& o = ThreadObject();
        // With no open handle there is nothing to lock: the stamp comes from the path, and
        // LockedFd stays -1.
        if (!OpenHandle(o)) {
            if (::stat(ResolvedFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
            h.Held = true;
            h.Exclusive = false;
            h.Taken = stamp(st);
            return true;
        }
        // Shared with other reads, not with a change: the state read is one state of the file.
        const int fd = o.FCB().f;
        // A refused mark does not stop the read. It goes on unlocked, with LockedFd at -1 so that
        // the release does not unlock a mark it lacks.
        const bool locked = os::LockFileMark(fd, kLengthMark, false);
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (locked) os::UnlockFileMark(fd, kLengthMark);
            return false;
        }
        h.LockedFd = locked ? fd : -1;
        h.Held = true;
        h.Exclusive = false;
        h.Taken = stamp(st);
        if (MappedFileDiskStampHook) {
            // The mapped views' test hook sees the record-file objects' stamps too.
            TMappedFileDiskStamp t{0, h.Taken.Inode, h.Taken.Size, h.Taken.ModifiedNs, h.Taken.ChangedNs};
            MappedFileDiskStampHook(t);
            h.Taken.ModifiedNs = t.ModifiedNs;
            h.Taken.ChangedNs = t.ChangedNs;
        }
        // Read after the mark is taken, like the stamp, so that both describe the same state of
        // the file.
        const changecount::TChangeMark m = h.Counter.Read(ResolvedFile, fd);
        h.Taken.CounterEpoch = m.Epoch;
        h.Taken.Counter = m.Count;
        return true;
    }
    const int fd = ::open(ResolvedFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The second fstat matters: another change may have ended between the first one and the
    // granting of the mark, and Taken must describe the file as it is under the mark.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !os::LockFileMark(fd, kLengthMark, true) ||
        ::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    h.Fd = fd;
    h.LockedFd = fd;
    h.Held = true;
    h.Exclusive = true;
    h.Taken = stamp(st);
    h.Raised = h.Counter.Raise(ResolvedFile, fd);
    return true;
}

// False without a hold and for a change on the writer handle, where this thread is the one that
// writes. Otherwise true until a read has been noted, and after that whenever inode, size, times
// or counter differ from the noted ones.
bool TStammFileFcbBackEnd::ChangedOnDisk() {
    const THold& h = ThreadHold();
    if (!h.Held || (h.Exclusive && h.LockedFd == h.WriterFd)) return false;
    return !h.Seen || !(h.Taken == h.Left);
}

// Only the step from depth 1 to 0 releases anything: at depth 2 the call just counts down to 1. A
// hold that took no mark or stamp ends here too, as Held is false.
void TStammFileFcbBackEnd::ReleaseHold(bool Note) {
    THold& h = ThreadHold();
    if (h.Depth == 0 || --h.Depth > 0 || !h.Held) return;
    h.Held = false;
    const int fd = h.LockedFd;
    h.LockedFd = -1;
    if (!h.Exclusive) {
        if (Note) {
            // The stamp from the start of the read is noted, not a fresh one, so a change that
            // arrives later still shows up as a difference.
            h.Left = h.Taken;
            h.Seen = true;
        }
        // Unless the object was closed meanwhile, and the mark with it.
        const tObjectFCB& o = ThreadObject();
        if (fd >= 0 && OpenHandle(o) && o.FCB().f == fd) os::UnlockFileMark(fd, kLengthMark);
        return;
    }
    struct stat st {};
    if (Note && !h.Raised && ::fstat(fd, &st) == 0 &&
        (static_cast<int64_t>(st.st_size) != h.Taken.Size || Ns(st.st_mtim) != h.Taken.ModifiedNs ||
         Ns(st.st_ctim) != h.Taken.ChangedNs)) {
        // No counter tells readers of this change: two changes within one tick of the file
        // system's clock must still differ in time.
        timespec clock {};
        ::clock_gettime(CLOCK_REALTIME, &clock);
        // At least one nanosecond past the old time, even if the clock lags: with a clock of 5000
        // and an old time of 7000 the result is 7001. The next line splits it, so 1500000001
        // becomes 1 second and 500000001 nanoseconds.
        const int64_t t = std::max(Ns(clock), h.Taken.ModifiedNs + 1);
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)}};
        if (::futimens(fd, times) != 0) {
            const timespec nowTime[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
            ::futimens(fd, nowTime);
        }
    }
    // This thread's own change: its next read as a reader takes the file afresh.
    h.Seen = false;
    // Unlocked last, after the time stamp is moved, so that a reader waiting for the mark sees the
    // final time.
    os::UnlockFileMark(fd, kLengthMark);
    if (fd == h.Fd) {
        ::close(h.Fd);
        h.Fd = -1;
        // The counter was raised through the handle of this one change and goes with it; a counter
        // used with the writer mark stays attached for the next change.
        h.Counter.Detach();
    }
    // A writable open closed while the change held its mark.
    if (fd == h.WriterFd && !SoleWriter()) DropMarks(h);
}

tObjectFCB& TStammFileFcbBackEnd::ThreadObject() {
    auto& slot = Objectfcbs[CurrentThreadId()];
    if (!slot) {
        slot = std::make_unique<tObjectFCB>(fFileName, true, fRecordSize);
        slot->SetShowErrors(true);
    }
    return *slot;
}

// The object's open as its read-only flag says. A sharing conflict is no damage: the open is tried
// again after the wait until the open time-out has passed, and only the last try reports (when the
// object reports).
bool TStammFileFcbBackEnd::OpenObject(tObjectFCB& o) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (;;) {
        {
            // The quiet scope ends before the error is examined, so the open further down runs
            // with the caller's report setting.
            TReportsScope quiet(o, false);
            if (o.Open()) return true;
        }
        const auto e = static_cast<uint32_t>(o.FCB().error);
        const bool conflict = os::IsSharingConflict(e);
        // Any failure that is not waited for, such as a missing file, leads to one more open at
        // once, which reports and gives the result. The time is checked before each wait, so the
        // last wait may run past the time-out.
        if (!conflict || !fOpenWait || TOpenWithoutWait::Active() || clock::now() - start > MappedFileOpenTiming.Timeout)
            return o.Open();
        if (OpenConflictWaitHook) OpenConflictWaitHook();
        fOpenWait();
    }
}

void TStammFileFcbBackEnd::Open() {
    tObjectFCB& o = ThreadObject();
    ReleaseWriterMark();
    o.SetRO(true);
    OpenObject(o);
}

bool TStammFileFcbBackEnd::TryOpen() {
    tObjectFCB& o = ThreadObject();
    ReleaseWriterMark();
    o.SetRO(true);
    // OpenObject's own scopes restore to this quiet setting, so its final try is silent too.
    TReportsScope quiet(o, false);
    return OpenObject(o);
}

// The writer mark is not taken here; the caller gets it first through TryWriterMark. A failed open
// gives it back, or other writers would stay shut out.
void TStammFileFcbBackEnd::OpenWritable() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(false);
    OpenObject(o);
    if (!o.IsOpen()) ReleaseWriterMark();
}

// The result tells about write access alone: it is false even when the read-only open that follows
// succeeds. The writer mark is let go before that second open.
bool TStammFileFcbBackEnd::TryOpenWritable() {
    tObjectFCB& o = ThreadObject();
    const bool saved = o.ShowErrors();
    o.SetRO(false);
    o.SetShowErrors(false);
    bool ok = OpenObject(o);
    if (!ok) {
        ReleaseWriterMark();
        o.SetShowErrors(true);
        o.SetRO(true);
        OpenObject(o);
    }
    o.SetShowErrors(saved);
    return ok;
}

void TStammFileFcbBackEnd::NetOpen(bool ReadOnly, bool OverwriteMode) {
    tObjectFCB& o = ThreadObject();
    if (o.IsOpen() && o.IsRO() == ReadOnly) return;
    if (o.IsOpen()) o.Close();
    if (ReadOnly) ReleaseWriterMark();
    o.SetRO(ReadOnly);
    o.OpenNet(OverwriteMode);
    if (!o.IsOpen()) ReleaseWriterMark();
}

void TStammFileFcbBackEnd::Create() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(false);
    o.CreateNew();
    if (!o.IsOpen()) ReleaseWriterMark();
}

void TStammFileFcbBackEnd::CloseThread() {
    // Closed before the mark is let go, so that no other writer can start while this object is
    // still open for writing.
    ThreadObject().Close();
    ReleaseWriterMark();
}

void TStammFileFcbBackEnd::CloseAll() {
    for (auto& [tid, o] : Objectfcbs) o->Close();
    // A change still running on the writer handle keeps its marks; its ReleaseHold drops them at
    // the end.
    for (auto& [tid, h] : fHolds)
        if (!(h.Held && h.LockedFd >= 0 && h.LockedFd == h.WriterFd)) DropMarks(h);
}

std::string TStammFileFcbBackEnd::FileName() { return DecodeFileText(ThreadObject().FCB().name, true, true); }

void TStammFileFcbBackEnd::Insert(const std::string& ResolvedFile, int32_t RecNo, const void* Rec) {
    // An insertion is a replacement of no records by one, and a deletion below one of one record
    // by none.
    Shift(ResolvedFile, RecNo, 0, Rec, 1);
}

void TStammFileFcbBackEnd::Delete(const std::string& ResolvedFile, int32_t RecNo) {
    Shift(ResolvedFile, RecNo, 1, nullptr, 0);
}

void TStammFileFcbBackEnd::Replace(const std::string& ResolvedFile, int32_t RecNo, int32_t OldCount, const void* Recs,
                                   int32_t NewCount) {
    Shift(ResolvedFile, RecNo, OldCount, Recs, NewCount);
}

// Flushes the object's pages, checks the range against the real file size, and then either leaves
// a simple case at the file's end to the object or moves the tail under a change record. Failures
// after Begin go through Undo. The file must stay under an exclusive hold throughout, because size
// and offsets are computed once at the start.
void TStammFileFcbBackEnd::Shift(const std::string& ResolvedFile, int32_t RecNo, int32_t OldCount, const void* Recs,
                                 int32_t NewCount) {
    tObjectFCB& o = ThreadObject();
    tFCB& b = o.FCB();
    // One record inserted or deleted: the object reports what it refuses, as before.
    const bool insertOne = OldCount == 0 && NewCount == 1, deleteOne = OldCount == 1 && NewCount == 0;
    auto byObject = [&] {
        if (insertOne)
            o.InsertEnt(RecNo, Recs);
        else if (deleteOne)
            o.DeleteEnt(RecNo);
        else if (o.IsRO())
            OldCount > 0 ? o.DeleteEnt(RecNo) : o.InsertEnt(RecNo, Recs);  // reported as write protected
        else
            throw Exception("Cannot change " + fFileName + ": it is not open for writing.");
    };
    // Pending writes of the object's pages go to the file, and its pages start afresh.
    auto refresh = [&] {
        // The wanted buffer size is put back because SetTrySize is called just for its side effect
        // on the pages; at least 1 is passed, even when no buffer exists yet.
        const int32_t keep = b.Buf.trysize;
        o.SetTrySize(std::max(1, b.Buf.bufsize));
        b.Buf.trysize = keep;
    };
    if (OldCount < 0 || NewCount < 0 || (OldCount == 0 && NewCount == 0)) return;
    if (!OpenHandle(o) || o.IsRO() || ResolvedFile.empty()) {
        // Reported by the object as before: a closed or read-only file.
        byObject();
        return;
    }
    // Must come before fstat: records still waiting in the pages would be missing from the size
    // and from the bytes that are moved.
    refresh();
    const int fd = b.f;
    const int64_t rs = fRecordSize;
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw Exception("Cannot change " + fFileName + ": " + os::SysErrorMessage(os::ErrorFromErrno(errno)));
    // Counts whole records: 1050 bytes at 100 per record give 10, and the 50 left over are cut off
    // below.
    const int64_t n = st.st_size / rs;
    auto fail = [&](const std::string& what, int err) {
        throw Exception("Cannot " +
                        std::string(insertOne ? "insert into " : deleteOne ? "delete in " : "change ") + fFileName +
                        ": " + what + os::SysErrorMessage(os::ErrorFromErrno(err)));
    };
    if (st.st_size % rs != 0 && ::ftruncate(fd, static_cast<off_t>(n * rs)) != 0) fail("", errno);  // an ended append's cut record
    b.lanz = static_cast<int32_t>(n);
    // With 10 records, RecNo 11 passes when nothing is replaced, which means an append, while
    // RecNo 10 with OldCount 2 fails because just one record is left from there.
    if (RecNo < 1 || RecNo - 1 > n || OldCount > n - (RecNo - 1)) {
        if (insertOne || deleteOne) {
            byObject();  // reported by the object
            return;
        }
        throw Exception("Cannot change " + fFileName + ": records " + std::to_string(RecNo) + " to " +
                        std::to_string(RecNo + OldCount - 1) + " are not in the file (" + std::to_string(n) + ").");
    }
    if ((insertOne && RecNo == n + 1) || (deleteOne && RecNo == n)) {
        // Nothing moves: an append, or the last record cut off.
        insertOne ? o.AddEnt(Recs) : o.DeleteEnt(RecNo);
        return;
    }
    // With 100-byte records, 10 in the file, and records 4 and 5 replaced by three: offset 300,
    // oldSize 1000, oldBytes 200, newBytes 300, newSize 1100. The tail from byte 500 thus moves to
    // byte 600. Since rs is 64 bits wide, the products do not overflow at 32 bits.
    const int64_t offset = (RecNo - 1) * rs, oldSize = n * rs, oldBytes = OldCount * rs, newBytes = NewCount * rs;
    const int64_t newSize = oldSize - oldBytes + newBytes;
    sortcopy::TShiftChange change(ResolvedFile, fd);
    // A short read counts as a failure and gives nullptr, so that a partly filled buffer is not
    // taken for records.
    const sortcopy::TShiftChange::TSource source = [fd](int64_t at, std::size_t len, uint8_t* buf) -> const uint8_t* {
        return os::PReadAll(fd, buf, len, static_cast<off_t>(at)) == static_cast<ssize_t>(len) ? buf : nullptr;
    };
    const sortcopy::TShiftChange::TPut put = [fd](int64_t to, std::size_t len, const uint8_t* src) {
        return os::PWriteAll(fd, src, len, static_cast<off_t>(to));
    };
    // The change record is written before any data moves, so a failure here can simply raise an
    // error, with nothing to undo.
    if (!change.Begin(static_cast<uint32_t>(rs), offset, oldBytes, Recs, newBytes, oldSize, source)) {
        if (!change.RoomText().empty()) throw Exception("Cannot change " + fFileName + ": " + change.RoomText() + ".");
        throw Exception("Cannot change " + fFileName + ": its change record could not be written: " +
                        os::SysErrorMessage(os::GetLastError()));
    }
    int err = 0;
    if (newSize > oldSize) {
        // The growth is allocated first, so that a full disk stops the change before anything moves.
        int rc;
        // posix_fallocate returns its error and does not set errno, hence rc; an interrupted call
        // is repeated.
        do rc = ::posix_fallocate(fd, static_cast<off_t>(oldSize), static_cast<off_t>(newSize - oldSize));
        while (rc == EINTR);
        // A file system without preallocation is no obstacle: the writes of the move then extend
        // the file themselves.
        if (rc != 0 && rc != EOPNOTSUPP && rc != ENOSYS) err = rc;
    }
    // EIO stands in when errno is 0, since err must not stay 0 after a failed move.
    if (err == 0 && !change.Move(source, put)) err = errno ? errno : EIO;
    // Shrinking comes last, because until the move is done the bytes past newSize still hold
    // records of the tail.
    if (err == 0 && newSize < oldSize && ::ftruncate(fd, static_cast<off_t>(newSize)) != 0) err = errno;
    if (err != 0) {
        // Finished means the new state was reached, so the new count applies and no error is
        // raised. Any other outcome keeps the old count and raises one; unless it is Dropped, the
        // message adds that the next open puts the file right.
        const auto undone = change.Undo();
        const bool finished = undone == sortcopy::TShiftChange::TUndo::Finished;
        b.lanz = static_cast<int32_t>((finished ? newSize : oldSize) / rs);
        refresh();
        // Finished through the handle after all: the change stands.
        if (!finished)
            fail(undone == sortcopy::TShiftChange::TUndo::Dropped ? "" : "(the file is put right by its next open) ", err);
        return;
    }
    // The records moved through the raw handle, behind the object's back, so its count is set by
    // hand and its pages are dropped.
    b.lanz = static_cast<int32_t>(newSize / rs);
    refresh();
    if (!change.End()) fail("", EIO);
}

// Stamps and marks belong to the old file. Seen is cleared so that the next read takes the new
// file afresh, and marks are dropped except where a hold is still running.
void TStammFileFcbBackEnd::ReAssign(const std::string& FileName) {
    fFileName = FileName;
    for (auto& [tid, h] : fHolds) {
        h.Seen = false;
        if (!h.Held) DropMarks(h);
    }
    for (auto& [tid, o] : Objectfcbs) o->ReAssign(FileName);
}

void TStammFileFcbBackEnd::ClearThread(uint32_t ThreadId) {
    auto it = Objectfcbs.find(ThreadId);
    if (it == Objectfcbs.end()) return;
    it->second->Done();
    Objectfcbs.erase(it);
    auto h = fHolds.find(ThreadId);
    // An entry with a running hold stays, as its ReleaseHold still needs the depth and the
    // handles.
    if (h != fHolds.end() && h->second.Depth == 0) {
        DropMarks(h->second);
        fHolds.erase(h);
    }
}

}  // namespace quor
