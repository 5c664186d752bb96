#pragma once
// Per-thread tables of a record file: the thread-to-mapped-file list and one thread's search
// state (binary search through a small page cache, the next-equal search, link resolution).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "masterdata/MemoryMappedFile.h"

namespace quor {

class TThreadClassList {
public:
    TThreadClassList(int32_t RecordSize, std::string Name);
    ~TThreadClassList();

    TMappedFile* GetEntry(uint32_t ThreadId);
    TMappedFile* AddEntry(uint32_t ThreadId, const std::string& FileName);
    void Close();
    void ReAssign(const std::string& Name);
    void ClearByThreadId(uint32_t ThreadId);
    // (thread id, file name, open) of every instance.
    void FillInstances(std::vector<tMMFInfoRec>& List);
    // Whether a thread other than ThreadId has its view open for writing.
    bool OtherThreadWrites(uint32_t ThreadId);
    template <class F>
    void ForEach(F f) {
        std::lock_guard<std::recursive_mutex> g(fCriticalSection);
        for (auto& e : fItems) f(e.first, *e.second);
    }

private:
    int32_t fRecordSize;
    std::string fName;
    std::recursive_mutex fCriticalSection;
    std::vector<std::pair<uint32_t, std::unique_ptr<TMappedFile>>> fItems;
};

enum TCheckLinkMode : uint8_t { clm_no, clm_ok, clm_recursive };

using tTriggerReadEntFromFindEnt = std::function<void(int32_t Nr, void* Buffer)>;
using tTriggerCloneEntFromFindEnt = std::function<void(const void* Src, void* Dest)>;
using tTriggerGleichFromFindEnt = std::function<int32_t(const void* Record, const void* Search)>;
using tTriggerGetLinkRec = std::function<void(void* Copy, const void* Target)>;

// What a search state's pages were filled under: the owner's change count (moved by every
// change through any thread of the process) and the file's disk stamp (moved by every writer,
// in any process).
struct TFindEntStamp {
    uint64_t Local = 0;
    TMappedFileDiskStamp Disk;
    bool operator==(const TFindEntStamp&) const = default;
};

class TThreadFindEnt {
public:
    TThreadFindEnt(std::string FileName, bool UseZeroIndex, int32_t RecordSize);

    void* DoFindEnt(const void* Search, bool FatalOnError, int32_t Count);
    void* DoFindNextEnt(int32_t Count);
    void* DoFindLink(void* Record, int32_t Count, const std::string& Alias);
    bool HasLinkEnts() const { return !fFindLinkEnts.empty(); }
    void ResetPages();
    // Drops the pages when they were filled under another stamp.
    void FollowStamp(const TFindEntStamp& Stamp) {
        if (Stamp == fStamp) return;
        ResetPages();
        fStamp = Stamp;
    }
    const TFindEntStamp& Stamp() const { return fStamp; }
    // Keeps the pages as they are under a new stamp (a write that asks for no reset).
    void SetStamp(const TFindEntStamp& Stamp) { fStamp = Stamp; }

    int32_t LastEnt() const { return fUseZeroIndex ? fLastEnt + 1 : fLastEnt; }
    void SetLastEnt(int32_t Value) { fLastEnt = fUseZeroIndex ? Value - 1 : Value; }
    uint32_t BufferSize() const { return fBufferSize; }
    uint32_t EntryCount() const { return fAnzEnt; }
    // Records read through the read trigger so far (for tests and benchmarks).
    uint64_t ReadsThroughTrigger() const { return fReads; }

    tTriggerReadEntFromFindEnt ReadEntTrigger;
    tTriggerCloneEntFromFindEnt CloneEntTrigger;
    tTriggerGleichFromFindEnt GleichTrigger;
    tTriggerGetLinkRec GetLinkRecTrigger;
    TCheckLinkMode CheckLinkMode = clm_no;
    bool Searchfirst = false;
    bool UseZeroIndex() const { return fUseZeroIndex; }
    void* LinkName();

private:
    uint8_t* Fetch(int32_t Nr, uint8_t Depth);
    uint8_t* Use(int32_t Entry, int32_t Nr, uint8_t Depth);
    int32_t Victim() const;
    int32_t Lookup(int32_t Nr) const;
    void IndexInsert(int32_t Entry);
    void IndexErase(int32_t Entry);
    uint32_t Home(int32_t Nr) const { return (static_cast<uint32_t>(Nr) * 2654435761u) & fHashMask; }

    std::string fFileName;
    int32_t fRecordSize;
    uint32_t fBufferSize;
    std::vector<uint8_t> lastpoint, lastpointep, lastpointsr;
    int32_t Lastenttime = 0;
    std::vector<uint8_t> lastpage;
    int32_t fLastEnt = 0;
    uint32_t fEntSize;
    uint32_t fAnzEnt;
    std::vector<uint8_t> fLinkName, linksr;
    std::vector<int32_t> fFindLinkEnts;
    bool fUseZeroIndex;
    uint64_t fReads = 0;
    TFindEntStamp fStamp;

    // Index over the page, so that a fetch scans no entries: the page fills front to back, so
    // entries [0, fUsed) hold records; fHash finds the entry of a record number; per probe depth
    // the entries used at that depth are listed oldest first, and as a score falls with the age
    // and rises with the depth, the replacement candidate of each depth is its list's head.
    uint32_t fUsed = 0;
    std::vector<int32_t> fSlotNr, fSlotTime, fPrev, fNext;
    std::vector<uint8_t> fSlotDepth;  // 0: in no list
    std::vector<int32_t> fHead, fTail, fHeadTime;  // per depth
    uint8_t fMaxDepth = 0;
    std::vector<int32_t> fHash;  // entry + 1, 0 empty
    uint32_t fHashMask = 0;
};

// Reports Text + "\r\n" + "Shutting down." with the fatal dialog and ends the program with 1.
[[noreturn]] void FatalShutdown(const std::string& Text);

}  // namespace quor
