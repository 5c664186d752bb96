#pragma once
// The change counter of a record file that other opens share for writing (lock mode FileLock): a
// side file ".<NAME>.count" whose length moves at the start of every change, while the writer
// holds the file's length mark exclusively. A reader with the file open looks at it before each
// read, so it sees every change that began since its last read whatever the file system's clock
// says (a sort that starts and is killed within one tick, a writer that may only set the time to
// "now"). The length is the counter, so that the one look at the open counter (fstat) also tells
// when it was removed or replaced; a counter made anew starts at a random length.
//
// The counter names its file by inode. One that is damaged, not a regular file, of another file,
// or that a writer may not write is made anew by that writer (exclusively, never through a link,
// with the file's mode); a reader that finds none makes one too. Where none can be made, readers
// go by the file's stamp alone. The counter's handle is kept only while the file's view is open.
#include <cstdint>
#include <string>

namespace quor::changecount {

// The counter beside a file (the file's name resolved on disk).
std::string CounterName(const std::string& ResolvedFile);

// What a reader compares: the counter's inode and length; both 0 when there is none.
struct TChangeMark {
    uint64_t Inode = 0;
    int64_t Count = 0;
    bool operator==(const TChangeMark&) const = default;
};

// One open's counter.
class TChangeCounter {
public:
    TChangeCounter() = default;
    ~TChangeCounter() { Detach(); }
    TChangeCounter(const TChangeCounter&) = delete;
    TChangeCounter& operator=(const TChangeCounter&) = delete;

    // The counter of the open file GuardedFd as it stands now. One fstat while the counter held
    // stands; looked up by name when there was none or it was removed, and made when there is
    // none. Where none can be made, it is looked up again only when Since (what the caller knows
    // of the file, its stamp) differs from the last look.
    TChangeMark Read(const std::string& ResolvedFile, int GuardedFd, uint64_t Since);
    // Moves the counter on, making it anew where it is unusable or (with MayMake) missing. False
    // when there is none to move (readers then go by the file's stamp).
    bool Raise(const std::string& ResolvedFile, int GuardedFd, bool MayMake = true);
    // Lets go of the counter's handle.
    void Detach();

private:
    bool Attach(const std::string& ResolvedFile, int GuardedFd, bool Writable);
    bool MakeAnew(const std::string& ResolvedFile, int GuardedFd);

    int fFd = -1;
    bool fWritable = false;
    bool fNoneSince = false;  // none could be found or made at fSince
    uint64_t fSince = 0;
};

}  // namespace quor::changecount
