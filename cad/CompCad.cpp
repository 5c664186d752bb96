#include "cad/CompCad.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/winlog.h"
#include "cad/CAD.Routines.h"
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

// The budget of the outermost open tBlockExpansionBudget on this thread.
struct tBudgetState {
    bool active = false;
    bool exhausted = false;
    int64_t left = 0;
    int64_t total = 0;
};
thread_local tBudgetState tBudget;
std::atomic<int64_t> gDefaultBytes{cMaxBlockExpansionBytes};

int64_t HeldBytes(const tCadArray* a);

template <class T>
int64_t VectorBytes(const std::vector<T>* v) {
    return v ? static_cast<int64_t>(sizeof(*v) + v->size() * sizeof(T)) : 0;
}

// The memory one entity holds in a drawing array: its header, its extended record and what hangs
// off that record.
int64_t EntBytes(const tCadRealEnt& h, const tCadExtraEnt& e) {
    int64_t n = sizeof(tCadRealEnt);
    if (h.typ != CAD_EXTENDED) return n;
    n += sizeof(tCadExtraEnt);
    switch (e.typ) {
        case EX_POLYGON:
        case EX_POLYOUTLINE:
            n += VectorBytes(e.polygon.poly);
            break;
        case EX_TEXT:
        case EX_BIGTEXT:
        case EX_NAMEDTEXT:
            if (e.text.bigtext)
                n += static_cast<int64_t>(sizeof(tcadtext) + e.text.bigtext->Pages().size() * sizeof(tCadTextPage));
            break;
        case EX_AREA:
            if (e.area.berblob) n += static_cast<int64_t>(sizeof(*e.area.berblob)) + e.area.berblob->Size();
            break;
        case EX_BLOCKREF: n += HeldBytes(e.blockref.xdataents); break;
        case EX_FILM: n += VectorBytes(e.film.finfo); break;
        case EX_ELEVATION: n += HeldBytes(e.Elevation.fElements); break;
        case EX_CROSSSECTION: n += HeldBytes(e.CrossSection.fElements); break;
        default: break;
    }
    return n;
}

int64_t HeldBytes(const tCadArray* a) {
    if (!a) return 0;
    int64_t n = sizeof(tCadArray);
    for (int32_t i = 1; i <= a->GetSize(); ++i) {
        const tCadRealEnt& h = *a->GetEntPtr(i);
        n += h.typ == CAD_EXTENDED && h.extraent >= 1 && h.extraent <= a->ExtraCount()
                 ? EntBytes(h, a->ExtraAt(h.extraent))
                 : static_cast<int64_t>(sizeof(tCadRealEnt));
    }
    return n;
}

// Takes bytes from the budget, or ends the expansion.
void Charge(int64_t bytes, const tCadArray& source) {
    if (!tBudget.exhausted && bytes <= tBudget.left) {
        tBudget.left -= bytes;
        return;
    }
    tBudget.exhausted = true;
    tBudget.left = 0;
    const std::string block = tExpanding.empty() ? std::string() : tExpanding.front().name;
    throw EBlockExpansionLimit("Blockauflösung abgebrochen: mehr als " + std::to_string(tBudget.total >> 20) +
                               " MB für Block \"" + block + "\" der Zeichnung \"" + source.GetName() + "\"");
}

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
    Charge(EntBytes(h, e), fSource);
    CopyCadEntData(h, e, false);
    for (std::size_t k = level + 1; k-- > 0;) {
        ChainAt(k).ApplyTransformChain(h, e);
        // An entity of a nested block was added to that block's compound before the outer chains.
        if (k == level && level > 0 && h.pat > 10) h.pat = 3;
    }
    fResult.AddEnt(h, e);
}

bool tExpansion::Place(const tCadRealEnt& refH, const tCadExtraEnt& refE, std::size_t level) {
    Charge(cReferenceBytes, fSource);
    const auto& ref = refE.blockref;
    const std::string name = ref.blockbez.Str();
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

tBlockExpansionBudget::tBlockExpansionBudget(int64_t bytes) : fOuter(!tBudget.active) {
    if (fOuter) tBudget = tBudgetState{true, false, bytes, bytes};
}

tBlockExpansionBudget::~tBlockExpansionBudget() {
    if (fOuter) tBudget = tBudgetState{};
}

bool tBlockExpansionBudget::Exhausted() { return tBudget.exhausted; }

int64_t tBlockExpansionBudget::Charged() { return tBudget.active ? tBudget.total - tBudget.left : 0; }

int64_t tBlockExpansionBudget::DefaultBytes() { return gDefaultBytes.load(std::memory_order_relaxed); }

void tBlockExpansionBudget::SetDefaultBytes(int64_t bytes) { gDefaultBytes.store(bytes, std::memory_order_relaxed); }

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
    if (!tBudget.active) ownBudget.emplace();
    auto result = std::make_unique<tCompCad>("BLOCKCC");
    tExpansion expansion(source, report, *result);
    if (!expansion.Place(refH, refE, 0)) return nullptr;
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
