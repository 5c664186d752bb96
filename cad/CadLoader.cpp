/*
 * Reads drawing records of header versions 0 to 5 from a byte source and turns them into entities
 * in today's layout, then looks up named values in their extended data. LoadExtendedData drives
 * the reading: GetNormEnt fetches the header, GetExtraEnt the extended record, and ReadAttachments
 * the lists, pages or blobs that follow it, recursing for nested entities. Source and version must
 * be set before the first record, since both decide how the bytes are taken. Stored counts are
 * checked against what the source still holds before memory is allocated for them. Failures come
 * back as false, and attachments read up to then are freed.
 */
#include "cad/CadLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "base/Basics.CodeTables.h"
#include "base/winlog.h"
#include "cad/CAD.Textures.h"
#include "cad/CadArray.h"
#include "cad/CadText.h"
#include "cad/CompCad.h"
#include "files/tFile.h"
#include "platform/os/Streams.h"

namespace quor {

namespace {

// Must stay below 65536, because the file source narrows the count of one read to 16 bits.
constexpr int64_t cPiece = 65000;
constexpr std::size_t cChunkBytes = 1 << 16;

// Reads count elements of elemSize bytes in chunks, so that what is allocated never runs far ahead
// of what arrived. count <= 0 reads nothing.
template <class T, class Decode>
bool ReadList(tCadLoader& L, int64_t count, std::size_t elemSize, std::vector<T>& out, Decode decode) {
    // Negative counts pass as empty here, so callers that must refuse them check beforehand.
    if (count <= 0) return true;
    if (!L.CountFits(count, static_cast<int64_t>(elemSize))) return false;
    // Elements of 8 bytes come 8192 at a time; the minimum of 1 keeps the loop moving for elements
    // larger than a chunk.
    const int64_t perChunk = std::max<int64_t>(1, static_cast<int64_t>(cChunkBytes / elemSize));
    // What a source of known size holds is reserved at once; otherwise a chunk at a time.
    out.reserve(out.size() + static_cast<std::size_t>(L.Remaining() >= 0 ? count : std::min(count, perChunk)));
    uint8_t small[4096];
    std::vector<uint8_t> big;
    for (int64_t left = count; left > 0;) {
        const int64_t n = std::min(left, perChunk);
        const std::size_t bytes = static_cast<std::size_t>(n) * elemSize;
        // Up to 4096 bytes go through the stack buffer, and the vector is only sized for larger
        // chunks.
        uint8_t* buf = small;
        if (bytes > sizeof small) {
            big.resize(bytes);
            buf = big.data();
        }
        // A failure in a later chunk leaves the elements of earlier chunks in out.
        if (!L.ReadBytes(buf, static_cast<int64_t>(bytes))) return false;
        for (int64_t i = 0; i < n; ++i) out.push_back(decode(buf + static_cast<std::size_t>(i) * elemSize));
        left -= n;
    }
    return true;
}

// Ignores case. The characters pass as unsigned because tolower is undefined for negative values.
bool ContainsIsName(const std::string& s) {
    std::string l = s;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return l.find("isname") != std::string::npos;
}

// The dimension data of a version-0 record (300 bytes) in the 334-byte layout.
void ReworkVersion0Dimension(const uint8_t* orig, uint8_t* b) {
    const uint8_t typ = orig[3];
    for (int i = 0; i < 3; ++i) {
        double d = GetLE<double>(orig + 189 + 8 * i);
        // A stored value beyond the single range becomes the infinity of its sign.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            d = d > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        // Three doubles at 189, 197 and 205 shrink to singles at 189, 193 and 197. The check above
        // keeps the narrowing defined; NaN passes through as NaN.
        PutLE<float>(b + 189 + 4 * i, static_cast<float>(d));
    }
    PutLE<float>(b + 217, 1.0f / 6.0f);
    PutLE<float>(b + 221, 1.0f / 6.0f);
    // From here on each field moves up by 16 bytes: 245 to 261, 264 to 280, 280 to 296, and 288 to
    // 304.
    std::memcpy(b + 261, orig + 245, 19);
    if (typ == 3) std::memcpy(b + 280, orig + 264, 16);
    if (typ == 2) std::memcpy(b + 296, orig + 280, 8);
    b[304] = orig[288];
    b[305] = orig[289];
}

// Leaves the stream at position 0, ready for reading; size 0 gives an empty stream and counts as
// success.
bool ReadBlob(tCadLoader& L, int64_t size, os::TMemoryStream& out) {
    if (size < 0) {
        L.Fail("negative data size");
        return false;
    }
    if (!L.CountFits(size, 1)) return false;
    // With a known remainder the size has just been checked, so the memory is taken at once.
    // Otherwise it grows by at most 1 MiB per successful read, and a wrong size fails before much
    // is allocated.
    if (L.Remaining() >= 0) {
        out.SetSize(size);
        if (size > 0 && !L.ReadBytes(out.Memory(), size)) return false;
    } else {
        std::vector<uint8_t> chunk;
        for (int64_t left = size; left > 0;) {
            const int64_t n = std::min<int64_t>(left, 1 << 20);
            chunk.resize(static_cast<std::size_t>(n));
            if (!L.ReadBytes(chunk.data(), n)) return false;
            out.Write(chunk.data(), static_cast<int32_t>(n));
            left -= n;
        }
    }
    out.SetPosition(0);
    return true;
}

// A lower bound for checking counts of nested entities. A packed old header can shrink to its
// 4-byte mask when every other byte is left out.
int64_t MinEntitySize(const tCadLoader& L) {
    if (L.Version() >= 2) return static_cast<int64_t>(cCadRealEntSize);
    return L.Packed() ? 4 : static_cast<int64_t>(cCadIntEntSize);
}

// The lists are stored in the order read here: entities, longs, doubles, bools, strings, then the
// named entries. Each list is hung on the entity before it is filled, so that after a failure
// LoadExtendedData can free whatever was read.
bool ReadXData(tCadLoader& L, tCadExtraEnt& e, const tCadExtraSlots& s) {
    auto& b = e.blockref;
    b.xdataents = new tCompCad("XDATAENTS");
    if (s.xdataents > 0) {
        // Nested entities may carry extended data of their own and come back here through
        // LoadExtendedData; the limit bounds that recursion.
        if (L.fDepth >= tCadLoader::cMaxXDataDepth) {
            L.Fail("XDATA entities nested too deep");
            return false;
        }
        if (!L.CountFits(s.xdataents, MinEntitySize(L))) return false;
        ++L.fDepth;
        for (int32_t i = 0; i < s.xdataents; ++i) {
            tCadRealEnt nh;
            tCadExtraEnt ne;
            // The depth is lowered on this exit as well, as the count lives in the loader and
            // outlasts the failed record.
            if (!LoadExtendedData(L, nh, ne)) {
                --L.fDepth;
                return false;
            }
            b.xdataents->AddEnt(nh, ne);
        }
        --L.fDepth;
    }
    b.xdatalongs = new tXDataLongs;
    if (!ReadList(L, s.xdatalongs, 4, *b.xdatalongs, [](const uint8_t* p) { return GetLE<int32_t>(p); })) return false;
    b.xdatadoubs = new tXDataDoubles;
    if (!ReadList(L, s.xdatadoubs, 8, *b.xdatadoubs, [](const uint8_t* p) { return GetLE<double>(p); })) return false;
    b.xdatabools = new tXDataBools;
    if (!ReadList(L, s.xdatabools, 1, *b.xdatabools, [](const uint8_t* p) { return *p; })) return false;
    b.xdatastrings = new tXDataStrings;
    if (s.xdatastrings > 0) {
        // The shortest string is its length byte alone, hence an element size of 1.
        if (!L.CountFits(s.xdatastrings, 1)) return false;
        for (int32_t i = 0; i < s.xdatastrings; ++i) {
            uint8_t len = 0;
            char text[255];
            // The length byte reaches 255 at most, which is just what text holds. No terminator is
            // needed, as the string is built from the length.
            if (!L.ReadBytes(&len, 1) || !L.ReadBytes(text, len)) return false;
            b.xdatastrings->emplace_back(text, len);
        }
    }
    b.xdata = new tXDataList;
    return ReadList(L, s.xdata, cCadXDataEntrySize, *b.xdata, [](const uint8_t* p) {
        tCadXDataEntry x;
        DecodeCadXDataEntry(p, x);
        return x;
    });
}

bool ReadPoints(tCadLoader& L, int64_t count, tPolyPointList*& list) {
    // Checked here because ReadList would take a negative count for an empty list.
    if (count < 0) {
        L.Fail("negative point count");
        return false;
    }
    list = new tPolyPointList;
    return ReadList(L, count, cPolyPointSize, *list, [](const uint8_t* p) {
        tPolyPoint pt;
        DecodePolyPoint(p, pt);
        return pt;
    });
}

bool ReadAttachments(tCadLoader& L, tCadExtraEnt& e, const tCadExtraSlots& s) {
    switch (e.typ) {
        case EX_BLOCKREF:
            // One nonzero slot is enough to read the whole block, in which the other lists may be
            // empty.
            if (s.xdataents != 0 || s.xdata != 0) return ReadXData(L, e, s);
            return true;
        case EX_POLYGON:
        case EX_POLYOUTLINE: {
            if (!ReadPoints(L, e.polygon.anzp, e.polygon.poly)) return false;
            // These two are not read from the input, so they start out empty.
            e.polygon.pinfo = nullptr;
            e.polygon.fillents = nullptr;
            // The texture record comes after the points and only for the filled kind; reading it
            // at the wrong time would shift all that follows.
            if (e.typ == EX_POLYGON && s.TextureReference != 0) {
                uint8_t rec[cCADTextureReferenceRecSize];
                if (!L.ReadBytes(rec, sizeof rec)) return false;
                TCADTextureReferenceRec r;
                DecodeTextureReferenceRec(rec, r);
                e.polygon.TextureReference = TCADTextureReference::FromRecord(r).release();
            }
            return true;
        }
        case EX_FILM:
            return ReadPoints(L, e.film.anzf, e.film.finfo);
        case EX_BIGTEXT: {
            if (!L.ReadTextPages(e)) return false;
            // A text string containing "isname" in any case serves as a marker: it becomes a flag
            // on the page text and is then cleared.
            const bool isName = ContainsIsName(e.text.txtstr.Str());
            e.text.bigtext->SetNameFlag(isName);
            if (isName) e.text.txtstr.Set("");
            return true;
        }
        case EX_AREA:
            if (s.berblob != 0) {
                e.area.berblob = new os::TMemoryStream;
                return ReadBlob(L, e.area.berblobsize, *e.area.berblob);
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

tCadLoader::tCadLoader(int64_t version, bool packed) : fVersion(version), fPacked(packed) {}

namespace {

// Reads at most 65535 bytes per call, which ReadBytes ensures by splitting. A missing file reads
// nothing and counts as at its end.
class tFileSource : public tCadByteSource {
public:
    explicit tFileSource(tFileInterface* f) : fFile(f) {}
    bool Read(void* buffer, int32_t count) override {
        return fFile && fFile->BlockReadFull(buffer, static_cast<uint16_t>(count));
    }
    bool AtEnd() const override { return fFile == nullptr || fFile->Eof(); }

private:
    tFileInterface* fFile;
};

// An empty callback makes each read fail instead of throwing.
class tCallbackSource : public tCadByteSource {
public:
    explicit tCallbackSource(tCadLoader::tReadCallback cb) : fRead(std::move(cb)) {}
    bool Read(void* buffer, int32_t count) override { return fRead && fRead(buffer, count); }

private:
    tCadLoader::tReadCallback fRead;
};

class tStreamSource : public tCadByteSource {
public:
    explicit tStreamSource(os::TStream* s) : fStream(s) {}
    bool Read(void* buffer, int32_t count) override {
        // Exceptions from the stream turn into false, the way all sources report a failed read.
        try {
            fStream->ReadBuffer(buffer, count);
            return true;
        } catch (...) {
            return false;
        }
    }
    int64_t Remaining() const override {
        return fStream ? std::max<int64_t>(0, fStream->Size() - fStream->Position()) : 0;
    }
    bool AtEnd() const override { return Remaining() == 0; }

private:
    os::TStream* fStream;
};

}  // namespace

// The pointer is kept beside the source because ReadTextPages hands the file itself to the page
// text. The file is not owned and must outlive the reading.
void tCadLoader::SetSourceFile(tFileInterface* file) {
    fKind = skFile;
    fFile = file;
    fSource = std::make_unique<tFileSource>(file);
}
void tCadLoader::SetSourceCallback(tReadCallback read) {
    fKind = skCallback;
    fSource = std::make_unique<tCallbackSource>(std::move(read));
}
void tCadLoader::SetSourceStream(os::TStream* stream) {
    fKind = skStream;
    fSource = std::make_unique<tStreamSource>(stream);
}
// For sources built elsewhere, which the loader then owns. The kind should not be skFile, since
// fFile is not set here and ReadTextPages would use it.
void tCadLoader::SetSourceOf(SourceKind kind, std::unique_ptr<tCadByteSource> source) {
    fKind = kind;
    fSource = std::move(source);
}
void tCadLoader::SetVersion(int64_t version, bool packed) {
    fVersion = version;
    fPacked = packed;
}

// Only records and logs the reason; the caller still has to return false itself. A plain short
// read in ReadBytes does not come here.
void tCadLoader::Fail(const std::string& reason) {
    fLastError = reason;
    DebugLog("CadLoader: " + reason, 0);
}

// Splits large reads, so 150000 bytes arrive as 65000, 65000 and 20000. Without a source only a
// count of 0 succeeds, and after a failure the buffer may be partly filled.
bool tCadLoader::ReadBytes(void* buffer, int64_t count) {
    if (count < 0 || !fSource) return count == 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int64_t piece = std::min(count, cPiece);
        if (!fSource->Read(p, static_cast<int32_t>(piece))) return false;
        p += piece;
        count -= piece;
    }
    return true;
}

// Without a source nothing remains, so CountFits refuses any positive count.
int64_t tCadLoader::Remaining() const { return fSource ? fSource->Remaining() : 0; }

bool tCadLoader::AtEnd() const { return !fSource || fSource->AtEnd(); }

bool tCadLoader::CountFits(int64_t count, int64_t elemSize) {
    if (count < 0) {
        Fail("negative count");
        return false;
    }
    const int64_t rem = Remaining();
    // Dividing the remainder avoids the overflow that count * elemSize could cause: with 100 bytes
    // left, 12 elements of 8 bytes fit and 13 do not. A negative remainder means the size is
    // unknown, and the count passes.
    if (rem >= 0 && elemSize > 0 && count > rem / elemSize) {
        Fail("count " + std::to_string(count) + " beyond the input");
        return false;
    }
    return true;
}

bool tCadLoader::GetNormEnt(tCadRealEnt& h) {
    if (fVersion >= 2 && fVersion <= 5) {
        uint8_t b[cCadRealEntSize];
        if (!ReadBytes(b, sizeof b)) return false;
        DecodeCadRealEnt(b, h);
        return true;
    }
    if (fVersion == 0 || fVersion == 1) {
        // Zeroed because bytes left out of a packed header keep this value.
        uint8_t b[cCadIntEntSize] = {};
        if (!fPacked) {
            if (!ReadBytes(b, sizeof b)) return false;
        } else {
            uint8_t m[4];
            if (!ReadBytes(m, 4)) return false;
            const uint32_t mask = GetLE<uint32_t>(m);
            // A set bit means the byte was left out. Bit 26 stands for the first byte and bit 1
            // for the 26th, so a mask with only bit 26 set skips b[0] and reads the other 25.
            for (int i = 1; i <= 26; ++i)
                if (!(mask & (1u << (27 - i))) && !ReadBytes(&b[i - 1], 1)) return false;
        }
        tCadIntEnt old;
        DecodeCadIntEnt(b, old);
        h = tCadRealEnt{};
        if (!OldEntToCadEnt(h, old)) {
            Fail("marker number out of range");
            return false;
        }
        // Version 0 measures arrow angles from the other axis and in the opposite sense: 0 becomes
        // a quarter turn and a quarter turn becomes 0.
        if (fVersion == 0 && h.typ == CAD_ARROW) h.winkel = 3.14159265358979323846 / 2 - h.winkel;
        return true;
    }
    Fail("unreadable drawing: header version " + std::to_string(fVersion));
    return false;
}

bool tCadLoader::GetExtraEnt(tCadExtraEnt& e, tCadExtraSlots& slots) {
    uint8_t img[cCadExtraEntSize];
    if (fVersion == 4 || fVersion == 5) {
        if (!ReadBytes(img, sizeof img)) return false;
    } else if (fVersion >= 0 && fVersion <= 3) {
        // Older records are shorter than this layout: versions 1 and 2 fill 306 bytes, version 0
        // fills 300, and the rest must read as zero.
        uint8_t b334[cCadExtraEnt334Size] = {};
        if (fVersion == 3) {
            if (!ReadBytes(b334, cCadExtraEnt334Size)) return false;
        } else if (fVersion >= 1) {
            if (!ReadBytes(b334, 306)) return false;
        } else {
            uint8_t orig[300];
            if (!ReadBytes(orig, sizeof orig)) return false;
            std::memcpy(b334, orig, sizeof orig);
            // Only dimension records, kinds 1 to 3, differ in layout; other version 0 records are
            // used as copied.
            if (orig[3] >= 1 && orig[3] <= 3) ReworkVersion0Dimension(orig, b334);
        }
        ExtraEnt334To384(b334, img);
    } else {
        Fail("unreadable drawing: header version " + std::to_string(fVersion));
        return false;
    }
    DecodeCadExtraEnt(img, e, &slots);
    if (IsDimensionKind(e.typ)) {
        auto& d = e.dimension;
        // An unusable placement is derived from the geometry: equal X at both points, say 5 and 5,
        // gives 2, while 5 and 8 gives 1.
        if (d.bemlage < 1 || d.bemlage > 3) {
            d.ortho_win = 0;
            d.bemlage = std::fabs(d.lin1b.X - d.lin2b.X) < 1e-5 ? 2 : 1;
        }
        // Stored extents are dropped here and below, so they have to be measured anew after
        // loading.
        d.mminx = d.mminy = d.mmaxx = d.mmaxy = 0;
    } else if (e.typ == EX_POLYGON) {
        e.polygon.minx = e.polygon.miny = e.polygon.maxx = e.polygon.maxy = 0;
    } else if (e.typ == EX_BLOCKREF) {
        e.blockref.blockminx = e.blockref.blockminy = e.blockref.blockmaxx = e.blockref.blockmaxy = 0;
    }
    return true;
}

bool tCadLoader::ReadTextPages(tCadExtraEnt& e) {
    auto& t = e.text;
    if (t.bigbufsize < 0) {
        Fail("negative page count");
        return false;
    }
    // The character set goes through an unsigned byte, so a value such as 0xE4 arrives as 228 and
    // not as -28. The page text is attached before anything can fail, which lets the caller free
    // it.
    t.bigtext = new tcadtext(static_cast<int16_t>(static_cast<uint8_t>(t.txtcharset)), t.bigmaxchars, false);
    if (!CountFits(t.bigbufsize, cCadTextPageBytes)) return false;
    // A file source passes the reading on to the page text; the others decode page by page and
    // must consume the same number of pages.
    if (fKind == skFile) return t.bigtext->ReadPages(*fFile, t.bigbufsize);
    uint8_t buf[cCadTextPageBytes];
    for (int32_t left = t.bigbufsize; left > 0; --left) {
        if (!ReadBytes(buf, sizeof buf)) return false;
        tCadTextPage page;
        tcadtext::DecodePage(buf, page);
        t.bigtext->AddPage(page);
    }
    return true;
}

// For a plain entity only h is filled and e stays as it was. When it returns false, the
// attachments have already been freed and the source stands somewhere inside the record.
bool LoadExtendedData(tCadLoader& loader, tCadRealEnt& h, tCadExtraEnt& e) {
    if (!loader.GetNormEnt(h)) return false;
    if (h.typ != CAD_EXTENDED) return true;
    tCadExtraSlots slots;
    if (!loader.GetExtraEnt(e, slots)) return false;
    if (ReadAttachments(loader, e, slots)) {
        if (IsDimensionKind(e.typ)) e.dimension.mminx = e.dimension.mminy = e.dimension.mmaxx = e.dimension.mmaxy = 0;
        return true;
    }
    FreeCadEntData(h, e);
    return false;
}

namespace {

// The kind numbers must agree with the switch in GetXData. A missing list or unknown kind has
// length 0, which makes FindXData reject each index into it.
int64_t XDataListLength(const tCadBlockRefPart& b, uint8_t kind) {
    switch (kind) {
        case 0: return b.xdatastrings ? static_cast<int64_t>(b.xdatastrings->size()) : 0;
        case 1: return b.xdatabools ? static_cast<int64_t>(b.xdatabools->size()) : 0;
        case 2: return b.xdatadoubs ? static_cast<int64_t>(b.xdatadoubs->size()) : 0;
        case 3: return b.xdatalongs ? static_cast<int64_t>(b.xdatalongs->size()) : 0;
        case 4: return b.xdatastreams ? static_cast<int64_t>(b.xdatastreams->size()) : 0;
        default: return 0;
    }
}

}  // namespace

// Returns the 1-based position of the first entry with exactly this name, 0 when there is none,
// and -2 when its index lies outside its list, such as index 3 with two doubles.
int32_t FindXData(const tCadExtraEnt& e, const std::string& name) {
    if (e.typ != EX_BLOCKREF || !e.blockref.xdata) return 0;
    const auto& list = *e.blockref.xdata;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name.Str() != name) continue;
        if (list[i].index < 1 || list[i].index > XDataListLength(e.blockref, list[i].kind)) return -2;
        return static_cast<int32_t>(i + 1);
    }
    return 0;
}

// All outputs are reset first, so they hold defaults on any failure. Besides the results of
// FindXData, -1 means the name exists with another kind. A returned stream still belongs to the
// entity.
int32_t GetXData(const tCadExtraEnt& e, const std::string& name, uint8_t kind, os::TMemoryStream*& stream,
                 std::string& text, double& d, int32_t& i, bool& b) {
    stream = nullptr;
    text.clear();
    d = 0;
    i = 0;
    b = false;
    const int32_t r = FindXData(e, name);
    if (r <= 0) return r;
    const auto& entry = (*e.blockref.xdata)[static_cast<std::size_t>(r - 1)];
    if (entry.kind != kind) return -1;
    // Stored indexes start at 1; FindXData has already checked the range, so the accesses below
    // stay inside their lists.
    const auto at = static_cast<std::size_t>(entry.index - 1);
    const auto& x = e.blockref;
    switch (kind) {
        case 0: text = DecodeFileText((*x.xdatastrings)[at], true, true); break;
        case 1: b = (*x.xdatabools)[at] != 0; break;
        case 2: d = (*x.xdatadoubs)[at]; break;
        case 3: i = (*x.xdatalongs)[at]; break;
        case 4: stream = (*x.xdatastreams)[at].get(); break;
        default: break;
    }
    return r;
}

// notFound is also set for a wrong kind or a bad index, and the result is then 0.
int32_t GetXDataLong(const tCadExtraEnt& e, const std::string& name, bool& notFound) {
    os::TMemoryStream* s;
    std::string t;
    double d;
    int32_t i;
    bool b;
    const int32_t r = GetXData(e, name, 3, s, t, d, i, b);
    notFound = r <= 0;
    return i;
}

tCadPrefixList::tCadPrefixList(const tCadExtraEnt& e) : fRecord(e) {}

// fFailed is overwritten by each call, so it must be checked before the next value is fetched.
int32_t tCadPrefixList::GetLong(const std::string& name) { return GetXDataLong(fRecord, fPrefix + name, fFailed); }

}  // namespace quor
