#include "cad/CompCad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/winlog.h"
#include "cad/CAD.Routines.h"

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

}  // namespace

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
    if (!std::isfinite(ref.blockdreh)) return fail("BlockDreh ungültig");
    const double turn = std::fmod(ref.blockdreh, 2 * std::numbers::pi);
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
                CopyCadEntData(sh, se, false);
                result->AddEnt(sh, se);
            }
            continue;
        }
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
