#include "cad/CompCad.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "base/winlog.h"
#include "cad/CAD.Routines.h"
#include "cad/CadText.h"
#include "platform/os/Streams.h"

namespace quor {

namespace {

// The block names being expanded on this thread, outermost first: a name met again is a block
// that embeds itself through a cycle.
thread_local std::vector<std::string> tExpanding;

struct tExpandScope {
    explicit tExpandScope(const std::string& name) { tExpanding.push_back(name); }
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
std::atomic<int64_t> gDefaultUnits{cMaxBlockExpansionUnits};

// The units one placed entity costs: itself and what it carries.
int64_t PlacementUnits(const tCadRealEnt& h, const tCadExtraEnt& e) {
    if (h.typ != CAD_EXTENDED) return 1;
    int64_t n = 0;
    switch (e.typ) {
        case EX_POLYGON:
        case EX_POLYOUTLINE: n = e.polygon.poly ? static_cast<int64_t>(e.polygon.poly->size()) : 0; break;
        case EX_TEXT:
        case EX_BIGTEXT:
        case EX_NAMEDTEXT: n = e.text.bigtext ? e.text.bigtext->LineCount() : 0; break;
        case EX_AREA: n = e.area.berblob ? e.area.berblob->Size() / 64 : 0; break;
        case EX_BLOCKREF: n = e.blockref.xdataents ? e.blockref.xdataents->GetSize() : 0; break;
        case EX_FILM: n = e.film.finfo ? static_cast<int64_t>(e.film.finfo->size()) : 0; break;
        case EX_ELEVATION: n = e.Elevation.fElements ? e.Elevation.fElements->GetSize() : 0; break;
        case EX_CROSSSECTION: n = e.CrossSection.fElements ? e.CrossSection.fElements->GetSize() : 0; break;
        default: break;
    }
    return 1 + n;
}

// Takes the units of one placement from the budget, or ends the expansion.
void Charge(const tCadRealEnt& h, const tCadExtraEnt& e, const tCadArray& source) {
    const int64_t units = PlacementUnits(h, e);
    if (!tBudget.exhausted && units <= tBudget.left) {
        tBudget.left -= units;
        return;
    }
    tBudget.exhausted = true;
    tBudget.left = 0;
    const std::string block = tExpanding.empty() ? std::string() : tExpanding.front();
    throw EBlockExpansionLimit("Blockauflösung abgebrochen: mehr als " + std::to_string(tBudget.total) +
                               " Elemente für Block \"" + block + "\" der Zeichnung \"" + source.GetName() + "\"");
}

}  // namespace

tBlockExpansionBudget::tBlockExpansionBudget(int64_t units) : fOuter(!tBudget.active) {
    if (fOuter) tBudget = tBudgetState{true, false, units, units};
}

tBlockExpansionBudget::~tBlockExpansionBudget() {
    if (fOuter) tBudget = tBudgetState{};
}

bool tBlockExpansionBudget::Exhausted() { return tBudget.exhausted; }

int64_t tBlockExpansionBudget::DefaultUnits() { return gDefaultUnits.load(std::memory_order_relaxed); }

void tBlockExpansionBudget::SetDefaultUnits(int64_t units) { gDefaultUnits.store(units, std::memory_order_relaxed); }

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
    const auto& ref = refE.blockref;
    const std::string name = ref.blockbez.Str();
    auto fail = [&](const std::string& msg) -> std::unique_ptr<tCompCad> {
        LogBlock(msg, name);
        if (report) return std::move(result);
        return nullptr;
    };

    std::unique_ptr<tCadArray> owned;
    const tCadArray* block = nullptr;
    tKoord base;
    if (ref.xdataents) {
        owned = std::make_unique<tCadArray>(tCadArray::CloneTag{}, *ref.xdataents);
        block = owned.get();
    } else {
        block = source.FindBlock(name, base);
    }
    if (!block) return fail("Block nicht gefunden");
    // Factors from a file: a zero factor would collapse the block, so the reference is skipped.
    if (std::fabs(ref.blockfakx) < 1e-5 || std::fabs(ref.blockfaky) < 1e-5 || !std::isfinite(ref.blockfakx) ||
        !std::isfinite(ref.blockfaky))
        return fail("BlockFakX/Y ungültig");
    if (!ref.xdataents) {
        if (std::find(tExpanding.begin(), tExpanding.end(), name) != tExpanding.end())
            return fail("Block in sich selber eingebettet");
        if (static_cast<int32_t>(tExpanding.size()) >= cMaxBlockExpansionDepth)
            return fail("Block zu tief verschachtelt");
    }
    tExpandScope scope(ref.xdataents ? std::string() : name);

    bool append = false;
    if (std::fabs(1 - ref.blockfakx) >= 1e-5 || std::fabs(1 - ref.blockfaky) >= 1e-5) {
        result->AddScale(false, false, ref.blockfakx, ref.blockfaky, base.X, base.Y);
        append = true;
    }
    // A turn from a file: whole turns are dropped, so that a huge angle cannot make a chain of
    // quarter turns beyond the chain's length.
    double turn = ref.blockdreh;
    if (!DropWholeTurns(turn)) return fail("BlockDreh ungültig");
    if (std::fabs(turn) >= 1e-5) {
        result->AddRotate(append, 0.05, turn, base.X, base.Y);
        append = append || result->FuncCount() > 0;
    }
    result->AddMove(append, ref.blockins.X - base.X, ref.blockins.Y - base.Y);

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
            if (!inner.empty() && e.blockref.blockbez == ref.blockbez) {
                LogBlock("Block in sich selber eingebettet", inner);
                if (report) return result;
                return nullptr;
            }
            std::unique_ptr<tCadArray> sub = source.IsBlockObject() ? source.SolveBlockEnts(h, e, report)
                                                                     : ExpandBlockReference(source, h, e, report);
            auto* subc = dynamic_cast<tCompCad*>(sub.get());
            if (!subc) {
                LogBlock("Sub-Block nicht gefunden", inner);
                if (report) return result;
                return nullptr;
            }
            tCadFuncs buffer{};
            int16_t n = 0;
            result->GetFuncs(n, buffer);
            subc->SetFuncs(n, buffer);
            subc->ApplyToEnts();
            for (int32_t j = 1; j <= subc->GetSize(); ++j) {
                tCadRealEnt sh;
                tCadExtraEnt se;
                subc->GetEntEx(j, sh, se);
                sh.mark = refH.mark;
                se.mark = refH.mark;
                Charge(sh, se, source);
                CopyCadEntData(sh, se, false);
                result->AddEnt(sh, se);
            }
            continue;
        }
        Charge(h, e, source);
        CopyCadEntData(h, e, false);
        result->ApplyTransformChain(h, e);
        result->AddEnt(h, e);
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
