/*
 * Fixes the byte layout in which master-data records are kept in files, so that a stored record
 * and its struct match byte for byte. The enumerations are one byte wide and take their values
 * from the order of their members, so a new member belongs at the end; inserting or moving one
 * would give stored bytes another meaning. The structs are packed, and the static_asserts at the
 * end turn a shifted field into a compile error. A colour record carries a group GUID and a group
 * record a coater GUID in place of pointers; nothing here follows or checks them.
 */
#pragma once
// Master-data base declarations: the base class, the enumerations that records store as ordinal
// bytes and the coater records of the coater and colour files.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "base/TextRoutines.h"

namespace quor {

// Base class of master-data objects.
class TQuorBaseStmObject : public TObject {};

using tStKfmBezeichnung = TShortString<60>;
using tStBeschMakKey = TShortString<49>;
using tStBeschKey = TShortString<25>;
using TKfmColorEntryKey = TShortString<50>;
using tOptiStablaengeArray = std::array<float, 3>;

enum tStPkPreisArt : uint8_t { pa_Meter, pa_KG, pa_BeidesKG, pa_CBM, pa_BeidesCBM, pa_ElementPricelist, pa_Doorpackage };

// vo_werkstatt1 to vo_werkstatt5 are the run 5 to 9 and vo_baustelle follows at once as 10, so the
// run cannot grow without renumbering vo_baustelle.
enum tVerarbeitungsOrt : uint8_t {
    vo_undefiniert, vo_werkstattprof, vo_baustelleprof, vo_werkstattzub, vo_baustellezub,
    vo_werkstatt1, vo_werkstatt2, vo_werkstatt3, vo_werkstatt4, vo_werkstatt5, vo_baustelle,
};

// Scoped where the names alone would be too general for the namespace.
enum class tDichtungZuschnitt : uint8_t { Ohne, MitZuschnitt, MitZuschnittOpti };
enum class tSetArticleOption : uint8_t { NotInSet, CanBeInSet, OnlyInSet };
// The stored names begin with "_", which C++ reserves before a capital; they are spelt without it.
enum class tKfmKlasse : uint8_t { ungueltig, Profil, Zubehoer, Beschlag };
enum tKfm_ME : uint8_t { me_undefined, me_metre, me_piece };
enum tOberBezug : uint8_t {
    ob_AbwicklungRal, ob_SichtflaecheEloxal, ob_AbwicklungUndSichtflaeche, ob_Rechteck, ob_KgVoranodisation,
};
enum tOberTyp : uint8_t { ot_Pulverbeschichtet, ot_Lackiert, ot_foliert, ot_anodisiert };
enum tKFMArtikelKennzeichnung : uint8_t {
    ak_undefiniert, ak_reparaturartikel, ak_auslaufartikel, ak_aufanfrage, ak_sonderbestellung,
    ak_keineLagerware, ak_reaktivierterArtikel,
};
using tKFMArtikelKennzeichnungen = uint8_t;  // bit (1 << member)
// ak_auslaufartikel, ordinal 2, gives 4. ak_undefiniert gives 1, so a set that holds it differs
// from the empty set 0. The last member, ordinal 6, gives 64; an ordinal of 8 would give 256,
// which the cast cuts to 0, so the set type must be widened before the list grows that far.
inline constexpr tKFMArtikelKennzeichnungen KennzeichnungBit(tKFMArtikelKennzeichnung k) {
    return tKFMArtikelKennzeichnungen(1u << k);
}
enum tKfmMaterial : uint8_t {
    km_undefiniert, km_alu, km_aluverbund, km_stahl, km_stahlverbund, km_holz, km_pvc, km_PASteg, km_PTSteg,
};
enum tFestfeldEinfaedelungVorgabe : uint8_t {
    fev_ohne, fev_immerlinks, fev_immerrechts, fev_vontuer_sonstlinks, fev_vontuer_sonstrechts,
};
enum tGlasdarstellungOhneGlasMitGL : uint8_t { gl_farbverlaufdunkel, gl_farbverlaufhell, gl_ohnefarbe };
enum class THilfsprofilLage : uint8_t { Automatisch, IA, Innen, Aussen };
enum tZweiFarbReihenfolge : uint8_t { zfr_ia, zfr_ai };
enum class TColorCodeType : uint8_t { undefined, CodeS, CodeI, CodeI2, CodeA };
enum class tKfmEinschraenkung : uint8_t { Include, Exclude };

// The kpa_fertigung run is split: 1 to 4 are the values 41 to 44, but 5 to 15 are 51 to 61.
// Arithmetic across the gap goes astray, as kpa_fertigung1 + 4 is 45, which is kpa_montage1.
// kpa_frei1 to kpa_frei30 run unbroken from 9 to 38.
enum tKalkPreisArt : uint8_t {
    kpa_standard, kpa_material, kpa_zubehoer, kpa_beschlag, kpa_bleche, kpa_daemmung, kpa_reisekosten,
    kpa_geruest, kpa_ausloesung,
    kpa_frei1, kpa_frei2, kpa_frei3, kpa_frei4, kpa_frei5, kpa_frei6, kpa_frei7, kpa_frei8, kpa_frei9,
    kpa_frei10, kpa_frei11, kpa_frei12, kpa_frei13, kpa_frei14, kpa_frei15, kpa_frei16, kpa_frei17,
    kpa_frei18, kpa_frei19, kpa_frei20, kpa_frei21, kpa_frei22, kpa_frei23, kpa_frei24, kpa_frei25,
    kpa_frei26, kpa_frei27, kpa_frei28, kpa_frei29, kpa_frei30,
    kpa_glas, kpa_paneel, kpa_fertigung1, kpa_fertigung2, kpa_fertigung3, kpa_fertigung4, kpa_montage1,
    kpa_montage2, kpa_demontage, kpa_av1, kpa_av2, kpa_av3,
    kpa_fertigung5, kpa_fertigung6, kpa_fertigung7, kpa_fertigung8, kpa_fertigung9, kpa_fertigung10,
    kpa_fertigung11, kpa_fertigung12, kpa_fertigung13, kpa_fertigung14, kpa_fertigung15,
    kpa_VK,
};

// The three retired fitting kinds begin with "__" in the stored vocabulary; C++ reserves that, so
// they end with "_" instead.
enum tTeilart : uint8_t {
    // taUnbekannt is 0, the value of a zeroed byte, while taUndefiniert is a separate value, 25; a
    // test for one does not catch the other. The retired kinds keep their places 10, 17 and 20,
    // since dropping them would renumber what follows.
    taUnbekannt, taIsoProfil, taProfil, taSchale, taSteg, taDichtung, taVerbinder, taZubehoerMeter,
    taZubehoerStk, taZubehoerStkZuschnitt, taBeschlagFensSys_, taHinweis, taKabel, taKonfektioniertesKabel,
    taZubehoerPaar, taWerkzeug, taSchrauben, taBeschlagTuerSys_, taBeschlag, taHilfsartikel,
    taBeschlagHstSys_, taDichtungsRahmen, taVerbinderProfil, taZubehoerKg, taZubehoerLiter, taUndefiniert,
    taBlech, taDaemmung, taHilfsprofil, taHolzprofil, taZubehoerQm, taRiegelstange, taZubehoerSet, taGlasQm,
    taPaneelQm, taBeschlagSet,
};

#pragma pack(push, 1)
struct tStKfmOberRec {
    int16_t abwicklung = 0;
    int16_t sichtflaeche = 0;
};
using tStKfmOberRecArray = std::array<tStKfmOberRec, 2>;

// Packed to 1 + 4 + 4 = 9 bytes; with the usual float alignment it would take 12, and the ten
// entries 120 instead of 90. MinStk thus starts at offset 1, so copy the value rather than point a
// float pointer at it.
struct tStZeitRec {
    uint8_t ZeitIndex = 0;
    float MinStk = 0;
    float MinM = 0;
};
using tStZeiten = std::array<tStZeitRec, 10>;

// x and y are 0 by default, which alone looks the same as a point at the origin; valid is the
// separate mark and starts as 0.
struct tStKfmDrehpunktKoord {
    float x = 0;
    float y = 0;
    uint8_t valid = 0;
};

struct tPBZP {
    uint8_t P[64] = {};
};

// Flag bytes are kept as stored (0 false, anything else true): records come from files.
struct tStOberflaechenBeschichter {
    TGUID GUID;
    TString80 Kurzname;
    int32_t Adresse = 0;
    float EndabzugInternal = 0;
    float EndabzugEloxalInternal = 0;
    uint8_t Inaktiv = 0;
    // Fills the record up to its fixed size: 110 + 41 = 151. A field that takes bytes from here
    // must shorten the array by its own size.
    uint8_t res[41] = {};

    // The values pass by copy, as the two floats lie unaligned at offsets 101 and 105. The setters
    // store what they get, without a range check.
    float GetEndAbzug() const { return EndabzugInternal; }
    void SetEndabzug(float aValue) { EndabzugInternal = aValue; }
    float GetEndAbzugEloxal() const { return EndabzugEloxalInternal; }
    void SetEndabzugEloxal(float aValue) { EndabzugEloxalInternal = aValue; }
};

struct tStOberflaechenFarbgruppe {
    TGUID GUID;
    TShortString<80> Name;
    TGUID BeschichterGUID;
    uint8_t Inaktiv = 0;
    uint8_t res[49] = {};
};

struct tStOberflaechenFarbe {
    TGUID GUID;
    TShortString<80> Bezeichnung;
    TShortString<80> Glanzgrad;
    TShortString<80> PulverID;
    float Dicke = 0;  // layer thickness in µm
    // The base type is fixed, so a byte read from a file can hold a value beyond the last member,
    // here 4; a switch over it has to allow for that.
    tOberBezug Bezug = ob_AbwicklungRal;
    tOberTyp Typ = ot_Pulverbeschichtet;
    int32_t RGB = 0;
    TGUID FGrpGUID;
    uint8_t Inaktiv = 0;
    uint8_t res[199] = {};

    // Thickness, gloss level and powder id, joined with ", ".
    std::string GetDetailsAsString() const;
    // The RAL number that follows "RAL" in the name, when the rest of the name is that number.
    bool GetRALColor(std::string& aRALColor) const;
};
#pragma pack(pop)

using pStOberflaechenBeschichter = tStOberflaechenBeschichter*;
using pStOberflaechenFarbgruppe = tStOberflaechenFarbgruppe*;
using pStOberflaechenFarbe = tStOberflaechenFarbe*;

static_assert(sizeof(TGUID) == 16);
static_assert(sizeof(tStKfmOberRec) == 4 && sizeof(tStKfmOberRecArray) == 8);
static_assert(sizeof(tStZeitRec) == 9 && sizeof(tStZeiten) == 90);
static_assert(sizeof(tStKfmDrehpunktKoord) == 9);
static_assert(sizeof(tPBZP) == 64);
static_assert(sizeof(tStOberflaechenBeschichter) == 151);
// The size alone would not notice two swapped fields of equal width: exchanging EndabzugInternal
// and EndabzugEloxalInternal keeps 151 bytes, but moves the first from 101 to 105.
static_assert(offsetof(tStOberflaechenBeschichter, Kurzname) == 16);
static_assert(offsetof(tStOberflaechenBeschichter, Adresse) == 97);
static_assert(offsetof(tStOberflaechenBeschichter, EndabzugInternal) == 101);
static_assert(offsetof(tStOberflaechenBeschichter, EndabzugEloxalInternal) == 105);
static_assert(offsetof(tStOberflaechenBeschichter, Inaktiv) == 109);
static_assert(offsetof(tStOberflaechenBeschichter, res) == 110);
static_assert(sizeof(tStOberflaechenFarbgruppe) == 163);
static_assert(offsetof(tStOberflaechenFarbgruppe, Name) == 16);
static_assert(offsetof(tStOberflaechenFarbgruppe, BeschichterGUID) == 97);
static_assert(offsetof(tStOberflaechenFarbgruppe, Inaktiv) == 113);
static_assert(offsetof(tStOberflaechenFarbgruppe, res) == 114);
static_assert(sizeof(tStOberflaechenFarbe) == 485);
static_assert(offsetof(tStOberflaechenFarbe, Bezeichnung) == 16);
static_assert(offsetof(tStOberflaechenFarbe, Glanzgrad) == 97);
static_assert(offsetof(tStOberflaechenFarbe, PulverID) == 178);
static_assert(offsetof(tStOberflaechenFarbe, Dicke) == 259);
static_assert(offsetof(tStOberflaechenFarbe, Bezug) == 263);
static_assert(offsetof(tStOberflaechenFarbe, Typ) == 264);
static_assert(offsetof(tStOberflaechenFarbe, RGB) == 265);
static_assert(offsetof(tStOberflaechenFarbe, FGrpGUID) == 269);
static_assert(offsetof(tStOberflaechenFarbe, Inaktiv) == 285);
static_assert(offsetof(tStOberflaechenFarbe, res) == 286);
// Pins both ends of the kpa_frei run, the second kpa_fertigung run and the last member; one member
// inserted before kpa_VK would move it to 63 and stop the build.
static_assert(kpa_frei1 == 9 && kpa_frei30 == 38 && kpa_fertigung5 == 51 && kpa_fertigung15 == 61 && kpa_VK == 62);
static_assert(taBeschlagSet == 35);

}  // namespace quor
