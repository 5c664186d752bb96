/*
 * Turns folder names into folder numbers without rereading index files. FindVerz searches the
 * records of an archive root; IndexReadVerz refills one parent's records when there are none or
 * its index has another time or size. The caches sit in one process-wide list under a recursive
 * lock, which the functions here take themselves. Positions handed out are only hints, since a
 * drop or refill moves records.
 */
#include "cadarchive/CadDos.IndexArr.h"

#include "cadarchive/CadDos.h"

#include <pthread.h>
#include <unistd.h>

#include <new>

#include "files/FBasics.h"
#include "platform/os/PathResolve.h"

namespace quor {

namespace {

struct CacheState {
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<tExIndexArr>> arrays;
    std::atomic<int64_t> reads{0};
};

void ResetInChild();

// The first call builds the state and registers the fork handler, both once, as a function's
// static is initialised thread-safely.
CacheState& State() {
    static CacheState* s = [] {
        auto* state = new CacheState;  // lives as long as the process: fork handlers reach it
        ::pthread_atfork(nullptr, nullptr, ResetInChild);
        return state;
    }();
    return *s;
}

// In a child forked while a thread held a lock, that thread does not exist: the locks start free,
// the parent's lock file handle goes (closing it leaves the parent's lock alone), and no cache is
// trusted. Runs in the child's only thread.
void ResetInChild() {
    CacheState& s = State();
    // Built over the old mutex without destroying it: a thread that does not exist here may have
    // held it.
    new (&s.lock) std::recursive_mutex();
    for (auto& a : s.arrays) {
        tArchiveWriter& w = a->writer;
        new (&w.mutex) std::recursive_timed_mutex();
        w.owner = std::thread::id();
        w.depth = 0;
        w.holder = 0;
        w.fd = -1;
        w.unfinished = false;
        // The parent's lock stays the parent's: released here it would be removed.
        static_cast<void>(w.team.release());
        // fd was only a copy of this handle, so one close is enough.
        if (w.file >= 0) ::close(w.file);
        w.file = -1;
        w.filePid = 0;
        // No valid counter equals -1, so the next path search outside FASTMODE clears the records.
        a->counter = -1;
        a->listings.counter = -1;
    }
}

// Steps back from the cut over continuation bytes, so no character is split: with a limit of 40
// and a two-byte character at bytes 39 and 40, 39 bytes stay.
std::string CutUtf8(const std::string& s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

void TimeSize(tCadDos& archive, tLfwRec& drive, int32_t parent, int32_t& time, int32_t& size) {
    time = 0;
    size = 0;
    if (!GetFileTimeSizePlain(archive.DirIndexPath(drive, parent), time, size, false)) time = size = -1;
}

}  // namespace

void TIndexArr::Enter() { State().lock.lock(); }
void TIndexArr::Leave() { State().lock.unlock(); }

pExIndexArr TIndexArr::ReceiveIndexArr(const std::string& path) {
    TIndexLock guard;
    auto& arrays = State().arrays;
    for (auto& a : arrays)
        if (a->name == path) return a.get();
    auto a = std::make_unique<tExIndexArr>();
    a->name = path;
    a->upperPath = os::FoldCase(path);
    // The list holds pointers, so a cache keeps its address when the list grows and drive records
    // may keep it.
    arrays.push_back(std::move(a));
    return arrays.back().get();
}

void TIndexArr::Attach(pExIndexArr cache) {
    TIndexLock guard;
    ++cache->users;
}

void TIndexArr::Detach(pExIndexArr cache) {
    {
        TIndexLock guard;
        if (--cache->users > 0) return;
    }
    tArchiveWriter& w = cache->writer;
    // Tried only after the cache lock is let go, as a writer takes that lock while it holds this
    // mutex.
    if (!w.mutex.try_lock()) return;  // another object came meanwhile and works
    // The mutex is recursive, so this thread may itself be inside an operation; the lock file then
    // stays open.
    if (w.depth == 0) w.DropLockFile();
    w.mutex.unlock();
}

int64_t TIndexArr::IndexReads() { return State().reads.load(); }

void TIndexArr::ForgetAll() {
    TIndexLock guard;
    for (auto& a : State().arrays) {
        a->recs.clear();
        a->counter = -1;
        a->listings = tDrawingListings{};
    }
}

// Uses the archive object's single open index: one it had open before is closed, and uncommitted
// changes in it are lost. position is set only on a hit.
int32_t IndexReadVerz(tCadDos& archive, tLfwRec& drive, pExIndexArr cache, int32_t parent, int32_t& position,
                      int32_t& error, const std::string& name) {
    TIndexLock guard;
    const std::string wanted = os::FoldCase(name);
    int32_t result = -255;
    error = 0;
    // Fails before the drop below, so the parent's older records stay.
    if (!archive.OpenDir(drive, parent, false, true)) {
        error = 152;
        return result;
    }
    ++State().reads;
    // The parent's records are replaced as a whole, so that no subfolder is listed twice.
    DropCachedDir(cache, parent);
    int32_t time = 0, size = 0;
    TimeSize(archive, drive, parent, time, size);
    const int32_t count = archive.GetDirEntCount();
    tDirEnt e;
    for (int32_t i = 1; i <= count; ++i) {
        archive.ReadDirEnt(i, e);
        if (!e.IsDir()) continue;
        tIndexCacheRec r;
        r.parent = parent;
        r.number = e.number;
        r.time = time;
        r.size = size;
        r.name = CutUtf8(os::FoldCase(e.DecodedName()), 40);
        cache->recs.push_back(r);
        if (result == -255 && r.name == wanted) {
            result = r.number;
            // Zero-based index into recs: with 3 records left by the drop, the second folder read
            // gets 4.
            position = static_cast<int32_t>(cache->recs.size()) - 1;
        }
    }
    archive.CloseDir();
    return result;
}

// Tries the caller's position first, then scans all records. A parent without subfolders leaves no
// record, so its index is read at each lookup.
int32_t FindVerz(tCadDos& archive, tLfwRec& drive, int32_t parent, int32_t& position, const std::string& name) {
    TIndexLock guard;
    pExIndexArr cache = drive.indexes;
    const std::string wanted = os::FoldCase(name);
    auto& recs = cache->recs;
    const auto count = static_cast<int32_t>(recs.size());
    bool seen = false;
    auto consider = [&](int32_t i, int32_t& found) -> bool {  // true: the answer is known
        const tIndexCacheRec& r = recs[static_cast<std::size_t>(i)];
        if (r.parent != parent) return false;
        if (!seen) {
            seen = true;
            // One check, at the first record met, covers the parent: its records were all read
            // together and carry the same stamp. FASTMODE skips it.
            if (!archive.FASTMODE) {
                int32_t time = 0, size = 0;
                TimeSize(archive, drive, parent, time, size);
                if (time != r.time || size != r.size) {
                    int32_t error = 0;
                    // Replaces the records, so r and count are stale afterwards and the search
                    // must end here.
                    found = IndexReadVerz(archive, drive, cache, parent, position, error, name);
                    return true;
                }
            }
        }
        if (r.name == wanted) {
            position = i;
            found = r.number;
            return true;
        }
        return false;
    };
    int32_t found = -255;
    if (position >= 0 && position < count && consider(position, found)) return found;
    for (int32_t i = 0; i < count; ++i)
        if (consider(i, found)) return found;
    // The parent's records are complete, so a name not among them is missing and needs no read.
    if (seen) return -255;
    int32_t error = 0;
    return IndexReadVerz(archive, drive, cache, parent, position, error, name);
}

void DropCachedDir(pExIndexArr cache, int32_t parent) {
    if (!cache) return;
    TIndexLock guard;
    std::erase_if(cache->recs, [parent](const tIndexCacheRec& r) { return r.parent == parent; });
}

// Takes the first record with that number under whatever parent, without checking its age; record
// is untouched on a miss.
bool FindCachedDir(pExIndexArr cache, int32_t number, tIndexCacheRec& record) {
    TIndexLock guard;
    for (const auto& r : cache->recs)
        if (r.number == number) {
            record = r;
            return true;
        }
    return false;
}

}  // namespace quor
