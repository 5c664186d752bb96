#pragma once
// The change counter of a record file that other opens share (lock mode FileLock, and the FCB back
// end): a small side file ".<NAME>.count" holding a random epoch and a count, which every writer
// moves at the start of each change while it holds the file's length mark exclusively. A reader
// with the file open reads it (one pread) before each read, so it sees every change that began
// since its last read whatever the file system's clock says (a sort that starts and is killed
// within one tick, two changes within a 2 s stamp) and whatever the reader may write. A counter
// made anew starts with a new random epoch, so no reading from before matches it.
//
// The counter names its file by its own name beside it. One that is damaged or not a regular file
// is made anew by a writer (exclusively, never through a link, with the file's mode and group); a
// reader that finds none makes one where it may, and otherwise looks for one again at its next
// read. Where none can be made, readers go by the file's stamp alone. The counter's handle is kept
// only while the file's view is open. RemoveCounter and RenameCounter keep counters with their
// files when the layer deletes or renames those.
#include <cstdint>
#include <string>

namespace quor::changecount {

// The counter beside a file (the file's name resolved on disk).
std::string CounterName(const std::string& ResolvedFile);

// What a reader compares: the counter's epoch and count; both 0 when there is none.
struct TChangeMark {
    uint64_t Epoch = 0;
    uint64_t Count = 0;
    bool operator==(const TChangeMark&) const = default;
};

// One open's counter.
class TChangeCounter {
public:
    TChangeCounter() = default;
    ~TChangeCounter() { Detach(); }
    TChangeCounter(const TChangeCounter&) = delete;
    TChangeCounter& operator=(const TChangeCounter&) = delete;

    // The counter of the open file GuardedFd as it stands now: read through the handle held while
    // the counter stands; looked up by name when there was none or it was removed, and made when
    // there is none and this process may.
    TChangeMark Read(const std::string& ResolvedFile, int GuardedFd);
    // Moves the counter on, making it anew where it is unusable or (with MayMake) missing. False
    // when there is none to move (readers then go by the file's stamp).
    bool Raise(const std::string& ResolvedFile, int GuardedFd, bool MayMake = true);
    // Lets go of the counter's handle.
    void Detach();

private:
    bool Attach(const std::string& ResolvedFile, bool Writable);
    bool MakeAnew(const std::string& ResolvedFile, int GuardedFd);

    int fFd = -1;
    bool fWritable = false;
};

// The counter of a record file that the layer removed goes with it; one of a file the layer
// renamed follows it (replacing the target's). Nothing happens where there is none.
void RemoveCounter(const std::string& ResolvedFile);
void RenameCounter(const std::string& ResolvedSource, const std::string& ResolvedTarget);

}  // namespace quor::changecount
