// The entity stream: goldens of the format's cases, round trips, old record versions and hostile
// input.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "cad/CadArray.h"
#include "cad/CadLoader.h"
#include "cad/CadText.h"
#include "files/tFile.h"
#include "tests/cad/CadFixtures.h"
#include "tests/cad/FatalGuard.h"

namespace quor {
namespace {

using namespace cadtest;
using ByteVec = std::vector<uint8_t>;

// Builds expected streams from the format's offsets.
struct Builder {
    ByteVec b;
    Builder& I32(int32_t v) { return Put(&v, 4); }
    Builder& I16(int16_t v) { return Put(&v, 2); }
    Builder& U8(uint8_t v) { return Put(&v, 1); }
    Builder& F64(double v) { return Put(&v, 8); }
    // Bytes are copied as the host holds them, so the expected streams match the little-endian
    // format on a little-endian machine. Each call returns the builder so that fields can be
    // chained in stream order.
    Builder& Put(const void* p, std::size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Builder& Zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Six 32-bit numbers and two single bytes make the 26-byte head. The edges are coordinates
    // times 10000, so 1 is written as 10000; the marker is the negated format version.
    Builder& Head(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY, int32_t count, int32_t marker) {
        return I32(minX).I32(minY).I32(maxX).I32(maxY).I32(count).I32(marker).U8(0).U8(0);
    }
    Builder& Rec(const ByteVec& r) { return Put(r.data(), r.size()); }
    std::size_t Size() const { return b.size(); }
};

// A 52-byte record built field by field.
ByteVec LineRec(double x0, double y0, double x1, double y1, uint8_t col, uint8_t pat) {
    Builder r;
    r.F64(0).U8(CAD_LINE).U8(col).U8(pat).U8(0).I32(0).U8(0).U8(0).I16(0).F64(x0).F64(y0).F64(x1).F64(y1);
    return r.b;
}

ByteVec Section(uint8_t kind, int32_t count) {
    Builder r;
    // A section is announced by a record of an entity's size, 8 + 1 + 27 + 4 + 12 = 52 bytes, with
    // its kind at byte 8, where an entity has its typ, and its count at byte 36.
    r.Zeros(8).U8(kind).Zeros(27).I32(count).Zeros(12);
    return r.b;
}

TEST(CadStream, EmptyDrawingIsTheTwentySixByteHead) {
    tCadArray a("T");
    Builder want;
    // Without entities the extent stays inverted. Both sides use 2147483647 with a sign, so the
    // maximum is one above the smallest 32-bit number.
    want.Head(2147483647, 2147483647, -2147483647, -2147483647, 0, -4);
    EXPECT_EQ(Save(a), want.b);
    tCadArray back("T");
    EXPECT_EQ(Load(back, want.b), 0);
    EXPECT_TRUE(back.IsEmpty());
}

TEST(CadStream, LineGoldenAndBack) {
    tCadArray a("T");
    tCadRealEnt l = Line(1, 2, 3, 4);
    a.AddEnt(l, tCadExtraEnt{});
    Builder want;
    // Marker -4 goes with a drawing that has no textures; the texture tests below expect -5.
    want.Head(10000, 20000, 30000, 40000, 1, -4).Rec(LineRec(1, 2, 3, 4, 1, 3));
    EXPECT_EQ(Save(a), want.b);
    tCadArray back("T");
    EXPECT_EQ(Load(back, want.b), 0);
    ASSERT_EQ(back.GetSize(), 1);
    // Comparing the byte images covers every stored field at once instead of naming them one by
    // one.
    EXPECT_EQ(CadRealEntImage(*back.GetEntPtr(1)), CadRealEntImage(l));
    EXPECT_EQ(back.NextGroupNumber(), 1);
}

TEST(CadStream, ExtremeCoordinatesZeroTheIntegerEdges) {
    struct Case {
        // 214748.3647 * 10000 is 2147483647, the largest 32-bit number, and at that size all edges
        // are written as 0. One step less, 2147483646, is still written as it is.
        double x;
        int32_t minX, maxX;
    } cases[] = {{214748.3647, 0, 0}, {-214748.3647, 0, 0}, {214748.3646, 0, 2147483646}};
    for (const auto& c : cases) {
        tCadArray a("T");
        tCadRealEnt l = Line(0, 0, c.x, 0);
        a.AddEnt(l, tCadExtraEnt{});
        const ByteVec s = Save(a);
        EXPECT_EQ(GetLE<int32_t>(&s[0]), std::min(c.minX, c.x < 0 ? 0 : c.minX)) << c.x;
        EXPECT_EQ(GetLE<int32_t>(&s[8]), c.maxX) << c.x;
        EXPECT_EQ(GetLE<int32_t>(&s[16]), 1);
        tCadArray back("T");
        EXPECT_EQ(Load(back, s), 0);
        // The zeroed edges cost nothing but the extent in the head: the record stores the
        // coordinate as a double, which comes back unchanged.
        EXPECT_EQ(back.GetEntPtr(1)->p1.X, c.x);
    }
}

TEST(CadStream, TexturedPolygonGoldenWithMarkerMinusFive) {
    tCadArray a("T");
    tCadRealEnt h = Extended();
    h.layer = 0;
    h.block = 0;
    tCadExtraEnt e;
    e.SetKind(EX_POLYGON);
    e.col = 5;
    e.pat = 3;
    e.polygon.poly = new tPolyPointList{{0, 2, 0, 0}};
    e.polygon.TextureReference = new TCADTextureReference("T", {-1, -1}, 0, 1);
    a.AddEnt(h, e);
    a.Textures().AddTexture(std::make_shared<TCADTexture>(Bytes("abc"), 96, 4, "T"));
    // No entity refers to U, so it must be missing from the stream and from the drawing read back.
    a.Textures().AddTexture(std::make_shared<TCADTexture>(Bytes("unused"), 96, 4, "U"));

    Builder ext;  // the 384-byte extended record
    // The parts add up to 2 + 41 + 1 + 16 + 4 + 308 + 4 + 8 = 384. The kind lies at byte 43 and
    // the number of polygon points at byte 60, the offsets that later tests patch.
    ext.U8(5).U8(3).Zeros(41).U8(EX_POLYGON).F64(0).F64(0).I32(1).Zeros(308).I32(1).Zeros(8);
    ASSERT_EQ(ext.Size(), 384u);
    Builder want;
    // The count is 2 because the texture section counts as a record beside the polygon. The extent
    // runs from the start point (0, 0) to the only point (2, 0).
    want.Head(0, 0, 20000, 0, 2, -5);
    Builder hdr;
    hdr.F64(0).U8(CAD_EXTENDED).U8(5).U8(3).U8(0).I32(0).U8(0).U8(0).I16(0).F64(0).F64(0).I32(1).Zeros(12);
    // The point list follows its record directly: one kind byte and three doubles, 25 bytes a
    // point.
    want.Rec(hdr.b).Rec(ext.b).U8(0).F64(2).F64(0).F64(0);
    Builder ref;  // 381-byte texture reference
    // The identifier takes 256 bytes, a length byte and padded characters. With 1 + 8 + 16 + 100
    // more this makes 381.
    ref.U8(1).U8('T').Zeros(254).U8(1).F64(0).F64(-1).F64(-1).Zeros(100);
    want.Rec(ref.b).Rec(Section(CAD_TEXTURES, 1));
    Builder tex;  // 367-byte texture record and its data
    // 256 + 1 + 2 + 8 + 100 = 367 bytes, with the data size as a 64-bit number; the three data
    // bytes follow without padding.
    tex.U8(1).U8('T').Zeros(254).U8(4).I16(96);
    int64_t size = 3;
    tex.Put(&size, 8).Zeros(100).Put("abc", 3);
    want.Rec(tex.b);
    EXPECT_EQ(Save(a), want.b);

    tCadArray back("T");
    EXPECT_EQ(Load(back, want.b), 0);
    ASSERT_EQ(back.GetSize(), 1);
    tCadExtraEnt be;
    back.GetEntEx(1, h, be);
    ASSERT_NE(be.polygon.TextureReference, nullptr);
    EXPECT_EQ(be.polygon.TextureReference->fTextureId, "T");
    ASSERT_TRUE(back.Textures().ContainsTexture("T"));
    EXPECT_FALSE(back.Textures().ContainsTexture("U"));
    EXPECT_EQ(back.Textures().GetTexture("T")->GetData()->Size(), 3);
}

TEST(CadStream, UnreferencedTexturesLeaveAnEmptySection) {
    tCadArray a("T");
    tCadRealEnt l = Line(1, 2, 3, 4);
    a.AddEnt(l, tCadExtraEnt{});
    a.Textures().AddTexture(std::make_shared<TCADTexture>(Bytes("x"), 96, 4, "U"));
    Builder want;
    // Owning a texture is enough for marker -5 and a section in the count, even when nothing
    // refers to it and the section holds 0 textures.
    want.Head(10000, 20000, 30000, 40000, 2, -5).Rec(LineRec(1, 2, 3, 4, 1, 3)).Rec(Section(CAD_TEXTURES, 0));
    EXPECT_EQ(Save(a), want.b);
}

TEST(CadStream, NameTextsTravelAsIsName) {
    tCadArray a("T");
    tCadRealEnt h = Extended();
    tCadExtraEnt e;
    e.SetKind(EX_BIGTEXT);
    e.text.bigtext = new tcadtext(0, 10, true);
    e.text.bigtext->SetText("Name");
    a.AddEnt(h, e);
    const ByteVec s = Save(a);
    // Byte 69 of the extended record, behind the 26-byte head and the 52-byte entity, starts the
    // text string: length 6, then the word that carries the name flag.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[26 + 52 + 69]), 7), std::string("\x06IsName"));
    // The word exists in the stream alone; saving must leave the string of the record in memory
    // empty.
    EXPECT_EQ(a.ExtraAt(1).text.txtstr.Str(), "");
    EXPECT_EQ(GetLE<int32_t>(&s[26 + 52 + 244]), 1);

    // On reading, the word is recognised in any case and anywhere in the string, then removed from
    // the string and turned back into the name flag.
    for (const char* stored : {"IsName", "xxISNAMExx", "isname"}) {
        ByteVec t = s;
        tShortString<130> str;
        str.Set(stored);
        std::memcpy(&t[26 + 52 + 69], str.b.data(), str.b.size());
        tCadArray back("T");
        ASSERT_EQ(Load(back, t), 0) << stored;
        tCadExtraEnt be;
        back.GetEntEx(1, h, be);
        EXPECT_EQ(be.text.txtstr.Str(), "") << stored;
        ASSERT_NE(be.text.bigtext, nullptr);
        EXPECT_TRUE(be.text.bigtext->NameFlag()) << stored;
        EXPECT_EQ(be.text.bigtext->GetText(), "Name");
    }
}

TEST(CadStream, DeletedAndMemoryOnlyEntitiesStayOutOfTheStream) {
    tCadArray a("T");
    tCadRealEnt l = Line(1, 2, 3, 4);
    a.AddEnt(l, tCadExtraEnt{});
    tCadRealEnt m = Line(50, 50, 60, 60);
    // Layer 255 marks an entity that lives in memory only.
    m.layer = 255;
    a.AddEnt(m, tCadExtraEnt{});
    tCadRealEnt d = Line(70, 70, 80, 80);
    d.typ = CAD_DELETED;
    a.AddEnt(d, tCadExtraEnt{});
    Builder want;
    // Neither the count nor the extent includes the two other lines, so the edges are those of (1,
    // 2) to (3, 4), although the array reaches to 80.
    want.Head(10000, 20000, 30000, 40000, 1, -4).Rec(LineRec(1, 2, 3, 4, 1, 3));
    EXPECT_EQ(Save(a), want.b);
    // Writing filters and does not delete: both skipped entities keep their place, layer and kind
    // in the array.
    ASSERT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a.GetEntPtr(2)->layer, 255);
    EXPECT_EQ(a.GetEntPtr(2)->typ, CAD_LINE);
    EXPECT_EQ(a.GetEntPtr(3)->typ, CAD_DELETED);
    EXPECT_TRUE(a.Modified());
    EXPECT_EQ(a.GetMaxX(), 60) << "the extent after the write covers memory-only entities again";
}

TEST(CadStream, LoadingAppendsAndReadsPastTheHeadCount) {
    tCadArray a("T");
    tCadRealEnt l = Line(1, 2, 3, 4);
    a.AddEnt(l, tCadExtraEnt{});
    tCadRealEnt h = Extended();
    tCadExtraEnt e;
    e.SetKind(EX_ELEVATION);
    a.AddEnt(h, e);
    const ByteVec s = Save(a);
    // The elevation is written but not counted, so the head says 1 while two entities follow. A
    // reader that stopped at the count would lose the second.
    EXPECT_EQ(GetLE<int32_t>(&s[16]), 1);
    EXPECT_EQ(s.size(), 26u + 52 + 52 + 384);
    tCadArray back("T");
    tCadRealEnt first = Line(9, 9, 9, 9);
    back.AddEnt(first, tCadExtraEnt{});
    EXPECT_EQ(Load(back, s), 0);
    // One entity was there before and two are read, and the existing one keeps index 1.
    EXPECT_EQ(back.GetSize(), 3);
    EXPECT_EQ(back.GetEntPtr(1)->p0.X, 9);
}

TEST(CadStream, EveryExtendedKindSurvivesSaveLoadSave) {
    tCadArray a("T");
    AddEveryExtendedKind(a);
    // The lambda is called on the spot and hands a finished drawing over to AddBlock.
    a.AddBlock("BLOCK1", {1, 2}, [] {
        auto d = std::make_unique<tCadArray>("BLOCK1");
        tCadRealEnt l = Line(0, 0, 5, 5);
        d->AddEnt(l, tCadExtraEnt{});
        return d;
    }());
    const ByteVec first = Save(a);
    tCadArray b("T");
    ASSERT_EQ(Load(b, first), 0);
    const ByteVec second = Save(b);
    // Saving what was loaded must give the same bytes, so a field that the reader drops or changes
    // shows up here if it is written at all.
    EXPECT_EQ(first, second);
    ASSERT_EQ(b.GetSize(), a.GetSize());
    ASSERT_EQ(b.BlockList().size(), 1u);
    EXPECT_EQ(b.BlockList()[0].drawing->GetSize(), 1);
    EXPECT_EQ(b.Strings(), a.Strings());

    // ExtraAt numbers the extended records by themselves, so using the entity index i for it holds
    // only while the fixture adds no plain entity in front of them.
    for (int32_t i = 1; i <= b.GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        b.GetEntEx(i, h, e);
        SCOPED_TRACE(static_cast<int>(e.typ));
        switch (e.typ) {
            case EX_POLYGON: case EX_POLYOUTLINE:
                // Members that exist only at run time, here and in the cases below, must be null
                // after loading, since no stored bytes stand behind them.
                EXPECT_EQ(e.polygon.pinfo, nullptr);
                EXPECT_EQ(e.polygon.fillents, nullptr);
                ASSERT_NE(e.polygon.poly, nullptr);
                EXPECT_EQ(*e.polygon.poly, *a.ExtraAt(i).polygon.poly);
                EXPECT_EQ(e.polygon.TextureReference != nullptr, e.typ == EX_POLYGON);
                break;
            case EX_BIGTEXT: EXPECT_EQ(e.text.bigtext->GetText(), a.ExtraAt(i).text.bigtext->GetText()); break;
            case EX_TEXT: case EX_NAMEDTEXT: EXPECT_EQ(e.text.bigtext, nullptr); break;
            case EX_AREA: EXPECT_EQ(e.area.berblob->Bytes(), a.ExtraAt(i).area.berblob->Bytes()); break;
            case EX_BLOCKREF:
                EXPECT_EQ(e.blockref.xdatastreams, nullptr);
                EXPECT_EQ(e.blockref.xdataents->GetSize(), 2);
                EXPECT_EQ(*e.blockref.xdatastrings, *a.ExtraAt(i).blockref.xdatastrings);
                EXPECT_EQ(*e.blockref.xdata, *a.ExtraAt(i).blockref.xdata);
                break;
            case EX_FILM: EXPECT_EQ(*e.film.finfo, *a.ExtraAt(i).film.finfo); break;
            case EX_ELEVATION: EXPECT_EQ(e.Elevation.fElements, nullptr); break;
            case EX_CROSSSECTION: EXPECT_EQ(e.CrossSection.fElements, nullptr); break;
            default: break;
        }
    }
    EXPECT_EQ(b.BlockList()[0].drawing->GetName(), "BLOCK1");
}

TEST(CadStream, EditedPagedTextIsWrittenAsEdited) {
    tCadArray a("T");
    tCadRealEnt h = Extended();
    tCadExtraEnt e;
    e.SetKind(EX_BIGTEXT);
    e.text.bigtext = new tcadtext(0, 10, false);
    e.text.bigtext->SetText("old");
    a.AddEnt(h, e);
    tCadArray b("T");
    ASSERT_EQ(Load(b, Save(a)), 0);
    b.ExtraAt(1).text.bigtext->SetText("new text");  // lines edited, pages not yet packed
    tCadArray c("T");
    ASSERT_EQ(Load(c, Save(b)), 0);
    EXPECT_EQ(c.ExtraAt(1).text.bigtext->GetText(), "new text");
}

TEST(CadStream, ExtensionDataSkipsDeletedEntitiesAndUnreadableLists) {
    tCadArray a("T");
    tCadRealEnt h = Extended();
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.xdataents = new tCadArray("XDATAENTS");
    tCadRealEnt del = Line(0, 0, 1, 1);
    del.typ = CAD_DELETED;
    e.blockref.xdataents->AddEnt(del, tCadExtraEnt{});
    tCadRealEnt keep = Line(2, 2, 3, 3);
    e.blockref.xdataents->AddEnt(keep, tCadExtraEnt{});
    a.AddEnt(h, e);
    // Lists without entities or a directory: readers would not read them, so they are not written.
    tCadRealEnt h2 = Extended();
    tCadExtraEnt e2;
    e2.SetKind(EX_BLOCKREF);
    e2.blockref.xdatalongs = new tXDataLongs{1, 2, 3};
    a.AddEnt(h2, e2);
    tCadRealEnt tail = Line(7, 7, 8, 8);
    a.AddEnt(tail, tCadExtraEnt{});

    FatalRecorder fatal;
    const ByteVec s = Save(a);
    EXPECT_TRUE(fatal.Reports().empty());
    // The number of nested entities at byte 137 must count what is written, 1, and not the 2 that
    // the list holds; otherwise the reader would take the next record for a nested one.
    EXPECT_EQ(GetLE<int32_t>(&s[26 + 52 + 137]), 1);
    tCadArray b("T");
    ASSERT_EQ(Load(b, s), 0);
    ASSERT_EQ(b.GetSize(), 3);
    EXPECT_EQ(b.ExtraAt(1).blockref.xdataents->GetSize(), 1);
    // The last line shows that reading stayed in step: if the three longs had been written, a
    // reader that skips them would take their bytes for this entity.
    EXPECT_EQ(b.GetEntPtr(3)->p0.X, 7);
}

// ---- older record versions ---------------------------------------------------------------------

struct Reference {
    // Values are chosen to survive the older integer records exactly: coordinates there count in
    // 1/10000, so 2.25 is 22500, and angles in millionths, so 0.5 is 500000.
    tCadArray a{"REF"};
    Reference() {
        tCadRealEnt l = Line(1.5, 2.25, 3, -4);
        l.col = 3;
        l.pat = 2;
        l.mark = true;
        l.block = 12;
        a.AddEnt(l, tCadExtraEnt{});
        tCadRealEnt arc;
        // Colour 15 is the largest that the four colour bits of the old packed kind can hold.
        InitCadEnt(arc, CAD_ARC, 0, 15);
        arc.p1 = {1, 0};
        arc.winkel = 0.5;
        arc.block = 1;
        a.AddEnt(arc, tCadExtraEnt{});
        tCadRealEnt m;
        InitCadEnt(m, CAD_MARKER, 3, 1);
        m.p0 = {5, 5};
        m.vpnr = 7;
        a.AddEnt(m, tCadExtraEnt{});
        tCadRealEnt t;
        InitCadEnt(t, CAD_EXTENDED, 3, 2);
        t.block = 3;
        tCadExtraEnt te;
        te.SetKind(EX_TEXT);
        te.col = 2;
        te.pat = 3;
        te.text.txtp = {1, 1};
        te.text.txtstr.Set("abc");
        te.text.txtwinkel = 0.25;
        a.AddEnt(t, te);
        tCadRealEnt p;
        InitCadEnt(p, CAD_EXTENDED, 3, 4);
        tCadExtraEnt pe;
        pe.SetKind(EX_POLYGON);
        pe.polygon.poly = new tPolyPointList{{0, 1, 0, 0}, {3, 0, 0, 1.5}};
        pe.polygon.anzp = 2;
        pe.polygon.filltype = 5;
        pe.polygon.filldist = 1.5;
        a.AddEnt(p, pe);
    }
};

// The drawing of Reference written in an older record version.
ByteVec WriteVersion(tCadArray& a, int version, bool packed) {
    Builder s;
    // Older heads differ in the marker, which is the negated version, and in bit 12 of the closing
    // 16-bit number, which tells that the entities are packed. The edges are left at 0.
    s.I32(0).I32(0).I32(0).I32(0).I32(a.GetSize()).I32(-version).I16(packed ? 1 << 12 : 0);
    for (int32_t i = 1; i <= a.GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        a.GetEntEx(i, h, e);
        // From version 2 on the entity record is the 52-byte one; before that it is a 26-byte
        // record of integers.
        if (version >= 2) {
            const auto himg = CadRealEntImage(h);
            s.Rec(ByteVec(himg.begin(), himg.end()));
        } else {
            tCadIntEnt o;
            if (h.typ != CAD_EXTENDED) {
                o.x0 = static_cast<int32_t>(std::lround(h.p0.X * 10000));
                o.y0 = static_cast<int32_t>(std::lround(h.p0.Y * 10000));
                // A marker has no second point, and its number travels in the place of x1.
                o.x1 = h.typ == CAD_MARKER ? h.vpnr : static_cast<int32_t>(std::lround(h.p1.X * 10000));
                o.y1 = h.typ == CAD_MARKER ? 0 : static_cast<int32_t>(std::lround(h.p1.Y * 10000));
                o.angle = static_cast<int32_t>(std::lround(h.winkel * 1000000));
            }
            // The pattern takes bits 0 to 2, the kind bits 3 to 10, the colour bits 11 to 14 and
            // the mark bit 15. A pattern above 7 or a colour above 15 would spill into the next
            // field.
            o.packedKind = static_cast<uint16_t>(h.pat | h.typ << 3 | h.col << 11 | (h.mark ? 1 << 15 : 0));
            o.block = h.block;
            uint8_t img[26];
            EncodeCadIntEnt(o, img);
            if (!packed) {
                s.Put(img, 26);
            } else {
                uint32_t mask = 0;
                // Each zero byte sets one bit, byte 1 setting bit 26 and byte 26 setting bit 1.
                // Only the other bytes follow the mask, so the reader can tell from it where to
                // put zeros.
                for (int b = 1; b <= 26; ++b)
                    if (img[b - 1] == 0) mask |= 1u << (27 - b);
                s.Put(&mask, 4);
                for (int b = 1; b <= 26; ++b)
                    if (img[b - 1] != 0) s.U8(img[b - 1]);
            }
        }
        if (h.typ != CAD_EXTENDED) continue;
        const auto img = CadExtraEntImage(e);
        if (version >= 4) {
            s.Rec(ByteVec(img.begin(), img.end()));
        } else {
            // The older record is shorter in front: the kind moves from byte 43 to byte 3 and the
            // rest from 44 to 4, which puts a polygon's point count at 20 instead of 60.
            ByteVec old(334);
            old[0] = img[0];
            old[1] = img[1];
            old[2] = img[2];
            old[3] = img[43];
            std::memcpy(&old[4], &img[44], 330);
            // The layout is the same for all old versions and only its length differs: 334 bytes
            // in version 3, 306 in versions 1 and 2, 300 in version 0.
            old.resize(version == 3 ? 334 : version >= 1 ? 306 : 300);
            s.Rec(old);
        }
        if (e.typ == EX_POLYGON)
            for (const auto& p : *e.polygon.poly) {
                uint8_t b[25];
                EncodePolyPoint(p, b);
                s.Put(b, 25);
            }
    }
    return s.b;
}

TEST(CadStream, OlderVersionsDecodeToTheSameRecords) {
    Reference ref;
    const ByteVec want = Save(ref.a, false);
    struct Case {
        // Packing exists only for the 26-byte entity records, so just versions 0 and 1 appear with
        // it.
        int version;
        bool packed;
    } cases[] = {{0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {3, false}, {4, false}, {5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.packed ? " packed" : ""));
        tCadArray b("T");
        const ByteVec old = WriteVersion(ref.a, c.version, c.packed);
        ASSERT_EQ(Load(b, old), 0);
        // Saving again compares all decoded records with the reference in one step, down to the
        // byte.
        EXPECT_EQ(Save(b, false), want);
    }
}

TEST(CadStream, VersionZeroReworksDimensionsAndArrows) {
    Builder s;
    s.I32(0).I32(0).I32(0).I32(0).I32(2).I32(0).I16(0);
    tCadIntEnt arrow;
    arrow.packedKind = static_cast<uint16_t>(CAD_ARROW << 3);
    // Angles are stored in millionths, so this is 0.5; for version 0 the arrow comes back as pi/2
    // - 0.5.
    arrow.angle = 500000;
    uint8_t img[26];
    EncodeCadIntEnt(arrow, img);
    s.Put(img, 26);
    tCadIntEnt dim;
    dim.packedKind = static_cast<uint16_t>(CAD_EXTENDED << 3);
    EncodeCadIntEnt(dim, img);
    s.Put(img, 26);
    ByteVec old(300);
    old[3] = EX_DIMLINEAR;
    // These three doubles end up in single-precision fields: 1.5 and 2.5 convert exactly, and
    // -1e300 has to become minus infinity.
    PutLE<double>(&old[189], 1.5);
    PutLE<double>(&old[197], 2.5);
    PutLE<double>(&old[205], -1e300);  // beyond the single range
    PutLE<double>(&old[4], 4.0);   // lin1b.X
    PutLE<double>(&old[20], 4.0);  // lin2b.X
    s.Rec(old);
    tCadArray a("T");
    ASSERT_EQ(Load(a, s.b), 0);
    EXPECT_NEAR(a.GetEntPtr(1)->winkel, 3.14159265358979323846 / 2 - 0.5, 1e-12);
    // The dimension is the second entity but the first extended record, hence index 1.
    const tCadExtraEnt stored = a.ExtraAt(1);
    const auto& d = stored.dimension;
    EXPECT_EQ(d.info.tol_faktor, 1.5f);
    EXPECT_EQ(d.info.f_pfeil_linie, 2.5f);
    EXPECT_EQ(d.info.f_pfeil_linie_au, -std::numeric_limits<float>::infinity());
    // The old record sets nothing for these two factors, so the 1/6 comes from the reader.
    EXPECT_EQ(d.info.f_radius, 1.0f / 6.0f);
    EXPECT_EQ(d.info.f_schraegelinie, 1.0f / 6.0f);
    EXPECT_EQ(d.bemlage, 2) << "a missing orientation is repaired from the points";
}

// ---- hostile input ------------------------------------------------------------------------------

ByteVec V5(const std::function<void(Builder&)>& body) {
    Builder s;
    // The head announces one entity and marker -5 whatever the body holds, so a body may break
    // that promise.
    s.Head(0, 0, 0, 0, 1, -5);
    body(s);
    return s.b;
}

ByteVec ExtRec(uint8_t kind, const std::function<void(ByteVec&)>& set) {
    tCadExtraEnt e;
    e.SetKind(kind);
    const auto img = CadExtraEntImage(e);
    // Starting from a valid image and letting the caller overwrite single bytes keeps everything
    // else in the record well formed.
    ByteVec b(img.begin(), img.end());
    set(b);
    return b;
}

ByteVec HeaderRec(uint8_t kind) {
    tCadRealEnt h;
    h.typ = kind;
    const auto img = CadRealEntImage(h);
    return ByteVec(img.begin(), img.end());
}

ByteVec Nested(int depth) {
    Builder s;
    // Each level is a block reference whose nested count at byte 137 is 1, so the next level is
    // its only nested entity and the line is the innermost one.
    for (int i = 0; i < depth; ++i)
        s.Rec(HeaderRec(CAD_EXTENDED)).Rec(ExtRec(EX_BLOCKREF, [](ByteVec& b) { PutLE<int32_t>(&b[137], 1); }));
    s.Rec(HeaderRec(CAD_LINE));
    return s.b;
}

TEST(CadStream, HostileInputFailsCleanly) {
    const int32_t big = INT32_MAX;
    // Builds a patch that writes one 32-bit number at a byte offset of the extended record. The
    // inner lambda captures by value because it runs after slot has returned.
    auto slot = [](std::size_t off, int32_t v) { return [=](ByteVec& b) { PutLE<int32_t>(&b[off], v); }; };
    auto both = [](std::function<void(ByteVec&)> f, std::function<void(ByteVec&)> g) {
        return [=](ByteVec& b) {
            f(b);
            g(b);
        };
    };
    struct Case {
        const char* name;
        ByteVec stream;
        int32_t result;
    };
    Builder unknownVersion;
    unknownVersion.Head(0, 0, 0, 0, 1, -9).Rec(LineRec(0, 0, 1, 1, 1, 3));
    Builder markerMin;
    markerMin.Head(0, 0, 0, 0, 1, INT32_MIN).Rec(LineRec(0, 0, 1, 1, 1, 3));
    auto ext = [&](uint8_t kind, std::function<void(ByteVec&)> set) {
        return V5([=](Builder& s) { s.Rec(HeaderRec(CAD_EXTENDED)).Rec(ExtRec(kind, set)); });
    };
    Builder deepBlocks;
    deepBlocks.Head(0, 0, 0, 0, 0, -5);
    // Each block start is followed by a zeroed block record and then another start, so no level is
    // ever closed.
    for (int i = 0; i < 40; ++i) deepBlocks.Rec(HeaderRec(CAD_BLOCKSTART)).Zeros(cCadBlockRecSize);
    // Broken counts inside an entity's own data fail the load with -1, whereas a broken string,
    // texture or block section only ends the reading, with result 0. The block reference cases
    // also set the directory count at 161 to 1, because without a directory or entities the lists
    // are not read and the large count would go untested.
    std::vector<Case> cases = {
        {"unknown header version", unknownVersion.b, -1},
        {"marker of INT32_MIN", markerMin.b, -1},
        {"2^31 polygon points", ext(EX_POLYGON, slot(60, big)), -1},
        {"negative polygon points", ext(EX_POLYGON, slot(60, -1)), -1},
        {"negative film points", ext(EX_FILM, [](ByteVec& b) { PutLE<int16_t>(&b[44], -3); }), -1},
        {"2^31 text pages", ext(EX_BIGTEXT, slot(244, big)), -1},
        {"negative text pages", ext(EX_BIGTEXT, slot(244, -2)), -1},
        {"2^31 blob bytes", ext(EX_AREA, both(slot(179, 1), slot(183, big))), -1},
        {"negative blob size", ext(EX_AREA, both(slot(179, 1), slot(183, -5))), -1},
        {"2^31 nested entities", ext(EX_BLOCKREF, slot(137, big)), -1},
        {"2^31 longs", ext(EX_BLOCKREF, both(slot(161, 1), slot(141, big))), -1},
        {"2^31 doubles", ext(EX_BLOCKREF, both(slot(161, 1), slot(145, big))), -1},
        {"2^31 bytes", ext(EX_BLOCKREF, both(slot(161, 1), slot(149, big))), -1},
        {"2^31 strings", ext(EX_BLOCKREF, both(slot(161, 1), slot(153, big))), -1},
        {"2^31 directory entries", ext(EX_BLOCKREF, slot(161, big)), -1},
        {"2^31 drawing strings", V5([](Builder& s) { s.Rec(Section(CAD_STRINGS, INT32_MAX)); }), 0},
        {"2^31 textures", V5([](Builder& s) { s.Rec(Section(CAD_TEXTURES, INT32_MAX)); }), 0},
        {"negative textures", V5([](Builder& s) { s.Rec(Section(CAD_TEXTURES, -1)); }), 0},
        {"2^62 texture bytes", V5([](Builder& s) {
             s.Rec(Section(CAD_TEXTURES, 1)).U8(1).U8('T').Zeros(254).U8(4).I16(96);
             // The claimed size is far beyond what a stream can hold, and no data byte follows it.
             int64_t size = int64_t{1} << 62;
             s.Put(&size, 8).Zeros(100);
         }), 0},
        {"negative texture size", V5([](Builder& s) {
             s.Rec(Section(CAD_TEXTURES, 1)).U8(1).U8('T').Zeros(254).U8(4).I16(96);
             int64_t size = -1;
             s.Put(&size, 8).Zeros(100);
         }), 0},
        {"XDATA nested 40 deep", V5([](Builder& s) { s.Rec(Nested(40)); }), -1},
        {"block sections nested 40 deep", deepBlocks.b, 0},  // the cut section ends its level
        {"record cut short", V5([](Builder& s) { s.Rec(LineRec(0, 0, 1, 1, 1, 3)).Zeros(30); }), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bad input has to be reported through the return value alone; the recorder shows that no
        // fatal report was raised on the way.
        FatalRecorder fatal;
        tCadArray a("T");
        EXPECT_EQ(Load(a, c.stream), c.result);
        EXPECT_TRUE(fatal.Reports().empty());
        // Whatever was read can be written and freed.
        Save(a);
    }
    // What was read before the cut stays.
    tCadArray a("T");
    // The complete first line is followed by 30 of the 52 bytes of the next record: the load
    // fails, yet the line stays in the drawing.
    EXPECT_EQ(Load(a, V5([](Builder& s) { s.Rec(LineRec(0, 0, 1, 1, 1, 3)).Zeros(30); })), -1);
    EXPECT_EQ(a.GetSize(), 1);
    // Nesting within the cap reads.
    tCadArray n("T");
    EXPECT_EQ(Load(n, V5([](Builder& s) { s.Rec(Nested(20)); })), 0);
    ASSERT_EQ(n.GetSize(), 1);
    const tCadArray* level = n.ExtraAt(1).blockref.xdataents;
    // The first level was entered above, so 19 steps lead to the twentieth drawing, which holds
    // the line.
    for (int i = 1; i < 20; ++i) level = level->ExtraAt(1).blockref.xdataents;
    EXPECT_EQ(level->GetEntPtr(1)->typ, CAD_LINE);
}

TEST(CadStream, CountsFromSourcesOfUnknownSizeGrowOnlyWithTheInput) {
    // A file object does not tell its size: a count of 2^31 points fails when the bytes end,
    // having allocated no more than arrived.
    const ByteVec s = V5([](Builder& b) {
        b.Rec(HeaderRec(CAD_EXTENDED)).Rec(ExtRec(EX_POLYGON, [](ByteVec& x) { PutLE<int32_t>(&x[60], INT32_MAX); }));
        // Ten points of 25 bytes really arrive, against a count of INT32_MAX.
        b.Zeros(25 * 10);
    });
    os::TMemoryStream m;
    m.Write(s.data(), static_cast<int32_t>(s.size()));
    tStreamFile f(m);
    tCadArray a("T");
    EXPECT_EQ(a.ReadEntities(f, true), -1);

    tCadLoader loader(5, false);
    // The loader gets its version from the constructor and not from the stream, so the source
    // starts behind the 26-byte head.
    std::size_t at = 26;
    loader.SetSourceCallback([&](void* buf, int32_t n) {
        // A request that runs past the end is refused as a whole, without copying the part that is
        // there.
        if (at + static_cast<std::size_t>(n) > s.size()) return false;
        std::memcpy(buf, s.data() + at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        return true;
    });
    tCadRealEnt h;
    tCadExtraEnt e;
    EXPECT_FALSE(LoadExtendedData(loader, h, e));
    EXPECT_EQ(e.polygon.poly, nullptr) << "a failed read frees what it attached";
}

// ---- loader -------------------------------------------------------------------------------------

TEST(CadLoader, ReadsReachTheSourceInPiecesOf65000) {
    std::vector<int32_t> calls;
    tCadLoader l(5, false);
    // This source accepts every request and only notes its length, so the buffer content plays no
    // part.
    l.SetSourceCallback([&](void*, int32_t n) {
        calls.push_back(n);
        return true;
    });
    std::vector<uint8_t> buf(130000);
    EXPECT_TRUE(l.ReadBytes(buf.data(), 130000));
    EXPECT_EQ(calls, (std::vector<int32_t>{65000, 65000}));
    calls.clear();
    // One byte above the piece size takes a second call for the remainder of 1, whereas 130000 is
    // exactly two pieces and causes no empty third call.
    EXPECT_TRUE(l.ReadBytes(buf.data(), 65001));
    EXPECT_EQ(calls, (std::vector<int32_t>{65000, 1}));
    calls.clear();
    EXPECT_TRUE(l.ReadBytes(buf.data(), 0));
    EXPECT_TRUE(calls.empty());
}

TEST(CadLoader, PackedOldEntityOfZerosTakesFourBytes) {
    const uint32_t mask = 0x07FFFFFE;  // bits 26 down to 1
    os::TMemoryStream m;
    m.Write(&mask, 4);
    m.SetPosition(0);
    tCadLoader l(1, true);
    l.SetSourceStream(&m);
    tCadRealEnt h;
    // A leftover value shows whether reading overwrites the whole entity; the colour must be 0
    // afterwards.
    h.col = 9;
    ASSERT_TRUE(l.GetNormEnt(h));
    EXPECT_EQ(m.Position(), 4);
    EXPECT_EQ(CadRealEntImage(h), CadRealEntImage(tCadRealEnt{}));

    // A marker number beyond 16 bits is a failed read.
    tCadIntEnt o;
    o.packedKind = static_cast<uint16_t>(CAD_MARKER << 3);
    // The number of a marker is taken from x1, and 40000 is above the signed 16-bit maximum of
    // 32767.
    o.x1 = 40000;
    uint8_t img[26];
    EncodeCadIntEnt(o, img);
    os::TMemoryStream m2;
    m2.Write(img, 26);
    m2.SetPosition(0);
    tCadLoader l2(1, false);
    l2.SetSourceStream(&m2);
    EXPECT_FALSE(l2.GetNormEnt(h));
}

TEST(CadLoader, BlockReferenceListsNeedEntitiesOrADirectory) {
    const ByteVec s = V5([](Builder& b) {
        // Five longs are announced at byte 141, but the entity count and the directory count
        // remain 0.
        b.Rec(HeaderRec(CAD_EXTENDED)).Rec(ExtRec(EX_BLOCKREF, [](ByteVec& x) { PutLE<int32_t>(&x[141], 5); }));
        b.Rec(LineRec(1, 1, 2, 2, 1, 3));
    });
    tCadArray a("T");
    ASSERT_EQ(Load(a, s), 0);
    // The line follows the record directly, so finding it as the second entity shows that no bytes
    // were consumed for the five longs.
    ASSERT_EQ(a.GetSize(), 2);
    EXPECT_EQ(a.ExtraAt(1).blockref.xdatalongs, nullptr);
}

TEST(CadLoader, NamedExtensionValues) {
    tCadArray a("T");
    AddEveryExtendedKind(a);
    std::optional<tCadExtraEnt> ref;
    for (int32_t i = 1; i <= a.ExtraCount(); ++i)
        if (a.ExtraAt(i).typ == EX_BLOCKREF) ref = a.ExtraAt(i);
    ASSERT_TRUE(ref.has_value());
    // Starting at true makes sure that the false checked below was set by the call.
    bool notFound = true;
    EXPECT_EQ(GetXDataLong(*ref, "WIDTH", notFound), 42);
    EXPECT_FALSE(notFound);
    os::TMemoryStream* st;
    std::string t;
    double d;
    int32_t i;
    bool b;
    EXPECT_EQ(GetXData(*ref, "NAME", 0, st, t, d, i, b), 2);
    EXPECT_EQ(t, "beta");
    // The failed request also empties t, so beta from the call before cannot be mistaken for a
    // result. An unknown name gives 0 instead of -1.
    EXPECT_EQ(GetXData(*ref, "NAME", 3, st, t, d, i, b), -1);
    EXPECT_EQ(t, "");
    EXPECT_EQ(GetXData(*ref, "NONE", 3, st, t, d, i, b), 0);
    (*ref->blockref.xdata)[0].index = 0;
    // An entry that is present but has index 0 is reported as -2.
    EXPECT_EQ(FindXData(*ref, "WIDTH"), -2);
    tCadPrefixList p(*ref);
    // A failed lookup returns 0, which could also be a stored value, so LastFailed has to be asked
    // to tell the two apart.
    EXPECT_EQ(p.GetLong("WIDTH"), 0);
    EXPECT_TRUE(p.LastFailed());
}

}  // namespace
}  // namespace quor
