#include "masterdata/st_base.sortcopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "masterdata/st_base.changecount.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/WinError.h"

namespace quor {

std::function<void(TSortWriteStep Step, int64_t Records)> SortWriteStepHook;
std::function<void(TShiftStep Step, int64_t Bytes)> ShiftStepHook;
int64_t ShiftStretchBytes = 256 << 10;

namespace sortcopy {
namespace {

// The record starts with this header, then the new order (one 32-bit old index per place),
// then the records as they were.
struct THeader {
    char Magic[8];
    uint32_t RecordSize;
    uint32_t Reserved;
    uint64_t Count;
    uint64_t Device;  // as written; never compared: a copy of the folder has other ones
    uint64_t Inode;
    int64_t Size;
    uint64_t BodySum;  // of the order and the records
    uint64_t HeadSum;  // of the fields above
};
static_assert(sizeof(THeader) == 64);
// Records of other kinds share the name and start with "QCHG" (see os::ChangeRecordName).
constexpr char kMagic[8] = {'Q', 'C', 'H', 'G', 'S', 'R', 'T', '1'};
static_assert(sizeof os::kSortChangeKind == sizeof kMagic + 1);
constexpr char kShiftMagic[8] = {'Q', 'C', 'H', 'G', 'S', 'H', 'F', '1'};

// A shift's record: this header, the new record (an insert's), then the old bytes from Offset to
// OldSize. RecordSize sits where a sort's header has it.
struct TShiftHeader {
    char Magic[8];
    uint32_t RecordSize;
    uint32_t Kind;
    int64_t Offset;
    int64_t OldSize;
    int64_t NewSize;
    uint64_t BodyBytes;
    uint64_t BodySum;
    uint64_t HeadSum;
};
static_assert(sizeof(TShiftHeader) == 64);
// The mapped file's marks: the length between opens that share writing, and the change mark.
constexpr uint32_t kLengthMark = 0;
constexpr uint32_t kChangeMark = 1;
constexpr std::size_t kBlockBytes = 256 * 1024;

// A 64-bit checksum of a byte stream fed in pieces, word by word.
class TChecksum {
public:
    void Add(const void* data, std::size_t n) {
        auto p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            const std::size_t take = std::min(n, sizeof fPending - fFill);
            std::memcpy(fPending + fFill, p, take);
            fFill += take;
            p += take;
            n -= take;
            if (fFill == sizeof fPending) {
                Mix();
                fFill = 0;
            }
        }
    }
    uint64_t Value() {
        if (fFill > 0) {
            std::memset(fPending + fFill, 0, sizeof fPending - fFill);
            Mix();
            fFill = 0;
        }
        return fState ^ fLength;
    }

private:
    void Mix() {
        uint64_t w;
        std::memcpy(&w, fPending, sizeof w);
        fState = (fState ^ w) * 0x100000001B3ull;
        fState ^= fState >> 29;
        fLength += fFill;
    }
    uint8_t fPending[8];
    std::size_t fFill = 0;
    uint64_t fState = 0xCBF29CE484222325ull;
    uint64_t fLength = 0;
};

// A checksum of large blocks, four words at a time.
class TBlockSum {
public:
    void Add(const void* data, std::size_t n) {
        auto p = static_cast<const uint8_t*>(data);
        fLength += n;
        while (fFill > 0 && n > 0) {  // an unfinished group from the last block
            fPending[fFill++] = *p++;
            --n;
            if (fFill == sizeof fPending) {
                Mix(fPending);
                fFill = 0;
            }
        }
        for (; n >= sizeof fPending; p += sizeof fPending, n -= sizeof fPending) Mix(p);
        std::memcpy(fPending, p, n);
        fFill = n;
    }
    uint64_t Value() {
        uint8_t last[sizeof fPending] = {};
        std::memcpy(last, fPending, fFill);
        Mix(last);
        uint64_t v = fLength;
        for (uint64_t l : fLanes) v = (v ^ l) * 0x9E3779B97F4A7C15ull, v ^= v >> 31;
        return v;
    }

private:
    void Mix(const uint8_t* p) {
        for (int i = 0; i < 4; ++i) {
            uint64_t w;
            std::memcpy(&w, p + 8 * i, sizeof w);
            fLanes[i] = (fLanes[i] ^ w) * 0x100000001B3ull;
            fLanes[i] ^= fLanes[i] >> 29;
        }
    }
    uint64_t fLanes[4] = {0xCBF29CE484222325ull, 0x84222325CBF29CE4ull, 0x9E3779B97F4A7C15ull, 0x632BE59BD9B4E019ull};
    uint8_t fPending[32] = {};
    std::size_t fFill = 0;
    uint64_t fLength = 0;
};

template <class H>
uint64_t HeadSumOf(const H& h) {
    TChecksum s;
    s.Add(&h, offsetof(H, HeadSum));
    return s.Value();
}

uint64_t HeadSum(const THeader& h) {
    TChecksum s;
    s.Add(&h, offsetof(THeader, HeadSum));
    return s.Value();
}

std::string DirOf(const std::string& p) {
    auto pos = p.rfind('/');
    if (pos == std::string::npos) return ".";
    return pos == 0 ? "/" : p.substr(0, pos);
}

void SyncFolder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool WriteAll(os::FileHandle h, const void* data, std::size_t n) {
    auto p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<std::size_t>(n, 1u << 30));
        uint32_t written = 0;
        if (!os::WriteFile(h, p, chunk, written)) return false;
        p += written;
        n -= written;
    }
    return true;
}

bool PReadAll(int fd, void* data, std::size_t n, off_t at) {
    return os::PReadAll(fd, data, n, at) == static_cast<ssize_t>(n);
}

bool Sync(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

void Step(TSortWriteStep s, int64_t records) {
    if (SortWriteStepHook) SortWriteStepHook(s, records);
}

// A record read whole and checked in itself; Why says what is wrong with it.
struct TRecord {
    THeader Head{};
    std::vector<uint32_t> Order;
    std::vector<uint8_t> Old;
};

// Opens a record for reading; -1 with Missing set when it is gone, with Unreadable set when it
// stands but this process may not read it (never taken for a damaged one).
int OpenRecord(const std::string& name, std::string& Why, bool& Missing, bool& Unreadable) {
    Missing = Unreadable = false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Missing = errno == ENOENT;
        Unreadable = !Missing && errno != ELOOP;
        Why = std::strerror(errno);
    }
    return fd;
}

// A record's file held open while it is read, closed when done.
struct TRecordFd {
    int fd = -1;
    ~TRecordFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a record and reads its header of type H; false with Why (and Missing or Unreadable) set.
template <class H>
bool OpenRecordHead(const std::string& name, H& head, TRecordFd& f, struct stat& st, std::string& Why,
                    bool& Missing, bool& Unreadable) {
    f.fd = OpenRecord(name, Why, Missing, Unreadable);
    if (f.fd < 0) return false;
    if (::fstat(f.fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(H)) || !PReadAll(f.fd, &head, sizeof head, 0)) {
        Why = "cut short";
        return false;
    }
    return true;
}

bool ReadRecord(const std::string& name, uint32_t RecordSize, TRecord& r, std::string& Why, bool& Missing,
                bool& Unreadable) {
    TRecordFd f;
    struct stat st {};
    if (!OpenRecordHead(name, r.Head, f, st, Why, Missing, Unreadable)) return false;
    const int fd = f.fd;
    const THeader& h = r.Head;
    if (std::memcmp(h.Magic, kMagic, sizeof kMagic) != 0 || h.HeadSum != HeadSum(h)) {
        Why = "damaged header";
        return false;
    }
    if (h.RecordSize != RecordSize) {
        Why = "another record size";
        return false;
    }
    const uint64_t body = static_cast<uint64_t>(st.st_size) - sizeof(THeader);
    if (h.Count > body / (4 + uint64_t{RecordSize}) || body != h.Count * (4 + uint64_t{RecordSize})) {
        Why = "cut short";
        return false;
    }
    r.Order.resize(h.Count);
    r.Old.resize(h.Count * RecordSize);
    if (!PReadAll(fd, r.Order.data(), r.Order.size() * 4, sizeof(THeader)) ||
        !PReadAll(fd, r.Old.data(), r.Old.size(), static_cast<off_t>(sizeof(THeader) + r.Order.size() * 4))) {
        Why = "cut short";
        return false;
    }
    TChecksum sum;
    sum.Add(r.Order.data(), r.Order.size() * 4);
    sum.Add(r.Old.data(), r.Old.size());
    if (sum.Value() != h.BodySum) {
        Why = "damaged records";
        return false;
    }
    for (uint32_t o : r.Order)
        if (o >= h.Count) {
            Why = "damaged order";
            return false;
        }
    return true;
}


// ---- shifts in place ----------------------------------------------------------------------------

struct TShiftRecord {
    TShiftHeader Head{};
    std::vector<uint8_t> NewRec;  // an insert's new record
    std::vector<uint8_t> Old;     // the bytes from Offset to OldSize as they were
};

bool ShiftHeadFits(const TShiftHeader& h) {
    const int64_t rs = h.RecordSize;
    if (rs <= 0 || h.Offset < 0 || h.OldSize < h.Offset || h.Offset % rs != 0 || h.OldSize % rs != 0) return false;
    if (h.Kind == static_cast<uint32_t>(TShiftKind::Insert))
        return h.NewSize == h.OldSize + rs && h.BodyBytes == static_cast<uint64_t>(rs + h.OldSize - h.Offset);
    if (h.Kind == static_cast<uint32_t>(TShiftKind::Delete))
        return h.OldSize > h.Offset && h.NewSize == h.OldSize - rs &&
               h.BodyBytes == static_cast<uint64_t>(h.OldSize - h.Offset);
    return false;
}

bool ReadShiftRecord(const std::string& name, uint32_t RecordSize, TShiftRecord& r, std::string& Why, bool& Missing,
                     bool& Unreadable) {
    TRecordFd f;
    struct stat st {};
    if (!OpenRecordHead(name, r.Head, f, st, Why, Missing, Unreadable)) return false;
    const int fd = f.fd;
    const TShiftHeader& h = r.Head;
    if (std::memcmp(h.Magic, kShiftMagic, sizeof kShiftMagic) != 0 || h.HeadSum != HeadSumOf(h) || !ShiftHeadFits(h)) {
        Why = "damaged header";
        return false;
    }
    if (h.RecordSize != RecordSize) {
        Why = "another record size";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) - sizeof(TShiftHeader) != h.BodyBytes) {
        Why = "cut short";
        return false;
    }
    const std::size_t newBytes = h.Kind == static_cast<uint32_t>(TShiftKind::Insert) ? RecordSize : 0;
    r.NewRec.resize(newBytes);
    r.Old.resize(static_cast<std::size_t>(h.OldSize - h.Offset));
    if ((newBytes > 0 && !PReadAll(fd, r.NewRec.data(), newBytes, sizeof(TShiftHeader))) ||
        !PReadAll(fd, r.Old.data(), r.Old.size(), static_cast<off_t>(sizeof(TShiftHeader) + newBytes))) {
        Why = "cut short";
        return false;
    }
    TBlockSum sum;
    if (newBytes > 0) sum.Add(r.NewRec.data(), r.NewRec.size());
    sum.Add(r.Old.data(), r.Old.size());
    if (sum.Value() != h.BodySum) {
        Why = "damaged records";
        return false;
    }
    return true;
}

// What the region from Offset holds now: each byte its old value or the one it takes in the
// shift (Mix), or every byte its new value (AllNew); anything else was written since, or is
// another file.
enum class TRegion { AllNew, Mix, Foreign };

TRegion LookAtRegion(const TShiftRecord& r, const std::vector<uint8_t>& now, int64_t fileSize) {
    const TShiftHeader& h = r.Head;
    const std::size_t rs = h.RecordSize;
    const bool insert = h.Kind == static_cast<uint32_t>(TShiftKind::Insert);
    const std::vector<uint8_t>& old = r.Old;
    const std::size_t oldLen = old.size();
    // The new state of the region: the new record and the old bytes behind it, or the old bytes
    // without the first record.
    auto newByte = [&](std::size_t b) -> int {
        if (insert) return b < rs ? r.NewRec[b] : old[b - rs];
        return b + rs < oldLen ? old[b + rs] : -1;
    };
    auto fits = [&](std::size_t b) {
        const uint8_t v = now[b];
        if (b < oldLen && v == old[b]) return true;
        const int n = newByte(b);
        if (n >= 0 && v == n) return true;
        // Behind the old end an insert's growth starts out as zeros.
        return insert && b >= oldLen && v == 0;
    };
    bool allNew = fileSize >= h.NewSize;
    const std::size_t newLen = static_cast<std::size_t>(h.NewSize - h.Offset);
    for (std::size_t at = 0; at < now.size(); at += rs) {
        const std::size_t len = std::min(rs, now.size() - at);
        // Whole records first; byte by byte only where a record was cut mid-way.
        const bool isOld = at + len <= oldLen && std::memcmp(&now[at], &old[at], len) == 0;
        bool isNew = false;
        if (at + len <= newLen)
            isNew = insert ? std::memcmp(&now[at], at < rs ? &r.NewRec[at] : &old[at - rs], len) == 0
                           : std::memcmp(&now[at], &old[at + rs], len) == 0;
        allNew = allNew && isNew;
        if (isOld || isNew) continue;
        for (std::size_t b = at; b < at + len; ++b)
            if (!fits(b)) return TRegion::Foreign;
    }
    return allNew ? TRegion::AllNew : TRegion::Mix;
}

// A record not to be applied goes aside (kept for a look, never applied).
TRecovery SetAside(const std::string& name) {
    return os::SetChangeRecordAside(name) ? TRecovery::SetAside : TRecovery::CannotWrite;
}

// A record that did not read: gone (settled meanwhile), unreadable for this user (a failure, never
// taken for a damaged one), or damaged and set aside.
TRecovery Unread(const std::string& name, bool missing, bool unreadable, std::string& Reason) {
    if (missing) return TRecovery::Nothing;
    if (unreadable) {
        os::SetLastErrorFromErrno(EACCES, name);
        Reason = "its record cannot be read (" + Reason + ")";
        return TRecovery::Failed;
    }
    return SetAside(name);
}

bool CutTo(int fd, int64_t size) {
    int rc;
    do rc = ::ftruncate(fd, static_cast<off_t>(size));
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Settles a shift's record with the file's marks held on fd.
TRecovery SettleShift(const std::string& ResolvedFile, int fd, uint32_t RecordSize, std::string& Reason) {
    const std::string name = CopyName(ResolvedFile);
    TShiftRecord r;
    bool missing = false, unreadable = false;
    if (!ReadShiftRecord(name, RecordSize, r, Reason, missing, unreadable))
        return Unread(name, missing, unreadable, Reason);
    const TShiftHeader& h = r.Head;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        os::SetLastErrorFromErrno(errno, ResolvedFile);
        Reason = "the file cannot be read";
        return TRecovery::Failed;
    }
    const int64_t size = st.st_size;
    // The file is known by its length and the bytes of the region (never its inode or device).
    if (size < std::min(h.OldSize, h.NewSize)) {
        Reason = "it belongs to another file, or the file was replaced since";
        return SetAside(name);
    }
    const int64_t upTo = std::min(size, std::max(h.OldSize, h.NewSize));
    std::vector<uint8_t> now(static_cast<std::size_t>(upTo - h.Offset));
    if (!now.empty() && !PReadAll(fd, now.data(), now.size(), h.Offset)) {
        os::SetLastErrorFromErrno(errno ? errno : EIO, ResolvedFile);
        Reason = "the file cannot be read";
        return TRecovery::Failed;
    }
    const TRegion region = LookAtRegion(r, now, size);
    if (region == TRegion::Foreign) {
        Reason = "the file was changed since, or is another file";
        return SetAside(name);
    }
    changecount::TChangeCounter().Raise(ResolvedFile, fd, false);
    TRecovery result = TRecovery::Completed;
    if (region == TRegion::AllNew) {
        // Every byte in place; a growth past the new end (the mapping's) is cut.
        if (size != h.NewSize && !CutTo(fd, h.NewSize)) {
            os::SetLastErrorFromErrno(errno, ResolvedFile);
            Reason = "the file's length cannot be set";
            return TRecovery::Failed;
        }
    } else {
        if (!os::PWriteAll(fd, r.Old.data(), r.Old.size(), h.Offset) || !CutTo(fd, h.OldSize)) {
            os::SetLastErrorFromErrno(errno ? errno : EIO, ResolvedFile);
            Reason = "the old records cannot be written back";
            return TRecovery::Failed;
        }
        Step(TSortWriteStep::Restoring, static_cast<int64_t>(r.Old.size() / RecordSize));
        result = TRecovery::RolledBack;
    }
    if (!Sync(fd)) {
        os::SetLastErrorFromErrno(errno, ResolvedFile);
        Reason = "the file cannot be flushed";
        return TRecovery::Failed;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        os::SetLastErrorFromErrno(errno, name);
        Reason = "the record cannot be removed";
        return TRecovery::Failed;
    }
    SyncFolder(DirOf(ResolvedFile));
    return result;
}


// ---- shifts, stretch by stretch -----------------------------------------------------------------

// A shift's record since stretches: this progress block (rewritten in one write, in the record's
// first page), the header, the extra record (an insert's new one, a delete's old one), then the
// old bytes of the stretch the progress names. RecordSize sits where the other kinds have it.
constexpr char kShiftMagic2[8] = {'Q', 'C', 'H', 'G', 'S', 'H', 'F', '2'};
constexpr char kShiftMagic3[8] = {'Q', 'C', 'H', 'G', 'S', 'H', 'F', '3'};
struct TShiftProgress {
    char Magic[8];
    uint32_t RecordSize;
    uint32_t Done;      // the named stretch is moved
    uint64_t Seq;       // the stretch named, counted from the first moved
    int64_t At, Len;    // its old place
    uint64_t StashSum;  // of its old bytes
    uint64_t MovedSum;  // chained over the stretches moved before it
    uint64_t HeadSum;   // of the fields above
};
static_assert(sizeof(TShiftProgress) == 64);
struct TShiftHeader2 {
    uint32_t RecordSize;
    uint32_t Kind;
    int64_t Offset, OldSize, NewSize, Stretch;
    uint64_t ExtraSum;
    uint64_t Reserved;
    uint64_t HeadSum;
};
static_assert(sizeof(TShiftHeader2) == 64);
constexpr off_t kHeader2At = sizeof(TShiftProgress);
constexpr off_t kExtraAt = kHeader2At + sizeof(TShiftHeader2);
constexpr uint64_t kChainSeed = 0x5348494654434831ull;

uint64_t Chain(uint64_t prev, uint64_t sum) {
    uint64_t v = (prev ^ sum) * 0x9E3779B97F4A7C15ull;
    return v ^ (v >> 31);
}

// A shift's checksum: position-weighted sums in four lanes (adds only, so it keeps up with the
// move itself), mixed with the length at the end. It tells another file's or another order's
// bytes apart; it is no defence against bytes made to match. Fed in pieces of any size.
class TStreamSum {
public:
    void Add(const uint8_t* p, std::size_t n) {
        if (n == 0) return;
        fLength += n;
        while (fFill > 0 && n > 0) {
            fPending[fFill++] = *p++;
            --n;
            if (fFill == sizeof fPending) {
                Mix(fPending);
                fFill = 0;
            }
        }
        for (; n >= sizeof fPending; p += sizeof fPending, n -= sizeof fPending) Mix(p);
        std::memcpy(fPending, p, n);
        fFill = n;
    }
    uint64_t Value() const {
        TStreamSum t = *this;
        if (t.fFill > 0) {
            uint8_t last[32] = {};
            std::memcpy(last, t.fPending, t.fFill);
            t.Mix(last);
        }
        uint64_t v = t.fLength;
        for (int l = 0; l < 4; ++l)
            for (uint64_t x : {t.fA[l], t.fB[l]}) v = (v ^ x) * 0x100000001B3ull, v ^= v >> 29;
        return v;
    }

private:
    void Mix(const uint8_t* q) {
        for (int l = 0; l < 4; ++l) {
            uint64_t w;
            std::memcpy(&w, q + 8 * l, sizeof w);
            fA[l] += w;
            fB[l] += fA[l];
        }
    }
    uint64_t fA[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
    uint64_t fB[4] = {};
    uint8_t fPending[32] = {};
    std::size_t fFill = 0;
    uint64_t fLength = 0;
};

// The checksum of one stretch.
uint64_t SumOf(const uint8_t* p, std::size_t n) {
    TStreamSum s;
    s.Add(p, n);
    return s.Value();
}

struct TStretch {
    int64_t At = 0, Len = 0;
};

// The k-th stretch of the bytes from From to OldSize moving up (taken from the top down) or down
// (from the bottom up), so that no byte is overwritten before it moved. False when there is none.
bool TailStretch(bool up, int64_t from, int64_t oldSize, int64_t stretch, uint64_t k, TStretch& s) {
    if (stretch <= 0 || from >= oldSize || k > static_cast<uint64_t>((oldSize - from) / stretch + 1)) return false;
    const int64_t step = static_cast<int64_t>(k) * stretch;
    if (up) {
        const int64_t hi = oldSize - step;
        if (hi <= from) return false;
        s.At = std::max(from, hi - stretch);
        s.Len = hi - s.At;
    } else {
        s.At = from + step;
        if (s.At >= oldSize) return false;
        s.Len = std::min(stretch, oldSize - s.At);
    }
    return true;
}

// The k-th stretch of a one-record shift: an insert moves up, a delete down.
bool StretchOf(TShiftKind kind, int64_t rs, int64_t offset, int64_t oldSize, int64_t stretch, uint64_t k,
               TStretch& s) {
    const bool up = kind == TShiftKind::Insert;
    return TailStretch(up, up ? offset : offset + rs, oldSize, stretch, k, s);
}

// A shift record's progress and kind heads, checked alike for every kind; the body starts at BodyAt.
template <class THead>
bool ReadShiftHeads(const TRecordFd& f, const struct stat& st, const TShiftProgress& p, const char (&Magic)[8],
                    off_t HeadAt, off_t BodyAt, bool (*Fits)(const THead&), uint32_t RecordSize, THead& h,
                    std::string& Why) {
    if (std::memcmp(p.Magic, Magic, sizeof Magic) != 0 || p.HeadSum != HeadSumOf(p) || st.st_size < BodyAt ||
        !PReadAll(f.fd, &h, sizeof h, HeadAt) || h.HeadSum != HeadSumOf(h) || !Fits(h) ||
        p.RecordSize != h.RecordSize) {
        Why = "damaged header";
        return false;
    }
    if (h.RecordSize != RecordSize) {
        Why = "another record size";
        return false;
    }
    return true;
}

bool Shift2HeadFits(const TShiftHeader2& h) {
    const int64_t rs = h.RecordSize;
    if (rs <= 0 || h.Offset < 0 || h.OldSize <= h.Offset || h.Stretch <= 0 || h.Offset % rs != 0 ||
        h.OldSize % rs != 0)
        return false;
    if (h.Kind == static_cast<uint32_t>(TShiftKind::Insert)) return h.NewSize == h.OldSize + rs;
    if (h.Kind == static_cast<uint32_t>(TShiftKind::Delete)) return h.NewSize == h.OldSize - rs;
    return false;
}

// A shift's record as read: what is needed to finish it.
struct TShift2 {
    TShiftProgress P{};
    TShiftHeader2 H{};
    std::vector<uint8_t> Extra, Stash;
};

bool ReadShift2(const std::string& name, uint32_t RecordSize, TShift2& r, std::string& Why, bool& Missing,
                bool& Unreadable) {
    TRecordFd f;
    struct stat st {};
    if (!OpenRecordHead(name, r.P, f, st, Why, Missing, Unreadable)) return false;
    const TShiftProgress& p = r.P;
    TShiftHeader2& h = r.H;
    if (!ReadShiftHeads(f, st, p, kShiftMagic2, kHeader2At, kExtraAt, Shift2HeadFits, RecordSize, h, Why))
        return false;
    TStretch s;
    if (!StretchOf(static_cast<TShiftKind>(h.Kind), h.RecordSize, h.Offset, h.OldSize, h.Stretch, p.Seq, s) ||
        s.At != p.At || s.Len != p.Len) {
        Why = "damaged progress";
        return false;
    }
    r.Extra.resize(h.RecordSize);
    r.Stash.resize(p.Done ? 0 : static_cast<std::size_t>(p.Len));
    if (!PReadAll(f.fd, r.Extra.data(), r.Extra.size(), kExtraAt) ||
        (!r.Stash.empty() && !PReadAll(f.fd, r.Stash.data(), r.Stash.size(), kExtraAt + h.RecordSize))) {
        Why = "cut short";
        return false;
    }
    if (SumOf(r.Extra.data(), r.Extra.size()) != h.ExtraSum ||
        (!p.Done && SumOf(r.Stash.data(), r.Stash.size()) != p.StashSum)) {
        Why = "damaged records";
        return false;
    }
    return true;
}

void ShiftStep(TShiftStep s, int64_t bytes) {
    if (ShiftStepHook) ShiftStepHook(s, bytes);
}

using TState = TShiftChange::TState;

TShiftChange::TSource FileSource(int fd) {
    return [fd](int64_t at, std::size_t n, uint8_t* buf) -> const uint8_t* {
        if (!PReadAll(fd, buf, n, at)) {
            if (errno == 0) errno = EIO;
            return nullptr;
        }
        return buf;
    };
}

TShiftChange::TPut FilePut(int fd) {
    return [fd](int64_t to, std::size_t n, const uint8_t* src) {
        if (os::PWriteAll(fd, src, n, to)) return true;
        if (errno == 0) errno = EIO;
        return false;
    };
}

int64_t DeltaOf(const TState& s) { return s.Delta; }

bool StretchOf(const TState& s, uint64_t k, TStretch& out) {
    return TailStretch(s.Delta > 0, s.TailFrom, s.OldSize, s.Stretch, k, out);
}

// One write, inside the record's first page: a process ended meanwhile leaves the old block or
// the new one.
bool WriteProgress(const TState& s) {
    TShiftProgress p{};
    std::memcpy(p.Magic, s.Version == 2 ? kShiftMagic2 : kShiftMagic3, sizeof kShiftMagic2);
    p.RecordSize = s.RecordSize;
    p.Done = s.Done ? 1 : 0;
    p.Seq = s.Seq;
    p.At = s.At;
    p.Len = s.Len;
    p.StashSum = s.StashSum;
    p.MovedSum = s.MovedSum;
    p.HeadSum = HeadSumOf(p);
    return os::PWriteAll(s.RecordFd, &p, sizeof p, 0);
}

// From a moved stretch on: each next stretch's old bytes go into the record, then the record
// names it, then it moves, then the record says so.
bool MoveOn(TState& s, const TShiftChange::TSource& Source, const TShiftChange::TPut& Put, std::vector<uint8_t>& buf) {
    const int64_t delta = DeltaOf(s);
    for (;;) {
        TStretch next;
        if (!StretchOf(s, s.Seq + 1, next)) return true;
        const std::size_t n = static_cast<std::size_t>(next.Len);
        if (buf.size() < n) buf.resize(n);
        const uint8_t* src = Source(next.At, n, buf.data());
        if (!src || !os::PWriteAll(s.RecordFd, src, n, s.StashAt)) return false;
        ShiftStep(TShiftStep::Stashed, next.At);
        s.MovedSum = Chain(s.MovedSum, s.StashSum);
        s.StashSum = SumOf(src, n);
        s.Seq += 1;
        s.At = next.At;
        s.Len = next.Len;
        s.Done = false;
        if (!WriteProgress(s)) return false;
        ShiftStep(TShiftStep::Marked, next.At);
        if (!Put(next.At + delta, n, src)) return false;
        ShiftStep(TShiftStep::Moving, next.At);
        s.Done = true;
        if (!WriteProgress(s)) return false;
    }
}

// Finishes a shift from where its record says it stood (the file's marks held on fd): the moved
// stretches are checked against the record's checksums (the file is known by its contents, never
// its inode), the named one is moved again from its old bytes, and the rest as the writer would.
TRecovery SettleShift2(const std::string& ResolvedFile, int fd, uint32_t RecordSize, std::string& Reason) {
    const std::string name = CopyName(ResolvedFile);
    TShift2 r;
    bool missing = false, unreadable = false;
    if (!ReadShift2(name, RecordSize, r, Reason, missing, unreadable)) return Unread(name, missing, unreadable, Reason);
    const TShiftHeader2& h = r.H;
    TState s;
    s.Version = 2;
    s.Kind = static_cast<TShiftKind>(h.Kind);
    s.RecordSize = h.RecordSize;
    s.Delta = s.Kind == TShiftKind::Insert ? int64_t{h.RecordSize} : -int64_t{h.RecordSize};
    s.TailFrom = s.Kind == TShiftKind::Insert ? h.Offset : h.Offset + h.RecordSize;
    s.StashAt = kExtraAt + h.RecordSize;
    s.Offset = h.Offset;
    s.OldSize = h.OldSize;
    s.Stretch = h.Stretch;
    s.Seq = r.P.Seq;
    s.At = r.P.At;
    s.Len = r.P.Len;
    s.StashSum = r.P.StashSum;
    s.MovedSum = r.P.MovedSum;
    s.Done = r.P.Done != 0;
    const int64_t rs = h.RecordSize, delta = DeltaOf(s);
    auto failed = [&](const std::string& what) {
        os::SetLastErrorFromErrno(errno ? errno : EIO, ResolvedFile);
        Reason = what;
        return TRecovery::Failed;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed("the file cannot be read");
    const int64_t size = st.st_size;
    // An insert grows the file before anything moves: not grown, nothing moved, and it is dropped.
    if (s.Kind == TShiftKind::Insert && s.Seq == 0 && !s.Done && size >= h.OldSize && size < h.NewSize) {
        if (size != h.OldSize && !CutTo(fd, h.OldSize)) return failed("the file's length cannot be set");
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) return failed("the record cannot be removed");
        SyncFolder(DirOf(ResolvedFile));
        return TRecovery::RolledBack;
    }
    // The stretches moved so far are where the shift put them, holding the bytes the record's
    // checksums name; else this is another file, or one changed since.
    TStretch after;
    const bool allMoved =
        s.Done && !StretchOf(s.Kind, rs, h.Offset, h.OldSize, h.Stretch, s.Seq + 1, after);
    const int64_t need = s.Kind == TShiftKind::Insert || allMoved ? h.NewSize : h.OldSize;
    bool ours = size >= need;
    std::vector<uint8_t> buf(static_cast<std::size_t>(std::max<int64_t>(h.Stretch, s.Len)));
    uint64_t chain = kChainSeed;
    for (uint64_t k = 0; ours && k < s.Seq + (s.Done ? 1 : 0); ++k) {
        TStretch m;
        StretchOf(s.Kind, rs, h.Offset, h.OldSize, h.Stretch, k, m);
        if (m.At + delta + m.Len > size) {
            ours = false;
            break;
        }
        if (!PReadAll(fd, buf.data(), static_cast<std::size_t>(m.Len), m.At + delta)) return failed("the file cannot be read");
        const uint64_t sum = SumOf(buf.data(), static_cast<std::size_t>(m.Len));
        if (k < s.Seq)
            chain = Chain(chain, sum);
        else
            ours = sum == s.StashSum;
    }
    // A stretch named but not yet moved keeps the part of its old place that its new place does
    // not cover: it still holds the record's bytes there.
    if (ours && !s.Done) {
        const int64_t keepFrom = s.Kind == TShiftKind::Insert ? s.At : std::max(s.At, s.At + s.Len - rs);
        const int64_t keepTo = s.Kind == TShiftKind::Insert ? std::min(s.At + rs, s.At + s.Len) : s.At + s.Len;
        const std::size_t n = static_cast<std::size_t>(keepTo - keepFrom);
        if (!PReadAll(fd, buf.data(), n, keepFrom)) return failed("the file cannot be read");
        ours = std::memcmp(buf.data(), r.Stash.data() + (keepFrom - s.At), n) == 0;
    }
    if (!ours || chain != s.MovedSum) {
        Reason = "the file was changed since, or is another file";
        return SetAside(name);
    }
    changecount::TChangeCounter().Raise(ResolvedFile, fd, false);
    s.RecordFd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (s.RecordFd < 0) return failed("its record cannot be written");
    TRecordFd held{s.RecordFd};
    // The named stretch again from its old bytes, then the rest as the writer would have.
    if (!s.Done) {
        if (!FilePut(fd)(s.At + delta, r.Stash.size(), r.Stash.data())) return failed("the records cannot be moved");
        ShiftStep(TShiftStep::Moving, s.At);
        s.Done = true;
        if (!WriteProgress(s)) return failed("its record cannot be written");
    }
    if (!MoveOn(s, FileSource(fd), FilePut(fd), buf)) return failed("the records cannot be moved");
    if (s.Kind == TShiftKind::Insert && !os::PWriteAll(fd, r.Extra.data(), r.Extra.size(), h.Offset))
        return failed("the new record cannot be written");
    ShiftStep(TShiftStep::Moved, 0);
    if (size != h.NewSize && !CutTo(fd, h.NewSize)) return failed("the file's length cannot be set");
    if (!Sync(fd)) return failed("the file cannot be flushed");
    ShiftStep(TShiftStep::Flushed, 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) return failed("the record cannot be removed");
    SyncFolder(DirOf(ResolvedFile));
    return TRecovery::Completed;
}


// ---- shifts of a region (QCHGSHF3) ---------------------------------------------------------------

// The record: the progress block (as above, its own magic), this header, the old bytes at Offset,
// the new bytes, then the old bytes of the stretch the progress names. The file it was made for
// is known by its length and a checksum of all its bytes, so that it is applied to no other.
struct TShiftHeader3 {
    uint32_t RecordSize;
    uint32_t Reserved0;
    int64_t Offset, OldBytes, NewBytes, OldSize, Stretch;
    uint64_t FileSum;  // of the whole file as it was
    uint64_t BodySum;  // of the old bytes and the new ones
    uint64_t Reserved1;
    uint64_t HeadSum;
};
static_assert(sizeof(TShiftHeader3) == 80);
constexpr off_t kHeader3At = sizeof(TShiftProgress);
constexpr off_t kBody3At = kHeader3At + sizeof(TShiftHeader3);
// The smallest stretch a record holds when the disk has little room.
constexpr int64_t kMinStretch = 512;
constexpr std::size_t kSumBlock = 1 << 20;


bool Shift3HeadFits(const TShiftHeader3& h) {
    const int64_t rs = h.RecordSize;
    constexpr int64_t kMax = int64_t{1} << 48;
    return rs > 0 && h.Offset >= 0 && h.OldBytes >= 0 && h.NewBytes >= 0 && h.OldBytes + h.NewBytes > 0 &&
           h.Stretch > 0 && h.OldSize <= kMax && h.NewBytes <= kMax && h.Offset % rs == 0 && h.OldBytes % rs == 0 &&
           h.NewBytes % rs == 0 && h.OldSize % rs == 0 && h.Offset + h.OldBytes <= h.OldSize;
}

TState StateOf(const TShiftHeader3& h) {
    TState s;
    s.Version = 3;
    s.RecordSize = h.RecordSize;
    s.Offset = h.Offset;
    s.OldSize = h.OldSize;
    s.Stretch = h.Stretch;
    s.TailFrom = h.Offset + h.OldBytes;
    s.Delta = h.NewBytes - h.OldBytes;
    s.StashAt = kBody3At + h.OldBytes + h.NewBytes;
    s.MovedSum = kChainSeed;
    return s;
}

// Bytes behind the region move.
bool HasStretches(const TState& s) { return s.Delta != 0 && s.TailFrom < s.OldSize; }

struct TShift3 {
    TShiftProgress P{};
    TShiftHeader3 H{};
    std::vector<uint8_t> Old, New, Stash;
};

bool ReadShift3(const std::string& name, uint32_t RecordSize, TShift3& r, std::string& Why, bool& Missing,
                bool& Unreadable) {
    TRecordFd f;
    struct stat st {};
    if (!OpenRecordHead(name, r.P, f, st, Why, Missing, Unreadable)) return false;
    const TShiftProgress& p = r.P;
    TShiftHeader3& h = r.H;
    if (!ReadShiftHeads(f, st, p, kShiftMagic3, kHeader3At, kBody3At, Shift3HeadFits, RecordSize, h, Why))
        return false;
    const TState s = StateOf(h);
    TStretch at;
    if (HasStretches(s) ? !TailStretch(s.Delta > 0, s.TailFrom, s.OldSize, s.Stretch, p.Seq, at) ||
                              at.At != p.At || at.Len != p.Len
                        : !(p.Seq == 0 && p.Done && p.At == 0 && p.Len == 0)) {
        Why = "damaged progress";
        return false;
    }
    r.Old.resize(static_cast<std::size_t>(h.OldBytes));
    r.New.resize(static_cast<std::size_t>(h.NewBytes));
    r.Stash.resize(p.Done ? 0 : static_cast<std::size_t>(p.Len));
    if ((!r.Old.empty() && !PReadAll(f.fd, r.Old.data(), r.Old.size(), kBody3At)) ||
        (!r.New.empty() && !PReadAll(f.fd, r.New.data(), r.New.size(), kBody3At + h.OldBytes)) ||
        (!r.Stash.empty() && !PReadAll(f.fd, r.Stash.data(), r.Stash.size(), s.StashAt))) {
        Why = "cut short";
        return false;
    }
    TStreamSum body;
    body.Add(r.Old.data(), r.Old.size());
    body.Add(r.New.data(), r.New.size());
    if (body.Value() != h.BodySum || (!p.Done && SumOf(r.Stash.data(), r.Stash.size()) != p.StashSum)) {
        Why = "damaged records";
        return false;
    }
    return true;
}

// Settles a region's shift (the file's marks held on fd). The file as it was is rebuilt from
// what the record says moved where; it must give the record's checksum, and every byte of the
// file must be what the move had made of it (a byte of the write under way its old value or its
// new one). Then a shift that had moved nothing is dropped, any other finished from where it stood.
TRecovery SettleShift3(const std::string& ResolvedFile, int fd, uint32_t RecordSize, std::string& Reason) {
    const std::string name = CopyName(ResolvedFile);
    TShift3 r;
    bool missing = false, unreadable = false;
    if (!ReadShift3(name, RecordSize, r, Reason, missing, unreadable)) return Unread(name, missing, unreadable, Reason);
    const TShiftHeader3& h = r.H;
    TState s = StateOf(h);
    s.Seq = r.P.Seq;
    s.At = r.P.At;
    s.Len = r.P.Len;
    s.StashSum = r.P.StashSum;
    s.Done = r.P.Done != 0;
    auto failed = [&](const std::string& what) {
        os::SetLastErrorFromErrno(errno ? errno : EIO, ResolvedFile);
        Reason = what;
        return TRecovery::Failed;
    };
    auto foreign = [&] {
        Reason = "the file was changed since, or is another file";
        return SetAside(name);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed("the file cannot be read");
    const int64_t size = st.st_size, d = s.Delta, l0 = h.OldSize, l1 = l0 + d, top = std::max(l0, l1);
    const bool has = HasStretches(s);
    TStretch next;
    const bool allMoved = s.Done && (!has || !StretchOf(s, s.Seq + 1, next));
    const bool movedAny = has && (s.Seq > 0 || s.Done);
    // The lengths the change goes through: a growing file grows before anything moves (a mapping
    // may grow it further, with zeros); a shrinking one is cut once all is in place.
    if (size < std::min(l0, l1) || (d <= 0 && size != l0 && !(allMoved && size == l1)) ||
        (d > 0 && size < l1 && movedAny))
        return foreign();
    std::vector<uint8_t> now(static_cast<std::size_t>(size));
    if (size > 0 && !PReadAll(fd, now.data(), now.size(), 0)) return failed("the file cannot be read");
    for (int64_t p = top; p < size; ++p)
        if (now[static_cast<std::size_t>(p)] != 0) return foreign();
    // The file as it was: the bytes before the place, the record's old bytes, and the bytes behind
    // them where the progress says they are now.
    std::vector<uint8_t> old(static_cast<std::size_t>(top), 0);
    auto from = [&](int64_t lo, int64_t hi, int64_t shift) {
        if (hi <= lo) return true;
        if (lo + shift < 0 || hi + shift > size) return false;
        std::memcpy(old.data() + lo, now.data() + lo + shift, static_cast<std::size_t>(hi - lo));
        return true;
    };
    int64_t movedLo = s.TailFrom, movedHi = l0, stillLo = 0, stillHi = 0;
    if (has) {
        const int64_t namedHi = s.At + s.Len;
        if (d > 0) {
            movedLo = s.Done ? s.At : namedHi;
            stillLo = s.TailFrom, stillHi = s.At;
        } else {
            movedHi = s.Done ? namedHi : s.At;
            stillLo = namedHi, stillHi = l0;
        }
        if (!s.Done) std::memcpy(old.data() + s.At, r.Stash.data(), r.Stash.size());
    }
    if (!from(0, h.Offset, 0) || !from(movedLo, movedHi, d) || !from(stillLo, stillHi, 0)) return foreign();
    if (!r.Old.empty()) std::memcpy(old.data() + h.Offset, r.Old.data(), r.Old.size());
    TStreamSum sum;
    sum.Add(old.data(), static_cast<std::size_t>(l0));
    if (sum.Value() != h.FileSum) return foreign();
    // What the file holds before the write under way (the named stretch's, or the new bytes' once
    // all is moved), and that write's bytes.
    std::vector<uint8_t> expect = old;
    if (movedHi > movedLo)
        std::memcpy(expect.data() + movedLo + d, old.data() + movedLo, static_cast<std::size_t>(movedHi - movedLo));
    int64_t winLo = 0;
    const std::vector<uint8_t>* win = nullptr;
    if (has && !s.Done) {
        winLo = s.At + d;
        win = &r.Stash;
    } else if (allMoved) {
        winLo = h.Offset;
        win = &r.New;
    }
    const int64_t winHi = win ? winLo + static_cast<int64_t>(win->size()) : 0;
    const int64_t n = std::min(size, top);
    bool winUntouched = true;
    auto same = [&](int64_t lo, int64_t hi) {
        lo = std::max<int64_t>(lo, 0), hi = std::min(hi, n);
        return hi <= lo || std::memcmp(now.data() + lo, expect.data() + lo, static_cast<std::size_t>(hi - lo)) == 0;
    };
    if (!win) {
        if (!same(0, n)) return foreign();
    } else {
        if (!same(0, winLo) || !same(winHi, n)) return foreign();
        for (int64_t p = winLo; p < std::min(winHi, n); ++p) {
            const uint8_t v = now[static_cast<std::size_t>(p)];
            if (v == expect[static_cast<std::size_t>(p)]) continue;
            if (v != (*win)[static_cast<std::size_t>(p - winLo)]) return foreign();
            winUntouched = false;
        }
    }
    changecount::TChangeCounter().Raise(ResolvedFile, fd, false);
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (winUntouched && !movedAny && size >= l0) {
        // Nothing moved: the file is as it was, and a growth goes.
        if (size != l0 && !CutTo(fd, l0)) return failed("the file's length cannot be set");
        ::futimens(fd, times);
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) return failed("the record cannot be removed");
        SyncFolder(DirOf(ResolvedFile));
        return TRecovery::RolledBack;
    }
    if (size < l1) return foreign();  // a write under way in a file not grown: never the writer's
    s.RecordFd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (s.RecordFd < 0) return failed("its record cannot be written");
    TRecordFd held{s.RecordFd};
    std::vector<uint8_t> buf(static_cast<std::size_t>(std::max<int64_t>(s.Stretch, s.Len)));
    if (has && !s.Done) {
        if (!FilePut(fd)(s.At + d, r.Stash.size(), r.Stash.data())) return failed("the records cannot be moved");
        ShiftStep(TShiftStep::Moving, s.At);
        s.Done = true;
        if (!WriteProgress(s)) return failed("its record cannot be written");
    }
    if (has && !MoveOn(s, FileSource(fd), FilePut(fd), buf)) return failed("the records cannot be moved");
    if (!r.New.empty() && !os::PWriteAll(fd, r.New.data(), r.New.size(), h.Offset))
        return failed("the new records cannot be written");
    ShiftStep(TShiftStep::Moved, 0);
    if (size != l1 && !CutTo(fd, l1)) return failed("the file's length cannot be set");
    if (!Sync(fd)) return failed("the file cannot be flushed");
    ShiftStep(TShiftStep::Flushed, 0);
    ::futimens(fd, times);
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) return failed("the record cannot be removed");
    SyncFolder(DirOf(ResolvedFile));
    return TRecovery::Completed;
}

int64_t KiB(int64_t bytes) { return (bytes + 1023) / 1024; }

}  // namespace

TShiftChange::TShiftChange(std::string ResolvedFile, int Fd) : fFile(std::move(ResolvedFile)), fFd(Fd) {
    fLocked = os::LockFileMark(fFd, kChangeMark, true);
}

TShiftChange::~TShiftChange() {
    if (fState.RecordFd >= 0) ::close(fState.RecordFd);
    if (fLocked) os::UnlockFileMark(fFd, kChangeMark);
}

bool TShiftChange::Begin(TShiftKind Kind, uint32_t RecordSize, int64_t Offset, int64_t OldSize, const void* NewRecord,
                         const TSource& Source) {
    const bool insert = Kind == TShiftKind::Insert;
    if (!insert && Kind != TShiftKind::Delete) {
        os::SetLastError(os::ERROR_INVALID_PARAMETER);
        return false;
    }
    return Begin(RecordSize, Offset, insert ? 0 : RecordSize, insert ? NewRecord : nullptr, insert ? RecordSize : 0,
                 OldSize, Source);
}

bool TShiftChange::Begin(uint32_t RecordSize, int64_t Offset, int64_t OldBytes, const void* New, int64_t NewBytes,
                         int64_t OldSize, const TSource& Source) {
    fRoomText.clear();
    if (!fLocked) return false;
    TShiftHeader3 head{};
    head.RecordSize = RecordSize;
    head.Offset = Offset;
    head.OldBytes = OldBytes;
    head.NewBytes = NewBytes;
    head.OldSize = OldSize;
    head.Stretch = std::max<int64_t>(1, ShiftStretchBytes);
    if (!Shift3HeadFits(head) || (NewBytes > 0 && !New)) {
        os::SetLastError(os::ERROR_INVALID_PARAMETER);
        return false;
    }
    // The file as it is, known by its length and all its bytes.
    TStreamSum sum;
    fBuf.resize(static_cast<std::size_t>(std::min<int64_t>(std::max<int64_t>(OldSize, RecordSize), kSumBlock)));
    for (int64_t at = 0; at < OldSize;) {
        const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(kSumBlock, OldSize - at));
        const uint8_t* src = Source(at, n, fBuf.data());
        if (!src) {
            os::SetLastErrorFromErrno(errno ? errno : EIO, fFile);
            return false;
        }
        sum.Add(src, n);
        at += static_cast<int64_t>(n);
    }
    head.FileSum = sum.Value();
    std::vector<uint8_t> old(static_cast<std::size_t>(OldBytes));
    if (OldBytes > 0) {
        const uint8_t* src = Source(Offset, old.size(), old.data());
        if (!src) {
            os::SetLastErrorFromErrno(errno ? errno : EIO, fFile);
            return false;
        }
        if (src != old.data()) std::memcpy(old.data(), src, old.size());
    }
    fNew.assign(static_cast<const uint8_t*>(New), static_cast<const uint8_t*>(New) + NewBytes);
    TStreamSum body;
    body.Add(old.data(), old.size());
    body.Add(fNew.data(), fNew.size());
    head.BodySum = body.Value();
    fState = StateOf(head);
    const bool has = HasStretches(fState);
    // A stretch the disk has room for: its old bytes are the record's largest part.
    const int64_t fixed = kBody3At + OldBytes + NewBytes;
    int64_t stretch = head.Stretch;
    if (has) {
        // Room stays for what a sort-in adds to the file, and for rounding to whole blocks.
        const int64_t keep = std::max<int64_t>(fState.Delta, 0) + 4 * 4096;
        const int64_t room = RoomBeside(fFile);
        if (room >= 0 && room - fixed - keep < stretch) stretch = std::max(kMinStretch, room - fixed - keep);
    }
    for (;;) {
        head.Stretch = stretch;
        head.HeadSum = HeadSumOf(head);
        fState.Stretch = stretch;
        TStretch first;
        if (has) {
            TailStretch(fState.Delta > 0, fState.TailFrom, OldSize, stretch, 0, first);
            fState.Done = false;
        } else {
            fState.Done = true;  // nothing behind the place moves
        }
        fState.Seq = 0;
        fState.At = first.At;
        fState.Len = first.Len;
        if (fBuf.size() < static_cast<std::size_t>(first.Len)) fBuf.resize(static_cast<std::size_t>(first.Len));
        const bool ok = os::WriteChangeRecord(CopyName(fFile), fFd, [&](int out) {
            const uint8_t* src = first.Len > 0 ? Source(first.At, static_cast<std::size_t>(first.Len), fBuf.data())
                                               : fBuf.data();
            if (!src) return false;
            fState.StashSum = SumOf(src, static_cast<std::size_t>(first.Len));
            fState.RecordFd = out;
            const bool written =
                WriteProgress(fState) && os::PWriteAll(out, &head, sizeof head, kHeader3At) &&
                os::PWriteAll(out, old.data(), old.size(), kBody3At) &&
                os::PWriteAll(out, fNew.data(), fNew.size(), kBody3At + OldBytes) &&
                os::PWriteAll(out, src, static_cast<std::size_t>(first.Len), fState.StashAt);
            fState.RecordFd = -1;
            ShiftStep(TShiftStep::RecordWriting, first.Len);
            return written;
        }, false);
        if (ok) break;
        const uint32_t e = os::GetLastError();
        if (e != os::ERROR_DISK_FULL) return false;
        // The disk filled meanwhile, or tells less than it has: smaller stretches, else refused
        // with the room named before anything changed.
        if (has && stretch > kMinStretch) {
            stretch = std::max(kMinStretch, stretch / 4);
            continue;
        }
        fRoomText = RoomNeededText(ShiftRoomNeeded(RecordSize, OldBytes, NewBytes), RoomBeside(fFile));
        os::SetLastError(e);
        return false;
    }
    fState.RecordFd = ::open(CopyName(fFile).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fState.RecordFd < 0) {
        os::SetLastErrorFromErrno(errno, CopyName(fFile));
        ::unlink(CopyName(fFile).c_str());
        return false;
    }
    fBegun = true;
    ShiftStep(TShiftStep::RecordInPlace, 0);
    return true;
}

bool TShiftChange::Move(const TSource& Source, const TPut& Put) {
    if (!fBegun) return false;
    fMovedAny = true;
    if (HasStretches(fState) && !fState.Done) {
        const std::size_t n = static_cast<std::size_t>(fState.Len);
        const uint8_t* src = Source(fState.At, n, fBuf.data());
        if (!src) return false;
        if (!Put(fState.At + DeltaOf(fState), n, src)) return false;
        ShiftStep(TShiftStep::Moving, fState.At);
        fState.Done = true;
        if (!WriteProgress(fState) || !MoveOn(fState, Source, Put, fBuf)) return false;
    }
    return fNew.empty() || Put(fState.Offset, fNew.size(), fNew.data());
}

bool TShiftChange::End() {
    if (!fBegun) return true;
    ShiftStep(TShiftStep::Moved, 0);
    // Nothing is forced to the disk: a sort-in or delete is as safe against a power cut as every
    // other record write of the layer, and an ended process leaves what the next open finishes.
    ShiftStep(TShiftStep::Flushed, 0);
    ::close(fState.RecordFd);
    fState.RecordFd = -1;
    if (::unlink(CopyName(fFile).c_str()) != 0 && errno != ENOENT) {
        os::SetLastErrorFromErrno(errno, CopyName(fFile));
        return false;
    }
    fBegun = false;
    return true;
}

TShiftChange::TUndo TShiftChange::Undo() {
    if (!fBegun) return TUndo::Dropped;
    ::close(fState.RecordFd);
    fState.RecordFd = -1;
    if (!fMovedAny) {
        // Nothing moved: a growth goes, and the record.
        struct stat st {};
        if (fState.Delta > 0 && ::fstat(fFd, &st) == 0 && st.st_size > fState.OldSize && !CutTo(fFd, fState.OldSize)) {
            os::SetLastErrorFromErrno(errno, fFile);
            return TUndo::Failed;
        }
        if (::unlink(CopyName(fFile).c_str()) != 0 && errno != ENOENT) {
            os::SetLastErrorFromErrno(errno, CopyName(fFile));
            return TUndo::Failed;
        }
        fBegun = false;
        return TUndo::Dropped;
    }
    std::string why;
    const TRecovery r = SettleShift3(fFile, fFd, fState.RecordSize, why);
    if (r == TRecovery::Completed) {
        fBegun = false;
        return TUndo::Finished;
    }
    if (r == TRecovery::RolledBack || r == TRecovery::Nothing) {
        fBegun = false;
        return TUndo::Dropped;
    }
    return TUndo::Failed;
}

int64_t ShiftRoomNeeded(uint32_t RecordSize, int64_t OldBytes, int64_t NewBytes) {
    (void)RecordSize;
    const int64_t bytes = kBody3At + OldBytes + NewBytes + kMinStretch, block = 4096;
    return (bytes + block - 1) / block * block;
}

int64_t RoomBeside(const std::string& ResolvedFile) {
    struct statvfs v {};
    if (::statvfs(DirOf(ResolvedFile).c_str(), &v) != 0) return -1;
    // A file system that tells no size at all (FAT through fusefat) has unknown room, not none.
    if (v.f_blocks == 0) return -1;
    return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
}

std::string RoomNeededText(int64_t Needed, int64_t Free) {
    std::string t = "the change needs " + std::to_string(KiB(Needed)) + " KiB free on the disk";
    if (Free >= 0) t += ", which has " + std::to_string(Free / 1024) + " KiB free";
    return t;
}

std::string CopyName(const std::string& ResolvedFile) { return os::ChangeRecordName(ResolvedFile); }

bool CopyExists(const std::string& ResolvedFile) {
    struct stat st;
    return ::lstat(CopyName(ResolvedFile).c_str(), &st) == 0;
}

bool SortRecordStands(const std::string& ResolvedFile) {
    char magic[sizeof kMagic];
    const int fd = ::open(CopyName(ResolvedFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ours = PReadAll(fd, magic, sizeof magic, 0) && (std::memcmp(magic, kMagic, sizeof kMagic) == 0 ||
                                                                std::memcmp(magic, kShiftMagic, sizeof kShiftMagic) == 0 ||
                                                                std::memcmp(magic, kShiftMagic2, sizeof kShiftMagic2) == 0 ||
                                                                std::memcmp(magic, kShiftMagic3, sizeof kShiftMagic3) == 0);
    ::close(fd);
    return ours;
}

TSortChange::TSortChange(const std::string& ResolvedFile) : fFile(ResolvedFile) {
    const int fd = ::open(ResolvedFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        os::SetLastErrorFromErrno(errno, ResolvedFile);
        return;
    }
    if (!os::LockFileMark(fd, kChangeMark, true)) {
        const uint32_t e = os::GetLastError();
        ::close(fd);
        os::SetLastError(e);
        return;
    }
    fHandle = fd;
    // No other sort of the file runs now: what ended ones left of their records' temporaries goes.
    os::RemoveLeftoverTemporaries(CopyName(ResolvedFile));
}

TSortChange::~TSortChange() {
    if (fHandle == os::INVALID_HANDLE_VALUE) return;
    os::UnlockFileMark(fHandle, kChangeMark);
    ::close(fHandle);
}

bool TSortChange::Begin(uint32_t RecordSize, int64_t Count, const std::function<const void*(int64_t)>& Old,
                        const std::vector<int32_t>& NewOrder) {
    struct stat st {};
    if (!Valid() || ::fstat(fHandle, &st) != 0) {
        if (Valid()) os::SetLastErrorFromErrno(errno, fFile);
        return false;
    }
    fCount = Count;
    THeader head{};
    std::memcpy(head.Magic, kMagic, sizeof kMagic);
    head.RecordSize = RecordSize;
    head.Count = static_cast<uint64_t>(Count);
    head.Device = static_cast<uint64_t>(st.st_dev);
    head.Inode = static_cast<uint64_t>(st.st_ino);
    head.Size = static_cast<int64_t>(st.st_size);
    // A side file of the sorted file: its group and mode, so every user who may write the file may
    // settle a sort that ended half way.
    return os::WriteChangeRecord(
        CopyName(fFile), fHandle,
        [&](os::FileHandle h) {
            // The header is written again with the checksums once the body is in.
            if (!WriteAll(h, &head, sizeof head)) return false;
            TChecksum sum;
            std::vector<uint32_t> order(NewOrder.begin(), NewOrder.end());
            sum.Add(order.data(), order.size() * 4);
            if (!WriteAll(h, order.data(), order.size() * 4)) return false;
            std::vector<uint8_t> block;
            block.reserve(std::max<std::size_t>(kBlockBytes, RecordSize));
            for (int64_t i = 0; i < Count; ++i) {
                auto p = static_cast<const uint8_t*>(Old(i));
                block.insert(block.end(), p, p + RecordSize);
                if (block.size() + RecordSize > block.capacity() || i + 1 == Count) {
                    sum.Add(block.data(), block.size());
                    if (!WriteAll(h, block.data(), block.size())) return false;
                    block.clear();
                    Step(TSortWriteStep::CopyWriting, i + 1);
                }
            }
            head.BodySum = sum.Value();
            head.HeadSum = HeadSum(head);
            return os::SetFilePointerEx(h, 0, nullptr, os::FILE_BEGIN) && WriteAll(h, &head, sizeof head);
        });
}

bool TSortChange::End() {
    // Data written through a shared mapping is in the same page cache: this flushes it too.
    if (!Sync(fHandle)) {
        os::SetLastErrorFromErrno(errno, fFile);
        return false;
    }
    Step(TSortWriteStep::AllBack, fCount);
    if (::unlink(CopyName(fFile).c_str()) != 0 && errno != ENOENT) {
        os::SetLastErrorFromErrno(errno, CopyName(fFile));
        return false;
    }
    SyncFolder(DirOf(fFile));
    return true;
}

bool WhileNoChangeRuns(const std::string& ResolvedFile, const std::function<bool()>& Settle, bool& SortStands) {
    const int fd = ::open(ResolvedFile.c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && os::LockFileMark(fd, kChangeMark, false);
    // Settling such a record takes the mark for itself: not while this one holds it.
    SortStands = held && SortRecordStands(ResolvedFile);
    const bool r = SortStands || Settle();
    const uint32_t e = os::GetLastError();
    if (held) os::UnlockFileMark(fd, kChangeMark);
    if (fd >= 0) ::close(fd);
    os::SetLastError(e);
    return r;
}

TRecovery Recover(const std::string& ResolvedFile, uint32_t RecordSize, bool MayWrite, std::string& Reason) {
    const std::string name = CopyName(ResolvedFile);
    // Only records of a sort are this function's; a switch's record, or one that does not read
    // at all, is for the switch's settling.
    if (!SortRecordStands(ResolvedFile)) return TRecovery::Nothing;
    int fd = MayWrite ? ::open(ResolvedFile.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (!MayWrite) errno = EACCES;
    struct stat mode {};
    if (fd >= 0 && ::fstat(fd, &mode) == 0 && (mode.st_mode & S_IWUSR) == 0) {
        // Read-only as the file layer takes it (for every user, as the Windows attribute).
        ::close(fd);
        fd = -1;
        errno = EACCES;
    }
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // Cannot write: wait for a sort under way, then see whether it left its record.
        fd = ::open(ResolvedFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            os::SetLastErrorFromErrno(errno, ResolvedFile);
            Reason = "the file cannot be opened";
            return TRecovery::Failed;
        }
        os::LockFileMark(fd, kChangeMark, false);
        ::close(fd);
        if (!CopyExists(ResolvedFile)) return TRecovery::Nothing;
        Reason = MayWrite ? "the file may not be written by this user" : "the file is opened for reading only";
        return TRecovery::CannotWrite;
    }
    if (fd < 0) {
        if (errno == ENOENT) {
            Reason = "its file is gone";
            return SetAside(name);
        }
        os::SetLastErrorFromErrno(errno, ResolvedFile);
        Reason = "the file cannot be opened";
        return TRecovery::Failed;
    }
    struct Held {
        int fd;
        bool length = false, change = false;
        ~Held() {
            if (change) os::UnlockFileMark(fd, kChangeMark);
            if (length) os::UnlockFileMark(fd, kLengthMark);
            ::close(fd);
        }
    } held{fd};
    // The length mark first, as a sort holds it (opens that share writing), then the change mark:
    // a sort still running is waited for here.
    held.length = os::LockFileMark(fd, kLengthMark, true);
    held.change = held.length && os::LockFileMark(fd, kChangeMark, true);
    if (!held.change) {
        Reason = "the file's marks cannot be taken";
        return TRecovery::Failed;
    }
    char magic[sizeof kMagic] = {};
    {
        const int rfd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (rfd >= 0) {
            PReadAll(rfd, magic, sizeof magic, 0);
            ::close(rfd);
        }
    }
    if (std::memcmp(magic, kShiftMagic, sizeof kShiftMagic) == 0) return SettleShift(ResolvedFile, fd, RecordSize, Reason);
    if (std::memcmp(magic, kShiftMagic2, sizeof kShiftMagic2) == 0) return SettleShift2(ResolvedFile, fd, RecordSize, Reason);
    if (std::memcmp(magic, kShiftMagic3, sizeof kShiftMagic3) == 0) return SettleShift3(ResolvedFile, fd, RecordSize, Reason);
    TRecord r;
    bool missing = false, unreadable = false;
    if (!ReadRecord(name, RecordSize, r, Reason, missing, unreadable))
        return Unread(name, missing, unreadable, Reason);  // gone: the sort ended well, or was settled
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        os::SetLastErrorFromErrno(errno, ResolvedFile);
        Reason = "the file cannot be read";
        return TRecovery::Failed;
    }
    // The file is known by what a copy of the folder, another machine and a restart see alike:
    // its size and each place's old or new record below; never its inode or device number.
    if (static_cast<int64_t>(st.st_size) != r.Head.Size ||
        r.Head.Count * RecordSize > static_cast<uint64_t>(st.st_size)) {
        Reason = "it belongs to another file, or the file was replaced since";
        return SetAside(name);
    }
    const std::size_t n = r.Order.size();
    std::vector<uint8_t> now(n * RecordSize);
    if (!PReadAll(fd, now.data(), now.size(), 0) && n > 0) {
        os::SetLastErrorFromErrno(errno ? errno : EIO, ResolvedFile);
        Reason = "the file cannot be read";
        return TRecovery::Failed;
    }
    // Each place holds its old record or its new one; anything else was written since.
    bool allNew = true;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t* here = now.data() + i * RecordSize;
        const bool isOld = std::memcmp(here, r.Old.data() + i * RecordSize, RecordSize) == 0;
        const bool isNew = std::memcmp(here, r.Old.data() + std::size_t{r.Order[i]} * RecordSize, RecordSize) == 0;
        if (!isOld && !isNew) {
            Reason = "the file was changed since (record " + std::to_string(i + 1) + ")";
            return SetAside(name);
        }
        allNew = allNew && isNew;
    }
    TRecovery result = TRecovery::Completed;
    if (!allNew) {
        // Readers sharing the file see the change whatever the clock (where its writers keep a
        // change counter).
        changecount::TChangeCounter().Raise(ResolvedFile, fd, false);
        const std::size_t perBlock = std::max<std::size_t>(1, kBlockBytes / RecordSize);
        for (std::size_t i = 0; i < n; i += perBlock) {
            const std::size_t k = std::min(perBlock, n - i);
            if (!os::PWriteAll(fd, r.Old.data() + i * RecordSize, k * RecordSize, static_cast<off_t>(i * RecordSize))) {
                os::SetLastErrorFromErrno(errno ? errno : EIO, ResolvedFile);
                Reason = "the old records cannot be written back";
                return TRecovery::Failed;
            }
            Step(TSortWriteStep::Restoring, static_cast<int64_t>(i + k));
        }
        if (!Sync(fd)) {
            os::SetLastErrorFromErrno(errno, ResolvedFile);
            Reason = "the file cannot be flushed";
            return TRecovery::Failed;
        }
        // Readers' views see the change at once; the modification time moves for their stamps.
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::futimens(fd, times);
        result = TRecovery::RolledBack;
    }
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        os::SetLastErrorFromErrno(errno, name);
        Reason = "the record cannot be removed";
        return TRecovery::Failed;
    }
    SyncFolder(DirOf(ResolvedFile));
    return result;
}

namespace {
// A switch of a set beside a sorted file settles an ended sort first (os::RegisterChangeKind).
bool SettleForSwitch(const std::string& ResolvedFile) {
    THeader head{};
    const int fd = ::open(CopyName(ResolvedFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        os::SetLastErrorFromErrno(errno, CopyName(ResolvedFile));
        return false;
    }
    const bool read = PReadAll(fd, &head, sizeof head, 0);
    ::close(fd);
    std::string why;
    switch (Recover(ResolvedFile, read ? head.RecordSize : 0, true, why)) {
    case TRecovery::Nothing:
    case TRecovery::RolledBack:
    case TRecovery::Completed:
    case TRecovery::SetAside:
        return true;
    case TRecovery::CannotWrite:
        os::SetLastErrorFromErrno(EACCES, ResolvedFile);
        return false;
    case TRecovery::Failed:
        break;
    }
    return false;
}

[[maybe_unused]] const bool kRegistered = [] {
    // A shift's records too: a switch settles them, never sets them aside.
    for (const char* kind : {kMagic, kShiftMagic, kShiftMagic2, kShiftMagic3})
        os::RegisterChangeKind(std::string_view(kind, sizeof kMagic), SettleForSwitch);
    return true;
}();
}  // namespace

}  // namespace sortcopy
}  // namespace quor
