// Byte images of the drawing records: field offsets, image sizes, pointer slots.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cad/CAD.Definitions.h"
#include "cad/CAD.Textures.h"
#include "cad/CadText.h"

namespace quor {
namespace {

// Pins the byte layout of the drawing records by setting known values, encoding them and reading
// the image at fixed offsets. FieldCase drives the extended record: a setter fills one field, the
// image is compared at its offset, then decoded and encoded again. The other tests cover the
// header entity, the smaller fixed records, pointer slots, unknown kinds and the older layout.
// Stored drawings depend on these offsets, so moving a field changes how existing bytes are read.
struct FieldCase {
    const char* name;
    uint8_t exKind;
    std::size_t offset;
    std::function<void(tCadExtraEnt&)> set;
    std::vector<uint8_t> bytes;  // expected at offset
};

// Copies the value's bytes in the machine's own order, which is little-endian only on a
// little-endian machine.
template <class T>
std::vector<uint8_t> LE(T v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// The parameter types fix the width: LE16(2) gives two bytes, whereas LE(2) would give the size of
// an int.
std::vector<uint8_t> LE32(int32_t v) { return LE(v); }
std::vector<uint8_t> LE16(int16_t v) { return LE(v); }
std::vector<uint8_t> LEd(double v) { return LE(v); }
std::vector<uint8_t> LEf(float v) { return LE(v); }

TEST(CadRecords, ExtendedRecordFieldsLandAtTheirOffsets) {
    // Offsets count from the start of the whole image. Sums show nesting: ignore[19] is at 74 + 19
    // * 8 = 226, and the Z of the cutting line's end at 44 + 98 + 16 = 158. Strings are expected
    // as a length byte followed by their characters. The typ row has an empty setter because
    // SetKind already writes the kind at offset 43.
    const std::vector<FieldCase> cases = {
        {"col", EX_TEXT, 0, [](auto& e) { e.col = 0xC1; }, {0xC1}},
        {"namingid", EX_TEXT, 5, [](auto& e) { e.namingid = 0x01020304; }, LE32(0x01020304)},
        {"typ", EX_FILM, 43, [](auto&) {}, {EX_FILM}},
        {"txtp.Y", EX_TEXT, 52, [](auto& e) { e.text.txtp.Y = 2.5; }, LEd(2.5)},
        {"txtstr", EX_TEXT, 69, [](auto& e) { e.text.txtstr.Set("ab"); }, {2, 'a', 'b'}},
        {"txtwinkel", EX_TEXT, 200, [](auto& e) { e.text.txtwinkel = 1.25; }, LEd(1.25)},
        {"bigbufsize", EX_BIGTEXT, 244, [](auto& e) { e.text.bigbufsize = 3; }, LE32(3)},
        {"txtspiegeln", EX_TEXT, 252, [](auto& e) { e.text.txtspiegeln = true; }, {1}},
        {"NameAnzeigen", EX_NAMEDTEXT, 284, [](auto& e) { e.text.NameAnzeigen = -1; }, LE32(-1)},
        {"nameguid", EX_NAMEDTEXT, 289, [](auto& e) { e.text.nameguid.D1 = 0xAABBCCDD; }, LE32(static_cast<int32_t>(0xAABBCCDD))},
        {"anzp", EX_POLYGON, 60, [](auto& e) { e.polygon.anzp = 9; }, LE32(9)},
        {"anzign", EX_POLYGON, 72, [](auto& e) { e.polygon.anzign = 2; }, LE16(2)},
        {"ignore[19]", EX_POLYGON, 74 + 19 * 8, [](auto& e) { e.polygon.ignore[19] = 4.0; }, LEd(4.0)},
        {"filltype", EX_POLYGON, 266, [](auto& e) { e.polygon.filltype = 36; }, LE16(36)},
        {"fillwin", EX_POLYGON, 281, [](auto& e) { e.polygon.fillwin = 0.5; }, LEd(0.5)},
        {"refinfo", EX_POLYGON, 320, [](auto& e) { e.polygon.refinfo.Set("r"); }, {1, 'r'}},
        {"fillralcol", EX_POLYGON, 354, [](auto& e) { e.polygon.fillralcol = 0x00112233; }, LE32(0x00112233)},
        {"spacerType", EX_POLYOUTLINE, 370, [](auto& e) { e.polygon.spacerType = -3; }, LE16(-3)},
        {"res2", EX_POLYGON, 376, [](auto& e) { e.polygon.res2[7] = 9; }, {0, 0, 0, 0, 0, 0, 0, 9}},
        {"labeltxt", EX_LABEL, 60, [](auto& e) { e.label.labeltxt.Set("L"); }, {1, 'L'}},
        {"labelart", EX_LABEL, 137, [](auto& e) { e.label.labelart = TLabelInfo::label_Insertion_Text; }, {31}},
        {"labelline.w1", EX_LABEL, 141 + 33, [](auto& e) { e.label.labelline.w1 = 3.0; }, LEd(3.0)},
        {"labelline.swapped", EX_LABEL, 182, [](auto& e) { e.label.labelline.swapped = true; }, {1}},
        {"LabelAnzeigen", EX_LABEL, 183, [](auto& e) { e.label.LabelAnzeigen = 5; }, LE32(5)},
        {"ortho_win", EX_DIMLINEAR, 127, [](auto& e) { e.dimension.ortho_win = 1.5f; }, LEf(1.5f)},
        {"bemastr", EX_DIMANGLE, 140, [](auto& e) { e.dimension.bemastr.Set("9"); }, {1, '9'}},
        {"info.f_schraegelinie", EX_DIMLINEAR, 227 + 34, [](auto& e) { e.dimension.info.f_schraegelinie = 2.f; }, LEf(2.f)},
        {"bemcharset", EX_DIMRADIUS, 302, [](auto& e) { e.dimension.bemcharset = 'N'; }, {'N'}},
        {"mmaxy", EX_DIMDIAMETER, 357, [](auto& e) { e.dimension.mmaxy = 7.f; }, LEf(7.f)},
        {"eebemnr", EX_DIMLINEAR, 363, [](auto& e) { e.dimension.eebemnr = 12; }, LE16(12)},
        {"considerbemanzeigen", EX_DIMLINEAR, 380, [](auto& e) { e.dimension.considerbemanzeigen = true; }, {1}},
        {"berstr", EX_AREA, 70, [](auto& e) { e.area.berstr.Set("B"); }, {1, 'B'}},
        {"berblobsize", EX_AREA, 183, [](auto& e) { e.area.berblobsize = 77; }, LE32(77)},
        {"BerBRIgnore.Y", EX_AREA, 215, [](auto& e) { e.area.BerBRIgnore.Y = 6.0; }, LEd(6.0)},
        {"blockdreh", EX_BLOCKREF, 111, [](auto& e) { e.blockref.blockdreh = 0.75; }, LEd(0.75)},
        {"blockcolvalid", EX_BLOCKREF, 136, [](auto& e) { e.blockref.blockcolvalid = true; }, {1}},
        {"blockbezdisp", EX_BLOCKREF, 181, [](auto& e) { e.blockref.blockbezdisp.Set("D"); }, {1, 'D'}},
        {"blockkey", EX_BLOCKREF, 232, [](auto& e) { e.blockref.blockkey.Set("K"); }, {1, 'K'}},
        {"anzf", EX_FILM, 44, [](auto& e) { e.film.anzf = 4; }, LE16(4)},
        {"fstart.X", EX_FILM, 50, [](auto& e) { e.film.fstart.X = 1.0; }, LEd(1.0)},
        {"folie_zoom", EX_FILM, 99, [](auto& e) { e.film.folie_zoom = 2.0; }, LEd(2.0)},
        {"SimplifierType", EX_SIMPLIFICATION, 53, [](auto& e) { e.SimplificationInfo.SimplifiedWithVersion.SimplifierType = TDrawingSimplifierEnum::Circulator; }, {1}},
        {"EnforceManualSimplification", EX_SIMPLIFICATION, 55, [](auto& e) { e.SimplificationInfo.EnforceManualSimplification = true; }, {1}},
        {"fSystem", EX_ELEVATION, 44 + 109, [](auto& e) { e.Elevation.fSystem.Set("S"); }, {1, 'S'}},
        {"fSystemType", EX_ELEVATION, 44 + 199, [](auto& e) { e.Elevation.fSystemType = TElevationType::Text; }, {9}},
        {"fCuttingLine end Z", EX_CROSSSECTION, 44 + 98 + 16, [](auto& e) { e.CrossSection.fCuttingLine.fEndPosition.fComponents[2] = 8.0; }, LEd(8.0)},
        {"fCuttingLineScale", EX_CROSSSECTION, 44 + 210, [](auto& e) { e.CrossSection.fCuttingLineScale = 1.f; }, LEf(1.f)},
    };
    for (const auto& c : cases) {
        // Adds the field's name to a failure message, since the rows share the same checks.
        SCOPED_TRACE(c.name);
        tCadExtraEnt e;
        e.SetKind(c.exKind);
        c.set(e);
        const auto img = CadExtraEntImage(e);
        // Only as many bytes as the row expects are compared, so the width of a field is checked
        // no further than that.
        EXPECT_EQ(std::vector<uint8_t>(img.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                       img.begin() + static_cast<std::ptrdiff_t>(c.offset + c.bytes.size())),
                  c.bytes);
        tCadExtraEnt back;
        DecodeCadExtraEnt(img.data(), back);
        // Comparing the whole images also finds bytes outside the field that decoding loses or
        // changes.
        EXPECT_EQ(CadExtraEntImage(back), img);
    }
}

TEST(CadRecords, HeaderFieldsAndVariantsLandAtTheirOffsets) {
    // The values differ from field to field, so two exchanged fields would show up in the image.
    tCadRealEnt h;
    h.winkel = 1.5;
    h.typ = CAD_MARKER;
    h.col = 9;
    h.pat = 10;
    h.mark = true;
    h.block = -2;
    h.layer = 255;
    h.frei = 17;
    h.ms = -200;
    h.p0 = {1, 2};
    h.vpnr = 1;
    h.vpspieg = 2;
    h.vpklasse = 3;
    h.vpdelta = 0.5f;
    h.info = 6;
    h.res = 7;
    const auto img = CadRealEntImage(h);
    EXPECT_EQ(GetLE<double>(&img[0]), 1.5);
    EXPECT_EQ(img[8], CAD_MARKER);
    EXPECT_EQ(img[9], 9);
    EXPECT_EQ(img[10], 10);
    EXPECT_EQ(img[11], 1);
    EXPECT_EQ(GetLE<int32_t>(&img[12]), -2);
    EXPECT_EQ(img[16], 255);
    EXPECT_EQ(img[17], 17);
    // The negative value shows that ms is a signed field of two bytes.
    EXPECT_EQ(GetLE<int16_t>(&img[18]), -200);
    EXPECT_EQ(GetLE<double>(&img[28]), 2.0);
    // The vp fields start right behind p0, whose Y takes bytes 28 to 35.
    EXPECT_EQ(GetLE<int16_t>(&img[36]), 1);
    EXPECT_EQ(img[38], 2);
    EXPECT_EQ(img[39], 3);
    EXPECT_EQ(GetLE<float>(&img[40]), 0.5f);
    EXPECT_EQ(GetLE<int32_t>(&img[44]), 6);
    EXPECT_EQ(GetLE<int32_t>(&img[48]), 7);

    // Variants share the bytes as on disk: an arc's radius lies over p1.X, its end angle over p1.Y.
    tCadRealEnt a;
    a.p1 = {3.0, 4.0};
    EXPECT_EQ(a.r, 3.0);
    EXPECT_EQ(a.winkel2, 4.0);
    EXPECT_EQ(a.radius, 3.0);
    a.extraent = 5;
    // extraent is at offset 36, where vpnr was found above, so an entity can carry only one of the
    // two. The temporary image lives until the end of the full expression, long enough for the
    // pointer into it.
    EXPECT_EQ(GetLE<int32_t>(&CadRealEntImage(a)[36]), 5);
    tCadRealEnt back;
    DecodeCadRealEnt(img.data(), back);
    EXPECT_EQ(CadRealEntImage(back), img);
}

TEST(CadRecords, FixedRecordsHaveTheirImages) {
    tCADRealHead e;
    e.Min_X = 1;
    e.Max_Y = 4;
    e.Anzahl = 3;
    e.Version = 5;
    e.Compressed = true;
    uint8_t b[cCadRealHeadSize] = {};
    EncodeCadRealHead(e, b);
    // Four doubles of 8 bytes come first, so Max_Y is at 24 and the count follows at 32.
    EXPECT_EQ(GetLE<double>(b + 24), 4.0);
    EXPECT_EQ(GetLE<int32_t>(b + 32), 3);
    EXPECT_EQ(b[36], 5);
    EXPECT_EQ(b[37], 1);

    tCadBlockRec r;
    // A name of 60 characters is cut to 50, which the length byte at offset 0 confirms.
    r.name.Set(std::string(60, 'N'));  // cut to 50
    r.insp = {2, 3};
    // A made-up address that must not be dereferenced; it only gives the encoder something other
    // than null to leave out.
    r.drawing = reinterpret_cast<tCadArray*>(0x1234);
    uint8_t rb[cCadBlockRecSize];
    EncodeCadBlockRec(r, rb);
    EXPECT_EQ(rb[0], 50);
    // The name takes 1 + 50 bytes, so insp.X is at 51, insp.Y at 51 + 8 = 59 and the drawing slot
    // at 67.
    EXPECT_EQ(GetLE<double>(rb + 59), 3.0);
    EXPECT_EQ(GetLE<int32_t>(rb + 67), 0) << "a run-time address never reaches the image";
    tCadBlockRec rr;
    DecodeCadBlockRec(rb, rr);
    // A decoded block has no drawing until someone attaches one.
    EXPECT_EQ(rr.drawing, nullptr);

    tPolyPoint p{3, 1.5, 2.5, -0.5};
    uint8_t pb[cPolyPointSize];
    EncodePolyPoint(p, pb);
    EXPECT_EQ(pb[0], 3);
    // The kind byte and two doubles come before the last value: 1 + 8 + 8 = 17.
    EXPECT_EQ(GetLE<double>(pb + 17), -0.5);

    tCadIntEnt o;
    o.packedKind = 0xBEEF;
    o.block = 99;
    uint8_t ob[cCadIntEntSize];
    EncodeCadIntEnt(o, ob);
    EXPECT_EQ(GetLE<uint16_t>(ob + 20), 0xBEEF);
    // The fields are packed without padding, so this 32-bit value follows the 16-bit one directly
    // at 22.
    EXPECT_EQ(GetLE<int32_t>(ob + 22), 99);

    TCADTextureRec t;
    t.fId.Set("id");
    t.fTextureSize = 1000;
    uint8_t tb[cCADTextureRecSize];
    EncodeTextureRec(t, tb);
    EXPECT_EQ(GetLE<int64_t>(tb + 259), 1000);
    TCADTextureReferenceRec tr;
    tr.fTranslation = {1, 2};
    uint8_t trb[cCADTextureReferenceRecSize];
    EncodeTextureReferenceRec(tr, trb);
    // fTranslation.X comes 8 bytes earlier, at 265.
    EXPECT_EQ(GetLE<double>(trb + 273), 2.0);
}

TEST(CadRecords, PointerSlotsCarryOnlyWhatTheSlotsRecordSays) {
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.xdatalongs = new tXDataLongs{1, 2, 3};
    tCadExtraSlots s;
    // The numbers in the slots record go into the image instead of addresses. Here 3 matches the
    // length of the list, but the encoder is told it rather than asked to work it out.
    s.xdatalongs = 3;
    s.xdata = 1;
    const auto img = CadExtraEntImage(e, s);
    EXPECT_EQ(GetLE<int32_t>(&img[141]), 3);
    EXPECT_EQ(GetLE<int32_t>(&img[161]), 1);
    // The slot at 137 was not set in the record and therefore stays 0.
    EXPECT_EQ(GetLE<int32_t>(&img[137]), 0);
    tCadExtraEnt back;
    tCadExtraSlots bs;
    DecodeCadExtraEnt(img.data(), back, &bs);
    // Decoding leaves the pointers null and hands the stored numbers back through the slots
    // record, so a caller can tell that data follows and load it.
    EXPECT_EQ(back.blockref.xdatalongs, nullptr);
    EXPECT_EQ(back.blockref.xdata, nullptr);
    EXPECT_EQ(bs.xdatalongs, 3);
    EXPECT_EQ(bs.xdata, 1);
    delete e.blockref.xdatalongs;

    // Stored garbage in a slot never becomes an address.
    auto poly = CadExtraEntImage([] {
        tCadExtraEnt p;
        p.SetKind(EX_POLYGON);
        return p;
    }());
    // Offsets 68 and 372 are the slots of poly and TextureReference. Whatever they hold, the
    // decoded pointers must be null; the raw number is still reported in the slots record.
    PutLE<int32_t>(&poly[68], 0x7FFFFFFF);
    PutLE<int32_t>(&poly[372], 0x41414141);
    tCadExtraEnt pb;
    tCadExtraSlots ps;
    DecodeCadExtraEnt(poly.data(), pb, &ps);
    EXPECT_EQ(pb.polygon.poly, nullptr);
    EXPECT_EQ(pb.polygon.TextureReference, nullptr);
    EXPECT_EQ(ps.TextureReference, 0x41414141);
}

TEST(CadRecords, UnknownExtendedKindsKeepTheirBytes) {
    std::array<uint8_t, cCadExtraEntSize> img{};
    // Kind 23 stands for one the decoder has no fields for, so everything from offset 44 on must
    // pass through unchanged.
    img[43] = 23;
    // The cast wraps after 255, giving a varying pattern in which lost or shifted bytes are
    // noticed.
    for (std::size_t i = 44; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i);
    tCadExtraEnt e;
    DecodeCadExtraEnt(img.data(), e);
    EXPECT_EQ(CadExtraEntImage(e), img);
}

TEST(CadRecords, OldLayoutMovesToTheCurrentOffsets) {
    uint8_t old[cCadExtraEnt334Size];
    // Each byte holds its index plus 1, wrapped at 256, so old[3] is 4 and old[333] is 334 - 256 =
    // 78.
    for (std::size_t i = 0; i < sizeof old; ++i) old[i] = static_cast<uint8_t>(i + 1);
    // The array is not initialised, so the zeros checked below have to be written by the
    // conversion itself.
    uint8_t img[cCadExtraEntSize];
    ExtraEnt334To384(old, img);
    EXPECT_EQ(img[0], 1);
    EXPECT_EQ(img[2], 3);
    // The first three bytes stay in place, but the kind moves from 3 to 43, and the gap at 3 is
    // zero. The rest shifts by the same 40 bytes: 4 goes to 44 and 333 to 373.
    EXPECT_EQ(img[43], 4);
    EXPECT_EQ(img[3], 0);
    EXPECT_EQ(img[44], 5);
    EXPECT_EQ(img[373], old[333]);
    // The old data ends at 334 + 40 = 374, and the new tail starts with zero.
    EXPECT_EQ(img[374], 0);
}

}  // namespace
}  // namespace quor
