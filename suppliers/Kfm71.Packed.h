#pragma once
// The 1,307-byte article record of the older article files (KFM60.DAT and before) and its colour
// area: up to ten plain 60-byte colour entries, or up to 60 colours as a packed byte stream.
// PackKfm71Colors / UnpackKfm71Colors convert between that area and a list of 100 full colours.
#include <cstddef>
#include <cstdint>
#include <string>

#include "articles/st_kfm.types.h"
#include "base/StammBaseTypes.h"
#include "database/st_vcs.types.h"

namespace quor {

class tFileHersteller;

#pragma pack(push, 1)
// Optimisation data of the old record.
struct tStOptiRec42 {
    uint8_t optimieren_ok;
    uint16_t preisvar[3];
    uint16_t res;
    float EndAbzugGes;
    float SaegeschnittAbzug;
    float restlaenge;
    float Stablaenge[3];
};
// A plain colour entry of the colour area.
struct tColTyp71 {
    t1Oberfl o;
    TShortString<25> nummer;
    float preis;
    uint8_t KeineLagerware;
    float ve;
    float abmenge;
    uint8_t PreisAufAnfrage;
    uint8_t res;
};
enum class tKfmKlasse42 : uint8_t { _ungueltig, _Profil, _Zubehoer, _Beschlag };
constexpr int32_t kKfm71ColsSize = 600;

struct tStKfm71 {
    tStKey Nummer;
    tStWaehrKey Waehr;
    uint8_t cols[kKfm71ColsSize];
    uint8_t _PreisProStkM;
    float Gewicht;
    tKfmKlasse42 KfmKlasse;
    tStBezeich NummerAlias;
    TShortString<60> BezeichnungLang;
    tTeilart Teilart;
    tStKey PreisKlasse;
    float GrundVE;
    tStKeyArray_1_2 Schalen;
    tStKeyArray_1_2 Steg;
    int16_t Abwicklung;
    int16_t Sichtflaeche;
    tStOptiRec42 opti;
    float IxWert;
    uint8_t ZusProf;
    int32_t CADNR;
    uint8_t ChgFlag;
    uint8_t UsedFlag;
    TIndexedArray<tStKfmOberRec, 1, 2> Ober;
    uint8_t zweifarbigaufteilung;
    TIndexedArray<tStZeitRec, 1, 10> Zeit;
    uint8_t geloescht;
    float Profilhoehe;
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
    uint8_t DichtungMitZuschnitt;
    float ZuschlagDichtungPz;
    int16_t AbwicklungEloxal;
    uint8_t ProfilNieTeilen;
    float OptiEndAbzugGesEloxal;
    float NettoZuschlagVerbinden;
    float NettoZuschlagMaterial;
    uint8_t PBZPManuell;
    float HolzB;
    float HolzH;
    tKfmArtAusdruck ArtAusdruck;
    string10 GruppeKGVerbund;
    string10 GruppeKGBearb;
    string10 GruppeKGAufschlag;
    float KalkGewicht;
    float InternGewicht;
    int32_t InternCADTime;
    uint8_t NichtImAngebot;
    uint8_t KundenGeloescht;
    uint8_t LaengenBestellen;
    float HolzRand;
    tStHolzArt HolzArt;
    uint8_t ImmerImAngebot;
    float AbwicklungKasten;
    float PaintingValue;
    tVerarbeitungsOrt VerarbeitungsOrt;
    tKalkPreisArt PreisArt;
    uint8_t ColsPacked;
    uint8_t dreh;
    uint8_t spiegeln;
    uint8_t IgnoreFolierung;
    uint8_t AufFluegelliste;
    uint8_t IsolierungGeschlossen;
    tKfmMaterial Material;
    uint8_t StablaengeNichtVerw;
    float IxWert15;
    float IxWert20;
    float IxWert25;
    float IxWert30;
    uint8_t BezNichtUpdaten;
    uint8_t IAinPBZLageMarkieren;
    float UnterAnzahl;
    float IxWert35;
    uint8_t isPaar;
    uint8_t isUTF8;
    float WxWert;
    float WyWert;
    tVCSRec VCS;
    tVCSRec VCScad;
    uint8_t aa_me;  // 0 undefined, 1 metre, 2 piece
    tKFMArtikelKennzeichnung ArtikelKennzeichnung;
    uint8_t IstLeerprofil;
    int16_t PBZ_Sawing;
    int16_t PBZ_Machining;
    tStKey schaleM;
    tStKeyArray_3_4 steg34;
    uint8_t AussenImmerEloxal;
    uint8_t Produktgruppe[7];
    TIndexedArray<uint8_t, 1, 2> SchalenAnzahl;
    uint8_t SchaleMAnzahl;
    TIndexedArray<uint8_t, 1, 4> StegAnzahl;
    uint8_t Flag;
    uint8_t reserve[14];

    tColTyp71& PlainCol(int i) { return reinterpret_cast<tColTyp71*>(cols)[i - 1]; }  // 1..10
    const tColTyp71& PlainCol(int i) const { return reinterpret_cast<const tColTyp71*>(cols)[i - 1]; }
};
#pragma pack(pop)

static_assert(sizeof(tStOptiRec42) == 33);
static_assert(sizeof(tColTyp71) == 60);
static_assert(sizeof(tStKfm71) == 1307);

// One colour of the unpacked list (in memory).
struct TColTyp100 {
    t1Oberfl o{};
    TShortString<50> nummer;
    float preis = 0;
    bool PreisAufAnfrage = false;
    bool KeineLagerware = false;
    float ve = 0;
    float abmenge = 0;
    tStKey preisklasse;
    bool isutf8 = false;
    bool lagerKunde = false;  // stocked by the customer

    // A colour counts when it has an order number or a price.
    bool Used() const;
};
// Colours 1..100; slot 0 exists for the callers that address it but is never packed.
struct tcoltyparr100 {
    TColTyp100 items[101];
    TColTyp100& operator[](int i) { return items[i]; }
    const TColTyp100& operator[](int i) const { return items[i]; }
};

// A null supplier file stands for the registry's (GetRegistryHerstellerFile).
bool PackKfm71Colors(tStKfm71& kfm, const tcoltyparr100& colours, tFileHersteller* aSupplierFile);
bool UnpackKfm71Colors(const tStKfm71& kfm, tcoltyparr100& colours, tFileHersteller* aSupplierFile);

// One old record with its unpacked colour list.
class tStPackedKfm {
public:
    explicit tStPackedKfm(tFileHersteller* aSupplierFile = nullptr);
    tStPackedKfm(const tStKfm71& aRecord, tFileHersteller* aSupplierFile = nullptr);

    void Setrec(const tStKfm71& aRecord);
    void Getrec(tStKfm71& aRecord);
    const tStKfm71& GetrecP();
    static constexpr int32_t GetColscount() { return 80; }
    // Index 0..100; the record counts as changed afterwards.
    TColTyp100& GetCol(int32_t aIndex);
    int32_t GetCount() const;
    int32_t IndexOfCol(const t1Oberfl& aSurface) const;
    void setCol(const TColTyp100& aColour);
    void DeleteCol(int32_t aIndex);
    void clear();
    void GetCols(tStKfm71& aRecord);
    bool Valid() const { return fkfmvalid; }

private:
    void PackIfNeeded(const std::string& aMessage);
    tStKfm71 fkfm{};
    tcoltyparr100 fc100{};
    bool fkfmvalid = true;
    tFileHersteller* ffilehersteller = nullptr;
};

}  // namespace quor
