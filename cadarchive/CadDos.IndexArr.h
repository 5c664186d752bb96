#pragma once
// The index cache of the numbered drawing archive: for every archive root the subfolder entries
// already read, with the time and size their parent's index file had then, so that a lookup can
// use them and notice a changed index. Process-wide and shared by every archive object on the
// same root; one recursive lock guards it (the archive takes it around a whole path search, and
// the reads inside take it again).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

struct tExIndexArr {
    std::string name;       // the root index path
    std::string upperPath;  // the same, upper-cased
    std::vector<tIndexCacheRec> recs;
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
    // Forgets every cached record (the cache objects stay); for benchmarks of a cold cache.
    static void ForgetAll();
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
