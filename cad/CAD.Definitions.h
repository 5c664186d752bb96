#pragma once
// The records of the drawing model (entity header, extended record, extent, block record, point)
// with their enumerations, and one little-endian codec per record to and from its exact byte
// image.
//
// In memory the records are plain structs with the on-disk field names. The 4-byte pointer slots
// of the images become real pointers in memory; on disk they carry only counts or presence flags
// (tCadExtraSlots), so stored bytes never become an address: decoding leaves every pointer null
// and hands the slot values to the caller (the loader), which makes the objects. Objects hanging
// off an extended record belong to the drawing array that holds the record (FreeCadEntData and
// CopyCadEntData in CadArray.h); a record copied out of an array shares them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Basics.Koord.h"
#include "base/Quor.Math.Tensors.Vectors.h"
#include "base/System.h"
#include "cad/CadBytes.h"
#include "xml/yqxml.types.h"  // TBemassArt, TMaterialDarstellung

namespace quor {
namespace os {
class TMemoryStream;
}
class tOpenArray;
class tCadArray;
class tcadtext;
class TCADTextureReference;

// Image sizes.
inline constexpr std::size_t cCadRealEntSize = 52;
inline constexpr std::size_t cCadExtraEntSize = 384;
inline constexpr std::size_t cCadExtraEnt334Size = 334;  // extended record of versions 0 to 3
inline constexpr std::size_t cCadRealHeadSize = 38;
inline constexpr std::size_t cCadBlockRecSize = 271;
inline constexpr std::size_t cPolyPointSize = 25;
inline constexpr std::size_t cCadIntHeadSize = 26;
inline constexpr std::size_t cCadIntEntSize = 26;
inline constexpr std::size_t cCadXDataEntrySize = 66;
// The size of the extended record that the elevation records are checked against.
inline constexpr int32_t CadExtraEntSize = 384;

// Entity kinds (tCadRealEnt::typ).
inline constexpr uint8_t CAD_LINE = 0, CAD_CIRCLE = 2, CAD_ARC = 3, CAD_DELETED = 6, CAD_EXTENDED = 7,
                         CAD_ENDMARK = 10, CAD_ARC_ANGLES = 20, CAD_SKIPPED = 39, CAD_MARKER = 99,
                         CAD_TEXTURES = 100, CAD_ARROW = 200, CAD_LINE201 = 201, CAD_BAR = 202,
                         CAD_LINE203 = 203, CAD_LINE204 = 204, CAD_LINE205 = 205, CAD_BLOCKSTART = 253,
                         CAD_BLOCKEND = 254, CAD_STRINGS = 255;
// Extended kinds (tCadExtraEnt::typ).
inline constexpr uint8_t EX_TEXT = 0, EX_DIMLINEAR = 1, EX_DIMRADIUS = 2, EX_DIMANGLE = 3, EX_POLYGON = 4,
                         EX_BIGTEXT = 5, EX_LABEL = 6, EX_AREA = 7, EX_DIMDIAMETER = 8, EX_NONE = 9,
                         EX_BLOCKREF = 10, EX_FILM = 11, EX_NAMEDTEXT = 12, EX_POLYOUTLINE = 13,
                         EX_SIMPLIFICATION = 14, EX_ELEVATION = 15, EX_CROSSSECTION = 16, EX_MAXKIND = 16;

// Enumerations of the records (one byte each).
enum class TFolienTyp : uint8_t { ft_folie, ft_blech, ft_putz };
enum class TEEBemTyp : uint8_t { ebt_nix, ebt_sonder, ebt_teilh, ebt_teilb, ebt_gesh, ebt_gesb, ebt_dxl };
enum class TTextPosition : uint8_t { _left, _center, _right };
enum class TTextPositionV : uint8_t { _bottom, _centerV, _top };
enum class TBereichTyp : uint8_t {
    bereich_nix, bereich_barcode, bereich_cadfile, bereich_bmp, bereich_emf, bereich_jpg, bereich_binaer,
    bereich_png, bereich_emfrtf, bereich_bmpogl, bereich_profskizze, bereich_einbauskizze
};
enum class TCADSchriftfeld : uint8_t {
    cs_undefined, cs_mstbansicht, cs_mstbschnitt, cs_posnr, cs_serie, cs_ansicht, cs_anzahl, cs_cadname,
    cs_cadnamek, cs_mstb, cs_posfarbe, cs_objname, cs_angebotsnr, cs_auftragsnr, cs_freiertext1,
    cs_freiertext2, cs_freiertext3, cs_freiertext4, cs_freiertext5, cs_freiertext6, cs_bearbeiter, cs_name1,
    cs_name2, cs_code39, cs_code39o, cs_ean13, cs_ean8, cs_25o, cs25
};
enum class TLabelInfo : uint8_t {
    label_GrundProf, label_VSPProf, label_FlProf, label_FlNummer, label_GlNummer, label_GrundProfNr,
    label_GlMass, label_GlMassCm, label_GlISprosse, label_GrundProfNrSub, label_FasTVerb, label_GLName,
    label_GlAufbau, label_FluegelProf, label_FluegelProfNr, label_griffhoehe, label_Fas_PfostenRiegel,
    label_Fas_Druckleiste, label_Fas_Deckel, label_Fas_PfostenRiegelNr, label_Fas_DruckleisteNr,
    label_Fas_DeckelNr, label_Geschoss, label_MatPaket, label_Segment, label_CrossSectionPlan,
    label_Fas_Isolator, label_Fas_Unterkonstruktion, label_Fas_IsolatorNr, label_Fas_UnterkonstruktionNr,
    label_Elevation_Unfinished, label_Insertion_Text
};
using TLTSet = uint32_t;  // bit i set: TLabelInfo i is in the set

// Simplification and elevation enumerations (CAD.Simplification.Basics.Types, CAD.Elevations.Types).
enum class TDrawingSimplifierEnum : uint8_t { None, Circulator };
enum class TSimplificationLevel : uint8_t { Original, One, Two, Three, Four, Five };
enum class TCADElevationViewInformation : uint8_t { Unknown, InnerView, OuterView };
enum class TCADElevationScaleType : uint8_t { CrossSectionScale, UserDefinedScale, OriginalScale };
enum class TCADCrossSectionOrientation : uint8_t { Unknown, Horizontal, Vertical };
enum class TElevationType : uint8_t {
    Window, Door, Sliding, FireProtection, Hardware, Material, CurtainWall, Framework, ImportFrom3D, Text
};

struct tPLine {
    tKoord p0, p1;
};

// Element of the "POLY" and "FOLIE" lists (25 bytes): point kind, point, and the swept angle of
// an arc point.
struct tPolyPoint {
    uint8_t Kind = 0;
    double X = 0, Y = 0, W = 0;
    bool operator==(const tPolyPoint&) const = default;
};
using tPolyPointList = std::vector<tPolyPoint>;

// XDATA directory entry of a block reference (66 bytes).
struct tCadXDataEntry {
    tShortString<50> name;
    uint8_t kind = 0;    // 0 string, 1 Boolean, 2 double, 3 integer, 4 stream
    int32_t index = 0;   // 1-based position in the list of that kind
    std::array<uint8_t, 10> unused{};
    bool operator==(const tCadXDataEntry&) const = default;
};
using tXDataList = std::vector<tCadXDataEntry>;
using tXDataLongs = std::vector<int32_t>;
using tXDataDoubles = std::vector<double>;
using tXDataBools = std::vector<uint8_t>;
// Single-byte texts as stored (decode with DecodeFileText).
using tXDataStrings = std::vector<std::string>;
using tXDataStreams = std::vector<std::shared_ptr<os::TMemoryStream>>;

// Entity header (52 bytes). The variant part (bytes 36..51) is a union whose in-memory layout is
// the on-disk layout, so that one variant's fields read the bytes another wrote, as the kinds
// expect (an arc's `r` lies over `p1.X`).
struct tCadRealEnt {
    double winkel = 0;
    uint8_t typ = 0;
    uint8_t col = 0;
    uint8_t pat = 0;
    bool mark = false;
    int32_t block = 0;
    uint8_t layer = 0;
    uint8_t frei = 0;
    int16_t ms = 0;
    tKoord p0;
    union {
        tKoord p1{};
        double radius;
        int32_t extraent;
        struct {
            int16_t vpnr;
            uint8_t vpspieg;
            uint8_t vpklasse;
            float vpdelta;
            int32_t info;
            int32_t res;
        };
        double groesse;
        struct {
            double r;
            double winkel2;
        };
        int32_t anzstrings;
        int32_t TextureCount;
    };
};

// tBLine (42 bytes): a leader line, straight (`l`) or an arc whose centre `mp`, radius `r` and
// start angle `w0` lie over the bytes of `l`, with the end angle `w1` after them.
struct tBLine {
    bool bogen = false;
    tPLine l;
    double w1 = 0;
    bool swapped = false;

    tKoord& mp() { return l.p0; }
    double& r() { return l.p1.X; }
    double& w0() { return l.p1.Y; }
};

// tBemassInfo (74 bytes).
struct tBemassInfo {
    bool mass_pfeil_au, mass_linie_durch;
    float tol_faktor, f_pfeil_linie, f_pfeil_linie_au, _f_mass_abstand, _f_mass_abstand_au, _f_mass_hoehe,
        _f_mass_hoehe_au, f_radius, f_schraegelinie;
    bool mass_rechts_bei_durch, not_p1, not_p3;
    std::array<uint8_t, 33> free;
};

// Variant parts of the extended record (bytes 44..383), one per group of ex kinds.
struct tCadPolygonPart {  // ex kinds 4 and 13
    tKoord startp;
    int32_t anzp;
    tOpenArray* pinfo;        // polygon info, run-time only
    tPolyPointList* poly;     // "POLY"
    int16_t anzign;
    std::array<double, 20> ignore;
    double minx, miny, maxx, maxy;
    int16_t filltype;
    double filldist;
    bool ohnerand;
    tOpenArray* fillents;     // generated fill primitives, run-time only
    double fillwin;
    tShortString<30> framename;
    tShortString<30> refinfo;
    bool systemcolset;
    uint8_t systemcol;
    bool issystem;
    uint32_t fillralcol;
    bool fillralcolvalid;
    bool verlauf;
    uint32_t verlaufStartCol;
    uint32_t fillralcolglass;
    bool fillralcolglassvalid;
    uint8_t replacewithcol;
    int16_t spacerType;
    TCADTextureReference* TextureReference;
    std::array<uint8_t, 8> res2;
};

struct tCadLabelPart {  // ex kind 6
    tKoord labelp;
    tShortString<60> labeltxt;
    double labelpt, labelwin;
    TLabelInfo labelart;
    bool kasten;
    TTextPosition labelorih;
    TTextPositionV labeloriv;
    tBLine labelline;
    int32_t LabelAnzeigen;
};

struct tCadDimensionPart {  // ex kinds 1, 2, 3 and 8
    tKoord lin1b, lin2b, lin1, lin2, bemp;
    std::array<uint8_t, 3> dummy;
    float ortho_win;
    uint8_t bemlage;
    double bemwinkel;
    tShortString<60> bemastr;
    uint8_t modus, flagge;
    double mass_orgbreite, mass_breite, abstand;
    tBemassInfo info;
    bool swap56;
    char bemcharset;
    double bemf_h, bemf_b, bemwin1, bemwin2, bemradius;
    TBemassArt bemart;
    uint8_t bemstyle;
    float mminx, mminy, mmaxx, mmaxy;
    bool NachkommaHoch;
    TEEBemTyp eebemtyp;
    int16_t eebemnr;
    uint8_t SonderColText;
    bool OhneCenterLines, IsArcMass;
    float AbstandBezugskante, bemtextverdrehung;
    int32_t bemanzeigen;
    bool considerbemanzeigen;
};

struct tCadTextPart {  // ex kinds 0, 5 and 12
    tKoord txtp;
    char txtcharset;
    float txtf_b, txtf_h;
    tShortString<130> txtstr;
    double txtwinkel;
    TTextPosition txtori;
    uint8_t txtstyle;
    double bigpt, bigsizex, bigsizey;
    tcadtext* bigtext;        // paged text of ex kind 5
    int16_t bigmaxchars;
    int32_t biglines;
    int32_t bigbufsize;       // on disk: number of 1024-byte pages that follow
    float bigabst;
    bool txtspiegeln;
    uint8_t pscharset;
    TTextPositionV txtoriv;
    bool txtbox;
    int32_t txtspacing;
    tKoord namedp;
    int32_t namedent, namedid, NameAnzeigen;
    TCADSchriftfeld Schriftfeld;
    TGUID nameguid;
};

struct tCadAreaPart {  // ex kind 7
    tKoord berp;
    bool berspiegeln;
    TBereichTyp bertyp;
    float ber_b, ber_h;
    tShortString<100> berstr;
    double berwinkel;
    os::TMemoryStream* berblob;
    int32_t berblobsize;
    int32_t BerNameAnzeigen;
    tKoord BerTLIgnore, BerBRIgnore;
};

struct tCadBlockRefPart {  // ex kind 10
    tKoord blockins;
    tShortString<50> blockbez;
    double blockdreh, blockfakx, blockfaky;
    uint8_t blockcol;
    bool blockcolvalid;
    tCadArray* xdataents;       // "XDATAENTS"
    tXDataLongs* xdatalongs;    // "XDATALONGS"
    tXDataDoubles* xdatadoubs;  // "XDATADOUBS"
    tXDataBools* xdatabools;    // "XDATABOOLS"
    tXDataStrings* xdatastrings;  // "XDATASTRINGS"
    tXDataStreams* xdatastreams;  // never stored
    tXDataList* xdata;          // "XDATA"
    float blockminx, blockminy, blockmaxx, blockmaxy;
    tShortString<50> blockbezdisp;
    tShortString<16> blockkey;
};

struct tCadFilmPart {  // ex kind 11
    int16_t anzf;
    tPolyPointList* finfo;  // "FOLIE"
    tKoord fstart;
    double folie_winkel, folie_abstand, folie_radius, folie_schraff;
    TFolienTyp FolienTyp;
    double folie_zoom;
};

// TSimplifierVersion (10 bytes).
struct TSimplifierVersion {
    double Version = 0;
    bool IsPreliminary = false;
    TDrawingSimplifierEnum SimplifierType = TDrawingSimplifierEnum::None;

    bool operator==(const TSimplifierVersion& o) const;
    bool IsFinal() const;
    std::string ToString() const;
};

// TDrawingStatusInformation (12 bytes, ex kind 14).
struct TDrawingStatusInformation {
    TSimplifierVersion SimplifiedWithVersion;
    bool IsOk = false;
    bool EnforceManualSimplification = false;
};

// TCrossSectionCuttingLine (48 bytes).
struct TCrossSectionCuttingLine {
    TVector3D fStartPosition, fEndPosition;

    static TCrossSectionCuttingLine Create(double startX, double startY, double endX, double endY);
    static TCrossSectionCuttingLine Create(const TVector3D& start, const TVector3D& end);
    static TCrossSectionCuttingLine Empty() { return {}; }
    double Length() const;
    // Ends equal in X and Y within 1e-5; Z is ignored.
    bool operator==(const TCrossSectionCuttingLine& o) const;
};

// TCADElevationEntity (200 bytes, ex kind 15).
struct TCADElevationEntity {
    TGUID fGUID, fElevationGUID, fVersionGUID;
    tShortString<60> fName, fSystem;
    tCadArray* fElements;  // run-time only
    TCADElevationViewInformation fViewInformation;
    bool fElevationDeleted, fAutoReload, fShowDimensionings, fElevationFinished;
    TGUID fProjectGUID;
    float fScale;
    TElevationType fSystemType;

    bool IsValid(bool raise) const;
    static constexpr int32_t SizeOf() { return 200; }
};

// TCADElevationCrossSectionEntity (214 bytes, ex kind 16).
struct TCADElevationCrossSectionEntity {
    TGUID fGUID, fElevationGUID, fVersionGUID, fElevationEntityGUID;
    tCadArray* fElements;  // run-time only
    TCADCrossSectionOrientation fOrientation;
    bool fAutoReload, fShowDimensionings, fIsConnectedWithElevationEntity, fElevationDeleted, fRecoverable;
    TCrossSectionCuttingLine fCuttingLine;
    TCADElevationViewInformation fViewInformation;
    bool fIsSplitGlassSizeView;
    TCADElevationScaleType fScaleType;
    double fScaleRatio;
    tShortString<60> fElevationName;
    TGUID fProjectGUID;
    float fCuttingLineScale;

    bool IsValid(bool raise) const;
    static constexpr int32_t SizeOf() { return 214; }
};

// Extended record (384 bytes). The variant part is a union of one struct per group of ex kinds;
// `typ` says which one holds. A new record is all zero (ex kind 0).
struct tCadExtraEnt {
    uint8_t col;
    uint8_t pat;
    bool mark;
    bool SichtVonLinks;
    bool bh_locked;
    int32_t namingid;
    std::array<uint8_t, 34> res;
    uint8_t typ;
    union {
        tCadTextPart text;
        tCadDimensionPart dimension;
        tCadPolygonPart polygon;
        tCadLabelPart label;
        tCadAreaPart area;
        tCadBlockRefPart blockref;
        tCadFilmPart film;
        TDrawingStatusInformation SimplificationInfo;
        TCADElevationEntity Elevation;
        TCADElevationCrossSectionEntity CrossSection;
        std::array<uint8_t, 340> maxsize;  // the stored bytes of an ex kind without fields (9, 17..255)
    };

    tCadExtraEnt() { Clear(); }
    // All bytes 0, pointers null.
    void Clear();
    // Sets the kind and clears the variant part.
    void SetKind(uint8_t kind);
};
static_assert(std::is_trivially_copyable_v<tCadExtraEnt>);
static_assert(std::is_trivially_copyable_v<tCadRealEnt>);

// Extent (38 bytes).
struct tCADRealHead {
    double Min_X = 0, Min_Y = 0, Max_X = 0, Max_Y = 0;
    int32_t Anzahl = 0;
    uint8_t Version = 0;
    bool Compressed = false;
    bool operator==(const tCADRealHead&) const = default;
};

// Block record (271 bytes), the element of a drawing array's block list.
struct tCadBlockRec {
    tShortString<50> name;
    tKoord insp;                // the block's base point
    tCadArray* drawing = nullptr;  // owned by the array that owns the block list
    std::array<uint8_t, 200> reserved{};
};

// Integer head (26 bytes), the first bytes of an entity stream.
struct tCadIntHead {
    int32_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0, Count = 0, Marker = 0;
    uint16_t Flags = 0;
    bool operator==(const tCadIntHead&) const = default;
};

// Old integer entity (26 bytes) of versions 0 and 1.
struct tCadIntEnt {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, angle = 0;
    uint16_t packedKind = 0;  // bits 0..2 pattern, 3..10 kind, 11..14 colour, 15 mark
    int32_t block = 0;
};

// The values of the pointer slots in an extended record's image: presence flags (0 or 1) for the
// texture reference and the area stream, element counts for the XDATA lists. A slot that readers
// do not look at (polygon info, point lists, fill list, paged text, stream list, elements) is
// written 0.
struct tCadExtraSlots {
    int32_t pinfo = 0, poly = 0, fillents = 0, TextureReference = 0;
    int32_t bigtext = 0;
    int32_t berblob = 0;
    int32_t xdataents = 0, xdatalongs = 0, xdatadoubs = 0, xdatabools = 0, xdatastrings = 0,
            xdatastreams = 0, xdata = 0;
    int32_t finfo = 0;
    int32_t fElements = 0;
};

// Codecs. Encoding writes exactly the image size; decoding reads it. Decoded pointers are null.
void EncodeCadRealEnt(const tCadRealEnt& h, uint8_t* out);
void DecodeCadRealEnt(const uint8_t* in, tCadRealEnt& h);
void EncodeCadExtraEnt(const tCadExtraEnt& e, const tCadExtraSlots& slots, uint8_t* out);
void DecodeCadExtraEnt(const uint8_t* in, tCadExtraEnt& e, tCadExtraSlots* slots = nullptr);
void EncodeCadRealHead(const tCADRealHead& h, uint8_t* out);
void DecodeCadRealHead(const uint8_t* in, tCADRealHead& h);
// The drawing slot is written 0 and read as null.
void EncodeCadBlockRec(const tCadBlockRec& b, uint8_t* out);
void DecodeCadBlockRec(const uint8_t* in, tCadBlockRec& b);
void EncodePolyPoint(const tPolyPoint& p, uint8_t* out);
void DecodePolyPoint(const uint8_t* in, tPolyPoint& p);
void EncodeCadIntHead(const tCadIntHead& h, uint8_t* out);
void DecodeCadIntHead(const uint8_t* in, tCadIntHead& h);
void EncodeCadIntEnt(const tCadIntEnt& e, uint8_t* out);
void DecodeCadIntEnt(const uint8_t* in, tCadIntEnt& e);
void EncodeCadXDataEntry(const tCadXDataEntry& x, uint8_t* out);
void DecodeCadXDataEntry(const uint8_t* in, tCadXDataEntry& x);
// The 334-byte layout of versions 0 to 3 as a 384-byte image: col, pat, mark and typ to their
// places, bytes 4..333 to 44..373, the rest 0.
void ExtraEnt334To384(const uint8_t* in334, uint8_t* out384);

// The image of a record, as a value.
std::array<uint8_t, cCadRealEntSize> CadRealEntImage(const tCadRealEnt& h);
std::array<uint8_t, cCadExtraEntSize> CadExtraEntImage(const tCadExtraEnt& e, const tCadExtraSlots& slots = {});

// True for the ex kinds that carry the polygon, text or dimension variant.
inline bool IsPolygonKind(uint8_t exKind) { return exKind == EX_POLYGON || exKind == EX_POLYOUTLINE; }
inline bool IsTextKind(uint8_t exKind) { return exKind == EX_TEXT || exKind == EX_BIGTEXT || exKind == EX_NAMEDTEXT; }
inline bool IsDimensionKind(uint8_t exKind) {
    return exKind == EX_DIMLINEAR || exKind == EX_DIMRADIUS || exKind == EX_DIMANGLE || exKind == EX_DIMDIAMETER;
}

}  // namespace quor
