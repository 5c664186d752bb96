/*
 * Converts the drawing records to and from their fixed byte images, field by field, because the
 * images put fields at unaligned offsets and use 4-byte pointer slots. Each record has one
 * template that lists its offsets; the codec object passed in reads or writes, so both directions
 * share one table and cannot drift apart. The extended record codes its common part first and then
 * the variant that its kind selects. Pointers never reach the image: their slots are exchanged
 * through a separate slots record, which the caller fills before encoding and evaluates after
 * decoding.
 */
#include "cad/CAD.Definitions.h"

#include <cstring>

namespace quor {

// The images' layouts: each variant ends inside the 384-byte record, and the fixed records end
// at their image sizes.
static_assert(376 + 8 == cCadExtraEntSize, "polygon variant ends the record");
// Each sum is the offset of a variant's last field plus its size: here dimension, text and label.
// The numbers are repeated by hand, so a changed offset in a Code function must be changed here
// too.
static_assert(380 + 1 <= cCadExtraEntSize && 289 + 16 <= cCadExtraEntSize && 183 + 4 <= cCadExtraEntSize);
// Area, block reference and film. The 17 is a length byte plus the 16 characters of blockkey.
static_assert(207 + 16 <= cCadExtraEntSize && 232 + 17 <= cCadExtraEntSize && 99 + 8 <= cCadExtraEntSize);
static_assert(44 + 12 <= cCadExtraEntSize && 44 + 200 <= cCadExtraEntSize && 44 + 214 <= cCadExtraEntSize);
static_assert(44 + 340 == cCadExtraEntSize && 43 + 1 == 44, "common part and variant part");
static_assert(36 + 16 == cCadRealEntSize && 37 + 1 == cCadRealHeadSize && 71 + 200 == cCadBlockRecSize);
static_assert(17 + 8 == cPolyPointSize && 24 + 2 == cCadIntHeadSize && 22 + 4 == cCadIntEntSize);
// The last two sums check nested records: a 42-byte leader line at 141 ends where LabelAnzeigen
// starts, and 74 bytes of dimension info at 227 end where swap56 starts.
static_assert(56 + 10 == cCadXDataEntrySize && 141 + 42 == 183 && 227 + 74 == 301);
static_assert(4 + 330 == cCadExtraEnt334Size);

namespace {

// The direction is chosen at compile time because the reader's Slot returns a value while the
// writer's takes one; the branch not chosen is never instantiated.
template <class C>
void SlotField(C& c, std::size_t off, int32_t& value) {
    if constexpr (C::Reading)
        value = c.Slot(off);
    else
        c.Slot(off, value);
}

// A pointer field is null after decoding; its slot value goes to the slots record.
template <class C, class Ptr>
void PointerField(C& c, std::size_t off, Ptr& ptr, int32_t& slot) {
    SlotField(c, off, slot);
    // The assignment must stay inside the compile-time branch, since the record is const when
    // encoding. The writer does not look at the pointer, so a set pointer with slot value 0 is
    // stored as 0.
    if constexpr (C::Reading) ptr = nullptr;
}

// Offsets are relative to `o`. The last field starts at 41 and takes 33 bytes, which makes the 74
// bytes that the dimension variant reserves.
template <class C, class B>
void CodeBemassInfo(C& c, std::size_t o, B& b) {
    c.F(o + 0, b.mass_pfeil_au);
    c.F(o + 1, b.mass_linie_durch);
    c.F(o + 2, b.tol_faktor);
    c.F(o + 6, b.f_pfeil_linie);
    c.F(o + 10, b.f_pfeil_linie_au);
    c.F(o + 14, b._f_mass_abstand);
    c.F(o + 18, b._f_mass_abstand_au);
    c.F(o + 22, b._f_mass_hoehe);
    c.F(o + 26, b._f_mass_hoehe_au);
    c.F(o + 30, b.f_radius);
    c.F(o + 34, b.f_schraegelinie);
    c.F(o + 38, b.mass_rechts_bei_durch);
    c.F(o + 39, b.not_p1);
    c.F(o + 40, b.not_p3);
    c.F(o + 41, b.free);
}

template <class C, class L>
void CodeBLine(C& c, std::size_t o, L& l) {
    c.F(o + 0, l.bogen);
    // The straight and the arc form share bytes 1..32 with the same layout of four doubles.
    c.F(o + 1, l.l.p0);
    c.F(o + 17, l.l.p1);
    c.F(o + 33, l.w1);
    c.F(o + 41, l.swapped);
}

template <class C, class P>
void CodePolygon(C& c, P& v, tCadExtraSlots& s) {
    c.F(44, v.startp);
    c.F(60, v.anzp);
    PointerField(c, 64, v.pinfo, s.pinfo);
    PointerField(c, 68, v.poly, s.poly);
    c.F(72, v.anzign);
    // Twenty doubles from 74 end at 74 + 160 = 234, where minx starts.
    for (std::size_t i = 0; i < 20; ++i) c.F(74 + 8 * i, v.ignore[i]);
    c.F(234, v.minx);
    c.F(242, v.miny);
    c.F(250, v.maxx);
    c.F(258, v.maxy);
    c.F(266, v.filltype);
    c.F(268, v.filldist);
    c.F(276, v.ohnerand);
    PointerField(c, 277, v.fillents, s.fillents);
    c.F(281, v.fillwin);
    // A short string takes one length byte plus its capacity: 289 + 31 = 320, the start of
    // refinfo.
    c.F(289, v.framename);
    c.F(320, v.refinfo);
    c.F(351, v.systemcolset);
    c.F(352, v.systemcol);
    c.F(353, v.issystem);
    c.F(354, v.fillralcol);
    c.F(358, v.fillralcolvalid);
    c.F(359, v.verlauf);
    c.F(360, v.verlaufStartCol);
    c.F(364, v.fillralcolglass);
    c.F(368, v.fillralcolglassvalid);
    c.F(369, v.replacewithcol);
    c.F(370, v.spacerType);
    PointerField(c, 372, v.TextureReference, s.TextureReference);
    c.F(376, v.res2);
}

template <class C, class P>
void CodeLabel(C& c, P& v) {
    c.F(44, v.labelp);
    c.F(60, v.labeltxt);
    c.F(121, v.labelpt);
    c.F(129, v.labelwin);
    c.F(137, v.labelart);
    c.F(138, v.kasten);
    c.F(139, v.labelorih);
    c.F(140, v.labeloriv);
    CodeBLine(c, 141, v.labelline);
    c.F(183, v.LabelAnzeigen);
}

// The last field is the byte at 380. Bytes 381 to 383 belong to no field, so decoding drops them
// and encoding leaves them 0.
template <class C, class P>
void CodeDimension(C& c, P& v) {
    c.F(44, v.lin1b);
    c.F(60, v.lin2b);
    c.F(76, v.lin1);
    c.F(92, v.lin2);
    c.F(108, v.bemp);
    c.F(124, v.dummy);
    c.F(127, v.ortho_win);
    c.F(131, v.bemlage);
    c.F(132, v.bemwinkel);
    c.F(140, v.bemastr);
    c.F(201, v.modus);
    c.F(202, v.flagge);
    c.F(203, v.mass_orgbreite);
    c.F(211, v.mass_breite);
    c.F(219, v.abstand);
    CodeBemassInfo(c, 227, v.info);
    c.F(301, v.swap56);
    c.F(302, v.bemcharset);
    c.F(303, v.bemf_h);
    c.F(311, v.bemf_b);
    c.F(319, v.bemwin1);
    c.F(327, v.bemwin2);
    c.F(335, v.bemradius);
    c.F(343, v.bemart);
    c.F(344, v.bemstyle);
    c.F(345, v.mminx);
    c.F(349, v.mminy);
    c.F(353, v.mmaxx);
    c.F(357, v.mmaxy);
    c.F(361, v.NachkommaHoch);
    c.F(362, v.eebemtyp);
    c.F(363, v.eebemnr);
    c.F(365, v.SonderColText);
    c.F(366, v.OhneCenterLines);
    c.F(367, v.IsArcMass);
    c.F(368, v.AbstandBezugskante);
    c.F(372, v.bemtextverdrehung);
    c.F(376, v.bemanzeigen);
    c.F(380, v.considerbemanzeigen);
}

template <class C, class P>
void CodeText(C& c, P& v, tCadExtraSlots& s) {
    c.F(44, v.txtp);
    c.F(60, v.txtcharset);
    c.F(61, v.txtf_b);
    c.F(65, v.txtf_h);
    c.F(69, v.txtstr);
    c.F(200, v.txtwinkel);
    c.F(208, v.txtori);
    c.F(209, v.txtstyle);
    c.F(210, v.bigpt);
    c.F(218, v.bigsizex);
    c.F(226, v.bigsizey);
    PointerField(c, 234, v.bigtext, s.bigtext);
    c.F(238, v.bigmaxchars);
    c.F(240, v.biglines);
    c.F(244, v.bigbufsize);
    c.F(248, v.bigabst);
    c.F(252, v.txtspiegeln);
    c.F(253, v.pscharset);
    c.F(254, v.txtoriv);
    c.F(255, v.txtbox);
    c.F(256, v.txtspacing);
    c.F(260, v.namedp);
    c.F(276, v.namedent);
    c.F(280, v.namedid);
    c.F(284, v.NameAnzeigen);
    c.F(288, v.Schriftfeld);
    c.F(289, v.nameguid);
}

template <class C, class P>
void CodeArea(C& c, P& v, tCadExtraSlots& s) {
    c.F(44, v.berp);
    c.F(60, v.berspiegeln);
    c.F(61, v.bertyp);
    c.F(62, v.ber_b);
    c.F(66, v.ber_h);
    c.F(70, v.berstr);
    c.F(171, v.berwinkel);
    // The slot only tells whether a stream is present; its length travels separately in
    // berblobsize.
    PointerField(c, 179, v.berblob, s.berblob);
    c.F(183, v.berblobsize);
    c.F(187, v.BerNameAnzeigen);
    c.F(191, v.BerTLIgnore);
    c.F(207, v.BerBRIgnore);
}

template <class C, class P>
void CodeBlockRef(C& c, P& v, tCadExtraSlots& s) {
    c.F(44, v.blockins);
    c.F(60, v.blockbez);
    c.F(111, v.blockdreh);
    c.F(119, v.blockfakx);
    c.F(127, v.blockfaky);
    c.F(135, v.blockcol);
    c.F(136, v.blockcolvalid);
    // Seven slots of 4 bytes fill 137 to 164, so blockminx follows at 165. Their order is part of
    // the stored format.
    PointerField(c, 137, v.xdataents, s.xdataents);
    PointerField(c, 141, v.xdatalongs, s.xdatalongs);
    PointerField(c, 145, v.xdatadoubs, s.xdatadoubs);
    PointerField(c, 149, v.xdatabools, s.xdatabools);
    PointerField(c, 153, v.xdatastrings, s.xdatastrings);
    PointerField(c, 157, v.xdatastreams, s.xdatastreams);
    PointerField(c, 161, v.xdata, s.xdata);
    c.F(165, v.blockminx);
    c.F(169, v.blockminy);
    c.F(173, v.blockmaxx);
    c.F(177, v.blockmaxy);
    c.F(181, v.blockbezdisp);
    c.F(232, v.blockkey);
}

template <class C, class P>
void CodeFilm(C& c, P& v, tCadExtraSlots& s) {
    c.F(44, v.anzf);
    PointerField(c, 46, v.finfo, s.finfo);
    c.F(50, v.fstart);
    c.F(66, v.folie_winkel);
    c.F(74, v.folie_abstand);
    c.F(82, v.folie_radius);
    c.F(90, v.folie_schraff);
    c.F(98, v.FolienTyp);
    c.F(99, v.folie_zoom);
}

template <class C, class P>
void CodeSimplification(C& c, P& v) {
    c.F(44, v.SimplifiedWithVersion.Version);
    c.F(52, v.SimplifiedWithVersion.IsPreliminary);
    c.F(53, v.SimplifiedWithVersion.SimplifierType);
    c.F(54, v.IsOk);
    c.F(55, v.EnforceManualSimplification);
}

// Offsets count from the start of the variant, so they can be compared with the record's 200
// bytes: the last field is the single byte at 199.
template <class C, class P>
void CodeElevation(C& c, P& v, tCadExtraSlots& s) {
    const std::size_t o = 44;
    c.F(o + 0, v.fGUID);
    c.F(o + 16, v.fElevationGUID);
    c.F(o + 32, v.fVersionGUID);
    c.F(o + 48, v.fName);
    c.F(o + 109, v.fSystem);
    PointerField(c, o + 170, v.fElements, s.fElements);
    c.F(o + 174, v.fViewInformation);
    c.F(o + 175, v.fElevationDeleted);
    c.F(o + 176, v.fAutoReload);
    c.F(o + 177, v.fShowDimensionings);
    c.F(o + 178, v.fElevationFinished);
    c.F(o + 179, v.fProjectGUID);
    c.F(o + 195, v.fScale);
    c.F(o + 199, v.fSystemType);
}

template <class C, class P>
void CodeCrossSection(C& c, P& v, tCadExtraSlots& s) {
    const std::size_t o = 44;
    c.F(o + 0, v.fGUID);
    c.F(o + 16, v.fElevationGUID);
    c.F(o + 32, v.fVersionGUID);
    c.F(o + 48, v.fElevationEntityGUID);
    PointerField(c, o + 64, v.fElements, s.fElements);
    c.F(o + 68, v.fOrientation);
    c.F(o + 69, v.fAutoReload);
    c.F(o + 70, v.fShowDimensionings);
    c.F(o + 71, v.fIsConnectedWithElevationEntity);
    c.F(o + 72, v.fElevationDeleted);
    c.F(o + 73, v.fRecoverable);
    // The cutting line is two vectors of three doubles: 74 + 24 = 98 and 98 + 24 = 122, where the
    // next field starts.
    c.F(o + 74, v.fCuttingLine.fStartPosition);
    c.F(o + 98, v.fCuttingLine.fEndPosition);
    c.F(o + 122, v.fViewInformation);
    c.F(o + 123, v.fIsSplitGlassSizeView);
    c.F(o + 124, v.fScaleType);
    c.F(o + 125, v.fScaleRatio);
    c.F(o + 133, v.fElevationName);
    c.F(o + 194, v.fProjectGUID);
    c.F(o + 210, v.fCuttingLineScale);
}

template <class C, class E>
void CodeExtraEnt(C& c, E& e, tCadExtraSlots& s) {
    c.F(0, e.col);
    c.F(1, e.pat);
    c.F(2, e.mark);
    c.F(3, e.SichtVonLinks);
    c.F(4, e.bh_locked);
    c.F(5, e.namingid);
    c.F(9, e.res);
    // The kind must be coded before the switch: when decoding, this call is what fills `e.typ`,
    // and the switch then chooses the layout of the remaining bytes.
    c.F(43, e.typ);
    switch (e.typ) {
        case EX_TEXT: case EX_BIGTEXT: case EX_NAMEDTEXT: CodeText(c, e.text, s); break;
        case EX_DIMLINEAR: case EX_DIMRADIUS: case EX_DIMANGLE: case EX_DIMDIAMETER: CodeDimension(c, e.dimension); break;
        case EX_POLYGON: case EX_POLYOUTLINE: CodePolygon(c, e.polygon, s); break;
        case EX_LABEL: CodeLabel(c, e.label); break;
        case EX_AREA: CodeArea(c, e.area, s); break;
        case EX_BLOCKREF: CodeBlockRef(c, e.blockref, s); break;
        case EX_FILM: CodeFilm(c, e.film, s); break;
        case EX_SIMPLIFICATION: CodeSimplification(c, e.SimplificationInfo); break;
        case EX_ELEVATION: CodeElevation(c, e.Elevation, s); break;
        case EX_CROSSSECTION: CodeCrossSection(c, e.CrossSection, s); break;
        // Kinds without fields carry all 340 variant bytes as they are, so such a record survives
        // decoding and encoding unchanged.
        default: c.F(44, e.maxsize); break;
    }
}

}  // namespace

// Zeroes padding and pointers as well, which is allowed because the record is trivially copyable.
// Objects the pointers refer to are not freed.
void tCadExtraEnt::Clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

// Keeps the common fields such as colour and pattern. Variant pointers are zeroed without freeing
// their objects, so the owner must have released them or still hold them elsewhere.
void tCadExtraEnt::SetKind(uint8_t kind) {
    auto* variant = reinterpret_cast<unsigned char*>(&maxsize);
    // The length is taken from the in-memory struct, not from the 340 image bytes, because real
    // pointers and alignment make the union larger than its image.
    std::memset(variant, 0, sizeof *this - static_cast<std::size_t>(variant - reinterpret_cast<unsigned char*>(this)));
    typ = kind;
}

namespace {

template <class C, class H>
void CodeRealEnt(C& c, H& h) {
    c.F(0, h.winkel);
    c.F(8, h.typ);
    c.F(9, h.col);
    c.F(10, h.pat);
    c.F(11, h.mark);
    c.F(12, h.block);
    c.F(16, h.layer);
    c.F(17, h.frei);
    c.F(18, h.ms);
    c.F(20, h.p0);
    // Every variant of bytes 36..51 has its on-disk layout in the union, so the two doubles over
    // it carry any variant's bytes unchanged.
    c.F(36, h.p1);
}

template <class C, class H>
void CodeRealHead(C& c, H& h) {
    c.F(0, h.Min_X);
    c.F(8, h.Min_Y);
    c.F(16, h.Max_X);
    c.F(24, h.Max_Y);
    c.F(32, h.Anzahl);
    c.F(36, h.Version);
    c.F(37, h.Compressed);
}

template <class C, class B>
void CodeBlockRec(C& c, B& b) {
    c.F(0, b.name);
    // The base point takes 51 to 66, so the drawing slot is at 67 and the reserved bytes start at
    // 71.
    c.F(51, b.insp);
    // Readers replace the drawing slot; a run-time address is never stored.
    if constexpr (C::Reading)
        b.drawing = nullptr;
    else
        c.Slot(67, 0);
    c.F(71, b.reserved);
}

template <class C, class P>
void CodePolyPoint(C& c, P& p) {
    c.F(0, p.Kind);
    c.F(1, p.X);
    c.F(9, p.Y);
    c.F(17, p.W);
}

template <class C, class H>
void CodeIntHead(C& c, H& h) {
    c.F(0, h.MinX);
    c.F(4, h.MinY);
    c.F(8, h.MaxX);
    c.F(12, h.MaxY);
    c.F(16, h.Count);
    c.F(20, h.Marker);
    c.F(24, h.Flags);
}

template <class C, class E>
void CodeIntEnt(C& c, E& e) {
    c.F(0, e.x0);
    c.F(4, e.y0);
    c.F(8, e.x1);
    c.F(12, e.y1);
    c.F(16, e.angle);
    // Carried in packed form; splitting it is left to the caller. The value 26, for example, holds
    // pattern 2 in the low three bits and kind 3 above them.
    c.F(20, e.packedKind);
    c.F(22, e.block);
}

template <class C, class X>
void CodeXDataEntry(C& c, X& x) {
    c.F(0, x.name);
    c.F(51, x.kind);
    c.F(52, x.index);
    c.F(56, x.unused);
}

}  // namespace

// Each line ties a template to its record type and to the name used in the public Encode and
// Decode functions. The extended record is written out by hand below because it also needs the
// slots.
QUOR_CAD_CODEC(CadRealEnt, tCadRealEnt, CodeRealEnt)
QUOR_CAD_CODEC(CadRealHead, tCADRealHead, CodeRealHead)
QUOR_CAD_CODEC(CadBlockRec, tCadBlockRec, CodeBlockRec)
QUOR_CAD_CODEC(PolyPoint, tPolyPoint, CodePolyPoint)
QUOR_CAD_CODEC(CadIntHead, tCadIntHead, CodeIntHead)
QUOR_CAD_CODEC(CadIntEnt, tCadIntEnt, CodeIntEnt)
QUOR_CAD_CODEC(CadXDataEntry, tCadXDataEntry, CodeXDataEntry)

void EncodeCadExtraEnt(const tCadExtraEnt& e, const tCadExtraSlots& slots, uint8_t* out) {
    // Variants leave gaps and unused tails, and only fields are written afterwards. Without this
    // the image would keep whatever bytes the caller's buffer held.
    std::memset(out, 0, cCadExtraEntSize);
    tByteWriter c(out);
    // The shared template takes the slots by mutable reference because decoding fills them, so
    // encoding works on a copy.
    tCadExtraSlots s = slots;
    CodeExtraEnt(c, e, s);
}

void DecodeCadExtraEnt(const uint8_t* in, tCadExtraEnt& e, tCadExtraSlots* slots) {
    // Clears first so that bytes outside the chosen variant's fields do not keep old contents.
    // Pointers already in `e` are lost, not freed, so it must not own objects at this point.
    e.Clear();
    tByteReader c(in);
    tCadExtraSlots s;
    CodeExtraEnt(c, e, s);
    // A caller that passes null simply does without the slot values; slots of other variants are
    // 0.
    if (slots) *slots = s;
}

// The buffers must not overlap, since the output is cleared before the input is read. Fields the
// short layout lacks, such as namingid, become 0.
void ExtraEnt334To384(const uint8_t* in334, uint8_t* out384) {
    std::memset(out384, 0, cCadExtraEntSize);
    out384[0] = in334[0];
    out384[1] = in334[1];
    out384[2] = in334[2];
    out384[43] = in334[3];
    // Variant offsets keep their distance from the start: input byte 20 lands at 60. The copy ends
    // at 373, so a dimension's bemanzeigen at 376 reads as 0.
    std::memcpy(out384 + 44, in334 + 4, 330);
}

std::array<uint8_t, cCadRealEntSize> CadRealEntImage(const tCadRealEnt& h) {
    std::array<uint8_t, cCadRealEntSize> a{};
    EncodeCadRealEnt(h, a.data());
    return a;
}

// With the default slots every pointer slot in the image is 0, even where the record's pointers
// are set.
std::array<uint8_t, cCadExtraEntSize> CadExtraEntImage(const tCadExtraEnt& e, const tCadExtraSlots& slots) {
    std::array<uint8_t, cCadExtraEntSize> a{};
    EncodeCadExtraEnt(e, slots, a.data());
    return a;
}

}  // namespace quor
