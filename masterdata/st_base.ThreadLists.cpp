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
            fItems.erase(std::next(it).base());
            return;
        }
    }
}

void TThreadClassList::FillInstances(std::vector<tMMFInfoRec>& List) {
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    for (auto& e : fItems) List.push_back({e.first, e.second->Filename(), e.second->IsOpen()});
}

// ---- search state ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kEntHeader = 10;
}

TThreadFindEnt::TThreadFindEnt(std::string FileName, bool UseZeroIndex, int32_t RecordSize)
    : fFileName(std::move(FileName)), fRecordSize(RecordSize), fUseZeroIndex(UseZeroIndex) {
    int64_t buf = static_cast<int64_t>(RecordSize) * 250;
    buf = std::clamp<int64_t>(buf, 16384, 131072);
    fBufferSize = static_cast<uint32_t>(buf);
    fEntSize = static_cast<uint32_t>(RecordSize) + kEntHeader;
    fAnzEnt = fBufferSize / fEntSize;
    lastpoint.assign(RecordSize, 0);
    lastpointep.assign(RecordSize, 0);
    lastpointsr.assign(RecordSize, 0);
    lastpage.assign(fBufferSize, 0);
    SetLastEnt(0);
}

void TThreadFindEnt::ResetPages() {
    for (uint32_t k = 0; k < fAnzEnt; ++k) std::memset(&lastpage[k * fEntSize], 0, kEntHeader);
}

void* TThreadFindEnt::LinkName() {
    if (fLinkName.empty()) fLinkName.assign(fRecordSize, 0);
    return fLinkName.data();
}

uint8_t* TThreadFindEnt::Fetch(int32_t Nr, uint8_t Depth) {
    if (fAnzEnt == 0) {
        ReportFatalError("tStammFile.GetEntP", "File:" + fFileName + " Nr:" + std::to_string(Nr) +
                                                   " Step:" + std::to_string(Depth) + " AnzEnt:" + std::to_string(fAnzEnt));
        ReadEntTrigger(Nr, lastpoint.data());
        ++fReads;
        return lastpoint.data();
    }
    auto use = [&](uint8_t* e) {
        std::memcpy(e, &Nr, 4);
        std::memcpy(e + 4, &Lastenttime, 4);
        e[8] = Depth;
        e[9] = 1;
        std::memcpy(lastpoint.data(), e + kEntHeader, fRecordSize);
        return lastpoint.data();
    };
    // One pass: a hit wins; otherwise the first free entry; otherwise the highest score (a
    // later entry with an equal score replaces an earlier one).
    uint8_t* freeEntry = nullptr;
    uint8_t* victim = nullptr;
    int64_t best = -1;
    for (uint32_t k = 0; k < fAnzEnt; ++k) {
        uint8_t* e = &lastpage[k * fEntSize];
        int32_t n;
        std::memcpy(&n, e, 4);
        if (e[9]) {
            if (n == Nr) return use(e);
            if (!freeEntry) {
                int32_t t;
                std::memcpy(&t, e + 4, 4);
                int64_t score = (static_cast<int64_t>(Lastenttime) - t) * e[8];
                if (score >= best) {
                    best = score;
                    victim = e;
                }
            }
        } else if (!freeEntry) {
            freeEntry = e;
        }
    }
    if (freeEntry) victim = freeEntry;
    ReadEntTrigger(Nr, victim + kEntHeader);
    ++fReads;
    return use(victim);
}

void* TThreadFindEnt::DoFindEnt(const void* Search, bool /*FatalOnError*/, int32_t Count) {
    std::memmove(lastpointsr.data(), Search, fRecordSize);
    SetLastEnt(0);
    if (Count <= 0) return nullptr;
    ++Lastenttime;
    int32_t low = 1, high = Count;
    uint8_t depth = 0;
    for (;;) {
        if (depth < 255) ++depth;
        int32_t mid = static_cast<int32_t>((static_cast<int64_t>(low) + high) / 2);
        uint8_t* rec = Fetch(mid, depth);
        int32_t c = GleichTrigger(rec, lastpointsr.data());
        if (c == 0 && Searchfirst) c = 1;
        if (c == 0 || (c == 1 && (low == high || low + 1 == high))) {
            SetLastEnt(mid);
            return lastpoint.data();
        }
        if (low == high) {
            std::memset(lastpointsr.data(), 0, fRecordSize);
            return nullptr;
        }
        if (low + 1 == high) {
            low = high;
            continue;
        }
        if (c < 0)
            low = mid;
        else
            high = mid;
    }
}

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
    if (std::find(fFindLinkEnts.begin(), fFindLinkEnts.end(), last) != fFindLinkEnts.end()) {
        if (CheckLinkMode == clm_no)
            ReportErrorMessage("recursive links in door hardware database not allowed: " + Alias);
        else if (CheckLinkMode == clm_ok)
            CheckLinkMode = clm_recursive;
        return Record;
    }
    fFindLinkEnts.insert(fFindLinkEnts.begin(), last);
    std::vector<uint8_t> saved(fRecordSize);
    CloneEntTrigger(lastpointsr.data(), saved.data());
    if (linksr.empty()) linksr.assign(fRecordSize, 0);
    CloneEntTrigger(Record, linksr.data());
    void* target = DoFindEnt(LinkName(), false, Count);
    CloneEntTrigger(saved.data(), lastpointsr.data());
    if (target && GetLinkRecTrigger) GetLinkRecTrigger(linksr.data(), target);
    SetLastEnt(fFindLinkEnts.front());
    fFindLinkEnts.erase(fFindLinkEnts.begin());
    return linksr.data();
}

void FatalShutdown(const std::string& Text) {
    SetFatalExceptionMode(false);
    ReportFatalError(Text + "\r\n" + "Shutting down.");
    os::TerminateCurrentProcess(1);
}

}  // namespace quor
