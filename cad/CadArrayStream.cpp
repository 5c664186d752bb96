// The two stored forms of a drawing array: the entity stream and the object-store form.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/winlog.h"
#include "cad/CadArray.h"
#include "cad/CadLoader.h"
#include "cad/CadObjectStore.h"
#include "cad/CompCad.h"
#include "cad/CadText.h"
#include "files/OpenArr.h"
#include "files/tFile.h"
#include "platform/os/Streams.h"

namespace quor {

// Collects the bytes of an entity stream and hands them to the file object in blocks of at most
// 65535 bytes.
class tCadStreamWriter {
public:
    // Holds file by reference, so the file object must outlive the writer. The destructor writes
    // out whatever is still buffered.
    explicit tCadStreamWriter(tFileInterface& file) : fFile(file) {}
    ~tCadStreamWriter() { Flush(); }
    // Appends first and checks the size afterwards, so one large Put can take the buffer well past
    // 1 MiB; Flush splits it, whatever its length.
    void Put(const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        fBuf.insert(fBuf.end(), b, b + n);
        if (fBuf.size() >= (1u << 20)) Flush();
    }
    template <std::size_t N>
    void Put(const std::array<uint8_t, N>& a) {
        Put(a.data(), N);
    }
    // BlockWrite takes a 16-bit count, hence the limit of 65535 bytes. A full buffer of 1,048,576
    // bytes goes out as 16 blocks of 65535 and a last one of 16.
    void Flush() {
        std::size_t at = 0;
        while (at < fBuf.size()) {
            const std::size_t n = std::min<std::size_t>(65535, fBuf.size() - at);
            if (!fFile.BlockWrite(fBuf.data() + at, static_cast<uint16_t>(n))) fFailed = true;
            at += n;
        }
        fBuf.clear();
    }
    bool Failed() const { return fFailed; }

private:
    tFileInterface& fFile;
    std::vector<uint8_t> fBuf;
    bool fFailed = false;
};

namespace {

// A section header is an ordinary entity image whose typ is the marker, so the reader meets it in
// the same loop as the entities and branches on typ. Block start and end carry no count, and
// callers pass 0 for them.
void PutSectionHeader(tCadStreamWriter& w, uint8_t kind, int32_t count) {
    tCadRealEnt h;
    h.typ = kind;
    if (kind == CAD_STRINGS) h.anzstrings = count;
    if (kind == CAD_TEXTURES) h.TextureCount = count;
    w.Put(CadRealEntImage(h));
}

// Writes a length byte and at most 255 bytes of text. With recordSize 0 the record is as long as
// the text needs ("ABC" takes 4 bytes); otherwise it is filled with zeros up to recordSize, which
// must not exceed the 256 bytes of buf.
void PutShortString(tCadStreamWriter& w, const std::string& s, std::size_t recordSize) {
    uint8_t buf[256] = {};
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    buf[0] = static_cast<uint8_t>(n);
    std::memcpy(buf + 1, s.data(), n);
    w.Put(buf, recordSize ? recordSize : n + 1);
}

// The list is indexed without a check: count must not exceed its size, and list may be null only
// when count is 0. WriteEnt ensures both by deriving the count from the list itself.
void PutPoints(tCadStreamWriter& w, const tPolyPointList* list, int64_t count) {
    uint8_t b[cPolyPointSize];
    for (int64_t i = 0; i < count; ++i) {
        EncodePolyPoint((*list)[static_cast<std::size_t>(i)], b);
        w.Put(b, sizeof b);
    }
}

// WriteEnt uses this test twice for nested entities, once to count them and once to write them.
// Both passes must apply the same test, or the announced count would not match the records that
// follow.
bool Writable(const tCadRealEnt& h) { return h.typ != CAD_DELETED && IsValidCadEnt(h); }

// Declared ahead because WriteEnt and WriteEntAt call each other for the entities nested in a
// block reference.
void WriteEnt(tCadStreamWriter& w, tCadArray& owner, const tCadRealEnt& h, std::vector<std::string>& textureIds);

// Writes the entity of owner at position i (its stored extended record is brought up to date).
void WriteEntAt(tCadStreamWriter& w, tCadArray& owner, int32_t i, std::vector<std::string>& textureIds) {
    WriteEnt(w, owner, *owner.GetEntPtr(i), textureIds);
}

// Works in two passes over the kind of the entity. The first puts the true counts and presence
// marks into a copy of the extended record, which is written after the header; the second writes
// the attached data in exactly those amounts. A new kind of attached data needs a case in both.
// The ids of referenced textures gather in textureIds for the section that WriteAll writes later.
void WriteEnt(tCadStreamWriter& w, tCadArray& owner, const tCadRealEnt& h, std::vector<std::string>& textureIds) {
    if (h.typ == CAD_DELETED) return;
    w.Put(CadRealEntImage(h));
    // extraent is a 1-based index into the owner's extended list. Simple entities end here with
    // their header alone.
    if (h.typ != CAD_EXTENDED || h.extraent < 1 || h.extraent > owner.ExtraCount()) {
        if (h.typ == CAD_EXTENDED) w.Put(CadExtraEntImage(tCadExtraEnt{}));  // keeps the stream readable
        return;
    }
    // The record is a copy, but its pointers lead to the objects the array owns. Changing a count
    // here leaves the array untouched, whereas a call on an attached object acts on the owner's
    // data.
    tCadExtraEnt e = owner.ExtraAt(h.extraent);
    const uint8_t kind = e.typ;
    // The stored counts are kept so that, after the write, the record is put back only if one of
    // them changed.
    const int32_t anzp = e.polygon.anzp, bigbufsize = e.text.bigbufsize, berblobsize = e.area.berblobsize;
    const int16_t anzf = e.film.anzf;
    tCadExtraSlots s;
    std::string savedTxt;
    bool nameSet = false;
    int32_t nestedCount = 0;
    bool writeXData = false;
    switch (e.typ) {
        case EX_POLYGON: case EX_POLYOUTLINE:
            e.polygon.anzp = e.polygon.poly ? static_cast<int32_t>(std::min<std::size_t>(e.polygon.poly->size(), INT32_MAX)) : 0;
            if (e.typ == EX_POLYGON && e.polygon.TextureReference) s.TextureReference = 1;
            break;
        case EX_FILM:
            // The film count has 16 bits, so a list of 40000 points is announced, and later
            // written, as 32767.
            e.film.anzf = e.film.finfo ? static_cast<int16_t>(std::min<std::size_t>(e.film.finfo->size(), INT16_MAX)) : 0;
            break;
        case EX_BIGTEXT:
            if (e.text.bigtext) {
                e.text.bigtext->FirstLine();  // packs edited lines, so that the pages are current
                e.text.bigbufsize = e.text.bigtext->PageCount();
                // The stream carries the name flag as the word in txtstr. The real text is set
                // aside, so that neither the stored record nor the array ends up with the marker
                // word.
                if (e.text.bigtext->NameFlag()) {
                    savedTxt = e.text.txtstr.Str();
                    e.text.txtstr.Set("IsName");
                    nameSet = true;
                }
            } else {
                e.text.bigbufsize = 0;
            }
            break;
        case EX_AREA:
            e.area.berblobsize = e.area.berblob ? static_cast<int32_t>(e.area.berblob->Size()) : 0;
            s.berblob = e.area.berblob ? 1 : 0;
            break;
        case EX_BLOCKREF: {
            auto& b = e.blockref;
            // Deleted and invalid nested entities are left out of the count, because the second
            // pass skips them too.
            if (b.xdataents)
                for (int32_t i = 1; i <= b.xdataents->GetSize(); ++i)
                    if (Writable(*b.xdataents->GetEntPtr(i))) ++nestedCount;
            const int32_t dirCount = b.xdata ? static_cast<int32_t>(b.xdata->size()) : 0;
            // Readers read the lists only when nested entities or a directory are announced.
            writeXData = nestedCount > 0 || dirCount > 0;
            // A reference with, say, five xdatalongs but no writable nested entity and no
            // directory leaves these slots at their defaults, and the second pass then writes none
            // of its lists.
            if (writeXData) {
                s.xdataents = nestedCount;
                s.xdatalongs = b.xdatalongs ? static_cast<int32_t>(b.xdatalongs->size()) : 0;
                s.xdatadoubs = b.xdatadoubs ? static_cast<int32_t>(b.xdatadoubs->size()) : 0;
                s.xdatabools = b.xdatabools ? static_cast<int32_t>(b.xdatabools->size()) : 0;
                s.xdatastrings = b.xdatastrings ? static_cast<int32_t>(b.xdatastrings->size()) : 0;
                s.xdata = dirCount;
            }
            break;
        }
        default: break;
    }
    w.Put(CadExtraEntImage(e, s));
    // The stored record keeps the counts just written.
    const bool counted = (IsPolygonKind(kind) && e.polygon.anzp != anzp) || (kind == EX_FILM && e.film.anzf != anzf) ||
                         (kind == EX_BIGTEXT && e.text.bigbufsize != bigbufsize) ||
                         (kind == EX_AREA && e.area.berblobsize != berblobsize);
    // txtstr must get its own text back before the record is stored, since e still holds the
    // marker word at this point.
    if (counted) {
        tCadExtraEnt stored = e;
        if (nameSet) stored.text.txtstr.Set(savedTxt);
        owner.SetExtraAt(h.extraent, stored);
    }
    switch (e.typ) {
        case EX_POLYGON: case EX_POLYOUTLINE:
            PutPoints(w, e.polygon.poly, e.polygon.anzp);
            if (s.TextureReference) {
                uint8_t b[cCADTextureReferenceRecSize] = {};
                EncodeTextureReferenceRec(e.polygon.TextureReference->ToRecord(), b);
                w.Put(b, sizeof b);
                // Each id is noted once, however many polygons share the texture.
                const std::string& id = e.polygon.TextureReference->fTextureId;
                if (std::find(textureIds.begin(), textureIds.end(), id) == textureIds.end()) textureIds.push_back(id);
            }
            break;
        case EX_FILM: PutPoints(w, e.film.finfo, e.film.anzf); break;
        case EX_BIGTEXT:
            if (e.text.bigtext) {
                uint8_t b[cCadTextPageBytes];
                for (const auto& p : e.text.bigtext->Pages()) {
                    tcadtext::EncodePage(p, b);
                    w.Put(b, sizeof b);
                }
            }
            if (nameSet) e.text.txtstr.Set(savedTxt);
            break;
        case EX_AREA:
            if (e.area.berblob && e.area.berblobsize > 0) w.Put(e.area.berblob->Memory(), static_cast<std::size_t>(e.area.berblobsize));
            break;
        case EX_BLOCKREF: {
            if (!writeXData) break;
            auto& b = e.blockref;
            // The nested array is passed as owner, because the extraent of its entities indexes
            // its own extended list. Textures used by nested entities join the same list of ids.
            if (b.xdataents)
                for (int32_t i = 1; i <= b.xdataents->GetSize(); ++i)
                    if (Writable(*b.xdataents->GetEntPtr(i))) WriteEntAt(w, *b.xdataents, i, textureIds);
            if (b.xdatalongs)
                for (int32_t v : *b.xdatalongs) {
                    uint8_t x[4];
                    PutLE(x, v);
                    w.Put(x, 4);
                }
            if (b.xdatadoubs)
                for (double v : *b.xdatadoubs) {
                    uint8_t x[8];
                    PutLE(x, v);
                    w.Put(x, 8);
                }
            // One byte for each value, so the number of values is also the number of bytes.
            if (b.xdatabools) w.Put(b.xdatabools->data(), b.xdatabools->size());
            // These strings have no padding; the reader has to take the length byte of one to find
            // the next.
            if (b.xdatastrings)
                for (const auto& str : *b.xdatastrings) PutShortString(w, str, 0);
            if (b.xdata)
                for (const auto& x : *b.xdata) {
                    uint8_t img[cCadXDataEntrySize];
                    EncodeCadXDataEntry(x, img);
                    w.Put(img, sizeof img);
                }
            break;
        }
        default: break;
    }
}

}  // namespace

// Writes the parts in the order head, block sections, entities, strings, textures. The blocks'
// drawings come through here as well, without a head, and each writes its own strings and textures
// inside its section.
void tCadArray::WriteAll(tCadStreamWriter& w, bool withHead) {
    tBlockExpansionBudget budget(tExpansionRoad::Measuring);  // the head's measures share one
    // Must be read before the flag is cleared below: it tells whether fHead can serve as the head
    // without measuring again.
    const bool wasValid = fExtentValid;
    if (!IsEmpty()) {
        fModified = true;
        fExtentValid = false;
    }
    const bool textures = fTextures->GetContainsTextures();
    // Entities of layer 255 stay in memory only: the loop below skips them, and the head must not
    // cover them.
    const bool memoryOnly =
        std::any_of(fEnts.begin(), fEnts.end(), [](const tCadRealEnt& h) { return h.layer == 255; });
    if (withHead) {
        // The head describes the entities without those of layer 255; without any, that is the
        // whole extent, which also stands after the write.
        tCADRealHead ext;
        // fHead covers every layer, so it is reused only if it was valid and no entity lies on
        // layer 255. In the other cases the extent is measured with those entities filtered out.
        if (memoryOnly || !wasValid)
            CalcExtentFiltered(ext, 1, [](const tCadRealEnt& h, const tCadExtraEnt&) { return h.layer == 255; }, {}, {},
                               false, -1);
        else
            ext = fHead;
        if (!memoryOnly) {
            fHead = ext;
            fExtentValid = true;
        }
        tCadIntHead head;
        ExtentToIntRect(head, ext, textures);
        // The textures section counts as one more entry in the head. This relies on the section
        // header being written below even when no texture turns out to be used.
        if (textures) ++head.Count;
        uint8_t b[cCadIntHeadSize];
        EncodeCadIntHead(head, b);
        w.Put(b, sizeof b);
    }
    // Only the owner writes the list. A block's drawing shares it, so writing it there too would
    // repeat all the blocks inside each block without end.
    if (fOwnsBlocks) {
        for (const auto& blk : *fBlocks) {
            PutSectionHeader(w, CAD_BLOCKSTART, 0);
            uint8_t b[cCadBlockRecSize];
            EncodeCadBlockRec(blk, b);
            w.Put(b, sizeof b);
            // Without a head, because the reader reads a block section with withHead false. A
            // block without a drawing gives an empty section.
            if (blk.drawing) blk.drawing->WriteAll(w, false);
            PutSectionHeader(w, CAD_BLOCKEND, 0);
        }
    }
    // Filled while the entities are written, so the textures section has to come after them.
    std::vector<std::string> textureIds;
    for (int32_t i = 1; i <= GetSize(); ++i) {
        const tCadRealEnt& h = fEnts[static_cast<std::size_t>(i - 1)];
        if (h.typ == CAD_DELETED || h.layer == 255) continue;
        WriteEntAt(w, *this, i, textureIds);
    }
    if (!fStrings.empty()) {
        // These strings have fixed 256-byte records, which is what the reader takes for each,
        // unlike the XDATA strings.
        PutSectionHeader(w, CAD_STRINGS, static_cast<int32_t>(fStrings.size()));
        for (const auto& s : fStrings) PutShortString(w, s, 256);
    }
    if (textures) {
        // Only textures that a polygon references and the container holds: a count that names a
        // record which does not follow would make readers take the next bytes as one.
        std::vector<ICADTexturePtr> used;
        for (const auto& t : fTextures->GetTextures())
            if (std::find(textureIds.begin(), textureIds.end(), TextureId(*t)) != textureIds.end()) used.push_back(t);
        PutSectionHeader(w, CAD_TEXTURES, static_cast<int32_t>(used.size()));
        for (const auto& t : used) {
            uint8_t b[cCADTextureRecSize];
            EncodeTextureRec(t->ToRecord(), b);
            w.Put(b, sizeof b);
            // The reader takes as many bytes as the record's fTextureSize states, so record and
            // data must agree or everything after them is read out of step.
            if (os::TMemoryStream* d = t->GetData(); d && d->Size() > 0) w.Put(d->Memory(), static_cast<std::size_t>(d->Size()));
        }
    }
    // Reached with an invalid extent when layer 255 is in use: the head written above left those
    // entities out, while the array's own extent is to include them.
    if (withHead && !fExtentValid) UpdateExtent();
}

void tCadArray::WriteEntities(tFileInterface& file, bool withHead) {
    tCadStreamWriter w(file);
    WriteAll(w, withHead);
    w.Flush();
}

void tCadArray::SaveToStream(os::TStream& stream, bool withHead) {
    tStreamFile f(stream);
    WriteEntities(f, withHead);
}

int32_t tCadArray::LoadFromStream(os::TStream& stream) {
    // Reads from the start of the stream, wherever it stood. The entities are added to those
    // already in the array, since nothing on this path clears it.
    stream.SetPosition(0);
    tCadLoader loader(5, false);
    loader.SetSourceStream(&stream);
    return ReadEntitiesFrom(loader, true);
}

int32_t tCadArray::ReadEntities(tFileInterface& file, bool withHead) {
    tCadLoader loader(5, false);
    loader.SetSourceFile(&file);
    return ReadEntitiesFrom(loader, withHead);
}

// Returns 1 at an end mark or block end, 0 when the input ends or a section is cut short or has an
// impossible count, and -1 when a record cannot be loaded, the header version is unknown, blocks
// nest too deep or no block drawing can be made. Whatever was read before stays in the array.
int32_t tCadArray::ReadEntitiesFrom(tCadLoader& loader, bool withHead, int32_t depth) {
    if (withHead) {
        uint8_t b[cCadIntHeadSize];
        if (!loader.ReadBytes(b, sizeof b)) return 0;
        tCadIntHead head;
        DecodeCadIntHead(b, head);
        // The version is stored negated: a marker of -5 means version 5, and a positive marker
        // counts as version 0. Widening before the negation keeps the lowest value from
        // overflowing.
        const int64_t version = head.Marker <= 0 ? -static_cast<int64_t>(head.Marker) : 0;
        loader.SetVersion(version, (head.Flags & (1u << 12)) != 0);
        if (!loader.VersionKnown()) {
            loader.Fail("unreadable drawing: header version " + std::to_string(version));
            return -1;
        }
    } else {
        // Data without a head is read as version 5, not packed. This changes the loader that an
        // enclosing call is still using, which is why the block case below saves and restores both
        // settings.
        loader.SetVersion(5, false);
    }
    // Room for as many records as the input can hold (pages that are never touched cost nothing);
    // block sections grow as they read.
    if (const int64_t rem = loader.Remaining(); rem > 0 && depth == 0) {
        // With 5200 bytes left this makes room for 100 entities. The limits of 4,194,304 entities
        // and 1,048,576 extended records bound the reservation for very large inputs.
        fEnts.reserve(fEnts.size() + static_cast<std::size_t>(std::min<int64_t>(rem / 52, 1 << 22)));
        fExtra.Reserve(static_cast<std::size_t>(fExtra.Size()) + static_cast<std::size_t>(std::min<int64_t>(rem / 436, 1 << 20)));
    }
    for (;;) {
        if (loader.AtEnd()) return 0;
        tCadRealEnt h;
        tCadExtraEnt e;
        if (!LoadExtendedData(loader, h, e)) return -1;
        switch (h.typ) {
            // The same exit serves both marks: in a block section it returns to the call that
            // opened the section, and at the top level it ends the reading.
            case CAD_ENDMARK:
            case CAD_BLOCKEND: return 1;
            case CAD_TEXTURES: {
                // The count comes from the input, so it is checked against what is left before any
                // record is read.
                if (h.TextureCount < 0 || !loader.CountFits(h.TextureCount, cCADTextureRecSize)) return 0;
                for (int32_t i = 0; i < h.TextureCount; ++i) {
                    uint8_t b[cCADTextureRecSize];
                    if (!loader.ReadBytes(b, sizeof b)) return 0;
                    TCADTextureRec r;
                    DecodeTextureRec(b, r);
                    if (r.fFiletype == 0 || r.fTextureSize < 0) return 0;
                    auto data = std::make_unique<os::TMemoryStream>();
                    if (!loader.CountFits(r.fTextureSize, 1)) return 0;
                    std::vector<uint8_t> chunk;
                    for (int64_t left = r.fTextureSize; left > 0;) {
                        // Read in pieces of at most 1 MiB, so the extra buffer stays small: 2.5
                        // MiB of data takes two full pieces and a half one.
                        const int64_t n = std::min<int64_t>(left, 1 << 20);
                        chunk.resize(static_cast<std::size_t>(n));
                        if (!loader.ReadBytes(chunk.data(), n)) return 0;
                        data->Write(chunk.data(), static_cast<int32_t>(n));
                        left -= n;
                    }
                    // Writing left the position at the end; the texture receives its data rewound.
                    data->SetPosition(0);
                    auto t = TCADTexture::FromRecord(std::move(data), r);
                    // A texture whose id is already present is dropped only now, after its bytes
                    // have been consumed, so the next record is still found in its place.
                    if (!fTextures->ContainsTexture(TextureId(*t))) fTextures->AddTexture(t);
                }
                break;
            }
            case CAD_BLOCKSTART: {
                // The top-level call has depth 0, so sixteen sections can be open inside one
                // another and the seventeenth fails.
                if (depth >= cMaxBlockDepth) {
                    loader.Fail("block sections nested too deep");
                    return -1;
                }
                uint8_t b[cCadBlockRecSize];
                if (!loader.ReadBytes(b, sizeof b)) return 0;
                tCadBlockRec r;
                DecodeCadBlockRec(b, r);
                std::unique_ptr<tCadArray> drawing = MakeBlockDrawing(nullptr, r.name.Str());
                if (!drawing) return -1;
                // Sections found inside this block go into the same list. They are added while the
                // nested call runs, so they stand before the block that contains them.
                drawing->SetBlockList(fBlocks);
                const int64_t version = loader.Version();
                const bool packed = loader.Packed();
                drawing->ReadEntitiesFrom(loader, false, depth + 1);
                loader.SetVersion(version, packed);
                // The list record holds a plain pointer, and ownership passes to the list here.
                r.drawing = drawing.release();
                fBlocks->push_back(r);
                break;
            }
            case CAD_STRINGS: {
                // A count of zero or less is treated as an empty section and reading goes on.
                if (h.anzstrings <= 0) break;
                if (!loader.CountFits(h.anzstrings, 256)) return 0;
                for (int32_t i = 0; i < h.anzstrings; ++i) {
                    uint8_t b[256];
                    if (!loader.ReadBytes(b, sizeof b)) return 0;
                    // The length byte is at most 255, so the text always lies within the 256-byte
                    // record.
                    fStrings.emplace_back(reinterpret_cast<const char*>(b + 1), b[0]);
                }
                break;
            }
            default:
                // The objects attached to e now belong to the array, so e must not be used to free
                // them.
                AddEnt(h, e);
                // Keeps the next group number above every block number read: after an entity with
                // block 7 it is at least 8. The sum is taken in 64 bits and capped, so a block of
                // INT32_MAX gives INT32_MAX instead of overflowing.
                fNextGroup = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(fNextGroup, int64_t{h.block} + 1)));
                break;
        }
    }
}

// ---- object-store form ------------------------------------------------------------------------

void tCadArray::Write(tObjectStore& store) {
    // Stores three arrays in a fixed order that Read relies on: entities, extended records,
    // strings. Deleted entities and free slots are stored too, unlike in the stream, so each
    // extraent still points to its record after reading.
    std::vector<uint8_t> ents(fEnts.size() * cCadRealEntSize);
    for (std::size_t i = 0; i < fEnts.size(); ++i) EncodeCadRealEnt(fEnts[i], ents.data() + i * cCadRealEntSize);
    store.Store(static_cast<int32_t>(cCadRealEntSize), std::move(ents));
    const std::size_t extraCount = static_cast<std::size_t>(fExtra.Size());
    std::vector<uint8_t> ex(extraCount * cCadExtraEntSize);
    // The slots stay empty because only the flat records are stored here, not the point lists,
    // texts or other objects attached to them.
    for (std::size_t i = 0; i < extraCount; ++i) EncodeCadExtraEnt(fExtra.Get(i), {}, ex.data() + i * cCadExtraEntSize);
    store.Store(static_cast<int32_t>(cCadExtraEntSize), std::move(ex));
    std::vector<uint8_t> strs(fStrings.size() * 256);
    for (std::size_t i = 0; i < fStrings.size(); ++i) {
        const std::size_t n = std::min<std::size_t>(fStrings[i].size(), 255);
        strs[i * 256] = static_cast<uint8_t>(n);
        std::memcpy(strs.data() + i * 256 + 1, fStrings[i].data(), n);
    }
    store.Store(256, std::move(strs));
}

bool tCadArray::Read(tObjectStore& store) {
    Clear();
    tStoredArray a;
    if (!store.Load(a) || a.RecSize != static_cast<int32_t>(cCadRealEntSize)) {
        DebugLog("CADARRAY::Read: no entity list", 0);
        return false;
    }
    for (int64_t i = 0; i < a.Count(); ++i) {
        tCadRealEnt h;
        DecodeCadRealEnt(a.Bytes.data() + i * static_cast<int64_t>(cCadRealEntSize), h);
        // Deleted entities keep their positions and are only counted.
        if (h.typ == CAD_DELETED) ++fDeletedCount;
        fEnts.push_back(h);
    }
    int32_t number = 0, recSize = 0;
    // The extended list may be absent. It is taken only if the next array bears the expected
    // number; otherwise the number is skipped below, so that the strings are still looked for
    // under theirs.
    if (store.LookAhead(number, recSize) && number == GetNextBlockNo(store)) {
        tStoredArray x;
        store.Load(x);
        if (x.RecSize == static_cast<int32_t>(cCadExtraEnt334Size)) {
            if (x.Count() > 32767) {
                DebugLog("CADARRAY::Read: too many old extended records: " + std::to_string(x.Count()), 0);
                return false;
            }
            uint8_t img[cCadExtraEntSize];
            for (int64_t i = 0; i < x.Count(); ++i) {
                // Old records are first brought into the current layout, so one decoder serves
                // both sizes.
                ExtraEnt334To384(x.Bytes.data() + i * static_cast<int64_t>(cCadExtraEnt334Size), img);
                tCadExtraEnt e;
                DecodeCadExtraEnt(img, e);
                fExtra.Push(e);
            }
        } else if (x.RecSize == static_cast<int32_t>(cCadExtraEntSize)) {
            for (int64_t i = 0; i < x.Count(); ++i) {
                tCadExtraEnt e;
                DecodeCadExtraEnt(x.Bytes.data() + i * static_cast<int64_t>(cCadExtraEntSize), e);
                fExtra.Push(e);
            }
        } else {
            DebugLog("CADARRAY::Read:RecSize nicht erkannt " + std::to_string(x.RecSize), 0);
            return false;
        }
    } else {
        IncBlockNo(store);
    }
    tStoredArray s;
    // The strings are optional: if they are absent or have another record size, the read still
    // succeeds.
    if (store.Load(s) && s.RecSize == 256)
        for (int64_t i = 0; i < s.Count(); ++i) {
            const uint8_t* p = s.Bytes.data() + i * 256;
            fStrings.emplace_back(reinterpret_cast<const char*>(p + 1), p[0]);
        }
    // The entities went straight into fEnts rather than through AddEnt, so the cached extent has
    // to be declared out of date here.
    fExtentValid = false;
    fModified = false;
    return true;
}

}  // namespace quor
