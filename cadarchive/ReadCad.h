#pragma once
// The drawing reader: opens one drawing and hands it out entity by entity, filtered and, where
// the caller asks for it, split into primitives by the entity splitter it is built on. A drawing
// comes from a file, a name "CAD;path" of the numbered drawing archive, "archive;entry" of a pak
// archive or of a password drawing container (".qcz"), a stream, a drawing array, or an article
// key through an installable stream provider. Block definitions go into the reader's own block
// list, the string table and the textures are kept, block references are expanded.
//
// What GetNext hands out stays valid until the next GetNext, open or close: the reader frees the
// lists it read, a shared drawing array keeps its own. A drawing is read to the end of its source
// (the header's count may leave out block definitions and entities that widen no extent); a
// source that ends before the count or inside an entity gives what was read and one warning.
// Warnings go to a message sink, never to a dialog of their own: a reader may run on a worker.
// A reference is expanded into one compact compound whose members are handed out one a call, so
// that it is held once. A reference whose blocks would take more memory than the machine has for
// them is left out; the reader reads on and tells the user once (its sink, the process-wide sink,
// else the base layer's info message). An allocation that fails is such a cut too: inside a
// reference that reference is left out and reading goes on, elsewhere the drawing ends there;
// either way the drawing is never called damaged for it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "cad/CAD.Definitions.h"
#include "cad/VecCad.h"

namespace quor {

namespace os {
class TStream;
}
class tCadArray;
class tCompCad;
class EBlockExpansionLimit;
class tBlockExpansionAccount;
class tCadLoader;
class tPakFileReader;
class TCADTextureContainer;

// Receives the reader's warnings (the truncation warning and "Ungültige Zeichnung!").
using TReadCadMessageSink = std::function<void(const std::string& text)>;
// The process-wide sink of readers without one of their own; the default writes a debug-log line.
void SetReadCadMessageSink(TReadCadMessageSink sink);
// What a reader without a sink of its own does with a message: the process-wide sink, else a
// debug-log line.
void ReportReadCadMessage(const std::string& text);

// The stream of an article key (owned by the caller); none installed in these programs.
using TArticleStreamProvider = std::function<std::unique_ptr<os::TStream>(const std::string& key)>;
void SetArticleStreamProvider(TArticleStreamProvider provider);

// True when the lower-cased extension of name is ".qcz".
bool IsQczFileName(const std::string& name);

class tReadCAD : public tVecCAD {
public:
    enum SourceKind : uint8_t { skFile = 0, skPak = 1, skArray = 2, skNone = 3, skStream = 6, skZip = 7 };

    tReadCAD();            // Init
    ~tReadCAD() override;  // Done

    void SetReportOpenErrors(bool flag) { fReportOpenErrors = flag; }
    // Which entities are handed out whole (the others are split).
    void SetOptions(bool polygons, bool fill, bool detail, bool dimensions, bool texts, bool keepStyle, bool blockRefs,
                    bool films, bool keepAnonymous, bool kinds15And16, bool kind14);

    bool OpenFile(const std::string& name);
    bool OpenPakEntry(const std::string& archive, const std::string& entry);
    bool OpenZipEntry(const std::string& container, const std::string& entry);
    bool OpenStream(os::TStream* stream, bool owned);
    bool OpenDrawingArray(tCadArray* array, int32_t startIndex, bool shared);
    bool OpenByKey(const std::string& key);
    // The next entity or primitive; false at the end of the drawing or after an error.
    bool GetNext(tCadRealEnt& header, tCadExtraEnt& extended);
    // For a caller whose own allocation failed while it took what GetNext handed out: the reference
    // being handed out is left out and the cut told once, naming drawing and block. True when the
    // reader may read on (the failure was inside a reference), false when the drawing ends here.
    bool CutAtFailedAllocation();
    void Close();

    bool IsOpen() const { return fOpened; }
    // A cut of this reading was told (once per reading).
    bool CutReported() const { return fCutReported; }
    SourceKind Source() const { return fSourceKind; }
    const std::string& SourceName() const { return fName; }
    const tCADRealHead& Extent() const { return fExtent; }
    const std::vector<std::string>& Strings() const { return fStrings; }
    const TCADTextureContainer& Textures() const { return *fTextures; }
    tCompCad& BlockDefinitions() { return *fBlockDefs; }
    bool WholeEntity(uint8_t exKind) const { return exKind < fWhole.size() && fWhole[exKind]; }

    // Set by callers after construction.
    bool ShowMessages;
    bool HideLabels = true;
    bool HideNames = false;
    int32_t DisplayMask = -1;
    TReadCadMessageSink MessageSink;  // empty: the process-wide sink

private:
    struct Held {
        tCadRealEnt h;
        tCadExtraEnt e;
    };
    bool Open();
    bool OpenSource();
    bool OpenFailedForMemory(const std::string& name);
    bool OpenStreamAs(os::TStream* stream, bool owned, const std::string& name);
    bool InitNewCad();
    bool ReadHeader(const uint8_t* bytes);
    void CloseSource();
    void Warn(const std::string& text);
    // Tells the user once a read that block expansion left a reference out.
    void ReportCut(const EBlockExpansionLimit& x);
    void ReportOpenFailure();
    bool NextEntity(bool force, tCadRealEnt& h, tCadExtraEnt& e);
    // One entity from the source; false on a failed read (which ends the drawing).
    bool ReadNextEntity(tCadRealEnt& h, tCadExtraEnt& e);
    // Reads a definition up to its end into the block definitions (an anonymous one is dropped).
    bool ReadBlockDefinition(int32_t depth);
    void ReadStrings(int32_t count);
    void ReadTextures(int32_t count);
    bool AtDrawingEnd() const;
    void EndDrawing();
    // Frees the lists of an entity the reader owns.
    void Release(tCadRealEnt& h, tCadExtraEnt& e, bool owned);
    bool Visible(const tCadRealEnt& h, const tCadExtraEnt& e);
    // Expands a reference into fPlaced, whose entities are handed out one a call.
    void ExpandIntoBuffer(const tCadRealEnt& h, const tCadExtraEnt& e);
    // Frees the expanded reference being handed out and what is handed out.
    void DropPlaced();
    // Tells once that an allocation failed while block (empty: none) was read.
    void ReportOutOfMemory(const std::string& block);
    tCadArray* BlockSource();
    void HandOut(const tCadRealEnt& h, const tCadExtraEnt& e, bool owned);

    std::unique_ptr<TCADTextureContainer> fTextures;
    std::vector<std::string> fStrings;  // "STRINGS", bytes as stored
    tCadArray* fCurrentArray = nullptr;
    // "BLOCKBUFFER": the expanded reference whose members are still to hand out, one a call
    // (moved out of the compound as they go: the reference is held once, in its compact form).
    std::unique_ptr<tCompCad> fPlaced;
    int32_t fPlacedNext = 0;  // 1-based index of the next member of fPlaced
    std::string fPlacedBlock;  // the block it places
    std::unique_ptr<tCompCad> fBlockDefs;  // "V_BLOCKS"
    std::unique_ptr<tCompCad> fBlockView;  // block object over a plain source array's block list
    tCadBlockRec fPendingBlock;            // the block record of the last kind-253 entity read
    std::array<bool, 17> fWhole{};
    bool fInBlockDef = false;
    bool fPolyDetail = false, fFillPolygons = false, fKeepStyle = false, fKeepAnonymous = false;
    bool fReportOpenErrors = false;

    // The source.
    std::unique_ptr<tPakFileReader> fPak;
    std::string fName;
    bool fOpened = false;
    tCADRealHead fExtent;
    int64_t fCount = 0;  // entities the header announces
    bool fStreamOwned = false;
    os::TStream* fStream = nullptr;
    std::unique_ptr<os::TStream> fOwnedStream;
    SourceKind fSourceKind = skNone;
    bool fCopies = false;
    tCadArray* fArray = nullptr;
    int32_t fCounter = 0;
    std::unique_ptr<tCadLoader> fLoader;
    std::string fZipEntry;
    bool fWarned = false;
    bool fCutReported = false;
    bool fCutAtAllocation = false;  // this reading was cut at a failed allocation
    // The block budget of the drawing open: one read, one bound, whatever the calls it takes.
    std::unique_ptr<tBlockExpansionAccount> fBlockBudget;
    // The entity handed out last, freed at the next call when the reader owns it.
    Held fOut;
    bool fOutOwned = false;
};

}  // namespace quor
