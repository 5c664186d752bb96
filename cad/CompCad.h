#pragma once
// The block object: a drawing with a transformation chain, a name and an id. It gives bodies to
// the block operations a plain drawing array leaves abstract, above all the expansion of a block
// reference into a compound of placed entities, nested references included. tCompCadList walks
// the entities of several blocks as one sequence.
//
// Block references come from files: a missing block or sub-block, invalid factors, a block that
// embeds itself directly or through a cycle are skipped with a debug-log line, never the fatal
// hook. With report the compound built so far is returned, without it nullptr. An expansion past
// the budget (tBlockExpansionBudget) raises EBlockExpansionLimit whatever report says.
// Nested references place their entities straight into the one compound, each transformed by the
// chains of the references it lies in, innermost first: an entity is copied and charged once, and
// the time of an expansion is proportional to what it places.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "cad/UtilCompCad.h"

namespace quor {

class tCompCad : public tUtilCompCad {
public:
    explicit tCompCad(const std::string& arrayName);  // Init
    // InitCopy: a clone of source (its blocks' drawings become block objects), name and id copied.
    tCompCad(CloneTag, const tCadArray& source);

    bool TestOption(uint8_t value) const override { return value == 0 || value == 1; }
    std::unique_ptr<tCadArray> ExtractLayers(const tLayerSet& layers) override;
    // Copies every block of this object's list that target does not have yet.
    void AddBlocksToTarget(tCadArray& target);
    std::unique_ptr<tCadArray> GetNewBlockEnts(const tCadArray* drawing) override;
    std::unique_ptr<tCadArray> SolveBlockEnts(const tCadRealEnt& h, const tCadExtraEnt& e, bool report) override;
    bool IsBlockObject() const override { return true; }

    int32_t id = 0;
    std::string name;  // at most 50 bytes
    double scale = 1.0;
};

// A new compound "BLOCKCC" holding the referenced block's entities placed by the reference, or
// nullptr. source's block list resolves the names.
std::unique_ptr<tCompCad> ExpandBlockReference(tCadArray& source, const tCadRealEnt& h, const tCadExtraEnt& e,
                                               bool report);

// Blocks nest at most this deep in one expansion; deeper references are skipped with a log line.
inline constexpr int32_t cMaxBlockExpansionDepth = 64;

// What block expansion may place and hold in one operation on a drawing (measuring it, saving it
// with its head, reading it for painting), in bytes: every entity placed into a compound is charged
// once, with the points, text pages, area data and nested drawings it carries, at the size it has
// in memory; every reference expanded is charged cReferenceBytes besides, for the work of placing
// it even when it places nothing. Real drawings place some million entities at most (a line holds
// 52 bytes, a four-point polygon about 600): eight facades of 36,000 entities need about 100 MB,
// two million lines about 110 MB. A drawing of blocks that place each other several times stops
// here, within a few seconds: the entities an operation holds stay below this bound (an
// optimised build measured 307 MB resident in all for a drawing that would hold 1 GB); a
// reference's entities on their way into an image for painting hold their records twice for a
// moment, so reading one reference that places nearly this much may briefly take up to twice it.
inline constexpr int64_t cMaxBlockExpansionBytes = int64_t{256} << 20;
// The charge of expanding one reference, apart from what it places: its lookup, chain and nesting
// check take about the time of placing a few small entities. Real drawings expand a reference for
// every hundred or so entities placed; blocks nested 30 deep that place each other twice expand
// two for every line and stop here after about a million references.
inline constexpr int64_t cReferenceBytes = 256;

// Raised by an expansion that would go past the budget; names the block and the drawing.
class EBlockExpansionLimit : public Exception {
public:
    using Exception::Exception;
};

// While alive, every block expansion on this thread draws on one budget (measuring, saving or
// reading a whole drawing); a scope opened inside another shares the outer one's budget. An
// expansion outside any scope has a budget of its own.
class tBlockExpansionBudget {
public:
    explicit tBlockExpansionBudget(int64_t bytes = DefaultBytes());
    ~tBlockExpansionBudget();
    tBlockExpansionBudget(const tBlockExpansionBudget&) = delete;
    tBlockExpansionBudget& operator=(const tBlockExpansionBudget&) = delete;
    // True once an expansion in this budget was stopped.
    static bool Exhausted();
    // The budget of a scope opened without one: cMaxBlockExpansionBytes unless a test set less.
    static int64_t DefaultBytes();
    static void SetDefaultBytes(int64_t bytes);
    // What the budget of this thread's open scope has charged so far (0 outside a scope).
    static int64_t Charged();

private:
    bool fOuter;
};

// Walks the entities of several blocks (not owned) as one sequence.
struct tCompCadList {
    tCompCad* current = nullptr;
    int32_t currentIndex = -1;  // 1-based index in blocks; -1 when none
    int32_t entIndex = 0;
    tCADRealHead extent;
    std::vector<tCompCad*> blocks;

    int32_t Count() const { return static_cast<int32_t>(blocks.size()); }
    void First();
    bool NextEnt(tCadRealEnt& h, tCadExtraEnt& e);
    tCompCad* Current() const { return current; }
    bool Finished() const { return current == nullptr; }
    void CalcExtent(tCADRealHead& out);
};

}  // namespace quor
