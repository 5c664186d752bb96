#include "cad/CompCad.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/Basics.h"
#include "base/winlog.h"
#include "cad/CAD.Routines.h"
#include "cad/CadExtraStore.h"
#include "cad/CadText.h"
#include "platform/os/Streams.h"

namespace quor {

namespace {

// The blocks being expanded on this thread, outermost first, with their names: a block met again
// embeds itself through a cycle. A reference's own entities have no name and no block here.
struct tExpandingBlock {
    std::string name;
    const tCadArray* block;
};
thread_local std::vector<tExpandingBlock> tExpanding;

struct tExpandScope {
    tExpandScope(const std::string& name, const tCadArray* block) { tExpanding.push_back({name, block}); }
    ~tExpandScope() { tExpanding.pop_back(); }
    tExpandScope(const tExpandScope&) = delete;
    tExpandScope& operator=(const tExpandScope&) = delete;
};

void LogBlock(const std::string& msg, const std::string& name) { DebugLog("tCompCad: " + msg + " " + name, 0); }

std::mutex gDefaultLock;
int64_t gDefaultBytes = 0;  // 0: from the machine
std::function<os::tMemoryFacts()> gMemoryFacts;

// The budget of the outermost open tBlockExpansionBudget on this thread.
thread_local tBlockExpansionAccount* tActive = nullptr;
// The drawing of the innermost open tBlockExpansionDrawing on this thread.
thread_local const std::string* tDrawing = nullptr;

int64_t HeldBytes(const tCadArray* a);

// A heap block's bookkeeping.
constexpr int64_t cAllocBytes = 16;

template <class T>
int64_t VectorBytes(const std::vector<T>* v) {
    return v ? static_cast<int64_t>(sizeof(*v) + v->size() * sizeof(T)) + 2 * cAllocBytes : 0;
}

// What hangs off an extended record.
int64_t AttachedBytes(const tCadExtraEnt& e) {
    switch (e.typ) {
        case EX_POLYGON:
        case EX_POLYOUTLINE: return VectorBytes(e.polygon.poly);
        case EX_TEXT:
        case EX_BIGTEXT:
        case EX_NAMEDTEXT:
            return e.text.bigtext ? static_cast<int64_t>(sizeof(tcadtext) + e.text.bigtext->Pages().size() * sizeof(tCadTextPage)) +
                                        2 * cAllocBytes
                                  : 0;
        case EX_AREA:
            return e.area.berblob ? static_cast<int64_t>(sizeof(*e.area.berblob)) + e.area.berblob->Size() + 2 * cAllocBytes : 0;
        case EX_BLOCKREF: return HeldBytes(e.blockref.xdataents);
        case EX_FILM: return VectorBytes(e.film.finfo);
        case EX_ELEVATION: return HeldBytes(e.Elevation.fElements);
        case EX_CROSSSECTION: return HeldBytes(e.CrossSection.fElements);
        default: return 0;
    }
}

int64_t HeldBytes(const tCadArray* a) {
    if (!a) return 0;
    int64_t n = sizeof(tCadArray) + cAllocBytes;
    for (int32_t i = 1; i <= a->GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        a->GetEntEx(i, h, e);
        n += PlacedEntityBytes(h, e);
    }
    return n;
}

int64_t AddCapped(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

}  // namespace

// The open budget of this thread, its bound read when first needed.
struct tBlockExpansionAccess {
    using tLeast = tBlockExpansionAccount::tLeast;
    static tBlockExpansionAccount& Active() {
        tBlockExpansionAccount& a = *tActive;
        if (!a.fBound) {
            a.fTotal = tBlockExpansionBudget::DefaultBytes(a.fRoad);
            a.fBound = true;
        }
        return a;
    }
    static int64_t Left() {
        const tBlockExpansionAccount& a = Active();
        return a.fTotal - a.fCharged;
    }
    [[noreturn]] static void Cut(const std::string& block, const tCadArray& source) {
        tBlockExpansionAccount& a = Active();
        a.fExhausted = true;
        // A reference with entities of its own has no block name: the drawing is named alone.
        const std::string& drawing = tBlockExpansionDrawing::NameOf(source);
        const std::string what = block.empty() ? "die Zeichnung \"" + drawing + "\""
                                               : "Block \"" + block + "\" der Zeichnung \"" + drawing + "\"";
        throw EBlockExpansionLimit("Blockauflösung abgebrochen: " + what + " braucht mehr Speicher, als der Rechner dafür hat (" +
                                   std::to_string(a.fTotal >> 20) + " MB)");
    }
    // Takes bytes from the budget, or ends the expansion; Placing names the reference being
    // placed when no expansion runs yet.
    static void Charge(int64_t bytes, const tCadArray& source, const std::string& Placing = {}) {
        if (bytes <= Left()) {
            tActive->fCharged += bytes;
            tActive->fPeak = std::max(tActive->fPeak, tActive->fCharged);
            return;
        }
        Cut(tExpanding.empty() ? Placing : tExpanding.front().name, source);
    }
    static std::unordered_map<const tCadArray*, tBlockExpansionAccount::tLeast>& Least() { return tActive->fLeast; }
    static int64_t& Charged() { return tActive->fCharged; }
    static void Exhaust() {
        if (tActive) tActive->fExhausted = true;
    }
};

namespace {

using tAccess = tBlockExpansionAccess;

// One expansion: the references it passes through, each with its chain (level 0 is the compound's
// own), place their entities straight into the compound.
class tExpansion {
public:
    tExpansion(tCadArray& source, bool report, tCompCad& result) : fSource(source), fReport(report), fResult(result) {}

    // Places the block of a reference met at level (0: the reference expanded). False when the
    // expansion is to end with nothing (a failure without report); with report a failure ends only
    // this reference, and what it placed stays.
    bool Place(const tCadRealEnt& refH, const tCadExtraEnt& refE, std::size_t level);

private:
    tUtilCompCad& ChainAt(std::size_t level) {
        if (level == 0) return fResult;
        while (fChains.size() < level) fChains.push_back(std::make_unique<tUtilCompCad>("BLOCKCHAIN"));
        return *fChains[level - 1];
    }
    bool Fail(const std::string& msg, const std::string& name) {
        LogBlock(msg, name);
        return fReport;
    }
    // Transforms a copy of a block's entity met at level by every chain from there outwards, and
    // adds it.
    void Add(tCadRealEnt& h, tCadExtraEnt& e, std::size_t level);
    // What placing block met at depth adds to the budget at least, from the block itself: headers,
    // records' index and mask, points and other lists, and for every nested reference its charge
    // and what its block places; with the entities and extended records it places at least. A
    // block met again while it is measured (a cycle) adds nothing.
    tAccess::tLeast Least(const tCadArray* block, std::size_t depth);
    // Looks a block up once an expansion: a drawing places the same blocks many times.
    const tCadArray* FindBlock(const std::string& name, tKoord& base) {
        auto [it, added] = fBlocks.try_emplace(name);
        if (added) it->second.block = fSource.FindBlock(name, it->second.base);
        base = it->second.base;
        return it->second.block;
    }

    tCadArray& fSource;
    bool fReport;
    tCompCad& fResult;
    std::vector<std::unique_ptr<tUtilCompCad>> fChains;  // levels 1.., reused by sibling references
    struct tFound {
        const tCadArray* block = nullptr;
        tKoord base;
    };
    std::unordered_map<std::string, tFound> fBlocks;
};

void tExpansion::Add(tCadRealEnt& h, tCadExtraEnt& e, std::size_t level) {
    if (h.typ == CAD_EXTENDED && (e.typ == EX_POLYGON || e.typ == EX_POLYOUTLINE)) {
        // The chain drops a polygon's info and fill list (they no longer fit): not copied at all.
        e.polygon.pinfo = nullptr;
        e.polygon.fillents = nullptr;
    }
    CopyCadEntData(h, e, false);
    try {
        for (std::size_t k = level + 1; k-- > 0;) {
            ChainAt(k).ApplyTransformChain(h, e);
            // An entity of a nested block was added to that block's compound before the outer chains.
            if (k == level && level > 0 && h.pat > 10) h.pat = 3;
        }
        tAccess::Charge(PlacedEntityBytes(h, e), fSource);
    } catch (...) {
        FreeCadEntData(h, e);
        throw;
    }
    fResult.AddEnt(h, e);
}

tAccess::tLeast tExpansion::Least(const tCadArray* block, std::size_t depth) {
    if (!block || depth >= static_cast<std::size_t>(cMaxBlockExpansionDepth)) return {};
    const int32_t size = block->GetSize();
    auto& least = tAccess::Least();
    if (auto it = least.find(block); it != least.end() && it->second.size == size) return it->second;
    least[block] = {size};
    tAccess::tLeast n{size};
    for (int32_t i = 1; i <= size; ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        block->GetEntEx(i, h, e);
        if (h.typ == CAD_DELETED) continue;
        if (h.typ != CAD_EXTENDED) {
            n.bytes = AddCapped(n.bytes, sizeof(tCadRealEnt));
            n.ents = AddCapped(n.ents, 1);
            continue;
        }
        if (e.typ == EX_BLOCKREF) {
            const auto& ref = e.blockref;
            tKoord base;
            const tCadArray* inner = ref.xdataents ? ref.xdataents : FindBlock(ref.blockbez.Str(), base);
            const bool placed = inner && inner != block && std::isfinite(ref.blockfakx) && std::isfinite(ref.blockfaky) &&
                                std::fabs(ref.blockfakx) >= 1e-5 && std::fabs(ref.blockfaky) >= 1e-5;
            if (placed) {
                const auto sub = Least(inner, depth + 1);
                n.bytes = AddCapped(n.bytes, AddCapped(cReferenceBytes, sub.bytes));
                n.ents = AddCapped(n.ents, sub.ents);
                n.extras = AddCapped(n.extras, sub.extras);
            }
            continue;
        }
        // Nested drawings are left out: the chain may change what they hold.
        const bool nested = e.typ == EX_ELEVATION || e.typ == EX_CROSSSECTION;
        n.bytes = AddCapped(n.bytes, static_cast<int64_t>(sizeof(tCadRealEnt) + 2 * sizeof(uint64_t)) +
                                         (nested ? 0 : AttachedBytes(e)));
        n.ents = AddCapped(n.ents, 1);
        n.extras = AddCapped(n.extras, 1);
    }
    tAccess::Least()[block] = n;
    return n;
}

bool tExpansion::Place(const tCadRealEnt& refH, const tCadExtraEnt& refE, std::size_t level) {
    const auto& ref = refE.blockref;
    const std::string name = ref.blockbez.Str();
    tAccess::Charge(cReferenceBytes, fSource, ref.xdataents ? std::string() : name);
    const tCadArray* block = nullptr;
    tKoord base;
    if (ref.xdataents)
        block = ref.xdataents;  // its own entities, read in place, base point (0, 0)
    else
        block = FindBlock(name, base);
    if (!block) return Fail("Block nicht gefunden", name);
    // Factors from a file: a zero factor would collapse the block, so the reference is skipped.
    if (std::fabs(ref.blockfakx) < 1e-5 || std::fabs(ref.blockfaky) < 1e-5 || !std::isfinite(ref.blockfakx) ||
        !std::isfinite(ref.blockfaky))
        return Fail("BlockFakX/Y ungültig", name);
    if (!ref.xdataents) {
        if (std::any_of(tExpanding.begin(), tExpanding.end(), [&](const auto& x) { return x.block == block; }))
            return Fail("Block in sich selber eingebettet", name);
        if (static_cast<int32_t>(tExpanding.size()) >= cMaxBlockExpansionDepth)
            return Fail("Block zu tief verschachtelt", name);
    }
    // A turn from a file: whole turns are dropped, so that a huge angle cannot make a chain of
    // quarter turns beyond the chain's length.
    double turn = ref.blockdreh;
    if (!DropWholeTurns(turn)) return Fail("BlockDreh ungültig", name);
    // A reference whose blocks cannot fit is cut before anything is placed. One that fits gets
    // the room for what it places at least at once: a compound grown by doubling would hold up to
    // three times its entities while it moves them.
    if (level == 0) {
        const auto least = Least(block, tExpanding.size());
        if (least.bytes > tAccess::Left()) tAccess::Cut(ref.xdataents ? std::string() : name, fSource);
        fResult.Reserve(least.ents, least.extras);
    }
    tExpandScope scope(ref.xdataents ? std::string() : name, ref.xdataents ? nullptr : block);

    tUtilCompCad& chain = ChainAt(level);
    chain.ClearFuncs();
    bool append = false;
    if (std::fabs(1 - ref.blockfakx) >= 1e-5 || std::fabs(1 - ref.blockfaky) >= 1e-5) {
        chain.AddScale(false, false, ref.blockfakx, ref.blockfaky, base.X, base.Y);
        append = true;
    }
    if (std::fabs(turn) >= 1e-5) {
        chain.AddRotate(append, 0.05, turn, base.X, base.Y);
        append = append || chain.FuncCount() > 0;
    }
    chain.AddMove(append, ref.blockins.X - base.X, ref.blockins.Y - base.Y);

    for (int32_t i = 1; i <= block->GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        block->GetEntEx(i, h, e);
        h.mark = refH.mark;
        h.layer = refH.layer;
        h.block = refH.block;
        if (ref.blockcolvalid) SetEntColour(h, e, ref.blockcol);
        e.mark = refH.mark;
        if (h.typ == CAD_DELETED) continue;
        if (h.typ == CAD_EXTENDED && e.typ == EX_BLOCKREF) {
            const std::string inner = e.blockref.blockbez.Str();
            if (!inner.empty() && e.blockref.blockbez == ref.blockbez)
                return Fail("Block in sich selber eingebettet", inner);
            if (!Place(h, e, level + 1)) return Fail("Sub-Block nicht gefunden", inner);
            continue;
        }
        Add(h, e, level);
    }
    return true;
}

}  // namespace

namespace {
// What the machine can still give one operation's expansion, before the road's share.
int64_t UsableBytes(const os::tMemoryFacts& m) {
    int64_t room = -1;
    for (const int64_t r : {m.available, m.addressSpaceLeft, m.groupLeft})
        if (r >= 0) room = room < 0 ? r : std::min(room, r);
    if (room < 0) room = m.physical > 0 ? m.physical / 2 : int64_t{256} << 20;
    return room;
}

// The keeping road's share: the reader hands a reference out of its compound member by member, so
// a reference is held once besides the image. Read for painting in an optimised build, the site of
// 2,000,000 lines through one reference held 2.0 bytes for each byte charged, a paving site of
// 1,200,000 entities in one block 1.6, twenty facades of small references 1.1, 200,000 lines in one
// block 2.7 with its definition charged (a third of it the caller's copy of the file); paving 1.0
// (cHeldPerChargedByte assumes 3).
int64_t ForRoad(int64_t room, tExpansionRoad road) {
    return road == tExpansionRoad::Measuring ? room / 5 * cMeasuringRoomFifths : room / 4 * 3 / cHeldPerChargedByte;
}
}  // namespace

int64_t BlockExpansionBytesFor(const os::tMemoryFacts& m, tExpansionRoad road) { return ForRoad(UsableBytes(m), road); }

int64_t PlacedEntityBytes(const tCadRealEnt& h, const tCadExtraEnt& e) {
    if (h.typ != CAD_EXTENDED) return sizeof(tCadRealEnt);
    return static_cast<int64_t>(sizeof(tCadRealEnt)) + tCadExtraStore::RecordBytes(e) + AttachedBytes(e);
}

tBlockExpansionBudget::tBlockExpansionBudget(tExpansionRoad road) : fOuter(!tActive) {
    if (fOuter) tActive = &fOwn.emplace(road);
}

tBlockExpansionBudget::tBlockExpansionBudget(int64_t bytes) : fOuter(!tActive) {
    if (fOuter) tActive = &fOwn.emplace(bytes);
}

tBlockExpansionBudget::tBlockExpansionBudget(tBlockExpansionAccount& account) : fOuter(!tActive) {
    if (fOuter) tActive = &account;
}

tBlockExpansionBudget::~tBlockExpansionBudget() {
    if (fOuter) tActive = nullptr;
}

bool tBlockExpansionBudget::Exhausted() { return tActive && tActive->fExhausted; }

bool tBlockExpansionBudget::TakeCutReport() {
    if (!tActive) return true;
    return !std::exchange(tActive->fReported, true);
}

void tBlockExpansionBudget::Hold(int64_t bytes) {
    if (!tActive || bytes <= 0) return;
    tActive->fCharged = AddCapped(tActive->fCharged, bytes);
    tActive->fPeak = std::max(tActive->fPeak, tActive->fCharged);
}

int64_t tBlockExpansionBudget::Charged() { return tActive ? tActive->fCharged : 0; }

int64_t tBlockExpansionBudget::Peak() { return tActive ? tActive->fPeak : 0; }

tBlockExpansionGiveBack::tBlockExpansionGiveBack() : fAccount(tActive), fCharged(tActive ? tActive->fCharged : 0) {}

tBlockExpansionGiveBack::~tBlockExpansionGiveBack() {
    if (fAccount && fAccount == tActive) fAccount->fCharged = std::min(fAccount->fCharged, fCharged);
}

int64_t tBlockExpansionBudget::Bound() { return tActive ? tAccess::Active().fTotal : 0; }

namespace {
// What the machine gives an operation (UsableBytes) and when it was read: a reading serves the
// operations of a second.
int64_t gMachineBytes = 0;
std::chrono::steady_clock::time_point gMachineRead;
}  // namespace

int64_t tBlockExpansionBudget::DefaultBytes(tExpansionRoad road) {
    std::lock_guard<std::mutex> g(gDefaultLock);
    if (gDefaultBytes > 0) return gDefaultBytes;
    const auto now = std::chrono::steady_clock::now();
    if (gMachineBytes > 0 && now - gMachineRead <= std::chrono::seconds(1)) return ForRoad(gMachineBytes, road);
    const int64_t fresh = UsableBytes(gMemoryFacts ? gMemoryFacts() : os::MemoryFacts());
    gMachineRead = now;
    // The own heap and other programs move the figures a little all the time; a bound that moved
    // with them would cut one drawing at one place when it is measured and at another when saved.
    if (gMachineBytes <= 0 || fresh < gMachineBytes - gMachineBytes / 8 || fresh > gMachineBytes + gMachineBytes / 8)
        gMachineBytes = fresh;
    return ForRoad(gMachineBytes, road);
}

int64_t tBlockExpansionBudget::SetDefaultBytes(int64_t bytes) {
    std::lock_guard<std::mutex> g(gDefaultLock);
    return std::exchange(gDefaultBytes, std::max<int64_t>(bytes, 0));
}

void tBlockExpansionBudget::SetMemoryFacts(std::function<os::tMemoryFacts()> facts) {
    std::lock_guard<std::mutex> g(gDefaultLock);
    gMemoryFacts = std::move(facts);
    gMachineBytes = 0;
}

namespace {
thread_local bool tWatching = false;
thread_local uint32_t tWatchCalls = 0;
constexpr uint32_t cWatchEvery = 256;

// True when a small block comes from the system on a page of its own: the allocator's heap cannot
// grow any more. Read from the block's header where the allocator is glibc's (not under a
// sanitizer, whose allocator differs); elsewhere never.
bool SmallBlocksComeByThePage() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // Through a volatile pointer: the block must really be taken, not optimised away.
    static void* (*volatile allocate)(std::size_t) = std::malloc;
    void* p = allocate(64);
    if (!p) return true;
    std::size_t head = 0;
    std::memcpy(&head, static_cast<const char*>(p) - sizeof head, sizeof head);
    std::free(p);
    const std::size_t size = head & ~std::size_t{7};
    constexpr std::size_t cMapped = 2;  // the header's flag of a block mapped on its own
    return (head & cMapped) != 0 && size >= 4096 && size % 4096 == 0 && size <= (std::size_t{1} << 20);
#else
    return false;
#endif
}
}  // namespace

void TouchExtentThreadState();
void TouchCadArrayThreadState();

void PrepareThreadForDrawings() {
    (void)tExpanding.size();
    TouchExtentThreadState();
    TouchCadArrayThreadState();
}

tAllocatorWatch::tAllocatorWatch() : fOuter(!tWatching) {
    tWatching = true;
    tWatchCalls = 0;
}

tAllocatorWatch::~tAllocatorWatch() {
    if (fOuter) tWatching = false;
}

void tAllocatorWatch::Check() {
    if (!tWatching || ++tWatchCalls % cWatchEvery != 0) return;
    if (SmallBlocksComeByThePage()) throw std::bad_alloc();
}

tBlockExpansionDrawing::tBlockExpansionDrawing(const std::string& drawing) : fOuter(tDrawing) { tDrawing = &drawing; }

tBlockExpansionDrawing::~tBlockExpansionDrawing() { tDrawing = fOuter; }

const std::string& tBlockExpansionDrawing::NameOf(const tCadArray& source) {
    return tDrawing && !tDrawing->empty() ? *tDrawing : source.GetName();
}

EBlockExpansionLimit BlockExpansionOutOfMemory(const std::string& block, const std::string& drawing) {
    tAccess::Exhaust();
    if (block.empty())
        return EBlockExpansionLimit("Lesen abgebrochen: die Zeichnung \"" + drawing +
                                    "\" braucht mehr Speicher, als der Rechner hat");
    return EBlockExpansionLimit("Blockauflösung abgebrochen: Block \"" + block + "\" der Zeichnung \"" + drawing +
                                "\" braucht mehr Speicher, als der Rechner dafür hat");
}

void ReportBlockExpansionCut(const std::string& drawing, const EBlockExpansionLimit& x) {
    if (!tBlockExpansionBudget::TakeCutReport()) return;
    const std::string text = "Die Zeichnung \"" + drawing + "\" wird nicht ganz gezeigt. " + x.Message();
    DebugLog("tCadArray: " + text, 0);
    ShowInfoMessage(text, 0);
}

tCompCad::tCompCad(const std::string& arrayName) : tUtilCompCad(arrayName) {}

tCompCad::tCompCad(CloneTag, const tCadArray& source) : tUtilCompCad(CloneTag{}, source) {
    if (auto* c = dynamic_cast<const tCompCad*>(&source)) {
        name = c->name;
        id = c->id;
    }
}

std::unique_ptr<tCadArray> tCompCad::ExtractLayers(const tLayerSet& layers) {
    auto out = std::make_unique<tCompCad>(CloneTag{}, *this);
    for (int32_t i = GetSize(); i >= 1; --i)
        if (!layers.test(GetEntPtr(i)->layer)) out->DeleteEnt(i);
    return out;
}

void tCompCad::AddBlocksToTarget(tCadArray& target) {
    for (const auto& b : BlockList()) {
        const std::string n = b.name.Str();
        tKoord ins;
        if (target.FindBlock(n, ins)) continue;
        // The copy's nested references name blocks of the target's list, which outlives this one.
        auto copy = GetNewBlockEnts(b.drawing);
        copy->SetBlockList(&target.BlockList());
        target.AddBlock(n, b.insp, std::move(copy));
    }
}

std::unique_ptr<tCadArray> tCompCad::GetNewBlockEnts(const tCadArray* drawing) {
    if (drawing) return std::make_unique<tCompCad>(CloneTag{}, *drawing);
    auto c = std::make_unique<tCompCad>("BLOCKCC");
    c->SetExtentValid(false);
    c->SetBlockList(&BlockList());
    return c;
}

std::unique_ptr<tCadArray> tCompCad::SolveBlockEnts(const tCadRealEnt& h, const tCadExtraEnt& e, bool report) {
    return ExpandBlockReference(*this, h, e, report);
}

std::unique_ptr<tCompCad> ExpandBlockReference(tCadArray& source, const tCadRealEnt& refH, const tCadExtraEnt& refE,
                                               bool report) {
    std::optional<tBlockExpansionBudget> ownBudget;
    if (!tActive) ownBudget.emplace();
    auto result = std::make_unique<tCompCad>("BLOCKCC");
    tExpansion expansion(source, report, *result);
    const int64_t charged = tAccess::Charged();
    try {
        if (!expansion.Place(refH, refE, 0)) return nullptr;
    } catch (const EBlockExpansionLimit&) {
        tAccess::Charged() = charged;  // what it placed goes with the compound
        throw;
    } catch (const std::bad_alloc&) {
        // The machine gave less than the bound allowed: a cut like the budget's, the compound
        // freed before it is told.
        tAccess::Charged() = charged;
        result.reset();
        const std::string name = !tExpanding.empty()      ? tExpanding.front().name
                                 : refE.blockref.xdataents ? std::string()
                                                           : refE.blockref.blockbez.Str();
        throw BlockExpansionOutOfMemory(name, tBlockExpansionDrawing::NameOf(source));
    }
    return result;
}

// ---- tCompCadList -------------------------------------------------------------------------------

void tCompCadList::First() {
    if (blocks.empty()) {
        current = nullptr;
        currentIndex = -1;
    } else {
        current = blocks.front();
        currentIndex = 1;
    }
    entIndex = 0;
}

bool tCompCadList::NextEnt(tCadRealEnt& h, tCadExtraEnt& e) {
    if (!current) return false;
    ++entIndex;
    while (current->GetSize() < entIndex) {
        entIndex = 1;
        if (currentIndex >= Count()) {
            current = nullptr;
            currentIndex = -1;
            return false;
        }
        current = blocks[static_cast<std::size_t>(currentIndex++)];
    }
    current->GetEntEx(entIndex, h, e);
    return true;
}

void tCompCadList::CalcExtent(tCADRealHead& out) {
    tBlockExpansionBudget budget;  // one for all the blocks
    extent = tCADRealHead{};
    InitExtent(extent);
    for (tCompCad* b : blocks) {
        tCADRealHead x;
        b->GetExtent(x);
        MergeHead(extent, x);
        extent.Anzahl += x.Anzahl;
    }
    out = extent;
}

}  // namespace quor
