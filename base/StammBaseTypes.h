#pragma once
// Basic record and enumeration types shared by the master-data, article, supplier and drawing
// layers. Records that files store are packed and keep their byte sizes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/System.h"
#include "base/TextRoutines.h"

namespace quor {

// An array indexed Lo..Hi, as the records declare it.
template <class T, int Lo, int Hi>
struct TIndexedArray {
    static_assert(Hi >= Lo);
    T items[Hi - Lo + 1];
    T& operator[](int i) { return items[i - Lo]; }
    const T& operator[](int i) const { return items[i - Lo]; }
    static constexpr int Low = Lo;
    static constexpr int High = Hi;
};

using tStKey = TShortString<16>;      // key of a master-data record
using tStHerstKey = TShortString<3>;  // supplier key
using tStWaehrKey = TShortString<3>;  // currency key
using tStBezeich = TShortString<26>;  // designation
using THerstVarName = TShortString<25>;
using TString4 = TShortString<4>;
using TString6 = TShortString<6>;
using TString20 = TShortString<20>;
using TString25 = TShortString<25>;
using TString80 = TShortString<80>;
using tStKeyArray_1_2 = TIndexedArray<tStKey, 1, 2>;
using tStKeyArray_3_4 = TIndexedArray<tStKey, 3, 4>;
using TLongIntArr_1_3 = TIndexedArray<int32_t, 1, 3>;
using TStringArr = std::vector<std::string>;

#pragma pack(push, 1)
struct tStFormatVersion {
    int16_t hauptversion = 0;
    int16_t nebenversion = 0;
    int16_t Ausgabe = 0;
    int16_t Compilierung = 0;
};

// An older record format of a master file, up to the program version that used it.
struct tStOldFormat {
    TShortString<30> filename;
    TShortString<100> recname;
    int32_t rsize = 0;
    tStFormatVersion bisversion;
};

// System flags of a record; the flag bytes are kept as stored (0 false, anything else true).
struct tStSystem {
    uint8_t NichtUpdaten = 0;
    uint8_t NichtAnzeigen = 0;
    uint8_t geloescht = 0;
    uint8_t system = 0;
    uint8_t entwicklung = 0;
    uint8_t res[15] = {};
};

// Surface entry: the kind, then either a key (bez) or a GUID (id) in the same 17 bytes.
struct t1Oberfl {
    int16_t art = 0;
    uint8_t data[17] = {};

    tStKey bez() const {
        tStKey k;
        std::memcpy(static_cast<void*>(&k), data, sizeof k);
        return k;
    }
    void Setbez(const tStKey& k) { std::memcpy(data, static_cast<const void*>(&k), sizeof k); }
    TGUID id() const {
        TGUID g;
        std::memcpy(static_cast<void*>(&g), data, sizeof g);
        return g;
    }
    void Setid(const TGUID& g) { std::memcpy(data, static_cast<const void*>(&g), sizeof g); }
};
using tOberfl = std::array<t1Oberfl, 2>;
#pragma pack(pop)

static_assert(sizeof(TGUID) == 16);
static_assert(sizeof(t1Oberfl) == 19);
static_assert(sizeof(tOberfl) == 38);
static_assert(sizeof(tStFormatVersion) == 8);
static_assert(sizeof(tStOldFormat) == 144);
static_assert(sizeof(tStSystem) == 20);

bool IsOldFormatDowngradeable(const tStOldFormat& OldFormat);

// Record information (in memory only).
struct TStEntInfo {
    tStSystem sys;
    uint16_t fields = 0;  // set of field kinds
    ShortString nummer;
    tStHerstKey herst;
    int32_t lengthnummer = 0;
    uint8_t typ = 0;
    std::string description;
    ShortString serie;
};

struct TEntStyle {
    enum : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
    int32_t Color = 0;
    uint8_t FontStyle = 0;  // set of the fs* bits
};

enum tStammFileTypeEnum : uint8_t {
    sft_unsupported,
    sft_Kfm,
    sft_TuerbeschON,
    sft_TuerbeschNF,
    sft_Tuerschliesser,
    sft_Tuerband,
    sft_Wandanschluss,
    sft_StmUebersetzung,
    sft_GllGrunddaten,
    sft_GllAbdeckbereich,
    sft_Positionsbibliothek,
    sft_MaterialPaket,
    sft_KettenAntrieb,
    sft_TuerbeschPaket,
    sft_KfmCad,
    sft_Serie,
    sft_Febesch,
    sft_PBZMakro,
    sft_TechUnterK,
    sft_TechHolz,
    sft_Tuerfuell,
    sft_Shutter,
    sft_Glasluefter,
    sft_ProfilHSTIx,
    sft_BeschlagsFavoriten,
    sft_GlasTeil,
    sft_PBZBearb,
    sft_RollladenKasten,
    sft_RegelPaket,
    sft_PBZLagertypen,
    sft_OberBeschichter,
    sft_OberFarbgruppen,
    sft_OberFarben,
    sft_StammXmlAdapter,
    sft_Hersteller,
};
static_assert(sft_Hersteller == 34);

enum class TShadowFileState : uint8_t { undefined, UsingLocalShadowFile, UsingRemoteFile };

enum TKFMDataChangeState : uint8_t { KfmWriteAll, KFMTechDataChanged, KFMDataChanged, KFMCadDataChanged, KfmColorChanged };
using TKFMDatachangeStates = uint8_t;  // bit (1 << state) per member
inline constexpr TKFMDatachangeStates KFMDataChangeBit(TKFMDataChangeState s) { return TKFMDatachangeStates(1u << s); }

// Format converter of a master file; its operations belong to the master-data file layer.
class IStammfileConverter;

// Options of the two-dimensional thermal calculation in the user settings.
struct TWinIso2DSettings {
    struct {
        bool CreateIsothermals = false;
        bool CreateMaterialfields = false;
        bool CreateTemperaturefields = false;
        bool CreateHeatflowfields = false;
    } Graphics;
    struct {
        int32_t Outside = 0;
        int32_t Inside = 0;
    } Temperatures;
    struct {
        bool TakeOverUfValue = false;
    } UValue;
};

// All graphics on, outside -5, inside 20, U-value taken over.
void InitGlassConfigDefaults(TWinIso2DSettings& Settings);

}  // namespace quor
