#pragma once
// The in-memory drawing: entity headers (1-based), their extended records, a block list, the
// strings that travel with the drawing, the textures of its polygons and a cached extent; its two
// stored forms (the entity stream and the object-store form).
//
// Ownership: the array owns every object hanging off its extended records (point lists, paged
// texts, area streams, texture references, XDATA lists and nested drawings, polygon info and fill
// lists) and frees them with FreeCadEntData. AddEnt hands the record's objects to the array;
// GetEntEx and friends hand out copies that share them. A top-level array owns its block list and
// the blocks' drawings; a block's drawing shares the list of the array that holds the block.
//
// Outside data never reaches the fatal-error hook: every drawing that this array makes for data
// (block sections, blocks of clones and copies, a reference's own entities) is a block object
// (tCompCad), which derives from this class, answers IsBlockObject() and gives the block
// operations their bodies; readers load into a tCompCad as well. A block reference in a plain
// array is left out of its extent with a debug-log line.
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cad/CAD.Definitions.h"
#include "cad/CAD.Routines.h"
#include "cad/CAD.Textures.h"
#include "cad/CadExtraStore.h"

namespace quor {

namespace os {
class TStream;
}
class tFileInterface;
class tObjectStore;
class tCadLoader;

using tByteSet = std::bitset<256>;
using tCadBlockList = std::vector<tCadBlockRec>;
using tCadStrings = std::vector<std::string>;  // single-byte texts as stored, at most 255 bytes

// Frees everything attached to an extended record and clears the pointers.
void FreeCadEntData(const tCadRealEnt& h, tCadExtraEnt& e);
// Replaces the attached objects of a copied extended record by copies of their own.
void CopyCadEntData(const tCadRealEnt& h, tCadExtraEnt& e, bool option);

// Measures an extended entity whose geometry needs the splitter or the text placement (every ex
// kind but 10, 14, 15 and 16): widens the extent and answers whether it did. Set to the splitter's
// measure (MeasureExtendedExtent); a caller may replace it.
using tExtendedExtentMeasure =
    std::function<bool(const class tCadArray& array, tCADRealHead& extent, const tCadRealEnt& h, const tCadExtraEnt& e)>;
extern tExtendedExtentMeasure ExtendedExtentMeasure;

class tCadArray {
public:
    explicit tCadArray(const std::string& name);  // Init
    struct CloneTag {};
    // Clone. The blocks' drawings of an owned block list are plain copies (a constructor cannot
    // reach a derived GetNewBlockEnts); a block object replaces them after construction.
    tCadArray(CloneTag, const tCadArray& source);
    virtual ~tCadArray();                          // Done
    tCadArray(const tCadArray&) = delete;
    tCadArray& operator=(const tCadArray&) = delete;

    void Reset(const std::string& name);

    // Virtual operations.
    virtual void Clear();
    virtual void DeleteEnt(int32_t n);
    virtual bool TestOption(uint8_t value) const { return value == 0; }
    virtual std::unique_ptr<tCadArray> ExtractLayers(const tLayerSet& layers);
    virtual void AddBlocksTo();
    virtual std::unique_ptr<tCadArray> GetNewBlockEnts(const tCadArray* drawing);
    virtual std::unique_ptr<tCadArray> SolveBlockEnts(const tCadRealEnt& h, const tCadExtraEnt& e, bool option);
    virtual void Write(tObjectStore& store);
    // False (with a debug-log line) when the store holds an extended list of an unknown record size.
    virtual bool Read(tObjectStore& store);
    // True for block objects, which can make block drawings and resolve block references.
    virtual bool IsBlockObject() const { return false; }

    const std::string& GetName() const { return fName; }
    int32_t GetSize() const { return static_cast<int32_t>(fEnts.size()); }
    bool IsEmpty() const { return fEnts.empty(); }

    // Entities (n is 1-based).
    void AddEnt(tCadRealEnt& h, const tCadExtraEnt& e);
    // Room for ents more entities, extras of them extended, taken at once.
    void Reserve(int64_t ents, int64_t extras);
    void InsertEnt(int32_t n, tCadRealEnt& h, const tCadExtraEnt& e);
    void AddSimpleEnt(const tCadRealEnt& h);
    void GetEnt(int32_t n, tCadRealEnt& h) const;
    void GetEntEx(int32_t n, tCadRealEnt& h, tCadExtraEnt& e) const;
    // GetEntEx, and the objects the record carries pass to the caller: the array keeps the header
    // and a record of the same kind that carries nothing (a compound handing its entities on).
    void ReleaseEntEx(int32_t n, tCadRealEnt& h, tCadExtraEnt& e);
    tCadRealEnt* GetEntPtr(int32_t n);
    const tCadRealEnt* GetEntPtr(int32_t n) const;
    tCadRealEnt* GetEntPtrEx(int32_t n, tCadExtraEnt& e);
    tCadRealEnt* GetEntForWrite(int32_t n);
    void PutEntEx(int32_t n, const tCadRealEnt& h, const tCadExtraEnt& e);
    void NormalizePolyPoints();
    int32_t DeletedCount() const { return fDeletedCount; }

    // The extended list (1-based; a slot of kind 9 is free). Records are kept small
    // (tCadExtraStore): they are read and written as whole values.
    int32_t ExtraCount() const { return fExtra.Size(); }
    tCadExtraEnt ExtraAt(int32_t i) const { return fExtra.Get(static_cast<std::size_t>(i - 1)); }
    void SetExtraAt(int32_t i, const tCadExtraEnt& e) { fExtra.Set(static_cast<std::size_t>(i - 1), e); }

    // Blocks.
    void AddBlock(const std::string& name, const tKoord& insertionPoint, std::unique_ptr<tCadArray> drawing);
    tCadArray* FindBlock(const std::string& name, tKoord& insertionPoint) const;
    void ClearBlocks();
    std::string MakeUniqueBlockName(const std::string& base, const std::string& suffix) const;
    // Uses list (not owned) as the block list.
    void SetBlockList(tCadBlockList* list);
    tCadBlockList& BlockList() { return *fBlocks; }
    const tCadBlockList& BlockList() const { return *fBlocks; }
    bool OwnsBlocks() const { return fOwnsBlocks; }

    // Copies. The blocks that copied block references name are brought over (into blockTarget's
    // list when given) unless noBlocks; to = -1 means source's length.
    void AddRange(const tCadArray& source, int32_t from, tCadArray* blockTarget, bool noBlocks, int32_t to);
    void AddArray(const tCadArray& source);
    // Brings block name of source into this array's block list; errName names a block that could
    // not be brought (a different block of that name is here, or a block is missing or embedded
    // in itself).
    void ImportBlock(const std::string& name, const tCadArray& source, std::string& errName);
    // For one entity that came from source: imports the blocks it names; an anonymous block gets
    // a fresh name, written into the reference (and back into target at position n when given).
    void ResolveBlockRef(const tCadArray& source, tCadArray* target, std::string& errName, tCadExtraEnt& e,
                         tCadRealEnt& h, int32_t n);
    void ResolveBlockRefs(const tCadArray& source, int32_t from, std::string& errName);
    bool AddTextures(const TCADTextureContainer* container);

    tCadStrings& Strings() { return fStrings; }
    const tCadStrings& Strings() const { return fStrings; }
    TCADTextureContainer& Textures() { return *fTextures; }
    const TCADTextureContainer& Textures() const { return *fTextures; }
    uint8_t OriginAtTop() const { return fOriginAtTop; }
    void SetOriginAtTop(uint8_t v) { fOriginAtTop = v; }
    int16_t ViewRotation() const { return fViewRotation; }
    void SetViewRotation(int16_t v) { fViewRotation = v; }
    int32_t NextGroupNumber() const { return fNextGroup; }
    bool Modified() const { return fModified; }
    void SetModified(bool v) { fModified = v; }

    // Extent.
    double GetMinX();
    double GetMinY();
    double GetMaxX();
    double GetMaxY();
    void GetExtent(tCADRealHead& extent);
    tCADRealHead* GetHead() { return &fHead; }
    bool IsExtentValid() const { return fExtentValid; }
    void SetExtentValid(bool v) { fExtentValid = v; }
    void UpdateExtent();
    void CalcExtent(tCADRealHead& extent, int32_t from, const tByteSet& skipExKinds, const tByteSet& skipKinds,
                    bool onlyMarked, int32_t to);
    // CalcExtent with a filter: an entity for which filter answers true is skipped.
    void CalcExtentFiltered(tCADRealHead& extent, int32_t from,
                            const std::function<bool(const tCadRealEnt&, const tCadExtraEnt&)>& filter,
                            const tByteSet& skipExKinds, const tByteSet& skipKinds, bool onlyMarked, int32_t to);

    // The entity stream.
    void SaveToStream(os::TStream& stream, bool withHead);
    int32_t LoadFromStream(os::TStream& stream);
    void WriteEntities(tFileInterface& file, bool withHead);
    int32_t ReadEntities(tFileInterface& file, bool withHead);
    // ReadEntities on a loader's source; depth counts block sections inside block sections.
    int32_t ReadEntitiesFrom(tCadLoader& loader, bool withHead, int32_t depth = 0);

    // Block sections nest at most this deep in a stream.
    static constexpr int32_t cMaxBlockDepth = 16;

private:
    friend bool UpdHead(tCadArray& array, tCADRealHead& extent, const tCadRealEnt& h, const tCadExtraEnt& e);
    friend bool SimpleUpdHead(tCadArray& array, tCADRealHead& extent, const tCadRealEnt& h, const tCadExtraEnt& e);
    void AddEntAt(std::size_t pos, tCadRealEnt& h, const tCadExtraEnt& e, bool fixPattern);
    // A copy of a block's drawing for this array's block list: GetNewBlockEnts for block objects,
    // a plain copy for a plain array (which cannot make block objects).
    std::unique_ptr<tCadArray> MakeBlockDrawing(const tCadArray* drawing, const std::string& name = "BLOCK");
    int32_t fResolveDepth = 0;  // nesting of block resolution; bounds blocks embedded in themselves
    tCadExtraEnt ExtraOf(const tCadRealEnt& h) const;
    void WriteAll(class tCadStreamWriter& w, bool withHead);

    std::string fName;
    std::vector<tCadRealEnt> fEnts;
    int32_t fDeletedCount = 0;
    bool fOwnsBlocks = true;
    std::unique_ptr<tCadBlockList> fOwnBlocks;
    tCadBlockList* fBlocks = nullptr;
    tCadExtraStore fExtra;
    tCadStrings fStrings;  // "CADSTRINGS"
    uint8_t fOriginAtTop = 0;
    int16_t fViewRotation = 0;
    int32_t fNextGroup = 0;
    bool fModified = false;
    bool fExtentValid = false;
    tCADRealHead fHead;
    std::unique_ptr<TCADTextureContainer> fTextures;
};

// Widening an extent.
bool UpdHead(tCadArray& array, tCADRealHead& extent, const tCadRealEnt& h, const tCadExtraEnt& e);
bool SimpleUpdHead(tCadArray& array, tCADRealHead& extent, const tCadRealEnt& h, const tCadExtraEnt& e);
bool ExtendHeadByEnt(tCADRealHead& extent, const tCadRealEnt& h);
void MergeHead(tCADRealHead& extent, const tCADRealHead& other);
void UnionExtent(const tCADRealHead& a, const tCADRealHead& b, tCADRealHead& result);
double ExtentWidth(const tCADRealHead& e);
double ExtentHeight(const tCADRealHead& e);
void CalcCadExtent(tCadArray& array, tCADRealHead& extent, int32_t from,
                   const std::function<bool(const tCadRealEnt&, const tCadExtraEnt&)>& filter,
                   const tByteSet& skipExKinds, const tByteSet& skipKinds, bool onlyMarked, int32_t to);

// Conversions of the stream format.
// False when a marker's number does not fit 16 bits (a failed read).
bool OldEntToCadEnt(tCadRealEnt& h, const tCadIntEnt& old);
void ExtentToIntRect(tCadIntHead& head, const tCADRealHead& extent, bool withTextures);
void IntRectToExtent(tCADRealHead& extent, const tCadIntHead& head);

}  // namespace quor
