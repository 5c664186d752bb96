#pragma once
// The fixed-record supplier files that came before supplier.xml: HERST80.DAT (one 51,031-byte
// record per supplier with its colours, prices and variables; older HERST30/50/60.DAT) and
// HERSBCOL.DAT (the sub-colours of the suppliers' colours). The converter reads them when it moves
// a legacy installation to XML and writes them when it goes back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/StammBaseTypes.h"
#include "base/st_main.types.h"
#include "base/TextRoutines.h"
#include "database/st_vcs.types.h"
#include "masterdata/st_base.h"
#include "suppliers/SupplierColor.h"

namespace quor {

#pragma pack(push, 1)
// Name and codes of one colour.
struct tHerstColBez {
    TShortString<30> bez;
    uint8_t fcodei2LoByte;
    uint8_t typ;  // tColNrTyp
    uint8_t fcodeiLoByte;
    uint8_t fcodeaLoByte;
};
// Set-up cost step as the legacy record stores it: bar count first, then the price.
struct TStHerstColRuestkosten80 {
    int16_t MinStangen;
    float Preis;
};
struct TStHerstColPreis80 {
    float MinBestellpreis;
    TStHerstColRuestkosten80 Ruestkosten[10];
};
// One entry of the sparse table of colour-code high bytes.
struct TColCodeHiByte {
    TColorCodeType CodeType;
    int16_t IndexInArray;
    uint8_t CodeHiByte;
};
// A two-colour combination: inside, outside and target colour index; 0 inside marks it empty.
struct TZweiFarbKombi {
    uint8_t innen;
    uint8_t aussen;
    uint8_t ziel;
};
using TColShort15 = TShortString<15>;

// The HERST80.DAT record (primary key HKey). Arrays of colours a..b hold colour a first.
struct tStHersteller {
    TShortString<3> HKey;
    TShortString<16> KurzName;
    TShortString<26> Bezeichnung;
    int32_t StmVer;
    int32_t _CADVer;
    double Ablauf;
    TShortString<3> Waehr;
    uint8_t res1[60];
    uint8_t IstZusatz;
    TShortString<200> cadpath;
    tHerstColBez colbez[10];
    uint8_t ralfarben[400];
    double _LastImport;
    int32_t fPreisVer[16];
    double __LastImport[16];
    TStHerstColPreis80 colpreise[10];
    TColShort15 colbezkurz[60];
    tHerstColBez colbez61[40];
    TColShort15 colbezkurz61[40];
    TColShort15 colext61[40];
    int32_t colrgb61[40];
    uint8_t colrgbvalid61[40];
    uint8_t _coltyp61[40];
    TZweiFarbKombi zweifarbkombis2[500];
    int32_t colrgb101[50];
    TColShort15 colext101[50];
    TColShort15 colbezkurz101[50];
    tHerstColBez colbez101[50];
    uint8_t ressubcols[570];
    double fPreisstand[16];
    uint8_t Alternativ;
    TShortString<5> PreisVarBez;
    TShortString<5> SprachVarBez;
    TShortString<60> HerstBVT;
    tHerstColBez colbez11[50];
    TStHerstColPreis80 colpreise11[50];
    TColShort15 colext[60];
    int32_t Lieferant;
    int16_t MainLanguage;
    int32_t colrgb[60];
    TZweiFarbKombi zweifarbkombis[1200];
    uint8_t colrgbvalid[60];
    uint8_t colpreistyp[60];
    uint8_t colpreistyp61[40];
    uint16_t fColpreisvarsLoWord[60];
    uint16_t fColpreisvars61LoWord[40];
    uint8_t preisvar;
    uint8_t needhigherversion;
    uint8_t zweifarbreihenfolge;  // 0 inside first, 1 outside first
    uint8_t reserved1[4];
    uint8_t GrundspannlagenGueltig;
    uint8_t IsUTF8;
    uint8_t colpreistyp101[50];
    uint16_t fColpreisvars101LoWord[50];
    uint8_t colrgbvalid101[50];
    tVCSRec VCS;
    uint8_t NurHerstellerfarben;
    uint8_t fColCodeSLoByte[150];
    uint8_t StdBeschlFarbenAnzeigen;
    TShortString<20> Farbschluessel;
    uint8_t KeineHalbschalen;
    uint8_t IstBeschlaghersteller;
    int32_t colrgb151[50];
    TColShort15 colext151[50];
    TColShort15 colbezkurz151[50];
    tHerstColBez colbez151[50];
    uint8_t colpreistyp151[50];
    uint16_t fColpreisvars151LoWord[50];
    uint8_t colrgbvalid151[50];
    uint8_t fColCodes151LoByte[50];
    int16_t GruppPreisklassen[31];
    int32_t fPreisVer16[15];
    double fPreisstand16[15];
    uint8_t IstGlashersteller;
    TShortString<25> Herstellervariablen[20];
    uint8_t UseFixedHardwareColorList;
    uint8_t reserved2[8];
    uint8_t EliminateLeadingZero;
    TShortString<25> EckverbVars[10];
    TShortString<25> TVerbVars[10];
    int32_t colrgb201[300];
    TColShort15 colext201[300];
    TColShort15 colbezkurz201[300];
    tHerstColBez colbez201[300];
    uint8_t colpreistyp201[300];
    uint16_t fColpreisvars201LoWord[300];
    uint8_t colrgbvalid201[300];
    uint8_t fColCodes201LoByte[300];
    uint8_t NichtAnzeigen;
    uint8_t VerbundKennzeichnungAbfragen_;
    uint8_t TuerbeschNurAlsTechnischWie;
    TColCodeHiByte fColCodeHiByteArray[125];
    uint8_t BestellnummerMitFarbbez;
    uint8_t fPreisvarFreieProfilfarbenNichtVerfuegbar[30];  // price variants 1..30
    uint16_t fColPreisVarsHiWord[200];
    uint8_t res[66];

    // ---- record operations (colour index n, price-variant index v) ---------------------------
    // n above 500 goes to the fatal-error hook.
    tHerstColBez& GetHerstColBez(int32_t n);
    const tHerstColBez& GetHerstColBez(int32_t n) const;
    int16_t GetColCode(TColorCodeType aType, int32_t n) const;
    void SetColCode(TColorCodeType aType, int32_t n, int16_t aCode);
    int16_t GetCodeS(int32_t n) const { return GetColCode(TColorCodeType::CodeS, n); }
    void SetCodeS(int32_t n, int16_t c) { SetColCode(TColorCodeType::CodeS, n, c); }
    int16_t GetCodeI(int32_t n) const { return GetColCode(TColorCodeType::CodeI, n); }
    void SetCodeI(int32_t n, int16_t c) { SetColCode(TColorCodeType::CodeI, n, c); }
    int16_t GetCodeI2(int32_t n) const { return GetColCode(TColorCodeType::CodeI2, n); }
    void SetCodeI2(int32_t n, int16_t c) { SetColCode(TColorCodeType::CodeI2, n, c); }
    int16_t GetCodeA(int32_t n) const { return GetColCode(TColorCodeType::CodeA, n); }
    void SetCodeA(int32_t n, int16_t c) { SetColCode(TColorCodeType::CodeA, n, c); }
    // 32 bits for colours up to 200, the low word only above.
    int64_t GetColPreisVars(int32_t n) const;
    void SetColPreisVars(int32_t n, int64_t aValue);
    int32_t GetPreisVer(int32_t v) const;
    void SetPreisVer(int32_t v, int32_t aValue);
    double GetPreisstand(int32_t v) const;
    void SetPreisstand(int32_t v, double aValue);
    void ClearPriceVersionsFrom(int32_t v);
    bool GetFreeProfileColorsAvailable(int32_t v) const;
    void SetFreeProfileColorsAvailable(int32_t v, bool aValue);
    void ClearFreeProfileColorsNotAvailable();
    std::string GetSupplierKeyText() const;
    ShortString GetSupplierKeyUtf8() const;
    static constexpr int32_t GetColorCount() { return 500; }
    // The 207-byte colour of number n (2..500; above 10,000 a customer colour); zero otherwise.
    void GetColor(int32_t n, tHerstCol& aCol) const;
    void GetColorByType(int32_t aColorType, tHerstCol& aCol) const;
    void SetColor(int32_t n, const tHerstCol& aCol);
};

// One sub-colour slot.
struct TStHerstellerSubCol {
    t1Oberfl o;  // type: the main colour's colour type; code: the sub-colour's code
    int32_t rgb;
    uint8_t rgbvalid;
};
// The HERSBCOL.DAT record (primary key Name, the supplier key; one supplier may own several).
struct tStHerstellerSubcols {
    TShortString<16> Name;
    TStHerstellerSubCol subcols[100];  // slots 1..100
    uint8_t beschcol;
    uint8_t res[499];
};
#pragma pack(pop)

static_assert(sizeof(tHerstColBez) == 35);
static_assert(sizeof(TStHerstColPreis80) == 64);
static_assert(sizeof(TColCodeHiByte) == 4);
static_assert(sizeof(TZweiFarbKombi) == 3);
static_assert(sizeof(tStHersteller) == 51031);
static_assert(sizeof(TStHerstellerSubCol) == 24);
static_assert(sizeof(tStHerstellerSubcols) == 2917);

// A slot of HERSBCOL.DAT: record number (1-based) and slot 1..100.
struct TSubColorPositionInFile {
    int32_t IndexSubColorList = 0;
    int32_t IndexSubColor = 0;
};

class THerstellerSubColList : public std::vector<TStHerstellerSubCol> {
public:
    // The slots' codes joined with ", ".
    std::string ToString() const;
};

class tFileHerstellerSubcols;

class tFileHersteller : public tStammFile {
public:
    static constexpr const char* FileName = "HERST80.DAT";
    explicit tFileHersteller(const std::string& aPath);
    ~tFileHersteller() override;
    std::string ClassName() const override { return "tFileHersteller"; }

    void ReInit(const std::string& _path) override;
    void OpenRW() override;
    bool TryOpenRW() override;
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    bool GetVCSRec(const void* v, tVCSRec& VCS) override;
    void SetVCSRec(void* v, const tVCSRec& VCS) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo) override;
    void CopyToNet(const std::string& aDestDir) override;

    // Searches with the first three characters of the key; null or the not-found error.
    tStHersteller* FindEnt(const std::string& aKey, bool aNotFoundError);
    // The same over a buffer of all records, filled on first use.
    const tStHersteller* FindEntBuf(const std::string& aKey, bool aNotFoundError);
    void ClearBuf();
    // The slots of the supplier's sub-colour records whose type is aColorType.
    std::unique_ptr<THerstellerSubColList> FindSubColsBuf(const std::string& aKey, int16_t aColorType,
                                                         tFileHerstellerSubcols* aSubColFile);
    TCustomerSupplierColorList& GetCustomerSupplierColorList(const std::string& aKey);
    ICustomerSupplierColor GetCustomerSuppliercolor(const std::string& aKey, int32_t aColorNumber);
    void ClearCustomerSupplierColorList();

    static std::string GetSupplierKeyForDisplay(std::string_view aKey);
    static ShortString GetSupplierKeyForDisplayAsShortString(std::string_view aKey);

private:
    std::vector<tStHersteller> fBuf;
    bool fBufFilled = false;
    std::string fSubColKey;
    bool fSubColKeySet = false;
    std::vector<tStHerstellerSubcols> fSubColBuf;
    std::unique_ptr<TCustomerSupplierColorList> fCustomerColors;
};

class tFileHerstellerSubcols : public tStammFile {
public:
    static constexpr const char* FileName = "HERSBCOL.DAT";
    explicit tFileHerstellerSubcols(const std::string& aPath);
    std::string ClassName() const override { return "tFileHerstellerSubcols"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;

    tStHerstellerSubcols* FindEnt(const std::string& aKey, bool aNotFoundError);
    TSubColorPositionInFile AddSubColor(const TStHerstellerSubCol& aSubCol, const std::string& aSupplierKey);
    TStHerstellerSubCol GetSubColor(const std::string& aCode, const std::string& aSupplierKey);
    TSubColorPositionInFile GetSubColorPosition(const TStHerstellerSubCol& aSubCol, const std::string& aSupplierKey);
    std::unique_ptr<THerstellerSubColList> GetSubColorListByMainColor(const std::string& aSupplierKey,
                                                                      int32_t aMainColorIndex);
    TStHerstellerSubCol ReadSubColor(const TSubColorPositionInFile& aPos);
    TStHerstellerSubCol ExtractSubColor(const TSubColorPositionInFile& aPos);
    void DeleteSubColor(const TSubColorPositionInFile& aPos);
    void DeleteSubColor(const TStHerstellerSubCol& aSubCol, const std::string& aSupplierKey);

private:
    // Calls f(record number, record) for the supplier's records in file order until f says stop.
    template <class F>
    void ForEachOfSupplier(const std::string& aSupplierKey, F&& f);
};

// The legacy supplier file that stands for "the registry's" when callers pass none (customer
// colours of GetColor, packing of article colours). Not owned.
void SetRegistryHerstellerFile(tFileHersteller* aFile);
tFileHersteller* GetRegistryHerstellerFile();

}  // namespace quor
