/*
 * Opens one drawing from a file, archive, container, stream or array and hands it out piece by
 * piece. The open methods set the source kind and name, then share one path that decodes a 26-byte
 * header and builds a loader, or takes the array as it is. After that GetNext drains what the
 * splitter still holds, then the members of the block reference last expanded, and reads the
 * source once both are empty, so pieces come out in drawing order. The entity handed out last is
 * remembered and freed on the next call if the reader owns it. Two process-wide hooks, the message
 * sink and the stream provider, sit behind one mutex.
 */
#include "cadarchive/ReadCad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "base/Basics.h"
#include "base/Quor.Math.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "cad/CAD.Routines.h"
#include "cad/CAD.Textures.h"
#include "cad/CadArray.h"
#include "cad/CadLabels.h"
#include "cad/CadLoader.h"
#include "cad/CompCad.h"
#include "cad/PolyInfo.h"
#include "cadarchive/CadDos.h"
#include "files/FBasics.h"
#include "files/ZipUnit.h"
#include "files/stklst.io.h"
#include "files/tFile.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Streams.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

// Guards both hooks below. Users copy the hook while holding the lock and call the copy after
// releasing it, so a hook may install another one without deadlocking.
std::mutex gHookLock;
TReadCadMessageSink gSink;
TArticleStreamProvider gProvider;

// Bytes in front of the first entity. Files and streams have them read off before the loader is
// attached, and the pak reader is constructed with the same size.
constexpr int32_t cHeadSize = 26;
constexpr int32_t cReadBufferSize = 40000;

// A drawing file read through a buffer of its own; knows how much is left.
class tReadCadFileSource : public tCadByteSource {
public:
    // The file must already stand behind the header, and left counts just the bytes from there on.
    explicit tReadCadFileSource(std::unique_ptr<tFile> file, int64_t left) : fFile(std::move(file)), fLeft(left) {}
    // Fills the whole request or returns false; bytes copied before a failure are used up. A
    // request for 100 bytes with 60 buffered copies 60, refills the buffer and copies the other
    // 40.
    bool Read(void* buffer, int32_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            if (fPos >= fFill) {
                if (fEnded) return false;
                fBuf.resize(cReadBufferSize);
                int32_t read = 0;
                // A failed read counts as the end of the file. fEnded then keeps later calls from
                // touching the file again.
                if (!fFile->BlockRead(fBuf.data(), cReadBufferSize, read)) read = 0;
                fFill = read;
                fPos = 0;
                if (read <= 0) {
                    fEnded = true;
                    return false;
                }
            }
            const int32_t n = std::min(count, fFill - fPos);
            std::memcpy(out, fBuf.data() + fPos, static_cast<std::size_t>(n));
            fPos += n;
            out += n;
            count -= n;
            fLeft -= n;
        }
        return true;
    }
    // fLeft starts from a size asked for separately from the reads, so it can fall below zero;
    // callers see zero then.
    int64_t Remaining() const override { return std::max<int64_t>(fLeft, 0); }
    bool AtEnd() const override { return fLeft <= 0; }

private:
    std::unique_ptr<tFile> fFile;
    std::vector<uint8_t> fBuf;
    int32_t fFill = 0, fPos = 0;
    int64_t fLeft;
    bool fEnded = false;
};

}  // namespace

// Installing an empty function brings back the debug-log line.
void SetReadCadMessageSink(TReadCadMessageSink sink) {
    std::lock_guard<std::mutex> g(gHookLock);
    gSink = std::move(sink);
}

void SetArticleStreamProvider(TArticleStreamProvider provider) {
    std::lock_guard<std::mutex> g(gHookLock);
    gProvider = std::move(provider);
}

bool IsQczFileName(const std::string& name) {
    // Looking for separators as well as the dot keeps a dot in a folder name from counting:
    // "a.qcz/plan" stops at the slash and gives false, while "PLAN.QCZ" gives ".qcz" and true.
    const auto dot = name.find_last_of("./\\");
    if (dot == std::string::npos || name[dot] != '.') return false;
    std::string ext = name.substr(dot);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".qcz";
}

// ---- construction and options ----------------------------------------------------------------

tReadCAD::tReadCAD()
    : tVecCAD("ReadCad"),
      ShowMessages(true),
      fTextures(std::make_unique<TCADTextureContainer>()),
      fBlockDefs(std::make_unique<tCompCad>("V_BLOCKS")) {
    // Labels are handed out whole whatever SetOptions is given later, since it does not touch this
    // entry. Other kinds start out split.
    fWhole[EX_LABEL] = true;
    fWhole[EX_SIMPLIFICATION] = true;
    tVecCAD::SetOptions(true, false, false, false, true, true);
}

tReadCAD::~tReadCAD() { Close(); }

// The fill and detail flags count only together with polygons: without it both are stored as
// false. Areas become whole entities with the first call, whatever the arguments.
void tReadCAD::SetOptions(bool polygons, bool fill, bool detail, bool dimensions, bool texts, bool keepStyle,
                          bool blockRefs, bool films, bool keepAnonymous, bool kinds15And16, bool kind14) {
    fWhole[EX_POLYGON] = fWhole[EX_POLYOUTLINE] = polygons;
    fFillPolygons = polygons && fill;
    fPolyDetail = polygons && detail;
    fWhole[EX_DIMLINEAR] = fWhole[EX_DIMRADIUS] = fWhole[EX_DIMANGLE] = fWhole[EX_DIMDIAMETER] = dimensions;
    fWhole[EX_TEXT] = fWhole[EX_BIGTEXT] = fWhole[EX_NAMEDTEXT] = texts;
    fKeepStyle = keepStyle;
    fWhole[EX_BLOCKREF] = blockRefs;
    fWhole[EX_FILM] = films;
    fKeepAnonymous = keepAnonymous;
    fWhole[EX_ELEVATION] = fWhole[EX_CROSSSECTION] = kinds15And16;
    fWhole[EX_SIMPLIFICATION] = kind14;
    fWhole[EX_AREA] = true;
    tVecCAD::SetOptions(!texts, false, false, false, true, true);
}

// ---- opening ---------------------------------------------------------------------------------

bool tReadCAD::OpenFile(const std::string& name) {
    try {
        Close();
        fSourceKind = skFile;
        fName = name;
    } catch (const std::bad_alloc&) {
        return OpenFailedForMemory(name);
    }
    return Open();
}

bool tReadCAD::OpenPakEntry(const std::string& archive, const std::string& entry) {
    try {
        Close();
        // A blank archive name means that entry is a plain file path, so callers can pass both
        // parts without testing for an archive first.
        if (!TrimAndCollapseSpaces(archive).empty()) {
            fSourceKind = skPak;
            fName = archive + ";" + entry;
            fPak = std::make_unique<tPakFileReader>(archive, cHeadSize, entry);
            fPak->SetFatalBreak(false);
        } else {
            fSourceKind = skFile;
            fName = entry;
        }
    } catch (const std::bad_alloc&) {
        return OpenFailedForMemory(entry);
    }
    return Open();
}

bool tReadCAD::OpenZipEntry(const std::string& container, const std::string& entry) {
    try {
        Close();
        if (!TrimAndCollapseSpaces(container).empty()) {
            fSourceKind = skZip;
            fName = container + ";" + entry;
            fZipEntry = entry;
            // Zip entry names use forward slashes. fName keeps the caller's spelling, since it is
            // what messages show.
            std::replace(fZipEntry.begin(), fZipEntry.end(), '\\', '/');
            try {
                TQuorAbbreviaUnZip unzip;
                unzip.SetFileName(container);
                unzip.SetUsePassword(ZipContainerPassword());
                // The drawing of that name: "*" and "?" in a name are plain characters, not a mask.
                auto drawing = std::make_unique<os::TMemoryStream>();
                // A missing or empty entry leaves fOwnedStream null. fStream is then null too, and
                // InitNewCad turns that into an ordinary open failure.
                if (unzip.DoUnZipEntryToStream(fZipEntry, drawing.get()) && drawing->Size() > 0) {
                    drawing->SetPosition(0);
                    fOwnedStream = std::move(drawing);
                }
            } catch (const std::exception& ex) {
                DebugLog("tReadCad: " + fName + ": " + ex.what(), 2);
                fOwnedStream.reset();
            }
            fStream = fOwnedStream.get();
        } else {
            fSourceKind = skFile;
            fName = entry;
        }
    } catch (const std::bad_alloc&) {
        return OpenFailedForMemory(entry);
    }
    return Open();
}

bool tReadCAD::OpenStream(os::TStream* stream, bool owned) { return OpenStreamAs(stream, owned, "STREAM"); }

bool tReadCAD::OpenStreamAs(os::TStream* stream, bool owned, const std::string& name) {
    // Close has to come before the new stream is stored, because it clears fStream and frees an
    // owned one.
    Close();
    fSourceKind = skStream;
    try {
        fName = name;
    } catch (const std::bad_alloc&) {
    }
    fStream = stream;
    fStreamOwned = owned;
    // Taken over before the open is tried, so an owned stream is freed even when the open fails. A
    // stream that is not owned must outlive the reading.
    if (owned) fOwnedStream.reset(stream);
    const bool ok = Open();
    if (!ok && fReportOpenErrors) ReportFatalError("ReadCAD: Kann Stream nicht öffnen.");
    return ok;
}

bool tReadCAD::OpenDrawingArray(tCadArray* array, int32_t startIndex, bool shared) {
    Close();
    fSourceKind = skArray;
    fArray = array;
    // Unless shared, each entity's lists are copied and the reader frees the copies; shared
    // entities stay with the array and must not be freed here.
    fCopies = !shared;
    fName = array ? "VRAM:" + array->GetName() : "VRAM:";
    const bool ok = Open();
    // startIndex is 1-based and NextEntity counts up before it reads: 5 gives a counter of 4, so
    // entity 5 comes first, and 0 or less starts at entity 1. This has to follow Open, which sets
    // the counter to 0.
    if (ok) fCounter = std::max(startIndex, 1) - 1;
    // The message takes the name from the parameter, since a failed open has already set fArray to
    // null.
    if (!ok && fReportOpenErrors)
        ReportFatalError("ReadCAD: Kann VRAM:\"" + (array ? array->GetName() : std::string()) + "\" nicht öffnen.");
    return ok;
}

bool tReadCAD::OpenByKey(const std::string& key) {
    TArticleStreamProvider provider;
    {
        std::lock_guard<std::mutex> g(gHookLock);
        provider = gProvider;
    }
    // Without a provider, or when it returns no stream, the drawing open so far stays open,
    // because nothing has been closed yet.
    if (!provider) return false;
    // Just the first 16 bytes of the key count, for the lookup and for the name in messages.
    const std::string name = key.substr(0, 16);
    std::unique_ptr<os::TStream> s;
    try {
        s = provider(name);
    } catch (const std::bad_alloc&) {
        // The drawing's bytes did not fit: a cut of the whole drawing, told naming its key.
        Close();
        fName = name;
        fBlockBudget.reset();  // a budget of an earlier reading has told its own cut
        fCutReported = false;
        CutAtFailedAllocation();
        return false;
    }
    if (!s) return false;
    // Cuts name the key the drawing was opened by.
    return OpenStreamAs(s.release(), true, name);
}

// Marker has two meanings. Zero or less is the negated version, and Count stands alone: Count 100
// with Marker -3 gives version 3 and 100 entities. Above zero it is added to the count at version
// 0: Count 100 with Marker 50 gives 150. The sums are in 64 bits so that neither the negation nor
// the addition overflows.
bool tReadCAD::ReadHeader(const uint8_t* bytes) {
    tCadIntHead head;
    DecodeCadIntHead(bytes, head);
    int64_t version = 0;
    int64_t count = head.Count;
    if (head.Marker <= 0)
        version = -static_cast<int64_t>(head.Marker);
    else
        count += head.Marker;
    // A version that does not fit the version byte is no drawing of ours.
    if (version > 255) return false;
    IntRectToExtent(fExtent, head);
    // The extent's field gets the count limited to 32 bits; fCount, which decides where the
    // drawing ends, keeps the full value.
    fExtent.Anzahl = static_cast<int32_t>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
    fExtent.Version = static_cast<uint8_t>(version);
    fExtent.Compressed = (head.Flags & (1u << 12)) != 0;
    fCount = count;
    // The loader needs version and compression before it can decode an entity, so it is built here
    // and gets its source from InitNewCad afterwards.
    fLoader = std::make_unique<tCadLoader>(version, fExtent.Compressed);
    return true;
}

// Starts a reading from scratch and attaches the source that fSourceKind names. It may run twice
// in one open, first for the name as given and then for a resolved path, so it clears what an
// earlier try left behind. On false the source may be half set up, and the caller has to run
// CloseSource.
bool tReadCAD::InitNewCad() {
    tVecCAD::Reset();
    ClearFPUErrors();
    CurrentKind = CAD_DELETED;
    CurrentExKind = EX_NONE;
    fCounter = 0;
    fCount = 0;
    fTextures->Clear();
    fStrings.clear();
    fBlockDefs->ClearBlocks();
    fCurrentArray = nullptr;
    fInBlockDef = false;
    fWarned = false;
    fCutReported = false;
    fCutAtAllocation = false;
    fBlockBudget = std::make_unique<tBlockExpansionAccount>();
    fExtent = tCADRealHead{};
    uint8_t head[cHeadSize];
    switch (fSourceKind) {
        case skFile: {
            if (fName.empty()) return false;
            auto file = std::make_unique<tFile>(fName, "tReadCad.InitNewCad");
            file->SetReportErrors(false);
            if (!file->Reset(false)) return false;
            int64_t size = 0;
            GetFileSize64Plain(fName, size, false);
            // Reading the header first leaves the file at byte 26, where the callback source takes
            // over; its remaining size is reduced by the same amount.
            if (!file->BlockReadFull(head, cHeadSize) || !ReadHeader(head)) return false;
            fLoader->SetSourceOf(tCadLoader::skCallback,
                                 std::make_unique<tReadCadFileSource>(std::move(file), size - cHeadSize));
            return true;
        }
        case skPak: {
            if (!fPak || !fPak->Open()) return false;
            if (!fPak->GetEnt(head) || !ReadHeader(head)) return false;
            fLoader->SetSourcePak(fPak.get());
            return true;
        }
        case skArray: {
            if (!fArray || fArray->IsEmpty()) return false;
            // An array has no header and no loader: extent and count come from the array itself.
            // Code that uses fLoader must therefore test the source kind or the pointer first.
            fArray->GetExtent(fExtent);
            fCount = fArray->GetSize();
            fCurrentArray = fArray;
            return true;
        }
        case skStream:
        case skZip: {
            if (!fStream) return false;
            try {
                if (fStream->Size() < cHeadSize) return false;
                // A stream is read from its beginning, wherever the caller left its position.
                fStream->SetPosition(0);
                fStream->ReadBuffer(head, cHeadSize);
            } catch (const std::exception&) {
                return false;
            }
            if (!ReadHeader(head)) return false;
            fLoader->SetSourceStream(fStream);
            return true;
        }
        default: return false;
    }
}

bool tReadCAD::Open() {
    try {
        return OpenSource();
    } catch (const std::bad_alloc&) {
        return OpenFailedForMemory(std::string());
    }
}

bool tReadCAD::OpenFailedForMemory(const std::string& name) {
    // Too little memory to open it: a cut of the whole drawing, told naming it.
    CloseSource();
    try {
        if (!name.empty()) fName = name;
    } catch (const std::bad_alloc&) {
    }
    fBlockBudget.reset();  // a budget of an earlier reading has told its own cut
    fCutReported = false;
    CutAtFailedAllocation();
    return false;
}

// Tries the name as it stands before splitting it, so an existing file with a semicolon in its
// name wins. Otherwise the part before the first semicolon decides: "CAD;x" is resolved to a path,
// "a.qcz;x" opens a container entry, and "b;x" opens a pak entry. Those two entry methods come
// back through Open and report their own failure, hence the direct returns.
bool tReadCAD::OpenSource() {
    fOpened = InitNewCad();
    ClearFPUErrors();
    if (fOpened) return true;
    if (fSourceKind == skFile) {
        const auto semi = fName.find(';');
        if (semi != std::string::npos) {
            // Copies of the parts are needed because the calls below overwrite fName.
            const std::string whole = fName;
            const std::string prefix = whole.substr(0, semi);
            const std::string rest = whole.substr(semi + 1, 255);
            CloseSource();
            if (os::FoldCase(TrimSpaces(prefix)) == "CAD") {
                fSourceKind = skFile;
                fName = ResolveArchivePath(whole);
                // A resolved name is a path on disk: it is not split again.
                fOpened = !fName.empty() && InitNewCad();
            } else if (IsQczFileName(prefix)) {
                return OpenZipEntry(prefix, rest);
            } else {
                return OpenPakEntry(prefix, rest);
            }
        }
    }
    if (!fOpened) {
        ReportOpenFailure();
        CloseSource();
    }
    return fOpened;
}

void tReadCAD::ReportOpenFailure() {
    // Streams and arrays are left out because OpenStreamAs and OpenDrawingArray report their own
    // failures with other words.
    if (fReportOpenErrors && (fSourceKind == skFile || fSourceKind == skPak || fSourceKind == skZip))
        ReportFatalError("ReadCAD: Kann Datei \"" + fName + "\" nicht öffnen.");
}

// Lets go of the source but leaves fSourceKind and fName, so that a failed open can still be
// described. It also works on a reader that has nothing open.
void tReadCAD::CloseSource() {
    if (fOutOwned) FreeCadEntData(fOut.h, fOut.e);
    fOutOwned = false;
    DropPlaced();
    // The loader holds plain pointers to the pak reader or the stream, so it has to go before
    // them.
    fLoader.reset();
    if (fPak) fPak->Close();
    fPak.reset();
    fOwnedStream.reset();
    fStream = nullptr;
    fStreamOwned = false;
    fArray = nullptr;
    fCurrentArray = nullptr;
    fBlockView.reset();
    fZipEntry.clear();
    fOpened = false;
}

// Also empties the splitter, textures, strings and block definitions, so callers must take what
// they need from these first. The name and the cut flag survive.
void tReadCAD::Close() {
    CloseSource();
    tVecCAD::Reset();
    fTextures->Clear();
    fStrings.clear();
    fBlockDefs->ClearBlocks();
    fSourceKind = skNone;
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

// Hands text to the process-wide sink; false when none is installed.
bool ToProcessSink(const std::string& text) {
    TReadCadMessageSink sink;
    {
        std::lock_guard<std::mutex> g(gHookLock);
        sink = gSink;
    }
    if (!sink) return false;
    sink(text);
    return true;
}

}  // namespace

void ReportReadCadMessage(const std::string& text) {
    if (!ToProcessSink(text)) DebugLog(text, 2);
}

void tReadCAD::Warn(const std::string& text) {
    if (MessageSink)
        MessageSink(text);
    else
        ReportReadCadMessage(text);
}

void tReadCAD::ReportCut(const EBlockExpansionLimit& x) {
    // The flag is set by the first cut of a reading, so later ones add neither a log line nor a
    // message.
    if (std::exchange(fCutReported, true)) return;
    DebugLog("tReadCad " + fName + ": " + x.Message(), 2);
    // The log line above is written even for a silent reader. ShowMessages is tested first, so
    // such a reader does not call TakeCutReport.
    if (!ShowMessages || !tBlockExpansionBudget::TakeCutReport()) return;
    const std::string text = "Die Zeichnung \"" + fName + "\" wird nicht ganz gezeigt. " + x.Message();
    // Without a sink of the program's, the base layer's message to the user.
    if (MessageSink)
        MessageSink(text);
    else if (!ToProcessSink(text))
        ShowInfoMessage(text, 0);
}

// Ends a reading that failed before its regular end. If the loader has no bytes left, the user is
// told the file is cut short; with bytes left, the data itself could not be read and the drawing
// is called invalid. Arrays have no loader and end without a warning.
void tReadCAD::EndDrawing() {
    // A source that ran out of bytes: the drawing is shown as far as it was read.
    if (ShowMessages && !fWarned && fLoader) {
        fWarned = true;
        if (fLoader->Remaining() == 0 || fLoader->AtEnd())
            Warn("TReadCad::GetBuf: Unerwartetes Dateiende: \r" + fName + "\rDie Zeichnung wird nur teilweise angezeigt!");
        else
            Warn(TranslateText("Ungültige Zeichnung!", 5, 49268));
    }
    fOpened = false;
}

// Before the count is reached a loader source is not at its end even with no bytes left: the next
// read then fails and EndDrawing warns. With 10 announced and 10 read, 300 remaining bytes mean
// reading on, and none mean a quiet end.
bool tReadCAD::AtDrawingEnd() const {
    if (fSourceKind == skArray) return fCounter >= fCount;
    if (!fLoader) return true;
    // Read on past the count while the source has bytes: the count may leave entities out.
    const int64_t left = fLoader->Remaining();
    if (fCounter >= fCount) return left <= 0 || fLoader->AtEnd();
    return false;
}

void tReadCAD::ReadStrings(int32_t count) {
    // The table is refused before the first read if its count does not fit, so a damaged count
    // cannot start a long loop.
    if (count <= 0 || !fLoader->CountFits(count, 256)) return;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t b[256];
        if (!fLoader->ReadBytes(b, sizeof b)) return;
        // Each record is 256 bytes: a length byte, then the text. A length of 5 takes bytes 1 to 5
        // and ignores the rest.
        fStrings.emplace_back(reinterpret_cast<const char*>(b + 1), b[0]);
    }
}

void tReadCAD::ReadTextures(int32_t count) {
    if (count <= 0 || !fLoader->CountFits(count, cCADTextureRecSize)) return;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t b[cCADTextureRecSize];
        if (!fLoader->ReadBytes(b, sizeof b)) return;
        TCADTextureRec r;
        DecodeTextureRec(b, r);
        // The size is checked before the data is read; a record that fails here ends the table,
        // and textures already added stay.
        if (r.fFiletype == 0 || r.fTextureSize < 0 || !fLoader->CountFits(r.fTextureSize, 1)) return;
        auto data = std::make_unique<os::TMemoryStream>();
        std::vector<uint8_t> chunk;
        for (int64_t left = r.fTextureSize; left > 0;) {
            // Reading at most 1 MiB at a time makes memory grow with the bytes that really arrive,
            // not with the size the record claims. A texture of 2.5 MiB takes three reads of 1, 1
            // and 0.5 MiB.
            const int64_t n = std::min<int64_t>(left, 1 << 20);
            chunk.resize(static_cast<std::size_t>(n));
            if (!fLoader->ReadBytes(chunk.data(), n)) return;
            data->Write(chunk.data(), static_cast<int32_t>(n));
            left -= n;
        }
        data->SetPosition(0);
        auto t = TCADTexture::FromRecord(std::move(data), r);
        // Of textures with the same id the first one stays and later ones are dropped.
        if (t && !fTextures->ContainsTexture(TextureId(*t))) fTextures->AddTexture(t);
    }
}

bool tReadCAD::ReadNextEntity(tCadRealEnt& h, tCadExtraEnt& e) {
    e.Clear();
    if (fSourceKind == skArray) {
        // fCounter is the 1-based array index here, already advanced by NextEntity.
        if (fCounter < 1 || fCounter > fArray->GetSize()) return false;
        fArray->GetEntEx(fCounter, h, e);
        if (fCopies) CopyCadEntData(h, e, true);
        return true;
    }
    if (!fLoader || !LoadExtendedData(*fLoader, h, e)) return false;
    // Tables and block records follow their entity directly in the source. They must be consumed
    // now, or the next entity would be decoded from the middle of them.
    switch (h.typ) {
        case CAD_STRINGS: ReadStrings(h.anzstrings); break;
        case CAD_TEXTURES: ReadTextures(h.TextureCount); break;
        case CAD_BLOCKSTART: {
            uint8_t b[cCadBlockRecSize];
            if (!fLoader->ReadBytes(b, sizeof b)) return false;
            tCadBlockRec r;
            DecodeCadBlockRec(b, r);
            e.Clear();
            // ReadBlockDefinition starts from this record, and CutAtFailedAllocation takes the
            // block's name from it.
            fPendingBlock = r;
            break;
        }
        default: break;
    }
    return true;
}

bool tReadCAD::ReadBlockDefinition(int32_t depth) {
    // Copied at once because a nested definition overwrites fPendingBlock.
    const tCadBlockRec record = fPendingBlock;
    auto block = std::make_unique<tCompCad>("BLOCK");
    // Sharing the drawing's list lets references inside this block find the other definitions.
    block->SetBlockList(&fBlockDefs->BlockList());
    const bool outer = fInBlockDef;
    // If an allocation throws further down, the flag stays set, which tells CutAtFailedAllocation
    // that a definition was being read.
    fInBlockDef = true;
    bool ok = true;
    // Bytes of this level only. A nested definition passes its own sum to Hold, so none are
    // counted twice.
    int64_t held = 0;
    for (;;) {
        tCadRealEnt h;
        tCadExtraEnt e;
        if (!ReadNextEntity(h, e)) {
            ok = false;
            break;
        }
        if (h.typ == CAD_BLOCKEND) break;
        if (h.typ == CAD_BLOCKSTART) {
            // Definitions inside a definition join the drawing's definitions, to a bounded depth.
            if (depth + 1 >= tCadArray::cMaxBlockDepth || !ReadBlockDefinition(depth + 1)) {
                ok = false;
                break;
            }
            continue;
        }
        // ReadNextEntity has already put these into the reader's own tables.
        if (h.typ == CAD_STRINGS || h.typ == CAD_TEXTURES) continue;
        const bool skip = h.typ == CAD_DELETED || (h.typ == CAD_EXTENDED && e.typ == EX_NONE) ||
                          (h.typ == CAD_EXTENDED && !fKeepAnonymous && IsAnonymousBlockRef(e));
        if (skip) {
            FreeCadEntData(h, e);
            continue;
        }
        held += PlacedEntityBytes(h, e);
        block->AddEnt(h, e);
    }
    fInBlockDef = outer;
    // The definitions stay beside what the drawing places from them: charged, so that the
    // bound the room gives covers them (a drawing of one large block holds it twice).
    tBlockExpansionBudget::Hold(held);
    // An incomplete block is freed with its unique_ptr, while nested definitions finished before
    // the failure stay in the list.
    if (!ok) return false;
    if (fKeepAnonymous || !IsAnonymousBlockName(record.name.Str())) {
        tCadBlockRec r = record;
        r.drawing = block.get();
        // The pointer is released after push_back, so that the block is still owned here if
        // growing the list throws.
        fBlockDefs->BlockList().push_back(r);
        (void)block.release();  // the list owns it now
    }
    return true;
}

tCadArray* tReadCAD::BlockSource() {
    if (!fCurrentArray) return fBlockDefs.get();
    if (fCurrentArray->IsBlockObject()) return fCurrentArray;
    // A plain array cannot expand references: a block object over its block list does.
    if (!fBlockView) fBlockView = std::make_unique<tCompCad>("V_BLOCKS");
    fBlockView->SetBlockList(&fCurrentArray->BlockList());
    return fBlockView.get();
}

void tReadCAD::Release(tCadRealEnt& h, tCadExtraEnt& e, bool owned) {
    if (owned) FreeCadEntData(h, e);
}

// Keeps the entity so that NextEntity, CloseSource or CutAtFailedAllocation can free it later when
// it is owned.
void tReadCAD::HandOut(const tCadRealEnt& h, const tCadExtraEnt& e, bool owned) {
    fOut.h = h;
    fOut.e = e;
    fOutOwned = owned;
}

// Visibility is a bit test: with DisplayMask 4, an entity whose own value is 6 shows because both
// have bit 4, and one with 3 does not. Kinds without such a value are visible, as are linear
// dimensions that do not ask for the test and block references without xdata.
bool tReadCAD::Visible(const tCadRealEnt& h, const tCadExtraEnt& e) {
    if (h.typ != CAD_EXTENDED) return true;
    const auto mask = static_cast<uint32_t>(DisplayMask);
    switch (e.typ) {
        case EX_DIMLINEAR:
            return !e.dimension.considerbemanzeigen || (static_cast<uint32_t>(e.dimension.bemanzeigen) & mask) != 0;
        case EX_AREA:
            return e.area.bertyp != TBereichTyp::bereich_emfrtf ||
                   (static_cast<uint32_t>(e.area.BerNameAnzeigen) & mask) != 0;
        case EX_BLOCKREF:
            if (HideNames) return false;
            if (!e.blockref.xdata) return true;
            return (static_cast<uint32_t>(tCadPrefixList(e).GetLong("NAMEANZEIGEN")) & mask) != 0;
        case EX_NAMEDTEXT: return (static_cast<uint32_t>(e.text.NameAnzeigen) & mask) != 0;
        default: return true;
    }
}

void tReadCAD::ExpandIntoBuffer(const tCadRealEnt& h, const tCadExtraEnt& e) {
    DropPlaced();
    std::unique_ptr<tCompCad> placed = ExpandBlockReference(*BlockSource(), h, e, true);
    if (!placed) return;
    // The name is stored before fPlaced, so fPlaced is never set without it. It is empty for a
    // reference that carries its own entities in xdataents.
    fPlacedBlock = e.blockref.xdataents ? std::string() : e.blockref.blockbez.Str();
    fPlaced = std::move(placed);
    fPlacedNext = 1;
}

void tReadCAD::DropPlaced() {
    fPlaced.reset();  // frees the members not handed out yet
    fPlacedNext = 0;
    fPlacedBlock.clear();
}

void tReadCAD::ReportOutOfMemory(const std::string& block) {
    ReportCut(BlockExpansionOutOfMemory(block, fName));
}

bool tReadCAD::CutAtFailedAllocation() {
    // Must be read before DropPlaced clears fPlaced: it decides which block is named and whether
    // reading may go on.
    const bool inReference = fPlaced != nullptr;
    // Failed in a reference being handed out, else in a definition being read, else in neither.
    std::string block;
    try {
        block = inReference ? fPlacedBlock : fInBlockDef ? fPendingBlock.name.Str() : std::string();
    } catch (const std::bad_alloc&) {
    }
    fInBlockDef = false;
    fCutAtAllocation = true;
    DropPlaced();
    // What the splitter holds came from that reference (or from the entity that ends the drawing):
    // it goes with it, so that reading on starts at the next entity.
    tVecCAD::Reset();
    if (fOutOwned) FreeCadEntData(fOut.h, fOut.e);
    fOutOwned = false;
    if (!inReference) fOpened = false;
    try {
        // This may run outside GetNext, so it opens its own scope on the drawing's budget for the
        // report. After a failed open there is no account and no scope.
        std::optional<tBlockExpansionBudget> scope;
        if (fBlockBudget) scope.emplace(*fBlockBudget);
        ReportOutOfMemory(block);
    } catch (...) {
        // Too little even for the message: the debug line at least.
        fCutReported = true;
        DebugLog("tReadCad " + fName + ": out of memory", 2);
    }
    return inReference;
}

bool tReadCAD::NextEntity(bool force, tCadRealEnt& h, tCadExtraEnt& e) {
    if (fOutOwned) FreeCadEntData(fOut.h, fOut.e);
    fOutOwned = false;
    if (!fOpened) return false;
    auto splitNow = [&](tCadRealEnt& sh, tCadExtraEnt& se, bool owned) {
        // Split receives the extended part only, so colour, pattern and mark have to move over
        // from the header first.
        se.col = sh.col;
        se.pat = sh.pat;
        se.mark = sh.mark;
        if (!fKeepStyle) {
            // Clears bit 0 of the style and leaves the others, so a style of 5 becomes 4.
            if (se.typ == EX_TEXT) se.text.txtstyle &= static_cast<uint8_t>(~1u);
            if (se.typ == EX_DIMLINEAR || se.typ == EX_DIMRADIUS || se.typ == EX_DIMDIAMETER)
                se.dimension.bemstyle &= static_cast<uint8_t>(~1u);
        }
        try {
            // A reference fills fPlaced and other kinds fill the splitter; in both cases the
            // pieces are fetched by later rounds of the loop.
            if (se.typ == EX_BLOCKREF)
                ExpandIntoBuffer(sh, se);
            else
                Split(se, sh.ms, sh.block, sh.layer, BlockSource());
        } catch (const EBlockExpansionLimit& x) {
            // A reference that does not fit is left out; what follows it is read.
            ReportCut(x);
        } catch (...) {
            Release(sh, se, owned);
            throw;
        }
        // The lists are freed right after the split, so the splitter must not keep pointers into
        // them.
        Release(sh, se, owned);
    };
    for (;;) {
        // What the splitter holds goes out before anything new is read; otherwise pieces of one
        // entity would mix with the next.
        if (NextPrimitive(h)) {
            e.Clear();
            return true;
        }
        tCadExtraEnt popped;
        if (PopEnt(popped)) {
            // Its lists stay with the splitter.
            tCadRealEnt ph;
            InitCadEnt(ph, CAD_EXTENDED, popped.pat, popped.col);
            ph.mark = popped.mark;
            ph.block = GroupNr;
            ph.layer = LayerNr;
            if (WholeEntity(popped.typ) && !force) {
                h = ph;
                e = popped;
                return true;
            }
            Split(popped, 0, ph.block, ph.layer, BlockSource());
            continue;
        }
        if (fPlaced) {
            // One member at a time moves out of the compound; the compound goes after its last.
            if (fPlacedNext > fPlaced->GetSize()) {
                DropPlaced();
                continue;
            }
            // Advancing before the member is handled means that one left out for lack of budget is
            // not tried again.
            const int32_t i = fPlacedNext++;
            if (!IsValidCadEnt(*fPlaced->GetEntPtr(i))) continue;
            Held held;
            fPlaced->ReleaseEntEx(i, held.h, held.e);
            if (held.h.typ == CAD_EXTENDED && !(WholeEntity(held.e.typ) && !force)) {
                // Nested references are expanded by the splitter, so members keep their order.
                try {
                    Split(held.e, held.h.ms, held.h.block, held.h.layer, BlockSource());
                } catch (const EBlockExpansionLimit& x) {
                    ReportCut(x);
                } catch (...) {
                    // The member has left the compound, so nothing else would free it if the split
                    // throws.
                    FreeCadEntData(held.h, held.e);
                    throw;
                }
                FreeCadEntData(held.h, held.e);
                continue;
            }
            h = held.h;
            e = held.e;
            HandOut(h, e, true);
            return true;
        }
        if (!fOpened || AtDrawingEnd()) return false;
        ++fCounter;
        if (!ReadNextEntity(h, e)) {
            EndDrawing();
            return false;
        }
        // Loader entities and array copies belong to the reader. For a shared array this is false,
        // and freeing would destroy the caller's drawing.
        const bool owned = fSourceKind != skArray || fCopies;
        if (h.typ == CAD_BLOCKSTART) {
            if (!ReadBlockDefinition(0)) {
                EndDrawing();
                return false;
            }
            // The caller gets the block start as a plain marker; by now the definition has been
            // read up to its end, and the entities inside have not moved fCounter.
            HandOut(h, e, false);
            return true;
        }
        if (h.typ == CAD_DELETED || h.typ == CAD_SKIPPED) {
            Release(h, e, owned);
            continue;
        }
        const bool extended = h.typ == CAD_EXTENDED;
        if (extended && !fKeepAnonymous && IsAnonymousBlockRef(e)) {
            Release(h, e, owned);
            continue;
        }
        if (DisplayMask != -1 && !Visible(h, e)) {
            Release(h, e, owned);
            continue;
        }
        if (extended && e.typ == EX_POLYGON) {
            if (fSourceKind != skArray && WholeEntity(EX_POLYGON) && fFillPolygons && !force && e.polygon.poly)
                InitPolyInfo(e, fPolyDetail);
            // For fill types 30 to 40, 43, 50 to 66 and 68, a fill distance of practically zero
            // becomes 1.0: type 35 with 0.0 leaves with 1.0, while type 41 keeps its zero.
            const int16_t f = e.polygon.filltype;
            if (((f >= 30 && f <= 40) || f == 43 || (f >= 50 && f <= 66) || f == 68) && std::fabs(e.polygon.filldist) < 1e-5)
                e.polygon.filldist = 1.0;
        }
        // Set only for entities from the source that passed the filters above. CurrentExKind keeps
        // its last value while plain entities are read.
        CurrentKind = h.typ;
        if (extended) CurrentExKind = e.typ;
        if (h.typ == CAD_TEXTURES) continue;
        if (h.typ == CAD_STRINGS || h.typ == CAD_BLOCKEND) {
            // These do not use up a place in the announced count. Say 10 are announced and a file
            // breaks off after 9 entities and one string table: without the step back the counter
            // would stand at 10 and the missing entity would go unnoticed.
            --fCounter;
            continue;
        }
        if (extended) {
            // Leaves out films without content, texts that are blank once trimmed and, with
            // HideLabels set, labels other than label_Geschoss.
            const bool drop = (e.typ == EX_FILM && (!e.film.finfo || e.film.finfo->empty())) ||
                              (HideLabels && e.typ == EX_LABEL && e.label.labelart != TLabelInfo::label_Geschoss) ||
                              (e.typ == EX_TEXT && TrimAndCollapseSpaces(e.text.txtstr.Str()).empty());
            if (drop) {
                Release(h, e, owned);
                continue;
            }
            if (e.typ == EX_DIMLINEAR) e.dimension.info.not_p1 = e.dimension.info.not_p3 = false;
            if (!WholeEntity(e.typ) || force) {
                splitNow(h, e, owned);
                continue;
            }
        }
        HandOut(h, e, owned);
        return true;
    }
}

// Opens the budget scope for one call, while the account behind it lasts for the whole reading.
// After false, the two arguments may be partly filled and must not be used.
bool tReadCAD::GetNext(tCadRealEnt& header, tCadExtraEnt& extended) {
    try {
        if (!fBlockBudget) fBlockBudget = std::make_unique<tBlockExpansionAccount>();
    } catch (const std::bad_alloc&) {
        CutAtFailedAllocation();
        return false;
    }
    tBlockExpansionBudget budget(*fBlockBudget);
    tBlockExpansionDrawing drawing(fName);
    for (;;) {
        try {
            return NextEntity(false, header, extended);
        } catch (const std::bad_alloc&) {
            // The machine ran out of memory: the drawing is cut there, not damaged. Inside a
            // reference, that reference is left out and what follows it is read.
            if (CutAtFailedAllocation()) continue;
            return false;
        } catch (const std::exception& ex) {
            DebugLog(std::string("tReadCad.GetNext: ") + ex.what(), 2);
        } catch (...) {
            DebugLog("tReadCad.GetNext: unknown exception", 2);
        }
        break;
    }
    fOpened = false;
    // A drawing cut for want of memory was told as a cut: what fails after it is no damage of the file.
    if (ShowMessages && !fCutAtAllocation) Warn(TranslateText("Ungültige Zeichnung!", 5, 49268));
    return false;
}

}  // namespace quor
