/*
 * Fixes the byte layout of a stored article, so that the struct in memory matches the record byte
 * for byte. Packing removes the padding, and the assertions after the struct pin the total size
 * and the offset of every field, so a shifted layout stops the build instead of misreading
 * existing data. NewKfmRecord supplies the blank record to fill in, and the reserve at the end is
 * where the layout can grow.
 */
#pragma once
// The article record of the article master file: 708 bytes per article, packed, little-endian.
#include <cstddef>
#include <cstdint>

#include "base/StammBaseTypes.h"
#include "base/st_main.types.h"
#include "database/st_vcs.types.h"

namespace quor {

using string10 = TShortString<10>;
// Kinds of wood (0 ha_ohnevorgabe, 1 ha_keine, 2 ha_fichte_massiv ... 108 ha_Objektholz), stored
// as their ordinal.
using tStHolzArt = uint8_t;
// Stored as its number in one byte: 0, 1 or 2. Reordering the names would change the meaning of
// stored records, so new ones belong at the end.
enum tKfmArtAusdruck : uint8_t { kaa_standard, kaa_zubehoer, kaa_beschlag };

#pragma pack(push, 1)
// With packing, many fields lie at odd offsets, such as the float Gewicht at 21. Copy such a field
// to a local variable before handing it on by pointer or reference, since code that expects an
// aligned float may fail on it.
struct tStKfm {
    // A key takes 17 bytes, which is why Waehr starts at 17.
    tStKey Nummer;
    tStWaehrKey Waehr;
    float Gewicht;
    tKfmKlasse KfmKlasse;
    tStBezeich NummerAlias;
    // Takes 61 bytes, from 53 up to Teilart at 114; a longer text type would move everything
    // behind it.
    tStKfmBezeichnung BezeichnungLang;
    tTeilart Teilart;
    tStKey PreisKlasse;
    float GrundVE;
    // Two keys of 17 bytes each, 136 to 169; Steg has the same shape directly behind.
    tStKeyArray_1_2 Schalen;
    tStKeyArray_1_2 Steg;
    int16_t Abwicklung;
    int16_t Sichtflaeche;
    float EndAbzugGes;
    // Three floats, 12 bytes, with indexes that start at 1, not 0.
    TIndexedArray<float, 1, 3> optiStablaenge;
    float IxWert;
    int32_t CADNR;
    uint8_t ChgFlag;
    uint8_t UsedFlag;
    // Two entries of 4 bytes each, 234 to 241.
    TIndexedArray<tStKfmOberRec, 1, 2> Ober;
    uint8_t zweifarbigaufteilung;
    // Ten entries of 9 bytes each: 243 + 90 = 333, where geloescht begins.
    TIndexedArray<tStZeitRec, 1, 10> Zeit;
    uint8_t geloescht;
    float Profilhoehe;
    // The largest single field: 64 bytes, 338 to 401.
    tPBZP PBZP;
    uint8_t KeineLagerware;
    uint8_t keineOberfl;
    int32_t ObjektProfilNr;
    uint8_t SwapAnlageAI;
    uint8_t SwapAnlageOU;
    uint8_t nurKundenverbund;
    float kleinB;
    uint8_t kleinBgueltig;
    float UWert;
    uint8_t ImmerStabKomplett;
    uint8_t VKArtikel;
    uint8_t SwapNeigenSchw;
    uint8_t KurzFixlaengen;
    uint8_t GeloeschtInVar;
    uint8_t ProfilStueckelbar;
    float IyWert;
    tDichtungZuschnitt DichtungMitZuschnitt;
    float ZuschlagDichtungPz;
    int16_t AbwicklungEloxal;
    float OptiEndAbzugGesEloxal;
    float NettoZuschlagVerbinden;
    float NettoZuschlagMaterial;
    uint8_t PBZPManuell;
    float HolzB;
    float HolzH;
    tKfmArtAusdruck ArtAusdruck;
    // Each of these three strings takes 11 bytes, 10 characters and one for the length, hence the
    // offsets 459, 470 and 481.
    string10 GruppeKGVerbund;
    string10 GruppeKGBearb;
    string10 GruppeKGAufschlag;
    float KalkGewicht;
    float InternGewicht;
    int32_t InternCADTime;
    uint8_t LaengenBestellen;
    float HolzRand;
    tStHolzArt HolzArt;
    float AbwicklungKasten;
    uint8_t dreh;
    uint8_t spiegeln;
    uint8_t AufFluegelliste;
    uint8_t IsolierungGeschlossen;
    tKfmMaterial Material;
    float IxWert15;
    float IxWert20;
    float IxWert25;
    float IxWert30;
    uint8_t IAinPBZLageMarkieren;
    float UnterAnzahl;
    float IxWert35;
    uint8_t isPaar;
    uint8_t isUTF8;
    float WxWert;
    float WyWert;
    // Two version records of 16 bytes each, at 554 and 570, one after the other.
    tVCSRec VCS;
    tVCSRec VCScad;
    tKfm_ME aa_me;
    tKFMArtikelKennzeichnung ArtikelKennzeichnung;
    uint8_t IstLeerprofil;
    tStKey schaleM;
    // Keys 3 and 4, stored far from keys 1 and 2 in Steg at 170. Code that walks all four must
    // switch between the two fields, and the index continues at 3 here.
    tStKeyArray_3_4 steg34;
    uint8_t AussenImmerEloxal;
    TIndexedArray<uint8_t, 1, 2> SchalenAnzahl;
    uint8_t SchaleMAnzahl;
    // Unlike the keys, which are split over Steg and steg34, these four bytes lie together under
    // the indexes 1 to 4.
    TIndexedArray<uint8_t, 1, 4> StegAnzahl;
    // Holds single bits, so change one with a mask and keep the others; assigning KfmFlagInternal
    // outright would clear bits 1 to 7.
    uint8_t Flag;
    uint16_t Bereiche;
    uint8_t HinweisInEE;
    uint8_t CableType;
    uint8_t CableNoOfWires;
    uint8_t CableShieldingType;
    float CableDiameter;
    // Two 16-bit numbers starting at the odd offset 659.
    TIndexedArray<int16_t, 1, 2> AbwicklungAnod;
    uint8_t GehrungMitEinkantAussen;
    // Each of the two points takes 9 bytes: 664 + 9 = 673, and 673 + 9 = 682.
    tStKfmDrehpunktKoord TechDrehpunktOben;
    tStKfmDrehpunktKoord TechDrehpunktUnten;
    tKfm_ME UnitOfMeasure;
    uint8_t TotalDeductionAllowNull;
    tSetArticleOption SetArticleOption;
    uint8_t DontShowDummyNumber;
    float MetalSheetWideningHeight;
    uint8_t MirroredInReports;
    // Fills the record up: 691 + 17 = 708. A new field goes in front of it and shortens it by the
    // field's size; a float at 691 would leave 13 bytes from 695.
    uint8_t reserve[17];
};
#pragma pack(pop)

// A new article record: all zero bytes.
tStKfm NewKfmRecord();

// Bit 0 of Flag: an internal article.
constexpr uint8_t KfmFlagInternal = 1;

// Catches a wrong size at the end of the record, which no offset check would notice because
// reserve is the last field.
static_assert(sizeof(tStKfm) == 708);
// A failed check names the field in the compiler's message. The macro is undefined again after the
// list, so it does not reach files that include this one.
#define QUOR_KFM_AT(field, off) static_assert(offsetof(tStKfm, field) == (off), #field)
// The offsets add up from the field sizes: 17 for Nummer, plus 4 for Waehr, gives 21 for Gewicht.
// When a check fails, the field just before the first one reported is usually the one whose size
// changed.
QUOR_KFM_AT(Nummer, 0); QUOR_KFM_AT(Waehr, 17); QUOR_KFM_AT(Gewicht, 21); QUOR_KFM_AT(KfmKlasse, 25);
QUOR_KFM_AT(NummerAlias, 26); QUOR_KFM_AT(BezeichnungLang, 53); QUOR_KFM_AT(Teilart, 114);
QUOR_KFM_AT(PreisKlasse, 115); QUOR_KFM_AT(GrundVE, 132); QUOR_KFM_AT(Schalen, 136); QUOR_KFM_AT(Steg, 170);
QUOR_KFM_AT(Abwicklung, 204); QUOR_KFM_AT(Sichtflaeche, 206); QUOR_KFM_AT(EndAbzugGes, 208);
QUOR_KFM_AT(optiStablaenge, 212); QUOR_KFM_AT(IxWert, 224); QUOR_KFM_AT(CADNR, 228); QUOR_KFM_AT(ChgFlag, 232);
// Swapping two one-byte neighbours such as ChgFlag and UsedFlag would keep the size at 708; only
// the offset checks reveal it.
QUOR_KFM_AT(UsedFlag, 233); QUOR_KFM_AT(Ober, 234); QUOR_KFM_AT(zweifarbigaufteilung, 242); QUOR_KFM_AT(Zeit, 243);
QUOR_KFM_AT(geloescht, 333); QUOR_KFM_AT(Profilhoehe, 334); QUOR_KFM_AT(PBZP, 338);
QUOR_KFM_AT(KeineLagerware, 402); QUOR_KFM_AT(keineOberfl, 403); QUOR_KFM_AT(ObjektProfilNr, 404);
QUOR_KFM_AT(SwapAnlageAI, 408); QUOR_KFM_AT(SwapAnlageOU, 409); QUOR_KFM_AT(nurKundenverbund, 410);
QUOR_KFM_AT(kleinB, 411); QUOR_KFM_AT(kleinBgueltig, 415); QUOR_KFM_AT(UWert, 416);
QUOR_KFM_AT(ImmerStabKomplett, 420); QUOR_KFM_AT(VKArtikel, 421); QUOR_KFM_AT(SwapNeigenSchw, 422);
QUOR_KFM_AT(KurzFixlaengen, 423); QUOR_KFM_AT(GeloeschtInVar, 424); QUOR_KFM_AT(ProfilStueckelbar, 425);
QUOR_KFM_AT(IyWert, 426); QUOR_KFM_AT(DichtungMitZuschnitt, 430); QUOR_KFM_AT(ZuschlagDichtungPz, 431);
QUOR_KFM_AT(AbwicklungEloxal, 435); QUOR_KFM_AT(OptiEndAbzugGesEloxal, 437);
QUOR_KFM_AT(NettoZuschlagVerbinden, 441); QUOR_KFM_AT(NettoZuschlagMaterial, 445); QUOR_KFM_AT(PBZPManuell, 449);
QUOR_KFM_AT(HolzB, 450); QUOR_KFM_AT(HolzH, 454); QUOR_KFM_AT(ArtAusdruck, 458);
QUOR_KFM_AT(GruppeKGVerbund, 459); QUOR_KFM_AT(GruppeKGBearb, 470); QUOR_KFM_AT(GruppeKGAufschlag, 481);
QUOR_KFM_AT(KalkGewicht, 492); QUOR_KFM_AT(InternGewicht, 496); QUOR_KFM_AT(InternCADTime, 500);
QUOR_KFM_AT(LaengenBestellen, 504); QUOR_KFM_AT(HolzRand, 505); QUOR_KFM_AT(HolzArt, 509);
QUOR_KFM_AT(AbwicklungKasten, 510); QUOR_KFM_AT(dreh, 514); QUOR_KFM_AT(spiegeln, 515);
QUOR_KFM_AT(AufFluegelliste, 516); QUOR_KFM_AT(IsolierungGeschlossen, 517); QUOR_KFM_AT(Material, 518);
QUOR_KFM_AT(IxWert15, 519); QUOR_KFM_AT(IxWert20, 523); QUOR_KFM_AT(IxWert25, 527); QUOR_KFM_AT(IxWert30, 531);
QUOR_KFM_AT(IAinPBZLageMarkieren, 535); QUOR_KFM_AT(UnterAnzahl, 536); QUOR_KFM_AT(IxWert35, 540);
QUOR_KFM_AT(isPaar, 544); QUOR_KFM_AT(isUTF8, 545); QUOR_KFM_AT(WxWert, 546); QUOR_KFM_AT(WyWert, 550);
QUOR_KFM_AT(VCS, 554); QUOR_KFM_AT(VCScad, 570); QUOR_KFM_AT(aa_me, 586); QUOR_KFM_AT(ArtikelKennzeichnung, 587);
QUOR_KFM_AT(IstLeerprofil, 588); QUOR_KFM_AT(schaleM, 589); QUOR_KFM_AT(steg34, 606);
QUOR_KFM_AT(AussenImmerEloxal, 640); QUOR_KFM_AT(SchalenAnzahl, 641); QUOR_KFM_AT(SchaleMAnzahl, 643);
QUOR_KFM_AT(StegAnzahl, 644); QUOR_KFM_AT(Flag, 648); QUOR_KFM_AT(Bereiche, 649); QUOR_KFM_AT(HinweisInEE, 651);
QUOR_KFM_AT(CableType, 652); QUOR_KFM_AT(CableNoOfWires, 653); QUOR_KFM_AT(CableShieldingType, 654);
QUOR_KFM_AT(CableDiameter, 655); QUOR_KFM_AT(AbwicklungAnod, 659); QUOR_KFM_AT(GehrungMitEinkantAussen, 663);
QUOR_KFM_AT(TechDrehpunktOben, 664); QUOR_KFM_AT(TechDrehpunktUnten, 673); QUOR_KFM_AT(UnitOfMeasure, 682);
QUOR_KFM_AT(TotalDeductionAllowNull, 683); QUOR_KFM_AT(SetArticleOption, 684);
QUOR_KFM_AT(DontShowDummyNumber, 685); QUOR_KFM_AT(MetalSheetWideningHeight, 686);
// A field carved out of the reserve needs its own check here, and the offset of reserve must rise
// by the same number of bytes.
QUOR_KFM_AT(MirroredInReports, 690); QUOR_KFM_AT(reserve, 691);
#undef QUOR_KFM_AT

}  // namespace quor
