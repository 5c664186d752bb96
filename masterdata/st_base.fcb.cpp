#include "masterdata/st_base.fcb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "base/Basics.CodeTables.h"
#include "masterdata/MemoryMappedFile.h"
#include "platform/os/Files.h"

namespace quor {

namespace {
// Switches the object's reports for the lifetime of the scope and restores them after.
class TReportsScope {
public:
    TReportsScope(tObjectFCB& o, bool on) : fObject(o), fSaved(o.ShowErrors()) { o.SetShowErrors(on); }
    ~TReportsScope() { fObject.SetShowErrors(fSaved); }

private:
    tObjectFCB& fObject;
    bool fSaved;
};
}  // namespace

TStammFileFcbBackEnd::TStammFileFcbBackEnd(std::string FileName, int32_t RecordSize)
    : fFileName(std::move(FileName)), fRecordSize(RecordSize) {
    ThreadObject();
}

TStammFileFcbBackEnd::~TStammFileFcbBackEnd() {
    for (auto& [tid, o] : Objectfcbs) o->Done();
    for (auto& [tid, h] : fHolds)
        if (h.Fd >= 0) ::close(h.Fd);
}

namespace {
// The mark that the mapped views share for the file's length (lock mode FileLock) and a sort takes.
constexpr uint32_t kLengthMark = 0;

int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }
}  // namespace

TStammFileFcbBackEnd::THold& TStammFileFcbBackEnd::ThreadHold() { return fHolds[CurrentThreadId()]; }

uint32_t TStammFileFcbBackEnd::HoldDepth() {
    auto it = fHolds.find(CurrentThreadId());
    return it == fHolds.end() ? 0 : it->second.Depth;
}

void TStammFileFcbBackEnd::NestHold() { ++ThreadHold().Depth; }

bool TStammFileFcbBackEnd::TakeHold(const std::string& ResolvedFile, bool Exclusive) {
    THold& h = ThreadHold();
    ++h.Depth;
    struct stat st {};
    if (!Exclusive) {
        // A read takes no mark: one look at the file tells whether it changed since (through the
        // object's own handle where it is open).
        tObjectFCB& o = ThreadObject();
        const bool viaHandle = o.IsOpen() && o.FCB().f != os::INVALID_HANDLE_VALUE;
        if ((viaHandle ? ::fstat(o.FCB().f, &st) : ::stat(ResolvedFile.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
            return false;
        h.Held = true;
        h.Exclusive = false;
        h.Taken = {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size), Ns(st.st_mtim), Ns(st.st_ctim)};
        return true;
    }
    const int fd = ::open(ResolvedFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !os::LockFileMark(fd, kLengthMark, true) ||
        ::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    h.Fd = fd;
    h.Held = true;
    h.Exclusive = true;
    h.Taken = {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size), Ns(st.st_mtim), Ns(st.st_ctim)};
    return true;
}

bool TStammFileFcbBackEnd::ChangedOnDisk() {
    const THold& h = ThreadHold();
    return h.Held && (!h.Seen || !(h.Taken == h.Left));
}

void TStammFileFcbBackEnd::ReleaseHold(bool Note) {
    THold& h = ThreadHold();
    if (h.Depth == 0 || --h.Depth > 0 || !h.Held) return;
    h.Held = false;
    if (h.Fd < 0) {
        if (Note) {
            h.Left = h.Taken;
            h.Seen = true;
        }
        return;
    }
    struct stat st {};
    if (!Note) {
    } else if (::fstat(h.Fd, &st) == 0) {
        TDiskStamp now{static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size), Ns(st.st_mtim),
                       Ns(st.st_ctim)};
        if (h.Exclusive && !(now == h.Taken)) {
            // Two changes within one tick of the file system's clock must still differ.
            timespec clock {};
            ::clock_gettime(CLOCK_REALTIME, &clock);
            const int64_t t = std::max(Ns(clock), h.Taken.ModifiedNs + 1);
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)}};
            if (::futimens(h.Fd, times) != 0) {
                const timespec nowTime[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
                ::futimens(h.Fd, nowTime);
            }
            if (::fstat(h.Fd, &st) == 0)
                now = {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size), Ns(st.st_mtim),
                       Ns(st.st_ctim)};
        }
        h.Left = now;
        h.Seen = true;
    } else {
        h.Seen = false;
    }
    os::UnlockFileMark(h.Fd, kLengthMark);
    ::close(h.Fd);
    h.Fd = -1;
}

tObjectFCB& TStammFileFcbBackEnd::ThreadObject() {
    auto& slot = Objectfcbs[CurrentThreadId()];
    if (!slot) {
        slot = std::make_unique<tObjectFCB>(fFileName, true, fRecordSize);
        slot->SetShowErrors(true);
    }
    return *slot;
}

void TStammFileFcbBackEnd::Open() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(true);
    o.Open();
}

bool TStammFileFcbBackEnd::TryOpen() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(true);
    TReportsScope quiet(o, false);
    return o.Open();
}

void TStammFileFcbBackEnd::OpenWritable() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(false);
    o.Open();
}

bool TStammFileFcbBackEnd::TryOpenWritable() {
    tObjectFCB& o = ThreadObject();
    const bool saved = o.ShowErrors();
    o.SetRO(false);
    o.SetShowErrors(false);
    bool ok = o.Open();
    if (!ok) {
        o.SetShowErrors(true);
        o.SetRO(true);
        o.Open();
    }
    o.SetShowErrors(saved);
    return ok;
}

void TStammFileFcbBackEnd::NetOpen(bool ReadOnly, bool OverwriteMode) {
    tObjectFCB& o = ThreadObject();
    if (o.IsOpen() && o.IsRO() == ReadOnly) return;
    if (o.IsOpen()) o.Close();
    o.SetRO(ReadOnly);
    o.OpenNet(OverwriteMode);
}

void TStammFileFcbBackEnd::Create() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(false);
    o.CreateNew();
}

void TStammFileFcbBackEnd::CloseAll() {
    for (auto& [tid, o] : Objectfcbs) o->Close();
}

std::string TStammFileFcbBackEnd::FileName() { return DecodeFileText(ThreadObject().FCB().name, true, true); }

void TStammFileFcbBackEnd::Delete(int32_t RecNo) {
    tObjectFCB& o = ThreadObject();
    o.UseBigBuffer();
    o.DeleteEnt(RecNo);
    o.UseSmallBuffer();
}

void TStammFileFcbBackEnd::ReAssign(const std::string& FileName) {
    fFileName = FileName;
    for (auto& [tid, h] : fHolds) h.Seen = false;
    for (auto& [tid, o] : Objectfcbs) o->ReAssign(FileName);
}

void TStammFileFcbBackEnd::ClearThread(uint32_t ThreadId) {
    auto it = Objectfcbs.find(ThreadId);
    if (it == Objectfcbs.end()) return;
    it->second->Done();
    Objectfcbs.erase(it);
    auto h = fHolds.find(ThreadId);
    if (h != fHolds.end() && h->second.Depth == 0) fHolds.erase(h);
}

}  // namespace quor
