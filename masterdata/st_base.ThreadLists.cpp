/*
 * Keeps mapped files by thread and finds records of a sorted file by binary search. The thread
 * list works under one recursive mutex, whereas the search state takes no lock and so must stay
 * with one thread. A search stores its key, then probes record numbers through a page cache that
 * spares the read trigger when the record is held. The key and the number of the hit stay behind;
 * the next-equal search and the link resolution start from them, so a search has to come first.
 */
#include "masterdata/st_base.ThreadLists.h"

#include <algorithm>
#include <cstring>

#include "base/Basics.h"
#include "platform/os/Process.h"

namespace quor {

TThreadClassList::TThreadClassList(int32_t RecordSize, std::string Name)
    : fRecordSize(RecordSize), fName(std::move(Name)) {}

TThreadClassList::~TThreadClassList() = default;

TMappedFile* TThreadClassList::GetEntry(uint32_t ThreadId) {
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    for (auto& e : fItems)
        if (e.first == ThreadId) return e.second.get();
    return nullptr;
}

// The list owns the object and hands out a bare pointer. Growth of fItems moves only the
// unique_ptr, so earlier pointers stay valid until their entry is cleared. A second entry for the
// same thread would stay hidden behind the first in GetEntry.
TMappedFile* TThreadClassList::AddEntry(uint32_t ThreadId, const std::string& FileName) {
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    fItems.emplace_back(ThreadId, std::make_unique<TMappedFile>(FileName, true, static_cast<uint32_t>(fRecordSize)));
    return fItems.back().second.get();
}

void TThreadClassList::Close() {
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    for (auto& e : fItems) e.second->Close();
}

void TThreadClassList::ReAssign(const std::string& Name) {
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    fName = Name;
    for (auto& e : fItems) e.second->ReAssign(Name);
}

void TThreadClassList::ClearByThreadId(uint32_t ThreadId) {
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    for (auto it = fItems.rbegin(); it != fItems.rend(); ++it) {
        if (it->first == ThreadId) {
            // The base of a reverse iterator lies one past its element, hence the step to the next
            // one before converting. Pointers to this file dangle afterwards.
            fItems.erase(std::next(it).base());
            return;
        }
    }
}

void TThreadClassList::FillInstances(std::vector<tMMFInfoRec>& List) {
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    for (auto& e : fItems) List.push_back({e.first, e.second->Filename(), e.second->IsOpen()});
}

bool TThreadClassList::OtherThreadWrites(uint32_t ThreadId) {
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    for (auto& e : fItems)
        if (e.first != ThreadId && e.second->IsOpen() && !e.second->IsReadOnly()) return true;
    return false;
}

// ---- search state ---------------------------------------------------------------------------

namespace {
// Bytes ahead of each record in the page, as Use fills them: number (4), time (4), depth (1),
// in-use mark (1).
constexpr uint32_t kEntHeader = 10;
}

TThreadFindEnt::TThreadFindEnt(std::string FileName, bool UseZeroIndex, int32_t RecordSize)
    : fFileName(std::move(FileName)), fRecordSize(RecordSize), fUseZeroIndex(UseZeroIndex) {
    // Records of 100 bytes give a page of 25000 bytes with 227 entries of 110 bytes and a hash of
    // 512 slots. A record too large for the upper limit leaves zero entries, a case Fetch handles
    // separately.
    int64_t buf = static_cast<int64_t>(RecordSize) * 250;
    buf = std::clamp<int64_t>(buf, 16384, 131072);
    fBufferSize = static_cast<uint32_t>(buf);
    fEntSize = static_cast<uint32_t>(RecordSize) + kEntHeader;
    fAnzEnt = fBufferSize / fEntSize;
    lastpoint.assign(RecordSize, 0);
    lastpointep.assign(RecordSize, 0);
    lastpointsr.assign(RecordSize, 0);
    lastpage.assign(fBufferSize, 0);
    fSlotNr.assign(fAnzEnt, 0);
    fSlotTime.assign(fAnzEnt, 0);
    fPrev.assign(fAnzEnt, -1);
    fNext.assign(fAnzEnt, -1);
    fSlotDepth.assign(fAnzEnt, 0);
    fHead.assign(256, -1);
    fTail.assign(256, -1);
    fHeadTime.assign(256, 0);
    // A power of two lets a mask replace the modulo. At least half the slots stay empty, so
    // probing in Lookup always meets a 0 and ends.
    uint32_t hashSize = 16;
    while (hashSize < 2 * fAnzEnt) hashSize *= 2;
    fHash.assign(hashSize, 0);
    fHashMask = hashSize - 1;
    SetLastEnt(0);
}

// Forgets the cached records but keeps the key and LastEnt, so DoFindNextEnt can still continue
// after a reset.
void TThreadFindEnt::ResetPages() {
    for (uint32_t k = 0; k < fAnzEnt; ++k) std::memset(&lastpage[k * fEntSize], 0, kEntHeader);
    if (fUsed == 0) return;
    std::fill(fSlotDepth.begin(), fSlotDepth.begin() + fUsed, 0);
    std::fill(fHead.begin(), fHead.end(), -1);
    std::fill(fTail.begin(), fTail.end(), -1);
    std::fill(fHash.begin(), fHash.end(), 0);
    fUsed = 0;
    fMaxDepth = 0;
}

int32_t TThreadFindEnt::Lookup(int32_t Nr) const {
    for (uint32_t i = Home(Nr);; i = (i + 1) & fHashMask) {
        int32_t h = fHash[i];
        if (h == 0) return -1;
        if (fSlotNr[h - 1] == Nr) return h - 1;
    }
}

void TThreadFindEnt::IndexInsert(int32_t Entry) {
    uint32_t i = Home(fSlotNr[Entry]);
    while (fHash[i] != 0) i = (i + 1) & fHashMask;
    fHash[i] = Entry + 1;
}

// Linear probing: the followers of the freed slot that would no longer be reached move back.
void TThreadFindEnt::IndexErase(int32_t Entry) {
    uint32_t i = Home(fSlotNr[Entry]);
    while (fHash[i] != Entry + 1) i = (i + 1) & fHashMask;
    for (uint32_t j = (i + 1) & fHashMask; fHash[j] != 0; j = (j + 1) & fHashMask) {
        uint32_t home = Home(fSlotNr[fHash[j] - 1]);
        // A follower stays if its home lies cyclically after the hole i and up to j. With i = 3
        // and j = 5, home 4 stays, while home 3 moves into slot 3 and slot 5 becomes the hole.
        bool reachable = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!reachable) {
            fHash[i] = fHash[j];
            i = j;
        }
    }
    fHash[i] = 0;
}

// The entry with the highest score (Lastenttime - time) * depth; on equal scores the later entry.
// Within a depth list the head is the oldest entry; entries of one depth share a time only when
// one search probed at that depth twice, so the run of equal times at the head is looked at only
// for the depths that reach the best score.
int32_t TThreadFindEnt::Victim() const {
    // Early probes recur in nearly every search, so a low depth protects an entry: 5 ticks old at
    // depth 2 scores 10, 2 ticks old at depth 8 scores 16 and is replaced first.
    int64_t best = -1;
    for (uint32_t d = 1; d <= fMaxDepth; ++d)
        if (fHead[d] >= 0) best = std::max(best, (static_cast<int64_t>(Lastenttime) - fHeadTime[d]) * d);
    int32_t victim = -1;
    for (uint32_t d = 1; d <= fMaxDepth; ++d) {
        int32_t e = fHead[d];
        if (e < 0 || (static_cast<int64_t>(Lastenttime) - fHeadTime[d]) * d != best) continue;
        for (int32_t k = fNext[e]; k >= 0 && fSlotTime[k] == fHeadTime[d]; k = fNext[k]) e = std::max(e, k);
        victim = std::max(victim, e);
    }
    return victim;
}

void* TThreadFindEnt::LinkName() {
    if (fLinkName.empty()) fLinkName.assign(fRecordSize, 0);
    return fLinkName.data();
}

// Returns the copy in lastpoint, not the page entry, so replacing entries cannot disturb it; the
// next fetch overwrites it.
uint8_t* TThreadFindEnt::Fetch(int32_t Nr, uint8_t Depth) {
    if (fAnzEnt == 0) {
        ReportFatalError("tStammFile.GetEntP", "File:" + fFileName + " Nr:" + std::to_string(Nr) +
                                                   " Step:" + std::to_string(Depth) + " AnzEnt:" + std::to_string(fAnzEnt));
        ReadEntTrigger(Nr, lastpoint.data());
        ++fReads;
        return lastpoint.data();
    }
    int32_t e = Lookup(Nr);
    if (e >= 0) return Use(e, Nr, Depth);
    // Not in the page: the first free entry, or else the one with the highest score.
    const bool fresh = fUsed < fAnzEnt;
    e = fresh ? static_cast<int32_t>(fUsed) : Victim();
    ReadEntTrigger(Nr, &lastpage[e * fEntSize] + kEntHeader);
    ++fReads;
    if (fresh)
        ++fUsed;
    else
        IndexErase(e);
    fSlotNr[e] = Nr;
    IndexInsert(e);
    return Use(e, Nr, Depth);
}

uint8_t* TThreadFindEnt::Use(int32_t Entry, int32_t Nr, uint8_t Depth) {
    // Out of the list of its last depth, to the young end of the list of this one.
    if (uint8_t old = fSlotDepth[Entry]) {
        int32_t p = fPrev[Entry], n = fNext[Entry];
        if (p >= 0) {
            fNext[p] = n;
        } else {
            fHead[old] = n;
            // Victim scores a depth by fHeadTime alone, so it must follow whenever the head
            // changes.
            if (n >= 0) fHeadTime[old] = fSlotTime[n];
        }
        (n >= 0 ? fPrev[n] : fTail[old]) = p;
    }
    // Appending at the tail keeps the list sorted by age, because Lastenttime only grows between
    // resets.
    fPrev[Entry] = fTail[Depth];
    fNext[Entry] = -1;
    if (fTail[Depth] >= 0) {
        fNext[fTail[Depth]] = Entry;
    } else {
        fHead[Depth] = Entry;
        fHeadTime[Depth] = Lastenttime;
    }
    fTail[Depth] = Entry;
    fSlotDepth[Entry] = Depth;
    fSlotTime[Entry] = Lastenttime;
    fMaxDepth = std::max(fMaxDepth, Depth);
    uint8_t* e = &lastpage[Entry * fEntSize];
    std::memcpy(e, &Nr, 4);
    std::memcpy(e + 4, &Lastenttime, 4);
    e[8] = Depth;
    e[9] = 1;
    std::memcpy(lastpoint.data(), e + kEntHeader, fRecordSize);
    return lastpoint.data();
}

void* TThreadFindEnt::DoFindEnt(const void* Search, bool /*FatalOnError*/, int32_t Count) {
    std::memmove(lastpointsr.data(), Search, fRecordSize);
    SetLastEnt(0);
    if (Count <= 0) return nullptr;
    if (Lastenttime == INT32_MAX) {  // the clock would overflow: the page starts afresh
        ResetPages();
        Lastenttime = 0;
    }
    ++Lastenttime;
    int32_t low = 1, high = Count;
    uint8_t depth = 0;
    for (;;) {
        // Depth selects one of 256 lists and 0 means "in no list", so it starts at 1 and stops at
        // 255.
        if (depth < 255) ++depth;
        int32_t mid = static_cast<int32_t>((static_cast<int64_t>(low) + high) / 2);
        uint8_t* rec = Fetch(mid, depth);
        int32_t c = GleichTrigger(rec, lastpointsr.data());
        // Treating equality as 1 drives the search on to the first equal record. With 5 records
        // and matches at 3 and 4, the probes are 3, 2, 2, 3 and the hit is 3.
        if (c == 0 && Searchfirst) c = 1;
        if (c == 0 || (c == 1 && (low == high || low + 1 == high))) {
            SetLastEnt(mid);
            return lastpoint.data();
        }
        if (low == high) {
            // LastEnt is still 0 here, so a following DoFindNextEnt returns null.
            std::memset(lastpointsr.data(), 0, fRecordSize);
            return nullptr;
        }
        if (low + 1 == high) {
            low = high;
            continue;
        }
        // The probed record stays in the range, as a result of 1 may yet prove the hit. The range
        // still shrinks, since two or fewer candidates are dealt with above.
        if (c < 0)
            low = mid;
        else
            high = mid;
    }
}

// Reads past the page into a buffer of its own, leaving the DoFindEnt result intact. LastEnt
// advances even when the record does not match.
void* TThreadFindEnt::DoFindNextEnt(int32_t Count) {
    int32_t last = LastEnt();
    if (last == 0 || last >= Count) return nullptr;
    ++last;
    SetLastEnt(last);
    ReadEntTrigger(last, lastpointep.data());
    ++fReads;
    int32_t c = GleichTrigger(lastpointep.data(), lastpointsr.data());
    return (c == 0 || c == 1) ? lastpointep.data() : nullptr;
}

void* TThreadFindEnt::DoFindLink(void* Record, int32_t Count, const std::string& Alias) {
    int32_t last = LastEnt();
    // The list holds the links being resolved, newest first. Meeting one again means a cycle, and
    // the record goes back unresolved.
    if (std::find(fFindLinkEnts.begin(), fFindLinkEnts.end(), last) != fFindLinkEnts.end()) {
        if (CheckLinkMode == clm_no)
            ReportErrorMessage("recursive links in door hardware database not allowed: " + Alias);
        else if (CheckLinkMode == clm_ok)
            CheckLinkMode = clm_recursive;
        return Record;
    }
    fFindLinkEnts.insert(fFindLinkEnts.begin(), last);
    // The nested search overwrites the key and LastEnt; both are restored below so that
    // DoFindNextEnt continues from the link record, not from its target.
    std::vector<uint8_t> saved(fRecordSize);
    CloneEntTrigger(lastpointsr.data(), saved.data());
    if (linksr.empty()) linksr.assign(fRecordSize, 0);
    // Copied before the search, because Record may lie in lastpoint, which the probes overwrite.
    // If no target is found, this plain copy is the result.
    CloneEntTrigger(Record, linksr.data());
    void* target = DoFindEnt(LinkName(), false, Count);
    CloneEntTrigger(saved.data(), lastpointsr.data());
    if (target && GetLinkRecTrigger) GetLinkRecTrigger(linksr.data(), target);
    SetLastEnt(fFindLinkEnts.front());
    fFindLinkEnts.erase(fFindLinkEnts.begin());
    return linksr.data();
}

// Declared noreturn, so control must not come back past the termination call.
void FatalShutdown(const std::string& Text) {
    SetFatalExceptionMode(false);
    ReportFatalError(Text + "\r\n" + "Shutting down.");
    os::TerminateCurrentProcess(1);
}

}  // namespace quor
