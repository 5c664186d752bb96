#pragma once
// The index cache of the numbered drawing archive: for every archive root the subfolder entries
// already read, with the time and size their parent's index file had then. The cache of an archive
// is valid while the archive's change counter (in the lock file beside its root index) keeps the
// value it was read at, and a record also while its parent's index keeps its time and size.
// Process-wide and shared by every archive object on the same root; one recursive lock guards it
// (the archive takes it around a whole path search, and the reads inside take it again).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "files/WriterLock.h"

namespace quor {

class tCadDos;
struct tLfwRec;

struct tIndexCacheRec {
    int32_t parent = 0;
    int32_t number = 0;
    int32_t time = 0;
    int32_t size = 0;
    std::string name;  // upper case, UTF-8, at most 40 bytes
};

// Which index lists which drawing number, so that an erase can tell whether another entry still
// lists a data file without reading every index. Valid while the archive's change counter keeps
// the value it was built at; indexes written by this process since are read again.
struct tDrawingListings {
    bool built = false;
    int64_t counter = -1;             // the change counter the listings belong to
    std::vector<int32_t> indexes;     // the index files of the listing, sorted
    std::vector<std::pair<int32_t, int32_t>> base;  // (drawing number, index) as built, sorted
    // Indexes read again since the build: their drawing numbers, sorted (these replace base).
    std::unordered_map<int32_t, std::vector<int32_t>> current;
    std::unordered_set<int32_t> changed;  // indexes written since they were last read
};

// The writer lock of one archive as this process holds it: the threads of the process take the
// mutex (one archive object may call another within an operation, so it nests), the outermost
// holder the byte-range lock of the archive's lock file against other programs. A forked child
// starts with all of it free (its parent's holder thread does not exist there).
struct tArchiveWriter {
    std::recursive_timed_mutex mutex;
    std::atomic<std::thread::id> owner{};
    int32_t depth = 0;
    pid_t holder = 0;         // the process whose thread holds it
    int fd = -1;              // the lock file while this process holds the lock, else -1
    int64_t start = 0;        // the (odd) counter written when the operation began
    int64_t before = -1;      // the even counter the caches could belong to then; -1 none
    bool unfinished = false;  // an operation within ended by an exception: its journal stays
    // (kind, number) in flux, in the order they stand in the lock file; noted once each.
    std::vector<std::pair<int32_t, int32_t>> journal;
    std::set<std::pair<int32_t, int32_t>> noted;
    std::size_t carried = 0;  // leading items a writer before left that could not be settled yet
    // The team's writer lock beside the lock file, held with the byte-range lock: it holds where a
    // share hides byte-range locks from other workstations.
    std::unique_ptr<TWriterLock> team;

    // The lock file, kept open between operations while an archive object of the root lives.
    // Made with mode when missing; never through a link, only a regular file with one name.
    int LockFile(const std::string& path, const std::string& rootIndex);  // -1 when it cannot be used
    bool LockFileStillNamed() const;  // the open file is the one its name leads to
    // Replaces a lock file this user may not write (see LockFile); false when it cannot now.
    bool WidenLockFile(const std::string& diskPath);
    static bool ReplaceUnreadableLockFile(const std::string& diskPath, gid_t gid, uint32_t mode);
    void DropLockFile();
    int file = -1;
    pid_t filePid = 0;
    std::string filePath, diskPath;
    uint64_t fileIno = 0;
    bool openEach = false;  // on a share: opened anew for each operation (another client wrote it)
    uint32_t mode = 0644;  // the root index's permissions and group: new files of the archive take them
    gid_t gid = static_cast<gid_t>(-1);
};

struct tExIndexArr {
    std::string name;       // the root index path
    std::string upperPath;  // the same, upper-cased
    std::vector<tIndexCacheRec> recs;
    int64_t counter = -1;   // the change counter recs belong to; -1 none
    tDrawingListings listings;
    tArchiveWriter writer;
    int32_t users = 0;  // drive records of live archive objects on this root
};
using pExIndexArr = tExIndexArr*;

class TIndexArr {
public:
    static void Enter();
    static void Leave();
    // The cache of a root index path (exact comparison), created when missing. Never freed while
    // the process runs.
    static pExIndexArr ReceiveIndexArr(const std::string& path);
    // How many index files the cache has read, for tests and benchmarks.
    static int64_t IndexReads();
    // Forgets every cached record and drawing listing (the cache objects stay); for benchmarks of
    // a cold cache.
    static void ForgetAll();
    // A drive record of an archive object starts or stops using a cache; when the last one stops,
    // the lock file is closed (a medium must unmount once the archive objects are gone).
    static void Attach(pExIndexArr cache);
    static void Detach(pExIndexArr cache);
};

// Holds the cache lock for a scope.
class TIndexLock {
public:
    TIndexLock() { TIndexArr::Enter(); }
    ~TIndexLock() { TIndexArr::Leave(); }
    TIndexLock(const TIndexLock&) = delete;
    TIndexLock& operator=(const TIndexLock&) = delete;
};

// Reads the parent's index into the cache (replacing the parent's records) and returns the
// number of the subfolder called name, or -255; error 152 when the index does not open.
int32_t IndexReadVerz(tCadDos& archive, tLfwRec& drive, pExIndexArr cache, int32_t parent, int32_t& position,
                      int32_t& error, const std::string& name);
// Looks a subfolder up, reading or re-reading the parent's index when needed; -255 when missing.
int32_t FindVerz(tCadDos& archive, tLfwRec& drive, int32_t parent, int32_t& position, const std::string& name);
void DropCachedDir(pExIndexArr cache, int32_t parent);
bool FindCachedDir(pExIndexArr cache, int32_t number, tIndexCacheRec& record);

}  // namespace quor
