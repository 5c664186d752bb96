#pragma once
// The article file of one price variant: one 177-byte record per article, kept record for record
// parallel to the article file, with the variant's colour entries and discount groups in two
// sub-files. The older variant formats (150, 469 and 1,165 bytes) are converted on first opening.
#include <cstdint>
#include <memory>
#include <string>

#include "articles/Kfm.EntryWithColorList.h"
#include "articles/st_main.kfmImpl.h"
#include "articles/st_stammfilewithcolorfile.h"

namespace quor {

#pragma pack(push, 1)
struct tStKfmPS {
    tStKey Nummer;
    tStWaehrKey Waehr;
    uint8_t geloescht;
    uint8_t Version;  // 0: the variant holds no own article values
    uint8_t KeineLagerware;
    tStKey Preisklasse;
    float GrundVE;
    float Stablaenge[3];  // indices 1..3 at 0..2
    uint8_t ArtikelKennzeichnung;
    uint8_t UnitOfMeasure;
    float TotalDeduction;
    float TotalDeductionAnodised;
    uint8_t TotalDeductionAllowNull;
    uint8_t reserve[109];
};
#pragma pack(pop)
static_assert(sizeof(tStKfmPS) == 177);

constexpr int32_t KfmPSRecordSize150 = 150;
constexpr int32_t KfmPSRecordSize469 = 469;
constexpr int32_t KfmPSRecordSize71 = 1165;

class tFileKfmPS;

// One variant record with its colour and discount-group lists.
class tKfmVariantEntry : public TEntryWithColorList {
public:
    tKfmVariantEntry();
    explicit tKfmVariantEntry(const tStKfmPS& aRecord);
    // Wired to a file's handlers (either may be null).
    tKfmVariantEntry(const tStKfmPS& aRecord, TKfmColorEntryHandler* aColors, TKfmDiscountGroupHandler* aGroups);

    void SetRecord(const void* rec) override;
    void GetRecord(void* rec) override;
    std::shared_ptr<IStammEntry> clone() override;
    std::shared_ptr<tKfmVariantEntry> cloneVariant();
    using TEntryWithColorList::assign;
    void assign(TEntryWithColorList& aSrc) override;
    void Clear() override;
    tStKey GetNummer() override { return fPSRecord.Nummer; }
    void SetNummer(const std::string& aKey) override;
    void WireTo(TKfmColorEntryHandler* aColors, TKfmDiscountGroupHandler* aGroups);

    const tStKfmPS& Record() const { return fPSRecord; }
    std::string GetWaehr() const { return fPSRecord.Waehr.Str(); }
    void SetWaehr(const std::string& aValue) { fPSRecord.Waehr = tStWaehrKey(aValue.substr(0, 3)); }
    bool GetGeloescht() const { return fPSRecord.geloescht != 0; }
    void SetGeloescht(bool aValue) { fPSRecord.geloescht = aValue ? 1 : 0; }
    uint8_t GetVersion() const { return fPSRecord.Version; }
    void SetVersion(uint8_t aValue) { fPSRecord.Version = aValue; }
    bool GetLagerware() const { return fPSRecord.KeineLagerware == 0; }
    void SetLagerware(bool aValue) { fPSRecord.KeineLagerware = aValue ? 0 : 1; }
    std::string GetPreisklasse() const { return fPSRecord.Preisklasse.Str(); }
    void SetPreisklasse(const std::string& aValue) { fPSRecord.Preisklasse = tStKey(aValue); }
    float GetGrundVE() const { return fPSRecord.GrundVE; }
    void SetGrundVE(float aValue) { fPSRecord.GrundVE = aValue; }
    uint8_t GetArtikelKennzeichnung() const { return fPSRecord.ArtikelKennzeichnung; }
    void SetArtikelKennzeichnung(uint8_t aValue) { fPSRecord.ArtikelKennzeichnung = aValue; }
    // i in 1..3 (ERangeError otherwise).
    float GetStablaenge(int32_t i) const;
    void SetStablaenge(int32_t i, float aValue);
    uint8_t GetUnitOfMeasure() const { return fPSRecord.UnitOfMeasure; }
    void SetUnitOfMeasure(uint8_t aValue) { fPSRecord.UnitOfMeasure = aValue; }
    float GetTotalDeduction() const { return fPSRecord.TotalDeduction; }
    void SetTotalDeduction(float aValue) { fPSRecord.TotalDeduction = aValue; }
    float GetTotalDeductionAnodised() const { return fPSRecord.TotalDeductionAnodised; }
    void SetTotalDeductionAnodised(float aValue) { fPSRecord.TotalDeductionAnodised = aValue; }
    bool GetTotalDeductionAllowNull() const { return fPSRecord.TotalDeductionAllowNull != 0; }
    void SetTotalDeductionAllowNull(bool aValue) { fPSRecord.TotalDeductionAllowNull = aValue ? 1 : 0; }
    // The colour list becomes clones of the article's colours, in its order.
    void assignColorsFromKfmEntry(TEntryWithColorList& aSource);

private:
    tStKfmPS fPSRecord{};
};

using IKfmVariantEntry = std::shared_ptr<tKfmVariantEntry>;

// Inserts an entry's colours and discount groups at their sorted places in the sub-files (a
// halving search per record; the files stay otherwise untouched).
void SortListsInto(TEntryWithColorList& aEntry, TKfmColorEntryHandler* aColors, TKfmDiscountGroupHandler* aGroups);

class tFileKfmPS : public tStammFileWithColorFile {
public:
    // ext: empty for the main variant, "_P" + number for a price variant.
    tFileKfmPS(const std::string& aPath, bool aWithColorFile, const std::string& aExt);
    ~tFileKfmPS() override;
    std::string ClassName() const override { return "tFileKfmPS"; }

    static std::string FileNameFor(const std::string& aExt) { return "P80" + aExt + ".DAT"; }
    static std::string ColorFileNameFor(const std::string& aExt);
    static std::string DiscountGroupFileNameFor(const std::string& aExt);
    const std::string& Ext() const { return fExt; }
    bool IsPreis() const { return fIsPreis; }

    void ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    void ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& Info,
                       int32_t indexInFile) override;
    void ConvertEnd(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    void ConvertBeforeSwitch(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    std::vector<std::string> ConversionNewFiles(const tStOldFormat& AltF, const tStOldFormat& NeuF) override;
    void ConvertFailed(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    int32_t Gleich(const void* v1, const void* v2) override;
    ShortString GetPrimary(const void* v) override;
    std::string GetItemName() override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetEntStr(const void* v) override;
    std::string GetcolorFileName() override;
    std::string GetdiscountGroupFileName() override;
    std::unique_ptr<std::vector<tFileKfmColorEntry::TOldFormatRow>> GetColorFileOldFormats() override;

    using tStammFile::ReadEnt;
    void ReadEnt(int32_t snr, tStKfmPS& aRecord) { tStammFile::ReadEnt(snr, &aRecord); }
    void WriteEntWithoutColors(int32_t index, tStKfmPS& aRecord) { WriteEnt(index, &aRecord); }
    using tStammFile::SortinEnt;
    int32_t SortinEnt(tStKfmPS& aRecord) { return tStammFile::SortinEnt(&aRecord); }
    IKfmVariantEntry ReadPSEntry(int32_t index);
    void ReadAndFillPSEntry(int32_t index, IKfmVariantEntry& aEntry);
    tStKfmPS* FindEnt(const std::string& aKey, bool aNotFoundError);
    IKfmVariantEntry FindStammEntry(const std::string& aKey, bool aFatalErrorIfNotFound);
    void AddPSEntry(tKfmVariantEntry& aEntry);
    void SortInPSEntry(tKfmVariantEntry& aEntry);
    void WritePsEntry(int32_t index, tKfmVariantEntry& aEntry, TKFMDatachangeStates aStates = KFMDataChangeBit(KfmWriteAll));
    void UpdatePsEntry(tKfmVariantEntry& aEntry, TKFMDatachangeStates aStates = KFMDataChangeBit(KfmWriteAll));
    void DeletePS(const std::string& aNummer);
    void PrepareForWriting(tKfmVariantEntry& aEntry);

    // Builds the 177-byte record of a 1,165-byte record (the copied fields only).
    static void CopyFromRecord71(const uint8_t* aOld, tStKfmPS& aNew);

protected:
    bool FindEntryOfKey(const tStKey& aKey) override { return FindEnt(aKey.Str(), false) != nullptr; }

private:
    void SaveLists(tKfmVariantEntry& aEntry, TKFMDatachangeStates aStates);
    void ConvertColours71(const uint8_t* aOld, const tStKfmPS& aNew, int32_t aIndexInFile);
    std::string fExt;
    bool fIsPreis = false;
    std::unique_ptr<tFileKfm> fConvKfm;
    // The colour records a conversion from the 1,165-byte records makes, in the order met; they
    // are written as a new colour sub-file under its temporary name before the switch.
    bool fConvColoursMade = false;
    bool fConvNewGroupFile = false;
    std::vector<TKfmColorEntryRec> fConvColours;
};

}  // namespace quor
