#pragma once
// The block object: a drawing with a transformation chain, a name and an id. It gives bodies to
// the block operations a plain drawing array leaves abstract, above all the expansion of a block
// reference into a compound of placed entities, nested references included. tCompCadList walks
// the entities of several blocks as one sequence.
//
// Block references come from files: a missing block or sub-block, invalid factors, a block that
// embeds itself directly or through a cycle are skipped with a debug-log line, never the fatal
// hook. With report the compound built so far is returned, without it nullptr. An expansion past
// the budget (tBlockExpansionBudget) raises EBlockExpansionLimit whatever report says, and holds
// nothing of what it placed.
// Nested references place their entities straight into the one compound, each transformed by the
// chains of the references it lies in, innermost first: an entity is copied and charged once, and
// the time of an expansion is proportional to what it places.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Exception.h"
#include "cad/UtilCompCad.h"
#include "platform/os/ProcessInfo.h"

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
// once, at what it holds in a drawing array (PlacedEntityBytes); every reference expanded is
// charged cReferenceBytes besides, for the work of placing it even when it places nothing. A road
// that frees each compound before it expands the next reference (measuring, the head of a save)
// gets its charge back with the compound (tBlockExpansionGiveBack): it is charged for the one
// reference it holds, and only a reference larger than the room on its own is cut. The
// bound comes from the machine (BlockExpansionBytesFor), read once an operation, when its first
// reference is expanded: what a user's drawing places opens whole while the machine can hold it. A
// reference whose blocks place more than is left is cut before anything is placed: what its
// blocks would place at least is known from the blocks themselves, whatever the number of levels
// and placements, so blocks that place each other many times are stopped at once, in the memory
// the drawing itself takes. A reference whose blocks turn out to place more while they are placed
// ends there and gives its bytes back. Either way the entities after it are read and later
// references are placed as far as they fit.
//
// The charge of expanding one reference, apart from what it places: its lookup, chain and nesting
// check take about the time of placing a few small entities.
inline constexpr int64_t cReferenceBytes = 256;

// What an operation that keeps what it places (an image read for painting, a compound handed to
// a caller) holds at most for every byte its expansion is charged, measured on drawings of lines,
// rectangles and texts: the placed entities in a compound or an image, the splitter's copies on
// their way into an image, the allocator's own share.
inline constexpr int64_t cHeldPerChargedByte = 3;

// The share of the room, in fifths, that an operation freeing each reference's compound before it
// expands the next (measuring, the head of a save) may be charged. It holds one compound, reserved
// whole before it is filled, and that holds about what it is charged, measured with an optimised
// build in memory groups: a site of 2,000,000 lines in one block, charged 110 MB, raised the
// group by 107 MB; a paving site of 1,200,000 entities, charged 237 MB, by 241 MB. A fifth of the
// room stays free beside it for the rest of the program and the allocator's share.
inline constexpr int64_t cMeasuringRoomFifths = 4;

// Which kind of operation a budget serves.
enum class tExpansionRoad { Keeping, Measuring };

// The bytes one operation's block expansion may take on a machine with these facts: what the
// machine can still give this process (the least of what is available, of the room left under
// its address-space limit and under its control groups' limits; half the physical memory when
// none is known, 256 MB when nothing is). An operation that keeps what it places gets that less a
// quarter kept for the rest of the program and for other programs, divided by what it holds for
// each byte charged; a measuring one cMeasuringRoomFifths of it.
int64_t BlockExpansionBytesFor(const os::tMemoryFacts& m, tExpansionRoad road = tExpansionRoad::Keeping);

// What a placed entity holds in a drawing array: its header, its extended record as the array
// keeps it, and the objects that hang off the record.
int64_t PlacedEntityBytes(const tCadRealEnt& h, const tCadExtraEnt& e);

// Raised by an expansion that would go past the budget; names the block and the drawing.
class EBlockExpansionLimit : public Exception {
public:
    using Exception::Exception;
};

// The budget of one operation. An operation that runs in pieces (a reader handing out one entity a
// call) keeps one and opens a scope on it for every piece.
class tBlockExpansionAccount {
public:
    // The bound of the machine for road, read when first needed.
    explicit tBlockExpansionAccount(tExpansionRoad road = tExpansionRoad::Keeping) : fRoad(road) {}
    explicit tBlockExpansionAccount(int64_t bytes) : fBound(true), fTotal(bytes) {}

private:
    friend class tBlockExpansionBudget;
    friend class tBlockExpansionGiveBack;
    friend struct tBlockExpansionAccess;
    struct tLeast {
        int32_t size = 0;
        int64_t bytes = 0;
        int64_t ents = 0, extras = 0;  // entities and extended records placed at least
    };
    tExpansionRoad fRoad = tExpansionRoad::Keeping;
    bool fBound = false;  // fTotal read
    bool fExhausted = false;
    bool fReported = false;
    int64_t fTotal = 0;
    int64_t fCharged = 0;
    int64_t fPeak = 0;  // the most charged at once
    // What the blocks met place at least (by block drawing; its size tells a block that changed).
    std::unordered_map<const tCadArray*, tLeast> fLeast;
};

// While alive, every block expansion on this thread draws on one budget (measuring, saving or
// reading a whole drawing); a scope opened inside another shares the outer one's budget. An
// expansion outside any scope has a budget of its own.
class tBlockExpansionBudget {
public:
    // DefaultBytes(road), read when the first reference is expanded. A measuring road frees
    // each compound before it expands the next reference (tBlockExpansionGiveBack).
    explicit tBlockExpansionBudget(tExpansionRoad road = tExpansionRoad::Keeping);
    explicit tBlockExpansionBudget(int64_t bytes);
    // A scope on an operation's budget (unless a scope is open already).
    explicit tBlockExpansionBudget(tBlockExpansionAccount& account);
    ~tBlockExpansionBudget();
    tBlockExpansionBudget(const tBlockExpansionBudget&) = delete;
    tBlockExpansionBudget& operator=(const tBlockExpansionBudget&) = delete;
    // True once an expansion in this budget was cut.
    static bool Exhausted();
    // True for the first caller after a cut in this thread's scope (always outside a scope): the
    // one that tells the user, so that a cut is told once an operation.
    static bool TakeCutReport();
    // The budget of a scope opened without one: what SetDefaultBytes set, else
    // BlockExpansionBytesFor(the machine's memory facts, road). A reading is used again for a
    // second, and a new one that differs from the last by less than an eighth keeps it, so that
    // the operations of one run on one drawing (its extent, the head of its save) cut it alike.
    static int64_t DefaultBytes(tExpansionRoad road = tExpansionRoad::Keeping);
    // Sets the default (0: derived from the machine again); returns the one set before.
    static int64_t SetDefaultBytes(int64_t bytes);
    // The machine's memory facts as block expansion sees them (empty: os::MemoryFacts).
    static void SetMemoryFacts(std::function<os::tMemoryFacts()> facts);
    // Charges what an operation holds beside what it places while it places (a reader's block
    // definitions), never cutting it: later expansions have that much less (nothing outside a scope).
    static void Hold(int64_t bytes);
    // What the budget of this thread's open scope has charged so far (0 outside a scope).
    static int64_t Charged();
    // The most it had charged at once (0 outside a scope).
    static int64_t Peak();
    // The bound of this thread's open scope, read now if it was not yet (0 outside a scope).
    static int64_t Bound();

private:
    std::optional<tBlockExpansionAccount> fOwn;  // the budget of an outer scope without one given
    bool fOuter;
};

// While alive, remembers what this thread's budget has charged; at its end gives back what was
// charged since: for a road whose compound is freed before the next reference is expanded, so
// that it is charged for what it holds. Declare it before the compound, which goes first.
class tBlockExpansionGiveBack {
public:
    tBlockExpansionGiveBack();
    ~tBlockExpansionGiveBack();
    tBlockExpansionGiveBack(const tBlockExpansionGiveBack&) = delete;
    tBlockExpansionGiveBack& operator=(const tBlockExpansionGiveBack&) = delete;

private:
    tBlockExpansionAccount* fAccount;
    int64_t fCharged;
};

// While alive, a cut on this thread names drawing (the drawing the user opened) instead of the
// block list the expansion resolves names in; scopes nest, the innermost names.
class tBlockExpansionDrawing {
public:
    explicit tBlockExpansionDrawing(const std::string& drawing);
    ~tBlockExpansionDrawing();
    tBlockExpansionDrawing(const tBlockExpansionDrawing&) = delete;
    tBlockExpansionDrawing& operator=(const tBlockExpansionDrawing&) = delete;
    // The name a cut of source gives its drawing.
    static const std::string& NameOf(const tCadArray& source);

private:
    const std::string* fOuter;
};

// While alive on a thread, a road that may run to the end of memory (a paint) stops there at once:
// once the allocator can no longer grow its heap it hands out even small blocks a page at a time
// from the system and gives each back at once, so that every entity costs system calls and the
// road crawls for minutes. Check, sampled every few hundred calls, raises std::bad_alloc then, as
// a failed allocation would, so that the road is cut and told.
class tAllocatorWatch {
public:
    tAllocatorWatch();
    ~tAllocatorWatch();
    tAllocatorWatch(const tAllocatorWatch&) = delete;
    tAllocatorWatch& operator=(const tAllocatorWatch&) = delete;
    static void Check();

private:
    bool fOuter;
};

// Registers this thread's state of the drawing code while memory is there: the system ends a
// program whose thread-local state cannot be registered later, at the end of memory.
void PrepareThreadForDrawings();

// The cut of an operation whose allocation failed while it placed or handed out block (empty:
// outside any block) of drawing: marks this thread's budget exhausted and names both.
EBlockExpansionLimit BlockExpansionOutOfMemory(const std::string& block, const std::string& drawing);

// Tells the user, once an operation, that block expansion cut drawing (a debug-log line and the
// base layer's info message).
void ReportBlockExpansionCut(const std::string& drawing, const EBlockExpansionLimit& x);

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
