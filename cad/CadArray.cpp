/*
 * Holds a drawing as a list of entity heads plus a separate list of extra records, which extended
 * entities reach through a 1-based index in their head. Extra records carry raw pointers, so
 * reading an entity gives a shallow copy, and a deep copy has to be made before that entity goes
 * into another array. Blocks live in a list that an array either owns or borrows, and the drawings
 * of blocks share the list of the array they belong to. Copying entities between arrays appends
 * them first, then imports the blocks they refer to, then the textures. The extent is kept up to
 * date while entities are appended, marked invalid by other changes, and measured again when next
 * asked for.
 */
#include "cad/CadArray.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/Basics.CodeTables.h"
#include "base/Exception.h"
#include "base/winlog.h"
#include "cad/CadFatal.h"
#include "cad/CadGeometry.h"
#include "cad/CadLoader.h"
#include "cad/CompCad.h"
#include "cad/VecCad.h"
#include "cad/CadObjectStore.h"
#include "cad/CadText.h"
#include "files/OpenArr.h"
#include "files/tFile.h"
#include "platform/os/Streams.h"

namespace quor {

// SimpleUpdHead reads this pointer on each call, so a replacement takes effect at once; with null
// it calls MeasureExtendedExtent directly.
tExtendedExtentMeasure ExtendedExtentMeasure = MeasureExtendedExtent;

namespace {

const tCadExtraEnt& NoExtra() {
    static const tCadExtraEnt e = [] {
        tCadExtraEnt r;
        r.typ = EX_NONE;
        return r;
    }();
    return e;
}

// Takes the pointer by reference and nulls it, so a second call on the same record does nothing.
template <class T>
void DeleteNull(T*& p) {
    delete p;
    p = nullptr;
}

template <class T>
T* CopyOf(const T* p) {
    return p ? new T(*p) : nullptr;
}

// Copies the whole buffer whatever the source's position is, and leaves the copy at position 0.
// The cast only serves to read size and memory; the source is not changed.
os::TMemoryStream* CopyStream(const os::TMemoryStream* s) {
    if (!s) return nullptr;
    auto* c = new os::TMemoryStream;
    auto& src = const_cast<os::TMemoryStream&>(*s);
    if (src.Size() > 0) c->Write(src.Memory(), static_cast<int32_t>(src.Size()));
    c->SetPosition(0);
    return c;
}

tOpenArray* CopyOpenArray(const tOpenArray* a) { return a ? new tOpenArray(tOpenArray::CloneTag{}, *a) : nullptr; }

// Drawings hanging off records are block objects, so that references inside them can be expanded.
tCadArray* CopyDrawing(const tCadArray* a) { return a ? new tCompCad(tCadArray::CloneTag{}, *a) : nullptr; }

// Names of blocks are kept in the system code page.
std::string ToAnsi(const std::string& utf8) {
    // Utf8NextCodePoint moves i forward, so one pass of the loop handles one code point, not one
    // byte. A code point without a byte in the code page becomes '?', hence the result has one
    // byte per code point.
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        uint8_t b = '?';
        if (!CodePointToAnsiByte(Utf8NextCodePoint(utf8, i), b)) b = '?';
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// Four separate tests, no else: starting from the empty extent (minimum 1e308, maximum -1e308) the
// first point has to set both the minimum and the maximum. A NaN fails the comparisons and changes
// nothing.
void Widen(tCADRealHead& e, double x, double y) {
    if (x < e.Min_X) e.Min_X = x;
    if (y < e.Min_Y) e.Min_Y = y;
    if (x > e.Max_X) e.Max_X = x;
    if (y > e.Max_Y) e.Max_Y = y;
}

// Widen tests each corner against all four sides, so the two corners may come in either order.
void WidenBox(tCADRealHead& e, double minX, double minY, double maxX, double maxY) {
    Widen(e, minX, minY);
    Widen(e, maxX, maxY);
}

// Record numbers run from 1 to size. The throw stands after CadFatal because that call can return,
// and the caller would go on to index the vector.
void CheckIndex(int32_t n, int32_t size, const std::string& name) {
    if (n < 1 || n > size) {
        CadFatal("tOpenArray:GetEnt RecNo " + std::to_string(n) + ", Getsize: " + std::to_string(size), "Name: " + name);
        throw ERangeError("tCadArray: record " + std::to_string(n) + " outside 1.." + std::to_string(size));
    }
}

}  // namespace

// ---- attached objects ---------------------------------------------------------------------------

void FreeCadEntData(const tCadRealEnt& h, tCadExtraEnt& e) {
    // Only extended entities own anything, and e.typ decides which pointers are looked at. The
    // pointers are nulled in the e passed in; if that is a copy, the stored record still holds the
    // old ones and must be overwritten or removed next.
    if (h.typ != CAD_EXTENDED) return;
    switch (e.typ) {
        case EX_POLYGON: case EX_POLYOUTLINE:
            DeleteNull(e.polygon.poly);
            DeleteNull(e.polygon.pinfo);
            DeleteNull(e.polygon.fillents);
            DeleteNull(e.polygon.TextureReference);
            break;
        case EX_TEXT: case EX_BIGTEXT: case EX_NAMEDTEXT: DeleteNull(e.text.bigtext); break;
        case EX_AREA: DeleteNull(e.area.berblob); break;
        case EX_BLOCKREF: {
            auto& b = e.blockref;
            DeleteNull(b.xdataents);
            DeleteNull(b.xdatalongs);
            DeleteNull(b.xdatadoubs);
            DeleteNull(b.xdatabools);
            DeleteNull(b.xdatastrings);
            DeleteNull(b.xdatastreams);
            DeleteNull(b.xdata);
            break;
        }
        case EX_FILM: DeleteNull(e.film.finfo); break;
        case EX_ELEVATION: DeleteNull(e.Elevation.fElements); break;
        case EX_CROSSSECTION: DeleteNull(e.CrossSection.fElements); break;
        default: break;
    }
}

// Turns a shallow copy, as GetEntEx delivers it, into one that owns its data. On entry the
// pointers belong to the source, so they are replaced and not freed. Call it once per copy: a
// second call would lose the first duplicates. Afterwards the record has to go to an array, or be
// freed with FreeCadEntData.
void CopyCadEntData(const tCadRealEnt& h, tCadExtraEnt& e, bool /*option*/) {
    if (h.typ != CAD_EXTENDED) return;
    switch (e.typ) {
        case EX_POLYGON: case EX_POLYOUTLINE:
            e.polygon.poly = CopyOf(e.polygon.poly);
            e.polygon.pinfo = CopyOpenArray(e.polygon.pinfo);
            e.polygon.fillents = CopyOpenArray(e.polygon.fillents);
            // The record keeps a raw pointer, so the clone is released from its unique_ptr;
            // FreeCadEntData deletes it later.
            e.polygon.TextureReference = e.polygon.TextureReference ? e.polygon.TextureReference->Clone().release() : nullptr;
            break;
        case EX_TEXT: case EX_BIGTEXT: case EX_NAMEDTEXT: e.text.bigtext = CopyOf(e.text.bigtext); break;
        case EX_AREA: e.area.berblob = CopyStream(e.area.berblob); break;
        case EX_BLOCKREF: {
            auto& b = e.blockref;
            b.xdataents = CopyDrawing(b.xdataents);
            b.xdatalongs = CopyOf(b.xdatalongs);
            b.xdatadoubs = CopyOf(b.xdatadoubs);
            b.xdatabools = CopyOf(b.xdatabools);
            b.xdatastrings = CopyOf(b.xdatastrings);
            // The streams are duplicated one at a time. An empty slot stays in the list as null,
            // so that the other streams keep their positions.
            if (b.xdatastreams) {
                auto* c = new tXDataStreams;
                for (const auto& s : *b.xdatastreams) c->emplace_back(s ? CopyStream(s.get()) : nullptr);
                b.xdatastreams = c;
            }
            b.xdata = CopyOf(b.xdata);
            break;
        }
        case EX_FILM: e.film.finfo = CopyOf(e.film.finfo); break;
        case EX_ELEVATION: e.Elevation.fElements = CopyDrawing(e.Elevation.fElements); break;
        case EX_CROSSSECTION: e.CrossSection.fElements = CopyDrawing(e.CrossSection.fElements); break;
        default: break;
    }
}

// ---- construction -------------------------------------------------------------------------------

tCadArray::tCadArray(const std::string& name) : fName(name), fTextures(std::make_unique<TCADTextureContainer>()) {
    Reset(name);
}

tCadArray::tCadArray(CloneTag, const tCadArray& source)
    : fName(source.fName + ", cloned"), fTextures(std::make_unique<TCADTextureContainer>()) {
    // Reset gives the clone an empty block list of its own, so AddEnt below has a list to work
    // with; the real blocks follow after the entities.
    Reset(fName);
    fStrings = source.fStrings;
    AddTextures(source.fTextures.get());
    for (int32_t i = 1; i <= source.GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        source.GetEntEx(i, h, e);
        CopyCadEntData(h, e, false);
        AddEnt(h, e);
    }
    // fBlocks points into fOwnBlocks and is left dangling by the reset; both branches below set it
    // again before it is used.
    ClearBlocks();
    fOwnBlocks.reset();
    fOwnsBlocks = source.fOwnsBlocks;
    if (fOwnsBlocks) {
        fOwnBlocks = std::make_unique<tCadBlockList>();
        fBlocks = fOwnBlocks.get();
        for (const auto& b : *source.fBlocks) {
            // The copied record still holds the source's drawing pointer. It must be replaced
            // before the record enters the list, or two lists would delete the same drawing.
            tCadBlockRec r = b;
            // Blocks' drawings are block objects whatever this array is.
            r.drawing = b.drawing ? new tCompCad(CloneTag{}, *b.drawing) : new tCompCad("BLOCK");
            // The cloned drawing may still borrow the source's list. Pointing it to the new one
            // makes references inside a block find the cloned neighbours and not depend on the
            // source's lifetime.
            r.drawing->SetBlockList(fBlocks);
            fBlocks->push_back(r);
        }
    } else {
        // A borrowed list stays shared with the source, and its owner has to outlive this array
        // too.
        fBlocks = source.fBlocks;
    }
    // These come last because AddEnt has been widening the extent and setting fModified on the
    // way; the source's values replace what it left there.
    fExtentValid = source.fExtentValid;
    fHead = source.fHead;
    fOriginAtTop = source.fOriginAtTop;
    fViewRotation = source.fViewRotation;
    fModified = source.fModified;
}

tCadArray::~tCadArray() {
    // The qualified name makes plain that no override runs here. Attached objects hang on raw
    // pointers and would not go away with the vectors; a borrowed block list is left to its owner.
    tCadArray::Clear();
    if (fOwnsBlocks) ClearBlocks();
}

void tCadArray::Reset(const std::string& name) {
    fName = name;
    Clear();
    // An own list is emptied and kept. A borrowed one is only let go, since its drawings belong to
    // another array, and a new own list takes its place.
    if (fOwnsBlocks && fOwnBlocks) {
        ClearBlocks();
    } else {
        fOwnBlocks = std::make_unique<tCadBlockList>();
        fBlocks = fOwnBlocks.get();
    }
    fTextures->Clear();
    fOwnsBlocks = true;
    fDeletedCount = 0;
    fNextGroup = 0;
    // Clear has just marked the extent as valid; after Reset it counts as unknown and is measured
    // at the first query.
    fExtentValid = false;
}

// Removes entities and what they own, but leaves blocks and textures alone; Reset is the call that
// empties those as well.
void tCadArray::Clear() {
    for (auto& h : fEnts)
        if (h.typ == CAD_EXTENDED && h.extraent >= 1 && h.extraent <= ExtraCount()) {
            tCadExtraEnt e = ExtraAt(h.extraent);
            FreeCadEntData(h, e);
        }
    fEnts.clear();
    fDeletedCount = 0;
    fExtra.Clear();
    fHead = tCADRealHead{};
    // Minimum above maximum is the empty extent: whichever point comes first replaces all four
    // values. Being correct for no entities, it is marked valid, so later additions can widen it
    // step by step.
    fHead.Min_X = fHead.Min_Y = 1e308;
    fHead.Max_X = fHead.Max_Y = -1e308;
    fExtentValid = true;
    fModified = false;
}

// ---- entities -----------------------------------------------------------------------------------

tCadExtraEnt tCadArray::ExtraOf(const tCadRealEnt& h) const {
    // An index outside 1..ExtraCount() yields the shared EX_NONE record instead of an access
    // outside the list.
    if (h.typ != CAD_EXTENDED || h.extraent < 1 || h.extraent > ExtraCount()) return NoExtra();
    return ExtraAt(h.extraent);
}

// Common path of AddEnt and InsertEnt. It takes over what e points to and writes the new index
// into the caller's h, so h afterwards matches the stored head.
void tCadArray::AddEntAt(std::size_t pos, tCadRealEnt& h, const tCadExtraEnt& e, bool fixPattern) {
    if (fixPattern && h.pat > 10) h.pat = 3;
    // The list grows first: an entity that finds no memory is not taken at all (its extra record
    // would otherwise stay without an entity, and what it owns would be lost).
    if (fEnts.size() == fEnts.capacity()) fEnts.reserve(std::max<std::size_t>(16, fEnts.size() * 2));
    // Extra records are appended even when the entity goes into the middle, so the indices held by
    // other entities stay valid.
    if (h.typ == CAD_EXTENDED) {
        fExtra.Push(e);
        h.extraent = ExtraCount();
    }
    fEnts.insert(fEnts.begin() + static_cast<std::ptrdiff_t>(pos), h);
    if (h.typ == CAD_DELETED) ++fDeletedCount;
    if (fExtentValid) {
        // An extent in which nothing counted is all zeros; widening starts from the empty one.
        if (fHead.Anzahl == 0) InitExtent(fHead);
        UpdHead(*this, fHead, h, h.typ == CAD_EXTENDED ? e : NoExtra());
        if (fHead.Anzahl == 0) fHead = tCADRealHead{};
    }
    fModified = true;
}

void tCadArray::AddEnt(tCadRealEnt& h, const tCadExtraEnt& e) { AddEntAt(fEnts.size(), h, e, true); }

void tCadArray::Reserve(int64_t ents, int64_t extras) {
    // Negative requests count as 0, and the total is held to INT32_MAX because record numbers are
    // int32_t: with 10 entities present, at most INT32_MAX - 10 more are reserved. The size tests
    // below keep the upper bound of the clamp from going negative.
    const auto more = [](std::size_t size, int64_t n) {
        return size + static_cast<std::size_t>(std::clamp<int64_t>(n, 0, INT32_MAX - static_cast<int64_t>(size)));
    };
    if (fEnts.size() < INT32_MAX) fEnts.reserve(more(fEnts.size(), ents));
    if (static_cast<std::size_t>(fExtra.Size()) < INT32_MAX) fExtra.Reserve(more(static_cast<std::size_t>(fExtra.Size()), extras));
}

void tCadArray::InsertEnt(int32_t n, tCadRealEnt& h, const tCadExtraEnt& e) {
    // With 5 entities, positions 1 to 6 are allowed, and 6 appends. Unlike AddEnt, this keeps the
    // pattern number as it is.
    if (n < 1 || n > GetSize() + 1) {
        CadFatal("tOpenArray:InsertEnt RecNo " + std::to_string(n) + ", Getsize: " + std::to_string(GetSize()),
                 "Name: " + fName);
        throw ERangeError("tCadArray.InsertEnt: position " + std::to_string(n));
    }
    AddEntAt(static_cast<std::size_t>(n - 1), h, e, false);
}

void tCadArray::AddSimpleEnt(const tCadRealEnt& h) {
    // An extended entity would need an extra record, which this call does not receive, so it is
    // reported and not added.
    if (h.typ == CAD_EXTENDED) {
        CadFatal("VECTEXT::CadArray.AddSimpleEnt", "unerwarteter Cadtyp: " + std::to_string(h.typ));
        return;
    }
    tCadRealEnt c = h;
    fEnts.push_back(c);
    if (fExtentValid) {
        if (fHead.Anzahl == 0) InitExtent(fHead);
        UpdHead(*this, fHead, c, NoExtra());
        if (fHead.Anzahl == 0) fHead = tCADRealHead{};
    }
    fModified = true;
}

void tCadArray::GetEnt(int32_t n, tCadRealEnt& h) const {
    CheckIndex(n, GetSize(), fName);
    h = fEnts[static_cast<std::size_t>(n - 1)];
}

// The copy in e is shallow: its pointers still belong to this array. Use CopyCadEntData before
// storing it elsewhere, and do not free it. For a simple entity, or an index out of range, e comes
// back with kind EX_NONE.
void tCadArray::GetEntEx(int32_t n, tCadRealEnt& h, tCadExtraEnt& e) const {
    GetEnt(n, h);
    if (h.typ == CAD_EXTENDED && h.extraent >= 1 && h.extraent <= ExtraCount()) {
        fExtra.Get(static_cast<std::size_t>(h.extraent - 1), e);
    } else {
        e = h.typ == CAD_EXTENDED ? NoExtra() : tCadExtraEnt{};
        if (h.typ != CAD_EXTENDED) e.typ = EX_NONE;
    }
}

void tCadArray::ReleaseEntEx(int32_t n, tCadRealEnt& h, tCadExtraEnt& e) {
    GetEntEx(n, h, e);
    if (h.typ == CAD_EXTENDED && h.extraent >= 1 && h.extraent <= ExtraCount()) {
        // A second copy goes through SetKind and back into the array, so e keeps the pointers
        // exactly as they were read.
        tCadExtraEnt mine = e;
        mine.SetKind(mine.typ);
        SetExtraAt(h.extraent, mine);
    }
}

// The pointer goes into the vector and is good only until entities are added or removed. Writing
// through it does not invalidate the extent; GetEntForWrite is meant for that.
tCadRealEnt* tCadArray::GetEntPtr(int32_t n) {
    CheckIndex(n, GetSize(), fName);
    return &fEnts[static_cast<std::size_t>(n - 1)];
}

const tCadRealEnt* tCadArray::GetEntPtr(int32_t n) const {
    CheckIndex(n, GetSize(), fName);
    return &fEnts[static_cast<std::size_t>(n - 1)];
}

// The mark is taken from the head, which is the one that counts. e is a copy, so changes to its
// fields reach the array only through PutEntEx; for a simple entity only its kind is set.
tCadRealEnt* tCadArray::GetEntPtrEx(int32_t n, tCadExtraEnt& e) {
    tCadRealEnt* h = GetEntPtr(n);
    if (h->typ == CAD_EXTENDED) {
        e = ExtraOf(*h);
        e.mark = h->mark;
    } else {
        e.typ = EX_NONE;
    }
    return h;
}

// The extent is invalidated when the pointer is handed out, not when it is written to. Asking for
// the extent in between would mark it valid again, so finish writing first.
tCadRealEnt* tCadArray::GetEntForWrite(int32_t n) {
    tCadRealEnt* h = GetEntPtr(n);
    fExtentValid = false;
    fModified = true;
    return h;
}

// Overwrites the extra record without freeing what the old one pointed to. This suits a record
// read with GetEntEx, changed and put back, because both then share the same pointers.
void tCadArray::PutEntEx(int32_t n, const tCadRealEnt& h, const tCadExtraEnt& e) {
    *GetEntPtr(n) = h;
    if (h.typ == CAD_EXTENDED && h.extraent >= 1 && h.extraent <= ExtraCount()) SetExtraAt(h.extraent, e);
    fExtentValid = false;
    fModified = true;
}

void tCadArray::DeleteEnt(int32_t n) {
    CheckIndex(n, GetSize(), fName);
    const tCadRealEnt h = fEnts[static_cast<std::size_t>(n - 1)];
    if (h.typ == CAD_EXTENDED && h.extraent >= 1 && h.extraent <= ExtraCount()) {
        tCadExtraEnt e = ExtraAt(h.extraent);
        FreeCadEntData(h, e);
        // Only the last extra record can be removed. With three records, deleting the entity that
        // uses number 3 shortens the list, while deleting the user of number 2 leaves an empty
        // record there, because taking it out would shift number 3 under another entity.
        if (h.extraent == ExtraCount()) {
            fExtra.PopBack();
        } else {
            e.SetKind(EX_NONE);
            SetExtraAt(h.extraent, e);
        }
    }
    fEnts.erase(fEnts.begin() + (n - 1));
    // Removing an entity may shrink the extent, which cannot be worked out from the old box, so it
    // has to be measured anew.
    fExtentValid = false;
    // An array emptied this way counts as unmodified, as after Clear.
    fModified = !fEnts.empty();
}

namespace {

void NormalizeIn(tCadArray& a, int32_t depth) {
    if (depth > tCadArray::cMaxBlockDepth) return;  // a block that names itself
    for (int32_t i = 1; i <= a.GetSize(); ++i) {
        tCadRealEnt* h = a.GetEntPtr(i);
        if (h->typ != CAD_EXTENDED || h->extraent < 1 || h->extraent > a.ExtraCount()) continue;
        tCadExtraEnt e = a.ExtraAt(h->extraent);
        NormalizePolyPointKinds(*h, e);  // changes the points, which the record only points to
        if (e.typ != EX_BLOCKREF) continue;
        // Both names are compared as stored, without the conversion FindBlock applies to its
        // argument. A block is visited once for each reference to it.
        const std::string name = e.blockref.blockbez.Str();
        for (auto& b : a.BlockList())
            if (b.drawing && b.name.Str() == name) NormalizeIn(*b.drawing, depth + 1);
    }
}

}  // namespace

void tCadArray::NormalizePolyPoints() { NormalizeIn(*this, 0); }

// ---- blocks -------------------------------------------------------------------------------------

void tCadArray::AddBlock(const std::string& name, const tKoord& insertionPoint, std::unique_ptr<tCadArray> drawing) {
    // The list takes over the drawing as a raw pointer, which ClearBlocks deletes. No test is made
    // for a name already present; FindBlock returns the first match, so a later block of the same
    // name would stay hidden.
    tCadBlockRec r;
    r.name.Set(ToAnsi(name));
    r.insp = insertionPoint;
    r.drawing = drawing.release();
    fBlocks->push_back(r);
}

// The drawing returned still belongs to the list. When nothing matches, insertionPoint keeps the
// value the caller gave it.
tCadArray* tCadArray::FindBlock(const std::string& name, tKoord& insertionPoint) const {
    const std::string key = ToAnsi(name);
    for (const auto& b : *fBlocks)
        if (b.name.Str() == key) {
            insertionPoint = b.insp;
            return b.drawing;
        }
    return nullptr;
}

// Deletes the drawings whoever owns the list, so callers first make sure that it is this array's
// own.
void tCadArray::ClearBlocks() {
    if (!fBlocks) return;
    for (auto& b : *fBlocks) DeleteNull(b.drawing);
    fBlocks->clear();
}

// Finds the highest number in use behind base and takes the next. With "*X3" and "*X7" present,
// base "*X" and no suffix give "*X8". With base "DOOR" and suffix "_", the result is "DOOR" if no
// name starts with it, "DOOR_2" if "DOOR" exists, and "DOOR_6" if "DOOR_5" does.
std::string tCadArray::MakeUniqueBlockName(const std::string& base, const std::string& suffix) const {
    int64_t n = 1;
    auto parse = [](const std::string& s, int64_t& v) {
        // At most ten characters, an optional sign and otherwise digits only: this way stoll can
        // neither throw nor overflow.
        if (s.empty() || s.size() > 10) return false;
        std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        if (i == s.size()) return false;
        for (std::size_t k = i; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return false;
        v = std::stoll(s);
        return true;
    };
    for (const auto& b : *fBlocks) {
        const std::string name = b.name.Str();
        if (name.compare(0, base.size(), base) != 0 || name.size() < base.size()) continue;
        // A name that merely starts with base already forces a number, even if no number can be
        // read from it.
        n = std::max<int64_t>(n, 2);
        int64_t v = 0;
        const std::string rest = name.substr(base.size());
        bool ok = parse(rest, v);
        if (!ok && rest.compare(0, suffix.size(), suffix) == 0) ok = parse(rest.substr(suffix.size()), v);
        if (ok) n = std::max(n, v + 1);
    }
    if (!suffix.empty() && n == 1) return base;
    return base + suffix + std::to_string(n);
}

void tCadArray::SetBlockList(tCadBlockList* list) {
    // Own blocks are freed before the pointer changes, so list must not be this array's own list.
    // From here on it is borrowed and has to outlive the array or be replaced.
    if (fOwnsBlocks) {
        ClearBlocks();
        fOwnBlocks.reset();
    }
    fBlocks = list;
    fOwnsBlocks = false;
}

void tCadArray::AddBlocksTo() { CadFatal("AddBlocksTo:CadArray kein CompCad", fName); }

// The versions here only report that a plain array cannot expand blocks. UpdHead and
// MakeBlockDrawing ask IsBlockObject first, so that they do not end up here with a plain array.
std::unique_ptr<tCadArray> tCadArray::GetNewBlockEnts(const tCadArray*) {
    CadFatal("GetNewBlockEnts:CadArray kein CompCad", fName);
    return nullptr;
}

std::unique_ptr<tCadArray> tCadArray::SolveBlockEnts(const tCadRealEnt&, const tCadExtraEnt&, bool) {
    CadFatal("SolveBlockEnts:CadArray kein CompCad", fName);
    return nullptr;
}

// ---- copies -------------------------------------------------------------------------------------

std::unique_ptr<tCadArray> tCadArray::ExtractLayers(const tLayerSet& layers) {
    // The result is a plain array holding deep copies of the entities. Blocks and textures are not
    // taken along, so a block reference in it has a name but no block behind it.
    auto out = std::make_unique<tCadArray>("CADARRAY");
    for (int32_t i = 1; i <= GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        GetEntEx(i, h, e);
        if (!layers.test(h.layer)) continue;  // copying what is not taken would only leak it
        CopyCadEntData(h, e, true);
        out->AddEnt(h, e);
    }
    return out;
}

namespace {

// Block resolution on this thread: the anonymous blocks being resolved (a name met again is a
// block embedded in itself) and the copies made, which a drawing cannot make grow without bound.
struct tResolveState {
    std::vector<std::string> path;
    int32_t copies = 0;
    int32_t active = 0;  // public block operations running; the outermost starts a fresh count
};
thread_local tResolveState tResolve;
}  // namespace

// Mentioning the thread-local variable is enough to have it set up on the calling thread; the
// value read is not used.
void TouchCadArrayThreadState() { (void)tResolve.active; }

namespace {

// Nested operations only raise the counter, so the limit on copies covers the whole outermost
// call. Clearing the path there also removes names left behind if an exception skipped a pop_back.
struct tResolveScope {
    tResolveScope() {
        if (tResolve.active++ == 0) {
            tResolve.path.clear();
            tResolve.copies = 0;
        }
    }
    ~tResolveScope() { --tResolve.active; }
};
constexpr int32_t cMaxBlockCopies = 100000;

}  // namespace

void tCadArray::AddRange(const tCadArray& source, int32_t from, tCadArray* blockTarget, bool noBlocks, int32_t to) {
    // The end is fixed before the loop, so appending an array to itself stops after the entities
    // it had at the start.
    if (to == -1 || to > source.GetSize()) to = source.GetSize();
    if (from < 1) from = 1;
    const int32_t firstNew = GetSize() + 1;
    // Invalidated before the loop so that AddEnt does not measure each entity: the blocks that the
    // new references name are not imported yet.
    fExtentValid = false;
    for (int32_t i = from; i <= to; ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        source.GetEntEx(i, h, e);
        CopyCadEntData(h, e, false);
        AddEnt(h, e);
    }
    if (!noBlocks) {
        tResolveScope scope;
        std::string errName;
        // With a blockTarget the blocks go into that array's list, while the references, which may
        // get new names, are still rewritten in this one.
        if (blockTarget) {
            for (int32_t i = firstNew; i <= GetSize(); ++i) {
                tCadRealEnt h;
                tCadExtraEnt e;
                GetEntEx(i, h, e);
                blockTarget->ResolveBlockRef(source, this, errName, e, h, i);
            }
        } else {
            ResolveBlockRefs(source, firstNew, errName);
        }
    }
    AddTextures(source.fTextures.get());
}

// A block object decides through GetNewBlockEnts what its blocks are made of; a plain array makes
// a clone, or an empty drawing when there is none to copy.
std::unique_ptr<tCadArray> tCadArray::MakeBlockDrawing(const tCadArray* drawing, const std::string& name) {
    if (IsBlockObject()) return GetNewBlockEnts(drawing);
    if (drawing) return std::make_unique<tCompCad>(CloneTag{}, *drawing);
    auto blank = std::make_unique<tCompCad>(name);
    blank->SetExtentValid(false);
    return blank;
}

namespace {

bool StreamsEqual(const os::TMemoryStream* a, const os::TMemoryStream* b) {
    // A missing stream equals only another missing one, whereas ListsEqual treats a missing list
    // like an empty one.
    if (!a || !b) return a == b;
    return a->Bytes() == b->Bytes();
}

template <class L>
bool ListsEqual(const L* a, const L* b) {
    const std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
    if (na != nb) return false;
    for (std::size_t i = 0; i < na; ++i) {
        // The points are compared in their encoded form, so padding in memory plays no part, but
        // the match is exact, without tolerance.
        uint8_t x[cPolyPointSize], y[cPolyPointSize];
        EncodePolyPoint((*a)[i], x);
        EncodePolyPoint((*b)[i], y);
        if (std::memcmp(x, y, sizeof x) != 0) return false;
    }
    return true;
}

// Two blocks' entities compared as the block import compares them.
bool CopyAllowed(const std::string& owner, const std::string& name, int32_t depth) {
    // The order of the tests matters: a request refused for its depth is not counted. The 100000th
    // copy within one outermost operation still passes, the next one is refused.
    if (depth >= tCadArray::cMaxBlockDepth || ++tResolve.copies > cMaxBlockCopies ||
        std::find(tResolve.path.begin(), tResolve.path.end(), name) != tResolve.path.end()) {
        DebugLog("tCadArray " + owner + ": block " + name + " embedded in itself or nested too deep, not resolved", 0);
        return false;
    }
    return true;
}

bool SameBlock(const tCadArray& mine, const tKoord& myIns, const tCadArray& theirs, const tKoord& theirIns) {
    // Written as a negated "less than" so that a NaN distance counts as different.
    if (mine.GetSize() != theirs.GetSize() || !(KoordDistance(myIns, theirIns) < 1e-5)) return false;
    for (int32_t i = 1; i <= mine.GetSize(); ++i) {
        tCadRealEnt ha, hb;
        tCadExtraEnt a, b;
        mine.GetEntEx(i, ha, a);
        theirs.GetEntEx(i, hb, b);
        if (CadRealEntImage(ha) != CadRealEntImage(hb)) return false;
        if (ha.typ != CAD_EXTENDED) continue;
        if (a.typ != b.typ) return false;
        switch (a.typ) {
            case 0: case 1: case 2: case 3: case 6: case 8: case 12:
                if (CadExtraEntImage(a) != CadExtraEntImage(b)) return false;
                break;
            case EX_POLYGON:
                if (!ListsEqual(a.polygon.poly, b.polygon.poly)) return false;
                if (a.polygon.TextureReference && !a.polygon.TextureReference->Equals(b.polygon.TextureReference)) return false;
                break;
            case EX_POLYOUTLINE:
                if (!ListsEqual(a.polygon.poly, b.polygon.poly)) return false;
                break;
            case EX_AREA: {
                tCadExtraSlots none;
                if (CadExtraEntImage(a, none) != CadExtraEntImage(b, none) || !StreamsEqual(a.area.berblob, b.area.berblob))
                    return false;
                break;
            }
            case EX_FILM: {
                const auto& fa = a.film;
                const auto& fb = b.film;
                // Angles, distances and radii of a film may differ by less than 1e-5; its points
                // and fstart have to match bit for bit.
                auto near = [](double x, double y) { return std::fabs(x - y) < 1e-5; };
                if (!ListsEqual(fa.finfo, fb.finfo) || std::memcmp(&fa.fstart, &fb.fstart, sizeof fa.fstart) != 0 ||
                    !near(fa.folie_winkel, fb.folie_winkel) || !near(fa.folie_abstand, fb.folie_abstand) ||
                    !near(fa.folie_radius, fb.folie_radius) || !near(fa.folie_schraff, fb.folie_schraff) ||
                    fa.FolienTyp != fb.FolienTyp)
                    return false;
                break;
            }
            default: break;
        }
    }
    return true;
}

bool IsFlaggedBlockRef(const tCadExtraEnt& e) { return e.blockref.xdataents != nullptr || e.blockref.xdata != nullptr; }

}  // namespace

// If only this array has the block, nothing happens. If both have it, this array's version stays,
// and a difference is reported through errName. Otherwise a copy is added under the same name,
// together with the blocks it refers to.
void tCadArray::ImportBlock(const std::string& name, const tCadArray& source, std::string& errName) {
    tResolveScope scope;
    errName.clear();
    tKoord myIns, theirIns;
    tCadArray* mine = FindBlock(name, myIns);
    const tCadArray* theirs = source.FindBlock(name, theirIns);
    if (mine && !theirs) return;
    if (mine && theirs) {
        if (!SameBlock(*mine, myIns, *theirs, theirIns)) errName = name;
        return;
    }
    if (!CopyAllowed(fName, name, fResolveDepth)) {
        errName = name;
        return;
    }
    // A name neither array holds gets an empty placeholder block at the origin.
    auto copy = MakeBlockDrawing(theirs);
    // AddBlock takes the ownership away, but the drawing itself stays where it is, even when the
    // list of records grows, so this pointer remains usable.
    tCadArray* c = copy.get();
    // Sharing the list puts blocks nested in the copy next to it. The block is entered before its
    // own references are resolved: one that leads back to this name then finds it in the list and
    // is not copied again.
    c->SetBlockList(fBlocks);
    AddBlock(name, theirs ? theirIns : tKoord{}, std::move(copy));
    c->fResolveDepth = fResolveDepth + 1;
    c->ResolveBlockRefs(source, 1, errName);
}

// h and e are copies of entity n in target. A named block is imported under its name, an anonymous
// one ('*' in front) is copied under a new name, and a reference that carries its own drawing has
// that drawing's entities resolved instead. errName stays empty on success.
void tCadArray::ResolveBlockRef(const tCadArray& source, tCadArray* target, std::string& errName, tCadExtraEnt& e,
                                tCadRealEnt& h, int32_t n) {
    tResolveScope scope;
    errName.clear();
    if (h.typ != CAD_EXTENDED || e.typ != EX_BLOCKREF) return;
    if (IsFlaggedBlockRef(e)) {
        tCadArray* nested = e.blockref.xdataents;
        if (!nested) return;
        for (int32_t i = 1; i <= nested->GetSize() && errName.empty(); ++i) {
            tCadRealEnt nh;
            tCadExtraEnt ne;
            nested->GetEntEx(i, nh, ne);
            // Blocks needed inside the nested drawing go into this array's list, while renamed
            // references are written back into the nested drawing.
            ResolveBlockRef(source, nested, errName, ne, nh, i);
        }
        return;
    }
    const std::string name = e.blockref.blockbez.Str();
    if (!name.empty() && name[0] != '*') {
        ImportBlock(name, source, errName);
        return;
    }
    tKoord ins;
    const tCadArray* found = source.FindBlock(name, ins);
    if (!found) {
        errName = name;
        return;
    }
    if (!CopyAllowed(fName, name, fResolveDepth)) {
        errName = name;
        return;
    }
    // An anonymous block is registered only after its content is resolved, so the list cannot stop
    // a cycle; the name on the path does, through CopyAllowed. If a name is reported, the copy is
    // dropped without ever entering the list.
    auto copy = MakeBlockDrawing(found);
    copy->SetBlockList(fBlocks);
    copy->fResolveDepth = fResolveDepth + 1;
    tResolve.path.push_back(name);
    copy->ResolveBlockRefs(source, 1, errName);
    tResolve.path.pop_back();
    if (!errName.empty()) return;
    // Numbers of anonymous blocks mean nothing outside their own drawing, so the copy is
    // renumbered: "*D12" becomes "*D8" if the highest one here is "*D7". Two references to the
    // same anonymous block get a copy each.
    const std::string fresh = MakeUniqueBlockName(name.substr(0, 2), "");
    e.blockref.blockbez.Set(fresh);
    AddBlock(fresh, ins, std::move(copy));
    // Without writing back, the stored reference would keep the source's name and might meet an
    // unrelated block here.
    if (target) target->PutEntEx(n, h, e);
}

void tCadArray::ResolveBlockRefs(const tCadArray& source, int32_t from, std::string& errName) {
    tResolveScope scope;
    errName.clear();
    for (int32_t i = std::max(from, 1); i <= GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        GetEntEx(i, h, e);
        ResolveBlockRef(source, this, errName, e, h, i);
    }
}

void tCadArray::AddArray(const tCadArray& source) {
    // Must be read before entities are added. An array that was empty can take over the source's
    // extent without measuring.
    const bool wasEmpty = IsEmpty();
    AddRange(source, 1, nullptr, false, source.GetSize());
    if (wasEmpty) {
        fHead = source.fHead;
        fExtentValid = source.fExtentValid;
    } else {
        fExtentValid = false;
    }
}

// Textures are shared with the other container, not duplicated. When an id exists on both sides
// the one already here stays; the test is needed because AddTexture treats a known id as an error.
// Only a null container gives false.
bool tCadArray::AddTextures(const TCADTextureContainer* container) {
    if (!container) return false;
    if (container == fTextures.get()) return true;
    for (const auto& t : container->GetTextures())
        if (!fTextures->ContainsTexture(TextureId(*t))) fTextures->AddTexture(t);
    return true;
}

// ---- extent -------------------------------------------------------------------------------------

double tCadArray::GetMinX() {
    if (!fExtentValid) UpdateExtent();
    return IsEmpty() ? 0 : fHead.Min_X;
}
double tCadArray::GetMinY() {
    if (!fExtentValid) UpdateExtent();
    return IsEmpty() ? 0 : fHead.Min_Y;
}
double tCadArray::GetMaxX() {
    if (!fExtentValid) UpdateExtent();
    return IsEmpty() ? 0 : fHead.Max_X;
}
double tCadArray::GetMaxY() {
    if (!fExtentValid) UpdateExtent();
    return IsEmpty() ? 0 : fHead.Max_Y;
}

void tCadArray::GetExtent(tCADRealHead& extent) {
    extent = tCADRealHead{};
    if (IsEmpty()) return;
    extent.Min_X = GetMinX();
    extent.Min_Y = GetMinY();
    extent.Max_X = GetMaxX();
    extent.Max_Y = GetMaxY();
    // Counts every entity not deleted, while fHead.Anzahl counts those UpdHead accepted: three
    // lines and an elevation give 4 here and 3 there.
    extent.Anzahl = static_cast<int32_t>(
        std::count_if(fEnts.begin(), fEnts.end(), [](const tCadRealEnt& h) { return h.typ != CAD_DELETED; }));
}

void tCadArray::UpdateExtent() {
    CalcExtent(fHead, 1, {}, {}, false, -1);
    fExtentValid = true;
}

void tCadArray::CalcExtent(tCADRealHead& extent, int32_t from, const tByteSet& skipExKinds, const tByteSet& skipKinds,
                           bool onlyMarked, int32_t to) {
    CalcCadExtent(*this, extent, from, nullptr, skipExKinds, skipKinds, onlyMarked, to);
}

void tCadArray::CalcExtentFiltered(tCADRealHead& extent, int32_t from,
                                   const std::function<bool(const tCadRealEnt&, const tCadExtraEnt&)>& filter,
                                   const tByteSet& skipExKinds, const tByteSet& skipKinds, bool onlyMarked, int32_t to) {
    CalcCadExtent(*this, extent, from, filter, skipExKinds, skipKinds, onlyMarked, to);
}

void CalcCadExtent(tCadArray& array, tCADRealHead& extent, int32_t from,
                   const std::function<bool(const tCadRealEnt&, const tCadExtraEnt&)>& filter,
                   const tByteSet& skipExKinds, const tByteSet& skipKinds, bool onlyMarked, int32_t to) {
    // One for the whole measure, nested references included; each compound goes once measured.
    tBlockExpansionBudget budget(tExpansionRoad::Measuring);
    InitExtent(extent);
    // A negative or too large end means up to the last entity, and a start below 1 means the
    // first.
    if (to < 0 || to > array.GetSize()) to = array.GetSize();
    if (from < 1) from = 1;
    for (int32_t i = from; i <= to; ++i) {
        const tCadRealEnt& h = *array.GetEntPtr(i);
        if (onlyMarked && !h.mark) continue;
        if (skipKinds.test(h.typ)) continue;
        const tCadExtraEnt e =
            h.typ == CAD_EXTENDED && h.extraent >= 1 && h.extraent <= array.ExtraCount() ? array.ExtraAt(h.extraent) : NoExtra();
        // Simple entities are tested as EX_NONE, so having EX_NONE in skipExKinds leaves all of
        // them out.
        if (skipExKinds.test(h.typ == CAD_EXTENDED ? e.typ : EX_NONE)) continue;
        // The filter names what to leave out: true skips the entity.
        if (filter && filter(h, e)) continue;
        UpdHead(array, extent, h, e);
    }
    if (extent.Anzahl == 0) extent = tCADRealHead{};
}

bool UpdHead(tCadArray& array, tCADRealHead& extent, const tCadRealEnt& h, const tCadExtraEnt& e) {
    if (h.typ == CAD_EXTENDED) {
        switch (e.typ) {
            case EX_BLOCKREF: {
                if (!array.IsBlockObject()) {
                    DebugLog("tCadArray " + array.GetName() + ": block reference left out of the extent (plain array)", 0);
                    return false;
                }
                // One reference's compound at a time: it goes once measured, and its charge with
                // it. A reference the budget cuts (larger than the room on its own) is left out of
                // the extent, and the user is told once; the entities and references after it are
                // measured.
                tCADRealHead sub;
                {
                    // Declared before solved, hence destroyed after it: the compound is gone by
                    // the time its charge is given back.
                    tBlockExpansionGiveBack heldOnlyWhileMeasured;
                    std::unique_ptr<tCadArray> solved;
                    try {
                        solved = array.SolveBlockEnts(h, e, true);
                    } catch (const EBlockExpansionLimit& x) {
                        ReportBlockExpansionCut(array.GetName(), x);
                        return false;
                    }
                    if (!solved) return false;
                    solved->GetExtent(sub);
                }
                // The reference counts as one entity, however many its compound holds and even if
                // the compound is empty.
                MergeHead(extent, sub);
                ++extent.Anzahl;
                return true;
            }
            case EX_ELEVATION:
            case EX_CROSSSECTION: return false;
            case EX_SIMPLIFICATION: ++extent.Anzahl; return true;
            default: break;
        }
    }
    return SimpleUpdHead(array, extent, h, e);
}

bool SimpleUpdHead(tCadArray& array, tCADRealHead& extent, const tCadRealEnt& h, const tCadExtraEnt& e) {
    // The count goes up only if the entity widened the extent. Block references have to be
    // expanded first and therefore belong in UpdHead.
    bool widened;
    if (h.typ != CAD_EXTENDED) {
        widened = ExtendHeadByEnt(extent, h);
    } else if (e.typ == EX_BLOCKREF) {
        CadFatal("BLOCKREF nicht erlaubt für SimpleUpdHead", "");
        return false;
    } else if (ExtendedExtentMeasure) {
        widened = ExtendedExtentMeasure(array, extent, h, e);
    } else {
        widened = MeasureExtendedExtent(array, extent, h, e);
    }
    if (widened) ++extent.Anzahl;
    return widened;
}

// Widens without counting; the caller raises Anzahl. Kinds without a box of their own, deleted
// entities among them, return false.
bool ExtendHeadByEnt(tCADRealHead& extent, const tCadRealEnt& h) {
    double a, b, c, d;
    switch (h.typ) {
        case CAD_LINE: case CAD_LINE201: case CAD_LINE203: case CAD_LINE204: case CAD_LINE205:
            Widen(extent, h.p0.X, h.p0.Y);
            Widen(extent, h.p1.X, h.p1.Y);
            return true;
        case CAD_CIRCLE:
            // A circle around (5, 5) with radius 2 gives the box from (3, 3) to (7, 7).
            WidenBox(extent, h.p0.X - h.radius, h.p0.Y - h.radius, h.p0.X + h.radius, h.p0.Y + h.radius);
            return true;
        case CAD_ARC:
            ArcExtentFromPoint(h.p0, h.p1, h.winkel, a, b, c, d);
            WidenBox(extent, a, b, c, d);
            return true;
        case CAD_ARC_ANGLES:
            ArcExtent(h.p0, h.r, h.winkel, h.winkel2, a, b, c, d);
            WidenBox(extent, a, b, c, d);
            return true;
        case CAD_MARKER: Widen(extent, h.p0.X, h.p0.Y); return true;
        case CAD_ARROW:
            ArrowHeadExtent(h.p0.X, h.p0.Y, h.winkel, h.groesse, a, b, c, d);
            WidenBox(extent, a, b, c, d);
            return true;
        case CAD_BAR: {
            double left, top, right, bottom;
            RectExtent(h.p0.X, h.p0.Y, h.p1.X, h.p1.Y, h.winkel, left, top, right, bottom);
            // Y grows upwards here, so bottom goes in as the lower bound and top as the upper one.
            WidenBox(extent, left, bottom, right, top);
            return true;
        }
        default: return false;
    }
}

void MergeHead(tCADRealHead& extent, const tCADRealHead& other) {
    // An empty head is all zeros, and merging it would pull the origin into the extent. The count
    // is left to the caller.
    if (other.Anzahl <= 0) return;
    WidenBox(extent, other.Min_X, other.Min_Y, other.Max_X, other.Max_Y);
}

void UnionExtent(const tCADRealHead& a, const tCADRealHead& b, tCADRealHead& result) {
    // Everything except the box, the count included, comes from b. result may be the same object
    // as b, but not as a, which would be overwritten before it is read.
    result = b;
    result.Min_X = std::min(result.Min_X, a.Min_X);
    result.Min_Y = std::min(result.Min_Y, a.Min_Y);
    result.Max_X = std::max(result.Max_X, a.Max_X);
    result.Max_Y = std::max(result.Max_Y, a.Max_Y);
}

double ExtentWidth(const tCADRealHead& e) { return std::fabs(e.Max_X - e.Min_X); }
double ExtentHeight(const tCADRealHead& e) { return std::fabs(e.Max_Y - e.Min_Y); }

// ---- conversions --------------------------------------------------------------------------------

bool OldEntToCadEnt(tCadRealEnt& h, const tCadIntEnt& old) {
    // From the lowest bit up: 3 bits pattern, 8 bits kind, 4 bits colour, then the mark. 0x9815
    // gives pattern 5, kind 2, colour 3 and marked. Fields of h that the old record does not have
    // keep their former values.
    h.pat = static_cast<uint8_t>(old.packedKind & 7);
    h.typ = static_cast<uint8_t>((old.packedKind >> 3) & 0xFF);
    h.col = static_cast<uint8_t>((old.packedKind >> 11) & 0xF);
    h.mark = (old.packedKind >> 15) != 0;
    if (h.typ != CAD_DELETED && h.typ != CAD_EXTENDED) {
        // Coordinates are whole ten-thousandths (123456 is 12.3456), angles whole millionths
        // (45000000 is 45).
        h.p0 = {old.x0 / 10000.0, old.y0 / 10000.0};
        if (h.typ == CAD_MARKER) {
            // For a marker this field holds a number, not a coordinate. If it does not fit into 16
            // bits the conversion fails, with h already partly filled.
            if (old.x1 < -32768 || old.x1 > 32767) return false;
            h.vpnr = static_cast<int16_t>(old.x1);
        } else {
            h.p1 = {old.x1 / 10000.0, old.y1 / 10000.0};
        }
        h.winkel = old.angle / 1000000.0;
    }
    h.block = old.block;
    return true;
}

void ExtentToIntRect(tCadIntHead& head, const tCADRealHead& extent, bool withTextures) {
    head = tCadIntHead{};
    if (extent.Anzahl == 0) {
        // No entities: the rectangle is turned inside out, so that a comparison with any real one
        // replaces it.
        head.MinX = head.MinY = 2147483647;
        head.MaxX = head.MaxY = -2147483647;
    } else {
        const double v[4] = {extent.Min_X * 10000, extent.Min_Y * 10000, extent.Max_X * 10000, extent.Max_Y * 10000};
        // The limit is reached at about 214748 units. If one value is beyond it, or is NaN, all
        // four stay 0, because converting such a double to int32_t is undefined; the count is
        // still written.
        const bool fits = std::all_of(v, v + 4, [](double x) { return std::fabs(x) < 2147483647.0; });
        if (fits) {
            // Rounds instead of cutting off: 12.34567 becomes 123456.7 and then 123457.
            head.MinX = static_cast<int32_t>(std::nearbyint(v[0]));
            head.MinY = static_cast<int32_t>(std::nearbyint(v[1]));
            head.MaxX = static_cast<int32_t>(std::nearbyint(v[2]));
            head.MaxY = static_cast<int32_t>(std::nearbyint(v[3]));
        }
    }
    head.Count = extent.Anzahl;
    head.Marker = withTextures ? -5 : -4;
    head.Flags = 0;
}

void IntRectToExtent(tCADRealHead& extent, const tCadIntHead& head) {
    extent = tCADRealHead{};
    extent.Min_X = head.MinX / 10000.0;
    extent.Min_Y = head.MinY / 10000.0;
    extent.Max_X = head.MaxX / 10000.0;
    extent.Max_Y = head.MaxY / 10000.0;
    extent.Anzahl = head.Count;
    // A marker of 0 or below is a negated version: -5 gives version 5. A positive one is a further
    // part of the count: Count 10 and Marker 3 give 13. The 64-bit negation and the unsigned sum
    // keep extreme values from overflowing.
    if (head.Marker <= 0)
        extent.Version = static_cast<uint8_t>(-static_cast<int64_t>(head.Marker) & 0xFF);
    else
        extent.Anzahl = static_cast<int32_t>(static_cast<uint32_t>(head.Count) + static_cast<uint32_t>(head.Marker));
    extent.Compressed = (head.Flags & (1u << 12)) != 0;
}

}  // namespace quor
